// Group F of the headless window system, the drawing part: device contexts,
// pens, brushes, bitmaps and palettes, and the drawing operations that render
// into pixel frames. A frame holds one byte per pixel, a palette index, with
// row 0 at the top (as window client areas count); windows (frame_windows.h)
// and memory bitmaps own frames, and tests read them back.
//
// Colours are COLORREF values: 0x00bbggrr for RGB, PALETTEINDEX(i) =
// 0x01000000 | i for palette index i. RGB colours resolve to the nearest
// entry of the palette selected in the DC, or of the system palette when
// none is: its first ten and last ten entries hold the static system
// colours (black, white, the greys, the dark blue of highlights, ...), the
// entries between them a grey ramp (entry i is grey i), so that controls
// drawn in system colours look right on a true-colour screen without a
// realised palette.
//
// Only top-level windows (and memory bitmaps) own pixel stores. A child
// window draws into its top level's store, shifted to where it lies and
// clipped to what of it is visible: inside its parents' client areas, not
// under its higher siblings and not under its own children. So a child
// costs no memory of its own, however large it is.
#pragma once

#include <cstdint>
#include <vector>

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
// A frame that only gives a child window's client size: it has no pixels
// of its own (pixels is null); the child draws into its top level's store.
PixelFrame* frame_create_storeless(int32_t width, int32_t height);
void frame_destroy(PixelFrame* frame);

struct PlatformRect {
    int32_t left, top, right, bottom;
};
struct PlatformPoint {
    int32_t x, y;
};
// Where a DC's drawing lands: the store, the store position of the DC's
// (0, 0), the DC's extent and the visible rectangles (store coordinates).
struct DrawSurface {
    PixelFrame* store;
    int32_t origin_x, origin_y;
    int32_t width, height;
    std::vector<PlatformRect> clip;
};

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
// A DC of the whole window, its non-client area included (a child's
// border and scroll bars; a top level's non-client area is drawn when its
// image is composed).
PlatformHandle get_window_dc(PlatformHandle window);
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
// Draws from the current position to (x, y), the end pixel included: the
// pixels of Bresenham's line, each widened to a square of the pen's width;
// a dashed pen's runs are as long as at width 1 times its width.
int32_t line_to(PlatformHandle dc, int32_t x, int32_t y);
// Lines drawn pixel by pixel, square by square, the general way that the
// runs the drawing normally writes must match (tests).
void set_general_line_drawing(int32_t on);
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

// Limits the DC's drawing to a rectangle (DC coordinates) within what it
// already has; select_clip_rect(null) drops the limit.
int32_t intersect_clip_rect(PlatformHandle dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t select_clip_rect(PlatformHandle dc, const PlatformRect* rect);
// Whether the DC has a clip rectangle (1) and which.
int32_t dc_clip_state(PlatformHandle dc, PlatformRect* rect);
// The DC's current position.
int32_t dc_position(PlatformHandle dc, PlatformPoint* point);
// One pixel drawn with the pen's colour and the DC's raster operation.
int32_t set_pixel_rop(PlatformHandle dc, int32_t x, int32_t y);
// Draws a one-pixel outline of [left, right) x [top, bottom) with a brush.
int32_t frame_rect(PlatformHandle dc, int32_t left, int32_t top, int32_t right, int32_t bottom, PlatformHandle brush);
// Text at (x, y) (the top of its cell) in the DC's font, text colour and
// background mode (OPAQUE 2 fills each cell with the background colour,
// TRANSPARENT 1 leaves it).
enum BackgroundMode : int32_t { TRANSPARENT = 1, OPAQUE = 2 };
int32_t text_out(PlatformHandle dc, int32_t x, int32_t y, const char* text, int32_t n);
ColourRef get_text_colour(PlatformHandle dc);
ColourRef get_bk_colour(PlatformHandle dc);
int32_t get_bk_mode(PlatformHandle dc);
// The system palette's entry i (0 .. 255).
void system_palette_entry(int32_t index, uint8_t* red, uint8_t* green, uint8_t* blue);
// The index of the system palette nearest to an RGB colour.
uint8_t system_palette_index(ColourRef colour);

// Drawing operations recorded per DC kind (tests).
int32_t drawing_operation_count();
// Drawing operations into windows only.
int64_t window_drawing_count();
