// The string builtins of the language. Every builtin that changes text
// works on an owned copy of its argument, element by element, through
// string_apply.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// The per-element callback of string_apply: changes the descriptor in place.
typedef void (*StringElementCallback)(StringDescriptor* element, const intptr_t* context);
constexpr int32_t STRING_CONTEXT_WORDS = 2;
// Refuses unusable arguments, converts non-strings to strings, copies a
// non-temporary into a new temporary, makes every element owned and applies
// the callback with a fresh copy of the context words (null: none). Returns
// the temporary (VAR_DYNAMIC).
VariableRecord* string_apply(VariableRecord* argument, StringElementCallback callback,
                             const intptr_t* context);

// Builtins.
VariableRecord* upper_case_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* lower_case_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* trim_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* compress_blanks_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* substring_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* string_length_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* string_position_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* string_overwrite_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable string_builtin_functions;
extern const BuiltinTable string_builtin_procedures;
