// Group B of the headless window system, the part graphics windows need:
// windows whose client area is an in-memory frame (gdi_drawing.h) that
// drawing renders into and tests read back. The front end adds classes,
// procedures, messages and the rest of group B around this record; the
// frame stays the truth of what a window shows.
#pragma once

#include <cstdint>

#include "platform/gdi_drawing.h"
#include "platform/platform_handles.h"

// Window styles (the platform's numeric values).
constexpr uint32_t WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000,
                   WS_BORDER = 0x00800000, WS_CAPTION = 0x00C00000, WS_THICKFRAME = 0x00040000,
                   WS_OVERLAPPEDWINDOW = 0x00CF0000;
// show_window commands.
enum ShowCommand : int32_t { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3,
                             SW_SHOWNA = 8, SW_MINIMIZE = 6, SW_RESTORE = 9 };

struct PlatformRect {
    int32_t left, top, right, bottom;
};

struct FrameWindow {
    char class_name[32];
    char text[128];
    uint32_t style;
    uint32_t ex_style;
    PlatformRect rect;       // in the parent's client coordinates (the screen for top-levels)
    PlatformHandle parent;
    int32_t id;
    int32_t visible;
    int32_t iconic;
    PixelFrame* frame;       // the client area
    int32_t paint_count;
};

// Creates a window whose client area is width x height pixels, cleared to
// index 0. Returns its handle (0 when the size is not above 0).
PlatformHandle create_window(uint32_t ex_style, const char* class_name, const char* text, uint32_t style, int32_t x,
                             int32_t y, int32_t width, int32_t height, PlatformHandle parent_or_owner,
                             int32_t menu_or_id, void* create_param);
int32_t destroy_window(PlatformHandle window);
int32_t is_window(PlatformHandle window);
FrameWindow* window_record(PlatformHandle window);
PixelFrame* window_frame(PlatformHandle window);
int32_t get_client_rect(PlatformHandle window, PlatformRect* rect);
int32_t get_window_rect(PlatformHandle window, PlatformRect* rect);
int32_t set_window_text(PlatformHandle window, const char* text);
int32_t get_window_text(PlatformHandle window, char* buffer, int32_t size);
int32_t show_window(PlatformHandle window, int32_t command);
int32_t is_visible(PlatformHandle window);
int32_t is_iconic(PlatformHandle window);
int32_t update_window(PlatformHandle window);

// Display facts: the screen the windows are laid out on.
struct DisplayFacts {
    int32_t width, height;          // pixels
    int32_t width_mm, height_mm;
    int32_t bits_per_pixel;
    int32_t palette_size;
};
extern DisplayFacts display_facts;
