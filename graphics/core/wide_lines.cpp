// Wide and dashed lines and the one-bit bitmap target.
#include "graphics/core/wide_lines.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/point_lists.h"
#include "graphics/core/scan_conversion.h"
#include "include/builtin_api.h"

namespace {

// Dotted, dashed, dash-dot, dash-dot-dot-dot, long dashes: pen-down and
// pen-up lengths in device units, an even count so that the pattern starts
// again with the pen down.
const int32_t dash_lengths[DASH_STYLE_COUNT][20] = {
    {1, 3, 0},
    {8, 5, 0},
    {8, 4, 1, 4, 0},
    {8, 4, 1, 4, 1, 4, 1, 4, 0},
    {16, 8, 0},
};

}  // namespace

// Draws wide and dashed lines as filled quadrilaterals, and implements a one-bit-per-pixel bitmap
// with lines, fills, image transfer and transposition. The dash states are shared by all callers
// and carry over from one call to the next, so a pattern runs on across the segments of a polyline
// until reset_dash_states is called. Thick bitmap lines go through draw_wide_line and come back to
// the bitmap through a filler callback, with the target passed in a file-level pointer. Neither
// that path nor the dash states can be used by two drawings at once.
LineDashState line_dash_states[DASH_STYLE_COUNT];

void reset_dash_states() {
    for (int32_t s = 0; s < DASH_STYLE_COUNT; ++s) {
        LineDashState& state = line_dash_states[s];
        std::memset(&state, 0, sizeof state);
        std::memcpy(state.lengths, dash_lengths[s], sizeof state.lengths);
        // Entry 0 is already loaded into both counters below, so the next read is entry 1.
        // pixels_left serves thin bitmap lines and length_left wide lines; index and pen_down are
        // common to both.
        state.index = 1;
        state.pen_down = 1;
        state.pixels_left = state.lengths[0];
        state.length_left = static_cast<float>(state.lengths[0]);
    }
}

namespace {
struct DashStart {
    // Runs during static initialisation, after line_dash_states, which is defined earlier in this
    // file, so the first line drawn finds a loaded pattern.
    DashStart() { reset_dash_states(); }
} dash_start;

// The next segment length: the pen toggles, a 0 length restarts at index 1.
int32_t next_dash_length(LineDashState* state) {
    // For the lengths 8, 4, 1, 4, 0 the calls after a reset return 4 (up), 1 (down), 4 (up), then
    // meet the 0 and return 8 with the pen down again.
    state->pen_down ^= 1;
    int32_t length = state->lengths[state->index];
    ++state->index;
    if (length == 0) {
        length = state->lengths[0];
        state->index = 1;
    }
    return length;
}
}  // namespace

// Null means a solid line, for style 0 and for negative styles; styles beyond the last one use the
// last.
LineDashState* dash_state_for(int32_t line_style) {
    if (line_style <= 0) return nullptr;
    if (line_style > DASH_STYLE_COUNT) line_style = DASH_STYLE_COUNT;
    return &line_dash_states[line_style - 1];
}

