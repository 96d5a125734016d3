// Convolution.
//
// Every output element is the sum of the kernel's elements times the array
// elements under them, divided by an optional scale (a scale of zero
// divides by nothing). The kernel is centred on the output element unless
// CENTER=0 asks for the reversed form, where kernel element k multiplies the
// element k places before it. A one-dimensional kernel runs along the first
// dimension of every line; otherwise the kernel has the array's dimension
// count. Where the kernel would reach outside the array the result is zero,
// or, in edge mode, the sum with the outside indices clamped to the edge
// (EDGE_TRUNCATE) or wrapped around (EDGE_WRAP).
//
// The interior is computed in runs along the first dimension by per-type
// run kernels that read the array through a table of element offsets made
// once per call; the borders in edge mode by one general routine with
// per-index clamping. The kernels are templates over the element type,
// instantiated into tables indexed by TypeCode.
#include "numeric/image/convolution.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <vector>

#include "numeric/image/filter_support.h"
#include "numeric/image/smoothing.h"

namespace {

// Implements a built-in that convolves an array with a kernel. convolve_builtin checks the
// arguments, converts kernel and scale to types that suit the array, and turns kernel indices into
// element offsets. In edge mode convolve_border first fills the positions where the kernel reaches
// outside; then a row kernel from row_kernel_of computes the interior line by line. Both work
// through the Convolution traits, whose run_result and border_result may round or limit
// differently. The keyword variables are shared by all calls and are reset at the start of each
// one.
int32_t convolve_center = 1;

KeywordDescriptor convolution_keywords[] = {
    {"CENTER", TYPE_INT32, 1, 0, nullptr, &convolve_center},
    {"EDGE_TRUNCATE", TYPE_INT32, 1, KW_BIT | 1, nullptr, &filter_edge_mode},
    {"EDGE_WRAP", TYPE_INT32, 1, KW_BIT | 2, nullptr, &filter_edge_mode},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The scale, converted to the working type of the array's type.
union ScaleRecord {
    int32_t l;
    float f;
    double d;
    unsigned char bytes[16];
};

// Indexed by type code like the kernel tables below, with undefined entries at the same places.
// Complex types take a real scale of their part type.
const int32_t convolve_scale_types[10] = {
    TYPE_UNDEFINED, TYPE_INT32, TYPE_INT32, TYPE_INT32,  TYPE_FLOAT,
    TYPE_DOUBLE,    TYPE_FLOAT, TYPE_UNDEFINED, TYPE_UNDEFINED, TYPE_DOUBLE,
};

// Element type, kernel value type and how the sum is formed and stored.
template <typename T> struct Convolution;

// Sums are kept modulo 2^32 in an unsigned type, because signed overflow would be undefined.
// Intermediate overflow does no harm as long as the final sum fits in 32 bits.
template <typename T, typename K> struct IntegerConvolution {
    using Kernel = K;
    using Sum = uint32_t;  // wraps at 32 bits
    static Sum zero() { return 0; }
    // Leaving out zero terms saves work and cannot change an integer sum.
    static bool skipped(T v, K k) { return v == 0 || k == 0; }
    static void add(Sum& s, T v, K k) {
        // The step through int32_t extends the sign of 16-bit values before the unsigned product,
        // so -2 times 3 adds 2^32 - 6, which reads back as -6.
        s += static_cast<uint32_t>(static_cast<int32_t>(v)) * static_cast<uint32_t>(static_cast<int32_t>(k));
    }
    static int32_t quotient(Sum s, const ScaleRecord& scale) {
        int32_t q = static_cast<int32_t>(s);
        if (scale.l == 0) return q;
        // Dividing the smallest int32_t by -1 overflows, so this case is negated in unsigned
        // arithmetic, which leaves that value unchanged. Other divisions round towards zero: -7 /
        // 2 gives -3.
        if (scale.l == -1) return static_cast<int32_t>(0u - s);
        return q / scale.l;
    }
};

// The kernel is 32-bit so that it can hold negative or large weights for byte data. Interior and
// border both saturate: 300 becomes 255 and -5 becomes 0.
template <> struct Convolution<uint8_t> : IntegerConvolution<uint8_t, int32_t> {
    static uint8_t run_result(Sum s, const ScaleRecord& scale) { return border_result(s, scale); }
    static uint8_t border_result(Sum s, const ScaleRecord& scale) {
        int32_t q = quotient(s, scale);
        return q > 255 ? 255 : q <= 0 ? 0 : static_cast<uint8_t>(q);
    }
};
// Interior and border treat overflow differently: a quotient of 40000 is stored as -25536 in a run
// but as 32767 at the border.
template <> struct Convolution<int16_t> : IntegerConvolution<int16_t, int16_t> {
    static int16_t run_result(Sum s, const ScaleRecord& scale) {
        return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(quotient(s, scale))));
    }
    static int16_t border_result(Sum s, const ScaleRecord& scale) {
        int32_t q = quotient(s, scale);
        return static_cast<int16_t>(q > 32767 ? 32767 : q < -32768 ? -32768 : q);
    }
};
template <> struct Convolution<int32_t> : IntegerConvolution<int32_t, int32_t> {
    static int32_t run_result(Sum s, const ScaleRecord& scale) { return quotient(s, scale); }
    static int32_t border_result(Sum s, const ScaleRecord& scale) { return quotient(s, scale); }
};

