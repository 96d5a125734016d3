// The data-transfer engine.
#include "io/transfer.h"

#include <locale.h>
#include <rpc/types.h>
#include <rpc/xdr.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/session/signals.h"
#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/heap.h"
#include "core/runtime/front_end_services.h"
#include "include/hook_table.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/variables.h"
#include "io/file_units.h"
#include "io/formats.h"
#include "io/input_line.h"
#include "core/runtime/number_scan.h"
#include "io/xdr_codecs.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

// The one text line shared by output and input. On output, length counts the characters in front
// of the cursor. On input it counts those from the cursor to the end of the record. Code that
// moves the cursor must change length in the same step.
TransferLine transfer_line = {{}, 0, transfer_line.buffer, transfer_line.buffer + TRANSFER_LINE_LIMIT};
// The state of the transfer now running, which the handlers and callbacks read instead of taking
// arguments. transfer_data fills it afresh for each call and puts the enclosing transfer's copy
// back when it leaves.
TransferState transfer_state = {};

// Characters passed over in front of a number. A run of them counts as one separator, so ",, 3"
// yields 3 and no empty field.
const char free_input_skip_set[] = " \t,";
// Characters that end a number field. The reader stops in front of one, and the skip for the next
// element then takes it away.
const char free_input_stop_set[] = " \t,";

