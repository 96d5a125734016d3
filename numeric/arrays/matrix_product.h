// The matrix product of the two product operators: R[j, i] is the sum over k
// of A[j, k] B[k, i], the first subscript varying fastest in storage.
#pragma once

#include <cstdint>

#include "include/types.h"

// The operators' worker: form 0 takes A as the left operand, form 1 as the
// right one. Returns a new temporary; temporaries among the operands are
// released.
VariableRecord* matrix_product(VariableRecord* left, VariableRecord* right, int32_t form);

// The kernels: a0 rows of A and of R, inner length n, b1 columns of B and
// of R; R[j + i a0] = sum over k of A[j + k a0] B[k + i n].
void matrix_product_kernel_int32(int32_t a0, int32_t n, int32_t b1, const int32_t* a, const int32_t* b,
                                 int32_t* r);
void matrix_product_float(int32_t a0, int32_t n, int32_t b1, const float* a, const float* b, float* r);
void matrix_product_kernel_double(int32_t a0, int32_t n, int32_t b1, const double* a, const double* b,
                                  double* r);
void matrix_product_kernel_complex(int32_t a0, int32_t n, int32_t b1, const ComplexFloat* a,
                                   const ComplexFloat* b, ComplexFloat* r);
void matrix_product_kernel_dcomplex(int32_t a0, int32_t n, int32_t b1, const ComplexDouble* a,
                                    const ComplexDouble* b, ComplexDouble* r);

