// The front end's window classes and the procedures of its own classes.
//
// A procedure finds its widget through window property 1 and the widget
// registry and turns window messages into events on the widget's top-level
// queue (never calling user code); a window without a widget gets default
// processing for what concerns widgets.
#include "frontend/window_classes.h"

#include "frontend/help_browser.h"

#include <algorithm>
#include <cstdio>

#include "core/runtime/front_end_services.h"
#include "core/runtime/messages.h"
#include "frontend/front_end.h"
#include "frontend/preferences.h"
#include "frontend/widgets/native_operations.h"
#include "frontend/widgets/native_realisation.h"
#include "frontend/widgets/native_subclass.h"
#include "frontend/widgets/native_values.h"
#include "frontend/widgets/table_widget.h"
#include "frontend/widgets/widget_events.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/window_utilities.h"
#include "graphics/devices/display_device_drawing_areas.h"
#include "platform/menus.h"
#include "include/message_codes.h"
#include "platform/dialogs_clipboard.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

namespace {

// Registers the front end's window classes and handles the messages sent to their windows.
// register_window_classes has to run first, because it fills the name table that window_class_name
// reads and binds each class to its procedure. Messages then end in one of three ways: as an event
// on a widget's queue, as a message passed on to another window, or in default processing. A
// viewport or scroll frame finds the window it scrolls through its partner property, and a
// container looks up menu commands in the widget tree. Closing, modality and enabling work on the
// widget records themselves, while event_state_word is shared by the code that closes windows and
// queues resizes.
char class_names[WINDOW_CLASS_COUNT][64];

constexpr int32_t DRAWING_CURSOR = 502, FRAME_ICON = 503, HELP_ICON = 504, NON_INTERACTIVE_ICON = 507;
constexpr const char* DEFAULT_ICON_FILE_TEXT = "default";
// A WM_COMMAND that carries this id together with a window handle is sent back to that control by
// container_window_proc.
constexpr int32_t CONTROL_CHILD_ID = 2;
// The largest width and height, in pixels, to which a window may be dragged; it lets a window grow
// beyond the screen.
constexpr int32_t TRACK_LIMIT = 30000;

bool newer_platform() { return platform_version_word == 1 || (platform_version_word & 0x10000) != 0; }

// Returns 1 when the grey palette was realised for this window, and 0 when there was nothing to
// do.
intptr_t answer_palette(PlatformHandle window, uint32_t message, uintptr_t wparam) {
    // The window that caused the palette change gets this message as well; realising again here
    // would set off another change and so loop.
    if (message == WM_PALETTECHANGED && static_cast<PlatformHandle>(wparam) == window) return 0;
    if (grey_palette == 0) return 0;
    const PlatformHandle dc = get_dc(window);
    const PlatformHandle previous = select_palette(dc, grey_palette, 0);
    realize_palette(dc);
    // The old palette goes back into the device context before its release; a previous handle of 0
    // means that the selection failed and there is nothing to restore.
    if (previous != 0) select_palette(dc, previous, 0);
    release_dc(window, dc);
    return 1;
}

// Replaces the platform's own limits, so that a window can be shrunk to nothing or made larger
// than the screen.
void limit_tracking(intptr_t lparam) {
    auto* info = reinterpret_cast<MinMaxInfo*>(lparam);
    if (info == nullptr) return;
    info->min_track = PlatformPoint{0, 0};
    info->max_track = PlatformPoint{TRACK_LIMIT, TRACK_LIMIT};
}

// The new position of a viewport's scroll bar for a scroll code, or -1
// when the code changes nothing.
int32_t viewport_position(int32_t position, int32_t code, int32_t thumb) {
    // Steps are clamped to 0 and VIEWPORT_SCROLL_RANGE: a page up from 950 gives 0, not -50. That
    // keeps -1 free to mean no change, which is also the answer to the end-of-scroll code.
    switch (code) {
    case SB_LINEUP: return std::max(0, position - 100);
    case SB_LINEDOWN: return std::min(VIEWPORT_SCROLL_RANGE, position + 100);
    case SB_PAGEUP: return std::max(0, position - 1000);
    case SB_PAGEDOWN: return std::min(VIEWPORT_SCROLL_RANGE, position + 1000);
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: return thumb;
    case SB_TOP: return 0;
    case SB_BOTTOM: return VIEWPORT_SCROLL_RANGE;
    default: return -1;
    }
}

// Callers ignore the result: a failure is reported through raise_error, with the step text naming
// the value that could not be stored.
int32_t store_property(PlatformHandle window, int32_t code, intptr_t value, const char* step) {
    if (set_window_property(window, code, value)) return 1;
    raise_error(MC_ERROR_TEXT, MSG_ERROR, step);
}

// A close request of the user: a close event when the top-level asks for
// one; otherwise a top-level that must not vanish under its program is
// hidden and destroyed by the next event wait, any other at once.
void close_requested(WidgetRecord* w, bool events) {
    // The viewport's procedure passes false for events, so closing a viewport goes straight to
    // hiding or destroying even when the widget asks for close events.
    if (events && (w->state & WIDGET_CLOSE_EVENTS)) {
        queue_widget_event(w, EVENT_CLOSE_REQUEST);
    } else if ((w->state & (WIDGET_DELAY_DESTROY | WIDGET_MANAGED)) || w->procedures[PROCEDURE_KILL_NOTIFY] != nullptr) {
        // The record stays alive here, so that a kill notification or a managed program can still
        // use it until the pending destruction is carried out.
        w->state |= WIDGET_DESTROY_PENDING;
        map_widget(w, 0);
    } else {
        destroy_widget_through_back_end(w);
    }
    // The widget may already be destroyed at this point, so only the shared state word is touched.
    // Clearing the idle bit goes with having something new to report.
    event_state_word = (event_state_word | EVENT_STATE_WIDGET_EVENT | EVENT_STATE_CLOSED) & ~EVENT_STATE_IDLE;
}

// The modal group: a modal top-level that goes gives the input back to the
// modal one below it, or else to every live, sensitive top-level.
void end_modal(WidgetRecord* w) {
    // The search runs from the top of the stack down and skips the leaving widget and dying ones:
    // with A, B, C stacked, C closing and B dying, the input goes to A.
    WidgetRecord* below = nullptr;
    for (int32_t i = modal_stack.count - 1; i >= 0 && below == nullptr; --i) {
        WidgetRecord* m = modal_stack.entries[i];
        if (m != w && !(m->state & WIDGET_DYING)) below = m;
    }
    if (below != nullptr) {
        // The window is enabled before it is activated, since a disabled window could not take the
        // input it is being given.
        if (is_window(below->window)) {
            enable_window(below->window, 1);
            set_active_window(below->window);
        }
        // The other top-levels stay disabled, because the modal one that was found still blocks
        // them.
        return;
    }
    for (WidgetRecord* t = widget_root.first_child; t != nullptr; t = t->next_sibling)
        if (t != w && !(t->state & WIDGET_DYING) && !(t->keyword_bits & KEYWORD_INSENSITIVE) && is_window(t->window))
            enable_window(t->window, 1);
    // The leader is looked up by id rather than kept as a pointer, so a leader that has gone
    // simply yields no window to activate.
    WidgetRecord* leader = find_widget(w->kind_part.leader_id);
    if (leader != nullptr && is_window(leader->window)) set_active_window(leader->window);
}

// Enabling or disabling is carried to the child windows, stopping at the
// first child window without a widget.
void carry_enable(PlatformHandle window, int32_t enable) {
    // Containers need special care because their own children must follow: a WM_ENABLE sent to a
    // child container brings it back to this function one level down.
    for (PlatformHandle child = first_child(window); child != 0; child = next_sibling(child)) {
        WidgetRecord* c = widget_of_window(child);
        if (c == nullptr) break;
        const bool insensitive = (c->keyword_bits & KEYWORD_INSENSITIVE) != 0;
        if (enable) {
            // When enabling, an insensitive container is told to disable its contents, and one
            // whose window is already enabled gets the message directly, as enabling it again
            // would send none. Other sensitive children are enabled only if they are disabled now,
            // and insensitive ones are left alone.
            if (c->kind == WIDGET_CONTAINER && insensitive)
                send_message(child, WM_ENABLE, 0, 0);
            else if (c->kind == WIDGET_CONTAINER && is_window_enabled(child))
                send_message(child, WM_ENABLE, 1, 0);
            else if (!insensitive && !is_window_enabled(child))
                enable_window(child, 1);
        } else {
            // Disabling an enabled window makes the platform send WM_ENABLE by itself. A window
            // that is already disabled gets no such message, so it is sent by hand to reach the
            // children below.
            if (is_window_enabled(child))
                enable_window(child, 0);
            else
                send_message(child, WM_ENABLE, 0, 0);
        }
    }
}

// Runs each time the system menu opens, so the items follow the current frame bits: bit 1 greys
// Close, bit 2 Move and bit 4 Size.
void grey_system_menu(WidgetRecord* w, PlatformHandle menu) {
    const uint32_t frame = static_cast<uint32_t>(w->kind_part.backend_words[WORD_FRAME_BITS]);
    // Without the grey flag the call enables the item again, which undoes an earlier greying.
    auto state = [](bool grey) { return MF_BYCOMMAND | (grey ? MF_GRAYED : 0u); };
    enable_menu_item(menu, SC_CLOSE, state(frame & 0x1));
    enable_menu_item(menu, SC_MOVE, state(frame & 0x2));
    enable_menu_item(menu, SC_SIZE, state(frame & 0x4));
    // A window that cannot be sized cannot be minimised or maximised either: frame bits 0x5 grey
    // Close, Size, Minimize and Maximize and leave Move usable. Without the size bit the last two
    // keep the state they have.
    if (frame & 0x4) {
        enable_menu_item(menu, SC_MINIMIZE, state(true));
        enable_menu_item(menu, SC_MAXIMIZE, state(true));
    }
}

// Imitates a click by sending the button's window the kind of notification a container hands back
// to its controls, so a key press follows the path of a real click. An id of 0 means that no
// button is set.
void press_button_by_id(uint16_t id) {
    WidgetRecord* button = id != 0 ? find_widget(id) : nullptr;
    if (button != nullptr && is_window(button->window))
        send_message(button->window, WM_COMMAND, make_wparam(CONTROL_ID, BN_CLICKED),
                     static_cast<intptr_t>(button->window));
}

void queue_resize(WidgetRecord* w, int32_t width, int32_t height) {
    if (!widget_events_enabled || !(w->creation & CREATION_SIZE_EVENTS)) return;
    // Resizes are merged: an ordinary event of this widget that is still waiting is overwritten in
    // place. Dragging through widths 200, 250 and 300 before the program reads its queue leaves
    // one event with 300, at the place of the first.
    WidgetEvent* e = nullptr;
    for (WidgetEvent* q = w->top->queue_head; q != nullptr && e == nullptr; q = q->next)
        if (q->widget == w && q->special_kind == EVENT_ORDINARY) e = q;
    if (e == nullptr) e = queue_widget_event(w, EVENT_ORDINARY);
    event_state_word &= ~EVENT_STATE_IDLE;
    // The event holds 16-bit signed fields, so a larger size is capped at 32767 instead of
    // wrapping to a negative number.
    event_put_i16(e, EVENT_AT_BASE_X, static_cast<int16_t>(std::min(width, 32767)));
    event_put_i16(e, EVENT_AT_BASE_Y, static_cast<int16_t>(std::min(height, 32767)));
}

// Reports the visible origin after scrolling, as an event of type 3, to draw widgets that asked
// for viewport events.
void queue_viewport_event(WidgetRecord* w, int32_t x, int32_t y) {
    if (!(w->creation & CREATION_DRAW_VIEWPORT)) return;
    WidgetEvent* e = queue_widget_event(w, EVENT_ORDINARY);
    event_put_i16(e, EVENT_AT_TYPE, 3);
    event_put_i16(e, EVENT_AT_DRAW_X, static_cast<int16_t>(x));
    event_put_i16(e, EVENT_AT_DRAW_Y, static_cast<int16_t>(y));
}

// Searches depth first. A button that opens a submenu is not an answer itself, but its children
// are still searched, so items in nested menus are found.
WidgetRecord* menu_item_in(WidgetRecord* w, int32_t command) {
    for (WidgetRecord* c = w->first_child; c != nullptr; c = c->next_sibling) {
        if (c->kind == WIDGET_BUTTON_KIND && c->kind_part.mode != BUTTON_MENU &&
            c->kind_part.backend_words[WORD_MENU_COMMAND] == command)
            return c;
        if (WidgetRecord* found = menu_item_in(c, command)) return found;
    }
    return nullptr;
}

}  // namespace

