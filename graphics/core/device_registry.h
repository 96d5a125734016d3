// The device registry: the built-in devices, optional display driver
// libraries, device selection and SET_PLOT.
//
// device_table and display_driver_table (core/runtime/names_dictionaries.h) maps a device name to its
// DeviceDescriptor and is the only table selection searches;
// display_driver_table holds the display's base descriptor and those that
// display driver libraries return, and only find_device reads it.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/device.h"

struct Dictionary;

// The display's base descriptor (filled by the display device at start-up).
extern DeviceDescriptor* display_base_descriptor;

// Builds both tables once; later calls return at once.
void init_device_table();

// Interns the name (intern flags as intern_name takes them) and enters the
// descriptor in device_table, replacing one of the same name, then calls its
// initialise operation. 1, or 0 when interning or insertion failed.
int32_t register_device(DeviceDescriptor* descriptor, int32_t intern_flags, int32_t action);
int32_t register_display_driver(DeviceDescriptor* descriptor, int32_t action);
// For a descriptor exported as data by an external library.
int32_t register_device_driver(DeviceDescriptor* descriptor, int32_t action);
// The display_driver_table entry of exactly that name, or null.
DeviceDescriptor* find_device(const char* name);

// Makes the named device current (first 127 characters, any case); 1, or 0
// when no device has that name (nothing changes).
int32_t select_device(const char* name);

// The background and drawing colours a device starts with: the last colour
// and 0 on an inverted device, else the reverse. Selection sets them, and so
// does a device whose colour count or inversion changes while it is current.
void set_default_colours(const DeviceDescriptor* device);

// The device to select at start-up: the value of ORIEL_DEV when it names a
// device (else message -321 and the built-in default), or the default.
const char* default_device_name();

// The entry point of the display driver library of that name, looked for
// only under the installation directory, or null.
typedef DeviceDescriptor* (*DisplayDriverEntry)(DeviceDescriptor* base);
DisplayDriverEntry load_driver_library(const char* name);

// The file name a driver library of that name has under the installation
// directory (empty when the installation directory is not known).
void driver_library_path(const char* name, char* buffer, int32_t size);

// Stretches the first old entries of the colour table to new entries.
void stretch_colour_table(int32_t old_size, int32_t new_size);

// SET_PLOT, name, COPY=, INTERPOLATE=
VariableRecord* select_device_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable device_registry_procedures;
