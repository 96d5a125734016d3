// WIDGET_CONTROL, the modification builtin, and its companions: whether
// widget events wait, value-set events, realise notifications.
#include "frontend/widgets/widget_core.h"
#include "frontend/widgets/widget_events.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/widgets/widget_records.h"
#include "frontend/window_utilities.h"
#include "include/builtin_api.h"

int32_t events_pending() {
    for (WidgetRecord* top = widget_root.first_child; top != nullptr; top = top->next_sibling) {
        if (top->state & WIDGET_DYING) continue;
        if (top->state & WIDGET_DESTROY_PENDING) return 1;
        if ((top->state & WIDGET_REALISED) && (top->state & WIDGET_MANAGED) && top->queue_head != nullptr) return 1;
    }
    if (widget_busy_flag) busy_cursor_slot(0);
    return 0;
}
