// Breakpoints and source positions.
//
// A breakpoint stops execution at a statement marker of a compiled routine,
// named by a source file text and a line. The 32 breakpoint records live in a
// fixed table; setting one patches the marker in the routine's code in place
// (OP_LINE becomes OP_LINE_BREAK, OP_FILE_LINE becomes OP_FILE_LINE_BREAK) and
// the executor asks breakpoint_hit whenever it meets a patched marker.
//
// The file records of a routine (its OP_FILE_LINE instructions, a circular
// chain whose head in the RoutineHeader is the newest record, the newest
// linking to the oldest and each to the next newer) also give the file and
// line of a code position for tracebacks and the front end's position display.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

struct CallFrame;
struct RoutineHeader;

constexpr int32_t BREAKPOINT_LIMIT = 32;

// One breakpoint; a free record has a null routine.
struct BreakpointRecord {
    RoutineHeader* routine;   // the routine whose code holds the patched marker
    int32_t offset;           // code offset of the marker
    int32_t line;             // the line of the marker actually patched
    char* file;               // the record's own copy of the file text it was set with
    int32_t once;             // cleared when it stops
    int32_t after;            // 0: stops every time; n: stops at every n-th hit
    int32_t hits;             // hits since the last stop
};
extern BreakpointRecord breakpoint_table[BREAKPOINT_LIMIT];

// The file and line of a source position in the buffer of find_source_line:
// the line, then the file name.
constexpr const char* SOURCE_POSITION_PATTERN = "%5d %s";
// The longest file text the breakpoint builtin accepts (and the NUL).
constexpr int32_t BREAKPOINT_FILE_BUFFER = 256;

// ---------------------------------------------------------------------------
// Source positions
// ---------------------------------------------------------------------------

// The file and line of the frame's current statement (its resume statement
// when the frame is stopped). 0 when the position has no file record; else
// the file name's length + 8, with *file_name pointing at the name (inside
// the routine's code) and *line the statement's line. The text buffer gets
// the position in SOURCE_POSITION_PATTERN when the name fits (name length + 9
// below the buffer size). buffer, file_name and line may be null.
int32_t find_source_line(const CallFrame* frame, char* buffer, int32_t buffer_size,
                         const char** file_name, int32_t* line);

// The current frame's position to the front end (used while tracing).
void show_current_position();

// The statement marker for a file and line: 1 when found, with *line updated
// to the marker's line, the routine and the code offset of the marker.
int32_t find_breakpoint_position(const char* file, int32_t* line, RoutineHeader** routine,
                                 int32_t* offset);

// The record of the marker, or null.
BreakpointRecord* find_breakpoint(const RoutineHeader* routine, int32_t offset);

// Patches the record's marker (message MC_INTERNAL_ERROR with the action when it is not a
// plain statement marker).
void patch_breakpoint(BreakpointRecord* record, int32_t action);

// Frees the record; with the unpatch flag the marker goes back to its plain
// form first (message MC_INTERNAL_ERROR with the action, and nothing more, when it is not a
// breakpoint marker).
void unpatch_breakpoint(BreakpointRecord* record, int32_t unpatch, int32_t action);

// Whether a patched marker stops: breakpoint_hit (core/vm/executor.h).

// After a routine was compiled again: its breakpoints move to the new code,
// or are dropped with message MC_BREAKPOINT_LOST when their line has no statement any more.
void rebind_breakpoints(RoutineHeader* routine);

// The breakpoint listing of the information builtin.
void list_breakpoints();

// BREAKPOINT, file, line [, /ONCE] [, AFTER=n] ; BREAKPOINT, /CLEAR, index
// ; BREAKPOINT, /CLEAR, file, line
VariableRecord* breakpoint_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable breakpoint_builtin_procedures;

// ---------------------------------------------------------------------------
// Exported calls of the front end and debuggers. Messages are raised with
// the continue action.
// ---------------------------------------------------------------------------
extern "C" {
// 1 and the file and first line of a compiled user routine (functions first).
int32_t find_routine_source(const char* name, const char** file_name, int32_t* line);
// 1 when a breakpoint is set at the marker for the file and line.
int32_t breakpoint_exists(const char* file, int32_t line);
// 1 when there is a statement marker for the file and line.
int32_t breakpoint_locate(const char* file, int32_t line);
// Clears the breakpoint there (message MC_NO_STATEMENT_AT_LINE when there is none).
void breakpoint_clear(const char* file, int32_t line);
// Sets (or resets) the breakpoint there; the record, or null.
BreakpointRecord* breakpoint_set(const char* file, int32_t line, int32_t once, int32_t after);
// Clears every breakpoint.
void breakpoint_clear_all();
}
