// Object classes and methods: classes found by name, the truth of the
// creation method's result, destruction called once, superclass lists
// declared twice, membership through grandparents, class names, and the
// memory of a missing lifecycle method when a method is defined later.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/container.h"
#include "core/vm/method_calls.h"
#include "core/runtime/heap.h"
#include "core/runtime/memory.h"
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

using engine_test::sym;

// Builds a field list for define_structure: one FIELD_INHERITED entry per parent, carrying the
// parent's definition as its type, then one own 32-bit field. For UT_CHILD with parent UT_PARENT
// the list is the inherited entry, UT_CHILD_VALUE and the closing entry. Parents are looked up in
// structure_definitions here, so they have to be defined before their children.
void define_class(const char* name, std::vector<const char*> parents = {}) {
    std::vector<FieldSpec> fields;
    for (const char* parent : parents)
        fields.push_back(FieldSpec{"INHERITED", nullptr,
                                   reinterpret_cast<uintptr_t>(dictionary_find_symbol(
                                       structure_definitions, sym(parent))),
                                   FIELD_INHERITED});
    // The class name is part of the field name, so an inherited field and an own one do not clash:
    // UT_GRAND_VALUE and UT_PARENT_VALUE stay distinct.
    std::string own = std::string(name) + "_VALUE";
    // The entry points at the symbol's text, because the local string own is gone once this
    // function returns.
    fields.push_back(FieldSpec{intern_name(own.c_str(), 0, 0, MSG_ERROR)->text, nullptr, TYPE_INT32, 0});
    // The list is passed without a count; a zeroed entry marks its end.
    fields.push_back(FieldSpec{});
    // A fatal assertion in a helper leaves only the helper, so SetUp goes on with the next class
    // after a failure here.
    ASSERT_NE(define_structure(name, fields.data()), nullptr);
}

// Registers a builtin method under its CLASS::METHOD name.
void register_method(const BuiltinEntry* entry, bool function) {
    Symbol* name = intern_name(entry->name, 0, INTERN_KEEP_TEXT, MSG_ERROR);
    // The flag picks the table: the INIT methods and TWICE return a value and go to the functions,
    // CLEANUP returns nothing and goes to the procedures. The dictionary keeps a pointer to the
    // entry, so entries need static lifetime, as the constants below have.
    dictionary_insert_symbol(function ? builtin_functions : builtin_procedures, name,
                             const_cast<BuiltinEntry*>(entry), nullptr, MSG_ERROR);
}

VariableRecord* string_value(const char* text) { return new_string_temporary(text); }

// Calls object_create the way compiled code would, with the name as the only positional argument,
// and hands back the bare heap id. An id of 0 is the null object, which callers test for; the type
// check holds for it too, since even a refused object comes back as TYPE_OBJECT.
HeapId create(const char* class_name) {
    VariableRecord* name = string_value(class_name);
    VariableRecord* args[] = {name};
    VariableRecord* result = object_create(1, args, nullptr);
    EXPECT_EQ(result->type, TYPE_OBJECT);
    return result->value.heap_id;
}

// Wraps the id in a reference record on the stack. Only the number is passed on, so a test can
// also hand in an id whose object is already gone.
void destroy(HeapId id) {
    VariableRecord reference{};
    reference.type = TYPE_OBJECT;
    reference.value.heap_id = id;
    VariableRecord* args[] = {&reference};
    object_destroy(1, args, nullptr);
}

// The creation method of class UT_TRUTH returns what the test sets.
VariableRecord* (*truth_result)() = nullptr;
// The call goes through truth_result, so a test has to set that pointer before it creates a
// UT_TRUTH object; it starts out null.
VariableRecord* truth_init(int32_t, VariableRecord**, const char*) { return truth_result(); }
const BuiltinEntry truth_init_entry = {truth_init, "UT_TRUTH::INIT", 1, 1, 0, 0};

// The destruction method of UT_COUNTED counts its calls and asks for its
// own destruction again.
int32_t cleanup_calls = 0;
// The count goes up before the nested object_destroy. If that nested request ran the destruction
// method again, the two would call each other without end; the test expects the count to stay at
// 1.
VariableRecord* counted_cleanup(int32_t, VariableRecord** argv, const char*) {
    ++cleanup_calls;
    VariableRecord* again[] = {argv[0]};
    object_destroy(1, again, nullptr);
    return nullptr;
}
const BuiltinEntry counted_cleanup_entry = {counted_cleanup, "UT_COUNTED::CLEANUP", 1, 1, 0, 0};

