// Minimum and maximum: first positions of equal values, unsigned bytes, NaN
// handling with and without the skip switch, complex and string order, the
// keyword output and the subscript destinations.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "numeric/arrays/min_max.h"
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
using engine_test::fill_array;
using engine_test::int_scalar;
using engine_test::unwind_code;

void fill_strings(VariableRecord* v, const std::vector<std::string>& texts) {
    v->type = TYPE_STRING;
    int32_t n = static_cast<int32_t>(texts.size());
    ArrayDescriptor* d = create_array(1, &n, v, sizeof(StringDescriptor));
    StringDescriptor* s = static_cast<StringDescriptor*>(d->data);
    // The text is passed without a length, so a test string must not contain a NUL of its own.
    for (int32_t i = 0; i < n; ++i) string_set(&s[i], texts[static_cast<size_t>(i)].c_str());
}

using Builtin = VariableRecord* (*)(int32_t, VariableRecord**, const char*);

// builtin(value [, subscript], other= [, NAN=1]); other is the keyword
// output of the opposite side.
VariableRecord* call(Builtin builtin, VariableRecord* value, VariableRecord* subscript = nullptr,
                     VariableRecord* other = nullptr, bool skip = false) {
    // The record is static because argv keeps only its address; every call with the skip switch
    // shares it.
    static VariableRecord one = int_scalar(1);
    std::vector<VariableRecord*> argv{value};
    // The builtins take one NUL-terminated name per argument, in argument order, and an empty name
    // marks a positional one. Value, subscript and keyword output for the maximum give
    // "\0\0MIN\0", so names must grow in step with argv.
    std::string names(1, '\0');
    if (subscript != nullptr) {
        argv.push_back(subscript);
        names.push_back('\0');
    }
    if (other != nullptr) {
        argv.push_back(other);
        names += std::string(builtin == array_max_builtin ? "MIN" : "MAX") + '\0';
    }
    if (skip) {
        argv.push_back(&one);
        names += std::string("NAN") + '\0';
    }
    bool keywords = other != nullptr || skip;
    // Purely positional calls pass a null name list, which also exercises the builtins' path
    // without keywords.
    return builtin(static_cast<int32_t>(argv.size()), argv.data(), keywords ? names.data() : nullptr);
}

constexpr double D_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr double D_INF = std::numeric_limits<double>::infinity();
constexpr float F_NAN = std::numeric_limits<float>::quiet_NaN();

TEST(MinMaxTest, FirstOfEqualValuesAndKeywordOutput) {
    Balance balance;
    Var a, subscript, smallest;
    fill_array(&a.v, TYPE_INT32, std::vector<int32_t>{3, 7, 7, 1});
    // In {3, 7, 7, 1} the maximum 7 stands at 1 and 2, and the first position must win. The
    // keyword output carries the value of the opposite extreme, not its position.
    VariableRecord* r = call(array_max_builtin, &a.v, &subscript.v, &smallest.v);
    EXPECT_EQ(r->type, TYPE_INT32);
    EXPECT_FALSE(is_array(r));
    EXPECT_EQ(r->value.int32_value, 7);
    EXPECT_EQ(subscript.v.type, TYPE_INT32);
    EXPECT_EQ(subscript.v.value.int32_value, 1);
    EXPECT_EQ(smallest.v.type, TYPE_INT32);
    EXPECT_EQ(smallest.v.value.int32_value, 1);
    release_temporary(r);

    Var bytes, largest;
    // Read as a signed byte, 200 would be -56 and become the minimum; expecting 5 pins the
    // unsigned order.
    fill_array(&bytes.v, TYPE_BYTE, std::vector<uint8_t>{200, 5});
    r = call(array_min_builtin, &bytes.v, nullptr, &largest.v);
    EXPECT_EQ(r->type, TYPE_BYTE);
    EXPECT_EQ(r->value.byte_value, 5);
    EXPECT_EQ(largest.v.value.byte_value, 200);
    release_temporary(r);

    // A scalar is its own minimum and maximum, at subscript 0.
    VariableRecord scalar{};
    scalar.type = TYPE_DOUBLE;
    scalar.value.double_value = -2.5;
    Var where;
    r = call(array_min_builtin, &scalar, &where.v);
    EXPECT_EQ(r->value.double_value, -2.5);
    EXPECT_EQ(where.v.value.int32_value, 0);
    release_temporary(r);
}

