// The interface for external code: a library built against include/external.h
// is loaded at run time and calls the interpreter through it (variables found
// by name, its own data shown as an array, messages, type names, blank
// strings); and the value services behind the interface.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "include/builtin.h"
#include "core/runtime/display_names.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/executor.h"
#include "core/vm/external_interface.h"
#include "core/vm/frames.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// Passes the action straight to engine_test::fresh_unwind_code; the refusal checks below compare
// the code it gives back with an MC_ constant.
template <typename Action> int32_t unwind_code(Action action) { return engine_test::fresh_unwind_code(action); }

std::string last_text() { return engine_test::last_message_text(); }

// Gives v a one-dimensional array of n doubles holding 0, 1, 2 and so on; n = 4 stores 0.0 to 3.0.
// The old value is released first because create_array attaches a new descriptor to v, and the
// element size of 8 has to agree with TYPE_DOUBLE.
void set_double_array(VariableRecord* v, int32_t n) {
    free_variable_value(v);
    v->type = TYPE_DOUBLE;
    ArrayDescriptor* d = create_array(1, &n, v, 8);
    for (int32_t i = 0; i < n; ++i) static_cast<double*>(d->data)[i] = i;
}

// Sets up enough of the interpreter for external code to look up names: the dictionaries exist
// before the fixed names are interned, and the main-level routine exists before its frame is
// begun. Teardown ends the frames first, then empties the temporary pool and puts the operand
// stack top back to its empty position, so the next test does not inherit values.
class ExternalInterfaceTest : public engine_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        create_global_dictionaries();
        intern_fixed_names();
        engine_test::shared_main_level_routine();
        engine_test::begin_frames();
    }
    void TearDown() override {
        engine_test::end_frames();
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        reset_temporary_pool();
        operand_stack_top = operand_stack_empty();
        EngineTest::TearDown();
    }
};

