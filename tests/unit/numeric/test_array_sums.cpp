// Array sums: result types, integer chunks, rounding with and without the
// skip-non-finite switch, and sums along each dimension.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "numeric/arrays/array_sums.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::Balance;
using engine_test::Var;
using engine_test::dimensions_of;
using engine_test::fill_array;
using engine_test::int_scalar;
using engine_test::unwind_code;

// T must be the C++ type of the result's elements, since the record's type is not checked. Sums of
// integers come back as floats, so T often differs from the type that was put in.
template <typename T> std::vector<T> elements_of(const VariableRecord* v) {
    const ArrayDescriptor* d = v->value.array.descriptor;
    const T* p = static_cast<const T*>(d->data);
    return std::vector<T>(p, p + d->element_count);
}

// TOTAL(value [, dimension]) with the switches given as keywords.
VariableRecord* total(VariableRecord* value, VariableRecord* dimension = nullptr, bool double_flag = false,
                      bool skip = false) {
    // Static, so the record passed as the value of a switch stays valid after the function
    // returns. Both switches can share it, as each needs only a value of 1.
    static VariableRecord one = int_scalar(1);
    std::vector<VariableRecord*> argv{value};
    // Builds one null-terminated name per argument, in the order of argv. The array's name is
    // empty, which marks it as positional. An array, a dimension and the skip switch give two
    // empty names followed by NAN and its null.
    std::string names(1, '\0');
    if (dimension != nullptr) {
        argv.push_back(dimension);
        names.push_back('\0');
    }
    if (double_flag) {
        argv.push_back(&one);
        // The null is added as a character, because appending a literal as a C string would stop
        // in front of it and let two names run together.
        names += std::string("DOUBLE") + '\0';
    }
    if (skip) {
        argv.push_back(&one);
        names += std::string("NAN") + '\0';
    }
    bool keywords = double_flag || skip;
    // Without switches the names are dropped and null is passed, so plain calls take the route
    // without keywords.
    return array_sum_builtin(static_cast<int32_t>(argv.size()), argv.data(), keywords ? names.data() : nullptr);
}

constexpr float F_NAN = std::numeric_limits<float>::quiet_NaN();
constexpr float F_INF = std::numeric_limits<float>::infinity();

