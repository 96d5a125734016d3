// Groups G, H and I of the headless window system: message boxes and the
// file dialogs answered by scripted responders, the help viewer (recorded),
// the clipboard, cursors and icons. Every box, dialog, help call and pop-up
// menu shown is recorded for tests; a host may watch them (to print a
// message box on its terminal, say).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform_handles.h"

enum MessageBoxFlags : uint32_t {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4, MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30, MB_ICONINFORMATION = 0x40, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
    MB_SETFOREGROUND = 0x10000,
};
enum DialogAnswer : int32_t { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

enum ResponseKind : int32_t {
    RESPOND_MESSAGE_BOX = 0, RESPOND_OPEN_FILE = 1, RESPOND_SAVE_FILE = 2, RESPOND_PRINT = 3,
    RESPOND_POPUP_MENU = 4, RESPOND_DIALOG = 5, RESPONSE_KIND_COUNT = 6,
};
struct Response {
    int32_t answer;      // a button id, a command id, or 1 accepted / 0 cancelled
    std::string text;    // the path of a file dialog
    int32_t given;       // 0: no scripted answer was waiting (the default came)
};
// Queues an answer for the next box or dialog of that kind.
void respond(ResponseKind kind, int32_t answer, const char* text = nullptr);
// The next answer of the kind, or the default (given = 0).
Response take_response(ResponseKind kind, int32_t default_answer);
// Whether a scripted answer of the kind waits.
int32_t response_waiting(ResponseKind kind);
// Whether a person at a screen answers boxes and menus that no scripted
// answer waits for (the presentation turns it on while it is connected).
void set_interactive_screen(int32_t on);
int32_t interactive_screen();
void clear_responses();

enum InteractionKind : int32_t {
    INTERACTION_MESSAGE_BOX = 0, INTERACTION_FILE_DIALOG = 1, INTERACTION_HELP = 2, INTERACTION_POPUP_MENU = 3,
    INTERACTION_PRINT_DIALOG = 4, INTERACTION_DIALOG = 5,
};
struct Interaction {
    InteractionKind kind;
    PlatformHandle owner;
    std::string text, caption;
    int32_t flags;       // box flags, help command, the pop-up menu
    int32_t x, y;        // help data, pop-up position
};
void record_interaction(const Interaction& interaction);
const std::vector<Interaction>& recorded_interactions();
void clear_interactions();
typedef void (*InteractionObserver)(const Interaction& interaction);
InteractionObserver set_interaction_observer(InteractionObserver observer);

// The answer comes from the responder; without one, from the person at the
// screen (a box with the text and its buttons), and without a screen the
// first button (the second with MB_DEFBUTTON2, the third with
// MB_DEFBUTTON3): OK, Yes, or for
// MB_OKCANCEL OK.
int32_t message_box(PlatformHandle owner, const char* text, const char* caption, uint32_t flags);

// File dialogs: 1 and the path (with the offset of its file name), or 0
// cancelled (comm_dlg_extended_error then says why; 0 for the user). The
// responder answers them; without a scripted answer a person at the
// screen does (dialog_boxes.h), and without a screen they are cancelled.
struct FileDialogRequest {
    PlatformHandle owner;
    std::string title, filter, initial_directory, default_extension;
    uint32_t flags;
    std::string path;    // in: the initial file name; out: the chosen path
    int32_t file_offset; // out
};
int32_t get_open_file_name(FileDialogRequest* request);
int32_t get_save_file_name(FileDialogRequest* request);
int32_t comm_dlg_extended_error();

// The help viewer: every call recorded (a partial key's text as the
// caption), and shown in the viewer's window when a person is at the
// screen (help_viewer.h); a quit closes that window. 1.
int32_t win_help(PlatformHandle owner, const char* file, uint32_t command, uintptr_t data);

// Clipboard (CF_TEXT only).
int32_t open_clipboard(PlatformHandle window);
int32_t empty_clipboard();
int32_t set_clipboard_text(const char* text);
// The text, or an empty text with *available = 0 when there is none.
std::string get_clipboard_text(int32_t* available = nullptr);
int32_t close_clipboard();
PlatformHandle clipboard_owner();

// Cursors and icons.
enum StandardCursor : int32_t { IDC_ARROW = 32512, IDC_WAIT = 32514, IDC_CROSS = 32515 };
// Glyph n of the X cursor font is the cursor resource CURSOR_FONT_BASE + n.
constexpr int32_t CURSOR_FONT_BASE = 0x10000;
PlatformHandle load_cursor(int32_t resource);
// The resource number behind a cursor handle (0 for none or another handle).
int32_t cursor_resource(PlatformHandle cursor);
PlatformHandle set_cursor(PlatformHandle cursor);
PlatformHandle get_cursor();
PlatformHandle load_icon(int32_t resource);
// An icon from a file: null unless the file was configured to hold one.
PlatformHandle extract_icon(const char* file, int32_t index);
void configure_icon_file(const char* file, int32_t icons);
