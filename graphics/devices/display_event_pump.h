// The display device's event pump, the default body of HOOK_PUMP_EVENTS:
// mode 0 waits until a window message comes (or nothing ever can) and
// dispatches what is queued; mode 1 only dispatches what is queued.
#pragma once

#include <cstdint>

void display_event_pump(int32_t mode);