TEST_F(ExternalInterfaceTest, ALibraryLoadedAtRunTimeWorksThroughTheInterface) {
    // RTLD_NOW resolves the library's function references during the load, so an interface
    // function the test program does not supply fails here with dlerror's text instead of in a
    // later call. RTLD_LOCAL keeps the library's names out of global lookup, which is why they are
    // fetched with dlsym.
    void* library = dlopen(ORIEL_SAMPLE_EXTENSION, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The library's functions have the signature of a builtin: argument count, argument vector,
    // keyword list. The tests pass null for the keyword list.
    auto entry = reinterpret_cast<BuiltinRoutine>(dlsym(library, "sample_entry"));
    auto describe = reinterpret_cast<BuiltinRoutine>(dlsym(library, "sample_describe"));
    auto* table = static_cast<float*>(dlsym(library, "sample_table"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(describe, nullptr);
    ASSERT_NE(table, nullptr);

    VariableRecord* target = main_level_variable("TARGET", 1);
    ASSERT_NE(target, nullptr);
    set_double_array(target, 4);

    // The variable is found by its name (in any case); the library's table
    // becomes the array SAMPLE_TABLE, over the library's own memory.
    VariableRecord* name = new_string_temporary("target");
    VariableRecord* result = entry(1, &name, nullptr);
    ASSERT_EQ(result->type, TYPE_INT32);
    EXPECT_EQ(result->value.int32_value, 8);
    // The call to entry created this variable as a side effect; the test itself makes only TARGET.
    VariableRecord* shown = find_variable_by_name("SAMPLE_TABLE", 0);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->type, TYPE_FLOAT);
    ASSERT_TRUE(is_array(shown));
    const ArrayDescriptor* d = shown->value.array.descriptor;
    // Equal addresses show that the descriptor points at the library's table itself. The write of
    // 42.0 below goes in through the descriptor and is read back through the table, which a copied
    // array would not pass.
    EXPECT_EQ(d->data, table);
    EXPECT_EQ(d->dimension_count, 2);
    EXPECT_EQ(d->dimensions[0], 3);
    EXPECT_EQ(d->dimensions[1], 2);
    EXPECT_NE(d->array_flags & ARRAY_FOREIGN_DATA, 0);
    static_cast<float*>(d->data)[0] = 42.0f;
    EXPECT_EQ(table[0], 42.0f);
    // The value is released while the library is still loaded, since its descriptor points into
    // the library. Element 5 is the last of the 3 by 2 table, so the check after this covers its
    // far end.
    free_variable_value(shown);
    EXPECT_EQ(table[5], 5.5f);   // freeing the value leaves the library's data alone

    // A name that is no variable: the library's message, then its own result.
    VariableRecord* missing = new_string_temporary("no_such_variable_anywhere");
    result = entry(1, &missing, nullptr);
    EXPECT_EQ(result->value.int32_value, -1);
    EXPECT_EQ(last_message_state.last_code, MC_ERROR_TEXT);
    EXPECT_EQ(last_text().find("SAMPLE_ENTRY: no such variable"), 0u) << last_text();

    // A refusal unwinds through the library back to the interpreter.
    VariableRecord number{};
    number.type = TYPE_INT32;
    VariableRecord* not_a_name = &number;
    EXPECT_EQ(unwind_code([&] { entry(1, &not_a_name, nullptr); }), MC_ERROR_TEXT);
    EXPECT_NE(last_text().find("the argument must name a variable"), std::string::npos) << last_text();

    // Type names stored into a variable, compared without regard to case,
    // and a blank string with room for the characters.
    VariableRecord* out = main_level_variable("OUT", 1);
    ASSERT_NE(out, nullptr);
    // The same vector serves calls with two and with three arguments. With a count of 2 the string
    // "Double" is not part of the call; with 3 it is the name to compare, and it matches DOUBLE
    // despite the different case.
    VariableRecord* arguments[3] = {target, out, new_string_temporary("Double")};
    VariableRecord* blank = describe(2, arguments, nullptr);
    ASSERT_EQ(out->type, TYPE_STRING);
    EXPECT_STREQ(out->value.string.text, "DOUBLE");
    ASSERT_EQ(blank->type, TYPE_STRING);
    EXPECT_TRUE(is_temporary(blank));
    EXPECT_EQ(blank->value.string.length, 0);
    ASSERT_NE(blank->value.string.text, nullptr);
    // The length is 0 although the buffer has room, so the check reads nine bytes by explicit
    // count. A comparison as a C string would stop at the first zero and prove nothing about the
    // rest.
    EXPECT_EQ(std::string(blank->value.string.text, 9), std::string(9, '\0'));
    VariableRecord* same = describe(3, arguments, nullptr);
    EXPECT_EQ(same->value.int32_value, 1);
    VariableRecord* sixteen_bit = new_temporary();
    sixteen_bit->type = TYPE_INT16;
    // Replacing the first argument with a 16-bit integer makes the next call overwrite OUT, which
    // still holds DOUBLE. The result UNKNOWN shows that a type without a name in the service gives
    // a fallback text and not an error.
    arguments[0] = sixteen_bit;
    describe(2, arguments, nullptr);
    EXPECT_STREQ(out->value.string.text, "UNKNOWN");
    // Unloading comes last because entry, describe and table all point into the library.
    dlclose(library);
}

// Compares the element size and the data address reported for each kind of value. The two answers
// are independent: a size of 0 can come with a valid address, as for the complex scalar and the
// string array.
TEST_F(ExternalInterfaceTest, ElementSizesAndDataOfValues) {
    VariableRecord five{};
    five.type = TYPE_STRING;
    string_set(&five.value.string, "abcde");
    five.flags = VAR_DYNAMIC;
    VariableRecord empty{};
    empty.type = TYPE_STRING;
    VariableRecord complex{};
    complex.type = TYPE_COMPLEX;
    VariableRecord complex_array{};
    complex_array.type = TYPE_COMPLEX;
    const int32_t three = 3;
    create_array(1, &three, &complex_array, 8);
    VariableRecord pointer{};
    pointer.type = TYPE_POINTER;
    pointer.value.heap_id = 12;
    VariableRecord byte{};
    byte.type = TYPE_BYTE;
    VariableRecord dbl{};
    dbl.type = TYPE_DOUBLE;
    VariableRecord strings{};
    strings.type = TYPE_STRING;
    create_array(1, &three, &strings, sizeof(StringDescriptor));
    // Zeroing the three descriptors makes them empty strings before anything reads them or
    // releases the array.
    std::memset(strings.value.array.descriptor->data, 0, 3 * sizeof(StringDescriptor));
    struct Case {
        const char* what;
        VariableRecord* v;
        int32_t size;
        const void* data;
    };
    // The string of five reports 6, its characters plus the terminator. A complex value reports 8
    // as an array but 0 as a scalar, and the pointer scalar gives neither a size nor an address
    // even though its heap_id is set.
    const Case cases[] = {
        {"string of five", &five, 6, five.value.string.text},
        {"empty string", &empty, 0, nullptr},
        {"complex scalar", &complex, 0, &complex.value},
        {"complex array", &complex_array, 8, complex_array.value.array.descriptor->data},
        {"pointer scalar", &pointer, 0, nullptr},
        {"byte", &byte, 1, &byte.value},
        {"double", &dbl, 8, &dbl.value},
        {"string array", &strings, 0, strings.value.array.descriptor->data},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(element_size_of(c.v), c.size) << c.what;
        EXPECT_EQ(data_pointer_of(c.v), c.data) << c.what;
    }
    // These three are the values that own memory; the other records hold their contents inline on
    // the test's stack.
    for (VariableRecord* v : {&five, &complex_array, &strings}) free_variable_value(v);
}

TEST_F(ExternalInterfaceTest, TextsForExternalCode) {
    struct Equal {
        const char* a;
        const char* b;
        int32_t equal;
    };
    // The pair "plot" and "plots" guards against comparing over the shorter length, and the two
    // empty texts against treating emptiness as a mismatch.
    const Equal pairs[] = {
        {"Plot", "PLOT", 1}, {"", "", 1}, {"plot", "plots", 0}, {"x1", "X1", 1}, {"a", "b", 0},
    };
    for (const Equal& p : pairs) EXPECT_EQ(text_equal_nocase(p.a, p.b), p.equal) << p.a << " " << p.b;

    VariableRecord* text = new_string_temporary("some text");
    EXPECT_STREQ(string_variable_text(text, nullptr), "some text");
    // This string was never filled, so its text pointer is null. The service still has to hand out
    // a readable empty text, because external code uses the result as a C string.
    VariableRecord empty{};
    empty.type = TYPE_STRING;
    EXPECT_STREQ(string_variable_text(&empty, nullptr), "");
    VariableRecord number{};
    number.type = TYPE_FLOAT;
    // The description given by the caller opens the message, hence the search result of 0. A null
    // description is accepted as well and leads to the same code.
    EXPECT_EQ(unwind_code([&] { string_variable_text(&number, "the file name"); }), MC_ERROR_TEXT);
    EXPECT_EQ(last_text().find("the file name"), 0u) << last_text();
    EXPECT_EQ(unwind_code([&] { string_variable_text(&number, nullptr); }), MC_ERROR_TEXT);
    // The type is TYPE_STRING here, so it is the file-associated flag alone that causes the
    // refusal, with a code of its own.
    VariableRecord file{};
    file.type = TYPE_STRING;
    file.flags = VAR_FILE_ASSOCIATED;
    EXPECT_EQ(unwind_code([&] { string_variable_text(&file, nullptr); }), MC_FILE_ASSOCIATED_REFUSED);

    // Stores need a named variable.
    VariableRecord* temporary = new_temporary();
    EXPECT_EQ(unwind_code([&] { store_text("x", temporary); }), MC_MUST_BE_NAMED_VARIABLE);
    VariableRecord named{};
    store_type_name(&named, TYPE_INT32);
    EXPECT_STREQ(named.value.string.text, "LONG");
    // The second store replaces the text LONG that the first one left, and a type code outside the
    // known ones gives UNKNOWN.
    store_type_name(&named, 99);
    EXPECT_STREQ(named.value.string.text, "UNKNOWN");
    free_variable_value(&named);

    // A blank string not yet filled can be copied and both copies freed.
    const int32_t bytes = memory_counters.bytes_in_use;
    VariableRecord first{};
    VariableRecord second{};
    copy_variable(new_blank_string(12), &first);
    // Copying a value of length 0 must still give the second record its own buffer. With a shared
    // one, the two releases below would free the same block twice.
    copy_variable(&first, &second);
    EXPECT_EQ(second.value.string.length, 0);
    EXPECT_NE(second.value.string.text, first.value.string.text);
    free_variable_value(&first);
    free_variable_value(&second);
    EXPECT_EQ(memory_counters.bytes_in_use, bytes);
    EXPECT_EQ(unwind_code([&] { new_blank_string(-1); }), MC_VALUE_OUT_OF_RANGE);
}

}  // namespace
