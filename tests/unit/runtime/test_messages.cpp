// The message system: wrapping, storing, printing, suppression, actions,
// compile errors and the two message builtins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "include/hook_table.h"
#include "core/runtime/messages.h"
#include "core/builtins/message_builtins.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/session/command_input.h"
#include "include/file_unit_types.h"
#include "io/file_units.h"
#include "include/recovery_point.h"
// The lexer's name-buffer size has the same name as the display names' one.
#define NAME_BUFFER_SIZE LEXER_NAME_BUFFER_SIZE
#include "core/compiler/lexer.h"
#undef NAME_BUFFER_SIZE
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::capture_sink;
// The tests read printed output here, since SetUp pushes capture_sink as the output sink. What a
// message stores is read from last_message_state, and an unwinding message shows up as a thrown
// UnwindSignal. A test therefore clears this string before the message whose output it wants to
// see alone.
std::string& captured = engine_test::captured_output;

std::vector<std::string> captured_lines() {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < captured.size(); ++i) {
        if (captured[i] == '\n') {
            lines.push_back(captured.substr(start, i - start));
            start = i + 1;
        }
    }
    // A last line without a newline still counts: "a\nb" gives two lines, while "a\n" gives one
    // and empty output gives none.
    if (start < captured.size()) lines.push_back(captured.substr(start));
    return lines;
}

// Messages wrap at the error output unit's width: the tests give the unit
// the width, as a unit that is not a terminal.
void set_error_width(int32_t width) {
    // The record is changed in place, so the fixture keeps a copy and puts it back. The width
    // field has 16 bits; the largest width used here is 4000.
    FileUnit* unit = unit_record(UNIT_ERROR_OUTPUT);
    unit->flags &= ~static_cast<uint32_t>(FU_TERMINAL);
    unit->width = static_cast<int16_t>(width);
}

// What the compiler knows when a compile error is raised, set where the
// compile driver keeps it: the lexer's line and the token just scanned
// (column is the token's offset in the line; no line: the lexer is not
// compiling), and the innermost open command file with its lines read (no
// file: the terminal).
char source_file_name[64] = "";
void set_compile_context(const char* line, int32_t column, const char* file, int32_t line_number) {
    lexer_set_context_active(line != nullptr);
    scan_line_start = line;
    // The pointer stands one past the token's first character. For column 8 of "a = b +\tc" the
    // token is "c" and the pointer is at offset 9.
    token_column = line != nullptr ? line + column + 1 : nullptr;
    echo_command_lines = 0;
    command_file_floor = -1;
    if (file == nullptr) {
        // Depth -1 means that no command file is open. The old contents of levels[0] stay behind,
        // which is why TearDown clears that entry separately.
        batch_files.depth = -1;
        return;
    }
    // The level keeps a pointer to the name, so the name is copied into a buffer that outlives
    // this call. Names longer than 63 characters are cut.
    std::snprintf(source_file_name, sizeof source_file_name, "%s", file);
    batch_files.depth = 0;
    batch_files.levels[0] = BatchFileLevel{nullptr, source_file_name, line_number, 0};
}

// Static storage, because message_prefix points at these characters while a test runs. The two
// characters also set the indent of continuation lines.
char prefix_text[] = "% ";

