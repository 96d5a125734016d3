// The map pipeline on lines and polygons: pieces cut at the map's seam, at
// clip circles and at the u-v box, rings rebuilt along the cutting circles,
// values carried along, and the step list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "graphics/map/map_lines.h"
#include "graphics/map/map_pipeline.h"
#include "graphics/map/map_polygons.h"
#include "graphics/map/map_projections.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double D = PI / 180;

// The values stay empty for lines and for polygons drawn without them.
struct Piece {
    std::vector<float> u, v, values;
};
// Filled by the callbacks below. SetUp empties it, but a test that draws several times must clear
// it itself if it counts pieces per drawing.
std::vector<Piece> pieces;

// The points are copied during the callback, so the checks do not depend on how long the caller's
// buffers last.
void collect_line(float* u, float* v, int32_t n) {
    pieces.push_back({std::vector<float>(u, u + n), std::vector<float>(v, v + n), {}});
}
void collect_ring(float* u, float* v, float* values, int32_t n) {
    Piece p{std::vector<float>(u, u + n), std::vector<float>(v, v + n), {}};
    if (values) p.values.assign(values, values + n);
    pieces.push_back(p);
}

// Gives every test a zeroed and initialised map state with an equirectangular projection, where u
// and v are simply longitude and latitude in radians. The state is global, so it is saved byte for
// byte and put back afterwards. The step list starts empty, and each test adds the steps it needs
// in the order they are to run.
class MapPipeline : public engine_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        std::memcpy(static_cast<void*>(&saved), &map_state, sizeof map_state);
        std::memset(static_cast<void*>(&map_state), 0, sizeof map_state);
        initialise_map_state();
        map_state.projection = MAP_EQUIRECTANGULAR;
        map_state.simple = 1;
        map_state.pole[6] = 1;   // the frame's pole vector: the North Pole
        axis = AxisRecord{};
        // The drawing calls must leave this type as they found it; the polyline and segment
        // helpers check for 3 after each call.
        axis.type = 3;
        context = CoordContext{};
        context.axes[0] = &axis;
        pieces.clear();
    }
    void TearDown() override {
        std::memcpy(static_cast<void*>(&map_state), &saved, sizeof map_state);
        EngineTest::TearDown();
    }
    // The map's edge: the meridian opposite the centre at longitude 0.
    static void add_seam() {
        // The normal (0, 1, 0) in p[0] to p[2] describes the great circle through longitudes 0 and
        // 180. The reference vector from p[4] on points to longitude 0, which marks that half as
        // the one where crossings do not split.
        MapPipelineStep* s = pipeline_new_step();
        s->kind = MAP_STEP_SPLIT;
        s->p[1] = 1;
        s->p[4] = 1;
    }
    // The four numbers are a plane's normal and offset for a clip step, and the low and high u-v
    // corners for a box step.
    static void add_step(int32_t kind, double a = 0, double b = 0, double c = 0, double d = 0) {
        MapPipelineStep* s = pipeline_new_step();
        s->kind = kind;
        s->p[0] = a;
        s->p[1] = b;
        s->p[2] = c;
        s->p[3] = d;
    }
    // The vectors are taken by value because map_polyline receives writable pointers.
    void polyline(std::vector<float> lon, std::vector<float> lat) {
        map_polyline(lon.data(), lat.data(), static_cast<int32_t>(lon.size()), collect_line, &context);
        EXPECT_EQ(axis.type, 3);
    }
    static void polygon(std::vector<float> lon, std::vector<float> lat, const float* values = nullptr) {
        map_polygon_lonlat(lon.data(), lat.data(), values, static_cast<int32_t>(lon.size()), collect_ring);
    }
    MapState saved;
    AxisRecord axis;
    CoordContext context;
};

