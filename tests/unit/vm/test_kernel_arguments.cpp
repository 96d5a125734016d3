// Argument services of the numeric builtins: the explanatory refusals of an
// argument table, conversion and copy-back, the working type, shape checks,
// conversion of argument lists, and calls back into a user function with
// their signatures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/vm/kernel_arguments.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// Drives the argument services through three stages: preparing or converting caller variables,
// calling a user routine with them, and releasing or copying back. Helpers build named arrays with
// the values 0, 1, 2 and so on, so that transposed or copied elements can be recognised by value.
// Refusals leave by unwinding, and unwind_code turns that into the message code, with 0 for a
// normal return. Both fixtures work on the shared temporary pool, whose free count is compared
// before and after a sequence to show that no temporary was kept. Prepared or converted arguments
// must be finished or released before those counts are compared.
template <typename Action> int32_t unwind_code(Action action) { return engine_test::fresh_unwind_code(action); }

std::string last_text() { return engine_test::last_message_text(); }

VariableRecord scalar_int(int32_t v) { return engine_test::int_scalar(v); }

// A named (non-temporary) array of the type with the dimensions, elements
// 0, 1, 2, ... converted to the type.
void make_named(VariableRecord* v, int32_t type, std::vector<int32_t> dims) {
    *v = VariableRecord{};
    // The record is wiped above without freeing anything, so v must not own an array on entry. The
    // caller releases the new array with free_variable_value.
    v->type = static_cast<uint8_t>(type);
    ArrayDescriptor* d = create_array(static_cast<int32_t>(dims.size()), dims.data(), v, type_element_sizes[type]);
    // Elements are numbered in storage order, where the first dimension runs fastest. For
    // dimensions 3 by 2, element (0, 1) is therefore number 3, which the transposition tests rely
    // on.
    for (int32_t i = 0; i < d->element_count; ++i) {
        char* p = static_cast<char*>(d->data) + static_cast<size_t>(i) * d->element_size;
        switch (type) {
        case TYPE_INT32: *reinterpret_cast<int32_t*>(p) = i; break;
        case TYPE_FLOAT: *reinterpret_cast<float*>(p) = static_cast<float>(i); break;
        case TYPE_DOUBLE: *reinterpret_cast<double*>(p) = i; break;
        // Types without a case of their own get zero bytes, not rising numbers.
        default: std::memset(p, 0, static_cast<size_t>(d->element_size)); break;
        }
    }
}

// Gives an argument that looks like the value of an expression. It belongs to the temporary pool,
// so fixture teardown releases it and the tests don't free it.
VariableRecord* temporary_copy(VariableRecord* named) {
    VariableRecord* t = new_temporary();
    copy_variable(named, t);
    // Set after the copy, so that the result counts as temporary whatever flags the copy gave it.
    t->flags |= VAR_TEMPORARY;
    return t;
}

// Builds the masks for allowed ranks and types, where bit n admits rank n or type code n. For
// example, bits({1, 2}) is 2 + 4 = 6. Numbers must lie in 0 to 15, since the cast drops higher
// bits.
uint16_t bits(std::initializer_list<int> list) {
    uint16_t b = 0;
    for (int i : list) b = static_cast<uint16_t>(b | (1u << i));
    return b;
}

KernelArgumentSpec argument_spec(uint16_t ranks, uint16_t types, uint16_t mode, int16_t wanted, uint8_t flags = 0,
                        uint16_t output = 0) {
    // The zeroed start matters: the converted and used pointers are null until
    // prepare_kernel_arguments fills them.
    KernelArgumentSpec s{};
    s.allowed_ranks = ranks;
    s.allowed_types = types;
    s.mode = mode;
    s.wanted_type = wanted;
    s.flags = flags;
    s.output_flags = output;
    return s;
}

