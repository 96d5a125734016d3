// The table operations of the back end, reached through WIDGET_CONTROL and
// WIDGET_INFO: each operation on an unrealised and on a realised table and
// the state it leaves (size, value, per-cell alignment, labels, widths,
// selection, grid position, edit cell), structure tables in both
// orientations, and the refusals (bad sizes, a record that is not a
// table, selections outside the table).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/messages.h"
#include "frontend/widgets/table_operations.h"
#include "frontend/widgets/table_widget.h"
#include "frontend/widgets/widget_core.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/widgets/widget_records.h"
#include "include/builtin_api.h"
#include "platform/grid_control.h"
#include "platform/window_messages.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// Drives the table operations by running session lines and comparing the state they leave,
// flattened into short texts, with expected strings. A test calls make() for a fresh base and
// table, run() for an operation and the code of the message it raised, and then cells() or marks()
// to read the record and, once realised, the grid. The steps share `table`, `output` and the
// global `last_message_state`, so a result has to be checked before the next run() or make()
// replaces it. Most tests go through a list of cases twice, unrealised and then realised, because
// the state is held in the record first and partly in the grid window later.
class TableOperationsTest : public engine_test::SessionTest {
protected:
    // The widget tree is global, so the widgets go first, while the session that created them
    // still exists. A top-level left behind would also be found by the next test that looks at
    // widget_root.first_child.
    void TearDown() override {
        destroy_all_top_levels(1);
        SessionTest::TearDown();
    }
    // Runs the lines; the code of the last message they raised (0: none).
    int32_t run(const std::vector<const char*>& lines) {
        // Text from an earlier call must not satisfy a later search in `output`.
        output.clear();
        // The code is global and is reset by hand, so that lines raising nothing return 0 and not
        // the code of an earlier run.
        last_message_state.last_code = 0;
        run_lines(lines);
        // When several lines raise messages, the last one wins, so a test that expects a
        // particular code should pass the failing line last or alone.
        return last_message_state.last_code;
    }
    // The table the creation line makes, realised or not.
    WidgetRecord* make(const char* creation, bool realise) {
        // With the old top-levels gone, the base created next is the first child of widget_root,
        // which is where the lookup below expects it.
        destroy_all_top_levels(1);
        run({"b = widget_base()", creation});
        if (realise) run({"widget_control, b, /realize"});
        // The record is found by its place in the tree, not through the variable t. If the
        // creation line failed, the base has no child and the result is null, which callers catch
        // with ASSERT_NE before they use `table`.
        WidgetRecord* top = widget_root.first_child;
        table = top != nullptr ? top->first_child : nullptr;
        return table != nullptr && table->kind == WIDGET_TABLE_KIND ? table : nullptr;
    }
    // Joins the elements with single spaces; a null or undefined variable gives "-". Numbers are
    // cut to whole ones, so a width of 10.0 reads "10" and a fraction would be lost. Empty strings
    // still get their separators: 'a', '', 'b' becomes "a", two spaces, "b", which cells() relies
    // on to show unnamed columns.
    static std::string numbers(VariableRecord* v) {
        if (v == nullptr || v->type == TYPE_UNDEFINED) return "-";
        std::string out;
        const ElementView view = view_elements(v);
        for (int32_t i = 0; i < view.count; ++i) {
            if (i) out += ' ';
            out += v->type == TYPE_STRING ? engine_test::text_of(view.at<StringDescriptor>(i))
                                          : std::to_string(static_cast<int64_t>(view.number_at(i)));
        }
        return out;
    }
    // Size, value, alignment, column labels and widths (d: the default).
    std::string cells() {
        // Reads the record directly, except for the widths, which come from the same getter that
        // serves realised and unrealised tables.
        WidgetKindPart& k = table->kind_part;
        VariableRecord widths{};
        // The getter is called here without a WIDGET_INFO statement around it, so the flags are
        // set explicitly and not left as the last statement had them.
        set_table_parameter_flags(0);
        get_column_widths(table, &widths);
        std::string w = numbers(&widths);
        // The getter filled a local variable that nothing else will release; its numbers are
        // already copied into w.
        free_variable_value(&widths);
        // The default width depends on the font, so it is written as "d" to keep the expected
        // strings fixed. Both the list and the number are padded with spaces to match whole
        // entries, at the ends too: a default of 64 does not match inside 164. The leading space
        // shifts the padded text by one, so the position found there is the entry's first
        // character in w: in "10 64 20" it is 3. A width set to exactly the default also reads
        // "d", so the cases need widths that differ from it.
        const std::string d = std::to_string(reference_column_width(table->font));
        for (size_t at; (at = (" " + w + " ").find(" " + d + " ")) != std::string::npos;)
            w.replace(at, d.size(), "d");
        // Commas make empty labels visible: a, two unnamed columns, b and c read "a,,,b,c". A
        // label containing a space would be split, so the cases use labels without one.
        std::string labels = numbers(k.column_labels);
        for (char& c : labels)
            if (c == ' ') c = ',';
        // The size is the one the table shows, not the dimensions of its arrays. The two can
        // differ: a 3x2 table shrunk to 2x1 prints "2x1" and still lists six values.
        return std::to_string(table->requested_width) + "x" + std::to_string(table->requested_height) + " value " +
               numbers(k.table_data.value) + " | align " + numbers(k.cell_alignment) + " | labels " + labels +
               " | widths " + w;
    }
    // Selection corners, grid position and edit cell.
    std::string marks() {
        // The orders differ: selection and view give the column before the row, while the edit
        // cell gives the row before the column. The texts keep these orders, so edit_cell=[1, 2]
        // reads "edit 1 2", meaning row 1, column 2.
        int32_t l, t, r, b, p, q, row, column;
        get_table_selection_corners(table, &l, &t, &r, &b);
        get_grid_position(table, &p, &q);
        get_edit_cell(table, &row, &column);
        auto s = [](int32_t v) { return std::to_string(v); };
        return "selection " + s(l) + " " + s(t) + " " + s(r) + " " + s(b) + " | view " + s(p) + " " + s(q) +
               " | edit " + s(row) + " " + s(column);
    }
    // Belongs to the widget tree, not to the fixture. It is set by make() and dangles once its
    // top-level is destroyed.
    WidgetRecord* table = nullptr;
};

