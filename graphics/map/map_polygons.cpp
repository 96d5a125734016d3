// Map polygons through the pipeline.
#include "graphics/map/map_polygons.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/graphics_state.h"
#include "graphics/core/coordinates.h"
#include "graphics/map/map_pipeline.h"
#include "graphics/map/map_projections.h"
#include "include/builtin_api.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2 * PI;
constexpr int32_t STACK_RECORDS = 256;
constexpr int32_t POOL_RECORDS = 256;
constexpr int32_t STACK_VERTICES = 256;
// Gap filling at a resolution finer than this many points a turn would ask
// for more records than a polygon can sensibly hold.
constexpr double MOST_POINTS_A_TURN = 1 << 20;

// Chooses how the gap along the cut is closed. A split joins two crossings by chords, going
// through a pole when they lie on different halves, while a clip follows the cutting plane's own
// circle.
enum ReconnectMode : int32_t { RECONNECT_SPLIT = 0, RECONNECT_CLIP = 1 };

// One shared working state for the polygon being drawn. The two public functions set the output
// fields and map_polygon resets the record bookkeeping, so a second polygon must not be started
// from inside an output callback.
struct PolygonState {
    MapPolygonFiller filler;
    MapPolygonEmit emit;
    PolygonFill* fill;      // device output when set, else u, v output
    float z;
    bool depths;            // the fill carries per-vertex depths
    double resolution;
    SpherePoint* free_list;
    // Grows only while a polygon is drawn, since released records go to free_list and do not
    // return to static_pool by index.
    int32_t pool_used;
    int32_t records_left;   // guards the walks against rings that do not close
};
PolygonState polygon_state;
SpherePoint static_pool[POOL_RECORDS];

void fault(const char* place, int32_t action) { raise_message(MC_INTERNAL_ERROR, action, place); }

// Takes a record from the free list first and touches static_pool only when that list is empty.
// The record comes back zeroed with just POINT_POOLED set, so the caller must link it into a ring.
// The code after the exhaustion fault relies on MSG_ERROR not returning, because the index would
// otherwise run past the pool.
SpherePoint* pool_node() {
    SpherePoint* p = polygon_state.free_list;
    if (p != nullptr) {
        polygon_state.free_list = p->next;
    } else {
        if (polygon_state.pool_used >= POOL_RECORDS) fault("map polygon records exhausted", MSG_ERROR);
        p = &static_pool[polygon_state.pool_used++];
    }
    *p = SpherePoint{};
    p->flags = POINT_POOLED;
    return p;
}

// Puts a record on the free list, using next as the link, so it must already be out of its ring.
// Clearing the flags makes a second release of the same record do nothing, which keeps the list
// from looping onto itself.
void release_record(SpherePoint* p) {
    if (!(p->flags & POINT_POOLED)) return;
    p->flags = 0;
    p->next = polygon_state.free_list;
    polygon_state.free_list = p;
}

SpherePoint* copy_record(const SpherePoint* from) {
    SpherePoint* p = pool_node();
    *p = *from;
    // Only the flags that say which coordinates are valid survive. Crossing, side and half marks
    // belong to one cut, and a copy that kept them would be taken for a crossing there.
    p->flags = (from->flags & (POINT_LONLAT | POINT_VECTOR | POINT_VISIBLE)) | POINT_POOLED;
    p->next = p->prev = p->next_crossing = p->prev_crossing = nullptr;
    return p;
}

// Rings are circular, so a single record is its own successor and counts as 1. Null stands for the
// empty ring.
int32_t ring_count(SpherePoint* ring) {
    if (ring == nullptr) return 0;
    int32_t n = 1;
    for (SpherePoint* p = ring->next; p != ring; p = p->next) ++n;
    return n;
}

void release_ring(SpherePoint* ring) {
    while (ring != nullptr) ring = ring_unlink(ring, 1);
}

// Appends a record at the end of the ring whose first record *ring is.
void ring_append(SpherePoint** ring, SpherePoint* p) {
    // The predecessor of the first record is the last one, so inserting after it appends. With an
    // empty ring the null argument makes the record a ring of its own.
    ring_insert_after(p, *ring != nullptr ? (*ring)->prev : nullptr);
    if (*ring == nullptr) *ring = p;
}

// Straight distance through the sphere, not along its surface, so for two unit vectors it is at
// most 2.
double chord_length(const SpherePoint* a, const SpherePoint* b) {
    const double d[3] = {b->x - a->x, b->y - a->y, b->z - a->z};
    return std::sqrt(dot3(d, d));
}

// The number of pieces a gap of the given length is cut into.
int32_t pieces_for(double length) {
    // With a resolution of 0.05 a length of 0.12 gives 2.4, rounded up to 3 pieces, so callers
    // insert two records between the ends.
    const double n = std::ceil(length / polygon_state.resolution);
    // Written as a negated comparison so that NaN is caught too, as converting NaN to an integer
    // is undefined.
    if (!(n >= 0)) return 0;
    return n > MOST_POINTS_A_TURN ? static_cast<int32_t>(MOST_POINTS_A_TURN) : static_cast<int32_t>(n);
}

// Without per-vertex values the whole polygon has one value, so the first end's value is passed on
// unchanged.
float interpolated(float a, float b, double t) {
    return interpolate_values ? static_cast<float>(a + (b - a) * t) : a;
}

