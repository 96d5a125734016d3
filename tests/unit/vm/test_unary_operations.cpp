// Unary operations: negation, NOT, absolute value, arc tangent and the
// elementary functions through their tables and builtins.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/math_errors.h"
#include "core/vm/unary_operations.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::elements;
using engine_test::real_of;
using engine_test::Balance;
using engine_test::fill_array;

// Runs f in a scope of its own; returns the code of the unwinding error, 0
// when nothing unwound.
template <typename F> int32_t unwind_code(F f) { return engine_test::scoped_unwind_code(f); }

// The UNARY_ constants serve as positions in the array of operation tables.
const UnaryOperationTable* table(int32_t index) { return &unary_operation_tables[index]; }

// Builds a numeric record of the given type; the imaginary part matters for the complex types
// alone.
VariableRecord scalar(int32_t type, double value, double imaginary = 0) {
    return engine_test::numeric_scalar(type, value, imaginary);
}

// Widens both complex types to double so that one comparison serves either. Anything other than
// TYPE_COMPLEX is read as a double complex, so the caller must pass a complex value.
std::complex<double> complex_of(const VariableRecord* v) {
    if (v->type == TYPE_COMPLEX) return {v->value.complex_value.re, v->value.complex_value.im};
    return {v->value.dcomplex_value.re, v->value.dcomplex_value.im};
}

// The operation on a scalar: the result (a temporary the caller releases).
VariableRecord* apply(int32_t index, VariableRecord value) {
    VariableRecord* argument = &value;
    VariableRecord* r = apply_unary_operation(1, &argument, table(index));
    // The argument is a local copy that ends with this function, so returning the argument itself
    // would leave the caller with a dangling pointer.
    EXPECT_NE(r, argument);
    return r;
}

// For results that are real numbers: takes the value, and on request the type, and releases the
// temporary, so that callers have nothing to clean up.
double apply_real(int32_t index, VariableRecord value, int32_t* type = nullptr) {
    VariableRecord* r = apply(index, value);
    // The type is copied out before the release, after which the record must not be read.
    if (type != nullptr) *type = r->type;
    double result = real_of(r);
    release_temporary(r);
    return result;
}

