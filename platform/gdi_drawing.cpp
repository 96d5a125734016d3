// Device contexts, pens, brushes, bitmaps, palettes and drawing into frames.
#include "platform/gdi_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <cstddef>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/fonts_text.h"
#include "platform/frame_windows.h"

// Draws into in-memory frames of one byte per pixel, on behalf of device contexts known by handle.
// A drawing call turns the DC handle into its context, the context into a target (pixel store,
// origin offset and clip rectangles), the colour into a palette index, and then writes bytes into
// the store span by span. Targets are cached in the context and worked out again when the window
// geometry, the selected bitmap or the clip rectangle changes, so a target pointer should not
// outlive the call that fetched it. Pens, brushes, bitmaps and palettes are selected as handles
// and looked up when drawing.
PixelFrame* frame_create(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    auto* frame = new (std::nothrow) PixelFrame{width, height, nullptr};
    if (frame == nullptr) return nullptr;
    // The factors are widened before they are multiplied, so a large frame does not overflow 32
    // bits. calloc leaves every pixel at index 0.
    frame->pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(width) * static_cast<size_t>(height), 1));
    if (frame->pixels == nullptr) {
        delete frame;
        return nullptr;
    }
    return frame;
}

void frame_destroy(PixelFrame* frame) {
    // Null is accepted because a bitmap may exist without a frame (see create_bitmap_indirect).
    if (frame == nullptr) return;
    std::free(frame->pixels);
    delete frame;
}

// The frame has a size but null pixels. frame_destroy still works on it, since free accepts null,
// but nothing may be drawn into it: pixel_at would offset a null pointer.
PixelFrame* frame_create_storeless(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    return new (std::nothrow) PixelFrame{width, height, nullptr};
}

namespace {

struct Pen {
    int32_t style;
    int32_t width;
    ColourRef colour;
    // Shared by everyone who asks for the stock object; delete_object reports success for it and
    // leaves it alive.
    bool stock;
};

struct Brush {
    bool null_brush;
    ColourRef colour;
    // Held by handle and not owned: deleting the brush leaves the bitmap, and a brush whose bitmap
    // is gone paints nothing.
    PlatformHandle pattern;   // a bitmap, or 0 for a solid brush
    bool stock;
};

// Owns its frame and its bits. A one-bit bitmap has a frame too, expanded from the bits when it is
// created; later drawing goes to the frame and does not change the bits.
struct Bitmap {
    PixelFrame* frame;        // 8-bit bitmaps
    int32_t one_bit;          // one-bit bitmaps keep their bits
    int32_t width, height, stride;
    std::vector<uint8_t> bits;
};

struct Palette {
    LogPalette entries;
};

// The DC's surface with its own clip rectangle applied.
struct Target {
    // Borrowed from the window's surface or the selected bitmap.
    PixelFrame* store;
    int32_t ox, oy;           // store position of DC (0, 0)
    int32_t width, height;    // the DC's extent
    // In store coordinates, right and bottom exclusive. current_target keeps each rectangle
    // non-empty and inside the store, which is why the pixel loops do no further bounds checks. An
    // empty list means that nothing is visible.
    std::vector<PlatformRect> clip;
    bool single;              // one clip rectangle: clip[0]
};

// The selected objects are plain handles that the context does not own, so deleting a DC leaves
// them alone, and a change to what a handle refers to is noticed at the next drawing call.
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
    int32_t whole_window;     // a window DC (non-client area included)
    int32_t clipped;          // clip_rect limits the drawing
    PlatformRect clip_rect;   // DC coordinates
    // The surface as last worked out, and the window geometry it was
    // worked out for.
    DrawSurface surface;
    // Compared for equality with window_geometry_generation(). It is updated just when a surface
    // was obtained, so a failed attempt is repeated at the next call.
    int64_t generation;
    // The surface with the clip rectangle applied, valid while target_valid.
    Target target;
    // Cleared when a bitmap is selected or the clip rectangle changes, neither of which alters the
    // geometry generation.
    int32_t target_valid;
};

// Counts calls of realize_palette on valid DCs, including those with no palette selected.
int32_t realized = 0;
// The palette last realised on each window's DCs.
std::unordered_map<PlatformHandle, PlatformHandle> realized_palettes;
int32_t operations = 0;
// Drawing into windows (not into memory bitmaps): what a screen shows.
int64_t window_operations = 0;

// Called once the target is known to exist, so a call that fails for want of a surface is not
// counted. A call counts even if clipping hides all of it, and a composite counts its parts:
// frame_rect adds four.
inline void counted(const DeviceContext* context) {
    ++operations;
    if (context != nullptr && context->window != 0) ++window_operations;
}

