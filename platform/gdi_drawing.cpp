// Device contexts, pens, brushes, bitmaps, palettes and drawing into frames.
#include "platform/gdi_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/fonts_text.h"
#include "platform/frame_windows.h"

PixelFrame* frame_create(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    auto* frame = new (std::nothrow) PixelFrame{width, height, nullptr};
    if (frame == nullptr) return nullptr;
    frame->pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(width) * static_cast<size_t>(height), 1));
    if (frame->pixels == nullptr) {
        delete frame;
        return nullptr;
    }
    return frame;
}

void frame_destroy(PixelFrame* frame) {
    if (frame == nullptr) return;
    std::free(frame->pixels);
    delete frame;
}

namespace {

struct Pen {
    int32_t style;
    int32_t width;
    ColourRef colour;
    bool stock;
};

struct Brush {
    bool null_brush;
    ColourRef colour;
    PlatformHandle pattern;   // a bitmap, or 0 for a solid brush
    bool stock;
};

struct Bitmap {
    PixelFrame* frame;        // 8-bit bitmaps
    int32_t one_bit;          // one-bit bitmaps keep their bits
    int32_t width, height, stride;
    std::vector<uint8_t> bits;
};

struct Palette {
    LogPalette entries;
};

struct DeviceContext {
    PlatformHandle window;    // 0 for a memory DC
    PlatformHandle pen;
    PlatformHandle brush;
    PlatformHandle bitmap;
    PlatformHandle palette;
    int32_t rop2;
    int32_t x, y;             // current position
    ColourRef text_colour, bk_colour;
    int32_t bk_mode;
    PlatformHandle font;      // 0: the system font
};

int32_t realized = 0;
// The palette last realised on each window's DCs.
std::unordered_map<PlatformHandle, PlatformHandle> realized_palettes;
int32_t operations = 0;

PlatformHandle stock(int32_t which) {
    static PlatformHandle handles[9] = {};
    if (which < 0 || which > 8) return 0;
    if (handles[which] != 0) return handles[which];
    switch (which) {
    case WHITE_BRUSH: handles[which] = handle_create(HANDLE_BRUSH, new Brush{false, palette_index(255), 0, true}); break;
    case BLACK_BRUSH: handles[which] = handle_create(HANDLE_BRUSH, new Brush{false, palette_index(0), 0, true}); break;
    case NULL_BRUSH: handles[which] = handle_create(HANDLE_BRUSH, new Brush{true, 0, 0, true}); break;
    case WHITE_PEN: handles[which] = handle_create(HANDLE_PEN, new Pen{PS_SOLID, 1, palette_index(255), true}); break;
    case BLACK_PEN: handles[which] = handle_create(HANDLE_PEN, new Pen{PS_SOLID, 1, palette_index(0), true}); break;
    case NULL_PEN: handles[which] = handle_create(HANDLE_PEN, new Pen{PS_NULL, 1, 0, true}); break;
    default: return 0;
    }
    return handles[which];
}

DeviceContext* dc_of(PlatformHandle dc) { return static_cast<DeviceContext*>(handle_object(dc, HANDLE_DC)); }

PixelFrame* frame_of(DeviceContext* context) {
    if (context == nullptr) return nullptr;
    if (context->window != 0) return window_frame(context->window);
    auto* bitmap = static_cast<Bitmap*>(handle_object(context->bitmap, HANDLE_BITMAP));
    return bitmap != nullptr ? bitmap->frame : nullptr;
}

inline uint8_t combine(int32_t rop, uint8_t dest, uint8_t pen) {
    switch (rop) {
    case R2_BLACK: return 0;
    case R2_WHITE: return 255;
    case R2_NOT: return static_cast<uint8_t>(~dest);
    case R2_XORPEN: return static_cast<uint8_t>(dest ^ pen);
    case R2_MASKPEN: return static_cast<uint8_t>(dest & pen);
    case R2_MERGEPEN: return static_cast<uint8_t>(dest | pen);
    default: return pen;
    }
}

inline void plot(PixelFrame* f, int32_t x, int32_t y, uint8_t c, int32_t rop) {
    if (x < 0 || y < 0 || x >= f->width || y >= f->height) return;
    uint8_t& p = f->pixels[static_cast<size_t>(y) * static_cast<size_t>(f->width) + static_cast<size_t>(x)];
    p = combine(rop, p, c);
}

// On/off runs of the dashed pen styles, in pixels.
const int32_t pen_patterns[5][8] = {
    {0}, {12, 6, 0}, {3, 3, 0}, {9, 6, 3, 6, 0}, {9, 3, 3, 3, 3, 3, 0},
};

}  // namespace

