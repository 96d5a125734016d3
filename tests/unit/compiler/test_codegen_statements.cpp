// The statement code generator: source positions, assignments, blocks and
// their end words, IF, WHILE, REPEAT, FOR, CASE, labels and jumps, procedure
// and method calls with their argument order and keyword tail, the
// statements written as calls, and routine headings with parameter lists.
// Source lines are compiled through the lexer and the parser with every
// semantic action installed, and the code is checked through its listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/builtin.h"
#include "core/runtime/console_output.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/compiler/codegen_statements.h"
#include "core/compiler/emit.h"
#include "core/vm/instructions.h"
#include "core/compiler/lexer.h"
#include "core/compiler/parser.h"
#include "core/runtime/routine_records.h"
#include "core/session/command_input.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// Interning gives equal spellings one Symbol pointer, so the tests can compare keyword tables and
// dictionary results by address instead of by text.
Symbol* sym(const char* text) { return intern_name(text, 0, 0, MSG_ERROR); }


// Printed text (messages included).
// ---------------------------------------------------------------------------
// Builtins of the tests (entered in the builtin dictionaries)
// ---------------------------------------------------------------------------
VariableRecord* no_builtin(int32_t, VariableRecord**, const char*) { return nullptr; }
// Shared by CGS_OLD and CGS_NEW. Nothing else in the table ties those two entries together, and
// the obsolete notice test expects CGS_NEW to be offered as the replacement of CGS_OLD, so keep
// the function common to both and to no other entry.
VariableRecord* other_builtin(int32_t, VariableRecord**, const char*) { return nullptr; }
// Used by CGS_GONE alone, so that an obsolete builtin exists which has no current entry with the
// same function. Its notice therefore has no replacement to offer.
VariableRecord* lonely_builtin(int32_t, VariableRecord**, const char*) { return nullptr; }

