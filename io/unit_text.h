// Text and byte output to a file unit's stream outside the transfer engine:
// a writer that keeps the output column, separates items by blanks, starts
// new lines when a text does not fit and breaks long texts with a
// continuation prefix; and a raw byte writer.
#pragma once

#include <cstdint>

// The line state of one writer (owned by its caller).
struct OutputLineState {
    int32_t unit;
    int32_t column;          // characters on the current line
    int32_t line_width;      // a text that would pass it starts a new line
    const char* prefix;      // continuation prefix (may be null)
    int32_t prefix_length;   // shorter than the split width
    int32_t split_width;     // texts are broken at this column (0: never)
};

// Flags of unit_write_text.
enum UnitTextFlags : int32_t {
    TEXT_NEW_LINE_BEFORE = 0x01,   // start a new line first (when the column is not 0)
    TEXT_NEW_LINE_AFTER = 0x02,    // end the line after the text (when the column is not 0)
    TEXT_NO_BLANK = 0x04,          // no blank between this text and the previous one
    TEXT_NO_WRAP = 0x08,           // no new line when the text passes the line width
    TEXT_PREFIX = 0x10,            // new lines started here begin with the prefix
    TEXT_STORE_POSITION = 0x20,    // end the line, flush, store the file position
    TEXT_MOVE_TO_POSITION = 0x40,  // end the line, flush, move to a stored position
};
constexpr int32_t TEXT_OWN_LINE = TEXT_NEW_LINE_BEFORE | TEXT_NEW_LINE_AFTER;

// With a format the text is the formatted result; with a null format the
// first further argument is the text (never interpreted). In the
// positioning modes the format argument points to the int32_t position
// instead (pass it cast to const char*). Units -1 and -2 write through the
// console output layer. A failed write is message MC_WRITE_FAILED (action 2, with the
// system error); a failed move MC_POSITION_FAILED. The column is not updated when a write
// fails.
void unit_write_text(OutputLineState* state, int32_t flags, const char* format, ...);

// Writes count bytes to the unit's stream; fewer written is message MC_WRITE_FAILED.
void unit_write_block(int32_t unit, const void* bytes, int32_t count);
