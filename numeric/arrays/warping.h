// Polynomial warping of images and volumes.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// Fills the triangular difference table of a degree (rows 0 .. degree, row
// i holding i + 1 entries one after the other): entry (i, j) is the j-th
// forward difference of x^i at 0.
void difference_table(float* table, int32_t degree);

// The forward differences at x = 0 of the polynomial with the coefficients
// (ascending powers), from the table of the running warp.
void poly_to_differences(const float* coefficients, float* output, int32_t degree);

// POLY_2D(input, P, Q [, R] [, interpolation [, output dimensions...]],
// CUBIC=, DIRECT=, MISSING=): the input resampled at the positions the
// coefficient arrays give.
VariableRecord* polynomial_warp_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable warping_builtin_functions;
