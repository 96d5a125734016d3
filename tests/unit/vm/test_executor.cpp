// The executor on hand-built code: arithmetic on the operand stack and its
// scalar fast path, stores and copies of temporaries, counting loops,
// builtin and user-routine calls, stepping, error recovery and executed
// strings.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/vm/binary_operators.h"
#include "core/vm/decoded_code.h"
#include "core/compiler/emit.h"
#include "core/vm/executor.h"
#include "core/session/breakpoints.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/vm/math_errors.h"
#include "core/vm/recovery.h"
#include "core/runtime/routine_records.h"
#include "core/vm/value_instructions.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

Symbol* sym(const char* text) { return intern_name(text, 0, 0, MSG_ERROR); }

VariableRecord scalar(int32_t type, double re, double im = 0.0) { return engine_test::numeric_scalar(type, re, im); }
VariableRecord int32_value(int32_t v) { return scalar(TYPE_INT32, v); }
VariableRecord double_value(double v) { return scalar(TYPE_DOUBLE, v); }

// Complex values are read from their own fields; the other types go through scalar_as_double, so
// one floating-point comparison serves integer, byte and real results alike.
double real_part(const VariableRecord* v) {
    switch (v->type) {
    case TYPE_COMPLEX: return v->value.complex_value.re;
    case TYPE_DOUBLE_COMPLEX: return v->value.dcomplex_value.re;
    default: return scalar_as_double(v);
    }
}
double imaginary_part(const VariableRecord* v) { return engine_test::imaginary_of(v); }

// ---------------------------------------------------------------------------
// Test builtins
// ---------------------------------------------------------------------------
int32_t builtin_runs = 0;

// Gives a double whatever the argument's type, in a temporary that passes to the caller. The run
// counter lets a test prove that a refused call never got as far as the entry point.
VariableRecord* twice_builtin(int32_t, VariableRecord** argv, const char*) {
    ++builtin_runs;
    VariableRecord* r = new_temporary();
    r->type = TYPE_DOUBLE;
    r->value.double_value = 2.0 * scalar_as_double(argv[0]);
    return r;
}
// Returns its first argument as the result.
VariableRecord* first_builtin(int32_t, VariableRecord** argv, const char*) {
    ++builtin_runs;
    // The result is the argument record itself and not a copy, so the call must not release that
    // argument along with the others.
    return argv[0];
}
// Registers argv[0] as the frame's error-catch variable; errors resume after the call.
VariableRecord* arm_catch_builtin(int32_t, VariableRecord** argv, const char*) {
    int32_t zero = 0;
    // Zero goes in before the catch is armed: the code after the call reads it on the first pass
    // and takes nonzero to mean that an error came back.
    set_scalar(argv[0], TYPE_INT32, &zero);
    current_frame->catch_variable = argv[0];
    // Execution resumes from the position of the call being run, so the statements after the call
    // run a second time when an error is caught.
    current_frame->catch_pc = current_call_pc;
    return nullptr;
}

// The two numbers after the name bound the argument count. TWICE takes exactly one, so two
// positional arguments are refused, and FIRST takes exactly two, so one is refused.
const BuiltinEntry twice_entry = {twice_builtin, "TWICE", 1, 1, 0, 0};
const BuiltinEntry first_entry = {first_builtin, "FIRST", 2, 2, 0, 0};
const BuiltinEntry arm_catch_entry = {arm_catch_builtin, "ARM_CATCH", 1, 1, 0, 0};

// ---------------------------------------------------------------------------
// Code building
// ---------------------------------------------------------------------------
struct Code {
    // Not owned here: the fixture's routines list releases the block in TearDown, and copying a
    // Code copies just this pointer.
    RoutineHeader* r;

    // Offset at which the next instruction will start, in the same terms as the offsets that the
    // emit functions return.
    int32_t here() const { return r->code_length; }
    // Returns the offset of the marker. Tests add it to r->code to get the address where they
    // expect execution to stop.
    int32_t line(int32_t n = 1) { return emit_half_operand(OP_LINE, static_cast<uint16_t>(n), r); }
    int32_t op(uint8_t opcode) { return emit_opcode(opcode, r); }
    int32_t constant(const VariableRecord& v) { return emit_push_constant(&v, r); }
    // The operand is a byte offset into the frame's locals: the third record gives 2 *
    // VARIABLE_SLOT_SIZE. The variable must belong to the given frame, and the offset must fit in
    // 16 bits.
    int32_t local(CallFrame* frame, const VariableRecord* v) {
        return emit_half_operand(OP_PUSH_LOCAL,
                                 static_cast<uint16_t>((v - frame->locals) * VARIABLE_SLOT_SIZE), r);
    }
    // v = value.
    void store(CallFrame* frame, const VariableRecord* v, const VariableRecord& value) {
        // The value is pushed first and the target last, because OP_ASSIGN takes its target from
        // the top of the stack.
        constant(value);
        local(frame, v);
        op(OP_ASSIGN);
    }
    // For code built into a routine that has no frame yet: the slot number stands in for a
    // variable record, which exists only once the routine is called.
    int32_t local_slot(int32_t slot) {
        return emit_half_operand(OP_PUSH_LOCAL, static_cast<uint16_t>(slot * VARIABLE_SLOT_SIZE), r);
    }
    int32_t string(const char* text, int32_t copy = 0) {
        return emit_push_string(text, static_cast<int32_t>(std::strlen(text)), copy, r);
    }
    int32_t call(const void* routine, int32_t argc, int32_t flags) {
        CallInstruction image{};
        image.opcode = OP_CALL;
        image.argument_count = static_cast<uint8_t>(argc);
        image.flags = flags | CALL_QUALIFIED;
        // The instruction holds the routine as a record handle, not as a pointer. The same field
        // serves builtin entries and user routines; CALL_NATIVE in the flags tells them apart.
        image.routine = record_handle(routine);
        return emit_instruction(reinterpret_cast<const uint8_t*>(&image), sizeof image, sizeof image, r);
    }
    // A call with keyword names (one per argument, "" positional), in order.
    int32_t call_keywords(const void* routine, const std::vector<std::string>& names, int32_t flags) {
        // The length depends on the names, so the image is built byte by byte: the fixed head, one
        // index byte per argument, then the names, each ended by a zero byte.
        std::vector<uint8_t> image(CALL_HEAD_LENGTH);
        image[0] = OP_CALL;
        image[CALL_ARGUMENT_COUNT] = static_cast<uint8_t>(names.size());
        set_code_i32(image.data(), CALL_FLAGS, flags | CALL_QUALIFIED);
        set_code_u32(image.data(), CALL_ROUTINE, record_handle(routine));
        // Argument i uses name i, so the index bytes simply count up from 0.
        for (size_t i = 0; i < names.size(); ++i) image.push_back(static_cast<uint8_t>(i));
        for (const std::string& n : names) {
            image.insert(image.end(), n.begin(), n.end());
            image.push_back(0);
        }
        // Counts what follows the head, so it can be set only once all names are in. For {"",
        // "SCALE"} it is 2 index bytes, 1 byte for the empty name and 6 for the other: 9.
        set_code_i16(image.data(), CALL_TAIL_LENGTH, static_cast<int16_t>(image.size() - CALL_HEAD_LENGTH));
        return emit_instruction(image.data(), static_cast<int32_t>(image.size()),
                                static_cast<int32_t>(image.size()), r);
    }
    // FOR (start, variable and limit pushed by the caller); returns its offset.
    int32_t for_start(bool stepped) {
        // Both jump operands of the loop stay zero until for_end knows where the loop ends, so
        // each for_start needs its for_end before the code is run.
        ForInstruction image{};
        image.opcode = stepped ? OP_FOR_STEP : OP_FOR;
        // One structure serves both forms of FOR; the length passed decides how much of it goes
        // into the code.
        return emit_instruction(reinterpret_cast<const uint8_t*>(&image),
                                stepped ? FOR_STEP_LENGTH : FOR_LENGTH,
                                stepped ? FOR_STEP_LENGTH : FOR_LENGTH, r);
    }
    void for_end(int32_t for_offset) {
        // Reads the form back from the opcode at the FOR, so the closing instruction matches it
        // without the caller having to say it again.
        const bool stepped = r->code[for_offset] == OP_FOR_STEP;
        int32_t end = emit_jump(stepped ? OP_END_FOR_STEP : OP_END_FOR, 0, r);
        // The two instructions point at each other: the end leads back to the FOR for the next
        // pass, and the FOR leads to the end for a loop that does not run.
        set_jump_target(r, end, for_offset);
        set_jump_target(r, for_offset, end);
    }
    // Emitted with 0 as a placeholder; target() fills in the destination later, and must be called
    // just before the instruction to be reached is emitted.
    int32_t jump(uint8_t opcode) { return emit_jump(opcode, 0, r); }
    void target(int32_t jump_offset) { set_jump_target(r, jump_offset, here()); }
};

