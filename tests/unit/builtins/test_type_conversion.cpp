// Type-conversion builtins: conversion, reinterpretation, complex values,
// string and byte reshaping, and the string builtin.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/conversion.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/builtins/type_conversion.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::text_of;
using engine_test::array_of;
using engine_test::string_scalar;
using engine_test::unwind_code;

VariableRecord scalar_of(int32_t type, double value) { return engine_test::numeric_scalar(type, value); }

// A named string array owning copies of the texts.
VariableRecord string_array(std::vector<int32_t> dimensions, const std::vector<const char*>& texts) {
    VariableRecord v = array_of(TYPE_STRING, dimensions, nullptr);
    StringDescriptor* s = static_cast<StringDescriptor*>(v.value.array.descriptor->data);
    // The dimensions must multiply out to at least as many elements as there are texts, since
    // nothing here checks it. The caller gives the copies back with free_variable_value.
    for (size_t i = 0; i < texts.size(); ++i) {
        // Every element starts as an empty string, so string_set does not meet whatever the
        // storage held before.
        s[i] = StringDescriptor{0, 0, nullptr};
        string_set(&s[i], texts[i]);
    }
    return v;
}

double real_value(const VariableRecord* v) { return engine_test::real_of(v); }


// Works on arrays only: the descriptor is followed without a check, so tests assert is_array first
// where a scalar could come back. T has to match the record's element type.
template <typename T> const T* elements_of(const VariableRecord* v) {
    return static_cast<const T*>(v->value.array.descriptor->data);
}

// A builtin may hand back its own argument or a record that is no temporary; neither may be
// released here. Null is accepted as well, for calls that gave no result.
void release(VariableRecord* result, VariableRecord* argument = nullptr) {
    if (result != nullptr && result != argument && is_temporary(result)) release_temporary(result);
}

using Builtin = VariableRecord* (*)(int32_t, VariableRecord**, const char*);

// Memory and temporaries of a test come back to where they were.
struct Balance {
    // The counters are read when the object is made, so a test declares it before creating any
    // values. Arrays built by a test must be freed by hand before its scope ends, or the byte
    // count differs.
    int32_t bytes = memory_counters.bytes_in_use;
    int32_t temporaries = temporary_pool_operation(TEMPORARY_CURRENT_COUNT);
    int32_t level = cleanup_state.level;
    int32_t entries = cleanup_state.count;
    // Runs on every way out of the scope, including the early return of a failed ASSERT. EXPECT is
    // used so that all four differences are reported together.
    ~Balance() {
        EXPECT_EQ(memory_counters.bytes_in_use, bytes);
        EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), temporaries);
        EXPECT_EQ(cleanup_state.level, level);
        EXPECT_EQ(cleanup_state.count, entries);
    }
};

// Fractions are dropped toward zero and the rest wraps to the width of the target: -2.7 becomes
// -2, which as a byte is 256 - 2 = 254, and 300 becomes 300 - 256 = 44. Text is read as far as it
// forms a number, so " 12abc" gives 12, and D marks an exponent as in 1.5D3.
TEST(TypeConversionTest, ScalarConversionsTruncateAndWrap) {
    Balance balance;
    struct Case {
        Builtin builtin;
        VariableRecord value;
        int32_t type;
        double expected;
    } cases[] = {
        {convert_to_int32, scalar_of(TYPE_FLOAT, 3.7), TYPE_INT32, 3},
        {convert_to_int32, scalar_of(TYPE_FLOAT, -3.7), TYPE_INT32, -3},
        {convert_to_int16, scalar_of(TYPE_FLOAT, -2.7), TYPE_INT16, -2},
        {convert_to_byte, scalar_of(TYPE_FLOAT, -2.7), TYPE_BYTE, 254},
        {convert_to_byte, scalar_of(TYPE_INT32, 300), TYPE_BYTE, 44},
        {convert_to_int16, scalar_of(TYPE_BYTE, 200), TYPE_INT16, 200},
        {convert_to_float, scalar_of(TYPE_DOUBLE, 0.1), TYPE_FLOAT, static_cast<float>(0.1)},
        {convert_to_double, scalar_of(TYPE_INT16, -7), TYPE_DOUBLE, -7},
        {convert_to_double, string_scalar("1.5D3"), TYPE_DOUBLE, 1500},
        {convert_to_int32, string_scalar(" 12abc"), TYPE_INT32, 12},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.expected);
        VariableRecord* argument = &c.value;
        VariableRecord* result = c.builtin(1, &argument, nullptr);
        // A change of type must produce a new record, never the argument altered in place.
        ASSERT_NE(result, argument);
        EXPECT_TRUE(is_temporary(result));
        EXPECT_FALSE(is_array(result));
        EXPECT_EQ(result->type, c.type);
        // The comparison is exact, which is why the expected value for 0.1 goes through float in
        // the table: as a double it would differ from the converted result.
        EXPECT_EQ(real_value(result), c.expected);
        release(result);
    }
}

