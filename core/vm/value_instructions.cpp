// The value instructions of the executor: the scalar fast path of the
// binary operators, conditions, subscripts, counting loops, case tests and
// dereference.
#include "core/vm/value_instructions.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/heap.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/strings.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/vm/binary_operators.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/vm/subscripts.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

namespace {

// Sets bit 2^type for each TypeCode listed, so codes 1 and 3 give 2 + 8 = 10. The result is cut to
// 16 bits, so a TypeCode of 16 or more would silently drop out of the mask.
constexpr uint16_t bits(std::initializer_list<int> types) {
    uint16_t b = 0;
    for (int t : types) b = static_cast<uint16_t>(b | (1u << t));
    return b;
}

// Integers and reals, with and without the complex types.
constexpr uint16_t FAST_ALL = bits({TYPE_BYTE, TYPE_INT16, TYPE_INT32, TYPE_FLOAT, TYPE_DOUBLE,
                                    TYPE_COMPLEX, TYPE_DOUBLE_COMPLEX});
// binary_operation tests the bit of both operand types against the mask, so one complex operand on
// either side is enough to send these operators to the general path.
constexpr uint16_t FAST_REAL = bits({TYPE_BYTE, TYPE_INT16, TYPE_INT32, TYPE_FLOAT, TYPE_DOUBLE});

}  // namespace

// Minimum, maximum, power, modulo and XOR always take the general path;
// complex AND, OR and ordering are refused there.
const uint16_t fast_path_admission[OP_GT - OP_ADD + 1] = {
    FAST_ALL,   // OP_ADD
    FAST_ALL,   // OP_SUBTRACT
    FAST_ALL,   // OP_MULTIPLY
    FAST_ALL,   // OP_DIVIDE
    0,          // OP_MINIMUM
    0,          // OP_MAXIMUM
    0,          // OP_POWER
    0,          // OP_MODULO
    FAST_REAL,  // OP_AND
    FAST_REAL,  // OP_OR
    0,          // OP_XOR
    FAST_ALL,   // OP_EQ
    FAST_ALL,   // OP_NE
    FAST_REAL,  // OP_LE
    FAST_REAL,  // OP_LT
    FAST_REAL,  // OP_GE
    FAST_REAL,  // OP_GT
};

