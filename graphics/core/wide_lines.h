// Wide and dashed lines, and the one-bit bitmap target that the raster
// printer and the page-description preview draw into.
#pragma once

#include <cstdint>

#include "include/device.h"

// The fraction of a wide line's thickness on each side of it.
constexpr float k_half_width = 0.5f;

constexpr int32_t DASH_STYLE_COUNT = 5;

// The run of one dash style; the five states live in one static table so a
// pattern continues across segments and calls.
struct LineDashState {
    int32_t index;         // index of the next length
    int32_t pen_down;
    int32_t pixels_left;   // thin bitmap lines
    float length_left;     // wide lines
    int32_t unused;
    int32_t lengths[20];   // device units, ending with 0
};
extern LineDashState line_dash_states[DASH_STYLE_COUNT];

// The state of a line style (1..5, above 5 uses 5), or null for 0 and below.
LineDashState* dash_state_for(int32_t line_style);
// Restarts every dash pattern (start-up and tests).
void reset_dash_states();

typedef void (*PolygonFiller)(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill);

// Turns a thick (and possibly dashed) line into filled quadrilaterals
// handed to filler (null: the software fill). scale multiplies dash lengths.
void draw_wide_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context,
                    PolygonFiller filler, int32_t scale);

struct OneBitBitmap {
    uint8_t* data;         // rows of bits, row 0 first
    int32_t width;
    int32_t height;
    int32_t row_bytes;
    int32_t unused;
    int32_t dash_scale;
    int32_t image_method;  // 0 bits to bytes, 1 threshold, 2 error diffusion, 3 ordered dither
    int32_t threshold;
    uint8_t masks[8];      // the bit of pixel x within its byte, by x & 7
    int32_t flags;         // bit 0: invert image values
};

// Masks 0x80 >> k (most significant bit first).
void bitmap_default_masks(OneBitBitmap* bitmap);

void bitmap_draw_line(const DevicePoint* from, const DevicePoint* to, const CoordContext* context,
                      OneBitBitmap* bitmap);
void bitmap_fill_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill, OneBitBitmap* bitmap);
void bitmap_render_image(uint8_t* buffer, int32_t width, int32_t height, OneBitBitmap* bitmap, int32_t x,
                         int32_t y, const RasterRequest* request);
void bitmap_transpose(const OneBitBitmap* source, OneBitBitmap* destination, int32_t first_column);
int32_t code_table_lookup(int32_t index);
