// Delaunay triangulation of nodes on the unit sphere, incremental with arc
// swaps, written out as a compact sphere adjacency (see
// triangulation_formats.h). Node numbers are 1-based; arrays are ordinary C
// arrays (node k's x is x[k - 1]).
#pragma once

#include <cstdint>

// Triangulates nodes 1..n given as unit vectors x, y, z. adjacency has room
// for 6n entries and end for n. status: 0 success; 1 when n < 3; 2 when the
// first three nodes lie on one great circle (nothing is written then). The
// caller arranges the third node off the great circle of the first two.
void sphere_triangulate(int32_t n, const float* x, const float* y, const float* z, int32_t* adjacency,
                        int32_t* end, int32_t* status);

// Locates point p (a unit vector) in the triangulation of nodes 1..n, the
// walk starting at node start. Results:
// - inside triangle (i1, i2, i3), counter-clockwise: i3 != 0, with
//   b1, b2, b3 its unnormalised barycentric coordinates (non-negative);
// - outside the boundary: i3 = 0 and i1, i2 the counter-clockwise and the
//   clockwise end of the chain of boundary nodes visible from p (i1 = i2
//   when every boundary node is visible);
// - all nodes and p on one great circle: i1 = i2 = i3 = 0.
// Raises MC_SPHERE_TRIANGULATION (-340) when the walk does not settle.
void sphere_locate(int32_t start, const float* p, int32_t n, const float* x, const float* y, const float* z,
                   const int32_t* adjacency, const int32_t* end, float* b1, float* b2, float* b3, int32_t* i1,
                   int32_t* i2, int32_t* i3);

// The 1-based position of neighbour w in node v's block, searched backwards
// from end[v - 1]; 0 when w is not there.
int32_t adjacency_index(int32_t v, int32_t w, const int32_t* adjacency, const int32_t* end);

// det[P, Q, R] = (P x Q) . R, positive when R lies left of the directed arc
// P -> Q seen from outside the sphere; its sign is exact.
double sphere_orientation(const float* p, const float* q, const float* r);
