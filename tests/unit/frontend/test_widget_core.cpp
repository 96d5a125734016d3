// The portable widget core on a small fake back end: records and the tree,
// the registry and its ids, notify links, destruction and kill
// notifications, the event queues and the event wait with its event
// routines, layout, and the creation, modification and query builtins.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/messages.h"
#include "core/vm/executor.h"
#include "frontend/front_end.h"
#include "frontend/widgets/widget_core.h"
#include "frontend/widgets/widget_events.h"
#include "frontend/widgets/widget_layout.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/widgets/widget_records.h"
#include "frontend/widgets/widget_registry.h"
#include "include/message_codes.h"
#include "platform/frame_windows.h"
#include "platform/window_messages.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::occurrences;

// The text with every run of blanks made one blank.
std::string squeezed(const std::string& text) {
    // A blank is dropped only when the text so far already ends in one, so "a   b" becomes "a b".
    // A leading run keeps one blank, and line ends stay as they are, so a match still cannot cross
    // from one printed line to the next unless it holds the line end itself.
    std::string out;
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

// ---------------------------------------------------------------------------
// The fake back end: realisation marks the tree, destruction is the portable
// one, and each wait for a window message runs the next scripted user
// action (or, with none left, stands for the user pressing Ctrl-C).
// ---------------------------------------------------------------------------

struct FakeBackEnd {
    // Served from the front, one action per blocking wait. A test pushes here what should happen
    // while the program is already inside its wait.
    std::deque<std::function<void()>> actions;
    // Enter slots add one and leave slots take one away. It must be back at 0 after each test,
    // also when an interrupt or an error ended the wait.
    int32_t bracket_depth = 0;
    // Counts blocking calls only; a poll returns before the counter is touched.
    int32_t waits = 0;
    bool nothing_can_arrive = false;   // no timer, no screen, no input
    // Records the calls instead of acting on them, so a test can check which top-levels were
    // reached and with which flag.
    std::vector<std::pair<int32_t, int32_t>> iconified;   // (id, flag)
};
// The slots below are lambdas without captures, so this pointer is their one way to the fixture's
// state. It is valid only between the fixture's SetUp and TearDown, and a slot that uses it
// outside that span would dereference null.
FakeBackEnd* fake = nullptr;

void mark_realised(WidgetRecord* w) {
    // Sets the bit on the widget first and then on its whole subtree, one level of recursion for
    // each level of nesting.
    w->state |= WIDGET_REALISED;
    for (WidgetRecord* c = w->first_child; c; c = c->next_sibling) mark_realised(c);
}

WindowSystemOps fake_table() {
    // Starts from a copy, so slots not replaced below keep the portable behaviour and the global
    // table itself is not altered.
    WindowSystemOps ops = backend_window_system_ops;   // the core's own slots
    ops.window_system_enter = [] { ++fake->bracket_depth; };
    ops.window_system_leave = [] { --fake->bracket_depth; };
    ops.realise_widget = [](WidgetRecord* w) {
        // Both steps start at the top-level, so realising any child realises its whole tree. The
        // layout comes first, so sizes and positions are set by the time the widgets count as
        // realised.
        layout_widget(w->top);
        mark_realised(w->top);
    };
    // There are no real windows to take down, so the slot goes straight to the portable
    // destruction of the record and its subtree.
    ops.destroy_widget_windows = [](WidgetRecord* w) { destroy_widget(w, 0); };
    ops.process_messages = [](int32_t wait) -> int32_t {
        // A poll, as made for /nowait, must not use up a scripted action or count as a wait. Such
        // tests queue their events beforehand.
        if (!wait) return 0;
        ++fake->waits;
        // Tested after the count, so a wait that ends this way still shows up in waits, but before
        // the script, so pending actions are left alone.
        if (fake->nothing_can_arrive) return PROCESS_MESSAGES_NOTHING_CAN_ARRIVE;
        if (fake->actions.empty()) {
            // Without this a test that runs out of actions would block in its wait for ever. The
            // changed mode outlives the wait, so a test that goes on afterwards has to set it back
            // to EXECUTION_RUN.
            execution_mode = EXECUTION_INTERRUPT;   // the user gives up: Ctrl-C
            return 0;
        }
        // The action is copied out and removed before it runs. If it pushed further actions or
        // caused another wait, it would not find itself at the front again.
        auto action = fake->actions.front();
        fake->actions.pop_front();
        action();
        return 0;
    };
    ops.iconify_top_level = [](WidgetRecord* w, int32_t flag) { fake->iconified.push_back({w->id, flag}); };
    // Lists get a slot that only stores the value on the record, since there is no native list to
    // fill.
    ops.set_value[WIDGET_LIST_KIND] = [](WidgetRecord* w) {
        store_widget_value(w, creation_parameters.value, false);
    };
    return ops;
}

// A user action on a widget: an ordinary event with its fields.
WidgetEvent* queue_event(uint32_t id, int32_t kind = EVENT_ORDINARY) {
    // Looks the record up at the time of the call. Inside a scripted action that is during the
    // wait, so the widget has to be still alive then.
    WidgetRecord* w = find_widget(id);
    EXPECT_NE(w, nullptr);
    // The new event is already linked into the queue of its top-level when it is returned; callers
    // fill in the fields afterwards, which works because nothing serves the queue in between.
    WidgetEvent* e = new_widget_event(w);
    e->special_kind = kind;
    return e;
}

// Fixture for tests that run program lines against the fake back end. It swaps the global table of
// window system operations for the length of one test; widgets are then made either by program
// lines through run or directly through the C++ functions.
class WidgetCoreTest : public engine_test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Set before the table is installed, because the slots follow this pointer as soon as
        // anything calls them.
        fake = &back_end;
        // The table is global to the process, so it is kept here and put back in TearDown;
        // otherwise later fixtures would run on slots whose state is gone.
        saved_ops = window_system_ops;
        saved_installed = window_system_ops_installed;
        window_system_ops = fake_table();
        window_system_ops_installed = 1;
        widget_events_enabled = 1;
    }
    void TearDown() override {
        // Widgets go while the fake table is installed and its pointer is set, and before the
        // session ends. Clearing either first would leave the destruction without the back end it
        // was created with. This also removes whatever a failed test left behind.
        destroy_all_top_levels(1);
        EXPECT_EQ(widget_root.first_child, nullptr);
        // Checked after the destruction, so an enter without its leave is caught whether it came
        // from the test or from the clean-up.
        EXPECT_EQ(back_end.bracket_depth, 0);
        window_system_ops = saved_ops;
        window_system_ops_installed = saved_installed;
        fake = nullptr;
        SessionTest::TearDown();
    }
    // Runs the lines; the code of the last message (0 when none).
    int32_t run(const std::vector<const char*>& lines) {
        // Cleared first, so the result belongs to these lines and not to a message from an earlier
        // run. With several messages only the last code is seen.
        last_message_state.last_code = 0;
        run_lines(lines);
        return last_message_state.last_code;
    }
    // The value of a main-level 32-bit integer (or -99999 when there is none).
    int32_t value_of(const char* expression) {
        // Clears the shared output, which matters to callers: text they still want to check must
        // be checked or copied before calling this, or widget, which calls it too.
        output.clear();
        std::string line = std::string("print, ") + expression;
        run_lines({line.c_str()});
        try {
            // std::stoi skips leading blanks and stops after the first number, so printed column
            // widths do not matter and "   1" gives 1. Text that does not begin with a number,
            // such as an error message, throws and ends in -99999.
            return std::stoi(output);
        } catch (...) {
            return -99999;
        }
    }
    WidgetRecord* widget(const char* variable) { return find_widget(static_cast<uint32_t>(value_of(variable))); }

    // The test framework builds a new fixture object for each test, so counters and scripts start
    // empty every time.
    FakeBackEnd back_end;
    WindowSystemOps saved_ops{};
    int32_t saved_installed = 0;
};

// ---------------------------------------------------------------------------
// Records, tree and registry
// ---------------------------------------------------------------------------

