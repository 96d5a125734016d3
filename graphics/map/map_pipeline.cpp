// Points on the unit sphere, plane and box operations, and the step list.
#include "graphics/map/map_pipeline.h"

#include <cmath>
#include <cstring>

#include "core/runtime/console_output.h"
#include "graphics/map/map_projections.h"
#include "include/builtin_api.h"

// Keeps points on the unit sphere as longitude/latitude, as a vector or as both, and cuts the
// straight chords between them at planes; a cut point is pushed back out to the sphere, which
// yields great-circle arcs. The MAP_CLIP_SET builtin turns its keywords into a step list held in
// map_state, and sorts it so that splitting and plane clipping on the sphere come before
// projection, and the box clip in u, v after it. Flags on each point say which form is valid, so
// code that writes one form has to drop the flag of the other.
bool interpolate_values = false;

namespace {
constexpr double PI = 3.14159265358979323846;
constexpr double DEGREES = 180.0 / PI;
constexpr double RADIANS = PI / 180.0;

void internal_fault(const char* place, int32_t action) { raise_message(MC_INTERNAL_ERROR, action, place); }

double vector_length(const double* v) { return std::sqrt(dot3(v, v)); }
}  // namespace

namespace {
bool map_drawing = false;
}  // namespace

MapDrawingScope::MapDrawingScope() {
    // The refusal has to leave the constructor here: if control went on, the inner scope's
    // destructor would clear the flag while the outer drawing was still running.
    if (map_drawing)
        raise_message(MC_TEXT_ONLY, MSG_ERROR, "A map line or polygon cannot be drawn while another is being drawn.");
    map_drawing = true;
}
MapDrawingScope::~MapDrawingScope() { map_drawing = false; }

// The steps are a view of the doubles in map_state, not a copy, so a write through this pointer
// changes the stored pipeline at once.
MapPipelineStep* map_steps() { return reinterpret_cast<MapPipelineStep*>(map_state.pipeline); }

// The longitude/latitude flag is dropped because the old angles no longer match the vector; the
// other flags survive.
void set_unit_vector(SpherePoint* point, const double* v) {
    const double length = vector_length(v);
    double* out = point_vector(point);
    if (length > 0) {
        for (int32_t i = 0; i < 3; ++i) out[i] = v[i] / length;
    } else {
        for (int32_t i = 0; i < 3; ++i) out[i] = v[i];
    }
    point->flags = (point->flags & ~POINT_LONLAT) | POINT_VECTOR;
}

// Computes a requested form only when its flag is missing, so repeated calls cost little, but a
// stale flag would leave the old numbers in place.
void sphere_point_convert(SpherePoint* p, int32_t mode) {
    if ((mode & MAKE_LONLAT) && !(p->flags & POINT_LONLAT)) {
        if (!(p->flags & POINT_VECTOR)) internal_fault("a map point without a position", MSG_CONTINUE);
        // Rounding can carry z slightly past 1, where asin would give not-a-number. At a pole
        // every longitude fits, and 0 is chosen.
        if (p->z >= 1) {
            p->lat = 90;
            p->lon = 0;
        } else if (p->z <= -1) {
            p->lat = -90;
            p->lon = 0;
        } else {
            p->lat = std::asin(p->z) * DEGREES;
            p->lon = std::atan2(p->y, p->x) * DEGREES;
        }
        p->flags |= POINT_LONLAT;
    }
    if ((mode & MAKE_VECTOR) && !(p->flags & POINT_VECTOR)) {
        if (!(p->flags & POINT_LONLAT)) internal_fault("a map point without a position", MSG_CONTINUE);
        const double lat = p->lat * RADIANS;
        double c, s;
        // The quarter-turn meridians get exact sines and cosines, since cos(90 degrees) computed
        // in floating point is about 6e-17 and not 0. Longitudes 180 and -180 thus give the same
        // vector, and points on these meridians lie exactly on the coordinate planes.
        if (std::fabs(p->lon) == 180) {
            c = -1;
            s = 0;
        } else if (p->lon == 90) {
            c = 0;
            s = 1;
        } else if (p->lon == -90) {
            c = 0;
            s = -1;
        } else {
            c = std::cos(p->lon * RADIANS);
            s = std::sin(p->lon * RADIANS);
        }
        const double cl = std::cos(lat);
        p->z = std::sin(lat);
        p->x = cl * c;
        p->y = cl * s;
        p->flags |= POINT_VECTOR;
    }
}

