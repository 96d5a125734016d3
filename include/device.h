// Graphics devices: the descriptor of one output device, its operation
// table, and the records the device-independent layer hands to the
// operations. The graphics layer (graphics/core) converts positions to device
// units, clips them and calls these operations; a device (graphics/devices)
// fills a descriptor with its sizes, capabilities and operations.
//
// The leading data fields of DeviceDescriptor are also the storage of the
// system variable !D (structure !DEVICE): their order and widths are fixed,
// and device selection points !D at the selected descriptor.
#pragma once

#include <cstdint>

#include "include/types.h"

struct AxisRecord;

// Capability bits of DeviceDescriptor::capabilities.
enum DeviceCapability : uint32_t {
    DEVICE_SCALES_IMAGES = 0x00001,       // image display honours a requested size
    DEVICE_ROTATES_TEXT = 0x00002,        // rotated hardware text in one call
    DEVICE_HARDWARE_FILL = 0x00020,       // reported only; follows the fill operation
    DEVICE_LEFT_TEXT_ONLY = 0x00040,      // the caller aligns hardware text
    DEVICE_READS_RASTER = 0x00080,        // raster read-back allowed
    DEVICE_HAS_CURSOR = 0x00100,          // the device has its own cursor
    DEVICE_INVERTED = 0x00200,            // background is the last colour, drawing colour 0
    DEVICE_FILLS_PATTERNS = 0x00800,      // the fill operation also does line fills
    DEVICE_TEXT_COMMANDS = 0x01000,       // hardware text takes embedded '!' commands
    DEVICE_CONNECTS_FILL_LINES = 0x02000, // solid fills drawn as lines form one path
    DEVICE_WORD_RASTER = 0x04000,         // the raster operation accepts 16-bit data
    DEVICE_DEPTH = 0x20000,               // polygon vertices carry depth
};

// A position in device units: x and y integers, z the normal depth (copied
// unchanged by clipping), w 1.0 or the homogeneous w of a 3-D transformation.
struct DevicePoint {
    int32_t x;
    int32_t y;
    float z;
    float w;
};

// An inclusive rectangle in device units.
struct ClipRectangle {
    int32_t x0, y0, x1, y1;
};

// The per-call conversion and drawing context, built from the plot state.
// It begins with the line attributes (colour, thickness, line style), which
// is all a device's draw-line operation reads.
struct CoordContext {
    int32_t colour;
    float thickness;
    int32_t line_style;          // 0 solid, 1..5 dash styles
    const float* transform;      // 4 x 4 matrix, four groups of four; null when 3-D is off
    const ClipRectangle* clip;   // null when not clipping
    AxisRecord* axes[3];         // x, y, z
    int32_t channel;
};

// Text attributes of the hardware-text operation.
struct TextAttributes {
    int32_t font;          // below 0 stroke fonts, 0 and above hardware font
    int32_t text_axes;
    float size;            // 0 means 1.0
    float orientation;     // degrees counter-clockwise
    float alignment;       // 0 left, 0.5 centred, 1 right
};

// The record of the cursor operation.
struct CursorState {
    int32_t x, y;          // device units
    int32_t button;
};

enum PolygonFillMode : int32_t {
    FILL_FLAT = 0,
    FILL_LINES = 1,
    FILL_PATTERN = 2,
    FILL_VERTEX_COLOURS = 3,
    FILL_TEXTURE = 4,
};

struct RasterRequest;

// The record handed to a fill operation.
struct PolygonFill {
    int32_t mode;                     // PolygonFillMode
    CoordContext* context;            // colour, thickness, line style, channel
    void* operation;                  // the operation the software fill uses (draw line or raster)
    union {
        int32_t flat_value;           // flat: the flat-fill keyword value
        float angle;                  // line fill: radians
        const uint8_t* pattern;       // pattern modes: pattern bytes
    } parameter;
    int32_t spacing_or_width;         // line fill: spacing in device units; pattern: width
    union {
        float cosine;                 // line fill: cached cosine
        int32_t height;               // pattern: height (1 for a vector)
    } cosine_or_height;
    union {
        float sine;                   // line fill: cached sine
        const float* texture;         // texture mode: (u, v) per vertex
    } sine_or_texture;
    float* inverse_w;                 // pattern modes: 1/w per vertex
    uint8_t interpolate;              // texture: bilinear interpolation
    uint8_t threshold;                // texture: colours below it leave the pixel
    const float* z;                   // per-vertex depth on a DEVICE_DEPTH device, else null
    const int32_t* colours;           // per-vertex colours (mode 3)
    int32_t trig_cached;              // line fill: cosine and sine are valid
};

