// The subclass procedures of the standard controls.
#include "frontend/widgets/native_subclass.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "frontend/front_end.h"
#include "frontend/widgets/native_operations.h"
#include "frontend/widgets/native_realisation.h"
#include "frontend/widgets/native_values.h"
#include "frontend/widgets/widget_events.h"
#include "frontend/window_classes.h"
#include "frontend/window_utilities.h"
#include "include/builtin_api.h"
#include "platform/dialogs_clipboard.h"
#include "platform/gdi_drawing.h"
#include "platform/menus.h"
#include "platform/standard_controls.h"
#include "platform/window_messages.h"

namespace {

// Holds, for each control kind, the window procedure that was in place before the subclass went
// in. install_subclass fills a slot once, and pass_on calls it for the messages a subclass does
// not finish itself. The slot is shared by every window of the kind, so those windows must all
// have had the same procedure beforehand.
WindowProcedure standard_procedures[SUBCLASS_KIND_COUNT] = {};

// Indexed by subclass kind, so the entries must stand in the order of the SUBCLASS_ values. An
// entry out of place would give a control the wrong handler, and that handler would then pass
// messages on through another kind's slot.
constexpr WindowProcedure subclass_procedures[SUBCLASS_KIND_COUNT] = {
    button_subclass_proc, pulldown_subclass_proc, slider_subclass_proc, text_subclass_proc,
    list_subclass_proc,   dropdown_subclass_proc, label_subclass_proc,
};

// The slider's page step is this fraction of its range; the thumb's
// position maps onto the range with the thumb scale.
constexpr double SLIDER_PAGE_FRACTION = 0.1;
// The reciprocal of the bar range, so multiplying by it turns a thumb position from 0 to 10000
// into a fraction of the slider's span.
constexpr double SLIDER_THUMB_SCALE = 1.0 / SLIDER_BAR_RANGE;

// Falls back to the default window procedure while the kind's slot is still empty, so a message is
// answered even before a standard procedure has been recorded.
intptr_t pass_on(int32_t kind, PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WindowProcedure standard = standard_procedures[kind];
    if (standard == nullptr) return def_window_proc(window, message, wparam, lparam);
    return call_window_proc(standard, window, message, wparam, lparam);
}

// The default control font is shared between widgets and must outlive this one, so it is only
// forgotten here, while a font of the widget's own is deleted. Clearing the field makes a second
// call harmless.
void release_font(WidgetRecord* w) {
    if (w->font != 0 && w->font != default_control_font()) delete_font(w->font);
    w->font = 0;
}

// What every subclass does when its window goes: the texts, the value and
// the font it owns, and the window's tie to the widget.
void release_control(WidgetRecord* w, PlatformHandle window) {
    if (w != nullptr) {
        set_widget_title(w, nullptr, 0);
        store_widget_value(w, nullptr, false);
        release_font(w);
        // The handles are cleared only if they still name this window, so a widget that has
        // meanwhile been given another window keeps it.
        if (w->window == window) w->window = 0;
        if (w->outer_window == window) w->outer_window = 0;
    }
    clear_window_property(window, PROPERTY_WIDGET);
}

// Called on WM_SETCURSOR, which Windows sends as the pointer moves over a window. The callers then
// still pass the message on, so the standard control goes on choosing the cursor.
void pointer_over(WidgetRecord* w) {
    if (w != nullptr && (w->state & WIDGET_TRACKING_EVENTS)) track_pointer(w);
}

void queue_focus(WidgetRecord* w, int32_t gained) {
    if (!(w->state & WIDGET_FOCUS_EVENTS)) return;
    WidgetEvent* e = queue_widget_event(w, EVENT_FOCUS);
    event_put_i16(e, EVENT_AT_ENTER, static_cast<int16_t>(gained));
}

// The select field tells the two uses apart: 1 for a button or menu item that was chosen, 0 for a
// toggle that lost its mark.
void queue_button(WidgetRecord* w, int32_t selected) {
    WidgetEvent* e = queue_widget_event(w, EVENT_ORDINARY);
    event_put_i32(e, EVENT_AT_SELECT, selected);
}

bool is_set(const WidgetRecord* w) { return (w->keyword_bits & KEYWORD_BUTTON_SELECTED) != 0; }
void set_mark(WidgetRecord* w, bool on) {
    if (on)
        w->keyword_bits |= KEYWORD_BUTTON_SELECTED;
    else
        w->keyword_bits &= ~KEYWORD_BUTTON_SELECTED;
}

// A click on a button (the command notification that the container sent back).
intptr_t button_clicked(WidgetRecord* w, PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // Works out which marks change and queues the events in that order: releases first, then the
    // selection of the clicked button. Plain push buttons skip the group handling and go straight
    // to the selection event. Notifications other than a click are dropped.
    if (high_word(wparam) != BN_CLICKED) return 0;
    WidgetRecord* parent = w->parent;
    if (w->kind_part.mode == BUTTON_TOGGLE && parent != nullptr) {
        const bool exclusive = parent->kind == WIDGET_CONTAINER && (parent->kind_part.mode & MODE_EXCLUSIVE);
        const bool no_release = (w->creation & CREATION_NO_RELEASE) != 0;
        // A second click on a set toggle outside an exclusive group releases it: the mark goes,
        // and the event with 0 is queued unless the button was created without release events. In
        // an exclusive group the code falls through instead, so the clicked button ends up set
        // again.
        if (is_set(w) && !exclusive) {
            set_mark(w, false);
            if (!no_release) queue_button(w, 0);
            return pass_on(SUBCLASS_BUTTON, window, message, wparam, lparam);
        }
        if (no_release || (parent->creation & (CREATION_EXCLUSIVE_GROUP | CREATION_NONEXCLUSIVE_GROUP))) {
            // In an exclusive group the first set sibling is found and its release reported, then
            // the marks are cleared from there to the end of the list. With buttons A, B, C and B
            // set, a click on C queues 0 for B, then 1 for C. In a non-exclusive group the
            // siblings keep their marks.
            if (exclusive) {
                WidgetRecord* s = parent->first_child;
                while (s != nullptr && !is_set(s)) s = s->next_sibling;
                if (s != nullptr && !no_release) queue_button(s, 0);
                for (; s != nullptr; s = s->next_sibling) set_mark(s, false);
            }
        } else {
            // Reached when the parent was not created as a button group and this button reports
            // releases. Only the first set sibling is released, and the search stops there.
            for (WidgetRecord* s = parent->first_child; s != nullptr; s = s->next_sibling)
                if (is_set(s)) {
                    set_mark(s, false);
                    queue_button(s, 0);
                    break;
                }
        }
    }
    queue_button(w, 1);
    set_mark(w, true);
    return 0;
}

// Paints the bitmap first and the frame over it, since the blit would otherwise cover the frame. A
// full redraw shows the lasting state kept in PROPERTY_BUTTON_STATE, while a selection change
// draws the momentary press, and only on a button whose lasting state is not set.
void draw_bitmap_button(PlatformHandle window, const DrawItemStruct* item) {
    const auto bitmap = static_cast<PlatformHandle>(get_window_property(window, PROPERTY_BUTTON_BITMAP));
    PlatformRect r = item->item_rect;
    if (bitmap != 0) {
        const PlatformHandle memory = create_compatible_dc(item->dc);
        // The previous object is selected back before the memory context is deleted, because a
        // bitmap should not be left selected in a context that goes away. The bitmap itself stays
        // with the window and is deleted on WM_DESTROY.
        const PlatformHandle previous = select_object(memory, bitmap);
        bit_blt(item->dc, r.left, r.top, r.right - r.left - 1, r.bottom - r.top - 1, memory, 0, 0, SRCCOPY);
        select_object(memory, previous);
        delete_dc(memory);
    }
    const bool enabled = is_window_enabled(window) != 0;
    if (item->item_action == ODA_DRAWENTIRE) {
        if (!enabled) {
            draw_3d_frame(item->dc, 0, &r);
        } else if (get_window_property(window, PROPERTY_BUTTON_STATE)) {
            draw_focus_rect(item->dc, &r);
            draw_3d_frame(item->dc, 1, &r);
        } else {
            draw_3d_frame(item->dc, 0, &r);
        }
    } else if (item->item_action == ODA_SELECT && !get_window_property(window, PROPERTY_BUTTON_STATE)) {
        PlatformRect inner{r.left + 1, r.top + 1, r.right - 2, r.bottom - 2};
        draw_focus_rect(item->dc, &inner);
        draw_3d_frame(item->dc, (item->item_state & ODS_SELECTED) ? 1 : 0, &inner);
    }
}

// The meaning of the last argument depends on the type: for TEXT_EVENT_CH it is the character,
// stored as one byte, and for the other types it is a length in characters, stored as 32 bits.
void queue_text(WidgetRecord* w, int16_t type, int32_t offset, int32_t third) {
    WidgetEvent* e = queue_widget_event(w, EVENT_ORDINARY);
    event_put_i16(e, EVENT_AT_TYPE, type);
    event_put_i32(e, EVENT_AT_TEXT_OFFSET, offset);
    if (type == TEXT_EVENT_CH)
        event_put_byte(e, EVENT_AT_TEXT_CH, static_cast<uint8_t>(third));
    else
        event_put_i32(e, EVENT_AT_TEXT_LENGTH, third);
}

// Must run before the control handles the message, while the selection still exists. An empty
// selection queues nothing.
void queue_deletion_of_selection(WidgetRecord* w) {
    int32_t start = 0, length = 0;
    text_selection(w, &start, &length);
    if (length > 0) queue_text(w, TEXT_EVENT_DEL, start, length);
}

// Any one of three signs is enough: the native multi-line style, the wrap keyword or a requested
// height of more than one. The answer decides whether Enter inserts a line break or is kept from
// the control.
bool multi_line(const WidgetRecord* w) {
    return (w->native_style & ES_MULTILINE) || (w->keyword_bits & KEYWORD_WRAP) || w->requested_height > 1;
}

}  // namespace

