// Subscripted reads and stores: every subscript form, index arrays, block
// stores and the errors of each.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/instructions.h"
#include "core/vm/subscripts.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::text_of;
using engine_test::Balance;
using engine_test::Var;
using engine_test::dimensions_of;
using engine_test::int_scalar;
using engine_test::unwind_code;

// Elements beyond the end of values get their own index, so an empty list yields a ramp:
// dimensions {2, 3} with {} hold 0, 1, 2, 3, 4, 5. The tests rely on this, because a value read
// back then tells which storage position it came from.
void make_int32_array(Var& var, std::vector<int32_t> dimensions, const std::vector<int32_t>& values) {
    var.v.type = TYPE_INT32;
    ArrayDescriptor* d = create_array(static_cast<int32_t>(dimensions.size()), dimensions.data(), &var.v, 4);
    for (int32_t i = 0; i < d->element_count; ++i)
        static_cast<int32_t*>(d->data)[i] = i < static_cast<int32_t>(values.size()) ? values[i] : i;
}

// Builds a one-dimensional string array in which string_set fills each element from a C string.
void make_string_array(Var& var, const std::vector<const char*>& texts) {
    var.v.type = TYPE_STRING;
    int32_t n = static_cast<int32_t>(texts.size());
    ArrayDescriptor* d = create_array(1, &n, &var.v, sizeof(StringDescriptor));
    StringDescriptor* s = static_cast<StringDescriptor*>(d->data);
    for (int32_t i = 0; i < n; ++i) {
        // The element is made an empty string first, so that string_set starts from a defined
        // descriptor and not from whatever the new storage holds.
        s[i] = StringDescriptor{0, 0, nullptr};
        string_set(&s[i], texts[i]);
    }
}

// A scalar comes back as a one-element vector, so scalar and array results can be compared in the
// same way. The storage is read as 32-bit integers without looking at the type, so callers must
// pass 4-byte elements; the structure test uses this for records made of a single 32-bit integer.
std::vector<int32_t> int32_values(const VariableRecord* v) {
    if (!is_array(v)) return {v->value.int32_value};
    const ArrayDescriptor* d = v->value.array.descriptor;
    const int32_t* p = static_cast<const int32_t*>(d->data);
    return std::vector<int32_t>(p, p + d->element_count);
}


// One subscript as the code generator writes it: its kind and operands.
struct Sub {
    int32_t kind;
    // Both operands stay null for a whole dimension; an index and a lower bound set the first, a
    // range sets both.
    VariableRecord* first = nullptr;
    VariableRecord* second = nullptr;
};

// The operand stack of one subscripted reference.
struct Stack {
    VariableRecord* slots[20] = {};
    // An empty stack has top -1; pushing increments before it writes, so top is the slot of the
    // last operand.
    int32_t top = -1;
    int32_t kinds = 0;
    int32_t count = 0;
    // Pushes the operands from left to right and packs the kinds into one integer, which gives the
    // subscript functions their whole input.
    explicit Stack(const std::vector<Sub>& subs) {
        count = static_cast<int32_t>(subs.size());
        for (int32_t i = 0; i < count; ++i) {
            const Sub& s = subs[static_cast<size_t>(i)];
            // Each kind takes two bits, with the first subscript in the highest pair and the last
            // in the lowest. For two subscripts the first is shifted by 2 and the second by 0; for
            // three the shifts are 4, 2 and 0. A kind above 3 would spill into its neighbour.
            kinds |= s.kind << (2 * (count - 1 - i));
            // The lower bound goes in before the upper one, so the upper bound lies nearer the
            // top. A kind without operands leaves the stack as it was.
            if (s.first != nullptr) slots[++top] = s.first;
            if (s.second != nullptr) slots[++top] = s.second;
        }
    }
    // With whole-dimension subscripts alone nothing was pushed and top is -1; slot 0 is returned
    // then, so that the pointer stays inside the array.
    VariableRecord** top_slot() { return &slots[top < 0 ? 0 : top]; }
    // Number of operands pushed, which the subscript functions must report as consumed. A range
    // followed by an index makes 3, a whole dimension adds 0.
    int32_t used() const { return top + 1; }
};

