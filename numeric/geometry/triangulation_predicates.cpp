// Exact-sign geometric predicates. The exact forms carry every intermediate
// value as an expansion: a sum of doubles of increasing magnitude whose
// components do not overlap, so that the sign of the sum is the sign of its
// largest component.
#include "numeric/geometry/triangulation_predicates.h"

#include <cmath>
#include <vector>

namespace {

using Expansion = std::vector<double>;

// Each public predicate first evaluates its determinant in plain doubles together with a bound on
// the rounding error. If the result is clearly larger than the bound it is returned at once;
// otherwise the matching exact form recomputes it with expansions. The exact forms build on
// two_sum and two_product, which split an operation into its rounded result and its error, and
// grow, which adds one double to an expansion. Callers may rely on the sign and on zero, but not
// on the magnitude.
constexpr double EPSILON = 1.1102230246251565e-16;   // 2^-53
// Each bound is multiplied by the sum of the absolute values of the determinant's terms. A smaller
// constant could let a wrong sign through; a larger one only sends more cases to the slow path.
constexpr double ORIENT2D_BOUND = (3.0 + 16.0 * EPSILON) * EPSILON;
constexpr double INCIRCLE_BOUND = (10.0 + 96.0 * EPSILON) * EPSILON;
constexpr double ORIENT3D_BOUND = (7.0 + 56.0 * EPSILON) * EPSILON;
constexpr double DETERMINANT3_BOUND = 8.0 * EPSILON;

// x + y equals a + b exactly unless the sum overflows. With a = 1 and b = 2^-60, x is 1 and y
// recovers 2^-60. The operations must not be reordered or simplified algebraically, or y would
// become 0.
inline void two_sum(double a, double b, double& x, double& y) {
    x = a + b;
    const double bv = x - a;
    const double av = x - bv;
    y = (a - av) + (b - bv);
}

// fma rounds only once, so y is the exact error of the product as long as nothing overflows or
// underflows.
inline void two_product(double a, double b, double& x, double& y) {
    x = a * b;
    y = std::fma(a, b, -x);
}

// e + b, zero components dropped.
Expansion grow(const Expansion& e, double b) {
    Expansion h;
    h.reserve(e.size() + 1);
    double q = b;
    // Runs from the smallest component to the largest, carrying the rounded sum in q and leaving
    // each error behind, which keeps the result in increasing order.
    for (double component : e) {
        double sum, error;
        two_sum(q, component, sum, error);
        if (error != 0) h.push_back(error);
        q = sum;
    }
    // A zero sum still keeps one component, so an expansion is never empty.
    if (q != 0 || h.empty()) h.push_back(q);
    return h;
}

Expansion add(const Expansion& e, const Expansion& f) {
    Expansion h = e;
    for (double component : f) h = grow(h, component);
    return h;
}

Expansion negate(Expansion e) {
    for (double& component : e) component = -component;
    return e;
}

// Each component gives an exact product of two doubles; the smaller error part is added before the
// product.
Expansion scale(const Expansion& e, double b) {
    Expansion h{0.0};
    for (double component : e) {
        double product, error;
        two_product(component, b, product, error);
        h = grow(grow(h, error), product);
    }
    return h;
}

Expansion multiply(const Expansion& e, const Expansion& f) {
    Expansion h{0.0};
    for (double component : f) h = add(h, scale(e, component));
    return h;
}

// The exact a - b as an expansion. Rounded coordinate differences here would make the exact forms
// inexact.
Expansion difference(double a, double b) {
    double x, y;
    two_sum(a, -b, x, y);
    return grow(Expansion{y}, x);
}

// Components grow in magnitude, so the last nonzero one decides the sign; an expansion of zeros
// gives 0.
double sign_of(const Expansion& e) {
    for (auto it = e.rbegin(); it != e.rend(); ++it)
        if (*it != 0) return *it;
    return 0;
}

// The 2 by 2 determinant of rows (a0, a1), (b0, b1) of expansions.
Expansion minor2(const Expansion& a0, const Expansion& a1, const Expansion& b0, const Expansion& b1) {
    return add(multiply(a0, b1), negate(multiply(a1, b0)));
}

// The 3 by 3 determinant of rows of expansions.
Expansion det3(const Expansion* a, const Expansion* b, const Expansion* c) {
    const Expansion m0 = minor2(b[1], b[2], c[1], c[2]);
    const Expansion m1 = minor2(b[0], b[2], c[0], c[2]);
    const Expansion m2 = minor2(b[0], b[1], c[0], c[1]);
    // Expansion along the first row, with the middle term subtracted.
    return add(add(multiply(a[0], m0), negate(multiply(a[1], m1))), multiply(a[2], m2));
}

double orient2d_exact(const double* a, const double* b, const double* c) {
    const Expansion acx = difference(a[0], c[0]), acy = difference(a[1], c[1]);
    const Expansion bcx = difference(b[0], c[0]), bcy = difference(b[1], c[1]);
    return sign_of(minor2(acx, acy, bcx, bcy));
}

double incircle_exact(const double* a, const double* b, const double* c, const double* d) {
    Expansion rows[3][3];
    const double* p[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        rows[i][0] = difference(p[i][0], d[0]);
        rows[i][1] = difference(p[i][1], d[1]);
        // The squared distance from d is formed from the exact differences, not from rounded ones.
        rows[i][2] = add(multiply(rows[i][0], rows[i][0]), multiply(rows[i][1], rows[i][1]));
    }
    return sign_of(det3(rows[0], rows[1], rows[2]));
}

double orient3d_exact(const double* a, const double* b, const double* c, const double* d) {
    Expansion rows[3][3];
    const double* p[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) rows[i][k] = difference(p[i][k], d[k]);
    return sign_of(det3(rows[0], rows[1], rows[2]));
}

// Works on the coordinates themselves, so each entry is a single double and no difference is
// needed.
double determinant3_exact(const double* p, const double* q, const double* r) {
    Expansion rows[3][3];
    const double* v[3] = {p, q, r};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) rows[i][k] = Expansion{v[i][k]};
    return sign_of(det3(rows[0], rows[1], rows[2]));
}

}  // namespace

