// Heap variables: ids and their wrap-around, the bucket chains, creation by
// copy and by move, freeing, the validity builtin, the dereference checks,
// the names of heap ids, and the roots of the collector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/heap.h"
#include "core/builtins/heap_builtins.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// The message code an action unwinds with (0 when it returns).
template <typename Action> int32_t unwind_code(Action action) { return engine_test::fresh_unwind_code(action); }

using engine_test::sym;

using engine_test::int_scalar;
VariableRecord pointer_scalar(HeapId id) { return engine_test::numeric_scalar(TYPE_POINTER, id); }
VariableRecord* pointer_array(const std::vector<HeapId>& ids) {
    VariableRecord* t = new_temporary();
    t->type = TYPE_POINTER;
    int32_t dims[1] = {static_cast<int32_t>(ids.size())};
    ArrayDescriptor* d = create_array(1, dims, t, 4);
    std::memcpy(d->data, ids.data(), ids.size() * 4);
    return t;
}
HeapId new_pointer_to(int32_t value) {
    VariableRecord v = int_scalar(value);
    return heap_new_entry(TYPE_POINTER, &v, 0, MSG_ERROR)->id;
}
// Every id a value holds, in walk order.
std::vector<HeapId> walked_ids(VariableRecord* v, uint32_t kinds = HEAP_KINDS) {
    static std::vector<HeapId>* out;
    std::vector<HeapId> ids;
    out = &ids;
    walk_heap_refs(kinds, v, [](uint32_t, int32_t n, HeapId* run) {
        for (int32_t i = 0; i < n; ++i) out->push_back(run[i]);
    });
    return ids;
}
void collect(const char* keywords = nullptr, int32_t argc = 0, VariableRecord** argv = nullptr) {
    heap_collect(argc, argv, keywords);
}

void free_all_heap_variables() {
    for (HeapEntry*& bucket : heap_table.numbers.buckets)
        while (bucket != nullptr) heap_free_entry(bucket->id, &bucket, 0);
}

class HeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_test::set_up_heap_engine(false);
        free_all_heap_variables();
        saved_counter = heap_table.numbers.counter;
        saved_top = operand_stack_top;
        push_temporary_mark(&mark);
    }
    void TearDown() override {
        release_to_temporary_mark(&mark);
        operand_stack_top = saved_top;
        free_all_heap_variables();
        // Ids handed out later stay above every id used so far, so that
        // values left over anywhere never name a new heap variable.
        static uint32_t highest = 0;
        if (!heap_table.numbers.wrapped && heap_table.numbers.counter > highest) highest = heap_table.numbers.counter;
        if (saved_counter > highest) highest = saved_counter;
        heap_table.numbers.counter = highest;
        heap_table.numbers.wrapped = 0;
    }
    // Tests of the id sequence start it again.
    void restart_ids() {
        heap_table.numbers.counter = 0;
        heap_table.numbers.wrapped = 0;
    }
    VariableRecord** saved_top = nullptr;
    uint32_t saved_counter = 0;
    TemporaryNode mark{};
};

TEST_F(HeapTest, IdsStartAtOneAndBucketsKeepDescendingOrder) {
    restart_ids();
    HeapId first = new_pointer_to(1);
    EXPECT_EQ(first, 1u);
    for (int32_t i = 2; i <= 1694; ++i) new_pointer_to(i);
    EXPECT_EQ(heap_table.pointer_count, 1694);
    EXPECT_EQ(heap_table.entry_count, 1694);
    // Ids 1 and 1694 share bucket 1; the chain holds 1694 first.
    HeapEntry* chain = heap_table.numbers.buckets[1];
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->id, 1694u);
    ASSERT_NE(chain->next, nullptr);
    EXPECT_EQ(chain->next->id, 1u);
    EXPECT_EQ(chain->next->next, nullptr);
    EXPECT_EQ(heap_find(1)->value.value.int32_value, 1);
    EXPECT_EQ(heap_find(1694)->value.value.int32_value, 1694);
    EXPECT_EQ(heap_find(1695), nullptr);
    EXPECT_EQ(heap_find(0), nullptr);
}

