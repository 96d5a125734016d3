// Smooth interpolation on the unit sphere.
#include "numeric/geometry/sphere_interpolation.h"

#include "numeric/kernels/kernel_vectors.h"

void sphere_node_gradient(int32_t, int32_t, const float*, const float*, const float*, const float*, const int32_t*,
                          const int32_t*, float*, int32_t*) {
    kernel_error("sphere interpolation is not built yet");
}

void sphere_interpolate_point(int32_t, double, double, const float*, const float*, const float*, const float*,
                              const int32_t*, const int32_t*, int32_t, const float*, int32_t*, float*, int32_t*) {
    kernel_error("sphere interpolation is not built yet");
}

void givens_rotation(float*, float*, float*, float*) { kernel_error("sphere interpolation is not built yet"); }

void apply_givens(int32_t, float, float, float*, float*, int32_t) {
    kernel_error("sphere interpolation is not built yet");
}

float arc_length(const float*, const float*) { kernel_error("sphere interpolation is not built yet"); }
