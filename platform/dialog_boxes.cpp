// Dialog boxes, the print dialog and global memory.
#include "platform/dialog_boxes.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <new>
#include <string>
#include <vector>

#include "platform/dialogs_clipboard.h"
#include "platform/fonts_text.h"
#include "platform/standard_controls.h"
#include "platform/system_facts.h"
#include "platform/window_events.h"
#include "platform/window_messages.h"

namespace {

// What a box keeps while it runs; the window's user data points at it.
struct DialogState {
    DialogProcedure procedure;
    // The modal loop watches this through its address; end_dialog sets it.
    int32_t ended;
    // Starts as the answer for a box closed without a choice and is replaced by end_dialog.
    intptr_t result;
};

// The user data is read as a DialogState only if the window is of the dialog class, since other
// windows may keep something else there. It gives null before the state is attached and after it
// has been cleared.
DialogState* state_of(PlatformHandle dialog) {
    FrameWindow* w = window_record(dialog);
    if (w == nullptr || w->procedure == nullptr || std::strcmp(w->class_name, DIALOG_CLASS) != 0) return nullptr;
    return reinterpret_cast<DialogState*>(w->user_data);
}

// Offers each message to the box's own procedure first; a nonzero answer ends the handling and is
// returned as 1. Messages sent while the window is still being created find no state and go
// straight to the default procedure.
intptr_t dialog_window_proc(PlatformHandle dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    DialogState* state = state_of(dialog);
    if (state != nullptr && state->procedure != nullptr && state->procedure(dialog, message, wparam, lparam))
        return 1;
    return def_window_proc(dialog, message, wparam, lparam);
}

void register_dialog_class() {
    // Registers once. The lookup also avoids creating another background brush for each dialog.
    if (find_class(DIALOG_CLASS) == nullptr)
        register_class(WindowClass{DIALOG_CLASS, 0, dialog_window_proc, 0, 0, load_cursor(IDC_ARROW),
                                   create_solid_brush(hws_sys_colour(COLOR_BTNFACE))});
}

// The object behind a global memory handle. It owns data; size is the size asked for, which may be
// 0 even though data is then one byte long.
struct GlobalBlock {
    void* data;
    size_t size;
    int32_t locks;
};

}  // namespace

// Builds and runs the one dialog it knows, then returns the id it was ended with. Another resource
// id or a failed window gives -1.
intptr_t dialog_box_param(int32_t resource_id, PlatformHandle owner, DialogProcedure procedure, intptr_t param) {
    if (resource_id != COPIES_DIALOG_RESOURCE) return -1;
    register_dialog_class();
    // Lives on this stack frame while the window holds its address, so the pointer must be cleared
    // before the function returns.
    DialogState state{procedure, 0, IDCANCEL};
    const PlatformHandle dialog = create_window(0, DIALOG_CLASS, "Copies", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                                                220, 110, owner, 0, nullptr);
    if (dialog == 0) return -1;
    set_window_long(dialog, GWL_USERDATA, reinterpret_cast<intptr_t>(&state));
    create_window(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 10, 10, 120, 16, dialog, COPIES_DIALOG_PROMPT, nullptr);
    const PlatformHandle edit = create_window(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 140, 8, 60, 20, dialog,
                                              COPIES_DIALOG_EDIT, nullptr);
    create_window(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 30, 50, 70, 24, dialog, IDOK, nullptr);
    create_window(0, "BUTTON", "Cancel", WS_CHILD | WS_VISIBLE, 120, 50, 70, 24, dialog, IDCANCEL, nullptr);
    // Remembered so that an owner already disabled, perhaps by another box, is not enabled when
    // this one closes.
    const int32_t owner_was_enabled = is_window(owner) && is_window_enabled(owner);
    if (owner_was_enabled) enable_window(owner, 0);
    show_window(dialog, SW_SHOWNORMAL);
    // A nonzero answer to WM_INITDIALOG asks for the default focus. The procedure may have closed
    // the dialog meanwhile, hence the test of edit.
    if (send_message(dialog, WM_INITDIALOG, edit, param) && is_window(edit)) set_focus(edit);
    record_interaction(Interaction{INTERACTION_DIALOG, dialog, "", "", resource_id, 0, 0});
    // The initialising procedure can already have ended the box, and then no prepared response is
    // used up for it.
    if (!state.ended && is_window(dialog)) {
        const Response r = take_response(RESPOND_DIALOG, 0);
        if (r.given) {
            // The text goes in before the click, because the procedure may read the field as soon
            // as the button is pressed.
            if (!r.text.empty()) set_dlg_item_text(dialog, COPIES_DIALOG_EDIT, r.text.c_str());
            if (const PlatformHandle button = get_dlg_item(dialog, r.answer)) inject_click(button, 1, 1, BUTTON_LEFT, 0);
        }
    }
    // The modal loop: until the box is ended, or nothing can end it.
    run_modal_loop(&state.ended, dialog);
    // If the loop stopped without end_dialog, for instance because the window went away, the box
    // counts as cancelled.
    const intptr_t result = state.ended ? state.result : intptr_t{IDCANCEL};
    // Enabled before the dialog is destroyed, so that the owner can take the activation back.
    if (owner_was_enabled && is_window(owner)) enable_window(owner, 1);
    if (is_window(dialog)) {
        // Detaches the stack state first; messages sent during destruction then go to the default
        // procedure.
        set_window_long(dialog, GWL_USERDATA, 0);
        destroy_window(dialog);
    }
    if (is_window(owner)) set_active_window(owner);
    return result;
}

