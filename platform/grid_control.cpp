// The grid control.
#include "platform/grid_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/dialogs_clipboard.h"
#include "platform/fonts_text.h"
#include "platform/gdi_drawing.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

namespace {

// Columns the grid makes room for at most, and the largest row count it
// shows; both far beyond what a window can show.
constexpr int32_t MAX_GRID_COLUMNS = 1 << 20;
constexpr int32_t MAX_GRID_ROWS = 1 << 30;
constexpr int32_t DEFAULT_COLUMN_WIDTH = 64;

// State of one grid window, made on WM_CREATE and erased on WM_DESTROY. Entries live in a
// std::map, so a reference to one stays valid while other grids come and go, but not once its own
// grid is destroyed. Code that sends a message or notification and then needs the model therefore
// looks it up again.
struct GridModel {
    // Valid cells run from 0 to columns - 1 and 0 to rows - 1. widths may hold more entries than
    // columns, because it only grows.
    int32_t rows = 0, columns = 0;
    std::vector<int32_t> widths;   // the room for columns
    int32_t row_height = 16;
    int32_t fixed_row_height = 0;  // set by its message; else from the font
    // Index 0 is the column header and 1 the row header, the same numbering as position and the
    // which parameters; 0 means none attached.
    PlatformHandle header[2] = {0, 0};
    // Pen 0 draws the right edge of a cell and pen 1 its bottom edge; 0 falls back to the grey pen
    // made in paint_grid. The grid never deletes these pens, so whoever sets them must keep them
    // alive while they are in use.
    PlatformHandle pen[2] = {0, 0};
    int32_t focus_events = 0, lines = 0, mark_frame = 0;
    // The current cell is not adjusted when the row or column count shrinks, so it can lie outside
    // the grid; users such as paint_grid and WM_CHAR check it against the counts first.
    int32_t current_column = 0, current_row = 0, mark_shown = 1;
    // The view: the first column and the first row shown at the top left.
    int32_t position[2] = {0, 0};
    // Nesting depth of GRID_SUSPEND_REDRAW; while it is above 0 changes are stored but the grid is
    // not invalidated.
    int32_t suspended = 0;
    PlatformHandle editor = 0;
    // The cell being edited; edit_column -1 means no edit is under way, even when an editor window
    // exists.
    int32_t edit_column = -1, edit_row = -1;
    // pressed is 1 between grid_press and grid_release. The drag cell is the last one pressed or
    // dragged over, and it is what the release reports.
    int32_t pressed = 0, drag_column = -1, drag_row = -1;
    // One record and one text buffer serve all notifications of the grid and its headers. The next
    // notification overwrites them, so an answer has to be read straight after notify returns.
    GridNotification record{};
    char text[GRID_TEXT_SIZE] = {};
};

// Links a header window to its grid. which is 0 for a column header and 1 for a row header, and
// grid stays 0 until GRID_ATTACH_HEADER fills it in.
struct HeaderModel {
    int32_t which;
    PlatformHandle grid;
    // A column's right edge dragged on the column header: the column, the
    // pointer's x and the column's width when the drag began (-1: none).
    int32_t sizing = -1, sizing_x = 0, sizing_width = 0;
};

// How near a column's right edge a press on the column header begins
// resizing the column.
constexpr int32_t SIZING_MARGIN = 3;

// Never destroyed: grids can still be destroyed by the exit handlers, which
// run after static objects made later than their registration are gone.
std::map<PlatformHandle, GridModel>& grids() {
    static auto* m = new std::map<PlatformHandle, GridModel>;
    return *m;
}
// Kept for the life of the process, for the same reason as grids().
std::map<PlatformHandle, HeaderModel>& headers() {
    static auto* m = new std::map<PlatformHandle, HeaderModel>;
    return *m;
}

// Shift key state that notification handlers can read through shift_key_state while a press is
// being reported: 0x8000 when the press came with shift, 0 when not. grid_press puts the former
// value back afterwards.
int32_t shift_state = 0;

// Returns null for a window that has no model, either because it is not a grid or because it has
// been destroyed. Calling it again after a notification is how the functions below find out that a
// handler destroyed the grid.
GridModel* grid_of(PlatformHandle grid) {
    auto it = grids().find(grid);
    return it == grids().end() ? nullptr : &it->second;
}

// Columns without a stored width, negative ones included, count as 64 wide, so callers need not
// check the index.
int32_t width_of(const GridModel& g, int32_t column) {
    return column >= 0 && column < static_cast<int32_t>(g.widths.size()) ? g.widths[static_cast<size_t>(column)]
                                                                          : DEFAULT_COLUMN_WIDTH;
}

// A cell's rectangle in the grid's client area, counted from the first
// column and row shown (cells before them lie left of or above it).
PlatformRect cell_rect(const GridModel& g, int32_t column, int32_t row) {
    // Adds up the widths between the first shown column and this one. With widths of 64 and first
    // column 2, column 4 starts at 128 and column 1 at -64. The sum stops past 2^30 either way,
    // which bounds the loop and keeps the coordinates within 32 bits.
    int64_t left = 0;
    const int32_t first = g.position[0];
    for (int32_t c = first; c < column && left < (1 << 30); ++c) left += width_of(g, c);
    for (int32_t c = column; c < first && left > -(1 << 30); ++c) left -= width_of(g, c);
    // Rows all have one height, so a product is enough: row 5 with first row 3 and height 16
    // starts at 32. A negative row is treated as row 0. The 64-bit product is needed because 2^30
    // rows times the height would overflow 32 bits.
    const int64_t top = (static_cast<int64_t>(std::max(0, row)) - g.position[1]) * g.row_height;
    auto clip = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -(1 << 30), 1 << 30)); };
    return PlatformRect{clip(left), clip(top), clip(left + width_of(g, column)), clip(top + g.row_height)};
}

