// Explicit formats: every edit code in output and input, repeat counts and
// groups, the rescan of the last group when the values outlast the format,
// the colon rule, "$", records across strings and files, and the messages of
// bad formats.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/builtins/type_conversion.h"
#include "io/file_units.h"
#include "io/formats.h"
#include "io/print_read.h"
#include "io/transfer.h"
#include "io/unit_builtins.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::constant_string;
using engine_test::elements;
using engine_test::named_array;
using engine_test::read_file;
using engine_test::scalar;
using engine_test::string_array;

// The code of the message that unwound out of f, or 0 when nothing unwound.
template <typename F> int32_t unwind_code(F f) { return engine_test::any_unwind_code(f); }

// This is a reference to the one buffer the support code fills, not a copy, so console output
// piles up across calls. A test that compares its whole content must clear it first, as `printed`
// does.
std::string& captured = engine_test::captured_output;

// The values are copied in as raw bytes, so `T` must be the element type that the type code stands
// for. The array has one dimension, as long as the vector.
template <typename T> VariableRecord array_of(uint8_t type, std::vector<T> values) {
    VariableRecord v = named_array(type, {static_cast<int32_t>(values.size())});
    std::memcpy(elements<T>(v), values.data(), values.size() * sizeof(T));
    return v;
}

// The length decides how much is read, not a terminator, and the text pointer is left alone when
// the length is zero.
std::string string_of(const StringDescriptor& s) { return s.length ? std::string(s.text, s.length) : std::string(); }

// Keyword names: positional arguments, then FORMAT last.
std::string format_keyword_list(size_t positional) { return std::string(positional, '\0') + "FORMAT"; }

// Each test runs inside its own transfer session, which also supplies the paths for its files. The
// helpers build argument lists as a compiled program would pass them and hand back the message
// code, so a test can expect an error as easily as a success.
class FormatsTest : public ::testing::Test {
protected:
    void SetUp() override { engine_test::begin_transfer_session(&session, "oriel_formats_"); }
    void TearDown() override {
        // Both vectors hold the same pointers. The values go first, because freeing a value reads
        // the record that the second loop deletes.
        for (VariableRecord* v : owned) free_variable_value(v);
        for (VariableRecord* v : owned_boxes) delete v;
        engine_test::end_transfer_session(&session);
    }

    // A value freed at the end of the test.
    VariableRecord& hold(VariableRecord v) {
        // The record gets a heap box so that the returned reference stays valid while the vectors
        // grow. The box takes over the value, so the caller must not free the record it passed in.
        VariableRecord* box = new VariableRecord(v);
        owned_boxes.push_back(box);
        owned.push_back(box);
        return *box;
    }

    // What PRINT writes for the values with the format keyword.
    std::string printed(const char* format, std::vector<VariableRecord*> values, int32_t* code = nullptr) {
        VariableRecord text = constant_string(format);
        std::vector<VariableRecord*> args = values;
        args.push_back(&text);
        // With two values the list is two NUL bytes and then "FORMAT": each positional argument
        // has an empty name, and the third argument is matched to the keyword. The NULs are part
        // of the string, so it has to be built with a length and passed on whole.
        std::string keywords = format_keyword_list(values.size());
        captured.clear();
        int32_t result = unwind_code(
            [&] { print_builtin(static_cast<int32_t>(args.size()), args.data(), keywords.c_str()); });
        // Without a `code` pointer the call is expected to succeed, and the format is named in the
        // failure. With one, the caller judges the result, and the returned text may then hold
        // message lines as well as output.
        if (code != nullptr) *code = result;
        else EXPECT_EQ(result, 0) << format;
        return captured;
    }

    // READS of the records into the targets with the format keyword.
    int32_t read_strings(VariableRecord* records, const char* format, std::vector<VariableRecord*> targets) {
        // The records come first, then the targets, then the format, so the keyword list counts
        // one more positional argument than there are targets. The targets go in by pointer, which
        // lets the caller look at its own records afterwards, also when the read unwound.
        VariableRecord text = constant_string(format);
        std::vector<VariableRecord*> args = {records};
        args.insert(args.end(), targets.begin(), targets.end());
        args.push_back(&text);
        std::string keywords = format_keyword_list(targets.size() + 1);
        return unwind_code(
            [&] { read_from_strings(static_cast<int32_t>(args.size()), args.data(), keywords.c_str()); });
    }

    // The builtin is a parameter, so the same helper opens a unit for reading or for writing. A
    // failed ASSERT returns from this helper only; the calling test goes on.
    void open_unit(VariableRecord* (*builtin)(int32_t, VariableRecord**, const char*), int32_t unit,
                   const std::string& file_path) {
        VariableRecord number = scalar<int32_t>(TYPE_INT32, unit);
        VariableRecord name = constant_string(file_path.c_str());
        VariableRecord* args[2] = {&number, &name};
        ASSERT_EQ(unwind_code([&] { builtin(2, args, nullptr); }), 0);
    }

