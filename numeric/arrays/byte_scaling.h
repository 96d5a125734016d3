// Byte scaling and histograms.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// BYTSCL(array [, min [, max]], MAX=, MIN=, NAN=, TOP=): a byte array of the
// argument's dimensions. The graphics routines call it with their own
// argument vectors.
VariableRecord* byte_scale_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// HISTOGRAM(array, BINSIZE=, INPUT=, MAX=, MIN=, NAN=, OMAX=, OMIN=,
// REVERSE_INDICES=): the counts of the bins, a 32-bit integer vector.
VariableRecord* histogram_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable byte_scaling_builtin_functions;
