// The graphics state records and their start-up values.
#include "core/runtime/graphics_state.h"

#include <cstring>

#include "core/runtime/strings.h"
#include "include/device.h"

// !D lies over the device fields while no device is selected and over the
// selected descriptor afterwards: both must have the one layout.
#define SAME_FIELD(a, b) static_assert(offsetof(DeviceFields, a) == offsetof(DeviceDescriptor, b))
// Ties the layout of DeviceFields to DeviceDescriptor at build time and gives the plot, axis,
// device and map records their start-up values. start_plot_state feeds both the static initialiser
// and reset_graphics_state, so a start value added there reaches both; the other records start as
// all zero bytes.
SAME_FIELD(name, name);
SAME_FIELD(x_size, full_size_x);
SAME_FIELD(x_visible, drawing_size_x);
SAME_FIELD(x_character, character_width);
SAME_FIELD(x_units_per_cm, units_per_cm_x);
SAME_FIELD(colour_count, colour_count);
SAME_FIELD(table_size, colour_table_size);
SAME_FIELD(fill_distance, fill_line_spacing);
SAME_FIELD(window, window_index);
SAME_FIELD(unit, unit);
SAME_FIELD(flags, capabilities);
SAME_FIELD(origin, origin);
SAME_FIELD(zoom, zoom);
#undef SAME_FIELD

namespace {

// Fields not set here start at zero, so character_size begins as not set.
constexpr PlotState start_plot_state() {
    PlotState state{};
    state.font = -1;
    state.tick_length = DEFAULT_TICK_LENGTH;
    return state;
}

}  // namespace

PlotState plot_state = start_plot_state();
AxisRecord axis_records[3];
DeviceFields device_fields;
MapState map_state;

// Each text is freed while its descriptor is still in the record; overwriting the record first
// would lose the text. The descriptor of a selected device is not touched, only device_fields.
void reset_graphics_state() {
    string_free(&plot_state.subtitle, 1);
    string_free(&plot_state.title, 1);
    plot_state = start_plot_state();
    for (AxisRecord& axis : axis_records) {
        string_free(&axis.title, 1);
        string_free(axis.tick_names, AXIS_TICK_LIMIT);
        string_free(&axis.tick_format, 1);
        std::memset(static_cast<void*>(&axis), 0, sizeof axis);
    }
    string_free(&device_fields.name, 1);
    std::memset(static_cast<void*>(&device_fields), 0, sizeof device_fields);
    string_free(&map_state.user_projection, 1);
    std::memset(static_cast<void*>(&map_state), 0, sizeof map_state);
}
