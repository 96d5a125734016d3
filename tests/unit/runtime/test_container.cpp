// The container class: insertion order and positions, removal at both ends,
// the forms of the results of get, moves, the destruction of held objects,
// the refusals, a subclass whose fields lie elsewhere, and the collector
// seeing through the links.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/container.h"
#include "core/builtins/container_builtins.h"
#include "core/runtime/heap.h"
#include "core/builtins/heap_builtins.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/builtins/object_builtins.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/frames.h"
#include "core/session/startup.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// The message code an action unwinds with (0 when it returns).
template <typename Action> int32_t unwind_code(Action action) { return engine_test::fresh_unwind_code(action); }

using engine_test::int_scalar;
using engine_test::sym;

// Follows the calling form of the builtins: an argument array in, a temporary result out. Both
// temporaries are released here, since only the id is needed; the object itself stays on the heap
// until it is destroyed or collected.
HeapId create(const char* class_name) {
    VariableRecord* name = new_string_temporary(class_name);
    VariableRecord* args[] = {name};
    VariableRecord* result = object_create(1, args, nullptr);
    HeapId id = result->value.heap_id;
    release_temporary(result);
    release_temporary(name);
    return id;
}

VariableRecord reference(HeapId id) {
    VariableRecord r{};
    r.type = TYPE_OBJECT;
    r.value.heap_id = id;
    return r;
}
VariableRecord* int32_vector(const std::vector<int32_t>& values) {
    return engine_test::fill_array(new_temporary(), TYPE_INT32, values);
}
// Builds a plain int32 vector and then relabels it as object references, which relies on a heap id
// having the width of an int32 element.
VariableRecord* object_vector(const std::vector<HeapId>& ids) {
    VariableRecord* t = int32_vector(std::vector<int32_t>(ids.begin(), ids.end()));
    t->type = TYPE_OBJECT;
    return t;
}
// Accepts both result forms, a single reference and an array. The int32 -1 that stands for no
// object must be ruled out first, or it would be read as an id.
std::vector<HeapId> ids_in(const VariableRecord* v) {
    if (!(v->flags & VAR_ARRAY)) return {v->value.heap_id};
    const HeapId* p = static_cast<const HeapId*>(v->value.array.descriptor->data);
    return std::vector<HeapId>(p, p + v->value.array.descriptor->element_count);
}

