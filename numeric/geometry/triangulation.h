// Delaunay triangulation of points in the plane by divide and conquer over
// the points sorted by x, then y (halves merged between their common
// tangents), with exact orientation and circle tests.
#pragma once

#include <cstdint>
#include <vector>

// The triangulation as rings of edge records: for every point, the records
// of the edges leaving it, linked counter-clockwise. Record r points to
// to[r]; its twin (the same edge seen from the other end) is r ^ 1; next
// and prev link the ring of the point the record leaves. first[p] is the
// first record of p's ring (-1 when p has no edge); for a point on the
// convex hull it is the edge to the next hull point counter-clockwise, and
// the outside lies between its last and its first record.
struct EdgeRings {
    std::vector<int32_t> to, next, prev;
    std::vector<int32_t> first;
};

// Triangulates n distinct points given in sorted order (by x, then y) as
// interleaved coordinates xy[2 i], xy[2 i + 1]. Returns false, with no edge
// made, when all points are collinear.
bool delaunay_triangulate(int32_t n, const double* xy, EdgeRings& rings);

// The counter-clockwise hull of a triangulation made above, from point 0.
std::vector<int32_t> delaunay_hull(const EdgeRings& rings);

// The triangles, three positions per triangle, counter-clockwise, each once:
// from every point p, the consecutive ring pairs (a, b) with p < a and p < b
// (the pair (last, first) too when p is not on the hull).
std::vector<int32_t> delaunay_triangles(const EdgeRings& rings, const std::vector<uint8_t>& on_hull);
