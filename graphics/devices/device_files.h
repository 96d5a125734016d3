// The output files of the file drivers (metafile, pen plotter, raster
// printer, page description): each driver keeps its unit number in a 32-bit
// integer variable, opens its file on that unit for writing, holds the unit
// for the system while it is open and lets go of it before closing.
#pragma once

#include <cstdint>
#include <string>

#include "core/session/startup.h"
#include "include/recovery_point.h"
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

// Refuses a page length keyword (a size or an offset, when given) that is
// NaN or beyond any page: it would overflow the device coordinates.
void check_page_length(int32_t given, float value, const char* keyword);
// The same for a page size, which must also come to at least one device
// unit at units_per_length device units per unit of the value: a page of no
// size leaves nothing to draw on and divides by zero.
void check_page_size(int32_t given, float value, double units_per_length, const char* keyword);

// A 32-bit integer variable for a unit number (0: none held).
VariableRecord device_unit_variable();

// Writes the end of a file (write_end), then marks it closed (closed), also
// when writing the end unwinds: a file is never left half open.
template <typename WriteEnd, typename Closed> void device_file_finish(WriteEnd write_end, Closed closed) {
    try {
        write_end();
    } catch (UnwindSignal&) {
        closed();
        throw;
    }
    closed();
}

// An exit handler's close: a failure has been reported and must not unwind
// out of the exit handlers.
template <typename Close> void device_exit_quietly(Close close) {
    try {
        close();
    } catch (UnwindSignal&) {
    }
}

// The start of a driver's open: a file still open is closed first, keeping
// its unit number (close_keeping); otherwise the driver's exit handler is
// added once (registered is the driver's flag).
template <typename CloseKeeping>
void device_file_before_open(bool is_open, CloseKeeping close_keeping, void (*exit_handler)(), uint8_t* registered) {
    if (is_open) {
        close_keeping();
    } else if (!*registered) {
        add_exit_handler(exit_handler);
        *registered = 1;
    }
}
