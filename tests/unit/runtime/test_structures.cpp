// Structure definitions: building from field lists, alignment, inheritance,
// redefinition, the definer procedure, release of anonymous definitions and
// the strings inside structure data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/runtime/strings.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/frames.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::Fields;
using engine_test::field;
using engine_test::nested;
using engine_test::sym;

// The message code an action unwinds with (0 when it returns).
template <typename Action> int32_t unwind_code(Action action) { return engine_test::fresh_unwind_code(action); }

// A field that inherits: the name is empty and the address of the definition travels in the type
// slot, which the flag tells the builder to read as a pointer. The tags of that definition are
// then inserted at this place in the list.
FieldSpec part(StructureDefinition* definition) {
    return FieldSpec{"", nullptr, reinterpret_cast<uintptr_t>(definition), FIELD_INHERITED};
}

// Collected in tag order, so that a whole layout can be compared in one check.
std::vector<int32_t> offsets(const StructureDefinition* d) {
    std::vector<int32_t> result;
    for (int32_t t = 0; t < d->tag_count; ++t) result.push_back(d->tags[t].offset);
    return result;
}

std::vector<std::string> tag_names_of(const StructureDefinition* d) {
    std::vector<std::string> result;
    for (int32_t t = 0; t < d->tag_count; ++t) result.push_back(d->tags[t].name_entry->name->text);
    return result;
}

// Needs just the dictionaries. Tests that run routines use the session fixture below instead.
class StructuresTest : public ::testing::Test {
protected:
    void SetUp() override { create_global_dictionaries(); }
};

// Definer procedures are real routine files in the session's routine path.
class StructureDefinerTest : public engine_test::SessionTest {};

TEST_F(StructuresTest, LayoutFollowsTheAlignmentUnits) {
    // Holds one 16-bit integer, so it is 2 bytes long with an alignment unit of 2; the last two
    // cases nest it.
    StructureDefinition* two_bytes = define_structure(nullptr, Fields{field("A", TYPE_INT16)}.data());
    FieldDims three{1, {3}};
    struct Case {
        const char* what;
        Fields fields;
        std::vector<int32_t> offsets;
        int32_t length;
    };
    // A tag starts at the next multiple of its unit, and the length is rounded up to the largest
    // unit in the structure. Double then byte ends at 9 and becomes 16. Three nested structures of
    // 2 bytes after a byte start at 2 and end at 8. Bytes alone need no padding.
    const Case cases[] = {
        {"byte then double", Fields{field("B", TYPE_BYTE), field("D", TYPE_DOUBLE)}, {0, 8}, 16},
        {"double then byte", Fields{field("D", TYPE_DOUBLE), field("B", TYPE_BYTE)}, {0, 8}, 16},
        {"bytes only", Fields{field("A", TYPE_BYTE), field("B", TYPE_BYTE), field("C", TYPE_BYTE)}, {0, 1, 2}, 3},
        {"byte then int16", Fields{field("B", TYPE_BYTE), field("I", TYPE_INT16)}, {0, 2}, 4},
        {"int32 then byte", Fields{field("L", TYPE_INT32), field("B", TYPE_BYTE)}, {0, 4}, 8},
        {"byte then string", Fields{field("B", TYPE_BYTE), field("S", TYPE_STRING)}, {0, 8}, 24},
        {"byte then complex", Fields{field("B", TYPE_BYTE), field("C", TYPE_COMPLEX)}, {0, 8}, 16},
        {"byte then pointer", Fields{field("B", TYPE_BYTE), field("P", TYPE_POINTER)}, {0, 4}, 8},
        {"byte then int32 array", Fields{field("B", TYPE_BYTE), field("V", TYPE_INT32, &three)}, {0, 4}, 16},
        {"byte then nested of unit 2", Fields{field("B", TYPE_BYTE), nested("N", two_bytes)}, {0, 2}, 4},
        {"byte then 3 nested of unit 2", Fields{field("B", TYPE_BYTE), nested("N", two_bytes, &three)}, {0, 2}, 8},
    };
    for (const Case& c : cases) {
        StructureDefinition* d = define_structure(nullptr, c.fields.data());
        EXPECT_EQ(offsets(d), c.offsets) << c.what;
        EXPECT_EQ(d->element_length, c.length) << c.what;
        // Anonymous definitions are counted, and this gives up the reference that the test got
        // from define_structure.
        release_structure_definition(d);
    }
    // Released after the loop, because the field lists of the last two cases refer to it by
    // address.
    release_structure_definition(two_bytes);
}

