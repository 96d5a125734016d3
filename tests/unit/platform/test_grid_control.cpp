// The grid control: what each user action reports to the grid's parent,
// the messages its parent sends it, the in-place editor and what it draws.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fonts_text.h"
#include "platform/frame_windows.h"
#include "platform/gdi_drawing.h"
#include "platform/grid_control.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"

namespace {

// Drives a grid and its two headers with direct calls, window messages and injected input, then
// checks what the host window hears, what the grid answers and which pixels it leaves. The host's
// procedure turns notifications into entries of the global list `heard`, and answers the grid's
// requests for a cell's text and colours on the spot. The fixture builds the windows and empties
// `heard` last, so that a test starts from silence; tests clear it again between actions whose
// reports they compare separately.
struct Heard {
    int32_t id, code, column, row, button, value;
    bool operator==(const Heard& o) const {
        return id == o.id && code == o.code && column == o.column && row == o.row && button == o.button &&
               value == o.value;
    }
};

// Global because a window procedure is a plain function with no fixture to reach. It outlives a
// test, so SetUp has to empty it.
std::vector<Heard> heard;
// The cell the host paints highlighted, and whether it draws header cells.
int32_t highlight_column = 1, highlight_row = 1;

// GoogleTest finds this by argument-dependent lookup, so a failed comparison of reports prints the
// six fields instead of raw bytes.
void PrintTo(const Heard& h, std::ostream* os) {
    *os << "{" << h.id << ", " << h.code << ", " << h.column << ", " << h.row << ", " << h.button << ", "
        << h.value << "}";
}

// A cell-look request is a question, not an event: the host writes its answer into the record the
// message points at and does not log it, so painting cannot disturb the expected lists. Other
// commands are logged as a copy of their fields, because the record belongs to the sender, which
// goes on using it.
intptr_t host_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message != WM_COMMAND) return def_window_proc(window, message, wparam, lparam);
    auto* n = reinterpret_cast<GridNotification*>(lparam);
    const int32_t id = low_word(wparam), code = high_word(wparam);
    if (code == GRID_N_CELL_LOOK) {
        if (id != 100) return 1;   // the headers draw their own indices
        std::snprintf(n->text, GRID_TEXT_SIZE, "%d,%d", n->column, n->row);
        // For other cells the colours stay as the grid set them before asking, which is how the
        // drawing test finds the window colour in an ordinary cell.
        if (n->column == highlight_column && n->row == highlight_row) {
            n->text_colour = hws_sys_colour(COLOR_HIGHLIGHTTEXT);
            n->background = hws_sys_colour(COLOR_HIGHLIGHT);
        }
        return 0;
    }
    heard.push_back(Heard{id, code, n->column, n->row, n->button, n->value});
    return 0;
}

