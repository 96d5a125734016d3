// Scan conversion of triangles onto the rows of the gridding grid, and the
// linear filling of each triangle by the plane through its vertex values.
#pragma once

#include <cstdint>

// Called once per covered run of cells of one grid row: the first and last
// column, the grid element of the first column, the row's y and the
// caller's data.
typedef void (*GridRowCallback)(int32_t first, int32_t last, int64_t element, float y, void* user);

// z = A x + B y + D, and the change of z from one column to the next.
struct TrianglePlane {
    float a;
    float b;
    float d;
    float increment;
};

// Calls the row callback for every run of grid cells that the triangle
// covers (cells within the tolerance of an edge included).
void scan_triangle_rows(const float* x, const float* y, GridRowCallback callback, void* user);

// The plane through three points; 0 (a flat plane of the first value) for a
// triangle without area, else 1.
int32_t plane_coefficients(const float* x, const float* y, const float* w, TrianglePlane* plane);

// Prefills the grid with the outside value when one is given and fills every
// triangle whose vertices pass the cut-offs.
void grid_all_triangles();

// The callback of map_polygon_lonlat: fills one ring of a triangle cut by
// the map projection, its vertices rescaled by the map scaling: a triangle,
// a quadrilateral as two triangles, a longer ring fanned from its vertex
// farthest from the vertices' mean (float grids only).
void grid_map_polygon(float* x, float* y, float* values, int32_t count);
