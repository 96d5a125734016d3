// The window system's help viewer: the help calls of win_help
// (dialogs_clipboard.h) shown to a person at the screen. The viewer is a
// window of its own with the help file's topics (its contents and index)
// in a list on the left and the chosen topic's text in a read-only pane
// beside it; a person picks a topic in the list and scrolls the pane. It
// reads the system's text help files (help_file_reader.h).
//
// Without a screen nothing is shown: the calls are only recorded.
#pragma once

#include <cstdint>

#include "platform/gdi_drawing.h"
#include "platform/platform_handles.h"

// The help viewer's commands.
enum HelpCommand : uint32_t { HELP_CONTEXT = 1, HELP_QUIT = 2, HELP_CONTENTS = 3, HELP_PARTIALKEY = 0x105 };

constexpr const char* HELP_VIEWER_CLASS = "OrielHelpViewer";
constexpr const char* HELP_VIEWER_TITLE = "Help Viewer";
constexpr int32_t HELP_VIEWER_PANE_ID = 1, HELP_VIEWER_LIST_ID = 2;

// Shows what a help call asks in the viewer's window (made or raised):
// the contents (the first topic), the topic of a context number (topics
// count from 1 in the file's index) or the first topic whose name begins
// with the text of a partial key (case ignored); HELP_QUIT closes it.
void show_help_viewer(const char* file, uint32_t command, uintptr_t data);
// Closes the viewer's window when it is open.
void close_help_viewer();
// The viewer's window (0 while none), its topic list and its text pane.
PlatformHandle help_viewer_window();
PlatformHandle help_viewer_list();
PlatformHandle help_viewer_pane();

// Where the topic list and the text pane of a help window go in a client
// area of w x h: the list takes a third on the left.
void help_window_layout(int32_t w, int32_t h, PlatformRect* list, PlatformRect* pane);