PlatformHandle get_dc(PlatformHandle window) {
    if (!is_window(window)) return 0;
    return handle_create(HANDLE_DC, new DeviceContext{window, stock(BLACK_PEN), stock(WHITE_BRUSH), 0, 0, R2_COPYPEN,
                                                      0, 0, palette_index(0), palette_index(255), 2, 0});
}

int32_t release_dc(PlatformHandle, PlatformHandle dc) { return delete_dc(dc); }

PlatformHandle create_compatible_dc(PlatformHandle) {
    return handle_create(HANDLE_DC, new DeviceContext{0, stock(BLACK_PEN), stock(WHITE_BRUSH), 0, 0, R2_COPYPEN, 0,
                                                      0, palette_index(0), palette_index(255), 2, 0});
}

int32_t delete_dc(PlatformHandle dc) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    handle_release(dc);
    delete context;
    return 1;
}

PixelFrame* dc_frame(PlatformHandle dc) { return frame_of(dc_of(dc)); }

PlatformHandle select_object(PlatformHandle dc, PlatformHandle object) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    PlatformHandle previous = 0;
    switch (handle_kind(object)) {
    case HANDLE_PEN: previous = context->pen; context->pen = object; break;
    case HANDLE_BRUSH: previous = context->brush; context->brush = object; break;
    case HANDLE_BITMAP: previous = context->bitmap; context->bitmap = object; break;
    case HANDLE_PALETTE: previous = context->palette; context->palette = object; break;
    case HANDLE_FONT: previous = context->font; context->font = object; break;
    default: return 0;
    }
    return previous;
}

PlatformHandle dc_font(PlatformHandle dc) {
    DeviceContext* context = dc_of(dc);
    return context != nullptr ? context->font : 0;
}

PlatformHandle create_pen(int32_t style, int32_t width, ColourRef colour) {
    return handle_create(HANDLE_PEN, new Pen{std::clamp(style, 0, 5), std::max(width, 1), colour, false});
}

PlatformHandle create_solid_brush(ColourRef colour) {
    return handle_create(HANDLE_BRUSH, new Brush{false, colour, 0, false});
}

PlatformHandle create_pattern_brush(PlatformHandle bitmap) {
    if (handle_object(bitmap, HANDLE_BITMAP) == nullptr) return 0;
    return handle_create(HANDLE_BRUSH, new Brush{false, 0, bitmap, false});
}

PlatformHandle get_stock_object(int32_t which) { return which >= 10 ? stock_font(which) : stock(which); }

int32_t delete_object(PlatformHandle object) {
    switch (handle_kind(object)) {
    case HANDLE_PEN: {
        auto* pen = static_cast<Pen*>(handle_object(object, HANDLE_PEN));
        if (pen->stock) return 1;
        delete static_cast<Pen*>(handle_release(object));
        return 1;
    }
    case HANDLE_BRUSH: {
        auto* brush = static_cast<Brush*>(handle_object(object, HANDLE_BRUSH));
        if (brush->stock) return 1;
        delete static_cast<Brush*>(handle_release(object));
        return 1;
    }
    case HANDLE_BITMAP: {
        auto* bitmap = static_cast<Bitmap*>(handle_release(object));
        frame_destroy(bitmap->frame);
        delete bitmap;
        return 1;
    }
    case HANDLE_PALETTE: delete static_cast<Palette*>(handle_release(object)); return 1;
    case HANDLE_FONT: return delete_font(object);
    default: return 0;
    }
}

