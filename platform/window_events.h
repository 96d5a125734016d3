// The window system's event entry points: every user action reaches the
// windows through these, whether a test injects it or a presentation layer
// turns a real display's events into it (key, button, motion, resize,
// focus and close events). Each delivers the messages the platform would
// send for the action, synchronously, to the window's procedure; positions
// are in the window's client coordinates.
//
// Also here: the host's console link (the console window that receives the
// front end's private messages) and the driver calls of tests (the clock,
// pumping what is queued).
#pragma once

#include <cstdint>

#include "platform/dialogs_clipboard.h"
#include "platform/frame_windows.h"
#include "platform/window_messages.h"

enum PointerButton : int32_t { BUTTON_LEFT = 1, BUTTON_RIGHT = 2, BUTTON_MIDDLE = 3 };
// Modifier bits of the injected actions.
enum InjectModifier : uint32_t { INJECT_SHIFT = MK_SHIFT, INJECT_CONTROL = MK_CONTROL, INJECT_DOUBLE = 0x1000 };

// A button pressed and released at (x, y): the top-level is activated, the
// window gets WM_*BUTTONDOWN (WM_LBUTTONDBLCLK with INJECT_DOUBLE) and
// WM_*BUTTONUP (to the capture window when one has captured the pointer).
int32_t inject_click(PlatformHandle window, int32_t x, int32_t y, int32_t button, uint32_t modifiers);
int32_t inject_button(PlatformHandle window, int32_t x, int32_t y, int32_t button, int32_t down, uint32_t modifiers);
// A button pressed or released at (x, y) of a top level's whole window
// (window coordinates, its non-client area included), as a screen reports
// it: the window under the point hears it, in its client area as above, in
// its non-client area as WM_NCLBUTTONDOWN (a menu title opens, a scroll
// bar scrolls). The capture window hears a release wherever it is.
int32_t inject_window_button(PlatformHandle top, int32_t x, int32_t y, int32_t button, int32_t down,
                             uint32_t modifiers);
// The pointer moved to (x, y) of a top level's whole window.
int32_t inject_window_pointer(PlatformHandle top, int32_t x, int32_t y, uint32_t modifiers);
// The window under (x, y) of a top level's whole window; *x, *y come back
// in that window's window coordinates.
PlatformHandle window_at(PlatformHandle top, int32_t* x, int32_t* y);
// WM_KEYDOWN (and WM_CHAR for a key with a character), then WM_KEYUP.
int32_t inject_key(PlatformHandle window, int32_t virtual_key, uint32_t character, int32_t repeat, uint32_t modifiers);
// The virtual key that types a printable character on the usual keyboard:
// letters and digits their own, punctuation its key (shifted signs the key
// they share), so that no character reads as a cursor or editing key.
int32_t virtual_key_of_character(uint32_t character);
// Characters typed (a newline is typed as Enter).
int32_t inject_text(PlatformHandle window, const char* text);
// The close button of a top-level (WM_SYSCOMMAND with SC_CLOSE).
int32_t inject_close(PlatformHandle window);
int32_t inject_system_command(PlatformHandle window, uint32_t command);
// The system menu opened (WM_INITMENUPOPUP with the system menu).
int32_t inject_system_menu_open(PlatformHandle window);
// A scroll bar used: SB_CTL for a scroll-bar control (its parent is told),
// SB_HORZ / SB_VERT for the window's own bars.
int32_t inject_scroll(PlatformHandle window, int32_t bar, int32_t code, int32_t thumb);
// A menu item chosen in the window's menu bar.
int32_t inject_menu_command(PlatformHandle window, int32_t id);
// The pointer over (x, y): WM_NCHITTEST, WM_SETCURSOR, then WM_MOUSEMOVE
// or WM_NCMOUSEMOVE.
int32_t inject_pointer(PlatformHandle window, int32_t x, int32_t y, uint32_t modifiers);
int32_t inject_focus(PlatformHandle window);
// An item of a list box or combo box chosen by the user.
int32_t inject_choose(PlatformHandle window, int32_t index, int32_t double_click);
// The user moved or resized a top-level (outer rectangle, screen coordinates).
int32_t inject_move(PlatformHandle window, int32_t x, int32_t y);
int32_t inject_resize(PlatformHandle window, int32_t width, int32_t height);

// Runs the virtual clock on and dispatches what came due.
void advance_clock(uint32_t milliseconds);
// Dispatches every queued message (not the quit message); the count.
int32_t dispatch_pending_messages();

// The host's console window.
void set_console_window(PlatformHandle window);
PlatformHandle console_window();