TEST_F(MapPipeline, APolylineCrossingTheSeamTwiceComesOutInThreePieces) {
    add_seam();
    add_step(MAP_STEP_PROJECT);
    // Two points come before the seam, three beyond it and two after the return. Each crossing
    // adds a point to both pieces it separates, which gives 2 + 1, 3 + 2 and 2 + 1.
    polyline({150, 170, -170, -150, -170, 170, 150}, {10, 10, 10, 10, 10, 10, 10});
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].u.size(), 3u);
    EXPECT_EQ(pieces[1].u.size(), 5u);
    EXPECT_EQ(pieces[2].u.size(), 3u);
    // The seam is drawn at both map edges: a piece ends at +PI and the next begins at -PI.
    EXPECT_NEAR(pieces[0].u.back(), PI, 1e-4);
    EXPECT_NEAR(pieces[1].u.front(), -PI, 1e-4);
    EXPECT_NEAR(pieces[1].u.back(), -PI, 1e-4);
    EXPECT_NEAR(pieces[2].u.front(), PI, 1e-4);
    // The segments are great-circle arcs: they cross the seam nearer the
    // pole than their ends.
    const double crossing = std::atan(std::tan(10 * D) / std::cos(10 * D));
    // For ends at latitude 10, ten degrees either side of the seam, this is about 10.15 degrees.
    EXPECT_NEAR(pieces[0].v.back(), crossing, 1e-5);
    EXPECT_NEAR(pieces[1].v.front(), crossing, 1e-5);
    EXPECT_NEAR(pieces[0].v[1], 10 * D, 1e-6);
}

TEST_F(MapPipeline, CrossingsOnTheCentreHalfOfTheSplitCircleDoNotSplit) {
    add_seam();
    add_step(MAP_STEP_PROJECT);
    // Longitude 0 lies on the split circle too, but on the reference half, so the line stays whole
    // and gains no point.
    polyline({-20, 20}, {0, 0});
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].u.size(), 2u);
}

TEST_F(MapPipeline, APolylineThatLeavesTheBoxAndComesBackIsTwoPieces) {
    add_step(MAP_STEP_PROJECT);
    add_step(MAP_STEP_UV_BOX, -1, -1, 1, 1);
    // The box reaches 1 radian, about 57.3 degrees, so only the point at 90 is outside. The first
    // piece is three points plus the exit, the second is the re-entry plus two points.
    polyline({-30, 0, 30, 90, 30, 0}, {0, 0, 0, 0, 0, 0});
    ASSERT_EQ(pieces.size(), 2u);
    ASSERT_EQ(pieces[0].u.size(), 4u);
    EXPECT_FLOAT_EQ(pieces[0].u[3], 1);
    ASSERT_EQ(pieces[1].u.size(), 3u);
    EXPECT_FLOAT_EQ(pieces[1].u[0], 1);   // starts at its re-entry
    EXPECT_NEAR(pieces[1].u[2], 0, 1e-7);
}

TEST_F(MapPipeline, APiecePastTheBoxOrOfOnePointIsNotEmitted) {
    add_step(MAP_STEP_PROJECT);
    add_step(MAP_STEP_UV_BOX, -1, -1, 1, 1);
    // Even the first point, at 100 degrees or 1.75 radians, is already past the box.
    polyline({100, 120, 140}, {0, 0, 0});
    polyline({10}, {0});
    EXPECT_TRUE(pieces.empty());
}

TEST_F(MapPipeline, AWholeLongPolylineFitsTheOutputBuffer) {
    // Every point survives, so the one piece holds as many points as the
    // polyline: its u and v must not be written past the caller's arrays.
    add_step(MAP_STEP_PROJECT);
    std::vector<float> lon, lat;
    for (int32_t i = 0; i < 300; ++i) {
        lon.push_back(-60 + 0.4f * i);
        lat.push_back(5);
    }
    polyline(lon, lat);
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0].u.size(), 300u);
    EXPECT_NEAR(pieces[0].u[299], (-60 + 0.4 * 299) * D, 1e-5);
}

TEST_F(MapPipeline, TheDirectPathSplitsOnlyAtInvisiblePoints) {
    map_state.projection = MAP_ORTHOGRAPHIC;
    map_state.cos_o = 1;
    // No steps are added, so the points are projected directly. Those at 150 and 160 are behind
    // the globe and break the line, and no point is computed at the horizon: the pieces hold just
    // the 2 and 3 visible points.
    polyline({0, 30, 150, 160, 40, 20, 10}, {0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].u.size(), 2u);
    EXPECT_EQ(pieces[1].u.size(), 3u);
    EXPECT_NEAR(pieces[1].u[0], std::sin(40 * D), 1e-6);
}