PlatformHandle create_compatible_bitmap(PlatformHandle, int32_t width, int32_t height) {
    PixelFrame* frame = frame_create(width, height);
    if (frame == nullptr) return 0;
    auto* bitmap = new (std::nothrow) Bitmap{frame, 0, width, height, width, {}};
    if (bitmap == nullptr) {
        frame_destroy(frame);
        return 0;
    }
    return handle_create(HANDLE_BITMAP, bitmap);
}

PlatformHandle create_bitmap_indirect(int32_t width, int32_t height, int32_t stride, const uint8_t* bits) {
    if (width <= 0 || height <= 0 || stride < (width + 7) / 8 || (stride & 1)) return 0;
    auto* bitmap = new (std::nothrow) Bitmap{nullptr, 1, width, height, stride, {}};
    if (bitmap == nullptr) return 0;
    bitmap->bits.assign(bits, bits + static_cast<size_t>(stride) * static_cast<size_t>(height));
    // The frame of a one-bit bitmap holds 0 and 255 so that it can be drawn
    // with and tiled by brushes like any other.
    bitmap->frame = frame_create(width, height);
    if (bitmap->frame != nullptr)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                bitmap->frame->pixels[static_cast<size_t>(y) * width + x] =
                    (bits[static_cast<size_t>(y) * stride + x / 8] & (0x80 >> (x & 7))) ? 255 : 0;
    return handle_create(HANDLE_BITMAP, bitmap);
}

const uint8_t* bitmap_bits(PlatformHandle handle, int32_t* width, int32_t* height, int32_t* stride) {
    auto* bitmap = static_cast<Bitmap*>(handle_object(handle, HANDLE_BITMAP));
    if (bitmap == nullptr || !bitmap->one_bit) return nullptr;
    *width = bitmap->width;
    *height = bitmap->height;
    *stride = bitmap->stride;
    return bitmap->bits.data();
}

PixelFrame* bitmap_frame(PlatformHandle handle) {
    auto* bitmap = static_cast<Bitmap*>(handle_object(handle, HANDLE_BITMAP));
    return bitmap != nullptr ? bitmap->frame : nullptr;
}

PlatformHandle create_palette(const LogPalette* palette) {
    if (palette == nullptr || palette->count <= 0 || palette->count > 256) return 0;
    return handle_create(HANDLE_PALETTE, new Palette{*palette});
}

PlatformHandle select_palette(PlatformHandle dc, PlatformHandle palette, int32_t) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr || handle_object(palette, HANDLE_PALETTE) == nullptr) return 0;
    PlatformHandle previous = context->palette;
    context->palette = palette;
    return previous;
}

int32_t realize_palette(PlatformHandle dc) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    auto* palette = static_cast<Palette*>(handle_object(context->palette, HANDLE_PALETTE));
    ++realized;
    if (context->window != 0 && palette != nullptr) realized_palettes[context->window] = context->palette;
    return palette != nullptr ? palette->entries.count : 0;
}

int32_t realized_palette_count() { return realized; }

PlatformHandle window_palette(PlatformHandle window) {
    const auto found = realized_palettes.find(window);
    if (found == realized_palettes.end()) return 0;
    if (!is_window(window)) {
        realized_palettes.erase(found);
        return 0;
    }
    return handle_object(found->second, HANDLE_PALETTE) != nullptr ? found->second : 0;
}

int32_t palette_entry(PlatformHandle handle, int32_t index, uint8_t* red, uint8_t* green, uint8_t* blue) {
    auto* palette = static_cast<Palette*>(handle_object(handle, HANDLE_PALETTE));
    if (palette == nullptr || index < 0 || index >= palette->entries.count) return 0;
    *red = palette->entries.red[index];
    *green = palette->entries.green[index];
    *blue = palette->entries.blue[index];
    return 1;
}

