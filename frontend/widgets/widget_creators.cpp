// The back end's creators (one per kind): each makes the record under the
// parent, copies the creation parameters into it and chooses the window
// style that realisation uses; and the values of buttons and sliders.
#include <algorithm>
#include <cstring>

#include "frontend/widgets/table_operations.h"
#include "frontend/widgets/widget_creation.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/widgets/widget_records.h"
#include "core/runtime/structures.h"
#include "include/builtin_api.h"
#include "platform/frame_windows.h"

namespace {

constexpr uint32_t STYLE_CHILD_VISIBLE = WS_CHILD | WS_VISIBLE;          // 0x50000000
constexpr uint32_t STYLE_CLIP_SIBLINGS = 0x04000000;
// A button style's low bits hold one type number, not separate flags, so at most one of these is
// added to a style whose type bits are still zero.
constexpr uint32_t BUTTON_STYLE_OWNER_DRAW = 0xB, BUTTON_STYLE_AUTO_RADIO = 0x9, BUTTON_STYLE_AUTO_CHECK = 0x3;
constexpr uint32_t EDIT_STYLE_MULTILINE_AUTOVSCROLL = 0x44, EDIT_STYLE_AUTOHSCROLL = 0x80;
constexpr uint32_t STATIC_CENTRE = 0x1, STATIC_RIGHT = 0x2, STATIC_LEFT_NO_WRAP = 0xC;

// The input shared by all creators. The generic fields change meaning with the kind: extra_1 is
// the horizontal pad of a container, the menu flag of a button and the maximum of a slider, while
// mode is a slider's value. Some code here also writes to it, so it carries results back as well.
WidgetCreationParameters& cp = creation_parameters;

}  // namespace

// The part every creator shares.
WidgetRecord* new_kind_record(WidgetRecord* parent, int32_t kind) {
    WidgetRecord* w = create_widget_record(parent, 0, 0, kind);
    w->keyword_bits = cp.keyword_bits;
    w->frame_mode = cp.frame_mode;
    w->frame_width = cp.frame_width;
    w->requested_x = cp.x_offset;
    w->requested_y = cp.y_offset;
    w->requested_width = cp.x_size;
    w->requested_height = cp.y_size;
    // A container gets no state bit for tracking; its request stays readable in keyword_bits,
    // copied above.
    if (kind != WIDGET_CONTAINER && (cp.keyword_bits & KEYWORD_TRACKING)) w->state |= WIDGET_TRACKING_EVENTS;
    return w;
}

void copy_creation_font_name(WidgetRecord* w) {
    // The old name is released before the descriptor is cleared, as clearing first would lose its
    // text. An empty creation name then leaves the record with no font name of its own.
    string_free(&w->kind_part.font_name, 1);
    w->kind_part.font_name = {0, 0, nullptr};
    if (cp.font_name.length == 0) return;
    // Only the descriptor is copied here, so both names point at the same text until
    // string_own_copy gives the record its own.
    w->kind_part.font_name = cp.font_name;
    w->kind_part.font_name.owned = 1;   // marks the text as one to copy: the record owns its copy
    string_own_copy(&w->kind_part.font_name, 1);
}

namespace {

void copy_title(WidgetRecord* w) {
    if (cp.title.length) set_widget_title(w, cp.title.text, cp.title.length);
}

// The creation value moves into the record's value block (a copy when the
// value is the caller's named variable).
void take_value(WidgetRecord* w) {
    // With no value, or an undefined one, the value block stays as it was; button_value relies on
    // this to fall back to a default caption.
    if (cp.value == nullptr || cp.value->type == TYPE_UNDEFINED) return;
    store_widget_value(w, cp.value, is_temporary(cp.value));
}

// WS_DISABLED is 0x08000000, which is also the whole difference between the paired literals
// further down: 0x54000000 becomes 0x5C000000.
uint32_t insensitive_bit() { return (cp.keyword_bits & KEYWORD_INSENSITIVE) ? WS_DISABLED : 0; }

}  // namespace

