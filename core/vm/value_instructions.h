// The value instructions of the executor: binary operators with their
// scalar fast path, the truth of conditions, subscripted reads and stores,
// counting loops, case tests and dereference.
//
// The fast paths are inline so that the dispatch loop runs a scalar
// operation without a call: plain scalars of the admitted types are
// computed in place, reusing a temporary operand as the result.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/runtime/temporaries.h"
#include "core/vm/instructions.h"
#include "core/vm/math_errors.h"
#include "include/types.h"

struct CallFrame;
struct SystemVariable;

// Flags that keep a value off the scalar fast paths.
constexpr uint8_t NOT_PLAIN_SCALAR = VAR_ARRAY | VAR_FILE_ASSOCIATED | VAR_STRUCTURE;

// Per binary opcode (OP_ADD .. OP_GT), the TypeCodes the fast path admits as
// the larger operand type (bit 2^type); 0 for the general-only operators.
extern const uint16_t fast_path_admission[OP_GT - OP_ADD + 1];

// The general path of a binary operator (every case the fast path does not
// take): undefined operands are MC_UNDEFINED_VARIABLE, then apply_binary_operator.
VariableRecord* general_binary_operation(int32_t opcode, VariableRecord* left,
                                         VariableRecord* right);
// The fast path for plain scalars whose larger type is admitted.
VariableRecord* scalar_binary_operation(int32_t opcode, int32_t type, VariableRecord* left,
                                        VariableRecord* right);

// A plain scalar's value as a double (types byte .. double only).
[[gnu::always_inline]] inline double plain_scalar_as_double(const VariableRecord* v) {
    switch (v->type) {
    case TYPE_BYTE: return v->value.byte_value;
    case TYPE_INT16: return v->value.int16_value;
    case TYPE_INT32: return v->value.int32_value;
    case TYPE_FLOAT: return v->value.float_value;
    default: return v->value.double_value;
    }
}

// The result record of a fast-path operation: a temporary operand is reused
// (the other temporary released), else a new temporary.
inline VariableRecord* fast_result(VariableRecord* left, VariableRecord* right) {
    if (left->flags & VAR_TEMPORARY) {
        if ((right->flags & VAR_TEMPORARY) && right != left) recycle_temporary_node(right);
        return left;
    }
    if (right->flags & VAR_TEMPORARY) return right;
    return new_temporary();
}

// left op right for any operands; temporaries are consumed.
inline VariableRecord* binary_operation(int32_t opcode, VariableRecord* left, VariableRecord* right) {
    const int32_t lt = left->type, rt = right->type;
    if (((left->flags | right->flags) & NOT_PLAIN_SCALAR) == 0 && lt != TYPE_UNDEFINED &&
        rt != TYPE_UNDEFINED) {
        const int32_t type = lt > rt ? lt : rt;
        // Both types are admitted, not only the wider: a string is never
        // narrower than the double complex type by its code alone.
        const uint32_t admitted = fast_path_admission[opcode - OP_ADD];
        if ((admitted >> lt) & (admitted >> rt) & 1) {
            if (type == TYPE_DOUBLE && opcode <= OP_DIVIDE) {
                const double a = plain_scalar_as_double(left);
                const double b = plain_scalar_as_double(right);
                double r;
                switch (opcode) {
                case OP_ADD: r = a + b; break;
                case OP_SUBTRACT: r = a - b; break;
                case OP_MULTIPLY: r = a * b; break;
                default: r = a / b; break;
                }
                VariableRecord* result = fast_result(left, right);
                result->type = TYPE_DOUBLE;
                result->flags = VAR_TEMPORARY;
                result->value.double_value = r;
                return result;
            }
            return scalar_binary_operation(opcode, type, left, right);
        }
    }
    return general_binary_operation(opcode, left, right);
}

// A plain scalar's type, read together with the flags that keep it off the
// scalar paths: equal to a TypeCode only for a plain scalar of that type.
inline uint32_t scalar_type_key(const VariableRecord* v) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t type_and_flags;   // type at +0, flags at +1: one load
        std::memcpy(&type_and_flags, v, sizeof type_and_flags);
        return type_and_flags & (0xffu | static_cast<uint32_t>(NOT_PLAIN_SCALAR) << 8);
    } else {
        return v->type | static_cast<uint32_t>(v->flags & NOT_PLAIN_SCALAR) << 8;
    }
}

