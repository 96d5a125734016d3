// Extrapolation beyond the boundary of the triangulation.
#include "numeric/geometry/extrapolation.h"

#include <cmath>

#include "include/builtin_api.h"
#include "numeric/geometry/gridding.h"
#include "numeric/geometry/quintic.h"
#include "numeric/geometry/triangle_fill.h"

namespace {

// Fills the grid cells between the boundary of the triangulation and the grid rectangle.
// grid_extrapolate walks the boundary edges counterclockwise, clips each one to the rectangle,
// finds where the perpendiculars at its ends leave the rectangle, and cuts the outside area into
// triangles. These are scanned row by row, and the row callbacks store a value per cell from the
// BoundaryEdge passed as user data. The walk reads the global gridding context, so node places,
// values, derivatives, limits and tolerances must be set before it starts.
GridRectangle grid_rectangle() {
    return GridRectangle{gridding.xmin, gridding.ymin, gridding.xmax, gridding.ymax};
}

// Corner s lies between side s and side s + 1.
void corner_of(int32_t side, float* x, float* y) {
    // Corners 0 to 3 are lower left, lower right, upper right and upper left, so rising side
    // numbers run counterclockwise round the rectangle.
    const GriddingContext& g = gridding;
    *x = side == 0 || side == 3 ? g.xmin : g.xmax;
    *y = side == 0 || side == 1 ? g.ymin : g.ymax;
}

// The side of a point that clipping put on the rectangle.
int32_t side_of_clipped(float x, float y) {
    const GriddingContext& g = gridding;
    // Exact comparison works because clipping assigns the limit itself to the coordinate. A point
    // on a corner takes the first side that matches.
    if (x == g.xmin) return 0;
    if (y == g.ymin) return 1;
    if (x == g.xmax) return 2;
    return 3;
}

void fill_triangle(float x0, float y0, float x1, float y1, float x2, float y2, GridRowCallback callback,
                   BoundaryEdge* edge) {
    const float x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    scan_triangle_rows(x, y, callback, edge);
}

// One end of a clipped boundary edge: where it is, its exit point and side,
// and whether it lies on the rectangle.
struct EdgeEnd {
    float x, y;
    float exit_x, exit_y;
    int32_t side;
    bool on_boundary;
};

// A clipped end already lies on the rectangle, so it is its own exit point. An unclipped end gets
// the exit of the perpendicular through it. False means that no exit was found, and the caller
// then skips the whole edge.
bool find_end(bool moved, float x, float y, float other_x, float other_y, int32_t sign, EdgeEnd* end) {
    const GriddingContext& g = gridding;
    end->x = x;
    end->y = y;
    if (moved) {
        end->exit_x = x;
        end->exit_y = y;
        end->side = side_of_clipped(x, y);
        end->on_boundary = true;
        return true;
    }
    end->side = outward_exit_side(other_x, other_y, x, y, sign, &end->exit_x, &end->exit_y);
    if (end->side < 0) return false;
    // An exit within the tolerance of the end leaves no area worth filling, so the end counts as
    // lying on the rectangle.
    end->on_boundary = std::fabs(end->exit_x - x) <= g.x_tolerance && std::fabs(end->exit_y - y) <= g.y_tolerance;
    return true;
}

}  // namespace

int32_t rectangle_outcode(float x, float y, const GridRectangle& r) {
    int32_t code = 0;
    if (x < r.xmin) code = 8;
    else if (x > r.xmax) code = 4;
    if (y < r.ymin) code |= 2;
    else if (y > r.ymax) code |= 1;
    return code;
}

// Each pass moves one outside end onto one limit line and recomputes its code, until both codes
// are 0. With the rectangle 0, 0, 2, 2, the segment from (-1, 1) to (1, 1) has codes 8 and 0; its
// first end moves to (0, 1) and the result is 1.
int32_t clip_segment_to_rectangle(float* x1, float* y1, float* x2, float* y2, const GridRectangle& r) {
    int32_t moved = 0;
    int32_t c1 = rectangle_outcode(*x1, *y1, r), c2 = rectangle_outcode(*x2, *y2, r);
    for (int32_t guard = 0; (c1 | c2) != 0; ++guard) {
        // A shared bit puts both ends beyond the same side, so nothing is visible. It also keeps
        // the divisions below from a zero divisor, since the other end is not beyond the side
        // being cut. The guard ends a loop that rounding could keep going.
        if ((c1 & c2) != 0 || guard > 8) return -1;
        const bool first = c1 != 0;
        const int32_t code = first ? c1 : c2;
        const double ax = *x1, ay = *y1, bx = *x2, by = *y2;
        double x, y;
        if (code & 1) {
            x = ax + (bx - ax) * (r.ymax - ay) / (by - ay);
            y = r.ymax;
        } else if (code & 2) {
            x = ax + (bx - ax) * (r.ymin - ay) / (by - ay);
            y = r.ymin;
        } else if (code & 4) {
            y = ay + (by - ay) * (r.xmax - ax) / (bx - ax);
            x = r.xmax;
        } else {
            y = ay + (by - ay) * (r.xmin - ax) / (bx - ax);
            x = r.xmin;
        }
        if (first) {
            *x1 = static_cast<float>(x);
            *y1 = static_cast<float>(y);
            c1 = rectangle_outcode(*x1, *y1, r);
            moved |= 1;
        } else {
            *x2 = static_cast<float>(x);
            *y2 = static_cast<float>(y);
            c2 = rectangle_outcode(*x2, *y2, r);
            moved |= 2;
        }
    }
    return moved;
}

