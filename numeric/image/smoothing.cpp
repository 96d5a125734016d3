// Boxcar smoothing.
//
// Every element becomes the mean of the box of odd width w = 2h + 1 centred
// on it. Without the edge keyword the h elements nearest each end of a line
// (or border of a plane) keep their values; with it the box reaches beyond
// the ends, the edge values repeated. The NaN keyword leaves non-finite
// values out of the floating and complex means.
//
// Each output costs a constant number of additions whatever the width: the
// line kernels keep one running sum, the plane kernels one running sum per
// column and one across the row. The line kernels work in place (a small
// ring keeps the source values the box still needs), which is how the third
// and higher dimensions are smoothed without a second array.
//
// The kernels are templates over the element type, instantiated into four
// tables indexed by TypeCode.
#include "numeric/image/smoothing.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "numeric/image/filter_support.h"

// Computes running means over arrays of one or more dimensions. smooth_builtin reads the
// arguments, refuses widths the kernels cannot handle and picks a line and a plane kernel by
// element type and edge mode. A line goes through the line kernel once. Otherwise the plane kernel
// writes the first two dimensions from the source into a new result, and the line kernel then
// passes over that result in place for each further dimension. The kernels check no sizes, so the
// checks in smooth_builtin must come first.
int32_t filter_edge_mode = 0;

