// Non-client areas, scroll bars and the composition of top-level images.
#include "platform/nonclient_drawing.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/fonts_text.h"
#include "platform/menus.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

namespace {

// Top-level windows and children take different paths here: a child's frame and bars are painted
// by paint_nonclient, a top-level window's by compose_window.
bool is_child_window(const FrameWindow* w) { return (w->style & WS_CHILD) != 0; }

// Collapses a negative extent to an empty rectangle at its left or top edge, so layouts of tiny
// windows stay well formed. With an 8-pixel frame in a 10-pixel-wide window, left is 8 and right
// would be 2; right becomes 8.
PlatformRect make_rect(int32_t l, int32_t t, int32_t r, int32_t b) {
    if (r < l) r = l;
    if (b < t) b = t;
    return PlatformRect{l, t, r, b};
}

// Left and top count as inside, right and bottom do not, so two rectangles sharing an edge never
// both claim the same pixel. An empty rectangle contains no point, which lets hit tests run on
// absent layout parts.
bool inside(const PlatformRect& r, PlatformPoint p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool empty(const PlatformRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// A window's own scroll-bar thumb being dragged.
struct ThumbDrag {
    // 0 means no drag is under way. nonclient_button_down sets it when the thumb is pressed, and
    // nonclient_drag clears it. There is one record for the whole process, so one drag at a time.
    PlatformHandle window;
    int32_t vertical;
};
ThumbDrag thumb_drag = {0, 0};

// The menu-bar title whose menu is open (shown pressed in).
PlatformHandle open_title_window = 0;
// Position of the title within the bar of open_title_window, -1 when none is open. The two are set
// and cleared together around track_popup_menu.
int32_t open_title = -1;

// The menu bar's spacing unit: the width of a blank in the menu font.
int32_t menu_spacing(PlatformHandle font) {
    // Falls back to 4 when the blank measures nothing, so that neighbouring titles still have a
    // gap.
    const int32_t e = font_text_width(font, " ", 1);
    return e > 0 ? e : 4;
}

// Creates the font on first use and keeps it for the life of the process. Measuring in
// menu_bar_item_at and drawing in draw_menu_bar_items both use it, which keeps the titles and
// their rectangles in step; callers must not delete it.
PlatformHandle menu_font() {
    static PlatformHandle font = 0;
    if (font == 0) {
        LogFont d = hws_nonclient_menu_font();
        font = create_font(d);
    }
    return font;
}

// The thumb of a scroll bar: its start and length along the track.
void thumb_of(int32_t track_start, int32_t track_length, int32_t arrow, const ScrollBarState& s, int32_t* start,
              int32_t* length) {
    // Number of positions, both ends included, in 64 bits because maximum minus minimum can exceed
    // 32. Example: 0..99 with page 10 on a track of 200 starting at 16 gives range 100, thumb 20,
    // travel 90 and room 180; position 45 then yields offset 90 and start 106.
    const int64_t range = static_cast<int64_t>(s.maximum) - s.minimum + 1;
    // Without a page size the thumb is as long as an arrow button.
    int32_t thumb = arrow;
    if (s.page > 0 && range > 0) thumb = static_cast<int32_t>(std::min<int64_t>(track_length, track_length * s.page / range));
    // Keeps the thumb at least 8 pixels long so it can be grabbed, unless the track itself is
    // shorter; it then fills the track.
    thumb = std::clamp(thumb, std::min(8, track_length), std::max(track_length, 0));
    // The last reachable position is maximum - page + 1, so a full page is in view at the end. A
    // page of 0 counts as 1, which makes maximum itself reachable.
    const int64_t travel = range - std::max(s.page, 1);
    const int32_t room = track_length - thumb;
    int32_t offset = 0;
    if (travel > 0 && room > 0)
        offset = static_cast<int32_t>(std::clamp<int64_t>((static_cast<int64_t>(s.position) - s.minimum) * room / travel, 0, room));
    *start = track_start + offset;
    *length = thumb;
}

// The colour is a COLOR_ index into the system colours, not an RGB value.
void fill(PlatformHandle dc, const PlatformRect& r, int32_t colour) {
    fill_rect(dc, r.left, r.top, r.right, r.bottom, sys_colour_brush(colour));
}

// A small filled triangle pointing up, down, left or right.
void arrow_mark(PlatformHandle dc, const PlatformRect& r, int32_t direction, int32_t colour) {
    const int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    // A quarter of the shorter side, at least 2. A 16 by 16 box gives four rows of 1, 3, 5 and 7
    // pixels, centred on its middle.
    const int32_t size = std::max(2, std::min(r.right - r.left, r.bottom - r.top) / 4);
    const PlatformHandle brush = sys_colour_brush(colour);
    for (int32_t i = 0; i < size; ++i) {
        switch (direction) {
        // Step i draws a strip 2i + 1 pixels wide, starting from the tip. Directions 0 to 3 are
        // up, down, left and right; the downward and rightward marks start at the far side and
        // work back.
        case 0: fill_rect(dc, cx - i, cy - size / 2 + i, cx + i + 1, cy - size / 2 + i + 1, brush); break;
        case 1: fill_rect(dc, cx - i, cy + size / 2 - i, cx + i + 1, cy + size / 2 - i + 1, brush); break;
        case 2: fill_rect(dc, cx - size / 2 + i, cy - i, cx - size / 2 + i + 1, cy + i + 1, brush); break;
        default: fill_rect(dc, cx + size / 2 - i, cy - i, cx + size / 2 - i + 1, cy + i + 1, brush); break;
        }
    }
}

void draw_menu_bar_items(PlatformHandle dc, PlatformHandle window, const PlatformRect& bar) {
    fill(dc, bar, COLOR_MENU);
    const PlatformHandle menu = get_menu(window);
    const PlatformHandle font = menu_font();
    const PlatformHandle old_font = select_object(dc, font);
    set_bk_mode(dc, TRANSPARENT);
    const int32_t n = get_menu_item_count(menu);
    for (int32_t i = 0; i < n; ++i) {
        PlatformRect item;
        // Asks for the rectangle of item i through the x = -1 form of menu_bar_item_at, so drawing
        // and hit testing share one layout. A negative answer leaves item unset, hence the skip.
        if (menu_bar_item_at(window, PlatformPoint{-1, i}, &item) < 0) continue;
        const uint32_t state = get_menu_state(menu, static_cast<uint32_t>(i), MF_BYPOSITION);
        const bool open = window == open_title_window && i == open_title;
        if (open) fill(dc, item, COLOR_HIGHLIGHT);
        // Grey is tested first, so a disabled title keeps grey text even when it is the open one.
        set_text_colour(dc, hws_sys_colour((state & (MF_GRAYED | MF_DISABLED)) ? COLOR_GRAYTEXT
                                           : open                               ? COLOR_HIGHLIGHTTEXT
                                                                                : COLOR_MENUTEXT));
        const std::string text = get_menu_string(menu, static_cast<uint32_t>(i), MF_BYPOSITION);
        PlatformRect r = item;
        draw_text(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    if (old_font != 0) select_object(dc, old_font);
}

}  // namespace

// Works from the outside in: frame, caption, menu bar, client edge, scroll bars, and what remains
// is the client area. All rectangles are relative to the window's own top left corner, not to the
// screen or the client area. Parts the window lacks stay all zero, which callers test with
// empty(); an unknown window gives a layout that is zero throughout.
NonClientLayout nonclient_layout(PlatformHandle window) {
    NonClientLayout l{};
    FrameWindow* w = window_record(window);
    if (w == nullptr) return l;
    const int32_t width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    // A window without a class has no non-client parts; its whole rectangle is client area.
    if (w->window_class == nullptr) {
        l.client = PlatformRect{0, 0, width, height};
        return l;
    }
    int32_t fx = 0, fy = 0;
    frame_thickness(w, &fx, &fy);
    l.frame_x = fx;
    l.frame_y = fy;
    int32_t top = fy;
    // WS_CAPTION consists of two bits, one of them WS_BORDER. Testing for any overlap would give a
    // merely bordered window a caption.
    if ((w->style & WS_CAPTION) == WS_CAPTION) {
        const int32_t caption = hws_system_metric(SM_CYCAPTION) - hws_system_metric(SM_CYBORDER);
        l.caption = make_rect(fx, top, width - fx, top + caption);
        top += caption;
    }
    // A child gets no menu bar even if its menu field is set.
    if (!is_child_window(w) && w->menu != 0) {
        l.menu_bar = make_rect(fx, top, width - fx, top + hws_system_metric(SM_CYMENU));
        top += hws_system_metric(SM_CYMENU);
    }
    int32_t ex = 0, ey = 0;
    if (w->ex_style & WS_EX_CLIENTEDGE) {
        ex = hws_system_metric(SM_CXEDGE);
        ey = hws_system_metric(SM_CYEDGE);
    }
    // The client edge lies inside the frame and below the menu bar, and the scroll bars lie inside
    // that edge.
    PlatformRect inner = make_rect(fx + ex, top + ey, width - fx - ex, height - fy - ey);
    const int32_t vw = (w->style & WS_VSCROLL) ? hws_system_metric(SM_CXVSCROLL) : 0;
    const int32_t hh = (w->style & WS_HSCROLL) ? hws_system_metric(SM_CYHSCROLL) : 0;
    // Each bar stops short of the other, leaving a corner that belongs to neither. With an inner
    // area of 200 by 150 and bars 16 thick, the vertical bar is 184,0 to 200,134, the horizontal
    // one 0,134 to 184,150, and the client area 184 by 134.
    if (vw) l.vertical_bar = make_rect(inner.right - vw, inner.top, inner.right, inner.bottom - hh);
    if (hh) l.horizontal_bar = make_rect(inner.left, inner.bottom - hh, inner.right - vw, inner.bottom);
    l.client = make_rect(inner.left, inner.top, inner.right - vw, inner.bottom - hh);
    return l;
}

// Draws two one-pixel rings. A sunken edge swaps the roles: the top and left sides get the shadow
// colours, the bottom and right sides the light ones.
void draw_edge(PlatformHandle dc, const PlatformRect& r, int32_t raised) {
    if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
    const int32_t outer_light = raised ? COLOR_3DLIGHT : COLOR_BTNSHADOW;
    const int32_t outer_dark = raised ? COLOR_3DDKSHADOW : COLOR_BTNHIGHLIGHT;
    const int32_t inner_light = raised ? COLOR_BTNHIGHLIGHT : COLOR_3DDKSHADOW;
    const int32_t inner_dark = raised ? COLOR_BTNSHADOW : COLOR_3DLIGHT;
    // Outer ring: top and left light, bottom and right dark; then the inner.
    fill(dc, PlatformRect{r.left, r.top, r.right - 1, r.top + 1}, outer_light);
    fill(dc, PlatformRect{r.left, r.top, r.left + 1, r.bottom - 1}, outer_light);
    // The dark strips run the full length and are drawn after the light ones, so the bottom left
    // and top right corners come out dark.
    fill(dc, PlatformRect{r.left, r.bottom - 1, r.right, r.bottom}, outer_dark);
    fill(dc, PlatformRect{r.right - 1, r.top, r.right, r.bottom}, outer_dark);
    // The inner ring needs at least 4 pixels each way; a smaller box keeps the outer ring alone.
    if (r.right - r.left < 4 || r.bottom - r.top < 4) return;
    fill(dc, PlatformRect{r.left + 1, r.top + 1, r.right - 2, r.top + 2}, inner_light);
    fill(dc, PlatformRect{r.left + 1, r.top + 1, r.left + 2, r.bottom - 2}, inner_light);
    fill(dc, PlatformRect{r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 1}, inner_dark);
    fill(dc, PlatformRect{r.right - 2, r.top + 1, r.right - 1, r.bottom - 1}, inner_dark);
}

void draw_scroll_bar(PlatformHandle dc, const PlatformRect& r, int32_t vertical, const ScrollBarState& s,
                     int32_t enabled) {
    // An empty rectangle means the window has no such bar, so callers pass the layout's rectangles
    // without checking them first.
    if (empty(r)) return;
    // The track is lighter than the buttons on it.
    static PlatformHandle track = 0;
    // Made once and kept for later calls, so it must not be deleted after drawing.
    if (track == 0) track = create_solid_brush(rgb_colour(224, 224, 224));
    fill_rect(dc, r.left, r.top, r.right, r.bottom, track);
    const int32_t length = vertical ? r.bottom - r.top : r.right - r.left;
    const int32_t breadth = vertical ? r.right - r.left : r.bottom - r.top;
    // Arrow buttons are square unless the bar is too short for two of them. A bar 16 broad and 20
    // long gets two buttons of 10 and no track. scroll_bar_part and scroll_bar_position_at repeat
    // this sum; change all three together, or presses will miss what is drawn.
    const int32_t arrow = std::min(breadth, length / 2);
    PlatformRect first, second;
    if (vertical) {
        first = PlatformRect{r.left, r.top, r.right, r.top + arrow};
        second = PlatformRect{r.left, r.bottom - arrow, r.right, r.bottom};
    } else {
        first = PlatformRect{r.left, r.top, r.left + arrow, r.bottom};
        second = PlatformRect{r.right - arrow, r.top, r.right, r.bottom};
    }
    const int32_t mark = enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT;
    for (const PlatformRect* box : {&first, &second}) {
        fill(dc, *box, COLOR_BTNFACE);
        draw_edge(dc, *box, 1);
    }
    // Directions 0 and 1 point up and down, 2 and 3 left and right.
    arrow_mark(dc, first, vertical ? 0 : 2, mark);
    arrow_mark(dc, second, vertical ? 1 : 3, mark);
    const int32_t track_start = (vertical ? r.top : r.left) + arrow, track_length = length - 2 * arrow;
    // A disabled bar, one with no track left or one with an inverted range shows its buttons
    // without a thumb.
    if (!enabled || track_length <= 0 || s.maximum < s.minimum) return;
    int32_t start, size;
    thumb_of(track_start, track_length, arrow, s, &start, &size);
    const PlatformRect thumb = vertical ? PlatformRect{r.left, start, r.right, start + size}
                                        : PlatformRect{start, r.top, start + size, r.bottom};
    fill(dc, thumb, COLOR_BTNFACE);
    draw_edge(dc, thumb, 1);
}

// Rebuilds the geometry of draw_scroll_bar and returns the SB_ code for the part under p, or -1
// outside the bar. The codes serve both directions, so SB_LINEUP also stands for the left arrow.
// With the thumb at 106 to 126 on a vertical bar that starts at 0, y = 50 is SB_PAGEUP, 110 is
// SB_THUMBTRACK and 126 is SB_PAGEDOWN.
int32_t scroll_bar_part(const PlatformRect& r, int32_t vertical, const ScrollBarState& s, PlatformPoint p) {
    if (!inside(r, p)) return -1;
    const int32_t length = vertical ? r.bottom - r.top : r.right - r.left;
    const int32_t breadth = vertical ? r.right - r.left : r.bottom - r.top;
    const int32_t arrow = std::min(breadth, length / 2);
    const int32_t along = vertical ? p.y - r.top : p.x - r.left;
    if (along < arrow) return SB_LINEUP;
    if (along >= length - arrow) return SB_LINEDOWN;
    int32_t start, size;
    thumb_of((vertical ? r.top : r.left) + arrow, length - 2 * arrow, arrow, s, &start, &size);
    const int32_t at = vertical ? p.y : p.x;
    if (at < start) return SB_PAGEUP;
    if (at >= start + size) return SB_PAGEDOWN;
    return SB_THUMBTRACK;
}

// The inverse of thumb_of: the position that would put the middle of the thumb under p. It does
// not check that p is on the bar, because a drag may wander off it.
int32_t scroll_bar_position_at(const PlatformRect& r, int32_t vertical, const ScrollBarState& s, PlatformPoint p) {
    const int32_t length = vertical ? r.bottom - r.top : r.right - r.left;
    const int32_t breadth = vertical ? r.right - r.left : r.bottom - r.top;
    const int32_t arrow = std::min(breadth, length / 2);
    int32_t start, size;
    const int32_t track_start = (vertical ? r.top : r.left) + arrow, track_length = length - 2 * arrow;
    thumb_of(track_start, track_length, arrow, s, &start, &size);
    const int32_t room = track_length - size;
    const int64_t travel = static_cast<int64_t>(s.maximum) - s.minimum + 1 - std::max(s.page, 1);
    // When the thumb fills the track or there is nothing to scroll, minimum is the answer; this
    // also avoids dividing by zero.
    if (room <= 0 || travel <= 0) return s.minimum;
    // Half the thumb is taken off so the pointer marks its middle. Track start 16, thumb 20, room
    // 180, travel 90: a pointer at 116 gives 90, and 90 * 90 / 180 is position 45.
    const int32_t at = (vertical ? p.y : p.x) - track_start - size / 2;
    // Clamping keeps a pointer beyond either end at the first or last reachable position.
    return s.minimum + static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(at) * travel / room, 0, travel));
}

// Handles child windows alone, drawing through a window DC; the same parts of a top-level window
// are drawn by compose_window.
void paint_nonclient(PlatformHandle window) {
    FrameWindow* w = window_record(window);
    if (w == nullptr || !is_child_window(w) || w->window_class == nullptr) return;
    const NonClientLayout l = nonclient_layout(window);
    const bool bordered = (w->style & WS_BORDER) || (w->ex_style & WS_EX_CLIENTEDGE) || !empty(l.vertical_bar) ||
                          !empty(l.horizontal_bar);
    if (!bordered) return;
    const PlatformHandle dc = get_window_dc(window);
    const int32_t width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    if (l.frame_x > 0 || l.frame_y > 0) {
        // Filling the whole window and then everything within the frame leaves a ring of the
        // frame's thickness in the frame colour.
        fill(dc, PlatformRect{0, 0, width, height}, COLOR_WINDOWFRAME);
        fill(dc, PlatformRect{l.frame_x, l.frame_y, width - l.frame_x, height - l.frame_y}, COLOR_BTNFACE);
    }
    if (w->ex_style & WS_EX_CLIENTEDGE)
        draw_edge(dc, PlatformRect{l.frame_x, l.frame_y, width - l.frame_x, height - l.frame_y}, 0);
    draw_scroll_bar(dc, l.vertical_bar, 1, w->scroll[SB_VERT], w->enabled);
    draw_scroll_bar(dc, l.horizontal_bar, 0, w->scroll[SB_HORZ], w->enabled);
    // Fills the corner between the two bars, which neither of them covers.
    if (!empty(l.vertical_bar) && !empty(l.horizontal_bar))
        fill(dc, PlatformRect{l.vertical_bar.left, l.horizontal_bar.top, l.vertical_bar.right, l.horizontal_bar.bottom},
             COLOR_BTNFACE);
    release_dc(window, dc);
}

// Returns the position of the title under a point given relative to the window, or -1, and stores
// its rectangle if item is not null. Titles are laid out from the left and measured afresh on each
// call, so changed menu text takes effect at once.
int32_t menu_bar_item_at(PlatformHandle window, PlatformPoint point, PlatformRect* item) {
    const NonClientLayout l = nonclient_layout(window);
    const PlatformHandle menu = get_menu(window);
    if (empty(l.menu_bar) || menu == 0) return -1;
    const PlatformHandle font = menu_font();
    const int32_t e = menu_spacing(font);
    int32_t x = l.menu_bar.left + e;
    const int32_t n = get_menu_item_count(menu);
    // A point with x -1 asks for the rectangle of item y.
    for (int32_t i = 0; i < n; ++i) {
        const std::string text = get_menu_string(menu, static_cast<uint32_t>(i), MF_BYPOSITION);
        PlatformRect measure{0, 0, 0, 0};
        // A temporary memory DC is enough, since DT_CALCRECT measures without drawing.
        const PlatformHandle dc = create_compatible_dc(0);
        select_object(dc, font);
        draw_text(dc, text.c_str(), -1, &measure, DT_SINGLELINE | DT_CALCRECT);
        delete_dc(dc);
        // Each title is its text width plus one spacing unit on either side, and the next begins
        // where it ends. With the bar at 4, a unit of 4 and a text 30 wide, the first title covers
        // 8 to 46.
        const PlatformRect r{x, l.menu_bar.top, x + measure.right + 2 * e, l.menu_bar.bottom};
        if ((point.x == -1 && point.y == i) || (point.x != -1 && inside(r, point))) {
            if (item != nullptr) *item = r;
            return i;
        }
        x = r.right;
    }
    return -1;
}

// Takes a point relative to the window, like the layout. Points outside the window give HTNOWHERE.
int32_t nonclient_hit(PlatformHandle window, PlatformPoint p) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return HTNOWHERE;
    const int32_t width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) return HTNOWHERE;
    const NonClientLayout l = nonclient_layout(window);
    if (inside(l.client, p)) return HTCLIENT;
    if (inside(l.menu_bar, p)) return HTMENU;
    if (inside(l.vertical_bar, p)) return HTVSCROLL;
    if (inside(l.horizontal_bar, p)) return HTHSCROLL;
    if (inside(l.caption, p)) {
        // The close box is hit over a square as wide as the caption is high. With a caption 18
        // high ending at 196, x from 178 on is HTCLOSE. The drawn box is 2 pixels smaller on each
        // side.
        if ((w->style & WS_SYSMENU) && p.x >= l.caption.right - (l.caption.bottom - l.caption.top)) return HTCLOSE;
        return HTCAPTION;
    }
    // What remains is the frame, the client edge and the corner between two scroll bars.
    return HTBORDER;
}

