// The map projections, forward and inverse.
#include "graphics/map/map_projections.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/runtime/names_dictionaries.h"
#include "include/builtin_api.h"

// Converts points between longitude and latitude in degrees and the projected plane, for the
// built-in projections numbered 1 to 17 and for a user-written routine. The forward and inverse
// entry points read map_state.projection, pass the point in radians to a helper for that family,
// and turn a refused or non-finite result into a pair of NaNs with return 0. The helpers share two
// frame changes, one about a cylinder's pole and one about the map's centre, and leave distances
// and azimuths in the global sphere_distance. The centre, pole, rotation and parameters in
// map_state must be set before a call, and initialise_map_state must have filled the Robinson
// tables. Because the intermediate results are global, calls must not overlap.
const double missing_value_double = std::numeric_limits<double>::quiet_NaN();

// Holds the result of the latest sphere_distance_azimuth call. Callers copy what they need at
// once, since the next call overwrites it.
SphereDistance sphere_distance;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double HALF_PI = PI / 2;
constexpr double TWO_PI = 2 * PI;
constexpr double DEGREES = 180.0 / PI;
constexpr double RADIANS = PI / 180.0;
constexpr double SQRT2 = 1.41421356237309504880;

// A point nearer than this to the antipode of the centre is not drawn by
// the stereographic and azimuthal equidistant projections.
constexpr double FAR_SIDE_LIMIT = -0.9999;
// The orthographic projection draws points up to this far past the horizon
// on the horizon itself.
constexpr double HORIZON_TOLERANCE = -1e-5;
// Serves two tests: the smallest usable divisor of the tilted satellite view, and the radius under
// which its inverse takes the point for the centre.
constexpr double PERSPECTIVE_LIMIT = 1e-10;
// Beyond this cos c the distance is recomputed from haversines.
constexpr double HAVERSINE_THRESHOLD = 0.99;
constexpr double POLE_LIMIT = 1e-10;
// Caps Newton's method in both branches of mollweide_angle, so a step that keeps hovering above
// the tolerance still ends.
constexpr int32_t MOLLWEIDE_STEP_LIMIT = 60;

// The published table at 5-degree steps: half lengths of the parallels
// (relative to the equator) and their distances from the equator (relative
// to the pole's), with the scale factors that put them in the units of the
// other projections.
constexpr double ROBINSON_LENGTHS[19] = {1.0000, 0.9986, 0.9954, 0.9900, 0.9822, 0.9730, 0.9600,
                                         0.9427, 0.9216, 0.8962, 0.8679, 0.8350, 0.7986, 0.7597,
                                         0.7186, 0.6732, 0.6213, 0.5722, 0.5322};
constexpr double ROBINSON_DISTANCES[19] = {0.0000, 0.0620, 0.1240, 0.1860, 0.2480, 0.3100, 0.3720,
                                           0.4340, 0.4958, 0.5571, 0.6176, 0.6769, 0.7346, 0.7903,
                                           0.8435, 0.8936, 0.9394, 0.9761, 1.0000};
constexpr double ROBINSON_X_SCALE = 0.8487;
constexpr double ROBINSON_Y_SCALE = 1.3523;

// The domain limits of the inverses allow for the rounding of single
// precision coordinates, so that a point the forward transform put on the
// map's edge can be taken back.
constexpr double DOMAIN_SLACK = 2.5e-7;
// The test is written negated so that a NaN counts as beyond the limit. For a limit of 1 the
// largest value let through is 1.00000025, so callers clamp before asin or acos.
bool beyond(double value, double limit) { return !(value <= limit + std::fabs(limit) * DOMAIN_SLACK); }

// Returns 0 so that a caller can blank both outputs and report failure in a single return
// statement.
int32_t reject(double* a, double* b) {
    *a = *b = missing_value_double;
    return 0;
}