// Goes through the widget id rather than a stored pointer, so a window whose record can no longer
// be found yields null. A dying widget counts as not found, and the subclass procedures then hand
// the message straight to the standard procedure.
WidgetRecord* widget_of_window(PlatformHandle window) {
    const intptr_t id = get_window_property(window, PROPERTY_WIDGET);
    if (window == 0 || id == 0) return nullptr;
    WidgetRecord* w = find_widget(static_cast<uint32_t>(id));
    return w != nullptr && !(w->state & WIDGET_DYING) ? w : nullptr;
}

void store_window_property(PlatformHandle window, int32_t code, intptr_t value, const char* step) {
    if (!set_window_property(window, code, value))
        raise_error(MC_ERROR_TEXT, MSG_ERROR, step != nullptr ? step : "window property");
}

// Stores the id that widget_of_window reads back. Until this has been done the subclass procedures
// treat the window as belonging to no widget. An id of 0 would read as untied.
void tie_window(PlatformHandle window, WidgetRecord* w, const char* step) {
    store_window_property(window, PROPERTY_WIDGET, w->id, step);
}

// Clears the idle bit before the event is made and returns the event with only its kind set. The
// caller fills in the fields that belong to that kind.
WidgetEvent* queue_widget_event(WidgetRecord* w, int32_t special_kind) {
    event_state_word &= ~EVENT_STATE_IDLE;
    WidgetEvent* e = new_widget_event(w);
    e->special_kind = special_kind;
    return e;
}

