// The widget builtin family's tables.
#include <iterator>

#include "frontend/widgets/widget_builtins.h"

namespace {
// Binds the widget builtins' names to the routines that carry them out, in one table for functions
// and one for procedures, which the rest of the program reads through the two descriptors at the
// end. Each row gives the routine, its name, the fewest and most positional arguments, and whether
// keywords are taken.
const BuiltinEntry widget_function_entries[] = {
    {create_container_widget, "WIDGET_BASE", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {create_button_widget, "WIDGET_BUTTON", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {create_slider_widget, "WIDGET_SLIDER", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {create_text_field_widget, "WIDGET_TEXT", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {create_drawing_area_widget, "WIDGET_DRAW", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {create_label_widget, "WIDGET_LABEL", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {create_list_widget, "WIDGET_LIST", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {create_kind7_widget, "WIDGET_STUB", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {create_dropdown_list_widget, "WIDGET_DROPLIST", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {create_table_widget, "WIDGET_TABLE", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {wait_widget_event_builtin, "WIDGET_EVENT", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {query_widget_builtin, "WIDGET_INFO", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
// WIDGET_PROCESS_EVENTS takes neither arguments nor keywords, so its flags stay 0.
const BuiltinEntry widget_procedure_entries[] = {
    {modify_widget_builtin, "WIDGET_CONTROL", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {serve_widget_events_builtin, "WIDGET_PROCESS_EVENTS", 0, 0, 0, 0},
};
}  // namespace

const BuiltinTable widget_builtin_functions = {widget_function_entries,
                                               static_cast<int32_t>(std::size(widget_function_entries))};
// The count comes from the array itself, so a row added above is counted without a second edit.
const BuiltinTable widget_builtin_procedures = {widget_procedure_entries,
                                                static_cast<int32_t>(std::size(widget_procedure_entries))};