// A creation method that fails.
VariableRecord* failing_init(int32_t, VariableRecord** argv, const char*) {
    // The raise unwinds out of this routine, so the return below it only satisfies the signature.
    raise_message_var(MC_MUST_BE_STRING, argv[0], MSG_ERROR);
    return nullptr;
}
const BuiltinEntry failing_init_entry = {failing_init, "UT_FAILING::INIT", 1, 1, 0, 0};

// A creation method that appears only after the first object was made.
int32_t late_init_calls = 0;
// Returns a 16-bit 1, which counts as true, so objects made after registration stay alive and the
// counter alone shows whether the method ran.
VariableRecord* late_init(int32_t, VariableRecord**, const char*) {
    ++late_init_calls;
    VariableRecord* r = new_temporary();
    r->type = TYPE_INT16;
    r->value.int16_value = 1;
    return r;
}
const BuiltinEntry late_init_entry = {late_init, "UT_LATE::INIT", 1, 1, 0, 0};

// A method called by name from native code.
VariableRecord* twice(int32_t argc, VariableRecord** argv, const char*) {
    VariableRecord* r = new_temporary();
    r->type = TYPE_INT32;
    // argv[0] is the object itself, so the caller's first argument is argv[1]. With 3 passed, argc
    // is 2 and the result is 6; without an argument it is -1.
    r->value.int32_value = argc > 1 ? 2 * argv[1]->value.int32_value : -1;
    return r;
}
// The two counts after the name are the allowed range of argc and include the object. One caller
// argument gives argc 2, which fits; two give 3, above the limit of 2.
const BuiltinEntry twice_entry = {twice, "UT_TRUTH::TWICE", 1, 2, 0, 0};
// The same raising routine as UT_FAILING::INIT, entered as an ordinary method so that the error
// arises in a call by name instead of in a creation.
const BuiltinEntry failing_method_entry = {failing_init, "UT_TRUTH::FAIL", 1, 1, 0, 0};

// Classes and methods are shared by the tests of one process, while objects and temporaries belong
// to a single test. A test therefore destroys the objects it makes, and a class whose state
// matters, such as UT_LATE, is used by one test only.
class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_test::set_up_heap_engine(true);
        // The definitions go into global tables and are made once per process; later tests find
        // them already there.
        static bool defined = false;
        if (!defined) {
            defined = true;
            define_class("UT_TRUTH");
            define_class("UT_COUNTED");
            define_class("UT_FAILING");
            define_class("UT_LATE");
            // Grandparent, parent and child are defined in this order because define_class looks
            // each parent up at once.
            define_class("UT_GRAND");
            define_class("UT_PARENT", {"UT_GRAND"});
            define_class("UT_CHILD", {"UT_PARENT"});
            define_class("UT_PLAIN");
            // UT_LATE::INIT is left out on purpose: its test needs a first object made while the
            // class has no creation method.
            register_method(&truth_init_entry, true);
            register_method(&counted_cleanup_entry, false);
            register_method(&failing_init_entry, true);
            register_method(&twice_entry, true);
            register_method(&failing_method_entry, true);
        }
        // Temporaries made after this mark, such as the class names from create, are given back in
        // TearDown, so tests need not release them one by one.
        push_temporary_mark(&mark);
    }
    void TearDown() override {
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        release_to_temporary_mark(&mark);
    }
    // Pushed by address, so it has to live until TearDown; a local in SetUp would be gone by then.
    TemporaryNode mark{};
};

// Both spellings lead to the same class record, whose name is kept in upper case, yet each call
// makes an object of its own. An empty name is no error: it gives id 0, raises no message and
// leaves the object count alone.
TEST_F(ObjectsTest, ClassNamesFoldAndEmptyNamesGiveTheNullObject) {
    HeapId lower = create("ut_plain");
    HeapId upper = create("UT_PLAIN");
    ASSERT_NE(lower, 0u);
    ASSERT_NE(upper, 0u);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(class_of_entry(heap_find(lower)), class_of_entry(heap_find(upper)));
    EXPECT_STREQ(class_of_entry(heap_find(lower))->name->text, "UT_PLAIN");
    int32_t objects = heap_table.object_count;
    // Cleared first, so that a code left by earlier work cannot be mistaken for one raised by the
    // empty name.
    last_message_state.last_code = 0;
    EXPECT_EQ(create(""), 0u);
    EXPECT_EQ(last_message_state.last_code, 0);
    EXPECT_EQ(heap_table.object_count, objects);
    // Refusals of the class name.
    VariableRecord number{};
    number.type = TYPE_INT32;
    VariableRecord* bad[] = {&number};
    EXPECT_EQ(unwind_code([&] { object_create(1, bad, nullptr); }), MC_MUST_BE_STRING);
    VariableRecord* unknown = string_value("ut_never_defined_anywhere");
    VariableRecord* missing[] = {unknown};
    EXPECT_EQ(unwind_code([&] { object_create(1, missing, nullptr); }), MC_STRUCTURE_UNDEFINED);
    destroy(lower);
    destroy(upper);
}