// Positive when a, b, c turn counter-clockwise: (0,0), (1,0), (0,1) gives 1. Zero means collinear.
double orient2d(const double* a, const double* b, const double* c) {
    const double left = (a[0] - c[0]) * (b[1] - c[1]);
    const double right = (a[1] - c[1]) * (b[0] - c[0]);
    const double det = left - right;
    double sum;
    if (left > 0) {
        // With products of opposite sign the subtraction cannot cancel, so the sign of det already
        // holds.
        if (right <= 0) return det;
        sum = left + right;
    } else if (left < 0) {
        if (right >= 0) return det;
        sum = -left - right;
    } else {
        return det;
    }
    const double bound = ORIENT2D_BOUND * sum;
    if (det >= bound || -det >= bound) return det;
    // For (0,0), (1,1), (2,2) both products are 2, so det is 0 and below the bound of about
    // 1.3e-15; the exact form confirms the 0.
    return orient2d_exact(a, b, c);
}

// For counter-clockwise a, b, c the result is positive when d lies inside their circle: (1,0),
// (0,1), (-1,0) with d at the origin gives 2. Clockwise order flips the sign, and points on one
// circle give 0.
double incircle(const double* a, const double* b, const double* c, const double* d) {
    const double adx = a[0] - d[0], ady = a[1] - d[1];
    const double bdx = b[0] - d[0], bdy = b[1] - d[1];
    const double cdx = c[0] - d[0], cdy = c[1] - d[1];
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double alift = adx * adx + ady * ady;
    const double blift = bdx * bdx + bdy * bdy;
    const double clift = cdx * cdx + cdy * cdy;
    const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
    const double bound = INCIRCLE_BOUND * permanent;
    // The comparison is strict, so a det of 0 with a bound of 0 also goes to the exact form.
    if (det > bound || -det > bound) return det;
    return incircle_exact(a, b, c, d);
}

// The determinant of a - d, b - d, c - d: the three unit axis points with d at the origin give 1,
// swapping two points changes the sign, and four coplanar points give 0.
double orient3d(const double* a, const double* b, const double* c, const double* d) {
    const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
    const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
    const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
    const double bound = ORIENT3D_BOUND * permanent;
    if (det > bound || -det > bound) return det;
    return orient3d_exact(a, b, c, d);
}

// Zero exactly when p, q, r lie in one plane through the origin, which for points on the sphere
// means one great circle.
double determinant3(const double* p, const double* q, const double* r) {
    const double m0 = q[1] * r[2] - q[2] * r[1];
    const double m1 = q[0] * r[2] - q[2] * r[0];
    const double m2 = q[0] * r[1] - q[1] * r[0];
    const double det = p[0] * m0 - p[1] * m1 + p[2] * m2;
    const double permanent = std::fabs(p[0]) * (std::fabs(q[1] * r[2]) + std::fabs(q[2] * r[1])) +
                             std::fabs(p[1]) * (std::fabs(q[0] * r[2]) + std::fabs(q[2] * r[0])) +
                             std::fabs(p[2]) * (std::fabs(q[0] * r[1]) + std::fabs(q[1] * r[0]));
    const double bound = DETERMINANT3_BOUND * permanent;
    if (det > bound || -det > bound) return det;
    return determinant3_exact(p, q, r);
}
