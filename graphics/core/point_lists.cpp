// The point-list builtins and the software fill.
#include "graphics/core/point_lists.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/core/polygon_clip.h"
#include "graphics/core/scan_conversion.h"
#include "graphics/core/wide_lines.h"
#include "graphics/map/map_lines.h"
#include "graphics/map/map_polygons.h"
#include "graphics/plot/plot_symbols.h"
#include "include/builtin_api.h"

// Implements the builtins PLOTS, POLYFILL and CONVERT_COORD over one shared body, plot_points,
// which parses keywords, turns the arguments into strided float sources and then converts, fills
// or draws according to the caller bit. Keyword values land in two globals, which are given their
// defaults before parsing and copied to locals straight after it. Lines and polygons pass through
// real device units and are cut to a bounded box before they become integers. Polygons go to the
// device's own filler or to software_fill_polygon, which breaks them into spans drawn by
// fill_span. Polylines keep their last point in a static ring, so a later call with CONTINUE can
// carry the line on.
PointKeywords point_keywords;
// THICK, CHARTHICK and LINESTYLE are parsed straight into this context, so init_coord_context has
// to run before process_arguments or it would wipe them out.
CoordContext point_context;

namespace {
// POINTS_ERASE is left out, so an entry that erasing should also see has to add that bit itself,
// as COLOR does.
constexpr uint16_t ALL = POINTS_POLYLINE | POINTS_TEXT | POINTS_CONVERT | POINTS_POLYGON;
KeywordArrayTarget clip_target = {point_keywords.clip_box, 1, 6, 0};
}  // namespace