// Method calls with the container first.
struct Container {
    // Must stay declared before self: members are initialized in declaration order, and self is
    // built from id.
    HeapId id;
    VariableRecord self;
    explicit Container(const char* class_name = "CONTAINER") : id(create(class_name)), self(reference(id)) {}
    ContainerFields* fields() { return container_fields_of(&heap_find(id)->value); }
    void add(std::vector<HeapId> objects, const std::vector<int32_t>* positions = nullptr) {
        VariableRecord* list = object_vector(objects);
        if (positions == nullptr) {
            VariableRecord* args[] = {&self, list};
            container_add(2, args, nullptr);
        } else {
            VariableRecord* args[] = {&self, list, int32_vector(*positions)};
            try {
                // The keyword text holds one zero-terminated name for each argument in order,
                // empty for those passed by position: here two empty names, then POSITION.
                container_add(3, args, "\0\0POSITION\0");
            } catch (UnwindSignal&) {
                // A refused call leaves as an UnwindSignal, so the two temporaries are released
                // here before the signal goes on to unwind_code.
                release_temporary(args[2]);
                release_temporary(list);
                throw;
            }
            release_temporary(args[2]);
        }
        release_temporary(list);
    }
    std::vector<HeapId> all() {
        VariableRecord on = int_scalar(1);
        VariableRecord* args[] = {&self, &on};
        VariableRecord* result = container_get(2, args, "\0ALL\0");
        std::vector<HeapId> ids;
        // An empty container gives an int32 -1 in place of an object; this turns it into an empty
        // vector.
        if (result->type != TYPE_INT32) ids = ids_in(result);
        release_temporary(result);
        return ids;
    }
    int32_t count() { return container_count(1, &self_ptr(), nullptr)->value.int32_value; }
    // Points self_pointer at this object's own record again and returns it by reference, so that
    // count can pass its address as a one-element argument array.
    VariableRecord*& self_ptr() {
        self_pointer = &self;
        return self_pointer;
    }
    VariableRecord* self_pointer = nullptr;
};

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_test::set_up_heap_engine(true);
        // The definitions outlive a single test, so they are made once for the process, by
        // whichever test runs first.
        static bool defined = false;
        if (!defined) {
            defined = true;
            FieldSpec item[] = {{"UT_ITEM_VALUE", nullptr, TYPE_INT32, 0}, {}};
            define_structure("UT_ITEM", item);
            FieldSpec other[] = {{"UT_OTHER_VALUE", nullptr, TYPE_INT32, 0}, {}};
            define_structure("UT_OTHER", other);
            // A subclass with fields of its own in front of the container's.
            FieldSpec list[] = {{"UT_LIST_NAME", nullptr, TYPE_STRING, 0},
                                {"INHERITED", nullptr,
                                 reinterpret_cast<uintptr_t>(
                                     dictionary_find_symbol(structure_definitions, sym("CONTAINER"))),
                                 FIELD_INHERITED},
                                {}};
            // The inherited field carries the address of the CONTAINER definition where the others
            // carry a type code, so that definition must exist before this point. The string in
            // front moves the container's fields away from where a plain container has them.
            define_structure("UT_LIST", list);
        }
        // TearDown releases the temporaries back to this mark, which is why many tests leave their
        // results unreleased.
        push_temporary_mark(&mark);
    }
    void TearDown() override {
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        release_to_temporary_mark(&mark);
    }
    std::vector<HeapId> items(int32_t n, const char* class_name = "UT_ITEM") {
        std::vector<HeapId> ids;
        for (int32_t i = 0; i < n; ++i) ids.push_back(create(class_name));
        return ids;
    }
    TemporaryNode mark{};
};

TEST_F(ContainerTest, StructuresExistFromStartAndTypeTheirLinks) {
    auto* container = static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, sym("CONTAINER")));
    auto* link = static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, sym("CONTAINER_LINK")));
    ASSERT_NE(container, nullptr);
    ASSERT_NE(link, nullptr);
    struct Case {
        StructureDefinition* definition;
        const char* tag;
        int32_t type;
    };
    const Case cases[] = {
        {container, "INIT_FLAG", TYPE_INT32}, {container, "FIRST_LINK", TYPE_POINTER},
        {container, "LAST_LINK", TYPE_POINTER}, {container, "COUNT", TYPE_INT32},
        {link, "NEXT", TYPE_POINTER}, {link, "ELEMENT", TYPE_OBJECT},
    };
    // ContainerFields begins 8 bytes after the CONTAINER_BASE tag. The loop checks that each
    // container field falls inside that block, not its exact offset; the link's fields are checked
    // for type only.
    int32_t base = structure_tag_offset(container, "CONTAINER_BASE", MSG_ERROR, nullptr);
    for (const Case& c : cases) {
        VariableRecord* record = nullptr;
        int32_t offset = structure_tag_offset(c.definition, c.tag, MSG_ERROR, &record);
        ASSERT_NE(record, nullptr) << c.tag;
        EXPECT_EQ(record->type, c.type) << c.tag;
        if (c.definition == container) {
            EXPECT_GE(offset, base + 8) << c.tag;
            EXPECT_LT(offset, base + 8 + static_cast<int32_t>(sizeof(ContainerFields))) << c.tag;
        }
    }
}

