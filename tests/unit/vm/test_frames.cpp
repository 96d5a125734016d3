// Call frames: the frame stack, argument and keyword binding, returns,
// unwinding, moving frames, FOR caches across recursion, and the builtins
// that act on the call stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/vm/executor.h"
#include "core/builtins/frame_builtins.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/runtime/routine_records.h"
#include "include/hook_table.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::unwind_code;

// Routine headers, keyword tables and dictionaries work with interned symbols, so the tests turn
// their names into symbols through this helper.
Symbol* sym(const char* text) { return intern_name(text, 0, 0, MSG_ERROR); }

using engine_test::keyword_list;

// A record that is not in the temporary pool. Passed by address it counts as a named variable and
// binds by reference, unless the test adds VAR_CONSTANT to its flags.
VariableRecord int32_value(int32_t value) { return engine_test::int_scalar(value); }

// A node of the temporary pool, as an expression result would be. Binding moves its value into the
// callee's local, so a caller must not expect to read the value from it afterwards.
VariableRecord* int32_temporary(int32_t value) {
    VariableRecord* t = new_temporary();
    t->type = TYPE_INT32;
    t->value.int32_value = value;
    return t;
}

// A compiled routine: one parameter per keywords entry (null: positional),
// locals in all, code that is a lone OP_END (or the given bytes).
RoutineHeader* make_routine(const char* name, const std::vector<const char*>& keywords, int32_t locals,
                            uint32_t flags, const std::vector<uint8_t>& code = {OP_END, 0, 0, 0, 0, 0, 0, 0}) {
    // Builds by hand the header that compiling would leave. With {nullptr, "COLOR"} the routine
    // has two parameters: slot 0 of the keyword table stays null and takes a positional argument,
    // slot 1 holds the symbol COLOR. The value of locals must cover the parameters too, since
    // parameter i uses local i when it binds by value.
    RoutineHeader* r = new_routine_block(nullptr, 0, MSG_ERROR);
    r->name = sym(name);
    r->flags |= flags;
    r->parameter_count = static_cast<int32_t>(keywords.size());
    r->variable_count = locals;
    // The name area has room for the keyword table alone, one word per parameter; the table is
    // filled through the pointer fetched next.
    r->name_area_bytes = r->parameter_count * KEYWORD_WORD_SIZE;
    Symbol** table = routine_keyword_table(r);
    bool any_keyword = false;
    for (size_t i = 0; i < keywords.size(); ++i) {
        table[i] = keywords[i] ? sym(keywords[i]) : nullptr;
        any_keyword = any_keyword || keywords[i];
    }
    // The flag is set only when a parameter has a name. Without it a call with keywords is refused
    // as not accepting any, which differs from the refusal of an unknown keyword.
    if (any_keyword) r->flags |= ROUTINE_KEYWORD_PARAMETERS;
    std::memcpy(r->block, code.data(), code.size());
    // A length above zero marks the routine as having code. Headers with length 0 are the ones
    // that the session tests below compile on demand.
    r->code_length = static_cast<int32_t>(code.size());
    return r;
}

// The header and its area were allocated together (header first).
void release_routine(RoutineHeader* r) {
    release_block(r, nullptr, MSG_CONTINUE);
}

// Stands for the code of the caller. Its address serves as the return position, and the tests
// compare saved positions and continuations with it.
uint8_t caller_code[16] = {OP_END};

// The operand stack of the tests: [0] the base, arguments above it.
VariableRecord* test_stack[64];

// Calls routine with the arguments (from code unless native).
CallFrame* call(RoutineHeader* r, const std::vector<VariableRecord*>& args, const char* keywords = nullptr,
                int32_t is_function = 0, bool native = false) {
    // With three arguments they fill slots 1 to 3 and the top passed on is slot 3, so the new
    // frame's stack base must come out as slot 0. Slot 0 itself is not written. A null position
    // tells enter_routine that native code is calling, and on return it must point to the
    // routine's first instruction.
    for (size_t i = 0; i < args.size(); ++i) test_stack[1 + i] = args[i];
    uint8_t* position = native ? nullptr : caller_code;
    int32_t n = static_cast<int32_t>(args.size());
    CallFrame* frame = enter_routine(r, n, keywords, &position, &test_stack[n], is_function, 0);
    EXPECT_EQ(position, r->block);
    return frame;
}

// Returns with the stack top equal to the frame's base, which means that no result was pushed. The
// continuation is thrown away because no code runs in these tests.
void leave() {
    uint8_t* continuation = nullptr;
    return_from_routine(&continuation, current_frame->stack_base, 0);
}

// The tag names and 32-bit integer values of an anonymous structure.
void structure_tags(const VariableRecord* value, std::vector<std::string>* names,
                    std::vector<int32_t>* values) {
    // The outputs are cleared before the type check, so a value that is no structure gives empty
    // lists and cannot match names left from an earlier call.
    names->clear();
    values->clear();
    if (value->type != TYPE_STRUCTURE || !(value->flags & VAR_STRUCTURE)) return;
    const StructureDefinition* definition = value->value.array.structure;
    const char* data = static_cast<const char*>(value->value.array.descriptor->data);
    for (int32_t i = 0; i < definition->tag_count; ++i) {
        const StructureTag& tag = definition->tags[i];
        names->push_back(tag.name_entry->name->text);
        int32_t v = 0;
        // The tag's data is found by byte offset from the start of the element; copying it avoids
        // any assumption about its alignment.
        std::memcpy(&v, data + tag.offset, sizeof v);
        values->push_back(v);
    }
}

// The answer the exit hook gives: 0 cancels the exit, and the tests change it before calling
// exit_builtin.
int32_t confirm_answer = 1;
int32_t confirm_exit_hook(int32_t) { return confirm_answer; }

// Keeps the byte count as it stood once the main-level frame was running, so that a test can
// compare against it after its calls have returned. Frames end before the routines are released,
// because a live frame still refers to its routine's header and code. The execution mode is
// restored since the exit and delete tests change it.
class FramesTest : public engine_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        create_global_dictionaries();
        saved_mode = execution_mode;
        engine_test::shared_main_level_routine();
        engine_test::begin_frames();
        baseline = memory_counters.bytes_in_use;
    }
    void TearDown() override {
        engine_test::end_frames();
        execution_mode = saved_mode;
        for (RoutineHeader* r : routines) release_routine(r);
        reset_temporary_pool();
        EngineTest::TearDown();
    }
    // A routine made during the test; its block does not count against the baseline.
    RoutineHeader* routine(const char* name, const std::vector<const char*>& keywords, int32_t locals,
                           uint32_t flags = 0,
                           const std::vector<uint8_t>& code = {OP_END, 0, 0, 0, 0, 0, 0, 0}) {
        // Adds the bytes of the new header to the baseline. If the block takes 200 bytes, the
        // expected count rises by 200, and what remains to be detected is memory left over from
        // calls.
        int32_t before = memory_counters.bytes_in_use;
        routines.push_back(make_routine(name, keywords, locals, flags, code));
        baseline += memory_counters.bytes_in_use - before;
        return routines.back();
    }
    // A main-level variable of that name (with a name entry and a slot).
    VariableRecord* main_variable(const char* name) {
        // Finds or creates the name entry in the main-level routine, gives it a slot, then returns
        // the record in the main-level frame. The pointer leads into that frame, so it no longer
        // holds once the frame has moved.
        RoutineHeader* r = main_level_routine;
        int32_t offset = routine_name_lookup(sym(name), r, &r->name_chain, 1, 1);
        NameEntry* entry = name_entry_at(r, offset);
        assign_variable_slot(entry, r);
        return name_entry_variable(entry, main_level_frame);
    }

    uint16_t saved_mode = 0;
    int32_t baseline = 0;
    std::vector<RoutineHeader*> routines;
};