// Both validity flags are cleared before the given form is marked, so the conversion at the end
// rebuilds the other form from the new numbers. SET_LONLAT wins if both set modes are passed, and
// c is then ignored.
void sphere_point_set(SpherePoint* p, int32_t mode, double a, double b, double c) {
    if (mode & SET_LONLAT) {
        p->lon = a;
        p->lat = b;
        p->flags = (p->flags & ~(POINT_LONLAT | POINT_VECTOR)) | POINT_LONLAT;
    } else if (mode & SET_VECTOR) {
        p->x = a;
        p->y = b;
        p->z = c;
        p->flags = (p->flags & ~(POINT_LONLAT | POINT_VECTOR)) | POINT_VECTOR;
    }
    sphere_point_convert(p, mode & (MAKE_LONLAT | MAKE_VECTOR));
}

void chord_point(const double* from, const double* toward, double distance, int32_t normalise, double* out) {
    double d[3] = {toward[0] - from[0], toward[1] - from[1], toward[2] - from[2]};
    if (normalise) {
        const double length = vector_length(d);
        if (length > 0)
            for (double& e : d) e /= length;
    }
    double v[3];
    // The result is built in a local array first, so out may be the same array as from or toward.
    for (int32_t i = 0; i < 3; ++i) v[i] = from[i] + distance * d[i];
    const double length = vector_length(v);
    for (int32_t i = 0; i < 3; ++i) out[i] = length > 0 ? v[i] / length : v[i];
}

void great_circle_point(const float* first, const float* second, const float* t, float* out) {
    SpherePoint a{}, b{};
    sphere_point_set(&a, SET_LONLAT | MAKE_VECTOR, first[0], first[1], 0);
    sphere_point_set(&b, SET_LONLAT | MAKE_VECTOR, second[0], second[1], 0);
    const double f = *t;
    // The fraction runs along the chord, not the angle: from longitude 0 to 90 on the equator, t =
    // 0.25 gives (0.75, 0.25, 0), which is longitude 18.4 and not 22.5.
    const double v[3] = {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), a.z + f * (b.z - a.z)};
    set_unit_vector(&a, v);
    sphere_point_convert(&a, MAKE_LONLAT);
    out[0] = static_cast<float>(a.lon);
    out[1] = static_cast<float>(a.lat);
}

// Moves a point closer than nudge_distance to the plane clearly to one side, so that later sign
// tests on it are definite. Returns 1 if the point was moved and 0 if it was left. With
// far_half_only, points on the reference's half stay where they are.
int32_t nudge_off_plane(SpherePoint* p, const double* plane, const double* reference, int32_t far_half_only,
                        const SpherePoint* neighbour) {
    sphere_point_convert(p, MAKE_VECTOR);
    const double f = plane_side(plane, p);
    if (std::fabs(f) >= nudge_distance) return 0;
    if (far_half_only && dot3(reference, point_vector(p)) >= 0) return 0;
    if (neighbour != nullptr) {
        const double d[3] = {neighbour->x - p->x, neighbour->y - p->y, neighbour->z - p->z};
        const double g = dot3(plane, d);
        if ((d[0] != 0 || d[1] != 0 || d[2] != 0) && g != 0) {
            const double fq = plane_side(plane, neighbour);
            // If the neighbour is across the plane, the move must first cover the gap and then
            // nudge_distance beyond it; otherwise the remainder is enough. With f = 4e-7, a
            // neighbour at -0.2 gives t = 1.4e-6 / 0.2 = 7e-6, and one at 0.2 gives 6e-7 / 0.2 =
            // 3e-6.
            const double t = fq * f < 0 ? (std::fabs(f) + nudge_distance) / std::fabs(g)
                                        : (nudge_distance - std::fabs(f)) / std::fabs(g);
            // A move along the segment must stay of the order of the gap:
            // a neighbour that lies on the plane itself (or was just pushed
            // off it) gives a g so small that t would carry P far along its
            // segment, shortening lines and rings that lie on the plane.
            // Such a point is pushed along the normal instead.
            const double move = t * std::sqrt(dot3(d, d));
            if (t > 0 && t < 0.5 && move <= nudge_move_limit) {
                p->x += t * d[0];
                p->y += t * d[1];
                p->z += t * d[2];
                p->flags = (p->flags & ~POINT_LONLAT) | POINT_VECTOR;
                return 1;
            }
        }
    }
    // Moves the point along the normal until it is split_gap from the plane, on the side it
    // already has; f = 0 counts as positive. For f = -4e-7 the shift is -2.1e-6. This needs a
    // normal of unit length.
    const double e = f < 0 ? -split_gap : split_gap;
    const double v[3] = {p->x + (e - f) * plane[0], p->y + (e - f) * plane[1], p->z + (e - f) * plane[2]};
    set_unit_vector(p, v);
    return 1;
}

