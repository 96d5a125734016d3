// Element-wise numeric builtins: the imaginary part and the conjugate of
// complex values, bit shifts of integers, rounding to 32-bit integers, and
// the math-error status.
#pragma once

#include <cstdint>

#include "include/builtin.h"

VariableRecord* imaginary_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* conjugate_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* bit_shift_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* round_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* ceiling_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* floor_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* math_error_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// Rounding modes of round_to_integer.
enum RoundingMode : int32_t {
    ROUND_NEAREST = 0,   // halves away from zero
    ROUND_CEILING = 1,
    ROUND_FLOOR = 2,
};
VariableRecord* round_to_integer(VariableRecord* argument, int32_t mode);

extern const BuiltinTable elementwise_builtin_functions;