namespace {

// The message box's procedure: a button press ends the box with its id;
// Escape (IDCANCEL without a cancel button) ends a box of OK alone as OK.
intptr_t message_box_proc(PlatformHandle dialog, uint32_t message, uintptr_t wparam, intptr_t) {
    if (message != WM_COMMAND || high_word(wparam) != BN_CLICKED) return 0;
    const int32_t id = low_word(wparam);
    // Only an id that belongs to a button in the box can end it. In a Yes/No box Escape matches
    // neither branch, so the box stays open, yet the message still counts as handled.
    if (get_dlg_item(dialog, id) != 0) end_dialog(dialog, id);
    else if (id == IDCANCEL && get_dlg_item(dialog, IDOK) != 0 && get_dlg_item(dialog, IDYES) == 0) end_dialog(dialog, IDOK);
    return 1;
}

// Decides where Tab may stop: a visible, enabled control of one of five classes, apart from group
// boxes.
bool focusable(PlatformHandle window) {
    const FrameWindow* w = window_record(window);
    if (w == nullptr || !w->visible || !w->enabled) return false;
    // The group box test applies only to buttons, since the same style bits mean other things in
    // the other classes.
    for (const char* cls : {"BUTTON", "EDIT", "LISTBOX", "COMBOBOX", "SCROLLBAR"})
        if (strcasecmp(w->class_name, cls) == 0) return (w->style & BS_TYPEMASK) != BS_GROUPBOX || strcasecmp(cls, "BUTTON") != 0;
    return false;
}

// Finds the first child button with the default style, or 0. Enter in dialog_key relies on it, so
// a dialog should have one such button.
PlatformHandle default_button(PlatformHandle dialog) {
    for (PlatformHandle c = first_child(dialog); c != 0; c = next_sibling(c)) {
        const FrameWindow* w = window_record(c);
        if (strcasecmp(w->class_name, "BUTTON") == 0 && (w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return c;
    }
    return 0;
}

}  // namespace

// Sizes the box to its text, lays the buttons in a centred row and runs the same modal sequence as
// the other dialogs. fallback is returned when the window cannot be made or the loop ends without
// an answer.
int32_t screen_message_box(PlatformHandle owner, const std::string& text, const std::string& caption, uint32_t flags,
                           int32_t fallback) {
    register_dialog_class();
    struct Button {
        int32_t id;
        const char* label;
    };
    std::vector<Button> buttons;
    // The low four bits select the set of buttons; a value not listed gives a single OK.
    switch (flags & 0xF) {
    case MB_OKCANCEL: buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}}; break;
    case MB_YESNOCANCEL: buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}}; break;
    case MB_YESNO: buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}}; break;
    default: buttons = {{IDOK, "OK"}}; break;
    }
    // Measured in the system font: the text, then a row of buttons.
    const PlatformHandle measure = create_compatible_dc(0);
    // Text wraps at 360 pixels, and the measuring call puts the space it needs into right and
    // bottom.
    PlatformRect extent{0, 0, 360, 0};
    draw_text(measure, text.c_str(), -1, &extent, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
    delete_dc(measure);
    const int32_t button_w = 80, button_h = 26, gap = 10;
    // The last button has no gap after it: three buttons take 3 * 90 - 10 = 260 pixels.
    const int32_t row = static_cast<int32_t>(buttons.size()) * (button_w + gap) - gap;
    // The widest of text, button row and 160, plus a 16 pixel margin on each side. A row of 260
    // with shorter text gives 292.
    const int32_t inner_w = std::max(std::max(extent.right, row), int32_t{160}) + 2 * 16;
    const int32_t caption_h = hws_system_metric(SM_CYCAPTION), frame = hws_system_metric(SM_CXDLGFRAME);
    // The three 16 pixel gaps lie above the text, between text and buttons, and below the buttons.
    // The button position, extent.bottom + 32, depends on the first two.
    const int32_t width = inner_w + 2 * frame, height = extent.bottom + button_h + 3 * 16 + caption_h + 2 * frame;
    PlatformRect place{(display_facts.width - width) / 2, (display_facts.height - height) / 2, 0, 0};
    // Centred over the owner if there is one, otherwise on the display.
    if (is_window(owner)) {
        PlatformRect o;
        get_window_rect(owner, &o);
        place.left = o.left + (o.right - o.left - width) / 2;
        place.top = o.top + (o.bottom - o.top - height) / 2;
    }
    DialogState state{message_box_proc, 0, fallback};
    // The max keeps the top left corner, and so the start of the caption, on the screen when the
    // box is larger than what it is centred on.
    const PlatformHandle dialog = create_window(0, DIALOG_CLASS, caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                                std::max(0, place.left), std::max(0, place.top), width, height, owner, 0,
                                                nullptr);
    if (dialog == 0) return fallback;
    set_window_long(dialog, GWL_USERDATA, reinterpret_cast<intptr_t>(&state));
    // SS_NOPREFIX matches the DT_NOPREFIX used for measuring, so an ampersand is drawn as it was
    // measured. The id -1 keeps the text apart from the buttons.
    create_window(0, "STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 16, 16, inner_w - 32,
                  std::max(extent.bottom, 1), dialog, -1, nullptr);
    PlatformHandle default_button = 0;
    // A default the row does not have is ignored: asking for the third of two buttons gives the
    // first.
    const int32_t default_index = (flags & MB_DEFBUTTON3) && buttons.size() > 2   ? 2
                                  : (flags & MB_DEFBUTTON2) && buttons.size() > 1 ? 1
                                                                                  : 0;
    // With inner_w 292 and a row of 260 the first button starts at 16.
    int32_t x = (inner_w - row) / 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
        const uint32_t style = WS_CHILD | WS_VISIBLE | (static_cast<int32_t>(i) == default_index ? uint32_t{BS_DEFPUSHBUTTON} : 0u);
        const PlatformHandle b = create_window(0, "BUTTON", buttons[i].label, style, x, extent.bottom + 32, button_w,
                                               button_h, dialog, buttons[i].id, nullptr);
        if (static_cast<int32_t>(i) == default_index) default_button = b;
        x += button_w + gap;
    }
    const int32_t owner_was_enabled = is_window(owner) && is_window_enabled(owner);
    if (owner_was_enabled) enable_window(owner, 0);
    show_window(dialog, SW_SHOWNORMAL);
    // Focus on the default button lets the keyboard answer the box at once.
    if (default_button != 0) set_focus(default_button);
    run_modal_loop(&state.ended, dialog);
    const int32_t result = static_cast<int32_t>(state.ended ? state.result : fallback);
    if (owner_was_enabled && is_window(owner)) enable_window(owner, 1);
    if (is_window(dialog)) {
        set_window_long(dialog, GWL_USERDATA, 0);
        destroy_window(dialog);
    }
    if (is_window(owner)) set_active_window(owner);
    return result;
}