namespace {

TransferLine& line = transfer_line;
TransferState& state = transfer_state;

// The size handed to the line reader: the line, its end-of-line character
// and the NUL.
constexpr int32_t INPUT_RECORD_SIZE = TRANSFER_LINE_LIMIT + 1;
// Line flags of record reads: not recalled, journalled behind the comment prefix.
constexpr int32_t INPUT_RECORD_LINE_FLAGS = LINE_NOT_RECALLED | LINE_JOURNAL_AS_COMMENT;

// ---------------------------------------------------------------------------
// Number text in the C locale
// ---------------------------------------------------------------------------
locale_t c_locale() {
    // Built at the first call and kept for the life of the process. If newlocale fails, the null
    // result makes CLocaleScope leave the current locale alone.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches the calling thread to the C locale for the life of the object. Under a locale with a
// decimal comma, strtod would stop at the point of "3.14" and yield 3, and printed reals would
// carry commas.
class CLocaleScope {
public:
    CLocaleScope() : previous_(c_locale() ? uselocale(c_locale()) : static_cast<locale_t>(nullptr)) {}
    ~CLocaleScope() {
        // A null previous_ means that no switch took place, so there is nothing to put back.
        if (previous_) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

bool interrupt_requested() {
    return poll_interrupt(0) != 0;
}

int32_t transfer_mode() { return state.flags & TM_MODE_MASK; }
bool is_input_transfer() { return (state.flags & TF_INPUT) != 0; }

ArrayDescriptor* descriptor_of(const VariableRecord* variable) {
    // Null for a scalar, which is why callers also use the result as their test for an array.
    return is_array(variable) ? variable->value.array.descriptor : nullptr;
}

void count_unit_element() {
    if (state.file_unit != nullptr) state.file_unit->transfer_count++;
}

// ---------------------------------------------------------------------------
// Output lines
// ---------------------------------------------------------------------------

// Ends the line: a newline when wanted, then the line callback.
void end_output_line() {
    // The newline goes into the line and its length before the callback sees it. Nothing is reset
    // here: callers append again straight after the call, so the line callback has to leave the
    // cursor and length at the start of an empty line.
    if (state.append_newline) {
        *line.cursor++ = '\n';
        line.length++;
    }
    state.line_callback();
}

// Appends count characters at the cursor.
void append_text(const char* text, int32_t count) {
    // Room is not checked and no NUL is added, so the caller must first make sure that count
    // characters fit behind the cursor.
    std::memcpy(line.cursor, text, static_cast<size_t>(count));
    line.cursor += count;
    line.length += count;
}

// A structure's brace, after ending a line that has no room for it.
void append_structure_mark(char mark) {
    // With line_width 79 and 78 characters present, 78 + 1 reaches the width, so the line ends
    // before the brace. An empty line is never ended here, which keeps a tiny width from producing
    // blank lines.
    if (line.length > 0 && line.length + 1 >= state.line_width) end_output_line();
    append_text(&mark, 1);
}

// The printable name of a pointer or object reference.
const char* heap_reference_text(HeapId id, bool is_pointer, char* scratch, size_t size) {
    {
        // A name that the heap supplies wins. Otherwise the text is built in scratch, for example
        // "<null pointer>" for id 0 or "<object 12>" for id 12, so the result must not be used
        // after scratch is gone.
        const char* name = heap_var_name(id, is_pointer ? 1 : 0, 1);
        if (name != nullptr) return name;
    }
    const char* kind = is_pointer ? "pointer" : "object";
    if (id == 0) std::snprintf(scratch, size, "<null %s>", kind);
    else std::snprintf(scratch, size, "<%s %u>", kind, id);
    return scratch;
}

// Copies the bytes rather than casting the pointer, so the element's address needs no particular
// alignment.
template <typename T> T element_value(const char* element) {
    T value;
    std::memcpy(&value, element, sizeof value);
    return value;
}

// Renders one number element at the cursor through its type's format text
// (integers as int, reals as double, complex values as two doubles).
void render_number(int32_t type, const char* element) {
    const char* format = type_format_texts[type];
    char* out = line.cursor;
    // Room reaches to the end of the whole buffer, not to line_width. The caller has already
    // decided on the line break from the type's field width.
    size_t room = static_cast<size_t>(line.buffer + TRANSFER_LINE_SIZE - out);
    int written = 0;
    switch (type) {
    case TYPE_BYTE: written = std::snprintf(out, room, format, int{element_value<uint8_t>(element)}); break;
    case TYPE_INT16: written = std::snprintf(out, room, format, int{element_value<int16_t>(element)}); break;
    case TYPE_INT32: written = std::snprintf(out, room, format, int{element_value<int32_t>(element)}); break;
    case TYPE_FLOAT: written = std::snprintf(out, room, format, double{element_value<float>(element)}); break;
    case TYPE_DOUBLE: written = std::snprintf(out, room, format, element_value<double>(element)); break;
    case TYPE_COMPLEX: {
        ComplexFloat c = element_value<ComplexFloat>(element);
        written = std::snprintf(out, room, format, double{c.re}, double{c.im});
        break;
    }
    case TYPE_DOUBLE_COMPLEX: {
        ComplexDouble c = element_value<ComplexDouble>(element);
        written = std::snprintf(out, room, format, c.re, c.im);
        break;
    }
    default: raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "free-format output of this type");
    }
    // snprintf returns the length it wanted, which can exceed what it stored. With room for 10 and
    // 15 wanted, 9 characters and a NUL were stored, so 9 is counted and the cursor lands on the
    // NUL.
    if (written < 0) written = 0;
    if (static_cast<size_t>(written) >= room) written = static_cast<int>(room - 1);
    line.cursor += written;
    line.length += written;
}

// ---------------------------------------------------------------------------
// Handlers of the modes
// ---------------------------------------------------------------------------

// TM_FREE_OUT
void write_free_elements() {
    // Writes the current leaf as text, breaking lines by width and, for arrays, by dimension.
    // Scalars leave their text in the unfinished line, so several scalar arguments share a line
    // until an array, the width or the end of transfer_data closes it.
    VariableRecord* variable = state.variable;
    const int32_t type = variable->type;
    if (type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, variable, MSG_ERROR);
    if (type == TYPE_STRUCTURE || type >= TYPE_COUNT)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "structure in the free-format writer");

    ArrayDescriptor* descriptor = descriptor_of(variable);
    const bool array = descriptor != nullptr;
    // Once line_boundary_seen is set, an array starts on its own line instead of following text
    // left by earlier arguments.
    if (array && state.line_boundary_seen && line.length > 0) end_output_line();

    // Rows are runs of the first dimension, planes runs of the first two.
    int32_t row = 1;
    // Dimensions 3, 2 and 4 give row 3 and plane 6. The line ends after each third element, and
    // after elements 6, 12 and 18 a second call adds an empty line between planes. Element 24 is
    // the last and ends just its own line. Extents of zero or less count as 1, so the remainders
    // below never divide by zero.
    int32_t plane = 1;
    if (array) {
        row = descriptor->dimensions[0] > 0 ? descriptor->dimensions[0] : 1;
        int32_t second = descriptor->dimension_count >= 2 ? descriptor->dimensions[1] : 1;
        plane = row * (second > 0 ? second : 1);
    }
    const int32_t count = state.element_count;
    const int32_t size = state.element_size;
    char name_scratch[64];
    for (int32_t i = 0; i < count; ++i) {
        const char* element = state.data + static_cast<int64_t>(i) * size;
        state.element_cursor = const_cast<char*>(element);
        const StringDescriptor* string = nullptr;
        const char* name = nullptr;
        bool separator = false;
        int32_t width;
        if (type == TYPE_STRING) {
            string = reinterpret_cast<const StringDescriptor*>(element);
            // Strings have no field width to hold them apart, so inside arrays and structures a
            // blank goes between them. The test comes before the line break below, so a string
            // moved to a new line keeps its leading blank.
            separator = (array || state.inside_structure) && line.length > 0;
            // Checked before anything is appended, because append_text does not look at the room
            // left.
            if (string->length >= FREE_OUTPUT_STRING_LIMIT)
                raise_message(MC_STRING_TOO_LONG, MSG_IO_ERROR,
                              "free-format output takes at most 32766 characters");
            width = string->length + (separator ? 1 : 0);
        } else if (type == TYPE_POINTER || type == TYPE_OBJECT) {
            HeapId id = *reinterpret_cast<const HeapId*>(element);
            name = heap_reference_text(id, type == TYPE_POINTER, name_scratch, sizeof name_scratch);
            width = static_cast<int32_t>(std::strlen(name));
            if (width > TRANSFER_LINE_LIMIT) width = TRANSFER_LINE_LIMIT;
        } else {
            width = type_field_widths[type];
        }
        // With line_width 79 and 70 characters present, a field of 9 makes 79 and moves to a new
        // line, while one of 8 makes 78 and stays. An element wider than a whole line is still
        // written when the line is empty.
        if (line.length > 0 && line.length + width >= state.line_width) end_output_line();
        if (string != nullptr) {
            // A separator never pushes a line past the buffer.
            if (separator && line.length + width > TRANSFER_LINE_LIMIT) separator = false;
            if (separator) append_text(" ", 1);
            if (string->length > 0 && string->text != nullptr) append_text(string->text, string->length);
        } else if (name != nullptr) {
            append_text(name, width);
        } else {
            render_number(type, element);
        }
        count_unit_element();
        // The row and plane breaks and the interrupt poll apply to arrays alone.
        if (!array) continue;
        if (i == count - 1) {
            end_output_line();
        } else if ((i + 1) % row == 0) {
            end_output_line();
            if ((i + 1) % plane == 0) end_output_line();
        }
        // Polled after each array element, so a long listing can be stopped. The flag makes
        // transfer_value and run_arguments return without starting further values.
        if (interrupt_requested()) {
            state.interrupted = true;
            return;
        }
    }
}

// strchr also finds the terminating NUL of the set, so without the first test the end of the line
// would count as a separator.
bool in_set(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

void advance_cursor(int32_t n) {
    line.cursor += n;
    line.length -= n;
}

// A 32-bit integer as the "%d" conversion reads it; values beyond the range
// keep their low-order bits.
bool scan_integer(const char* text, int32_t* value) {
    // Digits are gathered in unsigned arithmetic, where overflow wraps by definition: "4294967297"
    // gives 1. Reading stops at the first other character, so "12.7" gives 12. A sign without a
    // digit after it is a failure, and value is then left untouched.
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    uint32_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) magnitude = magnitude * 10u + static_cast<uint32_t>(*p - '0');
    *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return true;
}

bool scan_real(char* text, double* value) {
    // The text is handed over writable, and prepare_number_text and restore_number_text run as a
    // pair even when no number is found. The comparison at the end uses just the pointers: if
    // strtod did not move, nothing was converted.
    prepare_number_text(text, 0);
    char* end = nullptr;
    *value = std::strtod(text, &end);
    restore_number_text();
    return end != text;
}

bool scan_single(char* text, float* value) {
    // Converts straight to float instead of narrowing a double, which would round twice and could
    // differ in the last bit.
    prepare_number_text(text, 0);
    char* end = nullptr;
    *value = std::strtof(text, &end);
    restore_number_text();
    return end != text;
}

// A parenthesised pair, or one value as the real part. pair is set when two
// values were read.
bool scan_complex(char* text, ComplexDouble* value, bool* pair) {
    *pair = false;
    // The pair form is tried first. "(1, 2)" yields both parts and sets pair. When one value
    // matches it becomes the real part, and when none does the text is tried again as a plain
    // real. In both those cases the imaginary part stays 0 and pair stays false.
    value->re = value->im = 0;
    prepare_number_text(text, 1);
    double re = 0, im = 0;
    int found = std::sscanf(text, SCAN_PAIR, &re, &im);
    restore_number_text();
    if (found == 2) {
        *pair = true;
        value->re = re;
        value->im = im;
        return true;
    }
    if (found == 1) {
        value->re = re;
        return true;
    }
    double single = 0;
    if (!scan_real(text, &single)) return false;
    value->re = single;
    return true;
}

// TM_FREE_IN
void read_free_elements() {
    // Fills the elements of the current leaf from text, fetching records through the input
    // callback as they run out. A record may hold several fields and an array may span several
    // records. What is left in the line serves the next argument of the same transfer.
    VariableRecord* variable = state.variable;
    const int32_t declared_type = variable->type;
    if (declared_type == TYPE_STRUCTURE || declared_type == TYPE_POINTER || declared_type == TYPE_OBJECT ||
        declared_type >= TYPE_COUNT)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "this type in the free-format reader");
    const bool array = descriptor_of(variable) != nullptr;
    const bool string_target = declared_type == TYPE_STRING;

    for (int32_t i = 0; i < state.element_count; ++i) {
        char* element = state.data + static_cast<int64_t>(i) * state.element_size;
        state.element_cursor = element;
        // The old text goes before the read, so a string whose record fails to arrive is empty
        // rather than stale.
        if (string_target) string_free(reinterpret_cast<StringDescriptor*>(element), 1);

        // Find the field.
        if (string_target) {
            // A string takes the rest of the line with its leading blanks and commas, so no
            // skipping is done. It fetches a record when none has been read yet or the current one
            // is used up.
            if (!state.line_boundary_seen || line.length <= 0) state.input_callback(i);
        } else {
            // Repeats until a character outside the skip set is found, so blank records are passed
            // over. The loop has no end test of its own: the callback must either supply a record
            // or raise an error, as fetch_input_record does at the end of the file. It is given i
            // so that the elements not yet read can be cleared.
            for (;;) {
                if (!state.line_boundary_seen || line.length <= 0) state.input_callback(i);
                while (line.length > 0 && in_set(*line.cursor, free_input_skip_set)) advance_cursor(1);
                if (line.length > 0) break;
            }
        }

        // The type changes only after a field has been found, so a read that fails while fetching
        // leaves the variable undefined. The element address is taken again because
        // make_float_target sets up the target anew.
        if (variable->type == TYPE_UNDEFINED) {
            make_float_target();
            element = state.data;
        }
        // A failed conversion leaves the switch with ok false and stores nothing. The common test
        // after the switch then clears and raises.
        bool ok = true;
        bool pair = false;
        char* text = line.cursor;
        switch (variable->type) {
        case TYPE_BYTE:
        case TYPE_INT16:
        case TYPE_INT32: {
            // All three integer types are read as 32 bits and then cut, so 300 read into a byte
            // stores 44.
            int32_t value = 0;
            ok = scan_integer(text, &value);
            if (!ok) break;
            // Cut to the target's width.
            if (variable->type == TYPE_BYTE) {
                *reinterpret_cast<uint8_t*>(element) = static_cast<uint8_t>(value);
            } else if (variable->type == TYPE_INT16) {
                *reinterpret_cast<int16_t*>(element) = static_cast<int16_t>(static_cast<uint16_t>(value));
            } else {
                *reinterpret_cast<int32_t*>(element) = value;
            }
            break;
        }
        case TYPE_FLOAT: {
            float value = 0;
            ok = scan_single(text, &value);
            if (ok) *reinterpret_cast<float*>(element) = value;
            break;
        }
        case TYPE_DOUBLE: {
            double value = 0;
            ok = scan_real(text, &value);
            if (ok) *reinterpret_cast<double*>(element) = value;
            break;
        }
        case TYPE_COMPLEX:
        case TYPE_DOUBLE_COMPLEX: {
            ComplexDouble value{};
            ok = scan_complex(text, &value, &pair);
            if (!ok) break;
            if (variable->type == TYPE_COMPLEX)
                *reinterpret_cast<ComplexFloat*>(element) =
                    ComplexFloat{static_cast<float>(value.re), static_cast<float>(value.im)};
            else *reinterpret_cast<ComplexDouble*>(element) = value;
            // A pair has a comma inside, so the usual skip to the next separator would stop in its
            // middle. In "(1, 2) 3" the parenthesis is at offset 5, so 6 characters are passed and
            // the next element starts at " 3". Without a parenthesis the rest of the record is
            // dropped.
            if (pair) {
                // Past the closing parenthesis, or to the end of the record.
                const char* close = std::strchr(line.cursor, ')');
                int32_t n = close != nullptr ? static_cast<int32_t>(close - line.cursor) + 1 : line.length;
                advance_cursor(n < line.length ? n : line.length);
            }
            break;
        }
        case TYPE_STRING: {
            StringDescriptor* string = reinterpret_cast<StringDescriptor*>(element);
            int32_t n = line.length > 0 ? line.length : 0;
            // Text beyond the longest string is dropped, not left for the next element, since the
            // whole remaining line is consumed below. An empty line leaves the string empty, as it
            // was freed above.
            if (n > STRING_MAX_LENGTH) n = STRING_MAX_LENGTH;
            if (n > 0) {
                string_reserve(string, n);
                std::memcpy(string->text, line.cursor, static_cast<size_t>(n));
                string->text[n] = '\0';
            }
            advance_cursor(line.length);
            break;
        }
        default: raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "this type in the free-format reader");
        }
        if (!ok) {
            // Elements before i keep their new values, and those from i on are cleared, so a
            // failed read never leaves old data behind the new.
            if (!string_target) clear_unread_elements(i);
            raise_message(MC_FREE_FORMAT_CONVERSION, MSG_IO_ERROR);
        }
        count_unit_element();
        // Polled after the element is stored and counted, so the unit's count matches what the
        // array holds.
        if (array && interrupt_requested()) {
            state.interrupted = true;
            return;
        }
        // Drops whatever the conversion left of this field: "12abc, 7" gives 12 and then 7. A pair
        // has already been passed and a string has used up its line.
        if (!pair && variable->type != TYPE_STRING)
            while (line.length > 0 && !in_set(*line.cursor, free_input_stop_set)) advance_cursor(1);
    }
}