// Gives each test a main-level frame to run in and buffers to build code into. Tests get buffers
// from code() or user_routine(), variables from variables(), and execute with run(); TearDown puts
// back the global execution state that they change.
class ExecutorTest : public engine_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        create_global_dictionaries();
        engine_test::shared_main_level_routine();
        engine_test::begin_frames();
        // These are globals that outlive a test, so counts and error bits from the one before must
        // not show in this one.
        math_error_flags = 0;
        builtin_runs = 0;
    }
    void TearDown() override {
        // Frames go first, since one left by a stopped routine still refers to a block that the
        // loop below releases.
        engine_test::end_frames();
        // Stepping tests leave the mode and the count changed, and a failed assertion can end a
        // test before it resumes. Without the reset the next test would start out stepping.
        execution_mode = EXECUTION_RUN;
        step_count = 0;
        for (RoutineHeader* r : routines) release_block(r, nullptr, MSG_CONTINUE);
        reset_temporary_pool();
        // A test that ends early may leave operands behind; later tests compare the top with the
        // empty position.
        operand_stack_top = operand_stack_empty();
        EngineTest::TearDown();
    }

    // A code buffer (a routine record used only to hold code).
    Code code() {
        RoutineHeader* r = new_routine_block(nullptr, 0, MSG_ERROR);
        r->name = sym("CODE_BUFFER");
        // Recorded as soon as it is made, so the block is released even when the test fails
        // halfway.
        routines.push_back(r);
        return Code{r};
    }
    // A user routine with parameters and locals; its code is built into it.
    Code user_routine(const char* name, int32_t parameters, int32_t locals, uint32_t flags = 0) {
        Code c = code();
        c.r->name = sym(name);
        c.r->flags |= flags;
        c.r->parameter_count = parameters;
        // Counts the parameters as well as the other locals: CATCHER passes 1 and 2, so its
        // parameter is slot 0 and its own variable slot 1.
        c.r->variable_count = locals;
        c.r->name_area_bytes = parameters * KEYWORD_WORD_SIZE;
        Symbol** table = routine_keyword_table(c.r);
        // A null entry gives the parameter no keyword name, so these routines take positional
        // arguments.
        for (int32_t i = 0; i < parameters; ++i) table[i] = nullptr;
        return c;
    }
    // Main-level variables (all made before any offset is taken).
    std::vector<VariableRecord*> variables(const std::vector<const char*>& names) {
        RoutineHeader* r = main_level_routine;
        std::vector<NameEntry*> entries;
        for (const char* name : names) {
            int32_t offset = routine_name_lookup(sym(name), r, &r->name_chain, 1, 1);
            // The lookup gives an offset within the routine, which has to be turned into an entry
            // before a slot can be assigned to it.
            NameEntry* entry = name_entry_at(r, offset);
            assign_variable_slot(entry, r);
            entries.push_back(entry);
        }
        std::vector<VariableRecord*> result;
        // The records are looked up in a second pass, once every name has its slot, so no pointer
        // is taken while slots are still being added.
        for (NameEntry* entry : entries) result.push_back(name_entry_variable(entry, main_level_frame));
        return result;
    }
    // The test writes code straight into its buffers, which the compiler
    // would have announced: without the notice a buffer made at the address
    // of one an earlier test freed would run that one's decoded form.
    uint8_t* run(Code& c, uint8_t from_command_line = 1) {
        decoded_code_changed();
        // Null means that the code ran to its end. Otherwise the result is the address of the line
        // marker of the statement where execution stopped, and it can be passed to execute_code to
        // resume.
        return execute_code(c.r->code, from_command_line, nullptr);
    }

    std::vector<RoutineHeader*> routines;
};

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------

