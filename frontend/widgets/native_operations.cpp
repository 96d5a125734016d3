// The back end's general operations on widgets.
#include "frontend/widgets/native_operations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/runtime/heap.h"
#include "core/runtime/structures.h"
#include "frontend/console_queue.h"
#include "frontend/widgets/widget_records.h"
#include "frontend/front_end.h"
#include "frontend/widgets/native_realisation.h"
#include "frontend/widgets/native_subclass.h"
#include "frontend/widgets/native_values.h"
#include "frontend/widgets/table_widget.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/window_utilities.h"
#include "graphics/devices/display_device.h"
#include "graphics/devices/display_device_drawing_areas.h"
#include "include/builtin_api.h"
#include "include/hook_table.h"
#include "platform/menus.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"
#include "platform/x11_presentation.h"

namespace {

// Carries out the toolkit's widget operations on native windows, through a table of function
// pointers that fill_native_window_system_ops sets up. An operation typically finds the native
// handle in the widget record, tests that the window still exists, then sends it a control
// message; some also keep the value in the record, so that it survives while no window exists.
// Realising, relayout and destruction work from the record's top-level widget, which must be
// realised before a relayout has any effect. Operations that change windows themselves hold
// widget_events_enabled at zero meanwhile.
constexpr const char* TOOLKIT_NAME = "Oriel widgets";
// The fraction the list's visible rows are rounded with.
constexpr double LIST_ROUNDING = 0.5;
// Pixels per unit of the screen: the logical pixels per inch give pixels
// per millimetre.
constexpr float MILLIMETRES_PER_INCH = 25.4f;

// Turns widget events off while an operation changes native windows itself.
struct EventsOff {
    // The former value is kept rather than assumed to be 1, so scopes can nest: when
    // relayout_top_level runs inside destroy_widget_windows, its guard puts back 0 and the outer
    // guard puts back the original value.
    int32_t saved = widget_events_enabled;
    EventsOff() { widget_events_enabled = 0; }
    ~EventsOff() { widget_events_enabled = saved; }
};

// Both bracket operations do nothing here; they exist so that the table's enter and leave slots
// hold callable functions.
void enter_bracket() {}
void leave_bracket() {}

bool is_container(const WidgetRecord* w) { return w != nullptr && w->kind == WIDGET_CONTAINER; }

// Finds the window to show or hide for a widget. The partner counts as its frame only while it is
// a live window and the actual parent, so a stale property falls back to the widget's own window.
// The result is 0 when that window is gone.
PlatformHandle frame_or_window(const WidgetRecord* w) {
    if (!is_window(w->window)) return 0;
    const auto frame = static_cast<PlatformHandle>(get_window_property(w->window, PROPERTY_PARTNER));
    if (frame != 0 && is_window(frame) && get_parent(w->window) == frame) return frame;
    return w->window;
}

// A drop-down's combo box is a child of the widget's window, whereas list_of finds the list in
// outer_window and edit_of finds the edit control in window itself. Each of the three returns 0
// for a null widget or a dead window, which callers take as "not realised".
PlatformHandle combo_of(const WidgetRecord* w) {
    return (w != nullptr && is_window(w->window)) ? child_by_id(w->window, CONTROL_ID) : 0;
}

PlatformHandle list_of(const WidgetRecord* w) {
    return (w != nullptr && is_window(w->outer_window)) ? w->outer_window : 0;
}

PlatformHandle edit_of(const WidgetRecord* w) { return (w != nullptr && is_window(w->window)) ? w->window : 0; }

intptr_t send(PlatformHandle window, uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0) {
    return send_message(window, message, wparam, lparam);
}

// Builds a temporary one-dimensional float array of two elements, a first; client_size and
// client_position return their results in this form.
VariableRecord* float_pair(float a, float b) {
    const int32_t two = 2;
    VariableRecord* result = new_array_temporary(TYPE_FLOAT, 1, &two, false);
    auto* data = static_cast<float*>(result->value.array.descriptor->data);
    data[0] = a;
    data[1] = b;
    return result;
}

// The zero position and size are ignored because of the SWP_NOMOVE and SWP_NOSIZE flags: only the
// stacking order changes, and the window is not activated.
void raise_top_level(WidgetRecord* w, int32_t raise) {
    if (!is_window(w->window)) return;
    set_window_pos(w->window, raise ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Handles pending events, after a wait if one is asked for, and returns 1 once the closed bit is
// set in event_state_word, otherwise 0.
int32_t process_messages(int32_t wait) {
    if (wait) {
        // The idle bit is set before blocking, so it already holds during the wait and the pumping
        // that follows.
        event_state_word |= EVENT_STATE_IDLE;
        // Waiting for a widget event blocks (never spins) until the screen
        // sends something, a timer is due or a signal comes (the interrupt
        // key ends the wait).
        if (queued_message_count() == 0) presentation_wait_event(milliseconds_to_next_timer());
        // The pump runs after a wait however the wait ended, so a due timer is handled as well as
        // a message.
        hook_pump_events(0);
    } else {
        hook_pump_events(1);
    }
    return (event_state_word & EVENT_STATE_CLOSED) ? 1 : 0;
}

// The queue is tested after the pump, so a console line that arrives during this call is reported
// by this call.
int32_t pump_and_check_console() {
    event_state_word |= EVENT_STATE_IDLE;
    hook_pump_events(1);
    return console_line_queued();
}

void iconify_top_level(WidgetRecord* w, int32_t iconify) {
    if (is_window(w->window)) show_window(w->window, iconify ? SW_MINIMIZE : SW_RESTORE);
}

void copy_text(StringDescriptor* target, const char* text) {
    string_set(target, text);
}

// Writes three strings, so the caller must pass an array of at least three descriptors: platform
// name, toolkit name, and version as major.minor.
void toolkit_information(StringDescriptor* texts) {
    const PlatformVersion v = hws_version();
    copy_text(&texts[0], v.platform_id == 2 ? "Linux" : v.platform_id == 1 ? "Linux (compatible)" : "Linux (other)");
    copy_text(&texts[1], TOOLKIT_NAME);
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d", static_cast<int>(v.major), static_cast<int>(v.minor));
    copy_text(&texts[2], version);
}

// The property needs a main window to hold it, but the cursor changes even when there is none.
void set_busy_state(int32_t busy) {
    if (main_window != 0) set_window_property(main_window, PROPERTY_BUSY, busy ? 1 : 0);
    set_busy_cursor(busy);
}

void give_focus(WidgetRecord* w) {
    // A table takes the keyboard in its grid, not in the frame around it.
    if (const PlatformHandle grid = table_grid_window(w)) set_focus(grid);
    else if (is_window(w->window)) set_focus(w->window);
}

// Records the state even without a window, because destroy_widget_windows reads redraw_suspended
// to decide whether to lay the tree out again.
void set_redraw(WidgetRecord* w, int32_t on) {
    w->redraw_suspended = on ? 0 : 1;
    if (!is_window(w->window)) return;
    // Redrawing must be switched back on before the repaints below, which would otherwise fall on
    // a window that still suppresses drawing. The relayout comes last and catches up on the one
    // destroy_widget_windows skipped meanwhile.
    send(w->window, WM_SETREDRAW, on ? 1 : 0);
    if (on) {
        repaint_subtree(w);
        invalidate_rect(w->window, nullptr, 1);
        update_window(w->window);
        relayout_top_level(w);
    }
}

void set_focus_events(WidgetRecord* w, int32_t on) {
    if (on)
        w->state |= WIDGET_FOCUS_EVENTS;
    else
        w->state &= ~WIDGET_FOCUS_EVENTS;
}

// The unit is the millimetre: at 96 logical pixels per inch the result is 96 / 25.4, about 3.78.
// The name argument is ignored and the screen's own values are used.
void screen_pixels_per_unit(const char*, float* x, float* y) {
    *x = static_cast<float>(hws_device_caps(0, LOGPIXELSX)) / MILLIMETRES_PER_INCH;
    *y = static_cast<float>(hws_device_caps(0, LOGPIXELSY)) / MILLIMETRES_PER_INCH;
}

// A client rectangle starts at 0,0, so its right and bottom edges are the width and height.
// Returns null when there is no window to measure.
VariableRecord* client_size(WidgetRecord* w) {
    PlatformRect r;
    if (!is_window(w->window) || !get_client_rect(w->window, &r)) return nullptr;
    return float_pair(static_cast<float>(r.right), static_cast<float>(r.bottom));
}

// The corrections between a window's rectangle and where its client area
// is reported to be.
void frame_corrections(PlatformHandle window, int32_t* dx, int32_t* dy) {
    // Each correction depends on its own style bit, so a window without a sizing border or a
    // dialog frame gets 0 for that axis. client_position adds these values and move_top_level
    // subtracts them; both must use the same ones, or a position read and set again would make the
    // window drift.
    const uint32_t style = static_cast<uint32_t>(get_window_long(window, GWL_STYLE));
    *dx = (style & WS_THICKFRAME) ? hws_system_metric(SM_CXFRAME) : 0;
    *dy = (style & WS_DLGFRAME) ? display_capabilities.top_frame : 0;
}

VariableRecord* client_position(WidgetRecord* w) {
    PlatformRect r;
    if (!is_window(w->window) || !get_window_rect(w->window, &r)) return nullptr;
    int32_t dx = 0, dy = 0;
    frame_corrections(w->window, &dx, &dy);
    return float_pair(static_cast<float>(r.left + dx), static_cast<float>(r.top + dy));
}

// A negative coordinate means "leave this axis alone", so x = -1, y = 50 moves the window
// vertically only.
void move_top_level(WidgetRecord* w, int32_t x, int32_t y) {
    // The record is updated first, so the position is kept even if there is no window yet.
    set_widget_position(w, x >= 0 ? x : w->x, y >= 0 ? y : w->y);
    if (!is_window(w->window)) return;
    PlatformRect r;
    if (!get_window_rect(w->window, &r)) return;
    int32_t dx = 0, dy = 0;
    frame_corrections(w->window, &dx, &dy);
    // The request is in client_position's terms, so the correction is taken off. With dx = 4, x =
    // 100 puts the window edge at 96, and client_position then reports 96 + 4 = 100. A kept axis
    // uses the window edge as it is, uncorrected.
    const int32_t nx = x < 0 ? r.left : x - dx, ny = y < 0 ? r.top : y - dy;
    set_window_pos(w->window, 0, nx, ny, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A null text clears the stored title and shows as an empty string on the window. Before
// realisation only the record changes.
void set_title(WidgetRecord* w, const char* text) {
    set_widget_title(w, text, text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0);
    if ((w->state & WIDGET_REALISED) && is_window(w->window)) set_window_text(w->window, text != nullptr ? text : "");
}

// An id of 0 means "not given" and leaves the present button in force, so this call cannot clear
// one. Ids are stored in 16 bits.
void set_default_buttons(WidgetRecord* w, int32_t default_id, int32_t cancel_id) {
    if (default_id != 0) w->kind_part.default_id = static_cast<uint16_t>(default_id);
    if (cancel_id != 0) w->kind_part.cancel_id = static_cast<uint16_t>(cancel_id);
}

int32_t is_floating(WidgetRecord* w) { return (w->creation & CREATION_FLOATING) ? 1 : 0; }
int32_t is_modal(WidgetRecord* w) { return (w->creation & CREATION_MODAL) ? 1 : 0; }

// Changes the drawing surface on the axes given. For a scrolling area the widget's visible extent
// stays as it is; for a plain one the extent follows the surface, so the new size goes into the
// record before the layout reads it.
void set_drawing_size(WidgetRecord* w, int32_t x_given, int32_t x, int32_t y_given, int32_t y) {
    if (x_given) w->requested_width = drawing_surface_extent(x);
    if (y_given) w->requested_height = drawing_surface_extent(y);
    if (!w->scrolling) set_widget_extent(w, w->requested_width, w->requested_height);
    if (w->state & WIDGET_REALISED) {
        if (w->scrolling)
            set_drawing_area_size(w);
        else
            relayout_top_level(w);
    }
    // A new surface size can change whether scrolling is needed, which calls for a further layout
    // after the one above.
    if (update_scroll_need(w)) relayout_top_level(w);
    if (!(w->creation & CREATION_DIRECT_GRAPHICS)) update_graphics_object_size(w);
}

// Replaces the four drawing event bits and leaves the rest of the creation word untouched,
// whatever else the caller has set in bits.
void set_drawing_event_bits(WidgetRecord* w, uint32_t bits) {
    const uint32_t mask = CREATION_DRAW_MOTION | CREATION_DRAW_BUTTON | CREATION_DRAW_VIEWPORT | CREATION_DRAW_EXPOSE;
    w->creation = (w->creation & ~mask) | (bits & mask);
}

// Without a combo box the answer is the selection select_dropdown_item stored in the record; the
// count has no such stored value and is -1.
int32_t get_dropdown_selection(WidgetRecord* w) {
    const PlatformHandle combo = combo_of(w);
    return combo ? static_cast<int32_t>(send(combo, CB_GETCURSEL)) : w->kind_part.selection;
}

int32_t get_dropdown_count(WidgetRecord* w) {
    const PlatformHandle combo = combo_of(w);
    return combo ? static_cast<int32_t>(send(combo, CB_GETCOUNT)) : -1;
}

void select_list_item(WidgetRecord* w, int32_t index) {
    const PlatformHandle list = list_of(w);
    if (list == 0) {
        w->kind_part.selection = index;
        return;
    }
    EventsOff quiet;
    const intptr_t count = send(list, LB_GETCOUNT);
    // An index outside the list clears the selection: with 5 items, 4 selects the last one, while
    // 5 or -1 sends -1. The events guard keeps this change from being reported as the user's.
    send(list, LB_SETCURSEL, (index < 0 || index >= count) ? static_cast<uintptr_t>(-1) : static_cast<uintptr_t>(index));
}

int32_t get_list_selection(WidgetRecord* w) {
    const PlatformHandle list = list_of(w);
    return list ? static_cast<int32_t>(send(list, LB_GETCURSEL)) : -1;
}

void set_list_top(WidgetRecord* w, int32_t index) {
    const PlatformHandle list = list_of(w);
    if (list == 0) return;
    const intptr_t count = send(list, LB_GETCOUNT);
    // Nothing is sent when the index is already at the top, which spares a needless scroll.
    if (index >= 0 && index <= count && index != send(list, LB_GETTOPINDEX))
        send(list, LB_SETTOPINDEX, static_cast<uintptr_t>(index));
}

int32_t get_list_top(WidgetRecord* w) {
    const PlatformHandle list = list_of(w);
    return list ? static_cast<int32_t>(send(list, LB_GETTOPINDEX)) : 0;
}

int32_t get_list_count(WidgetRecord* w) {
    const PlatformHandle list = list_of(w);
    return list ? static_cast<int32_t>(send(list, LB_GETCOUNT)) : 0;
}

int32_t get_list_visible_count(WidgetRecord* w) {
    const PlatformHandle list = list_of(w);
    if (list == 0) return 0;
    PlatformRect r;
    get_client_rect(list, &r);
    // The height is held to at least 1 because it divides the client height below.
    const int32_t item = std::max<int32_t>(1, static_cast<int32_t>(send(list, LB_GETITEMHEIGHT)));
    // Adding a half before truncating rounds to the nearest row: with items of 16 pixels, 100
    // pixels give 6.75, hence 6, and 104 pixels give 7.0, hence 7.
    const int32_t visible = static_cast<int32_t>(static_cast<double>(r.bottom) / item + LIST_ROUNDING);
    // Near the end fewer items remain than would fit: 10 items with item 7 at the top leave 3, and
    // 3 is returned even if 7 rows fit.
    const int32_t rest = static_cast<int32_t>(send(list, LB_GETCOUNT) - send(list, LB_GETTOPINDEX));
    return rest < visible ? rest : visible;
}

// An exchanged slider stores its ends the other way round, so the smaller of the two is reported
// as the minimum. With a null widget the outputs are left untouched.
void get_slider_range(WidgetRecord* w, int32_t* minimum, int32_t* maximum) {
    if (w == nullptr) return;
    *minimum = std::min(w->kind_part.minimum, w->kind_part.maximum);
    *maximum = std::max(w->kind_part.minimum, w->kind_part.maximum);
}

void set_slider_range(WidgetRecord* w, int32_t minimum_given, int32_t minimum, int32_t maximum_given, int32_t maximum) {
    int32_t low = 0, high = 0;
    // Ends that are not given keep their present values, taken in ascending order whichever way
    // they are stored.
    get_slider_range(w, &low, &high);
    if (minimum_given) low = minimum;
    if (maximum_given) high = maximum;
    // Equal ends would leave the slider no range (and its position formulas
    // nothing to divide by): refused as at creation.
    if (low == high) raise_error(MC_WIDGET_RANGE_EMPTY, MSG_ERROR);
    // The ends go back in the slider's own direction. An exchanged slider stored as 10 and 0 reads
    // as low 0, high 10; a new maximum of 20 is then stored as minimum 20, maximum 0.
    const bool exchanged = w->kind_part.backend_words[WORD_SLIDER_EXCHANGED] != 0;
    w->kind_part.minimum = exchanged ? high : low;
    w->kind_part.maximum = exchanged ? low : high;
    creation_parameters.mode = w->kind_part.mode;
    set_slider_value(w);
}

void set_text_edit_bits(WidgetRecord* w, uint32_t bits) {
    // The whole creation word is replaced, unlike in set_drawing_event_bits, so the caller must
    // pass every bit that is to remain.
    w->creation = bits;
    if ((bits & CREATION_EDITABLE) && edit_of(w)) send(w->window, EM_SETREADONLY, 0);
}

int32_t get_first_line(WidgetRecord* w) {
    const PlatformHandle edit = edit_of(w);
    return edit ? static_cast<int32_t>(send(edit, EM_GETFIRSTVISIBLELINE)) : 0;
}

void scroll_to_line(WidgetRecord* w, int32_t line) {
    const PlatformHandle edit = edit_of(w);
    if (edit == 0) return;
    send(edit, EM_LINESCROLL, 0, line - send(edit, EM_GETFIRSTVISIBLELINE));
}

// Turns column and line, both counted from 0, into a character offset, or -1 if there is no such
// place. In a line that starts at offset 12 and has 5 characters, column 5 gives 17, the place
// after the last character, and column 6 gives -1.
int32_t offset_of_position(WidgetRecord* w, int32_t column, int32_t line) {
    const PlatformHandle edit = edit_of(w);
    if (edit == 0 || column < 0 || line < 0) return -1;
    const intptr_t first = send(edit, EM_LINEINDEX, static_cast<uintptr_t>(line));
    if (first < 0) return -1;
    if (column > send(edit, EM_LINELENGTH, static_cast<uintptr_t>(first))) return -1;
    return static_cast<int32_t>(first + column);
}

// The reverse of offset_of_position: offset 17 in a line starting at 12 gives column 5. The offset
// just past the last character is accepted; for anything beyond it, or without an edit control,
// both outputs stay -1.
void position_of_offset(WidgetRecord* w, int32_t offset, int32_t* column, int32_t* line) {
    *column = *line = -1;
    const PlatformHandle edit = edit_of(w);
    if (edit == 0 || offset < 0 || offset > send(edit, WM_GETTEXTLENGTH)) return;
    *line = static_cast<int32_t>(send(edit, EM_LINEFROMCHAR, static_cast<uintptr_t>(offset)));
    *column = offset - static_cast<int32_t>(send(edit, EM_LINEINDEX, static_cast<uintptr_t>(*line)));
}

int32_t get_text_length(WidgetRecord* w) {
    const PlatformHandle edit = edit_of(w);
    return edit ? static_cast<int32_t>(send(edit, WM_GETTEXTLENGTH)) : 0;
}

// Without an edit control the outputs are not written, so the caller must set them beforehand.
void get_text_selection(WidgetRecord* w, int32_t* start, int32_t* length) {
    if (edit_of(w) == 0) return;
    text_selection(w, start, length);
}

void set_text_selection(WidgetRecord* w, int32_t start, int32_t length) {
    const PlatformHandle edit = edit_of(w);
    if (edit == 0) return;
    invalidate_rect(edit, nullptr, 1);
    update_window(edit);
    // EM_SETSEL takes a start and an end, not a length: start 5 with length 3 selects 5 to 8.
    send(edit, EM_SETSEL, static_cast<uintptr_t>(start), static_cast<intptr_t>(start) + length);
}

void release_widget_title(WidgetRecord* w) { set_widget_title(w, nullptr, 0); }

}  // namespace

// Realises the whole tree the widget belongs to or, if that is done already, lays it out again. A
// top-level window whose first child is a menu bar is then enlarged to make room for the menu.
void realise_widget(WidgetRecord* w) {
    WidgetRecord* top = w->top;
    if (!(top->state & WIDGET_REALISED)) {
        EventsOff quiet;
        layout_widget(top);
        realize_widget_tree(top);
    } else {
        relayout_top_level(w);
    }
    WidgetRecord* first = top->first_child;
    if (!(top->state & WIDGET_REALISED) || !is_window(top->window) || first == nullptr ||
        first->kind != WIDGET_CONTAINER || !(first->creation & CREATION_MENU_BAR))
        return;
    const uint32_t style = static_cast<uint32_t>(get_window_long(top->window, GWL_STYLE));
    int32_t fw = 0, fh = 0;
    frame_border_size(style, &fw, &fh);
    // For a menu bar container, window holds a menu handle, not a window; map_widget relies on the
    // same convention.
    const PlatformHandle menu = first->window;
    const int32_t mw = menubar_width(menu);
    // The menu's width wins only if it exceeds the content: for content 300 and border 8, a menu
    // of 200 gives 308 and a menu of 400 gives 400.
    const int32_t need_w = top->width < mw ? mw : top->width + fw;
    const int32_t need_h = top->height + fh + menubar_height(menu, top->width);
    PlatformRect r;
    get_window_rect(top->window, &r);
    // Taking the largest of content, need and present size means this step can enlarge the window
    // but not shrink it.
    const int32_t width = std::max({static_cast<int32_t>(top->width), need_w, r.right - r.left});
    const int32_t height = std::max({static_cast<int32_t>(top->height), need_h, r.bottom - r.top});
    set_widget_extent(top, width, height);
    move_window(top->window, r.left, r.top, width, height, 1);
}

void relayout_top_level(WidgetRecord* w) {
    EventsOff quiet;
    if (w->top->state & WIDGET_REALISED) {
        // The layout starts at the widget given, but the windows are brought up to date from the
        // top of its tree.
        layout_widget(w);
        realize_widget_tree(w->top);
    }
}

// Releases the widget's resources, its native window and finally its record, then closes the gap
// in the remaining tree. What is needed after destroy_widget must be read before it, since w is no
// longer usable then.
void destroy_widget_windows(WidgetRecord* w) {
    EventsOff quiet;
    WidgetRecord* top = w->top;
    const bool top_level = is_top_level(w);
    forget_pointer_widget(w);
    if (is_container(w)) release_tree_fonts(w);
    // The default control font is shared and must not be deleted. Clearing the field afterwards
    // keeps release_kind_values from deleting the same font again.
    if (w->font != 0 && w->font != default_control_font()) delete_font(w->font);
    w->font = 0;
    release_widget_title(w);
    if (w->state & WIDGET_REALISED) {
        // Menus and their entries are not taken down as windows; release_kind_values removes an
        // entry from its parent's menu.
        if ((w->state & WIDGET_MENU) || (w->parent && (w->parent->state & WIDGET_MENU))) {
            release_kind_values(w);
        } else {
            // A drawing area gives up its graphics while its window still exists, and then its
            // outer window, if it has a separate one, is destroyed in place of the inner one.
            if (w->kind == WIDGET_DRAWING_KIND) release_kind_values(w);
            const PlatformHandle outer = w->outer_window, window = w->window;
            if (w->kind == WIDGET_DRAWING_KIND && outer != 0 && outer != window && is_window(outer))
                destroy_window(outer);
            else if (window != 0 && is_window(window))
                destroy_window(window);
        }
    } else {
        release_subtree_values(w);
    }
    const uint16_t top_id = top->id;
    destroy_widget(w, 0);
    if (!top_level) {
        // The top level is looked up again by id, because destroying the widget may have removed
        // it. The relayout is skipped while redraw is suspended or the tree is being destroyed.
        WidgetRecord* still = find_widget(top_id);
        if (still != nullptr && (still->state & WIDGET_REALISED) && !still->redraw_suspended &&
            !(still->state & WIDGET_DYING))
            relayout_top_level(still);
    }
}

// Frees what a widget holds according to its kind. Fonts and drawing graphics are cleared from the
// record once released, so a repeated call does not free those twice.
void release_kind_values(WidgetRecord* w) {
    if (w->font != 0 && w->font != default_control_font()) delete_font(w->font);
    w->font = 0;
    switch (w->kind) {
    case WIDGET_CONTAINER: return;
    case WIDGET_BUTTON_KIND:
        store_widget_value(w, nullptr, false);
        if (is_menu_entry(w) && (w->state & WIDGET_REALISED)) {
            const PlatformHandle menu = items_menu(w->parent);
            const uint32_t position = static_cast<uint32_t>(menu_position(w));
            if (w->keyword_bits & KEYWORD_SEPARATOR) {
                // An entry with a separator takes up two places. For position 3 the separator is
                // at 2; removing it moves the entry down to 2, so the same position is removed
                // twice.
                remove_menu(menu, position - 1, MF_BYPOSITION);
                remove_menu(menu, position - 1, MF_BYPOSITION);
            } else {
                remove_menu(menu, position, MF_BYPOSITION);
            }
            // A pull-down entry owns its submenu through outer_window, which is destroyed only
            // after the entry has left the parent menu.
            if (w->kind_part.mode == BUTTON_MENU && is_menu(w->outer_window)) destroy_menu(w->outer_window);
            w->outer_window = 0;
            if (is_window(w->top->window)) draw_menu_bar(w->top->window);
        }
        return;
    case WIDGET_SLIDER_KIND: set_widget_title(w, nullptr, 0); return;
    case WIDGET_TABLE_KIND: release_table_parts(w); return;
    case WIDGET_DRAWING_KIND: {
        auto* graphics = static_cast<WindowGraphics*>(w->kind_part.backend_data);
        // The pointer is cleared before the graphics are discarded, so first_drawing_graphics,
        // which tests it, no longer picks this widget.
        w->kind_part.backend_data = nullptr;
        discard_window_graphics(graphics);
        w->kind_part.window_index = -1;
        return;
    }
    default:
        set_widget_title(w, nullptr, 0);
        store_widget_value(w, nullptr, false);
        return;
    }
}

// Works from the leaves upwards, so a widget's children are released before the widget itself.
void release_subtree_values(WidgetRecord* w) {
    for (WidgetRecord* c = w->first_child; c != nullptr; c = c->next_sibling) release_subtree_values(c);
    set_widget_title(w, nullptr, 0);
    release_kind_values(w);
}

// The record's bit is set before any window is touched, so it holds for unrealised widgets too,
// and map_widget reads it when it shows a container.
void set_sensitivity(WidgetRecord* w, int32_t sensitive) {
    EventsOff quiet;
    if (sensitive)
        w->keyword_bits &= ~KEYWORD_INSENSITIVE;
    else
        w->keyword_bits |= KEYWORD_INSENSITIVE;
    if (w->kind == WIDGET_CONTAINER) {
        if (is_window(w->window)) {
            enable_window(w->window, sensitive);
            if (sensitive && is_top_level(w)) set_active_window(w->window);
        }
        return;
    }
    if (w->kind == WIDGET_BUTTON_KIND && is_menu_entry(w)) {
        if (w->state & WIDGET_REALISED) {
            enable_menu_item(items_menu(w->parent), static_cast<uint32_t>(menu_position(w)),
                             MF_BYPOSITION | (sensitive ? 0u : MF_GRAYED));
            if (is_window(w->top->window)) draw_menu_bar(w->top->window);
        }
        return;
    }
    if (!is_window(w->window)) return;
    // A button in an exclusive group loses its check mark when it is made insensitive, so a choice
    // that can no longer be changed does not stay marked.
    if (w->kind == WIDGET_BUTTON_KIND && !sensitive && w->parent && w->parent->kind == WIDGET_CONTAINER &&
        (w->parent->kind_part.mode & MODE_EXCLUSIVE))
        send(w->window, BM_SETCHECK, 0);
    enable_window(w->window, sensitive);
}

// Only containers are shown or hidden, so a request for another widget goes to its nearest
// enclosing container. The root is left alone.
void map_widget(WidgetRecord* w, int32_t show) {
    EventsOff quiet;
    WidgetRecord* c = w;
    while (c != nullptr && c->kind != WIDGET_CONTAINER) c = c->parent;
    if (c == nullptr || c == &widget_root) return;
    c->kind_part.mapped = show ? 1 : 0;
    if (!(c->state & WIDGET_REALISED)) return;
    if (c->creation & CREATION_MENU_BAR) {
        WidgetRecord* top = c->top;
        if (is_window(top->window)) {
            // A menu bar is hidden by detaching it from the top-level window; the menu itself
            // survives and is attached again on showing.
            set_menu(top->window, show ? c->window : 0);
            draw_menu_bar(top->window);
        }
        return;
    }
    if (!is_window(c->window)) return;
    WidgetRecord* first = c->first_child;
    if (show) {
        if (first != nullptr && first->kind == WIDGET_CONTAINER && (first->creation & CREATION_MENU_BAR))
            draw_menu_bar(c->window);
        send(c->window, WM_ENABLE, (c->keyword_bits & KEYWORD_INSENSITIVE) ? 0 : 1);
    }
    const PlatformHandle shown = frame_or_window(c);
    // The active window is read before anything is shown, because activating this one would
    // otherwise hide which window was active before it.
    const PlatformHandle previous = get_active_window();
    show_window(shown, show ? SW_SHOWNA : SW_HIDE);
    // With a separate frame both windows must change, since showing the frame alone would leave a
    // hidden window inside it.
    if (shown != c->window) show_window(c->window, show ? SW_SHOWNA : SW_HIDE);
    if (show && is_top_level(c)) {
        set_active_window(c->window);
        if (previous != c->window) set_window_property(c->window, PROPERTY_PREVIOUS_ACTIVE, previous);
    }
}

void set_button_selection(WidgetRecord* w, int32_t selected) {
    EventsOff quiet;
    if (selected)
        w->keyword_bits |= KEYWORD_BUTTON_SELECTED;
    else
        w->keyword_bits &= ~KEYWORD_BUTTON_SELECTED;
    if ((w->state & WIDGET_REALISED) && is_menu_entry(w) && w->kind_part.mode != BUTTON_MENU) {
        check_menu_item(items_menu(w->parent), static_cast<uint32_t>(menu_position(w)),
                        MF_BYPOSITION | (selected ? MF_CHECKED : 0u));
    } else if ((w->state & WIDGET_REALISED) && is_window(w->window)) {
        // Bitmap toggles do not use the control's check mark: their state is a window property,
        // and the group's parent window remembers which toggle was set last. After A is set,
        // setting B clears A's property and record bit, repaints A and records B.
        if (w->kind_part.count == BUTTON_VALUE_BITMAP && w->kind_part.mode == BUTTON_TOGGLE) {
            set_window_property(w->window, PROPERTY_BUTTON_STATE, selected ? 9 : 0);
            if (selected) {
                const PlatformHandle group = get_parent(w->window);
                const auto previous = static_cast<PlatformHandle>(get_window_property(group, PROPERTY_GROUP_SET));
                if (previous != 0 && previous != w->window && is_window(previous)) {
                    set_window_property(previous, PROPERTY_BUTTON_STATE, 0);
                    // The former toggle's record is changed along with its window property, so the
                    // two do not disagree.
                    if (WidgetRecord* p = widget_of_window(previous)) p->keyword_bits &= ~KEYWORD_BUTTON_SELECTED;
                    invalidate_rect(previous, nullptr, 1);
                    update_window(previous);
                }
                set_window_property(group, PROPERTY_GROUP_SET, w->window);
            }
            invalidate_rect(w->window, nullptr, 1);
            update_window(w->window);
        } else {
            send(w->window, BM_SETCHECK, selected ? 1 : 0);
        }
    }
    // The same state is passed on to the children, at every depth.
    for (WidgetRecord* c = w->first_child; c != nullptr; c = c->next_sibling) set_button_selection(c, selected);
}

void select_dropdown_item(WidgetRecord* w, int32_t index) {
    // Stored first so that get_dropdown_selection can answer before the combo box exists.
    w->kind_part.selection = index;
    const PlatformHandle combo = combo_of(w);
    if (combo == 0) return;
    EventsOff quiet;
    send(combo, CB_SETCURSEL, static_cast<uintptr_t>(index));
}

// Searches depth first, in sibling order, for a drawing area that has graphics and is not of the
// direct kind. The starting widget itself is not tested, and null means none was found.
WidgetRecord* first_drawing_graphics(WidgetRecord* tree) {
    for (WidgetRecord* c = tree->first_child; c != nullptr; c = c->next_sibling) {
        if (c->kind == WIDGET_DRAWING_KIND && !(c->creation & CREATION_DIRECT_GRAPHICS) && c->kind_part.backend_data)
            return c;
        if (c->kind == WIDGET_CONTAINER)
            if (WidgetRecord* found = first_drawing_graphics(c)) return found;
    }
    return nullptr;
}

// Covers the descendants but not w itself, which set_redraw invalidates separately. Both window
// handles are tried because a widget may have an inner and an outer window.
void repaint_subtree(WidgetRecord* w) {
    for (WidgetRecord* c = w->first_child; c != nullptr; c = c->next_sibling) {
        for (PlatformHandle window : {c->window, c->outer_window})
            if (window != 0 && is_window(window)) {
                invalidate_rect(window, nullptr, 1);
                update_window(window);
            }
        repaint_subtree(c);
    }
}

void update_graphics_object_size(WidgetRecord* w) {
    // The graphics object's size tag: a float array that receives the
    // position and the drawing size. A tag too short to hold them (or one of
    // another type) is left alone: nothing is written beyond it.
    static constexpr const char* SIZE_TAG = "DRAWING_SIZE";
    // The last value written starts at byte 136 and takes 4 bytes, which makes 140, or 35 floats.
    // A write at a higher offset would need a larger limit here.
    static constexpr int32_t SIZE_TAG_BYTES = 140;
    if (w->kind_part.graphics_object == 0) return;
    HeapEntry* entry = heap_find(w->kind_part.graphics_object);
    if (entry == nullptr || entry->value.type != TYPE_STRUCTURE || !(entry->value.flags & VAR_ARRAY)) return;
    StructureDefinition* definition = entry->value.value.array.structure;
    if (definition == nullptr) return;
    const StructureTag* tag = nullptr;
    for (int32_t i = 0; i < definition->tag_count && tag == nullptr; ++i)
        if (std::strcmp(definition->tags[i].name_entry->name->text, SIZE_TAG) == 0) tag = &definition->tags[i];
    if (tag == nullptr || tag->declaration.type != TYPE_FLOAT || !(tag->declaration.flags & VAR_ARRAY)) return;
    const int32_t bytes = tag->declaration.value.array.descriptor->data_bytes;
    // Checks both the tag's own length and that it ends within one structure element, so the
    // writes below stay inside the object's data.
    if (bytes < SIZE_TAG_BYTES || tag->offset + SIZE_TAG_BYTES > definition->element_length) return;
    auto* data = static_cast<uint8_t*>(entry->value.value.array.descriptor->data) + tag->offset;
    // Offsets are in bytes, so 12 is the float at index 3 and 132 the one at index 33. Copying the
    // bytes avoids relying on the tag's alignment.
    auto put = [&](int32_t offset, float value) { std::memcpy(data + offset, &value, sizeof value); };
    put(132, w->x);
    put(136, w->y);
    put(112, static_cast<float>(w->requested_width));
    put(116, static_cast<float>(w->requested_height));
    put(12, static_cast<float>(w->requested_width));
    put(16, static_cast<float>(w->requested_height));
}

// Assigns the slots listed and clears nothing: kinds without a get_value or set_value entry here,
// such as containers, keep whatever the table held before.
void fill_native_window_system_ops(WindowSystemOps* ops) {
    ops->window_system_enter = enter_bracket;
    ops->window_system_leave = leave_bracket;
    ops->realise_widget = realise_widget;
    ops->destroy_widget_windows = destroy_widget_windows;
    ops->set_sensitivity = set_sensitivity;
    ops->map_widget = map_widget;
    ops->raise_top_level = raise_top_level;
    ops->process_messages = process_messages;
    ops->pump_and_check_console = pump_and_check_console;
    ops->set_button_selection = set_button_selection;
    ops->iconify_top_level = iconify_top_level;
    ops->toolkit_information = toolkit_information;
    // The widget_state slot sets the busy state; it does not query a widget.
    ops->widget_state = set_busy_state;
    ops->give_focus = give_focus;
    ops->set_redraw = set_redraw;
    ops->set_focus_events = set_focus_events;
    ops->screen_pixels_per_unit = screen_pixels_per_unit;
    ops->client_size = client_size;
    ops->client_position = client_position;
    ops->move_top_level = move_top_level;
    ops->set_title = set_title;
    ops->set_default_buttons = set_default_buttons;
    ops->is_floating = is_floating;
    ops->is_modal = is_modal;
    ops->set_tracking_events = set_tracking_events;
    ops->get_drawing_view = get_drawing_view;
    ops->set_drawing_view = set_drawing_view;
    ops->set_drawing_size = set_drawing_size;
    ops->set_drawing_event_bits = set_drawing_event_bits;
    ops->select_dropdown_item = select_dropdown_item;
    ops->get_dropdown_selection = get_dropdown_selection;
    ops->get_dropdown_count = get_dropdown_count;
    ops->select_list_item = select_list_item;
    ops->get_list_selection = get_list_selection;
    ops->set_list_top = set_list_top;
    ops->get_list_top = get_list_top;
    ops->get_list_count = get_list_count;
    ops->get_list_visible_count = get_list_visible_count;
    ops->get_slider_range = get_slider_range;
    ops->set_slider_range = set_slider_range;
    ops->set_text_edit_bits = set_text_edit_bits;
    ops->get_first_line = get_first_line;
    ops->scroll_to_line = scroll_to_line;
    ops->offset_of_position = offset_of_position;
    ops->position_of_offset = position_of_offset;
    ops->get_text_length = get_text_length;
    ops->get_text_selection = get_text_selection;
    ops->set_text_selection = set_text_selection;
    ops->get_value[WIDGET_TEXT_KIND] = text_field_get_value;
    ops->get_value[WIDGET_DRAWING_KIND] = drawing_area_get_value;
    ops->get_value[WIDGET_LABEL_KIND] = label_get_value;
    ops->set_value[WIDGET_BUTTON_KIND] = set_button_value;
    ops->set_value[WIDGET_SLIDER_KIND] = set_slider_value;
    ops->set_value[WIDGET_TEXT_KIND] = set_text_value;
    ops->set_value[WIDGET_LABEL_KIND] = set_label_value;
    ops->set_value[WIDGET_LIST_KIND] = store_list_value;
    ops->set_value[WIDGET_DROPDOWN_KIND] = store_dropdown_value;
}
