// String descriptors and the string builtins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/builtins/string_builtins.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::shared_text;
using engine_test::text_of;
using engine_test::unwind_code;

// A string literal of compiled code: a constant sharing its text.
VariableRecord literal(const char* text) {
    VariableRecord v{};
    v.type = TYPE_STRING;
    v.flags = VAR_CONSTANT;
    // The record only points at the caller's text, so that text has to outlive it and nothing is
    // to be freed. VAR_CONSTANT makes builtins that write to their argument refuse it.
    v.value.string = shared_text(text);
    return v;
}

// A named scalar variable owning its text.
VariableRecord owned_variable(const char* text) {
    VariableRecord v{};
    v.type = TYPE_STRING;
    // Marks the record as holding memory of its own, so each test has to end its life with
    // free_variable_value.
    v.flags = VAR_DYNAMIC;
    string_set(&v.value.string, text);
    return v;
}

VariableRecord int32_scalar(int32_t value) { return engine_test::int_scalar(value); }

// A named string array owning copies of the texts.
VariableRecord string_array(const std::vector<const char*>& texts) {
    VariableRecord v{};
    v.type = TYPE_STRING;
    int32_t n = static_cast<int32_t>(texts.size());
    // The record needs free_variable_value when done, which gives back the elements' texts
    // together with the array; otherwise the byte check in TearDown fails.
    ArrayDescriptor* d = create_array(1, &n, &v, sizeof(StringDescriptor));
    StringDescriptor* e = static_cast<StringDescriptor*>(d->data);
    for (int32_t i = 0; i < n; ++i) string_set(&e[i], texts[i]);
    return v;
}

// Lets a scalar be read as an array of one element, so callers can index either shape.
StringDescriptor* elements_of(VariableRecord* v) {
    return is_array(v) ? static_cast<StringDescriptor*>(v->value.array.descriptor->data)
                       : &v->value.string;
}

// Calls a builtin with positional arguments.
VariableRecord* call(BuiltinRoutine routine, std::vector<VariableRecord*> arguments) {
    // The null keyword string means that all arguments are positional. Tests that need a keyword
    // call the builtin directly.
    return routine(static_cast<int32_t>(arguments.size()), arguments.data(), nullptr);
}

// A string result's text, released afterwards.
std::string take_text(VariableRecord* result) {
    EXPECT_EQ(result->type, TYPE_STRING);
    EXPECT_TRUE(result->flags & VAR_DYNAMIC);
    // The text is copied out first, because releasing the temporary frees the string it is read
    // from.
    std::string text = text_of(result->value.string);
    if (result->value.string.length == 0) {
        // An empty result must not hold a buffer of its own, although the record still carries
        // VAR_DYNAMIC.
        EXPECT_EQ(result->value.string.owned, 0);
    }
    release_temporary(result);
    return text;
}

// Compares the engine's bytes in use before and after each test, so a forgotten release makes the
// test fail even when its other checks pass. Every result has to be released and every owning
// variable freed within the test body.
class StringsTest : public ::testing::Test {
protected:
    void SetUp() override { bytes_before_ = memory_counters.bytes_in_use; }
    // Whatever a test makes it gives back.
    void TearDown() override { EXPECT_EQ(memory_counters.bytes_in_use, bytes_before_); }
    int32_t bytes_before_ = 0;
};