// Cuts the segment a-b where it crosses the split circle, giving x on a's side and y on b's side.
// Returns 0 when there is nothing to cut, and near is written only once the ends are known to lie
// on opposite sides.
int32_t split_segment_at_plane(const SpherePoint* a, const SpherePoint* b, const MapPipelineStep* step,
                               int32_t far_half_only, double gap, SpherePoint* x, SpherePoint* y, int32_t* near) {
    const double* n = step->p;
    const double fa = dot3(n, point_vector(a)), fb = dot3(n, point_vector(b));
    // An end exactly on the plane makes the product 0 and so gives no split; nudge_off_plane
    // serves to move such ends away beforehand.
    if (fa * fb >= 0 || fa == fb) return 0;
    const double t = fa / (fa - fb);
    const double d[3] = {b->x - a->x, b->y - a->y, b->z - a->z};
    const double m[3] = {a->x + t * d[0], a->y + t * d[1], a->z + t * d[2]};
    // The crossing belongs to the near half when it points the same way as the reference point in
    // p4..p6.
    const int32_t is_near = dot3(step->p + 4, m) >= 0 ? 1 : 0;
    *near = is_near;
    if (far_half_only && is_near) return 0;
    // On the near half x and y coincide at the crossing, with no gap between them.
    if (is_near) gap = 0;
    // Turns the gap from a distance off the plane into a fraction of the segment. With fa = 0.3,
    // fb = -0.1 and a gap of 2.5e-6, t is 0.75 and g is 6.25e-6. The clamps below keep both points
    // within the segment.
    const double g = gap / std::fabs(fa - fb);
    const double tx = std::fmax(t - g, 0.0), ty = std::fmin(t + g, 1.0);
    const double vx[3] = {a->x + tx * d[0], a->y + tx * d[1], a->z + tx * d[2]};
    const double vy[3] = {a->x + ty * d[0], a->y + ty * d[1], a->z + ty * d[2]};
    // set_unit_vector keeps unrelated flags, so whatever the caller's records held is cleared
    // first.
    x->flags = 0;
    y->flags = 0;
    set_unit_vector(x, vx);
    set_unit_vector(y, vy);
    if (interpolate_values) {
        x->value = static_cast<float>(a->value + (b->value - a->value) * tx);
        y->value = static_cast<float>(a->value + (b->value - a->value) * ty);
    } else {
        x->value = y->value = a->value;
    }
    return 1;
}

// Solves |o + s d| = 1 for s and returns the number of solutions. The far point has the larger s;
// s may be negative, so the whole line counts and not just the part ahead of o. A tangent line
// gives the same point twice and returns 1.
int32_t ray_sphere_intersection(const double* d, const double* o, double* far_point, double* near_point) {
    const double a = dot3(d, d), b = 2 * dot3(o, d), c = dot3(o, o) - 1;
    if (a == 0) return 0;
    const double discriminant = b * b - 4 * a * c;
    if (discriminant < 0) return 0;
    const double root = std::sqrt(discriminant);
    const double s_far = (-b + root) / (2 * a), s_near = (-b - root) / (2 * a);
    for (int32_t i = 0; i < 3; ++i) {
        far_point[i] = o[i] + s_far * d[i];
        near_point[i] = o[i] + s_near * d[i];
    }
    return discriminant != 0 ? 2 : 1;
}

