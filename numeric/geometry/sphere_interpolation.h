// Smooth (C1) interpolation on the unit sphere over a Delaunay
// triangulation of its nodes: node gradients by weighted least squares in
// each node's tangent plane, values by cubic Hermite blending along great
// circle arcs inside triangles, first-order extrapolation beyond the
// boundary. Single precision throughout; node numbers are 1-based, arrays
// ordinary C arrays (node k's x is x[k - 1]); adjacency and end form the
// sphere adjacency of triangulation_formats.h and are never written.
#pragma once

#include <cstdint>

// Gradient at node k (three floats, tangent to the sphere at k).
// status: -1 when n < 7 or k is outside 1..n; -2 when the least-squares
// system stays ill-conditioned; otherwise the number of nodes used besides k.
void sphere_node_gradient(int32_t n, int32_t k, const float* x, const float* y, const float* z, const float* w,
                          const int32_t* adjacency, const int32_t* end, float* gradient, int32_t* status);

// The interpolated value at (latitude, longitude), in radians.
// gradient_flag 1: gradients[3 (k-1) .. 3 (k-1) + 2] hold node k's gradient;
// 0: gradients are estimated on demand (then n >= 7 is required).
// status: 0 interpolated; 1 extrapolated; -1 invalid input (n < 3, flag not
// 0 or 1, flag 0 with n < 7, start node outside 1..n); -2 the nodes lie on
// one great circle or a gradient estimate failed; -3 the extrapolation found
// no nearest boundary point. On success *start_node becomes the first vertex
// found, so that neighbouring points are located quickly. On a negative
// status *value is left as it was: the caller decides what failed points get.
void sphere_interpolate_point(int32_t n, double latitude, double longitude, const float* x, const float* y,
                              const float* z, const float* w, const int32_t* adjacency, const int32_t* end,
                              int32_t gradient_flag, const float* gradients, int32_t* start_node, float* value,
                              int32_t* status);

// Plane rotation taking (a, b) to (r, 0): a becomes r, b the value from
// which the rotation can be rebuilt; cosine and sine out.
void givens_rotation(float* a, float* b, float* cosine, float* sine);
// (u[i], v[i]) <- (c u[i] + s v[i], -s u[i] + c v[i]) for i < n, over
// vectors whose elements are `stride` floats apart.
void apply_givens(int32_t n, float cosine, float sine, float* u, float* v, int32_t stride = 1);

// Rotates one row (order + 1 floats: coefficients and right side) into an
// upper-triangular least-squares system of `order` rows stored row by row
// (order x (order + 1) floats), *rows counting the rows added so far: the
// first `order` rows fill the triangle, later ones are eliminated against
// it. The row is overwritten.
void givens_add_row(float* triangle, int32_t order, int32_t* rows, float* row);

// The angle between unit vectors p and q.
float arc_length(const float* p, const float* q);
