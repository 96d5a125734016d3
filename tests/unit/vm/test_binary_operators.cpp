// Binary operators: promotion of every operator over a table of type pairs,
// operand shapes, reuse of temporaries, and the arithmetic of the kernels.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/binary_kernels.h"
#include "core/vm/binary_operators.h"
#include "core/vm/instructions.h"
#include "core/vm/math_errors.h"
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

// The index is one of the OPERATOR_ codes, not an opcode, and the table is read without a range
// check. Opcodes go through operator_for_opcode instead.
const OperatorDescriptor* op(int32_t index) { return &operator_descriptors[index]; }

VariableRecord text(const char* s) { return engine_test::string_scalar(s); }

// A scalar of a numeric type (or a heap id for pointers and objects); a
// string scalar "2" for TYPE_STRING.
VariableRecord scalar(int32_t type, double value, double imaginary = 0) {
    // Both numeric arguments are ignored for a string. The fixed text "2" can be read as a number,
    // so string operands also work with the operators that convert them.
    return type == TYPE_STRING ? text("2") : engine_test::numeric_scalar(type, value, imaginary);
}

// An array of the type and shape, in a named record or a new temporary.
template <typename T>
VariableRecord named_array(int32_t type, std::vector<int32_t> dims, const std::vector<T>& values) {
    // The record starts zeroed, so fill_array writes to one that holds no earlier value. The
    // caller owns the array in the returned record and ends its life with free_variable_value.
    VariableRecord v{};
    fill_array(&v, type, dims, values);
    return v;
}
template <typename T>
VariableRecord* temporary_array(int32_t type, std::vector<int32_t> dims, const std::vector<T>& values) {
    // The result is a temporary. An operator it is passed to takes it over, so the caller releases
    // the operator's result and not this pointer.
    return fill_array(new_temporary(), type, dims, values);
}

// Meaningful just for a record that holds an array, since it reads the array member of the value
// without looking at the type or flags.
ArrayDescriptor* descriptor(const VariableRecord* v) { return v->value.array.descriptor; }

// A named integer array of the type (byte, 16-bit or 32-bit).
VariableRecord integer_array(int32_t type, const std::vector<int32_t>& values) {
    // The values become a one-dimensional array with as many elements as the vector. Copying
    // through the iterator range converts each 32-bit value to the element type, so callers must
    // pass values that fit it, such as 0 to 255 for bytes.
    int32_t n = static_cast<int32_t>(values.size());
    switch (type) {
    case TYPE_BYTE: return named_array<uint8_t>(type, {n}, std::vector<uint8_t>(values.begin(), values.end()));
    case TYPE_INT16: return named_array<int16_t>(type, {n}, std::vector<int16_t>(values.begin(), values.end()));
    default: return named_array<int32_t>(type, {n}, values);
    }
}

// Widens the elements to 32 bits, so one expected vector can serve byte, 16-bit and 32-bit results
// alike. Types other than the two narrow ones are read as 32-bit integers.
std::vector<int32_t> integers_of(const VariableRecord* v) {
    switch (v->type) {
    case TYPE_BYTE: { auto e = elements<uint8_t>(v); return std::vector<int32_t>(e.begin(), e.end()); }
    case TYPE_INT16: { auto e = elements<int16_t>(v); return std::vector<int32_t>(e.begin(), e.end()); }
    default: return elements<int32_t>(v);
    }
}

std::string string_of(const StringDescriptor& s) { return engine_test::text_of(s); }

// left op right on two scalars: the result's real value (released).
double compute(int32_t index, VariableRecord left, VariableRecord right, int32_t* type = nullptr) {
    // The operands are this function's own copies of the records, so the operator gets addresses
    // that stay valid until the result has been read.
    VariableRecord* r = apply_binary_operator(op(index), &left, &right);
    EXPECT_FALSE(is_array(r));
    // Type and value are both read before the release, because the record belongs to the temporary
    // pool again afterwards.
    if (type != nullptr) *type = r->type;
    double value = real_of(r);
    release_temporary(r);
    return value;
}

// ---------------------------------------------------------------------------
// Promotion
// ---------------------------------------------------------------------------