TEST_F(HeapTest, IdCounterNeverGivesZeroAndSkipsLiveIdsAfterWrapping) {
    restart_ids();
    HeapId one = new_pointer_to(10);    // id 1 stays live
    HeapId two = new_pointer_to(20);    // id 2 is freed again
    heap_free_entry(two, nullptr, 0);
    heap_table.numbers.counter = 0xFFFFFFFEu;
    EXPECT_EQ(new_pointer_to(1), 0xFFFFFFFFu);
    EXPECT_EQ(heap_table.numbers.wrapped, 0);
    // Past the top: 0 is never handed out and the live id 1 is skipped.
    EXPECT_EQ(new_pointer_to(2), 2u);
    EXPECT_EQ(heap_table.numbers.wrapped, 1);
    EXPECT_EQ(new_pointer_to(3), 3u);
    EXPECT_EQ(heap_find(one)->value.value.int32_value, 10);
    EXPECT_EQ(heap_table.entry_count, 4);
}

TEST_F(HeapTest, NewEntriesCopyMoveOrStayUndefined) {
    // Copy: a named string stays as it was.
    VariableRecord named{};
    named.type = TYPE_STRING;
    string_set(&named.value.string, "kept");
    named.flags = VAR_DYNAMIC;
    HeapEntry* copy = heap_new_entry(TYPE_POINTER, &named, 0, MSG_ERROR);
    EXPECT_EQ(named.type, TYPE_STRING);
    EXPECT_STREQ(copy->value.value.string.text, "kept");
    EXPECT_NE(copy->value.value.string.text, named.value.string.text);
    // Move: the source is left undefined.
    HeapEntry* moved = heap_new_entry(TYPE_POINTER, &named, 1, MSG_ERROR);
    EXPECT_EQ(named.type, TYPE_UNDEFINED);
    EXPECT_STREQ(moved->value.value.string.text, "kept");
    // A temporary is always moved.
    VariableRecord* t = new_string_temporary("temp");
    HeapEntry* from_temporary = heap_new_entry(TYPE_POINTER, t, 0, MSG_ERROR);
    EXPECT_EQ(t->type, TYPE_UNDEFINED);
    EXPECT_STREQ(from_temporary->value.value.string.text, "temp");
    release_temporary(t);
    // A constant is never taken apart, even when a move is asked for.
    VariableRecord constant = int_scalar(5);
    constant.flags = VAR_CONSTANT;
    HeapEntry* from_constant = heap_new_entry(TYPE_POINTER, &constant, 1, MSG_ERROR);
    EXPECT_EQ(constant.type, TYPE_INT32);
    EXPECT_EQ(from_constant->value.flags & VAR_CONSTANT, 0);
    // Nothing, or an undefined value, gives an undefined heap variable.
    VariableRecord undefined{};
    EXPECT_EQ(heap_new_entry(TYPE_POINTER, &undefined, 0, MSG_ERROR)->value.type, TYPE_UNDEFINED);
    EXPECT_EQ(heap_new_entry(TYPE_OBJECT, nullptr, 0, MSG_ERROR)->flags & HEAP_KINDS, HEAP_OBJECT);
    EXPECT_EQ(heap_table.pointer_count, 5);
    EXPECT_EQ(heap_table.object_count, 1);
}

