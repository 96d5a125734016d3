// Planar Delaunay triangulation by divide and conquer.
#include "numeric/geometry/triangulation.h"

#include "include/message_codes.h"
#include "numeric/geometry/triangulation_predicates.h"

namespace {

constexpr int32_t NONE = -1;

struct Builder {
    const double* xy;
    EdgeRings& r;
    int32_t free_pair = NONE;

    const double* at(int32_t i) const { return xy + 2 * static_cast<int64_t>(i); }

    // 1 when q lies right of the directed line a -> b, -1 when left, 0 on it
    // (and when q is a or b).
    int32_t point_side(int32_t q, int32_t a, int32_t b) const {
        if (q == a || q == b) return 0;
        const double o = orient2d(at(a), at(b), at(q));
        return o < 0 ? 1 : (o > 0 ? -1 : 0);
    }
    bool inside_circle(int32_t a, int32_t b, int32_t c, int32_t d) const {
        return incircle(at(a), at(b), at(c), at(d)) > 0;
    }

    int32_t owner(int32_t record) const { return r.to[record ^ 1]; }

    int32_t take_pair() {
        if (free_pair != NONE) {
            const int32_t e = free_pair;
            free_pair = r.next[e];
            return e;
        }
        const int32_t e = static_cast<int32_t>(r.to.size());
        r.to.resize(e + 2);
        r.next.resize(e + 2);
        r.prev.resize(e + 2);
        return e;
    }

    // Links record e into p's ring after h; without h, before p's first
    // record, becoming the first (or alone).
    void link(int32_t p, int32_t e, int32_t h) {
        if (h == NONE) {
            if (r.first[p] == NONE) {
                r.next[e] = r.prev[e] = e;
                r.first[p] = e;
                return;
            }
            h = r.prev[r.first[p]];
            r.first[p] = e;
        }
        const int32_t after = r.next[h];
        r.next[h] = e;
        r.prev[e] = h;
        r.next[e] = after;
        r.prev[after] = e;
    }

    // The edge a-b: the record pointing to a goes into b's ring after hb,
    // its twin (pointing to b) into a's ring after ha. Returns the first.
    int32_t make_edge(int32_t a, int32_t b, int32_t hb, int32_t ha) {
        const int32_t e = take_pair();
        r.to[e] = a;
        r.to[e ^ 1] = b;
        link(b, e, hb);
        link(a, e ^ 1, ha);
        return e;
    }

    void unlink(int32_t e) {
        const int32_t p = owner(e);
        if (r.next[e] == e) {
            r.first[p] = NONE;
            return;
        }
        r.prev[r.next[e]] = r.prev[e];
        r.next[r.prev[e]] = r.next[e];
        if (r.first[p] == e) r.first[p] = r.next[e];
    }

    void delete_edge(int32_t e) {
        unlink(e);
        unlink(e ^ 1);
        const int32_t pair = e & ~1;
        r.next[pair] = free_pair;
        free_pair = pair;
    }

    // The triangle of points i, i+1, i+2; false when they are collinear.
    bool triangle(int32_t i) {
        const int32_t o = point_side(i + 2, i, i + 1);
        if (o == 0) return false;
        const int32_t a = o < 0 ? i + 2 : i + 1;
        const int32_t b = o < 0 ? i + 1 : i + 2;
        // counter-clockwise: i -> b -> a
        const int32_t e1 = make_edge(i, b, NONE, NONE);
        const int32_t e2 = make_edge(b, a, NONE, NONE);
        const int32_t e3 = make_edge(a, i, NONE, NONE);
        r.first[i] = e1 ^ 1;
        r.first[b] = e2 ^ 1;
        r.first[a] = e3 ^ 1;
        return true;
    }

    // Walks p along its ring's first neighbours and q along its ring's last
    // neighbours while the other end lies right of the line q -> p.
    void common_tangent(int32_t p, int32_t q, int32_t& q_out, int32_t& p_out) {
        for (;;) {
            while (r.first[p] != NONE) {
                const int32_t f = r.to[r.first[p]];
                if (point_side(f, q, p) > 0)
                    p = f;
                else
                    break;
            }
            if (r.first[q] != NONE) {
                const int32_t g = r.to[r.prev[r.first[q]]];
                if (point_side(g, q, p) > 0) {
                    q = g;
                    continue;
                }
            }
            break;
        }
        q_out = q;
        p_out = p;
    }

