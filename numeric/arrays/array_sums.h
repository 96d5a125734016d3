// Array sums: the sum builtin and its per-type kernels.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// The skip-non-finite switch: one keyword target shared by the sum builtin
// and the two extremum builtins (non-zero: infinite and NaN elements are
// left out).
extern int32_t skip_non_finite_flag;

// sum_kernel(element pointer, element count, result pointer, step in
// elements): adds count elements taken every step elements and stores the
// sum at the result in the kernel's result type. The kernels read
// skip_non_finite_flag.
typedef void (*SumKernel)(const void* elements, int32_t count, void* result, int32_t step);

// Indexed by [double keyword][input TypeCode]; null and TYPE_UNDEFINED for
// the types the sum refuses.
extern const SumKernel sum_kernels[2][TYPE_COUNT];
extern const uint8_t sum_result_types[2][TYPE_COUNT];

// TOTAL(array [, dimension], DOUBLE=, NAN=)
VariableRecord* array_sum_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable array_sums_builtin_functions;
