// The code verifier: hand-made code that unbalances the operand stack in
// each way the verifier knows is refused at the right instruction, the
// balanced forms next to them pass, and every routine the compiler makes
// of the project's own sources (every .pro file under tests/ and the
// all-forms fixture) passes, so that a false refusal cannot hide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/compiler/codegen_statements.h"
#include "core/compiler/lexer.h"
#include "core/compiler/parser.h"
#include "core/compiler/routines.h"
#include "core/runtime/console_output.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/session/command_input.h"
#include "core/session/interactive_loop.h"
#include "core/session/startup.h"
#include "core/vm/code_verifier.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/vm/recovery.h"
#include "tests/unit/support/engine_test_support.h"

namespace fs = std::filesystem;

namespace {

// Code built by hand, instruction by instruction, without alignment pads
// (the verifier does not need them).
struct Code {
    // The code so far. Helpers hand out offsets into it, not pointers, because every append may
    // move the vector's storage.
    std::vector<uint8_t> bytes;
    // The offset the next instruction will get. Taken after the last instruction it equals the
    // code length, which is how the tests pass it to verify_code.
    int32_t at() const { return static_cast<int32_t>(bytes.size()); }
    // Appends length bytes, all zero but the opcode in the first, and returns where the
    // instruction starts, so that a case can fill in operands, aim a jump or record the expected
    // fault.
    int32_t op(uint8_t opcode, int32_t length = 1) {
        const int32_t offset = at();
        bytes.resize(bytes.size() + static_cast<size_t>(length), 0);
        bytes[static_cast<size_t>(offset)] = opcode;
        return offset;
    }
    int32_t byte_op(uint8_t opcode, uint8_t value) {
        const int32_t offset = op(opcode, 2);
        bytes[static_cast<size_t>(offset) + 1] = value;
        return offset;
    }
    int32_t line() { return op(OP_LINE, 4); }
    int32_t local() { return op(OP_PUSH_LOCAL, 4); }
    // Pushes one value. The type goes into byte 8 of the 32-byte instruction and the value itself
    // stays zero, since the cases here depend on depths and not on values.
    int32_t constant() {
        const int32_t offset = op(OP_PUSH_CONSTANT, 32);
        bytes[static_cast<size_t>(offset) + 8] = TYPE_INT32;
        return offset;
    }
    // The displacement stays zero until aim() fills it in, so a forward jump is emitted first and
    // aimed once its target offset is known. Displacements count from the start of the jump
    // itself: a jump at 36 to 76 stores 40.
    int32_t jump(uint8_t opcode, int32_t length = 8) { return op(opcode, length); }
    // Points the jump-shaped instruction at offset to target.
    void aim(int32_t offset, int32_t target) { set_code_i32(bytes.data(), offset + OPERAND_WORD, target - offset); }
    // The length comes from opcode_table, so this works for reads and stores alike. count is the
    // number of subscripts and kinds the 16-bit word that tells which sort they are, which decides
    // how many operands the instruction takes.
    int32_t subscript(uint8_t opcode, uint8_t count, int16_t kinds) {
        const int32_t offset = op(opcode, opcode_table[opcode].length);
        bytes[static_cast<size_t>(offset) + 1] = count;
        set_code_i16(bytes.data(), offset + 2, kinds);
        return offset;
    }
    // count is the number of argument values taken from the stack. CALL_FUNCTION in flags makes
    // the call push a result; without it the call must leave the stack empty.
    int32_t call(uint8_t count, int32_t flags) {
        const int32_t offset = op(OP_CALL, CALL_HEAD_LENGTH);
        bytes[static_cast<size_t>(offset) + CALL_ARGUMENT_COUNT] = count;
        set_code_i32(bytes.data(), offset + CALL_FLAGS, flags);
        set_code_u32(bytes.data(), offset + CALL_ROUTINE, 7);   // a routine word (never followed)
        return offset;
    }
    int32_t end() { return op(OP_END); }
};

struct Case {
    // Shown by SCOPED_TRACE, so a failed expectation names its case.
    const char* what;
    // Appends the case's instructions to an empty Code. A refused case also sets the test's shared
    // fault variable from here.
    std::function<void(Code&)> build;
    // Passed on to verify_code: VERIFY_FUNCTION makes OP_RETURN require a value, while 0 makes a
    // value at OP_RETURN an error.
    int32_t flags;
    bool sound;
    const char* reason;       // a part of the refusal's text
};

// The builders capture fault by reference and run later, inside the loop at the end, so fault
// holds the offset for the case being checked at that moment.
TEST(CodeVerifierTest, UnbalancedCodeIsRefusedAndBalancedCodePasses) {
    // Each refused case has its fault at the instruction marked by `fault`.
    int32_t fault = -1;
    const Case cases[] = {
        {"x = 1", [&](Code& c) { c.line(); c.constant(); c.local(); c.op(OP_ASSIGN); c.end(); }, 0, true, ""},
        {"a pop of an empty stack",
         [&](Code& c) { c.line(); fault = c.op(OP_POP); c.op(OP_RETURN_DEFAULT); c.end(); }, 0, false,
         "takes 1 operands"},
        {"an assignment short of its target",
         [&](Code& c) { c.line(); c.constant(); fault = c.op(OP_ASSIGN); c.end(); }, 0, false, "takes 2"},
        {"a value left at the end",
         [&](Code& c) { c.line(); c.constant(); fault = c.end(); }, 0, false, "leaves 1"},
        {"a value left before a return",
         [&](Code& c) { c.line(); c.constant(); fault = c.op(OP_RETURN_DEFAULT); c.end(); }, 0, false, "leaves 1"},
        {"a function's return with its value",
         [&](Code& c) { c.line(); c.constant(); c.op(OP_RETURN); c.end(); }, VERIFY_FUNCTION, true, ""},
        {"a function's return without its value",
         [&](Code& c) { c.line(); fault = c.op(OP_RETURN); c.end(); }, VERIFY_FUNCTION, false, "takes 1"},
        {"a procedure's return with a value",
         [&](Code& c) { c.line(); c.constant(); fault = c.op(OP_RETURN); c.end(); }, 0, false, "leaves 1"},
        {"paths that join with different depths",
         [&](Code& c) {
             c.line();
             c.constant();
             // The test consumes the constant, so both ways out of it start at depth 0. The jump
             // goes from 36 to 76 and arrives with 0, while the fall-through path pushes a
             // constant and arrives with 1. The refusal is expected at the meeting point, not at
             // the jump.
             const int32_t test = c.jump(OP_JUMP_IF_FALSE);
             c.constant();            // pushed on one path only
             fault = c.at();
             c.aim(test, fault);
             c.op(OP_POP);
             c.end();
         },
         0, false, "depth 0 here by one path, 1 by another"},
        {"an if with balanced branches",
         [&](Code& c) {
             c.line();
             c.constant();
             const int32_t test = c.jump(OP_JUMP_IF_FALSE);
             c.line();
             c.constant();
             c.local();
             c.op(OP_ASSIGN);
             // The skipped branch ends at depth 0 because the assignment took both its value and
             // its target, so the two paths agree at the next statement marker.
             c.aim(test, c.at());
             c.line();
             c.end();
         },
         0, true, ""},
        {"a loop whose body pushes on every turn",
         [&](Code& c) {
             c.line();
             // Gives the backward jump an instruction of its own to land on, at offset 4, reached
             // with an empty stack the first time round.
             const int32_t top = c.op(OP_PAD);
             c.constant();
             const int32_t test = c.jump(OP_JUMP_IF_FALSE);
             c.constant();
             const int32_t back = c.jump(OP_JUMP);
             c.aim(back, top);
             c.aim(test, c.at());
             c.end();
             // The fault lies at the jump back and not at its target: the body's constant is still
             // on the stack when the jump at 77 returns to 4.
             fault = back;
         },
         0, false, "OP_JUMP jumps back with 1 values"},
        {"a jump into the middle of an instruction",
         [&](Code& c) {
             c.line();
             fault = c.jump(OP_JUMP);
             const int32_t constant = c.constant();
             // The constant starts at 12, so the target is 20, the type byte within its 32 bytes.
             // The offset lies inside the code, so a check of the bounds alone would let it
             // through; the jump is what gets refused.
             c.aim(fault, constant + 8);
             c.op(OP_POP);
             c.end();
         },
         0, false, "not an instruction"},
        {"a jump beyond the end",
         [&](Code& c) {
             c.line();
             fault = c.jump(OP_JUMP);
             // The target is an absolute offset, far outside these 13 bytes of code.
             c.aim(fault, 4000);
             c.end();
         },
         0, false, "not an instruction"},
        {"a statement marker inside an expression",
         [&](Code& c) { c.line(); c.constant(); fault = c.line(); c.op(OP_POP); c.end(); }, 0, false,
         "statement begins with 1"},
        {"a procedure call that leaves a value where CATCH resumes",
         [&](Code& c) { c.line(); c.constant(); c.constant(); fault = c.call(1, CALL_QUALIFIED); c.op(OP_POP); c.end(); },
         0, false, "resumes with 1"},
        {"a function call used as a value",
         [&](Code& c) {
             c.line();
             c.constant();
             // The argument is consumed and the result takes its place, so the depth is 1 again,
             // and the local then supplies the second operand of the assignment.
             c.call(1, CALL_QUALIFIED | CALL_FUNCTION);
             c.local();
             c.op(OP_ASSIGN);
             c.end();
         },
         0, true, ""},
        {"a call by name without arguments (refused when it runs)",
         [&](Code& c) {
             c.line();
             const int32_t call = c.call(0, CALL_QUALIFIED);
             // Clears the routine word that call() had set, which leaves a call with neither a
             // routine nor arguments. The depths still balance, so the verifier accepts it.
             set_code_u32(c.bytes.data(), call + CALL_ROUTINE, 0);
             c.end();
         },
         0, true, ""},
        {"a stop that leaves a value",
         [&](Code& c) { c.line(); c.constant(); c.constant(); fault = c.byte_op(OP_STOP, 1); c.op(OP_POP); c.end(); },
         0, false, "resumes with 1"},
        {"a subscripted read short of its range bounds",
         [&](Code& c) {
             c.line();
             c.constant();
             c.local();
             // One range subscript takes two bounds besides the target, so three operands are
             // needed where the constant and the local make two.
             fault = c.subscript(OP_SUBSCRIPT_READ, 1, SUBSCRIPT_RANGE);   // needs target, lower, upper
             c.op(OP_POP);
             c.end();
         },
         0, false, "takes 3 operands, the stack holds 2"},
        {"a subscripted store of all of a dimension",
         [&](Code& c) {
             c.line();
             c.constant();
             c.local();
             // The subscript count is 1, yet SUBSCRIPT_ALL takes no operand from the stack, so
             // nothing is left over at the end.
             c.subscript(OP_SUBSCRIPT_STORE, 1, SUBSCRIPT_ALL);   // value and target only
             c.end();
         },
         0, true, ""},
        {"a subscript count of nine",
         [&](Code& c) { c.line(); c.local(); fault = c.subscript(OP_SUBSCRIPT_READ, 9, 0); c.op(OP_POP); c.end(); },
         0, false, "subscript count"},
        {"a rotation deeper than the stack",
         [&](Code& c) { c.line(); c.constant(); fault = c.byte_op(OP_ROTATE, 1); c.op(OP_POP); c.end(); }, 0, false,
         "takes 2"},
        {"a tag fetch without a reference",
         [&](Code& c) { c.line(); fault = c.op(OP_TAG_FETCH); c.op(OP_POP); c.end(); }, 0, false,
         "without an open tag reference"},
        {"a tag reference left open",
         [&](Code& c) { c.line(); c.local(); c.op(OP_TAG_BEGIN); fault = c.end(); }, 0, false,
         "1 tag references open"},
        {"a counting loop",
         [&](Code& c) {
             c.line();
             c.constant();
             c.local();
             c.constant();
             // Takes the three values pushed before it: the body opens with a statement marker,
             // which is accepted only on an empty stack.
             const int32_t loop = c.op(OP_FOR, FOR_LENGTH);
             c.line();
             c.constant();
             c.local();
             c.op(OP_ASSIGN);
             const int32_t end = c.jump(OP_END_FOR);
             // The two loop instructions must point at each other, the head at its OP_END_FOR and
             // the OP_END_FOR back at the head.
             c.aim(loop, end);
             c.aim(end, loop);
             c.end();
         },
         0, true, ""},
        {"a counting loop whose body leaves a value",
         [&](Code& c) {
             c.line();
             c.constant();
             c.local();
             c.constant();
             const int32_t loop = c.op(OP_FOR, FOR_LENGTH);
             c.constant();
             // The loop end is reached in two ways, from the head at depth 0 and from the body at
             // depth 1, so the conflict shows up here.
             const int32_t end = fault = c.jump(OP_END_FOR);
             c.aim(loop, end);
             c.aim(end, loop);
             c.end();
         },
         0, false, "by another"},
        {"a case whose unequal test keeps its selector",
         [&](Code& c) {
             c.line();
             c.local();                              // the selector
             c.constant();
             // The two exits differ in depth. On a match the selector and the tested value are
             // both gone; otherwise the selector stays, so that a further test or the ELSE can use
             // it. With 2 values before the test, the item starts at 0 and the ELSE at 1.
             const int32_t test = c.jump(OP_CASE_TEST);
             c.line();                               // the item: the selector is gone
             const int32_t to_end = c.jump(OP_JUMP);
             c.aim(test, c.at());
             c.op(OP_POP);                           // ELSE: the selector goes
             c.line();
             c.aim(to_end, c.at());
             c.op(OP_INVALID);
             // The item's jump lands beyond the OP_INVALID, on the end itself.
             c.aim(to_end, c.at());
             c.end();
         },
         0, true, ""},
        {"a case item that pops its selector again",
         [&](Code& c) {
             c.line();
             c.local();
             c.constant();
             const int32_t test = c.jump(OP_CASE_TEST);
             // The matching test has already removed the selector, so this pop finds an empty
             // stack. The pop on the unequal path further down is correct.
             fault = c.op(OP_POP);
             const int32_t to_end = c.jump(OP_JUMP);
             c.aim(test, c.at());
             c.op(OP_POP);
             c.aim(to_end, c.at());
             c.end();
         },
         0, false, "takes 1 operands, the stack holds 0"},
        {"an error target entered with values on the stack",
         [&](Code& c) {
             c.line();
             // The target counts as a path of its own, entered with the depth held here, which is
             // 0. Normal flow arrives at the same offset with the constant on the stack, so the
             // depths disagree.
             const int32_t target = c.jump(OP_SET_IO_ERROR_TARGET);
             c.line();
             c.constant();
             fault = c.at();
             c.aim(target, fault);   // the error target is inside the expression
             c.op(OP_POP);
             c.end();
         },
         0, false, "by another"},
        {"code without an end", [&](Code& c) { c.line(); c.constant(); c.op(OP_POP); }, 0, false, "no end"},
        {"an opcode beyond the set", [&](Code& c) { c.line(); fault = c.op(90); c.end(); }, 0, false, "opcode 90"},
        {"a loop end that leads to no loop",
         [&](Code& c) {
             c.line();
             fault = c.jump(OP_END_FOR);
             // Offset 0 is a proper instruction, the statement marker, so the target itself is
             // valid and the refusal can come only from the missing loop head.
             c.aim(fault, 0);
             c.end();
         },
         0, false, "does not pair"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, so that an offset from the case before is never compared with this
        // verdict.
        fault = -1;
        Code code;
        c.build(code);
        CodeVerdict verdict;
        const int32_t sound = verify_code(code.bytes.data(), code.at(), c.flags, &verdict);
        // EXPECT rather than ASSERT, so that one failing case does not keep the later ones from
        // running.
        EXPECT_EQ(sound, c.sound ? 1 : 0) << verdict.reason;
        EXPECT_EQ(verdict.sound, sound);
        if (!c.sound) {
            // A substring match: the table pins the telling part of each message and leaves the
            // rest of the wording free.
            EXPECT_NE(std::string(verdict.reason).find(c.reason), std::string::npos) << verdict.reason;
            if (fault >= 0) {
                EXPECT_EQ(verdict.offset, fault) << verdict.reason;
            }
        }
    }
}

// The depths run 1, 2, 3 over the constants, 2 and 1 over the additions, 2 with the local and 0
// after the assignment. The peak of 3 comes early, so reporting the last or final depth would
// fail.
TEST(CodeVerifierTest, TheDeepestStackIsReported) {
    Code c;
    c.line();
    c.constant();
    c.constant();
    c.constant();
    c.op(OP_ADD);
    c.op(OP_ADD);
    c.local();
    c.op(OP_ASSIGN);
    c.end();
    CodeVerdict verdict;
    ASSERT_EQ(verify_code(c.bytes.data(), c.at(), 0, &verdict), 1) << verdict.reason;
    EXPECT_EQ(verdict.max_depth, 3);
}

// ---------------------------------------------------------------------------
// Every routine the compiler makes of the project's sources
// ---------------------------------------------------------------------------
fs::path source_directory() {
    // The environment variable wins. Otherwise the root is found from this source's own path, four
    // steps up: past the file name, vm, unit and tests. If the compiler was given a relative path,
    // the result depends on the working directory.
    if (const char* source = std::getenv("ORIEL_SOURCE_DIR")) return fs::path(source);
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

// An output sink that drops whatever compiling prints, so that the messages of many files do not
// bury the test's own.
void discard_output(int32_t, const char*, int32_t) {}

struct RoutineList {
    // Borrowed pointers: the list frees nothing, and it is used at once, before another
    // compilation can change the tables.
    std::vector<RoutineHeader*> routines;
};
// The visitor for dictionary_visit. user is the RoutineList that verify_all passes in, and the
// entry's value is the routine header; the key is not needed.
int32_t collect_routine(const void*, void* value, void* user) {
    static_cast<RoutineList*>(user)->routines.push_back(static_cast<RoutineHeader*>(value));
    return 1;
}

class CompiledCodeVerifierTest : public engine_test::EngineTest {
protected:
    // The main-level routine is made last, after the dictionaries, names, built-in routines and
    // compiler actions are in place.
    void SetUp() override {
        EngineTest::SetUp();
        create_global_dictionaries();
        intern_fixed_names();
        register_builtin_routines();
        register_system_variables();
        install_semantic_actions();
        main = engine_test::new_main_level_routine();
    }

    // Undoes SetUp in reverse: the main routine is released before the base class takes the engine
    // down.
    void TearDown() override {
        close_batch_files_above(-1);
        // This is global state, so a value left by a compiled file would otherwise carry over into
        // the next test in the same process.
        command_file_floor = -1;
        engine_test::release_main_level_routine(main);
        EngineTest::TearDown();
    }

    // Verifies every routine with code; the number verified.
    int32_t verify_all(const std::string& source) {
        // Main is added by hand, beside the entries of the two tables. Routines that stay in the
        // tables from earlier files are verified again on each call, so the result counts
        // verifications and not distinct routines.
        RoutineList list;
        for (Dictionary* table : {user_procedures, user_functions})
            if (table) dictionary_visit(table, &list, collect_routine);
        list.routines.push_back(main);
        int32_t verified = 0;
        for (RoutineHeader* routine : list.routines) {
            // Entries without code have nothing to verify and are left out of the count.
            if (routine == nullptr || routine->code == nullptr || routine->code_length <= 0) continue;
            CodeVerdict verdict;
            // The flag must match the kind of routine, since a return with a value is right in a
            // function and refused in a procedure.
            const int32_t flags = (routine->flags & ROUTINE_FUNCTION) ? VERIFY_FUNCTION : 0;
            EXPECT_EQ(verify_code(routine->code, routine->code_length, flags, &verdict), 1)
                << source << ": " << (routine->name ? routine->name->text : "?") << ": " << verdict.reason
                << " at offset " << verdict.offset;
            // Counts refused routines too; a refusal has already failed the test through the
            // expectation above.
            ++verified;
        }
        return verified;
    }

    // Created in SetUp and released in TearDown, so one main routine serves all files that a test
    // compiles.
    RoutineHeader* main = nullptr;
};

TEST_F(CompiledCodeVerifierTest, EveryRoutineOfTheProjectsSourcesPasses) {
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(source_directory() / "tests"))
        if (item.is_regular_file() && item.path().extension() == ".pro") files.push_back(item.path());
    // Directory iteration has no fixed order. Sorting makes each run compile the files in the same
    // sequence, which matters because they share one engine state.
    std::sort(files.begin(), files.end());
    // A wrong source directory would leave little or nothing to check and let the test pass.
    // Stopping here, before the sink is pushed, also means no sink is left behind.
    ASSERT_GT(files.size(), 20u);
    int32_t verified = 0;
    push_output_sink(discard_output, 0, 1);
    for (const fs::path& file : files) {
        // Each file on its own path, so that the routines it calls are
        // found beside it as the language tests find them.
        set_routine_search_path(file.parent_path().c_str());
        const std::string command = "'" + file.string() + "'";
        compile_files_command(command.c_str());
        // Closes whatever batch files the compilation left open, so the next file does not start
        // below them.
        close_batch_files_above(-1);
        verified += verify_all(file.string());
    }
    pop_output_sink();
    // Guards against an empty success: if compiling yielded no routines, none could be refused and
    // the loop would pass without testing anything.
    EXPECT_GT(verified, 100);
}

}  // namespace