// ---------------------------------------------------------------------------
// Binary operators
// ---------------------------------------------------------------------------
namespace {

// A plain numeric scalar as a value of type T (the operand's type is never
// wider than T's TypeCode on the fast path).
template <typename T> T load_as(const VariableRecord* v);

// No switch is needed: the larger of the two operand types is a byte here, so both operands are
// bytes.
template <> uint8_t load_as<uint8_t>(const VariableRecord* v) { return v->value.byte_value; }
template <> int16_t load_as<int16_t>(const VariableRecord* v) {
    // A byte is unsigned and widens without a sign: 200 stays 200.
    return v->type == TYPE_BYTE ? static_cast<int16_t>(v->value.byte_value) : v->value.int16_value;
}
template <> int32_t load_as<int32_t>(const VariableRecord* v) {
    switch (v->type) {
    case TYPE_BYTE: return v->value.byte_value;
    case TYPE_INT16: return v->value.int16_value;
    default: return v->value.int32_value;
    }
}
template <> float load_as<float>(const VariableRecord* v) {
    switch (v->type) {
    case TYPE_BYTE: return static_cast<float>(v->value.byte_value);
    case TYPE_INT16: return static_cast<float>(v->value.int16_value);
    // A 32-bit integer beyond 2^24 may be rounded here: 16777217 becomes 16777216.
    case TYPE_INT32: return static_cast<float>(v->value.int32_value);
    default: return v->value.float_value;
    }
}
template <> double load_as<double>(const VariableRecord* v) { return plain_scalar_as_double(v); }
template <> ComplexFloat load_as<ComplexFloat>(const VariableRecord* v) {
    if (v->type == TYPE_COMPLEX) return v->value.complex_value;
    // The value passes through double, which holds a 32-bit integer exactly, so it is rounded only
    // once, on the way to float. A double operand loses its extra precision here.
    return {static_cast<float>(plain_scalar_as_double(v)), 0.0f};
}
template <> ComplexDouble load_as<ComplexDouble>(const VariableRecord* v) {
    if (v->type == TYPE_DOUBLE_COMPLEX) return v->value.dcomplex_value;
    // This must be tested before the last line, because plain_scalar_as_double would read a
    // complex value through its default case as if it were a double.
    if (v->type == TYPE_COMPLEX)
        return {static_cast<double>(v->value.complex_value.re),
                static_cast<double>(v->value.complex_value.im)};
    return {plain_scalar_as_double(v), 0.0};
}

// Writes only the value member that belongs to T. The caller must set the record's type to match,
// as compute does.
template <typename T> void store_result(VariableRecord* r, T value);
template <> void store_result<uint8_t>(VariableRecord* r, uint8_t value) { r->value.byte_value = value; }
template <> void store_result<int16_t>(VariableRecord* r, int16_t value) { r->value.int16_value = value; }
template <> void store_result<int32_t>(VariableRecord* r, int32_t value) { r->value.int32_value = value; }
template <> void store_result<float>(VariableRecord* r, float value) { r->value.float_value = value; }
template <> void store_result<double>(VariableRecord* r, double value) { r->value.double_value = value; }
template <> void store_result<ComplexFloat>(VariableRecord* r, ComplexFloat value) {
    r->value.complex_value = value;
}
template <> void store_result<ComplexDouble>(VariableRecord* r, ComplexDouble value) {
    r->value.dcomplex_value = value;
}

// Integer arithmetic wraps; division by zero yields the left operand and
// records the math error.
template <typename T> T integer_arithmetic(int32_t opcode, T a, T b) {
    using U = std::make_unsigned_t<T>;
    switch (opcode) {
    // Adding in the unsigned type makes overflow wrap instead of being undefined: for 16 bits,
    // 32767 + 1 gives 32768, which is stored as -32768.
    case OP_ADD: return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    case OP_SUBTRACT: return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
    case OP_MULTIPLY:
        // The product is taken in uint32_t and not in U, because 16-bit unsigned operands would be
        // promoted to signed int, where 65535 * 65535 overflows. The low bits kept by the cast are
        // the same either way.
        return static_cast<T>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
    case OP_DIVIDE:
        if (b == 0) {
            math_error_flags |= MATH_ERROR_INTEGER_DIVIDE;
            return a;
        }
        if constexpr (std::is_signed_v<T>) {
            // The most negative 32-bit value divided by -1 does not fit its type and would be
            // undefined, so the quotient is formed as a wrapping negation: -2147483648 / -1 gives
            // -2147483648 again. Bytes cannot hold -1 and skip the test.
            if (b == -1) return static_cast<T>(U(0) - static_cast<U>(a));
        }
        return static_cast<T>(a / b);
    // For integers AND and OR work on the bits, so 2 AND 1 is 0, while the real versions pick one
    // of the operands.
    case OP_AND: return static_cast<T>(a & b);
    default: return static_cast<T>(a | b);   // OP_OR
    }
}

template <typename T> T real_arithmetic(int32_t opcode, T a, T b) {
    switch (opcode) {
    case OP_ADD: return a + b;
    case OP_SUBTRACT: return a - b;
    case OP_MULTIPLY: return a * b;
    // No test for zero: IEEE division gives an infinity or a NaN, and nothing is recorded in
    // math_error_flags here.
    case OP_DIVIDE: return a / b;
    // As the array kernels: a NaN counts as non-zero for AND, but OR keeps
    // its left operand only when it is ordered unequal to zero.
    case OP_AND: return a != 0 ? b : T(0);
    // 2.0 OR 3.0 gives 2.0 and 0.0 OR 3.0 gives 3.0. With NaN on the left both comparisons are
    // false, so NaN OR 3.0 gives 3.0.
    default: return (a < 0 || a > 0) ? a : b;   // OP_OR
    }
}

// Only the four arithmetic operators are expected. fast_path_admission keeps complex AND and OR
// off this path, which is why the default can stand for division.
template <typename T> T complex_arithmetic(int32_t opcode, T a, T b) {
    switch (opcode) {
    case OP_ADD: return {a.re + b.re, a.im + b.im};
    case OP_SUBTRACT: return {a.re - b.re, a.im - b.im};
    case OP_MULTIPLY: return complex_multiply(a, b);
    default: return complex_divide(a, b);   // OP_DIVIDE
    }
}

// Gives 0 or 1. With a NaN on either side OP_NE is true and the other five comparisons are false.
template <typename T> int32_t compare(int32_t opcode, T a, T b) {
    switch (opcode) {
    case OP_EQ: return a == b;
    case OP_NE: return a != b;
    case OP_LE: return a <= b;
    case OP_LT: return a < b;
    case OP_GE: return a >= b;
    default: return a > b;   // OP_GT
    }
}

template <typename T> int32_t complex_compare(int32_t opcode, T a, T b) {
    // Both parts must match, so a NaN in either part makes the values unequal. Ordering opcodes
    // must not arrive here, since anything but OP_EQ is answered as OP_NE.
    const bool equal = a.re == b.re && a.im == b.im;
    return opcode == OP_EQ ? equal : !equal;
}

template <typename T>
VariableRecord* compute(int32_t opcode, int32_t type, VariableRecord* left, VariableRecord* right) {
    // Both operands are read before fast_result is called, because it may hand back one of them as
    // the result and recycle the other. Loading later could read a record that is already
    // overwritten or given up.
    const T a = load_as<T>(left);
    const T b = load_as<T>(right);
    VariableRecord* result = fast_result(left, right);
    result->flags = VAR_TEMPORARY;
    // Relies on the comparison opcodes being numbered from OP_EQ upwards, after the arithmetic and
    // logical ones. Their result is a byte of 0 or 1 whatever type was compared.
    if (opcode >= OP_EQ) {
        int32_t truth;
        if constexpr (std::is_same_v<T, ComplexFloat> || std::is_same_v<T, ComplexDouble>)
            truth = complex_compare(opcode, a, b);
        else
            truth = compare(opcode, a, b);
        result->type = TYPE_BYTE;
        result->value.byte_value = static_cast<uint8_t>(truth);
        return result;
    }
    T r;
    if constexpr (std::is_same_v<T, ComplexFloat> || std::is_same_v<T, ComplexDouble>)
        r = complex_arithmetic(opcode, a, b);
    else if constexpr (std::is_integral_v<T>)
        r = integer_arithmetic(opcode, a, b);
    else
        r = real_arithmetic(opcode, a, b);
    // A reused operand may have had a narrower type, so the type is written along with the value:
    // a 16-bit temporary 5 plus a float 0.5 leaves the same record as a float 5.5.
    result->type = static_cast<uint8_t>(type);
    store_result<T>(result, r);
    return result;
}

}  // namespace