// A direct result as the value of a plain scalar record.
inline void set_number(VariableRecord* record, double value) {
    record->type = TYPE_DOUBLE;
    record->value.double_value = value;
}
inline void set_number(VariableRecord* record, int32_t value) {
    record->type = TYPE_INT32;
    record->value.int32_value = value;
}

inline void set_number(VariableRecord* record, int16_t value) {
    record->type = TYPE_INT16;
    record->value.int16_value = value;
}

inline void set_number(VariableRecord* record, uint8_t value) {
    record->type = TYPE_BYTE;
    record->value.byte_value = value;
}

inline void set_number(VariableRecord* record, float value) {
    record->type = TYPE_FLOAT;
    record->value.float_value = value;
}

// What the direct path of an arithmetic operator gave.
// (DIRECT_SHORT and DIRECT_BYTE: a 16-bit integer or a byte in *integer.)
enum DirectResultKind : int32_t { DIRECT_NONE, DIRECT_REAL, DIRECT_INTEGER, DIRECT_FLOAT, DIRECT_SHORT, DIRECT_BYTE };

// A plain scalar key (scalar_type_key) of a byte, 16-bit or 32-bit integer,
// float or double: the types the direct path takes.
constexpr uint32_t DIRECT_TYPES = type_bit(TYPE_BYTE) | type_bit(TYPE_INT16) |
                                  type_bit(TYPE_INT32) | type_bit(TYPE_FLOAT) |
                                  type_bit(TYPE_DOUBLE);

[[gnu::always_inline]] inline float plain_scalar_as_float(const VariableRecord* v) {
    switch (v->type) {
    case TYPE_BYTE: return v->value.byte_value;
    case TYPE_INT16: return v->value.int16_value;
    case TYPE_INT32: return static_cast<float>(v->value.int32_value);
    default: return v->value.float_value;
    }
}

[[gnu::always_inline]] inline int32_t plain_scalar_as_int32(const VariableRecord* v) {
    switch (v->type) {
    case TYPE_BYTE: return v->value.byte_value;
    case TYPE_INT16: return v->value.int16_value;
    default: return v->value.int32_value;
    }
}

template <int32_t OPCODE>
DirectResultKind direct_arithmetic_mixed(uint32_t lt, uint32_t rt, const VariableRecord* left,
                                         const VariableRecord* right, double* real,
                                         int32_t* integer);

// One double operation of the direct path.
template <int32_t OPCODE>
[[gnu::always_inline]] inline DirectResultKind direct_real(double a, double b, double* real) {
    if constexpr (OPCODE == OP_ADD) *real = a + b;
    else if constexpr (OPCODE == OP_SUBTRACT) *real = a - b;
    else if constexpr (OPCODE == OP_MULTIPLY) *real = a * b;
    else *real = a / b;
    return DIRECT_REAL;
}

// One integer +, - or * of the direct path on the operands' 32-bit values,
// wrapping (the caller keeps the bits of the result type).
template <int32_t OPCODE>
[[gnu::always_inline]] inline uint32_t wrapping_integer(const VariableRecord* left,
                                                        const VariableRecord* right) {
    const uint32_t x = static_cast<uint32_t>(plain_scalar_as_int32(left));
    const uint32_t y = static_cast<uint32_t>(plain_scalar_as_int32(right));
    if constexpr (OPCODE == OP_ADD) return x + y;
    else if constexpr (OPCODE == OP_SUBTRACT) return x - y;
    else return x * y;
}

// One float operation of the direct path (the float result held exactly as
// a double).
template <int32_t OPCODE>
[[gnu::always_inline]] inline DirectResultKind direct_float(float a, float b, double* real) {
    float r;
    if constexpr (OPCODE == OP_ADD) r = a + b;
    else if constexpr (OPCODE == OP_SUBTRACT) r = a - b;
    else if constexpr (OPCODE == OP_MULTIPLY) r = a * b;
    else r = a / b;
    *real = r;
    return DIRECT_FLOAT;
}

