// Minimum and maximum: one scan finds both extremes with their positions;
// the two extremum builtins deliver one as their result and the other
// through a keyword output.
//
// The scan's rule is sequential (an element replaces the minimum unless it
// compares greater or equal, else it replaces the maximum when it compares
// greater), and for ordered values it picks the first position of the
// smallest and of the largest value. The kernels use that: float and double
// keys go through one pass of the widest vector unit the processor has,
// lanes keeping their extreme values with the first position of each; the
// other types (and processors without AVX2) keep the extreme values in
// independent lanes (a plain loop the compiler vectorises) and find their
// first positions afterwards. Real values holding a
// NaN, where the sequential rule depends on the order of the elements, are
// scanned by the sequential rule itself. Comparing with a NaN is not an
// invalid operation of the program: a real scan leaves the floating-point
// invalid flag as it found it (the vector compares may raise it).
#include "numeric/arrays/min_max.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <iterator>
#include <limits>
#include <type_traits>

#include "numeric/arrays/array_sums.h"
#include "numeric/arrays/numeric_services.h"
#include "core/runtime/messages.h"
#include "include/builtin_api.h"


namespace {

constexpr int32_t LANES = 16;

// Finds the element subscripts of the minimum and the maximum of count elements.
typedef void (*MinMaxKernel)(const void* data, int32_t count, int32_t skip, int32_t* minimum,
                             int32_t* maximum);

// The ordering key of an element: the element itself, the real part of a complex one.
template <typename T> struct KeyOf { using Key = T; static constexpr int32_t stride = 1; };
template <> struct KeyOf<ComplexFloat> { using Key = float; static constexpr int32_t stride = 2; };
template <> struct KeyOf<ComplexDouble> { using Key = double; static constexpr int32_t stride = 2; };

template <typename K> inline bool key_is_finite(K x) {
    if constexpr (std::is_same_v<K, float>)
        return is_finite_float(x);
    else
        return is_finite_double(x);
}

// The same test in a form the vector unit has for both widths: |x| is at
// most the largest finite value exactly when x is neither infinite nor NaN.
template <typename K> inline bool lane_is_finite(K x) {
    return std::fabs(x) <= std::numeric_limits<K>::max();
}

// First subscript from start whose key equals the value (a finite one when
// only finite keys count).
template <typename K, int32_t S, bool FiniteOnly>
int32_t first_equal(const K* keys, int32_t start, int32_t count, K value) {
    for (int32_t i = start; i < count; ++i) {
        K x = keys[static_cast<int64_t>(i) * S];
        if (x == value && (!FiniteOnly || key_is_finite(x))) return i;
    }
    return start;
}

// Integers: ordered, so the first smallest and first largest are the answer.
template <typename K>
void integer_min_max(const void* data, int32_t count, int32_t, int32_t* minimum, int32_t* maximum) {
    const K* d = static_cast<const K*>(data);
    K lo[LANES], hi[LANES];
    std::fill(lo, lo + LANES, d[0]);
    std::fill(hi, hi + LANES, d[0]);
    int32_t i = 0;
    for (; i + LANES <= count; i += LANES)
        for (int32_t j = 0; j < LANES; ++j) {
            K x = d[i + j];
            lo[j] = x < lo[j] ? x : lo[j];
            hi[j] = x > hi[j] ? x : hi[j];
        }
    for (; i < count; ++i) {
        lo[0] = d[i] < lo[0] ? d[i] : lo[0];
        hi[0] = d[i] > hi[0] ? d[i] : hi[0];
    }
    K low = *std::min_element(lo, lo + LANES);
    K high = *std::max_element(hi, hi + LANES);
    *minimum = first_equal<K, 1, false>(d, 0, count, low);
    *maximum = first_equal<K, 1, false>(d, 0, count, high);
}

// Restores the invalid-operation flag when the scope ends.
struct InvalidFlagKeeper {
    std::fexcept_t saved;
    InvalidFlagKeeper() { std::fegetexceptflag(&saved, FE_INVALID); }
    ~InvalidFlagKeeper() { std::fesetexceptflag(&saved, FE_INVALID); }
    InvalidFlagKeeper(const InvalidFlagKeeper&) = delete;
    InvalidFlagKeeper& operator=(const InvalidFlagKeeper&) = delete;
};

// The extremes of the lanes (free of NaN where they are used).
template <typename K> K lanes_minimum(const K* lanes) {
    K m = lanes[0];
    for (int32_t j = 1; j < LANES; ++j) m = std::isless(lanes[j], m) ? lanes[j] : m;
    return m;
}
template <typename K> K lanes_maximum(const K* lanes) {
    K m = lanes[0];
    for (int32_t j = 1; j < LANES; ++j) m = std::isgreater(lanes[j], m) ? lanes[j] : m;
    return m;
}

// The sequential rule for real keys, NaN cases included.
template <typename K, int32_t S>
void real_min_max_sequential(const K* keys, int32_t count, int32_t* minimum, int32_t* maximum) {
    K low = keys[0], high = keys[0];
    int32_t low_at = 0, high_at = 0;
    for (int32_t i = 0; i < count; ++i) {
        K x = keys[static_cast<int64_t>(i) * S];
        if (!std::isgreaterequal(x, low)) {
            low = x;
            low_at = i;
        } else if (std::isgreater(x, high)) {
            high = x;
            high_at = i;
        }
    }
    *minimum = low_at;
    *maximum = high_at;
}

// One pass with the vector unit: each lane keeps its smallest and largest
// value with the first position of each, and the lanes are merged at the
// end (equal values: the earlier position). The quiet compares raise
// nothing for NaN. The result is 1 when done, 0 when a NaN was seen (the
// sequential rule decides then), -1 without a wide vector unit.
enum { LANE_SCAN_NAN = 0, LANE_SCAN_DONE = 1, LANE_SCAN_UNAVAILABLE = -1 };

// Merges W lanes, then runs the tail from start by the sequential rule.
template <typename K, typename P, int W>
int lane_scan_finish(const K* lo, const P* lo_at, const K* hi, const P* hi_at, const K* keys,
                     int64_t start, int64_t count, int32_t* minimum, int32_t* maximum) {
    K low = lo[0], high = hi[0];
    int64_t low_at = lo_at[0], high_at = hi_at[0];
    for (int j = 1; j < W; ++j) {
        if (lo[j] < low || (lo[j] == low && lo_at[j] < low_at)) low = lo[j], low_at = lo_at[j];
        if (hi[j] > high || (hi[j] == high && hi_at[j] < high_at)) high = hi[j], high_at = hi_at[j];
    }
    for (int64_t i = start; i < count; ++i) {
        K x = keys[i];
        if (x != x) return LANE_SCAN_NAN;
        if (x < low) low = x, low_at = i;
        if (x > high) high = x, high_at = i;
    }
    *minimum = static_cast<int32_t>(low_at);
    *maximum = static_cast<int32_t>(high_at);
    return LANE_SCAN_DONE;
}

__attribute__((target("avx512f"))) int lane_scan_avx512(const double* d, int64_t n, int32_t* minimum,
                                                       int32_t* maximum) {
    __m512d lo = _mm512_set1_pd(d[0]), hi = lo;
    __m512i lo_at = _mm512_setzero_si512(), hi_at = lo_at;
    __m512i at = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i step = _mm512_set1_epi64(8);
    __mmask8 nan = 0;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m512d x = _mm512_loadu_pd(d + i);
        nan |= _mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q);
        __mmask8 l = _mm512_cmp_pd_mask(x, lo, _CMP_LT_OQ);
        __mmask8 h = _mm512_cmp_pd_mask(x, hi, _CMP_GT_OQ);
        lo = _mm512_mask_mov_pd(lo, l, x);
        lo_at = _mm512_mask_mov_epi64(lo_at, l, at);
        hi = _mm512_mask_mov_pd(hi, h, x);
        hi_at = _mm512_mask_mov_epi64(hi_at, h, at);
        at = _mm512_add_epi64(at, step);
    }
    if (nan) return LANE_SCAN_NAN;
    alignas(64) double lv[8], hv[8];
    alignas(64) int64_t la[8], ha[8];
    _mm512_store_pd(lv, lo);
    _mm512_store_pd(hv, hi);
    _mm512_store_si512(la, lo_at);
    _mm512_store_si512(ha, hi_at);
    return lane_scan_finish<double, int64_t, 8>(lv, la, hv, ha, d, i, n, minimum, maximum);
}