VariableRecord* scalar_binary_operation(int32_t opcode, int32_t type, VariableRecord* left,
                                        VariableRecord* right) {
    // type is the larger of the two operand TypeCodes, as worked out by binary_operation, and it
    // selects the C++ type in which both operands are loaded and combined.
    switch (type) {
    case TYPE_BYTE: return compute<uint8_t>(opcode, type, left, right);
    case TYPE_INT16: return compute<int16_t>(opcode, type, left, right);
    case TYPE_INT32: return compute<int32_t>(opcode, type, left, right);
    case TYPE_FLOAT: return compute<float>(opcode, type, left, right);
    case TYPE_DOUBLE: return compute<double>(opcode, type, left, right);
    case TYPE_COMPLEX: return compute<ComplexFloat>(opcode, type, left, right);
    case TYPE_DOUBLE_COMPLEX: return compute<ComplexDouble>(opcode, type, left, right);
    default: return general_binary_operation(opcode, left, right);
    }
}

VariableRecord* general_binary_operation(int32_t opcode, VariableRecord* left,
                                         VariableRecord* right) {
    // The left operand is tested first, so it is the one reported when both are undefined.
    if (left->type == TYPE_UNDEFINED) raise_error_var(MC_UNDEFINED_VARIABLE, left, MSG_ERROR);
    if (right->type == TYPE_UNDEFINED) raise_error_var(MC_UNDEFINED_VARIABLE, right, MSG_ERROR);
    const OperatorDescriptor* descriptor = operator_for_opcode(opcode, right->type);
    if (descriptor == nullptr) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "binary operator without a descriptor");
    return apply_binary_operator(descriptor, left, right);
}