TEST_F(ContainerTest, AddingKeepsOrderAndPositions) {
    Container c;
    std::vector<HeapId> o = items(5);
    c.add({o[0], o[1], o[2]});
    EXPECT_EQ(c.all(), (std::vector<HeapId>{o[0], o[1], o[2]}));
    std::vector<int32_t> first = {0};
    c.add({o[3]}, &first);
    EXPECT_EQ(c.all(), (std::vector<HeapId>{o[3], o[0], o[1], o[2]}));
    // Position 4 equals the number of elements held, one past the last, and is accepted as an
    // append.
    std::vector<int32_t> end = {4};
    c.add({o[4]}, &end);
    EXPECT_EQ(c.all(), (std::vector<HeapId>{o[3], o[0], o[1], o[2], o[4]}));
    EXPECT_EQ(c.fields()->last_link != 0, true);
    EXPECT_EQ(c.count(), 5);
    // Positions must match the objects in number.
    std::vector<int32_t> two = {0, 1};
    EXPECT_EQ(unwind_code([&] { c.add({o[0]}, &two); }), MC_CONTAINER_POSITION_COUNT);
    std::vector<int32_t> beyond = {9};
    EXPECT_EQ(unwind_code([&] { c.add({o[0]}, &beyond); }), MC_CONTAINER_POSITION);
    EXPECT_EQ(c.count(), 5);
}

TEST_F(ContainerTest, RemovingAtTheEnds) {
    Container c;
    std::vector<HeapId> o = items(3);
    c.add({o[0]});
    VariableRecord* args[] = {&c.self};
    // Taken while the container holds one link, so links - 1 is the count with none of its links
    // left. The same number is used again after everything is removed.
    int32_t links = heap_table.pointer_count;
    container_remove(1, args, nullptr);
    ContainerFields* f = c.fields();
    EXPECT_EQ(f->first_link, 0u);
    EXPECT_EQ(f->last_link, 0u);
    EXPECT_EQ(f->count, 0);
    EXPECT_EQ(heap_table.pointer_count, links - 1);   // the link is freed
    EXPECT_NE(heap_find(o[0]), nullptr);               // the element is not

    c.add({o[0], o[1], o[2]});
    // Removing the last of three is the case where last_link has to step back to the previous
    // link.
    VariableRecord last = int_scalar(2);
    VariableRecord* at_end[] = {&c.self, &last};
    container_remove(2, at_end, "\0POSITION\0");
    f = c.fields();
    EXPECT_EQ(f->count, 2);
    EXPECT_EQ(c.all(), (std::vector<HeapId>{o[0], o[1]}));
    // The previous link became the last: appending goes after it.
    c.add({o[2]});
    EXPECT_EQ(c.all(), (std::vector<HeapId>{o[0], o[1], o[2]}));
    // By object, and everything at once.
    VariableRecord middle = reference(o[1]);
    VariableRecord* by_object[] = {&c.self, &middle};
    container_remove(2, by_object, nullptr);
    EXPECT_EQ(c.all(), (std::vector<HeapId>{o[0], o[2]}));
    VariableRecord on = int_scalar(1);
    VariableRecord* everything[] = {&c.self, &on};
    container_remove(2, everything, "\0ALL\0");
    EXPECT_EQ(c.count(), 0);
    EXPECT_EQ(heap_table.pointer_count, links - 1);
    for (HeapId id : o) EXPECT_NE(heap_find(id), nullptr);
    EXPECT_EQ(unwind_code([&] { container_remove(1, args, nullptr); }), MC_CONTAINER_EMPTY);
}

