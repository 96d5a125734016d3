// Extrapolation of the gridding beyond the boundary of the triangulation:
// the area between the boundary and the grid rectangle is cut into a strip
// beyond every boundary edge, filled with the edge's quintic extended along
// the perpendicular with the interpolated gradient, and a wedge around
// every boundary vertex, filled with the vertex's first-order Taylor value.
#pragma once

#include <cstdint>

// A rectangle xmin, ymin, xmax, ymax.
struct GridRectangle {
    float xmin, ymin, xmax, ymax;
};

// One boundary edge from node a to node b.
struct BoundaryEdge {
    int32_t a, b;
    float xa, ya, xb, yb;
    double dx, dy, length2;   // b - a and its squared length
    double q[6];              // the edge quintic Q(t), t from 0 at a to 1 at b
};

// 8 left of the rectangle, 4 right; plus 2 below, 1 above.
int32_t rectangle_outcode(float x, float y, const GridRectangle& r);

// Clips the segment to the rectangle in place: -1 when it lies outside,
// else bit 1 when the first end moved and bit 2 when the second did.
int32_t clip_segment_to_rectangle(float* x1, float* y1, float* x2, float* y2, const GridRectangle& r);

// The edge record of nodes a and b of the gridding context.
void boundary_edge_record(int32_t a, int32_t b, BoundaryEdge* edge);

// Where the perpendicular to the edge O-T through T meets the rectangle of
// the gridding on the side that sign selects: the side 0 left, 1 bottom,
// 2 right, 3 top, or -1 when there is none.
int32_t outward_exit_side(float ox, float oy, float tx, float ty, int32_t sign, float* exit_x, float* exit_y);

// Row callbacks (user data: the BoundaryEdge).
void fill_wedge_row(int32_t first, int32_t last, int64_t element, float y, void* user);
void fill_strip_row(int32_t first, int32_t last, int64_t element, float y, void* user);

// Fills the cells outside the boundary of the gridding context.
void grid_extrapolate();
