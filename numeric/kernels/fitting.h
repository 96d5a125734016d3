// Non-linear least-squares fitting (Levenberg-Marquardt) of a user model
// function, linear least squares on user basis functions (by singular value
// decomposition), the sort of one vector carrying another along, one Runge-Kutta step of a user system of differential
// equations.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "numeric/kernels/kernel_vectors.h"

// The model: at x with the parameters a[1..ma], the value and the
// derivatives by each parameter (dyda[1..ma]).
template <typename T> using FitModel = void (*)(T x, const KernelVector<T>& a, T* y, const KernelVector<T>& dyda, int32_t ma);

// The state one fit keeps from step to step (so that fits may nest).
template <typename T> struct FitState {
    int32_t fitted = 0;   // parameters with a set flag
    T previous_chisq = 0;
    KernelVector<T> trial, beta, step;
    KernelMatrix<T> oneda;
};

// One Levenberg-Marquardt step. damping < 0 initialises the state;
// damping 0 computes the covariance and curvature in full and releases the
// state. A singular system sets damping to -1 and releases the state.
template <typename T>
void levenberg_marquardt_step(const KernelVector<T>& x, const KernelVector<T>& y, const KernelVector<T>& sig,
                              int32_t ndata, const KernelVector<T>& a, const KernelVector<int32_t>& fit, int32_t ma,
                              const KernelMatrix<T>& covar, const KernelMatrix<T>& alpha, T* chisq, FitModel<T> model,
                              T* damping, FitState<T>& state);

// y[1..n] with derivatives dydx advanced from x by h into yout.
template <typename T> using Derivatives = void (*)(T x, const KernelVector<T>& y, const KernelVector<T>& dydx, int32_t n);
template <typename T>
void runge_kutta_step(const KernelVector<T>& y, const KernelVector<T>& dydx, int32_t n, T x, T h,
                      const KernelVector<T>& yout, Derivatives<T> derivatives);

VariableRecord* nonlinear_fit_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* linear_fit_svd_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// Sorts a ascending and rearranges b the same way, both in place.
VariableRecord* paired_vector_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* runge_kutta_step_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable fitting_builtin_functions;
extern const BuiltinTable fitting_builtin_procedures;
