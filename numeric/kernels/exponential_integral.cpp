// The beta function and the exponential integral, element by element over
// arguments that may be scalars or arrays (the shortest array governs).
#include "numeric/kernels/exponential_integral.h"

#include <cmath>
#include <iterator>
#include <limits>

#include "numeric/kernels/kernel_vectors.h"
#include "numeric/kernels/special_functions.h"
#include "include/builtin_api.h"
#include "numeric/kernels/callback_builtins.h"

// B(a, b) = Γ(a) Γ(b) / Γ(a + b): the magnitude through ln |Γ|, the sign
// from the three gamma values (negative below 0 on every other interval).
template <typename T> T beta_function(T a, T b) {
    // Adding in double keeps a float a + b from being rounded before its logarithm is taken.
    const double sum = static_cast<double>(a) + b;
    // Combining logarithms keeps the intermediate values in range: for B(200, 200) each gamma
    // value alone would overflow a double, while the exponent stays moderate.
    const double magnitude = std::exp(ln_gamma(a, "BETA") + ln_gamma(b, "BETA") - ln_gamma(sum, "BETA"));
    // Γ(a + b) divides, yet its sign can multiply, since dividing by 1 or -1 gives the same
    // result. For B(-0.5, 2) the signs are -1, 1 and 1, so the value is negative.
    return static_cast<T>(gamma_sign(a) * gamma_sign(b) * gamma_sign(sum) * magnitude);
}

template <typename T> T exponential_integral(int32_t n, T x, int32_t limit, T eps) {
    constexpr T euler = static_cast<T>(0.5772156649015328606);
    // Small enough that its inverse acts as an infinite start for c, yet large enough that the
    // inverse does not overflow T.
    const T tiny = std::numeric_limits<T>::min() * 4;
    const int32_t nm1 = n - 1;
    // The x != x test catches NaN, for which every other comparison here is false. Zero is refused
    // only for orders 0 and 1, where the integral diverges.
    if (n < 0 || x < 0 || (x == 0 && (n == 0 || n == 1)) || x != x)
        kernel_error("Bad arguments of the exponential integral");
    // The recurrence below would form infinity times zero, a NaN that never meets the convergence
    // test.
    if (x == std::numeric_limits<T>::infinity()) return 0;
    if (n == 0) return std::exp(-x) / x;
    // Only n >= 2 gets here, so the divisor is at least 1; n = 3 gives 0.5.
    if (x == 0) return static_cast<T>(1) / static_cast<T>(nm1);
    // Lentz's method: c and d carry the ratios of successive numerators and denominators, and h is
    // the running product. For n = 1, x = 2, h starts at 1/3; the first step has an = -1, b = 5,
    // del of about 1.0714 and h of about 0.3571, giving about 0.0483.
    if (x > 1) {
        T b = x + static_cast<T>(n);
        T c = 1 / tiny;
        T d = 1 / b;
        T h = d;
        for (int32_t i = 1; i <= limit; ++i) {
            T an = -static_cast<T>(i) * static_cast<T>(nm1 + i);
            b += 2;
            d = 1 / (an * d + b);
            c = b + an / c;
            T del = c * d;
            h *= del;
            if (std::fabs(del - 1) < eps) return h * std::exp(-x);
        }
        kernel_error("The continued fraction of the exponential integral did not converge");
    }
    // From here 0 < x <= 1, so the logarithm is finite. This is the series' constant term, which
    // for n = 1 takes the logarithmic form because 1 / (n - 1) does not exist.
    T ans = nm1 != 0 ? static_cast<T>(1) / static_cast<T>(nm1) : -std::log(x) - euler;
    T fact = 1;
    for (int32_t i = 1; i <= limit; ++i) {
        // fact holds (-x)^i / i!, built up from the previous step.
        fact *= -x / static_cast<T>(i);
        T del;
        if (i != nm1) {
            del = -fact / static_cast<T>(i - nm1);
        } else {
            // The term i = n - 1 would divide by zero and is replaced by a logarithmic one. psi is
            // -γ plus the harmonic sum up to n - 1; for n = 3 that is -0.5772 + 1 + 0.5 = 0.9228.
            T psi = -euler;
            for (int32_t ii = 1; ii <= nm1; ++ii) psi += static_cast<T>(1) / static_cast<T>(ii);
            del = fact * (-std::log(x) + psi);
        }
        ans += del;
        // The test is relative to the sum so far, so eps bounds the relative size of the last
        // term, not an absolute error.
        if (std::fabs(del) < std::fabs(ans) * eps) return ans;
    }
    kernel_error("The series of the exponential integral did not converge");
}

// The header only declares the templates, so other source files can link to these instantiations
// alone.
template float beta_function<float>(float, float);
template double beta_function<double>(double, double);
template float exponential_integral<float>(int32_t, float, int32_t, float);
template double exponential_integral<double>(int32_t, double, int32_t, double);