// Puts the global message state into a known condition before each test and restores it
// afterwards. Tests may change hooks, prefix, width, suppression and compile context freely, as
// long as the state is one that TearDown or the next SetUp resets.
class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        captured.clear();
        // Drops sinks left by an earlier test but keeps the bottom entry. With capture_sink pushed
        // on top, the stack holds two.
        output_sink_stack.count = 1;
        pending_length = 0;
        push_output_sink(capture_sink, 0, 0);
        initialize_file_units();
        // The copy has to be taken after the units are initialized and before the width is
        // changed, or TearDown would restore the wrong record.
        saved_error_unit = *unit_record(UNIT_ERROR_OUTPUT);
        set_error_width(80);
        // Only the descriptor is copied. Its text is neither freed nor duplicated, so the saved
        // descriptor must not be released while a test runs.
        saved_prefix = message_prefix;   // kept, with whatever text it owns
        message_prefix = {2, 0, prefix_text};
        quiet_setting = 0;
        compile_error_count = 0;
        current_builtin = nullptr;
        all_error_messages_suppressed = 0;
        set_compile_context(nullptr, 0, nullptr, 0);
        hook_table = HookTable{};
        window_system_ops = WindowSystemOps{};
    }
    void TearDown() override {
        output_sink_stack.count = 1;
        pending_length = 0;
        *unit_record(UNIT_ERROR_OUTPUT) = saved_error_unit;
        // This must come before the saved descriptor is put back; in the other order the original
        // prefix text would be released.
        string_free(&message_prefix, 1);   // a prefix a test stored
        message_prefix = saved_prefix;
        current_builtin = nullptr;
        all_error_messages_suppressed = 0;
        set_compile_context(nullptr, 0, nullptr, 0);
        batch_files.levels[0] = BatchFileLevel{};
        interpreter_exit = saved_exit;
        hook_table = HookTable{};
        window_system_ops = WindowSystemOps{};
        compile_error_count = 0;
    }
    // Initialized when the fixture object is constructed, which is before the test body can
    // replace the exit routine. GoogleTest builds a new fixture object for each test.
    InterpreterExitRoutine saved_exit = interpreter_exit;
    FileUnit saved_error_unit{};
    StringDescriptor saved_prefix{};
};

// Builds the string from the stored length, so the comparison covers exactly the characters
// counted as stored.
std::string last_text() {
    return std::string(last_message_state.last_text.text, last_message_state.last_text.length);
}

std::string repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