// Without the skip switch the result depends on the order of the elements, because each one is
// tried as the new minimum first and as the new maximum only if that fails. In {1, NaN, 2} the 2
// replaces the NaN as minimum and is therefore not tried against the maximum, which stays at 1,
// position 0.
TEST(MinMaxTest, NanHandlingWithAndWithoutSkip) {
    Balance balance;
    struct Case {
        std::vector<double> values;
        bool skip;
        int32_t minimum_at, maximum_at;
    } cases[] = {
        {{1, D_NAN, 2}, false, 2, 0},        // the NaN replaced 1, then 2 replaced the NaN
        {{1, D_NAN, 2}, true, 0, 2},
        {{D_NAN, 1, 2}, false, 1, 0},        // a NaN first element stays the maximum
        {{D_NAN, D_INF, D_NAN}, true, 0, 0}, // nothing finite: the first element
        {{D_INF, 3, -D_INF, 4, 3}, true, 1, 3},
        {{D_INF, 3, -D_INF, 4, 3}, false, 2, 0},
    };
    // With the switch on, infinities are passed over like NaNs: {inf, 3, -inf, 4, 3} starts at the
    // 3 in position 1, which the equal 3 at the end does not displace, and finds 4 at position 3.
    // With it off the infinities themselves win, at 2 and 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.values.size() << " skip " << c.skip);
        Var a, minimum_at, maximum_at;
        fill_array(&a.v, TYPE_DOUBLE, c.values);
        VariableRecord* low = call(array_min_builtin, &a.v, &minimum_at.v, nullptr, c.skip);
        VariableRecord* high = call(array_max_builtin, &a.v, &maximum_at.v, nullptr, c.skip);
        EXPECT_EQ(minimum_at.v.value.int32_value, c.minimum_at);
        EXPECT_EQ(maximum_at.v.value.int32_value, c.maximum_at);
        double want_low = c.values[static_cast<size_t>(c.minimum_at)];
        double want_high = c.values[static_cast<size_t>(c.maximum_at)];
        // A NaN compares unequal to itself, so an expected NaN has to be tested with isnan; the
        // values are compared directly otherwise.
        EXPECT_TRUE(std::isnan(want_low) ? std::isnan(low->value.double_value)
                                         : low->value.double_value == want_low);
        EXPECT_TRUE(std::isnan(want_high) ? std::isnan(high->value.double_value)
                                          : high->value.double_value == want_high);
        release_temporary(low);
        release_temporary(high);
    }
}

// Comparing with a NaN is not an invalid operation of the program: a scan
// leaves the processor's invalid flag as it found it.
TEST(MinMaxTest, ScansRaiseNoFloatingPointFlags) {
    Balance balance;
    std::vector<double> d(100, 1.0);
    d[3] = D_NAN;
    d[50] = -D_INF;
    Var a, f;
    fill_array(&a.v, TYPE_DOUBLE, d);
    fill_array(&f.v, TYPE_FLOAT, std::vector<float>(d.begin(), d.end()));
    for (VariableRecord* value : {&a.v, &f.v})
        for (int32_t skip : {0, 1}) {
            // Flags are cleared right before each scan so that nothing raised while the arrays
            // were built, or by the previous pass, is counted against it.
            std::feclearexcept(FE_ALL_EXCEPT);
            void *low, *high;
            // The start pointer is optional: null is passed here because only the flags matter.
            min_max_scan(value, &low, &high, nullptr, skip);
            EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0) << value->type << " skip " << skip;
        }
}

// The scan's rule written out element by element.
template <typename T> void reference_scan(const std::vector<T>& v, bool skip, size_t* low, size_t* high) {
    size_t start = 0;
    // The first finite element seeds both extremes, so a leading NaN or infinity cannot become the
    // value that later ones are compared with.
    if (skip) {
        while (start < v.size() && !std::isfinite(static_cast<double>(v[start]))) ++start;
        // Without a finite element both positions fall back to 0, as in the {NaN, inf, NaN} case
        // above.
        if (start == v.size()) {
            *low = *high = 0;
            return;
        }
    }
    *low = *high = start;
    for (size_t i = start; i < v.size(); ++i) {
        if (skip && !std::isfinite(static_cast<double>(v[i]))) continue;
        // The negated comparison is deliberate: it is true when either side is a NaN, so a NaN
        // takes the minimum and the next element takes it back. Writing v[i] < v[*low] would lose
        // that. Equal values fail both tests, which keeps the first position.
        if (!(v[i] >= v[*low]))
            *low = i;
        else if (v[i] > v[*high])
            *high = i;
    }
}

