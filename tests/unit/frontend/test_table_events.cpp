// A table driven through its grid as a user would: what each action makes
// WIDGET_EVENT return (the event structures' names, tags and values), and
// event routines that destroy the table or its top-level while its events
// are being served.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/widgets/table_widget.h"
#include "frontend/widgets/widget_core.h"
#include "frontend/widgets/widget_records.h"
#include "platform/grid_control.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"
#include "frontend/front_end.h"
#include "tests/unit/frontend/table_session_test.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

class TableEventsTest : public TableSessionTest {
protected:
    void SetUp() override {
        TableSessionTest::SetUp();
        // Each event: its structure's name and every tag's value.
        write("show.pro",
              "pro show, ev\n"
              "  n = tag_names(ev)\n"
              "  s = tag_names(ev, /structure_name)\n"
              "  for i = 3, n_elements(n) - 1 do begin\n"
              "    x = ev.(i)\n"
              "    if (size(x))[1] eq 1 then x = fix(x)\n"
              "    s = s + ' ' + n[i] + '=' + strtrim(string(x), 2)\n"
              "  endfor\n"
              "  print, s\n"
              "end\n");
    }
    // The table made by the creation line in a realised base b.
    WidgetRecord* make(const char* creation) { return realise_table(creation); }
    // Every queued event, shown by show.pro, one line each.
    std::string events() {
        std::string shown = run({"repeat begin & ev = widget_event(b, /nowait) & if ev.id ne 0 then show, ev & endrep until ev.id eq 0"});
        const std::string compiled = "% Compiled routine: SHOW.\n";
        if (shown.rfind(compiled, 0) == 0) shown.erase(0, compiled.size());
        return shown;
    }
    PlatformHandle editor() const { return static_cast<PlatformHandle>(send_message(grid, GRID_EDITOR_WINDOW, 0, 0)); }

};

