// The display device's graphics windows and the pointer, headless: the
// cursor operation answers with what the window system's events left, the
// device follows a resized window, and without a screen the presentation
// does nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "graphics/devices/builtin_devices.h"
#include "graphics/devices/display_device.h"
#include "graphics/devices/display_device_pointer.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/messages.h"
#include "graphics/core/device_registry.h"
#include "platform/dialogs_clipboard.h"
#include "platform/menus.h"
#include "tests/unit/support/engine_test_support.h"
#include "platform/frame_windows.h"
#include "platform/gdi_drawing.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"
#include "platform/x11_presentation.h"

namespace {

class DisplayPointer : public ::testing::Test {
protected:
    void SetUp() override {
        display_open_window(0, nullptr, nullptr);
        ASSERT_NE(graphics_window_at(0), nullptr);
        window = graphics_window_at(0)->window;
        height = window_frame(window)->height;
    }
    void TearDown() override { delete_graphics_window(0); }
    CursorState read(int32_t mode) {
        CursorState state{-1, -1, -1};
        display_cursor(mode, &state);
        return state;
    }
    PlatformHandle window = 0;
    int32_t height = 0;
};

TEST_F(DisplayPointer, TheCursorIsWhereThePointerWentWithTheButtonsDown) {
    inject_pointer(window, 10, 20, 0);
    CursorState s = read(6);
    EXPECT_EQ(s.x, 10);
    EXPECT_EQ(s.y, height - 1 - 20);
    EXPECT_EQ(s.button, 0);
    struct Case {
        int32_t button, bit;
    } cases[] = {{BUTTON_LEFT, 1}, {BUTTON_MIDDLE, 2}, {BUTTON_RIGHT, 4}};
    for (const Case& c : cases) {
        inject_button(window, 30, 40, c.button, 1, 0);
        s = read(6);
        EXPECT_EQ(s.x, 30);
        EXPECT_EQ(s.y, height - 1 - 40);
        EXPECT_EQ(s.button, c.bit);
        // A button held answers the waiting mode at once.
        EXPECT_EQ(read(7).button, c.bit);
        inject_button(window, 31, 41, c.button, 0, 0);
        EXPECT_EQ(read(6).button, 0);
        EXPECT_EQ(read(6).x, 31);
    }
}

TEST_F(DisplayPointer, WaitingModesAnswerAtOnceWithoutAScreen) {
    ASSERT_FALSE(presentation_active());
    CursorState set{12, 34, 0};
    display_cursor(1, &set);
    for (int32_t mode : {2, 3, 7, 8}) {
        const CursorState s = read(mode);
        EXPECT_EQ(s.x, 12) << mode;
        EXPECT_EQ(s.y, 34) << mode;
        EXPECT_EQ(s.button, 0) << mode;
    }
}

TEST_F(DisplayPointer, ClosingTheWindowDeletesTheGraphicsWindow) {
    inject_close(window);
    EXPECT_FALSE(is_window(window));
    EXPECT_EQ(graphics_window_at(0), nullptr);
    // Reading the cursor afterwards opens a fresh window rather than failing.
    display_open_window(0, nullptr, nullptr);
    EXPECT_NE(graphics_window_at(0), nullptr);
}

TEST_F(DisplayPointer, TheDeviceFollowsAResizedWindow) {
    inject_resize(window, 300, 200);
    follow_current_window_size();
    EXPECT_EQ(display_descriptor.full_size_x, 300);
    EXPECT_EQ(display_descriptor.full_size_y, 200);
}

TEST_F(DisplayPointer, TheFrameIsShownThroughThePaletteRealisedOnTheWindow) {
    const PlatformHandle palette = window_palette(window);
    ASSERT_NE(palette, 0u);
    EXPECT_EQ(palette, graphics_window_at(0)->palette);
    delete_graphics_window(0);
    EXPECT_EQ(window_palette(window), 0u);
}

// Display keywords and WMENU typed at the prompt. The scripted responder
// answers a pop-up menu with a command id, as a person would by choosing
// an item.
class DisplaySession : public engine_test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        saved_device = current_device;
        init_device_table();
        ASSERT_EQ(select_device("WIN"), 1);
        clear_responses();
        clear_interactions();
        run_lines({"window, 3, xsize=120, ysize=90"});
    }
    void TearDown() override {
        clear_responses();
        run_lines({"wdelete, 3"});
        set_graphics_cursor_shape(0);
        current_device = saved_device;
        SessionTest::TearDown();
    }
    DeviceDescriptor* saved_device = nullptr;
    // What the line prints, or the code of the message it ends with.
    std::string result(const char* line) {
        output.clear();
        last_message_state.last_code = 0;
        run_lines({line});
        if (last_message_state.last_code != 0) return "message " + std::to_string(last_message_state.last_code);
        return output.substr(output.find_first_not_of(' '), output.find_last_not_of(" \n") + 1 -
                                                                 output.find_first_not_of(' '));
    }
};