// The two numbers after the name are the least and the greatest argument count. CGS_PLAIN takes 1
// to 2, so a call with none or with three is refused. Keywords do not count towards the greatest
// number: CGS_KEYWORDS allows 3 and still accepts three values plus K and L. The dictionaries are
// given the addresses of these entries, so the table must outlive every fixture.
BuiltinEntry test_procedures[] = {
    {no_builtin, "CGS_PLAIN", 1, 2, 0, 0},
    {no_builtin, "CGS_KEYWORDS", 0, 3, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {other_builtin, "CGS_OLD", 0, 1, BUILTIN_OBSOLETE, 0},
    {other_builtin, "CGS_NEW", 0, 1, 0, 0},
    {lonely_builtin, "CGS_GONE", 0, 1, BUILTIN_OBSOLETE, 0},
};
// Kept apart from the procedures because it goes into builtin_functions. The call listing for
// CGS_FN then carries the function flag as well as the native one.
BuiltinEntry test_functions[] = {
    {no_builtin, "CGS_FN", 0, 4, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

// ---------------------------------------------------------------------------
// Decoded code
// ---------------------------------------------------------------------------
struct Instruction {
    // Counted from the first byte of the decoded code. Jump targets are compared with this value.
    int32_t offset;
    int32_t opcode;
    // Whole instruction in bytes, operands and tail included, so offset plus length is where the
    // next one starts. Zero means no length could be found and decoding stopped here.
    int32_t length;
};

// Walks the code by instruction length and records each step before deciding whether to stop, so
// the closing OP_END is part of the result. That is why the expected shapes finish with END and
// why a jump to OP_END counts as landing on an instruction.
std::vector<Instruction> decode(const uint8_t* code, int32_t length) {
    std::vector<Instruction> out;
    for (int32_t offset = 0; offset < length;) {
        int32_t size = instruction_length(code + offset);
        out.push_back({offset, code[offset], size});
        // A zero length would keep the loop at the same offset forever. Bytes after OP_END are not
        // decoded.
        if (size == 0 || code[offset] == OP_END) break;
        offset += size;
    }
    return out;
}

// The opcodes whose operand instruction_target can resolve. The FOR and END_FOR pairs belong here
// too, because they point at each other.
bool is_jump_opcode(int32_t op) {
    return op == OP_JUMP || op == OP_JUMP_IF_FALSE || op == OP_END_FOR ||
           op == OP_END_FOR_STEP || op == OP_CASE_TEST || op == OP_FOR || op == OP_FOR_STEP ||
           op == OP_SET_IO_ERROR_TARGET;
}

// Outcome of one compile, copied out of the shared state. The code buffer, the captured text and
// the error counters are reused by the next compile, so a test may hold several of these at once.
struct Compiled {
    // Starts at offset 0 of the unit even when the unit was appended to code the main level
    // already had.
    std::vector<uint8_t> code;
    std::vector<std::string> listing;
    std::string output;
    // The return value of parse_program. It stays 0 when the unit unwinds, so a test that expects
    // 1 also proves that parsing ran to its end.
    int32_t result = 0;
    int32_t errors = 0;
    // Code of the latest message only. Where several errors may be reported, a test has to search
    // the output text instead.
    int32_t last_code = 0;
    // Result of the label check, which is skipped when the unit unwinds. The value 1 is then just
    // the starting value.
    int32_t labels_ok = 1;
    int32_t free_nodes = 0;    // on the parser's free list after the unit
    int32_t label_nodes = 0;   // kept by the label list
    bool unwound = false;
    RoutineHeader* routine = nullptr;   // a routine compiled from a heading (kept)

    std::vector<Instruction> instructions() const {
        return decode(code.data(), static_cast<int32_t>(code.size()));
    }
    // Opcode names without the prefix, pads as PADn: "LINE PUSH_CONSTANT ...".
    std::string shape() const {
        // Pads are shown with their length because they depend on the offset reached so far. In "a
        // = 1 & b = 2" the first constant needs PAD4 and the second PAD6, so a change in the size
        // of an earlier instruction shows up in the pads after it.
        std::string s;
        for (const Instruction& i : instructions()) {
            if (!s.empty()) s += ' ';
            if (is_pad_opcode(i.opcode)) {
                s += "PAD" + std::to_string(i.length);
            } else {
                // Skips the three characters of "OP_", so OP_JUMP is shown as JUMP.
                s += opcode_name(i.opcode) + 3;
            }
        }
        return s;
    }
    // Offsets of the instructions with this opcode, in code order.
    std::vector<int32_t> offsets_of(int32_t opcode) const {
        // Callers take entries with at(), which throws when the opcode is missing, so an absent
        // instruction fails the test instead of yielding a stray offset.
        std::vector<int32_t> out;
        for (const Instruction& i : instructions())
            if (i.opcode == opcode) out.push_back(i.offset);
        return out;
    }
    // The result is an offset in the code, not a distance from the jump. A backward jump therefore
    // gives a value smaller than its own offset.
    int32_t target(int32_t offset) const { return instruction_target(code.data(), offset); }
    // The offset of the instruction after the one at offset.
    int32_t after(int32_t offset) const { return offset + instruction_length(code.data() + offset); }
    // Every jump lands on an instruction boundary (or at the code's end).
    bool jumps_land_on_instructions() const {
        std::vector<Instruction> all = instructions();
        // Compares with the decoded starts rather than with the code size, so a jump into the
        // operands of an instruction is caught even though it stays inside the code.
        auto boundary = [&](int32_t at) {
            for (const Instruction& i : all)
                if (i.offset == at) return true;
            return false;
        };
        for (const Instruction& i : all) {
            if (!is_jump_opcode(i.opcode)) continue;
            // ON_IOERROR, NULL is encoded with displacement 0, which makes the instruction its own
            // target. It clears the setting and names no place to land.
            if (i.opcode == OP_SET_IO_ERROR_TARGET && target(i.offset) == i.offset) continue;
            if (!boundary(target(i.offset))) return false;
        }
        return true;
    }
    // The listing line of the first instruction with this opcode.
    std::string line_of(int32_t opcode) const {
        // The blank in front makes the match begin at the start of the opcode column. An empty
        // result means no such line, which the COMMON test uses to tell that a push is present.
        for (const std::string& l : listing)
            if (l.find(std::string(" ") + opcode_name(opcode)) != std::string::npos) return l;
        return "";
    }
};

// Callback for the listing functions. The user pointer is the vector handed to them, and push_back
// makes a std::string of the line, so the text need not outlive the call.
void collect_line(const char* line, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(line);
}

// Compiles source in two ways that share parse_unit. line() treats the text as one command line
// and writes into a fixed buffer lent to the main level. unit() feeds source lines, which may open
// a routine of their own. Both put compiling_routine back to main, so compiles can follow one
// another in one test.
class CodegenStatementsTest : public engine_test::EngineTest {
protected:
    // The order matters: the dictionaries must exist before the builtins are entered, the fixed
    // names before fixed_name() is asked for the main level's name, and the semantic actions
    // before anything is parsed.
    void SetUp() override {
        EngineTest::SetUp();
        create_global_dictionaries();
        intern_fixed_names();
        install_semantic_actions();
        // The value stored is the address of the table entry itself, so a test's call resolves to
        // the flags and argument limits written in the table above.
        for (BuiltinEntry& e : test_procedures)
            dictionary_insert_symbol(builtin_procedures, sym(e.name), &e, nullptr, MSG_ERROR);
        for (BuiltinEntry& e : test_functions)
            dictionary_insert_symbol(builtin_functions, sym(e.name), &e, nullptr, MSG_ERROR);

        // The main level stands in for the session's own. It is the target for command lines and
        // for units without a heading, and it is also the value that compiling_routine is compared
        // with to see whether a heading was met.
        main = new_routine_block(nullptr, 0, MSG_ERROR);
        main->name = fixed_name(FIXED_MAIN);
        main_level_routine = main;
        compiling_routine = main;

        // These are globals that outlast a fixture, so they are set here to keep one test's mode
        // from leaking into the next.
        unit_start_code_length = 0;
        single_line_mode = 0;
        name_cache_enabled = 0;
        warn_obsolete_routines = 0;
        // Messages are appended to the member string from here on. parse_unit empties it before
        // each compile, so every result holds the text of its own unit.
        engine_test::begin_line_capture(&output);
    }
    // Capture stops first because it writes into a member of this fixture. The routines are
    // released before the base class takes the engine down.
    void TearDown() override {
        engine_test::end_line_capture();
        for (RoutineHeader* r : headings) release_heading(r);
        release_heading(main);
        warn_obsolete_routines = 0;
        scan_cursor = nullptr;
        EngineTest::TearDown();
    }

    // The separate block goes first, since its pointer and the flag that says whether it is owned
    // are both stored in the header released after it.
    static void release_heading(RoutineHeader* r) {
        if ((r->flags & ROUTINE_OWNS_BLOCK) && r->block) release_block(r->block, nullptr, MSG_CONTINUE);
        release_block(r, nullptr, MSG_CONTINUE);
    }

    // Parses one unit into compiling_routine and runs the label check, as
    // the compile driver does.
    void parse_unit(Compiled* c) {
        // The counters and the message state are global and would otherwise carry over, so a unit
        // without errors could report those of the unit before it.
        compile_error_count = 0;
        last_message_state.last_code = 0;
        reset_statement_state();
        output.clear();
        // The pool lives in this call's frame. Both the free list and the label list link nodes
        // inside it, so they must be counted before the function returns and must not be followed
        // afterwards.
        ParseNode nodes[PARSE_NODE_POOL_SIZE];
        try {
            RecoveryScope scope("codegen statements test");
            c->result = parse_program(nodes, PARSE_NODE_POOL_SIZE);
            for (ParseNode* n = parse_node_free_list; n; n = n->link) ++c->free_nodes;
            // Counted before check_labels, which leaves the list empty. With the two steps swapped
            // the count would be 0 and the node balance test would fail.
            for (ParseNode* n = label_list; n; n = n->link) ++c->label_nodes;
            c->labels_ok = check_labels();
        } catch (UnwindSignal&) {
            // A fatal error such as 64 arguments arrives here. The parser was left in mid-line, so
            // the cursor is dropped, and the label list is cleared because its nodes are about to
            // go out of scope with the pool.
            c->unwound = true;
            scan_cursor = nullptr;
            label_list = nullptr;
        }
        compile_free(nullptr);
        // Read after the label check, so undefined labels are counted together with the errors
        // found while parsing.
        c->errors = compile_error_count;
        c->last_code = last_message_state.last_code;
        c->output = output;
    }

    // Copies the bytes and lists them from the routine itself. In line() this has to happen while
    // main still points at the buffer.
    void take_code(Compiled* c, const RoutineHeader* r) {
        c->code.assign(r->code, r->code + r->code_length);
        list_routine_code(r, collect_line, &c->listing);
    }

    // One command line, compiled against the main level into a fixed buffer.
    Compiled line(const std::string& text) {
        Compiled c;
        // Pads are computed from code offsets, and loops are expected at multiples of 8, so the
        // buffer starts on such a boundary to make addresses agree with offsets. It is static and
        // reused, hence the copy in take_code and the clearing below.
        alignas(8) static uint8_t buffer[4096];
        std::memset(buffer, 0, sizeof buffer);
        // The main level's own code pointer and length are put aside while it borrows the buffer.
        // They must be restored before returning, or later units would append to the buffer and
        // release code that was not allocated.
        uint8_t* own_code = main->code;
        int32_t own_length = main->code_length;
        main->saved_code_length = own_length;
        main->code = buffer;
        // Tells the emitter how much room the borrowed buffer has. It goes back to 0 once main has
        // its own code again.
        main->buffer_limit = sizeof buffer;
        main->code_length = 0;
        compiling_routine = main;
        single_line_mode = 1;
        // The newline ends the statement for the lexer. A text too long for the buffer would be
        // cut and lose it. The longest call built here, nine keywords of 120 letters, takes 1124
        // characters and fits.
        std::snprintf(line_buffer, sizeof line_buffer, "%s\n", text.c_str());
        // A cursor already inside a line makes the lexer start there. unit() leaves it null
        // instead, so that the first line comes from the fed source.
        scan_cursor = line_buffer;
        parse_unit(&c);
        take_code(&c, main);
        main->code = own_code;
        main->code_length = own_length;
        main->buffer_limit = 0;
        single_line_mode = 0;
        scan_cursor = nullptr;
        return c;
    }

    // One unit of a source file: a main program, or a routine from its
    // heading to its END (its header is kept for inspection).
    Compiled unit(const std::vector<std::string>& source_lines) {
        Compiled c;
        engine_test::feed_lines(source_lines, "test.pro");
        scan_cursor = nullptr;
        single_line_mode = 0;
        compiling_routine = main;
        // Main-level code accumulates over the units of a test, so the start of this one is
        // remembered both for the compiler and for cutting out the new part below.
        unit_start_code_length = main->code_length;
        int32_t main_start = main->code_length;
        parse_unit(&c);
        // A PRO or FUNCTION heading makes its new routine the compiling one, and that change is
        // how a routine is told from a main program.
        if (compiling_routine != main) {
            c.routine = compiling_routine;
            // The result holds a bare pointer to the header, so the fixture keeps the routine
            // until TearDown and a test may inspect it freely.
            headings.push_back(compiling_routine);
            take_code(&c, compiling_routine);
        } else {
            // Copies just what this unit added, which moves its first instruction to offset 0. The
            // listing is made from the copy, so its offsets agree with the ones decoded.
            c.code.assign(main->code + main_start, main->code + main->code_length);
            list_code(c.code.data(), static_cast<int32_t>(c.code.size()), collect_line, &c.listing);
        }
        compiling_routine = main;
        scan_cursor = nullptr;
        return c;
    }

    // A member rather than a local because scan_cursor points into it during the compile.
    char line_buffer[4096];
    std::string output;
    RoutineHeader* main = nullptr;
    // Routines made by unit(), owned by the fixture until the end of the test.
    std::vector<RoutineHeader*> headings;
};

// ---------------------------------------------------------------------------
// Statement layouts
// ---------------------------------------------------------------------------
TEST_F(CodegenStatementsTest, StatementsCompileToTheirLayouts) {
    // The shapes show evaluation order as well as layout. An assignment pushes its value before
    // its variable. A FOR pushes start, variable and limit, with the step as a fourth push in the
    // stepped form. An ELSE item of CASE begins with POP, which drops the selector that the tests
    // left on the stack.
    struct Case {
        const char* source;
        const char* shape;
    };
    // Every unit ends with the position of its closing word before OP_END.
    const Case cases[] = {
        {"x = 1", "LINE PAD4 PUSH_CONSTANT PUSH_LOCAL ASSIGN PAD1 LINE END"},
        {"IF c THEN y = 1",
         "LINE PUSH_LOCAL JUMP_IF_FALSE PUSH_CONSTANT PUSH_LOCAL ASSIGN PAD1 LINE END"},
        {"IF c THEN y = 1 ELSE y = 2",
         "LINE PUSH_LOCAL JUMP_IF_FALSE PUSH_CONSTANT PUSH_LOCAL ASSIGN PAD3 JUMP PUSH_CONSTANT "
         "PUSH_LOCAL ASSIGN PAD1 LINE END"},
        // The loop top is a one-byte pad right after the statement's position.
        {"WHILE c DO c = 0",
         "LINE PAD1 PAD1 PUSH_LOCAL PAD2 JUMP_IF_FALSE PAD4 PUSH_CONSTANT PUSH_LOCAL ASSIGN PAD3 "
         "JUMP LINE END"},
        {"REPEAT c = 0 UNTIL c",
         "LINE PAD1 PAD3 PUSH_CONSTANT PUSH_LOCAL ASSIGN PAD1 PUSH_LOCAL PAD2 JUMP_IF_FALSE LINE "
         "END"},
        {"FOR i = 0, 9 DO x = i",
         "LINE PAD4 PUSH_CONSTANT PUSH_LOCAL PAD4 PUSH_CONSTANT FOR PUSH_LOCAL PUSH_LOCAL ASSIGN "
         "PAD3 END_FOR LINE END"},
        {"FOR i = 0, 9, 2 DO x = i",
         "LINE PAD4 PUSH_CONSTANT PUSH_LOCAL PAD4 PUSH_CONSTANT PUSH_CONSTANT FOR_STEP PUSH_LOCAL "
         "PUSH_LOCAL ASSIGN PAD3 END_FOR_STEP LINE END"},
        {"CASE s OF 1: y = 1 & ELSE: y = 2 & ENDCASE",
         "LINE PUSH_LOCAL PUSH_CONSTANT CASE_TEST LINE PAD4 PUSH_CONSTANT PUSH_LOCAL ASSIGN PAD3 "
         "JUMP POP PAD1 LINE PAD2 PUSH_CONSTANT PUSH_LOCAL ASSIGN PAD3 JUMP INVALID PAD1 LINE END"},
        {"RETURN", "LINE RETURN PAD1 LINE END"},
        {"RETALL", "LINE RETURN_TO_MAIN PAD1 LINE END"},
        {"STOP, 'a', 2", "LINE PUSH_STRING PAD4 PUSH_CONSTANT STOP LINE END"},
        {"a = 1 & b = 2",
         "LINE PAD4 PUSH_CONSTANT PUSH_LOCAL ASSIGN PAD1 LINE PAD6 PUSH_CONSTANT PUSH_LOCAL ASSIGN "
         "PAD1 LINE END"},
        {"GOTO, there & there: x = 1",
         "LINE JUMP LINE PUSH_CONSTANT PUSH_LOCAL ASSIGN PAD1 LINE END"},
        {"ON_IOERROR, NULL", "LINE SET_IO_ERROR_TARGET LINE END"},
    };
    // Shapes are compared whole, so one pad more or less fails a case. The jump check adds what a
    // shape cannot show, namely that the operands lead to real instruction starts.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        Compiled c = line(k.source);
        EXPECT_EQ(c.result, 1);
        EXPECT_EQ(c.errors, 0) << c.output;
        EXPECT_EQ(c.shape(), k.shape);
        EXPECT_TRUE(c.jumps_land_on_instructions());
    }
}

TEST_F(CodegenStatementsTest, ControlStatementsJumpWhereTheirLayoutsSay) {
    {
        SCOPED_TRACE("IF without ELSE: the test skips the THEN part");
        Compiled c = line("IF c THEN y = 1");
        int32_t test = c.offsets_of(OP_JUMP_IF_FALSE).at(0);
        // The instruction after ASSIGN is here the one-byte pad before the closing LINE, so the
        // skipped part ends exactly with the assignment.
        EXPECT_EQ(c.target(test), c.after(c.offsets_of(OP_ASSIGN).at(0)));
    }
    {
        SCOPED_TRACE("IF with ELSE: the test lands after the THEN part's jump");
        Compiled c = line("IF c THEN y = 1 ELSE y = 2");
        int32_t test = c.offsets_of(OP_JUMP_IF_FALSE).at(0);
        int32_t jump = c.offsets_of(OP_JUMP).at(0);
        // The first instruction after the THEN part's jump is the ELSE part's constant. Landing on
        // the jump itself would skip both parts.
        EXPECT_EQ(c.target(test), c.after(jump));
        EXPECT_EQ(c.target(jump), c.after(c.offsets_of(OP_ASSIGN).at(1)));
    }
    {
        SCOPED_TRACE("WHILE: back to the pad at the loop top, out after the back jump");
        Compiled c = line("WHILE c DO c = 0");
        // The loop top follows the statement's position, so going round again does not execute
        // OP_LINE a second time.
        int32_t top = c.after(c.offsets_of(OP_LINE).at(0));
        EXPECT_EQ(c.code[top], OP_PAD);
        int32_t test = c.offsets_of(OP_JUMP_IF_FALSE).at(0);
        int32_t back = c.offsets_of(OP_JUMP).at(0);
        // The back jump goes ahead of the condition, not to the body, so c is read again before
        // every pass.
        EXPECT_EQ(c.target(back), top);
        EXPECT_EQ(c.target(test), c.after(back));
    }
    {
        SCOPED_TRACE("REPEAT: the test jumps back to the loop top");
        Compiled c = line("REPEAT c = 0 UNTIL c");
        int32_t top = c.after(c.offsets_of(OP_LINE).at(0));
        EXPECT_EQ(c.code[top], OP_PAD);
        // One conditional jump is enough here: a false condition goes back, a true one falls
        // through to the code after the loop.
        EXPECT_EQ(c.target(c.offsets_of(OP_JUMP_IF_FALSE).at(0)), top);
    }
    {
        SCOPED_TRACE("FOR: the loop and its end point at each other");
        Compiled c = line("FOR i = 1, 3 DO x = i");
        int32_t loop = c.offsets_of(OP_FOR).at(0);
        int32_t end = c.offsets_of(OP_END_FOR).at(0);
        // Each operand holds the partner instruction itself, not the place after it, so either end
        // of a loop can be found from the other.
        EXPECT_EQ(c.target(loop), end);
        EXPECT_EQ(c.target(end), loop);
    }
    {
        SCOPED_TRACE("CASE: each test to the next item, every item's jump past OP_INVALID");
        Compiled c = line("CASE s OF 1: y = 1 & 2: y = 2 & 3: y = 3 & ENDCASE");
        std::vector<int32_t> tests = c.offsets_of(OP_CASE_TEST);
        std::vector<int32_t> jumps = c.offsets_of(OP_JUMP);
        ASSERT_EQ(tests.size(), 3u);
        ASSERT_EQ(jumps.size(), 3u);
        int32_t invalid = c.offsets_of(OP_INVALID).at(0);
        // For i = 0 the failed test goes to the instruction after the first item's jump, where the
        // second item's test code begins. A matching item runs its body and then jumps over
        // everything left, OP_INVALID included.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(c.target(jumps[i]), c.after(invalid));
            EXPECT_EQ(c.target(tests[i]), c.after(jumps[i]));
        }
        // Without an ELSE item the last test falls to OP_INVALID.
        EXPECT_EQ(c.after(jumps[2]), invalid);
    }
}

TEST_F(CodegenStatementsTest, ForLoopsAreChainedAndCountedInTheRoutine) {
    Compiled c = unit({"PRO cgs_loops", "FOR i = 0, 1 DO x = i", "FOR j = 0, 9, 3 DO x = j",
                       "FOR k = 0, 1 DO x = k", "END"});
    ASSERT_TRUE(c.routine);
    EXPECT_EQ(c.errors, 0) << c.output;
    std::vector<int32_t> loops;
    for (const Instruction& i : c.instructions())
        if (i.opcode == OP_FOR || i.opcode == OP_FOR_STEP) loops.push_back(i.offset);
    ASSERT_EQ(loops.size(), 3u);
    // The first loop has no predecessor and stores 0. That cannot be mistaken for a loop, because
    // a routine's code begins with a position record.
    EXPECT_EQ(code_i32(c.code.data(), loops[0] + FOR_PREVIOUS), 0);
    EXPECT_EQ(code_i32(c.code.data(), loops[1] + FOR_PREVIOUS), loops[0]);
    EXPECT_EQ(code_i32(c.code.data(), loops[2] + FOR_PREVIOUS), loops[1]);
    // The routine holds the newest loop, so following FOR_PREVIOUS from there visits the loops in
    // reverse order: third, second, first, then 0.
    EXPECT_EQ(c.routine->for_chain, loops[2]);
    // A plain loop needs two values and a stepped one three, so the three loops reserve 7 in
    // total.
    EXPECT_EQ(c.routine->loop_value_count, 2 + 3 + 2);
    EXPECT_EQ(c.code[loops[1]], OP_FOR_STEP);
    EXPECT_EQ(c.code[c.target(loops[1])], OP_END_FOR_STEP);
    // Each loop starts, pushes its variable, and caches nothing yet.
    for (int32_t loop : loops) {
        EXPECT_EQ(loop % 8, 0);
        EXPECT_EQ(c.code[loop + FOR_LOCAL_FLAG], 0);
        EXPECT_EQ(code_u32(c.code.data(), loop + FOR_LOCATION), 0u);
    }
}

TEST_F(CodegenStatementsTest, ForLoopVariableMustBeASimpleNamedVariable) {
    // An element, a structure field, a system variable, a parenthesised name and a dereferenced
    // pointer: each begins like or stands for a variable but is not a plain name.
    const char* refused[] = {
        "FOR a[0] = 0, 1 DO x = 1",
        "FOR s.t = 0, 1 DO x = 1",
        "FOR !cgs_none = 0, 1 DO x = 1",
        "FOR (a) = 0, 1 DO x = 1",
        "FOR *p = 0, 1 DO x = 1",
    };
    for (const char* source_line : refused) {
        SCOPED_TRACE(source_line);
        Compiled c = line(source_line);
        // A refused variable may lead to further messages, so neither an exact count nor the last
        // code is fixed. The text is searched for the expected message.
        EXPECT_GE(c.errors, 1);
        EXPECT_NE(c.output.find(message_text(MC_BAD_FOR_VARIABLE)), std::string::npos) << c.output;
    }
    Compiled ok = line("FOR i = 0, 1 DO x = 1");
    EXPECT_EQ(ok.errors, 0) << ok.output;
    // Checked after the refused loops as well as the good one, so a refusal that left the nesting
    // raised would show here.
    EXPECT_EQ(for_nesting, 0);
}

// ---------------------------------------------------------------------------
// Blocks and end words
// ---------------------------------------------------------------------------
TEST_F(CodegenStatementsTest, BlockEndWordsMustMatchTheirConstruct) {
    struct Case {
        const char* source;
        bool accepted;
    };
    // Plain END closes any construct, while a special end word must suit the one it closes. A
    // block inside a CASE item accepts ENDCASE too: in "1: BEGIN & y = 1 & ENDCASE & ENDCASE" the
    // first word closes the item's block and the second the CASE.
    const Case cases[] = {
        {"IF c THEN BEGIN & y = 1 & ENDIF", true},
        {"IF c THEN BEGIN & y = 1 & END", true},
        {"IF c THEN BEGIN & y = 1 & ENDWHILE", false},
        {"IF c THEN BEGIN & y = 1 & ENDIF ELSE BEGIN & y = 2 & ENDELSE", true},
        {"IF c THEN BEGIN & y = 1 & ENDELSE ELSE y = 2", false},
        {"IF c THEN y = 1 ELSE BEGIN & y = 2 & ENDIF", false},
        {"WHILE c DO BEGIN & c = 0 & ENDWHILE", true},
        {"WHILE c DO BEGIN & c = 0 & ENDFOR", false},
        {"REPEAT BEGIN & c = 1 & ENDREP UNTIL c", true},
        {"REPEAT BEGIN & c = 1 & ENDWHILE UNTIL c", false},
        {"FOR i = 0, 1 DO BEGIN & x = i & ENDFOR", true},
        {"FOR i = 0, 1 DO BEGIN & x = i & ENDIF", false},
        {"CASE s OF 1: y = 1 & ENDCASE", true},
        {"CASE s OF 1: y = 1 & END", true},
        {"CASE s OF 1: y = 1 & ENDIF", false},
        {"CASE s OF 1: BEGIN & y = 1 & ENDCASE & ENDCASE", true},
        {"CASE s OF 1: BEGIN & y = 1 & ENDFOR & ENDCASE", false},
        // Nested: each block end is checked once, by its own construct.
        {"WHILE c DO BEGIN & IF d THEN BEGIN & y = 1 & ENDIF & ENDWHILE", true},
        {"BEGIN & y = 1 & ENDIF", true},   // a plain block accepts any end word
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        Compiled c = line(k.source);
        EXPECT_EQ(c.result, 1);
        if (k.accepted) {
            EXPECT_EQ(c.errors, 0) << c.output;
        } else {
            // A wrong word is reported once and still closes the block. Parsing goes on to the
            // end, which is why the result above is 1 for refused cases too.
            EXPECT_EQ(c.errors, 1) << c.output;
            EXPECT_EQ(c.last_code, MC_WRONG_END_WORD);
        }
        // The count must return to zero even after a wrong end word, or the next unit would start
        // as if inside a block.
        EXPECT_EQ(block_nesting, 0);
    }
}

TEST_F(CodegenStatementsTest, BlockNestingCountsOpenBlocksAndCases) {
    // Each line read is echoed indented by the nesting of the blocks open
    // when it is read.
    FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    // Echoing is switched by globals. They are reset straight after the compile, before the stream
    // is closed, so no later line can be written to a closed file.
    echo_stream = echo;
    echo_command_lines = 1;
    Compiled c = unit({"BEGIN", "CASE s OF", "1: BEGIN", "y = 1", "END", "ENDCASE", "END", "END"});
    echo_command_lines = 0;
    echo_stream = nullptr;
    EXPECT_EQ(c.errors, 0) << c.output;
    // A stream that was just written must be repositioned before it can be read.
    std::rewind(echo);
    std::vector<std::string> echoed;
    char text[256];
    while (std::fgets(text, sizeof text, echo)) echoed.emplace_back(text);
    std::fclose(echo);
    // The line number, two blanks, then one indent per open block or case.
    EXPECT_EQ(echoed, (std::vector<std::string>{
                          "    1  BEGIN\n",
                          "    2    CASE s OF\n",
                          "    3      1: BEGIN\n",
                          "    4        y = 1\n",
                          "    5        END\n",
                          "    6      ENDCASE\n",
                          "    7    END\n",
                          "    8  END\n",
                      }));
    EXPECT_EQ(block_nesting, 0);
}

// ---------------------------------------------------------------------------
// Labels and jumps
// ---------------------------------------------------------------------------
TEST_F(CodegenStatementsTest, JumpsReachTheirLabelForwardAndBackward) {
    // Three references come before the label and two after it. The earlier ones have to be filled
    // in once the label is met, the later ones can be resolved at once.
    Compiled c = line("GOTO, L1 & GOTO, L1 & ON_IOERROR, L1 & L1: x = 1 & GOTO, L1 & "
                      "ON_IOERROR, L1");
    EXPECT_EQ(c.errors, 0) << c.output;
    std::vector<int32_t> jumps = c.offsets_of(OP_JUMP);
    std::vector<int32_t> targets = c.offsets_of(OP_SET_IO_ERROR_TARGET);
    ASSERT_EQ(jumps.size(), 3u);
    ASSERT_EQ(targets.size(), 2u);
    // The label lies where the labelled statement's code starts.
    int32_t label = c.after(targets[0]);
    for (int32_t j : jumps) EXPECT_EQ(c.target(j), label);
    for (int32_t t : targets) EXPECT_EQ(c.target(t), label);
    // The last GOTO comes after the label, so its distance is negative. This guards the sign of
    // the stored displacement.
    EXPECT_LT(c.target(jumps[2]) - jumps[2], 0);
    // A label alone emits nothing of its own.
    Compiled alone = line("L2: & GOTO, L2");
    EXPECT_EQ(alone.shape(), "LINE JUMP LINE END");
    // With no code of its own the label takes the offset of the next statement. That is the GOTO's
    // position record at 0, so the jump leads back to its own statement.
    EXPECT_EQ(alone.target(alone.offsets_of(OP_JUMP).at(0)), 0);
}

TEST_F(CodegenStatementsTest, LabelErrors) {
    {
        SCOPED_TRACE("never defined");
        // Three jumps but two names: the error is counted per undefined label, not per use, so
        // NOWHERE adds one error although it is used twice.
        Compiled c = line("GOTO, NOWHERE & GOTO, ELSEWHERE & GOTO, NOWHERE");
        EXPECT_EQ(c.labels_ok, 0);
        EXPECT_EQ(c.errors, 2);
        EXPECT_EQ(c.last_code, MC_LABEL_UNDEFINED);
        EXPECT_NE(c.output.find("NOWHERE"), std::string::npos);
        EXPECT_NE(c.output.find("ELSEWHERE"), std::string::npos);
        // The check takes the labels off the list even when it fails, so none is carried into the
        // next unit.
        EXPECT_EQ(label_list, nullptr);
    }
    {
        SCOPED_TRACE("defined twice");
        Compiled c = line("TWICE: x = 1 & TWICE: x = 2");
        // The label does exist, so the final check passes. The error comes from meeting the second
        // definition during parsing.
        EXPECT_EQ(c.labels_ok, 1);
        EXPECT_EQ(c.errors, 1);
        EXPECT_EQ(c.last_code, MC_LABEL_DEFINED_TWICE);
    }
    {
        SCOPED_TRACE("the null word clears, it names no label");
        Compiled c = line("ON_IOERROR, NULL");
        EXPECT_EQ(c.labels_ok, 1);
        int32_t at = c.offsets_of(OP_SET_IO_ERROR_TARGET).at(0);
        EXPECT_EQ(instruction_displacement(c.code.data(), at), 0);
        // NULL is special to ON_IOERROR only. GOTO takes it for a label name, and since no such
        // label is defined the check fails.
        Compiled jump = line("GOTO, NULL");
        EXPECT_EQ(jump.labels_ok, 0);
    }
}

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------
TEST_F(CodegenStatementsTest, CallsCarryTheirArgumentOrderAndKeywordTail) {
    struct Case {
        const char* source;
        const char* call;   // the listing text after the opcode
    };
    // Arguments are numbered as written, and the order lists them as positional ones first, then
    // keywords by name. In "B=2, a, /C, A=1" the numbers are B 0, a 1, C 2 and A 3, which gives
    // order 1,3,0,2 with keywords blank,A,B,C. A method's object is argument 0, so CGS_M with 1
    // and K=2 has three. CALL_PROCEDURE counts the name string as an argument.
    const Case cases[] = {
        {"CGS_USER", "CGS_USER args=0 flags=qualified"},
        {"CGS_USER, a, b", "CGS_USER args=2 flags=qualified"},
        {"CGS_USER, a, B=2, A=1", "CGS_USER args=3 flags=qualified order=0,2,1 keywords=,A,B"},
        {"CGS_USER, B=2, a, /C, A=1",
         "CGS_USER args=4 flags=qualified order=1,3,0,2 keywords=,A,B,C"},
        {"CGS_USER, _EXTRA=e", "CGS_USER args=1 flags=qualified order=0 keywords=0"},
        {"CGS_KEYWORDS, 1, Z=2", "CGS_KEYWORDS args=2 flags=qualified|native order=0,1 keywords=,Z"},
        {"CALL_PROCEDURE, 'cgs_user', 1", "(by name) args=2 flags=qualified"},
        {"o->CGS_M", "CGS_M args=1 flags=method"},
        {"o->CGS_M, 1", "CGS_M args=2 flags=method"},
        {"o->CGS_M, 1, K=2", "CGS_M args=3 flags=method order=0,1,2 keywords=,,K"},
        {"o->CGS_C::CGS_M, K=2, 1", "CGS_C::CGS_M args=3 flags=qualified|method order=0,2,1 keywords=,,K"},
        {"o->CGS_C::INIT", "CGS_C::INIT args=1 flags=qualified|method|lifecycle"},
        {"x = CGS_FN(1, B=2, A=3)",
         "CGS_FN args=3 flags=qualified|function|native order=0,2,1 keywords=,A,B"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        Compiled c = line(k.source);
        EXPECT_EQ(c.errors, 0) << c.output;
        std::string listed = c.line_of(OP_CALL);
        size_t at = listed.find("OP_CALL");
        ASSERT_NE(at, std::string::npos);
        // Seven is the length of "OP_CALL". The column blanks that follow are stripped, so the
        // expected text does not depend on the listing's width.
        std::string operands = listed.substr(at + 7);
        operands.erase(0, operands.find_first_not_of(' '));
        EXPECT_EQ(operands, k.call);
        // The tail: 2 x count + the keyword names, even; the call ends where it says.
        int32_t call = c.offsets_of(OP_CALL).at(0);
        int32_t tail = code_i16(c.code.data(), call + CALL_TAIL_LENGTH);
        EXPECT_EQ(tail % 2, 0);
        // The instruction length is derived from the stored tail length. If the two disagreed,
        // decoding would lose its place after the first call with keywords.
        EXPECT_EQ(c.after(call), call + CALL_HEAD_LENGTH + tail);
    }
    // A switch passes the 16-bit integer 1.
    Compiled s = line("CGS_USER, /FLAG");
    EXPECT_EQ(s.shape(), "LINE PAD4 PUSH_CONSTANT CALL LINE END");
    EXPECT_NE(s.line_of(OP_PUSH_CONSTANT).find("int16 1"), std::string::npos);
    // The name is the routine record of the procedure table.
    Compiled u = line("CGS_USER");
    int32_t call = u.offsets_of(OP_CALL).at(0);
    // CGS_USER is defined nowhere. Compiling the call makes its record in the procedure table, and
    // the code holds that record's address, so a later definition is reached without changing the
    // call.
    EXPECT_EQ(code_record<RoutineHeader>(u.code.data(), call + CALL_ROUTINE),
              dictionary_find_symbol(user_procedures, sym("CGS_USER")));
}

TEST_F(CodegenStatementsTest, CallErrors) {
    struct Case {
        const char* source;
        int32_t code;
    };
    // Every source breaks one rule only, since exactly one error is expected. "CGS_PLAIN, 1, K=1"
    // has an acceptable number of values, which leaves the keyword as the single fault.
    const Case cases[] = {
        {"CGS_PLAIN", MC_BUILTIN_ARGUMENT_COUNT},
        {"CGS_PLAIN, 1, 2, 3", MC_BUILTIN_ARGUMENT_COUNT},
        {"CGS_PLAIN, 1, K=1", MC_KEYWORDS_NOT_ACCEPTED},
        {"CGS_KEYWORDS, 1, 2, 3, 4", MC_BUILTIN_ARGUMENT_COUNT},
        {"STOP, K=1", MC_KEYWORDS_NOT_ACCEPTED},
        {"RETALL, /K", MC_KEYWORDS_NOT_ACCEPTED},
        {"RETURN, 1", MC_PROCEDURE_RETURN_VALUE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        Compiled c = line(k.source);
        EXPECT_EQ(c.errors, 1) << c.output;
        EXPECT_EQ(c.last_code, k.code);
    }
    EXPECT_EQ(line("CGS_PLAIN, 1").errors, 0);
    EXPECT_EQ(line("CGS_KEYWORDS, 1, 2, 3, K=4, L=5").errors, 0);

    // 64 arguments unwind the unit; 63 are accepted.
    auto call_with = [](const char* head, int n) {
        std::string s = head;
        for (int i = 0; i < n; ++i) s += ", " + std::to_string(i);
        return s;
    };
    Compiled many = line(call_with("CGS_USER", 64));
    EXPECT_TRUE(many.unwound);
    EXPECT_EQ(many.last_code, MC_TOO_MANY_PARAMETERS);
    Compiled enough = line(call_with("CGS_USER", 63));
    EXPECT_FALSE(enough.unwound);
    EXPECT_EQ(enough.errors, 0) << enough.output;
    // A method call counts its object.
    Compiled method = line(call_with("o->CGS_M", 63));
    // 63 written arguments plus the object make 64, which is over the limit, although the same
    // number was accepted for the plain procedure above.
    EXPECT_TRUE(method.unwound);

    // A keyword tail of 1024 bytes or more is left out.
    std::string long_call = "CGS_USER";
    // Nine different names of 120 letters make 1080 bytes before anything else in the tail is
    // counted, so the limit is passed by the names alone.
    for (char c = 'A'; c < 'A' + 9; ++c) long_call += ", " + std::string(120, c) + "=1";
    Compiled tail = line(long_call);
    EXPECT_EQ(tail.errors, 1) << tail.output;
    EXPECT_EQ(tail.last_code, MC_KEYWORD_LIST_TOO_LONG);
    int32_t call = tail.offsets_of(OP_CALL).at(0);
    // The call itself is still emitted with its nine arguments. Just the order and the names are
    // missing, so the instruction stays well formed and the code can be decoded.
    EXPECT_EQ(code_i16(tail.code.data(), call + CALL_TAIL_LENGTH), 0);
    EXPECT_EQ(tail.code[call + CALL_ARGUMENT_COUNT], 9);
}

TEST_F(CodegenStatementsTest, ReturnTakesOneValueInAFunctionAndNoneInAProcedure) {
    struct Case {
        std::vector<std::string> source;
        int32_t errors;
        int32_t code;
    };
    // The kind of routine comes from its heading, so these cases need whole units. A function must
    // return exactly one value, and a missing one and a second one give the same message.
    const Case cases[] = {
        {{"FUNCTION cgs_f1, a", "RETURN, a", "END"}, 0, 0},
        {{"FUNCTION cgs_f2", "RETURN", "END"}, 1, MC_FUNCTION_RETURN_VALUE},
        {{"FUNCTION cgs_f3", "RETURN, 1, 2", "END"}, 1, MC_FUNCTION_RETURN_VALUE},
        {{"PRO cgs_p1", "RETURN", "END"}, 0, 0},
        {{"PRO cgs_p2", "RETURN, 1", "END"}, 1, MC_PROCEDURE_RETURN_VALUE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source[0]);
        Compiled c = unit(k.source);
        ASSERT_TRUE(c.routine);
        EXPECT_EQ(c.errors, k.errors) << c.output;
        if (k.code) {
            EXPECT_EQ(c.last_code, k.code);
        }
    }
    Compiled f = unit({"FUNCTION cgs_f4, a", "RETURN, a", "END"});
    // The unit end adds RETURN_DEFAULT after the closing position. It is reached when control runs
    // past the last statement without meeting a RETURN.
    EXPECT_EQ(f.shape(), "FILE_LINE PUSH_PARAMETER RETURN PAD1 LINE RETURN_DEFAULT END");
}

TEST_F(CodegenStatementsTest, ObsoleteRoutinesWarnOnlyWhenAsked) {
    struct Case {
        const char* source;
        const char* text;   // a part of the notice, or null for none
    };
    // CGS_OLD is paired with CGS_NEW through their common function, while CGS_GONE has no partner
    // and gets the plain notice. The user routine has a wording of its own, since its mark comes
    // from the record's flag.
    const Case cases[] = {
        {"CGS_OLD", "CGS_NEW replaces obsolete routine CGS_OLD"},
        {"CGS_GONE", "Routine is obsolete: CGS_GONE"},
        {"CGS_NEW", nullptr},
        {"CGS_OLD_USER", "Routine is marked obsolete: CGS_OLD_USER"},
    };
    // The record is made before any call mentions the name. The calls compiled below look up the
    // same record and so see the flag.
    find_or_create_routine(sym("CGS_OLD_USER"), user_procedures)->flags |= ROUTINE_OBSOLETE;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        // Each source is compiled twice, first with the notices off. The setting is consulted
        // during compilation, so changing it between two compiles is enough.
        warn_obsolete_routines = 0;
        Compiled quiet = line(k.source);
        EXPECT_EQ(quiet.output.find("obsolete"), std::string::npos) << quiet.output;
        warn_obsolete_routines = 1;
        Compiled c = line(k.source);
        // A notice is printed but is not counted as an error, so code that calls an obsolete
        // routine still compiles.
        EXPECT_EQ(c.errors, 0) << c.output;
        if (k.text)
            EXPECT_NE(c.output.find(k.text), std::string::npos) << c.output;
        else
            EXPECT_EQ(c.output.find("obsolete"), std::string::npos) << c.output;
    }
}

TEST_F(CodegenStatementsTest, EveryParseNodeComesBackExceptTheLabels) {
    // Keyword arguments borrow nodes and give them back with their call, so
    // a long unit with many keyword calls fits the node pool.
    std::vector<std::string> source_lines = {"PRO cgs_nodes"};
    // Every round uses positional values, keywords, a switch, a nested function call with a
    // keyword of its own and a method call. Any node kept by one of these paths would be lost
    // sixty times and show in the final sum.
    for (int i = 0; i < 60; ++i)
        source_lines.push_back("L" + std::to_string(i) + ": CGS_USER, a, A=1, /B, C=CGS_FN(D=2), " +
                               "_EXTRA=e & x = CGS_FN(E=1, F=2) & o->M, G=3");
    // A refused keyword takes a different path through the call code, and its node has to come
    // back as well.
    source_lines.push_back("STOP, K=1");
    source_lines.push_back("END");
    Compiled c = unit(source_lines);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.errors, 1) << c.output;   // the keyword of STOP
    EXPECT_EQ(c.last_code, MC_KEYWORDS_NOT_ACCEPTED);
    EXPECT_EQ(c.label_nodes, 60);
    // Free nodes and label nodes together must make up the whole pool. A smaller sum means a node
    // was lost, a larger one that a node was returned twice.
    EXPECT_EQ(c.free_nodes + c.label_nodes, PARSE_NODE_POOL_SIZE);
}

// ---------------------------------------------------------------------------
// Source positions
// ---------------------------------------------------------------------------
TEST_F(CodegenStatementsTest, StatementsOfAFileCarryTheirLines) {
    Compiled c = unit({"PRO cgs_lines", "x = 1", "y = 2 & z = 3", "here:", "", "w = 4", "END"});
    ASSERT_TRUE(c.routine);
    EXPECT_EQ(c.errors, 0) << c.output;
    std::vector<std::string> markers;
    // Searching for LINE finds both OP_LINE and OP_FILE_LINE. The first eight characters are cut
    // off, so the comparison starts at the opcode name.
    for (const std::string& l : c.listing)
        if (l.find("LINE") != std::string::npos) markers.push_back(l.substr(8));
    // The heading's record stands for the first statement and carries its
    // line; a label alone has no record of its own; the unit end marks the
    // routine's return.
    EXPECT_EQ(markers, (std::vector<std::string>{
                           "OP_FILE_LINE             line 2 \"test.pro\" next 0",
                           "OP_LINE                  line 3",
                           "OP_LINE                  line 3",
                           "OP_LINE                  line 6",
                           "OP_LINE                  line 7",
                       }));
    // The single record lies at offset 0 and its next field is 0 too, so it points at itself: a
    // circular chain with one member.
    EXPECT_EQ(c.routine->newest_file_record, 0);
}

TEST_F(CodegenStatementsTest, FileRecordsFormACircularChain) {
    // The third statement comes from a nested command file; the fourth is
    // back in the first file.
    const std::string other = engine_test::write_feed_file("other.pro", {"", "y = 2"});
    Compiled c = unit({"PRO cgs_files", "x = 1", "@" + other, "z = 3", "END"});
    ASSERT_TRUE(c.routine);
    std::vector<int32_t> records = c.offsets_of(OP_FILE_LINE);
    ASSERT_EQ(records.size(), 3u);
    const uint8_t* code = c.code.data();
    // Newest -> oldest -> next newer.
    EXPECT_EQ(c.routine->newest_file_record, records[2]);
    // From the newest record one step leads to the oldest, and further steps go forward in code
    // order back to the newest. A walk must therefore stop at newest_file_record, not at a zero.
    EXPECT_EQ(code_i32(code, records[2] + FILE_LINE_NEXT), records[0]);
    EXPECT_EQ(code_i32(code, records[0] + FILE_LINE_NEXT), records[1]);
    EXPECT_EQ(code_i32(code, records[1] + FILE_LINE_NEXT), records[2]);
    EXPECT_EQ(code_u16(code, records[1] + FILE_LINE_LINE), 2);
    // The name is rebuilt from its stored length, so the comparison does not depend on a
    // terminator in the code.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(code + records[1] + FILE_LINE_NAME),
                          code[records[1] + FILE_LINE_NAME_LENGTH]),
              other);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(code + records[2] + FILE_LINE_NAME),
                          code[records[2] + FILE_LINE_NAME_LENGTH]),
              "test.pro");
    // The last line is back in the first file, under a record of its own.
    EXPECT_EQ(code_u16(code, records[2] + FILE_LINE_LINE), 4);
}

