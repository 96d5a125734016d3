// Integration kernels and builtins. The builtins call the user function
// through the core's callback service: the call record is the current one
// while a kernel runs, and the previous record is put back however the
// builtin ends (an error inside the user function unwinds through here).
#include "numeric/kernels/integration.h"

#include <cmath>
#include <iterator>
#include <new>
#include <vector>

#include "numeric/kernels/kernel_vectors.h"
#include "numeric/kernels/callback_scope.h"
#include "include/builtin_api.h"
#include "numeric/kernels/callback_builtins.h"

namespace {

// The n-th stage of the trapezoid rule: 2^(n-2) new points refine s.
template <typename T> T trapezoid_stage(IntegrandFunction<T> f, T a, T b, int32_t n, T s) {
    // The first stage uses just the two end points and ignores s. Later stages need s to be the
    // unextrapolated result of stage n - 1.
    if (n == 1) return static_cast<T>(0.5) * (b - a) * (f(a) + f(b));
    // Stage 2 adds 1 point, stage 3 adds 2, stage 4 adds 4. The shift is done in 64 bits because
    // the count outgrows 32 bits at high stages.
    int64_t points = int64_t{1} << (n - 2);
    T step = (b - a) / static_cast<T>(points);
    // The new points are the midpoints of the intervals of the stage before. For 0..1 at stage 3
    // the step is 0.5 and the points are 0.25 and 0.75.
    T x = a + static_cast<T>(0.5) * step;
    T sum = 0;
    for (int64_t j = 0; j < points; ++j, x += step) sum += f(x);
    // The old estimate and the midpoint sum each get half the weight, which equals the trapezoid
    // rule on the halved intervals without evaluating the old points again.
    return static_cast<T>(0.5) * (s + (b - a) * sum / static_cast<T>(points));
}

// Polynomial extrapolation to x = 0 of the k points (xa, ya); returns the
// value and stores the error estimate.
template <typename T> T extrapolate_to_zero(const T* xa, const T* ya, int32_t k, T* error) {
    // Neville's scheme: c and d hold the corrections between neighbouring polynomials of rising
    // degree, and both start as the values themselves.
    std::vector<T> c(ya, ya + k), d(ya, ya + k);
    int32_t ns = 0;
    T dif = std::fabs(xa[0]);
    for (int32_t i = 1; i < k; ++i) {
        T dift = std::fabs(xa[i]);
        if (dift < dif) {
            ns = i;
            dif = dift;
        }
    }
    // Starts from the value whose abscissa is nearest to 0, then moves ns to the entry before it.
    // ns can become -1 here.
    T y = ya[ns--];
    T dy = 0;
    for (int32_t m = 1; m < k; ++m) {
        for (int32_t i = 0; i < k - m; ++i) {
            T ho = xa[i], hp = xa[i + m];
            T w = c[i + 1] - d[i];
            T den = ho - hp;
            if (den == 0) kernel_error("Two extrapolation points coincide");
            den = w / den;
            d[i] = hp * den;
            c[i] = ho * den;
        }
        // Picks the correction that keeps the path through the tableau centred on the starting
        // point. With ns = -1 the test reads 0 < k - m, which holds for each m in the loop, so
        // d[-1] is not read. With k = 5 and the nearest point last, the path takes d[3], d[2],
        // d[1], d[0].
        dy = 2 * (ns + 1) < k - m ? c[ns + 1] : d[ns--];
        y += dy;
    }
    *error = dy;
    // The last correction added serves as the error estimate. For k = 1 no correction is made and
    // the estimate is 0.
    return y;
}

// The midpoint rules: the n-th stage triples the points of the last.
template <typename T, typename Map>
T midpoint_stage(IntegrandFunction<T> f, T a, T b, int32_t n, T s, Map map) {
    // map evaluates the integrand in the transformed variable, including the factor from the
    // change of variable. The interval ends are not evaluated, so the integrand may be singular
    // there.
    if (n == 1) return (b - a) * map(f, static_cast<T>(0.5) * (a + b));
    // The loop leaves it = 3^(n-2), the number of intervals of the stage before: 1 for n = 2, 3
    // for n = 3, 9 for n = 4.
    int64_t it = 1;
    for (int32_t j = 1; j < n - 1; ++j) it *= 3;
    T third = (b - a) / static_cast<T>(3 * it);
    T twice = third + third;
    // Each old interval is cut in three and its middle is already in s, so the new points lie at
    // 1/6 and 5/6 of it. For 0..1 at n = 2, third is 1/3 and x takes 1/6 and then 5/6; the steps
    // alternate between two thirds and one third to jump over the known middle.
    T x = a + static_cast<T>(0.5) * third;
    T sum = 0;
    for (int64_t j = 0; j < it; ++j) {
        sum += map(f, x);
        x += twice;
        sum += map(f, x);
        x += third;
    }
    // The old points make up one third of the refined set and the new ones two thirds, hence the
    // division of the combined sum by 3.
    return (s + (b - a) * sum / static_cast<T>(it)) / 3;
}

template <typename T> T plain_midpoint(IntegrandFunction<T> f, T a, T b, int32_t n, T s) {
    return midpoint_stage(f, a, b, n, s, [](IntegrandFunction<T> g, T x) { return g(x); });
}
// From a to infinity of a function that decays exponentially: x = -ln t.
template <typename T> T exponential_midpoint(IntegrandFunction<T> f, T a, T, int32_t n, T s) {
    // The range a..infinity maps to 0..exp(-a), and dx becomes dt / t. The upper bound argument is
    // unnamed because it plays no part. t = 0, where the logarithm fails, is an end point and so
    // is not evaluated.
    T upper = std::exp(-a);
    return midpoint_stage(f, static_cast<T>(0), upper, n, s,
                          [](IntegrandFunction<T> g, T t) { return g(-std::log(t)) / t; });
}
// Bounds of one sign, either may be large: x = 1 / t.
template <typename T> T infinite_midpoint(IntegrandFunction<T> f, T a, T b, int32_t n, T s) {
    // Zero in the range would put a pole of 1 / t inside it. Written as a negation, the test also
    // rejects NaN bounds.
    if (!(a * b > 0)) kernel_error("Bounds of the infinite-range rule must have one sign");
    // The bounds change places because 1 / t reverses the order: 1..1000 becomes 0.001..1. The
    // division by t * t is the factor from the change of variable.
    return midpoint_stage(f, 1 / b, 1 / a, n, s,
                          [](IntegrandFunction<T> g, T t) { return g(1 / t) / (t * t); });
}
// An inverse square-root singularity at the lower bound: x = a + t^2.
template <typename T> T lower_root_midpoint(IntegrandFunction<T> f, T a, T b, int32_t n, T s) {
    // A negative difference would make the square root below NaN.
    if (b < a) kernel_error("The upper bound is below the lower bound");
    const T origin = a;
    // The factor 2 * t cancels a 1 / sqrt(x - a) singularity: for exactly that integrand the
    // mapped function is the constant 2.
    return midpoint_stage(f, static_cast<T>(0), std::sqrt(b - a), n, s,
                          [origin](IntegrandFunction<T> g, T t) { return 2 * t * g(origin + t * t); });
}
// At the upper bound: x = b - t^2.
template <typename T> T upper_root_midpoint(IntegrandFunction<T> f, T a, T b, int32_t n, T s) {
    if (b < a) kernel_error("The upper bound is below the lower bound");
    const T origin = b;
    return midpoint_stage(f, static_cast<T>(0), std::sqrt(b - a), n, s,
                          [origin](IntegrandFunction<T> g, T t) { return 2 * t * g(origin - t * t); });
}

}  // namespace