// Terms are summed in double and rounded to T once, after the scale. The border routine does not
// ask skipped, so a NaN under the kernel shows there but is left out of the interior.
template <typename T> struct RealConvolution {
    using Kernel = T;
    using Sum = double;
    static Sum zero() { return 0; }
    // Zero and NaN terms are left out of the interior sums.
    static bool skipped(T v, T k) { return !(v != 0 && v == v) || !(k != 0 && k == k); }
    static void add(Sum& s, T v, T k) { s += static_cast<double>(v) * static_cast<double>(k); }
    static T scale_of(const ScaleRecord& r) {
        if constexpr (std::is_same_v<T, float>)
            return r.f;
        else
            return r.d;
    }
    // A NaN scale is ignored here just like a scale of zero, whereas border_result divides by it.
    static T run_result(Sum s, const ScaleRecord& r) {
        T scale = scale_of(r);
        if (scale != 0 && scale == scale) s /= static_cast<double>(scale);
        return static_cast<T>(s);
    }
    static T border_result(Sum s, const ScaleRecord& r) {
        T scale = scale_of(r);
        if (!(scale == 0)) s /= static_cast<double>(scale);  // NaN divides too
        return static_cast<T>(s);
    }
};
template <> struct Convolution<float> : RealConvolution<float> {};
template <> struct Convolution<double> : RealConvolution<double> {};

// No term is skipped, so a NaN in either operand reaches the result in the interior as well as at
// the border.
template <typename T, typename P> struct ComplexConvolution {
    using Kernel = T;
    using Sum = T;  // sums in the part type, rounded after every term
    static Sum zero() { return T{0, 0}; }
    static bool skipped(T, T) { return false; }
    // The usual complex product: (1 + 2i)(3 + 4i) adds 3 - 8 = -5 to the real part and 4 + 6 = 10
    // to the imaginary part.
    static void add(Sum& s, T v, T k) {
        s.re = static_cast<P>(s.re + static_cast<P>(v.re * k.re - v.im * k.im));
        s.im = static_cast<P>(s.im + static_cast<P>(v.re * k.im + k.re * v.im));
    }
    static P scale_of(const ScaleRecord& r) {
        if constexpr (std::is_same_v<P, float>)
            return r.f;
        else
            return r.d;
    }
    static T run_result(Sum s, const ScaleRecord& r) {
        P scale = scale_of(r);
        if (scale != 0 && scale == scale) {
            s.re /= scale;
            s.im /= scale;
        }
        return s;
    }
    static T border_result(Sum s, const ScaleRecord& r) {
        P scale = scale_of(r);
        if (!(scale == 0)) {
            s.re /= scale;
            s.im /= scale;
        }
        return s;
    }
};
template <> struct Convolution<ComplexFloat> : ComplexConvolution<ComplexFloat, float> {};
template <> struct Convolution<ComplexDouble> : ComplexConvolution<ComplexDouble, double> {};

