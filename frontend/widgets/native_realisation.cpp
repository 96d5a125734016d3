// Realisation of widgets as native windows.
#include "frontend/widgets/native_realisation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/runtime/messages.h"
#include "frontend/front_end.h"
#include "frontend/widgets/native_operations.h"
#include "frontend/widgets/native_subclass.h"
#include "frontend/widgets/native_values.h"
#include "frontend/widgets/table_widget.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/window_classes.h"
#include "frontend/window_utilities.h"
#include "graphics/devices/display_device.h"
#include "graphics/devices/display_device_drawing_areas.h"
#include "include/builtin_api.h"
#include "platform/fonts_text.h"
#include "platform/menus.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

namespace {

// Turns a tree of widget records into native windows and menus, and later moves those windows when
// the layout changes. realize_widget_tree drives it: it makes or places a container, then walks
// the children and picks a create or place function by kind, depending on WIDGET_REALISED. Parents
// come first, because children_window must give each child a handle to live in. Each creator
// clamps sizes, makes its windows, stores the handles in window and outer_window, ties the main
// window to the record and sets the flag. Menu entries take another path, through
// append_menu_items, and get menu handles or command numbers instead of windows.
constexpr const char* DEFAULT_TITLE = "Oriel";
constexpr const char* DEFAULT_BUTTON_TEXT = "Button";
constexpr const char* BITMAP_PLACEHOLDER = "";
constexpr const char* MENU_ITEM_TEXT = "Item";
constexpr const char* SPACING_TEXT = "M";
constexpr uint32_t STATIC_CENTRED = 0x54000081, STATIC_LEFT = 0x5400008C;
// A drop-down list of strings; the platform's combo box scrolls its own
// dropped list, so the window itself takes no scroll bar.
constexpr uint32_t COMBO_STYLE_BITS = 0x203;
constexpr uint32_t SCROLLED_INNER_STYLE = 0x52000000;
constexpr uint32_t SCROLL_FRAME_BORDER = 0x52B00000, SCROLL_FRAME_PLAIN = 0x52300000;
constexpr uint32_t DROPDOWN_FRAME_BORDER = 0x54800000, DROPDOWN_FRAME_PLAIN = 0x54000000;
constexpr uint32_t WS_EX_DLGMODALFRAME = 0x1;

// One counter serves all menus, so two commands never share a number even when they sit in
// different popups. append_menu_items takes the next value for each plain entry and keeps it in
// the record's WORD_MENU_COMMAND.
int32_t next_menu_command = FIRST_MENU_COMMAND;

int32_t metric(int32_t index) { return hws_system_metric(index); }

// Code after a call to this goes straight on to use the handle that was tested, so it has no path
// for a failure that comes back. The slider and dropdown creators therefore destroy their partial
// windows before they call it.
void window_failed(const char* step) { raise_error(MC_ERROR_TEXT, MSG_ERROR, step); }

// The text of a string value (its first element for an array), or null.
const char* value_text(const VariableRecord* value, int32_t* length) {
    // Null means "not a string" and lets text_of choose its fallback. A string of zero length is a
    // real value and gives "" below, so a widget whose text is deliberately empty does not show
    // the default text.
    if (value == nullptr || value->type != TYPE_STRING) return nullptr;
    const StringDescriptor* s = (value->flags & VAR_ARRAY)
                                    ? static_cast<const StringDescriptor*>(value->value.array.descriptor->data)
                                    : &value->value.string;
    if (length) *length = s->length;
    return s->length ? s->text : "";
}

std::string text_of(const VariableRecord* value, const char* fallback) {
    int32_t length = 0;
    const char* text = value_text(value, &length);
    // The length comes from the descriptor, so the copy does not depend on a terminating zero in
    // the stored text.
    return text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string(fallback);
}

std::string title_of(const WidgetRecord* w, const char* fallback) {
    return w->title != nullptr ? std::string(w->title, w->title_length) : std::string(fallback);
}

void give_font(WidgetRecord* w, PlatformHandle window) {
    // The default font is written into the record, not just sent to the window, so that later
    // measurements with w->font use the font the control really draws with. release_tree_fonts
    // recognises this stock font and does not delete it.
    if (w->font == 0) w->font = default_control_font();
    send_message(window, WM_SETFONT, w->font, 0);
}

// Measures text as a single line. Empty text gives 0 by 0, so an empty label takes no height in
// the layouts built on this.
void text_size(PlatformHandle font, const std::string& text, int32_t* width, int32_t* height) {
    *width = text.empty() ? 0 : font_text_width(font, text.c_str(), static_cast<int32_t>(text.size()));
    *height = text.empty() ? 0 : font_metrics(font).height;
}

// Negative sizes become 0 here, which covers sizes computed by subtraction as well as those from
// the record. The result can be 0, and each caller decides what failure means: a slider tolerates
// a missing label but not a missing bar.
PlatformHandle make_child(const char* class_name, const char* text, uint32_t style, int32_t x, int32_t y,
                          int32_t width, int32_t height, PlatformHandle parent, int32_t id) {
    return create_window(0, class_name, text, style, x, y, std::max(width, 0), std::max(height, 0), parent, id,
                         nullptr);
}

// Slider geometry: the bar, the value label and the title label.
struct SliderLayout {
    // All three rectangles are in the coordinates of the parent's window, because the two labels
    // are siblings of the bar and not its children. A label that is not wanted keeps a width and
    // height of 0.
    int32_t bar_x, bar_y, bar_w, bar_h;
    int32_t value_x, value_y, value_w, value_h;
    int32_t title_x, title_y, title_w, title_h;
};

// Computes the three rectangles from the record's box without touching any window, so creating and
// placing a slider agree exactly. The font must be set before the call, since both labels are
// measured with w->font.
SliderLayout slider_layout(WidgetRecord* w) {
    SliderLayout l{};
    const WidgetKindPart& k = w->kind_part;
    // For a slider, count is the orientation: zero is horizontal, anything else vertical.
    const bool vertical = k.count != 0;
    const bool shows_value = !(w->keyword_bits & KEYWORD_SUPPRESS_VALUE);
    if (shows_value) {
        int32_t a = 0, b = 0, h = 0;
        text_size(w->font, std::to_string(k.minimum), &a, &h);
        text_size(w->font, std::to_string(k.maximum), &b, &h);
        // The label is as wide as the wider of the two end values, so it need not be resized as
        // the value changes. For a range of -5 to 100 both texts are measured and the larger width
        // wins. Taking the larger also makes the result the same when the two ends have been
        // exchanged.
        l.value_w = std::max(a, b);
        l.value_h = h;
    }
    if (w->title != nullptr) text_size(w->font, title_of(w, ""), &l.title_w, &l.title_h);
    const int32_t x = w->x, y = w->y, width = w->width, height = w->height;
    if (!vertical) {
        l.bar_h = metric(SM_CYHSCROLL);
        l.bar_x = x;
        l.bar_w = width;
        // The bar sits at the bottom, directly above the title if there is one. With y 20, height
        // 60, a bar 17 high and a title 13 high, the bar starts at 20 + 60 - 17 - 13 = 50 and ends
        // at 67, where the title begins.
        l.bar_y = y + height - l.bar_h - (w->title != nullptr ? l.title_h : 0);
        l.value_y = y + 1;
        l.value_x = x + static_cast<int32_t>(SLIDER_CENTRING * width - SLIDER_CENTRING * l.value_w);
        l.title_x = x;
        l.title_y = y + height - l.title_h;
    } else {
        l.bar_w = metric(SM_CXVSCROLL);
        // The bar is held against the right edge and the value stands one pixel to its left. With
        // x 10, width 60, a bar 17 wide and a value 20 wide, the bar starts at 53 and the value at
        // 53 - 20 - 1 = 32.
        l.bar_x = x + width - l.bar_w;
        l.bar_y = y;
        l.bar_h = height;
        l.value_x = l.bar_x - l.value_w - 1;
        l.value_y = y + static_cast<int32_t>(SLIDER_CENTRING * height - SLIDER_CENTRING * l.value_h);
        l.title_x = x;
        l.title_y = y;
    }
    return l;
}

// Changes the record itself, so later code that reads these fields also sees no negative size. The
// create and place functions call it before they use any of them.
void clamp_sizes(WidgetRecord* w) {
    if (w->width < 0) w->width = 0;
    if (w->height < 0) w->height = 0;
    if (w->requested_width < 0) w->requested_width = 0;
    if (w->requested_height < 0) w->requested_height = 0;
    if (w->scroll_width < 0) w->scroll_width = 0;
    if (w->scroll_height < 0) w->scroll_height = 0;
}

void move_main_window(WidgetRecord* w) {
    if (is_window(w->window)) move_window(w->window, w->x, w->y, w->width, w->height, 1);
}

// The caption of a button: its text, a placeholder for a bitmap, or the default.
std::string button_caption(const WidgetRecord* w) {
    switch (w->kind_part.count) {
    case BUTTON_VALUE_TEXT: return text_of(w->kind_part.value, DEFAULT_BUTTON_TEXT);
    case BUTTON_VALUE_BITMAP: return BITMAP_PLACEHOLDER;
    default: return DEFAULT_BUTTON_TEXT;
    }
}

std::string menu_caption(const WidgetRecord* w) {
    return w->kind_part.count == BUTTON_VALUE_TEXT ? text_of(w->kind_part.value, MENU_ITEM_TEXT) : MENU_ITEM_TEXT;
}

// Gives only the bit for the enabled state, so callers can combine it with MF_STRING or MF_POPUP.
uint32_t item_flags(const WidgetRecord* w) { return (w->keyword_bits & KEYWORD_INSENSITIVE) ? MF_GRAYED : 0u; }

void mark_realised(WidgetRecord* w) { w->state |= WIDGET_REALISED; }

}  // namespace