TEST_F(MessageTest, WrapsAtBlanksAndCutsLongWords) {
    struct Case {
        const char* what;
        int32_t width;
        std::string text;
        std::vector<std::string> lines;   // as printed, prefix "% " included
    };
    const std::string x100(100, 'x');
    // The text limit here is the width less 3: two columns for the prefix and one left free. In
    // "blank within half" the blank is at index 39, 38 back from 77, so the line breaks there. In
    // "blank beyond half" it is at index 38, so the line is filled to 77 characters: 38 a, the
    // blank and 38 b, which leaves 22 b for the next line.
    const std::vector<Case> cases = {
        {"short text", 80, "All is well.", {"% All is well."}},
        // Limit 77 characters; a word of 100 is cut there and continues.
        {"long word cut", 80, x100, {"% " + x100.substr(0, 77), "  " + x100.substr(77)}},
        // Half a line is 38: a blank 38 back from the limit is used ...
        {"blank within half", 80, std::string(39, 'a') + " " + std::string(60, 'b'),
         {"% " + std::string(39, 'a'), "  " + std::string(60, 'b')}},
        // ... one 39 back is not.
        {"blank beyond half", 80, std::string(38, 'a') + " " + std::string(60, 'b'),
         {"% " + std::string(38, 'a') + " " + std::string(38, 'b'), "  " + std::string(22, 'b')}},
        // Width 40: limit 37, half raised to 20.
        {"narrow uses 20 back", 40, std::string(17, 'a') + " " + std::string(30, 'b'),
         {"% " + std::string(17, 'a'), "  " + std::string(30, 'b')}},
        {"narrow not 21 back", 40, std::string(16, 'a') + " " + std::string(30, 'b'),
         {"% " + std::string(16, 'a') + " " + std::string(20, 'b'), "  " + std::string(10, 'b')}},
        // A newline starts an indented line; the newline itself is consumed.
        {"explicit newline", 80, "first\nsecond", {"% first", "  second"}},
        // A blank exactly at the limit ends the line there and is consumed.
        {"blank at limit", 80, std::string(77, 'a') + " z", {"% " + std::string(77, 'a'), "  z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        captured.clear();
        set_error_width(c.width);
        // The text goes in as the argument of a "%s" message, so a percent sign in it would not be
        // taken as a conversion. The return value is the action part of the flags.
        EXPECT_EQ(raise_message(MC_TEXT_ONLY, MSG_CONTINUE, c.text.c_str()), MSG_CONTINUE);
        EXPECT_EQ(captured_lines(), c.lines);
        // Stored: the lines without the prefix, continuation indent kept.
        std::string joined;
        for (size_t i = 0; i < c.lines.size(); ++i) joined += (i ? "\n" : "") + (i ? c.lines[i] : c.lines[i].substr(2));
        EXPECT_EQ(last_text(), joined);
    }
}

TEST_F(MessageTest, AtMostSixteenLinesArePrintedAndStored) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "line" + std::to_string(i) + "\n";
    raise_message(MC_TEXT_ONLY, MSG_CONTINUE, text.c_str());
    std::vector<std::string> lines = captured_lines();
    // ASSERT, because lines[15] is read below and would be out of bounds with fewer lines.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "% line0");
    EXPECT_EQ(lines[15], "  line15");
    std::string stored = last_text();
    // Sixteen stored lines have fifteen newlines between them; no newline follows the last.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 15);

    // Wrapped lines count the same way.
    captured.clear();
    // 400 times 5 characters is 2000, which needs at least 26 lines of 77, so the limit of 16
    // applies here too.
    raise_message(MC_TEXT_ONLY, MSG_CONTINUE, repeat("word ", 400).c_str());
    EXPECT_EQ(captured_lines().size(), 16u);
    // The stored text never exceeds 511 characters.
    EXPECT_LE(last_message_state.last_text.length, 511);
}

TEST_F(MessageTest, FlagsDecidePrintingAndStoring) {
    // Printing, storing and unwinding are separate results of one flag word, so each row states
    // all three. The quiet error row shows this best: nothing is printed, yet the message is
    // stored and the unwind still happens.
    struct Case {
        const char* what;
        int32_t flags;
        int16_t quiet;
        bool printed;
        bool stored;
        bool unwinds;
    };
    const Case cases[] = {
        {"continue", MSG_CONTINUE, 0, true, true, false},
        {"no print", MSG_CONTINUE | MSG_NO_PRINT, 0, false, true, false},
        {"not terminal", MSG_CONTINUE | MSG_NOT_TERMINAL, 0, false, true, false},
        {"informational", MSG_INFO, 0, true, false, false},
        {"quiet-ok while quiet", MSG_CONTINUE | MSG_QUIET_OK, 1, false, true, false},
        {"quiet-ok not quiet", MSG_CONTINUE | MSG_QUIET_OK, 0, true, true, false},
        {"quiet error still unwinds", MSG_ERROR | MSG_QUIET_OK, 1, false, true, true},
        {"io error", MSG_IO_ERROR, 0, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stores a known text first. If the probe is not stored, "before" is still there
        // afterwards, which tells "not stored" apart from "stored".
        raise_message(MC_TEXT_ONLY, MSG_NO_PRINT, "before");
        // Cleared after the marker message and before the probe, so that captured holds output of
        // the probe alone.
        captured.clear();
        quiet_setting = c.quiet;
        bool unwound = false;
        try {
            EXPECT_EQ(raise_message(MC_INTERNAL_ERROR, c.flags, "probe"), c.flags & MSG_ACTION_MASK);
        } catch (UnwindSignal& signal) {
            unwound = true;
            // The signal carries the complete flag word, not just the action bits that a returning
            // call gives back.
            EXPECT_EQ(signal.flags, c.flags);
        }
        EXPECT_EQ(unwound, c.unwinds);
        EXPECT_EQ(!captured.empty(), c.printed);
        if (c.stored) {
            EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);
            EXPECT_EQ(last_message_state.status, MC_INTERNAL_ERROR);
            EXPECT_EQ(last_text(), "Internal error: probe.");
        } else {
            EXPECT_EQ(last_text(), "before");
        }
    }
}

TEST_F(MessageTest, PrefixAndRoutineNamePart) {
    raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE | MSG_NO_PREFIX, "x");
    EXPECT_EQ(captured, "Internal error: x.\n");

    // The marked text names the running builtin; without one the marker is
    // simply dropped.
    captured.clear();
    raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_CONTINUE);
    EXPECT_EQ(captured, "% Wrong number of arguments.\n");

    // Static, so that the address kept in current_builtin stays valid until TearDown sets it back
    // to null.
    static const BuiltinEntry entry = {nullptr, "PLOTTER", 0, 0, 0, 0};
    current_builtin = &entry;
    captured.clear();
    // Narrow enough to force a break: the prefix, the name part and the text together need 37
    // columns.
    set_error_width(30);
    raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_CONTINUE);
    // Continuation lines line up under the text: prefix 2 + "PLOTTER: " 9.
    std::vector<std::string> lines = captured_lines();
    ASSERT_GE(lines.size(), 2u);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(lines[0].rfind("% PLOTTER: Wrong", 0), 0u);
    // The routine name is part of the stored text; the prefix is not.
    EXPECT_EQ(last_text().rfind("PLOTTER: Wrong", 0), 0u);
    std::string rejoined = lines[0].substr(2);
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(std::string(11, ' '), 0), 0u) << lines[i];
        // Together with the check above this fixes the indent at exactly 11 blanks, no more and no
        // fewer.
        EXPECT_NE(lines[i][11], ' ');
        // The blank at which a line was broken is consumed, so one blank is put back for each
        // break to recover the original sentence.
        rejoined += " " + lines[i].substr(11);
    }
    EXPECT_EQ(rejoined, "PLOTTER: Wrong number of arguments.");

    // An empty prefix prints nothing before the text.
    message_prefix.length = 0;
    // Back to no running builtin and the normal width, so that the empty prefix is the one thing
    // that differs from a plain message.
    current_builtin = nullptr;
    set_error_width(80);
    captured.clear();
    raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "y");
    EXPECT_EQ(captured, "Internal error: y.\n");
}

