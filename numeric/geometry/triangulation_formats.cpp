// Checks of triangle lists, boundary lists and sphere adjacencies from users.
#include "numeric/geometry/triangulation_formats.h"

#include <cstdio>

#include "numeric/kernels/index_validation.h"
#include "include/message_codes.h"

// Range checks that run over index data before it is used as subscripts. The two list checks pass
// their entries to check_indices_within with the range 0 to node_count - 1, while the adjacency
// check validates the block ends first and then the entries block by block.
void check_triangle_list(const int32_t* triangles, int64_t count, int32_t node_count, const char* what) {
    check_indices_within(triangles, count, 0, static_cast<int64_t>(node_count) - 1, what);
}

void check_boundary_list(const int32_t* boundary, int64_t count, int32_t node_count, const char* what) {
    check_indices_within(boundary, count, 0, static_cast<int64_t>(node_count) - 1, what);
}

void check_sphere_adjacency(const SphereAdjacency& mesh, const char* what) {
    const int32_t n = mesh.node_count;
    char text[200];
    if (n < 3) {
        std::snprintf(text, sizeof text, "%s: %d nodes, at least 3 are needed", what, n);
        raise_error(MC_KERNEL_ERROR, MSG_ERROR, text);
    }
    // Comes first, because the loop reads the adjacency at positions taken from these ends.
    check_indices_within(mesh.end, n, 2, mesh.adjacency_count, what);
    int32_t start = 0;
    for (int32_t k = 0; k < n; ++k) {
        // Ends of 2 and then 3 fail at the second node: its block would hold 3 - 2 = 1 entry.
        if (mesh.end[k] - start < 2) {
            std::snprintf(text, sizeof text, "%s: the block of node %d ends at %d, too near the block before it",
                          what, k + 1, mesh.end[k]);
            raise_error(MC_KERNEL_ERROR, MSG_ERROR, text);
        }
        check_indices_within(mesh.adjacency + start, mesh.end[k] - start - 1, 1, n, what);
        // Only the last entry may be 0, the exterior marker.
        check_indices_within(mesh.adjacency + mesh.end[k] - 1, 1, 0, n, what);
        start = mesh.end[k];
    }
}