TEST_F(TableEventsTest, GridActionsArriveAsTheirEventStructures) {
    ASSERT_NE(make("t = widget_table(b, value=[[1.5, 2], [3, 4]], /editable, /all_events)"), nullptr);
    struct Case {
        const char* action;
        int32_t a, b;
        const char* text;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"press", 1, 1, "",
         "WIDGET_TABLE_CELL_SEL TYPE=4 SEL_LEFT=-1 SEL_TOP=-1 SEL_RIGHT=-1 SEL_BOTTOM=-1\n"
         "WIDGET_TABLE_CELL_SEL TYPE=4 SEL_LEFT=1 SEL_TOP=1 SEL_RIGHT=1 SEL_BOTTOM=1\n"},
        {"drag", 0, 0, "", "WIDGET_TABLE_CELL_SEL TYPE=4 SEL_LEFT=0 SEL_TOP=0 SEL_RIGHT=1 SEL_BOTTOM=1\n"},
        {"release", 0, 0, "", ""},
        {"press", 1, 0, "", "WIDGET_TABLE_CELL_SEL TYPE=4 SEL_LEFT=-1 SEL_TOP=-1 SEL_RIGHT=-1 SEL_BOTTOM=-1\n"
         "WIDGET_TABLE_CELL_SEL TYPE=4 SEL_LEFT=1 SEL_TOP=0 SEL_RIGHT=1 SEL_BOTTOM=0\n"},
        {"release", 1, 0, "", ""},
        {"header", 0, 0, "",
         "WIDGET_TABLE_CELL_SEL TYPE=4 SEL_LEFT=-1 SEL_TOP=-1 SEL_RIGHT=-1 SEL_BOTTOM=-1\n"
         "WIDGET_TABLE_CELL_SEL TYPE=4 SEL_LEFT=0 SEL_TOP=0 SEL_RIGHT=0 SEL_BOTTOM=1\n"},
        {"width", 1, 61, "", "WIDGET_TABLE_COL_WIDTH TYPE=7 COL=1 WIDTH=61\n"},
        // Typed characters, Enter, the text stored.
        {"edit", 1, 0, "5\n", "WIDGET_TABLE_CH TYPE=0 OFFSET=0 CH=53 X=1 Y=0\nWIDGET_TABLE_CH TYPE=0 OFFSET=0 CH=13 X=1 Y=0\n"},
        // A text the cell cannot take comes back with the text.
        {"edit", 0, 1, "q\n",
         "WIDGET_TABLE_CH TYPE=0 OFFSET=0 CH=113 X=0 Y=1\nWIDGET_TABLE_CH TYPE=0 OFFSET=0 CH=13 X=0 Y=1\n"
         "WIDGET_TABLE_INVALID_ENTRY TYPE=8 STR=q X=0 Y=1\n"},
        // Escape abandons the edit and reports nothing.
        {"escape", 0, 0, "8", "WIDGET_TABLE_CH TYPE=0 OFFSET=2 CH=56 X=0 Y=0\n"},
        // The Delete key and a click in the editor report its selection.
        {"delete", 1, 1, "", "WIDGET_TABLE_DEL TYPE=2 OFFSET=0 LENGTH=1 X=1 Y=1\n"},
        {"click", 0, 0, "", "WIDGET_TABLE_TEXT_SEL TYPE=3 OFFSET=0 LENGTH=0 X=0 Y=0\n"},
    };
    // The header last clicked is shared by every table: column 1 first, so
    // that a click on column 0 clears the selection whatever ran before.
    header_click(grid, 0, 1, 0);
    grid_press(grid, 0, 0, 0);
    grid_release(grid, 0, 0);
    events();
    for (const Case& c : cases) {
        const std::string action = c.action;
        SCOPED_TRACE(action + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        if (action == "press") grid_press(grid, c.a, c.b, 0);
        else if (action == "drag") grid_drag(grid, c.a, c.b);
        else if (action == "release") grid_release(grid, c.a, c.b);
        else if (action == "header") header_click(grid, c.a, c.b, 0);
        else if (action == "width") header_width_change(grid, c.a, c.b);
        else if (action == "edit" || action == "escape" || action == "delete" || action == "click") {
            grid_edit_request(grid, c.a, c.b);
            inject_text(editor(), c.text);
            if (action == "escape") inject_key(editor(), VK_ESCAPE, 0x1B, 0, 0);
            if (action == "click") {
                inject_click(editor(), 1, 1, BUTTON_LEFT, 0);
                inject_key(editor(), VK_ESCAPE, 0x1B, 0, 0);
            }
            if (action == "delete") {
                inject_key(editor(), VK_DELETE, 0, 0, 0);
                inject_key(editor(), VK_ESCAPE, 0x1B, 0, 0);
            }
        }
        EXPECT_EQ(events(), c.shown);
    }
    EXPECT_EQ(run({"widget_control, t, get_value=v", "print, v"}), "      1.50000      5.00000\n      3.00000      4.00000\n");
}

// Event routines (procedures and functions, of the table or of its base)
// that destroy the table or the whole top-level, at each kind of event;
// events still queued for the dead widgets are dropped.
TEST_F(TableEventsTest, EventRoutinesMayDestroyTheTableOrItsTopLevel) {
    write("kill_top.pro", "pro kill_top, ev\n  widget_control, ev.top, /destroy\nend\n");
    write("kill_self.pro", "pro kill_self, ev\n  widget_control, ev.id, /destroy\nend\n");
    write("kill_fn.pro", "function kill_fn, ev\n  widget_control, ev.top, /destroy\n  return, ev\nend\n");
    struct Case {
        const char* creation;
        const char* action;
    };
    const char* routines[] = {"event_pro='kill_top'", "event_pro='kill_self'", "event_func='kill_fn'"};
    const char* actions[] = {"press", "header", "width", "enter", "invalid", "delete"};
    for (const char* routine : routines)
        for (const char* how : actions) {
            const std::string action = how;
            SCOPED_TRACE(std::string(routine) + " " + action);
            const std::string creation =
                std::string("t = widget_table(b, value=indgen(3, 2), /editable, /all_events, ") + routine + ")";
            ASSERT_NE(make(creation.c_str()), nullptr);
            const uint16_t id = table->id;
            if (action == "press") grid_press(grid, 1, 1, 0);
            else if (action == "header") header_click(grid, 1, 1, 0);
            else if (action == "width") header_width_change(grid, 0, 30);
            else {
                grid_edit_request(grid, 1, 0);
                inject_text(editor(), action == "enter" ? "12\n" : action == "invalid" ? "x\n" : "");
                if (action == "delete") inject_key(editor(), VK_DELETE, 0, 0, 0);
            }
            const std::string shown =
                run({"ev = widget_event(b, /nowait)", "print, widget_info(t, /valid_id)", "ev = widget_event(/nowait)",
                     "help, ev"});
            // A wait on the base that its own routine destroyed ends with
            // the base's id reported bad; nothing is left of either widget.
            EXPECT_NE(shown.find("           0\nEV              STRUCTURE = -> WIDGET_NOEVENT"), std::string::npos)
                << shown;
            EXPECT_EQ(find_widget(id), nullptr);
        }
}

}  // namespace