// Acts on a press according to the hit code the caller supplies. The messages it sends can run
// code that destroys the window, which is why is_window is asked again before further use.
void nonclient_button_down(PlatformHandle window, int32_t hit, PlatformPoint screen) {
    FrameWindow* w = window_record(window);
    if (w == nullptr) return;
    PlatformRect wr;
    get_window_rect(window, &wr);
    // The layout is relative to the window, so the screen point is shifted by the window's corner.
    const PlatformPoint p{screen.x - wr.left, screen.y - wr.top};
    switch (hit) {
    case HTCLOSE: send_message(window, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    case HTMENU: {
        PlatformRect item;
        const int32_t position = menu_bar_item_at(window, p, &item);
        const PlatformHandle menu = get_menu(window);
        if (position < 0) break;
        const uint32_t state = get_menu_state(menu, static_cast<uint32_t>(position), MF_BYPOSITION);
        if (state == MENU_ITEM_MISSING || (state & (MF_GRAYED | MF_DISABLED))) break;
        const PlatformHandle sub = get_sub_menu(menu, position);
        if (sub != 0) {
            // Sent before the sub-menu opens, so that the window can adjust its items first.
            send_message(window, WM_INITMENUPOPUP, sub, make_lparam(position, 0));
            if (is_window(window)) {
                open_title_window = window;
                open_title = position;
                // The title is marked open before the look change is noted, so a redraw made while
                // the menu is up shows it highlighted. The same pair of steps after the call takes
                // the highlight off.
                note_look_change();
                // Opens at the lower left corner of the title. Flags of 0 mean the choice reaches
                // the window as WM_COMMAND, so the result is not needed here.
                track_popup_menu(sub, 0, wr.left + item.left, wr.top + item.bottom, window);
                open_title_window = 0;
                open_title = -1;
                note_look_change();
            }
        } else {
            send_message(window, WM_COMMAND, make_wparam(static_cast<uint32_t>(get_menu_item_id(menu, position)), 0), 0);
        }
        break;
    }
    case HTVSCROLL:
    case HTHSCROLL: {
        const bool vertical = hit == HTVSCROLL;
        const NonClientLayout l = nonclient_layout(window);
        // A reference into the window record. Both the part and the position are taken from it
        // before the first message goes out, since a handler may change or destroy the window.
        const ScrollBarState& s = w->scroll[vertical ? SB_VERT : SB_HORZ];
        int32_t code = scroll_bar_part(vertical ? l.vertical_bar : l.horizontal_bar, vertical, s, p);
        if (code < 0) break;
        int32_t thumb = s.position;
        if (code == SB_THUMBTRACK) {
            // The thumb is dragged: the window hears where it goes while the
            // button is held, and where it ends.
            thumb_drag = ThumbDrag{window, vertical ? 1 : 0};
            // Capture keeps mouse messages coming to this window when the pointer leaves the bar.
            // No scroll message is sent yet; nonclient_drag sends them, including the final
            // SB_ENDSCROLL.
            set_capture(window);
            break;
        }
        const uint32_t message = vertical ? WM_VSCROLL : WM_HSCROLL;
        // The code goes in the low word and the current position in the high word; the window
        // itself decides how far to scroll.
        send_message(window, message, make_wparam(static_cast<uint32_t>(code), static_cast<uint32_t>(thumb)), 0);
        if (is_window(window)) send_message(window, message, make_wparam(SB_ENDSCROLL, 0), 0);
        if (is_window(window)) invalidate_rect(window, nullptr, 0);
        break;
    }
    default: break;
    }
}

// Returns 1 when the message belonged to a thumb drag and has been dealt with, 0 when the caller
// should treat it as usual.
int32_t nonclient_drag(PlatformHandle window, uint32_t message, intptr_t lparam) {
    // The test for 0 matters because an idle thumb_drag also holds window 0.
    if (thumb_drag.window != window || window == 0) return 0;
    FrameWindow* w = window_record(window);
    // The window went away during the drag; the record is dropped so that it cannot match later.
    if (w == nullptr) {
        thumb_drag = ThumbDrag{0, 0};
        return 0;
    }
    const bool vertical = thumb_drag.vertical != 0;
    const NonClientLayout l = nonclient_layout(window);
    const PlatformPoint origin = client_origin(window);
    // The message carries client coordinates, while the bars are laid out relative to the window.
    // The words are read as signed because a captured pointer can be left of or above the client
    // area.
    const PlatformPoint p{signed_low(lparam) + origin.x, signed_high(lparam) + origin.y};
    const PlatformRect& bar = vertical ? l.vertical_bar : l.horizontal_bar;
    const int32_t position = scroll_bar_position_at(bar, vertical, w->scroll[vertical ? SB_VERT : SB_HORZ], p);
    const uint32_t scroll = vertical ? WM_VSCROLL : WM_HSCROLL;
    if (message == WM_MOUSEMOVE) {
        send_message(window, scroll, make_wparam(SB_THUMBTRACK, static_cast<uint32_t>(position)), 0);
        return 1;
    }
    // Anything but a move ends the drag. The record is cleared before capture is released and
    // messages are sent, so code run by them finds no drag in progress.
    thumb_drag = ThumbDrag{0, 0};
    // Capture may have passed to another window meanwhile, and that one must keep it.
    if (get_capture() == window) release_capture();
    send_message(window, scroll, make_wparam(SB_THUMBPOSITION, static_cast<uint32_t>(position)), 0);
    if (is_window(window)) send_message(window, scroll, make_wparam(SB_ENDSCROLL, 0), 0);
    return 1;
}

// The window less its frame and caption, relative to the window. The menu bar and scroll bars
// remain part of it.
PlatformRect shown_area(PlatformHandle top) {
    FrameWindow* w = window_record(top);
    if (w == nullptr) return PlatformRect{0, 0, 0, 0};
    const NonClientLayout l = nonclient_layout(top);
    const int32_t width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    // Without a caption the area starts right below the frame.
    const int32_t upper = empty(l.caption) ? l.frame_y : l.caption.bottom;
    return make_rect(l.frame_x, upper, width - l.frame_x, height - l.frame_y);
}

namespace {

// The colours a window's pixels are seen through.
void palette_colours(PlatformHandle window, uint32_t* colours) {
    const PlatformHandle palette = window_palette(window);
    for (int32_t i = 0; i < 256; ++i) {
        uint8_t r = 0, g = 0, b = 0;
        // A window with a palette shows black for an index the palette lacks; the system palette
        // is consulted when the window has no palette at all.
        if (palette == 0 || !palette_entry(palette, i, &r, &g, &b)) {
            if (palette != 0) r = g = b = 0;
            else system_palette_entry(i, &r, &g, &b);
        }
        // Packed as 0x00RRGGBB: red 255, green 128, blue 0 gives 0xFF8000.
        colours[i] = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
    }
}

// Descendants seen through a palette other than the top level's: their
// visible parts are converted again through their own.
void recolour_children(PlatformHandle window, PlatformHandle top_palette, const PixelFrame* store,
                       PlatformPoint client_at, ComposedImage* image) {
    FrameWindow* w = window_record(window);
    for (PlatformHandle child : w->children) {
        FrameWindow* c = window_record(child);
        // Skipping a hidden child skips its descendants too.
        if (c == nullptr || !c->visible) continue;
        // A child sharing the top level's palette was already converted correctly, but its own
        // children are still visited below.
        if (window_palette(child) != top_palette) {
            DrawSurface surface;
            if (window_draw_surface(child, 1, &surface)) {
                uint32_t colours[256];
                palette_colours(child, colours);
                // The clip rectangles are in the coordinates of the top level's store. client_at
                // shifts them into the image, which also contains the non-client area. Colours are
                // looked up from the stored indices, not from the pixels converted earlier.
                for (const PlatformRect& r : surface.clip)
                    for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, store->height); ++y)
                        for (int32_t x = std::max(r.left, 0); x < std::min(r.right, store->width); ++x)
                            image->pixels[static_cast<size_t>(y + client_at.y) * image->width + (x + client_at.x)] =
                                colours[store->pixels[static_cast<size_t>(y) * store->width + x]];
            }
        }
        // Descendants come after their parent, so a nested window's own palette has the last word
        // on its pixels.
        recolour_children(child, top_palette, store, client_at, image);
    }
}

}  // namespace

