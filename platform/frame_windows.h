// Group B of the headless window system: window classes, windows and their
// procedures. A window's client area is an in-memory frame (gdi_drawing.h)
// that drawing renders into and tests read back; the frame stays the truth
// of what a window shows.
//
// A window of a registered class has a procedure (subclassed by replacing
// it), a client area derived from its style and the system metrics, and
// sends the notifications the platform sends from inside the operation that
// causes them. A window of a class nobody registered is a bare frame: its
// client area is its whole rectangle, it must have an area, and default
// processing serves it (the display device's graphics windows are such).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi_drawing.h"
#include "platform/platform_handles.h"

// Window styles (the platform's numeric values).
constexpr uint32_t WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000,
                   WS_BORDER = 0x00800000, WS_CAPTION = 0x00C00000, WS_THICKFRAME = 0x00040000,
                   WS_VSCROLL = 0x00200000, WS_HSCROLL = 0x00100000, WS_DLGFRAME = 0x00400000,
                   WS_SYSMENU = 0x00080000, WS_MINIMIZEBOX = 0x00020000, WS_MAXIMIZEBOX = 0x00010000,
                   WS_POPUP = 0x80000000, WS_CLIPCHILDREN = 0x02000000, WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008, WS_EX_CLIENTEDGE = 0x00000200;
// show_window commands.
enum ShowCommand : int32_t { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3,
                             SW_SHOWNA = 8, SW_MINIMIZE = 6, SW_RESTORE = 9 };
// Class styles.
constexpr uint32_t CS_VREDRAW = 0x1, CS_HREDRAW = 0x2, CS_DBLCLKS = 0x8, CS_OWNDC = 0x20, CS_CLASSDC = 0x40;
// get_window_long / set_window_long indices (0 .. 11: the extra bytes).
enum WindowLongIndex : int32_t { GWL_WNDPROC = -4, GWL_STYLE = -16, GWL_EXSTYLE = -20, GWL_USERDATA = -21,
                                 GWL_ID = -12 };
constexpr int32_t WINDOW_EXTRA_BYTES = 12;
// set_window_pos: insert-after values and flags.
constexpr PlatformHandle HWND_TOP = 0, HWND_BOTTOM = 1, HWND_TOPMOST = 0xFFFFFFFF;
constexpr uint32_t SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2, SWP_NOZORDER = 0x4, SWP_NOREDRAW = 0x8,
                   SWP_NOACTIVATE = 0x10;
// Scroll bars.
enum ScrollBarWhich : int32_t { SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2 };


