// TRIGRID: gridding of triangulated data in the plane and on the sphere.
#include "numeric/geometry/gridding.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "core/runtime/structure_values.h"
#include "include/builtin_api.h"
#include "numeric/geometry/extrapolation.h"
#include "numeric/geometry/quintic.h"
#include "numeric/geometry/sphere_interpolation.h"
#include "numeric/geometry/triangle_fill.h"
#include "numeric/geometry/triangulation_formats.h"
#include "numeric/kernels/index_validation.h"

// Implements TRIGRID, which turns values at scattered nodes into a regular grid, from a triangle
// list in the plane or a mesh structure on the sphere. grid_triangulated_builtin reads the
// keywords, fills this global context step by step (work type, nodes, triangles, limits, spacing,
// grid) and then runs the spherical or the planar fill. The planar steps take no arguments and
// work from the context, so a field must be set before the step that reads it. node_value and
// store_real_cell keep the work type out of the numeric code.
GriddingContext gridding;
// A share of one cell: line_count ignores a smaller leftover, and the x and y tolerances are this
// share of the spacing.
const float grid_tolerance_fraction = 1.0e-3f;

namespace {

// Without a spacing argument a planar grid has this many cells per axis.
constexpr double DEFAULT_CELLS = 50;
// Cells of one grid, at most.
constexpr int64_t MOST_CELLS = INT32_MAX / 16;
constexpr double DEGREES_TO_RADIANS = std::numbers::pi / 180;

// Keyword targets.
int32_t degrees_flag = 0;
// EXTRAPOLATE carries the list of boundary nodes and also switches the quintic form on.
int32_t boundary_present = 0;
VariableRecord* boundary_argument = nullptr;
int32_t gridded_flag = 0;
// INPUT supplies the array that is gridded into, which also fixes the grid size and the work type.
int32_t into_present = 0;
VariableRecord* into_argument = nullptr;
int32_t map_flag = 0;
int32_t upper_present = 0;
double upper_value = 0;
int32_t lower_present = 0;
double lower_value = 0;
// MISSING; whether it was given matters apart from its value, since 0 is a valid choice.
int32_t outside_present = 0;
double outside_value = 0;
int32_t quintic_flag = 0;
int32_t sphere_present = 0;
VariableRecord* sphere_argument = nullptr;
float map_scaling_buffer[4];
// The scaling is used only when exactly four values were received.
KeywordArrayTarget map_scaling_target{map_scaling_buffer, 4, 4, 0};
int32_t wrap_flag = 0;
int32_t xgrid_present = 0;
VariableRecord* xgrid_output = nullptr;
int32_t ygrid_present = 0;
VariableRecord* ygrid_output = nullptr;
// The targets are file-wide, so a nested call overwrites them. The builtin therefore copies what
// it needs right after process_arguments. The entries are in alphabetical order and end with a
// null name.
KeywordDescriptor trigrid_keywords[] = {
    {"DEGREES", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &degrees_flag},
    {"EXTRAPOLATE", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &boundary_present, &boundary_argument},
    {"GRIDDED", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &gridded_flag},
    {"INPUT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &into_present, &into_argument},
    {"MAP", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &map_flag},
    {"MAX_VALUE", TYPE_DOUBLE, 1, 0, &upper_present, &upper_value},
    {"MIN_VALUE", TYPE_DOUBLE, 1, 0, &lower_present, &lower_value},
    {"MISSING", TYPE_DOUBLE, 1, 0, &outside_present, &outside_value},
    {"QUINTIC", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &quintic_flag},
    {"SPHERE", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &sphere_present, &sphere_argument},
    {"UV_SCALE", TYPE_FLOAT, 1, KW_ARRAY, nullptr, &map_scaling_target},
    {"WRAP", TYPE_INT32, 1, KW_CLEAR, nullptr, &wrap_flag},
    {"XGRID", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &xgrid_present, &xgrid_output},
    {"YGRID", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &ygrid_present, &ygrid_output},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Complex types count as floating here; the steps that need real values refuse them separately.
bool is_floating(int32_t type) {
    return type == TYPE_FLOAT || type == TYPE_DOUBLE || type == TYPE_COMPLEX || type == TYPE_DOUBLE_COMPLEX;
}

[[noreturn]] void bad_limits_range() { raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "grid limits"); }

// The number of grid lines over range at spacing: one more than the whole
// cells, and one more again when a part cell is left over.
int32_t line_count(double range, double spacing) {
    // Range 10 at spacing 2.5 gives q = 4 and 5 lines; at spacing 3 it gives q = 3.33 and also 5
    // lines, the last one beyond the range. Rounding does no harm: 2.99999 and 3.0 both give 4
    // lines.
    const double q = range / spacing;
    // isless is false for NaN, so a bad quotient is refused here before the cast to an integer.
    if (!std::isless(q, static_cast<double>(MOST_CELLS))) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "grid size");
    const double k = std::trunc(q);
    return static_cast<int32_t>(k + grid_tolerance_fraction <= q ? k + 2 : k + 1);
}

// The grid of the spherical form: every node's gradient once, then every
// cell; a cell whose interpolation fails takes the outside value (0 when
// none is given).
void grid_on_sphere(const float* xyz, const int32_t* end, const int32_t* adjacency, const float* w, float* gradients) {
    GriddingContext& g = gridding;
    const int32_t n = g.node_count;
    // The coordinates are stored as all x, then all y, then all z, while the gradients are stored
    // three to a node.
    const float *x = xyz, *y = xyz + n, *z = xyz + 2 * static_cast<int64_t>(n);
    std::memset(gradients, 0, sizeof(float) * 3 * static_cast<size_t>(n));
    // The sphere routines number nodes from 1. With fewer than 7 nodes no gradient is estimated
    // and the status stays -1, so every node is flat.
    for (int32_t k = 1; k <= n; ++k) {
        int32_t status = -1;
        float* gradient = gradients + 3 * static_cast<int64_t>(k - 1);
        if (n >= 7) sphere_node_gradient(n, k, x, y, z, w, adjacency, end, gradient, &status);
        if (status < 0) gradient[0] = gradient[1] = gradient[2] = 0;   // no estimate: a flat node
    }
    const double failed = g.outside_given ? g.outside : 0;
    // The start node is carried from cell to cell, so the search for a cell begins where the one
    // before it ended.
    int32_t start = 1;
    for (int32_t j = 0; j < g.ny; ++j) {
        const double latitude = static_cast<double>(g.ymin) + static_cast<double>(j) * g.dy;
        for (int32_t i = 0; i < g.nx; ++i) {
            const double longitude = static_cast<double>(g.xmin) + static_cast<double>(i) * g.dx;
            float value = 0;
            int32_t status = -1;
            sphere_interpolate_point(n, latitude, longitude, x, y, z, w, adjacency, end, 1, gradients, &start, &value,
                                     &status);
            // The next call needs a valid node number, whatever the last one left behind.
            if (start < 1 || start > n) start = 1;
            store_real_cell(i + static_cast<int64_t>(g.nx) * j, status >= 0 ? value : failed);
        }
    }
}

// The triangles of nodes on a warped d0 x d1 grid: two per cell, with one
// more column of cells joining the last node column to the first when wrap.
void gridded_triangles(int32_t d0, int32_t d1, bool wrap, int32_t* t) {
    // For d0 = 3 and d1 = 2 there are 2 columns and 4 triangles, the first two being 0, 1, 4 and
    // 0, 4, 3. With wrap, a third cell joins column 2 to column 0 as 2, 0, 3 and 2, 3, 5. The
    // caller must provide 6 entries per cell.
    const int32_t columns = d0 - 1 + (wrap ? 1 : 0);
    for (int32_t r = 0; r + 1 < d1; ++r)
        for (int32_t a = 0; a < columns; ++a) {
            const int32_t b = a + 1 == d0 ? 0 : a + 1;
            const int32_t p = a + d0 * r, q = b + d0 * r;
            const int32_t cell[6] = {p, q, q + d0, p, q + d0, p + d0};
            std::memcpy(t, cell, sizeof cell);
            t += 6;
        }
}

}  // namespace

