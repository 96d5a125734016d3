// Breakpoints and source positions: the marker found for a file and line,
// patching and the front end's notifications, after-counts and once
// breakpoints, the 32-record limit, breakpoints of recompiled routines, the
// exported debugger calls and the source position of a frame. Also the
// wildcard patterns and the output capture of the information builtin.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/unit/support/engine_test_support.h"
#include "core/vm/executor.h"
#include "core/runtime/console_output.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/session/breakpoints.h"
#include "core/compiler/codegen_statements.h"
#include "core/session/command_input.h"
#include "core/vm/frames.h"
#include "core/session/information.h"
#include "core/vm/instructions.h"
#include "core/compiler/lexer.h"
#include "core/compiler/parser.h"
#include "core/vm/recovery.h"
#include "core/runtime/routine_records.h"
#include "include/hook_table.h"
#include "include/message_codes.h"


namespace fs = std::filesystem;

namespace {

// Owns a copy of each hook argument. The file is kept as a string, so a test can compare it after
// the hook's caller has gone on or released its text.
struct HookCall {
    std::string file;
    int32_t line;
    int32_t set;
};
// The hook is a plain function and has no way to receive the fixture, so this global points it at
// the running test's list. While it is null, calls are dropped.
std::vector<HookCall>* hook_calls = nullptr;
// A null file is stored as empty text, because building a std::string from a null pointer is
// undefined.
void record_hook(const char* file, int32_t line, int32_t set) {
    if (hook_calls) hook_calls->push_back({file ? file : "", line, set});
}

// A routine of four statements on lines 2, 3 (running on to 4) and 5, then
// a second routine in the same file.
constexpr const char* SOURCE =
    "pro bpt_first, n\n"          // 1
    "  a = 1\n"                   // 2
    "  b = [a, $\n"               // 3
    "       2]\n"                 // 4
    "  c = a + n\n"               // 5
    "end\n"                       // 6
    "\n"                          // 7
    "pro bpt_second\n"            // 8
    "  d = 4\n"                   // 9
    "end\n";                      // 10

// Compiles SOURCE into both routines before each test and records every breakpoint notification in
// hooks. Tests use the line numbers noted beside SOURCE, so inserting a line there shifts the
// expected numbers throughout the breakpoint tests.
class BreakpointsTest : public engine_test::CompileSessionTest {
protected:
    void SetUp() override {
        // An ASSERT that fails in the base class only returns from the base SetUp. The wrapper
        // makes this function stop too, so nothing is compiled in a half-built session.
        ASSERT_NO_FATAL_FAILURE(CompileSessionTest::SetUp());
        file = root + "/bpt_source.pro";
        write("bpt_source.pro", SOURCE);
        ASSERT_EQ(compile_files_command("bpt_source"), 0);
        // The dictionary is searched with upper-case names although the source spells them in
        // lower case. The headers are looked up once, and the recompilation test relies on this
        // pointer still naming the routine afterwards.
        first = static_cast<RoutineHeader*>(dictionary_find_text(user_procedures, "BPT_FIRST"));
        second = static_cast<RoutineHeader*>(dictionary_find_text(user_procedures, "BPT_SECOND"));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);

        // Installed only after the compilation, so hooks holds nothing but what the test itself
        // causes. The previous hook is kept for TearDown.
        saved_hook = set_hook_breakpoint_changed(record_hook);
        hook_calls = &hooks;
        output.clear();   // the compiled notices
    }

    void TearDown() override {
        // The order matters: clearing can still notify record_hook, so it comes while hook_calls
        // points to a live vector. The pointer is then dropped and the old hook restored before
        // the base class takes the session down.
        breakpoint_clear_all();
        hook_calls = nullptr;
        set_hook_breakpoint_changed(saved_hook);
        CompileSessionTest::TearDown();
        reset_name_cache(0);
    }

    // A record counts as used while its routine is not null; clearing a breakpoint sets that field
    // back to null.
    int32_t used_records() const {
        int32_t n = 0;
        for (const BreakpointRecord& r : breakpoint_table) n += r.routine != nullptr;
        return n;
    }

    std::string file;
    std::vector<HookCall> hooks;
    RoutineHeader* first = nullptr;
    RoutineHeader* second = nullptr;
    HookBreakpointChanged saved_hook = nullptr;
};

