// The message system: message_core and its entry points, the last-message
// state, the settings messages read, and the seams through which the
// executor, the compiler, the journal and the file units take part.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "include/builtin.h"
#include "include/message_codes.h"
#include "include/types.h"

// ---------------------------------------------------------------------------
// Last message
// ---------------------------------------------------------------------------
constexpr int32_t MESSAGE_TEXT_STORE_SIZE = 512;   // 511 characters and the NUL

struct LastMessageState {
    int32_t status;                      // code of the last stored message; 0 after paged
                                         // output, 1 when the user quit it
    int32_t last_code;
    StringDescriptor last_text;          // printed lines joined by newlines
    int32_t system_error_numbers[2];
    StringDescriptor system_error_text;  // appended system error texts
};
extern LastMessageState last_message_state;

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------
extern StringDescriptor message_prefix;   // printed before every message ("% ")
extern int16_t quiet_setting;             // non-zero: MSG_QUIET_OK messages are not printed
extern int32_t compile_error_count;       // counted compile errors of the current unit

constexpr int32_t MESSAGE_BUFFER_SIZE = 2048;
constexpr int32_t MESSAGE_LINE_LIMIT = 16;
constexpr int32_t COMPILE_ERROR_LIMIT = 25;

// A catalogue text beginning with this marker names the running builtin.
constexpr const char* ROUTINE_NAME_MARKER = "@@";
// The name part: the builtin's name in this pattern.
constexpr const char* ROUTINE_NAME_PATTERN = "%s: ";
// Separates the system error texts of one message.
constexpr char SYSTEM_ERROR_SEPARATOR = ';';

// ---------------------------------------------------------------------------
// Handlers called after formatting
// ---------------------------------------------------------------------------
typedef void (*MessageHandler)(int32_t count, const int32_t* values, char* buffer,
                               int32_t buffer_size, const char* prefix, bool to_terminal,
                               int32_t output_flags, bool print_flag);

void append_system_error_text(int32_t count, const int32_t* values, char* buffer,
                              int32_t buffer_size, const char* prefix, bool to_terminal,
                              int32_t output_flags, bool print_flag);

constexpr int32_t MESSAGE_HANDLER_COUNT = 1;
extern const MessageHandler message_handlers[MESSAGE_HANDLER_COUNT];

// ---------------------------------------------------------------------------
// Seams filled by later subsystems (all empty by default)
// ---------------------------------------------------------------------------

// The running builtin (set by the executor while a builtin's entry runs).
extern const BuiltinEntry* current_builtin;

// Whether the call frames catch an unwinding message of this action or give
// it an input/output error target, so that it is not printed
// (core/vm/frames.cpp).
bool suppress_caught_message(int32_t action);
// While non-zero, no unwinding error message is printed: set around an
// attempt whose failure is passed over quietly.
extern int32_t all_error_messages_suppressed;

// The width messages wrap at: the error output unit's width (the terminal's
// width when it is a terminal). Defined by the file-unit layer, which keeps
// the units, and bound when the engine library is linked (io/file_units.cpp).
int32_t error_output_width();

// The journal, as the message system uses it (io/journal.cpp): whether it is
// open, writing the pending input line first, and one line as it stands.
bool message_journal_is_open();
void message_journal_settle();
void message_journal_write_line(const char* text);
// Printed message lines enter the journal as comment lines of this pattern
// (the line's lead text, then the line).
constexpr const char* JOURNAL_COMMENT_PATTERN = "; %s%.*s";

// What the compiler knows when a compile error is raised.
struct CompileErrorContext {
    const char* source_line;     // the line being compiled, or null
    int32_t source_length;       // its length (a trailing newline is not echoed)
    int32_t error_column;        // offset of the error within the line
    bool echoing_lines;          // command-file lines are being echoed to the terminal
    const char* file_name;       // innermost command file, or null when none is open
    int32_t line_number;
};
// Fills the context from the lexer's line and the innermost open command
// file. Defined with the command input and bound when the engine library is
// linked (core/session/command_input.cpp).
void compile_error_context(CompileErrorContext* context);

// The notice naming the file and line of a compile error.
constexpr const char* COMPILE_POSITION_PATTERN = "  File %s, line %d";
// The fixed routine text handed to the position hooks for compile errors.
constexpr const char* COMPILE_POSITION_ROUTINE = "(compiling)";
constexpr const char* COMPILE_CARET = "^";

// The name of the current frame's routine, or null while there is no frame
// (core/vm/frames.cpp); while it is null the main level's name is used.
const char* current_frame_routine_name();
constexpr const char* MAIN_ROUTINE_NAME = "$MAIN$";

// The traceback: the notice heads the first line, later lines are indented
// by its length + 1. with_levels adds the callers; show hands the position
// to the front end. Defined with the information listing
// (core/session/information.cpp).
void print_traceback(const char* notice, bool with_levels, bool show);

// Ends the interpreter for action-1 messages (set by the start-up code; the
// default ends the process with the status). When it returns, the message
// unwinds as an error. A seam for the host: the program that runs the
// engine decides how the interpreter ends, and may decline.
typedef void (*InterpreterExitRoutine)(int32_t status);
extern InterpreterExitRoutine interpreter_exit;
