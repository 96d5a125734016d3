// The shared formats of triangulations, as the triangulation builtin writes
// them and the gridding and interpolation builtins read them:
//
// - triangle list: int32, three 0-based node indices per triangle (a 3 by t
//   array); planar triangles are counter-clockwise;
// - boundary list: int32, 0-based node indices of the convex hull,
//   counter-clockwise, starting at the first point in (x, y) order;
// - sphere adjacency (SphereAdjacency): for nodes 1..n (1-based numbers),
//   the block of node k holds k's neighbours counter-clockwise as seen from
//   outside the sphere, in adjacency[end[k-2] .. end[k-1] - 1] (0-based
//   storage of the 1-based positions end[k-1]; node 1's block starts at
//   position 1); a boundary node's block starts with the next boundary node
//   counter-clockwise and ends with 0, the marker of the exterior;
// - the spherical triangulation structure: one element with the tags below:
//   MESH_XYZ (float, 3n: all x, then all y, then all z of the unit vectors),
//   MESH_END (int32, n end positions) and MESH_ADJ (int32, 6n adjacency
//   entries).
//
// Index data coming from users goes through the checks below before any
// kernel reads through it.
#pragma once

#include <cstdint>

// Tag names of the spherical triangulation structure.
inline constexpr const char* MESH_XYZ_TAG = "XYZ";
inline constexpr const char* MESH_END_TAG = "IEND";
inline constexpr const char* MESH_ADJ_TAG = "IADJ";

// A view of a sphere adjacency: node_count nodes; end holds node_count
// entries; adjacency holds adjacency_count entries.
struct SphereAdjacency {
    int32_t node_count;
    const int32_t* end;
    const int32_t* adjacency;
    int64_t adjacency_count;
};

// Every entry of a triangle list (count entries) names a node 0..node_count-1.
// Raises the kernel-error message naming `what` and the first bad position.
void check_triangle_list(const int32_t* triangles, int64_t count, int32_t node_count, const char* what);

// Every entry of a boundary list names a node 0..node_count-1.
void check_boundary_list(const int32_t* boundary, int64_t count, int32_t node_count, const char* what);

// A sphere adjacency from user data is sound enough for every kernel that
// walks it: the end positions increase by at least 2 from block to block and
// stay within the adjacency, every entry names a node 1..n, and 0 appears
// only as the last entry of a block. Raises the kernel-error message naming
// `what` otherwise.
void check_sphere_adjacency(const SphereAdjacency& mesh, const char* what);
