// The display device's event pump.
#include "graphics/devices/display_event_pump.h"

#include "graphics/devices/display_device.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"

void display_event_pump(int32_t mode) {
    QueuedMessage message;
    if (mode == 0 && !peek_message(&message, 0, PM_NOREMOVE)) wait_message();
    dispatch_pending_messages();
    // A window resized by the user meanwhile is drawn at its new size.
    follow_current_window_size();
}
