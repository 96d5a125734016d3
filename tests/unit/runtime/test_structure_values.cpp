// Structure values: constructors, tag references (subscripted, nested, by
// index), stores with conversion and splitting, the structure builtins and
// structures over memory that external code owns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structure_values.h"
#include "core/vm/structure_instructions.h"
#include "core/builtins/structure_builtins.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "include/message_codes.h"
#include "include/record_handles.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::Fields;
using engine_test::field;
using engine_test::nested;
using engine_test::dimensions_of;
using engine_test::sym;
// The second argument of 1 asks for an entry even when the name is new, so tag("NOSUCH") still
// gives a usable entry and the refusal comes from the structure that lacks the tag, not from this
// helper.
TagNameEntry* tag(const char* text) { return tag_name_entry(sym(text), 1); }

// The message code an action unwinds with (0 when it returns).
template <typename Action> int32_t unwind_code(Action action) { return engine_test::fresh_unwind_code(action); }


VariableRecord scalar_int(int32_t v) { return engine_test::int_scalar(v); }
VariableRecord scalar_float(float v) { return engine_test::numeric_scalar(TYPE_FLOAT, v); }
// The array is built in a fresh temporary. A store that takes it as its value may consume it, so
// the store tests build a new one for each case.
VariableRecord* float_array(std::vector<int32_t> dims, std::vector<float> values) {
    return engine_test::fill_array(new_temporary(), TYPE_FLOAT, dims, values);
}
// A scalar comes back as a vector of one element, which lets the case tables compare scalar and
// array results in the same way. The data is read as float without a look at the type, so pass
// FLOAT values here.
std::vector<float> floats(const VariableRecord* v) {
    if (!(v->flags & VAR_ARRAY)) return {v->value.float_value};
    const ArrayDescriptor* d = v->value.array.descriptor;
    const float* p = static_cast<const float*>(d->data);
    return std::vector<float>(p, p + d->element_count);
}

// One step of a reference: a tag (or an index value) and its subscripts.
struct Step {
    // Null when the tag is chosen by index, and also in a step that just carries the subscripts of
    // the base.
    TagNameEntry* entry;
    std::vector<VariableRecord*> operands;   // in push order
    // Counts subscripts, not operands: a range is one subscript with two operands, so range() sets
    // 1 here while it pushes lo and hi.
    int32_t count = 0;                       // subscripts
    int32_t kinds = 0;
    // When set, it takes a stack slot of its own below the subscripts; open() pushes it first.
    VariableRecord* index = nullptr;         // tag chosen by index
};

// The number of references now open. begin_tag_reference raises it and the closing fetch or store
// lowers it again. An unwind in between skips the closing call, so the tests set it back to 0
// before they go on.
int32_t depth = 0;

// Opens a reference on the base and walks it through the steps, but leaves it open: read() closes
// it with a fetch and write() with a store. On the way it checks that each call consumed exactly
// the operands pushed for it.
void open(VariableRecord* base, const std::vector<Step>& steps, const Step& base_step = Step{nullptr, {}}) {
    int32_t used = 0;
    std::vector<VariableRecord*> stack = base_step.operands;
    // The callee gets the address of the topmost operand and finds the others below it. For
    // range(&one, &two) the pointer is at two and used must come back as 2. With no operands there
    // is no top, hence the null.
    begin_tag_reference(base, base_step.count, base_step.kinds, nullptr, stack.empty() ? nullptr : &stack.back(),
                        &used, 0, &depth);
    EXPECT_EQ(used, static_cast<int32_t>(stack.size()));
    for (const Step& s : steps) {
        std::vector<VariableRecord*> slots;
        // Order matters: the index value goes in before the subscripts, so that it lies deepest
        // among the slots of this step.
        if (s.index) slots.push_back(s.index);
        slots.insert(slots.end(), s.operands.begin(), s.operands.end());
        // s.entry is null for a tag chosen by index; the callee then takes the tag number from the
        // slots.
        next_tag_reference(s.entry, s.count, s.kinds, slots.empty() ? nullptr : &slots.back(), &used);
        EXPECT_EQ(used, static_cast<int32_t>(slots.size()));
    }
}
// Gives the value in a temporary, which the caller releases or leaves to the pool release at the
// end of the test. When a step unwinds, the fetch is not reached and depth stays raised.
VariableRecord* read(VariableRecord* base, const std::vector<Step>& steps, const Step& base_step = Step{nullptr, {}}) {
    open(base, steps, base_step);
    return fetch_tag_reference(&depth, 0);
}
// The store closes the reference. If the value is itself a temporary, take it as used up
// afterwards; the nested store into IN below shows this.
void write(VariableRecord* base, const std::vector<Step>& steps, VariableRecord* value,
           const Step& base_step = Step{nullptr, {}}) {
    open(base, steps, base_step);
    store_tag_reference(value, &depth);
}
// Both bounds are included: on the values 10, 11, 12 the range from 1 to 2 selects 11 and 12. The
// entry is null, so as it stands the step suits a base; at_range() adds the tag.
Step range(VariableRecord* lo, VariableRecord* hi) { return Step{nullptr, {lo, hi}, 1, SUBSCRIPT_RANGE}; }
Step at(TagNameEntry* e) { return Step{e, {}}; }
Step at_range(TagNameEntry* e, VariableRecord* lo, VariableRecord* hi) {
    Step s = range(lo, hi);
    s.entry = e;
    return s;
}

