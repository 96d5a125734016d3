// Layout of containers, natural sizes and the geometry operations of the
// widget core (the back end's table carries them in slots 14 to 18, 27 and
// 103 + kind).
#pragma once

#include <cstdint>

#include "frontend/widgets/widget_records.h"

// Lays out w's top-level tree (or w and its ancestors) and sizes the top-level.
void layout_widget(WidgetRecord* w);
void layout_widget_tree(WidgetRecord* container);
void layout_container(WidgetRecord* container);
void align_child(WidgetRecord* container, WidgetRecord* child, int32_t dimension, int32_t cross_size);
void free_layout_extent(WidgetRecord* container, int32_t* width, int32_t* height);

// Slot 27.
void layout_parameters(WidgetRecord* container, LayoutParameters* out);
// Slot 15: twelve floats.
void geometry_query(WidgetRecord* w, float* geometry);
// Slots 16, 17, 18.
void set_widget_offset(WidgetRecord* w, int32_t x_given, int32_t x, int32_t y_given, int32_t y);
void set_widget_screen_size(WidgetRecord* w, int32_t x_given, int32_t x, int32_t y_given, int32_t y);
void set_widget_size(WidgetRecord* w, int32_t x_given, int32_t x, int32_t y_given, int32_t y);
// Slot 14. Delays are refused when negative or not a number, and capped.
void start_widget_timer(WidgetRecord* w, double seconds);
// Longer delays are capped (about 24.8 days: the remainder is kept in
// milliseconds in 32 bits).
constexpr double WIDGET_TIMER_MAXIMUM_SECONDS = 2147483.0;
constexpr int32_t WIDGET_TIMER_STEP_MS = 65535;
// The procedure of the window-system timer of a widget (the back end
// chains the remainder and queues the timer event).
void widget_timer_elapsed(uint32_t widget_id);

// Natural sizes (slots 103 + kind).
void natural_size_of_container(WidgetRecord* w, int32_t* sizes);
void natural_size_of_button(WidgetRecord* w, int32_t* sizes);
void natural_size_of_slider(WidgetRecord* w, int32_t* sizes);
void natural_size_of_text(WidgetRecord* w, int32_t* sizes);
void natural_size_of_drawing_area(WidgetRecord* w, int32_t* sizes);
void natural_size_of_label(WidgetRecord* w, int32_t* sizes);
void natural_size_of_list(WidgetRecord* w, int32_t* sizes);
void natural_size_of_stub(WidgetRecord* w, int32_t* sizes);
void natural_size_of_dropdown(WidgetRecord* w, int32_t* sizes);
void natural_size_of_table(WidgetRecord* w, int32_t* sizes);

// Measurements on a display context with the font selected (0: default font).
void text_extent_in_font(PlatformHandle font, const char* text, int32_t length, int32_t* width, int32_t* height);
int32_t text_width_in_font(PlatformHandle font, const char* text, int32_t length);
int32_t reference_column_width(PlatformHandle font);
int32_t control_height_for_font(PlatformHandle font);

// Creates or re-places the native windows of a realised tree, children
// after their container. Defined by the back end with its per-kind window
// creation.
void realize_widget_tree(WidgetRecord* container);
