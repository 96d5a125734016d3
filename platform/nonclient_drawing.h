// The non-client area of windows: borders, a top level's frame and
// caption, its menu bar, and the scroll bars of windows with WS_HSCROLL or
// WS_VSCROLL, drawn and hit-tested; and the composition of a top level's
// whole image (non-client area, client area and every child, each seen
// through its own palette) that tests read and a screen shows.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/frame_windows.h"

// Where the parts of a window's non-client area lie, in window coordinates
// (empty rectangles for parts it has not).
struct NonClientLayout {
    PlatformRect caption, menu_bar, vertical_bar, horizontal_bar, client;
    int32_t frame_x, frame_y;   // the width of the outer frame
};
NonClientLayout nonclient_layout(PlatformHandle window);

// Draws a child's border, edge and scroll bars (its WM_NCPAINT).
void paint_nonclient(PlatformHandle window);
// A scroll bar in a rectangle of a DC: arrows, track and thumb.
void draw_scroll_bar(PlatformHandle dc, const PlatformRect& rect, int32_t vertical, const ScrollBarState& state,
                     int32_t enabled);
// The part of a scroll bar at a point: SB_LINEUP / SB_LINEDOWN (arrows),
// SB_PAGEUP / SB_PAGEDOWN (the track before or after the thumb),
// SB_THUMBTRACK (the thumb), -1 outside.
int32_t scroll_bar_part(const PlatformRect& rect, int32_t vertical, const ScrollBarState& state, PlatformPoint point);
// The scroll position a point along the bar's track stands for.
int32_t scroll_bar_position_at(const PlatformRect& rect, int32_t vertical, const ScrollBarState& state,
                               PlatformPoint point);
// A raised (button) or sunken (field) edge two pixels wide inside a rectangle.
void draw_edge(PlatformHandle dc, const PlatformRect& rect, int32_t raised);

// The hit-test code of a point in window coordinates: HTCLIENT, HTCAPTION,
// HTMENU, HTVSCROLL, HTHSCROLL, HTBORDER, HTNOWHERE.
int32_t nonclient_hit(PlatformHandle window, PlatformPoint point);
// The position of the menu-bar item at a point (window coordinates) and its
// rectangle, or -1.
int32_t menu_bar_item_at(PlatformHandle window, PlatformPoint point, PlatformRect* item);
// What the non-client area does with a press of the left button at a hit
// code (screen point): opens a menu-bar title, scrolls a window's own bar,
// closes from the close box.
void nonclient_button_down(PlatformHandle window, int32_t hit, PlatformPoint screen);
// The pointer moved, or the button came up, while the window's own
// scroll-bar thumb is dragged (WM_MOUSEMOVE, WM_LBUTTONUP; client
// coordinates): SB_THUMBTRACK while it moves, SB_THUMBPOSITION and
// SB_ENDSCROLL when it is let go. 1 when a drag took the message.
int32_t nonclient_drag(PlatformHandle window, uint32_t message, intptr_t lparam);

// A top level's whole image: 0x00RRGGBB per pixel, row 0 at the top,
// window coordinates. Painting what is marked comes first.
struct ComposedImage {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
int32_t compose_window(PlatformHandle top, ComposedImage* image);
// The part of a top level a screen shows (window coordinates): below the
// caption and inside the outer frame, which the screen's window manager
// draws; for a bare frame, all of it.
PlatformRect shown_area(PlatformHandle top);