// ---------------------------------------------------------------------------
// Crossing lists
// ---------------------------------------------------------------------------

double angle_about_normal(const SpherePoint* p, const SpherePoint* q, const double* n) {
    const double pn = dot3(&p->x, n), qn = dot3(&q->x, n);
    const double a[3] = {p->x - pn * n[0], p->y - pn * n[1], p->z - pn * n[2]};
    const double b[3] = {q->x - qn * n[0], q->y - qn * n[1], q->z - qn * n[2]};
    // The cross product of the projected points is parallel to n, so any component divided by that
    // of n gives its signed length. The largest component is taken to avoid dividing by something
    // near 0.
    int32_t k = 0;
    for (int32_t i = 1; i < 3; ++i)
        if (std::fabs(n[i]) > std::fabs(n[k])) k = i;
    const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    double angle = std::atan2(cross[k] / n[k], dot3(a, b));
    if (angle < 0) angle += TWO_PI;
    return angle;
}

// Compares the crossing angles kept in lon. The second test handles the wrap, so that 0 and a
// value just below 2π count as equal.
bool same_angle(const SpherePoint* a, const SpherePoint* b) {
    const double d = std::fmod(std::fabs(a->lon - b->lon), TWO_PI);
    return d < 1e-8 || TWO_PI - d < 1e-8;
}

// On a crossing, POINT_INSIDE means that the ring comes into the side or kept region here. A
// crossing without it is a leaving one.
bool entering(const SpherePoint* p) { return (p->flags & POINT_INSIDE) != 0; }

// Keeps the crossings of one cut in a circular list sorted by angle about the plane normal. The
// first crossing defines angle 0 and the others are measured from it. This list is separate from
// the ring, so a crossing is linked in both at once.
void crossing_list_insert(SpherePoint* c, SpherePoint** list, const double* normal) {
    // From here lon holds the angle along the circle and no longer a longitude, so the flag that
    // declares longitude and latitude valid has to go.
    c->flags &= ~POINT_LONLAT;
    if (*list == nullptr) {
        c->lon = 0;
        c->next_crossing = c->prev_crossing = c;
        *list = c;
        return;
    }
    SpherePoint* first = *list;
    c->lon = angle_about_normal(first, c, normal);
    // Stops at the first larger angle, so a crossing with an equal angle goes behind those already
    // there. Coming back to first means that no angle is larger, and inserting before first then
    // places the crossing at the end.
    SpherePoint* at = first->next_crossing;
    while (at != first && !(at->lon > c->lon)) at = at->next_crossing;
    c->next_crossing = at;
    c->prev_crossing = at->prev_crossing;
    at->prev_crossing->next_crossing = c;
    at->prev_crossing = c;
}

// Takes the crossing out of the sorted list only; the record stays in its ring as an ordinary
// vertex. The list head moves on when it is the one removed, and becomes null with the last
// crossing.
void crossing_list_remove(SpherePoint* c, SpherePoint** list) {
    if (c->next_crossing == c) {
        *list = nullptr;
    } else {
        c->prev_crossing->next_crossing = c->next_crossing;
        c->next_crossing->prev_crossing = c->prev_crossing;
        if (*list == c) *list = c->next_crossing;
    }
    c->next_crossing = c->prev_crossing = nullptr;
    c->flags &= ~POINT_CROSSING;
}

int32_t list_length(SpherePoint* list) {
    if (list == nullptr) return 0;
    int32_t n = 1;
    for (SpherePoint* c = list->next_crossing; c != list; c = c->next_crossing) ++n;
    return n;
}

// Crossings at one angle may have arrived in an order that does not
// alternate between entering and leaving: the wrong ones are moved.
void restore_alternation(SpherePoint* given) {
    const int32_t n = list_length(given);
    SpherePoint* start = given;
    // Starts at a pair that already differs in kind and in angle, so the pass does not begin in
    // the middle of a group of equal angles.
    for (int32_t i = 0; i < n; ++i, start = start->next_crossing)
        if (entering(start) != entering(start->next_crossing) && !same_angle(start, start->next_crossing)) break;
    SpherePoint* current = start;
    for (int32_t i = 0; i < n; ++i, current = current->next_crossing) {
        SpherePoint* second = current->next_crossing;
        if (second == current || entering(second) != entering(current)) continue;
        SpherePoint* search = second->next_crossing;
        for (;; search = search->next_crossing) {
            if (search == current || !same_angle(search, second))
                fault("map polygon crossings that do not pair", MSG_ERROR);
            if (entering(search) != entering(current)) break;
        }
        // Moved between current and second.
        search->prev_crossing->next_crossing = search->next_crossing;
        search->next_crossing->prev_crossing = search->prev_crossing;
        search->next_crossing = second;
        search->prev_crossing = current;
        current->next_crossing = search;
        second->prev_crossing = search;
    }
}

// ---------------------------------------------------------------------------
// Gap filling: the records inserted between A and its successor B
// ---------------------------------------------------------------------------

int32_t fill_gap_chord(SpherePoint* a, SpherePoint* b) {
    const int32_t n = pieces_for(chord_length(a, b));
    if (n < 2) return 0;
    int32_t inserted = 0;
    SpherePoint* after = a;
    for (int32_t i = 1; i < n; ++i) {
        const double t = static_cast<double>(i) / n;
        const double v[3] = {a->x + t * (b->x - a->x), a->y + t * (b->y - a->y), a->z + t * (b->z - a->z)};
        // The middle of the chord between opposite points is the origin, which has no direction,
        // so that piece is left out.
        if (v[0] == 0 && v[1] == 0 && v[2] == 0) continue;
        SpherePoint* p = pool_node();
        set_unit_vector(p, v);
        p->value = interpolated(a->value, b->value, t);
        ring_insert_after(p, after);
        after = p;
        ++inserted;
    }
    return inserted;
}