// Maps a value to a scroll bar position, limited to 0 through SLIDER_BAR_RANGE. The range may run
// downwards: with minimum 100, maximum 0 and value 25, the fraction is -75 / -100 = 0.75. Equal
// ends give 0, which avoids a division by zero, and converting to double before subtracting avoids
// integer overflow for distant ends.
int32_t slider_bar_position(int32_t value, int32_t minimum, int32_t maximum) {
    if (maximum == minimum) return 0;
    const double p = (static_cast<double>(value) - minimum) * SLIDER_POSITION_SCALE /
                         (static_cast<double>(maximum) - minimum) + SLIDER_CENTRING;
    return static_cast<int32_t>(std::clamp(p, 0.0, static_cast<double>(SLIDER_BAR_RANGE)));
}

PlatformHandle default_control_font() { return stock_font(DEFAULT_GUI_FONT); }

// A drawing surface needs at least one pixel each way, so an extent of 0 or less becomes 1. Very
// large requests are cut to DRAWING_SURFACE_LIMIT.
int32_t drawing_surface_extent(int32_t pixels) { return std::clamp(pixels, 1, DRAWING_SURFACE_LIMIT); }

// Gives the window that children must be created in. For a scrolled container, outer_window holds
// the large inner window, so children land there and scroll with it; otherwise both fields hold
// the same handle. The root has no window and gives 0, as does null.
PlatformHandle children_window(const WidgetRecord* w) {
    if (w == nullptr || w == &widget_root) return 0;
    return w->outer_window != 0 ? w->outer_window : w->window;
}

// Decides whether a button lives in a menu. That depends only on its parent: another button, or a
// container that is a menu bar. Such entries have no window of their own, so they must be kept
// away from code that creates or moves button windows.
bool is_menu_entry(const WidgetRecord* w) {
    return w->kind == WIDGET_BUTTON_KIND && w->parent != nullptr &&
           ((w->parent->kind == WIDGET_BUTTON_KIND) ||
            (w->parent->kind == WIDGET_CONTAINER && (w->parent->creation & CREATION_MENU_BAR)));
}

// Finds the menu that a widget's entries are appended to. A menu bar keeps it in window and a menu
// button keeps its popup in outer_window, so for these widgets the two fields hold menu handles
// and not windows. An ordinary container has no such menu and gives 0.
PlatformHandle items_menu(const WidgetRecord* w) {
    if (w == nullptr) return 0;
    if (w->kind == WIDGET_CONTAINER) return (w->creation & CREATION_MENU_BAR) ? w->window : 0;
    return w->outer_window;
}

// Counts positions as the native menu does, where a separator takes a place of its own in front of
// its entry. For entries A, B with a separator, and C, the positions are 0, 2 and 3. The widget
// must have a parent.
int32_t menu_position(const WidgetRecord* w) {
    int32_t position = 0;
    for (const WidgetRecord* s = w->parent->first_child; s != nullptr; s = s->next_sibling) {
        // Tested before the comparison with w, because the widget's own separator also comes ahead
        // of it.
        if (s->keyword_bits & KEYWORD_SEPARATOR) ++position;
        if (s == w) break;
        ++position;
    }
    return position;
}