// Each stock object is created at its first request and then kept, so repeated requests give the
// same handle.
PlatformHandle stock(int32_t which) {
    static PlatformHandle handles[9] = {};
    // Guards the index into handles; a number in range that the switch does not know also gives 0,
    // and nothing is stored for it.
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

PixelFrame* bitmap_store(DeviceContext* context) {
    auto* bitmap = static_cast<Bitmap*>(handle_object(context->bitmap, HANDLE_BITMAP));
    return bitmap != nullptr ? bitmap->frame : nullptr;
}

// The surface a DC draws on now (null when it has none: a memory DC
// without a bitmap, a window that is gone or has no area).
const DrawSurface* surface_of(DeviceContext* context) {
    if (context == nullptr) return nullptr;
    DrawSurface& s = context->surface;
    // A memory DC's surface is read from its bitmap on each call, which costs little and follows
    // whatever bitmap is selected now.
    if (context->window == 0) {
        PixelFrame* store = bitmap_store(context);
        if (store == nullptr) return nullptr;
        s.store = store;
        s.origin_x = s.origin_y = 0;
        s.width = store->width;
        s.height = store->height;
        s.clip.assign(1, PlatformRect{0, 0, store->width, store->height});
    } else if (context->generation != window_geometry_generation() || s.store == nullptr) {
        if (!window_draw_surface(context->window, context->whole_window, &s)) {
            // window_draw_surface may have touched the surface before failing; a null store marks
            // it unusable and forces a new attempt.
            s.store = nullptr;
            return nullptr;
        }
        context->generation = window_geometry_generation();
    }
    return s.store != nullptr ? &s : nullptr;
}

// The DC's target, worked out again only when the windows' geometry, the
// DC's bitmap or its clip rectangle changed.
const Target* current_target(DeviceContext* context) {
    if (context == nullptr) return nullptr;
    // After a failed surface the old target may still be marked valid, but its generation no
    // longer matches, so it is not handed out.
    if (context->window != 0 && context->target_valid && context->generation == window_geometry_generation())
        return &context->target;
    // A memory DC has no geometry to compare, so the bitmap's present store is compared with the
    // cached one instead.
    if (context->window == 0 && context->target_valid && context->target.store == bitmap_store(context))
        return context->target.store != nullptr ? &context->target : nullptr;
    // When just the clip rectangle changed, a window DC gets its existing surface back here and
    // the clip alone is applied again.
    const DrawSurface* s = surface_of(context);
    if (s == nullptr) return nullptr;
    Target* t = &context->target;
    t->store = s->store;
    t->ox = s->origin_x;
    t->oy = s->origin_y;
    t->width = s->width;
    t->height = s->height;
    t->clip.clear();
    for (const PlatformRect& r : s->clip) {
        PlatformRect c = r;
        if (context->clipped) {
            // The clip rectangle is in DC coordinates and the surface's rectangles are in store
            // coordinates, hence the offset: a clip left of 10 in a window whose origin lies at
            // store x 50 limits drawing to x 60 and beyond.
            c.left = std::max(c.left, context->clip_rect.left + t->ox);
            c.top = std::max(c.top, context->clip_rect.top + t->oy);
            c.right = std::min(c.right, context->clip_rect.right + t->ox);
            c.bottom = std::min(c.bottom, context->clip_rect.bottom + t->oy);
        }
        // Keeping the rectangles within the store is what lets pixel_at go unchecked.
        c.left = std::max(c.left, 0);
        c.top = std::max(c.top, 0);
        c.right = std::min(c.right, t->store->width);
        c.bottom = std::min(c.bottom, t->store->height);
        // Rectangles that became empty are dropped. If none is left the target is still returned:
        // drawing then succeeds without changing a pixel, unlike a DC without a surface, which
        // makes it fail.
        if (c.left < c.right && c.top < c.bottom) t->clip.push_back(c);
    }
    t->single = t->clip.size() == 1;
    context->target_valid = 1;
    return t;
}

// Takes store coordinates, not DC ones, and checks nothing: the point must already have been
// clipped. Rows follow each other without padding, so in a store 100 wide the pixel (3, 2) is byte
// 203.
inline uint8_t* pixel_at(const Target& t, int32_t sx, int32_t sy) {
    return t.store->pixels + static_cast<size_t>(sy) * static_cast<size_t>(t.store->width) + static_cast<size_t>(sx);
}

// Whether DC point (x, y) is visible; *p is its pixel.
inline bool visible(const Target& t, int32_t x, int32_t y, uint8_t** p) {
    // *p is written only when the answer is true, so callers must test the result before they use
    // the pointer.
    const int32_t sx = x + t.ox, sy = y + t.oy;
    if (t.single) {
        const PlatformRect& c = t.clip[0];
        if (sx < c.left || sy < c.top || sx >= c.right || sy >= c.bottom) return false;
    } else {
        bool in = false;
        for (const PlatformRect& c : t.clip)
            if (sx >= c.left && sy >= c.top && sx < c.right && sy < c.bottom) {
                in = true;
                break;
            }
        if (!in) return false;
    }
    *p = pixel_at(t, sx, sy);
    return true;
}

// Works on the bits of palette indexes, not on colours: R2_NOT turns index 7 into 248 whatever the
// two look like, and R2_XORPEN applied twice restores the first value. An operation not listed
// copies the pen.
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

inline void plot(const Target& t, int32_t x, int32_t y, uint8_t c, int32_t rop) {
    uint8_t* p;
    if (visible(t, x, y, &p)) *p = combine(rop, *p, c);
}

// Calls span(store x from, store x to, store row, DC x of from) for each
// visible piece of DC row y over [left, right).
template <typename Span>
void visible_spans(const Target& t, int32_t left, int32_t right, int32_t y, Span span) {
    // The pieces come in the order of the clip rectangles, not from left to right, and the
    // rectangles must not overlap, or an exclusive-or would hit a pixel twice. With ox 50 and a
    // clip of 60 to 100, DC pixels 0 to 30 give one call with 60, 80 and DC x 10, so a caller can
    // tell how much was cut off on the left.
    const int32_t sy = y + t.oy;
    for (const PlatformRect& c : t.clip) {
        if (sy < c.top || sy >= c.bottom) continue;
        const int32_t a = std::max(left + t.ox, c.left), b = std::min(right + t.ox, c.right);
        if (a < b) span(a, b, sy, a - t.ox);
    }
}

// On/off runs of the dashed pen styles, in pixels.
const int32_t pen_patterns[5][8] = {
    {0}, {12, 6, 0}, {3, 3, 0}, {9, 6, 3, 6, 0}, {9, 3, 3, 3, 3, 3, 0},
};

// Sets the defaults of a new DC; members not named stay 0, which means no bitmap, no palette, the
// system font and no clip rectangle. Generation -1 and the null store make the first use work out
// the surface. The caller wraps the context in a handle, and delete_dc frees it.
DeviceContext* new_context(PlatformHandle window, int32_t whole_window) {
    auto* context = new DeviceContext{};
    context->window = window;
    context->pen = stock(BLACK_PEN);
    context->brush = stock(WHITE_BRUSH);
    context->rop2 = R2_COPYPEN;
    context->text_colour = palette_index(0);
    context->bk_colour = palette_index(255);
    context->bk_mode = OPAQUE;
    context->whole_window = whole_window;
    context->generation = -1;
    return context;
}

// The static colours of the system palette: entries 0 .. 9 and 246 .. 255.
const uint8_t static_colours[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

}  // namespace

void system_palette_entry(int32_t index, uint8_t* red, uint8_t* green, uint8_t* blue) {
    // Only the low byte counts, so 256 is read as entry 0.
    index &= 0xFF;
    const uint8_t* c = nullptr;
    // The table's 20 rows serve both ends of the palette: index 246 is row 10 and index 255 is row
    // 19.
    if (index < 10) c = static_colours[index];
    else if (index >= 246) c = static_colours[index - 236];
    // Entries between the two static groups are a grey ramp, for example index 100 is (100, 100,
    // 100).
    if (c != nullptr) {
        *red = c[0];
        *green = c[1];
        *blue = c[2];
    } else {
        *red = *green = *blue = static_cast<uint8_t>(index);
    }
}

uint8_t system_palette_index(ColourRef colour) {
    // This bit says that the low byte is already a palette index, so no search is made.
    if (colour & 0x01000000u) return static_cast<uint8_t>(colour & 0xFF);
    const int32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    // The static colours first, so that an exact system colour is one of them.
    int32_t best = 0;
    int64_t best_distance = INT64_MAX;
    for (int32_t k = 0; k < 256 && best_distance != 0; ++k) {
        // Visits 0 to 9, then 246 to 255, then 10 to 245. The order decides equal matches: grey
        // (128, 128, 128) is both static entry 248 and ramp entry 128, and 248 is met first and
        // ends the search at distance 0.
        const int32_t i = k < 10 ? k : k < 20 ? 236 + k : k - 10;
        uint8_t pr, pg, pb;
        system_palette_entry(i, &pr, &pg, &pb);
        const int64_t dr = r - pr, dg = g - pg, db = b - pb;
        const int64_t d = dr * dr + dg * dg + db * db;
        // Strictly less, so the first of several equally near entries is kept.
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

// Every call makes a new DC with default settings, which lives until release_dc or delete_dc.
PlatformHandle get_dc(PlatformHandle window) {
    if (!is_window(window)) return 0;
    return handle_create(HANDLE_DC, new_context(window, 0));
}

// The same as get_dc, but the surface asked for later includes the non-client area.
PlatformHandle get_window_dc(PlatformHandle window) {
    if (!is_window(window)) return 0;
    return handle_create(HANDLE_DC, new_context(window, 1));
}

// Deletes the DC outright, so nothing selected or set on it carries over to the next get_dc.
int32_t release_dc(PlatformHandle, PlatformHandle dc) { return delete_dc(dc); }

// The argument is ignored. The new DC has no bitmap, and drawing on it fails until one is
// selected.
PlatformHandle create_compatible_dc(PlatformHandle) { return handle_create(HANDLE_DC, new_context(0, 0)); }

int32_t delete_dc(PlatformHandle dc) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    // The handle goes first, so that it cannot be looked up while its context is being freed.
    handle_release(dc);
    delete context;
    return 1;
}

// Gives the frame itself, without the origin offset and clip that the drawing calls apply through
// the target.
PixelFrame* dc_frame(PlatformHandle dc) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return nullptr;
    if (context->window == 0) return bitmap_store(context);
    return window_frame(context->window);
}

// The kind of the object decides which slot it replaces. The result is the previous handle, for
// restoring later; 0 can mean failure or a slot that was empty, as with the first bitmap selected
// into a memory DC.
PlatformHandle select_object(PlatformHandle dc, PlatformHandle object) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    PlatformHandle previous = 0;
    switch (handle_kind(object)) {
    case HANDLE_PEN: previous = context->pen; context->pen = object; break;
    case HANDLE_BRUSH: previous = context->brush; context->brush = object; break;
    case HANDLE_BITMAP:
        previous = context->bitmap;
        context->bitmap = object;
        // Of these slots just the bitmap determines where drawing lands. The others are looked up
        // at each drawing call and need no invalidation.
        context->target_valid = 0;
        break;
    case HANDLE_PALETTE: previous = context->palette; context->palette = object; break;
    case HANDLE_FONT: previous = context->font; context->font = object; break;
    default: return 0;
    }
    return previous;
}

// 0 stands for the system font, but is also the answer for an invalid DC.
PlatformHandle dc_font(PlatformHandle dc) {
    DeviceContext* context = dc_of(dc);
    return context != nullptr ? context->font : 0;
}

// Out-of-range values are brought into range, not refused: style 9 becomes 5 and width 0 becomes
// 1. Later code relies on a width of at least 1.
PlatformHandle create_pen(int32_t style, int32_t width, ColourRef colour) {
    return handle_create(HANDLE_PEN, new Pen{std::clamp(style, 0, 5), std::max(width, 1), colour, false});
}