// The order must agree with the rule numbers stored by the MID... keyword switches, since that
// number indexes these tables directly.
const MidpointRule<float> float_midpoint_rules[5] = {
    plain_midpoint<float>, exponential_midpoint<float>, infinite_midpoint<float>,
    lower_root_midpoint<float>, upper_root_midpoint<float>};
const MidpointRule<double> double_midpoint_rules[5] = {
    plain_midpoint<double>, exponential_midpoint<double>, infinite_midpoint<double>,
    lower_root_midpoint<double>, upper_root_midpoint<double>};

template <typename T> T integrate_closed(IntegrandFunction<T> f, T a, T b, T eps, int32_t jmax) {
    // previous_st keeps the raw trapezoid value that the next stage refines, while previous_s
    // keeps the Simpson value that the convergence test compares.
    T st = 0, s = 0, previous_s = 0, previous_st = 0;
    for (int32_t j = 1; j <= jmax; ++j) {
        st = trapezoid_stage(f, a, b, j, previous_st);
        // Combining two trapezoid stages cancels their leading error term and gives Simpson's
        // rule. For x * x on 0..1 the stages are 0.5 and 0.375, so s = (1.5 - 0.5) / 3 = 1/3. At j
        // = 1 there is no earlier stage and s has no such meaning; the test below does not look at
        // it.
        s = (4 * st - previous_st) / 3;
        // The first five stages are not tested, so that sparse samples agreeing by chance do not
        // end the loop; a jmax below 6 therefore ends in the error. The zero case is separate
        // because the strict relative test can't succeed when both values are 0.
        if (j > 5 && (std::fabs(s - previous_s) < eps * std::fabs(previous_s) || (s == 0 && previous_s == 0)))
            return s;
        previous_s = s;
        previous_st = st;
    }
    kernel_error("Too many steps in the closed integration");
}

