// Graphics devices as the interpreter core sees them: the fields it reads
// and the one operation it calls. The graphics layer owns the full record.
#pragma once

#include <cstdint>

#include "include/types.h"

// Operations of one device, in the order the graphics layer fills them.
// An empty operation is skipped by callers.
struct DeviceOperations {
    // Shows the device's settings; called with the information builtin's
    // argument count and argument vector.
    void (*show_settings)(int32_t argc, VariableRecord** argv);
};

struct DeviceDescriptor {
    const char* name;
    int32_t visible_width;    // device units
    int32_t visible_height;   // device units
    int32_t window_index;     // negative when the device has no window
    int32_t colour_count;
    DeviceOperations operations;
};
