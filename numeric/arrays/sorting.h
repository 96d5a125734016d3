// Sorting: the index vector that lists a value's elements in ascending order.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// SORT(value): 32-bit subscripts of the elements in ascending order; NaN
// sorts after every number.
VariableRecord* sort_indices_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable sorting_builtin_functions;
