// Triangulation kernels judged by the Delaunay property itself: every
// triangle counter-clockwise, no node strictly inside any circumcircle, the
// triangle count of Euler's formula; on random points, on lattices full of
// collinear and cocircular quadruples, and on the sphere (whole sphere and
// a cap with a boundary).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "numeric/geometry/sphere_triangulation.h"
#include "numeric/geometry/triangulation.h"
#include "numeric/geometry/triangulation_predicates.h"

namespace {

// Rechecks mesh kernels through geometric predicates and Euler's counts rather than stored
// results. Planar points are sorted, stripped of repeats and turned into edge rings, from which
// the hull and then the triangles are read. Sphere points are narrowed to float and become
// adjacency blocks with node numbers from 1, closed by a 0 at boundary nodes. Such a mesh then
// feeds the gradient and interpolation tests and, with single entries spoiled, the index checks.
// Planar triangle lists count nodes from 0, so the two numberings must not be mixed.
struct Planar {
    std::vector<double> xy;   // sorted, distinct
    std::vector<int32_t> triangles;
    std::vector<int32_t> hull;
};

// When the kernel returns false, xy is filled but triangles and hull stay empty. Callers read an
// empty triangle list as "no triangulation" and can still examine the points.
Planar triangulate_points(std::vector<std::pair<float, float>> points) {
    // Sorting brings equal points together, which std::unique needs in order to drop every repeat.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    Planar out;
    for (auto& p : points) {
        out.xy.push_back(p.first);
        out.xy.push_back(p.second);
    }
    EdgeRings rings;
    const int32_t n = static_cast<int32_t>(points.size());
    if (!delaunay_triangulate(n, out.xy.data(), rings)) return out;
    out.hull = delaunay_hull(rings);
    // The triangle extraction takes the hull as one flag per node, so the hull has to be walked
    // first.
    std::vector<uint8_t> on_hull(n, 0);
    for (int32_t h : out.hull) on_hull[h] = 1;
    out.triangles = delaunay_triangles(rings, on_hull);
    return out;
}

// The ASSERT macros need a void function and leave only this one; a calling test carries on after
// a failure.
void expect_delaunay(const Planar& t) {
    const int32_t n = static_cast<int32_t>(t.xy.size() / 2);
    const int32_t count = static_cast<int32_t>(t.triangles.size() / 3);
    // For n nodes with h on the hull there are 2n - 2 - h triangles. The 9 by 7 lattice has 63
    // nodes and 28 on its rim, giving 96, two for each of its 48 cells. Nodes along straight sides
    // must therefore be in the hull list, not just the four corners.
    ASSERT_EQ(count, 2 * n - 2 - static_cast<int32_t>(t.hull.size()));
    std::set<std::pair<int32_t, int32_t>> directed;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t* v = &t.triangles[3 * i];
        const double *a = &t.xy[2 * v[0]], *b = &t.xy[2 * v[1]], *c = &t.xy[2 * v[2]];
        // Strictly positive, so a flat triangle of three collinear nodes fails as well as a
        // clockwise one.
        ASSERT_GT(orient2d(a, b, c), 0) << "triangle " << i;
        // With one common orientation, a directed edge belongs to a single triangle; a second
        // insertion means that two triangles overlap or one is repeated.
        for (int32_t k = 0; k < 3; ++k) ASSERT_TRUE(directed.insert({v[k], v[(k + 1) % 3]}).second);
        // Zero has to pass: p also runs over the triangle's own corners, and cocircular nodes lie
        // exactly on the circle.
        for (int32_t p = 0; p < n; ++p) ASSERT_LE(incircle(a, b, c, &t.xy[2 * p]), 0) << "point " << p;
    }
    // hull edges are exactly the directed edges without a twin
    size_t open = 0;
    // An inner edge is walked in opposite directions by its two triangles, so both (a, b) and (b,
    // a) are present. A closed hull has as many edges as nodes, which makes the two sizes
    // comparable.
    for (auto& e : directed)
        if (!directed.count({e.second, e.first})) ++open;
    EXPECT_EQ(open, t.hull.size());
}