TEST_F(HeapTest, FreeingCountsOnceAndRefusesWhatIsNotThere) {
    HeapId a = new_pointer_to(1);
    HeapId b = new_pointer_to(2);
    // Two copies of one pointer and a stale one: freed once, the rest skipped.
    VariableRecord p1 = pointer_scalar(a), p2 = pointer_scalar(a), null_pointer = pointer_scalar(0);
    VariableRecord* args[] = {&p1, &p2, &null_pointer};
    free_pointers_builtin(3, args, nullptr);
    EXPECT_EQ(heap_find(a), nullptr);
    EXPECT_EQ(heap_table.pointer_count, 1);
    // A non-pointer argument is refused after the earlier ones were freed.
    VariableRecord pb = pointer_scalar(b), number = int_scalar(3);
    VariableRecord* mixed[] = {&pb, &number};
    EXPECT_EQ(unwind_code([&] { free_pointers_builtin(2, mixed, nullptr); }), MC_MUST_BE_POINTER);
    EXPECT_EQ(heap_find(b), nullptr);
    EXPECT_EQ(heap_table.entry_count, 0);
    // Freeing an id that is not in the table by id is an internal error.
    EXPECT_EQ(unwind_code([&] { heap_free_entry(b, nullptr, 0); }), MC_INTERNAL_ERROR);
    EXPECT_EQ(unwind_code([&] { heap_find_checked(b, MSG_ERROR); }), MC_NO_HEAP_VARIABLE);
}

TEST_F(HeapTest, FreeingAPointerThatHoldsItselfIsSafe) {
    HeapId a = new_pointer_to(0);
    HeapEntry* entry = heap_find(a);
    VariableRecord self = pointer_scalar(a);
    copy_variable(&self, &entry->value);
    // The argument is the heap variable's own value.
    VariableRecord* args[] = {&entry->value};
    free_pointers_builtin(1, args, nullptr);
    EXPECT_EQ(heap_find(a), nullptr);
}

TEST_F(HeapTest, ValidityBuiltin) {
    // No live pointers: the null pointer scalar.
    VariableRecord* none = pointer_valid_builtin(0, nullptr, nullptr);
    EXPECT_EQ(none->type, TYPE_POINTER);
    EXPECT_FALSE(is_array(none));
    EXPECT_EQ(none->value.heap_id, 0u);

    HeapId a = new_pointer_to(1);
    HeapId b = new_pointer_to(2);
    HeapId gone = new_pointer_to(3);
    heap_free_entry(gone, nullptr, 0);
    HeapId object = heap_new_entry(TYPE_OBJECT, nullptr, 0, MSG_ERROR)->id;

    VariableRecord* all = pointer_valid_builtin(0, nullptr, nullptr);
    EXPECT_EQ(walked_ids(all), (std::vector<HeapId>{a, b}));

    VariableRecord* ids = pointer_array({a, gone, 0, b});
    VariableRecord* args[] = {ids};
    VariableRecord* flags = pointer_valid_builtin(1, args, nullptr);
    ASSERT_EQ(flags->type, TYPE_BYTE);
    const uint8_t* f = static_cast<const uint8_t*>(flags->value.array.descriptor->data);
    EXPECT_EQ(std::vector<int>(f, f + 4), (std::vector<int>{1, 0, 0, 1}));

    // Cast: live ids kept, others 0; integers name live pointers only.
    VariableRecord* cast_args[] = {ids, nullptr};
    VariableRecord one = int_scalar(1);
    cast_args[1] = &one;
    VariableRecord* cast = pointer_valid_builtin(2, cast_args, "\0CAST\0");
    EXPECT_EQ(walked_ids(cast), (std::vector<HeapId>{a, 0, 0, b}));
    VariableRecord number = int_scalar(static_cast<int32_t>(object));
    VariableRecord* number_args[] = {&number, &one};
    VariableRecord* from_number = pointer_valid_builtin(2, number_args, "\0CAST\0");
    EXPECT_EQ(from_number->value.heap_id, 0u);   // an object's id is no pointer
    number = int_scalar(static_cast<int32_t>(b));
    from_number = pointer_valid_builtin(2, number_args, "\0CAST\0");
    EXPECT_EQ(from_number->type, TYPE_POINTER);
    EXPECT_EQ(from_number->value.heap_id, b);

    // The count keyword receives the number of live pointers.
    VariableRecord count{};
    VariableRecord* count_args[] = {&count};
    pointer_valid_builtin(1, count_args, "COUNT\0");
    EXPECT_EQ(count.type, TYPE_INT32);
    EXPECT_EQ(count.value.int32_value, 2);
}