// ---------------------------------------------------------------------------
// Binary modes: unformatted and XDR
// ---------------------------------------------------------------------------

// Blocks move between memory and the stream in chunks of at most this size.
constexpr int32_t BLOCK_CHUNK_BYTES = 0xFE00;
// The image in front of each string on FU_WHOLE_VALUES units: u16 length,
// u16 owned flag, 4 bytes without meaning.
constexpr int32_t STRING_IMAGE_BYTES = 8;

// The block functions of the unformatted modes: the bytes moved.
int32_t read_block(void* data, int32_t count, FILE* stream) {
    // Cleared so that the error number found after a failure belongs to this read. A result below
    // count means that the end of the file or an error came first; the caller tells the two apart.
    errno = 0;
    char* at = static_cast<char*>(data);
    int32_t moved = 0;
    while (moved < count) {
        size_t chunk = static_cast<size_t>(count - moved < BLOCK_CHUNK_BYTES ? count - moved : BLOCK_CHUNK_BYTES);
        size_t n = std::fread(at + moved, 1, chunk, stream);
        if (n == 0) break;
        moved += static_cast<int32_t>(n);
    }
    return moved;
}

bool is_regular_stream(FILE* stream) {
    struct stat status;
    // A stream that cannot be examined counts as not regular, so transfer_data flushes it at once
    // and learns of a failed write early.
    return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

int32_t write_block(void* data, int32_t count, FILE* stream) {
    // Cleared for the same reason as in read_block.
    errno = 0;
    const char* at = static_cast<const char*>(data);
    int32_t moved = 0;
    while (moved < count) {
        size_t chunk = static_cast<size_t>(count - moved < BLOCK_CHUNK_BYTES ? count - moved : BLOCK_CHUNK_BYTES);
        size_t n = std::fwrite(at + moved, 1, chunk, stream);
        moved += static_cast<int32_t>(n);
        // A short piece is a failed write: the error number names its cause
        // now (a later piece would only fill the stream's buffer again).
        if (n < chunk) break;
    }
    return moved;
}

const char* transfer_unit_name() { return state.file_unit != nullptr ? state.file_unit->name : ""; }

// On such units a transfer of raw binary data that falls short raises nothing, and the caller
// learns of it from the unit's transfer count.
bool short_reads_allowed() { return state.file_unit != nullptr && (state.file_unit->flags & FU_SHORT_OK) != 0; }

void set_unit_transfer_count(int32_t count) {
    if (state.file_unit != nullptr) state.file_unit->transfer_count = count;
}

// A read that failed: MC_END_OF_FILE at the end of the file, else MC_READ_ERROR.
void raise_read_failure(int32_t flags) {
    // Asking for the end-of-file state may disturb errno, which the message may need, so it is
    // carried across the call.
    int saved_errno = errno;
    bool at_end = unit_at_eof(state.unit) != 0;
    errno = saved_errno;
    if (at_end) raise_message(MC_END_OF_FILE, flags, state.unit, transfer_unit_name());
    raise_message(MC_READ_ERROR, flags, state.unit, transfer_unit_name());
}

void raise_write_failure() {
    raise_message(MC_WRITE_ERROR, MSG_IO_ERROR | MSG_SYSTEM_ERROR, state.unit, transfer_unit_name());
}

void raise_record_too_short() {
    raise_message(MC_RECORD_TOO_SHORT, MSG_IO_ERROR | MSG_SYSTEM_ERROR, state.unit, transfer_unit_name());
}

void refuse_binary_type(int32_t type, const char* place) {
    // Undefined targets and variables must have been dealt with before this call. Pointers and
    // object references pass here; transfer_data has already refused them on units without whole
    // values.
    if (type == TYPE_STRUCTURE || type <= TYPE_UNDEFINED || type >= TYPE_COUNT)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, place);
}