TEST(PlanarTriangulation, RandomPointsAreDelaunay) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(-1, 1);
    // Three nodes are the smallest valid case: 2 * 3 - 2 - 3 = 1 triangle.
    for (int32_t n : {3, 4, 5, 17, 300}) {
        std::vector<std::pair<float, float>> points(n);
        for (auto& p : points) p = {u(random), u(random)};
        expect_delaunay(triangulate_points(points));
    }
}

TEST(PlanarTriangulation, LatticesAndLinesStayValid) {
    std::vector<std::pair<float, float>> lattice;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 7; ++j) lattice.push_back({float(i), float(j)});
    expect_delaunay(triangulate_points(lattice));

    // a line with points off it on both sides, and a vertical line
    std::vector<std::pair<float, float>> mixed;
    for (int i = 0; i < 20; ++i) mixed.push_back({float(i), 0});
    mixed.push_back({5, 3});
    mixed.push_back({13, -2});
    // The first node of this column, (25, 0), also extends the horizontal line of the first
    // twenty.
    for (int i = 0; i < 6; ++i) mixed.push_back({25, float(i)});
    expect_delaunay(triangulate_points(mixed));

    // many small sets full of collinear and cocircular points
    std::mt19937 random(3);
    // There are only 25 possible positions for up to 24 draws, so repeats are common and n must be
    // taken from the result, not from the number drawn.
    std::uniform_int_distribution<int> coordinate(0, 4), size(3, 24);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<std::pair<float, float>> points(size(random));
        for (auto& p : points) p = {float(coordinate(random)), float(coordinate(random))};
        Planar t = triangulate_points(points);
        bool collinear = true;
        const int32_t n = int32_t(t.xy.size() / 2);
        // The first two distinct points fix the line and the others are tested against it. With
        // fewer than three points the loop does not run, collinear stays true, and an empty
        // triangle list is expected.
        for (int32_t k = 2; k < n && collinear; ++k) collinear = orient2d(&t.xy[0], &t.xy[2], &t.xy[2 * k]) == 0;
        EXPECT_EQ(t.triangles.empty(), collinear);
        if (!t.triangles.empty()) expect_delaunay(t);
    }

    std::vector<std::pair<float, float>> line;
    for (int i = 0; i < 10; ++i) line.push_back({float(i), float(2 * i)});
    EXPECT_TRUE(triangulate_points(line).triangles.empty());

    // cocircular points on a circle of tiny and huge radius
    for (float scale : {1e-20f, 1.0f, 1e20f}) {
        std::vector<std::pair<float, float>> ring = {{scale, 0}, {0, scale}, {-scale, 0}, {0, -scale},
                                                     {0.6f * scale, 0.8f * scale}, {-0.8f * scale, 0.6f * scale}};
        expect_delaunay(triangulate_points(ring));
    }
}

// The neighbours of node k are adjacency[end[k - 2]] up to but excluding adjacency[end[k - 1]],
// with the first block starting at 0. The entries are node numbers from 1, so 0 is free to mark
// the boundary.
struct Sphere {
    std::vector<float> x, y, z;
    std::vector<int32_t> adjacency, end;
    int32_t status = -1;
};

Sphere sphere_of(const std::vector<std::array<double, 3>>& points) {
    Sphere s;
    for (auto& p : points) {
        s.x.push_back(float(p[0]));
        s.y.push_back(float(p[1]));
        s.z.push_back(float(p[2]));
    }
    const int32_t n = int32_t(points.size());
    // Six entries per node are enough: a whole sphere uses 6n - 12 and a cap 6n - nb - 6. The fill
    // of -7 is neither a node nor the boundary mark, so an entry left unwritten cannot pass for
    // either.
    s.adjacency.assign(6 * n, -7);
    s.end.assign(n, -7);
    sphere_triangulate(n, s.x.data(), s.y.data(), s.z.data(), s.adjacency.data(), s.end.data(), &s.status);
    EXPECT_EQ(s.status, 0);
    return s;
}