uint8_t resolve_colour(PlatformHandle dc, ColourRef colour) {
    if (colour & 0x01000000u) return static_cast<uint8_t>(colour & 0xFF);
    const int32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    DeviceContext* context = dc_of(dc);
    auto* palette = context ? static_cast<Palette*>(handle_object(context->palette, HANDLE_PALETTE)) : nullptr;
    if (palette == nullptr) return static_cast<uint8_t>((r * 30 + g * 59 + b * 11) / 100);   // a grey ramp
    int32_t best = 0;
    int64_t best_distance = INT64_MAX;
    for (int32_t i = 0; i < palette->entries.count; ++i) {
        const int64_t dr = r - palette->entries.red[i], dg = g - palette->entries.green[i],
                      db = b - palette->entries.blue[i];
        const int64_t d = dr * dr + dg * dg + db * db;
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

int32_t set_rop2(PlatformHandle dc, int32_t rop) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    const int32_t previous = context->rop2;
    context->rop2 = rop;
    return previous;
}

int32_t get_rop2(PlatformHandle dc) {
    DeviceContext* context = dc_of(dc);
    return context != nullptr ? context->rop2 : 0;
}

ColourRef set_text_colour(PlatformHandle dc, ColourRef colour) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    const ColourRef previous = context->text_colour;
    context->text_colour = colour;
    return previous;
}

ColourRef set_bk_colour(PlatformHandle dc, ColourRef colour) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    const ColourRef previous = context->bk_colour;
    context->bk_colour = colour;
    return previous;
}

int32_t set_bk_mode(PlatformHandle dc, int32_t mode) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    const int32_t previous = context->bk_mode;
    context->bk_mode = mode;
    return previous;
}

int32_t move_to(PlatformHandle dc, int32_t x, int32_t y) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    context->x = x;
    context->y = y;
    return 1;
}

int32_t line_to(PlatformHandle dc, int32_t x1, int32_t y1) {
    DeviceContext* context = dc_of(dc);
    PixelFrame* f = frame_of(context);
    if (f == nullptr) return 0;
    ++operations;
    auto* pen = static_cast<Pen*>(handle_object(context->pen, HANDLE_PEN));
    int32_t x = context->x, y = context->y;
    context->x = x1;
    context->y = y1;
    if (pen == nullptr || pen->style == PS_NULL) return 1;
    const uint8_t c = resolve_colour(dc, pen->colour);
    const int32_t* pattern = pen->style > 0 && pen->style < 5 && pen->width == 1 ? pen_patterns[pen->style] : nullptr;
    int32_t run = 0, left = pattern ? pattern[0] : 0, on = 1;
    const int32_t half = (pen->width - 1) / 2;
    const int64_t dx = std::abs(static_cast<int64_t>(x1) - x), dy = std::abs(static_cast<int64_t>(y1) - y);
    const int32_t sx = x1 >= x ? 1 : -1, sy = y1 >= y ? 1 : -1;
    int64_t error = dx - dy;
    for (;;) {
        if (on) {
            if (pen->width == 1) {
                plot(f, x, y, c, context->rop2);
            } else {
                for (int32_t j = -half; j < pen->width - half; ++j)
                    for (int32_t i = -half; i < pen->width - half; ++i) plot(f, x + i, y + j, c, context->rop2);
            }
        }
        if (pattern && --left <= 0) {
            on ^= 1;
            ++run;
            if (pattern[run] == 0) run = 0;
            left = pattern[run];
        }
        if (x == x1 && y == y1) break;
        const int64_t e2 = 2 * error;
        if (e2 > -dy) {
            error -= dy;
            x += sx;
        }
        if (e2 < dx) {
            error += dx;
            y += sy;
        }
    }
    return 1;
}

