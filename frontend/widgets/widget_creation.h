// The creation builtins' keyword values and the creator they share.
#pragma once

#include <cstdint>

#include "frontend/widgets/widget_records.h"
#include "include/builtin.h"

// The keywords the core consumes itself (cleared at every call).
struct CreationKeywordValues {
    VariableRecord* user_value;
    int32_t no_copy;
    int32_t leader_given, leader;
    StringDescriptor display_name;
    StringDescriptor event_procedure, event_function, kill_notify, value_setter, value_getter, realise_notify;
    int32_t map_given, map;
    VariableRecord* menu_bar;
    VariableRecord* app_menu_bar;
    int32_t units;
    int32_t x_offset_given, y_offset_given, x_size_given, y_size_given;
    int32_t x_scroll_given, y_scroll_given, screen_x_given, screen_y_given;
    double x_offset, y_offset, x_size, y_size, x_scroll, y_scroll, screen_x, screen_y;
    int32_t x_pad_given, y_pad_given, space_given;
    double x_pad, y_pad, space;
    int32_t row_given, row_count, column_given, column_count;
    int32_t group_exclusive, group_nonexclusive;
    int32_t mode_bits;           // floating, modal
    int32_t grid_layout;
    int32_t close_events;
    int32_t fit_value;
    int32_t align_near, align_centre, align_far;
    int32_t base_align_near, base_align_centre, base_align_far;
    int32_t sensitive_given, sensitive;
    int32_t graphics_level_given, graphics_level;
    int32_t extra_4_given;
    int32_t frame_attributes;
    int32_t table_flag_bits;
    VariableRecord* table_alignment;
    VariableRecord* column_labels;
    VariableRecord* row_labels;
    VariableRecord* column_widths;
    VariableRecord* row_heights;
    VariableRecord* formats;
};
extern CreationKeywordValues creation_keyword_values;

// The deepest a widget can lie below its top-level's parent.
constexpr int32_t WIDGET_NESTING_LIMIT = 1000;

// Screen facts when the back end has none: 96 pixels per inch.
constexpr float DEFAULT_PIXELS_PER_MM = 96.0f / 25.4f;
constexpr float MM_PER_INCH = 25.4f;
constexpr float MM_PER_CENTIMETRE = 10.0f;
// The space keyword is scaled by the mean of the two unit factors.
constexpr float SPACE_UNIT_CONSTANT = 0.5f;

// Units 1 (inches) and 2 (centimetres) give pixels per unit from slot 21;
// any other value 1, 1.
void unit_factors(int32_t units, const char* display_name, float* x_factor, float* y_factor);

// A button's value: a scalar string (a caption) or a two-dimensional byte
// array (a bitmap, whose size goes to the creation parameters); anything
// else is refused.
void check_button_value_shape(VariableRecord* value, int32_t bitmap_extra);

VariableRecord* create_widget(int32_t argc, VariableRecord** argv, const char* keywords, int32_t kind);
// The checks of the table keywords, and the release of what they converted.
// Sizes are scaled by the unit factors.
void check_table_keywords(float x_factor, float y_factor);
void release_table_keyword_values();

const KeywordDescriptor* widget_creation_keyword_table();

// What every back-end creator does first: the record under the parent with
// the keyword bits, frame, offsets and size of the creation parameters.
WidgetRecord* new_kind_record(WidgetRecord* parent, int32_t kind);
// The record keeps its own copy of the creation parameters' font name.
void copy_creation_font_name(WidgetRecord* w);

// Back-end creators (slots 73 + kind) and the button and slider values
// (slots 84, 85).
WidgetRecord* create_container_record(WidgetRecord* parent);
WidgetRecord* create_button_record(WidgetRecord* parent);
WidgetRecord* create_slider_record(WidgetRecord* parent);
WidgetRecord* create_text_record(WidgetRecord* parent);
WidgetRecord* create_drawing_area_record(WidgetRecord* parent);
WidgetRecord* create_label_record(WidgetRecord* parent);
WidgetRecord* create_list_record(WidgetRecord* parent);
WidgetRecord* create_dropdown_record(WidgetRecord* parent);
VariableRecord* button_value(WidgetRecord* w);
VariableRecord* slider_value(WidgetRecord* w);
// The text a value-less button shows.
constexpr const char* BUTTON_DEFAULT_TEXT = "Button";
constexpr const char* MENU_ITEM_DEFAULT_TEXT = "Menu item";
// Lines of a text field's value are joined with this text.
constexpr const char* TEXT_LINE_SEPARATOR = "\r\n";
