// Roots of systems of non-linear equations given by a user function:
// Newton's method and Broyden's secant method, each with a line search that
// keeps it globally convergent.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "numeric/kernels/kernel_vectors.h"

// f(x[1..n]) into fvec[1..n].
template <typename T> using VectorFunction = void (*)(const KernelVector<T>& x, const KernelVector<T>& fvec, int32_t n);

struct NewtonSettings {
    double eps;        // the line search's smallest relative step
    int32_t itmax;
    double stepmax;    // the largest step, as a multiple of max(|x|, n)
    double tolf;       // convergence on the function values
    double tolmin;     // a spurious convergence on the gradient
    double tolx;       // convergence on x
};

// x[1..n] moves to a root. check: 0 a root, 1 a local minimum of |f|^2
// that is no root. Too many iterations is message MC_KERNEL_ERROR.
template <typename T>
void newton_solve(const KernelVector<T>& x, int32_t n, int32_t* check, VectorFunction<T> f,
                  const NewtonSettings& settings);

// As newton_solve, with the Jacobian computed once by differences and then
// kept up to date by Broyden's rank-one updates of its QR factors. settings.eps
// is the relative size below which a change of f counts as noise.
template <typename T>
void broyden_solve(const KernelVector<T>& x, int32_t n, int32_t* check, VectorFunction<T> f,
                   const NewtonSettings& settings);

VariableRecord* solve_nonlinear_newton_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

VariableRecord* solve_nonlinear_broyden_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable nonlinear_system_builtin_functions;