TEST(BinaryOperatorsTest, ResultTypesAndRefusalsOverTypePairs) {
    Balance balance;
    // expected: a TypeCode, or a (negative) message code for a refused pair.
    struct Case {
        int32_t op, left, right, expected;
    } cases[] = {
        {OPERATOR_ADD, TYPE_BYTE, TYPE_BYTE, TYPE_BYTE},
        {OPERATOR_ADD, TYPE_BYTE, TYPE_INT16, TYPE_INT16},
        {OPERATOR_ADD, TYPE_INT32, TYPE_FLOAT, TYPE_FLOAT},
        {OPERATOR_ADD, TYPE_FLOAT, TYPE_DOUBLE, TYPE_DOUBLE},
        {OPERATOR_ADD, TYPE_DOUBLE, TYPE_COMPLEX, TYPE_COMPLEX},
        {OPERATOR_ADD, TYPE_COMPLEX, TYPE_DOUBLE_COMPLEX, TYPE_DOUBLE_COMPLEX},
        {OPERATOR_ADD, TYPE_STRING, TYPE_INT32, TYPE_STRING},
        {OPERATOR_ADD, TYPE_DOUBLE, TYPE_STRING, TYPE_STRING},
        {OPERATOR_ADD, TYPE_POINTER, TYPE_INT32, MC_POINTER_OPERAND},
        {OPERATOR_ADD, TYPE_BYTE, TYPE_OBJECT, MC_OBJECT_OPERAND},
        {OPERATOR_SUBTRACT, TYPE_STRING, TYPE_INT32, TYPE_FLOAT},
        {OPERATOR_SUBTRACT, TYPE_STRING, TYPE_DOUBLE, TYPE_DOUBLE},
        {OPERATOR_MULTIPLY, TYPE_INT16, TYPE_DOUBLE_COMPLEX, TYPE_DOUBLE_COMPLEX},
        {OPERATOR_DIVIDE, TYPE_INT16, TYPE_INT32, TYPE_INT32},
        {OPERATOR_MINIMUM, TYPE_BYTE, TYPE_FLOAT, TYPE_FLOAT},
        {OPERATOR_MAXIMUM, TYPE_COMPLEX, TYPE_BYTE, MC_COMPLEX_OPERATION},
        {OPERATOR_MODULO, TYPE_INT32, TYPE_DOUBLE, TYPE_DOUBLE},
        {OPERATOR_MODULO, TYPE_DOUBLE_COMPLEX, TYPE_INT32, MC_COMPLEX_OPERATION},
        {OPERATOR_AND, TYPE_INT16, TYPE_BYTE, TYPE_INT16},
        {OPERATOR_OR, TYPE_FLOAT, TYPE_COMPLEX, MC_COMPLEX_OPERATION},
        {OPERATOR_XOR, TYPE_BYTE, TYPE_INT32, TYPE_INT32},
        {OPERATOR_XOR, TYPE_FLOAT, TYPE_INT32, MC_OPERATOR_TYPES},
        {OPERATOR_XOR, TYPE_COMPLEX, TYPE_BYTE, MC_COMPLEX_OPERATION},
        {OPERATOR_XOR, TYPE_STRING, TYPE_BYTE, MC_OPERAND_TYPES},
        {OPERATOR_POWER_INTEGER, TYPE_BYTE, TYPE_INT32, TYPE_INT32},
        {OPERATOR_POWER_INTEGER, TYPE_FLOAT, TYPE_INT16, TYPE_FLOAT},
        {OPERATOR_POWER_INTEGER, TYPE_DOUBLE_COMPLEX, TYPE_BYTE, TYPE_DOUBLE_COMPLEX},
        {OPERATOR_POWER_INTEGER, TYPE_STRING, TYPE_INT32, TYPE_FLOAT},
        {OPERATOR_POWER_REAL, TYPE_INT32, TYPE_FLOAT, TYPE_FLOAT},
        {OPERATOR_POWER_REAL, TYPE_INT16, TYPE_DOUBLE, TYPE_DOUBLE},
        {OPERATOR_POWER_REAL, TYPE_DOUBLE, TYPE_COMPLEX, TYPE_COMPLEX},
        {OPERATOR_POWER_REAL, TYPE_FLOAT, TYPE_STRING, TYPE_FLOAT},
        {OPERATOR_EQ, TYPE_COMPLEX, TYPE_DOUBLE_COMPLEX, TYPE_BYTE},
        {OPERATOR_EQ, TYPE_STRING, TYPE_STRING, TYPE_BYTE},
        {OPERATOR_EQ, TYPE_STRING, TYPE_INT32, TYPE_BYTE},
        {OPERATOR_NE, TYPE_POINTER, TYPE_POINTER, TYPE_BYTE},
        {OPERATOR_NE, TYPE_OBJECT, TYPE_OBJECT, TYPE_BYTE},
        {OPERATOR_EQ, TYPE_OBJECT, TYPE_POINTER, MC_TO_POINTER},
        {OPERATOR_EQ, TYPE_INT32, TYPE_OBJECT, MC_TO_OBJECT},
        {OPERATOR_LT, TYPE_COMPLEX, TYPE_FLOAT, MC_COMPLEX_OPERATION},
        {OPERATOR_GE, TYPE_POINTER, TYPE_POINTER, MC_POINTER_OPERAND},
        {OPERATOR_GT, TYPE_OBJECT, TYPE_OBJECT, MC_OBJECT_OPERAND},
        {OPERATOR_LE, TYPE_STRING, TYPE_STRING, TYPE_BYTE},
    };
    // The sign of expected decides the kind of check: a negative number must come back as the
    // unwinding code, another one as the type of the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "operator " << c.op << " (" << c.left << ", " << c.right << ")");
        // Scalars, then a one-element array on the left: the same outcome.
        for (int shape = 0; shape < 2; ++shape) {
            // The value 1 on both sides keeps divisions and powers harmless, so a refusal can come
            // from the types alone. String operands ignore it and hold "2".
            VariableRecord left = scalar(c.left, 1);
            VariableRecord right = scalar(c.right, 1);
            VariableRecord left_array{};
            if (shape == 1) {
                // The array takes the scalar's type and its raw value bytes, which works because
                // an element has the same layout as the value of a scalar of that type. For a
                // string this copies the descriptor and not the characters, so scalar and element
                // refer to the same text.
                left_array.type = left.type;
                create_array(1, std::vector<int32_t>{1}.data(), &left_array, type_element_sizes[c.left]);
                std::memcpy(descriptor(&left_array)->data, &left.value, type_element_sizes[c.left]);
            }
            VariableRecord* l = shape == 1 ? &left_array : &left;
            // Starts at -1, which no accepted case expects. If the operator unwinds, the
            // assignment in the lambda is skipped and the type check below cannot pass by
            // accident.
            int32_t type = -1;
            int32_t code = unwind_code([&] {
                // An unwinding operator leaves this lambda at the call, so a refused pair has no
                // result to release.
                VariableRecord* r = apply_binary_operator(op(c.op), l, &right);
                type = r->type;
                // An array on one side is enough to make the result an array, even with a single
                // element. Two scalars give a scalar.
                EXPECT_EQ(is_array(r), shape == 1);
                release_temporary(r);
            });
            if (c.expected < 0) {
                EXPECT_EQ(code, c.expected);
            } else {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(type, c.expected);
            }
            if (shape == 1) free_variable_value(&left_array);
        }
    }
}

// The pairs the executor computes inline give the larger type code
// (comparisons bytes) and the same value as a one-element array.
TEST(BinaryOperatorsTest, PlainNumbersPromoteToTheLargerTypeCode) {
    Balance balance;
    const int32_t numbers[] = {TYPE_BYTE,   TYPE_INT16,   TYPE_INT32,         TYPE_FLOAT,
                               TYPE_DOUBLE, TYPE_COMPLEX, TYPE_DOUBLE_COMPLEX};
    const int32_t ops[] = {OPERATOR_ADD, OPERATOR_SUBTRACT, OPERATOR_MULTIPLY, OPERATOR_DIVIDE,
                           OPERATOR_EQ,  OPERATOR_NE,       OPERATOR_AND,      OPERATOR_OR,
                           OPERATOR_LE,  OPERATOR_LT,       OPERATOR_GE,       OPERATOR_GT};
    for (int32_t o : ops) {
        // Relies on the order of the operator codes: within the list above, the comparisons are
        // the codes from OPERATOR_EQ upward. A new code placed among them would change what this
        // test expects.
        const bool comparison = o >= OPERATOR_EQ;
        // Equality and inequality are defined for complex numbers, but an ordering is not, so the
        // refusal starts at OPERATOR_LE. This needs EQ and NE to have lower codes than the four
        // ordering operators.
        const bool refuses_complex = o == OPERATOR_AND || o == OPERATOR_OR || o >= OPERATOR_LE;
        for (int32_t l : numbers) {
            for (int32_t r : numbers) {
                // The numeric type codes ascend in promotion order, so the larger code is the
                // common type. A byte with a float gives float, and a double with a complex gives
                // complex.
                const int32_t larger = l > r ? l : r;
                const int32_t index = operator_pair_index(l, r);
                SCOPED_TRACE(testing::Message() << "operator " << o << " (" << l << ", " << r << ")");
                if (refuses_complex && (larger == TYPE_COMPLEX || larger == TYPE_DOUBLE_COMPLEX)) {
                    // Slots count from 1, hence the subtraction. The refusal is checked in the
                    // table itself: the slot must hold the error function, so the operator need
                    // not be run and unwound here.
                    ElementKernel k = op(o)->kernels[op(o)->kernel_slots[index] - 1];
                    EXPECT_EQ(k, &operator_type_error<MC_COMPLEX_OPERATION>);
                    continue;
                }
                EXPECT_EQ(op(o)->result_types[index], comparison ? TYPE_BYTE : larger);
                // With 6 and 3 the arithmetic results are 9, 3, 18 and 2, which fit a byte and are
                // exact in each of the types. Scalar and array results can therefore be compared
                // for equality.
                VariableRecord a = scalar(l, 6), b = scalar(r, 3);
                int32_t type = 0;
                // The scalar result comes first and serves as the reference for the array run
                // below, both for its type and for its value.
                double value = compute(o, a, b, &type);
                VariableRecord one{};
                one.type = static_cast<uint8_t>(l);
                int32_t count = 1;
                create_array(1, &count, &one, type_element_sizes[l]);
                // Copies the raw value of the left scalar into the single element, so both runs
                // start from identical bits.
                std::memcpy(descriptor(&one)->data, &a.value, type_element_sizes[l]);
                VariableRecord* array_result = apply_binary_operator(op(o), &one, &b);
                EXPECT_EQ(array_result->type, type);
                // The element is put back into a scalar record so that real_of reads it the same
                // way compute read the scalar result. The copy uses the element size of the
                // scalar's type, which the check above expects to be the same type.
                VariableRecord element{};
                element.type = array_result->type;
                std::memcpy(&element.value, descriptor(array_result)->data, type_element_sizes[type]);
                EXPECT_EQ(real_of(&element), value);
                release_temporary(array_result);
                free_variable_value(&one);
            }
        }
    }
}

