// The message builtins.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// Declares the handlers that the tables below bind to the language names, for lookup by the
// builtin dispatcher.
VariableRecord* message_text_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* message_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable message_function_table;    // STRMESSAGE
extern const BuiltinTable message_procedure_table;   // MESSAGE