// The record of a raster transfer.
struct RasterRequest {
    uint16_t x_size_given, y_size_given;
    int32_t display_width;
    int32_t display_height;
    int32_t channel;
    int32_t order;             // non-zero: top row first
    int32_t channel_stride;    // on input the interleave (0 none, 1 pixel, 2 line, 3 plane)
    int32_t pixel_stride;
    int32_t row_stride;
    int32_t scratch;           // non-zero: the device may overwrite the buffer
    int32_t element_type;      // 1 bytes, 2 16-bit words (on input the 16-bit flag)
};

typedef VariableRecord* (*DeviceKeywordOperation)(int32_t argc, VariableRecord** argv, const char* keywords);
typedef VariableRecord* (*DeviceArgumentOperation)(int32_t argc, VariableRecord** argv);

// The seventeen operations of a device, in slot order. A null slot means the
// device lacks the operation; callers raise -366 or skip it as they say.
struct DeviceOperations {
    // 1: a segment, already clipped to the context's clip rectangle.
    void (*draw_line)(const DevicePoint* from, const DevicePoint* to, const CoordContext* context);
    // 2: hardware text; returns the width drawn in device units.
    int32_t (*draw_text)(const DevicePoint* position, const CoordContext* context,
                         const TextAttributes* attributes, const char* text);
    // 3: erase to the context's colour (and channel).
    void (*erase)(const CoordContext* context);
    // 4: set or read the cursor; reading modes fill the record.
    void (*cursor)(int32_t mode, CursorState* state);
    // 5: fill a polygon (x and y vectors of n device units).
    void (*fill_polygon)(int32_t* x, int32_t* y, int32_t n, PolygonFill* fill);
    // 6: the deferred update, armed by every graphics builtin.
    int32_t (*deferred_update)();
    // 7: empty the device's buffers.
    void (*flush)();
    // 8: take entries first .. first + count - 1 of the shared colour table.
    void (*load_colour_table)(int32_t first, int32_t count);
    // 9: write (write = 1) or read a rectangle; x, y is the lower-left corner.
    void (*raster)(void* buffer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t write,
                   RasterRequest* request);
    // 10: the DEVICE builtin's keywords.
    DeviceKeywordOperation device_keywords;
    // 11: prints the settings (the information listing's two arguments).
    void (*show_settings)(int32_t argc, VariableRecord** argv);
    // 12: called once when the descriptor is registered.
    void (*initialise)();
    // 13: open a window (0, null, null for a default window).
    DeviceKeywordOperation open_window;
    // 14..17: the window builtins (delete, show, set, menu).
    DeviceArgumentOperation operation1;
    DeviceKeywordOperation operation2;
    DeviceArgumentOperation operation3;
    DeviceKeywordOperation operation4;
};

struct DeviceDescriptor {
    StringDescriptor name;              // upper case
    int32_t full_size_x, full_size_y;   // the whole raster
    int32_t drawing_size_x, drawing_size_y;   // what normal 0..1 spans
    int32_t character_width, character_height;
    float units_per_cm_x, units_per_cm_y;
    int32_t colour_count;
    int32_t colour_table_size;
    int32_t fill_line_spacing;
    int32_t window_index;               // negative when no window is open
    int32_t unit;                       // the open output file of a file device, else 0
    uint32_t capabilities;              // DeviceCapability bits
    int32_t origin[2];
    int32_t zoom[2];
    float aspect_ratio;                 // drawing size x / y, set on selection
    DeviceOperations operations;
};