// Copies the container's parameters first, then picks a base style, edits it by the frame
// attributes and adds scroll bars and the disabled bit. The menu bar comes last because it needs
// this record as its parent.
WidgetRecord* create_container_record(WidgetRecord* parent) {
    WidgetRecord* w = new_kind_record(parent, WIDGET_CONTAINER);
    // Either exclusive mode gives the same group bit and wins over the nonexclusive one.
    // create_button_record reads the bit from the parent, so it has to be set before any child
    // button is made.
    if (cp.mode & (MODE_EXCLUSIVE | MODE_GROUP_EXCLUSIVE)) w->creation |= CREATION_EXCLUSIVE_GROUP;
    else if (cp.mode & MODE_GROUP_NONEXCLUSIVE) w->creation |= CREATION_NONEXCLUSIVE_GROUP;
    if (cp.keyword_bits & KEYWORD_SIZE_EVENTS) w->creation |= CREATION_SIZE_EVENTS;
    w->scrolling = cp.scrolling;
    w->scroll_width = cp.x_scroll_size;
    w->scroll_height = cp.y_scroll_size;
    copy_title(w);
    WidgetKindPart& k = w->kind_part;
    k.mode = cp.mode;
    k.count = cp.count;
    k.x_pad = cp.extra_1;
    k.y_pad = cp.extra_2;
    k.space = cp.extra_3;
    k.base_alignment = cp.extra_4;
    k.mapped = 1;
    k.default_id = k.cancel_id = 0;
    k.leader_id = cp.leader_id;
    if (cp.keyword_bits & KEYWORD_FOCUS_EVENTS) w->state |= WIDGET_FOCUS_EVENTS;
    uint32_t frame_bits = 0;
    uint32_t style;
    // Modal is tested first, so a container with both mode bits is treated as modal. Its style is
    // a captioned popup with a system menu but no sizing border or minimise and maximise boxes;
    // the floating style has those too.
    if (cp.mode & MODE_MODAL) {
        w->creation |= CREATION_MODAL;
        frame_bits |= 0x4;
        style = 0x92C80000;
    } else if (cp.mode & MODE_FLOATING) {
        w->creation |= CREATION_FLOATING;
        style = 0x92CF0000;
    } else if (cp.frame_mode == FRAME_TOP_LEVEL) {
        style = 0x12CF0000;
    } else {
        style = cp.frame_mode == FRAME_FRAMED_CHILD ? 0x52800000 : 0x52000000;
    }
    // The frame attributes apply only to windows with a frame of their own; a child container
    // ignores them.
    if (cp.frame_mode == FRAME_TOP_LEVEL || (cp.mode & (MODE_MODAL | MODE_FLOATING))) {
        const uint32_t attributes = cp.frame_attributes;
        if (attributes & 0x1) {
            // For a plain top-level this turns 0x12CF0000 into 0x12C80000: the caption and system
            // menu stay, the sizing border and both boxes go.
            style &= ~(WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
            style = (cp.mode & MODE_FLOATING) ? (style & ~WS_CAPTION) | WS_DLGFRAME | (style & WS_CAPTION) : style | WS_BORDER;
            frame_bits |= 0x4;
        }
        if (attributes & 0x2) style &= ~WS_SYSMENU;
        // Windows gives an overlapped window a caption even when none is asked for, so WS_POPUP
        // must be set as the caption is removed: 0x12CF0000 becomes 0x920F0000. This has to follow
        // the 0x1 case, which can add WS_BORDER, a part of WS_CAPTION.
        if (attributes & 0x4) style = (style & ~WS_CAPTION) | WS_POPUP;
        if (attributes & 0x8) frame_bits |= 0x1;
        if (attributes & 0x10) frame_bits |= 0x2;
    }
    if (cp.scrolling) style |= WS_VSCROLL | WS_HSCROLL;
    style |= insensitive_bit();
    w->native_style = style;
    k.backend_words[0] = static_cast<int32_t>(frame_bits);
    // extra_5 asks for the bar and extra_6 returns its id to the caller. The bar is made with
    // create_widget_record rather than new_kind_record, so it does not take the keyword bits,
    // offsets and size meant for the top-level.
    if (cp.extra_5) {
        // The menu bar: a child container of the top-level holding menu buttons.
        WidgetRecord* bar = create_widget_record(w, 0, 0, WIDGET_CONTAINER);
        // This bit is how create_button_record recognises that a menu button placed here is an
        // item without a window.
        bar->creation |= CREATION_MENU_BAR;
        bar->frame_mode = FRAME_PLAIN_CHILD;
        bar->kind_part.mapped = 1;
        bar->kind_part.x_pad = bar->kind_part.y_pad = bar->kind_part.space = -1;
        bar->native_style = 0;
        k.menu_bar_id = bar->id;
        cp.extra_6 = bar->id;
    }
    return w;
}

WidgetRecord* create_button_record(WidgetRecord* parent) {
    WidgetRecord* w = new_kind_record(parent, WIDGET_BUTTON_KIND);
    if (cp.keyword_bits & KEYWORD_NO_RELEASE) w->creation |= CREATION_NO_RELEASE;
    // The menu bit passes from parent to child, so a button below a menu button belongs to the
    // menu whatever its own mode. It must be set before the style is chosen, since in_menu reads
    // it back.
    if ((parent->state & WIDGET_MENU) || cp.mode == BUTTON_MENU) w->state |= WIDGET_MENU;
    WidgetKindPart& k = w->kind_part;
    take_value(w);
    copy_creation_font_name(w);
    k.mode = cp.mode;
    // count says what form the value has (text or bitmap); button_value later depends on it.
    k.count = cp.count;
    k.menu_flag = cp.extra_1;
    k.bitmap_width = cp.bitmap_width;
    k.bitmap_height = cp.bitmap_height;
    uint32_t style;
    const bool in_menu = (w->state & WIDGET_MENU) != 0;
    const bool under_bar_or_button =
        parent != &widget_root && ((parent->kind == WIDGET_CONTAINER && (parent->creation & CREATION_MENU_BAR)) ||
                                   parent->kind == WIDGET_BUTTON_KIND);
    // Both conditions are needed. A menu button in an ordinary container is the visible head of a
    // menu and gets a window; the same button under a menu bar or another button gets style 0. For
    // such an item, insensitivity survives only in keyword_bits.
    if (in_menu && under_bar_or_button) {
        style = 0;   // a menu item: no window of its own
    } else if (in_menu) {
        style = (cp.keyword_bits & KEYWORD_INSENSITIVE) ? 0x5C000000 : 0x54000000;
        if (cp.frame_mode == FRAME_FRAMED_CHILD) style |= WS_BORDER;
    } else {
        style = STYLE_CHILD_VISIBLE | STYLE_CLIP_SIBLINGS;
        if (cp.frame_mode == FRAME_FRAMED_CHILD) style |= WS_BORDER;
        // Bitmap is tested before toggle, so a toggle with a bitmap is owner-drawn, not a radio or
        // check button; k.mode still records that it toggles. WS_VISIBLE is removed, so the window
        // style starts hidden.
        if (cp.count == BUTTON_VALUE_BITMAP) {
            style = (style & ~WS_VISIBLE) | BUTTON_STYLE_OWNER_DRAW;
            w->creation |= CREATION_BITMAP_BUTTON;
        } else if (cp.mode == BUTTON_TOGGLE) {
            // In an exclusive group a toggle becomes an automatic radio button, where Windows
            // clears the others of the group; elsewhere it is an independent check box. The root
            // is never taken as a group.
            const bool exclusive = parent != &widget_root && (parent->creation & CREATION_EXCLUSIVE_GROUP);
            style |= exclusive ? BUTTON_STYLE_AUTO_RADIO : BUTTON_STYLE_AUTO_CHECK;
        }
        style |= insensitive_bit();
    }
    w->native_style = style;
    return w;
}

WidgetRecord* create_slider_record(WidgetRecord* parent) {
    WidgetRecord* w = new_kind_record(parent, WIDGET_SLIDER_KIND);
    if (cp.extra_3) w->creation |= CREATION_SLIDER_DRAG;
    copy_title(w);
    copy_creation_font_name(w);
    WidgetKindPart& k = w->kind_part;
    k.mode = cp.mode;   // the value
    // Reduced to 0 or 1 here because the style below is chosen from it.
    k.count = cp.count ? 1 : 0;
    k.maximum = cp.extra_1;
    k.minimum = cp.extra_2;
    k.drag = cp.extra_3 ? 1 : 0;
    w->native_style = (k.count ? 0x56000007u : 0x56000006u) | insensitive_bit();
    return w;
}

WidgetRecord* create_text_record(WidgetRecord* parent) {
    WidgetRecord* w = new_kind_record(parent, WIDGET_TEXT_KIND);
    int32_t lines = 1;
    VariableRecord* value = cp.value;
    // Only arrays of two or more strings are joined. A scalar or a one-element array goes through
    // take_value, and lines stays 1.
    if (value != nullptr && value->type == TYPE_STRING && is_array(value) &&
        value->value.array.descriptor->element_count > 1) {
        // The lines become one text, each line ended by the separator
        // (the last one too unless the no-newline option is given).
        const ArrayDescriptor* a = value->value.array.descriptor;
        const auto* texts = static_cast<const StringDescriptor*>(a->data);
        lines = a->element_count;
        const int32_t separator = static_cast<int32_t>(std::strlen(TEXT_LINE_SEPARATOR));
        int64_t total = 0;
        // An upper bound that counts a separator for every line, including the last. For "ab" and
        // "c" it is 4 + 3 = 7; the text uses all 7 when count is 0, and 5 when the final separator
        // is left out.
        for (int32_t i = 0; i < lines; ++i) total += texts[i].length + separator;
        // The string descriptor holds its length in 16 bits, so the text is cut at 65534
        // characters. The sum is kept in 64 bits so that a large array cannot overflow it before
        // this test.
        if (total > 0xfffe) total = 0xfffe;
        char* joined = static_cast<char*>(allocate_block(static_cast<int32_t>(total) + 1, "text value", MSG_ERROR));
        int64_t at = 0;
        for (int32_t i = 0; i < lines && at < total; ++i) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(texts[i].length, total - at));
            if (n > 0) std::memcpy(joined + at, texts[i].text, static_cast<size_t>(n));
            at += n;
            // A separator is written whole or not at all, so a cut never leaves half of a carriage
            // return and line feed pair.
            if ((i + 1 < lines || cp.count == 0) && at + separator <= total) {
                std::memcpy(joined + at, TEXT_LINE_SEPARATOR, static_cast<size_t>(separator));
                at += separator;
            }
        }
        joined[at] = '\0';
        VariableRecord* block = widget_value_block(w);
        // The block's old contents are freed before the memset, which would otherwise wipe the
        // only pointers to them.
        free_variable_value(block);
        std::memset(static_cast<void*>(block), 0, sizeof(VariableRecord));
        block->type = TYPE_STRING;
        block->flags = VAR_DYNAMIC;
        // The length is what was written, not the bound in total. The descriptor is marked owned,
        // so the joined text now belongs to the record; the caller's array was only read.
        block->value.string = {static_cast<uint16_t>(at), 1, joined};
    } else {
        take_value(w);
    }
    if (cp.editable) w->creation |= CREATION_EDITABLE;
    if (cp.all_events) w->creation |= CREATION_ALL_EVENTS;
    if (cp.keyword_bits & KEYWORD_FOCUS_EVENTS) w->state |= WIDGET_FOCUS_EVENTS;
    WidgetKindPart& k = w->kind_part;
    copy_creation_font_name(w);
    k.scrolling = cp.scrolling;
    k.mode = cp.mode;
    k.count = cp.count;
    w->scrolling = cp.scrolling;
    w->scroll_width = cp.x_scroll_size;
    w->scroll_height = cp.y_scroll_size;
    // Replaces the frame mode taken from the parameters: a text widget is framed whatever was
    // asked, matching the border in the style below.
    w->frame_mode = FRAME_FRAMED_CHILD;
    uint32_t style = 0x54800100;
    const bool wrap = (cp.keyword_bits & KEYWORD_WRAP) != 0;
    // Several lines, a height above 1 or scrolling each make the control multiline. A three-line
    // array without wrap or scrolling gives 0x54800100 + 0x44 + 0x80 = 0x548001C4.
    if (lines > 1 || cp.y_size > 1 || cp.scrolling) style |= EDIT_STYLE_MULTILINE_AUTOVSCROLL;
    if (!wrap) style |= EDIT_STYLE_AUTOHSCROLL;
    // A wrapped text breaks at the window's edge, so it gets no horizontal scroll bar.
    if (cp.scrolling) style |= WS_VSCROLL | (wrap ? 0 : WS_HSCROLL);
    w->native_style = style | insensitive_bit();
    return w;
}