// Three columns by two rows, with the values 0 1 2 over 3 4 5. Each value occurs once and the
// second row of alignments is the first reversed, so an entry that moves to the wrong row or
// column shows up in the text.
const char* const SMALL_TABLE =
    "t = widget_table(b, value=indgen(3, 2), column_labels=['a', 'b', 'c'], alignment=[[0, 1, 2], [2, 1, 0]], "
    "column_widths=[10, 20, 30])";
// The text cells() gives for SMALL_TABLE. It serves as the check of the starting state and as the
// expected result of refused operations and of those that change nothing.
const char* const UNCHANGED =
    "3x2 value 0 1 2 3 4 5 | align 0 1 2 2 1 0 | labels a,b,c | widths 10 20 30";

// Each case starts from a new SMALL_TABLE, so the cases do not depend on their order. The size
// refusals cover a single dimension and the product: 2^20 columns by 2^9 rows make 2^29 cells.
// Selections ending at 2^31 - 1 guard the 32-bit arithmetic: from column 0, right - left + 1 would
// be 2^31, one more than an int32_t holds.
TEST_F(TableOperationsTest, OperationsChangeSizeValueAndPerCellArrays) {
    struct Case {
        const char* what;
        const char* operation;
        int32_t message;
        const char* state;
        const char* realised_state = nullptr;   // where the grid's widths differ
    };
    // Arrays are listed row by row. Two columns inserted at column 1 turn 0 1 2 over 3 4 5 into 0
    // 0 0 1 2 over 3 0 0 4 5; the new cells get value 0 and alignment 0, an empty label and the
    // default width. In the shrunk table the arrays stay three wide while two columns show, so
    // inserting one makes them four wide, 0 0 1 2 over 3 0 4 5, with a size of 3x2. Growing pads
    // the alignment with zeros but leaves the six values alone.
    const std::vector<Case> cases = {
        {"two columns inserted at column 1",
         "widget_control, t, insert_columns=2, use_table_select=[1, 0, 1, 0]", 0,
         "5x2 value 0 0 0 1 2 3 0 0 4 5 | align 0 0 0 1 2 2 0 0 1 0 | labels a,,,b,c | widths 10 d d 20 30"},
        {"a row appended", "widget_control, t, insert_rows=1", 0,
         "3x3 value 0 1 2 3 4 5 0 0 0 | align 0 1 2 2 1 0 0 0 0 | labels a,b,c | widths 10 20 30"},
        {"a row and a column at the start", "widget_control, t, insert_rows=1, insert_columns=1, "
                                            "use_table_select=[0, 0, 0, 0]",
         0, "4x3 value 0 0 0 0 0 0 1 2 0 3 4 5 | align 0 0 0 0 0 0 1 2 0 2 1 0 | labels ,a,b,c | widths d 10 20 30"},
        {"no rows inserted", "widget_control, t, insert_rows=0", 0, UNCHANGED},
        {"columns 1 and 2 deleted", "widget_control, t, /delete_columns, use_table_select=[1, 0, 2, 0]", 0,
         "1x2 value 0 3 | align 0 2 | labels a | widths 10"},
        {"columns from a negative left", "widget_control, t, /delete_columns, use_table_select=[-1, 0, 0, 0]", 0,
         "2x2 value 1 2 4 5 | align 1 2 1 0 | labels b,c | widths 20 30"},
        {"rows cut to the table", "widget_control, t, /delete_rows, use_table_select=[0, 1, 0, 9]", 0,
         "3x1 value 0 1 2 | align 0 1 2 | labels a,b,c | widths 10 20 30"},
        {"every row deleted: no value is left", "widget_control, t, /delete_rows, use_table_select=[0, 0, 2, 1]", 0,
         "3x0 value - | align - | labels a,b,c | widths 10 20 30"},
        {"rows beyond the table", "widget_control, t, /delete_rows, use_table_select=[0, 5, 0, 6]",
         MC_TABLE_DELETE_RANGE, UNCHANGED},
        {"no range at all", "widget_control, t, /delete_rows, use_table_select=[-1, -1, -1, -1]", MC_TABLE_DELETE_RANGE,
         UNCHANGED},
        {"grown to five columns", "widget_control, t, table_xsize=5", 0,
         "5x2 value 0 1 2 3 4 5 | align 0 1 2 0 0 2 1 0 0 0 | labels a,b,c,, | widths 10 20 30 d d"},
        {"shrunk: the arrays stay", "widget_control, t, table_xsize=2, table_ysize=1", 0,
         "2x1 value 0 1 2 3 4 5 | align 0 1 2 2 1 0 | labels a,b,c | widths 10 20"},
        {"a column inserted into a shrunk table: the hidden entries move along",
         "widget_control, t, table_xsize=2 & widget_control, t, insert_columns=1, use_table_select=[1, 0, 1, 0]", 0,
         "3x2 value 0 0 1 2 3 0 4 5 | align 0 0 1 2 2 0 1 0 | labels a,,b,c | widths 10 d 20"},
        // Selections that reach to the end of the numbers are cut to the table.
        {"columns deleted to the last number", "widget_control, t, /delete_columns, use_table_select=[1, 0, 2L^31 - 1, 0]",
         0, "1x2 value 0 3 | align 0 2 | labels a | widths 10"},
        {"a value written to the last number",
         "widget_control, t, set_value=[[7, 8], [9, 10]], use_table_select=[1, 0, 2L^31 - 1, 2L^31 - 1]", 0,
         "3x2 value 0 7 8 3 9 10 | align 0 1 2 2 1 0 | labels a,b,c | widths 10 20 30"},
        {"widths from the last number", "widget_control, t, column_widths=[5], use_table_select=[2L^31 - 1, 0, 2L^31 - 1, 0]",
         0, UNCHANGED},
        {"formats to the last number",
         "widget_control, t, format=replicate('', 3, 2) & widget_control, t, format='(I4)', "
         "use_table_select=[0, 0, 2L^31 - 1, 2L^31 - 1]",
         0, UNCHANGED},
        {"a negative size", "widget_control, t, table_xsize=-1", MC_TABLE_SIZE_RANGE, UNCHANGED},
        {"rows beyond the limit", "widget_control, t, table_ysize=2L^29", MC_TABLE_SIZE_RANGE, UNCHANGED},
        {"cells beyond the limit", "widget_control, t, table_xsize=2L^20, table_ysize=2L^9", MC_TABLE_SIZE_RANGE,
         UNCHANGED},
        {"columns inserted beyond the limit", "widget_control, t, insert_columns=2L^20", MC_TABLE_SIZE_RANGE,
         UNCHANGED},
        {"the alignment of one cell", "widget_control, t, alignment=2, use_table_select=[1, 1, 1, 1]", 0,
         "3x2 value 0 1 2 3 4 5 | align 0 1 2 2 2 0 | labels a,b,c | widths 10 20 30"},
        {"every cell aligned", "widget_control, t, alignment=1", 0,
         "3x2 value 0 1 2 3 4 5 | align 1 1 1 1 1 1 | labels a,b,c | widths 10 20 30"},
        {"widths from the row header on", "widget_control, t, column_widths=[40, 50], use_table_select=[-1, 0, 1, 0]", 0,
         "3x2 value 0 1 2 3 4 5 | align 0 1 2 2 1 0 | labels a,b,c | widths 40 50 30"},
        // One width for all: an unrealised table reports the default width.
        {"one width for a range", "widget_control, t, column_widths=7, use_table_select=[1, 0, 2, 0]", 0,
         "3x2 value 0 1 2 3 4 5 | align 0 1 2 2 1 0 | labels a,b,c | widths d d d",
         "3x2 value 0 1 2 3 4 5 | align 0 1 2 2 1 0 | labels a,b,c | widths 10 7 7"},
        {"labels replaced", "widget_control, t, column_labels=['x', 'y']", 0,
         "3x2 value 0 1 2 3 4 5 | align 0 1 2 2 1 0 | labels x,y | widths 10 20 30"},
        {"a value set into cells", "widget_control, t, set_value=[[7, 8], [9, 10]], use_table_select=[1, 0, 2, 1]", 0,
         "3x2 value 0 7 8 3 9 10 | align 0 1 2 2 1 0 | labels a,b,c | widths 10 20 30"},
    };
    for (bool realised : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (realised ? " (realised)" : ""));
            ASSERT_NE(make(SMALL_TABLE, realised), nullptr);
            // A wrong starting state stops the test here, so that it is not mistaken for an effect
            // of the operation.
            ASSERT_EQ(cells(), UNCHANGED);
            // The operation is one line, even where it holds two statements joined by &, and the
            // code is that of the last message raised.
            EXPECT_EQ(run({c.operation}), c.message) << output;
            EXPECT_EQ(cells(), realised && c.realised_state ? c.realised_state : c.state);
            // Widths given from column -1 on start with the row header's.
            EXPECT_EQ(table->kind_part.row_header_width, std::strstr(c.operation, "[-1, 0, 1, 0]") ? 40 : 0);
            // The window queried below belongs to a realised table; for an unrealised one the
            // record is all there is to check.
            if (!realised) continue;
            // The grid shows the table's size.
            const PlatformHandle grid = table_grid_window(table);
            // The size is held twice, in the record and in the grid, and an operation has to
            // change both together. The two counts are compared after refused operations as well.
            EXPECT_EQ(send_message(grid, GRID_GET_COLUMNS, 0, 0), table->requested_width);
            EXPECT_EQ(send_message(grid, GRID_GET_ROWS, 0, 0), table->requested_height);
        }
    }
}

