// The headless window system: classes and procedures, window management
// and its notifications, the queue, timers and the clock, menus, the
// standard controls, boxes and responders, the clipboard, profile files
// and libraries, driven through the event entry points.
#include <cstdlib>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dialog_boxes.h"
#include "platform/dialogs_clipboard.h"
#include "platform/fonts_text.h"
#include "platform/frame_windows.h"
#include "platform/kernel_services.h"
#include "platform/menus.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"

namespace {

// A test clears this log, makes one call, then compares what arrived through messages_of or
// count_of, so an entry keeps the raw arguments in order of arrival. The lparam of a message may
// point at data that lives only as long as the call, so it must not be dereferenced from the log
// later.
struct Heard {
    PlatformHandle window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
};
std::vector<Heard> heard;
// Messages a recording procedure answers itself instead of passing on.
intptr_t close_answer = -2;

// The message is logged before anything acts on it. Whatever the default processing sends in turn
// therefore lands behind its cause, which is what lets the tests compare whole sequences.
intptr_t recording_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    heard.push_back(Heard{window, message, wparam, lparam});
    // For this message lparam points at the caller's own position record, so a flag set here
    // changes what the caller goes on to do. As a result set_window_pos cannot move a window of
    // this class; a test that needs a real move has to replace the procedure first.
    if (message == WM_WINDOWPOSCHANGING) reinterpret_cast<WindowPosition*>(lparam)->flags |= SWP_NOMOVE;
    // The value -2 stands for no answer of its own and lets WM_CLOSE through to the default
    // processing. Any other value is returned in its place, so 0 keeps the window open.
    if (message == WM_CLOSE && close_answer != -2) return close_answer;
    return def_window_proc(window, message, wparam, lparam);
}

// Filters the log by window and keeps the order of arrival, so messages sent to children or to
// other windows do not disturb a comparison.
std::vector<uint32_t> messages_of(PlatformHandle window) {
    std::vector<uint32_t> out;
    for (const Heard& h : heard)
        if (h.window == window) out.push_back(h.message);
    return out;
}

// Counts over the whole log, whichever window heard the message; each comparison adds 0 or 1.
int32_t count_of(uint32_t message) {
    int32_t n = 0;
    for (const Heard& h : heard) n += h.message == message;
    return n;
}

// Base fixture: it resets the log and the scripted answers before a test and destroys the windows
// the test registered in made after it. GoogleTest builds a new fixture object for each test, so
// made starts empty, while the globals above have to be reset by hand.
class WindowSystem : public ::testing::Test {
protected:
    void SetUp() override {
        // The class outlives a single test, so it is registered by the first test that runs in the
        // process. The 12 is the number of extra bytes per window that the long-value tests rely
        // on. The name is given in capitals here and in mixed case at creation, so the lookup must
        // ignore case.
        static bool once = false;
        if (!once) {
            once = true;
            register_class(WindowClass{"TESTFRAME", CS_HREDRAW | CS_VREDRAW, recording_proc, 12, 0, 0, 0});
        }
        heard.clear();
        close_answer = -2;
        // An answer queued by an earlier test and never used would otherwise be taken by the next
        // box this test opens, and old interactions would spoil the counts.
        clear_responses();
        clear_interactions();
    }
    void TearDown() override {
        // Some tests destroy their windows themselves, and destroying an owner takes its popups
        // along, so a handle is checked before it is destroyed.
        for (PlatformHandle w : made)
            if (is_window(w)) destroy_window(w);
    }
    // The position 10, 20 and the size 200 by 150 are used as plain numbers by the tests that
    // check client areas, moves and hit points; change them together.
    PlatformHandle top(const char* text = "top", uint32_t style = WS_OVERLAPPEDWINDOW | WS_VISIBLE) {
        PlatformHandle w = create_window(0, "TestFrame", text, style, 10, 20, 200, 150, 0, 0, nullptr);
        made.push_back(w);
        return w;
    }
    // Children are not put in made, because destroying the parent destroys them. The id travels in
    // the argument where top passes 0, and child_by_id finds the window by it.
    PlatformHandle child(PlatformHandle parent, const char* cls, uint32_t style, int32_t id, int32_t w = 80,
                         int32_t h = 24, const char* text = "") {
        return create_window(0, cls, text, WS_CHILD | WS_VISIBLE | style, 5, 5, w, h, parent, id, nullptr);
    }
    std::vector<PlatformHandle> made;
};

TEST_F(WindowSystem, CreationSendsCreateSizeMoveAndDerivesTheClientArea) {
    PlatformHandle w = top();
    ASSERT_NE(w, 0u);
    std::vector<uint32_t> first = messages_of(w);
    // Only the start of the sequence is fixed, so later messages are cut off. Had fewer than three
    // arrived, resize would pad with zeros and the comparison would still fail.
    first.resize(3);
    EXPECT_EQ(first, (std::vector<uint32_t>{WM_CREATE, WM_SIZE, WM_MOVE}));
    PlatformRect r;
    get_client_rect(w, &r);
    const int32_t frame = hws_system_metric(SM_CXFRAME), caption = hws_system_metric(SM_CYCAPTION);
    EXPECT_EQ(r.right, 200 - 2 * frame);
    // The height loses the frame twice and the caption once, and one border line is given back;
    // the width on the line above loses only the two frames.
    EXPECT_EQ(r.bottom, 150 - 2 * frame - caption + hws_system_metric(SM_CYBORDER));
    ASSERT_NE(window_frame(w), nullptr);
    EXPECT_EQ(window_frame(w)->width, r.right);
    PlatformPoint p{0, 0};
    client_to_screen(w, &p);
    // The client area's origin on screen is the window's left edge, 10, plus one frame width.
    EXPECT_EQ(p.x, 10 + frame);
    // A child's rectangle is in its parent's client coordinates.
    PlatformHandle c = child(w, "TestFrame", 0, 7, 30, 10);
    EXPECT_EQ(get_parent(c), w);
    EXPECT_EQ(child_by_id(w, 7), c);
    PlatformRect cr;
    get_window_rect(c, &cr);
    // The child was placed at 5 in client coordinates while get_window_rect answers in screen
    // coordinates, so the two differ by the client origin found above.
    EXPECT_EQ(cr.left, p.x + 5);
    // A class nobody registered is a bare frame of its whole size.
    EXPECT_EQ(create_window(0, "NoSuchClass", "", 0, 0, 0, 0, 5, 0, 0, nullptr), 0u);
    // WM_CREATE answered -1 refuses the window.
    register_class(WindowClass{"REFUSING", 0,
                               [](PlatformHandle h, uint32_t m, uintptr_t a, intptr_t b) -> intptr_t {
                                   // The lambda captures nothing, which is what allows it to serve
                                   // as a plain procedure pointer. It refuses WM_CREATE alone and
                                   // leaves the rest to the default processing.
                                   return m == WM_CREATE ? -1 : def_window_proc(h, m, a, b);
                               },
                               0, 0, 0, 0});
    EXPECT_EQ(create_window(0, "refusing", "", 0, 0, 0, 10, 10, 0, 0, nullptr), 0u);
}

