// Triangle scan conversion and the linear filling of the gridding grid.
#include "numeric/geometry/triangle_fill.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "graphics/map/map_polygons.h"
#include "include/builtin_api.h"
#include "numeric/geometry/gridding.h"
#include "numeric/geometry/quintic.h"

namespace {

// The planes of one triangle: real parts, and imaginary parts for complex grids.
struct PlanePair {
    TrianglePlane real;
    TrianglePlane imaginary;
};

// The plane is evaluated once, at column first, and then advanced by its per-column increment, so
// a run costs one addition per cell and rounding builds up along it. The arithmetic stays in float
// even for double grids. user must point to a PlanePair.
void fill_plane_row(int32_t first, int32_t last, int64_t element, float y, void* user) {
    const PlanePair& planes = *static_cast<const PlanePair*>(user);
    const GriddingContext& g = gridding;
    const float x = g.xmin + static_cast<float>(first) * g.dx;
    float re = planes.real.b * y + planes.real.a * x + planes.real.d;
    const int32_t count = last - first + 1;
    switch (g.work_type) {
    case TYPE_FLOAT: {
        float* cell = static_cast<float*>(g.grid) + element;
        for (int32_t i = 0; i < count; ++i, re += planes.real.increment) cell[i] = re;
        break;
    }
    case TYPE_DOUBLE: {
        double* cell = static_cast<double*>(g.grid) + element;
        for (int32_t i = 0; i < count; ++i, re += planes.real.increment) cell[i] = re;
        break;
    }
    case TYPE_COMPLEX:
    case TYPE_DOUBLE_COMPLEX: {
        float im = planes.imaginary.b * y + planes.imaginary.a * x + planes.imaginary.d;
        for (int32_t i = 0; i < count; ++i, re += planes.real.increment, im += planes.imaginary.increment) {
            if (g.work_type == TYPE_COMPLEX)
                static_cast<ComplexFloat*>(g.grid)[element + i] = ComplexFloat{re, im};
            else
                static_cast<ComplexDouble*>(g.grid)[element + i] = ComplexDouble{re, im};
        }
        break;
    }
    default: break;
    }
}

// Fills one triangle linearly from single-precision vertex values.
void fill_linear_triangle(const float* x, const float* y, const float* re, const float* im) {
    PlanePair planes{};
    const bool complex_grid = gridding.work_type == TYPE_COMPLEX || gridding.work_type == TYPE_DOUBLE_COMPLEX;
    // The result is not checked here: the zero-area test looks only at x and y, so the call for
    // the real plane below gives the same answer and returns early for both.
    if (complex_grid) plane_coefficients(x, y, im, &planes.imaginary);
    if (plane_coefficients(x, y, re, &planes.real) == 0) return;
    scan_triangle_rows(x, y, fill_plane_row, &planes);
}

// The first and last grid line index within [lo, hi] (in grid units from
// the first line, tolerance included); false when none.
bool covered_lines(double lo, double hi, int32_t lines, int32_t* first, int32_t* last) {
    const double slack = grid_tolerance_fraction;
    const double f = std::ceil(lo - slack), l = std::floor(hi + slack);
    // Written as a negated comparison so that NaN bounds are rejected too. Rejecting ranges wholly
    // off the grid first also keeps the casts below within 0 to lines - 1.
    if (!(f <= l) || l < 0 || f > lines - 1) return false;
    *first = f < 0 ? 0 : static_cast<int32_t>(f);
    *last = l > lines - 1 ? lines - 1 : static_cast<int32_t>(l);
    return *first <= *last;
}

}  // namespace