TEST_F(MapPipeline, APolygonSpanningTheSeamFillsBothEdges) {
    add_seam();
    add_step(MAP_STEP_PROJECT);
    polygon({160, -160, -160, 160}, {-40, -40, -20, -20});
    ASSERT_EQ(pieces.size(), 2u);
    int32_t east = 0, west = 0;
    for (const Piece& p : pieces) {
        // The projection puts the two parts at opposite edges, so the sign of the first u tells
        // which part it is, and all other vertices must share it.
        const bool is_east = p.u[0] > 0;
        (is_east ? east : west)++;
        float edge = 0;
        int32_t on_edge = 0;
        for (float u : p.u) {
            EXPECT_EQ(u > 0, is_east);
            if (std::fabs(std::fabs(u) - PI) < 1e-3) ++on_edge;
            edge = std::fmax(edge, std::fabs(u));
        }
        EXPECT_NEAR(edge, PI, 1e-4);
        // the two crossings and the points filled between them at the
        // resolution (a chord of 0.05 on the unit sphere)
        const double low = std::atan(std::tan(-40 * D) / std::cos(20 * D));
        const double high = std::atan(std::tan(-20 * D) / std::cos(20 * D));
        // The crossings lie at about -41.8 and -21.2 degrees, a chord of 0.357. At 0.05 per piece
        // that rounds up to 8 pieces, hence 9 points on the edge.
        const double chord = 2 * std::sin((high - low) / 2);
        EXPECT_EQ(on_edge, static_cast<int32_t>(std::ceil(chord / 0.05f)) + 1);
    }
    EXPECT_EQ(east, 1);
    EXPECT_EQ(west, 1);
}

TEST_F(MapPipeline, APolygonAroundTheFramePoleIsClosedThroughThePole) {
    add_seam();
    add_step(MAP_STEP_PROJECT);
    std::vector<float> lon, lat;
    // The twelve points, 30 degrees apart, circle the pole and pass longitude 180 just once,
    // between the last point and the first. There is no second seam crossing to join to, so the
    // ring has to run up the map's edge to the pole.
    for (int32_t i = 0; i < 12; ++i) {
        lon.push_back(-165 + 30 * i);
        lat.push_back(70);
    }
    polygon(lon, lat);
    ASSERT_EQ(pieces.size(), 2u);
    for (const Piece& p : pieces) {
        float top = -10;
        for (float v : p.v) top = std::fmax(top, v);
        // Both parts must reach the top of the map; stopping at latitude 70 would leave the polar
        // cap unfilled.
        EXPECT_NEAR(top, PI / 2, 1e-4);
    }
}

TEST_F(MapPipeline, TheBoxTakesAllOrNothing) {
    add_step(MAP_STEP_PROJECT);
    add_step(MAP_STEP_UV_BOX, -0.5, -0.5, 0.5, 0.5);
    // The box ends at 0.5 radians, about 28.6 degrees, so this polygon lies entirely to its right.
    polygon({60, 80, 80, 60}, {0, 0, 10, 10});
    EXPECT_TRUE(pieces.empty());
    // This one surrounds the box, and the result is the box's own four corners.
    polygon({-80, 80, 80, -80}, {-80, -80, 80, 80});
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0].u.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(std::fabs(pieces[0].u[i]), 0.5f);
        EXPECT_FLOAT_EQ(std::fabs(pieces[0].v[i]), 0.5f);
    }
}

TEST_F(MapPipeline, ValuesAreInterpolatedAtNewVertices) {
    add_step(MAP_STEP_PROJECT);
    add_step(MAP_STEP_UV_BOX, -1, -1, 1, 1);
    // The longitude that projects to u = 2, since one radian is 1 / D degrees.
    const float u0 = static_cast<float>(2 / D);
    const float values[4] = {0, 10, 10, 0};
    polygon({-u0, u0, u0, -u0}, {-20, -20, 20, 20}, values);
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0].values.size(), pieces[0].u.size());
    // The values run from 0 at u = -2 to 10 at u = 2, so they follow 5 + 2.5u. The vertices made
    // at u = -1 and u = 1 must therefore carry 2.5 and 7.5.
    for (size_t i = 0; i < pieces[0].u.size(); ++i) EXPECT_NEAR(pieces[0].values[i], 5 + 2.5 * pieces[0].u[i], 1e-4);
}