TEST_F(WindowSystem, SubclassingReplacesTheProcedureAndChainsToThePrevious) {
    PlatformHandle w = top();
    // The replacement procedure is a lambda without captures, so the old procedure and the counter
    // have to be static for it to reach them.
    static WindowProcedure previous = nullptr;
    static int32_t seen = 0;
    // A static initialiser runs once per process, so the counter is set again here for a repeated
    // run.
    seen = 0;
    previous = reinterpret_cast<WindowProcedure>(set_window_long(
        w, GWL_WNDPROC, reinterpret_cast<intptr_t>(+[](PlatformHandle h, uint32_t m, uintptr_t a, intptr_t b) -> intptr_t {
            // This message is answered before the counter and is not passed on. That is why seen
            // is still 0 when set_window_text is called below, and 1 after it.
            if (m == WM_USER + 5) return 99;
            ++seen;
            return call_window_proc(previous, h, m, a, b);
        })));
    // set_window_long hands back the value it replaced; for GWL_WNDPROC that is the class's
    // procedure, and the chain depends on it.
    EXPECT_EQ(previous, &recording_proc);
    EXPECT_EQ(send_message(w, WM_USER + 5, 0, 0), 99);
    heard.clear();
    set_window_text(w, "renamed");
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(messages_of(w), (std::vector<uint32_t>{WM_SETTEXT}));
    char text[16];
    // The size includes the terminating zero: of "renamed" a buffer of 4 takes "ren" and the
    // result is 3, while the length asked for below is the full 7.
    EXPECT_EQ(get_window_text(w, text, 4), 3);
    EXPECT_STREQ(text, "ren");
    EXPECT_EQ(get_window_text_length(w), 7);
    // Extra bytes and user data.
    set_window_long(w, 8, 0x1234);
    // A value at offset 8 fills bytes 8 to 11, the last of the 12 extra bytes. One at offset 9
    // would need byte 12, so the read further down gives 0.
    EXPECT_EQ(get_window_long(w, 8), 0x1234);
    EXPECT_EQ(set_window_long(w, GWL_USERDATA, 5), 0);
    EXPECT_EQ(get_window_long(w, GWL_USERDATA), 5);
    EXPECT_EQ(get_window_long(w, 9), 0);   // beyond the 12 bytes
}

TEST_F(WindowSystem, DestroyNotifiesTheWindowThenItsChildrenAndClosesOwnedPopups) {
    PlatformHandle w = top();
    PlatformHandle a = child(w, "TestFrame", 0, 1);
    PlatformHandle b = child(a, "TestFrame", 0, 2);
    // This popup is owned by w and is not its child, so it is not in the child list and has to be
    // closed by a separate step of the destruction.
    PlatformHandle owned = create_window(0, "TestFrame", "owned", WS_POPUP, 0, 0, 50, 50, w, 0, nullptr);
    const PlatformHandle menu = create_menu();
    set_menu(w, menu);
    // The focus is put two levels down, so that its loss must come from destroying an ancestor and
    // not from destroying the focused window directly.
    set_focus(b);
    heard.clear();
    destroy_window(w);
    std::vector<PlatformHandle> order;
    for (const Heard& h : heard)
        if (h.message == WM_DESTROY) order.push_back(h.window);
    // The owned popup goes first, then the window itself, then its children from the outside in: a
    // hears of its end before b, which is inside it.
    EXPECT_EQ(order, (std::vector<PlatformHandle>{owned, w, a, b}));
    EXPECT_FALSE(is_window(a) || is_window(b) || is_window(owned));
    EXPECT_FALSE(is_menu(menu));
    EXPECT_EQ(get_focus(), 0u);
    EXPECT_EQ(send_message(w, WM_USER, 0, 0), 0);   // a window that is gone answers nothing
}

TEST_F(WindowSystem, FocusActivationEnableAndShowNotifyInOrder) {
    PlatformHandle one = top("one"), two = top("two");
    PlatformHandle edit = child(one, "TestFrame", 0, 3);
    // Makes two the active window whatever the creation order left behind, so that focusing a
    // child of one has to move the activation.
    set_active_window(two);
    heard.clear();
    set_focus(edit);
    // Activation moves first, then the focus.
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard[0].window, two);
    EXPECT_EQ(heard[0].message, WM_ACTIVATE);
    // The activation state is in the low word of wparam, so the high word is masked off before
    // comparing.
    EXPECT_EQ(low_word(heard[0].wparam), WA_INACTIVE);
    EXPECT_EQ(heard[1].window, one);
    EXPECT_EQ(low_word(heard[1].wparam), WA_ACTIVE);
    EXPECT_EQ(heard[2].window, edit);
    EXPECT_EQ(heard[2].message, WM_SETFOCUS);
    EXPECT_EQ(get_focus(), edit);
    heard.clear();
    EXPECT_EQ(enable_window(one, 0), 0);   // was enabled
    // The focus was in edit, a child, so its loss is not a message to one, and WM_ENABLE stands
    // alone in that window's list.
    EXPECT_EQ(messages_of(one), (std::vector<uint32_t>{WM_ENABLE}));
    EXPECT_EQ(get_focus(), 0u);            // a disabled window loses the focus
    // The result tells whether the window was disabled before the call: 0 the first time, 1 now.
    EXPECT_EQ(enable_window(one, 0), 1);   // no change, no message
    EXPECT_EQ(count_of(WM_ENABLE), 1);
    // The child itself was never disabled; the click is refused because its parent is.
    EXPECT_EQ(inject_click(edit, 1, 1, BUTTON_LEFT, 0), 0);   // no input to a disabled window's children
    enable_window(one, 1);
    heard.clear();
    show_window(one, SW_MINIMIZE);
    EXPECT_TRUE(is_iconic(one));
    ASSERT_FALSE(heard.empty());
    // The size message comes last, after the other notifications of minimizing, so code that
    // handles it already finds the window iconic.
    EXPECT_EQ(heard.back().message, WM_SIZE);
    EXPECT_EQ(heard.back().wparam, static_cast<uintptr_t>(SIZE_MINIMIZED));
    show_window(one, SW_RESTORE);
    EXPECT_FALSE(is_iconic(one));
    show_window(one, SW_HIDE);
    EXPECT_FALSE(is_visible(edit));   // a child is visible only when its parents are
    // The window is hidden at this point, so this one command has to show it and maximize it; its
    // right edge then lies at the width of the display.
    show_window(one, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(is_zoomed(one));
    PlatformRect r;
    get_window_rect(one, &r);
    EXPECT_EQ(r.right, display_facts.width);
}

// A procedure that destroys its window from a notification: whatever
// sent it finds the window gone and touches it no more.
intptr_t self_destroying_proc(PlatformHandle w, uint32_t m, uintptr_t a, intptr_t b) {
    // The first extra word holds the number of the message that triggers the destruction. Tests
    // write that word before they install this procedure. The call re-enters the procedure with
    // the messages of the destruction itself, and after it the handle is dead, so the branch
    // returns without default processing.
    if (m == static_cast<uint32_t>(get_window_long(w, 0))) {
        destroy_window(w);
        return 0;
    }
    return def_window_proc(w, m, a, b);
}

TEST_F(WindowSystem, AWindowDestroyedByItsOwnNotificationsIsLeftAlone) {
    // The first extra word names the message that destroys.
    for (uint32_t message : {WM_SIZE, WM_MOVE, WM_SHOWWINDOW}) {
        PlatformHandle w = create_window(0, "TestFrame", "", WS_VISIBLE, 0, 0, 50, 50, 0, 0, nullptr);
        ASSERT_NE(w, 0u);
        set_window_long(w, 0, static_cast<intptr_t>(message));
        // Replacing recording_proc also removes the no-move flag it adds, without which the
        // WM_MOVE case below would never be triggered.
        set_window_long(w, GWL_WNDPROC, reinterpret_cast<intptr_t>(&self_destroying_proc));
        if (message == WM_SIZE) {
            move_window(w, 0, 0, 60, 60, 1);
        } else if (message == WM_MOVE) {
            set_window_pos(w, 0, 5, 5, 0, 0, SWP_NOSIZE);
        } else {
            show_window(w, SW_HIDE);
        }
        EXPECT_FALSE(is_window(w)) << message;
    }
    PlatformHandle parent = top();
    PlatformHandle c = child(parent, "TestFrame", 0, 4);
    set_window_long(c, 0, WM_KILLFOCUS);
    set_window_long(c, GWL_WNDPROC, reinterpret_cast<intptr_t>(&self_destroying_proc));
    set_focus(c);
    // Moving the focus makes c destroy itself in the middle of the change. The change must still
    // be completed, so the focus has to end at parent and not at 0 or at the dead handle.
    set_focus(parent);
    EXPECT_FALSE(is_window(c));
    EXPECT_EQ(get_focus(), parent);
}

