// The data-transfer engine: the one walk over the elements of a list of
// variables (structures tag by tag) that moves them between memory and a
// file unit, the console or a text buffer. The TransferFlags word selects
// one of eight modes; the text modes work through the shared TransferLine
// and two callbacks of the caller (one fills the line with the next input
// record, the other disposes of a finished output line).
#pragma once

#include <cstdint>
#include <cstdio>

#include "include/file_unit_types.h"
#include "include/types.h"

// ---------------------------------------------------------------------------
// TransferFlags
// ---------------------------------------------------------------------------
enum TransferFlags : int32_t {
    TM_UNFORMATTED_IN = 0,   // binary read, host byte order
    TM_UNFORMATTED_OUT = 1,  // binary write
    TM_XDR_IN = 2,           // XDR decode through the unit's XDR stream
    TM_XDR_OUT = 3,          // XDR encode
    TM_FREE_IN = 4,          // free-format text input
    TM_FREE_OUT = 5,         // free-format text output
    TM_FORMAT_IN = 6,        // explicit-format input
    TM_FORMAT_OUT = 7,       // explicit-format output
    TM_MODE_MASK = 0xff,

    TF_INPUT = 0x100,
    TF_OUTPUT = 0x200,
    TF_UNFORMATTED = 0x400,
    TF_XDR = 0x800,
    TF_FREE = 0x1000,
    TF_FORMAT = 0x2000,           // a format text is given
    TF_TEXT_BUFFER = 0x4000,      // output into a text buffer: no newline at line ends,
                                  // no terminal pre-output steps
    TF_INTERNAL = 0x10000,        // constants and temporaries accepted as input targets, no prompts
    TF_NO_CONSOLE_HOOK = 0x20000, // no HOOK_UNIT_TRANSFER bracket
};

// The words in use.
constexpr int32_t TRANSFER_PRINT_FREE = TM_FREE_OUT | TF_OUTPUT | TF_FREE;        // 0x1205
constexpr int32_t TRANSFER_PRINT_FORMAT = TM_FORMAT_OUT | TF_OUTPUT | TF_FORMAT;  // 0x2207
constexpr int32_t TRANSFER_READ_FREE = TM_FREE_IN | TF_INPUT | TF_FREE;           // 0x1104
constexpr int32_t TRANSFER_READ_FORMAT = TM_FORMAT_IN | TF_INPUT | TF_FORMAT;     // 0x2106
constexpr int32_t TRANSFER_READ_UNFORMATTED = TM_UNFORMATTED_IN | TF_INPUT | TF_UNFORMATTED;     // 0x500
constexpr int32_t TRANSFER_WRITE_UNFORMATTED = TM_UNFORMATTED_OUT | TF_OUTPUT | TF_UNFORMATTED;  // 0x601
constexpr int32_t TRANSFER_READ_XDR = TM_XDR_IN | TF_INPUT | TF_XDR;              // 0x902
constexpr int32_t TRANSFER_WRITE_XDR = TM_XDR_OUT | TF_OUTPUT | TF_XDR;           // 0xA03

// ---------------------------------------------------------------------------
// The line record of the text modes
// ---------------------------------------------------------------------------
constexpr int32_t TRANSFER_LINE_LIMIT = 32766;                  // characters of one line
constexpr int32_t TRANSFER_LINE_SIZE = TRANSFER_LINE_LIMIT + 2; // and a newline and a NUL
// Strings of this length or more are refused in free output.
constexpr int32_t FREE_OUTPUT_STRING_LIMIT = 32767;

// Output: text is appended at the cursor and the length counts the line's
// characters. Input: the buffer holds the current record, the cursor points
// at the first unread character and the length counts the characters left.
struct TransferLine {
    char buffer[TRANSFER_LINE_SIZE];
    int32_t length;
    char* cursor;
    char* end_limit;   // buffer + TRANSFER_LINE_LIMIT
};
extern TransferLine transfer_line;

