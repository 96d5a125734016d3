// The output files of the file drivers (metafile, pen plotter, raster
// printer, page description): each driver keeps its unit number in a 32-bit
// integer variable, opens its file on that unit for writing, holds the unit
// for the system while it is open and lets go of it before closing.
#pragma once

#include <cstdint>
#include <string>

#include "include/types.h"

// The base name of the default output files (base name, a dot, the
// device's extension).
constexpr const char* DEVICE_FILE_BASE_NAME = "oriel";

// Opens name for writing on the unit whose number the variable holds,
// allocating a pooled number first when it holds 0. The unit becomes the
// system's. open_flags are UnitOpenFlags; record_length 0 means none. A
// failure unwinds with the unit layer's message; a number allocated here is
// returned to the pool first. Returns the unit number.
int32_t device_file_open(VariableRecord* unit_variable, const std::string& name, uint32_t open_flags,
                         int32_t record_length);

// Releases the system's hold on the unit and closes it; with free_number
// the number returns to the pool and the variable becomes 0.
void device_file_close(VariableRecord* unit_variable, bool free_number);

// The default file name of a device: "oriel.<extension>".
std::string device_default_file_name(const char* extension);

// The text of a string keyword (empty when missing).
std::string keyword_text(const StringDescriptor& text);

// A 32-bit integer variable for a unit number (0: none held).
VariableRecord device_unit_variable();