void install_subclass(PlatformHandle window, int32_t kind) {
    if (kind < 0 || kind >= SUBCLASS_KIND_COUNT) return;
    const auto previous = reinterpret_cast<WindowProcedure>(
        set_window_long(window, GWL_WNDPROC, reinterpret_cast<intptr_t>(subclass_procedures[kind])));
    // Only the first window of a kind fills the slot. A window that already runs the subclass
    // returns the subclass itself as the previous procedure, and recording that would make pass_on
    // call it again without end.
    if (standard_procedures[kind] == nullptr && previous != subclass_procedures[kind])
        standard_procedures[kind] = previous;
}

WindowProcedure standard_procedure(int32_t kind) {
    return kind >= 0 && kind < SUBCLASS_KIND_COUNT ? standard_procedures[kind] : nullptr;
}

// Both outputs are set to 0 when the widget has no live window, so callers need no check of their
// own. The control gives a start and an end, and the end is turned into a length: 3 and 8 become
// start 3, length 5.
int32_t text_selection(WidgetRecord* w, int32_t* start, int32_t* length) {
    uint32_t from = 0, to = 0;
    if (w != nullptr && is_window(w->window))
        send_message(w->window, EM_GETSEL, reinterpret_cast<uintptr_t>(&from), reinterpret_cast<intptr_t>(&to));
    *start = static_cast<int32_t>(from);
    *length = static_cast<int32_t>(to) - static_cast<int32_t>(from);
    return *length;
}

