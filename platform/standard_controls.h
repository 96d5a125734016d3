// Group E of the headless window system: the standard controls BUTTON,
// STATIC, EDIT, LISTBOX, COMBOBOX and SCROLLBAR, registered on first use.
// Each keeps a model of its state and notifies its parent synchronously
// (WM_COMMAND with the control id and the notification code, WM_DRAWITEM,
// WM_HSCROLL / WM_VSCROLL) from inside the message that causes the change.
// Each draws itself on WM_PAINT in the system colours, in every state a
// person can see (pressed, checked, disabled, focused, selected, the caret,
// the scroll position); an owner-drawn button asks its parent to draw it
// (WM_DRAWITEM). A change of state marks the control for painting again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/frame_windows.h"

// Button styles, messages, states and notifications.
enum ButtonStyle : uint32_t { BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2, BS_AUTOCHECKBOX = 0x3,
                              BS_RADIOBUTTON = 0x4, BS_GROUPBOX = 0x7, BS_AUTORADIOBUTTON = 0x9, BS_OWNERDRAW = 0xB,
                              BS_TYPEMASK = 0xF, BS_BITMAP = 0x80, BS_PUSHLIKE = 0x1000 };
enum ButtonMessage : uint32_t { BM_GETCHECK = 0xF0, BM_SETCHECK = 0xF1, BM_GETSTATE = 0xF2, BM_SETSTATE = 0xF3,
                                BM_SETSTYLE = 0xF4, BM_CLICK = 0xF5 };
constexpr int32_t BST_UNCHECKED = 0, BST_CHECKED = 1, BST_PUSHED = 4;
constexpr uint32_t BN_CLICKED = 0;
// Owner drawing.
constexpr uint32_t ODT_BUTTON = 4, ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODS_SELECTED = 1, ODS_DISABLED = 4,
                   ODS_FOCUS = 0x10;
struct DrawItemStruct {
    uint32_t control_type, control_id, item_id, item_action, item_state;
    PlatformHandle item_window, dc;
    PlatformRect item_rect;
    uintptr_t item_data;
};

// Edit styles, messages and notifications.
constexpr uint32_t ES_MULTILINE = 0x4, ES_AUTOVSCROLL = 0x40, ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800;
enum EditMessage : uint32_t { EM_GETSEL = 0xB0, EM_SETSEL = 0xB1, EM_GETRECT = 0xB2, EM_LINESCROLL = 0xB6,
                              EM_GETMODIFY = 0xB8, EM_SETMODIFY = 0xB9, EM_GETLINECOUNT = 0xBA, EM_LINEINDEX = 0xBB,
                              EM_LINELENGTH = 0xC1, EM_REPLACESEL = 0xC2, EM_LIMITTEXT = 0xC5,
                              EM_LINEFROMCHAR = 0xC9, EM_GETFIRSTVISIBLELINE = 0xCE, EM_SETREADONLY = 0xCF };
constexpr uint32_t EN_SETFOCUS = 0x100, EN_KILLFOCUS = 0x200, EN_CHANGE = 0x300, EN_UPDATE = 0x400,
                   EN_MAXTEXT = 0x501;
constexpr int32_t EDIT_DEFAULT_LIMIT = 30000;

// List box.
constexpr uint32_t LBS_NOTIFY = 0x1, LBS_SORT = 0x2;
enum ListBoxMessage : uint32_t { LB_ADDSTRING = 0x180, LB_DELETESTRING = 0x182, LB_RESETCONTENT = 0x184,
                                 LB_SETCURSEL = 0x186, LB_GETCURSEL = 0x188, LB_GETTEXT = 0x189,
                                 LB_GETTEXTLEN = 0x18A, LB_GETCOUNT = 0x18B, LB_GETTOPINDEX = 0x18E,
                                 LB_SETTOPINDEX = 0x197, LB_GETITEMHEIGHT = 0x1A1 };