TEST_F(HeapTest, DereferenceAndNames) {
    HeapId object = heap_new_entry(TYPE_OBJECT, nullptr, 0, MSG_ERROR)->id;
    HeapId pointer = new_pointer_to(4);
    VariableRecord live{};
    live.type = TYPE_OBJECT;
    live.value.heap_id = object;
    EXPECT_EQ(object_deref(&live), &heap_find(object)->value);

    struct Case {
        const char* what;
        VariableRecord value;
        int32_t code;
    };
    VariableRecord null_object{}, stale{}, wrong{}, of_pointer{};
    null_object.type = stale.type = of_pointer.type = TYPE_OBJECT;
    stale.value.heap_id = 999999;
    of_pointer.value.heap_id = pointer;
    wrong = pointer_scalar(pointer);
    std::vector<Case> cases = {
        {"not an object reference", wrong, MC_MUST_BE_OBJECT},
        {"null object", null_object, MC_NULL_OBJECT},
        {"stale id", stale, MC_NO_HEAP_VARIABLE},
        {"a pointer's id", of_pointer, MC_NO_HEAP_VARIABLE},
    };
    for (Case& c : cases)
        EXPECT_EQ(unwind_code([&] { object_deref(&c.value); }), c.code) << c.what;
    VariableRecord* array = new_temporary();
    array->type = TYPE_OBJECT;
    int32_t dims[1] = {2};
    create_array(1, dims, array, 4);
    EXPECT_EQ(unwind_code([&] { object_deref(array); }), MC_OBJECT_NOT_SCALAR);

    // Names: null texts, the pointer form, the object form with its class.
    EXPECT_STREQ(heap_var_name(0, 1, 1), "<null pointer>");
    EXPECT_STREQ(heap_var_name(0, 0, 1), "<null object>");
    EXPECT_EQ(std::string(heap_var_name(pointer, 1, 1)), "<pointer " + std::to_string(pointer) + ">");
    EXPECT_EQ(std::string(heap_var_name(object, 0, 0)), "<object " + std::to_string(object) + ">");
    EXPECT_EQ(heap_entry_of_value(&heap_find(pointer)->value), heap_find(pointer));
    EXPECT_EQ(heap_entry_of_value(&live), nullptr);
}

TEST_F(HeapTest, WalksFollowStructuresTagByTag) {
    FieldSpec fields[] = {{"N", nullptr, TYPE_INT32, 0},
                          {"P", nullptr, TYPE_POINTER, 0},
                          {"O", nullptr, TYPE_OBJECT, 0},
                          {nullptr, nullptr, 0, 0}};
    StructureDefinition* definition = define_structure("HEAP_WALK_PAIR", fields);
    ASSERT_NE(definition, nullptr);
    VariableRecord* s = nullptr;
    int32_t dims[1] = {2};
    auto* data = static_cast<uint8_t*>(create_structure_variable(definition, 1, dims, &s, 1));
    VariableRecord* p = nullptr;
    VariableRecord* o = nullptr;
    structure_tag_offset(definition, "P", MSG_ERROR, &p);
    int32_t po = structure_tag_offset(definition, "P", MSG_ERROR, nullptr);
    int32_t oo = structure_tag_offset(definition, "O", MSG_ERROR, &o);
    HeapId ids[4] = {11, 12, 21, 22};
    std::memcpy(data + po, &ids[0], 4);
    std::memcpy(data + oo, &ids[1], 4);
    std::memcpy(data + definition->element_length + po, &ids[2], 4);
    std::memcpy(data + definition->element_length + oo, &ids[3], 4);
    EXPECT_EQ(walked_ids(s), (std::vector<HeapId>{11, 12, 21, 22}));
    EXPECT_EQ(walked_ids(s, HEAP_POINTER), (std::vector<HeapId>{11, 21}));
    VariableRecord number = int_scalar(7);
    EXPECT_TRUE(walked_ids(&number).empty());
    release_temporary(s);
}

