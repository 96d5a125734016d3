// The help viewer builtin and the help browser: help files of both index
// versions browsed topic by topic through clicks in the browser's list and
// its menu, the help file search, and help indexes damaged in every way a
// count, offset or name length can be, each refused with a message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_variables.h"
#include "frontend/help_browser.h"
#include "include/builtin_api.h"
#include "platform/dialogs_clipboard.h"
#include "platform/frame_windows.h"
#include "platform/help_viewer.h"
#include "platform/menus.h"
#include "platform/standard_controls.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

struct Topic {
    std::string name, text;
};

// A help file of the topics: version 1 or 2, with or without a title line.
std::string help_file(const std::vector<Topic>& topics, int version, const std::string& title = "") {
    std::string body;
    std::vector<size_t> offsets;
    for (const Topic& t : topics) {
        offsets.push_back(body.size());
        body += t.name + "\n" + t.text + "%-\n";
    }
    std::string head;
    if (version >= 2) head += "%ORIELHLP" + std::to_string(version) + "\n";
    if (!title.empty()) head += "%TITLE " + title + "\n";
    head += std::to_string(topics.size()) + "\n";
    size_t total = 0;
    for (const Topic& t : topics) total += t.name.size();
    if (version >= 2) head += std::to_string(total) + "\n";
    for (size_t i = 0; i < topics.size(); ++i) {
        if (version >= 2) {
            head += std::to_string(offsets[i]) + ":" + topics[i].name + "\n";
        } else {
            char line[64];
            std::snprintf(line, sizeof line, "%-15s%zu\n", topics[i].name.c_str(), offsets[i]);
            head += line;
        }
    }
    return head + body;
}

// The text as the browser's pane holds it (lines end in CR LF).
std::string pane_form(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

class HelpBrowserTest : public engine_test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        saved_path = help_path_setting;
        help_path_setting = StringDescriptor{};
        set_path(root);
        clear_interactions();
    }
    void TearDown() override {
        if (help_browser.window != 0) destroy_window(help_browser.window);
        reset_help_files();
        string_free(&help_path_setting, 1);
        help_path_setting = saved_path;
        SessionTest::TearDown();
    }
    void set_path(const std::string& path) {
        string_free(&help_path_setting, 1);
        string_set(&help_path_setting, path.c_str());
        reset_help_files();
    }
    std::vector<std::string> listed_topics(PlatformHandle list = 0) {
        if (list == 0) list = help_browser.list;
        std::vector<std::string> out;
        const int32_t n = static_cast<int32_t>(send_message(list, LB_GETCOUNT, 0, 0));
        for (int32_t i = 0; i < n; ++i) {
            char text[512] = {};
            send_message(list, LB_GETTEXT, static_cast<uintptr_t>(i), reinterpret_cast<intptr_t>(text));
            out.emplace_back(text);
        }
        return out;
    }
    std::string pane(PlatformHandle window = 0) {
        if (window == 0) window = help_browser.pane;
        std::string text(static_cast<size_t>(get_window_text_length(window)) + 1, '\0');
        get_window_text(window, text.data(), static_cast<int32_t>(text.size()));
        text.resize(text.size() - 1);
        return text;
    }
    std::string title() {
        char text[512] = {};
        get_window_text(help_browser.window, text, sizeof text);
        return text;
    }
    // A click on the list's line, as a user picks a topic.
    void click_topic(int32_t line, PlatformHandle list = 0) {
        if (list == 0) list = help_browser.list;
        const int32_t height = static_cast<int32_t>(send_message(list, LB_GETITEMHEIGHT, 0, 0));
        inject_click(list, 4, line * height + height / 2, BUTTON_LEFT, 0);
    }

    StringDescriptor saved_path{};
};

