// The numbered handle tree: numbering and its wrap-around, the positions of
// new and moved handles, freeing whole subtrees (also very deep ones), the
// value builtin's copy and move forms, the queries, and handle values as
// roots of the heap collector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/code_strings.h"
#include "core/runtime/handles.h"
#include "core/builtins/handle_builtins.h"
#include "core/runtime/heap.h"
#include "core/builtins/heap_builtins.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/compiler/emit.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::int_scalar;

template <typename Action> int32_t unwind_code(Action action) { return engine_test::fresh_unwind_code(action); }

VariableRecord* int_array(const std::vector<int32_t>& values) {
    return engine_test::fill_array(new_temporary(), TYPE_INT32, values);
}

std::vector<int32_t> int_elements(VariableRecord* v) {
    int32_t count = 0;
    void* data = nullptr;
    get_elements(v, &count, &data, 1);
    const int32_t* p = static_cast<const int32_t*>(data);
    return std::vector<int32_t>(p, p + count);
}

// A builtin call: positional arguments, then keywords (sorted by name, as
// calls pass them).
using Keyword = std::pair<const char*, VariableRecord*>;
VariableRecord* call(BuiltinRoutine routine, std::vector<VariableRecord*> positional,
                     std::vector<Keyword> keywords = {}) {
    std::sort(keywords.begin(), keywords.end(),
              [](const Keyword& a, const Keyword& b) { return std::strcmp(a.first, b.first) < 0; });
    std::vector<VariableRecord*> argv = positional;
    std::string names(positional.size(), '\0');
    for (const Keyword& k : keywords) {
        argv.push_back(k.second);
        names += k.first;
        names += '\0';
    }
    return routine(static_cast<int32_t>(argv.size()), argv.data(), keywords.empty() ? nullptr : names.c_str());
}

VariableRecord one_value = int_scalar(1);
VariableRecord* on() { return &one_value; }

uint32_t create(std::vector<VariableRecord*> positional = {}, std::vector<Keyword> keywords = {}) {
    VariableRecord* result = call(tree_node_new_builtin, positional, keywords);
    EXPECT_EQ(result->type, TYPE_INT32);
    return static_cast<uint32_t>(result->value.int32_value);
}

uint32_t create_under(uint32_t reference, std::vector<Keyword> keywords = {}) {
    VariableRecord r = int_scalar(static_cast<int32_t>(reference));
    return create({&r}, keywords);
}

void move(uint32_t reference, uint32_t handle, std::vector<Keyword> keywords = {}) {
    VariableRecord r = int_scalar(static_cast<int32_t>(reference));
    VariableRecord h = int_scalar(static_cast<int32_t>(handle));
    call(tree_node_move_builtin, {&r, &h}, keywords);
}

void free_handle(uint32_t handle) {
    VariableRecord h = int_scalar(static_cast<int32_t>(handle));
    call(tree_node_free_builtin, {&h});
}

std::vector<int32_t> query(std::vector<int32_t> numbers, const char* keyword = nullptr) {
    VariableRecord* argument = int_array(numbers);
    std::vector<Keyword> keywords;
    if (keyword) keywords.push_back({keyword, on()});
    return int_elements(call(tree_node_valid_builtin, {argument}, keywords));
}

std::vector<int32_t> children(uint32_t handle) {
    std::vector<int32_t> out;
    for (HandleEntry* c = handle_find(handle, 1)->first_child; c; c = c->next_sibling)
        out.push_back(static_cast<int32_t>(c->number));
    return out;
}

class HandlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        create_global_dictionaries();
        intern_fixed_names();
        frames_initialise();
        heap_initialise();
        handle_reset();
        push_temporary_mark(&mark);
    }
    void TearDown() override {
        handle_reset();
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        release_to_temporary_mark(&mark);
    }
    TemporaryNode mark{};
};

