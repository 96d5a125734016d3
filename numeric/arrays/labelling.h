// Connected-component labelling of two-dimensional arrays.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// LABEL_REGION(image, /ALL_NEIGHBORS): the regions of non-zero pixels
// numbered from 1 in raster order (16-bit labels, 32-bit when more than
// 32767 regions need them); the first row and the first and last columns
// are 0.
VariableRecord* connected_components_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable labelling_builtin_functions;
