// Delaunay triangulation on the unit sphere: nodes are added one at a time,
// each located by a walk over the triangles, joined to the triangle that
// holds it (or to the boundary nodes it sees) and the Delaunay property is
// restored by arc swaps. The triangulation is built over one growing block
// per node and written out as the compact adjacency at the end, so that an
// insertion costs the size of a few blocks rather than a move of the whole
// list. Orientation and circle tests have exact signs.
#include "numeric/geometry/sphere_triangulation.h"

#include <cmath>
#include <vector>

#include "include/message_codes.h"
#include "numeric/geometry/triangulation_predicates.h"

namespace {

// Blocks of the compact adjacency (read only).
struct CompactBlocks {
    const int32_t* adjacency;
    const int32_t* end;
    const int32_t* begin(int32_t k) const { return adjacency + (k > 1 ? end[k - 2] : 0); }
    int32_t size(int32_t k) const { return end[k - 1] - (k > 1 ? end[k - 2] : 0); }
};

// Blocks under construction, one vector per node.
struct GrowingBlocks {
    std::vector<std::vector<int32_t>>* blocks;
    const int32_t* begin(int32_t k) const { return (*blocks)[k - 1].data(); }
    int32_t size(int32_t k) const { return static_cast<int32_t>((*blocks)[k - 1].size()); }
};

struct Nodes {
    const float* x;
    const float* y;
    const float* z;
    void get(int32_t k, double* p) const {
        p[0] = x[k - 1];
        p[1] = y[k - 1];
        p[2] = z[k - 1];
    }
};

[[noreturn]] void walk_failed() { raise_error(MC_SPHERE_TRIANGULATION, MSG_ERROR); }

// det[Pa, Pb, P] with an exact sign.
double arc_side(const Nodes& nodes, int32_t a, int32_t b, const double* p) {
    double pa[3], pb[3];
    nodes.get(a, pa);
    nodes.get(b, pb);
    return determinant3(pa, pb, p);
}

template <class Blocks> bool is_boundary_node(const Blocks& b, int32_t k) {
    const int32_t s = b.size(k);
    return s > 0 && b.begin(k)[s - 1] == 0;
}

template <class Blocks> int32_t last_real_neighbour(const Blocks& b, int32_t k) {
    const int32_t s = b.size(k);
    if (s < 2) walk_failed();
    const int32_t* block = b.begin(k);
    return block[s - 1] == 0 ? block[s - 2] : block[s - 1];
}

// The entry before v in u's block, cyclically (0: the arc u-v lies on the
// boundary with the exterior right of u -> v).
template <class Blocks> int32_t entry_before(const Blocks& b, int32_t u, int32_t v) {
    const int32_t s = b.size(u);
    const int32_t* block = b.begin(u);
    for (int32_t i = 0; i < s; ++i)
        if (block[i] == v) return i > 0 ? block[i - 1] : block[s - 1];
    walk_failed();
}

struct Location {
    int32_t i1 = 0, i2 = 0, i3 = 0;   // as sphere_locate
    bool on_boundary_arc = false;     // inside triangle (i1, i2, i3), exactly on its
    int32_t arc_from = 0, arc_to = 0;  // boundary arc arc_from -> arc_to
};

// The ends of the chain of boundary arcs visible from p, starting from the
// visible boundary arc a -> b.
template <class Blocks>
void visible_chain(const Blocks& b, const Nodes& nodes, int32_t n, int32_t a, int32_t bnode, const double* p,
                   Location& where) {
    int32_t ahead = bnode;
    for (int32_t steps = 0;; ++steps) {
        if (steps > n) walk_failed();
        const int32_t next = b.begin(ahead)[0];
        if (next == 0 || arc_side(nodes, ahead, next, p) >= 0) break;
        ahead = next;
        if (ahead == a) {
            where.i1 = where.i2 = a;
            where.i3 = 0;
            return;
        }
    }
    int32_t back = a;
    for (int32_t steps = 0;; ++steps) {
        if (steps > n) walk_failed();
        const int32_t previous = last_real_neighbour(b, back);
        if (arc_side(nodes, previous, back, p) >= 0) break;
        back = previous;
    }
    where.i1 = ahead;
    where.i2 = back;
    where.i3 = 0;
}

// Walks from a triangle at node start toward p, crossing an arc that p lies
// strictly right of (chosen at random when two qualify).
template <class Blocks>
Location locate(const Blocks& b, const Nodes& nodes, int32_t n, int32_t start, const double* p) {
    if (start < 1 || start > n) start = 1;
    if (b.size(start) < 2) walk_failed();
    int32_t t[3] = {start, b.begin(start)[0], b.begin(start)[1]};
    if (t[1] == 0 || t[2] == 0) walk_failed();
    uint32_t random = 0x9E3779B9u ^ static_cast<uint32_t>(start);
    const int64_t limit = 4 * static_cast<int64_t>(n) + 64;
    for (int64_t step = 0; step < limit; ++step) {
        const double d[3] = {arc_side(nodes, t[0], t[1], p), arc_side(nodes, t[1], t[2], p),
                             arc_side(nodes, t[2], t[0], p)};
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        const int32_t offset = static_cast<int32_t>(random % 3);
        int32_t cross = -1;
        for (int32_t i = 0; i < 3 && cross < 0; ++i)
            if (d[(i + offset) % 3] < 0) cross = (i + offset) % 3;
        if (cross < 0) {
            Location where;
            where.i1 = t[0];
            where.i2 = t[1];
            where.i3 = t[2];
            for (int32_t e = 0; e < 3; ++e) {
                if (d[e] != 0) continue;
                const int32_t u = t[e], v = t[(e + 1) % 3];
                if (entry_before(b, u, v) == 0) {
                    where.arc_from = u;
                    where.arc_to = v;
                    where.on_boundary_arc = true;
                }
            }
            return where;
        }
        const int32_t u = t[cross], v = t[(cross + 1) % 3];
        const int32_t x = entry_before(b, u, v);
        if (x == 0) {
            Location where;
            visible_chain(b, nodes, n, u, v, p, where);
            return where;
        }
        t[0] = v;
        t[1] = u;
        t[2] = x;
    }
    walk_failed();
}

// ---------------------------------------------------------------------------
// Insertion
// ---------------------------------------------------------------------------
using BlockList = std::vector<std::vector<int32_t>>;

int32_t position_in(const std::vector<int32_t>& block, int32_t v) {
    for (size_t i = 0; i < block.size(); ++i)
        if (block[i] == v) return static_cast<int32_t>(i);
    raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "sphere triangulation lost a neighbour");
}

