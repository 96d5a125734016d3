// Cubic spline kernels and their builtins.
#include "numeric/kernels/splines.h"

#include <iterator>

#include "include/builtin_api.h"
#include "numeric/kernels/callback_builtins.h"

// Fits cubic splines in two stages. The first solves a tridiagonal system for the second
// derivatives at the points, with one sweep forward and one back; the second finds the interval
// around an abscissa by bisection and evaluates its cubic. SPL_INIT returns the derivatives, and
// SPL_INTERP expects them as its third argument together with the same x and y. Both builtins
// convert their arguments to a common float or double type and view the data as vectors numbered
// from 1, as the numeric code counts.
template <typename T>
void cubic_spline(const KernelVector<T>& x, const KernelVector<T>& y, int32_t n, T first_slope, T last_slope,
                  const KernelVector<T>& y2) {
    if (n < 2) kernel_error("A spline needs at least two points");
    // Repeated x divide by zero and x out of order gives no spline.
    for (int32_t i = 2; i <= n; ++i)
        if (!(x[i] > x[i - 1])) kernel_error("The x values of a spline must increase");
    // Holds the right-hand sides between the two sweeps; y2 meanwhile holds the elimination
    // factors and becomes the answer in the sweep back.
    KernelVector<T> u = kernel_vector<T>(1, n - 1);
    KernelVectorHold<T> hold{u};
    if (first_slope > static_cast<T>(NATURAL_END_SLOPE)) {
        y2[1] = u[1] = 0;
    } else {
        // With a given slope the first row ties y2[1] to y2[2]: the factor is -0.5, and u[1]
        // measures how far the first chord's slope is from the wanted one.
        y2[1] = static_cast<T>(-0.5);
        u[1] = (3 / (x[2] - x[1])) * ((y[2] - y[1]) / (x[2] - x[1]) - first_slope);
    }
    for (int32_t i = 2; i <= n - 1; ++i) {
        // For points (0,0), (1,1), (2,0) with natural ends: sig = 0.5, p = 2, y2[2] = -0.25, u[2]
        // = -2 and then -3. The sweep back leaves the second derivatives 0, -3, 0.
        T sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        T p = sig * y2[i - 1] + 2;
        y2[i] = (sig - 1) / p;
        u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    T qn, un;
    if (last_slope > static_cast<T>(NATURAL_END_SLOPE)) {
        qn = un = 0;
    } else {
        qn = static_cast<T>(0.5);
        un = (3 / (x[n] - x[n - 1])) * (last_slope - (y[n] - y[n - 1]) / (x[n] - x[n - 1]));
    }
    // The last row closes the system. With a natural end qn and un are 0, so y2[n] is 0.
    y2[n] = (un - qn * u[n - 1]) / (qn * y2[n - 1] + 1);
    // Must run downward: y2[k + 1] has to be final before y2[k] changes from a factor to a
    // derivative.
    for (int32_t k = n - 1; k >= 1; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

template <typename T>
void cubic_spline_value(const KernelVector<T>& xa, const KernelVector<T>& ya, const KernelVector<T>& y2a,
                        int32_t n, T x, T* y) {
    if (n < 2) kernel_error("A spline needs at least two points");
    // Narrows to neighbouring points with xa[lo] <= x < xa[hi] when x is inside the range. An x
    // outside ends in the first or last interval, whose cubic is then extended.
    int32_t lo = 1, hi = n;
    while (hi - lo > 1) {
        int32_t k = (hi + lo) >> 1;
        if (xa[k] > x)
            hi = k;
        else
            lo = k;
    }
    T h = xa[hi] - xa[lo];
    if (h == 0) kernel_error("Spline abscissae must differ");
    // a and b are the weights of the two ends and sum to 1. At x = xa[lo], a = 1 and b = 0, both
    // cubic terms vanish and the result is ya[lo].
    T a = (xa[hi] - x) / h;
    T b = (x - xa[lo]) / h;
    *y = a * ya[lo] + b * ya[hi] + ((a * a * a - a) * y2a[lo] + (b * b * b - b) * y2a[hi]) * (h * h) / 6;
}

// The template bodies are in this source file, so other sources can link only to the types
// instantiated here.
template void cubic_spline<float>(const KernelVector<float>&, const KernelVector<float>&, int32_t, float, float,
                                  const KernelVector<float>&);
template void cubic_spline<double>(const KernelVector<double>&, const KernelVector<double>&, int32_t, double,
                                   double, const KernelVector<double>&);
template void cubic_spline_value<float>(const KernelVector<float>&, const KernelVector<float>&,
                                        const KernelVector<float>&, int32_t, float, float*);
template void cubic_spline_value<double>(const KernelVector<double>&, const KernelVector<double>&,
                                         const KernelVector<double>&, int32_t, double, double*);

namespace {


// Written by process_arguments through the table below and read by spline_setup_builtin after that
// call.
int32_t setup_precision_given = 0, setup_precision_value = 0;
int32_t first_slope_given = 0, last_slope_given = 0;
double first_slope_value = 0, last_slope_value = 0;
KeywordDescriptor spline_setup_keywords[] = {
    {"DOUBLE", TYPE_INT32, 1, KW_CLEAR, &setup_precision_given, &setup_precision_value},
    {"YP0", TYPE_DOUBLE, 1, KW_CLEAR, &first_slope_given, &first_slope_value},
    {"YPN_1", TYPE_DOUBLE, 1, KW_CLEAR, &last_slope_given, &last_slope_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

template <typename T> KernelVector<T> view_of(void* data, int32_t n) {
    return kernel_vector_view<T>(static_cast<T*>(data), 1, n);
}

// data[0] is x and data[1] is y. The slopes stay double until the element type is known.
template <typename T> void setup_kernel(void* const* data, int32_t n, double first, double last, void* out) {
    cubic_spline<T>(view_of<T>(data[0], n), view_of<T>(data[1], n), n, static_cast<T>(first),
                    static_cast<T>(last), view_of<T>(out, n));
}

template <typename T>
void evaluate_kernel(void* const* data, int32_t n, const int32_t* sizes, int32_t count, void* out) {
    // sizes[3] is a step in bytes, hence the char pointer; the 64-bit product keeps a long array's
    // offset from overflowing.
    const char* x = static_cast<const char*>(data[3]);
    T* y = static_cast<T*>(out);
    KernelVector<T> xa = view_of<T>(data[0], n), ya = view_of<T>(data[1], n), y2a = view_of<T>(data[2], n);
    for (int32_t i = 0; i < count; ++i)
        cubic_spline_value<T>(xa, ya, y2a, n, *reinterpret_cast<const T*>(x + static_cast<int64_t>(i) * sizes[3]),
                              &y[i]);
}

}  // namespace

VariableRecord* spline_setup_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, spline_setup_keywords, positional, 1};
    if (process_arguments(&record) != 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    // A missing slope becomes a value above NATURAL_END_SLOPE, which cubic_spline takes as a
    // natural end; 2e30 still fits in a float.
    const double first = first_slope_given ? first_slope_value : 2e30;
    const double last = last_slope_given ? last_slope_value : 2e30;
    const int32_t type = result_type(float_or_double, setup_precision_given, setup_precision_value, 0, 0, 2, positional);
    // Null until converted, because the release guard is set up before the conversion runs.
    VariableRecord* converted[2] = {nullptr, nullptr};
    int32_t counts[2], sizes[2], shortest = 0;
    void* data[2];
    ScopeGuard release([&] { release_converted_arguments(2, positional, converted); });
    convert_kernel_arguments(2, positional, nullptr, type, nullptr, converted, counts, data, sizes, &shortest);
    VariableRecord* result = nullptr;
    void* out = make_result_like(converted[shortest], type, &result);
    ScopeGuard release_result([&] { release_temporary(result); });
    // Points are paired up to the shorter of x and y; extra elements of the longer one are
    // ignored, and the result has the shorter one's shape.
    const int32_t n = counts[shortest];
    if (type == TYPE_DOUBLE)
        setup_kernel<double>(data, n, first, last, out);
    else
        setup_kernel<float>(data, n, first, last, out);
    // Past the last step that can fail, the guard must let go, or it would release the variable
    // being returned.
    release_result.dismiss();
    return result;
}

VariableRecord* spline_evaluate_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    int32_t precision_given = 0, precision_value = 0;
    if (process_kernel_keywords(argc, argv, keywords, positional, &precision_given, &precision_value) != 4)
        raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    const int32_t type = result_type(float_or_double, precision_given, precision_value, 0, 0, 4, positional);
    VariableRecord* converted[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t counts[4], sizes[4], shortest = 0;
    void* data[4];
    ScopeGuard release([&] { release_converted_arguments(4, positional, converted); });
    convert_kernel_arguments(4, positional, nullptr, type, nullptr, converted, counts, data, sizes, &shortest);
    // Unlike the setup builtin, unequal lengths are refused here: the three arrays are read with
    // one common count.
    if (counts[0] != counts[1] || counts[0] != counts[2]) raise_error(MC_SPLINE_LENGTHS, MSG_ERROR);
    VariableRecord* result = nullptr;
    // One value per abscissa, so the shape follows the fourth argument and not the points.
    void* out = make_result_like(converted[3], type, &result);
    ScopeGuard release_result([&] { release_temporary(result); });
    if (type == TYPE_DOUBLE)
        evaluate_kernel<double>(data, counts[0], sizes, counts[3], out);
    else
        evaluate_kernel<float>(data, counts[0], sizes, counts[3], out);
    release_result.dismiss();
    return result;
}

namespace {
// The counts agree with the checks in the builtins, which count the positional arguments again
// once the keywords are set apart.
const BuiltinEntry spline_entries[] = {
    {spline_setup_builtin, "SPL_INIT", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {spline_evaluate_builtin, "SPL_INTERP", 4, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable spline_builtin_functions = {
    spline_entries,
    static_cast<int32_t>(std::size(spline_entries)),
};
