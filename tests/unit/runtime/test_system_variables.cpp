// System variables: the static table, reading and assignment with their
// checks and conversions, the hooks over the graphics state, user-defined
// system variables and the listing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/runtime/code_strings.h"
#include "core/runtime/console_output.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/builtins/system_variable_builtins.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/session/command_input.h"
#include "core/compiler/emit.h"
#include "core/vm/executor.h"
#include "core/vm/math_errors.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// The buffer is shared by the whole test program, so the listing test clears it before capturing
// into it. The reference only shortens the name.
std::string& listed = engine_test::captured_output;

// The message code an action unwinds with (0 when it returns).
template <typename Action> int32_t unwind_code(Action action) { return engine_test::fresh_unwind_code(action); }

// These makers return records by value, so a test can build one inside a call to store() without
// keeping a variable for it.
VariableRecord scalar_int16(int16_t v) { return engine_test::int_scalar(v, TYPE_INT16); }
VariableRecord scalar_int32(int32_t v) { return engine_test::int_scalar(v); }
VariableRecord scalar_float(float v) { return engine_test::numeric_scalar(TYPE_FLOAT, v); }
VariableRecord scalar_double(double v) { return engine_test::numeric_scalar(TYPE_DOUBLE, v); }
VariableRecord scalar_string(const char* text) { return engine_test::string_scalar(text); }
// A float vector owning its data (free with free_variable_value).
VariableRecord float_vector(std::vector<float> values) {
    VariableRecord r{};
    engine_test::fill_array(&r, TYPE_FLOAT, values);
    return r;
}
// The cast does not look at the type. The record must hold a TYPE_FLOAT array, since other element
// types would be read as the wrong bits.
const float* float_data(VariableRecord* v) {
    return static_cast<const float*>(v->value.array.descriptor->data);
}

// EXPECT_NE is used because ASSERT_NE needs a function returning void. A missing name is therefore
// reported with its text, but the null pointer still goes back to the caller.
SystemVariable* sysvar(const char* name) {
    SystemVariable* v = find_system_variable(name);
    EXPECT_NE(v, nullptr) << name;
    return v;
}

// The record is copied but array data behind its descriptor is not, so whoever made an array value
// still frees it after the call, as the !ORDER store does with its one-element vector.
void store(const char* name, VariableRecord value) { store_system_variable(sysvar(name), &value); }

// Handles the two integer widths the tests read. TYPE_INT16 is taken from its own member and every
// other type is read as int32, so use it only for those two types. The number is copied out before
// the temporary is released.
int32_t read_int(const char* name) {
    VariableRecord* v = read_system_variable(sysvar(name));
    int32_t result = v->type == TYPE_INT16 ? v->value.int16_value : v->value.int32_value;
    release_temporary(v);
    return result;
}

// Reads the float member without testing the type, so it suits TYPE_FLOAT variables only. A
// TYPE_DOUBLE one such as !DPI would give a meaningless number.
float read_float(const char* name) {
    VariableRecord* v = read_system_variable(sysvar(name));
    float result = v->value.float_value;
    release_temporary(v);
    return result;
}

// The length decides how much is copied, not a terminator, so blanks and padding survive. A null
// text is replaced by a literal, which is correct when it goes with length 0. The copy must be
// made before the release.
std::string read_text(const char* name) {
    VariableRecord* v = read_system_variable(sysvar(name));
    std::string text(v->value.string.text ? v->value.string.text : "", v->value.string.length);
    release_temporary(v);
    return text;
}

// The sizes are chosen for easy arithmetic in the character size test: a width of 0.0125 of the
// drawing area is 0.0125 * 640 = 8 pixels, and a height of 0.05 is 0.05 * 480 = 24.
DeviceDescriptor make_test_device() {
    DeviceDescriptor device{};
    device.name = StringDescriptor{4, 0, const_cast<char*>("TEST")};
    device.full_size_x = device.drawing_size_x = 640;
    device.full_size_y = device.drawing_size_y = 480;
    device.window_index = 3;
    device.colour_count = 256;
    return device;
}
// Static storage keeps the address valid for as long as current_device points at it, which lasts
// until TearDown puts the old pointer back.
DeviceDescriptor test_device = make_test_device();

// System variables read and write process-wide globals, so every test runs between a SetUp that
// saves what it may change and a TearDown that puts it back. Definitions made by a test are not
// removed by TearDown, which is why each test uses names of its own.
class SystemVariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dictionaries must exist before registration, which enters the variables and their
        // structure definitions into them. Resetting the graphics state gives each test the same
        // starting values, such as font -1 and the default tick length.
        create_global_dictionaries();
        register_system_variables();
        reset_graphics_state();
        saved_device_ = current_device;
        // Tests start without a device, so the device-dependent variables unwind until a test sets
        // current_device itself.
        current_device = nullptr;
        saved_quiet_ = quiet_setting;
        // The tests store new prefixes, which frees the old text: keep a copy
        // of its characters, not the descriptor.
        saved_prefix_text_.assign(message_prefix.text ? message_prefix.text : "", message_prefix.length);
        // !ERR is stored straight into this status, so a test assigning !ERR would otherwise
        // change the last message state seen by later tests.
        saved_status_ = last_message_state.status;
        saved_prompt_text_.assign(prompt_setting.text ? prompt_setting.text : "", prompt_setting.length);
    }
    // The framework also runs this after a fatal assertion has left the test body early, so
    // restoring here is more dependable than restoring at the end of each test.
    void TearDown() override {
        current_device = saved_device_;
        quiet_setting = saved_quiet_;
        // The current text may be one that a test stored, so it is released before the saved
        // characters are set as a new text. The prompt below is treated the same way.
        string_free(&message_prefix, 1);
        string_set(&message_prefix, saved_prefix_text_.c_str());
        last_message_state.status = saved_status_;
        string_free(&prompt_setting, 1);
        string_set(&prompt_setting, saved_prompt_text_.c_str());
        // These three are not saved but set to fixed values. They are the combination that storing
        // 1 in !EXCEPT gives: check at the end, not after each statement.
        math_check_at_end = 1;
        math_check_each_statement = 0;
        math_report_setting = 1;
        reset_graphics_state();
    }
    DeviceDescriptor* saved_device_ = nullptr;
    int16_t saved_quiet_ = 0;
    std::string saved_prefix_text_;
    int32_t saved_status_ = 0;
    std::string saved_prompt_text_;
};

