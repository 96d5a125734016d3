// The expression code generator: source lines compiled through the lexer and
// the parser, checked against the listing of the code they give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "include/builtin.h"
#include "tests/unit/support/engine_test_support.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/console_output.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/structures.h"
#include "core/compiler/codegen_expressions.h"
#include "core/compiler/codegen_statements.h"
#include "core/compiler/emit.h"
#include "core/vm/instructions.h"
#include "core/compiler/lexer.h"
#include "core/compiler/parser.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// Compiles short source lines, and in some tests whole units fed as file lines, and compares the
// code they leave in a routine with expected instructions, error counts and message codes. The
// fixture sets up dictionaries, system variables and builtins, then points the compiler's global
// state at a new routine. The compile helpers clear the error state, set where the text comes from
// and run the parser, which appends code to the routine being compiled. The tests then read that
// code back, either as listing text or by stepping through the raw bytes. The compiled code is not
// executed, so the tests depend on what is emitted and not on what it computes.
Symbol* sym(const char* text) { return intern_name(text, 0, 0, MSG_ERROR); }

// ---------------------------------------------------------------------------
// Lines of a source file, and the console output
// ---------------------------------------------------------------------------

using engine_test::capture_sink;
// Shared with the output sink that the fixture pushes. The compile helpers clear it before they
// parse, so a search in it sees messages of the latest compile and not of an earlier one.
std::string& captured = engine_test::captured_output;

// The listing of a routine's code without statement markers, pads and the
// end: one instruction per entry, blanks collapsed, offsets left out.
std::vector<std::string> listing_lines;
// Callback for the code lister. It adds to the file-wide listing_lines because the context pointer
// is left unused, so the caller has to clear that list first.
void collect_line(const char* line, void*) {
    std::istringstream words(line);
    std::string word, text;
    // Dropping the offset keeps the expected listings independent of instruction lengths, and of
    // the markers and pads that are filtered out below.
    words >> word;   // the offset
    while (words >> word) text += (text.empty() ? "" : " ") + word;
    // The first three tests match a prefix, because these instructions may be listed with operands
    // after the name. OP_END is compared as a whole text.
    if (text.rfind("OP_LINE", 0) == 0 || text.rfind("OP_FILE_LINE", 0) == 0 ||
        text.rfind("OP_PAD", 0) == 0 || text == "OP_END")
        return;
    listing_lines.push_back(text);
}
// Returns a copy of the collected lines, so a result stays valid after the next call clears the
// shared list.
std::vector<std::string> listing(const RoutineHeader* routine) {
    listing_lines.clear();
    list_routine_code(routine, collect_line, nullptr);
    return listing_lines;
}

// Offsets of the instructions of a routine's code with the given opcode.
std::vector<int32_t> offsets_of(const RoutineHeader* routine, int32_t opcode) {
    // Steps from instruction to instruction instead of searching the bytes, since an operand byte
    // can have the same value as the opcode that is looked for.
    std::vector<int32_t> found;
    for (int32_t at = 0; at < routine->code_length;) {
        int32_t length = instruction_length(routine->code + at);
        // A length of zero would leave the position unchanged and loop forever, so the walk ends
        // there and returns what it has found so far.
        if (length == 0) break;
        if (routine->code[at] == opcode) found.push_back(at);
        // Checked after the comparison above, so OP_END itself can be found, while bytes that
        // follow the end are not read as instructions.
        if (routine->code[at] == OP_END) break;
        at += length;
    }
    return found;
}


// System variables, builtins and the obsolete mark.
// Records shaped like a system variable (name, declared record, room for
// the rest), since other code may walk the dictionary after these tests.
SystemVariable sysvar_foo, sysvar_old;

// The builtin entries need a function to point to. Calls to them are compiled but not run here, so
// the body has nothing to do.
VariableRecord* dummy_builtin(int32_t, VariableRecord**, const char*) { return nullptr; }
// The two ones are the smallest and largest argument count: the error cases below have execute()
// and execute('a', 'b') refused and execute('a') accepted.
BuiltinEntry builtin_execute = {dummy_builtin, "EXECUTE", 1, 1, 0, 0};
// Takes from zero to two arguments and accepts keywords, which the call with KEY=[1, 2] needs. The
// address of this record is compared with the routine word of a compiled call, so it has to stay a
// single static object.
BuiltinEntry builtin_function = {dummy_builtin, "CGBUILTIN", 0, 2, BUILTIN_ACCEPTS_KEYWORDS, 0};

// Owns the routines, the node pool and the text buffer a compile works on. The compiler reads its
// input and target from globals, so SetUp and TearDown bring those to a known state around each
// test.
class CodegenExpressionsTest : public engine_test::EngineTest {
protected:
    ParseNode nodes[PARSE_NODE_POOL_SIZE];
    // The scan cursor points into this buffer during a parse, so the text has to outlive the call
    // that sets it. Lines longer than 4095 characters would be cut; longer sources go through
    // compile_file.
    char command_buffer[4096];

    void SetUp() override {
        EngineTest::SetUp();
        // The dictionaries have to exist before the inserts below can add names to them.
        create_global_dictionaries();
        intern_fixed_names();
        install_semantic_actions();

        // Without a hash, equal constants are stored again at each use. The tests of sharing
        // install a table of their own, so this also clears a pointer set by an earlier test.
        constant_hash = nullptr;
        warn_obsolete_syntax = 0;
        warn_obsolete_system_variables = 0;
        sysvar_old.flags = SV_OBSOLETE;

        dictionary_insert_symbol(system_variables, sym("!CGFOO"), &sysvar_foo, nullptr, MSG_ERROR);
        dictionary_insert_symbol(system_variables, sym("!CGOLD"), &sysvar_old, nullptr, MSG_ERROR);
        dictionary_insert_symbol(builtin_functions, sym("EXECUTE"), &builtin_execute, nullptr,
                                 MSG_ERROR);
        dictionary_insert_symbol(builtin_functions, sym("CGBUILTIN"), &builtin_function, nullptr,
                                 MSG_ERROR);
        // Registering the name is what sets it apart from a variable: x = a(i) compiles to a
        // subscript read, while x = cguserfn(1, a) compiles to a call.
        find_or_create_routine(sym("CGUSERFN"), user_functions);

        // The main-level routine and the routine being compiled start out the same. Tests that
        // compile into another routine change compiling_routine alone.
        main = fresh_routine("$MAIN$");
        main_level_routine = main;
        compiling_routine = main;

        captured.clear();
        // Paired with the pop in TearDown. Compile messages go to the captured text from here on,
        // where the tests can search them.
        push_output_sink(capture_sink, 0, 0);
    }

