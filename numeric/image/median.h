// The median of an array, and the median filter.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// MEDIAN(array [, width], /EVEN): the median of all elements (a float), or
// the array filtered by a sliding median of the width (one or two
// dimensions; bytes stay bytes, every other type gives floats).
VariableRecord* median_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// Reorders data[left .. right] so that data[k] holds the value it would hold
// were the range sorted ascending, none before it greater and none after it
// smaller.
void select_kth_float(float* data, int32_t left, int32_t right, int32_t k);

extern const BuiltinTable median_builtin_functions;
