// Node derivatives and quintic triangle patches of the gridding.
//
// The patch of a triangle is written in its affine frame (u, v). Value, first
// and second derivatives at vertex 0 give the six coefficients of degree at
// most 2; the quintics along the edges v = 0 and u = 0 give p[3..5][0] and
// p[0][3..5]. The nine coefficients left follow from the first and second
// cross derivatives at vertices 1 and 2 and from the condition that along
// each edge the derivative perpendicular to it (in the x-y plane) has
// degree at most 3 in the edge parameter, which makes neighbouring patches
// meet with continuous first derivatives.
#include "numeric/geometry/quintic.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "include/builtin_api.h"
#include "numeric/geometry/gridding.h"
#include "numeric/kernels/inversion.h"

namespace {

constexpr int32_t MOST_SWEEPS = 100;
constexpr double SWEEP_TOLERANCE = 1.0e-5;   // largest relative change of a settled sweep
constexpr double COLLINEAR_TOLERANCE = 1.0e-5;   // relative spread of a plane fit's neighbours
constexpr double CLAMP_MARGIN = 1.0e-2;      // affine coordinates evaluated as they are

// Inserts node b into a's list at its place in ascending order, unless it is there.
void insert_neighbour(int32_t a, int32_t b) {
    GriddingContext& g = gridding;
    int32_t* link = &g.neighbour_heads[a];
    while (*link >= 0 && g.neighbour_pool[*link].node < b) link = &g.neighbour_pool[*link].next;
    if (*link >= 0 && g.neighbour_pool[*link].node == b) return;
    if (g.neighbour_used >= g.neighbour_capacity)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "neighbour pool of the gridding is full");
    const int32_t entry = g.neighbour_used++;
    g.neighbour_pool[entry] = NodeNeighbour{b, *link};
    *link = entry;
}

// The derivatives of a node along u = e1 and v = e2.
struct AffineDerivatives {
    double z, zu, zv, zuu, zuv, zvv;
};
AffineDerivatives affine_derivatives(int32_t k, double e1x, double e1y, double e2x, double e2y) {
    const GriddingContext& g = gridding;
    const double zx = g.zx[k], zy = g.zy[k], zxx = g.zxx[k], zxy = g.zxy[k], zyy = g.zyy[k];
    AffineDerivatives d;
    d.z = node_value(k);
    d.zu = zx * e1x + zy * e1y;
    d.zv = zx * e2x + zy * e2y;
    d.zuu = zxx * e1x * e1x + 2 * zxy * e1x * e1y + zyy * e1y * e1y;
    d.zuv = zxx * e1x * e2x + zxy * (e1x * e2y + e1y * e2x) + zyy * e1y * e2y;
    d.zvv = zxx * e2x * e2x + 2 * zxy * e2x * e2y + zyy * e2y * e2y;
    return d;
}

void build_edge_terms();

}  // namespace

void build_node_neighbours() {
    GriddingContext& g = gridding;
    for (int32_t k = 0; k < g.node_count; ++k) g.neighbour_heads[k] = -1;
    g.neighbour_used = 0;
    for (int32_t t = 0; t < g.triangle_count; ++t) {
        const int32_t* nodes = g.triangles + 3 * static_cast<int64_t>(t);
        for (int32_t i = 0; i < 3; ++i) {
            if (!node_passes_cutoffs(nodes[i])) continue;
            for (int32_t o = 1; o <= 2; ++o) {
                const int32_t other = nodes[(i + o) % 3];
                if (other != nodes[i] && node_passes_cutoffs(other)) insert_neighbour(nodes[i], other);
            }
        }
    }
    build_edge_terms();
}

