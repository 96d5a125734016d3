// Values of the native controls.
#include "frontend/widgets/native_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/widgets/native_operations.h"
#include "frontend/widgets/native_realisation.h"
#include "frontend/widgets/native_subclass.h"
#include "frontend/widgets/widget_events.h"
#include "frontend/window_utilities.h"
#include "include/builtin_api.h"
#include "platform/gdi_drawing.h"
#include "platform/menus.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

namespace {
// The widget last reported under the pointer, by id: a destroyed widget is
// forgotten however its record went.
uint16_t last_pointer_id = 0;
}  // namespace

// The id is looked up afresh on each call, so a widget that has gone yields null rather than a
// stale pointer, and the id then falls back to 0, which stands for no widget.
WidgetRecord* last_pointer_widget() {
    WidgetRecord* w = last_pointer_id ? find_widget(last_pointer_id) : nullptr;
    if (w == nullptr) last_pointer_id = 0;
    return w;
}

namespace {

// These captions stand in when a button or menu entry is given no value, or when a label's value
// holds no string.
constexpr const char* DEFAULT_BUTTON_CAPTION = "Button";
constexpr const char* DEFAULT_MENU_CAPTION = "Item";
constexpr const char* DEFAULT_LABEL_TEXT = "Label";

// The strings of a value: an array's elements, or the scalar.
std::vector<std::string> pieces_of(const VariableRecord* value) {
    std::vector<std::string> pieces;
    // A missing value or one of another type gives an empty list, so callers can loop over the
    // result without checking the value first.
    if (value == nullptr || value->type != TYPE_STRING) return pieces;
    if (value->flags & VAR_ARRAY) {
        const ArrayDescriptor* d = value->value.array.descriptor;
        const auto* s = static_cast<const StringDescriptor*>(d->data);
        // The text pointer is read only when the length is not zero; an empty string still counts
        // as a piece, which keeps the positions of an array's elements.
        for (int32_t i = 0; i < d->element_count; ++i) pieces.emplace_back(s[i].length ? s[i].text : "", s[i].length);
    } else {
        const StringDescriptor& s = value->value.string;
        pieces.emplace_back(s.length ? s.text : "", s.length);
    }
    return pieces;
}

// The fallback is used only when there are no pieces at all. A value that holds an empty string
// gives the empty string, not the fallback.
std::string first_text(const VariableRecord* value, const char* fallback) {
    std::vector<std::string> p = pieces_of(value);
    return p.empty() ? std::string(fallback) : p[0];
}

// An empty list still makes an array of one element, so the result has at least one. Each piece is
// cut to 0xFFFE (65534) characters before it is stored.
VariableRecord* string_array_temporary(const std::vector<std::string>& pieces) {
    const int32_t n = std::max<int32_t>(1, static_cast<int32_t>(pieces.size()));
    VariableRecord* result = new_array_temporary(TYPE_STRING, 1, &n, true);
    auto* s = static_cast<StringDescriptor*>(result->value.array.descriptor->data);
    for (int32_t i = 0; i < static_cast<int32_t>(pieces.size()); ++i)
        string_set(&s[i], pieces[static_cast<size_t>(i)].substr(0, 0xFFFE).c_str());
    return result;
}

std::string window_text(PlatformHandle window) {
    const int32_t length = get_window_text_length(window);
    // The buffer has one character more than the reported length, for the terminator. The final
    // size comes from the number of characters really copied, since the reported length need not
    // match it.
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    const int32_t got = get_window_text(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

void relayout_if_fitting(WidgetRecord* w) {
    if (w->state & WIDGET_FIT_VALUE) relayout_top_level(w);
}

// A widget counts as its own ancestor here. The walk stops before widget_root, so the root is not
// reported as an ancestor of anything.
bool is_ancestor(const WidgetRecord* a, const WidgetRecord* w) {
    for (const WidgetRecord* p = w; p != nullptr && p != &widget_root; p = p->parent)
        if (p == a) return true;
    return false;
}

// A button that changes between text and bitmap gets a new window. The old
// one is untied from the widget first, so that going it takes nothing of
// the widget's (its new value, its title, its font) with it.
void remake_button_window(WidgetRecord* w) {
    const PlatformHandle old = w->window;
    // The handle is fetched and its bitmap deleted before the property is cleared, because the
    // property is where this code finds the bitmap.
    const auto bitmap = static_cast<PlatformHandle>(get_window_property(old, PROPERTY_BUTTON_BITMAP));
    if (bitmap != 0) delete_object(bitmap);
    clear_window_property(old, PROPERTY_BUTTON_BITMAP);
    clear_window_property(old, PROPERTY_WIDGET);
    destroy_window(old);
    // The handles are zeroed and the realised bit is dropped before the new window is made, so the
    // record no longer refers to the destroyed one. The caller must already have set the new style
    // and creation bits.
    w->window = w->outer_window = 0;
    w->state &= ~WIDGET_REALISED;
    create_button_window(w);
}

// The event carries 1 when the pointer came in and 0 when it left.
void queue_tracking(WidgetRecord* w, int32_t entered) {
    WidgetEvent* e = queue_widget_event(w, EVENT_TRACKING);
    event_put_i16(e, EVENT_AT_ENTER, static_cast<int16_t>(entered));
}

}  // namespace

// Only a carriage return directly followed by a line feed cuts a line; either one alone stays in
// the text. "a\r\nb\r\n" gives "a" and "b", while both "" and "\r\n" give one empty string.
VariableRecord* text_lines_temporary(const char* text, int32_t length) {
    std::vector<std::string> lines;
    std::string line;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') {
            lines.push_back(line);
            line.clear();
            ++i;
            continue;
        }
        line.push_back(text[i]);
    }
    // A pair at the very end starts no further line.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return string_array_temporary(lines);
}