TEST_F(DisplaySession, TheChosenItemsIndexOrMinusOne) {
    struct Case {
        int32_t answer;   // command id: item index + 1; 0 dismisses
        const char* line;
        const char* want;
    } cases[] = {
        {1, "print, wmenu(['a', 'b', 'c'])", "0"},
        {3, "print, wmenu(['a', 'b', 'c'])", "2"},
        {0, "print, wmenu(['a', 'b', 'c'])", "-1"},
        {-1, "print, wmenu(['a', 'b', 'c'])", "-1"},       // no answer waiting: dismissed
        {2, "print, wmenu(['Pick', 'x', 'y'], title=0)", "1"},
        {1, "print, wmenu(['Pick', 'x', 'y'], title=0)", "-1"},   // the title cannot be chosen
        {1, "print, wmenu('only')", "0"},
        {2, "print, wmenu(['a', 'b'], initial_selection=1)", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.answer >= 0) respond(RESPOND_POPUP_MENU, c.answer);
        const int32_t opened = popup_menus_opened();
        EXPECT_EQ(result(c.line), c.want);
        EXPECT_EQ(popup_menus_opened(), opened + 1);
        clear_responses();
    }
    // The menu belongs to the current graphics window and opens where the
    // pointer last was over it, given in screen coordinates.
    const PlatformHandle owner = graphics_window_at(3)->window;
    move_window(owner, 40, 60, 200, 150, 0);
    inject_pointer(owner, 17, 29, 0);
    result("print, wmenu(['a', 'b'])");
    ASSERT_FALSE(recorded_interactions().empty());
    const Interaction& last = recorded_interactions().back();
    EXPECT_EQ(last.kind, INTERACTION_POPUP_MENU);
    EXPECT_EQ(last.owner, owner);
    PlatformPoint expected{17, 29};
    client_to_screen(owner, &expected);
    EXPECT_GT(expected.x, 17);   // the window does not sit at the screen's corner
    EXPECT_EQ(last.x, expected.x);
    EXPECT_EQ(last.y, expected.y);
}

TEST_F(DisplaySession, CursorKeywordsShapeThePointerOverGraphicsWindows) {
    const PlatformHandle window = graphics_window_at(3)->window;
    struct Case {
        const char* line;
        int32_t resource;   // of the cursor set as the pointer moves over the window
    } cases[] = {
        {"device, /cursor_crosshair", IDC_CROSS},
        {"device, cursor_standard=60", CURSOR_FONT_BASE + 60},
        {"device, cursor_standard=154", CURSOR_FONT_BASE + 60},   // refused: no such glyph
        {"device, /cursor_original", IDC_ARROW},
        {"device, /cursor_original, /cursor_crosshair", IDC_CROSS},
        {"device, retain=2", IDC_CROSS},                              // other keywords leave it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        set_cursor(0);
        run_lines({c.line});
        inject_pointer(window, 10, 20, 0);
        EXPECT_EQ(cursor_resource(get_cursor()), c.resource);
    }
    EXPECT_EQ(result("device, cursor_standard=-2"), "message " + std::to_string(MC_VALUE_OUT_OF_RANGE));
}

TEST_F(DisplaySession, BadItemsAndIndexesAreRefusedWithoutAMenu) {
    struct Case {
        const char* line;
        int32_t code;
    } cases[] = {
        {"print, wmenu([1, 2])", MC_MUST_BE_STRING},
        {"print, wmenu(['a', 'b'], title=2)", MC_VALUE_OUT_OF_RANGE},
        {"print, wmenu(['a', 'b'], initial_selection=-1)", MC_VALUE_OUT_OF_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const int32_t opened = popup_menus_opened();
        EXPECT_EQ(result(c.line), "message " + std::to_string(c.code));
        EXPECT_EQ(popup_menus_opened(), opened);
    }
}

TEST(Presentation, WithoutADisplayNothingIsShownAndWaitsStillWait) {
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved != nullptr ? saved : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(presentation_start(), 0);
    EXPECT_EQ(presentation_active(), 0);
    EXPECT_EQ(presentation_fd(), -1);
    present_windows();
    service_presentation();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(presentation_wait(fds[0], 0), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(presentation_wait(fds[0], 1000), 1);
    close(fds[0]);
    close(fds[1]);
    if (saved != nullptr) setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
