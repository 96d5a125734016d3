// Command input and the compile driver: the stack of open command and source
// files, the reading of one line for the interactive loop and the lexer, the
// search for files along the routine search path, and the compilation of
// command lines, of whole files unit by unit and of a routine's source file
// on its first call.
#pragma once

#include <cstdint>
#include <cstdio>

#include "include/types.h"
#include "core/runtime/system_variables.h"

struct RoutineHeader;
struct Symbol;

// ---------------------------------------------------------------------------
// The file stack
// ---------------------------------------------------------------------------
constexpr int32_t BATCH_FILE_LIMIT = 11;   // levels 0 .. 10

struct BatchFileLevel {
    FILE* stream;
    char* name;          // for messages: the display name or the path found; may be null
    int32_t lines_read;
    uint8_t obsolete;    // the file lies in the directory of obsolete routines
};

struct BatchFileStack {
    int32_t depth;       // -1 when no file is open
    BatchFileLevel levels[BATCH_FILE_LIMIT];
};
extern BatchFileStack batch_files;

// Lines are read from the innermost file only while the depth is above the
// floor; at or below it the terminal is read (or the source is exhausted).
extern int32_t command_file_floor;

// 0 off; below 0 every line read is echoed to the console (paged); above 0
// every line is written to echo_stream.
extern int32_t echo_command_lines;
extern FILE* echo_stream;

// Lines read for the current compilation unit.
extern uint16_t input_line_count;

// The line buffer that read_command_line fills and the lexer scans.
constexpr int32_t COMMAND_LINE_LIMIT = 32765;   // characters per read
extern char command_line_buffer[COMMAND_LINE_LIMIT + 3];

// ---------------------------------------------------------------------------
// Fixed texts and settings
// ---------------------------------------------------------------------------
constexpr const char* SOURCE_EXTENSION = ".pro";
constexpr const char* SAVE_EXTENSION = ".sav";
constexpr const char* OBSOLETE_DIRECTORY = "OBSOLETE";   // compared in upper case
constexpr const char* DEFAULT_PROMPT = "ORIEL> ";
constexpr const char* CONTINUATION_PROMPT = "- ";
// The file name recorded in the code of statements typed at the terminal.
constexpr const char* TERMINAL_SOURCE_NAME = "";
// Echoed lines: the line number, one indent per open block, then the line.
constexpr const char* ECHO_NUMBER_PATTERN = "%5d  ";
constexpr const char* ECHO_INDENT = "  ";
// The environment variable that holds the routine search path.
constexpr const char* SEARCH_PATH_VARIABLE = "ORIEL_PATH";

// The prompt and the routine search path are kept in system variables'
// storage (core/runtime/system_variables.h).

// Replace a setting's text with an owned copy of text.
void set_prompt_setting(const char* text);
void set_routine_search_path(const char* text);

// Open modes of find_file_on_path and open_batch_file.
enum FileOpenMode : int32_t {
    OPEN_READ_TEXT = 1,
    OPEN_READ_BINARY = 2,
};

constexpr int32_t PATH_BUFFER_SIZE = 256;   // 255 characters and the NUL
constexpr int32_t PATH_DIRECTORY_LIMIT = 250;

// ---------------------------------------------------------------------------
// Reading lines and opening files
// ---------------------------------------------------------------------------

// read_command_line, the reading of the next line, is declared with the
// lexer that reads through it (core/compiler/lexer.h).

// Looks for the file and opens it for reading (null when none opens). A bare
// name is looked for in the current directory (as "./name"), then in each
// directory of path_list: name plus the source
// extension (try_source), then with the save extension in its place
// (try_save; *found_save is set for this form when found_save is not null),
// then the name as it stands (try_plain). A name that holds a "/" is the
// user's own path and is tried as it stands with the same forms. out_path
// (PATH_BUFFER_SIZE bytes) receives the path opened and *directory_length
// the length of its directory part.
FILE* find_file_on_path(const char* name, const char* path_list, int32_t try_source,
                        int32_t try_save, int32_t try_plain, int32_t open_mode, char* out_path,
                        int32_t* directory_length, int32_t* found_save);

// Opens a command or source file along the routine search path. With a
// depth pointer the file is pushed on the file stack (MC_TOO_MANY_NESTED_FILES, unwinding, when
// 11 files are open). A file found with the save extension (tried only
// when restored is given) is restored instead: *restored is set and null
// returned. display_name (or the path found) names the level in messages.
FILE* open_batch_file(const char* name, int32_t no_plain, int32_t* depth, int32_t* restored,
                      const char* display_name, int32_t open_mode);

// Pops the innermost level (MC_CLOSE_FAILED when its close fails; MC_INTERNAL_ERROR with none open).
void close_batch_file();
// Pops levels until the depth is at most the given one.
void close_batch_files_above(int32_t depth);

// Restores the save file at path in place of a source or command file.
// Defined with save and restore and bound when the engine library is
// linked (io/save_restore.cpp).
void restore_save_file_by_path(const char* path);

// ---------------------------------------------------------------------------
// The compile driver
// ---------------------------------------------------------------------------

// Whether the compiler uses name_cache; the cache is emptied either way.
void reset_name_cache(int32_t on);

// Clears a routine's counters and flags; no source-file record.
void reset_routine_header(RoutineHeader* routine);

// Compiles one unit from the current input into compiling_routine: the
// parser's result (above 0 a unit was compiled), 0 when compile errors
// were counted or nothing was read, -1 when an error unwound it.
int32_t compile_unit();

// Compiles one unit against routine into buffer (*size bytes; on return
// the compiled length rounded up to 8). The routine's own code is left as
// it was. Returns buffer when a unit was compiled, else null.
uint8_t* compile_into_routine(int32_t single_line, uint8_t* buffer, RoutineHeader* routine,
                              int32_t* size);

// One command line (already in the line buffer) against the current
// frame's routine: compile_command_line (core/vm/recovery.h).

// The compile-files command on the rest of an executive command line:
// 1 when a main-level unit was compiled, 0 otherwise or when any error was
// counted, -1 when the main level had compile errors.
int32_t compile_files_command(const char* text);

// Enters a compiled routine (a temporary header from a routine heading) in
// the user-routine tables.
void install_routine(RoutineHeader* compiled);

// Releases a temporary header made by a routine heading.
void release_routine_header(RoutineHeader* compiled);

// Compiles the routine source file that the caller opened (the innermost
// level) unit by unit until the wanted routine has been compiled or the
// file is exhausted, then closes it and every level above it.
void compile_file_for_routine(int32_t ignored, Symbol* wanted);

