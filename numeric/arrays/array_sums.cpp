// Array sums: all elements into one scalar, or along one dimension into an
// array with that dimension removed.
//
// Every kernel is one template over the input part type and the result part
// type; the complex types are summed as two interleaved real sequences. The
// kernel works on "lanes": lane l adds the elements at l, l + step, l + 2
// step, ... into its own result. One lane is the plain sum; summing along a
// dimension above the first runs a block of neighbouring outputs as lanes,
// so that memory is read in storage order while every output is still added
// in its own order, exactly as one call per output would add it.
#include "numeric/arrays/array_sums.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "numeric/arrays/numeric_services.h"
#include "include/builtin_api.h"
#include "core/runtime/messages.h"

int32_t skip_non_finite_flag = 0;

namespace {

// Integer chunks: a chunk of this many bytes or 16-bit integers cannot
// overflow its 32-bit sum.
constexpr int32_t INTEGER_CHUNK = 32767;
// Outputs summed side by side along a higher dimension.
constexpr int32_t LANE_BLOCK = 256;

template <typename T> constexpr bool is_chunked_input =
    std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t>;

template <typename In> inline bool part_is_finite(In x) {
    if constexpr (std::is_same_v<In, float>)
        return is_finite_float(x);
    else if constexpr (std::is_same_v<In, double>)
        return is_finite_double(x);
    else
        return true;   // integers are always finite
}

// Byte and 16-bit input: 32-bit chunk sums, the result rounded after every chunk.
template <typename In, typename Out>
void sum_chunked(const In* source, int64_t step, int32_t count, int32_t lanes, Out* out) {
    if (lanes == 1 && step == 1) {
        Out result = 0;
        for (int32_t k0 = 0; k0 < count; k0 += INTEGER_CHUNK) {
            int32_t n = std::min(INTEGER_CHUNK, count - k0);
            const In* p = source + k0;
            int32_t chunk = 0;
            for (int32_t k = 0; k < n; ++k) chunk += p[k];
            result = static_cast<Out>(static_cast<double>(result) + static_cast<double>(chunk));
        }
        out[0] = result;
        return;
    }
    for (int32_t l0 = 0; l0 < lanes; l0 += LANE_BLOCK) {
        int32_t nl = std::min(LANE_BLOCK, lanes - l0);
        Out result[LANE_BLOCK] = {};
        int32_t chunk[LANE_BLOCK];
        for (int32_t k0 = 0; k0 < count; k0 += INTEGER_CHUNK) {
            int32_t n = std::min(INTEGER_CHUNK, count - k0);
            std::fill(chunk, chunk + nl, 0);
            for (int32_t k = 0; k < n; ++k) {
                const In* row = source + l0 + (k0 + k) * step;
                for (int32_t l = 0; l < nl; ++l) chunk[l] += row[l];
            }
            for (int32_t l = 0; l < nl; ++l)
                result[l] = static_cast<Out>(static_cast<double>(result[l]) + static_cast<double>(chunk[l]));
        }
        std::copy(result, result + nl, out + l0);
    }
}

// 32-bit integer, float and double parts without skipping: one wide
// accumulator per output from 0, rounded to the result type once at the end.
// 32-bit integers are added exactly in 64 bits.
template <typename In, typename Out>
void sum_wide(const In* source, int64_t step, int32_t count, int32_t lanes, Out* out) {
    using Acc = std::conditional_t<std::is_same_v<In, int32_t>, int64_t, double>;
    if (lanes == 1 && step == 1) {
        Acc acc = 0;
        for (int32_t k = 0; k < count; ++k) acc += static_cast<Acc>(source[k]);
        out[0] = static_cast<Out>(acc);
        return;
    }
    for (int32_t l0 = 0; l0 < lanes; l0 += LANE_BLOCK) {
        int32_t nl = std::min(LANE_BLOCK, lanes - l0);
        Acc acc[LANE_BLOCK] = {};
        for (int32_t k = 0; k < count; ++k) {
            const In* row = source + l0 + k * step;
            for (int32_t l = 0; l < nl; ++l) acc[l] += static_cast<Acc>(row[l]);
        }
        for (int32_t l = 0; l < nl; ++l) out[l0 + l] = static_cast<Out>(acc[l]);
    }
}

// The same parts skipping non-finite ones: the finite ones are added into an
// accumulator of the result type, rounded after every addition.
template <typename In, typename Out>
void sum_skipping(const In* source, int64_t step, int32_t count, int32_t lanes, Out* out) {
    for (int32_t l0 = 0; l0 < lanes; l0 += LANE_BLOCK) {
        int32_t nl = std::min(LANE_BLOCK, lanes - l0);
        Out acc[LANE_BLOCK] = {};
        for (int32_t k = 0; k < count; ++k) {
            const In* row = source + l0 + k * step;
            for (int32_t l = 0; l < nl; ++l) {
                In x = row[l];
                if (part_is_finite(x))
                    acc[l] = static_cast<Out>(static_cast<double>(acc[l]) + static_cast<double>(x));
            }
        }
        std::copy(acc, acc + nl, out + l0);
    }
}

template <typename In, typename Out>
void sum_parts(const In* source, int64_t step, int32_t count, int32_t lanes, Out* out) {
    if (count <= 0) {
        std::fill(out, out + lanes, Out{0});
        return;
    }
    if constexpr (is_chunked_input<In>)
        sum_chunked(source, step, count, lanes, out);
    else if (skip_non_finite_flag)
        sum_skipping(source, step, count, lanes, out);
    else
        sum_wide(source, step, count, lanes, out);
}

// The element types as part types: a complex element is two parts.
template <typename T> struct PartsOf { using Part = T; static constexpr int32_t count = 1; };
template <> struct PartsOf<ComplexFloat> { using Part = float; static constexpr int32_t count = 2; };
template <> struct PartsOf<ComplexDouble> { using Part = double; static constexpr int32_t count = 2; };

// Sums along runs of elements: lanes neighbouring outputs, each adding count
// elements step elements apart.
typedef void (*SumLaneKernel)(const void* elements, int64_t step, int32_t count, int32_t lanes,
                              void* results);

template <typename In, typename Out>
void sum_lane_kernel(const void* elements, int64_t step, int32_t count, int32_t lanes, void* results) {
    using InPart = typename PartsOf<In>::Part;
    using OutPart = typename PartsOf<Out>::Part;
    constexpr int32_t parts = PartsOf<In>::count;
    static_assert(parts == PartsOf<Out>::count);
    sum_parts(static_cast<const InPart*>(elements), step * parts, count, lanes * parts,
              static_cast<OutPart*>(results));
}

template <typename In, typename Out>
void sum_kernel(const void* elements, int32_t count, void* result, int32_t step) {
    sum_lane_kernel<In, Out>(elements, step, count, 1, result);
}

struct SumTables {
    SumKernel kernels[2][TYPE_COUNT];
    SumLaneKernel lanes[2][TYPE_COUNT];
    uint8_t result_types[2][TYPE_COUNT];
};

template <typename In, typename Out>
constexpr void set_kernel(SumTables& t, int double_flag, int input, int output) {
    t.kernels[double_flag][input] = sum_kernel<In, Out>;
    t.lanes[double_flag][input] = sum_lane_kernel<In, Out>;
    t.result_types[double_flag][input] = static_cast<uint8_t>(output);
}

constexpr SumTables make_tables() {
    SumTables t{};
    set_kernel<uint8_t, float>(t, 0, TYPE_BYTE, TYPE_FLOAT);
    set_kernel<uint8_t, double>(t, 1, TYPE_BYTE, TYPE_DOUBLE);
    set_kernel<int16_t, float>(t, 0, TYPE_INT16, TYPE_FLOAT);
    set_kernel<int16_t, double>(t, 1, TYPE_INT16, TYPE_DOUBLE);
    set_kernel<int32_t, float>(t, 0, TYPE_INT32, TYPE_FLOAT);
    set_kernel<int32_t, double>(t, 1, TYPE_INT32, TYPE_DOUBLE);
    set_kernel<float, float>(t, 0, TYPE_FLOAT, TYPE_FLOAT);
    set_kernel<float, double>(t, 1, TYPE_FLOAT, TYPE_DOUBLE);
    set_kernel<double, double>(t, 0, TYPE_DOUBLE, TYPE_DOUBLE);
    set_kernel<double, double>(t, 1, TYPE_DOUBLE, TYPE_DOUBLE);
    set_kernel<ComplexFloat, ComplexFloat>(t, 0, TYPE_COMPLEX, TYPE_COMPLEX);
    set_kernel<ComplexFloat, ComplexDouble>(t, 1, TYPE_COMPLEX, TYPE_DOUBLE_COMPLEX);
    set_kernel<ComplexDouble, ComplexDouble>(t, 0, TYPE_DOUBLE_COMPLEX, TYPE_DOUBLE_COMPLEX);
    set_kernel<ComplexDouble, ComplexDouble>(t, 1, TYPE_DOUBLE_COMPLEX, TYPE_DOUBLE_COMPLEX);
    return t;
}
constexpr SumTables tables = make_tables();

int32_t sum_double_flag = 0;
KeywordDescriptor sum_keywords[] = {
    {"DOUBLE", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &sum_double_flag},
    {"NAN", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &skip_non_finite_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

const SumKernel sum_kernels[2][TYPE_COUNT] = {
    {tables.kernels[0][0], tables.kernels[0][1], tables.kernels[0][2], tables.kernels[0][3],
     tables.kernels[0][4], tables.kernels[0][5], tables.kernels[0][6], tables.kernels[0][7],
     tables.kernels[0][8], tables.kernels[0][9], tables.kernels[0][10], tables.kernels[0][11]},
    {tables.kernels[1][0], tables.kernels[1][1], tables.kernels[1][2], tables.kernels[1][3],
     tables.kernels[1][4], tables.kernels[1][5], tables.kernels[1][6], tables.kernels[1][7],
     tables.kernels[1][8], tables.kernels[1][9], tables.kernels[1][10], tables.kernels[1][11]},
};
static_assert(TYPE_COUNT == 12);

const uint8_t sum_result_types[2][TYPE_COUNT] = {
    {tables.result_types[0][0], tables.result_types[0][1], tables.result_types[0][2],
     tables.result_types[0][3], tables.result_types[0][4], tables.result_types[0][5],
     tables.result_types[0][6], tables.result_types[0][7], tables.result_types[0][8],
     tables.result_types[0][9], tables.result_types[0][10], tables.result_types[0][11]},
    {tables.result_types[1][0], tables.result_types[1][1], tables.result_types[1][2],
     tables.result_types[1][3], tables.result_types[1][4], tables.result_types[1][5],
     tables.result_types[1][6], tables.result_types[1][7], tables.result_types[1][8],
     tables.result_types[1][9], tables.result_types[1][10], tables.result_types[1][11]},
};

VariableRecord* array_sum_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    if (argc < 0 || argc > MAX_CALL_ARGUMENTS)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "TOTAL: too many arguments");
    sum_double_flag = 0;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, sum_keywords, positional, 1};
    int32_t count_given = process_arguments(&record);
    if (count_given < 1) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    int32_t double_flag = sum_double_flag != 0 ? 1 : 0;

