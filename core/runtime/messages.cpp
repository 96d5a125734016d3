// The message system: formatting, wrapping, printing, storing and acting on
// every numbered message.
#include "core/runtime/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/front_end_services.h"
#include "include/hook_table.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
namespace {
// Fixed storage that the descriptors in last_message_state point at, so recording a message
// allocates nothing and each stored message overwrites the one before.
char last_text_store[MESSAGE_TEXT_STORE_SIZE];
char system_error_store[MESSAGE_TEXT_STORE_SIZE];
char default_prefix[] = "% ";

// Set while message_core stores the message it is handling, so that the
// handler records system error texts only for stored messages.
bool storing_message = false;

// The default for interpreter_exit. std::exit does not return, so a MSG_EXIT message goes on to
// unwind as an error only when the host has put in a routine that returns.
void exit_process(int32_t status) { std::exit(status); }
}  // namespace

LastMessageState last_message_state = {
    0, 0, {0, 0, last_text_store}, {0, 0}, {0, 0, system_error_store},
};

// The length 2 counts the characters of default_prefix. message_core tests the length but prints
// the text as a C string, so both must describe the same NUL-terminated text.
StringDescriptor message_prefix = {2, 0, default_prefix};
int16_t quiet_setting = 0;
int32_t compile_error_count = 0;

// The index is the handler argument of message_core. The entry points in this unit pass 0, so the
// system error handler must stay first.
const MessageHandler message_handlers[MESSAGE_HANDLER_COUNT] = {append_system_error_text};

const BuiltinEntry* current_builtin = nullptr;
int32_t all_error_messages_suppressed = 0;
InterpreterExitRoutine interpreter_exit = exit_process;

namespace {

bool journal_open() {
    return message_journal_is_open();
}

void write_journal_comment(const char* first, const char* text, int32_t length) {
    // The 64 extra bytes leave room for the comment lead and a short prefix in front of a full
    // message line; snprintf cuts off a longer result.
    char line[MESSAGE_BUFFER_SIZE + 64];
    std::snprintf(line, sizeof line, JOURNAL_COMMENT_PATTERN, first, static_cast<int>(length), text);
    message_journal_write_line(line);
}

// ---------------------------------------------------------------------------
// Word wrap
// ---------------------------------------------------------------------------
struct MessageLines {
    // Lines are offsets into the wrapped text, not copies, so that text must stay unchanged for as
    // long as they are used. Only the first count entries are filled in.
    int32_t count;
    int32_t start[MESSAGE_LINE_LIMIT];
    int32_t length[MESSAGE_LINE_LIMIT];
};

bool is_blank(char c) { return c == ' '; }
// Wider than is_blank on purpose of use: a line breaks early only at a space, but any of these
// characters is skipped at the start of a continuation line.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Splits text into at most 16 lines. The first line may hold width - 3
// characters, the others width - 3 - indent. A line that reaches its limit
// ends there, or at the last blank when that lies within half a line of the
// limit (at least 20 characters); a newline always ends a line. From the
// second line on, a blank or newline at the break is consumed.
void wrap_lines(const char* text, int32_t length, int32_t width, int32_t indent, MessageLines* lines) {
    // How far back from the limit a blank may lie and still be used as the break. At width 80 this
    // is (80 - 3) / 2 = 38; at width 30 it would be 13 and is raised to 20.
    int32_t half = (width - 3) / 2;
    if (half < 20) half = 20;
    lines->count = 0;
    int32_t position = 0;
    while (position < length && lines->count < MESSAGE_LINE_LIMIT) {
        int32_t limit = width - 3;
        if (lines->count > 0) {
            // The previous line ended on its blank or newline, not past it. Just one character is
            // skipped, so two newlines in a row give an empty line between them, and a text ending
            // in a newline gives an empty last line.
            if (is_white(text[position])) ++position;
            limit -= indent;
        }
        // A narrow width or a long indent can bring the limit to zero or below. Zero would end
        // each line where it starts and make no progress; a negative limit would never equal the
        // scanned length, so nothing would wrap.
        if (limit < 1) limit = 1;
        int32_t scan = position;
        int32_t last_blank = -1;
        int32_t end = -1;
        while (scan < length && text[scan] != '\n') {
            // The scan stands on the first character that no longer fits. At width 80 the first
            // limit is 77: with the last blank at offset 70, 77 - 70 = 7 is within 38 and the line
            // ends at 70; with it at offset 30, the distance 47 is too far and the word is split
            // at 77.
            if (scan - position == limit) {
                if (is_blank(text[scan]))
                    end = scan;
                else if (last_blank > position && scan - last_blank <= half)
                    end = last_blank;
                else
                    end = scan;
                break;
            }
            if (is_blank(text[scan])) last_blank = scan;
            ++scan;
        }
        // No limit was reached, so the line ends at the newline or at the end of the text.
        if (end < 0) end = scan;
        lines->start[lines->count] = position;
        lines->length[lines->count] = end - position;
        ++lines->count;
        position = end;
    }
}

// The last text: the lines joined by newlines, continuation lines indented.
void store_last_text(const char* text, const MessageLines& lines, int32_t indent) {
    // One byte is kept back for the NUL. Each append below is checked against this room, so a long
    // message is cut at 511 characters.
    constexpr int32_t room = MESSAGE_TEXT_STORE_SIZE - 1;
    int32_t length = 0;
    for (int32_t i = 0; i < lines.count && length < room; ++i) {
        if (i > 0) {
            last_text_store[length++] = '\n';
            for (int32_t k = 0; k < indent && length < room; ++k) last_text_store[length++] = ' ';
        }
        int32_t take = lines.length[i];
        if (take > room - length) take = room - length;
        std::memcpy(last_text_store + length, text + lines.start[i], take);
        length += take;
    }
    last_text_store[length] = '\0';
    last_message_state.last_text.text = last_text_store;
    last_message_state.last_text.length = static_cast<uint16_t>(length);
}

// Brings a code outside the table to MC_INVALID_CODE: 5 and -692 are replaced, while 0 and -691
// pass unchanged.
int32_t normalised_code(int32_t code) {
    return (code > 0 || code <= -MESSAGE_CODE_COUNT) ? static_cast<int32_t>(MC_INVALID_CODE) : code;
}

}  // namespace