// Sorted by name; a builtin sees the entries whose mask holds its caller bit.
KeywordDescriptor point_table[] = {
    {"ALIGNMENT", TYPE_FLOAT, POINTS_TEXT, KW_CLEAR, nullptr, &point_keywords.alignment},
    {"CHARSIZE", TYPE_FLOAT, POINTS_TEXT, 0, nullptr, &point_keywords.size},
    {"CHARTHICK", TYPE_FLOAT, POINTS_TEXT, 0, nullptr, &point_context.thickness},
    {"CLIP", TYPE_FLOAT, ALL, KW_ARRAY, &point_keywords.clip_given, &clip_target},
    {"COLOR", TYPE_UNDEFINED, ALL | POINTS_ERASE, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, nullptr,
     &point_keywords.colour},
    {"CONTINUE", TYPE_INT32, POINTS_POLYLINE, KW_SWITCH | 1, nullptr, &point_keywords.continue_line},
    {"DATA", TYPE_INT32, ALL, KW_BIT | COORD_DATA, nullptr, &point_keywords.input_system},
    {"DEVICE", TYPE_INT32, ALL, KW_BIT | COORD_DEVICE_FLOAT, nullptr, &point_keywords.input_system},
    {"FILL_PATTERN", TYPE_INT32, POINTS_POLYGON, KW_CLEAR, nullptr, &point_keywords.flat_value},
    {"FONT", TYPE_INT32, POINTS_TEXT, 0, nullptr, &point_keywords.font},
    {"IMAGE_COORD", TYPE_UNDEFINED, POINTS_POLYGON, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR,
     &point_keywords.texture_given, &point_keywords.texture},
    {"IMAGE_INTERP", TYPE_BYTE, POINTS_POLYGON, KW_CLEAR, nullptr, &point_keywords.interpolate},
    {"LINESTYLE", TYPE_INT32, POINTS_POLYLINE | POINTS_POLYGON, 0, nullptr, &point_context.line_style},
    {"LINE_FILL", TYPE_INT32, POINTS_POLYGON, KW_SWITCH | 1, nullptr, &point_keywords.line_fill},
    {"NOCLIP", TYPE_INT32, ALL, 0, nullptr, &point_keywords.no_clip},
    {"NORMAL", TYPE_INT32, ALL, KW_BIT | COORD_NORMAL, nullptr, &point_keywords.input_system},
    {"ORIENTATION", TYPE_FLOAT, POINTS_TEXT | POINTS_POLYGON, KW_CLEAR, &point_keywords.orientation_given,
     &point_keywords.orientation},
    {"PATTERN", TYPE_UNDEFINED, POINTS_POLYGON, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, nullptr,
     &point_keywords.pattern},
    {"PSYM", TYPE_INT32, POINTS_POLYLINE, 0, nullptr, &point_keywords.symbol},
    {"SIZE", TYPE_FLOAT, POINTS_TEXT, 0, nullptr, &point_keywords.size},
    {"SPACING", TYPE_FLOAT, POINTS_POLYGON, KW_CLEAR, nullptr, &point_keywords.spacing},
    {"SYMSIZE", TYPE_FLOAT, POINTS_POLYLINE, KW_CLEAR, nullptr, &point_keywords.symbol_size},
    {"T3D", TYPE_INT32, ALL, KW_CLEAR, &point_keywords.t3d_given, &point_keywords.t3d},
    {"TEXT_AXES", TYPE_INT32, POINTS_TEXT, KW_CLEAR, nullptr, &point_keywords.text_axes},
    {"THICK", TYPE_FLOAT, POINTS_POLYLINE | POINTS_POLYGON, 0, nullptr, &point_context.thickness},
    {"TO_DATA", TYPE_INT32, POINTS_CONVERT, KW_BIT | COORD_DATA, nullptr, &point_keywords.output_system},
    {"TO_DEVICE", TYPE_INT32, POINTS_CONVERT, KW_BIT | COORD_DEVICE_FLOAT, nullptr, &point_keywords.output_system},
    {"TO_NORMAL", TYPE_INT32, POINTS_CONVERT, KW_BIT | COORD_NORMAL, nullptr, &point_keywords.output_system},
    {"TRANSPARENT", TYPE_BYTE, POINTS_POLYGON, KW_CLEAR, nullptr, &point_keywords.threshold},
    {"WIDTH", TYPE_UNDEFINED, POINTS_TEXT, KW_BY_REFERENCE | KW_CLEAR, nullptr, &point_keywords.width_output},
    {"Z", TYPE_FLOAT, ALL, 0, nullptr, &point_keywords.z},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// A scalar goes straight into the context and leaves the vector empty; an array fills the vector
// and leaves the context's colour alone. Callers tell the two apart by testing vector->colours for
// null. With no keyword neither changes the context.
void apply_colour_keyword(CoordContext* context, VariableRecord* colour, ColourVector* vector) {
    *vector = ColourVector{nullptr, 0, nullptr};
    if (colour == nullptr) return;
    if (is_array(colour)) {
        VariableRecord* converted = convert_to_type(colour, TYPE_INT32);
        // Only a record made by the conversion is noted for release by the caller. If the array
        // already has the right type, colours points into the user's own data, which must not be
        // freed here.
        if (converted != colour) vector->converted = converted;
        vector->colours = static_cast<const int32_t*>(converted->value.array.descriptor->data);
        vector->count = converted->value.array.descriptor->element_count;
        return;
    }
    context->colour = scalar_as_int32(colour);
}

// T3D has three outcomes: not given keeps the context's transform, given as zero removes it, and
// given as nonzero takes the one in plot_state. NOCLIP wins over CLIP, because the box is not
// looked at once no_clip is set.
void apply_clip_keywords(CoordContext* context, int32_t t3d, int32_t t3d_given, int32_t no_clip,
                         int32_t clip_given, const float* box, int32_t box_system) {
    if (t3d_given) context->transform = t3d ? plot_state.transform : nullptr;
    if (no_clip) {
        context->clip = nullptr;
        return;
    }
    set_device_clip(0, clip_given, box, box_system, context);
}

// The null test comes first because a context may have no x axis set.
bool on_map_axis(const CoordContext* context) { return context->axes[0] != nullptr && context->axes[0]->type == 3; }

// Unclipped lines and polygons are cut to a box far beyond any page, within
// reach of the devices' own arithmetic (offsets and relative moves).
constexpr int32_t device_reach_limit = 1 << 28;
// The limit is 268435456, so the difference between two coordinates inside the box is at most
// 536870912 and still fits a signed 32-bit integer.
const ClipRectangle device_reach{-device_reach_limit, -device_reach_limit, device_reach_limit, device_reach_limit};

// A coordinate exactly on the limit counts as within reach. NaN fails both comparisons and would
// pass as within reach, so real coordinates go through finite_device_real first.
bool beyond_reach(double c) { return c < -device_reach_limit || c > device_reach_limit; }

// A real device coordinate made finite as the integer conversion does
// (NaN 0, an infinity far beyond the reach on its side).
double finite_device_real(double c) {
    // NaN is the one value that differs from itself, and clamp would let it through. The bound
    // 1e300 stays well below the largest double, so the difference of two such coordinates is
    // still finite when an edge is cut.
    if (c != c) return 0.0;
    return std::clamp(c, -1e300, 1e300);
}

// Cuts a polygon in real device units to the reach box (Sutherland and
// Hodgman, one side at a time), so that its edges keep their directions.
void clip_real_polygon_to_reach(std::vector<double>* x, std::vector<double>* y) {
    // Each pass cuts against one side and its output is the next pass's input. The vertex count
    // can grow or shrink, and a polygon wholly outside ends up empty, which also stops the loop.
    // For example, an edge from x = 0 to x = 536870912 meets the upper bound 268435456 at t = 0.5,
    // so the new vertex takes the y halfway along the edge.
    const double limit = device_reach_limit;
    for (int32_t side = 0; side < 4 && !x->empty(); ++side) {
        const bool vertical = side < 2;           // sides 0, 1 bound x; 2, 3 bound y
        const double bound = (side & 1) ? limit : -limit;
        auto inside = [&](double vx, double vy) {
            const double v = vertical ? vx : vy;
            return (side & 1) ? v <= bound : v >= bound;
        };
        std::vector<double> ox, oy;
        const size_t n = x->size();
        for (size_t i = 0; i < n; ++i) {
            // Vertex 0 is paired with the last vertex, which closes the ring without a repeated
            // end point.
            const double ax = (*x)[(i + n - 1) % n], ay = (*y)[(i + n - 1) % n];
            const double bx = (*x)[i], by = (*y)[i];
            const bool a_in = inside(ax, ay), b_in = inside(bx, by);
            // The ends lie on different sides of the bound, so their difference along this axis
            // cannot be zero and the division is sound. An edge coming in adds the crossing and
            // then its end; an edge going out adds the crossing alone.
            if (a_in != b_in) {
                const double t = vertical ? (bound - ax) / (bx - ax) : (bound - ay) / (by - ay);
                // The cut coordinate is set to the bound itself instead of being interpolated, so
                // rounding cannot leave it just outside.
                ox.push_back(vertical ? bound : ax + t * (bx - ax));
                oy.push_back(vertical ? ay + t * (by - ay) : bound);
            }
            if (b_in) {
                ox.push_back(bx);
                oy.push_back(by);
            }
        }
        *x = std::move(ox);
        *y = std::move(oy);
    }
}

// Clips to the context's rectangle if there is one, then to the reach box, and hands what remains
// to the device. The second cut is needed even with a clip rectangle, since nothing here limits
// how large that rectangle is.
void draw_device_segment(const DevicePoint* a, const DevicePoint* b, const CoordContext* context) {
    DeviceDescriptor* device = require_device();
    auto draw = require_operation(device->operations.draw_line);
    if (context->clip != nullptr && clip_line_device(&a, &b, context->clip) == 0) return;
    if (clip_line_device(&a, &b, &device_reach) == 0) return;
    draw(a, b, context);
}

// Cuts the segment in double precision before the integer conversion, so a far-off end does not
// bend the line. Depth and w are interpolated with the same parameters as x and y. For example,
// from (0, 0) to (1073741824, 100) the x limit gives t1 = 0.25, and the line ends at (268435456,
// 25).
void draw_device_float_segment(const float* from, const float* to, const CoordContext* context) {
    double p[2][4];
    for (int32_t k = 0; k < 4; ++k) {
        p[0][k] = from[k];
        p[1][k] = to[k];
    }
    const double reach = device_reach_limit;
    // With a NaN or an infinity the interpolation would spread NaN into both ends, so such
    // segments skip the cut and are left to device_integer.
    const bool finite = std::isfinite(p[0][0]) && std::isfinite(p[0][1]) && std::isfinite(p[1][0]) &&
                        std::isfinite(p[1][1]);
    auto beyond = [&](const double* q) { return std::fabs(q[0]) > reach || std::fabs(q[1]) > reach; };
    if (finite && (beyond(p[0]) || beyond(p[1]))) {
        // Liang-Barsky against the reach box, in double precision.
        double t0 = 0.0, t1 = 1.0;
        for (int32_t axis = 0; axis < 2; ++axis) {
            const double d = p[1][axis] - p[0][axis];
            const double low = -reach - p[0][axis], high = reach - p[0][axis];
            // The segment runs parallel to this pair of sides: it is either wholly outside them,
            // or they put no limit on t and the division must be skipped.
            if (d == 0.0) {
                if (low > 0.0 || high < 0.0) return;
                continue;
            }
            double a = low / d, b = high / d;
            // With a negative direction the high side is met first; the swap keeps a as the entry
            // and b as the exit.
            if (a > b) std::swap(a, b);
            t0 = std::max(t0, a);
            t1 = std::min(t1, b);
        }
        // The line would leave the box on one axis before entering it on the other, so no part of
        // it is inside.
        if (t0 > t1) return;
        double q[2][4];
        for (int32_t k = 0; k < 4; ++k) {
            const double d = p[1][k] - p[0][k];
            // An end that was not cut is copied unchanged, as recomputing it from the other end
            // could shift it by rounding. Both new ends are worked out from the old pair, which is
            // why they go to q first.
            q[0][k] = t0 > 0.0 ? p[0][k] + t0 * d : p[0][k];
            q[1][k] = t1 < 1.0 ? p[0][k] + t1 * d : p[1][k];
        }
        std::memcpy(p, q, sizeof p);
    }
    DevicePoint a{device_integer(p[0][0]), device_integer(p[0][1]), static_cast<float>(p[0][2]),
                  static_cast<float>(p[0][3])};
    DevicePoint b{device_integer(p[1][0]), device_integer(p[1][1]), static_cast<float>(p[1][2]),
                  static_cast<float>(p[1][3])};
    draw_device_segment(&a, &b, context);
}

// Draws one segment between two points given in the stated system. Data points on a map axis are
// handed over unconverted, because the map code draws the path between them itself. If either end
// cannot be converted the segment is left out.
void draw_polyline(const float* first, const float* second, const CoordContext* context, int32_t system) {
    if (system == COORD_DATA && on_map_axis(context)) {
        map_great_circle_segment(first, second, context);
        return;
    }
    CoordPoint a, b;
    std::memcpy(a.f, first, sizeof a.f);
    std::memcpy(b.f, second, sizeof b.f);
    // In this system the four words already hold an integer device point. The memcpy above carries
    // their bits over unchanged, so they are read through the device member and not as floats.
    if (system == COORD_DEVICE) {
        draw_device_segment(&a.device, &b.device, context);
        return;
    }
    if (!convert_coordinates(&a, system, &a, COORD_DEVICE_FLOAT, context)) return;
    if (!convert_coordinates(&b, system, &b, COORD_DEVICE_FLOAT, context)) return;
    draw_device_float_segment(a.f, b.f, context);
}

// ---------------------------------------------------------------------------
// Software fill
// ---------------------------------------------------------------------------
namespace {

// The half is added away from zero on either side, which keeps rounding symmetric: 2.5 is passed
// on as 3.0 and -2.5 as -3.0.
int32_t round_half_away(double v) { return device_integer(v < 0 ? v - 0.5 : v + 0.5); }

// State carried through scan_convert_polygon's user pointer from one span to the next. The row
// buffer is sized only for pattern fills; toggle and previous serve only the line-drawing modes.
struct SoftwareFill {
    PolygonFill* fill;
    DeviceDescriptor* device;
    std::vector<uint8_t> row;   // one row of the widest span the device can take
    int32_t toggle;
    int32_t have_previous;
    DevicePoint previous;
};

// Receives one horizontal span with both ends included. Pattern fills send it to the device as a
// raster one row high; the other modes draw it as a line, turned back to the fill angle where
// there is one.
void fill_span(int32_t x0, int32_t x1, int32_t y, void* user) {
    auto* s = static_cast<SoftwareFill*>(user);
    PolygonFill* fill = s->fill;
    DeviceDescriptor* device = s->device;
    if (fill->mode == FILL_PATTERN) {
        // The limits are applied before the pattern is indexed: a negative x or y would give a
        // negative remainder and read ahead of the pattern's start.
        if (y < 0 || y >= device->full_size_y) return;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, device->full_size_x - 1);
        if (x1 < x0) return;
        const int32_t w = fill->spacing_or_width, h = fill->cosine_or_height.height;
        const int32_t count = x1 - x0 + 1;
        if (static_cast<size_t>(count) > s->row.size()) return;   // cannot happen: the row fits the device
        // The pattern is anchored to the device origin and not to the polygon, so adjoining
        // polygons continue one tiling. With a pattern 4 wide and 4 high, a span starting at x =
        // 10, y = 5 begins at column 2 of row 1.
        const uint8_t* pattern = fill->parameter.pattern + static_cast<size_t>(y % h) * static_cast<size_t>(w);
        for (int32_t i = 0; i < count; ++i) s->row[static_cast<size_t>(i)] = pattern[(x0 + i) % w];
        RasterRequest request{};
        request.channel = fill->context->channel;
        request.pixel_stride = 1;
        request.row_stride = count;
        request.element_type = 1;
        request.display_width = count;
        request.display_height = 1;
        device->operations.raster(s->row.data(), x0, y, count, 1, 1, &request);
        return;
    }
    DevicePoint a{x0, y, 0.0f, 1.0f}, b{x1, y, 0.0f, 1.0f};
    // The polygon was turned by minus the angle before scanning, so the span ends are turned by
    // plus the angle here. The two rotations must stay exact inverses, or the lines would not lie
    // over the polygon.
    if (fill->mode == FILL_LINES && fill->parameter.angle != 0.0f) {
        const double c = fill->cosine_or_height.cosine, sn = fill->sine_or_texture.sine;
        a.x = round_half_away(c * x0 - sn * y);
        a.y = round_half_away(sn * x0 + c * y);
        b.x = round_half_away(c * x1 - sn * y);
        b.y = round_half_away(sn * x1 + c * y);
    }
    // Every other span is drawn backwards, so one line ends near where the next begins. This also
    // keeps the connecting segment below short.
    if (s->toggle) std::swap(a, b);
    s->toggle ^= 1;
    // For a device that wants connected fill lines, the end of the last span is joined to the
    // start of this one. Only flat fills do this; in a line fill the joins would show as extra
    // strokes.
    if (fill->mode == FILL_FLAT && (device->capabilities & DEVICE_CONNECTS_FILL_LINES) && s->have_previous)
        draw_device_segment(&s->previous, &a, fill->context);
    draw_device_segment(&a, &b, fill->context);
    s->previous = b;
    s->have_previous = 1;
}

}  // namespace

