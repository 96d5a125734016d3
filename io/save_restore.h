// SAVE and RESTORE: the builtins that write main-level variables, common
// blocks, the heap variables they reach, system variables and compiled user
// routines into a save file, and read such a file back. One body serves
// both; the command layer also restores a save file found along the routine
// search path in place of a source file.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// The selection word of SAVE.
enum SaveSelection : int32_t {
    SAVE_COMMON_BLOCKS = 0x01,
    SAVE_ALL_VARIABLES = 0x02,
    SAVE_SYSTEM_VARIABLES = 0x04,
    SAVE_ROUTINES = 0x08,
};

// The modes of save_restore (also the keyword caller masks).
enum SaveMode : int32_t {
    SAVE_MODE_SAVE = 1,
    SAVE_MODE_RESTORE = 2,
};

// The file written and read when none is named.
constexpr const char* DEFAULT_SAVE_FILE = "orielsave.dat";
// Records given up after errors before a restore stops trying.
constexpr int32_t RESTORE_RETRY_LIMIT = 30;

// SAVE [, variables or routine names] [, /ALL] [, /COMM] [, FILENAME=]
// [, /ROUTINES] [, /SYSTEM_VARIABLES] [, VERBOSE=].
VariableRecord* save_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// RESTORE [, file name] [, FILENAME=] [, VERBOSE=].
VariableRecord* restore_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

// The common body: mode 1 save, 2 restore. With rethrow set, an error that
// ended the operation is raised again after the clean-up.
void save_restore(int32_t argc, VariableRecord** argv, const char* keywords, int32_t mode,
                  int32_t rethrow);

// The records of a save, in their order (the operation is set up).
void save_records(int32_t count, VariableRecord** arguments, int32_t selection);
// The record loop of a restore (the operation is set up).
void restore_dispatch();

// SAVE and RESTORE.
extern const BuiltinTable save_restore_builtin_procedures;
