// How the widget core calls the window-system operations: every stretch
// that works on records and queues runs inside the bracket (slots 0 and 1),
// and an empty slot is skipped with the answer its comment gives.
#pragma once

#include <cstdint>

#include "core/runtime/variables.h"
#include "frontend/widgets/widget_records.h"

inline void window_system_bracket_enter() {
    if (window_system_ops.window_system_enter) window_system_ops.window_system_enter();
}
inline void window_system_bracket_leave() {
    if (window_system_ops.window_system_leave) window_system_ops.window_system_leave();
}

// Enters the bracket for the scope; leaves it on every way out.
struct WindowSystemBracket {
    WindowSystemBracket() { window_system_bracket_enter(); }
    ~WindowSystemBracket() { window_system_bracket_leave(); }
    WindowSystemBracket(const WindowSystemBracket&) = delete;
    WindowSystemBracket& operator=(const WindowSystemBracket&) = delete;
};

// Slot 7: 0 when the slot is empty.
inline int32_t process_window_messages(int32_t wait) {
    return window_system_ops.process_messages ? window_system_ops.process_messages(wait) : 0;
}
// Slot 12.
inline void busy_cursor_slot(int32_t on) {
    if (window_system_ops.widget_state) window_system_ops.widget_state(on);
}
// Slot 3; without a back end the portable destruction alone.
void destroy_widget_through_back_end(WidgetRecord* w);
// Slot 2.
void realise_through_back_end(WidgetRecord* w);

// Refuses a value that cannot be used (undefined, file-associated, a
// structure, a pointer or an object reference) with the usual message.
inline void require_usable(VariableRecord* v) {
    if ((v->flags & VAR_FILE_ASSOCIATED) || numeric_refusal_codes[v->type] != 0) check_variable_usable(v);
}
// A widget id given as a scalar number.
int32_t widget_id_argument(VariableRecord* v);