TEST(ArraySumsTest, ResultTypesFollowInputAndDoubleSwitch) {
    Balance balance;
    struct Case {
        // Integers are summed to float, and the other types keep their own. The double switch
        // widens the result but leaves a complex sum complex.
        int32_t input, plain, with_double;
    } cases[] = {
        {TYPE_BYTE, TYPE_FLOAT, TYPE_DOUBLE},       {TYPE_INT16, TYPE_FLOAT, TYPE_DOUBLE},
        {TYPE_INT32, TYPE_FLOAT, TYPE_DOUBLE},      {TYPE_FLOAT, TYPE_FLOAT, TYPE_DOUBLE},
        {TYPE_DOUBLE, TYPE_DOUBLE, TYPE_DOUBLE},    {TYPE_COMPLEX, TYPE_COMPLEX, TYPE_DOUBLE_COMPLEX},
        {TYPE_DOUBLE_COMPLEX, TYPE_DOUBLE_COMPLEX, TYPE_DOUBLE_COMPLEX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Three elements 1, 2, 3 (the real parts, for the complex types).
        Var a;
        // The array is built by hand because the element type is known only at run time, while
        // fill_array gets its elements from a typed vector.
        a.v.type = static_cast<uint8_t>(c.input);
        int32_t three = 3;
        ArrayDescriptor* d = create_array(1, &three, &a.v, type_element_sizes[c.input]);
        // Clears the imaginary parts, which the loop below does not write.
        std::memset(d->data, 0, static_cast<size_t>(d->data_bytes));
        for (int32_t i = 0; i < 3; ++i) {
            char* e = static_cast<char*>(d->data) + i * d->element_size;
            switch (c.input) {
            case TYPE_BYTE: *reinterpret_cast<uint8_t*>(e) = static_cast<uint8_t>(i + 1); break;
            case TYPE_INT16: *reinterpret_cast<int16_t*>(e) = static_cast<int16_t>(i + 1); break;
            case TYPE_INT32: *reinterpret_cast<int32_t*>(e) = i + 1; break;
            case TYPE_FLOAT:
            // The real part comes first in a complex element, so float and complex share this
            // store, as double and double complex share the default one.
            case TYPE_COMPLEX: *reinterpret_cast<float*>(e) = static_cast<float>(i + 1); break;
            default: *reinterpret_cast<double*>(e) = i + 1.0; break;
            }
        }
        for (bool double_flag : {false, true}) {
            VariableRecord* r = total(&a.v, nullptr, double_flag);
            EXPECT_FALSE(is_array(r));
            EXPECT_EQ(r->type, double_flag ? c.with_double : c.plain);
            // Reads the member that belongs to the result's type. The last branch stands for
            // double complex, the only other type in the table.
            double re = r->type == TYPE_FLOAT     ? r->value.float_value
                        : r->type == TYPE_DOUBLE  ? r->value.double_value
                        : r->type == TYPE_COMPLEX ? r->value.complex_value.re
                                                  : r->value.dcomplex_value.re;
            // 1 + 2 + 3 is exact in all of these types, so no tolerance is needed.
            EXPECT_EQ(re, 6.0);
            release_temporary(r);
        }
    }
}

TEST(ArraySumsTest, ByteAndInt16ChunksNeverOverflow) {
    Balance balance;
    Var bytes;
    // The sum, 16711170, is just below 2 to the power 24, so a float holds it exactly and can be
    // compared with ==.
    fill_array(&bytes.v, TYPE_BYTE, {2 * 32767}, std::vector<uint8_t>(2 * 32767, 255));
    VariableRecord* r = total(&bytes.v);
    EXPECT_EQ(r->type, TYPE_FLOAT);
    EXPECT_EQ(r->value.float_value, 255.0f * 2 * 32767);
    release_temporary(r);

    // 100000 elements of 32767: every chunk sum stays within 32 bits.
    Var shorts;
    // The total, 3276700000, exceeds the largest int32_t, 2147483647, so a single 32-bit sum would
    // overflow. It is read as a double because a float has too few digits for it.
    fill_array(&shorts.v, TYPE_INT16, {100000}, std::vector<int16_t>(100000, 32767));
    r = total(&shorts.v, nullptr, true);
    EXPECT_EQ(r->type, TYPE_DOUBLE);
    EXPECT_EQ(r->value.double_value, 32767.0 * 100000);
    release_temporary(r);
}

TEST(ArraySumsTest, FloatRoundingOnceOrAfterEveryAddition) {
    Balance balance;
    // Near 1 the neighbouring floats are about 1.2e-7 apart, so adding 1e-8 to 1.0f and rounding
    // gives 1.0f again. A thousand such additions in double do add up, to about 1.00001.
    std::vector<float> values(1001, 1e-8f);
    values[0] = 1.0f;
    Var a;
    fill_array(&a.v, TYPE_FLOAT, {1001}, values);
    double exact = 1.0;
    // Adds the float value of 1e-8 widened to double, not the double 1e-8, since that is what the
    // elements contain.
    for (int i = 0; i < 1000; ++i) exact += static_cast<double>(1e-8f);

    VariableRecord* once = total(&a.v);
    // The plain sum is kept in double and rounded to float once at the end.
    EXPECT_EQ(once->value.float_value, static_cast<float>(exact));
    EXPECT_NEAR(once->value.float_value, 1.00001f, 1e-6f);
    // The skip switch selects a different way of adding that rounds to float after each step, so
    // the small values are lost even though all of them are finite. Turning the switch on can
    // therefore change a sum that has nothing to skip.
    VariableRecord* each = total(&a.v, nullptr, false, true);
    EXPECT_EQ(each->value.float_value, 1.0f);
    release_temporary(once);
    release_temporary(each);
}

TEST(ArraySumsTest, SkipNonFiniteLeavesOutEachPart) {
    Balance balance;
    Var f;
    // Leaves 1 + 2 = 3 when the non-finite values are skipped. Without the switch the NaN spreads
    // to the whole sum.
    fill_array(&f.v, TYPE_FLOAT, {5}, std::vector<float>{1, F_NAN, 2, F_INF, -F_INF});
    VariableRecord* skipped = total(&f.v, nullptr, false, true);
    EXPECT_EQ(skipped->value.float_value, 3.0f);
    VariableRecord* kept = total(&f.v);
    // NaN is unequal even to itself, so these checks use isnan and not a comparison of values.
    EXPECT_TRUE(std::isnan(kept->value.float_value));
    // The switch is cleared at every call: the next plain call adds everything.
    VariableRecord* again = total(&f.v);
    EXPECT_TRUE(std::isnan(again->value.float_value));
    for (VariableRecord* r : {skipped, kept, again}) release_temporary(r);

    Var c;
    // Only the imaginary part of the first element is NaN. Its real part still counts, which gives
    // 1 + 2 = 3, while the imaginary sum is just the 3 of the second element.
    fill_array(&c.v, TYPE_COMPLEX, {2}, std::vector<ComplexFloat>{{1, F_NAN}, {2, 3}});
    VariableRecord* cs = total(&c.v, nullptr, false, true);
    EXPECT_EQ(cs->value.complex_value.re, 3.0f);
    EXPECT_EQ(cs->value.complex_value.im, 3.0f);
    // Both switches together: the result is widened and the parts are still skipped one by one.
    VariableRecord* cd = total(&c.v, nullptr, true, true);
    EXPECT_EQ(cd->type, TYPE_DOUBLE_COMPLEX);
    EXPECT_EQ(cd->value.dcomplex_value.re, 3.0);
    EXPECT_EQ(cd->value.dcomplex_value.im, 3.0);
    VariableRecord* cn = total(&c.v);
    // The NaN stays in the imaginary sum and does not reach the real one.
    EXPECT_EQ(cn->value.complex_value.re, 3.0f);
    EXPECT_TRUE(std::isnan(cn->value.complex_value.im));
    for (VariableRecord* r : {cs, cd, cn}) release_temporary(r);

    // The switch does nothing to byte sums.
    Var b;
    fill_array(&b.v, TYPE_BYTE, {3}, std::vector<uint8_t>{1, 2, 250});
    VariableRecord* bs = total(&b.v, nullptr, false, true);
    EXPECT_EQ(bs->value.float_value, 253.0f);
    release_temporary(bs);
}

TEST(ArraySumsTest, SumsAlongEachDimension) {
    Balance balance;
    Var a;   // 2 by 3: [[1, 2], [3, 4], [5, 6]] in storage order
    fill_array(&a.v, TYPE_INT32, {2, 3}, std::vector<int32_t>{1, 2, 3, 4, 5, 6});
    VariableRecord one = int_scalar(1), two = int_scalar(2), three = int_scalar(3), zero = int_scalar(0),
                   minus = int_scalar(-1), five = int_scalar(5);

    // Dimensions are numbered from 1, and the one summed over disappears from the result. Along
    // the second, the sums are 1 + 3 + 5 = 9 and 2 + 4 + 6 = 12.
    VariableRecord* along2 = total(&a.v, &two);
    EXPECT_EQ(dimensions_of(along2), std::vector<int32_t>{2});
    EXPECT_EQ(elements_of<float>(along2), (std::vector<float>{9, 12}));
    // Along the first dimension the neighbours in storage are added: 1 + 2, 3 + 4 and 5 + 6.
    VariableRecord* along1 = total(&a.v, &one);
    EXPECT_EQ(dimensions_of(along1), std::vector<int32_t>{3});
    EXPECT_EQ(elements_of<float>(along1), (std::vector<float>{3, 7, 11}));
    // Dimension 0 means the sum of everything, the same as leaving the argument out.
    VariableRecord* all = total(&a.v, &zero);
    EXPECT_FALSE(is_array(all));
    EXPECT_EQ(all->value.float_value, 21.0f);
    for (VariableRecord* r : {along2, along1, all}) release_temporary(r);

    // The array has two dimensions, so 3 is the first number refused, and negative ones are
    // refused as well.
    EXPECT_EQ(unwind_code([&] { total(&a.v, &three); }), MC_WRONG_DIMENSION_COUNT);
    EXPECT_EQ(unwind_code([&] { total(&a.v, &minus); }), MC_WRONG_DIMENSION_COUNT);

    // Dimension 1 of a vector is the whole sum; a single element ignores the dimension.
    Var v;
    fill_array(&v.v, TYPE_DOUBLE, {3}, std::vector<double>{0.5, 1, 2});
    VariableRecord* whole = total(&v.v, &one);
    EXPECT_FALSE(is_array(whole));
    EXPECT_EQ(whole->value.double_value, 3.5);
    Var single;
    // Dimension 5 would be refused for the array above, but with one element there is nothing to
    // choose, and the value comes back as a scalar float.
    fill_array(&single.v, TYPE_INT16, {1}, std::vector<int16_t>{7});
    VariableRecord* s = total(&single.v, &five);
    EXPECT_FALSE(is_array(s));
    EXPECT_EQ(s->type, TYPE_FLOAT);
    EXPECT_EQ(s->value.float_value, 7.0f);
    for (VariableRecord* r : {whole, s}) release_temporary(r);
}

// Sums along the middle dimension of wide arrays, where neighbouring outputs
// are added side by side: each must equal its own sequential sum.
TEST(ArraySumsTest, WideSumsMatchSequentialSumsPerOutput) {
    Balance balance;
    const int32_t d0 = 300, d1 = 7, d2 = 3;   // more outputs than one block of lanes
    std::vector<float> values(static_cast<size_t>(d0) * d1 * d2);
    // A fixed seed makes the values the same in each run. The unsigned arithmetic wraps round by
    // definition.
    uint32_t seed = 12345;
    for (float& x : values) {
        seed = seed * 1103515245u + 12345u;
        // After the shift at most 24 bits remain, so the cast cannot turn negative. The values lie
        // between 0 and 99.999 and mostly have no exact binary form, which makes the two ways of
        // rounding differ.
        x = static_cast<float>(static_cast<int32_t>(seed >> 8) % 100000) * 1e-3f;
    }
    // Index 5 is i = 5, j = 0, k = 0, so just one output, [5, 0], is affected. A NaN that leaked
    // into neighbouring lanes would be noticed.
    values[5] = F_NAN;
    Var a;
    fill_array(&a.v, TYPE_FLOAT, {d0, d1, d2}, values);
    VariableRecord two = int_scalar(2);
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        VariableRecord* r = total(&a.v, &two, false, skip);
        // Ends the test on a wrong shape, since the loops below index the result without a check.
        ASSERT_EQ(dimensions_of(r), (std::vector<int32_t>{d0, d2}));
        std::vector<float> got = elements_of<float>(r);
        for (int32_t k = 0; k < d2; ++k)
            for (int32_t i = 0; i < d0; ++i) {
                // Both expected sums are built in one pass: wide adds everything in double and is
                // rounded at the end, while rounded skips non-finite values and is rounded after
                // each addition. The comparison is exact, so the order along j matters.
                double wide = 0;
                float rounded = 0;
                for (int32_t j = 0; j < d1; ++j) {
                    float x = values[static_cast<size_t>(i + d0 * (j + d1 * k))];
                    wide += x;
                    if (std::isfinite(x)) rounded = rounded + x;
                }
                float want = skip ? rounded : static_cast<float>(wide);
                float have = got[static_cast<size_t>(i + d0 * k)];
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(have)) << i << "," << k;
                else
                    EXPECT_EQ(have, want) << i << "," << k;
            }
        release_temporary(r);
    }

    // Byte chunks along a dimension longer than a chunk, with several lanes.
    Var b;
    // Each of the 3 * 2 = 6 outputs adds 40000 bytes of 255, which is 10200000.
    fill_array(&b.v, TYPE_BYTE, {3, 40000, 2}, std::vector<uint8_t>(3 * 40000 * 2, 255));
    VariableRecord* rb = total(&b.v, &two, true);
    EXPECT_EQ(dimensions_of(rb), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(elements_of<double>(rb), std::vector<double>(6, 255.0 * 40000));
    release_temporary(rb);

    // Complex along the last dimension: parts summed separately.
    Var c;
    // Along the second dimension, elements 0 and 2 are added, then 1 and 3: real parts 1 + 3 = 4
    // and 2 + 4 = 6, imaginary parts 10 + 30 = 40 and 20 + 40 = 60.
    fill_array(&c.v, TYPE_COMPLEX, {2, 2},
               std::vector<ComplexFloat>{{1, 10}, {2, 20}, {3, 30}, {4, 40}});
    VariableRecord* rc = total(&c.v, &two);
    std::vector<ComplexFloat> sums = elements_of<ComplexFloat>(rc);
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums[0].re, 4.0f);
    EXPECT_EQ(sums[0].im, 40.0f);
    EXPECT_EQ(sums[1].re, 6.0f);
    EXPECT_EQ(sums[1].im, 60.0f);
    release_temporary(rc);
}

