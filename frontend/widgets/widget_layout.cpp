// Layout of containers (row and column bases pack their children, free
// bases keep them at their offsets), the natural sizes of the kinds, the
// geometry query and setters, and widget timers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "frontend/front_end.h"
#include "frontend/widgets/widget_creation.h"
#include "frontend/widgets/table_widget.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/window_classes.h"
#include "frontend/window_utilities.h"
#include "include/builtin_api.h"
#include "platform/fonts_text.h"
#include "platform/frame_windows.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

namespace {

// Used when a container's pad is -1. geometry_query reports the same defaults as the literals 3, 3
// and 2, so changing this value or the space below means changing those too.
constexpr int32_t DEFAULT_PAD = 3;
constexpr int32_t DEFAULT_SPACE = 2;
// A text button is this many times its caption's height.
constexpr double BUTTON_HEIGHT_FACTOR = 1.5;
// A list without a line count shows this many measured item heights.
constexpr int32_t LIST_DEFAULT_ITEMS = 4;
// Counted in characters, not pixels: text fields multiply it by the width of the reference
// character, lists by the font's average width.
constexpr int32_t TEXT_DEFAULT_COLUMNS = 20;
constexpr const char* REFERENCE_CHARACTER = "M";
// Added before a cast to integer, which truncates, so that a positive quotient rounds to the
// nearest whole number: 19.6 becomes 20.1 and then 20.
constexpr double GEOMETRY_ROUNDING = 0.5;
constexpr double MILLISECONDS_PER_SECOND = 1000.0;

int32_t metric(int32_t index) { return hws_system_metric(index); }
int32_t border_x() { return metric(SM_CXBORDER); }
int32_t border_y() { return metric(SM_CYBORDER); }

bool is_framed(const WidgetRecord* w) { return w->frame_mode == FRAME_FRAMED_CHILD; }

// Widens a size by one border on each side, so a 100 by 20 child with 1-pixel borders becomes 102
// by 22. Unframed widgets pass through unchanged, which lets callers call it unconditionally.
void add_frame(const WidgetRecord* w, int32_t* width, int32_t* height) {
    if (!is_framed(w)) return;
    *width += 2 * border_x();
    *height += 2 * border_y();
}

// Common last step of the natural-size functions. With place set, the position goes back to the
// requested offset, negatives counting as 0; a row or column base then overwrites it while
// packing, whereas a free base relies on it. Pass false to keep the position the widget has now.
void finish_natural(WidgetRecord* w, int32_t width, int32_t height, bool place, int32_t* sizes) {
    set_widget_extent(w, width, height);
    if (place) set_widget_position(w, std::max(w->requested_x, 0), std::max(w->requested_y, 0));
    // The sizes are read back from the record, so the caller sees what was actually stored rather
    // than what was asked for. natural_size passes null here because layout reads the record
    // itself.
    if (sizes != nullptr) {
        sizes[0] = w->width;
        sizes[1] = w->height;
    }
}

// Passes no text to measure_text, so only the metrics matter; the width and height are required
// outputs that are thrown away.
TextMetrics metrics_of_font(PlatformHandle font) {
    TextMetrics m;
    int32_t width = 0, height = 0;
    measure_text(&m, nullptr, font, &width, &height);
    return m;
}

// The text of a value block (scalar strings; the first element of an array).
const char* value_text(const VariableRecord* value, int32_t* length) {
    *length = 0;
    if (value == nullptr || value->type != TYPE_STRING) return nullptr;
    const StringDescriptor* s = is_array(value) ? static_cast<const StringDescriptor*>(value->value.array.descriptor->data)
                                                : &value->value.string;
    *length = s->length;
    // An empty string gives "" and a missing or non-string value gives null. The label depends on
    // the difference: null shows "Label", while "" stays blank.
    return s->length ? s->text : "";
}

// The widest item of a string value, and the item count.
int32_t widest_item(PlatformHandle font, const VariableRecord* value, int32_t* count) {
    *count = 0;
    if (value == nullptr || value->type != TYPE_STRING) return 0;
    // A scalar string is treated as a list of one item, so the loop below serves both forms.
    int32_t n = 1;
    const StringDescriptor* items = &value->value.string;
    if (is_array(value)) {
        n = value->value.array.descriptor->element_count;
        items = static_cast<const StringDescriptor*>(value->value.array.descriptor->data);
    }
    *count = n;
    // Zero-length items are counted but not measured. A list holding nothing else yields 0, which
    // natural_size_of_list replaces with a default width.
    int32_t widest = 0;
    for (int32_t i = 0; i < n; ++i)
        if (items[i].length) widest = std::max(widest, text_width_in_font(font, items[i].text, items[i].length));
    return widest;
}

void window_outer_size(PlatformHandle window, int32_t* width, int32_t* height) {
    // Starts at zero, so a rectangle that is not filled in gives a 0 by 0 size instead of stack
    // garbage.
    PlatformRect r{0, 0, 0, 0};
    get_window_rect(window, &r);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}

// Tells align_child which children must not be stretched across their row or column: drawing
// areas, and containers that hold nothing and so may serve as fixed spacers.
bool child_is_drawing_or_empty_container(const WidgetRecord* child) {
    return child->kind == WIDGET_DRAWING_KIND || (child->kind == WIDGET_CONTAINER && child->first_child == nullptr);
}

// Axis 0 is x and axis 1 is y, which lets layout_container use one algorithm for rows and columns.
// The results are references into the record's 16-bit fields, so values written through them go
// through clamp_to_int16 first.
int16_t& position_of(WidgetRecord* w, int32_t d) { return d == 0 ? w->x : w->y; }
int16_t& size_of(WidgetRecord* w, int32_t d) { return d == 0 ? w->width : w->height; }

// Dispatches on the kind through the window system table. A kind without an entry keeps the size
// already in its record.
void natural_size(WidgetRecord* w) {
    WidgetNaturalSizeOperation op = window_system_ops.natural_size[w->kind];
    if (op != nullptr) op(w, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Measurements
// ---------------------------------------------------------------------------

void text_extent_in_font(PlatformHandle font, const char* text, int32_t length, int32_t* width, int32_t* height) {
    *width = *height = 0;
    // Missing or empty text measures 0 by 0. Callers that still need a line height for empty text
    // must take it from the font metrics, as natural_size_of_label does.
    if (text == nullptr || length <= 0) return;
    TextMetrics m;
    std::string copy(text, static_cast<size_t>(length));
    measure_text(&m, copy.c_str(), font, width, height);
}

int32_t text_width_in_font(PlatformHandle font, const char* text, int32_t length) {
    int32_t width, height;
    text_extent_in_font(font, text, length, &width, &height);
    return width;
}

// Eleven reference characters wide: with an 8-pixel character the result is 88.
// natural_size_of_table falls back on it when the row labels give no width.
int32_t reference_column_width(PlatformHandle font) {
    return text_width_in_font(font, REFERENCE_CHARACTER, 1) * 11;
}

// Adds to the font height half of the smaller of two heights, this font's and that of font handle
// 0, rounded up. With heights 16 and 13 the addition is 7, giving 23; from version 4 on, two 3D
// edges of 2 pixels are taken off, giving 19, and the result never falls below 18.
int32_t control_height_for_font(PlatformHandle font) {
    const int32_t h = metrics_of_font(font).height;
    const int32_t d = metrics_of_font(0).height;
    const int32_t b = (std::min(h, d) + 1) / 2;
    if (!is_version_4_or_later()) return b + h;
    return std::max(18, b + h - 2 * metric(SM_CXEDGE));
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

void layout_parameters(WidgetRecord* container, LayoutParameters* p) {
    const WidgetKindPart& k = container->kind_part;
    // The exclusive and group bits share the mode word with the layout direction. They must be
    // masked off, because the cell size below compares the mode for equality with a single
    // direction.
    p->mode = k.mode & ~(MODE_EXCLUSIVE | MODE_GROUP_EXCLUSIVE | MODE_GROUP_NONEXCLUSIVE);
    p->count = k.count;
    // A given pad or space is added to the default one, at most the largest 32-bit size.
    auto plus = [](int32_t v, int32_t base) {
        // -1 selects the default and 0 means no gap at all, so 0 must not receive the default.
        // With a default of 3, a given 5 becomes 8. The sum is formed in 64 bits so that a huge
        // value is capped instead of overflowing.
        return v == -1 ? base : v == 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t{v} + base));
    };
    p->x_pad = plus(k.x_pad, DEFAULT_PAD);
    p->y_pad = plus(k.y_pad, DEFAULT_PAD);
    p->space = plus(k.space, DEFAULT_SPACE);
    // The cell size stays 0 when there is no count or no requested size, and layout_container
    // takes 0 as no limit. A row base 100 high with a count of 3 gets cells of 33, the remainder
    // being dropped.
    p->cell_size = 0;
    if (p->count >= 1) {
        if (p->mode == MODE_ROW) p->cell_size = container->requested_height / p->count;
        else if (p->mode == MODE_COLUMN) p->cell_size = container->requested_width / p->count;
    }
}

// Finds the right and bottom edges reached by the children, starting from the container's origin.
// Each child is sized first, since that also moves it to its requested offset; reading x or y
// earlier would use stale values.
void free_layout_extent(WidgetRecord* container, int32_t* width, int32_t* height) {
    *width = *height = 0;
    for (WidgetRecord* child = container->first_child; child != nullptr; child = child->next_sibling) {
        natural_size(child);
        *width = std::max<int32_t>(*width, child->x + child->width);
        *height = std::max<int32_t>(*height, child->y + child->height);
    }
}

// Places one child within its row or column along the cross axis c, where size is the room
// available. The position must already hold the start of that row or column, because the
// alignments add to it.
void align_child(WidgetRecord* container, WidgetRecord* child, int32_t c, int32_t size) {
    // The base's alignment and the child's own are merged, so either can set it. If they disagree,
    // far wins over centre because it is tested first, and any near bit prevents stretching.
    const uint32_t bits = (container->creation & (CREATION_BASE_ALIGN_NEAR | CREATION_BASE_ALIGN_CENTRE |
                                                  CREATION_BASE_ALIGN_FAR)) |
                          (child->creation & (CREATION_CHILD_ALIGN_NEAR | CREATION_CHILD_ALIGN_CENTRE |
                                              CREATION_CHILD_ALIGN_FAR));
    int16_t& position = position_of(child, c);
    int16_t& extent = size_of(child, c);
    // Without any alignment bit the child is stretched to fill the row or column.
    if (bits == 0) {
        if (!child_is_drawing_or_empty_container(child)) extent = clamp_to_int16(size);
    } else if (bits & (CREATION_BASE_ALIGN_FAR | CREATION_CHILD_ALIGN_FAR)) {
        // With position 3, room 50 and extent 20 this gives 33, so the child ends at 53, the far
        // edge. Centring the same child gives 3 + 15 = 18.
        position = clamp_to_int16(static_cast<int64_t>(position) + size - extent);
    } else if (bits & (CREATION_BASE_ALIGN_CENTRE | CREATION_CHILD_ALIGN_CENTRE)) {
        position = clamp_to_int16(static_cast<int64_t>(position) + (size - extent) / 2);
    }
}

// Sizes the children, divides them into groups (rows of a row base, columns of a column base),
// positions them and then sets the container's own extent. Nested containers must already be laid
// out, which layout_widget_tree ensures by working upwards; otherwise natural_size_of_container
// does it on demand.
void layout_container(WidgetRecord* w) {
    LayoutParameters p;
    if (window_system_ops.layout_parameters) window_system_ops.layout_parameters(w, &p);
    else layout_parameters(w, &p);
    // Free base: children stay at their offsets and only the enclosing extent is computed. The
    // flag is set even without children, so an empty base counts as laid out with the size it has.
    if (!(p.mode & (MODE_ROW | MODE_COLUMN))) {
        w->state |= WIDGET_LAID_OUT;
        if (w->first_child == nullptr) return;   // nothing to hold: the size stays
        int32_t width, height;
        free_layout_extent(w, &width, &height);
        set_widget_extent(w, width, height);
        w->state |= WIDGET_LAID_OUT;
        return;
    }
    // a is the axis along which the children of a group follow one another and c the axis across
    // it: x and y for a row base, y and x for a column base.
    const int32_t a = (p.mode & MODE_ROW) ? 0 : 1;
    const int32_t c = 1 - a;
    const int32_t pad[2] = {p.x_pad, p.y_pad};
    WidgetRecord* first = w->first_child;
    // A menu bar that comes first in a top-level base is left out of the packing, so it takes no
    // cell and moves no sibling.
    if (is_top_level(w) && first != nullptr && first->kind == WIDGET_CONTAINER && (first->creation & CREATION_MENU_BAR))
        first = first->next_sibling;
    // The maxima need a full pass over the children before any is placed: grid layout gives each
    // the largest size along a, and a single group uses the largest size across.
    int32_t n = 0, max_a = 0, max_c_children = 0;
    for (WidgetRecord* child = first; child != nullptr; child = child->next_sibling) {
        natural_size(child);
        max_a = std::max<int32_t>(max_a, size_of(child, a));
        max_c_children = std::max<int32_t>(max_c_children, size_of(child, c));
        ++n;
    }
    // An empty row or column base keeps its size and, unlike a free base, is not marked as laid
    // out, so a later size request tries again.
    if (n == 0) return;
    int32_t max_c = std::max(p.cell_size, max_c_children);
    // A row or column base holds at least one group (the count was checked
    // at creation; a record changed since is taken as one group).
    const int32_t groups = std::max(1, std::min(p.count, n));
    // Children left over by the division go one each to the first groups: 7 children in 3 groups
    // are split 3, 2 and 2.
    const int32_t per = n / groups, extra = n % groups;
    const bool grid = (w->creation & CREATION_GRID_LAYOUT) != 0;
    int64_t oc = pad[c];
    const int32_t overall = max_c;
    int64_t largest_extent = 0;
    WidgetRecord* child = first;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t members = per + (g < extra ? 1 : 0);
        int64_t pa = pad[a];
        // Outside grid layout each group is only as thick as its own thickest member. A single
        // group also considers the cell size, so a base with a requested height can give its only
        // row more room than the children need.
        if (!grid) {
            max_c = 0;
            WidgetRecord* r = child;
            for (int32_t i = 0; i < members && r != nullptr; ++i, r = r->next_sibling)
                max_c = std::max<int32_t>(max_c, size_of(r, c));
            if (groups == 1) max_c = std::max(max_c, overall);
        }
        // The requested size caps the thickness. Since a single group or a grid starts from at
        // least the cell size, this makes it exactly the cell size there; other groups may stay
        // thinner.
        if (p.cell_size > 0) max_c = std::min(max_c, p.cell_size);
        for (int32_t i = 0; i < members && child != nullptr; ++i, child = child->next_sibling) {
            // The start position must be stored before align_child runs, because far and centre
            // alignment shift the child from it.
            position_of(child, c) = clamp_to_int16(oc);
            position_of(child, a) = clamp_to_int16(pa);
            align_child(w, child, c, max_c);
            // Grid cells share one length along a, and children are stretched to it. Drawing areas
            // keep their own size, but the step below still advances by the full cell.
            if (grid && child->kind != WIDGET_DRAWING_KIND) size_of(child, a) = clamp_to_int16(max_a);
            const int32_t step = grid ? max_a : size_of(child, a);
            pa += static_cast<int64_t>(step) + p.space;
            child->state |= WIDGET_LAID_OUT;
        }
        // pa already includes a space after the last child, so it is removed before the closing
        // pad is added. Two 50-pixel children with pad 3 and space 2 leave pa at 107, giving 107 -
        // 2 + 3 = 108.
        largest_extent = std::max<int64_t>(largest_extent, pa - p.space + pad[a]);
        oc += static_cast<int64_t>(max_c) + p.space;
    }
    const int64_t across = oc - p.space + pad[c];
    if (a == 0) set_widget_extent(w, largest_extent, across);
    else set_widget_extent(w, across, largest_extent);
    w->state |= WIDGET_LAID_OUT;
}

// Works from the innermost containers outwards, since a container can only be packed once the
// sizes of those inside it are known.
void layout_widget_tree(WidgetRecord* container) {
    for (WidgetRecord* child = container->first_child; child != nullptr; child = child->next_sibling)
        if (child->kind == WIDGET_CONTAINER) layout_widget_tree(child);
    layout_container(container);
}

// For a top-level widget the whole tree is laid out. For any other, only the containers from the
// widget upwards are repacked, since a changed size can affect each ancestor but leaves other
// branches alone. The top-level size is settled last, once its contents are known.
void layout_widget(WidgetRecord* w) {
    WindowSystemBracket bracket;
    WidgetRecord* top = w->top;
    if (w == top) {
        layout_widget_tree(w);
    } else {
        for (WidgetRecord* r = w->kind == WIDGET_CONTAINER ? w : w->parent; r != nullptr && r != &widget_root;
             r = r->parent)
            if (r->kind == WIDGET_CONTAINER) layout_container(r);
    }
    natural_size(top);
}

// ---------------------------------------------------------------------------
// Natural sizes
// ---------------------------------------------------------------------------

void natural_size_of_container(WidgetRecord* w, int32_t* sizes) {
    // A menu bar gets a token 1 by 1 size, whatever it contains or was asked for.
    if (w->creation & CREATION_MENU_BAR) {
        set_widget_extent(w, 1, 1);
        if (sizes) sizes[0] = sizes[1] = 1;
        return;
    }
    int32_t width = w->width, height = w->height;
    // Layout runs only if the flag is clear; otherwise the extent from the earlier layout is
    // reused. Requested sizes then override the packed ones separately in each direction.
    if (!(w->state & WIDGET_LAID_OUT)) layout_container(w), width = w->width, height = w->height;
    if (w->requested_width > 0) width = w->requested_width;
    if (w->requested_height > 0) height = w->requested_height;
    // A scrolling base has two sizes: its contents and the visible part. A given screen size fixes
    // the outer size and the scroll size is derived from it, so 200 with a 17-pixel bar leaves
    // 184. Otherwise the outer size is built from the scroll size plus the bar.
    if (w->scrolling) {
        const int32_t bar_x = metric(SM_CXVSCROLL), bar_y = metric(SM_CYHSCROLL);
        int32_t vw, vh;
        if (w->screen_width > 0) {
            vw = w->screen_width;
            w->scroll_width = w->screen_width - bar_x + 1;
        } else {
            vw = w->scroll_width + bar_x - (is_top_level(w) ? border_x() : 0);
        }
        if (w->screen_height > 0) {
            vh = w->screen_height;
            w->scroll_height = w->screen_height - bar_y + 1;
        } else {
            vh = w->scroll_height + bar_y - (is_top_level(w) ? border_y() : 0);
        }
        // The content size has to be saved before width and height are replaced by the visible
        // size, or the extent to be scrolled would be lost.
        if (w->requested_width <= 0) w->requested_width = width;
        if (w->requested_height <= 0) w->requested_height = height;
        width = vw;
        height = vh;
    }
    if (is_framed(w) && !(w->state & WIDGET_REALISED) && !is_top_level(w)) add_frame(w, &width, &height);
    finish_natural(w, width, height, true, sizes);
}

void natural_size_of_button(WidgetRecord* w, int32_t* sizes) {
    const WidgetKindPart& k = w->kind_part;
    // A realised button that is not to be fitted to a new value keeps its size: requested sizes
    // come first, with the current size for a direction not given, then the record or the window
    // itself. Its position is left alone on these paths.
    if ((w->state & WIDGET_REALISED) && !(w->state & WIDGET_FIT_VALUE)) {
        if (w->requested_width > 0 || w->requested_height > 0) {
            finish_natural(w, w->requested_width > 0 ? w->requested_width : w->width,
                           w->requested_height > 0 ? w->requested_height : w->height, false, sizes);
            return;
        }
        const bool top_has_menu_bar = w->top->first_child != nullptr &&
                                      (w->top->first_child->creation & CREATION_MENU_BAR);
        // With a menu bar in the top-level base, or without a window to measure, the recorded size
        // is the answer.
        if (top_has_menu_bar || w->window == 0) {
            if (sizes) sizes[0] = w->width, sizes[1] = w->height;
            return;
        }
        int32_t width, height;
        window_outer_size(w->outer_window ? w->outer_window : w->window, &width, &height);
        finish_natural(w, width, height, false, sizes);
        return;
    }
    int32_t width, height;
    if (k.count == BUTTON_VALUE_BITMAP) {
        width = k.bitmap_width + 4;
        height = k.bitmap_height + 4;
    } else {
        int32_t length;
        const char* text = value_text(k.value, &length);
        if (text == nullptr || length == 0) {
            text = BUTTON_DEFAULT_TEXT;
            length = static_cast<int32_t>(std::strlen(text));
        }
        int32_t tw, th;
        text_extent_in_font(w->font, text, length, &tw, &th);
        const TextMetrics m = metrics_of_font(w->font);
        // The caption gets three average characters of extra width, and its height is scaled and
        // truncated: 13 pixels give 19. Toggle and menu buttons also need room for a check mark
        // from version 4 on.
        width = tw + 3 * m.average_width;
        height = static_cast<int32_t>(th * BUTTON_HEIGHT_FACTOR);
        if ((k.mode == BUTTON_TOGGLE || k.mode == BUTTON_MENU) && is_version_4_or_later())
            width += metric(SM_CXMENUCHECK);
    }
    if (w->requested_width > 0) width = w->requested_width;
    if (w->requested_height > 0) height = w->requested_height;
    add_frame(w, &width, &height);
    finish_natural(w, width, height, true, sizes);
}

void natural_size_of_slider(WidgetRecord* w, int32_t* sizes) {
    const WidgetKindPart& k = w->kind_part;
    int32_t value_w = 0, value_h = 0;
    if (!(w->keyword_bits & KEYWORD_SUPPRESS_VALUE)) {
        char text[32];
        // Both ends of the range are measured because either can be the wider text: for -1000 to
        // 10 it is the minimum. This keeps the value from outgrowing its space as the slider
        // moves.
        for (int32_t v : {k.maximum, k.minimum}) {
            const int32_t n = std::snprintf(text, sizeof text, "%d", v);
            int32_t tw, th;
            text_extent_in_font(w->font, text, n, &tw, &th);
            value_w = std::max(value_w, tw);
            value_h = std::max(value_h, th);
        }
    }
    int32_t title_w = 0, title_h = 0;
    if (w->title_length) text_extent_in_font(w->font, w->title, w->title_length, &title_w, &title_h);
    int32_t width, height;
    // A nonzero count stands the slider upright, with the texts beside the bar; otherwise they are
    // stacked above and below it. Its length is at least 100 pixels. Lying flat, a 13-pixel value,
    // a 17-pixel bar and no title need 14 + 17 = 31 pixels of height.
    if (k.count) {
        height = std::max({value_h, title_h, 100});
        width = metric(SM_CXVSCROLL) + std::max(value_w, title_w) + 2;
    } else {
        width = std::max({value_w, title_w, 100});
        height = (value_h ? value_h + 1 : 0) + metric(SM_CYHSCROLL) + (title_h ? title_h + 1 : 0);
    }
    if (w->requested_width > 0) width = w->requested_width;
    if (w->requested_height > 0) height = w->requested_height;
    add_frame(w, &width, &height);
    finish_natural(w, width, height, true, sizes);
}

void natural_size_of_text(WidgetRecord* w, int32_t* sizes) {
    const TextMetrics m = metrics_of_font(w->font);
    const int32_t rw = text_width_in_font(w->font, REFERENCE_CHARACTER, 1);
    const int32_t h = m.height, l = m.external_leading;
    int32_t width, height;
    // A screen size is in pixels and includes the frame, so the borders come off here and are
    // added back below. A requested width counts characters instead: 10 at 8 pixels each make 80.
    if (w->screen_width > 0) width = w->screen_width - (is_framed(w) ? 2 * border_x() : 0);
    else width = (w->requested_width > 0 ? w->requested_width : TEXT_DEFAULT_COLUMNS) * rw;
    // Requested height counts lines, each including the font's external leading; without any
    // request there is one line, without leading.
    if (w->screen_height > 0) height = w->screen_height - (is_framed(w) ? 2 * border_y() : 0);
    else if (w->requested_height > 0) height = w->requested_height * (h + l);
    else height = h;
    if (is_framed(w)) {
        width += 2 * border_x();
        const PlatformVersion v = hws_version();
        const int32_t less = (v.platform_id == PLATFORM_WINDOWS || v.major >= 4) ? h / 2 : h;
        height += control_height_for_font(w->font) - less;
    }
    if (w->scrolling) {
        width += metric(SM_CXVSCROLL);
        height += metric(SM_CYHSCROLL);
    }
    finish_natural(w, width, height, true, sizes);
}

// Requested sizes are the drawing surface, while the scroll sizes are the visible part. A bar is
// added only in a direction where the surface is larger: 300 visible of 500 with a 17-pixel bar
// gives 317.
void natural_size_of_drawing_area(WidgetRecord* w, int32_t* sizes) {
    int32_t width = w->requested_width, height = w->requested_height;
    if (w->scrolling) {
        const int32_t bar_x = metric(SM_CXVSCROLL), bar_y = metric(SM_CYHSCROLL);
        if (w->screen_width > 0) {
            width = w->screen_width;
            w->scroll_width = w->screen_width - bar_x + 1;
        } else {
            width = w->scroll_width + (w->scroll_width < w->requested_width ? bar_x : 0);
        }
        if (w->screen_height > 0) {
            height = w->screen_height;
            w->scroll_height = w->screen_height - bar_y + 1;
        } else {
            height = w->scroll_height + (w->scroll_height < w->requested_height ? bar_y : 0);
        }
        w->kind_part.scroll_need =
            (w->scroll_width < w->requested_width || w->scroll_height < w->requested_height) ? 1 : 0;
    }
    add_frame(w, &width, &height);
    finish_natural(w, width, height, true, sizes);
}

void natural_size_of_label(WidgetRecord* w, int32_t* sizes) {
    int32_t width = 0, height = 0;
    std::string text;
    // Once the window exists its text is the current one, so it is measured instead of the
    // creation value; at most one buffer of it is taken into account. A negative length counts as
    // empty.
    if (w->window != 0) {
        char buffer[4096];
        const int32_t n = get_window_text(w->window, buffer, sizeof buffer);
        text.assign(buffer, static_cast<size_t>(std::max(n, 0)));
    } else {
        int32_t length;
        const char* value = value_text(w->kind_part.value, &length);
        text = value ? std::string(value, static_cast<size_t>(length)) : std::string("Label");
    }
    // Blank text has no extent, so the height comes from the font and the label still occupies a
    // line, with zero width unless one was requested.
    if (!text.empty()) text_extent_in_font(w->font, text.data(), static_cast<int32_t>(text.size()), &width, &height);
    else height = metrics_of_font(w->font).height;
    if (w->requested_width > 0) width = w->requested_width;
    if (w->requested_height > 0) height = w->requested_height;
    add_frame(w, &width, &height);
    finish_natural(w, width, height, true, sizes);
}

void natural_size_of_list(WidgetRecord* w, int32_t* sizes) {
    const TextMetrics m = metrics_of_font(w->font);
    int32_t width, height;
    // The width comes from the screen size in pixels, then the requested size in average
    // characters, then the widest item. Asking for 20 characters of 6 pixels gives 120, then 138
    // with a 17-pixel bar and its extra pixel, and 140 with 1-pixel borders. geometry_query turns
    // that back into 20.
    if (w->screen_width > 0) {
        width = w->screen_width;
    } else if (w->requested_width > 0) {
        width = w->requested_width * m.average_width;
    } else {
        int32_t count;
        width = widest_item(w->font, w->kind_part.value, &count);
        if (width == 0) width = TEXT_DEFAULT_COLUMNS * m.average_width;
    }
    width += metric(SM_CXVSCROLL) + 1;
    if (w->screen_height > 0) height = w->screen_height;
    else if (w->requested_height > 0) height = w->requested_height * m.height;
    else height = m.height * LIST_DEFAULT_ITEMS;
    if (is_version_4_or_later()) height += m.height;
    width += 2 * border_x();
    height += 2 * border_y();
    finish_natural(w, width, height, true, sizes);
}

void natural_size_of_stub(WidgetRecord* w, int32_t* sizes) {
    // A record without a window of its own takes the room it asked for.
    finish_natural(w, std::max(w->requested_width, 0), std::max(w->requested_height, 0), true, sizes);
}

void natural_size_of_dropdown(WidgetRecord* w, int32_t* sizes) {
    // Once realised, the window is measured, unless the widget is to be fitted to its value again.
    if ((w->state & WIDGET_REALISED) && !(w->state & WIDGET_FIT_VALUE) && w->window != 0) {
        int32_t width, height;
        window_outer_size(w->outer_window ? w->outer_window : w->window, &width, &height);
        finish_natural(w, width, height, true, sizes);
        return;
    }
    const int32_t rw = text_width_in_font(w->font, REFERENCE_CHARACTER, 1);
    const int32_t title_part = w->title_length ? text_width_in_font(w->font, w->title, w->title_length) + rw : 0;
    int32_t width;
    // A requested width covers the title and the list together. Otherwise the list part follows
    // the widest item, or ten reference characters if the value is not a string, plus borders, the
    // scroll bar and one spare character.
    if (w->requested_width > 0) {
        width = w->requested_width;
    } else {
        int32_t list_part, count;
        const VariableRecord* value = w->kind_part.value;
        if (value != nullptr && value->type == TYPE_STRING) list_part = widest_item(w->font, value, &count);
        else list_part = 10 * rw;
        list_part += 2 * border_x() + metric(SM_CXVSCROLL) + rw;
        width = title_part + list_part;
    }
    const int32_t height = w->requested_height > 0 ? w->requested_height
                                                   : control_height_for_font(w->font) + 2 * metric(SM_CYEDGE);
    int32_t fw = width, fh = height;
    add_frame(w, &fw, &fh);
    finish_natural(w, fw, fh, true, sizes);
}

void natural_size_of_table(WidgetRecord* w, int32_t* sizes) {
    // Negative screen sizes count as not given. From here on, 0 means that the table works out
    // that direction itself.
    const int32_t given_w = std::max(w->screen_width, 0), given_h = std::max(w->screen_height, 0);
    if (w->state & WIDGET_REALISED) {
        int32_t width = w->width, height = w->height;
        if (given_w || given_h) {
            if (given_w) width = given_w;
            if (given_h) height = given_h;
        } else if (is_window(w->window)) {
            PlatformRect r;
            get_window_rect(w->window, &r);
            width = r.right - r.left;
            height = r.bottom - r.top;
        }
        finish_natural(w, width, height, false, sizes);
        return;
    }
    WidgetKindPart& k = w->kind_part;
    int32_t b = label_column_width(w, 0);
    if (b == 0) b = reference_column_width(w->font);
    const int32_t rh = control_height_for_font(w->font);
    // For tables, scroll_width and scroll_height hold the numbers of visible columns and rows, not
    // pixels as they do for the other scrolling kinds.
    const int32_t columns = std::max(w->scroll_width, 0), rows = std::max(w->scroll_height, 0);
    int64_t content_w = 0;
    if (const VariableRecord* widths = k.column_widths) {
        const ElementView v = view_elements(const_cast<VariableRecord*>(widths));
        // A scalar width applies to every column. An array is read column by column, and columns
        // past its end add nothing. The const_cast only satisfies view_elements; the widths are
        // just read here.
        for (int32_t c = 0; c < columns; ++c) content_w += v.is_array ? (c < v.count ? v.at<int16_t>(c) : 0) : v.at<int16_t>(0);
    } else {
        content_w = static_cast<int64_t>(columns) * b;
    }
    const int64_t content_h = static_cast<int64_t>(rows) * table_row_height(w);
    // The grid's border is counted both ways (the cells would lose their
    // last pixels to it otherwise), and so is the gap beside the header.
    int64_t width = content_w + 2 * border_x(), height = content_h + 2 * border_y();
    if (given_w) {
        width = given_w;
        // A size too small for the cells turns on scrolling in that direction. This has to be
        // settled before the bars are added below. The bits are only set here, never cleared, so
        // bars asked for earlier remain.
        if (given_w < content_w) k.table_state |= TABLE_HORIZONTAL_SCROLL;
    }
    if (given_h) {
        height = given_h;
        if (given_h < content_h) k.table_state |= TABLE_VERTICAL_SCROLL;
    }
    // Each bar takes room from the other direction: the vertical one adds width, the horizontal
    // one height.
    if (k.table_state & TABLE_VERTICAL_SCROLL) width += metric(SM_CXVSCROLL);
    if (k.table_state & TABLE_HORIZONTAL_SCROLL) height += metric(SM_CYHSCROLL);
    if (!(k.table_flags & TABLE_NO_HEADERS)) {
        width += b + 2 * border_x();
        height += rh + 2 * border_y();
    }
    // The sums are kept in 64 bits because large row or column counts could overflow 32; they are
    // capped before being narrowed.
    int32_t fw = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
    int32_t fh = static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
    add_frame(w, &fw, &fh);
    finish_natural(w, fw, fh, false, sizes);
}

// ---------------------------------------------------------------------------
// Geometry query and setters
// ---------------------------------------------------------------------------

void geometry_query(WidgetRecord* w, float* g) {
    // Before realisation the record may hold no current size, so layout runs first; afterwards the
    // recorded sizes are used as they are.
    if (!(w->state & WIDGET_REALISED)) layout_widget(w);
    for (int32_t i = 0; i < GEOMETRY_FIELD_COUNT; ++i) g[i] = 0.0f;
    g[GEOMETRY_X_OFFSET] = w->x;
    g[GEOMETRY_Y_OFFSET] = w->y;
    // Text fields, lists and tables are excluded because their requested sizes count characters,
    // lines or cells rather than pixels. The switch below replaces the value for them.
    g[GEOMETRY_X_SIZE] = static_cast<float>(w->requested_width > 0 && w->kind != WIDGET_TEXT_KIND &&
                                                    w->kind != WIDGET_LIST_KIND && w->kind != WIDGET_TABLE_KIND
                                                ? w->requested_width
                                                : w->width);
    g[GEOMETRY_Y_SIZE] = static_cast<float>(w->requested_height > 0 && w->kind != WIDGET_TEXT_KIND &&
                                                    w->kind != WIDGET_LIST_KIND && w->kind != WIDGET_TABLE_KIND
                                                ? w->requested_height
                                                : w->height);
    g[GEOMETRY_SCREEN_X_SIZE] = w->width;
    g[GEOMETRY_SCREEN_Y_SIZE] = w->height;
    g[GEOMETRY_MARGIN] = is_framed(w) ? static_cast<float>(std::max(w->frame_width, border_x())) : 0.0f;
    switch (w->kind) {
    case WIDGET_CONTAINER: {
        const WidgetKindPart& k = w->kind_part;
        g[GEOMETRY_X_PAD] = static_cast<float>(k.x_pad < 0 ? 3 : k.x_pad);
        g[GEOMETRY_Y_PAD] = static_cast<float>(k.y_pad < 0 ? 3 : k.y_pad);
        g[GEOMETRY_SPACE] = static_cast<float>(k.space < 0 ? 2 : k.space);
        if (w->scrolling) {
            g[GEOMETRY_X_SIZE] = static_cast<float>(w->scroll_width);
            g[GEOMETRY_Y_SIZE] = static_cast<float>(w->scroll_height);
        }
        break;
    }
    case WIDGET_DRAWING_KIND:
        if (w->scrolling) {
            g[GEOMETRY_X_SIZE] = static_cast<float>(w->scroll_width);
            g[GEOMETRY_Y_SIZE] = static_cast<float>(w->scroll_height);
        }
        g[GEOMETRY_DRAW_X_SIZE] = static_cast<float>(w->requested_width);
        g[GEOMETRY_DRAW_Y_SIZE] = static_cast<float>(w->requested_height);
        break;
    case WIDGET_TEXT_KIND:
    case WIDGET_LIST_KIND: {
        const TextMetrics m = metrics_of_font(w->font);
        // Both divisors are kept at 1 or more, so a font reporting zero metrics cannot cause a
        // division by zero.
        const int32_t line = std::max(1, m.height + m.external_leading);
        const int32_t average = std::max(1, m.average_width);
        // Takes off what is not text: the two borders for a scrolling text field, otherwise the
        // scroll bar and the extra pixel. For a 140-pixel list and a 17-pixel bar that leaves 122;
        // at 6 pixels per character this is 20.3, reported as 20.
        const int32_t usable = (w->kind == WIDGET_TEXT_KIND && w->scrolling) ? w->width - 2 * border_x()
                                                                             : w->width - metric(SM_CXVSCROLL) - 1;
        g[GEOMETRY_X_SIZE] = static_cast<float>(static_cast<int32_t>(static_cast<double>(usable) / average + GEOMETRY_ROUNDING));
        g[GEOMETRY_Y_SIZE] = static_cast<float>(static_cast<int32_t>(static_cast<double>(w->height) / line + GEOMETRY_ROUNDING));
        break;
    }
    case WIDGET_TABLE_KIND:
        g[GEOMETRY_X_SIZE] = static_cast<float>(w->scroll_width);
        g[GEOMETRY_Y_SIZE] = static_cast<float>(w->scroll_height);
        break;
    default: break;
    }
}

namespace {
// Before realisation the setters only store their values and a later layout picks them up.
// Afterwards the whole top-level tree is laid out again, since one widget's change can move
// others, and then handed to the back end.
void relayout_if_realised(WidgetRecord* w) {
    if (!(w->state & WIDGET_REALISED)) return;
    layout_widget(w->top);
    realise_through_back_end(w->top);
}
}  // namespace

void set_widget_offset(WidgetRecord* w, int32_t x_given, int32_t x, int32_t y_given, int32_t y) {
    // A coordinate not given is taken from the current position, not the earlier request.
    // finish_natural places widgets from the requested offset, so leaving an old value there would
    // make the widget jump back.
    w->requested_x = x_given ? x : w->x;
    w->requested_y = y_given ? y : w->y;
    relayout_if_realised(w);
}

void set_widget_screen_size(WidgetRecord* w, int32_t x_given, int32_t x, int32_t y_given, int32_t y) {
    const bool realised_container = w->kind == WIDGET_CONTAINER && (w->state & WIDGET_REALISED);
    if (w->scrolling || realised_container) {
        if (x_given) w->screen_width = x;
        if (y_given) w->screen_height = y;
    } else if (w->kind == WIDGET_TEXT_KIND || w->kind == WIDGET_LIST_KIND) {
        // The screen size replaces the size in characters or lines, so the latter is cleared and
        // only one of the two remains in force.
        if (x_given) w->screen_width = x, w->requested_width = 0;
        if (y_given) w->screen_height = y, w->requested_height = 0;
    } else if (w->kind == WIDGET_TABLE_KIND) {
        if (x_given) w->screen_width = x;
        if (y_given) w->screen_height = y;
    } else {
        // Other kinds make no distinction between the two sizes. set_widget_size does its own
        // relayout, hence the return.
        set_widget_size(w, x_given, x, y_given, y);
        return;
    }
    relayout_if_realised(w);
}

// Each direction is set only if given. Storing a size also clears the screen size, because the
// natural-size functions prefer a screen size and would otherwise ignore the new value.
void set_widget_size(WidgetRecord* w, int32_t x_given, int32_t x, int32_t y_given, int32_t y) {
    if (w->scrolling) {
        if (x_given) {
            w->scroll_width = x + (x < w->requested_width ? hws_system_metric(SM_CXVSCROLL) : 0);
            w->screen_width = 0;
        }
        if (y_given) {
            w->scroll_height = y + (y < w->requested_height ? hws_system_metric(SM_CYHSCROLL) : 0);
            w->screen_height = 0;
        }
    } else {
        if (x_given) w->requested_width = x, w->screen_width = 0;
        if (y_given) w->requested_height = y, w->screen_height = 0;
    }
    relayout_if_realised(w);
}

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

namespace {

// Used when no system timer will deliver the event: for a zero delay, or when starting the timer
// failed.
void queue_timer_event(WidgetRecord* w) {
    WidgetEvent* event = new_widget_event(w);
    event->special_kind = EVENT_TIMER;
}

}  // namespace

// Delays of at least one full step are split: the first step is started here and the rest is kept
// in timer_remainder. A delay that rounds to zero skips the system timer and queues its event
// directly.
void start_widget_timer(WidgetRecord* w, double seconds) {
    // A delay that is not a number or is negative is refused; a longer one
    // than the step chain can count is capped.
    if (std::isnan(seconds) || seconds < 0)
        raise_error(MC_ERROR_TEXT, MSG_ERROR, "Timer delay must be zero or more seconds.");
    if (seconds > WIDGET_TIMER_MAXIMUM_SECONDS) seconds = WIDGET_TIMER_MAXIMUM_SECONDS;
    // Truncates to whole milliseconds, so 0.0015 seconds becomes 1 and anything below a
    // millisecond becomes 0. The range checks above must come first, as converting a NaN or an
    // out-of-range value to an integer is undefined.
    const int64_t ms = static_cast<int64_t>(seconds * MILLISECONDS_PER_SECOND);
    int32_t step;
    if (ms >= WIDGET_TIMER_STEP_MS) {
        step = WIDGET_TIMER_STEP_MS;
        w->timer_remainder = static_cast<int32_t>(ms - WIDGET_TIMER_STEP_MS);
    } else {
        step = static_cast<int32_t>(ms);
        w->timer_remainder = 0;
    }
    bool started = false;
    if (step != 0) started = set_timer(main_window, w->id, static_cast<uint32_t>(step), widget_timer_proc) != 0;
    if (started) return;
    // Processing messages can run code that destroys the widget, so only the id is kept across the
    // call. The record is looked up again, and nothing more happens if it is gone.
    const uint16_t id = w->id;
    event_state_word &= ~static_cast<uint32_t>(EVENT_STATE_IDLE);
    process_window_messages(0);
    w = find_widget(id);
    if (w == nullptr) return;
    // The event goes out at once, so the remainder of a long delay whose timer did not start must
    // not linger in the record.
    w->timer_remainder = 0;
    queue_timer_event(w);
    // A step of 0 never tried to start a timer, so only a real failure is reported. The event is
    // queued before the error is raised, so code waiting for it is not left hanging.
    if (step != 0) raise_error(MC_ERROR_TEXT, MSG_ERROR, "The widget timer could not be started.");
}
