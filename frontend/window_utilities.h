// Small utilities of the front end and the widget back end: the window
// property table, 3-D frames, fonts from a description text, font-name
// collection, the busy cursor, text measurement, window placement, the
// library modules loaded at run time, and version tests.
#pragma once

#include <cstdint>

#include "include/types.h"
#include "platform/fonts_text.h"
#include "platform/frame_windows.h"

enum WindowPropertyCode : int32_t {
    PROPERTY_WIDGET = 1, PROPERTY_SLIDER_VALUE = 2, PROPERTY_SLIDER_TITLE = 3, PROPERTY_PARTNER = 4,
    PROPERTY_SCROLL_EXCESS_X = 5, PROPERTY_SCROLL_EXCESS_Y = 6, PROPERTY_BUTTON_BITMAP = 7,
    PROPERTY_BUTTON_STATE = 8, PROPERTY_GROUP_SET = 9, PROPERTY_PREVIOUS_ACTIVE = 10, PROPERTY_BUSY = 12,
};
constexpr int32_t WINDOW_PROPERTY_COUNT = 12;

struct WindowPropertyNode {
    PlatformHandle window;
    intptr_t values[WINDOW_PROPERTY_COUNT];
    WindowPropertyNode* previous;
    WindowPropertyNode* next;
};

// A null window gives the head node's address (cast), for inspection.
intptr_t get_window_property(PlatformHandle window, int32_t code);
int32_t set_window_property(PlatformHandle window, int32_t code, intptr_t value);
int32_t clear_window_property(PlatformHandle window, int32_t code);
int32_t window_property_node_count();

// Style 0 raised, 1 sunken, 2 flat black; a null DC releases the grey pen.
void draw_3d_frame(PlatformHandle dc, int32_t style, const PlatformRect* rect);
// "FACE*MODIFIER*..."; message -440 for names too long or unknown modifiers.
PlatformHandle create_font_from_description(const char* text);

struct FontEnumState {
    StringDescriptor* names;    // filled when given
    int32_t count;
    int32_t count_only;
    int32_t truetype_only;
    const char* pattern;
};
int32_t collect_font_name(const LogFont* font, const TextMetrics* metrics, int32_t type, void* state);

// The widget core's busy flag.
extern int32_t widget_busy_flag;
PlatformHandle set_busy_cursor(int32_t on);
TextMetrics* measure_text(TextMetrics* metrics, const char* text, PlatformHandle font, int32_t* width, int32_t* height);
void centre_window(PlatformHandle window);
void place_window_upper_centre(PlatformHandle window);

void remember_loaded_library(uintptr_t module);
void release_loaded_libraries();
int32_t loaded_library_count();

int32_t is_not_nt_family();
int32_t is_nt_family();
int32_t is_version_4_or_later();
