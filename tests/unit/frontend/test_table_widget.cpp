// The table widget on the grid control: WIDGET_TABLE's keywords and their
// refusals, the windows of a realised table, what each grid action does to
// the selection and which events it queues, in-place editing through the
// editor (stored, refused, abandoned), and the look the table gives each
// cell.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/messages.h"
#include "frontend/front_end.h"
#include "frontend/widgets/table_widget.h"
#include "frontend/widgets/widget_core.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/widgets/widget_events.h"
#include "frontend/widgets/widget_records.h"
#include "frontend/window_utilities.h"
#include "include/builtin_api.h"
#include "platform/frame_windows.h"
#include "platform/gdi_drawing.h"
#include "platform/system_facts.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"
#include "tests/unit/frontend/table_session_test.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// One queued table event: its type and its four fields (a refused entry
// carries its text instead of the first two).
struct Seen {
    int32_t type, a, b, c, d;
    std::string text;
    bool operator==(const Seen& o) const {
        return type == o.type && a == o.a && b == o.b && c == o.c && d == o.d && text == o.text;
    }
};

void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.type << ", " << s.a << ", " << s.b << ", " << s.c << ", " << s.d << ", \"" << s.text << "\"}";
}

class TableWidgetTest : public TableSessionTest {
protected:
    // The table made by the creation line, its realisation's events drained.
    WidgetRecord* make(const char* creation) {
        if (realise_table(creation) == nullptr) return nullptr;
        drain();
        return table;
    }
    std::vector<Seen> drain() {
        std::vector<Seen> out;
        WidgetRecord* top = table->top;
        while (top->queue_head != nullptr) {
            WidgetEvent* e = unlink_widget_event(top, nullptr, 0);
            Seen s{event_get_i16(e, EVENT_AT_TYPE), event_get_i32(e, 16), event_get_i32(e, 20), event_get_i32(e, 24),
                   event_get_i32(e, 28), ""};
            if (e->special_kind == EVENT_FOCUS) s = Seen{-5, event_get_i16(e, EVENT_AT_ENTER), 0, 0, 0, ""};
            if (s.type == TABLE_EVENT_INVALID_ENTRY) {
                StringDescriptor text{};
                std::memcpy(&text, e->image.bytes + EVENT_AT_TABLE_STR, sizeof text);
                s = Seen{s.type, 0, 0, event_get_i32(e, EVENT_AT_TABLE_STR_X), event_get_i32(e, EVENT_AT_TABLE_STR_Y),
                         std::string(text.text != nullptr ? text.text : "", text.length)};
            }
            out.push_back(s);
            release_event_records(e, e);
        }
        return out;
    }
    TableSelection selection() const { return table->kind_part.table_selection; }
    std::string cell_text(int32_t column, int32_t row) const {
        char buffer[GRID_TEXT_SIZE];
        table_cell_text(&table->kind_part.table_data, column, row, buffer, sizeof buffer);
        return buffer;
    }
    PlatformHandle editor() const { return static_cast<PlatformHandle>(send_message(grid, GRID_EDITOR_WINDOW, 0, 0)); }

};

constexpr int32_t SEL = TABLE_EVENT_CELL_SEL;
const Seen NONE{SEL, -1, -1, -1, -1, ""};

