// The Z-buffer device.
#include "graphics/devices/zbuffer_device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/images.h"
#include "graphics/core/wide_lines.h"
#include "graphics/devices/builtin_devices.h"
#include "include/builtin_api.h"

namespace {
// Draws lines, filled polygons, erases and raster transfers into a frame in memory, with a depth
// cell for each pixel while z-buffering is on. The drawing entries are reached through the
// operations table in the device descriptor, and each calls zbuffer_alloc before it touches a
// buffer, so the buffers are made on first use. Colours reach the frame through write_pixel, or by
// a plain copy where plain_copy allows it. A change of resolution or z-buffering only frees the
// buffers and sets the state; the next drawing call allocates to match.
constexpr int32_t START_WIDTH = 640, START_HEIGHT = 480;

DeviceOperations zbuffer_operations() {
    DeviceOperations ops{};
    ops.draw_line = zbuffer_draw_line;
    ops.erase = zbuffer_erase;
    ops.fill_polygon = zbuffer_fill_polygon;
    ops.raster = zbuffer_raster_io;
    // The frame holds colour indices; the shared table gives their colours
    // (read back with the frame), so loading it needs nothing of the device.
    ops.load_colour_table = [](int32_t, int32_t) {};
    ops.device_keywords = zbuffer_configure;
    ops.show_settings = zbuffer_show;
    return ops;
}

DeviceDescriptor zbuffer_start() {
    DeviceDescriptor d{};
    d.name = StringDescriptor{1, 0, const_cast<char*>("Z")};
    d.full_size_x = d.drawing_size_x = START_WIDTH;
    d.full_size_y = d.drawing_size_y = START_HEIGHT;
    d.character_width = 8;
    d.character_height = 12;
    d.units_per_cm_x = d.units_per_cm_y = 40.0f;
    d.colour_count = d.colour_table_size = 256;
    d.fill_line_spacing = 1;
    d.window_index = -1;
    // DEVICE_DEPTH is set because zbuffer_state starts with z_off 0; zbuffer_configure keeps the
    // two in step afterwards.
    d.capabilities = DEVICE_SCALES_IMAGES | DEVICE_READS_RASTER | DEVICE_WORD_RASTER | DEVICE_DEPTH;
    d.aspect_ratio = static_cast<float>(START_WIDTH) / START_HEIGHT;
    d.operations = zbuffer_operations();
    return d;
}

// The graphics functions: (raster operation or -1, function number, name).
struct GraphicsFunction {
    int16_t op;
    int32_t number;
    const char* name;
};
// Indexed by function number, so row k must hold number k. An op of -1 marks a function that
// write_pixel has no operation for.
const GraphicsFunction graphics_functions[8] = {
    {-1, 0, "CLEAR"}, {ZOP_AND, 1, "AND"},  {-1, 2, "AND_REVERSE"}, {ZOP_COPY, 3, "COPY"},
    {-1, 4, "AND_INVERTED"}, {-1, 5, "NOOP"}, {ZOP_XOR, 6, "XOR"}, {ZOP_OR, 7, "OR"},
};
// Indexed by ZBufferRasterOp, the reverse of the op column above: copy is function 3, AND 1, OR 7
// and XOR 6.
const int32_t function_of_op[4] = {3, 1, 7, 6};

// Derives the two fields write_pixel depends on, so it must run after a change of mask or
// raster_op and before the next drawing. With mask 0x0F the complement is 0xF0 and plain_copy is
// 0.
void recompute_plain_copy() {
    ZBufferState& s = zbuffer_state;
    s.mask_complement = static_cast<uint8_t>(~s.mask);
    s.plain_copy = s.raster_op == ZOP_COPY && s.mask == 0xFF;
}

// Bits outside the mask keep their value in each operation. With mask 0x0F, a stored 0xA5 and c
// 0x3C, copy gives 0xAC, AND 0xA4, OR 0xAD and XOR 0xA9.
inline void write_pixel(uint8_t* p, uint8_t c) {
    const ZBufferState& s = zbuffer_state;
    if (s.plain_copy) {
        *p = c;
        return;
    }
    switch (s.raster_op) {
    case ZOP_COPY: *p = static_cast<uint8_t>((*p & s.mask_complement) | (c & s.mask)); break;
    case ZOP_AND: *p = static_cast<uint8_t>(*p & (c | s.mask_complement)); break;
    case ZOP_OR: *p = static_cast<uint8_t>(*p | (c & s.mask)); break;
    default: *p = static_cast<uint8_t>(*p ^ (c & s.mask)); break;
    }
}

// z 0 gives -32765 * 256, z 0.5 gives 0 and z 1 gives 32765 * 256. The 8 fraction bits let lines
// and spans step by less than one depth cell per pixel.
inline int64_t depth_fixed(double z) {
    const double v = z * k_depth_scale - k_depth_offset;
    return static_cast<int64_t>(v);
}

inline int16_t depth_cell(int64_t d) { return static_cast<int16_t>(d >> 8); }

// NaN fails z == z and becomes 0, like a negative z, because converting NaN to an integer later on
// would be undefined.
float clamp_z(float z) { return (z < 0.0f || !(z == z)) ? 0.0f : (z >= 1.0f ? 1.0f : z); }

}  // namespace