// Walks the line in pieces, one per dash or a single one for a solid line, and fills a rectangle
// around each pen-down piece. The caller's context is left unchanged.
void draw_wide_line(const DevicePoint* p0, const DevicePoint* p1, const CoordContext* context,
                    PolygonFiller filler, int32_t scale) {
    static CoordContext fill_context;
    static PolygonFill fill;
    fill_context = *context;
    // The fill works with a plain context, so that lines drawn from it by a filler are neither
    // wide nor dashed again.
    fill_context.thickness = 0.0f;
    fill_context.line_style = 0;
    std::memset(&fill, 0, sizeof fill);
    fill.mode = FILL_FLAT;
    fill.context = &fill_context;
    const double dx = static_cast<double>(p1->x) - p0->x, dy = static_cast<double>(p1->y) - p0->y;
    const double length = std::sqrt(dx * dx + dy * dy);
    // Without a direction there is no normal; nothing is drawn and the dash state does not
    // advance.
    if (length == 0.0) return;
    const double ux = dx / length, uy = dy / length;
    const bool depth = current_device != nullptr && (current_device->capabilities & DEVICE_DEPTH);
    double z = p0->z;
    const double dz = depth ? (static_cast<double>(p1->z) - p0->z) / length : 0.0;
    float zs[4];
    // Points at a local array, so a filler may read the depths during its call but must not keep
    // the pointer.
    fill.z = depth ? zs : nullptr;
    // The unit direction turned by 90 degrees and scaled to half the thickness. For a line along
    // +x this is (0, h), which puts the corners h above and h below it.
    const double hx = context->thickness * k_half_width * -uy, hy = context->thickness * k_half_width * ux;
    LineDashState* dash = dash_state_for(context->line_style);
    if (scale < 1) scale = 1;
    double px = p0->x, py = p0->y, remaining = length;
    while (remaining > 0.0) {
        double seg = remaining;
        if (dash != nullptr) {
            if (dash->length_left <= 0.0f) dash->length_left = static_cast<float>(dash->lengths[0] * scale);
            // From a fresh state at scale 1, a line of length 20 with dashes 8, 5 splits into 8
            // drawn, 5 skipped and 7 drawn; the 1 unit left over is drawn at the start of the next
            // line.
            seg = std::min(static_cast<double>(dash->length_left), remaining);
            dash->length_left -= static_cast<float>(seg);
        }
        remaining -= seg;
        const double qx = px + seg * ux, qy = py + seg * uy;
        if (dash == nullptr || dash->pen_down) {
            // The corners go round the rectangle, start side first and then end side, so the
            // outline does not cross itself and zs matches corner by corner.
            int32_t xs[4] = {device_integer(px + hx), device_integer(px - hx), device_integer(qx - hx),
                             device_integer(qx + hx)};
            int32_t ys[4] = {device_integer(py + hy), device_integer(py - hy), device_integer(qy - hy),
                             device_integer(qy + hy)};
            zs[0] = zs[1] = static_cast<float>(z);
            zs[2] = zs[3] = static_cast<float>(z + seg * dz);
            if (filler != nullptr)
                filler(xs, ys, 4, &fill);
            else
                software_fill_polygon(xs, ys, 4, &fill);
        }
        if (dash != nullptr && dash->length_left <= 0.0f)
            dash->length_left = static_cast<float>(next_dash_length(dash) * scale);
        px = qx;
        py = qy;
        z += seg * dz;
    }
}

// ---------------------------------------------------------------------------
// The one-bit bitmap
// ---------------------------------------------------------------------------
void bitmap_default_masks(OneBitBitmap* bitmap) {
    // The leftmost pixel of a byte is its highest bit: pixel 0 has mask 0x80, pixel 7 has 0x01.
    for (int32_t k = 0; k < 8; ++k) bitmap->masks[k] = static_cast<uint8_t>(0x80 >> k);
}