// source and destination point at the first output position of the run, and the offsets are
// counted in elements, not bytes. The caller must make sure that each offset stays inside the
// array for the whole run, as the kernels do not check.
typedef void (*ConvolveRowKernel)(const void* source, void* destination, const void* kernel,
                                  const int32_t* offsets, int32_t kernel_count, const ScaleRecord& scale,
                                  int32_t run);

// The direct form, used for the integer and complex types: one full pass over the kernel for each
// output element.
template <typename T>
void convolve_row(const void* source, void* destination, const void* kernel_values, const int32_t* offsets,
                  int32_t kernel_count, const ScaleRecord& scale, int32_t run) {
    using C = Convolution<T>;
    const T* src = static_cast<const T*>(source);
    T* dst = static_cast<T*>(destination);
    const typename C::Kernel* kernel = static_cast<const typename C::Kernel*>(kernel_values);
    for (int32_t p = 0; p < run; ++p) {
        typename C::Sum sum = C::zero();
        const T* at = src + p;
        for (int32_t e = 0; e < kernel_count; ++e) {
            const T v = at[offsets[e]];
            if (C::skipped(v, kernel[e])) continue;
            C::add(sum, v, kernel[e]);
        }
        dst[p] = C::run_result(sum, scale);
    }
}

// The real types' runs: one pass along the run for each kernel element
// (zero and NaN kernel elements left out), the terms of each output element
// added in kernel order as above, so that the loops over the run vectorise.
// A skipped element term adds 0, which leaves a sum that cannot be -0
// unchanged.
template <typename T>
void convolve_row_real(const void* source, void* destination, const void* kernel_values, const int32_t* offsets,
                       int32_t kernel_count, const ScaleRecord& scale, int32_t run) {
    using C = Convolution<T>;
    const T* src = static_cast<const T*>(source);
    T* dst = static_cast<T*>(destination);
    const T* kernel = static_cast<const T*>(kernel_values);
    // Kept between calls so that lines of equal length do not allocate again. It can be longer
    // than this run and holds old sums, hence the fill of the first run entries.
    thread_local std::vector<double> sums;
    if (sums.size() < static_cast<size_t>(run)) sums.resize(static_cast<size_t>(run));
    double* __restrict acc = sums.data();
    std::fill(acc, acc + run, 0.0);
    for (int32_t e = 0; e < kernel_count; ++e) {
        const T k = kernel[e];
        // The same test as skipped makes for the kernel value, done once here instead of for each
        // array element.
        if (!(k != 0 && k == k)) continue;
        const double kd = static_cast<double>(k);
        const T* __restrict at = src + offsets[e];
        for (int32_t p = 0; p < run; ++p) {
            const T v = at[p];
            const double term = static_cast<double>(v) * kd;
            // The single & evaluates both comparisons without a branch, which helps the loop
            // vectorise. v == v is false for NaN.
            acc[p] += ((v != 0) & (v == v)) ? term : 0.0;
        }
    }
    for (int32_t p = 0; p < run; ++p) dst[p] = C::run_result(acc[p], scale);
}

