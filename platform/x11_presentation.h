// Presenting the window system on a real screen: when DISPLAY names a
// reachable X server, each visible top-level window is shown in an X11
// window. The platform windows and their frames stay the truth; the X
// windows only show them. Title, position, size and visibility follow the
// platform window; the frame is copied on expose and whenever windows are
// presented (after drawing is flushed, at the end of each statement and
// while the host waits for input). X's key, button, motion, resize, focus
// and close events enter the window system through the same event entry
// points that tests inject with (window_events.h).
//
// Nothing here runs unless the host starts it: without a connection every
// call is a no-op and the window system stays headless.
#pragma once

#include <cstdint>

// Connects to the X server DISPLAY names; 1 when connected, 0 when DISPLAY
// is unset or unreachable (the window system then stays headless).
int32_t presentation_start();
// Closes the X windows and the connection.
void presentation_stop();
int32_t presentation_active();
// The connection's file descriptor, -1 without one.
int32_t presentation_fd();

// Brings the X windows in line with the top-level platform windows (made,
// retitled, moved, resized, shown, hidden, removed) and copies every frame
// that changed since it was last shown.
void present_windows();
// Handles every event the X server has sent (without waiting), then
// presents.
void service_presentation();
// Serves the X connection while waiting for fd to become readable (fd < 0:
// only the connection), at most milliseconds (-1: no limit). 1 when fd is
// readable, 0 when the time ran out. Without a connection it only waits on
// fd.
int32_t presentation_wait(int32_t fd, int32_t milliseconds);
// Waits until the X server sends something, handles it and presents: 1;
// 0 when the time ran out (milliseconds, -1: no limit) or a signal came.
// Without a connection it only waits for the time or a signal.
int32_t presentation_wait_event(int32_t milliseconds);