DeviceDescriptor zbuffer_descriptor = zbuffer_start();
ZBufferState zbuffer_state = {nullptr, nullptr, START_WIDTH, START_HEIGHT, 0, ZOP_COPY, 0xFF, 0x00, 1};

// Makes the buffers for the current size unless they exist. The frame pointer alone tells whether
// they do, so a change of size or of z_off has to go through zbuffer_free first. The frame starts
// as zeros, which zbuffer_erase relies on.
void zbuffer_alloc() {
    ZBufferState& s = zbuffer_state;
    if (s.frame != nullptr) return;
    const size_t cells = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    s.frame = static_cast<uint8_t*>(std::calloc(cells, 1));
    if (s.frame == nullptr) raise_error(MC_TEXT_ONLY, MSG_ERROR, "No memory for the Z-buffer.");
    if (!s.z_off) {
        s.depth = static_cast<int16_t*>(std::malloc(cells * sizeof(int16_t)));
        if (s.depth == nullptr) {
            // The frame is given back too: left standing, it would make the next call return early
            // and draw with no depth test.
            std::free(s.frame);
            s.frame = nullptr;
            raise_error(MC_TEXT_ONLY, MSG_ERROR, "No memory for the Z-buffer.");
        }
        // The empty depth equals the cell of z 0, and the depth tests use >=, so even a point at z
        // 0 shows on an empty cell.
        std::fill(s.depth, s.depth + cells, ZBUFFER_EMPTY_DEPTH);
    }
}

void zbuffer_free() {
    ZBufferState& s = zbuffer_state;
    std::free(s.frame);
    std::free(s.depth);
    s.frame = nullptr;
    s.depth = nullptr;
}