namespace {


// The keyword table stores the addresses of these variables, so they need static storage; their
// values are read after process_arguments has run.
int32_t expint_precision_given = 0, expint_precision_value = 0;
int32_t expint_eps_given = 0;
double expint_eps_value = 0;
int32_t expint_limit_given = 0, expint_limit_value = 0;
KeywordDescriptor expint_keywords[] = {
    {"DOUBLE", TYPE_INT32, 1, KW_CLEAR, &expint_precision_given, &expint_precision_value},
    {"EPS", TYPE_DOUBLE, 1, KW_CLEAR, &expint_eps_given, &expint_eps_value},
    {"ITMAX", TYPE_INT32, 1, KW_CLEAR, &expint_limit_given, &expint_limit_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// sizes holds byte steps, so T must match the type the argument was converted to. The offset is
// widened to 64 bits before multiplying.
template <typename T> inline T element(void* const* data, const int32_t* sizes, int32_t which, int32_t i) {
    return *reinterpret_cast<const T*>(static_cast<const char*>(data[which]) + static_cast<int64_t>(i) * sizes[which]);
}

template <typename T> void beta_elements(void* const* data, const int32_t* sizes, int32_t n, T* out) {
    for (int32_t i = 0; i < n; ++i) out[i] = beta_function<T>(element<T>(data, sizes, 0, i), element<T>(data, sizes, 1, i));
}

template <typename T>
void expint_elements(void* const* data, const int32_t* sizes, int32_t n, int32_t limit, double eps, T* out) {
    // The order is read as int16_t and x as T, matching the types list that the builtin passes to
    // the conversion.
    for (int32_t i = 0; i < n; ++i)
        out[i] = exponential_integral<T>(element<int16_t>(data, sizes, 0, i), element<T>(data, sizes, 1, i), limit,
                                         static_cast<T>(eps));
}

}  // namespace

VariableRecord* paired_special_function_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    int32_t precision_given = 0, precision_value = 0;
    if (process_kernel_keywords(argc, argv, keywords, positional, &precision_given, &precision_value) != 2)
        raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    const int32_t type = result_type(float_or_double, precision_given, precision_value, 0, 0, 2, positional);
    VariableRecord* converted[2] = {nullptr, nullptr};
    int32_t counts[2], sizes[2], shortest = 0;
    void* data[2];
    // Set up before the conversion, with converted already null, so that leaving early also
    // releases the arguments.
    ScopeGuard release([&] { release_converted_arguments(2, positional, converted); });
    convert_kernel_arguments(2, positional, nullptr, type, nullptr, converted, counts, data, sizes, &shortest);
    VariableRecord* result = nullptr;
    // The result takes its shape from the shortest argument, whose count also bounds the loop:
    // arrays of 3 and 5 elements give 3 results.
    void* out = make_result_like(converted[shortest], type, &result);
    if (type == TYPE_DOUBLE)
        beta_elements<double>(data, sizes, counts[shortest], static_cast<double*>(out));
    else
        beta_elements<float>(data, sizes, counts[shortest], static_cast<float*>(out));
    return result;
}

VariableRecord* exponential_integral_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, expint_keywords, positional, 1};
    if (process_arguments(&record) != 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    // Only x takes part in choosing the precision; the type of the order has no influence.
    VariableRecord* x_only[1] = {positional[1]};
    const int32_t type = result_type(float_or_double, expint_precision_given, expint_precision_value, 0, 0, 1, x_only);
    // The default tolerance follows the result type, as 1e-14 could not be resolved near 1 in
    // float.
    const double eps = expint_eps_given ? expint_eps_value : (type == TYPE_DOUBLE ? 1e-14 : 1e-7);
    const int32_t limit = expint_limit_given ? expint_limit_value : 100;
    const uint8_t types[2] = {TYPE_INT16, static_cast<uint8_t>(type)};
    VariableRecord* converted[2] = {nullptr, nullptr};
    int32_t counts[2], sizes[2], shortest = 0;
    void* data[2];
    ScopeGuard release([&] { release_converted_arguments(2, positional, converted); });
    convert_kernel_arguments(2, positional, nullptr, 0, types, converted, counts, data, sizes, &shortest);
    VariableRecord* result = nullptr;
    void* out = make_result_like(converted[shortest], type, &result);
    // An element with bad arguments or no convergence raises an error after the result exists, so
    // the result needs a guard of its own.
    ScopeGuard release_result([&] { release_temporary(result); });
    if (type == TYPE_DOUBLE)
        expint_elements<double>(data, sizes, counts[shortest], limit, eps, static_cast<double*>(out));
    else
        expint_elements<float>(data, sizes, counts[shortest], limit, eps, static_cast<float*>(out));
    // Without this the guard would release the result just as it is returned.
    release_result.dismiss();
    return result;
}

namespace {
const BuiltinEntry paired_special_entries[] = {
    {paired_special_function_builtin, "BETA", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {exponential_integral_builtin, "EXPINT", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

// The extern declaration in the header gives this const table external linkage.
const BuiltinTable paired_special_builtin_functions = {
    paired_special_entries,
    static_cast<int32_t>(std::size(paired_special_entries)),
};