// Joins two crossings on different halves of the cut by going from a to a pole and from there to
// b. The caller passes in near whether a is the one on the near half. The resulting order is a,
// chord records, first, second, chord records, b.
void fill_gap_via_pole(SpherePoint* a, SpherePoint* b, bool near) {
    const double* pole = map_state.pole + 4;
    const double pa[3] = {a->x - pole[0], a->y - pole[1], a->z - pole[2]};
    const double pb[3] = {b->x - pole[0], b->y - pole[1], b->z - pole[2]};
    const double cross[3] = {pb[1] * pa[2] - pb[2] * pa[1], pb[2] * pa[0] - pb[0] * pa[2],
                             pb[0] * pa[1] - pb[1] * pa[0]};
    // The sign of the triple product of the pole and the two offsets from it decides between this
    // pole and the opposite one.
    double m[3] = {pole[0], pole[1], pole[2]};
    if (dot3(cross, pole) < 0)
        for (double& e : m) e = -e;
    double q1[3] = {m[0], m[1], m[2]}, q2[3] = {m[0], m[1], m[2]};
    // Just one of the two pole records goes through chord_point with split_gap: the one beside the
    // crossing that is not on the near half. The other keeps the exact pole position.
    if (!near) chord_point(m, &a->x, split_gap, 1, q1);
    if (near) chord_point(m, &b->x, split_gap, 1, q2);
    SpherePoint* first = pool_node();
    set_unit_vector(first, q1);
    // The first pole record takes the value of a and the second that of b, so any change of value
    // happens at the pole and not along either leg.
    first->value = a->value;
    ring_insert_after(first, a);
    fill_gap_chord(a, first);
    SpherePoint* second = pool_node();
    set_unit_vector(second, q2);
    second->value = b->value;
    // At this point the predecessor of b is first, so second lands directly between them. Filling
    // the first leg added records only before first.
    ring_insert_after(second, b->prev);
    fill_gap_chord(second, b);
}

// Cramer's rule; false when the determinant is exactly 0.
bool solve_3x3(const double m[3][3], const double* r, double* x) {
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    if (d == 0) return false;
    for (int32_t c = 0; c < 3; ++c) {
        double t[3][3];
        std::memcpy(t, m, sizeof t);
        for (int32_t i = 0; i < 3; ++i) t[i][c] = r[i];
        x[c] = det(t) / d;
    }
    return true;
}

// Walks from a to b in the direction of growing angle about the plane normal, even when that is
// the longer way round. Each step advances by the resolution and the last piece takes what is
// left: on a great circle, a total of 0.12 at 0.05 gives records at 0.05 and 0.10.
void fill_gap_by_rotation(SpherePoint* a, SpherePoint* b, const double* plane) {
    const double total = angle_about_normal(a, b, plane);
    const int32_t c = pieces_for(total);
    if (c <= 1) return;
    const double r = polygon_state.resolution;
    // The largest normal component is used in the third equation, where a component near 0 would
    // leave the system almost singular.
    int32_t k = 0;
    for (int32_t i = 1; i < 3; ++i)
        if (std::fabs(plane[i]) >= std::fabs(plane[k])) k = i;
    double current[3] = {a->x, a->y, a->z};
    SpherePoint* after = a;
    for (int32_t i = 1; i < c; ++i) {
        double e[3] = {0, 0, 0};
        e[k] = 1;
        const double ec[3] = {e[1] * current[2] - e[2] * current[1], e[2] * current[0] - e[0] * current[2],
                              e[0] * current[1] - e[1] * current[0]};
        const double m[3][3] = {{plane[0], plane[1], plane[2]},
                                {current[0], current[1], current[2]},
                                {ec[0], ec[1], ec[2]}};
        // The three equations ask that the new point lie in the plane, that its dot product with
        // the current point be cos r, and that component k of current × new be n[k] sin r. The
        // last one fixes the direction of travel, which the cosine alone leaves open.
        const double rhs[3] = {-plane[3], std::cos(r), plane[k] * std::sin(r)};
        double x[3];
        // When the system cannot be solved, current is unchanged and the new record repeats the
        // previous position.
        if (solve_3x3(m, rhs, x)) std::memcpy(current, x, sizeof current);
        SpherePoint* p = pool_node();
        p->x = current[0];
        p->y = current[1];
        p->z = current[2];
        p->flags |= POINT_VECTOR;
        p->value = interpolated(a->value, b->value, static_cast<double>(i) / c);
        ring_insert_after(p, after);
        after = p;
    }
}

