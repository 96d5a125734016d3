// The one way the system reads a line of text: from the terminal through
// the front end's line reader, or from any other unit or stream with a
// bounded line read. A terminal line becomes the pending line, which is
// settled (journalled, added to the recall history) before the next read.
#pragma once

#include <cstdint>
#include <cstdio>

#include "include/types.h"

// PendingLineFlags: the state of the pending terminal line.
enum PendingLineFlags : uint32_t {
    PENDING_REDELIVER = 0x01,       // the last read returned the event-service line;
                                    // the held terminal line comes with the next read
    PENDING_LINE = 0x02,            // a terminal line has been read and not yet settled
    PENDING_NOT_RECALLED = 0x04,    // not added to the recall history
    PENDING_NOT_JOURNALLED = 0x08,  // not written to the journal
    PENDING_COMMENT = 0x10,         // journalled behind the comment prefix
};

// Line flags of read_input_line.
enum InputLineFlags : int32_t {
    LINE_NOT_RECALLED = 0x01,
    LINE_NOT_JOURNALLED = 0x02,
    LINE_JOURNAL_AS_COMMENT = 0x04,
    LINE_READER_FLAG = 0x10,        // passed to the front end's line reader
};

// The pending line: at most 510 characters in a 512-byte buffer.
constexpr int32_t INPUT_LINE_BUFFER_SIZE = 512;
constexpr int32_t INPUT_LINE_MAXIMUM = 510;

// The record of the line being read, shared with the front end's line
// reader: read_input_line sets the prompt, the line's text (the buffer) and
// the maximum before it calls the reader, which writes the line's text and
// length and answers 1 (a line), 2 (a widget event is waiting) or 0 (end of
// input).
struct InputLineRecord {
    uint32_t flags;            // PendingLineFlags
    uint32_t unit;             // the unit of the current read
    StringDescriptor prompt;   // not owned
    StringDescriptor line;     // its text is input_line_buffer
    int32_t maximum_length;    // the caller's size less one, at most 510
    FILE* stream;              // the stream of the current read
    int32_t terminal;          // the terminal flag of the current read
};
extern InputLineRecord input_line_record;
extern char input_line_buffer[INPUT_LINE_BUFFER_SIZE];

// The fixed statement that serves pending widget events; a read that the
// line reader ends with 2 returns it instead of the user's line.
constexpr const char* EVENT_SERVICE_LINE = "WIDGET_PROCESS_EVENTS";

// Reads one line into buffer (size bytes) from the unit (0: the terminal
// through HOOK_READ_LINE; UNIT_FROM_STREAM: the stream argument with the
// terminal flag, the terminal when it is standard input's stream). Returns
// buffer, or null at end of input, on an error, or after message MC_LINE_TOO_LONG for a
// line that does not fit (the rest of it stays in the stream). Lines from
// streams keep their newline; a CR LF line end is read as a newline.
char* read_input_line(char* buffer, int32_t size, int32_t unit, FILE* stream, int32_t terminal_flag,
                      const char* prompt, int32_t line_flags);

// Reads one line of at most maximum characters from the stream into text
// (room for maximum + 2 bytes, the line end and the NUL; at most
// INPUT_LINE_BUFFER_SIZE are used), without its line end. A longer line is
// dropped with message MC_LINE_TOO_LONG and read as the empty line. 0 at
// the end of the stream.
int32_t read_bounded_line(FILE* stream, char* text, int32_t maximum);

// Every read first settles the pending line (journal_settle_line,
// io/journal.h): the line goes into the journal when one is open, then to
// HOOK_ADD_HISTORY when it is not blank and is to be recalled.