const std::vector<Topic> plotting = {
    {"PLOT", "PLOT, X, Y draws Y against X.\n"},
    {"OPLOT", "OPLOT draws over the last plot.\nIt keeps the axes.\n"},
    {"AXIS", "\n"},
    {"TOPIC WITH A LONG NAME", "Long names are fine in version 2.\n"},
};
const std::vector<Topic> basics = {
    {"VARIABLES", "a = 5\n"},
    {"ARRAYS", "FINDGEN(10)\n"},
};

TEST_F(HelpBrowserTest, HelpFilesAreBrowsedTopicByTopic) {
    write("plotting.help", help_file(plotting, 2));
    write("basics.hlp", help_file(basics, 1, "Language basics"));
    run({"man_proc, 'plot'"});
    ASSERT_NE(help_browser.window, 0u);
    EXPECT_EQ(help_files.count, 2);
    EXPECT_EQ(help_files.short_names, (std::vector<std::string>{"Language basics", "PLOTTING"}));
    EXPECT_EQ(listed_topics(), (std::vector<std::string>{"PLOT", "OPLOT", "AXIS", "TOPIC WITH A LONG NAME"}));
    EXPECT_NE(title().find("plotting.help"), std::string::npos);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        click_topic(i);
        EXPECT_EQ(help_index.current_topic, i);
        EXPECT_EQ(pane(), pane_form(plotting[static_cast<size_t>(i)].text));
    }
    // The other file through the menu: version 1 names fill their slots.
    const PlatformHandle files = help_browser.files_menu;
    EXPECT_EQ(get_menu_item_count(files), 2);
    EXPECT_EQ(get_menu_string(files, 0, MF_BYPOSITION), "Language basics");
    EXPECT_TRUE(get_menu_state(files, 1, MF_BYPOSITION) & MF_CHECKED);
    inject_menu_command(help_browser.window, HELP_FILE_COMMAND_BASE);
    EXPECT_TRUE(get_menu_state(files, 0, MF_BYPOSITION) & MF_CHECKED);
    EXPECT_FALSE(get_menu_state(files, 1, MF_BYPOSITION) & MF_CHECKED);
    EXPECT_EQ(listed_topics(), (std::vector<std::string>{"VARIABLES      ", "ARRAYS         "}));
    EXPECT_EQ(pane(), "");
    click_topic(1);
    EXPECT_EQ(pane(), pane_form("FINDGEN(10)\n"));
    // Choosing the checked file again changes nothing.
    inject_menu_command(help_browser.window, HELP_FILE_COMMAND_BASE);
    EXPECT_EQ(pane(), pane_form("FINDGEN(10)\n"));
    // The introduction, then the browser's argument: a file and a topic.
    inject_menu_command(help_browser.window, HELP_INTRODUCTION_COMMAND);
    EXPECT_NE(pane().find("help browser"), std::string::npos);
    run({"man_proc, 'plotting oplot'"});
    EXPECT_EQ(help_index.current_topic, 1);
    EXPECT_EQ(pane(), pane_form(plotting[1].text));
    // A first word that names no file keeps the file and topic.
    run({"man_proc, 'nothing axis'"});
    EXPECT_EQ(help_files.current, 1);
    EXPECT_EQ(help_index.current_topic, 1);
    // Closed with its close box, the browser comes back as a new window.
    const PlatformHandle first = help_browser.window;
    inject_close(first);
    EXPECT_FALSE(is_window(first));
    EXPECT_EQ(help_browser.window, 0u);
    run({"man_proc"});
    ASSERT_NE(help_browser.window, 0u);
    EXPECT_NE(help_browser.window, first);
    // The close command closes it too.
    inject_menu_command(help_browser.window, HELP_CLOSE_COMMAND);
    EXPECT_EQ(help_browser.window, 0u);
}