// Builds the image in layers: non-client parts in system colours, then the client store through
// the window's palette, then descendants with palettes of their own. Returns 0 for an unknown or
// child window and when memory runs out.
int32_t compose_window(PlatformHandle top, ComposedImage* image) {
    FrameWindow* w = window_record(top);
    if (w == nullptr || is_child_window(w)) return 0;
    // Brings the window and its descendants up to date first. This may run window code that
    // destroys the window, so the record is looked up again afterwards.
    update_tree(top);
    if ((w = window_record(top)) == nullptr) return 0;
    const int32_t width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    image->width = std::max(width, 0);
    image->height = std::max(height, 0);
    try {
        image->pixels.assign(static_cast<size_t>(image->width) * static_cast<size_t>(image->height), 0);
    } catch (const std::bad_alloc&) {
        // A window too large to compose in memory is not composed.
        image->width = image->height = 0;
        image->pixels.clear();
        return 0;
    }
    // A window with no area counts as composed, with an empty image.
    if (width <= 0 || height <= 0) return 1;
    const NonClientLayout l = nonclient_layout(top);
    uint32_t system[256];
    for (int32_t i = 0; i < 256; ++i) {
        uint8_t r, g, b;
        system_palette_entry(i, &r, &g, &b);
        system[i] = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
    }
    // The non-client area, drawn in system colours into a scratch bitmap.
    if (w->window_class != nullptr && (l.client.left > 0 || l.client.top > 0 || l.client.right < width ||
                                       l.client.bottom < height)) {
        const PlatformHandle dc = create_compatible_dc(0);
        const PlatformHandle bitmap = create_compatible_bitmap(dc, width, height);
        select_object(dc, bitmap);
        fill(dc, PlatformRect{0, 0, width, height}, COLOR_BTNFACE);
        if (l.frame_x > 0) {
            frame_rect(dc, 0, 0, width, height, sys_colour_brush(COLOR_WINDOWFRAME));
            // A frame thicker than one pixel gets a raised edge, whose outer ring replaces the
            // line just drawn.
            if (l.frame_x > 1) draw_edge(dc, PlatformRect{0, 0, width, height}, 1);
        }
        if (!empty(l.caption)) {
            const bool active = get_active_window() == top;
            fill(dc, l.caption, active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
            set_bk_mode(dc, TRANSPARENT);
            set_text_colour(dc, hws_sys_colour(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
            PlatformRect text = l.caption;
            // Leaves a small margin before the title.
            text.left += 4;
            draw_text(dc, w->text.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            if (w->style & WS_SYSMENU) {
                const int32_t s = l.caption.bottom - l.caption.top;
                const PlatformRect box{l.caption.right - s + 2, l.caption.top + 2, l.caption.right - 2, l.caption.bottom - 2};
                fill(dc, box, COLOR_BTNFACE);
                draw_edge(dc, box, 1);
                const PlatformHandle pen = create_pen(PS_SOLID, 1, hws_sys_colour(COLOR_BTNTEXT));
                const PlatformHandle old = select_object(dc, pen);
                move_to(dc, box.left + 3, box.top + 3);
                line_to(dc, box.right - 4, box.bottom - 4);
                move_to(dc, box.right - 4, box.top + 3);
                line_to(dc, box.left + 3, box.bottom - 4);
                // The pen must be out of the DC before it is deleted.
                select_object(dc, old);
                delete_object(pen);
            }
        }
        if (!empty(l.menu_bar)) draw_menu_bar_items(dc, top, l.menu_bar);
        if (w->ex_style & WS_EX_CLIENTEDGE)
            draw_edge(dc, PlatformRect{l.frame_x, l.menu_bar.bottom > 0 ? l.menu_bar.bottom : l.caption.bottom > 0 ? l.caption.bottom : l.frame_y,
                                       width - l.frame_x, height - l.frame_y}, 0);
        draw_scroll_bar(dc, l.vertical_bar, 1, w->scroll[SB_VERT], w->enabled);
        draw_scroll_bar(dc, l.horizontal_bar, 0, w->scroll[SB_HORZ], w->enabled);
        // The scratch bitmap has the same size as the image and holds colour indices, so one
        // running index serves both. If its frame cannot be had, the image keeps its initial
        // zeros.
        if (const PixelFrame* scratch = bitmap_frame(bitmap))
            for (size_t i = 0; i < image->pixels.size(); ++i) image->pixels[i] = system[scratch->pixels[i]];
        // The bitmap is still selected into the DC, so the DC goes first.
        delete_dc(dc);
        delete_object(bitmap);
    }
    // The client area and everything in it.
    const PixelFrame* store = w->frame;
    if (store != nullptr && store->pixels != nullptr) {
        uint32_t colours[256];
        palette_colours(top, colours);
        const PlatformPoint at{l.client.left, l.client.top};
        for (int32_t y = 0; y < store->height && y + at.y < height; ++y) {
            // Rows are found separately on each side, because the store and the image have
            // different widths.
            const uint8_t* row = store->pixels + static_cast<size_t>(y) * store->width;
            uint32_t* out = image->pixels.data() + static_cast<size_t>(y + at.y) * image->width + at.x;
            // Copies no further than the window's right edge when the store is wider than the room
            // left; a negative count copies nothing.
            const int32_t n = std::min(store->width, width - at.x);
            for (int32_t x = 0; x < n; ++x) out[x] = colours[row[x]];
        }
        // Has to follow the copy above, which would otherwise overwrite the children's colours.
        recolour_children(top, window_palette(top), store, at, image);
    }
    return 1;
}