namespace {

// The edge vectors and weights 1 / L^3 of every neighbour-list entry, the
// same in all sweeps of all passes (coincident nodes carry no slope: weight 0).
struct EdgeTerm {
    double dx, dy, w;
};
std::vector<EdgeTerm> edge_terms;

void build_edge_terms() {
    const GriddingContext& g = gridding;
    try {
        edge_terms.assign(static_cast<size_t>(g.neighbour_used), EdgeTerm{0, 0, 0});
    } catch (std::bad_alloc&) {
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, "node derivatives");
    }
    for (int32_t j = 0; j < g.node_count; ++j)
        for (int32_t e = g.neighbour_heads[j]; e >= 0; e = g.neighbour_pool[e].next) {
            const int32_t k = g.neighbour_pool[e].node;
            const double ddx = static_cast<double>(g.x[k]) - g.x[j], ddy = static_cast<double>(g.y[k]) - g.y[j];
            const double length2 = ddx * ddx + ddy * ddy;
            edge_terms[e] = EdgeTerm{ddx, ddy, length2 > 0 ? 1.0 / (length2 * std::sqrt(length2)) : 0};
        }
}

}  // namespace

bool global_node_gradients(const double* f, double* fx, double* fy) {
    const GriddingContext& g = gridding;
    const int32_t n = g.node_count;
    std::memset(fx, 0, sizeof(double) * static_cast<size_t>(n));
    std::memset(fy, 0, sizeof(double) * static_cast<size_t>(n));
    for (int32_t sweep = 0; sweep < MOST_SWEEPS; ++sweep) {
        double change = 0;
        for (int32_t j = 0; j < n; ++j) {
            if (g.neighbour_heads[j] < 0 || !node_passes_cutoffs(j)) continue;
            double m = 0, h = 0, l = 0, o = 0, s = 0;
            for (int32_t e = g.neighbour_heads[j]; e >= 0; e = g.neighbour_pool[e].next) {
                const int32_t k = g.neighbour_pool[e].node;
                const EdgeTerm& t = edge_terms[e];
                const double ddx = t.dx, ddy = t.dy, w = t.w;
                const double r = w * (1.5 * (f[k] - f[j]) - ((0.5 * fx[k] + fx[j]) * ddx + (0.5 * fy[k] + fy[j]) * ddy));
                m += w * ddx * ddx;
                h += w * ddx * ddy;
                l += w * ddy * ddy;
                o += ddx * r;
                s += ddy * r;
            }
            const double det = m * l - h * h;
            if (det == 0) continue;
            const double ex = (l * o - h * s) / det, ey = (m * s - h * o) / det;
            const double cx = fx[j] != 0 ? std::fabs(ex / fx[j]) : std::fabs(ex);
            const double cy = fy[j] != 0 ? std::fabs(ey / fy[j]) : std::fabs(ey);
            if (cx > change) change = cx;
            if (cy > change) change = cy;
            fx[j] += ex;
            fy[j] += ey;
        }
        if (!std::isfinite(change)) return false;
        if (change <= SWEEP_TOLERANCE) return true;
    }
    return false;
}

void local_node_gradients(const double* f, double* fx, double* fy) {
    const GriddingContext& g = gridding;
    for (int32_t j = 0; j < g.node_count; ++j) {
        fx[j] = 0;
        fy[j] = 0;
        if (g.neighbour_heads[j] < 0 || !node_passes_cutoffs(j)) continue;
        float a[9] = {}, right[3] = {};
        for (int32_t e = g.neighbour_heads[j]; e >= 0; e = g.neighbour_pool[e].next) {
            const int32_t k = g.neighbour_pool[e].node;
            const float ddx = g.x[k] - g.x[j], ddy = g.y[k] - g.y[j], fk = static_cast<float>(f[k]);
            a[0] += ddx * ddx;
            a[1] += ddx * ddy;
            a[2] += ddx;
            a[4] += ddy * ddy;
            a[5] += ddy;
            a[8] += 1;
            right[0] += ddx * fk;
            right[1] += ddy * fk;
            right[2] += fk;
        }
        a[3] = a[1];
        a[6] = a[2];
        a[7] = a[5];
        // Neighbours on one line leave the plane undetermined; rounding
        // would hide that from the elimination, so it is tested first.
        const double m = a[8];
        const double cxx = a[0] - a[2] * a[2] / m, cyy = a[4] - a[5] * a[5] / m, cxy = a[1] - a[2] * a[5] / m;
        if (m < 3 || !(cxx * cyy - cxy * cxy > COLLINEAR_TOLERANCE * cxx * cyy)) continue;
        float pivot_column[3], pivot_row[3];
        int32_t permutation[3];
        if (invert_gauss_jordan(a, pivot_column, pivot_row, permutation, 3) != INVERSION_DONE) continue;
        float solution[2];
        for (int32_t r = 0; r < 2; ++r) solution[r] = a[3 * r] * right[0] + a[3 * r + 1] * right[1] + a[3 * r + 2] * right[2];
        fx[j] = solution[0];
        fy[j] = solution[1];
    }
}