// Brings up just the dictionaries, fixed names and frames, without a session, since none of these
// tests runs a user routine.
class KernelArgumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        create_global_dictionaries();
        intern_fixed_names();
        frames_initialise();
        push_temporary_mark(&mark);
    }
    void TearDown() override {
        // The global may point to a CallRecord on a finished test's stack, so it is cleared first.
        current_callback_record = nullptr;
        // Refused calls unwind past their normal finish, so temporaries may still be held here.
        // They are released before the mark set in SetUp is given up.
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        release_to_temporary_mark(&mark);
    }
    TemporaryNode mark{};
};

// Each case passes the checks it isn't about, so that the expected refusal is the one that fires.
// The 3 by 4 matrix, for instance, has an allowed rank and type and fails only for not being
// square.
TEST_F(KernelArgumentsTest, RefusalsExplainWhatIsAllowed) {
    VariableRecord ints, cube, matrix;
    make_named(&ints, TYPE_INT32, {4});
    make_named(&cube, TYPE_FLOAT, {2, 2, 2});
    make_named(&matrix, TYPE_FLOAT, {3, 4});
    struct Case {
        const char* what;
        VariableRecord* argument;
        KernelArgumentSpec argument_spec;
        int32_t code;
        const char* text;   // part of the message
    };
    // Bits 0 to 8 give 511, so no rank from scalar to eight dimensions is refused and the type
    // mask alone decides.
    const uint16_t any_rank = bits({0, 1, 2, 3, 4, 5, 6, 7, 8});
    // The message lists whichever side is shorter. With types 4 and 5 allowed it names those two;
    // with eight of the codes 0 to 11 allowed it names the four left out, 3, 7, 10 and 11, as
    // "must not be".
    const Case cases[] = {
        {"types listed", &ints, argument_spec(any_rank, bits({4, 5}), KERNEL_CHECK, 0), MC_MUST_BE_KIND,
         "must be FLOAT or DOUBLE"},
        {"refused types listed", &ints, argument_spec(any_rank, bits({1, 2, 4, 5, 6, 9, 0, 8}), KERNEL_CHECK, 0),
         MC_MUST_BE_KIND, "must not be LONG, STRING, POINTER, or OBJECT"},
        {"ranks listed", &cube, argument_spec(bits({1, 2}), bits({4}), KERNEL_CHECK, 0), MC_ARGUMENT_DIMENSIONS,
         "must be 1 or 2"},
        {"square", &matrix, argument_spec(bits({2}), bits({4}), KERNEL_CHECK, 0, KERNEL_SQUARE), MC_NOT_SQUARE, ""},
        {"an output given as an expression", temporary_copy(&matrix), argument_spec(0, 0, KERNEL_OUTPUT, 0),
         MC_MUST_BE_NAMED_VARIABLE, ""},
    };
    for (const Case& c : cases) {
        // Preparation writes its results into the specification, so each case works on a copy of
        // its constant entry.
        KernelArgumentSpec s = c.argument_spec;
        VariableRecord* args[1] = {c.argument};
        EXPECT_EQ(unwind_code([&] { prepare_kernel_arguments(1, args, &s); }), c.code) << c.what;
        EXPECT_NE(last_text().find(c.text), std::string::npos) << c.what << ": " << last_text();
    }
    // Every count except the scalar allowed: the refused scalar is named.
    VariableRecord one = scalar_int(3);
    // Clearing bit 0 turns 511 into 510, which refuses rank 0 only. Type bit 3 admits the integer,
    // so the rank must be what fails.
    KernelArgumentSpec s = argument_spec(static_cast<uint16_t>(any_rank & ~1u), bits({3}), KERNEL_CHECK, 0);
    VariableRecord* args[1] = {&one};
    EXPECT_EQ(unwind_code([&] { prepare_kernel_arguments(1, args, &s); }), MC_ARGUMENT_DIMENSIONS);
    EXPECT_NE(last_text().find("must not be scalar"), std::string::npos) << last_text();
    // A file-associated argument is refused first.
    VariableRecord file = scalar_int(0);
    // The same specification would also refuse this scalar for its rank, so getting the file code
    // proves the order of the checks.
    file.flags = VAR_FILE_ASSOCIATED;
    args[0] = &file;
    EXPECT_EQ(unwind_code([&] { prepare_kernel_arguments(1, args, &s); }), MC_FILE_ASSOCIATED_REFUSED);
    for (VariableRecord* v : {&ints, &cube, &matrix}) free_variable_value(v);
}