    // Prints to or reads from an open unit with an explicit format. The code is returned
    // unchecked, because a read past the end of the file is an expected result in one test.
    int32_t on_unit(VariableRecord* (*builtin)(int32_t, VariableRecord**, const char*), int32_t unit,
                    const char* format, std::vector<VariableRecord*> values) {
        VariableRecord number = scalar<int32_t>(TYPE_INT32, unit);
        VariableRecord text = constant_string(format);
        std::vector<VariableRecord*> args = {&number};
        args.insert(args.end(), values.begin(), values.end());
        args.push_back(&text);
        std::string keywords = format_keyword_list(values.size() + 1);
        return unwind_code([&] { builtin(static_cast<int32_t>(args.size()), args.data(), keywords.c_str()); });
    }

    std::string path(const char* name) const { return session.path(name); }

    // Filled together by `hold`: this one is walked to free the values, the next one to delete the
    // records.
    std::vector<VariableRecord*> owned;
    std::vector<VariableRecord*> owned_boxes;
    engine_test::TransferSession session;
};

// ---------------------------------------------------------------------------
// Compiling
// ---------------------------------------------------------------------------

TEST_F(FormatsTest, CompiledListLinksGroupsCountsDataAndDropsCommas) {
    // The outer "$(" form is used on purpose: the same format shows that the "$" before the
    // parenthesis adds no item, while the one inside the list does.
    compile_format("$(2I3, 'x', 2(F5.1, :, 1X), $)");
    // `compile_format` leaves its result in one global, so `f` shows this format only until the
    // next compile.
    const CompiledFormat& f = compiled_format;
    std::vector<int32_t> kinds;
    // `end_item` is the last item itself, not one past it, hence the `<=`. It is a slash that the
    // compiler adds after the closing parenthesis, which ends the record of every full pass.
    for (const FormatItem* item = &f.items[0]; item <= f.end_item; ++item) kinds.push_back(item->kind);
    EXPECT_EQ(kinds, (std::vector<int32_t>{FI_GROUP_OPEN, FI_I, FI_TEXT, FI_GROUP_OPEN, FI_F, FI_COLON, FI_X,
                                           FI_GROUP_CLOSE, FI_DOLLAR, FI_GROUP_CLOSE, FI_SLASH}));
    EXPECT_EQ(f.data_items_per_pass, 4);   // 2I3 and twice F5.1
    EXPECT_EQ(f.rescan_item, &f.items[3]);  // the last top-level group
    // The repeat count of the group is included: F5.1 is one data item, taken twice.
    EXPECT_EQ(f.rescan_data_items, 2);
    EXPECT_EQ(f.dollar_count, 1);           // the leading "$" does not count
    // A closing item points back to its own opening item, and an inner opening item points to the
    // group around it. Item 7 closes the group opened at 3, and that group lies inside the one
    // opened at 0.
    EXPECT_EQ(f.items[7].link, &f.items[3]);
    EXPECT_EQ(f.items[3].link, &f.items[0]);
    EXPECT_EQ(f.items[1].repeat, 2);
    EXPECT_EQ(f.items[1].width, 3);
    EXPECT_EQ(f.items[4].digits, 1);
    // A text item keeps its length in `digits`, the field that holds the decimals of a number
    // code. The text has to be cut to that length.
    EXPECT_EQ(std::string(f.items[2].text, f.items[2].digits), "x");
    EXPECT_EQ(f.cursor, &f.items[0]);

    // Without a top-level group the whole format is rescanned; slashes
    // fold into one item that counts them.
    compile_format("(I2 /// E10.3E3)");
    // With no inner group to go back to, the rescan starts at the outer parenthesis, item 0. The
    // three slashes become item 2, so E10.3E3 is item 3, and no commas are needed around them.
    EXPECT_EQ(compiled_format.rescan_item, &compiled_format.items[0]);
    EXPECT_EQ(compiled_format.items[2].kind, FI_SLASH);
    EXPECT_EQ(compiled_format.items[2].repeat, 3);
    EXPECT_EQ(compiled_format.items[3].exponent, 3);

    // 199 items fit, the 200th does not.
    std::string fits = "(";
    // 197 data codes plus the opening and closing parentheses make 199 items; one more I1 makes
    // 200. The first code is added without a comma, since a leading comma is an error of its own.
    for (int i = 0; i < 197; ++i) fits += i ? ",I1" : "I1";
    EXPECT_EQ(unwind_code([&] { compile_format((fits + ")").c_str()); }), 0);
    EXPECT_EQ(unwind_code([&] { compile_format((fits + ",I1)").c_str()); }), MC_FORMAT_TOO_MANY_ITEMS);
}