TEST_F(WindowSystem, PositionChangesAskTheProcedureFirst) {
    PlatformHandle w = top();
    heard.clear();
    // The procedure adds the no-move flag: only the size changes.
    set_window_pos(w, 0, 300, 300, 120, 90, SWP_NOZORDER | SWP_NOACTIVATE);
    PlatformRect r;
    get_window_rect(w, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right - r.left, 120);
    EXPECT_EQ(messages_of(w), (std::vector<uint32_t>{WM_WINDOWPOSCHANGING, WM_SIZE}));
    // Children move with scroll_window; z-order follows set_window_pos.
    PlatformHandle a = child(w, "TestFrame", 0, 1), b = child(w, "TestFrame", 0, 2);
    // New children go behind the earlier ones, so a is in front until HWND_TOP brings b before it.
    // The walk with next_sibling runs from front to back.
    EXPECT_EQ(first_child(w), a);
    set_window_pos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(first_child(w), b);
    EXPECT_EQ(next_sibling(b), a);
}

TEST_F(WindowSystem, DefaultProcessingClosesOnTheSystemCommand) {
    PlatformHandle w = top();
    // With this answer recording_proc no longer reaches def_window_proc, and it is the default
    // processing of WM_CLOSE that destroys the window.
    close_answer = 0;   // the procedure keeps the window
    inject_close(w);
    EXPECT_TRUE(is_window(w));
    EXPECT_EQ(count_of(WM_CLOSE), 1);
    close_answer = -2;
    inject_system_command(w, SC_MINIMIZE);
    EXPECT_TRUE(is_iconic(w));
    // The window is still minimized here, which must not keep it from being closed.
    inject_close(w);
    EXPECT_FALSE(is_window(w));
}

TEST_F(WindowSystem, PostedMessagesTimersAndTheVirtualClock) {
    PlatformHandle w = top();
    heard.clear();
    post_message(w, WM_USER + 1, 1, 0);
    post_message(w, WM_USER + 2, 2, 0);
    EXPECT_TRUE(heard.empty());   // nothing runs until it is dispatched
    QueuedMessage m;
    // PM_NOREMOVE copies the message and leaves it queued, which is why the dispatch below still
    // counts 2.
    ASSERT_TRUE(peek_message(&m, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    EXPECT_EQ(dispatch_pending_messages(), 2);
    EXPECT_EQ(messages_of(w), (std::vector<uint32_t>{WM_USER + 1, WM_USER + 2}));

    // The timer procedure is a lambda without captures, so the list it writes to must be static,
    // and it is emptied here for a repeated run.
    static std::vector<uint32_t> fired;
    fired.clear();
    const uint32_t start = tick_count();
    set_timer(w, 17, 100, [](PlatformHandle, uint32_t, uintptr_t id, uint32_t time) {
        fired.push_back(time);
        (void)id;
    });
    set_timer(w, 18, 250, nullptr);
    // Of the two timers, at 100 and at 250, the nearer one counts.
    EXPECT_EQ(milliseconds_to_next_timer(), 100);
    heard.clear();
    // A wait runs the clock on to the next timer.
    ASSERT_EQ(wait_message(), 1);
    dispatch_pending_messages();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0] - start, 100u);
    // The clock goes from 100 to 250. Timer 17 fires again at 200 and timer 18 for the first time
    // at 250, so there are two entries in fired and one WM_TIMER. The timers are delivered within
    // the call, without a separate dispatch.
    advance_clock(150);
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(count_of(WM_TIMER), 1);   // the timer without a procedure goes to the window
    EXPECT_TRUE(kill_timer(w, 17));
    EXPECT_FALSE(kill_timer(w, 17));
    // The failure is used up by one call, so the same request succeeds right after it.
    fail_next_timers(1);
    EXPECT_EQ(set_timer(w, 19, 10, nullptr), 0u);
    EXPECT_NE(set_timer(w, 19, 10, nullptr), 0u);
    destroy_window(w);   // its timers go with it
    EXPECT_EQ(milliseconds_to_next_timer(), -1);
    // Nothing can ever arrive: the wait says so.
    EXPECT_EQ(wait_message(), 0);
}

TEST_F(WindowSystem, KeysAreTranslatedIntoCharacters) {
    PlatformHandle w = top();
    heard.clear();
    // The virtual key 'A' does not tell upper from lower case, so the typed character travels in
    // the upper 32 bits of lparam, above the repeat count of 1. The character is widened before
    // the shift because shifting a 32-bit value by 32 is undefined.
    QueuedMessage key{w, WM_KEYDOWN, 'A', static_cast<intptr_t>((uint64_t{'a'} << 32) | 1), 0};
    // Translation adds WM_CHAR to the queue and does not send it. The key itself is dispatched
    // first and the queue drained afterwards, which gives the order key, then character.
    EXPECT_TRUE(translate_message(&key));
    dispatch_message(&key);
    dispatch_pending_messages();
    EXPECT_EQ(messages_of(w), (std::vector<uint32_t>{WM_KEYDOWN, WM_CHAR}));
    EXPECT_EQ(heard[1].wparam, static_cast<uintptr_t>('a'));
}

// A quit stays asked for the rest of the process, so it is asked in a child
// of the test process (whose exit status says which check failed).
TEST_F(WindowSystem, QuitComesAfterTheQueueAndStaysAsked) {
    PlatformHandle w = top();
    // Each check leaves with a status of its own: 1 if the posted message is not first, 2 if the
    // quit with its code 3 does not follow, 3 if the quit is delivered twice, 4 if the request is
    // forgotten once its message has been taken.
    auto ask_and_drain = [w]() {
        post_message(w, WM_USER, 0, 0);
        post_quit_message(3);
        QueuedMessage m;
        if (!peek_message(&m, 0, PM_REMOVE) || m.message != WM_USER) std::_Exit(1);
        if (!peek_message(&m, 0, PM_REMOVE) || m.message != WM_QUIT || m.wparam != 3u) std::_Exit(2);
        if (peek_message(&m, 0, PM_REMOVE)) std::_Exit(3);
        if (!quit_requested() || quit_code() != 3) std::_Exit(4);
        std::_Exit(0);
    };
    EXPECT_EXIT(ask_and_drain(), ::testing::ExitedWithCode(0), "");
    // The quit was posted in the child process, so this process must know nothing of it; otherwise
    // the tests after this one would run in a program that is ending.
    EXPECT_FALSE(quit_requested());
}