Sub index(VariableRecord* v) { return Sub{SUBSCRIPT_INDEX, v}; }
Sub all() { return Sub{SUBSCRIPT_ALL}; }
Sub range(VariableRecord* a, VariableRecord* b) { return Sub{SUBSCRIPT_RANGE, a, b}; }
Sub from(VariableRecord* a) { return Sub{SUBSCRIPT_FROM, a}; }

// Runs one subscripted read and returns its result, which the caller has to release. Every
// successful read also checks that the operand count reported matches the operands pushed.
VariableRecord* read(VariableRecord* target, const std::vector<Sub>& subs, int32_t* consumed_out = nullptr) {
    Stack stack(subs);
    // No stack can have -1 operands, so a call that forgets to set the count fails the comparison
    // below.
    int32_t consumed = -1;
    VariableRecord* r = subscript_read(target, stack.count, stack.kinds, stack.top_slot(), &consumed);
    EXPECT_EQ(consumed, stack.used());
    if (consumed_out) *consumed_out = consumed;
    return r;
}

// The counterpart of read for stores: it builds the same operand stack and makes the same check of
// the consumed count. The value is passed beside the stack and does not count as an operand.
void store(VariableRecord* target, VariableRecord* value, const std::vector<Sub>& subs) {
    Stack stack(subs);
    int32_t consumed = -1;
    subscript_store(target, value, stack.count, stack.kinds, stack.top_slot(), &consumed);
    EXPECT_EQ(consumed, stack.used());
}