// Input callback: fills the line with the next record (length, cursor at the
// buffer start, line boundary seen) or raises a message. The index is the
// number of elements of the current leaf already stored.
typedef void (*TransferInputCallback)(int32_t element_index);
// Line callback: disposes of the line's text (length characters from the
// buffer start, possibly ending in a newline), then sets the cursor to the
// buffer start, the length to 0 and line boundary seen.
typedef void (*TransferLineCallback)();

// Block functions of the unformatted modes: count bytes between the stream
// and memory; the result is the number of bytes moved.
typedef int32_t (*TransferBlockFunction)(void* data, int32_t count, FILE* stream);

// ---------------------------------------------------------------------------
// The state of the running transfer
// ---------------------------------------------------------------------------
struct TransferState {
    int32_t flags;                 // the TransferFlags word
    int32_t unit;
    FileUnit* file_unit;
    FILE* stream;                  // the output stream of FU_OUTPUT_STREAM units when writing
    __rpc_xdr* xdr_stream;
    int32_t line_width;            // one less than the unit's width when above 1
    TransferInputCallback input_callback;
    TransferLineCallback line_callback;
    TransferBlockFunction block_read;
    TransferBlockFunction block_write;
    const StringDescriptor* prompt;   // or null

    // The current leaf.
    VariableRecord* variable;      // the leaf's record (a tag's declaration inside structures)
    char* data;                    // its first element
    char* element_cursor;
    int32_t element_count;
    int32_t element_size;
    int32_t byte_count;
    int32_t leaves_left;           // leaf values still to come
    int32_t record_bytes_left;     // of the current variable-length record

    bool terminal;                 // the unit has FU_TERMINAL or FU_CONSOLE
    bool whole_values;             // FU_WHOLE_VALUES
    bool variable_records;         // FU_VARIABLE_RECORDS
    bool internal;                 // TF_INTERNAL
    bool append_newline;           // TF_TEXT_BUFFER clear
    bool inside_structure;
    bool prompt_printed;
    bool line_boundary_seen;       // a record was delivered or a line emitted
    bool variable_read;            // a variable was read since the last prompt
    bool interrupted;              // the user asked to stop
};
extern TransferState transfer_state;

// Character sets of free-format input: skipped before a number, and where
// the field of a number ends.
extern const char free_input_skip_set[];
extern const char free_input_stop_set[];

// The prompt of a terminal read without a prompt of its own.
constexpr const char* DEFAULT_READ_PROMPT = ": ";


// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

// Moves the elements of count variables between memory and the unit in the
// mode of the flags word. format is used with TF_FORMAT only; reserved is
// passed as 0; prompt is a StringDescriptor or null. Returns 1 when the
// transfer ended normally (also after an interrupt); a caught error is
// raised again after the clean-up when rethrow is non-zero, else 0 is
// returned.
int32_t transfer_data(int32_t count, VariableRecord** variables, int32_t unit, int32_t flags,
                      const char* format, TransferInputCallback input_callback,
                      TransferLineCallback line_callback, int32_t reserved,
                      const StringDescriptor* prompt, int32_t rethrow);

// The standard input callback: reads the next record of the unit.
void fetch_input_record(int32_t element_index);

// Variable-length records: reads the byte count N in front of the record
// at the stream's position, checks it against the file's size and the
// trailing count, and leaves the stream at the record's data. Bad framing
// is message MC_BAD_RECORD_FRAMING.
int32_t read_length_prefixed_record();

// Empties elements n to the end of the current leaf (strings freed, other
// types zeroed).
void clear_unread_elements(int32_t n);

// Makes the current leaf, an undefined variable read into, a float scalar
// (only a whole variable can be undefined; an element inside a value is an
// internal error).
void make_float_target();

// Adds the leaves and elements a variable contributes to a transfer.
void count_transfer_elements(VariableRecord* variable, int32_t* leaf_count, int32_t* element_count);

// Moves one variable whose first element is at data (structures tag by tag).
void transfer_value(VariableRecord* variable, void* data);