TEST_F(StructuresTest, NamedDefinitionsAreFoundByNameAndTag) {
    FieldDims shape{2, {2, 3}};
    StructureDefinition* d = define_structure(
        "st_point", Fields{field("x", TYPE_FLOAT), field("y", TYPE_FLOAT), field("grid", TYPE_INT16, &shape)}.data());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, sym("ST_POINT"));
    EXPECT_EQ(dictionary_find_symbol(structure_definitions, sym("ST_POINT")), d);
    EXPECT_EQ(tag_names_of(d), (std::vector<std::string>{"X", "Y", "GRID"}));
    // Two floats of 4 bytes and six 16-bit integers of 2 bytes: 4 + 4 + 12 = 20, already a
    // multiple of 4.
    EXPECT_EQ(d->element_length, 20);
    const ArrayDescriptor* grid = d->tags[2].declaration.value.array.descriptor;
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(d->tags[2].declaration.flags & VAR_ARRAY);
    EXPECT_EQ(grid->element_count, 6);
    EXPECT_EQ(grid->data_bytes, 12);
    EXPECT_EQ(grid->dimension_count, 2);

    // Tags of named definitions are chained from their name entries.
    TagNameEntry* y = tag_name_entry(sym("Y"), 0);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(find_structure_tag(d, y), &d->tags[1]);

    VariableRecord* record = nullptr;
    // The offset is returned and the declaration of the tag comes back through the pointer; the
    // lower-case name is accepted.
    EXPECT_EQ(structure_tag_offset(d, "y", MSG_CONTINUE, &record), 4);
    EXPECT_EQ(record, &d->tags[1].declaration);
    // With MSG_CONTINUE the failure is recorded as the last message and the call returns -1. With
    // MSG_ERROR, at the end of this test, the same failure unwinds.
    EXPECT_EQ(structure_tag_offset(d, "nosuchtag", MSG_CONTINUE, &record), -1);
    EXPECT_EQ(last_message_state.last_code, MC_NO_SUCH_TAG);
    EXPECT_EQ(structure_tag_at(d, 2, MSG_CONTINUE, &record), 8);
    // The three tags have indices 0 to 2, so 3 and -1 are the nearest values outside the range.
    EXPECT_EQ(structure_tag_at(d, 3, MSG_CONTINUE, &record), -1);
    EXPECT_EQ(structure_tag_at(d, -1, MSG_CONTINUE, &record), -1);
    EXPECT_EQ(unwind_code([&] { structure_tag_offset(d, "Z", MSG_ERROR, nullptr); }), MC_NO_SUCH_TAG);
}

TEST_F(StructuresTest, RedefinitionReturnsTheFirstDefinition) {
    StructureDefinition* first = define_structure("ST_ONCE", Fields{field("A", TYPE_INT32)}.data());
    StructureDefinition* again = define_structure("ST_ONCE", Fields{field("A", TYPE_INT32)}.data());
    // Neither the different fields nor the lower-case name matter: the existing definition is
    // returned unchanged and without an error. Callers that need their layout to match must
    // compare it themselves.
    StructureDefinition* other =
        define_structure("st_once", Fields{field("B", TYPE_STRING), field("C", TYPE_DOUBLE)}.data());
    EXPECT_EQ(again, first);
    EXPECT_EQ(other, first);
    EXPECT_EQ(first->tag_count, 1);
    EXPECT_EQ(tag_names_of(first), std::vector<std::string>{"A"});
    EXPECT_EQ(first->element_length, 4);

    // Declared definitions: a different non-zero tag count is refused.
    EXPECT_EQ(find_or_create_structure_definition(sym("ST_ONCE"), 2), nullptr);
    EXPECT_EQ(find_or_create_structure_definition(sym("ST_ONCE"), 1), first);
    StructureDefinition* declared = find_or_create_structure_definition(sym("ST_DECLARED"), 3);
    ASSERT_NE(declared, nullptr);
    // The requested 3 is not stored. The count stays 0 until the tags are defined, which is why
    // the later request for 5 does not conflict.
    EXPECT_EQ(declared->tag_count, 0);
    EXPECT_EQ(declared->element_length, 0);
    EXPECT_EQ(find_or_create_structure_definition(sym("ST_DECLARED"), 5), declared);
}