// ---------------------------------------------------------------------------
// message_core
// ---------------------------------------------------------------------------
int32_t message_core(int32_t code, int32_t handler, int32_t value_count, const int32_t* values,
                     int32_t flags, va_list arguments) {
    // The text is formatted and wrapped once, then recorded, printed, handed to the handler and
    // finally acted on. Recording and printing are decided separately, so an error that is not
    // printed still appears in last_message_state. The arguments must match the placeholders of
    // the code's catalogue text, which serves as the format.
    const char* prefix = "";
    if (!(flags & MSG_NO_PREFIX) && message_prefix.length > 0 && message_prefix.text)
        prefix = message_prefix.text;

    run_deferred_device_update(1);

    // Done here as well as in message_text, so that the recorded status and last_code name the
    // message whose text was really used.
    code = normalised_code(code);
    const char* text = message_text(code);
    if (!text) text = "";

    int32_t action = flags & MSG_ACTION_MASK;
    bool print = !(flags & MSG_NO_PRINT) && !(quiet_setting != 0 && (flags & MSG_QUIET_OK));
    bool bell = (flags & MSG_BELL) != 0;
    bool to_terminal = !(flags & MSG_NOT_TERMINAL);
    int32_t output_flags = (flags & MSG_PAGED) ? (OUT_ERROR | OUT_PAGED) : OUT_ERROR;

    // Only the two unwinding actions are asked about here. MSG_EXIT is turned into MSG_ERROR
    // further down, after printing, so these suppressions do not affect it.
    if ((action == MSG_ERROR || action == MSG_IO_ERROR) &&
        (all_error_messages_suppressed != 0 || suppress_caught_message(action)))
        print = false;

    pop_flagged_output_sinks();

    // The text: name part, bell character, formatted text.
    char buffer[MESSAGE_BUFFER_SIZE];
    int32_t used = 0;
    size_t marker_length = std::strlen(ROUTINE_NAME_MARKER);
    if (std::strncmp(text, ROUTINE_NAME_MARKER, marker_length) == 0) {
        // The marker is dropped even when no builtin is running; the message then starts directly
        // with its own text.
        text += marker_length;
        if (current_builtin && current_builtin->name) {
            int n = std::snprintf(buffer, sizeof buffer, ROUTINE_NAME_PATTERN, current_builtin->name);
            // snprintf returns the length the whole name part would have needed, so a cut result
            // is brought back to the characters really in the buffer.
            used = n < 0 ? 0 : (n >= MESSAGE_BUFFER_SIZE ? MESSAGE_BUFFER_SIZE - 1 : n);
        }
    }
    // Continuation lines align under the message text. With the prefix "% " and a builtin named
    // MEMORY, "MEMORY: " adds 8 and the indent is 10. It is measured before the bell character
    // goes in, because that takes up no column.
    int32_t indent = static_cast<int32_t>(std::strlen(prefix)) + used;
    if (bell && !has_hook_bell() && used < MESSAGE_BUFFER_SIZE - 1) buffer[used++] = '\a';
    buffer[used] = '\0';
    if (used < MESSAGE_BUFFER_SIZE - 1) {
        int n = std::vsnprintf(buffer + used, MESSAGE_BUFFER_SIZE - used, text, arguments);
        if (n > 0) used += n;
        // vsnprintf also reports the uncut length; without this clamp wrap_lines would read past
        // the buffer.
        if (used > MESSAGE_BUFFER_SIZE - 1) used = MESSAGE_BUFFER_SIZE - 1;
    }

    MessageLines lines;
    wrap_lines(buffer, used, error_output_width(), indent, &lines);

    // Informational messages leave the last-message state alone, so a notice does not hide the
    // error recorded before it.
    bool stored = action != MSG_INFO;
    if (stored) {
        last_message_state.status = code;
        last_message_state.last_code = code;
        store_last_text(buffer, lines, indent);
        // Cleared before the handler runs, since the handler appends to this text and would
        // otherwise join it to the previous message's system error.
        last_message_state.system_error_numbers[0] = 0;
        last_message_state.system_error_numbers[1] = 0;
        system_error_store[0] = '\0';
        last_message_state.system_error_text.length = 0;
    }

    if (print) {
        if (to_terminal) {
            hook_before_console_output();
            // Printed without a line end, so the first message line continues on the same output
            // line.
            print_formatted(output_flags, "%s", prefix);
            for (int32_t i = 0; i < lines.count; ++i)
                print_formatted(output_flags | OUT_END_LINE, "%*s%.*s", i > 0 ? indent : 0, "",
                                static_cast<int>(lines.length[i]), buffer + lines.start[i]);
            // An empty text gives no lines, but the prefix already printed still needs its line
            // ended.
            if (lines.count == 0) print_formatted(output_flags | OUT_END_LINE, "%s", "");
            // Paged printing clears the status word; the message keeps its code
            // unless the user quit the listing.
            if (stored && (output_flags & OUT_PAGED) && last_message_state.status == 0)
                last_message_state.status = code;
            // The journal receives only what was also printed to the terminal. Pending input is
            // settled once, ahead of the first comment line, so the message follows the input in
            // the journal.
            if (action != MSG_INFO && journal_open()) {
                message_journal_settle();
                for (int32_t i = 0; i < lines.count; ++i) {
                    char indented[MESSAGE_BUFFER_SIZE];
                    std::snprintf(indented, sizeof indented, "%*s", i > 0 ? indent : 0, "");
                    write_journal_comment(i == 0 ? prefix : indented, buffer + lines.start[i], lines.length[i]);
                }
            }
        }
        if (bell) hook_bell();
    }

    if (handler >= 0 && handler < MESSAGE_HANDLER_COUNT) {
        // Saved and put back rather than set to false, so a message raised and finished inside a
        // handler leaves the outer message's setting intact.
        bool was_storing = storing_message;
        storing_message = stored;
        message_handlers[handler](value_count, values, buffer, MESSAGE_BUFFER_SIZE, prefix, to_terminal,
                                  output_flags, print);
        storing_message = was_storing;
    }

    // The entry points read errno for MSG_SYSTEM_ERROR messages; clearing it keeps an old error
    // from being attached to a later, unrelated one.
    errno = 0;

    if (action == MSG_EXIT) {
        interpreter_exit(0);
        action = MSG_ERROR;
        // The flags are rewritten along with action because unwind_to_recovery_point is given the
        // flags, which would otherwise still say MSG_EXIT.
        flags = (flags & ~MSG_ACTION_MASK) | MSG_ERROR;
    }
    if (action == MSG_ERROR || action == MSG_IO_ERROR) {
        if (window_system_ops.widget_state) window_system_ops.widget_state(0);
        unwind_to_recovery_point(flags);
    }
    // Messages that do not unwind come back here, and the caller gets the action taken from its
    // flags.
    return action;
}

