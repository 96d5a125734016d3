// The event structures delivered to user code, the event wait and the
// query builtin. Every event image begins with the widget id, the top-level
// id and the handler id (32-bit integers at bytes 0, 4 and 8); the fields
// after them sit at the offsets below, which are those of the structure
// definitions, so that a structure's data is a byte copy of the image.
#pragma once

#include <cstdint>

#include "frontend/widgets/widget_records.h"

enum WidgetEventOffsets : int32_t {
    EVENT_AT_ID = 0,
    EVENT_AT_TOP = 4,
    EVENT_AT_HANDLER = 8,
    EVENT_AT_TYPE = 12,            // i16 event type of text-field, drawing-area and table events
    // tracking and focus: ENTER (i16)
    EVENT_AT_ENTER = 12,
    // containers: X, Y (i16)
    EVENT_AT_BASE_X = 12, EVENT_AT_BASE_Y = 14,
    // buttons: SELECT (i32)
    EVENT_AT_SELECT = 12,
    // sliders: VALUE (i32), DRAG (i16)
    EVENT_AT_SLIDER_VALUE = 12, EVENT_AT_SLIDER_DRAG = 16,
    // text fields: TYPE, OFFSET (i32), then CH (byte) / STR (string) / LENGTH (i32)
    EVENT_AT_TEXT_OFFSET = 16, EVENT_AT_TEXT_CH = 20, EVENT_AT_TEXT_STR = 24, EVENT_AT_TEXT_LENGTH = 20,
    // drawing areas: TYPE, X, Y (i16), PRESS, RELEASE (bytes), CLICKS (i32)
    EVENT_AT_DRAW_X = 14, EVENT_AT_DRAW_Y = 16, EVENT_AT_DRAW_PRESS = 18, EVENT_AT_DRAW_RELEASE = 19,
    EVENT_AT_DRAW_CLICKS = 20,
    // lists: INDEX, CLICKS (i32); dropdown lists: INDEX
    EVENT_AT_LIST_INDEX = 12, EVENT_AT_LIST_CLICKS = 16,
    // tables: TYPE, then by type
    EVENT_AT_TABLE_OFFSET = 16, EVENT_AT_TABLE_CH = 20, EVENT_AT_TABLE_CH_X = 24, EVENT_AT_TABLE_CH_Y = 28,
    EVENT_AT_TABLE_LENGTH = 20, EVENT_AT_TABLE_X = 24, EVENT_AT_TABLE_Y = 28,
    EVENT_AT_TABLE_SEL_LEFT = 16, EVENT_AT_TABLE_SEL_TOP = 20, EVENT_AT_TABLE_SEL_RIGHT = 24,
    EVENT_AT_TABLE_SEL_BOTTOM = 28,
    EVENT_AT_TABLE_COL = 16, EVENT_AT_TABLE_WIDTH = 20,
    EVENT_AT_TABLE_STR = 16, EVENT_AT_TABLE_STR_X = 32, EVENT_AT_TABLE_STR_Y = 36,
};

// Event types of text fields and tables.
enum TextEventType : int16_t { TEXT_EVENT_CH = 0, TEXT_EVENT_STR = 1, TEXT_EVENT_DEL = 2, TEXT_EVENT_SEL = 3 };
enum TableEventType : int16_t {
    TABLE_EVENT_CH = 0, TABLE_EVENT_DEL = 2, TABLE_EVENT_TEXT_SEL = 3, TABLE_EVENT_CELL_SEL = 4,
    TABLE_EVENT_COL_WIDTH = 7, TABLE_EVENT_INVALID_ENTRY = 8,
};

// Stores into an event image (unaligned-safe).
void event_put_i16(WidgetEvent* event, int32_t offset, int16_t value);
void event_put_i32(WidgetEvent* event, int32_t offset, int32_t value);
void event_put_byte(WidgetEvent* event, int32_t offset, uint8_t value);
// A string field: the event owns a copy of the text until it is delivered
// or released.
void event_put_string(WidgetEvent* event, int32_t offset, const char* text, int32_t length);
int16_t event_get_i16(const WidgetEvent* event, int32_t offset);
int32_t event_get_i32(const WidgetEvent* event, int32_t offset);

// The event wait (WIDGET_EVENT and its internal form).
VariableRecord* wait_widget_event(int32_t argc, VariableRecord** argv, const char* keywords, int32_t internal);
void serve_widget_events();
WidgetEvent* take_widget_event(WidgetRecord* w, int32_t* destroyed);
VariableRecord* build_event_structure(WidgetEvent* event, int32_t kind);
int32_t validate_event_structure(VariableRecord* value, const char* routine_name);
int32_t destroy_pending_widgets(WidgetRecord** records, int32_t count, VariableRecord* output);
int32_t manager_activity_test(int32_t mode);
// Queues a value-set event of the structure (moved or copied).
void send_value_event(WidgetRecord* w, VariableRecord* structure, bool move);
void call_realise_notifications(WidgetRecord* w);
