// Wavelet kernels and the transform builtin.
#include "numeric/kernels/wavelets.h"

#include <cstring>
#include <iterator>

#include "include/builtin_api.h"
#include "numeric/kernels/callback_builtins.h"

namespace {

// Computes wavelet transforms by running a small filter step over ever shorter or longer stretches
// of each line of an array. The builtin checks and converts its argument, loads the filter for 12
// or 20 coefficients into the shared wavelet_filter, and hands the data to wavelet_transform with
// a step function as parameter. The step with 4 coefficients has its constants built in; the
// general step reads wavelet_filter, so wavelet_filter_setup must run before it. The steps and the
// driver count elements and dimensions from 1.
constexpr double daubechies_12[12] = {
    0.11154074335010943, 0.49462389039845306, 0.75113390802109503, 0.31525035170919785,
    -0.22626469396543947, -0.12976686756726202, 0.097501605587323098, 0.027522865530305626,
    -0.031582039317486002, 0.00055384220116150296, 0.0047772575109455073, -0.00107730108530848,
};
constexpr double daubechies_20[20] = {
    0.026670057900555565, 0.18817680007769161, 0.52720118893172574, 0.6884590394536042,
    0.28117234366057792, -0.24984642432731574, -0.19594627437737738, 0.12736934033579261,
    0.093057364603572307, -0.071394147166396887, -0.029457536821875921, 0.033212674059341092,
    0.0036065535669560439, -0.010733175483330524, 0.0013953517470528872, 0.0019924052951850622,
    -0.00068585669495971324, -0.00011646685512928553, 9.3588670320069727e-05, -1.3264202894521258e-05,
};

// The filter of the general step: its coefficients, their mirror with
// alternating signs, and the offsets that centre the wavelets' support.
struct WaveletFilter {
    // Number of coefficients in use; elements 1 to count of cc and cr are valid and element 0
    // stays unused.
    int32_t count = 0;
    double cc[21] = {};
    double cr[21] = {};
    int32_t ioff = 0, joff = 0;
};
// Shared by every call of the general step, so a new setup changes the filter for all later steps.
WaveletFilter wavelet_filter;

constexpr double D4_C0 = 0.4829629131445341, D4_C1 = 0.8365163037378079, D4_C2 = 0.2241438680420134,
                 D4_C3 = -0.1294095225512604;

}  // namespace

void wavelet_filter_setup(int32_t count) {
    const double* c = count == 12 ? daubechies_12 : daubechies_20;
    if (count != 12 && count != 20) kernel_error("Unimplemented wavelet filter");
    wavelet_filter.count = count;
    // Both offsets are minus half the filter length: -6 for 12 coefficients, -10 for 20.
    wavelet_filter.ioff = wavelet_filter.joff = -(count >> 1);
    double sign = -1.0;
    for (int32_t k = 1; k <= count; ++k) {
        wavelet_filter.cc[k] = c[k - 1];
        // Fills cr from the far end while the sign flips. For 12 coefficients cr[12] = -c[0],
        // cr[11] = c[1], and at the end cr[1] = c[11].
        wavelet_filter.cr[count + 1 - k] = sign * c[k - 1];
        sign = -sign;
    }
}

// The forward step writes nh smooth values to the front half and nh details to the back half; the
// inverse applies the transposed matrix. Results go to w first because each input element feeds
// several outputs.
template <typename T> void daubechies4_step(const KernelVector<T>& a, int32_t n, int32_t direction) {
    if (n < 4) return;
    KernelVector<T> w = kernel_vector<T>(1, n);
    KernelVectorHold<T> hold{w};
    const int32_t nh = n >> 1, nh1 = nh + 1;
    const T c0 = static_cast<T>(D4_C0), c1 = static_cast<T>(D4_C1), c2 = static_cast<T>(D4_C2),
            c3 = static_cast<T>(D4_C3);
    if (direction >= 0) {
        int32_t i = 1;
        for (int32_t j = 1; j <= n - 3; j += 2, ++i) {
            w[i] = c0 * a[j] + c1 * a[j + 1] + c2 * a[j + 2] + c3 * a[j + 3];
            w[i + nh] = c3 * a[j] - c2 * a[j + 1] + c1 * a[j + 2] - c0 * a[j + 3];
        }
        // The last pair would read past n, so it wraps round to a[1] and a[2]. With n = 8 the loop
        // leaves i at 4, and this fills w[4] and w[8].
        w[i] = c0 * a[n - 1] + c1 * a[n] + c2 * a[1] + c3 * a[2];
        w[i + nh] = c3 * a[n - 1] - c2 * a[n] + c1 * a[1] - c0 * a[2];
    } else {
        // Undoes the wrapped pair first: outputs 1 and 2 depend on the last smooth and detail
        // values, a[nh] and a[n], as well as the first ones.
        w[1] = c2 * a[nh] + c1 * a[n] + c0 * a[1] + c3 * a[nh1];
        w[2] = c3 * a[nh] - c0 * a[n] + c1 * a[1] - c2 * a[nh1];
        int32_t j = 3;
        for (int32_t i = 1; i < nh; ++i) {
            w[j++] = c2 * a[i] + c1 * a[i + nh] + c0 * a[i + 1] + c3 * a[i + nh1];
            w[j++] = c3 * a[i] - c0 * a[i + nh] + c1 * a[i + 1] - c2 * a[i + nh1];
        }
    }
    for (int32_t i = 1; i <= n; ++i) a[i] = w[i];
}