// Triangles (k, a, b) with k first; boundary node count.
int32_t expect_sphere_delaunay(const Sphere& s, int32_t* triangle_count) {
    const int32_t n = int32_t(s.x.size());
    int32_t boundary = 0, count = 0;
    *triangle_count = 0;
    if (s.status != 0) return 0;   // nothing was written: the failure is reported already
    // Takes node numbers from 1, as the adjacency list holds them, and widens the float
    // coordinates without loss before the predicates see them.
    auto at = [&](int32_t k, double* p) {
        p[0] = s.x[k - 1];
        p[1] = s.y[k - 1];
        p[2] = s.z[k - 1];
    };
    for (int32_t k = 1; k <= n; ++k) {
        // In an octahedron each node has four neighbours, so end runs 4, 8, ... 24 and node 2 owns
        // the entries 4 to 7.
        const int32_t from = k > 1 ? s.end[k - 2] : 0, to = s.end[k - 1];
        const bool on_boundary = s.adjacency[to - 1] == 0;
        boundary += on_boundary;
        const int32_t real = to - from - (on_boundary ? 1 : 0);
        for (int32_t i = 0; i < real; ++i) {
            // Around an inner node the last neighbour joins the first, which the modulo provides.
            // A boundary node is open there, so three real neighbours give two triangles instead
            // of three.
            if (on_boundary && i == real - 1) break;
            const int32_t a = s.adjacency[from + i], b = s.adjacency[from + (i + 1) % real];
            // each arc appears in both blocks
            EXPECT_GT(adjacency_index(a, k, s.adjacency.data(), s.end.data()), 0);
            // A triangle turns up once at each of its corners and is counted at the lowest.
            // Triangle (2, 5, 9) is taken at node 2 and skipped at 5 and 9.
            if (k >= std::min(a, b)) continue;
            ++count;
            double pk[3], pa[3], pb[3], q[3];
            at(k, pk);
            at(a, pa);
            at(b, pb);
            // Positive means counter-clockwise seen from outside the sphere, and rules out three
            // nodes on one great circle.
            EXPECT_GT(determinant3(pk, pa, pb), 0);
            for (int32_t j = 1; j <= n; ++j) {
                at(j, q);
                // On a sphere the circumcircle is cut out by the plane through the corners, so the
                // empty circle test becomes a test of which side of that plane each node is on.
                // Zero covers the corners themselves and cocircular nodes.
                EXPECT_LE(orient3d(pa, pb, q, pk), 0) << "node " << j << " inside (" << k << "," << a << "," << b << ")";
            }
        }
    }
    *triangle_count = count;
    return boundary;
}

// Three independent normal values have no preferred direction, so scaling them to length 1 spreads
// the nodes evenly. A min_z of -2 accepts any direction; it must stay below 1, or the loop finds
// no nodes and does not end.
std::vector<std::array<double, 3>> random_unit_vectors(int32_t n, double min_z, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> g;
    std::vector<std::array<double, 3>> out;
    while (int32_t(out.size()) < n) {
        double p[3] = {g(random), g(random), g(random)};
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (p[2] / r < min_z) continue;
        out.push_back({p[0] / r, p[1] / r, p[2] / r});
    }
    return out;
}