// The type argument matters for OP_POWER: byte and 32-bit integer exponents select the integer
// power, while float and string exponents select the real power. An opcode that is no binary
// operator, such as OP_JUMP, gives a null pointer.
TEST(BinaryOperatorsTest, OpcodesSelectTheirDescriptors) {
    EXPECT_EQ(operator_for_opcode(OP_ADD, TYPE_FLOAT), op(OPERATOR_ADD));
    EXPECT_EQ(operator_for_opcode(OP_MODULO, TYPE_FLOAT), op(OPERATOR_MODULO));
    EXPECT_EQ(operator_for_opcode(OP_GT, TYPE_FLOAT), op(OPERATOR_GT));
    EXPECT_EQ(operator_for_opcode(OP_POWER, TYPE_INT32), op(OPERATOR_POWER_INTEGER));
    EXPECT_EQ(operator_for_opcode(OP_POWER, TYPE_BYTE), op(OPERATOR_POWER_INTEGER));
    EXPECT_EQ(operator_for_opcode(OP_POWER, TYPE_FLOAT), op(OPERATOR_POWER_REAL));
    EXPECT_EQ(operator_for_opcode(OP_POWER, TYPE_STRING), op(OPERATOR_POWER_REAL));
    EXPECT_EQ(operator_for_opcode(OP_JUMP, TYPE_FLOAT), nullptr);
    // Every pair of every descriptor names a slot that holds a kernel.
    for (int32_t o = 0; o < OPERATOR_COUNT; ++o)
        for (int32_t i = 0; i < OPERATOR_PAIR_COUNT; ++i) {
            // These are assertions and not expectations because the slot, less one, is used as an
            // index right after. A slot outside 1 to OPERATOR_KERNEL_SLOTS would read past the
            // kernel table.
            ASSERT_GE(op(o)->kernel_slots[i], 1);
            ASSERT_LE(op(o)->kernel_slots[i], OPERATOR_KERNEL_SLOTS);
            ASSERT_NE(op(o)->kernels[op(o)->kernel_slots[i] - 1], nullptr);
        }
}

// ---------------------------------------------------------------------------
// Shapes and storage
// ---------------------------------------------------------------------------