PlatformHandle create_solid_brush(ColourRef colour) {
    return handle_create(HANDLE_BRUSH, new Brush{false, colour, 0, false});
}

// The bitmap is not copied: it has to exist as long as the brush is drawn with, and later drawing
// into it changes the pattern.
PlatformHandle create_pattern_brush(PlatformHandle bitmap) {
    if (handle_object(bitmap, HANDLE_BITMAP) == nullptr) return 0;
    return handle_create(HANDLE_BRUSH, new Brush{false, 0, bitmap, false});
}

// Numbers from 10 on are fonts, which the font code keeps; those below are the pens and brushes
// made here.
PlatformHandle get_stock_object(int32_t which) { return which >= 10 ? stock_font(which) : stock(which); }

// The object is freed even if a DC still has it selected, and no DC is told. An unknown kind gives
// 0.
int32_t delete_object(PlatformHandle object) {
    switch (handle_kind(object)) {
    case HANDLE_PEN: {
        auto* pen = static_cast<Pen*>(handle_object(object, HANDLE_PEN));
        // Stock objects are shared, so a request to delete one is answered with success and
        // otherwise ignored.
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
        // A memory DC checks its cached target against the selected bitmap's store before each
        // use, which is how it notices that this frame is gone.
        frame_destroy(bitmap->frame);
        delete bitmap;
        return 1;
    }
    case HANDLE_PALETTE: delete static_cast<Palette*>(handle_release(object)); return 1;
    case HANDLE_FONT: return delete_font(object);
    default: return 0;
    }
}

// The DC argument is ignored: the bitmap holds one byte per pixel whatever it is made compatible
// with, and starts out all 0.
PlatformHandle create_compatible_bitmap(PlatformHandle, int32_t width, int32_t height) {
    PixelFrame* frame = frame_create(width, height);
    if (frame == nullptr) return 0;
    auto* bitmap = new (std::nothrow) Bitmap{frame, 0, width, height, width, {}};
    if (bitmap == nullptr) {
        // No bitmap took over the frame, so it has to be freed here.
        frame_destroy(frame);
        return 0;
    }
    return handle_create(HANDLE_BITMAP, bitmap);
}

PlatformHandle create_bitmap_indirect(int32_t width, int32_t height, int32_t stride, const uint8_t* bits) {
    // A row takes whole bytes and an even number of them: a width of 17 needs 3 bytes, so the
    // smallest stride accepted is 4.
    if (width <= 0 || height <= 0 || stride < (width + 7) / 8 || (stride & 1)) return 0;
    auto* bitmap = new (std::nothrow) Bitmap{nullptr, 1, width, height, stride, {}};
    if (bitmap == nullptr) return 0;
    // The bits are copied, so the caller may free or reuse its buffer afterwards.
    bitmap->bits.assign(bits, bits + static_cast<size_t>(stride) * static_cast<size_t>(height));
    // The frame of a one-bit bitmap holds 0 and 255 so that it can be drawn
    // with and tiled by brushes like any other.
    bitmap->frame = frame_create(width, height);
    // If the frame cannot be allocated, the bitmap still exists and bitmap_bits works, but drawing
    // with it does nothing. When expanding, the highest bit of a byte is the leftmost pixel: x 10
    // is byte 1, mask 0x20.
    if (bitmap->frame != nullptr)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                bitmap->frame->pixels[static_cast<size_t>(y) * width + x] =
                    (bits[static_cast<size_t>(y) * stride + x / 8] & (0x80 >> (x & 7))) ? 255 : 0;
    return handle_create(HANDLE_BITMAP, bitmap);
}

// Answers for one-bit bitmaps alone; for others it gives null and leaves the outputs unwritten.
// The pointer leads into the bitmap and ends with it.
const uint8_t* bitmap_bits(PlatformHandle handle, int32_t* width, int32_t* height, int32_t* stride) {
    auto* bitmap = static_cast<Bitmap*>(handle_object(handle, HANDLE_BITMAP));
    if (bitmap == nullptr || !bitmap->one_bit) return nullptr;
    *width = bitmap->width;
    *height = bitmap->height;
    *stride = bitmap->stride;
    return bitmap->bits.data();
}

// The frame stays the bitmap's property and must not be destroyed by the caller.
PixelFrame* bitmap_frame(PlatformHandle handle) {
    auto* bitmap = static_cast<Bitmap*>(handle_object(handle, HANDLE_BITMAP));
    return bitmap != nullptr ? bitmap->frame : nullptr;
}

PlatformHandle create_palette(const LogPalette* palette) {
    // The limit of 256 follows from pixels being one byte: an entry beyond 255 could not be
    // stored.
    if (palette == nullptr || palette->count <= 0 || palette->count > 256) return 0;
    return handle_create(HANDLE_PALETTE, new Palette{*palette});
}

// Unlike select_object, it refuses handles of other kinds. The last argument is ignored. Pixels
// already drawn keep their indexes; the palette affects colours resolved from now on.
PlatformHandle select_palette(PlatformHandle dc, PlatformHandle palette, int32_t) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr || handle_object(palette, HANDLE_PALETTE) == nullptr) return 0;
    PlatformHandle previous = context->palette;
    context->palette = palette;
    return previous;
}

// Changes no pixels: it counts the call, notes the palette as the window's latest for
// window_palette, and returns the number of entries in the palette, not the number that changed.
int32_t realize_palette(PlatformHandle dc) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    auto* palette = static_cast<Palette*>(handle_object(context->palette, HANDLE_PALETTE));
    ++realized;
    if (context->window != 0 && palette != nullptr) realized_palettes[context->window] = context->palette;
    return palette != nullptr ? palette->entries.count : 0;
}

int32_t realized_palette_count() { return realized; }

// Entries of windows that no longer exist are removed here, when someone asks for them, as no
// other code here erases them. If the window lives but its palette was deleted, the entry stays
// and the answer is 0.
PlatformHandle window_palette(PlatformHandle window) {
    const auto found = realized_palettes.find(window);
    if (found == realized_palettes.end()) return 0;
    if (!is_window(window)) {
        realized_palettes.erase(found);
        return 0;
    }
    return handle_object(found->second, HANDLE_PALETTE) != nullptr ? found->second : 0;
}

// The outputs are written only when the result is 1.
int32_t palette_entry(PlatformHandle handle, int32_t index, uint8_t* red, uint8_t* green, uint8_t* blue) {
    auto* palette = static_cast<Palette*>(handle_object(handle, HANDLE_PALETTE));
    if (palette == nullptr || index < 0 || index >= palette->entries.count) return 0;
    *red = palette->entries.red[index];
    *green = palette->entries.green[index];
    *blue = palette->entries.blue[index];
    return 1;
}

// Gives the byte to store for a colour. The nearest entry is sought in the DC's own palette if it
// has one, so the same RGB value can give different bytes on two DCs.
uint8_t resolve_colour(PlatformHandle dc, ColourRef colour) {
    if (colour & 0x01000000u) return static_cast<uint8_t>(colour & 0xFF);
    const int32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    DeviceContext* context = dc_of(dc);
    auto* palette = context ? static_cast<Palette*>(handle_object(context->palette, HANDLE_PALETTE)) : nullptr;
    // Covers a DC without a palette, a deleted palette and an invalid DC alike.
    if (palette == nullptr) return system_palette_index(colour);
    int32_t best = 0;
    int64_t best_distance = INT64_MAX;
    for (int32_t i = 0; i < palette->entries.count; ++i) {
        const int64_t dr = r - palette->entries.red[i], dg = g - palette->entries.green[i],
                      db = b - palette->entries.blue[i];
        const int64_t d = dr * dr + dg * dg + db * db;
        // Among equally near entries the lowest index is kept.
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

// The value is not checked; combine treats one it does not know as a plain copy.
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

// The colour is kept as given and turned into an index when text is drawn, so a palette selected
// in between still counts. The background colour works the same way.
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

// text_out compares the mode with OPAQUE alone; any other value leaves the background as it is.
int32_t set_bk_mode(PlatformHandle dc, int32_t mode) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    const int32_t previous = context->bk_mode;
    context->bk_mode = mode;
    return previous;
}

// Draws nothing: it sets where the next line_to starts.
int32_t move_to(PlatformHandle dc, int32_t x, int32_t y) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    context->x = x;
    context->y = y;
    return 1;
}