// ---------------------------------------------------------------------------
// Handler 0
// ---------------------------------------------------------------------------
void append_system_error_text(int32_t count, const int32_t* values, char* buffer, int32_t buffer_size,
                              const char* prefix, bool to_terminal, int32_t output_flags,
                              bool print_flag) {
    (void)buffer;
    (void)buffer_size;
    // System error lines are indented by the prefix only, not by the builtin's name part, so they
    // start in the column where the message began.
    int32_t indent = prefix ? static_cast<int32_t>(std::strlen(prefix)) : 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t value = values[i];
        // Zero means there is no system error. The entry points pass it when MSG_SYSTEM_ERROR is
        // not set, and the handler then adds nothing.
        if (value == 0) continue;
        const char* system_text = std::strerror(value);
        if (print_flag && to_terminal) {
            print_formatted(output_flags | OUT_END_LINE, "%*s%s", indent, "", system_text);
            if (journal_open()) {
                char indented[MESSAGE_BUFFER_SIZE];
                std::snprintf(indented, sizeof indented, "%*s", indent, "");
                write_journal_comment(indented, system_text, static_cast<int32_t>(std::strlen(system_text)));
            }
        }
        // Printing and storing are independent: an informational message may show its system error
        // but leaves the recorded one untouched.
        if (!storing_message) continue;
        last_message_state.system_error_numbers[0] = value;
        StringDescriptor& stored = last_message_state.system_error_text;
        int32_t length = stored.length;
        constexpr int32_t room = MESSAGE_TEXT_STORE_SIZE - 1;
        // The separator goes only between texts. With 10 characters stored, it lands at index 10
        // and the next text starts at 11; room - length then limits the copy so that the NUL still
        // fits.
        if (length > 0 && length < room) system_error_store[length++] = SYSTEM_ERROR_SEPARATOR;
        int32_t take = static_cast<int32_t>(std::strlen(system_text));
        if (take > room - length) take = room - length;
        std::memcpy(system_error_store + length, system_text, take);
        length += take;
        system_error_store[length] = '\0';
        stored.text = system_error_store;
        stored.length = static_cast<uint16_t>(length);
    }
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------
int32_t raise_message_checked(int32_t code, int32_t flags, const char* format, ...) {
    (void)format;   // the compiler checked the arguments against it; message_core takes the code's text
    // errno is read before anything else, since the output and hooks inside message_core may
    // change it.
    int32_t value = (flags & MSG_SYSTEM_ERROR) ? errno : 0;
    va_list arguments;
    va_start(arguments, format);
    // Ends the argument list on return and also when message_core leaves by an exception.
    ScopeGuard end_arguments([&] { va_end(arguments); });
    return message_core(code, 0, 1, &value, flags, arguments);
}