// Declared ahead because the test that drives it through the vector levels comes before its body.
void long_scans_match_the_sequential_rule();

// Long arrays of every ordered type, with repeated extremes, signed zeros,
// NaNs and infinities at various places, against the rule written out, with
// every vector unit the processor has.
TEST(MinMaxTest, LongScansMatchTheSequentialRule) {
    // The level asked for may be more than the processor offers, so the returned level is used as
    // the top of the loop.
    const int32_t widest = set_min_max_vector_level(2);
    for (int32_t level = widest; level >= 0; --level) {
        set_min_max_vector_level(level);
        SCOPED_TRACE(testing::Message() << "vector level " << level);
        long_scans_match_the_sequential_rule();
    }
    // The loop ends at level 0; the widest level is put back so that later scans do not run with
    // the setting of the last pass.
    set_min_max_vector_level(widest);
}

void long_scans_match_the_sequential_rule() {
    Balance balance;
    // The seed is fixed and restarts with each call, so every vector level is given the same
    // arrays and a failure can be repeated.
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator that wraps modulo 2^32 have short periods, and the choices
        // below use small remainders and single bits, so the lowest eight are dropped.
        return seed >> 8;
    };
    for (int round = 0; round < 60; ++round) {
        // Forty rounds use lengths 1 to 300 and the last twenty 1 to 3000, which covers arrays too
        // short for a vector as well as long runs with leftover elements.
        size_t n = 1 + next() % (round < 40 ? 300 : 3000);
        std::vector<double> d(n);
        // Whole numbers from -25 to 24 convert exactly to float and the integer types below, and
        // having only 50 values makes repeated extremes common.
        for (double& x : d) x = static_cast<double>(next() % 50) - 25;
        if (round % 5 == 4)   // extremes of zero: the first of -0 and +0
            for (double& x : d) x = (next() & 1) ? 0.0 : -0.0;
        // Bit 0 asks for NaNs and bit 1 for infinities, so round % 4 == 3 gets both. Positions are
        // drawn at random and may coincide, and a short array can end up with no finite element at
        // all.
        int specials = round % 4;   // none, NaNs, infinities, both
        for (int k = 0; k < 3; ++k) {
            if (specials & 1) d[next() % n] = D_NAN;
            if (specials & 2) d[next() % n] = (next() & 1) ? D_INF : -D_INF;
        }
        for (bool skip : {false, true}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " skip " << skip);
            size_t want_low, want_high;
            void *low, *high, *start;
            // Double, float and complex (real parts) with the same values.
            {
                Var a;
                fill_array(&a.v, TYPE_DOUBLE, d);
                reference_scan(d, skip, &want_low, &want_high);
                // The scan returns pointers into the array data; subtracting start turns them into
                // subscripts that can be compared with the reference. Comparing values alone would
                // not notice a wrong choice among equal elements.
                min_max_scan(&a.v, &low, &high, &start, skip);
                EXPECT_EQ(static_cast<double*>(low) - static_cast<double*>(start), static_cast<ptrdiff_t>(want_low));
                EXPECT_EQ(static_cast<double*>(high) - static_cast<double*>(start), static_cast<ptrdiff_t>(want_high));
            }
            {
                std::vector<float> f(d.begin(), d.end());
                Var a;
                fill_array(&a.v, TYPE_FLOAT, f);
                reference_scan(f, skip, &want_low, &want_high);
                min_max_scan(&a.v, &low, &high, &start, skip);
                EXPECT_EQ(static_cast<float*>(low) - static_cast<float*>(start), static_cast<ptrdiff_t>(want_low));
                EXPECT_EQ(static_cast<float*>(high) - static_cast<float*>(start), static_cast<ptrdiff_t>(want_high));
                std::vector<ComplexFloat> c;
                // The imaginary part is the negated real part, so a scan that looked at it would
                // swap the extremes. The positions found for the float array therefore hold for
                // the complex one too.
                for (float x : f) c.push_back({x, -x});
                Var z;
                fill_array(&z.v, TYPE_COMPLEX, c);
                min_max_scan(&z.v, &low, &high, &start, skip);
                EXPECT_EQ(static_cast<ComplexFloat*>(low) - static_cast<ComplexFloat*>(start),
                          static_cast<ptrdiff_t>(want_low));
                EXPECT_EQ(static_cast<ComplexFloat*>(high) - static_cast<ComplexFloat*>(start),
                          static_cast<ptrdiff_t>(want_high));
            }
            // Converting a NaN or an infinity to an integer is undefined, so only rounds without
            // them reach the integer types.
            if (specials == 0) {
                // Integers of three widths; the skip switch changes nothing.
                std::vector<int16_t> s(d.begin(), d.end());
                std::vector<int32_t> l(d.begin(), d.end());
                std::vector<uint8_t> b;
                // Adding 25 moves the values to 0..49, which fits an unsigned byte and keeps their
                // order, so the positions computed from the 32-bit array serve all three widths.
                for (double x : d) b.push_back(static_cast<uint8_t>(x + 25));
                reference_scan(l, false, &want_low, &want_high);
                Var vs, vl, vb;
                fill_array(&vs.v, TYPE_INT16, s);
                fill_array(&vl.v, TYPE_INT32, l);
                fill_array(&vb.v, TYPE_BYTE, b);
                min_max_scan(&vs.v, &low, &high, &start, skip);
                EXPECT_EQ(static_cast<int16_t*>(low) - static_cast<int16_t*>(start), static_cast<ptrdiff_t>(want_low));
                EXPECT_EQ(static_cast<int16_t*>(high) - static_cast<int16_t*>(start), static_cast<ptrdiff_t>(want_high));
                min_max_scan(&vl.v, &low, &high, &start, skip);
                EXPECT_EQ(static_cast<int32_t*>(low) - static_cast<int32_t*>(start), static_cast<ptrdiff_t>(want_low));
                EXPECT_EQ(static_cast<int32_t*>(high) - static_cast<int32_t*>(start), static_cast<ptrdiff_t>(want_high));
                min_max_scan(&vb.v, &low, &high, &start, skip);
                EXPECT_EQ(static_cast<uint8_t*>(low) - static_cast<uint8_t*>(start), static_cast<ptrdiff_t>(want_low));
                EXPECT_EQ(static_cast<uint8_t*>(high) - static_cast<uint8_t*>(start), static_cast<ptrdiff_t>(want_high));
            }
        }
    }
}

