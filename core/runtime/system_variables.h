// System variables: global variables whose names begin with "!". Each has a
// declared type and shape that never change, may be read-only, and keeps its
// value in fixed storage owned by another part of the system or behind read
// and write hooks. The system's own system variables form a static table
// registered at start-up; users define more with DEFSYSV.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

enum SystemVariableFlags : uint8_t {
    SV_UNLISTED = 0x02,           // left out of the listing
    SV_HOOK_MAKES_RESULT = 0x08,  // the read hook returns a value of its own
    SV_NOT_WALKED = 0x20,         // the walk over heap references passes it by
    SV_OBSOLETE = 0x40,           // reported under the obsolete-system-variable warning
};

struct SystemVariable;

// Called with a new temporary of the declared type (null under
// SV_HOOK_MAKES_RESULT); returns the value.
typedef VariableRecord* (*SystemVariableReadHook)(SystemVariable* variable, VariableRecord* result);
// Called with the value to store; does the whole store. Returns the value.
typedef VariableRecord* (*SystemVariableWriteHook)(SystemVariable* variable, VariableRecord* value);

// Entered in system_variables by name. The records of the system's own
// system variables are static; those defined by users are permanent.
struct SystemVariable {
    Symbol* name;                     // upper case, beginning with "!"
    uint8_t flags;                    // SystemVariableFlags
    // The declared type and shape (array descriptor and, for structures, the
    // definition); VAR_CONSTANT when the variable is read-only.
    VariableRecord declaration;
    void* storage;                    // the value's data, or null when hooks provide it
    SystemVariableReadHook read_hook;
    SystemVariableWriteHook write_hook;
};

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

// Defines a system variable of the value's type and shape, or assigns the
// value to the existing one of that name (unless read_only is set). record:
// the record to use for a new one, or null for a new permanent record.
SystemVariable* define_system_variable(const char* name, VariableRecord* value, int32_t read_only,
                                       SystemVariable* record);

// A new temporary holding the current value, never flagged constant.
VariableRecord* read_system_variable(SystemVariable* record);

// Stores a value into typed storage, converting types and replicating a
// single value; also used for structure tags (no record). owner names the
// destination in messages. release_old: free the strings being replaced.
VariableRecord* assign_system_variable(VariableRecord* declaration, void* storage,
                                       VariableRecord* value, const char* owner,
                                       SystemVariable* record, int32_t release_old);

// The value must have the declaration's kind and shape (MC_STRUCTURE_MISMATCH, MC_FILE_ASSOCIATED_REFUSED).
void check_value_shape(VariableRecord* value, VariableRecord* declaration, const char* owner);


// The listing of the information builtin.
void list_system_variables();

// The system variable of a name (folded to upper case), or null.
SystemVariable* find_system_variable(const char* name);

// Calls the visitor with every record this module has made: the system's
// own (once registered) and those defined since.
typedef void (*SystemVariableVisitor)(SystemVariable* variable, void* user);
void visit_system_variable_records(SystemVariableVisitor visitor, void* user);

// ---------------------------------------------------------------------------
// Services of the executor's system-variable instructions
// ---------------------------------------------------------------------------

// OP_ASSIGN_SYSVAR: assign_system_variable with the record's own
// declaration and storage; the caller releases the value.
void store_system_variable(SystemVariable* variable, VariableRecord* value);
// The declaration pointed at the storage (subscripts and tag references work
// on it in place); for_store refuses a read-only one (MC_READ_ONLY).
VariableRecord* system_variable_target(SystemVariable* variable, int32_t for_store);
// 1 when declared read-only.
int32_t system_variable_read_only(SystemVariable* variable);

// The seams of other modules that take a system variable record.
const VariableRecord* system_variable_record(const void* system_variable);
bool system_variable_is_obsolete(const void* system_variable);

// ---------------------------------------------------------------------------
// Settings held by system variables whose owners read them here
// ---------------------------------------------------------------------------
extern StringDescriptor help_path_setting;      // !HELP_PATH
extern int16_t history_length_setting;          // !EDIT_INPUT
extern int32_t journal_unit_setting;            // !JOURNAL: 0 when no journal is open
extern int32_t extremum_subscript_setting;      // !C
extern int32_t image_order_setting;             // !ORDER
extern int16_t math_report_setting;             // !EXCEPT: 0 never, 1 at the end, 2 every statement

// !VERSION: architecture, operating system, its family, release.
struct VersionTexts {
    StringDescriptor architecture;
    StringDescriptor operating_system;
    StringDescriptor os_family;
    StringDescriptor release;
};
extern VersionTexts version_texts;

// !WARN: the compile-warning switches as the user sets them.
struct CompileWarningSwitches {
    uint8_t obsolete_routines;
    uint8_t obsolete_system_variables;
    uint8_t obsolete_syntax;
};
extern CompileWarningSwitches compile_warning_switches;

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

// Builds the named structures of the system's own system variables, enters
// the static table in system_variables and fills the executor, naming and
// compiler seams. Needs the global dictionaries; repeated calls do no harm.
void register_system_variables();

// ---------------------------------------------------------------------------
// Settings kept in system variables' storage (their owners read and set
// them: the command input, start-up and the math-error checks)
// ---------------------------------------------------------------------------
// The prompt of the interactive level (an empty text gives no prompt).
extern StringDescriptor prompt_setting;
// The routine search path: directories separated by ":" (or ";").
extern StringDescriptor routine_search_path;
// The installation directory (empty by default).
extern StringDescriptor installation_directory;
// Math-error checks: after every statement (non-zero), and at the end of
// every execution and at breakpoints (greater than 0).
extern int16_t math_check_each_statement;
extern int16_t math_check_at_end;