// Takes even steps along the chord and pushes each point outwards from the circle's centre onto
// the sphere. This follows the shorter arc between a and b, unlike the rotation, which goes by
// direction.
void fill_gap_on_circle(SpherePoint* a, SpherePoint* b, const double* plane) {
    const int32_t c = pieces_for(chord_length(a, b));
    // The point of the plane closest to the origin, which is the centre of the cutting circle when
    // the normal has unit length.
    const double q[3] = {-plane[3] * plane[0], -plane[3] * plane[1], -plane[3] * plane[2]};
    SpherePoint* after = a;
    for (int32_t i = 1; i < c; ++i) {
        const double t = static_cast<double>(i) / c;
        const double m[3] = {a->x + t * (b->x - a->x), a->y + t * (b->y - a->y), a->z + t * (b->z - a->z)};
        const double d[3] = {m[0] - q[0], m[1] - q[1], m[2] - q[2]};
        double far_point[3], near_point[3];
        if (ray_sphere_intersection(d, q, far_point, near_point) == 0) {
            fault("a map polygon gap that misses the sphere", MSG_CONTINUE);
            continue;
        }
        const double rel[3] = {far_point[0] - q[0], far_point[1] - q[1], far_point[2] - q[2]};
        // The line through the centre meets the sphere on both sides, so the hit in the direction
        // of the chord point is the one wanted.
        const double* chosen = dot3(rel, d) >= 0 ? far_point : near_point;
        SpherePoint* p = pool_node();
        p->x = chosen[0];
        p->y = chosen[1];
        p->z = chosen[2];
        p->flags |= POINT_VECTOR;
        p->value = interpolated(a->value, b->value, t);
        ring_insert_after(p, after);
        after = p;
    }
}

void polygon_through_pipeline(SpherePoint* ring, int32_t count, int32_t first_step);

// ---------------------------------------------------------------------------
// Rebuilding rings along a cutting circle
// ---------------------------------------------------------------------------

// Walks the side ring (or the clipped ring) from each entering crossing to
// a leaving one, then along the circle to the leaving crossing's partner,
// until the new ring closes; each closed ring runs through the later steps.
void reconnect_along_circle(SpherePoint* given, SpherePoint** list, const MapPipelineStep* step, int32_t mode,
                            bool next_direction, int32_t step_index) {
    restore_alternation(given);
    SpherePoint* from = given;
    while (*list != nullptr) {
        // A walk must begin where the ring comes in. As the crossings alternate, the next one in
        // the list is entering whenever the given one is leaving.
        SpherePoint* start = entering(from) ? from : from->next_crossing;
        if (!entering(start)) {
            fault("a map polygon piece that does not start by entering", MSG_CONTINUE);
            return;
        }
        SpherePoint* ring = nullptr;
        SpherePoint* walk = start;
        SpherePoint* next_start = nullptr;
        for (;;) {
            // Records from walk are moved, in ring order, until a crossing
            // other than the start is moved.
            SpherePoint* c = nullptr;
            for (;;) {
                // Every moved record uses up a budget shared by all rings of the polygon, so
                // damaged links end in an error and not in an endless loop.
                if (--polygon_state.records_left < 0) fault("a map polygon ring that does not close", MSG_ERROR);
                // The successor has to be read before the unlink, which clears the links of walk.
                SpherePoint* following = walk->next != walk ? walk->next : nullptr;
                ring_unlink(walk, 0);
                ring_append(&ring, walk);
                if ((walk->flags & POINT_CROSSING) && walk != start) {
                    c = walk;
                    break;
                }
                if (following == nullptr || following == start) break;
                walk = following;
            }
            if (c == nullptr) {
                fault("a map polygon ring without a leaving crossing", MSG_CONTINUE);
                release_ring(ring);
                return;
            }
            // The two sides of a cut run along the circle in opposite directions, which is why the
            // caller chooses whether the partner is the next or the previous crossing.
            SpherePoint* partner = next_direction ? c->next_crossing : c->prev_crossing;
            if (entering(c) || !entering(partner)) {
                fault("a leaving map polygon crossing without an entering partner", MSG_CONTINUE);
                release_ring(ring);
                return;
            }
            // Remembered before both crossings leave the list, since removal clears their links.
            // With just two crossings left the one beyond the partner is c itself, and nothing
            // remains to start from.
            SpherePoint* after_partner = next_direction ? partner->next_crossing : partner->prev_crossing;
            if (after_partner == c) after_partner = nullptr;
            crossing_list_remove(c, list);
            crossing_list_remove(partner, list);
            SpherePoint* resume = nullptr;
            // A partner other than the start still sits in the old ring, so it is moved behind c
            // and the walk goes on from its old successor. If the partner is the start, it already
            // follows c, because it is the first record of the circular new ring.
            if (partner != start) {
                resume = partner->next != partner ? partner->next : nullptr;
                ring_unlink(partner, 0);
                ring_insert_after(partner, c);
            }
            if (mode == RECONNECT_CLIP) {
                if (map_state.fill_method != 0)
                    fill_gap_by_rotation(c, partner, step->p);
                else
                    fill_gap_on_circle(c, partner, step->p);
            } else if ((c->flags & POINT_NEAR_HALF) != (partner->flags & POINT_NEAR_HALF)) {
                fill_gap_via_pole(c, partner, (c->flags & POINT_NEAR_HALF) != 0);
            } else {
                fill_gap_chord(c, partner);
            }
            if (partner == start) {
                next_start = after_partner;
                break;
            }
            if (resume == nullptr || resume == partner) {
                fault("a map polygon ring that ends at a crossing", MSG_CONTINUE);
                release_ring(ring);
                return;
            }
            walk = resume;
        }
        // The count is passed as 0 because gap filling added records, so the ring is counted
        // again. The callee consumes the ring and frees its records before the next piece is
        // built.
        polygon_through_pipeline(ring, 0, step_index + 1);
        if (*list == nullptr || next_start == nullptr) return;
        from = next_start;
    }
}