// x = left op right, run as a command line.
TEST_F(ExecutorTest, ArithmeticOnTheOperandStack) {
    struct Case {
        VariableRecord left, right;
        uint8_t opcode;
        int32_t type;
        double re, im;
        // Expected state of the integer-divide bit alone; other math-error bits are masked out
        // before the comparison.
        int32_t math_flags;
    };
    // Some results worth knowing: an integer divided by zero keeps the dividend 7 and sets the
    // bit; bytes wrap, 200 + 100 = 300 - 256 = 44; (1+2i)(3+4i) = (3-8) + (4+6)i = -5+10i; AND is
    // bitwise on integers (12 and 10 give 8) but picks an operand on doubles (2 and 3 give 3).
    const Case cases[] = {
        {int32_value(7), int32_value(0), OP_DIVIDE, TYPE_INT32, 7, 0, MATH_ERROR_INTEGER_DIVIDE},
        {double_value(7), double_value(0), OP_DIVIDE, TYPE_DOUBLE, INFINITY, 0, 0},
        {int32_value(INT32_MIN), int32_value(-1), OP_DIVIDE, TYPE_INT32, INT32_MIN, 0, 0},
        {scalar(TYPE_BYTE, 200), scalar(TYPE_BYTE, 100), OP_ADD, TYPE_BYTE, 44, 0, 0},
        {scalar(TYPE_INT16, 3), int32_value(100000), OP_ADD, TYPE_INT32, 100003, 0, 0},
        {int32_value(3), double_value(0.5), OP_MULTIPLY, TYPE_DOUBLE, 1.5, 0, 0},
        {scalar(TYPE_FLOAT, 1), double_value(0.25), OP_SUBTRACT, TYPE_DOUBLE, 0.75, 0, 0},
        {scalar(TYPE_COMPLEX, 1, 2), scalar(TYPE_COMPLEX, 3, 4), OP_MULTIPLY, TYPE_COMPLEX, -5, 10, 0},
        {double_value(2), scalar(TYPE_COMPLEX, 0, 1), OP_DIVIDE, TYPE_COMPLEX, 0, -2, 0},
        {scalar(TYPE_COMPLEX, 1, 2), scalar(TYPE_DOUBLE_COMPLEX, 1, 2), OP_EQ, TYPE_BYTE, 1, 0, 0},
        {int32_value(-2), int32_value(1), OP_LT, TYPE_BYTE, 1, 0, 0},
        {int32_value(12), int32_value(10), OP_AND, TYPE_INT32, 8, 0, 0},
        {double_value(2), double_value(3), OP_AND, TYPE_DOUBLE, 3, 0, 0},
        {double_value(0), double_value(5), OP_OR, TYPE_DOUBLE, 5, 0, 0},
        {int32_value(7), int32_value(3), OP_MODULO, TYPE_INT32, 1, 0, 0},
        {int32_value(2), int32_value(10), OP_POWER, TYPE_INT32, 1024, 0, 0},
        {int32_value(2), int32_value(9), OP_MAXIMUM, TYPE_INT32, 9, 0, 0},
    };
    VariableRecord* x = variables({"X"})[0];
    // The end-of-execution check would read and clear the math-error bits.
    const int16_t saved_check = math_check_at_end;
    math_check_at_end = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(opcode_name(k.opcode)) + " of types " + std::to_string(k.left.type) +
                     ", " + std::to_string(k.right.type));
        Code c = code();
        c.line();
        c.constant(k.left);
        c.constant(k.right);
        c.op(k.opcode);
        c.local(main_level_frame, x);
        c.op(OP_ASSIGN);
        c.op(OP_END);
        // Cleared for each case, or the bit set by the integer division in the first one would
        // show in all that follow.
        math_error_flags = 0;
        EXPECT_EQ(run(c), nullptr);
        EXPECT_EQ(x->type, k.type);
        if (std::isinf(k.re))
            EXPECT_TRUE(std::isinf(real_part(x)));
        else
            EXPECT_DOUBLE_EQ(real_part(x), k.re);
        EXPECT_DOUBLE_EQ(imaginary_part(x), k.im);
        EXPECT_EQ(math_error_flags & MATH_ERROR_INTEGER_DIVIDE, k.math_flags);
        EXPECT_EQ(operand_stack_top, operand_stack_empty());
        // The result temporary was moved into the variable and the operands were used up, so
        // nothing may be left over after any case.
        EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);
    }
    // Failed EXPECT checks do not leave the loop, so this line is reached and later tests find the
    // check as it was.
    math_check_at_end = saved_check;
}

// The fast path gives what the operator dispatch gives, for every pair of
// number types and every operator that has one, NaN and signed zeros
// included, with and without temporary operands.
TEST_F(ExecutorTest, FastPathAgreesWithTheOperatorDispatch) {
    const int32_t types[] = {TYPE_BYTE, TYPE_INT16, TYPE_INT32, TYPE_FLOAT, TYPE_DOUBLE, TYPE_COMPLEX,
                             TYPE_DOUBLE_COMPLEX};
    // Chosen for the edges: 250 + 9 does not fit in a byte, zero divisors occur with both signs,
    // and NaN stands on either side.
    const double values[][2] = {{7, 3},   {-3, 0},          {250, 9},        {0.5, -2},
                                {NAN, 2}, {2, NAN},         {INFINITY, -0.0}, {-0.0, 5}};
    // Relies on the opcodes from OP_ADD to OP_GT being consecutive; fast_path_admission is indexed
    // by the distance from OP_ADD.
    for (uint8_t opcode = OP_ADD; opcode <= OP_GT; ++opcode)
        for (int32_t lt : types)
            for (int32_t rt : types) {
                const int32_t larger = lt > rt ? lt : rt;
                // Each operator has one bit per type code, and the larger code of the pair selects
                // it: int16 with double is decided by the bit for double. Pairs without the bit
                // have no fast path to compare.
                if (!((fast_path_admission[opcode - OP_ADD] >> larger) & 1)) continue;
                for (const auto& pair : values) {
                    SCOPED_TRACE(std::string(opcode_name(opcode)) + " " + std::to_string(lt) + "," +
                                 std::to_string(rt) + " " + std::to_string(pair[0]) + "," +
                                 std::to_string(pair[1]));
                    // The imaginary parts 1 and -1 keep complex operands from being plain real
                    // numbers in disguise.
                    VariableRecord left = scalar(lt, pair[0], 1), right = scalar(rt, pair[1], -1);
                    math_error_flags = 0;
                    VariableRecord* general = apply_binary_operator(
                        operator_for_opcode(opcode, rt), &left, &right);
                    int32_t general_flags = math_error_flags;
                    VariableRecord* l = new_temporary();
                    *l = left;
                    // Copying the whole record also overwrote the flags, so the copy has to be
                    // marked as a temporary again.
                    l->flags = VAR_TEMPORARY;
                    math_error_flags = 0;
                    // Works on a copy, because a temporary operand may be reused for the result;
                    // left itself stays as the dispatch saw it.
                    VariableRecord* fast = binary_operation(opcode, l, &right);
                    EXPECT_EQ(fast->type, general->type);
                    EXPECT_EQ(math_error_flags, general_flags);
                    // Bytes are compared because == would call two equal NaNs different and would
                    // not tell 0.0 from -0.0. The size follows the type, so unused bytes of the
                    // value do not count.
                    EXPECT_EQ(std::memcmp(&fast->value, &general->value,
                                          static_cast<size_t>(type_element_sizes[fast->type])),
                              0);
                    // The left temporary is not released by itself: it either became the result or
                    // was used up by the operation.
                    release_temporary(fast);
                    release_temporary(general);
                }
            }
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);
}

