// Map lines through the pipeline.
#include "graphics/map/map_lines.h"

#include <cmath>
#include <cstring>

#include "core/runtime/graphics_state.h"
#include "graphics/core/coordinates.h"
#include "graphics/core/point_lists.h"
#include "graphics/map/map_pipeline.h"
#include "graphics/map/map_projections.h"
#include "include/builtin_api.h"

namespace {

// Draws map lines by sending points on the unit sphere through the steps of the map pipeline:
// splits and clips at planes, the projection, and a clip to a box in u, v. A step that cuts a line
// hands one part to the following steps by recursion and goes on with the rest itself. Segments
// end in draw_polyline and polylines in the caller's emit function, both using line_state, which
// the entry fills before its points set out. With an empty pipeline and no segment length, points
// are projected directly instead.
constexpr int32_t STACK_POINTS = 256;

// What the final draw calls and emits need, set at the start of each entry.
struct LineState {
    const CoordContext* context;
    float z;
    MapPolylineEmit emit;
    float* output;   // 2 floats a point of the longest piece
};
// One static serves the whole recursion. The segment entry sets context and z; the polyline entry
// sets context, emit and output.
LineState line_state;

void make_point(SpherePoint* p, double lon, double lat) {
    *p = SpherePoint{};
    sphere_point_set(p, SET_LONLAT | MAKE_VECTOR, lon, lat, 0);
}

// Projects the point: 1 with u, v in x, y, else 0.
int32_t project_point(SpherePoint* p) {
    // Points interpolated along a segment were set from a vector, so longitude and latitude are
    // asked for before projecting.
    sphere_point_convert(p, MAKE_LONLAT);
    double u, v;
    if (!map_forward_double(p->lon, p->lat, &u, &v)) {
        p->flags &= ~POINT_VISIBLE;
        return 0;
    }
    p->flags |= POINT_VISIBLE;
    // u and v replace the vector's x and y, so plane steps have to come before the projection and
    // the box step after it.
    p->x = u;
    p->y = v;
    return 1;
}

void draw_projected(const SpherePoint* a, const SpherePoint* b) {
    const float first[4] = {static_cast<float>(a->x), static_cast<float>(a->y), line_state.z, 1.0f};
    const float second[4] = {static_cast<float>(b->x), static_cast<float>(b->y), line_state.z, 1.0f};
    draw_polyline(first, second, line_state.context, COORD_DATA);
}

void segment_through_pipeline(SpherePoint a, SpherePoint b, int32_t first_step) {
    for (int32_t s = first_step; const MapPipelineStep* step = pipeline_step(s); ++s) {
        switch (step_kind(step)) {
        case MAP_STEP_SPLIT: {
            nudge_off_plane(&a, step->p, step->p + 4, 1, &b);
            nudge_off_plane(&b, step->p, step->p + 4, 1, &a);
            SpherePoint x, y;
            int32_t near = 0;
            // The part from b to y goes through the later steps at once; the loop carries on with
            // a to x. The ends were passed by value, so neither part disturbs the other.
            if (split_segment_at_plane(&a, &b, step, 1, split_gap, &x, &y, &near)) {
                segment_through_pipeline(b, y, s + 1);
                b = x;
            }
            break;
        }
        case MAP_STEP_CLIP:
            if (!clip_segment_to_plane(&a, &b, step->p)) return;
            break;
        case MAP_STEP_PROJECT:
            if (!project_point(&a) || !project_point(&b)) return;
            break;
        case MAP_STEP_UV_BOX:
            if (!clip_segment_to_uv_box(&a, &b, step->p)) return;
            break;
        default: break;
        }
    }
    draw_projected(&a, &b);
}

}  // namespace