// A table larger than its view, so that the grid can scroll.
const char* const SCROLLED_TABLE =
    "t = widget_table(b, value=indgen(3, 2), xsize=20, ysize=20, x_scroll_size=3, y_scroll_size=3)";

// Runs each operation on both forms of the table and expects no message from either: setting the
// selection, view or edit cell before realisation is accepted quietly, though marks() does not
// show it.
TEST_F(TableOperationsTest, SelectionViewAndEditingNeedTheGrid) {
    struct Case {
        const char* what;
        const char* operation;
        const char* unrealised;
        const char* realised;
    };
    // Corners given in reverse are put in order: [2, 1, 0, 0] is reported as 0 0 2 1. A negative
    // view coordinate becomes 0 on its own, so [-4, 1] gives 0 1. The last case differs from the
    // others in that a selection passed along with an attribute is stored in the record, and so
    // shows even without a grid.
    const std::vector<Case> cases = {
        {"nothing done", "x = 0", "selection 0 0 0 0 | view 0 0 | edit -1 -1",
         "selection 0 0 0 0 | view 0 0 | edit -1 -1"},
        {"a selection set", "widget_control, t, set_table_select=[2, 1, 0, 0]",
         "selection 0 0 0 0 | view 0 0 | edit -1 -1", "selection 0 0 2 1 | view 0 0 | edit -1 -1"},
        {"the view set", "widget_control, t, set_table_view=[1, 2]", "selection 0 0 0 0 | view 0 0 | edit -1 -1",
         "selection 0 0 0 0 | view 1 2 | edit -1 -1"},
        {"a negative view", "widget_control, t, set_table_view=[-4, 1]", "selection 0 0 0 0 | view 0 0 | edit -1 -1",
         "selection 0 0 0 0 | view 0 1 | edit -1 -1"},
        {"a cell edited", "widget_control, t, edit_cell=[1, 2]", "selection 0 0 0 0 | view 0 0 | edit -1 -1",
         "selection 0 0 0 0 | view 0 0 | edit 1 2"},
        {"a selection given with an attribute", "widget_control, t, alignment=1, use_table_select=[1, 0, 2, 1]",
         "selection 1 0 2 1 | view 0 0 | edit -1 -1", "selection 1 0 2 1 | view 0 0 | edit -1 -1"},
    };
    for (bool realised : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (realised ? " (realised)" : ""));
            ASSERT_NE(make(SCROLLED_TABLE, realised), nullptr);
            EXPECT_EQ(run({c.operation}), 0) << output;
            EXPECT_EQ(marks(), realised ? c.realised : c.unrealised);
        }
    }
    // Without an edit in progress the editor has no selection.
    for (bool realised : {false, true}) {
        // Start and length begin at 0 so that the expected -1 and -1 can only come from the
        // getter, which must write both although no cell is being edited.
        ASSERT_NE(make(SCROLLED_TABLE, realised), nullptr);
        int32_t start = 0, length = 0;
        get_editor_selection(table, &start, &length);
        EXPECT_EQ(std::make_pair(start, length), std::make_pair(-1, -1));
    }
    // The view kept while unrealised is the grid's once realised.
    ASSERT_NE(make(SCROLLED_TABLE, false), nullptr);
    // The position is set while no grid exists and must be handed over when realisation creates
    // one. marks() gives "view 0 0" for such a table until then, so the check has to follow the
    // realisation.
    run({"widget_control, t, set_table_view=[2, 1]", "widget_control, b, /realize"});
    EXPECT_EQ(marks(), "selection 0 0 0 0 | view 2 1 | edit -1 -1");
    // The editor's selection while a cell is edited, and after.
    run({"widget_control, t, set_value=12345, use_table_select=[1, 1, 1, 1]", "widget_control, t, edit_cell=[1, 1]",
         "widget_control, t, set_text_select=[1, 2]", "print, widget_info(t, /text_select)"});
    // The selection is an offset and a length inside the text 12345 of the edited cell, so the
    // query returns the pair that was set.
    EXPECT_NE(output.find("1           2"), std::string::npos) << output;
    // Writing to cell 0, 0 must not end the edit in progress at row 1, column 1, which the query
    // still reports.
    run({"widget_control, t, set_value=[[1]], use_table_select=[0, 0, 0, 0]", "print, widget_info(t, /table_edit_cell)"});
    EXPECT_NE(output.find("1           1"), std::string::npos) << output;
}

