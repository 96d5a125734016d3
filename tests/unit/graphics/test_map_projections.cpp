// The map transforms at the edges of their domains: centres, horizons,
// poles, table ends and huge longitudes. PROJ judges the transforms over
// whole grids in the language test map_projections_proj.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/runtime/graphics_state.h"
#include "graphics/map/map_projections.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double D = PI / 180;

// The transforms read and write the global map_state, so the fixture copies its bytes before each
// test and puts them back afterwards; a test may change any field without restoring it.
class MapProjections : public ::testing::Test {
protected:
    void SetUp() override {
        std::memcpy(static_cast<void*>(&saved), &map_state, sizeof map_state);
        map_state.user_projection = StringDescriptor{};
        initialise_map_state();
        centre(0, 0);
        map_state.simple = 1;
        map_state.pole[3] = 1;
    }
    void TearDown() override { std::memcpy(static_cast<void*>(&map_state), &saved, sizeof map_state); }
    // The sine and cosine must belong to the same latitude as p0_latitude, so a test moves the
    // centre through here and does not set one field alone.
    static void centre(double lon, double lat) {
        map_state.p0_longitude = lon * D;
        map_state.p0_latitude = lat * D;
        map_state.sin_o = std::sin(lat * D);
        map_state.cos_o = std::cos(lat * D);
    }
    // The pair is handed back even when the result is 0, which lets a test look at the NaNs of a
    // refused point. Longitude and latitude are in degrees, u and v in units of the sphere's
    // radius.
    static int32_t forward(int32_t projection, double lon, double lat, double* u = nullptr, double* v = nullptr) {
        map_state.projection = projection;
        double a, b;
        const int32_t r = map_forward_double(lon, lat, &a, &b);
        if (u) *u = a;
        if (v) *v = b;
        return r;
    }
    static int32_t inverse(int32_t projection, double u, double v, double* lon = nullptr, double* lat = nullptr) {
        map_state.projection = projection;
        double a, b;
        const int32_t r = map_inverse_double(u, v, &a, &b);
        if (lon) *lon = a;
        if (lat) *lat = b;
        return r;
    }
    MapState saved;
};

TEST_F(MapProjections, TheCentreOfEveryAzimuthalMapIsTheOrigin) {
    centre(35, -20);
    for (int32_t p : {1, 2, 4, 5, 6}) {
        double u = 1, v = 1;
        ASSERT_EQ(forward(p, 35, -20, &u, &v), 1) << p;
        // The zeros must be exact, with no rounding residue. The inverse gets 1e-12 because its
        // answer passes through radians and back to degrees.
        EXPECT_EQ(u, 0) << p;
        EXPECT_EQ(v, 0) << p;
        double lon, lat;
        ASSERT_EQ(inverse(p, 0, 0, &lon, &lat), 1) << p;
        EXPECT_NEAR(lon, 35, 1e-12);
        EXPECT_NEAR(lat, -20, 1e-12);
    }
}