TEST_F(WidgetCoreTest, ChildrenJoinTheTreeInCreationOrderUnderTheirTopLevel) {
    // Two levels are needed here: x hangs under c but must still name b as its top-level, while y
    // is added to b after c already has a child of its own.
    ASSERT_EQ(run({"b = widget_base(/column)", "c = widget_base(b, /row)", "x = widget_button(c, value='a')",
                   "y = widget_label(b, value='l')"}),
              0)
        << output;
    WidgetRecord *b = widget("b"), *c = widget("c"), *x = widget("x"), *y = widget("y");
    ASSERT_TRUE(b && c && x && y);
    EXPECT_TRUE(is_top_level(b));
    EXPECT_EQ(b->top, b);
    EXPECT_EQ(b->frame_mode, FRAME_TOP_LEVEL);
    EXPECT_EQ(c->frame_mode, FRAME_PLAIN_CHILD);
    EXPECT_EQ(x->top, b);
    EXPECT_EQ(b->first_child, c);
    EXPECT_EQ(c->next_sibling, y);   // the later child is the last one
    // The same links asked through the builtin, which answers with ids; 0 stands for no such
    // relative, as for the parent of a top-level.
    EXPECT_EQ(value_of("widget_info(b, /child)"), c->id);
    EXPECT_EQ(value_of("widget_info(x, /parent)"), c->id);
    EXPECT_EQ(value_of("widget_info(b, /parent)"), 0);
    EXPECT_EQ(value_of("widget_info(y, /child)"), 0);
    // A list query on a button answers -1, which cannot be mistaken for an empty list with 0
    // items.
    EXPECT_EQ(value_of("widget_info(x, /list_number)"), -1);
    EXPECT_EQ(value_of("widget_info(/managed)"), 0);
}

TEST_F(WidgetCoreTest, GeometryFieldsClampInsteadOfWrapping) {
    WidgetRecord* w = create_widget_record(&widget_root, 0, 0, WIDGET_CONTAINER);
    // Cut to 16 bits, 70000 would become 4464 and -70000 would become -4464, both believable
    // sizes. Clamped they become the ends of the range, 32767 and -32768.
    set_widget_extent(w, 70000, -70000);
    // Cut to 16 bits, 40000 would turn into -25536 and put the widget far off to the left. The -1
    // lies within the range and must pass unchanged.
    set_widget_position(w, 40000, -1);
    EXPECT_EQ(w->width, 32767);
    EXPECT_EQ(w->height, -32768);
    EXPECT_EQ(w->x, 32767);
    EXPECT_EQ(w->y, -1);
    destroy_widget(w, 0);
}

TEST_F(WidgetCoreTest, IdsWrapToTwoAndSkipIdsInUse) {
    // The ids expected below hold only when no earlier widget occupies one of them.
    ASSERT_EQ(widget_root.first_child, nullptr);
    reset_widget_id_counter(0, 0);
    WidgetRecord* a = create_widget_record(&widget_root, 0, 0, WIDGET_CONTAINER);
    WidgetRecord* b = create_widget_record(&widget_root, 0, 0, WIDGET_CONTAINER);
    WidgetRecord* c = create_widget_record(&widget_root, 0, 0, WIDGET_CONTAINER);
    EXPECT_EQ(a->id, 1);
    EXPECT_EQ(b->id, 2);
    EXPECT_EQ(c->id, 3);
    // Frees id 2 while 1 and 3 stay taken, which sets up the two wraps below: the first finds 2
    // free, the second has to step over 2 and 3.
    destroy_widget(b, 0);
    // Puts the counter at the last 16-bit value, so the next id would be 65536, whose low 16 bits
    // are 0.
    reset_widget_id_counter(0xFFFF, 0);
    WidgetRecord* d = create_widget_record(&widget_root, 0, 0, WIDGET_CONTAINER);
    EXPECT_EQ(d->id, 2);   // past 65535 ids start again at 2
    reset_widget_id_counter(0xFFFF, 0);
    WidgetRecord* e = create_widget_record(&widget_root, 0, 0, WIDGET_CONTAINER);
    EXPECT_EQ(e->id, 4);   // 2 and 3 are in use
    // A 32-bit id finds the widget of its low 16 bits.
    EXPECT_EQ(register_widget_id(nullptr, 0x10000u + e->id), e);
    // Id 0 is the answer for "no widget" throughout, so it must not lead to a record even after
    // the counter has wrapped.
    EXPECT_EQ(find_widget(0), nullptr);
}

TEST_F(WidgetCoreTest, EveryIdInUseIsRefusedWithAMessageInsteadOfLooping) {
    ASSERT_EQ(widget_root.first_child, nullptr);
    // Sized once and not grown afterwards: the registry holds pointers to these elements, and a
    // reallocation would leave them dangling. The fillers are registered but not linked into the
    // tree.
    std::vector<WidgetRecord> fillers(0xFFFF);
    for (int32_t i = 0; i < 0xFFFF; ++i) {
        // Covers 1 to 65535, that is every id except 0, so the search for a free one has to notice
        // that it has come full circle.
        fillers[i].id = static_cast<uint16_t>(i + 1);
        widget_registry.insert(&fillers[i]);
    }
    reset_widget_id_counter(100, 1);
    // The refusal leaves create_widget_record by unwinding; unwind_code runs the call and hands
    // back the code of the message that ended it.
    const int32_t code = engine_test::unwind_code([] { create_widget_record(&widget_root, 0, 0, WIDGET_CONTAINER); });
    // Taken out before the checks and before the vector dies, or later lookups would follow
    // pointers to freed records.
    for (WidgetRecord& f : fillers) widget_registry.remove(f.id);
    EXPECT_EQ(code, MC_ERROR_TEXT);
    // The refused record must not have been linked under the root before its id was found to be
    // unavailable.
    EXPECT_EQ(widget_root.first_child, nullptr);
    reset_widget_id_counter(0, 0);
}

// ---------------------------------------------------------------------------
// Destruction, kill notifications and notify links
// ---------------------------------------------------------------------------

TEST_F(WidgetCoreTest, DestructionDropsTheSubtreesEventsAndCallsKillNotificationsOnce) {
    // The routine destroys the very widget it is called for. If that started a second destruction,
    // the routine would be called again, and "killed" would be printed more than once.
    write("wc_killed.pro", "pro wc_killed, id\n  print, 'killed', id\n  widget_control, id, /destroy\nend\n");
    ASSERT_EQ(run({"a = widget_base()", "k = widget_button(a, value='k', kill_notify='wc_killed')",
                   "o = widget_base()", "p = widget_button(o, value='p')"}),
              0)
        << output;
    // One event for the child, one for the top-level and one for a foreign tree: the first two
    // must go with their widgets, the third must survive.
    queue_event(value_of("k"));
    queue_event(value_of("a"));
    WidgetEvent* other = queue_event(value_of("p"));
    event_put_i32(other, EVENT_AT_SELECT, 1);
    output.clear();
    ASSERT_EQ(run({"widget_control, a, /destroy"}), 0) << output;
    EXPECT_EQ(occurrences(output, "killed"), 1) << output;   // the second destroy finds it dying
    EXPECT_EQ(value_of("widget_info(k, /valid_id)"), 0);
    // The other top-level's event is still delivered.
    output.clear();
    // Both trees were alive when the events were queued, so this shows that dropping the events of
    // one leaves the queue of the other whole. /nowait keeps the wait from running the script.
    ASSERT_EQ(run({"widget_control, o, /realize", "e = widget_event(o, /nowait)", "print, e.id eq p, e.select"}), 0);
    EXPECT_NE(output.find("1           1"), std::string::npos) << output;
}

TEST_F(WidgetCoreTest, AKillNotificationMayDestroyWhatHoldsItsWidget) {
    // The routine of a child destroys the child's own top-level, or every
    // top-level: that waits until the child's destruction is done.
    write("wc_top_goes.pro", "pro wc_top_goes, id\n  common wc_tops, top\n  print, 'gone', id\n"
                             "  widget_control, top, /destroy\nend\n");
    // Makes a new base right after the reset. Since the reset is carried out later, it has to tell
    // widgets that existed when it was asked for from those made since.
    write("wc_all_go.pro", "pro wc_all_go, id\n  widget_control, /reset\n  x = widget_base()\nend\n");
    // The common block hands top to the routine. Destroying c kills k, whose routine asks for the
    // destruction of top, the base that still holds c while c is being taken apart.
    ASSERT_EQ(run({"common wc_tops, top", "top = widget_base()", "c = widget_base(top)",
                   "k = widget_button(c, value='k', kill_notify='wc_top_goes')", "other = widget_base()",
                   "widget_control, c, /destroy"}),
              0)
        << output;
    EXPECT_EQ(occurrences(output, "gone"), 1) << output;
    EXPECT_EQ(value_of("widget_info(top, /valid_id)"), 0);
    // Only the named top-level goes; an unrelated one is left alone.
    EXPECT_EQ(value_of("widget_info(other, /valid_id)"), 1);
    ASSERT_EQ(run({"a = widget_base()", "ac = widget_base(a)", "ak = widget_button(ac, value='k', kill_notify='wc_all_go')",
                   "widget_control, ac, /destroy"}),
              0)
        << output;
    EXPECT_EQ(value_of("widget_info(a, /valid_id)"), 0);
    EXPECT_EQ(value_of("widget_info(other, /valid_id)"), 0);
    // The base the routine made after the reset stays.
    ASSERT_NE(widget_root.first_child, nullptr);
    // Exactly one top-level remains, so the reset took a and other but not the base made by the
    // routine.
    EXPECT_EQ(widget_root.first_child->next_sibling, nullptr);
}