namespace {

// The brush's index at a pixel (patterns tile from the frame's origin).
inline bool brush_index(PlatformHandle dc, Brush* brush, int32_t x, int32_t y, uint8_t* index) {
    if (brush == nullptr || brush->null_brush) return false;
    if (brush->pattern != 0) {
        PixelFrame* p = bitmap_frame(brush->pattern);
        if (p == nullptr) return false;
        *index = p->pixels[static_cast<size_t>(((y % p->height) + p->height) % p->height) * p->width +
                           static_cast<size_t>(((x % p->width) + p->width) % p->width)];
        return true;
    }
    *index = resolve_colour(dc, brush->colour);
    return true;
}

void fill_span(PlatformHandle dc, DeviceContext* context, PixelFrame* f, Brush* brush, int32_t left, int32_t right,
               int32_t y) {
    if (y < 0 || y >= f->height) return;
    left = std::max(left, 0);
    right = std::min(right, f->width);
    for (int32_t x = left; x < right; ++x) {
        uint8_t c;
        if (!brush_index(dc, brush, x, y, &c)) return;
        plot(f, x, y, c, context->rop2);
    }
}

}  // namespace

int32_t fill_rect(PlatformHandle dc, int32_t left, int32_t top, int32_t right, int32_t bottom, PlatformHandle brush) {
    DeviceContext* context = dc_of(dc);
    PixelFrame* f = frame_of(context);
    auto* b = static_cast<Brush*>(handle_object(brush, HANDLE_BRUSH));
    if (f == nullptr || b == nullptr) return 0;
    ++operations;
    const int32_t saved = context->rop2;
    context->rop2 = R2_COPYPEN;
    for (int32_t y = std::max(top, 0); y < std::min(bottom, f->height); ++y) fill_span(dc, context, f, b, left, right, y);
    context->rop2 = saved;
    return 1;
}

int32_t polygon(PlatformHandle dc, const int32_t* xs, const int32_t* ys, int32_t n) {
    DeviceContext* context = dc_of(dc);
    PixelFrame* f = frame_of(context);
    if (f == nullptr || n < 3) return 0;
    ++operations;
    auto* brush = static_cast<Brush*>(handle_object(context->brush, HANDLE_BRUSH));
    int32_t top = ys[0], bottom = ys[0];
    for (int32_t i = 1; i < n; ++i) {
        top = std::min(top, ys[i]);
        bottom = std::max(bottom, ys[i]);
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, f->height - 1);
    std::vector<double> crossings;
    for (int32_t y = top; y <= bottom; ++y) {
        const double sample = y + 0.5;
        crossings.clear();
        for (int32_t i = 0; i < n; ++i) {
            const int32_t j = i + 1 == n ? 0 : i + 1;
            const double y0 = ys[i], y1 = ys[j];
            if ((y0 <= sample) == (y1 <= sample)) continue;
            crossings.push_back(xs[i] + (sample - y0) / (y1 - y0) * (static_cast<double>(xs[j]) - xs[i]));
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            const int32_t left = static_cast<int32_t>(std::ceil(crossings[k] - 0.5));
            const int32_t right = static_cast<int32_t>(std::ceil(crossings[k + 1] - 0.5));
            fill_span(dc, context, f, brush, left, right, y);
        }
    }
    return 1;
}

int32_t set_pixel(PlatformHandle dc, int32_t x, int32_t y, ColourRef colour) {
    DeviceContext* context = dc_of(dc);
    PixelFrame* f = frame_of(context);
    if (f == nullptr || x < 0 || y < 0 || x >= f->width || y >= f->height) return -1;
    const uint8_t c = resolve_colour(dc, colour);
    f->pixels[static_cast<size_t>(y) * f->width + x] = c;
    return c;
}