template <typename T> T integrate_romberg(IntegrandFunction<T> f, T a, T b, T eps, int32_t jmax, int32_t k) {
    // Keeps the window start j + 1 - k within the vectors and hands at least one point to the
    // extrapolation.
    if (k < 1) k = 1;
    if (jmax < 1) jmax = 1;
    // The estimates and step sizes grow with the steps: JMAX only bounds
    // their number, and a converging integral needs a few.
    std::vector<T> s, h;
    // h holds the square of the relative step size, not the step itself, because the trapezoid
    // error is a series in even powers of the step. Extrapolating h to 0 removes those terms.
    h.push_back(1);
    T last = 0;
    for (int32_t j = 0; j < jmax; ++j) {
        last = trapezoid_stage(f, a, b, j + 1, last);
        s.push_back(last);
        if (j + 1 >= k) {
            T error;
            // Only the newest k estimates take part. With k = 5 the first window is 0..4 and the
            // next is 1..5.
            T value = extrapolate_to_zero(&h[j + 1 - k], &s[j + 1 - k], k, &error);
            // The comparison includes equality, so an integral of exactly 0 with error 0
            // converges.
            if (std::fabs(error) <= eps * std::fabs(value)) return value;
        }
        // Halving the step quarters its square.
        h.push_back(static_cast<T>(0.25) * h[j]);
    }
    kernel_error("Too many steps in the Romberg integration");
}

template <typename T>
T integrate_open(IntegrandFunction<T> f, T a, T b, MidpointRule<T> rule, T eps, int32_t jmax, int32_t k) {
    if (k < 1) k = 1;
    if (jmax < 1) jmax = 1;
    // The estimates and step sizes grow with the steps: JMAX only bounds
    // their number, and a converging integral needs a few.
    std::vector<T> s, h;
    h.push_back(1);
    T last = 0;
    for (int32_t j = 0; j < jmax; ++j) {
        // last must stay the raw result of the rule, since the next stage refines it; the
        // extrapolated value is not fed back.
        last = rule(f, a, b, j + 1, last);
        s.push_back(last);
        if (j + 1 >= k) {
            T error;
            T value = extrapolate_to_zero(&h[j + 1 - k], &s[j + 1 - k], k, &error);
            if (std::fabs(error) <= eps * std::fabs(value)) return value;
        }
        // The midpoint rules cut the step to a third, so its square falls by 9, against 4 for the
        // trapezoid rule.
        h.push_back(h[j] / 9);
    }
    kernel_error("Too many steps in the open integration");
}

// The template bodies live in this source file, so both precisions are instantiated explicitly for
// callers that see just the declarations.
template float integrate_closed<float>(IntegrandFunction<float>, float, float, float, int32_t);
template double integrate_closed<double>(IntegrandFunction<double>, double, double, double, int32_t);
template float integrate_romberg<float>(IntegrandFunction<float>, float, float, float, int32_t, int32_t);
template double integrate_romberg<double>(IntegrandFunction<double>, double, double, double, int32_t, int32_t);
template float integrate_open<float>(IntegrandFunction<float>, float, float, MidpointRule<float>, float, int32_t,
                                     int32_t);
