// The subclass procedures in front of the standard controls: they turn a
// control's messages and notifications into events of its widget, keep the
// auxiliary windows in step and pass the rest to the control's standard
// procedure.
#pragma once

#include <cstdint>

#include "frontend/widgets/widget_records.h"
#include "platform/frame_windows.h"

enum SubclassKind : int32_t {
    SUBCLASS_BUTTON, SUBCLASS_PULLDOWN, SUBCLASS_SLIDER, SUBCLASS_TEXT, SUBCLASS_LIST, SUBCLASS_DROPDOWN,
    SUBCLASS_LABEL, SUBCLASS_KIND_COUNT,
};

// Puts the kind's subclass in front of the window; the first subclassing of
// a kind remembers the procedure it replaces.
void install_subclass(PlatformHandle window, int32_t kind);
// The standard procedure a kind's subclass passes messages to.
WindowProcedure standard_procedure(int32_t kind);

intptr_t button_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t pulldown_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t slider_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t text_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t list_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t dropdown_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t label_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// The edit control's selection (start out, length out); the length.
int32_t text_selection(WidgetRecord* w, int32_t* start, int32_t* length);
// 1 when the selection differs from the last reported one (now recorded).
int32_t selection_changed(WidgetRecord* w, int32_t start, int32_t length);

// The widget a window is tied to (window property 1), or null.
WidgetRecord* widget_of_window(PlatformHandle window);
// Ties a window to its widget (message -2 naming the step when it fails).
void tie_window(PlatformHandle window, WidgetRecord* w, const char* step);
// Stores a window property (message -2 naming the step when it fails).
void store_window_property(PlatformHandle window, int32_t code, intptr_t value, const char* step);
// Queues an event of the special kind on w (bit 0x01 of event_state_word
// cleared first).
WidgetEvent* queue_widget_event(WidgetRecord* w, int32_t special_kind);
// The slider's value label shows the value.
void show_slider_value(WidgetRecord* w);
