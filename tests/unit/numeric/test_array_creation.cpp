// Array creation: typed and index-filled arrays, the size test, the generic
// creation builtin, replication and the size-information vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "numeric/arrays/array_creation.h"
#include "core/runtime/heap.h"
#include "core/runtime/conversion.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::text_of;
using engine_test::Var;
using engine_test::dimensions_of;
using engine_test::int_scalar;
using engine_test::unwind_code;

// Memory, temporaries and the clean-up stack come back to where they were.
struct Balance {
    // Members are destroyed after the destructor body has run, so the level check below comes
    // before the check this member makes at its own destruction.
    engine_test::Balance memory;
    // The level is read when the object is built. Declaring Balance first in a test makes it the
    // last local to be destroyed, so objects declared after it are gone by the time the levels are
    // compared.
    int32_t level = cleanup_state.level;
    ~Balance() { EXPECT_EQ(cleanup_state.level, level); }
};

// Neither the type T nor the array state of v is checked, so the caller has to name the element
// type that matches v->type. The pointer leads into the array's own storage and must not be used
// once the record is released.
template <typename T> const T* data_of(const VariableRecord* v) {
    return static_cast<const T*>(v->value.array.descriptor->data);
}


using Builtin = VariableRecord* (*)(int32_t, VariableRecord**, const char*);

// Calls a builtin with positional arguments followed by keywords (names in
// ascending order).
VariableRecord* call(Builtin builtin, std::vector<VariableRecord*> positional,
                     std::vector<std::pair<const char*, VariableRecord*>> keywords = {}) {
    // A copy, because the keyword values are appended behind the positional ones and the argument
    // count covers both.
    std::vector<VariableRecord*> argv = positional;
    std::string names;
    // The names run parallel to argv, one terminated entry per argument, and a positional argument
    // has an empty entry. One positional argument plus TEST gives the bytes \0TEST\0.
    for (size_t i = 0; i < positional.size(); ++i) names.push_back('\0');
    for (auto& k : keywords) {
        argv.push_back(k.second);
        // Appending a C string leaves its terminator out, so the terminator is added separately.
        names += k.first;
        names.push_back('\0');
    }
    // A call without keywords passes a null name list rather than a list of empty names. Both argv
    // and names are locals, so they last only until the builtin returns.
    return builtin(static_cast<int32_t>(argv.size()), argv.data(), keywords.empty() ? nullptr : names.data());
}

// Each count runs past the largest value of its element type: 300 elements for bytes and 32769 for
// 16-bit integers. Index 256 wraps to 0 and index 299 to 299 - 256 = 43, while index 32768 becomes
// -32768.
TEST(ArrayCreationTest, IndexFillsWrapAndSaturate) {
    Balance balance;
    VariableRecord n300 = int_scalar(300), n32769 = int_scalar(32769), n5 = int_scalar(5);
    VariableRecord* b = call(byte_index_array, {&n300});
    EXPECT_EQ(data_of<uint8_t>(b)[255], 255);
    EXPECT_EQ(data_of<uint8_t>(b)[256], 0);
    EXPECT_EQ(data_of<uint8_t>(b)[299], 43);
    VariableRecord* i = call(int16_index_array, {&n32769});
    EXPECT_EQ(data_of<int16_t>(i)[32767], 32767);
    EXPECT_EQ(data_of<int16_t>(i)[32768], -32768);
    VariableRecord* l = call(int32_index_array, {&n5});
    EXPECT_EQ(std::vector<int32_t>(data_of<int32_t>(l), data_of<int32_t>(l) + 5),
              (std::vector<int32_t>{0, 1, 2, 3, 4}));
    VariableRecord* c = call(complex_index_array, {&n5});
    EXPECT_EQ(data_of<ComplexFloat>(c)[4].re, 4.0f);
    EXPECT_EQ(data_of<ComplexFloat>(c)[4].im, 0.0f);
    VariableRecord* dc = call(double_complex_index_array, {&n5});
    EXPECT_EQ(data_of<ComplexDouble>(dc)[3].re, 3.0);
    // The results belong to the test, and each has to be released before Balance compares the
    // state at the end of the scope.
    for (VariableRecord* r : {b, i, l, c, dc}) release_temporary(r);
}