// ---------------------------------------------------------------------------
// The static table
// ---------------------------------------------------------------------------
struct TableCase {
    const char* name;
    int32_t type;
    const char* structure;   // the structure's name, for structures
    bool read_only;
    // Obsolete variables are expected to be unlisted too; one column checks both flags.
    bool obsolete;
};

// A structure's name need not match the variable's: !P has the definition !PLT, and !X, !Y and !Z
// share !AXIS. Only the rows given here are checked, so a newly registered variable goes unnoticed
// until it gets a row.
const TableCase table_cases[] = {
    {"!ERR", TYPE_INT32, nullptr, false, false},
    {"!ERROR", TYPE_INT32, nullptr, true, false},
    {"!ERR_STRING", TYPE_STRING, nullptr, true, false},
    {"!SYSERROR", TYPE_INT32, nullptr, true, false},
    {"!SYSERR_STRING", TYPE_STRING, nullptr, true, false},
    {"!MSG_PREFIX", TYPE_STRING, nullptr, false, false},
    {"!QUIET", TYPE_INT16, nullptr, false, false},
    {"!MORE", TYPE_INT16, nullptr, false, false},
    {"!PROMPT", TYPE_STRING, nullptr, false, false},
    {"!PATH", TYPE_STRING, nullptr, false, false},
    {"!DIR", TYPE_STRING, nullptr, true, false},
    {"!HELP_PATH", TYPE_STRING, nullptr, false, false},
    {"!EDIT_INPUT", TYPE_INT16, nullptr, false, false},
    {"!JOURNAL", TYPE_INT32, nullptr, true, false},
    {"!VERSION", TYPE_STRUCTURE, "!VERSION", true, false},
    {"!STIME", TYPE_STRING, nullptr, true, false},
    {"!WARN", TYPE_STRUCTURE, "!WARN", false, false},
    {"!EXCEPT", TYPE_INT16, nullptr, false, false},
    {"!C", TYPE_INT32, nullptr, false, false},
    {"!ORDER", TYPE_INT32, nullptr, false, false},
    {"!P", TYPE_STRUCTURE, "!PLT", false, false},
    {"!X", TYPE_STRUCTURE, "!AXIS", false, false},
    {"!Y", TYPE_STRUCTURE, "!AXIS", false, false},
    {"!Z", TYPE_STRUCTURE, "!AXIS", false, false},
    {"!D", TYPE_STRUCTURE, "!DEVICE", true, false},
    {"!MAP", TYPE_STRUCTURE, "!MAP", false, false},
    {"!FANCY", TYPE_INT16, nullptr, false, true},
    {"!CXSIZE", TYPE_FLOAT, nullptr, false, true},
    {"!CXSIZE2", TYPE_FLOAT, nullptr, false, true},
    {"!CYSIZE", TYPE_FLOAT, nullptr, false, true},
    {"!CYSIZE2", TYPE_FLOAT, nullptr, false, true},
    {"!GRID", TYPE_INT16, nullptr, false, true},
    {"!TYPE", TYPE_INT16, nullptr, false, true},
    {"!WINDOW", TYPE_INT16, nullptr, true, true},
    {"!N_COLORS", TYPE_INT16, nullptr, true, true},
    {"!PI", TYPE_FLOAT, nullptr, true, false},
    {"!DPI", TYPE_DOUBLE, nullptr, true, false},
    {"!DTOR", TYPE_FLOAT, nullptr, true, false},
    {"!RADEG", TYPE_FLOAT, nullptr, true, false},
    {"!VALUES", TYPE_STRUCTURE, "!VALUES", true, false},
};

TEST_F(SystemVariablesTest, EveryOwnSystemVariableHasItsDeclaration) {
    for (const TableCase& c : table_cases) {
        SCOPED_TRACE(c.name);
        SystemVariable* v = find_system_variable(c.name);
        // Fatal, because the lines below dereference the record.
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->name->text, c.name);
        EXPECT_EQ(v->declaration.type, c.type);
        // The function returns an integer, so it is turned into a truth value before being
        // compared with the bool column.
        EXPECT_EQ(system_variable_read_only(v) != 0, c.read_only);
        EXPECT_EQ((v->flags & SV_OBSOLETE) != 0, c.obsolete);
        EXPECT_EQ((v->flags & SV_UNLISTED) != 0, c.obsolete);
        EXPECT_EQ(system_variable_is_obsolete(v), c.obsolete);
        if (c.structure) {
            // The structure and descriptor members mean something only when this flag is set, so
            // the check has to be fatal before they are followed.
            ASSERT_TRUE(v->declaration.flags & VAR_STRUCTURE);
            // Comparing this pointer with the dictionary entry further down proves that the
            // variable uses the registered definition itself and not an equal copy.
            StructureDefinition* definition = v->declaration.value.array.structure;
            EXPECT_STREQ(definition->name->text, c.structure);
            EXPECT_EQ(v->declaration.value.array.descriptor->element_count, 1);
            // The named definition is the one registered by name.
            EXPECT_EQ(dictionary_find_text(structure_definitions, c.structure), definition);
        } else {
            EXPECT_FALSE(v->declaration.flags & VAR_ARRAY);
        }
        // A read gives a temporary of the declared type, never constant.
        if (v->storage != nullptr) {
            // Variables without storage are skipped. Those that depend on the device, such as
            // !WINDOW, would unwind here because SetUp leaves no current device.
            VariableRecord* value = read_system_variable(v);
            EXPECT_EQ(value->type, c.type);
            EXPECT_TRUE(value->flags & VAR_TEMPORARY);
            EXPECT_FALSE(value->flags & VAR_CONSTANT);
            release_temporary(value);
        }
    }
    // Names are looked up without regard to case; registering again is harmless.
    EXPECT_EQ(find_system_variable("!p"), find_system_variable("!P"));
    // The count is taken before the second registration, so a duplicate entry would show as a
    // larger number.
    const int32_t count = dictionary_count(system_variables);
    register_system_variables();
    EXPECT_EQ(dictionary_count(system_variables), count);
}

