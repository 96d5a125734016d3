// Rearranging arrays: non-zero positions, element counts, transposition with
// and without a permutation, the eight rotations (tiled for large arrays),
// reshaping and circular shifts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "numeric/arrays/array_reshape.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::Balance;
using engine_test::Var;
using engine_test::dimensions_of;
using engine_test::fill_array;
using engine_test::int_scalar;
using engine_test::unwind_code;

// Gives n consecutive values starting at from. Filling an array with iota(count) makes each
// element equal its own storage index, so after a transpose, rotation or shift the value found at
// a place tells which input element landed there.
std::vector<int32_t> iota(int32_t n, int32_t from = 0) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = from + i;
    return v;
}

// Stores one text per element in storage order, first subscript fastest. The texts are indexed
// without a bounds check, so the caller must pass at least as many as the product of the
// dimensions: {2, 1, 2} needs four.
void fill_strings(VariableRecord* v, std::vector<int32_t> dimensions, const std::vector<std::string>& texts) {
    v->type = TYPE_STRING;
    ArrayDescriptor* d = create_array(static_cast<int32_t>(dimensions.size()), dimensions.data(), v,
                                      sizeof(StringDescriptor));
    StringDescriptor* s = static_cast<StringDescriptor*>(d->data);
    for (int32_t i = 0; i < d->element_count; ++i) string_set(&s[i], texts[static_cast<size_t>(i)].c_str());
}

// A string of length 0 is turned into "" without touching its text pointer, so an empty element
// need not have a text behind it.
std::vector<std::string> texts_of(const VariableRecord* v) {
    const ArrayDescriptor* d = v->value.array.descriptor;
    const StringDescriptor* s = static_cast<const StringDescriptor*>(d->data);
    std::vector<std::string> out;
    for (int32_t i = 0; i < d->element_count; ++i) out.emplace_back(s[i].length ? s[i].text : "");
    return out;
}

// Reads the data as T without looking at the record's type, so the caller must name the C++ type
// that matches it. The returned vector is a copy and stays valid after the temporary is released.
template <typename T> std::vector<T> elements_of(const VariableRecord* v) {
    const ArrayDescriptor* d = v->value.array.descriptor;
    const T* p = static_cast<const T*>(d->data);
    return std::vector<T>(p, p + d->element_count);
}

using Builtin = VariableRecord* (*)(int32_t, VariableRecord**, const char*);
// Passes the addresses of the test's own records, so a builtin that writes to an argument, such as
// the count of the non-zero positions, changes the variable the test then inspects. Null keywords
// mean that all arguments are positional.
VariableRecord* call(Builtin builtin, std::vector<VariableRecord*> argv, const char* keywords = nullptr) {
    return builtin(static_cast<int32_t>(argv.size()), argv.data(), keywords);
}

// ---------------------------------------------------------------------------

