// Builtins that reach the operating system: commands, file search, the
// environment, the current directory, the clock, waiting, keys, the bell,
// native linking, library calls and hardware ports.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

extern const BuiltinTable os_builtin_functions;
extern const BuiltinTable os_builtin_procedures;

// The command builtin's body; "$" lines reach it through SPAWN with one
// argument. raise: a shell that cannot start unwinds.
VariableRecord* shell_command_builtin(int32_t argc, VariableRecord** argv, const char* keywords, int32_t raise);

// The 24-character local date and time text of now ("Sun Dec 27 03:36:40 2026").
void current_time_text(char text[25]);