// Needs the node derivatives, so estimate_node_derivatives must have run. The indices are not
// checked here.
void boundary_edge_record(int32_t a, int32_t b, BoundaryEdge* edge) {
    const GriddingContext& g = gridding;
    edge->a = a;
    edge->b = b;
    edge->xa = g.x[a];
    edge->ya = g.y[a];
    edge->xb = g.x[b];
    edge->yb = g.y[b];
    const double dx = static_cast<double>(edge->xb) - edge->xa, dy = static_cast<double>(edge->yb) - edge->ya;
    edge->dx = dx;
    edge->dy = dy;
    edge->length2 = dx * dx + dy * dy;
    // Derivatives by t rather than by distance, hence dx and dy unnormalised: for the edge (3, 4)
    // and the gradient (1, 2) the first derivative is 11.
    auto along = [&](int32_t k, double* first, double* second) {
        *first = g.zx[k] * dx + g.zy[k] * dy;
        *second = g.zxx[k] * dx * dx + 2 * g.zxy[k] * dx * dy + g.zyy[k] * dy * dy;
    };
    double e0, s0, e1, s1;
    along(a, &e0, &s0);
    along(b, &e1, &s1);
    edge_quintic(node_value(a), e0, s0, node_value(b), e1, s1, edge->q);
}

// Tries the sides in order and returns the first one that the perpendicular meets in the wanted
// half plane. In the rectangle 0, 0, 4, 4 with O (1, 2) and T (3, 2), sign 1 gives side 1 at (3,
// 0) and sign -1 gives side 3 at (3, 4).
int32_t outward_exit_side(float ox, float oy, float tx, float ty, int32_t sign, float* exit_x, float* exit_y) {
    const GriddingContext& g = gridding;
    const double dx = static_cast<double>(tx) - ox, dy = static_cast<double>(ty) - oy;
    for (int32_t side = 0; side < 4; ++side) {
        double x, y;
        bool on_it;
        if (side == 0 || side == 2) {
            // The perpendicular to a horizontal edge is vertical and never crosses the left or
            // right side.
            if (dy == 0) continue;
            x = side == 0 ? g.xmin : g.xmax;
            y = ty + dx * (tx - x) / dy;
            if (!(y >= g.ymin && y <= g.ymax)) continue;
            on_it = x == tx;
        } else {
            if (dx == 0) continue;
            y = side == 1 ? g.ymin : g.ymax;
            x = tx + dy * (ty - y) / dx;
            if (!(x >= g.xmin && x <= g.xmax)) continue;
            on_it = y == ty;
        }
        // The cross product is positive to the right of the direction O to T. It is 0 when T
        // itself is on the side, which would count as -1, so on_it accepts that case for either
        // sign.
        const int32_t found = dy * (x - ox) - dx * (y - oy) > 0 ? 1 : -1;
        if (on_it || found == sign) {
            *exit_x = static_cast<float>(x);
            *exit_y = static_cast<float>(y);
            return side;
        }
    }
    return -1;
}

// Expands around node a of the edge, the vertex that this edge shares with the one before it.
void fill_wedge_row(int32_t first, int32_t last, int64_t element, float y, void* user) {
    const BoundaryEdge& edge = *static_cast<const BoundaryEdge*>(user);
    const GriddingContext& g = gridding;
    const int32_t a = edge.a;
    const double za = node_value(a), dy = static_cast<double>(y) - edge.ya;
    for (int32_t i = first; i <= last; ++i, ++element) {
        const double dx = static_cast<double>(g.xmin + static_cast<float>(i) * g.dx) - edge.xa;
        store_real_cell(element, za + dx * g.zx[a] + dy * g.zy[a]);
    }
}