__attribute__((target("avx512f"))) int lane_scan_avx512(const float* d, int64_t n, int32_t* minimum,
                                                       int32_t* maximum) {
    __m512 lo = _mm512_set1_ps(d[0]), hi = lo;
    __m512i lo_at = _mm512_setzero_si512(), hi_at = lo_at;
    __m512i at = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i step = _mm512_set1_epi32(16);
    __mmask16 nan = 0;
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512 x = _mm512_loadu_ps(d + i);
        nan |= _mm512_cmp_ps_mask(x, x, _CMP_UNORD_Q);
        __mmask16 l = _mm512_cmp_ps_mask(x, lo, _CMP_LT_OQ);
        __mmask16 h = _mm512_cmp_ps_mask(x, hi, _CMP_GT_OQ);
        lo = _mm512_mask_mov_ps(lo, l, x);
        lo_at = _mm512_mask_mov_epi32(lo_at, l, at);
        hi = _mm512_mask_mov_ps(hi, h, x);
        hi_at = _mm512_mask_mov_epi32(hi_at, h, at);
        at = _mm512_add_epi32(at, step);
    }
    if (nan) return LANE_SCAN_NAN;
    alignas(64) float lv[16], hv[16];
    alignas(64) int32_t la[16], ha[16];
    _mm512_store_ps(lv, lo);
    _mm512_store_ps(hv, hi);
    _mm512_store_si512(la, lo_at);
    _mm512_store_si512(ha, hi_at);
    return lane_scan_finish<float, int32_t, 16>(lv, la, hv, ha, d, i, n, minimum, maximum);
}

