// The system printer (the PRINTER device) and the printer settings the
// print dialogs read and change.
//
// The device draws a page through the window system's printer drawing: a
// device context (the print dialog's, or one made for the default printer)
// with a page bitmap selected, drawn with pens in the shared colour table's
// colours; true-colour images keep their colours beside the page's colour
// indices. A page ends at an erase and at exit; it is then sent as a
// PostScript job (an indexed-colour image of the page, or an RGB image when
// true-colour images are on it) where raw printing sends its jobs
// (ORIEL_PRINTER: a file the job is appended to, or "|COMMAND"), or into the
// file the print dialog's print-to-file choice named.
#pragma once

#include <cstdint>
#include <string>

#include "include/device.h"
#include "include/types.h"
#include "platform/dialog_boxes.h"
#include "platform/platform_handles.h"

constexpr int32_t PRINTER_DEFAULT_DPI = 150;
constexpr int32_t PRINTER_DEFAULT_WIDTH_MM = 216, PRINTER_DEFAULT_HEIGHT_MM = 279;   // letter
// The name of the default printer (the device names' first text).
constexpr const char* DEFAULT_PRINTER_NAME = "Oriel page printer";

// The printer settings: device mode, device names, the device context the
// print dialog returned (0: one is made for the page) and the file a job
// printed to a file goes into (empty: the spooler).
struct PrinterSettings {
    PlatformHandle device_mode;
    PlatformHandle device_names;
    PlatformHandle dc;
    std::string output_file;
};
// The default printer's settings (made on first use).
PrinterSettings* default_printer_settings();

// Handles for the print dialogs: the default printer's device mode and
// names (made on first use, owned by the settings).
PlatformHandle printer_device_mode();
PlatformHandle printer_device_names();
// New settings (the copies dialog's): the handles are taken over, the old
// ones freed. A page in progress keeps its size.
void set_printer_settings(PlatformHandle device_mode, PlatformHandle device_names);
void set_object_printer_settings(VariableRecord* object, PlatformHandle device_mode, PlatformHandle device_names);
// The print dialog's choices taken over: its device context, both handles
// and the output file (null: the spooler).
void apply_print_dialog(PlatformHandle dc, PlatformHandle device_mode, PlatformHandle device_names, const char* file);
void apply_object_print_dialog(VariableRecord* object, PlatformHandle dc, PlatformHandle device_mode,
                               PlatformHandle device_names, const char* file);
// Non-zero while the printer has a page in progress: its settings cannot
// change under it.
int32_t printer_object_busy(VariableRecord* object);
// After a set-up: the page size follows the new settings.
void refresh_printer_object(VariableRecord* object);

// The copies in a device mode (1 when none is set).
int32_t device_mode_copies(PlatformHandle device_mode);
// The printer name of device names (at most limit - 1 characters).
std::string device_names_printer(PlatformHandle device_names, size_t limit);

// Fills the PRINTER descriptor's sizes and operations.
void system_printer_install(DeviceDescriptor* d);
// Ends the page in progress (sends it when anything was drawn).
void system_printer_end_page();
// The number of pages sent so far in this process.
int32_t system_printer_pages_sent();