// The tags of the named structures lie over the fields of their records.
struct TagCase {
    const char* structure;
    const char* tag;
    int32_t type;
    int32_t element_count;   // 0 for a scalar tag
    size_t offset;
};

// Offsets come from offsetof, so they follow a change in the records. The last row has no record
// to name: two 4-byte floats and one 8-byte double come before D_NAN, which gives 4 + 4 + 8 = 16.
const TagCase tag_cases[] = {
    {"!PLT", "BACKGROUND", TYPE_INT32, 0, offsetof(PlotState, background)},
    {"!PLT", "CHARSIZE", TYPE_FLOAT, 0, offsetof(PlotState, character_size)},
    {"!PLT", "CLIP", TYPE_INT32, 6, offsetof(PlotState, clip)},
    {"!PLT", "FONT", TYPE_INT32, 0, offsetof(PlotState, font)},
    {"!PLT", "MULTI", TYPE_INT32, 5, offsetof(PlotState, multi)},
    {"!PLT", "SUBTITLE", TYPE_STRING, 0, offsetof(PlotState, subtitle)},
    {"!PLT", "T", TYPE_FLOAT, 16, offsetof(PlotState, transform)},
    {"!PLT", "TITLE", TYPE_STRING, 0, offsetof(PlotState, title)},
    {"!PLT", "TICKLEN", TYPE_FLOAT, 0, offsetof(PlotState, tick_length)},
    {"!PLT", "CHANNEL", TYPE_INT32, 0, offsetof(PlotState, channel)},
    {"!AXIS", "TITLE", TYPE_STRING, 0, offsetof(AxisRecord, title)},
    {"!AXIS", "TYPE", TYPE_INT32, 0, offsetof(AxisRecord, type)},
    {"!AXIS", "STYLE", TYPE_INT32, 0, offsetof(AxisRecord, style)},
    {"!AXIS", "CHARSIZE", TYPE_FLOAT, 0, offsetof(AxisRecord, character_size)},
    {"!AXIS", "TICKV", TYPE_FLOAT, 60, offsetof(AxisRecord, tick_values)},
    {"!AXIS", "TICKNAME", TYPE_STRING, 60, offsetof(AxisRecord, tick_names)},
    {"!AXIS", "GRIDSTYLE", TYPE_INT32, 0, offsetof(AxisRecord, grid_style)},
    {"!AXIS", "TICKFORMAT", TYPE_STRING, 0, offsetof(AxisRecord, tick_format)},
    {"!DEVICE", "NAME", TYPE_STRING, 0, offsetof(DeviceFields, name)},
    {"!DEVICE", "X_PX_CM", TYPE_FLOAT, 0, offsetof(DeviceFields, x_units_per_cm)},
    {"!DEVICE", "ZOOM", TYPE_INT32, 2, offsetof(DeviceFields, zoom)},
    {"!MAP", "UP_NAME", TYPE_STRING, 0, offsetof(MapState, user_projection)},
    {"!MAP", "P0LON", TYPE_DOUBLE, 0, offsetof(MapState, p0_longitude)},
    {"!MAP", "PIPELINE", TYPE_DOUBLE, 64, offsetof(MapState, pipeline)},
    {"!MAP", "ROBINSON_X", TYPE_DOUBLE, 20, offsetof(MapState, robinson_x)},
    {"!VERSION", "RELEASE", TYPE_STRING, 0, offsetof(VersionTexts, release)},
    {"!WARN", "OBS_SYSVARS", TYPE_BYTE, 0, offsetof(CompileWarningSwitches, obsolete_system_variables)},
    {"!VALUES", "D_NAN", TYPE_DOUBLE, 0, 16},
};

// Compares exactly, so the tag must be given in upper case as it is stored. The result points into
// the definition's own tag array, and it is null when no tag has the name.
const StructureTag* find_tag(const StructureDefinition* definition, const char* name) {
    for (int32_t i = 0; i < definition->tag_count; ++i)
        if (std::strcmp(definition->tags[i].name_entry->name->text, name) == 0) return &definition->tags[i];
    return nullptr;
}

TEST_F(SystemVariablesTest, StructureTagsLieOverTheirRecordFields) {
    for (const TagCase& c : tag_cases) {
        SCOPED_TRACE(std::string(c.structure) + "." + c.tag);
        auto* definition = static_cast<StructureDefinition*>(dictionary_find_text(structure_definitions, c.structure));
        ASSERT_NE(definition, nullptr);
        const StructureTag* tag = find_tag(definition, c.tag);
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->declaration.type, c.type);
        EXPECT_EQ(static_cast<size_t>(tag->offset), c.offset);
        // A scalar tag is told by the missing VAR_ARRAY flag, so 0 in the table is not the same as
        // an array of one element.
        if (c.element_count == 0) {
            EXPECT_FALSE(tag->declaration.flags & VAR_ARRAY);
        } else {
            ASSERT_TRUE(tag->declaration.flags & VAR_ARRAY);
            EXPECT_EQ(tag->declaration.value.array.descriptor->element_count, c.element_count);
        }
        // The tag is found through its name's chain.
        bool chained = false;
        // Tags of the same name in different structures share one name entry and are linked from
        // it. TITLE, for example, is in both !PLT and !AXIS. The search compares addresses, since
        // equal names alone would not show that this very tag is in the chain.
        for (StructureTag* t = tag->name_entry->first_tag; t; t = t->next_same_name)
            chained |= t == tag;
        EXPECT_TRUE(chained);
    }
    // Tag counts and lengths catch a tag that was added or dropped without a row above. For !PLT
    // and !AXIS the length is a constant for the tagged bytes rather than the sizeof of the
    // record. !VALUES is 2 * 4 + 2 * 8 = 24 bytes, and the three tags of !WARN take one byte each.
    struct LengthCase { const char* structure; int32_t tags; int32_t length; };
    const LengthCase lengths[] = {
        {"!PLT", 22, PLOT_STATE_TAG_BYTES},
        {"!AXIS", 19, AXIS_RECORD_TAG_BYTES},
        {"!DEVICE", 17, static_cast<int32_t>(sizeof(DeviceFields))},
        {"!MAP", 18, static_cast<int32_t>(sizeof(MapState))},
        {"!VERSION", 4, static_cast<int32_t>(sizeof(VersionTexts))},
        {"!WARN", 3, 3},
        {"!VALUES", 4, 24},
    };
    for (const LengthCase& c : lengths) {
        SCOPED_TRACE(c.structure);
        auto* definition = static_cast<StructureDefinition*>(dictionary_find_text(structure_definitions, c.structure));
        ASSERT_NE(definition, nullptr);
        EXPECT_EQ(definition->tag_count, c.tags);
        EXPECT_EQ(definition->element_length, c.length);
    }
}

