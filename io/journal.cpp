// The journal, the settling of the pending terminal line, and the builtins
// of the journal and the recall history.
#include "io/journal.h"

#include <iterator>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "include/hook_table.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_variables.h"
#include "core/vm/frames.h"
#include "io/file_units.h"
#include "io/history.h"
#include "io/input_line.h"
#include "io/print_read.h"
#include "io/transfer.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

JournalState journal_state = {{0, 0, 0, nullptr, 0, 0}, {0}, 0};

namespace {

bool is_blank_text(const char* text, int32_t length) {
    for (int32_t i = 0; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
    return true;
}

bool unwinds_as_error(const UnwindSignal& signal) {
    int32_t action = signal.flags & MSG_ACTION_MASK;
    return action == MSG_ERROR || action == MSG_IO_ERROR;
}

// Lets go of the journal's unit once journalling has ended: the unit is
// closed and its number returned when it is still the journal's (reserved),
// or only its number when someone closed it. Failures here are reported by
// the unit layer and go no further.
void release_journal_unit(int32_t unit) {
    FileUnit* record = unit_record(unit);
    if (record == nullptr) return;
    try {
        if (record->flags & FU_RESERVED) {
            unit_set_reserved(unit, 1);
            unit_close_number(unit, UNIT_CLOSE_FREE);
        } else if (!(record->flags & FU_OPEN) && (record->flags & FU_ALLOCATED)) {
            unit_close_number(unit, UNIT_CLOSE_FREE);
        }
    } catch (UnwindSignal& signal) {
        if (!unwinds_as_error(signal)) throw;
    }
}

// Ends journalling after a failure: the user is told, the unit released.
void end_journal_after_failure() {
    int32_t unit = journal_unit_setting;
    if (unit == 0) return;
    journal_unit_setting = 0;
    journal_state.busy = 0;
    std::string what = std::string("journal file ") + journal_state.file_name + ", journalling has ended";
    raise_message(MC_WRITE_FAILED, MSG_CONTINUE, what.c_str());
    release_journal_unit(unit);
}

// True when the journal's unit can be written; otherwise journalling ends.
bool journal_unit_usable() {
    if (journal_unit_setting == 0) return false;
    if (unit_check(0, journal_unit_setting, UNIT_NEED_OUTPUT)) return true;
    end_journal_after_failure();
    return false;
}

// One line of the journal (length characters of text), behind the comment
// prefix when asked. A failed write (MC_WRITE_FAILED) ends the journal, then unwinds.
void write_journal_line(bool comment, const char* text, int32_t length) {
    JournalState& state = journal_state;
    state.busy = 1;
    try {
        if (length == 0 && !comment) {
            unit_write_block(state.line_state.unit, "\n", 1);
            state.line_state.column = 0;
        } else {
            unit_write_text(&state.line_state, TEXT_OWN_LINE, "%s%.*s", comment ? JOURNAL_COMMENT_PREFIX : "",
                            static_cast<int>(length), text);
        }
    } catch (UnwindSignal& signal) {
        state.busy = 0;
        if (unwinds_as_error(signal)) end_journal_after_failure();
        throw;
    }
    state.busy = 0;
}

// Typed lines reach the file at once, so that a journal survives a crash.
// A failed flush is a failed write (MC_WRITE_FAILED): the journal ends, then unwinds.
void flush_journal() {
    FileUnit* record = unit_record(journal_unit_setting);
    if (record == nullptr || record->stream == nullptr || std::fflush(record->stream) == 0) return;
    journal_state.busy = 1;
    try {
        raise_message(MC_WRITE_FAILED, MSG_ERROR | MSG_SYSTEM_ERROR, record->name);
    } catch (UnwindSignal&) {
        journal_state.busy = 0;
        end_journal_after_failure();
        throw;
    }
    journal_state.busy = 0;
}

// The header: identification, user, host, current directory, date and
// time, each a comment line, then a line holding one blank.
void write_journal_header() {
    auto text = [](const StringDescriptor& d) {
        return d.length > 0 && d.text != nullptr ? std::string(d.text, d.length) : std::string();
    };
    std::string user;
    if (const passwd* entry = getpwuid(geteuid())) user = entry->pw_name;
    else if (const char* name = std::getenv("USER")) user = name;
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    host[sizeof host - 1] = '\0';
    char directory[FILE_NAME_SIZE * 4] = "";
    if (getcwd(directory, sizeof directory) == nullptr) directory[0] = '\0';
    char date[64] = "";
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(date, sizeof date, "%d-%b-%Y %H:%M:%S", &local);
        for (int i = 3; i < 6 && date[i] != '\0'; ++i) date[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(date[i])));
    }
    const std::string lines[] = {
        "Oriel version " + text(version_texts.release) + " (" + text(version_texts.architecture) + " " +
            text(version_texts.operating_system) + ")",
        "User: " + user,
        "Host: " + std::string(host),
        "Directory: " + std::string(directory),
        "Date: " + std::string(date),
    };
    for (const std::string& line : lines) write_journal_line(true, line.c_str(), static_cast<int32_t>(line.size()));
    write_journal_line(false, " ", 1);
    flush_journal();
}