// The direct arithmetic of the dispatch loop takes exactly the real and
// integer pairs whose result is a double, a float or a 32-bit or 16-bit
// integer (not integer division) and gives what the operator dispatch
// gives, wrapping included; every other pair is left alone. The direct
// comparisons take every pair of those types and agree with it too.
VariableRecord number_of_type(int32_t type, double x) {
    // Real and complex types go straight through scalar(); the integer types need the wrapping
    // below.
    if (type != TYPE_BYTE && type != TYPE_INT16 && type != TYPE_INT32) return scalar(type, x);
    // Integers keep the low-order bits of the 32-bit value (0 beyond that range).
    const int32_t v = (x >= -2147483648.0 && x <= 2147483647.0) ? static_cast<int32_t>(x) : 0;
    VariableRecord r = scalar(TYPE_INT32, 0);
    r.type = static_cast<uint8_t>(type);
    // Narrowing keeps the low bits: 16777217 becomes 1 as an int16, and -3 becomes 253 as a byte.
    // NaN fails both range checks above and so becomes 0.
    if (type == TYPE_BYTE) r.value.byte_value = static_cast<uint8_t>(v);
    else if (type == TYPE_INT16) r.value.int16_value = static_cast<int16_t>(v);
    else r.value.int32_value = v;
    return r;
}

// The opcode is a template argument because direct_arithmetic is instantiated per operator. The
// dispatch result is computed first, from records that the direct path does not touch.
template <int32_t OPCODE>
void check_direct_arithmetic(int32_t lt, int32_t rt, double x, double y) {
    VariableRecord left = number_of_type(lt, x), right = number_of_type(rt, y);
    VariableRecord* general =
        apply_binary_operator(operator_for_opcode(OPCODE, rt), &left, &right);
    // Real and integer scalars up to doubles, whose result is a double, a
    // float or (but for division) a 32-bit or 16-bit integer.
    const int32_t result_type = lt > rt ? lt : rt;
    // The larger type code is the result type. Two bytes would give a byte and are left alone;
    // int32 with int32 is taken for addition but not for division; int32 with float is taken for
    // division too, as the result is a float.
    const bool admitted = lt <= TYPE_DOUBLE && rt <= TYPE_DOUBLE &&
                          (result_type == TYPE_DOUBLE || result_type == TYPE_FLOAT ||
                           ((result_type == TYPE_INT32 || result_type == TYPE_INT16) &&
                            OPCODE != OP_DIVIDE));
    VariableRecord* l = new_temporary();
    *l = left;
    l->flags = VAR_TEMPORARY;
    VariableRecord* direct = direct_arithmetic<OPCODE>(l, &right);
    EXPECT_EQ(direct != nullptr, admitted);
    if (direct != nullptr) {
        EXPECT_EQ(direct, l);   // the temporary operand is the result
        EXPECT_EQ(direct->flags, VAR_TEMPORARY);
        EXPECT_EQ(direct->type, general->type);
        EXPECT_EQ(std::memcmp(&direct->value, &general->value,
                              static_cast<size_t>(type_element_sizes[general->type])),
                  0);
    }
    // One release covers both outcomes: a direct result is this same record, and after a refusal
    // the operand is still a temporary of its own.
    release_temporary(l);
    release_temporary(general);
}

template <int32_t OPCODE> void check_direct_comparison(int32_t lt, int32_t rt, double x, double y) {
    VariableRecord left = number_of_type(lt, x), right = number_of_type(rt, y);
    VariableRecord* general = apply_binary_operator(operator_for_opcode(OPCODE, rt), &left, &right);
    bool truth = false;
    // The return value says whether the pair was taken, and truth holds the outcome only if it
    // was. No result record is made, so plain operands will do.
    const bool direct = direct_comparison<OPCODE>(&left, &right, &truth);
    // Pairs of bytes are included here, unlike in the arithmetic, since the outcome is a truth
    // value and not a byte to be wrapped.
    EXPECT_EQ(direct, lt <= TYPE_DOUBLE && rt <= TYPE_DOUBLE);
    if (direct) {
        EXPECT_EQ(general->type, TYPE_BYTE);
        EXPECT_EQ(truth ? 1 : 0, general->value.byte_value) << "comparison " << OPCODE;
    }
    release_temporary(general);
}

TEST_F(ExecutorTest, DirectArithmeticAgreesWithTheOperatorDispatch) {
    const int32_t types[] = {TYPE_BYTE,  TYPE_INT16,   TYPE_INT32,         TYPE_FLOAT,
                             TYPE_DOUBLE, TYPE_COMPLEX, TYPE_DOUBLE_COMPLEX};
    // Each pair aims at a boundary: 2147483647 + 1 and 65536 * 65536 exceed 32 bits, 16777217 has
    // no exact float, 1e30 * 3e30 overflows a float but not a double, and 0 with -0.0 divides by a
    // signed zero.
    const double values[][2] = {{7, 3},           {-3, 0.5},          {2147483647, 1}, {16777217, 16777216}, {NAN, 1},
                                {-2147483647, -2}, {65536, 65536},     {0, -0.0},
                                {1e30, 3e30},      {-1.5, 2147483647}};
    for (int32_t lt : types)
        for (int32_t rt : types)
            for (const auto& pair : values) {
                SCOPED_TRACE(std::to_string(lt) + "," + std::to_string(rt) + " " +
                             std::to_string(pair[0]) + "," + std::to_string(pair[1]));
                check_direct_arithmetic<OP_ADD>(lt, rt, pair[0], pair[1]);
                check_direct_arithmetic<OP_SUBTRACT>(lt, rt, pair[0], pair[1]);
                check_direct_arithmetic<OP_MULTIPLY>(lt, rt, pair[0], pair[1]);
                check_direct_arithmetic<OP_DIVIDE>(lt, rt, pair[0], pair[1]);
                // (complex values have no order: the comparisons stop at doubles)
                for (int swap = 0; swap < 2 && lt <= TYPE_DOUBLE && rt <= TYPE_DOUBLE; ++swap) {
                    // Both orders are tried, so each pair is seen as less and as greater, and NaN
                    // comes up on both sides.
                    const double x = pair[swap], y = pair[1 - swap];
                    check_direct_comparison<OP_EQ>(lt, rt, x, y);
                    check_direct_comparison<OP_NE>(lt, rt, x, y);
                    check_direct_comparison<OP_LE>(lt, rt, x, y);
                    check_direct_comparison<OP_LT>(lt, rt, x, y);
                    check_direct_comparison<OP_GE>(lt, rt, x, y);
                    check_direct_comparison<OP_GT>(lt, rt, x, y);
                }
            }
    // Arrays are never taken.
    VariableRecord* array = new_temporary();
    array->type = TYPE_DOUBLE;
    int32_t n = 2;
    create_array(1, &n, array, 8);
    VariableRecord one = double_value(1);
    // The array has the type code of a double, which would be admitted, so the refusal must come
    // from its being an array. It is tried on both sides.
    EXPECT_EQ(direct_arithmetic<OP_ADD>(array, &one), nullptr);
    EXPECT_EQ(direct_arithmetic<OP_ADD>(&one, array), nullptr);
    release_temporary(array);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);
}

