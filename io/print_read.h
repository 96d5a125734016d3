// The print and read builtins: output to the terminal or a unit, input from
// the terminal, a unit or the elements of a string array, and unformatted
// read and write of a unit. Each is a thin layer over transfer_data.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// PRINT [, values...]            output to the terminal (unit -1)
// PRINTF, unit [, values...]     output to a unit
// READ [, variables...]          input from the terminal (unit 0)
// READF, unit [, variables...]   input from a unit
// READS, strings [, variables...] input from the elements of a string array
// READU, unit [, variables...]   unformatted input
// WRITEU, unit [, values...]     unformatted output
VariableRecord* print_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* print_to_unit_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* read_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* read_from_unit_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* read_from_strings(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* read_unformatted_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
VariableRecord* write_unformatted_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// The common bodies.
void print_read_common(int32_t argc, VariableRecord** argv, const char* keywords, int32_t unit_given,
                       int32_t output);
void unformatted_transfer_common(int32_t argc, VariableRecord** argv, const char* keywords,
                                 int32_t output);

// The standard line callback of text output.
void emit_output_line();
// The input callback of READS: the next string of the source.
void next_string_record(int32_t element_index);

// The two characters that mark a first data argument as the format.
constexpr const char* FORMAT_MARKER = "$(";

extern const BuiltinTable print_read_builtin_procedures;
