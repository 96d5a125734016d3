// Axis scaling: the range, tick interval, tick values and minor count of an
// axis, and its mapping from data to normal coordinates.
#pragma once

#include <cstdint>

struct AxisRecord;

// Repeated squaring; a negative n gives 1 / x^|n|, n = 0 gives 1.
double power_of_int(double x, int32_t n);

// A nice interval for the range low..high: (nice mantissa) x 10^k on a linear
// axis, whole decades (as exponents) on a logarithmic one. start and end are
// the outward multiples of the interval around the range; on a reversed range
// they run from the high value down and the interval is negative. minor is
// left alone when a logarithmic axis takes one decade per tick.
void nice_tick_interval(float low, float high, int32_t target, double* start, double* end, double* interval,
                        int32_t* minor, int32_t explicit_count, int32_t logarithmic);

// Settles the axis' range, ticks, minor count, labels and scaling (axis
// number a: 0 x, 1 y, 2 z). A logarithmic axis' current range holds base-10
// exponents afterwards.
void axis_setup(AxisRecord* axis, int32_t a, int32_t from_axis_builtin);

// The fixed values of the choice.
constexpr double k_logmin = 1e-3;    // a zero logarithmic minimum becomes the maximum times this
constexpr double k_trim = -1e-4;     // an exact range drops a first tick lying further below it
constexpr double k_extend = 0.025;   // the extended style widens each end by this fraction
constexpr double k_decades = 3.0;    // decades below a positive maximum when the minimum is not positive