// Gives the real part for the complex types. Only for the planar form: there the values have the
// work type, while spherical values are float even when the work type is double. The index is not
// checked, so index lists must be validated first.
double node_value(int32_t k) {
    const GriddingContext& g = gridding;
    switch (g.work_type) {
    case TYPE_FLOAT: return static_cast<const float*>(g.values)[k];
    case TYPE_DOUBLE: return static_cast<const double*>(g.values)[k];
    case TYPE_COMPLEX: return static_cast<const ComplexFloat*>(g.values)[k].re;
    default: return static_cast<const ComplexDouble*>(g.values)[k].re;
    }
}

// The cut-offs themselves pass, and so does a NaN value, because both comparisons are false for
// it.
bool node_passes_cutoffs(int32_t k) {
    const GriddingContext& g = gridding;
    if (!g.upper_given && !g.lower_given) return true;
    const double v = node_value(k);
    if (g.upper_given && v > g.upper) return false;
    if (g.lower_given && v < g.lower) return false;
    return true;
}

// Does nothing for the complex work types. The element is the column plus nx times the row.
void store_real_cell(int64_t element, double value) {
    if (gridding.work_type == TYPE_FLOAT)
        static_cast<float*>(gridding.grid)[element] = static_cast<float>(value);
    else if (gridding.work_type == TYPE_DOUBLE)
        static_cast<double*>(gridding.grid)[element] = value;
}