// The words of a constructor: tag-name entries (or the inheritance mark).
std::vector<uint8_t> words(const std::vector<TagNameEntry*>& entries) {
    std::vector<uint8_t> bytes(4 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        uint32_t w = entries[i] ? record_handle(entries[i]) : MAKE_STRUCTURE_INHERIT;
        // Copied with memcpy because the buffer is a plain byte vector and is not accessed as
        // 32-bit words.
        std::memcpy(bytes.data() + 4 * i, &w, 4);
    }
    return bytes;
}

// Gives the tests their dictionaries and a closed reference state. depth is shared by the whole
// file, so a reference left open by one test would otherwise count against the nesting limit of
// the next.
class StructureValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        create_global_dictionaries();
        depth = 0;
    }
    void TearDown() override { depth = 0; }
};

// The first construction defines SV_PT from the tag names and the types of the values. The later
// ones must then agree with that definition, whether they name the tags or go by position.
TEST_F(StructureValuesTest, ConstructorsDefineAndFillNamedStructures) {
    VariableRecord x = scalar_float(1.0f), y = scalar_float(2.0f);
    VariableRecord* values[] = {&x, &y};
    // The words follow the order of the values: the first names the tag for x, the second the tag
    // for y.
    std::vector<uint8_t> w = words({tag("X"), tag("Y")});
    VariableRecord* s = construct_structure(values, 2, sym("SV_PT"), 0, w.data(), 2);
    StructureDefinition* pt = s->value.array.structure;
    ASSERT_EQ(pt, dictionary_find_symbol(structure_definitions, sym("SV_PT")));
    EXPECT_EQ(pt->tag_count, 2);
    // A structure carries the array flag even when it has a single element, so is_array() alone
    // does not tell it from a numeric array. The scalar tag read from it below is a plain scalar.
    EXPECT_TRUE(is_array(s) && (s->flags & VAR_STRUCTURE));
    VariableRecord* got = read(s, {at(tag("Y"))});
    EXPECT_EQ(got->type, TYPE_FLOAT);
    EXPECT_FALSE(is_array(got));
    EXPECT_EQ(got->value.float_value, 2.0f);
    EXPECT_EQ(depth, 0);

    // Again by tag, by position with conversion, and by name alone.
    VariableRecord i3 = scalar_int(3), i4 = scalar_int(4);
    VariableRecord* ints[] = {&i3, &i4};
    // With no tag words the values are matched by position. The tags are FLOAT from the first
    // construction, so the integer 3 is stored in X as 3.0.
    VariableRecord* again = construct_structure(ints, 0, sym("SV_PT"), 0, nullptr, 2);
    EXPECT_EQ(again->value.array.structure, pt);
    EXPECT_EQ(read(again, {at(tag("X"))})->value.float_value, 3.0f);
    // With neither tags nor values the existing definition is enough, and the tags of the new
    // structure start at zero.
    VariableRecord* empty = construct_structure(nullptr, 0, sym("SV_PT"), 0, nullptr, 0);
    EXPECT_EQ(read(empty, {at(tag("Y"))})->value.float_value, 0.0f);

    // One refused construction. An empty name list means values by position; values says how many
    // entries of the shared array below are passed.
    struct Refusal {
        const char* what;
        std::vector<TagNameEntry*> names;
        int32_t values;
        int32_t code;
    };
    // Long enough for the largest case; a case with fewer values uses the front of it. The values
    // would fit the tags, so the refusals come from counts and names.
    VariableRecord* three[] = {&x, &y, &x};
    const Refusal refusals[] = {
        {"too few by position", {}, 1, MC_TAG_COUNT_MISMATCH},
        {"too many by position", {}, 3, MC_TAG_COUNT_MISMATCH},
        {"tags in another order", {tag("Y"), tag("X")}, 2, MC_TAG_MISMATCH},
        {"a repeated tag", {tag("X"), tag("X")}, 2, MC_TAG_MISMATCH},
        {"another tag count", {tag("X"), tag("Y"), tag("Z")}, 3, MC_TAG_COUNT_MISMATCH},
    };
    for (const Refusal& r : refusals) {
        std::vector<uint8_t> rw = words(r.names);
        EXPECT_EQ(unwind_code([&] {
                      construct_structure(three, static_cast<int32_t>(r.names.size()), sym("SV_PT"), 0, rw.data(),
                                          r.values);
                  }),
                  r.code)
            << r.what;
    }
    // Without tag words there is nothing to build a definition from, so the name has to be known
    // already.
    EXPECT_EQ(unwind_code([&] { construct_structure(values, 0, sym("SV_NOWHERE"), 0, nullptr, 2); }),
              MC_STRUCTURE_UNDEFINED);
    // An array value does not fit a scalar tag.
    VariableRecord* vector = float_array({2}, {1, 2});
    VariableRecord* mixed[] = {&x, vector};
    EXPECT_EQ(unwind_code([&] { construct_structure(mixed, 0, sym("SV_PT"), 0, nullptr, 2); }),
              MC_STRUCTURE_MISMATCH);
    // A named structure cannot hold an anonymous one.
    VariableRecord* loose_values[] = {&x};
    std::vector<uint8_t> lw = words({tag("A")});
    VariableRecord* loose = construct_structure(loose_values, 1, nullptr, 0, lw.data(), 1);
    VariableRecord* holder[] = {loose};
    EXPECT_EQ(unwind_code([&] { construct_structure(holder, 1, sym("SV_HOLDER"), 0, lw.data(), 1); }),
              MC_ANONYMOUS_STRUCTURE);
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
}

