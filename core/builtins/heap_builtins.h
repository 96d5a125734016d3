// The pointer builtins and the collector (HEAP_GC).
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

VariableRecord* new_pointer_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* free_pointers_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* pointer_valid_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* heap_collect(int32_t argc, VariableRecord** argv, const char* keywords);
// The validity test of PTR_VALID and OBJ_VALID; kind TYPE_POINTER or TYPE_OBJECT.
VariableRecord* heap_valid_common(int32_t kind, int32_t argc, VariableRecord** argv,
                                  const char* keywords);

extern const BuiltinTable heap_builtin_functions;
extern const BuiltinTable heap_builtin_procedures;
