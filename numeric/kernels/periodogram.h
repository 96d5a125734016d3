// LNP_TEST(x, y): the Lomb normalised periodogram of unevenly sampled data,
// its highest peak and that peak's significance.
#pragma once

#include "include/builtin.h"

extern const BuiltinTable periodogram_builtin_functions;