TEST(ArrayReshapeTest, NonzeroPositionsAndCount) {
    // Declared before any Var, here and in the other tests, so that it is destroyed last, after
    // the variables have been cleaned up.
    Balance balance;
    Var f, count;
    // Negative zero compares equal to zero, so only the 3 at position 1 and the 5 at position 4
    // are found.
    fill_array(&f.v, TYPE_FLOAT, {5}, std::vector<float>{0, 3, 0, -0.0f, 5});
    VariableRecord* r = call(nonzero_indices_builtin, {&f.v, &count.v});
    EXPECT_EQ(elements_of<int32_t>(r), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(count.v.type, TYPE_INT32);
    EXPECT_EQ(count.v.value.int32_value, 2);
    // The count is also left in the message state's status, which serves callers that pass no
    // count variable.
    EXPECT_EQ(last_message_state.status, 2);
    release_temporary(r);

    Var zeros;
    fill_array(&zeros.v, TYPE_INT32, {2}, std::vector<int32_t>{0, 0});
    // With nothing found the result is a scalar -1, not an empty array, so callers have to test
    // the count or the -1 before using it as a subscript. The count variable is reused here, and
    // its old 2 must be replaced by 0.
    r = call(nonzero_indices_builtin, {&zeros.v, &count.v});
    EXPECT_FALSE(is_array(r));
    EXPECT_EQ(r->type, TYPE_INT32);
    EXPECT_EQ(r->value.int32_value, -1);
    EXPECT_EQ(count.v.value.int32_value, 0);
    EXPECT_EQ(last_message_state.status, 0);
    release_temporary(r);

    // Complex by the real part; NaN is not zero; strings by their length.
    Var c, d, s;
    // The first element is left out although its imaginary part is 1, because its real part is 0.
    fill_array(&c.v, TYPE_COMPLEX, {2}, std::vector<ComplexFloat>{{0, 1}, {2, 0}});
    // NaN compares unequal to zero, so position 0 is reported, while both 0 and -0.0 are passed
    // over.
    fill_array(&d.v, TYPE_DOUBLE, {3}, std::vector<double>{std::numeric_limits<double>::quiet_NaN(), 0, -0.0});
    fill_strings(&s.v, {3}, {"", "x", ""});
    for (auto [value, want] : {std::pair{&c.v, std::vector<int32_t>{1}}, std::pair{&d.v, std::vector<int32_t>{0}},
                               std::pair{&s.v, std::vector<int32_t>{1}}}) {
        r = call(nonzero_indices_builtin, {value});
        EXPECT_EQ(elements_of<int32_t>(r), want);
        release_temporary(r);
    }

    // Many blocks of positions.
    std::vector<uint8_t> pattern(5000);
    // Filled in ascending order, so the comparison below also checks that positions come out
    // sorted. The two conditions are joined by "or" so that 2999, which meets both, is listed
    // once: 714 positions from the first and 4 more from the second give 718. The last element,
    // 4999, is among them, which covers the end of the array.
    std::vector<int32_t> want;
    for (int32_t i = 0; i < 5000; ++i)
        if (i % 7 == 3 || i % 1000 == 999) {
            pattern[static_cast<size_t>(i)] = 1;
            want.push_back(i);
        }
    Var b;
    fill_array(&b.v, TYPE_BYTE, {5000}, pattern);
    r = call(nonzero_indices_builtin, {&b.v});
    EXPECT_EQ(elements_of<int32_t>(r), want);
    EXPECT_EQ(last_message_state.status, static_cast<int32_t>(want.size()));
    release_temporary(r);

    // The count's variable may be the value itself.
    Var same;
    // Storing the count replaces the array by the scalar 2, so the positions have to be worked out
    // before the count is written. The expected {1, 2} would be lost if the order were reversed.
    fill_array(&same.v, TYPE_INT16, {3}, std::vector<int16_t>{0, 4, 4});
    r = call(nonzero_indices_builtin, {&same.v, &same.v});
    EXPECT_EQ(elements_of<int32_t>(r), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(same.v.value.int32_value, 2);
    release_temporary(r);

    // A zero-initialized record stands for a variable that was never assigned.
    VariableRecord undefined{};
    VariableRecord constant = int_scalar(1);
    // The flag makes the record unusable as an output, so passing it as the count is refused
    // rather than overwriting a constant.
    constant.flags = VAR_CONSTANT;
    EXPECT_EQ(unwind_code([&] { call(nonzero_indices_builtin, {&undefined}); }), MC_UNDEFINED_VARIABLE);
    EXPECT_EQ(unwind_code([&] { call(nonzero_indices_builtin, {&f.v, &constant}); }), MC_STORE_INTO_EXPRESSION);
}

TEST(ArrayReshapeTest, ElementCounts) {
    Balance balance;
    VariableRecord undefined{};
    VariableRecord scalar = int_scalar(9);
    Var a;
    fill_array(&a.v, TYPE_DOUBLE, {2, 3, 4}, std::vector<double>(24));
    // An undefined variable counts as 0 elements here and raises no message, unlike in the search
    // for non-zero positions. A scalar counts as 1 whatever its value, here 9.
    for (auto [value, want] : {std::pair{&undefined, 0}, std::pair{&scalar, 1}, std::pair{&a.v, 24}}) {
        VariableRecord* r = call(element_count_builtin, {value});
        EXPECT_EQ(r->type, TYPE_INT32);
        EXPECT_EQ(r->value.int32_value, want);
        release_temporary(r);
    }
}

TEST(ArrayReshapeTest, TransposeWithAndWithoutPermutation) {
    Balance balance;
    Var a;
    // Element [x, y] holds x + 2y, so the input's rows are 0 2 4 and 1 3 5. The transposed array
    // stores them one after the other.
    fill_array(&a.v, TYPE_INT32, {2, 3}, iota(6));
    VariableRecord* r = call(transpose_builtin, {&a.v});
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{3, 2}));
    // [i, j] of the result is [j, i] of the input.
    EXPECT_EQ(elements_of<int32_t>(r), (std::vector<int32_t>{0, 2, 4, 1, 3, 5}));
    release_temporary(r);

    Var v;
    // A vector of 5 is treated as 5 by 1, so its transpose is 1 by 5. The storage order stays the
    // same and only the dimensions change.
    fill_array(&v.v, TYPE_DOUBLE, {5}, std::vector<double>{1, 2, 3, 4, 5});
    r = call(transpose_builtin, {&v.v});
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{1, 5}));
    EXPECT_EQ(elements_of<double>(r), (std::vector<double>{1, 2, 3, 4, 5}));
    release_temporary(r);

    // Element [x, y, z] of a 2 by 3 by 4 array holds x + 2y + 6z.
    Var cube;
    fill_array(&cube.v, TYPE_INT32, {2, 3, 4}, iota(24));
    r = call(transpose_builtin, {&cube.v});
    // An assertion that ends the test, because the loops below index 24 elements of the result
    // without a bounds check.
    ASSERT_EQ(dimensions_of(r), (std::vector<int32_t>{4, 3, 2}));
    std::vector<int32_t> got = elements_of<int32_t>(r);
    // Without a permutation the order of the dimensions is reversed, so z runs fastest in the
    // result. The input element [1, 0, 0], which holds 1, is found at 0 + 4 * (0 + 3 * 1) = 12.
    for (int32_t z = 0; z < 4; ++z)
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(got[static_cast<size_t>(z + 4 * (y + 3 * x))], x + 2 * y + 6 * z);
    release_temporary(r);

    Var permutation;
    // Dimension k of the result is dimension permutation[k] of the input, so {2, 0, 1} turns 2 by
    // 3 by 4 into 4 by 2 by 3. The entries are floats to show that they are converted to integers
    // first.
    fill_array(&permutation.v, TYPE_FLOAT, {3}, std::vector<float>{2, 0, 1});
    r = call(transpose_builtin, {&cube.v, &permutation.v});
    ASSERT_EQ(dimensions_of(r), (std::vector<int32_t>{4, 2, 3}));
    got = elements_of<int32_t>(r);
    // The input element [1, 0, 0] moves to 0 + 4 * (1 + 2 * 0) = 4 and still holds 1. Its place
    // differs from the one after a plain reversal, so a permutation that was ignored or inverted
    // would be noticed.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 2; ++x)
            for (int32_t z = 0; z < 4; ++z) EXPECT_EQ(got[static_cast<size_t>(z + 4 * (x + 2 * y))], x + 2 * y + 6 * z);
    release_temporary(r);

    // A shorter permutation takes the part whose other subscripts are 0.
    Var two;
    // The third subscript is not named, so z stays 0 and only 6 of the 24 elements are taken. The
    // result matches the transpose of the 2 by 3 array above.
    fill_array(&two.v, TYPE_INT32, {2}, std::vector<int32_t>{1, 0});
    r = call(transpose_builtin, {&cube.v, &two.v});
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(elements_of<int32_t>(r), (std::vector<int32_t>{0, 2, 4, 1, 3, 5}));
    release_temporary(r);

    // Strings get their own texts.
    Var s;
    // Reversing 2 by 1 by 2 gives the same dimensions, so only the order of the texts can show the
    // move: "b" at [1, 0, 0] and "c" at [0, 0, 1] change places.
    fill_strings(&s.v, {2, 1, 2}, {"a", "b", "c", "d"});
    r = call(transpose_builtin, {&s.v});
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{2, 1, 2}));
    // The source is freed before the result is read, so a result that merely shared the text
    // pointers would be caught.
    free_variable_value(&s.v);
    EXPECT_EQ(texts_of(r), (std::vector<std::string>{"a", "c", "b", "d"}));
    release_temporary(r);
}

