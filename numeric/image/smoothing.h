// Boxcar smoothing: the running mean over a box of odd width.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// The edge keyword's target, shared with the convolution: 0 leaves the
// borders alone, 1 repeats (clamps to) the edge values, any other non-zero
// value wraps around. Cleared at every call of either routine.
extern int32_t filter_edge_mode;

// SMOOTH(array, width, /EDGE_TRUNCATE, /NAN): a new array of the input's type
// and dimensions.
VariableRecord* smooth_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable smoothing_builtin_functions;
