// The system-variable builtin (DEFSYSV).
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// DEFSYSV, name, value [, read_only] [, EXISTS=out].
VariableRecord* define_system_variable_builtin(int32_t argc, VariableRecord** argv,
                                              const char* keywords);

// DEFSYSV.
extern const BuiltinTable system_variable_procedure_table;
