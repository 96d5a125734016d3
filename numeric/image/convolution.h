// Convolution of an array with a kernel array.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// CONVOL(array, kernel [, scale], CENTER=, /EDGE_TRUNCATE, /EDGE_WRAP): a new
// array of the input's type and dimensions.
VariableRecord* convolve_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable convolution_builtin_functions;