// ---------------------------------------------------------------------------
// The frame stack
// ---------------------------------------------------------------------------
TEST_F(FramesTest, LevelsCountFromTheMainLevelOrOutwardFromTheCurrentFrame) {
    ASSERT_NE(main_level_frame, nullptr);
    EXPECT_EQ(current_frame, main_level_frame);
    EXPECT_EQ(frame_at_level(-1), main_level_frame);   // no caller: stays at the main level
    RoutineHeader* a = routine("LEVEL_A", {}, 1);
    RoutineHeader* b = routine("LEVEL_B", {}, 1);
    CallFrame* fa = call(a, {});
    CallFrame* fb = call(b, {});
    // The main level counts as a frame: main, LEVEL_A and LEVEL_B make three.
    EXPECT_EQ(frame_stack_depth, 3);
    struct Case { int32_t level; CallFrame* expected; };
    // Levels from 1 up count from the main level, 0 is the current frame and negative ones count
    // outward. Values out of range are held at the nearest end: 9 gives LEVEL_B and -7 gives the
    // main level.
    for (Case c : {Case{0, fb}, Case{1, main_level_frame}, Case{2, fa}, Case{3, fb}, Case{9, fb},
                   Case{-1, fa}, Case{-2, main_level_frame}, Case{-7, main_level_frame}})
        EXPECT_EQ(frame_at_level(c.level), c.expected) << "level " << c.level;
    // The seams of the naming and routine layers see the same stack.
    EXPECT_EQ(frame_at_level(-1), fa);
    // Depth counts from the current frame outward, so 1 is the caller. With three frames, depth 3
    // lies beyond the main level and gives null, whereas frame_at_level would stop at the end.
    EXPECT_EQ(frame_routine_at_depth(1), a);
    EXPECT_EQ(frame_routine_at_depth(3), nullptr);
    EXPECT_STREQ(current_frame_routine_name(), "LEVEL_B");
    // The return position is kept in the caller's frame, not in that of the routine called.
    // LEVEL_A therefore holds it while LEVEL_B runs.
    EXPECT_EQ(fa->call_return_pc, caller_code);
    leave();
    leave();
    EXPECT_EQ(current_frame, main_level_frame);
    EXPECT_EQ(frame_stack_depth, 1);
    EXPECT_EQ(memory_counters.bytes_in_use, baseline);
    // With the main level as the only frame there is nowhere to return to, and the attempt is
    // refused.
    EXPECT_EQ(unwind_code([] { leave(); }), MC_RETURN_FROM_MAIN);
}

// Covers both ways of placing a frame: two small ones that fit in one block, then enough large
// ones to need further blocks. A single unwind has to release those blocks again.
TEST_F(FramesTest, FramesShareBlocksAndDeepRecursionFreesEveryBlock) {
    RoutineHeader* small = routine("SMALL", {nullptr}, 2);
    CallFrame* first = call(small, {int32_temporary(1)});
    CallFrame* second = call(small, {int32_temporary(2)});
    // The second frame follows the first one's locals inside the same block.
    EXPECT_EQ(second->frame_block, first->frame_block);
    EXPECT_GE(reinterpret_cast<uint8_t*>(second), reinterpret_cast<uint8_t*>(frame_locals_end(first)));
    // The locals start on an 8-byte boundary even though the frame begins wherever the previous
    // one ended.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second->locals) % 8, 0u);
    EXPECT_EQ(first->locals[0].value.int32_value, 1);
    EXPECT_EQ(second->locals[0].value.int32_value, 2);

    RoutineHeader* big = routine("BIG", {}, 300);
    for (int i = 0; i < 60; ++i) call(big, {});
    // The main level, two activations of SMALL and sixty of BIG make 63. A null target then
    // unwinds all of them down to the main level.
    EXPECT_EQ(frame_stack_depth, 63);
    EXPECT_EQ(unwind_frames(nullptr), main_level_frame);
    EXPECT_EQ(frame_stack_depth, 1);
    EXPECT_EQ(memory_counters.bytes_in_use, baseline);
}

// ---------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------
TEST_F(FramesTest, ArgumentsBindByReferenceByMoveAndByCopy) {
    // Runs the same three arguments as a call from code and as a call from native code. The
    // bindings agree; the differences are the saved return position and who gives back the emptied
    // temporary.
    for (bool native : {false, true}) {
        RoutineHeader* r = routine("BIND", {nullptr, nullptr, nullptr}, 4);
        VariableRecord named = int32_value(5);
        VariableRecord constant = int32_value(9);
        constant.flags = VAR_CONSTANT;
        VariableRecord* temporary = new_temporary();
        temporary->type = TYPE_FLOAT;
        int32_t n = 3;
        ArrayDescriptor* data = create_array(1, &n, temporary, 4);
        // The count is taken while the temporary is in the pool, so it includes that node. This is
        // why a call from code ends at before - 1.
        int32_t before = temporary_pool_operation(TEMPORARY_CURRENT_COUNT);

        CallFrame* f = call(r, {&named, temporary, &constant}, nullptr, 0, native);
        EXPECT_EQ(f->parameters[0], &named) << "named variables pass by reference";
        // By-value parameters point at the local of the same number. Comparing the descriptor's
        // address next shows that the array changed owner without being copied.
        EXPECT_EQ(f->parameters[1], &f->locals[1]);
        EXPECT_EQ(f->locals[1].value.array.descriptor, data) << "a temporary's value moves";
        EXPECT_EQ(f->locals[1].flags & VAR_TEMPORARY, 0);
        EXPECT_EQ(temporary->type, TYPE_UNDEFINED);
        EXPECT_EQ(f->parameters[2], &f->locals[2]);
        EXPECT_EQ(f->locals[2].value.int32_value, 9);
        // The copy loses the constant flag, so inside the routine it is an ordinary local.
        EXPECT_EQ(f->locals[2].flags & VAR_CONSTANT, 0);
        EXPECT_EQ(f->locals[3].type, TYPE_UNDEFINED);
        EXPECT_EQ(f->argument_count, 3);
        EXPECT_EQ(f->stack_base, &test_stack[0]);
        // The null position of a native caller is saved as it is; there is no code to continue in.
        EXPECT_EQ(f->caller->call_return_pc, native ? nullptr : caller_code);
        leave();
        // From code the emptied temporary went back to the pool; native code keeps its node.
        EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), native ? before : before - 1);
        if (native) release_temporary(temporary);
    }
    EXPECT_EQ(memory_counters.bytes_in_use, baseline);
}