// Widths have to travel with their columns. Deleting columns 1 and 2 of 10 20 30 40 50 leaves 10
// 40 50, and inserting two at column 1 then gives 10 d d 40 50, where d is the default width.
TEST_F(TableOperationsTest, RealisedColumnsKeepTheirWidthsThroughInsertionAndDeletion) {
    ASSERT_NE(make("t = widget_table(b, value=indgen(5, 2), column_widths=[10, 20, 30, 40, 50])", true), nullptr);
    const PlatformHandle grid = table_grid_window(table);
    // Asks the grid itself, not the record, and fetches the column count anew on each pass because
    // the operations between the calls change it.
    auto widths = [&] {
        std::string out;
        for (int32_t c = 0; c < send_message(grid, GRID_GET_COLUMNS, 0, 0); ++c)
            out += std::to_string(send_message(grid, GRID_GET_WIDTH, static_cast<uintptr_t>(c), 0)) + " ";
        return out;
    };
    run({"widget_control, t, /delete_columns, use_table_select=[1, 0, 2, 1]"});
    EXPECT_EQ(widths(), "10 40 50 ");
    const std::string d = std::to_string(reference_column_width(table->font));
    run({"widget_control, t, insert_columns=2, use_table_select=[1, 0, 1, 0]"});
    EXPECT_EQ(widths(), "10 " + d + " " + d + " 40 50 ");
    // The query reads the grid, in the units asked for.
    run({"print, widget_info(t, /column_widths, use_table_select=[3, 0, 4, 0])"});
    // After the insertion, columns 3 and 4 are the ones that were 40 and 50 wide at the start, so
    // the query also shows that its range counts the columns as they stand now.
    EXPECT_NE(output.find("40.0000      50.0000"), std::string::npos) << output;
}

