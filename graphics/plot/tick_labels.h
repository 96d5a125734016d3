// Tick labels: the label texts of an axis' ticks, through an explicit
// format, a user function, or automatic fixed or exponential notation.
#pragma once

#include <cstdint>

#include "core/runtime/graphics_state.h"

constexpr int32_t TICK_LABEL_CHARACTERS = 23;
typedef char TickLabelSlots[AXIS_TICK_LIMIT][TICK_LABEL_CHARACTERS + 1];

// For each of the three axes 60 label texts; tick names point into it
// without owning it.
extern TickLabelSlots tick_label_buffer[3];

// Points the descriptor at the text after its leading blanks (not owned).
void set_tick_name(const char* text, StringDescriptor* name);

// Labels every tick 0 .. ticks of the axis (axis number a) into the slots.
void tick_labels(AxisRecord* axis, TickLabelSlots slots, int32_t a);

// The fixed values of automatic labelling.
constexpr double k_ratio = 1e-3;      // smallest / largest above it: decimals from the smallest value
constexpr double k_small = 1.0;       // ... when the smallest value is below it
constexpr double k_rel_low = -1e-4;   // a scaled value this close to an integer ends the count of decimals
constexpr double k_rel_high = 1e-4;
constexpr double k_step = 1e-3;       // decimals grow until the step is written within this fraction
