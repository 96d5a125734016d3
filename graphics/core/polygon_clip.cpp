// Polygon clipping against a rectangle.
#include "graphics/core/polygon_clip.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "graphics/core/coordinates.h"
#include "include/builtin_api.h"

// Cuts a polygon in integer device units down to a rectangle, one rectangle edge per pass, with
// the output of a pass becoming the input of the next. The side test is the sign of a cross
// product; the corners are walked in such an order that, for x0 < x1 and y0 < y1, a positive sign
// means inside. The vertices are copied out of the caller's array before the passes and written
// back afterwards as x values, then y values, at the new count.
int32_t rect_edge_side(int32_t px, int32_t py, int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    const int64_t s = (static_cast<int64_t>(ay) - py) * (static_cast<int64_t>(bx) - ax) +
                      (static_cast<int64_t>(by) - ay) * (static_cast<int64_t>(px) - ax);
    return s > 0 ? 1 : (s < 0 ? -1 : 0);
}

namespace {

struct Vertex {
    int32_t x, y;
};

// The intersection of p -> q with the edge line a -> b, in single precision;
// the roles of x and y are exchanged for steep segments.
Vertex rect_edge_intersection(Vertex p, Vertex q, Vertex a, Vertex b) {
    float px = static_cast<float>(p.x), py = static_cast<float>(p.y);
    float qx = static_cast<float>(q.x), qy = static_cast<float>(q.y);
    float ax = static_cast<float>(a.x), ay = static_cast<float>(a.y);
    float bx = static_cast<float>(b.x), by = static_cast<float>(b.y);
    float dx = qx - px, dy = qy - py;
    // After the exchange dx is the larger difference, so dy / dx stays within -1 .. 1 for steep
    // segments too.
    const bool swap = std::fabs(dy) > std::fabs(dx);
    if (swap) {
        std::swap(px, py);
        std::swap(ax, ay);
        std::swap(bx, by);
        std::swap(dx, dy);
    }
    // t is the position along a -> b. For p (0,0), q (10,4), a (5,10), b (5,0): t = (10 - 5 * 4 /
    // 10) / 10 = 0.8, which gives the point (5,2).
    const float t = ((ay - py) - (ax - px) * dy / dx) / ((ay - by) - dy * (ax - bx) / dx);
    float x = ax + t * (bx - ax), y = ay + t * (by - ay);
    if (swap) std::swap(x, y);
    return Vertex{device_integer(x), device_integer(y)};
}

}  // namespace

void clip_polygon_to_rect(int32_t* count, VariableRecord** output_slot, int32_t** vertices,
                          const ClipRectangle* r) {
    const int32_t n = *count;
    if (n <= 0) {
        *count = 0;
        return;
    }
    int32_t* xs = *vertices;
    int32_t* ys = xs + n;
    const Vertex corners[4] = {{r->x0, r->y0}, {r->x0, r->y1}, {r->x1, r->y1}, {r->x1, r->y0}};
    std::vector<Vertex> input(static_cast<size_t>(n)), output;
    output.reserve(static_cast<size_t>(n) + 4);
    for (int32_t i = 0; i < n; ++i) input[static_cast<size_t>(i)] = Vertex{xs[i], ys[i]};
    for (int32_t k = 0; k < 4 && !input.empty(); ++k) {
        const Vertex a = corners[(k + 3) % 4], b = corners[k];
        output.clear();
        auto side = [&](Vertex v) { return rect_edge_side(v.x, v.y, a.x, a.y, b.x, b.y); };
        auto crosses = [&](Vertex p, Vertex q) {
            const int32_t sp = side(p), sq = side(q);
            // A vertex on the line is no crossing: it is kept as inside below, and an intersection
            // there would duplicate it.
            return sp != sq && sp != 0 && sq != 0;
        };
        const Vertex first = input[0];
        for (size_t i = 0; i < input.size(); ++i) {
            const Vertex v = input[i];
            if (i > 0 && crosses(input[i - 1], v)) output.push_back(rect_edge_intersection(input[i - 1], v, a, b));
            if (side(v) >= 0) output.push_back(v);
        }
        // The closing edge, last vertex to first. With an empty output no vertex was inside, so
        // this edge cannot cross either.
        if (!output.empty() && crosses(input.back(), first))
            output.push_back(rect_edge_intersection(input.back(), first, a, b));
        input.swap(output);
    }
    const int32_t m = static_cast<int32_t>(input.size());
    *count = m;
    if (m == 0) return;
    int32_t* target = xs;
    // Cut corners can add vertices, and the caller's array holds n pairs only. Releasing the old
    // temporary is possible here because the vertices now live in input.
    if (m > n) {
        if (*output_slot != nullptr) release_if_temporary(*output_slot);
        target = static_cast<int32_t*>(scratch_array(output_slot, 2 * m, sizeof(int32_t)));
        *vertices = target;
    }
    for (int32_t i = 0; i < m; ++i) {
        target[i] = input[static_cast<size_t>(i)].x;
        target[m + i] = input[static_cast<size_t>(i)].y;
    }
}