namespace {

constexpr int32_t FILE_NAME_EDIT = 1152, FILE_LIST = 1120, FILE_DIRECTORY = 1088;

// What one file chooser works on: the directory shown, the patterns that select files, and the
// path finally chosen, which stays empty until a file is accepted.
struct FileDialogState {
    std::string directory;
    std::vector<std::string> patterns;
    int32_t save, must_exist;
    std::string chosen;
};
// The state of the innermost running chooser. The helpers receive only a window handle and reach
// their data through this, so it must be set before the list is filled.
FileDialogState* file_state = nullptr;

// The patterns of a filter's first entry ("Text files|*.txt;*.dat|...",
// with "|" or NUL between the parts), or every file.
std::vector<std::string> filter_patterns(const std::string& filter) {
    std::vector<std::string> parts;
    std::string part;
    // Splits into alternating descriptions and pattern lists. "Text|*.txt; *.dat|All|*" gives four
    // parts, and the second yields the patterns *.txt and *.dat.
    for (char c : filter) {
        if (c == '|' || c == '\0') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part need not be closed by a separator.
    if (!part.empty()) parts.push_back(part);
    std::vector<std::string> patterns;
    if (parts.size() >= 2) {
        std::string p;
        // The added semicolon closes the last pattern, which saves a separate flush after the
        // loop. Empty patterns and spaces are dropped.
        for (char c : parts[1] + ";") {
            if (c == ';') {
                if (!p.empty()) patterns.push_back(p);
                p.clear();
            } else if (c != ' ') {
                p += c;
            }
        }
    }
    if (patterns.empty()) patterns.push_back("*");
    return patterns;
}

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined counts as no directory.
bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An absolute name replaces the directory; otherwise exactly one slash is put between them if
// needed. "/tmp" and "a" give "/tmp/a", while "/" and "a" give "/a".
std::string joined(const std::string& directory, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// Rebuilds the list from file_state, directories first. A directory that cannot be opened shows
// only "../", so the user can still go back up.
void fill_file_list(PlatformHandle dialog) {
    const PlatformHandle list = get_dlg_item(dialog, FILE_LIST);
    send_message(list, LB_RESETCONTENT, 0, 0);
    std::vector<std::string> directories{"../"}, files;
    if (DIR* d = opendir(file_state->directory.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Skips every name that begins with a dot, hidden files included.
            if (name == "." || name == ".." || name[0] == '.') continue;
            if (is_directory(joined(file_state->directory, name))) {
                // The trailing slash is more than decoration: file_dialog_proc tells directories
                // from files by it.
                directories.push_back(name + "/");
                continue;
            }
            for (const std::string& p : file_state->patterns)
                if (fnmatch(p.c_str(), name.c_str(), 0) == 0) {
                    files.push_back(name);
                    // One match is enough; without the break a file fitting two patterns would be
                    // listed twice.
                    break;
                }
        }
        closedir(d);
    }
    // Sorting starts after the first element to keep "../" at the top.
    std::sort(directories.begin() + 1, directories.end());
    std::sort(files.begin(), files.end());
    for (const std::string& name : directories) send_message(list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(name.c_str()));
    for (const std::string& name : files) send_message(list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(name.c_str()));
    set_dlg_item_text(dialog, FILE_DIRECTORY, file_state->directory.c_str());
}

// A name typed or chosen: a directory is entered, a file ends the dialog.
void take_file_name(PlatformHandle dialog, const std::string& name) {
    if (name.empty()) return;
    // Worked out from the directory now shown, before any change to it below.
    std::string path = joined(file_state->directory, name);
    // Goes up by cutting the text of the path: "/home/a" becomes "/home", and "/home" becomes "/".
    // A path without a slash becomes ".".
    if (name == "../") {
        std::string d = file_state->directory;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        const size_t slash = d.find_last_of('/');
        file_state->directory = slash == std::string::npos ? "." : slash == 0 ? "/" : d.substr(0, slash);
        fill_file_list(dialog);
        return;
    }
    if (is_directory(path)) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // Trailing slashes are removed first, but a lone "/" is kept. The name field is cleared so
        // that the next Enter does not take the same name again.
        file_state->directory = path;
        set_dlg_item_text(dialog, FILE_NAME_EDIT, "");
        fill_file_list(dialog);
        return;
    }
    // When opening with OFN_FILEMUSTEXIST, a missing file only beeps and the dialog stays open for
    // another try.
    if (file_state->must_exist && access(path.c_str(), F_OK) != 0) {
        message_beep(0);
        return;
    }
    // Stored before end_dialog, because screen_file_dialog reads it once the modal loop has ended.
    file_state->chosen = path;
    end_dialog(dialog, IDOK);
}

// Handles the two buttons and the list. It returns 1 for what it has dealt with and 0 to let
// default handling follow.
intptr_t file_dialog_proc(PlatformHandle dialog, uint32_t message, uintptr_t wparam, intptr_t) {
    if (message != WM_COMMAND || file_state == nullptr) return 0;
    const int32_t id = low_word(wparam), code = high_word(wparam);
    char text[4096];
    if (id == IDOK && code == BN_CLICKED) {
        get_window_text(get_dlg_item(dialog, FILE_NAME_EDIT), text, sizeof text);
        take_file_name(dialog, text);
        return 1;
    }
    if (id == IDCANCEL && code == BN_CLICKED) {
        end_dialog(dialog, IDCANCEL);
        return 1;
    }
    if (id == FILE_LIST && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
        const PlatformHandle list = get_dlg_item(dialog, FILE_LIST);
        const intptr_t at = send_message(list, LB_GETCURSEL, 0, 0);
        // An entry that would not fit in text along with its terminating NUL is ignored, as is a
        // notification with nothing selected.
        if (at < 0 || send_message(list, LB_GETTEXTLEN, static_cast<uintptr_t>(at), 0) >= static_cast<intptr_t>(sizeof text))
            return 1;
        send_message(list, LB_GETTEXT, static_cast<uintptr_t>(at), reinterpret_cast<intptr_t>(text));
        const std::string name = text;
        // A double click acts on the entry like a typed name. A single click only copies a file's
        // name to the edit field and leaves it unchanged for a directory.
        if (code == LBN_DBLCLK) take_file_name(dialog, name);
        else if (name.back() != '/') set_dlg_item_text(dialog, FILE_NAME_EDIT, name.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// Runs the chooser for opening or saving and returns the full path, or an empty string if it was
// cancelled or could not be shown.
std::string screen_file_dialog(const FileDialogRequest& request, int32_t save) {
    register_dialog_class();
    // The chooser starts in the current directory when given none, and
    // names what it gives by its whole path.
    std::string start = request.initial_directory;
    // A relative start is placed under the current directory: "data" in "/home/a" becomes
    // "/home/a/data".
    if (start.empty() || start[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) != nullptr) start = start.empty() ? std::string(here) : joined(here, start);
        else if (start.empty()) start = ".";
    }
    FileDialogState state_of_files{start,
                                   filter_patterns(request.filter), save,
                                   !save && (request.flags & OFN_FILEMUSTEXIST) != 0, ""};
    // The previous state is put back on both ways out, which lets one chooser run inside another.
    FileDialogState* outer = file_state;
    file_state = &state_of_files;
    DialogState state{file_dialog_proc, 0, IDCANCEL};
    const std::string title = !request.title.empty() ? request.title : save ? "Save As" : "Open";
    const PlatformHandle dialog = create_window(0, DIALOG_CLASS, title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                                (display_facts.width - 360) / 2, (display_facts.height - 300) / 2, 360,
                                                300, request.owner, 0, nullptr);
    if (dialog == 0) {
        file_state = outer;
        return "";
    }
    set_window_long(dialog, GWL_USERDATA, reinterpret_cast<intptr_t>(&state));
    create_window(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 10, 8, 330, 18, dialog,
                  FILE_DIRECTORY, nullptr);
    create_window(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 10, 30, 330, 160,
                  dialog, FILE_LIST, nullptr);
    create_window(0, "STATIC", "File name:", WS_CHILD | WS_VISIBLE, 10, 202, 80, 18, dialog, -1, nullptr);
    // The name field starts with the initial file name.
    const PlatformHandle edit = create_window(0, "EDIT", request.path.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER, 90,
                                              198, 250, 24, dialog, FILE_NAME_EDIT, nullptr);
    create_window(0, "BUTTON", save ? "&Save" : "&Open", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 170, 234, 80, 26,
                  dialog, IDOK, nullptr);
    create_window(0, "BUTTON", "Cancel", WS_CHILD | WS_VISIBLE, 260, 234, 80, 26, dialog, IDCANCEL, nullptr);
    // Needs the list and directory controls to exist and file_state to be set, so it follows both.
    fill_file_list(dialog);
    const int32_t owner_was_enabled = is_window(request.owner) && is_window_enabled(request.owner);
    if (owner_was_enabled) enable_window(request.owner, 0);
    show_window(dialog, SW_SHOWNORMAL);
    set_focus(edit);
    run_modal_loop(&state.ended, dialog);
    // Only OK yields the path; closing the window in another way gives an empty string.
    const std::string chosen = state.ended && state.result == IDOK ? state_of_files.chosen : std::string();
    if (owner_was_enabled && is_window(request.owner)) enable_window(request.owner, 1);
    if (is_window(dialog)) {
        set_window_long(dialog, GWL_USERDATA, 0);
        destroy_window(dialog);
    }
    file_state = outer;
    if (is_window(request.owner)) set_active_window(request.owner);
    return chosen;
}

// Gives Tab, Enter and Escape their dialog meaning. It returns 1 when the key has been used up and
// 0 when the focused control should receive it.
int32_t dialog_key(PlatformHandle window, int32_t key, uint32_t modifiers) {
    if (key != VK_TAB && key != VK_RETURN && key != VK_ESCAPE) return 0;
    PlatformHandle dialog = window;
    // Climbs from the focused control to the first window that is not a child. If that is not of
    // the dialog class, the key is left alone.
    while (FrameWindow* w = window_record(dialog)) {
        if (!(w->style & WS_CHILD)) break;
        dialog = w->parent;
    }
    FrameWindow* d = window_record(dialog);
    if (d == nullptr || std::strcmp(d->class_name, DIALOG_CLASS) != 0) return 0;
    FrameWindow* focus = window_record(window);
    const bool button = focus != nullptr && strcasecmp(focus->class_name, "BUTTON") == 0;
    // A combo box with its list dropped takes Enter and Escape to close it.
    const bool dropped = focus != nullptr && strcasecmp(focus->class_name, "COMBOBOX") == 0 &&
                         send_message(window, CB_GETDROPPEDSTATE, 0, 0) != 0;
    switch (key) {
    case VK_TAB: {
        // The dialog's controls in the order they were made.
        std::vector<PlatformHandle> order;
        // The focused window is listed even if it can no longer take focus, so that the search
        // knows where to start.
        for (PlatformHandle c = first_child(dialog); c != 0; c = next_sibling(c))
            if (focusable(c) || c == window) order.push_back(c);
        if (order.empty()) return 1;
        auto at = std::find(order.begin(), order.end(), window);
        size_t i = at == order.end() ? 0 : static_cast<size_t>(at - order.begin());
        for (size_t step = 0; step < order.size(); ++step) {
            // Adding the size before subtracting 1 keeps the unsigned index from wrapping. With
            // three controls, Shift+Tab from 0 gives (0 + 3 - 1) % 3 = 2.
            i = (modifiers & MK_SHIFT) ? (i + order.size() - 1) % order.size() : (i + 1) % order.size();
            // Skips entries that cannot take focus; the loop bound ends the search after one full
            // round.
            if (focusable(order[i])) break;
        }
        set_focus(order[i]);
        return 1;
    }
    case VK_RETURN: {
        // A focused button handles Enter itself, so the default button is not pressed in its
        // place.
        if (button || dropped) return 0;
        // In a multi-line edit field Enter starts a new line.
        if (focus != nullptr && strcasecmp(focus->class_name, "EDIT") == 0 && (focus->style & ES_MULTILINE)) return 0;
        const PlatformHandle b = default_button(dialog);
        // Clicking the button sends its command by the usual way. Without an enabled default
        // button, the dialog receives the OK command directly.
        if (b != 0 && is_window_enabled(b)) send_message(b, BM_CLICK, 0, 0);
        else send_message(dialog, WM_COMMAND, make_wparam(IDOK, BN_CLICKED), 0);
        return 1;
    }
    default: {
        if (dropped) return 0;
        const PlatformHandle cancel = get_dlg_item(dialog, IDCANCEL);
        // Escape works even in a box without a Cancel button: the dialog receives the command and
        // its procedure decides, as message_box_proc does for a lone OK.
        if (cancel != 0 && is_window_enabled(cancel)) send_message(cancel, BM_CLICK, 0, 0);
        else send_message(dialog, WM_COMMAND, make_wparam(IDCANCEL, BN_CLICKED), 0);
        return 1;
    }
    }
}

// Only records the result and hides the window. The function that runs the modal loop sees ended,
// restores the owner and destroys the dialog. A window without dialog state gives 0.
int32_t end_dialog(PlatformHandle dialog, intptr_t result) {
    DialogState* state = state_of(dialog);
    if (state == nullptr) return 0;
    state->ended = 1;
    state->result = result;
    show_window(dialog, SW_HIDE);
    return 1;
}

PlatformHandle get_dlg_item(PlatformHandle dialog, int32_t id) { return child_by_id(dialog, id); }

int32_t set_dlg_item_text(PlatformHandle dialog, int32_t id, const char* text) {
    const PlatformHandle item = get_dlg_item(dialog, id);
    return item != 0 ? set_window_text(item, text) : 0;
}

// Reads a whole decimal number from a control. " 12 " gives 12, while "12a" or an empty field
// gives 0. Since 0 is also a valid number, callers have to look at ok to tell them apart.
int32_t get_dlg_item_int(PlatformHandle dialog, int32_t id, int32_t* ok, int32_t is_signed) {
    if (ok != nullptr) *ok = 0;
    const PlatformHandle item = get_dlg_item(dialog, id);
    if (item == 0) return 0;
    char text[64];
    get_window_text(item, text, sizeof text);
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    // Unsigned reading refuses any sign, "+5" included; strtoll itself would accept it.
    if (!is_signed && (*p == '-' || *p == '+')) return 0;
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-' && *p != '+') return 0;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not reset it on success, so an old value has
    // to be cleared first.
    errno = 0;
    const long long value = std::strtoll(p, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    // Anything but blanks after the digits, an overflow, or a sign with no digits makes the field
    // invalid.
    if (*end != '\0' || errno != 0 || end == p) return 0;
    if (is_signed ? (value < INT_MIN || value > INT_MAX) : (value > static_cast<long long>(UINT_MAX))) return 0;
    if (ok != nullptr) *ok = 1;
    // Unsigned values above INT_MAX come back as the negative number with the same bits:
    // 4294967295 becomes -1.
    return static_cast<int32_t>(value);
}

PlatformHandle global_alloc(uint32_t flags, size_t size) {
    // At least one byte is requested, because malloc may return null for size 0, which would look
    // like a failure.
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(size > 0 ? size : 1, 1) : std::malloc(size > 0 ? size : 1);
    if (data == nullptr) return 0;
    auto* block = new (std::nothrow) GlobalBlock{data, size, 0};
    // The data has no owner yet at this point, so it is freed here.
    if (block == nullptr) {
        std::free(data);
        return 0;
    }
    return handle_create(HANDLE_GLOBAL, block);
}

// Each successful call adds a lock to be matched by one global_unlock. An invalid handle gives
// null.
void* global_lock(PlatformHandle memory) {
    auto* block = static_cast<GlobalBlock*>(handle_object(memory, HANDLE_GLOBAL));
    if (block == nullptr) return nullptr;
    ++block->locks;
    return block->data;
}

// Returns 1 while locks remain. After two locks the first call gives 1 and the second 0; an
// invalid or unlocked handle also gives 0.
int32_t global_unlock(PlatformHandle memory) {
    auto* block = static_cast<GlobalBlock*>(handle_object(memory, HANDLE_GLOBAL));
    if (block == nullptr || block->locks == 0) return 0;
    return --block->locks > 0 ? 1 : 0;
}

// Returns 0 on success and the handle itself if it is not global memory. The handle is released
// before the memory, so it no longer leads to a freed block. Remaining locks do not prevent this.
PlatformHandle global_free(PlatformHandle memory) {
    auto* block = static_cast<GlobalBlock*>(handle_object(memory, HANDLE_GLOBAL));
    if (block == nullptr) return memory;
    handle_release(memory);
    std::free(block->data);
    delete block;
    return 0;
}

// Gives the size asked for at allocation, so a block of size 0 and an invalid handle look the
// same.
size_t global_size(PlatformHandle memory) {
    auto* block = static_cast<GlobalBlock*>(handle_object(memory, HANDLE_GLOBAL));
    return block != nullptr ? block->size : 0;
}

// The order matters: the print dialog adds these to its list in this order and uses the selected
// index to look them up here.
const PaperSize paper_sizes[] = {
    {"Letter (216 x 279 mm)", 216, 279}, {"Legal (216 x 356 mm)", 216, 356}, {"A4 (210 x 297 mm)", 210, 297},
    {"A3 (297 x 420 mm)", 297, 420},     {"A5 (148 x 210 mm)", 148, 210},
};
const int32_t paper_size_count = static_cast<int32_t>(sizeof paper_sizes / sizeof paper_sizes[0]);

namespace {

constexpr const char* DEFAULT_PRINTER = "Oriel page printer";

// Copies the settings out of a memory block. Without a handle, or with a block too small to hold
// them, all fields stay zero.
PrinterDeviceMode device_mode_of(PlatformHandle handle) {
    PrinterDeviceMode mode{};
    if (handle != 0 && global_size(handle) >= sizeof mode)
        if (const void* data = global_lock(handle)) {
            std::memcpy(&mode, data, sizeof mode);
            global_unlock(handle);
        }
    return mode;
}

std::string printer_name_of(PlatformHandle names) {
    std::string name;
    if (names != 0)
        if (const char* data = static_cast<const char*>(global_lock(names))) {
            // strnlen stops at the end of the block, so a name without a terminating NUL is not
            // read beyond it.
            name.assign(data, strnlen(data, global_size(names)));
            global_unlock(names);
        }
    return name.empty() ? DEFAULT_PRINTER : name;
}

// The dialog's outcome: new device mode and names (copies of what it was
// given, with the choices in them), the print-to-file flag and a DC.
void fill_print_result(PrintDialogRequest* request, const PrinterDeviceMode& mode, const std::string& printer,
                       bool to_file) {
    // A failed allocation gives handle 0, which global_lock answers with null, so the copying is
    // skipped.
    request->device_mode = global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof mode);
    if (void* data = global_lock(request->device_mode)) {
        std::memcpy(data, &mode, sizeof mode);
        global_unlock(request->device_mode);
    }
    // Zeroed and larger than the name with its NUL, so the copy below fits.
    request->device_names = global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, printer.size() + 8);
    if (char* names = static_cast<char*>(global_lock(request->device_names))) {
        std::memcpy(names, printer.c_str(), printer.size() + 1);
        global_unlock(request->device_names);
    }
    if (to_file) request->flags |= PD_PRINTTOFILE;
    else request->flags &= ~PD_PRINTTOFILE;
    // A DC is made only when the caller asked for one with PD_RETURNDC.
    request->dc = (request->flags & PD_RETURNDC) ? create_compatible_dc(0) : 0;
}

struct PrintDialogState {
    PrinterDeviceMode mode;    // in: the settings; out: the choices
    int32_t custom_paper;      // the paper list's last entry is the settings' own size
    int32_t to_file;
};
// The print dialog's procedure finds its settings here; like file_state, it is saved and restored
// around each dialog.
PrintDialogState* print_state = nullptr;

// OK checks the number of copies before it changes anything, so a refused entry leaves the stored
// settings as they were.
intptr_t print_dialog_proc(PlatformHandle dialog, uint32_t message, uintptr_t wparam, intptr_t) {
    if (message != WM_COMMAND || print_state == nullptr || high_word(wparam) != BN_CLICKED) return 0;
    const int32_t id = low_word(wparam);
    if (id == IDCANCEL) {
        end_dialog(dialog, IDCANCEL);
        return 1;
    }
    if (id != IDOK) return 0;
    int32_t ok = 0;
    const int32_t copies = get_dlg_item_int(dialog, PRINT_DIALOG_COPIES, &ok, 0);
    if (!ok || copies < 1 || copies > 999) {
        // The message runs in its own modal box; afterwards the focus returns to the field and the
        // dialog stays open.
        message_box(dialog, "Please enter a number of copies from 1 to 999.", PRINT_DIALOG_TITLE, MB_ICONEXCLAMATION);
        set_focus(get_dlg_item(dialog, PRINT_DIALOG_COPIES));
        return 1;
    }
    PrinterDeviceMode& mode = print_state->mode;
    mode.copies = copies;
    // 2 stands for landscape and 1 for portrait; the same encoding decides which radio button
    // starts checked.
    mode.orientation =
        send_message(get_dlg_item(dialog, PRINT_DIALOG_LANDSCAPE), BM_GETCHECK, 0, 0) == BST_CHECKED ? 2 : 1;
    const auto paper = static_cast<int32_t>(send_message(get_dlg_item(dialog, PRINT_DIALOG_PAPER), CB_GETCURSEL, 0, 0));
    // An index past the table is the extra entry for the settings' own size, and a negative one
    // means no selection. In both cases the size stays unchanged.
    if (paper >= 0 && paper < paper_size_count) {
        mode.paper_width_mm = paper_sizes[paper].width_mm;
        mode.paper_height_mm = paper_sizes[paper].height_mm;
    }
    print_state->to_file =
        send_message(get_dlg_item(dialog, PRINT_DIALOG_TO_FILE), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    end_dialog(dialog, IDOK);
    return 1;
}

// The print dialog a person answers on the screen.
int32_t screen_print_dialog(PrintDialogRequest* request, PrinterDeviceMode mode, const std::string& printer) {
    register_dialog_class();
    // The request's number of copies wins if it is from 1 to 999, then the settings' own, then 1.
    // A request of 0 with 3 in the settings gives 3.
    if (request->copies >= 1 && request->copies <= 999) mode.copies = request->copies;
    if (mode.copies < 1 || mode.copies > 999) mode.copies = 1;
    PrintDialogState state_of_print{mode, 1, (request->flags & PD_PRINTTOFILE) != 0};
    PrintDialogState* outer = print_state;
    print_state = &state_of_print;
    DialogState state{print_dialog_proc, 0, IDCANCEL};
    const int32_t width = 350, height = 200 + hws_system_metric(SM_CYCAPTION);
    const PlatformHandle dialog = create_window(0, DIALOG_CLASS, PRINT_DIALOG_TITLE, WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                                (display_facts.width - width) / 2, (display_facts.height - height) / 2,
                                                width, height, request->owner, 0, nullptr);
    if (dialog == 0) {
        print_state = outer;
        return 0;
    }
    set_window_long(dialog, GWL_USERDATA, reinterpret_cast<intptr_t>(&state));
    // Makes every control a visible child of the dialog, so the calls below pass only what
    // differs.
    auto control = [&](const char* cls, const char* text, uint32_t style, int32_t x, int32_t y, int32_t w, int32_t h,
                       int32_t id) {
        return create_window(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dialog, id, nullptr);
    };
    const std::string printer_line = "Printer: " + printer;
    control("STATIC", printer_line.c_str(), SS_LEFTNOWORDWRAP | SS_NOPREFIX, 10, 10, 320, 18, PRINT_DIALOG_PRINTER);
    const PlatformHandle to_file = control("BUTTON", "Print to &file", BS_AUTOCHECKBOX, 10, 34, 200, 20,
                                           PRINT_DIALOG_TO_FILE);
    control("STATIC", "Copies:", 0, 10, 66, 76, 18, -1);
    const std::string copies = std::to_string(mode.copies);
    const PlatformHandle copies_field = control("EDIT", copies.c_str(), WS_BORDER, 90, 62, 60, 22, PRINT_DIALOG_COPIES);
    control("STATIC", "Orientation:", 0, 10, 96, 76, 18, -1);
    const PlatformHandle portrait = control("BUTTON", "&Portrait", BS_AUTORADIOBUTTON, 90, 94, 100, 20,
                                            PRINT_DIALOG_PORTRAIT);
    const PlatformHandle landscape = control("BUTTON", "&Landscape", BS_AUTORADIOBUTTON, 200, 94, 120, 20,
                                             PRINT_DIALOG_LANDSCAPE);
    control("STATIC", "Paper:", 0, 10, 128, 76, 18, -1);
    const PlatformHandle paper = control("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL, 90, 124, 230, 22,
                                         PRINT_DIALOG_PAPER);
    control("BUTTON", "OK", BS_DEFPUSHBUTTON, 150, 164, 80, 26, IDOK);
    control("BUTTON", "Cancel", 0, 240, 164, 80, 26, IDCANCEL);
    send_message(to_file, BM_SETCHECK, state_of_print.to_file ? BST_CHECKED : BST_UNCHECKED, 0);
    // Any orientation other than 2 is shown as portrait, including the zero of empty settings.
    send_message(mode.orientation == 2 ? landscape : portrait, BM_SETCHECK, BST_CHECKED, 0);
    int32_t chosen = -1;
    // Fills the list and looks for the current size on the way. Zeroed settings, 0 x 0, match
    // nothing and get the extra entry.
    for (int32_t i = 0; i < paper_size_count; ++i) {
        send_message(paper, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(paper_sizes[i].name));
        if (paper_sizes[i].width_mm == mode.paper_width_mm && paper_sizes[i].height_mm == mode.paper_height_mm)
            chosen = i;
    }
    if (chosen < 0) {
        // A size of the settings' own stays what it is unless another is chosen.
        const std::string own = "As set (" + std::to_string(mode.paper_width_mm) + " x " +
                                std::to_string(mode.paper_height_mm) + " mm)";
        send_message(paper, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(own.c_str()));
        // The extra entry follows the five of the table, so its index equals paper_size_count.
        chosen = paper_size_count;
    }
    send_message(paper, CB_SETCURSEL, static_cast<uintptr_t>(chosen), 0);
    const int32_t owner_was_enabled = is_window(request->owner) && is_window_enabled(request->owner);
    if (owner_was_enabled) enable_window(request->owner, 0);
    show_window(dialog, SW_SHOWNORMAL);
    set_focus(copies_field);
    // Selects the whole number, so that typing replaces it.
    send_message(copies_field, EM_SETSEL, 0, -1);
    run_modal_loop(&state.ended, dialog);
    const bool accepted = state.ended && state.result == IDOK;
    if (owner_was_enabled && is_window(request->owner)) enable_window(request->owner, 1);
    if (is_window(dialog)) {
        set_window_long(dialog, GWL_USERDATA, 0);
        destroy_window(dialog);
    }
    // Restored only after the window is destroyed, as its procedure uses print_state while it
    // exists.
    print_state = outer;
    if (is_window(request->owner)) set_active_window(request->owner);
    // A cancelled dialog leaves the request as the caller passed it.
    if (!accepted) return 0;
    fill_print_result(request, state_of_print.mode, printer, state_of_print.to_file != 0);
    return 1;
}

}  // namespace

// Answers a print request either on the screen or from a prepared response. It returns 1 when
// accepted and 0 when cancelled or given no request.
int32_t print_dlg(PrintDialogRequest* request) {
    if (request == nullptr) return 0;
    record_interaction(Interaction{INTERACTION_PRINT_DIALOG, request->owner, "", "", static_cast<int32_t>(request->flags),
                                   request->copies, 0});
    // Read before either path runs, because fill_print_result replaces the handle in the request.
    const std::string printer = printer_name_of(request->device_names);
    // A waiting response takes precedence over the screen. Without an interactive screen, the
    // response path is taken even when none is waiting.
    if (!response_waiting(RESPOND_PRINT) && interactive_screen())
        return screen_print_dialog(request, device_mode_of(request->device_mode), printer);
    const Response r = take_response(RESPOND_PRINT, 0);
    // Any answer but 1 counts as cancel and changes nothing in the request.
    if (r.answer != 1) return 0;
    // A scripted answer keeps the settings (zero fields keep them).
    fill_print_result(request, PrinterDeviceMode{}, printer, r.text == "file");
    return 1;
}
