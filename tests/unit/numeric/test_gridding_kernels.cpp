// The gridding kernels on hand-built contexts: quintic patches against exact
// data, node derivative estimates of a plane, the fan of a map ring, and the
// clipping and exit searches of the extrapolation.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstdint>
#include <vector>

#include "include/types.h"
#include "numeric/geometry/extrapolation.h"
#include "numeric/geometry/gridding.h"
#include "numeric/geometry/quintic.h"
#include "numeric/geometry/triangle_fill.h"

namespace {

// A gridding context over nodes, with float values and derivative arrays.
struct Context {
    std::vector<float> x, y, values, cells;
    std::vector<int32_t> triangles, heads;
    std::vector<double> derivatives;
    std::vector<NodeNeighbour> pool;

    Context(std::vector<float> xs, std::vector<float> ys, std::vector<float> vs, std::vector<int32_t> ts)
        : x(std::move(xs)), y(std::move(ys)), values(std::move(vs)), triangles(std::move(ts)) {
        const int32_t n = static_cast<int32_t>(x.size());
        derivatives.assign(7 * static_cast<size_t>(n), 0.0);
        heads.assign(static_cast<size_t>(n), -1);
        pool.resize(6 * triangles.size() / 3 + 1);
        GriddingContext& g = gridding;
        g = GriddingContext{};
        g.work_type = TYPE_FLOAT;
        g.node_count = n;
        g.x = x.data();
        g.y = y.data();
        g.values = values.data();
        g.triangles = triangles.data();
        g.triangle_count = static_cast<int32_t>(triangles.size() / 3);
        double* d = derivatives.data();
        g.zx = d, g.zy = d + n, g.zxx = d + 2 * n, g.zxy = d + 3 * n, g.zxy_second = d + 4 * n, g.zyy = d + 5 * n;
        g.neighbour_heads = heads.data();
        g.neighbour_pool = pool.data();
        g.neighbour_capacity = static_cast<int32_t>(pool.size());
    }
    // A grid of nx by ny cells of spacing h from (x0, y0).
    void grid(int32_t nx, int32_t ny, float x0, float y0, float h) {
        GriddingContext& g = gridding;
        cells.assign(static_cast<size_t>(nx) * ny, 0.0f);
        g.grid = cells.data();
        g.nx = nx, g.ny = ny, g.xmin = x0, g.ymin = y0, g.dx = h, g.dy = h;
        g.xmax = x0 + (nx - 1) * h, g.ymax = y0 + (ny - 1) * h;
        g.x_tolerance = h * grid_tolerance_fraction, g.y_tolerance = h * grid_tolerance_fraction;
    }
};

// A cubic with its exact derivatives: the patch conditions hold for it, so
// the quintic patch must be the cubic itself.
double cubic(double x, double y) { return 1 + x - 2 * y + x * x * y - 0.5 * y * y * y + 0.25 * x * x * x; }

TEST(GriddingKernels, QuinticPatchReproducesACubicFromExactDerivatives) {
    Context c({0.3f, 2.1f, 0.9f}, {0.2f, 0.7f, 1.9f}, {0, 0, 0}, {0, 1, 2});
    GriddingContext& g = gridding;
    for (int32_t k = 0; k < 3; ++k) {
        const double x = c.x[k], y = c.y[k];
        c.values[k] = static_cast<float>(cubic(x, y));
        g.zx[k] = 1 + 2 * x * y + 0.75 * x * x;
        g.zy[k] = -2 + x * x - 1.5 * y * y;
        g.zxx[k] = 2 * y + 1.5 * x;
        g.zxy[k] = 2 * x;
        g.zyy[k] = -3 * y;
    }
    QuinticPatch patch;
    quintic_triangle_coefficients(c.triangles.data(), &patch);
    // Points across the triangle, in barycentric steps.
    double worst = 0;
    for (int32_t i = 0; i <= 8; ++i)
        for (int32_t j = 0; i + j <= 8; ++j) {
            const double b1 = i / 8.0, b2 = j / 8.0, b0 = 1 - b1 - b2;
            const double x = b0 * c.x[0] + b1 * c.x[1] + b2 * c.x[2], y = b0 * c.y[0] + b1 * c.y[1] + b2 * c.y[2];
            const double got = evaluate_quintic_patch(patch, static_cast<float>(x - patch.x0),
                                                      static_cast<float>(y - patch.y0));
            worst = std::fmax(worst, std::fabs(got - cubic(x, y)));
        }
    EXPECT_LT(worst, 2e-5);
}

TEST(GriddingKernels, NodeDerivativesOfAPlaneAreItsSlopes) {
    // Nodes of a 4 x 4 lattice, slightly shaken, two triangles per cell.
    std::vector<float> xs, ys, vs;
    std::vector<int32_t> ts;
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t col = 0; col < 4; ++col) {
            xs.push_back(col + 0.1f * ((r * 7 + col * 3) % 5 - 2) / 2);
            ys.push_back(r + 0.1f * ((r * 3 + col * 5) % 5 - 2) / 2);
            vs.push_back(3 - 2 * xs.back() + 0.5f * ys.back());
        }
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t col = 0; col < 3; ++col) {
            const int32_t p = col + 4 * r;
            for (int32_t v : {p, p + 1, p + 5, p, p + 5, p + 4}) ts.push_back(v);
        }
    Context c(xs, ys, vs, ts);
    GriddingContext& g = gridding;
    estimate_node_derivatives();
    for (int32_t k = 0; k < g.node_count; ++k) {
        EXPECT_NEAR(g.zx[k], -2, 1e-5);
        EXPECT_NEAR(g.zy[k], 0.5, 1e-5);
        EXPECT_NEAR(g.zxx[k], 0, 1e-4);
        EXPECT_NEAR(g.zyy[k], 0, 1e-4);
    }
    // The local fit alone gives the same slopes, except at the two corners
    // whose two neighbours leave the plane undetermined: those get 0.
    std::vector<double> f(vs.begin(), vs.end()), fx(vs.size()), fy(vs.size());
    local_node_gradients(f.data(), fx.data(), fy.data());
    for (int32_t k = 0; k < 16; ++k) {
        const bool lone_corner = k == 3 || k == 12;
        EXPECT_NEAR(fx[k], lone_corner ? 0 : -2, 1e-4) << k;
        EXPECT_NEAR(fy[k], lone_corner ? 0 : 0.5, 1e-4) << k;
    }
}