VariableRecord* grid_triangulated_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, trigrid_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    const bool degrees = degrees_flag != 0, gridded = gridded_flag != 0, wrap = wrap_flag != 0;
    VariableRecord* const boundary = boundary_present ? boundary_argument : nullptr;
    VariableRecord* const into = into_present ? into_argument : nullptr;
    VariableRecord* const mesh = sphere_present ? sphere_argument : nullptr;
    VariableRecord* const xgrid = xgrid_present ? xgrid_output : nullptr;
    VariableRecord* const ygrid = ygrid_present ? ygrid_output : nullptr;
    const bool sphere = mesh != nullptr;

    // The map projection may run user code that grids again: the context of
    // this call is put back when an inner call ends.
    GriddingContext& g = gridding;
    const GriddingContext outer = g;
    ScopeGuard restore_outer([&] { gridding = outer; });
    // Starts from an empty context, so that no pointer or flag of an earlier call is taken for one
    // of this call.
    g = GriddingContext{};
    g.upper_given = upper_present != 0;
    g.upper = upper_value;
    g.lower_given = lower_present != 0;
    g.lower = lower_value;
    g.outside_given = outside_present != 0;
    g.outside = outside_value;
    // Extrapolation evaluates edge quintics and node gradients, so a boundary list forces the
    // quintic form and its derivative estimates.
    g.quintic = quintic_flag != 0 || boundary != nullptr;
    g.map = map_flag != 0;
    if (map_scaling_target.count_received == 4)
        std::memcpy(g.map_scaling, map_scaling_buffer, sizeof g.map_scaling);
    else
        g.map_scaling[0] = 0, g.map_scaling[1] = 1, g.map_scaling[2] = 0, g.map_scaling[3] = 1;
    if (count < 1) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);

    // The work type: the INPUT array's, else the values' when floating.
    if (into != nullptr) {
        if (!is_floating(into->type)) raise_error(MC_INVALID_TYPE_CODE, MSG_ERROR);
        require_array(into);
        const ArrayDescriptor* d = into->value.array.descriptor;
        if (d->dimension_count != 2)
            raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 2, variable_display_name(into));
        g.nx = d->dimensions[0];
        g.ny = d->dimensions[1];
        g.work_type = into->type;
        if (sphere && g.work_type != TYPE_FLOAT && g.work_type != TYPE_DOUBLE) raise_error(MC_INVALID_TYPE_CODE, MSG_ERROR);
    } else {
        // The spherical form has no x and y arguments, so its values come first.
        const int32_t values_place = sphere ? 0 : 2;
        const int32_t type = count > values_place ? positional[values_place]->type : static_cast<int32_t>(TYPE_FLOAT);
        // Integer values are gridded as float, and so is every spherical call without INPUT.
        g.work_type = !sphere && is_floating(type) ? type : TYPE_FLOAT;
    }

    // Every positional argument is an array, converted to its wanted type.
    TemporaryGuard guard;
    // The planar order is x, y, values, triangles, spacing, limits; the spherical order is values,
    // spacing, limits. A place of -1 matches no argument.
    const int32_t values_place = sphere ? 0 : 2, spacing_place = sphere ? 1 : 4, limits_place = sphere ? 2 : 5;
    const int32_t triangles_place = sphere || gridded ? -1 : 3;
    VariableRecord* converted[6] = {};
    for (int32_t a = 0; a < count && a < 6; ++a) {
        // The place keeps its position but stays null in converted, so data_of and count_of must
        // not be called for it in this form.
        if (gridded && !sphere && a == 3) continue;   // the triangle place, not read
        VariableRecord* v = positional[a];
        require_array(v);
        require_numbers(v);
        int32_t want = TYPE_FLOAT;
        if (a == triangles_place) want = TYPE_INT32;
        if (a == values_place) want = sphere ? TYPE_FLOAT : g.work_type;
        VariableRecord* c = convert_to_type(v, want);
        // Conversion can hand back the argument itself, which belongs to the caller; only a new
        // temporary is given to the guard.
        if (c != v) guard.hold(c);
        converted[a] = c;
    }
    // Checked after the loop, which stops at 6 by itself to stay within converted.
    if (count > 6) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    if (g.quintic && (g.work_type == TYPE_COMPLEX || g.work_type == TYPE_DOUBLE_COMPLEX))
        raise_error(MC_QUINTIC_COMPLEX, MSG_ERROR);
    auto data_of = [&](int32_t a) { return converted[a]->value.array.descriptor->data; };
    auto count_of = [&](int32_t a) { return converted[a]->value.array.descriptor->element_count; };

    const float* xyz = nullptr;
    const int32_t* mesh_end = nullptr;
    const int32_t* mesh_adjacency = nullptr;
    if (sphere) {
        ArrayDescriptor* d = nullptr;
        xyz = static_cast<const float*>(structure_tag_data(mesh, MESH_XYZ_TAG, TYPE_FLOAT, 0, &d));
        if (d == nullptr) raise_error_var(MC_TOO_FEW_ELEMENTS, mesh, MSG_ERROR);
        g.node_count = d->element_count / 3;
        // More values than nodes are accepted and the rest are ignored; fewer would be read past
        // their end.
        if (g.node_count > count_of(values_place)) raise_error_var(MC_TOO_FEW_ELEMENTS, positional[values_place], MSG_ERROR);
        if (g.node_count < 3) raise_error_var(MC_TOO_FEW_ELEMENTS, mesh, MSG_ERROR);
        mesh_end = static_cast<const int32_t*>(structure_tag_data(mesh, MESH_END_TAG, TYPE_INT32, g.node_count, nullptr));
        // The last end entry tells how many adjacency entries the mesh uses, so that many are
        // required, and at least 1.
        const int32_t last = mesh_end[g.node_count - 1];
        ArrayDescriptor* ad = nullptr;
        mesh_adjacency =
            static_cast<const int32_t*>(structure_tag_data(mesh, MESH_ADJ_TAG, TYPE_INT32, last > 1 ? last : 1, &ad));
        const int64_t adjacency_count = ad != nullptr ? ad->element_count : 1;
        // The interpolation follows these indices from node to node, so the lists are checked
        // before any use.
        check_sphere_adjacency(SphereAdjacency{g.node_count, mesh_end, mesh_adjacency, adjacency_count}, "SPHERE mesh");
        for (int64_t k = 0; k < 3 * static_cast<int64_t>(g.node_count); ++k)
            if (!std::isfinite(xyz[k])) raise_error(MC_NOT_FINITE, MSG_ERROR);
        g.values = data_of(values_place);
    } else {
        if (count < 3) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
        g.node_count = count_of(0);
        if (count_of(1) != g.node_count || count_of(2) != g.node_count) raise_error(MC_ELEMENT_COUNTS_DIFFER, MSG_ERROR);
        g.x = static_cast<const float*>(data_of(0));
        g.y = static_cast<const float*>(data_of(1));
        g.values = data_of(2);
        // A node with no place would leave its triangles' cells silently empty.
        for (int32_t k = 0; k < g.node_count; ++k)
            if (!std::isfinite(g.x[k]) || !std::isfinite(g.y[k])) raise_error(MC_NOT_FINITE, MSG_ERROR);
        if (gridded) {
            const ArrayDescriptor* d = converted[0]->value.array.descriptor;
            if (d->dimension_count != 2)
                raise_error(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, 2, variable_display_name(positional[0]));
            const int32_t d0 = d->dimensions[0], d1 = d->dimensions[1];
            // Computed in 64 bits, since the product of two dimensions can exceed 32 bits. A 3 by
            // 2 node grid gives 4 triangles, or 6 with wrap.
            const int64_t triangles = 2 * static_cast<int64_t>(d0 - 1 + (wrap ? 1 : 0)) * (d1 - 1);
            // The bound keeps the number of list entries, three per triangle, within 32 bits.
            if (triangles > INT32_MAX / 3) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "node grid");
            int32_t* t = static_cast<int32_t*>(guard.scratch(3 * triangles, sizeof(int32_t)));
            gridded_triangles(d0, d1, wrap, t);
            g.triangles = t;
            g.triangle_count = static_cast<int32_t>(triangles);
        } else {
            if (count < 4) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
            const int32_t entries = count_of(3);
            if (entries < 3 || entries % 3 != 0) raise_error(MC_BAD_TRIANGLE_LIST, MSG_ERROR);
            g.triangles = static_cast<const int32_t*>(data_of(3));
            g.triangle_count = entries / 3;
            // Later steps use the entries as node indices without a check of their own, so every
            // one must lie in 0 to node_count - 1.
            check_indices_within(g.triangles, entries, 0, g.node_count - 1, "TRIGRID triangle list");
        }
    }

    // Limits: given, or the extent of the nodes that pass the cut-offs
    // (the whole sphere in the spherical form).
    if (count > limits_place) {
        if (count_of(limits_place) < 4) raise_error_var(MC_TOO_FEW_ELEMENTS, positional[limits_place], MSG_ERROR);
        const float* l = static_cast<const float*>(data_of(limits_place));
        // The order is xmin, ymin, xmax, ymax. isgreater is false for NaN, so NaN limits are
        // refused along with empty or reversed ones.
        if (!std::isgreater(l[2], l[0]) || !std::isgreater(l[3], l[1])) raise_error(MC_BAD_GRID_LIMITS, MSG_ERROR);
        g.xmin = l[0], g.ymin = l[1], g.xmax = l[2], g.ymax = l[3];
    } else if (sphere) {
        // Longitude spans a half turn each way and latitude half of that, in the unit that DEGREES
        // selects.
        const float half_turn = degrees ? 180.0f : static_cast<float>(std::numbers::pi);
        g.xmin = -half_turn, g.ymin = -half_turn / 2, g.xmax = half_turn, g.ymax = half_turn / 2;
    } else {
        bool any = false;
        for (int32_t k = 0; k < g.node_count; ++k) {
            if (!node_passes_cutoffs(k)) continue;
            // The first node that passes sets all four limits; later nodes only widen them.
            if (!any || g.x[k] < g.xmin) g.xmin = g.x[k];
            if (!any || g.x[k] > g.xmax) g.xmax = g.x[k];
            if (!any || g.y[k] < g.ymin) g.ymin = g.y[k];
            if (!any || g.y[k] > g.ymax) g.ymax = g.y[k];
            any = true;
        }
        if (!any) bad_limits_range();
    }
    const double xrange = static_cast<double>(g.xmax) - g.xmin, yrange = static_cast<double>(g.ymax) - g.ymin;
    // Also catches nodes that all share one x or one y, which leave a zero range, and infinite
    // limits given by the caller.
    if (!std::isgreater(xrange, 0) || !std::isgreater(yrange, 0) || !std::isfinite(xrange) || !std::isfinite(yrange))
        bad_limits_range();

    // Spacing: given (one value serves both axes), or a fixed share of the
    // ranges; an INPUT array's lines span the limits.
    if (count > spacing_place) {
        const float* s = static_cast<const float*>(data_of(spacing_place));
        const int32_t n = count_of(spacing_place);
        g.dx = s[0];
        g.dy = n > 1 ? s[1] : s[0];
        if (!std::isgreater(g.dx, 0.0f) || !std::isgreater(g.dy, 0.0f)) raise_error(MC_BAD_GRID_SPACING, MSG_ERROR);
    } else if (into != nullptr) {
        // An array of 51 columns over a range of 10 gets a spacing of 0.2. A single column takes
        // the whole range, which avoids a division by zero.
        g.dx = static_cast<float>(g.nx > 1 ? xrange / (g.nx - 1) : xrange);
        g.dy = static_cast<float>(g.ny > 1 ? yrange / (g.ny - 1) : yrange);
    } else {
        // Rounding the spacing to float may put the quotient just off 50; the tolerance in
        // line_count still gives 51 lines.
        g.dx = static_cast<float>(xrange / DEFAULT_CELLS);
        g.dy = static_cast<float>(yrange / DEFAULT_CELLS);
    }

    VariableRecord* result;
    if (into != nullptr) {
        // The grid is written straight into the caller's array.
        result = into;
    } else {
        g.nx = line_count(xrange, g.dx);
        g.ny = line_count(yrange, g.dy);
        // Each axis is bounded by line_count, but the product needs its own check, done in 64
        // bits.
        if (static_cast<int64_t>(g.nx) * g.ny > MOST_CELLS) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "grid size");
        // Moves the upper limits to the last grid line, so the rectangle used for extrapolation
        // covers the grid: xmin 0, range 10 and spacing 3 give xmax 12.
        g.xmax = g.xmin + static_cast<float>(g.nx - 1) * g.dx;
        g.ymax = g.ymin + static_cast<float>(g.ny - 1) * g.dy;
        const int32_t dims[2] = {g.nx, g.ny};
        result = guard.hold(new_array_temporary(g.work_type, 2, dims, !g.outside_given));
    }
    g.grid = result->value.array.descriptor->data;
    if (g.map && g.work_type != TYPE_FLOAT) raise_error(MC_INVALID_TYPE_CODE, MSG_ERROR);

    // The coordinate vectors of the grid lines (in the units of the limits)
    // are stored last: an output variable may be one of the inputs.
    const float line_starts[2] = {g.xmin, g.ymin}, line_steps[2] = {g.dx, g.dy};
    const int32_t line_counts[2] = {g.nx, g.ny};
    // Shared end of both forms: stores XGRID and YGRID when they were asked for, then hands over
    // the result.
    auto finish = [&]() {
        VariableRecord* const targets[2] = {xgrid, ygrid};
        for (int32_t axis = 0; axis < 2; ++axis) {
            if (targets[axis] == nullptr) continue;
            VariableRecord* v = guard.hold(new_array_temporary(TYPE_FLOAT, 1, &line_counts[axis], false));
            float* out = static_cast<float*>(v->value.array.descriptor->data);
            for (int32_t i = 0; i < line_counts[axis]; ++i) out[i] = line_starts[axis] + static_cast<float>(i) * line_steps[axis];
            copy_variable(v, targets[axis]);
            guard.keep(v);
        }
        return guard.keep(result);
    };

    if (sphere) {
        // The sphere routines work in radians. The line starts and steps were copied before this
        // scaling, so XGRID and YGRID stay in degrees.
        if (degrees) {
            const float f = static_cast<float>(DEGREES_TO_RADIANS);
            g.xmin *= f, g.ymin *= f, g.xmax *= f, g.ymax *= f, g.dx *= f, g.dy *= f;
        }
        float* gradients = static_cast<float*>(guard.scratch(3 * static_cast<int64_t>(g.node_count), sizeof(float)));
        grid_on_sphere(xyz, mesh_end, mesh_adjacency, static_cast<const float*>(g.values), gradients);
        return finish();
    }

    if (g.quintic) {
        const int64_t n = g.node_count;
        // One zeroed block serves the derivative arrays, each n doubles long. The guard owns it,
        // so the context pointers hold only during this call.
        double* block = static_cast<double*>(guard.scratch(7 * n, sizeof(double)));
        std::memset(block, 0, sizeof(double) * 7 * static_cast<size_t>(n));
        g.zx = block, g.zy = block + n, g.zxx = block + 2 * n, g.zxy = block + 3 * n;
        g.zxy_second = block + 4 * n, g.zyy = block + 5 * n;
        g.neighbour_heads = static_cast<int32_t*>(guard.scratch(n, sizeof(int32_t)));
        // The pool gets six entries per triangle, so 100 triangles get 600. The bound below keeps
        // the count within the 32-bit capacity field.
        const int64_t entries = 6 * static_cast<int64_t>(g.triangle_count);
        if (entries > INT32_MAX / 8) raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, "triangle list");
        g.neighbour_pool = static_cast<NodeNeighbour*>(guard.scratch(entries, sizeof(NodeNeighbour)));
        g.neighbour_capacity = static_cast<int32_t>(entries);
        // Needs the nodes, values, triangles and the neighbour storage set up above, and must come
        // before the extrapolation, which reads the derivatives.
        estimate_node_derivatives();
    }
    // A spacing of 0.2 gives a tolerance of 0.0002. find_end uses it to decide whether an end
    // already lies on the rectangle.
    g.x_tolerance = g.dx * grid_tolerance_fraction;
    g.y_tolerance = g.dy * grid_tolerance_fraction;
    grid_all_triangles();

    if (boundary != nullptr) {
        require_array(boundary);
        require_numbers(boundary);
        VariableRecord* list = convert_to_type(boundary, TYPE_INT32);
        // The context keeps a pointer into this list, so a converted copy must stay held until the
        // extrapolation is done.
        if (list != boundary) guard.hold(list);
        g.boundary = static_cast<const int32_t*>(list->value.array.descriptor->data);
        g.boundary_count = list->value.array.descriptor->element_count;
        // boundary_edge_record and the area sum index the nodes directly, so the list is checked
        // before the walk. A list of fewer than 3 nodes is accepted but adds nothing.
        check_indices_within(g.boundary, g.boundary_count, 0, g.node_count - 1, "TRIGRID boundary list");
        grid_extrapolate();
    }
    return finish();
}