// ---------------------------------------------------------------------------
// The steps
// ---------------------------------------------------------------------------

void split_polygon_at_plane(SpherePoint* ring, int32_t count, const MapPipelineStep* step, int32_t step_index) {
    const double* plane = step->p;
    SpherePoint* sides[2] = {nullptr, nullptr};       // 0: side A (n.x + d >= 0), 1: side B
    SpherePoint* crossings[2] = {nullptr, nullptr};
    SpherePoint* p = ring;
    for (int32_t i = 0; i < count; ++i, p = p->next) {
        sphere_point_convert(p, MAKE_VECTOR);
        p->flags &= ~(POINT_CROSSING | POINT_INSIDE | POINT_NEAR_HALF);
    }
    p = ring;
    // A separate pass, because each call also gets the successor, which must already have been
    // converted to a vector.
    for (int32_t i = 0; i < count; ++i, p = p->next) nudge_off_plane(p, plane, plane + 4, 0, p->next);
    SpherePoint* previous = ring->prev;
    // The edge from the last vertex to the first is examined first. A leaving crossing on it
    // becomes the first record of its side ring and the last vertex is appended at the end, so the
    // two are neighbours in the circular order.
    SpherePoint previous_copy = *previous;
    int32_t previous_side = plane_side(plane, previous) >= 0 ? 0 : 1;
    SpherePoint* v = ring;
    for (int32_t i = 0; i < count; ++i) {
        SpherePoint* following = v->next;
        const int32_t side = plane_side(plane, v) >= 0 ? 0 : 1;
        if (side != previous_side) {
            // A cut edge yields two points: x closes off the side being left and y opens the side
            // being entered. Both share the same near or far half mark, which later decides
            // whether a gap goes through a pole.
            SpherePoint x, y;
            int32_t near = 0;
            if (split_segment_at_plane(&previous_copy, v, step, 0, split_gap, &x, &y, &near)) {
                const uint32_t half = near ? POINT_NEAR_HALF : 0;
                SpherePoint* leaving = copy_record(&x);
                leaving->flags |= POINT_CROSSING | half;
                ring_append(&sides[previous_side], leaving);
                crossing_list_insert(leaving, &crossings[previous_side], plane);
                SpherePoint* arriving = copy_record(&y);
                arriving->flags |= POINT_CROSSING | POINT_INSIDE | half;
                ring_append(&sides[side], arriving);
                crossing_list_insert(arriving, &crossings[side], plane);
            }
        }
        previous_copy = *v;
        ring_unlink(v, 0);
        ring_append(&sides[side], v);
        previous_side = side;
        v = following;
    }
    for (int32_t s = 1; s >= 0; --s) {
        if (sides[s] == nullptr) continue;
        // Side A pairs crossings by growing angle and side B by falling angle. A side without
        // crossings holds the whole ring and goes on as it is.
        if (crossings[s] != nullptr)
            reconnect_along_circle(crossings[s], &crossings[s], step, RECONNECT_SPLIT, s == 0, step_index);
        else
            polygon_through_pipeline(sides[s], 0, step_index + 1);
        // Records a malformed piece left behind go back to the free list.
        for (SpherePoint* c = crossings[s]; c != nullptr; c = crossings[s]) crossing_list_remove(c, &crossings[s]);
    }
}

