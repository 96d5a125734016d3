// The display device (WIN): graphics windows and off-screen pixmaps drawn
// through the platform layer (platform/gdi_drawing.h, frame_windows.h). Each
// graphics window is a platform window whose client frame holds colour
// indices; drawing, erase and image transfer render into it, and raster
// read-back reads it, so everything runs headless.
#pragma once

#include <cstdint>

#include "include/device.h"
#include "platform/platform_handles.h"

constexpr int32_t GRAPHICS_WINDOW_LIMIT = 128;    // indices 0..31 by number, 32.. free ones
constexpr int32_t NUMBERED_WINDOW_LIMIT = 32;
constexpr int32_t DEFAULT_WINDOW_WIDTH = 640, DEFAULT_WINDOW_HEIGHT = 512;

struct GraphicsWindow {
    int32_t index;
    int32_t in_use;
    int32_t pixmap;          // off-screen: never shown
    PlatformHandle window;
    PlatformHandle dc;
    PlatformHandle palette;
    int32_t retain;
    int32_t drawing_area;    // the window of a drawing-area widget (its owner destroys it)
};

extern GraphicsWindow graphics_windows[GRAPHICS_WINDOW_LIMIT];

// The window of an index, or null when it is not open.
GraphicsWindow* graphics_window_at(int32_t index);
// Closes a window; the current window becomes none when it was current.
void delete_graphics_window(int32_t index);
// Makes an open window the current one (as WSET does).
void select_graphics_window(int32_t index);
// Gives up a drawing area's window index without destroying the window.
void release_drawing_area_window(int32_t index);
// The device's sizes follow the current window's when the user resized it.
void follow_current_window_size();
// The size a new graphics window takes when WINDOW is given none (the front
// end's preference); sizes below 1 or beyond 32767 leave it as it was.
void set_default_window_size(int32_t width, int32_t height);

void display_draw_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context);
void display_erase(const CoordContext* context);
void display_raster(void* buffer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t write,
                    RasterRequest* request);
void display_load_colour_table(int32_t first, int32_t count);
void display_cursor(int32_t mode, CursorState* state);
void display_show(int32_t argc, VariableRecord** argv);
VariableRecord* display_open_window(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* display_keywords(int32_t argc, VariableRecord** argv, const char* keywords);
