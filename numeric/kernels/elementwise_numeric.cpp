// Element-wise numeric builtins. Each takes its per-type kernel from a table
// indexed by TypeCode, so the element loops are plain loops of one type.
#include "numeric/kernels/elementwise_numeric.h"

#include <cmath>
#include <iterator>

#include "include/builtin_api.h"

namespace {

// Shifts bits, rounds to 32-bit integers, takes or negates imaginary parts, and controls
// math-error reporting. The element functions check the argument's type, view its elements and run
// a kernel for that type into a result. conjugate_builtin and round_to_integer overwrite a
// temporary argument where the result fits, and leave a variable's elements untouched. The
// rounding builtins differ in the mode they hand to round_to_integer. math_error_builtin has no
// element loop and takes its keyword values from file-wide variables.
inline bool is_complex_type(int32_t type) { return type == TYPE_COMPLEX || type == TYPE_DOUBLE_COMPLEX; }
// Expects a complex type: whatever is not double complex maps to float, so the caller must check
// first.
inline int32_t real_type_of(int32_t type) { return type == TYPE_DOUBLE_COMPLEX ? TYPE_DOUBLE : TYPE_FLOAT; }
inline int32_t complex_type_of(int32_t type) {
    return type == TYPE_DOUBLE ? TYPE_DOUBLE_COMPLEX : TYPE_COMPLEX;
}

// Refuses values that cannot be used as numbers.
void require_usable(VariableRecord* v) {
    if (v->type == TYPE_UNDEFINED) raise_error_var(MC_UNDEFINED_VARIABLE, v, MSG_ERROR);
    // The type is compared with TYPE_COUNT before it indexes the refusal table. Later kernel
    // lookups rely on check_variable_usable raising for a type out of range.
    if ((v->flags & VAR_FILE_ASSOCIATED) || v->type >= TYPE_COUNT || numeric_refusal_codes[v->type] != 0)
        check_variable_usable(v);
}

// ---------------------------------------------------------------------------
// Bit shifts
// ---------------------------------------------------------------------------
typedef void (*ShiftKernel)(const void* value, int32_t value_step, const int32_t* counts,
                            int32_t count_step, void* out, int32_t n);

// The elements as unsigned patterns of their width; counts modulo 32.
template <typename T, typename U>
void shift_elements(const void* value, int32_t value_step, const int32_t* counts, int32_t count_step,
                    void* out, int32_t n) {
    const T* in = static_cast<const T*>(value);
    T* result = static_cast<T*>(out);
    for (int32_t i = 0; i < n; ++i) {
        // Going through the unsigned type makes a right shift fill with zeros, not the sign: int16
        // -4 is the pattern 65532, and shifted right by 1 it becomes 32766.
        uint32_t pattern = static_cast<U>(in[i * value_step]);
        int32_t k = counts[i * count_step];
        // Negating as unsigned covers the smallest int32, whose negation does not fit. It becomes
        // 2147483648, which is a shift of 0 modulo 32.
        uint32_t magnitude = k < 0 ? 0u - static_cast<uint32_t>(k) : static_cast<uint32_t>(k);
        // The count wraps at 32 for the narrow types too: a byte shifted by 8 to 31 gives 0, but
        // by 32 it is unchanged. C++ leaves shifts of 32 or more undefined for this type.
        uint32_t s = magnitude & 31u;
        uint32_t shifted = k < 0 ? pattern >> s : pattern << s;
        // Cuts off bits beyond the element's width: byte 200 shifted left by 1 is 400 and is
        // stored as 144.
        result[i] = static_cast<T>(static_cast<U>(shifted));
    }
}

constexpr ShiftKernel make_shift_kernel(int type) {
    switch (type) {
    case TYPE_BYTE: return shift_elements<uint8_t, uint8_t>;
    case TYPE_INT16: return shift_elements<int16_t, uint16_t>;
    case TYPE_INT32: return shift_elements<int32_t, uint32_t>;
    default: return nullptr;
    }
}
// The number passed in each slot must equal its index, since the lookup is by type code. A null
// entry makes bit_shift_builtin raise an error.
constexpr ShiftKernel shift_kernels[TYPE_COUNT] = {
    make_shift_kernel(0), make_shift_kernel(1), make_shift_kernel(2),  make_shift_kernel(3),
    make_shift_kernel(4), make_shift_kernel(5), make_shift_kernel(6),  make_shift_kernel(7),
    make_shift_kernel(8), make_shift_kernel(9), make_shift_kernel(10), make_shift_kernel(11),
};

// ---------------------------------------------------------------------------
// Rounding
// ---------------------------------------------------------------------------
typedef void (*RoundKernel)(const void* in, int32_t* out, int32_t n);

// Rounding in the element's own precision, then the one real-to-integer
// rule. (Adding 0.5 and truncating would turn 0.49999997 into 1.)
template <int32_t Mode> inline double rounded(double x) {
    // std::round takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    if constexpr (Mode == ROUND_NEAREST)
        return std::round(x);
    else if constexpr (Mode == ROUND_CEILING)
        return std::ceil(x);
    else
        return std::floor(x);
}

// A stride of 2 reads the real parts of complex pairs and drops the imaginary ones. out may
// overlay a float input, because each slot is read before it is written.
template <typename T, int32_t Stride, int32_t Mode>
void round_elements(const void* in, int32_t* out, int32_t n) {
    const T* values = static_cast<const T*>(in);
    for (int32_t i = 0; i < n; ++i) {
        double x = static_cast<double>(values[static_cast<int64_t>(i) * Stride]);
        out[i] = real_to_int32(rounded<Mode>(x));
    }
}

// Integer types have no kernel, as round_to_integer returns them before it looks here.
template <int32_t Mode> constexpr RoundKernel make_round_kernel(int type) {
    switch (type) {
    case TYPE_FLOAT: return round_elements<float, 1, Mode>;
    case TYPE_DOUBLE: return round_elements<double, 1, Mode>;
    case TYPE_COMPLEX: return round_elements<float, 2, Mode>;
    case TYPE_DOUBLE_COMPLEX: return round_elements<double, 2, Mode>;
    default: return nullptr;
    }
}
template <int32_t Mode> struct RoundTable {
    static constexpr RoundKernel kernels[TYPE_COUNT] = {
        make_round_kernel<Mode>(0), make_round_kernel<Mode>(1),  make_round_kernel<Mode>(2),
        make_round_kernel<Mode>(3), make_round_kernel<Mode>(4),  make_round_kernel<Mode>(5),
        make_round_kernel<Mode>(6), make_round_kernel<Mode>(7),  make_round_kernel<Mode>(8),
        make_round_kernel<Mode>(9), make_round_kernel<Mode>(10), make_round_kernel<Mode>(11),
    };
};
// Indexed by mode, so the order must match the values of the three ROUND constants.
constexpr const RoundKernel* round_kernels[3] = {
    RoundTable<ROUND_NEAREST>::kernels, RoundTable<ROUND_CEILING>::kernels, RoundTable<ROUND_FLOOR>::kernels};

// ---------------------------------------------------------------------------
// Complex parts
// ---------------------------------------------------------------------------
template <typename R> void imaginary_parts(const void* in, void* out, int32_t n) {
    const R* pairs = static_cast<const R*>(in);
    R* result = static_cast<R*>(out);
    for (int32_t i = 0; i < n; ++i) result[i] = pairs[2 * static_cast<int64_t>(i) + 1];
}
// Can run in place, since each part is read before its own position is written.
template <typename R> void conjugate_parts(const void* in, void* out, int32_t n) {
    const R* pairs = static_cast<const R*>(in);
    R* result = static_cast<R*>(out);
    for (int64_t i = 0; i < 2 * static_cast<int64_t>(n); i += 2) {
        result[i] = pairs[i];
        result[i + 1] = -pairs[i + 1];
    }
}

// The math-error builtin's keywords.
int32_t mask_given = 0;
int32_t mask_value = 0;
int32_t trap_flag = 0;
int32_t trap_given = 0;
int32_t always_flag = 0;
int32_t print_flag = 0;
// mask_given tells MASK=0 from a call without MASK, which the value alone could not.
KeywordDescriptor math_error_keywords[] = {
    {"ALWAYS", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &always_flag},
    {"MASK", TYPE_INT32, 1, KW_CLEAR, &mask_given, &mask_value},
    {"PRINT", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &print_flag},
    {"TRAP", TYPE_INT32, 1, KW_SWITCH | 1, &trap_given, &trap_flag},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

VariableRecord* imaginary_builtin(int32_t, VariableRecord** argv, const char*) {
    VariableRecord* value = argv[0];
    if (!is_complex_type(value->type)) raise_error_var(MC_MUST_BE_COMPLEX, value, MSG_ERROR);
    ElementView in = element_view(value, true);
    VariableRecord* result;
    void* out = make_result_like(value, real_type_of(value->type), &result);
    if (value->type == TYPE_COMPLEX)
        imaginary_parts<float>(in.data, out, in.count);
    else
        imaginary_parts<double>(in.data, out, in.count);
    return result;
}

VariableRecord* conjugate_builtin(int32_t, VariableRecord** argv, const char*) {
    VariableRecord* value = argv[0];
    VariableRecord* complex_value = value;
    // A real argument is made complex first, so the result is complex for real input as well.
    if (!is_complex_type(value->type)) {
        VariableRecord* one[1] = {value};
        complex_value = make_complex(1, one, complex_type_of(value->type));
    }
    ElementView in = element_view(complex_value, true);
    VariableRecord* result = complex_value;
    void* out = in.data;
    // A temporary is negated in place and becomes the result. A variable must keep its value, so
    // it gets a separate result.
    if (!is_temporary(complex_value)) out = make_result_like(complex_value, complex_value->type, &result);
    if (complex_value->type == TYPE_COMPLEX)
        conjugate_parts<float>(in.data, out, in.count);
    else
        conjugate_parts<double>(in.data, out, in.count);
    return result;
}

VariableRecord* bit_shift_builtin(int32_t, VariableRecord** argv, const char*) {
    VariableRecord* value = argv[0];
    require_usable(value);
    VariableRecord* counts = convert_to_type(argv[1], TYPE_INT32);
    // Set up before the type check below can raise, so converted counts are released on that way
    // out too.
    ScopeGuard release([&] { release_if_temporary(counts, argv[1]); });
    ShiftKernel kernel = shift_kernels[value->type];
    if (kernel == nullptr) raise_error_var(MC_SHIFT_NOT_INTEGER, value, MSG_ERROR);
    ElementView in = element_view(value, true);
    ElementView shift = element_view(counts, true);
    // The shape: the value's, unless the counts are an array of more than one
    // element that is shorter than the value (or the value is a scalar).
    VariableRecord* shape = value;
    int32_t n = in.count;
    // 5 values with 3 counts give 3 results in the counts' shape, and 5 values with 8 counts give
    // 5. A scalar with 4 counts gives 4 shifts of that scalar, while a single count applies to the
    // whole value.
    if (shift.is_array && shift.count > 1) {
        if (!in.is_array || shift.count < in.count) {
            shape = counts;
            n = shift.count;
        }
    }
    VariableRecord* result;
    void* out;
    if (shape == value) {
        out = make_result_like(value, value->type, &result);
    } else {
        const ArrayDescriptor* d = counts->value.array.descriptor;
        result = new_array_temporary(value->type, d->dimension_count, d->dimensions, false);
        out = result->value.array.descriptor->data;
    }
    // A step of 0 repeats a scalar value or a single count. Where the step is 1, the choice of n
    // above keeps the reads inside that operand.
    kernel(in.data, in.is_array ? 1 : 0, shift.elements<int32_t>(), shift.count > 1 ? 1 : 0, out, n);
    return result;
}

VariableRecord* round_to_integer(VariableRecord* argument, int32_t mode) {
    if (argument->type == TYPE_UNDEFINED) raise_error_var(MC_UNDEFINED_VARIABLE, argument, MSG_ERROR);
    // Integers need no rounding and come back as the same record, so the result may be the
    // caller's own variable.
    if (argument->type == TYPE_BYTE || argument->type == TYPE_INT16 || argument->type == TYPE_INT32)
        return argument;
    if (argument->type == TYPE_STRING) raise_error_var(MC_STRING_REFUSED, argument, MSG_ERROR);
    require_usable(argument);
    RoundKernel kernel = round_kernels[mode][argument->type];
    // This call has to raise, since the null kernel would otherwise be called below.
    if (kernel == nullptr) check_variable_usable(argument);
    ElementView in = element_view(argument, true);
    // Double and complex arrays are left out, as their elements are larger than the 4 bytes of an
    // int32. A scalar of either type still fits its record.
    if (is_temporary(argument) && (!in.is_array || argument->type == TYPE_FLOAT)) {
        // In place: a float array (the same element size) or a scalar record.
        if (in.is_array) {
            kernel(in.data, static_cast<int32_t*>(in.data), in.count);
            ArrayDescriptor* d = argument->value.array.descriptor;
            d->element_size = 4;
            // The type must change together with the contents, or the integers would be read as
            // floats.
            argument->type = TYPE_INT32;
        } else {
            int32_t r;
            kernel(in.data, &r, 1);
            argument->type = TYPE_INT32;
            argument->value.int32_value = r;
        }
        return argument;
    }
    VariableRecord* result;
    int32_t* out = static_cast<int32_t*>(make_result_like(argument, TYPE_INT32, &result));
    kernel(in.data, out, in.count);
    return result;
}

// The three modes differ on halves and signs: 2.5 rounds to 3, 3 and 2 by nearest, ceiling and
// floor, and -2.5 to -3, -2 and -3.
VariableRecord* round_builtin(int32_t, VariableRecord** argv, const char*) {
    return round_to_integer(argv[0], ROUND_NEAREST);
}
VariableRecord* ceiling_builtin(int32_t, VariableRecord** argv, const char*) {
    return round_to_integer(argv[0], ROUND_CEILING);
}
VariableRecord* floor_builtin(int32_t, VariableRecord** argv, const char*) {
    return round_to_integer(argv[0], ROUND_FLOOR);
}

VariableRecord* math_error_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, math_error_keywords, positional, 1};
    int32_t count = process_arguments(&record);
    if (count > 2) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    const bool report_switch = count >= 1 && is_true(positional[0]);
    if (mask_given) set_math_error_mask(mask_value);
    // A second argument overrides the keywords: true selects mode 0 and false mode 1, even with
    // ALWAYS. Without it TRAP selects mode 1, or 2 together with ALWAYS, and ALWAYS alone changes
    // nothing.
    if (trap_given || count == 2) {
        int32_t mode = always_flag ? 2 : 1;
        if (count == 2) mode = is_true(positional[1]) ? 0 : 1;
        set_math_error_trapping(mode);
    }
    const bool report = report_switch || print_flag;
    // Comes last, after this call's mask and trapping mode have been set.
    return new_int32_temporary(check_math_errors(report, 0));
}

namespace {
// The fixed-argument builtins ignore argc and read argv directly, so the argument counts given
// here must match what they read.
const BuiltinEntry elementwise_function_entries[] = {
    {ceiling_builtin, "CEIL", 1, 1, 0, 0},
    {math_error_builtin, "CHECK_MATH", 0, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {conjugate_builtin, "CONJ", 1, 1, 0, 0},
    {floor_builtin, "FLOOR", 1, 1, 0, 0},
    {imaginary_builtin, "IMAGINARY", 1, 1, 0, 0},
    {bit_shift_builtin, "ISHFT", 2, 2, 0, 0},
    {round_builtin, "ROUND", 1, 1, 0, 0},
};
}  // namespace

const BuiltinTable elementwise_builtin_functions = {
    elementwise_function_entries,
    static_cast<int32_t>(std::size(elementwise_function_entries)),
};