TEST(MinMaxTest, ComplexByRealPartAndStringsByteWise) {
    Balance balance;
    Var c;
    // The first element has the larger modulus and imaginary part, yet 2 + 0i must win on its real
    // part, and its imaginary part must come along with it.
    fill_array(&c.v, TYPE_COMPLEX, std::vector<ComplexFloat>{{1, 9}, {2, 0}});
    VariableRecord* r = call(array_max_builtin, &c.v);
    EXPECT_EQ(r->type, TYPE_COMPLEX);
    EXPECT_EQ(r->value.complex_value.re, 2.0f);
    EXPECT_EQ(r->value.complex_value.im, 0.0f);
    release_temporary(r);

    Var s, largest;
    // Byte order puts "B" (66) before "a" (97) and "b" (98); an order that ignored case would give
    // "a" as the minimum.
    fill_strings(&s.v, {"b", "B", "a"});
    r = call(array_min_builtin, &s.v, nullptr, &largest.v);
    ASSERT_EQ(r->type, TYPE_STRING);
    EXPECT_EQ(std::string(r->value.string.text, r->value.string.length), "B");
    EXPECT_TRUE(r->flags & VAR_DYNAMIC);
    // The results own their texts: they outlive the array.
    free_variable_value(&s.v);
    EXPECT_EQ(std::string(r->value.string.text, r->value.string.length), "B");
    ASSERT_EQ(largest.v.type, TYPE_STRING);
    EXPECT_EQ(std::string(largest.v.value.string.text, largest.v.value.string.length), "b");
    release_temporary(r);
}

