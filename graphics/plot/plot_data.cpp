// Plot and surface data preparation.
#include "graphics/plot/plot_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/graphics_startup.h"
#include "graphics/plot/axis_drawing.h"
#include "graphics/plot/axis_scaling.h"
#include "graphics/plot/plot_snapshot.h"
#include "include/builtin_api.h"

// Turns caller arrays of mixed numeric types into interleaved float points with their coordinate
// ranges, and maps such points to device positions. For surfaces, check_surface_arguments resolves
// the z, x and y arguments into a SurfaceArguments that prepare_surface_grid and
// setup_surface_ranges read, and release_surface_arguments must come after the last use of it.
// setup_surface_ranges fixes the axis ranges and then has compose_device_matrix fold axis scaling,
// transform and drawing size into one matrix, which map_point_irregular applies to points. The
// surface axis settings and the z side are globals that carry state between calls, and the value
// limits come from the shared plot keywords.
SurfaceAxisSettings surface_axis_settings = {0, 0.0f, 0};
// Written when setup_surface_ranges sets up axes and read when it draws, so a drawing call with
// mode 2 uses the side left by the previous set-up.
int32_t surface_z_side = 6;

namespace {

const float* float_data(const VariableRecord* v) {
    return static_cast<const float*>(v->value.array.descriptor->data);
}

// The argument as floats: itself when it is a float array, else a
// conversion the caller releases.
VariableRecord* float_array_of(VariableRecord* v, VariableRecord** converted) {
    if (!is_array(v)) raise_error_var(MC_MUST_BE_ARRAY, v, MSG_ERROR);
    require_numbers(v);
    // A different record coming back means a conversion was made; only then is converted set, so
    // the caller's own variable is not released by mistake.
    VariableRecord* f = convert_to_type(v, TYPE_FLOAT);
    *converted = f != v ? f : nullptr;
    return f;
}

// The number of dimensions after leading dimensions of 1 are dropped.
int32_t rank_without_leading_ones(const ArrayDescriptor* d, const int32_t** dims) {
    // The last dimension is kept even if it is 1. Dimensions 1, 1, 5 give rank 1 with dims
    // pointing at the 5, while 5, 1 stays rank 2 because trailing ones are not dropped. The
    // pointer refers into the descriptor and lives no longer than it.
    int32_t first = 0;
    while (first + 1 < d->dimension_count && d->dimensions[first] == 1) ++first;
    *dims = d->dimensions + first;
    return d->dimension_count - first;
}

// Widens a running range by one value. NaN is skipped, but infinities count. Until a first usable
// value arrives, low and high are left untouched, so callers test the started flag afterwards and
// fill in the range themselves.
void track(float v, float* low, float* high, bool* started) {
    if (std::isnan(v)) return;
    if (!*started) {
        *low = *high = v;
        *started = true;
        return;
    }
    if (v < *low) *low = v;
    if (v > *high) *high = v;
}

bool cut_off(double v, double min_value, int32_t min_given, double max_value, int32_t max_given) {
    // The comparisons are strict, so a value equal to a limit stays, and NaN compares false and is
    // not cut. With a minimum of 2 given, 1.5 is cut and 2 is kept.
    return (min_given && v < min_value) || (max_given && v > max_value);
}

// Linear interpolation in a vector at a fractional index (clamped to it).
double vector_at(const float* c, int32_t n, double v) {
    if (n <= 0 || !std::isfinite(v)) return v;
    double lo = std::trunc(v);
    if (lo < 0) lo = 0;
    if (lo > n - 1) lo = n - 1;
    const int32_t i = static_cast<int32_t>(lo);
    const double f = v - lo;
    // A fraction close enough to zero returns the stored element exactly, and the last element has
    // no right-hand neighbour to blend with. Otherwise index 1.25 gives c[1] plus a quarter of the
    // step to c[2].
    if (std::fabs(f) <= k_fraction_zero || i + 1 >= n) return c[i];
    return c[i] + f * (static_cast<double>(c[i + 1]) - c[i]);
}

// Bilinear interpolation in a coordinate array of rows of nx at (x, y).
double array_at(const float* c, int32_t count, int32_t nx, double x, double y) {
    if (nx <= 0 || count < nx || !std::isfinite(x) || !std::isfinite(y)) return 0.0;
    // Elements beyond the last full row are ignored by the integer division.
    const int32_t ny = count / nx;
    const double ix = std::clamp(std::trunc(x), 0.0, static_cast<double>(nx - 1));
    const double iy = std::clamp(std::trunc(y), 0.0, static_cast<double>(ny - 1));
    const int32_t i = static_cast<int32_t>(ix), j = static_cast<int32_t>(iy);
    double fx = x - ix, fy = y - iy;
    if (std::fabs(fx) <= k_fraction_zero) fx = 0.0;
    if (std::fabs(fy) <= k_fraction_zero) fy = 0.0;
    // On the last column or row the neighbour index falls back to the cell itself, so the
    // difference is zero and nothing past the array is read.
    const int32_t i1 = std::min(i + 1, nx - 1), j1 = std::min(j + 1, ny - 1);
    auto at = [&](int32_t a, int32_t b) { return static_cast<double>(c[static_cast<int64_t>(b) * nx + a]); };
    const double bottom = at(i, j) + fx * (at(i1, j) - at(i, j));
    const double top = at(i, j1) + fx * (at(i1, j1) - at(i, j1));
    return bottom + fy * (top - bottom);
}

}  // namespace