    // Undoes SetUp in an order that matters: the frames refer to routines, so they are released
    // before the routine blocks are.
    void TearDown() override {
        pop_output_sink();
        frames.release();
        warn_obsolete_syntax = 0;
        warn_obsolete_system_variables = 0;
        scan_cursor = nullptr;
        for (RoutineHeader* r : routines) {
            // The code block is reached through the header, so it has to be released before the
            // header. A routine without the ownership flag leaves its block alone.
            if ((r->flags & ROUTINE_OWNS_BLOCK) && r->block) release_block(r->block, nullptr, MSG_CONTINUE);
            release_block(r, nullptr, MSG_CONTINUE);
        }
        EngineTest::TearDown();
    }

    // Makes an empty routine and notes it in routines, which makes TearDown responsible for
    // releasing it. Callers must not release it themselves, even when main is later pointed at
    // another routine.
    RoutineHeader* fresh_routine(const char* name) {
        RoutineHeader* r = new_routine_block(nullptr, 0, MSG_ERROR);
        r->name = sym(name);
        r->newest_file_record = -1;
        routines.push_back(r);
        return r;
    }

    // Compiles one command line into a fresh main-level routine (unless keep
    // is set); 1 when the unit compiled, 0 when it failed, -1 when it unwound.
    int32_t compile_line(const std::string& line, bool keep = false) {
        // With keep set, the code goes to whatever compiling_routine already is, and variables it
        // has keep their slots. Otherwise slot numbering starts again at +0, which the expected
        // listings count on.
        if (!keep) {
            main = fresh_routine("$MAIN$");
            main_level_routine = main;
            compiling_routine = main;
        }
        // A result of 1 does not mean that no error was reported: x = a[*:3] returns 1 with one
        // error counted. Both counters are therefore reset here, so that tests can check them
        // along with the result.
        compile_error_count = 0;
        last_message_state.last_code = 0;
        captured.clear();
        std::snprintf(command_buffer, sizeof command_buffer, "%s", line.c_str());
        // Set just for the parse and cleared afterwards, because compile_file and later tests use
        // the same global.
        single_line_mode = 1;
        scan_cursor = command_buffer;
        scan_line_start = command_buffer;
        int32_t result = run_parser();
        single_line_mode = 0;
        return result;
    }

    // Compiles the lines as one unit of a source file.
    int32_t compile_file(const std::vector<std::string>& lines) {
        // Unlike compile_line, this makes no new routine. The caller has to set compiling_routine
        // first, or the code is added to the routine used before.
        compile_error_count = 0;
        last_message_state.last_code = 0;
        captured.clear();
        engine_test::feed_lines(lines);
        single_line_mode = 0;
        // With no cursor into a line, the parser has to take its text from the lines fed above.
        scan_cursor = nullptr;
        return run_parser();
    }

    // Common end of both compile helpers. It starts from a clean statement state and turns an
    // unwinding error into the result -1, so a test can check it and go on with its next case.
    int32_t run_parser() {
        reset_statement_state();
        int32_t result;
        try {
            result = parse_program(nodes, PARSE_NODE_POOL_SIZE);
        } catch (UnwindSignal&) {
            result = -1;
        }
        // The handler falls through to here, so this cleanup is done after an unwound parse as
        // well. Clearing the cursor then keeps it from pointing at text that the next compile
        // overwrites.
        compile_free(nullptr);
        scan_cursor = nullptr;
        return result;
    }

    // The routine most tests read the code from. It is replaced by each compile_line without keep,
    // so offsets taken from its code belong to that compile alone.
    RoutineHeader* main = nullptr;
    std::vector<RoutineHeader*> routines;
    engine_test::FrameChain frames;   // no routine runs unless a test says so
};

// One source line and its complete expected listing. The comparison is exact, so a missing, extra
// or reordered instruction fails the case.
struct CodeCase {
    const char* line;
    std::vector<std::string> code;
};