TEST(ArrayReshapeTest, TransposeRefusals) {
    Balance balance;
    Var cube;
    fill_array(&cube.v, TYPE_INT32, {2, 3, 4}, iota(24));
    Var repeated, outside, nine;
    // Dimension 0 is named twice and dimension 2 not at all.
    fill_array(&repeated.v, TYPE_INT32, {3}, std::vector<int32_t>{0, 0, 1});
    // The cube's dimensions are numbered 0 to 2, so 3 is the first number out of range.
    fill_array(&outside.v, TYPE_INT32, {3}, std::vector<int32_t>{0, 3, 1});
    // The entries 3 to 8 would be out of range for the cube as well, but the number of entries is
    // what gets reported.
    fill_array(&nine.v, TYPE_INT32, {9}, iota(9));
    VariableRecord scalar = int_scalar(1);
    EXPECT_EQ(unwind_code([&] { call(transpose_builtin, {&cube.v, &repeated.v}); }), MC_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(unwind_code([&] { call(transpose_builtin, {&cube.v, &outside.v}); }), MC_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(unwind_code([&] { call(transpose_builtin, {&cube.v, &nine.v}); }), MC_TOO_MANY_DIMENSIONS);
    EXPECT_EQ(unwind_code([&] { call(transpose_builtin, {&cube.v, &scalar}); }), MC_MUST_BE_ARRAY);
    EXPECT_EQ(unwind_code([&] { call(transpose_builtin, {&scalar}); }), MC_MUST_BE_ARRAY);
}

// Where input [x, y] lands for a mode, from the definition of the bits.
std::vector<int32_t> rotated_reference(const std::vector<int32_t>& in, int32_t d0, int32_t d1, int32_t mode,
                                       int32_t* out_d0) {
    // Tells by plain arithmetic where each element goes, so that the real rotations can be
    // compared with something that has no tiles or special paths.
    bool transpose = mode & ROTATE_TRANSPOSE;
    *out_d0 = transpose ? d1 : d0;
    std::vector<int32_t> out(in.size());
    for (int32_t y = 0; y < d1; ++y)
        for (int32_t x = 0; x < d0; ++x) {
            // The reversals act on the input's subscripts, before the transposition. With d0 = 3,
            // d1 = 2 and the bits for transposing and reversing the first subscript, input [0, 1]
            // becomes xr = 2 and yr = 1, and lands at 1 + 2 * 2 = 5.
            int32_t xr = (mode & ROTATE_REVERSE_FIRST) ? d0 - 1 - x : x;
            int32_t yr = (mode & ROTATE_REVERSE_SECOND) ? d1 - 1 - y : y;
            size_t at = transpose ? static_cast<size_t>(yr + xr * *out_d0) : static_cast<size_t>(xr + yr * *out_d0);
            out[at] = in[static_cast<size_t>(x + y * d0)];
        }
    return out;
}

TEST(ArrayReshapeTest, RotateEveryDirection) {
    Balance balance;
    Var a;
    fill_array(&a.v, TYPE_INT32, {3, 2}, iota(6));
    // Direction 1 turns [[0 1 2] [3 4 5]] (second subscript upwards)
    // counter-clockwise; 2 is a half turn; 4 transposes.
    struct Case {
        int32_t direction;
        std::vector<int32_t> dimensions, elements;
    } cases[] = {
        {1, {2, 3}, {3, 0, 4, 1, 5, 2}},   // the spelled-out turn
        {2, {3, 2}, {5, 4, 3, 2, 1, 0}},
        {4, {2, 3}, {0, 3, 1, 4, 2, 5}},
    };
    for (const Case& c : cases) {
        // The expected orders were written out by hand, so these cases do not depend on
        // rotated_reference or on the direction table. For direction 1 the value 3, at [0, 1],
        // comes first.
        VariableRecord direction = int_scalar(c.direction);
        VariableRecord* r = call(rotate_builtin, {&a.v, &direction});
        EXPECT_EQ(dimensions_of(r), c.dimensions) << c.direction;
        EXPECT_EQ(elements_of<int32_t>(r), c.elements) << c.direction;
        release_temporary(r);
    }
    // Every direction (and its aliases 8 apart, or by the low three bits)
    // against the mode's definition.
    for (int32_t direction = -8; direction < 16; ++direction) {
        SCOPED_TRACE(direction);
        // The mask also maps negative directions to 0 to 7, because the low three bits of a two's
        // complement number repeat every 8: -3 gives 5, just as 13 does.
        int32_t mode = rotate_direction_table[direction & 7];
        VariableRecord d = int_scalar(direction);
        VariableRecord* r = call(rotate_builtin, {&a.v, &d});
        // A direction that changes nothing hands back the argument and makes no temporary, so the
        // loop goes on without releasing r. Callers of the builtin have to allow for this too.
        if (mode == 0) {
            EXPECT_EQ(r, &a.v);   // the argument itself
            continue;
        }
        int32_t out_d0;
        std::vector<int32_t> want = rotated_reference(iota(6), 3, 2, mode, &out_d0);
        // The first dimension is enough here: the comparison of all six elements below fixes the
        // number of elements, and with it the second dimension.
        EXPECT_EQ(dimensions_of(r)[0], out_d0);
        EXPECT_EQ(elements_of<int32_t>(r), want);
        release_temporary(r);
    }
    // The eight directions are the eight different symmetries.
    std::vector<int32_t> modes(rotate_direction_table, rotate_direction_table + 8);
    std::sort(modes.begin(), modes.end());
    EXPECT_EQ(modes, iota(8));

    // A vector turned a quarter becomes one column.
    Var v;
    // The vector counts as 4 by 1, and a quarter turn swaps the two dimensions.
    fill_array(&v.v, TYPE_BYTE, {4}, std::vector<uint8_t>{1, 2, 3, 4});
    VariableRecord one = int_scalar(1);
    VariableRecord* r = call(rotate_builtin, {&v.v, &one});
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{1, 4}));
    release_temporary(r);

    Var cube;
    // Three dimensions are one too many for a rotation, and the scalar below has none.
    fill_array(&cube.v, TYPE_INT32, {2, 2, 2}, iota(8));
    VariableRecord scalar = int_scalar(3);
    EXPECT_EQ(unwind_code([&] { call(rotate_builtin, {&cube.v, &one}); }), MC_NOT_ONE_OR_TWO_DIMENSIONS);
    EXPECT_EQ(unwind_code([&] { call(rotate_builtin, {&scalar, &one}); }), MC_MUST_BE_ARRAY);
}