int32_t raise_message_errno_checked(int32_t code, int32_t system_error, int32_t flags, const char* format, ...) {
    (void)format;
    // The caller supplies the error number, for cases where errno may have changed since the
    // failure. It is used whether or not MSG_SYSTEM_ERROR is set.
    int32_t value = system_error;
    va_list arguments;
    va_start(arguments, format);
    ScopeGuard end_arguments([&] { va_end(arguments); });
    return message_core(code, 0, 1, &value, flags, arguments);
}

namespace {

// The action that a no-return raise unwinds with when the message returned.
[[noreturn]] void unwind_after_message(int32_t flags) {
    int32_t action = flags & MSG_ACTION_MASK;
    // An action such as MSG_INFO lets message_core return, but a no-return raise must still
    // unwind, so the action bits become MSG_ERROR and the other flags are kept.
    if (action != MSG_ERROR && action != MSG_IO_ERROR) flags = (flags & ~MSG_ACTION_MASK) | MSG_ERROR;
    unwind_to_recovery_point(flags);
}

}  // namespace

void raise_error_checked(int32_t code, int32_t flags, const char* format, ...) {
    (void)format;   // checked by the compiler, as for raise_message_checked
    int32_t value = (flags & MSG_SYSTEM_ERROR) ? errno : 0;
    va_list arguments;
    va_start(arguments, format);
    {
        // The inner block closes the argument list before unwind_after_message, which does not
        // return.
        ScopeGuard end_arguments([&] { va_end(arguments); });
        message_core(code, 0, 1, &value, flags, arguments);
    }
    unwind_after_message(flags);
}

void raise_error_var(int32_t code, const VariableRecord* variable, int32_t flags) {
    // With an unwinding action control normally leaves inside this call; the next line serves the
    // actions that return.
    raise_message_var(code, variable, flags);
    unwind_after_message(flags);
}

// For codes known only at run time. There is no format for the compiler to check, so the caller
// must match the arguments to the code's text.
int32_t raise_message_dynamic(int32_t code, int32_t flags, ...) {
    int32_t value = (flags & MSG_SYSTEM_ERROR) ? errno : 0;
    va_list arguments;
    va_start(arguments, flags);
    ScopeGuard end_arguments([&] { va_end(arguments); });
    return message_core(code, 0, 1, &value, flags, arguments);
}