// ---------------------------------------------------------------------------
// Stores and temporaries
// ---------------------------------------------------------------------------
TEST_F(ExecutorTest, StoresMoveTemporariesAndCopyInsertCopies) {
    auto vars = variables({"S", "T", "U"});
    VariableRecord *s = vars[0], *t = vars[1], *u = vars[2];
    // s = 'abc' (an owned copy); t = s (a copy of the text); u = 2.5 * 2.
    Code c = code();
    c.line();
    c.string("abc", 1);
    c.local(main_level_frame, s);
    c.op(OP_ASSIGN);
    c.line(2);
    c.local(main_level_frame, s);
    c.local(main_level_frame, t);
    c.op(OP_ASSIGN);
    // u = 2.5 * 2, then a copy of the result is inserted below it and popped.
    c.line(3);
    c.constant(double_value(2.5));
    c.constant(int32_value(2));
    c.op(OP_MULTIPLY);
    // The stack holds 5.0 before this and two records after it. The assignment uses up the upper
    // one along with the target, and OP_POP removes the one left below.
    emit_byte_operand(OP_COPY_INSERT, 0, c.r);
    c.local(main_level_frame, u);
    c.op(OP_ASSIGN);
    c.op(OP_POP);
    c.op(OP_END);
    // Then s = 1 and t = 2 free the texts again.
    Code clear = code();
    clear.line();
    clear.constant(int32_value(1));
    clear.local(main_level_frame, s);
    clear.op(OP_ASSIGN);
    clear.constant(int32_value(2));
    clear.local(main_level_frame, t);
    clear.op(OP_ASSIGN);
    clear.op(OP_END);

    // Taken after both buffers are built, because emitting code uses memory too; the difference
    // then comes from running it.
    const int32_t free_before = temporary_pool_operation(TEMPORARY_FREE_COUNT);
    const int32_t memory_before = memory_counters.bytes_in_use;
    EXPECT_EQ(run(c), nullptr);

    ASSERT_EQ(s->type, TYPE_STRING);
    EXPECT_STREQ(s->value.string.text, "abc");
    // The variable owns its text, which is why overwriting it with a number in the second run has
    // to free the text.
    EXPECT_EQ(s->value.string.owned, 1);
    ASSERT_EQ(t->type, TYPE_STRING);
    EXPECT_NE(t->value.string.text, s->value.string.text);   // a copy, not shared
    EXPECT_EQ(u->type, TYPE_DOUBLE);
    EXPECT_DOUBLE_EQ(u->value.double_value, 5.0);
    // The value was moved out of a temporary, but the temporary mark must not come along into the
    // variable.
    EXPECT_EQ(u->flags, 0);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before);
    EXPECT_GT(memory_counters.bytes_in_use, memory_before);

    EXPECT_EQ(run(clear), nullptr);
    EXPECT_EQ(s->type, TYPE_INT32);
    // Exact equality shows that both texts were freed, that of s and the separate copy in t.
    EXPECT_EQ(memory_counters.bytes_in_use, memory_before);

    // A constant is never a store target.
    Code bad = code();
    bad.line();
    bad.constant(int32_value(1));
    bad.constant(int32_value(2));
    bad.op(OP_ASSIGN);
    bad.op(OP_END);
    EXPECT_EQ(run(bad), bad.r->code);   // stopped at its statement
    EXPECT_EQ(last_message_state.last_code, MC_STORE_INTO_EXPRESSION);
    EXPECT_EQ(operand_stack_top, operand_stack_empty());
}

// ---------------------------------------------------------------------------
// Loops
// ---------------------------------------------------------------------------