TEST_F(HelpBrowserTest, DamagedIndexesAreRefusedWithMessages) {
    const std::string good = help_file({{"A", "text\n"}}, 2);
    struct Case {
        const char* what;
        std::string file;
        const char* message;   // a part of the message, or null: no message
        int32_t topics;
    };
    const std::vector<Case> cases = {
        {"empty file", "", nullptr, 0},
        {"no topics", "0\n", nullptr, 0},
        {"count not a number", "many\nA              0\nA\nx\n%-\n", "topic count", 0},
        {"negative count", "-3\n", "topic count", 0},
        {"count beyond any file", "%ORIELHLP2\n4294967297\n1\n0:A\n", "topic count", 0},
        {"index ends early", "3\nA              0\n", "ends after 1 of 3", 0},
        {"version 0", "%ORIELHLP0\n1\n1\n0:A\nA\n%-\n", "format version", 0},
        {"version not a number", "%ORIELHLPx\n1\n", "format version", 0},
        {"names total missing", "%ORIELHLP2\n1\n", "names' total", 0},
        {"names total beyond the file", "%ORIELHLP2\n1\n99999\n0:A\nA\n%-\n", "names' total", 0},
        {"names longer than declared", "%ORIELHLP2\n2\n3\n0:AB\n0:CD\nAB\nx\n%-\n", "more than the 3", 0},
        {"offset beyond the file", "%ORIELHLP2\n1\n1\n500:A\nA\nx\n%-\n", "beyond the end", 0},
        {"offset past 32 bits", "%ORIELHLP2\n1\n1\n99999999999:A\nA\n%-\n", "cannot be read", 0},
        {"negative offset", "1\nA              -4\nA\n%-\n", "cannot be read", 0},
        // Lines that cannot be read as the format says are taken leniently.
        {"short version-1 line", "1\nAB\nAB\nx\n%-\n", nullptr, 1},
        {"version-2 line without a colon", "%ORIELHLP2\n1\n0\n0\nA\nx\n%-\n", nullptr, 1},
        {"good file", good, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("damaged.help", c.file);
        set_path(root);
        int32_t code = 0;
        run({"man_proc"}, &code);
        EXPECT_EQ(help_index.topic_count, c.topics);
        if (c.message != nullptr) {
            EXPECT_EQ(code, MC_ERROR_TEXT);
            EXPECT_NE(engine_test::last_message_text().find(c.message), std::string::npos) << engine_test::last_message_text();
        } else {
            EXPECT_EQ(code, 0) << engine_test::last_message_text();
        }
        // Every topic can be shown or is passed over, never read out of bounds.
        for (int32_t i = -1; i <= c.topics; ++i) show_help_topic(i);
    }
    // The name of a short version-1 line is the whole line, its end included.
    write("damaged.help", "1\nAB\nAB\nx\n%-\n");
    set_path(root);
    run({"man_proc"});
    ASSERT_EQ(help_index.topic_count, 1);
    EXPECT_EQ(help_index.names[0], "AB\n");
}

TEST_F(HelpBrowserTest, TopicEndsAreFoundWhateverTheEndLineIs) {
    struct Case {
        const char* what;
        std::string topics;   // after an index of one topic at offset 0
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"end line at the end of the file", "T\nline\n%-", "line\r\n"},
        {"empty text and a bare end marker", "T\n%-", ""},
        {"end line with CR LF", "T\r\nline\r\n%-\r\n", "line\r\n"},
        {"end marker inside a line", "T\na %- b\n%-\n", "a %- b\r\n"},
        {"text longer than a read", "T\n" + std::string(5000, 'x') + "\n%-\n", std::string(5000, 'x') + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("ends.help", "1\nT              0\n" + c.topics);
        set_path(root);
        run({"man_proc, 'ends t'"});
        EXPECT_EQ(pane(), c.shown);
    }
    // No end line: the pane keeps what it shows.
    write("ends.help", "2\nT              0\nU              9\nT\nshown\n%-\nU\nlost\n");
    set_path(root);
    run({"man_proc, 'ends t'"});
    run({"man_proc, 'ends u'"});
    EXPECT_EQ(pane(), "shown\r\n");
}

TEST_F(HelpBrowserTest, HelpFilesAreFoundAlongThePath) {
    char buffer[256];
    mkdir((root + "/sub").c_str(), 0700);
    write("sub/found.help", "0\n");
    const std::string sub = root + "/sub";
    const std::string list = "  ;" + std::string(300, 'd') + ";/nowhere:" + sub + "  ";
    EXPECT_EQ(find_help_file("found.help", list.c_str(), buffer), 1);
    EXPECT_EQ(std::string(buffer), sub + "/found.help");
    EXPECT_EQ(find_help_file("missing.help", list.c_str(), buffer), 0);
    const std::string long_name(300, 'n');
    EXPECT_EQ(find_help_file(long_name.c_str(), sub.c_str(), buffer), 0);
    // A folder that leaves no room for the name gives no candidate.
    const std::string deep = "/" + std::string(240, 'p');
    EXPECT_EQ(find_help_file("found.help", deep.c_str(), buffer), 0);

    // Of 130 folders on the path, the first 128 are searched; the files
    // of several folders are sorted by their short names.
    std::string many;
    for (int i = 129; i >= 0; --i) {
        char name[16];
        std::snprintf(name, sizeof name, "h%03d", i);
        mkdir((root + "/" + name).c_str(), 0700);
        write(std::string(name) + "/" + name + ".help", "0\n");
        many += (many.empty() ? "" : ":") + root + "/" + name;
    }
    set_path(many);
    run({"man_proc"});
    ASSERT_EQ(help_files.count, 128);
    EXPECT_EQ(help_files.short_names.front(), "H002");
    EXPECT_EQ(help_files.short_names.back(), "H129");

    // No folder on the help path: a message, and no help files.
    set_path("");
    int32_t code = 0;
    string_free(&help_path_setting, 1);
    run({"man_proc"}, &code);
    EXPECT_EQ(code, MC_NO_HELP_DIRECTORY);
    EXPECT_EQ(help_files.count, 0);
    // The browser's argument must be a scalar string.
    set_path(root);
    run({"man_proc, 5"}, &code);
    EXPECT_EQ(code, MC_MUST_BE_STRING);
    run({"man_proc, ['a', 'b']"}, &code);
    EXPECT_EQ(code, MC_MUST_BE_SCALAR);
}

TEST_F(HelpBrowserTest, TheViewerGetsTheFileAndCommand) {
    mkdir((root + "/viewer").c_str(), 0700);
    write("viewer/oriel.help", "0\n");
    set_path(root + "/viewer");
    struct Case {
        const char* line;
        uint32_t command;
        const char* file_end;
        int32_t data;
    };
    const Case cases[] = {
        {"online_help", HELP_CONTENTS, "/viewer/oriel.help", 0},
        {"online_help, '   '", HELP_CONTENTS, "/viewer/oriel.help", 0},
        {"online_help, 42, /context", HELP_CONTEXT, "/viewer/oriel.help", 42},
        {"online_help, /quit", HELP_QUIT, "/viewer/oriel.help", 0},
        {"online_help, ' plot ', book='other.hlp'", HELP_PARTIALKEY, "/help/other.hlp", -1},
        {"online_help, book='/x/y.hlp', /full_path", HELP_CONTENTS, "/x/y.hlp", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        clear_interactions();
        int32_t code = 0;
        run({c.line}, &code);
        EXPECT_EQ(code, 0);
        ASSERT_EQ(recorded_interactions().size(), 1u);
        const Interaction& call = recorded_interactions()[0];
        EXPECT_EQ(call.kind, INTERACTION_HELP);
        EXPECT_EQ(static_cast<uint32_t>(call.flags), c.command);
        const std::string end = c.file_end;
        EXPECT_GE(call.text.size(), end.size());
        EXPECT_EQ(call.text.substr(call.text.size() - std::min(call.text.size(), end.size())), end);
        if (c.data >= 0) {
            EXPECT_EQ(call.x, c.data);
        }
    }
    int32_t code = 0;
    run({"online_help, ['a', 'b']"}, &code);
    EXPECT_EQ(code, MC_MUST_BE_SCALAR);
}

// With a person at the screen the viewer shows the help in a window of its
// own: the file's topics in a list, the asked topic's text in the pane; a
// click shows another topic, and a quit closes the window. Without a
// screen the calls are only recorded.
TEST_F(HelpBrowserTest, TheViewerShowsTopicsToAPersonAtTheScreen) {
    write("viewer.help", help_file(plotting, 2));
    const std::string book = "book='" + root + "/viewer.help', /full_path";
    run({("online_help, 2, /context, " + book).c_str()});
    EXPECT_EQ(help_viewer_window(), 0u);
    set_interactive_screen(1);
    ScopeGuard no_screen([] {
        set_interactive_screen(0);
        close_help_viewer();
    });
    struct Case {
        std::string line;
        int32_t topic;   // -1: no topic is shown
    };
    const Case cases[] = {
        {"online_help, 2, /context, " + book, 1},
        {"online_help, " + book, 0},
        {"online_help, 'ax', " + book, 2},
        {"online_help, 'Topic with', " + book, 3},
        {"online_help, 9, /context, " + book, -1},
        {"online_help, 'zebra', " + book, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int32_t code = 0;
        run({c.line.c_str()}, &code);
        EXPECT_EQ(code, 0);
        ASSERT_NE(help_viewer_window(), 0u);
        EXPECT_TRUE(is_visible(help_viewer_window()));
        EXPECT_EQ(listed_topics(help_viewer_list()),
                  (std::vector<std::string>{"PLOT", "OPLOT", "AXIS", "TOPIC WITH A LONG NAME"}));
        EXPECT_EQ(send_message(help_viewer_list(), LB_GETCURSEL, 0, 0), c.topic);
        if (c.topic >= 0) EXPECT_EQ(pane(help_viewer_pane()), pane_form(plotting[static_cast<size_t>(c.topic)].text));
        else EXPECT_NE(pane(help_viewer_pane()).find("Choose a topic"), std::string::npos);
    }
    // One window whatever the calls; a person's click shows another topic.
    const PlatformHandle window = help_viewer_window();
    click_topic(1, help_viewer_list());
    EXPECT_EQ(pane(help_viewer_pane()), pane_form(plotting[1].text));
    EXPECT_EQ(help_viewer_window(), window);
    // A long topic is scrolled in the pane.
    std::vector<Topic> long_topics = {{"SHORT", "One line.\n"}, {"LONG", ""}};
    for (int32_t i = 0; i < 200; ++i) long_topics[1].text += "Line " + std::to_string(i) + " of a long topic.\n";
    write("long.help", help_file(long_topics, 2));
    run({("online_help, 'long', book='" + root + "/long.help', /full_path").c_str()});
    EXPECT_EQ(pane(help_viewer_pane()), pane_form(long_topics[1].text));
    EXPECT_EQ(send_message(help_viewer_pane(), EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    inject_scroll(help_viewer_pane(), SB_VERT, SB_PAGEDOWN, 0);
    EXPECT_GT(send_message(help_viewer_pane(), EM_GETFIRSTVISIBLELINE, 0, 0), 5);
    // A file that cannot be read says so in the pane.
    run({"online_help, book='/no/such/file.help', /full_path"});
    EXPECT_NE(pane(help_viewer_pane()).find("/no/such/file.help cannot be shown"), std::string::npos);
    EXPECT_TRUE(listed_topics(help_viewer_list()).empty());
    run({"online_help, /quit"});
    EXPECT_EQ(help_viewer_window(), 0u);
    EXPECT_FALSE(is_window(window));
}

}  // namespace