// ---------------------------------------------------------------------------
// Conditions and assignment
// ---------------------------------------------------------------------------
int32_t general_condition(VariableRecord* value) {
    // The truth is taken before the release, since a temporary may not be read afterwards.
    const int32_t truth = condition_is_true(value) ? 1 : 0;
    release_if_temporary(value);
    return truth;
}

// Reached from assign_value when the value is not a plain number temporary, or when the target has
// a flag set.
void general_assign(VariableRecord* value, VariableRecord* target) {
    copy_variable(value, target);
}

VariableRecord* int16_result(int16_t value) {
    VariableRecord* r = new_temporary();
    r->type = TYPE_INT16;
    r->value.int16_value = value;
    return r;
}

// ---------------------------------------------------------------------------
// Subscripts
// ---------------------------------------------------------------------------
namespace {

// The record number of a file-associated variable: the last subscript, which
// must be a single index. The operand is released when a temporary.
int32_t record_number(VariableRecord* target, int32_t kinds, VariableRecord* operand) {
    // kinds holds two bits per subscript, with the topmost operand, which is the last subscript,
    // in the lowest two. Only that one is examined here.
    if ((kinds & 3) != SUBSCRIPT_INDEX) raise_error_var(MC_BAD_RECORD_SUBSCRIPT, target, MSG_ERROR);
    const int32_t number = scalar_as_int32(operand);
    release_if_temporary(operand);
    return number;
}

}  // namespace

VariableRecord* subscripted_read(VariableRecord* target, int32_t subscript_count, int32_t kinds,
                                 VariableRecord** stack, int32_t* consumed) {
    // For a file-associated variable the last subscript picks the record and the others apply
    // inside it. With three subscripts, the top operand gives the record number, and
    // subscript_read then gets a count of 2, the kinds shifted down by two bits and the stack one
    // slot lower.
    if (target->flags & VAR_FILE_ASSOCIATED) {
        const int32_t number = record_number(target, kinds, *stack);
        VariableRecord* record = read_associated_record(target, number);
        // The target is needed to read the record, so it is released only after that.
        release_if_temporary(target);
        if (subscript_count == 1) {
            *consumed = 1;
            return record;
        }
        int32_t more = 0;
        VariableRecord* result =
            subscript_read(record, subscript_count - 1, kinds >> 2, stack - 1, &more);
        *consumed = more + 1;
        // The slots used by the inner subscripts plus the one for the record number have been
        // added up in *consumed, so the caller can pop them together.
        return result;
    }
    return subscript_read(target, subscript_count, kinds, stack, consumed);
}

void subscripted_store(VariableRecord* target, VariableRecord* value, int32_t subscript_count,
                       int32_t kinds, VariableRecord** stack, int32_t* consumed) {
    if (target->flags & VAR_FILE_ASSOCIATED) {
        // A store writes a whole record: unlike a read, it accepts no subscripts inside the
        // record.
        if (subscript_count != 1) raise_error_var(MC_RECORD_SUBSCRIPT_COUNT, target, MSG_ERROR);
        const int32_t number = record_number(target, kinds, *stack);
        write_associated_record(target, number, value);
        // The value must stay alive until it has been written to the file.
        release_if_temporary(value);
        *consumed = 1;
        return;
    }
    // A computed array (an expression in parentheses) is no place to store
    // into: the store would be lost with the temporary.
    if (is_array(target) && !is_named_variable(target))
        raise_message_var(MC_MUST_BE_NAMED_VARIABLE, target, MSG_ERROR);
    subscript_store(target, value, subscript_count, kinds, stack, consumed);
}

VariableRecord* system_variable_subscript_target(SystemVariable* variable, int32_t for_store) {
    VariableRecord* target = system_variable_target(variable, for_store);
    if (!(target->flags & VAR_ARRAY)) raise_error_var(MC_MUST_BE_ARRAY, target, MSG_ERROR);
    return target;
}