// Returns the total added by both sides, so a caller can add it to a client size to get the outer
// size that window creation expects. The menu bar is not included; create_container_window adds
// that separately.
void frame_border_size(uint32_t style, int32_t* width, int32_t* height) {
    int32_t w = 0, h = 0;
    // WS_CAPTION is made of two bits, the border and the dialogue frame, so the whole mask has to
    // be compared. A plain non-zero test would take a window with only a border for one with a
    // caption.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        // The caption's height counts the line it shares with the frame.
        h += metric(SM_CYCAPTION) - metric(SM_CYBORDER);
    } else if (style & WS_BORDER) {
        w += 2 * metric(SM_CXBORDER);
        h += 2 * metric(SM_CYBORDER);
    }
    if (style & WS_THICKFRAME) {
        // The sizing frame takes precedence. With a caption of 20, a border of 1 and a sizing
        // frame of 4, a window gains 8 in width and 19 + 8 = 27 in height.
        w += 2 * metric(SM_CXFRAME);
        h += 2 * metric(SM_CYFRAME);
    } else if (style & WS_DLGFRAME) {
        w += 2 * metric(SM_CXDLGFRAME);
        h += 2 * metric(SM_CYDLGFRAME);
        if (!is_version_4_or_later()) {
            w += 2 * metric(SM_CXBORDER);
            h += 2 * metric(SM_CYBORDER);
        }
    }
    *width = w;
    *height = h;
}

namespace {

PlatformHandle menu_font() {
    // The font is made once and kept for later measurements. If making it fails, the handle stays
    // 0, the stock font serves this call, and the next call tries again.
    static PlatformHandle font = 0;
    if (font == 0) font = create_font(hws_nonclient_menu_font());
    return font != 0 ? font : stock_font(SYSTEM_FONT);
}

}  // namespace

// Predicts how many rows the bar will wrap into at a given width, so that a base can be made tall
// enough before its window exists. An empty menu, or a failed count, which is negative, needs no
// height.
int32_t menubar_height(PlatformHandle menu, int32_t width) {
    const int32_t count = get_menu_item_count(menu);
    if (count <= 0) return 0;
    const PlatformHandle font = menu_font();
    const int32_t e = font_text_width(font, SPACING_TEXT, 1);
    int32_t rows = 1, running = 2 * e;
    for (int32_t i = 0; i < count; ++i) {
        const std::string text = get_menu_string(menu, static_cast<uint32_t>(i), MF_BYPOSITION);
        const int32_t item = 4 * e + font_text_width(font, text.c_str(), static_cast<int32_t>(text.size()));
        // The second test stops a first entry that is too wide from opening another row above
        // which nothing stands. With e 10, width 250 and three entries of 100 each, running goes
        // from 20 to 120 to 220; the third would need 330, so it starts row two and running
        // becomes 160.
        if (width < running + item + e && running > 2 * e) {
            ++rows;
            running = 6 * e + item;
        } else {
            running += item;
        }
    }
    return rows * metric(SM_CYMENU);
}

// Gives a width at which menubar_height finds a single row. With e 10 and two texts of 60, it is
// 20 + 100 + 100 + 40 = 260, while the wrap test on the last entry needs only 120 + 100 + 10 =
// 230.
int32_t menubar_width(PlatformHandle menu) {
    const PlatformHandle font = menu_font();
    const int32_t e = font_text_width(font, SPACING_TEXT, 1);
    int32_t width = 2 * e;
    const int32_t count = get_menu_item_count(menu);
    for (int32_t i = 0; i < count; ++i) {
        const std::string text = get_menu_string(menu, static_cast<uint32_t>(i), MF_BYPOSITION);
        width += 4 * e + font_text_width(font, text.c_str(), static_cast<int32_t>(text.size()));
    }
    return width + 4 * e;
}

// Appends the entries that are not in the native menu yet, going down into popups. It can be
// called again after entries have been added to the tree: those already realised are not appended
// twice, but their popups are still searched for new entries. Records that are not buttons are
// passed over.
void append_menu_items(PlatformHandle menu, WidgetRecord* first_item) {
    for (WidgetRecord* item = first_item; item != nullptr; item = item->next_sibling) {
        if (item->kind != WIDGET_BUTTON_KIND) continue;
        const bool pulldown = item->kind_part.mode == BUTTON_MENU;
        if (item->state & WIDGET_REALISED) {
            if (pulldown) append_menu_items(item->outer_window, item->first_child);
            continue;
        }
        // The separator goes in first, so that it stands above its entry and agrees with the count
        // in menu_position.
        if (item->keyword_bits & KEYWORD_SEPARATOR) append_menu(menu, MF_SEPARATOR, 0, nullptr);
        const std::string text = menu_caption(item);
        if (pulldown) {
            const PlatformHandle popup = create_popup_menu();
            // With MF_POPUP the platform takes the popup's handle in the argument that otherwise
            // carries the command number.
            append_menu(menu, MF_POPUP | item_flags(item), popup, text.c_str());
            item->window = 0;
            item->outer_window = popup;
            item->state |= WIDGET_MENU;
            mark_realised(item);
            append_menu_items(popup, item->first_child);
        } else {
            const int32_t id = next_menu_command++;
            append_menu(menu, MF_STRING | item_flags(item), static_cast<uintptr_t>(id), text.c_str());
            // The entry must already be appended, because the check mark is set by position.
            if (item->keyword_bits & KEYWORD_BUTTON_SELECTED)
                check_menu_item(menu, static_cast<uint32_t>(menu_position(item)), MF_BYPOSITION | MF_CHECKED);
            item->kind_part.backend_words[WORD_MENU_COMMAND] = id;
            item->state |= WIDGET_MENU;
            mark_realised(item);
        }
    }
}

// The native menu is made on the first call only; later calls just add new entries. Both handle
// fields receive the same menu, which lets items_menu and append_menu_items work on a bar as they
// stand.
PlatformHandle make_menubar(WidgetRecord* menu_bar) {
    if (!(menu_bar->state & WIDGET_REALISED)) {
        const PlatformHandle menu = create_menu();
        menu_bar->window = menu_bar->outer_window = menu;
        mark_realised(menu_bar);
    }
    append_menu_items(menu_bar->window, menu_bar->first_child);
    return menu_bar->window;
}