// Handles any filter loaded in wavelet_filter, treating a[1..n] as a ring. The index mask works
// only when n is a power of two. Both directions add into w, so its elements must start at zero.
template <typename T> void wavelet_filter_step(const KernelVector<T>& a, int32_t n, int32_t direction) {
    if (n < 4) return;
    const WaveletFilter& f = wavelet_filter;
    KernelVector<T> w = kernel_vector<T>(1, n);
    KernelVectorHold<T> hold{w};
    // Adding nmod, a multiple of n, keeps the indices positive despite the negative offsets
    // without changing their remainder. With n = 8, 12 coefficients, i = 1 and k = 1, ni + k is
    // 92, and 92 & 7 = 4 selects a[5].
    const int32_t nmod = f.count * n, n1 = n - 1, nh = n >> 1;
    int32_t ii = 1;
    for (int32_t i = 1; i <= n; i += 2, ++ii) {
        const int32_t ni = i + nmod + f.ioff, nj = i + nmod + f.joff;
        if (direction >= 0) {
            for (int32_t k = 1; k <= f.count; ++k) {
                w[ii] += static_cast<T>(f.cc[k]) * a[(n1 & (ni + k)) + 1];
                w[ii + nh] += static_cast<T>(f.cr[k]) * a[(n1 & (nj + k)) + 1];
            }
        } else {
            // The inverse spreads one smooth and one detail value over the positions the forward
            // step gathered them from. A line shorter than the filter meets the same position more
            // than once, which the += accounts for.
            const T ai = a[ii], ai1 = a[ii + nh];
            for (int32_t k = 1; k <= f.count; ++k) {
                w[(n1 & (ni + k)) + 1] += static_cast<T>(f.cc[k]) * ai;
                w[(n1 & (nj + k)) + 1] += static_cast<T>(f.cr[k]) * ai1;
            }
        }
    }
    for (int32_t i = 1; i <= n; ++i) a[i] = w[i];
}

template <typename T>
void wavelet_transform(const KernelVector<T>& data, const int32_t* dims, int32_t ndim, int32_t direction,
                       WaveletStep<T> step) {
    int64_t total = 1;
    int32_t longest = 1;
    for (int32_t d = 1; d <= ndim; ++d) {
        total *= dims[d];
        if (dims[d] > longest) longest = dims[d];
    }
    // One line buffer, long enough for the longest dimension, serves all dimensions.
    KernelVector<T> w = kernel_vector<T>(1, longest);
    KernelVectorHold<T> hold{w};
    int64_t previous = 1;
    // previous is the distance between neighbours along dimension d, and next the size of a block
    // holding complete lines. For lengths 4 and 8, the first pass uses 1 and 4, the second 4 and
    // 32.
    for (int32_t d = 1; d <= ndim; ++d) {
        const int32_t n = dims[d];
        const int64_t next = n * previous;
        if (n >= 4) {
            for (int64_t i2 = 0; i2 < total; i2 += next) {
                for (int64_t i1 = 1; i1 <= previous; ++i1) {
                    int64_t i3 = i1 + i2;
                    for (int32_t k = 1; k <= n; ++k, i3 += previous) w[k] = data[static_cast<int32_t>(i3)];
                    // Forward halves the stretch: length 16 is stepped at 16, 8 and 4, ending with
                    // 2 smooth values in front. The inverse must run the same lengths upwards, 4,
                    // 8, 16, to undo them in reverse order.
                    if (direction >= 0)
                        for (int32_t nt = n; nt >= 4; nt >>= 1) step(w, nt, direction);
                    else
                        for (int32_t nt = 4; nt <= n; nt <<= 1) step(w, nt, direction);
                    i3 = i1 + i2;
                    for (int32_t k = 1; k <= n; ++k, i3 += previous) data[static_cast<int32_t>(i3)] = w[k];
                }
            }
        }
        // Advances even when a dimension shorter than 4 was skipped, or the strides of later
        // dimensions would be wrong.
        previous = next;
    }
}

// The templates are defined in this source file, so these instantiations are what other units can
// link to.
template void daubechies4_step<float>(const KernelVector<float>&, int32_t, int32_t);
template void daubechies4_step<double>(const KernelVector<double>&, int32_t, int32_t);
template void wavelet_filter_step<float>(const KernelVector<float>&, int32_t, int32_t);
template void wavelet_filter_step<double>(const KernelVector<double>&, int32_t, int32_t);
template void wavelet_transform<float>(const KernelVector<float>&, const int32_t*, int32_t, int32_t,
                                       WaveletStep<float>);