// Takes bytes from the current variable-length record; false when it holds
// fewer.
bool take_record_bytes(int32_t bytes) {
    if (!state.variable_records) return true;
    // The count is reduced even when too little is left. With 10 left, taking 8 leaves 2 and
    // succeeds, and taking 4 more leaves -2 and fails. It then stays negative, so later users must
    // treat that as nothing left.
    state.record_bytes_left -= bytes;
    return state.record_bytes_left >= 0;
}

// A read of the strings of the current leaf that failed at element i.
void string_read_failure(int32_t i) {
    // Returns only when short reads are allowed, so callers simply return after it. In that case
    // strings without stored lengths keep what they hold, including the part just read.
    if (state.whole_values) {
        StringDescriptor* strings = reinterpret_cast<StringDescriptor*>(state.data);
        string_free(strings + i, state.element_count - i);
    } else if (!short_reads_allowed()) {
        clear_unread_elements(i);
    }
    if (!short_reads_allowed()) raise_read_failure(MSG_IO_ERROR | MSG_SYSTEM_ERROR);
}

void read_unformatted_strings() {
    StringDescriptor* strings = reinterpret_cast<StringDescriptor*>(state.data);
    for (int32_t i = 0; i < state.element_count; ++i) {
        StringDescriptor* string = &strings[i];
        state.element_cursor = reinterpret_cast<char*>(string);
        // Raw strings carry no length in the file, so the current length of the target says how
        // many bytes to read: a string preset to 10 characters takes 10 bytes and an empty one
        // takes none. With whole values the stored length replaces it.
        int32_t length = string->length;
        if (state.whole_values) {
            if (!take_record_bytes(STRING_IMAGE_BYTES)) {
                if (short_reads_allowed()) return;
                clear_unread_elements(i);
                raise_record_too_short();
            }
            unsigned char image[STRING_IMAGE_BYTES];
            if (state.block_read(image, STRING_IMAGE_BYTES, state.stream) != STRING_IMAGE_BYTES) {
                string_read_failure(i);
                return;
            }
            uint16_t stored;
            std::memcpy(&stored, image, sizeof stored);
            // The old text is freed only after the new image has arrived. From here the descriptor
            // is empty and is rebuilt by hand. The owned flag in the image is ignored, as the text
            // is allocated here.
            string_free(string, 1);
            // A length no string can have means that the data is not a string image. It is handled
            // as a failed read before anything is allocated from it.
            if (stored > STRING_MAX_LENGTH) {
                string_read_failure(i);
                return;
            }
            length = stored;
            if (length > 0) {
                string->text = static_cast<char*>(allocate_block(length + 1, "string text", MSG_ERROR));
                string->owned = 1;
                string->length = static_cast<uint16_t>(length);
            }
        }
        // The text counts against the record in addition to its image, so a string of 5 characters
        // takes 13 bytes in whole-value form.
        if (!take_record_bytes(length)) {
            if (short_reads_allowed()) return;
            clear_unread_elements(i);
            raise_record_too_short();
        }
        if (length > 0) {
            if (!state.whole_values) string_reserve(string, length);
            int32_t moved = state.block_read(string->text, length, state.stream);
            // Terminates at what really arrived, so even a partly read string can be measured and
            // freed.
            string->text[moved] = '\0';
            if (moved < length) {
                string_read_failure(i);
                return;
            }
            // An embedded NUL shortens the string.
            size_t actual = std::strlen(string->text);
            // If "ab", a NUL and "cd" arrive, the length becomes 2 although all five bytes have
            // been consumed.
            if (actual == 0) string_reserve(string, 0);
            else string->length = static_cast<uint16_t>(actual);
        }
        count_unit_element();
    }
}

// TM_UNFORMATTED_IN
void read_unformatted_elements() {
    // Must come before the sizes below are taken, since it changes the element size and count held
    // in the state.
    if (state.variable->type == TYPE_UNDEFINED) make_float_target();
    const int32_t type = state.variable->type;
    refuse_binary_type(type, "this type in the unformatted reader");
    if (type == TYPE_STRING) {
        read_unformatted_strings();
        return;
    }
    const int32_t size = state.element_size;
    int32_t count = state.element_count;
    bool cut = false;
    // Reads only the elements that fit whole. With 10 bytes left and four elements of 4 bytes,
    // count becomes 2, 8 bytes are read and 2 stay unused. The fitting elements are stored first,
    // and the short record is reported at the end.
    if (state.variable_records && state.byte_count > state.record_bytes_left) {
        int32_t left = state.record_bytes_left > 0 ? state.record_bytes_left : 0;
        count = size > 0 ? left / size : 0;
        cut = true;
    }
    take_record_bytes(count * size);
    // The division counts whole elements. If 7 of 8 bytes arrive for elements of 4, moved is 1,
    // and clearing from element 1 also wipes the 3 stray bytes of the second.
    int32_t moved = count > 0 ? state.block_read(state.data, count * size, state.stream) / size : 0;
    set_unit_transfer_count(moved);
    if (moved < count) {
        if (short_reads_allowed()) return;
        clear_unread_elements(moved);
        raise_read_failure(MSG_IO_ERROR | MSG_SYSTEM_ERROR);
    }
    if (cut && !short_reads_allowed()) {
        clear_unread_elements(moved);
        raise_record_too_short();
    }
}

