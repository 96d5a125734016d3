// The standard dialogs and the widget core's pooled value records.
#include "frontend/standard_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/runtime/heap.h"
#include "core/runtime/objects.h"
#include "frontend/front_end.h"
#include "frontend/widgets/widget_ops.h"
#include "frontend/widgets/widget_records.h"
#include "frontend/window_utilities.h"
#include "graphics/devices/system_printer_device.h"
#include "include/builtin_api.h"
#include "platform/dialog_boxes.h"
#include "platform/dialogs_clipboard.h"
#include "platform/window_messages.h"

namespace {

// Puts up the file, message, printer, copies and object dialogs for the language's builtins, and
// keeps a pool of value records for widgets. Each dialog has two halves: a builtin parses keywords
// into file-level variables, checks them and fills a request, then calls through window_system_ops
// to a back-end function that shows the box. fill_dialog_window_system_ops connects the halves,
// and a missing operation gives the same answer as a cancelled dialog. The keyword variables are
// shared by successive calls, so each call's switch bits must be cleared before parsing. The pool
// at the end is independent of the dialogs.
constexpr const char* DEFAULT_FILE_TITLE = "Please Select a File";   // 20 characters
constexpr const char* READING_SUFFIX = " for Reading";
constexpr const char* WRITING_SUFFIX = " for Writing";
constexpr const char* DEFAULT_FILTER = "*.*";
constexpr const char* PRINT_FILE_DEFAULT = "output";
constexpr const char* PRINT_FILE_FILTER = "*.ps";
constexpr const char* COPIES_INITIAL_TEXT = "1";
// Indexed like object_texts, so the title and message end their lines and the detail does not:
// "A", "B" and "C" become "A\nB\nC".
constexpr const char* OBJECT_DIALOG_FORMATS[3] = {"%s\n", "%s\n", "%s"};
constexpr int32_t PLATFORM_FILE_FLAGS = 0x1080C;   // hide read-only, keep the folder, path must exist, no test file
constexpr int32_t PRINT_DIALOG_FLAGS = 0x4010C;     // no selection, no page numbers, a DC, copies in the mode

const char* const button_names[4] = {"OK", "Cancel", "Yes", "No"};
// Indexed by the message kind, which message_dialog first forces into the range 0 to 3.
const char* const kind_captions[4] = {"Error", "Warning", "Question", "Information"};

std::string text_of(const StringDescriptor& s) {
    // The descriptor's length decides where the text ends, not a terminator. An empty or null
    // descriptor gives an empty string.
    return s.length > 0 && s.text != nullptr ? std::string(s.text, s.length) : std::string();
}

PlatformHandle owner_of(WidgetRecord* parent, PlatformHandle fallback) {
    // A widget record without a window yet is treated like no parent at all, so the box gets the
    // caller's fallback as its owner.
    return parent != nullptr && parent->window != 0 ? parent->window : fallback;
}

// The busy cursor comes down while a dialog is up and goes back after.
class BusyPause {
public:
    // The decision is taken once and remembered, so the destructor restores the busy state only if
    // this object took it down, even if the flag changes while the dialog is up.
    BusyPause() : paused_(widget_busy_flag != 0 && window_system_ops.widget_state != nullptr) {
        if (paused_) window_system_ops.widget_state(0);
    }
    ~BusyPause() {
        if (paused_) window_system_ops.widget_state(1);
    }
    // A copy would switch the busy state back on a second time, and too early if it died first.
    BusyPause(const BusyPause&) = delete;
    BusyPause& operator=(const BusyPause&) = delete;

private:
    bool paused_;
};

WidgetRecord* parent_widget(int32_t given, int32_t id) {
    // The id counts only when its keyword was given. Both an absent keyword and id 0 mean no
    // parent and skip the lookup, which would otherwise treat the id as one to be found.
    if (!given || id == 0) return nullptr;
    WidgetRecord* parent = nullptr;
    widget_records_from_ids(&id, &parent, 1, MC_INVALID_WIDGET_ID, nullptr);
    return parent;
}

void store_string(VariableRecord* target, const char* text) {
    // A null target means the caller did not ask for the value, so every path of
    // file_selection_dialog can call this without testing.
    if (target == nullptr) return;
    VariableRecord* value = new_string_temporary(text);
    copy_variable(value, target);
}

// A text that must fit a fixed buffer of limit characters is refused when
// longer.
void check_length(const StringDescriptor& text, int32_t limit, const char* what) {
    // A text of exactly the limit passes: with a limit of 255, 255 characters are accepted and 256
    // raise the error.
    if (text.length > limit) {
        char why[96];
        std::snprintf(why, sizeof why, "%s of more than %d characters", what, limit);
        raise_error(MC_STRING_TOO_LONG, MSG_ERROR, why);
    }
}

// An optional object argument of a class: null when none is given.
VariableRecord* object_argument(int32_t count, VariableRecord** positional, const char* class_name) {
    if (count < 1) return nullptr;
    VariableRecord* v = positional[0];
    // The array flag is tested before heap_id is read, because an array keeps its descriptor in
    // the same value member.
    if (v->flags & VAR_ARRAY) raise_error_var(MC_MUST_BE_SCALAR, v, MSG_ERROR);
    if (v->type != TYPE_OBJECT || v->value.heap_id == 0) raise_error_var(MC_MUST_BE_OBJECT, v, MSG_ERROR);
    ClassRecord* klass = object_class_of(v);
    // MSG_CONTINUE leaves the outcome to the return value, so the error raised here can name the
    // class that was wanted.
    if (!class_isa(klass, class_name, static_cast<int32_t>(std::strlen(class_name)), true, MSG_CONTINUE))
        raise_error(MC_WRONG_OBJECT_CLASS, MSG_ERROR, class_name);
    return v;
}

// ---------------------------------------------------------------------------
// Keywords
// ---------------------------------------------------------------------------
int32_t pick_parent_given, pick_parent;
StringDescriptor pick_file, pick_filter, pick_path, pick_title;
int32_t pick_file_given, pick_filter_given, pick_path_given, pick_title_given;
VariableRecord* pick_get_path = nullptr;
// Three switches share this word, each setting its own bit. Their rows carry no KW_CLEAR, so
// file_dialog_builtin zeroes it before parsing; otherwise a WRITE from one call would still be set
// in the next.
int32_t pick_flags;

// The rows are in alphabetical order and the table ends with a null name; keep both when adding a
// keyword. GET_PATH differs from the others in that it hands over the caller's variable itself,
// which receives the folder.
KeywordDescriptor pick_keywords[] = {
    {"DIALOG_PARENT", TYPE_INT32, 1, KW_CLEAR, &pick_parent_given, &pick_parent},
    {"FILE", TYPE_STRING, 1, KW_CLEAR, &pick_file_given, &pick_file},
    {"FILTER", TYPE_STRING, 1, KW_CLEAR, &pick_filter_given, &pick_filter},
    {"GET_PATH", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, nullptr, &pick_get_path},
    {"MUST_EXIST", TYPE_INT32, 1, KW_SWITCH | FILE_MUST_EXIST, nullptr, &pick_flags},
    {"PATH", TYPE_STRING, 1, KW_CLEAR, &pick_path_given, &pick_path},
    {"READ", TYPE_INT32, 1, KW_SWITCH | FILE_FOR_READING, nullptr, &pick_flags},
    {"TITLE", TYPE_STRING, 1, KW_CLEAR, &pick_title_given, &pick_title},
    {"WRITE", TYPE_INT32, 1, KW_SWITCH | FILE_FOR_WRITING, nullptr, &pick_flags},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

int32_t message_parent_given, message_parent;
int32_t message_kinds;   // bit 0 error, bit 1 question, bit 2 information
int32_t message_flags;
StringDescriptor message_title;
int32_t message_title_given;

KeywordDescriptor message_keywords[] = {
    {"CANCEL", TYPE_INT32, 1, KW_SWITCH | MESSAGE_CANCEL, nullptr, &message_flags},
    {"DEFAULT_CANCEL", TYPE_INT32, 1, KW_SWITCH | MESSAGE_DEFAULT_LAST, nullptr, &message_flags},
    {"DEFAULT_NO", TYPE_INT32, 1, KW_SWITCH | MESSAGE_DEFAULT_NO, nullptr, &message_flags},
    {"DIALOG_PARENT", TYPE_INT32, 1, KW_CLEAR, &message_parent_given, &message_parent},
    {"ERROR", TYPE_INT32, 1, KW_SWITCH | 0x1, nullptr, &message_kinds},
    {"INFORMATION", TYPE_INT32, 1, KW_SWITCH | 0x4, nullptr, &message_kinds},
    {"QUESTION", TYPE_INT32, 1, KW_SWITCH | 0x2, nullptr, &message_kinds},
    {"TITLE", TYPE_STRING, 1, KW_CLEAR, &message_title_given, &message_title},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

int32_t printer_parent_given, printer_parent;
KeywordDescriptor printer_keywords[] = {
    {"DIALOG_PARENT", TYPE_INT32, 1, KW_CLEAR, &printer_parent_given, &printer_parent},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

int32_t object_parent_given, object_parent;
// The index follows the order in which the parts are joined, not the alphabetical order of the
// keyword rows that point here.
StringDescriptor object_texts[3];   // title, message, detail
int32_t object_texts_given[3];
KeywordDescriptor object_keywords[] = {
    {"DETAIL", TYPE_STRING, 1, KW_CLEAR, &object_texts_given[2], &object_texts[2]},
    {"DIALOG_PARENT", TYPE_INT32, 1, KW_CLEAR, &object_parent_given, &object_parent},
    {"MESSAGE", TYPE_STRING, 1, KW_CLEAR, &object_texts_given[1], &object_texts[1]},
    {"TITLE", TYPE_STRING, 1, KW_CLEAR, &object_texts_given[0], &object_texts[0]},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

int32_t unsupported_kind_given, unsupported_kind;
KeywordDescriptor unsupported_keywords[] = {
    {"KIND", TYPE_INT32, 1, KW_CLEAR, &unsupported_kind_given, &unsupported_kind},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The states of object-dialog objects, by heap identifier.
std::map<HeapId, ObjectDialogState>& object_states() {
    // A map keeps its entries in place when others are added. object_dialog relies on this, as it
    // holds a pointer to one entry for as long as its box is up.
    static std::map<HeapId, ObjectDialogState> states;
    return states;
}

// The copies dialog's record.
struct CopiesDialogRecord {
    PlatformHandle owner;
    PlatformHandle device_mode;
    PlatformHandle device_names;
    int32_t ended;   // the procedure ended the box (else it was cancelled for it)
};
// The record of the copies box now running. The procedure receives it only with WM_INITDIALOG, so
// it is kept here for the button messages that follow.
CopiesDialogRecord* copies_record = nullptr;

const BuiltinEntry dialog_function_entries[] = {
    {file_dialog_builtin, "DIALOG_PICKFILE", 0, 0, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {message_dialog_builtin, "DIALOG_MESSAGE", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {print_setup_builtin, "DIALOG_PRINTERSETUP", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {print_copies_builtin, "DIALOG_PRINTJOB", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {object_dialog_builtin, "DIALOG_OBJECT", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {unsupported_dialog_function, "WIDGET_MESSAGE", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
// WIDGET_MESSAGE stands in both tables so that it can be called either way; both wrappers lead to
// unsupported_dialog.
const BuiltinEntry dialog_procedure_entries[] = {
    {unsupported_dialog_procedure, "WIDGET_MESSAGE", 2, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

// The count comes from the array, so a new row needs no second edit.
const BuiltinTable dialog_builtin_functions = {dialog_function_entries,
                                               static_cast<int32_t>(std::size(dialog_function_entries))};
const BuiltinTable dialog_builtin_procedures = {dialog_procedure_entries,
                                                static_cast<int32_t>(std::size(dialog_procedure_entries))};

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------

VariableRecord* file_dialog_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    ensure_window_system_ops();
    pick_flags = 0;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, pick_keywords, positional, 1};
    process_arguments(&record);
    FileSelectionRequest request{};
    request.flags = static_cast<uint32_t>(pick_flags);
    if (pick_file_given) request.file = pick_file;
    if (pick_path_given) request.directory = pick_path;
    if (pick_filter_given) request.filter = pick_filter;
    // These run on the request, so an argument not given is an empty descriptor and passes. The
    // title is checked on its own before any suffix is added.
    check_length(request.file, DIALOG_NAME_LIMIT, "File name");
    check_length(request.directory, DIALOG_NAME_LIMIT, "Folder");
    if (pick_title_given) check_length(pick_title, DIALOG_NAME_LIMIT, "Title");
    std::string title = pick_title_given ? text_of(pick_title) : DEFAULT_FILE_TITLE;
    // The two tests are independent: with both READ and WRITE the default title becomes "Please
    // Select a File for Reading for Writing".
    if (request.flags & FILE_FOR_READING) title += READING_SUFFIX;
    if (request.flags & FILE_FOR_WRITING) title += WRITING_SUFFIX;
    // The descriptor borrows the string's storage, so title must stay unchanged and in scope until
    // the dialog returns. The length fits 16 bits, since a checked title grows by 24 characters at
    // most.
    request.title = StringDescriptor{static_cast<uint16_t>(title.size()), 0, title.data()};
    request.parent = parent_widget(pick_parent_given, pick_parent);
    request.directory_output = pick_get_path;
    const char* chosen;
    {
        // The bracket covers only the call that shows the dialog and closes before the result is
        // turned into a variable.
        WindowSystemBracket bracket;
        chosen = window_system_ops.file_selection_dialog ? window_system_ops.file_selection_dialog(&request)
                                                         : nullptr;
    }
    return new_string_temporary(chosen != nullptr ? chosen : "");
}

VariableRecord* message_dialog_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    ensure_window_system_ops();
    message_flags = message_kinds = 0;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, message_keywords, positional, 1};
    process_arguments(&record);
    MessageDialogRequest request{};
    // When several kinds are given, error wins over question and question over information. ERROR
    // with INFORMATION gives the bits 5 and so an error box; no bit at all gives a warning.
    request.kind = (message_kinds & 0x1) ? MESSAGE_ERROR
                   : (message_kinds & 0x2) ? MESSAGE_QUESTION
                   : (message_kinds & 0x4) ? MESSAGE_INFORMATION
                                           : MESSAGE_WARNING;
    request.flags = static_cast<uint32_t>(message_flags);
    // Only a question has a No button, so the request for it as default is dropped for the other
    // kinds.
    if (request.kind != MESSAGE_QUESTION) request.flags &= ~static_cast<uint32_t>(MESSAGE_DEFAULT_NO);
    VariableRecord* message = positional[0];
    if (message->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, message, MSG_ERROR);
    // Both cases end as a pointer and a count, so the back end sees a scalar as an array of one
    // line. The lines are not copied: the message must stay alive until the box closes.
    if (is_array(message)) {
        request.lines = static_cast<const StringDescriptor*>(message->value.array.descriptor->data);
        request.line_count = message->value.array.descriptor->element_count;
    } else {
        request.lines = &message->value.string;
        request.line_count = 1;
    }
    // Declared outside the branch because the request keeps a pointer to its characters. Without a
    // given title that pointer stays null and the caption is chosen by kind.
    std::string title;
    if (message_title_given) {
        check_length(message_title, DIALOG_NAME_LIMIT, "Title");
        title = text_of(message_title);
        request.title = title.c_str();
    }
    request.parent = parent_widget(message_parent_given, message_parent);
    const char* pressed;
    {
        WindowSystemBracket bracket;
        pressed = window_system_ops.message_dialog ? window_system_ops.message_dialog(&request) : nullptr;
    }
    return new_string_temporary(pressed != nullptr ? pressed : "");
}

namespace {

VariableRecord* printer_builtin(int32_t argc, VariableRecord** argv, const char* keywords, bool setup) {
    ensure_window_system_ops();
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, printer_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    VariableRecord* printer = object_argument(count, positional, PRINTER_CLASS_NAME);
    // A busy printer answers 0 without showing anything, the same value a cancelled dialog gives.
    if (printer != nullptr && printer_object_busy(printer)) return new_int32_temporary(0);
    PrinterDialogRequest request{parent_widget(printer_parent_given, printer_parent)};
    // The printer's device record: the one printer this system has.
    void* device = printer != nullptr ? static_cast<void*>(default_printer_settings()) : nullptr;
    int32_t accepted = 0;
    {
        WindowSystemBracket bracket;
        if (setup) {
            if (window_system_ops.printer_dialog) accepted = window_system_ops.printer_dialog(device, &request);
        } else {
            CopiesDialogRequest copies{request.parent};
            if (window_system_ops.copies_dialog) accepted = window_system_ops.copies_dialog(device, &copies);
        }
    }
    // Only the setup dialog refreshes the object, and only once the new settings were accepted.
    if (setup && accepted && printer != nullptr) refresh_printer_object(printer);
    return new_int32_temporary(accepted ? 1 : 0);
}

}  // namespace

VariableRecord* print_setup_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return printer_builtin(argc, argv, keywords, true);
}

VariableRecord* print_copies_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    return printer_builtin(argc, argv, keywords, false);
}

VariableRecord* object_dialog_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    ensure_window_system_ops();
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, object_keywords, positional, 1};
    const int32_t count = process_arguments(&record);
    VariableRecord* object = positional[0];
    if (count < 1 || object->type != TYPE_OBJECT || object->value.heap_id == 0)
        raise_error_var(MC_MUST_BE_OBJECT, object, MSG_ERROR);
    // Called for its checks alone: it refuses arrays and objects of another class. The object
    // itself is already at hand.
    object_argument(count, positional, OBJECT_DIALOG_CLASS_NAME);
    const HeapId id = object->value.heap_id;
    // object_dialog keeps the result non-zero while its box is up, so this stops a second box for
    // the same object from being opened by code that runs meanwhile. An object seen for the first
    // time gets a zeroed entry and passes.
    if (object_states()[id].result != 0) raise_error(MC_OBJECT_IN_USE, MSG_ERROR);
    // The text: each given part through its format, cut at the buffer's end.
    std::string text;
    for (int32_t i = 0; i < 3; ++i) {
        if (!object_texts_given[i]) continue;
        char part[OBJECT_DIALOG_TEXT_LIMIT + 1];
        std::snprintf(part, sizeof part, OBJECT_DIALOG_FORMATS[i], text_of(object_texts[i]).c_str());
        text += part;
        // The cut above bounds one part; this one bounds the sum. Two parts that each fit can
        // still exceed the limit together, and then the end of the later one is lost.
        if (static_cast<int32_t>(text.size()) > OBJECT_DIALOG_TEXT_LIMIT) text.resize(OBJECT_DIALOG_TEXT_LIMIT);
    }
    PrinterDialogRequest request{parent_widget(object_parent_given, object_parent)};
    int32_t result = 0;
    {
        WindowSystemBracket bracket;
        if (window_system_ops.object_dialog)
            result = window_system_ops.object_dialog(&object_states()[id], &request, text.c_str());
    }
    // The word is stored in a 16-bit variable of its own because new_scalar_temporary is given an
    // address and must find a value of the stated type there.
    const int16_t word = static_cast<int16_t>(result);
    return new_scalar_temporary(TYPE_INT16, &word);
}

namespace {

void unsupported_dialog(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, unsupported_keywords, positional, 1};
    process_arguments(&record);
    // The arguments are examined before the final error, so an invalid widget id or a non-string
    // second argument is reported as such rather than as the general widget message.
    int32_t id = scalar_as_int32(positional[0]);
    widget_records_from_ids(&id, nullptr, 1, MC_INVALID_WIDGET_ID, nullptr);
    require_scalar_string(positional[1]);
    raise_error(MC_WIDGET_MESSAGE, MSG_ERROR, text_of(positional[1]->value.string).c_str());
}

}  // namespace

VariableRecord* unsupported_dialog_procedure(int32_t argc, VariableRecord** argv, const char* keywords) {
    unsupported_dialog(argc, argv, keywords);
    return nullptr;
}

VariableRecord* unsupported_dialog_function(int32_t argc, VariableRecord** argv, const char* keywords) {
    unsupported_dialog(argc, argv, keywords);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Back-end operations
// ---------------------------------------------------------------------------

const char* file_selection_dialog(void* request_pointer) {
    auto* request = static_cast<FileSelectionRequest*>(request_pointer);
    // Static because the function returns a pointer to its characters. The pointer is good until
    // the next accepted file dialog overwrites the string, so the caller has to use it before
    // then.
    static std::string chosen;
    BusyPause pause;
    // The texts as the fixed buffers hold them: names and folders of at
    // most 255 characters, a filter of at most 126 (it is stored twice).
    FileDialogRequest dialog{};
    dialog.owner = owner_of(request->parent, 0);
    dialog.path = text_of(request->file).substr(0, DIALOG_NAME_LIMIT);
    dialog.initial_directory = text_of(request->directory).substr(0, DIALOG_NAME_LIMIT);
    dialog.filter = request->filter.length > 0 ? text_of(request->filter).substr(0, DIALOG_FILTER_LIMIT)
                                               : std::string(DEFAULT_FILTER);
    // The extra 24 leave room for the two suffixes of 12 characters each that file_dialog_builtin
    // may add to a title of full length.
    dialog.title = text_of(request->title).substr(0, DIALOG_NAME_LIMIT + 24);
    dialog.flags = PLATFORM_FILE_FLAGS | ((request->flags & FILE_MUST_EXIST) ? OFN_FILEMUSTEXIST : 0);
    // Writing decides which box is shown, so a request for both reading and writing gets the save
    // dialog.
    const int32_t accepted = (request->flags & FILE_FOR_WRITING) ? get_save_file_name(&dialog)
                                                                  : get_open_file_name(&dialog);
    if (accepted) {
        chosen = dialog.path;
        // The offset marks where the file name begins: for "/tmp/a.txt" it is 5 and the folder is
        // "/tmp/", slash included. Clamping it between 0 and the length keeps substr from throwing
        // on an odd value.
        const size_t offset = std::min(chosen.size(), static_cast<size_t>(std::max(dialog.file_offset, 0)));
        store_string(request->directory_output, chosen.substr(0, offset).c_str());
        return chosen.c_str();
    }
    // The caller's variable is emptied when nothing was chosen, so it never keeps the folder of an
    // earlier call. An error code of 0 below means a plain cancel and raises no message.
    store_string(request->directory_output, "");
    const int32_t error = comm_dlg_extended_error();
    if (error == 2 || error == 9 || error == 10) {
        raise_message(MC_ALLOCATION_FAILED, MSG_IO_ERROR, "file dialog");
    } else if (error == 0x3002) {
        raise_message(MC_INVALID_FILE_NAME, MSG_IO_ERROR, dialog.path.c_str());
    } else if (error == 0xFFFF) {
        raise_message(MC_DIALOG_FAILED, MSG_IO_ERROR);
    } else if (error != 0) {
        char why[48];
        std::snprintf(why, sizeof why, "file dialog error %d", error);
        raise_message(MC_INTERNAL_ERROR, MSG_IO_ERROR, why);
    }
    return nullptr;
}

const char* message_dialog(void* request_pointer) {
    auto* request = static_cast<MessageDialogRequest*>(request_pointer);
    BusyPause pause;
    uint32_t flags = MB_ICONEXCLAMATION;
    int32_t kind = request->kind;
    // Must come before the caption lookup, since the kind is used as an index into a table of
    // four.
    if (kind < 0 || kind > 3) kind = MESSAGE_WARNING;
    if (kind == MESSAGE_ERROR) flags = MB_ICONSTOP;
    else if (kind == MESSAGE_QUESTION) flags = MB_ICONQUESTION;
    else if (kind == MESSAGE_INFORMATION) flags = MB_ICONINFORMATION;
    const char* caption = request->title != nullptr ? request->title : kind_captions[kind];
    std::string text;
    try {
        for (int32_t i = 0; i < request->line_count; ++i) {
            text += text_of(request->lines[i]);
            text += '\n';
        }
    } catch (std::bad_alloc&) {
        raise_error(MC_OUT_OF_MEMORY, MSG_ERROR);
    }
    // Each line added a newline, so the last one is removed: "a" and "b" give "a\nb". With no
    // lines the text is empty, and pop_back on an empty string is not allowed.
    if (!text.empty()) text.pop_back();
    // The default button is given by position, so it depends on the set chosen: Cancel is third
    // beside Yes and No but second beside OK. Without MESSAGE_CANCEL there is no such button and
    // MESSAGE_DEFAULT_LAST is ignored.
    if (kind == MESSAGE_QUESTION) {
        if (request->flags & MESSAGE_CANCEL) {
            flags |= MB_YESNOCANCEL;
            if (request->flags & MESSAGE_DEFAULT_LAST) flags |= MB_DEFBUTTON3;
        } else {
            flags |= MB_YESNO;
        }
        if (request->flags & MESSAGE_DEFAULT_NO) flags |= MB_DEFBUTTON2;
    } else if (request->flags & MESSAGE_CANCEL) {
        flags |= MB_OKCANCEL;
        if (request->flags & MESSAGE_DEFAULT_LAST) flags |= MB_DEFBUTTON2;
    }
    // The numeric answer becomes the button's name here; any other answer gives null, which the
    // builtin turns into an empty string.
    switch (message_box(owner_of(request->parent, 0), text.c_str(), caption, flags)) {
    case IDOK: return button_names[0];
    case IDCANCEL: return button_names[1];
    case IDYES: return button_names[2];
    case IDNO: return button_names[3];
    default: return nullptr;
    }
}

int32_t printer_dialog(void* printer, void* request_pointer) {
    auto* request = static_cast<PrinterDialogRequest*>(request_pointer);
    BusyPause pause;
    PrintDialogRequest dialog{};
    dialog.owner = owner_of(request->parent, 0);
    dialog.flags = PRINT_DIALOG_FLAGS;
    dialog.copies = device_mode_copies(printer_device_mode());
    // The dialog starts from the printer's settings and hands back new ones.
    dialog.device_mode = printer_device_mode();
    dialog.device_names = printer_device_names();
    if (!print_dlg(&dialog)) return 0;
    std::string file;
    // Printing to a file needs a second dialog for the name. Cancelling that one cancels the whole
    // operation, even though the print dialog was accepted.
    if (dialog.flags & PD_PRINTTOFILE) {
        FileDialogRequest save{};
        save.owner = dialog.owner;
        save.path = PRINT_FILE_DEFAULT;
        save.filter = PRINT_FILE_FILTER;
        save.flags = 0x20080A;
        if (!get_save_file_name(&save)) {
            // The handles and the device context come from the accepted print dialog. They are
            // released here because this path never reaches the apply calls that otherwise receive
            // them.
            global_free(dialog.device_mode);
            global_free(dialog.device_names);
            if (dialog.dc != 0) delete_dc(dialog.dc);
            return 0;
        }
        file = save.path.substr(0, 511);
    }
    // A null output tells the apply call that no file was chosen.
    const char* output = file.empty() ? nullptr : file.c_str();
    // The pointer is only tested, never followed: non-null means a printer object was involved and
    // selects the object's form of the call.
    if (printer != nullptr)
        apply_object_print_dialog(nullptr, dialog.dc, dialog.device_mode, dialog.device_names, output);
    else
        apply_print_dialog(dialog.dc, dialog.device_mode, dialog.device_names, output);
    return 1;
}

intptr_t copies_dialog_proc(PlatformHandle dialog, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == WM_INITDIALOG) {
        auto* record = reinterpret_cast<CopiesDialogRecord*>(lparam);
        copies_record = record;
        const std::string name = device_names_printer(record != nullptr ? record->device_names : 0, 65);
        set_dlg_item_text(dialog, COPIES_DIALOG_PROMPT, name.c_str());
        set_dlg_item_text(dialog, COPIES_DIALOG_EDIT, COPIES_INITIAL_TEXT);
        return 1;
    }
    if (message != WM_COMMAND) return 0;
    // The low 16 bits of wparam hold the control's identifier; the high bits carry a notification
    // code and would spoil the comparison.
    const uint32_t id = static_cast<uint32_t>(wparam & 0xFFFF);
    if (id == IDOK) {
        int32_t ok = 0;
        // Reads the field as unsigned and reports through ok whether it held a number. A refused
        // entry shows a message and leaves the box open, so the user can correct it.
        const uint32_t copies = static_cast<uint32_t>(get_dlg_item_int(dialog, COPIES_DIALOG_EDIT, &ok, 0));
        if (!ok) {
            message_box(dialog, "Please enter the number of copies as a whole number.", "Copies", MB_ICONEXCLAMATION);
        } else if (copies >= 1000) {
            message_box(dialog, "Please enter fewer than 1000 copies.", "Copies", MB_ICONEXCLAMATION);
        } else {
            if (copies_record != nullptr) copies_record->ended = 1;
            // The count itself is the box's result, from 0 to 999. An entry of 0 therefore ends
            // the same way as Cancel, because copies_dialog takes 0 as no job.
            end_dialog(dialog, static_cast<intptr_t>(copies));
        }
        return 1;
    }
    if (id == IDCANCEL) {
        if (copies_record != nullptr) copies_record->ended = 1;
        end_dialog(dialog, 0);
        return 1;
    }
    // Returning 0 leaves the message to the dialog's default handling.
    return 0;
}

int32_t copies_dialog(void* printer, void* request_pointer) {
    auto* request = static_cast<CopiesDialogRequest*>(request_pointer);
    BusyPause pause;
    CopiesDialogRecord record{owner_of(request->parent, main_window), printer_device_mode(), printer_device_names(), 0};
    // Saved and put back by the guard, so that a copies box opened while another is running does
    // not leave the outer one with a pointer to a record that has gone.
    CopiesDialogRecord* outer = copies_record;
    intptr_t result;
    {
        ScopeGuard restore([&] { copies_record = outer; });
        result = dialog_box_param(COPIES_DIALOG_RESOURCE, record.owner, copies_dialog_proc,
                                  reinterpret_cast<intptr_t>(&record));
    }
    // A box closed without its buttons (nothing could answer it) is cancelled.
    if (result >= 0 && !record.ended) return 0;
    if (result == 0) return 0;
    // A negative result means the box could not be created. The test for an unanswered box above
    // lets it through so that it ends in this error and is not mistaken for a cancel.
    if (result < 0) raise_error(MC_ERROR_TEXT, MSG_ERROR, "The copies dialog cannot be shown.");
    if (auto* mode = static_cast<PrinterDeviceMode*>(global_lock(record.device_mode))) {
        // The count is written into the mode block fetched before the box opened, which must be
        // locked to get its address. It has to be stored before the settings are applied below, or
        // they would carry the old count.
        mode->copies = static_cast<int32_t>(result);
        global_unlock(record.device_mode);
    }
    if (printer != nullptr) set_object_printer_settings(nullptr, record.device_mode, record.device_names);
    else set_printer_settings(record.device_mode, record.device_names);
    return 1;
}

// The object's dialog: a question box with the text; its result word is
// the pressed button (1 OK or yes, 2 cancel, 6 yes, 7 no) and stays set
// only while the box is up.
int32_t object_dialog(void* state_pointer, void* request_pointer, const char* text) {
    auto* state = static_cast<ObjectDialogState*>(state_pointer);
    auto* request = static_cast<PrinterDialogRequest*>(request_pointer);
    BusyPause pause;
    // object_dialog_builtin reads this word to refuse a second dialog on the same object, so it
    // must be set before the box can let other code run and cleared as soon as it returns.
    state->result = 0xFFFF;
    const int32_t answer = message_box(owner_of(request->parent, main_window), text, "Dialog", MB_OKCANCEL);
    state->result = 0;
    return answer;
}

void fill_dialog_window_system_ops(WindowSystemOps* ops) {
    // The builtins reach the back end only through these pointers, so a new dialog function needs
    // an assignment here as well as a test for null where it is called.
    ops->message_dialog = message_dialog;
    ops->file_selection_dialog = file_selection_dialog;
    ops->object_dialog = object_dialog;
    ops->printer_dialog = printer_dialog;
    ops->copies_dialog = copies_dialog;
}

// ---------------------------------------------------------------------------
// Pooled value records
// ---------------------------------------------------------------------------
namespace {
constexpr int32_t VALUE_RECORD_CHUNK = 20;
// The pools live for the process (their chunks are never returned).
std::vector<VariableRecord*>& free_value_records() {
    // Allocated once and never deleted, so the list is still usable by code that frees records
    // while the process is shutting down.
    static auto* records = new std::vector<VariableRecord*>;
    return *records;
}
}  // namespace

VariableRecord* new_widget_value_record() {
    auto& pool = free_value_records();
    if (pool.empty()) {
        auto* chunk = static_cast<VariableRecord*>(allocate_block(static_cast<int32_t>(VALUE_RECORD_CHUNK * sizeof(VariableRecord)), "widget values", MSG_ERROR));
        if (chunk == nullptr) return nullptr;
        // The chunks are kept by their starts as well, so that a leak check
        // at exit sees them held.
        static auto* chunks = new std::vector<VariableRecord*>;
        chunks->push_back(chunk);
        // Pushed from the end so that pop_back hands the records out from chunk[0] upwards. The
        // list holds addresses inside the chunk, so a single record must never be released as a
        // block.
        for (int32_t i = VALUE_RECORD_CHUNK - 1; i >= 0; --i) pool.push_back(&chunk[i]);
    }
    VariableRecord* v = pool.back();
    pool.pop_back();
    // A recycled record still holds its former contents, and a new chunk is not cleared on
    // allocation here, so every record is zeroed on its way out.
    std::memset(static_cast<void*>(v), 0, sizeof *v);
    return v;
}

void free_widget_value_record(VariableRecord** holder) {
    if (holder == nullptr || *holder == nullptr) return;
    // The value's own storage is released before the record joins the pool, since the next user
    // clears the record without looking at it. The holder is then nulled, which makes a second
    // call through it do nothing; another copy of the pointer gets no such protection.
    free_variable_value(*holder);
    free_value_records().push_back(*holder);
    *holder = nullptr;
}
