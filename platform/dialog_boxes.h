// The rest of group G of the headless window system: modal dialog boxes
// run from built-in templates, the print dialog, and movable global memory
// (device modes and names, clipboard data).
//
// A dialog box is a window of the dialog class with its template's
// controls; its procedure gets WM_INITDIALOG, then the user's actions. The
// user is scripted: when the box is up, an observer of the interactions
// may inject actions into it (window_events.h); then the responder's
// answer for RESPOND_DIALOG, when one waits, types its text into the
// template's edit control and presses the button its answer names. A box
// that nothing can end any more ends as cancelled.
#pragma once

#include <cstdint>
#include <string>

#include "platform/frame_windows.h"

// The template of the copies dialog: a prompt, an edit field, OK, Cancel.
constexpr int32_t COPIES_DIALOG_RESOURCE = 230;
constexpr int32_t COPIES_DIALOG_PROMPT = 1002, COPIES_DIALOG_EDIT = 1112;
constexpr const char* DIALOG_CLASS = "#32770";

// A dialog procedure answers 1 for a message it handled.
typedef intptr_t (*DialogProcedure)(PlatformHandle dialog, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Runs the box until end_dialog; its result, or -1 for an unknown template.
// The owner is disabled while the box is up.
intptr_t dialog_box_param(int32_t resource_id, PlatformHandle owner, DialogProcedure procedure, intptr_t param);
int32_t end_dialog(PlatformHandle dialog, intptr_t result);
// The dialog manager's keys, for a key pressed in a dialog box's window:
// Tab (Shift+Tab) moves the focus to the next (previous) control in the
// order they were made, Enter presses the default button (a focused button
// or a multi-line edit field keeps its Enter), Escape presses Cancel (or
// sends IDCANCEL); a combo box whose list is dropped keeps both, to close
// it. 1 when the key was the dialog's.
int32_t dialog_key(PlatformHandle window, int32_t key, uint32_t modifiers);
PlatformHandle get_dlg_item(PlatformHandle dialog, int32_t id);
int32_t set_dlg_item_text(PlatformHandle dialog, int32_t id, const char* text);
// The control's text read as a whole number (leading and trailing blanks
// allowed, a sign only when is_signed); *ok says whether it was one.
int32_t get_dlg_item_int(PlatformHandle dialog, int32_t id, int32_t* ok, int32_t is_signed);

// A message box a person answers on the screen: the text, its buttons (the
// default one focused, Enter presses it, Escape cancels where there is a
// cancel); the pressed button's answer, fallback when the box cannot be
// shown or nothing can end it.
int32_t screen_message_box(PlatformHandle owner, const std::string& text, const std::string& caption, uint32_t flags,
                           int32_t fallback);

// A file dialog a person answers on the screen: the directory's entries
// (those the filter's first patterns match, and the directories), a file
// name field, OK and Cancel. The chosen path, or an empty text when
// cancelled. An open dialog with OFN_FILEMUSTEXIST takes only a file that
// exists.
constexpr uint32_t OFN_FILEMUSTEXIST = 0x1000;
struct FileDialogRequest;
std::string screen_file_dialog(const FileDialogRequest& request, int32_t save);

// Movable global memory.
constexpr uint32_t GMEM_MOVEABLE = 0x2, GMEM_ZEROINIT = 0x40;
PlatformHandle global_alloc(uint32_t flags, size_t size);
void* global_lock(PlatformHandle memory);
int32_t global_unlock(PlatformHandle memory);
PlatformHandle global_free(PlatformHandle memory);   // 0 when freed
size_t global_size(PlatformHandle memory);

// The device mode of a printer, as movable global memory: zero fields keep
// the default.
struct PrinterDeviceMode {
    int32_t copies;           // 1 .. 999
    int32_t orientation;      // 1 portrait, 2 landscape
    int32_t dots_per_inch;    // 50 .. 600
    int32_t paper_width_mm;
    int32_t paper_height_mm;
};

// The print dialog: accepted (1) with a device context for the printer, new
// device mode and names as global memory and the print-to-file choice, or
// cancelled (0). It starts from the device mode and names it is given (the
// printer's settings; none: the defaults), which stay the caller's.
// The responder's RESPOND_PRINT answer comes first: 1 accepts (the device
// mode's fields zero, keeping the settings), and a text "file" chooses
// printing to a file. Without one, a person at the screen answers it
// (printer or file, copies, orientation and paper); without a screen it
// is cancelled.
constexpr uint32_t PD_RETURNDC = 0x100, PD_PRINTTOFILE = 0x20;
struct PrintDialogRequest {
    PlatformHandle owner;
    uint32_t flags;                  // in and out
    int32_t copies;
    PlatformHandle dc;               // out, with PD_RETURNDC
    PlatformHandle device_mode;      // in (may be 0), out: a new one
    PlatformHandle device_names;     // in (may be 0), out: a new one
};
int32_t print_dlg(PrintDialogRequest* request);

// The papers the print dialog offers: name, width and height (portrait).
struct PaperSize {
    const char* name;
    int32_t width_mm, height_mm;
};
extern const PaperSize paper_sizes[];
extern const int32_t paper_size_count;
// The control ids of the print dialog.
constexpr int32_t PRINT_DIALOG_PRINTER = 1093, PRINT_DIALOG_TO_FILE = 1040, PRINT_DIALOG_COPIES = 1154,
                  PRINT_DIALOG_PORTRAIT = 1056, PRINT_DIALOG_LANDSCAPE = 1057, PRINT_DIALOG_PAPER = 1137;
constexpr const char* PRINT_DIALOG_TITLE = "Print";