// The z, x and y pointers in the structure may point into these conversions, so they must not be
// used after this call. Clearing the entries keeps a second call from releasing the same record
// again.
void release_surface_arguments(SurfaceArguments* surface) {
    for (VariableRecord*& v : surface->converted) {
        release_if_temporary(v);
        v = nullptr;
    }
}

// Builds one array of interleaved points, either from a single array whose first dimension is 2 or
// 3, or from two or three equally long vectors. The result belongs to the caller. A count outside
// 1 to 3 returns null before minimum and maximum are written; a failed finite check returns null
// after they have been.
VariableRecord* points_from_arguments(int32_t count, VariableRecord** arguments, float* minimum, float* maximum,
                                      int32_t finite_check) {
    if (count < 1 || count > 3) return nullptr;
    TemporaryGuard held;
    VariableRecord* result = nullptr;
    int32_t components, n;
    if (count == 1) {
        VariableRecord* v = arguments[0];
        if (!is_array(v)) raise_error_var(MC_MUST_BE_ARRAY, v, MSG_ERROR);
        require_numbers(v);
        const ArrayDescriptor* d = v->value.array.descriptor;
        components = d->dimensions[0];
        if (components != 2 && components != 3) raise_error(MC_POINT_ARRAY_SHAPE, MSG_ERROR);
        n = d->element_count / components;
        float* data = static_cast<float*>(make_array_data(TYPE_FLOAT, d->dimension_count, d->dimensions, false, &result));
        // The guard owns the new array from here on, so an error raised in the conversion below
        // does not leak it.
        held.hold(result);
        if (v->type == TYPE_FLOAT) {
            std::memcpy(data, d->data, static_cast<size_t>(d->element_count) * sizeof(float));
        } else {
            VariableRecord* converted = nullptr;
            float_array_of(v, &converted);
            held.hold(converted);
            std::memcpy(data, float_data(converted), static_cast<size_t>(d->element_count) * sizeof(float));
        }
    } else {
        components = count;
        n = -1;
        const float* sources[3] = {};
        for (int32_t c = 0; c < count; ++c) {
            VariableRecord* converted = nullptr;
            VariableRecord* f = float_array_of(arguments[c], &converted);
            held.hold(converted);
            const int32_t m = f->value.array.descriptor->element_count;
            // The initial -1 lets the first vector set the length; later ones must match it.
            if (n >= 0 && m != n) raise_error(MC_COORDINATE_LENGTHS, MSG_ERROR);
            n = m;
            sources[c] = float_data(f);
        }
        const int32_t dims[2] = {count, n};
        float* data = static_cast<float*>(make_array_data(TYPE_FLOAT, 2, dims, false, &result));
        held.hold(result);
        // Two vectors of 4 elements become a 2 by 4 array stored as x0, y0, x1, y1 and so on.
        for (int32_t i = 0; i < n; ++i)
            for (int32_t c = 0; c < count; ++c) data[static_cast<size_t>(i) * count + c] = sources[c][i];
    }
    const float* p = float_data(result);
    // Seeding from the first point means the loop only has to widen the range. A component that
    // was not supplied gets the range 0 to 0.
    for (int32_t c = 0; c < 3; ++c) minimum[c] = maximum[c] = c < components ? p[c] : 0.0f;
    bool finite = true;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < components; ++c) {
            const float v = p[static_cast<size_t>(i) * components + c];
            if (!std::isfinite(v)) finite = false;
            if (v < minimum[c]) minimum[c] = v;
            if (v > maximum[c]) maximum[c] = v;
        }
    if (finite_check && !finite) {
        raise_message(MC_NOT_FINITE, MSG_CONTINUE);
        return nullptr;   // the guard releases the points
    }
    return held.keep(result);
}

