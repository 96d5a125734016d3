// The interactive loop: command lines handed over as strings with the
// command files they open, the executive commands on a stopped routine, and
// the table of executive command words.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/session/command_input.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/session/interactive_loop.h"
// The lexer's name-buffer size has the same name as the display names' one.
#define NAME_BUFFER_SIZE LEXER_NAME_BUFFER_SIZE
#include "core/compiler/codegen_statements.h"
#include "core/compiler/parser.h"
#undef NAME_BUFFER_SIZE
#include "core/vm/recovery.h"
#include "core/runtime/routine_records.h"
#include "core/session/startup.h"
#include "io/file_units.h"
#include "io/print_read.h"
#include "include/message_codes.h"
#include "tests/unit/support/engine_test_support.h"

namespace fs = std::filesystem;

namespace {

// The tests pass lines through run_lines and judge the session by the output text, the last
// message code and the current frame.
class InteractiveLoopTest : public engine_test::SessionTest {};

TEST_F(InteractiveLoopTest, CommandLinesRunInOrderWithTheCommandFilesTheyOpen) {
    write("cil_lines.pro", "print, 'file 1'\nprint, 'file 2'\n");
    // run_lines returns the last message code, even an old one, so it is cleared here for the 0
    // expected below to mean that these lines raised nothing.
    last_message_state.last_code = 0;
    // The indented "@" line still opens its file, and both lines of that file run before 'last'.
    // Empty and blank lines do nothing.
    const int32_t code = run_lines({"x = 20", "print, x + 1", "  @cil_lines", "", "   ", "print, 'last'"});
    EXPECT_EQ(output, "      21\nfile 1\nfile 2\nlast\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(batch_files.depth, -1);
}

TEST_F(InteractiveLoopTest, ZeroLinesReturnTheLastMessageCodeAtOnce) {
    run_lines({".nothing"});
    EXPECT_EQ(last_message_state.last_code, MC_UNKNOWN_EXECUTIVE_COMMAND);
    output.clear();
    // With no lines to run, the code left by the earlier call comes back unchanged and nothing is
    // printed.
    EXPECT_EQ(run_lines({}), MC_UNKNOWN_EXECUTIVE_COMMAND);
    EXPECT_EQ(output, "");
}

TEST_F(InteractiveLoopTest, SkipAndStepOnAStoppedRoutine) {
    write("cil_stopper.pro",
          "pro cil_stopper\n  print, 'a'\n  stop\n  print, 'b'\n  print, 'c'\n  print, 'd'\nend\n");
    run_lines({"cil_stopper"});
    // The stop statement leaves the routine's frame current; without that there is no resume
    // position for the commands below to work on.
    ASSERT_NE(current_frame, main_level_frame);
    // Kept so that the refused skip can be shown to leave the position exactly where it was.
    uint8_t* resume = current_frame->resume_pc;
    ASSERT_NE(resume, nullptr);

    output.clear();
    run_lines({".skip 50"});   // past the end: refused, the resume position stays
    EXPECT_EQ(last_message_state.last_code, MC_NOTHING_TO_RESUME);
    EXPECT_EQ(current_frame->resume_pc, resume);

    output.clear();
    run_lines({".sk"});        // skips 'b', then steps one statement
    // Execution stood before print 'b'. One statement is skipped, 'c' is printed and the routine
    // stops again before 'd'. The text is searched, not compared whole, so other output of the
    // stop does not matter.
    EXPECT_NE(output.find("c\n"), std::string::npos);
    EXPECT_EQ(output.find("b\n"), std::string::npos);
    EXPECT_EQ(output.find("d\n"), std::string::npos);

    output.clear();
    run_lines({".c"});
    EXPECT_EQ(output.substr(0, 2), "d\n");
    // Continuing runs the routine to its end, which removes its frame and makes the main level
    // current again.
    EXPECT_EQ(current_frame, main_level_frame);
}

TEST(ExecutiveCommandTest, WordsSelectTheFirstEntryTheyBegin) {
    struct Case {
        const char* word;
        const char* entry;   // null: no entry
    };
    // A word matches an entry that starts with it, and the earliest entry wins: "c" gives
    // continue, while "com" rules that out and gives compile. The empty word would begin any entry
    // but must find none, and a word longer than the entry, such as "continuex", does not match.
    const Case cases[] = {
        {"c", "continue"},  {"co", "continue"}, {"com", "compile"}, {"g", "go"},        {"o", "out"},
        {"r", "run"},       {"rn", "rnew"},     {"re", "return"},   {"s", "step"},      {"st", "step"},
        {"stepo", "stepover"}, {"so", "so"},    {"sk", "skip"},     {"si", "size"},     {"t", "trace"},
        {"", nullptr},      {"x", nullptr},     {"continuex", nullptr}, {"stepovers", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const ExecutiveCommand* found = find_executive_command(c.word);
        if (c.entry == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->name, c.entry);
        }
    }
}

}  // namespace