// FOR i = start, limit [, step] DO count = count + 1; s = s + i * 0.5
TEST_F(ExecutorTest, CountingLoops) {
    struct Case {
        VariableRecord start, limit;
        bool stepped;
        VariableRecord step;
        int32_t runs;
        // The loop variable ends up one step past the last value used: 1 to 10 leaves 11. A loop
        // that never runs moves it as well: 5 to 1 leaves 6, and with step 2 it leaves 7.
        double final_value;
        double sum;
    };
    // The sums are half the sum of the values: 55 * 0.5 = 27.5, and for the bytes (250 + ... +
    // 254) * 0.5 = 1260 * 0.5 = 630. In the last row the limit 2.9 counts as 2 for a 16-bit
    // variable, so the passes are -2 to 2.
    const Case cases[] = {
        {int32_value(1), int32_value(10), false, {}, 10, 11, 27.5},
        {int32_value(10), int32_value(1), true, int32_value(-1), 10, 0, 27.5},
        {int32_value(5), int32_value(1), false, {}, 0, 6, 0},
        {int32_value(5), int32_value(1), true, int32_value(2), 0, 7, 0},
        {double_value(0), double_value(1), true, double_value(0.25), 5, 1.25, 1.25},
        {scalar(TYPE_BYTE, 250), scalar(TYPE_BYTE, 254), false, {}, 5, 255, 630},
        {scalar(TYPE_INT16, -2), double_value(2.9), false, {}, 5, 3, 0},
    };
    auto vars = variables({"I", "COUNT", "SUM"});
    VariableRecord *i = vars[0], *count = vars[1], *sum = vars[2];
    for (const Case& k : cases) {
        SCOPED_TRACE("start " + std::to_string(real_part(&k.start)) + " type " +
                     std::to_string(k.start.type));
        Code c = code();
        c.line();
        c.constant(int32_value(0));
        c.local(main_level_frame, count);
        c.op(OP_ASSIGN);
        c.constant(double_value(0));
        c.local(main_level_frame, sum);
        c.op(OP_ASSIGN);
        // The order on the stack is fixed: start value, loop variable, limit and, for the stepped
        // form alone, the step.
        c.constant(k.start);
        c.local(main_level_frame, i);
        c.constant(k.limit);
        if (k.stepped) c.constant(k.step);
        int32_t loop = c.for_start(k.stepped);
        c.line(2);
        c.local(main_level_frame, count);
        c.constant(int32_value(1));
        c.op(OP_ADD);
        c.local(main_level_frame, count);
        c.op(OP_ASSIGN);
        c.local(main_level_frame, sum);
        c.local(main_level_frame, i);
        c.constant(double_value(0.5));
        c.op(OP_MULTIPLY);
        c.op(OP_ADD);
        c.local(main_level_frame, sum);
        c.op(OP_ASSIGN);
        c.for_end(loop);
        c.op(OP_END);
        EXPECT_EQ(run(c), nullptr);
        EXPECT_EQ(count->value.int32_value, k.runs);
        // The variable takes the type of the start value, not of the limit: an int16 start with a
        // double limit still counts in int16.
        EXPECT_EQ(i->type, k.start.type);
        EXPECT_DOUBLE_EQ(real_part(i), k.final_value);
        if (k.start.type != TYPE_INT16) {
            EXPECT_DOUBLE_EQ(sum->value.double_value, k.sum);
        }
        EXPECT_EQ(operand_stack_top, operand_stack_empty());
    }

    // A 16-bit loop variable refuses a limit beyond its range.
    for (const VariableRecord& limit : {int32_value(40000), double_value(-1e6)}) {
        Code c = code();
        c.line();
        c.constant(scalar(TYPE_INT16, 0));
        c.local(main_level_frame, i);
        // One limit lies above 32767 and the other below -32768, one given as an integer and one
        // as a double.
        c.constant(limit);
        int32_t loop = c.for_start(false);
        c.for_end(loop);
        c.op(OP_END);
        EXPECT_EQ(run(c), c.r->code);
        EXPECT_EQ(last_message_state.last_code, MC_FOR_LIMIT_RANGE);
    }
}

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------
TEST_F(ExecutorTest, BuiltinCallsCheckTheirArgumentsAndReleaseTemporaries) {
    VariableRecord* x = variables({"X"})[0];
    // x = TWICE(1.5 * 2)
    Code c = code();
    // TWICE gets the temporary that holds 3.0, so the zero count after the run shows that the
    // argument was released as well as the result stored.
    c.line();
    c.constant(double_value(1.5));
    c.constant(int32_value(2));
    c.op(OP_MULTIPLY);
    c.call(&twice_entry, 1, CALL_NATIVE | CALL_FUNCTION);
    c.local(main_level_frame, x);
    c.op(OP_ASSIGN);
    c.op(OP_END);
    EXPECT_EQ(run(c), nullptr);
    EXPECT_DOUBLE_EQ(x->value.double_value, 6.0);
    EXPECT_EQ(builtin_runs, 1);
    // Set only while a builtin runs; it must be null again after a normal return and, as checked
    // further down, after a refusal.
    EXPECT_EQ(current_builtin, nullptr);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);

    // x = FIRST(2 * 3, 4 * 5): the result is its first (temporary) argument;
    // the second is released.
    const int32_t free_before = temporary_pool_operation(TEMPORARY_FREE_COUNT);
    Code f = code();
    f.line();
    f.constant(int32_value(2));
    f.constant(int32_value(3));
    f.op(OP_MULTIPLY);
    f.constant(int32_value(4));
    f.constant(int32_value(5));
    f.op(OP_MULTIPLY);
    f.call(&first_entry, 2, CALL_NATIVE | CALL_FUNCTION);
    f.local(main_level_frame, x);
    f.op(OP_ASSIGN);
    f.op(OP_END);
    EXPECT_EQ(run(f), nullptr);
    EXPECT_EQ(x->type, TYPE_INT32);
    EXPECT_EQ(x->value.int32_value, 6);
    // Two products were made, 6 and 20. The first went into x through the result and the second
    // was released by the call, so the pool is back where it was.
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before);

    // Refusals before the entry point runs.
    struct Refusal {
        const BuiltinEntry* entry;
        // One entry per argument, with an empty name for a positional one. Any name that is not
        // empty makes the loop below use the keyword form of the call.
        std::vector<std::string> names;
        int32_t code;
    };
    const Refusal refusals[] = {
        {&first_entry, {""}, MC_BUILTIN_ARGUMENT_COUNT},
        {&twice_entry, {"", ""}, MC_BUILTIN_ARGUMENT_COUNT},
        {&twice_entry, {"", "SCALE"}, MC_KEYWORDS_NOT_ACCEPTED},
    };
    for (const Refusal& k : refusals) {
        builtin_runs = 0;
        Code b = code();
        b.line();
        bool keywords = false;
        for (const std::string& name : k.names) {
            b.constant(int32_value(1));
            keywords = keywords || !name.empty();
        }
        if (keywords)
            b.call_keywords(k.entry, k.names, CALL_NATIVE | CALL_FUNCTION);
        else
            b.call(k.entry, static_cast<int32_t>(k.names.size()), CALL_NATIVE | CALL_FUNCTION);
        b.op(OP_POP);
        b.op(OP_END);
        EXPECT_EQ(run(b), b.r->code);
        EXPECT_EQ(last_message_state.last_code, k.code);
        // Still zero, so the refusal came before the entry point was entered.
        EXPECT_EQ(builtin_runs, 0);
        EXPECT_EQ(current_builtin, nullptr);
        EXPECT_EQ(operand_stack_top, operand_stack_empty());
    }
}

// A user function called from a command line: y = SQUARE_PLUS(3, 4) with
// SQUARE_PLUS(a, b) = a * a + b.
TEST_F(ExecutorTest, UserFunctionCallsReturnTheirValue) {
    Code fn = user_routine("SQUARE_PLUS", 2, 2, ROUTINE_FUNCTION);
    fn.line();
    // The operand is the parameter's index. With 3 and 4 the stack goes 3 3, then 9, then 9 4,
    // then 13, which OP_RETURN hands to the caller.
    emit_byte_operand(OP_PUSH_PARAMETER, 0, fn.r);
    emit_byte_operand(OP_PUSH_PARAMETER, 0, fn.r);
    fn.op(OP_MULTIPLY);
    emit_byte_operand(OP_PUSH_PARAMETER, 1, fn.r);
    fn.op(OP_ADD);
    fn.op(OP_RETURN);
    fn.op(OP_END);

    VariableRecord* y = variables({"Y"})[0];
    Code c = code();
    c.line();
    c.constant(int32_value(3));
    c.constant(int32_value(4));
    c.call(fn.r, 2, CALL_FUNCTION);
    c.local(main_level_frame, y);
    c.op(OP_ASSIGN);
    c.op(OP_END);
    EXPECT_EQ(run(c), nullptr);
    EXPECT_EQ(y->type, TYPE_INT32);
    EXPECT_EQ(y->value.int32_value, 13);
    // The routine's frame is gone after the return, and the command line went on in the frame
    // where it began.
    EXPECT_EQ(current_frame, main_level_frame);
    EXPECT_EQ(operand_stack_top, operand_stack_empty());
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);
}