TEST_F(WindowSystem, MenusByPositionAndCommandAndThePopupResponder) {
    PlatformHandle w = top();
    PlatformHandle bar = create_menu(), file = create_popup_menu();
    ASSERT_TRUE(append_menu(file, MF_STRING, 1274, "Open"));
    append_menu(file, MF_SEPARATOR, 0, nullptr);
    append_menu(file, MF_STRING | MF_GRAYED, 1275, "Save");
    append_menu(bar, MF_POPUP, file, "File");
    PlatformRect before;
    get_client_rect(w, &before);
    set_menu(w, bar);
    PlatformRect after;
    get_client_rect(w, &after);
    // The menu bar is taken out of the client area, while the window keeps its outer size.
    EXPECT_EQ(before.bottom - after.bottom, hws_system_metric(SM_CYMENU));
    EXPECT_EQ(get_menu_item_count(file), 3);
    EXPECT_EQ(get_sub_menu(bar, 0), file);
    // The separator counts as a position, so "Save" is at 2 and the menu has three items.
    EXPECT_EQ(get_menu_item_id(file, 2), 1275);
    // The call returns the state before the change, here greyed, and it leaves the item enabled
    // for the menu command further down. Adding 0u makes the constant unsigned for the comparison.
    EXPECT_EQ(enable_menu_item(bar, 1275, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED + 0u);   // found in the sub-menu
    EXPECT_EQ(check_menu_item(file, 0, MF_BYPOSITION | MF_CHECKED), 0u);
    EXPECT_EQ(get_menu_state(file, 1274, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED + 0u);
    EXPECT_EQ(enable_menu_item(file, 9, MF_BYPOSITION), MENU_ITEM_MISSING);
    // The first item keeps its place but gets a new id, text and state; from here on 1274 is
    // replaced by 1280, which is greyed.
    modify_menu(file, 0, MF_BYPOSITION | MF_STRING | MF_GRAYED, 1280, "Reopen");
    EXPECT_EQ(get_menu_string(file, 1280, MF_BYCOMMAND), "Reopen");
    heard.clear();
    EXPECT_EQ(inject_menu_command(w, 1280), 0);   // greyed: nothing
    EXPECT_EQ(inject_menu_command(w, 1275), 1);
    ASSERT_EQ(count_of(WM_COMMAND), 1);
    EXPECT_EQ(low_word(heard.back().wparam), 1275);
    // Pop-ups: the responder's choice arrives as WM_COMMAND; none dismisses.
    PlatformHandle popup = create_popup_menu();
    append_menu(popup, MF_STRING, 40, "Forty");
    // An answer serves for one menu. The first call takes it and sends WM_COMMAND; the second,
    // which would return the choice as its result, finds none and returns 0.
    respond(RESPOND_POPUP_MENU, 40);
    heard.clear();
    track_popup_menu(popup, 0, 3, 4, w);
    EXPECT_EQ(count_of(WM_COMMAND), 1);
    EXPECT_EQ(track_popup_menu(popup, TPM_RETURNCMD, 0, 0, w), 0);
    EXPECT_EQ(recorded_interactions().back().kind, INTERACTION_POPUP_MENU);
    destroy_menu(popup);
    EXPECT_TRUE(delete_menu(bar, 0, MF_BYPOSITION));
    EXPECT_FALSE(is_menu(file));   // delete_menu destroys the sub-menu
    // The system menu is made on first use and its opening announced.
    heard.clear();
    inject_system_menu_open(w);
    ASSERT_EQ(count_of(WM_INITMENUPOPUP), 1);
    EXPECT_EQ(get_menu_state(get_system_menu(w, 0), SC_CLOSE, MF_BYCOMMAND), 0u);
}

TEST_F(WindowSystem, TheHelpBrowserMenuLoadsFromItsResource) {
    EXPECT_EQ(load_menu(12345), 0u);
    // Both ids below are looked up from the bar by command, so they are found although they sit
    // inside a pull-down.
    const PlatformHandle bar = load_menu(HELP_BROWSER_MENU);
    ASSERT_NE(bar, 0u);
    ASSERT_EQ(get_menu_item_count(bar), 2);
    const PlatformHandle file = get_sub_menu(bar, 0), files = get_sub_menu(bar, 1);
    ASSERT_NE(file, 0u);
    ASSERT_NE(files, 0u);
    EXPECT_NE(get_menu_state(bar, HELP_INTRODUCTION_COMMAND, MF_BYCOMMAND), MENU_ITEM_MISSING);
    EXPECT_NE(get_menu_state(bar, HELP_CLOSE_COMMAND, MF_BYCOMMAND), MENU_ITEM_MISSING);
    // The browser empties the second pull-down of its placeholder and fills it.
    EXPECT_EQ(get_menu_item_count(files), 1);
    EXPECT_TRUE(delete_menu(files, 0, MF_BYPOSITION));
    append_menu(files, MF_STRING, 1274, "GUIDE");
    EXPECT_EQ(get_menu_item_id(files, 0), 1274);
    // Each load is a menu of its own.
    const PlatformHandle again = load_menu(HELP_BROWSER_MENU);
    EXPECT_NE(again, bar);
    EXPECT_EQ(get_menu_item_count(get_sub_menu(again, 1)), 1);
    // Neither menu was attached to a window, so no window destroys them and the test has to.
    destroy_menu(bar);
    destroy_menu(again);
}

// What a parent hears from its controls, taken apart as it arrives: the command's id from the low
// word and its code from the high word. Scroll messages are kept whole, with the code in the low
// word and the position in the high word.
struct ParentLog {
    std::vector<std::pair<int32_t, int32_t>> commands;   // (id, code)
    std::vector<DrawItemStruct> drawn;
    std::vector<uintptr_t> scrolls;
};
ParentLog parent_log;

intptr_t parent_proc(PlatformHandle w, uint32_t m, uintptr_t a, intptr_t b) {
    if (m == WM_COMMAND) parent_log.commands.emplace_back(low_word(a), high_word(a));
    // The record belongs to the control that sends the message and need not outlive the call, so
    // it is copied and the pointer is not kept.
    if (m == WM_DRAWITEM) parent_log.drawn.push_back(*reinterpret_cast<DrawItemStruct*>(b));
    if (m == WM_HSCROLL || m == WM_VSCROLL) parent_log.scrolls.push_back(a);
    return def_window_proc(w, m, a, b);
}

// Adds a parent window that logs its controls' notifications. The parent goes into made, so the
// base fixture's TearDown destroys it together with the controls.
class Controls : public WindowSystem {
protected:
    void SetUp() override {
        // The base step comes first because it registers the shared class and resets the common
        // state; this override would otherwise replace it.
        WindowSystem::SetUp();
        static bool once = false;
        if (!once) {
            once = true;
            register_class(WindowClass{"TESTPARENT", 0, parent_proc, 0, 0, 0, 0});
        }
        parent_log = ParentLog{};
        parent = create_window(0, "TestParent", "p", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, 0, 0, nullptr);
        made.push_back(parent);
    }
    PlatformHandle parent = 0;
};

TEST_F(Controls, ButtonsCheckThemselvesAndNotifyTheirParent) {
    PlatformHandle check = child(parent, "BUTTON", BS_AUTOCHECKBOX, 11);
    PlatformHandle r1 = child(parent, "button", BS_AUTORADIOBUTTON, 12), r2 = child(parent, "BUTTON", BS_AUTORADIOBUTTON, 13);
    inject_click(check, 2, 2, BUTTON_LEFT, 0);
    EXPECT_EQ(send_message(check, BM_GETCHECK, 0, 0), BST_CHECKED);
    // The two radio buttons have the same parent, so checking the second must clear the first
    // without the test sending anything.
    inject_click(r1, 2, 2, BUTTON_LEFT, 0);
    inject_click(r2, 2, 2, BUTTON_LEFT, 0);
    EXPECT_EQ(send_message(r1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(send_message(r2, BM_GETCHECK, 0, 0), BST_CHECKED);
    // A click arrives as code 0 with the button's id, once per click. The clearing of r1 by r2
    // adds no entry.
    EXPECT_EQ(parent_log.commands, (std::vector<std::pair<int32_t, int32_t>>{{11, 0}, {12, 0}, {13, 0}}));
    // Released outside the button: no click.
    inject_button(check, 2, 2, BUTTON_LEFT, 1, 0);
    // The button is 80 wide, so a release at x = 500 is well outside it and the press before it is
    // dropped.
    inject_button(check, 500, 2, BUTTON_LEFT, 0, 0);
    EXPECT_EQ(parent_log.commands.size(), 3u);
    // An owner-drawn button asks its parent to draw each state.
    PlatformHandle owner = child(parent, "BUTTON", BS_OWNERDRAW, 14);
    parent_log.drawn.clear();
    inject_click(owner, 1, 1, BUTTON_LEFT, 0);
    // One click gives two drawings: the press with the selected state and the release without it.
    // The log is emptied before the click so that drawings from the creation are not counted.
    ASSERT_EQ(parent_log.drawn.size(), 2u);
    EXPECT_EQ(parent_log.drawn[0].item_action, ODA_SELECT);
    EXPECT_EQ(parent_log.drawn[0].item_state & ODS_SELECTED, ODS_SELECTED);
    EXPECT_EQ(parent_log.drawn[1].item_state & ODS_SELECTED, 0u);
    enable_window(owner, 0);
    EXPECT_EQ(parent_log.drawn.back().item_state & ODS_DISABLED, ODS_DISABLED);
}

TEST_F(Controls, EditControlsEditTheirTextWithinTheLimit) {
    PlatformHandle edit = child(parent, "EDIT", ES_MULTILINE, 21, 100, 60);
    parent_log.commands.clear();
    set_window_text(edit, "one\r\ntwo\r\nthree");
    EXPECT_EQ(send_message(edit, EM_GETLINECOUNT, 0, 0), 3);
    // Line ends count as two characters: "one" is at 0 to 2, "two" at 5 to 7, "three" from 10. The
    // line length is asked with a character index, here 6, which lies in "two", and not with a
    // line number.
    EXPECT_EQ(send_message(edit, EM_LINEINDEX, 2, 0), 10);
    EXPECT_EQ(send_message(edit, EM_LINELENGTH, 6, 0), 3);
    EXPECT_EQ(send_message(edit, EM_LINEFROMCHAR, 11, 0), 2);
    // Text set by the program does not count as modified; typing does, as the later check shows.
    EXPECT_EQ(send_message(edit, EM_GETMODIFY, 0, 0), 0);
    // The end of a selection is exclusive: 5 to 8 covers "two". A range of 0 to -1 means the whole
    // text.
    send_message(edit, EM_SETSEL, 5, 8);
    send_message(edit, EM_REPLACESEL, 0, reinterpret_cast<intptr_t>("2"));
    char text[64];
    get_window_text(edit, text, sizeof text);
    EXPECT_STREQ(text, "one\r\n2\r\nthree");
    send_message(edit, EM_SETSEL, 0, -1);
    send_message(edit, WM_COPY, 0, 0);
    EXPECT_EQ(get_clipboard_text(), "one\r\n2\r\nthree");
    // Typing: characters, Enter and backspace at the caret.
    send_message(edit, EM_SETSEL, 3, 3);
    // At caret 3 this types "!", then Enter as a carriage return and line feed, then an x that the
    // backspace takes away again.
    inject_text(edit, "!\nx\b");
    get_window_text(edit, text, sizeof text);
    EXPECT_STREQ(text, "one!\r\n\r\n2\r\nthree");
    EXPECT_EQ(send_message(edit, EM_GETMODIFY, 0, 0), 1);
    // The limit cuts what the user types or pastes, and says so.
    send_message(edit, EM_LIMITTEXT, 20, 0);
    send_message(edit, EM_SETSEL, -0, -1);
    send_message(edit, EM_SETSEL, 17, 17);
    inject_text(edit, "abcdef");
    EXPECT_EQ(get_window_text_length(edit), 20);
    EXPECT_EQ(parent_log.commands.back(), std::make_pair(21, static_cast<int32_t>(EN_MAXTEXT)));
    send_message(edit, EM_SETREADONLY, 1, 0);
    inject_text(edit, "zzz");
    EXPECT_EQ(get_window_text_length(edit), 20);
    int32_t change = 0;
    for (auto& c : parent_log.commands) change += c.second == static_cast<int32_t>(EN_CHANGE);
    // The exact number of change notices is left open; the check asks for more than three over all
    // the edits above.
    EXPECT_GT(change, 3);
    send_message(edit, EM_LINESCROLL, 0, 2);
    EXPECT_EQ(send_message(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 2);
}

TEST_F(Controls, ListsAndCombosNotifyTheChoice) {
    PlatformHandle list = child(parent, "LISTBOX", LBS_NOTIFY, 31, 100, 100);
    for (const char* s : {"alpha", "beta", "gamma"}) send_message(list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(s));
    EXPECT_EQ(send_message(list, LB_GETCOUNT, 0, 0), 3);
    // There are three items, so index 5 is an error, and the list is left without a selection.
    EXPECT_EQ(send_message(list, LB_SETCURSEL, 5, 0), LB_ERR);
    EXPECT_EQ(send_message(list, LB_GETCURSEL, 0, 0), -1);
    const int32_t h = static_cast<int32_t>(send_message(list, LB_GETITEMHEIGHT, 0, 0));
    ASSERT_GT(h, 0);
    // Rows are h pixels high, so y = h + 1 lies just inside the second row, which has index 1.
    inject_click(list, 3, h + 1, BUTTON_LEFT, 0);
    EXPECT_EQ(send_message(list, LB_GETCURSEL, 0, 0), 1);
    inject_click(list, 3, h + 1, BUTTON_LEFT, INJECT_DOUBLE);
    // The log has exactly two entries, so neither adding strings nor LB_SETCURSEL from the program
    // notifies the parent, and the double click does not report a second change of selection.
    EXPECT_EQ(parent_log.commands,
              (std::vector<std::pair<int32_t, int32_t>>{{31, (int32_t)LBN_SELCHANGE}, {31, (int32_t)LBN_DBLCLK}}));
    char text[16];
    // The message carries no buffer size, so the caller must provide room for the text and its
    // terminating zero. The result, 5, is the length without the zero.
    EXPECT_EQ(send_message(list, LB_GETTEXT, 2, reinterpret_cast<intptr_t>(text)), 5);
    EXPECT_STREQ(text, "gamma");
    parent_log.commands.clear();
    PlatformHandle combo = child(parent, "COMBOBOX", CBS_DROPDOWNLIST, 32, 100, 120);
    send_message(combo, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>("x"));
    send_message(combo, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>("y"));
    // Index -1 asks for the height of the closed selection field, which is taller than a row of
    // the list.
    EXPECT_GT(send_message(combo, CB_GETITEMHEIGHT, static_cast<uintptr_t>(-1), 0), send_message(combo, CB_GETITEMHEIGHT, 0, 0));
    inject_choose(combo, 1, 0);
    EXPECT_EQ(parent_log.commands.back(), std::make_pair(32, static_cast<int32_t>(CBN_SELENDOK)));
    EXPECT_EQ(send_message(combo, CB_GETCURSEL, 0, 0), 1);
    get_window_text(combo, text, sizeof text);
    EXPECT_STREQ(text, "y");
}

TEST_F(Controls, ScrollBarsTellTheirParentAndKeepTheirRange) {
    PlatformHandle bar = child(parent, "SCROLLBAR", SBS_VERT, 41, 16, 100);
    set_scroll_range(bar, SB_CTL, 0, 50, 1);
    set_scroll_pos(bar, SB_CTL, 80, 1);
    // A position outside the range is pulled to its nearest end: 80 becomes 50.
    EXPECT_EQ(get_scroll_pos(bar, SB_CTL), 50);
    inject_scroll(bar, SB_CTL, SB_THUMBTRACK, 33);
    ASSERT_EQ(parent_log.scrolls.size(), 1u);
    EXPECT_EQ(low_word(parent_log.scrolls[0]), SB_THUMBTRACK);
    EXPECT_EQ(high_word(parent_log.scrolls[0]), 33);
    // A window's own bar: page and range bound the position.
    ScrollBarState s{0, 100, 20, 95, 0};
    // The last position that still shows a full page is 100 - 20 + 1 = 81, so the requested 95 is
    // cut to 81 and that value is returned.
    EXPECT_EQ(set_scroll_info(parent, SB_HORZ, s, 1), 81);
    PlatformRect before;
    get_client_rect(parent, &before);
    show_scroll_bar(parent, SB_VERT, 1);
    PlatformRect after;
    get_client_rect(parent, &after);
    EXPECT_EQ(before.right - after.right, hws_system_metric(SM_CXVSCROLL));
}

TEST_F(WindowSystem, MessageBoxesAnswerFromTheResponderOrTheDefaultButton) {
    EXPECT_EQ(message_box(0, "Sure?", "Ask", MB_YESNO), IDYES);
    EXPECT_EQ(message_box(0, "Sure?", "Ask", MB_YESNO | MB_DEFBUTTON2), IDNO);
    // The answer is used by the next box. The two boxes above had none and fell back to their
    // default button, the first one or the second as the flags say.
    respond(RESPOND_MESSAGE_BOX, IDCANCEL);
    EXPECT_EQ(message_box(0, "Go on?", "Ask", MB_OKCANCEL | MB_ICONSTOP), IDCANCEL);
    // Unanswered boxes are recorded as well, oldest first, so the answered one is at index 2.
    ASSERT_EQ(recorded_interactions().size(), 3u);
    EXPECT_EQ(recorded_interactions()[2].text, "Go on?");
    EXPECT_EQ(recorded_interactions()[2].flags, static_cast<int32_t>(MB_OKCANCEL | MB_ICONSTOP));
    FileDialogRequest request{};
    EXPECT_EQ(get_open_file_name(&request), 0);   // cancelled by default
    // A cancelled dialog is not an error: the result 0 together with the error code 0 tells the
    // caller that the user declined.
    EXPECT_EQ(comm_dlg_extended_error(), 0);
    respond(RESPOND_SAVE_FILE, 1, "/tmp/out/picture.ps");
    ASSERT_EQ(get_save_file_name(&request), 1);
    // The offset tells where the file name begins in the full path: "/tmp/out/" is nine characters
    // long, so the name starts at 9.
    EXPECT_EQ(request.path.substr(static_cast<size_t>(request.file_offset)), "picture.ps");
}

TEST_F(WindowSystem, FontsHaveTheSameMetricsEverywhere) {
    LogFont d{};
    d.height = 20;
    std::snprintf(d.face, sizeof d.face, "courier new");
    PlatformHandle courier = create_font(d);
    ASSERT_NE(courier, 0u);
    std::snprintf(d.face, sizeof d.face, "No Such Face");
    // An unknown face gives no font at all, not a substitute, so callers have to check for 0.
    EXPECT_EQ(create_font(d), 0u);
    const TextMetrics m = font_metrics(courier);
    EXPECT_EQ(m.height, 20);
    // The face is fixed-pitch with characters half as wide as the height: 20 gives 10, so three
    // characters measure 30 and four measure 40, "i" and "M" alike.
    EXPECT_EQ(m.average_width, 10);
    EXPECT_EQ(m.pitch_and_family & TMPF_TRUETYPE, TMPF_TRUETYPE);
    // This bit has the opposite sense to its name in the Windows text metrics: it is set for
    // variable pitch and clear for a fixed one.
    EXPECT_EQ(m.pitch_and_family & TMPF_FIXED_PITCH, 0);
    PlatformHandle dc = create_compatible_dc(0);
    select_object(dc, courier);
    int32_t w = 0, h = 0;
    get_text_extent(dc, "iMi", -1, &w, &h);
    EXPECT_EQ(w, 30);
    PlatformRect r{0, 0, 0, 0};
    // DT_CALCRECT measures and fills in the rectangle without drawing, so an empty rectangle may
    // be passed.
    draw_text(dc, "abcd", -1, &r, DT_CALCRECT);
    EXPECT_EQ(r.right, 40);
    EXPECT_EQ(r.bottom, 20);
    // The font is still selected in this context, so the context goes first and the font after it.
    delete_dc(dc);
    delete_object(courier);
    int32_t faces = 0;
    enum_font_families(0, [](const LogFont*, const TextMetrics*, int32_t, void* data) -> int32_t {
        // The callback returns 1 to go on and 0 to stop. It stops at the third face, so a count of
        // 3 proves both that there are at least three faces and that the 0 is obeyed.
        return ++*static_cast<int32_t*>(data) < 3 ? 1 : 0;
    }, &faces);
    EXPECT_EQ(faces, 3);
}

TEST_F(WindowSystem, ProfileFilesKeepSectionsKeysAndOtherLines) {
    char dir[] = "/tmp/oriel_profile_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/settings.ini";
    {
        // The inner block closes the stream, which puts the text on disk before the profile
        // functions read the file.
        std::ofstream out(path);
        out << "; kept comment\n[Other]\nKey=1\n";
    }
    EXPECT_EQ(profile_get_int("Main", "Width", 7, path.c_str()), 7);
    ASSERT_TRUE(profile_write_string("Main", "Width", "640", path.c_str()));
    // The value contains an equals sign itself, so a line must be split at its first one.
    ASSERT_TRUE(profile_write_string("Main", "Title", "a = b", path.c_str()));
    // Section and key are matched without regard to case, so this replaces the 640 and does not
    // add a second entry.
    ASSERT_TRUE(profile_write_string("main", "width", "800", path.c_str()));
    EXPECT_EQ(profile_get_int("MAIN", "Width", 0, path.c_str()), 800);
    EXPECT_EQ(profile_get_string("Main", "Title", "", path.c_str()), "a = b");
    EXPECT_EQ(profile_get_string("Other", "Key", "", path.c_str()), "1");
    // A null value removes the key, after which the reader gets the default it passed.
    ASSERT_TRUE(profile_write_string("Main", "Title", nullptr, path.c_str()));
    EXPECT_EQ(profile_get_string("Main", "Title", "gone", path.c_str()), "gone");
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "; kept comment");
    // A read-only file is not written until it is made normal again.
    ASSERT_TRUE(set_file_read_only(path.c_str()));
    if (access(path.c_str(), W_OK) != 0) {   // (root writes anything)
        EXPECT_FALSE(profile_write_string("Main", "Width", "1", path.c_str()));
        EXPECT_FALSE(copy_file(path.c_str(), path.c_str(), 1));
    }
    ASSERT_TRUE(set_file_normal(path.c_str()));
    EXPECT_TRUE(profile_write_string("Main", "Width", "1", path.c_str()));
    const std::string copy = std::string(dir) + "/settings.bak";
    EXPECT_TRUE(copy_file(path.c_str(), copy.c_str(), 0));
    // With a last argument of 0 an existing target is not overwritten: the first copy succeeds
    // because there is no target yet, and the second fails because of the first.
    EXPECT_FALSE(copy_file(path.c_str(), copy.c_str(), 0));
    EXPECT_EQ(profile_get_int("Main", "Width", 0, copy.c_str()), 1);
    std::remove(copy.c_str());
    std::remove(path.c_str());
    rmdir(dir);
}

// A profile file is rewritten through a part file that nobody can foresee:
// the real file keeps its mode, a symbolic link stays a link and its target
// takes the new text, and a file planted at a name built from the process
// id is neither written through nor taken for the part file.
TEST(ProfileFileRewrite, KeepsModeLinksAndPlantedNames) {
    enum Layout { REGULAR_0600, THROUGH_LINK, PLANTED_OLD_NAME };
    struct Case {
        const char* what;
        Layout layout;
    };
    const Case cases[] = {
        {"a regular file of mode 0600", REGULAR_0600},
        {"a symbolic link to a file in another folder", THROUGH_LINK},
        {"a link planted at <file>.new<pid>", PLANTED_OLD_NAME},
    };
    // Under this mask a newly created file would usually get mode 0644, so finding 0600 after the
    // rewrite means that the mode was carried over on purpose.
    const mode_t old_mask = umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char dir[] = "/tmp/oriel_profile_rewrite_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string folder = dir;
        const std::string path = folder + "/settings.ini";
        const std::string real_folder = folder + "/real";
        // path is the name handed to the profile functions and real is the file that holds the
        // text; they differ only in the link layout.
        const std::string real = c.layout == THROUGH_LINK ? real_folder + "/target.ini" : path;
        const std::string victim = folder + "/victim";
        const std::string planted = path + ".new" + std::to_string(getpid());
        ASSERT_EQ(mkdir(real_folder.c_str(), 0755), 0);
        {
            std::ofstream out(real);
            out << "[Main]\nWidth=1\n";
        }
        ASSERT_EQ(chmod(real.c_str(), 0600), 0);
        if (c.layout == THROUGH_LINK) {
            // The target of a relative link is resolved from the folder of the link itself, so
            // this leads to the file in the subfolder.
            ASSERT_EQ(symlink("real/target.ini", path.c_str()), 0);
        }
        if (c.layout == PLANTED_OLD_NAME) {
            {
                std::ofstream out(victim);
                out << "untouched\n";
            }
            // The planted name leads to the victim file, so anything written through that name
            // would show up as changed text there.
            ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
        }

        ASSERT_TRUE(profile_write_string("Main", "Width", "640", path.c_str()));

        EXPECT_EQ(profile_get_int("Main", "Width", 0, real.c_str()), 640);
        struct stat status;
        // lstat does not follow links, so a link left in place of the real file would be seen as a
        // link; stat would report on its target.
        ASSERT_EQ(lstat(real.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        // The name must still be a link in the link layout and must not have become one in the
        // others.
        EXPECT_EQ(S_ISLNK(status.st_mode), c.layout == THROUGH_LINK);
        if (c.layout == PLANTED_OLD_NAME) {
            std::ifstream in(victim);
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(text, "untouched");
            ASSERT_EQ(lstat(planted.c_str(), &status), 0);
            EXPECT_TRUE(S_ISLNK(status.st_mode));
            // The planted link and its victim are removed before the folders are listed, so that a
            // name found there can only come from the rewrite.
            std::remove(planted.c_str());
            std::remove(victim.c_str());
        }
        // No part file is left behind in either folder.
        for (const std::string& f : {folder, real_folder}) {
            std::vector<std::string> names;
            if (DIR* d = opendir(f.c_str())) {
                while (const dirent* e = readdir(d)) {
                    const std::string name = e->d_name;
                    if (name != "." && name != ".." && name != "real" && name != "settings.ini" &&
                        name != "target.ini")
                        names.push_back(name);
                }
                closedir(d);
            }
            EXPECT_TRUE(names.empty()) << f << " holds " << (names.empty() ? "" : names[0]);
        }
        std::remove(path.c_str());
        // Where both names are the same file this second removal finds nothing, which does no harm
        // as its result is not used.
        std::remove(real.c_str());
        rmdir(real_folder.c_str());
        rmdir(dir);
    }
    umask(old_mask);
}

// A write that cannot be made says so and why, and leaves nothing behind.
TEST(ProfileFileRewrite, AFolderThatIsNotThereIsReported) {
    char dir[] = "/tmp/oriel_profile_failure_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string missing = std::string(dir) + "/no_such_folder/settings.ini";
    EXPECT_FALSE(profile_write_string("Main", "Width", "640", missing.c_str()));
    // The error is read directly after the failed write, before another call can replace it.
    EXPECT_EQ(get_last_error(), ENOENT);
    // rmdir refuses a folder with anything in it, so its success proves that neither a part file
    // nor the missing folder was created.
    EXPECT_EQ(rmdir(dir), 0);   // empty
}

TEST_F(WindowSystem, LibrariesLoadThroughTheDynamicLoader) {
    const uintptr_t m = load_library("libm.so.6");
    ASSERT_NE(m, 0u);
    // The loader returns an untyped address, so the caller must cast it to the function's true
    // signature. The plain name works because cos has C linkage.
    auto cosine = reinterpret_cast<double (*)(double)>(get_proc_address(m, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(get_proc_address(m, "no_such_function_here"), nullptr);
    EXPECT_EQ(load_library("/no/such/library.so"), 0u);
    // The failed lookup and the failed load above leave the count at 1, so one free_library
    // releases the library and the next one is refused.
    EXPECT_EQ(loaded_library_references(m), 1);
    EXPECT_TRUE(free_library(m));
    EXPECT_FALSE(free_library(m));
    EXPECT_FALSE(module_file_name(MODULE_EXECUTABLE).empty());
    EXPECT_NE(module_file_name(MODULE_LIBRARY).find("oriel"), std::string::npos);
}

TEST_F(WindowSystem, ThePointerAsksForTheHitAndTheCursor) {
    PlatformHandle w = top();
    heard.clear();
    inject_pointer(w, 4, 4, 0);
    // The procedure is asked first what lies under the pointer and then for the cursor, and the
    // movement itself comes last.
    EXPECT_EQ(messages_of(w), (std::vector<uint32_t>{WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE}));
    heard.clear();
    // The coordinates are relative to the client area, so a negative y is above it, and the
    // movement is reported as a non-client one.
    inject_pointer(w, 4, -5, 0);   // over the caption
    EXPECT_EQ(messages_of(w).back(), WM_NCMOUSEMOVE + 0u);
    // This point is in screen coordinates and lies inside the window, which covers x from 10 to
    // 209 and y from 20 to 169.
    EXPECT_EQ(window_from_point(PlatformPoint{15, 40}), w);
}

TEST_F(WindowSystem, FactsFollowTheConfiguration) {
    PlatformConfig c = default_platform_config();
    c.version = PlatformVersion{PLATFORM_WINDOWS, 4, 10, 1};
    c.palette_capable = 0;
    c.bits_per_pixel = 24;
    // The facts are global to the process, so from here on every query sees this configuration.
    // Fields not changed above, such as the screen width, keep their defaults.
    hws_init(&c);
    EXPECT_EQ(hws_version().platform_id, PLATFORM_WINDOWS);
    EXPECT_EQ(hws_device_caps(0, RASTERCAPS) & RC_PALETTE, 0);
    EXPECT_EQ(hws_device_caps(0, BITSPIXEL), 24);
    EXPECT_EQ(hws_system_metric(SM_CXSCREEN), 1280);
    // A null configuration brings the defaults back, which the tests that run after this one
    // depend on.
    hws_init(nullptr);
    EXPECT_EQ(hws_device_caps(0, SIZEPALETTE), 256);
}

}  // namespace

namespace {

// The copies dialog's procedure: the prompt is set at the start, OK reads
// the count (a bad one ends the box with -2), Cancel ends it with -1.
intptr_t copies_proc(PlatformHandle dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_INITDIALOG) {
        // At this message lparam is the last argument given to dialog_box_param, here a pointer to
        // the prompt text.
        set_dlg_item_text(dialog, COPIES_DIALOG_PROMPT, reinterpret_cast<const char*>(lparam));
        return 1;
    }
    if (message == WM_COMMAND && low_word(wparam) == IDOK) {
        int32_t ok = 0;
        const int32_t copies = get_dlg_item_int(dialog, COPIES_DIALOG_EDIT, &ok, 0);
        // The value given to end_dialog becomes the result of dialog_box_param. ok tells a real
        // number from unreadable text, and the last argument of 0 asks for an unsigned one: "-3"
        // ends in -2, while " 12 " gives 12, its blanks ignored.
        end_dialog(dialog, ok ? copies : -2);
        return 1;
    }
    if (message == WM_COMMAND && low_word(wparam) == IDCANCEL) {
        end_dialog(dialog, -1);
        return 1;
    }
    return 0;
}

PlatformHandle seen_dialog = 0;
std::string seen_prompt;
// Plays the user while the box is up: for a dialog the interaction carries the box's own handle,
// through which the controls are found. The click on OK must come last, because it makes
// copies_proc read the field and end the box. The prompt is copied out since the window is gone
// when the test looks.
void type_into_dialog(const Interaction& interaction) {
    if (interaction.kind != INTERACTION_DIALOG) return;
    seen_dialog = interaction.owner;
    char text[64];
    get_window_text(get_dlg_item(seen_dialog, COPIES_DIALOG_PROMPT), text, sizeof text);
    seen_prompt = text;
    inject_text(get_dlg_item(seen_dialog, COPIES_DIALOG_EDIT), " 12 ");
    inject_click(get_dlg_item(seen_dialog, IDOK), 2, 2, BUTTON_LEFT, 0);
}

}  // namespace

TEST_F(WindowSystem, DialogBoxesRunModallyUntilTheyAreEnded) {
    PlatformHandle owner = top();
    // The count is taken after the owner is made and compared at the end, so a box or control left
    // behind by any of the runs would show.
    const int32_t windows = handle_count(HANDLE_WINDOW);
    const intptr_t prompt = reinterpret_cast<intptr_t>("Copies:");
    respond(RESPOND_DIALOG, IDOK, "3");
    EXPECT_EQ(dialog_box_param(COPIES_DIALOG_RESOURCE, owner, copies_proc, prompt), 3);
    // The owner must accept input again once the modal box has closed.
    EXPECT_TRUE(is_window_enabled(owner));
    respond(RESPOND_DIALOG, IDOK, "-3");   // unsigned: refused
    EXPECT_EQ(dialog_box_param(COPIES_DIALOG_RESOURCE, owner, copies_proc, prompt), -2);
    respond(RESPOND_DIALOG, IDCANCEL);
    // This -1 comes from copies_proc handling the Cancel button, whereas the unanswered box below
    // returns IDCANCEL itself.
    EXPECT_EQ(dialog_box_param(COPIES_DIALOG_RESOURCE, owner, copies_proc, prompt), -1);
    // Nothing answers and nothing can: the box ends as cancelled.
    EXPECT_EQ(dialog_box_param(COPIES_DIALOG_RESOURCE, owner, copies_proc, prompt), IDCANCEL);
    // No dialog has this resource number; the box is not opened and the result is -1.
    EXPECT_EQ(dialog_box_param(999, owner, copies_proc, prompt), -1);
    // The user's actions injected while the box is up.
    InteractionObserver previous = set_interaction_observer(type_into_dialog);
    // No answer is queued for this run, so the 12 can only come from what the observer typed.
    EXPECT_EQ(dialog_box_param(COPIES_DIALOG_RESOURCE, owner, copies_proc, prompt), 12);
    set_interaction_observer(previous);
    EXPECT_EQ(seen_prompt, "Copies:");
    EXPECT_FALSE(is_window(seen_dialog));
    EXPECT_EQ(handle_count(HANDLE_WINDOW), windows);   // every box and its controls went
}

TEST_F(WindowSystem, ThePrintDialogAndGlobalMemory) {
    PrintDialogRequest request{0, PD_RETURNDC, 1, 0, 0, 0};
    EXPECT_EQ(print_dlg(&request), 0);   // cancelled by default
    // The text of the answer selects printing to a file, which comes back as a flag in the
    // request.
    respond(RESPOND_PRINT, 1, "file");
    ASSERT_EQ(print_dlg(&request), 1);
    EXPECT_NE(request.flags & PD_PRINTTOFILE, 0u);
    EXPECT_NE(request.dc, 0u);
    // The request holds memory handles, not pointers; a handle has to be locked to be read and
    // unlocked afterwards.
    const char* names = static_cast<const char*>(global_lock(request.device_names));
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names, "Oriel page printer");
    // The result tells whether the block is still locked: one lock and one unlock bring it to 0,
    // and a further unlock leaves it there.
    EXPECT_EQ(global_unlock(request.device_names), 0);
    EXPECT_EQ(global_unlock(request.device_names), 0);   // not locked any more
    EXPECT_EQ(global_size(request.device_mode), sizeof(PrinterDeviceMode));
    // Here 0 means success. The caller frees both blocks, and a freed handle no longer locks.
    EXPECT_EQ(global_free(request.device_mode), 0u);
    EXPECT_EQ(global_free(request.device_names), 0u);
    EXPECT_EQ(global_lock(request.device_names), nullptr);
    // PD_RETURNDC asked for this device context, and the caller has to delete it.
    delete_dc(request.dc);
}

// No printable character reads as a cursor or editing key: typing a full
// stop inside an edit field's text inserts it and deletes nothing.
TEST_F(WindowSystem, TypedCharactersAreNeverCursorOrEditingKeys) {
    const std::vector<int32_t> special = {VK_DELETE, VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN,
                                          VK_HOME,   VK_END,  VK_PRIOR, VK_NEXT, VK_BACK};
    // Covers the printable ASCII characters, from the blank at 0x20 to the tilde at 0x7E.
    for (uint32_t c = 0x20; c < 0x7F; ++c) {
        const int32_t key = virtual_key_of_character(c);
        SCOPED_TRACE(std::string(1, static_cast<char>(c)));
        EXPECT_NE(key, 0);
        for (int32_t s : special) EXPECT_NE(key, s);
    }
    // A letter's key is the code of its capital and a digit's key is the digit's own code.
    EXPECT_EQ(virtual_key_of_character('q'), 'Q');
    EXPECT_EQ(virtual_key_of_character('7'), '7');
    const PlatformHandle top = create_window(0, "STATIC", "", WS_VISIBLE, 0, 0, 200, 100, 0, 0, nullptr);
    const PlatformHandle edit = create_window(0, "EDIT", "abc", WS_CHILD | WS_VISIBLE, 0, 0, 150, 20, top, 1, nullptr);
    send_message(edit, EM_SETSEL, 1, 1);
    // The codes of these three characters equal the virtual keys for Delete, Down and Left. Taken
    // as keys they would delete the b or move the caret; as text they go in at position 1, between
    // a and bc.
    inject_text(edit, ".(%");
    char text[16];
    get_window_text(edit, text, sizeof text);
    EXPECT_STREQ(text, "a.(%bc");
    // This window was made directly and is not in made, so it is destroyed here, and the edit
    // field goes with it.
    destroy_window(top);
}