// Arrays large enough to be copied in tiles, in every mode, of every element width.
TEST(ArrayReshapeTest, TiledRotationsOfLargeArrays) {
    Balance balance;
    // A row or column of doubles takes 8800 or 8296 bytes. The two sizes differ, so swapped
    // dimensions would be noticed, and their product, 1140700, fits easily in an int32_t.
    const int32_t d0 = 1100, d1 = 1037;   // rows and columns over 8182 bytes as doubles
    std::vector<int32_t> index = iota(d0 * d1);
    Var a;
    fill_array(&a.v, TYPE_INT32, {d0, d1}, index);
    // The same numbers as doubles, which hold these integers exactly, so one expected vector
    // serves both element widths.
    std::vector<double> wide(index.begin(), index.end());
    Var w;
    fill_array(&w.v, TYPE_DOUBLE, {d0, d1}, wide);
    // Starts at 1 because mode 0 moves nothing. The tiled function is called directly, so the
    // tiles are tested whatever path the builtin would choose for this size.
    for (int32_t mode = 1; mode < 8; ++mode) {
        SCOPED_TRACE(mode);
        int32_t out_d0;
        std::vector<int32_t> want = rotated_reference(index, d0, d1, mode, &out_d0);
        VariableRecord* r = rotate_2d_tiled(&a.v, mode);
        EXPECT_EQ(dimensions_of(r)[0], out_d0);
        EXPECT_TRUE(elements_of<int32_t>(r) == want);
        release_temporary(r);
        r = rotate_2d_tiled(&w.v, mode);
        std::vector<double> got = elements_of<double>(r);
        // Compares each double with an int32_t by value. The length is taken from got, so want
        // must be at least as long, which holds as both have d0 * d1 elements.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
        release_temporary(r);
    }
    // Index offsets as the tiles use them.
    EXPECT_EQ(rotated_element_index(0, 0, 4, 3, ROTATE_TRANSPOSE | ROTATE_REVERSE_FIRST, 3, 8), 3 * 3 * 8);
    // Without transposing, the second subscript 2 of 3 is reversed to 0, so the offset is element
    // 1 times 2 bytes.
    EXPECT_EQ(rotated_element_index(1, 2, 4, 3, ROTATE_REVERSE_SECOND, 4, 2), (1 + 0 * 4) * 2);
}

