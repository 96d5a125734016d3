// Integer-factor resizing: every dimension of a numeric array grows or
// shrinks by a whole factor, one dimension at a time. Enlarging interpolates
// linearly between neighbouring samples and reducing averages groups of
// samples; with the sample keyword the samples are replicated and decimated.
//
// The integer kernels step in fixed point with 9 fraction bits. For 32-bit
// data the step and its running sum are kept in 64 bits, so that large
// differences between neighbours do not overflow; the sums of a reduced
// group are 64-bit for the same reason.
#include "numeric/arrays/resizing.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "include/builtin_api.h"

namespace {

// One line: count source samples when enlarging, count output samples when
// reducing; source and destination advance by step elements (the source by
// step times factor per output when reducing).
typedef void (*LineKernel)(const void* source, void* destination, int32_t count, int64_t step,
                           int32_t factor, bool enlarge);

template <typename T>
void sample_line(const void* source, void* destination, int32_t count, int64_t step, int32_t factor,
                 bool enlarge) {
    const T* in = static_cast<const T*>(source);
    T* out = static_cast<T*>(destination);
    if (enlarge) {
        for (int32_t s = 0; s < count; ++s) {
            T value = in[s * step];
            // The factor copies lie step elements apart: samples 5, 7 with factor 3 give 5, 5, 5,
            // 7, 7, 7.
            for (int32_t k = 0; k < factor; ++k) out[(static_cast<int64_t>(s) * factor + k) * step] = value;
        }
    } else {
        // Takes the first sample of each group and ignores the others, so 1, 2, 3, 4 reduced by 2
        // gives 1, 3.
        for (int32_t o = 0; o < count; ++o) out[o * step] = in[static_cast<int64_t>(o) * factor * step];
    }
}

// The fixed-point arithmetic of the integer types: 32 bits for bytes and
// 16-bit integers, 64 bits for 32-bit integers.
template <typename T> using Fixed = std::conditional_t<std::is_same_v<T, int32_t>, int64_t, int32_t>;

template <typename T>
void interpolate_line(const void* source, void* destination, int32_t count, int64_t step, int32_t factor,
                      bool enlarge) {
    const T* in = static_cast<const T*>(source);
    T* out = static_cast<T*>(destination);
    if constexpr (std::is_integral_v<T>) {
        using F = Fixed<T>;
        if (enlarge) {
            for (int32_t s = 0; s < count; ++s) {
                F a = in[s * step];
                // The last sample has no right neighbour and stands in for it, which makes delta
                // zero: the final factor outputs are flat, and nothing past the end of the line is
                // read.
                F c = s + 1 < count ? F(in[(s + 1) * step]) : a;
                // The difference is scaled by 512 before the division to keep its fraction. With a
                // = 10, c = 20 and factor 4, delta is 1280 and the outputs are 10, 12, 15, 17.
                F delta = ((c - a) * 512) / factor;
                F offset = 0;
                T* o = out + static_cast<int64_t>(s) * factor * step;
                for (int32_t k = 0; k < factor; ++k) {
                    // The division truncates toward zero, so values round toward a on falling
                    // slopes too: from 20 down to 10 by factor 4 gives 20, 18, 15, 13. A right
                    // shift would round negative offsets the other way.
                    o[k * step] = static_cast<T>(a + offset / 512);
                    offset += delta;
                }
            }
        } else {
            for (int32_t o = 0; o < count; ++o) {
                const T* group = in + static_cast<int64_t>(o) * factor * step;
                int64_t sum = 0;
                for (int32_t k = 0; k < factor; ++k) sum += group[k * step];
                // Integer means drop their fraction toward zero: 3 and 4 average to 3, and -3 and
                // -4 to -3.
                out[o * step] = static_cast<T>(sum / factor);
            }
        }
    } else {
        if (enlarge) {
            for (int32_t s = 0; s < count; ++s) {
                T a = in[s * step];
                T c = s + 1 < count ? in[(s + 1) * step] : a;
                T increment = static_cast<T>((c - a) / static_cast<T>(factor));
                T value = a;
                T* o = out + static_cast<int64_t>(s) * factor * step;
                for (int32_t k = 0; k < factor; ++k) {
                    o[k * step] = value;
                    // Rounding error from the repeated addition cannot build up along the line,
                    // because value restarts from the exact sample a for each source sample.
                    value = static_cast<T>(value + increment);
                }
            }
        } else {
            for (int32_t o = 0; o < count; ++o) {
                const T* group = in + static_cast<int64_t>(o) * factor * step;
                // The sum is kept in double for float data as well, and is narrowed only after the
                // division.
                double sum = 0;
                for (int32_t k = 0; k < factor; ++k) sum += group[k * step];
                out[o * step] = static_cast<T>(sum / factor);
            }
        }
    }
}

// Types without a case yield a null entry, which the builtin has to test before it calls through
// the table.
template <template <typename> class Kernel> constexpr LineKernel kernel_for(int type) {
    switch (type) {
    case TYPE_BYTE: return Kernel<uint8_t>::run;
    case TYPE_INT16: return Kernel<int16_t>::run;
    case TYPE_INT32: return Kernel<int32_t>::run;
    case TYPE_FLOAT: return Kernel<float>::run;
    case TYPE_DOUBLE: return Kernel<double>::run;
    default: return nullptr;
    }
}
// A function template cannot be passed as a template template argument, so these two structs wrap
// the kernels for kernel_for.
template <typename T> struct Sample { static constexpr LineKernel run = sample_line<T>; };
template <typename T> struct Interpolate { static constexpr LineKernel run = interpolate_line<T>; };

// Filled at compile time and indexed directly by type code, so a new element type needs only a
// case in kernel_for.
template <template <typename> class Kernel> struct LineKernelTable {
    LineKernel kernels[TYPE_COUNT];
    constexpr LineKernelTable() : kernels{} {
        for (int type = 0; type < TYPE_COUNT; ++type) kernels[type] = kernel_for<Kernel>(type);
    }
};
constexpr LineKernelTable<Sample> sample_kernels;
constexpr LineKernelTable<Interpolate> interpolate_kernels;

// File-wide state that argument processing reaches through the keyword table below; its value
// belongs to the current call only once process_arguments has run.
int32_t sample_flag = 0;
KeywordDescriptor resizing_keywords[] = {
    {"SAMPLE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | 1, nullptr, &sample_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

// Each pass resizes one dimension into a new array, which becomes the source of the next pass.
// Lower dimensions go first, and source and current must always describe the same array.
VariableRecord* resize_by_factors_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, resizing_keywords, positional, 1};
    int32_t count = process_arguments(&record);
    if (count < 2 || count > 1 + MAX_DIMENSIONS) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* value = positional[0];
    require_array(value);
    require_numbers(value);
    if (value->type == TYPE_COMPLEX || value->type == TYPE_DOUBLE_COMPLEX)
        raise_error_var(MC_COMPLEX_REFUSED, value, MSG_ERROR);
    LineKernel kernel = sample_flag ? sample_kernels.kernels[value->type] : interpolate_kernels.kernels[value->type];
    if (kernel == nullptr) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "REBIN: no resizing for this type");