TEST_F(SystemVariablesTest, StructureValuesReadTheirRecords) {
    // The record is changed directly, not through a store, so the read below must fetch the live
    // fields.
    plot_state.clip[3] = 77;
    string_set(&plot_state.title, "Graph");
    VariableRecord* p = read_system_variable(sysvar("!P"));
    ASSERT_TRUE(p->flags & VAR_STRUCTURE);
    char* data = static_cast<char*>(p->value.array.descriptor->data);
    // Only the first PLOT_STATE_TAG_BYTES bytes are filled by the copy, so no field beyond them
    // may be read here. The copy is shallow: its string descriptors point at texts belonging to
    // the temporary and are good only until p is released.
    PlotState copy;
    std::memcpy(&copy, data, PLOT_STATE_TAG_BYTES);
    EXPECT_EQ(copy.clip[3], 77);
    EXPECT_FLOAT_EQ(copy.tick_length, DEFAULT_TICK_LENGTH);
    EXPECT_EQ(copy.font, -1);
    // The copy's strings are its own.
    ASSERT_EQ(copy.title.length, 5);
    // If both descriptors shared one text, releasing the temporary would free the title of the
    // live plot state. The check after the release confirms that the original is still there.
    EXPECT_NE(copy.title.text, plot_state.title.text);
    release_temporary(p);
    EXPECT_STREQ(plot_state.title.text, "Graph");

    VariableRecord* version = read_system_variable(sysvar("!VERSION"));
    VersionTexts texts;
    std::memcpy(&texts, version->value.array.descriptor->data, sizeof texts);
    EXPECT_EQ(std::string(texts.operating_system.text), "linux");
    EXPECT_EQ(std::string(texts.os_family.text), "unix");
    release_temporary(version);

    VariableRecord* values = read_system_variable(sysvar("!VALUES"));
    // The layout is two floats and then two doubles: infinity at offset 0, NaN at 4, infinity at 8
    // and NaN at 16. Copying with memcpy avoids reading the bytes through pointers of another
    // type.
    float f[2];
    double d[2];
    std::memcpy(f, values->value.array.descriptor->data, sizeof f);
    std::memcpy(d, static_cast<char*>(values->value.array.descriptor->data) + 8, sizeof d);
    EXPECT_TRUE(std::isinf(f[0]) && std::isnan(f[1]) && std::isinf(d[0]) && std::isnan(d[1]));
    release_temporary(values);

    EXPECT_FLOAT_EQ(read_float("!PI"), 3.14159265f);
    // The factors are reciprocals, 180/pi and pi/180, so the product is 1 up to float rounding.
    EXPECT_FLOAT_EQ(read_float("!RADEG") * read_float("!DTOR"), 1.0f);
}

// ---------------------------------------------------------------------------
// Read-only refusals and conversions on store
// ---------------------------------------------------------------------------
TEST_F(SystemVariablesTest, ReadOnlySystemVariablesRefuseEveryStore) {
    // A plain integer also fits none of the structures in the table. They must still answer
    // MC_READ_ONLY, not the MC_STRUCTURE_MISMATCH that the writable !P gives for an integer, so
    // the read-only check has to come first.
    VariableRecord one = scalar_int32(1);
    for (const TableCase& c : table_cases) {
        if (!c.read_only) continue;
        SCOPED_TRACE(c.name);
        SystemVariable* v = sysvar(c.name);
        EXPECT_EQ(unwind_code([&] { store_system_variable(v, &one); }), MC_READ_ONLY);
        // The second argument is 1 when the caller means to write and 0 when it only reads. Asking
        // for a writable target is refused at once, before anything could be changed through it.
        EXPECT_EQ(unwind_code([&] { system_variable_target(v, 1); }), MC_READ_ONLY);
    }
    // Reading the target of a read-only one is allowed.
    EXPECT_EQ(system_variable_target(sysvar("!D"), 0), &sysvar("!D")->declaration);

    // A value read from a read-only one can be changed and stored elsewhere.
    VariableRecord* pi = read_system_variable(sysvar("!PI"));
    EXPECT_FALSE(pi->flags & VAR_CONSTANT);
    // The temporary is a private copy, so changing it leaves !PI alone. Storing 2.5 in !C, a
    // TYPE_INT32 variable, cuts it to 2, and the last check reads the unchanged constant.
    pi->value.float_value = 2.5f;
    store_system_variable(sysvar("!C"), pi);
    release_temporary(pi);
    EXPECT_EQ(extremum_subscript_setting, 2);
    EXPECT_FLOAT_EQ(read_float("!PI"), 3.14159265f);
}