TEST_F(FramesTest, KeywordsBindByUniquePrefixAndRefuseTheRest) {
    // One positional parameter is followed by three keyword ones. XRANGE and XSTYLE share their
    // first letter, which is what makes a short prefix ambiguous.
    RoutineHeader* r = routine("PLOTLIKE", {nullptr, "XRANGE", "XSTYLE", "YRANGE"}, 4);
    RoutineHeader* plain = routine("PLAIN", {nullptr}, 1);
    RoutineHeader* function = routine("FUNC", {}, 1, ROUTINE_FUNCTION);
    struct Case {
        RoutineHeader* routine;
        const char* names;   // '|' separated, empty = positional
        int32_t count;
        int32_t code;        // 0: binds
        int32_t bound;       // parameter the last argument binds to
    };
    // In "|XR" the first entry is empty and binds by position, and XR fits XRANGE alone. X fits
    // two names, while XR and XRANGE together reach the same parameter twice. The list "|" has two
    // positional arguments where one is possible, and "||||" has five arguments for four
    // parameters, which gives a different code.
    const Case cases[] = {
        {r, "|XR", 2, 0, 1},
        {r, "XS|YR", 2, 0, 3},
        {r, "|XRANGE|XSTYLE|YRANGE", 4, 0, 3},
        {r, "X", 1, MC_AMBIGUOUS_KEYWORD, -1},
        {r, "XR|XRANGE", 2, MC_DUPLICATE_KEYWORD, -1},
        {r, "ZRANGE", 1, MC_KEYWORD_NOT_ALLOWED, -1},
        {r, "|", 2, MC_BUILTIN_ARGUMENT_COUNT, -1},
        {r, "||||", 5, MC_TOO_MANY_ARGUMENTS, -1},
        {plain, "XR", 1, MC_KEYWORDS_NOT_ACCEPTED, -1},
        {plain, "||", 3, MC_TOO_MANY_ARGUMENTS, -1},
    };
    for (const Case& c : cases) {
        std::string list = keyword_list(c.names);
        // The vector gets its full size at once, because args keeps pointers to its elements.
        std::vector<VariableRecord> values(static_cast<size_t>(c.count), int32_value(0));
        std::vector<VariableRecord*> args;
        for (int32_t i = 0; i < c.count; ++i) {
            values[static_cast<size_t>(i)].value.int32_value = 10 + i;
            args.push_back(&values[static_cast<size_t>(i)]);
        }
        CallFrame* f = nullptr;
        int32_t code = unwind_code([&] { f = call(c.routine, args, list.c_str()); });
        EXPECT_EQ(code, c.code) << c.names;
        if (c.code == 0) {
            // The arguments are plain variables bound by reference, so the parameter has to hold
            // the very address that was passed last.
            EXPECT_EQ(f->parameters[c.bound], args.back()) << c.names;
            int32_t positional = 0;
            // The list holds one zero-terminated entry after another, and an empty entry is a
            // positional argument. Stepping by the entry's length plus one reaches the next, and
            // the number of empty ones must equal the frame's argument count.
            for (const char* p = list.c_str(); p < list.c_str() + list.size() - 1; p += std::strlen(p) + 1)
                positional += *p == '\0';
            EXPECT_EQ(f->argument_count, positional) << c.names;
            leave();
        } else {
            EXPECT_EQ(current_frame, main_level_frame) << "a refused call leaves no frame";
        }
    }
    // The last argument of call tells whether a result is wanted. A function called as a procedure
    // and a procedure called as a function are refused alike.
    EXPECT_EQ(unwind_code([&] { call(function, {}, nullptr, 0); }), MC_FUNCTION_PROCEDURE_MISMATCH);
    EXPECT_EQ(unwind_code([&] { call(plain, {}, nullptr, 1); }), MC_FUNCTION_PROCEDURE_MISMATCH);
    EXPECT_EQ(frame_stack_depth, 1);
    EXPECT_EQ(memory_counters.bytes_in_use, baseline);
}

// A call site's plan binds every argument where the general binding does,
// and refuses (leaving the call to the general binding) whatever the general
// binding refuses or collects as extra keywords.
TEST_F(FramesTest, PlannedCallsBindAsTheGeneralBindingDoes) {
    // Each routine opens a different path: keywords after two positional parameters, no keywords,
    // collected extra keywords, and a function that is called as a procedure.
    RoutineHeader* r = routine("PLOTLIKE", {nullptr, nullptr, "XRANGE", "XSTYLE", "YRANGE"}, 6);
    RoutineHeader* plain = routine("PLAIN", {nullptr, nullptr}, 2);
    RoutineHeader* extras = routine("EXTRAS", {nullptr, "COLOR", "_EXTRA"}, 3, ROUTINE_EXTRA_KEYWORDS);
    RoutineHeader* function = routine("FUNC", {nullptr}, 1, ROUTINE_FUNCTION);
    struct Case {
        RoutineHeader* routine;
        const char* names;   // in the call's order, '|' separated; null: no list
        const char* order;   // the pushed argument of each in the call's order; null: as pushed
        int32_t count;
        bool planned;
    };
    // The order string maps the call's order to the pushed one. For "XS|YR" with "10", XSTYLE
    // takes pushed argument 1, which holds 101, and YRANGE takes argument 0, which holds 100. With
    // "42013" the two positional parameters receive 104 and 102, then XRANGE 100, XSTYLE 101 and
    // YRANGE 103.
    const Case cases[] = {
        {r, nullptr, nullptr, 0, true},
        {r, nullptr, nullptr, 2, true},
        {r, "|XR", nullptr, 2, true},
        {r, "XS|YR", "10", 2, true},
        {r, "||XRANGE|XSTYLE|YRANGE", "42013", 5, true},
        {r, "|YR", "10", 2, true},
        {plain, "|", nullptr, 2, true},
        {extras, "|CO", nullptr, 2, true},
        {function, nullptr, nullptr, 1, false},   // called as a procedure
        {r, "X", nullptr, 1, false},               // ambiguous
        {r, "XR|XRANGE", nullptr, 2, false},       // duplicate
        {r, "ZRANGE", nullptr, 1, false},          // not allowed
        {r, "||", nullptr, 3, false},              // a positional argument too many
        {r, "|||||", nullptr, 6, false},           // too many arguments
        {plain, "XR", nullptr, 1, false},          // no keyword parameters
        {extras, "|WIDTH", nullptr, 2, false},     // an extra keyword
        {extras, "0", nullptr, 1, false},          // a keyword structure
    };
    for (const Case& c : cases) {
        const std::string list = c.names ? keyword_list(c.names) : std::string();
        const char* keywords = c.names ? list.c_str() : nullptr;
        std::vector<uint8_t> order;
        if (c.order)
            for (const char* p = c.order; *p; ++p) order.push_back(static_cast<uint8_t>(*p - '0'));
        CallPlan plan{};
        // A refusal here is a false result and not an unwind, so no recovery is needed around the
        // call. A null order means that the arguments were pushed in the call's order.
        const bool planned =
            plan_routine_call(c.routine, c.count, c.order ? order.data() : nullptr, keywords, 0, &plan);
        EXPECT_EQ(planned, c.planned) << c.routine->name->text << " " << (c.names ? c.names : "-");
        if (!planned) continue;
        // Even arguments are constants (bound by copy), odd ones variables
        // (bound by reference); pushed argument p holds 100 + p.
        std::vector<VariableRecord> values(static_cast<size_t>(c.count), int32_value(0));
        std::vector<VariableRecord*> pushed;
        for (int32_t p = 0; p < c.count; ++p) {
            values[static_cast<size_t>(p)].value.int32_value = 100 + p;
            if (p % 2 == 0) values[static_cast<size_t>(p)].flags = VAR_CONSTANT;
            pushed.push_back(&values[static_cast<size_t>(p)]);
        }
        // Reduces a frame to comparable data: the value of each parameter, -1 if undefined,
        // whether it lies outside the frame's own local, and at the end the argument count.
        // Addresses are left out since the two calls need not use the same frame memory.
        auto bindings = [&](CallFrame* f) {
            std::vector<std::pair<int32_t, bool>> seen;   // value and by reference, per parameter
            for (int32_t j = 0; j < c.routine->parameter_count; ++j) {
                VariableRecord* v = f->parameters[j];
                seen.emplace_back(v->type == TYPE_UNDEFINED ? -1 : v->value.int32_value, v != &f->locals[j]);
            }
            seen.emplace_back(f->argument_count, false);
            return seen;
        };
        // The general binding expects the arguments in the order of its keyword list, so they are
        // rearranged first. The planned call takes them as pushed and leaves the rearranging to
        // the plan.
        std::vector<VariableRecord*> in_call_order;
        for (int32_t i = 0; i < c.count; ++i) in_call_order.push_back(pushed[c.order ? order[i] : i]);
        CallFrame* general = call(c.routine, in_call_order, keywords);
        const auto expected = bindings(general);
        leave();
        // The general call filled these slots in another order, so they are written again before
        // the planned call reads them.
        for (int32_t p = 0; p < c.count; ++p) test_stack[1 + p] = pushed[p];
        CallFrame* f = nullptr;
        // The routine and count were fixed when the plan was made; this call supplies the return
        // position and the stack top. It must end without an unwind, because a plan exists only
        // for calls that bind.
        ASSERT_EQ(unwind_code([&] { f = enter_planned_routine(c.routine, plan, caller_code, &test_stack[c.count], 0); }), 0);
        EXPECT_EQ(f->caller, main_level_frame);
        EXPECT_EQ(main_level_frame->call_return_pc, caller_code);
        EXPECT_EQ(bindings(f), expected) << c.routine->name->text << " " << (c.names ? c.names : "-");
        leave();
    }
    EXPECT_EQ(frame_stack_depth, 1);
    EXPECT_EQ(memory_counters.bytes_in_use, baseline);
}

