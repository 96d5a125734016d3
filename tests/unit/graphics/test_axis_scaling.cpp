// Nice tick intervals, axis set-up and automatic tick labels over tables of
// ranges: linear and logarithmic, tiny, huge, negative, reversed and
// single-valued.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/graphics_state.h"
#include "graphics/plot/axis_scaling.h"
#include "graphics/plot/plot_snapshot.h"
#include "graphics/plot/tick_labels.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// One call of nice_tick_interval with the results it should give. In logarithmic rows low and high
// are data values while start, end and interval are exponents of ten, so 0.1 to 1000 expects -1 to
// 3 in steps of 1.
struct IntervalCase {
    float low, high;
    int32_t target;
    int32_t explicit_count, logarithmic;
    double start, end, interval;
    int32_t minor;   // -1: left alone
};

const IntervalCase interval_cases[] = {
    {0.0f, 9.3f, 4, 0, 0, 0.0, 10.0, 2.0, 4},
    {0.0f, 100.0f, 4, 0, 0, 0.0, 100.0, 20.0, 4},
    {-7.0f, 3.0f, 4, 0, 0, -8.0, 4.0, 2.0, 4},
    {-100.0f, -1.0f, 4, 0, 0, -100.0, 0.0, 20.0, 4},
    {1e-6f, 2e-6f, 4, 0, 0, 1e-6, 2e-6, 2e-7, 4},
    {-3e38f, 3e38f, 4, 0, 0, -4e38, 4e38, 2e38, 4},
    {10.0f, 0.0f, 4, 0, 0, 10.0, 0.0, -2.0, 4},   // reversed: from the high end down
    {5.0f, 5.0f, 4, 0, 0, 5.0, 6.0, 0.2, 4},      // one value: widened by one
    {0.0f, 1.0f, 5, 0, 0, 0.0, 1.0, 0.2, 4},
    {0.0f, 10.0f, 4, 1, 0, 0.0, 10.0, 2.5, 5},    // explicit count reaches the 2.5 row
    {4.0f, 11.0f, 2, 1, 0, 0.0, 15.0, 7.5, 5},    // fewer ticks than multiples: the interval spans them
    {0.0f, 9.0f, 7, 1, 0, -2.0, 10.0, 2.0, 4},    // more: the start moves down by half the surplus
    {0.1f, 1000.0f, 4, 0, 1, -1.0, 3.0, 1.0, -1},  // decades
    {1e-10f, 1e10f, 4, 0, 1, -10.0, 10.0, 5.0, 5},
    {-5.0f, -1.0f, 4, 0, 1, 0.0, 2.0, 1.0, -1},   // all negative: 1 to 100
    {0.0f, 1000.0f, 4, 0, 1, 0.0, 3.0, 1.0, -1},  // minimum not positive: decades below the maximum
};