// Sends a notification to the parent of the window (the grid or one of its
// headers) through the grid's record; words 12..18 are kept as they were.
intptr_t notify(PlatformHandle from, GridModel& g, int32_t code, int32_t column, int32_t row, int32_t button,
                int32_t value) {
    FrameWindow* w = window_record(from);
    // Without a parent to ask, the answer is 1, which paint_header takes as "not drawn by the
    // parent" and so draws its own label.
    if (w == nullptr || !(w->style & WS_CHILD)) return 1;
    GridNotification& n = g.record;
    n.code = code;
    n.value = value;
    n.button = button;
    n.column = column;
    n.row = row;
    n.text = g.text;
    // Cleared before every send, so a mark of 1 found afterwards was set during this notification.
    // text_colour, background and alignment are not reset here; paint_grid sets their defaults
    // itself before it asks.
    n.mark = 0;
    // The command carries the id of the window it comes from, so the parent can tell the grid from
    // its two headers although all three share one record.
    return send_message(w->parent, WM_COMMAND, make_wparam(static_cast<uint32_t>(w->id), static_cast<uint32_t>(code)),
                        reinterpret_cast<intptr_t>(&n));
}

// While redrawing is suspended nothing is recorded per cell; the final resume invalidates the
// whole grid instead.
void redraw_cell(PlatformHandle grid, GridModel& g, int32_t column, int32_t row) {
    if (g.suspended > 0) return;
    const PlatformRect r = cell_rect(g, column, row);
    invalidate_rect(grid, &r, 1);
}

// Moves the editor over the cell being edited. It has to be called after each change of the view,
// a width or the row height. The size is kept at 1 or more, so a column of width 0 still gives the
// editor a valid rectangle.
void place_editor(PlatformHandle grid, GridModel& g) {
    if (g.editor == 0 || g.edit_column < 0) return;
    const PlatformRect r = cell_rect(g, g.edit_column, g.edit_row);
    move_window(g.editor, r.left, r.top, std::max(1, r.right - r.left), std::max(1, r.bottom - r.top), 1);
    (void)grid;
}

void draw_cell_text(PlatformHandle dc, const char* text, PlatformRect r, int32_t alignment) {
    uint32_t flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    if (alignment == GRID_ALIGN_CENTRE) flags |= DT_CENTER;
    else if (alignment == GRID_ALIGN_RIGHT) flags |= DT_RIGHT;
    // Two pixels stay free on each side so that the text does not touch the grid lines; r is a
    // copy, so the caller's rectangle is unchanged.
    r.left += 2;
    r.right -= 2;
    draw_text(dc, text, -1, &r, flags);
}

void paint_grid(PlatformHandle grid, GridModel& g) {
    FrameWindow* w = window_record(grid);
    PlatformRect client;
    get_client_rect(grid, &client);
    const PlatformHandle dc = get_dc(grid);
    const PlatformHandle old_font = select_object(dc, w->font != 0 ? w->font : stock_font(SYSTEM_FONT));
    set_bk_mode(dc, TRANSPARENT);
    fill_rect(dc, client.left, client.top, client.right, client.bottom, sys_colour_brush(COLOR_WINDOW));
    const PlatformHandle grey = create_pen(0, 1, rgb_colour(192, 192, 192));
    // Both loops start at the first cell shown and stop at the first one past the client area, so
    // the cost follows the size of the window and not the number of rows or columns.
    for (int32_t row = g.position[1]; row < g.rows; ++row) {
        const PlatformRect first = cell_rect(g, g.position[0], row);
        if (first.top >= client.bottom) break;
        for (int32_t column = g.position[0]; column < g.columns; ++column) {
            const PlatformRect r = cell_rect(g, column, row);
            if (r.left >= client.right) break;
            // The cell's contents are not stored in the grid: the parent supplies text, colours
            // and alignment for each cell while it is painted. Emptying the buffer first keeps the
            // previous cell's text from showing in a cell the parent leaves unanswered.
            g.text[0] = '\0';
            GridNotification& n = g.record;
            n.text_colour = hws_sys_colour(COLOR_WINDOWTEXT);
            n.background = hws_sys_colour(COLOR_WINDOW);
            n.alignment = GRID_ALIGN_LEFT;
            notify(grid, g, GRID_N_CELL_LOOK, column, row, 0, 0);
            if (!is_window(grid)) return;
            // The parent writes straight into the buffer, so the last byte is forced to zero to
            // end the text even when it filled the whole buffer.
            g.text[GRID_TEXT_SIZE - 1] = '\0';
            const PlatformHandle brush = create_solid_brush(n.background);
            fill_rect(dc, r.left, r.top, r.right, r.bottom, brush);
            delete_object(brush);
            // A mark of 1 leaves out only the text; the background is already filled and the grid
            // lines are still drawn.
            if (n.mark != 1) {
                set_text_colour(dc, n.text_colour);
                draw_cell_text(dc, g.text, r, n.alignment);
            }
            // Grid lines along the right and bottom edges.
            const PlatformHandle old_pen = select_object(dc, g.pen[0] != 0 ? g.pen[0] : grey);
            // The first line runs down the right edge and leaves the current position in the
            // bottom right corner. The second starts from there, with the other pen, and runs left
            // along the bottom edge.
            move_to(dc, r.right - 1, r.top);
            line_to(dc, r.right - 1, r.bottom - 1);
            select_object(dc, g.pen[1] != 0 ? g.pen[1] : grey);
            line_to(dc, r.left - 1, r.bottom - 1);
            select_object(dc, old_pen);
        }
    }
    if (g.mark_shown && g.current_column >= 0 && g.current_row >= 0 && g.current_column < g.columns &&
        g.current_row < g.rows) {
        // The mark is drawn after all cells, since a cell's background fill would otherwise cover
        // it. Taking one pixel off the right and bottom keeps it inside the grid lines. A second
        // outline one pixel further in makes it two pixels thick when the cell has room for that.
        PlatformRect r = cell_rect(g, g.current_column, g.current_row);
        r.right -= 1;
        r.bottom -= 1;
        frame_rect(dc, r.left, r.top, r.right, r.bottom, get_stock_object(BLACK_BRUSH));
        if (r.right - r.left > 2 && r.bottom - r.top > 2)
            frame_rect(dc, r.left + 1, r.top + 1, r.right - 1, r.bottom - 1, get_stock_object(BLACK_BRUSH));
    }
    // Each cell put the former pen back, so the grey pen is no longer selected in the DC when it
    // is deleted.
    delete_object(grey);
    select_object(dc, old_font);
    release_dc(grid, dc);
}