template void wavelet_transform<double>(const KernelVector<double>&, const int32_t*, int32_t, int32_t,
                                        WaveletStep<double>);

namespace {


// The keyword table holds the addresses of these, so their values count only after
// process_arguments has run.
int32_t column_flag = 0, inverse_flag = 0, overwrite_flag = 0;
int32_t wavelet_precision_given = 0, wavelet_precision_value = 0;
KeywordDescriptor wavelet_keywords[] = {
    {"COLUMN", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &column_flag},
    {"DOUBLE", TYPE_INT32, 1, KW_CLEAR, &wavelet_precision_given, &wavelet_precision_value},
    {"INVERSE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &inverse_flag},
    {"OVERWRITE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &overwrite_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// n & (n - 1) clears the lowest set bit: 8 & 7 is 0, while 6 & 5 is 4. Length 1 passes; zero and
// negative lengths are refused first.
bool not_power_of_two(int32_t n) { return n <= 0 || (n & (n - 1)) != 0; }

// Transforms the variable's own storage through a view, moving the lengths to the 1-based layout
// that wavelet_transform expects.
template <typename T> void transform_data(VariableRecord* v, int32_t count, int32_t direction) {
    const ArrayDescriptor* d = v->value.array.descriptor;
    int32_t dims[MAX_DIMENSIONS + 1];
    for (int32_t i = 0; i < d->dimension_count; ++i) dims[i + 1] = d->dimensions[i];
    KernelVector<T> data = kernel_vector_view<T>(static_cast<T*>(d->data), 1, d->element_count);
    WaveletStep<T> step = count == 4 ? daubechies4_step<T> : wavelet_filter_step<T>;
    wavelet_transform<T>(data, dims, d->dimension_count, direction, step);
}

}  // namespace

VariableRecord* wavelet_transform_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, wavelet_keywords, positional, 1};
    if (process_arguments(&record) != 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* value = positional[0];
    if (value->type == TYPE_UNDEFINED) raise_error_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
    // The type is compared with TYPE_COUNT before it indexes numeric_refusal_codes, which keeps
    // the lookup inside the table.
    if ((value->flags & VAR_FILE_ASSOCIATED) || value->type >= TYPE_COUNT || numeric_refusal_codes[value->type] != 0)
        check_variable_usable(value);
    if (!is_array(value)) raise_error_var(MC_MUST_BE_ARRAY, value, MSG_ERROR);
    const int32_t count = scalar_as_int32(positional[1]);
    if (count != 4 && count != 12 && count != 20) raise_error(MC_COEFFICIENT_COUNT, MSG_ERROR, static_cast<int>(count));
    const ArrayDescriptor* d = value->value.array.descriptor;
    for (int32_t i = 0; i < d->dimension_count; ++i)
        if (not_power_of_two(d->dimensions[i])) raise_error_var(MC_NOT_POWER_OF_TWO, value, MSG_ERROR);
    const bool transpose = column_flag != 0, in_place = overwrite_flag != 0;
    const int32_t direction = inverse_flag ? -1 : 1;
    const int32_t type = result_type(float_or_double, wavelet_precision_given, wavelet_precision_value, 0, 0, 1, &value);
    const uint8_t transposes[1] = {static_cast<uint8_t>(transpose)};
    VariableRecord* converted[1] = {nullptr};
    int32_t counts[1], sizes[1], shortest = 0;
    void* data[1];
    // The guard captures converted by reference, so it acts on what the array holds on leaving,
    // including the change made below.
    ScopeGuard release([&] { release_converted_arguments(1, &value, converted); });
    convert_kernel_arguments(1, &value, transposes, type, nullptr, converted, counts, data, sizes, &shortest);
    VariableRecord* result = converted[0];
    // Without OVERWRITE, a result that is not a temporary gets a fresh array and a copy of the
    // data, since the transform writes in place.
    if (!is_temporary(result) && !in_place) {
        void* out = make_result_like(result, type, &result);
        std::memcpy(out, data[0], static_cast<size_t>(counts[0]) * static_cast<size_t>(sizes[0]));
    }
    if (result == converted[0]) converted[0] = value;   // it is the result now, not a copy to release
    if (count != 4) wavelet_filter_setup(count);
    if (type == TYPE_DOUBLE)
        transform_data<double>(result, count, direction);
    else
        transform_data<float>(result, count, direction);
    // Comes last because transform_data takes lengths and strides from the descriptor as the
    // conversion left it.
    if (transpose) transpose_argument(&result, value);
    return result;
}

namespace {
const BuiltinEntry wavelet_entries[] = {
    {wavelet_transform_builtin, "WTN", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable wavelet_builtin_functions = {
    wavelet_entries,
    static_cast<int32_t>(std::size(wavelet_entries)),
};
