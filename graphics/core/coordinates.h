// Coordinate systems, conversion between them, the device clip rectangle and
// integer line clipping.
#pragma once

#include <cstdint>

#include "include/device.h"

struct PlotState;

// CoordinateSystem codes.
constexpr int32_t COORD_DATA = 0;
constexpr int32_t COORD_DEVICE_FLOAT = 1;
constexpr int32_t COORD_NORMAL = 2;
constexpr int32_t COORD_DEVICE = 4;   // device units truncated to 32-bit integers

enum UnitCode : int32_t {
    UNIT_PIXELS = 0,
    UNIT_INCHES = 1,
    UNIT_CENTIMETRES = 2,
    UNIT_NORMAL = 3,
    UNIT_THOUSANDTHS_CM = 5,
};

// The float value written where a conversion failed (a quiet NaN).
extern const float missing_value_float;

// A point of four words: x, y, z, w. In the integer device system x and y
// hold i32 (a DevicePoint); otherwise all four are floats.
union CoordPoint {
    float f[4];
    DevicePoint device;
};

// A real device coordinate as an integer: truncated toward zero and clamped
// to the 32-bit range (NaN gives 0), never undefined.
int32_t device_integer(double value);

// Converts between systems; 1 when the result is complete and valid.
// Raises -390 (axes not set up) and -391 (zero homogeneous w).
int32_t convert_coordinates(const CoordPoint* input, int32_t from, CoordPoint* output, int32_t to,
                            const CoordContext* context);

void init_coord_context(CoordContext* context, PlotState* state);

// The static clip rectangle a clip box gives.
void set_device_clip(int32_t no_clip, int32_t clip_given, const float* box, int32_t box_system,
                     CoordContext* context);

int32_t clip_outcode(const DevicePoint* point, const ClipRectangle* rectangle);
// Cohen-Sutherland on integers. The caller's points are never changed: when
// a point must move, both pointers are redirected to static copies.
int32_t clip_line_device(const DevicePoint** first, const DevicePoint** second, const ClipRectangle* rectangle);

// to-units per from-unit, per axis; s = pixel size in thousandths of a cm,
// n = drawing size in pixels. 0 for an unknown pair (after message -1).
int32_t unit_factors(int32_t from, int32_t to, double sx, double sy, double nx, double ny, double* fx,
                     double* fy);