TEST_F(MapProjections, OrthographicHorizon) {
    double u, v;
    // Just past the horizon the point is drawn on it; further it is not.
    ASSERT_EQ(forward(MAP_ORTHOGRAPHIC, 90.0005, 0, &u, &v), 1);
    // The sine of 90.0005 degrees is about 1 - 3.8e-11, too far from 1 for this comparison, so the
    // point must have been moved onto the horizon.
    EXPECT_DOUBLE_EQ(u, 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(forward(MAP_ORTHOGRAPHIC, 90.1, 0, &u, &v), 0);
    EXPECT_TRUE(std::isnan(u) && std::isnan(v));
    EXPECT_TRUE(std::isnan(map_state.uv[0]) && std::isnan(map_state.uv[1]));
}

TEST_F(MapProjections, InverseDomains) {
    // Each refused case lies just outside the map's outline on a unit sphere: pi = 3.1416 for most
    // widths, pi/2 = 1.5708 for the equirectangular height, sqrt(2) = 1.4142 for Mollweide and 2
    // sqrt(2) = 2.828 for Hammer. The sinusoidal width depends on v: at v = 1 it is pi cos(1) =
    // 1.70, so u = 3 is out. The gnomonic limit of 2 holds for each coordinate, not the radius:
    // (1.99, 1.99) is 2.81 from the centre and still accepted.
    struct Case {
        int32_t projection;
        double u, v;
        int32_t accepted;
    } cases[] = {
        {MAP_STEREOGRAPHIC, 0.99, 0, 1}, {MAP_STEREOGRAPHIC, 1.01, 0, 0},   // only the centre's hemisphere
        {MAP_ORTHOGRAPHIC, 0, 1.01, 0},  {MAP_LAMBERT_AZIMUTHAL, 1.99, 0, 1},
        {MAP_LAMBERT_AZIMUTHAL, 2.01, 0, 0}, {MAP_GNOMONIC, 1.99, 1.99, 1},
        {MAP_GNOMONIC, 2.01, 0, 0},      {MAP_AZIMUTHAL_EQUIDISTANT, 3.2, 0, 0},
        {MAP_EQUIRECTANGULAR, 3.2, 0, 0}, {MAP_EQUIRECTANGULAR, 0, 1.6, 0},
        {MAP_MERCATOR, 3.2, 0, 0},       {MAP_MOLLWEIDE, 0, 1.42, 0},
        {MAP_SINUSOIDAL, 3, 1, 0},       {MAP_AITOFF, 3.2, 0, 0},
        {MAP_HAMMER, 2.9, 0, 0},         {MAP_MILLER, 3.2, 0, 0},
    };
    for (const Case& c : cases) {
        double lon, lat;
        EXPECT_EQ(inverse(c.projection, c.u, c.v, &lon, &lat), c.accepted) << c.projection << " " << c.u;
        if (!c.accepted) {
            EXPECT_TRUE(std::isnan(lon) && std::isnan(lat));
        }
    }
}

TEST_F(MapProjections, ThePolesOfConformalMaps) {
    // Lambert conformal conic with standard parallels 33 and 45.
    const double p1 = 33 * D, p2 = 45 * D;
    // The cone constant n is about 0.630 and f about 1.955. The radius of a parallel is f /
    // tan(pi/4 + lat/2)^n, which is f itself at the equator; p[2] = f therefore puts the origin at
    // latitude 0 and the apex at (0, f).
    const double n = std::log(std::cos(p1) / std::cos(p2)) / std::log(std::tan(PI / 4 + p2 / 2) / std::tan(PI / 4 + p1 / 2));
    const double f = std::cos(p1) * std::pow(std::tan(PI / 4 + p1 / 2), n) / n;
    map_state.p[0] = n;
    map_state.p[1] = f;
    map_state.p[2] = f;
    EXPECT_EQ(forward(MAP_LAMBERT_CONIC, 10, 90), 0);
    EXPECT_EQ(forward(MAP_LAMBERT_CONIC, 10, -90), 0);
    double lon, lat;
    ASSERT_EQ(inverse(MAP_LAMBERT_CONIC, 0, f, &lon, &lat), 1);   // the apex
    EXPECT_EQ(lat, 90);
    // A negative cone constant opens the cone the other way, so the apex, now at v = -f, is the
    // south pole.
    map_state.p[0] = -n;
    map_state.p[2] = -f;
    ASSERT_EQ(inverse(MAP_LAMBERT_CONIC, 0, -f, &lon, &lat), 1);
    EXPECT_EQ(lat, -90);
    // Mercator's v grows without bound towards a pole. Miller's formula stays finite there, but
    // the poles are refused all the same.
    for (int32_t p : {MAP_MERCATOR, MAP_MILLER}) {
        EXPECT_EQ(forward(p, 0, 90), 0) << p;
        EXPECT_EQ(forward(p, 0, -90), 0) << p;
        EXPECT_EQ(forward(p, 0, 89.9), 1) << p;
    }
}

TEST_F(MapProjections, RobinsonTableEnds) {
    double u, v;
    ASSERT_EQ(forward(MAP_ROBINSON, 180, 90, &u, &v), 1);
    // The table steps by 5 degrees, so latitude 90 is entry 90 / 5 = 18.
    EXPECT_DOUBLE_EQ(v, map_state.robinson_y[18]);
    EXPECT_DOUBLE_EQ(u, map_state.robinson_x[18]);
    // Entry 19 bounds the inverse: a v 0.1 percent above it is refused, while the entry itself,
    // negated, gives exactly -90 below.
    EXPECT_EQ(inverse(MAP_ROBINSON, 0, map_state.robinson_y[19] * 1.001), 0);
    double lon, lat;
    ASSERT_EQ(inverse(MAP_ROBINSON, 0, -map_state.robinson_y[19], &lon, &lat), 1);
    EXPECT_DOUBLE_EQ(lat, -90);
    // A table written by hand that does not rise ends the search.
    map_state.robinson_y[0] = 1;
    EXPECT_EQ(inverse(MAP_ROBINSON, 0, 0.05), 0);
}

TEST_F(MapProjections, MollweideNearThePoles) {
    // 2t + sin 2t = pi sin(phi), solved here by bisection in extended
    // precision on e = pi - 2|t|: e - sin e = pi (1 - sin|phi|).
    for (double lat : {90.0, 89.9999, 89.99, 89.0, 85.0, 60.0, -89.999}) {
        const long double colatitude = PI / 2 - std::fabs(lat * D);
        // 1 - sin|phi| equals 2 sin^2(colatitude / 2). At 89.9999 degrees it is about 1.5e-12, and
        // a plain subtraction in double would keep only some four digits of it.
        const long double h = std::sin(colatitude / 2);
        const long double k = 2 * static_cast<long double>(PI) * h * h;
        long double lo = 0, hi = PI;
        // e - sin e rises steadily from 0 to pi, so halving the interval closes in on the one
        // root; 200 rounds go beyond what the type can resolve.
        for (int32_t i = 0; i < 200; ++i) {
            const long double mid = (lo + hi) / 2;
            (mid - std::sin(mid) < k ? lo : hi) = mid;
        }
        // Turns e back into t: 2|t| = pi - e, with the sign of the latitude. At the pole e is 0
        // and t is pi/2, so u vanishes and v is sqrt(2).
        const double t = std::copysign(static_cast<double>(PI - (lo + hi) / 2), lat) / 2;
        double u, v;
        ASSERT_EQ(forward(MAP_MOLLWEIDE, 120, lat, &u, &v), 1);
        EXPECT_NEAR(u, (2 * std::sqrt(2.0) / PI) * (120 * D) * std::cos(t), 1e-12) << lat;
        EXPECT_NEAR(v, std::sqrt(2.0) * std::sin(t), 1e-12) << lat;
    }
}

TEST_F(MapProjections, HugeLongitudesWrapInOneStep) {
    centre(10, 0);
    for (int32_t p : {MAP_EQUIRECTANGULAR, MAP_AITOFF, MAP_TRANSVERSE_MERCATOR, MAP_ALBERS}) {
        if (p == MAP_TRANSVERSE_MERCATOR) {
            map_state.p[0] = 1;
            map_state.p[3] = 1;
        }
        if (p == MAP_ALBERS) {
            map_state.p[0] = 0.5;
            map_state.p[1] = 1;
            map_state.p[2] = 2;
        }
        double u0, v0, u1, v1;
        ASSERT_EQ(forward(p, 25, 10, &u0, &v0), 1) << p;
        // A billion turns: taking off 360 at a time would need as many rounds. The sum is a whole
        // number that a double holds exactly, so the tolerance is only for rounding inside the
        // transform.
        ASSERT_EQ(forward(p, 25 + 360.0 * 1e9, 10, &u1, &v1), 1) << p;
        EXPECT_NEAR(u1, u0, 1e-4) << p;
        EXPECT_NEAR(v1, v0, 1e-4) << p;
        // At this size subtracting 360 leaves the value unchanged, so a loop that did so would
        // never finish.
        forward(p, 1e300, 10);   // ends, whatever the angle
        EXPECT_EQ(forward(p, HUGE_VAL, 10), 0) << p;
    }
    double lon, lat;
    map_state.p[0] = 1e-9;   // a flat cone: the inverse longitude is huge
    map_state.p[1] = 1;
    map_state.p[2] = 1;
    // The cone angle is atan2(0.5, 1 - 0.1) = 0.507 radians; divided by 1e-9 it becomes some
    // 2.9e10 degrees, which must be wrapped into range.
    ASSERT_EQ(inverse(MAP_LAMBERT_CONIC, 0.5, 0.1, &lon, &lat), 1);
    EXPECT_GE(lon, -180);
    EXPECT_LE(lon, 180);
}

TEST_F(MapProjections, FloatFormsAliasTheirPairs) {
    map_state.projection = MAP_SINUSOIDAL;
    float pair[2] = {60, 60};
    // Input and output are the same array, so both values must be read before either is written.
    ASSERT_EQ(map_forward(pair, pair), 1);
    EXPECT_NEAR(pair[0], 60 * D * 0.5, 1e-6);
    EXPECT_NEAR(pair[1], 60 * D, 1e-6);
    ASSERT_EQ(map_inverse(pair, pair), 1);
    EXPECT_NEAR(pair[0], 60, 1e-4);
    EXPECT_NEAR(pair[1], 60, 1e-4);
}

}  // namespace