// ---------------------------------------------------------------------------
// Finding the marker of a line
// ---------------------------------------------------------------------------
TEST_F(BreakpointsTest, LinesLandOnTheNextStatementMarkerOfTheirFile) {
    struct Case {
        int32_t wanted;
        int32_t found;      // 0: no marker
        bool in_second;
    } cases[] = {
        {1, 2, false},   // before the first statement: the first marker
        {2, 2, false},
        {3, 3, false},
        {4, 5, false},   // the continuation line of a statement: the next marker
        {5, 5, false},
        {6, 6, false},   // END compiles to a statement of its own
        {7, 9, true},    // between the routines: the next routine's first marker
        {9, 9, true},
        {11, 0, false},  // beyond the last statement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        // The line is passed by address and is both input and result: it goes in as the requested
        // line and comes back as the marker's line.
        int32_t line = c.wanted;
        RoutineHeader* routine = nullptr;
        int32_t offset = -1;
        const int32_t found = find_breakpoint_position(file.c_str(), &line, &routine, &offset);
        if (c.found == 0) {
            EXPECT_EQ(found, 0);
            // With no marker found, the routine and offset are not examined; only the return value
            // has a meaning.
            continue;
        }
        ASSERT_EQ(found, 1);
        EXPECT_EQ(line, c.found);
        EXPECT_EQ(routine, c.in_second ? second : first);
        // The offset is an index into the routine's code block, and the instruction there must be
        // a marker, since that is the place a breakpoint patches.
        EXPECT_TRUE(is_statement_marker(routine->block[offset]));
    }
}

TEST_F(BreakpointsTest, FileTextsAreComparedExactly) {
    int32_t line = 2;
    EXPECT_EQ(breakpoint_locate(file.c_str(), 2), 1);
    // The doubled slash names the same file on disk, yet the lookup fails because the text differs
    // from the one recorded at compilation. A bare file name without its directory fails in the
    // same way.
    const std::string other_spelling = root + "//bpt_source.pro";
    EXPECT_EQ(find_breakpoint_position(other_spelling.c_str(), &line, nullptr, nullptr), 0);
    EXPECT_EQ(breakpoint_locate("bpt_source.pro", 2), 0);
    // The lookups above just return 0, whereas setting returns null and also prints a message for
    // the user.
    EXPECT_EQ(breakpoint_set(other_spelling.c_str(), 2, 0, 0), nullptr);
    EXPECT_NE(output.find("No statement at that file and line."), std::string::npos);
}

// ---------------------------------------------------------------------------
// Setting, patching, clearing
// ---------------------------------------------------------------------------
TEST_F(BreakpointsTest, SettingPatchesTheMarkerAndClearingRestoresIt) {
    BreakpointRecord* record = breakpoint_set(file.c_str(), 4, 0, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->routine, first);
    EXPECT_EQ(record->line, 5);   // the marker's line, also for the hook
    EXPECT_EQ(first->block[record->offset], OP_LINE_BREAK);
    EXPECT_EQ(breakpoint_exists(file.c_str(), 5), 1);
    EXPECT_EQ(breakpoint_exists(file.c_str(), 2), 0);
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].file, file);
    EXPECT_EQ(hooks[0].line, 5);
    EXPECT_EQ(hooks[0].set, 1);

    // A first statement carries the file record: it gets the other breakpoint form.
    BreakpointRecord* at_start = breakpoint_set(file.c_str(), 2, 0, 0);
    ASSERT_NE(at_start, nullptr);
    EXPECT_EQ(first->block[at_start->offset], OP_FILE_LINE_BREAK);

    // Saved before clearing, because the record is given up by the clear and the test still has to
    // look at the patched place.
    const int32_t offset = record->offset;
    breakpoint_clear(file.c_str(), 5);
    EXPECT_EQ(first->block[offset], OP_LINE);
    EXPECT_EQ(record->routine, nullptr);
    EXPECT_EQ(hooks.back().set, 0);
    EXPECT_EQ(hooks.back().line, 5);

    output.clear();
    breakpoint_clear(file.c_str(), 5);   // nothing there any more
    EXPECT_NE(output.find("No statement at that file and line."), std::string::npos);

    breakpoint_clear_all();
    EXPECT_EQ(used_records(), 0);
    int32_t line = 2;
    int32_t start_offset = 0;
    // The marker is looked up afresh after everything was cleared: it must still be found, and
    // must have its file-carrying form back rather than the plain line form.
    ASSERT_EQ(find_breakpoint_position(file.c_str(), &line, nullptr, &start_offset), 1);
    EXPECT_EQ(first->block[start_offset], OP_FILE_LINE);
}

