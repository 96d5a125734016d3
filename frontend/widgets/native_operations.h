// The back end's general operations on widgets: the bracket, realisation,
// destruction, sensitivity, mapping, window order, message processing,
// toggle selection, the busy state, focus, redrawing, top-level geometry,
// default buttons, drawing surfaces, and the queries and setters of lists,
// dropdown lists, sliders and text fields.
#pragma once

#include <cstdint>

#include "frontend/widgets/widget_records.h"

void realise_widget(WidgetRecord* w);
void destroy_widget_windows(WidgetRecord* w);
void set_sensitivity(WidgetRecord* w, int32_t sensitive);
void map_widget(WidgetRecord* w, int32_t show);
void set_button_selection(WidgetRecord* w, int32_t selected);
void select_dropdown_item(WidgetRecord* w, int32_t index);
void relayout_top_level(WidgetRecord* w);
WidgetRecord* first_drawing_graphics(WidgetRecord* tree);
void release_kind_values(WidgetRecord* w);
void release_subtree_values(WidgetRecord* w);
void repaint_subtree(WidgetRecord* w);
// Writes a drawing area's position and drawing size into its graphics
// object, when it has one whose size tag is large enough.
void update_graphics_object_size(WidgetRecord* w);
// Fills the slots of the back end's operation table that serve native windows.
void fill_native_window_system_ops(WindowSystemOps* ops);