void estimate_node_derivatives() {
    GriddingContext& g = gridding;
    const int32_t n = g.node_count;
    build_node_neighbours();
    // The node values as doubles, kept past the first pass in case the
    // local method has to start again; zxy_second holds them until then.
    double* values = g.zxy_second + n;
    for (int32_t k = 0; k < n; ++k) values[k] = node_value(k);
    bool settled = global_node_gradients(values, g.zx, g.zy) && global_node_gradients(g.zx, g.zxx, g.zxy) &&
                   global_node_gradients(g.zy, g.zxy_second, g.zyy);
    if (!settled) {
        local_node_gradients(values, g.zx, g.zy);
        local_node_gradients(g.zx, g.zxx, g.zxy);
        local_node_gradients(g.zy, g.zxy_second, g.zyy);
    }
    for (int32_t k = 0; k < n; ++k) g.zxy[k] = 0.5 * (g.zxy[k] + g.zxy_second[k]);
    std::vector<EdgeTerm>().swap(edge_terms);
}

void edge_quintic(double z0, double e0, double s0, double z1, double e1, double s1, double* c) {
    const double w = z1 - z0 - e0 - s0 / 2, q = e1 - e0 - s0, h = (s1 - s0) / 2;
    c[0] = z0;
    c[1] = e0;
    c[2] = s0 / 2;
    c[3] = 10 * w - 4 * q + h;
    c[4] = -15 * w + 7 * q - 2 * h;
    c[5] = 6 * w - 3 * q + h;
}