// Commands below FIRST_MENU_COMMAND are refused before the search, as they do not belong to menu
// items.
WidgetRecord* find_menu_item_below(WidgetRecord* w, int32_t command) {
    return w != nullptr && command >= FIRST_MENU_COMMAND ? menu_item_in(w, command) : nullptr;
}

WidgetRecord* find_menu_item(WidgetRecord* top, int32_t command) {
    if (top == nullptr) return nullptr;
    WidgetRecord* bar = top->first_child;
    // The menu bar is expected to be the first child of its top-level; if another widget stands
    // there, the top-level counts as having no menu.
    if (bar == nullptr || bar->kind != WIDGET_CONTAINER || !(bar->creation & CREATION_MENU_BAR)) return nullptr;
    return find_menu_item_below(bar, command);
}

// A step of a widget timer has passed: the next step of a long delay
// starts, or the timer event is queued.
void widget_timer_elapsed(uint32_t id) {
    // The lookup is by id, so a timer that outlives its widget finds nothing and ends quietly.
    WidgetRecord* w = find_widget(id);
    if (w == nullptr || (w->state & WIDGET_DYING)) return;
    // A delay longer than WIDGET_TIMER_STEP runs in pieces, and the remainder holds what is still
    // to wait. With two and a half steps left, three more timers run (full, full, half) and the
    // event is queued when the last one ends.
    if (w->timer_remainder > 0) {
        const uint32_t step = std::min<uint32_t>(static_cast<uint32_t>(w->timer_remainder), WIDGET_TIMER_STEP);
        w->timer_remainder -= static_cast<int32_t>(step);
        if (set_timer(main_window, id, step, widget_timer_proc) != 0) return;
        // If the next timer cannot be started, the rest of the delay is dropped and the event is
        // queued now, so the program is not left waiting for it.
        w->timer_remainder = 0;
    }
    queue_widget_event(w, EVENT_TIMER);
    timer_wake();
}