// A header paints what its parent does not draw itself: the index of each
// column or row on the button face.
void paint_header(PlatformHandle header, HeaderModel& h) {
    GridModel* g = grid_of(h.grid);
    PlatformRect client;
    get_client_rect(header, &client);
    {
        // The DC is held only for the fill and released before the parent is notified below. The
        // same holds for each label, so the early return after a notification leaves no DC behind.
        const PlatformHandle dc = get_dc(header);
        fill_rect(dc, client.left, client.top, client.right, client.bottom, sys_colour_brush(COLOR_BTNFACE));
        release_dc(header, dc);
    }
    // A header not attached to a living grid shows just the empty button face.
    if (g == nullptr) return;
    const int32_t count = h.which == 0 ? g->columns : g->rows;
    for (int32_t i = g->position[h.which]; i < count; ++i) {
        // Positions come from the grid's own cell_rect, so header cells line up with the grid only
        // if both client areas start at the same x (column header) or y (row header).
        const PlatformRect r = h.which == 0 ? cell_rect(*g, i, 0) : cell_rect(*g, 0, i);
        if ((h.which == 0 ? r.left >= client.right : r.top >= client.bottom)) break;
        g->text[0] = '\0';
        const intptr_t answer = notify(header, *g, GRID_N_CELL_LOOK, h.which == 0 ? i : 0, h.which == 0 ? 0 : i, 0, 0);
        // The handler may have destroyed the header or the grid; h is valid only while the header
        // exists, and g has to be looked up again.
        if (!is_window(header) || (g = grid_of(h.grid)) == nullptr) return;
        // The parent drew this header cell itself: it returned 0 and set the mark. Any other
        // answer gets the default label.
        if (answer == 0 && g->record.mark == 1) continue;
        const PlatformHandle dc = get_dc(header);
        const PlatformHandle old_font = select_object(dc, window_record(h.grid)->font != 0
                                                              ? window_record(h.grid)->font
                                                              : stock_font(SYSTEM_FONT));
        set_bk_mode(dc, TRANSPARENT);
        set_text_colour(dc, hws_sys_colour(COLOR_BTNTEXT));
        // The cell takes its extent along the header from the grid and spans the header's full
        // thickness in the other direction.
        PlatformRect cell = h.which == 0 ? PlatformRect{r.left, 0, r.right, client.bottom}
                                         : PlatformRect{0, r.top, client.right, r.bottom};
        frame_rect(dc, cell.left, cell.top, cell.right, cell.bottom, sys_colour_brush(COLOR_BTNSHADOW));
        char label[16];
        std::snprintf(label, sizeof label, "%d", i);
        draw_text(dc, label, -1, &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        select_object(dc, old_font);
        release_dc(header, dc);
    }
}

// The columns (which 0) or rows (which 1) shown whole from the first one.
int32_t page_of(PlatformHandle grid, const GridModel& g, int32_t which) {
    // Counts only rows or columns that fit entirely, and gives at least 1 so that paging moves
    // even in a tiny window. With widths of 64 and a client width of 200 the page is 3 columns, as
    // a fourth would need 256. The column page depends on the first column shown, because widths
    // differ.
    PlatformRect client;
    get_client_rect(grid, &client);
    if (which == 1) return std::max(1, client.bottom / std::max(g.row_height, 1));
    int32_t n = 0;
    int64_t right = 0;
    for (int32_t c = g.position[0]; c < g.columns; ++c) {
        right += width_of(g, c);
        if (right > client.right) break;
        ++n;
    }
    return std::max(n, 1);
}

// Has to follow each change of the counts, widths, row height, view or window size. The range
// covers the indices, so 100 rows give 0 to 99, and an empty grid gives 0 to 0.
void update_scroll_bars(PlatformHandle grid, const GridModel& g) {
    FrameWindow* w = window_record(grid);
    if (w == nullptr) return;
    if (w->style & WS_HSCROLL)
        set_scroll_info(grid, SB_HORZ, ScrollBarState{0, std::max(g.columns - 1, 0), page_of(grid, g, 0), g.position[0], 1}, 1);
    if (w->style & WS_VSCROLL)
        set_scroll_info(grid, SB_VERT, ScrollBarState{0, std::max(g.rows - 1, 0), page_of(grid, g, 1), g.position[1], 1}, 1);
}

// The last first column (which 0) or row (which 1) of the view: the one
// from which the columns or rows to the end fill the client area.
int32_t last_first(PlatformHandle grid, const GridModel& g, int32_t which) {
    PlatformRect client;
    get_client_rect(grid, &client);
    // 100 rows with 10 fitting give 90, so the last view ends exactly at row 99. When all rows fit
    // the result is 0.
    if (which == 1) return std::max(g.rows - std::max(1, client.bottom / std::max(g.row_height, 1)), 0);
    // Columns are added from the end while they still fit: five columns of 64 in a client width of
    // 200 use 64, 128, then 192, which gives column 2.
    int64_t used = 0;
    int32_t first = g.columns;
    while (first > 0 && used + width_of(g, first - 1) <= client.right) used += width_of(g, --first);
    // If even the last column is wider than the client area, the loop takes none and first stays
    // at the count; the limit makes the last column the first shown. With no columns the result is
    // 0.
    return std::min(first, std::max(g.columns - 1, 0));
}

// Shows the view from another first column (which 0) or row (which 1).
void set_view(PlatformHandle grid, GridModel& g, int32_t which, int64_t first) {
    // Every scroll goes through this clamp, so callers may pass values out of range, such as -1
    // from a line up at the top. The 64-bit parameter keeps their sums from overflowing.
    const auto value = static_cast<int32_t>(std::clamp<int64_t>(first, 0, last_first(grid, g, which)));
    if (value == g.position[which]) return;
    // The new position has to be stored first, since the editor's place and the scroll bars are
    // worked out from it. Both are updated even while redrawing is suspended; only the
    // invalidation is put off.
    g.position[which] = value;
    place_editor(grid, g);
    update_scroll_bars(grid, g);
    if (g.suspended) return;
    invalidate_rect(grid, nullptr, 1);
    if (g.header[which] != 0) invalidate_rect(g.header[which], nullptr, 1);
}

// Scrolls the view so that the cell is shown.
void keep_in_view(PlatformHandle grid, GridModel& g, int32_t column, int32_t row) {
    // Columns are stepped one at a time because each new first column changes how many fit. The
    // loop ends at the latest when the column itself is first, which happens when it is wider than
    // the client area.
    if (column < g.position[0]) set_view(grid, g, 0, column);
    else
        while (column >= g.position[0] + page_of(grid, g, 0) && g.position[0] < column) set_view(grid, g, 0, g.position[0] + 1);
    // Equal row heights allow a direct jump: for row 25 with a page of 10 the first row becomes
    // 16, so 16 to 25 are shown.
    if (row < g.position[1]) set_view(grid, g, 1, row);
    else if (row >= g.position[1] + page_of(grid, g, 1)) set_view(grid, g, 1, row - page_of(grid, g, 1) + 1);
}

intptr_t scroll_view(PlatformHandle grid, GridModel& g, int32_t which, uintptr_t wparam) {
    const int32_t position = g.position[which], page = page_of(grid, g, which);
    int64_t to = position;
    switch (low_word(wparam)) {
    case SB_LINEUP: to = position - 1; break;
    case SB_LINEDOWN: to = position + 1; break;
    case SB_PAGEUP: to = position - page; break;
    case SB_PAGEDOWN: to = position + page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: to = high_word(wparam); break;
    case SB_TOP: to = 0; break;
    case SB_BOTTOM: to = last_first(grid, g, which); break;
    // Other scroll codes, such as the end of a scroll, leave the view alone.
    default: return 0;
    }
    set_view(grid, g, which, to);
    return 0;
}

// The caller must have checked the cell. The new cell is stored before the notification, so a
// handler that asks for the current cell gets the new one. The notification comes last because the
// handler may destroy the grid and g with it.
void select_current(PlatformHandle grid, GridModel& g, int32_t column, int32_t row) {
    if (g.current_column >= 0) redraw_cell(grid, g, g.current_column, g.current_row);
    g.current_column = column;
    g.current_row = row;
    redraw_cell(grid, g, column, row);
    notify(grid, g, GRID_N_CELL_SELECTED, column, row, g.pressed, 0);
}

bool valid_cell(const GridModel& g, int32_t column, int32_t row) {
    return column >= 0 && row >= 0 && column < g.columns && row < g.rows;
}

intptr_t grid_proc(PlatformHandle grid, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_CREATE) {
        // Indexing the map makes the entry. Messages that arrive before this one find no model and
        // go to the default procedure.
        GridModel& g = grids()[grid];
        FrameWindow* w = window_record(grid);
        g.row_height = font_metrics(w->font).height + 4;
        return 0;
    }
    GridModel* gp = grid_of(grid);
    if (gp == nullptr) return def_window_proc(grid, message, wparam, lparam);
    GridModel& g = *gp;
    const int32_t wp = static_cast<int32_t>(wparam);
    switch (message) {
    case WM_DESTROY:
        // g is dangling from here on; the default procedure gets only the handle.
        grids().erase(grid);
        return def_window_proc(grid, message, wparam, lparam);
    case WM_PAINT: paint_grid(grid, g); return 0;
    // Claims the background as erased, because paint_grid fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT: {
        const intptr_t r = def_window_proc(grid, message, wparam, lparam);
        // A height set by GRID_SET_ROW_HEIGHT takes precedence over the new font's.
        if (g.fixed_row_height == 0) g.row_height = font_metrics(static_cast<PlatformHandle>(wparam)).height + 4;
        place_editor(grid, g);
        update_scroll_bars(grid, g);
        invalidate_rect(grid, nullptr, 1);
        return r;
    }
    case GRID_SET_ROWS:
        g.rows = static_cast<int32_t>(std::clamp<intptr_t>(lparam, 0, MAX_GRID_ROWS));
        // Pulls the view back when rows were removed: with 10 rows fitting, going from 100 rows to
        // 20 moves a first row of 90 to 10. Adding rows never moves the view.
        g.position[1] = std::min(g.position[1], last_first(grid, g, 1));
        update_scroll_bars(grid, g);
        if (!g.suspended) invalidate_rect(grid, nullptr, 1);
        return 0;
    case GRID_SET_COLUMNS:
        g.columns = std::clamp(wp, 0, MAX_GRID_COLUMNS);
        // The room never shrinks, so columns that are removed and added again get their former
        // widths back.
        if (static_cast<int32_t>(g.widths.size()) < g.columns)
            g.widths.resize(static_cast<size_t>(g.columns), DEFAULT_COLUMN_WIDTH);
        g.position[0] = std::min(g.position[0], last_first(grid, g, 0));
        update_scroll_bars(grid, g);
        if (!g.suspended) invalidate_rect(grid, nullptr, 1);
        return 0;
    case GRID_SET_WIDTH:
        if (wp < 0 || wp >= MAX_GRID_COLUMNS) return 0;
        // A width may be set ahead of the column count. Setting column 10 with 4 widths stored
        // grows the room to 11, and those in between get the default of 64.
        if (wp >= static_cast<int32_t>(g.widths.size())) g.widths.resize(static_cast<size_t>(wp) + 1, DEFAULT_COLUMN_WIDTH);
        g.widths[static_cast<size_t>(wp)] = static_cast<int32_t>(std::clamp<intptr_t>(lparam, 0, 1 << 15));
        place_editor(grid, g);
        update_scroll_bars(grid, g);
        if (!g.suspended) {
            invalidate_rect(grid, nullptr, 1);
            if (g.header[0] != 0) invalidate_rect(g.header[0], nullptr, 1);
        }
        return 0;
    case GRID_SET_FOCUS_EVENTS: g.focus_events = wp; return 0;
    case GRID_ATTACH_HEADER: {
        if (wp != 0 && wp != 1) return 0;
        const PlatformHandle h = static_cast<PlatformHandle>(lparam);
        g.header[wp] = h;
        auto it = headers().find(h);
        // Replacing the whole model also ends a resize drag that was under way on that header.
        if (it != headers().end()) it->second = HeaderModel{wp, grid};
        return 0;
    }
    case GRID_GET_WIDTH: return width_of(g, wp);
    case GRID_CELL_RECT: {
        auto* c = reinterpret_cast<GridCellRect*>(lparam);
        if (c == nullptr) return 0;
        // The caller fills in column and row; only the rectangle is written back.
        c->rect = cell_rect(g, c->column, c->row);
        return 1;
    }
    case GRID_GET_ROWS: return g.rows;
    case GRID_GET_COLUMNS: return g.columns;
    case GRID_HEADER_WINDOW: return wp == 0 || wp == 1 ? static_cast<intptr_t>(g.header[wp]) : 0;
    case GRID_SET_LINES: g.lines = wp; return 0;
    case GRID_SET_MARK_FRAME: g.mark_frame = wp; return 0;
    case GRID_NOTIFICATION_RECORD: return reinterpret_cast<intptr_t>(&g.record);
    case GRID_SET_SECOND_POSITION: set_view(grid, g, 1, lparam); return 0;
    case GRID_GET_SECOND_POSITION: return g.position[1];
    case GRID_SET_FIRST_POSITION: set_view(grid, g, 0, wp); return 0;
    case GRID_GET_FIRST_POSITION: return g.position[0];
    case WM_HSCROLL: return scroll_view(grid, g, 0, wparam);
    case WM_VSCROLL: return scroll_view(grid, g, 1, wparam);
    case WM_SIZE:
        update_scroll_bars(grid, g);
        return def_window_proc(grid, message, wparam, lparam);
    case GRID_SUSPEND_REDRAW:
        // Wparam 0 suspends and any other value resumes. Calls nest, so two suspends need two
        // resumes and only the second repaints; a resume without a suspend is ignored.
        if (wp == 0) ++g.suspended;
        else if (g.suspended > 0 && --g.suspended == 0) {
            place_editor(grid, g);
            invalidate_rect(grid, nullptr, 1);
            for (PlatformHandle h : g.header)
                if (h != 0) invalidate_rect(h, nullptr, 1);
        }
        return 0;
    case GRID_SET_PEN:
        if (wp == 0 || wp == 1) g.pen[wp] = static_cast<PlatformHandle>(lparam);
        return 0;
    case GRID_ROW_HEIGHT: return g.row_height;
    case GRID_SET_ROW_HEIGHT: {
        FrameWindow* w = window_record(grid);
        // A height of 0 returns to the height taken from the font.
        g.fixed_row_height = static_cast<int32_t>(std::clamp<intptr_t>(lparam, 0, 1 << 15));
        g.row_height = g.fixed_row_height > 0 ? g.fixed_row_height : font_metrics(w->font).height + 4;
        g.position[1] = std::min(g.position[1], last_first(grid, g, 1));
        place_editor(grid, g);
        update_scroll_bars(grid, g);
        if (!g.suspended) {
            invalidate_rect(grid, nullptr, 1);
            if (g.header[1] != 0) invalidate_rect(g.header[1], nullptr, 1);
        }
        return 0;
    }
    case GRID_EDITOR_WINDOW: return static_cast<intptr_t>(g.editor);
    case GRID_REDRAW_CELL: redraw_cell(grid, g, wp, static_cast<int32_t>(lparam)); return 0;
    case GRID_COLUMN_ROOM:
        // Only ever enlarges the room; a wparam of 0 or one that is too large just asks for the
        // present size.
        if (wp > 0 && wp <= MAX_GRID_COLUMNS && wp > static_cast<int32_t>(g.widths.size()))
            g.widths.resize(static_cast<size_t>(wp), DEFAULT_COLUMN_WIDTH);
        return static_cast<intptr_t>(g.widths.size());
    case GRID_SHOW_MARK:
        g.mark_shown = wp != 0;
        if (g.current_column >= 0) redraw_cell(grid, g, g.current_column, g.current_row);
        return 0;
    case GRID_EDITOR_TEXT: {
        char* buffer = reinterpret_cast<char*>(lparam);
        if (buffer == nullptr || wp <= 0) return 0;
        // Wparam counts characters without the terminator, so the caller's buffer needs one byte
        // more: 10 passes a size of 11.
        const int32_t size = std::min(wp, GRID_TEXT_SIZE - 1) + 1;
        buffer[0] = '\0';
        return g.editor != 0 ? get_window_text(g.editor, buffer, size) : 0;
    }
    case WM_SETFOCUS:
        notify(grid, g, GRID_N_FOCUS_GAINED, g.current_column, g.current_row, 0, 0);
        return 0;
    case WM_KILLFOCUS:
        notify(grid, g, GRID_N_FOCUS_LOST, g.current_column, g.current_row, 0, 0);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        int32_t column, row;
        // A press beside the cells, past the last row or column, is ignored and does not take the
        // focus either.
        if (!grid_cell_at(grid, signed_low(lparam), signed_high(lparam), &column, &row)) return 0;
        if (message == WM_LBUTTONDBLCLK) {
            // The second click of a double click asks for an edit and starts no press, so the
            // button release that follows it reports nothing.
            notify(grid, g, GRID_N_EDIT_REQUEST, column, row, 0, 0);
            return 0;
        }
        const int32_t saved = shift_state;
        if (wparam & MK_SHIFT) shift_state = 0x8000;
        grid_press(grid, column, row, (wparam & MK_SHIFT) != 0);
        shift_state = saved;
        // With the capture, moves and the release still arrive when the pointer leaves the grid.
        // The handlers run by grid_press may have destroyed the window, hence the check.
        if (is_window(grid)) set_capture(grid);
        return 0;
    }
    case WM_MOUSEMOVE: {
        int32_t column, row;
        if (!g.pressed || !(wparam & MK_LBUTTON)) return 0;
        if (grid_cell_at(grid, signed_low(lparam), signed_high(lparam), &column, &row)) grid_drag(grid, column, row);
        return 0;
    }
    case WM_LBUTTONUP:
        if (get_capture() == grid) release_capture();
        // Reports the last cell dragged over and not the one under the pointer, so a release
        // outside the grid still names a valid cell.
        if (g.pressed) grid_release(grid, g.drag_column, g.drag_row);
        return 0;
    case WM_KEYDOWN: {
        int32_t column = g.current_column, row = g.current_row;
        switch (wp) {
        case 0x25: --column; break;   // left
        case 0x26: --row; break;      // up
        case 0x27: ++column; break;   // right
        case 0x28: ++row; break;      // down
        // A page up or down (the rows shown, or up to the first or last
        // row), the row's first and last column.
        case 0x21: row = std::max(row - page_of(grid, g, 1), 0); break;
        // From row 95 of 100 with a page of 10 this stops at 99. In a grid without rows it gives
        // -1, which valid_cell rejects below.
        case 0x22: row = std::min(row + page_of(grid, g, 1), g.rows - 1); break;
        case 0x24: column = 0; break;
        case 0x23: column = g.columns - 1; break;
        case 0x71: notify(grid, g, GRID_N_EDIT_KEY, column, row, 0, 0); return 0;   // F2
        default: return 0;
        }
        // Steps past an edge, such as left from column 0, end here without a notification. The
        // view is scrolled before the selection is reported, so the handler sees the cell already
        // in place.
        if (valid_cell(g, column, row) && (column != g.current_column || row != g.current_row)) {
            keep_in_view(grid, g, column, row);
            select_current(grid, g, column, row);
        }
        return 0;
    }
    case WM_CHAR:
        if (wp == '\r' && valid_cell(g, g.current_column, g.current_row))
            notify(grid, g, GRID_N_EDIT_KEY, g.current_column, g.current_row, 0, 0);
        return 0;
    default: return def_window_proc(grid, message, wparam, lparam);
    }
}