TEST(SubscriptsTest, ReadFormsOnAMatrix) {
    Balance balance;
    // 2 by 3 matrix (first dimension 2) holding 0..5 in storage order.
    Var m;
    // The first dimension varies fastest, so element (a, b) lies at a + 2 * b and holds that same
    // number. For example (1, 2) is 1 + 4 = 5.
    make_int32_array(m, {2, 3}, {});
    VariableRecord i0 = int_scalar(0), i1 = int_scalar(1), i2 = int_scalar(2), i3 = int_scalar(3),
                   i4 = int_scalar(4), i5 = int_scalar(5), i6 = int_scalar(6), neg = int_scalar(-1);
    Var idx_clip, idx_a, idx_b, idx_short;
    // Both entries lie outside the matrix: -5 is clipped to 0 and 1000 to the last element, 5. A
    // plain index out of range is an error instead.
    make_int32_array(idx_clip, {2}, {-5, 1000});
    make_int32_array(idx_a, {2}, {0, 1});
    // Used as a first subscript, the 2 exceeds that dimension's last index and is clipped to 1.
    // With a plain second index of 2 this selects (1, 2) and (0, 2), hence 5 and 4.
    make_int32_array(idx_b, {2}, {2, 0});
    make_int32_array(idx_short, {3}, {0, 1, 0});
    VariableRecord real_index{};
    real_index.type = TYPE_FLOAT;
    // 1.9 tells truncation from rounding: the expected element is 1, where rounding would select
    // 2.
    real_index.value.float_value = 1.9f;
    VariableRecord text_index{};
    text_index.type = TYPE_STRING;
    // The descriptor points at a literal and owns nothing. Its text is a valid number, which shows
    // that a string is refused for its type and not for its content.
    text_index.value.string = StringDescriptor{1, 0, const_cast<char*>("1")};
    VariableRecord undefined{};

    struct Case {
        const char* what;
        // The subscripts hold pointers to the records declared above, which therefore have to
        // outlive the table.
        std::vector<Sub> subs;
        // Zero means that the read must succeed. For any other code the fields after it are not
        // looked at.
        int32_t error;
        bool array;
        // Empty for a scalar result. A trailing dimension of one is dropped, so a whole column at
        // index 1 has {2}, while a leading one is kept, so row 1 has {1, 3}.
        std::vector<int32_t> dimensions;
        // In storage order of the result. The block of ranges 0 to 1 and 1 to 2 takes offsets 2,
        // 3, 4, 5. Two index arrays {0, 1} and {2, 0} are paired as (0, 2) and (1, 0), giving 4
        // and 1, whereas a range with an index array combines each with each: 4, 5, 0, 1.
        std::vector<int32_t> values;
    } cases[] = {
        {"linear last element", {index(&i5)}, 0, false, {}, {5}},
        {"linear past the end", {index(&i6)}, MC_SUBSCRIPT_OUT_OF_RANGE, false, {}, {}},
        {"negative index", {index(&neg)}, MC_SUBSCRIPT_OUT_OF_RANGE, false, {}, {}},
        {"two indices", {index(&i1), index(&i2)}, 0, false, {}, {5}},
        {"first index past its dimension", {index(&i2), index(&i0)}, MC_SUBSCRIPT_OUT_OF_RANGE, false, {}, {}},
        {"real index truncates", {index(&real_index)}, 0, false, {}, {1}},
        {"string index refused", {index(&text_index)}, MC_STRING_REFUSED, false, {}, {}},
        {"undefined index", {index(&undefined)}, MC_UNDEFINED_VARIABLE, false, {}, {}},
        {"whole column then index: a vector", {all(), index(&i1)}, 0, true, {2}, {2, 3}},
        {"index then whole row: 1 by n", {index(&i1), all()}, 0, true, {1, 3}, {1, 3, 5}},
        {"block", {range(&i0, &i1), range(&i1, &i2)}, 0, true, {2, 2}, {2, 3, 4, 5}},
        {"one-element range stays an array", {range(&i3, &i3)}, 0, true, {1}, {3}},
        {"reversed range", {range(&i2, &i1)}, MC_RANGE_OUT_OF_BOUNDS, false, {}, {}},
        {"range past the end", {range(&i0, &i6)}, MC_RANGE_OUT_OF_BOUNDS, false, {}, {}},
        {"range with negative lower", {range(&neg, &i1)}, MC_RANGE_OUT_OF_BOUNDS, false, {}, {}},
        {"lower bound to the end", {from(&i4)}, 0, true, {2}, {4, 5}},
        {"index array is clipped", {index(&idx_clip.v)}, 0, true, {2}, {0, 5}},
        {"index arrays pairwise", {index(&idx_a.v), index(&idx_b.v)}, 0, true, {2}, {4, 1}},
        {"index arrays of different lengths", {index(&idx_a.v), index(&idx_short.v)}, MC_INDEX_LENGTHS_DIFFER,
         false, {}, {}},
        {"index array mixed with an index", {index(&idx_b.v), index(&i2)}, 0, true, {2}, {5, 4}},
        {"index array mixed with a range", {range(&i0, &i1), index(&idx_b.v)}, 0, true, {2, 2}, {4, 5, 0, 1}},
        {"index array with a bad range", {index(&idx_a.v), range(&i2, &i1)}, MC_RANGE_OUT_OF_BOUNDS, false,
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VariableRecord* result = nullptr;
        // An error unwinds out of the lambda before result is assigned, which leaves it null.
        int32_t code = unwind_code([&] { result = read(&m.v, c.subs); });
        EXPECT_EQ(code, c.error);
        if (c.error != 0) continue;
        // The checks below dereference the result, so a null one has to end the test here.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->type, TYPE_INT32);
        EXPECT_EQ(is_array(result), c.array);
        EXPECT_EQ(dimensions_of(result), c.dimensions);
        EXPECT_EQ(int32_values(result), c.values);
        release_temporary(result);
    }
}

// A scalar accepts subscripts as if it had one element. The form of the subscript decides the form
// of the result: a range gives an array, indices give a scalar.
TEST(SubscriptsTest, ScalarTargetIsAOneElementArray) {
    Balance balance;
    VariableRecord s = int_scalar(7);
    VariableRecord i0 = int_scalar(0), i1 = int_scalar(1);
    VariableRecord* r = read(&s, {range(&i0, &i0)});
    EXPECT_TRUE(is_array(r));
    EXPECT_EQ(int32_values(r), std::vector<int32_t>{7});
    release_temporary(r);
    // More subscripts than the scalar has dimensions are accepted as long as they are zero.
    r = read(&s, {index(&i0), index(&i0)});
    EXPECT_FALSE(is_array(r));
    EXPECT_EQ(r->value.int32_value, 7);
    release_temporary(r);
    // The two ways past the end have codes of their own: a range reports its bounds, an index
    // reports the subscript.
    EXPECT_EQ(unwind_code([&] { read(&s, {range(&i0, &i1)}); }), MC_RANGE_OUT_OF_BOUNDS);
    EXPECT_EQ(unwind_code([&] { read(&s, {index(&i1)}); }), MC_SUBSCRIPT_OUT_OF_RANGE);
}

TEST(SubscriptsTest, TemporaryOperandsAndTargetsAreReleased) {
    Balance balance;
    // The count is compared with this starting value and not with zero, so the test does not
    // depend on temporaries that already exist.
    int32_t before = temporary_pool_operation(TEMPORARY_CURRENT_COUNT);
    for (int32_t kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "single index" : "range");
        VariableRecord* target = new_temporary();
        target->type = TYPE_INT32;
        int32_t n = 4;
        ArrayDescriptor* d = create_array(1, &n, target, 4);
        // Values start at 10 to keep them apart from the indices: index 2 gives 12, and the range
        // 2 to 3 gives 12 and 13.
        for (int32_t i = 0; i < 4; ++i) static_cast<int32_t*>(d->data)[i] = 10 + i;
        VariableRecord* lower = new_temporary();
        *lower = int_scalar(2);
        // The assignment above replaced the whole record, flags included. Without setting the flag
        // again the operand would no longer be marked as a temporary for the read to release.
        lower->flags = VAR_TEMPORARY;
        VariableRecord* upper = new_temporary();
        *upper = int_scalar(3);
        upper->flags = VAR_TEMPORARY;
        VariableRecord* r = kind == 0 ? read(target, {index(lower)}) : read(target, {range(lower, upper)});
        // The single index did not use the upper bound, so the read could not release it and the
        // test must.
        if (kind == 0) release_temporary(upper);
        std::vector<int32_t> expected = kind == 0 ? std::vector<int32_t>{12} : std::vector<int32_t>{12, 13};
        EXPECT_EQ(int32_values(r), expected);
        // Target and operands are gone and the result is the one temporary left.
        EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), before + 1);
        release_temporary(r);
    }
}