// Packs y, or x and y, into 3 by n points with a constant z. The shorter vector decides n. The
// data pointer refers to the array held in temporary, so the caller must keep that record until
// the points are no longer needed.
void prepare_plot_points(VariableRecord* x, VariableRecord* y, int32_t polar, float z, float** data, int32_t* count,
                         float* minimum, float* maximum, double min_value, int32_t min_given, double max_value,
                         int32_t max_given, VariableRecord** temporary) {
    VariableRecord* x_converted = nullptr;
    VariableRecord* y_converted = nullptr;
    ScopeGuard release([&] {
        release_if_temporary(x_converted);
        release_if_temporary(y_converted);
    });
    const VariableRecord* yf = float_array_of(y, &y_converted);
    int32_t n = yf->value.array.descriptor->element_count;
    const float* xs = nullptr;
    if (x != nullptr) {
        const VariableRecord* xf = float_array_of(x, &x_converted);
        n = std::min(n, xf->value.array.descriptor->element_count);
        xs = float_data(xf);
    }
    const float* ys = float_data(yf);
    const int32_t dims[2] = {3, n};
    float* out = static_cast<float*>(make_array_data(TYPE_FLOAT, 2, dims, false, temporary));
    bool x_started = false, y_started = false;
    for (int32_t i = 0; i < n; ++i) {
        float v = ys[i];
        // A cut value is replaced rather than removed, so point i still belongs to element i of
        // the input.
        if (cut_off(v, min_value, min_given, max_value, max_given)) v = missing_value_float;
        float px, py;
        if (xs == nullptr) {
            px = static_cast<float>(i);
            py = v;
        } else if (polar) {
            // In polar form x holds the radius and y the angle in radians: radius 2 at angle 0
            // gives the point (2, 0). The ranges below are tracked on the converted coordinates,
            // not on radius and angle.
            px = static_cast<float>(xs[i] * std::cos(static_cast<double>(v)));
            py = static_cast<float>(xs[i] * std::sin(static_cast<double>(v)));
        } else {
            px = xs[i];
            py = v;
        }
        float* point = out + 3 * static_cast<size_t>(i);
        point[0] = px;
        point[1] = py;
        point[2] = z;
        if (xs != nullptr) track(px, &minimum[0], &maximum[0], &x_started);
        track(py, &minimum[1], &maximum[1], &y_started);
    }
    if (xs == nullptr) {
        minimum[0] = 0.0f;
        // Without x the element index serves as x, so 5 values span 0 to 4 and need no tracking.
        maximum[0] = static_cast<float>(n - 1);
    }
    // No usable value was seen, so the range is marked missing instead of keeping whatever the
    // caller passed in.
    if (!x_started && xs != nullptr) minimum[0] = maximum[0] = missing_value_float;
    if (!y_started) minimum[1] = maximum[1] = missing_value_float;
    minimum[2] = maximum[2] = z;
    *data = out;
    *count = n;
}

