// The console output layer: pending line, pager and output sinks.
#include "core/runtime/console_output.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/runtime/front_end_services.h"
#include "include/hook_table.h"
#include "core/runtime/messages.h"

// Carries text from formatted prints and whole-line writes to the sink on top of a stack.
// print_formatted gathers pieces in pending_line until a flag asks for a write or the buffer is
// full, while write_output_line sends what is pending and then its own text. Both go through
// page_output, which passes text straight on or, when paging applies, stops for a key after each
// page. The line count ties the calls together: once the quit key has set it to -1, paged text is
// dropped until reset_pager clears it.
OutputSinkStack output_sink_stack = {1, {{terminal_writer, 0, 0}}};

char pending_line[PENDING_LINE_SIZE];
int32_t pending_length = 0;

// Line count 0, page length 21 and paging on; 21 is what reset_pager computes for 24 rows.
PagerState pager_state = {0, 21, 1};

namespace {

// True while the last text handed to a sink did not end its line, so that a
// later flush can end that line even when nothing is pending.
bool output_line_open = false;

// The pager's fixed texts. The prompt is exactly PROMPT_WIDTH characters.
constexpr int32_t PROMPT_WIDTH = 42;
constexpr char PAGER_PROMPT[] = "----- more: space, return, q, ? help -----";
// prompt_for_more copies and erases PROMPT_WIDTH bytes, so a prompt of another length must not
// compile.
static_assert(sizeof PAGER_PROMPT - 1 == PROMPT_WIDTH);
constexpr const char* PAGER_SEPARATOR = "----------------------------------------";
constexpr const char* PAGER_HELP[5] = {
    "space          show the next page",
    "return         show one more line",
    "q or Q         stop this listing",
    "? h or H       show this help",
    "any other key  ask again",
};
// Written after a piece that ended at a form feed.
constexpr const char* FORM_FEED_TEXT = "";

void write_to_sink(int32_t flags, const char* text, int32_t length) {
    const OutputSink& top = output_sink_stack.sinks[output_sink_stack.count - 1];
    // The order matters: text opens the line, then an end-of-line flag on the same call closes it
    // again. An empty text without that flag leaves the state as it was.
    if (length > 0) output_line_open = true;
    if (flags & OUT_END_LINE) output_line_open = false;
    top.write(flags, text, length);
}

void write_fixed_line(int32_t flags, const char* text) {
    // Goes past page_output, so help and separator lines neither count towards the page nor cause
    // another prompt. Of the caller's flags only the choice of unit is kept.
    write_to_sink((flags & OUT_ERROR) | OUT_END_LINE, text, static_cast<int32_t>(std::strlen(text)));
}

int32_t terminal_columns() {
    // The fallback also keeps page_output from dividing by zero when the width is unknown.
    return terminal_size.columns > 0 ? terminal_size.columns : 80;
}

// Shows the prompt and reads keys until one of them decides. Returns false
// when the user quit.
bool prompt_for_more(int32_t flags) {
    int32_t indent = (terminal_columns() - PROMPT_WIDTH) / 2;
    // 80 columns give an indent of 19; 200 would give 79 and are cut to the 64 that line has room
    // for. A negative value must not reach memset as a length.
    if (indent > 64 || indent < 0) indent = 64;
    char line[64 + PROMPT_WIDTH + 3];
    for (;;) {
        std::memset(line, ' ', indent);
        std::memcpy(line + indent, PAGER_PROMPT, PROMPT_WIDTH);
        write_to_sink(flags & OUT_ERROR, line, indent + PROMPT_WIDTH);
        int32_t key = hook_read_key(1);
        // Overwrite the prompt and return to the start of its line.
        line[0] = '\r';
        // Return, blanks, return: with an indent of 19 that is 1 + 61 + 1 = 63 bytes. The largest
        // case, 108 bytes, fits the 109 of line.
        std::memset(line + 1, ' ', indent + PROMPT_WIDTH);
        line[indent + PROMPT_WIDTH + 1] = '\r';
        write_to_sink(flags & OUT_ERROR, line, indent + PROMPT_WIDTH + 2);
        // The line is blank again, although write_to_sink has just marked it open; left open, a
        // later flush would add an empty line.
        output_line_open = false;
        switch (key) {
        case '\n':
        case '\r':
            // Room for one more line: 21 becomes 20, and the next piece brings the count back to
            // the limit. The prompt appears only at a count of 1 or more, so this cannot produce
            // the -1 that means quit.
            pager_state.line_count -= 1;
            return true;
        case ' ':
        case 0:   // no key reader: go on without stopping
            pager_state.line_count = 0;
            return true;
        case '?':
        case 'H':
        case 'h':
            write_fixed_line(flags, PAGER_SEPARATOR);
            for (const char* help : PAGER_HELP) write_fixed_line(flags, help);
            write_fixed_line(flags, PAGER_SEPARATOR);
            break;
        case 'Q':
        case 'q':
            pager_state.line_count = -1;
            last_message_state.status = 1;
            return false;
        default:
            break;
        }
    }
}

// Writes the pending text (ending its line when asked) and empties it.
void flush_pending(int32_t flags, bool end_line) {
    // The caller's end-of-line flag belongs to its own text, not to the pending text; end_line
    // alone decides here.
    int32_t write_flags = flags & ~(OUT_FLUSH_FIRST | OUT_END_LINE | OUT_WRITE_NOW);
    if (end_line) {
        // With nothing pending, an end of line is still owed if earlier text left the line open;
        // otherwise it would print a blank line.
        if (pending_length == 0 && !output_line_open) return;
        write_flags |= OUT_END_LINE;
    } else if (pending_length == 0) {
        return;
    }
    int32_t length = pending_length;
    // Emptied before the call, so that a flush made from inside a sink does not send the same text
    // again.
    pending_length = 0;
    page_output(write_flags, pending_line, length);
}

// Appends text to the pending line; text that does not fit is written out
// (without ending the line) so that nothing is lost.
void append_pending(int32_t flags, const char* text, int32_t length) {
    // Strictly less, to keep a byte for the terminator: 4000 pending plus 95 fits, plus 96 does
    // not.
    if (pending_length + length < PENDING_LINE_SIZE) {
        std::memcpy(pending_line + pending_length, text, length);
        pending_length += length;
        pending_line[pending_length] = '\0';
        return;
    }
    flush_pending(flags, false);
    if (length < PENDING_LINE_SIZE) {
        std::memcpy(pending_line, text, length);
        pending_length = length;
        pending_line[pending_length] = '\0';
        return;
    }
    // Too long even for the empty buffer, so it goes out directly. print_formatted sends the line
    // end afterwards, with an empty pending text.
    page_output(flags & ~(OUT_FLUSH_FIRST | OUT_END_LINE | OUT_WRITE_NOW), text, length);
}

}  // namespace