namespace {

// The cell being edited taken away under the editor (the value replaced,
// its row or column deleted, the table shrunk or destroyed): what is typed
// next is refused or goes nowhere, and the table stays whole.
TEST_F(TableEventsTest, TheEditedCellMayGoAwayUnderTheEditor) {
    const char* lines[] = {
        "widget_control, t, set_value=indgen(1, 1)",
        "widget_control, t, /delete_rows, use_table_select=[0, 1, 0, 1]",
        "widget_control, t, /delete_columns, use_table_select=[2, 0, 2, 0]",
        "widget_control, t, table_xsize=1, table_ysize=1",
        "widget_control, t, set_value=replicate({a:1}, 1)",
        "widget_control, t, /destroy",
        "widget_control, b, /destroy",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        ASSERT_NE(make("t = widget_table(b, value=indgen(3, 2), /editable, /all_events)"), nullptr);
        const uint16_t id = table->id;
        grid_edit_request(grid, 2, 1);
        const PlatformHandle edit = editor();
        run({line});
        if (is_window(edit)) inject_text(edit, "5\n");
        if (find_widget(id) != nullptr) {
            EXPECT_FALSE(table->kind_part.table_state & TABLE_CELL_EDITING);
            const std::string shown = run({"widget_control, t, get_value=v", "help, v"});
            EXPECT_EQ(shown.find("% "), std::string::npos) << shown;
        }
    }
}

}  // namespace

