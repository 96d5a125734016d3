// Typed kernels of the decoded form's expression plans (quickening).
//
// A plan whose operands were, when it first ran, plain scalars of types for
// which every operator's result type is one of two kinds gets a kernel
// specialised to its operators and that kind; later runs with operands of
// the same types take it, others the plan's general evaluation:
//   - real kernels: +, -, * and / whose every result type is float or
//     double (an operand of a real type in each), each operand converted to
//     the result type and one operation there, as the direct paths do;
//   - integer kernels: +, -, * (wrapping), MOD (a divisor of 0 declines, for
//     the general path to set the math-error flag), AND, OR and the
//     comparisons on integer operands, on the operands' 32-bit values; the
//     result has the larger operand type (a byte for a comparison), and
//     where an inner +, - or * has a 16-bit or byte result its value wraps
//     to that type before the outer operator takes it (the caller wraps
//     the outer result).
// A leaf reaches a real kernel as a double (exact for every type it can
// have) and an integer kernel as its 32-bit value.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "core/vm/decoded_code.h"
#include "core/vm/instructions.h"

namespace expression_kernels {

// The operators of each kind, in table order.
constexpr uint8_t REAL_OPERATORS[] = {OP_ADD, OP_SUBTRACT, OP_MULTIPLY, OP_DIVIDE};
constexpr uint8_t INTEGER_OPERATORS[] = {OP_ADD, OP_SUBTRACT, OP_MULTIPLY, OP_MODULO, OP_AND, OP_OR,
                                         OP_EQ,  OP_NE,       OP_LE,       OP_LT,     OP_GE,  OP_GT};
constexpr int32_t REAL_COUNT = 4;
constexpr int32_t INTEGER_COUNT = 12;

constexpr int32_t real_slot(uint8_t op) {
    for (int32_t i = 0; i < REAL_COUNT; ++i)
        if (REAL_OPERATORS[i] == op) return i;
    return -1;
}
constexpr int32_t integer_slot(uint8_t op) {
    for (int32_t i = 0; i < INTEGER_COUNT; ++i)
        if (INTEGER_OPERATORS[i] == op) return i;
    return -1;
}
constexpr bool is_comparison(uint8_t op) { return op >= OP_EQ && op <= OP_GT; }

template <uint8_t OP, typename T> [[gnu::always_inline]] inline T real_operation(T a, T b) {
    if constexpr (OP == OP_ADD) return a + b;
    else if constexpr (OP == OP_SUBTRACT) return a - b;
    else if constexpr (OP == OP_MULTIPLY) return a * b;
    else return a / b;
}

// Real kernels: (a, b, c) to the outer result as a double (a float result
// held exactly). INNER_FLOAT / OUTER_FLOAT: the result types are float.
using RealKernel = double (*)(double a, double b, double c);

template <int32_t SHAPE, uint8_t OP, uint8_t INNER, bool INNER_FLOAT, bool OUTER_FLOAT>
double real_kernel(double a, double b, double c) {
    using Outer = std::conditional_t<OUTER_FLOAT, float, double>;
    using Inner = std::conditional_t<INNER_FLOAT, float, double>;
    if constexpr (SHAPE == SHAPE_PAIR) {
        return real_operation<OP, Outer>(static_cast<Outer>(a), static_cast<Outer>(b));
    } else if constexpr (SHAPE == SHAPE_RIGHT) {
        const Inner t = real_operation<INNER, Inner>(static_cast<Inner>(b), static_cast<Inner>(c));
        return real_operation<OP, Outer>(static_cast<Outer>(a), static_cast<Outer>(t));
    } else {
        const Inner t = real_operation<INNER, Inner>(static_cast<Inner>(a), static_cast<Inner>(b));
        return real_operation<OP, Outer>(static_cast<Outer>(t), static_cast<Outer>(c));
    }
}

template <uint8_t OP> [[gnu::always_inline]] inline bool integer_operation(int32_t a, int32_t b, int32_t* r) {
    const uint32_t x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
    if constexpr (OP == OP_ADD) *r = static_cast<int32_t>(x + y);
    else if constexpr (OP == OP_SUBTRACT) *r = static_cast<int32_t>(x - y);
    else if constexpr (OP == OP_MULTIPLY) *r = static_cast<int32_t>(x * y);
    else if constexpr (OP == OP_MODULO) {
        if (b == 0) return false;
        *r = b == -1 ? 0 : a % b;
    } else if constexpr (OP == OP_AND) *r = a & b;
    else if constexpr (OP == OP_OR) *r = a | b;
    else if constexpr (OP == OP_EQ) *r = a == b;
    else if constexpr (OP == OP_NE) *r = a != b;
    else if constexpr (OP == OP_LE) *r = a <= b;
    else if constexpr (OP == OP_LT) *r = a < b;
    else if constexpr (OP == OP_GE) *r = a >= b;
    else *r = a > b;
    return true;
}

// Integer kernels: false when an operator declines.
using IntegerKernel = bool (*)(int32_t a, int32_t b, int32_t c, int32_t* result);

template <int32_t SHAPE, uint8_t OP, uint8_t INNER>
bool integer_kernel(int32_t a, int32_t b, int32_t c, int32_t* result) {
    if constexpr (SHAPE == SHAPE_PAIR) {
        return integer_operation<OP>(a, b, result);
    } else if constexpr (SHAPE == SHAPE_RIGHT) {
        int32_t t;
        return integer_operation<INNER>(b, c, &t) && integer_operation<OP>(a, t, result);
    } else {
        int32_t t;
        return integer_operation<INNER>(a, b, &t) && integer_operation<OP>(t, c, result);
    }
}

// The wrapping of an integer result to 16 bits (WRAP 1) or a byte (WRAP 2).
template <int32_t WRAP> [[gnu::always_inline]] inline int32_t wrapped(int32_t x) {
    if constexpr (WRAP == 1) return static_cast<int16_t>(static_cast<uint16_t>(x));
    else if constexpr (WRAP == 2) return static_cast<uint8_t>(x);
    else return x;
}

// Integer kernels of SHAPE_RIGHT or SHAPE_LEFT whose inner +, - or * has a
// narrow result (WRAP 1 or 2).
template <int32_t SHAPE, uint8_t OP, uint8_t INNER, int32_t WRAP>
bool narrow_inner_kernel(int32_t a, int32_t b, int32_t c, int32_t* result) {
    int32_t t;
    if constexpr (SHAPE == SHAPE_RIGHT) {
        integer_operation<INNER>(b, c, &t);
        return integer_operation<OP>(a, wrapped<WRAP>(t), result);
    } else {
        integer_operation<INNER>(a, b, &t);
        return integer_operation<OP>(wrapped<WRAP>(t), c, result);
    }
}

// The tables: [shape][outer][inner] (and the float choices of the real ones).
template <int32_t SHAPE, size_t... I>
constexpr std::array<RealKernel, sizeof...(I)> real_table(std::index_sequence<I...>) {
    // index: ((outer * 4 + inner) * 2 + inner_float) * 2 + outer_float
    return {&real_kernel<SHAPE, REAL_OPERATORS[I / 16], REAL_OPERATORS[(I / 4) % 4], ((I / 2) % 2) != 0,
                         (I % 2) != 0>...};
}
template <int32_t SHAPE, size_t... I>
constexpr std::array<IntegerKernel, sizeof...(I)> integer_table(std::index_sequence<I...>) {
    return {&integer_kernel<SHAPE, INTEGER_OPERATORS[I / INTEGER_COUNT], INTEGER_OPERATORS[I % INTEGER_COUNT]>...};
}

// [(shape - 1) * 2 + wrap - 1][outer * 3 + inner], inner one of +, - and *.
constexpr int32_t NARROW_INNER_COUNT = 3;
template <int32_t SHAPE, int32_t WRAP, size_t... I>
constexpr std::array<IntegerKernel, sizeof...(I)> narrow_inner_table(std::index_sequence<I...>) {
    return {&narrow_inner_kernel<SHAPE, INTEGER_OPERATORS[I / NARROW_INNER_COUNT],
                                 INTEGER_OPERATORS[I % NARROW_INNER_COUNT], WRAP>...};
}

inline constexpr std::array<std::array<RealKernel, 64>, 3> real_kernels = {
    real_table<SHAPE_PAIR>(std::make_index_sequence<64>()),
    real_table<SHAPE_RIGHT>(std::make_index_sequence<64>()),
    real_table<SHAPE_LEFT>(std::make_index_sequence<64>())};
inline constexpr std::array<std::array<IntegerKernel, INTEGER_COUNT * INTEGER_COUNT>, 3> integer_kernels = {
    integer_table<SHAPE_PAIR>(std::make_index_sequence<INTEGER_COUNT * INTEGER_COUNT>()),
    integer_table<SHAPE_RIGHT>(std::make_index_sequence<INTEGER_COUNT * INTEGER_COUNT>()),
    integer_table<SHAPE_LEFT>(std::make_index_sequence<INTEGER_COUNT * INTEGER_COUNT>())};

constexpr size_t NARROW_INNER_KERNELS = INTEGER_COUNT * NARROW_INNER_COUNT;
inline constexpr std::array<std::array<IntegerKernel, NARROW_INNER_KERNELS>, 4> narrow_inner_kernels = {
    narrow_inner_table<SHAPE_RIGHT, 1>(std::make_index_sequence<NARROW_INNER_KERNELS>()),
    narrow_inner_table<SHAPE_RIGHT, 2>(std::make_index_sequence<NARROW_INNER_KERNELS>()),
    narrow_inner_table<SHAPE_LEFT, 1>(std::make_index_sequence<NARROW_INNER_KERNELS>()),
    narrow_inner_table<SHAPE_LEFT, 2>(std::make_index_sequence<NARROW_INNER_KERNELS>())};

}  // namespace expression_kernels
