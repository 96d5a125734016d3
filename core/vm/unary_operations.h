// Unary operations: negation and NOT, and the builtins that apply one
// elementary function to every element of a value, all through one
// dispatcher and one kind of table.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// Unary kernel: n elements read from the source and written to the result;
// the two may be the same storage.
typedef void (*UnaryKernel)(const void* source, void* result, int32_t n);

struct UnaryOperationTable {
    const uint8_t* result_types;        // 12 bytes by the operand's TypeCode
    const uint8_t* computation_types;   // 12 bytes: the type the operand is converted to
    UnaryKernel kernels[TYPE_COUNT];    // by the operand's TypeCode
};

enum UnaryTableIndex : int32_t {
    UNARY_NEGATE = 0,
    UNARY_NOT = 1,
    UNARY_ABSOLUTE = 2,
    UNARY_ARC_TANGENT = 3,
    UNARY_EXPONENTIAL = 4,
    UNARY_LOGARITHM = 5,
    UNARY_LOGARITHM_10 = 6,
    UNARY_SQUARE_ROOT = 7,
    UNARY_SINE = 8,
    UNARY_COSINE = 9,
    UNARY_TANGENT = 10,
    UNARY_ARC_SINE = 11,
    UNARY_ARC_COSINE = 12,
    UNARY_HYPERBOLIC_SINE = 13,
    UNARY_HYPERBOLIC_COSINE = 14,
    UNARY_HYPERBOLIC_TANGENT = 15,
};
constexpr int32_t UNARY_TABLE_COUNT = 16;

extern const UnaryOperationTable unary_operation_tables[UNARY_TABLE_COUNT];

// The elementary function that the generic real kernels apply (a
// VectorMathFunction).
extern int32_t current_real_function;

// Applies the table's operation to the first argument and returns a new
// temporary. A temporary array argument may be consumed (its array becomes
// the result); a scalar argument is left for the caller to release.
VariableRecord* apply_unary_operation(int32_t argc, VariableRecord** argv,
                                      const UnaryOperationTable* table);

// Builtins.
VariableRecord* absolute_value_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* arc_tangent_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// One builtin per elementary function; Table is its UnaryTableIndex (4 .. 15).
template <int Table>
VariableRecord* elementary_function_builtin(int32_t argc, VariableRecord** argv,
                                            const char* keywords);

extern const BuiltinTable unary_builtin_functions;

// Complex elementary functions, one element at a time (also used by the
// complex power of the binary operators).
ComplexFloat complex_exponential(ComplexFloat z);
ComplexDouble complex_exponential(ComplexDouble z);
ComplexFloat complex_logarithm(ComplexFloat z);
ComplexDouble complex_logarithm(ComplexDouble z);