void terminal_writer(int32_t flags, const char* text, int32_t length) {
    FILE* stream = (flags & OUT_ERROR) ? stderr : stdout;
    if (length > 0) std::fwrite(text, 1, length, stream);
    if (flags & OUT_END_LINE) std::fputc('\n', stream);
    // Flushed each time, so that a prompt without a line end is visible before the key is read.
    std::fflush(stream);
}

int32_t print_formatted(int32_t flags, const char* pattern, ...) {
    // Cleared before anything is written, because the flush below can already set it to 1 when the
    // user quits.
    if (flags & OUT_PAGED) last_message_state.status = 0;
    if (flags & OUT_FLUSH_FIRST) flush_pending(flags, true);

    char local[1024];
    va_list arguments;
    va_start(arguments, pattern);
    va_list again;
    // The first formatting pass uses up its argument list; a second pass needs a copy.
    va_copy(again, arguments);
    int count = std::vsnprintf(local, sizeof local, pattern, arguments);
    va_end(arguments);
    if (count < 0) count = 0;
    // count leaves out the terminator: 1023 characters fit in local, 1024 need the second pass.
    if (count < static_cast<int>(sizeof local)) {
        append_pending(flags, local, count);
    } else {
        std::vector<char> large(static_cast<size_t>(count) + 1);
        std::vsnprintf(large.data(), large.size(), pattern, again);
        append_pending(flags, large.data(), count);
    }
    va_end(again);

    if (flags & (OUT_END_LINE | OUT_WRITE_NOW)) {
        int32_t length = pending_length;
        pending_length = 0;
        page_output(flags & ~OUT_FLUSH_FIRST, pending_line, length);
    }
    return count;
}