// From 2^24 = 16777216 on, adding 1 to a float rounds back to the same value, so a counter kept in
// float stays there. Converting each integer index instead would give 16777218 at that index,
// which a float can hold, and the loop below would fail.
TEST(ArrayCreationTest, FloatCounterStopsAtTwoToTheTwentyFour) {
    Balance balance;
    // This gives indices up to 16777219, so the last four elements lie at or beyond the point
    // where the float counter stops.
    VariableRecord n = int_scalar(16777220);
    VariableRecord* f = call(float_index_array, {&n});
    const float* p = data_of<float>(f);
    EXPECT_EQ(p[16777215], 16777215.0f);
    for (int32_t k = 16777216; k < 16777220; ++k) EXPECT_EQ(p[k], 16777216.0f);
    // Released before the double array is made, so that about 64 MB and 128 MB are not held at the
    // same time.
    release_temporary(f);
    VariableRecord* d = call(double_index_array, {&n});
    // A double holds these integers exactly, so the last element still equals its index.
    EXPECT_EQ(data_of<double>(d)[16777219], 16777219.0);
    release_temporary(d);
}

// The expected text comes from the element conversion itself and not from a literal, so the test
// pins the agreement of the two paths and leaves width and padding to the conversion.
TEST(ArrayCreationTest, StringIndexTextsAreElementConversions) {
    Balance balance;
    VariableRecord n = int_scalar(7);
    VariableRecord* s = call(string_index_array, {&n});
    // Starts out as an empty string without text, a valid target for the conversion to fill.
    StringDescriptor expected{0, 0, nullptr};
    int32_t five = 5;
    convert_elements(&five, &expected, 1, TYPE_INT32, TYPE_STRING);
    EXPECT_EQ(text_of(data_of<StringDescriptor>(s)[5]), text_of(expected));
    // The converted text belongs to the test and not to the array, so it is freed on its own.
    string_free(&expected, 1);
    release_temporary(s);
}

TEST(ArrayCreationTest, TypedArraysShapesAndClearing) {
    Balance balance;
    // One dimension is a 16-bit integer on purpose: the byte array below has to accept it next to
    // a 32-bit one.
    VariableRecord three = int_scalar(3), one = int_scalar(1), two = int_scalar(2, TYPE_INT16);
    VariableRecord* r = call(make_double_array, {&three, &one, &one});
    // Trailing dimensions of 1 are dropped, so a request for 3, 1, 1 yields a one-dimensional
    // array of 3.
    EXPECT_EQ(dimensions_of(r), std::vector<int32_t>{3});
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(data_of<double>(r)[k], 0.0);
    release_temporary(r);
    r = call(make_byte_array, {&two, &three});
    EXPECT_EQ(r->type, TYPE_BYTE);
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{2, 3}));
    release_temporary(r);
    VariableRecord flag = int_scalar(1);
    r = call(make_string_array, {&three});
    // Cleared strings are empty descriptors, so a length of zero is what counts here.
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(data_of<StringDescriptor>(r)[k].length, 0);
    release_temporary(r);
    // Uncleared numbers are whatever was there; pointers are cleared all the same.
    r = call(make_pointer_array, {&three}, {{"NOZERO", &flag}});
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(data_of<HeapId>(r)[k], 0u);
    release_temporary(r);
    VariableRecord zero = int_scalar(0);
    // A dimension of 0 is an error and not an empty array. The call leaves through the unwind, so
    // there is no result to release by hand.
    EXPECT_EQ(unwind_code([&] { call(make_int32_array, {&zero}); }), MC_DIMENSION_BELOW_ONE);
    // Gives up the temporaries the abandoned call may have left, so that Balance finds the state
    // it started with.
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
}

