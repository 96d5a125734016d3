// The file-unit layer: numbered open files. Units 0, -1 and -2 are the
// standard input, standard output and error output; user units are 1 to 99
// by the user's choice and 100 to 128 from the unit pool. Callers reach a
// FileUnit only after unit_check, and close and free every unit they open.
#pragma once

#include <cstdint>
#include <cstdio>

#include "include/file_unit_types.h"
#include "core/runtime/file_names.h"
#include "include/types.h"

// The FileUnit of every unit number: unit_table[n] for -2 <= n <= 128. The
// records are permanent; a closed unit's record stays in the table.
extern FileUnit* const* const unit_table;

// The record of a unit number, or null when the number is outside -2 .. 128.
FileUnit* unit_record(int32_t unit);

// Sets up the console units (their streams, terminal tests and widths) and
// installs the layer's console queries. Runs on first use; repeated calls
// refresh the terminal tests of the console units.
void initialize_file_units();

// Non-zero when the unit passes the requirement bits (UnitRequirements).
// Action 3 raises an input/output message naming the first refusal; action 0
// answers quietly; any other value is the flags word of the message.
int32_t unit_check(int32_t action, int32_t unit, uint32_t requirements);

// Prepares the unit for a byte-exact (binary non-zero) or text transfer.
// Streams do not translate line ends on this platform, so both need the
// same stream state. (unit_check with a read or a write requirement makes an
// update unit ready to change between reading and writing.)
void unit_set_transfer_mode(int32_t unit, int32_t binary);

// Stores free pool numbers as 32-bit integers into the variables (each a
// named variable); unit_free_numbers returns them, closing open units.
void unit_allocate_numbers(int32_t count, VariableRecord** variables);
void unit_free_numbers(int32_t count, VariableRecord** variables);

// Opens a file on a unit. The vector holds count entries: the unit-number
// variable, the file-name string and an optional record length. With a
// keyword-name list the vector is a whole argument list of an open builtin
// and its keywords (those of the open builtins) are processed here: GET_LUN
// (any true value) allocates the unit number and stores it into the first
// positional variable; ERROR receives the message code (0 on success) and
// turns a failure into a quiet return. Access is a UnitAccess; open flags
// are UnitOpenFlags. A failure raises a message with the given action
// (a flags word) and returns 0; success returns the unit number.
int32_t unit_open(int32_t action, VariableRecord** variables, const char* keywords, int32_t access,
                  uint32_t open_flags, int32_t count);

// Opens an allocated pool unit on a stream its caller has opened (SAVE's
// exclusively created part file): the unit takes the stream and closes it
// when it is closed. name is the name the unit shows. Failure raises a
// message with the action and returns 0; success returns the number.
int32_t unit_open_stream(int32_t action, int32_t number, FILE* stream, const char* name, int32_t access,
                         uint32_t open_flags);

// Closes the units whose numbers the variables hold. Units that are not open
// are passed over; reserved and console units are refused (action 3).
// UNIT_CLOSE_FREE also returns pooled numbers to the pool.
enum UnitCloseFlags : int32_t {
    UNIT_CLOSE_FREE = 0x1,
};
void unit_close(int32_t count, VariableRecord** variables, int32_t flags);

// Closes every open user unit that is not the system's, as any close does
// (files opened with DELETE go): the file units' exit handler.
void unit_close_all_at_exit();

// Closes one unit by number (the body of unit_close).
void unit_close_number(int32_t unit, int32_t flags);

// release 0: the unit becomes the system's (user code cannot close it);
// release 1: the system lets go of it again, right before closing it.
void unit_set_reserved(int32_t unit, int32_t release);

// Positioning and status. Failures are input/output messages (MC_POSITION_FAILED for
// positioning, MC_WRITE_ERROR for a failed flush).
int32_t unit_seek(int32_t unit, int64_t offset, int32_t origin);   // origin 0 start, 1 current, 2 end
int64_t unit_tell(int32_t unit);
int64_t unit_file_size(int32_t unit);
int32_t unit_at_eof(int32_t unit);   // non-zero when the next read meets the end
void unit_flush(int32_t unit);

// Copies the unit's file name into name (FILE_NAME_SIZE bytes); the empty
// text for a number outside the table.
void unit_file_name(int32_t unit, char* name);

// The information listing of the open user units (paged console output).
void unit_list_open();

// Unit 0: out becomes non-zero when a pooled number is free. Other units:
// out becomes non-zero when the unit is open. Callers go on only when out
// is non-zero.
void unit_query(int32_t unit, int32_t* out);

// At most n-1 characters of one line with its newline kept, NUL-terminated;
// a line that fills the buffer puts the NUL in its last byte and leaves the
// rest for the next call. A CR LF line end is read as a newline. Null at end
// of file or on an error.
char* stream_read_line(char* buffer, int32_t n, FILE* stream);

// (normalize_file_name, which every open applies first, is in
// core/runtime/file_names.h.)