// Puts a second window inside the base to hold the children. It is at least as large as the base
// and grows to the requested size, so that scrolling can move it behind the base's edges. The
// base's own window must exist already.
void make_container_viewport(WidgetRecord* w) {
    const int32_t outer_w = w->width, outer_h = w->height;
    const int32_t inner_w = std::max<int32_t>(outer_w, w->requested_width);
    const int32_t inner_h = std::max<int32_t>(outer_h, w->requested_height);
    const PlatformHandle inner = make_child(window_class_name(CLASS_SCROLLED_INNER), "", SCROLLED_INNER_STYLE, 0, 0,
                                            inner_w, inner_h, w->window, CONTROL_ID);
    if (inner == 0) window_failed("The inner window of a scrolled base cannot be made.");
    // Each window stores the other as its partner, so either can be found from its counterpart
    // without going through the record.
    store_window_property(w->window, PROPERTY_PARTNER, inner, "scrolled base");
    store_window_property(inner, PROPERTY_PARTNER, w->window, "scrolled base");
    // A visible extent that was not given defaults to the base's size less the room taken by the
    // scroll bar lying along that side.
    if (w->scroll_width <= 0) w->scroll_width = outer_w - metric(SM_CXVSCROLL);
    if (w->scroll_height <= 0) w->scroll_height = outer_h - metric(SM_CYHSCROLL);
    // The upper end is the last pixel, not the size. With an inner width of 800 and a page of 300
    // the range is 0 to 799, and the furthest position is 799 - 300 + 1 = 500, which shows exactly
    // the last 300 pixels.
    set_scroll_info(w->window, SB_HORZ, ScrollBarState{0, std::max(inner_w - 1, 0), w->scroll_width, 0, 1}, 1);
    set_scroll_info(w->window, SB_VERT, ScrollBarState{0, std::max(inner_h - 1, 0), w->scroll_height, 0, 1}, 1);
    // This must follow the base's creation, which sets outer_window to the base itself. From here
    // on children_window sends children to the inner window.
    w->outer_window = inner;
}

void create_container_window(WidgetRecord* w) {
    clamp_sizes(w);
    int32_t width = w->width, height = w->height;
    // A size of zero counts as "not laid out" and is replaced by the requested size. The record
    // keeps its zero; only the local copy changes.
    if (width == 0 && w->requested_width > 0) width = w->requested_width;
    if (height == 0 && w->requested_height > 0) height = w->requested_height;
    uint32_t style = w->native_style;
    // An unmapped base is still created, but hidden, so its children can be realised inside it
    // before it is shown.
    if (w->kind_part.mapped == 0) style &= ~WS_VISIBLE;
    const bool top = is_top_level(w);
    PlatformHandle parent = 0, menu = 0;
    uint32_t ex_style = 0;
    int32_t x = w->x, y = w->y;
    if (top) {
        int32_t fw = 0, fh = 0;
        // The record holds the size of the client area, while window creation takes the outer
        // size, so the frame is added for top-level windows.
        frame_border_size(style, &fw, &fh);
        width += fw;
        height += fh;
        WidgetRecord* first = w->first_child;
        if (first != nullptr && first->kind == WIDGET_CONTAINER && (first->creation & CREATION_MENU_BAR)) {
            // The menu bar is built before the base because its handle is passed to window
            // creation. It is recognised only as the first child. The base is widened, if need be,
            // to fit every entry, and then the bar's height is added for that final client width.
            menu = make_menubar(first);
            const int32_t mw = menubar_width(menu);
            if (width - fw < mw) width = mw + fw;
            height += menubar_height(menu, width - fw);
        }
        if (w->creation & (CREATION_MODAL | CREATION_FLOATING)) {
            WidgetRecord* leader = find_widget(w->kind_part.leader_id);
            if (leader != nullptr && !(leader->state & WIDGET_DYING)) {
                // The leader's window handle is needed as the owner, so a leader that has not been
                // realised is laid out and realised first, with its whole tree. A missing or dying
                // leader leaves the new window without an owner.
                if (!(leader->state & WIDGET_REALISED)) {
                    layout_widget(leader);
                    realize_widget_tree(leader);
                }
                parent = leader->window;
                PlatformRect r;
                if (x == 0 && y == 0 && get_window_rect(leader->window, &r)) {
                    const int32_t lw = r.right - r.left, lh = r.bottom - r.top;
                    // Used only when no position was given. The window is centred on a larger
                    // leader and otherwise put beside it: with a leader from 0 to 800 and a width
                    // of 300, x is 250; with a leader from 100 to 300 and the same width, x is
                    // 300.
                    x = lw > width ? r.left + (lw - width) / 2 : r.right;
                    y = lh > height ? r.top + (lh - height) / 2 : r.top;
                }
            }
            if ((w->creation & CREATION_MODAL) || (w->frame_mode == FRAME_TOP_LEVEL && (w->native_style & WS_DLGFRAME) &&
                                                   !(w->native_style & WS_THICKFRAME)))
                ex_style |= WS_EX_DLGMODALFRAME;
        }
    } else {
        parent = children_window(w->parent);
    }
    const std::string title = title_of(w, DEFAULT_TITLE);
    // The platform uses one argument for two purposes: a top-level window takes its menu handle
    // there, and a child window its control number.
    const PlatformHandle window = create_window(ex_style, window_class_name(CLASS_CONTAINER), title.c_str(), style, x,
                                                y, width, height, parent,
                                                top ? static_cast<int32_t>(menu) : CONTROL_ID, nullptr);
    if (window == 0) window_failed("The window of a base cannot be made.");
    w->window = w->outer_window = window;
    if (ex_style & WS_EX_DLGMODALFRAME) {
        const PlatformHandle system = get_system_menu(window, 0);
        // The dialogue frame offers no resizing, so the matching commands are taken out of the
        // system menu. Moving and closing stay.
        for (uint32_t command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE})
            delete_menu(system, command, MF_BYCOMMAND);
    }
    if (top && (w->creation & CREATION_MODAL)) {
        WidgetRecord* leader = find_widget(w->kind_part.leader_id);
        const bool leader_modal = leader != nullptr && (leader->creation & CREATION_MODAL);
        for (WidgetRecord* other = widget_root.first_child; other != nullptr; other = other->next_sibling) {
            if (other == w || (other->state & WIDGET_DYING) || !is_window(other->window)) continue;
            // When the leader is itself modal, only the leader is disabled here, since this same
            // loop ran over the other windows when the leader was made. Otherwise every live
            // top-level window except the new one is disabled.
            if (leader_modal && other != leader) continue;
            enable_window(other->window, 0);
        }
    }
    if (w->scrolling) make_container_viewport(w);
    tie_window(window, w, "base");
    mark_realised(w);
}