// Follows the source of the heights through its stages: the font's control height for each row at
// first, then one height per row from an array, or the same for all rows from a scalar, and after
// realisation the height the grid uses.
TEST_F(TableOperationsTest, RowHeightsAreKeptAndReportedUntilTheGridShowsThem) {
    ASSERT_NE(make(SMALL_TABLE, false), nullptr);
    const std::string plain = std::to_string(control_height_for_font(table->font));
    auto heights = [&] {
        // The getter fills this local variable, so its value is freed once the text has been taken
        // from it.
        VariableRecord out{};
        set_table_parameter_flags(0);
        get_row_heights(table, &out);
        std::string text = numbers(&out);
        free_variable_value(&out);
        return text;
    };
    EXPECT_EQ(heights(), plain + " " + plain);
    run({"widget_control, t, row_heights=[30, 40]"});
    EXPECT_EQ(heights(), "30 40");
    run({"widget_control, t, row_heights=25"});
    EXPECT_EQ(heights(), "25 25");
    run({"widget_control, b, /realize"});
    const PlatformHandle grid = table_grid_window(table);
    // The expected height is read from the grid and not written as a number. The grid is asked for
    // a single row height, so the getter must repeat it for both rows, whatever was set before
    // realisation.
    const std::string shown = std::to_string(send_message(grid, GRID_ROW_HEIGHT, 0, 0));
    EXPECT_EQ(heights(), shown + " " + shown);
}

