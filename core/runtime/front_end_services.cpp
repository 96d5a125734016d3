// Stand-ins for the front-end and graphics state the core reads, until the
// graphics layer and the front end provide their own.
#include "core/runtime/front_end_services.h"

DeviceDescriptor* current_device = nullptr;

DeviceDescriptor* deferred_update_device = nullptr;

int32_t run_deferred_device_update(bool keep) {
    DeviceDescriptor* device = deferred_update_device;
    if (device == nullptr || device->operations.deferred_update == nullptr) return 0;
    if (!keep) deferred_update_device = nullptr;
    return device->operations.deferred_update();
}

TerminalSize terminal_size = {24, 80};

uint8_t non_interactive_mode = 0;
uint8_t quiet_start = 0;
uint8_t output_capture_flag = 0;

WindowSystemOps window_system_ops = {};