void insert_after(std::vector<int32_t>& block, int32_t after, int32_t k) {
    block.insert(block.begin() + position_in(block, after) + 1, k);
}

void remove_entry(std::vector<int32_t>& block, int32_t v) { block.erase(block.begin() + position_in(block, v)); }

void interior_add(BlockList& blocks, int32_t k, int32_t i1, int32_t i2, int32_t i3) {
    insert_after(blocks[i1 - 1], i2, k);
    insert_after(blocks[i2 - 1], i3, k);
    insert_after(blocks[i3 - 1], i1, k);
    blocks[k - 1] = {i1, i2, i3};
}

// k outside the boundary; the visible chain runs counter-clockwise from i2 to i1.
void boundary_add(BlockList& blocks, int32_t k, int32_t i1, int32_t i2) {
    std::vector<int32_t>& own = blocks[k - 1];
    own.clear();
    own.push_back(i1);
    const GrowingBlocks view{&blocks};
    int32_t node = last_real_neighbour(view, i1);
    {
        std::vector<int32_t>& b1 = blocks[i1 - 1];
        b1.insert(b1.end() - 1, k);
    }
    for (size_t guard = 0; node != i2; ++guard) {
        if (guard > blocks.size()) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "sphere boundary does not close");
        own.push_back(node);
        const int32_t next = last_real_neighbour(view, node);
        blocks[node - 1].back() = k;
        node = next;
    }
    own.push_back(i2);
    own.push_back(0);
    blocks[i2 - 1].insert(blocks[i2 - 1].begin(), k);
}

// k sees every boundary node; i1 is one of them.
void cover_add(BlockList& blocks, int32_t k, int32_t i1) {
    std::vector<int32_t>& own = blocks[k - 1];
    own.clear();
    const GrowingBlocks view{&blocks};
    int32_t node = i1;
    for (size_t guard = 0;; ++guard) {
        if (guard > blocks.size()) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "sphere boundary does not close");
        own.push_back(node);
        const int32_t next = last_real_neighbour(view, node);
        blocks[node - 1].back() = k;
        node = next;
        if (node == i1) break;
    }
}

// True when in1 lies inside the circumcircle of (k, io1, io2).
bool swap_test(const Nodes& nodes, int32_t io2, int32_t io1, int32_t in1, int32_t k) {
    double a[3], b[3], c[3], d[3];
    nodes.get(io1, a);
    nodes.get(io2, b);
    nodes.get(in1, c);
    nodes.get(k, d);
    return orient3d(a, b, c, d) > 0;
}

// Replaces the arc io1-io2 by in1-k (quadrilateral k, io1, in1, io2).
void swap_arc(BlockList& blocks, int32_t in1, int32_t k, int32_t io1, int32_t io2) {
    remove_entry(blocks[io1 - 1], io2);
    remove_entry(blocks[io2 - 1], io1);
    insert_after(blocks[k - 1], io1, in1);
    insert_after(blocks[in1 - 1], io2, k);
}