WidgetRecord* create_drawing_area_record(WidgetRecord* parent) {
    WidgetRecord* w = new_kind_record(parent, WIDGET_DRAWING_KIND);
    if (cp.keyword_bits & KEYWORD_DRAW_MOTION) w->creation |= CREATION_DRAW_MOTION;
    if (cp.keyword_bits & KEYWORD_DRAW_BUTTON) w->creation |= CREATION_DRAW_BUTTON;
    if (cp.keyword_bits & KEYWORD_DRAW_VIEWPORT) w->creation |= CREATION_DRAW_VIEWPORT;
    if (cp.keyword_bits & KEYWORD_DRAW_EXPOSE) w->creation |= CREATION_DRAW_EXPOSE;
    w->scrolling = cp.scrolling;
    // The defaults go into the record only; the creation parameters keep the size that was asked
    // for.
    if (w->requested_width <= 0) w->requested_width = 100;
    if (w->requested_height <= 0) w->requested_height = 100;
    w->scroll_width = cp.x_scroll_size;
    w->scroll_height = cp.y_scroll_size;
    if (cp.scrolling) {
        // Just an exact 0 counts as not given here, unlike the visible size above, where negative
        // values are replaced too. Without scrolling, the scroll size is kept as it came.
        if (w->scroll_width == 0) w->scroll_width = 100;
        if (w->scroll_height == 0) w->scroll_height = 100;
    }
    WidgetKindPart& k = w->kind_part;
    k.mode = cp.mode;
    k.count = cp.count;
    k.graphics_mode = cp.extra_3;
    int32_t retention = cp.retention;
    // With graphics mode 0 the retention is narrowed to -1, 0 or 2: -3 becomes -1, 2 stays, and 1
    // becomes 0. In other modes it passes unchanged.
    if (k.graphics_mode == 0) retention = retention < 0 ? -1 : (retention == 2 ? 2 : 0);
    k.retention = retention;
    k.extra_flag = cp.extra_4;
    w->native_style = 0x56000000u | (cp.frame_mode == FRAME_FRAMED_CHILD ? WS_BORDER : 0) | insensitive_bit();
    return w;
}