TEST(BinaryOperatorsTest, ShapesFollowTheShorterOperand) {
    Balance balance;
    VariableRecord five = named_array<int32_t>(TYPE_INT32, {5}, {1, 2, 3, 4, 5});
    VariableRecord three = named_array<int32_t>(TYPE_INT32, {3}, {10, 20, 30});
    // Both orders are run because the shorter operand must set the length from either side.
    // Subtraction also shows that the operands are not swapped on the way.
    for (int order = 0; order < 2; ++order) {
        VariableRecord* r = order == 0 ? apply_binary_operator(op(OPERATOR_SUBTRACT), &five, &three)
                                       : apply_binary_operator(op(OPERATOR_SUBTRACT), &three, &five);
        ASSERT_TRUE(is_array(r));
        EXPECT_EQ(descriptor(r)->element_count, 3);
        EXPECT_EQ(descriptor(r)->dimension_count, 1);
        EXPECT_EQ(descriptor(r)->dimensions[0], 3);
        // The pairs are 1-10, 2-20 and 3-30. The elements 4 and 5 of the longer array have no
        // partner and do not take part.
        EXPECT_EQ(elements<int32_t>(r), order == 0 ? (std::vector<int32_t>{-9, -18, -27})
                                                   : (std::vector<int32_t>{9, 18, 27}));
        release_temporary(r);
    }

    // Equal counts: the left operand's shape.
    VariableRecord two_by_three = named_array<float>(TYPE_FLOAT, {2, 3}, {1, 2, 3, 4, 5, 6});
    VariableRecord three_by_two = named_array<float>(TYPE_FLOAT, {3, 2}, {1, 1, 1, 1, 1, 1});
    // Both arrays have six elements, so neither is shorter. Elements pair up in storage order
    // whatever the dimensions, and the result is 2 by 3 as on the left.
    VariableRecord* r = apply_binary_operator(op(OPERATOR_ADD), &two_by_three, &three_by_two);
    EXPECT_EQ(descriptor(r)->dimension_count, 2);
    EXPECT_EQ(descriptor(r)->dimensions[0], 2);
    EXPECT_EQ(descriptor(r)->dimensions[1], 3);
    EXPECT_EQ(elements<float>(r), (std::vector<float>{2, 3, 4, 5, 6, 7}));
    release_temporary(r);

    // A scalar with a one-element array: a one-element array; with every
    // element of a longer array: all of them.
    VariableRecord one = named_array<double>(TYPE_DOUBLE, {1}, {4.0});
    VariableRecord s = scalar(TYPE_DOUBLE, 0.5);
    // The scalar stands on the left here, and the result is still an array: 0.5 * 4.0 gives the
    // single element 2.0.
    r = apply_binary_operator(op(OPERATOR_MULTIPLY), &s, &one);
    ASSERT_TRUE(is_array(r));
    EXPECT_EQ(elements<double>(r), (std::vector<double>{2.0}));
    release_temporary(r);
    // A scalar does not count as a shorter operand, so all five elements remain. The integers are
    // promoted to double, which makes the products exact halves.
    r = apply_binary_operator(op(OPERATOR_MULTIPLY), &five, &s);
    EXPECT_EQ(r->type, TYPE_DOUBLE);
    EXPECT_EQ(elements<double>(r), (std::vector<double>{0.5, 1, 1.5, 2, 2.5}));
    release_temporary(r);

    // Named operands are unchanged.
    EXPECT_EQ(elements<int32_t>(&five), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(is_array(&five));
    for (VariableRecord* v : {&five, &three, &two_by_three, &three_by_two, &one}) free_variable_value(v);
}

// The results are chained: each operator takes over the temporary it is given and returns a result
// that may use the same block. Comparing descriptor addresses shows whether the storage was
// reused.
TEST(BinaryOperatorsTest, TemporaryOperandsBecomeTheResult) {
    Balance balance;
    int32_t allocations = memory_counters.allocation_count;

    // A right temporary of the result's element size and length is reused,
    // and no new array is made.
    VariableRecord* right = temporary_array<float>(TYPE_FLOAT, {4}, {1, 2, 3, 4});
    ArrayDescriptor* block = descriptor(right);
    // Counted again after the operand's own array was made, so the comparison below sees just the
    // allocations of the operator.
    allocations = memory_counters.allocation_count;
    VariableRecord two = scalar(TYPE_FLOAT, 2);
    VariableRecord* r = apply_binary_operator(op(OPERATOR_MULTIPLY), &two, right);
    EXPECT_EQ(descriptor(r), block);
    EXPECT_EQ(memory_counters.allocation_count, allocations);
    EXPECT_EQ(elements<float>(r), (std::vector<float>{2, 4, 6, 8}));

    // A reused array takes the shape of the shape source: on equal counts
    // the left operand's.
    VariableRecord named = named_array<float>(TYPE_FLOAT, {2, 2}, {1, 1, 1, 1});
    // The operand r still holds 2, 4, 6, 8 in one dimension. Subtracting it from ones gives -1,
    // -3, -5, -7 in the same block, now with the dimensions 2 by 2.
    VariableRecord* r2 = apply_binary_operator(op(OPERATOR_SUBTRACT), &named, r);
    EXPECT_EQ(descriptor(r2), block);
    EXPECT_EQ(descriptor(r2)->dimension_count, 2);
    EXPECT_EQ(elements<float>(r2), (std::vector<float>{-1, -3, -5, -7}));
    EXPECT_EQ(elements<float>(&named), (std::vector<float>{1, 1, 1, 1}));
    // The left temporary when the right operand is named.
    r2 = apply_binary_operator(op(OPERATOR_MAXIMUM), r2, &named);
    // The block has now served three operators in a row. Each of its negative elements is below 1,
    // so the maximum takes the named operand's value everywhere.
    EXPECT_EQ(descriptor(r2), block);
    EXPECT_EQ(elements<float>(r2), (std::vector<float>{1, 1, 1, 1}));

    // A temporary converted to a type of its own width is converted in place.
    VariableRecord* integers = temporary_array<int32_t>(TYPE_INT32, {3}, {1, 2, 3});
    // 32-bit integers and floats both take 4 bytes, so the converted elements fit exactly where
    // the integers were: 1, 2, 3 become 1.5, 2.5, 3.5 after the addition.
    block = descriptor(integers);
    VariableRecord half = scalar(TYPE_FLOAT, 0.5);
    VariableRecord* r3 = apply_binary_operator(op(OPERATOR_ADD), integers, &half);
    EXPECT_EQ(descriptor(r3), block);
    EXPECT_EQ(r3->type, TYPE_FLOAT);
    EXPECT_EQ(elements<float>(r3), (std::vector<float>{1.5f, 2.5f, 3.5f}));

    // Elements of another size: a new array, the temporary released.
    VariableRecord* shorts = temporary_array<int16_t>(TYPE_INT16, {3}, {1, 2, 3});
    // The 2-byte integers cannot hold 4-byte floats in place, so the operator allocates. It also
    // consumes shorts, which is why the test does not release it.
    VariableRecord* r4 = apply_binary_operator(op(OPERATOR_ADD), shorts, &half);
    EXPECT_EQ(r4->type, TYPE_FLOAT);
    EXPECT_EQ(elements<float>(r4), (std::vector<float>{1.5f, 2.5f, 3.5f}));

    // A string result never reuses an operand.
    VariableRecord* strings = new_temporary();
    // The elements start as empty descriptors, so string_set finds a valid string to replace when
    // it gives each of them its text.
    fill_array<StringDescriptor>(strings, TYPE_STRING, {2}, {StringDescriptor{0, 0, nullptr}, StringDescriptor{0, 0, nullptr}});
    string_set(&static_cast<StringDescriptor*>(descriptor(strings)->data)[0], "a");
    string_set(&static_cast<StringDescriptor*>(descriptor(strings)->data)[1], "b");
    // The address is kept before the call because the operator consumes the temporary. It is
    // compared afterwards but not followed.
    ArrayDescriptor* string_block = descriptor(strings);
    VariableRecord suffix = text("!");
    VariableRecord* r5 = apply_binary_operator(op(OPERATOR_ADD), strings, &suffix);
    // Both arrays have to exist while the texts are joined, since the result is built from the
    // operand's characters. Their addresses therefore differ.
    EXPECT_NE(descriptor(r5), string_block);
    std::vector<StringDescriptor> joined = elements<StringDescriptor>(r5);
    EXPECT_EQ(string_of(joined[0]), "a!");
    EXPECT_EQ(string_of(joined[1]), "b!");

    // These four are the temporaries still owned by the test. The operands right, integers, shorts
    // and strings, and the intermediate r, were taken over by the operators.
    for (VariableRecord* v : {r2, r3, r4, r5}) release_temporary(v);
    free_variable_value(&named);
}

// A temporary converted in place to a narrower type keeps a consistent
// descriptor: its byte count and trailing guard follow the elements, so the
// result can be copied and released.
TEST(BinaryOperatorsTest, NarrowingInPlaceKeepsTheArrayConsistent) {
    Balance balance;
    // Three doubles take 24 bytes. The integer power reads them as integers, dropping fractions,
    // so the exponents are 1, 2 and -1.
    VariableRecord* exponents = temporary_array<double>(TYPE_DOUBLE, {3}, {1.0, 2.9, -1.0});
    ArrayDescriptor* block = descriptor(exponents);
    VariableRecord base = scalar(TYPE_FLOAT, 2);
    VariableRecord* r = apply_binary_operator(op(OPERATOR_POWER_INTEGER), &base, exponents);
    // The block is the same one although its elements shrank from 8 to 4 bytes, so the
    // descriptor's size fields must have been rewritten along with the data.
    EXPECT_EQ(descriptor(r), block);
    EXPECT_EQ(descriptor(r)->element_size, 4);
    // Three floats of 4 bytes. A count left at the old 24 bytes would make later copies and guard
    // checks look in the wrong place.
    EXPECT_EQ(descriptor(r)->data_bytes, 12);
    // With base 2 the powers are 2, 4 and 0.5. The 4 shows that the exponent 2.9 was truncated to
    // 2 and not rounded to 3.
    EXPECT_EQ(elements<float>(r), (std::vector<float>{2.0f, 4.0f, 0.5f}));
    VariableRecord copy{};
    copy_variable(r, &copy);   // r is a temporary: moved
    VariableRecord duplicate{};
    // The source is a named record this time, so its data is duplicated. That copy depends on the
    // byte count checked above.
    copy_variable(&copy, &duplicate);   // a deep copy
    EXPECT_EQ(elements<float>(&duplicate), (std::vector<float>{2.0f, 4.0f, 0.5f}));
    EXPECT_EQ(descriptor(&duplicate)->data_bytes, 12);
    // The result r needs no release, because the first copy moved its array into copy. The two
    // named records now own one array each.
    free_variable_value(&copy);
    free_variable_value(&duplicate);
}

// The refusals have to come before conversions and allocations, so an unwinding operator leaves
// its operands as they were and has nothing of its own to give back. The allocation counter is how
// the test sees this.
TEST(BinaryOperatorsTest, RefusedOperandsUnwindBeforeAnyConversion) {
    Balance balance;
    // A zeroed record counts as undefined, and it is refused on either side of the operator.
    VariableRecord undefined{};
    VariableRecord one = scalar(TYPE_INT32, 1);
    EXPECT_EQ(unwind_code([&] { apply_binary_operator(op(OPERATOR_ADD), &undefined, &one); }),
              MC_UNDEFINED_VARIABLE);
    EXPECT_EQ(unwind_code([&] { apply_binary_operator(op(OPERATOR_ADD), &one, &undefined); }),
              MC_UNDEFINED_VARIABLE);

    // A file-associated right operand is refused before the left string
    // array is converted (which would report the bad number text).
    VariableRecord words = named_array<StringDescriptor>(TYPE_STRING, {1}, {StringDescriptor{0, 0, nullptr}});
    string_set(&static_cast<StringDescriptor*>(descriptor(&words)->data)[0], "not a number");
    VariableRecord file = named_array<int32_t>(TYPE_INT32, {2}, {1, 2});
    file.flags |= VAR_FILE_ASSOCIATED;
    // Taken once both operands exist, so an unchanged counter means the refused call did not
    // allocate.
    int32_t allocations = memory_counters.allocation_count;
    EXPECT_EQ(unwind_code([&] { apply_binary_operator(op(OPERATOR_SUBTRACT), &words, &file); }),
              MC_FILE_ASSOCIATED_REFUSED);
    EXPECT_EQ(memory_counters.allocation_count, allocations);
    // The flag must go before the array is used again further down. Otherwise the complex
    // comparison would stop at the file refusal and not reach the type check.
    file.flags &= static_cast<uint8_t>(~VAR_FILE_ASSOCIATED);

    // A structure operand: the structure refusal.
    VariableRecord structure = named_array<int32_t>(TYPE_INT32, {1}, {0});
    // An ordinary integer array is marked as a structure by its type and flag alone. That is
    // enough for the refusal, which comes before the contents matter.
    structure.type = TYPE_STRUCTURE;
    structure.flags |= VAR_STRUCTURE;
    EXPECT_EQ(unwind_code([&] { apply_binary_operator(op(OPERATOR_EQ), &structure, &one); }),
              MC_STRUCTURE_REFUSED);
    // The marks are undone before the record is freed, so that free_variable_value treats it as
    // the integer array it really is.
    structure.type = TYPE_INT32;
    structure.flags &= static_cast<uint8_t>(~VAR_STRUCTURE);

    // A refused pair of arrays allocates nothing.
    VariableRecord complex = named_array<ComplexFloat>(TYPE_COMPLEX, {2}, {{1, 1}, {2, 2}});
    allocations = memory_counters.allocation_count;
    // Both arrays have two elements and neither carries a flag, so the pair of types is the reason
    // for this refusal: complex numbers have no ordering.
    EXPECT_EQ(unwind_code([&] { apply_binary_operator(op(OPERATOR_LT), &complex, &file); }),
              MC_COMPLEX_OPERATION);
    EXPECT_EQ(memory_counters.allocation_count, allocations);
    for (VariableRecord* v : {&words, &file, &structure, &complex}) free_variable_value(v);
}

// ---------------------------------------------------------------------------
// Integer arithmetic
// ---------------------------------------------------------------------------

TEST(BinaryOperatorsTest, IntegerArithmeticWrapsAndTruncates) {
    Balance balance;
    // Results are reduced to the width of the type: for bytes 200 + 100 = 300 becomes 44, 10 - 20
    // becomes 246, and 16 * 17 = 272 becomes 16. Division truncates toward zero, so -7 / 2 is -3,
    // and the modulo takes the sign of the left operand: -7 by 3 gives -1 and 7 by -3 gives 1.
    struct Case {
        int32_t op, type;
        // A double represents each 32-bit integer exactly, so the table can hold all the types in
        // one form and the results can be compared for equality.
        double left, right, expected;
    } cases[] = {
        {OPERATOR_ADD, TYPE_BYTE, 200, 100, 44},
        {OPERATOR_SUBTRACT, TYPE_BYTE, 10, 20, 246},
        {OPERATOR_MULTIPLY, TYPE_BYTE, 16, 17, 16},
        {OPERATOR_ADD, TYPE_INT16, 32767, 1, -32768},
        {OPERATOR_MULTIPLY, TYPE_INT16, -32768, -1, -32768},
        {OPERATOR_ADD, TYPE_INT32, INT32_MAX, 1, INT32_MIN},
        {OPERATOR_MULTIPLY, TYPE_INT32, 65536, 65536, 0},
        {OPERATOR_SUBTRACT, TYPE_INT32, INT32_MIN, 1, INT32_MAX},
        {OPERATOR_DIVIDE, TYPE_INT32, -7, 2, -3},
        {OPERATOR_DIVIDE, TYPE_BYTE, 250, 3, 83},
        {OPERATOR_DIVIDE, TYPE_INT16, -32768, -1, -32768},
        {OPERATOR_DIVIDE, TYPE_INT32, INT32_MIN, -1, INT32_MIN},
        {OPERATOR_MODULO, TYPE_INT32, INT32_MIN, -1, 0},
        {OPERATOR_MODULO, TYPE_INT32, -7, 3, -1},
        {OPERATOR_MODULO, TYPE_INT32, 7, -3, 1},
        {OPERATOR_MODULO, TYPE_BYTE, 250, 7, 5},
        {OPERATOR_MINIMUM, TYPE_BYTE, 200, 100, 100},
        {OPERATOR_MAXIMUM, TYPE_INT16, -5, 3, 3},
        {OPERATOR_AND, TYPE_INT32, 12, 10, 8},
        {OPERATOR_OR, TYPE_INT16, 12, 10, 14},
        {OPERATOR_XOR, TYPE_BYTE, 12, 10, 6},
        {OPERATOR_LT, TYPE_BYTE, 200, 100, 0},   // bytes compare unsigned
        {OPERATOR_LT, TYPE_INT16, -200, 100, 1},
        {OPERATOR_GE, TYPE_INT32, 3, 3, 1},
        {OPERATOR_POWER_INTEGER, TYPE_INT32, 2, -1, 0},
        {OPERATOR_POWER_INTEGER, TYPE_INT32, -1, -3, 0},
        {OPERATOR_POWER_INTEGER, TYPE_INT32, 3, 4, 81},
        {OPERATOR_POWER_INTEGER, TYPE_INT32, 5, 0, 1},
        {OPERATOR_POWER_INTEGER, TYPE_BYTE, 2, 9, 0},
        {OPERATOR_POWER_INTEGER, TYPE_INT16, 3, 11, static_cast<int16_t>(177147 & 0xffff)},
        {OPERATOR_POWER_INTEGER, TYPE_INT32, -2, 31, INT32_MIN},
    };
    // In integer powers a negative exponent gives 0, here even for the base -1. Positive powers
    // wrap like products: 2 to the 9th is 512, which is 0 in a byte, and 3 to the 11th is 177147,
    // which leaves 46075 in 16 bits and reads as -19461 when signed.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "operator " << c.op << " type " << c.type << ": " << c.left
                                        << ", " << c.right);
        int32_t type = 0;
        // Both operands have the same type, so no promotion takes place and the kernel of exactly
        // that type does the work.
        double value = compute(c.op, scalar(c.type, c.left), scalar(c.type, c.right), &type);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(type, c.op >= OPERATOR_EQ ? TYPE_BYTE : c.type);
    }
    // Wrapping is not an error: neither the overflows nor the smallest integer divided by -1 may
    // set a flag.
    EXPECT_EQ(math_error_flags, 0);
}