TEST_F(KernelArgumentsTest, ConvertedArgumentsAreSeenByTheKernelAndCopiedBack) {
    VariableRecord ints;
    make_named(&ints, TYPE_INT32, {3, 2});
    // The baseline for the leak checks below: a temporary in use lowers the free count by one.
    const int32_t free_before = temporary_pool_operation(TEMPORARY_FREE_COUNT);
    // Checking and output are combined here, so the old value is read and converted instead of
    // being freed as for a pure output. The two transpose flags are separate: one turns the array
    // for the kernel, the other turns it back on return.
    KernelArgumentSpec s = argument_spec(bits({2}), bits({3, 4, 5}), KERNEL_CHECK | KERNEL_OUTPUT, TYPE_DOUBLE,
                                KERNEL_TRANSPOSE, KERNEL_COPY_BACK | KERNEL_TRANSPOSE_BACK);
    VariableRecord* args[1] = {&ints};
    prepare_kernel_arguments(1, args, &s);
    ASSERT_NE(s.converted, nullptr);
    EXPECT_EQ(s.used, s.converted);
    ASSERT_EQ(s.used->type, TYPE_DOUBLE);
    const ArrayDescriptor* d = s.value.array.descriptor;
    EXPECT_EQ(d, s.used->value.array.descriptor);
    EXPECT_EQ(d->dimensions[0], 2);   // transposed for the kernel
    EXPECT_EQ(d->dimensions[1], 3);
    double* data = static_cast<double*>(d->data);
    // The original holds 0, 1, 2 and then 3, 4, 5. Transposed to 2 by 3, the storage order becomes
    // 0, 3, 1, 4, 2, 5.
    EXPECT_EQ(data[1], 3.0);   // element (0, 1) of the original
    // Stands in for the kernel's work, giving 0, 30, 10, 40, 20, 50 in transposed order.
    for (int i = 0; i < 6; ++i) data[i] *= 10;
    // Type conversion and transposition together may cost only one temporary, the one held in
    // s.converted.
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before - 1);   // no intermediate kept

    finish_kernel_arguments(1, args, &s);
    EXPECT_EQ(s.converted, nullptr);
    // Copy-back replaces the caller's value with the converted one, so the variable changes from
    // integer to double.
    ASSERT_EQ(ints.type, TYPE_DOUBLE);
    const ArrayDescriptor* back = ints.value.array.descriptor;
    EXPECT_EQ(back->dimensions[0], 3);
    EXPECT_EQ(back->dimensions[1], 2);
    // Transposing back restores the original order, so the scaled values read 0, 10, 20, 30, 40,
    // 50.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<double*>(back->data)[i], 10.0 * i);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before);

    // Without copy-back the converted copy is released and the caller's
    // variable stays as it was; an argument of the wanted type is used as is.
    VariableRecord floats;
    make_named(&floats, TYPE_FLOAT, {4});
    // The second entry receives ints, which is a double array since the copy-back above. It needs
    // a conversion to float, while floats already has the wanted type.
    KernelArgumentSpec pair[2] = {argument_spec(bits({1}), bits({4, 5}), KERNEL_CHECK, TYPE_FLOAT),
                                  argument_spec(bits({2}), bits({5}), KERNEL_CHECK, TYPE_FLOAT)};
    VariableRecord* two[2] = {&floats, &ints};
    prepare_kernel_arguments(2, two, pair);
    EXPECT_EQ(pair[0].converted, nullptr);
    EXPECT_EQ(pair[0].used, &floats);
    ASSERT_NE(pair[1].converted, nullptr);
    EXPECT_EQ(pair[1].used->type, TYPE_FLOAT);
    finish_kernel_arguments(2, two, pair);
    EXPECT_EQ(ints.type, TYPE_DOUBLE);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before);

    // Mode 2 exactly: an output whose old value is freed first, nothing checked.
    KernelArgumentSpec out = argument_spec(0, 0, KERNEL_OUTPUT, 0);
    VariableRecord* outs[1] = {&floats};
    prepare_kernel_arguments(1, outs, &out);
    // The array of floats is already gone at this point, which is why only ints is freed below.
    EXPECT_EQ(floats.type, TYPE_UNDEFINED);
    free_variable_value(&ints);
}