// Integers count by their lowest bit, strings by having any text, and floating values by differing
// from zero; arrays and pointers count as false. A 32-bit 2 is binary 10 with the low bit clear,
// so the object goes; 3 is binary 11, so it stays.
TEST_F(ObjectsTest, TheCreationResultDecidesWhetherTheObjectLives) {
    struct Case {
        const char* what;
        VariableRecord* (*make)();
        bool lives;
    };
    // The edge values matter: -0.0f compares equal to zero and so is false, while 1e-300 is true
    // only if it is tested as a double, since narrowing it to float would give 0.
    const Case cases[] = {
        {"16-bit 1", [] { VariableRecord* r = new_temporary(); r->type = TYPE_INT16; r->value.int16_value = 1; return r; }, true},
        {"16-bit 0", [] { VariableRecord* r = new_temporary(); r->type = TYPE_INT16; r->value.int16_value = 0; return r; }, false},
        {"32-bit 2 (even)", [] { VariableRecord* r = new_temporary(); r->type = TYPE_INT32; r->value.int32_value = 2; return r; }, false},
        {"32-bit 3 (odd)", [] { VariableRecord* r = new_temporary(); r->type = TYPE_INT32; r->value.int32_value = 3; return r; }, true},
        {"empty string", [] { return new_string_temporary(""); }, false},
        {"string", [] { return new_string_temporary("yes"); }, true},
        {"float 0.5", [] { VariableRecord* r = new_temporary(); r->type = TYPE_FLOAT; r->value.float_value = 0.5f; return r; }, true},
        {"float -0.0", [] { VariableRecord* r = new_temporary(); r->type = TYPE_FLOAT; r->value.float_value = -0.0f; return r; }, false},
        {"double tiny", [] { VariableRecord* r = new_temporary(); r->type = TYPE_DOUBLE; r->value.double_value = 1e-300; return r; }, true},
        {"array of ones", [] {
             VariableRecord* r = new_temporary();
             r->type = TYPE_INT32;
             int32_t dims[1] = {2};
             ArrayDescriptor* d = create_array(1, dims, r, 4);
             // Both elements are true by themselves, so the false outcome comes from the value
             // being an array.
             static_cast<int32_t*>(d->data)[0] = static_cast<int32_t*>(d->data)[1] = 1;
             return r;
         }, false},
        {"pointer", [] { VariableRecord* r = new_temporary(); r->type = TYPE_POINTER; r->value.heap_id = 1; return r; }, false},
    };
    for (const Case& c : cases) {
        truth_result = c.make;
        int32_t before = heap_table.object_count;
        HeapId id = create("UT_TRUTH");
        if (c.lives) {
            EXPECT_NE(id, 0u) << c.what;
            EXPECT_NE(heap_find(id), nullptr) << c.what;
            destroy(id);
        } else {
            EXPECT_EQ(id, 0u) << c.what;
        }
        // Checked for both outcomes: a kept object is removed by destroy above, a refused one has
        // to be freed by object_create itself.
        EXPECT_EQ(heap_table.object_count, before) << c.what;
    }
}

// The error raised in INIT has to travel through object_create to the caller, and the unchanged
// count shows that the half-made object was removed on the way.
TEST_F(ObjectsTest, FailingCreationFreesTheObjectAndPassesTheErrorOn) {
    int32_t before = heap_table.object_count;
    EXPECT_EQ(unwind_code([] { create("UT_FAILING"); }), MC_MUST_BE_STRING);
    EXPECT_EQ(heap_table.object_count, before);
}

// The outer destroy calls CLEANUP, which raises the count to 1 and asks for destruction again;
// that inner request has to return without a second call. Afterwards the id no longer resolves.
TEST_F(ObjectsTest, DestructionFromTheDestructionMethodRunsOnce) {
    HeapId id = create("UT_COUNTED");
    ASSERT_NE(id, 0u);
    cleanup_calls = 0;
    destroy(id);
    EXPECT_EQ(cleanup_calls, 1);
    EXPECT_EQ(heap_find(id), nullptr);
    destroy(id);   // stale: nothing happens
    EXPECT_EQ(cleanup_calls, 1);
}

