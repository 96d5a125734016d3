// Explicit formats: the compiler of format texts and the output and input
// interpreters that the data-transfer engine runs once per leaf variable.
#include "io/formats.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/session/signals.h"
#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "io/file_units.h"
#include "core/runtime/number_scan.h"
#include "io/transfer.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"

// Turns a format text into a flat list of items and interprets that list against the elements of
// variables. compile_format builds the list here and leaves the cursor on its first item;
// run_format_output and run_format_input then walk it, one leaf per call. The cursor and the
// repetitions still due stay here between calls, beside transfer_state and transfer_line, so the
// next leaf resumes where the last one stopped. Text items point into the format text, which must
// therefore stay in place until the last run. FormatEngineScope sets this shared state aside for a
// nested use.
CompiledFormat compiled_format = {};

namespace {

CompiledFormat& format = compiled_format;
TransferLine& line = transfer_line;
TransferState& state = transfer_state;

// Indexed directly by item kind in format_item_name, so the order must follow the FI_ values.
const char* const item_names[FORMAT_ITEM_KIND_COUNT] = {
    "quoted text", "(", ")", "/", ",", ":", "$", "I", "O", "z", "Z", "F",
    "e",           "E", "g", "G", "A", "H", "X", "Q", "T", "TL", "TR",
};

// Separators of fields read without a width.
const char field_separators[] = " \t,";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// strchr also matches the list's own terminating NUL, so without the first test a NUL character
// would count as a separator.
bool is_separator(char c) { return c != '\0' && std::strchr(field_separators, c) != nullptr; }

// Passes blanks and tabs only. A line break in a format text is not skipped and ends up refused as
// a bad code.
void skip_format_blanks() {
    while (is_blank(*format.scan)) ++format.scan;
}

// Raises code with the caret at position; never returns.
[[noreturn]] void refuse_format(const char* position, int32_t code, const char* argument = nullptr) {
    // The code must not be 0 here: with 0 the callee only prints the caret lines and returns.
    format_error_caret(position, code, argument);
    // The message unwinds; this only keeps the compiler informed.
    raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "format error did not unwind");
}

// The interpreters return nothing, so state.interrupted is how an early return can be told from a
// finished leaf.
bool interrupt_requested() {
    if (poll_interrupt(0) == 0) return false;
    state.interrupted = true;
    return true;
}

void count_unit_element() {
    if (state.file_unit != nullptr) state.file_unit->transfer_count++;
}

// ---------------------------------------------------------------------------
// The elements of the current leaf, complex values split into their parts
// ---------------------------------------------------------------------------
struct LeafElements {
    int32_t type;          // the type the codes convert from or to
    // For a complex leaf this is half of state.element_size, which stays the size of the whole
    // element.
    int32_t size;          // bytes of one element as the codes see it
    int32_t parts;         // 2 for complex leaves, else 1
    char* next;
    char* end;
};
LeafElements leaf = {};

// Rebuilds the element view from transfer_state at the start of a run. Without a variable the view
// stays empty, elements_left gives 0, and a format of constant text can still run.
void begin_leaf() {
    leaf = LeafElements{TYPE_UNDEFINED, 0, 1, nullptr, nullptr};
    VariableRecord* variable = state.variable;
    if (variable == nullptr) return;
    int32_t type = variable->type;
    leaf.type = type;
    leaf.size = state.element_size;
    // Each half of a complex element is an element of its own to the codes, so one complex value
    // uses up two data items: (2F8.2) shows one complex value.
    if (type == TYPE_COMPLEX || type == TYPE_DOUBLE_COMPLEX) {
        leaf.type = type == TYPE_COMPLEX ? TYPE_FLOAT : TYPE_DOUBLE;
        leaf.size = state.element_size / 2;
        leaf.parts = 2;
    }
    // A null element cursor means that nothing of the leaf has been transferred yet; otherwise the
    // run goes on at the element the cursor names.
    leaf.next = state.element_cursor != nullptr ? state.element_cursor : state.data;
    leaf.end = state.data + static_cast<int64_t>(state.element_count) * state.element_size;
}

// Counts parts, not whole elements: three complex elements give 6 at the start and 5 after the
// first real part.
int64_t elements_left() {
    if (leaf.next == nullptr || leaf.size <= 0 || leaf.next >= leaf.end) return 0;
    return (leaf.end - leaf.next) / leaf.size;
}

// The index, within the leaf, of the element the next part belongs to.
int32_t current_element_index() {
    if (leaf.next == nullptr || state.element_size <= 0) return 0;
    return static_cast<int32_t>((leaf.next - state.data) / state.element_size);
}

// The element cursor is rounded down to a whole element. With a 16-byte complex element, after the
// real part next is data+8 while the cursor is still data; after the imaginary part both are
// data+16.
void advance_element() {
    leaf.next += leaf.size;
    state.element_cursor = state.data + static_cast<int64_t>(current_element_index()) * state.element_size;
    count_unit_element();
}

// ---------------------------------------------------------------------------
// The output line
// ---------------------------------------------------------------------------
char* line_end() { return line.buffer + line.length; }

// line.length is a high-water mark: text written after a TL step back overwrites columns but does
// not shorten the line.
void note_furthest_column() {
    if (line.cursor > line_end()) line.length = static_cast<int32_t>(line.cursor - line.buffer);
}

// Moves the cursor; columns beyond the line end become blanks.
void move_output_cursor(char* target) {
    if (target > line.end_limit) raise_message(MC_FORMAT_LINE_LIMIT, MSG_IO_ERROR);
    if (target < line.buffer) target = line.buffer;
    char* end = line_end();
    // The gap is filled because the buffer may still hold older characters there. After "ab", T5
    // blanks columns 3 and 4, sets the length to 4 and puts the cursor on column 5. A move to the
    // left leaves the length alone.
    if (target > end) {
        std::memset(end, ' ', static_cast<size_t>(target - end));
        line.length = static_cast<int32_t>(target - line.buffer);
    }
    line.cursor = target;
}