// A structure is one row of the table, or one column with /column_major, and its tags run the
// other way. Deleting or inserting along the tags would change the structure's definition, so it
// is refused and the three elements stay. Along the elements it works: deleting columns 1 to 2 of
// the column-major table leaves one element, and inserting two rows into the row-major one makes
// five.
TEST_F(TableOperationsTest, StructureTablesChangeOnlyWholeElements) {
    struct Case {
        const char* what;
        const char* creation;
        const char* operation;
        int32_t message;
        // Structures left in the value afterwards; 3 where the operation is refused.
        int32_t elements;
    };
    const char* const rows = "t = widget_table(b, value=replicate({n: 0, s: ''}, 3))";
    const char* const columns = "t = widget_table(b, value=replicate({n: 0, s: ''}, 3), /column_major)";
    const std::vector<Case> cases = {
        {"rows deleted", rows, "widget_control, t, /delete_rows, use_table_select=[0, 1, 0, 1]", 0, 2},
        {"columns deleted row-major", rows, "widget_control, t, /delete_columns, use_table_select=[0, 0, 0, 0]",
         MC_TABLE_DELETE_RANGE, 3},
        {"rows deleted column-major", columns, "widget_control, t, /delete_rows, use_table_select=[0, 0, 0, 0]",
         MC_TABLE_DELETE_RANGE, 3},
        {"columns deleted column-major", columns, "widget_control, t, /delete_columns, use_table_select=[1, 0, 2, 0]",
         0, 1},
        {"rows inserted", rows, "widget_control, t, insert_rows=2", 0, 5},
        {"columns inserted row-major", rows, "widget_control, t, insert_columns=1", MC_TABLE_INSERT_DIRECTION, 3},
        {"rows inserted column-major", columns, "widget_control, t, insert_rows=1", MC_TABLE_INSERT_DIRECTION, 3},
        {"columns inserted column-major", columns, "widget_control, t, insert_columns=1", 0, 4},
    };
    for (bool realised : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (realised ? " (realised)" : ""));
            ASSERT_NE(make(c.creation, realised), nullptr);
            EXPECT_EQ(run({c.operation}), c.message) << output;
            // Fetched after the operation, since changing the number of elements may replace the
            // value's record.
            const VariableRecord* v = table->kind_part.table_data.value;
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->value.array.descriptor->element_count, c.elements);
        }
    }
}

