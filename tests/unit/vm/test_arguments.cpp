// Argument and keyword processing, the clean-up stack and the truth tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "core/vm/arguments.h"
#include "core/runtime/frame_chain.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::string_scalar;
using engine_test::unwind_code;

VariableRecord int32_scalar(int32_t value) { return engine_test::int_scalar(value); }


// A named float array (its value owned; freed by the caller).
VariableRecord float_array(const std::vector<float>& values) {
    VariableRecord v{};
    engine_test::fill_array(&v, TYPE_FLOAT, values);
    return v;
}

using engine_test::keyword_list;

// ---------------------------------------------------------------------------
// A keyword table of every kind of target.
// ---------------------------------------------------------------------------
int32_t alpha_value, alpha_present;
float beta_value;
int32_t bounds_buffer[4], bounds_present;
// The accepted element count runs from 2 to 4 for this buffer, and the last field receives the
// number of elements a call stored. In the bounds test one or five values are refused, while two
// or four pass.
KeywordArrayTarget bounds_target{bounds_buffer, 2, 4, 0};
double gamma_value;
StringDescriptor label_value;
int32_t label_present;
// NOCLIP and NOERASE share this word. Each adds its own bit when its argument is true, so both
// together give 0x001 | 0x004 = 0x005.
int32_t switch_bits;
VariableRecord* output_value;
int32_t output_present;
VariableRecord* result_value;
// KEEP is the one entry of this table without KW_CLEAR, so a value stored here before a call must
// still be there afterwards.
int32_t unchanged_value;
int32_t xmargin_value, xminor_value;