template double integrate_open<double>(IntegrandFunction<double>, double, double, MidpointRule<double>, double,
                                       int32_t, int32_t);

namespace {

enum IntegrationKind : int32_t { INTEGRATE_CLOSED = 0, INTEGRATE_ROMBERG = 1, INTEGRATE_OPEN = 2 };

// Keyword targets, one table per builtin (masks 1, 2 and 4).
constexpr uint16_t CLOSED = 1, ROMBERG = 2, OPEN = 4;
// These targets are shared by the three builtins and overwritten by a nested call, so they are
// read before the user function first runs.
int32_t precision_given = 0, precision_value = 0;
int32_t eps_given = 0;
double eps_value = 0;
int32_t jmax_given = 0, jmax_value = 0;
int32_t order_given = 0, order_value = 0;
// Rule number for the open integration. A value above 4 is replaced by 0 before it can index the
// rule tables.
int32_t rule_bits = 0;
KeywordDescriptor integration_keywords[] = {
    {"DOUBLE", TYPE_INT32, CLOSED | ROMBERG | OPEN, KW_CLEAR, &precision_given, &precision_value},
    {"EPS", TYPE_DOUBLE, CLOSED | ROMBERG | OPEN, KW_CLEAR, &eps_given, &eps_value},
    {"JMAX", TYPE_INT32, CLOSED | ROMBERG | OPEN, KW_CLEAR, &jmax_given, &jmax_value},
    {"K", TYPE_INT32, ROMBERG | OPEN, KW_CLEAR, &order_given, &order_value},
    {"MIDEXP", TYPE_INT32, OPEN, KW_SWITCH | 1, nullptr, &rule_bits},
    {"MIDINF", TYPE_INT32, OPEN, KW_SWITCH | 2, nullptr, &rule_bits},
    {"MIDPNT", TYPE_INT32, OPEN, KW_SWITCH | 0, nullptr, &rule_bits},
    {"MIDSQL", TYPE_INT32, OPEN, KW_SWITCH | 3, nullptr, &rule_bits},
    {"MIDSQU", TYPE_INT32, OPEN, KW_SWITCH | 4, nullptr, &rule_bits},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};


// The settings of one call, copied out of the shared keyword targets. eps stays in double
// precision here and is narrowed once the element type is known.
struct IntegrationSettings {
    int32_t kind;
    int32_t rule;
    double eps;
    int32_t jmax;
    int32_t order;
};

template <typename T>
void integrate_elements(const IntegrationSettings& settings, int32_t n, void* const* data, const int32_t* steps,
                        T* out) {
    IntegrandFunction<T> f;
    const MidpointRule<T>* rules;
    // The callback and the rule table must have the same precision as T.
    if constexpr (sizeof(T) == 8) {
        f = user_function_double;
        rules = double_midpoint_rules;
    } else {
        f = user_function_float;
        rules = float_midpoint_rules;
    }
    const T eps = static_cast<T>(settings.eps);
    const char* lower = static_cast<const char*>(data[0]);
    const char* upper = static_cast<const char*>(data[1]);
    for (int32_t i = 0; i < n; ++i) {
        // The steps are byte distances, hence the char pointers; the product is formed in 64 bits.
        T a = *reinterpret_cast<const T*>(lower + static_cast<int64_t>(i) * steps[0]);
        // The upper bound is absent for the exponential rule, which ignores the 0 given in its
        // place.
        T b = upper ? *reinterpret_cast<const T*>(upper + static_cast<int64_t>(i) * steps[1]) : 0;
        switch (settings.kind) {
        case INTEGRATE_CLOSED: out[i] = integrate_closed<T>(f, a, b, eps, settings.jmax); break;
        case INTEGRATE_ROMBERG: out[i] = integrate_romberg<T>(f, a, b, eps, settings.jmax, settings.order); break;
        default:
            out[i] = integrate_open<T>(f, a, b, rules[settings.rule], eps, settings.jmax, settings.order);
            break;
        }
    }
}

VariableRecord* integration_builtin(int32_t argc, VariableRecord** argv, const char* keywords, int32_t kind) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    const uint16_t mask = kind == INTEGRATE_CLOSED ? CLOSED : kind == INTEGRATE_ROMBERG ? ROMBERG : OPEN;
    ArgumentRecord record{argc, argv, keywords, integration_keywords, positional, mask};
    int32_t count = process_arguments(&record);
    // The keyword values go to locals: the user function may integrate too.
    IntegrationSettings settings{kind, rule_bits > 4 ? 0 : rule_bits, eps_value,
                                 jmax_given ? jmax_value : (kind == INTEGRATE_OPEN ? 14 : 20),
                                 order_given ? order_value : 5};
    const int32_t given_precision = precision_given, double_wanted = precision_value;
    const int32_t given_eps = eps_given;
    // The first positional argument is the function name, the rest are bounds.
    const int32_t bounds = count - 1;
    // Extrapolation needs two points at least: with one, the first estimate
    // would be taken as converged.
    if (kind != INTEGRATE_CLOSED && settings.order < 2)
        kernel_error("The extrapolation order K must be at least 2.");
    if (kind == INTEGRATE_OPEN) {
        // Rule 1 runs to infinity and takes a lower bound alone; the other rules need both.
        if (bounds != (settings.rule == 1 ? 1 : 2)) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    } else if (bounds != 2) {
        raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    }
    CallRecord call{};
    prepare_named_function_call(1, positional[0], &call);