TEST_F(TableWidgetTest, CreationKeepsSizesLabelsWidthsAndAlignment) {
    ASSERT_NE(make("t = widget_table(b, value=indgen(3, 4), column_labels=['a', 'b', 'c'], column_widths=[40, 50], "
                   "alignment=2, /editable, /all_events)"),
              nullptr);
    EXPECT_EQ(table->requested_width, 3);
    EXPECT_EQ(table->requested_height, 4);
    EXPECT_EQ(table->scroll_width, 3);
    EXPECT_EQ(table->scroll_height, 4);
    EXPECT_TRUE(table->creation & CREATION_EDITABLE);
    EXPECT_TRUE(table->creation & CREATION_ALL_EVENTS);
    EXPECT_TRUE(table->kind_part.table_flags & TABLE_SHOW_COLUMN_LABELS);
    EXPECT_TRUE(table->kind_part.table_flags & TABLE_WIDTHS_ARRAY);
    // The grid shows every cell, the stored widths and the rest at the
    // default width; the headers are children 101 and 102 of the frame.
    EXPECT_EQ(send_message(grid, GRID_GET_COLUMNS, 0, 0), 3);
    EXPECT_EQ(send_message(grid, GRID_GET_ROWS, 0, 0), 4);
    EXPECT_EQ(send_message(grid, GRID_GET_WIDTH, 0, 0), 40);
    EXPECT_EQ(send_message(grid, GRID_GET_WIDTH, 1, 0), 50);
    EXPECT_EQ(send_message(grid, GRID_GET_WIDTH, 2, 0), reference_column_width(table->font));
    EXPECT_NE(child_by_id(table->window, TABLE_COLUMN_HEADER_ID), 0u);
    EXPECT_NE(child_by_id(table->window, TABLE_ROW_HEADER_ID), 0u);
    EXPECT_EQ(get_window_property(table->window, PROPERTY_WIDGET), table->id);
    EXPECT_EQ(selection().type, TABLE_SELECTION_CELL);
    EXPECT_EQ(cell_text(2, 3), "11");

    // Without a size or a value six columns and rows; no headers at all.
    ASSERT_NE(make("t = widget_table(b, /no_headers)"), nullptr);
    EXPECT_EQ(table->requested_width, TABLE_DEFAULT_CELLS);
    EXPECT_EQ(table->requested_height, TABLE_DEFAULT_CELLS);
    EXPECT_EQ(child_by_id(table->window, TABLE_COLUMN_HEADER_ID), 0u);
    // Scrolled: the visible cells, both scroll bars.
    ASSERT_NE(make("t = widget_table(b, xsize=10, ysize=20, x_scroll_size=3, y_scroll_size=4)"), nullptr);
    EXPECT_EQ(table->requested_width, 10);
    EXPECT_EQ(table->scroll_width, 3);
    EXPECT_EQ(table->scroll_height, 4);
    EXPECT_EQ(table->kind_part.table_state & (TABLE_HORIZONTAL_SCROLL | TABLE_VERTICAL_SCROLL),
              TABLE_HORIZONTAL_SCROLL | TABLE_VERTICAL_SCROLL);
    // Given visible rows only, the table shows its four columns (not six),
    // and the grid's client area holds them exactly, beside the row header.
    ASSERT_NE(make("t = widget_table(b, value=findgen(4, 12), column_widths=[30, 40, 50, 60], y_scroll_size=6)"),
              nullptr);
    EXPECT_EQ(table->scroll_width, 4);
    EXPECT_EQ(table->scroll_height, 6);
    PlatformRect client;
    get_client_rect(grid, &client);
    EXPECT_EQ(client.right, 30 + 40 + 50 + 60);
    // Rows of the table's row height, the same the table sized itself by;
    // one height given for every row is shown, at creation and later.
    EXPECT_EQ(send_message(grid, GRID_ROW_HEIGHT, 0, 0), control_height_for_font(table->font));
    EXPECT_EQ(client.bottom, 6 * control_height_for_font(table->font));
    ASSERT_NE(make("t = widget_table(b, value=findgen(2, 12), row_heights=25, y_scroll_size=4)"), nullptr);
    get_client_rect(grid, &client);
    EXPECT_EQ(send_message(grid, GRID_ROW_HEIGHT, 0, 5), 25);
    EXPECT_EQ(client.bottom, 4 * 25);
    run({"widget_control, t, row_heights=40"});
    EXPECT_EQ(send_message(grid, GRID_ROW_HEIGHT, 0, 5), 40);
}