// Fills by scan conversion, one span per step rows. It works on copies of the fill and its
// context, so the changed thickness, line style and clip do not reach the caller; only the cached
// sine and cosine are written back. An angled line fill rotates x and y in place, so the caller's
// vertices are overwritten.
void software_fill_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill) {
    DeviceDescriptor* device = require_device();
    SoftwareFill state{fill, device, {}, 0, 0, {}};
    CoordContext context = *fill->context;
    PolygonFill local = *fill;
    local.context = &context;
    state.fill = &local;
    context.clip = nullptr;   // spans are clipped by the device's draw-line operation
    int32_t step = 1;
    switch (fill->mode) {
    case FILL_FLAT:
        // A flat fill is a line fill at angle zero with the device's own line spacing. A spacing
        // of zero or less becomes 1, since it is the scan step.
        local.spacing_or_width = device->fill_line_spacing > 0 ? device->fill_line_spacing : 1;
        local.parameter.angle = 0.0f;
        context.thickness = 0.0f;
        context.line_style = 0;
        [[fallthrough]];
    case FILL_LINES: {
        require_operation(device->operations.draw_line);
        local.operation = reinterpret_cast<void*>(device->operations.draw_line);
        step = local.spacing_or_width;
        if (local.mode == FILL_LINES && local.parameter.angle != 0.0f) {
            // The sine and cosine are kept in the caller's fill, so later calls with the same fill
            // reuse them. Copying the fill again brings back the caller's context pointer, which
            // must then be set to the local context once more.
            if (!fill->trig_cached) {
                fill->cosine_or_height.cosine = std::cos(fill->parameter.angle);
                fill->sine_or_texture.sine = std::sin(fill->parameter.angle);
                fill->trig_cached = 1;
                local = *fill;
                local.context = &context;
            }
            // Turns the polygon by minus the angle, so that slanted lines become horizontal spans.
            // At 90 degrees (c = 0, s = 1) the vertex (10, 0) becomes (0, -10), and fill_span's
            // rotation takes that back to (10, 0).
            const double c = fill->cosine_or_height.cosine, s = fill->sine_or_texture.sine;
            for (int32_t i = 0; i < n; ++i) {
                const double vx = x[i], vy = y[i];
                x[i] = round_half_away(c * vx + s * vy);
                y[i] = round_half_away(c * vy - s * vx);
            }
        }
        break;
    }
    case FILL_PATTERN:
        require_operation(device->operations.raster);
        local.operation = reinterpret_cast<void*>(device->operations.raster);
        // Both sizes are divisors in fill_span's remainders, so neither may be zero.
        if (local.spacing_or_width <= 0 || local.cosine_or_height.height <= 0) return;
        // fill_span cuts spans to the device's width, so one full row is enough for any of them
        // and no allocation is needed per span.
        state.row.resize(static_cast<size_t>(std::max(device->full_size_x, 1)));
        break;
    // Vertex colours and textures are not handled here, and such a fill returns without drawing.
    default:
        return;
    }
    scan_convert_polygon(x, y, n, step, fill_span, &state);
}

