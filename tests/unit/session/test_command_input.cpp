// Command input: the search along the routine search path, the file stack
// and its nesting limit, the options of the compile-files command, and the
// compilation of a routine's source file on its first call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/unit/support/engine_test_support.h"
#include "core/runtime/console_output.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/compiler/codegen_statements.h"
#include "core/session/command_input.h"
#include "core/vm/frames.h"
#include "core/session/interactive_loop.h"
#include "core/compiler/lexer.h"
#include "core/compiler/parser.h"
#include "core/vm/recovery.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"


namespace fs = std::filesystem;

namespace {


// Interns a name in the upper-case spelling the tests pass in, which is the spelling compiled()
// looks the routine up by afterwards.
Symbol* sym(const char* text) { return intern_name(text, 0, 0, MSG_ERROR); }

// The tests work on engine state that outlives a single call: the batch_files stack,
// last_message_state, the echo settings and the routine tables. A depth of -1 means no file is
// open, so many tests end by checking that a command, even a failed one, brought the depth back to
// it.
class CommandInputTest : public engine_test::CompileSessionTest {
protected:
    // The routine of that name with code, or null.
    static RoutineHeader* compiled(Dictionary* table, const char* name) {
        // Finding a record does not mean the routine is compiled: find_or_create_routine enters
        // one for a name before there is any code for it.
        auto* routine = static_cast<RoutineHeader*>(dictionary_find_text(table, name));
        // The order matters: the record and its block are checked for null before the code length
        // is read. A record without code counts as not compiled and gives null.
        return routine && routine->block && routine_own_code_length(routine) > 0 ? routine : nullptr;
    }

};

// ---------------------------------------------------------------------------
// The search along the path
// ---------------------------------------------------------------------------
TEST_F(CommandInputTest, FindFileOnPathTriesEachFormInEachDirectoryInOrder) {
    // The names are spread so that each form meets a rival: alpha.pro is in both directories,
    // gamma is a save file in a and a plain file in b, and both exists in a with and without the
    // extension.
    const std::string a = root + "/a";
    const std::string b = root + "/b";
    for (const char* f : {"a/alpha.pro", "a/beta", "a/gamma.sav", "a/both.pro", "a/both", "b/delta.pro",
                          "b/alpha.pro", "b/gamma"})
        write(f, "x\n");
    // Leading separators and blanks, blanks around an element, both separators.
    const std::string path = " ;:" + a + " ; " + b + "/ ";

    struct Case {
        const char* name;
        int32_t source, save, plain;
        const char* expected;   // relative to root, null: not found
        int32_t found_save;
    };
    // The three flags choose the forms to try. With source and save set, gamma misses a/gamma.pro
    // and stops at a/gamma.sav. With source and plain set, a holds neither gamma.pro nor gamma, so
    // the search moves on to b/gamma.
    const Case cases[] = {
        {"alpha", 1, 1, 1, "a/alpha.pro", 0},   // the first directory wins
        {"delta", 1, 0, 0, "b/delta.pro", 0},
        {"beta", 1, 1, 1, "a/beta", 0},         // the plain name after the extensions
        {"beta", 1, 1, 0, nullptr, 0},
        {"gamma", 1, 1, 0, "a/gamma.sav", 1},   // the save form before a later directory
        {"gamma", 1, 0, 1, "b/gamma", 0},
        {"both", 0, 0, 1, "a/both", 0},
        {"both", 1, 0, 1, "a/both.pro", 0},     // the source form before the plain one
        {"missing", 1, 1, 1, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char found[PATH_BUFFER_SIZE] = {};
        // Both outputs start at -1, which is no valid result, so a search that finds a file but
        // forgets to set them fails the checks below.
        int32_t directory_length = -1;
        int32_t save = -1;
        FILE* stream = find_file_on_path(c.name, path.c_str(), c.source, c.save, c.plain, OPEN_READ_TEXT, found,
                                         &directory_length, &save);
        if (c.expected == nullptr) {
            EXPECT_EQ(stream, nullptr);
            continue;
        }
        // This must be an ASSERT, because the stream is handed to fclose next and a null one may
        // not be.
        ASSERT_NE(stream, nullptr);
        std::fclose(stream);
        // The expected path has a single separator before the file name, although the element for
        // b was written with a slash at its end.
        const std::string want = root + "/" + c.expected;
        EXPECT_EQ(std::string(found), want);
        // The length counts the last slash too: for "/r/a/alpha.pro" the slash is at index 4 and
        // the length is 5, so the file name starts at found + directory_length.
        EXPECT_EQ(directory_length, static_cast<int32_t>(want.rfind('/') + 1));
        EXPECT_EQ(save, c.found_save);
    }
}

TEST_F(CommandInputTest, TheCurrentDirectoryIsSearchedBeforeThePath) {
    for (const char* f : {"here/local.pro", "here/shared.pro", "here/gamma.sav", "here/notes.txt",
                          "elsewhere/shared.pro", "elsewhere/other.pro", "elsewhere/gamma.pro"})
        write(f, "x\n");
    // The current directory belongs to the whole process, so it is kept here and put back before
    // the results are checked.
    const fs::path before = fs::current_path();
    fs::current_path(root + "/here");
    const std::string path = root + "/elsewhere";
    struct Case {
        const char* name;
        int32_t source, save, plain;
        std::string expected;   // empty: not found
        int32_t found_save;
    };
    // The gamma rows show the order: with the save form allowed, ./gamma.sav wins over gamma.pro
    // on the path. Without it, nothing here fits and the search goes on to elsewhere/gamma.pro.
    const Case cases[] = {
        {"local", 1, 0, 1, "./local.pro", 0},
        {"shared", 1, 0, 0, "./shared.pro", 0},            // the current directory wins
        {"other", 1, 1, 1, path + "/other.pro", 0},        // then the path
        {"gamma", 1, 1, 0, "./gamma.sav", 1},              // every form here before the path
        {"gamma", 1, 0, 0, path + "/gamma.pro", 0},
        {"notes.txt", 0, 0, 1, "./notes.txt", 0},          // an "@" file
        {"./local", 1, 0, 0, "./local.pro", 0},            // a name with a directory as it stands
        {"missing", 1, 1, 1, "", 0},
    };
    // Results are gathered first and compared after the directory is restored. The three vectors
    // run parallel to cases, so each pass must add one entry to each of them.
    std::vector<std::string> found_paths;
    std::vector<int32_t> saves;
    std::vector<int32_t> lengths;
    for (const Case& c : cases) {
        char found[PATH_BUFFER_SIZE] = {};
        int32_t save = -1;
        int32_t directory_length = -1;
        FILE* stream = find_file_on_path(c.name, path.c_str(), c.source, c.save, c.plain, OPEN_READ_TEXT, found,
                                         &directory_length, &save);
        if (stream) std::fclose(stream);
        // A miss is stored as an empty path and save flag 0, the same values the table uses, so
        // the comparison below needs no special case for those two.
        found_paths.push_back(stream ? found : "");
        saves.push_back(stream ? save : 0);
        lengths.push_back(stream ? directory_length : -1);
    }
    // The lexer's and the call's question: is there a routine file of the name.
    set_routine_search_path(path.c_str());
    // These calls take no path argument and rely on the one set just before. They must also run
    // before the directory is restored, since local.pro exists nowhere but here.
    const bool local = source_file_exists("local");
    const bool other = source_file_exists("other");
    // The directory holds notes.txt but no notes.pro, and a file with another extension does not
    // make a routine file.
    const bool notes = source_file_exists("notes");
    fs::current_path(before);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(found_paths[i], cases[i].expected);
        EXPECT_EQ(saves[i], cases[i].found_save);
        if (!cases[i].expected.empty()) {
            EXPECT_EQ(lengths[i], static_cast<int32_t>(cases[i].expected.rfind('/') + 1));
        }
    }
    EXPECT_TRUE(local);
    EXPECT_TRUE(other);
    EXPECT_FALSE(notes);
}

// ---------------------------------------------------------------------------
// The file stack
// ---------------------------------------------------------------------------
TEST_F(CommandInputTest, TheTwelfthNestedFileIsRefused) {
    // Twelve files are written although eleven fit, so n11 does exist and its refusal can come
    // from the limit alone.
    for (int i = 0; i < 12; ++i) write("n" + std::to_string(i) + ".pro", "x\n");
    for (int i = 0; i < BATCH_FILE_LIMIT; ++i) {
        const std::string name = "n" + std::to_string(i);
        // Level 0 gets a display name of its own. The others pass null, and their level then shows
        // the full path of the file found.
        const char* display = i == 0 ? "first file" : nullptr;
        ASSERT_NE(open_batch_file(name.c_str(), 0, &batch_files.depth, nullptr, display, OPEN_READ_TEXT),
                  nullptr);
    }
    // Levels count from 0, so eleven open files give depth 10.
    EXPECT_EQ(batch_files.depth, 10);
    EXPECT_STREQ(batch_files.levels[0].name, "first file");
    EXPECT_EQ(std::string(batch_files.levels[1].name), root + "/n1.pro");

    bool unwound = false;
    try {
        // Going over the limit does not return null as a plain failure might; it raises a message
        // and unwinds, so the call has to sit in a try block.
        open_batch_file("n11", 0, &batch_files.depth, nullptr, nullptr, OPEN_READ_TEXT);
    } catch (UnwindSignal&) {
        unwound = true;
    }
    EXPECT_TRUE(unwound);
    EXPECT_EQ(last_message_state.last_code, MC_TOO_MANY_NESTED_FILES);
    // The refused open must leave the depth as it was, or later closes would touch a level that
    // was never filled.
    EXPECT_EQ(batch_files.depth, 10);
    // Level 0 lies above -1, so this closes the whole stack, which the unwinding above left open.
    close_batch_files_above(-1);
    EXPECT_EQ(batch_files.depth, -1);
    EXPECT_EQ(batch_files.levels[0].stream, nullptr);
}

TEST_F(CommandInputTest, ReadingGoesBackToTheOuterFileAndEndsWithTheEndOfInputText) {
    write("outer.pro", "first\n@inner rest is ignored\nlast\n");
    write("inner.pro", "  inner line");   // no final newline
    // A name opens the file and reads its first line; a null argument reads the next line from
    // whichever file is on top of the stack.
    read_command_line("outer");
    std::vector<std::string> lines;
    // Four passes are enough for the expected lines. The bound of six keeps a reader that fails to
    // report the end from looping for ever.
    for (int i = 0; i < 6; ++i) {
        // The text is copied because the next read may replace what scan_cursor points at.
        std::string line(scan_cursor);
        lines.push_back(line);
        if (line == END_OF_INPUT_TEXT) break;
        read_command_line(nullptr);
    }
    // The "@inner" line itself is not delivered: the inner file's line takes its place, without
    // its leading blanks and with no newline added, and then the outer file goes on.
    const std::vector<std::string> expected = {"first\n", "inner line", "last\n", END_OF_INPUT_TEXT};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(batch_files.depth, -1);
}

TEST_F(CommandInputTest, SaveFileFoundInsteadOfASourceIsRestored) {
    // The restore reads the file found along the path (not a save file
    // here) and reports it by its path.
    write("kept.sav", "saved\n");
    RoutineHeader* routine = find_or_create_routine(sym("CIT_KEPT"), user_procedures);
    EXPECT_EQ(engine_test::fresh_unwind_code([&] { compile_routine_source(routine, "kept"); }), MC_NOT_SAVE_FILE);
    EXPECT_NE(engine_test::last_message_text().find(root + "/kept.sav"), std::string::npos)
        << engine_test::last_message_text();
    EXPECT_EQ(batch_files.depth, -1);
    // With no file of that name the result is 0 and there is no unwinding, unlike the failed
    // restore above.
    EXPECT_EQ(compile_routine_source(routine, "nothing_here"), 0);
}

// ---------------------------------------------------------------------------
// The compile-files command
// ---------------------------------------------------------------------------
TEST_F(CommandInputTest, OptionErrorsCompileNothing) {
    // The source is valid, so if CIT_OPT has no code afterwards, the bad command line is what
    // stopped it.
    write("cit_opt.pro", "pro cit_opt\n  x = 1\nend\n");
    const std::string echo = root + "/echo.txt";
    struct Case {
        std::string text;
        int32_t code;
    };
    // In the "cit_opt -l" row the first file exists, yet the test expects it not to be compiled:
    // one name that cannot be found stops the whole command.
    const Case cases[] = {
        {"-x cit_opt", MC_BAD_OPTION},
        {"-dt cit_opt", MC_BAD_OPTION},
        {"-f", MC_OPTION_VALUE_MISSING},
        {"cit_opt -l", MC_FILE_NOT_FOUND},   // options come first: "-l" is a file name
        {"-t -t cit_opt", MC_CONFLICTING_OPTIONS},
        {"-l " + echo + " -t cit_opt", MC_CONFLICTING_OPTIONS},
        {"-t -l" + echo + " cit_opt", MC_CONFLICTING_OPTIONS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Neighbouring rows expect the same code, so without this reset a row could pass on the
        // message left by the one before.
        last_message_state.last_code = 0;
        // The result 0 does not tell failure from success, since a file holding just routines
        // gives 0 too. The message code makes the difference.
        EXPECT_EQ(compile_files_command(c.text.c_str()), 0);
        EXPECT_EQ(last_message_state.last_code, c.code);
        EXPECT_EQ(compiled(user_procedures, "CIT_OPT"), nullptr);
        EXPECT_EQ(batch_files.depth, -1);
        // Some rows name an echo file before the conflict is noticed, so the command must also
        // undo the echo settings on its way out.
        EXPECT_EQ(echo_command_lines, 0);
        EXPECT_EQ(echo_stream, nullptr);
    }
}

TEST_F(CommandInputTest, QuotedNamesOptionsAndUnitsOfSeveralFiles) {
    write("two words.pro", "pro cit_spaced\n  a = 1\nend\nfunction cit_fn, x\n  return, x\nend\n");
    write("cit_main.pro", "b = 2\nend\n");
    const std::string echo = root + "/echo.txt";
    const std::string text = "-d -f shown -l " + echo + " -- 'two words' cit_main";
    // The result is 1 because cit_main.pro holds a main-level program; the routines in the quoted
    // file do not affect it.
    EXPECT_EQ(compile_files_command(text.c_str()), 1);
    EXPECT_NE(compiled(user_procedures, "CIT_SPACED"), nullptr);
    EXPECT_NE(compiled(user_functions, "CIT_FN"), nullptr);
    EXPECT_GT(main->code_length, 0);
    EXPECT_NE(output.find("Compiled routine: CIT_SPACED."), std::string::npos);
    EXPECT_NE(output.find("Compiled routine: $MAIN$."), std::string::npos);
    EXPECT_EQ(batch_files.depth, -1);
    EXPECT_EQ(echo_stream, nullptr);
    // Every line read went to the echo file, numbered per file.
    std::ifstream echoed(echo);
    // Line numbers start again at 1 for the second file, as the "b = 2" check below shows.
    std::string all((std::istreambuf_iterator<char>(echoed)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("    1  pro cit_spaced\n"), std::string::npos);
    EXPECT_NE(all.find("    2  a = 1\n"), std::string::npos);   // leading blanks dropped
    EXPECT_NE(all.find("    1  b = 2\n"), std::string::npos);
}

TEST_F(CommandInputTest, CompileErrorsInTheMainLevelGiveMinusOne) {
    write("cit_bad.pro", "c = (\nend\n");
    // Errors in the main-level program give -1, as against 1 for one that compiled and 0 for none.
    EXPECT_EQ(compile_files_command("cit_bad"), -1);
    EXPECT_NE(output.find("compilation error(s) in routine $MAIN$"), std::string::npos);
    // The position of the error names the display name of the file.
    EXPECT_NE(output.find("File " + root + "/cit_bad.pro, line 1"), std::string::npos);
    // A main program with errors must leave no code behind that could be run.
    EXPECT_EQ(main->code_length, 0);
}

// ---------------------------------------------------------------------------
// Compile on demand
// ---------------------------------------------------------------------------
TEST_F(CommandInputTest, OnDemandCompilationStopsAfterTheWantedRoutine) {
    // The wanted routine is the third of four units: main-level statements before it are skipped
    // with a message, cit_one is compiled on the way, and cit_three is not reached.
    write("cit_trio.pro",
          "print, 1\nend\n"
          "pro cit_one\n  a = 1\nend\n"
          "pro cit_two\n  b = 2\nend\n"
          "pro cit_three\n  c = 3\nend\n");
    // The record is made before the file is compiled, as for a routine that is referenced first,
    // and compilation has to fill this very record.
    RoutineHeader* wanted = find_or_create_routine(sym("CIT_TWO"), user_procedures);
    EXPECT_EQ(compile_routine_source(wanted, "cit_trio"), 1);
    EXPECT_EQ(compiled(user_procedures, "CIT_ONE") != nullptr, true);
    EXPECT_EQ(compiled(user_procedures, "CIT_TWO"), wanted);   // the referenced record keeps its identity
    EXPECT_EQ(compiled(user_procedures, "CIT_THREE"), nullptr);
    EXPECT_NE(output.find("Main-level statements in a routine file are ignored."), std::string::npos);
    EXPECT_EQ(batch_files.depth, -1);
    EXPECT_EQ(main->code_length, 0);
    // After the compilation the compiler must point at the main routine again, so that what is
    // compiled next does not land in cit_two.
    EXPECT_EQ(compiling_routine, main);
}

TEST_F(CommandInputTest, CompilingARoutineAgainKeepsItsRecordAndTakesTheNewCode) {
    write("cit_again.pro", "pro cit_again\n  a = 1\nend\n");
    ASSERT_EQ(compile_files_command("cit_again"), 0);
    RoutineHeader* first = compiled(user_procedures, "CIT_AGAIN");
    ASSERT_NE(first, nullptr);
    // The length is copied now because the second compilation changes the same record, so
    // first->code_length would no longer hold the old value.
    const int32_t first_length = first->code_length;
    write("cit_again.pro", "pro cit_again\n  a = 1\n  b = 2\n  c = 3\nend\n");
    ASSERT_EQ(compile_files_command("cit_again"), 0);
    EXPECT_EQ(compiled(user_procedures, "CIT_AGAIN"), first);
    EXPECT_GT(first->code_length, first_length);
    // The variables are a, b and c of the new source. The count is replaced, not added to the
    // earlier one, which would have given 4.
    EXPECT_EQ(first->variable_count, 3);
}

}  // namespace