VariableRecord* text_field_get_value(WidgetRecord* w) {
    // The text is read from the control itself (never through the user's
    // clipboard); a field without a control gives back what it stores.
    std::string text;
    if (is_window(w->window)) {
        // Redrawing is held off while the text and selection are read, and turned on again below.
        send_message(w->window, WM_SETREDRAW, 0, 0);
        text = window_text(w->window);
        // With extra_1 set only the selected part is returned, and the changed mark is left as it
        // was. Reading the whole text of an editable field clears the mark.
        if (creation_parameters.extra_1 != 0) {
            int32_t start = 0, length = 0;
            text_selection(w, &start, &length);
            // The start is clamped first, because the room left for the length depends on it. With
            // 10 characters, a start of 8 and a length of 5 become 8 and 2.
            start = std::clamp(start, 0, static_cast<int32_t>(text.size()));
            length = std::clamp(length, 0, static_cast<int32_t>(text.size()) - start);
            text = text.substr(static_cast<size_t>(start), static_cast<size_t>(length));
        } else if (w->creation & CREATION_EDITABLE) {
            w->kind_part.backend_words[WORD_TEXT_CHANGED] = 0;
        }
        send_message(w->window, WM_SETREDRAW, 1, 0);
    } else {
        // The pieces are joined with nothing between them: where set_text_value builds the stored
        // array, the line separators are already pieces of their own.
        for (const std::string& piece : pieces_of(w->kind_part.value)) text += piece;
    }
    return text_lines_temporary(text.data(), static_cast<int32_t>(text.size()));
}

VariableRecord* drawing_area_get_value(WidgetRecord* w) {
    // The window number, or -1 before the drawing area has a window.
    return new_int32_temporary(is_window(w->window) ? static_cast<int32_t>(get_window_long(w->window, 0)) : -1);
}

VariableRecord* label_get_value(WidgetRecord* w) {
    // Once the label has a window, set_label_value changes only the window's text and not the
    // stored value, so the window has to be asked first.
    const std::string text = is_window(w->window) ? window_text(w->window) : first_text(w->kind_part.value, "");
    return new_string_temporary(text.substr(0, 0xFFFE).c_str());
}