// Arguments the planned binding leaves to the general one (an undefined
// temporary, a constant that owns memory), before, between and after ones it
// binds itself (a temporary moved, a constant copied, a variable by
// reference), bind as the general binding binds them, and the frame leaves
// nothing behind.
TEST_F(FramesTest, PlannedCallsLeaveWhatTheyCannotBindToTheGeneralBinding) {
    RoutineHeader* r = routine("MIXED", {nullptr, nullptr, nullptr, nullptr, nullptr}, 6);
    // Each shape holds the same five kinds in another order, so the arguments left to the general
    // binding come first, last, adjacent and apart. In "tsuvc" two of them stand in the middle.
    const char* const shapes[] = {"tsuvc", "sutvc", "vctsu", "ucvts", "tvcsu"};
    for (const char* shape : shapes) {
        // t: a temporary 7, s: a constant string that owns memory, u: an
        // undefined temporary, v: a variable 9, c: a constant 5.
        VariableRecord variable = int32_value(9);
        VariableRecord constant = int32_value(5);
        constant.flags = VAR_CONSTANT;
        char text[] = "owned text";
        // Builds the arguments anew for either call, as binding uses up the temporaries and a
        // second call could not take them again. The string is a record of the test, so the test
        // can look at it after the call.
        auto arguments = [&](std::vector<VariableRecord*>* pushed, VariableRecord* string) {
            *string = engine_test::string_scalar(text);
            string->value.string.owned = 1;   // own_copy copies owned texts
            string_own_copy(&string->value.string, 1);
            string->flags = VAR_CONSTANT | VAR_DYNAMIC;
            pushed->clear();
            for (const char* k = shape; *k; ++k) {
                switch (*k) {
                case 't': pushed->push_back(int32_temporary(7)); break;
                case 's': pushed->push_back(string); break;
                case 'u': pushed->push_back(new_temporary()); break;
                case 'v': pushed->push_back(&variable); break;
                default: pushed->push_back(&constant); break;
                }
            }
        };
        // Describes each parameter by where it lives, its type, its flags and its value.
        // "elsewhere" would mean an address that is neither the variable nor the parameter's own
        // local. VAR_DYNAMIC is masked out, so a difference in that flag alone does not count.
        auto bindings = [&](CallFrame* f) {
            std::vector<std::string> seen;
            for (int32_t j = 0; j < r->parameter_count; ++j) {
                const VariableRecord* v = f->parameters[j];
                std::string item = v == &variable ? "ref" : v != &f->locals[j] ? "elsewhere" : "own";
                item += " " + std::to_string(v->type) + " " + std::to_string(v->flags & ~VAR_DYNAMIC);
                if (v->type == TYPE_STRING) item += " " + engine_test::text_of(v->value.string);
                else if (v->type != TYPE_UNDEFINED) item += " " + std::to_string(v->value.int32_value);
                seen.push_back(item);
            }
            return seen;
        };
        std::vector<VariableRecord*> pushed;
        VariableRecord string{};
        // Drops the constant flag and keeps the mark that the string owns memory, then frees it.
        // It runs after either call, because a bound constant stays the property of the caller.
        auto release_string = [&] {
            string.flags = VAR_DYNAMIC;
            free_variable_value(&string);
        };
        arguments(&pushed, &string);
        CallFrame* general = call(r, pushed);
        const auto expected = bindings(general);
        leave();
        release_string();
        arguments(&pushed, &string);
        CallPlan plan{};
        // The plan is accepted although it cannot bind every kind itself: the kinds are looked at
        // on entry, not when the plan is made.
        ASSERT_TRUE(plan_routine_call(r, 5, nullptr, nullptr, 0, &plan));
        for (int32_t p = 0; p < 5; ++p) test_stack[1 + p] = pushed[static_cast<size_t>(p)];
        CallFrame* f = nullptr;
        ASSERT_EQ(unwind_code([&] { f = enter_planned_routine(r, plan, caller_code, &test_stack[5], 0); }), 0);
        EXPECT_EQ(bindings(f), expected) << shape;
        // Both temporaries, the defined one and the undefined one, must have gone back to the pool
        // while the frame is still running.
        EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0) << shape;
        leave();
        EXPECT_EQ(engine_test::text_of(string.value.string), text) << "the constant is copied, not taken";
        release_string();
        EXPECT_EQ(memory_counters.bytes_in_use, baseline) << shape;
    }
    EXPECT_EQ(frame_stack_depth, 1);
}

TEST_F(FramesTest, ExtraKeywordsCollectUnknownDefinedValuesAndDropUndefinedOnes) {
    // The last parameter, _EXTRA, receives a structure of the keywords that match no other
    // parameter. COLOR and WIDTH are declared; LINE and THICK are not.
    RoutineHeader* r = routine("EXTRAS", {nullptr, "COLOR", "WIDTH", "_EXTRA"}, 4,
                               ROUTINE_EXTRA_KEYWORDS);
    // The record line stays undefined, so its keyword is dropped instead of becoming a tag. WIDTH
    // comes after it in the list and shows that dropping one does not shift the arguments that
    // follow.
    VariableRecord a = int32_value(1), color = int32_value(2), line{}, width = int32_value(4);
    VariableRecord* thick = int32_temporary(3);
    std::string list = keyword_list("|COLOR|LINE|THICK|WIDTH");
    CallFrame* f = call(r, {&a, &color, &line, thick, &width}, list.c_str());
    EXPECT_EQ(f->parameters[0], &a);
    EXPECT_EQ(f->parameters[1], &color);
    EXPECT_EQ(f->parameters[2], &width) << "arguments after a dropped keyword still bind";
    std::vector<std::string> extra_names;
    std::vector<int32_t> extra_values;
    // One tag remains, THICK with the value 3, and the structure lives in the frame's own local
    // and not in memory of the caller.
    structure_tags(&f->locals[3], &extra_names, &extra_values);
    EXPECT_EQ(extra_names, std::vector<std::string>{"THICK"});
    EXPECT_EQ(extra_values, std::vector<int32_t>{3});
    EXPECT_EQ(f->parameters[3], &f->locals[3]);
    // Only the first argument was positional; neither declared nor collected keywords count.
    EXPECT_EQ(f->argument_count, 1);
    leave();
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0) << "the extra temporary is released";
}

