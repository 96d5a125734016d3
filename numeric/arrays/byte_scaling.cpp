// Byte scaling and histograms.
//
// Byte scaling maps the values of a numeric array linearly onto the bytes 0
// to a top value; the histogram counts values into bins of equal width and
// can list, for every bin, the positions of the elements that fell into it.
// Both share one keyword table; the caller mask (2 byte scaling, 1 the
// histogram) selects the entries that apply.
//
// The kernels are templates over the element type, one table entry per
// TypeCode. Byte data is scaled through a 256-entry table and counted per
// value into four interleaved 256-entry tables that are folded into the
// bins afterwards.
#include "numeric/arrays/byte_scaling.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "numeric/arrays/array_creation.h"
#include "include/builtin_api.h"
#include "numeric/arrays/min_max.h"
#include "numeric/arrays/numeric_services.h"

namespace {

constexpr int32_t HISTOGRAM_MASK = 1;
constexpr int32_t BYTE_SCALE_MASK = 2;

// Targets of the shared keyword table.
int32_t top_value = 255;
// Its keyword entry carries no KW_CLEAR, so histogram_builtin puts the default back before it
// processes the arguments. top_value is handled the same way in byte_scale_builtin.
double bin_size = 1.0;
double minimum_value = 0.0;
// Tells a given limit from one that find_limits has to look for. byte_scale_builtin also sets it,
// and maximum_present, when the limit comes as a positional argument.
int32_t minimum_present = 0;
double maximum_value = 0.0;
int32_t maximum_present = 0;
int32_t skip_non_finite = 0;
VariableRecord* input_histogram = nullptr;
int32_t input_present = 0;
VariableRecord* reverse_output = nullptr;
int32_t reverse_present = 0;
VariableRecord* minimum_output = nullptr;
int32_t minimum_output_present = 0;
VariableRecord* maximum_output = nullptr;
int32_t maximum_output_present = 0;

constexpr uint16_t BOTH = HISTOGRAM_MASK | BYTE_SCALE_MASK;
KeywordDescriptor scaling_keywords[] = {
    {"BINSIZE", TYPE_DOUBLE, HISTOGRAM_MASK, 0, nullptr, &bin_size},
    {"INPUT", TYPE_UNDEFINED, HISTOGRAM_MASK, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &input_present,
     &input_histogram},
    {"MAX", TYPE_DOUBLE, BOTH, 0, &maximum_present, &maximum_value},
    {"MIN", TYPE_DOUBLE, BOTH, 0, &minimum_present, &minimum_value},
    {"NAN", TYPE_INT32, BOTH, KW_BIT | KW_CLEAR | 1, nullptr, &skip_non_finite},
    {"OMAX", TYPE_UNDEFINED, HISTOGRAM_MASK, KW_BY_REFERENCE | KW_CLEAR, &maximum_output_present,
     &maximum_output},
    {"OMIN", TYPE_UNDEFINED, HISTOGRAM_MASK, KW_BY_REFERENCE | KW_CLEAR, &minimum_output_present,
     &minimum_output},
    {"REVERSE_INDICES", TYPE_UNDEFINED, HISTOGRAM_MASK, KW_BY_REFERENCE | KW_CLEAR, &reverse_present,
     &reverse_output},
    {"TOP", TYPE_INT32, BYTE_SCALE_MASK, 0, nullptr, &top_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The element type's limits as elements of that type.
union ElementValue {
    uint8_t b;
    int16_t i;
    int32_t l;
    float f;
    double d;
    ComplexFloat c;
    ComplexDouble z;
    // Sixteen bytes hold the largest member, a complex value of two doubles. Conversions and scans
    // write here, and element_of reads back as many bytes as the type needs.
    unsigned char bytes[16];
};

// T must be the type whose bytes were stored; the copy does no conversion.
template <typename T> T element_of(const ElementValue& v) {
    T x;
    std::memcpy(&x, v.bytes, sizeof x);
    return x;
}

// The part of an element that is scaled or counted: the element itself, the
// real part of a complex one.
template <typename T> struct ScaledPart { using Part = T; static Part of(T x) { return x; } };
// The imaginary part takes no part in scaling, neither for the elements nor for the limits.
template <> struct ScaledPart<ComplexFloat> { using Part = float; static Part of(ComplexFloat x) { return x.re; } };
template <> struct ScaledPart<ComplexDouble> { using Part = double; static Part of(ComplexDouble x) { return x.re; } };

// Integer types have no infinities or NaN, so for them the test is constant and costs nothing in
// the loops.
template <typename P> inline bool part_is_finite(P x) {
    if constexpr (std::is_same_v<P, float>)
        return is_finite_float(x);
    else if constexpr (std::is_same_v<P, double>)
        return is_finite_double(x);
    else
        return true;
}

// ---------------------------------------------------------------------------
// Byte scaling kernels
// ---------------------------------------------------------------------------
typedef void (*ByteScaleKernel)(const void* data, int32_t n, const ElementValue& lo, const ElementValue& hi,
                                int32_t top, int32_t skip, uint8_t* out);

void byte_scale_bytes(const void* data, int32_t n, const ElementValue& lo_value, const ElementValue& hi_value,
                      int32_t top, int32_t, uint8_t* out) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // The range is formed in 32 bits and can be negative when the limits are reversed. Then values
    // below lo become 0 and the others become top, because any d from 0 up is at least r; the
    // division is not reached.
    int32_t lo = lo_value.b, r = static_cast<int32_t>(hi_value.b) - lo;
    // Equal limits would divide by zero while the table is built, so the whole output is 0
    // instead.
    if (r == 0) {
        std::memset(out, 0, static_cast<size_t>(n));
        return;
    }
    uint8_t table[256];
    for (int32_t v = 0; v < 256; ++v) {
        int32_t d = v - lo;
        // With lo 10, hi 20 and top 255, the value 15 gives 5 * 255 / 10 = 127. The value 20 and
        // anything above it give top directly.
        int32_t scaled = d < 0 ? 0 : d >= r ? top : d * top / r;
        table[v] = static_cast<uint8_t>(scaled);
    }
    for (int32_t e = 0; e < n; ++e) out[e] = table[in[e]];
}

void byte_scale_int16(const void* data, int32_t n, const ElementValue& lo_value, const ElementValue& hi_value,
                      int32_t top, int32_t, uint8_t* out) {
    const int16_t* in = static_cast<const int16_t*>(data);
    int32_t lo = lo_value.i, r = static_cast<int32_t>(hi_value.i) - lo;
    if (r == 0) {
        std::memset(out, 0, static_cast<size_t>(n));
        return;
    }
    // A fixed-point factor with 15 fraction bits replaces a division per element. With top 255 and
    // a range of 1000 it is 8355, and a difference of 500 gives 4177500 >> 15 = 127.
    int32_t f = r > 0 ? (top * 32768) / r : 0;
    for (int32_t e = 0; e < n; ++e) {
        int32_t d = in[e] - lo;
        // The product fits in 32 bits because d is below r here, which keeps f * d below top *
        // 32768, at most 8355840. Testing d against r first is therefore necessary and not just a
        // clamp.
        int32_t scaled = d < 0 ? 0 : d >= r ? top : (f * d) >> 15;
        out[e] = static_cast<uint8_t>(scaled);
    }
}

// 32-bit integers: differences are formed in 64 bits, so that no range
// between the type's limits overflows.
void byte_scale_int32(const void* data, int32_t n, const ElementValue& lo_value, const ElementValue& hi_value,
                      int32_t top, int32_t, uint8_t* out) {
    const int32_t* in = static_cast<const int32_t*>(data);
    int64_t lo = lo_value.l, r = static_cast<int64_t>(hi_value.l) - lo;
    if (r == 0) {
        std::memset(out, 0, static_cast<size_t>(n));
        return;
    }
    // Ranges below 2 to the 23rd, reversed ones included, use a multiplication and a shift. For a
    // reversed range the factor stays 0 and is not used, since the comparisons settle every
    // element.
    if (r < 8388608) {
        int32_t shift = 0;
        int64_t factor = 0;
        if (r > 0) {
            // Looks for the smallest shift whose factor is at least top, so that truncating the
            // factor loses little. With top 255 and a range of 1000, shift 9 gives 130 and shift
            // 10 gives 261, so 10 is taken; a difference of 500 then gives 130500 >> 10 = 127.
            for (shift = 0; shift < 24; ++shift) {
                factor = (static_cast<int64_t>(top) << shift) / r;
                if (factor >= top) break;
            }
            factor = (static_cast<int64_t>(top) << shift) / r;
        }
        for (int32_t e = 0; e < n; ++e) {
            int64_t d = in[e] - lo;
            int64_t scaled = d < 0 ? 0 : d >= r ? top : (d * factor) >> shift;
            out[e] = static_cast<uint8_t>(scaled);
        }
        return;
    }
    // Wide ranges are divided into steps of q values. The range is at least 8388608 here and top +
    // 1 at most 256, so q starts at 32768 or more.
    int64_t q = r / (top + 1);
    // Rounding down can make the steps too small. A range of 10000000 with top 255 gives q = 39062
    // and a quotient of 256, which would not fit a byte; raising q to 39063 brings the quotient
    // down to 255.
    if (q == 0 || r / q > top) q += 1;
    for (int32_t e = 0; e < n; ++e) {
        int64_t d = in[e] - lo;
        int64_t scaled = d < 0 ? 0 : d >= r ? top : d / q;
        out[e] = static_cast<uint8_t>(scaled);
    }
}

// Real and complex types (the real parts of complex values).
template <typename T>
void byte_scale_real(const void* data, int32_t n, const ElementValue& lo_value, const ElementValue& hi_value,
                     int32_t top, int32_t skip, uint8_t* out) {
    using P = typename ScaledPart<T>::Part;
    constexpr bool complex = !std::is_same_v<P, T>;
    const T* in = static_cast<const T*>(data);
    // Limits and differences stay in the element's own precision, so float data is scaled in float
    // arithmetic and not in double.
    P lo = ScaledPart<T>::of(element_of<T>(lo_value));
    P r = static_cast<P>(ScaledPart<T>::of(element_of<T>(hi_value)) - lo);
    // A NaN range arises from a NaN limit or from two infinities of the same sign. Like a zero
    // range it allows no scaling, and the output is all 0.
    if (r == 0 || std::isnan(r)) {
        std::memset(out, 0, static_cast<size_t>(n));
        return;
    }
    P k = static_cast<P>(static_cast<P>(top) / r);
    for (int32_t e = 0; e < n; ++e) {
        // The element is read completely before out[e] is written, and the value is clamped by
        // comparison before it is multiplied. A NaN element yields 0 even without skip, because
        // the quiet comparison with zero fails; skip additionally turns positive infinity into 0,
        // which would otherwise become top.
        P x = ScaledPart<T>::of(in[e]);
        P d = static_cast<P>(x - lo);
        int32_t scaled;
        if (skip && !part_is_finite(x))
            scaled = 0;
        else if (!std::isgreater(d, P{0}))
            scaled = 0;
        else if (complex ? std::isgreater(d, r) : std::isgreaterequal(d, r))
            scaled = top;
        else
            scaled = real_to_int32(static_cast<double>(static_cast<P>(k * d)));
        out[e] = static_cast<uint8_t>(scaled);
    }
}

// Evaluated at compile time to fill the table below, whose position i must hold the kernel of
// TypeCode i. A null entry makes byte_scale_builtin report an error before anything is scaled.
constexpr ByteScaleKernel make_byte_scale_kernel(int type) {
    switch (type) {
    case TYPE_BYTE: return byte_scale_bytes;
    case TYPE_INT16: return byte_scale_int16;
    case TYPE_INT32: return byte_scale_int32;
    case TYPE_FLOAT: return byte_scale_real<float>;
    case TYPE_DOUBLE: return byte_scale_real<double>;
    case TYPE_COMPLEX: return byte_scale_real<ComplexFloat>;
    case TYPE_DOUBLE_COMPLEX: return byte_scale_real<ComplexDouble>;
    default: return nullptr;
    }
}
constexpr ByteScaleKernel byte_scale_kernels[TYPE_COUNT] = {
    make_byte_scale_kernel(0), make_byte_scale_kernel(1), make_byte_scale_kernel(2),
    make_byte_scale_kernel(3), make_byte_scale_kernel(4), make_byte_scale_kernel(5),
    make_byte_scale_kernel(6), make_byte_scale_kernel(7), make_byte_scale_kernel(8),
    make_byte_scale_kernel(9), make_byte_scale_kernel(10), make_byte_scale_kernel(11),
};

// The limits of a scan: given ones converted from double to the value's
// type, missing ones found by the extremum scan.
void find_limits(VariableRecord* value, int32_t skip, ElementValue* lo, ElementValue* hi) {
    int32_t type = value->type;
    int32_t size = type_element_sizes[type];
    // An element may be shorter than the union, so both are zeroed first and the bytes behind the
    // element are defined.
    std::memset(lo, 0, sizeof *lo);
    std::memset(hi, 0, sizeof *hi);
    // The scan over the data runs unless both limits are given. When just one is missing, the
    // result of the scan for the other is ignored and the given value is converted instead.
    if (!(minimum_present && maximum_present)) {
        void *low, *high;
        min_max_scan(value, &low, &high, nullptr, skip);
        if (!minimum_present) std::memcpy(lo->bytes, low, static_cast<size_t>(size));
        if (!maximum_present) std::memcpy(hi->bytes, high, static_cast<size_t>(size));
    }
    if (minimum_present) convert_elements(&minimum_value, lo->bytes, 1, TYPE_DOUBLE, type);
    if (maximum_present) convert_elements(&maximum_value, hi->bytes, 1, TYPE_DOUBLE, type);
}

// ---------------------------------------------------------------------------
// Histogram kernels
// ---------------------------------------------------------------------------
// The arithmetic of one element type: differences and bin numbers are formed
// in 64-bit integers for the integer types (no range overflows) and in the
// type itself for the reals.
template <typename T> using Wide = std::conditional_t<std::is_integral_v<T>, int64_t, T>;

struct HistogramRequest {
    const void* data;
    int32_t n;
    ElementValue lo, hi, bin;
    int32_t skip;
    // If present, it must have at least as many elements as there are bins; further elements keep
    // their values. The kernel writes into this very array and returns it as the result.
    VariableRecord* input;     // an int32 array the counts are added to, or null
    VariableRecord* result;    // receives the histogram
    VariableRecord* reverse;   // the reverse-index output, or null
};

// The bin of one element, or -1 when it is not counted.
template <typename T>
inline int64_t bin_of(T x, Wide<T> lo, Wide<T> range, Wide<T> bin, bool unit_bin, int32_t skip) {
    if constexpr (std::is_floating_point_v<T>) {
        if (skip && !part_is_finite(x)) return -1;
        T d = static_cast<T>(x - lo);
        // A NaN difference is not counted (the comparisons are quiet).
        if (!(std::isgreaterequal(d, T{0}) && std::islessequal(d, range))) return -1;
        if (unit_bin) return static_cast<int64_t>(d);
        return static_cast<int64_t>(static_cast<T>(d / bin));
    } else {
        // With lo 10, a range of 20 and a bin of 5, the value 17 gives 7 / 5 = 1 and the value 30
        // gives bin 4. A value of 31 or of 9 is not counted.
        int64_t d = static_cast<int64_t>(x) - lo;
        if (d < 0 || d > range) return -1;
        return unit_bin ? d : d / bin;
    }
}

template <typename T>
void histogram_kernel(HistogramRequest& q, TemporaryGuard& guard) {
    using W = Wide<T>;
    const T* in = static_cast<const T*>(q.data);
    W lo = element_of<T>(q.lo), hi = element_of<T>(q.hi), bin = element_of<T>(q.bin);
    W range;
    int64_t nb;
    if constexpr (std::is_floating_point_v<T>) {
        // The range and the bin count may overflow on the way to the refusal:
        // the refused statement reports the refusal, not a floating overflow.
        std::fexcept_t status;
        // Saved before the first subtraction, so that refuse can put the flag back to its earlier
        // state.
        std::fegetexceptflag(&status, FE_OVERFLOW);
        auto refuse = [&] {
            std::fesetexceptflag(&status, FE_OVERFLOW);
            raise_message(MC_HISTOGRAM_BINS, MSG_ERROR);
        };
        range = static_cast<T>(hi - lo);
        // The comparisons are written so that a NaN bin size or range fails them and is refused as
        // well.
        if (!std::isgreater(bin, T{0}) || !std::isgreaterequal(range, T{0})) refuse();
        T bins = static_cast<T>(range / bin);
        // Checked while the count is still a real number, because converting a too large or NaN
        // value to an integer is undefined.
        if (!std::isless(bins, T(2147483647.0))) refuse();
        nb = static_cast<int64_t>(bins) + 1;
    } else {
        if (bin <= 0 || hi < lo) raise_message(MC_HISTOGRAM_BINS, MSG_ERROR);
        range = hi - lo;
        // The upper limit belongs to the last bin, hence the extra one: a range of 10 with a bin
        // of 3 gives 3 + 1 = 4 bins, and a difference of 10 falls into bin 3.
        nb = range / bin + 1;
    }
    // For integers this is the actual size test: the full 32-bit range with a bin of 1 would need
    // 2 to the 32nd bins.
    if (nb > INT32_MAX) raise_message(MC_HISTOGRAM_BINS, MSG_ERROR);
    const int32_t bins = static_cast<int32_t>(nb);
    const bool unit_bin = bin == 1;

    VariableRecord* histogram = q.input;
    if (histogram == nullptr) {
        // Zero filling is required, because the loops below only add to the counts.
        histogram = guard.hold(make_array(TYPE_INT32, 1, &bins, nullptr, FILL_ZERO));
    } else if (histogram->value.array.descriptor->element_count < bins) {
        raise_message_var(MC_TOO_FEW_ELEMENTS, histogram, MSG_ERROR);
    }
    q.result = histogram;
    uint32_t* counts = static_cast<uint32_t*>(histogram->value.array.descriptor->data);

    if constexpr (std::is_same_v<T, uint8_t>) {
        // Per value into four tables, then folded into the bins from lo to hi.
        uint32_t table[4][256] = {};
        int32_t e = 0;
        for (; e + 4 <= q.n; e += 4) {
            // Neighbouring elements use different tables, so a run of equal bytes does not
            // increment the same counter over and over, where each addition would wait for the
            // previous one.
            ++table[0][in[e]];
            ++table[1][in[e + 1]];
            ++table[2][in[e + 2]];
            ++table[3][in[e + 3]];
        }
        for (; e < q.n; ++e) ++table[0][in[e]];
        // Only values between the limits are folded, which leaves out the rest without a test per
        // element. With lo 10 and a bin of 5, the count of value 17 goes to bin 1.
        for (int64_t v = lo; v <= hi && v < 256; ++v) {
            uint32_t c = table[0][v] + table[1][v] + table[2][v] + table[3][v];
            counts[unit_bin ? v - lo : (v - lo) / bin] += c;
        }
    } else {
        for (int32_t e = 0; e < q.n; ++e) {
            int64_t b = bin_of<T>(in[e], lo, range, bin, unit_bin, q.skip);
            if (b >= 0 && b < bins) ++counts[b];
        }
    }
    if (q.reverse == nullptr) return;

    // The reverse indices: offsets of the bins, then the positions of each.
    int64_t total = 0;
    // The sum equals the number of positions to store only if the counts started at zero.
    // histogram_builtin ensures this by refusing an input histogram together with reverse indices.
    for (int32_t b = 0; b < bins; ++b) total += counts[b];
    int64_t length = static_cast<int64_t>(bins) + 1 + total;
    // This must come before the 32-bit bins + 1 further down, which would overflow for the largest
    // possible bin count.
    if (length > INT32_MAX) raise_message(MC_ALLOCATION_FAILED, MSG_ERROR, "reverse indices");
    int32_t length32 = static_cast<int32_t>(length);
    // No fill is needed: the first bins + 1 elements receive offsets and the rest receive exactly
    // one position per counted element.
    VariableRecord* indices = guard.hold(make_array(TYPE_INT32, 1, &length32, nullptr, FILL_NONE));
    int32_t* r = static_cast<int32_t*>(indices->value.array.descriptor->data);
    int64_t start = bins + 1;
    for (int32_t b = 0; b < bins; ++b) {
        // For the elements 0, 2, 0 with limits 0 and 2 and a bin of 1, the counts are 2, 0, 1 and
        // the starting offsets are 4, 6, 6.
        r[b] = static_cast<int32_t>(start);
        start += counts[b];
    }
    for (int32_t e = 0; e < q.n; ++e) {
        int64_t b = bin_of<T>(in[e], lo, range, bin, unit_bin, q.skip);
        // The offset of a bin serves as its write cursor. The choice of elements must match the
        // counting pass exactly, or the cursors would run into the next bin. Scanning forward
        // keeps the positions within a bin ascending.
        if (b >= 0 && b < bins) r[r[b]++] = e;
    }
    // After the fill each cursor stands at the start of the following bin, so moving them up by
    // one restores the offsets and supplies the end of the last bin. The loop runs downwards so
    // that no cursor is overwritten before it is moved. The example ends as 4, 6, 6, 7, 0, 2, 1.
    for (int32_t b = bins; b >= 1; --b) r[b] = r[b - 1];
    r[0] = bins + 1;
    copy_variable(indices, q.reverse);
    guard.keep(indices);
}

typedef void (*HistogramKernel)(HistogramRequest& request, TemporaryGuard& guard);

// Complex types get no kernel here; histogram_builtin refuses them with a message of their own
// before it looks at the table.
constexpr HistogramKernel make_histogram_kernel(int type) {
    switch (type) {
    case TYPE_BYTE: return histogram_kernel<uint8_t>;
    case TYPE_INT16: return histogram_kernel<int16_t>;
    case TYPE_INT32: return histogram_kernel<int32_t>;
    case TYPE_FLOAT: return histogram_kernel<float>;
    case TYPE_DOUBLE: return histogram_kernel<double>;
    default: return nullptr;
    }
}
constexpr HistogramKernel histogram_kernels[TYPE_COUNT] = {
    make_histogram_kernel(0), make_histogram_kernel(1), make_histogram_kernel(2),
    make_histogram_kernel(3), make_histogram_kernel(4), make_histogram_kernel(5),
    make_histogram_kernel(6), make_histogram_kernel(7), make_histogram_kernel(8),
    make_histogram_kernel(9), make_histogram_kernel(10), make_histogram_kernel(11),
};

int32_t process_scaling_arguments(int32_t argc, VariableRecord** argv, const char* keywords, int32_t mask,
                                  VariableRecord** positional) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    // The mask restricts the shared table to the entries of the calling builtin, so BINSIZE does
    // not apply to byte scaling and TOP does not apply to the histogram.
    ArgumentRecord record{argc, argv, keywords, scaling_keywords, positional, mask};
    return process_arguments(&record);
}

}  // namespace