// The kind of the new value comes in creation_parameters.count, while kind_part.count holds the
// kind shown so far. The value is stored first, then the menu item or button window is brought
// into line with it; a widget that is not yet realised only records both.
void set_button_value(WidgetRecord* w) {
    const WidgetCreationParameters& p = creation_parameters;
    const int32_t type = p.count;
    if (type > BUTTON_VALUE_NONE) {
        store_widget_value(w, p.value, false);
        if (type == BUTTON_VALUE_BITMAP) {
            // A bitmap size that is not positive is replaced by the one in extra_2 and extra_3.
            w->kind_part.bitmap_width = p.bitmap_width > 0 ? p.bitmap_width : p.extra_2;
            w->kind_part.bitmap_height = p.bitmap_height > 0 ? p.bitmap_height : p.extra_3;
        }
    } else {
        store_widget_value(w, nullptr, false);
    }
    // The old kind is kept before the field is overwritten, as it decides below whether the
    // existing window can stay or must be remade.
    const int32_t shown = w->kind_part.count;
    if (!(w->state & WIDGET_REALISED)) {
        w->kind_part.count = type;
        return;
    }
    if (is_menu_entry(w)) {
        const PlatformHandle menu = items_menu(w->parent);
        const uint32_t position = static_cast<uint32_t>(menu_position(w));
        uint32_t flags = MF_BYPOSITION | (w->kind_part.mode == BUTTON_MENU ? MF_POPUP : 0u);
        // Modifying a menu item replaces it as a whole, so its identity must be passed again: the
        // submenu handle for an entry that opens a menu, the command number for a plain one.
        const uintptr_t item = w->kind_part.mode == BUTTON_MENU ? w->outer_window
                                                                : static_cast<uintptr_t>(w->kind_part.backend_words[WORD_MENU_COMMAND]);
        if (type == BUTTON_VALUE_NONE) {
            modify_menu(menu, position, flags, item, DEFAULT_MENU_CAPTION);
        } else if (type == BUTTON_VALUE_TEXT) {
            if (w->keyword_bits & KEYWORD_INSENSITIVE) flags |= MF_GRAYED;
            modify_menu(menu, position, flags, item, first_text(w->kind_part.value, "").c_str());
        }
        // Changing a menu item does not repaint a menu bar that is already on screen, so the
        // redraw is asked for here.
        if (is_window(w->top->window)) draw_menu_bar(w->top->window);
        w->kind_part.count = type;
        if (type == BUTTON_VALUE_NONE) relayout_if_fitting(w);
        return;
    }
    if (type == BUTTON_VALUE_NONE) {
        set_window_text(w->window, DEFAULT_BUTTON_CAPTION);
    } else if (type == BUTTON_VALUE_TEXT) {
        if (shown == BUTTON_VALUE_BITMAP) {
            // The kind, style and creation bit are changed before the window is remade, because
            // create_button_window is given nothing but the record. The button type bits are
            // cleared first, so the owner-drawn type does not survive the change to text.
            w->kind_part.count = type;
            w->native_style = (w->native_style & ~static_cast<uint32_t>(BS_TYPEMASK)) | WS_VISIBLE;
            w->creation &= ~CREATION_BITMAP_BUTTON;
            remake_button_window(w);
        } else {
            set_window_text(w->window, first_text(w->kind_part.value, "").c_str());
        }
    } else if (type == BUTTON_VALUE_BITMAP) {
        if (shown != BUTTON_VALUE_BITMAP) {
            w->kind_part.count = type;
            w->native_style = (w->native_style & ~static_cast<uint32_t>(BS_TYPEMASK)) | BS_OWNERDRAW;
            w->creation |= CREATION_BITMAP_BUTTON;
            remake_button_window(w);
        } else {
            // A button that already shows a bitmap keeps its window. The old image is deleted, the
            // new one takes its place in the property, and the button is repainted at once.
            const auto old = static_cast<PlatformHandle>(get_window_property(w->window, PROPERTY_BUTTON_BITMAP));
            if (old != 0) delete_object(old);
            const PlatformHandle image =
                button_bitmap_from_bytes(w->kind_part.value, w->kind_part.bitmap_width, w->kind_part.bitmap_height);
            store_window_property(w->window, PROPERTY_BUTTON_BITMAP, image, "button bitmap");
            invalidate_rect(w->window, nullptr, 1);
            update_window(w->window);
        }
    }
    w->kind_part.count = type;
    if (type != BUTTON_VALUE_BITMAP) relayout_if_fitting(w);
}