    // Joins the triangulation of the points before e to that of the points
    // from e on, between the lower tangent (l, r) and the upper (ul, ur).
    void merge(int32_t l, int32_t rt, int32_t ul, int32_t ur, int32_t e) {
        int32_t insert_r = r.first[rt] != NONE ? r.prev[r.first[rt]] : NONE;
        int32_t insert_l = NONE;
        const int32_t lowest_left = l;
        int32_t lower_record = NONE;
        int32_t a_record = NONE;
        for (;;) {
            if (l == rt) raise_error(MC_SPHERE_TRIANGULATION, MSG_ERROR);
            a_record = make_edge(l, rt, insert_r, insert_l);   // in rt's ring, pointing to l
            const int32_t b_record = a_record ^ 1;               // in l's ring, pointing to rt
            if (lower_record == NONE) lower_record = b_record;
            if (l == ul && rt == ur) break;

            int32_t c = r.prev[a_record];
            int32_t rc = r.to[c];
            bool right_valid = point_side(rc, l, rt) < 0;
            if (right_valid) {
                for (;;) {
                    const int32_t cn = r.prev[c];
                    const int32_t w = r.to[cn];
                    if (w == l || w < e || !inside_circle(l, rt, rc, w)) break;
                    delete_edge(c);
                    c = cn;
                    rc = w;
                }
                right_valid = point_side(rc, l, rt) < 0;
            }
            int32_t d = r.next[b_record];
            int32_t lc = r.to[d];
            bool left_valid = point_side(lc, rt, l) > 0;
            if (left_valid) {
                for (;;) {
                    const int32_t dn = r.next[d];
                    const int32_t w = r.to[dn];
                    if (w == rt || w >= e || !inside_circle(l, rt, lc, w)) break;
                    delete_edge(d);
                    d = dn;
                    lc = w;
                }
                left_valid = point_side(lc, rt, l) > 0;
            }
            if (!left_valid && !right_valid)
                raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "triangulation merge found no candidate");
            const bool take_left = !right_valid || (left_valid && inside_circle(l, rt, rc, lc));
            if (take_left) {
                insert_r = r.prev[a_record];
                insert_l = d ^ 1;
                l = lc;
            } else {
                insert_r = r.prev[c ^ 1];
                insert_l = b_record;
                rt = rc;
            }
        }
        r.first[lowest_left] = lower_record;
        r.first[ur] = a_record;
    }

    // Merges the triangulated points i..m with the triangulated points m+1..j.
    void merge_halves(int32_t m) {
        int32_t l, rt, ul, ur;
        common_tangent(m + 1, m, l, rt);
        common_tangent(m, m + 1, ur, ul);
        merge(l, rt, ul, ur, m + 1);
    }

    // Point k joins the triangulated points after it (k is left of them all).
    void add_left(int32_t k) { merge_halves(k); }
    // Point k joins the triangulated points before it.
    void add_right(int32_t k) { merge_halves(k - 1); }

    // Triangulates i..j; true when the points are collinear (no edge made).
    bool recurse(int32_t i, int32_t j) {
        const int32_t count = j - i + 1;
        if (count <= 2) return true;
        if (count == 3) return !triangle(i);
        const int32_t m = i + (j - i) / 2;
        const bool left = recurse(i, m);
        const bool right = recurse(m + 1, j);
        if (!left && !right) {
            merge_halves(m);
        } else if (!left) {
            for (int32_t k = m + 1; k <= j; ++k) add_right(k);
        } else if (!right) {
            for (int32_t k = m; k >= i; --k) add_left(k);
        } else if (point_side(m - 1, m, m + 1) != 0) {
            triangle(m - 1);
            for (int32_t k = m - 2; k >= i; --k) add_left(k);
            for (int32_t k = m + 2; k <= j; ++k) add_right(k);
        } else if (point_side(m, m + 1, m + 2) != 0) {
            triangle(m);
            for (int32_t k = m - 1; k >= i; --k) add_left(k);
            for (int32_t k = m + 3; k <= j; ++k) add_right(k);
        } else {
            return true;
        }
        return false;
    }
};

}  // namespace

bool delaunay_triangulate(int32_t n, const double* xy, EdgeRings& rings) {
    rings.first.assign(static_cast<size_t>(n), NONE);
    rings.to.clear();
    rings.next.clear();
    rings.prev.clear();
    const size_t expected = 6 * static_cast<size_t>(n) + 16;
    rings.to.reserve(expected);
    rings.next.reserve(expected);
    rings.prev.reserve(expected);
    Builder builder{xy, rings};
    if (n < 3) return false;
    return !builder.recurse(0, n - 1);
}

std::vector<int32_t> delaunay_hull(const EdgeRings& rings) {
    std::vector<int32_t> hull;
    if (rings.first.empty() || rings.first[0] == NONE) return hull;
    int32_t p = 0;
    do {
        hull.push_back(p);
        if (hull.size() > rings.first.size())
            raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "triangulation hull does not close");
        p = rings.to[rings.first[p]];
    } while (p != 0);
    return hull;
}

std::vector<int32_t> delaunay_triangles(const EdgeRings& rings, const std::vector<uint8_t>& on_hull) {
    std::vector<int32_t> triangles;
    const int32_t n = static_cast<int32_t>(rings.first.size());
    triangles.reserve(6 * static_cast<size_t>(n));
    for (int32_t p = 0; p < n; ++p) {
        const int32_t first = rings.first[p];
        if (first == NONE) continue;
        int32_t e = first;
        for (;;) {
            const int32_t f = rings.next[e];
            if (f == first && on_hull[p]) break;
            const int32_t a = rings.to[e], b = rings.to[f];
            if (p < a && p < b) {
                triangles.push_back(p);
                triangles.push_back(a);
                triangles.push_back(b);
            }
            e = f;
            if (e == first) break;
        }
    }
    return triangles;
}