// ---------------------------------------------------------------------------
// References, operators and constants
// ---------------------------------------------------------------------------
TEST_F(CodegenExpressionsTest, ReferencesOperatorsAndConstants) {
    // Slots are 24 bytes and are given out in the order names are first compiled. In x = a + b * 2
    // the right side comes first, so A gets +0, B +24 and the target X +48. OP_ROTATE n lifts the
    // entry n places down to the top: (a)[1:2] leaves A, 1, 2, and rotating by 2 gives 1, 2, A.
    // OP_COPY_INSERT n puts a copy of the top value below n entries, so in x = (a[2:3] = b) the
    // copy lies under both subscripts and survives the store.
    const std::vector<CodeCase> cases = {
        {"x = a + b * 2",
         {"OP_PUSH_LOCAL +0 A", "OP_PUSH_LOCAL +24 B", "OP_PUSH_CONSTANT int16 2", "OP_MULTIPLY",
          "OP_ADD", "OP_PUSH_LOCAL +48 X", "OP_ASSIGN"}},
        {"x = (a - b) - a",
         {"OP_PUSH_LOCAL +0 A", "OP_PUSH_LOCAL +24 B", "OP_SUBTRACT", "OP_PUSH_LOCAL +0 A",
          "OP_SUBTRACT", "OP_PUSH_LOCAL +48 X", "OP_ASSIGN"}},
        {"x = -a", {"OP_PUSH_LOCAL +0 A", "OP_UNARY_FIRST", "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"x = +a", {"OP_PUSH_LOCAL +0 A", "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"x = NOT a", {"OP_PUSH_LOCAL +0 A", "OP_UNARY_SECOND", "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"x = 7B", {"OP_PUSH_CONSTANT byte 7", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        {"x = 7", {"OP_PUSH_CONSTANT int16 7", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        {"x = 7L", {"OP_PUSH_CONSTANT int32 7", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        {"x = 70000", {"OP_PUSH_CONSTANT int32 70000", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        {"x = 1.5", {"OP_PUSH_CONSTANT float 1.5", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        {"x = 2.5D1", {"OP_PUSH_CONSTANT double 25", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        {"x = 'it''s'", {"OP_PUSH_STRING \"it's\" copy", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        {"x = ''", {"OP_PUSH_STRING \"\" copy", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        // Subscripts: the values first, then the variable and the subscripted read.
        {"x = a[1]",
         {"OP_PUSH_CONSTANT int16 1", "OP_PUSH_LOCAL +0 A", "OP_SUBSCRIPT_READ n=1 [i]",
          "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"x = a(i)",
         {"OP_PUSH_LOCAL +0 I", "OP_PUSH_LOCAL +24 A", "OP_SUBSCRIPT_READ n=1 [i]",
          "OP_PUSH_LOCAL +48 X", "OP_ASSIGN"}},
        {"x = a[*, 0:3, 2:*, i]",
         {"OP_PUSH_CONSTANT int16 0", "OP_PUSH_CONSTANT int16 3", "OP_PUSH_CONSTANT int16 2",
          "OP_PUSH_LOCAL +0 I", "OP_PUSH_LOCAL +24 A", "OP_SUBSCRIPT_READ n=4 [*,r,f,i]",
          "OP_PUSH_LOCAL +48 X", "OP_ASSIGN"}},
        {"a[i] = 5",
         {"OP_PUSH_LOCAL +0 I", "OP_PUSH_CONSTANT int16 5", "OP_PUSH_LOCAL +24 A",
          "OP_SUBSCRIPT_STORE n=1 [i]"}},
        // Unnamed values lie below their subscripts and are rotated up.
        {"x = (a)[1:2]",
         {"OP_PUSH_LOCAL +0 A", "OP_PUSH_CONSTANT int16 1", "OP_PUSH_CONSTANT int16 2",
          "OP_ROTATE 2", "OP_SUBSCRIPT_READ n=1 [r]", "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"(a)[1:2] = 5",
         {"OP_PUSH_LOCAL +0 A", "OP_PUSH_CONSTANT int16 1", "OP_PUSH_CONSTANT int16 2",
          "OP_PUSH_CONSTANT int16 5", "OP_ROTATE 3", "OP_SUBSCRIPT_STORE n=1 [r]"}},
        {"*p = 5",
         {"OP_PUSH_LOCAL +0 P", "OP_DEREFERENCE", "OP_PUSH_CONSTANT int16 5", "OP_ROTATE 1",
          "OP_ASSIGN"}},
        {"x = **p",
         {"OP_PUSH_LOCAL +0 P", "OP_DEREFERENCE", "OP_DEREFERENCE", "OP_PUSH_LOCAL +24 X",
          "OP_ASSIGN"}},
        {"(*p)[0] = 1",
         {"OP_PUSH_LOCAL +0 P", "OP_DEREFERENCE", "OP_PUSH_CONSTANT int16 0",
          "OP_PUSH_CONSTANT int16 1", "OP_ROTATE 2", "OP_SUBSCRIPT_STORE n=1 [i]"}},
        // An assignment that leaves its value.
        {"x = (a = 3) + 1",
         {"OP_PUSH_CONSTANT int16 3", "OP_COPY_INSERT 0", "OP_PUSH_LOCAL +0 A", "OP_ASSIGN",
          "OP_PUSH_CONSTANT int16 1", "OP_ADD", "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"x = (a[2:3] = b)",
         {"OP_PUSH_CONSTANT int16 2", "OP_PUSH_CONSTANT int16 3", "OP_PUSH_LOCAL +0 B",
          "OP_COPY_INSERT 2", "OP_PUSH_LOCAL +24 A", "OP_SUBSCRIPT_STORE n=1 [r]",
          "OP_PUSH_LOCAL +48 X", "OP_ASSIGN"}},
        {"x = (*p = 3)",
         {"OP_PUSH_LOCAL +0 P", "OP_DEREFERENCE", "OP_PUSH_CONSTANT int16 3", "OP_COPY_INSERT 1",
          "OP_ROTATE 1", "OP_ASSIGN", "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(compile_line(c.line), 1) << c.line;
        // Checked apart from the result, since a line with a reported error can still return 1.
        // The captured messages are printed to show what went wrong.
        EXPECT_EQ(compile_error_count, 0) << c.line << captured;
        EXPECT_EQ(listing(main), c.code) << c.line;
    }
}

TEST_F(CodegenExpressionsTest, EveryBinaryOperatorHasItsOpcode) {
    // The word operators are looked up without regard to case: "or" is given in lower case and has
    // to yield OP_OR like the upper-case ones around it.
    const std::pair<const char*, const char*> operators[] = {
        {"+", "OP_ADD"},       {"-", "OP_SUBTRACT"}, {"*", "OP_MULTIPLY"}, {"/", "OP_DIVIDE"},
        {"<", "OP_MINIMUM"},   {">", "OP_MAXIMUM"},  {"^", "OP_POWER"},    {"MOD", "OP_MODULO"},
        {"AND", "OP_AND"},     {"or", "OP_OR"},      {"XOR", "OP_XOR"},    {"EQ", "OP_EQ"},
        {"NE", "OP_NE"},       {"LE", "OP_LE"},      {"LT", "OP_LT"},      {"GE", "OP_GE"},
        {"GT", "OP_GT"},       {"#", "OP_MATRIX_PRODUCT"}, {"##", "OP_MATRIX_PRODUCT_SECOND"},
    };
    for (const auto& [text, opcode] : operators) {
        std::string line = std::string("x = a ") + text + " b";
        // An assertion and not an expectation, because the listing of a line that failed to
        // compile would say nothing about the operator.
        ASSERT_EQ(compile_line(line), 1) << line;
        std::vector<std::string> expected = {"OP_PUSH_LOCAL +0 A", "OP_PUSH_LOCAL +24 B", opcode,
                                             "OP_PUSH_LOCAL +48 X", "OP_ASSIGN"};
        EXPECT_EQ(listing(main), expected) << line;
    }
    // A text the lexer would never deliver is refused.
    ParseNode node{};
    // The node is built by hand and passed straight to the two emitters, which bypasses the lexer.
    // Each has to report one error and return, which gives the count of 2.
    std::strcpy(node.value.text, "@");
    compile_error_count = 0;
    emit_binary_operator(&node);
    emit_unary_operator(&node);
    EXPECT_EQ(compile_error_count, 2);
    EXPECT_EQ(last_message_state.last_code, MC_OPERATOR_NOT_ALLOWED);
}

// ---------------------------------------------------------------------------
// Variables: locals, parameters, common blocks, the far forms, frames
// ---------------------------------------------------------------------------
TEST_F(CodegenExpressionsTest, PushFormsFollowTheBinding) {
    // Slot offsets up to 48128 take the 4-byte push, larger ones the 8-byte push.
    main = fresh_routine("$MAIN$");
    // Set by hand because the compile below uses keep. Without keep, compile_line would replace
    // this routine and lose the prepared variable count.
    main_level_routine = compiling_routine = main;
    // 2005 slots of 24 bytes end at 48120, so A gets that offset and still fits the short push. X
    // follows at 48144, which is above 48128 and needs the far form.
    main->variable_count = 2005;   // the next slots are 48120 and 48144
    ASSERT_EQ(compile_line("x = a", true), 1);
    EXPECT_EQ(listing(main), (std::vector<std::string>{"OP_PUSH_LOCAL +48120 A",
                                                       "OP_PUSH_LOCAL_FAR +48144 X", "OP_ASSIGN"}));

    // Parameters of a routine are pushed by number; a common variable by its entry.
    RoutineHeader* routine = fresh_routine("CGPRO");
    routine->parameter_count = 2;
    // The two parameters take up the first two slots, so the first new local, X, lands at 2 * 24 =
    // 48.
    routine->variable_count = 2;
    for (const char* name : {"P0", "P1"}) {
        int32_t at = routine_name_lookup(sym(name), routine, &routine->name_chain, 1, 1);
        // The digit in the name gives the slot: P1 gets 1 * 24 = 24. The push names the parameter
        // by its number, so the same entry shows as OP_PUSH_PARAMETER 1.
        name_entry_at(routine, at)->slot = (name[1] - '0') * VARIABLE_SLOT_SIZE;
    }
    CommonBlock* block = find_or_create_common(sym("CGBLOCK"), 1, 1);
    ASSERT_NE(block, nullptr);
    int32_t common_at = routine_name_lookup(sym("C"), routine, &routine->name_chain, 1, 1);
    // Setting the block is what makes C a common variable. Its slot counts within the block and
    // takes none of the routine's own, which is why X still gets +48.
    name_entry_at(routine, common_at)->block = block;
    name_entry_at(routine, common_at)->slot = 0;
    compiling_routine = routine;
    ASSERT_EQ(compile_line("x = p1 + c + p0", true), 1);
    char common_push[64];
    // The push refers to the name's entry in the routine, whose position is known only after the
    // lookup, so the expected text is built here.
    std::snprintf(common_push, sizeof common_push, "OP_PUSH_COMMON entry %d C (CGBLOCK)", common_at);
    EXPECT_EQ(listing(routine),
              (std::vector<std::string>{"OP_PUSH_PARAMETER 1", common_push, "OP_ADD",
                                        "OP_PUSH_PARAMETER 0", "OP_ADD", "OP_PUSH_LOCAL +48 X",
                                        "OP_ASSIGN"}));
}

TEST_F(CodegenExpressionsTest, NewVariableInRecursiveRoutineIsRefused) {
    RoutineHeader* routine = fresh_routine("CGREC");
    routine_name_lookup(sym("OLD"), routine, &routine->name_chain, 1, 1);
    // Right after the lookup the head of the name chain is the entry for OLD, so this gives that
    // name its slot before any frame runs the routine.
    assign_variable_slot(name_entry_at(routine, routine->name_chain), routine);
    compiling_routine = routine;

    // Running in two frames: an existing variable compiles, a new one does not.
    frames.run({routine, main, routine});
    EXPECT_EQ(compile_line("old = old", true), 1);
    EXPECT_EQ(compile_error_count, 0) << captured;
    // The error is reported without unwinding: the unit still returns 1, and the error count is
    // what tells the refusal.
    EXPECT_EQ(compile_line("old = brand_new", true), 1);
    EXPECT_EQ(compile_error_count, 1);
    EXPECT_EQ(last_message_state.last_code, MC_NEW_VARIABLE_IN_RECURSION);
    EXPECT_NE(captured.find("CGREC"), std::string::npos) << captured;
    // With both flags zero the lookup does not add the name, so 0 shows that the refused variable
    // left no entry behind. Otherwise a later compile would take it for an existing variable.
    EXPECT_EQ(routine_name_lookup(sym("BRAND_NEW"), routine, &routine->name_chain, 0, 0), 0);

    // Running in one frame only: the new variable is added.
    frames.run({routine, main});
    EXPECT_EQ(compile_line("old = brand_new", true), 1);
    EXPECT_EQ(compile_error_count, 0) << captured;
    EXPECT_NE(routine_name_lookup(sym("BRAND_NEW"), routine, &routine->name_chain, 0, 0), 0);
}

// ---------------------------------------------------------------------------
// System variables and structure tags
// ---------------------------------------------------------------------------
TEST_F(CodegenExpressionsTest, SystemVariablesAndTagReferences) {
    // System variables take no local slot, so X is at +0 in these lines. A tag reference opens
    // with a begin instruction, goes down one OP_TAG_NEXT per tag and closes with a fetch or a
    // store. Subscripts are pushed just before the step that uses them, and a value to be stored
    // comes after the whole path, right before OP_TAG_STORE.
    const std::vector<CodeCase> cases = {
        {"x = !cgfoo", {"OP_PUSH_SYSVAR !CGFOO", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        {"!cgfoo = 1", {"OP_PUSH_CONSTANT int16 1", "OP_ASSIGN_SYSVAR !CGFOO"}},
        {"x = !cgfoo[2]",
         {"OP_PUSH_CONSTANT int16 2", "OP_SUBSCRIPT_READ_SYSVAR !CGFOO n=1 [i]",
          "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        {"!cgfoo[*, 1] = 0",
         {"OP_PUSH_CONSTANT int16 1", "OP_PUSH_CONSTANT int16 0",
          "OP_SUBSCRIPT_STORE_SYSVAR !CGFOO n=2 [*,i]"}},
        {"x = !cgfoo.t",
         {"OP_TAG_BEGIN_SYSVAR !CGFOO", "OP_TAG_NEXT T", "OP_TAG_FETCH", "OP_PUSH_LOCAL +0 X",
          "OP_ASSIGN"}},
        {"!cgfoo[0].t = 1",
         {"OP_PUSH_CONSTANT int16 0", "OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED !CGFOO n=1 [i]",
          "OP_TAG_NEXT T", "OP_PUSH_CONSTANT int16 1", "OP_TAG_STORE"}},
        {"x = s.t",
         {"OP_PUSH_LOCAL +0 S", "OP_TAG_BEGIN", "OP_TAG_NEXT T", "OP_TAG_FETCH",
          "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"s.t[2].u = 5",
         {"OP_PUSH_LOCAL +0 S", "OP_TAG_BEGIN", "OP_PUSH_CONSTANT int16 2",
          "OP_TAG_NEXT_SUBSCRIPTED T n=1 [i]", "OP_TAG_NEXT U", "OP_PUSH_CONSTANT int16 5",
          "OP_TAG_STORE"}},
        {"x = s[i].(2)",
         {"OP_PUSH_LOCAL +0 I", "OP_PUSH_LOCAL +24 S", "OP_TAG_BEGIN_SUBSCRIPTED n=1 [i]",
          "OP_PUSH_CONSTANT int16 2", "OP_TAG_NEXT (index)", "OP_TAG_FETCH", "OP_PUSH_LOCAL +48 X",
          "OP_ASSIGN"}},
        {"x = s.t(1:2)",
         {"OP_PUSH_LOCAL +0 S", "OP_TAG_BEGIN", "OP_PUSH_CONSTANT int16 1",
          "OP_PUSH_CONSTANT int16 2", "OP_TAG_NEXT_SUBSCRIPTED T n=1 [r]", "OP_TAG_FETCH",
          "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"(*p).t = 1",
         {"OP_PUSH_LOCAL +0 P", "OP_DEREFERENCE", "OP_TAG_BEGIN", "OP_TAG_NEXT T",
          "OP_PUSH_CONSTANT int16 1", "OP_TAG_STORE"}},
        {"x = (s.t)[1]",
         {"OP_PUSH_LOCAL +0 S", "OP_TAG_BEGIN", "OP_TAG_NEXT T", "OP_TAG_FETCH",
          "OP_PUSH_CONSTANT int16 1", "OP_ROTATE 1", "OP_SUBSCRIPT_READ n=1 [i]",
          "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(compile_line(c.line), 1) << c.line;
        EXPECT_EQ(compile_error_count, 0) << c.line << captured;
        EXPECT_EQ(listing(main), c.code) << c.line;
    }
    // Tags of the same name share one entry.
    TagNameEntry* t = tag_name_entry(sym("T"), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, sym("T"));
    // Asking with the other flag value has to give the same record and not a second one, since
    // compiled code refers to tags by the address of their entry.
    EXPECT_EQ(tag_name_entry(sym("T"), 1), t);
}

TEST_F(CodegenExpressionsTest, UndefinedAndObsoleteSystemVariables) {
    EXPECT_EQ(compile_line("x = !cgnosuch + 1"), 1);
    EXPECT_EQ(compile_error_count, 1);
    EXPECT_EQ(last_message_state.last_code, MC_UNDEFINED_SYSTEM_VARIABLE);
    EXPECT_NE(captured.find("!CGNOSUCH"), std::string::npos) << captured;
    // The bad name must leave no push behind, as there is no system variable record for the
    // instruction to refer to.
    EXPECT_TRUE(offsets_of(main, OP_PUSH_SYSVAR).empty());

    // Obsolete ones compile, with a notice only while the switch is on.
    for (int on = 0; on <= 1; ++on) {
        warn_obsolete_system_variables = static_cast<uint8_t>(on);
        EXPECT_EQ(compile_line("x = !cgold"), 1);
        EXPECT_EQ(compile_error_count, 0);
        EXPECT_EQ(offsets_of(main, OP_PUSH_SYSVAR).size(), 1u);
        // Compares two truth values, so the case fails both when the notice is missing with the
        // switch on and when it appears with the switch off.
        EXPECT_EQ(captured.find("!CGOLD") != std::string::npos, on == 1) << captured;
    }
    // The older form of subscripts gives its notice only while its switch is on.
    for (int on = 0; on <= 1; ++on) {
        warn_obsolete_syntax = static_cast<uint8_t>(on);
        for (const char* line : {"x = a(1)", "x = s.t(1)"}) {
            EXPECT_EQ(compile_line(line), 1);
            EXPECT_EQ(compile_error_count, 0);
            EXPECT_EQ(captured.find(message_text(MC_OBSOLETE_SYNTAX)) != std::string::npos, on == 1)
                << line << captured;
        }
        // Square brackets give no notice under either setting, which shows that the notice belongs
        // to the parentheses and not to subscripts as such.
        EXPECT_EQ(compile_line("x = a[1]"), 1);
        EXPECT_EQ(captured.find(message_text(MC_OBSOLETE_SYNTAX)), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// Compile errors of expressions
// ---------------------------------------------------------------------------
TEST_F(CodegenExpressionsTest, CompileErrorsAreReported) {
    // Starts with 0 and adds 1 to 90, which makes 91 elements, one more than is allowed. The
    // string after it stops at 89 and so has exactly 90.
    std::string ninety_one = "x = [0";
    for (int i = 1; i <= 90; ++i) ninety_one += ", " + std::to_string(i);
    ninety_one += "]";
    std::string ninety = "x = [0";
    for (int i = 1; i < 90; ++i) ninety += ", " + std::to_string(i);
    ninety += "]";
    struct ErrorCase {
        std::string line;
        int32_t code;      // 0: none
        int32_t result;    // of the compile: 1 compiled, -1 unwound
    };
    // Limits are tested from both sides: 8 subscripts pass and 9 fail, 90 elements pass and 91
    // fail, three nested lists pass and four fail. The two cases with result -1 give up the parse,
    // while the other errors are reported and the unit is still finished.
    const ErrorCase cases[] = {
        {"x = a[*:3]", MC_RANGE_LOWER_STAR, 1},
        {"x = a[*:*, 1]", MC_RANGE_LOWER_STAR, 1},
        {"x = a[1,2,3,4,5,6,7,8]", 0, 1},
        {"x = a[1,2,3,4,5,6,7,8,9]", MC_TOO_MANY_SUBSCRIPTS, 1},
        {ninety, 0, 1},
        {ninety_one, MC_TOO_MANY_ELEMENTS, 1},
        {"x = [[[1]]]", 0, 1},
        {"x = [[[[1]]]]", MC_CONSTRUCTOR_TOO_DEEP, 1},
        {"s = {a: 1, 2}", MC_TAG_MISMATCH, 1},
        {"s = {NAME, 1, b: 2}", MC_TAG_MISMATCH, 1},
        {"s = {NAME, FOO bar}", MC_SYNTAX_ERROR, -1},
        {"s = {a: 1, INHERITS p}", MC_UNNAMED_CLASS, -1},
        {"x = execute()", MC_BUILTIN_ARGUMENT_COUNT, 1},
        {"x = execute('a', 'b')", MC_BUILTIN_ARGUMENT_COUNT, 1},
        {"x = execute('a')", 0, 1},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(compile_line(c.line), c.result) << c.line;
        // Expecting exactly one error also catches a mistake that sets off further messages after
        // the first.
        EXPECT_EQ(compile_error_count, c.code ? 1 : 0) << c.line << captured;
        // compile_line sets the last code to zero beforehand, so the cases without an error can be
        // compared in the same way.
        EXPECT_EQ(last_message_state.last_code, c.code) << c.line << captured;
    }
}

// ---------------------------------------------------------------------------
// Array and structure constructors
// ---------------------------------------------------------------------------
TEST_F(CodegenExpressionsTest, Constructors) {
    // A list joins along the smallest level among its elements. In [[1, 2], [3, 4]] both elements
    // are lists of level 1, giving dimension 1; in [[1, 2], 3] the scalar has level 0, giving
    // dimension 0. The result of an operator counts as level 0 too, so [[1, 2] + 1, [3]] joins
    // along dimension 0. In structures, an INHERITS item adds a word to the instruction but no
    // value, hence values=1 for the line with two parents and one tag.
    const std::vector<CodeCase> cases = {
        {"x = [1, a, 3]",
         {"OP_PUSH_CONSTANT int16 1", "OP_PUSH_LOCAL +0 A", "OP_PUSH_CONSTANT int16 3",
          "OP_CONCATENATE dimension 0 count 3", "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"x = [5]",
         {"OP_PUSH_CONSTANT int16 5", "OP_CONCATENATE dimension 0 count 1", "OP_PUSH_LOCAL +0 X",
          "OP_ASSIGN"}},
        {"x = [[1, 2], [3, 4]]",
         {"OP_PUSH_CONSTANT int16 1", "OP_PUSH_CONSTANT int16 2",
          "OP_CONCATENATE dimension 0 count 2", "OP_PUSH_CONSTANT int16 3",
          "OP_PUSH_CONSTANT int16 4", "OP_CONCATENATE dimension 0 count 2",
          "OP_CONCATENATE dimension 1 count 2", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        // A nested constructor of one element emits nothing of its own.
        {"x = [[5]]",
         {"OP_PUSH_CONSTANT int16 5", "OP_CONCATENATE dimension 1 count 1", "OP_PUSH_LOCAL +0 X",
          "OP_ASSIGN"}},
        {"x = [[[1, 2]]]",
         {"OP_PUSH_CONSTANT int16 1", "OP_PUSH_CONSTANT int16 2",
          "OP_CONCATENATE dimension 0 count 2", "OP_CONCATENATE dimension 2 count 1",
          "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        // The list level is the smallest of its elements.
        {"x = [[1, 2], 3]",
         {"OP_PUSH_CONSTANT int16 1", "OP_PUSH_CONSTANT int16 2",
          "OP_CONCATENATE dimension 0 count 2", "OP_PUSH_CONSTANT int16 3",
          "OP_CONCATENATE dimension 0 count 2", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        {"x = [[1, 2] + 1, [3]]",
         {"OP_PUSH_CONSTANT int16 1", "OP_PUSH_CONSTANT int16 2",
          "OP_CONCATENATE dimension 0 count 2", "OP_PUSH_CONSTANT int16 1", "OP_ADD",
          "OP_PUSH_CONSTANT int16 3", "OP_CONCATENATE dimension 0 count 2", "OP_PUSH_LOCAL +0 X",
          "OP_ASSIGN"}},
        // Structures: by name alone, by position, anonymous, with inheritance.
        {"s = {CGNAME}", {"OP_MAKE_STRUCTURE CGNAME values=0", "OP_PUSH_LOCAL +0 S", "OP_ASSIGN"}},
        {"s = {CGNAME, 1, v}",
         {"OP_PUSH_CONSTANT int16 1", "OP_PUSH_LOCAL +0 V", "OP_MAKE_STRUCTURE CGNAME values=2",
          "OP_PUSH_LOCAL +24 S", "OP_ASSIGN"}},
        {"s = {a: 1, b: 'x'}",
         {"OP_PUSH_CONSTANT int16 1", "OP_PUSH_STRING \"x\" copy",
          "OP_MAKE_STRUCTURE (anonymous) values=2 A B", "OP_PUSH_LOCAL +0 S", "OP_ASSIGN"}},
        {"s = {CGNAME, INHERITS cgparent, tag: 1, INHERITS other}",
         {"OP_PUSH_CONSTANT int16 1", "OP_MAKE_STRUCTURE CGNAME values=1 class=CGNAME inherits TAG inherits",
          "OP_PUSH_LOCAL +0 S", "OP_ASSIGN"}},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(compile_line(c.line), 1) << c.line;
        EXPECT_EQ(compile_error_count, 0) << c.line << captured;
        EXPECT_EQ(listing(main), c.code) << c.line;
    }
    // The instruction's layout: words after +8, class flag, value count,
    // name; with an inheritance item the class's name comes first.
    ASSERT_EQ(compile_line("s = {CGNAME, INHERITS cgparent, tag: 1}"), 1);
    std::vector<int32_t> at = offsets_of(main, OP_MAKE_STRUCTURE);
    ASSERT_EQ(at.size(), 1u);
    const uint8_t* code = main->code + at[0];
    // Eight bytes come before the words and each word takes four, so three words give 8 + 3 * 4 =
    // 20.
    EXPECT_EQ(instruction_length(code), 20);
    // The three words are the class name, the mark for the inheritance item and the tag, in source
    // order after the class.
    EXPECT_EQ(code[MAKE_STRUCTURE_WORD_COUNT], 3);
    EXPECT_EQ(code[MAKE_STRUCTURE_FLAGS], 1);
    EXPECT_EQ(code[MAKE_STRUCTURE_VALUE_COUNT], 1);
    EXPECT_EQ(code_record<Symbol>(code, MAKE_STRUCTURE_NAME), sym("CGNAME"));
    EXPECT_EQ(code_record<Symbol>(code, MAKE_STRUCTURE_WORDS), sym("CGNAME"));
    // An inheritance item is stored as this fixed mark in place of a tag entry, so a reader of the
    // words has to test for it before using a word as a record.
    EXPECT_EQ(code_u32(code, MAKE_STRUCTURE_WORDS + 4), MAKE_STRUCTURE_INHERIT);
    EXPECT_EQ(code_record<TagNameEntry>(code, MAKE_STRUCTURE_WORDS + 8), tag_name_entry(sym("TAG"), 0));
    // The node pool is whole again after constructors.
    int32_t free_nodes = 0;
    // The count may go one past the pool size before the loop stops. A list that runs in a circle
    // therefore ends the loop and fails the comparison below instead of hanging the test.
    for (ParseNode* n = parse_node_free_list; n && free_nodes <= PARSE_NODE_POOL_SIZE; n = n->link)
        ++free_nodes;
    EXPECT_EQ(free_nodes, PARSE_NODE_POOL_SIZE);
}

// A constructor of more items than the instruction can name is refused
// before its items are gathered, however many there are.
TEST_F(CodegenExpressionsTest, StructureConstructorItemLimit) {
    struct LimitCase {
        int32_t items;
        bool by_position;
        int32_t code;   // 0: compiles
    };
    // The counts are single bytes in the code, so 255 is the largest that fits and 256 would wrap
    // to 0. The runs with 3000 items check that the refusal does not depend on being just over the
    // limit.
    const LimitCase cases[] = {
        {255, false, 0},
        {255, true, 0},
        {256, false, MC_TAG_MISMATCH},
        {256, true, MC_TAG_MISMATCH},
        {3000, false, MC_TAG_MISMATCH},
        {3000, true, MC_TAG_MISMATCH},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + (c.by_position ? " by position" : " tags"));
        // compile_file does not make a routine, and without a new one the code of the previous
        // case would still be there and add a second constructor to the search below.
        main = fresh_routine("$MAIN$");
        main_level_routine = main;
        compiling_routine = main;
        std::vector<std::string> lines;
        // The $ at the end of a line continues the statement, so the constructor is one statement
        // spread over many lines. With 3000 tags it would not fit the 4096 bytes of the command
        // buffer.
        lines.push_back(c.by_position ? "s = {CGNAME, $" : "s = { $");
        for (int32_t i = 0; i < c.items; ++i) {
            // Tags are numbered t0, t1 and so on to keep them distinct, so the item count is the
            // one thing that can be refused.
            std::string item = c.by_position ? "1" : "t" + std::to_string(i) + ": 1";
            lines.push_back(item + (i + 1 < c.items ? ", $" : "}"));
        }
        lines.push_back("end");
        EXPECT_EQ(compile_file(lines), 1);
        EXPECT_EQ(compile_error_count, c.code ? 1 : 0) << captured;
        EXPECT_EQ(last_message_state.last_code, c.code);
        std::vector<int32_t> at = offsets_of(main, OP_MAKE_STRUCTURE);
        // A refused constructor still emits its instruction, with both counts zero as checked
        // below, so the rest of the statement has a value to work on.
        ASSERT_EQ(at.size(), 1u);
        const uint8_t* code = main->code + at[0];
        // The condition groups as (code or by_position), so 0 is expected for a refused
        // constructor and also for one by position, which names no tags. Tagged items take one
        // word each.
        EXPECT_EQ(code[MAKE_STRUCTURE_WORD_COUNT], c.code || c.by_position ? 0 : c.items);
        EXPECT_EQ(code[MAKE_STRUCTURE_VALUE_COUNT], c.code ? 0 : c.items);
    }
}

// ---------------------------------------------------------------------------
// Function calls
// ---------------------------------------------------------------------------
TEST_F(CodegenExpressionsTest, FunctionCalls) {
    // The object of a method call counts as an argument, and so does the name string of
    // call_function, hence args=2 for one real value. The lifecycle flag needs both the class and
    // the name: cgclass::init has it, plain init and cgclass::peek do not. With KEY=[1, 2] written
    // before a, the keyword value is entry 0 and a is entry 1; order=1,0 puts the positional one
    // first, and the keyword list is blank for it and KEY for the other.
    const std::vector<CodeCase> cases = {
        {"x = cguserfn(1, a)",
         {"OP_PUSH_CONSTANT int16 1", "OP_PUSH_LOCAL +0 A",
          "OP_CALL CGUSERFN args=2 flags=qualified|function", "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"x = cguserfn()",
         {"OP_CALL CGUSERFN args=0 flags=qualified|function", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        {"x = cgbuiltin(a) + 1",
         {"OP_PUSH_LOCAL +0 A", "OP_CALL CGBUILTIN args=1 flags=qualified|function|native",
          "OP_PUSH_CONSTANT int16 1", "OP_ADD", "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"x = call_function('cguserfn', 2)",
         {"OP_PUSH_STRING \"cguserfn\" copy", "OP_PUSH_CONSTANT int16 2",
          "OP_CALL (by name) args=2 flags=qualified|function", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
        // Method calls: the object is pushed first and counts as an argument.
        {"x = obj->get(3)",
         {"OP_PUSH_LOCAL +0 OBJ", "OP_PUSH_CONSTANT int16 3", "OP_CALL GET args=2 flags=method|function",
          "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"x = obj->cgclass::peek()",
         {"OP_PUSH_LOCAL +0 OBJ", "OP_CALL CGCLASS::PEEK args=1 flags=qualified|method|function",
          "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"x = self->cgclass::init()",
         {"OP_PUSH_LOCAL +0 SELF",
          "OP_CALL CGCLASS::INIT args=1 flags=qualified|method|function|lifecycle",
          "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        {"x = self->init()",
         {"OP_PUSH_LOCAL +0 SELF", "OP_CALL INIT args=1 flags=method|function",
          "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        // Keyword values are compiled where they stand; the call orders them.
        {"x = cgbuiltin(KEY=[1, 2], a)",
         {"OP_PUSH_CONSTANT int16 1", "OP_PUSH_CONSTANT int16 2",
          "OP_CONCATENATE dimension 0 count 2", "OP_PUSH_LOCAL +0 A",
          "OP_CALL CGBUILTIN args=2 flags=qualified|function|native order=1,0 keywords=,KEY",
          "OP_PUSH_LOCAL +24 X", "OP_ASSIGN"}},
        // The execute-string function compiles to its own instruction.
        {"x = execute('y = 1')",
         {"OP_PUSH_STRING \"y = 1\" copy", "OP_EXECUTE_STRING", "OP_PUSH_LOCAL +0 X", "OP_ASSIGN"}},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(compile_line(c.line), 1) << c.line;
        EXPECT_EQ(compile_error_count, 0) << c.line << captured;
        EXPECT_EQ(listing(main), c.code) << c.line;
    }
    // The routine words are the records themselves.
    ASSERT_EQ(compile_line("x = cgbuiltin(cguserfn())"), 1);
    // Arguments are compiled before the call that takes them, so the inner cguserfn comes first in
    // the code and cgbuiltin second.
    std::vector<int32_t> calls = offsets_of(main, OP_CALL);
    ASSERT_EQ(calls.size(), 2u);
    // Compares addresses, not names: the call has to hold the very record found in the dictionary.
    EXPECT_EQ(code_record<RoutineHeader>(main->code, calls[0] + CALL_ROUTINE),
              dictionary_find_symbol(user_functions, sym("CGUSERFN")));
    EXPECT_EQ(code_record<BuiltinEntry>(main->code, calls[1] + CALL_ROUTINE), &builtin_function);
}

// ---------------------------------------------------------------------------
// Constants shared within a routine compiled from a file
// ---------------------------------------------------------------------------
TEST_F(CodegenExpressionsTest, ConstantsAreSharedWithinAFileRoutine) {
    // Zero marks a free entry, so the table starts out empty. It lives in the test, and the
    // pointer to it is taken back before the command-line check at the end.
    std::vector<int32_t> hash(CONSTANT_HASH_SIZE, 0);
    constant_hash = hash.data();
    RoutineHeader* routine = fresh_routine("CGFILE");
    compiling_routine = routine;
    // The second 7 on the first line and the 7 on the second refer back to the first int16. 7L,
    // 7.0 and 7.0D are new because the type counts as well as the value, and the last 7.0 refers
    // back to the float.
    ASSERT_EQ(compile_file({"x = 7 + 7", "y = 7L + 7 + 7.0 + 7.0D + 7.0", "z = 'text'", "END"}), 1);
    EXPECT_EQ(compile_error_count, 0) << captured;

    std::vector<int32_t> constants = offsets_of(routine, OP_PUSH_CONSTANT);
    std::vector<int32_t> shared = offsets_of(routine, OP_PUSH_CODE_ADDRESS);
    // 7, 7L, 7.0 and 7.0D are stored once each; the other uses are references.
    ASSERT_EQ(constants.size(), 4u);
    ASSERT_EQ(shared.size(), 3u);
    const uint8_t* code = routine->code;
    // A reference leads to the variable record inside the push instruction, not to the start of
    // the instruction, hence the added offset.
    EXPECT_EQ(instruction_target(code, shared[0]), constants[0] + PUSH_CONSTANT_RECORD);
    EXPECT_EQ(instruction_target(code, shared[1]), constants[0] + PUSH_CONSTANT_RECORD);
    EXPECT_EQ(instruction_target(code, shared[2]), constants[2] + PUSH_CONSTANT_RECORD);
    EXPECT_EQ(instruction_length(code + shared[0]), 8);
    const int32_t types[] = {TYPE_INT16, TYPE_INT32, TYPE_FLOAT, TYPE_DOUBLE};
    for (size_t i = 0; i < constants.size(); ++i) {
        EXPECT_EQ(code[constants[i] + PUSH_CONSTANT_RECORD], types[i]);
        // The mark matters because several places in the code now read the same record, so a
        // change through one would show in the others.
        EXPECT_EQ(code[constants[i] + PUSH_CONSTANT_RECORD + 1], VAR_CONSTANT);
    }
    // A string literal of a routine stays in its code (no copy).
    std::vector<int32_t> strings = offsets_of(routine, OP_PUSH_STRING);
    ASSERT_EQ(strings.size(), 1u);
    // The listings of command lines above show the same instruction with its copy mark set; here
    // the flag has to be zero.
    EXPECT_EQ(code[strings[0] + PUSH_STRING_COPY], 0);

    // On a command line the same constant is stored twice.
    constant_hash = nullptr;
    ASSERT_EQ(compile_line("x = 7 + 7"), 1);
    EXPECT_EQ(offsets_of(main, OP_PUSH_CONSTANT).size(), 2u);
    EXPECT_TRUE(offsets_of(main, OP_PUSH_CODE_ADDRESS).empty());
}

TEST_F(CodegenExpressionsTest, FullConstantHashStillEmitsConstants) {
    // Every entry taken by a record that matches nothing: the constant is
    // emitted without being entered.
    RoutineHeader* routine = fresh_routine("CGFULL");
    compiling_routine = routine;
    // A hand-made constant push that serves as the one record every hash entry points to. It has
    // to be a well-formed instruction, because offsets_of later walks over it from the start of
    // the code.
    uint8_t filler[PUSH_CONSTANT_RECORD + 24] = {OP_PUSH_CONSTANT};
    // The type differs from the int16 constants compiled below, so a comparison with this record
    // cannot succeed.
    filler[PUSH_CONSTANT_RECORD] = TYPE_DOUBLE;
    int32_t filler_at = emit_instruction(filler, 32, 32, routine);
    // With no free entry and no match, the search for a constant has to stop by itself after going
    // through the table.
    std::vector<int32_t> hash(CONSTANT_HASH_SIZE, filler_at + PUSH_CONSTANT_RECORD);
    constant_hash = hash.data();
    ASSERT_EQ(compile_file({"x = 3 + 3", "END"}), 1);
    // Both uses of 3 are stored in full. The first could not be entered in the table, so the
    // second finds nothing to refer to, which the empty list of references below confirms.
    EXPECT_EQ(offsets_of(routine, OP_PUSH_CONSTANT).size(), 3u);   // the filler and both
    EXPECT_TRUE(offsets_of(routine, OP_PUSH_CODE_ADDRESS).empty());
}

}  // namespace
