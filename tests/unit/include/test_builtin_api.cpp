// The helpers of the builtin API: the no-return raise, the scope guard,
// element views, scalar and array temporaries, and release_if_temporary.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "include/builtin_api.h"
#include "tests/unit/support/engine_test_support.h"

using engine_test::Balance;
using engine_test::Var;
using engine_test::fill_array;
using engine_test::unwind_code;

namespace {

// Leak checks compare this count before and after a step, so temporaries that already exist when a
// test starts do not matter.
int32_t current_temporaries() { return temporary_pool_operation(TEMPORARY_CURRENT_COUNT); }

// ---------------------------------------------------------------------------
// raise_error
// ---------------------------------------------------------------------------

TEST(RaiseError, UnwindsWhateverTheAction) {
    // One raise and its expected outcome: the flags handed to raise_error and the action that
    // should arrive in the signal.
    struct Case {
        int32_t flags;
        int32_t unwound_action;
    };
    const Case cases[] = {
        {MSG_ERROR | MSG_NO_PRINT, MSG_ERROR},
        {MSG_IO_ERROR | MSG_NO_PRINT, MSG_IO_ERROR},
        {MSG_CONTINUE | MSG_NO_PRINT, MSG_ERROR},   // a returning action still unwinds
        {MSG_INFO | MSG_NO_PRINT, MSG_ERROR},
    };
    for (const Case& c : cases) {
        // If nothing were thrown, this value would stay with every bit set and would not match the
        // expected bits below.
        int32_t flags = -1;
        try {
            raise_error(MC_INTERNAL_ERROR, c.flags, "raise_error test");
        } catch (UnwindSignal& signal) {
            flags = signal.flags;
        }
        EXPECT_EQ(flags & MSG_ACTION_MASK, c.unwound_action) << c.flags;
        // Only the action part may be rewritten on the way. A raise with MSG_CONTINUE arrives as
        // MSG_ERROR, but its MSG_NO_PRINT bit must arrive unchanged.
        EXPECT_EQ(flags & ~MSG_ACTION_MASK, c.flags & ~MSG_ACTION_MASK) << c.flags;
    }
}

// Raises the same message about an array twice, once with an unwinding action and once with a
// continuing one. The code must come out both times, so a caller may rely on control not returning
// from this form either.
TEST(RaiseError, VariableFormNamesTheVariable) {
    Var v;
    fill_array<int32_t>(&v.v, TYPE_INT32, {1, 2});
    int32_t code = unwind_code([&] { raise_error_var(MC_MUST_BE_SCALAR, &v.v, MSG_ERROR | MSG_NO_PRINT); });
    EXPECT_EQ(code, MC_MUST_BE_SCALAR);
    code = unwind_code([&] { raise_error_var(MC_MUST_BE_SCALAR, &v.v, MSG_CONTINUE | MSG_NO_PRINT); });
    EXPECT_EQ(code, MC_MUST_BE_SCALAR);
}

// ---------------------------------------------------------------------------
// ScopeGuard
// ---------------------------------------------------------------------------

TEST(ScopeGuard, RunsOnReturnAndOnUnwind) {
    // The counter runs through the whole test: 1 after the normal exit, 2 after the unwind, and
    // still 2 after the dismissed guard.
    int32_t runs = 0;
    {
        ScopeGuard guard([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);

    int32_t code = unwind_code([&] {
        // The guard lives inside the lambda, so stack unwinding destroys it before unwind_code
        // hands back the message code.
        ScopeGuard guard([&] { ++runs; });
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR | MSG_NO_PRINT, "guarded");
    });
    EXPECT_EQ(code, MC_INTERNAL_ERROR);
    EXPECT_EQ(runs, 2);

    {
        ScopeGuard guard([&] { ++runs; });
        guard.dismiss();
    }
    EXPECT_EQ(runs, 2);
}

TEST(ScopeGuard, ReleasesATemporaryWhenABuiltinUnwinds) {
    Balance balance;
    TemporaryNode mark{};
    push_temporary_mark(&mark);
    // Counted after the mark is pushed and compared before the mark is released, so neither
    // operation can affect the result. Releasing to the mark first could also hide a scratch array
    // the guard had missed.
    int32_t before = current_temporaries();
    int32_t code = unwind_code([&] {
        int32_t n = 100;
        VariableRecord* scratch = new_array_temporary(TYPE_DOUBLE, 1, &n, true);
        // The guard has to follow the allocation directly. The raise skips whatever comes after
        // it, so the guard's destructor is the one place left that can release scratch.
        ScopeGuard release([&] { release_if_temporary(scratch); });
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR | MSG_NO_PRINT, "after the scratch array");
    });
    EXPECT_EQ(code, MC_INTERNAL_ERROR);
    EXPECT_EQ(current_temporaries(), before);
    release_to_temporary_mark(&mark);
}

// Covers both ways a clean-up can raise. While an exception is already unwinding, a second one
// leaving a destructor would end the program through std::terminate, so the guard has to swallow
// it. On a normal exit it must let the signal out, which needs a destructor that is allowed to
// throw, since destructors are noexcept by default.
TEST(ScopeGuard, AnUnwindRaisedByTheCleanupWhileUnwindingIsDropped) {
    int32_t flags = 0;
    try {
        ScopeGuard guard([] { raise_error(MC_INTERNAL_ERROR, MSG_IO_ERROR | MSG_NO_PRINT, "cleanup"); });
        // The first unwind carries MSG_ERROR and the clean-up raises MSG_IO_ERROR, so the flags
        // that are caught tell which of the two arrived.
        unwind_to_recovery_point(MSG_ERROR);
    } catch (UnwindSignal& signal) {
        flags = signal.flags;
    }
    EXPECT_EQ(flags, MSG_ERROR);   // the first unwind went on

    // On a normal exit the clean-up's unwind leaves the scope.
    flags = 0;
    try {
        ScopeGuard guard([] { raise_error(MC_INTERNAL_ERROR, MSG_IO_ERROR | MSG_NO_PRINT, "cleanup"); });
    } catch (UnwindSignal& signal) {
        flags = signal.flags;
    }
    EXPECT_EQ(flags & MSG_ACTION_MASK, MSG_IO_ERROR);
}

// ---------------------------------------------------------------------------
// ElementView
// ---------------------------------------------------------------------------

TEST(ElementView, ScalarAndArrayAlike) {
    VariableRecord scalar = engine_test::int_scalar(-7);
    ElementView s = element_view(&scalar, true);
    EXPECT_FALSE(s.is_array);
    EXPECT_EQ(s.type, TYPE_INT32);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.element_size, 4);
    // A scalar's view points into the record itself and not at a copy, so the record must outlive
    // the view.
    EXPECT_EQ(s.data, static_cast<void*>(&scalar.value));
    EXPECT_EQ(s.at<int32_t>(0), -7);
    EXPECT_EQ(s.number_at(0), -7.0);