VariableRecord* byte_scale_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    top_value = 255;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    int32_t count = process_scaling_arguments(argc, argv, keywords, BYTE_SCALE_MASK, positional);
    if (count < 1 || count > 3) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    if (count >= 2) {
        // Positional limits are stored after the keywords have been processed and so take
        // precedence over MIN and MAX.
        minimum_value = scalar_as_double(positional[1]);
        minimum_present = 1;
    }
    if (count >= 3) {
        maximum_value = scalar_as_double(positional[2]);
        maximum_present = 1;
    }
    // The kernels depend on this range: their results are cast to a byte, and the 32-bit products
    // in the byte and 16-bit kernels are bounded for a top of at most 255.
    int32_t top = std::clamp(top_value, 0, 255);
    int32_t skip = skip_non_finite;
    VariableRecord* value = positional[0];
    require_array(value);
    require_numbers(value);
    ByteScaleKernel kernel = byte_scale_kernels[value->type];
    if (kernel == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "BYTSCL: no scaling for this type");

    ElementValue lo, hi;
    // The limits are copied out of the data before the kernel runs, which matters when the result
    // overwrites the input.
    find_limits(value, skip, &lo, &hi);
    const ArrayDescriptor* in = array_of(value);
    TemporaryGuard guard;
    VariableRecord* result = value;
    // A temporary byte array is scaled in place. That works because input and output elements have
    // the same size and the kernel reads element e before it writes it.
    if (!(is_temporary(value) && value->type == TYPE_BYTE))
        result = guard.hold(make_array(TYPE_BYTE, in->dimension_count, in->dimensions, nullptr, FILL_NONE));
    kernel(in->data, in->element_count, lo, hi, top, skip,
           static_cast<uint8_t*>(result->value.array.descriptor->data));
    return guard.keep(result);
}