// TM_UNFORMATTED_OUT
void write_unformatted_elements() {
    VariableRecord* variable = state.variable;
    const int32_t type = variable->type;
    if (type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, variable, MSG_ERROR);
    refuse_binary_type(type, "this type in the unformatted writer");
    if (type != TYPE_STRING) {
        // Everything but strings goes out as one block in memory layout, and the count is turned
        // from bytes back into whole elements.
        int32_t written = state.block_write(state.data, state.byte_count, state.stream);
        set_unit_transfer_count(state.element_size > 0 ? written / state.element_size : 0);
        if (written < state.byte_count && !short_reads_allowed()) raise_write_failure();
        return;
    }
    const StringDescriptor* strings = reinterpret_cast<const StringDescriptor*>(state.data);
    for (int32_t i = 0; i < state.element_count; ++i) {
        const StringDescriptor& string = strings[i];
        state.element_cursor = reinterpret_cast<char*>(const_cast<StringDescriptor*>(&string));
        // A descriptor without text is written as length 0, whatever its length field says, so the
        // stored length and the bytes that follow agree.
        const int32_t length = string.text != nullptr ? string.length : 0;
        if (state.whole_values) {
            // Zeroed first, so the trailing bytes that carry no meaning do not leak old stack
            // contents into the file. The layout must match what read_unformatted_strings takes
            // apart.
            unsigned char image[STRING_IMAGE_BYTES] = {};
            uint16_t stored = static_cast<uint16_t>(length);
            std::memcpy(image, &stored, sizeof stored);
            std::memcpy(image + 2, &string.owned, sizeof string.owned);
            if (state.block_write(image, STRING_IMAGE_BYTES, state.stream) != STRING_IMAGE_BYTES &&
                !short_reads_allowed())
                raise_write_failure();
        }
        // Without whole values the texts are written back to back with nothing between them: "ab"
        // and "cde" make 5 bytes. A reader has to preset the lengths to separate them again.
        if (length > 0 && state.block_write(string.text, length, state.stream) != length && !short_reads_allowed())
            raise_write_failure();
        count_unit_element();
    }
}

// The unit's XDR stream, turned to the direction of this transfer.
XDR* transfer_xdr_stream(xdr_op direction) {
    XDR* xdrs = state.xdr_stream;
    if (xdrs == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "XDR transfer on a unit without an XDR stream");
    // One stream serves both directions, so the operation is set for each transfer.
    xdrs->x_op = direction;
    errno = 0;
    return xdrs;
}

// A byte array is stored as a single counted block, while a scalar byte goes through the element
// routine. The two forms differ in the file, so reader and writer must both decide by this test.
bool is_byte_array() { return state.variable->type == TYPE_BYTE && descriptor_of(state.variable) != nullptr; }

// TM_XDR_IN
void read_xdr_elements() {
    XDR* xdrs = transfer_xdr_stream(XDR_DECODE);
    if (state.variable->type == TYPE_UNDEFINED) make_float_target();
    const int32_t type = state.variable->type;
    refuse_binary_type(type, "this type in the XDR reader");
    if (is_byte_array()) {
        // One counted byte block, at most the array's length.
        char* data = state.data;
        // Passed as the capacity and replaced by the count found in the stream. As data is not
        // null, xdr_bytes decodes into the array itself and allocates nothing. A stored count
        // above the array's length fails; a smaller one leaves the later elements as they were.
        u_int count = static_cast<u_int>(state.element_count);
        if (!xdr_bytes(xdrs, &data, &count, static_cast<u_int>(state.element_count)))
            raise_read_failure(MSG_IO_ERROR);
        set_unit_transfer_count(static_cast<int32_t>(count));
        return;
    }
    // The descriptors of whole-value strings are filled afresh.
    if (type == TYPE_STRING && state.whole_values)
        std::memset(state.data, 0, static_cast<size_t>(state.element_count) * sizeof(StringDescriptor));
    XdrElementRoutine routine = xdr_element_routines[type];
    if (routine == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "a type without an XDR routine");
    for (int32_t i = 0; i < state.element_count; ++i) {
        char* element = state.data + static_cast<int64_t>(i) * state.element_size;
        state.element_cursor = element;
        // Elements read so far are kept and the rest cleared. Unlike the unformatted reader, this
        // one raises even on units that allow short reads.
        if (!routine(xdrs, element)) {
            clear_unread_elements(i);
            raise_read_failure(MSG_IO_ERROR | MSG_SYSTEM_ERROR);
        }
        count_unit_element();
    }
}

// TM_XDR_OUT
void write_xdr_elements() {
    XDR* xdrs = transfer_xdr_stream(XDR_ENCODE);
    VariableRecord* variable = state.variable;
    const int32_t type = variable->type;
    if (type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, variable, MSG_ERROR);
    refuse_binary_type(type, "this type in the XDR writer");
    if (is_byte_array()) {
        char* data = state.data;
        u_int count = static_cast<u_int>(state.element_count);
        // The count is also given as the limit, so the length check inside xdr_bytes cannot be
        // what fails here.
        if (!xdr_bytes(xdrs, &data, &count, count)) raise_write_failure();
        set_unit_transfer_count(state.element_count);
        return;
    }
    XdrElementRoutine routine = xdr_element_routines[type];
    if (routine == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "a type without an XDR routine");
    for (int32_t i = 0; i < state.element_count; ++i) {
        char* element = state.data + static_cast<int64_t>(i) * state.element_size;
        state.element_cursor = element;
        if (!routine(xdrs, element)) raise_write_failure();
        count_unit_element();
    }
}

// ---------------------------------------------------------------------------
// Variable-length record framing
// ---------------------------------------------------------------------------

void raise_bad_framing() {
    raise_message(MC_BAD_RECORD_FRAMING, MSG_IO_ERROR, state.unit, transfer_unit_name());
}

