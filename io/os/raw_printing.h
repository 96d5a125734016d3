// Raw printing of text files: PRINT_FILE sends the lines of a text file, as
// they are, to the printer. The spooler is the environment's ORIEL_PRINTER:
// a file that receives the job (appended), or "|COMMAND", a command that
// reads the job on its standard input.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "include/builtin.h"
#include "include/types.h"

constexpr const char* PRINTER_VARIABLE = "ORIEL_PRINTER";

extern const BuiltinTable raw_printing_procedures;

VariableRecord* print_text_file(int32_t argc, VariableRecord** argv, const char* keywords);

// A print job's destination: the spooler ORIEL_PRINTER names, or a file
// given by the caller (a print-to-file choice; taken as a file name even
// when it begins with "|"). The job is appended to a file; a command reads
// it on its standard input (SIGPIPE is ignored while it runs).
struct PrintSpooler {
    FILE* stream = nullptr;
    bool pipe = false;
    std::string name;
    void (*previous_sigpipe)(int) = SIG_DFL;
};
// Opens the destination (the spooler when file is null or empty); a
// failure is message MC_PRINT_START_FAILED after a text that says why.
PrintSpooler open_print_spooler(const char* file);
// Ends the job; false when the spooler reports a failure.
bool close_print_spooler(PrintSpooler& spooler);
// The failure of a print job: the reason and the destination, then
// MC_PRINT_START_FAILED.
[[noreturn]] void print_spooler_failure(const char* why, const std::string& name);
