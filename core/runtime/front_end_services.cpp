// Stand-ins for the front-end and graphics state the core reads, until the
// graphics layer and the front end provide their own.
#include "core/runtime/front_end_services.h"

DeviceDescriptor* current_device = nullptr;

// No device has a deferred update yet: the graphics layer arms them.
int32_t run_deferred_device_update(bool keep) {
    (void)keep;
    return 0;
}

TerminalSize terminal_size = {24, 80};

uint8_t non_interactive_mode = 0;
uint8_t quiet_start = 0;
uint8_t output_capture_flag = 0;

WindowSystemOps window_system_ops = {};