// Compares with the selection last remembered in the widget's backend words and stores the new
// one, so the same selection is reported once. Because the call changes that memory, callers test
// whether events are wanted before making it.
int32_t selection_changed(WidgetRecord* w, int32_t start, int32_t length) {
    int32_t* words = w->kind_part.backend_words;
    if (words[WORD_TEXT_SELECTION_START] == start && words[WORD_TEXT_SELECTION_LENGTH] == length) return 0;
    words[WORD_TEXT_SELECTION_START] = start;
    words[WORD_TEXT_SELECTION_LENGTH] = length;
    return 1;
}

void show_slider_value(WidgetRecord* w) {
    if (!is_window(w->window)) return;
    const auto label = static_cast<PlatformHandle>(get_window_property(w->window, PROPERTY_SLIDER_VALUE));
    if (label != 0) set_window_text(label, std::to_string(w->kind_part.mode).c_str());
}

intptr_t button_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WidgetRecord* w = widget_of_window(window);
    if (w == nullptr) return pass_on(SUBCLASS_BUTTON, window, message, wparam, lparam);
    switch (message) {
    case WM_DESTROY: {
        // The bitmap handle is kept in a window property, so it has to be read and deleted while
        // the window still exists. Removing the property afterwards leaves no handle to a deleted
        // object.
        const auto bitmap = static_cast<PlatformHandle>(get_window_property(window, PROPERTY_BUTTON_BITMAP));
        if (bitmap != 0) delete_object(bitmap);
        clear_window_property(window, PROPERTY_BUTTON_BITMAP);
        release_control(w, window);
        return 0;
    }
    case WM_DRAWITEM:
        draw_bitmap_button(window, reinterpret_cast<const DrawItemStruct*>(lparam));
        return 1;
    case WM_COMMAND:
        if (!widget_events_enabled) break;
        return button_clicked(w, window, message, wparam, lparam);
    case WM_LBUTTONDOWN:
        if (w->kind_part.count == BUTTON_VALUE_BITMAP && w->kind_part.mode == BUTTON_TOGGLE) {
            // Bitmap toggles are kept exclusive here: the parent window remembers the set button
            // in PROPERTY_GROUP_SET. The remembered button may have been destroyed since, hence
            // the is_window test. Clicking the button that is already set skips the reset and
            // leaves it set.
            const PlatformHandle group = get_parent(window);
            const auto previous = static_cast<PlatformHandle>(get_window_property(group, PROPERTY_GROUP_SET));
            if (previous != 0 && previous != window && is_window(previous)) {
                set_window_property(previous, PROPERTY_BUTTON_STATE, 0);
                invalidate_rect(previous, nullptr, 1);
                update_window(previous);
            }
            set_window_property(window, PROPERTY_BUTTON_STATE, 9);
            set_window_property(group, PROPERTY_GROUP_SET, window);
            invalidate_rect(window, nullptr, 1);
            update_window(window);
            // The press does not reach the standard procedure, so no click notification would
            // follow from it. The button sends itself one, which arrives in the WM_COMMAND case
            // above and takes the same path as an ordinary click.
            send_message(window, WM_COMMAND, make_wparam(CONTROL_ID, BN_CLICKED), static_cast<intptr_t>(window));
            return 0;
        }
        break;
    case WM_SETCURSOR: pointer_over(w); break;
    default: break;
    }
    return pass_on(SUBCLASS_BUTTON, window, message, wparam, lparam);
}