namespace {

// The bitmap for bitmap_fill_wide, whose filler signature has no room for one. It must be set
// before draw_wide_line is called with that filler.
OneBitBitmap* wide_target = nullptr;

// No bounds check: callers must keep x and y inside the bitmap. Pixel x = 10 is in byte 1 of its
// row, under masks[2]. A nonzero colour sets the bit, 0 clears it.
inline void put_bit(OneBitBitmap* b, int32_t x, int32_t y, int32_t colour) {
    uint8_t& byte = b->data[static_cast<size_t>(y) * static_cast<size_t>(b->row_bytes) + static_cast<size_t>(x / 8)];
    if (colour)
        byte = static_cast<uint8_t>(byte | b->masks[x & 7]);
    else
        byte = static_cast<uint8_t>(byte & ~b->masks[x & 7]);
}

struct SpanTarget {
    OneBitBitmap* bitmap;
    PolygonFill* fill;
};

void bitmap_solid_span(int32_t left, int32_t right, int32_t y, void* user) {
    auto* t = static_cast<SpanTarget*>(user);
    OneBitBitmap* b = t->bitmap;
    // A span partly outside is dropped whole, not trimmed. The fill functions clamp the vertices
    // beforehand, which keeps their spans inside.
    if (left < 0 || right >= b->width || y < 0 || y >= b->height) return;
    const int32_t colour = t->fill->context != nullptr ? t->fill->context->colour : 1;
    for (int32_t x = left; x <= right; ++x) put_bit(b, x, y, colour);
}

void bitmap_pattern_span(int32_t left, int32_t right, int32_t y, void* user) {
    auto* t = static_cast<SpanTarget*>(user);
    OneBitBitmap* b = t->bitmap;
    if (left < 0 || right >= b->width || y < 0 || y >= b->height) return;
    const int32_t w = t->fill->spacing_or_width, h = t->fill->cosine_or_height.height;
    if (w <= 0 || h <= 0) return;
    // The pattern is anchored at the bitmap's origin, not at the polygon, so neighbouring fills
    // join without a seam. Zero cells leave the bitmap as it was.
    const uint8_t* row = t->fill->parameter.pattern + static_cast<size_t>(y % h) * static_cast<size_t>(w);
    for (int32_t x = left; x <= right; ++x)
        if (row[x % w]) put_bit(b, x, y, 1);
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Filler for draw_wide_line. It overwrites the vertex arrays it is given, which there are locals
// made for each piece.
void bitmap_fill_wide(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill) {
    OneBitBitmap* b = wide_target;
    for (int32_t i = 0; i < n; ++i) {
        x[i] = clamp(x[i], 0, b->width - 1);
        y[i] = clamp(y[i], 0, b->height - 1);
    }
    SpanTarget target{b, fill};
    scan_convert_polygon(x, y, n, 1, bitmap_solid_span, &target);
}

const uint8_t dither_matrix[8][8] = {
    {0, 128, 32, 160, 8, 136, 40, 168},   {192, 64, 224, 96, 200, 72, 232, 104},
    {48, 176, 16, 144, 56, 184, 24, 152}, {240, 112, 208, 80, 248, 120, 216, 88},
    {12, 140, 44, 172, 4, 132, 36, 164},  {204, 76, 236, 108, 196, 68, 228, 100},
    {60, 188, 28, 156, 52, 180, 20, 148}, {252, 124, 220, 92, 244, 116, 212, 84},
};

const int32_t code_table[4] = {0, 1, 2, 3};

}  // namespace

// An index outside 0 .. 3 gives the first entry.
int32_t code_table_lookup(int32_t index) { return index >= 0 && index < 4 ? code_table[index] : code_table[0]; }

void bitmap_draw_line(const DevicePoint* p0, const DevicePoint* p1, const CoordContext* context,
                      OneBitBitmap* bitmap) {
    if (context->thickness > 1.0f) {
        wide_target = bitmap;
        draw_wide_line(p0, p1, context, bitmap_fill_wide, bitmap->dash_scale);
        return;
    }
    // put_bit does not check its coordinates, so both ends are brought into the bitmap before
    // stepping.
    int32_t x0 = clamp(p0->x, 0, bitmap->width - 1), y0 = clamp(p0->y, 0, bitmap->height - 1);
    const int32_t x1 = clamp(p1->x, 0, bitmap->width - 1), y1 = clamp(p1->y, 0, bitmap->height - 1);
    LineDashState* dash = dash_state_for(context->line_style);
    const int32_t scale = bitmap->dash_scale > 0 ? bitmap->dash_scale : 1;
    const int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int32_t sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    const int32_t n = std::max(dx, dy);
    // Integer line stepping: one pixel along the longer axis each time, and one along the shorter
    // when error falls below 0. From (0,0) to (4,2) error starts at 2 and the pixels are (0,0),
    // (1,0), (2,1), (3,1), (4,2).
    int32_t error = (dx >= dy ? dx : dy) / 2;
    for (int32_t i = 0; i <= n; ++i) {
        if (dash == nullptr || dash->pen_down) put_bit(bitmap, x0, y0, context->colour);
        // Counts skipped pixels as well as drawn ones, so pen-up stretches use up their length
        // too.
        if (dash != nullptr && --dash->pixels_left <= 0) dash->pixels_left = next_dash_length(dash) * scale;
        if (dx >= dy) {
            x0 += sx;
            error -= dy;
            if (error < 0) {
                y0 += sy;
                error += dx;
            }
        } else {
            y0 += sy;
            error -= dx;
            if (error < 0) {
                x0 += sx;
                error += dy;
            }
        }
    }
}

// Clamps the caller's vertex arrays in place, so their contents are changed on return. Fill modes
// other than FILL_PATTERN are drawn solid.
void bitmap_fill_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill, OneBitBitmap* bitmap) {
    for (int32_t i = 0; i < n; ++i) {
        x[i] = clamp(x[i], 0, bitmap->width - 1);
        y[i] = clamp(y[i], 0, bitmap->height - 1);
    }
    SpanTarget target{bitmap, fill};
    scan_convert_polygon(x, y, n, 1, fill->mode == FILL_PATTERN ? bitmap_pattern_span : bitmap_solid_span, &target);
}