VariableRecord* histogram_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    bin_size = 1.0;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    int32_t count = process_scaling_arguments(argc, argv, keywords, HISTOGRAM_MASK, positional);
    if (count != 1) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* value = positional[0];
    require_array(value);
    require_numbers(value);
    if (value->type == TYPE_COMPLEX || value->type == TYPE_DOUBLE_COMPLEX)
        raise_message_var(MC_COMPLEX_REFUSED, value, MSG_ERROR);
    HistogramKernel kernel = histogram_kernels[value->type];
    if (kernel == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "HISTOGRAM: no histogram for this type");
    // Keyword targets are copied before anything can call back into this builtin.
    VariableRecord* input = input_present ? input_histogram : nullptr;
    VariableRecord* reverse = reverse_present ? reverse_output : nullptr;
    VariableRecord* minimum_out = minimum_output_present ? minimum_output : nullptr;
    VariableRecord* maximum_out = maximum_output_present ? maximum_output : nullptr;
    int32_t skip = skip_non_finite;

    HistogramRequest q{};
    q.skip = skip;
    int32_t type = value->type;
    // The bin size takes the element type, so a size that becomes zero in an integer type is
    // refused by the kernel.
    convert_elements(&bin_size, q.bin.bytes, 1, TYPE_DOUBLE, type);
    // Byte data is not scanned for missing limits; they default to 0 and 255, so a histogram
    // without limits has 256 bins when the bin size is 1.
    if (type == TYPE_BYTE && !(minimum_present && maximum_present)) {
        q.lo.b = 0;
        q.hi.b = 255;
        if (minimum_present) convert_elements(&minimum_value, q.lo.bytes, 1, TYPE_DOUBLE, type);
        if (maximum_present) convert_elements(&maximum_value, q.hi.bytes, 1, TYPE_DOUBLE, type);
    } else {
        find_limits(value, skip, &q.lo, &q.hi);
    }

    TemporaryGuard guard;
    if (input != nullptr) {
        if (reverse != nullptr) raise_message(MC_CONFLICTING_KEYWORDS, MSG_ERROR);
        require_array(input);
        // The counts go into a copy: a named input histogram is never changed.
        if (input->type != TYPE_INT32 || !is_temporary(input)) {
            VariableRecord* converted = guard.hold(convert_to_type(input, TYPE_INT32));
            // If the conversion hands back the same record, it was already an int32 array, and a
            // separate copy is made for the counts.
            if (converted == input) {
                converted = guard.fresh();
                copy_variable(input, converted);
            }
            input = converted;
        }
    }
    const ArrayDescriptor* in = array_of(value);
    q.data = in->data;
    q.n = in->element_count;
    q.input = input;
    q.reverse = reverse;
    kernel(q, guard);
    // The limits are delivered only after the kernel has finished, so a refused histogram leaves
    // these outputs alone, and an output that is also the input array is not overwritten while it
    // is being read.
    if (minimum_out != nullptr) set_scalar(minimum_out, type, q.lo.bytes);
    if (maximum_out != nullptr) set_scalar(maximum_out, type, q.hi.bytes);
    return guard.keep(q.result);
}

namespace {
const BuiltinEntry byte_scaling_function_entries[] = {
    {byte_scale_builtin, "BYTSCL", 1, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {histogram_builtin, "HISTOGRAM", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable byte_scaling_builtin_functions = {
    byte_scaling_function_entries,
    static_cast<int32_t>(std::size(byte_scaling_function_entries)),
};