class GridControl : public ::testing::Test {
protected:
    // The order matters: the grid classes must exist before windows of them are created, and the
    // headers are attached before the counts are set. The grid leaves 40 pixels at the left and 20
    // at the top of the host, exactly where the two headers go, so a cell's x in the grid is also
    // its x in the column header.
    void SetUp() override {
        // GoogleTest builds a new fixture for each test, while a registered window class lasts as
        // long as the process; the static keeps the registration to one.
        static bool once = false;
        if (!once) {
            once = true;
            register_class(WindowClass{"GRIDHOST", 0, host_proc, 0, 0, 0, sys_colour_brush(COLOR_BTNFACE)});
        }
        ASSERT_TRUE(grid_initialise(0));
        top = create_window(0, "GRIDHOST", "table", WS_VISIBLE, 10, 10, 400, 300, 0, 0, nullptr);
        grid = create_window(0, GRID_CLASS_NAME, "", WS_CHILD | WS_VISIBLE, 40, 20, 340, 260, top, 100, nullptr);
        column_header = create_window(0, GRID_HEADER_CLASS_NAME, "", 0x56800030, 40, 0, 340, 20, top, 101, nullptr);
        row_header = create_window(0, GRID_HEADER_CLASS_NAME, "", 0x56800070, 0, 20, 40, 260, top, 102, nullptr);
        ASSERT_NE(grid, 0u);
        // The first parameter picks the place: 0 attaches the column header, 1 the row header. The
        // same numbers choose a header in `header_click` and in GRID_HEADER_WINDOW.
        send_message(grid, GRID_ATTACH_HEADER, 0, static_cast<intptr_t>(column_header));
        send_message(grid, GRID_ATTACH_HEADER, 1, static_cast<intptr_t>(row_header));
        // Four columns and five rows make 0 .. 3 and 0 .. 4 the valid indices that the tests step
        // past.
        send_message(grid, GRID_SET_COLUMNS, 4, 0);
        send_message(grid, GRID_SET_ROWS, 0, 5);
        // Gaining the focus is itself reported to the host, so the list is cleared after this call
        // and not before it.
        set_focus(grid);
        heard.clear();
    }
    // A test may have destroyed the top level already, hence the check. The shift state is shared
    // by the whole process and would leak into the next test if it were left set.
    void TearDown() override {
        if (is_window(top)) destroy_window(top);
        set_shift_key_state(0);
    }
    // The message works in place: column and row go in through the structure and the rectangle
    // comes back in it, in the grid's client coordinates. A cell scrolled off to the left or top
    // therefore has negative ones.
    PlatformRect cell(int32_t column, int32_t row) {
        GridCellRect c{column, row, {}};
        send_message(grid, GRID_CELL_RECT, 0, reinterpret_cast<intptr_t>(&c));
        return c.rect;
    }
    PlatformHandle top = 0, grid = 0, column_header = 0, row_header = 0;
};