// The direct path of +, -, * and / (OPCODE) for plain scalars of the types
// in DIRECT_TYPES whose result type (the higher of the two) is double, float
// or (but for /) a 32-bit integer, which wraps: each operand converted to the
// result type and one operation in that type, as binary_operation does. The
// value goes to *real (DIRECT_REAL, and DIRECT_FLOAT, a float held exactly as
// a double) or *integer (DIRECT_INTEGER; DIRECT_SHORT for a 16-bit result,
// which wraps at 16 bits); DIRECT_NONE, with nothing done, for
// any other operands.
template <int32_t OPCODE>
[[gnu::always_inline]] inline DirectResultKind direct_arithmetic_value(const VariableRecord* left,
                                                const VariableRecord* right, double* real,
                                                int32_t* integer) {
    static_assert(OPCODE >= OP_ADD && OPCODE <= OP_DIVIDE);
    const uint32_t lt = scalar_type_key(left), rt = scalar_type_key(right);
    if (lt == TYPE_DOUBLE && rt == TYPE_DOUBLE) [[likely]]
        return direct_real<OPCODE>(left->value.double_value, right->value.double_value, real);
    if (lt == TYPE_INT32 && rt == TYPE_DOUBLE)
        return direct_real<OPCODE>(left->value.int32_value, right->value.double_value, real);
    if (lt == TYPE_DOUBLE && rt == TYPE_INT32)
        return direct_real<OPCODE>(left->value.double_value, right->value.int32_value, real);
    if (OPCODE != OP_DIVIDE && lt == TYPE_INT32 && rt == TYPE_INT32) {
        *integer = static_cast<int32_t>(wrapping_integer<OPCODE>(left, right));
        return DIRECT_INTEGER;
    }
    // (s + i * 0.5: a float constant with a long, its product with a double)
    if (lt == TYPE_INT32 && rt == TYPE_FLOAT)
        return direct_float<OPCODE>(static_cast<float>(left->value.int32_value), right->value.float_value, real);
    if (lt == TYPE_DOUBLE && rt == TYPE_FLOAT)
        return direct_real<OPCODE>(left->value.double_value, right->value.float_value, real);
    // The other pairs of 16-bit and 32-bit integers, floats (the type of an
    // unsuffixed real constant) and doubles, by one jump on the pair; a key
    // of 8 or more (another type, or not a plain scalar) goes out of line.
    if ((lt | rt) < 8) {
        const VariableValue& a = left->value;
        const VariableValue& b = right->value;
        switch (lt << 3 | rt) {
        case TYPE_FLOAT << 3 | TYPE_DOUBLE: return direct_real<OPCODE>(a.float_value, b.double_value, real);
        case TYPE_FLOAT << 3 | TYPE_INT32:
            return direct_float<OPCODE>(a.float_value, static_cast<float>(b.int32_value), real);
        case TYPE_FLOAT << 3 | TYPE_FLOAT: return direct_float<OPCODE>(a.float_value, b.float_value, real);
        case TYPE_INT16 << 3 | TYPE_DOUBLE: return direct_real<OPCODE>(a.int16_value, b.double_value, real);
        case TYPE_DOUBLE << 3 | TYPE_INT16: return direct_real<OPCODE>(a.double_value, b.int16_value, real);
        case TYPE_INT32 << 3 | TYPE_INT16:   // (the short integer constants: n - 1)
        case TYPE_INT16 << 3 | TYPE_INT32:
            if constexpr (OPCODE != OP_DIVIDE) {
                *integer = static_cast<int32_t>(wrapping_integer<OPCODE>(left, right));
                return DIRECT_INTEGER;
            }
            break;
        case TYPE_INT16 << 3 | TYPE_INT16:
        case TYPE_INT16 << 3 | TYPE_BYTE:
        case TYPE_BYTE << 3 | TYPE_INT16:
            if constexpr (OPCODE != OP_DIVIDE) {
                *integer = static_cast<int16_t>(static_cast<uint16_t>(wrapping_integer<OPCODE>(left, right)));
                return DIRECT_SHORT;
            }
            break;
        default: break;
        }
    }
    return direct_arithmetic_mixed<OPCODE>(lt, rt, left, right, real, integer);
}