TEST_F(MapPipeline, AHorizonClipClosesTheRingAlongTheHorizon) {
    map_state.projection = MAP_ORTHOGRAPHIC;
    map_state.cos_o = 1;
    // The plane's normal points to longitude 0, so the half of the globe facing the viewer is
    // kept.
    add_step(MAP_STEP_CLIP, 1, 0, 0, 0);
    add_step(MAP_STEP_PROJECT);
    // Both fill methods must close the ring along the circle.
    for (int32_t method : {0, 1}) {
        pieces.clear();
        map_state.fill_method = method;
        polygon({60, 120, 120, 60}, {-10, -10, 10, 10});
        ASSERT_EQ(pieces.size(), 1u) << method;
        int32_t on_horizon = 0;
        for (size_t i = 0; i < pieces[0].u.size(); ++i) {
            const double rho = std::hypot(pieces[0].u[i], pieces[0].v[i]);
            // A straight closing edge would cut inside the unit circle, so points along the
            // horizon are needed to follow it.
            EXPECT_LE(rho, 1 + 1e-6);
            if (rho > 1 - 1e-6) ++on_horizon;
        }
        // both crossings and the points between them along the circle
        EXPECT_GE(on_horizon, 7) << method;
    }
}

TEST_F(MapPipeline, PolygonsTouchingAClipCircle) {
    // Keeps the hemisphere around longitude 0, whose boundary is the meridians at 90 and -90.
    add_step(MAP_STEP_CLIP, 1, 0, 0, 0);
    add_step(MAP_STEP_PROJECT);
    polygon({90, 30, 30}, {0, -20, 20});   // kept side, touching at one vertex: whole
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].u.size(), 3u);
    pieces.clear();
    polygon({90, 150, 150}, {0, -20, 20});   // the other side, touching: nothing
    // The same triangle with its vertices rotated, so that the touch is met at the end of the
    // ring.
    polygon({150, 150, 90}, {-20, 20, 0});   // also when the touching vertex is the last
    EXPECT_TRUE(pieces.empty());
    // Crossing the circle and touching it from outside at its last vertex:
    // cut at its crossings only.
    polygon({30, 120, 120, 90}, {-20, -20, 20, 40});
    ASSERT_EQ(pieces.size(), 1u);
}

TEST_F(MapPipeline, TooFewDistinctVerticesDrawNothing) {
    add_step(MAP_STEP_PROJECT);
    // The repeated vertex counts once, which leaves two distinct ones, too few for an area.
    polygon({10, 10, 20}, {5, 5, 5});
    polygon({10, 20}, {5, 5});
    EXPECT_TRUE(pieces.empty());
    polygon({10, 20, 20, 10}, {5, 5, 15, 5});   // a last vertex equal to the first stays
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].u.size(), 4u);
}

// A callback that draws another map polygon, or a map line.
int32_t nested_code = 0;
// Runs as the callback of an outer drawing and tries both kinds of map drawing. The line is tried
// only if the polygon was refused and then overwrites the code, so the final value is the expected
// error only when both were refused.
void nested_ring(float*, float*, float*, int32_t) {
    const float lon[3] = {0, 10, 10}, lat[3] = {0, 0, 10};
    nested_code = engine_test::unwind_code([&] { map_polygon_lonlat(lon, lat, nullptr, 3, collect_ring); });
    float lons[2] = {0, 10}, lats[2] = {0, 0};
    CoordContext context{};
    if (nested_code != 0)
        nested_code = engine_test::unwind_code([&] { map_polyline(lons, lats, 2, collect_line, &context); });
}

TEST_F(MapPipeline, MapDrawingIsNotNested) {
    add_step(MAP_STEP_PROJECT);
    // The temporary vectors live until the end of the full statement, so their pointers stay valid
    // throughout the call and its callback.
    map_polygon_lonlat(std::vector<float>{0, 20, 20}.data(), std::vector<float>{0, 0, 20}.data(), nullptr, 3,
                       nested_ring);
    EXPECT_EQ(nested_code, MC_TEXT_ONLY);
    EXPECT_TRUE(pieces.empty());
    // Drawing works again once the outer call has returned, so the refusals leave no lasting
    // block.
    polygon({0, 20, 20}, {0, 0, 20});   // and the next one draws
    EXPECT_EQ(pieces.size(), 1u);
}

