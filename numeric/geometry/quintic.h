// Quintic mode of the gridding: partial derivatives estimated at every node
// from the triangulation, and over each triangle the bivariate quintic that
// matches value, first and second derivatives at its vertices and joins its
// neighbours with continuous first derivatives.
#pragma once

#include <cstdint>

// The patch of the triangle being filled: P(u, v) = sum p[i][j] u^i v^j in
// the affine frame with vertex 0 at (0, 0), vertex 1 at (1, 0) and vertex 2
// at (0, 1).
struct QuinticPatch {
    float x0, y0;
    float m11, m12, m21, m22;   // u = m11 (x - x0) + m12 (y - y0), v = m21 (x - x0) + m22 (y - y0)
    double p[6][6];              // p[i][j], i + j <= 5
};

// Fills the neighbour lists of the gridding context from its triangle list:
// each node's distinct neighbours in ascending order, among the nodes that
// pass the cut-offs.
void build_node_neighbours();

// The partial derivatives of f along x and y at every node, by the global
// method (false when it does not settle) or the local plane fit.
bool global_node_gradients(const double* f, double* fx, double* fy);
void local_node_gradients(const double* f, double* fx, double* fy);

// zx, zy, zxx, zxy and zyy of the context from its node values (the lists
// are built first).
void estimate_node_derivatives();

// The coefficients of the quintic in t with value z0, first derivative e0
// and second derivative s0 at t = 0 and z1, e1, s1 at t = 1.
void edge_quintic(double z0, double e0, double s0, double z1, double e1, double s1, double* c);

// The patch of the triangle of nodes i0, i1, i2.
void quintic_triangle_coefficients(const int32_t* nodes, QuinticPatch* patch);
// The patch at offset (xi, eta) from its origin, the affine coordinates
// clamped to the triangle's corners.
double evaluate_quintic_patch(const QuinticPatch& patch, float xi, float eta);
// Row callback of the scan (user data: the QuinticPatch).
void fill_quintic_row(int32_t first, int32_t last, int64_t element, float y, void* user);
