// Axis scaling and nice tick intervals.
#include "graphics/plot/axis_scaling.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "graphics/plot/plot_snapshot.h"
#include "graphics/plot/tick_labels.h"
#include "include/builtin_api.h"

namespace {

// Rows of (nice mantissa, minor count), ascending, and the thresholds of the
// automatic choice: the first row whose threshold exceeds the raw mantissa.
// The 2.5 row is reached only by an explicit tick count.
struct NiceRow {
    // Times a power of ten this is the tick interval; the minor count beside it divides that
    // interval evenly.
    double mantissa;
    int32_t minor;
};
constexpr NiceRow nice_rows[5] = {{1.0, 5}, {2.0, 4}, {2.5, 5}, {5.0, 5}, {10.0, 5}};
// Raw mantissas 1.4, 2.2, 4 and 8 choose 1, 2, 5 and 10. The repeated 3.0 means the 2 row takes
// whatever the 2.5 row could match.
constexpr double nice_thresholds[4] = {1.5, 3.0, 3.0, 7.0};

// The tick arrays hold AXIS_TICK_LIMIT entries and n intervals need n + 1 of them.
constexpr int32_t TICK_COUNT_LIMIT = AXIS_TICK_LIMIT - 1;

// log10 of a range end, or the fallback when the end is not positive.
double log_or(double value, double fallback) { return value > 0.0 ? std::log10(value) : fallback; }

}  // namespace

double power_of_int(double x, int32_t n) {
    // Negated as unsigned, because the most negative int32_t has no positive counterpart.
    uint32_t k = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    double result = 1.0, square = x;
    while (k != 0) {
        if (k & 1u) result *= square;
        square *= square;
        k >>= 1;
    }
    return n < 0 ? 1.0 / result : result;
}

// Divides the range by the target, rounds that to a nice step, then widens both ends to multiples
// of it. For 0 to 97 with target 4 the raw step is 24.25, its mantissa 2.425 picks 2, and the
// result is 0 to 100 by 20 with 4 minors.
void nice_tick_interval(float low, float high, int32_t target, double* start, double* end, double* interval,
                        int32_t* minor, int32_t explicit_count, int32_t logarithmic) {
    double a = low, b = high;
    if (b == a) {
        b = a + 1.0;
        // Adding 1 is lost in a double from 2^53 upwards, so such a single-valued range cannot be
        // widened.
        if (b == a) raise_error(MC_ZERO_AXIS_RANGE, MSG_ERROR);
    }
    // The work is done on an ascending range; the last step swaps the ends back and negates the
    // interval.
    const bool swapped = b < a;
    if (swapped) std::swap(a, b);
    double s = 0.0, e = 0.0, step = 1.0;
    bool decades = false;
    if (logarithmic) {
        // A range wholly at or below zero has no logarithms and becomes exponents 0 to 2, that is
        // 1 to 100.
        if (b <= 0.0) {
            a = 0.0;
            b = 2.0;
        } else {
            b = std::log10(b);
            a = a > 0.0 ? std::log10(a) : b - k_decades;
        }
        if (!explicit_count) {
            // The epsilon keeps an end that misses a whole decade by rounding from adding another
            // one. Up to six decades get a tick per decade; wider ranges, and explicit counts, go
            // through the general choice with exponents as the values.
            const double f = std::floor(a + axis_epsilon), c = std::ceil(b - axis_epsilon);
            if (c - f <= 6.0) {
                s = f;
                e = c;
                step = 1.0;
                decades = true;
            }
        }
    }
    if (!decades) {
        if (target < 1) target = 1;
        const double raw = (b - a) / target;
        const int32_t exponent = static_cast<int32_t>(std::floor(std::log10(raw)));
        const double p = power_of_int(10.0, exponent);
        const double m = raw / p;
        int32_t k = 4;
        for (int32_t i = 0; i < 4; ++i) {
            // An explicit count takes the smallest mantissa not below the raw one: 2.425 gives 2.5
            // here, where the automatic choice gives 2.
            const bool fits = explicit_count ? nice_rows[i].mantissa + axis_delta >= m : nice_thresholds[i] > m;
            if (fits) {
                k = i;
                break;
            }
        }
        step = nice_rows[k].mantissa * p;
        *minor = nice_rows[k].minor;
        // Automatic logarithmic ticks stay on whole decades.
        if (logarithmic && !explicit_count && step < 1.0) step = 1.0;
        double q = std::floor(a / step);
        // Rounding can leave a quotient just short of a whole number; without this and the
        // matching test on r, an end already on a multiple would gain an empty interval.
        if ((q + 1.0) - a / step < axis_epsilon) q += 1.0;
        double r = std::ceil(b / step);
        if (b / step - (r - 1.0) < axis_epsilon) r -= 1.0;
        s = q * step;
        e = r * step;
        if (explicit_count) {
            // For -1 to 11 with 2 intervals the step 10 spans -10 to 20 in three, so it grows to
            // 15. For 0 to 11 with 10, the step 2 needs only six, so the start moves down by two
            // steps to -4.
            const double natural = r - q;
            // Fewer ticks than the outward multiples give: the interval grows
            // to span them; more: the start moves down by half the surplus.
            if (target < natural)
                step = (e - s) / target;
            else
                s += std::trunc((natural - target) / 2.0) * step;
        }
        s = std::min(a, s);
        e = std::max(b, e);
    }
    if (swapped) {
        *start = e;
        *end = s;
        *interval = -step;
    } else {
        *start = s;
        *end = e;
        *interval = step;
    }
}