// ---------------------------------------------------------------------------
// Counting loops
// ---------------------------------------------------------------------------
namespace {

constexpr uint32_t LOOP_TYPES = bits({TYPE_BYTE, TYPE_INT16, TYPE_INT32, TYPE_FLOAT, TYPE_DOUBLE});
// One bit for each TypeCode. Removing the accepted types from it leaves the refused ones, which is
// the form handed to check_variable_type below.
constexpr uint32_t ALL_TYPES = (1u << TYPE_COUNT) - 1;

// Looks at the flags alone, so a string or a pointer also counts as a scalar here. Callers that
// need a number must check the type as well.
bool is_scalar(const VariableRecord* v) { return (v->flags & NOT_PLAIN_SCALAR) == 0; }

// The limit in a 16-bit loop variable's type, with the range check.
int16_t int16_limit(VariableRecord* limit) {
    // A limit outside the 16-bit range is an error because wrapping it would change the loop:
    // 40000 would turn into -25536. Fractions inside the range are cut toward zero, so 10.7
    // becomes 10.
    constexpr double bound_low = -32768.0, bound_high = 32767.0;
    switch (limit->type) {
    case TYPE_BYTE: return limit->value.byte_value;
    case TYPE_INT16: return limit->value.int16_value;
    case TYPE_INT32: {
        int32_t v = limit->value.int32_value;
        if (v < -32768 || v > 32767) raise_error_var(MC_FOR_LIMIT_RANGE, limit, MSG_ERROR);
        return static_cast<int16_t>(v);
    }
    case TYPE_FLOAT:
    case TYPE_DOUBLE: {
        double v = limit->type == TYPE_FLOAT ? limit->value.float_value : limit->value.double_value;
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too. Casting NaN or an out-of-range value to an integer would be undefined.
        if (!(v >= bound_low && v <= bound_high)) raise_error_var(MC_FOR_LIMIT_RANGE, limit, MSG_ERROR);
        return static_cast<int16_t>(v);
    }
    case TYPE_STRING: {
        double v = 0.0;
        // A string limit is converted to double first and then meets the same range check and
        // truncation as a real one.
        convert_elements(&limit->value, &v, 1, TYPE_STRING, TYPE_DOUBLE);
        if (!(v >= bound_low && v <= bound_high)) raise_error_var(MC_FOR_LIMIT_RANGE, limit, MSG_ERROR);
        return static_cast<int16_t>(v);
    }
    default:
        // The mask names the types that have no case above, and the raise that follows ends the
        // branch even if this check returns.
        check_variable_type(limit, ALL_TYPES & ~bits({TYPE_BYTE, TYPE_INT16, TYPE_INT32, TYPE_FLOAT,
                                                      TYPE_DOUBLE, TYPE_STRING}),
                            0, 0, 1);
        raise_error_var(MC_FOR_LIMIT_RANGE, limit, MSG_ERROR);
    }
}

// Whether value has passed the limit going up (down when descending).
template <typename T> bool passed(T value, T limit, bool descending) {
    // The negated comparisons make a NaN in the value or the limit count as passed, which ends the
    // loop. A plain value > limit would stay false for NaN and the loop would not stop.
    if constexpr (std::is_floating_point_v<T>)
        return descending ? !(value >= limit) : !(value <= limit);
    else
        return descending ? value < limit : value > limit;
}

template <typename T> bool loop_passed(const VariableRecord* variable, const uint8_t* instruction,
                                       bool stepped) {
    T value, limit;
    // The values are copied as bytes because the limit and step lie inside the instruction stream,
    // where their alignment is not guaranteed.
    std::memcpy(&value, &variable->value, sizeof(T));
    std::memcpy(&limit, instruction + FOR_LIMIT, sizeof(T));
    bool descending = false;
    // A byte step cannot be negative, so a byte loop counts up and its step need not be read here.
    if constexpr (!std::is_same_v<T, uint8_t>) {
        if (stepped) {
            T step;
            std::memcpy(&step, instruction + FOR_STEP_VALUE, sizeof(T));
            // The sign of the step alone sets the direction. A step of 0 is treated as going up.
            descending = step < T(0);
        }
    }
    return passed(value, limit, descending);
}

// The default case reads a double, so the type must already be known to be a counting type.
// start_for_loop checks it against LOOP_TYPES, and end_for_loop calls step_loop_variable first,
// which refuses the others.
bool loop_has_passed(const VariableRecord* variable, const uint8_t* instruction, bool stepped) {
    switch (variable->type) {
    case TYPE_BYTE: return loop_passed<uint8_t>(variable, instruction, stepped);
    case TYPE_INT16: return loop_passed<int16_t>(variable, instruction, stepped);
    case TYPE_INT32: return loop_passed<int32_t>(variable, instruction, stepped);
    case TYPE_FLOAT: return loop_passed<float>(variable, instruction, stepped);
    default: return loop_passed<double>(variable, instruction, stepped);
    }
}

template <typename T> void add_step(VariableRecord* variable, const uint8_t* instruction, bool stepped) {
    // The step stays 1 for the plain form. Only the stepped form has a cached step to read.
    T value, step = T(1);
    std::memcpy(&value, &variable->value, sizeof(T));
    if (stepped) std::memcpy(&step, instruction + FOR_STEP_VALUE, sizeof(T));
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        // Unsigned addition lets an integer wrap without undefined behaviour: a 16-bit 32767 plus
        // 1 becomes -32768.
        value = static_cast<T>(static_cast<U>(value) + static_cast<U>(step));
    } else {
        // The step is added to the running value, so rounding errors build up: in double, adding
        // 0.1 ten times to 0 gives slightly less than 1.
        value = value + step;
    }
    std::memcpy(&variable->value, &value, sizeof(T));
}