// Returns 0 only when the direct projection fails at either end; through the pipeline the result
// is 1 even if clipping leaves nothing to draw.
int32_t map_great_circle_segment(const float* first, const float* second, const CoordContext* context) {
    MapDrawingScope drawing;
    LinearAxisWhileDrawing linear(context != nullptr ? context->axes[0] : nullptr);
    line_state.context = context;
    line_state.z = first[2];
    const double resolution = map_state.segment_length;
    if (map_pipeline_empty()) {
        if (resolution == 0) {
            float a[4] = {first[0], first[1], first[2], 1.0f};
            float b[4] = {second[0], second[1], second[2], 1.0f};
            if (!map_forward(a, a) || !map_forward(b, b)) return 0;
            draw_polyline(a, b, context, COORD_DATA);
            return 1;
        }
        // Without a projection step the loop would draw the x and y of the unit vectors.
        pipeline_ensure_step(MAP_STEP_PROJECT);
    }
    SpherePoint a, b;
    make_point(&a, first[0], first[1]);
    make_point(&b, second[0], second[1]);
    // The straight chord between the unit vectors, at most 2 long. Its points lie in the plane of
    // the great circle, so their directions follow the arc.
    const double d[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const double chord = std::sqrt(dot3(d, d));
    if (resolution > 0 && chord > resolution) {
        // A chord of 0.35 with a resolution of 0.1 gives 4 pieces.
        const double pieces = std::ceil(chord / resolution);
        // A resolution far below the chord would make pieces too small to
        // draw; the count stays within what single-precision ends can tell.
        const int32_t n = pieces > 1e6 ? 1000000 : static_cast<int32_t>(pieces);
        SpherePoint previous = a;
        for (int32_t i = 1; i <= n; ++i) {
            // The last piece ends on b itself and not on a rounded interpolation.
            SpherePoint p = b;
            if (i < n) {
                const double t = static_cast<double>(i) / n;
                const double v[3] = {a.x + t * d[0], a.y + t * d[1], a.z + t * d[2]};
                p = SpherePoint{};
                set_unit_vector(&p, v);
            }
            segment_through_pipeline(previous, p, 0);
            previous = p;
        }
    } else if (chord > 0) {
        segment_through_pipeline(a, b, 0);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Polylines
// ---------------------------------------------------------------------------
namespace {

// Lays out n values of u followed by n of v. The next piece reuses the buffer, so emit has to be
// done with it on return.
void emit_piece(const SpherePoint* p, int32_t n) {
    if (n < 2) return;
    float* u = line_state.output;
    float* v = line_state.output + n;
    for (int32_t i = 0; i < n; ++i) {
        u[i] = static_cast<float>(p[i].x);
        v[i] = static_cast<float>(p[i].y);
    }
    line_state.emit(u, v, n);
}

// Works in the caller's array: a piece is passed on as a stretch of p, with its cut point written
// over a vertex. Later steps may change the points they get, so a vertex the rest still needs is
// saved and put back after the call.
void polyline_through_pipeline(SpherePoint* p, int32_t n, int32_t first_step) {
    if (n < 2) return;
    for (int32_t s = first_step; const MapPipelineStep* step = pipeline_step(s); ++s) {
        switch (step_kind(step)) {
        case MAP_STEP_SPLIT: {
            for (int32_t k = 0; k < n; ++k)
                nudge_off_plane(&p[k], step->p, step->p + 4, 1, k + 1 < n ? &p[k + 1] : &p[k - 1]);
            for (int32_t k = 0; k + 1 < n; ++k) {
                SpherePoint x, y;
                int32_t near = 0;
                if (!split_segment_at_plane(&p[k], &p[k + 1], step, 1, split_gap, &x, &y, &near)) continue;
                // With 5 points cut between p[1] and p[2], the points p[0], p[1], x go on. Then y
                // takes the place of p[1], and y, p[2], p[3], p[4] remain.
                const SpherePoint saved = p[k + 1];
                p[k + 1] = x;
                polyline_through_pipeline(p, k + 2, s + 1);
                p[k + 1] = saved;
                p[k] = y;
                p += k;
                n -= k;
                k = -1;   // the examination starts again at the first pair
            }
            break;
        }
        case MAP_STEP_CLIP: {
            // Points with plane_side 0 or more are kept. For sides + + - - + the first round sends
            // on two points and the cut; the second skips to the last pair, moves its outer end to
            // the plane and leaves that pair for the next step.
            for (;;) {
                int32_t i = 0;
                while (i < n && plane_side(step->p, &p[i]) < 0) ++i;
                if (i == n) return;
                if (i > 0) {
                    clip_segment_to_plane(&p[i - 1], &p[i], step->p);
                    p += i - 1;
                    n -= i - 1;
                }
                int32_t j = 1;
                while (j < n && plane_side(step->p, &p[j]) >= 0) ++j;
                if (j == n) break;   // the rest goes on whole
                const SpherePoint saved = p[j];
                clip_segment_to_plane(&p[j - 1], &p[j], step->p);
                polyline_through_pipeline(p, j + 1, s + 1);
                p[j] = saved;
                p += j;
                n -= j;
                if (n < 2) return;
            }
            break;
        }
        case MAP_STEP_PROJECT: {
            // A point that does not project breaks the line: visibility 1 1 0 1 0 1 1 gives two
            // pieces of two points, and the single one between is dropped.
            for (int32_t k = 0; k < n; ++k) project_point(&p[k]);
            int32_t start = 0;
            while (start < n) {
                while (start < n && !(p[start].flags & POINT_VISIBLE)) ++start;
                int32_t end = start;
                while (end < n && (p[end].flags & POINT_VISIBLE)) ++end;
                if (end - start >= 2) polyline_through_pipeline(p + start, end - start, s + 1);
                start = end;
            }
            return;
        }
        case MAP_STEP_UV_BOX: {
            // Gathers runs of segments inside the box. Results 2 and 3 mean the second end was
            // cut, which ends a run. A run that lasts to the final point stays with this loop and
            // is not sent by recursion.
            int32_t k = 0;
            bool reached_end = false;
            while (k + 1 < n && !reached_end) {
                // Segments wholly outside are passed over.
                SpherePoint a = p[k], b = p[k + 1];
                // Clips copies, because p[k + 1] must keep its place as the start of the next
                // segment.
                const int32_t first = clip_segment_to_uv_box(&a, &b, step->p);
                if (first == 0) {
                    ++k;
                    continue;
                }
                const int32_t start = k;
                p[start].x = a.x;   // moved to the box edge when it entered from outside
                p[start].y = a.y;
                int32_t result = first;
                for (;;) {
                    if (result == 2 || result == 3) {
                        // The run leaves the box: it ends at the exit point.
                        const SpherePoint saved = p[k + 1];
                        p[k + 1].x = b.x;
                        p[k + 1].y = b.y;
                        polyline_through_pipeline(p + start, k + 2 - start, s + 1);
                        p[k + 1] = saved;
                        ++k;
                        break;
                    }
                    ++k;
                    if (k + 1 >= n) {
                        reached_end = true;
                        break;
                    }
                    a = p[k];
                    b = p[k + 1];
                    result = clip_segment_to_uv_box(&a, &b, step->p);
                    if (result == 0) break;   // cannot happen from inside; ends the run
                }
                if (reached_end) {
                    p += start;
                    n -= start;
                }
            }
            if (!reached_end) return;
            break;
        }
        default: break;
        }
    }
    emit_piece(p, n);
}

}  // namespace

// Overwrites the caller's longitudes and latitudes with u and v when it projects directly. A piece
// needs two points, so a count of 1 emits nothing.
void map_polyline(float* longitudes, float* latitudes, int32_t count, MapPolylineEmit emit,
                  const CoordContext* context) {
    if (count < 1) return;
    MapDrawingScope drawing;
    LinearAxisWhileDrawing linear(context != nullptr ? context->axes[0] : nullptr);
    line_state.context = context;
    line_state.emit = emit;
    if (map_pipeline_empty() && map_state.segment_length == 0) {
        int32_t m = 0;
        for (int32_t i = 0; i < count; ++i) {
            const float lonlat[2] = {longitudes[i], latitudes[i]};
            float uv[2];
            if (map_forward(lonlat, uv)) {
                // m is never above i, so the results land on entries already read.
                longitudes[m] = uv[0];
                latitudes[m] = uv[1];
                ++m;
                continue;
            }
            // A point that fails to project closes the piece; the next one starts at the front of
            // the arrays again.
            if (m > 1) emit(longitudes, latitudes, m);
            m = 0;
        }
        if (m > 1) emit(longitudes, latitudes, m);
        return;
    }
    if (map_pipeline_empty()) pipeline_ensure_step(MAP_STEP_PROJECT);
    TemporaryGuard scratch;
    SpherePoint stack_points[STACK_POINTS];
    SpherePoint* points = count <= STACK_POINTS
                              ? stack_points
                              : static_cast<SpherePoint*>(scratch.scratch(count, static_cast<int32_t>(sizeof(SpherePoint))));
    // Every piece is at most as long as the polyline: u and v of the longest
    // fit in twice the count.
    line_state.output = static_cast<float*>(scratch.scratch(2 * static_cast<int64_t>(count), sizeof(float)));
    for (int32_t i = 0; i < count; ++i) make_point(&points[i], longitudes[i], latitudes[i]);
    polyline_through_pipeline(points, count, 0);
}
