// The operations through which the portable widget core reaches the window
// system. Only the slots the interpreter core calls are named here; the
// front end fills the table.
#pragma once

#include <cstddef>
#include <cstdint>

// Slot 12: switches a widget-layer state on (1) or off (0). The message
// system calls it with 0 before every unwinding message.
typedef void (*WidgetStateOperation)(int32_t on);

constexpr int32_t WINDOW_OPS_WIDGET_STATE = 12;

struct WindowSystemOps {
    void* reserved_0_11[12];                // slots 0 .. 11
    WidgetStateOperation widget_state;      // slot 12; may be empty
};
static_assert(offsetof(WindowSystemOps, widget_state) == WINDOW_OPS_WIDGET_STATE * sizeof(void*));

// The table in use; its slots are empty until the front end fills them.
extern WindowSystemOps window_system_ops;