// Set-up: the record's start position P. Input takes the record's byte
// count as the bytes left; output leaves room for the count.
// Positions an output stream. Moving a stream writes what it buffered, so
// a failure here is a failed write, not a positioning fault.
bool seek_output(int64_t position) {
    if (state.stream == nullptr) return false;
    errno = 0;
    return fseeko(state.stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

int64_t begin_record_framing(bool input) {
    // A record is a 4-byte count, the data and the same count again. For a record at 100, the data
    // starts at 104. Output skips the first count because its value is known only at the end;
    // input checks both counts now and is left at 104.
    int64_t start = unit_tell(state.unit);
    if (input) state.record_bytes_left = read_length_prefixed_record();
    else if (!seek_output(start + 4)) raise_write_failure();
    return start;
}

// Finish: input ends after the record's trailer whatever was read; output
// writes the byte count in front of the data and after it.
void end_record_framing(int64_t start, bool input, bool bracket) {
    // Taken before any seek, because for output it marks where the data stops and the trailer
    // belongs.
    const int64_t end = unit_tell(state.unit);
    if (input) {
        // The transfer may have stopped anywhere in the record, so the count is read again from
        // its start. A record at 100 with 20 data bytes ends at 100 + 4 + 20 + 4 = 128, where the
        // next one begins.
        unit_seek(state.unit, start, 0);
        int32_t n = read_length_prefixed_record();
        unit_seek(state.unit, start + 4 + n + 4, 0);
        return;
    }
    // With the start at 100 and the end at 124, n is 20. It is written at 100 and again at 124;
    // the second seek is needed because the first write moved the stream. The chain stops at the
    // first step that fails.
    uint32_t n = static_cast<uint32_t>(end - (start + 4));
    bool written = seek_output(start) && std::fwrite(&n, sizeof n, 1, state.stream) == 1 &&
                   seek_output(end) && std::fwrite(&n, sizeof n, 1, state.stream) == 1;
    if (state.file_unit != nullptr) state.file_unit->last_direction = 0;
    if (!written) {
        // The stream's error is taken here so that a later transfer does not report it again. The
        // console bracket is closed too, as raising skips the closing call in transfer_data.
        std::clearerr(state.stream);
        if (bracket) hook_unit_transfer(1);
        raise_write_failure();
    }
}

typedef void (*TransferHandler)();
// Indexed by the mode bits of the transfer word, so the order must follow the TM_ values.
// transfer_data rejects modes above TM_FORMAT_OUT before the table is used.
const TransferHandler transfer_handlers[8] = {
    read_unformatted_elements,   // TM_UNFORMATTED_IN
    write_unformatted_elements,  // TM_UNFORMATTED_OUT
    read_xdr_elements,           // TM_XDR_IN
    write_xdr_elements,          // TM_XDR_OUT
    read_free_elements,        // TM_FREE_IN
    write_free_elements,       // TM_FREE_OUT
    run_format_input,          // TM_FORMAT_IN
    run_format_output,         // TM_FORMAT_OUT
};

// Set-up of an explicit format: compiles it and runs its leading items.
void begin_explicit_format(const char* format, int32_t element_total) {
    // Compiling and this check come before any value moves. A format with 2 data items for 5
    // elements has to be used again; if the part that is repeated holds no data item, the pass
    // could never consume a value, so it is refused.
    compile_format(format);
    // Values left over after a pass need data items to rescan.
    if (compiled_format.data_items_per_pass < element_total && compiled_format.rescan_data_items == 0)
        raise_message(MC_FORMAT_NO_DATA_ITEM, MSG_IO_ERROR);
    // A null variable marks this first run as having no value to transfer. fetch_input_record
    // tests for it before clearing elements.
    state.variable = nullptr;
    if (is_input_transfer()) run_format_input();
    else run_format_output();
}

// ---------------------------------------------------------------------------
// The per-argument loop
// ---------------------------------------------------------------------------

// Restores inside-structure on every way out of a structure walk.
struct InsideStructureScope {
    // The initialiser runs before the constructor body, so it holds the outer value. Leaving a
    // nested structure therefore gives true again and leaving the outermost gives false.
    bool saved = state.inside_structure;
    InsideStructureScope() { state.inside_structure = true; }
    ~InsideStructureScope() { state.inside_structure = saved; }
};

// A constant before a variable of a terminal read: written as a prompt.
void write_prompt_constant(VariableRecord* constant, void* data) {
    // Tells the next record fetch to use an empty prompt, since the constant has taken its place.
    // On a unit that is not a terminal the constant is skipped without output.
    state.prompt_printed = state.terminal;
    if (!state.terminal) return;

    struct Saved {
        int32_t flags;
        int32_t unit;
        FileUnit* file_unit;
        FILE* stream;
        bool append_newline;
        TransferBlockFunction block_read;
        TransferBlockFunction block_write;
    } saved{state.flags, state.unit, state.file_unit, state.stream, state.append_newline, state.block_read,
            state.block_write};
    // The destructor also runs when writing the constant raises an error, so the read never goes
    // on with the output unit in its state.
    struct Restore {
        Saved& saved;
        ~Restore() {
            state.flags = saved.flags;
            state.unit = saved.unit;
            state.file_unit = saved.file_unit;
            state.stream = saved.stream;
            state.append_newline = saved.append_newline;
            state.block_read = saved.block_read;
            state.block_write = saved.block_write;
        }
    } restore{saved};

    FileUnit* output = unit_record(UNIT_STANDARD_OUTPUT);
    // Turns the transfer into a free-format print for the moment, so that transfer_value picks
    // write_free_elements through the same mode bits.
    state.flags = TRANSFER_PRINT_FREE;
    state.unit = UNIT_STANDARD_OUTPUT;
    state.file_unit = output;
    state.stream = output != nullptr ? output->stream : stdout;
    // Without a newline the answer is typed on the same line as the prompt.
    state.append_newline = false;
    state.block_read = nullptr;
    state.block_write = nullptr;
    // Input and prompt share the line buffer, so the unread rest of the last record is discarded
    // before the prompt is built. The next variable then fetches a new record.
    if (state.variable_read) {
        line.length = 0;
        line.cursor = line.buffer;
        state.variable_read = false;
    }
    transfer_value(constant, data);
    // An empty line is still handed over when no line boundary has been seen. Afterwards the line
    // is emptied, so the prompt's text is not taken for input.
    if (state.line_callback != nullptr && (line.length > 0 || !state.line_boundary_seen))
        state.line_callback();
    line.length = 0;
    line.cursor = line.buffer;
}

// Runs the arguments; false when an interrupt ended the loop.
bool run_arguments(int32_t count, VariableRecord** variables) {
    const bool input = is_input_transfer();
    for (int32_t i = 0; i < count; ++i) {
        if (interrupt_requested()) return false;
        VariableRecord* variable = variables[i];
        if (variable->flags & VAR_FILE_ASSOCIATED)
            raise_message_var(MC_FILE_ASSOCIATED_REFUSED, variable, MSG_ERROR);
        // An array's values live behind its descriptor, whereas a scalar's lie in the variable
        // record itself.
        void* data = is_array(variable) ? variable->value.array.descriptor->data
                                        : static_cast<void*>(&variable->value);
        const bool not_named = (variable->flags & VAR_NOT_NAMED) != 0;
        // A constant counts as a prompt only in free-format input from a unit, and only when no
        // prompt was given explicitly. In the other input modes an unnamed value is refused below,
        // as there would be nowhere to keep what was read.
        if (!state.internal && state.prompt == nullptr && transfer_mode() == TM_FREE_IN && not_named) {
            write_prompt_constant(variable, data);
            continue;
        }
        if (input && !state.internal && not_named)
            raise_message_var(MC_MUST_BE_NAMED_VARIABLE, variable, MSG_ERROR);
        transfer_value(variable, data);
        // Lets a constant that follows know that the line may still hold the rest of an input
        // record.
        if (input) state.variable_read = true;
        if (state.interrupted) return false;
    }
    return true;
}

// Puts back the state of an enclosing transfer (the journal's text output
// may run while a read waits for its line).
struct EnclosingTransferScope {
    // Copied when the object is built, so it must be built before the state is reset. The
    // destructor puts it back on every way out, including a raised error. The text line is not
    // part of the copy.
    TransferState saved = transfer_state;
    ~EnclosingTransferScope() { transfer_state = saved; }
};

const char* refused_unit_kind(uint32_t unit_flags) {
    return (unit_flags & FU_XDR) ? "an XDR" : "a variable-length record";
}

}  // namespace

void make_float_target() {
    VariableRecord* variable = state.variable;
    // Only a whole scalar variable can change its type. Elements of arrays and structure fields
    // fail this test because their data lies elsewhere.
    if (state.data != reinterpret_cast<char*>(&variable->value))
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "undefined element inside a value");
    variable->type = TYPE_FLOAT;
    variable->flags &= static_cast<uint8_t>(~VAR_DYNAMIC);
    std::memset(&variable->value, 0, sizeof variable->value);
    // The sizes were worked out for the undefined type, so they are replaced here. A handler must
    // take them from the state after this call.
    state.element_size = type_element_sizes[TYPE_FLOAT];
    state.element_count = 1;
    state.byte_count = state.element_size;
}

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

int32_t read_length_prefixed_record() {
    // Checks the record at the current position and returns its data length, leaving the stream at
    // the first data byte. At position 0 with a count of 12, the trailer is read at 16 and the
    // stream goes back to 4.
    const int64_t position = unit_tell(state.unit);
    uint32_t count = 0;
    if (std::fread(&count, sizeof count, 1, state.stream) != 1) raise_bad_framing();
    // A damaged count could be anything, so it is checked before it is used as an offset or
    // narrowed to a signed number.
    if (count > static_cast<uint32_t>(INT32_MAX) || static_cast<int64_t>(count) > unit_file_size(state.unit))
        raise_bad_framing();
    uint32_t trailer = 0;
    unit_seek(state.unit, position + 4 + count, 0);
    if (std::fread(&trailer, sizeof trailer, 1, state.stream) != 1 || trailer != count) raise_bad_framing();
    unit_seek(state.unit, position + 4, 0);
    return static_cast<int32_t>(count);
}