// Works on the range in crange and leaves ticks, tick values, labels, crange and scale consistent
// with each other. The window must be set beforehand, since the scale is computed from it. Called
// with from_axis_builtin set, it does not widen the range to take in explicit tick values.
void axis_setup(AxisRecord* axis, int32_t a, int32_t from_axis_builtin) {
    static const char* const tick_field_names[3] = {"XTICKS", "YTICKS", "ZTICKS"};
    // Checked first because the count bounds the reads and writes of tick_values below.
    if (axis->ticks < 0 || axis->ticks > TICK_COUNT_LIMIT)
        raise_error(MC_VALUE_OUT_OF_RANGE, MSG_ERROR, tick_field_names[a]);
    const bool logarithmic = axis_is_logarithmic(axis);
    bool adjusted = false;
    if (logarithmic && axis->crange[0] == 0.0f) {
        axis->crange[0] = static_cast<float>(axis->crange[1] * k_logmin);
        adjusted = true;
    }
    for (float& end : axis->crange)
        if (!std::isfinite(end)) {
            end = 1.0f;
            adjusted = true;
        }
    if (adjusted) {
        run_deferred_device_update(true);
        // A linear axis is told about its range without calling it
        // logarithmic.
        if (logarithmic)
            raise_message(MC_LOG_AXIS_ADJUSTED, MSG_CONTINUE);
        else
            raise_message(MC_AXIS_RANGE_NOT_FINITE, MSG_CONTINUE);
    }

    double minimum = axis->crange[0], maximum = axis->crange[1];
    int32_t count = axis->ticks;
    bool range_replaced = false;
    // Two equal leading values mean that no tick values were given, so a count alone does not
    // select this branch.
    if (count > 0 && axis->tick_values[0] != axis->tick_values[1]) {
        // Explicit tick values: the range takes them all in.
        if (!from_axis_builtin) {
            const float* v = axis->tick_values;
            const double smallest = *std::min_element(v, v + count + 1);
            const double largest = *std::max_element(v, v + count + 1);
            if (minimum <= maximum) {
                minimum = std::min(minimum, smallest);
                maximum = std::max(maximum, largest);
            } else {
                // On a reversed range the first end is the larger one, so the largest value
                // extends it and the smallest extends the other.
                minimum = std::max(minimum, largest);
                maximum = std::min(maximum, smallest);
            }
        }
    } else {
        const bool explicit_count = count > 0;
        const int32_t exact = axis->style & AXIS_EXACT;
        const int32_t target = explicit_count ? count : 4 + exact;
        double lo = 0.0, hi = 0.0, interval = 1.0;
        int32_t minor = 0;
        if (exact && explicit_count) {
            lo = minimum;
            hi = maximum;
            if (lo == hi) raise_error(MC_ZERO_AXIS_RANGE, MSG_ERROR);
            if (logarithmic) {
                lo = log_or(lo, hi > 0.0 ? std::log10(hi) - k_decades : 0.0);
                hi = log_or(hi, lo + k_decades);
            }
            // An exact range with a given count is cut into equal parts without rounding: 0 to 10
            // in 4 gives 2.5. On a logarithmic axis the parts are equal in exponents.
            interval = (hi - lo) / count;
        } else {
            nice_tick_interval(static_cast<float>(minimum), static_cast<float>(maximum), target, &lo, &hi,
                               &interval, &minor, explicit_count, logarithmic);
            // The 0.1 keeps a quotient such as 4.9999999 from being truncated to 4.
            if (!explicit_count) count = static_cast<int32_t>(std::trunc((hi - lo) / interval + 0.1));
        }
        if (count > TICK_COUNT_LIMIT) count = TICK_COUNT_LIMIT;
        if (count < 0) count = 0;
        if (axis->minor == 0) {
            // A minor count given by the caller is kept. Otherwise single decades get 9, for the
            // marks at 2 to 9, and an interval of several decades is divided into that many parts,
            // so the minor marks fall on the decades between.
            if (logarithmic)
                axis->minor = count <= 6 && std::fabs(interval) == 1.0
                                  ? 9
                                  : static_cast<int32_t>(std::trunc(std::fabs(interval)));
            else
                axis->minor = minor;
        }
        // The exact style keeps the caller's range, so outward ticks beyond it are dropped. With
        // ticks 0 to 100 by 20 on 3 to 97, the tick at 0 lies 3/94 of the span too low and the
        // first becomes 20. Dividing by the signed span makes the same tests work on a reversed
        // range.
        const double span = maximum - minimum;
        if (exact && span != 0.0) {
            if (!explicit_count && count >= 2) {
                const double first = logarithmic ? std::pow(10.0, lo) : lo;
                if ((first - minimum) / span < k_trim) {
                    lo += interval;
                    --count;
                }
                const double last = logarithmic ? std::pow(10.0, hi) : hi;
                if (count >= 2 && (last - maximum) / span > axis_delta) --count;
            }
        } else {
            // Here the range grows to the ticks themselves. On a logarithmic axis lo and interval
            // are already exponents, so the flag prevents a second logarithm below.
            minimum = lo;
            maximum = lo + count * interval;
            range_replaced = true;
        }
        for (int32_t i = 0; i <= count; ++i) {
            const double v = lo + i * interval;
            // Tick values are stored in data units even on a logarithmic axis.
            axis->tick_values[i] = static_cast<float>(logarithmic ? std::pow(10.0, v) : v);
        }
        axis->ticks = count;
    }
    if (!range_replaced && logarithmic) {
        const double top = log_or(maximum, 0.0);
        minimum = log_or(minimum, top - k_decades);
        maximum = top;
    }
    axis->crange[0] = static_cast<float>(minimum);
    axis->crange[1] = static_cast<float>(maximum);

    tick_labels(axis, tick_label_buffer[a], a);

    if (axis->style & AXIS_EXTENDED) {
        // Widens 0 to 100 to -2.5 to 102.5. The signed difference also widens a reversed range
        // outwards, and the ticks stay where they are.
        const double d = (static_cast<double>(axis->crange[1]) - axis->crange[0]) * k_extend;
        axis->crange[0] = static_cast<float>(axis->crange[0] - d);
        axis->crange[1] = static_cast<float>(axis->crange[1] + d);
    }
    const double low = axis->crange[0], high = axis->crange[1];
    if (high == low) raise_error(MC_ZERO_AXIS_RANGE, MSG_ERROR);
    // Normal position = offset + factor * value. A range of 0 to 10 on a window of 0.1 to 0.9
    // gives 0.08 and 0.1, so 5 lands at 0.5.
    const double factor = (static_cast<double>(axis->window[1]) - axis->window[0]) / (high - low);
    const double offset = axis->window[0] - factor * low;
    // A range of a few tiny (denormal) floats gives a factor beyond the
    // float range: every position would be infinite, nothing drawn.
    if (!(std::fabs(factor) <= FLT_MAX && std::fabs(offset) <= FLT_MAX)) raise_error(MC_AXIS_RANGE_TOO_SMALL, MSG_ERROR);
    axis->scale[0] = static_cast<float>(offset);
    axis->scale[1] = static_cast<float>(factor);

    // Hands the final ticks, one more than the interval count, to the caller's variable as a new
    // float array.
    if (VariableRecord* output = plot_keywords.tick_output[a]) {
        const int32_t n = axis->ticks + 1;
        VariableRecord* values = nullptr;
        float* data = static_cast<float*>(make_array_data(TYPE_FLOAT, 1, &n, false, &values));
        std::copy(axis->tick_values, axis->tick_values + n, data);
        copy_variable(values, output);
    }
}