// 0 when the pieces were finished here (or nothing remains), else the
// count of the ring, which lies wholly on the kept side and goes on.
int32_t clip_polygon_to_plane(SpherePoint* ring, int32_t count, const MapPipelineStep* step, int32_t step_index) {
    const double* plane = step->p;
    SpherePoint* p = ring;
    for (int32_t i = 0; i < count; ++i, p = p->next) {
        sphere_point_convert(p, MAKE_VECTOR);
        p->flags &= ~(POINT_CROSSING | POINT_INSIDE | POINT_NEAR_HALF);
    }
    SpherePoint* list = nullptr;
    int32_t positive = 0, outside = 0;
    SpherePoint* previous = ring->prev;
    double previous_f = plane_side(plane, previous);
    SpherePoint* v = ring;
    for (int32_t i = 0; i < count; ++i) {
        SpherePoint* following = v->next;
        const double f = plane_side(plane, v);
        if (f > 0) ++positive;
        if (f < 0) ++outside;
        const bool inside = f >= 0, previous_inside = previous_f >= 0;
        if (inside != previous_inside) {
            SpherePoint* c = nullptr;
            // A vertex exactly on the plane serves as the crossing itself, which avoids a second
            // record at the same position. Only an edge with ends strictly on opposite sides gets
            // a new record.
            if (previous_f == 0) {
                c = previous;
            } else if (f == 0) {
                c = v;
            } else {
                SpherePoint point{};
                int32_t which = 0;
                if (plane_crossing_point(previous, v, &point, plane, &which) == 1) {
                    c = copy_record(&point);
                    ring_insert_after(c, previous);
                } else {
                    fault("a map polygon clip crossing that cannot be found", MSG_CONTINUE);
                }
            }
            if (c != nullptr) {
                // The vertex only touches the plane. With side values -1, 0, -1 it is entered as a
                // crossing for the first edge and met again for the second, so it is taken off the
                // list and becomes an ordinary vertex.
                if (c->flags & POINT_CROSSING) {
                    crossing_list_remove(c, &list);
                    c->flags &= ~(POINT_INSIDE | POINT_NEAR_HALF);
                    if (plane_side(plane, c) >= 0) c->flags |= POINT_INSIDE;
                } else {
                    c->flags = (c->flags & ~POINT_INSIDE) | POINT_CROSSING | POINT_NEAR_HALF | (inside ? POINT_INSIDE : 0);
                    crossing_list_insert(c, &list, plane);
                }
            }
        }
        // A vertex that serves as a crossing keeps its mark, which tells entering from leaving;
        // any other vertex records its own side for the thinning below.
        if (!(v->flags & POINT_CROSSING)) v->flags = (v->flags & ~POINT_INSIDE) | (inside ? POINT_INSIDE : 0);
        previous = v;
        previous_f = f;
        v = following;
    }
    if (list == nullptr) {
        // No crossings and nothing outside means that the ring is kept whole. If there are outside
        // vertices it lies outside, except perhaps for a touching vertex, and is dropped.
        if (outside == 0) return count;
        release_ring(ring);
        return 0;
    }
    // Crossings without a vertex strictly inside occur when just an edge lies on the plane, as
    // with side values 0, 0, -1. Nothing with an area would remain.
    if (positive == 0) {
        while (list != nullptr) crossing_list_remove(list, &list);
        release_ring(ring);
        return 0;
    }
    // Outside vertices between two outside neighbours are not needed.
    auto out = [](const SpherePoint* q) { return !(q->flags & POINT_INSIDE); };
    // Begins at a crossing because crossings are not removed here, whereas the record ring points
    // to may be. Leaving crossings count as outside and entering ones as inside, so of a run of
    // outside vertices only the last one stays.
    SpherePoint* start = list;
    const int32_t total = ring_count(start);
    SpherePoint* q = start->next;
    for (int32_t i = 0; i < total - 1; ++i) {
        SpherePoint* following = q->next;
        if (!(q->flags & POINT_CROSSING) && out(q) && out(q->prev) && out(q->next)) ring_unlink(q, 1);
        q = following;
    }
    reconnect_along_circle(list, &list, step, RECONNECT_CLIP, true, step_index);
    while (list != nullptr) crossing_list_remove(list, &list);
    return 0;
}

// The sign tells the side of the directed edge: positive to its right, 0 on it. The value d grows
// linearly with the distance from the edge, so two of them give the intersection.
int32_t edge_side_value(const double* e0, const double* e1, const SpherePoint* p, double* d) {
    *d = (e1[1] - e0[1]) * (p->x - e0[0]) - (p->y - e0[1]) * (e1[0] - e0[0]);
    return *d > 0 ? 1 : (*d < 0 ? -1 : 0);
}

SpherePoint* box_intersection(const SpherePoint* a, double da, const SpherePoint* b, double db) {
    // The distances must have opposite signs, which also keeps the divisor from being 0. With da =
    // 3 and db = -1 the point lies at 3 / 4 of the way from a to b.
    const double t = da / (da - db);
    SpherePoint* p = pool_node();
    p->flags |= POINT_VISIBLE;
    p->x = a->x + (b->x - a->x) * t;
    p->y = a->y + (b->y - a->y) * t;
    p->value = static_cast<float>(a->value + (b->value - a->value) * t);
    return p;
}

// Sutherland-Hodgman against the four edges; the new count.
int32_t clip_polygon_to_uv_box(SpherePoint** ring, const double* box) {
    // Corners clockwise with v upwards: the inside lies to the right of
    // every edge.
    const double corners[4][2] = {{box[0], box[1]}, {box[0], box[3]}, {box[2], box[3]}, {box[2], box[1]}};
    int32_t count = ring_count(*ring);
    for (int32_t edge = 0; edge < 4 && *ring != nullptr; ++edge) {
        const double* e0 = corners[(edge + 3) % 4];
        const double* e1 = corners[edge];
        SpherePoint* out = nullptr;
        SpherePoint first{}, previous{};
        int32_t first_side = 0, previous_side = 0;
        double first_d = 0, previous_d = 0;
        SpherePoint* p = *ring;
        for (int32_t i = 0; i < count; ++i) {
            // Copied by value because the record is released on the next line and may be handed
            // out again at once for the output ring. Reusing records this way keeps the demand on
            // the pool low.
            const SpherePoint current = *p;
            p = ring_unlink(p, 1);
            double d;
            const int32_t side = edge_side_value(e0, e1, &current, &d);
            if (i == 0) {
                first = current;
                first_side = side;
                first_d = d;
            } else if (side * previous_side < 0) {
                ring_append(&out, box_intersection(&previous, previous_d, &current, d));
            }
            if (side >= 0) ring_append(&out, copy_record(&current));
            previous = current;
            previous_side = side;
            previous_d = d;
        }
        // The edge from the last vertex back to the first is closed here, as the loop has no
        // previous vertex when it handles the first one.
        if (out != nullptr && previous_side * first_side < 0)
            ring_append(&out, box_intersection(&previous, previous_d, &first, first_d));
        *ring = out;
        count = ring_count(out);
    }
    return count;
}