intptr_t pulldown_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WidgetRecord* w = widget_of_window(window);
    if (w == nullptr) return pass_on(SUBCLASS_PULLDOWN, window, message, wparam, lparam);
    switch (message) {
    case WM_DESTROY:
        // For a pull-down button outer_window holds its popup menu, not a window. It is destroyed
        // and cleared here, before release_control, which only compares window handles.
        if (w->outer_window != 0 && is_menu(w->outer_window)) destroy_menu(w->outer_window);
        w->outer_window = 0;
        release_control(w, window);
        return 0;
    case WM_COMMAND: {
        // Ids below the first menu command do not come from the menu and go on to the standard
        // procedure. Menu ids end here even if no item matches, or if events are switched off and
        // nothing is queued.
        const int32_t id = low_word(wparam);
        if (id < FIRST_MENU_COMMAND) break;
        if (WidgetRecord* item = find_menu_item_below(w, id)) {
            if (widget_events_enabled) queue_button(item, 1);
        }
        return 0;
    }
    case WM_LBUTTONDOWN: {
        // The button is drawn pressed for as long as the menu is open, since track_popup_menu
        // returns only once the menu has closed. The menu opens at the button's lower left corner,
        // and this window is its owner, so the choice comes back to the WM_COMMAND case.
        send_message(window, BM_SETSTATE, 1, 0);
        PlatformRect r;
        get_window_rect(window, &r);
        track_popup_menu(w->outer_window, 0, r.left, r.bottom, window);
        send_message(window, BM_SETSTATE, 0, 0);
        return 0;
    }
    case WM_SETCURSOR: pointer_over(w); break;
    default: break;
    }
    return pass_on(SUBCLASS_PULLDOWN, window, message, wparam, lparam);
}