void widget_timer_proc(PlatformHandle window, uint32_t, uintptr_t id, uint32_t) {
    // Platform timers repeat until they are killed. This has to come before the next call, which
    // may start a new timer under the same id that a later kill would cancel.
    kill_timer(window, id);
    widget_timer_elapsed(static_cast<uint32_t>(id));
}

const char* window_class_name(int32_t role) {
    // A role outside the table gives an empty string; so does a valid role before the classes are
    // registered, as the table starts zeroed.
    return role >= 0 && role < WINDOW_CLASS_COUNT ? class_names[role] : "";
}

int32_t register_window_classes() {
    // The instance number becomes part of most class names in hexadecimal: 0x400000 gives
    // OrielDrawing400000. The container and the table frame have fixed names.
    const unsigned long instance = static_cast<unsigned long>(module_instance);
    std::snprintf(class_names[CLASS_DRAWING], 64, "OrielDrawing%lx", instance);
    std::snprintf(class_names[CLASS_DIRECT_DRAWING], 64, "OrielDirectDrawing%lx", instance);
    std::snprintf(class_names[CLASS_CONTAINER], 64, "%s", "OrielContainer");
    std::snprintf(class_names[CLASS_DISPLAY], 64, "OrielDisplay%lx", instance);
    std::snprintf(class_names[CLASS_VIEWPORT], 64, "OrielViewport%lx", instance);
    std::snprintf(class_names[CLASS_HELP_BROWSER], 64, "OrielHelp%lx", instance);
    std::snprintf(class_names[CLASS_TABLE_FRAME], 64, "%s", "OrielTableFrame");
    std::snprintf(class_names[CLASS_SCROLL_FRAME], 64, "OrielScrollFrame_%lx", instance);
    std::snprintf(class_names[CLASS_SCROLLED_INNER], 64, "OrielScrolledInner_%lx", instance);

    const PlatformHandle arrow = load_cursor(IDC_ARROW), drawing_cursor = load_cursor(DRAWING_CURSOR);
    const PlatformHandle frame_icon = load_icon(FRAME_ICON);
    const PlatformHandle face = create_solid_brush(hws_sys_colour(newer_platform() ? COLOR_BTNFACE : COLOR_WINDOW));
    const PlatformHandle window_colour = create_solid_brush(hws_sys_colour(COLOR_WINDOW));
    const PlatformHandle black = get_stock_object(BLACK_BRUSH);
    PlatformHandle container_icon = load_icon(FRAME_ICON);
    // In non-interactive mode the container's icon comes from the icon file if one is set. An
    // empty text, the word default or a file without a usable first icon leads to the built-in
    // icon instead.
    if (non_interactive_mode) {
        container_icon = 0;
        // The text is copied with its stored length, and a null text becomes an empty string.
        std::string file(icon_file_text.text != nullptr ? icon_file_text.text : "",
                         icon_file_text.text != nullptr ? icon_file_text.length : 0);
        if (!file.empty() && file != DEFAULT_ICON_FILE_TEXT) container_icon = extract_icon(file.c_str(), 0);
        if (container_icon == 0) container_icon = load_icon(NON_INTERACTIVE_ICON);
    }
    // The display device's own windows take default processing; the table
    // frame's class (a dropdown list's frame too) tracks the pointer and
    // answers a click in a table's header corner.
    const WindowClass classes[WINDOW_CLASS_COUNT] = {
        {class_names[CLASS_DRAWING], CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_OWNDC, drawing_area_window_proc, 12, 0,
         drawing_cursor, black},
        {class_names[CLASS_DIRECT_DRAWING], CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_CLASSDC, drawing_area_window_proc,
         12, 0, drawing_cursor, black},
        {class_names[CLASS_CONTAINER], CS_HREDRAW | CS_VREDRAW, container_window_proc, 0, container_icon, arrow, face},
        {class_names[CLASS_DISPLAY], CS_HREDRAW | CS_VREDRAW, def_window_proc, 0, frame_icon, arrow, face},
        {class_names[CLASS_VIEWPORT], CS_HREDRAW | CS_VREDRAW, viewport_window_proc, 0, frame_icon, arrow, window_colour},
        {class_names[CLASS_HELP_BROWSER], CS_HREDRAW | CS_VREDRAW, help_browser_window_proc, 0, load_icon(HELP_ICON),
         arrow, window_colour},
        {class_names[CLASS_TABLE_FRAME], CS_HREDRAW | CS_VREDRAW, table_frame_class_proc, 0, frame_icon, arrow, face},
        {class_names[CLASS_SCROLL_FRAME], CS_HREDRAW | CS_VREDRAW, scroll_forwarding_proc, 0, frame_icon, arrow, face},
        {class_names[CLASS_SCROLLED_INNER], CS_HREDRAW | CS_VREDRAW, command_forwarding_proc, 0, frame_icon, arrow, face},
    };
    // The first class that fails ends the registration with 0; classes registered before it stay
    // registered.
    for (const WindowClass& c : classes)
        if (!register_class(c)) return 0;
    return 1;
}