int32_t plane_crossing_point(SpherePoint* a, SpherePoint* b, SpherePoint* c, const double* plane, int32_t* which) {
    sphere_point_convert(a, MAKE_VECTOR);
    sphere_point_convert(b, MAKE_VECTOR);
    double fa = plane_side(plane, a), fb = plane_side(plane, b);
    // The order of these two tests decides the edge cases: a segment lying in the plane is kept
    // whole, while one that touches it with one end and is otherwise outside is dropped.
    if (fa >= 0 && fb >= 0) return 2;
    if (fa <= 0 && fb <= 0) return 0;
    const SpherePoint* inside = a;
    const SpherePoint* outside = b;
    *which = 0;
    // The ends are exchanged so that the inside one comes first, and t below is measured from the
    // inside end.
    if (fa < 0) {
        *which = 1;
        inside = b;
        outside = a;
        const double f = fa;
        fa = fb;
        fb = f;
    }
    const double t = fa / (fa - fb);
    const double m[3] = {inside->x + t * (outside->x - inside->x), inside->y + t * (outside->y - inside->y),
                         inside->z + t * (outside->z - inside->z)};
    // q is the centre of the clip circle, given a unit normal. Going outward from q through m
    // stays in the plane, whereas scaling m to unit length would leave it when plane[3] is not 0.
    // For the plane (0, 0, 1, -0.5) and m = (0.6, 0, 0.5), q is (0, 0, 0.5) and the result (0.866,
    // 0, 0.5).
    const double q[3] = {-plane[3] * plane[0], -plane[3] * plane[1], -plane[3] * plane[2]};
    const double direction[3] = {m[0] - q[0], m[1] - q[1], m[2] - q[2]};
    double far_point[3], near_point[3];
    if (ray_sphere_intersection(direction, q, far_point, near_point) == 0) {
        internal_fault("a clip plane that misses the sphere", MSG_CONTINUE);
        return 0;
    }
    // Both values are read before c is written, so c may be one of the two ends.
    const float inside_value = inside->value, outside_value = outside->value;
    c->flags = 0;
    sphere_point_set(c, SET_VECTOR, far_point[0], far_point[1], far_point[2]);
    c->value = interpolate_values ? static_cast<float>(inside_value + (outside_value - inside_value) * t)
                                  : inside_value;
    return 1;
}

// Shortens the segment in place by putting the crossing into the outside end, and passes on the
// result of plane_crossing_point.
int32_t clip_segment_to_plane(SpherePoint* a, SpherePoint* b, const double* plane) {
    SpherePoint c{};
    int32_t which = 0;
    const int32_t result = plane_crossing_point(a, b, &c, plane, &which);
    if (result == 0) return 0;
    if (result == 1) {
        SpherePoint* outside = which == 0 ? b : a;
        // The end's old longitude and latitude are marked invalid, or a later conversion would
        // keep them for the new position.
        outside->flags = (outside->flags & ~(POINT_LONLAT | POINT_VECTOR)) | POINT_VECTOR;
        outside->x = c.x;
        outside->y = c.y;
        outside->z = c.z;
        outside->value = c.value;
    }
    return result;
}

// One bit per side: 8 left, 4 right, 2 below, 1 above. A point on an edge is inside, so an end
// moved exactly onto an edge loses that bit.
int32_t uv_outcode(double u, double v, const double* box) {
    int32_t code = u < box[0] ? 8 : (u > box[2] ? 4 : 0);
    if (v < box[1])
        code |= 2;
    else if (v > box[3])
        code |= 1;
    return code;
}