TEST(UnaryOperationsTest, NegationNotAndAbsoluteValue) {
    Balance balance;
    // Integer results wrap at the width of their type. Negating -32768 in 16 bits gives -32768
    // again, since 32768 does not fit, and byte 1 becomes 256 - 1 = 255. NOT inverts the bits of
    // integers, so byte 5 gives 250, but for reals it yields 1 for zero and 0 for anything else.
    struct Case {
        int32_t table, type;
        // A double holds each of these integers exactly, INT32_MIN included, so exact comparison
        // is enough. The absolute value treats a byte as signed: 200 stands for -56 and gives 56,
        // 128 stands for -128 and stays 128, and 100 is unchanged.
        double value, expected;
        int32_t result_type;
    } cases[] = {
        {UNARY_NEGATE, TYPE_INT16, -32768, -32768, TYPE_INT16},
        {UNARY_NEGATE, TYPE_INT32, INT32_MIN, INT32_MIN, TYPE_INT32},
        {UNARY_NEGATE, TYPE_BYTE, 1, 255, TYPE_BYTE},
        {UNARY_NEGATE, TYPE_BYTE, 0, 0, TYPE_BYTE},
        {UNARY_NEGATE, TYPE_DOUBLE, 2.5, -2.5, TYPE_DOUBLE},
        {UNARY_NOT, TYPE_INT32, 0, -1, TYPE_INT32},
        {UNARY_NOT, TYPE_BYTE, 5, 250, TYPE_BYTE},
        {UNARY_NOT, TYPE_INT16, -1, 0, TYPE_INT16},
        {UNARY_NOT, TYPE_DOUBLE, 0.0, 1.0, TYPE_DOUBLE},
        {UNARY_NOT, TYPE_DOUBLE, -0.0, 1.0, TYPE_DOUBLE},
        {UNARY_NOT, TYPE_FLOAT, 2.5, 0.0, TYPE_FLOAT},
        {UNARY_ABSOLUTE, TYPE_BYTE, 200, 56, TYPE_BYTE},
        {UNARY_ABSOLUTE, TYPE_BYTE, 128, 128, TYPE_BYTE},
        {UNARY_ABSOLUTE, TYPE_BYTE, 100, 100, TYPE_BYTE},
        {UNARY_ABSOLUTE, TYPE_INT16, -32768, -32768, TYPE_INT16},
        {UNARY_ABSOLUTE, TYPE_INT32, -7, 7, TYPE_INT32},
        {UNARY_ABSOLUTE, TYPE_FLOAT, -1.5, 1.5, TYPE_FLOAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "table " << c.table << " type " << c.type << " value " << c.value);
        int32_t type = 0;
        EXPECT_EQ(apply_real(c.table, scalar(c.type, c.value), &type), c.expected);
        EXPECT_EQ(type, c.result_type);
    }
    // Minus zero and NaN keep themselves under the absolute value.
    EXPECT_TRUE(std::signbit(apply_real(UNARY_ABSOLUTE, scalar(TYPE_DOUBLE, -0.0))));
    // NaN compares unequal even to itself, so it needs isnan and could not be a row of the table.
    EXPECT_TRUE(std::isnan(apply_real(UNARY_ABSOLUTE, scalar(TYPE_DOUBLE, NAN))));
    // NaN is not equal to zero, so it counts as true and NOT gives 0.
    EXPECT_EQ(apply_real(UNARY_NOT, scalar(TYPE_DOUBLE, NAN)), 0.0);

    // Complex values: negation of both parts; the modulus as a real; NOT refused.
    VariableRecord* r = apply(UNARY_NEGATE, scalar(TYPE_COMPLEX, 1, -2));
    EXPECT_EQ(complex_of(r), std::complex<double>(-1, 2));
    release_temporary(r);
    int32_t type = 0;
    // The modulus is real and has the precision of the parts: 3 and 4 give 5 as a float, and the
    // double complex -5 and 12 below give 13 as a double.
    EXPECT_EQ(apply_real(UNARY_ABSOLUTE, scalar(TYPE_COMPLEX, 3, 4), &type), 5.0);
    EXPECT_EQ(type, TYPE_FLOAT);
    EXPECT_EQ(apply_real(UNARY_ABSOLUTE, scalar(TYPE_DOUBLE_COMPLEX, -5, 12), &type), 13.0);
    EXPECT_EQ(type, TYPE_DOUBLE);
    EXPECT_EQ(unwind_code([] { apply(UNARY_NOT, scalar(TYPE_COMPLEX, 1, 1)); }), MC_COMPLEX_OPERATION);
}