// Method 0 reads the bitmap back into buffer; the others write the image: 1 by threshold, 2 by
// error diffusion, 3 by ordered dither. The rectangle must lie wholly inside the bitmap, and this
// is checked before anything is changed.
void bitmap_render_image(uint8_t* buffer, int32_t w, int32_t h, OneBitBitmap* b, int32_t x, int32_t y,
                         const RasterRequest* request) {
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || static_cast<int64_t>(x) + w > b->width ||
        static_cast<int64_t>(y) + h > b->height)
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "image rectangle outside the bitmap");
    if (b->image_method < 0 || b->image_method > 3) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "unknown image method");
    const bool top_first = request != nullptr && request->order != 0;
    // Two error rows that swap roles on each image row. The spare cell at either end takes the
    // error pushed to j - 1 and j + 1 at the borders, without a test in the loop.
    std::vector<int32_t> errors(2 * (static_cast<size_t>(w) + 2), 0);
    std::vector<uint8_t> bits(static_cast<size_t>(w));
    for (int32_t k = 0; k < h; ++k) {
        // With a nonzero order the buffer's last row goes to the lowest bitmap row, y.
        uint8_t* row = buffer + static_cast<size_t>(top_first ? h - 1 - k : k) * static_cast<size_t>(w);
        const int32_t by = y + k;
        if (b->image_method == 0) {
            for (int32_t j = 0; j < w; ++j) {
                const int32_t bx = x + j;
                const bool set = (b->data[static_cast<size_t>(by) * b->row_bytes + bx / 8] & b->masks[bx & 7]) != 0;
                row[j] = set ? 0xFF : 0x00;
            }
            continue;
        }
        int32_t* current = errors.data() + (k & 1) * (w + 2) + 1;
        int32_t* below = errors.data() + ((k + 1) & 1) * (w + 2) + 1;
        if (b->image_method == 2) std::fill(below - 1, below + w + 1, 0);
        for (int32_t j = 0; j < w; ++j) {
            int32_t v = row[j];
            if (b->flags & 1) v = 255 - v;
            bool set = false;
            if (b->image_method == 1) {
                set = v >= (b->threshold & 0xFF);
            } else if (b->image_method == 2) {
                // Errors are stored times 16 and divided on use. With two pixels of 100, the first
                // stays clear and passes on 7 * 100; the second becomes 100 + 700 / 16 = 143, is
                // set, and passes on 143 - 255 = -112.
                int32_t value = v + current[j] / 16;
                if (value >= 128) {
                    set = true;
                    value -= 255;
                }
                current[j + 1] += 7 * value;
                below[j - 1] += 3 * value;
                below[j] += 5 * value;
                below[j + 1] += value;
            } else {
                // The row index follows the bitmap's rows, while the column index counts from the
                // image's right edge.
                set = v >= dither_matrix[(y + k + 1) % 8][((w - 1 - j) % 8 + 8) % 8];
            }
            bits[static_cast<size_t>(j)] = set ? 1 : 0;
        }
        if (b->image_method == 2) std::fill(current - 1, current + w + 1, 0);
        // Clear pixels are written too, so the image replaces what was under it.
        for (int32_t j = 0; j < w; ++j) put_bit(b, x + j, by, bits[static_cast<size_t>(j)]);
    }
}

void bitmap_transpose(const OneBitBitmap* s, OneBitBitmap* d, int32_t a) {
    // The loop below only sets bits, so old contents would otherwise show through.
    std::memset(d->data, 0, static_cast<size_t>(d->height) * static_cast<size_t>(d->row_bytes));
    const int32_t columns = std::min(s->width - a, d->height);
    if (columns <= 0) return;
    const int32_t first_byte = a / 8;
    const int32_t byte_count = (columns + 7) / 8 + ((a % 8) ? 1 : 0);
    // Source rows become destination columns: with a = 0, source pixel x 3, y 10 lands at x 10, y
    // 3. The destination rows must have room for s->height bits, as i is not checked against them.
    for (int32_t i = 0; i < s->height; ++i) {
        const uint8_t* row = s->data + static_cast<size_t>(i) * s->row_bytes;
        for (int32_t jb = 0; jb < byte_count && first_byte + jb < s->row_bytes; ++jb) {
            const uint8_t byte = row[first_byte + jb];
            if (byte == 0) continue;
            for (int32_t k = 0; k < 8; ++k) {
                if (!(byte & s->masks[k])) continue;
                const int32_t r = 8 * jb + k;
                // The last byte can hold pixels beyond the destination's rows.
                if (r >= d->height) continue;
                uint8_t& out = d->data[static_cast<size_t>(r) * d->row_bytes + i / 8];
                // Bits are read with the source's masks and written with the destination's, so the
                // two bitmaps may order their bits differently.
                out = static_cast<uint8_t>(out | d->masks[i & 7]);
            }
        }
    }
}
