// The walk over every holder of values, as the relocation of code strings
// uses it: a text that lies in a routine's code and is held anywhere gets
// its own copy before the code goes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/code_strings.h"
#include "core/runtime/heap.h"
#include "core/runtime/memory.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/value_walker.h"
#include "core/compiler/emit.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"

namespace {

Symbol* sym(const char* text) { return intern_name(text, 0, INTERN_FOLD, MSG_ERROR); }

// Sets up the global tables the walk goes through. The frame pointer is saved because the test
// aims it at a local CallFrame; the restore in TearDown also covers a failed ASSERT, which leaves
// the test early and would otherwise leave a dangling pointer.
class ValueWalkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        create_global_dictionaries();
        intern_fixed_names();
        register_system_variables();
        heap_initialise();
        saved_frame = current_frame;
    }
    void TearDown() override { current_frame = saved_frame; }
    CallFrame* saved_frame = nullptr;
};

TEST_F(ValueWalkerTest, EveryHolderKindGetsItsOwnCopyOfCodeTexts) {
    RoutineHeader* r = find_or_create_routine(sym("VW_RELOCATED"), user_procedures);
    ASSERT_NE(new_routine_block(r, 0, MSG_ERROR), nullptr);
    const char* words[] = {"local", "common", "system", "heap", "tag", "element"};
    std::vector<char*> in_code;
    for (const char* word : words) {
        // The result is the instruction's offset from r->code; adding PUSH_STRING_TEXT reaches the
        // characters inside it. The addresses collected hold as long as the block does not move,
        // so all words must fit into the block as it stands.
        int32_t at = emit_push_string(word, static_cast<int32_t>(std::strlen(word)), 0, r);
        in_code.push_back(reinterpret_cast<char*>(r->code + at + PUSH_STRING_TEXT));
    }
    // Builds a descriptor that borrows the text from the code: owned is 0 and no copy is made. The
    // index is the position in words, so 0 is "local" and 5 is "element".
    auto code_text = [&](int32_t i) {
        return StringDescriptor{static_cast<uint16_t>(std::strlen(words[i])), 0, in_code[i]};
    };
    // The bounds are taken before the relocation because the block is released before the checks
    // need them.
    const uint8_t* low = r->block;
    const uint8_t* high = r->block + routine_own_code_length(r);
    static char outside[] = "outside";

    // Keeps a pointer to the descriptor in its holder, not a copy, so the final loop sees what the
    // relocation wrote there.
    struct Held {
        const char* holder;
        StringDescriptor* string;
        const char* text;
    };
    std::vector<Held> held;

    // A local of a running call, with a string array beside it whose
    // second element comes from the code.
    static StringDescriptor array_data[3];
    // Three kinds of element side by side: a shared text outside the code, which must stay as it
    // is, one inside the code, and an empty one with a null pointer that the walk has to pass
    // over.
    array_data[0] = {7, 0, outside};
    array_data[1] = code_text(5);
    array_data[2] = {0, 0, nullptr};
    static ArrayDescriptor array_shape{};
    array_shape.element_count = 3;
    array_shape.dimension_count = 1;
    array_shape.data = array_data;
    VariableRecord locals[2]{};
    // Neither local starts with VAR_DYNAMIC, so finding the bit later shows that the relocation
    // set it.
    locals[0].type = TYPE_STRING;
    locals[0].value.string = code_text(0);
    locals[1].type = TYPE_STRING;
    locals[1].flags = VAR_ARRAY;
    locals[1].value.array.descriptor = &array_shape;
    CallFrame running{};
    running.locals = locals;
    running.local_count = 2;
    current_frame = &running;
    held.push_back({"frame local", &locals[0].value.string, "local"});
    held.push_back({"string array element", &array_data[1], "element"});

    // A common-block variable, and beside it a structure array whose string
    // sits in a nested structure tag: { number, inner { label } }.
    CommonBlock* block = find_or_create_common(sym("VW_RELOC_BLOCK"), 2, 1);
    ASSERT_NE(block, nullptr);
    block->variables[0].type = TYPE_STRING;
    block->variables[0].value.string = code_text(1);
    held.push_back({"common block", &block->variables[0].value.string, "common"});

    // The tags lie directly behind the definition, hence raw storage sized for the header plus the
    // tags. Being static it starts as zeros, so fields not set below are zero.
    alignas(StructureDefinition) static uint8_t inner_space[sizeof(StructureDefinition) + sizeof(StructureTag)];
    auto* inner = reinterpret_cast<StructureDefinition*>(inner_space);
    inner->tag_count = 1;
    inner->element_length = sizeof(StringDescriptor);
    inner->tags[0].offset = 0;
    inner->tags[0].declaration.type = TYPE_STRING;
    alignas(StructureDefinition) static uint8_t outer_space[sizeof(StructureDefinition) + 2 * sizeof(StructureTag)];
    auto* outer = reinterpret_cast<StructureDefinition*>(outer_space);
    outer->tag_count = 2;
    // The integer takes bytes 0 to 3, 4 to 7 are padding, and the nested string starts at 8.
    // Element below must mirror this layout, because the walk goes by these offsets.
    outer->element_length = 8 + sizeof(StringDescriptor);
    outer->tags[0].offset = 0;
    outer->tags[0].declaration.type = TYPE_INT32;
    outer->tags[1].offset = 8;
    outer->tags[1].declaration.type = TYPE_STRUCTURE;
    outer->tags[1].declaration.flags = VAR_ARRAY | VAR_STRUCTURE;
    outer->tags[1].declaration.value.array.structure = inner;
    struct Element {
        int32_t number;
        int32_t spare;
        StringDescriptor label;
    };
    static_assert(sizeof(Element) == 8 + sizeof(StringDescriptor));
    static Element elements[2];
    // Both elements borrow the same text from the code, which gives the later check for separate
    // copies its meaning.
    elements[0] = {1, 0, code_text(4)};
    elements[1] = {2, 0, code_text(4)};
    static ArrayDescriptor structure_shape{};
    // element_size and data_bytes stay zero; the step from one element to the next is described by
    // outer->element_length.
    structure_shape.element_count = 2;
    structure_shape.data = elements;
    VariableRecord* structure = &block->variables[1];
    structure->type = TYPE_STRUCTURE;
    structure->flags = VAR_ARRAY | VAR_STRUCTURE;
    structure->value.array.descriptor = &structure_shape;
    structure->value.array.structure = outer;
    held.push_back({"structure tag, element 0", &elements[0].label, "tag"});
    held.push_back({"structure tag, element 1", &elements[1].label, "tag"});

    // The storage of a system variable.
    VariableRecord first{};
    first.type = TYPE_STRING;
    first.value.string = {1, 0, outside};
    SystemVariable* system = define_system_variable("!VW_CODE_TEXT", &first, 0, nullptr);
    ASSERT_NE(system, nullptr);
    auto* stored = static_cast<StringDescriptor*>(system->storage);
    // The definition may have made its own copy of the first value, so it is freed before the
    // descriptor is overwritten.
    string_free(stored, 1);
    *stored = code_text(2);
    held.push_back({"system variable", stored, "system"});

    // The value of a heap variable.
    VariableRecord nothing{};
    HeapEntry* entry = heap_new_entry(TYPE_POINTER, &nothing, 1, MSG_ERROR);
    ASSERT_NE(entry, nullptr);
    HeapId id = entry->id;
    entry->value.type = TYPE_STRING;
    entry->value.value.string = code_text(3);
    held.push_back({"heap variable", &entry->value.value.string, "heap"});

    // Must run while the code is still readable, since the copies are made from it.
    relocate_code_strings(r);
    current_frame = saved_frame;
    // A holder that was missed would now read 0xAA bytes instead of a text that merely looks
    // right.
    std::memset(r->block, 0xAA, static_cast<size_t>(r->code_length));   // the old code is gone
    release_block(r->block, nullptr, MSG_CONTINUE);
    // The block was released by hand, so the record must drop its pointers and its ownership bit,
    // or it would still refer to freed memory.
    r->block = nullptr;
    r->code = nullptr;
    r->area_top = nullptr;
    r->code_length = 0;
    r->flags &= ~ROUTINE_OWNS_BLOCK;

    for (const Held& h : held) {
        SCOPED_TRACE(h.holder);
        auto* at = reinterpret_cast<const uint8_t*>(h.string->text);
        // The copies were made while the old block was still allocated, so none of them can lie at
        // its addresses by reuse.
        EXPECT_FALSE(at >= low && at < high);
        EXPECT_EQ(h.string->owned, 1);
        EXPECT_EQ(std::string(h.string->text, static_cast<size_t>(h.string->length)), h.text);
    }
    EXPECT_NE(elements[0].label.text, elements[1].label.text);   // each element its own copy
    EXPECT_EQ(array_data[0].text, outside);                      // shared texts stay shared
    EXPECT_EQ(array_data[0].owned, 0);
    // A string variable or string array that now owns text gains the dynamic bit; a structure
    // array does not, although its strings are owned as well.
    EXPECT_TRUE(locals[0].flags & VAR_DYNAMIC);
    EXPECT_TRUE(locals[1].flags & VAR_DYNAMIC);
    EXPECT_FALSE(structure->flags & VAR_DYNAMIC);
    EXPECT_EQ(relocation_low, nullptr);

    for (const Held& h : held) string_free(h.string, 1);
    *stored = StringDescriptor{0, 0, nullptr};
    // The records are blanked instead of freed: their descriptors are static objects, not
    // allocated blocks.
    locals[0] = locals[1] = VariableRecord{};
    block->variables[0] = block->variables[1] = VariableRecord{};
    entry->value = VariableRecord{};
    heap_free_entry(id, nullptr, 0);
}

}  // namespace