// With TEST set, the builtins return a 16-bit scalar, 1 or 0, in place of an array. A byte array
// of 100000 by 100000 needs 10^10 bytes, more than the 2^32 = 4294967296 that 32 bits can count,
// so the answer is 0 and no error is raised.
TEST(ArrayCreationTest, SizeTestAnswersWithoutAMessage) {
    Balance balance;
    VariableRecord big = int_scalar(100000), ten = int_scalar(10), flag = int_scalar(1);
    // A marker value: a refused size must leave the last message code alone, which the final check
    // confirms.
    last_message_state.last_code = 12345;
    struct Case {
        const char* what;
        Builtin builtin;
        std::vector<VariableRecord*> dims;
        std::vector<std::pair<const char*, VariableRecord*>> keywords;
        int16_t expected;
    } cases[] = {
        {"too large for 32 bits", make_byte_array, {&big, &big}, {{"TEST", &flag}}, 0},
        {"small array fits", make_double_array, {&ten, &ten}, {{"TEST", &flag}}, 1},
        {"size test wins over no clearing", make_int32_array, {&ten}, {{"NOZERO", &flag}, {"TEST", &flag}}, 1},
        {"pointer arrays too", make_pointer_array, {&big, &big}, {{"TEST", &flag}}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        VariableRecord* r = call(c.builtin, c.dims, c.keywords);
        EXPECT_EQ(r->type, TYPE_INT16);
        // The answer is a plain scalar even when the size fits, so callers cannot index it.
        EXPECT_FALSE(is_array(r));
        EXPECT_EQ(r->value.int16_value, c.expected);
        release_temporary(r);
    }
    EXPECT_EQ(last_message_state.last_code, 12345);
}

// Calls make_array directly with FILL_INDEX, because the refusal for pointer and object elements
// sits below the builtins. Each type has its own message code.
TEST(ArrayCreationTest, IndexFillOfHeapTypesIsRefused) {
    Balance balance;
    int32_t n = 3;
    EXPECT_EQ(unwind_code([&] { make_array(TYPE_POINTER, 1, &n, nullptr, FILL_INDEX); }), MC_POINTER_INDEX_FILL);
    EXPECT_EQ(unwind_code([&] { make_array(TYPE_OBJECT, 1, &n, nullptr, FILL_INDEX); }), MC_OBJECT_INDEX_FILL);
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
}

TEST(ArrayCreationTest, GenericCreation) {
    Balance balance;
    VariableRecord two = int_scalar(2), three = int_scalar(3), four = int_scalar(4), flag = int_scalar(1);
    VariableRecord seven = int_scalar(7, TYPE_INT16), bad8 = int_scalar(8), bad12 = int_scalar(12);
    VariableRecord neg = int_scalar(-1), long_code = int_scalar(3);

    // The size vector of a 2 by 3 double array.
    Var doubles;
    doubles.v.type = TYPE_DOUBLE;
    int32_t shape[2] = {2, 3};
    create_array(2, shape, &doubles.v, 8);
    // This temporary is an input to one of the cases below. The builtin does not consume it, so it
    // is kept through the loop and released at the end.
    VariableRecord* info = call(size_info_builtin, {&doubles.v});
    Var dims;
    dims.v.type = TYPE_INT32;
    // The number of elements in the dimension vector, not a dimension of the array to be made.
    int32_t two_count = 2;
    create_array(1, &two_count, &dims.v, 4);
    // The vector's elements are 2 and 3, so DIMENSION asks for the same shape as the size vector
    // does.
    std::memcpy(dims.v.value.array.descriptor->data, shape, sizeof shape);

    struct Case {
        const char* what;
        std::vector<VariableRecord*> positional;
        std::vector<std::pair<const char*, VariableRecord*>> keywords;
        // Zero means that the call has to succeed. For a failing case the type, dimensions and
        // value are placeholders that are not looked at.
        int32_t error;
        int32_t type;
        std::vector<int32_t> dimensions;
        double first;   // value of element 1 (element 0 when there is one)
    } cases[] = {
        {"no dimensions", {}, {}, MC_NO_DIMENSIONS, 0, {}, 0},
        {"value with the size test", {&three}, {{"TEST", &flag}, {"VALUE", &seven}}, MC_CONFLICTING_KEYWORDS, 0, {}, 0},
        {"value converted to the type", {&three}, {{"TYPE", &four}, {"VALUE", &seven}}, 0, TYPE_FLOAT, {3}, 7.0},
        {"value keeps its type", {&two}, {{"VALUE", &seven}}, 0, TYPE_INT16, {2}, 7.0},
        {"size vector gives type and shape", {}, {{"SIZE", info}}, 0, TYPE_DOUBLE, {2, 3}, 0.0},
        {"dimension vector, float by default", {}, {{"DIMENSION", &dims.v}}, 0, TYPE_FLOAT, {2, 3}, 0.0},
        {"index fill", {&three}, {{"INDEX", &flag}, {"LONG", &flag}}, 0, TYPE_INT32, {3}, 1.0},
        {"type switch replaces the type code", {&two}, {{"DOUBLE", &flag}, {"TYPE", &long_code}}, 0, TYPE_DOUBLE,
         {2}, 0.0},
        {"structure type code", {&two}, {{"TYPE", &bad8}}, MC_INVALID_TYPE_CODE, 0, {}, 0},
        {"type code beyond the last", {&two}, {{"TYPE", &bad12}}, MC_INVALID_TYPE_CODE, 0, {}, 0},
        {"negative type code", {&two}, {{"TYPE", &neg}}, MC_INVALID_TYPE_CODE, 0, {}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        VariableRecord* r = nullptr;
        // r is captured by reference and stays null when the call unwinds, which is why failing
        // cases leave the loop body before r is read.
        int32_t code = unwind_code([&] { r = call(create_array_builtin, c.positional, c.keywords); });
        EXPECT_EQ(code, c.error);
        if (c.error != 0) continue;
        EXPECT_EQ(r->type, c.type);
        EXPECT_EQ(dimensions_of(r), c.dimensions);
        // Element 1 tells an index fill, which holds 1 there, from a cleared array. Element 0
        // would be 0 in both.
        int32_t at = r->value.array.descriptor->element_count > 1 ? 1 : 0;
        double value = 0;
        // Pointer steps are in bytes, so the offset is the index times the element size, 8 for
        // element 1 of a double array. Converting to double lets one comparison serve all result
        // types.
        convert_elements(data_of<char>(r) + at * r->value.array.descriptor->element_size, &value, 1, r->type,
                         TYPE_DOUBLE);
        // Exact comparison is fine, since 0, 1 and 7 are represented exactly in the types used.
        EXPECT_EQ(value, c.first);
        release_temporary(r);
    }
    release_temporary(info);
}

TEST(ArrayCreationTest, Replication) {
    Balance balance;
    VariableRecord three = int_scalar(3), two = int_scalar(2);
    VariableRecord text{};
    text.type = TYPE_STRING;
    string_set(&text.value.string, "abc");
    text.flags = VAR_DYNAMIC;
    VariableRecord* r = call(repeat_value_builtin, {&text, &three, &two});
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{3, 2}));
    const StringDescriptor* s = data_of<StringDescriptor>(r);
    for (int32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(text_of(s[k]), "abc");
        // Each element needs text of its own. A shared pointer would be freed more than once or
        // change along with the source.
        EXPECT_NE(s[k].text, text.value.string.text);
    }
    EXPECT_NE(s[0].text, s[1].text);
    release_temporary(r);
    // Replication copies the source and leaves it with the caller, so the test still has to free
    // it.
    free_variable_value(&text);

    VariableRecord real{};
    real.type = TYPE_DOUBLE;
    real.value.double_value = 2.5;
    r = call(repeat_value_builtin, {&real, &three});
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(data_of<double>(r)[k], 2.5);
    release_temporary(r);

    Var pair;
    pair.v.type = TYPE_INT32;
    int32_t two_count = 2;
    create_array(1, &two_count, &pair.v, 4);
    VariableRecord undefined{};
    // The value to repeat must be a scalar, so even a small array of two elements is refused.
    EXPECT_EQ(unwind_code([&] { call(repeat_value_builtin, {&pair.v, &three}); }), MC_MUST_BE_SCALAR);
    EXPECT_EQ(unwind_code([&] { call(repeat_value_builtin, {&undefined, &three}); }), MC_UNDEFINED_VARIABLE);
}