// The first dimension is the number of bytes in a row and the second the number of rows; a single
// dimension means one row. Anything but a byte array, or a size that is not positive, gives 0. The
// caller owns the returned bitmap and must delete it.
PlatformHandle button_bitmap_from_bytes(const VariableRecord* value, int32_t width, int32_t height) {
    if (value == nullptr || value->type != TYPE_BYTE || !(value->flags & VAR_ARRAY)) return 0;
    const ArrayDescriptor* d = value->value.array.descriptor;
    const int32_t row_bytes = d->dimensions[0];
    const int32_t rows = d->dimension_count > 1 ? d->dimensions[1] : 1;
    if (row_bytes <= 0 || width <= 0 || height <= 0) return 0;
    // Rows of a device bitmap start on 16-bit boundaries, so an odd row length is padded by one
    // byte: 3 becomes 4, and 4 stays 4.
    const int32_t stride = row_bytes + (row_bytes & 1);
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    const auto* source = static_cast<const uint8_t*>(d->data);
    // Rows beyond the height are dropped, and missing rows stay zero until the inversion below.
    for (int32_t r = 0; r < std::min(rows, height); ++r)
        std::memcpy(&bits[static_cast<size_t>(r) * stride], source + static_cast<size_t>(r) * row_bytes,
                    static_cast<size_t>(row_bytes));
    for (uint8_t& b : bits) {
        // The lowest bit of a source byte is the leftmost pixel, while the bitmap wants the
        // highest bit there, so the bits are mirrored and then inverted. 0x01 is mirrored to 0x80
        // and stored as 0x7F; a padding byte of 0 becomes 0xFF.
        uint8_t reversed = 0;
        for (int32_t j = 0; j < 8; ++j)
            if (b & (1u << j)) reversed |= static_cast<uint8_t>(1u << (7 - j));
        b = static_cast<uint8_t>(~reversed);
    }
    // The width may not exceed the pixels a row really holds. With 3 source bytes the stride is 4,
    // so at most 32 pixels are used.
    return create_bitmap_indirect(std::min(width, stride * 8), height, stride, bits.data());
}

void set_slider_value(WidgetRecord* w) {
    WidgetKindPart& k = w->kind_part;
    // The two ends may be exchanged, so they are sorted before clamping. The clamped value is also
    // written back to creation_parameters.
    const int32_t low = std::min(k.minimum, k.maximum), high = std::max(k.minimum, k.maximum);
    creation_parameters.mode = std::clamp(creation_parameters.mode, low, high);
    k.mode = creation_parameters.mode;
    if (!is_window(w->window)) return;
    // first end: the maximum field, second end: the minimum field (a
    // realised vertical slider has them exchanged).
    const double first = k.maximum, second = k.minimum;
    // The value's share of the way from the minimum field to the maximum field is scaled to the
    // bar and rounded up. Value 25 with minimum 0 and maximum 100 lies at a quarter of the bar;
    // with the fields exchanged it lies at three quarters. Equal ends leave the position at 0 and
    // avoid a division by zero.
    int32_t position = 0;
    if (first != second)
        position = static_cast<int32_t>(std::ceil((k.mode - second) * SLIDER_BAR_RANGE / (first - second)));
    set_scroll_pos(w->window, SB_CTL, std::clamp(position, 0, SLIDER_BAR_RANGE), 1);
    show_slider_value(w);
}