// The first creation finds no INIT and records this in the class flags, so later creations can
// skip the search. The flag has to be dropped once a method of the class is compiled, or the
// second object would be made without its INIT.
TEST_F(ObjectsTest, AMethodDefinedLaterIsCalled) {
    late_init_calls = 0;
    HeapId first = create("UT_LATE");
    ASSERT_NE(first, 0u);
    ClassRecord* klass = class_of_entry(heap_find(first));
    EXPECT_TRUE(klass->flags & CLASS_NO_CREATION_METHOD);
    EXPECT_EQ(late_init_calls, 0);
    // The creation method arrives; compiling a method forgets the memory.
    register_method(&late_init_entry, true);
    // The method is registered natively here, not compiled, so the test gives the notice of
    // compilation itself, naming the method in full.
    class_method_compiled(intern_name("UT_LATE::INIT", 0, 0, MSG_ERROR));
    EXPECT_FALSE(klass->flags & CLASS_NO_CREATION_METHOD);
    HeapId second = create("UT_LATE");
    EXPECT_NE(second, 0u);
    EXPECT_EQ(late_init_calls, 1);
    destroy(first);
    destroy(second);
    // Destroying the objects looked for CLEANUP in the same way, found none and set the matching
    // flag.
    EXPECT_TRUE(klass->flags & CLASS_NO_DESTRUCTION_METHOD);
}

// The list from the first declaration stands. Repeating it is accepted silently, while the swapped
// list differs in both positions and adds 2 to the error count; either way the same class record
// comes back.
TEST_F(ObjectsTest, SuperclassListsDeclaredAgain) {
    Symbol* parents[] = {sym("UT_DECL_A"), sym("UT_DECL_B")};
    Symbol* swapped[] = {parents[1], parents[0]};
    ClassRecord* klass = find_or_create_class(sym("UT_DECLARED"), 2, parents, 1);
    ASSERT_NE(klass, nullptr);
    int32_t errors = compile_error_count;
    EXPECT_EQ(find_or_create_class(sym("UT_DECLARED"), 2, parents, 1), klass);
    EXPECT_EQ(compile_error_count, errors);
    EXPECT_EQ(find_or_create_class(sym("UT_DECLARED"), 2, swapped, 1), klass);
    EXPECT_EQ(compile_error_count, errors + 2);
    EXPECT_EQ(klass->superclass_names[0], parents[0]);
    // With the last argument 0 an unknown name gives null instead of a new class.
    EXPECT_EQ(find_or_create_class(sym("UT_NOT_A_CLASS"), 0, nullptr, 0), nullptr);
    // The count is global, so the two errors caused on purpose are taken out again.
    compile_error_count = errors;
}