// Procedures: (window, message, first parameter, second parameter).
typedef intptr_t (*WindowProcedure)(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

struct WindowClass {
    std::string name;
    uint32_t style;
    WindowProcedure procedure;
    int32_t extra_bytes;
    PlatformHandle icon, cursor, background;
};

struct ScrollBarState {
    int32_t minimum, maximum, page, position, shown;
};

struct WindowPosition {   // the record of WM_WINDOWPOSCHANGING
    PlatformHandle window, insert_after;
    int32_t x, y, width, height;
    uint32_t flags;
};

struct MinMaxInfo {       // the record of WM_GETMINMAXINFO
    PlatformPoint reserved, max_size, max_position, min_track, max_track;
};

struct ControlModel;      // standard_controls.h

// The record WM_CREATE points at.
struct CreateStruct {
    void* create_param;
    PlatformHandle parent;
    int32_t menu_or_id;
    uint32_t style, ex_style;
    int32_t x, y, width, height;
    const char* text;
    const char* class_name;
};

struct FrameWindow {
    char class_name[32];
    std::string text;
    uint32_t style;
    uint32_t ex_style;
    PlatformRect rect;       // in the parent's client coordinates (the screen for top-levels)
    PlatformHandle parent;   // children: the parent; top-levels: the owner
    int32_t id;
    int32_t visible;
    int32_t iconic;
    PixelFrame* frame;       // the client area (null while it is empty)
    int32_t paint_count;
    // What registered classes add.
    const WindowClass* window_class;   // null: a bare frame
    WindowProcedure procedure;
    std::vector<PlatformHandle> children;   // z-order, top first
    int32_t enabled;
    int32_t zoomed;
    int32_t redraw;
    int32_t invalid;
    int32_t erase;                // the background is erased before the next paint
    uint8_t extra[WINDOW_EXTRA_BYTES];
    intptr_t user_data;
    PlatformHandle font;
    PlatformHandle menu;          // the menu bar of a top-level
    PlatformHandle system_menu;
    ScrollBarState scroll[2];
    ControlModel* control;        // the model of a standard control, else null
    int32_t destroying;
};

// Classes. register_class returns 0 when the name is taken or empty.
int32_t register_class(const WindowClass& window_class);
int32_t unregister_class(const char* name);
const WindowClass* find_class(const char* name);

// Creates a window (sends WM_CREATE to a registered class's procedure; an
// answer of -1 destroys it again and gives 0). menu_or_id is the control id
// of a child and the menu bar of a top-level.
PlatformHandle create_window(uint32_t ex_style, const char* class_name, const char* text, uint32_t style, int32_t x,
                             int32_t y, int32_t width, int32_t height, PlatformHandle parent_or_owner,
                             int32_t menu_or_id, void* create_param);
// WM_DESTROY to the window, then to its children; owned pop-ups close
// first; attached menus go with it.
int32_t destroy_window(PlatformHandle window);
int32_t is_window(PlatformHandle window);
FrameWindow* window_record(PlatformHandle window);
// The thickness of a window's outer frame by its style (thick, dialog or
// plain border), without client edge, caption or menu bar.
void frame_thickness(const FrameWindow* w, int32_t* x, int32_t* y);
PixelFrame* window_frame(PlatformHandle window);

PlatformHandle get_parent(PlatformHandle window);
PlatformHandle get_owner(PlatformHandle window);
PlatformHandle first_child(PlatformHandle window);
PlatformHandle next_sibling(PlatformHandle window);
PlatformHandle child_by_id(PlatformHandle window, int32_t id);
// Top-level windows, topmost (the newest unless reordered) first.
std::vector<PlatformHandle> top_level_windows();

intptr_t get_window_long(PlatformHandle window, int32_t index);
// Returns the previous value (GWL_WNDPROC: the previous procedure).
intptr_t set_window_long(PlatformHandle window, int32_t index, intptr_t value);
intptr_t call_window_proc(WindowProcedure procedure, PlatformHandle window, uint32_t message, uintptr_t wparam,
                          intptr_t lparam);
intptr_t def_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

int32_t set_window_text(PlatformHandle window, const char* text);
int32_t get_window_text(PlatformHandle window, char* buffer, int32_t size);
int32_t get_window_text_length(PlatformHandle window);

int32_t get_client_rect(PlatformHandle window, PlatformRect* rect);
// The window's rectangle in screen coordinates.
int32_t get_window_rect(PlatformHandle window, PlatformRect* rect);
int32_t client_to_screen(PlatformHandle window, PlatformPoint* point);
int32_t screen_to_client(PlatformHandle window, PlatformPoint* point);
int32_t map_window_points(PlatformHandle from, PlatformHandle to, PlatformPoint* points, int32_t count);
// Where the client area's origin lies in the window rectangle.
PlatformPoint client_origin(PlatformHandle window);

int32_t move_window(PlatformHandle window, int32_t x, int32_t y, int32_t width, int32_t height, int32_t repaint);
int32_t set_window_pos(PlatformHandle window, PlatformHandle insert_after, int32_t x, int32_t y, int32_t width,
                       int32_t height, uint32_t flags);
int32_t show_window(PlatformHandle window, int32_t command);
int32_t is_visible(PlatformHandle window);
int32_t is_iconic(PlatformHandle window);
int32_t is_zoomed(PlatformHandle window);
int32_t enable_window(PlatformHandle window, int32_t enable);
int32_t is_window_enabled(PlatformHandle window);

PlatformHandle set_focus(PlatformHandle window);
PlatformHandle get_focus();
PlatformHandle set_active_window(PlatformHandle window);
PlatformHandle get_active_window();
PlatformHandle set_capture(PlatformHandle window);
int32_t release_capture();
PlatformHandle get_capture();

int32_t invalidate_rect(PlatformHandle window, const PlatformRect* rect, int32_t erase);
// Sends WM_PAINT to an invalid window (counted in paint_count).
int32_t update_window(PlatformHandle window);

int32_t set_scroll_range(PlatformHandle window, int32_t bar, int32_t minimum, int32_t maximum, int32_t redraw);
int32_t get_scroll_range(PlatformHandle window, int32_t bar, int32_t* minimum, int32_t* maximum);
int32_t set_scroll_pos(PlatformHandle window, int32_t bar, int32_t position, int32_t redraw);
int32_t get_scroll_pos(PlatformHandle window, int32_t bar);
int32_t set_scroll_info(PlatformHandle window, int32_t bar, const ScrollBarState& state, int32_t redraw);
int32_t get_scroll_info(PlatformHandle window, int32_t bar, ScrollBarState* state);
int32_t show_scroll_bar(PlatformHandle window, int32_t bar, int32_t show);
// After a change of style, menu bar or scroll bars: the frame follows the
// client area, and WM_SIZE is sent when its size changed.
int32_t recompute_client_area(PlatformHandle window);
// Moves the children by (dx, dy).
int32_t scroll_window(PlatformHandle window, int32_t dx, int32_t dy);

// Counts changes of window geometry, visibility and stacking.
int64_t window_geometry_generation();
// Grows with every change that may alter how any window looks (drawing,
// geometry, texts, focus, menus, palettes, pending paints): a screen that
// saw the same serial has nothing new to show.
int64_t window_look_serial();
// Counts a change of look that nothing else counts (a menu title shown open).
void note_look_change();
// Where a DC of the window draws (whole_window: its non-client area
// included): the store of its top level, the offset and what is visible.
// 0 when the window has no area or no store.
int32_t window_draw_surface(PlatformHandle window, int32_t whole_window, DrawSurface* surface);
// The top level a window belongs to (itself for a top level).
PlatformHandle top_level_window(PlatformHandle window);
// Marks the window and everything inside it for painting (with erasing).
int32_t invalidate_tree(PlatformHandle window);
// Paints what is marked in the window and inside it, parents before their
// children and lower siblings before higher ones.
int32_t update_tree(PlatformHandle window);

// Called when a top-level window becomes visible (made visible or shown);
// the host tells a session without a screen that its windows are not seen.
typedef void (*WindowShownObserver)(PlatformHandle window);
WindowShownObserver set_window_shown_observer(WindowShownObserver observer);

// The window under a screen point (the topmost visible one, children first).
PlatformHandle window_from_point(PlatformPoint screen);

// Display facts: the screen the windows are laid out on.
struct DisplayFacts {
    int32_t width, height;          // pixels
    int32_t width_mm, height_mm;
    int32_t bits_per_pixel;
    int32_t palette_size;
};
extern DisplayFacts display_facts;