// Checks the shapes and records float views of the arguments. On success the structure owns the
// conversions its pointers may refer to, and the caller has to call release_surface_arguments.
// Leading dimensions of 1 are dropped before the ranks are compared.
void check_surface_arguments(int32_t count, VariableRecord** arguments, SurfaceArguments* surface,
                             int32_t irregular) {
    *surface = SurfaceArguments{};
    if ((count != 1 && count != 3) || (irregular && count != 3)) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    // If a later argument is rejected, the conversions already made are released.
    ScopeGuard on_error([&] { release_surface_arguments(surface); });
    const float* data[3] = {};
    int32_t ranks[3] = {};
    const int32_t* dims[3] = {};
    int32_t counts[3] = {};
    for (int32_t i = 0; i < count; ++i) {
        surface->arguments[i] = arguments[i];
        VariableRecord* f = float_array_of(arguments[i], &surface->converted[i]);
        const ArrayDescriptor* d = f->value.array.descriptor;
        data[i] = float_data(f);
        ranks[i] = rank_without_leading_ones(d, &dims[i]);
        counts[i] = d->element_count;
    }
    // The arguments arrive in the order z, x, y. With z alone, x and y stay null with counts of 0,
    // which prepare_surface_grid takes as a request for index coordinates.
    surface->z = data[0];
    surface->x = data[1];
    surface->y = data[2];
    surface->z_rank = ranks[0];
    surface->x_rank = ranks[1];
    surface->y_rank = ranks[2];
    surface->x_count = counts[1];
    surface->y_count = counts[2];
    if (irregular) {
        surface->nx = counts[0];
        surface->ny = 1;
        // Only the element totals are compared here; the ranks of the three arrays may differ.
        if (counts[1] != counts[0] || counts[2] != counts[0]) raise_error(MC_ELEMENT_COUNTS_DIFFER, MSG_ERROR);
    } else {
        if (ranks[0] != 2)
            raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 2, variable_display_name(arguments[0]));
        surface->nx = dims[0][0];
        surface->ny = dims[0][1];
        if (count == 3) {
            const int32_t nx = surface->nx, ny = surface->ny;
            // For a 4 by 3 z, x may be a vector of 4 or a 4 by 3 array, and y a vector of 3 or a 4
            // by 3 array.
            auto fits = [&](int32_t i, int32_t length) {
                return (ranks[i] == 1 && counts[i] == length) ||
                       (ranks[i] == 2 && dims[i][0] == nx && dims[i][1] == ny);
            };
            if (!fits(1, nx) || !fits(2, ny)) raise_error(MC_ELEMENT_COUNTS_DIFFER, MSG_ERROR);
        }
    }
    // From here the caller owns the conversions, so the guard must not release them.
    on_error.dismiss();
}

// Writes one (x, y, z) point per grid cell into a 3 by nx by ny array that the caller receives
// through temporary. The minimum and maximum arrays need no initial values, since each component
// is either tracked, set from the index range or marked missing.
void prepare_surface_grid(const SurfaceArguments* s, float* minimum, float* maximum, double min_value,
                          int32_t min_given, double max_value, int32_t max_given, VariableRecord** temporary) {
    const int32_t nx = s->nx, ny = s->ny;
    const int32_t dims[3] = {3, nx, ny};
    float* out = static_cast<float*>(make_array_data(TYPE_FLOAT, 3, dims, false, temporary));
    bool started[3] = {false, false, false};
    const int64_t n = static_cast<int64_t>(nx) * ny;
    for (int64_t k = 0; k < n; ++k) {
        // The x index runs fastest: with nx of 4, element 7 is column 3 of row 1.
        const int32_t i = static_cast<int32_t>(k % nx), j = static_cast<int32_t>(k / nx);
        float x = static_cast<float>(i), y = static_cast<float>(j);
        // A vector supplies one coordinate per column or row, while a two-dimensional array
        // supplies one per cell.
        if (s->x != nullptr) x = s->x_rank == 1 ? s->x[i] : s->x[k];
        if (s->y != nullptr) y = s->y_rank == 1 ? s->y[j] : s->y[k];
        float z = s->z[k];
        const bool cut = cut_off(z, min_value, min_given, max_value, max_given);
        if (cut) z = missing_value_float;
        float* point = out + 3 * k;
        point[0] = x;
        point[1] = y;
        point[2] = z;
        if (s->x != nullptr) track(x, &minimum[0], &maximum[0], &started[0]);
        if (s->y != nullptr) track(y, &minimum[1], &maximum[1], &started[1]);
        // A cut z stays in the grid as a missing value but does not affect the z range.
        if (!cut) track(z, &minimum[2], &maximum[2], &started[2]);
    }
    if (s->x == nullptr) {
        minimum[0] = 0.0f;
        maximum[0] = static_cast<float>(nx - 1);
    }
    if (s->y == nullptr) {
        minimum[1] = 0.0f;
        maximum[1] = static_cast<float>(ny - 1);
    }
    // Coordinates taken from the index already have their range from above, so only supplied ones
    // without a usable value, and z, are marked missing.
    for (int32_t c = 0; c < 3; ++c)
        if (!started[c] && !(c == 0 && s->x == nullptr) && !(c == 1 && s->y == nullptr))
            minimum[c] = maximum[c] = missing_value_float;
}

