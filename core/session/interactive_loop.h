// The interactive loop: reads one line at a time, recognises the special
// lines ("$" operating-system commands, "." executive commands, "@" command
// files, "?" help), compiles every other line and runs it, and is where
// execution comes back to after stops and errors.
#pragma once

#include <cstdint>

struct RoutineHeader;

// Kinds of interactive_main_loop.
enum LoopKind : int32_t {
    LOOP_COMMAND_FILES = 1,   // list: command-file names; then the terminal
    LOOP_COMMAND_LINES = 2,   // list: command lines
    LOOP_CALL_RECORD = 3,     // list[0]: a CallRecord
};

// Returns 0 (kinds 1 and 3) or the code of the last message (kind 2).
int32_t interactive_main_loop(int32_t kind, int32_t count, void* const* list);

// Executive commands.
enum ExecutiveCommandKind : int32_t {
    EXEC_CMD_RESET_AND_RUN = 1,
    EXEC_CMD_RESTART = 2,
    EXEC_CMD_RUN_FILES = 3,
    EXEC_CMD_CONTINUE = 4,
    EXEC_CMD_STEP = 5,
    EXEC_CMD_SKIP = 6,
    EXEC_CMD_REFUSED = 7,
    EXEC_CMD_STEP_OUT = 8,
    EXEC_CMD_STEP_LEVEL = 9,
    EXEC_CMD_TRACE = 10,
    EXEC_CMD_COMPILE_FILES = 11,
    EXEC_CMD_STOP_ON_RETURN = 12,
};

struct ExecutiveCommand {
    const char* name;   // lower case; null ends the table
    ExecutiveCommandKind kind;
};
extern const ExecutiveCommand executive_commands[];

// The entry a typed word selects (lower case): the first whose name begins
// with the whole word; null for an empty word or no match.
const ExecutiveCommand* find_executive_command(const char* word);

// ---------------------------------------------------------------------------
// Loop state shared with the executor, the compiler and nested loops
// ---------------------------------------------------------------------------
constexpr int32_t COMMAND_CODE_BUFFER_SIZE = 2000;

extern uint8_t main_program_ready;
extern uint8_t reading_terminal_line;
extern int32_t pending_loop_step;
extern const char* next_command_file;
// Set when the last statement line failed (it did not compile, or an error
// stopped it at the interactive level); cleared when one runs through.
extern uint8_t last_line_failed;

// Fixed statements of "?" lines.
constexpr const char* HELP_LINE_PATTERN = "ONLINE_HELP, '%s'";
constexpr const char* HELP_LINE_ALONE = "ONLINE_HELP";
// The name of the operating-system command builtin that "$" lines call.
constexpr const char* SYSTEM_COMMAND_BUILTIN = "SPAWN";
// Notice of the rewind to the start of the main program.
constexpr const char* REWIND_NOTICE = "Ready to run from:";

// The input side's state bits: 1 a main program or a resume position
// exists; 2 a line is being read; 4 execution is below the main level;
// 8 idle at the interactive level while a line is read.
int32_t compile_state_flags();

// The offset of the n-th statement marker after the instruction at offset
// in the routine's code; -1 when OP_END or the end of the code comes first.
int32_t skip_statements(const RoutineHeader* routine, int32_t offset, int32_t n);

// Stores the name of a command file that the loop opens at its next read.
const char* set_next_command_file(const char* text);

// Grows the main-level frame for the main-level variables added while a
// routine was stopped.
void extend_main_level_frame();

// Frees the values of the current frame's variables.
void free_current_frame_values();
