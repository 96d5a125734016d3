// Axis drawing: the axis line, major and minor ticks, tick labels and the
// axis title on one of eight sides.
#pragma once

#include <cstdint>

struct AxisRecord;

// Sides 0 and 2 run along x at the low and the high y window end, 1 and 3
// along y at the low and the high x window end, 4 to 7 are the z axis at the
// four corners of the x-y window (4 high x low y, 5 low x low y, 6 low x
// high y, 7 high x high y).
enum AxisSide : int32_t {
    SIDE_BOTTOM = 0,
    SIDE_LEFT = 1,
    SIDE_TOP = 2,
    SIDE_RIGHT = 3,
    SIDE_Z_FIRST = 4,
};

void draw_axis(AxisRecord* axis, int32_t side, int32_t with_labels);

// The fixed values of axis drawing.
constexpr double k_grid = 0.5;      // tick lengths from it up draw grid lines
constexpr double k_minor = 0.01;    // the minor tick length (a fraction of the extent) beside grid lines
constexpr double k_zero = 1e-12;    // stands for 0 on a logarithmic axis
constexpr double k_center = -0.35;  // y-axis labels move down by this many character heights
constexpr double k_top = -0.35;     // ... and stay below the axis top by it
constexpr double k_flip = -1.0;     // a flipped hardware title moves by this many character sizes
constexpr double k_end = 1e-4;      // ticks this far beyond the axis ends still count as on it