// ---------------------------------------------------------------------------
// The shared body
// ---------------------------------------------------------------------------
namespace {

// The previous point of a polyline, kept between calls for CONTINUE.
struct PolylineRing {
    // The points are real device coordinates, or raw longitudes and latitudes when drawing on a
    // map. A slot whose valid flag is zero breaks the line there. previous is the slot written
    // last, so previous ^ 1 is the one to overwrite next.
    CoordPoint points[2];
    int32_t valid[2];
    int32_t previous;
};
PolylineRing polyline_ring;

// Coordinate c of point i is source[c][i * stride[c]]. A stride of 0 repeats a single value for
// all points, 1 walks a separate array, and 2 or 3 walks one column of an interleaved table.
struct PointArguments {
    const float* source[3];
    int32_t stride[3];
    int32_t count;
    bool has_z;
};

// Runs in three stages: parse the keywords over fresh defaults, describe the points as strided
// sources, then branch on caller to fill, convert or draw. CONVERT_COORD returns a new 3 by n
// float array; the other two return null. Errors in shape or length are raised before anything is
// drawn.
VariableRecord* plot_points(int32_t argc, VariableRecord** argv, const char* keywords, int32_t caller) {
    arm_deferred_device_update();
    DeviceDescriptor* device = require_device();
    // These defaults must be in place before process_arguments, which then overwrites the ones
    // whose keywords were given.
    init_coord_context(&point_context, &plot_state);
    point_keywords.z = plot_default_z;
    point_keywords.symbol = plot_state.psym;
    // Clipping is off by default here: a CLIP box takes effect only when NOCLIP is explicitly
    // given as 0.
    point_keywords.no_clip = 1;
    point_keywords.input_system = COORD_DATA;
    point_keywords.output_system = COORD_DATA;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, point_table, positional, caller};
    const int32_t count = process_arguments(&record);
    // Keyword values are copied before anything can call back.
    const PointKeywords k = point_keywords;
    // From here on only this copy is changed, for instance by the per-point colours of a polyline.
    CoordContext context = point_context;
    // Temporaries made by type conversion. The point sources, colours and pattern point into their
    // data, so they are held until the function returns.
    std::vector<VariableRecord*> converted;
    ScopeGuard release([&] {
        for (VariableRecord* v : converted) release_if_temporary(v);
    });
    ColourVector colours;
    apply_colour_keyword(&context, k.colour, &colours);
    if (colours.converted) converted.push_back(colours.converted);
    apply_clip_keywords(&context, k.t3d, k.t3d_given, k.no_clip, k.clip_given, k.clip_box, k.input_system);
    const int32_t system = k.input_system == COORD_DEVICE_FLOAT ? COORD_DEVICE_FLOAT : k.input_system;

