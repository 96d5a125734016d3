// Realisation of widgets as native windows: the creators that make the
// windows and menus of one widget from the style, position and size the
// layout gave it, and the re-placers that move a realised widget's windows
// when its geometry changed. Each window is tied to its widget by window
// property 1 (the widget id) and runs the subclass of its kind.
#pragma once

#include <cstdint>

#include "frontend/widgets/widget_records.h"

// Slider constants: the bar's range, the centring fraction that labels are
// centred with, and the scale that maps a value onto the bar.
constexpr int32_t SLIDER_BAR_RANGE = 10000;
constexpr double SLIDER_CENTRING = 0.5;
constexpr double SLIDER_POSITION_SCALE = 10000.0;
// The first command id of menu items (never reused within the process).
constexpr int32_t FIRST_MENU_COMMAND = 1274;
constexpr int32_t CONTROL_ID = 2;
// A drawing surface is 1 to this many pixels each way, as every other
// widget geometry is.
constexpr int32_t DRAWING_SURFACE_LIMIT = 32767;
int32_t drawing_surface_extent(int32_t pixels);

// Words of WidgetKindPart::backend_words this back end keeps.
enum BackendWord : int32_t {
    WORD_MENU_COMMAND = 0,     // a menu item's command id (0: none)
    WORD_TEXT_SELECTION_START = 1, WORD_TEXT_SELECTION_LENGTH = 2, WORD_TEXT_CHANGED = 3,
    WORD_DROP_HEIGHT = 4,      // dropdown lists: drop-down height of the last fill
    WORD_MINIMISED = 5,        // containers: minimised, the next size notification is skipped
    WORD_SLIDER_EXCHANGED = 6, // a vertical slider's ends were exchanged at realisation
    WORD_TITLE_WIDTH = 7,      // dropdown lists: the title's width
    WORD_FRAME_BITS = 0,       // containers: frame bits 0x1 no close, 0x2 no move, 0x4 no sizing (set by the creator)
};

// The slider's position on its bar: (value - minimum) * scale / (maximum -
// minimum) + centring, truncated; 0 when the ends are equal.
int32_t slider_bar_position(int32_t value, int32_t minimum, int32_t maximum);

void create_container_window(WidgetRecord* w);
void create_button_window(WidgetRecord* w);
void create_pulldown_button(WidgetRecord* w);
void create_slider_window(WidgetRecord* w);
void create_text_window(WidgetRecord* w);
void create_drawing_window(WidgetRecord* w);
void create_label_window(WidgetRecord* w);
void create_list_window(WidgetRecord* w);
void create_dropdown_window(WidgetRecord* w);

void place_window(WidgetRecord* w);
void place_container(WidgetRecord* w);
void place_pulldown(WidgetRecord* w);
void place_slider(WidgetRecord* w);
void place_drawing_area(WidgetRecord* w);
void place_dropdown(WidgetRecord* w);

PlatformHandle make_menubar(WidgetRecord* menu_bar);
void append_menu_items(PlatformHandle menu, WidgetRecord* first_item);
void frame_border_size(uint32_t style, int32_t* width, int32_t* height);
int32_t menubar_height(PlatformHandle menu, int32_t width);
int32_t menubar_width(PlatformHandle menu);
PlatformHandle default_control_font();
void make_scroll_frame(WidgetRecord* w);
void make_container_viewport(WidgetRecord* w);
void set_drawing_area_size(WidgetRecord* w);
int32_t update_scroll_need(WidgetRecord* w);
void release_tree_fonts(WidgetRecord* w);

// The window that holds a widget's child windows (0 when it has none).
PlatformHandle children_window(const WidgetRecord* w);
// The menu a menu-bar container or a pull-down button holds its items in.
PlatformHandle items_menu(const WidgetRecord* w);
// A menu item's position in its parent's menu: its index among its
// siblings plus one for each separator up to and including its own.
int32_t menu_position(const WidgetRecord* w);
bool is_menu_entry(const WidgetRecord* w);