TEST(SphereTriangulation, WholeSphereGivesTwoNMinusFourTriangles) {
    const double t = 1 / std::sqrt(3.0);
    const std::vector<std::array<double, 3>> tetrahedron = {{t, t, t}, {t, -t, -t}, {-t, t, -t}, {-t, -t, t}};
    const std::vector<std::array<double, 3>> octahedron = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                                           {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    // The tetrahedron has 2 * 4 - 4 = 4 faces and the octahedron 2 * 6 - 4 = 8; neither has a
    // boundary node.
    for (auto* points : {&tetrahedron, &octahedron}) {
        Sphere s = sphere_of(*points);
        const int32_t n = int32_t(points->size());
        int32_t count = 0;
        EXPECT_EQ(expect_sphere_delaunay(s, &count), 0);
        EXPECT_EQ(count, 2 * n - 4);
    }
    for (int32_t n : {50, 400, 3000}) {
        Sphere s = sphere_of(random_unit_vectors(n, -2, 11 + n));
        int32_t count = 0;
        EXPECT_EQ(expect_sphere_delaunay(s, &count), 0);
        EXPECT_EQ(count, 2 * n - 4);
        // A closed mesh has 3n - 6 arcs, each stored at both ends, and no boundary marks: 288
        // entries for 50 nodes.
        EXPECT_EQ(s.end[n - 1], 6 * n - 12);
    }
}

TEST(SphereTriangulation, CapKeepsItsBoundary) {
    const int32_t n = 300;
    Sphere s = sphere_of(random_unit_vectors(n, 0.3, 5));
    int32_t count = 0;
    const int32_t nb = expect_sphere_delaunay(s, &count);
    EXPECT_GT(nb, 3);
    EXPECT_EQ(count, 2 * n - 2 - nb);
    // There are 3n - 3 - nb arcs stored twice, plus one closing 0 for each of the nb boundary
    // nodes, which makes 6n - nb - 6.
    EXPECT_EQ(s.end[n - 1], 6 * n - nb - 6);
}

TEST(SphereTriangulation, ThreeNodesAndDegenerateStarts) {
    Sphere s = sphere_of({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    // Node 1 has two neighbours and a closing 0, so its block takes three entries, and three such
    // blocks end at 9.
    EXPECT_EQ(s.adjacency[0], 2);
    EXPECT_EQ(s.adjacency[2], 0);
    EXPECT_EQ(s.end[2], 9);
    // These three nodes lie on the great circle z = 0 and span no triangle, which is status 2;
    // fewer than three nodes is status 1.
    const float x[3] = {1, 0, -1}, y[3] = {0, 1, 0}, z[3] = {0, 0, 0};
    int32_t a[18], e[3], status = -1;
    sphere_triangulate(3, x, y, z, a, e, &status);
    EXPECT_EQ(status, 2);
    sphere_triangulate(2, x, y, z, a, e, &status);
    EXPECT_EQ(status, 1);
}

TEST(SphereTriangulation, LatticeSubsetsFullOfGreatCircles) {
    std::vector<std::array<double, 3>> lattice = {{0, 0, 1}, {0, 0, -1}};
    for (int lat = -45; lat <= 45; lat += 45)
        for (int lon = 0; lon < 360; lon += 45) {
            const double a = lat * M_PI / 180, b = lon * M_PI / 180;
            lattice.push_back({std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a)});
        }
    std::mt19937 random(9);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::array<double, 3>> points = lattice;
        std::shuffle(points.begin(), points.end(), random);
        // Sizes run from 4 to 26, the largest being the whole lattice of two poles and three rings
        // of eight.
        points.resize(4 + trial % 23);
        // The nodes as the triangulation holds them: single precision. The
        // values are rounded once, in memory, and the test judges exactly
        // those (g++ 12 has been seen to drop a round trip through float
        // written inline here at -O2 and -O3).
        std::vector<std::array<float, 3>> nodes(points.size());
        for (size_t j = 0; j < points.size(); ++j)
            for (int k = 0; k < 3; ++k) nodes[j][k] = static_cast<float>(points[j][k]);
        // the third node off the great circle of the first two
        size_t third = 2;
        auto off = [&](size_t j) {
            double p[3], q[3], r[3];
            for (int k = 0; k < 3; ++k) {
                p[k] = nodes[0][k];
                q[k] = nodes[1][k];
                r[k] = nodes[j][k];
            }
            return determinant3(p, q, r) != 0;
        };
        while (third < points.size() && !off(third)) ++third;
        // The entire subset lies on one great circle, so no swap can give the triangulation a
        // usable first triangle.
        if (third == points.size()) continue;
        std::swap(nodes[2], nodes[third]);
        // Float to double is exact, so sphere_of narrows back to the very values the determinant
        // was taken from.
        for (size_t j = 0; j < points.size(); ++j)
            for (int k = 0; k < 3; ++k) points[j][k] = nodes[j][k];
        Sphere s = sphere_of(points);
        int32_t count = 0;
        const int32_t nb = expect_sphere_delaunay(s, &count);
        const int32_t n = int32_t(points.size());
        EXPECT_EQ(count, nb == 0 ? 2 * n - 4 : 2 * n - 2 - nb) << "trial " << trial;
    }
}

TEST(SphereTriangulation, NodesOnTheEquatorAndAMeridian) {
    // exact great circles: z = 0 and y = 0 hold exactly in float
    std::vector<std::array<double, 3>> points;
    // With the pole first, the first three nodes are not on one great circle, although the next 24
    // all are.
    points.push_back({0, 0, 1});
    for (int i = 0; i < 24; ++i) points.push_back({std::cos(i * M_PI / 12), std::sin(i * M_PI / 12), 0});
    // Starting at 1 and stopping before 6 leaves out (1, 0, 0) and the pole, which are already
    // present.
    for (int i = 1; i < 6; ++i) points.push_back({std::cos(i * M_PI / 12), 0, std::sin(i * M_PI / 12)});
    Sphere s = sphere_of(points);
    int32_t count = 0;
    const int32_t nb = expect_sphere_delaunay(s, &count);
    EXPECT_EQ(count, 2 * int32_t(points.size()) - 2 - nb);
}

}  // namespace