TEST(TypeConversionTest, AValueOfTheTargetTypeIsReturnedItself) {
    Balance balance;
    VariableRecord f = scalar_of(TYPE_FLOAT, 1.5);
    VariableRecord l = scalar_of(TYPE_INT32, 4);
    VariableRecord s = string_scalar("abc");
    VariableRecord c{};
    c.type = TYPE_COMPLEX;
    c.value.complex_value = {1, 2};
    struct Case {
        Builtin builtin;
        VariableRecord* value;
    } cases[] = {{convert_to_float, &f}, {convert_to_int32, &l}, {to_string_builtin, &s}, {complex_builtin, &c}};
    for (const Case& k : cases) {
        VariableRecord* argument = k.value;
        // The very same record is expected, not an equal copy, so there is nothing to release.
        EXPECT_EQ(k.builtin(1, &argument, nullptr), k.value);
    }
}

TEST(TypeConversionTest, BadTextGivesZeroAndContinues) {
    Balance balance;
    VariableRecord text = string_scalar("abc");
    VariableRecord* argument = &text;
    // Cleared first, so the code checked below can only come from this conversion.
    last_message_state.last_code = 0;
    VariableRecord* result = nullptr;
    // An unwind code of 0 shows that the message is issued without abandoning the call, so a
    // result, zero, still comes back.
    EXPECT_EQ(unwind_code([&] { result = convert_to_int32(1, &argument, nullptr); }), 0);
    EXPECT_EQ(last_message_state.last_code, MC_BAD_NUMBER_TEXT);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->value.int32_value, 0);
    release(result);
}

TEST(TypeConversionTest, ArraysKeepTheirShape) {
    Balance balance;
    const int32_t values[] = {1, -2, 300, 4, 5, 6};
    VariableRecord array = array_of(TYPE_INT32, {3, 2}, values);
    VariableRecord* argument = &array;
    VariableRecord* bytes = convert_to_byte(1, &argument, nullptr);
    ASSERT_TRUE(is_array(bytes));
    EXPECT_EQ(bytes->type, TYPE_BYTE);
    const ArrayDescriptor* d = bytes->value.array.descriptor;
    EXPECT_EQ(d->dimension_count, 2);
    EXPECT_EQ(d->dimensions[0], 3);
    EXPECT_EQ(d->dimensions[1], 2);
    // The second element, -2, wraps to 254 and the third, 300, to 44, as for scalars.
    EXPECT_EQ(elements_of<uint8_t>(bytes)[1], 254);
    EXPECT_EQ(elements_of<uint8_t>(bytes)[2], 44);
    release(bytes);

    VariableRecord* texts = to_string_builtin(1, &argument, nullptr);
    ASSERT_TRUE(is_array(texts));
    EXPECT_EQ(texts->type, TYPE_STRING);
    EXPECT_EQ(texts->value.array.descriptor->element_count, 6);
    std::string first = text_of(elements_of<StringDescriptor>(texts)[2]);
    // Only the digits are looked for, since the width of the text form is not what this checks.
    EXPECT_NE(first.find("300"), std::string::npos);
    release(texts);
    // Freed only now because both conversions above read it through argument.
    free_variable_value(&array);

    // The one-element conversion to string is the default text form.
    VariableRecord five = scalar_of(TYPE_INT32, 5);
    argument = &five;
    VariableRecord* text = to_string_builtin(1, &argument, nullptr);
    ASSERT_EQ(text->type, TYPE_STRING);
    char expected[64];
    // The expected text is made from the same table of default formats, so the test follows a
    // change of format there.
    std::snprintf(expected, sizeof expected, type_format_texts[TYPE_INT32], 5);
    EXPECT_EQ(text_of(text->value.string), expected);
    release(text);
}