WidgetRecord* create_label_record(WidgetRecord* parent) {
    WidgetRecord* w = new_kind_record(parent, WIDGET_LABEL_KIND);
    take_value(w);
    copy_creation_font_name(w);
    w->kind_part.alignment = cp.alignment;
    // The 0x80 in both literals is the static control's no-prefix style, so an ampersand in the
    // label is shown rather than underlining the next letter.
    uint32_t style = (cp.keyword_bits & KEYWORD_INSENSITIVE) ? 0x5C000080 : 0x54000080;
    // Any alignment other than 2 or 3, including an unset 0, gives left-aligned text without
    // wrapping.
    style |= cp.alignment == 2 ? STATIC_CENTRE : cp.alignment == 3 ? STATIC_RIGHT : STATIC_LEFT_NO_WRAP;
    if (cp.frame_mode == FRAME_FRAMED_CHILD) style |= WS_BORDER;
    w->native_style = style;
    return w;
}

WidgetRecord* create_list_record(WidgetRecord* parent) {
    WidgetRecord* w = new_kind_record(parent, WIDGET_LIST_KIND);
    take_value(w);
    copy_creation_font_name(w);
    // A list starts with nothing selected, whereas create_dropdown_record starts at index 0.
    w->kind_part.selection = -1;
    // Besides the border and both scroll bars, the low bit asks a list box to notify its parent of
    // selections; without it clicks would go unreported.
    w->native_style = (cp.keyword_bits & KEYWORD_INSENSITIVE) ? 0x5CB00001 : 0x54B00001;
    return w;
}