namespace {

// Lines drawn the general way only (tests compare the two ways).
int32_t general_lines_only = 0;

// Where a dashed pen is along a line: its on and off runs, as long as the
// pattern's at width 1 and that many times longer at a greater width.
struct DashState {
    // The list ends with a 0, which sends run back to the start.
    const int32_t* runs;   // null: a solid pen
    // scale is the pen's width, run the index into runs, left the number of steps still to go in
    // the current run, and on whether that run draws.
    int32_t scale, run, left, on;
};

// Solid and null pens have no runs, and on stays 1 for them. Style 1 at width 2 starts with 24
// steps on, followed by 12 off.
DashState dashes_of(const Pen& pen) {
    const int32_t* runs = pen.style > 0 && pen.style < 5 ? pen_patterns[pen.style] : nullptr;
    return DashState{runs, pen.width, 0, runs != nullptr ? runs[0] * pen.width : 0, 1};
}

inline void next_dash_step(DashState* d) {
    // Called once after each step of the line, including the hidden ones, so clipping does not
    // shift the dashes. Steps are counted, not length: a diagonal step uses up as much of a run as
    // a straight one.
    if (d->runs == nullptr || --d->left > 0) return;
    // The patterns have an even number of runs, so on is 1 again whenever run returns to 0. With
    // the runs 12 and 6, the 12th call switches off and the 18th switches on again.
    d->on ^= 1;
    if (d->runs[++d->run] == 0) d->run = 0;
    d->left = d->runs[d->run] * d->scale;
}

// The general way: each step of the line (Bresenham's, the end included)
// that the dashes leave on plots a square of the pen's width, pixel by
// pixel through the clip and the raster operation.
void draw_line_by_squares(const Target& t, int32_t x, int32_t y, int32_t x1, int32_t y1, const Pen& pen, uint8_t c,
                          int32_t rop) {
    DashState dashes = dashes_of(pen);
    // A pen of odd width is centred on the line; an even one reaches one pixel further right and
    // down. Width 3 covers -1 to +1, width 4 covers -1 to +2. The other line routines must use the
    // same rounding to set the same pixels.
    const int32_t half = (pen.width - 1) / 2;
    // The subtraction is done in 64 bits because two far apart 32-bit coordinates can differ by
    // more than 32 bits hold.
    const int64_t dx = std::abs(static_cast<int64_t>(x1) - x), dy = std::abs(static_cast<int64_t>(y1) - y);
    const int32_t sx = x1 >= x ? 1 : -1, sy = y1 >= y ? 1 : -1;
    int64_t error = dx - dy;
    for (;;) {
        if (dashes.on) {
            if (pen.width == 1) {
                plot(t, x, y, c, rop);
            } else {
                for (int32_t j = -half; j < pen.width - half; ++j)
                    for (int32_t i = -half; i < pen.width - half; ++i) plot(t, x + i, y + j, c, rop);
            }
        }
        next_dash_step(&dashes);
        // Tested after plotting, so the end point is drawn and a line of length zero still leaves
        // one square.
        if (x == x1 && y == y1) break;
        // Taken before error changes, so that both tests see the same value. From (0, 0) to (3,
        // 1), error starts at 2 and the steps are (0, 0), (1, 0), (2, 1) and (3, 1).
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
}

// stride is 1 along a row and the store's width down a column. n must be positive, since memset
// takes it as an unsigned size.
inline void put_pixels(uint8_t* p, std::ptrdiff_t stride, int32_t n, uint8_t c, int32_t rop) {
    if (rop == R2_COPYPEN) {
        if (stride == 1) std::memset(p, c, static_cast<size_t>(n));
        else for (int32_t i = 0; i < n; ++i, p += stride) *p = c;
    } else {
        for (int32_t i = 0; i < n; ++i, p += stride) *p = combine(rop, *p, c);
    }
}

// The pixels [from, to) of DC column (or row) at, through the clip.
void column_span(const Target& t, int32_t at, int32_t from, int32_t to, uint8_t c, int32_t rop) {
    // One test against the rectangle's left and right settles the whole column, after which only
    // the two ends need clipping.
    const int32_t sx = at + t.ox;
    for (const PlatformRect& r : t.clip) {
        if (sx < r.left || sx >= r.right) continue;
        const int32_t a = std::max(from + t.oy, r.top), b = std::min(to + t.oy, r.bottom);
        if (a < b) put_pixels(pixel_at(t, sx, a), t.store->width, b - a, c, rop);
    }
}

// The counterpart for y-major lines: at is a row, and from and to are columns.
void row_span(const Target& t, int32_t at, int32_t from, int32_t to, uint8_t c, int32_t rop) {
    const int32_t sy = at + t.oy;
    for (const PlatformRect& r : t.clip) {
        if (sy < r.top || sy >= r.bottom) continue;
        const int32_t a = std::max(from + t.ox, r.left), b = std::min(to + t.ox, r.right);
        if (a < b) put_pixels(pixel_at(t, a, sy), 1, b - a, c, rop);
    }
}

// Of count steps in a ring of w slots, from slot *first to slot *last, the
// first and the last that the dashes leave on; false when none is.
[[gnu::always_inline]] inline bool steps_left_on(const uint8_t* on, int32_t w, int32_t count, int32_t* first, int32_t* last) {
    // Trimming the two ends is enough. A dash run lasts at least 3 times the pen's width in steps
    // and the ring holds only w of them, so no gap can lie between two steps that are on.
    while (count > 0 && !on[*first]) {
        *first = *first + 1 == w ? 0 : *first + 1;
        --count;
    }
    // Must come before the search from the other end, which has no limit of its own and relies on
    // at least one slot being on.
    if (count == 0) return false;
    while (!on[*last]) *last = *last == 0 ? w - 1 : *last - 1;
    return true;
}

// A line of width 1 through one clip rectangle: one pixel a step.
void thin_line(const Target& t, int32_t x, int32_t y, int32_t x1, int32_t y1, DashState dashes, uint8_t c, int32_t rop) {
    // Needs a target with exactly one clip rectangle. Other raster operations are allowed here,
    // because a line one pixel wide does not visit any pixel twice.
    const PlatformRect& r = t.clip[0];
    const uint32_t clip_w = static_cast<uint32_t>(r.right - r.left), clip_h = static_cast<uint32_t>(r.bottom - r.top);
    const int64_t dx = std::abs(static_cast<int64_t>(x1) - x), dy = std::abs(static_cast<int64_t>(y1) - y);
    const int32_t sx = x1 >= x ? 1 : -1, sy = y1 >= y ? 1 : -1;
    const size_t stride = static_cast<size_t>(t.store->width);
    // Positions within the clip rectangle.
    int32_t px = x + t.ox - r.left, py = y + t.oy - r.top;
    const int32_t end_x = x1 + t.ox - r.left, end_y = y1 + t.oy - r.top;
    // Points at the clip rectangle's first pixel, so that px and py can be used as they are.
    uint8_t* const origin = t.store->pixels + static_cast<size_t>(r.top) * stride + static_cast<size_t>(r.left);
    const bool solid = dashes.runs == nullptr, copy = rop == R2_COPYPEN;
    int64_t error = dx - dy;
    for (;;) {
        // As an unsigned number a negative position becomes very large, so one comparison per axis
        // rejects both sides. The walk goes on outside the rectangle, which keeps error and dashes
        // right for when the line enters it.
        if (static_cast<uint32_t>(px) < clip_w && static_cast<uint32_t>(py) < clip_h && dashes.on) {
            uint8_t* p = origin + static_cast<size_t>(py) * stride + static_cast<size_t>(px);
            *p = copy ? c : combine(rop, *p, c);
        }
        if (!solid) next_dash_step(&dashes);
        if (px == end_x && py == end_y) break;
        const int64_t e2 = 2 * error;
        if (e2 > -dy) {
            error -= dy;
            px += sx;
        }
        if (e2 < dx) {
            error += dx;
            py += sy;
        }
    }
}

// A line of width 2 .. 8 copied through one clip rectangle: the run of
// each column (row) is from the minor coordinate of the first step of the
// last w that the dashes leave on to that of the last such step, widened by
// the pen (see draw_line_by_runs). Coordinates are the store's, the major
// axis first. The runs are a few pixels long: they are stored one by one,
// not handed to memset.
template <bool XMajor, bool Clip, bool Dashed>
[[gnu::optimize("no-tree-loop-distribute-patterns")]] void wide_line(const Target& t, int32_t major, int32_t minor,
                                                                   int64_t d_major, int64_t d_minor, int32_t step,
                                                                   int32_t minor_step, int32_t w, DashState dashes,
                                                                   uint8_t c) {
    const PlatformRect& r = t.clip[0];
    const int32_t half = (w - 1) / 2;
    const size_t stride = static_cast<size_t>(t.store->width);
    const int32_t major_low = XMajor ? r.left : r.top, major_high = XMajor ? r.right : r.bottom;
    const int32_t minor_low = XMajor ? r.top : r.left, minor_high = XMajor ? r.bottom : r.right;
    // The run lies across the line: for an x-major line it is a column, and the next pixel is a
    // whole row further on.
    const size_t minor_stride = XMajor ? stride : 1;
    // The distance to the column that the present step is the last to cover. With width 3 going
    // right, the step at 10 finishes column 9, as the next square starts at 10; going left it
    // finishes column 11.
    const int32_t lead = step > 0 ? -half : w - half - 1;
    uint8_t* const pixels = t.store->pixels;
    // The minor coordinates and dash states of the last w steps.
    int32_t ring[8];
    uint8_t on[8];
    // The run at major coordinate m of the count steps in slots first ..
    // last.
    auto run = [&](int32_t m, int32_t first, int32_t last, int32_t count) {
        // Clip and Dashed are fixed at compile time, so these tests vanish from the versions that
        // do not need them.
        if (Clip && (m < major_low || m >= major_high)) return;
        if (Dashed && !steps_left_on(on, w, count, &first, &last)) return;
        // The minor coordinate moves in one direction along a line, so its extremes within the
        // ring are at the two ends; a is the greater one when the line runs towards smaller
        // coordinates.
        const int32_t a = ring[first], b = ring[last];
        // With width 3 and steps at minor 5 and 6, from is 4 and to is 8, which fills 4 to 7: the
        // union of the two squares.
        const int32_t from = Clip ? std::max((a < b ? a : b) - half, minor_low) : (a < b ? a : b) - half;
        const int32_t to = Clip ? std::min((a < b ? b : a) - half + w, minor_high) : (a < b ? b : a) - half + w;
        if (Clip && from >= to) return;
        uint8_t* p = XMajor ? pixels + static_cast<size_t>(from) * stride + static_cast<size_t>(m)
                            : pixels + static_cast<size_t>(m) * stride + static_cast<size_t>(from);
        for (int32_t k = to - from; k > 0; --k, p += minor_stride) *p = c;
    };
    // slot is where the next step goes, and held is how many steps the ring contains, at most w.
    int32_t slot = 0, held = 0;
    // Bresenham's steps as draw_line_by_squares takes them, in the terms of
    // the major axis.
    int64_t error = XMajor ? d_major - d_minor : d_minor - d_major;
    for (int64_t i = 0;; ++i) {
        ring[slot] = minor;
        if (Dashed) {
            on[slot] = static_cast<uint8_t>(dashes.on);
            next_dash_step(&dashes);
        }
        if (held < w) ++held;
        // Until the ring is full the oldest step is in slot 0; afterwards it is in the slot to be
        // overwritten next. With width 3, the fourth step lands in slot 0 and the oldest is then
        // in slot 1.
        const int32_t oldest = held < w ? 0 : (slot + 1 == w ? 0 : slot + 1);
        // Near the start fewer than w steps are held, which is right: the first columns lie behind
        // the line's start and are reached by its first squares alone.
        run(major + lead, oldest, slot, held);
        slot = slot + 1 == w ? 0 : slot + 1;
        // The major axis moves at every step, so the end is reached after d_major moves and one
        // number has to be tested instead of two.
        if (i == d_major) break;
        const int64_t e2 = 2 * error;
        // Both branches test x first and then y, with the signs of the general routine. Exchanging
        // them for y-major lines could make ties fall differently and set other pixels.
        if (XMajor) {
            if (e2 > -d_minor) {
                error -= d_minor;
                major += step;
            }
            if (e2 < d_major) {
                error += d_major;
                minor += minor_step;
            }
        } else {
            if (e2 > -d_major) {
                error -= d_major;
                minor += minor_step;
            }
            if (e2 < d_minor) {
                error += d_minor;
                major += step;
            }
        }
    }
    // The runs beyond the last step: the run k beyond takes the steps from
    // last - w + 1 + k on.
    for (int32_t k = 1; k < w; ++k) {
        // With width 3 and d_major 10, the run at k 1 takes steps 9 and 10, and the one at k 2
        // takes step 10. The maximum with 0 serves lines shorter than the pen is wide: a single
        // point still fills all 3 columns.
        const int64_t lo = std::max<int64_t>(0, d_major - w + 1 + k);
        if (lo > d_major) break;
        // slot has already moved past the last step, hence the extra 1; a negative result wraps
        // around the ring.
        int32_t at = slot - 1 - static_cast<int32_t>(d_major - lo);
        while (at < 0) at += w;
        run(major + lead + k * step, at, slot == 0 ? w - 1 : slot - 1, static_cast<int32_t>(d_major - lo) + 1);
    }
}

template <bool Clip, bool Dashed>
void wide_line_of_axis(const Target& t, int32_t x, int32_t y, int64_t dx, int64_t dy, int32_t sx, int32_t sy,
                       int32_t w, const DashState& dashes, uint8_t c) {
    // Turns DC coordinates into store coordinates and puts the major axis first. A perfect
    // diagonal counts as x-major, the same choice as in draw_line_by_runs.
    if (dx >= dy) wide_line<true, Clip, Dashed>(t, x + t.ox, y + t.oy, dx, dy, sx, sy, w, dashes, c);
    else wide_line<false, Clip, Dashed>(t, y + t.oy, x + t.ox, dy, dx, sy, sx, w, dashes, c);
}

void wide_line(const Target& t, int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t w, const DashState& dashes,
               uint8_t c) {
    const int64_t dx = std::abs(static_cast<int64_t>(x1) - x), dy = std::abs(static_cast<int64_t>(y1) - y);
    const int32_t sx = x1 >= x ? 1 : -1, sy = y1 >= y ? 1 : -1;
    // A line whose squares all lie inside the clip rectangle needs no clip.
    const PlatformRect& r = t.clip[0];
    const int32_t half = (w - 1) / 2;
    // The upper ends are exclusive: width 3 from x 10 to 20 covers columns 9 to 21 and is tested
    // as 9 and 22. One pixel outside is enough to choose the clipping version.
    const bool inside = std::min(x, x1) - half + t.ox >= r.left && std::max(x, x1) + (w - half) + t.ox <= r.right &&
                        std::min(y, y1) - half + t.oy >= r.top && std::max(y, y1) + (w - half) + t.oy <= r.bottom;
    const bool dashed = dashes.runs != nullptr;
    if (inside && dashed) wide_line_of_axis<false, true>(t, x, y, dx, dy, sx, sy, w, dashes, c);
    else if (inside) wide_line_of_axis<false, false>(t, x, y, dx, dy, sx, sy, w, dashes, c);
    else if (dashed) wide_line_of_axis<true, true>(t, x, y, dx, dy, sx, sy, w, dashes, c);
    else wide_line_of_axis<true, false>(t, x, y, dx, dy, sx, sy, w, dashes, c);
}

// The same pixels as the squares, written as runs. Bresenham's line steps
// its major axis by exactly one each step, so the squares of width w that
// cover a column (of an x-major line) come from w consecutive steps, whose
// minor coordinates change by at most one a step: together they cover one
// run of that column, from the least minor coordinate of the steps the
// dashes leave on to the greatest, widened by the pen. Each column (or row
// of a y-major line) is written once, as soon as its last step is known.
// The same pixels are set as by the squares; with a raster operation other
// than copying, a pen wider than one pixel would combine the overlapping
// squares' pixels several times, and is drawn by the squares.
void draw_line_by_runs(const Target& t, int32_t x, int32_t y, int32_t x1, int32_t y1, const Pen& pen, uint8_t c,
                       int32_t rop) {
    const int32_t w = pen.width, half = (w - 1) / 2;
    const int64_t dx = std::abs(static_cast<int64_t>(x1) - x), dy = std::abs(static_cast<int64_t>(y1) - y);
    const bool x_major = dx >= dy;
    // Nothing to do when the pen's path misses every visible rectangle.
    const int32_t left = std::min(x, x1) - half + t.ox, right = std::max(x, x1) + (w - half) + t.ox;
    const int32_t top = std::min(y, y1) - half + t.oy, bottom = std::max(y, y1) + (w - half) + t.oy;
    bool seen = false;
    // Compares bounding boxes, so a diagonal line may pass this test and still miss every
    // rectangle. That costs time but draws nothing wrong, since each run is clipped again.
    for (const PlatformRect& r : t.clip) seen = seen || (left < r.right && r.left < right && top < r.bottom && r.top < bottom);
    if (!seen) return;
    const int32_t sx = x1 >= x ? 1 : -1, sy = y1 >= y ? 1 : -1;
    const int32_t major_step = x_major ? sx : sy;
    // The minor coordinates and dash states of the last w steps.
    int32_t minor_small[8];
    uint8_t on_small[8];
    std::vector<int32_t> minor_large;
    std::vector<uint8_t> on_large;
    int32_t* minors = minor_small;
    uint8_t* ons = on_small;
    // Pens up to 8 wide, the usual case, need no allocation.
    if (w > 8) {
        minor_large.resize(static_cast<size_t>(w));
        on_large.resize(static_cast<size_t>(w));
        minors = minor_large.data();
        ons = on_large.data();
    }
    DashState dashes = dashes_of(pen);
    const bool solid = dashes.runs == nullptr;
    int64_t error = dx - dy;
    // The raster operation is passed on here, while the next shortcut is for copying alone. What
    // remains below is copying through several rectangles or with a pen wider than 8.
    if (w == 1 && t.single) {
        thin_line(t, x, y, x1, y1, dashes, c, rop);
        return;
    }
    if (rop == R2_COPYPEN && t.single && w <= 8) {
        wide_line(t, x, y, x1, y1, w, dashes, c);
        return;
    }
    // The run at major coordinate m from the steps in slots lo .. hi of the
    // ring (count of them, the oldest first).
    auto emit = [&](int32_t m, int32_t lo, int32_t count) {
        // count is at most w, so taking off w once is enough to bring last back into the ring.
        int32_t first = lo, last = lo + count - 1;
        if (last >= w) last -= w;
        if (!solid && !steps_left_on(ons, w, count, &first, &last)) return;
        const int32_t a = minors[first], b = minors[last];
        const int32_t from = std::min(a, b) - half, to = std::max(a, b) - half + w;
        if (x_major) column_span(t, m, from, to, c, rop);
        else row_span(t, m, from, to, c, rop);
    };
    // The major coordinate whose run the step at major coordinate p ends is
    // p + lead.
    const int32_t lead = major_step > 0 ? -half : w - half - 1;
    int32_t slot = 0, oldest = 0, held = 0;   // the ring: where the next step goes, its oldest step, how many
    // The number of the step being handled, counted from 0; the runs beyond the end are worked out
    // from it.
    int64_t last_step = -1;
    for (;;) {
        ++last_step;
        minors[slot] = x_major ? y : x;
        ons[slot] = static_cast<uint8_t>(dashes.on);
        // Once the ring is full, the step just stored has replaced the oldest one, so the next
        // slot holds the oldest.
        if (held < w) ++held;
        else oldest = oldest + 1 == w ? 0 : oldest + 1;
        slot = slot + 1 == w ? 0 : slot + 1;
        if (!solid) next_dash_step(&dashes);
        emit((x_major ? x : y) + lead, oldest, held);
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
    // The runs beyond the last step, which only the last steps reach: the
    // run k beyond takes the steps from last - w + 1 + k on.
    const int64_t first_held = last_step - held + 1;
    for (int32_t k = 1; k < w; ++k) {
        // How many of the oldest steps do not reach this run. With width 10 and last step 19 the
        // ring holds steps 10 to 19; the run at k 3 begins with step 13, so 3 are dropped and 7
        // are used.
        const int64_t drop = std::max<int64_t>(0, last_step - w + 1 + k) - first_held;
        const int32_t count = held - static_cast<int32_t>(drop);
        if (count <= 0) break;
        int32_t start = oldest + static_cast<int32_t>(drop);
        if (start >= w) start -= w;
        emit((x_major ? x : y) + lead + k * major_step, start, count);
    }
}

}  // namespace

// Applies to all DCs until it is switched back.
void set_general_line_drawing(int32_t on) { general_lines_only = on ? 1 : 0; }

int32_t line_to(PlatformHandle dc, int32_t x1, int32_t y1) {
    DeviceContext* context = dc_of(dc);
    const Target* target = current_target(context);
    // current_target gives null for an invalid DC too, so this one test covers both cases.
    if (target == nullptr) return 0;
    const Target& t = *target;
    counted(context);
    auto* pen = static_cast<Pen*>(handle_object(context->pen, HANDLE_PEN));
    const int32_t x = context->x, y = context->y;
    // The position moves even when the pen is null or everything is clipped, so that a chain of
    // line_to calls stays connected. If there is no surface the position does not move.
    context->x = x1;
    context->y = y1;
    if (pen == nullptr || pen->style == PS_NULL || t.clip.empty()) return 1;
    const uint8_t c = resolve_colour(dc, pen->colour);
    const int32_t rop = context->rop2;
    // The runs work out their bounds in 32 bits: far beyond any surface a
    // line goes the general way.
    constexpr int32_t reach = 1 << 29;
    auto within = [](int32_t v) { return v > -reach && v < reach; };
    const bool near = within(x) && within(y) && within(x1) && within(y1) && pen->width < reach;
    // For example, a copying pen of width 3 goes by runs, an exclusive-or pen of width 3 by
    // squares, and an exclusive-or pen of width 1 by runs only while there is one clip rectangle.
    if (!general_lines_only && near && (rop == R2_COPYPEN || (pen->width == 1 && t.single)))
        draw_line_by_runs(t, x, y, x1, y1, *pen, c, rop);
    else
        draw_line_by_squares(t, x, y, x1, y1, *pen, c, rop);
    return 1;
}

namespace {

// The brush's index at a DC pixel (patterns tile from the DC's origin).
inline bool brush_index(PlatformHandle dc, Brush* brush, int32_t x, int32_t y, uint8_t* index) {
    // False tells the caller to leave the pixel as it is.
    if (brush == nullptr || brush->null_brush) return false;
    if (brush->pattern != 0) {
        // The second remainder brings negative coordinates into the tile: with a width of 8, x -3
        // becomes column 5. The pattern's bytes are taken as indexes directly, so a one-bit
        // pattern paints 0 and 255 whatever the DC's text and background colours are.
        PixelFrame* p = bitmap_frame(brush->pattern);
        if (p == nullptr) return false;
        *index = p->pixels[static_cast<size_t>(((y % p->height) + p->height) % p->height) * p->width +
                           static_cast<size_t>(((x % p->width) + p->width) % p->width)];
        return true;
    }
    *index = resolve_colour(dc, brush->colour);
    return true;
}

void fill_span(PlatformHandle dc, const Target& t, Brush* brush, int32_t left, int32_t right, int32_t y, int32_t rop) {
    if (brush == nullptr || brush->null_brush || left >= right) return;
    if (brush->pattern == 0) {
        // Resolved once for the span, as the search through a palette is too slow to repeat for
        // each pixel.
        const uint8_t c = resolve_colour(dc, brush->colour);
        visible_spans(t, left, right, y, [&](int32_t a, int32_t b, int32_t sy, int32_t) {
            uint8_t* p = pixel_at(t, a, sy);
            if (rop == R2_COPYPEN) {
                std::memset(p, c, static_cast<size_t>(b - a));
            } else {
                for (int32_t i = 0; i < b - a; ++i) p[i] = combine(rop, p[i], c);
            }
        });
        return;
    }
    // x0 is the DC coordinate of the visible piece, so cutting off the left part does not shift
    // the pattern.
    visible_spans(t, left, right, y, [&](int32_t a, int32_t b, int32_t sy, int32_t x0) {
        uint8_t* p = pixel_at(t, a, sy);
        for (int32_t i = 0; i < b - a; ++i) {
            uint8_t c;
            if (brush_index(dc, brush, x0 + i, y, &c)) p[i] = combine(rop, p[i], c);
        }
    });
}

}  // namespace

// Uses the brush it is given, not the selected one, and copies whatever the DC's raster operation
// is. A null brush counts as success and paints nothing.
int32_t fill_rect(PlatformHandle dc, int32_t left, int32_t top, int32_t right, int32_t bottom, PlatformHandle brush) {
    DeviceContext* context = dc_of(dc);
    auto* b = static_cast<Brush*>(handle_object(brush, HANDLE_BRUSH));
    const Target* target = current_target(context);
    if (b == nullptr || target == nullptr) return 0;
    const Target& t = *target;
    counted(context);
    // Only the rows the clip lets through are walked.
    int32_t low = INT32_MAX, high = INT32_MIN;
    for (const PlatformRect& c : t.clip) {
        low = std::min(low, c.top - t.oy);
        high = std::max(high, c.bottom - t.oy);
    }
    for (int32_t y = std::max(top, low); y < std::min(bottom, high); ++y) fill_span(dc, t, b, left, right, y, R2_COPYPEN);
    return 1;
}

// The border is one pixel wide and lies inside the rectangle. The corners are filled twice, which
// does no harm because fill_rect copies.
int32_t frame_rect(PlatformHandle dc, int32_t left, int32_t top, int32_t right, int32_t bottom, PlatformHandle brush) {
    if (right <= left || bottom <= top) return 0;
    fill_rect(dc, left, top, right, top + 1, brush);
    fill_rect(dc, left, bottom - 1, right, bottom, brush);
    fill_rect(dc, left, top, left + 1, bottom, brush);
    return fill_rect(dc, right - 1, top, right, bottom, brush);
}

// Fills the interior with the selected brush and draws no outline; the pen is not used. Where
// edges cross, areas are filled by the even-odd rule.
int32_t polygon(PlatformHandle dc, const int32_t* xs, const int32_t* ys, int32_t n) {
    DeviceContext* context = dc_of(dc);
    const Target* target = current_target(context);
    if (target == nullptr || n < 3) return 0;
    const Target& t = *target;
    counted(context);
    auto* brush = static_cast<Brush*>(handle_object(context->brush, HANDLE_BRUSH));
    int32_t top = ys[0], bottom = ys[0];
    for (int32_t i = 1; i < n; ++i) {
        top = std::min(top, ys[i]);
        bottom = std::max(bottom, ys[i]);
    }
    // Only rows that exist in the store are walked; bottom is inclusive here.
    top = std::max(top, -t.oy);
    bottom = std::min(bottom, t.store->height - 1 - t.oy);
    std::vector<double> crossings;
    for (int32_t y = top; y <= bottom; ++y) {
        // Rows are sampled at pixel centres. The vertices are integers, so a sample cannot hit
        // one, and each edge is either clearly crossed or not.
        const double sample = y + 0.5;
        crossings.clear();
        for (int32_t i = 0; i < n; ++i) {
            const int32_t j = i + 1 == n ? 0 : i + 1;
            const double y0 = ys[i], y1 = ys[j];
            // Both ends on one side means no crossing. This also drops horizontal edges, which
            // would otherwise divide by zero below.
            if ((y0 <= sample) == (y1 <= sample)) continue;
            crossings.push_back(xs[i] + (sample - y0) / (y1 - y0) * (static_cast<double>(xs[j]) - xs[i]));
        }
        std::sort(crossings.begin(), crossings.end());
        // The outline is closed, so crossings come in pairs, and the area between the two of a
        // pair is inside.
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // A pixel belongs to the area if its centre does. A square from 0 to 4 has crossings 0
            // and 4, which give pixels 0 to 3, so two shapes that share an edge do not paint a
            // pixel twice. The clamp keeps the conversion to 32 bits defined for extreme slopes.
            const double l = std::clamp(std::ceil(crossings[k] - 0.5), -1e9, 1e9);
            const double r = std::clamp(std::ceil(crossings[k + 1] - 0.5), -1e9, 1e9);
            fill_span(dc, t, brush, static_cast<int32_t>(l), static_cast<int32_t>(r), y, context->rop2);
        }
    }
    return 1;
}

// Copies whatever the raster operation is, and returns the index stored, not the colour asked for.
// -1 means an invisible pixel or no surface, and cannot be confused with an index.
int32_t set_pixel(PlatformHandle dc, int32_t x, int32_t y, ColourRef colour) {
    DeviceContext* context = dc_of(dc);
    const Target* t = current_target(context);
    uint8_t* p;
    if (t == nullptr || !visible(*t, x, y, &p)) return -1;
    counted(context);
    const uint8_t c = resolve_colour(dc, colour);
    *p = c;
    return c;
}

// Reads through the clip as well: a pixel that exists but is covered or clipped gives -1.
int32_t get_pixel(PlatformHandle dc, int32_t x, int32_t y) {
    const Target* t = current_target(dc_of(dc));
    uint8_t* p;
    if (t == nullptr || !visible(*t, x, y, &p)) return -1;
    return *p;
}

// Uses the selected brush and the operation given here; the DC's own raster operation plays no
// part.
int32_t pat_blt(PlatformHandle dc, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rop) {
    DeviceContext* context = dc_of(dc);
    const Target* target = current_target(context);
    if (target == nullptr) return 0;
    const Target& t = *target;
    counted(context);
    auto* brush = static_cast<Brush*>(handle_object(context->brush, HANDLE_BRUSH));
    const int32_t y0 = std::max(y, -t.oy), y1 = std::min(y + h, t.store->height - t.oy);
    for (int32_t yy = y0; yy < y1; ++yy)
        visible_spans(t, x, x + w, yy, [&](int32_t a, int32_t b, int32_t sy, int32_t x0) {
            uint8_t* p = pixel_at(t, a, sy);
            for (int32_t i = 0; i < b - a; ++i) {
                uint8_t c = 0;
                // These two need no brush, so they work with a null brush selected too. With
                // PATINVERT, a second identical call restores the pixels.
                if (rop == BLACKNESS) p[i] = 0;
                else if (rop == WHITENESS) p[i] = 255;
                else if (brush_index(dc, brush, x0 + i, yy, &c)) p[i] = rop == PATINVERT ? static_cast<uint8_t>(p[i] ^ c) : c;
            }
        });
    return 1;
}

int32_t bit_blt(PlatformHandle dest, int32_t x, int32_t y, int32_t w, int32_t h, PlatformHandle source, int32_t sx,
                int32_t sy, uint32_t rop) {
    // The source is read through its own clip, so it needs a surface as much as the destination
    // does. Bytes are copied as they are, without translating between the palettes of the two DCs.
    const Target* dt = current_target(dc_of(dest));
    const Target* st = current_target(dc_of(source));
    if (dt == nullptr || st == nullptr || w <= 0 || h <= 0) return 0;
    const Target &d = *dt, &s = *st;
    counted(dc_of(dest));
    // Only what lands in the destination's store is read (so that a copy
    // into a small window from a large source costs what is visible), and
    // through a copy, so that overlapping copies within one store are right.
    const int32_t j0 = std::max(0, -d.oy - y), j1 = std::min(h, d.store->height - d.oy - y);
    // Copying 20 columns to x -5 of a store 10 wide gives i0 5 and i1 15, so the 10 columns that
    // land are read and no others.
    const int32_t i0 = std::max(0, -d.ox - x), i1 = std::min(w, d.store->width - d.ox - x);
    // Nothing lands in the store, which is a success and not an error.
    if (j0 >= j1 || i0 >= i1) return 1;
    const int32_t cw = i1 - i0;
    // Source pixels that are not visible stay 0 in this copy and take part in the operation as
    // index 0.
    std::vector<uint8_t> rows(static_cast<size_t>(cw) * static_cast<size_t>(j1 - j0), 0);
    for (int32_t j = j0; j < j1; ++j)
        visible_spans(s, sx + i0, sx + i1, sy + j, [&](int32_t a, int32_t b, int32_t row, int32_t x0) {
            std::memcpy(rows.data() + static_cast<size_t>(j - j0) * cw + (x0 - sx - i0), pixel_at(s, a, row),
                        static_cast<size_t>(b - a));
        });
    // Begins once all the rows have been read, since this pass may overwrite what the first one
    // reads.
    for (int32_t j = j0; j < j1; ++j)
        visible_spans(d, x + i0, x + i1, y + j, [&](int32_t a, int32_t b, int32_t row, int32_t x0) {
            uint8_t* p = pixel_at(d, a, row);
            const uint8_t* q = rows.data() + static_cast<size_t>(j - j0) * cw + (x0 - x - i0);
            switch (rop) {
            case SRCPAINT: for (int32_t i = 0; i < b - a; ++i) p[i] = static_cast<uint8_t>(p[i] | q[i]); break;
            case SRCAND: for (int32_t i = 0; i < b - a; ++i) p[i] = static_cast<uint8_t>(p[i] & q[i]); break;
            case SRCINVERT: for (int32_t i = 0; i < b - a; ++i) p[i] = static_cast<uint8_t>(p[i] ^ q[i]); break;
            // Any other operation is treated as a plain copy.
            default: std::memcpy(p, q, static_cast<size_t>(b - a)); break;
            }
        });
    return 1;
}

// The data are palette indexes, top row first and stride bytes apart, stored without colour
// matching. Pixels outside the clip are skipped along with their source bytes.
int32_t set_frame_bits(PlatformHandle dc, int32_t x, int32_t top, int32_t w, int32_t h, const uint8_t* data,
                       int32_t stride) {
    const Target* target = current_target(dc_of(dc));
    if (target == nullptr) return 0;
    const Target& t = *target;
    counted(dc_of(dc));
    for (int32_t j = 0; j < h; ++j)
        visible_spans(t, x, x + w, top + j, [&](int32_t a, int32_t b, int32_t row, int32_t x0) {
            std::memcpy(pixel_at(t, a, row), data + static_cast<size_t>(j) * stride + (x0 - x), static_cast<size_t>(b - a));
        });
    return 1;
}

int32_t get_frame_bits(PlatformHandle dc, int32_t x, int32_t top, int32_t w, int32_t h, uint8_t* data, int32_t stride) {
    const Target* target = current_target(dc_of(dc));
    if (target == nullptr) return 0;
    const Target& t = *target;
    for (int32_t j = 0; j < h; ++j) {
        // Pixels that are not visible come back as 0 and not as what the buffer held before. The
        // maximum keeps a negative width from becoming a huge size.
        std::memset(data + static_cast<size_t>(j) * stride, 0, static_cast<size_t>(std::max(w, 0)));
        visible_spans(t, x, x + w, top + j, [&](int32_t a, int32_t b, int32_t row, int32_t x0) {
            std::memcpy(data + static_cast<size_t>(j) * stride + (x0 - x), pixel_at(t, a, row), static_cast<size_t>(b - a));
        });
    }
    return 1;
}

// Can only make the clip smaller. Disjoint rectangles, such as 0 to 10 and 20 to 30, leave a left
// of 20 and a right of 10; current_target drops that as empty and nothing is drawn.
int32_t intersect_clip_rect(PlatformHandle dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    PlatformRect r{left, top, right, bottom};
    if (context->clipped) {
        r.left = std::max(r.left, context->clip_rect.left);
        r.top = std::max(r.top, context->clip_rect.top);
        r.right = std::min(r.right, context->clip_rect.right);
        r.bottom = std::min(r.bottom, context->clip_rect.bottom);
    }
    context->clip_rect = r;
    context->clipped = 1;
    context->target_valid = 0;
    return 1;
}

// Replaces the clip instead of narrowing it; null removes it, after which only the surface's own
// visible area limits drawing.
int32_t select_clip_rect(PlatformHandle dc, const PlatformRect* rect) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    context->clipped = rect != nullptr ? 1 : 0;
    if (rect != nullptr) context->clip_rect = *rect;
    context->target_valid = 0;
    return 1;
}