intptr_t header_proc(PlatformHandle header, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_CREATE) {
        // Unattached until the grid gets GRID_ATTACH_HEADER; with grid 0 the header finds no model
        // for its grid.
        headers()[header] = HeaderModel{0, 0};
        return 0;
    }
    auto it = headers().find(header);
    if (it == headers().end()) return def_window_proc(header, message, wparam, lparam);
    switch (message) {
    case WM_DESTROY: {
        // Clears the grid's slot for this header, so that it is no longer invalidated or used to
        // send notifications.
        GridModel* g = grid_of(it->second.grid);
        if (g != nullptr)
            for (PlatformHandle& h : g->header)
                if (h == header) h = 0;
        headers().erase(it);
        return def_window_proc(header, message, wparam, lparam);
    }
    case WM_PAINT: paint_header(header, it->second); return 0;
    case WM_MOUSEMOVE:
        if (it->second.sizing >= 0 && (wparam & MK_LBUTTON)) {
            // Measured from where the drag began and not from the last move: a column of 64
            // grabbed at x 100 becomes 94 wide at x 130. The width follows the pointer live, while
            // the parent hears of it only on release.
            const int32_t width = std::max(0, it->second.sizing_width + signed_low(lparam) - it->second.sizing_x);
            send_message(it->second.grid, GRID_SET_WIDTH, static_cast<uintptr_t>(it->second.sizing), width);
        }
        return 0;
    case WM_LBUTTONUP: {
        const int32_t column = it->second.sizing;
        if (column < 0) return 0;
        // The drag is ended before the capture is released and the parent notified, so messages
        // arriving during those calls do not find it still active.
        it->second.sizing = -1;
        if (get_capture() == header) release_capture();
        const int32_t width = std::max(0, it->second.sizing_width + signed_low(lparam) - it->second.sizing_x);
        // The column keeps its width when the pointer came back where it began.
        if (width != it->second.sizing_width) header_width_change(it->second.grid, column, width);
        else send_message(it->second.grid, GRID_SET_WIDTH, static_cast<uintptr_t>(column), width);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN: {
        GridModel* g = grid_of(it->second.grid);
        if (g == nullptr) return 0;
        const int32_t x = signed_low(lparam), y = signed_high(lparam);
        const int32_t count = it->second.which == 0 ? g->columns : g->rows;
        // Edges are tried before cells, so a press near an edge resizes and does not click. For an
        // edge at x 64, presses from 61 to 67 count, and the first matching column wins.
        if (it->second.which == 0)
            for (int32_t i = g->position[0]; i < count; ++i) {
                const PlatformRect r = cell_rect(*g, i, 0);
                if (r.left > x) break;
                if (x >= r.right - SIZING_MARGIN && x <= r.right + SIZING_MARGIN) {
                    it->second.sizing = i;
                    it->second.sizing_x = x;
                    it->second.sizing_width = width_of(*g, i);
                    set_capture(header);
                    return 0;
                }
            }
        for (int32_t i = g->position[it->second.which]; i < count; ++i) {
            const PlatformRect r = it->second.which == 0 ? cell_rect(*g, i, 0) : cell_rect(*g, 0, i);
            if ((it->second.which == 0 && x >= r.left && x < r.right) ||
                (it->second.which == 1 && y >= r.top && y < r.bottom))
                return header_click(it->second.grid, it->second.which, i, (wparam & MK_SHIFT) != 0);
        }
        return 0;
    }
    default: return def_window_proc(header, message, wparam, lparam);
    }
}

