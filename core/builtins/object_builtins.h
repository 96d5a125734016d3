// The object builtins (OBJ_NEW, OBJ_DESTROY, OBJ_VALID, OBJ_CLASS, OBJ_ISA).
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// Declares the object handlers under the common builtin signature. Functions return their result
// as a new temporary, while object_destroy, the one procedure, returns null.
VariableRecord* object_create(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* object_destroy(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* object_valid_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* class_name_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* is_a_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// OBJ_DESTROY is in the procedure table; the other names are in this one.
extern const BuiltinTable object_builtin_functions;
extern const BuiltinTable object_builtin_procedures;