TEST_F(KernelArgumentsTest, TheWorkingType) {
    VariableRecord i = scalar_int(1);
    VariableRecord d{};
    d.type = TYPE_DOUBLE;
    VariableRecord c{};
    c.type = TYPE_COMPLEX;
    // The tables are indexed by type code, and a nonzero entry allows that type as a result.
    uint8_t reals[TYPE_COUNT] = {};
    reals[TYPE_FLOAT] = reals[TYPE_DOUBLE] = 1;
    uint8_t numeric[TYPE_COUNT] = {};
    numeric[TYPE_FLOAT] = numeric[TYPE_DOUBLE] = numeric[TYPE_COMPLEX] = numeric[TYPE_DOUBLE_COMPLEX] = 1;
    struct Case {
        const char* what;
        const uint8_t* allowed;
        int32_t force_precision, double_precision, force_kind, complex_kind;
        std::vector<VariableRecord*> arguments;
        int32_t expected;
    };
    // Each force flag decides whether the value beside it counts; otherwise the arguments decide.
    // Precision and complexness are settled separately: a double and a complex argument with
    // single precision forced give COMPLEX. Forcing double complex where only reals are allowed
    // falls back to FLOAT, not DOUBLE.
    const Case cases[] = {
        {"integers compute in float", reals, 0, 0, 0, 0, {&i, &i}, TYPE_FLOAT},
        {"a double input makes double", reals, 0, 0, 0, 0, {&i, &d}, TYPE_DOUBLE},
        {"missing arguments are skipped", reals, 0, 0, 0, 0, {nullptr, &d}, TYPE_DOUBLE},
        {"complex not allowed", reals, 0, 0, 0, 0, {&c}, TYPE_FLOAT},
        {"complex allowed", numeric, 0, 0, 0, 0, {&c, &i}, TYPE_COMPLEX},
        {"forced double", numeric, 1, 1, 0, 0, {&i}, TYPE_DOUBLE},
        {"forced double complex", numeric, 1, 1, 1, 1, {&i}, TYPE_DOUBLE_COMPLEX},
        {"forced single keeps complexness", numeric, 1, 0, 0, 0, {&d, &c}, TYPE_COMPLEX},
        {"forced kind keeps precision", numeric, 0, 0, 1, 1, {&d}, TYPE_DOUBLE_COMPLEX},
        {"a forced type not allowed is not taken", reals, 1, 1, 1, 1, {&i}, TYPE_FLOAT},
    };
    for (const Case& k : cases) {
        // result_type takes a pointer to modifiable elements, which the constant case cannot
        // supply.
        std::vector<VariableRecord*> args = k.arguments;
        EXPECT_EQ(result_type(k.allowed, k.force_precision, k.double_precision, k.force_kind, k.complex_kind,
                              static_cast<int32_t>(args.size()), args.data()),
                  k.expected)
            << k.what;
    }
    // With no type allowed there is nothing to fall back to, so this ends as an internal error and
    // not as a complaint about the argument.
    uint8_t none[TYPE_COUNT] = {};
    VariableRecord* one[1] = {&i};
    EXPECT_EQ(unwind_code([&] { result_type(none, 0, 0, 0, 0, 1, one); }), MC_INTERNAL_ERROR);
}