// Copies the finished ring into flat arrays and releases it before calling out. The arrays belong
// to this call, so a receiver that needs them later must copy them.
void emit_polygon_ring(SpherePoint* ring, int32_t count) {
    TemporaryGuard scratch;
    if (polygon_state.fill == nullptr) {
        float stack[3 * STACK_VERTICES];
        // One block holds u, v and values one after the other, hence three times the count. Up to
        // 256 vertices fit in the stack array.
        float* u = count <= STACK_VERTICES ? stack : static_cast<float*>(scratch.scratch(3 * static_cast<int64_t>(count), sizeof(float)));
        float* v = u + count;
        float* values = v + count;
        SpherePoint* p = ring;
        for (int32_t i = 0; i < count; ++i, p = p->next) {
            u[i] = static_cast<float>(p->x);
            v[i] = static_cast<float>(p->y);
            values[i] = p->value;
        }
        release_ring(ring);
        polygon_state.emit(u, v, interpolate_values ? values : nullptr, count);
        return;
    }
    int32_t stack_xy[2 * STACK_VERTICES];
    int32_t stack_values[STACK_VERTICES];
    float stack_z[STACK_VERTICES];
    const bool big = count > STACK_VERTICES;
    int32_t* x = big ? static_cast<int32_t*>(scratch.scratch(2 * static_cast<int64_t>(count), sizeof(int32_t))) : stack_xy;
    int32_t* y = x + count;
    int32_t* values = big ? static_cast<int32_t*>(scratch.scratch(count, sizeof(int32_t))) : stack_values;
    float* depths = big ? static_cast<float*>(scratch.scratch(count, sizeof(float))) : stack_z;
    PolygonFill* fill = polygon_state.fill;
    SpherePoint* p = ring;
    for (int32_t i = 0; i < count; ++i, p = p->next) {
        CoordPoint c{{static_cast<float>(p->x), static_cast<float>(p->y), polygon_state.z, 1.0f}};
        convert_coordinates(&c, COORD_DATA, &c, COORD_DEVICE, fill->context);
        x[i] = c.device.x;
        y[i] = c.device.y;
        depths[i] = c.device.z;
        values[i] = real_to_int32(p->value);
    }
    release_ring(ring);
    // Works on a copy so that the caller's fill is not changed. Clipping and gap filling may have
    // changed the number of vertices, so per-vertex colours and depths must point to the arrays
    // built here.
    PolygonFill local = *fill;
    if (interpolate_values) local.colours = values;
    if (polygon_state.depths) local.z = depths;
    polygon_state.filler(x, y, count, &local);
}

// Takes ownership of the ring and runs it through the steps from first_step on; each way out
// releases it or hands it on. A split, or a clip that cuts, calls back in here with the following
// step for each piece. A count of 0 asks for the ring to be counted, and fewer than three vertices
// are dropped.
void polygon_through_pipeline(SpherePoint* ring, int32_t count, int32_t first_step) {
    if (count == 0) count = ring_count(ring);
    if (count < 3) {
        release_ring(ring);
        return;
    }
    for (int32_t s = first_step; const MapPipelineStep* step = pipeline_step(s); ++s) {
        switch (step_kind(step)) {
        case MAP_STEP_SPLIT: split_polygon_at_plane(ring, count, step, s); return;
        case MAP_STEP_CLIP:
            // A result other than 0 is the unchanged count of a ring lying wholly on the kept
            // side, so the loop goes on with the same ring.
            if (clip_polygon_to_plane(ring, count, step, s) == 0) return;
            break;
        case MAP_STEP_PROJECT: {
            SpherePoint* p = ring;
            // The number of passes is fixed beforehand, because count falls with each vertex that
            // cannot be projected.
            const int32_t n = count;
            for (int32_t i = 0; i < n; ++i) {
                SpherePoint* following = p->next;
                sphere_point_convert(p, MAKE_LONLAT);
                double u, v;
                if (map_forward_double(p->lon, p->lat, &u, &v)) {
                    p->flags |= POINT_VISIBLE;
                    // From here on x and y hold the projected u and v, which the box step and the
                    // output read.
                    p->x = u;
                    p->y = v;
                } else {
                    // The head has to move on before its record is released, otherwise ring would
                    // point into the free list.
                    if (p == ring) ring = following != p ? following : nullptr;
                    ring_unlink(p, 1);
                    --count;
                }
                p = following;
            }
            if (count < 3) {
                release_ring(ring);
                return;
            }
            break;
        }
        case MAP_STEP_UV_BOX:
            count = clip_polygon_to_uv_box(&ring, step->p);
            if (count < 3) {
                release_ring(ring);
                return;
            }
            break;
        default: break;
        }
    }
    emit_polygon_ring(ring, count);
}

// Clears interpolate_values on every way out.
struct ValuesOff {
    ~ValuesOff() { interpolate_values = false; }
};