    PointArguments points{};
    const float z_value = k.z;
    // With no third coordinate given, the Z value serves all points, since the stride for z is
    // still 0. A z argument or a three-column table replaces it below.
    points.source[2] = &z_value;
    // A single argument is a table of 2 or 3 values per point, and a one-dimensional one is a
    // single point.
    if (count == 1) {
        VariableRecord* table = positional[0];
        if (!is_array(table)) raise_error_var(MC_MUST_BE_ARRAY, table, MSG_ERROR);
        const ArrayDescriptor* d = table->value.array.descriptor;
        const int32_t first = d->dimensions[0];
        if (d->dimension_count > 2 || (first != 2 && first != 3)) raise_error(MC_POINT_ARRAY_SHAPE, MSG_ERROR);
        VariableRecord* values = convert_to_type(table, TYPE_FLOAT);
        if (values != table) converted.push_back(values);
        const float* data = static_cast<const float*>(values->value.array.descriptor->data);
        points.count = d->dimension_count == 1 ? 1 : d->dimensions[1];
        for (int32_t i = 0; i < first; ++i) {
            // The columns are interleaved, so they share one stride. In a table of 3 by n, y of
            // point 2 is data[1 + 2 * 3], element 7.
            points.source[i] = data + i;
            points.stride[i] = first;
        }
        points.has_z = first == 3;
    } else {
        // Stays -1 until an array is seen. The shortest array sets the count and scalars are
        // repeated: x of 10 elements, y of 7 and a scalar z give 7 points. If all are scalars
        // there is one point.
        points.count = -1;
        for (int32_t i = 0; i < count && i < 3; ++i) {
            VariableRecord* values = convert_to_type(positional[i], TYPE_FLOAT);
            if (values != positional[i]) converted.push_back(values);
            ElementView view = element_view(values, true);
            points.source[i] = view.elements<float>();
            points.stride[i] = view.is_array ? 1 : 0;
            if (view.is_array && (points.count < 0 || view.count < points.count)) points.count = view.count;
        }
        if (points.count < 0) points.count = 1;
        points.has_z = count >= 3;
    }
    const int32_t n = points.count;
    auto point_at = [&](int32_t i) {
        CoordPoint p;
        // The index is widened before multiplying, so a long interleaved table cannot overflow 32
        // bits.
        for (int32_t c = 0; c < 3; ++c) p.f[c] = points.source[c][static_cast<int64_t>(i) * points.stride[c]];
        p.f[3] = 1.0f;
        return p;
    };
    // A colour vector needs at least one entry per point; extra entries are ignored.
    if (colours.colours != nullptr && colours.count < n) raise_error_var(MC_TOO_FEW_ELEMENTS, k.colour, MSG_ERROR);
    // On a map, data points are longitudes and latitudes for the map pipeline.
    const bool on_map = system == COORD_DATA && on_map_axis(&context);