__attribute__((target("avx2"))) int lane_scan_avx2(const double* d, int64_t n, int32_t* minimum,
                                                  int32_t* maximum) {
    __m256d lo = _mm256_set1_pd(d[0]), hi = lo, nan = _mm256_setzero_pd();
    __m256d lo_at = _mm256_setzero_pd(), hi_at = lo_at;   // positions, as bits
    __m256i at = _mm256_set_epi64x(3, 2, 1, 0);
    const __m256i step = _mm256_set1_epi64x(4);
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d x = _mm256_loadu_pd(d + i);
        nan = _mm256_or_pd(nan, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
        __m256d l = _mm256_cmp_pd(x, lo, _CMP_LT_OQ);
        __m256d h = _mm256_cmp_pd(x, hi, _CMP_GT_OQ);
        __m256d a = _mm256_castsi256_pd(at);
        lo = _mm256_blendv_pd(lo, x, l);
        lo_at = _mm256_blendv_pd(lo_at, a, l);
        hi = _mm256_blendv_pd(hi, x, h);
        hi_at = _mm256_blendv_pd(hi_at, a, h);
        at = _mm256_add_epi64(at, step);
    }
    if (_mm256_movemask_pd(nan)) return LANE_SCAN_NAN;
    alignas(32) double lv[4], hv[4];
    alignas(32) int64_t la[4], ha[4];
    _mm256_store_pd(lv, lo);
    _mm256_store_pd(hv, hi);
    _mm256_store_pd(reinterpret_cast<double*>(la), lo_at);
    _mm256_store_pd(reinterpret_cast<double*>(ha), hi_at);
    return lane_scan_finish<double, int64_t, 4>(lv, la, hv, ha, d, i, n, minimum, maximum);
}

__attribute__((target("avx2"))) int lane_scan_avx2(const float* d, int64_t n, int32_t* minimum,
                                                  int32_t* maximum) {
    __m256 lo = _mm256_set1_ps(d[0]), hi = lo, nan = _mm256_setzero_ps();
    __m256 lo_at = _mm256_setzero_ps(), hi_at = lo_at;
    __m256i at = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i step = _mm256_set1_epi32(8);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 x = _mm256_loadu_ps(d + i);
        nan = _mm256_or_ps(nan, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
        __m256 l = _mm256_cmp_ps(x, lo, _CMP_LT_OQ);
        __m256 h = _mm256_cmp_ps(x, hi, _CMP_GT_OQ);
        __m256 a = _mm256_castsi256_ps(at);
        lo = _mm256_blendv_ps(lo, x, l);
        lo_at = _mm256_blendv_ps(lo_at, a, l);
        hi = _mm256_blendv_ps(hi, x, h);
        hi_at = _mm256_blendv_ps(hi_at, a, h);
        at = _mm256_add_epi32(at, step);
    }
    if (_mm256_movemask_ps(nan)) return LANE_SCAN_NAN;
    alignas(32) float lv[8], hv[8];
    alignas(32) int32_t la[8], ha[8];
    _mm256_store_ps(lv, lo);
    _mm256_store_ps(hv, hi);
    _mm256_store_ps(reinterpret_cast<float*>(la), lo_at);
    _mm256_store_ps(reinterpret_cast<float*>(ha), hi_at);
    return lane_scan_finish<float, int32_t, 8>(lv, la, hv, ha, d, i, n, minimum, maximum);
}