TEST(BinaryOperatorsTest, IntegerDivisionByZeroIsFlaggedNotTrapped) {
    Balance balance;
    // Clears whatever status earlier code left behind, so the bits seen below come from this test.
    check_math_errors(0, 0);
    // A zero divisor gives back the left operand, 7, and sets a bit in math_error_flags in place
    // of a processor trap.
    EXPECT_EQ(compute(OPERATOR_DIVIDE, scalar(TYPE_INT32, 7), scalar(TYPE_INT32, 0)), 7);
    EXPECT_EQ(math_error_flags & MATH_ERROR_INTEGER_DIVIDE, MATH_ERROR_INTEGER_DIVIDE);
    // The call returns the pending errors and resets them, which is why the flags read 0 on the
    // next line.
    EXPECT_EQ(check_math_errors(0, 0), MATH_ERROR_INTEGER_DIVIDE);
    EXPECT_EQ(math_error_flags, 0);

    // The modulo has a different rule from the division: a zero divisor gives 0 and not the left
    // operand.
    EXPECT_EQ(compute(OPERATOR_MODULO, scalar(TYPE_INT32, 7), scalar(TYPE_INT32, 0)), 0);
    EXPECT_EQ(check_math_errors(0, 0), MATH_ERROR_INTEGER_DIVIDE);

    // Arrays of every integer type: the zero divisor's element is the left
    // element, the others divide normally, and the bit is set.
    for (int32_t type : {TYPE_BYTE, TYPE_INT16, TYPE_INT32}) {
        SCOPED_TRACE(type);
        VariableRecord a = integer_array(type, {6, 7, 8});
        VariableRecord b = integer_array(type, {2, 0, 4});
        VariableRecord* q = apply_binary_operator(op(OPERATOR_DIVIDE), &a, &b);
        EXPECT_EQ(q->type, type);
        // The quotients are 6 / 2 = 3, the left element 7 for the zero divisor, and 8 / 4 = 2. An
        // element with a zero divisor does not stop the rest of the array.
        EXPECT_EQ(integers_of(q), (std::vector<int32_t>{3, 7, 2}));
        EXPECT_EQ(check_math_errors(0, 0), MATH_ERROR_INTEGER_DIVIDE);
        release_temporary(q);
        q = apply_binary_operator(op(OPERATOR_MODULO), &a, &b);
        // The first and last pairs divide evenly and the middle one has the zero divisor, so all
        // three are 0. Here the flag is the sign that a zero divisor occurred.
        EXPECT_EQ(integers_of(q), (std::vector<int32_t>{0, 0, 0}));
        EXPECT_EQ(check_math_errors(0, 0), MATH_ERROR_INTEGER_DIVIDE);
        release_temporary(q);
        free_variable_value(&a);
        free_variable_value(&b);
    }

    // Real division by zero follows the floating-point rules and leaves the
    // integer bit alone; the floating status reports it.
    double quotient = compute(OPERATOR_DIVIDE, scalar(TYPE_DOUBLE, 7), scalar(TYPE_DOUBLE, 0));
    EXPECT_TRUE(std::isinf(quotient));
    // The kernel does not record the real division itself. The error becomes visible when
    // check_math_errors reads the floating-point status.
    EXPECT_EQ(math_error_flags, 0);
    EXPECT_EQ(check_math_errors(0, 0), MATH_ERROR_FLOAT_DIVIDE);
    // The first check also cleared the floating-point status, so the same division is not reported
    // twice.
    EXPECT_EQ(check_math_errors(0, 0), 0);
}

