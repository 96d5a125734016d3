// Matrix inversion by Gauss-Jordan elimination with pivot search along the
// pivot row and column interchanges, for float, double, complex and double
// complex matrices; and the builtin entry that inverts a copy of a matrix.
#pragma once

#include <cstdint>

#include "include/types.h"

// Pivots whose magnitude is below this give status 2 (the inverse is computed).
extern const double inversion_small_pivot;

enum InversionStatus : int32_t {
    INVERSION_DONE = 0,
    INVERSION_SINGULAR = 1,      // a pivot was exactly zero; the matrix is left partly reduced
    INVERSION_SMALL_PIVOT = 2,   // a pivot was below inversion_small_pivot
};

// Inverts the n x n matrix in place. pivot_column and pivot_row hold n
// elements of the matrix's type, permutation n integers.
int32_t invert_gauss_jordan(float* a, float* pivot_column, float* pivot_row, int32_t* permutation, int32_t n);
int32_t invert_gauss_jordan(double* a, double* pivot_column, double* pivot_row, int32_t* permutation,
                            int32_t n);
int32_t invert_gauss_jordan(ComplexFloat* a, ComplexFloat* pivot_column, ComplexFloat* pivot_row,
                            int32_t* permutation, int32_t n);
int32_t invert_gauss_jordan(ComplexDouble* a, ComplexDouble* pivot_column, ComplexDouble* pivot_row,
                            int32_t* permutation, int32_t n);

// The complex operations of the complex members.
ComplexFloat complex_subtract(ComplexFloat a, ComplexFloat b);
ComplexFloat complex_negate(ComplexFloat a);
ComplexFloat complex_multiply(ComplexFloat a, ComplexFloat b);
ComplexFloat complex_reciprocal(ComplexFloat a);
float complex_modulus(ComplexFloat a);
ComplexDouble complex_subtract(ComplexDouble a, ComplexDouble b);
ComplexDouble complex_negate(ComplexDouble a);
ComplexDouble complex_multiply(ComplexDouble a, ComplexDouble b);
ComplexDouble complex_reciprocal(ComplexDouble a);
double complex_modulus(ComplexDouble a);

// INVERT(matrix [, status], /DOUBLE): the inverse as a temporary. Without a
// status argument a singular matrix is reported by a message (action continue).
VariableRecord* invert_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
