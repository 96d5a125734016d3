// The window classes of the front end and the procedures of its own
// classes: containers, viewports of the display device's windows, scroll
// frames of scrolled drawing areas and the inner windows of scrolled
// containers. A procedure finds its widget through window property 1.
#pragma once

#include <cstdint>

#include "platform/frame_windows.h"
#include "platform/window_messages.h"

struct WidgetRecord;

constexpr int32_t WINDOW_CLASS_COUNT = 9;
enum WindowClassRole : int32_t {
    CLASS_DRAWING = 0, CLASS_DIRECT_DRAWING, CLASS_CONTAINER, CLASS_DISPLAY, CLASS_VIEWPORT, CLASS_HELP_BROWSER,
    CLASS_TABLE_FRAME, CLASS_SCROLL_FRAME, CLASS_SCROLLED_INNER,
};
// The registered name of a class (valid after register_window_classes).
const char* window_class_name(int32_t role);

int32_t register_window_classes();

intptr_t container_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t viewport_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t scroll_forwarding_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t command_forwarding_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
void scroll_scrolled_frame(PlatformHandle frame, uint32_t message, int32_t code, int32_t thumb, int32_t source);
// The window procedure of drawing areas (the graphics windows widgets host).
intptr_t drawing_area_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// The widget timer: each step is at most WIDGET_TIMER_STEP milliseconds;
// the remainder waits in the widget, and the timer event is queued when
// the whole delay has passed.
constexpr uint32_t WIDGET_TIMER_STEP = 65535;
void widget_timer_proc(PlatformHandle window, uint32_t message, uintptr_t id, uint32_t time);

// The menu-item widget of a command id in a top-level's menu bar, or below
// a widget (depth first); null when there is none.
WidgetRecord* find_menu_item(WidgetRecord* top, int32_t command);
WidgetRecord* find_menu_item_below(WidgetRecord* w, int32_t command);

// The viewport's scroll range and its scale: an inner window of excess e
// pixels sits at -(position * s * e), s = 1 / 10000.
constexpr int32_t VIEWPORT_SCROLL_RANGE = 10000;
constexpr float VIEWPORT_SCALE = 1.0f / 10000.0f;
// The rounding step of a scrolled frame's line step.
constexpr int32_t SCROLL_ROUNDING_STEP = 1;
