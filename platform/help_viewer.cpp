// The help viewer's window.
#include "platform/help_viewer.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/dialogs_clipboard.h"
#include "platform/frame_windows.h"
#include "platform/help_file_reader.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_messages.h"

namespace {

// Shows one help file at a time in a window with a topic list and a text pane, all of it kept in
// the single record viewer. show_help_viewer opens or raises the window, load_file reads the index
// into the table and the list, and show_topic opens the file again to fill the pane. A pick in the
// list comes back through help_viewer_proc to show_topic. The window has to exist before a file is
// loaded, as the results and the failure messages go straight to its controls.
constexpr uint32_t VIEWER_STYLE = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
// LBS_NOTIFY makes the list report LBN_SELCHANGE. LBS_SORT must stay out: a row's number is used
// as the topic's number in the table, so rows have to keep the index order.
constexpr uint32_t LIST_STYLE = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY;
constexpr uint32_t PANE_STYLE = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                                ES_READONLY;
constexpr int32_t VIEWER_WIDTH = 760, VIEWER_HEIGHT = 520;

struct Viewer {
    PlatformHandle window, list, pane;
    std::string file;
    // Belongs to file only while readable is set; after a refused index it must not be used.
    HelpTopicTable table;
    int32_t readable;     // the file's index was read
    int32_t shown;        // the topic in the pane (-1: none)
};
Viewer viewer{0, 0, 0, "", {}, 0, -1};

void set_pane_text(const std::string& text) {
    const std::string pane = help_text_for_pane(text.data(), text.size());
    set_window_text(viewer.pane, pane.c_str());
}

void show_topic(int32_t topic) {
    // Also stops the -1 that LB_GETCURSEL gives when no row is selected.
    if (!viewer.readable || topic < 0 || static_cast<size_t>(topic) >= viewer.table.offsets.size()) return;
    std::string text;
    if (FILE* f = std::fopen(viewer.file.c_str(), "rb")) {
        text = read_help_topic_text(f, viewer.table, topic);
        std::fclose(f);
    }
    if (text.empty()) text = "This topic cannot be read from " + viewer.file + ".";
    set_pane_text(text);
    send_message(viewer.list, LB_SETCURSEL, static_cast<uintptr_t>(topic), 0);
    viewer.shown = topic;
}

// Reads the file's index into the list (once per file).
void load_file(const std::string& file) {
    // A file that failed before is tried again, since readable is still 0 then.
    if (viewer.file == file && viewer.readable) return;
    viewer.file = file;
    viewer.readable = 0;
    viewer.shown = -1;
    viewer.table = HelpTopicTable{};
    send_message(viewer.list, LB_RESETCONTENT, 0, 0);
    const std::string title = std::string(HELP_VIEWER_TITLE) + " - " + file;
    set_window_text(viewer.window, title.c_str());
    std::string fault;
    // Starts as refused so that a file that cannot be opened takes the same message path as a bad
    // index.
    int32_t read = HELP_INDEX_REFUSED;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        read = read_help_topic_table(f, &viewer.table, &fault);
        std::fclose(f);
    } else {
        fault = "it cannot be opened";
    }
    // readable stays 0 here, which makes show_help_viewer stop and leave this message in the pane.
    if (read != HELP_INDEX_READ) {
        set_pane_text(read == HELP_INDEX_NONE ? "The help file " + file + " has no topics."
                                              : "The help file " + file + " cannot be shown: " + fault + ".");
        return;
    }
    viewer.readable = 1;
    for (const std::string& name : viewer.table.names) {
        const std::string shown = help_line_without_end(name);
        send_message(viewer.list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(shown.c_str()));
    }
    set_pane_text("");
}

// A key longer than the name cannot match. The casts to unsigned char are needed because
// std::toupper is undefined for negative char values, which accented letters may have.
bool name_begins_with(const std::string& name, const std::string& key) {
    if (key.size() > name.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != std::toupper(static_cast<unsigned char>(key[i])))
            return false;
    return true;
}

void forget_window() {
    viewer.window = viewer.list = viewer.pane = 0;
    viewer.file.clear();
    viewer.table = HelpTopicTable{};
    viewer.readable = 0;
    viewer.shown = -1;
}

