// Values of the native controls: reading and setting the values of buttons,
// sliders, text fields, labels, lists, dropdown lists and drawing areas, the
// bitmap of bitmap buttons, a drawing area's view, and pointer tracking.
#pragma once

#include <cstdint>

#include "frontend/widgets/widget_records.h"

// The line separator of text values.
constexpr const char* LINE_SEPARATOR = "\r\n";

VariableRecord* text_field_get_value(WidgetRecord* w);
VariableRecord* drawing_area_get_value(WidgetRecord* w);
VariableRecord* label_get_value(WidgetRecord* w);
void set_button_value(WidgetRecord* w);
void set_slider_value(WidgetRecord* w);
void set_text_value(WidgetRecord* w);
void set_label_value(WidgetRecord* w);
void store_list_value(WidgetRecord* w);
void store_dropdown_value(WidgetRecord* w);
void set_tracking_events(WidgetRecord* w, int32_t on);
VariableRecord* get_drawing_view(WidgetRecord* w);
void set_drawing_view(WidgetRecord* w, int32_t x, int32_t y);

// The widget under the pointer (or null); the widget last under it.
WidgetRecord* track_pointer(WidgetRecord* w);
WidgetRecord* last_pointer_widget();
// Forgets a widget that goes (tracking must not read a freed record).
void forget_pointer_widget(WidgetRecord* w);

PlatformHandle button_bitmap_from_bytes(const VariableRecord* value, int32_t width, int32_t height);
// Fills an edit control with the pieces of a value.
void fill_edit_control(PlatformHandle edit, const VariableRecord* value, int32_t append, int32_t single_line,
                       int32_t at_selection);
void set_list_value(PlatformHandle list, const VariableRecord* value);
int32_t set_dropdown_value(PlatformHandle combo, const VariableRecord* value);
// The lines of a text cut at carriage return and line feed pairs, as a
// string array temporary (one empty string for an empty text).
VariableRecord* text_lines_temporary(const char* text, int32_t length);