TEST_F(StructuresTest, InheritedPartsGiveClassesWithSuperclassesInOrder) {
    StructureDefinition* a = define_structure("ST_PARENT_A", Fields{field("AX", TYPE_BYTE)}.data());
    StructureDefinition* b = define_structure("ST_PARENT_B", Fields{field("BY", TYPE_DOUBLE)}.data());
    FieldDims two{1, {2}};
    StructureDefinition* loose = define_structure(nullptr, Fields{field("LV", TYPE_INT32, &two)}.data());
    // AX is at 0 and BY is aligned to 8. LV takes 16 to 23 and CZ starts at 24. The end at 26 is
    // rounded up to the 8-byte unit of BY, which gives 32.
    StructureDefinition* child =
        define_structure("ST_CHILD", Fields{part(a), part(b), part(loose), field("CZ", TYPE_INT16)}.data());
    EXPECT_EQ(tag_names_of(child), (std::vector<std::string>{"AX", "BY", "LV", "CZ"}));
    EXPECT_EQ(offsets(child), (std::vector<int32_t>{0, 8, 16, 24}));
    EXPECT_EQ(child->element_length, 32);
    // The inherited tags are copies that belong to the child and do not lead back to the parents.
    for (int32_t t = 0; t < child->tag_count; ++t) EXPECT_EQ(child->tags[t].owner, child);
    // A tag from an anonymous part has its own descriptor; the part may go.
    EXPECT_NE(child->tags[2].declaration.value.array.descriptor, loose->tags[0].declaration.value.array.descriptor);
    release_structure_definition(loose);
    EXPECT_EQ(child->tags[2].declaration.value.array.descriptor->element_count, 2);

    ASSERT_NE(child->class_record, nullptr);
    // Three parts were inherited, but the anonymous one has no name to record; it adds its tags
    // and no superclass.
    ASSERT_EQ(child->class_record->superclass_count, 2);
    EXPECT_EQ(child->class_record->superclass_names[0], a->name);
    EXPECT_EQ(child->class_record->superclass_names[1], b->name);
    // Serving as a parent also gives a definition its class record, here with no superclasses of
    // its own.
    ASSERT_NE(a->class_record, nullptr);
    ASSERT_NE(b->class_record, nullptr);
    EXPECT_EQ(a->class_record->superclass_count, 0);
    // A tag of a parent's name now also names the child's tag.
    EXPECT_EQ(find_structure_tag(child, tag_name_entry(sym("AX"), 0)), &child->tags[0]);
    EXPECT_EQ(find_structure_tag(a, tag_name_entry(sym("AX"), 0)), &a->tags[0]);
}

TEST_F(StructureDefinerTest, TheDefinerProcedureDefinesAMissingStructure) {
    using engine_test::occurrences;
    write("st_lazy__define.pro", "pro st_lazy__define\n  print, 'defining st_lazy'\n  s = {st_lazy, v: 0L}\nend\n");
    // The structure is not in the dictionary yet, so the lookup runs the procedure named after it
    // and then looks again.
    StructureDefinition* lazy = find_named_structure(sym("ST_LAZY"));
    ASSERT_NE(lazy, nullptr);
    EXPECT_EQ(occurrences(output, "defining st_lazy"), 1);
    EXPECT_EQ(find_named_structure(sym("ST_LAZY")), lazy);
    EXPECT_EQ(occurrences(output, "defining st_lazy"), 1) << "defined once, the definer runs once";
    EXPECT_EQ(lazy->tag_count, 1);

    // A definer that does not define its structure.
    write("st_never__define.pro", "pro st_never__define\n  x = 1\nend\n");
    EXPECT_EQ(unwind_code([] { find_named_structure(sym("ST_NEVER")); }), MC_STRUCTURE_UNDEFINED);

    // A definer that does not exist, and one that fails: the structure is
    // reported undefined after the definer's own error, and the statement
    // that asked for it fails back to the main level.
    write("st_broken__define.pro", "pro st_broken__define\n  x = st_no_such_value + 1\nend\n");
    run_lines({"s = {st_nowhere}"});
    EXPECT_NE(output.find("Structure type is not defined: ST_NOWHERE"), std::string::npos) << output;
    EXPECT_EQ(current_frame, main_level_frame);
    run_lines({"s = {st_broken}"});
    const size_t undefined_value = output.find("Variable is undefined: ST_NO_SUCH_VALUE");
    EXPECT_NE(undefined_value, std::string::npos) << output;
    EXPECT_GT(output.find("Structure type is not defined: ST_BROKEN"), undefined_value) << output;
    EXPECT_EQ(current_frame, main_level_frame);

    // While the definer runs, asking for its structure does not call it again.
    write("st_self__define.pro", "pro st_self__define\n  print, 'defining st_self'\nend\n");
    // Setting the flag by hand makes the lookup treat the definer as already running. It then
    // reports the structure undefined, and the print statement must leave no output.
    RoutineHeader* definer = find_or_create_routine(sym("ST_SELF__DEFINE"), user_procedures);
    definer->flags |= ROUTINE_RESTORED_ENTRIES;
    EXPECT_EQ(unwind_code([] { find_named_structure(sym("ST_SELF")); }), MC_STRUCTURE_UNDEFINED);
    EXPECT_EQ(occurrences(output, "defining st_self"), 0);
    // Undone so that the routine is back in its normal state for whatever follows in the session.
    definer->flags &= ~static_cast<uint32_t>(ROUTINE_RESTORED_ENTRIES);

    // A field of type 0 takes the definition of its own name.
    write("st_inner__define.pro", "pro st_inner__define\n  s = {st_inner, q: 0d}\nend\n");
    // The lookup for ST_INNER runs its definer in the middle of this definition. Its tag q is a
    // double, so the nested structure has unit 8 and goes to offset 8 after the byte.
    StructureDefinition* outer =
        define_structure("ST_OUTER", Fields{field("B", TYPE_BYTE), field("ST_INNER", 0)}.data());
    EXPECT_EQ(outer->tags[1].declaration.value.array.structure, find_named_structure(sym("ST_INNER")));
    EXPECT_EQ(outer->tags[1].offset, 8);
}