TEST_F(BreakpointsTest, SettingTheSameBreakpointTwiceKeepsOneRecordAndResetsItsHits) {
    // With an after-count of 5 the first two hits do not stop; they only raise the record's hit
    // counter to 2, which gives the second call something to reset.
    BreakpointRecord* record = breakpoint_set(file.c_str(), 3, 0, 5);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(breakpoint_hit(record->routine, record->offset), 0);
    EXPECT_EQ(breakpoint_hit(record->routine, record->offset), 0);
    EXPECT_EQ(record->hits, 2);
    // The same file and line give back the same record. Its once flag and after-count are replaced
    // by the new values, and counting starts again from zero.
    EXPECT_EQ(breakpoint_set(file.c_str(), 3, 1, 2), record);
    EXPECT_EQ(used_records(), 1);
    EXPECT_EQ(record->hits, 0);
    EXPECT_EQ(record->once, 1);
    EXPECT_EQ(record->after, 2);
}

TEST_F(BreakpointsTest, AfterCountsAndOnceBreakpointsDecideTheStops) {
    // An after-count of 3 stops at every third hit, so ten hits stop at 3, 6 and 9 and the tenth
    // begins another round. A count of 0 stops at each hit. With once set, the first stop also
    // removes the breakpoint: once with 2 passes hit 1, stops at hit 2 and is gone by hit 3.
    struct Case {
        int32_t once;
        int32_t after;
        std::vector<int32_t> stops;   // of ten hits
        bool left;                    // the record is still set afterwards
    } cases[] = {
        {0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
        {0, 3, {3, 6, 9}, true},
        {1, 2, {2}, false},
        {1, 0, {1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "once " << c.once << " after " << c.after);
        BreakpointRecord* record = breakpoint_set(file.c_str(), 9, c.once, c.after);
        ASSERT_NE(record, nullptr);
        // Routine and offset are copied out because a once breakpoint gives up its record during
        // the loop, while the checks afterwards still need the position.
        RoutineHeader* routine = record->routine;
        const int32_t offset = record->offset;
        std::vector<int32_t> stopped;
        for (int32_t i = 1; i <= 10; ++i) {
            // Without this check the loop would go on to report a hit that has no record, which is
            // an internal error.
            if (find_breakpoint(routine, offset) == nullptr) break;   // gone: the marker is plain again
            if (breakpoint_hit(routine, offset)) stopped.push_back(i);
        }
        EXPECT_EQ(stopped, c.stops);
        EXPECT_EQ(find_breakpoint(routine, offset) != nullptr, c.left);
        EXPECT_EQ(is_statement_marker(routine->block[offset]), true);
        EXPECT_EQ(routine->block[offset] == OP_LINE_BREAK || routine->block[offset] == OP_FILE_LINE_BREAK,
                  c.left);
        breakpoint_clear_all();
    }
}

TEST_F(BreakpointsTest, AHitWithoutARecordIsAnInternalErrorAndDoesNotStop) {
    // The position is a real marker with no breakpoint set on it, so the missing record is the
    // only thing wrong with this hit.
    int32_t line = 5;
    int32_t offset = 0;
    ASSERT_EQ(find_breakpoint_position(file.c_str(), &line, nullptr, &offset), 1);
    EXPECT_EQ(breakpoint_hit(first, offset), 0);
    EXPECT_NE(output.find("Internal error"), std::string::npos);
}

TEST_F(BreakpointsTest, ThirtyTwoRecordsAtMost) {
    // Markers of enough lines: one routine of 40 statements.
    std::string text = "pro bpt_many\n";
    for (int32_t i = 0; i < 40; ++i) text += "  v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    text += "end\n";
    write("bpt_many.pro", text);
    ASSERT_EQ(compile_files_command("bpt_many"), 0);
    const std::string many = root + "/bpt_many.pro";
    for (int32_t i = 0; i < BREAKPOINT_LIMIT; ++i) ASSERT_NE(breakpoint_set(many.c_str(), 2 + i, 0, 0), nullptr);
    EXPECT_EQ(used_records(), BREAKPOINT_LIMIT);
    output.clear();
    EXPECT_EQ(breakpoint_set(many.c_str(), 2 + BREAKPOINT_LIMIT, 0, 0), nullptr);
    EXPECT_NE(output.find("All 32 breakpoints are in use."), std::string::npos);
    // An existing one can still be changed.
    EXPECT_NE(breakpoint_set(many.c_str(), 2, 1, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Recompiled routines
// ---------------------------------------------------------------------------
TEST_F(BreakpointsTest, ARecompiledRoutineKeepsTheBreakpointsWhoseLinesRemain) {
    // The after-count of 3 is there to show that the record's settings survive the recompilation
    // along with its line.
    BreakpointRecord* kept = breakpoint_set(file.c_str(), 5, 0, 3);   // c = a + n
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(breakpoint_set(file.c_str(), 9, 0, 0), nullptr);           // d = 4
    // Line 5 keeps a statement of the same routine; line 9 is gone.
    write("bpt_source.pro",
          "pro bpt_first, n\n"
          "  a = 1\n"
          "\n"
          "\n"
          "  c = a + n\n"
          "end\n"
          "pro bpt_second\n"
          "end\n");
    output.clear();
    ASSERT_EQ(compile_files_command("bpt_source"), 0);
    ASSERT_EQ(used_records(), 1);
    EXPECT_EQ(kept->routine, first);
    EXPECT_EQ(kept->line, 5);
    EXPECT_EQ(kept->after, 3);
    EXPECT_EQ(first->block[kept->offset], OP_LINE_BREAK);
    EXPECT_EQ(breakpoint_exists(file.c_str(), 5), 1);
    EXPECT_NE(output.find("Breakpoint no longer fits routine BPT_SECOND; removed."), std::string::npos);
    ASSERT_FALSE(hooks.empty());
    EXPECT_EQ(hooks.back().set, 0);
    EXPECT_EQ(hooks.back().line, 9);
}

// ---------------------------------------------------------------------------
// Source positions
// ---------------------------------------------------------------------------
TEST_F(BreakpointsTest, TheSourceLineOfAFrameComesFromItsStatementMarker) {
    int32_t line = 5;
    int32_t offset = 0;
    ASSERT_EQ(find_breakpoint_position(file.c_str(), &line, nullptr, &offset), 1);
    CallFrame frame;
    // Zeroing leaves resume_pc null, so the frame counts as running and its statement pointer
    // gives the position.
    std::memset(&frame, 0, sizeof frame);
    frame.routine = first;
    frame.statement = first->block + offset;
    char buffer[256];
    const char* name = nullptr;
    int32_t found_line = 0;
    // The expected result depends on the path length: the file text's length plus 8. It is
    // positive even when the buffer is too small, as checked further down, so it does not prove
    // that text was written.
    EXPECT_EQ(find_source_line(&frame, buffer, sizeof buffer, &name, &found_line),
              static_cast<int32_t>(file.size()) + 8);
    EXPECT_EQ(std::string(name), file);
    EXPECT_EQ(found_line, 5);
    char want[300];
    std::snprintf(want, sizeof want, SOURCE_POSITION_PATTERN, 5, file.c_str());
    EXPECT_STREQ(buffer, want);

    // A stopped frame reports its resume statement; a buffer too small stays empty.
    int32_t first_line = 2;
    int32_t first_offset = 0;
    ASSERT_EQ(find_breakpoint_position(file.c_str(), &first_line, nullptr, &first_offset), 1);
    frame.resume_pc = first->block + offset;
    frame.resume_statement = first->block + first_offset;
    // Eight bytes cannot hold the position text. The line number is still delivered, the buffer
    // becomes an empty string rather than a cut-off one, and the name result may be left out by
    // passing null.
    char small[8];
    EXPECT_GT(find_source_line(&frame, small, sizeof small, nullptr, &found_line), 0);
    EXPECT_EQ(found_line, 2);
    EXPECT_STREQ(small, "");

    // Positions outside the routine's code, and frames without file records.
    frame.resume_pc = nullptr;
    // With resume_pc null again, the statement pointer decides once more, and the placeholder does
    // not lie in the routine's own code.
    frame.statement = frame_placeholder_statement;
    EXPECT_EQ(find_source_line(&frame, buffer, sizeof buffer, &name, &found_line), 0);
    frame.routine = main;
    frame.statement = main->block;
    EXPECT_EQ(find_source_line(&frame, buffer, sizeof buffer, &name, &found_line), 0);
}

TEST_F(BreakpointsTest, TheSourceOfARoutineIsItsOldestFileRecord) {
    const char* name = nullptr;
    int32_t line = 0;
    // The name is given in lower case and still finds the routine. The line is that of its first
    // statement, 9, not that of the PRO line, 8.
    EXPECT_EQ(find_routine_source("bpt_second", &name, &line), 1);
    EXPECT_EQ(std::string(name), file);
    EXPECT_EQ(line, 9);
    EXPECT_EQ(find_routine_source("bpt_no_such_routine", &name, &line), 0);
}

// ---------------------------------------------------------------------------
// Wildcards and capture of the information builtin
// ---------------------------------------------------------------------------
TEST(InformationTest, WildcardPatternsCoverTheWholeTextWithoutRegardToCase) {
    // A question mark takes exactly one character, so it fails on empty text, while a star may
    // take none. Matching "*C" against "ABCABC" needs a second try: the star first meets the C in
    // the middle, where text is left over, and has to extend to the last one.
    struct Case {
        const char* pattern;
        const char* text;
        int32_t match;
    } cases[] = {
        {"A*", "ALPHA", 1},  {"a*", "ALPHA", 1}, {"A*", "alpha", 1}, {"A*", "BETA", 0},
        {"?", "X", 1},       {"?", "XY", 0},     {"?", "", 0},       {"*", "", 1},
        {"*", "ANYTHING", 1}, {"A?C", "ABC", 1}, {"A?C", "AC", 0},   {"*B*", "ABC", 1},
        {"*C", "ABCABC", 1}, {"A*B*C", "AXBXC", 1}, {"A*B*C", "AXBX", 0}, {"", "", 1},
        {"", "A", 0},        {"AB", "A", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(InformationTest, ACaptureOfSixtyFiveLinesGrowsOnceAndKeepsEveryLine) {
    // HELP, v0, ..., v64, OUTPUT=lines: one line per variable.
    constexpr int32_t count = 65;
    // Sized once and never grown, because the argument list holds pointers to these elements.
    std::vector<VariableRecord> values(count);
    for (int32_t i = 0; i < count; ++i) {
        std::memset(&values[i], 0, sizeof(VariableRecord));
        values[i].type = TYPE_INT32;
        values[i].flags = VAR_CONSTANT;   // described under the fixed expression name
        values[i].value.int32_value = i;
    }
    VariableRecord lines;
    std::memset(&lines, 0, sizeof lines);
    std::vector<VariableRecord*> arguments;
    std::string keywords;
    for (int32_t i = 0; i < count; ++i) {
        arguments.push_back(&values[i]);
        // Each positional argument has an empty name, stored as a lone null byte. The names
        // therefore form 65 null bytes followed by OUTPUT and its terminator, in step with the 66
        // arguments.
        keywords.push_back('\0');
    }
    arguments.push_back(&lines);
    keywords += "OUTPUT";
    keywords.push_back('\0');
    // Remembered so that the test can tell whether the capture took its sink off the stack; one
    // left behind would go on swallowing later output.
    const int32_t sinks = output_sink_stack.count;
    help_builtin(count + 1, arguments.data(), keywords.data());
    EXPECT_EQ(output_sink_stack.count, sinks);   // the capture sink is gone
    // These two are assertions because the code below reads the value as an array of strings,
    // which would be wrong for any other kind of variable.
    ASSERT_TRUE(lines.flags & VAR_ARRAY);
    ASSERT_EQ(lines.type, TYPE_STRING);
    const ArrayDescriptor* descriptor = lines.value.array.descriptor;
    ASSERT_EQ(descriptor->element_count, count);
    const auto* texts = static_cast<const StringDescriptor*>(descriptor->data);
    // Checks the first line and the two on either side of the step from 64 to 65 lines, where
    // growing could lose or overwrite one.
    for (int32_t i : {0, 63, 64}) {
        // The text is built from the descriptor's length, so it does not rely on a terminating
        // null.
        std::string text(texts[i].text, texts[i].length);
        EXPECT_EQ(text.rfind(TEMPORARY_VARIABLE_NAME, 0), 0u) << text;
        EXPECT_NE(text.find("LONG"), std::string::npos) << text;
        // The leading space keeps the number from matching the tail of a longer one.
        EXPECT_NE(text.find(" " + std::to_string(i)), std::string::npos) << text;
    }
    // Releases the captured array before the same variable receives the next result.
    free_variable_value(&lines);

    // Nothing printed gives an empty scalar string.
    VariableRecord pattern;
    std::memset(&pattern, 0, sizeof pattern);
    pattern.type = TYPE_STRING;
    // The descriptor points straight at a literal, so this variable must not be freed; only lines
    // is released at the end.
    pattern.value.string = StringDescriptor{3, 0, const_cast<char*>("ZZ*")};
    VariableRecord* none[] = {&pattern, &lines};
    // An array keeps the embedded null bytes that separate the names. NAMES goes with the pattern
    // and OUTPUT with lines, in argument order.
    const char names[] = "NAMES\0OUTPUT\0";
    help_builtin(2, none, names);
    EXPECT_FALSE(lines.flags & VAR_ARRAY);
    EXPECT_EQ(lines.type, TYPE_STRING);
    EXPECT_EQ(lines.value.string.length, 0);
    free_variable_value(&lines);
}

}  // namespace
