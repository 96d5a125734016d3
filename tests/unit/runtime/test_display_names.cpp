// Display names of variable records, and variables found by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/heap.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/display_names.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

namespace {

VariableRecord temporary_of(uint8_t type) {
    VariableRecord v{};
    v.type = type;
    v.flags = VAR_TEMPORARY;
    return v;
}

VariableRecord int16_temporary(int16_t value) {
    VariableRecord v = temporary_of(TYPE_INT16);
    v.value.int16_value = value;
    return v;
}

VariableRecord string_temporary(const char* text) {
    VariableRecord v = temporary_of(TYPE_STRING);
    v.value.string.length = static_cast<uint16_t>(std::strlen(text));
    v.value.string.text = const_cast<char*>(text);
    return v;
}

// One call frame running one routine whose name area is a plain buffer.
struct FakeFrame {
    RoutineHeader routine{};
    alignas(8) uint8_t area[1024]{};
    int32_t area_used = 0;
    VariableRecord locals[8]{};
    alignas(CallFrame) unsigned char frame_bytes[sizeof(CallFrame) + 8 * sizeof(VariableRecord*)]{};
    CallFrame* frame() { return reinterpret_cast<CallFrame*>(frame_bytes); }
};

// Adds an entry at the head of the fake routine's chain (order does not
// matter to the lookups tested here).
void add_entry(FakeFrame& f, const char* name, CommonBlock* block, int32_t slot_index) {
    f.area_used += NAME_ENTRY_SIZE;
    int32_t offset = f.area_used;
    NameEntry* e = name_entry_at(&f.routine, offset);
    e->name = intern_name(name, 0, 0, MSG_ERROR);
    e->block = block;
    e->slot = slot_index * VARIABLE_SLOT_SIZE;
    e->next = f.routine.name_chain;
    f.routine.name_chain = offset;
}

class DisplayNameTest : public testing::Test {
protected:
    void SetUp() override {
        frame_.routine.area_top = frame_.area + sizeof frame_.area;
        frame_.routine.name = intern_name("FAKE_ROUTINE", 0, 0, MSG_ERROR);
        frame_.frame()->routine = &frame_.routine;
        frame_.frame()->locals = frame_.locals;
        saved_frame_ = current_frame;
        saved_depth_ = frame_stack_depth;
        current_frame = nullptr;   // no routine is running
        frame_stack_depth = 0;
    }
    void TearDown() override {
        current_frame = saved_frame_;
        frame_stack_depth = saved_depth_;
    }
    // The fake frame becomes the only one.
    void run_fake_frame() {
        current_frame = frame_.frame();
        frame_stack_depth = 1;
    }
    CallFrame* saved_frame_ = nullptr;
    int32_t saved_depth_ = 0;
    FakeFrame frame_;
};

}  // namespace

TEST_F(DisplayNameTest, ExpressionTextDescribesValues) {
    VariableRecord byte_v = temporary_of(TYPE_BYTE);
    byte_v.value.byte_value = 200;
    VariableRecord long_v = temporary_of(TYPE_INT32);
    long_v.value.int32_value = -123456;
    VariableRecord float_v = temporary_of(TYPE_FLOAT);
    float_v.value.float_value = 1.5f;
    VariableRecord double_v = temporary_of(TYPE_DOUBLE);
    double_v.value.double_value = -0.25;
    VariableRecord complex_v = temporary_of(TYPE_COMPLEX);
    complex_v.value.complex_value = {1.0f, -2.0f};
    VariableRecord undefined_v = temporary_of(TYPE_UNDEFINED);

    ArrayDescriptor d{};
    d.dimension_count = 2;
    d.dimensions[0] = 3;
    d.dimensions[1] = 4;
    VariableRecord array_v = temporary_of(TYPE_FLOAT);
    array_v.flags |= VAR_ARRAY;
    array_v.value.array.descriptor = &d;
    VariableRecord file_v = temporary_of(TYPE_INT32);
    file_v.flags |= VAR_FILE_ASSOCIATED | VAR_ARRAY;
    file_v.value.array.descriptor = &d;
    VariableRecord constant_v = int16_temporary(5);
    constant_v.flags = VAR_CONSTANT;

    struct Case {
        const VariableRecord* variable;
        const char* expected;
    } cases[] = {
        {&byte_v, "[BYTE (200)]"},
        {&long_v, "[LONG (-123456)]"},
        {&float_v, "[FLOAT (1.50000)]"},
        {&double_v, "[DOUBLE (-0.25000000)]"},
        {&complex_v, "[COMPLEX ((1.00000,-2.00000))]"},
        {&undefined_v, "[UNDEFINED]"},
        {&array_v, "[FLOAT array[3, 4]]"},
        {&file_v, "[LONG file]"},
        {&constant_v, "[INT (5)]"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(expression_text(c.variable), c.expected);
        EXPECT_STREQ(variable_display_name(c.variable), c.expected);
    }
}

TEST_F(DisplayNameTest, StringTemporaryShowsAtMostTwentyCharacters) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"abcdefghijklmnopqrstuvwxy", "[STRING ('abcdefghijklmnopqrst...)]"},   // 25
        {"abcdefghijklmnopqrstu", "[STRING ('abcdefghijklmnopqrst...)]"},       // 21
        {"abcdefghijklmnopqrst", "[STRING ('abcdefghijklmnopqrst')]"},          // 20
        {"", "[STRING ('')]"},
    };
    for (const Case& c : cases) {
        VariableRecord v = string_temporary(c.text);
        EXPECT_STREQ(expression_text(&v), c.expected) << c.text;
    }
    // The text itself is not touched.
    char text[] = "abcdefghijklmnopqrstuvwxy";
    VariableRecord v = string_temporary(text);
    expression_text(&v);
    EXPECT_STREQ(text, "abcdefghijklmnopqrstuvwxy");
}

