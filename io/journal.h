// The journal: a text file of the lines typed at the terminal, with what is
// printed on standard output and the messages as comment lines. The pending
// terminal line is settled (journalled, added to the recall history) before
// the next read or when asked; the journal builtin opens and closes the
// journal and writes into it.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/file_unit_types.h"
#include "io/unit_text.h"
#include "include/types.h"

// The prefix of comment lines: a journal can be run as a command file.
constexpr const char* JOURNAL_COMMENT_PREFIX = "; ";
constexpr int32_t JOURNAL_COMMENT_PREFIX_LENGTH = 2;
// The file of a journal opened without a name.
constexpr const char* JOURNAL_DEFAULT_FILE = "oriel.jou";
// Texts are written in pieces of at most this many characters.
constexpr int32_t JOURNAL_PIECE_LENGTH = 254;

// The journal's unit is the storage of !JOURNAL (journal_unit_setting,
// core/runtime/system_variables.h): 0 when no journal is open.
struct JournalState {
    OutputLineState line_state;
    char file_name[FILE_NAME_SIZE];   // for messages
    uint8_t busy;                     // a journal write is in progress
};
extern JournalState journal_state;

// True when a journal is open (and not in the middle of a write of its own).
bool journal_is_open();

// Settles the pending terminal line: unless it is not to be journalled it
// is written to the open journal (behind the comment prefix when asked);
// unless it is not to be recalled, a line that is not all blanks goes to
// HOOK_ADD_HISTORY. A journal whose unit no longer passes its check is
// ended with a message (action 0) and its unit released.
void journal_settle_line();

// When a line is pending and the current frame runs a command line: mask 1
// keeps the line out of the recall history, mask 2 out of the journal.
void exclude_pending_line(int32_t mask);

// Writes the text to the open journal (nothing without one) after settling
// the pending line: in pieces of at most 254 characters, each on a line of
// its own, behind the comment prefix when comment_flag is set. The text is
// never read as a format. A failed write is message MC_WRITE_FAILED; the journal is
// then ended.
void journal_write(int32_t comment_flag, const char* text);

// Settles the pending line, then asks the front end to list the history.
void flush_pending_line();

// RECALL_COMMANDS(): the history as a string array (HOOK_HISTORY_ARRAY), or
// an empty string when there is none.
VariableRecord* recall_history_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// DEFINE_KEY: the line is not journalled; the arguments go to
// HOOK_DEFINE_FUNCTION_KEY.
VariableRecord* bind_function_key_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// JOURNAL [, file]: opens a journal (the file, or oriel.jou) when none is
// open; with a journal open, JOURNAL, values... writes the values to it as
// free-format output and JOURNAL alone closes it. The line that opens the
// journal is not journalled; the line that closes it is.
VariableRecord* journal_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// Installs the journal's seams: the settler of the line-reading contract,
// the message system's journal operations and the history hooks. Repeated
// calls do no harm.
void install_journal_services();

extern const BuiltinTable journal_builtin_functions;
extern const BuiltinTable journal_builtin_procedures;