TEST_F(TableWidgetTest, BadKeywordsAreRefused) {
    struct Case {
        const char* line;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"t = widget_table(b, alignment='x')", MC_TABLE_ALIGNMENT},
        {"t = widget_table(b, value=5)", MC_MUST_BE_ARRAY},
        {"t = widget_table(b, value=indgen(2, 2, 2))", MC_TABLE_VALUE_DIMENSIONS},
        {"t = widget_table(b, value=indgen(3), /column_major)", MC_TABLE_COLUMN_MAJOR},
        {"t = widget_table(b, column_labels='a')", MC_TABLE_LABEL_SCALAR},
        {"t = widget_table(b, row_labels=[1, 2])", MC_MUST_BE_STRING},
        {"t = widget_table(b, column_widths='wide')", MC_TABLE_SIZES_NUMERIC},
        {"t = widget_table(b, format=3)", MC_MUST_BE_STRING},
        {"t = widget_table(b, /slider_min)", MC_KEYWORD_NOT_ALLOWED},
        // More cells than an array holds: refused while the record is made.
        {"t = widget_table(b, xsize=100000, ysize=100000)", MC_COUNT_OVERFLOW},
    };
    run({"b = widget_base()"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int32_t code = 0;
        run({c.line}, &code);
        EXPECT_EQ(code, c.code);
    }
    // Nothing was made by the refused calls.
    WidgetRecord* top = widget_root.first_child;
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->first_child, nullptr);
}