TEST_F(DisplayNameTest, ThreeNamesInOneMessageStayDistinct) {
    VariableRecord a = int16_temporary(1);
    VariableRecord b = int16_temporary(22);
    VariableRecord c = string_temporary("three");
    char message[256];
    std::snprintf(message, sizeof message, "%s + %s -> %s", variable_display_name(&a),
                  variable_display_name(&b), variable_display_name(&c));
    EXPECT_STREQ(message, "[INT (1)] + [INT (22)] -> [STRING ('three')]");

    // The buffers rotate through three and then come back.
    char* first = next_name_buffer();
    char* second = next_name_buffer();
    char* third = next_name_buffer();
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);
    EXPECT_EQ(next_name_buffer(), first);
}

TEST_F(DisplayNameTest, CommonBlockNamesAreShortenedToFit) {
    struct Case {
        int name_length;
        int block_length;
        bool name_cut;
        bool block_cut;
    } cases[] = {
        {1, 5, false, false},
        {127, 126, false, false},   // 255 characters with the separator: fits
        {127, 127, true, false},    // 256: the name (the longer or equal one) is cut
        {200, 200, true, true},
        {260, 3, true, false},
        {3, 260, false, true},
        {1000, 1000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name_length << " + " << c.block_length);
        std::string name(c.name_length, 'N');
        std::string block(c.block_length, 'B');
        char buffer[NAME_BUFFER_SIZE];
        std::string shown = common_variable_name(buffer, name.c_str(), c.name_length,
                                                 block.c_str(), c.block_length);
        EXPECT_LE(shown.size(), static_cast<size_t>(NAME_BUFFER_SIZE - 1));
        size_t separator = shown.find(COMMON_NAME_SEPARATOR);
        ASSERT_NE(separator, std::string::npos);
        std::string left = shown.substr(0, separator);
        std::string right = shown.substr(separator + 2);
        auto ends_with_ellipsis = [](const std::string& s) {
            return s.size() >= 3 && s.compare(s.size() - 3, 3, NAME_ELLIPSIS) == 0;
        };
        EXPECT_EQ(ends_with_ellipsis(left), c.name_cut);
        EXPECT_EQ(ends_with_ellipsis(right), c.block_cut);
        size_t kept_name = left.size() - (c.name_cut ? 3 : 0);
        size_t kept_block = right.size() - (c.block_cut ? 3 : 0);
        EXPECT_EQ(left.substr(0, kept_name), std::string(kept_name, 'N'));
        EXPECT_EQ(right.substr(0, kept_block), std::string(kept_block, 'B'));
        if (c.name_cut || c.block_cut) {
            EXPECT_EQ(kept_name + kept_block, 247u);
        } else {
            EXPECT_EQ(shown, name + "::" + block);
        }
    }
    // The 200 + 200 case: each name loses at most half at a time.
    char buffer[NAME_BUFFER_SIZE];
    std::string n(200, 'N'), b(200, 'B');
    std::string shown = common_variable_name(buffer, n.c_str(), 200, b.c_str(), 200);
    EXPECT_EQ(shown, std::string(100, 'N') + "...::" + std::string(147, 'B') + "...");
}