TEST(MinMaxTest, SubscriptGoesToArgumentOrToTheGlobalWord) {
    Balance balance;
    Var a;
    fill_array(&a.v, TYPE_FLOAT, std::vector<float>{4, 2, 9, 2});
    // No subscript can be negative, so -5 shows whether the word was written.
    last_extremum_subscript = -5;
    VariableRecord* r = call(array_min_builtin, &a.v);
    EXPECT_EQ(last_extremum_subscript, 1);
    release_temporary(r);
    r = call(array_max_builtin, &a.v);
    EXPECT_EQ(last_extremum_subscript, 2);
    release_temporary(r);
    // With a subscript argument the word is left alone, also by the keyword side.
    last_extremum_subscript = -5;
    Var where, largest;
    // The minimum 2 occurs at 1 and 3, and 1 is reported. The keyword side finds 9 at position 2
    // but must not store that position anywhere.
    r = call(array_min_builtin, &a.v, &where.v, &largest.v);
    EXPECT_EQ(where.v.value.int32_value, 1);
    EXPECT_EQ(largest.v.value.float_value, 9.0f);
    EXPECT_EQ(last_extremum_subscript, -5);
    release_temporary(r);
}

TEST(MinMaxTest, OutputsMayBeTheValueItself) {
    Balance balance;
    Var a;
    fill_array(&a.v, TYPE_INT16, std::vector<int16_t>{5, -3, 8});
    // The keyword output overwrites the very array being scanned, so both extremes have to be out
    // of its data before it is replaced by the scalar -3.
    VariableRecord* r = call(array_max_builtin, &a.v, nullptr, &a.v);
    EXPECT_EQ(r->value.int16_value, 8);
    EXPECT_FALSE(is_array(&a.v));
    EXPECT_EQ(a.v.value.int16_value, -3);
    release_temporary(r);

    Var b;
    fill_array(&b.v, TYPE_INT32, std::vector<int32_t>{5, -3, 8});
    // Here the subscript takes the place of the array: the result is still -3, while b becomes the
    // scalar position 1.
    r = call(array_min_builtin, &b.v, &b.v);
    EXPECT_EQ(r->value.int32_value, -3);
    EXPECT_EQ(b.v.value.int32_value, 1);
    release_temporary(r);
}

TEST(MinMaxTest, Refusals) {
    Balance balance;
    VariableRecord undefined{};
    Var a;
    fill_array(&a.v, TYPE_FLOAT, std::vector<float>{1, F_NAN});
    VariableRecord constant = int_scalar(0);
    // The flag makes this record stand for an expression, which cannot receive an output; the
    // cases below use it for both the subscript and the keyword destination.
    constant.flags = VAR_CONSTANT;
    VariableRecord pointer{};
    pointer.type = TYPE_POINTER;
    EXPECT_EQ(unwind_code([&] { call(array_max_builtin, &undefined); }), MC_UNDEFINED_VARIABLE);
    EXPECT_EQ(unwind_code([&] { call(array_max_builtin, &pointer); }), MC_FROM_POINTER);
    // The subscript destination must be a variable; the result is not left behind.
    EXPECT_EQ(unwind_code([&] { call(array_max_builtin, &a.v, &constant); }), MC_STORE_INTO_EXPRESSION);
    // Each builtin sees only its own output keyword.
    VariableRecord* argv[2] = {&a.v, &constant};
    // The leading empty name belongs to the value, and the second name labels the constant. The
    // maximum accepts MIN and the minimum MAX, so each call here passes the name of its own
    // result.
    EXPECT_EQ(unwind_code([&] { array_max_builtin(2, argv, "\0MAX\0"); }), MC_KEYWORD_NOT_ALLOWED);
    EXPECT_EQ(unwind_code([&] { array_min_builtin(2, argv, "\0MIN\0"); }), MC_KEYWORD_NOT_ALLOWED);
    // The keyword output is taken by reference: an expression is refused.
    EXPECT_EQ(unwind_code([&] { array_min_builtin(2, argv, "\0MAX\0"); }), MC_MUST_BE_NAMED_VARIABLE);
}

}  // namespace