// With two arguments the builtin takes y first and then x and finds the angle in the full circle;
// with one it gives the plain arc tangent, or the phase of a complex value.
TEST(UnaryOperationsTest, ArcTangentOfOneAndTwoArguments) {
    Balance balance;
    struct Case {
        VariableRecord y, x;
        // The signs of both arguments choose the quadrant: (1, -1) gives 3 pi / 4, where the arc
        // tangent of the quotient alone would give -pi / 4. An x of zero is allowed, and y = -1
        // then gives -pi / 2.
        double expected;
        // Double as soon as one argument is double, as for the 16-bit y with a double x; two
        // integers give float.
        int32_t type;
    } cases[] = {
        {scalar(TYPE_INT32, 1), scalar(TYPE_INT32, -1), 3 * M_PI / 4, TYPE_FLOAT},
        {scalar(TYPE_FLOAT, 0), scalar(TYPE_FLOAT, -1), M_PI, TYPE_FLOAT},
        {scalar(TYPE_FLOAT, -1), scalar(TYPE_FLOAT, 0), -M_PI / 2, TYPE_FLOAT},
        {scalar(TYPE_INT16, 1), scalar(TYPE_DOUBLE, -1), 3 * M_PI / 4, TYPE_DOUBLE},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.expected);
        VariableRecord* arguments[2] = {&c.y, &c.x};
        VariableRecord* r = arc_tangent_builtin(2, arguments, nullptr);
        EXPECT_EQ(r->type, c.type);
        // A float result can match no better than float precision, so the expected angle is
        // narrowed before the comparison.
        if (c.type == TYPE_FLOAT) EXPECT_FLOAT_EQ(static_cast<float>(real_of(r)), static_cast<float>(c.expected));
        else EXPECT_DOUBLE_EQ(real_of(r), c.expected);
        release_temporary(r);
    }
    // One argument: the arc tangent; of a complex value its phase.
    VariableRecord one = scalar(TYPE_DOUBLE, 1);
    VariableRecord* argument = &one;
    VariableRecord* r = arc_tangent_builtin(1, &argument, nullptr);
    EXPECT_DOUBLE_EQ(real_of(r), M_PI / 4);
    release_temporary(r);
    // The number 2i lies on the positive imaginary axis, so its phase is pi / 2. The result is a
    // real float although the argument is complex.
    VariableRecord z = scalar(TYPE_COMPLEX, 0, 2);
    argument = &z;
    r = arc_tangent_builtin(1, &argument, nullptr);
    EXPECT_EQ(r->type, TYPE_FLOAT);
    EXPECT_FLOAT_EQ(static_cast<float>(real_of(r)), static_cast<float>(M_PI / 2));
    release_temporary(r);

    // Arrays of y with a scalar x.
    VariableRecord ys{};
    fill_array<float>(&ys, TYPE_FLOAT, {1, 0, -1});
    VariableRecord x = scalar(TYPE_FLOAT, 1);
    VariableRecord* arguments[2] = {&ys, &x};
    // The scalar x is paired with each y, giving the angles of (1, 1), (0, 1) and (-1, 1) as y and
    // x.
    r = arc_tangent_builtin(2, arguments, nullptr);
    // Copies the elements out, so they can be checked without keeping hold of the temporary's
    // storage.
    std::vector<float> angles = elements<float>(r);
    EXPECT_FLOAT_EQ(angles[0], static_cast<float>(M_PI / 4));
    EXPECT_FLOAT_EQ(angles[1], 0.0f);
    EXPECT_FLOAT_EQ(angles[2], static_cast<float>(-M_PI / 4));
    release_temporary(r);
    // A plain record has no destructor to free its array, and the builtin leaves a named argument
    // alone, so the test frees it.
    free_variable_value(&ys);
}

// Follows the array descriptor through each operation. When the argument is a temporary whose
// elements are as wide as the result's, the result takes over its storage; otherwise it gets a new
// array.
TEST(UnaryOperationsTest, TemporariesAreComputedWhereTheyLie) {
    Balance balance;
    // A float temporary with a float result: the same storage.
    VariableRecord* values = fill_array<float>(new_temporary(), TYPE_FLOAT, {4, 9, 16});
    // Remembered so that the result's storage can be recognised once the argument has given it up.
    ArrayDescriptor* block = values->value.array.descriptor;
    VariableRecord* r = elementary_function_builtin<UNARY_SQUARE_ROOT>(1, &values, nullptr);
    // The result is a new record even though the storage is reused, so argument and result are
    // both released.
    EXPECT_NE(r, values);
    EXPECT_EQ(r->value.array.descriptor, block);
    EXPECT_EQ(elements<float>(r), (std::vector<float>{2, 3, 4}));
    // The argument must have let go of the array; otherwise releasing both records would free the
    // same block twice.
    EXPECT_FALSE(is_array(values));
    release_temporary(values);   // frees nothing
    release_temporary(r);

    // A 32-bit integer temporary is converted to float in place.
    VariableRecord* integers = fill_array<int32_t>(new_temporary(), TYPE_INT32, {-1, 2});
    block = integers->value.array.descriptor;
    // Negation keeps the integer type, so {-1, 2} becomes {1, -2} in the same block, which then
    // serves as the temporary for the exponential.
    r = apply_unary_operation(1, &integers, table(UNARY_NEGATE));
    EXPECT_EQ(r->value.array.descriptor, block);
    EXPECT_EQ(elements<int32_t>(r), (std::vector<int32_t>{1, -2}));
    // The record has passed on its array but still occupies a place in the pool, so it is released
    // like any other.
    release_temporary(integers);
    VariableRecord* r2 = elementary_function_builtin<UNARY_EXPONENTIAL>(1, &r, nullptr);
    // Integer and float elements both take 4 bytes, so the block survives the change of type as
    // well. It is the one allocated for the integers two operations earlier.
    EXPECT_EQ(r2->value.array.descriptor, block);
    EXPECT_EQ(r2->type, TYPE_FLOAT);
    EXPECT_FLOAT_EQ(elements<float>(r2)[0], std::exp(1.0f));
    release_temporary(r);
    release_temporary(r2);

    // A 16-bit temporary and a named array: new arrays; the named one unchanged.
    VariableRecord* shorts = fill_array<int16_t>(new_temporary(), TYPE_INT16, {1, 4});
    // Elements of 2 bytes leave no room for 4-byte floats, so the roots 1 and 2 of 1 and 4 go into
    // a new array.
    r = elementary_function_builtin<UNARY_SQUARE_ROOT>(1, &shorts, nullptr);
    EXPECT_EQ(r->type, TYPE_FLOAT);
    EXPECT_EQ(elements<float>(r), (std::vector<float>{1, 2}));
    release_temporary(shorts);
    release_temporary(r);
    VariableRecord named{};
    fill_array<double>(&named, TYPE_DOUBLE, {1, -2});
    VariableRecord* argument = &named;
    // Type and width would allow reuse here, but the argument is not a temporary, so its -2 must
    // still be there afterwards.
    r = absolute_value_builtin(1, &argument, nullptr);
    EXPECT_EQ(elements<double>(r), (std::vector<double>{1, 2}));
    EXPECT_EQ(elements<double>(&named), (std::vector<double>{1, -2}));
    release_temporary(r);
    free_variable_value(&named);
}