TEST_F(GridControl, ActionsReportTheirNotifications) {
    // What a, b and c mean depends on the action: column, row and shift for a press; header, index
    // and shift for a header click; column and new width for a width change.
    struct Case {
        const char* action;
        int32_t a, b, c;
        std::vector<Heard> expected;
        int32_t current_column, current_row;
    };
    // The rows are one continuous story, so their order matters. The press at (1, 2) holds the
    // button, which lets the drag to (2, 3) report 1154 and move the current cell; the release
    // ends that, and the same drag call then says nothing. Edit requests, header clicks and width
    // changes leave the current cell at (2, 3). A shift of 1 on a header click arrives as value 2.
    const std::vector<Case> cases = {
        {"press", 1, 2, 0, {{100, 1150, 1, 2, 1, 0}, {100, 1157, 1, 2, 1, 0}}, 1, 2},
        {"drag", 2, 3, 0, {{100, 1154, 2, 3, 1, 0}}, 2, 3},
        {"drag", 2, 3, 0, {}, 2, 3},                         // the same cell again says nothing
        {"release", 2, 3, 0, {{100, 1150, 2, 3, 0, 0}}, 2, 3},
        {"drag", 0, 0, 0, {}, 2, 3},                         // no button held
        {"release", 0, 0, 0, {}, 2, 3},
        {"press", 9, 9, 0, {}, 2, 3},                        // outside the grid
        {"press", -1, 0, 0, {}, 2, 3},
        {"edit", 0, 4, 0, {{100, 1152, 0, 4, 0, 0}}, 2, 3},
        {"edit", 4, 0, 0, {}, 2, 3},
        {"header", 0, 3, 0, {{101, 1150, 3, 0, 1, 0}, {101, 1150, 3, 0, 0, 0}}, 2, 3},
        {"header", 0, 1, 1, {{101, 1150, 1, 0, 1, 2}, {101, 1150, 1, 0, 0, 2}}, 2, 3},
        {"header", 1, 4, 0, {{102, 1150, 0, 4, 1, 0}, {102, 1150, 0, 4, 0, 0}}, 2, 3},
        {"header", 1, 5, 0, {}, 2, 3},
        {"header", 2, 0, 0, {}, 2, 3},
        {"width", 1, 80, 0, {{101, 1163, 1, 0, 0, 80}}, 2, 3},
        {"width", 7, 80, 0, {}, 2, 3},
        {"width", 1, -3, 0, {}, 2, 3},
    };
    for (const Case& c : cases) {
        heard.clear();
        const std::string action = c.action;
        if (action == "press") grid_press(grid, c.a, c.b, c.c);
        else if (action == "drag") grid_drag(grid, c.a, c.b);
        else if (action == "release") grid_release(grid, c.a, c.b);
        else if (action == "edit") grid_edit_request(grid, c.a, c.b);
        else if (action == "header") header_click(grid, c.a, c.b, c.c);
        else if (action == "width") header_width_change(grid, c.a, c.b);
        SCOPED_TRACE(action + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        EXPECT_EQ(heard, c.expected);
        // No case expects -9, so a call that left its outputs untouched would fail here.
        int32_t column = -9, row = -9;
        grid_current_cell(grid, &column, &row);
        EXPECT_EQ(column, c.current_column);
        EXPECT_EQ(row, c.current_row);
    }
    // The width change was applied as well as reported, and the refused ones after it (column 7,
    // width -3) did not disturb it.
    EXPECT_EQ(send_message(grid, GRID_GET_WIDTH, 1, 0), 80);
}

TEST_F(GridControl, ShiftIsSeenWhileThePressIsReported) {
    int32_t shift_seen = -1;
    // A window procedure cannot capture a local variable, so this struct keeps a pointer to it in
    // a static, reached through `seen()`. After noting the shift state it hands the message on to
    // the host's usual procedure.
    struct Probe {
        static intptr_t proc(PlatformHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
            if (m == WM_COMMAND && high_word(wp) == GRID_N_BUTTON) *seen() = shift_key_state();
            return host_proc(w, m, wp, lp);
        }
        static int32_t*& seen() {
            static int32_t* s = nullptr;
            return s;
        }
    };
    Probe::seen() = &shift_seen;
    set_window_long(top, GWL_WNDPROC, reinterpret_cast<intptr_t>(&Probe::proc));
    grid_press(grid, 0, 0, 1);
    // The high bit of the 16-bit key state means held down, so the test looks at that bit alone.
    EXPECT_EQ(shift_seen & 0x8000, 0x8000);
    grid_press(grid, 0, 0, 0);
    EXPECT_EQ(shift_seen, 0);
    // The shift given to a press lasts for that press; nothing is left behind for later input.
    EXPECT_EQ(shift_key_state(), 0);
}

TEST_F(GridControl, ClicksOnTheWindowBecomePressAndRelease) {
    const PlatformRect r = cell(2, 1);
    // Taking the focus away first makes the click bring it back, so the order can be checked:
    // focus gained, button down, 1157, button up.
    set_focus(top);
    EXPECT_EQ(heard, (std::vector<Heard>{{100, 1156, 0, 0, 0, 0}}));
    heard.clear();
    inject_click(grid, r.left + 3, r.top + 3, BUTTON_LEFT, 0);
    const std::vector<Heard> expected = {{100, 1155, 0, 0, 0, 0},
                                         {100, 1150, 2, 1, 1, 0},
                                         {100, 1157, 2, 1, 1, 0},
                                         {100, 1150, 2, 1, 0, 0}};
    EXPECT_EQ(heard, expected);
    heard.clear();
    inject_click(grid, r.left + 3, r.top + 3, BUTTON_LEFT, INJECT_DOUBLE);
    ASSERT_FALSE(heard.empty());
    // Just the first report is compared: a double click must open with the edit request 1152, and
    // what follows it is left free.
    EXPECT_EQ(heard.front(), (Heard{100, 1152, 2, 1, 0, 0}));
}

// The positions are the view: the first column and row shown. Cells are
// placed from them, the scroll bars and the keyboard move them, and they
// stay inside the grid.
TEST_F(GridControl, TheViewFollowsPositionsScrollBarsAndKeys) {
    // Larger counts than the fixture's are needed, because four columns and five rows fit the
    // window and the view would have nowhere to go.
    send_message(grid, GRID_SET_COLUMNS, 20, 0);
    send_message(grid, GRID_SET_ROWS, 0, 100);
    // The row height comes from the font, so the expectations are computed from it. With a height
    // of 16, for example, 260 / 16 gives 16 whole rows and the last first row would be 84.
    const int32_t h = static_cast<int32_t>(send_message(grid, GRID_ROW_HEIGHT, 0, 0));
    // The view ends where the last page fills the 340 x 260 client area:
    // five 64-pixel columns, 260 / h rows.
    const int32_t last_row = 100 - 260 / h;
    // The column position travels in the first parameter and the row position in the second, as
    // with the two count messages.
    send_message(grid, GRID_SET_FIRST_POSITION, 2, 0);
    send_message(grid, GRID_SET_SECOND_POSITION, 0, 10);
    EXPECT_EQ(cell(2, 10).left, 0);
    EXPECT_EQ(cell(2, 10).top, 0);
    EXPECT_EQ(cell(1, 11).left, -64);
    EXPECT_EQ(cell(3, 11).top, h);
    int32_t column = -1, row = -1;
    // With the view at (2, 10), x = 70 lies in the second shown column (70 / 64 = 1), which is 2 +
    // 1 = 3, and y = h + 1 lies in the second shown row, 11.
    ASSERT_TRUE(grid_cell_at(grid, 70, h + 1, &column, &row));
    EXPECT_EQ(column, 3);
    EXPECT_EQ(row, 11);
    struct Case {
        uint32_t message;
        uintptr_t code;
        int32_t first_column, first_row;
    };
    // Each row starts where the one before it left the view. A thumb message carries its position
    // in the high word: 15 is taken as it is, 500 is cut to 15, since 20 columns less the 5 that
    // fit leave 15. Page up then goes back by those 5, to 10.
    const std::vector<Case> cases = {
        {WM_VSCROLL, SB_LINEDOWN, 2, 11},  {WM_VSCROLL, SB_LINEUP, 2, 10},
        {WM_HSCROLL, SB_LINEUP, 1, 10},    {WM_HSCROLL, make_wparam(SB_THUMBTRACK, 15), 15, 10},
        {WM_VSCROLL, SB_TOP, 15, 0},       {WM_VSCROLL, SB_LINEUP, 15, 0},
        {WM_VSCROLL, SB_BOTTOM, 15, last_row},   {WM_HSCROLL, make_wparam(SB_THUMBPOSITION, 500), 15, last_row},
        {WM_HSCROLL, SB_PAGEUP, 10, last_row},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + " " + std::to_string(c.code));
        send_message(grid, c.message, c.code, 0);
        EXPECT_EQ(send_message(grid, GRID_GET_FIRST_POSITION, 0, 0), c.first_column);
        EXPECT_EQ(send_message(grid, GRID_GET_SECOND_POSITION, 0, 0), c.first_row);
    }
    // A grid with a vertical bar shows the rows' range and the view on it.
    set_window_long(grid, GWL_STYLE, get_window_long(grid, GWL_STYLE) | WS_VSCROLL);
    // The count is unchanged, but sending it again after the style is added makes the grid set up
    // the new bar.
    send_message(grid, GRID_SET_ROWS, 0, 100);
    ScrollBarState bar{};
    ASSERT_TRUE(get_scroll_info(grid, SB_VERT, &bar));
    // The maximum is the last row's index, not the count.
    EXPECT_EQ(bar.maximum, 99);
    EXPECT_EQ(bar.position, last_row);
    EXPECT_GT(bar.page, 1);
    // Fewer rows than the view's first: the view moves back into the grid.
    send_message(grid, GRID_SET_ROWS, 0, 50);
    EXPECT_EQ(send_message(grid, GRID_GET_SECOND_POSITION, 0, 0), 50 - 260 / h);
    // The keyboard keeps the current cell in view.
    send_message(grid, GRID_SET_FIRST_POSITION, 0, 0);
    send_message(grid, GRID_SET_SECOND_POSITION, 0, 0);
    grid_press(grid, 0, 0, 0);
    grid_release(grid, 0, 0);
    for (int i = 0; i < 30; ++i) inject_key(grid, VK_DOWN, 0, 0, 0);
    grid_current_cell(grid, &column, &row);
    EXPECT_EQ(row, 30);
    EXPECT_GT(send_message(grid, GRID_GET_SECOND_POSITION, 0, 0), 0);
    // The whole of row 30 must be in view, not just its top edge.
    EXPECT_LE(cell(0, 30).bottom, 260);
    for (int i = 0; i < 30; ++i) inject_key(grid, VK_UP, 0, 0, 0);
    EXPECT_EQ(send_message(grid, GRID_GET_SECOND_POSITION, 0, 0), 0);
    // Pages, and the ends of a row.
    const int32_t page = 260 / h;
    struct Key {
        int32_t key, column, row, first_column;
    };
    // Run in order from row 0. End goes to column 19 and pulls the view to column 15, the last
    // position with five full columns; Home brings both back. The second Page Up at row 0 stays
    // there.
    for (const Key& k : std::vector<Key>{{VK_NEXT, 0, page, 0}, {VK_NEXT, 0, 2 * page, 0}, {VK_PRIOR, 0, page, 0},
                                         {VK_END, 19, page, 15}, {VK_HOME, 0, page, 0}, {VK_PRIOR, 0, 0, 0},
                                         {VK_PRIOR, 0, 0, 0}}) {
        inject_key(grid, k.key, 0, 0, 0);
        grid_current_cell(grid, &column, &row);
        EXPECT_EQ(std::make_pair(column, row), std::make_pair(k.column, k.row)) << k.key;
        EXPECT_EQ(send_message(grid, GRID_GET_FIRST_POSITION, 0, 0), k.first_column) << k.key;
    }
}

