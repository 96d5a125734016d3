// The discrete Fourier transform of arrays of any number of dimensions and
// any lengths: mixed-radix Stockham stages (radix 4 and 2 for the
// power-of-two part, 3, 5 and a general odd radix for small factors) and
// Bluestein's chirp transform for lengths with a prime factor above 64.
#pragma once

#include <complex>
#include <cstdint>

#include "include/builtin.h"

// Transforms data in place, without normalisation:
// X[k] = sum over j of x[j] exp(s 2 pi i sum_d j_d k_d / L_d), s = -1 when
// direction < 0, else +1. Nothing is done when dimension_count < 1 or a
// length is below 1. input_is_complex 0 says every imaginary part is 0.
template <typename T>
void fft_kernel(std::complex<T>* data, const int32_t* lengths, int32_t dimension_count, int32_t direction,
                int32_t input_is_complex);

// FFT(array [, direction], /INVERSE, /OVERWRITE, /DOUBLE).
extern const BuiltinTable fft_builtin_functions;