// Compares each complex function with the standard library at a few points and in both precisions,
// then fixes the branch of the square root and the refusal of functions without a complex form.
TEST(UnaryOperationsTest, ComplexElementaryFunctions) {
    Balance balance;
    using Builtin = VariableRecord* (*)(int32_t, VariableRecord**, const char*);
    struct Case {
        Builtin builtin;
        // The library functions are overloaded templates; a lambda without captures gives each one
        // a plain address of this type.
        std::complex<double> (*reference)(const std::complex<double>&);
    } cases[] = {
        {elementary_function_builtin<UNARY_EXPONENTIAL>, [](const std::complex<double>& z) { return std::exp(z); }},
        {elementary_function_builtin<UNARY_LOGARITHM>, [](const std::complex<double>& z) { return std::log(z); }},
        {elementary_function_builtin<UNARY_LOGARITHM_10>, [](const std::complex<double>& z) { return std::log10(z); }},
        {elementary_function_builtin<UNARY_SQUARE_ROOT>, [](const std::complex<double>& z) { return std::sqrt(z); }},
        {elementary_function_builtin<UNARY_SINE>, [](const std::complex<double>& z) { return std::sin(z); }},
        {elementary_function_builtin<UNARY_COSINE>, [](const std::complex<double>& z) { return std::cos(z); }},
        {elementary_function_builtin<UNARY_TANGENT>, [](const std::complex<double>& z) { return std::tan(z); }},
        {elementary_function_builtin<UNARY_HYPERBOLIC_SINE>, [](const std::complex<double>& z) { return std::sinh(z); }},
        {elementary_function_builtin<UNARY_HYPERBOLIC_COSINE>, [](const std::complex<double>& z) { return std::cosh(z); }},
        {elementary_function_builtin<UNARY_HYPERBOLIC_TANGENT>, [](const std::complex<double>& z) { return std::tanh(z); }},
    };
    // Both signs occur in the real and in the imaginary parts, and no point lies on the real axis,
    // where the cuts of the logarithm and the square root run.
    const std::complex<double> points[] = {{0.5, 0.25}, {-1.5, 2}, {2, -0.75}};
    // The bound has to equal the number of rows in cases; a new row is not tested until it is
    // raised.
    for (int32_t i = 0; i < 10; ++i) {
        for (std::complex<double> z : points) {
            for (int32_t type : {TYPE_COMPLEX, TYPE_DOUBLE_COMPLEX}) {
                SCOPED_TRACE(testing::Message() << "function " << i << " at " << z << " type " << type);
                VariableRecord v = scalar(type, z.real(), z.imag());
                VariableRecord* argument = &v;
                VariableRecord* r = cases[i].builtin(1, &argument, nullptr);
                // A complex argument keeps its precision: single stays single and double stays
                // double.
                EXPECT_EQ(r->type, type);
                std::complex<double> expected = cases[i].reference(z);
                // The allowance grows with the size of the result and does not shrink to nothing
                // near zero. An expected modulus of 3 in single precision allows 4e-5. Both parts
                // share it, so a small part beside a large one is not held to a relative error of
                // its own.
                double tolerance = (type == TYPE_COMPLEX ? 1e-5 : 1e-12) * (1 + std::abs(expected));
                EXPECT_NEAR(complex_of(r).real(), expected.real(), tolerance);
                EXPECT_NEAR(complex_of(r).imag(), expected.imag(), tolerance);
                release_temporary(r);
            }
        }
    }
    // The square root's branch: the sign of the imaginary part decides.
    VariableRecord* r = apply(UNARY_SQUARE_ROOT, scalar(TYPE_COMPLEX, -4, 0));
    EXPECT_EQ(complex_of(r), std::complex<double>(0, 2));
    release_temporary(r);
    // However small, a negative imaginary part puts the root below the axis, near -2i, where the
    // zero above gave 2i.
    r = apply(UNARY_SQUARE_ROOT, scalar(TYPE_COMPLEX, -4, -1e-30));
    EXPECT_LT(complex_of(r).imag(), 0);
    release_temporary(r);
    // Minus zero is not less than zero, so the root stays at 2i. A test of the sign bit would
    // choose -2i instead.
    r = apply(UNARY_SQUARE_ROOT, scalar(TYPE_DOUBLE_COMPLEX, -4, -0.0));
    EXPECT_GT(complex_of(r).imag(), 0);
    release_temporary(r);
    // No complex kernels for the arc sine and arc cosine.
    VariableRecord z = scalar(TYPE_COMPLEX, 0.5, 0);
    VariableRecord* argument = &z;
    // The imaginary part is zero, yet the call is refused: the type of the operand decides, not
    // its value.
    EXPECT_EQ(unwind_code([&] { elementary_function_builtin<UNARY_ARC_SINE>(1, &argument, nullptr); }),
              MC_COMPLEX_OPERATION);
}