TEST_F(WidgetCoreTest, ShutDownCallsNoKillNotification) {
    write("wc_noisy.pro", "pro wc_noisy, id\n  print, 'noisy'\nend\n");
    ASSERT_EQ(run({"a = widget_base(kill_notify='wc_noisy')", "b = widget_base(kill_notify='wc_noisy')"}), 0);
    output.clear();
    // The argument 1 is what the fixtures pass at the end of a session: the trees go, but no
    // program routine is run.
    destroy_all_top_levels(1);
    EXPECT_EQ(output.find("noisy"), std::string::npos);
    // The contrast to the shut-down above: a reset asked for by the program does call the routine.
    // Only the newly made base is left to print, hence one occurrence.
    ASSERT_EQ(run({"a = widget_base(kill_notify='wc_noisy')", "widget_control, /reset"}), 0);
    EXPECT_EQ(occurrences(output, "noisy"), 1);
}

TEST_F(WidgetCoreTest, AnErrorInAKillNotificationLeavesNoHalfDestroyedWidgets) {
    // Adding to an undefined variable raises an error, so the routine stops while its widget's
    // destruction is still under way.
    write("wc_failing.pro", "pro wc_failing, id\n  x = undefined_thing + 1\nend\n");
    ASSERT_EQ(run({"a = widget_base()", "b = widget_button(a, value='b', kill_notify='wc_failing')"}), 0);
    // The ids are read while the widgets exist, so the registry can be asked directly afterwards.
    const int32_t a = value_of("a"), b = value_of("b");
    EXPECT_NE(run({"widget_control, a, /destroy"}), 0);
    // Back at the interactive level the marked records are gone.
    run({"print, 1"});
    EXPECT_EQ(find_widget(static_cast<uint32_t>(a)), nullptr);
    EXPECT_EQ(find_widget(static_cast<uint32_t>(b)), nullptr);
    // The count must fall back to 0 although the routine was left through an error and not by its
    // normal return.
    EXPECT_EQ(kill_notify_running, 0);
}

TEST_F(WidgetCoreTest, GroupLeadersTakeTheirMembersAlong) {
    // Forms a chain: l leads m1 and m2, and m1 leads m3. With map=0, m2 is a member that is not on
    // the screen.
    ASSERT_EQ(run({"l = widget_base()", "m1 = widget_base(group_leader=l)", "m2 = widget_base(group_leader=l, map=0)",
                   "m3 = widget_base(group_leader=m1)"}),
              0)
        << output;
    // Works on the direct members of l only. Of these m2 is skipped as unmapped, and m3 is not
    // reached because its own leader is m1, so a single call is recorded.
    notify_link_targets(widget("l"), 1);
    ASSERT_EQ(back_end.iconified.size(), 1u);   // the unmapped member stays as it is
    EXPECT_EQ(back_end.iconified[0].first, value_of("m1"));
    // Destroying a member removes only its links.
    ASSERT_EQ(run({"widget_control, m3, /destroy"}), 0);
    EXPECT_EQ(value_of("widget_info(m1, /valid_id)"), 1);
    // Destroying the leader destroys every live member.
    ASSERT_EQ(run({"widget_control, l, /destroy"}), 0);
    EXPECT_EQ(widget_root.first_child, nullptr);
    // Links are kept in one global list. Once both ends are gone nothing may remain there, or a
    // later pass would follow links to dead records.
    EXPECT_EQ(notify_links, nullptr);
}

// ---------------------------------------------------------------------------
// Creation and modification refusals
// ---------------------------------------------------------------------------

TEST_F(WidgetCoreTest, CreationAndModificationRefuseWhatCannotWork) {
    // One program line and the code of the message it must end with.
    struct Case {
        const char* line;
        int32_t code;
    };
    // These widgets are shared by all the cases below. The base m is modal, so it can serve as the
    // leader that must be refused.
    ASSERT_EQ(run({"b = widget_base(/column)", "bt = widget_button(b, value='x')", "s = widget_slider(b)",
                   "lst = widget_list(b)", "m = widget_base(group_leader=b, /modal)"}),
              0)
        << output;
    // The lines run in order on the same widgets, so a refused change must leave its widget as it
    // was for the next case. The slider was made without a range, and set_slider_min=100 and
    // set_slider_max=0 each bring one end onto the other. Names such as a1, a2 and q are output
    // variables and need not exist beforehand.
    const Case cases[] = {
        {"x = widget_base(row=0)", MC_ERROR_TEXT},                 // the layout divides by the count
        {"x = widget_base(column=-3)", MC_ERROR_TEXT},
        {"x = widget_base(/row, /column)", MC_CONFLICTING_KEYWORDS},
        {"x = widget_slider(b, minimum=5, maximum=5)", MC_WIDGET_RANGE_EMPTY},
        {"x = widget_slider(b, minimum=0, maximum=10, value=11)", MC_WIDGET_VALUE_RANGE},
        {"x = widget_label(b, value=3)", MC_MUST_BE_STRING},
        {"x = widget_label(b, value=['a','b'])", MC_MUST_BE_SCALAR},
        {"x = widget_button(b, value=2.5)", MC_WIDGET_VALUE_TYPE},
        {"x = widget_button(b, value=bytarr(4))", MC_WRONG_DIMENSION_COUNT},
        {"x = widget_button(b, /kbrd_focus_events)", MC_FOCUS_EVENTS_REFUSED},
        {"x = widget_base(/modal)", MC_NO_GROUP_LEADER},
        {"x = widget_base(/floating)", MC_NO_GROUP_LEADER},
        {"x = widget_base(group_leader=m)", MC_LEADER_MODAL},
        {"x = widget_base(b, /tlb_kill_request_events)", MC_CLOSE_EVENTS_REFUSED},
        {"x = widget_base(mbar=a1, app_mbar=a2)", MC_MENU_BAR_FORMS},
        {"x = widget_base(b, mbar=a1)", MC_MENU_BAR_PARENT},
        {"x = widget_label(bt, value='no')", MC_WIDGET_PARENT},
        {"x = widget_button(12345L)", MC_INVALID_WIDGET_ID},
        {"x = widget_base(b, event_pro='a::b')", MC_METHOD_SEPARATOR_IN_NAME},
        {"widget_control, s, set_slider_min=100", MC_WIDGET_RANGE_EMPTY},   // the ends would meet
        {"widget_control, s, set_slider_max=0", MC_WIDGET_RANGE_EMPTY},
        {"widget_control, lst, set_value=5", MC_MUST_BE_STRING},
        {"widget_control, bt, /tlb_kill_request_events", MC_CLOSE_EVENTS_REFUSED},
        {"widget_control, s, /dynamic_resize", MC_FIT_REFUSED},
        {"widget_control, 4321L, /realize", MC_INVALID_WIDGET_ID},
        {"widget_control, bt, send_event={a:1}", MC_WIDGET_NOT_REALISED},
        {"widget_control, bt, timer=1", MC_WIDGET_NOT_REALISED},
        {"widget_control, bt, event_pro=5", MC_MUST_BE_STRING},
        {"print, widget_event(bad_id=q)", MC_BAD_ID_OUTPUT},
        {"print, widget_info(/child)", MC_QUERY_NEEDS_ID},
        {"print, widget_info(b, 2)", MC_BUILTIN_ARGUMENT_COUNT},
    };
    for (const Case& c : cases) {
        // Keeps the text shown for a failing case to that case alone.
        output.clear();
        EXPECT_EQ(run({c.line}), c.code) << c.line << "\n" << output;
    }
    // A tree deeper than any walk of it could follow is refused.
    output.clear();
    EXPECT_EQ(run({"deep = widget_base()", "d = deep", "for i = 1, 1200 do d = widget_base(d)"}), MC_ERROR_TEXT) << output;
    // MC_ERROR_TEXT is shared by many messages, so the wording is checked as well to be sure that
    // the depth was the reason.
    EXPECT_NE(output.find("nested too deeply"), std::string::npos) << output;
    // The part of the chain that was built before the refusal is still there, and it has to go so
    // that m is the last top-level again for the next check.
    run({"widget_control, deep, /destroy"});
    // None of the refusals left a widget behind.
    EXPECT_EQ(value_of("widget_info(m, /sibling)"), 0);
    // With bad_id the unknown id goes to the variable q, so the program can react to it instead of
    // being stopped by a message.
    output.clear();
    run({"widget_control, bad_id=q, 777L, /realize", "print, q"});
    EXPECT_NE(output.find("777"), std::string::npos) << output;
}