// The hook is a plain function without a context argument, so the count has to live outside the
// test.
int bell_calls = 0;
void count_bell() { ++bell_calls; }

TEST_F(MessageTest, BellRingsThroughHookOrAsCharacter) {
    // SetUp cleared the hook table, so the bell goes out as a character. It stands between prefix
    // and text and becomes part of the stored text.
    raise_message(MC_TEXT_ONLY, MSG_CONTINUE | MSG_BELL, "ding");
    EXPECT_EQ(captured, "% \ading\n");
    EXPECT_EQ(last_text(), "\ading");

    bell_calls = 0;
    // With a hook installed the character appears neither in the output nor in its place before
    // the text; the hook is called once instead.
    set_hook_bell(count_bell);
    captured.clear();
    raise_message(MC_TEXT_ONLY, MSG_CONTINUE | MSG_BELL, "ding");
    EXPECT_EQ(captured, "% ding\n");
    EXPECT_EQ(bell_calls, 1);

    // Not printed: no bell either.
    raise_message(MC_TEXT_ONLY, MSG_CONTINUE | MSG_BELL | MSG_NO_PRINT, "quiet");
    EXPECT_EQ(bell_calls, 1);
}

TEST_F(MessageTest, SystemErrorTextsAreAppendedAndCleared) {
    // The number is passed explicitly here. Its system text follows the message on a continuation
    // line and is also stored separately.
    raise_message_errno(MC_ALLOCATION_FAILED, ENOENT, MSG_CONTINUE, "buffer");
    std::vector<std::string> lines = captured_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "% Unable to allocate memory: buffer.");
    EXPECT_EQ(lines[1], std::string("  ") + std::strerror(ENOENT));
    EXPECT_EQ(last_message_state.system_error_numbers[0], ENOENT);
    EXPECT_EQ(std::string(last_message_state.system_error_text.text), std::strerror(ENOENT));

    // The flag takes the current system error number; it is cleared after
    // every message, so the next one does not repeat it.
    errno = EACCES;
    raise_message(MC_ALLOCATION_FAILED, MSG_CONTINUE | MSG_SYSTEM_ERROR, "file");
    EXPECT_EQ(last_message_state.system_error_numbers[0], EACCES);
    // raise_message leaves errno at 0, so a caller that still needs the number must save it before
    // raising a message.
    EXPECT_EQ(errno, 0);
    raise_message(MC_ALLOCATION_FAILED, MSG_CONTINUE | MSG_SYSTEM_ERROR, "file");
    // With errno already 0 the flag finds nothing to report: the stored number becomes 0 and the
    // text empty, replacing EACCES.
    EXPECT_EQ(last_message_state.system_error_numbers[0], 0);
    EXPECT_EQ(last_message_state.system_error_text.length, 0);

    // An informational message leaves the stored texts alone.
    raise_message_errno(MC_ALLOCATION_FAILED, ENOENT, MSG_CONTINUE | MSG_NO_PRINT, "a");
    // A different number from the message before it, so that an overwritten ENOENT would show.
    raise_message_errno(MC_ALLOCATION_FAILED, EACCES, MSG_INFO | MSG_NO_PRINT, "b");
    EXPECT_EQ(last_message_state.system_error_numbers[0], ENOENT);
    EXPECT_EQ(std::string(last_message_state.system_error_text.text), std::strerror(ENOENT));
}

