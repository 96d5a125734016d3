// The working state of one plot or axis call: the private copy of the plot
// state and the three axis records that the call's keywords change, the
// drawing context built from it, the call's flags and keyword values, and
// the tolerances that layout, axis scaling and tick labelling share.
#pragma once

#include <cstdint>

#include "core/runtime/graphics_state.h"
#include "include/device.h"

// A full copy of the plot state and the x, y and z axis records. Its texts
// alias those of the live records (or of the call's keywords): it never owns
// nor frees a text.
struct PlotSnapshot {
    PlotState state;
    AxisRecord axes[3];
};
extern PlotSnapshot plot_snapshot;

// The context of the call, built from the snapshot (its axes are the
// snapshot's).
extern CoordContext plot_context;

// PlotCallFlags bits.
enum PlotCallFlagBits : int32_t {
    PLOT_NO_ERASE = 0x01,
    PLOT_POLAR = 0x02,
    PLOT_NO_DATA = 0x08,
};
extern int32_t plot_call_flags;

// AxisStyle bits.
enum AxisStyleBits : int32_t {
    AXIS_EXACT = 0x01,
    AXIS_EXTENDED = 0x02,
    AXIS_NONE = 0x04,
    AXIS_NO_BOX = 0x08,
    AXIS_NO_ZERO = 0x10,
};

// A data value passes when it is finite, not below the minimum and strictly
// below the maximum.
struct ValueLimits {
    double minimum, maximum;
    int32_t minimum_given, maximum_given;
};
bool passes_value_limits(double value, const ValueLimits& limits);

// The targets of the plot keyword table that are not fields of the snapshot.
struct PlotKeywords {
    int32_t x_log, x_log_given;
    int32_t y_log, y_log_given;
    int32_t y_no_zero, y_no_zero_given;
    float clip_box[6];
    int32_t clip_given;
    int32_t no_clip;
    int32_t system;              // CoordinateSystem of the clip box, position and axis position
    float position[6];
    int32_t position_given;
    int32_t position_count;      // values given (4 to 6)
    ValueLimits limits;
    int32_t axis_value;          // XAXIS, YAXIS and ZAXIS share it
    int32_t x_axis_given, y_axis_given, z_axis_given;
    int32_t save_flags;          // bit 0x04: keep the new axis scaling
    VariableRecord* tick_output[3];
};
extern PlotKeywords plot_keywords;
constexpr int32_t AXIS_SAVE = 0x04;

// The character width and height of the current plot in normal coordinates
// (and 0 for z), set by the layout.
extern float plot_character_size[3];

// Added to the x and y window edges of a plot cell; snaps values to integers
// and powers of ten.
constexpr double axis_epsilon = 1e-5;
// The fraction that chooses an explicit-count interval, drops a last tick
// beyond the range and snaps tick values to zero.
constexpr double axis_delta = 1e-4;

// Whether an axis is logarithmic (a map-projected axis, type 3, is not).
inline bool axis_is_logarithmic(const AxisRecord* axis) { return axis->type != 0 && axis->type != 3; }
