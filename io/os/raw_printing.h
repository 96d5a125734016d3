// Raw printing of text files: PRINT_FILE sends the lines of a text file, as
// they are, to the printer. The spooler is the environment's ORIEL_PRINTER:
// a file that receives the job (appended), or "|COMMAND", a command that
// reads the job on its standard input.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

constexpr const char* PRINTER_VARIABLE = "ORIEL_PRINTER";

extern const BuiltinTable raw_printing_procedures;

VariableRecord* print_text_file(int32_t argc, VariableRecord** argv, const char* keywords);