namespace {

// The floating kernels read this when they start, as their signatures carry no such parameter.
// Integers have no non-finite values, so their kernels ignore it.
int32_t smooth_nan_mode = 0;

const float missing_value_float = std::numeric_limits<float>::quiet_NaN();
const double missing_value_double = std::numeric_limits<double>::quiet_NaN();

KeywordDescriptor smoothing_keywords[] = {
    {"EDGE_TRUNCATE", TYPE_INT32, 1, KW_BIT | 1, nullptr, &filter_edge_mode},
    {"NAN", TYPE_INT32, 1, KW_BIT | 1, nullptr, &smooth_nan_mode},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Bytes of column-sum scratch per column (wide enough for a double complex
// sum), followed by one 32-bit count per column.
constexpr int32_t COLUMN_SUM_BYTES = 16;
// 16 bytes of sums and 4 of count make 20 per column. With 100 columns the block has 2000 bytes,
// the sums from offset 0 and the counts from offset 1600.
constexpr int32_t COLUMN_SCRATCH_BYTES = COLUMN_SUM_BYTES + 4;

// n is the length of the line and stride the distance between neighbours, both in elements. source
// and destination may be the same address. The ring needs room for h + 1 elements and no initial
// contents.
typedef void (*SmoothLineKernel)(const void* source, void* destination, void* ring, int32_t n, int32_t stride,
                                 int32_t w);
// The running-sum versions need separate source and destination planes: a row leaving the box is
// read from the source again after its result was written. Only the floating kernel without edges
// uses column_counts.
typedef void (*SmoothPlaneKernel)(const void* source, void* destination, void* column_sums, int32_t nx,
                                  int32_t ny, int32_t w, int32_t* column_counts);

template <typename P> inline bool part_finite(P x) { return part_is_finite(x); }

template <typename P> inline P missing_part() {
    if constexpr (std::is_same_v<P, float>)
        return missing_value_float;
    else
        return static_cast<P>(missing_value_double);
}

// ---------------------------------------------------------------------------
// Integer kernels: 32-bit sums that wrap, quotients toward zero.
// ---------------------------------------------------------------------------
template <typename T> inline uint32_t add_bits(T v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }

template <typename T> inline T integer_mean(uint32_t sum, int32_t divisor) {
    // Reading the wrapped sum as signed brings back negative totals: -1, -2 and -4 add up to
    // 4294967289, which is -7 here and gives -2 for a divisor of 3. Intermediate wrapping does no
    // harm if the true total fits in a signed 32-bit integer.
    int32_t s = static_cast<int32_t>(sum);
    return static_cast<T>(s / divisor);
}

template <typename T>
void smooth_line_integer(const void* source, void* destination, void* ring_memory, int32_t n, int32_t stride,
                         int32_t w) {
    const T* src = static_cast<const T*>(source);
    T* dst = static_cast<T*>(destination);
    T* ring = static_cast<T*>(ring_memory);
    const int32_t h = w / 2;
    const int64_t s = stride;
    uint32_t sum = 0;
    // The ring starts with source elements 0 to h, since an in-place run overwrites centres that
    // later sums must still subtract. dst[h] is provisional and gets its mean in the main loop.
    for (int32_t i = 0; i <= h; ++i) {
        T v = src[i * s];
        dst[i * s] = v;
        ring[i] = v;
        sum += add_bits(v);
    }
    for (int32_t i = 0; i < h; ++i) dst[(n - h + i) * s] = src[(n - h + i) * s];
    for (int32_t i = h + 1; i <= 2 * h; ++i) sum += add_bits(src[i * s]);
    int32_t slot = 0;  // slot of element j - h
    for (int32_t j = h; j <= n - h - 1; ++j) {
        // At the last centre j + h + 1 would be n, one past the line, so zeros stand in and the
        // loop ends before using them.
        T entering = j < n - h - 1 ? src[(j + h + 1) * s] : T(0);
        T next = j < n - h - 1 ? src[(j + 1) * s] : T(0);
        dst[j * s] = integer_mean<T>(sum, w);
        if (j == n - h - 1) break;
        sum += add_bits(entering);
        sum -= add_bits(ring[slot]);
        // The slot just freed takes element j + 1 before an in-place run replaces it by its mean.
        // With h = 1 the slots hold elements 0 1, then 2 1, then 2 3.
        ring[slot] = next;
        slot = slot == h ? 0 : slot + 1;
    }
}

template <typename T>
void smooth_line_edge_integer(const void* source, void* destination, void* ring_memory, int32_t n,
                              int32_t stride, int32_t w) {
    const T* src = static_cast<const T*>(source);
    T* dst = static_cast<T*>(destination);
    T* ring = static_cast<T*>(ring_memory);
    const int32_t h = w / 2;
    const int64_t s = stride;
    // Both ends are saved first, because an in-place run replaces element 0 in the first round
    // while later rounds still subtract it.
    const T first = src[0];
    const T last = src[(n - 1) * s];
    uint32_t sum = add_bits(first) * static_cast<uint32_t>(h);
    for (int32_t i = 0; i <= h; ++i) sum += add_bits(src[i * s]);
    for (int32_t j = 0; j < n; ++j) {
        T current = src[j * s];
        // Moving on from j drops element j - h. Up to j = h that is the first value, repeated or
        // itself. Later it comes from the ring, whose h + 1 slots have not yet come round to
        // overwriting it.
        T leaving = j <= h ? first : ring[(j - h) % (h + 1)];
        T entering = j < n - h - 1 ? src[(j + h + 1) * s] : last;
        ring[j % (h + 1)] = current;
        dst[j * s] = integer_mean<T>(sum, w);
        sum += add_bits(entering);
        sum -= add_bits(leaving);
    }
}

// col[x] holds the sum of column x over rows y - h to y + h, and a second sum runs across w of
// these columns. Both nx and ny must be at least w, as the first box is summed without clamping.
template <typename T>
void smooth_plane_integer(const void* source, void* destination, void* column_memory, int32_t nx, int32_t ny,
                          int32_t w, int32_t*) {
    const T* src = static_cast<const T*>(source);
    T* dst = static_cast<T*>(destination);
    uint32_t* col = static_cast<uint32_t*>(column_memory);
    const int32_t h = w / 2;
    const int32_t area = w * w;
    std::fill(col, col + nx, 0u);
    for (int32_t y = 0; y < w; ++y) {
        const T* row = src + static_cast<int64_t>(y) * nx;
        for (int32_t x = 0; x < nx; ++x) col[x] += add_bits(row[x]);
    }
    // The first and last h rows have no full box and are copied whole. The main loop copies the h
    // columns at each side.
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(dst + static_cast<int64_t>(y) * nx, src + static_cast<int64_t>(y) * nx, sizeof(T) * nx);
        std::memcpy(dst + static_cast<int64_t>(ny - h + y) * nx, src + static_cast<int64_t>(ny - h + y) * nx,
                    sizeof(T) * nx);
    }
    for (int32_t y = h; y <= ny - h - 1; ++y) {
        const T* in = src + static_cast<int64_t>(y) * nx;
        T* out = dst + static_cast<int64_t>(y) * nx;
        for (int32_t x = 0; x < h; ++x) {
            out[x] = in[x];
            out[nx - h + x] = in[nx - h + x];
        }
        uint32_t sum = 0;
        for (int32_t x = 0; x < w; ++x) sum += col[x];
        for (int32_t x = h; x <= nx - h - 1; ++x) {
            out[x] = integer_mean<T>(sum, area);
            // The difference may wrap when the leaving column is larger, but adding it wraps back,
            // so the sum stays right modulo 2^32. The test keeps x + h + 1 below nx.
            if (x < nx - h - 1) sum += col[x + h + 1] - col[x - h];
        }
        if (y < ny - h - 1) {
            const T* enter = src + static_cast<int64_t>(y + h + 1) * nx;
            const T* leave = src + static_cast<int64_t>(y - h) * nx;
            for (int32_t x = 0; x < nx; ++x) col[x] += add_bits(enter[x]) - add_bits(leave[x]);
        }
    }
}

// Divides once by the whole area. Truncating row means first would change the result: with w = 3,
// row sums of 5, 5 and 8 give 18 / 9 = 2, while the means 1, 1 and 2 would give 4 / 3 = 1.
template <typename T>
void smooth_plane_edge_integer(const void* source, void* destination, void* column_memory, int32_t nx,
                               int32_t ny, int32_t w, int32_t*) {
    const T* src = static_cast<const T*>(source);
    T* dst = static_cast<T*>(destination);
    uint32_t* col = static_cast<uint32_t*>(column_memory);
    const int32_t h = w / 2;
    const int32_t area = w * w;
    // Row 0 counts h + 1 times, once for itself and h times for the repeated rows above the plane.
    for (int32_t x = 0; x < nx; ++x) col[x] = add_bits(src[x]) * static_cast<uint32_t>(h + 1);
    for (int32_t y = 1; y <= h; ++y) {
        const T* row = src + static_cast<int64_t>(std::min(y, ny - 1)) * nx;
        for (int32_t x = 0; x < nx; ++x) col[x] += add_bits(row[x]);
    }
    for (int32_t y = 0; y < ny; ++y) {
        if (y > 0) {
            // Clamped row numbers stand for the repeated borders: with h = 2, moving to y = 1 adds
            // row 3, or the last row if that comes sooner, and drops row 0 in place of row -2.
            const T* enter = src + static_cast<int64_t>(std::min(y + h, ny - 1)) * nx;
            const T* leave = src + static_cast<int64_t>(std::max(y - h - 1, 0)) * nx;
            for (int32_t x = 0; x < nx; ++x) col[x] += add_bits(enter[x]) - add_bits(leave[x]);
        }
        T* out = dst + static_cast<int64_t>(y) * nx;
        uint32_t sum = col[0] * static_cast<uint32_t>(h);
        for (int32_t x = 0; x <= h; ++x) sum += col[std::min(x, nx - 1)];
        for (int32_t x = 0; x < nx; ++x) {
            out[x] = integer_mean<T>(sum, area);
            sum += col[std::min(x + h + 1, nx - 1)] - col[std::max(x - h, 0)];
        }
    }
}

// ---------------------------------------------------------------------------
// Floating kernels: one part type P (float or double) per line; complex
// lines are two interleaved part lines.
// ---------------------------------------------------------------------------
template <typename P>
void smooth_line_real(const P* src, P* dst, P* ring, int32_t n, int64_t s, int32_t w, bool skip) {
    const int32_t h = w / 2;
    // Sums are kept in double for both part types. In NaN mode count is the divisor: for the box
    // 2, NaN, 4 the sum is 6, the count 2 and the mean 3.
    double sum = 0, count = 0;
    // add and remove must apply the same test. A value skipped on entry must not be subtracted on
    // leaving, and a NaN let into the sum could not be taken out again.
    auto add = [&](P v) {
        if (!skip || part_finite(v)) {
            sum += v;
            count += 1;
        }
    };
    auto remove = [&](P v) {
        if (!skip || part_finite(v)) {
            sum -= v;
            count -= 1;
        }
    };
    for (int32_t i = 0; i <= h; ++i) {
        P v = src[i * s];
        dst[i * s] = v;
        ring[i] = v;
        add(v);
    }
    for (int32_t i = 0; i < h; ++i) dst[(n - h + i) * s] = src[(n - h + i) * s];
    for (int32_t i = h + 1; i <= 2 * h; ++i) add(src[i * s]);
    int32_t slot = 0;
    for (int32_t j = h; j <= n - h - 1; ++j) {
        const bool more = j < n - h - 1;
        P entering = more ? src[(j + h + 1) * s] : P(0);
        P next = more ? src[(j + 1) * s] : P(0);
        if (skip && count == 0)
            dst[j * s] = missing_part<P>();
        else
            dst[j * s] = static_cast<P>(sum / (skip ? count : w));
        if (!more) break;
        add(entering);
        remove(ring[slot]);
        ring[slot] = next;
        slot = slot == h ? 0 : slot + 1;
    }
}

// The integer edge method with the finite test added. In NaN mode a non-finite first value is
// skipped in its repeats as well, so the first box then has at most h values to average.
template <typename P>
void smooth_line_edge_real(const P* src, P* dst, P* ring, int32_t n, int64_t s, int32_t w, bool skip) {
    const int32_t h = w / 2;
    const P first = src[0];
    const P last = src[(n - 1) * s];
    double sum = 0, count = 0;
    auto add = [&](P v) {
        if (!skip || part_finite(v)) {
            sum += v;
            count += 1;
        }
    };
    auto remove = [&](P v) {
        if (!skip || part_finite(v)) {
            sum -= v;
            count -= 1;
        }
    };
    for (int32_t i = 0; i < h; ++i) add(first);
    for (int32_t i = 0; i <= h; ++i) add(src[i * s]);
    for (int32_t j = 0; j < n; ++j) {
        P current = src[j * s];
        P leaving = j <= h ? first : ring[(j - h) % (h + 1)];
        P entering = j < n - h - 1 ? src[(j + h + 1) * s] : last;
        ring[j % (h + 1)] = current;
        if (skip && count == 0)
            dst[j * s] = missing_part<P>();
        else
            dst[j * s] = static_cast<P>(sum / (skip ? count : w));
        add(entering);
        remove(leaving);
    }
}

// Element types described by their part type and part count.
template <typename T> struct Parts { using P = T; static constexpr int count = 1; };
template <> struct Parts<ComplexFloat> { using P = float; static constexpr int count = 2; };
template <> struct Parts<ComplexDouble> { using P = double; static constexpr int count = 2; };

// Smooths the real parts and then the imaginary ones. In NaN mode each part is judged by itself,
// so an element with a NaN real part still adds a finite imaginary part, while
// smooth_plane_floating drops such an element whole.
template <typename T>
void smooth_line_floating(const void* source, void* destination, void* ring, int32_t n, int32_t stride,
                          int32_t w) {
    using P = typename Parts<T>::P;
    constexpr int K = Parts<T>::count;
    const bool skip = smooth_nan_mode != 0;
    // Equal parts of neighbours lie stride * K apart, for example 10 for a complex stride of 5.
    // The parts can share the ring because a run writes each slot before reading it.
    for (int part = 0; part < K; ++part)
        smooth_line_real<P>(static_cast<const P*>(source) + part, static_cast<P*>(destination) + part,
                            static_cast<P*>(ring), n, static_cast<int64_t>(stride) * K, w, skip);
}

template <typename T>
void smooth_line_edge_floating(const void* source, void* destination, void* ring, int32_t n, int32_t stride,
                               int32_t w) {
    using P = typename Parts<T>::P;
    constexpr int K = Parts<T>::count;
    const bool skip = smooth_nan_mode != 0;
    for (int part = 0; part < K; ++part)
        smooth_line_edge_real<P>(static_cast<const P*>(source) + part, static_cast<P*>(destination) + part,
                                 static_cast<P*>(ring), n, static_cast<int64_t>(stride) * K, w, skip);
}

// Column sums of S (float for the single-precision types, double otherwise),
// one count per column; an element counts when all its parts are finite.
template <typename T, typename S>
void smooth_plane_floating(const void* source, void* destination, void* column_memory, int32_t nx, int32_t ny,
                           int32_t w, int32_t* counts) {
    using P = typename Parts<T>::P;
    constexpr int K = Parts<T>::count;
    const P* src = static_cast<const P*>(source);
    P* dst = static_cast<P*>(destination);
    S* col = static_cast<S*>(column_memory);
    const bool skip = smooth_nan_mode != 0;
    const int32_t h = w / 2;
    const int64_t row_parts = static_cast<int64_t>(nx) * K;
    // Without NaN mode the single-precision types divide by the area formed
    // as a float; the counts are then always the area.
    const double area = std::is_same_v<P, float> ? static_cast<double>(static_cast<float>(w) * w)
                                                 : static_cast<double>(w) * w;
    auto finite = [&](const P* e) {
        for (int k = 0; k < K; ++k)
            if (!part_finite(e[k])) return false;
        return true;
    };
    // sign is 1 for an element entering its column sum and -1 for one leaving. The source does not
    // change in between, so the finite test answers alike both times and sums and counts stay
    // matched.
    auto change = [&](const P* row, int32_t x, int sign) {
        const P* e = row + static_cast<int64_t>(x) * K;
        if (skip && !finite(e)) return;
        for (int k = 0; k < K; ++k) col[x * K + k] += sign > 0 ? static_cast<S>(e[k]) : -static_cast<S>(e[k]);
        counts[x] += sign;
    };
    std::fill(col, col + row_parts, S(0));
    std::fill(counts, counts + nx, 0);
    for (int32_t y = 0; y < w; ++y)
        for (int32_t x = 0; x < nx; ++x) change(src + y * row_parts, x, 1);
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(dst + y * row_parts, src + y * row_parts, sizeof(T) * nx);
        std::memcpy(dst + (ny - h + y) * row_parts, src + (ny - h + y) * row_parts, sizeof(T) * nx);
    }
    for (int32_t y = h; y <= ny - h - 1; ++y) {
        const P* in = src + y * row_parts;
        P* out = dst + y * row_parts;
        std::memcpy(out, in, sizeof(T) * h);
        std::memcpy(out + static_cast<int64_t>(nx - h) * K, in + static_cast<int64_t>(nx - h) * K, sizeof(T) * h);
        // The row sum starts afresh for each row, so its rounding errors end with the row. Those
        // of the column sums are carried down the plane.
        double sum[K] = {};
        int32_t count = 0;
        for (int32_t x = 0; x < w; ++x) {
            for (int k = 0; k < K; ++k) sum[k] += col[x * K + k];
            count += counts[x];
        }
        for (int32_t x = h; x <= nx - h - 1; ++x) {
            P* e = out + static_cast<int64_t>(x) * K;
            if (skip && count == 0) {
                for (int k = 0; k < K; ++k) e[k] = static_cast<P>(missing_value_double);
            } else {
                const double divisor = skip ? static_cast<double>(count) : area;
                for (int k = 0; k < K; ++k) e[k] = static_cast<P>(sum[k] / divisor);
            }
            if (x < nx - h - 1) {
                for (int k = 0; k < K; ++k) sum[k] += static_cast<double>(col[(x + h + 1) * K + k]) -
                                                     static_cast<double>(col[(x - h) * K + k]);
                count += counts[x + h + 1] - counts[x - h];
            }
        }
        if (y < ny - h - 1) {
            for (int32_t x = 0; x < nx; ++x) {
                change(src + (y + h + 1) * row_parts, x, 1);
                change(src + (y - h) * row_parts, x, -1);
            }
        }
    }
}

// Separable: every row by the edge line kernel, then every column in place.
template <typename T>
void smooth_plane_edge_floating(const void* source, void* destination, void* ring, int32_t nx, int32_t ny,
                                int32_t w, int32_t*) {
    // In NaN mode the column pass gives each row mean the same weight, however many finite values
    // it came from. Row boxes without a finite value arrive there as NaN and are skipped.
    const T* src = static_cast<const T*>(source);
    T* dst = static_cast<T*>(destination);
    for (int32_t y = 0; y < ny; ++y)
        smooth_line_edge_floating<T>(src + static_cast<int64_t>(y) * nx, dst + static_cast<int64_t>(y) * nx, ring,
                                     nx, 1, w);
    for (int32_t x = 0; x < nx; ++x) smooth_line_edge_floating<T>(dst + x, dst + x, ring, ny, nx, w);
}

// All four tables must have their empty slots in the same places, because smooth_builtin tests
// this one and then takes kernels from the others too.
const SmoothLineKernel smooth_line_kernels[10] = {
    nullptr,
    smooth_line_integer<uint8_t>,
    smooth_line_integer<int16_t>,
    smooth_line_integer<int32_t>,
    smooth_line_floating<float>,
    smooth_line_floating<double>,
    smooth_line_floating<ComplexFloat>,
    nullptr,
    nullptr,
    smooth_line_floating<ComplexDouble>,
};
const SmoothLineKernel smooth_line_edge_kernels[10] = {
    nullptr,
    smooth_line_edge_integer<uint8_t>,
    smooth_line_edge_integer<int16_t>,
    smooth_line_edge_integer<int32_t>,
    smooth_line_edge_floating<float>,
    smooth_line_edge_floating<double>,
    smooth_line_edge_floating<ComplexFloat>,
    nullptr,
    nullptr,
    smooth_line_edge_floating<ComplexDouble>,
};
// The second parameter is the type of the column sums. ComplexDouble keeps two doubles per column,
// which fills the 16 bytes reserved.
const SmoothPlaneKernel smooth_plane_kernels[10] = {
    nullptr,
    smooth_plane_integer<uint8_t>,
    smooth_plane_integer<int16_t>,
    smooth_plane_integer<int32_t>,
    smooth_plane_floating<float, float>,
    smooth_plane_floating<double, double>,
    smooth_plane_floating<ComplexFloat, float>,
    nullptr,
    nullptr,
    smooth_plane_floating<ComplexDouble, double>,
};
const SmoothPlaneKernel smooth_plane_edge_kernels[10] = {
    nullptr,
    smooth_plane_edge_integer<uint8_t>,
    smooth_plane_edge_integer<int16_t>,
    smooth_plane_edge_integer<int32_t>,
    smooth_plane_edge_floating<float>,
    smooth_plane_edge_floating<double>,
    smooth_plane_edge_floating<ComplexFloat>,
    nullptr,
    nullptr,
    smooth_plane_edge_floating<ComplexDouble>,
};

}  // namespace