// Checks the three ways a string can leave an array, by single index, index array and range. Each
// must give an equal text at a different address, so that releasing the result leaves the array's
// own text alone.
TEST(SubscriptsTest, StringElementsAreCopied) {
    Balance balance;
    Var s;
    make_string_array(s, {"alpha", "beta", "gamma"});
    // Kept to compare text addresses later; the reads leave the array and its descriptors in
    // place.
    const StringDescriptor* source = static_cast<StringDescriptor*>(s.v.value.array.descriptor->data);
    VariableRecord i1 = int_scalar(1), i2 = int_scalar(2);
    VariableRecord* one = read(&s.v, {index(&i1)});
    EXPECT_EQ(text_of(one->value.string), "beta");
    EXPECT_NE(one->value.string.text, source[1].text);
    Var idx;
    make_int32_array(idx, {2}, {2, 0});
    VariableRecord* picked = read(&s.v, {index(&idx.v)});
    const StringDescriptor* p = static_cast<StringDescriptor*>(picked->value.array.descriptor->data);
    EXPECT_EQ(text_of(p[0]), "gamma");
    EXPECT_EQ(text_of(p[1]), "alpha");
    EXPECT_NE(p[0].text, source[2].text);
    VariableRecord* block = read(&s.v, {range(&i1, &i2)});
    // The range starts at index 1, so element 1 of the block is a copy of source element 2.
    const StringDescriptor* b = static_cast<StringDescriptor*>(block->value.array.descriptor->data);
    EXPECT_EQ(text_of(b[1]), "gamma");
    EXPECT_NE(b[1].text, source[2].text);
    release_temporary(one);
    release_temporary(picked);
    release_temporary(block);
}