// Walks the longer axis one pixel at a time (Bresenham's method), advancing depth and dash pattern
// alongside. Larger z wins, and at equal depth the later line shows.
void zbuffer_draw_line(const DevicePoint* p0, const DevicePoint* p1, const CoordContext* context) {
    zbuffer_alloc();
    ZBufferState& s = zbuffer_state;
    const ClipRectangle device{0, 0, s.width - 1, s.height - 1};
    // Clipping gets the addresses of the pointers, so p0 and p1 may point at other ends
    // afterwards. The pixel index below has no range check and relies on ends inside the frame.
    if (clip_line_device(&p0, &p1, &device) == 0) return;
    if (context->thickness > 1.0f) {
        draw_wide_line(p0, p1, context, zbuffer_fill_polygon, 1);
        return;
    }
    const uint8_t c = static_cast<uint8_t>(context->colour & 0xFF);
    LineDashState* dash = dash_state_for(context->line_style);
    const int32_t dx = std::abs(p1->x - p0->x), dy = std::abs(p1->y - p0->y);
    const int32_t sx = p1->x >= p0->x ? 1 : -1, sy = p1->y >= p0->y ? 1 : -1;
    const int32_t n = std::max(dx, dy);
    int64_t depth = 0, step = 0;
    if (s.depth != nullptr) {
        float z0 = p0->z, z1 = p1->z;
        if (z0 < 0.0f || z0 >= 1.0f || !(z0 == z0)) z0 = 0.0f;
        if (z1 < 0.0f || z1 >= 1.0f || !(z1 == z1)) z1 = 0.0f;
        depth = depth_fixed(z0);
        // The offset cancels in a difference, so only the scale is applied. A single-pixel line
        // has n 0 and takes step 0 instead of dividing by it.
        step = n == 0 ? 0 : static_cast<int64_t>((static_cast<double>(z1) - z0) / n * k_depth_scale);
    }
    int32_t x = p0->x, y = p0->y;
    // Half the longer side centres the steps of the shorter axis: from (0,0) to (4,2) the error
    // starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1), (4,2).
    int32_t error = (dx >= dy ? dx : dy) / 2;
    for (int32_t i = 0; i <= n; ++i) {
        if (dash == nullptr || dash->pen_down) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x);
            if (s.depth == nullptr) {
                write_pixel(s.frame + at, c);
            } else if (depth_cell(depth) >= s.depth[at]) {
                write_pixel(s.frame + at, c);
                s.depth[at] = depth_cell(depth);
            }
        }
        // The pattern advances for each pixel walked, also in a gap or behind something nearer, so
        // dashes keep their length where the line is partly hidden.
        if (dash != nullptr && --dash->pixels_left <= 0) {
            dash->pen_down ^= 1;
            int32_t length = dash->lengths[dash->index++];
            // A zero ends the list: with lengths 4, 2, 0, reading the 0 starts again at 4 with
            // index 1 next.
            if (length == 0) {
                length = dash->lengths[0];
                dash->index = 1;
            }
            dash->pixels_left = length;
        }
        depth += step;
        if (dx >= dy) {
            x += sx;
            error -= dy;
            if (error < 0) {
                y += sy;
                error += dx;
            }
        } else {
            y += sy;
            error -= dx;
            if (error < 0) {
                x += sx;
                error += dy;
            }
        }
    }
}

namespace {

// One non-horizontal polygon edge: its values at the current row and their change per row. Rows
// count from the polygon's smallest y; start_row is included, end_row is not. depth carries 8
// fraction bits and shade 16; u and v are already multiplied by w.
struct ZEdge {
    int64_t end_row;
    int64_t start_row;
    double x, x_step;
    double depth, depth_step;
    double shade, shade_step;
    double u, u_step, v, v_step, w, w_step;
};

}  // namespace