// Messages pass two switches. The first handles what can be answered without a widget and so
// checks for null itself; the second runs only with a widget. Leaving a case by break leads to
// default processing.
intptr_t container_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WidgetRecord* w = widget_of_window(window);
    switch (message) {
    case WM_DESTROY:
        // The widget was looked up before the switch, because the properties that lead to it are
        // removed just below.
        if (w != nullptr && (w->creation & CREATION_MODAL)) end_modal(w);
        clear_window_property(window, PROPERTY_PARTNER);
        clear_window_property(window, PROPERTY_WIDGET);
        return 0;
    case WM_PALETTECHANGED:
    case WM_QUERYNEWPALETTE: return answer_palette(window, message, wparam);
    case WM_SETCURSOR:
        // While the main window is marked busy, the wait cursor is shown and the 1 stops further
        // processing, so the class cursor does not replace it.
        if (get_window_property(main_window, PROPERTY_BUSY)) {
            set_cursor(load_cursor(IDC_WAIT));
            return 1;
        }
        if (w != nullptr && (w->state & WIDGET_TRACKING_EVENTS)) track_pointer(w);
        break;
    case WM_GETMINMAXINFO: limit_tracking(lparam); return 0;
    case WM_DRAWITEM: {
        // Bitmap buttons draw themselves: the request goes to the item's window.
        const auto* item = reinterpret_cast<const DrawItemStruct*>(lparam);
        // Comparing the handles keeps the container from sending the request to itself without
        // end.
        if (item != nullptr && item->item_window != window) return send_message(item->item_window, message, wparam, lparam);
        break;
    }
    case WM_COMMAND:
        // A control's notification goes back to the control, whose
        // subclass handles it; a menu command becomes its item's event.
        if (lparam != 0 && low_word(wparam) == CONTROL_CHILD_ID)
            return send_message(static_cast<PlatformHandle>(lparam), message, wparam, lparam);
        // The search starts at the widget's top-level, where the menu bar hangs. The command
        // counts as handled even if no item has its number.
        if (lparam == 0 && low_word(wparam) >= FIRST_MENU_COMMAND && w != nullptr) {
            if (WidgetRecord* item = find_menu_item(w->top, low_word(wparam))) {
                WidgetEvent* e = queue_widget_event(item, EVENT_ORDINARY);
                event_put_i32(e, EVENT_AT_SELECT, 1);
            }
            return 0;
        }
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // A handle in lparam means a separate scroll bar control, which gets its message back.
        // Without one the container's own bars were used, and source 2 scrolls them without
        // queuing a viewport event.
        if (lparam != 0) return send_message(static_cast<PlatformHandle>(lparam), message, wparam, lparam);
        scroll_scrolled_frame(window, message, low_word(wparam), high_word(wparam), 2);
        return 0;
    default: break;
    }
    if (w == nullptr) return def_window_proc(window, message, wparam, lparam);
    switch (message) {
    case WM_MOVE: {
        PlatformRect r;
        // A top-level moved by the user remembers the outer corner of its frame in screen
        // coordinates as its requested position.
        if (is_top_level(w) && get_window_rect(window, &r)) {
            w->requested_x = r.left;
            w->requested_y = r.top;
        }
        return 0;
    }
    case WM_SIZE:
        // Minimising queues no resize, as the size that comes with it is not a real one; only a
        // mark is left.
        if (wparam == static_cast<uintptr_t>(SIZE_MINIMIZED)) {
            w->kind_part.backend_words[WORD_MINIMISED] = 1;
            return 0;
        }
        // The first size message after minimising is taken as the restore: it clears the mark and
        // is swallowed, so a minimise and restore pair queues no event.
        if (w->kind_part.backend_words[WORD_MINIMISED]) {
            w->kind_part.backend_words[WORD_MINIMISED] = 0;
            return 0;
        }
        queue_resize(w, low_word(static_cast<uintptr_t>(lparam)), high_word(static_cast<uintptr_t>(lparam)));
        return 0;
    case WM_ACTIVATE:
        // Top-levels report focus through activation and other containers through the focus
        // messages below, so that one change does not produce two events.
        if ((w->state & WIDGET_FOCUS_EVENTS) && is_top_level(w)) {
            WidgetEvent* e = queue_widget_event(w, EVENT_FOCUS);
            event_put_i16(e, EVENT_AT_ENTER, low_word(wparam) != WA_INACTIVE ? 1 : 0);
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        if ((w->state & WIDGET_FOCUS_EVENTS) && !is_top_level(w)) {
            WidgetEvent* e = queue_widget_event(w, EVENT_FOCUS);
            event_put_i16(e, EVENT_AT_ENTER, message == WM_SETFOCUS ? 1 : 0);
        }
        break;
    case WM_ENABLE: carry_enable(window, static_cast<int32_t>(wparam)); break;
    case WM_CLOSE: close_requested(w, true); return 0;
    case WM_SHOWWINDOW:
        if (w->kind_part.mapped == 0) return 0;
        break;
    case WM_WINDOWPOSCHANGING:
        // The bit that greys Move in the system menu also blocks moving here, by adding the
        // no-move flag to the change before it takes effect.
        if (w->kind_part.backend_words[WORD_FRAME_BITS] & 0x2) {
            if (auto* position = reinterpret_cast<WindowPosition*>(lparam)) position->flags |= SWP_NOMOVE;
        }
        return 0;
    case WM_NCMOUSEMOVE:
        // With the pointer over a top-level's border or title it is over no widget, so tracking is
        // told null.
        if (is_top_level(w)) track_pointer(nullptr);
        break;
    case WM_MOUSEMOVE:
        if (!is_top_level(w)) track_pointer(w);
        break;
    case WM_KEYDOWN:
        // Return presses the default button and Escape the cancel button. Both keys are consumed
        // even when no such button is set.
        if (wparam == VK_RETURN) {
            press_button_by_id(w->kind_part.default_id);
            return 0;
        }
        if (wparam == VK_ESCAPE) {
            press_button_by_id(w->kind_part.cancel_id);
            return 0;
        }
        break;
    case WM_SYSCOMMAND:
        // The platform uses the low four bits of a system command for itself, so they are masked
        // off before comparing.
        switch (wparam & 0xFFF0) {
        // Link targets hear 1 for minimise and 0 for restore; default processing then does the
        // actual change.
        case SC_MINIMIZE: notify_link_targets(w, 1); break;
        case SC_RESTORE: notify_link_targets(w, 0); break;
        // Returning here matters: default processing would turn the command into WM_CLOSE and
        // handle the same request a second time.
        case SC_CLOSE: close_requested(w, true); return 0;
        default: break;
        }
        break;
    case WM_INITMENUPOPUP:
        // Only the system menu is adjusted; other popups go on to default processing.
        if (static_cast<PlatformHandle>(wparam) == get_system_menu(window, 0)) {
            grey_system_menu(w, static_cast<PlatformHandle>(wparam));
            return 0;
        }
        break;
    default: break;
    }
    return def_window_proc(window, message, wparam, lparam);
}

