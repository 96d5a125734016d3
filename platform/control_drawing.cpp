// How the standard controls look: each paints its client area from its
// model, in the system colours and its font.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/fonts_text.h"
#include "platform/nonclient_drawing.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

namespace {

// Paints the standard controls and maps a mouse position in an edit field to a text index. Each
// paint function looks up the window's record, and its model where it needs one, gives up if
// either is absent, and then draws through a ControlDc that holds the device context until return.
// Backgrounds come from the parent's brush or a system colour, and text mostly goes through
// control_text, which greys it for disabled controls. Painting an edit field also updates its
// horizontal scroll, which edit_index_at later reads, so clicks follow what was last painted.
constexpr int32_t EDIT_MARGIN = 2;
constexpr int32_t CHECK_BOX = 13;

// A DC of the control with its font selected; released on leaving.
struct ControlDc {
    // Initialised in this order. font keeps the control's own value, 0 included, even when the
    // stock font is selected into dc instead.
    PlatformHandle window, dc, font;
    // Dereferences the window's record at once, so callers must have found it non-null before
    // building a ControlDc.
    explicit ControlDc(PlatformHandle w) : window(w), dc(get_dc(w)), font(window_record(w)->font) {
        select_object(dc, font != 0 ? font : stock_font(SYSTEM_FONT));
        set_bk_mode(dc, TRANSPARENT);
    }
    // Runs on every return path, so the paint functions can leave early from any case.
    ~ControlDc() { release_dc(window, dc); }
    // A copy would release the same DC twice.
    ControlDc(const ControlDc&) = delete;
    ControlDc& operator=(const ControlDc&) = delete;
};

void fill(PlatformHandle dc, const PlatformRect& r, int32_t colour) {
    fill_rect(dc, r.left, r.top, r.right, r.bottom, sys_colour_brush(colour));
}

bool focused(PlatformHandle window) { return get_focus() == window; }

// The brush the parent gives for a control's background (WM_CTLCOLOR*), or 0.
PlatformHandle parent_brush(PlatformHandle window, uint32_t message, PlatformHandle dc) {
    FrameWindow* w = window_record(window);
    if (w == nullptr || !(w->style & WS_CHILD)) return 0;
    const intptr_t answer = send_message(w->parent, message, dc, static_cast<intptr_t>(window));
    // The answer is an arbitrary message result, so it counts only if it is the handle of a brush;
    // anything else becomes 0 and the caller chooses what to do.
    return handle_kind(static_cast<PlatformHandle>(answer)) == HANDLE_BRUSH ? static_cast<PlatformHandle>(answer) : 0;
}

void line(PlatformHandle dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    move_to(dc, x0, y0);
    line_to(dc, x1, y1);
}

// Text in a system colour, grey when the control is disabled.
void control_text(PlatformHandle dc, const FrameWindow* w, const std::string& text, PlatformRect r, uint32_t flags,
                  int32_t colour = COLOR_BTNTEXT) {
    set_text_colour(dc, hws_sys_colour(w->enabled ? colour : COLOR_GRAYTEXT));
    draw_text(dc, text.c_str(), static_cast<int32_t>(text.size()), &r, flags);
}

// Measures the text with DT_CALCRECT, then works out the position from the alignment flags itself.
// The flags must match those the text was drawn with, or the frame lands elsewhere.
void focus_around_text(PlatformHandle dc, const std::string& text, const PlatformRect& box, uint32_t flags) {
    PlatformRect r = box;
    draw_text(dc, text.c_str(), static_cast<int32_t>(text.size()), &r, flags | DT_CALCRECT);
    int32_t left = box.left, top = box.top;
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    // In a box 100 wide starting at 0, centred text 40 wide gives left = 30, and the frame then
    // runs from 29 to 71.
    if (flags & DT_CENTER) left = box.left + (box.right - box.left - w) / 2;
    else if (flags & DT_RIGHT) left = box.right - w;
    if (flags & DT_VCENTER) top = box.top + (box.bottom - box.top - h) / 2;
    const PlatformRect around{left - 1, top, left + w + 1, top + h};
    draw_focus_rect(dc, &around);
}

void check_mark(PlatformHandle dc, const PlatformRect& box, int32_t colour) {
    const PlatformHandle pen = create_pen(PS_SOLID, 1, hws_sys_colour(colour));
    const PlatformHandle old = select_object(dc, pen);
    // A tick three pixels thick.
    for (int32_t k = 0; k < 3; ++k) {
        line(dc, box.left + 3, box.top + 5 + k, box.left + 5, box.top + 7 + k);
        line(dc, box.left + 5, box.top + 7 + k, box.left + 9, box.top + 3 + k);
    }
    // The old pen goes back first, because a pen should not be deleted while it is still selected
    // into a DC.
    select_object(dc, old);
    delete_object(pen);
}

// A round radio button of diameter d at (x, y).
void radio_disc(PlatformHandle dc, int32_t x, int32_t y, int32_t d, bool checked, bool enabled) {
    // Tests each pixel of the square by its squared distance dd from the centre, which avoids
    // square roots. For d = 12, c is 6: pixels beyond 36 are skipped, those above 16 form the rim,
    // and a checked dot covers those up to 6.
    const int32_t r2 = (d / 2) * (d / 2);
    const int32_t c = d / 2;
    for (int32_t j = 0; j < d; ++j)
        for (int32_t i = 0; i < d; ++i) {
            const int32_t dx = i - c, dy = j - c;
            const int32_t dd = dx * dx + dy * dy;
            if (dd > r2) continue;
            const bool rim = dd > (c - 2) * (c - 2);
            const bool dot = checked && dd <= 4 + (d >= 12 ? 2 : 0);
            // The assignments run from background to rim to dot, and the last one that applies
            // wins.
            ColourRef colour = hws_sys_colour(enabled ? COLOR_WINDOW : COLOR_BTNFACE);
            // The rim is split along the diagonal: the upper left is in shadow and the lower right
            // is lit, which makes the disc look sunken.
            if (rim) colour = hws_sys_colour((dx + dy < 0) ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
            if (rim && dx + dy < 0 && dd > (c - 1) * (c - 1)) colour = hws_sys_colour(COLOR_BTNSHADOW);
            if (dot) colour = hws_sys_colour(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
            set_pixel(dc, x + i, y + j, colour);
        }
}

// Returns the line beginning at start without its line break and sets *end to the index just past
// its visible text. For "ab\r\ncd", start 0 gives "ab" with end 2, and start 4 gives "cd" with end
// 6. start must not exceed the text's length, since substr throws beyond it.
std::string edit_line(const std::string& t, int32_t start, int32_t* end) {
    size_t e = t.find('\n', static_cast<size_t>(start));
    if (e == std::string::npos) e = t.size();
    size_t visible = e;
    // The comparison with start keeps an empty line from looking at a character that belongs to
    // the line before.
    if (visible > static_cast<size_t>(start) && t[visible - 1] == '\r') --visible;
    *end = static_cast<int32_t>(visible);
    return t.substr(static_cast<size_t>(start), visible - static_cast<size_t>(start));
}

// The starts of the lines of an edit field's text.
std::vector<int32_t> line_starts(const std::string& t, bool multi) {
    // Index 0 is always present, even for empty text, so callers can clamp a line number to size()
    // - 1. A final newline adds an empty last line: "ab\ncd\n" gives 0, 3 and 6.
    std::vector<int32_t> starts{0};
    if (!multi) return starts;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == '\n') starts.push_back(static_cast<int32_t>(i + 1));
    return starts;
}

// Shared by the list box and the combo box's field. The highlight goes down before the text, and
// the focus frame on top of both.
void item_row(PlatformHandle dc, const FrameWindow* w, const std::string& text, const PlatformRect& row,
              bool selected, bool has_focus) {
    if (selected) fill(dc, row, COLOR_HIGHLIGHT);
    PlatformRect r{row.left + 2, row.top, row.right, row.bottom};
    control_text(dc, w, text, r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
                 selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    if (selected && has_focus) draw_focus_rect(dc, &row);
}

}  // namespace

// The style's type bits pick one of three looks: check boxes and radio buttons, group boxes, and
// push buttons, which also serve for any type not listed.
void paint_button(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    ControlModel* m = control_model(window);
    if (w == nullptr || m == nullptr) return;
    PlatformRect r;
    get_client_rect(window, &r);
    ControlDc c(window);
    const PlatformHandle dc = c.dc;
    const uint32_t type = w->style & BS_TYPEMASK;
    const std::string& text = w->text;
    switch (type) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
        const PlatformHandle brush = parent_brush(window, WM_CTLCOLORSTATIC, dc);
        // With no brush from the parent nothing is filled, and the existing background shows
        // around the box and label.
        if (brush != 0) fill_rect(dc, r.left, r.top, r.right, r.bottom, brush);
        // Centres the 13 pixel box vertically: in a control 20 high it starts 3 pixels down.
        const int32_t top = r.top + (r.bottom - r.top - CHECK_BOX) / 2;
        const PlatformRect box{r.left, top, r.left + CHECK_BOX, top + CHECK_BOX};
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            radio_disc(dc, box.left, box.top, CHECK_BOX - 1, m->check != 0, w->enabled != 0);
        } else {
            // While the mouse holds the box down it takes the face colour, the same look as a
            // disabled one.
            fill(dc, box, w->enabled && !m->pressed ? COLOR_WINDOW : COLOR_BTNFACE);
            draw_edge(dc, box, 0);
            if (m->check) check_mark(dc, box, w->enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
        }
        const PlatformRect label{box.right + 4, r.top, r.right, r.bottom};
        control_text(dc, w, text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (focused(window)) focus_around_text(dc, text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    case BS_GROUPBOX: {
        TextMetrics tm;
        get_text_metrics(dc, &tm);
        // The frame starts half a text height down, so its top line runs through the middle of the
        // label.
        const PlatformRect edge{r.left, r.top + tm.height / 2, r.right, r.bottom};
        frame_rect(dc, edge.left, edge.top, edge.right, edge.bottom, sys_colour_brush(COLOR_BTNSHADOW));
        // A light frame shifted by one pixel against the dark one gives the etched look.
        frame_rect(dc, edge.left + 1, edge.top + 1, edge.right, edge.bottom, sys_colour_brush(COLOR_BTNHIGHLIGHT));
        PlatformRect label{r.left + 8, r.top, r.right - 8, r.top + tm.height};
        // Measured in a copy, because DT_CALCRECT overwrites the rectangle and label is still
        // needed for drawing.
        PlatformRect extent = label;
        draw_text(dc, text.c_str(), -1, &extent, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
        // Wipes the frame's top line behind the label, so it must come after the frames and before
        // the text.
        fill(dc, PlatformRect{label.left - 2, label.top, extent.right + 2, label.bottom}, COLOR_BTNFACE);
        control_text(dc, w, text, label, DT_LEFT | DT_SINGLELINE);
        return;
    }
    default: {
        // Push buttons: a raised face, sunken while pressed; the default
        // button has a dark outline; the focused one a dotted focus frame.
        fill(dc, r, COLOR_BTNFACE);
        // The dark outline of a default button takes one pixel on each side; the face then shrinks
        // so that its edge is drawn inside it.
        PlatformRect face = r;
        if (type == BS_DEFPUSHBUTTON) {
            frame_rect(dc, r.left, r.top, r.right, r.bottom, sys_colour_brush(COLOR_WINDOWFRAME));
            face = PlatformRect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        }
        if (m->pressed) {
            frame_rect(dc, face.left, face.top, face.right, face.bottom, sys_colour_brush(COLOR_BTNSHADOW));
        } else {
            draw_edge(dc, face, 1);
        }
        PlatformRect label = face;
        // All four sides move, so centred text shifts by a whole pixel; moving only left and top
        // would shift it by half of that.
        if (m->pressed) {
            label.left += 1;
            label.top += 1;
            label.right += 1;
            label.bottom += 1;
        }
        control_text(dc, w, text, label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (focused(window)) {
            const PlatformRect inset{face.left + 3, face.top + 3, face.right - 3, face.bottom - 3};
            draw_focus_rect(dc, &inset);
        }
        return;
    }
    }
}

// Rectangles and frames are drawn and returned from before the parent is asked for a brush. Every
// other type is treated as text.
void paint_static(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return;
    PlatformRect r;
    get_client_rect(window, &r);
    ControlDc c(window);
    const PlatformHandle dc = c.dc;
    const uint32_t type = w->style & SS_TYPEMASK;
    switch (type) {
    case SS_BLACKRECT: fill(dc, r, COLOR_WINDOWFRAME); return;
    case SS_GRAYRECT: fill(dc, r, COLOR_BTNSHADOW); return;
    case SS_WHITERECT: fill(dc, r, COLOR_WINDOW); return;
    case SS_BLACKFRAME: frame_rect(dc, r.left, r.top, r.right, r.bottom, sys_colour_brush(COLOR_WINDOWFRAME)); return;
    case SS_GRAYFRAME: frame_rect(dc, r.left, r.top, r.right, r.bottom, sys_colour_brush(COLOR_BTNSHADOW)); return;
    case SS_WHITEFRAME: frame_rect(dc, r.left, r.top, r.right, r.bottom, sys_colour_brush(COLOR_WINDOW)); return;
    case SS_ETCHEDFRAME:
        // Two frames, each one pixel short of the client area on opposite sides, overlap into an
        // etched line that stays inside it.
        frame_rect(dc, r.left, r.top, r.right - 1, r.bottom - 1, sys_colour_brush(COLOR_BTNSHADOW));
        frame_rect(dc, r.left + 1, r.top + 1, r.right, r.bottom, sys_colour_brush(COLOR_BTNHIGHLIGHT));
        return;
    default: break;
    }
    const PlatformHandle brush = parent_brush(window, WM_CTLCOLORSTATIC, dc);
    if (brush != 0) fill_rect(dc, r.left, r.top, r.right, r.bottom, brush);
    uint32_t flags = (w->style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
    // Centred, right-aligned and plain left text wraps at words; only SS_LEFTNOWORDWRAP stays
    // unwrapped. A type without its own branch is drawn as wrapped left text.
    if (type == SS_CENTER) flags |= DT_CENTER | DT_WORDBREAK;
    else if (type == SS_RIGHT) flags |= DT_RIGHT | DT_WORDBREAK;
    else if (type == SS_LEFTNOWORDWRAP) flags |= DT_LEFT;
    else flags |= DT_LEFT | DT_WORDBREAK;
    control_text(dc, w, w->text, r, flags | DT_EXPANDTABS);
}

// Draws visible lines from the top, each in up to three runs around the selection, then the caret
// if it falls on that line.
void paint_edit(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    ControlModel* m = control_model(window);
    if (w == nullptr || m == nullptr) return;
    PlatformRect r;
    get_client_rect(window, &r);
    ControlDc c(window);
    const PlatformHandle dc = c.dc;
    const PlatformHandle brush = parent_brush(window, WM_CTLCOLOREDIT, dc);
    if (brush != 0) fill_rect(dc, r.left, r.top, r.right, r.bottom, brush);
    else fill(dc, r, w->enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    TextMetrics tm;
    get_text_metrics(dc, &tm);
    const std::string& t = w->text;
    const bool multi = (w->style & ES_MULTILINE) != 0;
    const int32_t size = static_cast<int32_t>(t.size());
    // selection_end can lie before selection_start when the selection was extended backwards, so a
    // and b are put in order. The caret stays at selection_end. Clamping covers positions left
    // over from a longer text.
    const int32_t a = std::clamp(std::min(m->selection_start, m->selection_end), 0, size);
    const int32_t b = std::clamp(std::max(m->selection_start, m->selection_end), 0, size);
    const int32_t caret = std::clamp(m->selection_end, 0, size);
    const bool has_focus = focused(window);
    const std::vector<int32_t> starts = line_starts(t, multi);
    const int32_t first = multi ? std::clamp(m->first_visible_line, 0, static_cast<int32_t>(starts.size()) - 1) : 0;
    // A single line shows the caret: it scrolls sideways when the caret would pass the edge.
    if (!multi) {
        const int32_t room = std::max(1, r.right - 2 * EDIT_MARGIN);
        // scroll_x is a character index, not a pixel offset. If the caret lies left of it, the
        // text jumps back to the caret; otherwise characters drop off the left until the stretch
        // up to the caret fits. With 10 pixel characters, room 100 and the caret at 20, scroll_x
        // moves from 0 to 10.
        m->scroll_x = std::clamp(m->scroll_x, 0, size);
        if (caret < m->scroll_x) m->scroll_x = caret;
        while (m->scroll_x < caret && font_text_width(c.font, t.c_str() + m->scroll_x, caret - m->scroll_x) > room)
            ++m->scroll_x;
    }
    intersect_clip_rect(dc, r.left, r.top, r.right, r.bottom);
    int32_t y = EDIT_MARGIN / 2;
    // Stops at the first line that starts below the client area; a line partly visible at the
    // bottom is still drawn.
    for (size_t k = static_cast<size_t>(first); k < starts.size() && y < r.bottom; ++k) {
        const int32_t start = multi ? starts[k] : m->scroll_x;
        int32_t end = 0;
        const std::string text = multi ? edit_line(t, start, &end) : t.substr(static_cast<size_t>(start));
        if (!multi) end = size;
        int32_t x = EDIT_MARGIN;
        // Before, inside and after the selection (shown while focused).
        const int32_t cuts[4] = {start, std::clamp(a, start, end), std::clamp(b, start, end), end};
        // Clamping to the line makes runs empty when the selection does not touch it. For a line
        // from 0 to 10 and a selection from 3 to 6, the runs are 0-3, 3-6 and 6-10. A line wholly
        // before the selection becomes one unselected run.
        for (int32_t part = 0; part < 3; ++part) {
            const int32_t from = cuts[part], to = cuts[part + 1];
            if (to <= from) continue;
            const int32_t width = font_text_width(c.font, t.c_str() + from, to - from);
            const bool selected = part == 1 && has_focus;
            if (selected) fill(dc, PlatformRect{x, y, x + width, y + tm.height}, COLOR_HIGHLIGHT);
            // Disabled wins over selected, so a disabled field never shows highlighted text
            // colour.
            set_text_colour(dc, hws_sys_colour(!w->enabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
            text_out(dc, x, y, t.c_str() + from, to - from);
            x += width;
        }
        (void)text;
        // A caret at the end of a line is drawn after its last character. The next line starts
        // beyond the line break, so no two lines draw it.
        if (has_focus && caret >= start && caret <= end) {
            const int32_t cx = EDIT_MARGIN + font_text_width(c.font, t.c_str() + start, caret - start);
            fill(dc, PlatformRect{cx, y, cx + 1, y + tm.height}, COLOR_WINDOWTEXT);
        }
        y += tm.height;
    }
}

// Finds the text index nearest to a point, using the same margins, first line and scroll_x as
// paint_edit. A missing window or model gives 0.
int32_t edit_index_at(PlatformHandle window, int32_t x, int32_t y) {
    FrameWindow* w = window_record(window);
    ControlModel* m = control_model(window);
    if (w == nullptr || m == nullptr) return 0;
    const std::string& t = w->text;
    const bool multi = (w->style & ES_MULTILINE) != 0;
    const std::vector<int32_t> starts = line_starts(t, multi);
    const int32_t height = font_metrics(w->font).height;
    // Points above the text count as the first visible line, and a zero font height cannot divide.
    // With height 16 and y = 40, (40 - 1) / 16 puts the point 2 lines below the first visible one.
    int32_t k = multi ? m->first_visible_line + std::max(0, y - EDIT_MARGIN / 2) / std::max(1, height) : 0;
    k = std::clamp(k, 0, static_cast<int32_t>(starts.size()) - 1);
    const int32_t start = multi ? starts[static_cast<size_t>(k)] : m->scroll_x;
    int32_t end = static_cast<int32_t>(t.size());
    // Called only for end, so that a click beyond the text lands before the line break rather than
    // after it.
    if (multi) edit_line(t, start, &end);
    int32_t at = EDIT_MARGIN;
    for (int32_t i = start; i < end; ++i) {
        const int32_t cw = font_text_width(w->font, t.c_str() + i, 1);
        // The left half of a character gives the index before it, the right half moves on to the
        // next. An 8 pixel character at 2 switches at x = 6.
        if (x < at + cw / 2) return i;
        at += cw;
    }
    return end;
}

void paint_listbox(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    ControlModel* m = control_model(window);
    if (w == nullptr || m == nullptr) return;
    PlatformRect r;
    get_client_rect(window, &r);
    ControlDc c(window);
    const PlatformHandle dc = c.dc;
    fill(dc, r, COLOR_WINDOW);
    // At least 1, or y would not advance and rows would pile up at the top.
    const int32_t h = std::max(1, m->item_height);
    const int32_t count = static_cast<int32_t>(m->items.size());
    for (int32_t i = std::max(0, m->top_index), y = 0; i < count && y < r.bottom; ++i, y += h)
        item_row(dc, w, m->items[static_cast<size_t>(i)], PlatformRect{0, y, r.right, y + h}, i == m->selection,
                 focused(window));
}

// Gives the arrow button's place inside the field, not the dropped list below it. In a control 100
// wide with a 16 pixel scroll bar metric and a 22 pixel field, it runs from 82 to 98 across and
// from 2 to 20 down. The max keeps the bottom from rising above the top in a very low field.
PlatformRect combo_button_rect(PlatformHandle window) {
    PlatformRect r;
    get_client_rect(window, &r);
    ControlModel* m = control_model(window);
    const int32_t field = m != nullptr ? std::min(m->field_height, r.bottom) : r.bottom;
    const int32_t width = std::min(hws_system_metric(SM_CXVSCROLL), r.right);
    return PlatformRect{r.right - width - 2, 2, r.right - 2, std::max(2, field - 2)};
}

void paint_combobox(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    ControlModel* m = control_model(window);
    if (w == nullptr || m == nullptr) return;
    PlatformRect r;
    get_client_rect(window, &r);
    ControlDc c(window);
    const PlatformHandle dc = c.dc;
    // Only the field is painted; any client area below field_height is left alone.
    const PlatformRect field{0, 0, r.right, std::min(m->field_height, r.bottom)};
    fill(dc, field, w->enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    draw_edge(dc, field, 0);
    const PlatformRect button = combo_button_rect(window);
    fill(dc, button, COLOR_BTNFACE);
    if (m->dropped != 0)
        frame_rect(dc, button.left, button.top, button.right, button.bottom, sys_colour_brush(COLOR_BTNSHADOW));
    else
        draw_edge(dc, button, 1);
    // The arrow: a small triangle pointing down.
    const int32_t cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 1;
    // Each row loses a pixel on both sides: the widths are 7, 5, 3 and 1, centred on cx.
    for (int32_t i = 0; i < 4; ++i)
        fill(dc, PlatformRect{cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1}, w->enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    // A selection of -1 or one beyond the items leaves the field empty.
    if (m->selection >= 0 && static_cast<size_t>(m->selection) < m->items.size()) {
        const PlatformRect text{2, 2, button.left - 1, field.bottom - 2};
        // Focus decides both the highlight and the frame, so the chosen item looks plain once the
        // focus is elsewhere.
        item_row(dc, w, m->items[static_cast<size_t>(m->selection)], text, focused(window), focused(window));
    }
}

void paint_scrollbar(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    ControlModel* m = control_model(window);
    if (w == nullptr || m == nullptr) return;
    PlatformRect r;
    get_client_rect(window, &r);
    ControlDc c(window);
    draw_scroll_bar(c.dc, r, (w->style & SBS_VERT) != 0, m->bar, w->enabled);
    if (focused(window)) {
        const PlatformRect inset{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        draw_focus_rect(c.dc, &inset);
    }
}