void scan_triangle_rows(const float* x, const float* y, GridRowCallback callback, void* user) {
    const GriddingContext& g = gridding;
    // Twice the triangle's area. The coordinates are widened before subtracting, so the
    // differences are not rounded to float.
    const double area = std::fabs((static_cast<double>(x[0]) - x[2]) * (static_cast<double>(y[1]) - y[2]) -
                                  (static_cast<double>(x[1]) - x[2]) * (static_cast<double>(y[0]) - y[2]));
    if (area == 0 || !std::isfinite(area)) return;
    // Bottom, middle and top vertex.
    int32_t order[3] = {0, 1, 2};
    // Three compare-and-swap steps sort the vertex indices by y. The edge formulas below rely on
    // yb <= ym <= yt.
    if (y[order[1]] < y[order[0]]) std::swap(order[0], order[1]);
    if (y[order[2]] < y[order[1]]) std::swap(order[1], order[2]);
    if (y[order[1]] < y[order[0]]) std::swap(order[0], order[1]);
    const double xb = x[order[0]], yb = y[order[0]];
    const double xm = x[order[1]], ym = y[order[1]];
    const double xt = x[order[2]], yt = y[order[2]];
    int32_t first_row, last_row;
    // Expects positive dy, since the lower bound must come first. The tolerance can admit a row
    // slightly below yb or above yt, where the edges are extrapolated a little.
    if (!covered_lines((yb - g.ymin) / g.dy, (yt - g.ymin) / g.dy, g.ny, &first_row, &last_row)) return;
    for (int32_t row = first_row; row <= last_row; ++row) {
        const float row_y = g.ymin + static_cast<float>(row) * g.dy;
        const double yy = row_y;
        // The long edge, bottom to top, and the short edge of this half.
        double xa = yt != yb ? xb + (yy - yb) * (xt - xb) / (yt - yb) : xb;
        double xc;
        // For vertices (0,0), (4,2), (0,4), the long edge stays at x = 0. Row y = 1 uses the lower
        // short edge, xc = 0 + 1 * 4 / 2 = 2; row y = 3 uses the upper one, xc = 4 + 1 * (-4) / 2
        // = 2.
        if (yy <= ym) {
            if (ym != yb) {
                xc = xb + (yy - yb) * (xm - xb) / (ym - yb);
            } else {
                // Flat bottom: the lower short edge is horizontal and would divide by zero, so the
                // run spans its two end points.
                xa = xb;
                xc = xm;
            }
        } else {
            if (yt != ym) {
                xc = xm + (yy - ym) * (xt - xm) / (yt - ym);
            } else {
                // Flat top, reached only by a row slightly above it: the run spans the top edge.
                xa = xm;
                xc = xt;
            }
        }
        // The middle vertex may lie on either side of the long edge, so the ends are ordered only
        // now.
        if (xc < xa) std::swap(xa, xc);
        if (xa < g.xmin) xa = g.xmin;
        if (xc > g.xmax) xc = g.xmax;
        // After clipping, crossed ends mean the run lies wholly left or right of the grid.
        if (xa > xc) continue;
        int32_t first, last;
        if (!covered_lines((xa - g.xmin) / g.dx, (xc - g.xmin) / g.dx, g.nx, &first, &last)) continue;
        // Cells are stored row by row: with nx = 10, row 2 and column 3 give element 23. The
        // product is widened so large grids do not overflow 32 bits.
        callback(first, last, first + static_cast<int64_t>(row) * g.nx, row_y, user);
    }
}

// Solves for the slopes by Cramer's rule on differences from vertex 0. Points (0,0), (1,0), (0,1)
// with values 1, 3, 4 give e = 1, a = 2, b = 3, d = 1.
int32_t plane_coefficients(const float* x, const float* y, const float* w, TrianglePlane* plane) {
    const double x10 = static_cast<double>(x[1]) - x[0], x20 = static_cast<double>(x[2]) - x[0];
    const double y10 = static_cast<double>(y[1]) - y[0], y20 = static_cast<double>(y[2]) - y[0];
    const double w10 = static_cast<double>(w[1]) - w[0], w20 = static_cast<double>(w[2]) - w[0];
    const double e = y20 * x10 - y10 * x20;
    if (e == 0) {
        *plane = TrianglePlane{0, 0, w[0], 0};
        return 0;
    }
    const float a = static_cast<float>((w10 * y20 - y10 * w20) / e);
    const float b = static_cast<float>((x10 * w20 - x20 * w10) / e);
    // Uses the already rounded a and b, so the stored plane still meets vertex 0 closely.
    const float d = static_cast<float>(w[0] - static_cast<double>(b) * y[0] - static_cast<double>(a) * x[0]);
    *plane = TrianglePlane{a, b, d, a * gridding.dx};
    return 1;
}

