// Plot and surface data preparation: point lists and their ranges, surface
// argument checks, grids with cut-offs, irregular grid interpolation and the
// data-to-device matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "graphics/core/coordinates.h"
#include "graphics/plot/plot_data.h"
#include "graphics/plot/plot_snapshot.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::fill_array;
using engine_test::Var;

// Reads the elements as float without looking at the type, so it is for float arrays only, such as
// the points and grids made here.
float* data_of(VariableRecord* v) { return static_cast<float*>(v->value.array.descriptor->data); }

TEST(PlotPoints, IndexXRangeAndPolarPoints) {
    engine_test::Balance balance;
    Var y;
    fill_array(&y.v, TYPE_INT32, std::vector<int32_t>{3, 1, 4, 1, 5});
    float* data = nullptr;
    int32_t n = 0;
    float lo[3], hi[3];
    VariableRecord* points = nullptr;
    // Without x the element index 0 to 4 takes its place, and 0.5 becomes the z of each point.
    prepare_plot_points(nullptr, &y.v, 0, 0.5f, &data, &n, lo, hi, 0, 0, 0, 0, &points);
    EXPECT_EQ(n, 5);
    // Points are stored as x, y, z triples, so the fourth point starts at element 12; the integers
    // have become floats.
    EXPECT_EQ(data[3 * 4], 4.0f);
    EXPECT_EQ(data[3 * 4 + 1], 5.0f);
    EXPECT_EQ(data[3 * 4 + 2], 0.5f);
    EXPECT_EQ(lo[0], 0.0f);
    EXPECT_EQ(hi[0], 4.0f);
    EXPECT_EQ(lo[1], 1.0f);
    EXPECT_EQ(hi[1], 5.0f);
    // The points come back as a temporary that the caller must release, here before the variable
    // is used for the next result.
    release_temporary(points);

    Var r, angle;
    fill_array(&r.v, TYPE_FLOAT, std::vector<float>{2.0f, 1.0f});
    fill_array(&angle.v, TYPE_DOUBLE, std::vector<double>{M_PI / 2, 9.0});
    // The second angle lies above the maximum: that point goes missing.
    prepare_plot_points(&r.v, &angle.v, 1, 0.0f, &data, &n, lo, hi, 0, 0, 5.0, 1, &points);
    // Radius 2 at angle pi/2 is (0, 2).
    EXPECT_NEAR(data[0], 0.0f, 1e-6);
    EXPECT_NEAR(data[1], 2.0f, 1e-6);
    // The limit of 5 applies to the angle as given, 9.0. The converted point would be about
    // (-0.91, 0.41), well below it.
    EXPECT_TRUE(std::isnan(data[3]));
    // The NaN of the missing point does not spread into the range.
    EXPECT_NEAR(hi[1], 2.0f, 1e-6);
    release_temporary(points);
}