void set_text_value(WidgetRecord* w) {
    const WidgetCreationParameters& p = creation_parameters;
    if (p.value == nullptr) {
        store_widget_value(w, nullptr, false);
        // With no value, a plain set empties the control, while an append adds nothing to it.
        if (is_window(w->window)) fill_edit_control(w->window, nullptr, p.mode, !(w->native_style & ES_MULTILINE), p.extra_1);
        return;
    }
    // Nothing has been stored yet in this case, so there is no earlier text for an append to
    // continue.
    const bool first = w->kind_part.value == nullptr || w->kind_part.value->type == TYPE_UNDEFINED;
    const bool multi = (w->native_style & ES_MULTILINE) != 0;
    const bool realised = is_window(w->window);
    const int32_t append = p.mode, no_newline = p.count;
    if (!no_newline || first || append) {
        std::vector<std::string> pieces;
        // Earlier pieces are carried over only while there is no control. A live control already
        // holds the earlier text, so just the new pieces are stored and then added to it.
        if (!realised && append && !first) pieces = pieces_of(w->kind_part.value);
        const std::vector<std::string> given = pieces_of(p.value);
        for (size_t i = 0; i < given.size(); ++i) {
            // Separators become pieces of their own. For a multi-line field, "a" and "b" with a
            // closing newline are stored as "a", "\r\n", "b", "\r\n"; a single-line field ends
            // with an empty piece instead.
            if (i > 0) pieces.emplace_back(LINE_SEPARATOR);
            pieces.push_back(given[i]);
        }
        if (!no_newline) pieces.emplace_back(multi ? LINE_SEPARATOR : "");
        VariableRecord* built = string_array_temporary(pieces);
        store_widget_value(w, built, true);
        release_temporary(built);
    } else {
        store_widget_value(w, p.value, false);
    }
    // The control is filled from the value just stored, not from the parameter, so it receives the
    // separators added above.
    if (realised) fill_edit_control(w->window, w->kind_part.value, append, multi ? 0 : 1, p.extra_1);
}

void fill_edit_control(PlatformHandle edit, const VariableRecord* value, int32_t append, int32_t single_line,
                       int32_t at_selection) {
    if (!is_window(edit)) return;
    send_message(edit, WM_SETREDRAW, 0, 0);
    // This settles where the pieces go. At the selection, they replace what is selected; on
    // append, an empty selection is put at the end of the text; otherwise the control is emptied
    // first.
    if (!at_selection) {
        if (append) {
            const intptr_t length = send_message(edit, WM_GETTEXTLENGTH, 0, 0);
            send_message(edit, EM_SETSEL, static_cast<uintptr_t>(length), length);
        } else {
            send_message(edit, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(""));
        }
    }
    // The insertion point is noted before anything is inserted, so that the caret can return to
    // the start of the new text afterwards. The positions are taken through pointers because the
    // message's return value packs them into 16 bits each.
    uint32_t start = 0, end = 0;
    send_message(edit, EM_GETSEL, reinterpret_cast<uintptr_t>(&start), reinterpret_cast<intptr_t>(&end));
    for (const std::string& piece : pieces_of(value)) {
        if (single_line && piece == LINE_SEPARATOR) continue;
        // Each insertion leaves the caret behind the inserted text, so the next piece follows on
        // directly. The zero parameter keeps the insertion out of the control's undo.
        send_message(edit, EM_REPLACESEL, 0, reinterpret_cast<intptr_t>(piece.c_str()));
    }
    send_message(edit, EM_SETSEL, start, static_cast<intptr_t>(start));
    send_message(edit, WM_SETREDRAW, 1, 0);
    // Nothing was painted while redrawing was off, so the whole control is marked for painting and
    // then painted at once.
    invalidate_rect(edit, nullptr, 1);
    update_window(edit);
}