void map_polygon(const float* longitudes, const float* latitudes, const float* values, int32_t count,
                 PolygonFill* fill) {
    double resolution = map_state.segment_length;
    // The negated test sends NaN, as well as 0 and negative lengths, to the default.
    if (!(resolution > 0)) resolution = 0.05;
    resolution = static_cast<float>(resolution);
    // The lower limit bounds the number of records a full turn can ask for in the capacity below.
    if (resolution < TWO_PI / MOST_POINTS_A_TURN) resolution = TWO_PI / MOST_POINTS_A_TURN;
    polygon_state.resolution = resolution;
    // With no steps set up, longitudes and latitudes would never become u and v, so the projection
    // is added.
    if (map_pipeline_empty()) pipeline_ensure_step(MAP_STEP_PROJECT);
    LinearAxisWhileDrawing linear(fill != nullptr && fill->context != nullptr ? fill->context->axes[0] : nullptr);
    ValuesOff values_off;
    interpolate_values = fill != nullptr ? fill->mode == FILL_VERTEX_COLOURS && fill->colours != nullptr
                                         : values != nullptr;
    // Room for a full turn of gap records plus two records per vertex. At a resolution of 0.05 a
    // turn takes 125, so ten vertices need 145 and stay on the stack, while 66 need 257 and go to
    // scratch memory.
    const int64_t capacity = static_cast<int64_t>(TWO_PI / resolution) + 2 * static_cast<int64_t>(count);
    TemporaryGuard scratch;
    SpherePoint stack_records[STACK_RECORDS];
    SpherePoint* records = capacity <= STACK_RECORDS
                               ? stack_records
                               : static_cast<SpherePoint*>(scratch.scratch(capacity, static_cast<int32_t>(sizeof(SpherePoint))));
    const int64_t records_count = capacity <= STACK_RECORDS ? STACK_RECORDS : capacity;
    // Must be reset for each polygon, because the records of the previous one lived on its stack
    // or in its scratch memory.
    polygon_state.free_list = nullptr;
    polygon_state.pool_used = 0;
    polygon_state.records_left = static_cast<int32_t>(std::min<int64_t>(4 * (records_count + POOL_RECORDS), INT32_MAX));
    SpherePoint* ring = nullptr;
    int32_t used = 0;
    double last_lon = 0, last_lat = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double lon = longitudes[i], lat = latitudes[i];
        if (!std::isfinite(lon) || !std::isfinite(lat)) continue;   // a vertex without a position
        // Compares with the last vertex kept, so only repeats in a row are dropped. A final vertex
        // equal to the first one stays in the ring.
        if (used > 0 && lon == last_lon && lat == last_lat) continue;
        SpherePoint* p = &records[used++];
        *p = SpherePoint{};
        sphere_point_set(p, SET_LONLAT | MAKE_VECTOR, lon, lat, 0);
        // Marks the record as returnable; without it release_record would ignore the input
        // vertices and their space could not be reused.
        p->flags |= POINT_POOLED;
        // Colours are read for every kept vertex whenever the array is given, whatever the fill
        // mode, so it must hold count entries.
        p->value = fill != nullptr ? (fill->colours != nullptr ? static_cast<float>(fill->colours[i]) : 0.0f)
                                   : (values != nullptr ? values[i] : 0.0f);
        ring_append(&ring, p);
        last_lon = lon;
        last_lat = lat;
    }
    // The unused records form the free list that pool_node draws on before static_pool. Going from
    // the end downwards puts the lowest index at the front.
    for (int64_t i = records_count - 1; i >= used; --i) {
        records[i] = SpherePoint{};
        records[i].next = polygon_state.free_list;
        polygon_state.free_list = &records[i];
    }
    if (used >= 3) polygon_through_pipeline(ring, used, 0);
}

}  // namespace

// Links a record that is in no ring. The old successor's back link must be set before after->next
// is overwritten, as it is reached through that pointer.
void ring_insert_after(SpherePoint* record, SpherePoint* after) {
    if (after == nullptr) {
        record->next = record->prev = record;
        return;
    }
    record->next = after->next;
    record->prev = after;
    after->next->prev = record;
    after->next = record;
}

// Returns the successor, or null when the record was alone, which is how loops that empty a ring
// know when to stop.
SpherePoint* ring_unlink(SpherePoint* record, int32_t release) {
    SpherePoint* next = record->next != record ? record->next : nullptr;
    if (next != nullptr) {
        record->prev->next = record->next;
        record->next->prev = record->prev;
    }
    // The links are cleared before the release, because release_record stores the free list link
    // in next and clearing it later would cut that list.
    record->next = record->prev = nullptr;
    if (release) release_record(record);
    return next;
}

// Draws to the device through filler, which is called once for each piece that survives. The fill
// must not be null; per-vertex values come from its colours.
void map_polygon_fill(const float* longitudes, const float* latitudes, const float* z, int32_t count,
                      PolygonFill* fill, MapPolygonFiller filler) {
    MapDrawingScope drawing;
    polygon_state.filler = filler;
    polygon_state.emit = nullptr;
    polygon_state.fill = fill;
    // Only the first depth is read and it applies to the whole polygon, including records added by
    // clipping and gap filling.
    polygon_state.z = z != nullptr ? *z : 0.0f;
    polygon_state.depths = fill->z != nullptr;
    map_polygon(longitudes, latitudes, nullptr, count, fill);
}

// Delivers u, v rings to emit and draws nothing itself. One polygon may lead to several calls when
// it is cut into pieces, or to none when nothing remains.
void map_polygon_lonlat(const float* longitudes, const float* latitudes, const float* values, int32_t count,
                        MapPolygonEmit emit) {
    MapDrawingScope drawing;
    polygon_state.filler = nullptr;
    polygon_state.emit = emit;
    // The null fill is what makes emit_polygon_ring take the u, v branch.
    polygon_state.fill = nullptr;
    polygon_state.z = 0.0f;
    polygon_state.depths = false;
    map_polygon(longitudes, latitudes, values, count, nullptr);
}