void quintic_triangle_coefficients(const int32_t* nodes, QuinticPatch* patch) {
    const GriddingContext& g = gridding;
    std::memset(patch, 0, sizeof *patch);
    const int32_t i0 = nodes[0], i1 = nodes[1], i2 = nodes[2];
    patch->x0 = g.x[i0];
    patch->y0 = g.y[i0];
    const double e1x = static_cast<double>(g.x[i1]) - g.x[i0], e1y = static_cast<double>(g.y[i1]) - g.y[i0];
    const double e2x = static_cast<double>(g.x[i2]) - g.x[i0], e2y = static_cast<double>(g.y[i2]) - g.y[i0];
    const double det = e1x * e2y - e2x * e1y;
    if (det == 0) return;   // no area: the scan gives it no cell
    patch->m11 = static_cast<float>(e2y / det);
    patch->m12 = static_cast<float>(-e2x / det);
    patch->m21 = static_cast<float>(-e1y / det);
    patch->m22 = static_cast<float>(e1x / det);

    const AffineDerivatives d0 = affine_derivatives(i0, e1x, e1y, e2x, e2y);
    const AffineDerivatives d1 = affine_derivatives(i1, e1x, e1y, e2x, e2y);
    const AffineDerivatives d2 = affine_derivatives(i2, e1x, e1y, e2x, e2y);
    double (&p)[6][6] = patch->p;
    double edge[6];
    edge_quintic(d0.z, d0.zu, d0.zuu, d1.z, d1.zu, d1.zuu, edge);
    for (int32_t i = 0; i < 6; ++i) p[i][0] = edge[i];
    edge_quintic(d0.z, d0.zv, d0.zvv, d2.z, d2.zv, d2.zvv, edge);
    for (int32_t j = 1; j < 6; ++j) p[0][j] = edge[j];
    p[1][1] = d0.zuv;

    // Perpendicular derivatives of degree 3 along v = 0 and u = 0.
    const double e11 = e1x * e1x + e1y * e1y, e22 = e2x * e2x + e2y * e2y, e12 = e1x * e2x + e1y * e2y;
    p[4][1] = 5 * p[5][0] * e12 / e11;
    p[1][4] = 5 * p[0][5] * e12 / e22;
    // Vertex 1: zv, zuv; vertex 2: zu, zuv.
    const double r1 = d1.zv - p[0][1] - p[1][1] - p[4][1], r2 = d1.zuv - p[1][1] - 4 * p[4][1];
    p[3][1] = r2 - 2 * r1;
    p[2][1] = 3 * r1 - r2;
    const double s1 = d2.zu - p[1][0] - p[1][1] - p[1][4], s2 = d2.zuv - p[1][1] - 4 * p[1][4];
    p[1][3] = s2 - 2 * s1;
    p[1][2] = 3 * s1 - s2;
    // Vertex 1: zvv = 2 (p02 + p12 + p22 + p32); vertex 2: zuu = 2 (p20 + p21 + p22 + p23).
    const double t1 = d1.zvv / 2 - p[0][2] - p[1][2], t2 = d2.zuu / 2 - p[2][0] - p[2][1];
    // The third edge, u = 1 - s, v = s: the s^4 terms of the derivatives
    // along u and v, weighted by the perpendicular to e3 = e2 - e1.
    const double e3x = e2x - e1x, e3y = e2y - e1y, e33 = e3x * e3x + e3y * e3y;
    const double g2 = -(e3x * e2x + e3y * e2y), g1 = e1x * e3x + e1y * e3y;
    const double k = -(g2 * (5 * p[5][0] - 4 * p[4][1] + p[1][4]) + g1 * (p[4][1] - 4 * p[1][4] + 5 * p[0][5]));
    const double c32 = 3 * g2 - 2 * g1, c23 = 3 * g1 - 2 * g2;
    p[2][2] = (k - c32 * t1 - c23 * t2) / e33;
    p[3][2] = t1 - p[2][2];
    p[2][3] = t2 - p[2][2];
}

double evaluate_quintic_patch(const QuinticPatch& patch, float xi, float eta) {
    double u = static_cast<double>(patch.m11) * xi + static_cast<double>(patch.m12) * eta;
    double v = static_cast<double>(patch.m21) * xi + static_cast<double>(patch.m22) * eta;
    // Cells the scan takes within its tolerance outside the triangle are
    // evaluated on the patch itself while they lie within a small margin
    // of it (moving them onto the edge would shift them along the other
    // edge, far for a thin triangle); beyond it they are clamped.
    if (u >= 1 + CLAMP_MARGIN) {
        u = 1;
        v = 0;
    } else if (v >= 1 + CLAMP_MARGIN) {
        u = 0;
        v = 1;
    } else {
        if (u < -CLAMP_MARGIN) u = 0;
        if (v < -CLAMP_MARGIN) v = 0;
    }
    double value = 0;
    for (int32_t i = 5; i >= 0; --i) {
        double column = 0;
        for (int32_t j = 5 - i; j >= 0; --j) column = column * v + patch.p[i][j];
        value = value * u + column;
    }
    return value;
}

void fill_quintic_row(int32_t first, int32_t last, int64_t element, float y, void* user) {
    const QuinticPatch& patch = *static_cast<const QuinticPatch*>(user);
    const GriddingContext& g = gridding;
    // Each cell's offset from its own position (a running sum would drift
    // by a rounding per cell along long rows).
    const float eta = y - patch.y0;
    for (int32_t i = first; i <= last; ++i, ++element) {
        const float xi = (g.xmin + static_cast<float>(i) * g.dx) - patch.x0;
        store_real_cell(element, evaluate_quintic_patch(patch, xi, eta));
    }
}
