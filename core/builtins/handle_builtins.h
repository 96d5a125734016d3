// The builtins of the numbered handle tree.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// Builtins.
VariableRecord* tree_node_new_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// Returns null, as the value and move builtins do, because these three are procedures.
VariableRecord* tree_node_free_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* tree_node_value_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* tree_node_move_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// Answers for one number or element by element for an array, as a 32-bit integer result.
VariableRecord* tree_node_valid_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable handle_builtin_functions;
extern const BuiltinTable handle_builtin_procedures;