VariableRecord* smooth_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // Cleared before the keywords are read, since these variables outlive the call and could carry
    // over the last call's settings.
    filter_edge_mode = 0;
    smooth_nan_mode = 0;
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, smoothing_keywords, positional, 1};
    if (process_arguments(&record) != 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* value = positional[0];
    VariableRecord* width_argument = positional[1];

    // Setting the lowest bit turns an even width into the next odd one, so 4 becomes 5 and 5
    // stays. 0 and 1 give 1 and negative widths stay negative, which the next test refuses.
    const int32_t w = scalar_as_int32(width_argument) | 1;
    if (w < 3) raise_error_var(MC_SMOOTH_WIDTH, width_argument, MSG_ERROR);
    const int32_t h = w / 2;

    require_numeric_array(value);
    const int32_t type = value->type;
    // The range test must come first, as the kernel tables end with the slot for double complex.
    if (type > TYPE_DOUBLE_COMPLEX || smooth_line_kernels[type] == nullptr)
        raise_error_var(MC_MUST_BE_ARRAY, value, MSG_ERROR);

    const ArrayDescriptor* in = value->value.array.descriptor;
    const int32_t dimension_count = in->dimension_count;
    const int32_t* dims = in->dimensions;
    const bool edge = filter_edge_mode != 0;
    const SmoothLineKernel line = (edge ? smooth_line_edge_kernels : smooth_line_kernels)[type];
    const SmoothPlaneKernel plane = (edge ? smooth_plane_edge_kernels : smooth_plane_kernels)[type];

    // A plane with a side of 1 is contiguous in memory and can run as one line, where its short
    // side would fail the width test below. The result still has both dimensions.
    const bool as_line = dimension_count == 1 || (dimension_count == 2 && (dims[0] == 1 || dims[1] == 1));
    if (as_line) {
        if (in->element_count < w) raise_error_var(MC_SMOOTH_WIDTH, width_argument, MSG_ERROR);
    } else {
        for (int32_t d = 0; d < dimension_count; ++d)
            if (dims[d] < w) raise_error_var(MC_SMOOTH_WIDTH, width_argument, MSG_ERROR);
    }

    TemporaryGuard guard;
    VariableRecord* result = guard.hold(new_array_temporary(type, dimension_count, dims, false));
    const ArrayDescriptor* out = result->value.array.descriptor;
    const int32_t element_size = in->element_size;
    const void* source = in->data;
    char* destination = static_cast<char*>(out->data);

    if (as_line) {
        void* ring = guard.scratch(h + 1, element_size);
        line(source, destination, ring, in->element_count, 1, w);
        return guard.keep(result);
    }
    const int32_t nx = dims[0], ny = dims[1];
    // One block serves as column sums with counts, as the ring of the floating edge kernels and as
    // the ring of the later passes. Its 20 bytes per entry cover h + 1 elements of the largest
    // type.
    char* scratch = static_cast<char*>(guard.scratch(std::max(nx, h + 1), COLUMN_SCRATCH_BYTES));
    int32_t* counts = reinterpret_cast<int32_t*>(scratch + static_cast<int64_t>(COLUMN_SUM_BYTES) * std::max(nx, h + 1));
    const int64_t plane_elements = static_cast<int64_t>(nx) * ny;
    const int64_t planes = in->element_count / plane_elements;
    for (int64_t p = 0; p < planes; ++p)
        plane(static_cast<const char*>(source) + p * plane_elements * element_size,
              destination + p * plane_elements * element_size, scratch, nx, ny, w, counts);
    // stride is the distance between neighbours along dimension k. For 10 by 8 by 6 by 5 elements,
    // k = 2 has stride 80, n = 6 and outer 5, and k = 3 has stride 480, n = 5 and outer 1.
    int64_t stride = plane_elements;
    for (int32_t k = 2; k < dimension_count; ++k) {
        const int64_t n = dims[k];
        const int64_t outer = in->element_count / (stride * n);
        for (int64_t o = 0; o < outer; ++o)
            for (int64_t i = 0; i < stride; ++i) {
                char* start = destination + (o * stride * n + i) * element_size;
                // Works on what the earlier passes left. Integers are therefore truncated once per
                // pass, and without edge mode the ends of a line keep their values from the
                // earlier passes, not those of the source.
                line(start, start, scratch, static_cast<int32_t>(n), static_cast<int32_t>(stride), w);
            }
        stride *= n;
    }
    return guard.keep(result);
}

namespace {
const BuiltinEntry smoothing_function_entries[] = {
    {smooth_builtin, "SMOOTH", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable smoothing_builtin_functions = {
    smoothing_function_entries,
    static_cast<int32_t>(std::size(smoothing_function_entries)),
};