TEST_F(SystemVariablesTest, StoresConvertToTheDeclaredType) {
    // The text is parsed as a number and arrives in the 16-bit setting behind the variable.
    store("!QUIET", scalar_string("3"));
    EXPECT_EQ(quiet_setting, 3);
    store("!ERR", scalar_double(-2.75));
    EXPECT_EQ(last_message_state.status, -2);   // truncated toward zero
    store("!MSG_PREFIX", scalar_int16(12));
    // A 16-bit integer becomes text right-aligned in eight columns: six blanks and then the two
    // digits of 12.
    EXPECT_EQ(read_text("!MSG_PREFIX"), "      12");
    VariableRecord* prefix = new_string_temporary(">> ");
    // Even a temporary's text is copied and not taken over: the setting owns a text at another
    // address, and the caller still releases the temporary.
    store_system_variable(sysvar("!MSG_PREFIX"), prefix);
    EXPECT_EQ(std::string(message_prefix.text, message_prefix.length), ">> ");
    EXPECT_TRUE(message_prefix.owned);
    EXPECT_NE(message_prefix.text, prefix->value.string.text);
    release_temporary(prefix);
    string_free(&message_prefix, 1);

    // A one-element array is a single value.
    VariableRecord single = float_vector({7.0f});
    // The vector can be freed straight after the store because only the converted number, 7, was
    // kept.
    store("!ORDER", single);
    free_variable_value(&single);
    EXPECT_EQ(image_order_setting, 7);

    // A read string is an independent copy.
    set_prompt_setting("TEST> ");
    VariableRecord* prompt = read_system_variable(sysvar("!PROMPT"));
    ASSERT_EQ(prompt->value.string.length, 6);
    EXPECT_NE(prompt->value.string.text, prompt_setting.text);
    // The flag marks a text that belongs to the record. Changing its first character must
    // therefore not show in the prompt setting, which is checked two lines below.
    EXPECT_TRUE(prompt->flags & VAR_DYNAMIC);
    prompt->value.string.text[0] = 'B';
    EXPECT_STREQ(prompt_setting.text, "TEST> ");
    release_temporary(prompt);
    string_free(&prompt_setting, 1);

    struct Refusal { const char* name; VariableRecord value; int32_t code; };
    // A zeroed record counts as an undefined variable, so no further setup is needed for that row.
    VariableRecord undefined{};
    // Two rows copy this record, and all the copies share one array. It is freed once, after the
    // loop, and not per row.
    VariableRecord three = float_vector({1, 2, 3});
    std::vector<Refusal> refusals = {
        {"!ERR", undefined, MC_UNDEFINED_VARIABLE},
        {"!ERR", three, MC_STRUCTURE_MISMATCH},
        {"!QUIET", three, MC_STRUCTURE_MISMATCH},
        {"!P", scalar_int32(1), MC_STRUCTURE_MISMATCH},
    };
    for (Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(unwind_code([&] { store_system_variable(sysvar(r.name), &r.value); }), r.code);
    }
    free_variable_value(&three);

    // A structure of another definition is refused; one of its own is stored.
    VariableRecord* axis = read_system_variable(sysvar("!X"));
    EXPECT_EQ(unwind_code([&] { store_system_variable(sysvar("!P"), axis); }), MC_STRUCTURE_MISMATCH);
    reinterpret_cast<AxisRecord*>(axis->value.array.descriptor->data)->minor = 4;
    store_system_variable(sysvar("!Y"), axis);
    release_temporary(axis);
    EXPECT_EQ(axis_records[AXIS_Y].minor, 4);
}

TEST_F(SystemVariablesTest, MathReportSettingDrivesTheExecutorSettings) {
    // One setting drives two executor switches: 0 turns both off, 1 checks only at the end, and 2
    // also checks after each statement.
    struct Case { int16_t value; int16_t at_end; int16_t each; };
    const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}};
    for (const Case& c : cases) {
        store("!EXCEPT", scalar_int16(c.value));
        EXPECT_EQ(read_int("!EXCEPT"), c.value);
        EXPECT_EQ(math_check_at_end, c.at_end);
        EXPECT_EQ(math_check_each_statement, c.each);
    }
}

TEST_F(SystemVariablesTest, DateAndTimeHasTheFixedForm) {
    // The whole text must match, so stray blanks fail. Day and time are zero-padded to two digits,
    // a seconds value of 60 is allowed for, and the hundredths are the fixed text .00.
    EXPECT_TRUE(std::regex_match(read_text("!STIME"),
                                 std::regex("[0-3][0-9]-[A-Z]{3}-[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.00")));
}

// ---------------------------------------------------------------------------
// Hooks over the graphics state
// ---------------------------------------------------------------------------
TEST_F(SystemVariablesTest, CharacterSizeIndexReadsBackWhatIsWritten) {
    // After the reset the size factor counts as 1, and the index v belongs to the factor (v + 4) /
    // 4, so 1 gives 0.
    EXPECT_EQ(read_int("!FANCY"), 0);   // a factor of 0 counts as 1
    // An index of 1 gives 1.25, 250 gives 63.5 and -7 gives -0.75. Quarters are exact in binary
    // floating point, so each index comes back unchanged. The list leaves out -4, whose factor
    // would be 0 and would read back as 0.
    for (int16_t v : {-7, -1, 1, 2, 3, 5, 11, 250}) {
        SCOPED_TRACE(v);
        store("!FANCY", scalar_int16(v));
        EXPECT_EQ(read_int("!FANCY"), v);
        EXPECT_EQ(plot_state.font, -1);
        EXPECT_FLOAT_EQ(plot_state.character_size, (v + 4) / 4.0f);
    }
    // Zero is a special case: by the formula it would give a factor of 1, but it sets the factor
    // to 0 and the font to 0, where the other values leave the font at -1.
    store("!FANCY", scalar_float(0.0f));
    EXPECT_EQ(plot_state.character_size, 0.0f);
    EXPECT_EQ(plot_state.font, 0);
    EXPECT_EQ(read_int("!FANCY"), 0);
}

