// Start-up of the graphics layer and its shared state.
#include "graphics/core/graphics_startup.h"

#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "graphics/core/device_registry.h"

// Sets up and holds the state the drawing builtins share, and gives them their checks on the
// current device. initialise_graphics_state builds the device tables before it selects a device,
// because selection searches them.
ColourTable colour_table;
float plot_default_z = 0.0f;
int32_t plot_default_z_given = 0;

int32_t initialise_graphics_state() {
    // Entry i becomes the grey (i, i, i).
    for (int32_t i = 0; i < 256; ++i)
        colour_table.red[i] = colour_table.green[i] = colour_table.blue[i] = static_cast<uint8_t>(i);
    init_device_table();
    select_device(default_device_name());
    AxisRecord& x = axis_records[AXIS_X];
    x.margin[0] = 10.0f;
    x.margin[1] = 3.0f;
    x.scale[0] = 0.0f;
    x.scale[1] = 1.0f;
    AxisRecord& y = axis_records[AXIS_Y];
    y.scale[0] = 0.0f;
    y.scale[1] = 1.0f;
    y.margin[0] = 4.0f;
    y.margin[1] = 2.0f;
    AxisRecord& z = axis_records[AXIS_Z];
    z.scale[0] = 0.0f;
    z.scale[1] = 1.0f;
    plot_state.tick_length = DEFAULT_TICK_LENGTH;
    plot_state.font = -1;
    return 0;
}

void arm_deferred_device_update() {
    // Storing null disarms an update left armed for another device.
    deferred_update_device =
        current_device != nullptr && current_device->operations.deferred_update != nullptr ? current_device : nullptr;
}

void open_default_window_if_none() {
    DeviceDescriptor* device = current_device;
    // A negative window_index means no window is open. Without a device this returns quietly,
    // whereas require_device raises a message.
    if (device == nullptr || device->window_index >= 0 || device->operations.open_window == nullptr) return;
    device->operations.open_window(0, nullptr, nullptr);
}

DeviceDescriptor* require_device() {
    if (current_device == nullptr) raise_error(MC_NO_CURRENT_DEVICE, MSG_ERROR);
    return current_device;
}

void* graphics_plot_state_address() { return &plot_state; }
// The address of the red plane also reaches the others: green starts 256 bytes on, blue 512.
uint8_t* graphics_colour_table_address() { return colour_table.red; }
void graphics_external_enter() {}
void graphics_external_leave() {}
