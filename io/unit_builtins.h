// The file-unit builtins of the language: opening for reading, writing and
// update, closing, unit numbers from the pool, positioning, the end-of-file
// test and flushing. Their messages are the file-unit layer's.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// OPENR, OPENW, OPENU: unit, file name [, record length], with the open
// keywords of the file-unit layer.
VariableRecord* open_read_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* open_write_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* open_update_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// CLOSE [, units...] [, /ALL] [, /FILE]
VariableRecord* close_units_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// FREE_LUN, units...: closes open units and returns the numbers to the pool.
VariableRecord* free_unit_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// GET_LUN, variable
VariableRecord* get_unit_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// POINT_LUN, unit, position: a negative unit reads the position of unit
// -unit into the second argument.
VariableRecord* point_unit_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// EOF(unit): 1 when the next read meets the end of the file, else 0.
VariableRecord* end_of_file_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// FSTAT(unit): the unit's status as a structure FSTAT (a unit that is not
// open gives its number and zeros).
VariableRecord* unit_status_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// FLUSH, units...
VariableRecord* flush_units_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable unit_builtin_functions;
extern const BuiltinTable unit_builtin_procedures;