void open_journal(VariableRecord* name_argument) {
    VariableRecord unit_variable{};
    unit_variable.type = TYPE_INT32;
    VariableRecord* numbers[1] = {&unit_variable};
    unit_allocate_numbers(1, numbers);
    const int32_t unit = unit_variable.value.int32_value;

    VariableRecord default_name{};
    default_name.type = TYPE_STRING;
    default_name.value.string = StringDescriptor{static_cast<uint16_t>(std::strlen(JOURNAL_DEFAULT_FILE)), 0,
                                                 const_cast<char*>(JOURNAL_DEFAULT_FILE)};
    VariableRecord* request[2] = {&unit_variable, name_argument != nullptr ? name_argument : &default_name};
    try {
        unit_open(MSG_IO_ERROR, request, nullptr, UNIT_ACCESS_WRITE, 0, 2);
    } catch (UnwindSignal&) {
        try {
            unit_free_numbers(1, numbers);
        } catch (UnwindSignal&) {
        }
        throw;
    }
    unit_set_reserved(unit, 0);
    journal_state.line_state = OutputLineState{unit, 0, 0, nullptr, 0, 0};
    std::memcpy(journal_state.file_name, unit_record(unit)->name, FILE_NAME_SIZE);
    journal_state.busy = 0;
    journal_unit_setting = unit;
    write_journal_header();
}

void close_journal() {
    int32_t unit = journal_unit_setting;
    if (unit == 0) return;
    journal_unit_setting = 0;
    unit_set_reserved(unit, 1);
    unit_close_number(unit, UNIT_CLOSE_FREE);
}

// The message system's journal operations: failures there end the journal
// and go no further, so that printing a message never unwinds.
template <typename F> void without_unwinding(F body) {
    RecoveryScope scope("journal");
    try {
        body();
    } catch (UnwindSignal& signal) {
        if (!unwinds_as_error(signal)) throw;
    }
}

}  // namespace

bool message_journal_is_open() { return journal_is_open(); }

void message_journal_settle() {
    without_unwinding([] { journal_settle_line(); });
}

// A line as it stands; lines that begin with the comment prefix are
// comments, whose pieces each get the prefix again.
void message_journal_write_line(const char* text) {
    without_unwinding([text] {
        if (std::strncmp(text, JOURNAL_COMMENT_PREFIX, JOURNAL_COMMENT_PREFIX_LENGTH) == 0)
            journal_write(1, text + JOURNAL_COMMENT_PREFIX_LENGTH);
        else
            journal_write(0, text);
    });
}

const BuiltinEntry journal_function_entries[] = {
    {recall_history_builtin, "RECALL_COMMANDS", 0, 0, 0, 0},
};

const BuiltinEntry journal_procedure_entries[] = {
    {bind_function_key_builtin, "DEFINE_KEY", 0, 2, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {journal_builtin, "JOURNAL", 0, 63, 0, 0},
};

const BuiltinTable journal_builtin_functions = {
    journal_function_entries,
    static_cast<int32_t>(std::size(journal_function_entries)),
};
const BuiltinTable journal_builtin_procedures = {
    journal_procedure_entries,
    static_cast<int32_t>(std::size(journal_procedure_entries)),
};

bool journal_is_open() { return journal_unit_setting != 0 && !journal_state.busy; }

void journal_settle_line() {
    InputLineRecord& record = input_line_record;
    if (!(record.flags & PENDING_LINE)) return;
    // Cleared first: a line whose write fails is not written again.
    record.flags &= ~PENDING_LINE;
    const StringDescriptor line = record.line;
    const int32_t length = line.text != nullptr ? line.length : 0;
    const bool recall = !(record.flags & PENDING_NOT_RECALLED) && length > 0 && !is_blank_text(line.text, length);
    if (journal_is_open() && !(record.flags & PENDING_NOT_JOURNALLED) && journal_unit_usable()) {
        try {
            write_journal_line((record.flags & PENDING_COMMENT) != 0, line.text, length);
            flush_journal();
        } catch (UnwindSignal&) {
            if (recall) hook_add_history(&line);
            throw;
        }
    }
    if (recall) hook_add_history(&line);
}

void exclude_pending_line(int32_t mask) {
    InputLineRecord& record = input_line_record;
    if (!(record.flags & PENDING_LINE)) return;
    if (current_frame == nullptr || !current_frame->running_command_line) return;
    if (mask & 1) record.flags |= PENDING_NOT_RECALLED;
    if (mask & 2) record.flags |= PENDING_NOT_JOURNALLED;
}

void journal_write(int32_t comment_flag, const char* text) {
    if (!journal_is_open()) return;
    journal_settle_line();
    if (!journal_unit_usable()) return;
    if (text == nullptr) text = "";
    const bool comment = comment_flag != 0;
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    if (length == 0) {
        write_journal_line(comment, text, 0);
        return;
    }
    for (int32_t at = 0; at < length && journal_unit_setting != 0; at += JOURNAL_PIECE_LENGTH) {
        int32_t piece = length - at < JOURNAL_PIECE_LENGTH ? length - at : JOURNAL_PIECE_LENGTH;
        write_journal_line(comment, text + at, piece);
    }
}

void flush_pending_line() {
    journal_settle_line();
    hook_print_history();
}

VariableRecord* recall_history_builtin(int32_t, VariableRecord**, const char*) {
    journal_settle_line();
    VariableRecord* lines = hook_history_array();
    return lines != nullptr ? lines : new_string_temporary("");
}

VariableRecord* bind_function_key_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    exclude_pending_line(2);
    hook_define_function_key(argc, argv, keywords);
    return nullptr;
}

VariableRecord* journal_builtin(int32_t argc, VariableRecord** argv, const char*) {
    if (journal_unit_setting != 0 && argc == 0) {
        // The line that closes the journal is its last line.
        journal_settle_line();
        close_journal();
        return nullptr;
    }
    exclude_pending_line(2);
    if (journal_unit_setting != 0) {
        if (!journal_unit_usable()) return nullptr;
        transfer_data(argc, argv, journal_unit_setting, TRANSFER_PRINT_FREE, nullptr, fetch_input_record,
                      emit_output_line, 0, nullptr, 1);
        return nullptr;
    }
    open_journal(argc > 0 ? argv[0] : nullptr);
    return nullptr;
}

void install_journal_services() {
    install_history_hooks();
}
