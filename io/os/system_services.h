// Operating-system services: child processes, file search, the environment,
// chunked block transfers, terminal keys and native libraries. Everything
// here uses the real Linux service.
#pragma once

#include <cstdint>
#include <cstdio>

#include "include/builtin.h"
#include "include/types.h"

// The shell that runs command lines ("/bin/sh -c COMMAND").
constexpr const char* COMMAND_SHELL = "/bin/sh";

// The outcome of one command.
struct ProcessResult {
    int32_t started;       // 1 when the shell ran
    int32_t exit_status;   // the command's exit status; 128 + n for a command ended by signal n
};

// Runs command through the shell and waits for it. With capture, the
// command's standard output is collected into *output (a string array of
// its lines, or the empty string when it printed nothing) instead of going to
// the console. An empty command starts an interactive shell when standard
// input is a terminal, and does nothing otherwise. The child reads the
// null device unless standard input is a terminal; a captured line longer
// than a string is split into several elements. A shell that cannot be
// started is MC_PROCESS_NOT_STARTED (unwinding when raise is set, else
// printed); a command the shell cannot find or execute is the shell's own
// message and exit status.
ProcessResult run_process(const char* command, VariableRecord* output, int32_t raise);

// The entries that match a wildcard pattern ("*", "?" and "[...]"), sorted by
// name, directories with "/" appended; pattern names without a directory give
// bare names, a pattern with a directory part gives names prefixed with it.
// An empty pattern is every entry of the current directory. The result is a
// new string array temporary, or the empty string when nothing matches.
VariableRecord* find_files(const StringDescriptor* pattern, int32_t* count);

// Sets an environment entry from "NAME=VALUE" ("NAME" alone removes it). A
// refused entry is message MC_ALLOCATION_FAILED (printed).
void set_environment_entry(const StringDescriptor* entry);

// Block transfers of count elements in pieces of at most 0xFE00 bytes; the
// result is the number of whole elements moved. errno tells why a transfer
// came up short.
constexpr int32_t CHUNK_BYTES = 0xFE00;
int32_t read_chunked(void* buffer, int32_t element_size, int32_t count, FILE* stream);
int32_t write_chunked(const void* buffer, int32_t element_size, int32_t count, FILE* stream);

// One key from the controlling terminal (its code, 0 when there is no
// terminal, or when wait is 0 and no key is waiting).
int32_t read_terminal_key(int32_t wait);

// Native libraries. A library is loaded from the path the user names (a name
// holding "/"), or, for a bare file name, from the installation directory;
// never from the current directory on its own. The module goes to *module.
// Failures are MC_LIBRARY_NOT_LOADED / MC_ENTRY_NOT_FOUND with the action
// when report is set; the result is then null.
void* load_external_entry(const char* library, const char* entry_name, void** module, int32_t report,
                          int32_t action);
// The entry named entry_name (null: routine_name in lower case) of the
// library; found entries keep their library loaded until shut-down.
void* load_library_entry(const char* routine_name, const char* library, const char* entry_name,
                         int32_t report, int32_t action);
// Keeps a module loaded for the rest of the run.
void remember_loaded_library(void* module);

// Makes a linked entry callable as a builtin function (is_function) or
// procedure; the entry must stay valid for the rest of the run.
void register_native_routine(BuiltinEntry* entry, int32_t is_function);

// Sleeps microseconds / 1000 whole milliseconds (mode must be 0).
void wait_microseconds(int32_t microseconds, int32_t mode);