bool finite2(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

// The map rotation applied after a projection, and undone before an inverse.
void rotate(double* u, double* v) {
    // A zero rotation leaves the point untouched, bit for bit. Otherwise this is the transpose of
    // the matrix in unrotate, so one undoes the other.
    if (map_state.rotation == 0.0) return;
    const double c = map_state.cos_r, s = map_state.sin_r;
    const double x = *u, y = *v;
    *u = x * c + y * s;
    *v = y * c - x * s;
}
void unrotate(double* u, double* v) {
    if (map_state.rotation == 0.0) return;
    const double c = map_state.cos_r, s = map_state.sin_r;
    const double x = *u, y = *v;
    *u = x * c - y * s;
    *v = y * c + x * s;
}

// Stores the last forward result of a built-in projection.
int32_t accept(double u, double v, double* out_u, double* out_v) {
    // One bad coordinate blanks both, in the outputs and in map_state.uv, so a half-valid point
    // cannot be picked up later.
    if (!finite2(u, v)) {
        map_state.uv[0] = map_state.uv[1] = missing_value_double;
        return reject(out_u, out_v);
    }
    map_state.uv[0] = *out_u = u;
    map_state.uv[1] = *out_v = v;
    return 1;
}

// Finds the angular distance c and azimuth of the point from the centre, turns c into a plane
// radius rho by the projection's own rule, and places the point at that radius and azimuth.
// Returns -1 for a point it does not draw.
int32_t forward_azimuthal(int32_t projection, double lon, double lat, double* u, double* v) {
    sphere_distance_azimuth(lon - map_state.p0_longitude, lat, map_state.sin_o, map_state.cos_o,
                            map_state.p0_latitude);
    double cos_c = sphere_distance.cos_c, sin_c = sphere_distance.sin_c;
    double rho = 0;
    switch (projection) {
    case MAP_STEREOGRAPHIC:
        if (cos_c < FAR_SIDE_LIMIT) return -1;
        // Both forms are tan(c/2). The first would divide zero by zero at the centre, so tiny
        // distances use sin c / 2. At c = 90 degrees rho is 1, the limit that the inverse accepts.
        rho = sin_c > MAP_EPSILON ? (1 - cos_c) / sin_c : sin_c / 2;
        break;
    case MAP_ORTHOGRAPHIC:
        // A point just behind the horizon is moved onto it: cos c becomes 0 and sin c becomes 1,
        // so rho is exactly the disc's radius of 1.
        if (cos_c < 0) {
            if (!(cos_c > HORIZON_TOLERANCE)) return -1;
            cos_c = 0;
            sin_c = 1;
        }
        rho = sin_c;
        break;
    case MAP_LAMBERT_AZIMUTHAL: rho = 2 * std::sqrt(std::fmax(0.0, (1 - cos_c) / 2)); break;
    case MAP_GNOMONIC:
        // tan c grows without bound towards 90 degrees and changes sign behind it, so the far
        // hemisphere has to be refused before the division.
        if (cos_c < MAP_EPSILON) return -1;
        rho = sin_c / cos_c;
        break;
    default:   // azimuthal equidistant
        if (cos_c < FAR_SIDE_LIMIT) return -1;
        rho = std::acos(std::fmax(-1.0, std::fmin(1.0, cos_c)));
        break;
    }
    double sa = sphere_distance.sin_az, ca = sphere_distance.cos_az;
    // Adds the rotation to the azimuth with the sine and cosine sum formulas, which gives the same
    // point as calling rotate on the result.
    if (map_state.rotation != 0.0) {
        const double c = map_state.cos_r, s = map_state.sin_r;
        const double sr = sa * c + ca * s;
        ca = ca * c - sa * s;
        sa = sr;
    }
    *u = rho * sa;
    *v = rho * ca;
    return 1;
}

// Perspective view from p[0] sphere radii away from the sphere's centre, optionally tilted. The
// rotation is applied before the tilt, so the inverse has to undo the tilt first.
int32_t forward_satellite(double lon, double lat, double* u, double* v) {
    const double* p = map_state.p;
    const double distance = p[0];
    sphere_distance_azimuth(lon - map_state.p0_longitude, lat, map_state.sin_o, map_state.cos_o,
                            map_state.p0_latitude);
    const double cos_c = sphere_distance.cos_c, sin_c = sphere_distance.sin_c;
    // The horizon lies where cos c = 1 / distance. For a distance of 2 that is c = 60 degrees,
    // where k is 1 / 1.5 and the radius is 0.866 * 0.667 = 0.577.
    if (1 / distance > cos_c) return -1;
    const double k = (distance - 1) / (distance - cos_c);
    double x = sphere_distance.sin_az * sin_c, y = sphere_distance.cos_az * sin_c;
    rotate(&x, &y);
    x *= k;
    y *= k;
    if (p[1] != 0.0) {
        const double a = p[2] * y / (distance - 1) + p[3];
        // The divisor a is compared with p[3], its value at the centre. Near zero the point runs
        // off to infinity, and with the opposite sign it lies behind the view plane.
        if (std::fabs(a) < PERSPECTIVE_LIMIT || a * p[3] < 0) return -1;
        x = x * p[3] / a;
        y = y / a;
    }
    *u = x;
    *v = y;
    return 1;
}

// Draws meridians as rays at n times their longitude difference and parallels as arcs of radius
// rho about the point (0, p[2]). The difference is wrapped before the multiplication, because a
// full turn times n is in general not a full turn on the map.
int32_t forward_conic(int32_t projection, double lon, double lat, double* u, double* v) {
    const double n = map_state.p[0];
    const double theta = n * wrap_radians(lon - map_state.p0_longitude);
    double rho;
    if (projection == MAP_LAMBERT_CONIC) {
        // Refuses both poles: tan(pi/4 + lat/2) tends to zero or infinity there, and for either
        // sign of n one pole would get an infinite radius.
        if (std::fabs(HALF_PI - std::fabs(lat)) < MAP_EPSILON) return -1;
        rho = map_state.p[1] * std::pow(std::tan(PI / 4 + lat / 2), -n);
    } else {
        const double s = map_state.p[1] - 2 * n * std::sin(lat);
        if (s < 0) return -1;
        rho = std::sqrt(s) / n;
    }
    *u = rho * std::sin(theta);
    *v = map_state.p[2] - rho * std::cos(theta);
    return 1;
}

// e - sin e, without the cancellation of the difference for small e.
double versine_gap(double e) {
    // For small e the difference is about e^3 / 6, near 1.7e-7 at e = 0.01, and subtracting two
    // nearly equal numbers would lose its leading digits. The series below avoids the subtraction.
    if (e >= 0.01) return e - std::sin(e);
    const double e2 = e * e;
    return e * e2 / 6 * (1 - e2 / 20 * (1 - e2 / 42));
}

// The Mollweide auxiliary angle t: 2t + sin 2t = pi sin(phi). Newton's
// method on T = 2t from T = phi; near the poles, where 1 + cos T vanishes
// and the step would drown in rounding, on e = pi - |T| instead, which
// solves e - sin e = pi (1 - sin |phi|) from its cube-root estimate.
double mollweide_angle(double phi) {
    const double colatitude = HALF_PI - std::fabs(phi);
    if (colatitude < 0.05) {
        const double h = std::sin(colatitude / 2);
        // Equals pi (1 - sin |phi|), written with the half-angle sine so that it stays accurate as
        // the colatitude shrinks. Exactly at a pole it is 0, e starts at 0, the loop is skipped
        // and the result is a quarter turn.
        const double k = 2 * PI * h * h;
        double e = std::cbrt(6 * k);
        for (int32_t i = 0; i < MOLLWEIDE_STEP_LIMIT && e > 0; ++i) {
            const double s = std::sin(e / 2);
            const double slope = 2 * s * s;
            // For a tiny e the squared sine can underflow to zero, so the current estimate is kept
            // rather than dividing by it.
            if (slope == 0) break;
            const double step = (versine_gap(e) - k) / slope;
            if (std::isnan(step)) break;
            e -= step;
            // The tolerance is relative to e here, because e itself becomes very small near the
            // pole and an absolute one would stop too early.
            if (std::fabs(step) <= MAP_EPSILON * e) break;
        }
        return std::copysign(PI - e, phi) / 2;
    }
    const double target = PI * std::sin(phi);
    double t2 = phi;
    for (int32_t i = 0; i < MOLLWEIDE_STEP_LIMIT; ++i) {
        // For phi = 30 degrees the target is 1.5708. Starting from 0.5236 the iterates go to about
        // 0.817 and then 0.8316, so t is about 0.4158.
        const double step = (t2 + std::sin(t2) - target) / (1 + std::cos(t2));
        if (std::isnan(step)) break;
        t2 -= step;
        if (std::fabs(step) <= MAP_EPSILON) break;
    }
    return t2 / 2;
}

// Moves the point into the cylinder's own frame, normal or oblique, and applies the projection's
// formula to the frame longitude and latitude. The map rotation comes last, so the formulas do not
// have to know about it.
int32_t forward_cylindrical(int32_t projection, double lon, double lat, double* u, double* v) {
    double lambda, sin_c, cos_c;
    cylinder_frame_forward(lon, lat, &lambda, &sin_c, &cos_c);
    // The frame latitude arcsin(cos c), well conditioned near the poles too.
    const double phi = std::atan2(cos_c, sin_c);
    double x = lambda, y = phi;
    switch (projection) {
    case MAP_EQUIRECTANGULAR: break;
    case MAP_MERCATOR:
        // sin c vanishes at the frame's poles, where the logarithm is infinite. Miller is held to
        // the same limit below.
        if (sin_c < MAP_EPSILON) return -1;
        y = std::log((1 + cos_c) / (1 - cos_c)) / 2;
        break;
    case MAP_MOLLWEIDE: {
        const double t = mollweide_angle(phi);
        x = (2 * SQRT2 / PI) * lambda * std::cos(t);
        y = SQRT2 * std::sin(t);
        break;
    }
    case MAP_SINUSOIDAL: x = lambda * std::cos(phi); break;
    case MAP_MILLER:
        if (sin_c < MAP_EPSILON) return -1;
        y = 1.25 * std::log(std::tan(PI / 4 + 0.4 * phi));
        break;
    default: {   // Robinson
        const double d = std::fabs(phi) * DEGREES;
        if (!(d <= 90)) return -1;   // an oblique frame written with not-a-number
        // Picks the 5-degree band. A latitude of 37 gives i = 7 and f = 0.4. Exactly 90 gives i =
        // 18 and f = 0, and the reads of entry i + 1 then need the extra twentieth table entry.
        const int32_t i = std::min(static_cast<int32_t>(d / 5), 18);
        const double f = (d - 5.0 * i) / 5;
        const double* ty = map_state.robinson_y;
        const double* tx = map_state.robinson_x;
        const double big_y = ty[i] + (ty[i + 1] - ty[i]) * f;
        const double big_x = tx[i] + (tx[i + 1] - tx[i]) * f;
        y = phi >= 0 ? big_y : -big_y;
        // The table holds the half width of the parallel, reached when lambda is pi, so x is that
        // width in proportion to the longitude.
        x = big_x * lambda / PI;
        break;
    }
    }
    rotate(&x, &y);
    *u = x;
    *v = y;
    return 1;
}

// Turns the sphere so that the map's centre lies at longitude and latitude zero, then projects
// with half the longitude and doubles x. The half-angle sine and cosine are taken from cos_l
// directly, without finding the angle.
int32_t forward_centre_frame(int32_t projection, double lon, double lat, double* u, double* v) {
    const double dlon = wrap_radians(lon - map_state.p0_longitude);
    double sin_l, cos_l, z, rc;
    centre_frame_rotation(dlon, lat, 1, &sin_l, &cos_l, &z, &rc);
    double s = std::sqrt(std::fmax(0.0, (1 - cos_l) / 2));
    // The square root loses the sign, so it is taken from dlon. At half a turn this keeps -180 and
    // 180 degrees on opposite edges of the map.
    if (dlon < 0) s = -s;
    const double h = std::sqrt(std::fmax(0.0, (1 + cos_l) / 2));
    const double a = rc * h;
    double x = 0, y = 0;
    if (projection == MAP_AITOFF) {
        const double q = std::sqrt(std::fmax(0.0, 1 - a * a));
        // q is zero at the map's centre, where the division would fail and x = y = 0 is already
        // the answer.
        if (q != 0) {
            const double w = std::acos(std::fmin(1.0, a)) / q;
            x = 2 * rc * w * s;
            y = w * z;
        }
    } else {
        const double q = std::sqrt(1 + a);
        if (q != 0) {
            x = 2 * SQRT2 * rc * s / q;
            y = SQRT2 * z / q;
        }
    }
    rotate(&x, &y);
    *u = x;
    *v = y;
    return 1;
}

// The meridian distance series of the transverse Mercator projection.
double meridian_distance(double a, double e2, double lat) {
    // e2 is the squared eccentricity and a the semi-major axis. The result is the distance along a
    // meridian from the equator to lat, in the units of a, negative in the south.
    const double e4 = e2 * e2, e6 = e4 * e2;
    return a * ((1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * lat -
                (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * std::sin(2 * lat) +
                (15 * e4 / 256 + 45 * e6 / 1024) * std::sin(4 * lat) - (35 * e6 / 3072) * std::sin(6 * lat));
}

}  // namespace

// Brings an angle into -pi to pi. Both ends are left as they are, so the two sides of a map's edge
// stay distinct, and a NaN comes back as NaN.
double wrap_radians(double angle) {
    if (angle >= -PI && angle <= PI) return angle;
    angle = std::fmod(angle, TWO_PI);
    if (angle < -PI) angle += TWO_PI;
    else if (angle > PI) angle -= TWO_PI;
    return angle;
}

// Same rule in degrees: 190 becomes -170, 540 becomes 180 and -540 becomes -180.
double wrap_degrees(double angle) {
    if (angle >= -180.0 && angle <= 180.0) return angle;
    angle = std::fmod(angle, 360.0);
    if (angle < -180.0) angle += 360.0;
    else if (angle > 180.0) angle -= 360.0;
    return angle;
}

// Stores the sine and cosine of the angular distance and of the azimuth, clockwise from north, of
// a point seen from a reference latitude. Angles are in radians, dlon is point minus reference,
// and s0 and c0 must be the sine and cosine of lat0.
void sphere_distance_azimuth(double dlon, double lat, double s0, double c0, double lat0) {
    const double sin_lat = std::sin(lat), cos_lat = std::cos(lat);
    const double cos_dlon = std::cos(dlon), sin_dlon = std::sin(dlon);
    double cos_c = s0 * sin_lat + c0 * cos_lat * cos_dlon;
    // Near the reference point cos c is almost flat, so rounding in the cosine rule would swamp
    // short distances. Within about 8 degrees the haversine form is used, the only use of lat0.
    if (cos_c > HAVERSINE_THRESHOLD) {
        const double a = std::sin((lat - lat0) / 2), b = std::sin(dlon / 2);
        cos_c = 1 - 2 * (a * a + c0 * cos_lat * b * b);
    }
    if (cos_c > 1) cos_c = 1;
    if (cos_c < -1) cos_c = -1;
    const double sin_c = std::sqrt(1 - cos_c * cos_c);
    sphere_distance.cos_c = cos_c;
    sphere_distance.sin_c = sin_c;
    // At the reference point and its antipode the azimuth is undefined. Taking north avoids a
    // division by zero and keeps the pair a unit vector.
    if (sin_c > MAP_EPSILON) {
        sphere_distance.sin_az = sin_dlon * cos_lat / sin_c;
        sphere_distance.cos_az = (c0 * sin_lat - s0 * cos_lat * cos_dlon) / sin_c;
    } else {
        sphere_distance.sin_az = 0;
        sphere_distance.cos_az = 1;
    }
}

void cylinder_frame_forward(double lon, double lat, double* frame_longitude, double* sin_c, double* cos_c) {
    // With the cylinder's axis through the poles, c is simply the colatitude, so the sine and
    // cosine of the latitude swap roles and no spherical trigonometry is needed.
    if (map_state.simple != 0) {
        *frame_longitude = wrap_radians(lon - map_state.p0_longitude);
        *sin_c = std::cos(lat);
        *cos_c = std::sin(lat);
        return;
    }
    // In the oblique case c is measured from the frame's own pole, held as longitude, latitude,
    // sine and cosine in pole[0] to pole[3].
    sphere_distance_azimuth(lon - map_state.pole[0], lat, map_state.pole[2], map_state.pole[3],
                            map_state.pole[1]);
    *sin_c = sphere_distance.sin_c;
    *cos_c = sphere_distance.cos_c;
    // All frame longitudes meet at the frame's pole, so zero is chosen. Elsewhere the angle runs
    // counter-clockwise from east, hence the cosine as first argument of atan2, less the offset
    // p[0] that the inverse adds back.
    if (sphere_distance.sin_c < MAP_EPSILON)
        *frame_longitude = 0;
    else
        *frame_longitude = wrap_radians(std::atan2(sphere_distance.cos_az, sphere_distance.sin_az) - map_state.p[0]);
}

// Takes a frame longitude and a distance c from the frame's pole back to radians on the sphere.
// The longitude is not wrapped here; map_inverse_double does that after converting to degrees.
void cylinder_frame_inverse(double lambda, double c, double* lon, double* lat) {
    if (map_state.simple != 0) {
        *lon = lambda + map_state.p0_longitude;
        *lat = HALF_PI - c;
        return;
    }
    const double a = lambda + map_state.p[0];
    const double sp = map_state.pole[2], cp = map_state.pole[3];
    const double sin_c = std::sin(c), cos_c = std::cos(c);
    double s = std::sin(a) * cp * sin_c + sp * cos_c;
    // Rounding can push the sine slightly past 1, and asin would then return NaN for a point at a
    // pole.
    s = std::fmax(-1.0, std::fmin(1.0, s));
    *lat = std::asin(s);
    *lon = std::atan2(std::cos(a) * sin_c, cp * cos_c - sin_c * std::sin(a) * sp) + map_state.pole[0];
}

void centre_frame_rotation(double dlon, double lat, int32_t forward, double* sin_lon, double* cos_lon,
                           double* sin_lat, double* cos_lat) {
    // Tilts the sphere by the centre's latitude about the axis through the equator a quarter turn
    // from the centre. Forward moves the centre to (0, 0), and the other direction only flips the
    // sign of s0. Longitudes are relative to the centre's.
    const double s0 = map_state.sin_o, c0 = map_state.cos_o;
    const double d = forward ? 1.0 : -1.0;
    const double sl = std::sin(lat), cl = std::cos(lat), cd = std::cos(dlon);
    double z = c0 * sl - d * s0 * cl * cd;
    z = std::fmax(-1.0, std::fmin(1.0, z));
    const double rc = std::sqrt(1 - z * z);
    // At a pole of the new frame the longitude has no meaning and rc would be a zero divisor, so
    // the angle zero is returned.
    if (rc > 0) {
        *sin_lon = cl * std::sin(dlon) / rc;
        *cos_lon = std::fmax(-1.0, std::fmin(1.0, (c0 * cl * cd + d * s0 * sl) / rc));
    } else {
        *sin_lon = 0;
        *cos_lon = 1;
    }
    *sin_lat = z;
    *cos_lat = rc;
}

int32_t transverse_mercator(double* lon, double* lat, int32_t forward, double* u, double* v) {
    // One routine serves both directions: forward reads lon and lat and writes u and v, the
    // inverse does the opposite. Both also leave the meridian distance in p[6], so even the
    // inverse changes map_state.
    double* p = map_state.p;
    const double k0 = p[0], e2 = p[1], ep2 = p[2], a = p[3], m0 = p[5];
    const double e4 = e2 * e2, e6 = e4 * e2;
    if (forward) {
        const double phi = *lat;
        const double cos_lat = std::cos(phi), sin_lat = std::sin(phi);
        // tan(lat) is unbounded at the poles, so the series cannot be evaluated there.
        if (std::fabs(cos_lat) < POLE_LIMIT) return 0;
        const double n = a / std::sqrt(1 - e2 * sin_lat * sin_lat);
        const double tan_lat = sin_lat / cos_lat;
        const double t = tan_lat * tan_lat;
        const double c = ep2 * cos_lat * cos_lat;
        const double aa = wrap_radians(*lon - map_state.p0_longitude) * cos_lat;
        const double m = meridian_distance(a, e2, phi);
        p[6] = m;
        const double a2 = aa * aa, a3 = a2 * aa, a4 = a3 * aa, a5 = a4 * aa, a6 = a5 * aa;
        *u = k0 * n * (aa + (1 - t + c) * a3 / 6 + (5 - 18 * t + t * t + 72 * c - 58 * ep2) * a5 / 120);
        *v = k0 * (m - m0 + n * tan_lat *
                                (a2 / 2 + (5 - t + 9 * c + 4 * c * c) * a4 / 24 +
                                 (61 - 58 * t + t * t + 600 * c - 330 * ep2) * a6 / 720));
        return 1;
    }
    const double root = std::sqrt(1 - e2);
    const double e1 = (1 - root) / (1 + root);
    const double m = *v / k0 + m0;
    p[6] = m;
    const double mu = m / (a * (1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256));
    const double e1_2 = e1 * e1, e1_3 = e1_2 * e1, e1_4 = e1_3 * e1;
    // The footpoint latitude: the latitude on the central meridian whose meridian distance is m.
    // The later terms correct it for the distance d from that meridian.
    const double phi1 = mu + (3 * e1 / 2 - 27 * e1_3 / 32) * std::sin(2 * mu) +
                        (21 * e1_2 / 16 - 55 * e1_4 / 32) * std::sin(4 * mu) +
                        (151 * e1_3 / 96) * std::sin(6 * mu) + (1097 * e1_4 / 512) * std::sin(8 * mu);
    const double sin1 = std::sin(phi1), cos1 = std::cos(phi1), tan1 = std::tan(phi1);
    const double c1 = ep2 * cos1 * cos1;
    const double t1 = tan1 * tan1;
    const double w = 1 - e2 * sin1 * sin1;
    const double n1 = a / std::sqrt(w);
    const double r1 = a * (1 - e2) / (w * std::sqrt(w));
    const double d = *u / (n1 * k0);
    const double d2 = d * d, d3 = d2 * d, d4 = d3 * d, d5 = d4 * d, d6 = d5 * d;
    const double latitude =
        phi1 - (n1 * tan1 / r1) * (d2 / 2 - (5 + 3 * t1 + 10 * c1 - 4 * c1 * c1 - 9 * ep2) * d4 / 24 +
                                   (61 + 90 * t1 + 298 * c1 + 45 * t1 * t1 - 252 * ep2 - 3 * c1 * c1) * d6 / 720);
    const double longitude =
        map_state.p0_longitude +
        (d - (1 + 2 * t1 + c1) * d3 / 6 + (5 - 2 * c1 + 28 * t1 - 3 * c1 * c1 + 8 * ep2 + 24 * t1 * t1) * d5 / 120) /
            cos1;
    // The comparisons are negated so that a NaN from a far-off point is refused too. The outputs
    // are written only after this test.
    if (!(std::fabs(longitude) <= TWO_PI) || !(std::fabs(latitude) <= HALF_PI)) return 0;
    *lon = longitude;
    *lat = latitude;
    return 1;
}

int32_t map_forward_double(double longitude, double latitude, double* out_u, double* out_v) {
    const double lon = longitude * RADIANS, lat = latitude * RADIANS;
    const int32_t projection = map_state.projection;
    // Any other number means the user routine. It is handed radians, its results are passed on
    // without a finiteness test, and map_state.uv is not updated.
    if (projection < 1 || projection > 17) {
        double a = lon, b = lat;
        if (map_user_projection(&a, &b, 0) == 0) return reject(out_u, out_v);
        *out_u = a;
        *out_v = b;
        return 1;
    }
    if (!finite2(lon, lat)) return accept(missing_value_double, 0, out_u, out_v);
    double u = 0, v = 0;
    int32_t result = 1;
    switch (projection) {
    case MAP_STEREOGRAPHIC:
    case MAP_ORTHOGRAPHIC:
    case MAP_LAMBERT_AZIMUTHAL:
    case MAP_GNOMONIC:
    case MAP_AZIMUTHAL_EQUIDISTANT: result = forward_azimuthal(projection, lon, lat, &u, &v); break;
    case MAP_SATELLITE: result = forward_satellite(lon, lat, &u, &v); break;
    case MAP_LAMBERT_CONIC:
    case MAP_ALBERS: result = forward_conic(projection, lon, lat, &u, &v); break;
    case MAP_AITOFF:
    case MAP_HAMMER: result = forward_centre_frame(projection, lon, lat, &u, &v); break;
    case MAP_TRANSVERSE_MERCATOR: {
        double x = lon, y = lat;
        if (!transverse_mercator(&x, &y, 1, &u, &v)) {
            result = -1;
            break;
        }
        map_state.uv[0] = u;
        map_state.uv[1] = v;
        const double a = map_state.p[3];
        // The series holds only near the central meridian, so points farther than one semi-major
        // axis from the origin are dropped. The test precedes the rotation and so cuts a square
        // aligned with the unrotated map.
        if (std::fabs(u) > a || std::fabs(v) > a) {
            result = -1;
            break;
        }
        rotate(&u, &v);
        break;
    }
    default: result = forward_cylindrical(projection, lon, lat, &u, &v); break;
    }
    // The helpers' -1 and 0 both become the public result 0 with missing coordinates.
    if (result <= 0) return accept(missing_value_double, 0, out_u, out_v);
    return accept(u, v, out_u, out_v);
}

namespace {

int32_t inverse_azimuthal(int32_t projection, double u, double v, double* lon, double* lat) {
    // Recovers the angular distance c from the radius, then solves the spherical triangle for the
    // point. The radius does not change under rotation, so the circular limits can be tested
    // before unrotating.
    const double rho = std::hypot(u, v);
    double c;
    switch (projection) {
    case MAP_STEREOGRAPHIC:
        if (beyond(rho, 1)) return 0;
        c = 2 * std::atan(rho);
        break;
    case MAP_ORTHOGRAPHIC:
        if (beyond(rho, 1)) return 0;
        c = std::asin(std::fmin(rho, 1.0));
        break;
    case MAP_LAMBERT_AZIMUTHAL:
        if (beyond(rho, 2)) return 0;
        c = 2 * std::asin(std::fmin(rho / 2, 1.0));
        break;
    case MAP_GNOMONIC:
        // The gnomonic plane has no edge, so a square of half side 2 is imposed. Its sides follow
        // the given axes because the test comes before unrotate.
        if (beyond(std::fabs(u), 2) || beyond(std::fabs(v), 2)) return 0;
        c = std::atan(rho);
        break;
    default:
        if (beyond(rho, PI)) return 0;
        c = std::fmin(rho, PI);
        break;
    }
    const double lat0 = map_state.p0_latitude;
    // The centre has no azimuth, and the divisions by rho below would give NaN.
    if (rho == 0) {
        *lon = map_state.p0_longitude;
        *lat = lat0;
        return 1;
    }
    unrotate(&u, &v);
    const double sin_az = u / rho, cos_az = v / rho;
    const double sin_c = std::sin(c), cos_c = std::cos(c);
    const double s0 = map_state.sin_o, c0 = map_state.cos_o;
    *lon = map_state.p0_longitude + std::atan2(sin_az * sin_c, cos_c * c0 - s0 * cos_az * sin_c);
    const double s = cos_c * s0 + cos_az * sin_c * c0;
    *lat = s > 1 ? HALF_PI : (s < -1 ? -HALF_PI : std::asin(s));
    return 1;
}

int32_t inverse_satellite(double u, double v, double* lon, double* lat) {
    const double* p = map_state.p;
    const double distance = p[0], h = distance - 1;
    // Solves the tilt equations of forward_satellite for the untilted x and y. This has to come
    // before unrotate, the reverse of the forward order.
    if (p[1] != 0.0) {
        const double k = h / (h - v * p[2]);
        u *= k;
        v *= k * p[3];
    }
    const double rho = std::hypot(u, v);
    if (rho < PERSPECTIVE_LIMIT) {
        *lon = map_state.p0_longitude;
        *lat = map_state.p0_latitude;
        return 1;
    }
    unrotate(&u, &v);
    // w becomes negative outside the disc of the visible cap. For a distance of 2 the disc ends at
    // rho^2 = 1/3, a radius of 0.577, which is where the forward transform puts the horizon.
    const double w = 1 - rho * rho * (distance + 1) / h;
    if (w < 0) return 0;
    const double sin_c = (distance - std::sqrt(w)) / (h / rho + rho / h);
    if (std::fabs(sin_c) > 1) return 0;
    const double cos_c = std::sqrt(1 - sin_c * sin_c);
    const double s0 = map_state.sin_o, c0 = map_state.cos_o;
    *lon = map_state.p0_longitude + std::atan2(u * sin_c, rho * c0 * cos_c - v * s0 * sin_c);
    *lat = std::asin(std::fmax(-1.0, std::fmin(1.0, v * sin_c * c0 / rho + cos_c * s0)));
    return 1;
}

int32_t inverse_conic(int32_t projection, double u, double v, double* lon, double* lat) {
    const double n = map_state.p[0];
    double w = map_state.p[2] - v;
    // A cone opening the other way has negative n, and hence negative radii in the forward
    // formula. Flipping both components makes atan2 return the angle n times the longitude
    // difference rather than one half a turn off.
    if (n < 0) {
        u = -u;
        w = -w;
    }
    double rho = std::hypot(u, w);
    *lon = std::atan2(u, w) / n + map_state.p0_longitude;
    if (projection == MAP_ALBERS) {
        // Solves rho = sqrt(p[1] - 2 n sin lat) / n for the sine of the latitude.
        const double s = (map_state.p[1] - rho * rho * n * n) / (2 * n);
        // The poles it projects come back within the slack of the others.
        if (beyond(std::fabs(s), 1.0)) return 0;
        *lat = std::asin(std::clamp(s, -1.0, 1.0));
        return 1;
    }
    // The apex of the cone is the pole on the side given by the sign of n. Answering directly
    // avoids dividing by zero.
    if (rho < MAP_EPSILON) {
        *lat = n >= 0 ? HALF_PI : -HALF_PI;
        return 1;
    }
    // pow needs a positive base for a fractional exponent, so rho takes the sign of n before it
    // divides p[1].
    if (n < 0) rho = -rho;
    *lat = 2 * std::atan(std::pow(map_state.p[1] / rho, 1 / n)) - HALF_PI;
    return 1;
}

int32_t inverse_robinson(double u, double v, double* lambda, double* c) {
    const double* ty = map_state.robinson_y;
    const double* tx = map_state.robinson_x;
    const double t_given = std::fabs(v);
    // Entry 19 repeats the pole's distance, so this is the top edge of the map. Clamping
    // afterwards lets the search find a band for a point within the slack.
    if (beyond(t_given, ty[19])) return 0;
    const double t = std::fmin(t_given, ty[19]);
    // Bisects for the band with ty[mid] <= t <= ty[mid + 1]. For the height of 37 degrees mid goes
    // 9, 4, 6, 7.
    int32_t lo = 0, hi = 18, mid = 0;
    bool found = false;
    // A table written by hand may not rise: the search gives up rather than
    // run on.
    for (int32_t step = 0; step < 64 && !found; ++step) {
        mid = (lo + hi) / 2;
        if (ty[mid] > t)
            hi = mid;
        else if (ty[mid + 1] >= t)
            found = true;
        else
            lo = mid;
    }
    if (!found) return 0;
    const double span = ty[mid + 1] - ty[mid];
    const double f = span != 0 ? (t - ty[mid]) / span : 0;
    // Undoes the forward interpolation: mid = 7 and f = 0.4 give 7.4 * 5 = 37 degrees.
    double phi = (mid + f) * 5 * RADIANS;
    if (v < 0) phi = -phi;
    const double big_x = tx[mid] + (tx[mid + 1] - tx[mid]) * f;
    if (beyond(std::fabs(u), big_x)) return 0;
    *lambda = big_x != 0 ? u * PI / big_x : 0;
    *c = HALF_PI - phi;
    return 1;
}

int32_t inverse_cylindrical(int32_t projection, double u, double v, double* lon, double* lat) {
    // The limits below describe the unrotated map, so the rotation has to be removed before any of
    // them is tested. Each case then yields the frame longitude lambda and the distance c from the
    // frame's pole.
    unrotate(&u, &v);
    double lambda = u, c = 0;
    switch (projection) {
    case MAP_EQUIRECTANGULAR:
        if (beyond(std::fabs(u), PI) || beyond(std::fabs(v), HALF_PI)) return 0;
        c = HALF_PI - v;
        break;
    case MAP_MERCATOR:
        if (beyond(std::fabs(u), PI)) return 0;
        // Gives c = 90 degrees at v = 0 and tends to 0 as v grows, so no limit on v is needed.
        c = 2 * std::atan(std::exp(-v));
        break;
    case MAP_MOLLWEIDE: {
        if (beyond(std::fabs(v / SQRT2), 1)) return 0;
        const double t = std::fmax(-1.0, std::fmin(1.0, v / SQRT2));
        const double width = (2 * SQRT2 / PI) * std::sqrt(1 - t * t);
        // At the top and bottom of the ellipse the width shrinks to zero and the longitude is
        // arbitrary, so zero is used.
        lambda = width != 0 ? u / width : 0;
        if (beyond(std::fabs(lambda), PI)) return 0;
        const double theta = std::asin(t);
        const double s = (2 * theta + std::sin(2 * theta)) / PI;
        c = HALF_PI - std::asin(std::fmax(-1.0, std::fmin(1.0, s)));
        break;
    }
    case MAP_SINUSOIDAL: {
        if (beyond(std::fabs(v), HALF_PI)) return 0;
        c = HALF_PI - v;
        const double sin_c = std::sin(c);
        if (beyond(std::fabs(u), PI * sin_c)) return 0;
        lambda = sin_c != 0 ? u / sin_c : 0;
        break;
    }
    case MAP_MILLER:
        if (beyond(std::fabs(u), PI)) return 0;
        // Subtracts the frame latitude from a quarter turn. At v = 0 the arctangent is pi/4, the
        // bracket cancels and c is 90 degrees.
        c = HALF_PI - (2.5 * std::atan(std::exp(0.8 * v)) - 5 * PI / 8);
        break;
    default:
        if (!inverse_robinson(u, v, &lambda, &c)) return 0;
        break;
    }
    cylinder_frame_inverse(lambda, c, lon, lat);
    return 1;
}

int32_t inverse_centre_frame(int32_t projection, double u, double v, double* lon, double* lat) {
    unrotate(&u, &v);
    // Undoes the doubling of x, so the point can be inverted as an azimuthal one. The longitude is
    // doubled afterwards instead.
    u /= 2;
    const double rho = std::hypot(u, v);
    double lon2 = 0, lat2 = 0;
    if (projection == MAP_AITOFF) {
        if (beyond(rho, HALF_PI)) return 0;
        if (rho == 0) {
            *lon = map_state.p0_longitude;
            *lat = map_state.p0_latitude;
            return 1;
        }
        const double sin_az = u / rho, cos_az = v / rho;
        lon2 = 2 * std::atan2(sin_az * std::sin(rho), std::cos(rho));
        lat2 = std::asin(cos_az * std::sin(rho));
    } else {
        // A radius of sqrt 2 matches c = 90 degrees, the rim of the hemisphere that the halved
        // longitudes fill.
        if (beyond(rho, SQRT2)) return 0;
        if (rho != 0) {
            const double c = 2 * std::asin(rho / 2);
            lat2 = std::asin(std::fmax(-1.0, std::fmin(1.0, std::sin(c) * v / rho)));
            lon2 = 2 * std::atan2(std::sin(c) * u, std::cos(c) * rho);
        }
    }
    double sin_l, cos_l, z, rc;
    centre_frame_rotation(lon2, lat2, 0, &sin_l, &cos_l, &z, &rc);
    *lon = std::atan2(sin_l, cos_l) + map_state.p0_longitude;
    *lat = std::asin(z);
    return 1;
}

}  // namespace

// Returns degrees, or two NaNs and 0 when the point is off the map. Unlike the forward transform
// it leaves map_state.uv alone.
int32_t map_inverse_double(double u, double v, double* out_lon, double* out_lat) {
    const int32_t projection = map_state.projection;
    double lon = 0, lat = 0;
    int32_t result;
    // The same two variables go in as u and v and come back as longitude and latitude in radians.
    // The final 1 asks the user routine for the inverse.
    if (projection < 1 || projection > 17) {
        lon = u;
        lat = v;
        result = map_user_projection(&lon, &lat, 1);
    } else if (!finite2(u, v)) {
        result = 0;
    } else {
        switch (projection) {
        case MAP_STEREOGRAPHIC:
        case MAP_ORTHOGRAPHIC:
        case MAP_LAMBERT_AZIMUTHAL:
        case MAP_GNOMONIC:
        case MAP_AZIMUTHAL_EQUIDISTANT: result = inverse_azimuthal(projection, u, v, &lon, &lat); break;
        case MAP_SATELLITE: result = inverse_satellite(u, v, &lon, &lat); break;
        case MAP_LAMBERT_CONIC:
        case MAP_ALBERS: result = inverse_conic(projection, u, v, &lon, &lat); break;
        case MAP_AITOFF:
        case MAP_HAMMER: result = inverse_centre_frame(projection, u, v, &lon, &lat); break;
        case MAP_TRANSVERSE_MERCATOR:
            unrotate(&u, &v);
            result = transverse_mercator(&lon, &lat, 0, &u, &v);
            break;
        default: result = inverse_cylindrical(projection, u, v, &lon, &lat); break;
        }
    }
    // Catches a non-finite answer even when a helper or the user routine reported success, so the
    // wrap and clamp below work on finite values.
    if (result == 0 || !finite2(lon, lat)) return reject(out_lon, out_lat);
    *out_lon = wrap_degrees(lon * DEGREES);
    *out_lat = std::fmax(-90.0, std::fmin(90.0, lat * DEGREES));
    return 1;
}

// Single precision form: both arguments point at pairs, and a refused point yields two NaNs. The
// inputs are passed by value before the outputs are written, so both may be the same array.
int32_t map_forward(const float* lonlat, float* uv) {
    double u, v;
    const int32_t result = map_forward_double(lonlat[0], lonlat[1], &u, &v);
    uv[0] = static_cast<float>(u);
    uv[1] = static_cast<float>(v);
    return result;
}

int32_t map_inverse(const float* uv, float* lonlat) {
    double lon, lat;
    const int32_t result = map_inverse_double(uv[0], uv[1], &lon, &lat);
    lonlat[0] = static_cast<float>(lon);
    lonlat[1] = static_cast<float>(lat);
    return result;
}

// ---------------------------------------------------------------------------
// The user projection routine
// ---------------------------------------------------------------------------
namespace {

const char DEFAULT_USER_PROJECTION[] = "USER_MAP_PROJECTION";

// The call of the user routine: (first coordinate, second coordinate,
// direction), a function whose non-zero result accepts the point.
struct UserProjectionCall {
    // Kept between calls and rebuilt only when the routine's name changes.
    CallRecord record;
    VariableRecord arguments[3];
    VariableRecord* vector[3];
    // The symbol the record was built for, null until the first call.
    Symbol* name;
    // True while the user routine runs, to detect a nested use of this record.
    bool running;
};
UserProjectionCall user_projection_call;

void clear_argument(VariableRecord* v) {
    // The value has to be freed before the record is reset, because the reset also erases the flag
    // that says there is something to free.
    if (v->flags & VAR_DYNAMIC) free_variable_value(v);
    *v = VariableRecord{};
}

}  // namespace

int32_t map_user_projection(double* first, double* second, int32_t direction) {
    UserProjectionCall& call = user_projection_call;
    // The arguments and the call record are one set: a projection routine
    // that projects through the user routine again would overwrite them.
    if (call.running)
        raise_error(MC_TEXT_ONLY, MSG_ERROR, "A user map projection cannot itself use the user map projection.");
    StringDescriptor& name = map_state.user_projection;
    // Compares the texts, so that assigning a new routine name takes effect at the next call while
    // repeated points skip the rebuild.
    const bool cached = call.name != nullptr && name.text != nullptr && call.name->text != nullptr &&
                        std::strcmp(call.name->text, name.text) == 0;
    if (!cached) {
        if (name.length == 0 || name.text == nullptr) {
            string_free(&name, 1);
            name.text = const_cast<char*>(DEFAULT_USER_PROJECTION);
            name.length = static_cast<uint16_t>(sizeof DEFAULT_USER_PROJECTION - 1);
            // The name now points at a static constant, so it must be marked as not owned. That
            // also keeps the upper-casing branch from writing to it.
            name.owned = 0;
        } else if (name.owned) {
            // Converts the stored name itself to upper case, which only an owned buffer permits.
            // Later comparisons with the interned name can then succeed.
            for (uint16_t i = 0; i < name.length; ++i)
                if (name.text[i] >= 'a' && name.text[i] <= 'z') name.text[i] = static_cast<char>(name.text[i] - 32);
        }
        call.name = intern_name(name.text, name.length, INTERN_FOLD, MSG_ERROR);
        call.record = CallRecord{};
        call.record.is_function = 1;
        call.record.argument_count = 3;
        call.record.name = call.name;
        for (int32_t i = 0; i < 3; ++i) call.vector[i] = &call.arguments[i];
        call.record.arguments = call.vector;
    }
    call.running = true;
    // Runs on every return below, including the refusal. It lets the next call in, releases the
    // function's result and empties the arguments.
    ScopeGuard finish([&] {
        call.running = false;
        if (call.record.result != nullptr) {
            release_if_temporary(call.record.result);
            call.record.result = nullptr;
        }
        for (VariableRecord& v : call.arguments) clear_argument(&v);
    });
    for (VariableRecord& v : call.arguments) clear_argument(&v);
    call.arguments[0].type = TYPE_DOUBLE;
    call.arguments[0].value.double_value = *first;
    call.arguments[1].type = TYPE_DOUBLE;
    call.arguments[1].value.double_value = *second;
    // The routine sees 0 for forward and 1 for inverse.
    call.arguments[2].type = TYPE_INT16;
    call.arguments[2].value.int16_value = static_cast<int16_t>(direction);
    call_user_routine(&call.record);
    // No result or a zero result refuses the point, and the caller's coordinates stay unchanged.
    if (call.record.result == nullptr || scalar_as_int32(call.record.result) == 0) return 0;
    // The answers come back in the first two arguments, which the routine may have set to another
    // type, hence the conversion. Both are read before either output is written, and before the
    // guard clears them.
    const double a = scalar_as_double(&call.arguments[0]);
    const double b = scalar_as_double(&call.arguments[1]);
    *first = a;
    *second = b;
    return 1;
}

void initialise_map_state() {
    for (int32_t i = 0; i < 19; ++i) {
        // The factor pi makes each entry the plane half width at a longitude difference of pi,
        // about 2.666 at the equator. The transforms divide it out again.
        map_state.robinson_x[i] = ROBINSON_X_SCALE * PI * ROBINSON_LENGTHS[i];
        map_state.robinson_y[i] = ROBINSON_Y_SCALE * ROBINSON_DISTANCES[i];
    }
    // Repeats the pole's entry so that interpolation may read one past index 18. The inverse also
    // uses it as the map's upper limit.
    map_state.robinson_x[19] = map_state.robinson_x[18];
    map_state.robinson_y[19] = map_state.robinson_y[18];
    // These are the cosines of zero angles. Left at zero they would collapse the transforms that
    // multiply by them.
    map_state.cos_o = 1;
    map_state.cos_r = 1;
}