    const ArrayDescriptor* in = array_of(value);
    int32_t given = count - 1;
    // Covers both added and dropped dimensions, with 1 filling the missing side. A 4 by 6 array
    // with the single argument 8 has current 4, 6 and wanted 8, 1: it grows to 8 by 6, then each
    // group of 6 is reduced to one.
    int32_t worked = std::max<int32_t>(in->dimension_count, given);
    int32_t wanted[MAX_DIMENSIONS], current[MAX_DIMENSIONS];
    for (int32_t i = 0; i < worked; ++i) {
        wanted[i] = i < given ? scalar_as_int32(positional[i + 1]) : 1;
        current[i] = i < in->dimension_count ? in->dimensions[i] : 1;
    }
    TemporaryGuard guard;
    VariableRecord* source = value;
    int32_t size = type_element_sizes[value->type];
    for (int32_t i = 0; i < worked; ++i) {
        int32_t old_length = current[i], new_length = wanted[i];
        // When no length changes, every pass is skipped and source is still the argument, which is
        // then what the function returns.
        if (old_length == new_length) continue;
        int32_t shape[MAX_DIMENSIONS];
        std::memcpy(shape, current, sizeof(int32_t) * static_cast<size_t>(worked));
        shape[i] = new_length;
        VariableRecord* next = guard.fresh();
        // Intermediate arrays keep the input's type, so without the sample keyword integer data is
        // truncated once per resized dimension, not just once at the end.
        next->type = value->type;
        ArrayDescriptor* out = create_array(worked, shape, next, size);
        bool enlarge = new_length > old_length;
        int32_t factor = enlarge ? new_length / old_length : old_length / new_length;
        // The division above truncates, so multiplying back exposes a remainder: 4 to 10 gives
        // factor 2, and 2 * 4 is 8, not 10, which raises the error.
        if ((enlarge ? new_length : old_length) != static_cast<int64_t>(factor) * (enlarge ? old_length : new_length))
            raise_error(MC_NOT_INTEGER_FACTOR, MSG_ERROR);
        // The first dimension varies fastest, so step is the distance in elements between
        // neighbours along dimension i, and outer counts the blocks above it. For 4 by 6 by 2 and
        // i = 1, step is 4 and outer is 2.
        int64_t step = 1, outer = 1;
        for (int32_t d = 0; d < i; ++d) step *= current[d];
        for (int32_t d = i + 1; d < worked; ++d) outer *= current[d];
        const char* from = static_cast<const char*>(source->value.array.descriptor->data);
        char* to = static_cast<char*>(out->data);
        // The kernels count along the shorter side: source samples when enlarging, outputs when
        // reducing.
        int32_t line_count = enlarge ? old_length : new_length;
        for (int64_t o = 0; o < outer; ++o) {
            const char* block_in = from + o * step * old_length * size;
            char* block_out = to + o * step * new_length * size;
            // A block interleaves step lines whose first elements are adjacent, hence the start
            // moves by one element while the kernel strides by step. Offsets are multiplied by
            // size because the pointers are to char.
            for (int64_t j = 0; j < step; ++j)
                kernel(block_in + j * size, block_out + j * size, line_count, step, factor, enlarge);
        }
        // An intermediate array is released as soon as it has been read, but the caller's argument
        // is not this function's to release.
        if (source != value) guard.release(source);
        source = next;
        // Later passes compute step and their shape from current, so it has to follow the new
        // source.
        current[i] = new_length;
    }
    return guard.keep(source);
}

namespace {
const BuiltinEntry resizing_function_entries[] = {
    {resize_by_factors_builtin, "REBIN", 2, 9, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable resizing_builtin_functions = {
    resizing_function_entries,
    static_cast<int32_t>(std::size(resizing_function_entries)),
};