// Adds one (or the step) to a loop variable of a counting type; false for
// any other type.
bool step_loop_variable(VariableRecord* variable, const uint8_t* loop, bool stepped, int32_t type) {
    switch (type) {
    case TYPE_BYTE: add_step<uint8_t>(variable, loop, stepped); return true;
    case TYPE_INT16: add_step<int16_t>(variable, loop, stepped); return true;
    case TYPE_INT32: add_step<int32_t>(variable, loop, stepped); return true;
    case TYPE_FLOAT: add_step<float>(variable, loop, stepped); return true;
    case TYPE_DOUBLE: add_step<double>(variable, loop, stepped); return true;
    default: return false;
    }
}

}  // namespace

uint64_t for_loop_entries = 0;

// Pops the operands, gives the variable its start value, then converts the limit and step to the
// variable's type and writes them into the instruction itself. end_for_loop works from that cache
// on each later pass, so the limit and step are not evaluated again.
uint8_t* start_for_loop(uint8_t* instruction, VariableRecord*** top, CallFrame* frame) {
    // Counted before any check, so a start that ends in an error is included.
    ++for_loop_entries;
    const bool stepped = instruction[0] == OP_FOR_STEP;
    VariableRecord** stack = *top;
    // The operands come off in the reverse of the order they were pushed: step if there is one,
    // limit, variable, start.
    VariableRecord* step = stepped ? *stack-- : nullptr;
    VariableRecord* limit = *stack--;
    VariableRecord* variable = *stack--;
    VariableRecord* start = *stack--;
    *top = stack;

    // This comes before the checks below because the type that the variable has after the copy is
    // the type of the whole loop.
    copy_variable(start, variable);
    if (!is_scalar(variable)) raise_error_var(MC_MUST_BE_SCALAR, variable, MSG_ERROR);
    if (!is_scalar(limit)) raise_error_var(MC_MUST_BE_SCALAR, limit, MSG_ERROR);
    if (step != nullptr && !is_scalar(step)) raise_error_var(MC_MUST_BE_SCALAR, step, MSG_ERROR);
    const int32_t type = variable->type;
    if (!((LOOP_TYPES >> type) & 1)) {
        check_variable_type(variable, ALL_TYPES & ~LOOP_TYPES, 0, 0, 1);
        raise_error_var(MC_MUST_BE_SCALAR, variable, MSG_ERROR);
    }

    // The cache: where the loop variable lies, its type, limit and step.
    VariableRecord* locals = frame->locals;
    // A local variable is cached as a byte offset from the frame's locals, not as an address, so
    // loop_variable can find it from the locals it is given. The third local, for example, is
    // stored as twice the record size. Other variables are cached as a record handle.
    if (variable >= locals && variable < frame_locals_end(frame)) {
        instruction[FOR_LOCAL_FLAG] = 1;
        set_code_u32(instruction, FOR_LOCATION,
                     static_cast<uint32_t>(reinterpret_cast<uint8_t*>(variable) -
                                           reinterpret_cast<uint8_t*>(locals)));
    } else {
        instruction[FOR_LOCAL_FLAG] = 0;
        set_code_u32(instruction, FOR_LOCATION, record_handle(variable));
    }
    // Kept so that end_for_loop can notice when the loop body has given the variable another type.
    instruction[FOR_VARIABLE_TYPE] = static_cast<uint8_t>(type);
    // Zeroed and copied in full, so no bytes of an earlier, wider limit remain in the
    // instruction's field.
    alignas(16) uint8_t converted[16] = {};
    // Only 16-bit loops take the range-checked route. The other types go straight to
    // convert_elements, after an undefined limit has been refused.
    if (type == TYPE_INT16) {
        int16_t v = int16_limit(limit);
        std::memcpy(converted, &v, sizeof v);
    } else {
        if (limit->type == TYPE_UNDEFINED) raise_error_var(MC_UNDEFINED_VARIABLE, limit, MSG_ERROR);
        convert_elements(&limit->value, converted, 1, limit->type, type);
    }
    std::memcpy(instruction + FOR_LIMIT, converted, sizeof converted);
    // Released only after the conversion has read its value.
    release_if_temporary(limit);
    if (step != nullptr) {
        if (step->type == TYPE_UNDEFINED) raise_error_var(MC_UNDEFINED_VARIABLE, step, MSG_ERROR);
        alignas(16) uint8_t step_value[16] = {};
        convert_elements(&step->value, step_value, 1, step->type, type);
        std::memcpy(instruction + FOR_STEP_VALUE, step_value, sizeof step_value);
        release_if_temporary(step);
    }

    // The limit and step must already be in the instruction, because the test reads them from
    // there. A loop from 5 to 3 without a step has passed at once, and its variable ends as 6.
    if (loop_has_passed(variable, instruction, stepped)) {
        // The body runs no time and the variable ends one step past the start.
        // The step is made here and the loop left past its end instruction:
        // that instruction's own test would take a step that wraps an integer
        // start at the top of its type round to a value within the limit, and
        // run the loop about 2^32 times.
        step_loop_variable(variable, instruction, stepped, type);   // a counting type, checked above
        static_assert(opcode_length<OP_END_FOR> == opcode_length<OP_END_FOR_STEP>);
        // The displacement leads from the loop instruction to its end instruction, and adding that
        // one's length steps over it. The assertion lets one length serve both forms.
        return instruction + code_i32(instruction, FOR_END_DISPLACEMENT) + opcode_length<OP_END_FOR>;
    }
    return instruction + (stepped ? FOR_STEP_LENGTH : FOR_LENGTH);
}

