// Smooth interpolation on the unit sphere.
#include "numeric/geometry/sphere_interpolation.h"

#include "include/message_codes.h"

void sphere_node_gradient(int32_t, int32_t, const float*, const float*, const float*, const float*, const int32_t*,
                          const int32_t*, float*, int32_t*) {
    raise_error(MC_KERNEL_ERROR, MSG_ERROR, "sphere interpolation is not built yet");
}

void sphere_interpolate_point(int32_t, double, double, const float*, const float*, const float*, const float*,
                              const int32_t*, const int32_t*, int32_t, const float*, int32_t*, float*, int32_t*) {
    raise_error(MC_KERNEL_ERROR, MSG_ERROR, "sphere interpolation is not built yet");
}

void givens_rotation(float*, float*, float*, float*) { raise_error(MC_KERNEL_ERROR, MSG_ERROR, "sphere interpolation is not built yet"); }

void apply_givens(int32_t, float, float, float*, float*, int32_t) {
    raise_error(MC_KERNEL_ERROR, MSG_ERROR, "sphere interpolation is not built yet");
}

float arc_length(const float*, const float*) { raise_error(MC_KERNEL_ERROR, MSG_ERROR, "sphere interpolation is not built yet"); }