// A column's right edge dragged on the column header resizes the column
// as the pointer moves and reports the width when the button comes up; a
// press away from an edge is a header click.
TEST_F(GridControl, DraggingAColumnEdgeOnTheHeaderResizesTheColumn) {
    const int32_t edge = cell(1, 0).right;
    // The press is one pixel inside the edge and the width follows the distance moved from it: to
    // edge + 20 is 21 pixels, so 64 becomes 85. The host hears nothing until the release at edge +
    // 30 settles it at 95.
    inject_button(column_header, edge - 1, 5, BUTTON_LEFT, 1, 0);
    send_message(column_header, WM_MOUSEMOVE, MK_LBUTTON, make_lparam(edge + 20, 5));
    EXPECT_EQ(send_message(grid, GRID_GET_WIDTH, 1, 0), 64 + 21);
    EXPECT_TRUE(heard.empty());
    inject_button(column_header, edge + 30, 5, BUTTON_LEFT, 0, 0);
    EXPECT_EQ(send_message(grid, GRID_GET_WIDTH, 1, 0), 64 + 31);
    EXPECT_EQ(heard, (std::vector<Heard>{{101, 1163, 1, 0, 0, 64 + 31}}));
    // Back where it began: no change reported.
    heard.clear();
    const int32_t again = cell(1, 0).right;
    // This press falls on the edge itself and still takes hold of it, so the release without
    // movement gives neither a width report nor a header click.
    inject_button(column_header, again, 5, BUTTON_LEFT, 1, 0);
    inject_button(column_header, again, 5, BUTTON_LEFT, 0, 0);
    EXPECT_TRUE(heard.empty());
    inject_button(column_header, cell(2, 0).left + 20, 5, BUTTON_LEFT, 1, 0);
    inject_button(column_header, cell(2, 0).left + 20, 5, BUTTON_LEFT, 0, 0);
    EXPECT_EQ(heard, (std::vector<Heard>{{101, 1150, 2, 0, 1, 0}, {101, 1150, 2, 0, 0, 0}}));
}

