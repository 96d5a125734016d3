// The array constructor: shapes, result types and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/concatenation.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::Balance;
using engine_test::Var;
using engine_test::dimensions_of;
using engine_test::unwind_code;

// Values are given in storage order, with the first dimension varying fastest: {2, 3} with 1 to 6
// holds the rows 1 3 5 and 2 4 6. The expected lists in the cases below follow the same order.
void int32_array(Var& var, std::vector<int32_t> dimensions, const std::vector<int32_t>& values) {
    engine_test::fill_array(&var.v, TYPE_INT32, dimensions, values);
}

VariableRecord scalar(int32_t type, double value) { return engine_test::numeric_scalar(type, value); }

template <typename T> std::vector<T> elements_of(const VariableRecord* v) { return engine_test::elements<T>(v); }

TEST(ConcatenationTest, ShapesAlongEachDimension) {
    Balance balance;
    Var a, b, c, v1, v2;
    int32_array(a, {2, 3}, {1, 2, 3, 4, 5, 6});
    int32_array(b, {2, 1}, {7, 8});
    int32_array(v1, {3}, {1, 2, 3});
    int32_array(v2, {3}, {4, 5, 6});
    VariableRecord s1 = scalar(TYPE_INT32, 1), s2 = scalar(TYPE_INT32, 2), s3 = scalar(TYPE_INT32, 3);

    struct Case {
        const char* what;
        std::vector<VariableRecord*> operands;
        // Counts from zero, so 0 joins along the first dimension and 2 along the third.
        int32_t dimension;
        int32_t error;
        // Left empty for a refused case, since the loop goes on to the next case before it
        // compares shape and values.
        std::vector<int32_t> dimensions;
        std::vector<int32_t> values;
    } cases[] = {
        {"three scalars", {&s1, &s2, &s3}, 0, 0, {3}, {1, 2, 3}},
        {"2x3 and 2x1 along the second dimension", {&a.v, &b.v}, 1, 0, {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"2x1 and 2x3 along the second dimension", {&b.v, &a.v}, 1, 0, {2, 4}, {7, 8, 1, 2, 3, 4, 5, 6}},
        {"2x3 and 2x1 along the first dimension", {&a.v, &b.v}, 0, MC_CONCATENATION_DIMENSIONS, {}, {}},
        {"two vectors along the second dimension", {&v1.v, &v2.v}, 1, 0, {3, 2}, {1, 2, 3, 4, 5, 6}},
        {"vector and scalar along the first dimension", {&v1.v, &s3}, 0, 0, {4}, {1, 2, 3, 3}},
        {"vector and scalar along the second dimension", {&v1.v, &s3}, 1, MC_CONCATENATION_DIMENSIONS, {}, {}},
        {"2x3 with 2x3 along the first dimension", {&a.v, &a.v}, 0, 0, {4, 3},
         {1, 2, 1, 2, 3, 4, 3, 4, 5, 6, 5, 6}},
        {"scalars along the third dimension", {&s1, &s2}, 2, 0, {1, 1, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VariableRecord* result = nullptr;
        // The case is const here, so its own data() would point to const elements; the copy gives
        // an array of pointers that can be written.
        std::vector<VariableRecord*> operands = c.operands;
        int32_t code = unwind_code([&] {
            result = concatenate_arrays(static_cast<int32_t>(operands.size()), operands.data(), c.dimension);
        });
        EXPECT_EQ(code, c.error);
        // A refusal unwinds out of the lambda before result is assigned, so result is still null
        // and must not be read.
        if (c.error != 0) continue;
        EXPECT_EQ(result->type, TYPE_INT32);
        EXPECT_EQ(dimensions_of(result), c.dimensions);
        EXPECT_EQ(elements_of<int32_t>(result), c.values);
        release_temporary(result);
    }
}

TEST(ConcatenationTest, ResultTypesAndConversions) {
    Balance balance;
    VariableRecord i16 = scalar(TYPE_INT16, 1), i32 = scalar(TYPE_INT32, 2), f = scalar(TYPE_FLOAT, 3.5);
    std::vector<VariableRecord*> numbers = {&i16, &i32, &f};
    VariableRecord* r = concatenate_arrays(3, numbers.data(), 0);
    EXPECT_EQ(r->type, TYPE_FLOAT);
    // The operands 1, 2 and 3.5 have three different types; the float one decides the type of the
    // whole array and the two integers are converted to it.
    EXPECT_EQ(elements_of<float>(r), (std::vector<float>{1.0f, 2.0f, 3.5f}));
    release_temporary(r);

    VariableRecord text{};
    text.type = TYPE_STRING;
    // The text is a literal, so the descriptor must not claim to own it; its owned field is 0.
    text.value.string = StringDescriptor{2, 0, const_cast<char*>("ab")};
    std::vector<VariableRecord*> mixed = {&i32, &text};
    r = concatenate_arrays(2, mixed.data(), 0);
    EXPECT_EQ(r->type, TYPE_STRING);
    std::vector<StringDescriptor> s = elements_of<StringDescriptor>(r);
    EXPECT_EQ(std::string(s[1].text, s[1].length), "ab");
    // Looks for the digit instead of comparing the whole text, so blanks that the number
    // conversion puts around it do not matter.
    EXPECT_NE(std::string(s[0].text, s[0].length).find('2'), std::string::npos);
    // The descriptors in s still point at the texts of r, so the release has to come after the
    // comparisons.
    release_temporary(r);

    // Numbers by code, then strings, pointers and object references.
    EXPECT_EQ(concatenation_result_types[TYPE_BYTE][TYPE_INT16], TYPE_INT16);
    // The complex type wins as it stands: a double next to it does not raise the result to double
    // complex.
    EXPECT_EQ(concatenation_result_types[TYPE_DOUBLE][TYPE_COMPLEX], TYPE_COMPLEX);
    EXPECT_EQ(concatenation_result_types[TYPE_DOUBLE_COMPLEX][TYPE_COMPLEX], TYPE_DOUBLE_COMPLEX);
    EXPECT_EQ(concatenation_result_types[TYPE_STRING][TYPE_DOUBLE_COMPLEX], TYPE_STRING);
    EXPECT_EQ(concatenation_result_types[TYPE_BYTE][TYPE_POINTER], TYPE_POINTER);
    EXPECT_EQ(concatenation_result_types[TYPE_POINTER][TYPE_POINTER], TYPE_POINTER);
}

TEST(ConcatenationTest, RefusedOperands) {
    Balance balance;
    VariableRecord one = scalar(TYPE_INT32, 1);
    // A zeroed record has type 0, which is what counts as undefined.
    VariableRecord undefined{};
    VariableRecord pointer = scalar(TYPE_POINTER, 0);
    Var file;
    int32_array(file, {2}, {0, 0});
    // The array under the flag is a plain int32 vector that would join with a scalar, so the
    // refusal has to come from the flag.
    file.v.flags |= VAR_FILE_ASSOCIATED;
    Var record;
    int32_array(record, {1}, {0});
    // The storage stays that of an int32 array; just the type and the flag say structure, and no
    // structure description stands behind them.
    record.v.type = TYPE_STRUCTURE;
    record.v.flags |= VAR_STRUCTURE;
    record.v.value.array.structure = nullptr;

    struct Case {
        const char* what;
        std::vector<VariableRecord*> operands;
        // The order of operands matters: a number followed by a structure and a structure followed
        // by a number give different codes, as the first operand sets what may follow.
        int32_t error;
    } cases[] = {
        {"undefined operand", {&one, &undefined}, MC_UNDEFINED_VARIABLE},
        {"file-associated operand", {&one, &file.v}, MC_FILE_ASSOCIATED_REFUSED},
        {"number with a pointer", {&one, &pointer}, MC_TO_POINTER},
        {"structure after a number", {&one, &record.v}, MC_STRUCTURE_REFUSED},
        {"number after a structure", {&record.v, &one}, MC_MUST_BE_STRUCTURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VariableRecord*> operands = c.operands;
        EXPECT_EQ(unwind_code([&] { concatenate_arrays(static_cast<int32_t>(operands.size()), operands.data(), 0); }),
                  c.error);
    }
    // Left for the scope to release after the refusal.
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
    // Turns both records back into the plain int32 arrays that fill_array built, before their Vars
    // go out of scope.
    file.v.flags &= static_cast<uint8_t>(~VAR_FILE_ASSOCIATED);
    record.v.flags &= static_cast<uint8_t>(~VAR_STRUCTURE);
    record.v.type = TYPE_INT32;
}

}  // namespace
