// The erase, flush, cursor, device-settings and window builtins, and the
// keyword table shared by the cursor and image builtins.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/device.h"

// Callers of the cursor and image table.
enum CursorImageCaller : int32_t {
    CURSOR_READ = 1,
    CURSOR_SET = 2,
    IMAGE_DISPLAY = 4,
};

struct CursorImageKeywords {
    int32_t system;          // CoordinateSystem; DEVICE gives 4 here
    int32_t system_given;
    int32_t t3d, t3d_given;
    int32_t no_clip;
    float clip_box[6];
    int32_t clip_given;
    float x_size, y_size;
    int32_t x_size_given, y_size_given;
    int32_t unit;            // 1 centimetres, 3 inches
    float top;
    int32_t top_given;
    int32_t interleave;
    int32_t words;
    int32_t order;
    int32_t order_given;
    float z;
    int32_t z_given;
    int32_t device_mode;     // cursor reading
    int32_t hide_cursor;     // cursor setting
};
extern CursorImageKeywords cursor_keywords;
extern KeywordDescriptor cursor_image_table[];
extern CoordContext cursor_context;

// A position (position = 1) or a size (position = 0) in the keywords'
// system or unit, to device units.
void position_to_device(double x, double y, int32_t position, int32_t* out_x, int32_t* out_y);

// The device modes of CURSOR's wait argument 0..4.
extern const int32_t cursor_wait_codes[5];

VariableRecord* erase_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* flush_graphics_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* set_cursor_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* read_cursor_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* device_settings_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* open_window_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable device_builtin_functions;
extern const BuiltinTable device_builtin_procedures;