TEST_F(ContainerTest, FormsOfGet) {
    Container c;
    VariableRecord count{};
    VariableRecord* empty_args[] = {&c.self, &count};
    // COUNT is an output: the call writes the number of objects into the record passed. For an
    // empty container that is 0, and the result is an int32 -1, not an object.
    VariableRecord* empty = container_get(2, empty_args, "\0COUNT\0");
    EXPECT_EQ(empty->type, TYPE_INT32);
    EXPECT_EQ(empty->value.int32_value, -1);
    EXPECT_EQ(count.value.int32_value, 0);

    std::vector<HeapId> o = items(2);
    HeapId other = create("UT_OTHER");
    c.add({o[0]});
    EXPECT_EQ(c.all(), (std::vector<HeapId>{o[0]}));   // a vector of one
    VariableRecord on = int_scalar(1);
    VariableRecord* all_args[] = {&c.self, &on};
    EXPECT_TRUE(is_array(container_get(2, all_args, "\0ALL\0")));
    c.add({other, o[1]});

    VariableRecord* plain[] = {&c.self};
    VariableRecord* first = container_get(1, plain, nullptr);
    EXPECT_EQ(first->type, TYPE_OBJECT);
    EXPECT_FALSE(is_array(first));
    EXPECT_EQ(first->value.heap_id, o[0]);

    VariableRecord* positions[] = {&c.self, &count, int32_vector({2, 0})};
    // Results follow the order of the positions asked for: 2 gives o[1], then 0 gives o[0].
    VariableRecord* picked = container_get(3, positions, "\0COUNT\0POSITION\0");
    EXPECT_EQ(ids_in(picked), (std::vector<HeapId>{o[1], o[0]}));
    EXPECT_EQ(count.value.int32_value, 2);

    VariableRecord* by_class[] = {&c.self, &on, &count, new_string_temporary("ut_other")};
    // The lower-case name finds the class. With ISA, a single match comes back as a scalar even
    // though ALL is set, unlike ALL alone, which gave an array for one element.
    VariableRecord* filtered = container_get(4, by_class, "\0ALL\0COUNT\0ISA\0");
    EXPECT_FALSE(is_array(filtered));
    EXPECT_EQ(filtered->value.heap_id, other);
    EXPECT_EQ(count.value.int32_value, 1);
    VariableRecord* no_class[] = {&c.self, &on, &count, new_string_temporary("ut_none_of_these")};
    // A class name that matches nothing is not refused; it gives the same answer as an empty
    // container.
    VariableRecord* none = container_get(4, no_class, "\0ALL\0COUNT\0ISA\0");
    EXPECT_EQ(none->type, TYPE_INT32);
    EXPECT_EQ(none->value.int32_value, -1);
    EXPECT_EQ(count.value.int32_value, 0);

    VariableRecord* out_of_range[] = {&c.self, int32_vector({3})};
    EXPECT_EQ(unwind_code([&] { container_get(2, out_of_range, "\0POSITION\0"); }), MC_CONTAINER_POSITION);

    // The second object is new and was never added, so the flags come out as 1 and 0 in the order
    // asked.
    VariableRecord* contained[] = {&c.self, object_vector({o[1], create("UT_ITEM")})};
    VariableRecord* flags = container_is_contained(2, contained, nullptr);
    const int32_t* f = static_cast<const int32_t*>(flags->value.array.descriptor->data);
    EXPECT_EQ(std::vector<int32_t>(f, f + 2), (std::vector<int32_t>{1, 0}));
    // count is a local record, not a temporary, so the release in TearDown does not reach it.
    free_variable_value(&count);
}

TEST_F(ContainerTest, MovesCountWithoutTheMovedElement) {
    Container c;
    std::vector<HeapId> o = items(4);
    c.add(o);
    VariableRecord from = int_scalar(0), to = int_scalar(2);
    VariableRecord* args[] = {&c.self, &from, &to};
    // The destination counts in the list without the moved element: taking out o[0] leaves o[1],
    // o[2], o[3], and putting it back at 2 places it before o[3].
    container_move(3, args, nullptr);
    EXPECT_EQ(c.all(), (std::vector<HeapId>{o[1], o[2], o[0], o[3]}));
    from = int_scalar(1);
    to = int_scalar(3);
    // Taking o[2] out of position 1 leaves three elements, so destination 3 is the end of the
    // list.
    container_move(3, args, nullptr);
    EXPECT_EQ(c.all(), (std::vector<HeapId>{o[1], o[0], o[3], o[2]}));

    struct Case {
        int32_t from, to, code;
    };
    // With four elements both positions run from 0 to 3. args holds the addresses of from and to,
    // so assigning to them changes the next call.
    for (const Case& k : {Case{4, 0, MC_CONTAINER_SOURCE_POSITION}, Case{-1, 0, MC_CONTAINER_SOURCE_POSITION},
                          Case{0, 4, MC_CONTAINER_DESTINATION_POSITION}}) {
        from = int_scalar(k.from);
        to = int_scalar(k.to);
        EXPECT_EQ(unwind_code([&] { container_move(3, args, nullptr); }), k.code) << k.from << "->" << k.to;
    }
    EXPECT_EQ(c.all(), (std::vector<HeapId>{o[1], o[0], o[3], o[2]}));
    Container empty;
    VariableRecord* empty_args[] = {&empty.self, &from, &to};
    // to still holds 4 from the last case, yet the emptiness is what gets reported: it is checked
    // ahead of the positions.
    EXPECT_EQ(unwind_code([&] { container_move(3, empty_args, nullptr); }), MC_CONTAINER_EMPTY);
}