// ---------------------------------------------------------------------------
// Real and complex arithmetic
// ---------------------------------------------------------------------------

TEST(BinaryOperatorsTest, RealRulesForNaNZeroAndPowers) {
    Balance balance;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A comparison with NaN is false, which explains the uneven rows: the minimum then keeps the
    // left operand and the maximum takes the right one. AND gives zero for a zero left operand,
    // also for -0.0, and otherwise the right one. OR keeps a nonzero left operand but gives the
    // right one when the left is NaN.
    struct Case {
        int32_t op;
        double left, right, expected;   // a NaN expected means NaN
    } cases[] = {
        {OPERATOR_MINIMUM, nan, 1.0, nan},
        {OPERATOR_MINIMUM, 1.0, nan, 1.0},
        {OPERATOR_MAXIMUM, nan, 1.0, 1.0},
        {OPERATOR_MAXIMUM, 1.0, nan, nan},
        {OPERATOR_EQ, nan, nan, 0},
        {OPERATOR_NE, nan, nan, 1},
        {OPERATOR_LT, nan, 1.0, 0},
        {OPERATOR_GE, 1.0, nan, 0},
        {OPERATOR_AND, -0.0, 5.0, 0},
        {OPERATOR_AND, 3.0, 5.0, 5.0},
        {OPERATOR_AND, nan, 5.0, 5.0},
        {OPERATOR_OR, 0.0, 5.0, 5.0},
        {OPERATOR_OR, 3.0, 5.0, 3.0},
        {OPERATOR_OR, nan, 5.0, 5.0},
        {OPERATOR_MODULO, -7.5, 2.0, -1.5},
        {OPERATOR_MODULO, 7.5, -2.0, 1.5},
        {OPERATOR_POWER_INTEGER, 2.0, -2, 0.25},
        {OPERATOR_POWER_INTEGER, 2.0, 10, 1024},
        {OPERATOR_POWER_INTEGER, 2.0, INT32_MIN, 0},
        {OPERATOR_POWER_INTEGER, -1.0, INT32_MIN, 1},
        {OPERATOR_POWER_REAL, 0.0, 0.0, 1.0},
        {OPERATOR_POWER_REAL, -0.0, 0.0, 1.0},
        {OPERATOR_POWER_REAL, 0.0, 2.5, 0.0},
        {OPERATOR_POWER_REAL, 4.0, 0.5, 2.0},
        {OPERATOR_POWER_REAL, -8.0, 1.0 / 3, nan},
    };
    // INT32_MIN as an exponent has no positive counterpart in 32 bits, so the power cannot simply
    // negate it. The expected values are 0 for base 2, by underflow, and 1 for base -1, since the
    // exponent is even.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "operator " << c.op << ": " << c.left << ", " << c.right);
        // The finite expected values are exact in single precision too, so one table with equality
        // checks serves both types.
        for (int32_t type : {TYPE_FLOAT, TYPE_DOUBLE}) {
            // The integer power takes its exponent as a 32-bit integer whatever the type of the
            // base. The other operators get two operands of the same real type.
            VariableRecord right = c.op == OPERATOR_POWER_INTEGER ? scalar(TYPE_INT32, c.right)
                                                                  : scalar(type, c.right);
            double value = compute(c.op, scalar(type, c.left), right);
            // NaN is unequal to itself, so an equality check against an expected NaN would fail
            // even for the right result.
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(value));
            } else {
                EXPECT_EQ(value, c.expected);
            }
        }
    }
    // Minus zero AND gives plus zero; minus zero OR gives the right element.
    EXPECT_FALSE(std::signbit(compute(OPERATOR_AND, scalar(TYPE_DOUBLE, -0.0), scalar(TYPE_DOUBLE, -5))));
    // The NaN and power cases can leave floating-point status bits set. Reading them here keeps
    // them out of later checks.
    check_math_errors(0, 0);
}