int32_t clip_uv_segment(double* u0, double* v0, double* u1, double* v1, const double* box) {
    int32_t result = 0;
    for (;;) {
        const int32_t a = uv_outcode(*u0, *v0, box), b = uv_outcode(*u1, *v1, box);
        // Both ends are beyond the same side, so no part of the segment can reach the box.
        if (a & b) return 0;
        // Recorded on the first pass only, because the ends are moved afterwards and would no
        // longer show which of them began outside.
        if (result == 0) result = a != 0 && b != 0 ? 3 : (a != 0 ? 1 : (b != 0 ? 2 : 4));
        if (a == 0 && b == 0) return result;
        double* mu = a != 0 ? u0 : u1;
        double* mv = a != 0 ? v0 : v1;
        const double ou = a != 0 ? *u1 : *u0, ov = a != 0 ? *v1 : *v0;
        const int32_t code = a != 0 ? a : b;
        // The divisor cannot be 0: the ends share no outcode bit, so the other end is not beyond
        // this side. In the box 0, 0, 1, 1 the segment (0, 2) to (1, 0) has its first end moved to
        // (0.5, 1), and the next pass returns 1.
        if (code & 1) {
            *mu += (box[3] - *mv) / (ov - *mv) * (ou - *mu);
            *mv = box[3];
        } else if (code & 2) {
            *mu += (box[1] - *mv) / (ov - *mv) * (ou - *mu);
            *mv = box[1];
        } else if (code & 4) {
            *mv += (box[2] - *mu) / (ou - *mu) * (ov - *mv);
            *mu = box[2];
        } else {
            *mv += (box[0] - *mu) / (ou - *mu) * (ov - *mv);
            *mu = box[0];
        }
    }
}

// Valid after the project step, when x and y hold u and v.
int32_t clip_segment_to_uv_box(SpherePoint* a, SpherePoint* b, const double* box) {
    return clip_uv_segment(&a->x, &a->y, &b->x, &b->y, box);
}

// ---------------------------------------------------------------------------
// The step list
// ---------------------------------------------------------------------------

MapPipelineStep* pipeline_new_step() {
    MapPipelineStep* steps = map_steps();
    // The last slot is never handed out, so that it can hold the end of the list.
    for (int32_t i = 0; i < MAP_STEP_SLOTS - 1; ++i) {
        if (step_kind(&steps[i]) != MAP_STEP_END) continue;
        // The slot is returned with kind 0, which still reads as the end. The caller must set the
        // kind before asking for another step, or it gets the same slot again.
        std::memset(static_cast<void*>(&steps[i]), 0, sizeof steps[i]);
        // The following slot may hold leftovers, which would otherwise be read as further steps.
        steps[i + 1].kind = MAP_STEP_END;
        return &steps[i];
    }
    raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "the map pipeline holds at most seven steps");
    return nullptr;
}

void pipeline_ensure_step(int32_t kind) {
    for (MapPipelineStep* s = map_steps(); step_kind(s) != MAP_STEP_END; ++s)
        if (step_kind(s) == kind) return;
    pipeline_new_step()->kind = kind;
}

// Closes up the remaining steps in their order, then zeroes the tail so that the end mark follows
// the last one kept.
void pipeline_remove_steps(int32_t kind) {
    MapPipelineStep* steps = map_steps();
    int32_t kept = 0;
    for (int32_t i = 0; i < MAP_STEP_SLOTS && step_kind(&steps[i]) != MAP_STEP_END; ++i)
        if (step_kind(&steps[i]) != kind) steps[kept++] = steps[i];
    for (int32_t i = kept; i < MAP_STEP_SLOTS; ++i) std::memset(static_cast<void*>(&steps[i]), 0, sizeof steps[i]);
}

// Scales the offset together with the normal, so the plane itself does not move. The canonical
// form may also reverse all four signs, turning (0, 0, -2, 0) into (0, 0, 1, 0); that suits a
// split plane but would swap the kept side of a clip plane. A zero normal is left as it is.
void normalise_plane(double* plane, int32_t canonical) {
    double length = vector_length(plane);
    if (length == 0) return;
    if (canonical) {
        if (plane[3] > 0 || (plane[3] == 0 && (plane[2] < 0 || (plane[2] == 0 && plane[1] < 0)))) length = -length;
    }
    for (int32_t i = 0; i < 4; ++i) plane[i] = plane[i] / length + 0.0;   // no negative zeros
}

