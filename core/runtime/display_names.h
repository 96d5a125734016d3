// Readable names for variable records, and variables found by name.
//
// Every message about a variable names it through variable_display_name:
// its name in the current routine (with the common block's name for a
// common-block variable), a system variable's name, a heap variable's
// printable name, or a short description of the value of a temporary or
// constant (expression_text).
#pragma once

#include <cstdint>

#include "include/types.h"

struct NameEntry;
struct CallFrame;
struct RoutineHeader;

// Three rotating name buffers, so that up to three names fit in one message.
constexpr int32_t NAME_BUFFER_SIZE = 256;
constexpr int32_t NAME_BUFFER_COUNT = 3;
char* next_name_buffer();

// Per-type display names, indexed by TypeCode.
extern const char* const type_display_names[TYPE_COUNT];

const char* variable_display_name(const VariableRecord* variable);
const char* expression_text(const VariableRecord* variable);

// The name of a common-block variable: the variable's name and the block's
// name joined by the separator; when both do not fit in a name buffer the
// longer is shortened (by at most half its length at a time) until their sum
// is at most 247, each shortened name followed by the ellipsis. Writes into
// buffer (NAME_BUFFER_SIZE bytes) and returns it.
char* common_variable_name(char* buffer, const char* name, int32_t name_length,
                           const char* block_name, int32_t block_length);
constexpr const char* COMMON_NAME_SEPARATOR = "::";
constexpr const char* NAME_ELLIPSIS = "...";

NameEntry* find_variable_name_entry(const VariableRecord* variable, CallFrame* frame);
VariableRecord* name_entry_variable(NameEntry* entry, CallFrame* frame);
VariableRecord* find_variable_by_name(const char* name, bool create);
VariableRecord* main_level_variable(const char* name, bool create);
VariableRecord* main_level_variable_lookup(const char* name);