void write_output_text(const char* text, int64_t count) {
    if (count <= 0) return;
    // Compares with the room that is left, so nothing is copied when the text does not fit; a
    // field is never written in part.
    if (count > line.end_limit - line.cursor) raise_message(MC_FORMAT_LINE_LIMIT, MSG_IO_ERROR);
    std::memcpy(line.cursor, text, static_cast<size_t>(count));
    line.cursor += count;
    note_furthest_column();
}

void write_output_blanks(int64_t count) {
    if (count <= 0) return;
    if (count > line.end_limit - line.cursor) raise_message(MC_FORMAT_LINE_LIMIT, MSG_IO_ERROR);
    std::memset(line.cursor, ' ', static_cast<size_t>(count));
    line.cursor += count;
    note_furthest_column();
}

// A "/" (or the end item): count records end.
void end_output_records(const FormatItem* item, bool final) {
    // T or TL may have left the cursor inside the line; the record has to end after its last
    // column, or the newline would overwrite text.
    line.cursor = line_end();
    const bool dollar = format.dollar_count > 0;
    // The last record of a "$" format stays open: it gets no newline.
    const bool open_record = dollar && final && state.leaves_left == 0;
    // The end item ends a record even when other leaves follow, so a "$" holds the newline back
    // only at the end of the last leaf.
    const bool newline = state.append_newline && !open_record;
    // Into a text buffer every record is a line, an empty one too (a unit's
    // empty record carries its newline); only an empty open record is none.
    const bool deliver_empty = state.append_newline ? dollar : !open_record;
    // An item for "//" has repeat 2: it ends the record in hand and then one more record.
    for (int32_t k = 0; k < item->repeat; ++k) {
        if (newline) {
            *line.cursor++ = '\n';
            line.length++;
        }
        // With a newline appended the length is at least 1, so the second test matters only for
        // records without one, such as the empty open record of a "$" format.
        if (line.length > 0 || deliver_empty) {
            state.line_callback();
            // A prompt written with "$" has no newline, so it is flushed to be visible before the
            // program goes on, for instance to a read.
            if (state.terminal && dollar) unit_flush(state.unit);
        }
    }
}

// ---------------------------------------------------------------------------
// Output conversions
// ---------------------------------------------------------------------------
constexpr int32_t NUMBER_TEXT_SIZE = 1024;

// printf text of a code: the conversion letter and whether it takes an integer.
char conversion_letter(int32_t kind) {
    switch (kind) {
    case FI_I: return 'd';
    case FI_O: return 'o';
    case FI_HEX_LOWER: return 'x';
    case FI_HEX_UPPER: return 'X';
    case FI_F: return 'f';
    case FI_E_LOWER: return 'e';
    case FI_E_UPPER: return 'E';
    case FI_G_LOWER: return 'g';
    default: return 'G';
    }
}

// Relies on FI_I, FI_O, FI_HEX_LOWER and FI_HEX_UPPER being consecutive values; a kind placed
// between them would be taken as an integer code.
bool is_integer_code(int32_t kind) { return kind >= FI_I && kind <= FI_HEX_UPPER; }

// Renders one number into text; returns its length.
int32_t render_number_field(const FormatItem* item, char* text) {
    // Defaults go into a copy because they depend on the type of the current leaf: the same item
    // may meet a float leaf first and a double leaf next, and must keep its -1 marks.
    FormatItem fields = *item;
    // A width written as 0 asks for as many columns as the value needs. A missing width is -1 and
    // takes the default of the type instead.
    const bool natural = item->width == 0;
    if (!natural) default_format_fields(&fields, leaf.type);
    // Without a width the digits count only when the text gave them.
    const int32_t digits = natural ? item->digits : fields.digits;
    char pattern[16];
    char* p = pattern;
    *p++ = '%';
    // The width and the digits travel as arguments for each "*", so the argument lists below must
    // match the pattern: F8.2 gives "%*.*f" with 8 and 2, F0 gives "%f" with the value alone.
    if (!natural) *p++ = '*';
    if (digits >= 0) {
        *p++ = '.';
        *p++ = '*';
    }
    const char letter = conversion_letter(item->kind);
    *p++ = letter;
    *p = '\0';

    int n;
    if (is_integer_code(item->kind)) {
        int32_t value = 0;
        convert_elements(leaf.next, &value, 1, leaf.type, TYPE_INT32);
        // Octal and hexadecimal show the 32 bits of the value.
        if (letter == 'd') {
            int v = value;
            if (natural) n = digits >= 0 ? std::snprintf(text, NUMBER_TEXT_SIZE, pattern, digits, v)
                                         : std::snprintf(text, NUMBER_TEXT_SIZE, pattern, v);
            else n = digits >= 0 ? std::snprintf(text, NUMBER_TEXT_SIZE, pattern, fields.width, digits, v)
                                 : std::snprintf(text, NUMBER_TEXT_SIZE, pattern, fields.width, v);
        } else {
            // The o, x and X conversions of printf take an unsigned argument. The value -1 under
            // Z8 shows as FFFFFFFF.
            unsigned v = static_cast<uint32_t>(value);
            if (natural) n = digits >= 0 ? std::snprintf(text, NUMBER_TEXT_SIZE, pattern, digits, v)
                                         : std::snprintf(text, NUMBER_TEXT_SIZE, pattern, v);
            else n = digits >= 0 ? std::snprintf(text, NUMBER_TEXT_SIZE, pattern, fields.width, digits, v)
                                 : std::snprintf(text, NUMBER_TEXT_SIZE, pattern, fields.width, v);
        }
    } else {
        double value = 0;
        convert_elements(leaf.next, &value, 1, leaf.type, TYPE_DOUBLE);
        if (natural) n = digits >= 0 ? std::snprintf(text, NUMBER_TEXT_SIZE, pattern, digits, value)
                                     : std::snprintf(text, NUMBER_TEXT_SIZE, pattern, value);
        else n = digits >= 0 ? std::snprintf(text, NUMBER_TEXT_SIZE, pattern, fields.width, digits, value)
                             : std::snprintf(text, NUMBER_TEXT_SIZE, pattern, fields.width, value);
    }
    if (n < 0) n = 0;
    // snprintf returns the length the full text would have had, so it is cut to what is really in
    // the buffer. This must come before the asterisk test: there the width is below n, and so the
    // memset stays within the buffer.
    if (n >= NUMBER_TEXT_SIZE) n = NUMBER_TEXT_SIZE - 1;
    // A value that does not fit its field is shown as asterisks.
    if (!natural && n > fields.width) {
        // The value 12345 under I3 becomes three asterisks, so the columns after it keep their
        // places.
        std::memset(text, '*', static_cast<size_t>(fields.width));
        n = fields.width;
    }
    return n;
}

