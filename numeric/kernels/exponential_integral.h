// The special functions of two arguments: the beta function and the
// exponential integral E_n(x), element by element.
#pragma once

#include <cstdint>

#include "include/builtin.h"

// B(a, b) = Γ(a) Γ(b) / Γ(a + b).
template <typename T> T beta_function(T a, T b);
// E_n(x) by its continued fraction (x > 1) or its series; bad arguments and
// a failure to converge within limit steps are message MC_KERNEL_ERROR.
template <typename T> T exponential_integral(int32_t n, T x, int32_t limit, T eps);

VariableRecord* paired_special_function_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* exponential_integral_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable paired_special_builtin_functions;
