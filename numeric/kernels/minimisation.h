// Minimisation of a user function of n variables: the quasi-Newton method
// with the function's gradient (the Hessian's inverse built up by the
// Broyden-Fletcher-Goldfarb-Shanno update), and the direction-set method
// without it (one-dimensional minimisations along a set of directions that
// is renewed as it goes).
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "numeric/kernels/kernel_vectors.h"

// f(x[1..n]).
template <typename T> using ScalarFunction = T (*)(const KernelVector<T>& x, int32_t n);
// The gradient of f at x[1..n] into g[1..n].
template <typename T> using GradientFunction = void (*)(const KernelVector<T>& x, const KernelVector<T>& g, int32_t n);

struct QuasiNewtonSettings {
    int32_t itmax;
    double eps;      // the machine's relative precision, for the Hessian update's test
    double tolx;     // convergence on the point
    double stepmax;  // the largest step, as a multiple of max(|p|, n)
};

// p[1..n] moves to a minimum of f; the search stops when the gradient,
// scaled by the point and the value, falls below gtol, or the step below
// settings.tolx. Too many iterations is message MC_KERNEL_ERROR.
template <typename T>
void quasi_newton_minimise(const KernelVector<T>& p, int32_t n, T gtol, int32_t* iterations, T* fret,
                           ScalarFunction<T> f, GradientFunction<T> gradient, const QuasiNewtonSettings& settings);

// p[1..n] moves to a minimum of f; the columns of xi[1..n][1..n] are the
// starting directions and hold the final ones. Stops when one sweep lowers
// the value by less than ftol relative to it.
template <typename T>
void direction_set_minimise(const KernelVector<T>& p, const KernelMatrix<T>& xi, int32_t n, T ftol,
                            int32_t* iterations, T* fret, ScalarFunction<T> f, int32_t itmax);

VariableRecord* minimise_gradient_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* minimise_direction_set_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable minimisation_builtin_procedures;
