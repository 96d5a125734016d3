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

namespace fs = std::filesystem;

namespace {

std::string* captured = nullptr;
void capture_output(int32_t, const char* text, int32_t length) {
    if (captured) captured->append(text, static_cast<size_t>(length)).append("\n");
}

class InteractiveLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        create_global_dictionaries();
        intern_fixed_names();
        register_builtin_routines();
        initialize_file_units();
        initialize_print_read();
        std::memcpy(saved_actions, parser_actions, sizeof saved_actions);
        saved_reader = lexer_line_reader;
        saved_file_test = lexer_source_file_exists;
        saved_source_query = statement_source_query;
        saved_context_query = compile_error_context_query;
        saved_compiler = compile_command_line_service;
        saved_frame_support = frame_support_services;
        saved_runner = call_record_runner;
        saved_cleanup = current_frame_cleanup_level;
        saved_suppression = message_suppression_query;
        saved_name_query = current_routine_name_query;
        saved_main = main_level_routine;
        saved_compiling = compiling_routine;
        saved_path = routine_search_path.text ? std::string(routine_search_path.text) : std::string();
        install_command_input_services();
        install_interactive_loop_services();
        install_semantic_actions();

        main = new_routine_block(nullptr, 0, MSG_ERROR);
        main->name = intern_name(MAIN_ROUTINE_NAME, 0, 0, MSG_ERROR);
        main->newest_file_record = -1;
        main_level_routine = main;
        compiling_routine = main;
        current_frame = nullptr;
        main_level_frame = nullptr;
        frame_stack_depth = 0;
        operand_stack_top = operand_stack_empty();
        reset_temporary_pool();
        frames_initialise();
        execution_mode = EXECUTION_RUN;
        step_count = 0;
        main_program_ready = 0;

        char pattern[] = "/tmp/oriel_loop_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        set_routine_search_path(root.c_str());
        captured = &output;
        push_output_sink(capture_output, 0, 1);
    }

    void TearDown() override {
        pop_output_sink();
        captured = nullptr;
        close_batch_files_above(-1);
        unwind_frames(nullptr);
        for (int32_t i = 0; i < main_level_frame->local_count; ++i)
            free_variable_value(&main_level_frame->locals[i]);
        release_block(main_level_frame->frame_block, nullptr, MSG_CONTINUE);
        current_frame = nullptr;
        main_level_frame = nullptr;
        frame_stack_depth = 0;
        std::memcpy(parser_actions, saved_actions, sizeof saved_actions);
        lexer_line_reader = saved_reader;
        lexer_source_file_exists = saved_file_test;
        statement_source_query = saved_source_query;
        compile_error_context_query = saved_context_query;
        compile_command_line_service = saved_compiler;
        frame_support_services = saved_frame_support;
        call_record_runner = saved_runner;
        current_frame_cleanup_level = saved_cleanup;
        message_suppression_query = saved_suppression;
        current_routine_name_query = saved_name_query;
        main_level_routine = saved_main;
        compiling_routine = saved_compiling;
        if ((main->flags & ROUTINE_OWNS_BLOCK) && main->block) release_block(main->block, nullptr, MSG_CONTINUE);
        release_block(main, nullptr, MSG_CONTINUE);
        set_routine_search_path(saved_path.c_str());
        execution_mode = EXECUTION_RUN;
        step_count = 0;
        main_program_ready = 0;
        single_line_mode = 0;
        scan_cursor = nullptr;
        reset_temporary_pool();
        operand_stack_top = operand_stack_empty();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void write(const std::string& name, const std::string& text) { std::ofstream(root + "/" + name) << text; }

    int32_t run_lines(const std::vector<const char*>& lines) {
        std::vector<void*> list;
        for (const char* line : lines) list.push_back(const_cast<char*>(line));
        return interactive_main_loop(LOOP_COMMAND_LINES, static_cast<int32_t>(list.size()), list.data());
    }

    std::string root;
    std::string output;
    RoutineHeader* main = nullptr;
    ParserAction saved_actions[PARSER_ACTION_COUNT] = {};
    LexerLineReader saved_reader = nullptr;
    LexerSourceFileTest saved_file_test = nullptr;
    StatementSourceQuery saved_source_query = nullptr;
    CompileErrorContextQuery saved_context_query = nullptr;
    CommandLineCompiler saved_compiler = nullptr;
    FrameSupportServices saved_frame_support = {};
    int32_t (*saved_runner)(CallRecord*) = nullptr;
    int16_t* (*saved_cleanup)() = nullptr;
    MessageSuppressionQuery saved_suppression = nullptr;
    RoutineNameQuery saved_name_query = nullptr;
    RoutineHeader* saved_main = nullptr;
    RoutineHeader* saved_compiling = nullptr;
    std::string saved_path;
};

TEST_F(InteractiveLoopTest, CommandLinesRunInOrderWithTheCommandFilesTheyOpen) {
    write("cil_lines.pro", "print, 'file 1'\nprint, 'file 2'\n");
    last_message_state.last_code = 0;
    const int32_t code = run_lines({"x = 20", "print, x + 1", "  @cil_lines", "", "   ", "print, 'last'"});
    EXPECT_EQ(output, "      21\nfile 1\nfile 2\nlast\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(batch_files.depth, -1);
}

TEST_F(InteractiveLoopTest, ZeroLinesReturnTheLastMessageCodeAtOnce) {
    run_lines({".nothing"});
    EXPECT_EQ(last_message_state.last_code, MC_UNKNOWN_EXECUTIVE_COMMAND);
    output.clear();
    EXPECT_EQ(run_lines({}), MC_UNKNOWN_EXECUTIVE_COMMAND);
    EXPECT_EQ(output, "");
}

TEST_F(InteractiveLoopTest, SkipAndStepOnAStoppedRoutine) {
    write("cil_stopper.pro",
          "pro cil_stopper\n  print, 'a'\n  stop\n  print, 'b'\n  print, 'c'\n  print, 'd'\nend\n");
    run_lines({"cil_stopper"});
    ASSERT_NE(current_frame, main_level_frame);
    uint8_t* resume = current_frame->resume_pc;
    ASSERT_NE(resume, nullptr);

    output.clear();
    run_lines({".skip 50"});   // past the end: refused, the resume position stays
    EXPECT_EQ(last_message_state.last_code, MC_NOTHING_TO_RESUME);
    EXPECT_EQ(current_frame->resume_pc, resume);

    output.clear();
    run_lines({".sk"});        // skips 'b', then steps one statement
    EXPECT_NE(output.find("c\n"), std::string::npos);
    EXPECT_EQ(output.find("b\n"), std::string::npos);
    EXPECT_EQ(output.find("d\n"), std::string::npos);

    output.clear();
    run_lines({".c"});
    EXPECT_EQ(output.substr(0, 2), "d\n");
    EXPECT_EQ(current_frame, main_level_frame);
}

TEST(ExecutiveCommandTest, WordsSelectTheFirstEntryTheyBegin) {
    struct Case {
        const char* word;
        const char* entry;   // null: no entry
    };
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
