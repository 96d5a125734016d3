// Plot and surface data preparation: argument values turned into float
// point lists (3 values a point) with their ranges, surface argument checks,
// the set-up of the three axes of a surface or contour, and the mapping of
// grid positions and data points to device coordinates.
#pragma once

#include <cstdint>

#include "include/device.h"

// What check_surface_arguments finds, in order.
struct SurfaceArguments {
    int32_t nx, ny;
    const float* z;
    const float* x;          // null when not given
    const float* y;
    int32_t z_rank, x_rank, y_rank;   // dimensions after leading 1s are dropped; 0 when not given
    int32_t x_count, y_count;         // element counts of x and y (0 when not given)
    VariableRecord* arguments[3];     // z, x, y as given
    VariableRecord* converted[3];     // float conversions to release, or null
};
// Releases the float conversions (the arguments stay).
void release_surface_arguments(SurfaceArguments* arguments);

// A grid for map_point_irregular.
struct GridDescription {
    int32_t nx;
    int32_t x_irregular, y_irregular;
    const float* x;
    const float* y;
    int32_t x_kind, y_kind;           // 1 a vector, 2 a two-dimensional array
    int32_t x_count, y_count;         // their element counts
    int32_t has_matrix;
    float matrix[16];                 // data to device, four groups of four (x, y, z, translation)
};

// The points of 1 argument (2 or 3 by n) or of 2 or 3 coordinate arrays as a
// float temporary, with their minimum and maximum (x, y, z); null for any
// other count, and with the finite check when a value is not finite (after
// message -114, which does not unwind).
VariableRecord* points_from_arguments(int32_t count, VariableRecord** arguments, float* minimum, float* maximum,
                                      int32_t finite_check);

// The points (i or x, y, z) of a plot as a 3 by n float temporary; values cut
// off by the limits become the missing value. In polar mode x holds radii
// and y angles in radians.
void prepare_plot_points(VariableRecord* x, VariableRecord* y, int32_t polar, float z, float** data, int32_t* count,
                         float* minimum, float* maximum, double min_value, int32_t min_given, double max_value,
                         int32_t max_given, VariableRecord** temporary);

// Checks z (and x, y) of a surface: count 1 or 3 (3 when irregular).
void check_surface_arguments(int32_t count, VariableRecord** arguments, SurfaceArguments* surface,
                             int32_t irregular);

// The grid points of a regular surface as a 3 by nx by ny float temporary.
void prepare_surface_grid(const SurfaceArguments* surface, float* minimum, float* maximum, double min_value,
                          int32_t min_given, double max_value, int32_t max_given, VariableRecord** temporary);

// A grid position or data point to device coordinates (floats).
void map_point_irregular(const GridDescription* grid, const float* input, float* output, const CoordContext* context,
                         int32_t logarithm);

// The z-axis settings of a surface call: a negative setting draws no z axis,
// 1..4 place it at one of the four corners; the z base widens the z range.
struct SurfaceAxisSettings {
    int32_t z_axis;
    float z_base;
    int32_t z_base_given;
};
extern SurfaceAxisSettings surface_axis_settings;
// The side the z axis is drawn on (4..7).
extern int32_t surface_z_side;

// Mode 1 sets the axes up only, 2 draws them only, 3 handles the z axis
// only, any other both sets up and draws.
void setup_surface_ranges(const SurfaceArguments* surface, int32_t opposite_axes, CoordContext* context,
                          int32_t mode, GridDescription* grid);

// The smallest and largest finite value not cut off by the plot's value
// limits; false (and both 0) when there is none.
bool finite_min_max(VariableRecord* variable, double* minimum, double* maximum);

// With the 3-D matrix on, the matrix from data straight to device
// coordinates into the grid description.
void compose_device_matrix(const CoordContext* context, GridDescription* grid);

constexpr float k_range_separation = 1.0f;   // equal range ends move this far apart
constexpr double k_fraction_zero = 1e-6;     // an interpolation fraction this small counts as 0
