// The information builtin and the traceback.
//
// HELP prints what the session holds: the variables of the current routine
// with their types and values, compiled routines, devices, open files,
// memory, structures, system variables, breakpoints, heap variables, classes
// and several statistics, optionally capturing the printed lines into a
// string array. print_traceback prints the current position and the call
// levels for the executor's stops and errors. ROUTINE_NAMES and ROUTINE_INFO
// give programs the names, source files, parameters and variables of
// routines, the number of call levels, and variables at other levels or in
// common blocks.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

struct RoutineHeader;

// The listing chosen by the information builtin's keywords (one per call).
enum HelpKind : int32_t {
    HELP_VARIABLES = 0,
    HELP_DEVICES = 1,
    HELP_FILES = 2,
    HELP_FRONT_END_A = 3,
    HELP_MEMORY = 4,
    HELP_FORGET_LINE = 5,
    HELP_STRUCTURES = 6,
    HELP_SYSTEM_VARIABLES = 7,
    HELP_TRACEBACK = 8,
    HELP_ROUTINES = 9,
    HELP_BREAKPOINTS = 10,
    HELP_FRONT_END_B = 11,
    HELP_WIDGET_STATISTICS = 12,
    HELP_HANDLE_STATISTICS = 13,
    HELP_DICTIONARIES = 14,
    HELP_SIGNALS = 15,
    HELP_ROUTINE_FILES = 16,
    HELP_HEAP_STATISTICS = 17,
    HELP_HEAP_VARIABLES = 18,
    HELP_CLASSES = 19,
    HELP_RESERVED = 20,
};

// Fixed texts of the listings and the traceback.
constexpr const char* TRACEBACK_NOTICE = "Called from:";        // HELP, /TRACEBACK and HELP alone
constexpr const char* TEMPORARY_VARIABLE_NAME = "<Expression>";
constexpr const char* UNDEFINED_VALUE_TEXT = "<Undefined>";
constexpr const char* STRING_CUT_MARK = "...";
constexpr const char* PROCEDURES_TITLE = "Compiled Procedures:";
constexpr const char* FUNCTIONS_TITLE = "Compiled Functions:";
constexpr int32_t NAMES_PATTERN_LIMIT = 132;   // characters of a names pattern
constexpr int32_t CAPTURE_INITIAL_LINES = 64;

// The widget statistics of HELP, /WIDGETS (defined by the widget layer,
// frontend/widgets).
void widget_statistics();

// 1 when the pattern covers the whole text: "*" any run of characters, "?"
// any one character, other characters without regard to case.
int32_t wildcard_match(const char* pattern, const char* text);

// One line for the variable: its name (the given one, a fixed text for
// temporaries and constants, or its display name), its type and its value.
// With a pattern, a name that does not match is skipped. Paged output.
void describe_variable(const VariableRecord* variable, const char* pattern, const char* name);

// The value part of a description; returns the characters printed.
int32_t describe_value(const VariableRecord* variable);

// The variable listing: the arguments' descriptions, or the traceback, the
// current routine's variables and the compiled routines.
void list_variables(int32_t count, VariableRecord** arguments, const char* pattern);

// The routine listing: parameters (compact 0, HELP_ROUTINES) or source
// files (compact 1, HELP_ROUTINE_FILES) of every compiled user routine.
void list_routines(int32_t compact);

// The device listing (message MC_NO_CURRENT_DEVICE when no device is selected).
void list_devices(int32_t count, VariableRecord** arguments);

// One string per call level, innermost first: routine name and position.
void traceback_to_array(VariableRecord* variable);

// 0 starts a capture (64 lines), 1 doubles the capacity, 2 shrinks the array
// to the lines captured.
void capture_output_lines(int32_t operation);
// The output sink of a capture: one element per piece of text.
void capture_output_sink(int32_t flags, const char* text, int32_t length);

// The traceback, print_traceback, is declared with the messages
// (core/runtime/messages.h).

// HELP [, values...] [, kind keywords]
VariableRecord* help_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// ROUTINE_NAMES(...) and ROUTINE_INFO(...): one body, routine_info.
VariableRecord* variable_at_level_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* set_variable_at_level_builtin(int32_t argc, VariableRecord** argv,
                                              const char* keywords);

extern const BuiltinTable information_builtin_functions;
extern const BuiltinTable information_builtin_procedures;