// The viewport is an outer window around a top-level's inner one. It finds the widget through the
// inner window kept in its partner property.
intptr_t viewport_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case WM_DESTROY:
        clear_window_property(window, PROPERTY_SCROLL_EXCESS_X);
        clear_window_property(window, PROPERTY_SCROLL_EXCESS_Y);
        clear_window_property(window, PROPERTY_PARTNER);
        return 0;
    case WM_SIZE: {
        // A minimised viewport has no useful client size, so the stored excess stays as it was.
        if (wparam == static_cast<uintptr_t>(SIZE_MINIMIZED)) break;
        const auto inner = static_cast<PlatformHandle>(get_window_property(window, PROPERTY_PARTNER));
        PlatformRect r;
        if (inner == 0 || !get_window_rect(inner, &r)) return 0;
        // The excess is how far the inner window sticks out of the client area: 1000 wide inside
        // 600 gives 400, and one that fits gives 0. The scroll code below relies on these values.
        store_property(window, PROPERTY_SCROLL_EXCESS_X,
                       std::max(0, (r.right - r.left) - low_word(static_cast<uintptr_t>(lparam))), "viewport width");
        store_property(window, PROPERTY_SCROLL_EXCESS_Y,
                       std::max(0, (r.bottom - r.top) - high_word(static_cast<uintptr_t>(lparam))), "viewport height");
        if (WidgetRecord* w = widget_of_window(inner))
            queue_resize(w, low_word(static_cast<uintptr_t>(lparam)), high_word(static_cast<uintptr_t>(lparam)));
        return 0;
    }
    case WM_CLOSE: {
        // Both handles are read first, because closing may destroy the window together with its
        // properties.
        const auto previous = static_cast<PlatformHandle>(get_window_property(window, PROPERTY_PREVIOUS_ACTIVE));
        const auto inner = static_cast<PlatformHandle>(get_window_property(window, PROPERTY_PARTNER));
        if (WidgetRecord* w = widget_of_window(inner))
            close_requested(w, false);
        else
            destroy_window(window);
        if (previous != 0 && is_window(previous)) set_active_window(previous);
        event_state_word = (event_state_word | EVENT_STATE_CLOSED) & ~EVENT_STATE_IDLE;
        return 0;
    }
    case WM_GETMINMAXINFO: limit_tracking(lparam); return 0;
    case WM_MOUSEMOVE: {
        WidgetRecord* w = widget_of_window(static_cast<PlatformHandle>(get_window_property(window, PROPERTY_PARTNER)));
        if (w != nullptr && (w->state & WIDGET_TRACKING_EVENTS)) track_pointer(w);
        break;
    }
    case WM_WINDOWPOSCHANGING:
    case WM_COMMAND:
    case WM_INITMENUPOPUP: {
        const auto inner = static_cast<PlatformHandle>(get_window_property(window, PROPERTY_PARTNER));
        // The inner window's procedure decides these, so frame bits, menu commands and the system
        // menu work as they do without a viewport.
        if (inner != 0) return send_message(inner, message, wparam, lparam);
        break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
        const int32_t bar = message == WM_HSCROLL ? SB_HORZ : SB_VERT;
        const int32_t excess = static_cast<int32_t>(
            get_window_property(window, bar == SB_HORZ ? PROPERTY_SCROLL_EXCESS_X : PROPERTY_SCROLL_EXCESS_Y));
        // Nothing sticks out in this direction, so the bar has nothing to scroll.
        if (excess == 0) return 0;
        const int32_t position = viewport_position(get_scroll_pos(window, bar), low_word(wparam), high_word(wparam));
        if (position < 0) return 0;
        set_scroll_range(window, bar, 0, VIEWPORT_SCROLL_RANGE, 0);
        set_scroll_pos(window, bar, position, 1);
        const auto inner = static_cast<PlatformHandle>(get_window_property(window, PROPERTY_PARTNER));
        FrameWindow* w = window_record(inner);
        if (w == nullptr) return 0;
        const int32_t excess_x = static_cast<int32_t>(get_window_property(window, PROPERTY_SCROLL_EXCESS_X));
        const int32_t excess_y = static_cast<int32_t>(get_window_property(window, PROPERTY_SCROLL_EXCESS_Y));
        // The bar position times VIEWPORT_SCALE is the share of the excess to hide: a share of 0.5
        // with an excess of 400 puts the inner window at -200. Both directions are worked out each
        // time because the move below sets x and y together.
        const int32_t x = -static_cast<int32_t>(static_cast<float>(get_scroll_pos(window, SB_HORZ)) * VIEWPORT_SCALE * excess_x);
        const int32_t y = -static_cast<int32_t>(static_cast<float>(get_scroll_pos(window, SB_VERT)) * VIEWPORT_SCALE * excess_y);
        set_window_pos(inner, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The offsets are negated back, so the event carries the visible origin as positive
        // numbers.
        if (WidgetRecord* iw = widget_of_window(inner)) queue_viewport_event(iw, -x, -y);
        return 0;
    }
    default: break;
    }
    return def_window_proc(window, message, wparam, lparam);
}