// Reports the rectangle set on the DC, not the area left visible by other windows. 0 means no such
// rectangle, and the output is then unwritten.
int32_t dc_clip_state(PlatformHandle dc, PlatformRect* rect) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr || !context->clipped) return 0;
    if (rect != nullptr) *rect = context->clip_rect;
    return 1;
}

int32_t dc_position(PlatformHandle dc, PlatformPoint* point) {
    DeviceContext* context = dc_of(dc);
    if (context == nullptr) return 0;
    *point = PlatformPoint{context->x, context->y};
    return 1;
}

// Takes the colour of the selected pen and ignores its style and width, so even a null pen plots.
// Unlike set_pixel it obeys the raster operation and returns 1 for a pixel that is clipped away.
int32_t set_pixel_rop(PlatformHandle dc, int32_t x, int32_t y) {
    DeviceContext* context = dc_of(dc);
    const Target* t = current_target(context);
    auto* pen = context != nullptr ? static_cast<Pen*>(handle_object(context->pen, HANDLE_PEN)) : nullptr;
    if (t == nullptr || pen == nullptr) return 0;
    counted(context);
    plot(*t, x, y, resolve_colour(dc, pen->colour), context->rop2);
    return 1;
}

ColourRef get_text_colour(PlatformHandle dc) {
    DeviceContext* context = dc_of(dc);
    return context != nullptr ? context->text_colour : 0;
}

