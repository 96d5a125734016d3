// The structure builtins.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// Declares the structure builtins, which share one signature of argument count, argument vector
// and keyword text, and the table that lists them for lookup.
VariableRecord* tag_count_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* tag_name_list_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* build_structure_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// N_TAGS, TAG_NAMES, CREATE_STRUCT.
extern const BuiltinTable structure_builtin_functions;
