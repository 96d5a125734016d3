// The standard dialogs: file selection (DIALOG_PICKFILE), messages
// (DIALOG_MESSAGE), printer set-up and copies (DIALOG_PRINTERSETUP,
// DIALOG_PRINTJOB), the object-bound dialog (DIALOG_OBJECT) and the widget
// message dialog this platform does not offer (WIDGET_MESSAGE). Each
// builtin fills a request and calls its window-system operation; the
// operations (implemented here, slots 22 to 26 of the back end's table)
// show the window system's dialogs, which a person or a scripted
// responder answers.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"
#include "include/window_ops.h"
#include "platform/platform_handles.h"

struct WidgetRecord;

// The fixed buffers of the dialogs: a longer file name, folder or title is
// refused; a longer filter or object-dialog text is cut.
constexpr int32_t DIALOG_NAME_LIMIT = 255;      // file name, folder, title
constexpr int32_t DIALOG_FILTER_LIMIT = 126;
constexpr int32_t OBJECT_DIALOG_TEXT_LIMIT = 1023;

// The class a printer object must be of, and that of the object dialog.
constexpr const char* PRINTER_CLASS_NAME = "GRPRINTER";
constexpr const char* OBJECT_DIALOG_CLASS_NAME = "GRDIALOG";

enum FileSelectionFlags : uint32_t {
    FILE_MUST_EXIST = 0x02,
    FILE_FOR_READING = 0x08,
    FILE_FOR_WRITING = 0x10,
};
struct FileSelectionRequest {
    uint32_t flags;
    StringDescriptor file, directory, filter, title;
    WidgetRecord* parent;
    VariableRecord* directory_output;   // receives the chosen file's folder, or null
};

enum MessageDialogKind : int32_t { MESSAGE_ERROR = 0, MESSAGE_WARNING = 1, MESSAGE_QUESTION = 2, MESSAGE_INFORMATION = 3 };
enum MessageDialogFlags : uint32_t {
    MESSAGE_CANCEL = 0x01,          // a second button (cancel; for a question besides yes and no)
    MESSAGE_DEFAULT_LAST = 0x02,    // the last button is the default
    MESSAGE_DEFAULT_NO = 0x04,      // questions: the second button is the default
};
struct MessageDialogRequest {
    int32_t kind;
    uint32_t flags;
    const StringDescriptor* lines;
    int32_t line_count;
    const char* title;              // or null
    WidgetRecord* parent;
};

struct PrinterDialogRequest {
    WidgetRecord* parent;
};
struct CopiesDialogRequest {
    WidgetRecord* parent;
};

// The state an object dialog's object carries: its 16-bit result word
// (non-zero while a dialog of the object is up: the object is in use).
struct ObjectDialogState {
    uint16_t result;
};

extern const BuiltinTable dialog_builtin_functions;
extern const BuiltinTable dialog_builtin_procedures;

VariableRecord* file_dialog_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* message_dialog_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* print_setup_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* print_copies_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* object_dialog_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* unsupported_dialog_procedure(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* unsupported_dialog_function(int32_t argc, VariableRecord** argv, const char* keywords);

// The back end's operations.
const char* message_dialog(void* request);
const char* file_selection_dialog(void* request);
int32_t object_dialog(void* state, void* request, const char* text);
int32_t printer_dialog(void* printer, void* request);
int32_t copies_dialog(void* printer, void* request);
intptr_t copies_dialog_proc(PlatformHandle dialog, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Fills slots 22 to 26.
void fill_dialog_window_system_ops(WindowSystemOps* ops);

// Pooled value records of the widget core (chunks of 20, zero-filled).
VariableRecord* new_widget_value_record();
// Frees the value, returns the record to its pool and clears the holder.
void free_widget_value_record(VariableRecord** holder);