// The same runs with AVX2 (no fused multiply-add, so the bits are those of
// the loop above): sixteen output elements at a time are summed in four
// registers over all the kernel elements; a term whose array element is 0
// or NaN is masked to +0.
template <typename T>
__attribute__((target("avx2"))) void convolve_row_real_avx2(const void* source, void* destination,
                                                            const void* kernel_values, const int32_t* offsets,
                                                            int32_t kernel_count, const ScaleRecord& scale,
                                                            int32_t run) {
    using C = Convolution<T>;
    const T* src = static_cast<const T*>(source);
    T* dst = static_cast<T*>(destination);
    const T* kernel = static_cast<const T*>(kernel_values);
    thread_local std::vector<int32_t> active_offsets;
    thread_local std::vector<double> active_values;
    // Clearing keeps the capacity, so the compacted kernel is rebuilt for each line without a new
    // allocation in most cases.
    active_offsets.clear();
    active_values.clear();
    for (int32_t e = 0; e < kernel_count; ++e) {
        const T k = kernel[e];
        // Dropping zero and NaN weights up front leaves the remaining ones in kernel order, which
        // the rounding of the sums depends on.
        if (!(k != 0 && k == k)) continue;
        active_offsets.push_back(offsets[e]);
        active_values.push_back(static_cast<double>(k));
    }
    const int32_t active = static_cast<int32_t>(active_offsets.size());
    const int32_t* off = active_offsets.data();
    const double* kv = active_values.data();
    const __m256d zero = _mm256_setzero_pd();
    alignas(32) double sums[16];
    int32_t p = 0;
    // Only full blocks are loaded, so no read goes past the run. A run of 37 takes two blocks and
    // leaves five elements for the loop below.
    for (; p + 16 <= run; p += 16) {
        __m256d a0 = zero, a1 = zero, a2 = zero, a3 = zero;
        for (int32_t e = 0; e < active; ++e) {
            const __m256d k = _mm256_set1_pd(kv[e]);
            const T* at = src + off[e] + p;
            __m256d v0, v1, v2, v3;
            if constexpr (std::is_same_v<T, float>) {
                // Four floats at a time are widened to double, so float data is summed in the same
                // precision as in the scalar version.
                v0 = _mm256_cvtps_pd(_mm_loadu_ps(at));
                v1 = _mm256_cvtps_pd(_mm_loadu_ps(at + 4));
                v2 = _mm256_cvtps_pd(_mm_loadu_ps(at + 8));
                v3 = _mm256_cvtps_pd(_mm_loadu_ps(at + 12));
            } else {
                v0 = _mm256_loadu_pd(at);
                v1 = _mm256_loadu_pd(at + 4);
                v2 = _mm256_loadu_pd(at + 8);
                v3 = _mm256_loadu_pd(at + 12);
            }
            // The ordered comparison is false for NaN as well as for 0, and its all-zero mask then
            // turns the product into +0.
            a0 = _mm256_add_pd(a0, _mm256_and_pd(_mm256_cmp_pd(v0, zero, _CMP_NEQ_OQ), _mm256_mul_pd(v0, k)));
            a1 = _mm256_add_pd(a1, _mm256_and_pd(_mm256_cmp_pd(v1, zero, _CMP_NEQ_OQ), _mm256_mul_pd(v1, k)));
            a2 = _mm256_add_pd(a2, _mm256_and_pd(_mm256_cmp_pd(v2, zero, _CMP_NEQ_OQ), _mm256_mul_pd(v2, k)));
            a3 = _mm256_add_pd(a3, _mm256_and_pd(_mm256_cmp_pd(v3, zero, _CMP_NEQ_OQ), _mm256_mul_pd(v3, k)));
        }
        _mm256_store_pd(sums, a0);
        _mm256_store_pd(sums + 4, a1);
        _mm256_store_pd(sums + 8, a2);
        _mm256_store_pd(sums + 12, a3);
        // Scaling and rounding go through the same scalar function as the other kernels, so the
        // two versions cannot differ in this step.
        for (int32_t i = 0; i < 16; ++i) dst[p + i] = C::run_result(sums[i], scale);
    }
    // The leftover elements repeat the same operations in the same order, so a result does not
    // depend on whether its element fell in a block.
    for (; p < run; ++p) {
        double acc = 0;
        for (int32_t e = 0; e < active; ++e) {
            const T v = src[off[e] + p];
            const double term = static_cast<double>(v) * kv[e];
            acc += ((v != 0) & (v == v)) ? term : 0.0;
        }
        dst[p] = C::run_result(acc, scale);
    }
}

