// Delaunay triangulation on the unit sphere.
#include "numeric/geometry/sphere_triangulation.h"

#include "include/message_codes.h"

void sphere_triangulate(int32_t, const float*, const float*, const float*, int32_t*, int32_t*, int32_t*) {
    raise_error(MC_KERNEL_ERROR, MSG_ERROR, "sphere triangulation is not built yet");
}

void sphere_locate(int32_t, const float*, int32_t, const float*, const float*, const float*, const int32_t*,
                   const int32_t*, float*, float*, float*, int32_t*, int32_t*, int32_t*) {
    raise_error(MC_KERNEL_ERROR, MSG_ERROR, "sphere triangulation is not built yet");
}

int32_t adjacency_index(int32_t v, int32_t w, const int32_t* adjacency, const int32_t* end) {
    const int32_t first = v > 1 ? end[v - 2] + 1 : 1;
    for (int32_t at = end[v - 1]; at >= first; --at)
        if (adjacency[at - 1] == w) return at;
    return 0;
}

double sphere_orientation(const float* p, const float* q, const float* r) {
    const double cx = static_cast<double>(p[1]) * q[2] - static_cast<double>(p[2]) * q[1];
    const double cy = static_cast<double>(p[2]) * q[0] - static_cast<double>(p[0]) * q[2];
    const double cz = static_cast<double>(p[0]) * q[1] - static_cast<double>(p[1]) * q[0];
    return cx * r[0] + cy * r[1] + cz * r[2];
}