// Builds a structure definition by hand, passes the structure in place of a keyword list, and
// checks that a matching tag fills the parameter of its name while another is ignored.
TEST_F(FramesTest, KeywordStructureTagsBindAsCopies) {
    // An anonymous structure {COLOR: 7, OTHER: 8} of int32 tags.
    std::vector<uint64_t> storage((sizeof(StructureDefinition) + 2 * sizeof(StructureTag)) / 8 + 1, 0);
    auto* definition = reinterpret_cast<StructureDefinition*>(storage.data());
    definition->tag_count = 2;
    definition->element_length = 8;
    // The definition lives in the vector above. A high count keeps the release of the structure
    // from dropping the last reference and freeing memory that the vector owns.
    definition->reference_count = 100;
    TagNameEntry color_entry{sym("COLOR"), nullptr}, other_entry{sym("OTHER"), nullptr};
    definition->tags[0].name_entry = &color_entry;
    definition->tags[0].offset = 0;
    definition->tags[0].declaration.type = TYPE_INT32;
    definition->tags[1].name_entry = &other_entry;
    definition->tags[1].offset = 4;
    definition->tags[1].declaration.type = TYPE_INT32;
    VariableRecord structure{};
    structure.type = TYPE_STRUCTURE;
    int32_t one = 1;
    // One element of 8 bytes holds both tags: COLOR at offset 0 and OTHER at offset 4, each 4
    // bytes long. The flag and the definition pointer are added afterwards to make the array a
    // structure.
    ArrayDescriptor* d = create_array(1, &one, &structure, 8);
    structure.flags |= VAR_STRUCTURE;
    structure.value.array.structure = definition;
    int32_t values[2] = {7, 8};
    std::memcpy(d->data, values, 8);

    RoutineHeader* r = routine("TAGGED", {"COLOR", "SIZE"}, 2);
    // The entry "0" marks its argument as a structure whose tags are the keywords.
    std::string list = keyword_list("0");
    CallFrame* f = call(r, {&structure}, list.c_str());
    // The parameter points at the frame's own local, so a change made in the routine would not
    // reach the caller's structure.
    EXPECT_EQ(f->parameters[0], &f->locals[0]);
    EXPECT_EQ(f->locals[0].type, TYPE_INT32);
    EXPECT_EQ(f->locals[0].value.int32_value, 7);
    EXPECT_EQ(f->locals[1].type, TYPE_UNDEFINED) << "an unmatched tag is ignored without extras";
    leave();

    VariableRecord not_structure = int32_value(3);
    // The same list with an integer is refused, since the marker promises a structure.
    EXPECT_EQ(unwind_code([&] { call(r, {&not_structure}, list.c_str()); }), MC_MUST_BE_STRUCTURE);
    free_variable_value(&structure);
    EXPECT_EQ(memory_counters.bytes_in_use, baseline);
}

TEST_F(FramesTest, ErrorModeIsInheritedAndModeThreeBecomesTwo) {
    RoutineHeader* r = routine("MODES", {}, 0);
    // Indexed by the caller's mode: 0, 1 and 2 pass on unchanged, while a caller in mode 3 gives
    // its callee mode 2.
    const int8_t expected[4] = {0, 1, 2, 2};
    for (int8_t mode = 0; mode < 4; ++mode) {
        main_level_frame->error_mode = mode;
        CallFrame* f = call(r, {});
        EXPECT_EQ(f->error_mode, expected[mode]) << "caller mode " << int(mode);
        leave();
    }
    // The mode was written straight into the main-level frame, so it is put back by hand.
    main_level_frame->error_mode = 0;
}

// ---------------------------------------------------------------------------
// Returns
// ---------------------------------------------------------------------------
TEST_F(FramesTest, FunctionResultsLandInTheCallersScope) {
    RoutineHeader* f = routine("RESULTS", {nullptr}, 2, ROUTINE_FUNCTION);
    // A local as the result becomes a temporary holding the local's value.
    VariableRecord argument = int32_value(1);
    CallFrame* frame = call(f, {&argument}, nullptr, 1);
    int32_t n = 4;
    // The array goes into local 1, which is not a parameter. It would be freed with the frame if
    // the return did not move it out first.
    ArrayDescriptor* data = create_array(1, &n, &frame->locals[1], 4);
    frame->locals[1].type = TYPE_INT32;
    int32_temporary(0);   // forgotten in the callee's scope
    // The result is pushed one slot above the frame's base. As that base is slot 0 of the test
    // stack, the caller finds the result in slot 1, where the argument had been.
    VariableRecord** top = frame->stack_base;
    *++top = &frame->locals[1];
    uint8_t* continuation = nullptr;
    VariableRecord** new_top = return_from_routine(&continuation, top, 0);
    EXPECT_EQ(continuation, caller_code);
    EXPECT_EQ(new_top, &test_stack[1]);
    VariableRecord* result = *new_top;
    EXPECT_TRUE(is_temporary(result));
    // The same descriptor shows that the array moved to the temporary without a copy. The count of
    // 1 that follows shows that the forgotten temporary was released with the callee's scope.
    EXPECT_EQ(result->value.array.descriptor, data);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 1) << "only the result survives";
    release_temporary(result);

    // An unbalanced stack is reported and the return still completes.
    frame = call(f, {&argument}, nullptr, 1);
    top = frame->stack_base;
    *++top = &argument;
    *++top = &argument;
    // Two values lie above the base where one belongs. The message is issued without unwinding,
    // the frame still goes away, and the uppermost value is the result. It is a variable of the
    // caller and comes back as itself, not as a temporary.
    new_top = return_from_routine(&continuation, top, 0);
    EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);
    EXPECT_EQ(current_frame, main_level_frame);
    EXPECT_EQ(*new_top, &argument);
    EXPECT_EQ(memory_counters.bytes_in_use, baseline);
}

