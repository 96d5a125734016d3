// The container's methods, builtins named CONTAINER::METHOD, and the
// procedure that defines its structures.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// Defines the container and link structures (once).
VariableRecord* container_define_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// Methods.
VariableRecord* container_init(int32_t argc, VariableRecord** argv, const char* keywords);
// Destroys the contained objects too, not only the list.
VariableRecord* container_cleanup(int32_t argc, VariableRecord** argv, const char* keywords);
// Accepts object references only; POSITION, when given, needs one value for each object.
VariableRecord* container_add(int32_t argc, VariableRecord** argv, const char* keywords);
// Raises an error on an empty container, even with ALL.
VariableRecord* container_remove(int32_t argc, VariableRecord** argv, const char* keywords);
// Returns the integer -1 when nothing is found.
VariableRecord* container_get(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* container_count(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* container_is_contained(int32_t argc, VariableRecord** argv, const char* keywords);
// Expects the object, the source position and the destination position, both counted from 0.
VariableRecord* container_move(int32_t argc, VariableRecord** argv, const char* keywords);

// INIT, GET, COUNT and ISCONTAINED are here; the rest are procedures.
extern const BuiltinTable container_builtin_functions;
extern const BuiltinTable container_builtin_procedures;
