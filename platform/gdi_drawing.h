// Group F of the headless window system, the drawing part: device contexts,
// pens, brushes, bitmaps and palettes, and the drawing operations that render
// into pixel frames. A frame holds one byte per pixel, a palette index, with
// row 0 at the top (as window client areas count); windows (frame_windows.h)
// and memory bitmaps own frames, and tests read them back.
//
// Colours are COLORREF values: 0x00bbggrr for RGB, PALETTEINDEX(i) =
// 0x01000000 | i for palette index i. RGB colours resolve to the nearest
// entry of the palette selected in the DC.
#pragma once

#include <cstdint>

#include "platform/platform_handles.h"

typedef uint32_t ColourRef;
constexpr ColourRef palette_index(uint32_t i) { return 0x01000000u | (i & 0xFFu); }
constexpr ColourRef rgb_colour(uint32_t r, uint32_t g, uint32_t b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

// One byte per pixel, row 0 at the top.
struct PixelFrame {
    int32_t width;
    int32_t height;
    uint8_t* pixels;   // width x height
};
PixelFrame* frame_create(int32_t width, int32_t height);
void frame_destroy(PixelFrame* frame);

// Pen styles (PS_*), binary raster operations (R2_*), raster operations of
// bit_blt and pat_blt, stock objects.
enum PenStyle : int32_t { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5 };
enum BinaryRop : int32_t { R2_BLACK = 1, R2_NOT = 6, R2_XORPEN = 7, R2_MASKPEN = 9, R2_COPYPEN = 13, R2_MERGEPEN = 15, R2_WHITE = 16 };
constexpr uint32_t SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046,
                   PATCOPY = 0x00F00021, PATINVERT = 0x005A0049, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;
enum StockObject : int32_t { WHITE_BRUSH = 0, BLACK_BRUSH = 4, NULL_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8 };

struct LogPalette {
    int32_t count;
    uint8_t red[256], green[256], blue[256];
};

// Device contexts: of a window's frame (get_dc/release_dc) or memory DCs
// (create_compatible_dc) that draw into the bitmap selected into them.
PlatformHandle get_dc(PlatformHandle window);
int32_t release_dc(PlatformHandle window, PlatformHandle dc);
PlatformHandle create_compatible_dc(PlatformHandle dc);
int32_t delete_dc(PlatformHandle dc);
// The frame a DC draws into (the window's or the selected bitmap's), or null.
PixelFrame* dc_frame(PlatformHandle dc);

// Selects a pen, brush, bitmap or palette; returns the previous object of
// that kind (0 for an unknown handle).
PlatformHandle select_object(PlatformHandle dc, PlatformHandle object);
PlatformHandle create_pen(int32_t style, int32_t width, ColourRef colour);
PlatformHandle create_solid_brush(ColourRef colour);
// A brush that tiles an 8-bit bitmap (its frame's indices).
PlatformHandle create_pattern_brush(PlatformHandle bitmap);
// Stock pens and brushes (0 .. 8) and fonts (10 .. 17, fonts_text.h).
PlatformHandle get_stock_object(int32_t which);
// The font selected into a DC (0: the system font).
PlatformHandle dc_font(PlatformHandle dc);
int32_t delete_object(PlatformHandle object);

// Memory bitmaps: an 8-bit frame the size given (cleared to 0).
PlatformHandle create_compatible_bitmap(PlatformHandle dc, int32_t width, int32_t height);
// A one-plane, one-bit bitmap with an even row stride; bits row 0 first,
// most significant bit leftmost. The bits are copied.
PlatformHandle create_bitmap_indirect(int32_t width, int32_t height, int32_t stride, const uint8_t* bits);
// The bits of a one-bit bitmap (tests), or null.
const uint8_t* bitmap_bits(PlatformHandle bitmap, int32_t* width, int32_t* height, int32_t* stride);
PixelFrame* bitmap_frame(PlatformHandle bitmap);

PlatformHandle create_palette(const LogPalette* palette);
PlatformHandle select_palette(PlatformHandle dc, PlatformHandle palette, int32_t foreground);
// Realises the DC's palette; returns the number of entries and records the call.
int32_t realize_palette(PlatformHandle dc);
int32_t realized_palette_count();
// The entry of a palette (tests and presentation).
int32_t palette_entry(PlatformHandle palette, int32_t index, uint8_t* red, uint8_t* green, uint8_t* blue);
// The palette last realised on a DC of the window, 0 when none (a frame
// shown on a screen is shown through it).
PlatformHandle window_palette(PlatformHandle window);
// The palette index a colour reference gives in a DC.
uint8_t resolve_colour(PlatformHandle dc, ColourRef colour);

int32_t set_rop2(PlatformHandle dc, int32_t rop);
int32_t get_rop2(PlatformHandle dc);
ColourRef set_text_colour(PlatformHandle dc, ColourRef colour);
ColourRef set_bk_colour(PlatformHandle dc, ColourRef colour);
int32_t set_bk_mode(PlatformHandle dc, int32_t mode);

// Drawing with the selected pen and brush; coordinates are frame pixels.
int32_t move_to(PlatformHandle dc, int32_t x, int32_t y);
// Draws from the current position to (x, y), the end pixel included.
int32_t line_to(PlatformHandle dc, int32_t x, int32_t y);
// Fills [left, right) x [top, bottom) with a brush.
int32_t fill_rect(PlatformHandle dc, int32_t left, int32_t top, int32_t right, int32_t bottom, PlatformHandle brush);
// Fills a polygon with the selected brush (pixel centres inside, even-odd).
int32_t polygon(PlatformHandle dc, const int32_t* x, const int32_t* y, int32_t n);
int32_t set_pixel(PlatformHandle dc, int32_t x, int32_t y, ColourRef colour);
int32_t get_pixel(PlatformHandle dc, int32_t x, int32_t y);
int32_t pat_blt(PlatformHandle dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rop);
int32_t bit_blt(PlatformHandle dest, int32_t x, int32_t y, int32_t w, int32_t h, PlatformHandle source, int32_t sx,
                int32_t sy, uint32_t rop);
// Rows of palette indices: row 0 of the data is frame row top; stride bytes apart.
int32_t set_frame_bits(PlatformHandle dc, int32_t x, int32_t top, int32_t w, int32_t h, const uint8_t* data,
                       int32_t stride);
int32_t get_frame_bits(PlatformHandle dc, int32_t x, int32_t top, int32_t w, int32_t h, uint8_t* data, int32_t stride);

// Drawing operations recorded per DC kind (tests).
int32_t drawing_operation_count();
