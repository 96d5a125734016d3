// The print and read builtins.
#include "io/print_read.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/messages.h"
#include "core/vm/arguments.h"
#include "core/vm/executor.h"
#include "io/file_units.h"
#include "io/transfer.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

namespace {

// Turns the arguments of the PRINT, READ and READU families into one call of transfer_data: a
// count, the data arguments, a unit, an operation word and the callbacks that deliver or accept a
// line. The four text builtins share print_read_common, the unformatted pair shares
// unformatted_transfer_common, and READS builds its own call with next_string_record as input.
// Bodies run inside with_cleanup_mark, so the mark is released on normal return and on an
// unwinding error. Keyword targets, string_source and the transfer line are shared state, which is
// why values are copied or saved before the transfer starts.
constexpr int32_t OUTPUT_CALLER_MASK = 0x0002;
// The masks are separate bits, so one keyword entry can serve both directions: FORMAT carries
// 0x0002 | 0x0001 = 3, PROMPT only the input bit.
constexpr int32_t INPUT_CALLER_MASK = 0x0001;

// The keywords of PRINT, PRINTF, READ and READF.
StringDescriptor format_keyword = {0, 0, nullptr};
// format_keyword is read only when this is nonzero, so a text left from an earlier call is not
// taken for a format.
int32_t format_keyword_present = 0;
StringDescriptor prompt_keyword = {0, 0, nullptr};
int32_t prompt_keyword_present = 0;

KeywordDescriptor print_read_keywords[] = {
    {"FORMAT", TYPE_STRING, OUTPUT_CALLER_MASK | INPUT_CALLER_MASK, KW_CLEAR, &format_keyword_present,
     &format_keyword},
    {"PROMPT", TYPE_STRING, INPUT_CALLER_MASK, KW_CLEAR, &prompt_keyword_present, &prompt_keyword},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The keywords of READS.
StringDescriptor strings_format_keyword = {0, 0, nullptr};
// READS has its own targets, so parsing its keywords leaves those of the other text builtins
// untouched.
int32_t strings_format_keyword_present = 0;

KeywordDescriptor read_strings_keywords[] = {
    {"FORMAT", TYPE_STRING, INPUT_CALLER_MASK, KW_CLEAR, &strings_format_keyword_present,
     &strings_format_keyword},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The strings READS takes its records from.
struct StringSource {
    // Borrowed pointer into the array's data or to a scalar's own descriptor; it moves on by one
    // descriptor per record, so the strings must outlive the transfer.
    StringDescriptor* next;
    int32_t remaining;
    VariableRecord* source;   // for messages
};
// With nothing remaining, a request for a record raises the used-up message instead of reading
// through the null pointer.
StringSource string_source = {nullptr, 0, nullptr};

// Runs body between a clean-up mark and its release. An unwinding error
// releases the mark too, before it travels on.
template <typename Body> void with_cleanup_mark(Body body) {
    // The level is read after the push, so it describes the stack with this mark in place. The
    // handler compares against it and releases only if the level is unchanged; otherwise it could
    // release a mark that is not its own.
    cleanup_stack(CLEANUP_PUSH_MARK);
    const int32_t level = cleanup_state.level;
    try {
        body();
    } catch (UnwindSignal&) {
        if (cleanup_state.level == level) cleanup_stack(CLEANUP_RELEASE_MARK);
        throw;
    }
    cleanup_stack(CLEANUP_RELEASE_MARK);
}

// The builtin being run, for the argument-count message.
const char* running_name(const char* fallback) {
    return current_builtin != nullptr && current_builtin->name != nullptr ? current_builtin->name : fallback;
}

// Splits the arguments; positional receives them in order.
int32_t split_arguments(int32_t argc, VariableRecord** argv, const char* keywords, KeywordDescriptor* table,
                        int32_t mask, std::vector<VariableRecord*>& positional) {
    // At least one slot is allocated, and slots start as null, so element 0 exists even when argc
    // is 0. The result is the number of positional arguments, which callers use as their count.
    positional.assign(static_cast<size_t>(argc > 0 ? argc : 1), nullptr);
    ArgumentRecord record = {argc, argv, keywords, table, positional.data(), mask};
    return process_arguments(&record);
}

// A scalar string longer than the marker that begins with it.
bool begins_with_format_marker(const VariableRecord* value) {
    // The flags are tested before the string member is read, because an array keeps a descriptor
    // in the value instead. "$(I5)" has length 5 and qualifies; a bare "$(" has length 2 and stays
    // ordinary data.
    if (value->type != TYPE_STRING || (value->flags & (VAR_ARRAY | VAR_FILE_ASSOCIATED))) return false;
    const StringDescriptor& s = value->value.string;
    return s.length > 2 && s.text != nullptr && std::strncmp(s.text, FORMAT_MARKER, 2) == 0;
}

void write_journal_comment(const char* text, int32_t length) {
    if (!message_journal_is_open()) return;
    std::string comment = "; ";
    comment.append(text, static_cast<size_t>(length));
    message_journal_write_line(comment.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

void emit_output_line() {
    TransferLine& line = transfer_line;
    TransferState& state = transfer_state;
    int32_t length = line.length;
    // The length is forced into 0 to TRANSFER_LINE_SIZE - 1, which keeps the terminating NUL
    // inside the buffer.
    if (length < 0) length = 0;
    if (length > TRANSFER_LINE_SIZE - 1) length = TRANSFER_LINE_SIZE - 1;
    line.buffer[length] = '\0';
    // The line end is taken off and remembered, so the journal and the console routine get bare
    // text. "abc\n" of length 4 becomes "abc" of length 3 with newline true; a line without it is
    // written with no line end.
    const bool newline = length > 0 && line.buffer[length - 1] == '\n';
    if (newline) line.buffer[--length] = '\0';

    if (state.unit == UNIT_STANDARD_OUTPUT) write_journal_comment(line.buffer, length);

    // The unit recorded for the transfer is preferred, with a lookup by number as the fallback. If
    // neither gives a record, the flags count as 0.
    FileUnit* unit = state.file_unit != nullptr ? state.file_unit : unit_record(state.unit);
    const uint32_t unit_flags = unit != nullptr ? unit->flags : 0;
    const bool paged_terminal = (unit_flags & (FU_TERMINAL | FU_PAGED)) == (FU_TERMINAL | FU_PAGED);
    // Units from 0 up are written straight to their stream, unless they are both terminal and
    // paged. Those, and the negative units, go through write_output_line below.
    if (state.unit >= 0 && !paged_terminal) {
        FILE* stream = state.stream;
        const size_t size = static_cast<size_t>(length);
        // The tests short-circuit: a null stream fails without a write, and the newline is
        // attempted only after the whole text went out.
        bool failed = stream == nullptr || std::fwrite(line.buffer, 1, size, stream) != size ||
                      (newline && std::fputc('\n', stream) == EOF);
        // The line is emptied before the failure is raised, since the raise may leave this
        // function and the next line must not start with old text.
        line.cursor = line.buffer;
        line.length = 0;
        state.line_boundary_seen = true;
        // A failed write is reported only for units that are not terminals.
        if (failed && !(unit_flags & FU_TERMINAL))
            raise_message(MC_WRITE_FAILED, MSG_IO_ERROR | MSG_SYSTEM_ERROR,
                          unit != nullptr ? unit->name : "");
        return;
    }
    int32_t output_flags = OUT_FORM_FEED | OUT_WRITE_NOW;
    if (newline) output_flags |= OUT_END_LINE;
    if (unit_flags & FU_PAGED) output_flags |= OUT_PAGED;
    if (state.unit == UNIT_ERROR_OUTPUT) output_flags |= OUT_ERROR;
    write_output_line(output_flags, line.buffer, length);
    line.cursor = line.buffer;
    line.length = 0;
    state.line_boundary_seen = true;
}

void next_string_record(int32_t element_index) {
    StringSource& s = string_source;
    TransferLine& line = transfer_line;
    // When the strings run out, the elements not yet read are cleared and the line is emptied
    // before the error is raised. The raise has to leave this function, because the code below
    // takes a string unconditionally.
    if (s.remaining <= 0 || s.next == nullptr) {
        if (transfer_state.variable != nullptr) clear_unread_elements(element_index);
        line.length = 0;
        line.cursor = line.buffer;
        if (s.source != nullptr) raise_message_var(MC_INPUT_STRINGS_USED_UP, s.source, MSG_IO_ERROR);
        raise_message(MC_INPUT_STRINGS_USED_UP, MSG_IO_ERROR, "");
    }
    const StringDescriptor* string = s.next++;
    s.remaining--;
    // A null text gives an empty record, and a string longer than TRANSFER_LINE_LIMIT is cut
    // there.
    int32_t length = string->text != nullptr ? string->length : 0;
    if (length > TRANSFER_LINE_LIMIT) length = TRANSFER_LINE_LIMIT;
    if (length > 0) std::memcpy(line.buffer, string->text, static_cast<size_t>(length));
    line.buffer[length] = '\0';
    line.length = length;
    line.cursor = line.buffer;
    transfer_state.line_boundary_seen = true;
}

// ---------------------------------------------------------------------------
// Common bodies
// ---------------------------------------------------------------------------

void print_read_common(int32_t argc, VariableRecord** argv, const char* keywords, int32_t unit_given,
                       int32_t output) {
    with_cleanup_mark([&] {
        std::vector<VariableRecord*> positional;
        int32_t count = split_arguments(argc, argv, keywords, print_read_keywords,
                                        output ? OUTPUT_CALLER_MASK : INPUT_CALLER_MASK, positional);
        // The keyword targets are shared by every call: take copies first.
        StringDescriptor format = format_keyword_present ? format_keyword : StringDescriptor{0, 0, nullptr};
        StringDescriptor prompt = prompt_keyword;
        const bool prompt_given = !output && prompt_keyword_present;

        VariableRecord** data = positional.data();
        int32_t unit;
        // The unit is the first positional argument and is removed from the data: PRINTF with a
        // unit and two values has count 3 here and transfers 2.
        if (unit_given) {
            if (count < 1)
                raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR,
                              running_name(output ? "PRINTF" : "READF"));
            unit = scalar_as_int32(data[0]);
            ++data;
            --count;
        } else {
            unit = output ? UNIT_STANDARD_OUTPUT : UNIT_STANDARD_INPUT;
        }

        int32_t word;
        const char* format_text = nullptr;
        // A nonempty FORMAT keyword wins, and a leading "$(" string is then plain data. An empty
        // format text counts as no format.
        if (format.length != 0 && format.text != nullptr) {
            word = output ? TRANSFER_PRINT_FORMAT : TRANSFER_READ_FORMAT;
            // The marker is looked for only when another argument follows it, counted after the
            // unit is removed. PRINT with "$(I5)" alone therefore prints that string.
            format_text = format.text;
        } else if (count > 1 && begins_with_format_marker(data[0])) {
            format = data[0]->value.string;
            // The text still belongs to the argument variable, so the copies are marked as not
            // owning it.
            format.owned = 0;
            format_keyword = format;
            word = output ? TRANSFER_PRINT_FORMAT : TRANSFER_READ_FORMAT;
            format_text = format.text;
            ++data;
            --count;
        } else {
            word = output ? TRANSFER_PRINT_FREE : TRANSFER_READ_FREE;
        }
        // Both callbacks are passed for either direction; the operation word tells which transfer
        // is meant. The prompt pointer refers to the local copy, which lives until this call
        // returns.
        transfer_data(count, data, unit, word, format_text, fetch_input_record, emit_output_line, 0,
                      prompt_given ? &prompt : nullptr, 1);
    });
}

void unformatted_transfer_common(int32_t argc, VariableRecord** argv, const char* keywords, int32_t output) {
    with_cleanup_mark([&] {
        std::vector<VariableRecord*> positional;
        const int32_t mask = output ? OUTPUT_CALLER_MASK : INPUT_CALLER_MASK;
        // The null table means that these two builtins define no keywords.
        int32_t count = split_arguments(argc, argv, keywords, nullptr, mask, positional);
        if (count < 1)
            raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, running_name(output ? "WRITEU" : "READU"));
        int32_t unit = scalar_as_int32(positional[0]);
        // The open check has to come first, because the unit's record is dereferenced on the next
        // line without a null test.
        unit_check(MSG_IO_ERROR, unit, UNIT_NEED_OPEN);
        const bool xdr = (unit_record(unit)->flags & FU_XDR) != 0;
        // The unit's FU_XDR flag, not an argument, chooses between the XDR and the plain
        // unformatted operation.
        int32_t word = xdr ? (output ? TRANSFER_WRITE_XDR : TRANSFER_READ_XDR)
                           : (output ? TRANSFER_WRITE_UNFORMATTED : TRANSFER_READ_UNFORMATTED);
        transfer_data(count - 1, positional.data() + 1, unit, word, nullptr, nullptr, nullptr, 0, nullptr, 1);
    });
}

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------

VariableRecord* print_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    print_read_common(argc, argv, keywords, 0, 1);
    return nullptr;
}

VariableRecord* print_to_unit_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    print_read_common(argc, argv, keywords, 1, 1);
    return nullptr;
}

VariableRecord* read_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    print_read_common(argc, argv, keywords, 0, 0);
    return nullptr;
}