TEST_F(GridControl, MessagesKeepCountsWidthsAndPositions) {
    EXPECT_EQ(send_message(grid, GRID_GET_COLUMNS, 0, 0), 4);
    EXPECT_EQ(send_message(grid, GRID_GET_ROWS, 0, 0), 5);
    // A negative count is stored as 0. The five rows are put back for the checks below.
    send_message(grid, GRID_SET_ROWS, 0, -7);
    EXPECT_EQ(send_message(grid, GRID_GET_ROWS, 0, 0), 0);
    send_message(grid, GRID_SET_ROWS, 0, 5);
    EXPECT_GE(send_message(grid, GRID_COLUMN_ROOM, 0, 0), 4);
    EXPECT_EQ(send_message(grid, GRID_COLUMN_ROOM, 20, 0), 20);
    send_message(grid, GRID_SET_WIDTH, 2, 30);
    EXPECT_EQ(send_message(grid, GRID_GET_WIDTH, 2, 0), 30);
    // A row height given stays through a new font; 0 gives the font's again.
    const int32_t font_height = static_cast<int32_t>(send_message(grid, GRID_ROW_HEIGHT, 0, 0));
    send_message(grid, GRID_SET_ROW_HEIGHT, 0, 31);
    send_message(grid, WM_SETFONT, stock_font(SYSTEM_FONT), 0);
    EXPECT_EQ(send_message(grid, GRID_ROW_HEIGHT, 0, 3), 31);
    send_message(grid, GRID_SET_ROW_HEIGHT, 0, 0);
    send_message(grid, WM_SETFONT, 0, 0);
    EXPECT_EQ(send_message(grid, GRID_ROW_HEIGHT, 0, 3), font_height);
    const PlatformRect c = cell(3, 2);
    const int32_t h = static_cast<int32_t>(send_message(grid, GRID_ROW_HEIGHT, 0, 2));
    // Columns 0 and 1 keep the 64-pixel default and column 2 was narrowed to 30, so column 3
    // starts at 158.
    EXPECT_EQ(c.left, 64 + 64 + 30);
    EXPECT_EQ(c.right, c.left + 64);
    EXPECT_EQ(c.top, 2 * h);
    EXPECT_EQ(c.bottom, 3 * h);
    send_message(grid, GRID_SET_FIRST_POSITION, 3, 0);
    send_message(grid, GRID_SET_SECOND_POSITION, 0, 3);
    // Every cell is in view already: the view stays where it is.
    EXPECT_EQ(send_message(grid, GRID_GET_FIRST_POSITION, 0, 0), 0);
    EXPECT_EQ(send_message(grid, GRID_GET_SECOND_POSITION, 0, 0), 0);
    EXPECT_EQ(static_cast<PlatformHandle>(send_message(grid, GRID_HEADER_WINDOW, 0, 0)), column_header);
    EXPECT_EQ(static_cast<PlatformHandle>(send_message(grid, GRID_HEADER_WINDOW, 1, 0)), row_header);
    // The message gives the address of the grid's own record, the one it fills for its reports, so
    // a value written to a reserved field must still be there after a press has used the record.
    auto* record = reinterpret_cast<GridNotification*>(send_message(grid, GRID_NOTIFICATION_RECORD, 0, 0));
    ASSERT_NE(record, nullptr);
    record->reserved[3] = 1234;
    grid_press(grid, 0, 0, 0);
    EXPECT_EQ(record->reserved[3], 1234);   // the grid keeps what it does not use
    send_message(grid, GRID_SHOW_MARK, 0, 0);
    EXPECT_FALSE(grid_mark_shown(grid));
    send_message(grid, GRID_SHOW_MARK, 1, 0);
    EXPECT_TRUE(grid_mark_shown(grid));
}

