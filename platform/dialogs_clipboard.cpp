// Message boxes, dialogs, help, clipboard, cursors and icons.
#include "platform/dialogs_clipboard.h"

#include <deque>
#include <map>

#include "platform/dialog_boxes.h"
#include "platform/frame_windows.h"
#include "platform/help_viewer.h"

namespace {

// Answers message boxes and file dialogs from per-kind queues of scripted responses, and keeps an
// in-process clipboard and tables of cursor and icon handles. A box or dialog first records an
// interaction, which also reaches the observer, then uses the oldest queued answer; with none
// waiting it asks the interactive screen, and without a screen it takes a default. Emptying or
// setting the clipboard needs open_clipboard first, while reading it does not. The state is
// process-wide and outlives single calls, so tests that share a process must clear what they
// queued or recorded.
std::deque<Response>& responses(ResponseKind kind) {
    // Allocated once and never freed, so the queues stay usable while other static objects are
    // destroyed at exit.
    static auto* queues = new std::deque<Response>[RESPONSE_KIND_COUNT];
    return queues[kind];
}
std::vector<Interaction>& interactions() {
    static auto* list = new std::vector<Interaction>;
    return *list;
}
InteractionObserver observer = nullptr;
int32_t extended_error = 0;

// opened_by keeps its value after closing; owner changes only when the clipboard is emptied.
struct Clipboard {
    PlatformHandle opened_by;
    int32_t open;
    PlatformHandle owner;
    int32_t has_text;
    std::string text;
};
Clipboard& clipboard() {
    static auto* board = new Clipboard{};
    return *board;
}

PlatformHandle current_cursor = 0;
std::map<std::string, int32_t>& icon_files() {
    static auto* files = new std::map<std::string, int32_t>;
    return *files;
}
// Separate tables let cursor 5 and icon 5 have different handles. A kind other than HANDLE_CURSOR
// gets the icon table.
std::map<int32_t, PlatformHandle>& resources(HandleKind kind) {
    static auto* cursors = new std::map<int32_t, PlatformHandle>;
    static auto* icons = new std::map<int32_t, PlatformHandle>;
    return kind == HANDLE_CURSOR ? *cursors : *icons;
}

// Cursors and icons are plain resource numbers behind their handles.
PlatformHandle resource_handle(HandleKind kind, int32_t resource) {
    auto& table = resources(kind);
    auto it = table.find(resource);
    if (it != table.end()) return it->second;
    // The number stays allocated with its handle, and table entries are not removed here, so
    // asking again for a resource returns the same handle.
    auto* number = new int32_t(resource);
    return table[resource] = handle_create(kind, number);
}

int32_t file_dialog(FileDialogRequest* request, ResponseKind kind) {
    if (request == nullptr) {
        extended_error = 0xFFFF;
        return 0;
    }
    record_interaction(Interaction{INTERACTION_FILE_DIALOG, request->owner, request->title, request->filter,
                                   static_cast<int32_t>(kind), 0, 0});
    // A queued answer wins over the screen. The screen's path is wrapped as answer 0 with given 1,
    // which the next step turns into an acceptance if the path is not empty.
    Response r = !response_waiting(kind) && interactive_screen()
                     ? Response{0, screen_file_dialog(*request, kind == RESPOND_SAVE_FILE), 1}
                     : take_response(kind, 0);
    if (!r.text.empty() && r.answer == 0 && r.given) r.answer = 1;
    if (r.answer == 0 || r.text.empty()) {
        // A scripted answer of -5 without a path returns 0 and leaves 5 as the extended error; a
        // plain cancel leaves 0.
        extended_error = r.answer < 0 ? -r.answer : 0;
        return 0;
    }
    extended_error = 0;
    request->path = r.text;
    // For "/tmp/a.txt" the last slash is at 4, so the offset is 5; a path without a slash gives 0.
    const size_t slash = r.text.find_last_of('/');
    request->file_offset = slash == std::string::npos ? 0 : static_cast<int32_t>(slash + 1);
    return 1;
}

}  // namespace

void respond(ResponseKind kind, int32_t answer, const char* text) {
    if (kind < 0 || kind >= RESPONSE_KIND_COUNT) return;
    responses(kind).push_back(Response{answer, text ? text : "", 1});
}

Response take_response(ResponseKind kind, int32_t default_answer) {
    // The range check comes before the queue is indexed. given = 0 marks the default, so a caller
    // can tell it from a scripted answer of the same value.
    if (kind < 0 || kind >= RESPONSE_KIND_COUNT || responses(kind).empty()) return Response{default_answer, "", 0};
    Response r = responses(kind).front();
    responses(kind).pop_front();
    return r;
}

int32_t response_waiting(ResponseKind kind) {
    return kind >= 0 && kind < RESPONSE_KIND_COUNT && !responses(kind).empty() ? 1 : 0;
}

namespace {
int32_t screen_answers = 0;
}

void set_interactive_screen(int32_t on) { screen_answers = on ? 1 : 0; }
int32_t interactive_screen() { return screen_answers; }

void clear_responses() {
    for (int32_t k = 0; k < RESPONSE_KIND_COUNT; ++k) responses(static_cast<ResponseKind>(k)).clear();
}