// After a plain byte copy two descriptors own the same buffer. string_own_copy gives each owned
// element a new buffer and leaves shared and empty ones as they are.
TEST_F(StringsTest, OwnCopyCopiesOwnedTextsAndKeepsSharedOnes) {
    StringDescriptor original[3];
    string_set(&original[0], "first");
    original[1] = shared_text("shared");
    original[2] = StringDescriptor{0, 0, nullptr};
    StringDescriptor copy[3];
    // From here until string_own_copy the copied first element and the original claim one buffer;
    // freeing both in that state would free it twice.
    std::memcpy(copy, original, sizeof copy);
    string_own_copy(copy, 3);
    EXPECT_NE(copy[0].text, original[0].text);
    EXPECT_EQ(text_of(copy[0]), "first");
    // The text has 5 characters, so the copy has to bring the terminator at index 5 along.
    EXPECT_EQ(copy[0].text[5], '\0');
    EXPECT_EQ(copy[1].text, original[1].text);
    EXPECT_EQ(copy[2].text, nullptr);

    StringDescriptor quiet[1];
    std::memcpy(quiet, original, sizeof quiet);
    // The quiet form has to separate the buffers in the same way.
    string_own_copy_quiet(quiet, 1, nullptr);
    EXPECT_NE(quiet[0].text, original[0].text);

    string_free(copy, 3);
    EXPECT_EQ(copy[0].length, 0);
    EXPECT_EQ(copy[0].text, nullptr);
    EXPECT_EQ(copy[1].text, original[1].text);   // shared: left alone
    string_free(quiet, 1);
    // Only the first original owns its text; the other two have nothing to free.
    string_free(original, 1);
}

// One descriptor passes through empty, owned and shared states. Reserving sets the length and
// provides a writable buffer, but filling it and placing the terminator is left to the caller.
TEST_F(StringsTest, SetReserveAndPointAtSymbol) {
    StringDescriptor s{};
    string_set(&s, "");
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.owned, 0);
    // A null text is taken like an empty one: the descriptor ends with no text and owns nothing.
    string_set(&s, nullptr);
    EXPECT_EQ(s.text, nullptr);

    string_reserve(&s, 10);   // empty: a new owned buffer
    EXPECT_EQ(s.length, 10);
    EXPECT_EQ(s.owned, 1);
    char* buffer = s.text;
    // Eleven bytes go into a reserve of 10, since the buffer has one extra byte for the
    // terminator.
    std::memcpy(buffer, "0123456789", 11);
    string_reserve(&s, 4);    // owned and long enough: the buffer is kept
    EXPECT_EQ(s.text, buffer);
    EXPECT_EQ(s.length, 4);
    // The length is 4 by now, and 8 is measured against that, not against the 10 bytes reserved at
    // first.
    string_reserve(&s, 8);    // longer than now: a new buffer
    EXPECT_EQ(s.length, 8);
    s.text[8] = '\0';
    string_reserve(&s, 0);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.text, nullptr);

    char name_text[] = "ALPHA";
    Symbol symbol{nullptr, name_text, 5};
    // The descriptor borrows the symbol's text without copying, so the name has to outlive it.
    string_point_at_symbol(&s, &symbol);
    EXPECT_EQ(s.text, name_text);
    EXPECT_EQ(s.owned, 0);
    string_reserve(&s, 3);    // a shared text is never written: a new buffer
    EXPECT_NE(s.text, name_text);
    EXPECT_EQ(s.owned, 1);
    string_free(&s, 1);
    EXPECT_STREQ(name_text, "ALPHA");

    std::string too_long(STRING_MAX_LENGTH + 1, 'x');
    EXPECT_EQ(unwind_code([&] { string_set(&s, too_long.c_str()); }), MC_STRING_TOO_LONG);
    // The length limit is checked before anything is stored, so the descriptor is still empty
    // after the error and needs no freeing.
    EXPECT_EQ(s.length, 0);
}