TEST_F(GridControl, TheEditorOpensOverTheCellAndGivesItsText) {
    const PlatformHandle editor = grid_attach_editor(grid, "EDIT", 0x44800180);
    ASSERT_NE(editor, 0u);
    EXPECT_EQ(static_cast<PlatformHandle>(send_message(grid, GRID_EDITOR_WINDOW, 0, 0)), editor);
    EXPECT_FALSE(is_visible(editor));
    // The last two arguments are column and row, so this asks for column 4 of a grid whose last
    // column is 3.
    EXPECT_FALSE(grid_begin_edit(grid, "", "", "", 0, 4, 0));   // no such cell
    ASSERT_TRUE(grid_begin_edit(grid, "12", "", "", 0, 1, 2));
    EXPECT_TRUE(is_visible(editor));
    EXPECT_EQ(get_focus(), editor);
    PlatformRect r;
    // The window rectangle is in screen coordinates, while `cell` answers in the grid's, so the
    // corner is converted before they are compared.
    get_window_rect(editor, &r);
    PlatformPoint p{r.left, r.top};
    screen_to_client(grid, &p);
    EXPECT_EQ(p.x, cell(1, 2).left);
    EXPECT_EQ(p.y, cell(1, 2).top);
    int32_t column, row;
    EXPECT_TRUE(grid_edit_cell(grid, &column, &row));
    EXPECT_EQ(column, 1);
    EXPECT_EQ(row, 2);
    inject_text(editor, "345");   // the whole text was selected: typing replaces it
    char text[GRID_TEXT_SIZE];
    send_message(grid, GRID_EDITOR_TEXT, 255, reinterpret_cast<intptr_t>(text));
    EXPECT_STREQ(text, "345");
    // The first parameter limits the characters copied, not counting the terminating zero: 2 gives
    // "34".
    send_message(grid, GRID_EDITOR_TEXT, 2, reinterpret_cast<intptr_t>(text));
    EXPECT_STREQ(text, "34");
    EXPECT_TRUE(grid_end_edit(grid));
    EXPECT_FALSE(is_visible(editor));
    // With no edit under way the call returns false and still writes its outputs, column -1 among
    // them.
    EXPECT_FALSE(grid_edit_cell(grid, &column, &row));
    EXPECT_EQ(column, -1);
    EXPECT_EQ(get_focus(), grid);
    // Ending twice is allowed; the second call reports that there was nothing to end.
    EXPECT_FALSE(grid_end_edit(grid));
}