TEST_F(KernelArgumentsTest, ShapesAreCheckedWithReadableMessages) {
    VariableRecord vector, square, wide, single;
    make_named(&vector, TYPE_FLOAT, {5});
    make_named(&single, TYPE_FLOAT, {1});
    make_named(&square, TYPE_FLOAT, {3, 3});
    make_named(&wide, TYPE_FLOAT, {4, 2});
    struct Case {
        const char* what;
        VariableRecord* variable;
        int32_t a, b, kind;
        int32_t code, first, second;
    };
    // A wanted size of 0 accepts any extent. Matrix sizes are given and reported as second
    // dimension, then first, so the 4 by 2 array reports 2 and 4. A vector of 5 reports 1 and 5
    // but is still refused as a matrix. A single element passes as a 1 by 1 matrix.
    const Case cases[] = {
        {"vector", &vector, 0, 0, SHAPE_VECTOR, 0, 5, -1},
        {"vector of the size", &vector, 5, 0, SHAPE_VECTOR, 0, 5, -1},
        {"vector of another size", &vector, 4, 0, SHAPE_VECTOR, MC_ARGUMENT_SHAPE, 5, -1},
        {"square", &square, 3, 3, SHAPE_SQUARE_MATRIX, 0, 3, -1},
        {"not square", &wide, 0, 0, SHAPE_SQUARE_MATRIX, MC_ARGUMENT_SHAPE, 4, -1},
        {"matrix sizes", &wide, 2, 4, SHAPE_MATRIX, 0, 2, 4},
        {"matrix of other rows", &wide, 3, 0, SHAPE_MATRIX, MC_ARGUMENT_SHAPE, 2, 4},
        {"a vector is no matrix", &vector, 0, 0, SHAPE_MATRIX, MC_ARGUMENT_SHAPE, 1, 5},
        {"one element is a 1 x 1 square", &single, 0, 0, SHAPE_SQUARE_MATRIX, 0, 1, -1},
        {"one element is a 1 x 1 matrix", &single, 1, 1, SHAPE_MATRIX, 0, 1, 1},
        {"one element is no 2 x 2 square", &single, 2, 0, SHAPE_SQUARE_MATRIX, MC_ARGUMENT_SHAPE, 1, -1},
    };
    for (const Case& c : cases) {
        // The value -1 marks an output that was not written: vector and square checks leave the
        // second one alone.
        int32_t first = -1, second = -1;
        EXPECT_EQ(unwind_code([&] { check_array_shape(c.variable, c.a, c.b, c.kind, "B", &first, &second); }),
                  c.code)
            << c.what;
        // The extents are compared after refusals too, so they must be stored before the check
        // unwinds.
        EXPECT_EQ(first, c.first) << c.what;
        EXPECT_EQ(second, c.second) << c.what;
        if (c.code != 0) {
            // Position 0 means that the message starts with the label passed by the caller, here
            // B.
            EXPECT_EQ(last_text().find("Argument B must be a"), 0u) << last_text();
        }
    }
    // A scalar gets its own code, unlike a one-element array, which is accepted as a 1 by 1 shape
    // above.
    VariableRecord scalar = scalar_int(2);
    EXPECT_EQ(unwind_code([&] { check_array_shape(&scalar, 0, 0, SHAPE_VECTOR, "X", nullptr, nullptr); }),
              MC_MUST_BE_ARRAY);
    for (VariableRecord* v : {&vector, &square, &wide, &single}) free_variable_value(v);
}