// The direct path for the pairs direct_arithmetic_value does not take in
// line: out of line, so that the common pairs stay small where they are used.
template <int32_t OPCODE>
[[gnu::noinline]] DirectResultKind direct_arithmetic_mixed(uint32_t lt, uint32_t rt,
                                                           const VariableRecord* left,
                                                           const VariableRecord* right,
                                                           double* real, int32_t* integer) {
    if (lt >= 32 || rt >= 32 || !((DIRECT_TYPES >> lt) & 1) || !((DIRECT_TYPES >> rt) & 1))
        return DIRECT_NONE;
    const uint32_t type = lt > rt ? lt : rt;
    if (type == TYPE_DOUBLE)
        return direct_real<OPCODE>(plain_scalar_as_double(left), plain_scalar_as_double(right), real);
    if (type == TYPE_FLOAT)
        return direct_float<OPCODE>(plain_scalar_as_float(left), plain_scalar_as_float(right), real);
    if (OPCODE != OP_DIVIDE && type == TYPE_INT32) {
        *integer = static_cast<int32_t>(wrapping_integer<OPCODE>(left, right));
        return DIRECT_INTEGER;
    }
    return DIRECT_NONE;
}

// The direct path of MOD for plain scalars of the types in DIRECT_TYPES
// whose result type (the higher of the two) is a 32-bit integer (a divisor
// of 0 is left to the general path, which sets the math-error flag), float
// or double: each operand converted to the result type and one remainder
// there, as the operator kernel takes it.
[[gnu::always_inline]] inline DirectResultKind direct_modulo_value(const VariableRecord* left,
                                                                  const VariableRecord* right,
                                                                  double* real, int32_t* integer) {
    const uint32_t lt = scalar_type_key(left), rt = scalar_type_key(right);
    if (lt >= 32 || rt >= 32 || !((DIRECT_TYPES >> lt) & 1) || !((DIRECT_TYPES >> rt) & 1))
        return DIRECT_NONE;
    const uint32_t type = lt > rt ? lt : rt;
    if (type == TYPE_INT32) {
        const int32_t a = plain_scalar_as_int32(left), b = plain_scalar_as_int32(right);
        if (b == 0) return DIRECT_NONE;
        *integer = b == -1 ? 0 : a % b;
        return DIRECT_INTEGER;
    }
    if (type == TYPE_DOUBLE) {
        *real = std::fmod(plain_scalar_as_double(left), plain_scalar_as_double(right));
        return DIRECT_REAL;
    }
    if (type == TYPE_FLOAT) {
        *real = std::fmod(plain_scalar_as_float(left), plain_scalar_as_float(right));
        return DIRECT_FLOAT;
    }
    // Bytes, and 16-bit integers (a byte among them as its value): the
    // remainder of the values, which fits the type.
    const int32_t a = plain_scalar_as_int32(left), b = plain_scalar_as_int32(right);
    if (b == 0) return DIRECT_NONE;
    *integer = b == -1 ? 0 : a % b;
    return type == TYPE_BYTE ? DIRECT_BYTE : DIRECT_SHORT;
}