    if (caller == POINTS_POLYGON) {
        if (n < 2) raise_error(MC_TOO_FEW_POINTS, MSG_ERROR);
        const bool depth = (device->capabilities & DEVICE_DEPTH) != 0;
        // xy is handed to the filler as all x followed by all y. real_xy keeps its y values at
        // offset n throughout, while xy packs them directly after the m vertices in use.
        std::vector<int32_t> xy(2 * static_cast<size_t>(n));
        std::vector<double> real_xy(2 * static_cast<size_t>(n));
        std::vector<float> zs, inverse_w, texture;
        std::vector<int32_t> vertex_colours;
        const float* texture_source = nullptr;
        int32_t texture_stride = 2;
        // Texture coordinates count only together with a pattern and with no line-fill keyword;
        // otherwise IMAGE_COORD is ignored and not even checked.
        if (k.texture != nullptr && k.pattern != nullptr && k.line_fill == 0 && k.spacing == 0.0f &&
            !k.orientation_given) {
            if (!is_array(k.texture)) raise_error_var(MC_MUST_BE_ARRAY, k.texture, MSG_ERROR);
            if (k.texture->value.array.descriptor->element_count < 2 * n)
                raise_error_var(MC_TOO_FEW_ELEMENTS, k.texture, MSG_ERROR);
            VariableRecord* t = convert_to_type(k.texture, TYPE_FLOAT);
            if (t != k.texture) converted.push_back(t);
            texture_source = static_cast<const float*>(t->value.array.descriptor->data);
        }
        // Vertices whose conversion fails are dropped: they have no position.
        int32_t m = 0;
        std::vector<float> lonlat;
        for (int32_t i = 0; i < n; ++i) {
            CoordPoint p = point_at(i);
            // Map vertices stay in degrees and skip the conversion, so m remains 0 on this path
            // and the code after the loop works on an empty polygon until the map branch takes
            // over.
            if (on_map) {
                lonlat.push_back(p.f[0]);
                lonlat.push_back(p.f[1]);
                if (colours.colours) vertex_colours.push_back(colours.colours[i]);
                continue;
            }
            if (system == COORD_DEVICE) {
                if (!convert_coordinates(&p, system, &p, COORD_DEVICE, &context)) continue;
                real_xy[static_cast<size_t>(m)] = p.device.x;
                real_xy[static_cast<size_t>(n + m)] = p.device.y;
            } else {
                // Real device units first: a vertex far beyond the page is
                // cut along its edges before it becomes an integer.
                if (!convert_coordinates(&p, system, &p, COORD_DEVICE_FLOAT, &context)) continue;
                real_xy[static_cast<size_t>(m)] = finite_device_real(p.f[0]);
                real_xy[static_cast<size_t>(n + m)] = finite_device_real(p.f[1]);
            }
            // The per-vertex lists grow only after a successful conversion, so their entry m
            // belongs to vertex m even when earlier points were dropped. The sources are still
            // read with the original index i.
            if (depth) zs.push_back(p.device.z);
            // A w of zero has no inverse, so 1 stands in for it.
            if (k.pattern != nullptr) inverse_w.push_back(p.device.w != 0.0f ? 1.0f / p.device.w : 1.0f);
            if (texture_source) {
                texture.push_back(texture_source[texture_stride * i]);
                texture.push_back(texture_source[texture_stride * i + 1]);
            }
            if (colours.colours) vertex_colours.push_back(colours.colours[i]);
            ++m;
        }
        // Remembered from before any cutting, to tell later whether the per-vertex lists still
        // match the polygon.
        const int32_t converted_count = m;
        const bool far_off = std::any_of(real_xy.begin(), real_xy.begin() + m, beyond_reach) ||
                             std::any_of(real_xy.begin() + n, real_xy.begin() + n + m, beyond_reach);
        if (far_off) {
            std::vector<double> px(real_xy.begin(), real_xy.begin() + m), py(real_xy.begin() + n, real_xy.begin() + n + m);
            clip_real_polygon_to_reach(&px, &py);
            m = static_cast<int32_t>(px.size());
            xy.assign(2 * px.size(), 0);
            for (int32_t i = 0; i < m; ++i) {
                xy[static_cast<size_t>(i)] = device_integer(px[static_cast<size_t>(i)]);
                xy[static_cast<size_t>(m + i)] = device_integer(py[static_cast<size_t>(i)]);
            }
        } else {
            // Closes the gap left by dropped vertices: with n = 5 and m = 3, the y values move
            // from positions 5 to 7 to positions 3 to 5.
            for (int32_t i = 0; i < m; ++i) {
                xy[static_cast<size_t>(i)] = device_integer(real_xy[static_cast<size_t>(i)]);
                xy[static_cast<size_t>(m + i)] = device_integer(real_xy[static_cast<size_t>(n + i)]);
            }
        }
        PolygonFill fill{};
        fill.context = &context;
        fill.z = depth ? zs.data() : nullptr;
        fill.inverse_w = inverse_w.empty() ? nullptr : inverse_w.data();
        // Line keywords take precedence over PATTERN, PATTERN over a colour vector, and a flat
        // fill is what remains. ORIENTATION selects lines even when it is 0, because the test is
        // whether it was given.
        const bool line_mode = k.line_fill != 0 || k.spacing != 0.0f || k.orientation_given != 0;
        if (line_mode) {
            fill.mode = FILL_LINES;
            fill.parameter.angle = static_cast<float>(k.orientation * M_PI / 180.0);
            int32_t spacing = k.spacing != 0.0f ? device_integer(k.spacing * device->units_per_cm_x)
                                                : device->drawing_size_x / 100;
            fill.spacing_or_width = std::max(spacing, 1);
        } else if (k.pattern != nullptr) {
            if (!is_array(k.pattern)) raise_error_var(MC_MUST_BE_ARRAY, k.pattern, MSG_ERROR);
            VariableRecord* bytes = convert_to_type(k.pattern, TYPE_BYTE);
            if (bytes != k.pattern) converted.push_back(bytes);
            const ArrayDescriptor* d = bytes->value.array.descriptor;
            fill.mode = FILL_PATTERN;
            fill.parameter.pattern = static_cast<const uint8_t*>(d->data);
            fill.spacing_or_width = d->dimensions[0];
            // A one-dimensional pattern is a single row, repeated on all scan lines.
            fill.cosine_or_height.height = d->dimension_count == 1 ? 1 : d->dimensions[1];
            if (texture_source) {
                fill.mode = FILL_TEXTURE;
                fill.sine_or_texture.texture = texture.data();
                fill.interpolate = k.interpolate;
                fill.threshold = k.threshold;
            }
        } else if (colours.colours != nullptr) {
            fill.mode = FILL_VERTEX_COLOURS;
            fill.colours = vertex_colours.data();
        } else {
            fill.mode = FILL_FLAT;
            fill.parameter.flat_value = k.flat_value;
        }
        // The software fill takes over when the device has no filler, when lines are wanted and
        // the device lacks DEVICE_FILLS_PATTERNS, or when more than 16000 points were given. The
        // count tested is the one before clipping.
        PolygonFiller filler = device->operations.fill_polygon;
        if (filler == nullptr || (fill.mode == FILL_LINES && !(device->capabilities & DEVICE_FILLS_PATTERNS)) ||
            n > 16000)
            filler = software_fill_polygon;
        if (on_map) {
            // The map cuts the polygon into new rings: texture coordinates
            // of the old vertices do not carry over.
            const float z_first = points.source[2][0];
            fill.z = depth ? &z_first : nullptr;
            fill.inverse_w = nullptr;
            if (fill.mode == FILL_TEXTURE) fill.mode = FILL_FLAT;
            std::vector<float> lons(static_cast<size_t>(n)), lats(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                lons[static_cast<size_t>(i)] = lonlat[2 * static_cast<size_t>(i)];
                lats[static_cast<size_t>(i)] = lonlat[2 * static_cast<size_t>(i) + 1];
            }
            map_polygon_fill(lons.data(), lats.data(), &z_first, n, &fill, filler);
            return nullptr;
        }
        int32_t* vertices = xy.data();
        VariableRecord* clipped = nullptr;
        // Clipping may move vertices into a temporary record, so that record has to outlive the
        // filler call at the end of this branch.
        ScopeGuard release_clipped([&] {
            if (clipped) release_if_temporary(clipped);
        });
        const int32_t kept = converted_count;
        if (context.clip != nullptr) {
            clip_polygon_to_rect(&m, &clipped, &vertices, context.clip);
        } else if (far_off) {
            // Cut to the page and as much again around it: a fill never
            // sweeps the whole reach.
            const ClipRectangle around{-device->full_size_x, -device->full_size_y, 2 * device->full_size_x,
                                       2 * device->full_size_y};
            clip_polygon_to_rect(&m, &clipped, &vertices, &around);
        }
        // Clipping can change the vertices; the per-vertex depths, colours and
        // texture coordinates belong to the old ones and are not handed on
        // (no device may read them past their end): the polygon is filled flat.
        if (m != kept || far_off) {
            fill.z = nullptr;
            fill.inverse_w = nullptr;
            fill.colours = nullptr;
            if (fill.mode == FILL_VERTEX_COLOURS || fill.mode == FILL_TEXTURE) fill.mode = FILL_FLAT;
        }
        // Fewer than three vertices enclose no area, which also covers a polygon that was clipped
        // away entirely.
        if (m > 2) filler(vertices, vertices + m, m, &fill);
        return nullptr;
    }