    Var array;
    fill_array<double>(&array.v, TYPE_DOUBLE, {2, 3}, {0.5, 1, 2, 3, 4, 5});
    ElementView a = element_view(&array.v, true);
    EXPECT_TRUE(a.is_array);
    EXPECT_EQ(a.type, TYPE_DOUBLE);
    // The count is the product of the dimensions, 2 * 3 = 6, so a view treats an array of any
    // shape as one flat run with indexes 0 to 5.
    EXPECT_EQ(a.count, 6);
    EXPECT_EQ(a.element_size, 8);
    EXPECT_EQ(a.elements<double>(), static_cast<double*>(array.v.value.array.descriptor->data));
    EXPECT_EQ(a.at<double>(0), 0.5);
    // at gives a reference into the variable's own data, so writing through the view changes the
    // variable. The next line reads the 9 back.
    a.at<double>(5) = 9;
    EXPECT_EQ(a.number_at(5), 9.0);

    Var bytes;
    fill_array<uint8_t>(&bytes.v, TYPE_BYTE, {200, 1});
    ElementView b = element_view(&bytes.v, true);
    EXPECT_EQ(b.element_size, 1);
    // 200 tells an unsigned read from a signed one, because the same bits taken as a signed byte
    // would give -56.
    EXPECT_EQ(b.number_at(0), 200.0);
}