// Bytes compare as unsigned values: 0xff is 255 and sorts after "a", which is 97, while as a
// signed char it would be -1 and sort before it. A text that is a prefix of the other is the
// smaller one.
TEST_F(StringsTest, CompareIsBytewiseUnsigned) {
    struct Case {
        const char* a;
        const char* b;
        int32_t expected;
    } cases[] = {
        {"abc", "abd", -1}, {"abc", "abc", 0}, {"ab", "a", 1},
        {"", "", 0},        {"", "a", -1},     {"\xff", "a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " ? " + c.b);
        StringDescriptor a = shared_text(c.a), b = shared_text(c.b);
        EXPECT_EQ(string_compare(&a, &b), c.expected);
        // Swapping the arguments has to flip the sign exactly, as the result is -1, 0 or 1 and not
        // a byte difference.
        EXPECT_EQ(string_compare(&b, &a), -c.expected);
    }
    // An empty descriptor may have a null text or point at a terminator; the two have to compare
    // equal, so the length decides and the null text is not read.
    StringDescriptor empty{0, 0, nullptr}, blank = shared_text("");
    EXPECT_EQ(string_compare(&empty, &blank), 0);
}

TEST_F(StringsTest, CaseConversionLeavesTheLiteralUnchanged) {
    // A writable array, so that a conversion done in place would show up in the comparison below.
    char text[] = "Hello, World 42";
    VariableRecord value = literal(text);
    EXPECT_EQ(take_text(call(upper_case_builtin, {&value})), "HELLO, WORLD 42");
    EXPECT_EQ(take_text(call(lower_case_builtin, {&value})), "hello, world 42");
    EXPECT_STREQ(text, "Hello, World 42");
    EXPECT_EQ(value.value.string.text, text);
    EXPECT_EQ(value.value.string.owned, 0);

    char buffer[8];
    // The return value points at the terminator, so for 4 characters it is buffer + 4 and a
    // further text can be appended there. The buffer needs room for the text and its terminator.
    char* end = copy_upper_case(buffer, "abZ9");
    EXPECT_STREQ(buffer, "ABZ9");
    EXPECT_EQ(end, buffer + 4);
}

// Mode 0 trims the end, 1 the start and 2 both. Tabs count as blanks, blanks inside the text stay,
// and a text of blanks alone becomes empty in each mode.
TEST_F(StringsTest, TrimModes) {
    struct Case {
        const char* text;
        int32_t mode;
        const char* expected;
    } cases[] = {
        {" \t ab c \t", 0, " \t ab c"},
        {" \t ab c \t", 1, "ab c \t"},
        {" \t ab c \t", 2, "ab c"},
        {"   ", 0, ""},
        {" \t ", 1, ""},
        {"   ", 2, ""},
        {"", 2, ""},
        {"x", 2, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.text + "] mode " + std::to_string(c.mode));
        VariableRecord value = literal(c.text);
        VariableRecord mode = int32_scalar(c.mode);
        EXPECT_EQ(take_text(call(trim_builtin, {&value, &mode})), c.expected);
    }
    VariableRecord value = literal("  a  ");
    EXPECT_EQ(take_text(call(trim_builtin, {&value})), "  a");   // mode 0 by default
    // The values directly outside the range 0 to 2 are refused and not clamped.
    for (int32_t bad : {-1, 3}) {
        VariableRecord mode = int32_scalar(bad);
        EXPECT_EQ(unwind_code([&] { call(trim_builtin, {&value, &mode}); }), MC_VALUE_OUT_OF_RANGE);
    }
}

// Each run of blanks and tabs shrinks to one space, also at the ends: the leading two spaces and
// tab of the value become a single space. With REMOVE_ALL the runs vanish entirely.
TEST_F(StringsTest, CompressBlanksDefaultAndRemoveAll) {
    VariableRecord value = literal("  \tone   two \t ");
    EXPECT_EQ(take_text(call(compress_blanks_builtin, {&value})), " one two ");

    VariableRecord on{};
    on.type = TYPE_INT16;
    on.flags = VAR_CONSTANT;
    on.value.int16_value = 1;
    VariableRecord* arguments[2] = {&value, &on};
    static const char keywords[] = "\0REMOVE_ALL";   // one name per argument
    VariableRecord* result = compress_blanks_builtin(2, arguments, keywords);
    EXPECT_EQ(take_text(result), "onetwo");
    // The switch does not stick to the next call.
    EXPECT_EQ(take_text(call(compress_blanks_builtin, {&value})), " one two ");

    VariableRecord blanks = literal(" \t  ");
    arguments[0] = &blanks;
    // A value of blanks alone leaves nothing, so the result has to be a proper empty string.
    EXPECT_EQ(take_text(compress_blanks_builtin(2, arguments, keywords)), "");
}

// A negative start is taken as 0 and the length then counts from there, so -2 with length 2 gives
// "ab" and not an empty text. A length past the end is cut, so 3 with 100 gives "de"; a start at
// or past the end, or a negative length, gives an empty string.
TEST_F(StringsTest, Substring) {
    struct Case {
        int32_t first, length;
        const char* expected;
    } cases[] = {
        {1, 3, "bcd"}, {5, 2, ""}, {9, 1, ""}, {-2, 2, "ab"},
        {3, 100, "de"}, {0, -1, ""}, {0, 5, "abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.length));
        VariableRecord value = literal("abcde");
        VariableRecord first = int32_scalar(c.first), length = int32_scalar(c.length);
        EXPECT_EQ(take_text(call(substring_builtin, {&value, &first, &length})), c.expected);
    }
}

// Whether the argument is a temporary decides who owns the result. A named array is copied before
// the change, while a temporary is reused, which saves a copy but makes the old pointer and the
// result the same record.
TEST_F(StringsTest, ApplyCopiesNamedValuesAndReusesTemporaries) {
    VariableRecord named = string_array({"ab", "", "cd"});
    VariableRecord* upper = call(upper_case_builtin, {&named});
    ASSERT_TRUE(is_array(upper));
    EXPECT_EQ(upper->value.array.descriptor->element_count, 3);
    EXPECT_EQ(text_of(elements_of(upper)[0]), "AB");
    EXPECT_EQ(elements_of(upper)[1].length, 0);
    EXPECT_EQ(text_of(elements_of(upper)[2]), "CD");
    EXPECT_EQ(text_of(elements_of(&named)[0]), "ab");   // the variable is untouched

    // A temporary argument is changed in place and is itself the result.
    VariableRecord* lower = call(lower_case_builtin, {upper});
    EXPECT_EQ(lower, upper);
    EXPECT_EQ(text_of(elements_of(lower)[2]), "cd");
    // Releases upper as well, since both names stand for one record; a second release would be
    // wrong.
    release_temporary(lower);
    free_variable_value(&named);
}

// An array of strings gives an array of 32-bit lengths in the same order, a scalar gives a scalar.
TEST_F(StringsTest, LengthHasTheShapeOfTheValue) {
    VariableRecord named = string_array({"abc", "", "hello"});
    VariableRecord* lengths = call(string_length_builtin, {&named});
    EXPECT_EQ(lengths->type, TYPE_INT32);
    ASSERT_TRUE(is_array(lengths));
    const int32_t* n = static_cast<const int32_t*>(lengths->value.array.descriptor->data);
    EXPECT_EQ(n[0], 3);
    EXPECT_EQ(n[1], 0);
    EXPECT_EQ(n[2], 5);
    release_temporary(lengths);
    free_variable_value(&named);

    VariableRecord scalar = literal("four");
    VariableRecord* length = call(string_length_builtin, {&scalar});
    EXPECT_FALSE(is_array(length));
    EXPECT_EQ(length->value.int32_value, 4);
    release_temporary(length);
}

// The result is the zero-based index of the first match at or after the start, or -1. An empty
// search gives the start, limited to the last index: for "abcde" and start 9 that is 4. In an
// empty value even an empty search finds nothing.
TEST_F(StringsTest, PositionRules) {
    struct Case {
        const char* text;
        const char* search;
        int32_t start;   // -99: not given
        int32_t expected;
    } cases[] = {
        {"abcde", "de", -99, 3},
        {"abcde", "de", 4, -1},
        {"abcde", "", 9, 4},       // empty search: the start, at most length - 1
        {"abcde", "", 2, 2},
        {"abcde", "c", -5, 2},     // negative start taken as 0
        {"abcde", "cdx", 0, -1},
        {"abcde", "e", 5, -1},
        {"abcde", "x", 6, -1},     // start beyond the length
        {"", "a", 0, -1},
        {"", "", 0, -1},           // empty value element
        {"abab", "ab", 1, 2},
        {"aaab", "aab", 0, 1},
    };
    // The last table row checks partial matches: in "aaab" the search "aab" fails at 0 after two
    // equal characters and has to be tried again at 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.search + " @" + std::to_string(c.start));
        VariableRecord value = literal(c.text), search = literal(c.search);
        VariableRecord start = int32_scalar(c.start);
        VariableRecord* result = c.start == -99 ? call(string_position_builtin, {&value, &search})
                                                : call(string_position_builtin, {&value, &search, &start});
        EXPECT_EQ(result->type, TYPE_INT32);
        EXPECT_EQ(result->value.int32_value, c.expected);
        release_temporary(result);
    }
}

// Positions have to be kept in 32 bits. In 16 signed bits 39990 would turn into 39990 - 65536 =
// -25546, which a caller would read as not found.
TEST_F(StringsTest, PositionBeyond32767IsPositive) {
    std::string text(40000, 'a');
    text.replace(39990, 3, "xyz");
    VariableRecord value = literal(text.c_str()), search = literal("xyz");
    VariableRecord* result = call(string_position_builtin, {&value, &search});
    EXPECT_EQ(result->type, TYPE_INT32);
    EXPECT_EQ(result->value.int32_value, 39990);
    release_temporary(result);

    // With an empty search the result is the start itself, here 32768, the first value that does
    // not fit into a signed 16-bit integer.
    VariableRecord start = int32_scalar(32768), empty = literal("");
    result = call(string_position_builtin, {&value, &empty, &start});
    EXPECT_EQ(result->value.int32_value, 32768);
    release_temporary(result);
}

// Each element is searched on its own: "xay" matches at 1, "a" at 0 and "bbb" not at all, giving
// -1.
TEST_F(StringsTest, PositionOverAnArrayAndRefusals) {
    VariableRecord named = string_array({"xay", "a", "bbb"});
    VariableRecord search = literal("a");
    VariableRecord* result = call(string_position_builtin, {&named, &search});
    ASSERT_TRUE(is_array(result));
    const int32_t* p = static_cast<const int32_t*>(result->value.array.descriptor->data);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], -1);
    release_temporary(result);

    // The search string must be a scalar.
    EXPECT_EQ(unwind_code([&] { call(string_position_builtin, {&search, &named}); }),
              MC_MUST_BE_SCALAR);
    free_variable_value(&named);
}