TEST_F(MessageTest, InvalidCodesBecomeMinusEight) {
    // Covers positive codes, the first code past the end and one far beyond it. The stored code is
    // the replacement, not the number that was passed.
    for (int32_t code : {1, 5, -692, -100000}) {
        raise_message_dynamic(code, MSG_CONTINUE | MSG_NO_PRINT);
        EXPECT_EQ(last_message_state.last_code, MC_INVALID_CODE) << code;
    }
    raise_message_dynamic(-691, MSG_CONTINUE | MSG_NO_PRINT, "x");
    EXPECT_EQ(last_message_state.last_code, -691);
}

std::string other_captured;
// The text is taken by its length, so it needs no terminator. The end of a line arrives as a flag
// rather than as a newline character.
void other_sink(int32_t flags, const char* text, int32_t length) {
    other_captured.append(text, length);
    if (flags & OUT_END_LINE) other_captured += '\n';
}

TEST_F(MessageTest, CaptureSinksArePoppedBeforeTheMessage) {
    other_captured.clear();
    // These two are pushed with 1, 1, whereas SetUp pushed capture_sink with 0, 0. The stack grows
    // to four, and the message pops it back to two before it prints, so the text reaches
    // capture_sink.
    push_output_sink(other_sink, 1, 1);
    push_output_sink(other_sink, 1, 1);
    raise_message(MC_TEXT_ONLY, MSG_CONTINUE, "seen");
    EXPECT_EQ(output_sink_stack.count, 2);
    EXPECT_EQ(captured, "% seen\n");
    EXPECT_TRUE(other_captured.empty());
}

TEST_F(MessageTest, CaughtErrorsAreStoredButNotPrinted) {
    all_error_messages_suppressed = 1;
    // Suppression affects the printing alone: the unwind still happens and the text is stored, so
    // code that catches the error can read it.
    EXPECT_THROW(raise_message(MC_TEXT_ONLY, MSG_ERROR, "caught"), UnwindSignal);
    EXPECT_TRUE(captured.empty());
    EXPECT_EQ(last_text(), "caught");
    // Only unwinding messages ask.
    raise_message(MC_TEXT_ONLY, MSG_CONTINUE, "shown");
    EXPECT_EQ(captured, "% shown\n");
}

// -1 differs from the 0 that both recorders are expected to receive, so a routine that was not
// called is noticed.
int32_t exit_status_seen = -1;
void record_exit(int32_t status) { exit_status_seen = status; }
int32_t widget_state_seen = -1;
void record_widget_state(int32_t on) { widget_state_seen = on; }