TEST_F(SystemVariablesTest, GridAndPackedPlotFlagsMapTheGraphicsFields) {
    EXPECT_EQ(read_int("!GRID"), 0);
    // The grid switch has no field of its own. It is expressed as a tick length of 1.0, and bit 4
    // (0x10) of !TYPE is derived from that same length, so the two variables follow each other.
    store("!GRID", scalar_int16(1));
    EXPECT_FLOAT_EQ(plot_state.tick_length, 1.0f);
    EXPECT_EQ(read_int("!TYPE") & 0x10, 0x10);
    store("!GRID", scalar_int16(0));
    EXPECT_FLOAT_EQ(plot_state.tick_length, DEFAULT_TICK_LENGTH);
    EXPECT_EQ(read_int("!TYPE"), 0);

    // Each bit and the word it lands in.
    struct Case { int32_t bit; int32_t* word; int32_t word_bit; };
    const Case cases[] = {
        {0, &axis_records[AXIS_X].type, 0},  {1, &axis_records[AXIS_Y].type, 0},
        {2, &axis_records[AXIS_X].style, 0}, {3, &axis_records[AXIS_Y].style, 0},
        {5, &axis_records[AXIS_X].style, 2}, {6, &axis_records[AXIS_Y].style, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bit);
        // Bit 5, for example, stores 32 and must leave 4 (bit 2) in the X style word. The exact
        // comparison also shows that a store clears the mapped bits it does not set, since the X
        // style word was given bit 0 by an earlier row.
        store("!TYPE", scalar_int16(static_cast<int16_t>(1 << c.bit)));
        EXPECT_EQ(*c.word, 1 << c.word_bit);
        EXPECT_EQ(read_int("!TYPE"), 1 << c.bit);
    }
    // Writing leaves the other bits of the style words alone.
    axis_records[AXIS_X].style = 0x18;
    store("!TYPE", scalar_int16(0x24));
    EXPECT_EQ(axis_records[AXIS_X].style, 0x18 | 0x5);
    EXPECT_EQ(read_int("!TYPE"), 0x24);

    // Tick length: bit 4 wins over bit 7; bit 7 alone draws outward.
    store("!TYPE", scalar_int16(0x80));
    EXPECT_LT(plot_state.tick_length, 0.0f);
    EXPECT_EQ(read_int("!TYPE"), 0x80);
    // The two bits share one field, so only one of them can be kept. 0x90 is stored as tick length
    // 1.0, and nothing remains to tell that bit 7 was given; 0xff comes back as 0x7f for the same
    // reason.
    store("!TYPE", scalar_int16(0x90));
    EXPECT_FLOAT_EQ(plot_state.tick_length, 1.0f);
    EXPECT_EQ(read_int("!TYPE"), 0x10);
    store("!TYPE", scalar_int16(0xff));
    EXPECT_EQ(read_int("!TYPE"), 0x7f);
}

TEST_F(SystemVariablesTest, CharacterSizesFollowTheCurrentDevice) {
    // Without a device the sizes cannot be formed.
    for (const char* name : {"!CXSIZE", "!CYSIZE2", "!WINDOW", "!N_COLORS"})
        EXPECT_EQ(unwind_code([&] { read_system_variable(sysvar(name)); }), MC_NO_CURRENT_DEVICE) << name;
    // Writing needs the device as well, because the pixel size is divided by the drawing size
    // before it is kept.
    EXPECT_EQ(unwind_code([&] { store("!CXSIZE", scalar_float(8.0f)); }), MC_NO_CURRENT_DEVICE);

    current_device = &test_device;
    EXPECT_EQ(read_int("!WINDOW"), 3);
    EXPECT_EQ(read_int("!N_COLORS"), 256);
    // Sizes are kept as fractions of the drawing area and read in pixels: 0.0125 * 640 = 8, 0.025
    // * 640 = 16 and 0.05 * 480 = 24.
    axis_records[AXIS_X].default_character_sizes[0] = 0.0125f;
    axis_records[AXIS_X].default_character_sizes[1] = 0.025f;
    axis_records[AXIS_Y].default_character_sizes[0] = 0.05f;
    // Pairs not set: the axis defaults.
    EXPECT_FLOAT_EQ(read_float("!CXSIZE"), 8.0f);
    EXPECT_FLOAT_EQ(read_float("!CXSIZE2"), 16.0f);
    EXPECT_FLOAT_EQ(read_float("!CYSIZE"), 24.0f);

    // The word is the index in plot_state.character_sizes: 0 and 2 for the two X sizes, 1 and 3
    // for the two Y sizes. The fraction is the written size over the drawing size, such as 32 /
    // 640 = 0.05 or 48 / 480 = 0.1.
    struct Case { const char* name; int32_t word; float written; float normal; };
    const Case cases[] = {
        {"!CXSIZE2", 2, 32.0f, 0.05f},
        {"!CXSIZE", 0, 16.0f, 0.025f},
        {"!CYSIZE2", 3, 12.0f, 0.025f},
        {"!CYSIZE", 1, 48.0f, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.name, scalar_float(c.written));
        EXPECT_FLOAT_EQ(plot_state.character_sizes[c.word], c.normal);
        // The sizes written differ from the defaults read above, 32 against 16 for !CXSIZE2, so a
        // read that still used the axis default would fail.
        EXPECT_FLOAT_EQ(read_float(c.name), c.written);   // the pair is set now
    }
    // A device is current by now, so the refusal can only come from the read-only state.
    for (const char* name : {"!WINDOW", "!N_COLORS"})
        EXPECT_EQ(unwind_code([&] { store(name, scalar_int16(1)); }), MC_READ_ONLY) << name;
}

// ---------------------------------------------------------------------------
// User-defined system variables
// ---------------------------------------------------------------------------
TEST_F(SystemVariablesTest, NamesAreCheckedAndFolded) {
    struct Case { const char* name; bool accepted; };
    // A name is an exclamation mark followed by at least one letter, digit, underscore or dollar
    // sign. A digit may come first after the mark. The mark alone, an empty name, a dash and a
    // blank are refused.
    const Case cases[] = {
        {"!SV_NAME_A1", true}, {"!sv_name_$b", true}, {"!7", true},
        {"!", false}, {"SV_NO_MARK", false}, {"!SV-DASH", false}, {"", false}, {"!SV NAME", false},
    };
    VariableRecord value = scalar_int32(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t code = unwind_code([&] { define_system_variable(c.name, &value, 0, nullptr); });
        EXPECT_EQ(code, c.accepted ? 0 : MC_BAD_SYSTEM_VARIABLE_NAME);
    }
    // The name was defined in lower case but is kept in upper case. Lookup folds its argument too,
    // so both spellings lead to the same record.
    SystemVariable* lower = find_system_variable("!sv_name_$b");
    ASSERT_NE(lower, nullptr);
    EXPECT_STREQ(lower->name->text, "!SV_NAME_$B");
    EXPECT_EQ(find_system_variable("!SV_NAME_$B"), lower);
}