TEST(PlotPoints, FromArgumentsShapesCountsAndFiniteCheck) {
    engine_test::Balance balance;
    Var table;
    // The first dimension holds the coordinates, the second the points: (1, 2, 3) and (-4, 5, 6).
    fill_array(&table.v, TYPE_INT32, {3, 2}, std::vector<int32_t>{1, 2, 3, -4, 5, 6});
    VariableRecord* arguments[3] = {&table.v};
    float lo[3], hi[3];
    VariableRecord* points = points_from_arguments(1, arguments, lo, hi, 1);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(engine_test::dimensions_of(points), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(lo[0], -4.0f);
    EXPECT_EQ(hi[2], 6.0f);
    release_temporary(points);

    Var x, y, bad;
    fill_array(&x.v, TYPE_FLOAT, std::vector<float>{1, 2});
    fill_array(&y.v, TYPE_FLOAT, std::vector<float>{3, NAN});
    arguments[0] = &x.v;
    arguments[1] = &y.v;
    points = points_from_arguments(2, arguments, lo, hi, 0);
    ASSERT_NE(points, nullptr);
    // Two vectors give pairs, not triples, so element 2 is the x of the second point. With no z
    // its range starts at 0, and the NaN in y is let through because the last argument is 0.
    EXPECT_EQ(data_of(points)[2], 2.0f);
    EXPECT_EQ(lo[2], 0.0f);
    release_temporary(points);
    // Not finite: printed, not unwinding, and nothing is returned.
    EXPECT_EQ(engine_test::unwind_code([&] { EXPECT_EQ(points_from_arguments(2, arguments, lo, hi, 1), nullptr); }), 0);
    EXPECT_EQ(last_message_state.last_code, MC_NOT_FINITE);

    fill_array(&bad.v, TYPE_FLOAT, {4, 2}, std::vector<float>(8, 0.0f));
    arguments[0] = &bad.v;
    EXPECT_EQ(engine_test::unwind_code([&] { points_from_arguments(1, arguments, lo, hi, 0); }), MC_POINT_ARRAY_SHAPE);
    Var three;
    fill_array(&three.v, TYPE_FLOAT, std::vector<float>{1, 2, 3});
    arguments[0] = &x.v;
    arguments[1] = &three.v;
    EXPECT_EQ(engine_test::unwind_code([&] { points_from_arguments(2, arguments, lo, hi, 0); }), MC_COORDINATE_LENGTHS);
    // A count of four is answered with a null result and no unwind, so the call needs no
    // unwind_code around it.
    EXPECT_EQ(points_from_arguments(4, arguments, lo, hi, 0), nullptr);
}

TEST(SurfaceArguments, LeadingOnesShapesAndCutOffs) {
    engine_test::Balance balance;
    Var z, x9, x10;
    std::vector<float> values(200, 1.0f);
    values[7] = 7.0f;
    // The leading dimension of 1 is dropped, which leaves 10 columns by 20 rows. Element 7, the
    // only one that is not 1, lies in column 7 of row 0.
    fill_array(&z.v, TYPE_FLOAT, {1, 10, 20}, values);
    VariableRecord* arguments[3] = {&z.v, nullptr, nullptr};
    SurfaceArguments s;
    check_surface_arguments(1, arguments, &s, 0);
    EXPECT_EQ(s.nx, 10);
    EXPECT_EQ(s.ny, 20);
    float lo[3], hi[3];
    VariableRecord* grid = nullptr;
    // Only the upper limit is switched on, so the 7 is above 5 and becomes missing while the ones
    // stay.
    prepare_surface_grid(&s, lo, hi, 0, 0, 5.0, 1, &grid);
    EXPECT_TRUE(std::isnan(data_of(grid)[3 * 7 + 2]));
    EXPECT_EQ(hi[2], 1.0f);   // the cut-off value does not widen the range
    // Without x and y vectors the coordinates are the indices, so the ranges end at 10 - 1 and 20
    // - 1.
    EXPECT_EQ(hi[0], 9.0f);
    EXPECT_EQ(hi[1], 19.0f);
    EXPECT_EQ(data_of(grid)[3 * 15], 5.0f);   // point 15: column 5, row 1
    EXPECT_EQ(data_of(grid)[3 * 15 + 1], 1.0f);
    release_temporary(grid);
    // The grid and the checked arguments are released separately, and s must be released before a
    // later check fills it again.
    release_surface_arguments(&s);

    fill_array(&x9.v, TYPE_FLOAT, std::vector<float>(9, 0.0f));
    fill_array(&x10.v, TYPE_FLOAT, std::vector<float>(10, 0.0f));
    Var y20;
    fill_array(&y20.v, TYPE_FLOAT, std::vector<float>(20, 0.0f));
    arguments[1] = &x9.v;
    arguments[2] = &y20.v;
    // x needs one value per column, and 9 is not 10.
    EXPECT_EQ(engine_test::unwind_code([&] { check_surface_arguments(3, arguments, &s, 0); }), MC_ELEMENT_COUNTS_DIFFER);
    arguments[1] = &x10.v;
    check_surface_arguments(3, arguments, &s, 0);
    release_surface_arguments(&s);
    EXPECT_EQ(engine_test::unwind_code([&] { check_surface_arguments(1, arguments, &s, 1); }), MC_WRONG_ARGUMENT_COUNT);
    // The same three arguments pass with a last argument of 0. With 1 the vectors are not matched
    // to the grid's sides, and 10, 20 and 200 elements count as different.
    EXPECT_EQ(engine_test::unwind_code([&] { check_surface_arguments(3, arguments, &s, 1); }), MC_ELEMENT_COUNTS_DIFFER);
    // A vector cannot stand for the surface itself.
    arguments[0] = &x10.v;
    EXPECT_EQ(engine_test::unwind_code([&] { check_surface_arguments(1, arguments, &s, 0); }), MC_WRONG_DIMENSION_COUNT);
}

TEST(IrregularGrid, InterpolationLogarithmsAndTheMatrix) {
    DeviceDescriptor device{};
    device.drawing_size_x = 640;
    device.drawing_size_y = 480;
    DeviceDescriptor* const previous_device = current_device;
    current_device = &device;
    // The destructor puts the old device back on every way out, including an early return from the
    // ASSERT below; otherwise current_device would keep pointing at a local that is gone.
    struct Restore {
        DeviceDescriptor* device;
        ~Restore() { current_device = device; }
    } restore{previous_device};
    AxisRecord axes[3] = {};
    for (AxisRecord& a : axes) {
        // Each axis maps a value to 0.1 + 0.01 * value in normal coordinates.
        a.scale[0] = 0.1f;
        a.scale[1] = 0.01f;
    }
    CoordContext context{};
    for (int32_t i = 0; i < 3; ++i) context.axes[i] = &axes[i];
    const float xs[3] = {0.0f, 10.0f, 30.0f};
    GridDescription grid{};
    grid.nx = 3;
    grid.x_irregular = 1;
    grid.x = xs;
    grid.x_kind = 1;
    grid.x_count = 3;
    // The x of 1.5 is a position in xs, half way between entries 1 and 2; y is not irregular and
    // is used as the value 2.
    const float in[3] = {1.5f, 2.0f, 0.0f};
    float out[3];
    map_point_irregular(&grid, in, out, &context, 0);
    // x = 20 (half way from 10 to 30) -> 0.1 + 0.2 = 0.3 normal.
    EXPECT_FLOAT_EQ(out[0], 0.3f * current_device->drawing_size_x);
    EXPECT_FLOAT_EQ(out[1], 0.12f * current_device->drawing_size_y);
    // An index beyond the vector stays on its last value.
    const float far[3] = {7.0f, 0.0f, 0.0f};
    map_point_irregular(&grid, far, out, &context, 0);
    // The last value 30 gives 0.1 + 0.3 = 0.4, or 256 of 640 device units.
    EXPECT_FLOAT_EQ(out[0], 0.4f * current_device->drawing_size_x);

    axes[1].type = 1;
    axes[1].crange[0] = -2.0f;
    const float negative[3] = {0.0f, -5.0f, 0.0f};
    map_point_irregular(&grid, negative, out, &context, 1);
    // A negative value has no logarithm, so the start of the axis range, -2, takes its place: 0.1
    // - 0.02 = 0.08, or 38.4 of 480.
    EXPECT_FLOAT_EQ(out[1], (0.1f - 0.02f) * current_device->drawing_size_y);
    // The axis must be linear again before the matrix is composed, since the results below are
    // those of linear scaling.
    axes[1].type = 0;

    // The composed matrix maps as the axis scaling and drawing size do.
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    context.transform = identity;
    compose_device_matrix(&context, &grid);
    ASSERT_TRUE(grid.has_matrix);
    map_point_irregular(&grid, in, out, &context, 0);
    EXPECT_FLOAT_EQ(out[0], 0.3f * current_device->drawing_size_x);
    // Depth stays in normal coordinates; only x and y are multiplied by the drawing size.
    EXPECT_FLOAT_EQ(out[2], 0.1f);
    // The zero in the last place makes w = 0 for every point, so the division by w is impossible
    // and the mapping unwinds.
    float flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    context.transform = flat;
    // The matrix is kept in the grid, so a new transform takes effect only after composing again.
    compose_device_matrix(&context, &grid);
    EXPECT_EQ(engine_test::unwind_code([&] { map_point_irregular(&grid, in, out, &context, 0); }), MC_ZERO_HOMOGENEOUS);
}

TEST(FiniteMinMax, SkipsNonFiniteAndCutOffValues) {
    Var v;
    fill_array(&v.v, TYPE_FLOAT, std::vector<float>{NAN, 9.0f, 2.0f, INFINITY, 5.0f, -1.0f});
    double lo, hi;
    // Both limits are on. The -1 falls below 0, and the 9, though only equal to the upper limit,
    // is cut as well, which leaves 2 and 5.
    plot_keywords.limits = ValueLimits{0.0, 9.0, 1, 1};
    EXPECT_TRUE(finite_min_max(&v.v, &lo, &hi));
    EXPECT_EQ(lo, 2.0);
    EXPECT_EQ(hi, 5.0);
    // Clears the global limits for this second half and for later tests. NaN and infinity are
    // still skipped, so the range becomes -1 to 9.
    plot_keywords.limits = ValueLimits{};
    EXPECT_TRUE(finite_min_max(&v.v, &lo, &hi));
    EXPECT_EQ(lo, -1.0);
    EXPECT_EQ(hi, 9.0);
}

}  // namespace
