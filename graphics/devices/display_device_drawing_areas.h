// The display device's part in drawing areas: each drawing-area widget
// hosts a graphics window. Its graphics context (a WindowGraphics record)
// ties a window index of the display device to the drawing area's native
// window, so that the window number the widget reports selects it like a
// window of WINDOW, and PLOT, TV and the raster read work on it alike.
//
// The records hang in 64 chains by window (graphics_context_chains), apart
// from graphics_windows, which holds what every graphics window has.
#pragma once

#include <cstdint>

#include "platform/platform_handles.h"

constexpr int32_t GRAPHICS_CONTEXT_CHAIN_COUNT = 64;
// What open_window_graphics answers when the context cannot be made.
constexpr int32_t WINDOW_GRAPHICS_FAILED = 0x1006;

struct WindowGraphics {
    int32_t index;            // the graphics window index; -1 until attached
    PlatformHandle window;    // the drawing area's window
    WindowGraphics* link;     // the next record of the same chain
    int32_t chain;
    void* owner;              // the drawing-area widget
    int32_t kind;             // the graphics kind asked for at opening
    int32_t mode;             // 0 the window's own context, 2 a memory context
    int32_t height;           // device height less 1
    float page_x, page_y;     // page size in device units
};

extern WindowGraphics* graphics_context_chains[GRAPHICS_CONTEXT_CHAIN_COUNT];

// A new record, not yet opened or attached.
WindowGraphics* new_window_graphics();
// Gives the record its graphics kind and mode; 0, or WINDOW_GRAPHICS_FAILED.
int32_t open_window_graphics(WindowGraphics* record, int32_t kind, int32_t mode);
// The chain a window's record belongs in.
int32_t graphics_window_chain(PlatformHandle window, int32_t flag);
// Ties the record to the window: a free window index of the display device
// draws into the window's frame; the record joins its chain. 1, or 0 when
// no index is free.
int32_t attach_window_graphics(WindowGraphics* record, PlatformHandle window);
// Page size and height from the window's client area; the window becomes
// the device's current window. 1, or 0 when the record has no window.
int32_t activate_graphics_window(WindowGraphics* record);
// The record of a window, or null.
WindowGraphics* window_graphics_of_window(PlatformHandle window);
// Gives up the record and its window index (the window itself stays; its
// owner destroys it).
void discard_window_graphics(WindowGraphics* record);
// A free window index for a drawing area (-1 when none is free).
int32_t free_graphics_window_index();

// Called after a widget timer event is queued: a wait for window messages
// returns to look at it.
void timer_wake();