TEST_F(ContainerTest, DestructionDestroysTheLiveElements) {
    Container c;
    std::vector<HeapId> o = items(3);
    c.add(o);
    // One element is destroyed behind the container's back.
    VariableRecord gone = reference(o[1]);
    VariableRecord* gone_args[] = {&gone};
    object_destroy(1, gone_args, nullptr);
    // Taken after the element is gone but before the container is, so it still includes all three
    // links. Destroying the container must free these three and pass over the dead id.
    int32_t pointers = heap_table.pointer_count;
    VariableRecord* args[] = {&c.self};
    object_destroy(1, args, nullptr);
    EXPECT_EQ(heap_find(c.id), nullptr);
    for (HeapId id : o) EXPECT_EQ(heap_find(id), nullptr);
    EXPECT_EQ(heap_table.pointer_count, pointers - 3);
}

TEST_F(ContainerTest, ASubclassKeepsTheFieldsElsewhere) {
    Container list("UT_LIST");
    ASSERT_NE(list.id, 0u);
    // The flag shows that container setup also ran for the subclass, on the fields behind its own
    // string.
    EXPECT_EQ(list.fields()->init_flag, 1);
    std::vector<HeapId> o = items(2);
    list.add(o);
    EXPECT_EQ(list.all(), o);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(class_isa(class_of_entry(heap_find(list.id)), "CONTAINER", 0, 0, MSG_ERROR), 1);
}

TEST_F(ContainerTest, MissingLinksEndWalksEarly) {
    Container c;
    std::vector<HeapId> o = items(3);
    c.add(o);
    // The second link is freed by someone else.
    HeapId second = 0;
    {
        HeapEntry* first = heap_find(c.fields()->first_link);
        second = static_cast<ContainerLink*>(first->value.value.array.descriptor->data)->next;
    }
    heap_free_entry(second, nullptr, 0);
    // The walk stops at the missing link, so o[2] behind it is lost to both the get and the
    // search, though the object itself still exists.
    EXPECT_EQ(c.all(), (std::vector<HeapId>{o[0]}));
    VariableRecord needle = reference(o[2]);
    VariableRecord* args[] = {&c.self, &needle};
    EXPECT_EQ(container_is_contained(2, args, nullptr)->value.int32_value, 0);
    VariableRecord* self_only[] = {&c.self};
    object_destroy(1, self_only, nullptr);
    EXPECT_EQ(heap_find(o[0]), nullptr);
}

TEST_F(ContainerTest, TheCollectorSeesThroughTheLinks) {
    heap_collect(0, nullptr, nullptr);   // what earlier tests left behind
    Container c;
    std::vector<HeapId> o = items(2);
    c.add(o);
    // The container is reachable from a temporary; its links and elements
    // only through it.
    VariableRecord* holder = new_temporary();
    holder->type = TYPE_OBJECT;
    // c.self is an ordinary C++ record and does not keep the container alive, as the last
    // collection shows; this temporary does.
    holder->value.heap_id = c.id;
    int32_t pointers = heap_table.pointer_count;
    heap_collect(0, nullptr, nullptr);
    // Both links survive, though the temporary refers only to the container.
    EXPECT_EQ(heap_table.pointer_count, pointers);
    EXPECT_EQ(c.all(), o);
    release_temporary(holder);
    heap_collect(0, nullptr, nullptr);
    EXPECT_EQ(heap_find(c.id), nullptr);
    for (HeapId id : o) EXPECT_EQ(heap_find(id), nullptr);
}

}  // namespace