#include "numeric/geometry/sphere_interpolation.h"

namespace {

struct SmoothCase {
    Sphere mesh;
    std::vector<float> w, g;
};

// Node k owns the three gradient components from g[3 * (k - 1)]. The gradients have to be filled
// before at_point passes them on. Only lambdas without captures convert to the function pointer
// taken here.
SmoothCase smooth_case(int32_t n, double min_z, float (*f)(float, float, float)) {
    SmoothCase c{sphere_of(random_unit_vectors(n, min_z, 21)), {}, {}};
    for (int32_t i = 0; i < n; ++i) c.w.push_back(f(c.mesh.x[i], c.mesh.y[i], c.mesh.z[i]));
    c.g.assign(3 * n, 0);
    for (int32_t k = 1; k <= n; ++k) {
        int32_t status = -9;
        sphere_node_gradient(n, k, c.mesh.x.data(), c.mesh.y.data(), c.mesh.z.data(), c.w.data(),
                             c.mesh.adjacency.data(), c.mesh.end.data(), &c.g[3 * (k - 1)], &status);
        EXPECT_GE(status, 8) << "node " << k;
    }
    return c;
}

// Angles are in radians. The start node is reset to 1 on each call, so a result does not depend on
// earlier probes, and the odd initial value exposes a result that was not written.
float at_point(SmoothCase& c, double lat, double lon, int32_t flag, int32_t* status) {
    int32_t start = 1;
    float value = -12345;
    sphere_interpolate_point(int32_t(c.w.size()), lat, lon, c.mesh.x.data(), c.mesh.y.data(), c.mesh.z.data(),
                             c.w.data(), c.mesh.adjacency.data(), c.mesh.end.data(), flag, c.g.data(), &start,
                             &value, status);
    return value;
}

TEST(SphereInterpolation, ConstantsStayConstantInsideAndBeyondTheBoundary) {
    SmoothCase c = smooth_case(200, 0.2, [](float, float, float) { return 2.5f; });
    for (double lat : {-1.2, -0.3, 0.4, 1.0, 1.5})
        for (double lon : {-3.0, -1.0, 0.0, 2.0}) {
            int32_t status = -9;
            EXPECT_NEAR(at_point(c, lat, lon, 1, &status), 2.5f, 1e-5) << lat << " " << lon;
            EXPECT_TRUE(status == 0 || status == 1);
            // Nodes have z of at least 0.2, a latitude of about 0.2, so -1.2 is far outside and
            // must report 1. At -0.3 either status is accepted.
            if (lat < -0.5) {
                EXPECT_EQ(status, 1);
            }
        }
}

TEST(SphereInterpolation, SmoothFunctionsAreReproducedClosely) {
    auto f = [](float x, float y, float z) { return x + 0.5f * y * z - z * z; };
    SmoothCase c = smooth_case(2000, -2, f);
    double worst = 0;
    for (int32_t i = 0; i < 400; ++i) {
        // As 37 and 400 share no factor, each i gets its own latitude slot, out of step with the
        // longitude. The sines are evenly spaced: i = 1 gives -1 + 2 * 37.5 / 400 = -0.8125. The
        // half step keeps the probes off the poles.
        const double lat = std::asin(-1 + 2 * ((i * 37) % 400 + 0.5) / 400), lon = -3.1 + 6.2 * i / 400;
        int32_t status = -9;
        const float v = at_point(c, lat, lon, i % 2, &status);
        EXPECT_EQ(status, 0);
        worst = std::max(worst, (double)std::fabs(v - f(float(std::cos(lat) * std::cos(lon)),
                                                float(std::cos(lat) * std::sin(lon)), float(std::sin(lat)))));
    }
    EXPECT_LT(worst, 1e-3) << worst;
    EXPECT_GT(worst, 0) << "the probe points missed";
    // a node's own position gives its value
    int32_t status = -9;
    const double lat = std::asin(c.mesh.z[17]), lon = std::atan2(c.mesh.y[17], c.mesh.x[17]);
    EXPECT_NEAR(at_point(c, lat, lon, 1, &status), c.w[17], 1e-5);
}

TEST(SphereInterpolation, InvalidInputsAreStatuses) {
    SmoothCase c = smooth_case(20, -2, [](float x, float, float) { return x; });
    float g[3];
    int32_t status = 0;
    // Each call spoils one argument: a node count of 6, a node number beyond n, a flag of 2 and a
    // start node of 0.
    sphere_node_gradient(6, 1, c.mesh.x.data(), c.mesh.y.data(), c.mesh.z.data(), c.w.data(),
                         c.mesh.adjacency.data(), c.mesh.end.data(), g, &status);
    EXPECT_EQ(status, -1);
    sphere_node_gradient(20, 21, c.mesh.x.data(), c.mesh.y.data(), c.mesh.z.data(), c.w.data(),
                         c.mesh.adjacency.data(), c.mesh.end.data(), g, &status);
    EXPECT_EQ(status, -1);
    at_point(c, 0, 0, 2, &status);
    EXPECT_EQ(status, -1);
    int32_t start = 0;
    float value = 7;
    sphere_interpolate_point(20, 0, 0, c.mesh.x.data(), c.mesh.y.data(), c.mesh.z.data(), c.w.data(),
                             c.mesh.adjacency.data(), c.mesh.end.data(), 1, c.g.data(), &start, &value, &status);
    EXPECT_EQ(status, -1);
    // A refused call must leave the caller's value as it was.
    EXPECT_EQ(value, 7);
}

}  // namespace

