// The element kernels of the binary operators: one kernel per operator and
// computation type, each called once over all elements of an operation.
#pragma once

#include <cstdint>

#include "include/types.h"

// element_kernel(left data, right data, result data, n, left_is_array,
// right_is_array). An operand whose flag is 1 supplies n elements, one per
// step; 0 means one value used for every element. The result receives n
// elements and may be the storage of an array operand: each step reads its
// two inputs before it writes its result.
typedef void (*ElementKernel)(const void* left, const void* right, void* result, int32_t n,
                              int32_t left_is_array, int32_t right_is_array);

// The operators, in the order of their descriptors.
enum OperatorIndex : int32_t {
    OPERATOR_ADD = 0,
    OPERATOR_SUBTRACT = 1,
    OPERATOR_MULTIPLY = 2,
    OPERATOR_DIVIDE = 3,
    OPERATOR_MINIMUM = 4,
    OPERATOR_MAXIMUM = 5,
    OPERATOR_MODULO = 6,
    OPERATOR_AND = 7,
    OPERATOR_OR = 8,
    OPERATOR_XOR = 9,
    OPERATOR_POWER_INTEGER = 10,   // the exponent is a 32-bit integer
    OPERATOR_POWER_REAL = 11,
    OPERATOR_EQ = 12,
    OPERATOR_NE = 13,
    OPERATOR_LE = 14,
    OPERATOR_LT = 15,
    OPERATOR_GE = 16,
    OPERATOR_GT = 17,
};
constexpr int32_t OPERATOR_COUNT = 18;

// Whether the operator has a kernel that computes in the type.
constexpr bool has_element_kernel(int32_t op, int32_t type) {
    const bool integer = type >= TYPE_BYTE && type <= TYPE_INT32;
    const bool real = type == TYPE_FLOAT || type == TYPE_DOUBLE;
    const bool complex = type == TYPE_COMPLEX || type == TYPE_DOUBLE_COMPLEX;
    switch (op) {
    case OPERATOR_ADD: return integer || real || complex || type == TYPE_STRING;
    case OPERATOR_SUBTRACT:
    case OPERATOR_MULTIPLY:
    case OPERATOR_DIVIDE:
    case OPERATOR_POWER_INTEGER: return integer || real || complex;
    case OPERATOR_MINIMUM:
    case OPERATOR_MAXIMUM:
    case OPERATOR_MODULO:
    case OPERATOR_AND:
    case OPERATOR_OR: return integer || real;
    case OPERATOR_XOR: return integer;
    case OPERATOR_POWER_REAL: return real || complex;
    case OPERATOR_EQ:
    case OPERATOR_NE:
        return integer || real || complex || type == TYPE_STRING || type == TYPE_POINTER ||
               type == TYPE_OBJECT;
    case OPERATOR_LE:
    case OPERATOR_LT:
    case OPERATOR_GE:
    case OPERATOR_GT: return integer || real || type == TYPE_STRING;
    default: return false;
    }
}

// The kernel of an operator for operands of one computation type (defined
// for the pairs has_element_kernel admits). The result elements are of that
// type, bytes for the comparisons; the exponent of OPERATOR_POWER_INTEGER is
// a 32-bit integer whatever the base's type.
template <int Operator, int Type>
void element_kernel(const void* left, const void* right, void* result, int32_t n,
                    int32_t left_is_array, int32_t right_is_array);

// Double-precision two-argument arc tangent: each result is the angle of the
// point (right element, left element).
void arc_tangent_kernel(const void* left, const void* right, void* result, int32_t n,
                        int32_t left_is_array, int32_t right_is_array);

// ---------------------------------------------------------------------------
// Complex arithmetic shared with the unary operations
// ---------------------------------------------------------------------------
inline ComplexFloat complex_multiply(ComplexFloat a, ComplexFloat b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline ComplexDouble complex_multiply(ComplexDouble a, ComplexDouble b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
// a / b without scaling: a zero divisor gives infinities or NaNs.
inline ComplexFloat complex_divide(ComplexFloat a, ComplexFloat b) {
    float s = b.re * b.re + b.im * b.im;
    return {(a.re * b.re + a.im * b.im) / s, (a.im * b.re - a.re * b.im) / s};
}
inline ComplexDouble complex_divide(ComplexDouble a, ComplexDouble b) {
    double s = b.re * b.re + b.im * b.im;
    return {(a.re * b.re + a.im * b.im) / s, (a.im * b.re - a.re * b.im) / s};
}