TEST_F(MapPipeline, TheStepListHoldsSevenSteps) {
    // Seven steps fill the list. An eighth request raises an error, and the entry after the
    // seventh still reads as the end marker.
    for (int32_t i = 0; i < 7; ++i) add_step(MAP_STEP_CLIP, 0, 0, 1, 1);
    EXPECT_EQ(engine_test::unwind_code([] { pipeline_new_step(); }), MC_INTERNAL_ERROR);
    EXPECT_EQ(step_kind(&map_steps()[7]), MAP_STEP_END);
    // Removes all steps of the kind at once, not just the first.
    pipeline_remove_steps(MAP_STEP_CLIP);
    EXPECT_TRUE(map_pipeline_empty());
    map_steps()[0].kind = std::nan("");
    // The kind is stored as a floating-point number, so a NaN is possible; it is reported as -1
    // instead of being converted to an integer.
    EXPECT_EQ(step_kind(&map_steps()[0]), -1);
}

TEST_F(MapPipeline, SegmentAndPlaneOperations) {
    // great_circle_point at both ends
    const float a[2] = {10, 20}, b[2] = {-50, 60};
    float out[2];
    // The parameter runs from 0 at the first point to 1 at the second, and the points are given as
    // longitude and latitude in degrees.
    const float t0 = 0, t1 = 1;
    great_circle_point(a, b, &t0, out);
    EXPECT_NEAR(out[0], 10, 1e-5);
    EXPECT_NEAR(out[1], 20, 1e-5);
    great_circle_point(a, b, &t1, out);
    EXPECT_NEAR(out[0], -50, 1e-5);
    EXPECT_NEAR(out[1], 60, 1e-5);
    // A segment with one end on a clip plane: dropped when the other is
    // outside, whole when it is inside.
    const double plane[4] = {1, 0, 0, 0};
    SpherePoint on{}, in{}, outside{};
    // For the plane x = 0, longitude 90 lies on it, 10 on the kept side and 170 on the other.
    sphere_point_set(&on, SET_LONLAT | MAKE_VECTOR, 90, 0, 0);
    sphere_point_set(&in, SET_LONLAT | MAKE_VECTOR, 10, 0, 0);
    sphere_point_set(&outside, SET_LONLAT | MAKE_VECTOR, 170, 0, 0);
    // The clip takes its end points by writable pointer, so each call gets fresh copies.
    SpherePoint p = on, q = outside;
    EXPECT_EQ(clip_segment_to_plane(&p, &q, plane), 0);
    p = on;
    q = in;
    EXPECT_EQ(clip_segment_to_plane(&p, &q, plane), 2);
    // A split whose crossing lies on the reference half uses no gap.
    MapPipelineStep split{};
    split.kind = MAP_STEP_SPLIT;
    split.p[1] = 1;
    split.p[4] = 1;
    SpherePoint s1{}, s2{}, x{}, y{};
    sphere_point_set(&s1, SET_LONLAT | MAKE_VECTOR, -10, 0, 0);
    sphere_point_set(&s2, SET_LONLAT | MAKE_VECTOR, 10, 0, 0);
    int32_t near = 0;
    // The crossing at longitude 0 is on the reference half. With the fourth argument 1 it is
    // ignored and the call returns 0; with 0 it is reported, and near tells which half it was on.
    EXPECT_EQ(split_segment_at_plane(&s1, &s2, &split, 1, split_gap, &x, &y, &near), 0);
    ASSERT_EQ(split_segment_at_plane(&s1, &s2, &split, 0, split_gap, &x, &y, &near), 1);
    EXPECT_EQ(near, 1);
    // Without a gap, both sides of the cut get the same point.
    EXPECT_EQ(x.x, y.x);
    EXPECT_EQ(x.y, y.y);
    // box clipping of a segment in place
    double u0 = -2, v0 = 0, u1 = 0.5, v1 = 0;
    const double box[4] = {-1, -1, 1, 1};
    // The end at u = -2 moves to the box's edge at -1, while the other end is already inside.
    EXPECT_EQ(clip_uv_segment(&u0, &v0, &u1, &v1, box), 1);
    EXPECT_EQ(u0, -1);
}

// Segments drawn through a device that records them.
std::vector<std::vector<int32_t>> drawn;
void record_line(const DevicePoint* a, const DevicePoint* b, const CoordContext*) {
    drawn.push_back({a->x, a->y, b->x, b->y});
}

