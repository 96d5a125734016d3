// The graphics layer's own state beside the plot and axis records of the
// core (core/runtime/graphics_state.h, which !P, !X, !Y, !Z lie over): the
// shared colour table, the deferred device update, the default z of points,
// and the start-up of the graphics layer.
#pragma once

#include <cstdint>

#include "include/device.h"
#include "include/message_codes.h"

// Three planes of 256 intensities: red, green, blue; entry i is colour index i.
struct ColourTable {
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
};
extern ColourTable colour_table;

// The z of points given without one (the plot layer's default z, a normal
// z coordinate) and whether the plot call in progress was given it.
extern float plot_default_z;
extern int32_t plot_default_z_given;

// Start-up of the graphics layer: grey-ramp colour table, the device
// registry, the default device selected, axis scaling and margins, tick
// length and font. Called once after the system variables exist.
int32_t initialise_graphics_state();

// Arms the current device's deferred update (disarms when it has none).
// Every graphics builtin calls it before it draws.
void arm_deferred_device_update();

// When the current device has no open window and can open one, opens a
// default window.
void open_default_window_if_none();

// The current device, or message -365 when none is selected.
DeviceDescriptor* require_device();

// The current device's operation, or message -366 when it lacks it.
template <typename Operation> Operation require_operation(Operation operation) {
    if (operation == nullptr) raise_error(MC_DEVICE_OPERATION, MSG_ERROR);
    return operation;
}

// Entry points for external code.
void* graphics_plot_state_address();
uint8_t* graphics_colour_table_address();
void graphics_external_enter();
void graphics_external_leave();