TEST(BinaryOperatorsTest, ComplexArithmetic) {
    Balance balance;
    // The helper compute returns a single real value, so complex results need this one. It widens
    // the single-precision form to ComplexDouble, copying both parts out before the temporary is
    // released.
    auto complex_result = [](int32_t o, VariableRecord a, VariableRecord b) {
        VariableRecord* r = apply_binary_operator(op(o), &a, &b);
        ComplexDouble value = r->type == TYPE_COMPLEX
                                  ? ComplexDouble{r->value.complex_value.re, r->value.complex_value.im}
                                  : r->value.dcomplex_value;
        release_temporary(r);
        return value;
    };
    for (int32_t type : {TYPE_COMPLEX, TYPE_DOUBLE_COMPLEX}) {
        SCOPED_TRACE(type);
        // (1+2i)(3+4i) is 3 - 8 for the real part and 4 + 6 for the imaginary part, so -5+10i. The
        // division below takes that product back to 1+2i, within a tolerance because quotients may
        // round.
        ComplexDouble m = complex_result(OPERATOR_MULTIPLY, scalar(type, 1, 2), scalar(type, 3, 4));
        EXPECT_EQ(m.re, -5);
        EXPECT_EQ(m.im, 10);
        ComplexDouble d = complex_result(OPERATOR_DIVIDE, scalar(type, -5, 10), scalar(type, 3, 4));
        EXPECT_NEAR(d.re, 1, 1e-6);
        EXPECT_NEAR(d.im, 2, 1e-6);
        // The integer is promoted to 3+0i, so the subtraction changes the real part alone: 1 - 3 =
        // -2, while 2 stays.
        ComplexDouble s = complex_result(OPERATOR_SUBTRACT, scalar(type, 1, 2), scalar(TYPE_INT32, 3));
        EXPECT_EQ(s.re, -2);
        EXPECT_EQ(s.im, 2);
        ComplexDouble i2 = complex_result(OPERATOR_POWER_INTEGER, scalar(type, 0, 1), scalar(TYPE_INT32, 2));
        EXPECT_EQ(i2.re, -1);
        EXPECT_EQ(i2.im, 0);
        // 1 / (2i) is -0.5i. The parts are powers of two, so the exact comparison holds in both
        // precisions.
        ComplexDouble inverse = complex_result(OPERATOR_POWER_INTEGER, scalar(type, 0, 2), scalar(TYPE_INT32, -1));
        EXPECT_EQ(inverse.re, 0);
        EXPECT_EQ(inverse.im, -0.5);
        // The square root of -1 is the principal one, +i. The tolerance allows for rounding in the
        // functions behind a complex power.
        ComplexDouble root = complex_result(OPERATOR_POWER_REAL, scalar(type, -1, 0), scalar(type, 0.5, 0));
        EXPECT_NEAR(root.re, 0, 1e-6);
        EXPECT_NEAR(root.im, 1, 1e-6);
        // Equality needs both parts to match. 1+2i and 1+3i agree in the real part and still count
        // as different.
        EXPECT_EQ(compute(OPERATOR_EQ, scalar(type, 1, 2), scalar(type, 1, 2)), 1);
        EXPECT_EQ(compute(OPERATOR_EQ, scalar(type, 1, 2), scalar(type, 1, 3)), 0);
        EXPECT_EQ(compute(OPERATOR_NE, scalar(type, 1, 2), scalar(type, 1, 3)), 1);
    }
    // A division by a zero complex gives NaNs or infinities, no message.
    ComplexDouble z = complex_result(OPERATOR_DIVIDE, scalar(TYPE_DOUBLE_COMPLEX, 1, 1),
                                     scalar(TYPE_DOUBLE_COMPLEX, 0, 0));
    EXPECT_FALSE(std::isfinite(z.re));
    // Discards the floating-point status raised by the division by zero, so that later checks do
    // not report it.
    check_math_errors(0, 0);
}

// ---------------------------------------------------------------------------
// Strings, pointers and object references
// ---------------------------------------------------------------------------