TEST_F(StructuresTest, AnonymousDefinitionsGoWithTheirLastUser) {
    // Name entries stay when definitions go, so they are created before the memory count.
    for (const char* name : {"S", "N", "IN"}) tag_name_entry(sym(name), 1);
    int32_t before = memory_counters.bytes_in_use;
    StructureDefinition* inner = define_structure(nullptr, Fields{field("S", TYPE_STRING)}.data());
    StructureDefinition* outer =
        define_structure(nullptr, Fields{field("N", TYPE_INT32), nested("IN", inner)}.data());
    // One reference belongs to this test and one to the IN tag of outer.
    EXPECT_EQ(inner->reference_count, 2);
    release_structure_definition(inner);   // the outer tag keeps it
    VariableRecord* variable = nullptr;
    void* data = create_structure_variable(outer, 0, nullptr, &variable, 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(outer->reference_count, 2);
    release_structure_definition(outer);   // the variable is the last user
    EXPECT_EQ(outer->reference_count, 1);
    // Ends a chain: the variable gives up outer, and outer with its IN tag gives up inner. The
    // byte count returns to its start only if both definitions and the data are freed.
    release_temporary(variable);
    EXPECT_EQ(memory_counters.bytes_in_use, before);
}

TEST_F(StructuresTest, CopiesOwnTheirStringsAndReleaseFreesThem) {
    StructureDefinition* inner = define_structure(nullptr, Fields{field("T", TYPE_STRING)}.data());
    FieldDims two{1, {2}};
    StructureDefinition* d = define_structure(
        nullptr, Fields{field("S", TYPE_STRING), field("N", TYPE_INT32), nested("IN", inner, &two)}.data());
    // The IN tag keeps the definition alive, which is why inner may still be used for its element
    // length further down.
    release_structure_definition(inner);
    sym("SHARED_TEXT");
    // Taken after the definition and the symbol exist, so the balance covers the data and its
    // strings alone.
    int32_t before = memory_counters.bytes_in_use;

    VariableRecord* source = nullptr;
    const int32_t elements = 2;
    char* data = static_cast<char*>(create_structure_variable(d, 1, &elements, &source, 1));
    const int32_t length = d->element_length;
    // Gives each element three texts of its own: S and the T of both nested structures.
    for (int32_t e = 0; e < 2; ++e) {
        char* element = data + e * length;
        string_set(reinterpret_cast<StringDescriptor*>(element + d->tags[0].offset), e ? "second" : "first");
        *reinterpret_cast<int32_t*>(element + d->tags[1].offset) = 10 + e;
        for (int32_t i = 0; i < 2; ++i)
            string_set(reinterpret_cast<StringDescriptor*>(element + d->tags[2].offset + i * inner->element_length),
                       "inner");
    }
    // A shared (unowned) text stays shared in the copy.
    StringDescriptor* shared = reinterpret_cast<StringDescriptor*>(data + length + d->tags[2].offset);
    // The text set in the loop is freed first; pointing the descriptor elsewhere without this
    // would lose it.
    string_free(shared, 1);
    string_point_at_symbol(shared, sym("SHARED_TEXT"));

    // A plain buffer that knows nothing of the strings in it, so their release is a separate step
    // below.
    std::vector<char> copy(static_cast<size_t>(2 * length));
    copy_structure_data(source, data, copy.data());
    for (int32_t e = 0; e < 2; ++e) {
        auto* original = reinterpret_cast<StringDescriptor*>(data + e * length + d->tags[0].offset);
        auto* copied = reinterpret_cast<StringDescriptor*>(copy.data() + e * length + d->tags[0].offset);
        EXPECT_STREQ(copied->text, original->text);
        EXPECT_NE(copied->text, original->text);
        EXPECT_EQ(*reinterpret_cast<int32_t*>(copy.data() + e * length + d->tags[1].offset), 10 + e);
        auto* inner_original = reinterpret_cast<StringDescriptor*>(data + e * length + d->tags[2].offset);
        auto* inner_copied = reinterpret_cast<StringDescriptor*>(copy.data() + e * length + d->tags[2].offset);
        // Element 1 holds the shared text in its first nested structure, and there the copy must
        // use the same address. Element 0 has an owned text in that place and must get a new one.
        if (e == 1) {
            EXPECT_EQ(inner_copied->text, inner_original->text);
            EXPECT_EQ(inner_copied->owned, 0);
        } else {
            EXPECT_NE(inner_copied->text, inner_original->text);
        }
        EXPECT_STREQ(inner_copied->text, inner_original->text);
    }
    // Frees the texts that the copy owns and passes over the shared one. Without it the byte count
    // below would not return to its start.
    release_structure_strings(d, copy.data(), 2);
    release_temporary(source);
    EXPECT_EQ(memory_counters.bytes_in_use, before);
    // Comes after the memory check because the definition was already counted in the first
    // reading.
    release_structure_definition(d);
}

TEST_F(StructuresTest, DuplicateTagsAreFoundWithoutChangingNames) {
    TagNameEntry* a = tag_name_entry(sym("DUP_A"), 1);
    TagNameEntry* b = tag_name_entry(sym("DUP_B"), 1);
    TagNameEntry* c = tag_name_entry(sym("DUP_C"), 1);
    struct Case {
        std::vector<TagNameEntry*> entries;
        int32_t duplicate;
    };
    // The result is the position of the first entry that repeats an earlier one: in a, b, c, b, a
    // that is the second b at 3. The entry at 0 has nothing before it, so 0 is free to mean no
    // duplicates.
    const Case cases[] = {
        {{a, b, c}, 0}, {{a, b, a}, 2}, {{a, a}, 1}, {{a, b, c, b, a}, 3}, {{a}, 0},
    };
    for (const Case& k : cases) {
        std::vector<TagNameEntry*> entries = k.entries;
        EXPECT_EQ(find_duplicate_tag(entries.data(), static_cast<int32_t>(entries.size())), k.duplicate);
        // The names are 5 characters long. A search that marked visited entries through their
        // lengths and did not restore them would be caught here.
        for (TagNameEntry* e : {a, b, c}) EXPECT_EQ(e->name->length, 5);
    }
}

std::string listed;
// Collects output in listed, taking exactly length characters and turning the end-of-line flag
// into a newline, so that tests can search for line ends.
void listing_sink(int32_t flags, const char* text, int32_t length) {
    listed.append(text, length);
    if (flags & OUT_END_LINE) listed += '\n';
}

TEST_F(StructuresTest, ListingShowsTagsWithShapesOrValues) {
    FieldDims three{1, {3}};
    StructureDefinition* d = define_structure(
        "ST_LISTED", Fields{field("COUNT", TYPE_INT32), field("A_RATHER_LONG_TAG_NAME", TYPE_FLOAT, &three)}.data());
    // The buffer is shared by the file, so text from an earlier use is dropped before the listing.
    listed.clear();
    push_output_sink(listing_sink, 0, 1);
    print_structure_definition(d, nullptr, "");
    // Covers the 16 bytes of the structure: 42 is COUNT, and the zeros after it read as the three
    // floats. Without data the listing shows shapes, with data it shows values.
    int32_t value[5] = {42, 0, 0, 0, 0};
    print_structure_definition(d, value, "");
    // Pairs with the push above; otherwise later output would keep going to this sink.
    pop_output_sink();
    EXPECT_NE(listed.find("** Structure ST_LISTED, 2 tags, length=16:"), std::string::npos) << listed;
    // The newline straight after the name shows that a long name gets a line to itself, with its
    // description on the next.
    EXPECT_NE(listed.find("A_RATHER_LONG_TAG_NAME\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Array[3]"), std::string::npos) << listed;
    EXPECT_NE(listed.find("42"), std::string::npos) << listed;
}

}  // namespace
