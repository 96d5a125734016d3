// Integer-factor resizing of numeric arrays.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// REBIN(array, d1 [, d2 ...], /SAMPLE): every dimension enlarged or reduced
// by a whole factor (omitted dimensions become 1); the argument itself when
// nothing changes.
VariableRecord* resize_by_factors_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable resizing_builtin_functions;
