// The widget builtin family: creation (WIDGET_BASE .. WIDGET_TABLE),
// WIDGET_CONTROL, WIDGET_EVENT, WIDGET_INFO and the procedure that serves
// pending widget events.
#pragma once

#include "include/builtin.h"

// Declares the routines behind the widget builtins and the two tables that publish them. The
// routines share one signature, arguments plus a keyword string, because the tables hold their
// addresses in one kind of entry; a new builtin therefore needs a declaration here and a row in
// the matching table.
extern const BuiltinTable widget_builtin_functions;
extern const BuiltinTable widget_builtin_procedures;

VariableRecord* create_container_widget(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* create_button_widget(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* create_slider_widget(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* create_text_field_widget(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* create_drawing_area_widget(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* create_label_widget(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* create_list_widget(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* create_kind7_widget(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* create_dropdown_list_widget(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* create_table_widget(int32_t argc, VariableRecord** argv, const char* keywords);
// Listed in the procedure table, yet it has the functions' return type so that its address fits
// the same entry; it returns null.
VariableRecord* modify_widget_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* wait_widget_event_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* query_widget_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* serve_widget_events_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