// Scanline fill with an active edge list: edges sorted by first row join the list as their row
// comes up and are paired from left to right into spans. Values are interpolated along the edges,
// then across each span. A square with corners at 0 and 10 fills rows 0 to 9 and columns 0 to 10,
// since the last row is left out and the right column is not.
void zbuffer_fill_polygon(int32_t* xs, int32_t* ys, int32_t n, PolygonFill* fill) {
    zbuffer_alloc();
    if (n < 3) raise_error(MC_TOO_FEW_POINTS, MSG_ERROR);
    ZBufferState& s = zbuffer_state;
    const uint8_t flat = static_cast<uint8_t>(fill->context->colour & 0xFF);
    // A mode whose arrays are missing falls back to the flat colour.
    const bool shaded = fill->mode == FILL_VERTEX_COLOURS && fill->colours != nullptr;
    const bool textured = fill->mode == FILL_TEXTURE && fill->sine_or_texture.texture != nullptr &&
                          fill->parameter.pattern != nullptr;
    const int32_t tw = fill->spacing_or_width, th = fill->cosine_or_height.height;
    std::vector<double> z(static_cast<size_t>(n), 0.0), su(static_cast<size_t>(n), 0.0),
        sv(static_cast<size_t>(n), 0.0), sw(static_cast<size_t>(n), 1.0);
    if (s.depth != nullptr && fill->z != nullptr)
        for (int32_t i = 0; i < n; ++i) z[static_cast<size_t>(i)] = clamp_z(fill->z[i]);
    if (textured) {
        for (int32_t i = 0; i < n; ++i) {
            const float u = fill->sine_or_texture.texture[2 * i], v = fill->sine_or_texture.texture[2 * i + 1];
            // The negated test refuses NaN too. A coordinate equal to the width or height is
            // allowed, as the lookup clamps it to the last texel.
            if (!(u >= 0.0f && u <= static_cast<float>(tw) && v >= 0.0f && v <= static_cast<float>(th)))
                raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "IMAGE_COORD");
            // In perspective u and v do not vary linearly across the screen, but their products
            // with 1/w do, so these are interpolated and divided back per pixel. Without inverse_w
            // the factor 1 gives plain linear mapping.
            const double iw = fill->inverse_w != nullptr ? fill->inverse_w[i] : 1.0;
            su[static_cast<size_t>(i)] = u * iw;
            sv[static_cast<size_t>(i)] = v * iw;
            sw[static_cast<size_t>(i)] = iw;
        }
    }
    // Rows outside the frame are skipped, not folded onto its edge: clamping
    // the vertices would change the shape of a polygon that leaves the frame.
    const int32_t* y = ys;
    // 64 bits keep -ymin and the row differences from overflowing for extreme vertices.
    int64_t ymin = INT64_MAX, ymax = INT64_MIN;
    for (int32_t i = 0; i < n; ++i) {
        ymin = std::min<int64_t>(ymin, y[i]);
        ymax = std::max<int64_t>(ymax, y[i]);
    }
    std::vector<ZEdge> edges;
    edges.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = i + 1 == n ? 0 : i + 1;
        // A horizontal edge crosses no row and would divide by a dy of 0.
        if (y[i] == y[j]) continue;
        // Each edge runs from its smaller y to its larger, whichever way the polygon winds.
        // Leaving out its end row keeps a vertex where the outline carries on upward from being
        // counted twice.
        const size_t lo = static_cast<size_t>(y[i] < y[j] ? i : j);
        const size_t hi = lo == static_cast<size_t>(i) ? static_cast<size_t>(j) : static_cast<size_t>(i);
        const double dy = static_cast<double>(y[hi]) - y[lo];
        ZEdge e{};
        e.start_row = y[lo] - ymin;
        e.end_row = y[hi] - ymin;
        e.x = xs[lo];
        e.x_step = (static_cast<double>(xs[hi]) - xs[lo]) / dy;
        e.depth = z[lo] * k_depth_scale - k_depth_offset;
        e.depth_step = (z[hi] - z[lo]) / dy * k_depth_scale;
        if (shaded) {
            e.shade = fill->colours[lo] * 65536.0;
            e.shade_step = (static_cast<double>(fill->colours[hi]) - fill->colours[lo]) * 65536.0 / dy;
        }
        e.u = su[lo];
        e.u_step = (su[hi] - su[lo]) / dy;
        e.v = sv[lo];
        e.v_step = (sv[hi] - sv[lo]) / dy;
        e.w = sw[lo];
        e.w_step = (sw[hi] - sw[lo]) / dy;
        edges.push_back(e);
    }
    // Edges leaving the same vertex share row and x, so the slope decides which is on the left.
    std::stable_sort(edges.begin(), edges.end(), [](const ZEdge& a, const ZEdge& b) {
        if (a.start_row != b.start_row) return a.start_row < b.start_row;
        if (a.x != b.x) return a.x < b.x;
        return a.x_step < b.x_step;
    });
    // Both limits count from ymin: with ymin -5, ymax 500 and height 480, r runs from 5 to 484,
    // which is frame rows 0 to 479.
    const int64_t first_row = std::max<int64_t>(0, -ymin);
    const int64_t row_end = std::min<int64_t>(ymax, s.height) - ymin;
    // Holds pointers into edges, which must not grow from here on.
    std::vector<ZEdge*> active;
    size_t next = 0;
    const uint8_t* texels = textured ? fill->parameter.pattern : nullptr;
    for (int64_t r = first_row; r < row_end; ++r) {
        while (next < edges.size() && edges[next].start_row <= r) {
            ZEdge* e = &edges[next++];
            if (e->end_row <= r) continue;
            if (e->start_row < r) {
                // An edge that began below the frame, brought up to its first row.
                const double k = static_cast<double>(r - e->start_row);
                e->x += k * e->x_step;
                e->depth += k * e->depth_step;
                e->shade += k * e->shade_step;
                e->u += k * e->u_step;
                e->v += k * e->v_step;
                e->w += k * e->w_step;
            }
            // Placed by current x, then slope, because the edges already in the list have moved
            // from their starting x.
            size_t place = 0;
            while (place < active.size() &&
                   (active[place]->x < e->x || (active[place]->x == e->x && active[place]->x_step <= e->x_step)))
                ++place;
            active.insert(active.begin() + static_cast<std::ptrdiff_t>(place), e);
        }
        const int32_t row = static_cast<int32_t>(ymin + r);
        uint8_t* frame_row = s.frame + static_cast<size_t>(row) * static_cast<size_t>(s.width);
        int16_t* depth_row = s.depth ? s.depth + static_cast<size_t>(row) * static_cast<size_t>(s.width) : nullptr;
        // Even-odd filling: the space between the second and third crossing stays empty, which
        // leaves holes open.
        for (size_t k = 0; k + 1 < active.size(); k += 2) {
            const ZEdge& L = *active[k];
            const ZEdge& R = *active[k + 1];
            // Takes the pixel columns between the two crossings: 2.3 to 6.7 gives 3 to 6. The
            // start values are then advanced by f, here 0.7, or by more when the span begins left
            // of the frame.
            const int32_t first = std::max(0, static_cast<int32_t>(std::ceil(L.x)));
            const int32_t last = std::min(s.width - 1, static_cast<int32_t>(std::trunc(R.x)));
            if (last < first) continue;
            double span = R.x - L.x;
            // Dividing by a tiny span would make the slopes huge, so the values stay constant
            // across it.
            if (span < k_min_span) span = 0.0;
            const double f = first - L.x;
            auto step_of = [&](double a, double b) { return span == 0.0 ? 0.0 : (b - a) / span; };
            const double dd = step_of(L.depth, R.depth), ds = step_of(L.shade, R.shade);
            const double du = step_of(L.u, R.u), dv = step_of(L.v, R.v), dw = step_of(L.w, R.w);
            // Truncating the step to an integer loses less than 1/256 of a depth cell per pixel.
            int64_t depth = static_cast<int64_t>(L.depth + f * dd);
            const int64_t depth_step = static_cast<int64_t>(dd);
            int64_t shade = static_cast<int64_t>(L.shade + f * ds);
            const int64_t shade_step = static_cast<int64_t>(ds);
            double u = L.u + f * du, v = L.v + f * dv, w = L.w + f * dw;
            for (int32_t px = first; px <= last; ++px) {
                bool pass = depth_row == nullptr || depth_cell(depth) >= depth_row[px];
                if (pass) {
                    uint8_t colour = flat;
                    if (textured) {
                        // Undoes the multiplication by w; a w of 0 cannot be divided by and gives
                        // coordinate 0.
                        const double uu = w != 0.0 ? u / w : 0.0, vv = w != 0.0 ? v / w : 0.0;
                        double value;
                        if (fill->interpolate) {
                            // Bilinear: uu 2.25 takes 0.75 of texel 2 and 0.25 of texel 3. From
                            // the last texel on the weight is 0 and the neighbour index is
                            // clamped, so the lookup stays inside the texture.
                            const int32_t i = std::clamp(static_cast<int32_t>(uu), 0, tw - 1);
                            const int32_t j = std::clamp(static_cast<int32_t>(vv), 0, th - 1);
                            const double fu = uu <= tw - 1 ? uu - i : 0.0, fv = vv <= th - 1 ? vv - j : 0.0;
                            const int32_t i1 = std::min(i + 1, tw - 1), j1 = std::min(j + 1, th - 1);
                            auto tex = [&](int32_t a, int32_t b) {
                                return static_cast<double>(texels[static_cast<size_t>(b) * tw + a]);
                            };
                            value = (1 - fu) * tex(i, j) + fu * tex(i1, j);
                            if (fv != 0.0) value = (1 - fv) * value + fv * ((1 - fu) * tex(i, j1) + fu * tex(i1, j1));
                            colour = static_cast<uint8_t>(static_cast<int32_t>(value + k_round));
                        } else {
                            const int32_t i = std::clamp(static_cast<int32_t>(uu + k_round), 0, tw - 1);
                            const int32_t j = std::clamp(static_cast<int32_t>(vv + k_round), 0, th - 1);
                            colour = texels[static_cast<size_t>(j) * tw + i];
                        }
                        // A texel under the threshold is transparent. Clearing pass also spares
                        // the depth cell, so something farther away can still be drawn there
                        // later.
                        if (fill->threshold != 0 && colour < fill->threshold) pass = false;
                    } else if (shaded) {
                        colour = static_cast<uint8_t>((shade >> 16) & 0xFF);
                    }
                    if (pass) {
                        if (depth_row) depth_row[px] = depth_cell(depth);
                        write_pixel(frame_row + px, colour);
                    }
                }
                depth += depth_step;
                shade += shade_step;
                u += du;
                v += dv;
                w += dw;
            }
        }
        // Drops the edges that end here, moves the others to the next row and sorts them again by
        // x, since edges may cross between rows. This works in place: kept is never above k, so no
        // entry is overwritten before it is read.
        size_t kept = 0;
        for (size_t k = 0; k < active.size(); ++k) {
            ZEdge* e = active[k];
            if (e->end_row == r + 1) continue;
            e->x += e->x_step;
            e->depth += e->depth_step;
            e->shade += e->shade_step;
            e->u += e->u_step;
            e->v += e->v_step;
            e->w += e->w_step;
            size_t place = kept;
            while (place > 0 && active[place - 1]->x > e->x) {
                active[place] = active[place - 1];
                --place;
            }
            active[place] = e;
            ++kept;
        }
        active.resize(kept);
    }
}