TEST_F(SystemVariablesTest, DefiningAgainAssignsOrRefuses) {
    VariableRecord first = scalar_int32(5);
    SystemVariable* v = define_system_variable("!SV_AGAIN", &first, 0, nullptr);
    EXPECT_EQ(read_int("!SV_AGAIN"), 5);
    // A scalar needs no separate block: its storage is the value inside its own declaration
    // record.
    EXPECT_EQ(v->storage, &v->declaration.value);

    VariableRecord second = scalar_int32(9);
    // The same record comes back, so pointers held to a variable stay valid when it is defined
    // again.
    EXPECT_EQ(define_system_variable("!sv_again", &second, 0, nullptr), v);
    EXPECT_EQ(read_int("!SV_AGAIN"), 9);

    // With the read-only flag nothing changes, not even the read-only state.
    VariableRecord third = scalar_int32(11);
    define_system_variable("!SV_AGAIN", &third, 1, nullptr);
    EXPECT_EQ(read_int("!SV_AGAIN"), 9);
    EXPECT_EQ(system_variable_read_only(v), 0);

    // Defining again is stricter than a plain store: a float is refused for an integer variable
    // here, where store() would convert it.
    VariableRecord other = scalar_float(1.0f);
    EXPECT_EQ(unwind_code([&] { define_system_variable("!SV_AGAIN", &other, 0, nullptr); }),
              MC_SYSTEM_VARIABLE_TYPE);
    // The element type is right this time, so it is the shape, two elements against a scalar, that
    // causes the refusal. The last argument of create_array is the element size in bytes.
    VariableRecord long_array{};
    long_array.type = TYPE_INT32;
    int32_t two = 2;
    create_array(1, &two, &long_array, 4);
    EXPECT_EQ(unwind_code([&] { define_system_variable("!SV_AGAIN", &long_array, 0, nullptr); }),
              MC_STRUCTURE_MISMATCH);
    VariableRecord undefined{};
    // An undefined value has no type from which the new variable could be declared.
    EXPECT_EQ(unwind_code([&] { define_system_variable("!SV_UNDEFINED", &undefined, 0, nullptr); }),
              MC_UNDEFINED_VARIABLE);
    free_variable_value(&long_array);
}

TEST_F(SystemVariablesTest, ArraySystemVariablesTakeScalarsOrTheirShape) {
    VariableRecord four = float_vector({1, 2, 3, 4});
    SystemVariable* v = define_system_variable("!SV_FOUR", &four, 0, nullptr);
    // The definition made its own copy of the array, so the source is freed before the variable is
    // used.
    free_variable_value(&four);
    ASSERT_TRUE(v->declaration.flags & VAR_ARRAY);

    // A scalar is converted to the element type and spread over the whole array, so the integer 6
    // becomes four elements of 6.0.
    store("!SV_FOUR", scalar_int16(6));
    VariableRecord* value = read_system_variable(v);
    ASSERT_EQ(value->value.array.descriptor->element_count, 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(float_data(value)[i], 6.0f);
    release_temporary(value);

    VariableRecord three = float_vector({1, 2, 3});
    // Only a single value is spread. Three elements against four are refused, not cut or padded.
    EXPECT_EQ(unwind_code([&] { store_system_variable(v, &three); }), MC_STRUCTURE_MISMATCH);
    // Redefinition needs the same dimensions.
    EXPECT_EQ(unwind_code([&] { define_system_variable("!SV_FOUR", &three, 0, nullptr); }),
              MC_STRUCTURE_MISMATCH);
    free_variable_value(&three);

    VariableRecord replacement = float_vector({9, 8, 7, 6});
    define_system_variable("!SV_FOUR", &replacement, 0, nullptr);
    free_variable_value(&replacement);
    value = read_system_variable(v);
    EXPECT_FLOAT_EQ(float_data(value)[0], 9.0f);
    EXPECT_FLOAT_EQ(float_data(value)[3], 6.0f);
    release_temporary(value);

    // The target lies over the storage: subscripted stores change it in place.
    VariableRecord* target = system_variable_target(v, 1);
    // The target is a view of the variable and not a copy, so unlike the values read above it is
    // not released.
    EXPECT_EQ(target->value.array.descriptor->data, v->storage);
}

TEST_F(SystemVariablesTest, ReadOnlyUserDefinedAndTemporaryValues) {
    VariableRecord* text = new_string_temporary("fixed");
    SystemVariable* v = define_system_variable("!SV_FIXED_TEXT", text, 1, nullptr);
    // The temporary stays a temporary with its own text.
    EXPECT_TRUE(text->flags & VAR_TEMPORARY);
    // For a string variable the storage is a StringDescriptor. Its text must be separate, as the
    // temporary's text goes with the release on the next line.
    EXPECT_NE(text->value.string.text, static_cast<StringDescriptor*>(v->storage)->text);
    release_temporary(text);
    EXPECT_EQ(read_text("!SV_FIXED_TEXT"), "fixed");
    EXPECT_EQ(system_variable_read_only(v), 1);
    EXPECT_EQ(unwind_code([&] { store("!SV_FIXED_TEXT", scalar_string("other")); }), MC_READ_ONLY);
    VariableRecord again = scalar_string("other");
    // Defining again without the read-only flag does not lift the protection, and the old text
    // must still be there afterwards.
    EXPECT_EQ(unwind_code([&] { define_system_variable("!SV_FIXED_TEXT", &again, 0, nullptr); }),
              MC_READ_ONLY);
    EXPECT_EQ(read_text("!SV_FIXED_TEXT"), "fixed");
}

TEST_F(SystemVariablesTest, DefineBuiltinDefinesAndTestsExistence) {
    VariableRecord name = scalar_string("!sv_by_builtin");
    VariableRecord value = scalar_int16(3);
    VariableRecord yes = scalar_int16(1);
    // The arguments are name, value and read-only flag, in that order. Any case of the name is
    // accepted, and the lookup below uses upper case.
    VariableRecord* argv[3] = {&name, &value, &yes};
    define_system_variable_builtin(3, argv, nullptr);
    SystemVariable* v = find_system_variable("!SV_BY_BUILTIN");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->declaration.type, TYPE_INT16);
    EXPECT_EQ(system_variable_read_only(v), 1);

    struct ExistsCase { const char* name; int32_t expected; };
    // The engine's own variables count as existing, and an empty name simply answers 0 here
    // although defining it would unwind.
    const ExistsCase exists_cases[] = {{"!sv_by_builtin", 1}, {"!SV_NEVER_MADE", 0}, {"", 0}, {"!pi", 1}};
    for (const ExistsCase& c : exists_cases) {
        SCOPED_TRACE(c.name);
        VariableRecord asked = scalar_string(c.name);
        VariableRecord output{};
        VariableRecord* args[2] = {&asked, &output};
        // Holds two terminated texts, one for each argument: an empty one for the positional name
        // and EXISTS for the output. The escape ends before the E, which is not an octal digit.
        static const char keywords[] = "\0EXISTS";
        define_system_variable_builtin(2, args, keywords);
        EXPECT_EQ(output.type, TYPE_INT32);
        EXPECT_EQ(output.value.int32_value, c.expected);
    }
    // Asking whether a name exists must not create it.
    EXPECT_EQ(find_system_variable("!SV_NEVER_MADE"), nullptr);

    // A name without a value is accepted only together with EXISTS.
    VariableRecord lone = scalar_string("!SV_LONE");
    VariableRecord* one[1] = {&lone};
    EXPECT_EQ(unwind_code([&] { define_system_variable_builtin(1, one, nullptr); }),
              MC_WRONG_ARGUMENT_COUNT);
    // The name is an array here, and the refusal is about that and not about its numeric type.
    VariableRecord names = float_vector({1, 2});
    VariableRecord* array_name[2] = {&names, &value};
    EXPECT_EQ(unwind_code([&] { define_system_variable_builtin(2, array_name, nullptr); }),
              MC_MUST_BE_SCALAR);
    free_variable_value(&names);
}

