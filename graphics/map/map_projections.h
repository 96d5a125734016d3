// Map projections: the forward and inverse transforms between longitude and
// latitude (degrees) and the projected plane u, v of the seventeen built-in
// projections and of a projection written as a user routine, and the
// spherical helpers they share. The transforms read the projection fields of
// map_state (!MAP) and derive nothing: sines, cosines, cone constants and
// scale terms are stored in the record by whoever sets it.
#pragma once

#include <cstdint>

#include "core/runtime/graphics_state.h"

// Projection numbers of map_state.projection; any other value selects the
// user routine.
enum MapProjection : int32_t {
    MAP_STEREOGRAPHIC = 1,
    MAP_ORTHOGRAPHIC = 2,
    MAP_LAMBERT_CONIC = 3,
    MAP_LAMBERT_AZIMUTHAL = 4,
    MAP_GNOMONIC = 5,
    MAP_AZIMUTHAL_EQUIDISTANT = 6,
    MAP_SATELLITE = 7,
    MAP_EQUIRECTANGULAR = 8,
    MAP_MERCATOR = 9,
    MAP_MOLLWEIDE = 10,
    MAP_SINUSOIDAL = 11,
    MAP_AITOFF = 12,
    MAP_HAMMER = 13,
    MAP_ALBERS = 14,
    MAP_TRANSVERSE_MERCATOR = 15,
    MAP_MILLER = 16,
    MAP_ROBINSON = 17,
};

// The missing value written for rejected points.
extern const double missing_value_double;

// The shared small tolerance of the transforms.
constexpr double MAP_EPSILON = 1e-10;

// Longitude and latitude (degrees) to u, v; 1 when the point is visible,
// else 0 with both outputs the missing value. Input and output may be the
// same pair.
int32_t map_forward(const float* lonlat, float* uv);
// u, v to longitude (-180..180) and latitude in degrees; 1, or 0 with both
// outputs the missing value outside the projection's domain.
int32_t map_inverse(const float* uv, float* lonlat);

// The same transforms in double precision (the float forms call them).
int32_t map_forward_double(double longitude, double latitude, double* u, double* v);
int32_t map_inverse_double(double u, double v, double* longitude, double* latitude);

// Calls the user projection routine (named by !MAP.UP_NAME) on two values
// in radians or map units, direction 0 forward, 1 inverse; 1 with both
// replaced, or 0.
int32_t map_user_projection(double* first, double* second, int32_t direction);

// The intermediate results of sphere_distance_azimuth.
struct SphereDistance {
    double cos_c, sin_c;     // angular distance c from the centre
    double sin_az, cos_az;   // azimuth, clockwise from north
};
extern SphereDistance sphere_distance;

void sphere_distance_azimuth(double dlon, double lat, double sin_lat0, double cos_lat0, double lat0);
void cylinder_frame_forward(double longitude, double latitude, double* frame_longitude, double* sin_c,
                            double* cos_c);
void cylinder_frame_inverse(double frame_longitude, double c, double* longitude, double* latitude);
void centre_frame_rotation(double dlon, double lat, int32_t forward, double* sin_lon, double* cos_lon,
                           double* sin_lat, double* cos_lat);
// In place: forward reads longitude and latitude (radians) and writes u and
// v; inverse reads u and v and writes longitude and latitude.
int32_t transverse_mercator(double* longitude, double* latitude, int32_t forward, double* u, double* v);

// Brings an angle into -pi..pi (radians) or -180..180 (degrees) by whole
// turns, in one step however large it is.
double wrap_radians(double angle);
double wrap_degrees(double angle);

// The start-up values of !MAP: the Robinson tables filled, everything else
// zero.
void initialise_map_state();