TEST_F(HandlesTest, NumbersStartAtOneNeverGiveZeroAndSkipNumbersInUseAfterWrapping) {
    EXPECT_EQ(create(), 1u);
    EXPECT_EQ(create(), 2u);
    EXPECT_EQ(create(), 3u);
    handle_table.numbers.counter = UINT32_MAX - 1;
    EXPECT_EQ(create(), UINT32_MAX);
    // 0 is never handed out, and 1 .. 3 are still in use.
    EXPECT_EQ(create(), 4u);
    EXPECT_EQ(handle_table.numbers.wrapped, 1);
    free_handle(2);
    handle_table.numbers.counter = 1;
    EXPECT_EQ(create(), 2u);
    EXPECT_EQ(create(), 5u);
    for (uint32_t n : {1u, 2u, 3u, 4u, 5u, UINT32_MAX}) EXPECT_NE(handle_find(n, 0), nullptr) << n;
    // 422 shares the bucket of 1 (421 buckets): both stay found.
    handle_table.numbers.counter = 421;
    EXPECT_EQ(create(), 422u);
    EXPECT_EQ(handle_find(422, 0)->number, 422u);
    EXPECT_EQ(handle_find(1, 0)->number, 1u);
    EXPECT_EQ(handle_find(843, 0), nullptr);
}

TEST_F(HandlesTest, NewHandlesTakeTheirPlaceByPosition) {
    struct Case {
        const char* keyword;   // null: the default
        std::vector<int32_t> order;   // of the three children made (1st, 2nd, 3rd)
    };
    const Case cases[] = {
        {nullptr, {0, 1, 2}},
        {"LAST_CHILD", {0, 1, 2}},
        {"FIRST_CHILD", {2, 1, 0}},
    };
    for (const Case& c : cases) {
        uint32_t parent = create();
        std::vector<int32_t> made;
        for (int i = 0; i < 3; ++i) {
            std::vector<Keyword> keywords;
            if (c.keyword) keywords.push_back({c.keyword, on()});
            made.push_back(static_cast<int32_t>(create_under(parent, keywords)));
        }
        std::vector<int32_t> expected;
        for (int32_t i : c.order) expected.push_back(made[static_cast<size_t>(i)]);
        EXPECT_EQ(children(parent), expected) << (c.keyword ? c.keyword : "default");
        EXPECT_EQ(query({static_cast<int32_t>(parent)}, "NUM_CHILDREN"), std::vector<int32_t>{3});
    }
    // A sibling goes right after its reference, under the same parent.
    uint32_t parent = create();
    uint32_t a = create_under(parent);
    uint32_t b = create_under(parent);
    uint32_t s = create_under(a, {{"SIBLING", on()}});
    EXPECT_EQ(children(parent), (std::vector<int32_t>{int32_t(a), int32_t(s), int32_t(b)}));
    EXPECT_EQ(query({int32_t(s)}, "PARENT"), std::vector<int32_t>{int32_t(parent)});
    // Two position switches together are no position: the last child.
    uint32_t c = create_under(parent, {{"FIRST_CHILD", on()}, {"SIBLING", on()}});
    EXPECT_EQ(children(parent).back(), int32_t(c));
}

TEST_F(HandlesTest, TopLevelHandlesAndTheirRefusals) {
    uint32_t top = create();
    // Without a reference the sibling position makes a top-level handle first.
    uint32_t first = create({}, {{"SIBLING", on()}});
    EXPECT_EQ(handle_table.root.first_child->number, first);
    EXPECT_EQ(handle_find(first, 1)->parent, &handle_table.root);
    EXPECT_EQ(query({int32_t(first), int32_t(top)}, "PARENT"), (std::vector<int32_t>{0, 0}));
    // Top-level handles report no siblings.
    EXPECT_EQ(query({int32_t(first)}, "SIBLING"), std::vector<int32_t>{0});

    const int32_t records = handle_table.records_in_use;
    EXPECT_EQ(unwind_code([&] { create_under(0); }), MC_NO_SUCH_HANDLE);
    EXPECT_EQ(unwind_code([&] { create_under(777); }), MC_NO_SUCH_HANDLE);
    EXPECT_EQ(unwind_code([&] { create_under(top, {{"SIBLING", on()}}); }), MC_TOP_LEVEL_SIBLING);
    EXPECT_EQ(handle_table.records_in_use, records);   // refused before anything changed
}