// The shape of one call, shared by the border routine and the line walk.
struct ConvolutionShape {
    int32_t dimension_count;
    const int32_t* dims;          // the array's
    int32_t kernel_dimension_count;
    const int32_t* kernel_dims;
    int32_t kernel_count;
    const int32_t* kernel_index;  // kernel_count rows of kernel_dimension_count indices
    // Distances between neighbours along each dimension, in elements.
    int64_t stride[MAX_DIMENSIONS];
    bool centred;
    // 0 leaves the border alone, 1 clamps to the edge, and any other value wraps.
    int32_t edge_mode;
};

typedef void (*ConvolveBorderKernel)(const void* source, void* destination, const void* kernel,
                                     const ScaleRecord& scale, const ConvolutionShape& shape);

// Visits each output position, passes over those whose kernel fits inside, and sums the rest with
// each index corrected separately. Slower than the runs, so it is kept to the border.
template <typename T>
void convolve_border(const void* source, void* destination, const void* kernel_values, const ScaleRecord& scale,
                     const ConvolutionShape& shape) {
    using C = Convolution<T>;
    const T* src = static_cast<const T*>(source);
    T* dst = static_cast<T*>(destination);
    const typename C::Kernel* kernel = static_cast<const typename C::Kernel*>(kernel_values);
    const int32_t nd = shape.dimension_count, kd = shape.kernel_dimension_count;
    int64_t total = 1;
    for (int32_t i = 0; i < nd; ++i) total *= shape.dims[i];
    int32_t j[MAX_DIMENSIONS] = {};
    for (int64_t position = 0; position < total; ++position) {
        bool inside = true;
        // Only the kernel's dimensions are tested. For n = 10 and k = 3 the centred interior is 1
        // to 8. In the reversed form this test accepts 3 to 9, although position 2 also fits; the
        // line walk computes that one again later.
        for (int32_t i = 0; i < kd && inside; ++i) {
            const int32_t k = shape.kernel_dims[i], n = shape.dims[i];
            inside = shape.centred ? (j[i] >= k / 2 && j[i] <= n - k + k / 2) : j[i] >= k;
        }
        if (!inside) {
            int64_t base = 0;
            // Dimensions beyond a one-dimensional kernel are not shifted, so their part of the
            // position is the same for all kernel elements.
            for (int32_t i = kd; i < nd; ++i) base += j[i] * shape.stride[i];
            typename C::Sum sum = C::zero();
            for (int32_t e = 0; e < shape.kernel_count; ++e) {
                int64_t at = base;
                for (int32_t i = 0; i < kd; ++i) {
                    const int32_t k = shape.kernel_dims[i], n = shape.dims[i];
                    const int32_t ki = shape.kernel_index[e * kd + i];
                    int32_t s = shape.centred ? j[i] + ki - k / 2 : j[i] - ki;
                    // One correction is enough because the kernel is shorter than the array in
                    // each dimension. With n = 5, an index of -1 becomes 0 when clamped and 4 when
                    // wrapped.
                    if (s < 0) s = shape.edge_mode == 1 ? 0 : s + n;
                    else if (s >= n) s = shape.edge_mode == 1 ? n - 1 : s - n;
                    at += s * shape.stride[i];
                }
                C::add(sum, src[at], kernel[e]);
            }
            dst[position] = C::border_result(sum, scale);
        }
        // Advances the indices like an odometer, first dimension fastest, which keeps j in step
        // with position.
        for (int32_t i = 0; i < nd; ++i) {
            if (++j[i] < shape.dims[i]) break;
            j[i] = 0;
        }
    }
}

// The null entries also mark the types the built-in refuses, so this table and the border table
// must have them at the same places.
const ConvolveRowKernel convolve_row_kernels[10] = {
    nullptr,
    convolve_row<uint8_t>,
    convolve_row<int16_t>,
    convolve_row<int32_t>,
    convolve_row_real<float>,
    convolve_row_real<double>,
    convolve_row<ComplexFloat>,
    nullptr,
    nullptr,
    convolve_row<ComplexDouble>,
};

