// MACHAR(/DOUBLE): the parameters of the floating-point arithmetic, found by
// Cody's algorithm, as a structure of the float or double form.
#pragma once

#include "include/builtin.h"

extern const BuiltinTable machine_parameters_builtin_functions;