TEST_F(GridControl, CellsHeadersAndTheMarkAreDrawnIntoTheTopLevel) {
    // Makes (0, 0) the current cell, so that the mark and the highlighted cell (1, 1) fall in
    // different places.
    grid_press(grid, 0, 0, 0);
    grid_release(grid, 0, 0);
    invalidate_tree(top);
    update_tree(top);
    const PixelFrame* f = window_frame(top);
    // Children have no image of their own to read here: their points are mapped into the top
    // level, whose store holds one palette index per pixel, row after row.
    auto at = [&](PlatformHandle child, int32_t x, int32_t y) {
        PlatformPoint p{x, y};
        map_window_points(child, top, &p, 1);
        return f->pixels[static_cast<size_t>(p.y) * f->width + p.x];
    };
    const uint8_t highlight = system_palette_index(hws_sys_colour(COLOR_HIGHLIGHT));
    const uint8_t window = system_palette_index(hws_sys_colour(COLOR_WINDOW));
    const uint8_t text = system_palette_index(hws_sys_colour(COLOR_WINDOWTEXT));
    const uint8_t face = system_palette_index(hws_sys_colour(COLOR_BTNFACE));
    const PlatformRect h = cell(1, 1), plain = cell(2, 3), current = cell(0, 0);
    EXPECT_EQ(at(grid, h.left + 1, h.top + 1), highlight);
    EXPECT_EQ(at(grid, plain.left + 1, plain.top + 1), window);
    // The cell's text is inked in its own rectangle.
    int32_t inked = 0;
    // The last row and column of pixels are left out, so that the lines between cells cannot be
    // counted as text.
    for (int32_t y = plain.top; y < plain.bottom - 1; ++y)
        for (int32_t x = plain.left; x < plain.right - 1; ++x) inked += at(grid, x, y) == text;
    EXPECT_GT(inked, 5);
    // The current cell's mark frames it.
    EXPECT_EQ(at(grid, current.left, current.top), system_palette_index(rgb_colour(0, 0, 0)));
    // A cell that is not the current one has plain background at its left edge, where the mark
    // would be.
    EXPECT_EQ(at(grid, plain.left, plain.top + 1), window);
    // Headers on the button face.
    EXPECT_EQ(at(column_header, cell(1, 0).left + 2, 1), face);
    EXPECT_EQ(at(row_header, 1, cell(0, 2).top + 2), face);
}

TEST_F(GridControl, DestroyingTheGridLeavesItsOperationsHarmless) {
    const PlatformHandle editor = grid_attach_editor(grid, "EDIT", 0x44800180);
    ASSERT_NE(editor, 0u);
    // The editor is the grid's child and goes with it. The calls below use the dead handle and
    // must answer false or 0.
    destroy_window(grid);
    EXPECT_FALSE(is_window(editor));
    EXPECT_FALSE(grid_press(grid, 0, 0, 0));
    EXPECT_FALSE(grid_begin_edit(grid, "", "", "", 0, 0, 0));
    EXPECT_FALSE(header_click(grid, 0, 0, 0));
    EXPECT_FALSE(header_width_change(grid, 0, 10));
    EXPECT_EQ(grid_attach_editor(grid, "EDIT", 0), 0u);
}

}  // namespace