TEST(UnaryOperationsTest, RealFunctionsAndTheirTypes) {
    Balance balance;
    using Builtin = VariableRecord* (*)(int32_t, VariableRecord**, const char*);
    struct Case {
        Builtin builtin;
        // The global names from the C library have a single double version, so they can be stored
        // as function pointers without a cast.
        double (*reference)(double);
        // Chosen inside each function's real domain, such as 0.5 for the arc sine and positive
        // numbers for the logarithms, so that no row yields NaN.
        double at;
    } cases[] = {
        {elementary_function_builtin<UNARY_EXPONENTIAL>, ::exp, 1.25},
        {elementary_function_builtin<UNARY_LOGARITHM>, ::log, 3.5},
        {elementary_function_builtin<UNARY_LOGARITHM_10>, ::log10, 250},
        {elementary_function_builtin<UNARY_SQUARE_ROOT>, ::sqrt, 2},
        {elementary_function_builtin<UNARY_SINE>, ::sin, 0.75},
        {elementary_function_builtin<UNARY_COSINE>, ::cos, 0.75},
        {elementary_function_builtin<UNARY_TANGENT>, ::tan, 0.75},
        {elementary_function_builtin<UNARY_ARC_SINE>, ::asin, 0.5},
        {elementary_function_builtin<UNARY_ARC_COSINE>, ::acos, 0.5},
        {elementary_function_builtin<UNARY_HYPERBOLIC_SINE>, ::sinh, 0.5},
        {elementary_function_builtin<UNARY_HYPERBOLIC_COSINE>, ::cosh, 0.5},
        {elementary_function_builtin<UNARY_HYPERBOLIC_TANGENT>, ::tanh, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        // Double stays double; float, integers and number strings give float.
        VariableRecord d = scalar(TYPE_DOUBLE, c.at);
        VariableRecord* argument = &d;
        VariableRecord* r = c.builtin(1, &argument, nullptr);
        EXPECT_EQ(r->type, TYPE_DOUBLE);
        // Exact equality is intended: the double result must be the library's own, bit for bit.
        EXPECT_EQ(real_of(r), c.reference(c.at));
        release_temporary(r);
        VariableRecord f = scalar(TYPE_FLOAT, c.at);
        argument = &f;
        r = c.builtin(1, &argument, nullptr);
        EXPECT_EQ(r->type, TYPE_FLOAT);
        // The reference is evaluated in double and rounded once to float. A kernel that computed
        // in single precision throughout could differ in the last bit and fail here.
        EXPECT_EQ(real_of(r), static_cast<float>(c.reference(static_cast<float>(c.at))));
        release_temporary(r);
    }
    // An integer is converted to float before the root is taken, even though 4 has an integer
    // root.
    VariableRecord four = scalar(TYPE_INT16, 4);
    VariableRecord* argument = &four;
    VariableRecord* r = elementary_function_builtin<UNARY_SQUARE_ROOT>(1, &argument, nullptr);
    EXPECT_EQ(r->type, TYPE_FLOAT);
    EXPECT_EQ(real_of(r), 2.0);
    release_temporary(r);
    VariableRecord nine{};
    nine.type = TYPE_STRING;
    // The text is a literal that the record does not own, so nothing has to be freed afterwards.
    // It is read as the number 9 and its root is 3 as a float.
    nine.value.string = StringDescriptor{1, 0, const_cast<char*>("9")};
    argument = &nine;
    r = elementary_function_builtin<UNARY_SQUARE_ROOT>(1, &argument, nullptr);
    EXPECT_EQ(r->type, TYPE_FLOAT);
    EXPECT_EQ(real_of(r), 3.0);
    release_temporary(r);

    // Domain errors store the library's result and are left to the math-error status.
    check_math_errors(0, 0);
    VariableRecord minus = scalar(TYPE_DOUBLE, -1);
    argument = &minus;
    r = elementary_function_builtin<UNARY_SQUARE_ROOT>(1, &argument, nullptr);
    // The root of -1 raises no error at this point; NaN comes back as an ordinary result that has
    // to be released.
    EXPECT_TRUE(std::isnan(real_of(r)));
    release_temporary(r);
    // Masked to the one bit in question, so other status bits do not affect the check. The call
    // made before the root had its result dropped, to keep the status of earlier operations out of
    // this answer.
    EXPECT_EQ(check_math_errors(0, 0) & MATH_ERROR_FLOAT_INVALID, MATH_ERROR_FLOAT_INVALID);
}

// Each refusal comes through a different entry, the general operation, the absolute value and an
// elementary function, and each has its own message code.
TEST(UnaryOperationsTest, RefusedOperands) {
    Balance balance;
    VariableRecord undefined{};
    VariableRecord* argument = &undefined;
    EXPECT_EQ(unwind_code([&] { apply_unary_operation(1, &argument, table(UNARY_NEGATE)); }),
              MC_UNDEFINED_VARIABLE);
    VariableRecord pointer = scalar(TYPE_POINTER, 3);
    argument = &pointer;
    EXPECT_EQ(unwind_code([&] { absolute_value_builtin(1, &argument, nullptr); }), MC_FROM_POINTER);
    VariableRecord file{};
    fill_array<float>(&file, TYPE_FLOAT, {1, 2});
    // The record is an ordinary float array; this flag alone makes the sine refuse it.
    file.flags |= VAR_FILE_ASSOCIATED;
    argument = &file;
    EXPECT_EQ(unwind_code([&] { elementary_function_builtin<UNARY_SINE>(1, &argument, nullptr); }),
              MC_FILE_ASSOCIATED_REFUSED);
    // Cleared before the value is freed, so that the record is treated again as the ordinary array
    // it is. The complement is computed as an int, hence the cast back to the width of the flags.
    file.flags &= static_cast<uint8_t>(~VAR_FILE_ASSOCIATED);
    free_variable_value(&file);
}

// Compares the whole list of names, so an entry that is missing, added or moved fails the test.
TEST(UnaryOperationsTest, BuiltinTableNamesEveryFunction) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < unary_builtin_functions.count; ++i) {
        const BuiltinEntry& e = unary_builtin_functions.entries[i];
        names.push_back(e.name);
        EXPECT_EQ(e.min_args, 1);
        // ATAN alone takes a second argument. Making a std::string compares the characters, where
        // comparing the pointers would compare addresses.
        EXPECT_EQ(e.max_args, std::string(e.name) == "ATAN" ? 2 : 1);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ABS", "ATAN", "EXP", "ALOG", "ALOG10", "SQRT", "SIN",
                                               "COS", "TAN", "ASIN", "ACOS", "SINH", "COSH", "TANH"}));
}

}  // namespace