bool registered = false;

}  // namespace

int32_t grid_initialise(uintptr_t) {
    // Further calls do nothing but report success, so the classes are registered once.
    if (registered) return 1;
    registered = true;
    const PlatformHandle arrow = load_cursor(IDC_ARROW);
    // CS_DBLCLKS is what makes the system send WM_LBUTTONDBLCLK, on which editing by double click
    // depends; the headers do without it.
    register_class(WindowClass{GRID_CLASS_NAME, CS_DBLCLKS, grid_proc, 0, 0, arrow, get_stock_object(WHITE_BRUSH)});
    register_class(WindowClass{GRID_HEADER_CLASS_NAME, 0, header_proc, 0, 0, arrow,
                               sys_colour_brush(COLOR_BTNFACE)});
    return 1;
}

PlatformHandle grid_attach_editor(PlatformHandle grid, const char* edit_class, uint32_t style) {
    GridModel* g = grid_of(grid);
    if (g == nullptr) return 0;
    // A grid has one editor; as long as it lives, later calls return it and ignore the class and
    // style given.
    if (g->editor != 0 && is_window(g->editor)) return g->editor;
    // Created hidden and one pixel large whatever style is asked for; grid_begin_edit places and
    // shows it.
    const PlatformHandle editor = create_window(0, edit_class != nullptr ? edit_class : "EDIT", "",
                                                (style | WS_CHILD) & ~WS_VISIBLE, 0, 0, 1, 1, grid, 0, nullptr);
    // Creating a child window can run other code, so the model is looked up again before it is
    // written.
    if ((g = grid_of(grid)) == nullptr) return 0;
    g->editor = editor;
    if (editor != 0) send_message(editor, WM_SETFONT, window_record(grid)->font, 0);
    return editor;
}

