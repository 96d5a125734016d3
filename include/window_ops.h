// The operations through which the portable widget core reaches the window
// system: 117 slots, installed once from the back end's static table
// (frontend/widgets). The interpreter core calls only slot 12 (the busy
// cursor, switched off before every unwinding message); the widget core
// calls the rest. "w" is a widget record; an empty slot is skipped by the
// core's callers (frontend/widgets/widget_ops.h), which answer for it as
// the slot's comment says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/types.h"

struct WidgetRecord;        // frontend/widgets/widget_records.h
struct LayoutParameters;    // frontend/widgets/widget_records.h

// Slot 12: switches the busy cursor on (1) or off (0). The message system
// calls it with 0 before every unwinding message.
typedef void (*WidgetStateOperation)(int32_t on);

constexpr int32_t WINDOW_OPS_WIDGET_STATE = 12;
// Slot 7's answer besides bit 0: waiting found that nothing can ever arrive
// (no timer, no screen, no input), so a wait for events must end.
constexpr int32_t PROCESS_MESSAGES_NOTHING_CAN_ARRIVE = 2;
constexpr int32_t WINDOW_OPS_SLOT_COUNT = 117;
constexpr int32_t WIDGET_KIND_COUNT = 10;

typedef void (*WidgetOperation)(WidgetRecord* w);
typedef void (*WidgetFlagOperation)(WidgetRecord* w, int32_t flag);
typedef int32_t (*WidgetQueryOperation)(WidgetRecord* w);
typedef void (*WidgetPairOutOperation)(WidgetRecord* w, int32_t* first, int32_t* second);
typedef void (*WidgetPairOperation)(WidgetRecord* w, int32_t first, int32_t second);
// (w, x given, x, y given, y)
typedef void (*WidgetGivenPairOperation)(WidgetRecord* w, int32_t x_given, int32_t x, int32_t y_given, int32_t y);
typedef VariableRecord* (*WidgetValueOperation)(WidgetRecord* w);
typedef WidgetRecord* (*WidgetCreatorOperation)(WidgetRecord* parent);
// Natural size: sets w's width and height (and, for most kinds, its
// position from the requested offsets); sizes, when not null, receives the
// width and the height.
typedef void (*WidgetNaturalSizeOperation)(WidgetRecord* w, int32_t* sizes);

