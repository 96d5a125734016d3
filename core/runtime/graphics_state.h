// The graphics state as the interpreter core keeps it until the graphics
// layer takes it over: the plot state, the three axis records, the device
// fields and the map projection state. The system variables !P, !X, !Y, !Z,
// !D and !MAP lie over these records: the leading fields of each are laid out
// exactly as the structure the system variable declares, so a tag of the
// structure is the record field of the same name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/types.h"

// The plot state (!P, structure !PLT). The fields after channel are not
// tags of !PLT.
struct PlotState {
    int32_t background;
    float character_size;      // the character-size factor; 0 means not set
    float character_thickness;
    int32_t clip[6];           // x0, y0, x1, y1 device units, z0, z1 thousandths
    int32_t color;
    int32_t font;              // -1 selects the stroke fonts
    int32_t line_style;
    int32_t multi[5];          // plots left, columns, rows, layers, order
    int32_t no_clip;
    int32_t no_erase;
    int32_t nsum;
    float position[4];
    int32_t psym;
    float region[4];
    StringDescriptor subtitle;
    float symbol_size;
    float transform[16];       // 4 by 4
    int32_t t3d;
    float thickness;
    StringDescriptor title;
    float tick_length;         // 0.02 by default; 1.0 or more draws grid lines,
                               // negative draws ticks outward
    int32_t channel;
    // Not visible through !P: the character sizes in normal units, in the
    // order first x, first y, second x, second y. A non-zero second x word
    // means the width pair is set, a non-zero second y word the height pair.
    float character_sizes[4];
};

// The byte length of the !PLT element (the fields up to channel).
constexpr int32_t PLOT_STATE_TAG_BYTES =
    static_cast<int32_t>(offsetof(PlotState, channel) + sizeof(int32_t));

constexpr int32_t AXIS_TICK_LIMIT = 60;

// One axis record (!X, !Y, !Z, structure !AXIS). The fields after
// tick_format are not tags of !AXIS.
struct AxisRecord {
    StringDescriptor title;
    int32_t type;              // the first style word (bit 0: logarithmic)
    int32_t style;             // the second style word (bits 0 and 2 are mapped into !TYPE)
    int32_t ticks;
    float tick_length;
    float thickness;
    float range[2];
    float crange[2];
    float scale[2];
    float margin[2];
    float outer_margin[2];
    float window[2];
    float region[2];
    float character_size;
    int32_t minor;
    float tick_values[AXIS_TICK_LIMIT];
    StringDescriptor tick_names[AXIS_TICK_LIMIT];
    int32_t grid_style;
    StringDescriptor tick_format;
    // Not visible through !X, !Y, !Z: the default character sizes in normal
    // units (first and second form), used while the plot state's pair is not set.
    float default_character_sizes[2];
};

constexpr int32_t AXIS_RECORD_TAG_BYTES =
    static_cast<int32_t>(offsetof(AxisRecord, tick_format) + sizeof(StringDescriptor));

// The leading data fields of a device descriptor as !D shows them
// (structure !DEVICE).
struct DeviceFields {
    StringDescriptor name;
    int32_t x_size, y_size;            // full size
    int32_t x_visible, y_visible;      // drawing size
    int32_t x_character, y_character;  // character size
    float x_units_per_cm, y_units_per_cm;
    int32_t colour_count;
    int32_t table_size;
    int32_t fill_distance;
    int32_t window;
    int32_t unit;                      // the file unit of a file device
    int32_t flags;                     // capability word
    int32_t origin[2];
    int32_t zoom[2];
};

// The map projection state (!MAP, structure !MAP).
struct MapState {
    int32_t projection;
    int32_t simple;
    int32_t fill_method;
    StringDescriptor user_projection;
    double p0_longitude, p0_latitude;
    double sin_o, cos_o;
    double rotation, sin_r, cos_r;
    double uv[2];
    double pole[7];
    double segment_length;
    double p[7];
    double pipeline[64];   // 8 by 8
    double robinson_y[20];
    double robinson_x[20];
};

enum AxisIndex : int32_t { AXIS_X = 0, AXIS_Y = 1, AXIS_Z = 2 };

extern PlotState plot_state;
extern AxisRecord axis_records[3];
extern DeviceFields device_fields;   // !D while no device has taken it over
extern MapState map_state;

// The plot state's tick length values that the packed plot flags choose.
constexpr float DEFAULT_TICK_LENGTH = 0.02f;
constexpr float OUTWARD_TICK_LENGTH = -0.02f;
constexpr float GRID_TICK_LENGTH = 1.0f;

// Sets the records to their start-up values (texts freed first).
void reset_graphics_state();