// Each request must be turned down before anything is written, so the whole text of cells() is
// compared and not just the part the keyword concerns.
TEST_F(TableOperationsTest, RefusalsLeaveTheTableAsItWas) {
    struct Case {
        const char* what;
        const char* operation;
        int32_t message;
    };
    // One code covers a negative cell, a reversed rectangle and one wholly outside the table; a
    // rectangle that is partly outside is cut to the table instead, as the cases with large
    // selections show. Reversed corners are refused when reading cells, though set_table_select
    // accepts them. A scalar value needs a selection to say which cells take it, and a format for
    // one cell needs an existing array of formats, which SMALL_TABLE does not have.
    const std::vector<Case> cases = {
        {"a cell with a negative column", "widget_control, t, get_value=v, use_table_select=[-1, 0, -1, 0]",
         MC_TABLE_CELL_NEGATIVE},
        {"a reversed rectangle", "widget_control, t, get_value=v, use_table_select=[2, 0, 1, 1]", MC_TABLE_CELL_NEGATIVE},
        {"a rectangle wholly outside", "widget_control, t, get_value=v, use_table_select=[5, 5, 6, 6]",
         MC_TABLE_CELL_NEGATIVE},
        {"a selection of three numbers", "widget_control, t, set_value=1, use_table_select=[1, 2, 3]", MC_MUST_BE_KIND},
        {"a selection value of three numbers", "widget_control, t, set_table_select=[1, 2, 3]", MC_MUST_BE_KIND},
        {"a selection value of texts", "widget_control, t, set_table_select=['1', '2', '3', '4']", MC_MUST_BE_KIND},
        {"a scalar value for the whole table", "widget_control, t, set_value=5", MC_MUST_BE_ARRAY},
        {"a value of three dimensions", "widget_control, t, set_value=intarr(2, 2, 2)", MC_TABLE_VALUE_DIMENSIONS},
        {"a numeric alignment only", "widget_control, t, alignment='left'", MC_TABLE_ALIGNMENT},
        {"labels must be texts", "widget_control, t, column_labels=[1, 2]", MC_MUST_BE_STRING},
        {"widths must be numbers", "widget_control, t, column_widths='wide'", MC_TABLE_SIZES_NUMERIC},
        {"a format of a cell without a formats array", "widget_control, t, format='(I3)', use_table_select=[0, 0, 0, 0]",
         MC_TABLE_FORMATS},
    };
    for (bool realised : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (realised ? " (realised)" : ""));
            ASSERT_NE(make(SMALL_TABLE, realised), nullptr);
            EXPECT_EQ(run({c.operation}), c.message) << output;
            EXPECT_EQ(cells(), UNCHANGED);
        }
    }
}