int32_t get_pixel(PlatformHandle dc, int32_t x, int32_t y) {
    PixelFrame* f = dc_frame(dc);
    if (f == nullptr || x < 0 || y < 0 || x >= f->width || y >= f->height) return -1;
    return f->pixels[static_cast<size_t>(y) * f->width + x];
}

int32_t pat_blt(PlatformHandle dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rop) {
    DeviceContext* context = dc_of(dc);
    PixelFrame* f = frame_of(context);
    if (f == nullptr) return 0;
    ++operations;
    auto* brush = static_cast<Brush*>(handle_object(context->brush, HANDLE_BRUSH));
    for (int32_t yy = std::max(y, 0); yy < std::min(y + h, f->height); ++yy)
        for (int32_t xx = std::max(x, 0); xx < std::min(x + w, f->width); ++xx) {
            uint8_t& p = f->pixels[static_cast<size_t>(yy) * f->width + xx];
            uint8_t c = 0;
            if (rop == BLACKNESS) p = 0;
            else if (rop == WHITENESS) p = 255;
            else if (brush_index(dc, brush, xx, yy, &c)) p = rop == PATINVERT ? static_cast<uint8_t>(p ^ c) : c;
        }
    return 1;
}

int32_t bit_blt(PlatformHandle dest, int32_t x, int32_t y, int32_t w, int32_t h, PlatformHandle source, int32_t sx,
                int32_t sy, uint32_t rop) {
    PixelFrame* d = dc_frame(dest);
    PixelFrame* s = dc_frame(source);
    if (d == nullptr || s == nullptr) return 0;
    ++operations;
    // Through a copy, so that overlapping copies within one frame are right.
    std::vector<uint8_t> rows(static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0)), 0);
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            const int32_t px = sx + i, py = sy + j;
            if (px >= 0 && py >= 0 && px < s->width && py < s->height)
                rows[static_cast<size_t>(j) * w + i] = s->pixels[static_cast<size_t>(py) * s->width + px];
        }
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            const int32_t px = x + i, py = y + j;
            if (px < 0 || py < 0 || px >= d->width || py >= d->height) continue;
            uint8_t& p = d->pixels[static_cast<size_t>(py) * d->width + px];
            const uint8_t c = rows[static_cast<size_t>(j) * w + i];
            switch (rop) {
            case SRCPAINT: p = static_cast<uint8_t>(p | c); break;
            case SRCAND: p = static_cast<uint8_t>(p & c); break;
            case SRCINVERT: p = static_cast<uint8_t>(p ^ c); break;
            default: p = c; break;
            }
        }
    return 1;
}

int32_t set_frame_bits(PlatformHandle dc, int32_t x, int32_t top, int32_t w, int32_t h, const uint8_t* data,
                       int32_t stride) {
    PixelFrame* f = dc_frame(dc);
    if (f == nullptr) return 0;
    ++operations;
    for (int32_t j = 0; j < h; ++j) {
        const int32_t y = top + j;
        if (y < 0 || y >= f->height) continue;
        for (int32_t i = 0; i < w; ++i) {
            const int32_t xx = x + i;
            if (xx < 0 || xx >= f->width) continue;
            f->pixels[static_cast<size_t>(y) * f->width + xx] = data[static_cast<size_t>(j) * stride + i];
        }
    }
    return 1;
}

int32_t get_frame_bits(PlatformHandle dc, int32_t x, int32_t top, int32_t w, int32_t h, uint8_t* data, int32_t stride) {
    PixelFrame* f = dc_frame(dc);
    if (f == nullptr) return 0;
    for (int32_t j = 0; j < h; ++j) {
        const int32_t y = top + j;
        for (int32_t i = 0; i < w; ++i) {
            const int32_t xx = x + i;
            data[static_cast<size_t>(j) * stride + i] =
                (y >= 0 && y < f->height && xx >= 0 && xx < f->width) ? f->pixels[static_cast<size_t>(y) * f->width + xx] : 0;
        }
    }
    return 1;
}

int32_t drawing_operation_count() { return operations; }