// The third field holds the caller bits of an entry. The entry can be matched only if it shares a
// bit with the mask of the call: XMARGIN has 2 and XMINOR has 1, so XM means a different keyword
// for each caller and both are candidates under mask 3. RANGE and RANGE_X need bit 4 and reuse
// alpha_value, because the tests look only at how their names bind. The null name ends the table.
KeywordDescriptor test_table[] = {
    {"ALPHA", TYPE_INT32, 1, KW_CLEAR, &alpha_present, &alpha_value},
    {"BETA", TYPE_FLOAT, 1, KW_CLEAR, nullptr, &beta_value},
    {"BOUNDS", TYPE_INT32, 1, KW_ARRAY | KW_CLEAR, &bounds_present, &bounds_target},
    {"GAMMA", TYPE_DOUBLE, 1, KW_CLEAR, nullptr, &gamma_value},
    {"KEEP", TYPE_INT32, 1, 0, nullptr, &unchanged_value},
    {"LABEL", TYPE_STRING, 1, KW_CLEAR, &label_present, &label_value},
    {"NOCLIP", TYPE_INT32, 1, KW_BIT | KW_CLEAR | 0x001, nullptr, &switch_bits},
    {"NOERASE", TYPE_INT32, 1, KW_BIT | KW_CLEAR | 0x004, nullptr, &switch_bits},
    {"OUTPUT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE | KW_CLEAR, &output_present, &output_value},
    {"RANGE", TYPE_INT32, 4, KW_CLEAR, nullptr, &alpha_value},
    {"RANGE_X", TYPE_INT32, 4, KW_CLEAR, nullptr, &alpha_value},
    {"RESULT", TYPE_UNDEFINED, 1, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, nullptr, &result_value},
    {"XMARGIN", TYPE_INT32, 2, KW_CLEAR, nullptr, &xmargin_value},
    {"XMINOR", TYPE_INT32, 1, KW_CLEAR, nullptr, &xminor_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// One call as the engine would see it. The names run parallel to the arguments, and an empty name
// marks a positional one, so "||AL|GAM" describes four arguments of which the first two are
// positional. An object can be run again after its arguments or names are changed.
struct Call {
    std::vector<VariableRecord*> arguments;
    std::string names;   // '|'-separated, or empty for no list
    int32_t mask = 1;
    std::vector<VariableRecord*> positional;
    int32_t run(KeywordDescriptor* table = test_table) {
        // The encoded list is a local that has to live until process_arguments returns, because
        // the record holds only a pointer into it.
        std::string list = names.empty() ? std::string() : keyword_list(names);
        // The slots are set back to null on every run, so pointers from an earlier run cannot
        // satisfy a check. The extra slot keeps the array non-empty for a call without arguments.
        positional.assign(arguments.size() + 1, nullptr);
        ArgumentRecord record{static_cast<int32_t>(arguments.size()), arguments.data(),
                              names.empty() ? nullptr : list.c_str(), table, positional.data(), mask};
        return process_arguments(&record);
    }
};

// Brackets a test with a clean-up mark and checks that nothing is left over.
struct MarkScope {
    // This initializer runs before the constructor body, so it holds the level from before the
    // push. The destructor compares against it and releases a mark only if the level is still
    // higher, which lets a test body close the mark itself.
    int32_t level = cleanup_state.level;
    MarkScope() { cleanup_stack(CLEANUP_PUSH_MARK); }
    ~MarkScope() {
        if (cleanup_state.level > level) cleanup_stack(CLEANUP_RELEASE_MARK);
    }
};

TEST(ArgumentsTest, PositionalAndKeywordArgumentsAreSeparated) {
    VariableRecord a = int32_scalar(1), b = int32_scalar(2), k = int32_scalar(42), g = int32_scalar(7);
    Call call;
    call.arguments = {&a, &b, &k, &g};
    // The two empty names leave a and b positional, while AL binds k to ALPHA and GAM binds g to
    // GAMMA. The returned count covers the positional arguments only, hence 2 out of 4.
    call.names = "||AL|GAM";
    EXPECT_EQ(call.run(), 2);
    EXPECT_EQ(call.positional[0], &a);
    EXPECT_EQ(call.positional[1], &b);
    EXPECT_EQ(alpha_value, 42);
    EXPECT_EQ(alpha_present, 1);
    EXPECT_DOUBLE_EQ(gamma_value, 7.0);

    // Without a list every argument is positional; targets are reset at each call.
    Call plain;
    // The same k that was bound to ALPHA above is now an ordinary argument. The 42 and the
    // presence flag left by the first call must therefore be gone, which shows that clearing
    // happens even when no keyword is given.
    plain.arguments = {&k, &a};
    EXPECT_EQ(plain.run(), 2);
    EXPECT_EQ(plain.positional[1], &a);
    EXPECT_EQ(alpha_value, 0);
    EXPECT_EQ(alpha_present, 0);
}

// Each case gives a name list, a caller mask and the expected message code. An abbreviation binds
// when exactly one entry visible to the mask starts with it. Spelling a name in full gives no
// priority: RANGE under mask 4 is ambiguous because RANGE_X starts with it too, while RANGE_ fits
// only one entry.
TEST(ArgumentsTest, AbbreviationsBindOrFailByTheirPrefix) {
    struct Case {
        const char* names;
        int32_t mask;
        int32_t code;   // 0: bound
    } cases[] = {
        {"AL", 1, 0},
        {"ALPHA", 1, 0},
        {"B", 1, MC_AMBIGUOUS_KEYWORD},        // BETA, BOUNDS
        {"NO", 1, MC_AMBIGUOUS_KEYWORD},       // NOCLIP, NOERASE
        {"RANGE", 4, MC_AMBIGUOUS_KEYWORD},    // complete, but RANGE_X extends it
        {"RANGE_", 4, 0},
        {"RANGE", 1, MC_KEYWORD_NOT_ALLOWED},  // both hidden from this caller
        {"ZULU", 1, MC_KEYWORD_NOT_ALLOWED},
        {"ALPHAS", 1, MC_KEYWORD_NOT_ALLOWED},
        {"AL|ALPHA", 1, MC_DUPLICATE_KEYWORD},
        {"GA|GAMMA", 1, MC_DUPLICATE_KEYWORD},
        {"AL|GA", 1, 0},
        {"XM", 1, 0},                          // XMARGIN is hidden: XMINOR
        {"XM", 2, 0},                          // XMINOR is hidden: XMARGIN
        {"XM", 3, MC_AMBIGUOUS_KEYWORD},
        {"XMI", 2, MC_KEYWORD_NOT_ALLOWED},
        {"XMA", 1, MC_KEYWORD_NOT_ALLOWED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        SCOPED_TRACE(c.mask);
        std::string names = c.names;
        // There is one argument more than there are separators: "AL|ALPHA" has one bar and needs
        // two values.
        int32_t count = 1 + static_cast<int32_t>(std::count(names.begin(), names.end(), '|'));
        // The vector gets its full size here, since the call keeps pointers to its elements and
        // later growth could move them.
        std::vector<VariableRecord> values(static_cast<size_t>(count), int32_scalar(5));
        Call call;
        for (VariableRecord& v : values) call.arguments.push_back(&v);
        call.names = names;
        call.mask = c.mask;
        // unwind_code gives the message code when the call unwinds and 0 when it returns normally,
        // so bound and refused cases share this one check.
        EXPECT_EQ(unwind_code([&] { call.run(); }), c.code);
    }
    // The hidden entry is not written when its neighbour is taken.
    VariableRecord v = int32_scalar(9);
    // The earlier case with XM under mask 2 stored 5 in xmargin_value. Finding 0 there after a
    // call with mask 1 shows that an entry hidden from the caller is still cleared, though it is
    // not matched.
    Call call;
    call.arguments = {&v};
    call.names = "XM";
    call.run();
    EXPECT_EQ(xminor_value, 9);
    EXPECT_EQ(xmargin_value, 0);
}

// The value of a switch argument matters only as true or false. With the values 0 and 2 for
// "NOC|NOE" the first adds nothing and the second adds its whole bit, giving 0x004, so neither the
// number 2 nor its lowest bit reaches the word.
TEST(ArgumentsTest, SwitchBitsAreOredByTruth) {
    struct Case {
        const char* names;
        int32_t first, second;
        int32_t bits;
    } cases[] = {
        {"NOC", 1, 0, 0x001},
        {"NOC|NOE", 1, 1, 0x005},
        {"NOC|NOE", 0, 2, 0x004},
        {"NOE", 0, 0, 0x000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        VariableRecord a = int32_scalar(c.first), b = int32_scalar(c.second);
        Call call;
        call.arguments = {&a, &b};
        call.names = c.names;
        // A case with a single name must pass a single argument, because list and arguments are
        // matched by position.
        if (std::strchr(c.names, '|') == nullptr) call.arguments.pop_back();
        // The bits are combined by OR, so leftovers would survive into the result. These lie
        // outside both switch bits and would show up in the comparison if the word were not
        // cleared first.
        switch_bits = 0x7000;   // cleared before matching
        call.run();
        EXPECT_EQ(switch_bits, c.bits);
    }
    // A switch given an array is not a truth value.
    VariableRecord array = float_array({1, 2});
    Call call;
    call.arguments = {&array};
    call.names = "NOCLIP";
    EXPECT_EQ(unwind_code([&] { call.run(); }), MC_MUST_BE_SCALAR);
    free_variable_value(&array);
}

TEST(ArgumentsTest, PlainTargetsConvertScalarsAndUndefinedStaysClear) {
    MarkScope mark;
    VariableRecord text = string_scalar("2.5");
    // The zeroed record has no value yet. Passed for a plain target it counts as not given: LABEL
    // stays empty and its presence flag stays 0, unlike a by-reference target, which accepts such
    // a variable.
    VariableRecord undefined{};
    unchanged_value = 77;
    Call call;
    call.arguments = {&text, &undefined};
    call.names = "BETA|LABEL";
    call.run();
    EXPECT_FLOAT_EQ(beta_value, 2.5f);
    EXPECT_EQ(label_present, 0);
    EXPECT_EQ(label_value.length, 0);
    EXPECT_EQ(unchanged_value, 77);   // no KW_CLEAR: left alone

    VariableRecord array = float_array({1, 2});
    Call non_scalar;
    non_scalar.arguments = {&array};
    non_scalar.names = "ALPHA";
    EXPECT_EQ(unwind_code([&] { non_scalar.run(); }), MC_MUST_BE_SCALAR);
    free_variable_value(&array);
}

TEST(ArgumentsTest, StringKeywordSharesStringsAndOwnsConvertedTextUntilTheMark) {
    // Taken before both blocks and compared after them, so converted text that outlived its mark
    // would show as a difference in bytes.
    int32_t bytes_before = memory_counters.bytes_in_use;
    {
        VariableRecord text = string_scalar("hello");
        Call call;
        call.arguments = {&text};
        call.names = "LABEL";
        MarkScope mark;
        call.run();
        EXPECT_EQ(label_value.text, text.value.string.text);   // shared, not copied
        // With owned at 0 the descriptor only borrows the text of the argument, so clearing
        // label_value later must not free it.
        EXPECT_EQ(label_value.owned, 0);
    }
    {
        VariableRecord number = int32_scalar(12);
        Call call;
        call.arguments = {&number};
        call.names = "LABEL";
        // The mark is handled by hand here rather than by MarkScope, because the checks have to
        // look at the stack and at label_value after the release as well as before it.
        int32_t entries = cleanup_state.count;
        cleanup_stack(CLEANUP_PUSH_MARK);
        call.run();
        EXPECT_EQ(label_present, 1);
        ASSERT_NE(label_value.text, nullptr);
        // The digits are searched for instead of comparing the whole text, so the check does not
        // depend on blanks that the number conversion may put around them.
        EXPECT_NE(std::string(label_value.text).find("12"), std::string::npos);
        // The single new entry belongs to the converted text. Releasing the mark consumes it,
        // which empties label_value and brings the count back to its old value.
        EXPECT_EQ(cleanup_state.count, entries + 1);
        cleanup_stack(CLEANUP_RELEASE_MARK);
        EXPECT_EQ(label_value.length, 0);
        EXPECT_EQ(cleanup_state.count, entries);
    }
    EXPECT_EQ(memory_counters.bytes_in_use, bytes_before);
}

TEST(ArgumentsTest, ByReferenceKeywordsTakeTheVariable) {
    VariableRecord named = int32_scalar(3);
    VariableRecord undefined{};
    // An undefined named variable is present: it is where the result goes.
    Call call;
    call.arguments = {&undefined};
    call.names = "OUT";
    call.run();
    EXPECT_EQ(output_present, 1);
    // The target receives the address of the caller's record, not a converted value, so the
    // comparison is between pointers.
    EXPECT_EQ(output_value, &undefined);

    call.arguments = {&named};
    call.run();
    EXPECT_EQ(output_value, &named);

    // An expression is refused, unless temporaries are accepted.
    VariableRecord* temporary = new_temporary();
    temporary->type = TYPE_INT32;
    call.arguments = {temporary};
    EXPECT_EQ(unwind_code([&] { call.run(); }), MC_MUST_BE_NAMED_VARIABLE);
    VariableRecord constant = int32_scalar(1);
    // This record is not a temporary, yet the flag alone is enough to have it refused: a result
    // written to a constant would have nowhere to go.
    constant.flags = VAR_CONSTANT;
    call.arguments = {&constant};
    EXPECT_EQ(unwind_code([&] { call.run(); }), MC_MUST_BE_NAMED_VARIABLE);

    Call accepting;
    accepting.arguments = {temporary};
    accepting.names = "RESULT";
    accepting.run();
    EXPECT_EQ(result_value, temporary);
    // Binding the temporary to RESULT did not use it up, and neither did the refused call before.
    // The test created it and still has to release it.
    release_temporary(temporary);
}

// Elements are converted to the integer type of the buffer by truncation toward zero, so {1.9,
// -2.5} arrives as 1 and -2. The expected values are computed with the same cast.
TEST(ArgumentsTest, ArrayKeywordsCheckTheirBounds) {
    struct Case {
        std::vector<float> values;
        int32_t code;
    } cases[] = {
        {{1.9f}, MC_KEYWORD_ELEMENT_COUNT},
        {{1.9f, -2.5f}, 0},
        {{1, 2, 3, 4}, 0},
        {{1, 2, 3, 4, 5}, MC_KEYWORD_ELEMENT_COUNT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.size());
        VariableRecord value = float_array(c.values);
        if (c.values.size() == 1) {
            // The array made by float_array has to be freed before the record is turned into a
            // scalar, because writing the scalar overwrites the only reference to it.
            free_variable_value(&value);
            value.type = TYPE_FLOAT;   // a scalar counts as one element
            value.value.float_value = c.values[0];
        }
        Call call;
        call.arguments = {&value};
        call.names = "BOUNDS";
        // The fill pattern makes untouched elements visible. With two values given, elements 2 and
        // 3 must read 0, which they do only if the call cleared the whole buffer and not just the
        // part it wrote.
        std::memset(bounds_buffer, 0x55, sizeof bounds_buffer);
        EXPECT_EQ(unwind_code([&] { call.run(); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(bounds_target.count_received, static_cast<int32_t>(c.values.size()));
            EXPECT_EQ(bounds_present, 1);
            for (size_t i = 0; i < c.values.size(); ++i)
                EXPECT_EQ(bounds_buffer[i], static_cast<int32_t>(c.values[i]));
            for (size_t i = c.values.size(); i < 4; ++i) EXPECT_EQ(bounds_buffer[i], 0);
        }
        free_variable_value(&value);
    }
    // The count is per call.
    Call none;
    // This argument is positional, so BOUNDS is not given at all. The count and the presence flag
    // from the last successful case must still drop to 0.
    VariableRecord a = int32_scalar(1);
    none.arguments = {&a};
    none.run();
    EXPECT_EQ(bounds_target.count_received, 0);
    EXPECT_EQ(bounds_present, 0);
}

// A table that begins with a head entry.
int32_t head_alpha, head_alpha_present, head_keep, head_switch;
double head_double;
StringDescriptor head_string;
double head_buffer[3];
KeywordArrayTarget head_array{head_buffer, 1, 3, 0};
// The first entry has an empty name and is not a keyword. Its target starts as null and the first
// call stores the clear list there, so the table is modified by use and keeps that list for the
// rest of the process.
KeywordDescriptor head_table[] = {
    {"", 0, 0, 6, nullptr, nullptr},
    {"ALPHA", TYPE_INT32, 1, KW_CLEAR, &head_alpha_present, &head_alpha},
    {"DOUBLE", TYPE_DOUBLE, 2, KW_CLEAR, nullptr, &head_double},
    {"KEEP", TYPE_INT32, 1, 0, nullptr, &head_keep},
    {"LIMITS", TYPE_DOUBLE, 1, KW_ARRAY | KW_CLEAR, nullptr, &head_array},
    {"NAME", TYPE_STRING, 1, KW_CLEAR, nullptr, &head_string},
    {"QUIET", TYPE_INT32, 1, KW_BIT | KW_CLEAR | 0x10, nullptr, &head_switch},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Three stages share one table: the first call builds the list, a second call must clear every
// listed target through it, and a last call binds an array keyword. The order matters, because the
// second stage compares against the list pointer saved in the first.
TEST(ArgumentsTest, HeadEntryClearListIsBuiltOnceAndClearsEveryCall) {
    VariableRecord three = int32_scalar(3);
    Call call;
    call.arguments = {&three, &three};
    call.names = "ALPHA|QUIET";
    call.run(head_table);
    EXPECT_EQ(head_alpha, 3);
    EXPECT_EQ(head_switch, 0x10);
    void* list = head_table[0].target;
    ASSERT_NE(list, nullptr);
    // Asking for the list again must return the existing one, not build another.
    EXPECT_EQ(build_keyword_clear_list(head_table), list);

    // Every listed word and buffer is zeroed, whatever the caller mask;
    // targets without KW_CLEAR keep their values.
    head_alpha_present = 1;
    head_double = 2.5;
    head_keep = 8;
    // The text is a literal, so owned must be 0; clearing then resets the descriptor without
    // freeing anything.
    head_string = StringDescriptor{3, 0, const_cast<char*>("abc")};
    for (double& d : head_buffer) d = 1.0;
    head_array.count_received = 3;
    Call empty;
    empty.arguments = {&three};
    // DOUBLE carries caller bit 2 and is hidden under this mask, yet head_double is expected to go
    // from 2.5 to 0.
    empty.mask = 1;
    EXPECT_EQ(empty.run(head_table), 1);
    EXPECT_EQ(head_table[0].target, list);
    EXPECT_EQ(head_alpha, 0);
    EXPECT_EQ(head_alpha_present, 0);
    EXPECT_EQ(head_switch, 0);
    EXPECT_EQ(head_double, 0.0);
    EXPECT_EQ(head_keep, 8);
    EXPECT_EQ(head_string.length, 0);
    EXPECT_EQ(head_string.text, nullptr);
    for (double d : head_buffer) EXPECT_EQ(d, 0.0);
    EXPECT_EQ(head_array.count_received, 0);

    // Matching uses the entries behind the head.
    VariableRecord limits = float_array({0.5f, 1.5f});
    Call with_array;
    with_array.arguments = {&limits};
    with_array.names = "LIM";
    with_array.run(head_table);
    EXPECT_EQ(head_array.count_received, 2);
    // 1.5 has an exact binary form, so widening it from float to double loses nothing.
    EXPECT_DOUBLE_EQ(head_buffer[1], 1.5);
    free_variable_value(&limits);
}

// ---------------------------------------------------------------------------
// Keyword structures
// ---------------------------------------------------------------------------
struct TestStructure {
    Symbol names[4] = {{nullptr, "ALPHA", 5}, {nullptr, "LABEL", 5}, {nullptr, "RESULT", 6},
                       {nullptr, "ZULU", 4}};
    TagNameEntry entries[4];
    // The tags follow the definition in the same block, so the storage is raw bytes with room for
    // four of them, aligned for the header.
    alignas(StructureDefinition) unsigned char storage[sizeof(StructureDefinition) + 4 * sizeof(StructureTag)];
    // This pointer, like those stored in the tags, the descriptor and the value, leads back into
    // the object itself. A copied TestStructure would still refer to the original, so the tests
    // use it in place.
    StructureDefinition* definition = reinterpret_cast<StructureDefinition*>(storage);
    struct Element {
        int32_t alpha;
        int32_t pad;
        StringDescriptor label;
        int32_t result;
        int32_t zulu;
    } element{};
    ArrayDescriptor descriptor{};
    VariableRecord value{};

    explicit TestStructure(const char* label) {
        std::memset(storage, 0, sizeof storage);
        Symbol* structure_name = &names[0];
        definition->name = structure_name;   // named: never released
        definition->tag_count = 4;
        definition->element_length = sizeof(Element);
        definition->reference_count = 1;
        // These offsets must follow the layout of Element: alpha at 0, the padding at 4, label at
        // 8, result at 24 and zulu at 28. If a member is added or moved, the tags would read the
        // wrong bytes until this list and the types below are changed too.
        const int32_t offsets[4] = {0, 8, 24, 28};
        const uint8_t types[4] = {TYPE_INT32, TYPE_STRING, TYPE_INT32, TYPE_INT32};
        for (int i = 0; i < 4; ++i) {
            entries[i] = TagNameEntry{&names[i], nullptr};
            StructureTag& tag = definition->tags[i];
            tag.name_entry = &entries[i];
            tag.owner = definition;
            tag.offset = offsets[i];
            tag.declaration.type = types[i];
        }
        element.alpha = 11;
        // The text is borrowed, so the caller's string has to outlive the structure, and its
        // length must fit in 16 bits.
        element.label = StringDescriptor{static_cast<uint16_t>(std::strlen(label)), 0, const_cast<char*>(label)};
        element.result = 5;
        element.zulu = 99;
        descriptor.element_size = sizeof(Element);
        descriptor.data_bytes = sizeof(Element);
        descriptor.element_count = 1;
        descriptor.data = &element;
        descriptor.dimension_count = 1;
        for (int32_t& d : descriptor.dimensions) d = 1;
        descriptor.guard = ARRAY_GUARD;
        value.type = TYPE_STRUCTURE;
        // The value is flagged as an array as well as a structure, even with a single element. The
        // truth tests at the end rely on this to see it refused as a non-scalar.
        value.flags = VAR_ARRAY | VAR_STRUCTURE;
        value.value.array.descriptor = &descriptor;
        value.value.array.structure = definition;
    }
};

TEST(ArgumentsTest, KeywordStructureTagsArePassedAsKeywords) {
    int32_t bytes_before = memory_counters.bytes_in_use;
    int32_t temporaries_before = temporary_pool_operation(TEMPORARY_CURRENT_COUNT);
    {
        TestStructure extra("from tag");
        VariableRecord first = int32_scalar(1);
        // Declared after extra, so it is destroyed first: the mark releases what the call took
        // from the tags while the structure still exists. The two counters are compared only after
        // this block has closed.
        MarkScope mark;
        Call call;
        call.arguments = {&first, &extra.value};
        // The empty name keeps the first argument positional. The name 0 marks the second as a
        // structure whose tags are treated as keywords, so it is not counted and the call returns
        // 1.
        call.names = "|0";
        EXPECT_EQ(call.run(), 1);
        EXPECT_EQ(call.positional[0], &first);
        EXPECT_EQ(alpha_value, 11);
        EXPECT_EQ(alpha_present, 1);
        ASSERT_EQ(label_value.length, 8);
        EXPECT_STREQ(label_value.text, "from tag");
        EXPECT_NE(label_value.text, extra.element.label.text);   // taken over from the tag's copy
        // RESULT accepts temporaries: the tag's value stays until the mark is released.
        ASSERT_NE(result_value, nullptr);
        EXPECT_EQ(result_value->value.int32_value, 5);
        EXPECT_TRUE(is_temporary(result_value));
        // ZULU matches nothing and is ignored.
    }
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), temporaries_before);
    EXPECT_EQ(memory_counters.bytes_in_use, bytes_before);

    // Explicit keywords and the structure together; an undefined structure is ignored.
    VariableRecord undefined{};
    VariableRecord gamma = int32_scalar(2);
    Call call;
    call.arguments = {&gamma, &undefined};
    call.names = "GAMMA|0";
    // Neither argument is positional: one is bound to GAMMA and the other is the ignored
    // structure, which leaves a count of 0.
    EXPECT_EQ(call.run(), 0);
    EXPECT_DOUBLE_EQ(gamma_value, 2.0);

    VariableRecord not_structure = int32_scalar(4);
    call.arguments = {&not_structure};
    call.names = "0";
    EXPECT_EQ(unwind_code([&] { call.run(); }), MC_MUST_BE_STRUCTURE);
}

TEST(ArgumentsTest, FindGivenKeywordNamesTheAbbreviation) {
    std::string list = keyword_list("|XR|TIT");
    struct Case {
        const char* keyword;
        const char* given;
    } cases[] = {{"XRANGE", "XR"}, {"TITLE", "TIT"}, {"YRANGE", ""}, {"XR", "XR"}, {"X", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        // A given name matches when the keyword starts with it, never the other way round. XR is
        // found for XRANGE and for XR, but not for X, which is shorter than what was given.
        EXPECT_STREQ(find_given_keyword(3, list.c_str(), c.keyword), c.given);
    }
    // A count of 2 covers the empty name and XR, so TIT in third place is not looked at.
    EXPECT_STREQ(find_given_keyword(2, list.c_str(), "TITLE"), "");   // beyond the count
    EXPECT_STREQ(find_given_keyword(0, nullptr, "TITLE"), "");
}

// ---------------------------------------------------------------------------
// Clean-up stack
// ---------------------------------------------------------------------------
// A call frame of its own for the clean-up level.
alignas(CallFrame) unsigned char test_frame_bytes[sizeof(CallFrame)] = {};
CallFrame* test_frame() { return reinterpret_cast<CallFrame*>(test_frame_bytes); }

TEST(ArgumentsTest, CleanupStackHolds255EntriesAnd31Marks) {
    int32_t level = cleanup_state.level;
    cleanup_stack(CLEANUP_PUSH_MARK);
    // The stack keeps the addresses of these descriptors until the release. They are all empty, so
    // filling the stack needs no text and releasing it frees none.
    static StringDescriptor empty[CLEANUP_STACK_ENTRIES] = {};
    // The last slot is left out: recording works until the count reaches CLEANUP_STACK_ENTRIES -
    // 1, and the next attempt is refused. Entries already present from outside the test reduce the
    // room.
    int32_t room = CLEANUP_STACK_ENTRIES - 1 - cleanup_state.count;
    for (int32_t i = 0; i < room; ++i) record_cleanup(&empty[i], 1, CLEANUP_STRINGS);
    EXPECT_EQ(cleanup_state.count, CLEANUP_STACK_ENTRIES - 1);
    EXPECT_EQ(unwind_code([&] { record_cleanup(&empty[room], 1, CLEANUP_STRINGS); }), MC_INTERNAL_ERROR);
    // The second attempt checks that a refusal leaves the stack in a state where it can refuse
    // again, without the count creeping past the array.
    EXPECT_EQ(unwind_code([&] { record_cleanup(&empty[room], 1, CLEANUP_STRINGS); }), MC_INTERNAL_ERROR);
    EXPECT_LE(cleanup_state.count, CLEANUP_STACK_ENTRIES);
    cleanup_stack(CLEANUP_RELEASE_MARK);
    EXPECT_EQ(cleanup_state.level, level);

    int32_t pushed = 0;
    // Only marks added here are counted, so the loop below releases exactly those and leaves any
    // enclosing mark open.
    while (cleanup_state.level < CLEANUP_MARK_LIMIT) {
        cleanup_stack(CLEANUP_PUSH_MARK);
        ++pushed;
    }
    EXPECT_EQ(unwind_code([] { cleanup_stack(CLEANUP_PUSH_MARK); }), MC_INTERNAL_ERROR);
    EXPECT_EQ(cleanup_state.level, CLEANUP_MARK_LIMIT);
    for (int32_t i = 0; i < pushed; ++i) cleanup_stack(CLEANUP_RELEASE_MARK);
    EXPECT_EQ(cleanup_state.level, level);

    EXPECT_EQ(unwind_code([] { cleanup_stack(7); }), MC_INTERNAL_ERROR);
}

TEST(ArgumentsTest, CleanupMarksReleaseOnlyTheirOwnEntries) {
    int32_t bytes_before = memory_counters.bytes_in_use;
    int32_t temporaries_before = temporary_pool_operation(TEMPORARY_CURRENT_COUNT);
    int32_t level = cleanup_state.level;
    StringDescriptor outer{}, inner{};
    cleanup_stack(CLEANUP_PUSH_MARK);
    string_set(&outer, "outer text");
    record_cleanup(&outer, 1, CLEANUP_STRINGS);
    cleanup_stack(CLEANUP_PUSH_MARK);
    string_set(&inner, "inner text");
    record_cleanup(&inner, 1, CLEANUP_STRINGS);
    VariableRecord* temporary = new_temporary();
    temporary->type = TYPE_INT32;
    record_cleanup(temporary, 1, CLEANUP_TEMPORARY);
    // This release reaches back only to the second mark. The inner text and the temporary go,
    // while "outer text" keeps its 10 characters until the first mark is released.
    cleanup_stack(CLEANUP_RELEASE_MARK);
    EXPECT_EQ(inner.length, 0);
    EXPECT_EQ(outer.length, 10);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), temporaries_before);
    cleanup_stack(CLEANUP_RELEASE_MARK);
    EXPECT_EQ(outer.length, 0);
    EXPECT_EQ(cleanup_state.level, level);
    EXPECT_EQ(memory_counters.bytes_in_use, bytes_before);
}

TEST(ArgumentsTest, CleanupResetReleasesEverythingSinceTheFrame) {
    int32_t bytes_before = memory_counters.bytes_in_use;
    int32_t temporaries_before = temporary_pool_operation(TEMPORARY_CURRENT_COUNT);
    int32_t level = cleanup_state.level;
    // Saving and resetting the level work on whatever current_frame points to, so the test puts
    // its own frame there. It must be put back at the end, or later tests would use this one.
    CallFrame* saved_frame = current_frame;
    current_frame = test_frame();

    // Entering a frame saves the level; an unwind inside nested builtin
    // marks resets to it.
    cleanup_stack(CLEANUP_SAVE_LEVEL);
    EXPECT_EQ(test_frame()->cleanup_level, level);
    StringDescriptor text{};
    cleanup_stack(CLEANUP_PUSH_MARK);
    string_set(&text, "scratch");
    record_cleanup(&text, 1, CLEANUP_STRINGS);
    cleanup_stack(CLEANUP_PUSH_MARK);
    VariableRecord* temporary = new_temporary();
    record_cleanup(temporary, 1, CLEANUP_TEMPORARY);
    // Two marks are open at this point and neither is released by itself. One reset has to close
    // both and free the text and the temporary recorded under them.
    cleanup_stack(CLEANUP_RESET_TO_FRAME);
    EXPECT_EQ(cleanup_state.level, level);
    EXPECT_EQ(text.length, 0);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), temporaries_before);
    EXPECT_EQ(memory_counters.bytes_in_use, bytes_before);

    // Nothing pushed since the frame: nothing to release.
    int32_t count = cleanup_state.count;
    cleanup_stack(CLEANUP_RESET_TO_FRAME);
    EXPECT_EQ(cleanup_state.level, level);
    EXPECT_EQ(cleanup_state.count, count);
    current_frame = saved_frame;
}

TEST(ArgumentsTest, ReleaseWithoutAMarkIsReportedAndSurvived) {
    // With an enclosing mark open the release below would succeed and take that mark away from its
    // owner, so the test can run only at level 0.
    if (cleanup_state.level != 0) GTEST_SKIP() << "an enclosing mark is open";
    // Cleared first so that a code left by an earlier test cannot satisfy the check. The error is
    // expected here as a reported message while unwind_code returns 0, meaning that control comes
    // back normally.
    last_message_state.last_code = 0;
    EXPECT_EQ(unwind_code([] { cleanup_stack(CLEANUP_RELEASE_MARK); }), 0);
    EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);
    EXPECT_EQ(cleanup_state.level, 0);
}

// ---------------------------------------------------------------------------
// Truth
// ---------------------------------------------------------------------------
TEST(ArgumentsTest, IsTrueAndConditionTruthDifferOnEvenIntegers) {
    constexpr int32_t REFUSED = -1;
    struct Case {
        const char* what;
        VariableRecord value;
        int32_t is_true;
        int32_t condition;   // REFUSED: unwinds
    };
    // The setter fills the one member that fits the type; the rest of the record stays zero, so no
    // flag makes it anything but a plain scalar.
    auto make = [](int32_t type, auto setter) {
        VariableRecord v{};
        v.type = static_cast<uint8_t>(type);
        setter(v.value);
        return v;
    };
    // For integers is_true asks for any non-zero value, while the condition looks at the lowest
    // bit: 4 gives 1 and 0, 3 gives 1 and 1, and -2 counts as even. Floating types give the same
    // answer in both, complex ones by their real part alone, so (0,1) is false. A string is true
    // when it is not empty, even if it holds "0". Pointers, objects and undefined values have a
    // truth for is_true but make the condition unwind.
    Case cases[] = {
        {"byte 2", make(TYPE_BYTE, [](VariableValue& x) { x.byte_value = 2; }), 1, 0},
        {"byte 255", make(TYPE_BYTE, [](VariableValue& x) { x.byte_value = 255; }), 1, 1},
        {"int16 -2", make(TYPE_INT16, [](VariableValue& x) { x.int16_value = -2; }), 1, 0},
        {"int16 -1", make(TYPE_INT16, [](VariableValue& x) { x.int16_value = -1; }), 1, 1},
        {"int32 0", make(TYPE_INT32, [](VariableValue& x) { x.int32_value = 0; }), 0, 0},
        {"int32 3", make(TYPE_INT32, [](VariableValue& x) { x.int32_value = 3; }), 1, 1},
        {"int32 4", make(TYPE_INT32, [](VariableValue& x) { x.int32_value = 4; }), 1, 0},
        {"float 0.5", make(TYPE_FLOAT, [](VariableValue& x) { x.float_value = 0.5f; }), 1, 1},
        {"float -0", make(TYPE_FLOAT, [](VariableValue& x) { x.float_value = -0.0f; }), 0, 0},
        {"double 2", make(TYPE_DOUBLE, [](VariableValue& x) { x.double_value = 2.0; }), 1, 1},
        {"double -0", make(TYPE_DOUBLE, [](VariableValue& x) { x.double_value = -0.0; }), 0, 0},
        {"complex (0,1)", make(TYPE_COMPLEX, [](VariableValue& x) { x.complex_value = {0, 1}; }), 0, 0},
        {"complex (-3,0)", make(TYPE_COMPLEX, [](VariableValue& x) { x.complex_value = {-3, 0}; }), 1, 1},
        {"dcomplex (0,5)", make(TYPE_DOUBLE_COMPLEX, [](VariableValue& x) { x.dcomplex_value = {0, 5}; }), 0, 0},
        {"dcomplex (2,0)", make(TYPE_DOUBLE_COMPLEX, [](VariableValue& x) { x.dcomplex_value = {2, 0}; }), 1, 1},
        {"string ''", string_scalar(""), 0, 0},
        {"string '0'", string_scalar("0"), 1, 1},
        {"pointer 5", make(TYPE_POINTER, [](VariableValue& x) { x.heap_id = 5; }), 1, REFUSED},
        {"pointer 0", make(TYPE_POINTER, [](VariableValue& x) { x.heap_id = 0; }), 0, REFUSED},
        {"object 7", make(TYPE_OBJECT, [](VariableValue& x) { x.heap_id = 7; }), 1, REFUSED},
        {"undefined", VariableRecord{}, 0, REFUSED},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_true(&c.value), c.is_true);
        if (c.condition == REFUSED) {
            EXPECT_NE(unwind_code([&] { condition_is_true(&c.value); }), 0);
        } else {
            // The start value is neither 0 nor 1, so a call that left without giving a result
            // could not pass as false.
            int32_t result = -1;
            EXPECT_EQ(unwind_code([&] { result = condition_is_true(&c.value); }), 0);
            EXPECT_EQ(result, c.condition);
        }
    }
    // Arrays (structures among them) and file-associated variables are not scalars.
    VariableRecord array = float_array({1});
    EXPECT_EQ(unwind_code([&] { is_true(&array); }), MC_MUST_BE_SCALAR);
    EXPECT_EQ(unwind_code([&] { condition_is_true(&array); }), MC_MUST_BE_SCALAR);
    free_variable_value(&array);
    TestStructure structure("x");
    EXPECT_EQ(unwind_code([&] { is_true(&structure.value); }), MC_MUST_BE_SCALAR);
    VariableRecord file_variable = int32_scalar(1);
    // The value 1 would be true on its own, so the refusal can come only from this flag.
    file_variable.flags = VAR_FILE_ASSOCIATED;
    EXPECT_EQ(unwind_code([&] { is_true(&file_variable); }), MC_MUST_BE_SCALAR);
}

}  // namespace