void record_interaction(const Interaction& interaction) {
    interactions().push_back(interaction);
    // Called after the append, so an observer that reads the recorded list finds this interaction
    // at its end.
    if (observer != nullptr) observer(interaction);
}

// Returns the live list, which later recordings extend and clear_interactions empties; copy it to
// keep a snapshot.
const std::vector<Interaction>& recorded_interactions() { return interactions(); }
void clear_interactions() { interactions().clear(); }

InteractionObserver set_interaction_observer(InteractionObserver next) {
    InteractionObserver previous = observer;
    observer = next;
    return previous;
}

int32_t message_box(PlatformHandle owner, const char* text, const char* caption, uint32_t flags) {
    record_interaction(Interaction{INTERACTION_MESSAGE_BOX, owner, text ? text : "", caption ? caption : "",
                                   static_cast<int32_t>(flags), 0, 0});
    // The low four bits choose the button set. For MB_YESNO with MB_DEFBUTTON2 (0x104) they give
    // 4, and the fallback is IDNO.
    const uint32_t buttons = flags & 0xF;
    const bool second = (flags & MB_DEFBUTTON2) != 0, third = (flags & MB_DEFBUTTON3) != 0;
    int32_t fallback = IDOK;
    switch (buttons) {
    case MB_OKCANCEL: fallback = second ? IDCANCEL : IDOK; break;
    case MB_YESNOCANCEL: fallback = third ? IDCANCEL : (second ? IDNO : IDYES); break;
    case MB_YESNO: fallback = second ? IDNO : IDYES; break;
    default: fallback = IDOK; break;
    }
    if (!response_waiting(RESPOND_MESSAGE_BOX) && interactive_screen())
        return screen_message_box(owner, text ? text : "", caption ? caption : "", flags, fallback);
    return take_response(RESPOND_MESSAGE_BOX, fallback).answer;
}

int32_t get_open_file_name(FileDialogRequest* request) { return file_dialog(request, RESPOND_OPEN_FILE); }
int32_t get_save_file_name(FileDialogRequest* request) { return file_dialog(request, RESPOND_SAVE_FILE); }
int32_t comm_dlg_extended_error() { return extended_error; }

int32_t win_help(PlatformHandle owner, const char* file, uint32_t command, uintptr_t data) {
    // Only HELP_PARTIALKEY treats data as a pointer to text; for other commands it is recorded as
    // a number cut to 32 bits.
    const bool key = command == HELP_PARTIALKEY && data != 0;
    record_interaction(Interaction{INTERACTION_HELP, owner, file ? file : "", key ? reinterpret_cast<const char*>(data) : "",
                                   static_cast<int32_t>(command), key ? 0 : static_cast<int32_t>(data), 0});
    // A person at the screen reads the help in the viewer's window; the
    // window goes on a quit, screen or none.
    if (interactive_screen() || command == HELP_QUIT) show_help_viewer(file, command, data);
    return 1;
}

int32_t open_clipboard(PlatformHandle window) {
    Clipboard& c = clipboard();
    // A second open fails until close_clipboard, even from the same window.
    if (c.open) return 0;
    c.open = 1;
    c.opened_by = window;
    return 1;
}

int32_t empty_clipboard() {
    Clipboard& c = clipboard();
    if (!c.open) return 0;
    c.has_text = 0;
    c.text.clear();
    // Ownership passes here, not on opening or setting text.
    c.owner = c.opened_by;
    return 1;
}

int32_t set_clipboard_text(const char* text) {
    Clipboard& c = clipboard();
    if (!c.open) return 0;
    // Null text is stored as an empty text that still counts as available.
    c.has_text = 1;
    c.text = text ? text : "";
    return 1;
}

std::string get_clipboard_text(int32_t* available) {
    Clipboard& c = clipboard();
    if (available != nullptr) *available = c.has_text;
    return c.has_text ? c.text : std::string();
}

int32_t close_clipboard() {
    Clipboard& c = clipboard();
    if (!c.open) return 0;
    c.open = 0;
    return 1;
}

PlatformHandle clipboard_owner() { return clipboard().owner; }

PlatformHandle load_cursor(int32_t resource) { return resource_handle(HANDLE_CURSOR, resource); }

int32_t cursor_resource(PlatformHandle cursor) {
    // Handles are matched by value in the cursor table, so an icon handle or 0 gives 0.
    for (const auto& [resource, handle] : resources(HANDLE_CURSOR))
        if (handle == cursor && cursor != 0) return resource;
    return 0;
}

PlatformHandle set_cursor(PlatformHandle cursor) {
    const PlatformHandle previous = current_cursor;
    current_cursor = cursor;
    return previous;
}

PlatformHandle get_cursor() { return current_cursor; }

PlatformHandle load_icon(int32_t resource) { return resource_handle(HANDLE_ICON, resource); }

PlatformHandle extract_icon(const char* file, int32_t index) {
    auto it = icon_files().find(file ? file : "");
    // A file configured with 3 icons accepts indices 0 to 2; an unconfigured file has none.
    if (it == icon_files().end() || index < 0 || index >= it->second) return 0;
    // Index 2 becomes resource 0x10002, sharing the table that load_icon uses.
    return resource_handle(HANDLE_ICON, 0x10000 + index);
}

void configure_icon_file(const char* file, int32_t icons) { icon_files()[file ? file : ""] = icons; }