void scroll_scrolled_frame(PlatformHandle frame, uint32_t message, int32_t code, int32_t thumb, int32_t source) {
    const auto inner = static_cast<PlatformHandle>(get_window_property(frame, PROPERTY_PARTNER));
    if (inner == 0) return;
    WidgetRecord* w = widget_of_window(inner);
    // The widget does not need scrolling at present, so a stray scroll message is ignored.
    if (w != nullptr && !w->kind_part.scroll_need) return;
    const int32_t bar = message == WM_HSCROLL ? SB_HORZ : SB_VERT;
    ScrollBarState s;
    if (!get_scroll_info(frame, bar, &s)) return;
    const int32_t range = s.maximum, page = s.page, position = s.position;
    // A line step grows with the ratio of content to page, rounded up to a multiple of
    // SCROLL_ROUNDING_STEP: range 2000 and page 300 give 6, which a rounding step of 5 would raise
    // to 10. The smaller value is kept at 1 or more to avoid dividing by zero.
    int32_t step = 1;
    if (page > 0) {
        const int32_t larger = std::max(range, page), smaller = std::max(1, std::min(range, page));
        step = std::max(1, (larger / smaller + SCROLL_ROUNDING_STEP - 1) / SCROLL_ROUNDING_STEP * SCROLL_ROUNDING_STEP);
    }
    int32_t move = 0, next = position;   // move: how far the content moves towards the start
    switch (code) {
    case SB_LINEUP:
        if (position > 0) {
            // The last step is cut short at the start: from position 3 with a step of 10, the
            // content moves by 3.
            move = std::min(step, position);
            next = position - move;
        }
        break;
    case SB_LINEDOWN:
        if (position + page < range) {
            move = -step;
            next = position + step;
        }
        break;
    case SB_PAGEUP:
        move = std::min(page, position);
        next = position - move;
        break;
    case SB_PAGEDOWN: {
        // A page down stops short of the end: range 1000, page 200 and position 700 leave 99 to
        // move, not a full 200.
        const int32_t m = std::max(0, std::min(range - page - position - 1, page));
        move = -m;
        next = position + m;
        break;
    }
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        if (thumb + page < range) {
            move = position - thumb;
            next = thumb;
        }
        break;
    case SB_TOP:
        move = position;
        next = 0;
        break;
    case SB_BOTTOM: {
        // Content shorter than a page has its end at 0. With range 1000, page 200 and position 300
        // the end is 800 and the move is -500.
        const int32_t end = std::max(0, range - page);
        move = position - end;
        next = end;
        break;
    }
    default: return;
    }
    // A positive move shifts the content right or down, which brings the start into view, hence
    // the opposite signs of move and next.
    if (bar == SB_HORZ)
        scroll_window(frame, move, 0);
    else
        scroll_window(frame, 0, move);
    set_scroll_pos(frame, bar, std::max(0, next), 1);
    // The uncovered strip is painted at once, so that it does not lag behind while the thumb is
    // dragged.
    update_window(frame);
    // Only scrolling that came through scroll_forwarding_proc is reported. The positions are read
    // back from the bars, as the platform may have limited the one just set.
    if (source == 1 && w != nullptr)
        queue_viewport_event(w, get_scroll_pos(frame, SB_HORZ), get_scroll_pos(frame, SB_VERT));
}