TEST(NiceTickInterval, TableOfRanges) {
    for (const IntervalCase& c : interval_cases) {
        SCOPED_TRACE(std::to_string(c.low) + " .. " + std::to_string(c.high));
        double start = 0, end = 0, interval = 0;
        // Reset for each row, so a row that expects -1 passes only if the call leaves the caller's
        // minor count untouched, not because an earlier row's value lingers.
        int32_t minor = -1;
        nice_tick_interval(c.low, c.high, c.target, &start, &end, &interval, &minor, c.explicit_count, c.logarithmic);
        // The tolerance scales with the largest expected magnitude because the rows run from 1e-6
        // to 4e38: the tiny row allows 2e-12, the 0 to 10 rows 1e-5. Taking the maximum also keeps
        // it above zero where start or end is 0.
        const double tolerance = 1e-6 * std::max({std::fabs(c.start), std::fabs(c.end), std::fabs(c.interval)});
        EXPECT_NEAR(start, c.start, tolerance);
        EXPECT_NEAR(end, c.end, tolerance);
        EXPECT_NEAR(interval, c.interval, tolerance);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST(NiceTickInterval, ARangeThatCannotWidenIsAMessage) {
    double start, end, interval;
    int32_t minor;
    // Adding one, which rescues the 5 to 5 row, is lost to rounding at 1e30, so the range stays
    // empty and the call ends in a message.
    EXPECT_EQ(engine_test::unwind_code([&] {
                  nice_tick_interval(1e30f, 1e30f, 4, &start, &end, &interval, &minor, 0, 0);
              }),
              MC_ZERO_AXIS_RANGE);
}

TEST(PowerOfInt, SquaringAndNegativePowers) {
    EXPECT_EQ(power_of_int(10.0, 0), 1.0);
    EXPECT_EQ(power_of_int(2.0, 10), 1024.0);
    // Powers of two are exact in binary, so equality holds here; 1e-7 is not, so the next check
    // allows a few units of rounding.
    EXPECT_EQ(power_of_int(2.0, -3), 0.125);
    EXPECT_DOUBLE_EQ(power_of_int(10.0, -7), 1e-7);
}

// A fresh axis mapping onto the window 0.1 .. 0.9.
AxisRecord fresh_axis(float low, float high, int32_t type = 0, int32_t style = 0) {
    AxisRecord axis;
    // Zeroing leaves ticks at 0 and the tick names empty. Tests that want explicit ticks or user
    // names fill them in afterwards.
    std::memset(static_cast<void*>(&axis), 0, sizeof axis);
    axis.crange[0] = low;
    axis.crange[1] = high;
    axis.window[0] = 0.1f;
    axis.window[1] = 0.9f;
    axis.type = type;
    axis.style = style;
    return axis;
}

std::vector<float> ticks_of(const AxisRecord& axis) {
    // ticks counts intervals, not marks, so there is one more value than ticks: 0 to 10 by 2 has
    // ticks 5 and six values.
    return std::vector<float>(axis.tick_values, axis.tick_values + axis.ticks + 1);
}

std::vector<std::string> labels_of(const AxisRecord& axis) {
    std::vector<std::string> out;
    for (int32_t i = 0; i <= axis.ticks; ++i) out.push_back(engine_test::text_of(axis.tick_names[i]));
    return out;
}

TEST(AxisSetup, LinearExactExtendedLogarithmicAndReversed) {
    // These globals outlive a test, so whatever an earlier one left in them has to be overwritten
    // first.
    plot_snapshot.state.font = -1;
    plot_keywords.tick_output[0] = nullptr;
    AxisRecord a = fresh_axis(0.0f, 9.3f);
    axis_setup(&a, 0, 0);
    EXPECT_EQ(ticks_of(a), (std::vector<float>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(a.crange[0], 0.0f);
    EXPECT_EQ(a.crange[1], 10.0f);
    // The scale maps data to window as scale[0] + scale[1] * x: (0.9 - 0.1) / (10 - 0) = 0.08, and
    // 0.1 - 0.08 * 0 = 0.1.
    EXPECT_FLOAT_EQ(a.scale[1], 0.08f);
    EXPECT_FLOAT_EQ(a.scale[0], 0.1f);
    EXPECT_EQ(a.minor, 4);

    AxisRecord exact = fresh_axis(0.0f, 9.3f, 0, AXIS_EXACT);
    axis_setup(&exact, 0, 0);
    // The range still ends at 9.3, so a tick at 10 would fall outside it and 8 is the last one.
    EXPECT_EQ(ticks_of(exact), (std::vector<float>{0, 2, 4, 6, 8}));
    EXPECT_EQ(exact.crange[1], 9.3f);

    AxisRecord extended = fresh_axis(0.0f, 10.0f, 0, AXIS_EXTENDED);
    axis_setup(&extended, 0, 0);
    // Each end moves out by 2.5% of the span, here 0.25 of 10.
    EXPECT_FLOAT_EQ(extended.crange[0], -0.25f);
    EXPECT_FLOAT_EQ(extended.crange[1], 10.25f);

    AxisRecord decades = fresh_axis(0.1f, 1000.0f, 1);
    axis_setup(&decades, 1, 0);
    EXPECT_EQ(decades.ticks, 4);
    EXPECT_FLOAT_EQ(decades.tick_values[0], 0.1f);
    EXPECT_FLOAT_EQ(decades.tick_values[4], 1000.0f);
    // On a logarithmic axis crange comes back as exponents, although it went in as data values;
    // tick_values stay in data units.
    EXPECT_FLOAT_EQ(decades.crange[0], -1.0f);
    EXPECT_FLOAT_EQ(decades.crange[1], 3.0f);
    // nice_tick_interval leaves the minor count alone for steps of one decade, so this 9 is
    // supplied by axis_setup itself.
    EXPECT_EQ(decades.minor, 9);

    AxisRecord wide = fresh_axis(1e-10f, 1e10f, 1);
    axis_setup(&wide, 1, 0);
    EXPECT_EQ(wide.ticks, 4);
    EXPECT_EQ(wide.minor, 5);

    AxisRecord reversed = fresh_axis(10.0f, 0.0f);
    axis_setup(&reversed, 0, 0);
    EXPECT_EQ(ticks_of(reversed), (std::vector<float>{10, 8, 6, 4, 2, 0}));
    // Descending data on an ascending window gives a negative slope, (0.9 - 0.1) / (0 - 10) =
    // -0.08.
    EXPECT_LT(reversed.scale[1], 0.0f);
}

TEST(AxisSetup, ExplicitTickValuesWidenTheRange) {
    plot_keywords.tick_output[1] = nullptr;
    AxisRecord a = fresh_axis(1.0f, 10.0f);
    // A non-zero ticks makes the given values count as explicit. 0 and 20 lie outside 1 to 10, so
    // both ends of the range move out to them.
    a.ticks = 2;
    a.tick_values[0] = 0.0f;
    a.tick_values[1] = 5.0f;
    a.tick_values[2] = 20.0f;
    axis_setup(&a, 1, 0);
    EXPECT_EQ(a.crange[0], 0.0f);
    EXPECT_EQ(a.crange[1], 20.0f);
    EXPECT_EQ(a.ticks, 2);
    AxisRecord b = fresh_axis(1.0f, 10.0f);
    b.ticks = 2;
    // tick_values[0] is still 0 from fresh_axis, below the range. With a third argument of 0 it
    // would pull the low end down, as it did for the first axis.
    b.tick_values[1] = 5.0f;
    b.tick_values[2] = 20.0f;
    axis_setup(&b, 1, 1);   // the axis builtin keeps its range
    EXPECT_EQ(b.crange[0], 1.0f);
}

TEST(AxisSetup, TickCountBeyondTheLimitIsAMessage) {
    AxisRecord a = fresh_axis(0.0f, 1.0f);
    a.ticks = 60;
    EXPECT_EQ(engine_test::unwind_code([&] { axis_setup(&a, 0, 0); }), MC_VALUE_OUT_OF_RANGE);
}

struct LabelCase {
    int32_t type;
    std::vector<float> values;
    std::vector<std::string> labels;
};

TEST(TickLabels, AutomaticNotation) {
    // Font -1 writes exponents with the !U and !N markup, as in 10!U4!N; font 0 gives the plain
    // 1E-7 form tested further down.
    plot_snapshot.state.font = -1;
    // An infinite value is labelled with asterisks and must not upset the notation chosen for its
    // finite neighbours.
    const float inf = HUGE_VALF;
    const LabelCase cases[] = {
        {0, {0.0f, 0.01f, 0.02f}, {"0.00", "0.01", "0.02"}},
        {0, {1e-7f, 2e-7f}, {"1x10!U-7!N", "2x10!U-7!N"}},
        {0, {-1e-17f, 0.5f, 1.0f}, {"0.0", "0.5", "1.0"}},
        {0, {0, 2, 4, 6, 8, 10}, {"0", "2", "4", "6", "8", "10"}},
        {0, {-20, -10, 0, 10}, {"-20", "-10", "0", "10"}},
        {0, {1.25f, 2.5f, 3.75f}, {"1.25", "2.50", "3.75"}},
        {0, {0, 20000, 40000}, {"0", "2x10!U4!N", "4x10!U4!N"}},
        {0, {0, 5, inf}, {"0", "5", "********"}},
        {1, {1, 10, 100}, {"1", "10", "100"}},
        {1, {1e-10f, 1e-5f, 1.0f, 1e5f, 1e10f}, {"10!U-10!N", "10!U-5!N", "10!U0!N", "10!U5!N", "10!U10!N"}},
    };
    for (const LabelCase& c : cases) {
        AxisRecord axis = fresh_axis(0.0f, 1.0f, c.type);
        axis.ticks = static_cast<int32_t>(c.values.size()) - 1;
        std::copy(c.values.begin(), c.values.end(), axis.tick_values);
        tick_labels(&axis, tick_label_buffer[0], 0);
        // labels_of copies the names into strings before the next row passes the same buffer to
        // tick_labels.
        EXPECT_EQ(labels_of(axis), c.labels);
    }
    // The first value of the third case was snapped to exactly 0.
    AxisRecord snapped = fresh_axis(0.0f, 1.0f);
    snapped.ticks = 2;
    snapped.tick_values[0] = -1e-17f;
    snapped.tick_values[1] = 0.5f;
    snapped.tick_values[2] = 1.0f;
    tick_labels(&snapped, tick_label_buffer[0], 0);
    EXPECT_EQ(snapped.tick_values[0], 0.0f);
    // Negative zero compares equal to 0, so only the sign bit shows that the snapped value is a
    // positive zero.
    EXPECT_FALSE(std::signbit(snapped.tick_values[0]));
}

TEST(TickLabels, PlainExponentsWithHardwareFontsAndUserNamesStay) {
    plot_snapshot.state.font = 0;
    AxisRecord axis = fresh_axis(0.0f, 1.0f);
    axis.ticks = 1;
    axis.tick_values[0] = 1e-7f;
    axis.tick_values[1] = 2e-7f;
    // Only the empty name in slot 0 gets an automatic label; this one survives with its leading
    // blanks.
    axis.tick_names[1] = engine_test::shared_text("  top");
    tick_labels(&axis, tick_label_buffer[0], 0);
    EXPECT_EQ(labels_of(axis), (std::vector<std::string>{"1E-7", "  top"}));
    StringDescriptor name{};
    // Unlike a user's name, text stored through set_tick_name loses its leading blanks, and the
    // descriptor is not marked as owning it.
    set_tick_name("   x", &name);
    EXPECT_EQ(engine_test::text_of(name), "x");
    EXPECT_EQ(name.owned, 0);
    // Puts the shared font back to the value the other tests here use. The EXPECT checks above do
    // not end the test on failure, so this line is still reached.
    plot_snapshot.state.font = -1;
}

}  // namespace