// Texts shared with routine code get their own copies before the code goes.
TEST_F(SystemVariablesTest, TextsInCodeAreCopiedOutOfIt) {
    // Stands in for a block of routine code with texts embedded at offsets 2, 12 and 19. None of
    // them has its own terminator, so the descriptors' lengths of 8, 5 and 4 mark where they end.
    static char code[] = "..PROMPT> ..Title..kept..";
    auto in_code = [](const char* text) { return text >= code && text < code + sizeof code; };
    // The old texts are released first, because the descriptors are overwritten below and the
    // pointers to those texts would be lost.
    string_free(&prompt_setting, 1);
    string_free(&plot_state.title, 1);
    // The 0 marks a text the descriptor does not own, as it lies within the code block.
    prompt_setting = StringDescriptor{8, 0, code + 2};
    plot_state.title = StringDescriptor{5, 0, code + 12};
    VariableRecord shared{};
    shared.type = TYPE_STRING;
    shared.value.string = StringDescriptor{4, 0, code + 19};
    SystemVariable* defined = define_system_variable("!SV_CODE_TEXT", &shared, 0, nullptr);
    auto* stored = static_cast<StringDescriptor*>(defined->storage);
    *stored = StringDescriptor{4, 0, code + 19};   // also when it existed before

    // The range is half-open, with the upper bound one past the last byte. It must be set before
    // the call, which copies out texts lying inside it, and it is cleared afterwards so that later
    // work does not see this array as code.
    relocation_low = reinterpret_cast<const uint8_t*>(code);
    relocation_high = relocation_low + sizeof code;
    system_variable_relocate_strings();
    relocation_low = relocation_high = nullptr;

    // Covers three places such a descriptor can live: a plain setting, a field of a graphics
    // record and the storage of a user-defined variable.
    for (StringDescriptor* d : {&prompt_setting, &plot_state.title, stored}) {
        EXPECT_TRUE(d->owned);
        EXPECT_FALSE(in_code(d->text));
    }
    EXPECT_EQ(std::string(prompt_setting.text, 8), "PROMPT> ");
    // Built without a length, so this also needs the copy to end in a terminator, which the text
    // inside the code block lacked.
    EXPECT_EQ(std::string(plot_state.title.text), "Title");
    EXPECT_EQ(read_text("!SV_CODE_TEXT"), "kept");
    string_free(&prompt_setting, 1);
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------
TEST_F(SystemVariablesTest, ListingPacksListedVariablesInNameOrder) {
    listed.clear();
    // Sinks left by earlier tests are dropped down to the first one and any half-written line is
    // discarded, so the captured text starts at column 0.
    output_sink_stack.count = 1;
    pending_length = 0;
    push_output_sink(engine_test::capture_sink, 0, 1);
    // Only the system's own: other suites enter records of their own.
    Dictionary* shared = system_variables;
    system_variables = dictionary_create("listed system variables", KEY_SYMBOL, MSG_ERROR);
    // Registration fills whichever dictionary system_variables points at. The shared one is put
    // back before the first assertion, so a failing check cannot leave the temporary one in place.
    register_system_variables();
    list_system_variables();
    system_variables = shared;
    pop_output_sink();

    EXPECT_NE(listed.find("!PI = "), std::string::npos);
    // The definition's name follows a blank inside the braces, and it is !PLT although the
    // variable is !P.
    EXPECT_NE(listed.find("!P = { !PLT}"), std::string::npos);
    EXPECT_EQ(listed.find("!FANCY"), std::string::npos);   // obsolete ones are unlisted
    EXPECT_EQ(listed.find("!GRID"), std::string::npos);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), '\n');
    // !C comes before !D in the listing; the first place each is found must agree with that order.
    EXPECT_LT(listed.find("!C = "), listed.find("!D = "));
    // Walks the lines and measures each without its newline. For "ab\ncd\n" the ends are 2 and 5
    // and the starts 0 and 3, so both lengths are 2, and the next search finds nothing and ends
    // the loop. The text ends in a newline, so the last line is measured too.
    size_t start = 0;
    for (size_t end = listed.find('\n'); end != std::string::npos; end = listed.find('\n', start)) {
        EXPECT_LE(static_cast<int32_t>(end - start), terminal_size.columns);
        start = end + 1;
    }
}

}  // namespace
