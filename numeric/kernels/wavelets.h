// Discrete wavelet transforms with Daubechies filters of 4, 12 or 20
// coefficients, over arrays of any number of dimensions (every length a
// power of two).
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "numeric/kernels/kernel_vectors.h"

// One filter step over a[1..n]: forward (direction >= 0) or inverse.
template <typename T> using WaveletStep = void (*)(const KernelVector<T>& a, int32_t n, int32_t direction);

// The filter set-up of the general step (12 or 20 coefficients).
void wavelet_filter_setup(int32_t count);
template <typename T> void daubechies4_step(const KernelVector<T>& a, int32_t n, int32_t direction);
template <typename T> void wavelet_filter_step(const KernelVector<T>& a, int32_t n, int32_t direction);
// The transform of data[1..] with the lengths dims[1..ndim] (first fastest).
template <typename T>
void wavelet_transform(const KernelVector<T>& data, const int32_t* dims, int32_t ndim, int32_t direction,
                       WaveletStep<T> step);

VariableRecord* wavelet_transform_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable wavelet_builtin_functions;