TEST_F(StructureValuesTest, AnonymousStructuresCountTheirUsers) {
    // Name entries outlive the structures that use them. Creating them before the memory count is
    // taken keeps them from looking like a leak at the end.
    tag("N");
    tag("INNER");
    int32_t before = memory_counters.bytes_in_use;
    {
        VariableRecord n = scalar_int(7);
        VariableRecord* inner_values[] = {&n};
        std::vector<uint8_t> iw = words({tag("N")});
        VariableRecord* inner = construct_structure(inner_values, 1, nullptr, 0, iw.data(), 1);
        StructureDefinition* inner_definition = inner->value.array.structure;
        // At this point the temporary that holds the structure is the one user of its definition.
        EXPECT_EQ(inner_definition->reference_count, 1);
        VariableRecord* outer_values[] = {inner};
        std::vector<uint8_t> ow = words({tag("INNER")});
        VariableRecord* outer = construct_structure(outer_values, 1, nullptr, 0, ow.data(), 1);
        // The inner temporary was released; the outer tag holds the definition.
        EXPECT_EQ(inner_definition->reference_count, 1);
        VariableRecord* got = read(outer, {at(tag("INNER")), at(tag("N"))});
        EXPECT_EQ(got->value.int32_value, 7);
        // Fetching a whole structure tag gives a second structure value on the same definition. It
        // counts as a user next to the tag of outer, which makes two.
        VariableRecord* whole = read(outer, {at(tag("INNER"))});
        EXPECT_EQ(whole->value.array.structure, inner_definition);
        EXPECT_EQ(inner_definition->reference_count, 2);
        release_temporary(whole);
        release_temporary(got);
        // The definition of outer goes with its last user, and that gives up the remaining
        // reference on the inner definition. The byte count can return to its start only if both
        // are freed.
        release_temporary(outer);
    }
    EXPECT_EQ(memory_counters.bytes_in_use, before);
}

TEST_F(StructureValuesTest, TagReadsFollowTheSelection) {
    FieldDims three{1, {3}};
    StructureDefinition* d = define_structure(
        "SV_SAMPLE", Fields{field("V", TYPE_FLOAT), field("W", TYPE_FLOAT, &three), field("S", TYPE_STRING)}.data());
    int32_t n = 3;
    VariableRecord* s = nullptr;
    char* data = static_cast<char*>(create_structure_variable(d, 1, &n, &s, 1));
    // The values tell where they came from: V of element e is 10 + e, and W[i] is 100 * (e + 1) +
    // i. So 201 can only be W[1] of element 1, and a wrong stride or offset shows up at once.
    for (int32_t e = 0; e < 3; ++e) {
        char* element = data + e * d->element_length;
        *reinterpret_cast<float*>(element + d->tags[0].offset) = 10.0f + e;
        for (int32_t i = 0; i < 3; ++i)
            reinterpret_cast<float*>(element + d->tags[1].offset)[i] = 100.0f * (e + 1) + i;
    }
    VariableRecord one = scalar_int(1), two = scalar_int(2), zero = scalar_int(0);
    // Zero dimensions ask for one single structure, in contrast to s, which is an array of three.
    VariableRecord* single = nullptr;
    create_structure_variable(d, 0, nullptr, &single, 1);
    *reinterpret_cast<float*>(static_cast<char*>(single->value.array.descriptor->data) + d->tags[0].offset) = 5;

    // One read: base_step selects elements of the base, steps lead to the tag. An empty dims list
    // stands for a scalar result.
    struct Case {
        const char* what;
        VariableRecord* base;
        Step base_step;
        std::vector<Step> steps;
        std::vector<float> values;
        std::vector<int32_t> dims;
    };
    // A single index drops the element dimension, while a range keeps it. An array tag of several
    // elements puts the dimensions of the tag first: W with 3 values over elements 0 to 1 gives 3
    // by 2, with the three values of element 0 ahead of those of element 1.
    const Case cases[] = {
        {"scalar tag of one structure", single, Step{nullptr, {}}, {at(tag("V"))}, {5}, {}},
        {"scalar tag of three", s, Step{nullptr, {}}, {at(tag("V"))}, {10, 11, 12}, {3}},
        {"selected elements", s, range(&one, &two), {at(tag("V"))}, {11, 12}, {2}},
        {"one selected element", s, Step{nullptr, {&one}, 1, SUBSCRIPT_INDEX}, {at(tag("V"))}, {11}, {}},
        {"array tag of one element", s, Step{nullptr, {&two}, 1, SUBSCRIPT_INDEX}, {at(tag("W"))},
         {300, 301, 302}, {3}},
        {"subscripted array tag", s, Step{nullptr, {&zero}, 1, SUBSCRIPT_INDEX}, {at_range(tag("W"), &one, &two)},
         {101, 102}, {2}},
        {"array tag of two elements", s, range(&zero, &one), {at(tag("W"))}, {100, 101, 102, 200, 201, 202},
         {3, 2}},
        {"tag by index", s, range(&one, &two), {Step{nullptr, {}, 0, 0, &zero}}, {11, 12}, {2}},
    };
    for (const Case& c : cases) {
        VariableRecord* got = read(c.base, c.steps, c.base_step);
        EXPECT_EQ(floats(got), c.values) << c.what;
        EXPECT_EQ(dimensions_of(got), c.dims) << c.what;
        EXPECT_EQ(depth, 0) << c.what;
    }
    // The structure has three tags, so indices 0 to 2 exist and 9 is refused.
    VariableRecord nine = scalar_int(9);
    EXPECT_EQ(unwind_code([&] { read(s, {Step{nullptr, {}, 0, 0, &nine}}); }), MC_TAG_INDEX_RANGE);
    // The refused read left its reference open; without the reset the next one would begin one
    // level deeper.
    depth = 0;
    EXPECT_EQ(unwind_code([&] { read(s, {at(tag("NOSUCH"))}); }), MC_NO_SUCH_TAG);
    depth = 0;
    // The first step succeeds and lands on a FLOAT, in which the second step can find no tags.
    EXPECT_EQ(unwind_code([&] { read(s, {at(tag("V")), at(tag("V"))}); }), MC_MUST_BE_STRUCTURE);
    depth = 0;
    // The same code is raised when the base itself is a plain integer.
    EXPECT_EQ(unwind_code([&] { read(&one, {at(tag("V"))}); }), MC_MUST_BE_STRUCTURE);
    depth = 0;

    // A fetched string is a copy of its own.
    VariableRecord text{};
    text.type = TYPE_STRING;
    string_set(&text.value.string, "kept");
    write(single, {at(tag("S"))}, &text);
    VariableRecord* copy = read(single, {at(tag("S"))});
    ASSERT_EQ(copy->type, TYPE_STRING);
    EXPECT_TRUE(copy->flags & VAR_DYNAMIC);
    // Changes the fetched text in place. If the copy shared its text with the tag, the second read
    // would give "Xept".
    copy->value.string.text[0] = 'X';
    VariableRecord* again = read(single, {at(tag("S"))});
    EXPECT_STREQ(again->value.string.text, "kept");
    // text is a local variable whose string was set by hand, so it is freed by hand; the pool
    // release below deals with temporaries.
    string_free(&text.value.string, 1);
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
}

