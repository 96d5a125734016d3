// The text builtin XYOUTS and its family table.
#pragma once

#include <cstdint>

#include "include/builtin.h"

VariableRecord* draw_text_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable text_builtin_procedures;