// Steps the variable first and tests it afterwards, so after a loop from 1 to 3 the variable holds
// 4.
uint8_t* end_for_loop(uint8_t* instruction, CallFrame* frame) {
    // The displacement leads back to the loop instruction, which holds the cached location, type,
    // limit and step.
    uint8_t* loop = instruction + instruction_displacement(instruction, 0);
    const bool stepped = loop[0] == OP_FOR_STEP;
    VariableRecord* variable = loop_variable(loop, frame, frame->locals);
    if (variable == nullptr) {
        raise_error(MC_LOOP_VARIABLE_LOST, MSG_ERROR);
    }
    const int32_t type = loop[FOR_VARIABLE_TYPE];
    // The cached limit and step are raw bytes of the type seen at the start. If the body changed
    // the variable's type, they would be misread, so this is checked before they are used.
    if (variable->type != type) raise_error_var(MC_LOOP_VARIABLE_RETYPED, variable, MSG_ERROR);
    // The body may also have turned the variable into an array of the same type, which the type
    // check does not show.
    if (!is_scalar(variable)) raise_error_var(MC_MUST_BE_SCALAR, variable, MSG_ERROR);
    if (!step_loop_variable(variable, loop, stepped, type))
        raise_error_var(MC_LOOP_VARIABLE_RETYPED, variable, MSG_ERROR);
    static_assert(opcode_length<OP_END_FOR> == opcode_length<OP_END_FOR_STEP>);
    if (loop_has_passed(variable, loop, stepped)) return instruction + opcode_length<OP_END_FOR>;
    // Goes on just after the loop instruction, at the body, so the start value is not assigned
    // again and for_loop_entries does not change.
    return loop + (stepped ? FOR_STEP_LENGTH : FOR_LENGTH);
}