TEST_F(WidgetCoreTest, ButtonsTakeTheirFormFromTheirParentAndValue) {
    // Covers each source of a button's form: an exclusive parent, a nonexclusive parent, the menu
    // bar returned through mbar, another button as parent, and a byte array as value.
    ASSERT_EQ(run({"b = widget_base(/column, mbar=bar)", "x = widget_base(b, /exclusive)", "r = widget_button(x, value='r')",
                   "n = widget_base(b, /nonexclusive)", "c = widget_button(n, value='c')",
                   "m = widget_button(bar, value='File')", "i = widget_button(m, value='Open')",
                   "bm = widget_button(b, value=bytarr(2, 3), x_bitmap_extra=3)"}),
              0)
        << output;
    WidgetRecord *r = widget("r"), *c = widget("c"), *m = widget("m"), *i = widget("i"), *bm = widget("bm");
    EXPECT_EQ(r->kind_part.mode, BUTTON_TOGGLE);
    // Only the low four bits, which tell the kinds of button apart, are compared; the other style
    // bits may differ.
    EXPECT_EQ(r->native_style & 0xF, 0x9u);   // a radio button under an exclusive base
    EXPECT_EQ(c->native_style & 0xF, 0x3u);   // a check box otherwise
    EXPECT_EQ(m->kind_part.mode, BUTTON_MENU);
    // m is a menu because it sits on the bar, and i because it sits under m, so the state bit
    // passes down from button to button.
    EXPECT_TRUE(m->state & WIDGET_MENU);
    EXPECT_TRUE(i->state & WIDGET_MENU);
    EXPECT_EQ(i->native_style, 0u);           // a menu item has no window of its own
    EXPECT_TRUE(widget("bar")->creation & CREATION_MENU_BAR);
    // Each row of the bitmap is 2 bytes, or 16 pixels, and x_bitmap_extra=3 declares the last 3
    // unused: 2 * 8 - 3 = 13. The second dimension is the height, 3.
    EXPECT_EQ(bm->kind_part.bitmap_width, 13);
    EXPECT_EQ(bm->kind_part.bitmap_height, 3);
    EXPECT_TRUE(bm->creation & CREATION_BITMAP_BUTTON);
    // A button made from a bitmap has no text to hand back, so the query is refused.
    EXPECT_EQ(run({"widget_control, bm, get_value=v"}), MC_BITMAP_BUTTON_VALUE);
    EXPECT_EQ(run({"x = widget_label(x, value='no')"}), MC_WIDGET_PARENT);   // a group base holds buttons only
}

TEST_F(WidgetCoreTest, TimerDelaysThatAreNegativeOrNotANumberAreRefused) {
    // The base must be realised first; a timer on an unrealised widget is refused with a different
    // message, which would hide the check on the delay.
    ASSERT_EQ(run({"b = widget_base()", "widget_control, b, /realize"}), 0);
    EXPECT_EQ(run({"widget_control, b, timer=-1"}), MC_ERROR_TEXT);
    WidgetRecord* b = widget("b");
    // Each ordered comparison with a NaN is false, so a plain test for a delay below 0 would let
    // it through.
    EXPECT_EQ(engine_test::unwind_code([&] { start_widget_timer(b, std::nan("")); }), MC_ERROR_TEXT);
    EXPECT_EQ(engine_test::unwind_code([&] { start_widget_timer(b, -0.5); }), MC_ERROR_TEXT);
    // A huge delay is capped: its chain of steps still counts in 32 bits.
    const PlatformHandle saved_main = main_window;
    // A long delay needs a window to own the native timer. This small one stands in as the main
    // window and the real handle is put back below.
    main_window = create_window(0, "WidgetTimerOwner", "", 0, 0, 0, 10, 10, 0, 0, nullptr);
    start_widget_timer(b, 1e30);
    // A long delay runs as a chain of steps. The remainder is what is left after the first one, so
    // it is already one step short of the capped total in milliseconds.
    EXPECT_EQ(b->timer_remainder, static_cast<int32_t>(WIDGET_TIMER_MAXIMUM_SECONDS * 1000) - WIDGET_TIMER_STEP_MS);
    start_widget_timer(b, 70.0);
    // Starting again replaces the remainder: 70 seconds are 70000 ms, less the first step. Nothing
    // of the capped delay before it carries over.
    EXPECT_EQ(b->timer_remainder, 70000 - WIDGET_TIMER_STEP_MS);
    // The widget's id serves as the timer's id, so this one call is enough for both starts above.
    // It comes before the window that owns the timer is destroyed.
    kill_timer(main_window, b->id);
    destroy_window(main_window);
    main_window = saved_main;
    // A delay of 0 queues its event at once.
    ASSERT_EQ(run({"widget_control, b, timer=0", "e = widget_event(b, /nowait)", "print, tag_names(e, /structure_name)"}), 0);
    EXPECT_NE(output.find("WIDGET_TIMER"), std::string::npos) << output;
}