// ---------------------------------------------------------------------------
// Stepping and the operand stack's bound
// ---------------------------------------------------------------------------
TEST_F(ExecutorTest, StepCountStopsAtTheThirdMarkerAfterTheStart) {
    Code c = code();
    std::vector<int32_t> markers;
    for (int32_t n = 1; n <= 5; ++n) markers.push_back(c.line(n));
    c.op(OP_END);
    // The marker where execution starts is not counted: the run passes markers[1] and markers[2]
    // and stops at markers[3], before that statement runs.
    step_count = 3;
    uint8_t* stopped = run(c);
    EXPECT_EQ(stopped, c.r->code + markers[3]);
    EXPECT_EQ(main_level_frame->statement, c.r->code + markers[3]);
    EXPECT_EQ(execution_mode, EXECUTION_STEP);

    // Resuming at the marker where it stopped does not stop there again.
    step_count = 0;
    EXPECT_EQ(execute_code(stopped, 1, nullptr), nullptr);
    EXPECT_EQ(execution_mode, EXECUTION_RUN);
}

// Without a breakpoint service every patched marker fires.
TEST_F(ExecutorTest, BreakpointsStopAndResumePastTheirMarker) {
    Code c = code();
    c.line(1);
    // Emitted directly in the form a line marker has while a breakpoint is set on it; the operand
    // is still the line number.
    int32_t marked = emit_half_operand(OP_LINE_BREAK, 2, c.r);
    c.line(3);
    c.op(OP_END);
    // The marker's breakpoint, in a free record of the table: the code runs
    // in the current frame, so the marker lies at this offset of its routine.
    BreakpointRecord* record = nullptr;
    for (BreakpointRecord& r : breakpoint_table)
        if (r.routine == nullptr) {
            record = &r;
            break;
        }
    // Without a free record the pointer stays null, and the write below would go through it.
    ASSERT_NE(record, nullptr);
    RoutineHeader* running = current_frame->routine;
    *record = BreakpointRecord{running, static_cast<int32_t>(c.r->code + marked - running->code), 2,
                               nullptr, 0, 0, 0};
    uint8_t* stopped = run(c);
    EXPECT_EQ(stopped, c.r->code + marked);
    EXPECT_EQ(execution_mode, EXECUTION_STEP);
    EXPECT_EQ(step_count, 0);
    step_count = 0;
    // Resuming at the marker itself has to get past it, or the command line would stop at the same
    // place for ever.
    EXPECT_EQ(execute_code(stopped, 1, nullptr), nullptr);
    *record = BreakpointRecord{};
}

TEST_F(ExecutorTest, PushBeyondTheStackBoundIsAnInternalError) {
    Code c = code();
    c.line();
    // The <= pushes one value more than the stack holds, so the last push is the one that fails.
    for (int32_t n = 0; n <= OPERAND_STACK_SIZE; ++n) c.constant(int32_value(n));
    c.op(OP_END);
    EXPECT_EQ(run(c), c.r->code);
    EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);
    EXPECT_EQ(operand_stack_overflow_word(), nullptr);
    // The stop also clears the full stack, so the next command line starts from an empty one.
    EXPECT_EQ(operand_stack_top, operand_stack_empty());
}

// A command line resumed where it stopped starts in the middle of its
// code: its loop goes back before that point and still runs every pass.
TEST_F(ExecutorTest, ResumedCommandLinesRunTheirLoopsToTheEnd) {
    auto vars = variables({"I", "COUNT", "SUM"});
    VariableRecord *i = vars[0], *count = vars[1], *sum = vars[2];
    Code c = code();
    c.line();
    c.store(main_level_frame, count, int32_value(0));
    c.store(main_level_frame, sum, int32_value(0));
    c.constant(int32_value(1));
    c.local(main_level_frame, i);
    c.constant(int32_value(5));
    int32_t loop = c.for_start(false);
    c.line(2);
    c.local(main_level_frame, count);
    c.constant(int32_value(1));
    c.op(OP_ADD);
    c.local(main_level_frame, count);
    c.op(OP_ASSIGN);
    int32_t second = c.line(3);
    c.local(main_level_frame, sum);
    c.local(main_level_frame, i);
    c.op(OP_ADD);
    c.local(main_level_frame, sum);
    c.op(OP_ASSIGN);
    c.for_end(loop);
    c.op(OP_END);
    // Stopped at the second statement of the second pass.
    step_count = 4;
    uint8_t* stopped = run(c);
    ASSERT_EQ(stopped, c.r->code + second);
    EXPECT_EQ(count->value.int32_value, 2);
    EXPECT_EQ(sum->value.int32_value, 1);
    // Resumed after other code was compiled at the stop: no form of the
    // line is left.
    decoded_code_changed();
    step_count = 0;
    // Called directly, because run() would start again at the beginning of the buffer and reset
    // the counters.
    EXPECT_EQ(execute_code(stopped, 1, nullptr), nullptr);
    EXPECT_EQ(count->value.int32_value, 5);
    // The remaining passes add 2 + 3 + 4 + 5 to the 1 already there, and the loop variable ends
    // one past its limit.
    EXPECT_EQ(sum->value.int32_value, 15);
    EXPECT_EQ(i->value.int32_value, 6);
    EXPECT_EQ(operand_stack_top, operand_stack_empty());
}