TEST_F(DisplayNameTest, RoutineVariablesAreNamedThroughTheFrame) {
    run_fake_frame();
    CommonBlock* block = new CommonBlock{};
    block->name = intern_name(std::string(200, 'C').c_str(), 0, 0, MSG_ERROR);
    VariableRecord block_variables[2]{};
    block->variables = block_variables;
    block->variable_count = 2;

    VariableRecord callers_variable{};
    frame_.routine.parameter_count = 1;
    frame_.routine.variable_count = 3;
    frame_.frame()->parameters[0] = &callers_variable;   // passed by reference
    add_entry(frame_, "ARG", nullptr, 0);
    add_entry(frame_, "LOCAL_X", nullptr, 2);
    add_entry(frame_, "SHARED", block, 1);
    add_entry(frame_, std::string(200, 'V').c_str(), block, 0);

    EXPECT_STREQ(variable_display_name(&frame_.locals[2]), "LOCAL_X");
    EXPECT_STREQ(variable_display_name(&callers_variable), "ARG");
    EXPECT_EQ(std::string(variable_display_name(&block_variables[1])),
              "SHARED::" + std::string(200, 'C'));
    std::string long_name = variable_display_name(&block_variables[0]);
    EXPECT_EQ(long_name, std::string(100, 'V') + "...::" + std::string(147, 'C') + "...");

    NameEntry* entry = find_variable_name_entry(&frame_.locals[2], nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name->text, "LOCAL_X");
    EXPECT_EQ(name_entry_variable(entry, nullptr), &frame_.locals[2]);

    // Records the routine does not know, and temporaries, have no entry.
    VariableRecord stranger{};
    VariableRecord temporary = int16_temporary(3);
    EXPECT_EQ(find_variable_name_entry(&stranger, nullptr), nullptr);
    EXPECT_EQ(find_variable_name_entry(&temporary, nullptr), nullptr);
    EXPECT_STREQ(variable_display_name(&stranger), "(unnamed variable)");
    delete block;
}

namespace {
// Real records (without storage), since they stay in the global table
// where every walk over the system variables meets them.
using FakeSystemVariable = SystemVariable;
}  // namespace

TEST_F(DisplayNameTest, SystemAndHeapVariablesAreNamed) {
    create_global_dictionaries();

    static FakeSystemVariable writable{intern_name("!TEST_SETTING", 0, 0, MSG_ERROR), 0, {}, nullptr, nullptr, nullptr};
    static FakeSystemVariable read_only{intern_name("!TEST_FIXED", 0, 0, MSG_ERROR), 0, {}, nullptr, nullptr, nullptr};
    writable.declaration.type = TYPE_INT32;
    read_only.declaration.type = TYPE_DOUBLE;
    read_only.declaration.flags = VAR_CONSTANT;
    dictionary_add_symbol(system_variables, writable.name, &writable, MSG_ERROR);
    dictionary_add_symbol(system_variables, read_only.name, &read_only, MSG_ERROR);

    EXPECT_STREQ(variable_display_name(&writable.declaration), "!TEST_SETTING");
    EXPECT_STREQ(variable_display_name(&read_only.declaration), "!TEST_FIXED");
    HeapEntry* heap = heap_new_entry(TYPE_POINTER, nullptr, 0, MSG_ERROR);
    EXPECT_EQ(std::string(variable_display_name(&heap->value)),
              "<pointer " + std::to_string(heap->id) + ">");
    heap_free_entry(heap->id, nullptr, 0);

    VariableRecord pointer = temporary_of(TYPE_POINTER);
    pointer.value.heap_id = 12;
    VariableRecord object = temporary_of(TYPE_OBJECT);
    object.value.heap_id = 3;
    EXPECT_STREQ(expression_text(&pointer), "[POINTER (<pointer 12>)]");
    EXPECT_STREQ(expression_text(&object), "[OBJECT (<object 3>)]");

    // A temporary copy of a system variable's value is described, not named.
    VariableRecord copy = temporary_of(TYPE_INT32);
    EXPECT_STREQ(variable_display_name(&copy), "[LONG (0)]");
}

TEST_F(DisplayNameTest, BadTypeCodeIsAnInternalError) {
    VariableRecord bad = temporary_of(TYPE_INT16);
    bad.type = 12;
    RecoveryScope scope("display name test");
    EXPECT_THROW(expression_text(&bad), UnwindSignal);
}

TEST_F(DisplayNameTest, LookupByNameNeedsARunningRoutine) {
    // No frame services: nothing is found, and a lookup without creation
    // of a name never seen interns nothing.
    const char* fresh = "never_typed_variable_k9";
    EXPECT_EQ(find_variable_by_name(fresh, 0), nullptr);
    EXPECT_EQ(intern_name(fresh, 0, INTERN_FOLD | INTERN_LOOKUP_ONLY, MSG_ERROR), nullptr);
    EXPECT_EQ(main_level_variable_lookup(fresh), nullptr);
    EXPECT_EQ(intern_name(fresh, 0, INTERN_LOOKUP_ONLY, MSG_ERROR), nullptr);
}