// The source is cut to the room behind the position: "xyz" at 3 in "abcde" has 5 - 3 = 2 places,
// so only "xy" is written. A negative position is taken as 0, and one at or past the end changes
// nothing.
TEST_F(StringsTest, OverwriteNeverGrowsTheElement) {
    struct Case {
        const char* text;
        const char* source;
        int32_t position;   // -99: not given
        const char* expected;
    } cases[] = {
        {"abcde", "xyz", 3, "abcxy"},
        {"abcde", "xy", -99, "xycde"},
        {"abcde", "123456789", 0, "12345"},
        {"abcde", "xyz", -4, "xyzde"},
        {"abcde", "xyz", 5, "abcde"},
        {"abcde", "xyz", 6, "abcde"},
        {"abcde", "", 1, "abcde"},
        {"", "xyz", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " <- " + c.source + " @" + std::to_string(c.position));
        VariableRecord variable = owned_variable(c.text);
        VariableRecord source = literal(c.source), position = int32_scalar(c.position);
        if (c.position == -99) call(string_overwrite_builtin, {&variable, &source});
        else call(string_overwrite_builtin, {&variable, &source, &position});
        EXPECT_EQ(text_of(variable.value.string), c.expected);
        // The length has to stay that of the original text, whatever the source and position are.
        EXPECT_EQ(variable.value.string.length, std::strlen(c.text));
        free_variable_value(&variable);
    }
}