TEST_F(MessageTest, ExitThatReturnsUnwindsAsError) {
    // Replaces the real exit so that the call returns to raise_message. TearDown puts the saved
    // routine back.
    interpreter_exit = record_exit;
    window_system_ops.widget_state = record_widget_state;
    exit_status_seen = -1;
    widget_state_seen = -1;
    try {
        raise_message(MC_TEXT_ONLY, MSG_EXIT | MSG_NO_TRACEBACK, "bye");
        // FAIL returns from the test, so a message that came back without unwinding cannot go on
        // to the checks below.
        FAIL() << "did not unwind";
    } catch (UnwindSignal& signal) {
        // The exit action is replaced by the error action while the other flag is kept. Exit
        // status and widget state have both been passed as 0 by then.
        EXPECT_EQ(signal.flags, MSG_ERROR | MSG_NO_TRACEBACK);
    }
    EXPECT_EQ(exit_status_seen, 0);
    EXPECT_EQ(widget_state_seen, 0);
    EXPECT_EQ(captured, "% bye\n");
}

TEST_F(MessageTest, PagedMessageKeepsItsStatusWord) {
    raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE | MSG_PAGED, "paged");
    EXPECT_EQ(last_message_state.status, MC_INTERNAL_ERROR);
}

// ---------------------------------------------------------------------------
// Compile errors
// ---------------------------------------------------------------------------

struct PositionCall {
    std::string file;
    int32_t line;
    std::string routine;
    int32_t column;
};
std::vector<PositionCall> position_calls;
void record_compile_position(const char* file, int32_t line, const char* routine, int32_t column) {
    position_calls.push_back({file ? file : "", line, routine ? routine : "", column});
}
void record_show_position(const char* file, int32_t line, const char* routine) {
    position_calls.push_back({file ? file : "", line, routine ? routine : "", -1});
}

TEST_F(MessageTest, CompileErrorEchoesLineWithCaretAndPosition) {
    static const char line[] = "a = b +\tc\n";
    // Offset 8 is the "c" behind the tab. In the caret line every character before it becomes a
    // blank except the tab, which is kept, so the caret lines up whatever the tab stops are.
    set_compile_context(line, 8, "calc.pro", 3);
    position_calls.clear();
    set_hook_show_position(record_show_position);
    set_hook_compile_error_position(record_compile_position);
    pending_length = 0;
    // Leaves an unfinished line in the output. The compile error has to end it first, or the
    // echoed source would be glued to it.
    print_formatted(0, "half a line");

    EXPECT_EQ(raise_compile_error(MC_INTERNAL_ERROR, MSG_CONTINUE, "syntax"), MSG_CONTINUE);
    // The order is fixed: pending output, source line, caret line, message, then position. The
    // newline at the end of the source does not produce an empty line.
    EXPECT_EQ(captured_lines(), (std::vector<std::string>{
                                    "half a line",
                                    "a = b +\tc",
                                    "       \t^",
                                    "% Internal error: syntax.",
                                    "  File calc.pro, line 3",
                                }));
    ASSERT_EQ(position_calls.size(), 1u);
    EXPECT_EQ(position_calls[0].file, "calc.pro");
    EXPECT_EQ(position_calls[0].line, 3);
    EXPECT_EQ(position_calls[0].routine, COMPILE_POSITION_ROUTINE);
    // The hook gets the token's own offset, although token_column points one past it.
    EXPECT_EQ(position_calls[0].column, 8);
    EXPECT_EQ(compile_error_count, 1);

    // Without a source line the plain position hook is told; not-terminal
    // messages print nothing; informational ones are not counted.
    set_compile_context(nullptr, 0, "calc.pro", 4);
    captured.clear();
    position_calls.clear();
    // The hook is called even though nothing is printed, and compile_error_count stays at 1
    // because the message is informational.
    raise_compile_error(MC_INTERNAL_ERROR, MSG_INFO | MSG_NOT_TERMINAL, "note");
    EXPECT_TRUE(captured.empty());
    ASSERT_EQ(position_calls.size(), 1u);
    EXPECT_EQ(position_calls[0].column, -1);
    EXPECT_EQ(compile_error_count, 1);

    // No command file open: no position at all.
    set_compile_context(nullptr, 0, nullptr, 0);
    captured.clear();
    position_calls.clear();
    raise_compile_error(MC_INTERNAL_ERROR, MSG_CONTINUE, "typed");
    EXPECT_EQ(captured, "% Internal error: typed.\n");
    EXPECT_TRUE(position_calls.empty());
}

