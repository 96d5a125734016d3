// Help: the viewer builtin (ONLINE_HELP), which hands a help file and a
// command to the window system's help viewer, and the system's own help
// browser (MAN_PROC): a window listing the topics of one text help file,
// a read-only pane with the topic's text and a menu of every help file
// found along the help path.
//
// The help file format and its reading are the window system's
// (platform/help_file_reader.h), whose help viewer reads the same files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/builtin.h"
#include "include/types.h"
#include "include/window_ops.h"
#include "platform/help_file_reader.h"
#include "platform/help_viewer.h"
#include "platform/platform_handles.h"

constexpr const char* DEFAULT_HELP_SHORT_NAME = "ORIEL";
constexpr const char* DEFAULT_HELP_FILE = "oriel.help";
constexpr int32_t HELP_DIRECTORY_LIMIT = 128;
constexpr int32_t HELP_SHORT_NAME_LIMIT = 32;
constexpr int32_t HELP_FILE_COMMAND_BASE = 1274;
constexpr int32_t HELP_TEXT_PANE_ID = 1, HELP_TOPIC_LIST_ID = 2;
constexpr const char* HELP_BROWSER_CLASS = "OrielHelpBrowser";


struct HelpFileList {
    int32_t count;
    std::vector<std::string> paths;
    std::vector<std::string> short_names;   // at most 32 characters
    int32_t current;
    int32_t found;                          // the path has been searched
};
extern HelpFileList help_files;

struct HelpIndex {
    VariableRecord unit;          // the unit number (0: none)
    int32_t open;
    int32_t file;                 // the file whose index is loaded (-1: none)
    int32_t version;
    int32_t topic_count;
    VariableRecord topics;        // the names as a string array (undefined while none)
    std::vector<int32_t> offsets;
    std::vector<std::string> names;
    int64_t text_base;
    int32_t current_topic;
    int64_t shown_offset;
};
extern HelpIndex help_index;

// The browser's window and its parts.
struct HelpBrowserWindow {
    PlatformHandle window, list, pane, files_menu;
    int32_t checked;
};
extern HelpBrowserWindow help_browser;

extern const BuiltinTable help_builtin_procedures;

VariableRecord* help_viewer_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* open_help_browser(int32_t argc, VariableRecord** argv, const char* keywords);

// 1 when the name is found (the bare name, then along the list's folders,
// separated by ";" or ":"), its full name in buffer (256 bytes).
int32_t find_help_file(const char* name, const char* path_list, char* buffer);
void find_help_files();
void load_help_index(int32_t file);
FILE* open_help_file(int32_t file);
void close_help_file(int32_t release);
void show_help_topic(int32_t topic);
void show_help_introduction();
void close_help_browser();
// Forgets the help files found and the index (tests, a changed help path).
void reset_help_files();

// The help operations of the back end (slots 113 to 116).
void open_help_browser_window(const StringDescriptor* names, int32_t count, int32_t current);
void set_help_topics(const char* file, VariableRecord* topics);
void append_help_browser_text(int32_t clear_first, int32_t last, const char* text, int32_t length);
void quit_help_viewer();
void fill_help_window_system_ops(WindowSystemOps* ops);
intptr_t help_browser_window_proc(PlatformHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
