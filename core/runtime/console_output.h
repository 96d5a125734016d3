// The console output layer: a pending line that formatted pieces collect in,
// a pager that stops after each screenful, and a stack of up to five output
// sinks whose top receives the text. The bottom sink writes to the console.
#pragma once

#include <cstdint>

// Output flags given with every piece of text.
enum OutputFlags : int32_t {
    OUT_ERROR = 0x01,        // the error output unit rather than standard output
    OUT_FLUSH_FIRST = 0x02,  // write the pending text, ending its line, first
    OUT_END_LINE = 0x04,     // end of line after the text
    OUT_PAGED = 0x08,        // the pager may stop before it; resets the status word
    OUT_FORM_FEED = 0x10,    // form feeds in the text start a new page
    OUT_WRITE_NOW = 0x20,    // write the pending text now without ending the line
};

// A sink receives (flags, text, length); the text need not be NUL-terminated.
// Sinks are pushed by whoever captures output (builtins, external code, the
// front end), so they stay callbacks.
typedef void (*OutputSinkFunction)(int32_t flags, const char* text, int32_t length);

struct OutputSink {
    OutputSinkFunction write;
    uint8_t pop_before_message;   // popped by the message system before it prints
    uint8_t no_paging;            // never paged
};

constexpr int32_t OUTPUT_SINK_LIMIT = 5;

struct OutputSinkStack {
    int32_t count;                          // 1 .. 5
    OutputSink sinks[OUTPUT_SINK_LIMIT];    // sinks[0] is the terminal writer
};
extern OutputSinkStack output_sink_stack;

constexpr int32_t PENDING_LINE_SIZE = 4096;
extern char pending_line[PENDING_LINE_SIZE];
extern int32_t pending_length;

struct PagerState {
    int32_t line_count;     // lines on the current page; -1 after the quit key
    int32_t page_length;
    int16_t paging;         // the paging setting: off when 0
};
extern PagerState pager_state;

// Appends the formatted text to the pending line (see OutputFlags) and
// returns the number of characters formatted.
int32_t print_formatted(int32_t flags, const char* pattern, ...) __attribute__((format(printf, 2, 3)));

// Writes a text of the given length (pending text first).
void write_output_line(int32_t flags, const char* text, int32_t length);

// Hands text to the top sink, through the pager when paging applies.
// Returns 1 when the user quit paged output (nothing written), else 0.
int32_t page_output(int32_t flags, const char* text, int32_t length);

// Sink stack. A sixth sink and popping the terminal writer are refused with
// internal error MC_INTERNAL_ERROR (action 0); the stack stays valid.
void push_output_sink(OutputSinkFunction function, uint8_t pop_before_message, uint8_t no_paging);
extern "C" void push_output_function(OutputSinkFunction function);
OutputSinkFunction pop_output_sink();
void pop_flagged_output_sinks();

// True while the pager's quit key is in force.
bool output_cancelled();

// Starts a new page: line count 0, pending text dropped, page length from
// the terminal rows.
void reset_pager();

// The bottom sink: standard output, or standard error with OUT_ERROR.
void terminal_writer(int32_t flags, const char* text, int32_t length);

// Whether a console unit (0 standard input, -1 standard output, -2 error
// output) is a terminal. Defined by the file-unit layer, which keeps the
// console units, and bound when the engine library is linked
// (io/file_units.cpp).
bool console_unit_is_terminal(int32_t unit);