ColourRef get_bk_colour(PlatformHandle dc) {
    DeviceContext* context = dc_of(dc);
    return context != nullptr ? context->bk_colour : 0;
}

int32_t get_bk_mode(PlatformHandle dc) {
    DeviceContext* context = dc_of(dc);
    return context != nullptr ? context->bk_mode : 0;
}

// Text is copied onto the surface regardless of the raster operation, and the DC's current
// position is neither used nor moved.
int32_t text_out(PlatformHandle dc, int32_t x, int32_t y, const char* text, int32_t n) {
    DeviceContext* context = dc_of(dc);
    const Target* target = current_target(context);
    if (target == nullptr || text == nullptr) return 0;
    const Target& t = *target;
    // A negative length means up to the terminating zero; otherwise exactly n bytes are read,
    // zeros included.
    if (n < 0) n = static_cast<int32_t>(std::strlen(text));
    counted(context);
    const PlatformHandle font = context->font;
    const TextMetrics m = font_metrics(font);
    const uint8_t ink = resolve_colour(dc, context->text_colour);
    const uint8_t paper = resolve_colour(dc, context->bk_colour);
    int32_t at = x;
    for (int32_t i = 0; i < n; ++i) {
        // Made unsigned so that bytes from 128 up do not become negative character codes.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const GlyphMask* glyph = font_glyph(font, c);
        const int32_t cw = font_text_width(font, text + i, 1);
        // Each character's cell is painted just before its glyph, so where a glyph is wider than
        // its advance, the next cell covers the overhang.
        if (context->bk_mode == OPAQUE)
            for (int32_t row = 0; row < m.height; ++row)
                visible_spans(t, at, at + cw, y + row, [&](int32_t a, int32_t b, int32_t sy, int32_t) {
                    std::memset(pixel_at(t, a, sy), paper, static_cast<size_t>(b - a));
                });
        // A character without a glyph still takes up its width.
        if (glyph != nullptr)
            for (int32_t row = 0; row < glyph->height; ++row) {
                const uint8_t* bits = glyph->bits.data() + static_cast<size_t>(row) * glyph->width;
                for (int32_t col = 0; col < glyph->width; ++col) {
                    uint8_t* p;
                    // The mask has one byte per pixel, and each set one is clipped separately
                    // because glyphs may reach beyond their cell.
                    if (bits[col] && visible(t, at + col, y + row, &p)) *p = ink;
                }
            }
        at += cw;
    }
    const LogFont* d = font_description(font);
    if (d != nullptr && (d->underline || d->strike_out)) {
        // INT32_MIN marks a line that is not wanted. With y 0 and an ascent of 12, the underline
        // is on row 13 and the strike-out on row 8; both are one pixel thick and run under or
        // through the whole text at once.
        const int32_t rows[2] = {d->underline ? y + m.ascent + 1 : INT32_MIN, d->strike_out ? y + m.ascent * 2 / 3 : INT32_MIN};
        for (int32_t row : rows)
            if (row != INT32_MIN)
                visible_spans(t, x, at, row, [&](int32_t a, int32_t b, int32_t sy, int32_t) {
                    std::memset(pixel_at(t, a, sy), ink, static_cast<size_t>(b - a));
                });
    }
    return 1;
}

// Includes drawing into memory bitmaps, which window_drawing_count leaves out.
int32_t drawing_operation_count() { return operations; }
int64_t window_drawing_count() { return window_operations; }