WidgetRecord* create_dropdown_record(WidgetRecord* parent) {
    WidgetRecord* w = new_kind_record(parent, WIDGET_DROPDOWN_KIND);
    copy_title(w);
    take_value(w);
    copy_creation_font_name(w);
    w->kind_part.selection = 0;
    w->native_style = 0;   // chosen at realisation
    return w;
}

// Returns a new temporary on every path, so the caller can change the result without touching the
// record. A bitmap button gives an empty string, a text button a copy of its caption, and one
// without a string value its default text. A menu button directly under a menu bar still gives
// "Button", as only a button parent makes it a menu item here.
VariableRecord* button_value(WidgetRecord* w) {
    const WidgetKindPart& k = w->kind_part;
    if (k.count == BUTTON_VALUE_BITMAP) return new_string_temporary("");
    if (k.count == BUTTON_VALUE_TEXT && k.value != nullptr && k.value->type == TYPE_STRING) {
        VariableRecord* result = new_temporary();
        copy_variable(k.value, result);
        return result;
    }
    return new_string_temporary((w->state & WIDGET_MENU) && w->parent->kind == WIDGET_BUTTON_KIND
                                    ? MENU_ITEM_DEFAULT_TEXT
                                    : BUTTON_DEFAULT_TEXT);
}

