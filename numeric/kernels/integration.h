// Integration of a user function between bounds: the closed rule (Simpson's
// rule by trapezoid refinement), Romberg integration, and Romberg
// integration on open intervals with five midpoint rules (plain, an
// infinite upper bound with exponential decay, a change of variable for
// infinite ranges, and inverse square-root singularities at either end).
#pragma once

#include <cstdint>

#include "include/builtin.h"

template <typename T> using IntegrandFunction = T (*)(T);
// The midpoint rule of an open interval: the n-th refinement of the
// estimate s (n counted from 1).
template <typename T> using MidpointRule = T (*)(IntegrandFunction<T> f, T a, T b, int32_t n, T s);

// The kernels; a failure to converge is message MC_KERNEL_ERROR.
template <typename T> T integrate_closed(IntegrandFunction<T> f, T a, T b, T eps, int32_t jmax);
template <typename T> T integrate_romberg(IntegrandFunction<T> f, T a, T b, T eps, int32_t jmax, int32_t k);
template <typename T>
T integrate_open(IntegrandFunction<T> f, T a, T b, MidpointRule<T> rule, T eps, int32_t jmax, int32_t k);

// The rule tables by rule number 0..4, per precision.
extern const MidpointRule<float> float_midpoint_rules[5];
extern const MidpointRule<double> double_midpoint_rules[5];

VariableRecord* integrate_closed_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* integrate_romberg_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* integrate_open_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable integration_builtin_functions;
