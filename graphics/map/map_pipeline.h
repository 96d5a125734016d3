// Spherical geometry of the map pipeline: the point record shared by the
// line and polygon pipelines, plane and box operations on points and
// segments, the step list kept in !MAP.PIPELINE and the builtin that
// configures it (MAP_CLIP_SET).
#pragma once

#include <cstdint>

#include "core/runtime/graphics_state.h"
#include "include/builtin.h"

// SpherePoint flags.
constexpr uint32_t POINT_LONLAT = 0x01;      // lon and lat valid
constexpr uint32_t POINT_VECTOR = 0x02;      // unit vector valid
constexpr uint32_t POINT_VISIBLE = 0x04;     // set by a project step
constexpr uint32_t POINT_POOLED = 0x08;      // from the polygon node pool
constexpr uint32_t POINT_CROSSING = 0x10;    // a crossing of a split or clip circle
constexpr uint32_t POINT_INSIDE = 0x20;      // kept side of a clip plane, or an entering crossing
constexpr uint32_t POINT_NEAR_HALF = 0x40;   // on the split circle's half nearer the reference, or a clip crossing

struct SpherePoint {
    uint32_t flags;
    SpherePoint* next;
    SpherePoint* prev;
    SpherePoint* next_crossing;
    SpherePoint* prev_crossing;
    float value;
    double lon, lat;   // degrees; a polygon crossing keeps its angle along the circle in lon
    double x, y, z;    // unit vector; after a project step x, y hold u, v
};

// One step of !MAP.PIPELINE: the kind (0 ends the list) and p0..p6.
struct MapPipelineStep {
    double kind;
    double p[7];
};
static_assert(sizeof(MapPipelineStep) * 8 == sizeof(MapState::pipeline));

// Step kinds.
constexpr int32_t MAP_STEP_END = 0;
constexpr int32_t MAP_STEP_SPLIT = 1;     // p0..p3 plane, p4..p6 reference point
constexpr int32_t MAP_STEP_CLIP = 2;      // p0..p3 plane, kept side n.x + d >= 0
constexpr int32_t MAP_STEP_PROJECT = 3;
constexpr int32_t MAP_STEP_UV_BOX = 4;    // umin, vmin, umax, vmax
constexpr int32_t MAP_STEP_SLOTS = 8;   // at most seven steps and the end

// The distance that separates the two points of a split and by which points
// are pushed off a plane.
constexpr double split_gap = 2.5e-6;
// Below this distance a point counts as lying on a split plane.
constexpr double nudge_distance = 1e-6;
// The longest move along its segment that nudging makes of a point.
constexpr double nudge_move_limit = 4 * split_gap;

// The step list of map_state.
MapPipelineStep* map_steps();
// The kind of a step as an integer; a value no step has (a hand-written
// fraction or not-a-number) reads as -1, which no step acts on.
inline int32_t step_kind(const MapPipelineStep* step) {
    const double k = step->kind;
    if (k == MAP_STEP_END) return MAP_STEP_END;
    return k >= MAP_STEP_SPLIT && k <= MAP_STEP_UV_BOX && k == static_cast<int32_t>(k) ? static_cast<int32_t>(k) : -1;
}
inline bool map_pipeline_empty() { return step_kind(map_steps()) == MAP_STEP_END; }

// The step in slot s, or null from the end of the list on.
inline const MapPipelineStep* pipeline_step(int32_t s) {
    if (s < 0 || s >= MAP_STEP_SLOTS) return nullptr;
    const MapPipelineStep* step = &map_steps()[s];
    return step_kind(step) == MAP_STEP_END ? nullptr : step;
}

// While a pipeline draws, the x axis is linear (type 0), so that u, v pass
// through the coordinate conversion as plain data coordinates; its type
// comes back on every way out.
class LinearAxisWhileDrawing {
public:
    explicit LinearAxisWhileDrawing(AxisRecord* axis) : axis_(axis), type_(axis != nullptr ? axis->type : 0) {
        if (axis_ != nullptr) axis_->type = 0;
    }
    ~LinearAxisWhileDrawing() {
        if (axis_ != nullptr) axis_->type = type_;
    }
    LinearAxisWhileDrawing(const LinearAxisWhileDrawing&) = delete;
    LinearAxisWhileDrawing& operator=(const LinearAxisWhileDrawing&) = delete;

private:
    AxisRecord* axis_;
    int32_t type_;
};

// Held by each entry point that draws through the pipeline: their working
// storage is one set, so a map line or polygon drawn while another is being
// drawn (from a user projection routine or a callback) is refused with a
// message instead of overwriting it.
class MapDrawingScope {
public:
    MapDrawingScope();
    ~MapDrawingScope();
    MapDrawingScope(const MapDrawingScope&) = delete;
    MapDrawingScope& operator=(const MapDrawingScope&) = delete;
};

// Set while the polygon pipeline carries per-vertex values: new points take
// values interpolated from their ends.
extern bool interpolate_values;

// Conversion modes of sphere_point_set and sphere_point_convert.
enum SpherePointMode : int32_t {
    SET_LONLAT = 0x01,
    SET_VECTOR = 0x02,
    MAKE_LONLAT = 0x04,
    MAKE_VECTOR = 0x08,
};
void sphere_point_convert(SpherePoint* point, int32_t mode);
void sphere_point_set(SpherePoint* point, int32_t mode, double a, double b, double c);

// out = unit vector of from + distance (toward - from), the difference first
// scaled to unit length when normalise is set.
void chord_point(const double* from, const double* toward, double distance, int32_t normalise, double* out);
// The point at chord fraction t between two longitude/latitude pairs.
void great_circle_point(const float* first, const float* second, const float* t, float* out);

int32_t nudge_off_plane(SpherePoint* point, const double* plane, const double* reference, int32_t far_half_only,
                        const SpherePoint* neighbour);
int32_t split_segment_at_plane(const SpherePoint* a, const SpherePoint* b, const MapPipelineStep* step,
                               int32_t far_half_only, double gap, SpherePoint* x, SpherePoint* y, int32_t* near);
// 2: keep the segment whole; 0: drop it; 1: c is the crossing (which = 0
// when b is the outside end, 1 when a is).
int32_t plane_crossing_point(SpherePoint* a, SpherePoint* b, SpherePoint* c, const double* plane, int32_t* which);
int32_t clip_segment_to_plane(SpherePoint* a, SpherePoint* b, const double* plane);
int32_t ray_sphere_intersection(const double* direction, const double* origin, double* far_point,
                                double* near_point);

int32_t uv_outcode(double u, double v, const double* box);
// Cohen-Sutherland in place: 0 rejected; 1 first end moved, 2 second, 3
// both, 4 neither.
int32_t clip_uv_segment(double* u0, double* v0, double* u1, double* v1, const double* box);
int32_t clip_segment_to_uv_box(SpherePoint* a, SpherePoint* b, const double* box);

void pipeline_ensure_step(int32_t kind);
MapPipelineStep* pipeline_new_step();
void pipeline_remove_steps(int32_t kind);
void normalise_plane(double* plane, int32_t canonical);

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline const double* point_vector(const SpherePoint* p) { return &p->x; }
inline double* point_vector(SpherePoint* p) { return &p->x; }
// n.P + d for a plane of four values.
inline double plane_side(const double* plane, const SpherePoint* p) { return dot3(plane, &p->x) + plane[3]; }
// Sets the point's vector to the unit vector of v (a zero vector is kept).
void set_unit_vector(SpherePoint* point, const double* v);

VariableRecord* configure_map_clipping_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable map_builtin_procedures;