TEST_F(KernelArgumentsTest, ArgumentListsAreConvertedAndTheShortestArrayNamed) {
    VariableRecord scalar = scalar_int(7);
    VariableRecord five, three, same;
    make_named(&five, TYPE_INT32, {5});
    make_named(&three, TYPE_INT32, {3});
    make_named(&same, TYPE_DOUBLE, {4});
    const int32_t free_before = temporary_pool_operation(TEMPORARY_FREE_COUNT);
    // The mix covers a scalar, arrays to convert, a missing argument, and an array that already
    // has the wanted type.
    VariableRecord* args[5] = {&scalar, &five, nullptr, &three, &same};
    VariableRecord* converted[5];
    int32_t counts[5], sizes[5], shortest = -1;
    void* data[5];
    convert_kernel_arguments(5, args, nullptr, TYPE_DOUBLE, nullptr, converted, counts, data, sizes, &shortest);
    // This is an index, not a length: argument 3 has three elements. The scalar with count 1 and
    // the missing argument with count 0 don't compete with the arrays.
    EXPECT_EQ(shortest, 3);
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 5), (std::vector<int32_t>{1, 5, 0, 3, 4}));
    // Scalars and missing arguments have size 0 while double arrays have 8, so advancing a data
    // pointer by its size stays on a scalar's single value.
    EXPECT_EQ(std::vector<int32_t>(sizes, sizes + 5), (std::vector<int32_t>{0, 8, 0, 8, 8}));
    EXPECT_EQ(converted[2], nullptr);
    EXPECT_EQ(converted[4], &same);   // already double: used as it is
    // A scalar's data pointer leads into the converted record itself, so it must not be used after
    // the release below.
    EXPECT_EQ(data[0], &converted[0]->value);
    EXPECT_EQ(*static_cast<double*>(data[0]), 7.0);
    EXPECT_EQ(static_cast<double*>(data[3])[2], 2.0);
    // Both lists are passed because an entry equal in the two, such as same, is the caller's own
    // variable and must survive until it is freed at the end.
    release_converted_arguments(5, args, converted);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before);

    // Only scalars: the governing argument is a scalar.
    VariableRecord* scalars[2] = {&scalar, &scalar};
    // A type per argument replaces the common type, which is passed as 0. The second entry matches
    // the integer scalar, so no copy of it is made.
    uint8_t types[2] = {TYPE_FLOAT, TYPE_INT32};
    convert_kernel_arguments(2, scalars, nullptr, 0, types, converted, counts, data, sizes, &shortest);
    EXPECT_FALSE(is_array(converted[shortest]));
    EXPECT_EQ(converted[0]->type, TYPE_FLOAT);
    EXPECT_EQ(converted[1], &scalar);
    release_converted_arguments(2, scalars, converted);

    // A transposed argument of the right type.
    VariableRecord matrix;
    make_named(&matrix, TYPE_DOUBLE, {3, 2});
    VariableRecord* one[1] = {&matrix};
    // One flag per argument; the earlier calls pass null and transpose nothing. Although the type
    // is already right, transposition needs a copy, since the caller's matrix must keep its
    // layout.
    const uint8_t transpose[1] = {1};
    convert_kernel_arguments(1, one, transpose, TYPE_DOUBLE, nullptr, converted, counts, data, sizes, &shortest);
    ASSERT_NE(converted[0], &matrix);
    EXPECT_EQ(converted[0]->value.array.descriptor->dimensions[0], 2);
    EXPECT_EQ(static_cast<double*>(data[0])[1], 3.0);
    release_converted_arguments(1, one, converted);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before);
    for (VariableRecord* v : {&five, &three, &same, &matrix}) free_variable_value(v);
}