// Takes a grid position through coordinate lookup, optional logarithm and scaling to a device
// position. If the grid has a matrix, it must come from compose_device_matrix, because this path
// applies neither the axis scale nor the drawing size itself.
void map_point_irregular(const GridDescription* grid, const float* input, float* output, const CoordContext* context,
                         int32_t logarithm) {
    double p[3] = {input[0], input[1], input[2]};
    // Both lookups need the original grid position, so it is saved before p[1] and p[0] are
    // overwritten.
    const double gx = p[0], gy = p[1];
    if (grid->y_irregular && grid->y != nullptr)
        p[1] = grid->y_kind == 1 ? vector_at(grid->y, grid->y_count, gy) : array_at(grid->y, grid->y_count, grid->nx, gx, gy);
    if (grid->x_irregular && grid->x != nullptr)
        p[0] = grid->x_kind == 1 ? vector_at(grid->x, grid->x_count, gx) : array_at(grid->x, grid->x_count, grid->nx, gx, gy);
    if (logarithm)
        for (int32_t a = 0; a < 3; ++a) {
            const AxisRecord* axis = context->axes[a];
            if (axis == nullptr || !axis_is_logarithmic(axis)) continue;
            // A logarithmic axis works in exponents, so 100 becomes 2. Zero and negative values
            // have no logarithm and are put at the start of the axis range.
            p[a] = p[a] > 0.0 ? std::log10(p[a]) : axis->crange[0];
        }
    if (grid->has_matrix) {
        const float* m = grid->matrix;
        double t[4];
        for (int32_t i = 0; i < 4; ++i) t[i] = m[4 * i] * p[0] + m[4 * i + 1] * p[1] + m[4 * i + 2] * p[2] + m[4 * i + 3];
        // The fourth component is the divisor for perspective, so zero has no finite image and is
        // an error.
        if (t[3] == 0.0) raise_error(MC_ZERO_HOMOGENEOUS, MSG_ERROR);
        for (int32_t a = 0; a < 3; ++a) output[a] = static_cast<float>(t[3] == 1.0 ? t[a] : t[a] / t[3]);
        return;
    }
    const DeviceDescriptor* device = require_device();
    for (int32_t a = 0; a < 3; ++a) {
        const AxisRecord* axis = context->axes[a];
        output[a] = axis != nullptr ? static_cast<float>(axis->scale[0] + axis->scale[1] * p[a]) : static_cast<float>(p[a]);
    }
    // The axis scale yields a fraction of the drawing area. With scale 0.1 and 0.2, a value of 3
    // gives 0.7, which is 700 on a device 1000 units wide. The z value is left unscaled.
    output[0] *= static_cast<float>(device->drawing_size_x);
    output[1] *= static_cast<float>(device->drawing_size_y);
}

// Gives the range of the values that pass the limits in the shared plot keywords. If none passes,
// it returns false and both results are 0.
bool finite_min_max(VariableRecord* variable, double* minimum, double* maximum) {
    *minimum = *maximum = 0.0;
    VariableRecord* converted = nullptr;
    ScopeGuard release([&] { release_if_temporary(converted); });
    VariableRecord* f = convert_to_type(variable, TYPE_DOUBLE);
    if (f != variable) converted = f;
    const ElementView view = element_view(f, true);
    const ValueLimits& limits = plot_keywords.limits;
    bool found = false;
    for (int32_t i = 0; i < view.count; ++i) {
        const double v = view.at<double>(i);
        if (!passes_value_limits(v, limits)) continue;
        if (!found || v < *minimum) *minimum = v;
        if (!found || v > *maximum) *maximum = v;
        found = true;
    }
    return found;
}

// Merges axis scaling, the context's transform and the drawing size into one matrix, so that
// mapping a point takes a single multiplication. Without a transform only has_matrix is cleared
// and the matrix entries are left as they were.
void compose_device_matrix(const CoordContext* context, GridDescription* grid) {
    grid->has_matrix = context->transform != nullptr;
    if (!grid->has_matrix) return;
    const DeviceDescriptor* device = require_device();
    const float* g = context->transform;
    for (int32_t i = 0; i < 4; ++i) {
        double translation = g[4 * i + 3];
        for (int32_t a = 0; a < 3; ++a) {
            const AxisRecord* axis = context->axes[a];
            const double offset = axis != nullptr ? axis->scale[0] : 0.0;
            const double factor = axis != nullptr ? axis->scale[1] : 1.0;
            // Since g * (offset + factor * p) equals g * offset + (g * factor) * p, the offset
            // moves into the translation. An element of 2 with offset 0.1 and factor 0.5 becomes 1
            // and adds 0.2.
            translation += g[4 * i + a] * offset;
            grid->matrix[4 * i + a] = static_cast<float>(g[4 * i + a] * factor);
        }
        grid->matrix[4 * i + 3] = static_cast<float>(translation);
    }
    // Only the x and y rows are scaled, including their translation. The w row stays unscaled, so
    // the division by it still gives device units.
    const float size[2] = {static_cast<float>(device->drawing_size_x), static_cast<float>(device->drawing_size_y)};
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = 0; j < 4; ++j) grid->matrix[4 * i + j] *= size[i];
}