// With an offset argument the bytes are taken as they lie in memory, not converted. The expected
// values assume little-endian order: 0x04030201 is stored as 1, 2, 3, 4, so byte 0 is 1 and byte 3
// is 4.
TEST(TypeConversionTest, ReinterpretationTakesBytesFromAnOffset) {
    Balance balance;
    VariableRecord word = scalar_of(TYPE_INT32, 0x04030201);
    const uint8_t eight[] = {1, 2, 3, 4, 0x78, 0x56, 0x34, 0x12};
    VariableRecord bytes = array_of(TYPE_BYTE, {8}, eight);
    VariableRecord zero = scalar_of(TYPE_INT32, 0), one = scalar_of(TYPE_INT32, 1),
                   two = scalar_of(TYPE_INT32, 2), four = scalar_of(TYPE_INT32, 4),
                   minus = scalar_of(TYPE_INT32, -1), three = scalar_of(TYPE_INT32, 3);
    // Offsets count bytes, and offset plus the size of the result must stay within the source.
    // From 8 bytes at offset 4, one 32-bit integer ends at 8 and fits, while two would end at 12
    // and are refused. A word read at offset 1 would end at 5 of 4 bytes.
    struct Case {
        const char* what;
        Builtin builtin;
        std::vector<VariableRecord*> arguments;
        int32_t code;
        std::vector<int64_t> expected;   // elements, for a result
    } cases[] = {
        {"byte of word at 0", convert_to_byte, {&word, &zero}, 0, {1}},
        {"byte of word at 3", convert_to_byte, {&word, &three}, 0, {4}},
        {"byte of word at 4", convert_to_byte, {&word, &four}, MC_OFFSET_OUT_OF_RANGE, {}},
        {"byte of word at -1", convert_to_byte, {&word, &minus}, MC_OFFSET_OUT_OF_RANGE, {}},
        {"long of bytes at 4", convert_to_int32, {&bytes, &four}, 0, {0x12345678}},
        {"long of bytes at 4, 1", convert_to_int32, {&bytes, &four, &one}, 0, {0x12345678}},
        {"long of bytes at 4, 2", convert_to_int32, {&bytes, &four, &two}, MC_OFFSET_OUT_OF_RANGE, {}},
        {"long of bytes at 0, 2", convert_to_int32, {&bytes, &zero, &two}, 0, {0x04030201, 0x12345678}},
        {"fix of bytes 2 by 2", convert_to_int16, {&bytes, &zero, &two, &two}, 0, {0x0201, 0x0403, 0x5678, 0x1234}},
        {"long of word at 1", convert_to_int32, {&word, &one}, MC_OFFSET_OUT_OF_RANGE, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        VariableRecord* result = nullptr;
        EXPECT_EQ(unwind_code([&] {
                      result = c.builtin(static_cast<int32_t>(c.arguments.size()), c.arguments.data(), nullptr);
                  }),
                  c.code);
        // A refused call unwinds before result is assigned, so there is nothing to inspect or
        // release.
        if (c.code != 0) continue;
        ASSERT_NE(result, nullptr);
        // Value and offset alone give a scalar; any dimension after them gives an array, even one
        // with a single element.
        EXPECT_EQ(is_array(result), c.arguments.size() > 2);
        int32_t count;
        void* data;
        // Gives count and data for scalars and arrays alike, so one loop can check both.
        get_elements(result, &count, &data, 1);
        ASSERT_EQ(count, static_cast<int32_t>(c.expected.size()));
        for (int32_t i = 0; i < count; ++i) {
            int64_t got = result->type == TYPE_BYTE    ? static_cast<uint8_t*>(data)[i]
                          : result->type == TYPE_INT16 ? static_cast<int16_t*>(data)[i]
                                                       : static_cast<int32_t*>(data)[i];
            EXPECT_EQ(got, c.expected[i]);
        }
        // Four arguments mean an offset and two dimensions, and the result has to keep both.
        if (c.arguments.size() > 3) {
            EXPECT_EQ(result->value.array.descriptor->dimension_count, 2);
        }
        release(result);
    }
    // Strings have no bytes to reinterpret.
    VariableRecord text = string_scalar("abcd");
    VariableRecord* string_arguments[] = {&text, &zero};
    EXPECT_EQ(unwind_code([&] { convert_to_byte(2, string_arguments, nullptr); }), MC_STRING_REFUSED);
    free_variable_value(&bytes);
}

TEST(TypeConversionTest, RefusedArguments) {
    Balance balance;
    VariableRecord undefined{};
    VariableRecord pointer{};
    pointer.type = TYPE_POINTER;
    pointer.value.heap_id = 3;
    VariableRecord file_variable = scalar_of(TYPE_INT32, 1);
    // Marked as an array tied to a file but given an empty descriptor: the refusal has to come
    // before any element is read.
    file_variable.flags = VAR_FILE_ASSOCIATED | VAR_ARRAY;
    ArrayDescriptor file_descriptor{};
    file_variable.value.array.descriptor = &file_descriptor;
    struct Case {
        Builtin builtin;
        VariableRecord* value;
        int32_t code;
    } cases[] = {
        {convert_to_float, &undefined, MC_UNDEFINED_VARIABLE},
        {complex_builtin, &undefined, MC_UNDEFINED_VARIABLE},
        {to_string_builtin, &undefined, MC_UNDEFINED_VARIABLE},
        {convert_to_int32, &pointer, MC_FROM_POINTER},
        {convert_to_double, &file_variable, MC_FILE_ASSOCIATED_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        VariableRecord* argument = c.value;
        // The result is dropped because every case here unwinds with its code instead of
        // returning.
        EXPECT_EQ(unwind_code([&] { c.builtin(1, &argument, nullptr); }), c.code);
    }
}

// The longest text sets the row length, which becomes a new first dimension: two strings of 2 and
// 4 characters give a 4 by 2 array, with "ab" filled up by two zeros.
TEST(TypeConversionTest, StringsBecomeZeroPaddedByteRows) {
    Balance balance;
    VariableRecord pair = string_array({2}, {"ab", "abcd"});
    VariableRecord* argument = &pair;
    VariableRecord* bytes = convert_to_byte(1, &argument, nullptr);
    const ArrayDescriptor* d = bytes->value.array.descriptor;
    ASSERT_EQ(d->dimension_count, 2);
    EXPECT_EQ(d->dimensions[0], 4);
    EXPECT_EQ(d->dimensions[1], 2);
    const uint8_t expected[] = {'a', 'b', 0, 0, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(std::memcmp(elements_of<uint8_t>(bytes), expected, 8), 0);

    // And back: each row up to its first zero byte.
    VariableRecord* strings = to_string_builtin(1, &bytes, nullptr);
    ASSERT_TRUE(is_array(strings));
    EXPECT_EQ(strings->value.array.descriptor->element_count, 2);
    EXPECT_EQ(text_of(elements_of<StringDescriptor>(strings)[0]), "ab");
    EXPECT_EQ(text_of(elements_of<StringDescriptor>(strings)[1]), "abcd");
    release(strings);
    // The test still owns this temporary after passing it as an argument above, and releases it
    // once the strings are done with.
    release(bytes);
    free_variable_value(&pair);

    // An empty string still gives one zero byte as an array of one element, rather than an array
    // without elements.
    VariableRecord empty = string_scalar("");
    argument = &empty;
    bytes = convert_to_byte(1, &argument, nullptr);
    ASSERT_TRUE(is_array(bytes));
    EXPECT_EQ(bytes->value.array.descriptor->element_count, 1);
    EXPECT_EQ(elements_of<uint8_t>(bytes)[0], 0);
    release(bytes);

    // Eight dimensions are accepted for the string array itself, but the row length would add a
    // ninth, so the conversion is refused.
    VariableRecord deep = string_array({1, 1, 1, 1, 1, 1, 1, 2}, {"a", "b"});
    ASSERT_EQ(deep.value.array.descriptor->dimension_count, 8);
    argument = &deep;
    EXPECT_EQ(unwind_code([&] { convert_to_byte(1, &argument, nullptr); }), MC_RESULT_TOO_MANY_DIMENSIONS);
    free_variable_value(&deep);
}

// The first dimension is the row length and is used up: {2, 3} gives three strings, while {4}
// gives a scalar. A row ends at its first zero, so 'h', 'i', 0, 'x' is "hi" and the 'x' is lost; a
// row without a zero, such as 'r', 's', is taken whole.
TEST(TypeConversionTest, ByteRowsBecomeStrings) {
    Balance balance;
    struct Case {
        std::vector<int32_t> dimensions;
        std::vector<uint8_t> bytes;
        std::vector<std::string> expected;
        bool array;
    } cases[] = {
        {{3, 2}, {'a', 'b', 0, 'x', 'y', 'z'}, {"ab", "xyz"}, true},
        {{4}, {'h', 'i', 0, 'x'}, {"hi"}, false},
        {{2, 3}, {0, 'q', 'r', 's', 't', 0}, {"", "rs", "t"}, true},
    };
    for (Case& c : cases) {
        VariableRecord bytes = array_of(TYPE_BYTE, c.dimensions, c.bytes.data());
        VariableRecord* result = bytes_to_strings(&bytes);
        EXPECT_EQ(result->type, TYPE_STRING);
        EXPECT_EQ(is_array(result), c.array);
        int32_t count;
        void* data;
        get_elements(result, &count, &data, 0);
        ASSERT_EQ(count, static_cast<int32_t>(c.expected.size()));
        for (int32_t i = 0; i < count; ++i) EXPECT_EQ(text_of(static_cast<StringDescriptor*>(data)[i]), c.expected[i]);
        release(result);
        free_variable_value(&bytes);
    }
    // A single byte counts as a row of length one.
    VariableRecord scalar = scalar_of(TYPE_BYTE, 'z');
    VariableRecord* result = bytes_to_strings(&scalar);
    EXPECT_EQ(text_of(result->value.string), "z");
    release(result);
}

TEST(TypeConversionTest, ComplexValuesFromParts) {
    Balance balance;
    const float five[] = {1, 2, 3, 4, 5};
    const int32_t three[] = {10, 20, 30};
    VariableRecord real = array_of(TYPE_FLOAT, {5}, five);
    VariableRecord imaginary = array_of(TYPE_INT32, {3}, three);
    VariableRecord* parts[] = {&real, &imaginary};
    VariableRecord* result = complex_builtin(2, parts, nullptr);
    ASSERT_EQ(result->type, TYPE_COMPLEX);
    // The shorter part sets the length: five real and three imaginary values give three elements,
    // and the reals 4 and 5 are left out. The integer parts are converted to float on the way.
    ASSERT_EQ(result->value.array.descriptor->element_count, 3);
    EXPECT_EQ(elements_of<ComplexFloat>(result)[2].re, 3.0f);
    EXPECT_EQ(elements_of<ComplexFloat>(result)[2].im, 30.0f);
    release(result);

    // A scalar part goes with every element of the other.
    VariableRecord half = scalar_of(TYPE_DOUBLE, 0.5);
    VariableRecord* mixed[] = {&half, &imaginary};
    result = double_complex_builtin(2, mixed, nullptr);
    ASSERT_EQ(result->type, TYPE_DOUBLE_COMPLEX);
    ASSERT_EQ(result->value.array.descriptor->element_count, 3);
    EXPECT_EQ(elements_of<ComplexDouble>(result)[1].re, 0.5);
    EXPECT_EQ(elements_of<ComplexDouble>(result)[1].im, 20.0);
    release(result);
    free_variable_value(&real);
    free_variable_value(&imaginary);

    VariableRecord d = scalar_of(TYPE_DOUBLE, 2.25);
    VariableRecord* argument = &d;
    result = complex_builtin(1, &argument, nullptr);
    ASSERT_FALSE(is_array(result));
    // With a single real argument the imaginary part is zero.
    EXPECT_EQ(result->value.complex_value.re, 2.25f);
    EXPECT_EQ(result->value.complex_value.im, 0.0f);
    release(result);

    // A complex value to double complex converts both parts.
    VariableRecord c{};
    c.type = TYPE_COMPLEX;
    c.value.complex_value = {1.5f, -2.5f};
    argument = &c;
    result = double_complex_builtin(1, &argument, nullptr);
    EXPECT_EQ(result->value.dcomplex_value.re, 1.5);
    EXPECT_EQ(result->value.dcomplex_value.im, -2.5);
    release(result);

    // Three arguments reinterpret.
    const float pair[] = {7, 8, 9, 10};
    VariableRecord floats = array_of(TYPE_FLOAT, {4}, pair);
    // The offset is in bytes, so 8 skips two 4-byte floats and the one complex element is made of
    // 9 and 10. The count makes the result an array although it has one element.
    VariableRecord offset = scalar_of(TYPE_INT32, 8), count = scalar_of(TYPE_INT32, 1);
    VariableRecord* reinterpret[] = {&floats, &offset, &count};
    result = complex_builtin(3, reinterpret, nullptr);
    ASSERT_EQ(result->value.array.descriptor->element_count, 1);
    EXPECT_EQ(elements_of<ComplexFloat>(result)[0].re, 9.0f);
    EXPECT_EQ(elements_of<ComplexFloat>(result)[0].im, 10.0f);
    release(result);
    free_variable_value(&floats);
}

// ---------------------------------------------------------------------------
// The formatted path of the string builtin, through the data-transfer engine.
// ---------------------------------------------------------------------------
class StringFormattingTest : public ::testing::Test {
protected:
    // The session opens before a test's body and closes after it, so a Balance declared in the
    // body does not count what the session itself holds.
    void SetUp() override { engine_test::begin_transfer_session(&session, "oriel_string_"); }
    void TearDown() override { engine_test::end_transfer_session(&session); }

    // The elements of a string result (a scalar gives one).
    static std::vector<std::string> texts(VariableRecord* result) {
        // Checked before the elements are read as string descriptors, which holds only for this
        // type.
        EXPECT_EQ(result->type, TYPE_STRING);
        int32_t count;
        void* data;
        get_elements(result, &count, &data, 0);
        std::vector<std::string> out;
        for (int32_t i = 0; i < count; ++i) out.push_back(text_of(static_cast<StringDescriptor*>(data)[i]));
        return out;
    }
    engine_test::TransferSession session;
};

// Builds a keyword list with one zero-terminated name per argument, where an empty name marks a
// positional one. "|FORMAT" becomes an empty name followed by FORMAT, so the second argument is
// the keyword. The zero pushed last closes the final name, and the string's own terminator after
// it ends the list.
std::string list_of(const std::string& names) {
    std::string list = names;
    for (char& c : list)
        if (c == '|') c = '\0';
    list.push_back('\0');
    return list;
}

TEST_F(StringFormattingTest, StringBuiltinChoosesItsTransfer) {
    Balance balance;
    VariableRecord a = scalar_of(TYPE_INT32, 1), b = scalar_of(TYPE_FLOAT, 2);
    VariableRecord paren = string_scalar("(I3)"), dollar = string_scalar("$(I2,F4.1)"),
                   short_text = string_scalar("(x"), plain = string_scalar("abc"), one = scalar_of(TYPE_INT32, 1);
    // A last argument that looks like a format, in parentheses with or without a leading $, is
    // used as one and does not appear in the text; "(x" and "abc" are printed as values. A set
    // PRINT flag turns this off, so "(I3)" is printed literally, and the flag itself is left out.
    // PR shows that the keyword may be shortened.
    struct Case {
        const char* what;
        std::vector<VariableRecord*> arguments;
        const char* names;   // null: no keyword list
        const char* expected;
    } cases[] = {
        {"two values", {&a, &b}, nullptr, "           1      2.00000"},
        {"format last", {&a, &paren}, nullptr, "  1"},
        {"dollar format last", {&a, &b, &dollar}, nullptr, " 1 2.0"},
        {"too short for a format", {&a, &short_text}, nullptr, "           1(x"},
        {"not a format", {&a, &plain}, nullptr, "           1abc"},
        {"format keyword", {&a, &paren}, "|FORMAT", "  1"},
        {"print flag", {&a, &paren, &one}, "||PRINT", "           1(I3)"},
        {"print flag, one value", {&a, &one}, "|PR", "           1"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept in a local so that the pointer passed below stays valid throughout the call.
        std::string list = c.names != nullptr ? list_of(c.names) : std::string();
        VariableRecord* result = to_string_builtin(static_cast<int32_t>(c.arguments.size()), c.arguments.data(),
                                                   c.names != nullptr ? list.c_str() : nullptr);
        EXPECT_FALSE(is_array(result));
        EXPECT_EQ(texts(result), std::vector<std::string>{c.expected});
        release(result);
    }
}

TEST_F(StringFormattingTest, StringBuiltinCollectsLines) {
    Balance balance;
    VariableRecord a = scalar_of(TYPE_INT32, 1);
    // One line of output gives a scalar string, several give an array. Each slash in the format
    // ends a line, so two of them make three elements, while the empty literal adds nothing to its
    // line.
    struct Case {
        const char* format;
        std::vector<std::string> expected;
        bool array;
    } cases[] = {
        {"(I2)", {" 1"}, false},
        {"(\"\",I0)", {"1"}, false},
        {"(I2,/,\"b\",/,\"c\")", {" 1", "b", "c"}, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.format);
        VariableRecord format = string_scalar(c.format);
        VariableRecord* arguments[] = {&a, &format};
        VariableRecord* result = to_string_builtin(2, arguments, nullptr);
        EXPECT_EQ(is_array(result), c.array);
        EXPECT_EQ(texts(result), c.expected);
        release(result);
    }
}

TEST_F(StringFormattingTest, StringBuiltinKeeps1024LinesAndWarnsOnce) {
    Balance balance;
    VariableRecord format = string_scalar("(I5)");
    // The format has one item, so each value fills a line of its own. The counts are exactly the
    // limit, one past it and well past it: no warning for the first, and a single one however many
    // lines are dropped.
    for (int32_t n : {1024, 1025, 1100}) {
        SCOPED_TRACE(n);
        std::vector<int32_t> values(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) values[static_cast<size_t>(i)] = i;
        VariableRecord numbers = array_of(TYPE_INT32, {n}, values.data());
        VariableRecord* arguments[] = {&numbers, &format};
        // Emptied in each round, so a warning from the round before is not counted again.
        engine_test::captured_output.clear();
        VariableRecord* result = nullptr;
        // Passing the limit is only a warning: the call completes and returns the lines it kept.
        EXPECT_EQ(unwind_code([&] { result = to_string_builtin(2, arguments, nullptr); }), 0);
        EXPECT_EQ(engine_test::occurrences(engine_test::captured_output, "only the first 1024"), n > 1024 ? 1 : 0)
            << engine_test::captured_output;
        ASSERT_NE(result, nullptr);
        const std::vector<std::string> lines = texts(result);
        ASSERT_EQ(lines.size(), 1024u);
        // The last line kept holds the value 1023 in five columns, which shows that the first
        // lines stay and the later ones are dropped.
        EXPECT_EQ(lines[1023], " 1023");
        release(result);
        free_variable_value(&numbers);
    }
}

TEST_F(StringFormattingTest, StringBuiltinReleasesEverythingWhenTheTransferFails) {
    {
        // Its scope ends right after the failing call, so the lines already stored must be
        // released by the unwinding itself, not by a later conversion.
        Balance balance;
        // Two lines are stored before the format turns out to have no item
        // for the value.
        VariableRecord a = scalar_of(TYPE_INT32, 1);
        VariableRecord format = string_scalar("(\"a\",/,\"b\",/)");
        VariableRecord* arguments[] = {&a, &format};
        EXPECT_EQ(engine_test::fresh_unwind_code([&] { to_string_builtin(2, arguments, nullptr); }),
                  MC_FORMAT_NO_DATA_ITEM);
    }
    // The next conversion starts with a store of its own.
    VariableRecord a = scalar_of(TYPE_INT32, 7), paren = string_scalar("(I3)");
    VariableRecord* arguments[] = {&a, &paren};
    VariableRecord* result = to_string_builtin(2, arguments, nullptr);
    // Exactly one line is expected: neither "a" nor "b" from the failed call may turn up in this
    // result.
    EXPECT_EQ(texts(result), std::vector<std::string>{"  7"});
    release(result);
}

}  // namespace