// Without a window the value is only stored; with one, only the window's text changes.
void set_label_value(WidgetRecord* w) {
    VariableRecord* value = creation_parameters.value;
    if (!is_window(w->window)) {
        store_widget_value(w, value, false);
        return;
    }
    const std::string old_text = window_text(w->window);
    const std::string new_text = first_text(value, DEFAULT_LABEL_TEXT);
    const int32_t old_width = font_text_width(w->font, old_text.c_str(), static_cast<int32_t>(old_text.size()));
    const int32_t new_width = font_text_width(w->font, new_text.c_str(), static_cast<int32_t>(new_text.size()));
    set_window_text(w->window, new_text.c_str());
    // A new layout is needed only when the text got wider and the label has no requested width. A
    // shorter text keeps the room it had.
    if (w->requested_width == 0 && new_width > old_width) relayout_if_fitting(w);
}

void set_list_value(PlatformHandle list, const VariableRecord* value) {
    // The old items are removed first, so a value without strings leaves the list empty.
    send_message(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& item : pieces_of(value))
        send_message(list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(item.c_str()));
}

void store_list_value(WidgetRecord* w) {
    store_widget_value(w, creation_parameters.value, false);
    // For a list, the control that takes the items is the outer window. It is filled from the
    // stored value, and the layout is then redone without regard to WIDGET_FIT_VALUE.
    if (!is_window(w->outer_window)) return;
    set_list_value(w->outer_window, w->kind_part.value);
    relayout_top_level(w);
}

// Fills the combo box, selects its first item and returns the height it was given. A null value or
// a dead window returns 0 and leaves the box as it was.
int32_t set_dropdown_value(PlatformHandle combo, const VariableRecord* value) {
    if (value == nullptr || !is_window(combo)) return 0;
    send_message(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : pieces_of(value))
        send_message(combo, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(item.c_str()));
    send_message(combo, CB_SETCURSEL, 0, 0);
    // Item -1 asks for the height of the selection field, item 0 for that of a row in the list.
    int32_t f = static_cast<int32_t>(send_message(combo, CB_GETITEMHEIGHT, static_cast<uintptr_t>(-1), 0));
    const int32_t i = static_cast<int32_t>(send_message(combo, CB_GETITEMHEIGHT, 0, 0));
    int32_t b = 2 * hws_system_metric(SM_CYBORDER);
    const int32_t n = static_cast<int32_t>(send_message(combo, CB_GETCOUNT, 0, 0));
    if (is_version_4_or_later()) {
        f += 4;
        b += 2;
    }
    // The height of a combo box window includes its opened list. With 5 rows of 16, a field of 20
    // + 4 and borders of 2 + 2 it is 80 + 4 + 24 = 108. The screen height less the field is the
    // upper limit, and the 64-bit product keeps a very long list from overflowing.
    const int64_t height = std::min<int64_t>(static_cast<int64_t>(n) * i + b + f, hws_system_metric(SM_CYSCREEN) - f);
    PlatformRect r;
    get_window_rect(combo, &r);
    PlatformPoint corner{r.left, r.top};
    // The window rectangle is in screen coordinates, but a child is moved in those of its parent,
    // so the corner is converted to keep the box in place.
    screen_to_client(get_parent(combo), &corner);
    move_window(combo, corner.x, corner.y, r.right - r.left, static_cast<int32_t>(height), 0);
    return static_cast<int32_t>(height);
}

void store_dropdown_value(WidgetRecord* w) {
    VariableRecord* value = creation_parameters.value;
    // A null value is ignored here and the earlier items stay, unlike in store_list_value.
    if (value == nullptr) return;
    store_widget_value(w, value, false);
    if (!(w->state & WIDGET_REALISED) || !is_window(w->window)) return;
    w->kind_part.backend_words[WORD_DROP_HEIGHT] = set_dropdown_value(child_by_id(w->window, CONTROL_ID), w->kind_part.value);
    // This matches the first item, which set_dropdown_value has just selected.
    w->kind_part.selection = 0;
    relayout_if_fitting(w);
}

// track_pointer reads this bit and queues events only for widgets that have it set.
void set_tracking_events(WidgetRecord* w, int32_t on) {
    if (on)
        w->state |= WIDGET_TRACKING_EVENTS;
    else
        w->state &= ~WIDGET_TRACKING_EVENTS;
}