// Calls the back end's entries directly with a button, so the refusal has to come from the entries
// themselves and not from the WIDGET_CONTROL or WIDGET_INFO statements that normally lead to them.
TEST_F(TableOperationsTest, TheSlotsRefuseARecordThatIsNotATable) {
    run({"b = widget_base()", "k = widget_button(b, value='k')"});
    WidgetRecord* button = widget_root.first_child->first_child;
    // The calls below prove something only if the record really is of another kind, so the test
    // stops here if it is not.
    ASSERT_EQ(button->kind, WIDGET_BUTTON_KIND);
    const WindowSystemOps& ops = window_system_ops;
    int32_t a, b, c, d;
    // Starts out undefined; the final check uses it to show that the widths entry refused before
    // it wrote a result.
    VariableRecord out{};
    // The value entries are arrays indexed by widget kind, so the table's index is paired with a
    // button's record on purpose. A null record must end in the same message as a wrong one.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"get value", [&] { ops.get_value[WIDGET_TABLE_KIND](button); }},
        {"set value", [&] { ops.set_value[WIDGET_TABLE_KIND](button); }},
        {"get value of none", [&] { ops.get_value[WIDGET_TABLE_KIND](nullptr); }},
        {"selection", [&] { ops.table_selection(button, &a, &b, &c, &d); }},
        {"widths", [&] { ops.table_column_widths(button, &out); }},
        {"size", [&] { ops.table_set_size(button, 1, 4, 0, 0); }},
        {"deletion", [&] { ops.table_delete(button, 1, 0); }},
        {"insertion", [&] { ops.table_insert(button, 1, 1, 0, 0); }},
        {"attributes", [&] { ops.table_apply_attributes(button); }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        // Each call has to leave by raising the message; the helper catches that and hands back
        // its code, so the remaining calls still run.
        EXPECT_EQ(engine_test::scoped_unwind_code(call), MC_NOT_A_TABLE);
    }
    EXPECT_EQ(out.type, TYPE_UNDEFINED);
}

// A table created from a size alone has no value. Reading it is not an error: no message is raised
// and the variable ends up undefined.
TEST_F(TableOperationsTest, ATableWithoutAValueReadsAsUndefined) {
    ASSERT_NE(make("t = widget_table(b, xsize=2, ysize=2)", false), nullptr);
    EXPECT_EQ(run({"widget_control, t, get_value=v", "help, v"}), 0) << output;
    EXPECT_NE(output.find("UNDEFINED"), std::string::npos) << output;
    // The first array given becomes the value, the shown size stays.
    EXPECT_EQ(run({"widget_control, t, set_value=[[1, 2], [3, 4]]", "widget_control, t, get_value=v", "print, v"}), 0);
    EXPECT_NE(output.find("1       2"), std::string::npos) << output;
    // The first three characters of the text are the size, which is enough here because both
    // numbers have one digit.
    EXPECT_EQ(cells().substr(0, 3), "2x2");
}

}  // namespace