// The row kernel of a type: the AVX2 runs for floats and doubles where the
// processor has them.
ConvolveRowKernel row_kernel_of(int32_t type) {
    // The processor is asked once, on the first call, and the answer is kept for later ones.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    if (avx2 && type == TYPE_FLOAT) return convolve_row_real_avx2<float>;
    if (avx2 && type == TYPE_DOUBLE) return convolve_row_real_avx2<double>;
    // The type is not checked here; convolve_builtin has already refused codes outside the table
    // or without a kernel.
    return convolve_row_kernels[type];
}
const ConvolveBorderKernel convolve_border_kernels[10] = {
    nullptr,
    convolve_border<uint8_t>,
    convolve_border<int16_t>,
    convolve_border<int32_t>,
    convolve_border<float>,
    convolve_border<double>,
    convolve_border<ComplexFloat>,
    nullptr,
    nullptr,
    convolve_border<ComplexDouble>,
};

}  // namespace

VariableRecord* convolve_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // Neither keyword has a given flag, so the defaults must be restored before the arguments are
    // processed, or an earlier call's CENTER or edge mode could carry over.
    convolve_center = 1;
    filter_edge_mode = 0;
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, convolution_keywords, positional, 3};
    const int32_t count = process_arguments(&record);
    if (count < 2 || count > 3) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    const bool centred = convolve_center != 0;
    const int32_t edge_mode = filter_edge_mode;
    VariableRecord* value = positional[0];
    VariableRecord* kernel_argument = positional[1];

    if (!is_array(value)) raise_error_var(MC_MUST_BE_ARRAY, value, MSG_ERROR);
    if (!is_array(kernel_argument)) raise_error_var(MC_MUST_BE_ARRAY, kernel_argument, MSG_ERROR);
    require_numeric_array(value);
    const int32_t type = value->type;
    // The range test comes first because the table has just ten entries.
    if (type > TYPE_DOUBLE_COMPLEX || convolve_row_kernels[type] == nullptr)
        raise_error_var(MC_MUST_BE_ARRAY, value, MSG_ERROR);

    TemporaryGuard guard;
    // The types must match the Kernel of each Convolution, since the kernels read this data
    // through untyped pointers. Bytes are the exception, with 32-bit weights.
    VariableRecord* kernel = convert_to_type(kernel_argument, type == TYPE_BYTE ? TYPE_INT32 : type);
    // When no conversion was needed the record is still the caller's argument, and the guard must
    // not take charge of it.
    if (kernel != kernel_argument) guard.hold(kernel);

    const ArrayDescriptor* in = value->value.array.descriptor;
    const ArrayDescriptor* kd = kernel->value.array.descriptor;
    const int32_t nd = in->dimension_count;
    const int32_t kdc = kd->dimension_count;
    bool fits = kdc == 1 || kdc == nd;
    // The comparison is strict, so a kernel as long as the array is refused. The run length below
    // is therefore at least 2, and the border routine needs no more than one wrap.
    for (int32_t i = 0; fits && i < kdc; ++i) fits = kd->dimensions[i] < in->dimensions[i];
    if (!fits) raise_error_var(MC_STRUCTURING_ELEMENT, kernel_argument, MSG_ERROR);

    ScaleRecord scale;
    // Without a third argument the scale stays zero in each member of the union, which means no
    // division.
    std::memset(&scale, 0, sizeof scale);
    if (count == 3) {
        VariableRecord* s = positional[2];
        // The type code is checked before it is used to index the refusal table.
        if (s->type >= TYPE_COUNT) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "bad type code");
        if ((s->flags & VAR_FILE_ASSOCIATED) || numeric_refusal_codes[s->type] != 0) check_variable_usable(s);
        if (is_array(s)) raise_error_var(MC_MUST_BE_SCALAR, s, MSG_ERROR);
        convert_elements(element_data_of(s), scale.bytes, 1, s->type, convolve_scale_types[type]);
    }

    // Without an edge mode nothing writes to the border, so those elements must be zero from the
    // start.
    VariableRecord* result = guard.hold(new_array_temporary(type, nd, in->dimensions, true));
    const ArrayDescriptor* out = result->value.array.descriptor;

    ConvolutionShape shape;
    shape.dimension_count = nd;
    shape.dims = in->dimensions;
    shape.kernel_dimension_count = kdc;
    shape.kernel_dims = kd->dimensions;
    shape.kernel_count = kd->element_count;
    shape.centred = centred;
    shape.edge_mode = edge_mode;
    // For an array of 10 x 20 x 5 the strides are 1, 10 and 200.
    shape.stride[0] = 1;
    for (int32_t i = 1; i < nd; ++i) shape.stride[i] = shape.stride[i - 1] * in->dimensions[i - 1];

    int32_t* offsets = static_cast<int32_t*>(guard.scratch(kd->element_count, 4));
    std::vector<int32_t> kernel_index(static_cast<size_t>(kd->element_count) * kdc);
    for (int32_t e = 0; e < kd->element_count; ++e) {
        // Splits e into one index per kernel dimension, first dimension fastest, and adds up the
        // shifts. For a 3 x 3 kernel on lines of 10, element 5 has indices 2 and 1: its offset is
        // 1 when centred and -2 - 10 = -12 in the reversed form.
        int64_t rest = e, offset = 0;
        for (int32_t i = 0; i < kdc; ++i) {
            const int32_t k = kd->dimensions[i];
            const int32_t ki = static_cast<int32_t>(rest % k);
            rest /= k;
            kernel_index[static_cast<size_t>(e) * kdc + i] = ki;
            offset += (centred ? ki - k / 2 : -ki) * shape.stride[i];
        }
        offsets[e] = static_cast<int32_t>(offset);
    }
    shape.kernel_index = kernel_index.data();

    // Must come before the lines: in the reversed form the border test also takes in positions the
    // lines compute, and the interior result has to be the one that stays.
    if (edge_mode != 0) convolve_border_kernels[type](in->data, out->data, kd->data, scale, shape);

    const int32_t element_size = in->element_size;
    const int32_t n0 = in->dimensions[0], k0 = kd->dimensions[0];
    // The first position on a line where the kernel fits. With n0 = 10 and k0 = 3 the run is 8
    // long, from 1 to 8 when centred and from 2 to 9 when reversed.
    const int32_t b0 = centred ? k0 / 2 : k0 - 1;
    const int32_t run = n0 - k0 + 1;
    const int64_t lines = in->element_count / n0;
    const ConvolveRowKernel row = row_kernel_of(type);
    int32_t j[MAX_DIMENSIONS] = {};
    for (int64_t line = 0; line < lines; ++line) {
        bool inside = true;
        // With a one-dimensional kernel this loop does not run, and each line counts as inside.
        for (int32_t i = 1; i < kdc && inside; ++i) {
            const int32_t k = kd->dimensions[i], n = in->dimensions[i];
            const int32_t lo = centred ? k / 2 : k - 1;
            // The upper limit is exclusive and allows for even kernels: for n = 10, k = 4 gives 2
            // to 8 and k = 3 gives 1 to 8.
            const int32_t hi = centred ? n - (k - 1) / 2 : n;
            inside = j[i] >= lo && j[i] < hi;
        }
        if (inside) {
            // One byte offset serves both arrays, as the result has the type and dimensions of the
            // input.
            const int64_t at = (line * n0 + b0) * element_size;
            row(static_cast<const char*>(in->data) + at, static_cast<char*>(out->data) + at, kd->data, offsets,
                kd->element_count, scale, run);
        }
        // Starts at dimension 1, because a whole line along dimension 0 is handled in each step.
        for (int32_t i = 1; i < nd; ++i) {
            if (++j[i] < in->dimensions[i]) break;
            j[i] = 0;
        }
    }
    return guard.keep(result);
}

namespace {
// The limits of two and three arguments agree with the check made in convolve_builtin.
const BuiltinEntry convolution_function_entries[] = {
    {convolve_builtin, "CONVOL", 2, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable convolution_builtin_functions = {
    convolution_function_entries,
    static_cast<int32_t>(std::size(convolution_function_entries)),
};