TEST_F(WidgetCoreTest, UserValuesAndRoutineNamesAreKeptAndRead) {
    // The user value changes from a structure to an array, and u is read after each change, so a
    // stale or shared value would show.
    ASSERT_EQ(run({"b = widget_base(uvalue={n:7}, event_pro='wc_handler')", "f = widget_base(b, event_func='wc_fn')",
                   "widget_control, b, get_uvalue=u", "print, u.n", "widget_control, b, set_uvalue=[1,2,3]",
                   "widget_control, b, get_uvalue=u", "print, total(u)",
                   "print, widget_info(b, /event_pro), ' ', widget_info(f, /event_func), '|', widget_info(f, /event_pro), '|'"}),
              0)
        << output;
    EXPECT_NE(output.find("7"), std::string::npos);
    // total([1,2,3]) is 1 + 2 + 3 = 6, printed as a floating-point number.
    EXPECT_NE(output.find("6.0"), std::string::npos) << output;
    // Routine names come back in upper case. The two bars standing side by side show that a base
    // with only an event function answers an empty string for its event procedure.
    EXPECT_NE(output.find("WC_HANDLER WC_FN||"), std::string::npos) << output;
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST_F(WidgetCoreTest, ColumnBaseOfFiveChildrenInTwoColumnsHoldsThreeThenTwo) {
    // The widths differ, 10 to 14, while the heights are all 20, so the vertical positions can be
    // worked out by hand. The variable c ends up naming only the last child, which is why the
    // children are collected from the tree below.
    ASSERT_EQ(run({"b = widget_base(column=2)", "for i = 0, 4 do c = widget_base(b, xsize=10 + i, ysize=20)"}), 0)
        << output;
    WidgetRecord* b = widget("b");
    // The layout works on the records alone, so the base need not be realised.
    layout_widget(b);
    std::vector<WidgetRecord*> kids;
    for (WidgetRecord* c = b->first_child; c; c = c->next_sibling) kids.push_back(c);
    ASSERT_EQ(kids.size(), 5u);
    // Three children share the first column, two the second.
    EXPECT_EQ(kids[0]->x, kids[2]->x);
    // Five children in two columns give three to a column, rounded up, so the fourth child is the
    // first of the second column.
    EXPECT_LT(kids[2]->x, kids[3]->x);
    EXPECT_EQ(kids[3]->x, kids[4]->x);
    EXPECT_EQ(kids[0]->y, 3);   // the default pad
    // The pad of 3, the first child's height of 20 and the default space of 2 put the second child
    // at 25.
    EXPECT_EQ(kids[1]->y, 3 + 20 + 2);
    // The second column starts again at the pad and does not go on below the first.
    EXPECT_EQ(kids[3]->y, 3);
}

TEST_F(WidgetCoreTest, RowBaseStretchesChildrenAndAlignmentsPlaceThem) {
    // The base short gets a child only so that it counts as non-empty: an empty container keeps
    // its size, as the base named empty shows. The tall drawing area sets the height of the row to
    // 60.
    ASSERT_EQ(run({"b = widget_base(/row, xpad=0, ypad=0, space=0)", "tall = widget_draw(b, xsize=10, ysize=60)",
                   "short = widget_base(b, xsize=10, ysize=20)", "inner = widget_base(short)",
                   "lab = widget_label(b, value='x', ysize=10)", "empty = widget_base(b, xsize=5, ysize=5)",
                   "c = widget_base(/row, /base_align_center, ypad=0)",
                   "d1 = widget_draw(c, xsize=10, ysize=60)", "far = widget_base(c, xsize=10, ysize=20, /align_bottom)"}),
              0)
        << output;
    layout_widget(widget("b"));
    layout_widget(widget("c"));
    EXPECT_EQ(widget("tall")->height, 60);
    EXPECT_EQ(widget("short")->height, 60);   // stretched to the row
    EXPECT_EQ(widget("empty")->height, 5);    // a container without children is not
    WidgetRecord* lab = widget("lab");
    EXPECT_EQ(lab->height, 10);               // a label is centred instead
    // The 60 - 10 = 50 pixels left over are split evenly above and below the label: 50 / 2 = 25.
    EXPECT_EQ(lab->y, 25);
    EXPECT_EQ(widget("tall")->x, 0);          // pads and space of 0 give no margin
    // Placed straight after tall: 0 + 10 for its width + 0 for the space.
    EXPECT_EQ(widget("short")->x, 10);
    // With the base's own centring the child would sit at (60 - 20) / 2 = 20; at the bottom it
    // sits at 40.
    EXPECT_EQ(widget("far")->y, 60 - 20);     // the child's far end wins over the base's centre
    // A container without children keeps its size through the layout.
    WidgetRecord* e = widget("empty");
    layout_container(e);
    EXPECT_EQ(e->width, 5);
}

TEST_F(WidgetCoreTest, GeometryQueryReportsSizesInTheAskedUnits) {
    // The sizes are chosen so that both units give whole numbers: 192 / 96 = 2 and 96 / 96 = 1.
    // The base sets xpad alone, so the last print also shows that the defaults of 3 for ypad and 2
    // for space are kept.
    ASSERT_EQ(run({"b = widget_base(/column, xpad=0)", "d = widget_draw(b, xsize=192, ysize=96)",
                   "g = widget_info(d, /geometry)", "print, g.xsize, g.ysize, g.draw_xsize",
                   "g = widget_info(d, /geometry, units=1)", "print, g.xsize, g.ysize",
                   "g = widget_info(b, /geometry)", "print, g.xpad, g.ypad, g.space"}),
              0)
        << output;
    EXPECT_NE(output.find("192.000      96.0000      192.000"), std::string::npos) << output;
    EXPECT_NE(output.find("2.00000      1.00000"), std::string::npos) << output;   // 96 pixels per inch
    EXPECT_NE(output.find("0.00000      3.00000      2.00000"), std::string::npos) << output;
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

// One user action per kind and the event structure it reaches the program as.
TEST_F(WidgetCoreTest, UserActionsReachTheProgramAsEventStructures) {
    // The base is realised and then managed, because the waits below name no widget and so serve
    // the managed top-levels.
    ASSERT_EQ(run({"b = widget_base(/column, /tlb_kill_request_events)", "bt = widget_button(b, value='go')",
                   "sl = widget_slider(b, maximum=50)", "tx = widget_text(b, /editable)",
                   "li = widget_list(b, value=['a','b'])", "dl = widget_droplist(b, value=['x','y'])",
                   "dr = widget_draw(b, /button_events)", "widget_control, b, /realize", "widget_control, b, /managed"}),
              0)
        << output;
    // The variable names the widget and fill writes the fields as a back end would. The two
    // strings are the print arguments and the text they must give.
    struct Case {
        const char* variable;
        std::function<void(WidgetEvent*)> fill;
        int32_t special;
        const char* print;
        const char* expected;
    };
    // The expected texts are compared with their blanks squeezed, so the column widths written
    // here do not matter.
    const Case cases[] = {
        {"bt", [](WidgetEvent* e) { event_put_i32(e, EVENT_AT_SELECT, 1); }, EVENT_ORDINARY,
         "tag_names(e, /structure_name), e.select", "WIDGET_BUTTON       1"},
        {"sl", [](WidgetEvent* e) { event_put_i32(e, EVENT_AT_SLIDER_VALUE, 42); event_put_i16(e, EVENT_AT_SLIDER_DRAG, 1); },
         EVENT_ORDINARY, "tag_names(e, /structure_name), e.value, e.drag", "WIDGET_SLIDER      42       1"},
        {"tx", [](WidgetEvent* e) {
             // The type picks the structure a text event becomes, and with it the meaning of the
             // bytes that follow. It therefore has to agree with the fields filled in after it.
             event_put_i16(e, EVENT_AT_TYPE, TEXT_EVENT_STR);
             event_put_i32(e, EVENT_AT_TEXT_OFFSET, 3);
             event_put_string(e, EVENT_AT_TEXT_STR, "typed", 5);
         },
         EVENT_ORDINARY, "tag_names(e, /structure_name), e.offset, ' ', e.str", "WIDGET_TEXT_STR           3 typed"},
        {"li", [](WidgetEvent* e) { event_put_i32(e, EVENT_AT_LIST_INDEX, 1); event_put_i32(e, EVENT_AT_LIST_CLICKS, 2); },
         EVENT_ORDINARY, "tag_names(e, /structure_name), e.index, e.clicks", "WIDGET_LIST           1           2"},
        {"dl", [](WidgetEvent* e) { event_put_i32(e, EVENT_AT_LIST_INDEX, 1); }, EVENT_ORDINARY,
         "tag_names(e, /structure_name), e.index", "WIDGET_DROPLIST           1"},
        {"dr", [](WidgetEvent* e) {
             event_put_i16(e, EVENT_AT_DRAW_X, 12);
             event_put_i16(e, EVENT_AT_DRAW_Y, 34);
             event_put_byte(e, EVENT_AT_DRAW_PRESS, 1);
         },
         EVENT_ORDINARY, "tag_names(e, /structure_name), e.x, e.y, e.press", "WIDGET_DRAW      12      34   1"},
        {"b", [](WidgetEvent*) {}, EVENT_CLOSE_REQUEST, "tag_names(e, /structure_name), e.id eq e.top",
         "WIDGET_KILL_REQUEST   1"},
        {"tx", [](WidgetEvent* e) { event_put_i16(e, EVENT_AT_ENTER, 1); }, EVENT_FOCUS,
         "tag_names(e, /structure_name), e.enter", "WIDGET_KBRD_FOCUS       1"},
    };
    for (const Case& c : cases) {
        const int32_t id = value_of(c.variable);
        // The event is queued from inside the wait, as a real user action would be. The id is
        // captured by value; the case is captured by reference, which holds because the action
        // runs within this turn of the loop.
        back_end.actions.push_back([id, &c] { c.fill(queue_event(id, c.special)); });
        output.clear();
        std::string print = std::string("print, ") + c.print;
        // The call blocks, runs the one scripted action and then finds the event it queued. If no
        // event came of it, the next wait would find the script empty and be interrupted.
        ASSERT_EQ(run({"e = widget_event()", print.c_str()}), 0) << c.variable << "\n" << output;
        EXPECT_NE(squeezed(output).find(squeezed(c.expected)), std::string::npos) << c.variable << "\n" << output;
        // No routine was called on the way, so the event reaches the caller with no handler.
        EXPECT_EQ(value_of("e.handler"), 0);
    }
    // Each wait took its own event off the queue, and none was queued twice.
    EXPECT_EQ(widget("b")->queue_head, nullptr);
}

TEST_F(WidgetCoreTest, WaitsServeTopLevelsInTurnAndDropSupersededDrags) {
    ASSERT_EQ(run({"a = widget_base()", "ab = widget_button(a, value='a')", "b = widget_base()",
                   "bb = widget_button(b, value='b')", "s = widget_slider(a, /drag)", "widget_control, a, /realize",
                   "widget_control, b, /realize", "widget_control, a, /managed", "widget_control, b, /managed"}),
              0)
        << output;
    // Leaves two events waiting on each top-level, so the order of service is decided by the turns
    // and not by which queue has something.
    for (int32_t i = 0; i < 2; ++i) {
        queue_event(value_of("ab"));
        queue_event(value_of("bb"));
    }
    output.clear();
    // Prints 1 for an event of a and 0 for one of b. Strict alternation gives 1, 0, 1, 0; emptying
    // one queue first would give 1, 1, 0, 0.
    ASSERT_EQ(run({"for i = 0, 3 do print, fix((widget_event(/nowait)).top eq a)"}), 0);
    EXPECT_EQ(output, "       1\n       0\n       1\n       0\n") << output;
    // Three drags of one slider with nothing between them. Only the newest value, 3, still
    // matters, so the second wait finds the queue empty and gives id 0.
    for (int32_t v : {1, 2, 3}) event_put_i32(queue_event(value_of("s")), EVENT_AT_SLIDER_VALUE, v);
    output.clear();
    ASSERT_EQ(run({"e = widget_event(s, /nowait)", "print, e.value", "e = widget_event(s, /nowait)", "print, e.id"}), 0);
    EXPECT_EQ(output, "           3\n           0\n") << output;   // the three drags arrive as the newest one
}

TEST_F(WidgetCoreTest, AModalTopLevelHoldsBackOtherTopLevelsButTheirDrawingAreas) {
    ASSERT_EQ(run({"a = widget_base()", "ab = widget_button(a, value='a')", "ad = widget_draw(a)",
                   "m = widget_base(group_leader=a, /modal)", "mb = widget_button(m, value='m')",
                   "widget_control, a, /realize", "widget_control, m, /realize"}),
              0)
        << output;
    // The button's event is queued before that of the drawing area, so the wait has to pass over
    // the older one to reach the one it may deliver.
    queue_event(value_of("ab"));
    queue_event(value_of("ad"));
    output.clear();
    ASSERT_EQ(run({"e = widget_event(a, /nowait)", "print, e.id eq ad", "e = widget_event(a, /nowait)", "print, e.id"}), 0);
    EXPECT_EQ(output, "   1\n           0\n") << output;
    // The button's event was held back and not dropped: once the modal base is gone, the same wait
    // delivers it.
    ASSERT_EQ(run({"widget_control, m, /destroy", "e = widget_event(a, /nowait)", "print, e.id eq ab"}), 0);
    EXPECT_NE(output.find("1\n"), std::string::npos);
}

TEST_F(WidgetCoreTest, EventRoutinesSeeEventsOnTheirWayUpAndMaySwallowThem) {
    // The select value steers the function: 1 passes the event on, 2 swallows it, and 3 returns a
    // structure that is no event.
    write("wc_up.pro",
          "function wc_up, e\n  print, 'up', e.handler eq e.top\n  if e.select eq 2 then return, 0\n"
          "  if e.select eq 3 then return, {x:1}\n  return, e\nend\n");
    write("wc_pro.pro", "pro wc_pro, e\n  print, 'pro', e.handler eq e.id\nend\n");
    ASSERT_EQ(run({"b = widget_base(event_func='wc_up')", "bt = widget_button(b, value='x')",
                   "p = widget_button(b, value='y', event_pro='wc_pro')", "widget_control, b, /realize"}),
              0)
        << output;
    // Read now, because value_of clears the output that the checks below need.
    const int32_t bt = value_of("bt"), p = value_of("p");
    output.clear();
    event_put_i32(queue_event(bt), EVENT_AT_SELECT, 1);
    // The button has no routine of its own, so the event climbs to the base, where handler equals
    // top. What the function returns is given to the waiting program, with the handler set back to
    // 0.
    ASSERT_EQ(run({"e = widget_event(b, /nowait)", "print, 'got', e.select, e.handler"}), 0) << output;
    EXPECT_NE(output.find("up   1"), std::string::npos) << output;
    EXPECT_NE(output.find("got           1           0"), std::string::npos) << output;
    // A function returning 0 swallows the event: the wait goes on to the next.
    event_put_i32(queue_event(bt), EVENT_AT_SELECT, 2);
    // Queued behind the swallowed event. Since both are used up by routines, the /nowait call ends
    // with the empty event and id 0.
    event_put_i32(queue_event(p), EVENT_AT_SELECT, 1);
    output.clear();
    ASSERT_EQ(run({"e = widget_event(b, /nowait)", "print, 'got', e.id"}), 0) << output;
    EXPECT_NE(output.find("pro   1"), std::string::npos) << output;
    EXPECT_NE(output.find("got           0"), std::string::npos) << output;   // the procedure swallowed it too
    // A structure without the three fields is refused, naming the function.
    event_put_i32(queue_event(bt), EVENT_AT_SELECT, 3);
    output.clear();
    EXPECT_EQ(run({"e = widget_event(b, /nowait)"}), MC_EVENT_STRUCTURE);
    EXPECT_NE(output.find("WC_UP"), std::string::npos) << output;
    // The internal form reports it and goes on with the next event.
    event_put_i32(queue_event(bt), EVENT_AT_SELECT, 3);
    event_put_i32(queue_event(p), EVENT_AT_SELECT, 1);
    output.clear();
    // The base has to be managed for the form without a widget argument to serve it. The code of
    // the refused structure is still the last one recorded, though the next event was served after
    // it.
    ASSERT_EQ(run({"widget_control, b, /managed", "widget_process_events", "print, 'next line'"}), MC_EVENT_STRUCTURE);
    EXPECT_NE(output.find("pro   1"), std::string::npos) << output;
    EXPECT_NE(output.find("next line"), std::string::npos) << output;
}

TEST_F(WidgetCoreTest, TheInternalFormServesAtMostTenSwallowedEventsPerCall) {
    // The counter lives in a common block, so it survives from call to call and can be read at the
    // main level. The first call finds it undefined and starts it at 0.
    write("wc_count.pro", "pro wc_count, e\n  common wc_counter, n\n  if n_elements(n) eq 0 then n = 0\n  n = n + 1\nend\n");
    ASSERT_EQ(run({"b = widget_base(event_pro='wc_count')", "bt = widget_button(b, value='x')",
                   "widget_control, b, /realize", "widget_control, b, /managed"}),
              0);
    // Two more than one call serves: the first call leaves 12 - 10 = 2 on the queue, and the
    // second brings the counter to 12.
    for (int32_t i = 0; i < 12; ++i) queue_event(value_of("bt"));
    // Asks about the queues without serving them; all 12 events are still there for the next call.
    EXPECT_EQ(events_pending(), 1);
    serve_widget_events();
    int32_t left = 0;
    for (WidgetEvent* e = widget("b")->queue_head; e; e = e->next) ++left;
    EXPECT_EQ(left, 2);
    output.clear();
    ASSERT_EQ(run({"widget_process_events", "common wc_counter, n", "print, n"}), 0) << output;
    EXPECT_NE(output.find("12"), std::string::npos) << output;
    EXPECT_EQ(events_pending(), 0);
}

TEST_F(WidgetCoreTest, AWaitEndsCleanlyOnCtrlCAndOnPendingDestruction) {
    ASSERT_EQ(run({"b = widget_base()", "widget_control, b, /realize", "widget_control, b, /delay_destroy"}), 0);
    // Nothing scripted: the wait blocks until the user interrupts it.
    EXPECT_EQ(run({"e = widget_event(b)"}), MC_INTERRUPTED);
    // One wait was enough: the interrupt was noticed as soon as the back end returned, not after
    // another round.
    EXPECT_EQ(back_end.waits, 1);
    // The fake left the interrupt mode set, and the lines that follow have to run normally.
    execution_mode = EXECUTION_RUN;
    // The interrupted wait was left by a message and not by its normal end, yet each enter must
    // still have had its leave.
    EXPECT_EQ(back_end.bracket_depth, 0);
    // With nothing that could ever send an event, the wait ends at once
    // with the empty event instead of spinning.
    back_end.nothing_can_arrive = true;
    output.clear();
    ASSERT_EQ(run({"e = widget_event(b)", "print, e.id"}), 0) << output;
    // The second wait gave up after asking the back end a single time.
    EXPECT_EQ(back_end.waits, 2);
    back_end.nothing_can_arrive = false;
    // A close request while destruction is delayed marks the top-level; the
    // next wait destroys it and reports the id.
    widget("b")->state |= WIDGET_DESTROY_PENDING;
    output.clear();
    // Although the form without /nowait is used, the call returns: destroying the marked base
    // leaves nothing to wait for. Its id arrives in gone, and the event is the empty one with id
    // 0.
    ASSERT_EQ(run({"e = widget_event(b, bad_id=gone)", "print, gone eq b, e.id"}), 0) << output;
    EXPECT_NE(output.find("1           0"), std::string::npos) << output;
    EXPECT_EQ(widget_root.first_child, nullptr);
}

TEST_F(WidgetCoreTest, ValueSetEventsCarryTheSentStructureAndFreeItWhenDropped) {
    // The sent structure carries 0 for id and 5 for handler, but the delivered one names b as id
    // and 0 as handler. These fields are filled in on the way, while text passes through
    // unchanged.
    ASSERT_EQ(run({"b = widget_base()", "widget_control, b, /realize",
                   "widget_control, b, send_event={id:0L, top:0L, handler:5L, text:'hello'}",
                   "e = widget_event(b, /nowait)", "print, e.text, e.id eq b, e.handler"}),
              0)
        << output;
    EXPECT_NE(output.find("hello   1           0"), std::string::npos) << output;
    // The base is realised, so this refusal concerns the structure itself, which lacks the id, top
    // and handler fields.
    EXPECT_EQ(run({"widget_control, b, send_event={a:1}"}), MC_EVENT_STRUCTURE_INVALID);
    {
        // Lives only in this block, so it spans just the two sends and the clearing, not the
        // tear-down of the widget.
        engine_test::Balance balance;
        // The arrays give each event data of its own to release when the queue is cleared without
        // delivering it.
        ASSERT_EQ(run({"widget_control, b, send_event={id:0L, top:0L, handler:0L, v:findgen(100)}",
                       "widget_control, b, send_event={id:0L, top:0L, handler:0L, v:findgen(200)}",
                       "widget_control, b, /clear_events"}),
                  0);
        EXPECT_EQ(widget("b")->queue_head, nullptr);
    }
}

TEST_F(WidgetCoreTest, RealiseNotificationsRunOnceChildrenFirst) {
    write("wc_real.pro", "pro wc_real, id\n  print, 'realised ', strtrim(id, 2)\nend\n");
    // The base is realised twice. A routine that ran on each request would print four lines
    // instead of two.
    ASSERT_EQ(run({"b = widget_base(notify_realize='wc_real')", "c = widget_button(b, value='c', notify_realize='wc_real')",
                   "widget_control, b, /realize", "widget_control, b, /realize"}),
              0);
    EXPECT_EQ(occurrences(output, "realised"), 2) << output;
    // Copied first, since value_of in the next statement clears the output.
    const std::string text = output;
    // The button's line has to come before that of the base, so a base's routine can rely on its
    // children having been notified.
    EXPECT_LT(text.find("realised " + std::to_string(value_of("c"))), text.find("realised " + std::to_string(value_of("b"))))
        << text;
}

TEST_F(WidgetCoreTest, StatisticsListTheRegistry) {
    output.clear();
    // With no widget there are no chains, so the average is left out altogether.
    print_registry_statistics();
    EXPECT_NE(output.find("Registered widgets: 0"), std::string::npos) << output;
    EXPECT_EQ(output.find("Average"), std::string::npos);
    // Two widgets in two separate chains give an average of 1, and the group leader accounts for
    // the one link.
    ASSERT_EQ(run({"b = widget_base()", "c = widget_base(group_leader=b)", "help, /widgets, /full"}), 0);
    EXPECT_NE(output.find("Registered widgets: 2"), std::string::npos) << output;
    EXPECT_NE(output.find("Links: 1"), std::string::npos) << output;
    EXPECT_NE(output.find("Average chain length: 1"), std::string::npos) << output;
    // What exists is listed, children under their parents.
    ASSERT_EQ(run({"bt = widget_button(b, value='x', event_pro='wc_pro')", "widget_control, b, /realize",
                   "help, /widgets, /full"}),
              0);
    // Copied and squeezed before value_of clears the output. The ids in the expected text are
    // taken from the program's variables, as they are not fixed.
    const std::string listing = squeezed(output);
    EXPECT_NE(listing.find(" " + std::to_string(value_of("b")) + " BASE realised\n " +
                           std::to_string(value_of("bt")) + " BUTTON realised event: WC_PRO"),
              std::string::npos)
        << output;
}

}  // namespace

namespace {

TEST_F(WidgetCoreTest, HeapValuesAndCodeStringsHeldByWidgetsSurviveTheWalks) {
    // The two strings are constants in the code of this routine, so recompiling it replaces the
    // code they came from.
    write("wc_literal.pro", "pro wc_literal, b\n  widget_control, b, set_uvalue='kept text', event_pro='wc_handler'\nend\n");
    // After these lines no variable holds the pointers: one is reachable only through the user
    // value and the other only through the queued event. heap_gc has to walk both, or the later
    // reads would find them freed. The lines after that recompile wc_literal while c still holds
    // its text.
    ASSERT_EQ(run({"b = widget_base(uvalue=ptr_new(41))", "p = widget_base()", "widget_control, p, /realize",
                   "widget_control, p, send_event={id:0L, top:0L, handler:0L, q:ptr_new(7)}", "heap_gc",
                   "widget_control, b, get_uvalue=u", "print, *u + 1", "e = widget_event(p, /nowait)", "print, *e.q",
                   "c = widget_base()", "wc_literal, c", ".compile wc_literal", "widget_control, c, get_uvalue=t",
                   "print, t"}),
              0)
        << output;
    EXPECT_NE(output.find("42"), std::string::npos) << output;
    EXPECT_NE(output.find("7"), std::string::npos) << output;
    EXPECT_NE(output.find("kept text"), std::string::npos) << output;
}

}  // namespace

namespace {

// A whole widget program on the back end as it is (no fake): creation,
// realisation, values, queries, sent events through event routines,
// timers, destruction with kill notifications, and the reset.
class WidgetProgramTest : public engine_test::SessionTest {
protected:
    void TearDown() override {
        // As with the other fixture, the widgets go before the session that their values and
        // routines belong to.
        destroy_all_top_levels(1);
        SessionTest::TearDown();
    }
};

TEST_F(WidgetProgramTest, AProgramBuildsRealisesQueriesAndDestroysItsWidgets) {
    write("wl_button.pro", "pro wl_button, e\n  print, 'button routine got', e.handler eq e.id\nend\n");
    // Timer events go back unchanged, because they have no note field to read. Other events are
    // rebuilt with the note in upper case, which lets the checks tell a filtered event from the
    // one that was sent.
    write("wl_filter.pro", "function wl_filter, e\n  print, 'filter at the base', e.handler eq e.top\n  if tag_names(e, /structure_name) eq 'WIDGET_TIMER' then return, e\n  return, {id:e.id, top:e.top, handler:0L, note:strupcase(e.note)}\nend\n");
    write("wl_gone.pro", "pro wl_gone, id\n  print, 'destroyed', id gt 0\nend\n");
    // The steps build on one another. The slider range starts as 0 to 10; the minimum 7 and then
    // the maximum -5 cross the ends, and the query gives them in order as -5 and 7. The event sent
    // to bt is used up by its own procedure, so the wait answers WIDGET_NOEVENT, while the one
    // sent to the label climbs to the filter at the base.
    run_lines({
        "b = widget_base(/column, title='Demo', uvalue='top', event_func='wl_filter', kill_notify='wl_gone')",
        "bt = widget_button(b, value='Press', event_pro='wl_button')",
        "s = widget_slider(b, minimum=0, maximum=10, value=4, title='Level')",
        "t = widget_text(b, value='one line', /editable)",
        "l = widget_list(b, value=['red','green','blue'], ysize=3)",
        "d = widget_droplist(b, value=['x','y','z'])",
        "lb = widget_label(b, value='A label')",
        "dr = widget_draw(b, xsize=120, ysize=80)",
        "print, widget_info(b, /realized), widget_info(b, /child) eq bt, widget_info(dr, /type)",
        "widget_control, b, /realize",
        "print, widget_info(b, /realized), widget_info(dr, /realized), widget_info(/managed)",
        "widget_control, s, get_value=v",
        "print, 'slider', v",
        "widget_control, s, set_value=7",
        "widget_control, s, get_value=v",
        "print, 'slider', v, widget_info(s, /slider_min_max)",
        "widget_control, s, set_slider_min=7",
        "widget_control, s, set_slider_max=-5",
        "print, 'slider range', widget_info(s, /slider_min_max)",
        "widget_control, t, get_value=tv",
        "print, 'text ', tv",
        "widget_control, l, set_list_select=2",
        "print, 'list', widget_info(l, /list_number), widget_info(l, /list_select)",
        "widget_control, d, set_droplist_select=1",
        "print, 'drop', widget_info(d, /droplist_number), widget_info(d, /droplist_select)",
        "widget_control, lb, get_value=lv",
        "print, lv",
        "widget_control, dr, get_value=win",
        "print, 'window', win ge 0",
        "widget_control, b, get_uvalue=u",
        "print, u",
        "widget_control, bt, send_event={id:0L, top:0L, handler:0L, note:'sent'}",
        "e = widget_event(b, /nowait)",
        "print, tag_names(e, /structure_name), e.id",
        "widget_control, lb, send_event={id:0L, top:0L, handler:0L, note:'to the label'}",
        "e = widget_event(b, /nowait)",
        "print, e.note, e.id eq lb, e.handler",
        "widget_control, b, timer=0",
        "e = widget_event(b, /nowait)",
        "print, tag_names(e, /structure_name)",
        "e = widget_event(b, /nowait)",
        "print, e.id, e.top, e.handler",
        "g = widget_info(dr, /geometry)",
        "print, g.draw_xsize, g.draw_ysize",
        "widget_control, b, /destroy",
        "print, widget_info(b, /valid_id), widget_info(bt, /valid_id)",
        "m = widget_base(event_pro='wl_button')",
        "widget_control, m, /realize, /managed",
        "widget_control, m, send_event={id:0L, top:0L, handler:0L}",
        "print, 'served before this line'",
        "widget_control, /reset",
        "print, widget_info(m, /valid_id)",
    });
    const std::string text = squeezed(output);
    // Each text is searched for in the whole output, so its presence is checked but not its place.
    // "0 1 4", for one, means not yet realised, first child is bt, and type 4 for the drawing
    // area.
    for (const char* expected : {"0 1 4", "1 1 0", "slider 4", "slider 7 0 10", "slider range -5 7", "text one line",
                                 "list 3 2", "drop 3 1", "A label", "window 1", "top", "button routine got 1",
                                 "WIDGET_NOEVENT 0", "filter at the base 1", "TO THE LABEL 1 0", "WIDGET_TIMER",
                                 "120.000 80.0000", "destroyed 1", "served before this line"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << output;
    // The reset in the program has already removed all top-levels, before TearDown does its own
    // clean-up.
    EXPECT_EQ(widget_root.first_child, nullptr);
}

}  // namespace

namespace {

// The event images are byte copies of the structures: every field the back
// end fills sits where the structure definition puts its tag.
TEST_F(WidgetCoreTest, EventImageOffsetsAreThoseOfTheStructureDefinitions) {
    // One field of one event structure. The type matters where a kind has several structures: the
    // tag Y of a table event is expected at three different offsets, depending on the type.
    struct Case {
        int32_t kind, special;
        int16_t type;
        const char* tag;
        int32_t offset;
    };
    const Case cases[] = {
        {WIDGET_CONTAINER, EVENT_ORDINARY, 0, "Y", EVENT_AT_BASE_Y},
        {WIDGET_BUTTON_KIND, EVENT_ORDINARY, 0, "SELECT", EVENT_AT_SELECT},
        {WIDGET_SLIDER_KIND, EVENT_ORDINARY, 0, "DRAG", EVENT_AT_SLIDER_DRAG},
        {WIDGET_TEXT_KIND, EVENT_ORDINARY, TEXT_EVENT_CH, "CH", EVENT_AT_TEXT_CH},
        {WIDGET_TEXT_KIND, EVENT_ORDINARY, TEXT_EVENT_STR, "STR", EVENT_AT_TEXT_STR},
        {WIDGET_TEXT_KIND, EVENT_ORDINARY, TEXT_EVENT_DEL, "LENGTH", EVENT_AT_TEXT_LENGTH},
        {WIDGET_TEXT_KIND, EVENT_ORDINARY, TEXT_EVENT_SEL, "OFFSET", EVENT_AT_TEXT_OFFSET},
        {WIDGET_DRAWING_KIND, EVENT_ORDINARY, 0, "RELEASE", EVENT_AT_DRAW_RELEASE},
        {WIDGET_DRAWING_KIND, EVENT_ORDINARY, 0, "CLICKS", EVENT_AT_DRAW_CLICKS},
        {WIDGET_LIST_KIND, EVENT_ORDINARY, 0, "CLICKS", EVENT_AT_LIST_CLICKS},
        {WIDGET_DROPDOWN_KIND, EVENT_ORDINARY, 0, "INDEX", EVENT_AT_LIST_INDEX},
        {WIDGET_TABLE_KIND, EVENT_ORDINARY, TABLE_EVENT_CH, "Y", EVENT_AT_TABLE_CH_Y},
        {WIDGET_TABLE_KIND, EVENT_ORDINARY, TABLE_EVENT_DEL, "Y", EVENT_AT_TABLE_Y},
        {WIDGET_TABLE_KIND, EVENT_ORDINARY, TABLE_EVENT_CELL_SEL, "SEL_BOTTOM", EVENT_AT_TABLE_SEL_BOTTOM},
        {WIDGET_TABLE_KIND, EVENT_ORDINARY, TABLE_EVENT_COL_WIDTH, "WIDTH", EVENT_AT_TABLE_WIDTH},
        {WIDGET_TABLE_KIND, EVENT_ORDINARY, TABLE_EVENT_INVALID_ENTRY, "Y", EVENT_AT_TABLE_STR_Y},
        {WIDGET_CONTAINER, EVENT_TRACKING, 0, "ENTER", EVENT_AT_ENTER},
        {WIDGET_CONTAINER, EVENT_FOCUS, 0, "ENTER", EVENT_AT_ENTER},
    };
    WidgetRecord* top = create_widget_record(&widget_root, 0, 0, WIDGET_CONTAINER);
    for (const Case& c : cases) {
        // A top-level container is itself the source of its events; the other kinds need a parent
        // and are made under it.
        WidgetRecord* w = c.kind == WIDGET_CONTAINER ? top : create_widget_record(top, 0, 0, c.kind);
        WidgetEvent* e = new_widget_event(w);
        e->special_kind = c.special;
        // Written before the structure is built, since it is read to choose among the structures
        // of text and table events. Kinds with a single structure get 0.
        event_put_i16(e, EVENT_AT_TYPE, c.type);
        // Events wait on the queue of the top-level, so the event is unlinked from top and not
        // from w. It is the only one there, hence the head with nothing before it.
        unlink_widget_event(top, nullptr, 0);
        VariableRecord* s = build_event_structure(e, w->kind);
        StructureDefinition* d = s->value.array.structure;
        // Compares the constant used to write the field with the place the definition gives the
        // tag. If the two drifted apart, a program would read bytes of another field without any
        // message.
        EXPECT_EQ(structure_tag_offset(d, c.tag, MSG_CONTINUE, nullptr), c.offset) << c.tag << " of kind " << c.kind << " type " << c.type;
        // The structure must fit into the event's fixed image, or copying it would read past the
        // end of the image.
        EXPECT_LE(d->element_length, WIDGET_EVENT_IMAGE_BYTES);
        // The common fields must lie at the same place in each structure, as the handler is
        // accessed without regard to the kind.
        EXPECT_EQ(structure_tag_offset(d, "HANDLER", MSG_CONTINUE, nullptr), EVENT_AT_HANDLER);
        release_temporary(s);
    }
    // The widgets made in the loop are children of top and go with it.
    destroy_widget(top, 0);
}

}  // namespace