// ---------------------------------------------------------------------------
// Calls back into user functions (real routine files of the session)
// ---------------------------------------------------------------------------
class KernelCallbackTest : public engine_test::SessionTest {
protected:
    // The routines are written as files, so the callbacks below find them by name. Those printing
    // a SEEN line report how their arguments arrived.
    void SetUp() override {
        SessionTest::SetUp();
        // Each function prints what it was given: "undefined", "array N" or
        // "scalar" for each argument.
        write("ut_kind.pro",
              "function ut_kind, x\n"
              "  if n_elements(x) eq 0 then return, 'undefined'\n"
              "  s = size(x)\n"
              "  if s[0] gt 0 then return, 'array ' + strtrim(n_elements(x), 2)\n"
              "  return, 'scalar'\n"
              "end\n");
        write("ut_square.pro", "function ut_square, x\n  print, 'SEEN ' + ut_kind(x)\n  return, x * x\nend\n");
        // Writes into the caller's vector and returns three values.
        write("ut_scale_in_place.pro",
              "function ut_scale_in_place, n, v, w\n"
              "  print, 'SEEN ' + ut_kind(n) + ',' + ut_kind(v) + ',' + ut_kind(w)\n"
              "  v[0] = 99\n"
              "  return, dindgen(3) + 10\n"
              "end\n");
        write("ut_outputs.pro",
              "function ut_outputs, n, a, b\n"
              "  print, 'SEEN ' + ut_kind(n) + ',' + ut_kind(a) + ',' + ut_kind(b)\n"
              "  a = 2 * n\n"
              "  b = dindgen(2) + 5\n"
              "  return, 0d\n"
              "end\n");
        write("ut_wrong_length.pro", "function ut_wrong_length, x\n  return, dindgen(2)\nend\n");
        // One element in an array is not a scalar, which makes this the narrowest case for the
        // scalar result check.
        write("ut_array_for_scalar.pro", "function ut_array_for_scalar, x\n  return, dindgen(1)\nend\n");
        push_temporary_mark(&mark);
    }
    void TearDown() override {
        current_callback_record = nullptr;
        // Temporaries go while the session still exists; its own teardown comes last.
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        release_to_temporary_mark(&mark);
        SessionTest::TearDown();
    }
    // The argument kinds the last callback printed.
    std::string seen() {
        // Searching from the end finds the latest callback, as output gathers the lines of earlier
        // ones too. For "SEEN scalar" the 5 skips the marker and its space, leaving "scalar".
        const size_t at = output.rfind("SEEN ");
        if (at == std::string::npos) return "";
        const size_t end = output.find('\n', at);
        return output.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
    }
    TemporaryNode mark{};
};

TEST_F(KernelCallbackTest, UserFunctionsAreCalledBackWithSignatures) {
    CallRecord record{};
    VariableRecord* name = new_string_temporary("ut_square");
    prepare_named_function_call(1, name, &record);
    EXPECT_STREQ(record.name->text, "UT_SQUARE");
    EXPECT_EQ(record.is_function, 1);
    // The callback functions take no record parameter and find the routine through this global.
    // Later preparations refill the same record, so it is set only once, and record must outlive
    // the calls.
    current_callback_record = &record;
    EXPECT_EQ(user_function_double(3.0), 9.0);
    EXPECT_EQ(user_function_float(1.5f), 2.25f);
    EXPECT_EQ(seen(), "scalar");
    release_temporary(name);
    // Counted after the name was released, so each later name must also be released before the
    // comparison.
    const int32_t free_before = temporary_pool_operation(TEMPORARY_FREE_COUNT);

    // Arrays are wrapped around the caller's data, not copied; a result array
    // is copied to the destination.
    name = new_string_temporary("UT_SCALE_IN_PLACE");
    prepare_named_function_call(3, name, &record);
    float vector[4] = {1, 2, 3, 4};
    int32_t indices[2] = {7, 8};
    float out[3] = {};
    // The first byte is the working type, the last entry describes the result, and those between
    // describe the inputs. An array entry takes a count and then a pointer: 5 is the scalar, 4 and
    // vector, then 2 and indices, and the final 3 is the length expected in out.
    const uint8_t signature[] = {TYPE_FLOAT, SIG_INT32_VALUE, SIG_WORK_ARRAY, SIG_INT32_ARRAY, SIG_WORK_ARRAY};
    call_with_signature(signature, out, 5, 4, vector, 2, indices, 3);
    EXPECT_EQ(seen(), "scalar,array 4,array 2");
    // The routine's assignment to v[0] reached the caller's storage, which shows that the array
    // was wrapped.
    EXPECT_EQ(vector[0], 99.0f);
    // The routine returns the doubles 10, 11, 12, which are converted to the float working type on
    // their way into out.
    EXPECT_EQ(out[0], 10.0f);
    EXPECT_EQ(out[2], 12.0f);

    // Outputs after the end of the inputs: a scalar and an array.
    release_temporary(name);
    name = new_string_temporary("UT_OUTPUTS");
    prepare_named_function_call(3, name, &record);
    double scalar_out = 0;
    double array_out[2] = {};
    // Entries after SIG_END_INPUTS are filled from the routine's parameters once it returns.
    // SIG_FLOAT_ADDRESS follows the working type, so a double is stored here. The input 21 gives 2
    // * 21 = 42, and the array receives 5 and 6.
    const uint8_t outputs[] = {TYPE_DOUBLE, SIG_INT32_VALUE, SIG_END_INPUTS, SIG_FLOAT_ADDRESS, SIG_WORK_ARRAY};
    call_with_signature(outputs, nullptr, 21, &scalar_out, 2, array_out);
    // Output parameters start undefined in the routine, so the caller's old values are not visible
    // to it.
    EXPECT_EQ(seen(), "scalar,undefined,undefined");
    EXPECT_EQ(scalar_out, 42.0);
    EXPECT_EQ(array_out[0], 5.0);
    EXPECT_EQ(array_out[1], 6.0);
    release_temporary(name);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before);

    // Results of the wrong shape.
    struct Refusal {
        const char* routine;
        const uint8_t* signature;
        int32_t code;
        const char* text;   // part of the message
    };
    static const uint8_t three_values[] = {TYPE_DOUBLE, SIG_DOUBLE_ADDRESS, SIG_WORK_ARRAY};
    static const uint8_t one_value[] = {TYPE_DOUBLE, SIG_DOUBLE_ADDRESS, SIG_INT32_VALUE};
    // The routines return two elements where three are wanted, a one-element array where a scalar
    // is wanted, and a scalar where an array is wanted. Each mismatch has its own code.
    const Refusal refusals[] = {
        {"UT_WRONG_LENGTH", three_values, MC_WRONG_ELEMENT_COUNT, "3 elements: UT_WRONG_LENGTH"},
        {"UT_ARRAY_FOR_SCALAR", one_value, MC_MUST_BE_SCALAR, ""},
        {"UT_SQUARE", three_values, MC_MUST_BE_ARRAY, ""},
    };
    for (const Refusal& r : refusals) {
        name = new_string_temporary(r.routine);
        prepare_named_function_call(1, name, &record);
        double x = 1.0;
        double values[3] = {};
        EXPECT_EQ(unwind_code([&] { call_with_signature(r.signature, values, &x, 3); }), r.code) << r.routine;
        EXPECT_NE(last_text().find(r.text), std::string::npos) << last_text();
        release_temporary(name);
        // A refused result must not leave temporaries behind, even though the call ends by
        // unwinding.
        EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before) << r.routine;
    }
}