// ---------------------------------------------------------------------------
// Case test
// ---------------------------------------------------------------------------
int32_t case_test(VariableRecord* selector, VariableRecord* candidate) {
    // The comparison is made in the selector's type: a candidate of another type is converted, the
    // selector is not. The selector is not released here, so it can be tested against further
    // candidates.
    if (selector->type == TYPE_UNDEFINED) raise_error_var(MC_UNDEFINED_VARIABLE, selector, MSG_ERROR);
    if (candidate->type == TYPE_UNDEFINED) raise_error_var(MC_UNDEFINED_VARIABLE, candidate, MSG_ERROR);
    if (!is_scalar(selector)) raise_error_var(MC_MUST_BE_SCALAR, selector, MSG_ERROR);
    if (!is_scalar(candidate)) raise_error_var(MC_MUST_BE_SCALAR, candidate, MSG_ERROR);
    const int32_t type = selector->type;
    alignas(16) VariableValue converted;
    std::memset(&converted, 0, sizeof converted);
    // With equal types the candidate's own value is compared in place, and no string is copied.
    const VariableValue* value = &candidate->value;
    bool owned_copy = false;
    if (candidate->type != type) {
        convert_elements(&candidate->value, &converted, 1, candidate->type, type);
        value = &converted;
        // Only a conversion to string leaves something in converted that has to be freed.
        owned_copy = type == TYPE_STRING;
    }
    int32_t equal;
    const VariableValue& s = selector->value;
    switch (type) {
    case TYPE_BYTE: equal = s.byte_value == value->byte_value; break;
    case TYPE_INT16: equal = s.int16_value == value->int16_value; break;
    case TYPE_INT32: equal = s.int32_value == value->int32_value; break;
    // Real values are compared exactly, without a tolerance, and a NaN equals nothing, not even
    // another NaN.
    case TYPE_FLOAT: equal = s.float_value == value->float_value; break;
    case TYPE_DOUBLE: equal = s.double_value == value->double_value; break;
    case TYPE_COMPLEX:
        equal = s.complex_value.re == value->complex_value.re &&
                s.complex_value.im == value->complex_value.im;
        break;
    case TYPE_DOUBLE_COMPLEX:
        equal = s.dcomplex_value.re == value->dcomplex_value.re &&
                s.dcomplex_value.im == value->dcomplex_value.im;
        break;
    case TYPE_STRING: equal = string_compare(&s.string, &value->string) == 0; break;
    default: equal = s.heap_id == value->heap_id; break;   // pointers and object references
    }
    // Frees only the string made by the conversion, after the comparison has used it. The
    // candidate's own value is left to release_if_temporary.
    if (owned_copy) string_free(&converted.string, 1);
    release_if_temporary(candidate);
    return equal;
}

// ---------------------------------------------------------------------------
// Dereference
// ---------------------------------------------------------------------------
VariableRecord* dereference_pointer(VariableRecord* pointer) {
    if (!is_scalar(pointer)) raise_error_var(MC_MUST_BE_SCALAR, pointer, MSG_ERROR);
    // The type is checked before heap_id is read, because that member has a meaning here only for
    // a pointer.
    if (pointer->type != TYPE_POINTER) raise_error_var(MC_MUST_BE_POINTER, pointer, MSG_ERROR);
    if (pointer->value.heap_id == 0) raise_error_var(MC_NULL_POINTER, pointer, MSG_ERROR);
    // An id that is not 0 can still fail to lead to a heap variable, and that gets an error of its
    // own, distinct from the null pointer.
    VariableRecord* heap = heap_value_of_id(pointer->value.heap_id);
    if (heap == nullptr) raise_error_var(MC_INVALID_POINTER, pointer, MSG_ERROR);
    // The errors above name the pointer, so it is released only once the lookup has succeeded. The
    // record returned is the heap variable itself, not a copy.
    release_if_temporary(pointer);
    return heap;
}
