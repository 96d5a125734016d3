// The line-reading contract of the terminal and of file units.
#include "io/input_line.h"

#include <cstring>

#include "core/runtime/console_output.h"
#include "include/hook_table.h"
#include "core/runtime/messages.h"
#include "io/file_units.h"
#include "io/journal.h"
#include "include/message_codes.h"

char input_line_buffer[INPUT_LINE_BUFFER_SIZE];

InputLineRecord input_line_record = {
    0, 0, {0, 0, nullptr}, {0, 0, input_line_buffer}, INPUT_LINE_MAXIMUM, nullptr, 0,
};

namespace {

// Stands in for the front end's line reader when none is installed: reads
// standard input's stream into the input-line record. A line longer than
// the record holds is dropped with message MC_LINE_TOO_LONG and read as an empty line.
int32_t read_line_from_stream() {
    InputLineRecord& record = input_line_record;
    FILE* stream = record.stream != nullptr ? record.stream : stdin;
    if (record.prompt.length > 0 && record.terminal) {
        write_output_line(0, record.prompt.text, record.prompt.length);
        std::fflush(stdout);
    }
    if (!read_bounded_line(stream, record.line.text, record.maximum_length)) return 0;
    const size_t length = std::strlen(record.line.text);
    record.line.length = static_cast<uint16_t>(length);
    return 1;
}

}  // namespace

int32_t read_bounded_line(FILE* stream, char* text, int32_t maximum) {
    int32_t room = maximum + 2;   // the line, its newline and the NUL
    if (room > INPUT_LINE_BUFFER_SIZE) room = INPUT_LINE_BUFFER_SIZE;
    if (room < 2) room = 2;
    if (stream_read_line(text, room, stream) == nullptr) return 0;
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        text[--length] = '\0';
    } else if (static_cast<int32_t>(length) == room - 1) {
        int c;
        while ((c = std::getc(stream)) != EOF && c != '\n') {
        }
        raise_message(MC_LINE_TOO_LONG, MSG_CONTINUE, maximum);
        length = 0;
        text[0] = '\0';
    }
    if (static_cast<int32_t>(length) > maximum) text[maximum > 0 ? maximum : 0] = '\0';
    return 1;
}

namespace {

// The terminal read through the line reader (unit 0).
char* read_terminal_line(char* buffer, int32_t size, int32_t line_flags) {
    InputLineRecord& record = input_line_record;
    const bool redeliver = (record.flags & PENDING_REDELIVER) != 0;
    if (redeliver) {
        record.flags &= ~PENDING_REDELIVER;
    } else {
        record.flags &= ~(PENDING_LINE | PENDING_REDELIVER | PENDING_NOT_RECALLED | PENDING_NOT_JOURNALLED |
                          PENDING_COMMENT);
        if (line_flags & LINE_NOT_RECALLED) record.flags |= PENDING_NOT_RECALLED;
        if (line_flags & LINE_NOT_JOURNALLED) record.flags |= PENDING_NOT_JOURNALLED;
        if (line_flags & LINE_JOURNAL_AS_COMMENT) record.flags |= PENDING_COMMENT;
        record.line.text = input_line_buffer;
        record.line.length = 0;
        input_line_buffer[0] = '\0';
        int32_t limit = size < INPUT_LINE_MAXIMUM + 1 ? size : INPUT_LINE_MAXIMUM + 1;
        record.maximum_length = limit - 1;
    }
    int32_t answer = hook_table.read_line != nullptr
                         ? hook_read_line(redeliver ? 1 : 0, line_flags & LINE_READER_FLAG)
                         : read_line_from_stream();
    if (answer == 1) {
        record.flags |= PENDING_LINE;
        int32_t length = record.line.length;
        if (length > record.maximum_length) length = record.maximum_length;
        if (length > size - 1) length = size - 1;
        if (length < 0) length = 0;
        record.line.length = static_cast<uint16_t>(length);
        record.line.text[length] = '\0';
        std::memcpy(buffer, record.line.text, static_cast<size_t>(length) + 1);
        return buffer;
    }
    if (answer == 2) {
        record.flags |= PENDING_REDELIVER;
        std::strncpy(buffer, EVENT_SERVICE_LINE, static_cast<size_t>(size) - 1);
        buffer[size - 1] = '\0';
        return buffer;
    }
    return nullptr;
}

// Whether the stream has nothing more to read (the stream is left as it was).
bool stream_exhausted(FILE* stream) {
    int c = std::getc(stream);
    if (c == EOF) return true;
    std::ungetc(c, stream);
    return false;
}

}  // namespace

char* read_input_line(char* buffer, int32_t size, int32_t unit, FILE* stream, int32_t terminal_flag,
                      const char* prompt, int32_t line_flags) {
    journal_settle_line();
    if (buffer == nullptr || size < 2) return nullptr;

    if (unit == UNIT_FROM_STREAM && stream == stdin) unit = UNIT_STANDARD_INPUT;
    int32_t terminal = terminal_flag;
    if (unit != UNIT_FROM_STREAM) {
        // Units are read after unit_check; a unit that is not open reads nothing.
        if (!unit_check(0, unit, UNIT_NEED_INPUT)) return nullptr;
        const FileUnit* record = unit_table[unit];
        stream = record->stream;
        terminal = (record->flags & FU_TERMINAL) ? 1 : 0;
    }
    InputLineRecord& record = input_line_record;
    record.unit = static_cast<uint32_t>(unit);
    record.stream = stream;
    record.terminal = terminal;
    const char* prompt_text = prompt != nullptr ? prompt : "";
    record.prompt = StringDescriptor{static_cast<uint16_t>(std::strlen(prompt_text)), 0,
                                     const_cast<char*>(prompt_text)};

    if (unit == UNIT_STANDARD_INPUT) return read_terminal_line(buffer, size, line_flags);

    if (stream == nullptr) return nullptr;
    unsigned char& last = reinterpret_cast<unsigned char&>(buffer[size - 1]);
    last = 0xff;
    if (stream_read_line(buffer, size, stream) == nullptr) return nullptr;
    // A full buffer: the line fitted when it ends in its newline there, or
    // when the stream ends right after it.
    size_t length = std::strlen(buffer);
    bool line_ended = length > 0 && buffer[length - 1] == '\n';
    if (last == 0 && !line_ended && !stream_exhausted(stream)) {
        raise_message(MC_LINE_TOO_LONG, MSG_CONTINUE, size - 1);
        return nullptr;
    }
    return buffer;
}