TEST(GriddingKernels, NeighbourListsAreSortedAndSkipNodesThatFailTheCutOffs) {
    Context c({0, 1, 0, 1}, {0, 0, 1, 1}, {1, 2, 3, 50}, {0, 1, 2, 1, 3, 2});
    GriddingContext& g = gridding;
    g.upper_given = true;
    g.upper = 10;
    build_node_neighbours();
    auto list = [&](int32_t k) {
        std::vector<int32_t> out;
        for (int32_t e = g.neighbour_heads[k]; e >= 0; e = g.neighbour_pool[e].next) out.push_back(g.neighbour_pool[e].node);
        return out;
    };
    EXPECT_EQ(list(0), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(list(1), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(list(2), (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(list(3).empty());
}

TEST(GriddingKernels, AMapRingOfSixVerticesIsFannedOverItsWholeArea) {
    Context c({}, {}, {}, {});
    c.grid(21, 21, -1, -1, 0.1f);
    gridding.map_scaling[1] = gridding.map_scaling[3] = 1;
    // A hexagon with one vertex pulled out: the fan starts there.
    float x[6], y[6], w[6];
    for (int32_t i = 0; i < 6; ++i) {
        const double a = i * std::numbers::pi / 3;
        const double r = i == 2 ? 0.95 : 0.8;
        x[i] = static_cast<float>(r * std::cos(a));
        y[i] = static_cast<float>(r * std::sin(a));
        w[i] = 1 + x[i] + 2 * y[i];
    }
    grid_map_polygon(x, y, w, 6);
    int32_t filled = 0;
    for (int32_t j = 0; j < 21; ++j)
        for (int32_t i = 0; i < 21; ++i) {
            const float cell = c.cells[i + 21 * j];
            const double px = -1 + 0.1 * i, py = -1 + 0.1 * j;
            if (cell == 0) continue;
            ++filled;
            EXPECT_NEAR(cell, 1 + px + 2 * py, 1e-5);
        }
    // The cells within 0.69 (the hexagon's inner radius) of the centre all lie inside.
    for (int32_t j = 0; j < 21; ++j)
        for (int32_t i = 0; i < 21; ++i) {
            const double px = -1 + 0.1 * i, py = -1 + 0.1 * j;
            if (px * px + py * py < 0.69 * 0.69 && std::fabs(1 + px + 2 * py) > 1e-3) {
                EXPECT_NE(c.cells[i + 21 * j], 0) << i << " " << j;
            }
        }
    EXPECT_GT(filled, 100);
}

TEST(GriddingKernels, SegmentClippingReportsWhichEndsMoved) {
    const GridRectangle r{0, 0, 10, 10};
    struct Case {
        float x1, y1, x2, y2;
        int32_t moved;
        float cx1, cy1, cx2, cy2;
    };
    const Case cases[] = {
        {1, 1, 9, 9, 0, 1, 1, 9, 9},
        {-5, 5, 5, 5, 1, 0, 5, 5, 5},
        {5, 5, 5, 15, 2, 5, 5, 5, 10},
        {-5, 5, 15, 5, 3, 0, 5, 10, 5},
        {-5, -1, -1, -5, -1, 0, 0, 0, 0},
        {-2, 4, 4, -2, 3, 0, 2, 2, 0},
    };
    for (const Case& k : cases) {
        float x1 = k.x1, y1 = k.y1, x2 = k.x2, y2 = k.y2;
        EXPECT_EQ(clip_segment_to_rectangle(&x1, &y1, &x2, &y2, r), k.moved);
        if (k.moved < 0) continue;
        EXPECT_FLOAT_EQ(x1, k.cx1);
        EXPECT_FLOAT_EQ(y1, k.cy1);
        EXPECT_FLOAT_EQ(x2, k.cx2);
        EXPECT_FLOAT_EQ(y2, k.cy2);
    }
    EXPECT_EQ(rectangle_outcode(-1, 11, r), 9);
    EXPECT_EQ(rectangle_outcode(11, -1, r), 6);
}

TEST(GriddingKernels, ExitSidesLieOutsideACounterClockwiseEdge) {
    Context c({}, {}, {}, {});
    c.grid(11, 11, 0, 0, 1);
    float ex, ey;
    // The bottom edge of a hull, running left to right (counter-clockwise):
    // its perpendiculars leave through the bottom side.
    EXPECT_EQ(outward_exit_side(3, 2, 7, 2, 1, &ex, &ey), 1);
    EXPECT_FLOAT_EQ(ex, 7);
    EXPECT_FLOAT_EQ(ey, 0);
    EXPECT_EQ(outward_exit_side(7, 2, 3, 2, -1, &ex, &ey), 1);
    EXPECT_FLOAT_EQ(ex, 3);
    // The left edge, running downwards: the left side.
    EXPECT_EQ(outward_exit_side(2, 8, 2, 3, 1, &ex, &ey), 0);
    EXPECT_FLOAT_EQ(ey, 3);
    // A point on the rectangle exits where it lies.
    EXPECT_EQ(outward_exit_side(3, 2, 7, 0, 1, &ex, &ey), 1);
    EXPECT_FLOAT_EQ(ey, 0);
}

}  // namespace