TEST_F(HandlesTest, FreeingAHandleFreesItsWholeSubtree) {
    uint32_t keep = create();
    uint32_t top = create();
    uint32_t a = create_under(top);
    uint32_t b = create_under(a);
    uint32_t c = create_under(b);
    uint32_t d = create_under(a);
    VariableRecord* text = new_string_temporary("a value that owns memory");
    uint32_t e = create_under(c, {{"VALUE", text}});
    const int32_t bytes = memory_counters.bytes_in_use;
    const int32_t records = handle_table.records_in_use;

    free_handle(a);
    EXPECT_EQ(handle_table.records_in_use, records - 5);
    EXPECT_LT(memory_counters.bytes_in_use, bytes);   // the string went with its handle
    EXPECT_EQ(query({int32_t(top), int32_t(a), int32_t(b), int32_t(c), int32_t(d), int32_t(e), int32_t(keep)}),
              (std::vector<int32_t>{1, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(query({int32_t(top)}, "FIRST_CHILD"), std::vector<int32_t>{0});
    for (const char* q : {"FIRST_CHILD", "SIBLING", "NUM_CHILDREN", "PARENT"})
        EXPECT_EQ(unwind_code([&] { query({int32_t(b)}, q); }), MC_NO_SUCH_HANDLE) << q;
    EXPECT_EQ(unwind_code([&] { free_handle(a); }), MC_NO_SUCH_HANDLE);

    // A chain far deeper than any call stack is freed as well.
    uint32_t chain = create();
    uint32_t last = chain;
    for (int i = 0; i < 200000; ++i) last = create_under(last);
    free_handle(chain);
    EXPECT_EQ(query({int32_t(chain), int32_t(last), int32_t(keep)}), (std::vector<int32_t>{0, 0, 1}));
    EXPECT_EQ(handle_table.records_in_use, records - 5);
}

TEST_F(HandlesTest, MovingKeepsTheTreeSound) {
    uint32_t a = create();
    uint32_t child = create_under(a);
    uint32_t grandchild = create_under(child);
    // Under itself or under its own descendants: refused, nothing changes.
    EXPECT_EQ(unwind_code([&] { move(grandchild, a); }), MC_HANDLE_UNDER_ITSELF);
    EXPECT_EQ(unwind_code([&] { move(a, a); }), MC_HANDLE_UNDER_ITSELF);
    EXPECT_EQ(unwind_code([&] { move(a, child, {{"SIBLING", on()}}); }), MC_TOP_LEVEL_SIBLING);
    EXPECT_EQ(unwind_code([&] { move(999, child); }), MC_NO_SUCH_HANDLE);
    EXPECT_EQ(children(a), std::vector<int32_t>{int32_t(child)});

    // To the top level with reference 0: its descendants go with it, its
    // parent is the hidden root, and it can be freed afterwards.
    move(0, child);
    EXPECT_EQ(children(a), std::vector<int32_t>{});
    HandleEntry* moved = handle_find(child, 1);
    EXPECT_EQ(moved->parent, &handle_table.root);
    HandleEntry* last_top = handle_table.root.first_child;
    while (last_top->next_sibling) last_top = last_top->next_sibling;
    EXPECT_EQ(last_top, moved);   // the default position: the last top-level handle
    EXPECT_EQ(query({int32_t(child), int32_t(grandchild)}, "PARENT"), (std::vector<int32_t>{0, int32_t(child)}));
    // The sibling position with the top level as reference is the first child.
    uint32_t b = create();
    move(0, b, {{"SIBLING", on()}});
    EXPECT_EQ(handle_table.root.first_child->number, b);
    free_handle(child);
    EXPECT_EQ(query({int32_t(child), int32_t(grandchild), int32_t(a), int32_t(b)}),
              (std::vector<int32_t>{0, 0, 1, 1}));

    // Back under a handle, as first child of a parent that has children.
    uint32_t p = create();
    uint32_t x = create_under(p);
    move(p, b, {{"FIRST_CHILD", on()}});
    EXPECT_EQ(children(p), (std::vector<int32_t>{int32_t(b), int32_t(x)}));
    EXPECT_EQ(query({int32_t(b)}, "SIBLING"), std::vector<int32_t>{int32_t(x)});
}

TEST_F(HandlesTest, ValuesAreCopiedOrMovedInAndOut) {
    uint32_t h = create();
    VariableRecord handle = int_scalar(static_cast<int32_t>(h));
    VariableRecord out{};
    VariableRecord original{};
    copy_variable(new_string_temporary("kept"), &original);

    // Set by copy: the variable keeps its value.
    call(tree_node_value_builtin, {&handle, &original}, {{"SET", on()}});
    EXPECT_EQ(original.type, TYPE_STRING);
    call(tree_node_value_builtin, {&handle, &out});
    ASSERT_EQ(out.type, TYPE_STRING);
    EXPECT_STREQ(out.value.string.text, "kept");
    EXPECT_NE(out.value.string.text, original.value.string.text);
    EXPECT_EQ(handle_find(h, 1)->value.type, TYPE_STRING);

    // Get with NO_COPY empties the handle; getting it again leaves the
    // variable undefined.
    call(tree_node_value_builtin, {&handle, &out}, {{"NO_COPY", on()}});
    EXPECT_EQ(out.type, TYPE_STRING);
    EXPECT_EQ(handle_find(h, 1)->value.type, TYPE_UNDEFINED);
    call(tree_node_value_builtin, {&handle, &out});
    EXPECT_EQ(out.type, TYPE_UNDEFINED);

    // Set with NO_COPY takes the variable's value; an undefined variable
    // empties the handle.
    call(tree_node_value_builtin, {&handle, &original}, {{"NO_COPY", on()}, {"SET", on()}});
    EXPECT_EQ(original.type, TYPE_UNDEFINED);
    EXPECT_EQ(handle_find(h, 1)->value.type, TYPE_STRING);
    call(tree_node_value_builtin, {&handle, &original}, {{"SET", on()}});
    EXPECT_EQ(handle_find(h, 1)->value.type, TYPE_UNDEFINED);

    // A temporary is no place to get a value into.
    VariableRecord* temporary = new_temporary();
    EXPECT_EQ(unwind_code([&] { call(tree_node_value_builtin, {&handle, temporary}); }),
              MC_STORE_INTO_EXPRESSION);
    // The value keyword of the creation: a temporary value is taken over.
    VariableRecord* array = int_array({4, 5, 6});
    uint32_t with_value = create({}, {{"VALUE", array}});
    VariableRecord with = int_scalar(static_cast<int32_t>(with_value));
    EXPECT_EQ(array->type, TYPE_UNDEFINED);
    call(tree_node_value_builtin, {&with, &out});
    EXPECT_EQ(int_elements(&out), (std::vector<int32_t>{4, 5, 6}));
    free_variable_value(&out);
}

TEST_F(HandlesTest, QueriesConvertTheirArgumentAndReuseATemporary) {
    uint32_t a = create();
    VariableRecord* numbers = int_array({int32_t(a), 0, -5, 12345});
    void* storage = numbers->value.array.descriptor->data;
    VariableRecord* result = call(tree_node_valid_builtin, {numbers});
    EXPECT_EQ(result, numbers);
    EXPECT_EQ(result->value.array.descriptor->data, storage);
    EXPECT_EQ(int_elements(result), (std::vector<int32_t>{1, 0, 0, 0}));

    // A named float array is converted and left as it was.
    VariableRecord named{};
    named.type = TYPE_FLOAT;
    int32_t dims[2] = {2, 1};
    ArrayDescriptor* d = create_array(2, dims, &named, 4);
    static_cast<float*>(d->data)[0] = static_cast<float>(a);
    static_cast<float*>(d->data)[1] = 3.5f;
    VariableRecord* converted = call(tree_node_valid_builtin, {&named});
    EXPECT_NE(converted, &named);
    EXPECT_EQ(converted->type, TYPE_INT32);
    EXPECT_EQ(int_elements(converted), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(named.type, TYPE_FLOAT);
    free_variable_value(&named);

    // A scalar gives a scalar.
    VariableRecord scalar = int_scalar(static_cast<int32_t>(a));
    VariableRecord* answer = call(tree_node_valid_builtin, {&scalar}, {{"NUM_CHILDREN", on()}});
    EXPECT_FALSE(is_array(answer));
    EXPECT_EQ(answer->value.int32_value, 0);

    struct Refusal {
        const char* what;
        std::vector<Keyword> keywords;
        int32_t code;
    };
    VariableRecord undefined{};
    VariableRecord file{};
    file.type = TYPE_INT32;
    file.flags = VAR_FILE_ASSOCIATED;
    const Refusal refusals[] = {
        {"two queries", {{"PARENT", on()}, {"SIBLING", on()}}, MC_CONFLICTING_KEYWORDS},
        {"the valid query and another", {{"NUM_CHILDREN", on()}, {"VALID_ID", on()}}, MC_CONFLICTING_KEYWORDS},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(unwind_code([&] { call(tree_node_valid_builtin, {&scalar}, r.keywords); }), r.code) << r.what;
    EXPECT_EQ(unwind_code([&] { call(tree_node_valid_builtin, {&undefined}); }), MC_UNDEFINED_VARIABLE);
    EXPECT_EQ(unwind_code([&] { call(tree_node_valid_builtin, {&file}); }), MC_FILE_ASSOCIATED_REFUSED);
}

TEST_F(HandlesTest, HandleValuesKeepHeapVariablesAlive) {
    VariableRecord target = int_scalar(9);
    HeapEntry* entry = heap_new_entry(TYPE_POINTER, &target, 0, MSG_ERROR);
    const HeapId id = entry->id;
    VariableRecord* pointer = new_temporary();
    pointer->type = TYPE_POINTER;
    pointer->value.heap_id = id;
    uint32_t h = create({}, {{"VALUE", pointer}});

    std::vector<HeapId> seen;
    static std::vector<HeapId>* out;
    out = &seen;
    visit_handle_values(HEAP_KINDS, [](uint32_t, int32_t n, HeapId* ids) {
        for (int32_t i = 0; i < n; ++i) out->push_back(ids[i]);
    });
    EXPECT_EQ(seen, std::vector<HeapId>{id});

    heap_collect(0, nullptr, nullptr);
    EXPECT_NE(heap_find(id), nullptr);
    free_handle(h);
    heap_collect(0, nullptr, nullptr);
    EXPECT_EQ(heap_find(id), nullptr);
}

TEST_F(HandlesTest, StringsFromCodeAreCopiedBeforeTheCodeGoes) {
    RoutineHeader* r = find_or_create_routine(intern_name("UT_HANDLE_CODE", 0, 0, MSG_ERROR), user_procedures);
    ASSERT_NE(new_routine_block(r, 0, MSG_ERROR), nullptr);
    const int32_t at = emit_push_string("in code", 7, 0, r);
    char* in_code = reinterpret_cast<char*>(r->code + at + PUSH_STRING_TEXT);
    const uint8_t* low = r->block;
    const uint8_t* high = r->block + routine_own_code_length(r);
    uint32_t h = create();
    HandleEntry* entry = handle_find(h, 1);
    entry->value.type = TYPE_STRING;
    entry->value.value.string = StringDescriptor{7, 0, in_code};

    relocate_code_strings(r);
    release_block(r->block, nullptr, MSG_CONTINUE);
    r->block = nullptr;
    r->code = nullptr;
    r->area_top = nullptr;
    r->code_length = 0;
    r->flags &= ~ROUTINE_OWNS_BLOCK;
    const StringDescriptor& moved = entry->value.value.string;
    auto* where = reinterpret_cast<const uint8_t*>(moved.text);
    EXPECT_FALSE(where >= low && where < high);
    EXPECT_EQ(moved.owned, 1);
    EXPECT_EQ(std::string(moved.text, moved.length), "in code");
    EXPECT_TRUE(entry->value.flags & VAR_DYNAMIC);
}

}  // namespace