    VariableRecord* value = positional[0];
    if (value->type >= TYPE_COUNT) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "TOTAL: bad type code");
    if ((value->flags & VAR_FILE_ASSOCIATED) || numeric_refusal_codes[value->type] != 0)
        check_variable_usable(value);
    if (value->type == TYPE_STRING) raise_message_var(MC_STRING_REFUSED, value, MSG_ERROR);
    int32_t result_type = sum_result_types[double_flag][value->type];
    if (result_type == TYPE_UNDEFINED)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "TOTAL: no sum for this type");

    int32_t count;
    void* data;
    get_elements(value, &count, &data, 1);
    int32_t dimension = count_given >= 2 ? scalar_as_int32(positional[1]) : 0;

    const ArrayDescriptor* array = is_array(value) ? value->value.array.descriptor : nullptr;
    int32_t dimension_count = array != nullptr ? array->dimension_count : 0;
    bool whole = dimension == 0 || count == 1;
    if (!whole && (dimension < 0 || dimension > dimension_count))
        raise_message(MC_WRONG_DIMENSION_COUNT, MSG_ERROR, dimension, variable_display_name(value));
    if (!whole && dimension == 1 && dimension_count == 1) whole = true;

    VariableRecord* result = new_temporary();
    if (whole) {
        result->type = static_cast<uint8_t>(result_type);
        std::memset(&result->value, 0, sizeof result->value);
        sum_kernels[double_flag][value->type](data, count, &result->value, 1);
        return result;
    }

    // The input as (inner, extent, outer): the chosen dimension between the
    // lower and the higher ones; the output keeps the others in order.
    int32_t chosen = dimension - 1;
    int32_t output_dimensions[MAX_DIMENSIONS];
    int32_t output_count = 0;
    int64_t inner = 1, outer = 1;
    for (int32_t i = 0; i < dimension_count; ++i) {
        if (i == chosen) continue;
        output_dimensions[output_count++] = array->dimensions[i];
        (i < chosen ? inner : outer) *= array->dimensions[i];
    }
    int32_t extent = array->dimensions[chosen];
    try {
        RecoveryScope scope("array_sum_builtin");
        result->type = static_cast<uint8_t>(result_type);
        ArrayDescriptor* out = create_array(output_count, output_dimensions, result,
                                            type_element_sizes[result_type]);
        SumLaneKernel kernel = tables.lanes[double_flag][value->type];
        const char* source = static_cast<const char*>(data);
        char* destination = static_cast<char*>(out->data);
        int64_t in_size = type_element_sizes[value->type];
        int64_t out_size = type_element_sizes[result_type];
        int64_t block = inner * extent;
        for (int64_t o = 0; o < outer; ++o)
            kernel(source + o * block * in_size, inner, extent, static_cast<int32_t>(inner),
                   destination + o * inner * out_size);
    } catch (UnwindSignal&) {
        release_temporary(result);
        throw;
    }
    return result;
}

namespace {
const BuiltinEntry array_sums_function_entries[] = {
    {array_sum_builtin, "TOTAL", 1, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable array_sums_builtin_functions = {
    array_sums_function_entries,
    static_cast<int32_t>(std::size(array_sums_function_entries)),
};