// Mode 1 only sets up the axes and the matrix, mode 2 only draws, and mode 3 does both for the z
// axis alone; other modes do both for all three. A drawing-only call relies on an earlier set-up
// and does not touch the grid.
void setup_surface_ranges(const SurfaceArguments* surface, int32_t opposite_axes, CoordContext* context,
                          int32_t mode, GridDescription* grid) {
    const bool set_up = mode != 2, draw = mode != 1;
    AxisRecord* z_axis = context->axes[AXIS_Z];
    if (set_up) {
        const int32_t setting = surface_axis_settings.z_axis;
        // This suppresses drawing only; the z range and scale are still set up below.
        if (setting < 0) z_axis->style |= AXIS_NONE;
        // Settings 1 to 4 select sides 4 to 7, and other values fall back to side 6.
        surface_z_side = setting >= 1 && setting <= 4 ? 3 + setting : 6;
    }
    const int32_t first = mode == 3 ? AXIS_Z : AXIS_X;
    for (int32_t a = first; a <= AXIS_Z; ++a) {
        AxisRecord* axis = context->axes[a];
        if (set_up) {
            // Two different limits in range are taken as an explicit choice and override the data.
            if (axis->range[0] != axis->range[1]) {
                std::copy(axis->range, axis->range + 2, axis->crange);
            } else {
                VariableRecord* variable = surface->arguments[a == AXIS_Z ? 0 : a];
                if (variable != nullptr) {
                    double low = 0.0, high = 0.0;
                    if (a == AXIS_Z) {
                        // The return value can be ignored because both limits are 0 when nothing
                        // passes.
                        finite_min_max(variable, &low, &high);
                        if (surface_axis_settings.z_base_given) {
                            // The range is stretched to include the base, so a base of -5 under
                            // data from 0 to 10 gives -5 to 10.
                            low = std::min<double>(low, surface_axis_settings.z_base);
                            high = std::max<double>(high, surface_axis_settings.z_base);
                        }
                    } else {
                        const float* v = a == AXIS_X ? surface->x : surface->y;
                        const int32_t n = a == AXIS_X ? surface->x_count : surface->y_count;
                        for (int32_t i = 0; i < n; ++i) {
                            if (i == 0 || v[i] < low) low = v[i];
                            if (i == 0 || v[i] > high) high = v[i];
                        }
                    }
                    axis->crange[0] = static_cast<float>(low);
                    axis->crange[1] = static_cast<float>(high);
                    // Compared after narrowing to float, so limits that differ only in double
                    // precision are caught too. Constant data would otherwise give an axis of zero
                    // length.
                    if (axis->crange[0] == axis->crange[1]) axis->crange[1] = axis->crange[0] + k_range_separation;
                } else {
                    const int32_t n = a == AXIS_X ? surface->nx : surface->ny;
                    axis->crange[0] = 0.0f;
                    // A grid of 5 columns spans 0 to 4, or 0 to 5 when AXIS_NO_ZERO is set.
                    axis->crange[1] = static_cast<float>((axis->style & AXIS_NO_ZERO) ? n : n - 1);
                }
            }
            axis_setup(axis, a, 0);
        }
        if (draw && !(axis->style & AXIS_NONE)) {
            const int32_t side = a == AXIS_X ? SIDE_BOTTOM : a == AXIS_Y ? SIDE_LEFT : surface_z_side;
            draw_axis(axis, side, 1);
            if (opposite_axes && !(axis->style & AXIS_NO_BOX)) {
                // For z the opposite side is two steps round the four sides 4 to 7: side 6 pairs
                // with 4, and 7 with 5.
                const int32_t other = a == AXIS_X ? SIDE_TOP : a == AXIS_Y ? SIDE_RIGHT : 4 + ((side - 4 + 2) & 3);
                draw_axis(axis, other, 0);
            }
        }
    }
    // Runs after the loop because the matrix takes in the scale of all three axes. In mode 3 the x
    // and y scales are used as they already stand.
    if (set_up) compose_device_matrix(context, grid);
}
