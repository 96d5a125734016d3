// Smooth interpolation on the unit sphere: node gradients by weighted
// least squares in the tangent plane, cubic Hermite blending along great
// circle arcs inside triangles (the side-vertex method), first-order
// extrapolation beyond the boundary.
#include "numeric/geometry/sphere_interpolation.h"

#include <cmath>
#include <vector>

#include "include/message_codes.h"
#include "numeric/geometry/sphere_triangulation.h"

namespace {

// Estimates a function known at the nodes of a sphere triangulation at one requested point.
// sphere_interpolate_point locates the point, obtains the gradients of the nodes it needs, either
// supplied or fitted by sphere_node_gradient, then blends inside a triangle or extends outward
// from the nearest boundary point. A fit gathers neighbours outward from its node, turns them into
// a frame with that node at the pole, and feeds one weighted row per neighbour to givens_add_row.
// The formulas rely on unit position vectors and on gradients perpendicular to them. chosen_marks
// is state kept between calls.
constexpr int32_t LEAST_NODES = 10;          // least nodes of a gradient fit (with k)
constexpr int32_t MOST_NODES = 30;           // greatest
constexpr float EQUAL_DISTANCE = 1e-6f;      // relative tolerance of equal distances
constexpr float CONDITION_TOLERANCE = 0.01f;
constexpr float STABILISING_VALUE = 1.0f;
constexpr float POLE_GAP = 1e-6f;            // smallest 1 - z' of a weight

struct V3 {
    float x, y, z;
};
inline V3 node_at(const float* x, const float* y, const float* z, int32_t k) {
    return {x[k - 1], y[k - 1], z[k - 1]};
}
inline float dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(const V3& a, const V3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline V3 scaled(const V3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 plus(const V3& a, const V3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline float norm(const V3& a) { return std::sqrt(dot(a, a)); }

// Marks of the chosen nodes, by stamp so that clearing costs nothing.
struct Marks {
    // Indexed by 1-based node number, hence n + 1 entries; a node is marked only while its stamp
    // equals current.
    std::vector<uint32_t> stamp;
    uint32_t current = 0;
    void begin(int32_t n) {
        if (static_cast<int32_t>(stamp.size()) < n + 1) stamp.assign(static_cast<size_t>(n) + 1, 0);
        // Stamp 0 means unmarked, so when the counter wraps to 0 the old stamps are wiped and
        // counting restarts at 1.
        if (++current == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            current = 1;
        }
    }
    void mark(int32_t k) { stamp[k] = current; }
    bool marked(int32_t k) const { return stamp[k] == current; }
};
Marks chosen_marks;

// Appends the l-th nearest node (1-based l >= 2) to chosen[]: the nearest
// node adjacent to one already chosen, by -(Pi . Pk); 0 when there is none.
void next_nearest_node(int32_t n, const float* x, const float* y, const float* z, const int32_t* adjacency,
                       const int32_t* end, int32_t l, int32_t* chosen, float* distance, int32_t* status) {
    if (l < 2) {
        *status = 1;
        return;
    }
    *status = 0;
    chosen_marks.begin(n);
    for (int32_t i = 0; i < l - 1; ++i) chosen_marks.mark(chosen[i]);
    const V3 pk = node_at(x, y, z, chosen[0]);
    // Distance is minus the cosine of the angle from chosen[0]: -1 at the node itself, 0 at 90
    // degrees, 1 at the antipode. It grows with the angle and needs no arccosine.
    float best = 1;
    int32_t found = 0;
    // Scanning only the neighbours of chosen nodes is enough because, in a Delaunay triangulation,
    // the next nearest node is adjacent to a nearer one. This requires chosen[] to have been
    // filled in order of distance.
    for (int32_t i = 0; i < l - 1; ++i) {
        const int32_t k = chosen[i];
        for (int32_t at = k > 1 ? end[k - 2] : 0; at < end[k - 1]; ++at) {
            const int32_t c = adjacency[at];
            // A 0 entry ends the block of a boundary node and is not a node number.
            if (c == 0 || chosen_marks.marked(c)) continue;
            const float d = -dot(node_at(x, y, z, c), pk);
            if (d < best) {
                best = d;
                found = c;
            }
        }
    }
    chosen[l - 1] = found;
    *distance = found != 0 ? best : 0;
}

struct TangentRotation {
    float cx, sx, cy, sy;
};

// Builds a rotation about the x axis that brings k into the x-z plane, then one about the y axis
// that brings it to (0, 0, 1). For k = (0, 0.6, 0.8): cy = 1, sy = 0, cx = 0.8, sx = 0.6, so y' =
// 0.8 * 0.6 - 0.6 * 0.8 = 0 and z' = 0.36 + 0.64 = 1.
TangentRotation tangent_plane_rotation(const V3& k) {
    TangentRotation r;
    r.cy = std::sqrt(k.y * k.y + k.z * k.z);
    r.sy = k.x;
    if (r.cy != 0) {
        r.cx = k.z / r.cy;
        r.sx = k.y / r.cy;
    } else {
        // k lies on the x axis, where the first angle is arbitrary; zero is taken to avoid
        // dividing by cy = 0.
        r.cx = 1;
        r.sx = 0;
    }
    return r;
}

// The point in the frame where the node is the north pole; points below the
// equator are moved onto it.
V3 apply_tangent_rotation(const V3& p, const TangentRotation& r) {
    const float t = r.sx * p.y + r.cx * p.z;
    V3 q{r.cy * p.x - r.sy * t, r.cx * p.y - r.sx * p.z, r.sy * p.x + r.cy * t};
    // Beyond 90 degrees x and y would shrink again with distance; stretching them to unit length
    // keeps the direction and holds the point at the rim.
    if (q.z < 0) {
        const float h = std::sqrt(q.x * q.x + q.y * q.y);
        if (h > 0) {
            q.x /= h;
            q.y /= h;
        }
        q.z = 0;
    }
    return q;
}

// Applies the transpose of the rotation to (g1, g2, 0). The zero third component makes the result
// perpendicular to the node, which arc_hermite relies on.
V3 rotate_gradient_back(float g1, float g2, const TangentRotation& r) {
    return {r.cy * g1, r.cx * g2 - r.sx * r.sy * g1, -(r.sx * g2 + r.cx * r.sy * g1)};
}

// The least-squares system: an upper-triangular 5 by 6 array (coefficients
// and right side), each new row rotated into it.
struct Triangle5 {
    float r[5][6] = {};
    int32_t rows = 0;
    void add(float* row) { givens_add_row(&r[0][0], 5, &rows, row); }
    float smallest_diagonal(int32_t from) const {
        float m = std::fabs(r[from][from]);
        for (int32_t j = from + 1; j < 5; ++j) m = std::fmin(m, std::fabs(r[j][j]));
        // With fewer than five rows the triangle is not full, so 0 is returned and the
        // conditioning test fails.
        return rows < 5 ? 0 : m;
    }
};

// One equation for the terms x^2, xy, y^2, x, y. There is no constant term, so the fitted surface
// passes exactly through wk. The linear terms come last so that back substitution reaches the
// gradient from the last two rows alone. s1 and s2 bring the columns to similar size and must be
// undone in the solution.
void sphere_fit_row(float xp, float yp, float wi, float wk, float s1, float s2, float weight, float* row) {
    row[0] = xp * xp * weight / s2;
    row[1] = xp * yp * weight / s2;
    row[2] = yp * yp * weight / s2;
    row[3] = xp * weight / s1;
    row[4] = yp * weight / s1;
    row[5] = (wi - wk) * weight;
}

// Value, gradient and normal component at p on the arc p1 -> p2.
void arc_hermite(const V3& p, const V3& p1, const V3& p2, float w1, float w2, const V3& g1, const V3& g2,
                 float* value, V3* gradient, float* normal_component) {
    V3 nv = cross(p1, p2);
    const float length = norm(nv);
    // The cross product vanishes for coincident or opposite ends, which define no unique great
    // circle.
    if (length == 0) raise_error(MC_SPHERE_TRIANGULATION, MSG_ERROR);
    nv = scaled(nv, 1 / length);
    // The unit tangent at p1 toward p2 is (p2 - cos * p1) / sin; since g1 is perpendicular to p1,
    // only g1 . p2 / sin remains. tau2 follows likewise at p2, in the same direction of travel.
    const float tau1 = dot(g1, p2) / length;
    const float tau2 = -dot(g2, p1) / length;
    const float q1[3] = {p1.x, p1.y, p1.z}, q2[3] = {p2.x, p2.y, p2.z}, q[3] = {p.x, p.y, p.z};
    const float a = arc_length(q1, q2);
    if (a == 0) raise_error(MC_SPHERE_TRIANGULATION, MSG_ERROR);
    // s is the fraction of the arc covered, 0 at p1 and 1 at p2. With w1 = 0, w2 = 1 and both
    // slopes 0, s = 0.25 gives 0.0625 * 2.5 = 0.15625.
    const float s = arc_length(q1, q) / a;
    *value = (1 + 2 * s) * (1 - s) * (1 - s) * w1 + s * s * (3 - 2 * s) * w2 +
             a * s * (1 - s) * ((1 - s) * tau1 - s * tau2);
    // The derivative of the cubic by arc length; the component across the arc is simply
    // interpolated linearly between the ends.
    const float gt = 6 * s * (1 - s) * (w2 - w1) / a + (1 - 3 * s) * (1 - s) * tau1 + s * (3 * s - 2) * tau2;
    const float gn = (1 - s) * dot(g1, nv) + s * dot(g2, nv);
    // nv x p is the unit tangent at p pointing from p1 toward p2. Either output pointer may be
    // null.
    if (gradient != nullptr) *gradient = plus(scaled(cross(nv, p), gt), scaled(nv, gn));
    if (normal_component != nullptr) *normal_component = gn;
}

// Blends three estimates, each running from a vertex to the opposite side, with weights b[j] *
// b[k]. b must sum to 1. On a side, where one b is 0, only the estimate based on that side keeps
// weight, so the value depends on its two end nodes alone and agrees with the triangle across it.
float triangle_side_vertex_value(const float* b, const V3* p, const float* w, const V3* g) {
    float c[3] = {b[1] * b[2], b[2] * b[0], b[0] * b[1]};
    const float sum = c[0] + c[1] + c[2];
    // Two coordinates are 0 at a vertex; the linear formula then returns the vertex value and
    // avoids dividing by bjk = 0 below.
    if (sum == 0) return b[0] * w[0] + b[1] * w[1] + b[2] * w[2];
    float value = 0;
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t j = (i + 1) % 3, k = (i + 2) % 3;
        const float bjk = b[j] + b[k];
        // The point where the line from vertex i through the point meets the flat side; scaled to
        // unit length it becomes q on the arc.
        const V3 chord = scaled(plus(scaled(p[j], b[j]), scaled(p[k], b[k])), 1 / bjk);
        const float chord_length = norm(chord);
        const V3 q = scaled(chord, 1 / chord_length);
        float wq;
        V3 gq;
        arc_hermite(q, p[j], p[k], w[j], w[k], g[j], g[k], &wq, &gq, nullptr);
        const float t = b[i];
        // Slope at q along the straight path toward vertex i. The division accounts for the chord
        // point lying inside the sphere, and q itself drops out because gq is perpendicular to it.
        const float d0 = dot(gq, p[i]) / chord_length;
        // A cubic in t = b[i], equal to wq at t = 0 and to w[i] at t = 1, matching the slopes at
        // both ends.
        const float h = wq + t * (1 - t) * ((1 - t) * d0 + t * dot(g[i], chord)) + t * t * (3 - 2 * t) * (w[i] - wq);
        value += c[i] / sum * h;
    }
    return value;
}

}  // namespace

// The larger argument is factored out so that squaring cannot overflow needlessly; r takes its
// sign. For a = 4, b = 3: u = 8, v = 0.375, r = 8 * 0.625 = 5, cosine 0.8, sine 0.6, and b becomes
// 0.6.
void givens_rotation(float* a, float* b, float* cosine, float* sine) {
    const float aa = *a, bb = *b;
    if (std::fabs(aa) > std::fabs(bb)) {
        const float u = aa + aa, v = bb / u, r = u * std::sqrt(0.25f + v * v);
        *cosine = aa / r;
        *sine = v * (*cosine + *cosine);
        *b = *sine;
        *a = r;
    } else if (bb != 0) {
        // Here b receives 1 / cosine, or 1 when the cosine is 0, so its magnitude tells which of
        // the two was stored. For a = 3, b = 4 the cosine is 0.6 and b becomes about 1.667.
        const float u = bb + bb, v = aa / u, r = u * std::sqrt(0.25f + v * v);
        *sine = bb / r;
        *cosine = v * (*sine + *sine);
        *b = *cosine != 0 ? 1 / *cosine : 1;
        *a = r;
    } else {
        *cosine = 1;
        *sine = 0;
    }
}

void apply_givens(int32_t n, float cosine, float sine, float* u, float* v, int32_t stride) {
    if (n <= 0 || (cosine == 1 && sine == 0)) return;
    for (int32_t i = 0; i < n; ++i) {
        float& ui = u[static_cast<int64_t>(i) * stride];
        float& vi = v[static_cast<int64_t>(i) * stride];
        // Held in a temporary because the next line still needs the old ui.
        const float a = cosine * ui + sine * vi;
        vi = -sine * ui + cosine * vi;
        ui = a;
    }
}

// Clears the row's leading columns against the rows already stored. With order 5 and *rows = 2,
// columns 0 and 1 are eliminated and the remainder becomes row 2. *rows must start at 0.
void givens_add_row(float* triangle, int32_t order, int32_t* rows, float* row) {
    const int32_t width = order + 1;
    const int32_t limit = *rows < order ? *rows : order;
    for (int32_t j = 0; j < limit; ++j) {
        float c, s;
        float* t = triangle + j * width;
        givens_rotation(&t[j], &row[j], &c, &s);
        // order - j elements cover the remaining coefficients and the right side.
        apply_givens(order - j, c, s, &t[j + 1], &row[j + 1]);
        // givens_rotation left its rebuilding value here; a stored row must hold 0 below the
        // diagonal.
        row[j] = 0;
    }
    // Once the triangle is full, what remains of the row is only a residual and is dropped.
    if (*rows < order)
        for (int32_t k = 0; k < width; ++k) triangle[*rows * width + k] = row[k];
    ++*rows;
}

// The angle between two unit vectors, taken in double from the sine and
// cosine: nodes a hundredth of a degree apart still have a length, where
// |p + q|^2 in single precision rounds to 4.
float arc_length(const float* p, const float* q) {
    const double px = p[0], py = p[1], pz = p[2], qx = q[0], qy = q[1], qz = q[2];
    const double cx = py * qz - pz * qy, cy = pz * qx - px * qz, cz = px * qy - py * qx;
    const double sine = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double cosine = px * qx + py * qy + pz * qz;
    // Any positive scale of p or q multiplies sine and cosine alike and cancels; the result lies
    // in 0 to pi.
    return static_cast<float>(std::atan2(sine, cosine));
}

void sphere_node_gradient(int32_t n, int32_t k, const float* x, const float* y, const float* z, const float* w,
                          const int32_t* adjacency, const int32_t* end, float* gradient, int32_t* status) {
    // Seven nodes are the least that work: p = 7 selects k and five neighbours, one equation for
    // each of the five unknowns.
    if (n < 7 || k < 1 || k > n) {
        *status = -1;
        return;
    }
    const int32_t p = LEAST_NODES < n ? LEAST_NODES : n;
    const int32_t q = MOST_NODES < n ? MOST_NODES : n;
    int32_t chosen[MOST_NODES + 1];
    float distance[MOST_NODES + 1];
    chosen[0] = k;
    distance[0] = -1;
    int32_t found = 1;   // entries of chosen[] filled
    // Tries to append one node at chosen[found]. On failure found is unchanged, so the 0 written
    // there is not counted.
    auto fetch = [&]() {
        int32_t st = 0;
        next_nearest_node(n, x, y, z, adjacency, end, found + 1, chosen, &distance[found], &st);
        if (chosen[found] == 0) return false;
        ++found;
        return true;
    };
    // p - 2 nodes besides k, then ties, then one more that sets the offset
    while (found < p - 1 && fetch()) {
    }
    int32_t used = found;   // chosen[0 .. used - 1] enter the fit
    float offset_distance;
    for (;;) {
        if (used >= q || !fetch()) {
            // No further node can set the offset, so it is placed slightly past the last one:
            // distances -0.95 and -0.90 give -0.895 plus the tolerance. The added tolerance keeps
            // it beyond the last node even when the two are equal.
            const float last = distance[used - 1], before = used >= 2 ? distance[used - 2] : last;
            offset_distance = last + 0.1f * (last - before) + EQUAL_DISTANCE;
            found = used;
            break;
        }
        const float previous = distance[used - 1], next = distance[found - 1];
        // Nodes at equal distance enter together, so that their order in the search does not
        // decide which is used. The floor of 1e-6 keeps the tolerance above 0 near 90 degrees,
        // where distances are close to 0.
        if (std::fabs(next - previous) < EQUAL_DISTANCE * std::fmax(std::fabs(previous), 1e-6f)) {
            used = found;
            continue;
        }
        offset_distance = next;
        break;
    }
    const V3 pk = node_at(x, y, z, k);
    const TangentRotation rot = tangent_plane_rotation(pk);
    // Each pass rebuilds the system from nothing, because one more node changes the scale and the
    // offset and with them every row.
    for (;;) {
        const int32_t m = used - 1;
        float sum = 0;
        for (int32_t i = 1; i < used; ++i) sum += 1 - distance[i] * distance[i];
        // Root mean square of the sines of the neighbours' angles, since 1 - cos^2 = sin^2: a
        // typical tangent-plane distance used to scale the columns.
        const float av = std::sqrt(sum / static_cast<float>(m > 0 ? m : 1));
        const float s1 = av, s2 = av * av;
        // The weight is 1 / (1 - cos) minus its value at the offset distance, so influence fades
        // to 0 there. A neighbour with cosine 0.9 and an offset at cosine 0.8 gives 10 - 5 = 5.
        const float r = 1 / (1 + offset_distance);
        Triangle5 system;
        for (int32_t i = 1; i < used; ++i) {
            const V3 pi = apply_tangent_rotation(node_at(x, y, z, chosen[i]), rot);
            float delta = 1 - pi.z;
            // Bounds the weight of a node almost on top of k; the negated comparison also catches
            // NaN.
            if (!(delta > POLE_GAP)) delta = POLE_GAP;
            float row[6];
            sphere_fit_row(pi.x, pi.y, w[chosen[i] - 1], w[k - 1], s1, s2, 1 / delta - r, row);
            system.add(row);
        }
        bool solved = system.smallest_diagonal(0) >= CONDITION_TOLERANCE;
        if (!solved && used >= q) {
            // With the node limit reached, three extra equations pull the quadratic coefficients
            // toward 0, leaving the data to determine the linear terms.
            for (int32_t j = 0; j < 3; ++j) {
                float row[6] = {0, 0, 0, 0, 0, 0};
                row[j] = STABILISING_VALUE;
                system.add(row);
            }
            // Only the two linear diagonals are tested, as the gradient is read from those rows
            // alone.
            if (system.smallest_diagonal(3) < CONDITION_TOLERANCE) {
                *status = -2;
                return;
            }
            solved = true;
        }
        if (solved) {
            // Back substitution through the last two rows. dy stays in scaled units until dx has
            // used it; dividing it by av earlier would spoil dx.
            float dy = system.r[4][5] / system.r[4][4];
            const float dx = (system.r[3][5] - dy * system.r[3][4]) / (av * system.r[3][3]);
            dy /= av;
            const V3 g = rotate_gradient_back(dx, dy, rot);
            gradient[0] = g.x;
            gradient[1] = g.y;
            gradient[2] = g.z;
            *status = m;
            return;
        }
        // one more node: the one that set the offset joins the fit
        if (found > used) {
            used = found;
            if (used < q && fetch())
                offset_distance = distance[found - 1];
            else {
                const float last = distance[used - 1], before = distance[used - 2];
                offset_distance = last + 0.1f * (last - before) + EQUAL_DISTANCE;
                found = used;
            }
        } else {
            used = q;   // no further node exists: stabilise
        }
    }
}

void sphere_interpolate_point(int32_t n, double latitude, double longitude, const float* x, const float* y,
                              const float* z, const float* w, const int32_t* adjacency, const int32_t* end,
                              int32_t gradient_flag, const float* gradients, int32_t* start_node, float* value,
                              int32_t* status) {
    if (n < 3 || (gradient_flag != 0 && gradient_flag != 1) || (gradient_flag == 0 && n < 7) || *start_node < 1 ||
        *start_node > n) {
        *status = -1;
        return;
    }
    const V3 pt{static_cast<float>(std::cos(latitude) * std::cos(longitude)),
                static_cast<float>(std::cos(latitude) * std::sin(longitude)), static_cast<float>(std::sin(latitude))};
    const float pv[3] = {pt.x, pt.y, pt.z};
    float b[3];
    int32_t i1, i2, i3;
    // Outside the boundary i3 is 0, and i1 and i2 end the chain of boundary arcs seen from the
    // point; they are equal when the whole boundary is visible.
    sphere_locate(*start_node, pv, n, x, y, z, adjacency, end, &b[0], &b[1], &b[2], &i1, &i2, &i3);
    if (i1 == 0) {
        *status = -2;
        return;
    }
    *start_node = i1;
    bool failed = false;
    // Estimates are made only for nodes actually needed. A failure is recorded in failed, which
    // callers must test before using the result.
    auto gradient_of = [&](int32_t k) -> V3 {
        if (gradient_flag == 1) return {gradients[3 * (k - 1)], gradients[3 * (k - 1) + 1], gradients[3 * (k - 1) + 2]};
        float g[3] = {0, 0, 0};
        int32_t st = 0;
        sphere_node_gradient(n, k, x, y, z, w, adjacency, end, g, &st);
        if (st < 0) failed = true;
        return {g[0], g[1], g[2]};
    };
    if (i3 != 0) {
        const int32_t v[3] = {i1, i2, i3};
        V3 p[3], g[3];
        float wv[3];
        for (int32_t i = 0; i < 3; ++i) {
            p[i] = node_at(x, y, z, v[i]);
            g[i] = gradient_of(v[i]);
            wv[i] = w[v[i] - 1];
        }
        if (failed) {
            *status = -2;
            return;
        }
        const float sum = b[0] + b[1] + b[2];
        // sphere_locate returns determinants that do not sum to 1, so they are normalised below;
        // this test also rejects NaN.
        if (!(sum > 0)) {
            *status = -2;
            return;
        }
        for (float& bi : b) bi /= sum;
        *value = triangle_side_vertex_value(b, p, wv, g);
        *status = 0;
        return;
    }
    // outside the boundary: extrapolate from the nearest boundary point
    auto first_of = [&](int32_t k) { return adjacency[k > 1 ? end[k - 2] : 0]; };
    auto last_real_of = [&](int32_t k) {
        const int32_t e = end[k - 1];
        return adjacency[e - 1] == 0 ? adjacency[e - 2] : adjacency[e - 1];
    };
    int32_t m1 = i1, stop = i2;
    if (i1 == i2) {
        for (int32_t steps = 0; steps <= n; ++steps) {
            const V3 pu = node_at(x, y, z, m1);
            const int32_t v = first_of(m1);
            const V3 pw = node_at(x, y, z, v);
            // Positive when the point lies on pw's side as seen from pu. Moving forward while this
            // holds gives a starting node for the backward search below.
            if (dot(pt, pw) - dot(pt, pu) * dot(pu, pw) > 0)
                m1 = v;
            else
                break;
        }
        stop = m1;
    }
    // Tests boundary arcs m2 -> m1 going backward until the point projects onto an arc or falls
    // nearest to a node; the step bound guarantees an end.
    for (int32_t steps = 0; steps <= n + 1; ++steps) {
        const int32_t m2 = last_real_of(m1);
        const V3 q1 = node_at(x, y, z, m1), q2 = node_at(x, y, z, m2);
        const float c1 = dot(pt, q1), c2 = dot(pt, q2), c12 = dot(q1, q2);
        // The projection does not reach past m2 toward m1, so the previous arc is tried. Returning
        // to stop means the chain is exhausted.
        if (c1 - c2 * c12 <= 0) {
            if (m1 == stop && steps > 0) break;
            m1 = m2;
            continue;
        }
        if (c2 - c1 * c12 > 0) {
            // Projects the point onto the plane of the arc, up to a positive factor. With q1 = (1,
            // 0, 0), q2 = (0, 1, 0) and pt = (0.6, 0.48, -0.64) this is (0.6, 0.48, 0), then
            // scaled to unit length.
            V3 foot = plus(scaled(q1, c1 - c2 * c12), scaled(q2, c2 - c1 * c12));
            foot = scaled(foot, 1 / norm(foot));
            const V3 g1 = gradient_of(m2), g2 = gradient_of(m1);
            if (failed) break;
            float wq, gn;
            // The ends go in as q2, q1 so that the arc's normal points into the triangulation;
            // moving outward therefore subtracts distance times gn.
            arc_hermite(foot, q2, q1, w[m2 - 1], w[m1 - 1], g1, g2, &wq, nullptr, &gn);
            const float fa[3] = {foot.x, foot.y, foot.z};
            *value = wq - arc_length(fa, pv) * gn;
        } else {
            const V3 g = gradient_of(m1);
            if (failed) break;
            const float qa[3] = {q1.x, q1.y, q1.z};
            // The nearest boundary point is node m1. dot(g, pt) is the slope toward the point
            // times sin(theta), so multiplying by theta / sin(theta) gives slope times distance;
            // theta = 0 would be 0 / 0.
            const float theta = arc_length(qa, pv);
            *value = theta == 0 ? w[m1 - 1] : w[m1 - 1] + dot(g, pt) * theta / std::sin(theta);
        }
        *status = 1;
        return;
    }
    *status = failed ? -2 : -3;
}