int32_t next_entry(const std::vector<int32_t>& block, int32_t v) {
    const int32_t at = position_in(block, v);
    return at + 1 < static_cast<int32_t>(block.size()) ? block[at + 1] : block[0];
}

void add_node(BlockList& blocks, const Nodes& nodes, int32_t k, int32_t* status) {
    double p[3];
    nodes.get(k, p);
    const Location where = locate(GrowingBlocks{&blocks}, nodes, k - 1, k - 1, p);
    if (where.i1 == 0) {
        *status = 1;
        return;
    }
    if (where.on_boundary_arc)
        boundary_add(blocks, k, where.arc_to, where.arc_from);
    else if (where.i3 != 0)
        interior_add(blocks, k, where.i1, where.i2, where.i3);
    else if (where.i1 != where.i2)
        boundary_add(blocks, k, where.i1, where.i2);
    else
        cover_add(blocks, k, where.i1);
    *status = 0;

    const int32_t first = blocks[k - 1][0];
    int32_t io1 = first;
    int32_t io2 = blocks[k - 1][1];
    for (int64_t guard = 0;; ++guard) {
        if (guard > 64 * static_cast<int64_t>(k) + 64)
            raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "sphere arc swaps do not settle");
        const std::vector<int32_t>& b1 = blocks[io1 - 1];
        const int32_t at = position_in(b1, io2);
        const int32_t in1 = at > 0 ? b1[at - 1] : b1.back();
        if (in1 != 0 && swap_test(nodes, io2, io1, in1, k)) {
            swap_arc(blocks, in1, k, io1, io2);
            io2 = in1;
            continue;
        }
        if (io2 == first) break;
        io1 = io2;
        io2 = next_entry(blocks[k - 1], io2);
        if (io2 == 0) break;
    }
}

}  // namespace

void sphere_triangulate(int32_t n, const float* x, const float* y, const float* z, int32_t* adjacency,
                        int32_t* end, int32_t* status) {
    if (n < 3) {
        *status = 1;
        return;
    }
    const Nodes nodes{x, y, z};
    double p1[3], p2[3], p3[3];
    nodes.get(1, p1);
    nodes.get(2, p2);
    nodes.get(3, p3);
    const double d = determinant3(p1, p2, p3);
    if (d == 0) {
        *status = 2;
        return;
    }
    BlockList blocks(static_cast<size_t>(n));
    if (d > 0) {
        blocks[0] = {2, 3, 0};
        blocks[1] = {3, 1, 0};
        blocks[2] = {1, 2, 0};
    } else {
        blocks[0] = {3, 2, 0};
        blocks[1] = {1, 3, 0};
        blocks[2] = {2, 1, 0};
    }
    for (int32_t k = 4; k <= n; ++k) {
        int32_t added = 0;
        add_node(blocks, nodes, k, &added);
    }
    int32_t position = 0;
    for (int32_t k = 0; k < n; ++k) {
        for (int32_t v : blocks[k]) adjacency[position++] = v;
        end[k] = position;
    }
    *status = 0;
}

void sphere_locate(int32_t start, const float* p, int32_t n, const float* x, const float* y, const float* z,
                   const int32_t* adjacency, const int32_t* end, float* b1, float* b2, float* b3, int32_t* i1,
                   int32_t* i2, int32_t* i3) {
    const Nodes nodes{x, y, z};
    const double point[3] = {p[0], p[1], p[2]};
    const Location where = locate(CompactBlocks{adjacency, end}, nodes, n, start, point);
    *i1 = where.i1;
    *i2 = where.i2;
    *i3 = where.i3;
    *b1 = *b2 = *b3 = 0;
    if (where.i3 == 0) return;
    double a[3], b[3], c[3];
    nodes.get(where.i1, a);
    nodes.get(where.i2, b);
    nodes.get(where.i3, c);
    auto det = [](const double* u, const double* v, const double* w) {
        return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
               (u[0] * v[1] - u[1] * v[0]) * w[2];
    };
    *b1 = static_cast<float>(std::fmax(0.0, det(b, c, point)));
    *b2 = static_cast<float>(std::fmax(0.0, det(c, a, point)));
    *b3 = static_cast<float>(std::fmax(0.0, det(a, b, point)));
}

int32_t adjacency_index(int32_t v, int32_t w, const int32_t* adjacency, const int32_t* end) {
    const int32_t first = v > 1 ? end[v - 2] + 1 : 1;
    for (int32_t at = end[v - 1]; at >= first; --at)
        if (adjacency[at - 1] == w) return at;
    return 0;
}

double sphere_orientation(const float* p, const float* q, const float* r) {
    const double a[3] = {p[0], p[1], p[2]}, b[3] = {q[0], q[1], q[2]}, c[3] = {r[0], r[1], r[2]};
    return determinant3(a, b, c);
}