// The widest lane scan this processor has, chosen when the engine is loaded.
enum LaneScanLevel { LANES_NONE, LANES_AVX2, LANES_AVX512 };
LaneScanLevel choose_lane_scan_level() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return LANES_AVX512;
    if (__builtin_cpu_supports("avx2")) return LANES_AVX2;
    return LANES_NONE;
}
const LaneScanLevel widest_lane_scan_level = choose_lane_scan_level();
LaneScanLevel lane_scan_level = widest_lane_scan_level;

template <typename K> int lane_scan(const K* keys, int64_t count, int32_t* minimum, int32_t* maximum) {
    switch (lane_scan_level) {
    case LANES_AVX512: return lane_scan_avx512(keys, count, minimum, maximum);
    case LANES_AVX2: return lane_scan_avx2(keys, count, minimum, maximum);
    default: return LANE_SCAN_UNAVAILABLE;
    }
}

template <typename T>
void real_min_max(const void* data, int32_t count, int32_t skip, int32_t* minimum, int32_t* maximum) {
    using K = typename KeyOf<T>::Key;
    constexpr int32_t S = KeyOf<T>::stride;
    // Flags as wide as the keys, so that the lanes form one vector loop.
    using Flag = std::conditional_t<sizeof(K) == 8, int64_t, int32_t>;
    const K* keys = static_cast<const K*>(data);
    InvalidFlagKeeper keeper;
    auto key = [keys](int32_t i) { return keys[static_cast<int64_t>(i) * S]; };
    K lo[LANES], hi[LANES];
    int32_t i = 0;
    if constexpr (S == 1) {
        if (!skip) {
            int done = lane_scan(keys, count, minimum, maximum);
            if (done == LANE_SCAN_DONE) return;
            if (done == LANE_SCAN_NAN) {
                real_min_max_sequential<K, S>(keys, count, minimum, maximum);
                return;
            }
        }
    }
    if (!skip) {
        // Lanes start at the first element; a NaN anywhere sends the scan
        // to the sequential rule.
        std::fill(lo, lo + LANES, key(0));
        std::fill(hi, hi + LANES, key(0));
        Flag nan_seen[LANES] = {};
        for (; i + LANES <= count; i += LANES)
            for (int32_t j = 0; j < LANES; ++j) {
                K x = key(i + j);
                nan_seen[j] |= x != x;
                lo[j] = x < lo[j] ? x : lo[j];
                hi[j] = x > hi[j] ? x : hi[j];
            }
        for (; i < count; ++i) {
            K x = key(i);
            nan_seen[0] |= x != x;
            lo[0] = x < lo[0] ? x : lo[0];
            hi[0] = x > hi[0] ? x : hi[0];
        }
        for (int32_t j = 0; j < LANES; ++j)
            if (nan_seen[j]) {
                real_min_max_sequential<K, S>(keys, count, minimum, maximum);
                return;
            }
        K low = lanes_minimum(lo);
        K high = lanes_maximum(hi);
        *minimum = first_equal<K, S, false>(keys, 0, count, low);
        *maximum = first_equal<K, S, false>(keys, 0, count, high);
        return;
    }
    // Skipping: only finite keys take part; lanes start beyond every finite value.
    constexpr K INF = std::numeric_limits<K>::infinity();
    std::fill(lo, lo + LANES, INF);
    std::fill(hi, hi + LANES, -INF);
    Flag finite_seen[LANES] = {};
    for (; i + LANES <= count; i += LANES)
        for (int32_t j = 0; j < LANES; ++j) {
            K x = key(i + j);
            Flag ok = lane_is_finite(x);
            finite_seen[j] |= ok;
            lo[j] = (ok & (x < lo[j])) ? x : lo[j];
            hi[j] = (ok & (x > hi[j])) ? x : hi[j];
        }
    for (; i < count; ++i) {
        K x = key(i);
        Flag ok = lane_is_finite(x);
        finite_seen[0] |= ok;
        lo[0] = (ok & (x < lo[0])) ? x : lo[0];
        hi[0] = (ok & (x > hi[0])) ? x : hi[0];
    }
    bool any = false;
    for (int32_t j = 0; j < LANES; ++j) any = any || finite_seen[j];
    if (!any) {
        *minimum = *maximum = 0;
        return;
    }
    K low = lanes_minimum(lo);
    K high = lanes_maximum(hi);
    *minimum = first_equal<K, S, true>(keys, 0, count, low);
    *maximum = first_equal<K, S, true>(keys, 0, count, high);
}