    if (caller == POINTS_CONVERT) {
        const int32_t dims[2] = {3, n};
        VariableRecord* result = new_array_temporary(TYPE_FLOAT, 2, dims, true);
        float* out = static_cast<float*>(result->value.array.descriptor->data);
        int32_t to = k.output_system;
        for (int32_t i = 0; i < n; ++i) {
            // q starts as a copy of p so that it holds defined values whatever the conversion
            // does. The result code is not tested: all input points keep their column in the
            // output.
            CoordPoint p = point_at(i), q = p;
            convert_coordinates(&p, system, &q, to == COORD_DEVICE_FLOAT ? COORD_DEVICE_FLOAT : to, &context);
            std::memcpy(out + 3 * static_cast<size_t>(i), q.f, 3 * sizeof(float));
        }
        return result;
    }

    // Polyline.
    int32_t symbol = k.symbol;
    double symbol_size = 0.0;
    // A SYMSIZE of zero is treated like one that was not given and falls back to the size in
    // plot_state.
    if (symbol != 0) symbol_size = symbol_size_normal(k.symbol_size != 0.0f ? k.symbol_size : plot_state.symbol_size);
    // Without CONTINUE the ring is emptied, so the first point only starts a line. With it, the
    // first point is joined to the last one of the previous call.
    if (!k.continue_line) polyline_ring.valid[0] = polyline_ring.valid[1] = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Set before drawing, so a point's colour applies to its symbol and to the segment that
        // ends at it.
        if (colours.colours) context.colour = colours.colours[i];
        CoordPoint p = point_at(i);
        if (symbol != 0) draw_plot_symbol(p.f, symbol, symbol_size, system, &context);
        // A positive symbol draws markers alone, a negative one draws markers joined by lines, and
        // zero draws lines alone. With markers alone the ring is not advanced.
        if (symbol > 0) continue;
        const int32_t slot = polyline_ring.previous ^ 1;
        if (on_map) {
            polyline_ring.points[slot] = p;
            polyline_ring.valid[slot] = 1;
        } else {
            // Held in real device units, so that a far-off point keeps the
            // line's direction until it is clipped.
            polyline_ring.valid[slot] =
                convert_coordinates(&p, system, &polyline_ring.points[slot], COORD_DEVICE_FLOAT, &context);
        }
        if (polyline_ring.valid[slot] && polyline_ring.valid[slot ^ 1]) {
            if (on_map)
                draw_polyline(polyline_ring.points[slot ^ 1].f, polyline_ring.points[slot].f, &context, COORD_DATA);
            else
                draw_device_float_segment(polyline_ring.points[slot ^ 1].f, polyline_ring.points[slot].f, &context);
        }
        // Advances even past an invalid point, so the gap it makes is kept.
        polyline_ring.previous = slot;
    }
    return nullptr;
}

}  // namespace

VariableRecord* draw_polyline_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return plot_points(argc, argv, keywords, POINTS_POLYLINE);
}
VariableRecord* fill_polygon_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return plot_points(argc, argv, keywords, POINTS_POLYGON);
}
VariableRecord* convert_coordinates_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return plot_points(argc, argv, keywords, POINTS_CONVERT);
}

namespace {
const BuiltinEntry functions[] = {
    {convert_coordinates_builtin, "CONVERT_COORD", 1, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
const BuiltinEntry procedures[] = {
    {draw_polyline_builtin, "PLOTS", 1, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {fill_polygon_builtin, "POLYFILL", 1, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

// The number beside the array is its entry count and has to be raised when a builtin is added,
// here and in the procedure table below.
const BuiltinTable point_list_functions = {functions, 1};
const BuiltinTable point_list_procedures = {procedures, 2};