int32_t grid_begin_edit(PlatformHandle grid, const char* t1, const char*, const char*, int32_t, int32_t column,
                        int32_t row) {
    GridModel* g = grid_of(grid);
    if (g == nullptr || g->editor == 0 || !is_window(g->editor) || !valid_cell(*g, column, row)) return 0;
    // place_editor reads the edit cell, so it is set first. The editor is placed and filled while
    // still hidden or at its old state, then shown and given the focus.
    g->edit_column = column;
    g->edit_row = row;
    place_editor(grid, *g);
    const PlatformHandle editor = g->editor;
    set_window_text(editor, t1 != nullptr ? t1 : "");
    if (!is_window(editor)) return 0;
    // Selects the whole text, so that typing replaces it.
    send_message(editor, EM_SETSEL, 0, -1);
    show_window(editor, SW_SHOWNA);
    set_focus(editor);
    return 1;
}

int32_t grid_end_edit(PlatformHandle grid) {
    GridModel* g = grid_of(grid);
    if (g == nullptr || g->edit_column < 0) return 0;
    const int32_t column = g->edit_column, row = g->edit_row;
    // Cleared before the editor is hidden: hiding it can move the focus, and a handler that
    // answers by ending the edit again then finds none and gets 0.
    g->edit_column = g->edit_row = -1;
    // Read before hiding, which may take the focus away. The grid takes the focus back only if the
    // editor had it, so an edit ended by a click elsewhere does not steal it. The editor's text is
    // left as it is.
    const bool had_focus = get_focus() == g->editor;
    if (g->editor != 0 && is_window(g->editor)) show_window(g->editor, SW_HIDE);
    if ((g = grid_of(grid)) == nullptr) return 1;
    redraw_cell(grid, *g, column, row);
    if (had_focus) set_focus(grid);
    return 1;
}