TEST_F(CodegenStatementsTest, CommandLinesAreMarkedWithLineZero) {
    Compiled c = line("a = 1 & b = 2 & c = 3");
    std::vector<int32_t> markers = c.offsets_of(OP_LINE);
    ASSERT_EQ(markers.size(), 4u);   // three statements and the closing word
    // The first statement's marker opens the code. The value of each marker is read as a 16-bit
    // operand and is 0, as a command line has no place in a file.
    EXPECT_EQ(markers[0], 0);
    for (int32_t m : markers) EXPECT_EQ(code_u16(c.code.data(), m + OPERAND_HALF), 0);
    EXPECT_TRUE(c.offsets_of(OP_FILE_LINE).empty());
}

// ---------------------------------------------------------------------------
// Routine headings and COMMON
// ---------------------------------------------------------------------------
TEST_F(CodegenStatementsTest, HeadingsPassTheirParameterLists) {
    // Positional and keyword parameters are mixed on purpose. The positional a and d come first,
    // and the keywords follow sorted by name, so B precedes C although it was written later.
    Compiled c = unit({"PRO cgs_params, a, C=z, B=y, d", "END"});
    ASSERT_TRUE(c.routine);
    EXPECT_EQ(c.errors, 0) << c.output;
    RoutineHeader* r = c.routine;
    EXPECT_EQ(r->parameter_count, 4);
    EXPECT_TRUE(r->flags & ROUTINE_KEYWORD_PARAMETERS);
    Symbol** keywords = routine_keyword_table(r);
    EXPECT_EQ(keywords[0], nullptr);
    EXPECT_EQ(keywords[1], nullptr);
    // The table holds the keyword that a caller writes. The local variable behind it has another
    // name: B= is received in y and C= in z.
    EXPECT_EQ(keywords[2], sym("B"));
    EXPECT_EQ(keywords[3], sym("C"));
    // A lookup result of 0 means the name is unknown. It becomes -2, which none of the expected
    // slots can equal.
    auto slot_of = [&](const char* name) {
        int32_t at = routine_name_lookup(sym(name), r, &r->name_chain, 0, 0);
        return at ? name_entry_at(r, at)->slot : -2;
    };
    EXPECT_EQ(slot_of("A"), 0);
    // Slots are byte offsets in steps of 24, so d, the second parameter, is at 24. Y belongs to
    // the third entry, 2 x 24 = 48, and Z to the fourth, 3 x 24 = 72.
    EXPECT_EQ(slot_of("D"), 24);
    EXPECT_EQ(slot_of("Y"), 48);
    EXPECT_EQ(slot_of("Z"), 72);

    // A long list grows its pair array; a method counts its object.
    std::string heading = "PRO cgs_class::cgs_long";
    for (int i = 0; i < 40; ++i) heading += ", p" + std::to_string(i);
    Compiled m = unit({heading, "END"});
    ASSERT_TRUE(m.routine);
    EXPECT_EQ(m.errors, 0) << m.output;
    // Forty written parameters plus the object. Looking up P39 afterwards shows that the last one
    // survived the growth of the list.
    EXPECT_EQ(m.routine->parameter_count, 41);
    EXPECT_TRUE(m.routine->flags & ROUTINE_METHOD);
    EXPECT_EQ(routine_name_lookup(sym("P39"), m.routine, &m.routine->name_chain, 0, 0) != 0, true);

    // COMMON binds its variables; FORWARD_FUNCTION makes the records.
    Compiled common = unit({"COMMON cgs_block, u, v", "FORWARD_FUNCTION cgs_ff1, cgs_ff2", "u = 1",
                            "END"});
    EXPECT_EQ(common.errors, 0) << common.output;
    auto* block = static_cast<CommonBlock*>(dictionary_find_symbol(common_blocks, sym("CGS_BLOCK")));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->variable_count, 2);
    // u is an ordinary name in the assignment. That it is pushed as a common variable shows the
    // COMMON statement took effect for the statements after it.
    EXPECT_NE(common.line_of(OP_PUSH_COMMON), "");
    // The functions are declared but not defined, so finding them in the table shows that the
    // declaration alone creates the records.
    EXPECT_TRUE(dictionary_find_symbol(user_functions, sym("CGS_FF1")));
    EXPECT_TRUE(dictionary_find_symbol(user_functions, sym("CGS_FF2")));
}

}  // namespace
