// The pointer over the display device's graphics windows and the screen
// work of the device. The graphics windows' procedure follows the pointer
// messages the window system delivers (injected by tests, or turned from a
// screen's events by the presentation), so that the cursor-reading builtin
// answers with the latest position and buttons; while windows are shown on
// a screen, its waiting modes wait for the user.
#pragma once

#include <cstdint>

#include "include/device.h"
#include "platform/platform_handles.h"

// Gives a new graphics window the procedure that follows the pointer.
void follow_graphics_pointer(PlatformHandle window);
// The pointer's shape over every graphics window: a cursor of the window
// system (load_cursor), or 0 for its own arrow.
void set_graphics_cursor_shape(PlatformHandle cursor);
PlatformHandle graphics_cursor_shape();
// Sets the cursor of the window (device units, row 0 at the bottom).
void set_graphics_pointer(PlatformHandle window, int32_t x, int32_t y);
// The cursor operation's reading modes: 6 answers at once; 7 waits until a
// button is down, 3 for a press, 8 for a release, 2 for any change. The
// waits wait only while windows are shown on a screen (headless, nothing
// can come and the answer is immediate) and end early when the window goes
// or the interrupt key is pressed.
void read_graphics_pointer(PlatformHandle window, int32_t mode, CursorState* state);

// The display device's deferred update and flush: the windows are shown.
int32_t display_deferred_update();
void display_flush();
// Called as the device draws: during a long run of drawing the windows on
// a screen are shown now and then (at most ten times a second), not only
// when the interpreter next waits, prints or reads.
void display_drew();