int32_t grid_edit_cell(PlatformHandle grid, int32_t* column, int32_t* row) {
    GridModel* g = grid_of(grid);
    // Without a grid or an edit both results are -1, whereas grid_current_cell leaves them
    // untouched for an unknown grid.
    if (column) *column = g != nullptr ? g->edit_column : -1;
    if (row) *row = g != nullptr ? g->edit_row : -1;
    return g != nullptr && g->edit_column >= 0;
}

int32_t grid_current_cell(PlatformHandle grid, int32_t* column, int32_t* row) {
    GridModel* g = grid_of(grid);
    if (g == nullptr) return 0;
    if (column) *column = g->current_column;
    if (row) *row = g->current_row;
    return 1;
}

int32_t grid_mark_shown(PlatformHandle grid) {
    GridModel* g = grid_of(grid);
    return g != nullptr && g->mark_shown;
}

int32_t grid_cell_at(PlatformHandle grid, int32_t x, int32_t y, int32_t* column, int32_t* row) {
    GridModel* g = grid_of(grid);
    if (g == nullptr || x < 0 || y < 0 || g->row_height <= 0) return 0;
    // With first row 3 and height 16, y 40 lies in row 3 + 2 = 5. column and row are written only
    // on success and must not be null.
    const int64_t r = static_cast<int64_t>(g->position[1]) + y / g->row_height;
    if (r >= g->rows) return 0;
    int64_t left = 0;
    for (int32_t c = g->position[0]; c < g->columns; ++c) {
        const int64_t right = left + width_of(*g, c);
        // The right edge belongs to the next column: with widths of 64, x 63 is in the first
        // column shown and x 64 in the second. A column of width 0 is never hit.
        if (x < right) {
            *column = c;
            *row = static_cast<int32_t>(r);
            return 1;
        }
        left = right;
        if (left > x) break;
    }
    return 0;
}