TEST(SubscriptsTest, StoresIntoAVector) {
    Balance balance;
    VariableRecord i0 = int_scalar(0), i2 = int_scalar(2), i8 = int_scalar(8), i9 = int_scalar(9),
                   i10 = int_scalar(10);
    VariableRecord real{};
    real.type = TYPE_FLOAT;
    // Stored into an integer array this becomes 3, so the conversion truncates.
    real.value.float_value = 3.7f;
    VariableRecord seven = int_scalar(7);

    struct Case {
        const char* what;
        std::vector<int32_t> value;   // empty: the scalar given
        VariableRecord* scalar;
        // When given, it replaces subs as the one subscript. Entries are clipped as in reads: -4
        // and 40 write elements 0 and 9. Values go out in index order, so {8, 9} through {4, 0}
        // puts 8 into element 4 and 9 into element 0.
        std::vector<int32_t> indices; // an index array when not empty
        std::vector<Sub> subs;
        int32_t error;
        // The whole target after the store. An array stored at a plain index is written from there
        // on: three values at index 0 replace elements 0 to 2, while two values at index 9 would
        // need an element 10 and are refused.
        std::vector<int32_t> expected;
    } cases[] = {
        {"array at the last index does not fit", {1, 2}, nullptr, {}, {index(&i9)}, MC_VALUE_DOES_NOT_FIT, {}},
        {"array through a range of its length", {1, 2}, nullptr, {}, {range(&i8, &i9)}, 0,
         {0, 1, 2, 3, 4, 5, 6, 7, 1, 2}},
        {"array at index 0 is written from there", {5, 6, 7}, nullptr, {}, {index(&i0)}, 0,
         {5, 6, 7, 3, 4, 5, 6, 7, 8, 9}},
        {"scalar through an index array", {}, &seven, {1, 3, 5}, {}, 0, {0, 7, 2, 7, 4, 7, 6, 7, 8, 9}},
        {"index array is clipped for stores", {}, &seven, {-4, 40}, {}, 0, {7, 1, 2, 3, 4, 5, 6, 7, 8, 7}},
        {"value count differs from the selection", {1, 2, 3}, nullptr, {1, 3}, {}, MC_VALUE_COUNT_MISMATCH, {}},
        {"array through an index array", {8, 9}, nullptr, {4, 0}, {}, 0, {9, 1, 2, 3, 8, 5, 6, 7, 8, 9}},
        {"scalar converted to the target's type", {}, &real, {}, {index(&i2)}, 0, {0, 1, 3, 3, 4, 5, 6, 7, 8, 9}},
        {"scalar of the array's own type", {}, &seven, {}, {index(&i9)}, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 7}},
        {"scalar past the end", {}, &seven, {}, {index(&i10)}, MC_SUBSCRIPT_OUT_OF_RANGE, {}},
        {"real scalar past the end", {}, &real, {}, {index(&i10)}, MC_SUBSCRIPT_OUT_OF_RANGE, {}},
        {"scalar through a whole dimension", {}, &seven, {}, {all()}, 0, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        {"scalar from a lower bound", {}, &seven, {}, {from(&i8)}, 0, {0, 1, 2, 3, 4, 5, 6, 7, 7, 7}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh variables for each case keep one store from affecting the next.
        Var target, value, indices;
        make_int32_array(target, {10}, {});
        VariableRecord* v = c.scalar;
        if (v == nullptr) {
            make_int32_array(value, {static_cast<int32_t>(c.value.size())}, c.value);
            v = &value.v;
        }
        std::vector<Sub> subs = c.subs;
        if (!c.indices.empty()) {
            make_int32_array(indices, {static_cast<int32_t>(c.indices.size())}, c.indices);
            // The index array lives in this iteration's variable, so the subscript is made here
            // and cannot be part of the table.
            subs = {index(&indices.v)};
        }
        int32_t code = unwind_code([&] { store(&target.v, v, subs); });
        EXPECT_EQ(code, c.error);
        // What a refused store made is left to the scope.
        if (code != 0) temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        // The target's contents after a refused store are not checked.
        if (c.error == 0) {
            EXPECT_EQ(int32_values(&target.v), c.expected);
        }
    }
}

TEST(SubscriptsTest, BlockStoresIntoAMatrix) {
    Balance balance;
    VariableRecord i0 = int_scalar(0), i1 = int_scalar(1), i2 = int_scalar(2);
    Var m, block;
    make_int32_array(m, {3, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    make_int32_array(block, {2, 2}, {1, 2, 3, 4});
    // The block's corner goes to (1, 1). With the first dimension fastest its columns {1, 2} and
    // {3, 4} land at offsets 4, 5 and 7, 8 of the 3 by 3 matrix.
    store(&m.v, &block.v, {index(&i1), index(&i1)});
    EXPECT_EQ(int32_values(&m.v), (std::vector<int32_t>{0, 0, 0, 0, 1, 2, 0, 3, 4}));
    // Starting at index 2 the block's two elements along the first dimension would need index 3,
    // which does not exist.
    EXPECT_EQ(unwind_code([&] { store(&m.v, &block.v, {index(&i2), index(&i0)}); }), MC_VALUE_DOES_NOT_FIT);
    // A vector value runs along the first subscript.
    Var column;
    make_int32_array(column, {3}, {7, 8, 9});
    EXPECT_EQ(unwind_code([&] { store(&m.v, &column.v, {index(&i1), index(&i0)}); }), MC_VALUE_DOES_NOT_FIT);
    // From (0, 2) the three values fill offsets 6, 7 and 8, the last column, and so overwrite part
    // of the block. From (1, 0) above they would have run past the first dimension.
    store(&m.v, &column.v, {index(&i0), index(&i2)});
    EXPECT_EQ(int32_values(&m.v), (std::vector<int32_t>{0, 0, 0, 0, 1, 2, 7, 8, 9}));
    // A value with more dimensions than subscripts cannot be placed.
    Var cube;
    make_int32_array(cube, {1, 1, 2}, {5, 6});
    // The two elements would fit by number; the three dimensions against two subscripts cause the
    // refusal.
    EXPECT_EQ(unwind_code([&] { store(&m.v, &cube.v, {index(&i0), index(&i0)}); }), MC_VALUE_DOES_NOT_FIT);
}

TEST(SubscriptsTest, StoresIntoScalarsAndNonVariables) {
    Balance balance;
    VariableRecord i0 = int_scalar(0);
    VariableRecord s = int_scalar(1);
    VariableRecord five = int_scalar(5);
    // Index 0 on a scalar replaces its value and leaves it a scalar.
    store(&s, &five, {index(&i0)});
    EXPECT_EQ(s.type, TYPE_INT32);
    EXPECT_EQ(s.value.int32_value, 5);
    VariableRecord constant = int_scalar(3);
    constant.flags = VAR_CONSTANT;
    EXPECT_EQ(unwind_code([&] { store(&constant, &five, {index(&i0)}); }), MC_MUST_BE_NAMED_VARIABLE);
    VariableRecord undefined{};
    // An undefined record gives the same code as a target and, in the next check, as a value.
    EXPECT_EQ(unwind_code([&] { store(&undefined, &five, {index(&i0)}); }), MC_UNDEFINED_VARIABLE);
    EXPECT_EQ(unwind_code([&] { store(&s, &undefined, {index(&i0)}); }), MC_UNDEFINED_VARIABLE);

    // A string scalar takes the converted text and owns it.
    Var text;
    text.v.type = TYPE_STRING;
    string_set(&text.v.value.string, "old");
    // Marks the variable as owner of the text set above, which the store has to replace.
    text.v.flags = VAR_DYNAMIC;
    store(&text.v, &five, {index(&i0)});
    // Looks for the digit anywhere in the text, so the check does not depend on how the conversion
    // pads a number.
    EXPECT_EQ(text_of(text.v.value.string).find('5') != std::string::npos, true);
    EXPECT_TRUE(text.v.flags & VAR_DYNAMIC);
}

TEST(SubscriptsTest, StringStoresReplaceTexts) {
    Balance balance;
    Var s, idx;
    make_string_array(s, {"a", "b", "c"});
    make_int32_array(idx, {2}, {0, 2});
    VariableRecord word{};
    word.type = TYPE_STRING;
    word.value.string = StringDescriptor{4, 0, const_cast<char*>("word")};
    // One scalar text goes to elements 0 and 2; the plain index below fills element 1 through the
    // other route.
    store(&s.v, &word, {index(&idx.v)});
    VariableRecord i1 = int_scalar(1);
    store(&s.v, &word, {index(&i1)});
    // This pointer is used again after the store of the array onto itself, so that store must
    // leave the element storage where it is.
    const StringDescriptor* e = static_cast<StringDescriptor*>(s.v.value.array.descriptor->data);
    EXPECT_EQ(text_of(e[0]), "word");
    EXPECT_EQ(text_of(e[1]), "word");
    EXPECT_EQ(text_of(e[2]), "word");
    // An element stored onto itself keeps its text.
    store(&s.v, &s.v, {all()});
    EXPECT_EQ(text_of(e[1]), "word");
}

TEST(SubscriptsTest, StoreOfAnArrayIntoItselfUsesTheOldValues) {
    Balance balance;
    Var v, perm;
    make_int32_array(v, {3}, {10, 20, 30});
    make_int32_array(perm, {3}, {2, 0, 1});
    // Element i goes to position perm[i]: 10 to 2, 20 to 0 and 30 to 1. Writing in place without a
    // copy of the old values would end in {20, 10, 10}, because position 2 is overwritten before
    // it is read.
    store(&v.v, &v.v, {index(&perm.v)});
    EXPECT_EQ(int32_values(&v.v), (std::vector<int32_t>{20, 30, 10}));
}

// A named one-tag definition: a 32-bit integer at offset 0.
StructureDefinition* test_definition() {
    static Symbol name{nullptr, "TEST_SUBSCRIPT_RECORD", 21};
    // Built on the first call and shared afterwards, so every caller gets the same pointer and
    // definitions can be compared by address.
    static StructureDefinition* definition = [] {
        auto* d = static_cast<StructureDefinition*>(
            allocate_small(sizeof(StructureDefinition) + sizeof(StructureTag), "test definition", MSG_ERROR));
        // Clears the definition together with its tag before the fields are set; what is not
        // assigned below, the tag's offset included, stays zero.
        std::memset(static_cast<void*>(d), 0, sizeof(StructureDefinition) + sizeof(StructureTag));
        d->name = &name;
        d->tag_count = 1;
        // Has to agree with the element size given to create_array when records of this definition
        // are made.
        d->element_length = 4;
        d->tags[0].owner = d;
        d->tags[0].declaration.type = TYPE_INT32;
        return d;
    }();
    return definition;
}

TEST(SubscriptsTest, StructureOperandsAndTargets) {
    // Called before the Balance is constructed, because the definition is allocated once and kept
    // beyond the end of the test.
    StructureDefinition* definition = test_definition();
    Balance balance;
    Var records;
    records.v.type = TYPE_STRUCTURE;
    int32_t three = 3;
    ArrayDescriptor* d = create_array(1, &three, &records.v, 4);
    // The flag is added to those create_array has set, and the definition is attached once the
    // array exists.
    records.v.flags |= VAR_STRUCTURE;
    records.v.value.array.structure = definition;
    for (int32_t i = 0; i < 3; ++i) static_cast<int32_t*>(d->data)[i] = 100 + i;

    VariableRecord i1 = int_scalar(1);
    VariableRecord* one = read(&records.v, {index(&i1)});
    EXPECT_EQ(one->type, TYPE_STRUCTURE);
    // A single index into an array of numbers gives a scalar, but one structure element stays a
    // one-element array that carries its definition.
    EXPECT_TRUE(is_array(one) && (one->flags & VAR_STRUCTURE));
    EXPECT_EQ(one->value.array.structure, definition);
    EXPECT_EQ(int32_values(one), std::vector<int32_t>{101});

    Var idx;
    make_int32_array(idx, {2}, {2, 0});
    VariableRecord* two = read(&records.v, {index(&idx.v)});
    EXPECT_EQ(int32_values(two), (std::vector<int32_t>{102, 100}));

    // A structure element stored back at another position; a number refused.
    VariableRecord i0 = int_scalar(0);
    // Copies record 1 over record 0, so 100 becomes 101 and the other two stay. The value is a
    // temporary, so the store also releases it.
    store(&records.v, one, {index(&i0)});
    EXPECT_EQ(int32_values(&records.v), (std::vector<int32_t>{101, 101, 102}));
    VariableRecord five = int_scalar(5);
    EXPECT_EQ(unwind_code([&] { store(&records.v, &five, {index(&i0)}); }), MC_STRUCTURE_MISMATCH);
    // The same refusal must come through an index array, not just through the plain index above.
    EXPECT_EQ(unwind_code([&] { store(&records.v, &five, {index(&idx.v)}); }), MC_STRUCTURE_MISMATCH);
    // A structure as an index is refused.
    Var plain;
    make_int32_array(plain, {4}, {});
    EXPECT_EQ(unwind_code([&] { read(&plain.v, {index(&records.v)}); }), MC_BAD_INDEX_OPERAND);
    release_temporary(two);
    // The one-element read was consumed by the store.
}

}  // namespace