void grid_all_triangles() {
    GriddingContext& g = gridding;
    const int64_t cells = static_cast<int64_t>(g.nx) * g.ny;
    // Without an outside value, cells that no triangle covers keep what the grid already held.
    if (g.outside_given) {
        const float single = static_cast<float>(g.outside);
        for (int64_t i = 0; i < cells; ++i) {
            switch (g.work_type) {
            case TYPE_FLOAT: static_cast<float*>(g.grid)[i] = single; break;
            case TYPE_DOUBLE: static_cast<double*>(g.grid)[i] = g.outside; break;
            case TYPE_COMPLEX: static_cast<ComplexFloat*>(g.grid)[i] = ComplexFloat{single, 0}; break;
            case TYPE_DOUBLE_COMPLEX: static_cast<ComplexDouble*>(g.grid)[i] = ComplexDouble{single, 0}; break;
            default: break;
            }
        }
    }
    QuinticPatch patch;
    for (int32_t t = 0; t < g.triangle_count; ++t) {
        const int32_t* nodes = g.triangles + 3 * static_cast<int64_t>(t);
        // One failing vertex drops the whole triangle; its cells keep their earlier contents.
        if (!node_passes_cutoffs(nodes[0]) || !node_passes_cutoffs(nodes[1]) || !node_passes_cutoffs(nodes[2]))
            continue;
        float x[3], y[3], re[3], im[3] = {0, 0, 0};
        for (int32_t v = 0; v < 3; ++v) {
            const int32_t k = nodes[v];
            x[v] = g.x[k];
            y[v] = g.y[k];
            switch (g.work_type) {
            case TYPE_FLOAT: re[v] = static_cast<const float*>(g.values)[k]; break;
            case TYPE_DOUBLE: re[v] = static_cast<float>(static_cast<const double*>(g.values)[k]); break;
            case TYPE_COMPLEX:
                re[v] = static_cast<const ComplexFloat*>(g.values)[k].re;
                im[v] = static_cast<const ComplexFloat*>(g.values)[k].im;
                break;
            default:
                re[v] = static_cast<float>(static_cast<const ComplexDouble*>(g.values)[k].re);
                im[v] = static_cast<float>(static_cast<const ComplexDouble*>(g.values)[k].im);
                break;
            }
        }
        // Map projection takes precedence over quintic filling, and only the real values go
        // through it.
        if (g.map) {
            map_polygon_lonlat(x, y, re, 3, grid_map_polygon);
        } else if (g.quintic) {
            // The patch is shared by all triangles, so it must be recomputed before each scan.
            quintic_triangle_coefficients(nodes, &patch);
            scan_triangle_rows(x, y, fill_quintic_row, &patch);
        } else {
            fill_linear_triangle(x, y, re, im);
        }
    }
}

// Rescales the caller's x and y in place, even for a ring too short to fill.
void grid_map_polygon(float* x, float* y, float* values, int32_t count) {
    const float* s = gridding.map_scaling;
    for (int32_t i = 0; i < count; ++i) {
        x[i] = x[i] * s[1] + s[0];
        y[i] = y[i] * s[3] + s[2];
    }
    auto fill = [&](int32_t a, int32_t b, int32_t c) {
        const float tx[3] = {x[a], x[b], x[c]}, ty[3] = {y[a], y[b], y[c]};
        const float tw[3] = {values[a], values[b], values[c]};
        fill_linear_triangle(tx, ty, tw, tw);
    };
    if (count < 3) return;
    if (count == 3) {
        fill(0, 1, 2);
        return;
    }
    if (count == 4) {
        fill(0, 1, 2);
        fill(0, 2, 3);
        return;
    }
    double mx = 0, my = 0;
    for (int32_t i = 0; i < count; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= count;
    my /= count;
    int32_t far = 0;
    // Starting below zero makes vertex 0 always qualify; the strict comparison keeps the first of
    // equally distant vertices.
    double best = -1;
    for (int32_t i = 0; i < count; ++i) {
        const double d = (x[i] - mx) * (x[i] - mx) + (y[i] - my) * (y[i] - my);
        if (d > best) {
            best = d;
            far = i;
        }
    }
    // A ring of count vertices yields count - 2 triangles. With count = 5 and far = 3 they are
    // (3,4,0), (3,0,1) and (3,1,2).
    for (int32_t k = 0; k <= count - 3; ++k) fill(far, (far + 1 + k) % count, (far + 2 + k) % count);
}
