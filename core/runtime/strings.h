// Strings: descriptor operations (copy, free, size, compare) and the string
// builtins of the language. Every builtin that changes text works on an owned
// copy of its argument, element by element, through string_apply.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// Copy a NUL-terminated text converting the letters (C character classes).
// The destination may be the text itself. Returns the position of the copied NUL.
char* copy_upper_case(char* destination, const char* text);
char* copy_lower_case(char* destination, const char* text);

// After a raw copy of n descriptors: every owned descriptor with a non-zero
// length gets a fresh copy of its text; shared texts stay shared. A failure
// empties that descriptor and raises -123 (action 2).
void string_own_copy(StringDescriptor* descriptors, int32_t n);
// The same, printing -123 with the what-text (null: a fixed one) and going on.
void string_own_copy_quiet(StringDescriptor* descriptors, int32_t n, const char* what);
// Releases every owned text and empties those descriptors; shared ones stay.
void string_free(StringDescriptor* descriptors, int32_t n);
// The descriptor gets an owned copy of the text (null or empty: empty descriptor).
// The descriptor's previous content is not freed.
void string_set(StringDescriptor* descriptor, const char* text);
// The descriptor shares the symbol's text (not owned).
void string_point_at_symbol(StringDescriptor* descriptor, const Symbol* symbol);
// Makes room for length characters (owned, length + 1 bytes); 0 empties it.
// The length is set; the contents are the caller's to fill.
void string_reserve(StringDescriptor* descriptor, int32_t length);
// Byte-wise unsigned comparison: -1, 0 or 1 (empty compares as "").
int32_t string_compare(const StringDescriptor* a, const StringDescriptor* b);
// A new TYPE_STRING temporary with VAR_DYNAMIC owning a copy of the text.
VariableRecord* new_string_temporary(const char* text);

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