TEST(ArrayReshapeTest, ReshapeKeepsOrderAndGivenDimensions) {
    Balance balance;
    Var v;
    fill_array(&v.v, TYPE_INT32, {6}, iota(6));
    VariableRecord two = int_scalar(2), three = int_scalar(3), four = int_scalar(4), one = int_scalar(1),
                   zero = int_scalar(0), six = int_scalar(6);
    VariableRecord* r = call(reshape_builtin, {&v.v, &two, &three});
    // A named variable is left as it was and the result is a copy, which the check of v's
    // dimensions below confirms.
    EXPECT_NE(r, &v.v);
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(elements_of<int32_t>(r), iota(6));
    EXPECT_EQ(dimensions_of(&v.v), std::vector<int32_t>{6});
    release_temporary(r);

    // Trailing dimensions of 1 stay as given.
    r = call(reshape_builtin, {&v.v, &six, &one});
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{6, 1}));
    const ArrayDescriptor* d = r->value.array.descriptor;
    // The slot after the last dimension in use reads 1, so code that looks past the dimension
    // count still gets a harmless factor.
    EXPECT_EQ(d->dimensions[2], 1);
    // With no dimensions, those of 1 go.
    VariableRecord* back = call(reshape_builtin, {r});   // a temporary: changed in place
    EXPECT_EQ(back, r);
    EXPECT_EQ(dimensions_of(back), std::vector<int32_t>{6});
    release_temporary(back);

    Var column;
    fill_array(&column.v, TYPE_FLOAT, {1, 6}, std::vector<float>(6, 2.0f));
    // The dimension count is raised by hand so that a trailing 1 is present. The element count
    // stays 6, and reshaping has to drop the 1 on both sides of the 6.
    column.v.value.array.descriptor->dimension_count = 3;   // 1 by 6 by 1
    r = call(reshape_builtin, {&column.v});
    EXPECT_EQ(dimensions_of(r), std::vector<int32_t>{6});
    release_temporary(r);
    Var ones;
    // If all dimensions are 1, one of them has to stay, as an array cannot have none.
    fill_array(&ones.v, TYPE_BYTE, {1}, std::vector<uint8_t>{7});
    r = call(reshape_builtin, {&ones.v});
    EXPECT_EQ(dimensions_of(r), std::vector<int32_t>{1});
    release_temporary(r);

    // Dimensions from a vector of any numeric type.
    Var shape;
    // The 1 in the middle stays because it was asked for. Only a call without dimensions drops
    // them.
    fill_array(&shape.v, TYPE_DOUBLE, {3}, std::vector<double>{3, 1, 2});
    r = call(reshape_builtin, {&v.v, &shape.v});
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{3, 1, 2}));
    release_temporary(r);

    // OVERWRITE changes the variable itself.
    VariableRecord on = int_scalar(1);
    // The keyword string holds one null-terminated name per argument. The three empty names mark
    // the array and its two dimensions as positional, and the fourth name belongs to the switch.
    r = call(reshape_builtin, {&v.v, &three, &two, &on}, "\0\0\0OVERWRITE");
    // The result is the variable itself, so it is not released as a temporary. From here on v is 3
    // by 2.
    EXPECT_EQ(r, &v.v);
    EXPECT_EQ(dimensions_of(&v.v), (std::vector<int32_t>{3, 2}));

    Var nine;
    fill_array(&nine.v, TYPE_INT32, {9}, std::vector<int32_t>(9, 1));
    // 4 by 2 asks for 8 elements where v has 6.
    EXPECT_EQ(unwind_code([&] { call(reshape_builtin, {&v.v, &four, &two}); }), MC_RESHAPE_COUNT_MISMATCH);
    // A dimension of 0 is reported as such, although the product, 0, does not match the 6 elements
    // either.
    EXPECT_EQ(unwind_code([&] { call(reshape_builtin, {&v.v, &zero, &six}); }), MC_DIMENSION_BELOW_ONE);
    EXPECT_EQ(unwind_code([&] { call(reshape_builtin, {&v.v, &nine.v}); }), MC_TOO_MANY_DIMENSIONS);
    EXPECT_EQ(unwind_code([&] { call(reshape_builtin, {&six}); }), MC_MUST_BE_ARRAY);
}