TEST_F(KernelArgumentsTest, FunctionNamesMustBeScalarStrings) {
    CallRecord record{};
    VariableRecord number = scalar_int(1);
    EXPECT_EQ(unwind_code([&] { prepare_named_function_call(1, &number, &record); }), MC_MUST_BE_STRING);
    VariableRecord names;
    // This argument is neither a string nor a scalar, so the code expected below shows that the
    // scalar check comes first.
    make_named(&names, TYPE_FLOAT, {2});
    EXPECT_EQ(unwind_code([&] { prepare_named_function_call(1, &names, &record); }), MC_MUST_BE_SCALAR);
    free_variable_value(&names);
    // The precision keyword of the numeric builtins.
    VariableRecord positional_value = scalar_int(4);
    VariableRecord yes = scalar_int(1);
    VariableRecord* argv[2] = {&positional_value, &yes};
    VariableRecord* positional[2] = {nullptr, nullptr};
    int32_t given = -1, value = -1;
    // The list contains zero bytes, so ordinary string functions would see it as ending at once.
    // The result 1 counts positional arguments only; the second argument is taken as the keyword's
    // value.
    EXPECT_EQ(process_kernel_keywords(2, argv, "\0DOUBLE\0", positional, &given, &value), 1);
    EXPECT_EQ(positional[0], &positional_value);
    EXPECT_EQ(given, 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(process_kernel_keywords(1, argv, nullptr, positional, &given, &value), 1);
    // The flag was 1 from the call before, so this shows that it is reset when there is no keyword
    // list.
    EXPECT_EQ(given, 0);
}

}  // namespace