int32_t raise_message_var(int32_t code, const VariableRecord* variable, int32_t flags) {
    // The display name is the only argument passed, so the code's text must not use more than that
    // one.
    return raise_message_dynamic(code, flags, variable_display_name(variable));
}

namespace {

// Echo of the source line with a caret under the error column.
void echo_source_line(const CompileErrorContext& context, int32_t output_flags) {
    int32_t length = context.source_length;
    // The line end is removed because OUT_END_LINE supplies one; both characters of a CR LF pair
    // are dropped.
    while (length > 0 && (context.source_line[length - 1] == '\n' || context.source_line[length - 1] == '\r'))
        --length;
    print_formatted(output_flags | OUT_END_LINE, "%.*s", static_cast<int>(length), context.source_line);
    int32_t column = context.error_column;
    if (column < 0) column = 0;
    // An error at or past the end of the line puts the caret just behind its last character, and
    // keeps the loop below from reading beyond the line.
    if (column > length) column = length;
    char caret[MESSAGE_BUFFER_SIZE];
    int32_t n = 0;
    // Tabs are copied and other characters become spaces, so the caret lines up at whatever tab
    // width the terminal uses. For a tab followed by "x = (" and column 5, the lead is one tab and
    // four spaces.
    for (int32_t i = 0; i < column && n < MESSAGE_BUFFER_SIZE - 1; ++i)
        caret[n++] = context.source_line[i] == '\t' ? '\t' : ' ';
    caret[n] = '\0';
    print_formatted(output_flags | OUT_END_LINE, "%s%s", caret, COMPILE_CARET);
}

void report_compile_position(const CompileErrorContext& context, int32_t flags, int32_t output_flags) {
    // Without an open command file there is no position to name, so neither the notice nor a hook
    // is used.
    if (!context.file_name) return;
    if (!(flags & MSG_NOT_TERMINAL))
        print_formatted(output_flags | OUT_END_LINE, COMPILE_POSITION_PATTERN, context.file_name,
                        static_cast<int>(context.line_number));
    // The error column means something only together with a source line; otherwise the plain
    // position hook gets just the file and line. MSG_NOT_TERMINAL silences the notice above but
    // not these hooks.
    if (context.source_line && has_hook_compile_error_position())
        hook_compile_error_position(context.file_name, context.line_number, COMPILE_POSITION_ROUTINE,
                                    context.error_column);
    else
        hook_show_position(context.file_name, context.line_number, COMPILE_POSITION_ROUTINE);
}

int32_t compile_error_core(int32_t code, int32_t flags, va_list arguments) {
    int32_t action = flags & MSG_ACTION_MASK;
    // Counted before the message is raised, because message_core may unwind and not come back.
    // Informational messages do not count.
    if (action != MSG_INFO) ++compile_error_count;

    // Zeroed first, so a field that compile_error_context does not set reads as null, zero or
    // false.
    CompileErrorContext context = {};
    compile_error_context(&context);
    int32_t output_flags = OUT_ERROR;
    if (context.echoing_lines) {
        output_flags |= OUT_PAGED;
        // The message must use the same paging as the echoed line and the position notice, which
        // take it from output_flags.
        flags |= MSG_PAGED;
    }

    if (!(flags & MSG_NOT_TERMINAL)) {
        print_formatted(output_flags | OUT_FLUSH_FIRST, "%s", "");
        if (context.source_line) echo_source_line(context, output_flags);
    }

    {
        // A guard, so the position follows the message both on a normal return and when
        // message_core leaves by an exception. The resulting order is source line, caret, message,
        // position.
        ScopeGuard report_position([&] { report_compile_position(context, flags, output_flags); });
        // A value count of 0 makes the handler add no system error text to compile errors.
        action = message_core(code, 0, 0, nullptr, flags, arguments);
    }

    // The 25th counted error is reported in full first, then this second message unwinds. If the
    // message above has already unwound, this check is not reached.
    if (compile_error_count >= COMPILE_ERROR_LIMIT) raise_message(MC_TOO_MANY_COMPILE_ERRORS, MSG_ERROR);
    return action;
}

}  // namespace

int32_t raise_compile_error_checked(int32_t code, int32_t flags, const char* format, ...) {
    (void)format;
    va_list arguments;
    va_start(arguments, format);
    ScopeGuard end_arguments([&] { va_end(arguments); });
    return compile_error_core(code, flags, arguments);
}

// The unchecked counterpart for codes chosen at run time; it shares the counting, echo and
// position report of compile_error_core.
int32_t raise_compile_error_dynamic(int32_t code, int32_t flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    ScopeGuard end_arguments([&] { va_end(arguments); });
    return compile_error_core(code, flags, arguments);
}