TEST_F(TableWidgetTest, GridActionsSelectCellsAndReportThem) {
    ASSERT_NE(make("t = widget_table(b, value=indgen(3, 4), /all_events)"), nullptr);
    const PlatformHandle frame = table->window;
    struct Case {
        const char* action;
        int32_t a, b, c;
        std::vector<Seen> events;
        TableSelection selection;
    };
    const std::vector<Case> cases = {
        // A press shows no selection until the grid reports the cell.
        {"press", 1, 2, 0, {NONE, {SEL, 1, 2, 1, 2, ""}}, {TABLE_SELECTION_CELL, 1, 2, 1, 2}},
        // A drag extends from the anchor without moving it.
        {"drag", 2, 3, 0, {{SEL, 1, 2, 2, 3, ""}}, {TABLE_SELECTION_RECTANGLE, 1, 2, 2, 3}},
        {"drag", 0, 0, 0, {{SEL, 0, 0, 1, 2, ""}}, {TABLE_SELECTION_RECTANGLE, 0, 0, 1, 2}},
        {"release", 0, 0, 0, {}, {TABLE_SELECTION_RECTANGLE, 0, 0, 1, 2}},
        // Shift keeps the anchor (1, 2).
        {"press", 2, 0, 1, {NONE, {SEL, 1, 0, 2, 2, ""}}, {TABLE_SELECTION_RECTANGLE, 1, 0, 2, 2}},
        {"release", 2, 0, 0, {}, {TABLE_SELECTION_RECTANGLE, 1, 0, 2, 2}},
        // The keyboard moves the current cell: a new anchor.
        {"key", VK_DOWN, 0, 0, {{SEL, 2, 1, 2, 1, ""}}, {TABLE_SELECTION_CELL, 2, 1, 2, 1}},
        // With Shift the keyboard extends from the anchor.
        {"key", VK_LEFT, 0, INJECT_SHIFT, {{SEL, 1, 1, 2, 1, ""}}, {TABLE_SELECTION_RECTANGLE, 1, 1, 2, 1}},
        // Column headers select whole columns; extending, then ending.
        {"header", 0, 1, 0, {NONE, {SEL, 1, 0, 1, 3, ""}}, {TABLE_SELECTION_RECTANGLE, 1, 0, 1, 3}},
        {"header", 0, 2, 1, {NONE, {SEL, 1, 0, 2, 3, ""}}, {TABLE_SELECTION_RECTANGLE, 1, 0, 2, 3}},
        {"header", 0, 2, 0, {NONE}, {TABLE_SELECTION_CELL, -1, -1, -1, -1}},
        // A row header selects the row to its right end.
        {"header", 1, 3, 0, {NONE, {SEL, 0, 3, 2, 3, ""}}, {TABLE_SELECTION_RECTANGLE, 0, 3, 2, 3}},
        // A press on a cell ends the row selection.
        {"press", 0, 0, 0, {NONE, {SEL, 0, 0, 0, 0, ""}}, {TABLE_SELECTION_CELL, 0, 0, 0, 0}},
        {"release", 0, 0, 0, {}, {TABLE_SELECTION_CELL, 0, 0, 0, 0}},
        // The corner box where the headers meet selects nothing.
        {"corner", 0, 0, 0, {NONE}, {TABLE_SELECTION_CELL, -1, -1, -1, -1}},
        // A width changed on the column header.
        {"width", 1, 77, 0, {{TABLE_EVENT_COL_WIDTH, 1, 77, 0, 0, ""}}, {TABLE_SELECTION_CELL, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        const std::string action = c.action;
        SCOPED_TRACE(action + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        if (action == "press") grid_press(grid, c.a, c.b, c.c);
        else if (action == "drag") grid_drag(grid, c.a, c.b);
        else if (action == "release") grid_release(grid, c.a, c.b);
        else if (action == "key") inject_key(grid, c.a, 0, 0, static_cast<uint32_t>(c.c));
        else if (action == "header") header_click(grid, c.a, c.b, c.c);
        else if (action == "corner") inject_click(frame, 1, 1, BUTTON_LEFT, 0);
        else if (action == "width") header_width_change(grid, c.a, c.b);
        EXPECT_EQ(drain(), c.events);
        const TableSelection s = selection();
        EXPECT_EQ(s.type, c.selection.type);
        EXPECT_EQ(std::vector<int32_t>({s.left, s.top, s.right, s.bottom}),
                  std::vector<int32_t>({c.selection.left, c.selection.top, c.selection.right, c.selection.bottom}));
    }
    EXPECT_EQ(send_message(grid, GRID_GET_WIDTH, 1, 0), 77);

    // Without ALL_EVENTS the same actions change the selection silently.
    ASSERT_NE(make("t = widget_table(b, value=indgen(3, 4))"), nullptr);
    grid_press(grid, 2, 2, 0);
    grid_release(grid, 2, 2);
    header_click(grid, 0, 1, 0);
    EXPECT_EQ(drain(), std::vector<Seen>{});
    EXPECT_EQ(selection().left, 1);
    EXPECT_EQ(selection().bottom, 3);
    // WIDGET_CONTROL turns them on (and off again).
    run({"widget_control, t, /all_table_events"});
    grid_press(grid, 0, 1, 0);
    EXPECT_EQ(drain(), (std::vector<Seen>{NONE, {SEL, 0, 1, 0, 1, ""}}));
    run({"widget_control, t, all_table_events=0"});
    grid_release(grid, 0, 1);
    grid_press(grid, 2, 1, 0);
    EXPECT_EQ(drain(), std::vector<Seen>{});
}

TEST_F(TableWidgetTest, EditingStoresRefusesAndAbandons) {
    ASSERT_NE(make("t = widget_table(b, value=[[1.5, 2], [3, 4]], /editable, /all_events)"), nullptr);
    constexpr int32_t CH = TABLE_EVENT_CH;
    // The editor opens on the cell's edit text, selected; each typed
    // character (at the caret, at most the last index of the text) and
    // Enter are reported, then the text is stored.
    grid_edit_request(grid, 1, 0);
    ASSERT_TRUE(table->kind_part.table_state & TABLE_CELL_EDITING);
    char text[64];
    get_window_text(editor(), text, sizeof text);
    EXPECT_STREQ(text, "2");
    inject_text(editor(), "42\n");
    EXPECT_EQ(drain(), (std::vector<Seen>{{CH, 0, '4', 1, 0, ""}, {CH, 0, '2', 1, 0, ""}, {CH, 1, 13, 1, 0, ""}}));
    EXPECT_EQ(cell_text(1, 0), "42.0000");
    EXPECT_FALSE(table->kind_part.table_state & TABLE_CELL_EDITING);
    EXPECT_EQ(table->kind_part.table_data.edit_column, -1);

    // A text the numeric cell cannot take: reported with its text, not stored.
    grid_edit_request(grid, 0, 1);
    inject_text(editor(), "x\n");
    EXPECT_EQ(drain(), (std::vector<Seen>{{CH, 0, 'x', 0, 1, ""},
                                          {CH, 0, 13, 0, 1, ""},
                                          {TABLE_EVENT_INVALID_ENTRY, 0, 0, 0, 1, "x"}}));
    EXPECT_EQ(cell_text(0, 1), "3.00000");

    // A held key's character is reported once, though every repeat reaches
    // the editor.
    grid_edit_request(grid, 1, 1);
    inject_key(editor(), '7', '7', 3, 0);
    EXPECT_EQ(drain(), (std::vector<Seen>{{CH, 0, '7', 1, 1, ""}}));
    get_window_text(editor(), text, sizeof text);
    EXPECT_STREQ(text, "777");
    inject_key(editor(), VK_ESCAPE, 0x1B, 0, 0);

    // Escape abandons the edit; so does selecting another cell.
    for (const char* way : {"escape", "select"}) {
        SCOPED_TRACE(way);
        grid_edit_request(grid, 0, 0);
        inject_text(editor(), "9");
        if (std::string(way) == "escape") {
            inject_key(editor(), VK_ESCAPE, 0x1B, 0, 0);
        } else {
            grid_press(grid, 1, 1, 0);
            grid_release(grid, 1, 1);
        }
        EXPECT_FALSE(table->kind_part.table_state & TABLE_CELL_EDITING);
        EXPECT_EQ(cell_text(0, 0), "1.50000");
        drain();
    }
    // A table that is not editable opens no editor.
    ASSERT_NE(make("t = widget_table(b, value=[[1, 2], [3, 4]], /all_events)"), nullptr);
    grid_edit_request(grid, 0, 0);
    EXPECT_FALSE(table->kind_part.table_state & TABLE_CELL_EDITING);
    run({"widget_control, t, /editable"});
    grid_edit_request(grid, 0, 0);
    EXPECT_TRUE(table->kind_part.table_state & TABLE_CELL_EDITING);
}

// Cells with explicit formats are shown and edited through them, and the
// grid follows columns and rows inserted and deleted by WIDGET_CONTROL:
// (action, events, selection, texts of the first row's cells).
TEST_F(TableWidgetTest, FormatsInsertionAndDeletionUnderGridActions) {
    ASSERT_NE(make("t = widget_table(b, value=[[1.5, 2], [3, 4]], format=[['(F6.2)', '(I3)'], ['(E9.2)', '']], "
                   "/editable, /all_events)"),
              nullptr);
    constexpr int32_t CH = TABLE_EVENT_CH;
    struct Case {
        const char* action;
        const char* text;
        int32_t column, row;
        std::vector<Seen> events;
        TableSelection selection;
        std::vector<std::string> first_row;
    };
    const std::vector<Case> cases = {
        {"look", "", 0, 0, {}, {TABLE_SELECTION_CELL, 0, 0, 0, 0}, {"  1.50", "  2"}},
        {"edit", "3.25\n", 0, 0, {{CH, 2, '3', 0, 0, ""}, {CH, 0, '.', 0, 0, ""}, {CH, 1, '2', 0, 0, ""},
                                   {CH, 2, '5', 0, 0, ""}, {CH, 3, 13, 0, 0, ""}},
         {TABLE_SELECTION_CELL, 0, 0, 0, 0}, {"  3.25", "  2"}},
        {"edit", "7.6\n", 1, 0, {{CH, 0, '7', 1, 0, ""}, {CH, 0, '.', 1, 0, ""}, {CH, 1, '6', 1, 0, ""},
                                  {CH, 2, 13, 1, 0, ""},
                                  {TABLE_EVENT_INVALID_ENTRY, 0, 0, 1, 0, "7.6"}},
         {TABLE_SELECTION_CELL, 0, 0, 0, 0}, {"  3.25", "  2"}},
        {"line", "widget_control, t, insert_columns=1", 0, 0, {}, {TABLE_SELECTION_CELL, 0, 0, 0, 0},
         {"  3.25", "  2", "0.00000"}},
        {"press", "", 2, 1, {NONE, {SEL, 2, 1, 2, 1, ""}}, {TABLE_SELECTION_CELL, 2, 1, 2, 1}, {"  3.25", "  2", "0.00000"}},
        {"header", "", 2, 0, {NONE, {SEL, 2, 0, 2, 1, ""}}, {TABLE_SELECTION_RECTANGLE, 2, 0, 2, 1},
         {"  3.25", "  2", "0.00000"}},
        {"line", "widget_control, t, delete_rows=1, use_table_select=[0, 1, 0, 1]", 0, 0, {},
         {TABLE_SELECTION_RECTANGLE, 2, 0, 2, 1}, {"  3.25", "  2", "0.00000"}},
        {"press", "", 0, 1, {}, {TABLE_SELECTION_RECTANGLE, 2, 0, 2, 1}, {"  3.25", "  2", "0.00000"}},   // gone
        {"header", "", 0, 1, {NONE, {SEL, 0, 0, 2, 0, ""}}, {TABLE_SELECTION_RECTANGLE, 0, 0, 2, 0},
         {"  3.25", "  2", "0.00000"}},
    };
    for (const Case& c : cases) {
        const std::string action = c.action;
        SCOPED_TRACE(action + " " + c.text + " " + std::to_string(c.column) + " " + std::to_string(c.row));
        if (action == "edit") {
            grid_edit_request(grid, c.column, c.row);
            inject_text(editor(), c.text);
        } else if (action == "line") {
            run({c.text});
        } else if (action == "press") {
            grid_press(grid, c.column, c.row, 0);
            grid_release(grid, c.column, c.row);
        } else if (action == "header") {
            header_click(grid, c.row, c.column, 0);
        }
        EXPECT_EQ(drain(), c.events);
        const TableSelection s = selection();
        EXPECT_EQ(std::vector<int32_t>({s.type, s.left, s.top, s.right, s.bottom}),
                  std::vector<int32_t>({c.selection.type, c.selection.left, c.selection.top, c.selection.right,
                                        c.selection.bottom}));
        std::vector<std::string> texts;
        for (int32_t column = 0; column < static_cast<int32_t>(c.first_row.size()); ++column)
            texts.push_back(cell_text(column, 0));
        EXPECT_EQ(texts, c.first_row);
        EXPECT_EQ(send_message(grid, GRID_GET_COLUMNS, 0, 0), table->requested_width);
        EXPECT_EQ(send_message(grid, GRID_GET_ROWS, 0, 0), table->requested_height);
    }
}

TEST_F(TableWidgetTest, EachCellIsGivenItsTextAlignmentAndHighlight) {
    ASSERT_NE(make("t = widget_table(b, value=[[10, 20, 30], [40, 50, 60]], alignment=[[0, 1, 2], [3, 1, 0]])"),
              nullptr);
    struct Case {
        int32_t column, row;
        const char* text;
        int32_t alignment;
        bool highlighted;
    };
    header_click(grid, 1, 1, 0);   // row 1 selected
    const std::vector<Case> cases = {
        {0, 0, "10", GRID_ALIGN_LEFT, false},  {1, 0, "20", GRID_ALIGN_CENTRE, false},
        {2, 0, "30", GRID_ALIGN_RIGHT, false}, {0, 1, "40", GRID_ALIGN_LEFT, true},   // code 3 draws left
        {1, 1, "50", GRID_ALIGN_CENTRE, true}, {5, 5, "", GRID_ALIGN_LEFT, false},    // outside the table
    };
    GridNotification* n = table->kind_part.grid_notification;
    ASSERT_NE(n, nullptr);
    char buffer[GRID_TEXT_SIZE];
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
        n->code = GRID_N_CELL_LOOK;
        n->column = c.column;
        n->row = c.row;
        n->text = buffer;
        n->text_colour = n->background = 0;
        n->mark = 0;
        EXPECT_EQ(send_message(table->window, WM_COMMAND, make_wparam(TABLE_GRID_ID, GRID_N_CELL_LOOK),
                               reinterpret_cast<intptr_t>(n)),
                  0);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(n->alignment, c.alignment);
        EXPECT_EQ(n->background == hws_sys_colour(COLOR_HIGHLIGHT), c.highlighted);
    }
    // A notification the table does not know goes back unhandled, and a
    // frame without a table passes its messages on.
    n->code = 1199;
    EXPECT_EQ(send_message(table->window, WM_COMMAND, make_wparam(TABLE_GRID_ID, 1199), reinterpret_cast<intptr_t>(n)), 1);
    const PlatformHandle stray = create_window(0, "OrielTableFrame", "", WS_CHILD, 0, 0, 10, 10, table->window, 5, nullptr);
    set_window_long(stray, GWL_USERDATA, 0);
    EXPECT_EQ(table_frame_proc(stray, WM_COMMAND, make_wparam(TABLE_GRID_ID, GRID_N_CELL_LOOK), 0), 0);
    EXPECT_EQ(table_cell_editor_proc(stray, WM_CHAR, 'a', 0), 0);
}

TEST_F(TableWidgetTest, FocusTrackingAndDestruction) {
    ASSERT_NE(make("t = widget_table(b, value=indgen(2, 2), /kbrd_focus_events)"), nullptr);
    inject_focus(table->window);
    EXPECT_EQ(drain(), (std::vector<Seen>{{-5, 0, 0, 0, 0, ""}}));
    // The keyboard focus given to a table goes to its grid.
    run({"widget_control, t, /input_focus"});
    EXPECT_EQ(get_focus(), grid);
    EXPECT_EQ(drain(), (std::vector<Seen>{{-5, 1, 0, 0, 0, ""}}));
    // The pointer coming over the grid: a tracking event of the table.
    ASSERT_NE(make("t = widget_table(b, value=indgen(2, 2), /tracking_events)"), nullptr);
    inject_pointer(grid, 5, 5, 0);
    bool entered = false;
    for (WidgetEvent* e = table->top->queue_head; e != nullptr; e = e->next)
        entered = entered || (e->widget == table && e->special_kind == EVENT_TRACKING && event_get_i16(e, EVENT_AT_ENTER) == 1);
    EXPECT_TRUE(entered);
    drain();
    const PlatformHandle frame = table->window;
    run({"widget_control, t, /destroy"});
    EXPECT_FALSE(is_window(frame));
    EXPECT_EQ(run({"print, widget_info(t, /valid_id)"}), "           0\n");
}

// The headers are drawn by the table: the index without labels, the label
// when labels are shown, nothing for labels set but not shown.
TEST_F(TableWidgetTest, HeaderCellsShowIndicesLabelsOrNothing) {
    struct Case {
        const char* creation;
        bool inked;
    };
    const std::vector<Case> cases = {
        {"t = widget_table(b, value=indgen(2, 2))", true},
        {"t = widget_table(b, value=indgen(2, 2), column_labels=['Mass', 'Time'])", true},
        {"t = widget_table(b, value=indgen(2, 2), column_labels='')", false},
    };
    const uint8_t ink = system_palette_index(hws_sys_colour(COLOR_BTNTEXT));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.creation);
        ASSERT_NE(make(c.creation), nullptr);
        const PlatformHandle top = table->top->window, header = child_by_id(table->window, TABLE_COLUMN_HEADER_ID);
        invalidate_tree(top);
        update_tree(top);
        const PixelFrame* f = window_frame(top);
        GridCellRect cell{0, 0, {}};
        send_message(grid, GRID_CELL_RECT, 0, reinterpret_cast<intptr_t>(&cell));
        PlatformRect client;
        get_client_rect(header, &client);
        int32_t inked = 0;
        for (int32_t y = 2; y < client.bottom - 2; ++y)
            for (int32_t x = cell.rect.left + 2; x < cell.rect.right - 2; ++x) {
                PlatformPoint p{x, y};
                map_window_points(header, top, &p, 1);
                inked += f->pixels[static_cast<size_t>(p.y) * f->width + p.x] == ink;
            }
        EXPECT_EQ(inked > 3, c.inked);
    }
}

// Names given as expressions outlive the temporaries they came from.
TEST_F(TableWidgetTest, FontNamesAreCopiesOfTheirTexts) {
    ASSERT_NE(make("t = widget_table(b, font='Fix' + 'ed')"), nullptr);
    run({"widget_control, default_font='Cou' + 'rier'", "x = strarr(100) + 'filler text'"});
    const StringDescriptor& table_font = table->kind_part.font_name;
    EXPECT_EQ(std::string(table_font.text, table_font.length), "Fixed");
    EXPECT_EQ(std::string(default_font_name.text, default_font_name.length), "Courier");
    string_free(&default_font_name, 1);
    default_font_name = StringDescriptor{0, 0, nullptr};
}

}  // namespace
