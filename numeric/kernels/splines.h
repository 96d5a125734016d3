// Cubic splines: the second derivatives through a set of points, with given
// or natural end slopes, and the spline's value at any abscissa.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "numeric/kernels/kernel_vectors.h"

// A slope at or above this asks for a natural end (second derivative zero).
constexpr double NATURAL_END_SLOPE = 0.99e30;

// x, y: 1..n; y2 receives the second derivatives. Fewer than two points is
// message MC_KERNEL_ERROR.
template <typename T>
void cubic_spline(const KernelVector<T>& x, const KernelVector<T>& y, int32_t n, T first_slope, T last_slope,
                  const KernelVector<T>& y2);
// The spline's value at the abscissa (xa ascending). Two equal abscissae
// around it are message MC_KERNEL_ERROR.
template <typename T>
void cubic_spline_value(const KernelVector<T>& xa, const KernelVector<T>& ya, const KernelVector<T>& y2a,
                        int32_t n, T x, T* y);

VariableRecord* spline_setup_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* spline_evaluate_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable spline_builtin_functions;