// The vector holds the number of dimensions, each dimension, the type code and the element count.
// A 2 by 3 byte array gives 2, 2, 3, 1, 6. A scalar has no dimensions, so its vector shrinks to
// three elements, and an undefined value still counts as one element.
TEST(ArrayCreationTest, SizeInformation) {
    Balance balance;
    VariableRecord f{};
    f.type = TYPE_FLOAT;
    f.value.float_value = 5.0f;
    Var bytes;
    bytes.v.type = TYPE_BYTE;
    int32_t shape[2] = {2, 3};
    create_array(2, shape, &bytes.v, 1);
    VariableRecord undefined{};
    struct Case {
        const char* what;
        VariableRecord* value;
        std::vector<int32_t> expected;
    } cases[] = {
        {"float scalar", &f, {0, 4, 1}},
        {"2 by 3 byte array", &bytes.v, {2, 2, 3, 1, 6}},
        {"undefined", &undefined, {0, 0, 1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        VariableRecord* r = call(size_info_builtin, {c.value});
        EXPECT_EQ(r->type, TYPE_INT32);
        const ArrayDescriptor* d = r->value.array.descriptor;
        // Comparing whole vectors also checks the length, which varies with the number of
        // dimensions.
        EXPECT_EQ(std::vector<int32_t>(data_of<int32_t>(r), data_of<int32_t>(r) + d->element_count), c.expected);
        release_temporary(r);
    }
}

TEST(ArrayCreationTest, PointerArraysWithHeapVariables) {
    VariableRecord three = int_scalar(3), flag = int_scalar(1);
    // The count is taken relative to this value, as other pointer variables may already exist.
    const int32_t before = heap_table.pointer_count;
    VariableRecord* r = call(make_pointer_array, {&three}, {{"ALLOCATE_HEAP", &flag}});
    const HeapId* ids = data_of<HeapId>(r);
    EXPECT_EQ(heap_table.pointer_count, before + 3);
    for (int32_t i = 0; i < 3; ++i) {
        const HeapEntry* entry = heap_find(ids[i]);
        // Stops the test here, since the next lines read through the entry.
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->flags & HEAP_POINTER);
        EXPECT_EQ(entry->value.type, TYPE_UNDEFINED);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    // The heap variables are freed one by one while the array that holds their ids is still alive.
    // The count is back to its old value before the array is released, so the two lifetimes are
    // separate.
    for (int32_t i = 0; i < 3; ++i) heap_free_entry(ids[i], nullptr, 0);
    EXPECT_EQ(heap_table.pointer_count, before);
    release_temporary(r);
}

TEST(ArrayCreationTest, KeywordsOfTheTypedBuiltins) {
    Balance balance;
    VariableRecord three = int_scalar(3), flag = int_scalar(1);
    // INDEX is a keyword of the generic creation builtin; the typed one rejects it rather than
    // ignoring it.
    EXPECT_EQ(unwind_code([&] { call(make_float_array, {&three}, {{"INDEX", &flag}}); }), MC_KEYWORD_NOT_ALLOWED);
    // The keyword targets are reset at every call.
    VariableRecord* r = call(make_float_array, {&three}, {{"TEST", &flag}});
    EXPECT_EQ(r->type, TYPE_INT16);
    release_temporary(r);
    // The same call without TEST must give an array again. A target still set from the previous
    // call would return the 16-bit answer.
    r = call(make_float_array, {&three});
    EXPECT_EQ(r->type, TYPE_FLOAT);
    EXPECT_TRUE(is_array(r));
    release_temporary(r);
}

}  // namespace