    VariableRecord* bound_arguments[2] = {positional[1], bounds == 2 ? positional[2] : nullptr};
    const int32_t type =
        result_type(float_or_double, given_precision, double_wanted, 0, 0, bounds, bound_arguments);
    // The default tolerance depends on the result type, so it can't be set before that type is
    // known.
    if (!given_eps) settings.eps = type == TYPE_DOUBLE ? 1e-12 : 1e-6;
    VariableRecord* converted[2] = {nullptr, nullptr};
    int32_t counts[2], sizes[2], shortest = 0;
    void* data[2];
    // Set up before the conversion, so that an error while converting also releases what was
    // converted up to then.
    ScopeGuard release([&] { release_converted_arguments(2, bound_arguments, converted); });
    convert_kernel_arguments(2, bound_arguments, nullptr, type, nullptr, converted, counts, data, sizes, &shortest);
    VariableRecord* result = nullptr;
    // The argument at index shortest gives both the form of the result and the number of integrals
    // computed.
    void* out = make_result_like(converted[shortest], type, &result);
    ScopeGuard release_result([&] { release_temporary(result); });

    // Declared after both release guards, so it is destroyed first: the previous call record is
    // back before any temporary is released.
    CallbackScope callback(&call);
    const int32_t n = counts[shortest];
    try {
        if (type == TYPE_DOUBLE)
            integrate_elements<double>(settings, n, data, sizes, static_cast<double*>(out));
        else
            integrate_elements<float>(settings, n, data, sizes, static_cast<float*>(out));
    } catch (std::bad_alloc&) {
        // The estimate vectors grow with the standard allocator; its exception is turned into a
        // message here.
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "integration steps");
    }
    // From here the result belongs to the caller.
    release_result.dismiss();
    return result;
}

}  // namespace

VariableRecord* integrate_closed_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return integration_builtin(argc, argv, keywords, INTEGRATE_CLOSED);
}
VariableRecord* integrate_romberg_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return integration_builtin(argc, argv, keywords, INTEGRATE_ROMBERG);
}
VariableRecord* integrate_open_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return integration_builtin(argc, argv, keywords, INTEGRATE_OPEN);
}

namespace {
// The argument limits count the function name too. QROMO accepts 2 because its exponential rule
// has no upper bound.
const BuiltinEntry integration_entries[] = {
    {integrate_romberg_builtin, "QROMB", 3, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {integrate_open_builtin, "QROMO", 2, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {integrate_closed_builtin, "QSIMP", 3, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable integration_builtin_functions = {
    integration_entries,
    static_cast<int32_t>(std::size(integration_entries)),
};