TEST_F(FramesTest, RecursionKeepsTheOuterActivationsLoopCaches) {
    // The code is one FOR instruction followed by OP_END. It is not run; the test writes into the
    // cache fields inside the instruction, as a running loop would.
    std::vector<uint8_t> code(FOR_LENGTH + 8, 0);
    code[0] = OP_FOR;
    code[FOR_LENGTH] = OP_END;
    RoutineHeader* r = routine("LOOPER", {}, 1, 0, code);
    // The chain of FOR instructions starts at offset 0, where OP_FOR was placed. Entering the
    // routine a second time depends on this chain to find the caches it has to save.
    r->for_chain = 0;
    r->loop_value_count = 2;
    uint8_t* limit = r->block + FOR_LIMIT;

    CallFrame* outer = call(r, {});
    // The first activation sets the flag but saves nothing, because no outer activation has caches
    // to lose.
    EXPECT_TRUE(r->flags & ROUTINE_RESTORED_ENTRIES);
    EXPECT_EQ(outer->loop_cache_save, nullptr);
    std::memset(limit, 0x11, 16);
    r->block[FOR_LOCATION] = 0x21;
    CallFrame* inner = call(r, {});
    // The caches live in the code, which both activations share. The inner call therefore had to
    // save the values 0x11 and 0x21 before the test overwrites them with 0x22 and 0x42.
    ASSERT_NE(inner->loop_cache_save, nullptr);
    std::memset(limit, 0x22, 16);
    r->block[FOR_LOCATION] = 0x42;
    leave();
    // The first and the last of the 16 bytes are checked, so a restore that copied too little
    // would show.
    EXPECT_EQ(limit[0], 0x11);
    EXPECT_EQ(limit[15], 0x11);
    EXPECT_EQ(r->block[FOR_LOCATION], 0x21);
    EXPECT_TRUE(r->flags & ROUTINE_RESTORED_ENTRIES) << "the outer activation still runs";
    leave();
    // The flag lasts until the outermost activation has returned.
    EXPECT_FALSE(r->flags & ROUTINE_RESTORED_ENTRIES);
    EXPECT_EQ(memory_counters.bytes_in_use, baseline);
}

TEST_F(FramesTest, UnwindingEndsTheTargetsExecutedStrings) {
    RoutineHeader* a = routine("OUTER", {}, 1);
    RoutineHeader* b = routine("INNER", {}, 1);
    CallFrame* fa = call(a, {});
    uint8_t resume_outer[8] = {OP_END}, resume_inner[8] = {OP_END};
    // Sets up two strings being executed one inside the other in OUTER's frame. The first records
    // stack slot 10 and the second slot 15, and each new record goes to the head of the list, so
    // the outermost one is last.
    for (int i = 0; i < 2; ++i) {
        auto* c = static_cast<ExecuteContext*>(allocate_block(sizeof(ExecuteContext), nullptr, MSG_ERROR));
        std::memset(c, 0, sizeof *c);
        c->stack_top = &test_stack[10 + 5 * i];
        c->frame = fa;
        c->resume_pc = i == 0 ? resume_outer : resume_inner;
        c->next = fa->executions;
        // The mark opens a scope for the temporaries of the string. Ending the string has to close
        // it, or the temporary made next would stay in the pool.
        push_temporary_mark(&c->temporary_mark);
        int32_temporary(i);   // a temporary inside the string
        fa->executions = c;
    }
    call(b, {});
    // Unwinding to OUTER removes INNER's frame and also ends both strings, though OUTER itself
    // keeps running. The byte count at the end shows that the records allocated above were freed.
    EXPECT_EQ(unwind_frames(fa), fa);
    EXPECT_EQ(current_frame, fa);
    EXPECT_EQ(fa->executions, nullptr);
    // The outermost string recorded slot 10, so its result goes into slot 11. The inner string's
    // slot 15 no longer matters.
    EXPECT_EQ(fa->stack_base, &test_stack[11]) << "the outermost string's result sits above its top";
    EXPECT_EQ(test_stack[11]->type, TYPE_INT16);
    EXPECT_EQ(test_stack[11]->value.int16_value, 0);
    // Execution continues after the outermost string, not after the inner one whose record headed
    // the list.
    EXPECT_EQ(fa->call_return_pc, resume_outer);
    EXPECT_EQ(unwind_target_frame, nullptr);
    // The result 0 is a temporary that the unwind created, so the test has to release it.
    release_temporary(test_stack[11]);
    unwind_frames(nullptr);
    EXPECT_EQ(frame_stack_depth, 1);
    EXPECT_EQ(memory_counters.bytes_in_use, baseline);
}

// ---------------------------------------------------------------------------
// Moving frames
// ---------------------------------------------------------------------------
TEST_F(FramesTest, GrowingMovesTheFrameAndItsParametersFollow) {
    RoutineHeader* r = routine("MOVER", {nullptr, nullptr}, 3);
    VariableRecord named = int32_value(5);
    VariableRecord constant = int32_value(7);
    constant.flags = VAR_CONSTANT;
    CallFrame* before = call(r, {&constant, &named});
    // The catch variable is also a pointer into the frame, here to a local that is no parameter.
    before->catch_variable = &before->locals[2];
    int32_temporary(1);   // a temporary of the frame's scope moves with the mark
    grow_frame_stack(8192);
    CallFrame* after = current_frame;
    ASSERT_NE(after, before);
    EXPECT_EQ(after->locals[0].value.int32_value, 7);
    EXPECT_EQ(after->parameters[0], &after->locals[0]) << "by-value parameters read their own values";
    // This address lies outside the frame and has to stay as it was.
    EXPECT_EQ(after->parameters[1], &named);
    EXPECT_EQ(after->catch_variable, &after->locals[2]);
    EXPECT_EQ(frame_at_level(-1), main_level_frame);

    // Too small a block is refused and nothing moves.
    grow_frame_stack(64);
    EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);
    EXPECT_EQ(current_frame, after);

    // New locals beyond the block's end move the frame again.
    CallFrame* moving = current_frame;
    for (int i = 0; i < 400; ++i) ASSERT_NE(add_frame_local(), nullptr);
    EXPECT_NE(current_frame, moving);
    // The three original locals and 400 new ones make 403. They were added one at a time, so the
    // frame may move in the middle of the loop; a pointer to the frame must be read again after
    // each addition.
    EXPECT_EQ(current_frame->local_count, 403);
    EXPECT_EQ(current_frame->parameters[0]->value.int32_value, 7);
    // Releases the temporary that was made before the first move. The later count of 0 would fail
    // if the mark had not moved with the frame.
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
    leave();
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);
    EXPECT_EQ(memory_counters.bytes_in_use, baseline);

    // The main-level frame moves too, and stays the bottom frame.
    CallFrame* old_main = main_level_frame;
    VariableRecord* x = main_variable("X");
    // Stores 7, the value of the constant, in slot 0. The pointer x leads into the old frame and
    // must not be used after the move, so the last check reads through main_level_frame instead.
    set_scalar(x, TYPE_INT32, &constant.value);
    grow_frame_stack(20000);
    EXPECT_NE(main_level_frame, old_main);
    EXPECT_EQ(current_frame, main_level_frame);
    EXPECT_EQ(main_level_frame->locals[0].value.int32_value, 7);
}

// ---------------------------------------------------------------------------
// Compile on first call and calls from native code: real routine files in
// the session's routine path
// ---------------------------------------------------------------------------
class FrameSessionTest : public engine_test::SessionTest {};

TEST_F(FrameSessionTest, RoutinesWithoutCodeCompileOnTheirFirstCall) {
    // The file name spells the method SHAPE::AREA in lower case, with two underscores in place of
    // the colons.
    write("shape__area.pro", "pro shape::area\n  print, 'area'\nend\n");
    // Creating the header does not read the file. A code length of 0 means not yet compiled, and
    // compile_routine_on_demand fills in the same header.
    RoutineHeader* r = find_or_create_routine(sym("SHAPE::AREA"), user_procedures);
    EXPECT_EQ(r->code_length, 0);
    compile_routine_on_demand(r);
    EXPECT_GT(r->code_length, 0);
    EXPECT_NE(output.find("SHAPE::AREA"), std::string::npos) << output;

    // The record starts with only a name. Even when no source is found, a header is left in the
    // record with a length of 0, and no frame remains on the stack.
    CallRecord record{};
    record.name = sym("MISSING");
    EXPECT_EQ(unwind_code([&] { call_user_routine(&record); }), MC_ROUTINE_NOT_FOUND);
    ASSERT_NE(record.routine, nullptr);
    EXPECT_EQ(record.routine->code_length, 0);
    EXPECT_EQ(current_frame, main_level_frame);
}