void zbuffer_erase(const CoordContext* context) {
    ZBufferState& s = zbuffer_state;
    const uint8_t c = static_cast<uint8_t>(context->colour & 0xFF);
    // Must be read before zbuffer_alloc: a frame made just now is already zero with empty depth,
    // so colour 0 has nothing left to do.
    const bool existed = s.frame != nullptr;
    zbuffer_alloc();
    if (!existed && c == 0) return;
    const size_t cells = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    if (c == 0 && (s.raster_op == ZOP_OR || s.raster_op == ZOP_XOR)) return;
    // Under another operation or a partial mask the erase is combined with the old picture pixel
    // by pixel, so some bits can stay.
    if (s.plain_copy)
        std::memset(s.frame, c, cells);
    else
        for (size_t i = 0; i < cells; ++i) write_pixel(s.frame + i, c);
    if (s.depth) std::fill(s.depth, s.depth + cells, ZBUFFER_EMPTY_DEPTH);
}

// Copies a rectangle between the caller's buffer and the device: write non-zero stores into the
// device, 0 reads from it. A rectangle that is not wholly inside the frame raises an error and is
// not clipped.
void zbuffer_raster_io(void* buffer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t write,
                       RasterRequest* request) {
    zbuffer_alloc();
    ZBufferState& s = zbuffer_state;
    // Pixels scale: an image written with a display size is resampled to it.
    std::vector<uint8_t> resampled;
    RasterRequest scaled;
    if (write && (request->x_size_given || request->y_size_given)) {
        int32_t w = 0, h = 0;
        raster_display_size(request, width, height, &w, &h);
        if (w != width || h != height) {
            // Checked before resampling, so an oversized display size is refused before memory is
            // spent on it. The sums are 64-bit because x + w may pass the 32-bit range.
            if (x < 0 || y < 0 || static_cast<int64_t>(x) + w > s.width || static_cast<int64_t>(y) + h > s.height)
                raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "Z-buffer raster rectangle");
            resample_raster(buffer, width, height, request, w, h, &resampled);
            // A copy describes the packed resampled rows, so the caller's request keeps its own
            // strides.
            scaled = *request;
            scaled.pixel_stride = 1;
            scaled.row_stride = w;
            request = &scaled;
            buffer = resampled.data();
            width = w;
            height = h;
        }
    }
    if (x < 0 || y < 0 || width < 0 || height < 0 || static_cast<int64_t>(x) + width > s.width ||
        static_cast<int64_t>(y) + height > s.height)
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "Z-buffer raster rectangle");
    const bool top_first = request->order != 0;
    // With y 10 and height 4, buffer row 0 belongs to frame row 13 when the top row comes first,
    // otherwise to row 10.
    auto frame_row_of = [&](int32_t k) { return top_first ? y + height - 1 - k : y + k; };
    // A non-zero channel selects the depth cells, which are copied without raster operation, mask
    // or strides.
    if (request->channel != 0) {
        if (s.depth == nullptr) raise_error(MC_NO_DEPTH_BUFFER, MSG_ERROR);
        if (request->element_type != 2) raise_error(MC_DEPTH_BUFFER_TYPE, MSG_ERROR);
        auto* cells = static_cast<int16_t*>(buffer);
        for (int32_t k = 0; k < height; ++k) {
            int16_t* row = s.depth + static_cast<size_t>(frame_row_of(k)) * s.width + x;
            int16_t* data = cells + static_cast<size_t>(k) * width;
            if (write)
                std::memcpy(row, data, static_cast<size_t>(width) * sizeof(int16_t));
            else
                std::memcpy(data, row, static_cast<size_t>(width) * sizeof(int16_t));
        }
        return;
    }
    if (request->element_type != 1) raise_error(MC_FRAME_BUFFER_TYPE, MSG_ERROR);
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Strides apply to writes; a read fills the buffer packed, width bytes to a row. A pixel
    // stride of 3 takes bytes 0, 3, 6 and so on.
    const int32_t stride = request->row_stride > 0 && write ? request->row_stride : width;
    const int32_t pixel = request->pixel_stride > 0 && write ? request->pixel_stride : 1;
    for (int32_t k = 0; k < height; ++k) {
        uint8_t* row = s.frame + static_cast<size_t>(frame_row_of(k)) * s.width + x;
        uint8_t* data = bytes + static_cast<size_t>(k) * stride;
        if (!write) {
            std::memcpy(data, row, static_cast<size_t>(width));
        } else if (s.plain_copy && pixel == 1) {
            std::memcpy(row, data, static_cast<size_t>(width));
        } else {
            for (int32_t i = 0; i < width; ++i) write_pixel(row + i, data[static_cast<size_t>(i) * pixel]);
        }
    }
}