// The value lives in mode, where create_slider_record put it.
VariableRecord* slider_value(WidgetRecord* w) { return new_int32_temporary(w->kind_part.mode); }

// ---------------------------------------------------------------------------
// Table keywords: checked at creation; the table itself is made by the
// table back end.
// ---------------------------------------------------------------------------

void check_table_keywords(float x_factor, float y_factor) {
    CreationKeywordValues& kv = creation_keyword_values;
    // Flags are gathered here from the keywords, the value and the resize options, then handed on
    // in extra_1 at the end.
    uint32_t flags = static_cast<uint32_t>(kv.table_flag_bits);
    flags |= convert_table_keywords(TableKeywordValues{kv.table_alignment, kv.column_labels, kv.row_labels,
                                                       kv.column_widths, kv.row_heights, kv.formats},
                                    x_factor, y_factor);
    VariableRecord* value = cp.value;
    const bool has_value = value != nullptr && value->type != TYPE_UNDEFINED;
    // Column-major order makes sense only for an array of structures, so a missing value or one of
    // another type is refused before check_table_value looks at it.
    if (cp.count) {
        if (!(has_value && value->type == TYPE_STRUCTURE)) raise_error(MC_TABLE_COLUMN_MAJOR, MSG_ERROR);
        flags |= TABLE_COLUMN_MAJOR;
    }
    if (has_value) flags |= check_table_value(value);
    if (cp.extra_7) flags |= TABLE_RESIZEABLE_COLUMNS;
    if (cp.extra_8) flags |= TABLE_RESIZEABLE_ROWS;
    // A scrolled table shows six columns or rows where no visible count is given.
    if (cp.scrolling) {
        if (cp.x_scroll_size == 0) cp.x_scroll_size = 6;
        if (cp.y_scroll_size == 0) cp.y_scroll_size = 6;
    }
    // Overwrites whatever extra_1 held, so the flags are complete only once this function has
    // finished.
    cp.extra_1 = static_cast<int32_t>(flags);
}

void release_table_keyword_values() {
    // The creation parameters outlive the call, so the six pointers are cleared to keep a later
    // creation from finding them.
    cp.table_alignment = cp.column_labels = cp.row_labels = nullptr;
    cp.column_widths = cp.row_heights = cp.formats = nullptr;
}