TEST(ArraySumsTest, RefusedValues) {
    Balance balance;
    VariableRecord text{};
    text.type = TYPE_STRING;
    VariableRecord undefined{};
    VariableRecord pointer{};
    pointer.type = TYPE_POINTER;
    Var file;
    fill_array(&file.v, TYPE_FLOAT, {2}, std::vector<float>{1, 2});
    // Marks an ordinary array as file-associated by its flag alone. The refusal depends on the
    // flag and not on the contents.
    file.v.flags |= VAR_FILE_ASSOCIATED;
    EXPECT_EQ(unwind_code([&] { total(&text); }), MC_STRING_REFUSED);
    EXPECT_EQ(unwind_code([&] { total(&undefined); }), MC_UNDEFINED_VARIABLE);
    // Asks only that pointers are refused, not with which message.
    EXPECT_NE(unwind_code([&] { total(&pointer); }), 0);
    EXPECT_EQ(unwind_code([&] { total(&file.v); }), MC_FILE_ASSOCIATED_REFUSED);
    // Takes the flag off again before the variable goes out of scope, so that its cleanup sees the
    // ordinary array it really is. The cast is there because ~ gives an int.
    file.v.flags &= static_cast<uint8_t>(~VAR_FILE_ASSOCIATED);
}

}  // namespace
