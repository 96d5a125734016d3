// The array constructor: scalars and arrays joined along one dimension.
#pragma once

#include <cstdint>

#include "include/types.h"

// The result TypeCode of joining an operand of one type (first index) to
// what has been joined so far (second index).
extern const uint8_t concatenation_result_types[TYPE_COUNT][TYPE_COUNT];

// Joins operand_count operands (operands[0] is the first) along dimension
// index dimension (0 the first dimension, 1 the second, ...) into a new
// temporary array. The operands are left for the caller to release.
VariableRecord* concatenate_arrays(int32_t operand_count, VariableRecord** operands,
                                   int32_t dimension);
