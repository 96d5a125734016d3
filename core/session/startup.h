// Start-up of the interpreter: the data-layout checks, the registration of
// the builtin families, the exit handlers, the start-up notices, and the
// main entry that runs these steps and then the interactive loop.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"
#include "core/runtime/system_variables.h"

// ---------------------------------------------------------------------------
// Builtin registration
// ---------------------------------------------------------------------------

// The families of builtins in registration order; a later entry with the
// same name replaces an earlier one.
extern const BuiltinTable* const builtin_function_families[];
extern const BuiltinTable* const builtin_procedure_families[];

// Enters every builtin of the families in builtin_functions and
// builtin_procedures (failures end the interpreter).
void register_builtin_routines();

// ---------------------------------------------------------------------------
// Data layout
// ---------------------------------------------------------------------------

// Alignment of structure tags per TypeCode (entries 1 .. 11), at most 8
// once the layout has been checked.
constexpr int32_t TYPE_ALIGNMENT_COUNT = 12;
extern int32_t type_alignments[TYPE_ALIGNMENT_COUNT];

// What the layout probe reports.
struct LayoutProbe {
    int32_t byte_order;          // 1: little-endian
    int32_t double_alignment;    // must be 8
    int32_t word_size;           // must be 4
    int32_t double_size;         // must be 8
};
LayoutProbe probe_data_layout();
// Checks a probe's values (messages MC_BYTE_ORDER_CHECK_FAILED, MC_DOUBLE_SIZE_CHECK_FAILED, MC_ALIGNMENT_CHECK_FAILED with action 0) and caps the
// alignment table at 8.
void check_layout_probe(const LayoutProbe& probe);
void check_data_layout();

// ---------------------------------------------------------------------------
// Exit handlers
// ---------------------------------------------------------------------------
// Subsystems, the front end and external code register their clean-up here,
// so the list holds callbacks of whoever registers.
typedef void (*ExitHandler)();

// Adds the handler at the head of the list unless it is already there.
void add_exit_handler(ExitHandler handler);
// Runs and removes the handlers, newest first.
void run_exit_handlers();
// Registers run_exit_handlers with the process's exit list (once).
void register_exit_runner();

// ---------------------------------------------------------------------------
// Start-up notices
// ---------------------------------------------------------------------------
constexpr const char* NOTICE_FILE_NAME = "notice";
constexpr const char* NOTICE_FILE_EXTENSION = "txt";
constexpr const char* NOTICE_DIRECTORY = "help";

// The directory (under the installation directory, kept in system
// variables' storage) of the site's own notice; empty by default.
extern StringDescriptor site_notice_directory;

// Prints each notice file that exists, unless quiet_start is set. Nothing
// is printed without an installation directory.
void print_startup_notices();

// ---------------------------------------------------------------------------
// The main entry
// ---------------------------------------------------------------------------

constexpr int32_t STARTUP_FILE_LIMIT = 10;

// Runs the start-up steps, then the interactive loop over the start-up
// command files (at most 10 words) and the terminal. Returns the exit
// status: the one the exit builtin gave, else 1 when input that is not a
// terminal ended right after a failed statement line, else 0.
int32_t interpreter_main(int32_t argc, const char* const* words);