// Projects the cell on the edge to get t, then adds the gradient times the offset from the foot
// point. For the edge (0, 0) to (4, 0), the cell (1, -2) has t = 4 / 16 = 0.25 and the foot (1,
// 0). A zero length2 must be kept out by the caller.
void fill_strip_row(int32_t first, int32_t last, int64_t element, float y, void* user) {
    const BoundaryEdge& e = *static_cast<const BoundaryEdge*>(user);
    const GriddingContext& g = gridding;
    const double yy = y;
    for (int32_t i = first; i <= last; ++i, ++element) {
        const double xx = g.xmin + static_cast<float>(i) * g.dx;
        const double t = ((xx - e.xa) * e.dx + (yy - e.ya) * e.dy) / e.length2;
        const double q = e.q[0] + t * (e.q[1] + t * (e.q[2] + t * (e.q[3] + t * (e.q[4] + t * e.q[5]))));
        const double gy = g.zy[e.a] + t * (g.zy[e.b] - g.zy[e.a]);
        const double gx = g.zx[e.a] + t * (g.zx[e.b] - g.zx[e.a]);
        store_real_cell(element, q + gy * (yy - (e.ya + t * e.dy)) + gx * (xx - (e.xa + t * e.dx)));
    }
}

void grid_extrapolate() {
    const GriddingContext& g = gridding;
    const int32_t nb = g.boundary_count;
    if (nb < 3) return;
    // A clockwise list is walked backwards, so that exits fall outside.
    double area = 0;
    // Sums twice the signed area of the boundary polygon; a negative sum means a clockwise list.
    for (int32_t i = 0; i < nb; ++i) {
        const int32_t p = g.boundary[i], q = g.boundary[(i + 1) % nb];
        area += static_cast<double>(g.x[p]) * g.y[q] - static_cast<double>(g.x[q]) * g.y[p];
    }
    const bool reversed = area < 0;
    auto boundary_node = [&](int32_t i) {
        // Wraps indices on both sides, so -1 is the last node and nb is the first.
        i = ((i % nb) + nb) % nb;
        return g.boundary[reversed ? nb - 1 - i : i];
    };
    const GridRectangle rectangle = grid_rectangle();
    bool have_previous = false;
    float previous_x = 0, previous_y = 0;
    int32_t previous_side = 0;
    // Pass i handles the edge from node i - 1 to node i. Pass nb repeats the edge of pass 0, which
    // had no previous exit, only to fill the wedge that closes the ring.
    for (int32_t i = 0; i <= nb; ++i) {
        const int32_t a = boundary_node(i - 1), b = boundary_node(i);
        float ax = g.x[a], ay = g.y[a], bx = g.x[b], by = g.y[b];
        const int32_t moved = clip_segment_to_rectangle(&ax, &ay, &bx, &by, rectangle);
        if (moved < 0) continue;
        BoundaryEdge edge;
        boundary_edge_record(a, b, &edge);
        // Repeated nodes give no direction and would divide by zero in fill_strip_row. The
        // previous exit is kept, so the next wedge still starts from it.
        if (edge.length2 == 0) continue;
        EdgeEnd first, second;
        // The ends look along opposite directions, so the opposite signs select the same half
        // plane, the one to the right of a to b.
        if (!find_end(moved & 1, ax, ay, bx, by, -1, &first)) continue;
        if (!find_end(moved & 2, bx, by, ax, ay, 1, &second)) continue;
        if (have_previous && !first.on_boundary) {
            fill_triangle(first.x, first.y, first.exit_x, first.exit_y, previous_x, previous_y, fill_wedge_row, &edge);
            // When the two exits are on different sides, the corner after the previous side is
            // joined to the wedge.
            if (previous_side != first.side) {
                float cx, cy;
                corner_of(previous_side, &cx, &cy);
                fill_triangle(cx, cy, first.exit_x, first.exit_y, previous_x, previous_y, fill_wedge_row, &edge);
            }
        }
        if (i == nb) break;
        float vx = first.exit_x, vy = first.exit_y;
        int32_t side = first.side;
        // Fans out from the first end along the rectangle to the second exit. From side 0 to side
        // 1 it takes the lower left corner, then the exit. At most three corners can come between,
        // so the loop ends by its break.
        for (int32_t step = 0; step < 5; ++step) {
            float wx, wy;
            const bool last = side == second.side;
            if (last) {
                wx = second.exit_x;
                wy = second.exit_y;
            } else {
                corner_of(side, &wx, &wy);
            }
            fill_triangle(first.x, first.y, vx, vy, wx, wy, fill_strip_row, &edge);
            if (last) break;
            vx = wx;
            vy = wy;
            side = (side + 1) % 4;
        }
        // The fan stops at the line from the first end to the second exit; this triangle adds the
        // part up to the second end.
        if (!second.on_boundary)
            fill_triangle(first.x, first.y, second.exit_x, second.exit_y, second.x, second.y, fill_strip_row, &edge);
        have_previous = true;
        previous_x = second.exit_x;
        previous_y = second.exit_y;
        previous_side = second.side;
    }
}