// Code that does not hold instructions where execution gets to (a jump into
// an instruction, a routine's code that ends without a return) is not run:
// the invalid-instruction message, and execution stops at that statement.
TEST_F(ExecutorTest, CodeWithoutAnInstructionWhereItGoesOnIsNotRun) {
    {
        Code c = code();
        c.line();
        int32_t jump = c.jump(OP_JUMP);
        int32_t pushed = c.constant(int32_value(7));
        c.op(OP_END);
        // The opcode of the push lies at pushed, so one byte further is inside its operand, where
        // no instruction starts.
        set_jump_target(c.r, jump, pushed + 1);
        EXPECT_EQ(run(c), c.r->code);
        EXPECT_EQ(last_message_state.last_code, MC_INVALID_OPCODE);
        EXPECT_EQ(operand_stack_top, operand_stack_empty());
    }
    {
        Code p = user_routine("RUNS_OFF", 0, 0);
        p.line();
        // Nothing follows this marker, not even a return, so execution reaches the end of the code
        // with this as its current statement.
        int32_t last = p.line(2);
        Code c = code();
        c.line();
        c.call(p.r, 0, 0);
        c.op(OP_END);
        EXPECT_EQ(run(c), p.r->code + last);
        EXPECT_EQ(last_message_state.last_code, MC_INVALID_OPCODE);
        ASSERT_NE(current_frame, main_level_frame);
        EXPECT_EQ(current_frame->routine, p.r);
        // The stop left the routine's frame in place; it is removed here, before the block it
        // refers to is released.
        unwind_frames(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Error recovery
// ---------------------------------------------------------------------------

// PROCEDURE CATCHER, result: err = 0; ARM_CATCH, err; IF err NE 0 THEN
// result = err ELSE fail. The error resumes after the catch call with the
// code of the message in the catch variable.
TEST_F(ExecutorTest, ErrorsResumeAfterTheCatchCall) {
    Code p = user_routine("CATCHER", 1, 2);
    p.line();
    // Slot 0 is the parameter, so slot 1 is the routine's own err, which the builtin clears and
    // arms.
    p.local_slot(1);
    p.call(&arm_catch_entry, 1, CALL_NATIVE);
    p.line(2);
    p.local_slot(1);
    p.constant(int32_value(0));
    p.op(OP_NE);
    // On the first pass err is 0 and the jump is taken to the failing statement. After the error
    // err holds the message code, the condition is true, and execution falls through to the
    // assignment.
    int32_t to_fail = p.jump(OP_JUMP_IF_FALSE);
    p.local_slot(1);
    // The parameter stands for the caller's variable, so assigning to it changes RESULT at the
    // main level.
    emit_byte_operand(OP_PUSH_PARAMETER, 0, p.r);
    p.op(OP_ASSIGN);
    p.op(OP_RETURN_DEFAULT);
    p.target(to_fail);
    p.line(3);
    // Running this opcode raises MC_CASE_NO_MATCH, a message of its own and not the one for bytes
    // that hold no instruction.
    p.op(OP_INVALID);
    p.op(OP_RETURN_DEFAULT);
    p.op(OP_END);

    VariableRecord* result = variables({"RESULT"})[0];
    Code c = code();
    c.line();
    // A variable is passed and not a constant, since the routine stores into its argument.
    c.local(main_level_frame, result);
    c.call(p.r, 1, 0);
    c.op(OP_END);
    EXPECT_EQ(run(c), nullptr);
    EXPECT_EQ(result->type, TYPE_INT32);
    EXPECT_EQ(result->value.int32_value, MC_CASE_NO_MATCH);
    EXPECT_EQ(current_frame, main_level_frame);
    EXPECT_EQ(operand_stack_top, operand_stack_empty());
}

// An uncaught error in a routine stops there; the routine stays on the stack.
TEST_F(ExecutorTest, UncaughtErrorsStopAtTheFailingStatement) {
    Code p = user_routine("FAILS", 0, 0);
    p.line();
    int32_t failing = p.line(2);
    p.op(OP_INVALID);
    p.op(OP_RETURN_DEFAULT);
    p.op(OP_END);
    Code c = code();
    c.line();
    c.call(p.r, 0, 0);
    c.op(OP_END);
    uint8_t* stopped = run(c);
    // The stop is reported at the line marker of the failing statement, not at the instruction
    // that failed.
    EXPECT_EQ(stopped, p.r->code + failing);
    EXPECT_EQ(last_message_state.last_code, MC_CASE_NO_MATCH);
    ASSERT_NE(current_frame, main_level_frame);
    EXPECT_EQ(current_frame->routine, p.r);
    // The operands are cut back to the base of the stopped routine, not to the empty stack,
    // because its frame is still the current one.
    EXPECT_EQ(operand_stack_top, current_frame->stack_base);
    unwind_frames(nullptr);
}

// An error in the string or a string that does not compile gives 0, and
// execution goes on after the instruction; the strings are compiled by the
// command input as the interactive level compiles them.
class ExecutedStringTest : public engine_test::SessionTest {};

TEST_F(ExecutedStringTest, ExecutedStringsGiveOneOrZero) {
    write("es_strings.pro",
          "pro es_strings\n"
          "  r1 = execute('x = es_undefined + 1')\n"
          "  r2 = execute('x = 1')\n"
          "  r3 = execute('x = = 2')\n"
          "  print, 'RESULTS', r1, r2, r3, x, format='(A,4I2)'\n"
          "end\n");
    run_lines({"es_strings"});
    EXPECT_NE(output.find("Variable is undefined: ES_UNDEFINED"), std::string::npos) << output;
    EXPECT_NE(output.find("Syntax error"), std::string::npos) << output;
    // In order: the undefined variable gives 0, the good assignment 1, the syntax error 0, and x
    // is 1 because the second string assigned it among the routine's own variables. I2 prints each
    // in two columns, which gives the blanks.
    EXPECT_NE(output.find("RESULTS 0 1 0 1"), std::string::npos) << output;
    EXPECT_EQ(current_frame, main_level_frame);
    EXPECT_EQ(main_level_frame->executions, nullptr);
    EXPECT_EQ(operand_stack_top, main_level_frame->stack_base);

    // Only a scalar string can be executed.
    last_message_state.last_code = 0;
    run_lines({"r = execute(1)"});
    EXPECT_EQ(last_message_state.last_code, MC_MUST_BE_STRING);
    EXPECT_EQ(main_level_frame->executions, nullptr);
}

// ---------------------------------------------------------------------------
// Speed of the scalar loop: FOR i = 0, n - 1 DO s = s + i * 0.5
// ---------------------------------------------------------------------------
TEST_F(ExecutorTest, ScalarLoopSpeed) {
#ifdef NDEBUG
    const int32_t n = 10000000;
#else
    const int32_t n = 1000000;
#endif
    auto vars = variables({"S", "I"});
    VariableRecord *s = vars[0], *i = vars[1];
    Code c = code();
    c.line();
    c.constant(double_value(0));
    c.local(main_level_frame, s);
    c.op(OP_ASSIGN);
    c.constant(int32_value(0));
    c.local(main_level_frame, i);
    c.constant(int32_value(n - 1));
    int32_t loop = c.for_start(false);
    // The body has no line marker, so the time measured is that of the scalar instructions and the
    // loop itself.
    c.local(main_level_frame, s);
    c.local(main_level_frame, i);
    c.constant(double_value(0.5));
    c.op(OP_MULTIPLY);
    c.op(OP_ADD);
    c.local(main_level_frame, s);
    c.op(OP_ASSIGN);
    c.for_end(loop);
    c.op(OP_END);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(c), nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time is printed and not checked, so a slow machine does not fail the test.
    std::printf("scalar loop: %d iterations, %.1f ns per iteration\n", n, seconds * 1e9 / n);
    // The sum of 0 to n - 1, halved. Every partial sum is a multiple of 0.5 that a double holds
    // exactly. The cast keeps (n - 1) * n out of 32-bit arithmetic, which it would overflow.
    EXPECT_DOUBLE_EQ(s->value.double_value, 0.5 * (static_cast<double>(n) - 1) * n / 2);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);
}

}  // namespace
