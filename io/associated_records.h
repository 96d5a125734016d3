// File-associated variables: the ASSOC builtin. (The record transfer the
// executor calls, read_associated_record and write_associated_record, is
// declared in core/vm/executor.h.)
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// ASSOC(unit, template [, offset]): a file-associated variable.
VariableRecord* associate_file_variable(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable associated_builtin_functions;