TEST_F(FrameSessionTest, CallingUserCodeFromABuiltinKeepsTheBuiltinsCall) {
    // Both call builtins of their own; the second then fails.
    write("called_back.pro", "function called_back\n  x = sin(1.0)\n  return, 7\nend\n");
    write("called_back_fails.pro", "function called_back_fails\n  x = sin(1.0)\n  return, cb_no_such + 1\nend\n");
    VariableRecord** saved_top = operand_stack_top;
    // A stand-alone entry whose address marks the outer builtin. Both routines call sin, which
    // makes another builtin current, so the pointer has to be restored after the call.
    const BuiltinEntry builtin = {nullptr, "OUTER_BUILTIN", 0, 0, 0, 0};
    for (bool fails : {false, true}) {
        current_builtin = &builtin;
        call_is_function = 0;
        CallRecord record{};
        record.is_function = 1;
        record.name = sym(fails ? "CALLED_BACK_FAILS" : "CALLED_BACK");
        // The failure unwinds to the builtin's recovery point across the
        // routine's frame; the executor below would finish the unwind.
        int32_t code = 0;
        try {
            // Makes the recovery point that a builtin would have, so that the failure in the
            // routine arrives here as an UnwindSignal.
            RecoveryScope scope("builtin");
            call_user_routine(&record);
        } catch (UnwindSignal&) {
            code = last_message_state.last_code;
            // The routine's frame is still current at this point and is marked as entered from
            // native code. The mark is cleared and unwind_frames then removes the frame down to
            // the target that the failure set.
            ASSERT_TRUE(current_frame->native_entry);
            current_frame->native_entry = 0;
            unwind_frames(unwind_target_frame);
        }
        EXPECT_EQ(code, fails ? MC_UNDEFINED_VARIABLE : 0);
        ASSERT_NE(record.routine, nullptr);
        // The record keeps the header it found, the same one the function dictionary holds under
        // that name.
        EXPECT_EQ(record.routine, dictionary_find_symbol(user_functions, record.name));
        if (!fails) {
            ASSERT_NE(record.result, nullptr);
            // The literal 7 is a 16-bit integer in this language, hence the field that is read.
            EXPECT_EQ(record.result->value.int16_value, 7);
        }
        EXPECT_EQ(current_builtin, &builtin);
        EXPECT_EQ(call_is_function, 0u);
        EXPECT_EQ(operand_stack_top, saved_top);
        EXPECT_EQ(current_frame, main_level_frame);
    }
    // The entry is a local of this test, so the global pointer must not outlive it.
    current_builtin = nullptr;
}

TEST_F(FrameSessionTest, ResolveRoutineCompilesEachNamedRoutine) {
    write("grid_tools.pro", "function grid_tools\n  return, 1\nend\n");
    VariableRecord name = engine_test::string_scalar("grid_tools");
    VariableRecord flag = engine_test::int_scalar(1);
    VariableRecord* argv[2] = {&name, &flag};
    // The empty first entry makes the name positional, and the flag that follows is the value of
    // IS_FUNCTION.
    std::string list = keyword_list("|IS_FUNCTION");
    compile_named_routines_builtin(2, argv, list.c_str());
    // The name was given in lower case and is found in upper case. IS_FUNCTION sends it to the
    // function dictionary, and the procedure dictionary must stay without it.
    auto* routine = static_cast<RoutineHeader*>(dictionary_find_text(user_functions, "GRID_TOOLS"));
    ASSERT_NE(routine, nullptr);
    EXPECT_GT(routine->code_length, 0);
    EXPECT_EQ(dictionary_find_text(user_procedures, "GRID_TOOLS"), nullptr);
    // An integer in place of the name is refused before any compilation.
    VariableRecord number = engine_test::int_scalar(1);
    argv[0] = &number;
    EXPECT_EQ(unwind_code([&] { compile_named_routines_builtin(1, argv, nullptr); }), MC_MUST_BE_STRING);
}

// ---------------------------------------------------------------------------
// The message system's view of the frames
// ---------------------------------------------------------------------------
TEST_F(FramesTest, CaughtErrorsAreNotPrintedUpToACommandLineFrame) {
    RoutineHeader* r = routine("QUIET", {}, 1);
    VariableRecord catcher{};
    CallFrame* outer = call(r, {});
    CallFrame* inner = call(r, {});
    EXPECT_FALSE(suppress_caught_message(MSG_ERROR));
    outer->catch_variable = &catcher;
    EXPECT_TRUE(suppress_caught_message(MSG_ERROR));
    inner->running_command_line = 1;   // the walk stops at a command-line frame
    EXPECT_FALSE(suppress_caught_message(MSG_ERROR));
    uint8_t target[8] = {OP_END};
    // An I/O error target is a separate way to catch and applies to I/O messages. While the inner
    // frame runs a command line even that does not silence them.
    inner->io_error_target = target;
    EXPECT_FALSE(suppress_caught_message(MSG_IO_ERROR));
    inner->running_command_line = 0;
    // Without the outer catch, the inner frame's I/O target still silences I/O messages but no
    // others.
    outer->catch_variable = nullptr;
    EXPECT_TRUE(suppress_caught_message(MSG_IO_ERROR));
    EXPECT_FALSE(suppress_caught_message(MSG_ERROR));
}

// ---------------------------------------------------------------------------
// Frame builtins
// ---------------------------------------------------------------------------
TEST_F(FramesTest, CallReportsCountArgumentsKeywordsAndReferences) {
    // Three positional arguments and one keyword are passed. The method flag makes the first the
    // object, which leaves dx and dy, so the count is 2.
    RoutineHeader* method = routine("SHAPE::MOVE", {nullptr, nullptr, nullptr, "FAST"}, 4, ROUTINE_METHOD);
    VariableRecord self = int32_value(0), dx = int32_value(1), dy = int32_value(2), fast = int32_value(1);
    std::string list = keyword_list("|||FAST");
    call(method, {&self, &dx, &dy, &fast}, list.c_str());
    VariableRecord* count = argument_count_builtin(0, nullptr, nullptr);
    EXPECT_EQ(count->value.int16_value, 2) << "the object is not counted";
    release_temporary(count);
    leave();

    // ARG_PRESENT: a caller's variable reached the routine by reference.
    VariableRecord* x = main_variable("X");
    VariableRecord constant = int32_value(3);
    constant.flags = VAR_CONSTANT;
    RoutineHeader* r = routine("PRESENT", {nullptr, nullptr}, 2);
    CallFrame* f = call(r, {x, &constant});
    for (int i = 0; i < 2; ++i) {
        // The builtin receives the address of the parameter's pointer, as an argument vector of
        // one. X was bound by reference and gives 1; the constant was copied into the frame and
        // gives 0.
        VariableRecord* result = passed_by_reference_builtin(1, &f->parameters[i], nullptr);
        EXPECT_EQ(result->value.int16_value, i == 0 ? 1 : 0);
        release_temporary(result);
    }
    leave();
    // The main level has no caller, so nothing there can have been passed by reference.
    VariableRecord* at_main = passed_by_reference_builtin(1, &x, nullptr);
    EXPECT_EQ(at_main->value.int16_value, 0);
    release_temporary(at_main);

    // KEYWORD_SET
    VariableRecord undefined{}, zero_real{}, one_element{}, two = int32_value(2);
    zero_real.type = TYPE_FLOAT;
    one_element.type = TYPE_BYTE;
    int32_t n = 1;
    create_array(1, &n, &one_element, 1);
    struct Case { VariableRecord* value; int16_t expected; };
    for (Case c : {Case{&undefined, 0}, Case{&zero_real, 0}, Case{&one_element, 1}, Case{&two, 1}}) {
        VariableRecord* result = is_set_builtin(1, &c.value, nullptr);
        EXPECT_EQ(result->value.int16_value, c.expected);
        release_temporary(result);
    }
    free_variable_value(&one_element);
}