// The inheritance runs UT_CHILD, UT_PARENT, UT_GRAND. Membership follows the whole chain, while
// the superclass list stops at the direct parents.
TEST_F(ObjectsTest, MembershipAndClassNames) {
    HeapId child = create("UT_CHILD");
    HeapId plain = create("UT_PLAIN");
    VariableRecord* objects = new_temporary();
    objects->type = TYPE_OBJECT;
    int32_t dims[1] = {3};
    ArrayDescriptor* d = create_array(1, dims, objects, 4);
    HeapId ids[3] = {child, plain, 0};
    // The elements of an object array are bare heap ids, 4 bytes each as given to create_array.
    // The closing 0 is a null object, which belongs to no class.
    std::memcpy(d->data, ids, sizeof ids);

    struct Case {
        const char* name;
        std::vector<int> flags;
    };
    // One flag is expected per element, in the order child, plain, null. An unknown class name
    // gives zeros and no error.
    const Case cases[] = {
        {"ut_grand", {1, 0, 0}},
        {"UT_PARENT", {1, 0, 0}},
        {"UT_CHILD", {1, 0, 0}},
        {"UT_PLAIN", {0, 1, 0}},
        {"ut_a_name_never_used_anywhere", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        VariableRecord* args[] = {objects, string_value(c.name)};
        VariableRecord* result = is_a_builtin(2, args, nullptr);
        ASSERT_EQ(result->type, TYPE_BYTE);
        const uint8_t* f = static_cast<const uint8_t*>(result->value.array.descriptor->data);
        EXPECT_EQ(std::vector<int>(f, f + 3), c.flags) << c.name;
    }
    EXPECT_TRUE(class_isa(class_of_entry(heap_find(child)), "ut_grand", 0, 1, MSG_ERROR));
    // The fourth argument decides on case folding: class names are stored in upper case, so the
    // lower-case name matches with 1 above and fails with 0 here.
    EXPECT_FALSE(class_isa(class_of_entry(heap_find(child)), "ut_grand", 0, 0, MSG_ERROR));

    // Class names: the class, its direct superclasses, none.
    VariableRecord reference{};
    reference.type = TYPE_OBJECT;
    reference.value.heap_id = child;
    VariableRecord count{};
    VariableRecord on{};
    on.type = TYPE_INT16;
    on.value.int16_value = 1;
    VariableRecord* plain_args[] = {&reference, &count};
    // The keyword string holds one zero-terminated name per argument; an empty one marks a
    // positional argument, so here the second argument is COUNT and receives the number of names.
    VariableRecord* name = class_name_builtin(2, plain_args, "\0COUNT\0");
    EXPECT_STREQ(name->value.string.text, "UT_CHILD");
    EXPECT_EQ(count.value.int32_value, 1);
    VariableRecord* super_args[] = {&reference, &count, &on};
    VariableRecord* supers = class_name_builtin(3, super_args, "\0COUNT\0SUPERCLASS\0");
    ASSERT_TRUE(is_array(supers));   // a vector, even of one name
    ASSERT_EQ(supers->value.array.descriptor->element_count, 1);
    EXPECT_STREQ(static_cast<StringDescriptor*>(supers->value.array.descriptor->data)[0].text, "UT_PARENT");
    EXPECT_EQ(count.value.int32_value, 1);
    // The argument may also be a class name instead of an object. UT_GRAND has no superclass, so
    // the result is an empty string and not an empty array.
    VariableRecord* by_name[] = {string_value("ut_grand"), &count, &on};
    VariableRecord* none = class_name_builtin(3, by_name, "\0COUNT\0SUPERCLASS\0");
    EXPECT_EQ(none->value.string.length, 0);
    EXPECT_EQ(count.value.int32_value, 0);
    VariableRecord number{};
    number.type = TYPE_INT32;
    VariableRecord* refused[] = {&number};
    EXPECT_EQ(unwind_code([&] { class_name_builtin(1, refused, nullptr); }), MC_CLASS_NAME_ARGUMENT);
    free_variable_value(&count);
    destroy(child);
    destroy(plain);
}

// Methods are found by name without regard to case. A call that finds no method or fails returns
// null, and the code in last_message_state tells the two apart.
TEST_F(ObjectsTest, MethodsByNameFromNativeCode) {
    // Creating the object runs UT_TRUTH::INIT, which needs a true result; the pointer may be null
    // or hold a case of another test.
    truth_result = [] { VariableRecord* r = new_temporary(); r->type = TYPE_INT16; r->value.int16_value = 1; return r; };
    HeapId id = create("UT_TRUTH");
    HeapEntry* entry = heap_find(id);
    ASSERT_NE(entry, nullptr);
    VariableRecord three{};
    three.type = TYPE_INT32;
    three.value.int32_value = 3;
    VariableRecord* args[] = {&three};
    VariableRecord* result = call_method_by_name(1, args, nullptr, entry, "twice", 1);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->value.int32_value, 6);
    last_message_state.last_code = 0;
    // A missing method is no error for the native caller: the result is null and the message code
    // stays 0.
    EXPECT_EQ(call_method_by_name(1, args, nullptr, entry, "no_such_method", 1), nullptr);
    EXPECT_EQ(last_message_state.last_code, 0);
    // An error inside the method is reported and ends at the call.
    EXPECT_EQ(call_method_by_name(0, nullptr, nullptr, entry, "fail", 1), nullptr);
    // No unwind_code is needed around the call, because the error does not unwind past
    // call_method_by_name.
    EXPECT_EQ(last_message_state.last_code, MC_MUST_BE_STRING);
    // Too many arguments for the builtin method.
    VariableRecord* two[] = {&three, &three};
    // The two arguments and the object make 3, and TWICE accepts at most 2.
    EXPECT_EQ(call_method_by_name(2, two, nullptr, entry, "twice", 1), nullptr);
    EXPECT_EQ(last_message_state.last_code, MC_BUILTIN_ARGUMENT_COUNT);
    destroy(id);
}

}  // namespace