void write_data_element(const FormatItem* item) {
    if (item->kind == FI_A) {
        StringDescriptor string = {0, 0, nullptr};
        convert_elements(leaf.next, &string, 1, leaf.type, TYPE_STRING);
        const int32_t length = string.length;
        // Both a missing width (-1) and a width of 0 take the whole string.
        const int32_t width = item->width <= 0 ? length : item->width;
        {
            // The converted string is freed on every way out of the block, including the message
            // for a full line that the two writes may raise.
            ScopeGuard free_string([&] { string_free(&string, 1); });
            // Short strings are set to the right and long ones lose their tail: "abc" gives two
            // blanks and "abc" under A5, and "ab" under A2.
            if (length < width) write_output_blanks(width - length);
            write_output_text(string.text, length < width ? length : width);
        }
        return;
    }
    char text[NUMBER_TEXT_SIZE];
    int32_t n = render_number_field(item, text);
    write_output_text(text, n);
}

// ---------------------------------------------------------------------------
// Input conversions
// ---------------------------------------------------------------------------
char* record_end() { return line.cursor + (line.length > 0 ? line.length : 0); }

// On input line.length counts the unread characters from the cursor on, not the characters from
// the start of the buffer as on output. Callers therefore take the record end first and pass it
// in, and cursor and length change together. In a record of 10 characters a cursor moved to offset
// 4 leaves a length of 6.
void set_input_cursor(char* position, char* end) {
    if (position > end) position = end;
    if (position < line.buffer) position = line.buffer;
    line.cursor = position;
    line.length = static_cast<int32_t>(end - position);
}

// Each callback is given the index of the element that would be filled next. It replaces the
// record, so an end pointer taken before the call must not be used after it.
void read_input_records(int32_t count) {
    for (int32_t k = 0; k < count; ++k) state.input_callback(current_element_index());
}

[[noreturn]] void refuse_field(const FormatItem* item, const std::string& field) {
    // Done before the message is raised, because control does not come back here afterwards.
    clear_unread_elements(current_element_index());
    raise_error(MC_FORMAT_FIELD_CONVERSION, MSG_IO_ERROR, format_item_name(item->kind), field.c_str());
}

[[noreturn]] void record_used_up() {
    clear_unread_elements(current_element_index());
    // The message is raised with the system-error flag, so an errno left behind by an earlier
    // library call is cleared first.
    errno = 0;
    raise_error(MC_INPUT_RECORD_USED_UP, MSG_IO_ERROR | MSG_SYSTEM_ERROR, state.unit);
}

bool only_blanks(const char* p) {
    while (is_blank(*p)) ++p;
    return *p == '\0';
}