// The direct path of AND and OR (OPCODE) for plain scalars of the types in
// DIRECT_TYPES whose result type is a 32-bit integer (the bits), float or
// double (AND: zero when the left is zero, else the right; OR: the left when
// it is ordered unequal to zero, else the right, so that NaN OR x is x), as
// the operator kernels take them.
template <int32_t OPCODE>
[[gnu::always_inline]] inline DirectResultKind direct_logical_value(const VariableRecord* left,
                                                                   const VariableRecord* right,
                                                                   double* real, int32_t* integer) {
    static_assert(OPCODE == OP_AND || OPCODE == OP_OR);
    const uint32_t lt = scalar_type_key(left), rt = scalar_type_key(right);
    if (lt >= 32 || rt >= 32 || !((DIRECT_TYPES >> lt) & 1) || !((DIRECT_TYPES >> rt) & 1))
        return DIRECT_NONE;
    const uint32_t type = lt > rt ? lt : rt;
    if (type == TYPE_INT32) {
        const int32_t a = plain_scalar_as_int32(left), b = plain_scalar_as_int32(right);
        *integer = OPCODE == OP_AND ? (a & b) : (a | b);
        return DIRECT_INTEGER;
    }
    auto pick = [](auto a, auto b) {
        if constexpr (OPCODE == OP_AND) return a != 0 ? b : decltype(a)(0);
        else return (a < 0 || a > 0) ? a : b;
    };
    if (type == TYPE_DOUBLE) {
        *real = pick(plain_scalar_as_double(left), plain_scalar_as_double(right));
        return DIRECT_REAL;
    }
    if (type == TYPE_FLOAT) {
        *real = pick(plain_scalar_as_float(left), plain_scalar_as_float(right));
        return DIRECT_FLOAT;
    }
    // Bytes and 16-bit integers: the bits, as for 32-bit integers.
    const int32_t a = plain_scalar_as_int32(left), b = plain_scalar_as_int32(right);
    *integer = OPCODE == OP_AND ? (a & b) : (a | b);
    return type == TYPE_BYTE ? DIRECT_BYTE : DIRECT_SHORT;
}

// The direct path of every operator above (+, -, *, /, MOD, AND, OR).
template <int32_t OPCODE>
[[gnu::always_inline]] inline DirectResultKind direct_operator_value(const VariableRecord* left,
                                                                    const VariableRecord* right,
                                                                    double* real, int32_t* integer) {
    if constexpr (OPCODE == OP_MODULO) return direct_modulo_value(left, right, real, integer);
    else if constexpr (OPCODE == OP_AND || OPCODE == OP_OR)
        return direct_logical_value<OPCODE>(left, right, real, integer);
    else return direct_arithmetic_value<OPCODE>(left, right, real, integer);
}

// The direct path of the comparison operators (OPCODE, OP_EQ .. OP_GT) for
// plain scalars of the types in DIRECT_TYPES: both operands converted to the
// larger type and compared there, as binary_operation does; false, with
// nothing done, for any other operands.
template <int32_t OPCODE, typename T> [[gnu::always_inline]] inline bool compare_values(T a, T b) {
    if constexpr (OPCODE == OP_EQ) return a == b;
    else if constexpr (OPCODE == OP_NE) return a != b;
    else if constexpr (OPCODE == OP_LE) return a <= b;
    else if constexpr (OPCODE == OP_LT) return a < b;
    else if constexpr (OPCODE == OP_GE) return a >= b;
    else return a > b;
}
template <int32_t OPCODE>
[[gnu::always_inline]] inline bool direct_comparison(const VariableRecord* left, const VariableRecord* right,
                                                     bool* truth) {
    static_assert(OPCODE >= OP_EQ && OPCODE <= OP_GT);
    const uint32_t lt = scalar_type_key(left), rt = scalar_type_key(right);
    if (lt >= 32 || rt >= 32 || !((DIRECT_TYPES >> lt) & 1) || !((DIRECT_TYPES >> rt) & 1)) return false;
    const uint32_t type = lt > rt ? lt : rt;
    if (type == TYPE_DOUBLE)
        *truth = compare_values<OPCODE>(plain_scalar_as_double(left), plain_scalar_as_double(right));
    else if (type == TYPE_FLOAT)
        *truth = compare_values<OPCODE>(plain_scalar_as_float(left), plain_scalar_as_float(right));
    else   // bytes and 16-bit integers compare as their 32-bit values
        *truth = compare_values<OPCODE>(plain_scalar_as_int32(left), plain_scalar_as_int32(right));
    return true;
}

// A direct result as a temporary, a temporary operand reused as in
// binary_operation.
template <typename T>
inline VariableRecord* direct_result(VariableRecord* left, VariableRecord* right, T value) {
    VariableRecord* result = fast_result(left, right);
    result->flags = VAR_TEMPORARY;
    set_number(result, value);
    return result;
}