TEST(BinaryOperatorsTest, StringsConcatenateAndCompareByBytes) {
    Balance balance;
    VariableRecord ab = text("ab"), cd = text("cd"), empty = text("");
    VariableRecord* r = apply_binary_operator(op(OPERATOR_ADD), &ab, &cd);
    EXPECT_EQ(r->type, TYPE_STRING);
    EXPECT_EQ(string_of(r->value.string), "abcd");
    release_temporary(r);
    r = apply_binary_operator(op(OPERATOR_ADD), &empty, &empty);
    // Joining two empty strings is valid and gives an empty string, not an undefined value.
    EXPECT_EQ(r->value.string.length, 0);
    release_temporary(r);

    // A number joins a string in its free-format text.
    VariableRecord five = scalar(TYPE_INT32, 5);
    r = apply_binary_operator(op(OPERATOR_ADD), &ab, &five);
    std::string joined = string_of(r->value.string);
    // Just the start and the last character are checked, because the number's text may have blanks
    // in front of its digits.
    EXPECT_EQ(joined.substr(0, 2), "ab");
    EXPECT_EQ(joined.back(), '5');
    release_temporary(r);

    // Elsewhere a string is read as a number.
    VariableRecord seven = text("7.5");
    VariableRecord two = scalar(TYPE_INT32, 2);
    int32_t type = 0;
    // The text "7.5" is read as a float, so 7.5 - 2 gives 5.5 with the type TYPE_FLOAT and not an
    // integer.
    EXPECT_EQ(compute(OPERATOR_SUBTRACT, seven, two, &type), 5.5);
    EXPECT_EQ(type, TYPE_FLOAT);
    // In a comparison with a number the string is converted to a number. The integer is not turned
    // into text, where padding could make the two differ.
    EXPECT_EQ(compute(OPERATOR_EQ, text("2"), two), 1);

    // Strings are ordered by the values of their bytes: "B" (66) comes before "a" (97), and a
    // string that continues another one is the greater. Bytes count as unsigned, so 0xE9 is 233
    // and follows "z" (122); as a signed character it would be negative and come first.
    struct Case {
        const char *left, *right;
        int32_t op;
        double expected;
    } cases[] = {
        {"a", "b", OPERATOR_LT, 1},   {"B", "a", OPERATOR_LT, 1},  {"abc", "abc", OPERATOR_EQ, 1},
        {"abc", "ab", OPERATOR_GT, 1}, {"", "a", OPERATOR_LE, 1},  {"\xe9", "z", OPERATOR_GT, 1},
        {"abc", "abd", OPERATOR_NE, 1}, {"b", "a", OPERATOR_GE, 1}, {"b", "a", OPERATOR_LE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " " << c.op << " " << c.right);
        EXPECT_EQ(compute(c.op, text(c.left), text(c.right)), c.expected);
    }

    // String arrays with a scalar string, element by element.
    VariableRecord words = named_array<StringDescriptor>(TYPE_STRING, {2}, {StringDescriptor{0, 0, nullptr}, StringDescriptor{0, 0, nullptr}});
    string_set(&static_cast<StringDescriptor*>(descriptor(&words)->data)[0], "x");
    string_set(&static_cast<StringDescriptor*>(descriptor(&words)->data)[1], "y");
    VariableRecord dash = text("-");
    // The scalar string is joined to each element and stays on the left, so operand order survives
    // the spreading of a scalar over an array.
    r = apply_binary_operator(op(OPERATOR_ADD), &dash, &words);
    EXPECT_EQ(string_of(elements<StringDescriptor>(r)[0]), "-x");
    EXPECT_EQ(string_of(elements<StringDescriptor>(r)[1]), "-y");
    release_temporary(r);
    VariableRecord y = text("y");
    r = apply_binary_operator(op(OPERATOR_EQ), &words, &y);
    // A comparison of string arrays gives bytes, one per element: "x" differs from "y" and gives
    // 0, "y" matches and gives 1.
    EXPECT_EQ(elements<uint8_t>(r), (std::vector<uint8_t>{0, 1}));
    release_temporary(r);
    free_variable_value(&words);
}

TEST(BinaryOperatorsTest, ConcatenationLimit) {
    Balance balance;
    // The length is chosen so that one more character reaches the accepted length of 65534, while
    // two more make 65535 and are refused.
    std::string long_text(65533, 'x');
    VariableRecord a = text(long_text.c_str());
    VariableRecord b = text("y"), c = text("yz");
    VariableRecord* r = apply_binary_operator(op(OPERATOR_ADD), &a, &b);
    EXPECT_EQ(r->value.string.length, 65534);
    // The last position is checked as well as the length, since that is where the short right
    // operand must land.
    EXPECT_EQ(r->value.string.text[65533], 'y');
    release_temporary(r);
    EXPECT_EQ(unwind_code([&] { apply_binary_operator(op(OPERATOR_ADD), &a, &c); }), MC_STRING_TOO_LONG);

    // A number converted to text for the concatenation is freed on the unwind.
    VariableRecord number = scalar(TYPE_DOUBLE, 1.5);
    // The text of 1.5 needs at least three characters, so the sum is over the limit whatever
    // format the number gets.
    EXPECT_EQ(unwind_code([&] { apply_binary_operator(op(OPERATOR_ADD), &a, &number); }),
              MC_STRING_TOO_LONG);
}

// The ids are plain numbers chosen here, and the test creates no heap variables for them.
// Comparing references thus compares ids and does not follow them, and two null references (id 0)
// are equal.
TEST(BinaryOperatorsTest, HeapReferencesCompareById) {
    Balance balance;
    EXPECT_EQ(compute(OPERATOR_EQ, scalar(TYPE_POINTER, 3), scalar(TYPE_POINTER, 3)), 1);
    EXPECT_EQ(compute(OPERATOR_EQ, scalar(TYPE_POINTER, 0), scalar(TYPE_POINTER, 0)), 1);
    EXPECT_EQ(compute(OPERATOR_NE, scalar(TYPE_POINTER, 3), scalar(TYPE_POINTER, 4)), 1);
    EXPECT_EQ(compute(OPERATOR_EQ, scalar(TYPE_OBJECT, 9), scalar(TYPE_OBJECT, 8)), 0);
    VariableRecord ids = named_array<HeapId>(TYPE_POINTER, {3}, {1, 2, 3});
    VariableRecord two = scalar(TYPE_POINTER, 2);
    VariableRecord* r = apply_binary_operator(op(OPERATOR_EQ), &ids, &two);
    // The scalar reference 2 is compared with the ids 1, 2 and 3 in turn, so the middle element
    // alone gives 1.
    EXPECT_EQ(elements<uint8_t>(r), (std::vector<uint8_t>{0, 1, 0}));
    release_temporary(r);
    free_variable_value(&ids);
}

// The kernel is called directly, without records or promotion. It takes the quadrant from the
// signs of both inputs: with x = -1 the angles lie in the left half plane, where an arc tangent of
// the quotient y / x would give -pi/4 for the first pair in place of 3*pi/4.
TEST(BinaryOperatorsTest, ArcTangentKernel) {
    const double y[] = {1, 0, -1};
    const double x = -1;
    double out[3];
    // The arguments after the output are the count and the steps of the two inputs. Step 1 walks
    // through y, and step 0 uses the single x for all three elements, so the kernel does not read
    // past it.
    arc_tangent_kernel(y, &x, out, 3, 1, 0);
    EXPECT_DOUBLE_EQ(out[0], 3 * M_PI / 4);
    EXPECT_DOUBLE_EQ(out[1], M_PI);
    EXPECT_DOUBLE_EQ(out[2], -3 * M_PI / 4);
}

}  // namespace
