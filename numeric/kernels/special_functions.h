// Special functions: Bessel functions of integer order, the gamma function
// and its logarithm, the error function, the integral of the normal
// distribution, the Voigt profile and the finite test, with their builtins.
#pragma once

#include <cstdint>

#include "include/builtin.h"

// The order read by the order-n Bessel element functions.
extern int32_t bessel_order;

// The value ln_gamma gives at its poles (0 and the negative integers).
extern const double ln_gamma_pole_value;

// ln |Γ(x)|. At a pole, message MC_LN_GAMMA_POLE naming the function
// (execution continues) and ln_gamma_pole_value.
double ln_gamma(double x, const char* function_name = "LNGAMMA");
// sin(pi x), exact at the integers and without loss near them.
double sin_pi(double x);
// The sign of Γ(x): -1 for negative x whose integer part toward zero is
// even, else 1.
int32_t gamma_sign(double x);
// Γ(x), through ln_gamma.
double gamma_function(double x);
// The error function and the integral of the standard normal density up to x.
double error_function(double x);
double gaussian_integral(double x);
// The modified Bessel function of the first kind, orders 0, 1 and n >= 2.
double bessel_i0(double x);
double bessel_i1(double x);
double bessel_in(int32_t n, double x);
// The Voigt function H(a, u).
float voigt_profile(float a, float u);

VariableRecord* bessel_i_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* bessel_j_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* bessel_y_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* gamma_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* ln_gamma_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* error_function_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* gaussian_integral_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* voigt_profile_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* finite_test_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable special_function_builtin_functions;