// The builtin writes into its first argument, so that argument has to be a string variable. A
// shared text is replaced by an owned copy before the write, or the change would reach everyone
// else who points at it.
TEST_F(StringsTest, OverwriteMakesSharedTextsOwnedAndRefusesNonVariables) {
    char text[] = "abcde";
    VariableRecord variable{};
    variable.type = TYPE_STRING;
    variable.value.string = shared_text(text);   // a variable sharing a text
    VariableRecord source = literal("XY");
    call(string_overwrite_builtin, {&variable, &source});
    EXPECT_EQ(text_of(variable.value.string), "XYcde");
    EXPECT_STREQ(text, "abcde");
    EXPECT_EQ(variable.value.string.owned, 1);
    // The flag has to be set along with the new buffer, which free_variable_value gives back
    // below.
    EXPECT_TRUE(variable.flags & VAR_DYNAMIC);
    free_variable_value(&variable);

    VariableRecord* temporary = new_string_temporary("abc");
    EXPECT_EQ(unwind_code([&] { call(string_overwrite_builtin, {temporary, &source}); }),
              MC_TEMPORARY_REFUSED);
    release_temporary(temporary);

    VariableRecord constant = literal("abc");
    EXPECT_EQ(unwind_code([&] { call(string_overwrite_builtin, {&constant, &source}); }),
              MC_TEMPORARY_REFUSED);
    // The refusal comes before the write, so the constant still has its text.
    EXPECT_EQ(text_of(constant.value.string), "abc");

    // Other string builtins turn a number into text, but here the result has to land in the
    // argument itself, so a number is refused.
    VariableRecord number = int32_scalar(5);
    EXPECT_EQ(unwind_code([&] { call(string_overwrite_builtin, {&number, &source}); }),
              MC_MUST_BE_STRING);

    // One element does not make an array a scalar; the source is refused all the same.
    VariableRecord array = string_array({"abc"});
    VariableRecord target = owned_variable("abc");
    EXPECT_EQ(unwind_code([&] { call(string_overwrite_builtin, {&target, &array}); }),
              MC_MUST_BE_SCALAR);
    free_variable_value(&array);
    free_variable_value(&target);
}