TEST_F(FormatsTest, BadFormatsAreRefusedWithTheirCodes) {
    // Several cases sit close to a format that is accepted: one "$" may stand before the
    // parenthesis but not two, a slash run may not be broken up by a blank and then followed by a
    // comma, and columns count from 1, so T0 is out of range. In "(5Hab)" only three characters
    // follow the H, two short of the five it asks for.
    struct Case {
        const char* format;
        int32_t code;
    } cases[] = {
        {"I5", MC_FORMAT_OPEN_PAREN},
        {"$$(I5)", MC_FORMAT_OPEN_PAREN},
        {"(I5", MC_FORMAT_ENDS_EARLY},
        {"('open", MC_FORMAT_ENDS_EARLY},
        {"(,I5)", MC_FORMAT_COMMA},
        {"(I5,)", MC_FORMAT_COMMA},
        {"(I5,,I3)", MC_FORMAT_COMMA},
        {"(I5 I3)", MC_FORMAT_SEPARATOR},
        {"(2(I2)I3)", MC_FORMAT_SEPARATOR},
        {"(I5,/ /,I3)", MC_FORMAT_SLASHES},
        {"(I5,%)", MC_FORMAT_BAD_CODE},
        {"(I5) x", MC_FORMAT_TRAILING_TEXT},
        {"(I256)", MC_FORMAT_NUMBER_RANGE},
        {"(0I5)", MC_FORMAT_NUMBER_RANGE},
        {"(F8.256)", MC_FORMAT_NUMBER_RANGE},
        {"(40000X)", MC_FORMAT_NUMBER_RANGE},
        {"(T0)", MC_FORMAT_NUMBER_RANGE},
        {"(0Hx)", MC_FORMAT_NUMBER_RANGE},
        {"2(I5)", MC_FORMAT_REPEAT_REFUSED},
        {"(2'x')", MC_FORMAT_REPEAT_REFUSED},
        {"(I2,2:)", MC_FORMAT_REPEAT_REFUSED},
        {"(3TL2)", MC_FORMAT_REPEAT_REFUSED},
        {"(F5.)", MC_FORMAT_NUMBER_MISSING},
        {"(E10.3E)", MC_FORMAT_NUMBER_MISSING},
        {"(I2,T)", MC_FORMAT_NUMBER_MISSING},
        {"(5Hab)", MC_FORMAT_HOLLERITH},
    };
    for (const Case& c : cases) {
        captured.clear();
        // Each expected code is an error, so a format that compiles by mistake returns 0 and fails
        // here under its own name.
        EXPECT_EQ(unwind_code([&] { compile_format(c.format); }), c.code) << c.format;
    }

    // The format text and a caret under the offending item come first.
    captured.clear();
    EXPECT_EQ(unwind_code([&] { compile_format("(I5 I3)"); }), MC_FORMAT_SEPARATOR);
    // The prefix is taken from the running message state, so the check holds whatever prefix is
    // set.
    std::string prefix = string_of(message_prefix);
    // The inner `find` locates the first newline and the outer one the second, so exactly two
    // lines are compared and the message after them is left out. The caret follows four blanks
    // because the second code, I3, starts at offset 4 of "(I5 I3)".
    EXPECT_EQ(captured.substr(0, captured.find('\n', captured.find('\n') + 1) + 1),
              prefix + "(I5 I3)\n" + prefix + "    ^\n");

    // Through PRINT the message is the same, and nothing is printed.
    VariableRecord x = scalar<int32_t>(TYPE_INT32, 1);
    int32_t code = 0;
    std::string out = printed("(I5,,I2)", {&x}, &code);
    EXPECT_EQ(code, MC_FORMAT_COMMA);
    // `out` holds the message, so it cannot be compared with an empty string. The search is for
    // the field that I5 would have written for 1.
    EXPECT_EQ(out.find("    1"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

TEST_F(FormatsTest, EveryCodeWritesItsField) {
    // A field too narrow for its number is filled with stars: 1234 in I3 gives "***". Width 0
    // takes just the columns needed, and a missing width comes from the type, 7 columns for a byte
    // and 12 for a 32-bit integer. The case of the code letter sets the case of hex digits and of
    // the exponent letter. An integer code cuts a fraction off, so 3.9 prints as 3, and a complex
    // value uses up two data codes.
    struct Case {
        VariableRecord value;
        const char* format;
        const char* text;
    } cases[] = {
        {scalar<int32_t>(TYPE_INT32, 42), "(I5)", "   42"},
        {scalar<int32_t>(TYPE_INT32, 42), "(I5.4)", " 0042"},
        {scalar<int32_t>(TYPE_INT32, 1234), "(I3)", "***"},
        {scalar<int32_t>(TYPE_INT32, -7), "(I0)", "-7"},
        {scalar<uint8_t>(TYPE_BYTE, 5), "(I)", "      5"},
        {scalar<int32_t>(TYPE_INT32, 5), "(i)", "           5"},
        {scalar<double>(TYPE_DOUBLE, 3.9), "(I3)", "  3"},
        {constant_string("12"), "(I4)", "  12"},
        {scalar<int32_t>(TYPE_INT32, 8), "(O4)", "  10"},
        {scalar<int32_t>(TYPE_INT32, -1), "(o0)", "37777777777"},
        {scalar<int32_t>(TYPE_INT32, 255), "(z4)", "  ff"},
        {scalar<int32_t>(TYPE_INT32, 255), "(Z4.4)", "00FF"},
        {scalar<double>(TYPE_DOUBLE, 1.5), "(F8.3)", "   1.500"},
        {scalar<double>(TYPE_DOUBLE, 1.5), "(F)", "       1.5000000000000000"},
        {scalar<float>(TYPE_FLOAT, 1.5f), "(f)", "      1.5000000"},
        {scalar<double>(TYPE_DOUBLE, 0.5), "(D6.2)", "  0.50"},
        {scalar<double>(TYPE_DOUBLE, 2.5), "(F0.2)", "2.50"},
        {scalar<double>(TYPE_DOUBLE, 123.456), "(F5.2)", "*****"},
        {scalar<int16_t>(TYPE_INT16, 3), "(F5.1)", "  3.0"},
        {scalar<double>(TYPE_DOUBLE, 12345.678), "(e12.4)", "  1.2346e+04"},
        {scalar<double>(TYPE_DOUBLE, 12345.678), "(E12.4E3)", "  1.2346E+04"},
        {scalar<double>(TYPE_DOUBLE, 0.0001), "(g10.3)", "    0.0001"},
        {scalar<double>(TYPE_DOUBLE, 1e-5), "(G10.3)", "     1E-05"},
        {constant_string("abc"), "(A5)", "  abc"},
        {constant_string("abc"), "(a2)", "ab"},
        {constant_string("abc"), "(A)", "abc"},
        {scalar<int16_t>(TYPE_INT16, -5), "(A)", "      -5"},
        {scalar<ComplexFloat>(TYPE_COMPLEX, {1.5f, -2.0f}), "(2F6.2)", "  1.50 -2.00"},
        {scalar<int32_t>(TYPE_INT32, 7), "('x=', I2, \" !\")", "x= 7 !"},
        {scalar<int32_t>(TYPE_INT32, 7), "(3Ha,b, I1)", "a,b7"},
        {scalar<int32_t>(TYPE_INT32, 7), "(2X, I1)", "  7"},
        {scalar<int32_t>(TYPE_INT32, 7), "(T4, I1)", "   7"},
        {scalar<int32_t>(TYPE_INT32, 7), "('abcd', TL3, I1)", "a7cd"},
        {scalar<int32_t>(TYPE_INT32, 7), "('ab', TL5, I1)", "7b"},
        {scalar<int32_t>(TYPE_INT32, 7), "('ab', TR2, I1)", "ab  7"},
        {scalar<int32_t>(TYPE_INT32, 7), "(I1, 3X)", "7   "},
    };
    // Position codes move within the line and later text overwrites what is there: after 'abcd',
    // TL3 goes back to the "b" and gives "a7cd". TL5 after 'ab' would pass the start and stops at
    // the first column. Blanks passed by a trailing 3X stay in the line. The added newline is the
    // one that ends the record.
    for (Case& c : cases) EXPECT_EQ(printed(c.format, {&c.value}), std::string(c.text) + "\n") << c.format;

    // Q passes over one element and a column.
    VariableRecord& three = hold(array_of<int32_t>(TYPE_INT32, {1, 2, 3}));
    // The 2 is used up without being printed, and its column is left blank.
    EXPECT_EQ(printed("(I1, Q, I1)", {&three}), "1 3\n");
    // The unit's transfer count grows by one per element.
    EXPECT_EQ(unit_record(UNIT_STANDARD_OUTPUT)->transfer_count, 3);
}

TEST_F(FormatsTest, RepeatsGroupsAndRescan) {
    VariableRecord& seven = hold(array_of<int32_t>(TYPE_INT32, {1, 2, 3, 4, 5, 6, 7}));
    // The whole format is rescanned after each end item.
    EXPECT_EQ(printed("(I5)", {&seven}), "    1\n    2\n    3\n    4\n    5\n    6\n    7\n");
    // Seven values at two per pass need four passes. The last one has a value for its first I5
    // only, and the record ends there.
    EXPECT_EQ(printed("(2I5)", {&seven}), "    1    2\n    3    4\n    5    6\n    7\n");
    // Groups repeat, nested repeats multiply.
    EXPECT_EQ(printed("(2(I2,'|'))", {&seven}), " 1| 2|\n 3| 4|\n 5| 6|\n 7|\n");
    // One pass takes four values, so the second ends at the 7. Output stops at the next data code
    // that finds no value, here the second I2, and the ';' behind it is not reached. In the case
    // above, the '|' comes before any further data code and is still written.
    EXPECT_EQ(printed("(2(2I2, ';'))", {&seven}), " 1 2; 3 4;\n 5 6; 7\n");
    // The last top-level group is rescanned, not the heading before it.
    VariableRecord& six = hold(array_of<int32_t>(TYPE_INT32, {1, 2, 3, 4, 5, 6}));
    // The rescan returns to the group with its repeat count renewed, so each later record also
    // takes two values. The heading stays on the first record, and the blank from 1X is kept at
    // the end of every line.
    EXPECT_EQ(printed("('h', 2(I3,1X))", {&six}), "h  1   2 \n  3   4 \n  5   6 \n");
    // Each variable takes the next elements of the list; a repeat count
    // survives the end of a variable.
    VariableRecord& two = hold(array_of<int32_t>(TYPE_INT32, {1, 2}));
    VariableRecord three = scalar<int32_t>(TYPE_INT32, 3);
    // The first variable uses two of the three repeats and the scalar takes the third, so all
    // three numbers share one record.
    EXPECT_EQ(printed("(3I3)", {&two, &three}), "  1  2  3\n");
    EXPECT_EQ(printed("(I3)", {&three, &three}), "  3\n  3\n");
    // Slashes end records, one empty record per extra slash.
    EXPECT_EQ(printed("(I1,//,I1)", {&two}), "1\n\n2\n");
    // No values: the whole format runs once.
    EXPECT_EQ(printed("('title', /, 'line')", {}), "title\nline\n");
    // With no value at all, I3 writes no blank field; the pass just ends there.
    EXPECT_EQ(printed("(\"only\", I3)", {}), "only\n");
}

TEST_F(FormatsTest, ColonAndDataCodesStopWhenTheValuesRunOut) {
    VariableRecord one = scalar<int32_t>(TYPE_INT32, 1);
    VariableRecord& two = hold(array_of<int32_t>(TYPE_INT32, {1, 2}));
    // Text behind the last value is still written, because only a data code or a colon checks
    // whether values are left.
    EXPECT_EQ(printed("(I2, ' end')", {&one}), " 1 end\n");
    EXPECT_EQ(printed("(I2, :, ' end')", {&one}), " 1\n");
    // On the first pass a value remains, so the colon lets ' end' through. After the rescan the 2
    // is the last value and the colon stops the line.
    EXPECT_EQ(printed("(I2, :, ' end')", {&two}), " 1 end\n 2\n");
    // A data code without a value acts as a colon.
    EXPECT_EQ(printed("(I2, ' a', I2, ' b')", {&one}), " 1 a\n");
}

TEST_F(FormatsTest, DollarLeavesTheLastRecordOpen) {
    VariableRecord x = scalar<int32_t>(TYPE_INT32, 5);
    // On the console the text stays without a newline, as a prompt does.
    EXPECT_EQ(printed("('value? ', $)", {}), "value? ");
    // The "$" also holds back the newline when a value was written before it, and no rescan
    // follows because the values are used up.
    EXPECT_EQ(printed("(I2, $)", {&x}), " 5");
    // In a file the next transfer continues the line.
    std::string file = path("dollar.txt");
    open_unit(open_write_builtin, 5, file);
    // This record stays open with "a=5" in it. The next print has no "$", so it adds to the same
    // line and ends it.
    EXPECT_EQ(on_unit(print_to_unit_builtin, 5, "('a=', I1, $)", {&x}), 0);
    EXPECT_EQ(on_unit(print_to_unit_builtin, 5, "(' b=', I1)", {&x}), 0);
    VariableRecord unit = scalar<int32_t>(TYPE_INT32, 5);
    VariableRecord* args[1] = {&unit};
    // The unit is closed before the file is read back, so that all its text has reached the disk.
    ASSERT_EQ(unwind_code([&] { close_units_builtin(1, args, nullptr); }), 0);
    EXPECT_EQ(read_file(file), "a=5 b=5\n");
}

TEST_F(FormatsTest, FormatMarkerAndStringConversion) {
    // A first argument beginning with "$(" is the format.
    VariableRecord marker = constant_string("$(I3, '|')");
    VariableRecord x = scalar<int32_t>(TYPE_INT32, 5);
    VariableRecord* args[2] = {&marker, &x};
    captured.clear();
    // No keyword list is passed: the marker is recognized by its first characters alone. Its "$"
    // belongs to the marker and does not hold back the newline.
    ASSERT_EQ(unwind_code([&] { print_builtin(2, args, nullptr); }), 0);
    EXPECT_EQ(captured, "  5|\n");
    // Nothing clears the buffer after this, so the empty text at the end of the test shows that
    // neither STRING call wrote to the console.
    captured.clear();

    // STRING: one element per record, no newlines in the texts.
    VariableRecord& three = hold(array_of<int32_t>(TYPE_INT32, {1, 2, 3}));
    VariableRecord text = constant_string("(I3,'|')");
    VariableRecord* string_args[2] = {&three, &text};
    std::string keywords = format_keyword_list(1);
    VariableRecord* result = nullptr;
    ASSERT_EQ(unwind_code([&] { result = to_string_builtin(2, string_args, keywords.c_str()); }), 0);
    ASSERT_TRUE(is_array(result));
    // Each value takes a pass of its own, so three records become three elements.
    ASSERT_EQ(result->value.array.descriptor->element_count, 3);
    StringDescriptor* lines = elements<StringDescriptor>(*result);
    EXPECT_EQ(string_of(lines[0]), "  1|");
    EXPECT_EQ(string_of(lines[2]), "  3|");
    // A format as STRING's last argument, giving one line.
    VariableRecord pair = constant_string("(F5.2, ' and ', A)");
    VariableRecord half = scalar<double>(TYPE_DOUBLE, 0.5);
    VariableRecord word = constant_string("more");
    VariableRecord* pair_args[3] = {&half, &word, &pair};
    // There is no keyword list here either; the string in parentheses at the end serves as the
    // format. One record comes back as a scalar string, not as an array of one element, so the
    // check reads `value.string`.
    ASSERT_EQ(unwind_code([&] { result = to_string_builtin(3, pair_args, nullptr); }), 0);
    EXPECT_EQ(string_of(result->value.string), " 0.50 and more");
    EXPECT_EQ(captured, "");
}

TEST_F(FormatsTest, OutputErrors) {
    int32_t code = 0;
    // Values left over and no data item to rescan.
    VariableRecord& two = hold(array_of<int32_t>(TYPE_INT32, {1, 2}));
    // The rescan would go to the last group, 2('x'), which has no data code. The 2 could never be
    // used up there and the output would repeat without end, so it is refused.
    printed("('a', I2, 2('x'))", {&two}, &code);
    EXPECT_EQ(code, MC_FORMAT_NO_DATA_ITEM);
    // A complex value takes two data items; the second finds none to rescan.
    VariableRecord z = scalar<ComplexFloat>(TYPE_COMPLEX, {1.0f, 2.0f});
    printed("(F4.1, 2('x'))", {&z}, &code);
    EXPECT_EQ(code, MC_FORMAT_NO_DATA_ITEM);
    // The line has a limit.
    VariableRecord x = scalar<int32_t>(TYPE_INT32, 1);
    // I2 at column 32767 would reach column 32768, so the limit counts the position as well as the
    // text written. The 33000 characters below pass it by length alone.
    printed("(T32767, I2)", {&x}, &code);
    EXPECT_EQ(code, MC_FORMAT_LINE_LIMIT);
    std::string long_text(33000, 'w');
    VariableRecord big = constant_string(long_text.c_str());
    printed("(A)", {&big}, &code);
    EXPECT_EQ(code, MC_FORMAT_LINE_LIMIT);
    // Undefined values cannot be written.
    VariableRecord undefined{};
    printed("(I2)", {&undefined}, &code);
    EXPECT_EQ(code, MC_UNDEFINED_VARIABLE);
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

TEST_F(FormatsTest, EveryCodeReadsItsField) {
    // `types` has one entry per target, while `values` has two for a complex target. A comma ends
    // a field early: I3 on "12,34" gives 12, and the next field starts behind the comma. A blank
    // field reads as 0, and I0 skips separators and takes the next whole number. TL2 steps back,
    // so "1234" gives 1234 and then 34. On input Q stores how many characters are left, 0 when the
    // position is past the end, and a text in the format takes up no columns.
    struct Case {
        const char* record;
        const char* format;
        std::vector<uint8_t> types;
        std::vector<double> values;
    } cases[] = {
        {"  42", "(I4)", {TYPE_INT32}, {42}},
        {"12,34", "(I3,I3)", {TYPE_INT32, TYPE_INT32}, {12, 34}},
        {"12345", "(I2,I3)", {TYPE_INT32, TYPE_INT16}, {12, 345}},
        {"    ", "(I4)", {TYPE_INT32}, {0}},
        {" -17 ", "(I5)", {TYPE_INT32}, {-17}},
        {"17", "(O2)", {TYPE_INT32}, {15}},
        {"ff", "(z2)", {TYPE_INT32}, {255}},
        {"FFFFFFFF", "(Z8)", {TYPE_INT32}, {-1}},
        {"1.5D3", "(F6.0)", {TYPE_DOUBLE}, {1500}},
        {"  2.5e-1", "(E8.2)", {TYPE_FLOAT}, {0.25}},
        {"  3.5", "(G5.1)", {TYPE_DOUBLE}, {3.5}},
        {"3.7", "(F3.1)", {TYPE_INT32}, {3}},
        {"7", "(I1)", {TYPE_FLOAT}, {7}},
        {"1 22   333", "(3I0)", {TYPE_INT32, TYPE_INT32, TYPE_INT32}, {1, 22, 333}},
        {",  4,5", "(I0, I0)", {TYPE_INT32, TYPE_INT32}, {4, 5}},
        {"12.5", "(F4.1)", {TYPE_UNDEFINED}, {12.5}},
        {"xx42", "(2X,I2)", {TYPE_INT32}, {42}},
        {"xx42", "(T3,I2)", {TYPE_INT32}, {42}},
        {"xx42", "(TR2,I2)", {TYPE_INT32}, {42}},
        {"1234", "(I4,TL2,I2)", {TYPE_INT32, TYPE_INT32}, {1234, 34}},
        {"12", "(I1,5X,Q)", {TYPE_INT32, TYPE_INT32}, {1, 0}},
        {"h12345", "(1X,I1,Q)", {TYPE_BYTE, TYPE_INT32}, {1, 4}},
        {" 1.5-2.0", "(2F4.1)", {TYPE_COMPLEX}, {1.5, -2.0}},
        {"'x', 6", "('ignored', 5X, I1)", {TYPE_INT32}, {6}},
    };
    for (const Case& c : cases) {
        VariableRecord source = constant_string(c.record);
        // The vector gets its full size before any address is taken; growing it later would leave
        // the pointers dangling.
        std::vector<VariableRecord> targets(c.types.size());
        std::vector<VariableRecord*> pointers;
        for (size_t i = 0; i < targets.size(); ++i) {
            // An undefined target gets its type from the read, so the switch below looks at the
            // type afterwards and not at the one set here.
            targets[i].type = c.types[i];
            pointers.push_back(&targets[i]);
        }
        ASSERT_EQ(read_strings(&source, c.format, pointers), 0) << c.format << " " << c.record;
        std::vector<double> got;
        for (VariableRecord& t : targets) switch (t.type) {
            case TYPE_BYTE: got.push_back(t.value.byte_value); break;
            case TYPE_INT16: got.push_back(t.value.int16_value); break;
            case TYPE_INT32: got.push_back(t.value.int32_value); break;
            case TYPE_FLOAT: got.push_back(t.value.float_value); break;
            case TYPE_DOUBLE: got.push_back(t.value.double_value); break;
            case TYPE_COMPLEX:
                got.push_back(t.value.complex_value.re);
                got.push_back(t.value.complex_value.im);
                break;
            default: ADD_FAILURE() << "type " << int(t.type) << " after " << c.format;
            }
        // The comparison is exact, which works because each expected value, such as 0.25 or 12.5,
        // has an exact binary form.
        EXPECT_EQ(got, c.values) << c.format << " " << c.record;
    }
}

TEST_F(FormatsTest, CharacterFieldsAndStringTargets) {
    // A width beyond the record pads with blanks, so A4 on "ab" gives "ab  ", while A without a
    // width takes just what is left. An empty record is then a valid empty text, not an error as
    // it is for a number field.
    struct Case {
        const char* record;
        const char* format;
        const char* text;
    } cases[] = {
        {"abcdef", "(A3)", "abc"},
        {"abcdef", "(A)", "abcdef"},
        {"ab", "(A4)", "ab  "},
        {"abcdef", "(3X, A)", "def"},
        {"", "(A)", ""},
    };
    for (const Case& c : cases) {
        VariableRecord source = constant_string(c.record);
        VariableRecord& target = hold(VariableRecord{});
        target.type = TYPE_STRING;
        ASSERT_EQ(read_strings(&source, c.format, {&target}), 0) << c.format;
        EXPECT_EQ(string_of(target.value.string), c.text) << c.format;
        // The target owns its text; nothing points into the record.
        EXPECT_EQ(target.value.string.owned, *c.text ? 1 : 0) << c.format;
    }
    // A character field converts to a number target; a number code to a
    // string target; an old text is replaced.
    VariableRecord source = constant_string(" 25 ab");
    VariableRecord n = scalar<int32_t>(TYPE_INT32, 0);
    VariableRecord& s = hold(VariableRecord{});
    s.type = TYPE_STRING;
    // The target starts with a text of its own and is flagged as dynamic, so the read has an old
    // value to replace.
    string_set(&s.value.string, "old text");
    s.flags |= VAR_DYNAMIC;
    // A3 takes " 25", which converts to the number 25 with its blank ignored. The A code then
    // takes the remaining three characters, leading blank included.
    ASSERT_EQ(read_strings(&source, "(A3, A)", {&n, &s}), 0);
    EXPECT_EQ(n.value.int32_value, 25);
    EXPECT_EQ(string_of(s.value.string), " ab");
    VariableRecord digits = constant_string("77");
    ASSERT_EQ(read_strings(&digits, "(I2)", {&s}), 0);
    // The number read by I2 is turned into text at the default width of a 32-bit integer, 12
    // columns: ten blanks and "77".
    EXPECT_EQ(string_of(s.value.string), "          77");
}

TEST_F(FormatsTest, RecordsSlashesAndRescanInInput) {
    // Each rescan and each slash takes the next record.
    VariableRecord& records = hold(string_array({" 1 2", " 3 4", " 5"}));
    VariableRecord& five = hold(named_array(TYPE_INT32, {5}));
    // The fifth value ends the transfer before the second I2 of the last pass, so the short record
    // " 5" is no error.
    ASSERT_EQ(read_strings(&records, "(2I2)", {&five}), 0);
    EXPECT_EQ(std::vector<int32_t>(elements<int32_t>(five), elements<int32_t>(five) + 5),
              (std::vector<int32_t>{1, 2, 3, 4, 5}));
    VariableRecord& three = hold(named_array(TYPE_INT32, {3}));
    // Each slash drops the rest of its record, so the 2 and the 4 are never read. The records are
    // the same as in the call before, since every call starts again at the first string.
    ASSERT_EQ(read_strings(&records, "(I2, /, I2, /, I2)", {&three}), 0);
    EXPECT_EQ(std::vector<int32_t>(elements<int32_t>(three), elements<int32_t>(three) + 3),
              (std::vector<int32_t>{1, 3, 5}));
    // Variables after the first whole pass start on a fresh record.
    VariableRecord a = scalar<int32_t>(TYPE_INT32, 0);
    VariableRecord b = scalar<int32_t>(TYPE_INT32, 0);
    // The first pass ends with `a`, and the rescan for `b` moves to the second record. The 2 left
    // in the first one is skipped.
    ASSERT_EQ(read_strings(&records, "(I2)", {&a, &b}), 0);
    EXPECT_EQ(a.value.int32_value, 1);
    EXPECT_EQ(b.value.int32_value, 3);
}

TEST_F(FormatsTest, InputErrorsClearTheUnreadElements) {
    // A field that does not convert: the element and the rest are zeroed.
    VariableRecord bad = constant_string(" 1xx 3");
    // The elements start as 9, so a zero afterwards was written by the failed read.
    VariableRecord& numbers = hold(array_of<int32_t>(TYPE_INT32, {9, 9, 9}));
    // The third field, " 3", would convert, but the read stops at "xx" and clears that element and
    // all after it. The 1 stored before the error stays.
    EXPECT_EQ(read_strings(&bad, "(3I2)", {&numbers}), MC_FORMAT_FIELD_CONVERSION);
    EXPECT_EQ(std::vector<int32_t>(elements<int32_t>(numbers), elements<int32_t>(numbers) + 3),
              (std::vector<int32_t>{1, 0, 0}));
    // The message quotes the field that failed.
    EXPECT_NE(std::string(last_message_state.last_text.text).find("xx"), std::string::npos);
    VariableRecord real = scalar<double>(TYPE_DOUBLE, 1.0);
    VariableRecord letters = constant_string("1.5.5");
    EXPECT_EQ(read_strings(&letters, "(F5.1)", {&real}), MC_FORMAT_FIELD_CONVERSION);
    EXPECT_EQ(real.value.double_value, 0.0);
    // The record runs out before the fields do.
    VariableRecord short_record = constant_string(" 1");
    VariableRecord& pair = hold(array_of<int32_t>(TYPE_INT32, {9, 9}));
    EXPECT_EQ(read_strings(&short_record, "(I2,I2)", {&pair}), MC_INPUT_RECORD_USED_UP);
    EXPECT_EQ(elements<int32_t>(pair)[0], 1);
    EXPECT_EQ(elements<int32_t>(pair)[1], 0);
    // A free-width code fails in the same way when only the end of the record is left.
    EXPECT_EQ(read_strings(&short_record, "(I2,I0)", {&pair}), MC_INPUT_RECORD_USED_UP);
    // The records run out.
    EXPECT_EQ(read_strings(&short_record, "(I2)", {&pair}), MC_INPUT_STRINGS_USED_UP);
    // Explicit-format input needs variables to store into.
    VariableRecord constant = scalar<int32_t>(TYPE_INT32, 0);
    constant.flags = VAR_CONSTANT;
    VariableRecord text = constant_string("(I2)");
    VariableRecord* args[2] = {&constant, &text};
    // The literal starts with a NUL for the one positional argument; the F after "\0" is not an
    // octal digit, so the escape ends there.
    EXPECT_EQ(unwind_code([&] { read_builtin(2, args, "\0FORMAT"); }), MC_STORE_INTO_EXPRESSION);
}

TEST_F(FormatsTest, ArrayWrittenToAFileReadsBackTheSame) {
    std::string file = path("table.txt");
    VariableRecord& values = hold(named_array(TYPE_DOUBLE, {3, 4}));
    // The values run from -6.25 to 7.5 in steps of 1.25. They need two decimals at most, so F9.3
    // loses nothing and the values read back can be compared exactly.
    for (int i = 0; i < 12; ++i) elements<double>(values)[i] = (i - 5) * 1.25;
    VariableRecord& counts = hold(array_of<int16_t>(TYPE_INT16, {-3, 0, 7, 32000, 12}));
    VariableRecord name = constant_string("label");
    open_unit(open_write_builtin, 5, file);
    // Three values fill a record, so the twelve elements take four lines, in the order they have
    // in memory.
    ASSERT_EQ(on_unit(print_to_unit_builtin, 5, "(3F9.3)", {&values}), 0);
    ASSERT_EQ(on_unit(print_to_unit_builtin, 5, "('n:', 5I6, 1X, A)", {&counts, &name}), 0);
    VariableRecord unit = scalar<int32_t>(TYPE_INT32, 5);
    VariableRecord* args[1] = {&unit};
    ASSERT_EQ(unwind_code([&] { close_units_builtin(1, args, nullptr); }), 0);
    EXPECT_EQ(read_file(file),
              "   -6.250   -5.000   -3.750\n"
              "   -2.500   -1.250    0.000\n"
              "    1.250    2.500    3.750\n"
              "    5.000    6.250    7.500\n"
              "n:    -3     0     7 32000    12 label\n");

    open_unit(open_read_builtin, 6, file);
    VariableRecord& back = hold(named_array(TYPE_DOUBLE, {3, 4}));
    VariableRecord& counts_back = hold(named_array(TYPE_INT16, {5}));
    VariableRecord& name_back = hold(VariableRecord{});
    name_back.type = TYPE_STRING;
    ASSERT_EQ(on_unit(read_from_unit_builtin, 6, "(3F9.3)", {&back}), 0);
    // 2X steps over the "n:" that the output format wrote as text. The last A has no width and
    // takes the rest of the line.
    ASSERT_EQ(on_unit(read_from_unit_builtin, 6, "(2X, 5I6, 1X, A)", {&counts_back, &name_back}), 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(elements<double>(back)[i], elements<double>(values)[i]) << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(elements<int16_t>(counts_back)[i], elements<int16_t>(counts)[i]) << i;
    EXPECT_EQ(string_of(name_back.value.string), "label");
    // Five counts and one name: the twelve values of the read before are not included.
    EXPECT_EQ(unit_table[6]->transfer_count, 6);
    // The end of the file.
    VariableRecord more = scalar<int32_t>(TYPE_INT32, 0);
    // The two reads used up all five lines, so the next record does not exist.
    EXPECT_EQ(on_unit(read_from_unit_builtin, 6, "(I3)", {&more}), MC_END_OF_FILE);
}

}  // namespace