TEST_F(MessageTest, UnwindingCompileErrorStillReportsPosition) {
    set_compile_context(nullptr, 0, "unit.pro", 9);
    // The position line has to be written before the exception leaves raise_compile_error, since
    // nothing after the throw would print it.
    EXPECT_THROW(raise_compile_error(MC_INTERNAL_ERROR, MSG_ERROR, "fatal"), UnwindSignal);
    EXPECT_EQ(captured_lines(), (std::vector<std::string>{"% Internal error: fatal.", "  File unit.pro, line 9"}));
}

TEST_F(MessageTest, TwentyFifthCompileErrorIsPrintedThenAbandonsTheUnit) {
    // Starting at 23, the first call raises the count to 24 and returns normally. The second
    // reaches 25, prints its own message and then a further one that unwinds, despite being raised
    // with MSG_CONTINUE.
    compile_error_count = 23;
    raise_compile_error(MC_INTERNAL_ERROR, MSG_CONTINUE, "24th");
    EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);
    captured.clear();
    try {
        raise_compile_error(MC_INTERNAL_ERROR, MSG_CONTINUE, "25th");
        FAIL() << "did not unwind";
    } catch (UnwindSignal& signal) {
        EXPECT_EQ(signal.flags & MSG_ACTION_MASK, MSG_ERROR);
    }
    std::vector<std::string> lines = captured_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "% Internal error: 25th.");
    EXPECT_EQ(lines[1], std::string("% ") + message_text(MC_TOO_MANY_COMPILE_ERRORS));
    // The closing message is stored last and replaces the code of the 25th error.
    EXPECT_EQ(last_message_state.last_code, MC_TOO_MANY_COMPILE_ERRORS);
    EXPECT_EQ(compile_error_count, 25);
}

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------
VariableRecord int32_scalar(int32_t value) { return engine_test::int_scalar(value); }

using engine_test::string_scalar;

TEST_F(MessageTest, MessageTextBuiltinGivesTextsByAbsoluteCode) {
    struct Case {
        int32_t argument;
        int32_t code;
    };
    // The sign of the argument does not matter: 5 and -5 both give the text of code -5. 691 is the
    // largest accepted magnitude.
    for (Case c : {Case{-691, -691}, Case{5, -5}, Case{-5, -5}, Case{0, 0}, Case{81, -81}}) {
        VariableRecord argument = int32_scalar(c.argument);
        VariableRecord* argv[] = {&argument};
        VariableRecord* result = message_text_builtin(1, argv, nullptr);
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->type, TYPE_STRING);
        std::string text(message_text(c.code));
        // The builtin returns the text without the routine-name marker, so its two characters are
        // removed from the expected text as well.
        if (text.rfind(ROUTINE_NAME_MARKER, 0) == 0) text = text.substr(2);
        EXPECT_EQ(std::string(result->value.string.text, result->value.string.length), text) << c.argument;
        // The result is a temporary that the caller has to release, once its text has been
        // compared.
        release_temporary(result);
    }
    // One beyond the range on either side unwinds instead of returning the invalid-code text,
    // unlike message_text itself.
    for (int32_t bad : {692, -692}) {
        VariableRecord argument = int32_scalar(bad);
        VariableRecord* argv[] = {&argument};
        EXPECT_THROW(message_text_builtin(1, argv, nullptr), UnwindSignal);
        EXPECT_EQ(last_message_state.last_code, MC_INVALID_CODE);
    }
}