constexpr uint32_t LBN_SELCHANGE = 1, LBN_DBLCLK = 2;
constexpr intptr_t LB_ERR = -1;

// Combo box (drop-down list).
constexpr uint32_t CBS_DROPDOWNLIST = 0x3;
enum ComboMessage : uint32_t { CB_ADDSTRING = 0x143, CB_GETCOUNT = 0x146, CB_GETCURSEL = 0x147,
                               CB_GETLBTEXT = 0x148, CB_GETLBTEXTLEN = 0x149, CB_RESETCONTENT = 0x14B,
                               CB_SETCURSEL = 0x14E, CB_SHOWDROPDOWN = 0x14F, CB_GETITEMHEIGHT = 0x154,
                               CB_GETDROPPEDSTATE = 0x157 };
constexpr uint32_t CBN_SELCHANGE = 1, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8, CBN_SELENDOK = 9;
constexpr intptr_t CB_ERR = -1;

// Static.
constexpr uint32_t SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_BLACKRECT = 0x4, SS_GRAYRECT = 0x5,
                   SS_WHITERECT = 0x6, SS_BLACKFRAME = 0x7, SS_GRAYFRAME = 0x8, SS_WHITEFRAME = 0x9,
                   SS_LEFTNOWORDWRAP = 0xC, SS_ETCHEDFRAME = 0x12, SS_TYPEMASK = 0x1F, SS_NOPREFIX = 0x80;

// Scroll-bar control.
constexpr uint32_t SBS_HORZ = 0x0, SBS_VERT = 0x1;
enum ScrollBarMessage : uint32_t { SBM_SETPOS = 0xE0, SBM_GETPOS = 0xE1, SBM_SETRANGE = 0xE2, SBM_GETRANGE = 0xE3 };

enum ControlKind : int32_t { CONTROL_BUTTON = 1, CONTROL_STATIC, CONTROL_EDIT, CONTROL_LISTBOX, CONTROL_COMBOBOX,
                             CONTROL_SCROLLBAR };

struct ControlModel {
    ControlKind kind;
    // button
    int32_t check, pressed;
    // edit (the text is the window's text, with CR LF line ends)
    int32_t selection_start, selection_end, read_only, limit, first_visible_line, modified;
    // list box and combo box
    std::vector<std::string> items;
    int32_t selection, top_index, item_height, field_height, drop_height;
    // scroll-bar control
    ScrollBarState bar;
    // what the mouse holds: the scroll-bar part pressed (-1 none), a thumb
    // being dragged; a combo box's dropped list window
    int32_t held_part, dragging;
    PlatformHandle dropped;
    // a single-line edit field's first shown character
    int32_t scroll_x;
};

// Registers the standard classes once (create_window and find_class call it).
void register_standard_controls();
void free_control_model(ControlModel* model);
ControlModel* control_model(PlatformHandle window);
// The state of a scroll-bar control (SB_CTL), or null.
ScrollBarState* scroll_bar_control_state(PlatformHandle window);

// What a user's action does to a control (the injection interface calls
// these): a list box or combo box item chosen (double: a double click),
// a scroll-bar control's arrow, page or thumb used.
int32_t control_choose_item(PlatformHandle window, int32_t index, int32_t double_click);
int32_t control_scroll(PlatformHandle window, int32_t code, int32_t thumb);

// Drawing of the standard controls (control_drawing.cpp).
void paint_button(PlatformHandle window);
void paint_static(PlatformHandle window);
void paint_edit(PlatformHandle window);
void paint_listbox(PlatformHandle window);
void paint_combobox(PlatformHandle window);
void paint_scrollbar(PlatformHandle window);
// The rectangle of a combo box's button (client coordinates).
PlatformRect combo_button_rect(PlatformHandle window);
// Opens or closes a combo box's drop-down list (a pop-up window below it).
void combo_drop(PlatformHandle window, int32_t open);
// The character index of an edit field nearest a client point.
int32_t edit_index_at(PlatformHandle window, int32_t x, int32_t y);
