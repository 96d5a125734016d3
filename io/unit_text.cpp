// Text and byte output to file units outside the transfer engine.
#include "io/unit_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/messages.h"
#include "io/file_units.h"
#include "include/message_codes.h"

namespace {

bool is_console_output(int32_t unit) { return unit == UNIT_STANDARD_OUTPUT || unit == UNIT_ERROR_OUTPUT; }

int32_t console_flags(int32_t unit) { return unit == UNIT_ERROR_OUTPUT ? OUT_ERROR : 0; }

FILE* output_stream_of(const FileUnit* record) {
    return (record->flags & FU_OUTPUT_STREAM) && record->output_stream != nullptr ? record->output_stream
                                                                                : record->stream;
}

// Writes length characters to the unit: the console units through the
// console output layer, others to their stream (a failure is MC_WRITE_FAILED).
void put_text(int32_t unit, const char* text, int32_t length) {
    if (length <= 0) return;
    if (is_console_output(unit)) {
        write_output_line(console_flags(unit), text, length);
        return;
    }
    FileUnit* record = unit_record(unit);
    FILE* stream = record != nullptr ? output_stream_of(record) : nullptr;
    if (stream == nullptr ||
        std::fwrite(text, 1, static_cast<size_t>(length), stream) != static_cast<size_t>(length))
        raise_message(MC_WRITE_FAILED, MSG_ERROR | MSG_SYSTEM_ERROR, record != nullptr ? record->name : "");
}

void put_newline(int32_t unit) {
    if (is_console_output(unit)) {
        write_output_line(console_flags(unit) | OUT_END_LINE, "", 0);
        return;
    }
    put_text(unit, "\n", 1);
}

// The positioning modes: the line is ended, the stream flushed, and the
// position stored or taken up.
void position_mode(OutputLineState* state, int32_t flags, int32_t* position) {
    int32_t unit = state->unit;
    unit_check(MSG_ERROR, unit, UNIT_NEED_OUTPUT);
    if (state->column != 0) {
        put_newline(unit);
        // The new line starts at column 0, so the next text needs no
        // newline or blank of its own.
        state->column = 0;
    }
    FileUnit* record = unit_record(unit);
    FILE* stream = output_stream_of(record);
    if (stream != nullptr) std::fflush(stream);
    if (flags & TEXT_STORE_POSITION) {
        off_t at = stream != nullptr ? ftello(stream) : -1;
        if (at < 0) {
            raise_error(MC_POSITION_FAILED, MSG_ERROR | MSG_SYSTEM_ERROR, unit);
        }
        *position = static_cast<int32_t>(at);
        return;
    }
    if (stream == nullptr || fseeko(stream, static_cast<off_t>(*position), SEEK_SET) != 0) {
        raise_error(MC_POSITION_FAILED, MSG_ERROR | MSG_SYSTEM_ERROR, unit);
    }
    record->last_direction = 0;
}

}  // namespace

void unit_write_text(OutputLineState* state, int32_t flags, const char* format, ...) {
    if (flags & (TEXT_STORE_POSITION | TEXT_MOVE_TO_POSITION)) {
        position_mode(state, flags, reinterpret_cast<int32_t*>(const_cast<char*>(format)));
        return;
    }
    const int32_t unit = state->unit;
    if (!is_console_output(unit)) unit_check(MSG_ERROR, unit, UNIT_NEED_OUTPUT);

    // 1. The text.
    char local[1024];
    std::vector<char> large;
    const char* text = nullptr;
    int32_t length = 0;
    va_list arguments;
    va_start(arguments, format);
    if (format != nullptr) {
        va_list again;
        va_copy(again, arguments);
        int count = std::vsnprintf(local, sizeof local, format, arguments);
        if (count < 0) count = 0;
        if (count < static_cast<int>(sizeof local)) {
            text = local;
        } else {
            large.resize(static_cast<size_t>(count) + 1);
            std::vsnprintf(large.data(), large.size(), format, again);
            text = large.data();
        }
        va_end(again);
        length = count;
    } else {
        text = va_arg(arguments, const char*);
        if (text == nullptr) text = "";
        length = static_cast<int32_t>(std::strlen(text));
    }
    va_end(arguments);

    const bool with_prefix = (flags & TEXT_PREFIX) && state->prefix != nullptr && state->prefix_length > 0;
    int32_t column = state->column;
    auto start_line = [&]() {
        put_newline(unit);
        column = 0;
        if (with_prefix) {
            put_text(unit, state->prefix, state->prefix_length);
            column = state->prefix_length;
        }
    };

    // 2. A new line when asked for, or when the text would pass the width.
    bool started = false;
    bool passes_width = state->line_width > 0 && column + length > state->line_width;
    if (column != 0 && ((flags & TEXT_NEW_LINE_BEFORE) || (passes_width && !(flags & TEXT_NO_WRAP)))) {
        start_line();
        started = true;
    }
    // 3. One blank between items on the same line.
    if (!started && column != 0 && !(flags & TEXT_NO_BLANK)) {
        put_text(unit, " ", 1);
        column += 1;
    }
    // 4. The text, broken at the split width.
    const int32_t split = state->split_width;
    int32_t done = 0;
    while (done < length) {
        int32_t rest = length - done;
        int32_t room = split > 0 ? split - column : rest;
        if (room <= 0) {
            start_line();
            room = split - column;
            if (room <= 0) room = rest;   // a prefix as wide as the split width
        }
        int32_t piece = rest < room ? rest : room;
        put_text(unit, text + done, piece);
        column += piece;
        done += piece;
        if (split > 0 && column >= split) start_line();
    }
    // 5. The end of the line.
    if ((flags & TEXT_NEW_LINE_AFTER) && column != 0) {
        put_newline(unit);
        column = 0;
    }
    // 6.
    state->column = column;
}

void unit_write_block(int32_t unit, const void* bytes, int32_t count) {
    if (count <= 0) return;
    if (is_console_output(unit)) {
        write_output_line(console_flags(unit), static_cast<const char*>(bytes), count);
        return;
    }
    unit_check(MSG_ERROR, unit, UNIT_NEED_OUTPUT);
    FileUnit* record = unit_record(unit);
    FILE* stream = output_stream_of(record);
    if (stream == nullptr || std::fwrite(bytes, 1, static_cast<size_t>(count), stream) != static_cast<size_t>(count))
        raise_message(MC_WRITE_FAILED, MSG_ERROR | MSG_SYSTEM_ERROR, record->name);
}