// Calls the message builtin with a text and keyword switches (in name order).
void call_message(const char* text, std::vector<const char*> keywords = {}) {
    VariableRecord argument = string_scalar(text);
    VariableRecord one{};
    one.type = TYPE_INT16;
    one.value.int16_value = 1;
    std::vector<VariableRecord*> argv = {&argument};
    // The leading null is an empty name for the positional argument and keeps the names in step
    // with argv. CONTINUE and NONAME give "\0CONTINUE\0NONAME\0" for three arguments.
    std::string names(1, '\0');
    for (const char* keyword : keywords) {
        argv.push_back(&one);
        names += keyword;
        names += '\0';
    }
    // Without keywords a null name list is passed, not a list holding one empty name.
    message_builtin(static_cast<int32_t>(argv.size()), argv.data(), keywords.empty() ? nullptr : names.data());
}

TEST_F(MessageTest, MessageBuiltinSelectsActionAndParts) {
    // The default is an unwinding error naming the routine.
    EXPECT_THROW(call_message("stop here"), UnwindSignal);
    // Called from no routine, the message names $MAIN$. The name is an argument of the text, which
    // is why the stored code is MC_ROUTINE_TEXT.
    EXPECT_EQ(captured, "% $MAIN$: stop here\n");
    EXPECT_EQ(last_message_state.last_code, MC_ROUTINE_TEXT);

    struct Case {
        std::vector<const char*> keywords;
        const char* printed;   // null: unwinds
        int32_t stored_code;
    };
    // NONAME changes the text but not the default action, so on its own it still unwinds. NOPRINT
    // expects an empty string rather than null because that call returns normally.
    const Case cases[] = {
        {{"CONTINUE"}, "% $MAIN$: go on\n", MC_ROUTINE_TEXT},
        {{"CONTINUE", "NONAME"}, "% go on\n", MC_TEXT_ONLY},
        {{"CONTINUE", "NOPREFIX"}, "$MAIN$: go on\n", MC_ROUTINE_TEXT},
        {{"CONTINUE", "NOPRINT"}, "", MC_ROUTINE_TEXT},
        {{"INFORMATIONAL"}, "% $MAIN$: go on\n", MC_INTERNAL_ERROR},   // not stored
        {{"IOERROR"}, nullptr, MC_ROUTINE_TEXT},
        {{"NONAME"}, nullptr, MC_TEXT_ONLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords[0] + std::string(c.keywords.size() > 1 ? c.keywords[1] : ""));
        // Sets the stored code to a known value, so that the INFORMATIONAL row can show that its
        // message was not stored.
        raise_message(MC_INTERNAL_ERROR, MSG_NO_PRINT, "reset");
        captured.clear();
        if (c.printed) {
            call_message("go on", c.keywords);
            EXPECT_EQ(captured, c.printed);
        } else {
            EXPECT_THROW(call_message("go on", c.keywords), UnwindSignal);
        }
        EXPECT_EQ(last_message_state.last_code, c.stored_code);
    }
}

TEST_F(MessageTest, MessageBuiltinCutsLongTextsAndChecksItsArgument) {
    // Wide enough for the text to fit on one line. The cut from 3000 to 1948 characters therefore
    // comes from a text limit and not from wrapping.
    set_error_width(4000);
    std::string long_text(3000, 'z');
    call_message(long_text.c_str(), {"CONTINUE", "NONAME"});
    EXPECT_EQ(captured, "% " + std::string(1948, 'z') + "\n");

    // An integer is not converted to text; the call unwinds before any message of its own is
    // stored.
    VariableRecord number = int32_scalar(3);
    VariableRecord* argv[] = {&number};
    EXPECT_THROW(message_builtin(1, argv, nullptr), UnwindSignal);
    EXPECT_EQ(last_message_state.last_code, MC_MUST_BE_STRING);
}

}  // namespace