void string_min_max(const void* data, int32_t count, int32_t, int32_t* minimum, int32_t* maximum) {
    const StringDescriptor* s = static_cast<const StringDescriptor*>(data);
    int32_t low = 0, high = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (string_compare(&s[i], &s[low]) < 0)
            low = i;
        else if (string_compare(&s[i], &s[high]) > 0)
            high = i;
    }
    *minimum = low;
    *maximum = high;
}

constexpr MinMaxKernel make_kernel(int type) {
    switch (type) {
    case TYPE_BYTE: return integer_min_max<uint8_t>;
    case TYPE_INT16: return integer_min_max<int16_t>;
    case TYPE_INT32: return integer_min_max<int32_t>;
    case TYPE_FLOAT: return real_min_max<float>;
    case TYPE_DOUBLE: return real_min_max<double>;
    case TYPE_COMPLEX: return real_min_max<ComplexFloat>;
    case TYPE_STRING: return string_min_max;
    case TYPE_DOUBLE_COMPLEX: return real_min_max<ComplexDouble>;
    default: return nullptr;
    }
}
constexpr MinMaxKernel min_max_kernels[TYPE_COUNT] = {
    make_kernel(0), make_kernel(1), make_kernel(2), make_kernel(3),  make_kernel(4),  make_kernel(5),
    make_kernel(6), make_kernel(7), make_kernel(8), make_kernel(9), make_kernel(10), make_kernel(11),
};

// A new temporary of the value's type holding a copy of one element.
VariableRecord* element_temporary(int32_t type, const void* element) {
    VariableRecord* t = new_temporary();
    std::memset(&t->value, 0, sizeof t->value);
    std::memcpy(&t->value, element, static_cast<size_t>(type_element_sizes[type]));
    if (type == TYPE_STRING) {
        StringDescriptor* s = &t->value.string;
        s->owned = s->length != 0;
        try {
            RecoveryScope scope("extremum element");
            string_own_copy(s, 1);
        } catch (UnwindSignal&) {
            release_temporary(t);
            throw;
        }
        t->type = TYPE_STRING;
        t->flags |= VAR_DYNAMIC;
        return t;
    }
    t->type = static_cast<uint8_t>(type);
    return t;
}

// The shared keyword table: MAX for the minimum builtin (mask 1), MIN for
// the maximum builtin (mask 2), NAN for both.
constexpr int32_t MIN_CALLER_MASK = 1;
constexpr int32_t MAX_CALLER_MASK = 2;
VariableRecord* largest_output = nullptr;
int32_t largest_output_present = 0;
VariableRecord* smallest_output = nullptr;
int32_t smallest_output_present = 0;
KeywordDescriptor extremum_keywords[] = {
    {"MAX", TYPE_UNDEFINED, MIN_CALLER_MASK, KW_BY_REFERENCE | KW_CLEAR, &largest_output_present,
     &largest_output},
    {"MIN", TYPE_UNDEFINED, MAX_CALLER_MASK, KW_BY_REFERENCE | KW_CLEAR, &smallest_output_present,
     &smallest_output},
    {"NAN", TYPE_INT32, MIN_CALLER_MASK | MAX_CALLER_MASK, KW_BIT | KW_CLEAR | 1, nullptr,
     &skip_non_finite_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

int32_t process_extremum_arguments(int32_t argc, VariableRecord** argv, const char* keywords,
                                   int32_t mask, VariableRecord** positional) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "extremum: too many arguments");
    ArgumentRecord record{argc, argv, keywords, extremum_keywords, positional, mask};
    int32_t count = process_arguments(&record);
    if (count < 1) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    return count;
}