// Moves an existing base to match its record. It returns at once for one that is not realised or
// whose window has gone.
void place_container(WidgetRecord* w) {
    if (!(w->state & WIDGET_REALISED) || !is_window(w->window)) return;
    clamp_sizes(w);
    int32_t width = w->width, height = w->height;
    if (w->screen_width != 0 || w->screen_height != 0) {
        width = w->screen_width != 0 ? w->screen_width : width;
        height = w->screen_height != 0 ? w->screen_height : height;
    } else if (is_top_level(w)) {
        PlatformRect outer, inner;
        get_window_rect(w->window, &outer);
        get_client_rect(w->window, &inner);
        // The frame and menu are measured from the live window rather than computed. The client
        // rectangle starts at 0, so its right and bottom are sizes. With an outer width of 408, a
        // client width of 400 and a wanted width of 500, the window becomes 508 wide.
        width += (outer.right - outer.left) - inner.right;
        height += (outer.bottom - outer.top) - inner.bottom;
    }
    int32_t x = w->x, y = w->y;
    if (is_top_level(w)) {
        PlatformRect r;
        get_window_rect(w->window, &r);
        // A negative requested position means none was asked for, so a window that the user has
        // dragged stays where it is.
        if (w->requested_x < 0) x = r.left;
        if (w->requested_y < 0) y = r.top;
    }
    move_window(w->window, x, y, width, height, 1);
    if (w->scrolling && w->outer_window != w->window && is_window(w->outer_window)) {
        const int32_t inner_w = std::max<int32_t>(w->width, w->requested_width);
        const int32_t inner_h = std::max<int32_t>(w->height, w->requested_height);
        // Only the size changes. Keeping the position preserves how far the inner window has been
        // scrolled.
        set_window_pos(w->outer_window, 0, 0, 0, inner_w, inner_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void create_button_window(WidgetRecord* w) {
    clamp_sizes(w);
    const std::string caption = button_caption(w);
    const PlatformHandle window = make_child("BUTTON", caption.c_str(), w->native_style, w->x, w->y, w->width,
                                             w->height, children_window(w->parent), CONTROL_ID);
    if (window == 0) window_failed("The window of a button cannot be made.");
    w->window = w->outer_window = window;
    tie_window(window, w, "button");
    give_font(w, window);
    install_subclass(window, SUBCLASS_BUTTON);
    const bool bitmap = w->kind_part.count == BUTTON_VALUE_BITMAP;
    const bool selected = (w->keyword_bits & KEYWORD_BUTTON_SELECTED) != 0;
    mark_realised(w);
    if (bitmap) {
        // If no image can be made, the property is not stored and the button is still realised.
        const PlatformHandle image =
            button_bitmap_from_bytes(w->kind_part.value, w->kind_part.bitmap_width, w->kind_part.bitmap_height);
        if (image != 0) store_window_property(window, PROPERTY_BUTTON_BITMAP, image, "button bitmap");
        const bool toggle = w->kind_part.mode == BUTTON_TOGGLE;
        if (toggle && selected) {
            // The parent's window remembers which button of the group is set, so a bitmap toggle
            // that starts selected has to be entered there as well as in its own state.
            store_window_property(children_window(w->parent), PROPERTY_GROUP_SET, window, "button group");
            store_window_property(window, PROPERTY_BUTTON_STATE, 9, "button state");
        } else {
            set_window_property(window, PROPERTY_BUTTON_STATE, 0);
        }
        show_window(window, SW_SHOWNA);
    } else if (selected) {
        set_button_selection(w, 1);
    }
}

// Serves the kinds that consist of one window whose box is the record's box: plain buttons, text
// fields, labels and lists. Kinds with several windows have their own place functions.
void place_window(WidgetRecord* w) {
    clamp_sizes(w);
    move_main_window(w);
}

// A menu button outside a menu gets a push button in window and a separate popup in outer_window.
// Without a window style it becomes an entry of its parent's menu, with 0 in window. In both cases
// the popup is filled last, once its handle is stored.
void create_pulldown_button(WidgetRecord* w) {
    clamp_sizes(w);
    w->state |= WIDGET_MENU;
    if (w->native_style != 0 && !is_menu_entry(w)) {
        const std::string caption = button_caption(w);
        const PlatformHandle window = make_child("BUTTON", caption.c_str(), w->native_style, w->x, w->y, w->width,
                                                 w->height, children_window(w->parent), CONTROL_ID);
        if (window == 0) window_failed("The window of a menu button cannot be made.");
        w->window = window;
        w->outer_window = create_popup_menu();
        tie_window(window, w, "menu button");
        give_font(w, window);
        install_subclass(window, SUBCLASS_PULLDOWN);
    } else {
        const PlatformHandle menu = items_menu(w->parent);
        if (w->keyword_bits & KEYWORD_SEPARATOR) append_menu(menu, MF_SEPARATOR, 0, nullptr);
        w->window = 0;
        w->outer_window = create_popup_menu();
        append_menu(menu, MF_POPUP | item_flags(w), w->outer_window, menu_caption(w).c_str());
    }
    mark_realised(w);
    append_menu_items(w->outer_window, w->first_child);
}

void place_pulldown(WidgetRecord* w) {
    if (is_menu_entry(w)) return;
    place_window(w);
    // Entries added since the button was realised join the popup here; the others are passed over
    // by their flag.
    append_menu_items(w->outer_window, w->first_child);
}

void create_slider_window(WidgetRecord* w) {
    clamp_sizes(w);
    WidgetKindPart& k = w->kind_part;
    const bool first = !(w->state & WIDGET_REALISED);
    // A vertical scroll bar counts from the top, so the ends are exchanged to put the largest
    // value there. For 0 to 100 the record then holds 100 and 0, and value 25 lies three quarters
    // of the way down. The flag keeps a second call from exchanging them back.
    if (first && k.count != 0 && !k.backend_words[WORD_SLIDER_EXCHANGED]) {
        std::swap(k.minimum, k.maximum);
        k.backend_words[WORD_SLIDER_EXCHANGED] = 1;
    }
    if (w->font == 0) w->font = default_control_font();
    const SliderLayout l = slider_layout(w);
    const PlatformHandle parent = children_window(w->parent);
    PlatformHandle value_label = 0, title_label = 0;
    if (!(w->keyword_bits & KEYWORD_SUPPRESS_VALUE)) {
        // For a slider, mode holds the current value.
        value_label = make_child("STATIC", std::to_string(k.mode).c_str(), STATIC_CENTRED, l.value_x, l.value_y,
                                 l.value_w, l.value_h, parent, CONTROL_ID);
        if (value_label) send_message(value_label, WM_SETFONT, w->font, 0);
    }
    if (w->title != nullptr) {
        title_label = make_child("STATIC", title_of(w, "").c_str(), STATIC_LEFT, l.title_x, l.title_y, l.title_w,
                                 l.title_h, parent, CONTROL_ID);
        if (title_label) send_message(title_label, WM_SETFONT, w->font, 0);
    }
    const PlatformHandle bar =
        make_child("SCROLLBAR", "", w->native_style, l.bar_x, l.bar_y, l.bar_w, l.bar_h, parent, 0);
    // The labels are children of the parent, not of the bar, so nothing else would remove them if
    // the bar fails.
    if (bar == 0) {
        if (value_label) destroy_window(value_label);
        if (title_label) destroy_window(title_label);
        window_failed("The scroll bar of a slider cannot be made.");
    }
    w->window = w->outer_window = bar;
    install_subclass(bar, SUBCLASS_SLIDER);
    // realize_widget_tree leaves sliders out of its own sensitivity step, so this is where an
    // insensitive one is switched off.
    if (w->keyword_bits & KEYWORD_INSENSITIVE) set_sensitivity(w, 0);
    set_scroll_range(bar, SB_CTL, 0, SLIDER_BAR_RANGE, 0);
    set_scroll_pos(bar, SB_CTL, slider_bar_position(k.mode, k.minimum, k.maximum), 1);
    tie_window(bar, w, "slider");
    // Both handles are stored even when they are 0, and place_slider reads 0 as "no such label".
    store_window_property(bar, PROPERTY_SLIDER_VALUE, value_label, "slider value label");
    store_window_property(bar, PROPERTY_SLIDER_TITLE, title_label, "slider title");
    mark_realised(w);
    show_slider_value(w);
}

void place_slider(WidgetRecord* w) {
    clamp_sizes(w);
    WidgetKindPart& k = w->kind_part;
    const SliderLayout l = slider_layout(w);
    // After the first exchange minimum is the larger, so this normally does nothing. It acts only
    // when the ends are in rising order again, and it must come before the position is computed.
    // The layout above is unaffected, as it measures both ends.
    if (k.count != 0 && k.minimum < k.maximum) std::swap(k.minimum, k.maximum);
    const PlatformHandle value_label = static_cast<PlatformHandle>(get_window_property(w->window, PROPERTY_SLIDER_VALUE));
    const PlatformHandle title_label = static_cast<PlatformHandle>(get_window_property(w->window, PROPERTY_SLIDER_TITLE));
    if (value_label) move_window(value_label, l.value_x, l.value_y, l.value_w, l.value_h, 1);
    if (title_label) move_window(title_label, l.title_x, l.title_y, l.title_w, l.title_h, 1);
    if (is_window(w->window)) move_window(w->window, l.bar_x, l.bar_y, l.bar_w, l.bar_h, 1);
    // The thumb is set only while the top-level widget is mapped.
    if (w->top->kind_part.mapped != 0)
        set_scroll_pos(w->window, SB_CTL, slider_bar_position(k.mode, k.minimum, k.maximum), 1);
}

void create_text_window(WidgetRecord* w) {
    clamp_sizes(w);
    const bool first = !(w->state & WIDGET_REALISED);
    const PlatformHandle window = make_child("EDIT", "", w->native_style, w->x, w->y, w->width, w->height,
                                             children_window(w->parent), CONTROL_ID);
    if (window == 0) window_failed("The window of a text field cannot be made.");
    w->window = w->outer_window = window;
    // A limit of 0 asks the edit control for its largest capacity in place of its default limit.
    send_message(window, EM_LIMITTEXT, 0, 0);
    tie_window(window, w, "text field");
    give_font(w, window);
    mark_realised(w);
    if (first) {
        fill_edit_control(window, w->kind_part.value, 0, (w->native_style & ES_MULTILINE) ? 0 : 1, 0);
        if (!(w->creation & CREATION_EDITABLE)) send_message(window, EM_SETREADONLY, 1, 0);
        // Installed after the initial text, so the messages that fill the control do not reach the
        // subclass.
        install_subclass(window, SUBCLASS_TEXT);
    }
}

// The frame takes the record's place and size on screen, while the drawing window inside it starts
// at 0, 0 with the full drawing size. Its handle goes into outer_window, which the caller uses as
// the parent.
void make_scroll_frame(WidgetRecord* w) {
    const uint32_t style = w->frame_mode == FRAME_FRAMED_CHILD ? SCROLL_FRAME_BORDER : SCROLL_FRAME_PLAIN;
    const PlatformHandle frame = make_child(window_class_name(CLASS_SCROLL_FRAME), "", style, w->x, w->y, w->width,
                                            w->height, children_window(w->parent), CONTROL_ID);
    if (frame == 0) window_failed("The scroll frame of a drawing area cannot be made.");
    w->outer_window = frame;
}

// Resizes the drawing surface to the requested size, then brings the frame's scroll bars and the
// graphics into line with it. Without a frame only the window and the graphics are updated.
void set_drawing_area_size(WidgetRecord* w) {
    if (!is_window(w->window)) return;
    const int32_t width = drawing_surface_extent(w->requested_width);
    const int32_t height = drawing_surface_extent(w->requested_height);
    set_window_pos(w->window, 0, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const PlatformHandle frame = static_cast<PlatformHandle>(get_window_property(w->window, PROPERTY_PARTNER));
    if (frame != 0 && is_window(frame)) {
        ScrollBarState h{}, v{};
        get_scroll_info(frame, SB_HORZ, &h);
        get_scroll_info(frame, SB_VERT, &v);
        // The old position is kept as far as the new range allows: position 500 in a surface that
        // shrinks to 300 wide becomes 299. The page stays the visible extent from the record.
        set_scroll_info(frame, SB_HORZ, ScrollBarState{0, width - 1, w->scroll_width, std::min(h.position, width - 1), 1}, 1);
        set_scroll_info(frame, SB_VERT, ScrollBarState{0, height - 1, w->scroll_height, std::min(v.position, height - 1), 1}, 1);
    }
    if (WindowGraphics* g = static_cast<WindowGraphics*>(w->kind_part.backend_data)) activate_graphics_window(g);
}

// Stores the new need but reports 1 also when scrolling has just stopped being needed. If a
// visible width of 300 meets a drawing of 500, the answer is 1; after the drawing shrinks to 200
// it is 1 once more, and 0 on the next call if nothing else changes.
int32_t update_scroll_need(WidgetRecord* w) {
    const int32_t before = w->kind_part.scroll_need;
    const int32_t now = w->scrolling &&
                        (w->scroll_width < w->requested_width || w->scroll_height < w->requested_height);
    w->kind_part.scroll_need = now;
    return (now || before) ? 1 : 0;
}

void create_drawing_window(WidgetRecord* w) {
    clamp_sizes(w);
    // The top-level widget collects this bit from any drawing area in its tree.
    w->top->creation |= (w->creation & CREATION_DIRECT_GRAPHICS);
    WindowGraphics* graphics = new_window_graphics();
    if (graphics == nullptr || open_window_graphics(graphics, w->kind_part.graphics_mode, w->kind_part.mode) != 0) {
        discard_window_graphics(graphics);
        window_failed("The graphics of a drawing area cannot be made.");
    }
    graphics->owner = w;
    const bool scrolled = w->scrolling != 0;
    // A scrolled area is created at its full drawing size, because the frame shows only part of
    // it; an unscrolled one is as large as its place on screen.
    const int32_t width = drawing_surface_extent(scrolled ? w->requested_width : w->width);
    const int32_t height = drawing_surface_extent(scrolled ? w->requested_height : w->height);
    const uint32_t style = w->native_style | WS_CHILD | WS_VISIBLE;
    w->outer_window = 0;
    if (scrolled) make_scroll_frame(w);
    const PlatformHandle parent = scrolled ? w->outer_window : children_window(w->parent);
    const PlatformHandle window = make_child(window_class_name(CLASS_DRAWING), "", style, scrolled ? 0 : w->x,
                                             scrolled ? 0 : w->y, width, height, parent, CONTROL_ID);
    if (window == 0) {
        discard_window_graphics(graphics);
        // Destroying the frame alone is enough here, as no drawing window was made inside it. The
        // field is cleared so that no dead handle stays in the record.
        if (scrolled) destroy_window(w->outer_window);
        w->outer_window = 0;
        raise_error(MC_TEXT_ONLY, MSG_ERROR, "The window of a drawing area cannot be made.");
    }
    if (!attach_window_graphics(graphics, window)) {
        destroy_window(window);
        discard_window_graphics(graphics);
        window_failed("No graphics window is free for a drawing area.");
    }
    w->window = window;
    if (!scrolled) w->outer_window = window;
    // This has to be stored before set_drawing_area_size runs below, since that function reads it
    // to reactivate the graphics after resizing.
    w->kind_part.backend_data = graphics;
    w->kind_part.window_index = graphics->index;
    // The graphics index is kept in the window's own extra bytes, so it can be read from the
    // handle alone.
    set_window_long(window, 0, graphics->index);
    tie_window(window, w, "drawing area");
    if (scrolled) {
        store_window_property(w->outer_window, PROPERTY_PARTNER, window, "scroll frame");
        store_window_property(window, PROPERTY_PARTNER, w->outer_window, "scroll frame");
        set_drawing_area_size(w);
    }
    if (!activate_graphics_window(graphics)) window_failed("The graphics window of a drawing area cannot be made ready.");
    mark_realised(w);
    // A new drawing surface starts in colour 0.
    const PlatformHandle background = create_solid_brush(palette_index(0));
    // The fill comes after activation because it draws through the device context in the graphics
    // window's slot.
    fill_rect(graphics_windows[graphics->index].dc, 0, 0, width, height, background);
    delete_object(background);
}

// A scrolled area has its frame moved and its surface resized separately, for the two sizes are
// independent. An unscrolled one is moved as a single window, and its graphics are then activated
// again for the new size.
void place_drawing_area(WidgetRecord* w) {
    clamp_sizes(w);
    const PlatformHandle frame = static_cast<PlatformHandle>(get_window_property(w->window, PROPERTY_PARTNER));
    if (frame != 0 && is_window(frame)) {
        move_window(frame, w->x, w->y, w->width, w->height, 1);
        set_drawing_area_size(w);
    } else {
        move_main_window(w);
        if (WindowGraphics* g = static_cast<WindowGraphics*>(w->kind_part.backend_data)) activate_graphics_window(g);
    }
}

void create_label_window(WidgetRecord* w) {
    clamp_sizes(w);
    const bool first = !(w->state & WIDGET_REALISED);
    const std::string text = text_of(w->kind_part.value, "Label");
    const PlatformHandle window = make_child("STATIC", text.c_str(), w->native_style, w->x, w->y, w->width, w->height,
                                             children_window(w->parent), CONTROL_ID);
    if (window == 0) window_failed("The window of a label cannot be made.");
    w->window = w->outer_window = window;
    tie_window(window, w, "label");
    give_font(w, window);
    mark_realised(w);
    if (first) install_subclass(window, SUBCLASS_LABEL);
}

void create_list_window(WidgetRecord* w) {
    clamp_sizes(w);
    const bool first = !(w->state & WIDGET_REALISED);
    const PlatformHandle window = make_child("LISTBOX", "", w->native_style, w->x, w->y, w->width, w->height,
                                             children_window(w->parent), CONTROL_ID);
    if (window == 0) window_failed("The window of a list cannot be made.");
    w->window = w->outer_window = window;
    tie_window(window, w, "list");
    give_font(w, window);
    mark_realised(w);
    if (first) {
        set_list_value(window, w->kind_part.value);
        install_subclass(window, SUBCLASS_LIST);
        // A negative selection means none. The items must be in the list first, since an index can
        // only be selected once it exists.
        if (w->kind_part.selection >= 0) send_message(window, LB_SETCURSEL, static_cast<uintptr_t>(w->kind_part.selection), 0);
    }
}

namespace {

// Places the title at the left and the combo box in the rest of the frame. Either handle may be 0
// and is then skipped. The title's width is recorded in the widget in every case.
void dropdown_geometry(WidgetRecord* w, PlatformHandle title, PlatformHandle combo) {
    int32_t title_w = 0, title_h = 0;
    if (w->title != nullptr) {
        text_size(w->font, title_of(w, ""), &title_w, &title_h);
        // One letter's width separates the title from the list. A title of 40 with a gap of 10 in
        // a frame 200 wide puts the list at 50 with a width of 150.
        title_w += font_text_width(w->font, SPACING_TEXT, 1);
    }
    w->kind_part.backend_words[WORD_TITLE_WIDTH] = title_w;
    if (title != 0) {
        // Centres the title vertically: height 24 and text height 13 give (24 - 13 - 1) / 2 = 5,
        // or 6 on version 4 and later.
        int32_t ty = (w->height - title_h - 1) / 2;
        if (is_version_4_or_later()) ty += 1;
        move_window(title, 0, ty, title_w, title_h, 1);
    }
    if (combo != 0) {
        // A combo box's height includes its dropped list, so the height its items need is passed,
        // and never less than the widget's own height.
        const int32_t drop = std::max<int32_t>(w->kind_part.backend_words[WORD_DROP_HEIGHT], w->height);
        move_window(combo, title_w, 0, std::max(w->width - title_w, 0), drop, 1);
    }
}

}  // namespace

void create_dropdown_window(WidgetRecord* w) {
    clamp_sizes(w);
    if (w->font == 0) w->font = default_control_font();
    const uint32_t frame_style = w->frame_mode == FRAME_FRAMED_CHILD ? DROPDOWN_FRAME_BORDER : DROPDOWN_FRAME_PLAIN;
    const PlatformHandle frame = make_child(window_class_name(CLASS_TABLE_FRAME), "", frame_style, w->x, w->y, w->width,
                                            w->height, children_window(w->parent), CONTROL_ID);
    if (frame == 0) window_failed("The window of a dropdown list cannot be made.");
    // Drawing is held back while the parts are built at temporary sizes and then moved. It is
    // switched on again at the end, and the frame is invalidated so that everything is painted
    // once.
    send_message(frame, WM_SETREDRAW, 0, 0);
    PlatformHandle title = 0;
    if (w->title != nullptr) {
        // The size of 1 by 1 is temporary; dropdown_geometry sets the real one. Number 1 is how
        // place_dropdown finds the title again, and CONTROL_ID serves the same purpose for the
        // combo box.
        title = make_child("STATIC", title_of(w, "").c_str(), 0x50000001 | SS_NOPREFIX, 0, 0, 1, 1, frame, 1);
        if (title == 0) {
            destroy_window(frame);
            window_failed("The title of a dropdown list cannot be made.");
        }
        send_message(title, WM_SETFONT, w->font, 0);
    }
    // Made as tall as the screen allows its list; the fill below gives it
    // the height its items need.
    const PlatformHandle combo = make_child("COMBOBOX", "", (frame_style & ~WS_BORDER) | COMBO_STYLE_BITS, 0, 0, 1,
                                            hws_system_metric(SM_CYSCREEN), frame, CONTROL_ID);
    if (combo == 0) {
        // Destroying the frame also destroys the title, which is its child.
        destroy_window(frame);
        window_failed("The list of a dropdown list cannot be made.");
    }
    send_message(combo, WM_SETFONT, w->font, 0);
    w->window = w->outer_window = frame;
    // The fill returns the height the list needs, which dropdown_geometry reads from this word, so
    // it has to come first.
    w->kind_part.backend_words[WORD_DROP_HEIGHT] = set_dropdown_value(combo, w->kind_part.value);
    dropdown_geometry(w, title, combo);
    mark_realised(w);
    // A dropdown starts on its first item when no selection is given, unlike a list, which then
    // has none.
    select_dropdown_item(w, w->kind_part.selection < 0 ? 0 : w->kind_part.selection);
    install_subclass(frame, SUBCLASS_DROPDOWN);
    tie_window(frame, w, "dropdown list");
    send_message(frame, WM_SETREDRAW, 1, 0);
    invalidate_rect(frame, nullptr, 1);
}

void place_dropdown(WidgetRecord* w) {
    clamp_sizes(w);
    move_main_window(w);
    dropdown_geometry(w, child_by_id(w->window, 1), child_by_id(w->window, CONTROL_ID));
}

// Frees the fonts of a whole subtree, children first. The stock font is only forgotten, not
// deleted. Each field ends at 0, so a widget realised again picks up the default font.
void release_tree_fonts(WidgetRecord* w) {
    for (WidgetRecord* c = w->first_child; c != nullptr; c = c->next_sibling) release_tree_fonts(c);
    if (w->font != 0 && w->font != default_control_font()) delete_font(w->font);
    w->font = 0;
}

// Can be run again on a tree that is partly realised: existing windows are moved and missing ones
// are made. Nested containers are handled by recursion, so each container's window exists before
// its children are visited.
void realize_widget_tree(WidgetRecord* container) {
    const bool was_realised = (container->state & WIDGET_REALISED) != 0;
    if (!was_realised)
        create_container_window(container);
    else if (container->state & WIDGET_LAID_OUT)
        place_container(container);
    for (WidgetRecord* child = container->first_child; child != nullptr; child = child->next_sibling) {
        if (child->state & WIDGET_DYING) continue;
        // Read before the switch, because the creators set the flag. It still tells new widgets
        // from old ones at the sensitivity step below.
        const bool realised = (child->state & WIDGET_REALISED) != 0;
        switch (child->kind) {
        case WIDGET_CONTAINER:
            if (child->creation & CREATION_MENU_BAR) {
                make_menubar(child);
                // Changes to the menu of an existing window do not show until its bar is redrawn.
                if (is_window(container->window)) draw_menu_bar(container->window);
            } else {
                realize_widget_tree(child);
            }
            break;
        case WIDGET_BUTTON_KIND:
            if (is_menu_entry(child)) break;   // its menu realises it
            if (child->kind_part.mode == BUTTON_MENU)
                realised ? place_pulldown(child) : create_pulldown_button(child);
            else
                realised ? place_window(child) : create_button_window(child);
            break;
        case WIDGET_SLIDER_KIND: realised ? place_slider(child) : create_slider_window(child); break;
        case WIDGET_TEXT_KIND: realised ? place_window(child) : create_text_window(child); break;
        case WIDGET_DRAWING_KIND: realised ? place_drawing_area(child) : create_drawing_window(child); break;
        case WIDGET_LABEL_KIND: realised ? place_window(child) : create_label_window(child); break;
        case WIDGET_LIST_KIND: realised ? place_window(child) : create_list_window(child); break;
        case WIDGET_DROPDOWN_KIND: realised ? place_dropdown(child) : create_dropdown_window(child); break;
        case WIDGET_TABLE_KIND: realised ? place_table(child) : create_table_window(child); break;
        default: break;   // records without windows of their own
        }
        // Applied only to widgets made in this pass, so placing one again does not repeat it.
        if (!realised && (child->keyword_bits & KEYWORD_INSENSITIVE) && child->kind != WIDGET_SLIDER_KIND)
            set_sensitivity(child, 0);
    }
    // This follows the loop because the default button is often a child that was only just
    // created. If its record or window is not found, no button is marked.
    if (container->kind_part.default_id != 0) {
        WidgetRecord* button = find_widget(container->kind_part.default_id);
        if (button != nullptr && is_window(button->window))
            send_message(button->window, BM_SETSTYLE, BS_DEFPUSHBUTTON, 1);
    }
}