TEST_F(FramesTest, ErrorModeAndCatchSetTheCurrentFrame) {
    VariableRecord four = int32_value(4), two = int32_value(2);
    VariableRecord* argv[1] = {&two};
    error_mode_builtin(1, argv, nullptr);
    EXPECT_EQ(current_frame->error_mode, 2);
    argv[0] = &four;
    // Mode 4 is refused and the mode set before stays in force. A call without an argument returns
    // to mode 0.
    EXPECT_EQ(unwind_code([&] { error_mode_builtin(1, argv, nullptr); }), MC_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(current_frame->error_mode, 2);
    error_mode_builtin(0, nullptr, nullptr);
    EXPECT_EQ(current_frame->error_mode, 0);

    VariableRecord* code = main_variable("ERR");
    uint8_t after_call[8] = {OP_END};
    // A catch resumes after the call that established it, and the builtin takes that place from
    // current_call_pc. No code runs here, so the test has to provide it.
    current_call_pc = after_call;
    argv[0] = code;
    catch_builtin(1, argv, nullptr);
    EXPECT_EQ(current_frame->catch_variable, code);
    EXPECT_EQ(current_frame->catch_pc, after_call);
    // Establishing the catch also stores a 32-bit 0 in the variable, so code that tests it
    // afterwards sees no error yet.
    EXPECT_EQ(code->type, TYPE_INT32);
    EXPECT_EQ(code->value.int32_value, 0);
    std::string cancel = keyword_list("CANCEL");
    argv[0] = &two;
    // Here the argument is the value of the keyword CANCEL and not a variable to catch with.
    catch_builtin(1, argv, cancel.c_str());
    EXPECT_EQ(current_frame->catch_variable, nullptr);
    catch_builtin(0, nullptr, nullptr);
    // ABORT is tested on a catch that is in force, so the catch is set up again first.
    argv[0] = code;
    catch_builtin(1, argv, nullptr);
    std::string abort_list = keyword_list("ABORT");
    argv[0] = &two;
    EXPECT_EQ(unwind_code([&] { catch_builtin(1, argv, abort_list.c_str()); }), MC_CATCH_CANCELLED);
    EXPECT_EQ(current_frame->catch_variable, nullptr);
    four.flags = VAR_CONSTANT;   // only a named variable can catch
    argv[0] = &four;
    EXPECT_EQ(unwind_code([&] { catch_builtin(1, argv, nullptr); }), MC_MUST_BE_NAMED_VARIABLE);
    // The saved position is a local array of this test and must not stay in the global.
    current_call_pc = nullptr;
}

TEST_F(FramesTest, ExitAsksForConfirmationThenUnwindsToTheMainLevel) {
    // The hook answers with confirm_answer. The previous hook is kept and put back at the end.
    HookConfirmExit previous = set_hook_confirm_exit(confirm_exit_hook);
    RoutineHeader* r = routine("LEAVER", {}, 0);
    call(r, {});
    execution_mode = 0;
    confirm_answer = 0;
    exit_builtin(0, nullptr, nullptr);
    EXPECT_EQ(execution_mode, 0);
    EXPECT_EQ(frame_stack_depth, 2) << "a cancelled exit changes nothing";

    // The answer is still 0, so the exit can only go through if NO_CONFIRM keeps the hook from
    // deciding.
    confirm_answer = 0;
    VariableRecord flag = int32_value(1), status = int32_value(3);
    VariableRecord* argv[2] = {&flag, &status};
    std::string list = keyword_list("NO_CONFIRM|STATUS");
    // Typed in the routine, the statement is abandoned once the frames are
    // gone (its arguments went with them).
    bool abandoned = false;
    try {
        // STATUS carries 3 into exit_status. Mode 4 and the main-level frame as the current one
        // show that the exit had taken effect before the signal was thrown.
        exit_builtin(2, argv, list.c_str());
    } catch (UnwindSignal&) {
        abandoned = true;
    }
    EXPECT_TRUE(abandoned);
    EXPECT_EQ(execution_mode, 4);
    EXPECT_EQ(exit_status, 3);
    EXPECT_EQ(current_frame, main_level_frame);
    // The test caught the signal itself, so nothing else clears the pending target.
    unwind_target_frame = nullptr;
    set_hook_confirm_exit(previous);
    exit_status = 0;
}

TEST_F(FramesTest, DeletingAMainLevelVariableClosesTheGap) {
    VariableRecord* a = main_variable("A");
    main_variable("B");
    main_variable("C");
    // Slots 0, 1 and 2 get 1, 2 and 3 for A, B and C, so that a value can be followed to its new
    // slot.
    int32_t values[3] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) set_scalar(&main_level_frame->locals[i], TYPE_INT32, &values[i]);
    execution_mode = 0;
    VariableRecord* argv[1] = {a};
    delete_variables_builtin(1, argv, nullptr);
    EXPECT_EQ(execution_mode, 3) << "the running line stops";
    EXPECT_EQ(main_level_routine->variable_count, 2);
    EXPECT_EQ(main_level_frame->local_count, 2);
    // The main-level code goes away together with the slot, since code compiled earlier refers to
    // variables by the old slots. An OP_END at the start leaves a block that ends at once.
    EXPECT_EQ(main_level_routine->code_length, 0);
    EXPECT_EQ(main_level_routine->block[0], OP_END);
    EXPECT_EQ(main_level_variable_lookup("A"), nullptr);
    // B moves from slot 1 to 0 with its value 2, and C from slot 2 to 1 with 3. Looking them up by
    // name shows that the name entries were renumbered together with the values.
    for (auto [name, slot, value] : {std::tuple{"B", 0, 2}, std::tuple{"C", 1, 3}}) {
        VariableRecord* v = main_level_variable_lookup(name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(v, &main_level_frame->locals[slot]) << name;
        EXPECT_EQ(v->value.int32_value, value) << name;
    }
    // Only at the main level.
    RoutineHeader* r = routine("DELETER", {}, 0);
    call(r, {});
    VariableRecord* b = &main_level_frame->locals[0];
    argv[0] = b;
    // The variable belongs to the main level, but a routine is running, and that alone causes the
    // refusal. The count stays at 2.
    EXPECT_EQ(unwind_code([&] { delete_variables_builtin(1, argv, nullptr); }), MC_DELETE_BELOW_MAIN);
    EXPECT_EQ(main_level_routine->variable_count, 2);
}

}  // namespace
