// Modified quadratic Shepard interpolation of a function of three variables
// known at scattered nodes: each node carries a quadratic fitted to its
// nearest neighbours by weighted least squares; a value is the weighted mean
// of the quadratics of the nodes whose radius of influence holds the point.
// A uniform cell grid over the nodes keeps every search local. Node numbers
// and cell indices are 1-based; arrays are ordinary C arrays.
#pragma once

#include <cstdint>

#include "include/types.h"

// The interpolant: the cell grid and the nodal quadratics.
struct ShepardCells {
    int32_t c;             // cells per side
    int32_t* heads;        // c^3: first node of each cell, 0 when empty
    int32_t* chain;        // n: next node of the same cell, the last pointing to itself
    float origin[3];       // the smallest x, y, z
    float size[3];         // the cell size per coordinate
};

// Status 1 when n < 2 or c < 1, 2 when a cell size is 0.
void shepard_cell_grid(int32_t n, const float* x, const float* y, const float* z, ShepardCells& cells,
                       int32_t* status);

// Status 0; 1 invalid parameters; 2 two nodes coincide; 3 the nodes are
// coplanar or the cell grid cannot be built. radii_squared: n floats;
// coefficients: 9n floats; largest_radius out.
void shepard_fit(int32_t n, const float* x, const float* y, const float* z, const float* f, int32_t q, int32_t w,
                 ShepardCells& cells, float* largest_radius, float* radii_squared, float* coefficients,
                 float condition_tolerance, int32_t* status);

float shepard_value(float px, float py, float pz, int32_t n, const float* x, const float* y, const float* z,
                    const float* f, const ShepardCells& cells, float largest_radius, const float* radii_squared,
                    const float* coefficients);

// GRID3(x, y, z, f) or GRID3(x, y, z, f, xout, yout, zout)
VariableRecord* shepard_interpolate_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
