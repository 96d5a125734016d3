// Edge operators on two-dimensional images (the Sobel and Roberts gradient
// magnitudes, as 16-bit integers) and the projection of an image along one
// angle, or the back-projection of one projection row into an image.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

VariableRecord* sobel_edge_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* roberts_edge_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// RIEMANN, projection, image, angle: adds the image into the projection
// (or, with BACKPROJECT, the projection back into the image) along the
// angle in radians, by the nearest sample, linearly (BILINEAR) or by cubic
// convolution (CUBIC).
VariableRecord* back_projection_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// The work of one angle: n projection samples p and an image of nx by ny
// pixels g; mode bits 1 linear, 2 cubic, 4 back-projection; cubic the
// parameter of the cubic convolution.
void project_row(float* p, int32_t n, float* g, int32_t nx, int32_t ny, float angle, float scale, int32_t mode,
                 const float centre[2], float ray_centre, float cubic);

extern const BuiltinTable edge_operator_builtin_functions;
extern const BuiltinTable projection_builtin_procedures;