// Adds a device that records its lines. It is 3600 by 1800 with the whole map spread across it, so
// ten device units make one degree and the centre is at (1800, 900).
class MapSegments : public MapPipeline {
protected:
    void SetUp() override {
        MapPipeline::SetUp();
        saved_device = current_device;
        device = DeviceDescriptor{};
        device.drawing_size_x = device.full_size_x = 3600;
        device.drawing_size_y = device.full_size_y = 1800;
        device.operations.draw_line = record_line;
        current_device = &device;
        // Maps u from -PI..PI to 0..1 of the width; the y scale does the same for v from -PI/2 to
        // PI/2. Longitude -60 thus lands at 3600 / 3 = 1200.
        axis.scale[0] = 0.5f;
        axis.scale[1] = static_cast<float>(0.5 / PI);
        y_axis = AxisRecord{};
        y_axis.scale[0] = 0.5f;
        y_axis.scale[1] = static_cast<float>(1 / PI);
        context.axes[1] = &y_axis;
        drawn.clear();
    }
    void TearDown() override {
        // The current device is a member of this fixture, so the global pointer must not outlive
        // the test.
        current_device = saved_device;
        MapPipeline::TearDown();
    }
    int32_t segment(float lon0, float lat0, float lon1, float lat1) {
        const float a[3] = {lon0, lat0, 0}, b[3] = {lon1, lat1, 0};
        const int32_t r = map_great_circle_segment(a, b, &context);
        EXPECT_EQ(axis.type, 3);
        return r;
    }
    DeviceDescriptor device;
    DeviceDescriptor* saved_device = nullptr;
    AxisRecord y_axis;
};

// Latitude 50 is 900 + 500 = 1400, and both ends of the one line stay on it, as nothing asks for
// the arc between them.
TEST_F(MapSegments, WithoutStepsOrResolutionOneStraightLine) {
    EXPECT_EQ(segment(-60, 50, 60, 50), 1);
    ASSERT_EQ(drawn.size(), 1u);
    const int32_t want[4] = {1200, 1400, 2400, 1400};
    for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(drawn[0][i], want[i], 1) << i;
    map_state.projection = MAP_MERCATOR;
    drawn.clear();
    // Mercator sends the pole to infinity, so the segment is not drawn and the call returns 0.
    EXPECT_EQ(segment(0, 0, 0, 90), 0);   // an end that cannot be projected
    EXPECT_TRUE(drawn.empty());
    EXPECT_TRUE(map_pipeline_empty());
}

TEST_F(MapSegments, GreatCircleArcsAtTheResolution) {
    // 90 degrees along the equator: a chord of sqrt 2, at a resolution of a
    // quarter of it, exactly four pieces.
    map_state.segment_length = std::sqrt(2.0) / 4;
    EXPECT_EQ(segment(0, 0, 90, 0), 1);
    EXPECT_EQ(step_kind(&map_steps()[0]), MAP_STEP_PROJECT);   // added for the resolution
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[0][0], 1800);
    // The end at longitude 90 is 1800 + 900 = 2700.
    EXPECT_EQ(drawn[3][2], 2700);
    // Along a parallel the arc rises toward the pole.
    drawn.clear();
    map_state.segment_length = 0.01;
    segment(-60, 50, 60, 50);
    int32_t top = 0;
    for (const auto& s : drawn) top = std::max(top, std::max(s[1], s[3]));
    // The bound is latitude 60, or 1500 units. The arc actually peaks near 67 degrees, about 1572,
    // while a straight line would stay at 1400.
    EXPECT_GT(top, 900 + static_cast<int32_t>(900 * 60.0 / 90));
    // Both ends the same point: nothing.
    drawn.clear();
    segment(10, 20, 10, 20);
    EXPECT_TRUE(drawn.empty());
}

TEST_F(MapSegments, ASegmentAcrossTheSeamIsDrawnAtBothEdges) {
    add_seam();
    add_step(MAP_STEP_PROJECT);
    segment(170, 0, -170, 0);
    ASSERT_EQ(drawn.size(), 2u);
    std::vector<int32_t> ends = {drawn[0][0], drawn[0][2], drawn[1][0], drawn[1][2]};
    // Sorting makes the check independent of the order and direction in which the two parts are
    // drawn.
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ(ends[0], 0);
    EXPECT_EQ(ends[1], 100);
    EXPECT_EQ(ends[2], 3500);
    // The right edge is at 3600, and one unit is allowed for rounding or truncation.
    EXPECT_GE(ends[3], 3599);
}

}  // namespace