// The table shows how a value is spread over the selected elements and which shapes are refused;
// after it come conversion, structure tags and read-only bases.
TEST_F(StructureValuesTest, StoresScatterIntoTheSelection) {
    FieldDims three{1, {3}};
    StructureDefinition* d =
        define_structure("SV_STORE", Fields{field("V", TYPE_FLOAT), field("W", TYPE_FLOAT, &three)}.data());
    VariableRecord zero = scalar_int(0), one = scalar_int(1), two = scalar_int(2);
    // One store into a new structure array of the given number of elements. The two after lists
    // hold the whole data, so they also catch writes outside the selection.
    struct Case {
        const char* what;
        int32_t elements;
        Step base_step;
        std::vector<Step> steps;
        std::vector<int32_t> value_dims;   // empty: the scalar 7
        std::vector<float> value;
        int32_t code;
        std::vector<float> v_after;        // tag V of every element
        std::vector<float> w_after;        // tag W of every element
    };
    // A scalar fills the whole selection. A value shaped like the tag is repeated in the selected
    // elements. One more dimension, equal to the number of elements, splits the value: 3 by 2
    // gives 1, 2, 3 to the first element and 4, 5, 6 to the second. A vector shorter than the
    // array tag of one element fills its start and leaves the rest alone, so 1, 2 into three zeros
    // gives 1, 2, 0.
    const Case cases[] = {
        {"scalar into a selected range", 3, range(&zero, &one), {at(tag("V"))}, {}, {7}, 0, {7, 7, 0},
         {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"two values into three selected", 3, range(&zero, &two), {at(tag("V"))}, {2}, {1, 2}, MC_STRUCTURE_MISMATCH,
         {0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"one value per selected element", 3, range(&one, &two), {at(tag("V"))}, {2}, {1, 2}, 0, {0, 1, 2},
         {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"vector into the array tag of two elements", 2, range(&zero, &one), {at(tag("W"))}, {3}, {1, 2, 3}, 0,
         {0, 0}, {1, 2, 3, 1, 2, 3}},
        {"3 by 2 split over two elements", 2, range(&zero, &one), {at(tag("W"))}, {3, 2}, {1, 2, 3, 4, 5, 6}, 0,
         {0, 0}, {1, 2, 3, 4, 5, 6}},
        {"3 by 3 over two elements", 2, range(&zero, &one), {at(tag("W"))}, {3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9},
         MC_STRUCTURE_MISMATCH, {0, 0}, {0, 0, 0, 0, 0, 0}},
        {"fewer values into an array tag", 1, Step{nullptr, {}}, {at(tag("W"))}, {2}, {1, 2}, 0, {0}, {1, 2, 0}},
        {"more values than the array tag", 1, Step{nullptr, {}}, {at(tag("W"))}, {4}, {1, 2, 3, 4},
         MC_STRUCTURE_MISMATCH, {0}, {0, 0, 0}},
        {"scalar into an array tag", 1, Step{nullptr, {}}, {at(tag("W"))}, {}, {7}, 0, {0}, {7, 7, 7}},
        {"subscripted array tag", 1, Step{nullptr, {}}, {at_range(tag("W"), &one, &two)}, {}, {7}, 0, {0}, {0, 7, 7}},
        {"array into a scalar tag", 1, Step{nullptr, {}}, {at(tag("V"))}, {1}, {1}, MC_MUST_BE_SCALAR, {0}, {0, 0, 0}},
        {"one value per element of the array", 2, Step{nullptr, {}}, {at(tag("V"))}, {2}, {4, 5}, 0, {4, 5},
         {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        VariableRecord* s = nullptr;
        // Made anew for each case and zero at the start, so a zero in the after lists means that
        // the place was not written.
        char* data = static_cast<char*>(create_structure_variable(d, 1, &c.elements, &s, 1));
        VariableRecord scalar = scalar_float(7);
        VariableRecord* value = c.value_dims.empty() ? &scalar : float_array(c.value_dims, c.value);
        // An earlier case may have been refused halfway through its reference.
        depth = 0;
        // The lists for refused cases hold zeros throughout: the shapes must be checked before the
        // first value is written, so that a refusal leaves no partial store.
        EXPECT_EQ(unwind_code([&] { write(s, c.steps, value, c.base_step); }), c.code) << c.what;
        std::vector<float> v, w;
        // Looks at the memory directly instead of through read(), so that an error in the fetch
        // cannot hide one in the store.
        for (int32_t e = 0; e < c.elements; ++e) {
            char* element = data + e * d->element_length;
            v.push_back(*reinterpret_cast<float*>(element + d->tags[0].offset));
            for (int32_t i = 0; i < 3; ++i) w.push_back(reinterpret_cast<float*>(element + d->tags[1].offset)[i]);
        }
        EXPECT_EQ(v, c.v_after) << c.what;
        EXPECT_EQ(w, c.w_after) << c.what;
    }
    depth = 0;

    // Conversion to the tag's type; a structure tag takes only its own definition.
    VariableRecord* s = nullptr;
    create_structure_variable(d, 0, nullptr, &s, 1);
    VariableRecord i9 = scalar_int(9);
    // V is FLOAT, so the integer is converted on its way in and reads back as 9.0.
    write(s, {at(tag("V"))}, &i9);
    EXPECT_EQ(read(s, {at(tag("V"))})->value.float_value, 9.0f);
    StructureDefinition* outer = define_structure("SV_OUTER", Fields{nested("IN", d)}.data());
    VariableRecord* o = nullptr;
    create_structure_variable(outer, 0, nullptr, &o, 1);
    // s must not be used after this line. Its contents live on as the copy inside o, which the
    // next read reaches through both tags.
    write(o, {at(tag("IN"))}, s);   // the temporary value is released
    EXPECT_EQ(read(o, {at(tag("IN")), at(tag("V"))})->value.float_value, 9.0f);
    EXPECT_EQ(unwind_code([&] { write(o, {at(tag("IN"))}, &i9); }), MC_STRUCTURE_MISMATCH);
    depth = 0;

    // A read-only base refuses every store.
    int32_t used = 0;
    // The 1 before the depth pointer marks the base as read-only. Opening the reference and
    // stepping through it still work; the refusal comes with the store. The integer was accepted
    // by the same kind of tag above, so its type is not the reason.
    begin_tag_reference(o, 0, 0, nullptr, nullptr, &used, 1, &depth);
    next_tag_reference(tag("IN"), 0, 0, nullptr, &used);
    next_tag_reference(tag("V"), 0, 0, nullptr, &used);
    EXPECT_EQ(unwind_code([&] { store_tag_reference(&i9, &depth); }), MC_READ_ONLY);
    depth = 0;
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
}

TEST_F(StructureValuesTest, ReferencesNestToTheirLimits) {
    // Nine levels: L1 holds L2 in tag N, ..., L9 holds the integer V.
    StructureDefinition* level = define_structure("SV_LEVEL9", Fields{field("V", TYPE_INT32)}.data());
    // Built from the inside out, because a nested field needs the finished definition of the level
    // below. After the loop, level is L1.
    for (int32_t i = 8; i >= 1; --i) {
        std::string name = "SV_LEVEL" + std::to_string(i);
        level = define_structure(name.c_str(), Fields{nested("N", level)}.data());
    }
    VariableRecord* base = nullptr;
    create_structure_variable(level, 0, nullptr, &base, 1);
    // Eight steps through N lead from L1 to L9, and the ninth, V, reaches the integer. Nine steps
    // are therefore still allowed.
    std::vector<Step> eight(8, at(tag("N")));
    std::vector<Step> nine = eight;
    nine.push_back(at(tag("V")));
    EXPECT_EQ(read(base, nine)->value.int32_value, 0);
    std::vector<Step> ten = nine;
    // V is an integer, so a tenth step would fail in any case. That the nesting code is reported
    // shows that the limit is checked before the type.
    ten.push_back(at(tag("V")));
    EXPECT_EQ(unwind_code([&] { read(base, ten); }), MC_TAG_NESTING_TOO_DEEP);
    depth = 0;

    int32_t used = 0;
    // A different limit from the one above: this is the number of references open at once, not the
    // steps within one. Each begin without a fetch adds a level.
    for (int32_t i = 0; i < TAG_REFERENCE_LIMIT; ++i) begin_tag_reference(base, 0, 0, nullptr, nullptr, &used, 0, &depth);
    EXPECT_EQ(depth, 4);
    // The fifth is refused without being counted: the four fetches that follow bring depth exactly
    // to 0.
    EXPECT_EQ(unwind_code([&] { begin_tag_reference(base, 0, 0, nullptr, nullptr, &used, 0, &depth); }),
              MC_TAG_NESTING_TOO_DEEP);
    for (int32_t i = 0; i < TAG_REFERENCE_LIMIT; ++i) {
        // Applies to the innermost open reference. The fetch after it closes that one, and the
        // next round continues with the reference around it, so the four are closed in reverse
        // order.
        next_tag_reference(tag("N"), 0, 0, nullptr, &used);
        release_temporary(fetch_tag_reference(&depth, 0));
    }
    EXPECT_EQ(depth, 0);
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
}

TEST_F(StructureValuesTest, TagCountAndNames) {
    VariableRecord x = scalar_float(1), b{};
    b.type = TYPE_BYTE;
    VariableRecord* values[] = {&x, &b};
    std::vector<uint8_t> w = words({tag("FIRST"), tag("SECOND")});
    VariableRecord* named = construct_structure(values, 2, sym("SV_COUNTED"), 0, w.data(), 2);
    // The same tags and values as named, but without a name; it differs in what the STRUCTURE_NAME
    // keyword returns.
    VariableRecord* loose = construct_structure(values, 2, nullptr, 0, w.data(), 2);
    // Keyword lists hold one null-terminated string per argument, and an empty one marks a
    // positional argument. Here the first argument is positional and the second belongs to LENGTH.
    const char length_keyword[] = "\0LENGTH";
    VariableRecord on = scalar_int(1);

    VariableRecord* count_args[] = {named};
    EXPECT_EQ(tag_count_builtin(1, count_args, nullptr)->value.int32_value, 2);
    VariableRecord* length_args[] = {named, &on};
    // FIRST takes bytes 0 to 3 and SECOND byte 4. The 5 bytes are rounded up to the 4-byte unit of
    // the float, which gives 8.
    EXPECT_EQ(tag_count_builtin(2, length_args, length_keyword)->value.int32_value, 8);
    VariableRecord* plain_args[] = {&x};
    // A value that is not a structure has 0 tags and is no error here, whereas the name list
    // refuses the same argument below.
    EXPECT_EQ(tag_count_builtin(1, plain_args, nullptr)->value.int32_value, 0);

    VariableRecord* names = tag_name_list_builtin(1, count_args, nullptr);
    ASSERT_TRUE(is_array(names));
    auto* texts = static_cast<StringDescriptor*>(names->value.array.descriptor->data);
    ASSERT_EQ(names->value.array.descriptor->element_count, 2);
    EXPECT_STREQ(texts[0].text, "FIRST");
    EXPECT_STREQ(texts[1].text, "SECOND");
    // The strings point at texts they do not own, so releasing the array must leave those texts
    // alone.
    EXPECT_EQ(texts[0].owned, 0);
    const char name_keyword[] = "\0STRUCTURE_NAME";
    VariableRecord* name_args[] = {named, &on};
    // With the keyword set the result is one scalar string, not the array of tag names.
    EXPECT_STREQ(tag_name_list_builtin(2, name_args, name_keyword)->value.string.text, "SV_COUNTED");
    VariableRecord* loose_args[] = {loose, &on};
    EXPECT_EQ(tag_name_list_builtin(2, loose_args, name_keyword)->value.string.length, 0);
    EXPECT_EQ(unwind_code([&] { tag_name_list_builtin(1, plain_args, nullptr); }), MC_MUST_BE_STRUCTURE);
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
}

// The text belongs to the symbol and the record merely points at it, so these values need no
// string_free.
VariableRecord string_value(const char* text) {
    VariableRecord r{};
    r.type = TYPE_STRING;
    string_point_at_symbol(&r.value.string, sym(text));
    return r;
}

TEST_F(StructureValuesTest, BuildingStructuresFromNamesValuesAndStructures) {
    VariableRecord a_name = string_value("a"), b_name = string_value("B");
    VariableRecord one = scalar_int(1), half = scalar_float(0.5f);
    VariableRecord* built = nullptr;
    {
        // Names and values alternate. The lower-case name is converted, so the tag is found as A
        // below.
        VariableRecord* args[] = {&a_name, &one, &b_name, &half};
        built = build_structure_builtin(4, args, nullptr);
    }
    StructureDefinition* d = built->value.array.structure;
    ASSERT_TRUE(is_anonymous_structure(d));
    ASSERT_EQ(d->tag_count, 2);
    EXPECT_STREQ(d->tags[0].name_entry->name->text, "A");
    EXPECT_EQ(read(built, {at(tag("B"))})->value.float_value, 0.5f);

    // A string array names several tags; a structure adds its tags and data;
    // NAME names the result.
    VariableRecord* pair = new_temporary();
    pair->type = TYPE_STRING;
    int32_t two = 2;
    ArrayDescriptor* pd = create_array(1, &two, pair, sizeof(StringDescriptor));
    auto* pair_texts = static_cast<StringDescriptor*>(pd->data);
    string_point_at_symbol(&pair_texts[0], sym("C"));
    string_point_at_symbol(&pair_texts[1], sym("D"));
    VariableRecord c_value = scalar_int(3), d_value = scalar_int(4);
    VariableRecord name = string_value("sv_built");
    {
        // pair names two tags and so takes the two values after it; built then adds its own A and
        // B, which makes four tags. The builder leaves built usable, as the later calls rely on
        // it.
        VariableRecord* args[] = {pair, &c_value, &d_value, built, &name};
        // Four empty entries for the four positional arguments, then NAME for the fifth.
        const char keywords[] = "\0\0\0\0NAME";
        VariableRecord* result = build_structure_builtin(5, args, keywords);
        StructureDefinition* rd = result->value.array.structure;
        ASSERT_NE(rd->name, nullptr);
        EXPECT_STREQ(rd->name->text, "SV_BUILT");
        ASSERT_EQ(rd->tag_count, 4);
        EXPECT_EQ(read(result, {at(tag("D"))})->value.int32_value, 4);
        EXPECT_EQ(read(result, {at(tag("A"))})->value.int32_value, 1);
        EXPECT_EQ(read(result, {at(tag("B"))})->value.float_value, 0.5f);
    }
    // REMOVE drops tags by index.
    {
        // Index 0 is tag A, so B alone remains.
        VariableRecord drop = scalar_int(0);
        VariableRecord* args[] = {built, &drop};
        const char keywords[] = "\0REMOVE";
        VariableRecord* result = build_structure_builtin(2, args, keywords);
        ASSERT_EQ(result->value.array.structure->tag_count, 1);
        EXPECT_EQ(read(result, {at(tag("B"))})->value.float_value, 0.5f);
    }
    VariableRecord empty = string_value("");
    VariableRecord nine = scalar_int(9);
    struct Refusal {
        const char* what;
        std::vector<VariableRecord*> args;
        const char* keywords;
        int32_t code;
    };
    const char remove_last[] = "\0REMOVE";
    // Names both tags of built, in descending order, so that removing them would leave a structure
    // without tags.
    VariableRecord* both = new_temporary();
    both->type = TYPE_INT32;
    ArrayDescriptor* bd = create_array(1, &two, both, 4);
    static_cast<int32_t*>(bd->data)[0] = 1;
    static_cast<int32_t*>(bd->data)[1] = 0;
    const Refusal refusals[] = {
        {"a tag also in the structure", {&a_name, &one, built}, nullptr, MC_TAG_MISMATCH},
        {"a name without its value", {&a_name, &one, &b_name}, nullptr, MC_WRONG_ARGUMENT_COUNT},
        {"an empty name", {&empty, &one}, nullptr, MC_EMPTY_STRING},
        {"neither a name nor a structure", {&one}, nullptr, MC_STRUCTURE_CONVERSION},
        {"an index out of range", {built, &nine}, remove_last, MC_TAG_INDEX_RANGE},
        {"every tag removed", {built, both}, remove_last, MC_TAG_COUNT_MISMATCH},
    };
    for (const Refusal& r : refusals) {
        std::vector<VariableRecord*> args = r.args;
        EXPECT_EQ(unwind_code([&] {
                      // The mark encloses whatever the builder puts on the cleanup stack. It is
                      // released on both paths, so that a refused call leaves no entries behind
                      // for the next case.
                      cleanup_stack(CLEANUP_PUSH_MARK);
                      try {
                          build_structure_builtin(static_cast<int32_t>(args.size()), args.data(), r.keywords);
                      } catch (UnwindSignal&) {
                          cleanup_stack(CLEANUP_RELEASE_MARK);
                          // Thrown on after the cleanup, because unwind_code has to see the signal
                          // to report its code.
                          throw;
                      }
                      cleanup_stack(CLEANUP_RELEASE_MARK);
                  }),
                  r.code)
            << r.what;
    }
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
}

TEST_F(StructureValuesTest, BuiltTagsFromStructuresStayWithinTheElement) {
    // D (8 bytes) then B (1 byte): B's source extent runs to the element end
    // (8 bytes); the new structure of B alone is one byte long.
    StructureDefinition* source = define_structure("SV_WIDE", Fields{field("D", TYPE_DOUBLE), field("B", TYPE_BYTE)}.data());
    VariableRecord* s = nullptr;
    char* data = static_cast<char*>(create_structure_variable(source, 0, nullptr, &s, 1));
    // Fills the padding after B as well. D takes bytes 0 to 7 and B sits at 8 in an element of 16,
    // so a copy by extent would move 8 bytes into a result that has room for one.
    std::memset(data, 0x5a, static_cast<size_t>(source->element_length));
    VariableRecord drop = scalar_int(0);
    VariableRecord* args[] = {s, &drop};
    const char keywords[] = "\0REMOVE";
    VariableRecord* result = build_structure_builtin(2, args, keywords);
    ASSERT_EQ(result->value.array.structure->element_length, 1);
    EXPECT_EQ(*static_cast<uint8_t*>(result->value.array.descriptor->data), 0x5a);
    // Both guards of the result are intact: releasing it raises nothing.
    EXPECT_EQ(unwind_code([&] { release_temporary(result); }), 0);
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
}

TEST_F(StructureValuesTest, ExternalDataUnderAnExistingNameMustMatchIt) {
    FieldDims four{1, {4}};
    Fields layout{field("ID", TYPE_INT32), field("SAMPLES", TYPE_FLOAT, &four)};
    // Has the same layout as the field list: id at offset 0 and four floats from offset 4. The
    // structure reads this memory in place, so the two must agree.
    struct Record {
        int32_t id;
        float samples[4];
    } record{12, {1, 2, 3, 4}};
    VariableRecord variable{};
    structure_over_caller_data("sv_external", &record, layout.data(), &variable);
    ASSERT_EQ(variable.type, TYPE_STRUCTURE);
    // The descriptor holds the caller's own address; nothing was copied. The record therefore has
    // to outlive the variables made over it.
    EXPECT_EQ(variable.value.array.descriptor->data, &record);
    EXPECT_EQ(read(&variable, {at(tag("ID"))})->value.int32_value, 12);
    // The same list again is accepted.
    VariableRecord same{};
    // The name differs just in case from the first call and leads to the same definition.
    structure_over_caller_data("SV_EXTERNAL", &record, layout.data(), &same);
    EXPECT_EQ(same.value.array.structure, variable.value.array.structure);

    FieldDims five{1, {5}};
    struct Case {
        const char* what;
        Fields fields;
        int32_t code;
    };
    // Each list departs from the registered one in a single respect. A wrong number of tags has
    // its own code; name, type and shape share the mismatch code.
    const Case cases[] = {
        {"a tag fewer", Fields{field("ID", TYPE_INT32)}, MC_TAG_COUNT_MISMATCH},
        {"another name", Fields{field("ID", TYPE_INT32), field("VALUES", TYPE_FLOAT, &four)}, MC_TAG_MISMATCH},
        {"another type", Fields{field("ID", TYPE_INT32), field("SAMPLES", TYPE_DOUBLE, &four)}, MC_TAG_MISMATCH},
        {"another shape", Fields{field("ID", TYPE_INT32), field("SAMPLES", TYPE_FLOAT, &five)}, MC_TAG_MISMATCH},
        {"a scalar for the array", Fields{field("ID", TYPE_INT32), field("SAMPLES", TYPE_FLOAT)}, MC_TAG_MISMATCH},
    };
    // Created ahead of the memory count, since the entry stays after the refused call that
    // mentions it.
    tag("VALUES");
    int32_t before = memory_counters.bytes_in_use;
    for (const Case& c : cases) {
        VariableRecord other{};
        EXPECT_EQ(unwind_code([&] { structure_over_caller_data("SV_EXTERNAL", &record, c.fields.data(), &other); }),
                  c.code)
            << c.what;
        // A refusal must leave the caller's variable as it was, without a half-built structure in
        // it.
        EXPECT_EQ(other.type, TYPE_UNDEFINED) << c.what;
    }
    EXPECT_EQ(memory_counters.bytes_in_use, before);
    // Both variables are locals and not temporaries, so the pool release does not reach them.
    free_variable_value(&variable);
    free_variable_value(&same);
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
}

TEST_F(StructureValuesTest, ElementServices) {
    StructureDefinition* d =
        define_structure("SV_ELEMENT", Fields{field("NAME", TYPE_STRING), field("VALUE", TYPE_DOUBLE)}.data());
    VariableRecord* source = nullptr;
    char* from = static_cast<char*>(create_structure_variable(d, 0, nullptr, &source, 1));
    string_set(reinterpret_cast<StringDescriptor*>(from + d->tags[0].offset), "alpha");
    *reinterpret_cast<double*>(from + d->tags[1].offset) = 2.5;
    int32_t two = 2;
    VariableRecord* target = nullptr;
    char* to = static_cast<char*>(create_structure_variable(d, 1, &two, &target, 1));
    // The destination is given as an address: one element length past the start is the second
    // element of target.
    assign_structure_element(target, source, to + d->element_length, nullptr);
    auto* copied = reinterpret_cast<StringDescriptor*>(to + d->element_length + d->tags[0].offset);
    EXPECT_STREQ(copied->text, "alpha");
    // The texts are equal but lie at different addresses, so either structure can be released
    // without harm to the other.
    EXPECT_NE(copied->text, reinterpret_cast<StringDescriptor*>(from + d->tags[0].offset)->text);
    // The roles are swapped: an array of two structures cannot be the value for one element.
    EXPECT_EQ(unwind_code([&] { assign_structure_element(source, target, from, nullptr); }), MC_MUST_BE_SCALAR);
    VariableRecord other = scalar_int(1);
    EXPECT_EQ(unwind_code([&] { assign_structure_element(target, &other, to, nullptr); }), MC_STRUCTURE_MISMATCH);

    // Starts as an arbitrary non-null pointer, so that the check below proves the call sets it to
    // null for a scalar tag.
    ArrayDescriptor* descriptor = reinterpret_cast<ArrayDescriptor*>(1);
    void* value = structure_tag_data(source, "value", TYPE_DOUBLE, 1, &descriptor);
    // The result points into the structure itself, so writing through it would change the tag.
    EXPECT_EQ(value, from + d->tags[1].offset);
    EXPECT_EQ(descriptor, nullptr);
    EXPECT_EQ(unwind_code([&] { structure_tag_data(source, "VALUE", TYPE_FLOAT, 1, nullptr); }), MC_TAG_MISMATCH);
    // A type of 0 skips the type check and leaves the element count to be tested: a scalar tag has
    // one element where two are asked for.
    EXPECT_EQ(unwind_code([&] { structure_tag_data(source, "VALUE", 0, 2, nullptr); }), MC_TOO_FEW_ELEMENTS);
    EXPECT_EQ(unwind_code([&] { structure_tag_data(source, "NONE", 0, 0, nullptr); }), MC_NO_SUCH_TAG);
    EXPECT_EQ(unwind_code([&] { structure_tag_data(&other, "VALUE", 0, 0, nullptr); }), MC_MUST_BE_STRUCTURE);

    VariableRecord* name = structure_tag_value(source, tag("NAME"));
    EXPECT_STREQ(name->value.string.text, "alpha");
    // structure_tag_value takes no depth argument and must leave this file's counter untouched.
    EXPECT_EQ(depth, 0);
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
}

}  // namespace