int32_t shift_key_state() { return shift_state; }
void set_shift_key_state(int32_t state) { shift_state = state; }

int32_t grid_press(PlatformHandle grid, int32_t column, int32_t row, int32_t shift) {
    GridModel* g = grid_of(grid);
    if (g == nullptr || !valid_cell(*g, column, row)) return 0;
    const int32_t saved = shift_state;
    shift_state = shift ? 0x8000 : 0;
    // Taking the focus can run handlers, for instance ones that end an edit, so it comes before
    // the press is recorded and the grid is looked up again after it.
    if (get_focus() != grid) set_focus(grid);
    if ((g = grid_of(grid)) != nullptr) {
        g->pressed = 1;
        g->drag_column = column;
        g->drag_row = row;
        // The button notification comes before the selection, so its handler still sees the old
        // current cell.
        notify(grid, *g, GRID_N_BUTTON, column, row, 1, 0);
        if ((g = grid_of(grid)) != nullptr) select_current(grid, *g, column, row);
    }
    // Restored even when a handler destroyed the grid; the result is then 0.
    shift_state = saved;
    return g != nullptr;
}

int32_t grid_drag(PlatformHandle grid, int32_t column, int32_t row) {
    GridModel* g = grid_of(grid);
    if (g == nullptr || !g->pressed || !valid_cell(*g, column, row)) return 0;
    // Moves within one cell count as handled but are not reported again.
    if (column == g->drag_column && row == g->drag_row) return 1;
    g->drag_column = column;
    g->drag_row = row;
    redraw_cell(grid, *g, g->current_column, g->current_row);
    // A drag moves the current cell but sends GRID_N_DRAG in place of the selection notification,
    // and it does not scroll the view.
    g->current_column = column;
    g->current_row = row;
    redraw_cell(grid, *g, column, row);
    notify(grid, *g, GRID_N_DRAG, column, row, 1, 0);
    return 1;
}

int32_t grid_release(PlatformHandle grid, int32_t column, int32_t row) {
    GridModel* g = grid_of(grid);
    if (g == nullptr || !g->pressed) return 0;
    // Cleared before the notification, so a release called from within the handler returns 0 and
    // is not reported twice.
    g->pressed = 0;
    notify(grid, *g, GRID_N_BUTTON, column, row, 0, 0);
    return 1;
}

int32_t grid_edit_request(PlatformHandle grid, int32_t column, int32_t row) {
    GridModel* g = grid_of(grid);
    if (g == nullptr || !valid_cell(*g, column, row)) return 0;
    notify(grid, *g, GRID_N_EDIT_REQUEST, column, row, 0, 0);
    return 1;
}

int32_t header_click(PlatformHandle grid, int32_t which, int32_t index, int32_t extend) {
    GridModel* g = grid_of(grid);
    if (g == nullptr || (which != 0 && which != 1) || g->header[which] == 0) return 0;
    if (index < 0 || index >= (which == 0 ? g->columns : g->rows)) return 0;
    // A click is reported as a press and a release, sent from the header. The handle is kept
    // because the press handler may destroy the grid or header; the release is then dropped and
    // the click still counts as done.
    const PlatformHandle header = g->header[which];
    const int32_t key = extend ? GRID_KEY_EXTEND : 0;
    notify(header, *g, GRID_N_BUTTON, which == 0 ? index : 0, which == 0 ? 0 : index, 1, key);
    if ((g = grid_of(grid)) == nullptr || !is_window(header)) return 1;
    notify(header, *g, GRID_N_BUTTON, which == 0 ? index : 0, which == 0 ? 0 : index, 0, key);
    return 1;
}

int32_t header_width_change(PlatformHandle grid, int32_t column, int32_t width) {
    GridModel* g = grid_of(grid);
    if (g == nullptr || g->header[0] == 0 || column < 0 || column >= g->columns || width < 0) return 0;
    // The width is stored before the parent is told, so its handler can already read the new one.
    // Only this path notifies; a plain GRID_SET_WIDTH does not.
    send_message(grid, GRID_SET_WIDTH, static_cast<uintptr_t>(column), width);
    if ((g = grid_of(grid)) == nullptr) return 1;
    notify(g->header[0], *g, GRID_N_WIDTH_CHANGED, column, 0, 0, width);
    return 1;
}