namespace {

// A seeded run of what a user and a program do to a table at once: grid
// actions anywhere (also beyond the cells), typing into the editor, and
// WIDGET_CONTROL changing the value, the size, the rows and columns, the
// selection and the look, with the events served now and then. The same
// seed gives the same run; the table must stay whole throughout. For a
// longer run by hand: ORIEL_TABLE_ACTIONS_SEED and ORIEL_TABLE_ACTIONS_STEPS.
TEST_F(TableEventsTest, SeededActionsAndChangesLeaveTheTableWhole) {
    const char* changes[] = {
        "widget_control, t, set_value=indgen(1, 1)",
        "widget_control, t, set_value=findgen(5, 4)",
        "widget_control, t, set_value=[['a', 'b'], ['c', 'd']]",
        "widget_control, t, set_value=7, use_table_select=[1, 1, 1, 1]",
        "widget_control, t, set_value=[[1, 2], [3, 4]], use_table_select=[2, 2, 6, 6]",
        "widget_control, t, /delete_rows, use_table_select=[0, 0, 0, 1]",
        "widget_control, t, /delete_columns, use_table_select=[1, 0, 3, 0]",
        "widget_control, t, /delete_rows, use_table_select=[0, 0, 0, 100]",
        "widget_control, t, set_value=replicate({n:'x', w:2d}, 3)",
        "widget_control, t, insert_rows=2, use_table_select=[0, 1, 0, 1]",
        "widget_control, t, insert_columns=3",
        "widget_control, t, table_xsize=2, table_ysize=9",
        "widget_control, t, table_xsize=7, table_ysize=1",
        "widget_control, t, set_table_select=[0, 0, 8, 8]",
        "widget_control, t, set_table_select=[-1, -1, -1, -1]",
        "widget_control, t, set_table_view=[3, 3]",
        "widget_control, t, edit_cell=[1, 2]",
        "widget_control, t, edit_cell=[9, 9]",
        "widget_control, t, column_widths=[5, 80, 0], use_table_select=[-1, 0, 2, 0]",
        "widget_control, t, alignment=[[0, 1, 2], [2, 1, 0]], column_labels=['a', 'b'], row_labels=''",
        "widget_control, t, format='(F6.2)'",
        "widget_control, t, format=replicate('(I3)', 2, 2)",
        "widget_control, t, format='(I2)', use_table_select=[0, 0, 0, 0]",
        "widget_control, t, editable=0",
        "widget_control, t, /editable, all_table_events=1",
        "widget_control, t, get_value=v, /use_table_select",
        "x = widget_info(t, /column_widths, use_table_select=[0, 0, 9, 0])",
        "x = widget_info(t, /row_heights) & x = widget_info(t, /table_select)",
        "repeat ev = widget_event(b, /nowait) until ev.id eq 0",
    };
    const char* typed[] = {"12\n", "x\n", "3.5", "\n", "abc", ""};
    ASSERT_NE(make("t = widget_table(b, value=indgen(3, 4), /editable, /all_events, /resizeable_columns)"), nullptr);
    const char* seed = std::getenv("ORIEL_TABLE_ACTIONS_SEED");
    const char* steps = std::getenv("ORIEL_TABLE_ACTIONS_STEPS");
    uint64_t state = seed != nullptr ? std::strtoull(seed, nullptr, 0) : 0x7ab1e5eedULL;
    const int32_t step_count = steps != nullptr ? std::atoi(steps) : 400;
    auto next = [&](uint32_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int32_t>((state >> 33) % n);
    };
    for (int32_t step = 0; step < step_count; ++step) {
        const int32_t column = next(9) - 1, row = next(9) - 1;
        SCOPED_TRACE("step " + std::to_string(step));
        switch (next(11)) {
        case 0: grid_press(grid, column, row, next(2)); break;
        case 1: grid_drag(grid, column, row); break;
        case 2: grid_release(grid, column, row); break;
        case 3: {
            const int32_t keys[] = {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_HOME, VK_END, VK_PRIOR, VK_NEXT, VK_TAB};
            inject_key(grid, keys[next(9)], 0, 0, next(2) ? static_cast<uint32_t>(INJECT_SHIFT) : 0u);
            break;
        }
        case 4: header_click(grid, next(2), column, next(2)); break;
        case 5: header_width_change(grid, column, next(300) - 10); break;
        case 6: grid_edit_request(grid, column, row); break;
        case 7: {
            const PlatformHandle edit = editor();
            if (edit == 0 || !is_window(edit)) break;
            const int32_t how = next(4);
            if (how == 0) inject_key(edit, VK_ESCAPE, 0x1B, 0, 0);
            else if (how == 1) inject_key(edit, VK_DELETE, 0, 0, 0);
            else if (how == 2) inject_click(edit, next(40), 2, BUTTON_LEFT, 0);
            else inject_text(edit, typed[next(std::size(typed))]);
            break;
        }
        case 8:
            // Now and then the whole table goes, from the program's side.
            if (next(8) == 0) {
                run({next(2) ? "widget_control, t, /destroy" : "widget_control, b, /destroy"});
                ASSERT_NE(make("t = widget_table(b, value=indgen(3, 4), /editable, /all_events)"), nullptr);
                break;
            }
            [[fallthrough]];
        default: run({changes[next(std::size(changes))]}); break;
        }
        ASSERT_EQ(send_message(grid, GRID_GET_COLUMNS, 0, 0), table->requested_width);
        ASSERT_EQ(send_message(grid, GRID_GET_ROWS, 0, 0), table->requested_height);
    }
    // The table is still in working order.
    EXPECT_EQ(run({"repeat ev = widget_event(b, /nowait) until ev.id eq 0", "widget_control, t, set_value=indgen(2, 2)",
                   "widget_control, t, get_value=v", "print, v"}),
              "       0       1\n       2       3\n");
}

}  // namespace