namespace {

// Filled by process_arguments through the table below and read by zbuffer_configure straight
// after. A null output record means the value was not asked for.
int32_t close_flag = 0;
int32_t resolution[2] = {0, 0};
int32_t resolution_given = 0;
int32_t z_buffering = 0, z_buffering_given = 0;
int32_t colours_setting = 0;
VariableRecord* mask_output = nullptr;
int32_t mask_value = 0, mask_given = 0;
VariableRecord* function_output = nullptr;
int32_t function_value = 0;
KeywordArrayTarget resolution_target = {resolution, 2, 2, 0};

KeywordDescriptor zbuffer_keywords[] = {
    {"CLOSE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &close_flag},
    {"GET_GRAPHICS_FUNCTION", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &function_output},
    {"GET_WRITE_MASK", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &mask_output},
    {"SET_COLORS", TYPE_INT32, 1, KW_CLEAR, nullptr, &colours_setting},
    {"SET_GRAPHICS_FUNCTION", TYPE_INT32, 1, KW_CLEAR, nullptr, &function_value},
    {"SET_RESOLUTION", TYPE_INT32, 1, KW_ARRAY, &resolution_given, &resolution_target},
    {"SET_WRITE_MASK", TYPE_INT32, 1, KW_CLEAR, &mask_given, &mask_value},
    {"Z_BUFFERING", TYPE_INT32, 1, KW_CLEAR, &z_buffering_given, &z_buffering},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The temporary is moved into the target.
void store_output(VariableRecord* target, VariableRecord* value) { copy_variable(value, target); }

}  // namespace

// Applies the keywords in a fixed order, whatever order the caller gave them in. Buffers are freed
// here but not made. Asking for the size or depth setting already in force keeps the picture.
VariableRecord* zbuffer_configure(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, zbuffer_keywords, positional, 1};
    process_arguments(&record);
    ZBufferState& s = zbuffer_state;
    DeviceDescriptor& d = zbuffer_descriptor;
    if (close_flag) zbuffer_free();
    if (resolution_given && (resolution[0] != s.width || resolution[1] != s.height)) {
        if (resolution[0] <= 1 || resolution[1] <= 1) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "SET_RESOLUTION");
        // At most 2^30 cells, so 32768 x 32768 still passes; the product is taken in 64 bits
        // because it can exceed 32.
        if (static_cast<int64_t>(resolution[0]) * resolution[1] > (INT64_C(1) << 30))
            raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "SET_RESOLUTION");
        zbuffer_free();
        s.width = d.full_size_x = d.drawing_size_x = resolution[0];
        s.height = d.full_size_y = d.drawing_size_y = resolution[1];
        d.aspect_ratio = static_cast<float>(s.width) / static_cast<float>(s.height);
        if (current_device == &d) {
            // The clip rectangle follows the new size, as on selection.
            plot_state.clip[0] = plot_state.clip[1] = 0;
            plot_state.clip[2] = s.width - 1;
            plot_state.clip[3] = s.height - 1;
        }
    }
    if (z_buffering_given) {
        const uint8_t off = z_buffering == 0 ? 1 : 0;
        if (off != s.z_off) {
            // The next zbuffer_alloc then makes both buffers or the frame alone, as z_off says.
            zbuffer_free();
            s.z_off = off;
        }
        if (off)
            d.capabilities &= ~static_cast<uint32_t>(DEVICE_DEPTH);
        else
            d.capabilities |= DEVICE_DEPTH;
    }
    if (colours_setting != 0) {
        if (colours_setting < 2 || colours_setting > 256) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "SET_COLORS");
        d.colour_count = d.colour_table_size = colours_setting;
    }
    // Both GET keywords are served before their SET, so one call can fetch the old value and set a
    // new one.
    if (mask_output != nullptr) {
        const int16_t m = s.mask;
        store_output(mask_output, new_scalar_temporary(TYPE_INT16, &m));
    }
    if (mask_given) s.mask = static_cast<uint8_t>(mask_value & 0xFF);
    if (function_output != nullptr) store_output(function_output, new_int32_temporary(function_of_op[s.raster_op & 3]));
    // 0 counts as not given. The low three bits choose the row, so 11 means 3, COPY.
    if (function_value != 0) {
        const GraphicsFunction& f = graphics_functions[function_value & 7];
        if (f.op < 0) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "SET_GRAPHICS_FUNCTION");
        s.raster_op = f.op;
    }
    recompute_plain_copy();
    return nullptr;
}

void zbuffer_show(int32_t, VariableRecord**) {
    const ZBufferState& s = zbuffer_state;
    print_formatted(OUT_PAGED | OUT_END_LINE, "Z-buffer resolution: %d x %d", s.width, s.height);
    // A cell takes one byte of colour and two of depth: 921600 bytes at 640 x 480, or 307200
    // without depth.
    if (s.frame != nullptr)
        print_formatted(OUT_PAGED | OUT_END_LINE, "Buffer memory: %lld bytes",
                        static_cast<long long>(s.width) * s.height * (s.depth ? 3 : 1));
    else
        print_formatted(OUT_PAGED | OUT_END_LINE, "No buffers allocated.");
    print_formatted(OUT_PAGED | OUT_END_LINE, "Z-buffering: %s", s.z_off ? "off" : "on");
    const GraphicsFunction& f = graphics_functions[function_of_op[s.raster_op & 3]];
    print_formatted(OUT_PAGED | OUT_END_LINE, "Graphics function: %d (%s), write mask: %d", f.number, f.name,
                    static_cast<int>(s.mask));
}