intptr_t slider_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WidgetRecord* w = widget_of_window(window);
    if (w == nullptr) return pass_on(SUBCLASS_SLIDER, window, message, wparam, lparam);
    WidgetKindPart& k = w->kind_part;
    switch (message) {
    case WM_DESTROY: {
        // The value and title labels are separate windows known only through these properties, so
        // the slider has to destroy them itself. The is_window test covers labels that went first.
        for (int32_t code : {PROPERTY_SLIDER_VALUE, PROPERTY_SLIDER_TITLE}) {
            const auto label = static_cast<PlatformHandle>(get_window_property(window, code));
            if (label != 0 && is_window(label)) destroy_window(label);
            clear_window_property(window, code);
        }
        set_widget_title(w, nullptr, 0);
        release_font(w);
        clear_window_property(window, PROPERTY_WIDGET);
        if (w->window == window) w->window = w->outer_window = 0;
        break;
    }
    case WM_ENABLE:
        for (int32_t code : {PROPERTY_SLIDER_VALUE, PROPERTY_SLIDER_TITLE}) {
            const auto label = static_cast<PlatformHandle>(get_window_property(window, code));
            if (label != 0 && is_window(label)) enable_window(label, static_cast<int32_t>(wparam));
        }
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL: {
        // The ends in the order that holds now (a realised vertical slider has
        // them exchanged, so that its top shows the maximum).
        const int64_t low = k.minimum, high = k.maximum;
        // The span is negative when the ends are exchanged, and the arithmetic below relies on
        // that sign. It is computed in 64 bits because the difference of two 32-bit ends may not
        // fit in 32.
        const int64_t span = high - low;
        const int32_t toward = span >= 0 ? 1 : -1;
        // A tenth of the span, but at least 1, so that paging also moves a short slider: a span of
        // 50 gives 5, while a span of 5 gives 0.5, which truncates to 0 and is raised to 1.
        const int64_t page = std::max<int64_t>(1, static_cast<int64_t>(std::fabs(static_cast<double>(span)) * SLIDER_PAGE_FRACTION));
        int64_t value = k.mode;
        bool report = false;
        const int32_t code = low_word(wparam), thumb = high_word(wparam);
        // Moves toward an end whichever side it lies on and stops there. With a page of 10, 97
        // toward 100 gives 100 rather than 107, and 3 toward 0 gives 0 rather than -7.
        auto step_toward = [&](int64_t target, int64_t amount) {
            const int64_t next = value + (target >= value ? amount : -amount);
            value = (target >= value) ? std::min(next, target) : std::max(next, target);
        };
        switch (code) {
        case SB_LINEUP: step_toward(low, 1); break;
        case SB_LINEDOWN: step_toward(high, 1); break;
        case SB_PAGEUP: step_toward(low, page); break;
        case SB_PAGEDOWN: step_toward(high, page); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            const int32_t t = std::clamp(thumb, 0, SLIDER_BAR_RANGE);
            // With ends 0 and 200 a thumb at 2500 gives 50. With the ends exchanged, 200 and 0,
            // the span is -200 and the same thumb gives 200 - 50 = 150.
            value = low + static_cast<int64_t>(static_cast<double>(span) * t * SLIDER_THUMB_SCALE);
            if (code == SB_THUMBTRACK)
                k.drag = 1;
            else if (w->creation & CREATION_SLIDER_DRAG)
                k.drag = 0;
            // A slider that reports dragging tells of each new value while
            // its thumb moves.
            report = code == SB_THUMBTRACK && (w->creation & CREATION_SLIDER_DRAG) && value != k.mode;
            break;
        }
        case SB_TOP: value = low; break;
        case SB_BOTTOM: value = high; break;
        // Windows sends this when the user lets go, after the step, page or thumb codes. The value
        // reached is reported here, so a held arrow yields one event at the end instead of one for
        // each step.
        case SB_ENDSCROLL: report = true; break;
        default: break;
        }
        (void)toward;
        // The new value is stored before the bar and the label are updated, because
        // show_slider_value reads it from the record. Codes that move nothing rewrite the same
        // value.
        k.mode = static_cast<int32_t>(value);
        set_scroll_pos(window, SB_CTL, slider_bar_position(k.mode, k.minimum, k.maximum), 1);
        show_slider_value(w);
        if (report) {
            WidgetEvent* e = queue_widget_event(w, EVENT_ORDINARY);
            event_put_i32(e, EVENT_AT_SLIDER_VALUE, k.mode);
            event_put_i16(e, EVENT_AT_SLIDER_DRAG, static_cast<int16_t>(code == SB_THUMBTRACK ? 1 : 0));
            if (code == SB_ENDSCROLL) k.drag = 0;
        }
        return 0;
    }
    case WM_SETCURSOR: pointer_over(w); break;
    default: break;
    }
    return pass_on(SUBCLASS_SLIDER, window, message, wparam, lparam);
}