void write_output_line(int32_t flags, const char* text, int32_t length) {
    if (flags & OUT_PAGED) last_message_state.status = 0;
    // Pending text goes first to keep the order; unless OUT_FLUSH_FIRST is given, the new text
    // continues on its line.
    if (pending_length > 0 || (flags & OUT_FLUSH_FIRST)) flush_pending(flags, (flags & OUT_FLUSH_FIRST) != 0);
    if (length != 0 || (flags & OUT_END_LINE)) page_output(flags & ~OUT_FLUSH_FIRST, text, length);
}

int32_t page_output(int32_t flags, const char* text, int32_t length) {
    const OutputSink& top = output_sink_stack.sinks[output_sink_stack.count - 1];
    // Standard input must be a terminal too, since the prompt waits for a key.
    bool paging = pager_state.paging != 0 && (flags & OUT_PAGED) && !top.no_paging &&
                  console_unit_is_terminal(0) && console_unit_is_terminal((flags & OUT_ERROR) ? -2 : -1);
    if (!paging) {
        write_to_sink(flags, text, length);
        return 0;
    }
    if (pager_state.line_count < 0) {
        last_message_state.status = 1;
        return 1;
    }
    int32_t position = 0;
    std::vector<char> piece;
    do {
        // A page length of 0 or less, as reset_pager sets for a single row, turns the prompt off.
        if (pager_state.page_length > 0 && pager_state.line_count >= pager_state.page_length &&
            !prompt_for_more(flags))
            return 1;
        int32_t piece_length = length - position;
        bool form_feed = false;
        if (flags & OUT_FORM_FEED) {
            const void* found = std::memchr(text + position, '\f', piece_length);
            if (found) {
                // The piece includes its form feed: "ab\fcd" gives "ab\f", written as "ab" and a
                // newline, then "cd".
                piece_length = static_cast<int32_t>(static_cast<const char*>(found) - (text + position)) + 1;
                form_feed = true;
            }
        }
        const char* piece_text = text + position;
        if (form_feed) {
            piece.assign(piece_text, piece_text + piece_length);
            piece[piece_length - 1] = '\n';
            piece_text = piece.data();
            // Marks the page as full, so the prompt comes before the next piece, or before the
            // next paged text if this was the last.
            pager_state.line_count = pager_state.page_length;
        }
        write_to_sink(flags, piece_text, piece_length);
        // Counts screen rows by width: at 80 columns, 200 characters count as 3 and an empty text
        // as 1.
        pager_state.line_count += piece_length / terminal_columns() + 1;
        if (form_feed) write_fixed_line(flags, FORM_FEED_TEXT);
        position += piece_length;
    } while (position < length);
    return 0;
}

void push_output_sink(OutputSinkFunction function, uint8_t pop_before_message, uint8_t no_paging) {
    if (output_sink_stack.count >= OUTPUT_SINK_LIMIT) {
        raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "too many output sinks");
        return;
    }
    output_sink_stack.sinks[output_sink_stack.count++] = OutputSink{function, pop_before_message, no_paging};
}

extern "C" void push_output_function(OutputSinkFunction function) {
    push_output_sink(function, 0, 0);
}

OutputSinkFunction pop_output_sink() {
    if (output_sink_stack.count <= 1) {
        raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "the terminal output cannot be removed");
        return nullptr;
    }
    return output_sink_stack.sinks[--output_sink_stack.count].write;
}

void pop_flagged_output_sinks() {
    // Stops at the first unflagged sink; a flagged one beneath it stays. The terminal writer is
    // never removed.
    while (output_sink_stack.count > 1 &&
           output_sink_stack.sinks[output_sink_stack.count - 1].pop_before_message)
        --output_sink_stack.count;
}

bool output_cancelled() { return pager_state.line_count == -1; }

void reset_pager() {
    pager_state.line_count = 0;
    pending_length = 0;
    int32_t rows = terminal_size.lines;
    // 24 rows give 21, 3 rows give 2.
    pager_state.page_length = rows > 3 ? rows - 3 : rows - 1;
}