// A 32-bit integer in the base; values beyond 32 bits keep their low bits.
bool scan_field_integer(const char* text, int32_t base, int32_t* value) {
    const char* p = text;
    while (is_blank(*p)) ++p;
    if (*p == '\0') {
        *value = 0;
        return true;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The prefix is passed over only when a hexadecimal digit follows. A bare "0x" is read as 0
    // with an "x" left over, which makes the field invalid.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    uint32_t magnitude = 0;
    int32_t digits = 0;
    for (;; ++p, ++digits) {
        int32_t d;
        if (is_digit(*p)) d = *p - '0';
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        // A digit too large for the base ends the number, so "18" in base 8 stops at the 8 and is
        // refused as trailing text.
        if (d >= base) break;
        // Unsigned arithmetic wraps without undefined behaviour. "4294967297" in base 10 leaves 1,
        // and "FFFFFFFF" in base 16 becomes -1 once converted to a signed value.
        magnitude = magnitude * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    }
    // At least one digit is needed, so a lone sign fails.
    if (digits == 0 || !only_blanks(p)) return false;
    *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return true;
}

bool scan_field_real(char* text, double* value) {
    if (only_blanks(text)) {
        *value = 0;
        return true;
    }
    // Every path from here on passes restore_number_text, so the two calls stay paired when the
    // text is no number too.
    prepare_number_text(text, 0);
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // The rest of the text is judged before restore_number_text, while it is still the text that
    // strtod has read.
    bool ok = end != text && only_blanks(end);
    restore_number_text();
    if (ok) *value = v;
    return ok;
}

// Stores one value of the given type into the current element.
void store_element(const void* value, int32_t type) {
    // The conversion overwrites the descriptor, so the old string has to be released first or its
    // memory would be lost.
    if (leaf.type == TYPE_STRING) string_free(reinterpret_cast<StringDescriptor*>(leaf.next), 1);
    convert_elements(value, leaf.next, 1, type, leaf.type);
    advance_element();
}

// Takes one field off the record and stores it. Text codes accept a short or empty record, while
// numeric codes refuse one that is used up; no new record is fetched here. The digits and the
// exponent of the item play no part in reading: "12345" under F5.2 is 12345.
void read_data_element(const FormatItem* item) {
    char* end = record_end();
    if (item->kind == FI_A) {
        int32_t available = line.length > 0 ? line.length : 0;
        int32_t take;
        std::string field;
        if (item->width <= 0) {
            // Without a width the rest of the record is taken, up to a fixed maximum; what lies
            // beyond it stays unread for the next item.
            take = available < FORMAT_A_INPUT_MAX ? available : FORMAT_A_INPUT_MAX;
            field.assign(line.cursor, static_cast<size_t>(take));
        } else {
            take = available < item->width ? available : item->width;
            field.assign(line.cursor, static_cast<size_t>(take));
            // A field cut short by the record end is filled with blanks on the right: "abc" under
            // A5 is stored as "abc" and two blanks.
            field.append(static_cast<size_t>(item->width - take), ' ');
        }
        set_input_cursor(line.cursor + take, end);
        // Marked as owned so that a string target gets a copy of its own.
        StringDescriptor string = {0, 0, nullptr};
        // The descriptor borrows the characters of field, which must therefore live until
        // store_element has returned.
        if (!field.empty()) string = {static_cast<uint16_t>(field.size()), 1, field.data()};
        store_element(&string, TYPE_STRING);
        return;
    }

    FormatItem fields = *item;
    default_format_fields(&fields, leaf.type);
    std::string field;
    // Free-width fields: leading separators are dropped and the field runs to the next one, where
    // the cursor stays. "  12, 34" read by two I0 items gives 12 and 34. Since runs of separators
    // are dropped, ",," does not make an empty field.
    if (item->width == 0) {
        while (line.length > 0 && is_separator(*line.cursor)) set_input_cursor(line.cursor + 1, end);
        if (line.length <= 0) record_used_up();
        char* p = line.cursor;
        while (p < end && !is_separator(*p)) ++p;
        field.assign(line.cursor, static_cast<size_t>(p - line.cursor));
        set_input_cursor(p, end);
    } else {
        if (line.length <= 0) record_used_up();
        // The last field of a record may be shorter than its width.
        int32_t take = line.length < fields.width ? line.length : fields.width;
        // A comma ends a fixed-width field early, and the cursor goes past it. From "12,345" under
        // I5 the field is "12" and the next item starts at "345".
        const char* comma = static_cast<const char*>(std::memchr(line.cursor, ',', static_cast<size_t>(take)));
        if (comma != nullptr) {
            field.assign(line.cursor, static_cast<size_t>(comma - line.cursor));
            set_input_cursor(const_cast<char*>(comma) + 1, end);
        } else {
            field.assign(line.cursor, static_cast<size_t>(take));
            set_input_cursor(line.cursor + take, end);
        }
    }

    if (is_integer_code(item->kind)) {
        const int32_t base = item->kind == FI_I ? 10 : item->kind == FI_O ? 8 : 16;
        int32_t value = 0;
        if (!scan_field_integer(field.c_str(), base, &value)) refuse_field(item, field);
        store_element(&value, TYPE_INT32);
    } else {
        // The number reader may edit its text in place, so it gets a copy and a refusal can quote
        // the field as it was read.
        std::string scratch = field;
        double value = 0;
        if (!scan_field_real(scratch.data(), &value)) refuse_field(item, field);
        store_element(&value, TYPE_DOUBLE);
    }
}

// An undefined target of a read becomes a float scalar, its cursor at the
// scalar.
void make_float_leaf() {
    make_float_target();
    // begin_leaf prefers the element cursor to the data pointer, so it has to point at the new
    // scalar before the leaf is set up.
    state.element_cursor = state.data;
}

// ---------------------------------------------------------------------------
// Shared steps of both interpreters
// ---------------------------------------------------------------------------

// "(" and ")"; true when the item was one of them.
bool run_group_item(FormatItem* item) {
    if (item->kind == FI_GROUP_OPEN) {
        // remaining counts the passes still due after the current one. For 3(...) it starts at 2,
        // the closing item brings it to 1 and then 0, and the third time control goes on past the
        // group.
        item->remaining = item->repeat - 1;
        format.cursor = item + 1;
        return true;
    }
    if (item->kind == FI_GROUP_CLOSE) {
        FormatItem* open = item->link;
        // The outermost group is never repeated here: its closing item leads on to the end item,
        // which decides about another pass.
        if (open != &format.items[0] && open->remaining > 0) {
            open->remaining--;
            format.cursor = open + 1;
        } else {
            format.cursor = item + 1;
        }
        return true;
    }
    return false;
}

// After the end item the list resumes at the rescan item; a rescan part
// without data items would never take another element.
void rescan_after_end(bool final) {
    // In (I5,('x')) the rescan part is the group with the text. A second integer could never be
    // written, and without this message the interpreter would go round forever.
    if (!final && format.rescan_data_items == 0) raise_message(MC_FORMAT_NO_DATA_ITEM, MSG_IO_ERROR);
    format.cursor = format.rescan_item;
    // A count left over from before the jump would otherwise be taken for the repeat of the next
    // data item.
    format.repetitions_left = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

const char* format_item_name(int32_t kind) {
    return kind >= 0 && kind < FORMAT_ITEM_KIND_COUNT ? item_names[kind] : "?";
}

// Prints the format text and a caret below the position, then raises the message. With code 0 it
// only prints and returns, for a caller that raises a message of its own. Suppressed messages skip
// the printing but are still raised.
void format_error_caret(const char* position, int32_t code, const char* argument) {
    const bool shown = all_error_messages_suppressed == 0 && !suppress_caught_message(MSG_IO_ERROR);
    if (shown) {
        pop_flagged_output_sinks();
        const char* text = format.text != nullptr ? format.text : "";
        const int prefix_length = message_prefix.text != nullptr ? message_prefix.length : 0;
        const char* prefix = message_prefix.text != nullptr ? message_prefix.text : "";
        print_formatted(OUT_ERROR | OUT_END_LINE, "%.*s%s", prefix_length, prefix, text);
        size_t length = std::strlen(text);
        size_t column = 0;
        // The position just past the last character is valid too, for a text that ends too early.
        // A null or foreign position puts the caret in the first column.
        if (position != nullptr && position >= text && position <= text + length)
            column = static_cast<size_t>(position - text);
        std::string blanks(column, ' ');
        // Tabs are copied so that the caret line expands like the line above it and the caret
        // stays under its character.
        for (size_t i = 0; i < column; ++i)
            if (text[i] == '\t') blanks[i] = '\t';
        print_formatted(OUT_ERROR | OUT_END_LINE, "%.*s%s^", prefix_length, prefix, blanks.c_str());
    }
    if (code != 0) raise_message_dynamic(code, MSG_IO_ERROR, argument != nullptr ? argument : "");
}

void check_format_range(const char* position, int32_t value, int32_t minimum, int32_t maximum) {
    if (value >= minimum && value <= maximum) return;
    // This message needs two numbers, which format_error_caret cannot pass on, so the caret is
    // printed first with code 0.
    format_error_caret(position, 0, nullptr);
    raise_message(MC_FORMAT_NUMBER_RANGE, MSG_IO_ERROR, minimum, maximum);
}

// ---------------------------------------------------------------------------
// Compiling
// ---------------------------------------------------------------------------

int32_t read_format_number(int32_t check, int32_t minimum, int32_t maximum, int32_t* found) {
    // Without a digit nothing is consumed, not even a sign, and the result is -1 with found 0 and
    // no range check. That -1 is also the mark for a field that was not given.
    const char* start = format.scan;
    const char* p = start;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!is_digit(*p)) {
        *found = 0;
        return -1;
    }
    int64_t value = 0;
    // Digits are still consumed once the value is past INT32_MAX but no longer added, so a very
    // long number cannot overflow the 64-bit sum.
    for (; is_digit(*p); ++p)
        if (value <= INT32_MAX) value = value * 10 + (*p - '0');
    if (value > INT32_MAX) value = INT32_MAX;   // out of every range
    format.scan = p;
    *found = 1;
    int32_t result = static_cast<int32_t>(negative ? -value : value);
    if (check) check_format_range(start, result, minimum, maximum);
    return result;
}

// Reads one item into the slot at format.cursor and moves only the scan position; the caller
// chooses the slot. Refusals put the caret on the part at fault, which is why the start of the
// count and of the code are kept apart.
int32_t next_format_token() {
    FormatItem* item = format.cursor;
    skip_format_blanks();
    *item = FormatItem{};
    item->position = format.scan;
    item->width = -1;
    item->digits = -1;
    item->exponent = -1;

    // The repeat count.
    const char* count_position = format.scan;
    int32_t found = 0;
    int32_t count = read_format_number(0, 0, 0, &found);
    item->repeat_given = static_cast<int16_t>(found);
    item->repeat = found ? count : 1;
    skip_format_blanks();

    // The code.
    const char* code_position = format.scan;
    const char c = *format.scan;
    int32_t kind;
    switch (c) {
    case '\0': refuse_format(code_position, MC_FORMAT_ENDS_EARLY);
    case '\'':
    case '"': {
        const char* start = ++format.scan;
        while (*format.scan != '\0' && *format.scan != c) ++format.scan;
        item->text = start;
        // A constant keeps its length in digits and is not NUL-terminated, since text points into
        // the format text.
        item->digits = static_cast<int32_t>(format.scan - start);
        // A missing closing quote takes the rest of the text; the next token then meets the end
        // and is refused. A doubled quote is no escape: it closes one constant and opens another
        // without a separator.
        if (*format.scan == c) ++format.scan;
        kind = FI_TEXT;
        break;
    }
    case '(': kind = FI_GROUP_OPEN; ++format.scan; break;
    case ')': kind = FI_GROUP_CLOSE; ++format.scan; break;
    // The scan stays on the slash, because the loop further down counts the whole run, this one
    // included.
    case '/': kind = FI_SLASH; break;
    case ',':
        ++format.scan;
        skip_format_blanks();
        if (*format.scan == ',') refuse_format(format.scan, MC_FORMAT_COMMA);
        kind = FI_COMMA;
        break;
    case ':': kind = FI_COLON; ++format.scan; break;
    case '$': kind = FI_DOLLAR; ++format.scan; break;
    case 'I': case 'i': kind = FI_I; ++format.scan; break;
    case 'O': case 'o': kind = FI_O; ++format.scan; break;
    case 'z': kind = FI_HEX_LOWER; ++format.scan; break;
    case 'Z': kind = FI_HEX_UPPER; ++format.scan; break;
    case 'F': case 'f': case 'D': case 'd': kind = FI_F; ++format.scan; break;
    case 'e': kind = FI_E_LOWER; ++format.scan; break;
    case 'E': kind = FI_E_UPPER; ++format.scan; break;
    case 'g': kind = FI_G_LOWER; ++format.scan; break;
    case 'G': kind = FI_G_UPPER; ++format.scan; break;
    case 'A': case 'a': kind = FI_A; ++format.scan; break;
    case 'H': case 'h': kind = FI_H; ++format.scan; break;
    case 'X': case 'x': kind = FI_X; ++format.scan; break;
    case 'Q': case 'q': kind = FI_Q; ++format.scan; break;
    case 'T': case 't':
        ++format.scan;
        if (*format.scan == 'L' || *format.scan == 'l') kind = FI_TL, ++format.scan;
        else if (*format.scan == 'R' || *format.scan == 'r') kind = FI_TR, ++format.scan;
        else kind = FI_T;
        break;
    default: refuse_format(code_position, MC_FORMAT_BAD_CODE);
    }
    item->kind = static_cast<uint8_t>(kind);

    // The repeat count against the kind.
    switch (kind) {
    case FI_GROUP_OPEN:
    case FI_X:
        if (found) check_format_range(count_position, count, 1, FORMAT_REPEAT_MAX);
        break;
    case FI_H:
        // The count of H is its length, so it has a limit of its own, and a missing count means
        // one character.
        check_format_range(count_position, item->repeat, 1, FORMAT_FIELD_MAX);
        break;
    default:
        if (is_format_data_item(kind)) {
            if (found) check_format_range(count_position, count, 1, FORMAT_REPEAT_MAX);
        } else if (found) {
            // Constants, commas, slashes and the position codes take no count: "3/" is refused and
            // "///" is the way to write it.
            refuse_format(item->position, MC_FORMAT_REPEAT_REFUSED, format_item_name(kind));
        }
    }

    if (kind == FI_SLASH) {
        int32_t slashes = 0;
        while (*format.scan == '/') ++slashes, ++format.scan;
        item->repeat = slashes;
    }

    // The fields.
    if (kind != FI_H) skip_format_blanks();
    int32_t given = 0;
    switch (kind) {
    case FI_I:
    case FI_O:
    case FI_HEX_LOWER:
    case FI_HEX_UPPER:
    case FI_F:
    case FI_E_LOWER:
    case FI_E_UPPER:
    case FI_G_LOWER:
    case FI_G_UPPER:
        // A width may be missing (-1) or 0; the two mean different things when the item runs.
        item->width = read_format_number(1, 0, FORMAT_FIELD_MAX, &given);
        if (*format.scan == '.') {
            ++format.scan;
            item->digits = read_format_number(1, 0, FORMAT_FIELD_MAX, &given);
            if (!given) refuse_format(format.scan, MC_FORMAT_NUMBER_MISSING);
        }
        if (kind >= FI_E_LOWER && kind <= FI_G_UPPER && (*format.scan == 'E' || *format.scan == 'e')) {
            ++format.scan;
            item->exponent = read_format_number(1, 0, FORMAT_FIELD_MAX, &given);
            if (!given) refuse_format(format.scan, MC_FORMAT_NUMBER_MISSING);
        }
        break;
    case FI_A: item->width = read_format_number(1, 0, FORMAT_FIELD_MAX, &given); break;
    case FI_H: {
        const int32_t n = item->repeat;
        // strnlen stops at the end of the text, so a count such as 9 in 9Habc is caught before the
        // scan position could pass the NUL. Blanks after the H belong to the constant.
        if (static_cast<int32_t>(strnlen(format.scan, static_cast<size_t>(n))) < n)
            refuse_format(item->position, MC_FORMAT_HOLLERITH);
        item->text = format.scan;
        item->digits = n;
        format.scan += n;
        break;
    }
    case FI_T:
    case FI_TL:
    case FI_TR:
        // Positions start at 1 and have no default, so here a missing number is an error.
        item->width = read_format_number(1, 1, FORMAT_REPEAT_MAX, &given);
        if (!given) refuse_format(format.scan, MC_FORMAT_NUMBER_MISSING);
        break;
    default: break;
    }
    return kind;
}

void compile_format(const char* text) {
    format.text = text != nullptr ? text : "";
    format.scan = format.text;
    format.cursor = &format.items[0];
    format.end_item = nullptr;
    format.rescan_item = nullptr;
    format.data_items_per_pass = 0;
    format.rescan_data_items = 0;
    format.dollar_count = 0;
    format.repetitions_left = 0;

    // The outermost group, after an optional leading "$".
    int32_t kind = next_format_token();
    if (kind == FI_DOLLAR) kind = next_format_token();
    FormatItem* first = &format.items[0];
    if (kind != FI_GROUP_OPEN) refuse_format(first->position, MC_FORMAT_OPEN_PAREN);
    if (first->repeat_given) refuse_format(first->position, MC_FORMAT_REPEAT_REFUSED, format_item_name(kind));
    first->link = nullptr;

    // Group multipliers and data contributions per slot (saturating).
    constexpr int64_t CAP = INT32_MAX;
    // data_of[n] is what slot n consumes in one full pass, its enclosing groups counted: in
    // 2(3(I4)) the I4 has multiplier 6. The sum over the rescan part is taken from it later.
    int64_t multiplier_of[FORMAT_ITEM_SLOTS] = {};
    int64_t data_of[FORMAT_ITEM_SLOTS] = {};
    multiplier_of[0] = 1;

    FormatItem* open = first;
    int64_t multiplier = 1;
    int64_t per_pass = 0;
    int32_t previous = FI_GROUP_OPEN;
    int32_t n = 1;
    while (open != nullptr) {
        // The end item goes into the slot after the last one, whose index can equal the limit, so
        // the item array must be larger than FORMAT_ITEM_LIMIT.
        if (n >= FORMAT_ITEM_LIMIT) raise_message(MC_FORMAT_TOO_MANY_ITEMS, MSG_IO_ERROR);
        // A comma's slot is taken by the item after it.
        format.cursor = &format.items[n];
        FormatItem* item = format.cursor;
        kind = next_format_token();
        // Data items, constants, position codes and groups need "(", "/" or "," before them. A
        // slash or a closing parenthesis needs none, so (I5/I5) is accepted and (I5 I5) is not.
        const bool separated = previous == FI_GROUP_OPEN || previous == FI_SLASH || previous == FI_COMMA;
        data_of[n] = 0;
        switch (kind) {
        case FI_GROUP_OPEN:
            if (!separated) refuse_format(item->position, MC_FORMAT_SEPARATOR);
            // While a group is open its link names the enclosing group, which makes the links the
            // stack of open groups. The link of a closing item names its own opening item.
            item->link = open;
            open = item;
            multiplier = multiplier * item->repeat;
            if (multiplier > CAP) multiplier = CAP;
            multiplier_of[n] = multiplier;
            break;
        case FI_GROUP_CLOSE:
            if (previous == FI_COMMA) refuse_format(item->position, MC_FORMAT_COMMA);
            item->link = open;
            open = open->link;
            // Closing the outermost group makes open null, which ends the loop; otherwise the
            // multiplier of the enclosing group applies again.
            multiplier = open != nullptr ? multiplier_of[open - format.items] : 1;
            break;
        case FI_SLASH:
            if (previous == FI_SLASH) refuse_format(item->position, MC_FORMAT_SLASHES);
            break;
        case FI_COMMA:
            if (previous == FI_GROUP_OPEN || previous == FI_COMMA) refuse_format(item->position, MC_FORMAT_COMMA);
            break;
        default:
            if (!separated) refuse_format(item->position, MC_FORMAT_SEPARATOR);
            if (is_format_data_item(kind)) {
                int64_t items = item->repeat * multiplier;
                data_of[n] = items > CAP ? CAP : items;
                per_pass += data_of[n];
                if (per_pass > CAP) per_pass = CAP;
            }
            if (kind == FI_DOLLAR) format.dollar_count++;
        }
        previous = kind;
        // A comma only updates previous and its slot is reused, so commas do not count against the
        // limit.
        if (kind != FI_COMMA) ++n;
    }
    skip_format_blanks();
    if (*format.scan != '\0') refuse_format(format.scan, MC_FORMAT_TRAILING_TEXT);

    // The end item: one "/".
    FormatItem* end = &format.items[n];
    *end = FormatItem{};
    end->kind = FI_SLASH;
    end->position = format.scan;
    end->repeat = 1;
    end->width = end->digits = end->exponent = -1;
    format.end_item = end;
    format.data_items_per_pass = static_cast<int32_t>(per_pass);

    // The rescan item: the last top-level group, else the whole format.
    FormatItem* rescan = first;
    // Slot n-1 is the outermost closing item. The last closing item before it always belongs to a
    // top-level group, because an inner group closes earlier than the one around it.
    for (int32_t i = n - 2; i > 0; --i)
        if (format.items[i].kind == FI_GROUP_CLOSE) {
            rescan = format.items[i].link;
            break;
        }
    format.rescan_item = rescan;
    int64_t rescan_items = 0;
    // For (I5,3(F8.2,A)) the rescan item is slot 2: a first pass takes 1+3+3 = 7 data items and a
    // rescan takes 6.
    for (int32_t i = static_cast<int32_t>(rescan - format.items); i < n; ++i) rescan_items += data_of[i];
    format.rescan_data_items = static_cast<int32_t>(rescan_items > CAP ? CAP : rescan_items);

    format.cursor = first;
}

// Replaces only the -1 marks, so an explicit width of 0 stays 0.
void default_format_fields(FormatItem* item, int32_t type) {
    const bool narrow = type == TYPE_BYTE || type == TYPE_INT16;
    const bool single = type == TYPE_FLOAT || type == TYPE_COMPLEX;
    switch (item->kind) {
    case FI_I:
    case FI_O:
    case FI_HEX_LOWER:
    case FI_HEX_UPPER:
        // Both widths hold the longest decimal value with a blank to spare: -32768 takes 6 columns
        // and -2147483648 takes 11.
        if (item->width == -1) item->width = narrow ? 7 : 12;
        break;
    case FI_F:
    case FI_E_LOWER:
    case FI_E_UPPER:
    case FI_G_LOWER:
    case FI_G_UPPER:
        // Wide enough for the exponent form with the default digits: -1.2345678E+10 takes 14 of
        // the 15 columns.
        if (item->width == -1) item->width = single ? 15 : 25;
        if (item->digits == -1) item->digits = single ? 7 : 16;
        if (item->exponent == -1) item->exponent = 2;
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------

void run_format_output() {
    if (VariableRecord* variable = state.variable) {
        if (variable->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, variable, MSG_ERROR);
        if (variable->type == TYPE_STRUCTURE) raise_message_var(MC_STRUCTURE_REFUSED, variable, MSG_ERROR);
        if (variable->type == TYPE_POINTER || variable->type == TYPE_OBJECT || variable->type >= TYPE_COUNT)
            raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "this type in an explicit format");
    }
    begin_leaf();
    if (interrupt_requested()) return;

    for (;;) {
        FormatItem* item = format.cursor;
        const int32_t kind = item->kind;
        if (run_group_item(item)) {
            // moved
        } else if (kind == FI_TEXT || kind == FI_H) {
            write_output_text(item->text, item->digits);
            format.cursor = item + 1;
        } else if (kind == FI_COMMA || kind == FI_DOLLAR) {
            format.cursor = item + 1;
        } else if (kind == FI_SLASH) {
            const bool is_end = item == format.end_item;
            // Reaching the end item with elements left ends the record and goes round again from
            // the rescan item; with none left it also ends this call.
            const bool final = is_end && elements_left() == 0;
            end_output_records(item, final);
            if (is_end) {
                rescan_after_end(final);
                if (final) return;
            } else {
                format.cursor = item + 1;
            }
        } else if (kind == FI_X) {
            move_output_cursor(line.cursor + item->repeat);
            format.cursor = item + 1;
        } else if (kind == FI_T) {
            // Column numbers start at 1, so T1 is the first character of the buffer.
            move_output_cursor(line.buffer + item->width - 1);
            format.cursor = item + 1;
        } else if (kind == FI_TL) {
            int64_t back = line.cursor - line.buffer;
            // Stops at the start of the line and leaves line.length alone, so the text to the
            // right is kept until it is overwritten.
            line.cursor -= back < item->width ? back : item->width;
            format.cursor = item + 1;
        } else if (kind == FI_TR) {
            move_output_cursor(line.cursor + item->width);
            format.cursor = item + 1;
        } else {
            // ":" and the data codes; a data code without elements acts as ":".
            bool stop = kind == FI_COLON && elements_left() == 0;
            if (kind != FI_COLON) {
                // Zero means that the item starts afresh. A count above zero was left by an
                // earlier leaf: under (3I5) a scalar uses one repetition and returns with 2 due,
                // which the next leaf then takes.
                if (format.repetitions_left == 0) format.repetitions_left = item->repeat;
                while (format.repetitions_left > 0) {
                    if (elements_left() == 0) {
                        stop = true;
                        break;
                    }
                    if (kind == FI_Q) {
                        // Q has no meaning for output: it uses up one element and leaves one blank
                        // column.
                        advance_element();
                        move_output_cursor(line.cursor + 1);
                    } else {
                        write_data_element(item);
                        advance_element();
                    }
                    format.repetitions_left--;
                    // Polled between repetitions as well, so that one item with a large repeat
                    // count can be interrupted.
                    if (format.repetitions_left > 0 && interrupt_requested()) return;
                }
            }
            if (stop) {
                if (state.leaves_left > 0) return;   // the next variable resumes here
                // With no data left anywhere, the items after this one are dropped, constants
                // included, and the end item closes the record: one value under (I5,' a',I5,' b')
                // shows " a" but not " b".
                format.cursor = format.end_item;
                format.repetitions_left = 0;
            } else {
                format.cursor = item + 1;
            }
        }
        if (interrupt_requested()) return;
    }
}

void run_format_input() {
    // A read without a variable still takes one record and leaves the format alone.
    if (state.variable == nullptr) {
        state.input_callback(0);
        return;
    }
    if (state.variable->type == TYPE_UNDEFINED) make_float_leaf();
    const int32_t type = state.variable->type;
    if (type == TYPE_STRUCTURE || type == TYPE_POINTER || type == TYPE_OBJECT || type >= TYPE_COUNT)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "this type in an explicit format");
    begin_leaf();
    if (interrupt_requested()) return;

    for (;;) {
        FormatItem* item = format.cursor;
        const int32_t kind = item->kind;
        // Taken anew for each item, since a slash replaces the record and with it the cursor and
        // the length.
        char* end = record_end();
        if (run_group_item(item)) {
            // moved
        } else if (kind == FI_TEXT || kind == FI_H || kind == FI_COMMA || kind == FI_DOLLAR) {
            format.cursor = item + 1;
        } else if (kind == FI_COLON) {
            // Returns with the cursor still on the colon; a following leaf has elements and passes
            // it.
            if (elements_left() == 0) return;
            format.cursor = item + 1;
        } else if (kind == FI_SLASH) {
            const bool is_end = item == format.end_item;
            const bool final = is_end && elements_left() == 0;
            int32_t records = item->repeat;
            // The end item after the last value reads nothing, so a later read starts with the
            // next record. Between two leaves, or with elements left, it does fetch a record.
            if (final && state.leaves_left == 0) records--;
            // Comes before the read, so a format that cannot take another element is refused
            // without using up a record.
            if (is_end) rescan_after_end(final);
            read_input_records(records);
            if (is_end) {
                if (final) return;
            } else {
                format.cursor = item + 1;
            }
        } else if (kind == FI_X || kind == FI_TR) {
            const int32_t n = kind == FI_X ? item->repeat : item->width;
            // Moving past the record end is no error here; the cursor stops there and the next
            // numeric item reports the record as used up.
            set_input_cursor(line.cursor + (n < line.length ? n : line.length), end);
            format.cursor = item + 1;
        } else if (kind == FI_TL) {
            int64_t back = line.cursor - line.buffer;
            // Because the end stays fixed, stepping back makes characters unread again, and a
            // field can be read twice with different codes.
            set_input_cursor(line.cursor - (back < item->width ? back : item->width), end);
            format.cursor = item + 1;
        } else if (kind == FI_T) {
            set_input_cursor(line.buffer + item->width - 1, end);
            format.cursor = item + 1;
        } else {
            if (format.repetitions_left == 0) format.repetitions_left = item->repeat;
            while (format.repetitions_left > 0) {
                if (elements_left() == 0) return;   // the next variable resumes here
                if (kind == FI_Q) {
                    // Q stores how many characters of the record are unread and consumes none:
                    // after 10 of 80 characters it gives 70.
                    int32_t left = line.length > 0 ? line.length : 0;
                    store_element(&left, TYPE_INT32);
                } else {
                    read_data_element(item);
                }
                format.repetitions_left--;
                if (format.repetitions_left > 0 && interrupt_requested()) return;
            }
            format.cursor = item + 1;
        }
        if (interrupt_requested()) return;
    }
}

void end_format() {}

struct FormatEngineScope::Saved {
    CompiledFormat format;
    LeafElements leaf;
    TransferState state;
    int32_t line_length;
    char* line_cursor;
    char* line_end_limit;
    // Limits the copying in both directions; the bytes of line_text beyond it are never set.
    int32_t line_used;        // bytes of the line buffer that hold text
    char line_text[TRANSFER_LINE_SIZE];
};

// Copies the state of the transfer in progress so that another one may use the same globals. The
// live state is not reset; the nested transfer sets up its own.
FormatEngineScope::FormatEngineScope() : saved_(new Saved) {
    Saved& s = *saved_;
    s.format = compiled_format;
    s.leaf = leaf;
    s.state = transfer_state;
    s.line_length = line.length;
    s.line_cursor = line.cursor;
    s.line_end_limit = line.end_limit;
    // Output keeps length characters; input the record from the cursor on.
    int64_t used = static_cast<int64_t>(std::max(line.length, 0)) + 1;
    // The cursor offset is added for input, where length counts from the cursor: at offset 10 with
    // 70 unread, 81 bytes are kept. For output this covers more than needed, and the minimum below
    // keeps it within the buffer. The range test leaves out a cursor that does not point into the
    // line.
    if (line.cursor >= line.buffer && line.cursor < line.buffer + TRANSFER_LINE_SIZE)
        used += line.cursor - line.buffer;
    s.line_used = static_cast<int32_t>(std::min<int64_t>(used, TRANSFER_LINE_SIZE));
    std::memcpy(s.line_text, line.buffer, static_cast<size_t>(s.line_used));
}

FormatEngineScope::~FormatEngineScope() {
    const Saved& s = *saved_;
    // The saved copy holds pointers into the item array of compiled_format itself (cursor, links,
    // rescan and end item). They are right again because the contents return to the same object;
    // the copy could not be run where it is.
    compiled_format = s.format;
    leaf = s.leaf;
    transfer_state = s.state;
    line.length = s.line_length;
    line.cursor = s.line_cursor;
    line.end_limit = s.line_end_limit;
    // The text goes back to the same buffer, so the restored cursor and limit point at the
    // characters they did before.
    std::memcpy(line.buffer, s.line_text, static_cast<size_t>(s.line_used));
}