intptr_t text_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WidgetRecord* w = widget_of_window(window);
    if (w == nullptr) return pass_on(SUBCLASS_TEXT, window, message, wparam, lparam);
    const bool editable = (w->creation & CREATION_EDITABLE) != 0;
    const bool events = (w->creation & CREATION_ALL_EVENTS) != 0;
    switch (message) {
    case WM_CHAR: {
        // The events below are worked out from the selection as it is before the control acts on
        // the character. A selection that typing will replace is reported as a deletion first,
        // then the new character follows.
        w->kind_part.backend_words[WORD_TEXT_CHANGED] = 1;
        const auto c = static_cast<uint32_t>(wparam & 0xFF);
        int32_t start = 0, length = 0;
        text_selection(w, &start, &length);
        if (c == '\b') {
            if (events) {
                // Backspace removes the selection, or else the one character before the caret:
                // with the caret at 4, the deletion is reported at offset 3 with length 1. At the
                // very start there is nothing to remove and no event.
                if (length > 0)
                    queue_text(w, TEXT_EVENT_DEL, start, length);
                else if (start > 0)
                    queue_text(w, TEXT_EVENT_DEL, start - 1, 1);
            }
        } else if (c == '\r') {
            if (!editable && !events) return 0;
            if (events) {
                if (length > 0) queue_text(w, TEXT_EVENT_DEL, start, length);
                // Enter is reported as a newline. A multi-line edit control stores a line break as
                // two characters, so the caret moves from 4 to 6. In a single-line field it stays
                // at 4, and the key is then kept from the control.
                queue_text(w, TEXT_EVENT_CH, multi_line(w) ? start + 2 : start, '\n');
            }
            if (!multi_line(w)) return 0;
        } else if (events) {
            if (length > 0) queue_text(w, TEXT_EVENT_DEL, start, length);
            queue_text(w, TEXT_EVENT_CH, start + 1, static_cast<int32_t>(c));
        }
        // A field that is not editable can still report what was typed, but the control does not
        // get the character, so its text stays unchanged.
        if (!editable) return 0;
        break;
    }
    case WM_KEYDOWN:
        if (!editable) return 0;
        break;
    case WM_KEYUP: {
        int32_t start = 0, length = 0;
        text_selection(w, &start, &length);
        // The range runs from Page Up to the Down arrow and so takes in End, Home and the four
        // arrows. Waiting for the key to come up means the control has already moved the caret
        // when the selection is read.
        if (events && wparam >= VK_PRIOR && wparam <= VK_DOWN && selection_changed(w, start, length))
            queue_text(w, TEXT_EVENT_SEL, start, length);
        else if (events && wparam == VK_DELETE && editable)
            queue_text(w, TEXT_EVENT_DEL, start, length > 0 ? length : 1);
        if (!editable) return 0;
        break;
    }
    case WM_LBUTTONUP: {
        // The control handles the release first, so that the selection read afterwards is the
        // final one. Its result is kept and returned, which avoids passing the message on twice.
        const intptr_t result = pass_on(SUBCLASS_TEXT, window, message, wparam, lparam);
        int32_t start = 0, length = 0;
        text_selection(w, &start, &length);
        if (events && selection_changed(w, start, length)) queue_text(w, TEXT_EVENT_SEL, start, length);
        return result;
    }
    case WM_CUT:
    case WM_CLEAR:
        if (events) queue_deletion_of_selection(w);
        if (!editable) return 0;
        break;
    case WM_PASTE:
        if (events) {
            queue_deletion_of_selection(w);
            if (open_clipboard(window)) {
                int32_t available = 0;
                const std::string text = get_clipboard_text(&available);
                // The clipboard is closed before the message goes on, because the control opens it
                // itself to do the paste.
                close_clipboard();
                if (available) {
                    int32_t start = 0, length = 0;
                    text_selection(w, &start, &length);
                    WidgetEvent* e = queue_widget_event(w, EVENT_ORDINARY);
                    event_put_i16(e, EVENT_AT_TYPE, TEXT_EVENT_STR);
                    // The offset is the caret's place after the paste: with the selection starting
                    // at 5 and three characters pasted, 8 is reported. The start is read before
                    // the control inserts anything.
                    event_put_i32(e, EVENT_AT_TEXT_OFFSET, start + static_cast<int32_t>(text.size()));
                    event_put_string(e, EVENT_AT_TEXT_STR, text.c_str(), static_cast<int32_t>(text.size()));
                }
            }
        }
        if (!editable) return 0;
        break;
    case WM_SETFOCUS: queue_focus(w, 1); break;
    case WM_KILLFOCUS: queue_focus(w, 0); break;
    case WM_DESTROY:
        release_control(w, window);
        return 0;
    case WM_SETCURSOR: pointer_over(w); break;
    default: break;
    }
    return pass_on(SUBCLASS_TEXT, window, message, wparam, lparam);
}