intptr_t scroll_forwarding_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_HSCROLL || message == WM_VSCROLL) {
        scroll_scrolled_frame(window, message, low_word(wparam), high_word(wparam), 1);
        return 0;
    }
    return def_window_proc(window, message, wparam, lparam);
}

// A control notifies only its direct parent, so this window passes the command one level up. The
// parameters stay unchanged, and lparam still names the control.
intptr_t command_forwarding_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_COMMAND) {
        send_message(get_parent(window), message, wparam, lparam);
        return 0;
    }
    return def_window_proc(window, message, wparam, lparam);
}

namespace {

// Pointer buttons as the drawing-area events give them: 1 left, 2 middle, 4 right.
int32_t button_bit(uint32_t message) {
    switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: return 1;
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: return 2;
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: return 4;
    default: return 0;
    }
}

void queue_drawing_event(WidgetRecord* w, PlatformHandle window, int16_t type, intptr_t lparam, int32_t press,
                         int32_t release, int32_t clicks) {
    PlatformRect r;
    get_client_rect(window, &r);
    WidgetEvent* e = queue_widget_event(w, EVENT_ORDINARY);
    event_put_i16(e, EVENT_AT_TYPE, type);
    // Device coordinates: y counts from the bottom of the drawing surface.
    event_put_i16(e, EVENT_AT_DRAW_X, static_cast<int16_t>(signed_low(lparam)));
    // The top pixel row gets the highest value: in a client area 400 high, window y 0 becomes 399
    // and 399 becomes 0. The coordinates are read as signed, since the pointer may lie left of or
    // above the window.
    event_put_i16(e, EVENT_AT_DRAW_Y, static_cast<int16_t>(r.bottom - 1 - signed_high(lparam)));
    event_put_byte(e, EVENT_AT_DRAW_PRESS, static_cast<uint8_t>(press));
    event_put_byte(e, EVENT_AT_DRAW_RELEASE, static_cast<uint8_t>(release));
    event_put_i32(e, EVENT_AT_DRAW_CLICKS, clicks);
}