void clear_unread_elements(int32_t n) {
    VariableRecord* variable = state.variable;
    // Does nothing when there is no value or n lies outside it, so callers may pass the count of
    // elements read even when that is all of them.
    if (variable == nullptr || state.data == nullptr || n < 0 || n >= state.element_count) return;
    int32_t rest = state.element_count - n;
    // Strings have to give up their texts through string_free; zeroing the descriptors would lose
    // them. Other types are simply set to zero bytes.
    char* first = state.data + static_cast<int64_t>(n) * state.element_size;
    if (variable->type == TYPE_STRING) string_free(reinterpret_cast<StringDescriptor*>(first), rest);
    else std::memset(first, 0, static_cast<size_t>(rest) * static_cast<size_t>(state.element_size));
}

void count_transfer_elements(VariableRecord* variable, int32_t* leaf_count, int32_t* element_count) {
    // Adds to the two counters rather than setting them, so the caller clears them once and sums
    // over the arguments.
    const ArrayDescriptor* descriptor = descriptor_of(variable);
    int32_t count = descriptor != nullptr ? descriptor->element_count : 1;
    if (variable->type != TYPE_STRUCTURE) {
        *leaf_count += 1;
        *element_count += count;
        return;
    }
    StructureDefinition* definition = variable->value.array.structure;
    if (definition == nullptr) return;
    // One element of the structure is counted and then multiplied. An array of 3 structures, each
    // with a scalar and an array of 4, gives 2 leaves and 5 elements per structure, so 6 and 15 in
    // all.
    int32_t leaves = 0;
    int32_t elements = 0;
    for (int32_t t = 0; t < definition->tag_count; ++t)
        count_transfer_elements(&definition->tags[t].declaration, &leaves, &elements);
    *leaf_count += count * leaves;
    *element_count += count * elements;
}

void transfer_value(VariableRecord* variable, void* data) {
    // Structures are taken apart by recursion until a plain scalar or array is left, and only
    // those leaves reach a handler. The tag declarations are shared by all elements of the
    // structure array; just the data address moves on, by the element length plus the tag's
    // offset.
    if (variable->type == TYPE_STRUCTURE) {
        StructureDefinition* definition = variable->value.array.structure;
        if (definition == nullptr || !(variable->flags & VAR_STRUCTURE))
            raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "structure value without its definition");
        const ArrayDescriptor* descriptor = descriptor_of(variable);
        int32_t count = descriptor != nullptr ? descriptor->element_count : 1;
        const bool braces = transfer_mode() == TM_FREE_OUT;
        InsideStructureScope inside;
        char* element = static_cast<char*>(data);
        for (int32_t e = 0; e < count; ++e, element += definition->element_length) {
            if (braces) append_structure_mark('{');
            for (int32_t t = 0; t < definition->tag_count; ++t) {
                StructureTag& tag = definition->tags[t];
                transfer_value(&tag.declaration, element + tag.offset);
                // Leaves at once, without the closing brace, so that an interrupt stops the output
                // where it is.
                if (state.interrupted) return;
            }
            if (braces) append_structure_mark('}');
        }
        return;
    }

    state.variable = variable;
    state.data = static_cast<char*>(data);
    state.element_cursor = state.data;
    if (const ArrayDescriptor* descriptor = descriptor_of(variable)) {
        // The handlers take address, size and counts from here, so all of these must be set before
        // the dispatch below.
        state.element_size = descriptor->element_size;
        state.element_count = descriptor->element_count;
        state.byte_count = descriptor->data_bytes;
    } else {
        state.element_size = variable->type < TYPE_COUNT ? type_element_sizes[variable->type] : 0;
        state.element_count = 1;
        state.byte_count = state.element_size;
    }
    // Lowered before the handler runs, so the handler sees the number of leaves still to come
    // after its own.
    state.leaves_left--;
    transfer_handlers[transfer_mode()]();
    // A scalar string that received text now owns storage, and its variable is marked accordingly.
    // The address test limits this to the variable's own value: a structure field's declaration
    // describes every element and must not take on the state of one.
    if (is_input_transfer() && variable->type == TYPE_STRING && !is_array(variable) &&
        data == static_cast<void*>(&variable->value) && variable->value.string.length != 0)
        variable->flags |= VAR_DYNAMIC;
}

void fetch_input_record(int32_t element_index) {
    errno = 0;
    const char* prompt;
    // A constant already printed suppresses the prompt. Otherwise the given prompt is used, even
    // when it is empty, and the default applies only when none was given.
    if (state.prompt_printed) prompt = "";
    else if (state.prompt != nullptr)
        prompt = state.prompt->length != 0 && state.prompt->text != nullptr ? state.prompt->text : "";
    else prompt = DEFAULT_READ_PROMPT;
    char* record = read_input_line(line.buffer, INPUT_RECORD_SIZE, state.unit, state.stream,
                                   state.terminal ? 1 : 0, prompt, INPUT_RECORD_LINE_FLAGS);
    if (record == nullptr) {
        // Clearing the elements and asking for the end of the file can change errno, so it is kept
        // for the message.
        int saved_errno = errno;
        if (state.variable != nullptr) clear_unread_elements(element_index);
        const char* name = state.file_unit != nullptr ? state.file_unit->name : "";
        bool at_end = unit_at_eof(state.unit) != 0;
        // Emptied before raising, so that no later code takes the remains of the buffer for input.
        line.length = 0;
        line.cursor = line.buffer;
        errno = saved_errno;
        if (at_end) raise_message(MC_END_OF_FILE, MSG_IO_ERROR | MSG_SYSTEM_ERROR, state.unit, name);
        raise_message(MC_READ_ERROR, MSG_IO_ERROR | MSG_SYSTEM_ERROR, state.unit, name);
    }
    line.buffer[TRANSFER_LINE_SIZE - 1] = '\0';
    // Cuts at the first end-of-line character, so "12 7" followed by a carriage return and a
    // newline gives length 4.
    size_t length = std::strcspn(line.buffer, "\n\r");
    line.buffer[length] = '\0';
    line.length = static_cast<int32_t>(length);
    line.cursor = line.buffer;
    // From now on the readers judge by the remaining length alone whether a new record is needed.
    state.line_boundary_seen = true;
}