// Runs the body with the builtin's own result temporary as its side's
// destination; the result is released when the body unwinds.
VariableRecord* run_extremum(VariableRecord* value, VariableRecord* other_output,
                             VariableRecord* subscript, int32_t side) {
    VariableRecord* result = new_temporary();
    VariableRecord* destinations[2];
    VariableRecord* subscripts[2] = {nullptr, nullptr};
    destinations[side] = result;
    destinations[1 - side] = other_output;
    subscripts[side] = subscript;
    try {
        RecoveryScope scope("extremum builtin");
        extremum_builtin_body(value, destinations, subscripts, side);
    } catch (UnwindSignal&) {
        release_temporary(result);
        throw;
    }
    return result;
}

}  // namespace

int32_t set_min_max_vector_level(int32_t level) {
    int32_t before = lane_scan_level;
    if (level < LANES_NONE) level = LANES_NONE;
    if (level > widest_lane_scan_level) level = widest_lane_scan_level;
    lane_scan_level = static_cast<LaneScanLevel>(level);
    return before;
}

void min_max_scan(VariableRecord* value, void** minimum, void** maximum, void** data_start,
                  int32_t skip_non_finite) {
    int32_t count;
    void* data;
    get_elements(value, &count, &data, 1);
    MinMaxKernel kernel = value->type < TYPE_COUNT ? min_max_kernels[value->type] : nullptr;
    if (kernel == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "min_max_scan: no order for this type");
    int32_t low = 0, high = 0;
    if (count > 0) kernel(data, count, skip_non_finite, &low, &high);
    char* start = static_cast<char*>(data);
    int64_t size = type_element_sizes[value->type];
    *minimum = start + low * size;
    *maximum = start + high * size;
    if (data_start != nullptr) *data_start = start;
}

void extremum_builtin_body(VariableRecord* value, VariableRecord** destinations,
                           VariableRecord** subscript_destinations, int32_t side) {
    void* positions[2];   // [maximum, minimum]
    void* start;
    min_max_scan(value, &positions[1], &positions[0], &start, skip_non_finite_flag);
    int32_t type = value->type;
    int32_t size = type_element_sizes[type];
    int32_t subscripts[2];
    for (int32_t s : {0, 1})
        subscripts[s] = static_cast<int32_t>(
            (static_cast<char*>(positions[s]) - static_cast<char*>(start)) / size);
    // Both elements are copied out before anything is stored, since a
    // destination may be the value itself; then the minimum side is stored
    // first, then the maximum side. copy_variable refuses before it takes
    // the element, so an element still listed is still a temporary of ours.
    VariableRecord* elements[2] = {nullptr, nullptr};
    for (int32_t step = 0; step < 4; ++step) {
        int32_t s = (step & 1) ? 0 : 1;
        if (destinations[s] == nullptr) continue;
        try {
            RecoveryScope scope("extremum_builtin_body");
            if (step < 2) {
                elements[s] = element_temporary(type, positions[s]);
            } else {
                copy_variable(elements[s], destinations[s]);
                elements[s] = nullptr;
            }
        } catch (UnwindSignal&) {
            for (VariableRecord* element : elements)
                if (element != nullptr) release_temporary(element);
            throw;
        }
    }
    for (int32_t s : {1, 0}) {
        if (subscript_destinations[s] != nullptr)
            set_scalar(subscript_destinations[s], TYPE_INT32, &subscripts[s]);
        else if (s == side)
            last_extremum_subscript = subscripts[s];
    }
}

VariableRecord* array_max_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    int32_t count = process_extremum_arguments(argc, argv, keywords, MAX_CALLER_MASK, positional);
    return run_extremum(positional[0], smallest_output_present ? smallest_output : nullptr,
                        count >= 2 ? positional[1] : nullptr, 0);
}

VariableRecord* array_min_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    int32_t count = process_extremum_arguments(argc, argv, keywords, MIN_CALLER_MASK, positional);
    return run_extremum(positional[0], largest_output_present ? largest_output : nullptr,
                        count >= 2 ? positional[1] : nullptr, 1);
}

namespace {
const BuiltinEntry min_max_function_entries[] = {
    {array_max_builtin, "MAX", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {array_min_builtin, "MIN", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable min_max_builtin_functions = {
    min_max_function_entries,
    static_cast<int32_t>(std::size(min_max_function_entries)),
};