intptr_t help_viewer_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case WM_CREATE:
        viewer.window = window;
        viewer.list = create_window(0, "LISTBOX", "", LIST_STYLE, 0, 0, 10, 10, window, HELP_VIEWER_LIST_ID, nullptr);
        viewer.pane = create_window(0, "EDIT", "", PANE_STYLE, 0, 0, 10, 10, window, HELP_VIEWER_PANE_ID, nullptr);
        // By the window system's convention -1 makes the creation fail, so a viewer lacking one of
        // its controls does not come up.
        return viewer.list != 0 && viewer.pane != 0 ? 0 : -1;
    case WM_SIZE: {
        // A size message can come before the list exists; a minimized window has no area to lay
        // out.
        if (wparam == SIZE_MINIMIZED || viewer.list == 0) return 0;
        PlatformRect list, pane;
        help_window_layout(static_cast<int32_t>(lparam & 0xFFFF), static_cast<int32_t>((lparam >> 16) & 0xFFFF), &list,
                           &pane);
        move_window(viewer.list, list.left, list.top, list.right - list.left, list.bottom - list.top, 1);
        move_window(viewer.pane, pane.left, pane.top, pane.right - pane.left, pane.bottom - pane.top, 1);
        return 0;
    }
    case WM_COMMAND:
        if (low_word(wparam) == HELP_VIEWER_LIST_ID && high_word(wparam) == LBN_SELCHANGE) {
            const auto topic = static_cast<int32_t>(send_message(viewer.list, LB_GETCURSEL, 0, 0));
            if (topic != viewer.shown) show_topic(topic);
        }
        return 0;
    case WM_DESTROY:
        if (window == viewer.window) forget_window();
        return 0;
    default:
        return def_window_proc(window, message, wparam, lparam);
    }
}

bool open_window() {
    if (viewer.window != 0 && is_window(viewer.window)) {
        if (is_iconic(viewer.window)) show_window(viewer.window, SW_RESTORE);
        set_window_pos(viewer.window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        return true;
    }
    forget_window();
    if (find_class(HELP_VIEWER_CLASS) == nullptr)
        register_class(WindowClass{HELP_VIEWER_CLASS, CS_HREDRAW | CS_VREDRAW, help_viewer_proc, 0, 0,
                                   load_cursor(IDC_ARROW), create_solid_brush(hws_sys_colour(COLOR_BTNFACE))});
    // Owned by nothing: the viewer stays when its caller's window goes.
    const PlatformHandle window = create_window(0, HELP_VIEWER_CLASS, HELP_VIEWER_TITLE, VIEWER_STYLE, 40, 40,
                                                VIEWER_WIDTH, VIEWER_HEIGHT, 0, 0, nullptr);
    if (window == 0) {
        forget_window();
        return false;
    }
    return viewer.window != 0;
}

}  // namespace

void help_window_layout(int32_t w, int32_t h, PlatformRect* list, PlatformRect* pane) {
    // The 15 are three gaps of 5: left, middle and right. A client width of 615 gives a list 200
    // wide from 5 to 205 and a pane from 210 to 610.
    const int32_t list_width = (w - 15) / 3;
    *list = PlatformRect{5, 5, 5 + list_width, h - 5};
    *pane = PlatformRect{list_width + 10, 5, w - 5, h - 5};
}

void show_help_viewer(const char* file, uint32_t command, uintptr_t data) {
    if (command == HELP_QUIT) {
        close_help_viewer();
        return;
    }
    if (file == nullptr || !open_window()) return;
    load_file(file);
    if (!viewer.readable) return;
    const int32_t count = static_cast<int32_t>(viewer.table.offsets.size());
    // HELP_CONTENTS and commands not handled below keep topic 0, the first one.
    int32_t topic = 0;
    std::string missing;
    if (command == HELP_CONTEXT) {
        const auto context = static_cast<int32_t>(static_cast<uint32_t>(data));
        // Context numbers count from 1: context 3 is topic 2, and context 0 gives -1 and is
        // reported as missing.
        topic = context - 1;
        if (topic < 0 || topic >= count)
            missing = "There is no topic with context number " + std::to_string(context) + " in this help file.";
    } else if (command == HELP_PARTIALKEY) {
        const std::string key = data != 0 ? reinterpret_cast<const char*>(data) : "";
        // -1 both marks nothing found and keeps the loop running; the first match ends it.
        topic = -1;
        for (int32_t i = 0; i < count && topic < 0; ++i)
            if (name_begins_with(viewer.table.names[static_cast<size_t>(i)], key)) topic = i;
        if (topic < 0) missing = "No topic of this help file begins with \"" + key + "\".";
    }
    if (!missing.empty()) {
        set_pane_text(missing + "\nChoose a topic from the list.");
        send_message(viewer.list, LB_SETCURSEL, static_cast<uintptr_t>(-1), 0);
        // With no topic counted as shown, picking the row of the previously shown topic loads it
        // again instead of being taken as no change.
        viewer.shown = -1;
        return;
    }
    viewer.shown = -1;
    show_topic(topic);
}

void close_help_viewer() {
    if (viewer.window != 0 && is_window(viewer.window)) destroy_window(viewer.window);
    forget_window();
}

PlatformHandle help_viewer_window() { return viewer.window; }
PlatformHandle help_viewer_list() { return viewer.list; }
PlatformHandle help_viewer_pane() { return viewer.pane; }