struct WindowSystemOps {
    void (*window_system_enter)();                                  // 0  bracket in; nests
    void (*window_system_leave)();                                  // 1  bracket out
    WidgetOperation realise_widget;                                 // 2  realise w's tree
    WidgetOperation destroy_widget_windows;                         // 3  native windows, then destroy_widget (w, 0)
    WidgetFlagOperation set_sensitivity;                            // 4
    WidgetFlagOperation map_widget;                                 // 5  show (1) or hide (0)
    WidgetFlagOperation raise_top_level;                            // 6  raise (1) or lower (0); may be empty
    int32_t (*process_messages)(int32_t wait);                      // 7  0 pending only, 1 wait for one; bit 0x200 of event_state_word
    int32_t (*pump_and_check_console)();                            // 8  non-zero when a console line waits
    WidgetFlagOperation set_button_selection;                       // 9
    WidgetFlagOperation iconify_top_level;                          // 10 iconify (1) or restore (0)
    void (*toolkit_information)(StringDescriptor* texts);           // 11 three strings
    WidgetStateOperation widget_state;                              // 12 busy cursor; may be empty
    WidgetOperation give_focus;                                     // 13
    void (*start_timer)(WidgetRecord* w, double seconds);           // 14
    void (*geometry_query)(WidgetRecord* w, float* geometry);       // 15 twelve floats
    WidgetGivenPairOperation set_widget_offset;                     // 16 pixels
    WidgetGivenPairOperation set_widget_screen_size;                // 17
    WidgetGivenPairOperation set_widget_size;                       // 18
    WidgetFlagOperation set_redraw;                                 // 19 suspend (0) or resume (1)
    WidgetFlagOperation set_focus_events;                           // 20
    void (*screen_pixels_per_unit)(const char* display, float* x, float* y);   // 21 pixels per millimetre
    const char* (*message_dialog)(void* request);                   // 22
    const char* (*file_selection_dialog)(void* request);            // 23
    int32_t (*object_dialog)(void* state, void* request, const char* text);    // 24
    int32_t (*printer_dialog)(void* printer, void* request);        // 25
    int32_t (*copies_dialog)(void* printer, void* request);         // 26
    void (*layout_parameters)(WidgetRecord* container, LayoutParameters* out);   // 27
    WidgetValueOperation client_size;                               // 28 two floats, or null
    WidgetValueOperation client_position;                           // 29 two floats, or null
    WidgetPairOperation move_top_level;                             // 30 -1 keeps a coordinate
    void (*set_title)(WidgetRecord* w, const char* text);           // 31
    void (*set_default_buttons)(WidgetRecord* w, int32_t default_id, int32_t cancel_id);   // 32 0 keeps
    WidgetQueryOperation is_floating;                               // 33
    WidgetQueryOperation is_modal;                                  // 34
    WidgetFlagOperation set_tracking_events;                        // 35
    WidgetValueOperation get_drawing_view;                          // 36 [x, y]
    WidgetPairOperation set_drawing_view;                           // 37
    WidgetGivenPairOperation set_drawing_size;                      // 38
    void (*set_drawing_event_bits)(WidgetRecord* w, uint32_t bits); // 39
    WidgetFlagOperation select_dropdown_item;                       // 40
    WidgetQueryOperation get_dropdown_selection;                    // 41
    WidgetQueryOperation get_dropdown_count;                        // 42
    WidgetFlagOperation select_list_item;                           // 43
    WidgetQueryOperation get_list_selection;                        // 44
    WidgetFlagOperation set_list_top;                               // 45
    WidgetQueryOperation get_list_top;                              // 46
    WidgetQueryOperation get_list_count;                            // 47
    WidgetQueryOperation get_list_visible_count;                    // 48
    WidgetPairOutOperation get_slider_range;                        // 49
    WidgetGivenPairOperation set_slider_range;                      // 50 (min given, min, max given, max)
    void (*set_text_edit_bits)(WidgetRecord* w, uint32_t bits);     // 51
    WidgetQueryOperation get_first_line;                            // 52
    WidgetFlagOperation scroll_to_line;                             // 53
    int32_t (*offset_of_position)(WidgetRecord* w, int32_t column, int32_t line);   // 54 -1 outside
    void (*position_of_offset)(WidgetRecord* w, int32_t offset, int32_t* column, int32_t* line);   // 55
    WidgetQueryOperation get_text_length;                           // 56
    WidgetPairOutOperation get_text_selection;                      // 57
    WidgetPairOperation set_text_selection;                         // 58
    void (*table_selection)(WidgetRecord* w, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);   // 59
    WidgetPairOutOperation table_view;                              // 60
    void (*table_column_widths)(WidgetRecord* w, VariableRecord* out);   // 61
    void (*table_row_heights)(WidgetRecord* w, VariableRecord* out);     // 62
    WidgetPairOutOperation table_editor_selection;                  // 63
    WidgetPairOutOperation table_edit_cell;                         // 64
    WidgetOperation table_apply_attributes;                         // 65
    WidgetPairOperation table_set_view;                             // 66
    void (*table_set_selection)(WidgetRecord* w, VariableRecord* four);   // 67
    WidgetPairOperation table_set_editor_selection;                 // 68
    WidgetPairOperation table_start_edit;                           // 69
    WidgetGivenPairOperation table_set_size;                        // 70
    WidgetPairOperation table_delete;                               // 71 columns flag, rows flag
    void (*table_insert)(WidgetRecord* w, int32_t columns, int32_t column_count, int32_t rows, int32_t row_count);   // 72
    WidgetCreatorOperation create_record[WIDGET_KIND_COUNT];        // 73 + kind
    WidgetValueOperation get_value[WIDGET_KIND_COUNT];              // 83 + kind; empty: no value
    WidgetOperation set_value[WIDGET_KIND_COUNT];                   // 93 + kind
    WidgetNaturalSizeOperation natural_size[WIDGET_KIND_COUNT];     // 103 + kind
    void (*open_help_browser_window)(const StringDescriptor* names, int32_t count, int32_t current);   // 113
    void (*set_help_topics)(const char* file, VariableRecord* topics);                                 // 114
    void (*append_help_browser_text)(int32_t clear_first, int32_t last, const char* text, int32_t length);   // 115
    void (*quit_help_viewer)();                                                                         // 116
};
static_assert(offsetof(WindowSystemOps, widget_state) == WINDOW_OPS_WIDGET_STATE * sizeof(void*));
static_assert(offsetof(WindowSystemOps, create_record) == 73 * sizeof(void*));
static_assert(offsetof(WindowSystemOps, get_value) == 83 * sizeof(void*));
static_assert(offsetof(WindowSystemOps, set_value) == 93 * sizeof(void*));
static_assert(offsetof(WindowSystemOps, natural_size) == 103 * sizeof(void*));
static_assert(offsetof(WindowSystemOps, open_help_browser_window) == 113 * sizeof(void*));
static_assert(sizeof(WindowSystemOps) == WINDOW_OPS_SLOT_COUNT * sizeof(void*));

// The table in use; its slots are empty until the front end installs the
// back end's table.
extern WindowSystemOps window_system_ops;
