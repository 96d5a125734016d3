// Builtins that act on the call stack: the current call's argument count,
// keyword and by-reference tests, error mode and error catch, leaving the
// interpreter, deleting main-level variables and compiling routines by name.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// The status the interpreter's exit reports (written only by exit_builtin).
extern int32_t exit_status;

VariableRecord* argument_count_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* is_set_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* passed_by_reference_builtin(int32_t argc, VariableRecord** argv,
                                            const char* keywords);
VariableRecord* error_mode_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* catch_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* exit_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* delete_variables_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* compile_named_routines_builtin(int32_t argc, VariableRecord** argv,
                                               const char* keywords);
// EXECUTE's entry, reached only by a call by name (refused).
VariableRecord* execute_string_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable frame_function_table;    // N_PARAMS, KEYWORD_SET, ARG_PRESENT, EXECUTE
extern const BuiltinTable frame_procedure_table;   // ON_ERROR, CATCH, EXIT, DELVAR, RESOLVE_ROUTINE