// ---------------------------------------------------------------------------
// MAP_CLIP_SET
// ---------------------------------------------------------------------------
namespace {

// Filled in by the keyword parser through the addresses in the targets and table below, hence one
// static record.
struct ClipKeywords {
    double clip_plane[4];
    double uv_box[4];
    double limits[4];
    double split[6];
    int32_t clip_given, box_given, limits_given, split_given;
    int32_t reset, show, transform;
};
ClipKeywords clip_keywords;

KeywordArrayTarget clip_plane_target = {clip_keywords.clip_plane, 4, 4, 0};
KeywordArrayTarget uv_box_target = {clip_keywords.uv_box, 4, 4, 0};
KeywordArrayTarget limits_target = {clip_keywords.limits, 4, 4, 0};
KeywordArrayTarget split_target = {clip_keywords.split, 6, 6, 0};

KeywordDescriptor clip_table[] = {
    {"CLIP_PLANE", TYPE_DOUBLE, 1, KW_ARRAY, &clip_keywords.clip_given, &clip_plane_target},
    {"CLIP_UV", TYPE_DOUBLE, 1, KW_ARRAY, &clip_keywords.box_given, &uv_box_target},
    {"LIMIT", TYPE_DOUBLE, 1, KW_ARRAY, &clip_keywords.limits_given, &limits_target},
    {"RESET", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &clip_keywords.reset},
    {"SHOW", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &clip_keywords.show},
    {"SPLIT", TYPE_DOUBLE, 1, KW_ARRAY, &clip_keywords.split_given, &split_target},
    {"TRANSFORM", TYPE_INT32, 1, KW_SWITCH | 1, nullptr, &clip_keywords.transform},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Keeps the side where a x + b y + c z + d >= 0. The normal must have unit length, because
// plane_crossing_point derives the centre of the clip circle from it.
void add_clip_step(double a, double b, double c, double d) {
    MapPipelineStep* step = pipeline_new_step();
    step->kind = MAP_STEP_CLIP;
    step->p[0] = a;
    step->p[1] = b;
    step->p[2] = c;
    step->p[3] = d;
}

const char* step_name(int32_t kind) {
    switch (kind) {
    case MAP_STEP_SPLIT: return "SPLIT";
    case MAP_STEP_CLIP: return "CLIP";
    case MAP_STEP_PROJECT: return "TRANSFORM";
    case MAP_STEP_UV_BOX: return "CLIP_UV";
    default: return "?";
    }
}

}  // namespace

// Each keyword adds or replaces steps, and the list is sorted at the end, so the order of the
// blocks below does not set the order of the kinds. RESET acts first, so it can be combined with
// new settings in one call.
VariableRecord* configure_map_clipping_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    cleanup_stack(CLEANUP_PUSH_MARK);
    const int32_t level = cleanup_state.level;
    ScopeGuard release([level] {
        // Releases the mark only while the cleanup level is still the one recorded here, so a mark
        // already released elsewhere is not released again.
        if (cleanup_state.level == level) cleanup_stack(CLEANUP_RELEASE_MARK);
    });
    clip_keywords.clip_given = clip_keywords.box_given = clip_keywords.limits_given = clip_keywords.split_given = 0;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, clip_table, positional, 1};
    process_arguments(&record);
    const ClipKeywords k = clip_keywords;
    MapPipelineStep* steps = map_steps();
    if (k.reset) std::memset(static_cast<void*>(steps), 0, sizeof(MapPipelineStep) * MAP_STEP_SLOTS);
    if (k.limits_given) {
        const double lonmin = k.limits[0], latmin = k.limits[1], lonmax = k.limits[2], latmax = k.limits[3];
        // Equal longitudes mean no longitude limit. Otherwise each meridian gives a vertical plane
        // through the centre: for lonmin = -30 the normal is (0.5, 0.866, 0), which is 0 at
        // longitude -30 and positive for the half turn east of it.
        if (lonmin != lonmax) {
            const bool half_turn = std::fabs(lonmax - lonmin) == 180;
            for (int32_t s = -1; s <= 1; s += 2) {
                // With limits 180 degrees apart both planes bound the same hemisphere, so the
                // second would add nothing and use up a slot.
                if (s == 1 && half_turn) break;
                const double a = (s < 0 ? lonmin : lonmax) * RADIANS;
                add_clip_step(s * std::sin(a) + 0.0, -s * std::cos(a) + 0.0, 0, 0);
            }
        }
        if (latmin != latmax) {
            // Latitude limits are horizontal planes: latmin = 30 gives (0, 0, 1, -0.5), which
            // keeps z >= 0.5. A limit at a pole cuts nothing off and is skipped.
            for (int32_t s = -1; s <= 1; s += 2) {
                const double b = s < 0 ? latmin : latmax;
                if (std::fabs(b) == 90) continue;
                add_clip_step(0, 0, -s, s * std::sin(b * RADIANS));
            }
        }
    }
    if (k.split_given) {
        // There is one split step at a time, so the new one replaces the old; clip steps
        // accumulate instead.
        pipeline_remove_steps(MAP_STEP_SPLIT);
        MapPipelineStep* step = pipeline_new_step();
        step->kind = MAP_STEP_SPLIT;
        // The first two values of SPLIT are the longitude and latitude of the reference point, and
        // the plane follows them.
        for (int32_t i = 0; i < 4; ++i) step->p[i] = k.split[2 + i];
        normalise_plane(step->p, 1);
        SpherePoint v{};
        sphere_point_set(&v, SET_LONLAT | MAKE_VECTOR, wrap_degrees(k.split[0]), wrap_degrees(k.split[1]), 0);
        step->p[4] = v.x;
        step->p[5] = v.y;
        step->p[6] = v.z;
    }
    if (k.clip_given) {
        double plane[4] = {k.clip_plane[0], k.clip_plane[1], k.clip_plane[2], k.clip_plane[3]};
        // Not canonical, since the sign of the plane tells which side is kept.
        normalise_plane(plane, 0);
        add_clip_step(plane[0], plane[1], plane[2], plane[3]);
    }
    if (k.transform) {
        pipeline_remove_steps(MAP_STEP_PROJECT);
        pipeline_new_step()->kind = MAP_STEP_PROJECT;
    }
    if (k.box_given) {
        pipeline_remove_steps(MAP_STEP_UV_BOX);
        MapPipelineStep* step = pipeline_new_step();
        step->kind = MAP_STEP_UV_BOX;
        for (int32_t i = 0; i < 4; ++i) step->p[i] = k.uv_box[i];
    }
    // Any step at all requires a projection, which is added if absent. After a bare RESET the list
    // stays empty.
    if (!map_pipeline_empty()) {
        pipeline_ensure_step(MAP_STEP_PROJECT);
        // Sorting by kind is needed because the plane steps read x, y, z as a unit vector, while
        // the box step reads x and y as u and v. Steps of unknown kind (-1) move to the front.
        for (int32_t i = 0; i < MAP_STEP_SLOTS && step_kind(&steps[i]) != MAP_STEP_END; ++i)
            for (int32_t j = i + 1; j < MAP_STEP_SLOTS && step_kind(&steps[j]) != MAP_STEP_END; ++j)
                if (step_kind(&steps[j]) < step_kind(&steps[i])) std::swap(steps[i], steps[j]);
    }
    if (k.show) {
        for (int32_t i = 0; i < MAP_STEP_SLOTS && step_kind(&steps[i]) != MAP_STEP_END; ++i) {
            const MapPipelineStep& s = steps[i];
            // Prints p0..p3 only, so the reference point of a split is not shown.
            print_formatted(OUT_END_LINE, "%-10s%12.6f%12.6f%12.6f%12.6f", step_name(step_kind(&s)), s.p[0], s.p[1],
                            s.p[2], s.p[3]);
        }
    }
    return nullptr;
}

namespace {
const BuiltinEntry procedures[] = {
    {configure_map_clipping_builtin, "MAP_CLIP_SET", 0, 0, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

const BuiltinTable map_builtin_procedures = {procedures, 1};