// A 32-bit integer is written right-justified in 12 characters, so 5 becomes 11 blanks and the
// digit. That gives length 12, position 11 for the digit, and "5" after trimming both ends.
TEST_F(StringsTest, NumbersAreTakenInTheirDefaultTextForm) {
    VariableRecord five = int32_scalar(5);
    VariableRecord* length = call(string_length_builtin, {&five});
    EXPECT_EQ(length->value.int32_value, 12);
    release_temporary(length);
    VariableRecord both = int32_scalar(2);
    EXPECT_EQ(take_text(call(trim_builtin, {&five, &both})), "5");
    VariableRecord search = literal("5");
    VariableRecord* position = call(string_position_builtin, {&five, &search});
    EXPECT_EQ(position->value.int32_value, 11);
    release_temporary(position);
}

// Neither kind of value has a text form, and each has its own message code. The byte check in
// TearDown also shows that a refusal leaves no half-built result behind.
TEST_F(StringsTest, UnusableArgumentsAreRefused) {
    VariableRecord undefined{};
    VariableRecord pointer{};
    pointer.type = TYPE_POINTER;
    pointer.value.heap_id = 3;
    for (VariableRecord* v : {&undefined, &pointer}) {
        SCOPED_TRACE(v->type);
        int32_t code = v->type == TYPE_UNDEFINED ? MC_UNDEFINED_VARIABLE : MC_FROM_POINTER;
        EXPECT_EQ(unwind_code([&] { call(upper_case_builtin, {v}); }), code);
        EXPECT_EQ(unwind_code([&] { call(string_length_builtin, {v}); }), code);
    }
}

// The temporary copies the text, so the caller's buffer may change or go away afterwards. For an
// empty text there is nothing to own, which take_text checks.
TEST_F(StringsTest, NewStringTemporaryOwnsItsCopy) {
    char text[] = "temp";
    VariableRecord* t = new_string_temporary(text);
    EXPECT_TRUE(is_temporary(t));
    EXPECT_NE(t->value.string.text, text);
    EXPECT_EQ(t->value.string.owned, 1);
    EXPECT_EQ(take_text(t), "temp");
    EXPECT_EQ(take_text(new_string_temporary("")), "");
}

}  // namespace