// An undefined variable is refused even when the second argument is false. A pointer is refused
// with true and accepted with false, where its element is a 4-byte heap number.
TEST(ElementView, RefusesWhatGetElementsRefuses) {
    VariableRecord undefined{};
    EXPECT_EQ(unwind_code([&] { element_view(&undefined, false); }), MC_UNDEFINED_VARIABLE);
    VariableRecord pointer = engine_test::scalar<HeapId>(TYPE_POINTER, 0);
    EXPECT_EQ(unwind_code([&] { element_view(&pointer, true); }), MC_FROM_POINTER);
    EXPECT_EQ(element_view(&pointer, false).element_size, 4);
    VariableRecord string = engine_test::constant_string("text");
    ElementView text = element_view(&string, false);
    EXPECT_EQ(text.type, TYPE_STRING);
    // The elements of a string view are descriptors, so the size does not depend on how long the
    // text is.
    EXPECT_EQ(text.element_size, static_cast<int32_t>(sizeof(StringDescriptor)));
}

// ---------------------------------------------------------------------------
// Temporaries
// ---------------------------------------------------------------------------

TEST(BuiltinTemporaries, ScalarsAndArrays) {
    Balance balance;
    VariableRecord* i = new_int32_temporary(42);
    EXPECT_EQ(i->type, TYPE_INT32);
    // Compared whole and not by mask: a numeric scalar must not carry VAR_DYNAMIC, while the
    // string and the array below must.
    EXPECT_EQ(i->flags, VAR_TEMPORARY);
    EXPECT_EQ(i->value.int32_value, 42);
    VariableRecord* d = new_double_temporary(2.5);
    EXPECT_EQ(d->type, TYPE_DOUBLE);
    EXPECT_EQ(d->value.double_value, 2.5);

    char text[] = "owned copy";
    StringDescriptor descriptor{static_cast<uint16_t>(std::strlen(text)), 1, text};
    VariableRecord* s = new_scalar_temporary(TYPE_STRING, &descriptor);
    EXPECT_EQ(s->flags, VAR_TEMPORARY | VAR_DYNAMIC);
    // A different address with the same characters shows that the text was copied, so the
    // temporary does not depend on the local array.
    EXPECT_NE(s->value.string.text, text);
    EXPECT_STREQ(s->value.string.text, text);

    int32_t dimensions[2] = {3, 4};
    VariableRecord* a = new_array_temporary(TYPE_STRING, 2, dimensions, false);
    EXPECT_EQ(a->flags, VAR_TEMPORARY | VAR_ARRAY | VAR_DYNAMIC);
    ElementView view = element_view(a, false);
    EXPECT_EQ(view.count, 12);
    // Although the last argument was false, all 3 * 4 = 12 descriptors must read as empty strings.
    // Stray bytes there would be taken for text pointers and lengths.
    for (int32_t k = 0; k < view.count; ++k) EXPECT_EQ(view.at<StringDescriptor>(k).length, 0);

    for (VariableRecord* t : {i, d, s, a}) release_temporary(t);

    // Both refused calls unwind before they return a record, so there is no pointer to release
    // afterwards.
    EXPECT_EQ(unwind_code([&] { new_array_temporary(TYPE_STRUCTURE, 1, dimensions, true); }),
              MC_INTERNAL_ERROR);
    int32_t zero = 0;
    EXPECT_EQ(unwind_code([&] { new_array_temporary(TYPE_INT32, 1, &zero, true); }),
              MC_DIMENSION_BELOW_ONE);
}

