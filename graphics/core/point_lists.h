// The point-list builtins PLOTS, POLYFILL and CONVERT_COORD, their shared
// keyword table (also read by the text and erase builtins), the segment
// drawer the plot layer uses too, and the software polygon fill used for
// devices without a fill operation.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/device.h"

// Caller bits of the point table.
enum PointCaller : int32_t {
    POINTS_POLYLINE = 1,
    POINTS_TEXT = 2,
    POINTS_ERASE = 4,
    POINTS_CONVERT = 8,
    POINTS_POLYGON = 16,
};

// The targets of the point table that other builtins read.
struct PointKeywords {
    int32_t input_system;      // CoordinateSystem
    int32_t output_system;
    int32_t t3d, t3d_given;
    int32_t no_clip;
    float clip_box[6];
    int32_t clip_given;
    float z;
    VariableRecord* colour;
    int32_t symbol;
    float symbol_size;
    int32_t continue_line;
    int32_t line_fill;
    float spacing;
    float orientation;
    int32_t orientation_given;
    int32_t flat_value;
    VariableRecord* pattern;
    VariableRecord* texture;
    int32_t texture_given;
    uint8_t interpolate;
    uint8_t threshold;
    float alignment;
    float size;
    int32_t font;
    int32_t text_axes;
    VariableRecord* width_output;
};
extern PointKeywords point_keywords;
extern KeywordDescriptor point_table[];
// The context of the call in progress: THICK, LINESTYLE and CHARTHICK store
// into it.
extern CoordContext point_context;

// The colour vector of the call (from COLOR given as an array), or none.
struct ColourVector {
    const int32_t* colours;
    int32_t count;
    VariableRecord* converted;   // released by the caller's clean-up
};

// COLOR: an array becomes the colour vector, a scalar the context colour.
void apply_colour_keyword(CoordContext* context, VariableRecord* colour, ColourVector* vector);
// T3D, NOCLIP and CLIP into the context.
void apply_clip_keywords(CoordContext* context, int32_t t3d, int32_t t3d_given, int32_t no_clip,
                         int32_t clip_given, const float* box, int32_t box_system);

// One segment from the first point to the second, in the given system:
// converted to device integers (unless system is COORD_DEVICE), skipped when
// a conversion fails, clipped to the context's clip rectangle, drawn with
// the device's draw-line operation.
void draw_polyline(const float* first, const float* second, const CoordContext* context, int32_t system);
// Whether the context's x axis is map-projected (type 3).
bool on_map_axis(const CoordContext* context);
void draw_device_segment(const DevicePoint* from, const DevicePoint* to, const CoordContext* context);
// The same for points in real device coordinates (x, y, z, w): an end far
// beyond any page is first moved along the segment onto a box within the
// devices' reach, so that the line keeps its direction.
void draw_device_float_segment(const float* from, const float* to, const CoordContext* context);

// The fill used in place of a device's own (flat, line and pattern modes).
void software_fill_polygon(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill);

VariableRecord* draw_polyline_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* fill_polygon_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* convert_coordinates_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable point_list_functions;
extern const BuiltinTable point_list_procedures;