VariableRecord* read_from_unit_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    print_read_common(argc, argv, keywords, 1, 0);
    return nullptr;
}

VariableRecord* read_from_strings(int32_t argc, VariableRecord** argv, const char* keywords) {
    with_cleanup_mark([&] {
        std::vector<VariableRecord*> positional;
        int32_t count =
            split_arguments(argc, argv, keywords, read_strings_keywords, INPUT_CALLER_MASK, positional);
        StringDescriptor format =
            strings_format_keyword_present ? strings_format_keyword : StringDescriptor{0, 0, nullptr};
        if (count < 1) raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, running_name("READS"));
        // The check starts at 1: the source strings may be an unnamed expression, but the
        // destinations must be named variables.
        for (int32_t i = 1; i < count; ++i)
            if (positional[i]->flags & VAR_NOT_NAMED)
                raise_message_var(MC_MUST_BE_NAMED_VARIABLE, positional[i], MSG_ERROR);

        VariableRecord* source = positional[0];
        // A conversion may yield a new variable. It is registered as a temporary at once, so the
        // mark's release covers it even if the transfer fails, while source keeps the caller's
        // variable for messages.
        VariableRecord* strings = convert_variable(1, &source, TYPE_STRING);
        if (strings != source) record_cleanup(strings, 1, CLEANUP_TEMPORARY);

        // A READS inside a READS (none today) gets its own source.
        struct SourceScope {
            // The destructor restores the previous source on return and on unwinding. It runs
            // before with_cleanup_mark releases the mark, so string_source no longer points into a
            // converted temporary when that is freed.
            StringSource saved = string_source;
            ~SourceScope() { string_source = saved; }
        } scope;
        if (is_array(strings)) {
            // An array supplies one record per element, in storage order; a scalar supplies
            // exactly one.
            ArrayDescriptor* d = strings->value.array.descriptor;
            string_source = StringSource{static_cast<StringDescriptor*>(d->data), d->element_count, source};
        } else {
            string_source = StringSource{&strings->value.string, 1, source};
        }

        const bool formatted = format.length != 0 && format.text != nullptr;
        int32_t word = (formatted ? TRANSFER_READ_FORMAT : TRANSFER_READ_FREE) | TF_NO_CONSOLE_HOOK;
        // The unit number is nominal here, as the records come from next_string_record.
        transfer_data(count - 1, positional.data() + 1, UNIT_STANDARD_INPUT, word,
                      formatted ? format.text : nullptr, next_string_record, emit_output_line, 0, nullptr, 1);
    });
    return nullptr;
}

VariableRecord* read_unformatted_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    unformatted_transfer_common(argc, argv, keywords, 0);
    return nullptr;
}

VariableRecord* write_unformatted_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    unformatted_transfer_common(argc, argv, keywords, 1);
    return nullptr;
}

namespace {

// READU and WRITEU lack BUILTIN_ACCEPTS_KEYWORDS, in step with the null keyword table in their
// common body.
const BuiltinEntry print_read_procedure_entries[] = {
    {print_builtin, "PRINT", 0, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {print_to_unit_builtin, "PRINTF", 1, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {read_builtin, "READ", 0, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {read_from_unit_builtin, "READF", 1, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {read_from_strings, "READS", 1, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {read_unformatted_builtin, "READU", 1, 63, 0, 0},
    {write_unformatted_builtin, "WRITEU", 1, 63, 0, 0},
};

}  // namespace

const BuiltinTable print_read_builtin_procedures = {
    print_read_procedure_entries,
    static_cast<int32_t>(std::size(print_read_procedure_entries)),
};
