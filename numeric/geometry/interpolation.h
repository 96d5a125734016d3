// Interpolation of one-, two- and three-dimensional arrays at fractional
// subscripts: linear in every rank, cubic convolution in one and two
// dimensions. Subscripts outside the array read the nearest edge element,
// or give a fixed outside value when one is asked for.
#pragma once

#include <cstdint>

#include "include/types.h"

// The parameter a of the cubic convolution kernel (-1 unless a call sets it).
extern float cubic_parameter;

// How a kernel call treats cubic convolution and outside subscripts.
struct InterpolationOptions {
    bool cubic;                     // cubic convolution (one and two dimensions)
    bool outside_given;             // outside subscripts give outside_value
    alignas(16) unsigned char outside_value[16];   // the outside value in the array's type
};

// The one-dimensional slack past the last element that still reads it.
extern const float last_element_slack;

// Where subscript s falls on a dimension of length d: the index and the
// fraction toward the next element; true when s is outside the dimension.
// one_dimension gives the slack past the last element.
bool locate_subscript(float s, int32_t d, bool one_dimension, int32_t* index, float* fraction);

// The value at fraction t between p0 and p1 of four consecutive samples.
float cubic_convolution(float pm1, float p0, float p1, float p2, float t);
double cubic_convolution(double pm1, double p0, double p1, double p2, double t);

// The kernels write n (nx * ny [* nz]) elements of the type into out. In
// point mode (tensor_grid false) the caller passes ny = nz = 1 and the i-th
// point is (x[i], y[i], z[i]).
void interpolate_1d(const float* x, const void* data, int32_t n, int32_t d0, void* out, int32_t type,
                    const InterpolationOptions& options);
void interpolate_2d(const float* x, const float* y, const void* data, int32_t nx, int32_t ny, int32_t d0,
                    int32_t d1, bool tensor_grid, void* out, int32_t type, const InterpolationOptions& options);
void interpolate_3d(const float* x, const float* y, const float* z, const void* data, int32_t nx, int32_t ny,
                    int32_t nz, int32_t d0, int32_t d1, int32_t d2, bool tensor_grid, void* out, int32_t type,
                    const InterpolationOptions& options);

// INTERPOLATE(array, x [, y [, z]], CUBIC=a, /GRID, MISSING=value).
VariableRecord* interpolate_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