#include "include/message_codes.h"
#include "numeric/geometry/triangulation_formats.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// Hand-built index data: every fault is a message, never a read outside.
TEST(TriangulationFormats, BadIndexDataIsAMessage) {
    using engine_test::scoped_unwind_code;
    const int32_t triangles[6] = {0, 1, 2, 2, 1, 4};
    EXPECT_EQ(scoped_unwind_code([&] { check_triangle_list(triangles, 6, 5, "triangles"); }), 0);
    // The list is unchanged and only the node count drops to 4, which makes index 4 one too large.
    EXPECT_EQ(scoped_unwind_code([&] { check_triangle_list(triangles, 6, 4, "triangles"); }), MC_KERNEL_ERROR);
    const int32_t boundary[3] = {0, -1, 2};
    EXPECT_EQ(scoped_unwind_code([&] { check_boundary_list(boundary, 3, 5, "boundary"); }), MC_KERNEL_ERROR);

    Sphere s = sphere_of(random_unit_vectors(40, -2, 2));
    SphereAdjacency mesh{40, s.end.data(), s.adjacency.data(), int64_t(s.adjacency.size())};
    // A whole sphere of 40 nodes fills 228 of the 240 entries and the rest still hold -7. The
    // check has to accept them, since no block reaches that far.
    EXPECT_EQ(scoped_unwind_code([&] { check_sphere_adjacency(mesh, "mesh"); }), 0);
    struct Fault {
        int32_t at;
        int32_t value;
        bool in_end;
    };
    const Fault faults[] = {
        {5, 41, false},          // a neighbour beyond n
        {5, -2, false},          // negative
        {0, 0, false},           // 0 inside a block
        {39, 6 * 40 + 1, true},  // the last block ends past the list
        {10, 1, true},           // end positions fall back
    };
    for (const Fault& f : faults) {
        // A fresh copy per round keeps the faults apart, so each must be caught by itself.
        Sphere bad = s;
        (f.in_end ? bad.end : bad.adjacency)[f.at] = f.value;
        SphereAdjacency m{40, bad.end.data(), bad.adjacency.data(), int64_t(bad.adjacency.size())};
        EXPECT_EQ(scoped_unwind_code([&] { check_sphere_adjacency(m, "mesh"); }), MC_KERNEL_ERROR)
            << f.at << " " << f.value;
    }
}

}  // namespace
