// Gridding of triangulated data: values known at irregular nodes, with a
// triangulation of the nodes, become a regular grid. Inside each triangle a
// cell takes the plane through the vertex values or a smooth quintic patch;
// outside, zero, an outside value, or an extrapolation from the boundary.
// The nodes may also lie on a warped regular grid, be filled through the
// map projection, or lie on the unit sphere.
#pragma once

#include <cstdint>

#include "include/types.h"

// One node's neighbour in the neighbour lists of the quintic mode: an index
// into the node arrays and the pool position of the next entry (-1: none).
struct NodeNeighbour {
    int32_t node;
    int32_t next;
};

// The state of one gridding call, shared by the filling steps (one call at
// a time; nothing survives the call).
struct GriddingContext {
    int32_t work_type;           // TYPE_FLOAT, TYPE_DOUBLE, TYPE_COMPLEX or TYPE_DOUBLE_COMPLEX
    int32_t node_count;
    const float* x;
    const float* y;
    const void* values;          // node_count values of the work type
    const int32_t* triangles;    // three 0-based node indices per triangle
    int32_t triangle_count;
    int32_t nx, ny;              // columns, rows
    void* grid;                  // column index fastest
    float xmin, ymin, xmax, ymax;
    float dx, dy;
    float x_tolerance, y_tolerance;
    bool upper_given;
    double upper;
    bool lower_given;
    double lower;
    bool outside_given;
    double outside;
    bool quintic;
    bool map;
    float map_scaling[4];        // x offset, x scale, y offset, y scale
    // Node derivatives (quintic mode): zx, zy, zxx, zxy, the second mixed
    // estimate, zyy, and the neighbour-list heads with their pool.
    double* zx;
    double* zy;
    double* zxx;
    double* zxy;
    double* zxy_second;
    double* zyy;
    int32_t* neighbour_heads;
    NodeNeighbour* neighbour_pool;
    int32_t neighbour_capacity;
    int32_t neighbour_used;
    const int32_t* boundary;     // boundary node indices, counter-clockwise
    int32_t boundary_count;
};

extern GriddingContext gridding;

// The small constant of the grid size and the scan tolerances.
extern const float grid_tolerance_fraction;

// The value of node k as a double (the real part of a complex value).
double node_value(int32_t k);
// Node k is not above the upper cut-off and not below the lower one.
bool node_passes_cutoffs(int32_t k);

// Stores value into cell `element` of a float or double grid (rounded for
// float); other grid types are left alone.
void store_real_cell(int64_t element, double value);

// TRIGRID(x, y, values, triangles [, spacing [, limits]]) and its
// spherical and gridded-input forms.
VariableRecord* grid_triangulated_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