TEST(BuiltinTemporaries, ReleaseIfTemporary) {
    Balance balance;
    int32_t before = current_temporaries();
    int32_t n = 10;
    release_if_temporary(new_array_temporary(TYPE_INT32, 1, &n, true));
    EXPECT_EQ(current_temporaries(), before);

    Var named;
    fill_array<int32_t>(&named.v, TYPE_INT32, {1, 2, 3});
    release_if_temporary(&named.v);   // a named variable stays as it is
    EXPECT_EQ(named.v.value.array.descriptor->element_count, 3);
    release_if_temporary(nullptr);

    // The converted form: the original is never released, a copy is.
    VariableRecord* original = new_int32_temporary(5);
    // With two arguments the first record is released only if it differs from the second. Here
    // they are the same, so the count stays at before + 1.
    release_if_temporary(original, original);
    EXPECT_EQ(current_temporaries(), before + 1);
    VariableRecord* converted = convert_to_type(original, TYPE_DOUBLE);
    // Int32 to double needs a new record. If both pointers were equal, the release below would do
    // nothing and the count would prove nothing.
    ASSERT_NE(converted, original);
    EXPECT_EQ(converted->value.double_value, 5.0);
    release_if_temporary(converted, original);
    EXPECT_EQ(current_temporaries(), before + 1);
    // A conversion to the type a variable already has returns the same pointer, which is why
    // callers need the two-argument release.
    EXPECT_EQ(convert_to_type(original, TYPE_INT32), original);
    release_if_temporary(original);
    EXPECT_EQ(current_temporaries(), before);
}

}  // namespace

// ---------------------------------------------------------------------------
// The example at the head of builtin_api.h, as a family would write it
// ---------------------------------------------------------------------------
namespace {

int32_t scale_given = 0;
double scale_value = 1;
// process_arguments stores a given SCALE through the two pointers in its row. The row with the
// null name ends the table.
KeywordDescriptor scale_keywords[] = {
    {"SCALE", TYPE_DOUBLE, 1, 0, &scale_given, &scale_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};
// Sorts the arguments, converts the one positional value to double, and multiplies each element
// into a new temporary that the caller must release. Scalars and arrays share the loop, because a
// scalar's view has a count of 1.
VariableRecord* scaled_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    scale_given = 0;
    VariableRecord* positional[MAX_CALL_ARGUMENTS];
    ArgumentRecord record{argc, argv, keywords, scale_keywords, positional, 1};
    if (process_arguments(&record) != 1) raise_error(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    VariableRecord* values = convert_to_type(positional[0], TYPE_DOUBLE);
    // Set up straight after the conversion, so a raise from a later call still releases the copy.
    // If the argument was already double, values is the caller's own variable and is left alone.
    ScopeGuard release([&] { release_if_temporary(values, positional[0]); });
    ElementView in = element_view(values, true);
    // The result has one dimension of in.count elements whatever the shape of the input, so a 2 by
    // 3 array gives 6 in a row. The false is enough because the loop below writes every element.
    VariableRecord* result = in.is_array ? new_array_temporary(TYPE_DOUBLE, 1, &in.count, false)
                                         : new_double_temporary(0);
    ElementView out = element_view(result, true);
    for (int32_t i = 0; i < in.count; ++i) out.at<double>(i) = in.at<double>(i) * scale_value;
    return result;
}

TEST(BuiltinApiExample, AnArrayAndAKeyword) {
    Balance balance;
    TemporaryNode mark{};
    push_temporary_mark(&mark);
    Var values;
    fill_array<int32_t>(&values.v, TYPE_INT32, {1, 2, 3});
    VariableRecord factor = engine_test::scalar<double>(TYPE_DOUBLE, 2.5);
    VariableRecord* argv[2] = {&values.v, &factor};
    const char keywords[] = "\0SCALE";   // positional, then SCALE
    VariableRecord* result = scaled_builtin(2, argv, keywords);
    ASSERT_TRUE(is_array(result));
    EXPECT_EQ(result->type, TYPE_DOUBLE);
    ElementView view = element_view(result, true);
    ASSERT_EQ(view.count, 3);
    // 1 * 2.5 = 2.5 for the first element and 3 * 2.5 = 7.5 for the last. The int32 input was
    // converted first, so the fraction is kept.
    EXPECT_EQ(view.at<double>(0), 2.5);
    EXPECT_EQ(view.at<double>(2), 7.5);
    EXPECT_EQ(scale_given, 1);
    release_temporary(result);

    // No positional argument: the raise unwinds through the builtin.
    VariableRecord* only_keyword[1] = {&factor};
    EXPECT_EQ(unwind_code([&] { scaled_builtin(1, only_keyword, "SCALE"); }), MC_WRONG_ARGUMENT_COUNT);
    release_to_temporary_mark(&mark);
}

}  // namespace