VariableRecord* get_drawing_view(WidgetRecord* w) {
    const int32_t two = 2;
    VariableRecord* result = new_array_temporary(TYPE_INT32, 1, &two, true);
    auto* xy = static_cast<int32_t*>(result->value.array.descriptor->data);
    // The partner window is the frame that carries the scroll bars of the drawing area.
    const auto frame = is_window(w->window) ? static_cast<PlatformHandle>(get_window_property(w->window, PROPERTY_PARTNER)) : 0;
    if (frame == 0 || !is_window(frame)) return result;
    ScrollBarState h{}, v{};
    get_scroll_info(frame, SB_HORZ, &h);
    get_scroll_info(frame, SB_VERT, &v);
    xy[0] = h.position;
    // The bar counts from the top but y counts from the bottom, so the position is turned round.
    // With a range of 0 to 299 and a page of 100, position 0 gives y = 200 and position 200 gives
    // y = 0.
    xy[1] = (v.maximum == 0 && v.minimum == 0) ? 0 : std::max(0, v.maximum - v.minimum - v.position - v.page + 1);
    return result;
}

void set_drawing_view(WidgetRecord* w, int32_t x, int32_t y) {
    if (!is_window(w->window)) return;
    const auto frame = static_cast<PlatformHandle>(get_window_property(w->window, PROPERTY_PARTNER));
    const int32_t draw_w = w->requested_width, draw_h = w->requested_height;
    const int32_t view_w = w->scroll_width, view_h = w->scroll_height;
    // When the whole drawing fits into the view there is nothing to scroll, so the drawing window
    // is put back at the frame's origin.
    if (frame == 0 || !is_window(frame) || (view_w >= draw_w && view_h >= draw_h)) {
        if (frame != 0) set_window_pos(w->window, 0, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    x = std::clamp(x, 0, std::max(draw_w - view_w, 0));
    y = std::clamp(y, 0, std::max(draw_h - view_h, 0));
    ScrollBarState h{}, v{};
    get_scroll_info(frame, SB_HORZ, &h);
    get_scroll_info(frame, SB_VERT, &v);
    if (x != h.position) {
        // The contents move against the bar: a larger x shifts them to the left, hence old minus
        // new. The old position must be used before it is overwritten.
        scroll_window(frame, h.position - x, 0);
        h.position = x;
        set_scroll_info(frame, SB_HORZ, h, 1);
    }
    // This is the same turn as in get_drawing_view. For a drawing 300 high in a view of 100, y = 0
    // puts the bar at 200 and y = 200 puts it at 0.
    const int32_t vertical = std::max(draw_h - view_h, 0) - y;
    if (vertical != v.position) {
        scroll_window(frame, 0, v.position - vertical);
        v.position = vertical;
        set_scroll_info(frame, SB_VERT, v, 1);
    }
}

WidgetRecord* track_pointer(WidgetRecord* w) {
    WidgetRecord* last = last_pointer_widget();
    if (w == last) return last;
    // A widget is not left when the pointer moves on to one of its descendants, and a dying widget
    // gets no event.
    if (last != nullptr && !(w != nullptr && is_ancestor(last, w)) && (last->state & WIDGET_TRACKING_EVENTS) &&
        !(last->state & WIDGET_DYING))
        queue_tracking(last, 0);
    // Moving from a parent to its child queues only the child's enter event. Moving back queues
    // only the child's leave event, since the parent was never reported as left.
    if (w != nullptr && (last == nullptr || is_ancestor(last, w)) && (w->state & WIDGET_TRACKING_EVENTS))
        queue_tracking(w, 1);
    // The id is recorded even when the widget wants no tracking events, so the next move is
    // compared with the true last widget.
    last_pointer_id = w != nullptr ? w->id : 0;
    return w;
}

void forget_pointer_widget(WidgetRecord* w) {
    WidgetRecord* last = last_pointer_widget();
    // The last widget is also forgotten when it lies below the one that goes. The test follows
    // parent links, so this has to be called while they are still intact.
    if (last != nullptr && w != nullptr && is_ancestor(w, last)) last_pointer_id = 0;
}