TEST_F(HeapTest, CollectorFreesWhatNothingReaches) {
    // A cycle of two pointers that nothing else reaches.
    HeapId a = new_pointer_to(0);
    HeapId b = new_pointer_to(0);
    VariableRecord to_b = pointer_scalar(b), to_a = pointer_scalar(a);
    copy_variable(&to_b, &heap_find(a)->value);
    copy_variable(&to_a, &heap_find(b)->value);
    // A chain held by a common-block variable that is not the block's first.
    // (a name no program can spell: the language tests that run in this
    // process have common blocks of their own)
    CommonBlock* block = find_or_create_common(sym("heap collector block"), 3, 1);
    ASSERT_NE(block, nullptr);
    HeapId inner = new_pointer_to(5);
    VariableRecord to_inner = pointer_scalar(inner);
    HeapId outer = heap_new_entry(TYPE_POINTER, &to_inner, 0, MSG_ERROR)->id;
    VariableRecord to_outer = pointer_scalar(outer);
    copy_variable(&to_outer, &block->variables[2]);

    collect();
    EXPECT_EQ(heap_find(a), nullptr);
    EXPECT_EQ(heap_find(b), nullptr);
    EXPECT_NE(heap_find(outer), nullptr);
    EXPECT_NE(heap_find(inner), nullptr);

    free_variable_value(&block->variables[2]);
    collect();
    EXPECT_EQ(heap_table.entry_count, 0);
}

TEST_F(HeapTest, CollectorKeepsWhatRunningCodeReaches) {
    // Held only by a temporary (an expression result).
    HeapId by_temporary = new_pointer_to(1);
    VariableRecord* t = new_temporary();
    t->type = TYPE_POINTER;
    t->value.heap_id = by_temporary;
    // Held only by an operand-stack entry that is no temporary.
    HeapId by_stack = new_pointer_to(2);
    VariableRecord on_stack = pointer_scalar(by_stack);
    // A heap variable whose own record is on the operand stack (a
    // dereferenced pointer whose pointer is gone).
    HeapId dereferenced = new_pointer_to(3);
    operand_stack_storage[1] = &on_stack;
    operand_stack_storage[2] = &heap_find(dereferenced)->value;
    operand_stack_top = operand_stack_storage + 2;
    // Held by a main-level local.
    HeapId by_local = new_pointer_to(4);
    VariableRecord* local = add_frame_local();
    ASSERT_NE(local, nullptr);
    VariableRecord to_local = pointer_scalar(by_local);
    copy_variable(&to_local, local);

    collect();
    for (HeapId id : {by_temporary, by_stack, dereferenced, by_local})
        EXPECT_NE(heap_find(id), nullptr) << "id " << id;

    release_temporary(t);
    operand_stack_top = operand_stack_storage;
    free_variable_value(local);
    collect();
    EXPECT_EQ(heap_table.entry_count, 0);
}

TEST_F(HeapTest, CollectorKindsAndReachabilityAcrossKinds) {
    // An object reachable only through a pointer survives when only objects
    // are collected, and when both kinds are.
    HeapId object = heap_new_entry(TYPE_OBJECT, nullptr, 0, MSG_ERROR)->id;
    VariableRecord to_object{};
    to_object.type = TYPE_OBJECT;
    to_object.value.heap_id = object;
    HeapId pointer = heap_new_entry(TYPE_POINTER, &to_object, 0, MSG_ERROR)->id;
    VariableRecord* t = new_temporary();
    t->type = TYPE_POINTER;
    t->value.heap_id = pointer;
    VariableRecord on{};
    on.type = TYPE_INT16;
    on.value.int16_value = 1;
    VariableRecord* obj_only[] = {&on};
    collect("OBJ\0", 1, obj_only);
    EXPECT_NE(heap_find(object), nullptr);
    collect();
    EXPECT_NE(heap_find(object), nullptr);
    // Unreachable: collecting pointers only leaves the object.
    release_temporary(t);
    collect("PTR\0", 1, obj_only);
    EXPECT_EQ(heap_find(pointer), nullptr);
    EXPECT_NE(heap_find(object), nullptr);
    collect();
    EXPECT_EQ(heap_find(object), nullptr);
}

}  // namespace