TEST(ArrayReshapeTest, CircularShifts) {
    Balance balance;
    Var v;
    fill_array(&v.v, TYPE_INT32, {5}, std::vector<int32_t>{1, 2, 3, 4, 5});
    struct Case {
        // Element i moves to (i + shift) modulo 5, so positive shifts move towards higher
        // subscripts. A shift of 7 acts like 2 and -12 like 3, while 5 changes nothing.
        int32_t shift;
        std::vector<int32_t> want;
    } cases[] = {
        {2, {4, 5, 1, 2, 3}}, {-1, {2, 3, 4, 5, 1}}, {7, {4, 5, 1, 2, 3}}, {-12, {3, 4, 5, 1, 2}},
        {0, {1, 2, 3, 4, 5}}, {5, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        VariableRecord s = int_scalar(c.shift);
        VariableRecord* r = call(circular_shift_builtin, {&v.v, &s});
        EXPECT_EQ(elements_of<int32_t>(r), c.want) << c.shift;
        release_temporary(r);
    }

    // 2 by 3: per dimension along the first subscript, or as one sequence.
    Var m;
    fill_array(&m.v, TYPE_INT16, {2, 3}, std::vector<int16_t>{0, 1, 2, 3, 4, 5});
    VariableRecord one = int_scalar(1), zero = int_scalar(0);
    // One shift per dimension: the pairs 0 1, 2 3 and 4 5 are each turned by one, and the second
    // subscript stays put.
    VariableRecord* r = call(circular_shift_builtin, {&m.v, &one, &zero});
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(elements_of<int16_t>(r), (std::vector<int16_t>{1, 0, 3, 2, 5, 4}));
    release_temporary(r);
    // A single shift ignores the dimensions and turns all six elements as one row, so the last
    // value, 5, wraps round to the front.
    r = call(circular_shift_builtin, {&m.v, &one});
    EXPECT_EQ(elements_of<int16_t>(r), (std::vector<int16_t>{5, 0, 1, 2, 3, 4}));
    release_temporary(r);

    // Three dimensions with negative and large shifts against the definition.
    const int32_t e[3] = {4, 3, 5};
    Var cube;
    fill_array(&cube.v, TYPE_DOUBLE, {4, 3, 5}, std::vector<double>(60));
    double* data = static_cast<double*>(cube.v.value.array.descriptor->data);
    // Each element holds its storage index, x + 4 * (y + 3 * z), which the loops below use as the
    // expected value.
    for (int32_t i = 0; i < 60; ++i) data[i] = i;
    // The sets cover a shift in all dimensions at once, in just one of the three, and in none. In
    // the first set, -1 acts like 3 and 7 like 2.
    const int32_t shift_sets[][3] = {{-1, 2, 7}, {0, 0, -3}, {0, 1, 0}, {3, 0, 0}, {0, 0, 0}};
    for (const auto& shifts : shift_sets) {
        SCOPED_TRACE(testing::Message() << shifts[0] << " " << shifts[1] << " " << shifts[2]);
        VariableRecord s0 = int_scalar(shifts[0]), s1 = int_scalar(shifts[1]), s2 = int_scalar(shifts[2]);
        r = call(circular_shift_builtin, {&cube.v, &s0, &s1, &s2});
        std::vector<double> got = elements_of<double>(r);
        for (int32_t z = 0; z < e[2]; ++z)
            for (int32_t y = 0; y < e[1]; ++y)
                for (int32_t x = 0; x < e[0]; ++x) {
                    // The remainder is taken twice because % keeps the sign of its left side: for
                    // x = 0 and a shift of -1, -1 % 4 is -1, and adding 4 brings it to 3. With the
                    // first set, input [0, 0, 0] lands at [3, 2, 2], storage index 3 + 4 * (2 + 3
                    // * 2) = 35.
                    int32_t xs = ((x + shifts[0]) % e[0] + e[0]) % e[0];
                    int32_t ys = ((y + shifts[1]) % e[1] + e[1]) % e[1];
                    int32_t zs = ((z + shifts[2]) % e[2] + e[2]) % e[2];
                    EXPECT_EQ(got[static_cast<size_t>(xs + 4 * (ys + 3 * zs))], x + 4 * (y + 3 * z));
                }
        release_temporary(r);
    }

    // Strings get their own texts; trailing dimensions of 1 are kept.
    Var s;
    fill_strings(&s.v, {3, 1}, {"x", "y", "z"});
    // Sets the count by hand so that the trailing 1 is part of the array's dimensions and the two
    // shifts below match them.
    s.v.value.array.descriptor->dimension_count = 2;
    r = call(circular_shift_builtin, {&s.v, &one, &zero});
    EXPECT_EQ(dimensions_of(r), (std::vector<int32_t>{3, 1}));
    // As with the transpose, the texts must survive the release of their source.
    free_variable_value(&s.v);
    EXPECT_EQ(texts_of(r), (std::vector<std::string>{"z", "x", "y"}));
    release_temporary(r);

    VariableRecord scalar = int_scalar(4);
    // The number of shifts must be one or the number of dimensions, and m has two dimensions.
    EXPECT_EQ(unwind_code([&] { call(circular_shift_builtin, {&m.v, &one, &one, &one}); }), MC_WRONG_ARGUMENT_COUNT);
    EXPECT_EQ(unwind_code([&] { call(circular_shift_builtin, {&scalar, &one}); }), MC_MUST_BE_ARRAY);
}

}  // namespace