// A drawing area's window that goes (alone or with its base) gives back
// its graphics context and its window index.
void release_drawing_graphics(PlatformHandle window) {
    WindowGraphics* graphics = window_graphics_of_window(window);
    if (graphics == nullptr) return;
    const auto id = static_cast<uint32_t>(get_window_property(window, PROPERTY_WIDGET));
    if (WidgetRecord* w = id != 0 ? find_widget(id) : nullptr) {
        // The widget's fields are cleared only if it still holds this very context; a widget that
        // has since been given another keeps it.
        if (w->kind_part.backend_data == graphics) {
            w->kind_part.backend_data = nullptr;
            w->kind_part.window_index = -1;
        }
    }
    // The context is discarded after the widget has let go of it, so the record does not keep a
    // pointer to something already given back.
    discard_window_graphics(graphics);
}

}  // namespace

intptr_t drawing_area_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WidgetRecord* w = widget_of_window(window);
    // This comes before the null check so that the graphics context is given back even when the
    // widget can no longer be found.
    if (message == WM_DESTROY) release_drawing_graphics(window);
    if (w == nullptr) return def_window_proc(window, message, wparam, lparam);
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // A press is event type 0 with a click count of 1, or 2 for a double click; a release is
        // type 1 with a count of 0.
        if (w->creation & CREATION_DRAW_BUTTON)
            queue_drawing_event(w, window, 0, lparam, button_bit(message), 0, message == WM_LBUTTONDBLCLK ? 2 : 1);
        return 0;
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
        if (w->creation & CREATION_DRAW_BUTTON) queue_drawing_event(w, window, 1, lparam, 0, button_bit(message), 0);
        return 0;
    case WM_MOUSEMOVE:
        if (w->creation & CREATION_DRAW_MOTION) queue_drawing_event(w, window, 2, lparam, 0, 0, 0);
        break;
    case WM_SETCURSOR:
        if (w->state & WIDGET_TRACKING_EVENTS) track_pointer(w);
        break;
    case WM_ERASEBKGND:
        // The picture lives in the window's pixels: a repaint never wipes
        // it (a new drawing area is erased once when it is made).
        return 1;
    case WM_PAINT:
        // The expose event only tells the program. Default processing must still run, because it
        // marks the window as painted; otherwise the platform would keep sending this message.
        if (w->creation & CREATION_DRAW_EXPOSE) queue_drawing_event(w, window, 4, 0, 0, 0, 0);
        break;
    case WM_SIZE:
        if (auto* graphics = window_graphics_of_window(window)) {
            PlatformRect r;
            get_client_rect(window, &r);
            // Keeps the graphics context in step with the window: a client area of 600 by 400
            // gives a page of 600 by 400 and a height of 399, the offset that turns y upside down.
            graphics->height = r.bottom - 1;
            graphics->page_x = static_cast<float>(r.right);
            graphics->page_y = static_cast<float>(r.bottom);
        }
        break;
    case WM_DESTROY:
        release_drawing_graphics(window);
        clear_window_property(window, PROPERTY_PARTNER);
        clear_window_property(window, PROPERTY_WIDGET);
        return 0;
    default: break;
    }
    return def_window_proc(window, message, wparam, lparam);
}