intptr_t list_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WidgetRecord* w = widget_of_window(window);
    if (w == nullptr) return pass_on(SUBCLASS_LIST, window, message, wparam, lparam);
    switch (message) {
    case WM_COMMAND: {
        const uint32_t code = static_cast<uint32_t>(high_word(wparam));
        if (code != LBN_SELCHANGE && code != LBN_DBLCLK) break;
        // The notification carries no index, so the list is asked for it. A negative answer means
        // that nothing is selected, and no event is queued.
        const intptr_t index = send_message(window, LB_GETCURSEL, 0, 0);
        if (index >= 0) {
            WidgetEvent* e = queue_widget_event(w, EVENT_ORDINARY);
            event_put_i32(e, EVENT_AT_LIST_INDEX, static_cast<int32_t>(index));
            event_put_i32(e, EVENT_AT_LIST_CLICKS, code == LBN_DBLCLK ? 2 : 1);
        }
        return 0;
    }
    case WM_DESTROY:
        release_control(w, window);
        return 0;
    case WM_SETCURSOR: pointer_over(w); break;
    default: break;
    }
    return pass_on(SUBCLASS_LIST, window, message, wparam, lparam);
}

intptr_t dropdown_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WidgetRecord* w = widget_of_window(window);
    if (w == nullptr) return pass_on(SUBCLASS_DROPDOWN, window, message, wparam, lparam);
    switch (message) {
    case WM_DESTROY:
        // The two children are told to drop the font before release_font deletes it. Otherwise
        // they would hold a deleted handle for the rest of their lives.
        for (int32_t id : {1, CONTROL_ID})
            if (PlatformHandle child = child_by_id(window, id)) send_message(child, WM_SETFONT, 0, 0);
        set_widget_title(w, nullptr, 0);
        store_widget_value(w, nullptr, false);
        release_font(w);
        clear_window_property(window, PROPERTY_WIDGET);
        if (w->window == window) w->window = w->outer_window = 0;
        break;
    case WM_ENABLE:
        for (int32_t id : {1, CONTROL_ID})
            if (PlatformHandle child = child_by_id(window, id)) enable_window(child, static_cast<int32_t>(wparam));
        break;
    case WM_COMMAND:
        if (static_cast<uint32_t>(high_word(wparam)) == CBN_SELENDOK) {
            const intptr_t index = send_message(child_by_id(window, CONTROL_ID), CB_GETCURSEL, 0, 0);
            if (index >= 0) {
                // The selection is recorded in the widget before the event is queued, so the
                // record already agrees with the index that the event carries.
                w->kind_part.selection = static_cast<int32_t>(index);
                WidgetEvent* e = queue_widget_event(w, EVENT_ORDINARY);
                event_put_i32(e, EVENT_AT_LIST_INDEX, static_cast<int32_t>(index));
            }
        }
        break;
    case WM_SETCURSOR: pointer_over(w); break;
    default: break;
    }
    return pass_on(SUBCLASS_DROPDOWN, window, message, wparam, lparam);
}

intptr_t label_subclass_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WidgetRecord* w = widget_of_window(window);
    if (w == nullptr) return pass_on(SUBCLASS_LABEL, window, message, wparam, lparam);
    switch (message) {
    case WM_DESTROY:
        release_control(w, window);
        return 0;
    case WM_NCHITTEST:
        // A standard static control normally reports itself as transparent to the mouse, which
        // sends pointer messages to the window beneath. While tracking is on, the default
        // procedure answers instead, so the label counts as hit. Hit tests come with pointer
        // movement, so tracking is started here as well.
        if (w->state & WIDGET_TRACKING_EVENTS) {
            track_pointer(w);
            return def_window_proc(window, message, wparam, lparam);
        }
        break;
    default: break;
    }
    return pass_on(SUBCLASS_LABEL, window, message, wparam, lparam);
}
