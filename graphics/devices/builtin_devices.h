// The built-in devices the registry enters at start-up, in table order:
// Z (Z-buffer), CGM (metafile), HP (pen plotter), PCL (raster printer), PS
// (page description), WIN (display), NULL (no output), PRINTER (system
// printer). The file drivers' descriptors carry their sizes and
// capabilities; their operations are filled in where each driver is built.
#pragma once

#include <cstdint>

#include "include/device.h"

constexpr int32_t BUILTIN_DEVICE_COUNT = 8;
extern DeviceDescriptor* const builtin_devices[BUILTIN_DEVICE_COUNT];

extern DeviceDescriptor zbuffer_descriptor;
extern DeviceDescriptor display_descriptor;
extern DeviceDescriptor metafile_descriptor;
extern DeviceDescriptor plotter_descriptor;
extern DeviceDescriptor raster_printer_descriptor;
extern DeviceDescriptor page_descriptor;

// Fills a zeroed descriptor with the display's base record (the display
// driver libraries receive a copy of it); null when it cannot.
DeviceDescriptor* fill_display_descriptor(DeviceDescriptor* record);
