// The back end's table of window-system operations, copied into
// window_system_ops by install_window_system_ops. The widget core's own
// slots (geometry, timers, layout parameters, creators, button and slider
// values, natural sizes) are filled here; the native back end fills the
// slots of its windows (frontend/widgets/native_*), each named in its
// comment. An empty slot is skipped by the core (widget_ops.h).
#include "frontend/help_browser.h"
#include "frontend/standard_dialogs.h"
#include "frontend/widgets/native_operations.h"
#include "frontend/widgets/table_operations.h"
#include "frontend/widgets/table_widget.h"
#include "frontend/widgets/widget_creation.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/widgets/widget_records.h"

const WindowSystemOps backend_window_system_ops = [] {
    WindowSystemOps ops = {};
    // Native back end: window_system_enter (0), window_system_leave (1),
    // realise_widget (2), destroy_widget_windows (3), set_sensitivity (4),
    // map_widget (5), raise_top_level (6), process_messages (7),
    // pump_and_check_console (8), set_button_selection (9),
    // iconify_top_level (10), toolkit_information (11), set_busy_state (12),
    // give_focus (13), set_redraw (19), set_focus_events (20),
    // screen_pixels_per_unit (21), dialogs (22 to 26), client_size (28),
    // client_position (29), move_top_level (30), set_title (31),
    // set_default_buttons (32), is_floating (33), is_modal (34), the list,
    // dropdown, slider, text and drawing-area operations (35 to 58), the
    // value operations (83 + kind but 84, 85 and 92, 93 + kind but 102),
    // the help operations (113 to 116).
    fill_native_window_system_ops(&ops);
    // The standard dialogs (22 to 26) and the help browser (113 to 116).
    fill_dialog_window_system_ops(&ops);
    fill_help_window_system_ops(&ops);
    // The table operations (59 to 72) and the table's value (83 + 9, 93 + 9).
    fill_table_window_system_ops(&ops);
    ops.start_timer = start_widget_timer;
    ops.geometry_query = geometry_query;
    ops.set_widget_offset = set_widget_offset;
    ops.set_widget_screen_size = set_widget_screen_size;
    ops.set_widget_size = set_widget_size;
    ops.layout_parameters = layout_parameters;
    ops.create_record[WIDGET_CONTAINER] = create_container_record;
    ops.create_record[WIDGET_BUTTON_KIND] = create_button_record;
    ops.create_record[WIDGET_SLIDER_KIND] = create_slider_record;
    ops.create_record[WIDGET_TEXT_KIND] = create_text_record;
    ops.create_record[WIDGET_DRAWING_KIND] = create_drawing_area_record;
    ops.create_record[WIDGET_LABEL_KIND] = create_label_record;
    ops.create_record[WIDGET_LIST_KIND] = create_list_record;
    ops.create_record[WIDGET_DROPDOWN_KIND] = create_dropdown_record;
    ops.create_record[WIDGET_TABLE_KIND] = create_table_record;
    ops.get_value[WIDGET_BUTTON_KIND] = button_value;
    ops.get_value[WIDGET_SLIDER_KIND] = slider_value;
    ops.natural_size[WIDGET_CONTAINER] = natural_size_of_container;
    ops.natural_size[WIDGET_BUTTON_KIND] = natural_size_of_button;
    ops.natural_size[WIDGET_SLIDER_KIND] = natural_size_of_slider;
    ops.natural_size[WIDGET_TEXT_KIND] = natural_size_of_text;
    ops.natural_size[WIDGET_DRAWING_KIND] = natural_size_of_drawing_area;
    ops.natural_size[WIDGET_LABEL_KIND] = natural_size_of_label;
    ops.natural_size[WIDGET_LIST_KIND] = natural_size_of_list;
    ops.natural_size[WIDGET_STUB_KIND] = natural_size_of_stub;
    ops.natural_size[WIDGET_DROPDOWN_KIND] = natural_size_of_dropdown;
    ops.natural_size[WIDGET_TABLE_KIND] = natural_size_of_table;
    return ops;
}();
