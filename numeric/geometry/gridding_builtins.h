// The interpolation and gridding builtins: INTERPOLATE and TRIGRID.
#pragma once

#include "include/builtin.h"

extern const BuiltinTable gridding_builtin_functions;