// The direct path as a temporary; null (nothing consumed) when it does not apply.
template <int32_t OPCODE>
inline VariableRecord* direct_arithmetic(VariableRecord* left, VariableRecord* right) {
    double real;
    int32_t integer = 0;
    switch (direct_arithmetic_value<OPCODE>(left, right, &real, &integer)) {
    case DIRECT_REAL: return direct_result(left, right, real);
    case DIRECT_INTEGER: return direct_result(left, right, integer);
    case DIRECT_SHORT: return direct_result(left, right, static_cast<int16_t>(integer));
    case DIRECT_BYTE: return direct_result(left, right, static_cast<uint8_t>(integer));
    case DIRECT_FLOAT: return direct_result(left, right, static_cast<float>(real));
    default: return nullptr;
    }
}

// The truth of a condition (odd integers, non-zero real parts, non-empty
// strings); the value is released when a temporary.
int32_t general_condition(VariableRecord* value);
inline int32_t condition_value(VariableRecord* value) {
    int32_t truth;
    if (value->flags & NOT_PLAIN_SCALAR) return general_condition(value);
    switch (value->type) {
    case TYPE_BYTE: truth = value->value.byte_value & 1; break;
    case TYPE_INT16: truth = value->value.int16_value & 1; break;
    case TYPE_INT32: truth = value->value.int32_value & 1; break;
    case TYPE_DOUBLE: truth = value->value.double_value != 0.0; break;
    default: return general_condition(value);
    }
    if (value->flags & VAR_TEMPORARY) recycle_temporary_node(value);
    return truth;
}

// Assignment (value into target); a temporary value is moved.
void general_assign(VariableRecord* value, VariableRecord* target);
inline void assign_value(VariableRecord* value, VariableRecord* target) {
    // A plain number temporary into a named variable that owns nothing.
    if (value->flags == VAR_TEMPORARY && target->flags == 0 && value->type >= TYPE_BYTE &&
        value->type <= TYPE_COMPLEX) {
        target->type = value->type;
        target->value = value->value;
        recycle_temporary_node(value);
        return;
    }
    general_assign(value, target);
}

// ---------------------------------------------------------------------------
// Subscripts. stack is the topmost subscript operand (the target and the
// value already taken off); *consumed receives the operand slots used.
// ---------------------------------------------------------------------------
VariableRecord* subscripted_read(VariableRecord* target, int32_t subscript_count, int32_t kinds,
                                 VariableRecord** stack, int32_t* consumed);
void subscripted_store(VariableRecord* target, VariableRecord* value, int32_t subscript_count,
                       int32_t kinds, VariableRecord** stack, int32_t* consumed);
// The target of the system-variable forms (must be an array: MC_MUST_BE_ARRAY).
VariableRecord* system_variable_subscript_target(SystemVariable* variable, int32_t for_store);

// ---------------------------------------------------------------------------
// Counting loops. Each returns the position to go on at.
// ---------------------------------------------------------------------------
// OP_FOR / OP_FOR_STEP at instruction; *top is updated (3 or 4 operands popped).
// Each start counts in for_loop_entries (a loop entered afresh is told from
// one going on).
extern uint64_t for_loop_entries;
uint8_t* start_for_loop(uint8_t* instruction, VariableRecord*** top, CallFrame* frame);
// OP_END_FOR / OP_END_FOR_STEP at instruction.
uint8_t* end_for_loop(uint8_t* instruction, CallFrame* frame);

// The loop variable of a started loop, or null (a null location is MC_LOOP_VARIABLE_LOST).
inline VariableRecord* loop_variable(const uint8_t* for_instruction, CallFrame* frame,
                                     VariableRecord* locals) {
    (void)frame;
    const uint32_t location = code_u32(for_instruction, FOR_LOCATION);
    if (for_instruction[FOR_LOCAL_FLAG])
        return reinterpret_cast<VariableRecord*>(reinterpret_cast<uint8_t*>(locals) + location);
    return record_as<VariableRecord>(location);
}

// OP_CASE_TEST: compares candidate with selector; releases the candidate.
// True when they are equal.
int32_t case_test(VariableRecord* selector, VariableRecord* candidate);

// OP_DEREFERENCE: the heap variable a pointer designates.
VariableRecord* dereference_pointer(VariableRecord* pointer);

// A new 16-bit integer temporary.
VariableRecord* int16_result(int16_t value);
