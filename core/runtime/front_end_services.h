// The few front-end and graphics services the interpreter core reads: the
// current device, its deferred update, the window-system operations, the
// console's size and the front end's mode bytes.
#pragma once

#include <cstdint>

#include "include/device.h"
#include "include/window_ops.h"

// The selected graphics device; null while no device is selected.
extern DeviceDescriptor* current_device;

// The device whose deferred update (its operation slot 6) is armed, or null.
// The graphics layer arms the current device's before it draws.
extern DeviceDescriptor* deferred_update_device;

// Runs the current device's armed deferred update (disarming it unless keep
// is non-zero) and returns its result; 0 when none is armed or no device
// exists. Callers ignore the result.
int32_t run_deferred_device_update(bool keep);

// The console's size, kept from the host's front-end parameters. The pager
// and the terminal widths of the console output layer read it.
struct TerminalSize {
    int32_t lines;
    int32_t columns;
};
extern TerminalSize terminal_size;   // 24 lines of 80 columns until the host says otherwise

// Mode bytes set by the front end before the interpreter starts.
extern uint8_t non_interactive_mode;   // return from the interactive loop instead of reading the terminal
extern uint8_t quiet_start;            // no start-up notices
extern uint8_t output_capture_flag;    // a command given alone has its output captured