int32_t transfer_data(int32_t count, VariableRecord** variables, int32_t unit, int32_t flags,
                      const char* format, TransferInputCallback input_callback,
                      TransferLineCallback line_callback, int32_t reserved,
                      const StringDescriptor* prompt, int32_t rethrow) {
    (void)reserved;
    const bool input = (flags & TF_INPUT) != 0;
    const int32_t mode = flags & TM_MODE_MASK;
    if (mode > TM_FORMAT_OUT) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "transfer word without a mode");

    // 1. The unit.
    unit_check(MSG_IO_ERROR, unit, input ? UNIT_NEED_INPUT : UNIT_NEED_OUTPUT);
    // Looked up after unit_check has accepted the unit, and used from here on without a null test.
    FileUnit* file_unit = unit_record(unit);

    // Built before the state is reset below, since it must copy the enclosing transfer's values.
    EnclosingTransferScope enclosing;
    CLocaleScope locale;

    // 2. What the arguments hold.
    int32_t leaves = 0;
    int32_t element_total = 0;
    for (int32_t i = 0; i < count; ++i) count_transfer_elements(variables[i], &leaves, &element_total);

    // 3. The state of this transfer.
    state = TransferState{};
    state.flags = flags;
    state.unit = unit;
    state.file_unit = file_unit;
    // A unit may keep a separate stream for output, which is used when its flag is set and the
    // stream exists; in other cases both directions share one.
    state.stream = (!input && (file_unit->flags & FU_OUTPUT_STREAM) && file_unit->output_stream != nullptr)
                       ? file_unit->output_stream
                       : file_unit->stream;
    state.xdr_stream = file_unit->xdr_stream;
    state.terminal = (file_unit->flags & FU_TERMINAL_KIND) != 0;
    // The last column is left free: 80 columns give a line width of 79. A terminal that reports no
    // size falls back to the unit's own width, then to the default.
    int32_t width = state.terminal ? terminal_size.columns : file_unit->width;
    if (width <= 0) width = file_unit->width > 0 ? file_unit->width : UNIT_DEFAULT_WIDTH;
    state.line_width = width > 1 ? width - 1 : width;
    state.input_callback = input_callback;
    state.line_callback = line_callback;
    state.prompt = prompt;
    state.block_read = read_block;
    state.block_write = write_block;
    state.leaves_left = leaves;
    state.whole_values = (file_unit->flags & FU_WHOLE_VALUES) != 0;
    state.variable_records = (file_unit->flags & FU_VARIABLE_RECORDS) != 0;
    state.internal = (flags & TF_INTERNAL) != 0;
    state.append_newline = (flags & TF_TEXT_BUFFER) == 0;
    // Whatever an earlier transfer left in the line is dropped, so each text read starts with a
    // fresh record.
    line.length = 0;
    line.cursor = line.buffer;
    line.end_limit = line.buffer + TRANSFER_LINE_LIMIT;

    if ((mode == TM_FREE_IN || mode == TM_FORMAT_IN) && input_callback == nullptr)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "text input without an input callback");
    if ((mode == TM_FREE_OUT || mode == TM_FORMAT_OUT) && line_callback == nullptr)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "text transfer without a line callback");

    // 4. The terminal's pre-output steps.
    if (state.terminal && !(flags & TF_TEXT_BUFFER)) {
        run_deferred_device_update(0);
        hook_before_console_output();
    }
    // 5. The console bracket.
    const bool bracket = (file_unit->flags & FU_CONSOLE) && !(flags & TF_NO_CONSOLE_HOOK);
    if (bracket && (flags & TF_UNFORMATTED))
        raise_message(MC_UNFORMATTED_TRANSFER_REFUSED, MSG_ERROR, "a console", unit, file_unit->name);
    // 6. Nothing left to read in a record file.
    if (input && state.variable_records && file_unit->stream != nullptr && unit_at_eof(unit)) {
        if (bracket) hook_unit_transfer(1);
        raise_message(MC_END_OF_FILE, MSG_IO_ERROR, unit, file_unit->name);
    }
    // 7. Text on units that hold binary records.
    if ((flags & (TF_FREE | TF_FORMAT)) && (file_unit->flags & (FU_XDR | FU_VARIABLE_RECORDS)))
        raise_message(MC_FORMATTED_TRANSFER_REFUSED, MSG_IO_ERROR, refused_unit_kind(file_unit->flags), unit,
                      file_unit->name);
    // 8. Pointers and object references are written only by free-format output.
    if (!state.whole_values && (flags & TRANSFER_PRINT_FREE) != TRANSFER_PRINT_FREE)
        for (int32_t i = 0; i < count; ++i)
            check_variable_type(variables[i], type_bit(TYPE_POINTER) | type_bit(TYPE_OBJECT), 1, 0, 0);
    // 9.
    unit_set_transfer_mode(unit, (flags & (TF_FREE | TF_FORMAT)) ? 0 : 1);
    // 10. Explicit-format input stores into every argument.
    if ((flags & TF_FORMAT) && input)
        for (int32_t i = 0; i < count; ++i)
            if (variables[i]->flags & VAR_NOT_NAMED)
                raise_message_var(MC_STORE_INTO_EXPRESSION, variables[i], MSG_ERROR);
    // 11.
    if (flags & TF_FORMAT) begin_explicit_format(format, element_total);
    // 12.
    file_unit->transfer_count = 0;
    // 13.
    const int64_t record_start = state.variable_records ? begin_record_framing(input) : 0;
    // 14.
    if (bracket) hook_unit_transfer(0);

    // An error in the loop is held back rather than passed on at once, because the record framing,
    // the stream, the format and the console bracket still have to be settled below.
    bool failed = false;
    UnwindSignal caught{0};
    {
        RecoveryScope scope("transfer_data");
        try {
            bool completed = run_arguments(count, variables);
            // Ends a line that still holds text, or writes an empty one when no line boundary was
            // seen, as when there was nothing to print. After an interrupt the unfinished line is
            // left alone.
            if (completed && !input && (mode == TM_FREE_OUT || mode == TM_FORMAT_OUT) &&
                (line.length > 0 || !state.line_boundary_seen))
                end_output_line();
        } catch (UnwindSignal& signal) {
            failed = true;
            caught = signal;
        }
    }

    // Finish: settled whatever happened in the loop.
    if (state.variable_records) end_record_framing(record_start, input, bracket);
    int write_errno = 0;
    if (!input && state.stream != nullptr) {
        // A device or pipe gets what this transfer wrote now, so that its
        // failure is this transfer's; a file's buffer fails at a later
        // transfer or at the close. Either way the stream's error state is
        // taken and cleared here, so that every failed write is reported
        // once, by the transfer that met it.
        const bool flush = (file_unit->flags & (FU_OUTPUT_STREAM | FU_FLUSH)) || !is_regular_stream(state.stream);
        errno = 0;
        // A failed flush may leave errno at 0, so EIO stands in and the failure is not lost.
        if (flush && std::fflush(state.stream) != 0) write_errno = errno != 0 ? errno : EIO;
        if (!(file_unit->flags & FU_CONSOLE) && std::ferror(state.stream)) {
            if (write_errno == 0) write_errno = errno != 0 ? errno : EIO;
            std::clearerr(state.stream);
        } else if (file_unit->flags & FU_CONSOLE) {
            write_errno = 0;
        }
    }
    // Done before the held error is thrown, so the compiled format is released on the failing path
    // too.
    if (flags & TF_FORMAT) end_format();
    if (bracket) hook_unit_transfer(1);
    if (failed) {
        // With rethrow the caller gets the original signal. Without it the result 0 is the only
        // sign of failure.
        if (rethrow) throw caught;
        return 0;
    }
    if (write_errno != 0 && !short_reads_allowed()) {
        // The format and console clean-up may have changed errno, so the saved number is put back
        // for the message.
        errno = write_errno;
        raise_write_failure();
    }
    // Also the result after an interrupt, which does not count as a failure here.
    return 1;
}
