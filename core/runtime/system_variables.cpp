// System variables: definition, reading and assignment with their checks,
// the hooks over the graphics state, the listing, and the static table of
// the system's own system variables.
#include "core/runtime/system_variables.h"

#include "core/runtime/heap.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/front_end_services.h"
#include "core/runtime/graphics_state.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/value_walker.h"
#include "core/runtime/variables.h"
#include "core/runtime/code_strings.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"


// ---------------------------------------------------------------------------
// Settings held here
// ---------------------------------------------------------------------------
StringDescriptor help_path_setting = {0, 0, nullptr};
// !EDIT_INPUT is stored directly in this word through its table entry, so the type here and the
// INT16 of that entry must change together. The same tie binds the other settings below to their
// entries.
int16_t history_length_setting = 20;
int32_t journal_unit_setting = 0;
int32_t extremum_subscript_setting = 0;
int32_t image_order_setting = 0;
// The start value must agree with the two math_check settings below. By the rule of
// write_math_report, 1 gives math_check_at_end = 1 and math_check_each_statement = 0, which is how
// they are initialised.
int16_t math_report_setting = 1;

// The settings kept in system variables' storage.
namespace {
char default_prompt_text[] = "ORIEL> ";
}  // namespace
// The length counts the trailing blank: six visible characters and one space make 7. The text is a
// static array, so the descriptor does not claim to own it.
StringDescriptor prompt_setting = {7, 0, default_prompt_text};
StringDescriptor routine_search_path = {0, 0, nullptr};
StringDescriptor installation_directory = {0, 0, nullptr};
int16_t math_check_each_statement = 0;
int16_t math_check_at_end = 1;

namespace {

#if defined(__x86_64__)
char architecture_text[] = "x86_64";
#elif defined(__aarch64__)
char architecture_text[] = "aarch64";
#else
char architecture_text[] = "unknown";
#endif
char operating_system_text[] = "linux";
char os_family_text[] = "unix";
char release_text[] = "1.0";

// Being constexpr, it can supply a length in a static initialiser. The terminator is not counted,
// so "linux" gives 5, and the 16-bit result limits a text to 65535 characters.
constexpr uint16_t text_length(const char* text) {
    uint16_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

}  // namespace

// This is the storage of !VERSION, read through the offsets of the !VERSION definition. The order
// of the texts must therefore stay that of version_tags: ARCH, OS, OS_FAMILY, RELEASE.
VersionTexts version_texts = {
    {text_length("x86_64"), 0, architecture_text},
    {text_length("linux"), 0, operating_system_text},
    {text_length("unix"), 0, os_family_text},
    {text_length("1.0"), 0, release_text},
};

// This is the storage of !WARN. warn_tags describes it as three consecutive byte tags, so a switch
// added here needs a tag at the same place there.
CompileWarningSwitches compile_warning_switches = {0, 0, 0};

namespace {

// The fixed values of !PI, !DPI, !DTOR, !RADEG and !VALUES.
float pi_float = 3.14159265358979323846f;
double pi_double = 3.14159265358979323846;
// The quotient is formed in double and rounded to float once. Dividing the already rounded
// pi_float would round twice and could differ in the last bit.
float degrees_to_radians = static_cast<float>(3.14159265358979323846 / 180.0);
float radians_to_degrees = static_cast<float>(180.0 / 3.14159265358979323846);

// Members must keep the order and types of values_tags, because !VALUES is read from this memory
// by tag offset. With the usual 4-byte float and 8-byte double the members lie at 0, 4, 8 and 16,
// with no padding.
struct SpecialValues {
    float f_infinity;
    float f_nan;
    double d_infinity;
    double d_nan;
};
SpecialValues special_values = {
    std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
};

const char* const SYSTEM_VARIABLE_WHAT = "system variable";
const char* const DESCRIPTOR_WHAT = "system variable descriptor";

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

[[noreturn]] void shape_mismatch(const VariableRecord* value, const char* owner) {
    // Callers rely on this not returning: they test a condition, call it and carry on as if the
    // shapes agreed. A null owner is replaced by an empty text for the message.
    raise_error(MC_STRUCTURE_MISMATCH, MSG_ERROR, variable_display_name(value), owner != nullptr ? owner : "");
}

// Both the type and the flag must say structure before value.array.structure is read, since for
// other variables the value holds something else. Null therefore means "not a structure" to the
// callers.
StructureDefinition* structure_of(const VariableRecord* variable) {
    if (variable->type != TYPE_STRUCTURE || !(variable->flags & VAR_STRUCTURE)) return nullptr;
    return variable->value.array.structure;
}

// The size of a structure comes from its definition, because the size table knows types and not
// tags. A type code outside the table yields 0 instead of reading past its end.
int32_t element_size_of(const VariableRecord* variable) {
    if (StructureDefinition* definition = structure_of(variable)) return definition->element_length;
    if (variable->type >= TYPE_COUNT) return 0;
    return type_element_sizes[variable->type];
}

// Gives every string element its own copy of its text (shared texts too).
void own_every_text(StringDescriptor* strings, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (strings[i].length == 0 || strings[i].owned) continue;
        strings[i].owned = 1;
        string_own_copy(&strings[i], 1);
    }
}

// Gives message and listing code a text it can use even for a record that has no name yet.
const char* name_of(const SystemVariable* variable) {
    return variable->name != nullptr ? variable->name->text : "";
}

// ---------------------------------------------------------------------------
// Named structures of the system's own system variables
// ---------------------------------------------------------------------------
struct TagLayout {
    const char* name;
    uint8_t type;
    uint8_t dimension_count;   // 0 for a scalar tag
    // There is room for two dimensions at most. build_named_structure reads the first
    // dimension_count of them, so a scalar tag can leave the list empty, while T with count 2
    // gives a 4 by 4 array.
    int32_t dimensions[2];
};

// One layout describes the memory of a C++ object as a named structure. The name is that of the
// definition, which need not be that of the variable: !P uses "!PLT".
struct StructureLayout {
    const char* name;
    const TagLayout* tags;
    int32_t tag_count;
};

// Shorthands that keep the tag tables narrow. L stands for the 32-bit integer type, so the C++
// members behind such tags must be 32 bits wide.
constexpr uint8_t B = TYPE_BYTE, L = TYPE_INT32, F = TYPE_FLOAT, D = TYPE_DOUBLE, S = TYPE_STRING;

// !P is stored in plot_state itself, and a tag is found by the offset computed from this list.
// Order, type and dimensions must match the members of plot_state; a tag inserted here alone would
// shift the tags behind it onto the wrong members.
const TagLayout plot_tags[] = {
    {"BACKGROUND", L, 0, {}}, {"CHARSIZE", F, 0, {}},  {"CHARTHICK", F, 0, {}},
    {"CLIP", L, 1, {6}},      {"COLOR", L, 0, {}},     {"FONT", L, 0, {}},
    {"LINESTYLE", L, 0, {}},  {"MULTI", L, 1, {5}},    {"NOCLIP", L, 0, {}},
    {"NOERASE", L, 0, {}},    {"NSUM", L, 0, {}},      {"POSITION", F, 1, {4}},
    {"PSYM", L, 0, {}},       {"REGION", F, 1, {4}},   {"SUBTITLE", S, 0, {}},
    {"SYMSIZE", F, 0, {}},    {"T", F, 2, {4, 4}},     {"T3D", L, 0, {}},
    {"THICK", F, 0, {}},      {"TITLE", S, 0, {}},     {"TICKLEN", F, 0, {}},
    {"CHANNEL", L, 0, {}},
};

// Shared by !X, !Y and !Z, which are three records of axis_records. The tick arrays take their
// length from AXIS_TICK_LIMIT, so the layout follows when that constant changes.
const TagLayout axis_tags[] = {
    {"TITLE", S, 0, {}},        {"TYPE", L, 0, {}},       {"STYLE", L, 0, {}},
    {"TICKS", L, 0, {}},        {"TICKLEN", F, 0, {}},    {"THICK", F, 0, {}},
    {"RANGE", F, 1, {2}},       {"CRANGE", F, 1, {2}},    {"S", F, 1, {2}},
    {"MARGIN", F, 1, {2}},      {"OMARGIN", F, 1, {2}},   {"WINDOW", F, 1, {2}},
    {"REGION", F, 1, {2}},      {"CHARSIZE", F, 0, {}},   {"MINOR", L, 0, {}},
    {"TICKV", F, 1, {AXIS_TICK_LIMIT}}, {"TICKNAME", S, 1, {AXIS_TICK_LIMIT}},
    {"GRIDSTYLE", L, 0, {}},    {"TICKFORMAT", S, 0, {}},
};

// Describes device_fields, the storage of !D. The variable is read-only to assignment, but the
// tags must still match the memory because reads copy it by this layout.
const TagLayout device_tags[] = {
    {"NAME", S, 0, {}},       {"X_SIZE", L, 0, {}},     {"Y_SIZE", L, 0, {}},
    {"X_VSIZE", L, 0, {}},    {"Y_VSIZE", L, 0, {}},    {"X_CH_SIZE", L, 0, {}},
    {"Y_CH_SIZE", L, 0, {}},  {"X_PX_CM", F, 0, {}},    {"Y_PX_CM", F, 0, {}},
    {"N_COLORS", L, 0, {}},   {"TABLE_SIZE", L, 0, {}}, {"FILL_DIST", L, 0, {}},
    {"WINDOW", L, 0, {}},     {"UNIT", L, 0, {}},       {"FLAGS", L, 0, {}},
    {"ORIGIN", L, 1, {2}},    {"ZOOM", L, 1, {2}},
};

// Describes map_state. The array tags take up a good part of the element: PIPELINE alone is 8 by 8
// doubles, 64 values or 512 bytes, so a wrong dimension here displaces the tags that follow it.
const TagLayout map_tags[] = {
    {"PROJECTION", L, 0, {}},  {"SIMPLE", L, 0, {}},     {"FILL_METHOD", L, 0, {}},
    {"UP_NAME", S, 0, {}},     {"P0LON", D, 0, {}},      {"P0LAT", D, 0, {}},
    {"SINO", D, 0, {}},        {"COSO", D, 0, {}},       {"ROTATION", D, 0, {}},
    {"SINR", D, 0, {}},        {"COSR", D, 0, {}},       {"UV", D, 1, {2}},
    {"POLE", D, 1, {7}},       {"SEGMENT_LENGTH", D, 0, {}}, {"P", D, 1, {7}},
    {"PIPELINE", D, 2, {8, 8}}, {"ROBINSON_Y", D, 1, {20}}, {"ROBINSON_X", D, 1, {20}},
};

const TagLayout version_tags[] = {
    {"ARCH", S, 0, {}}, {"OS", S, 0, {}}, {"OS_FAMILY", S, 0, {}}, {"RELEASE", S, 0, {}},
};

const TagLayout warn_tags[] = {
    {"OBS_ROUTINES", B, 0, {}}, {"OBS_SYSVARS", B, 0, {}}, {"OBS_SYNTAX", B, 0, {}},
};

const TagLayout values_tags[] = {
    {"F_INFINITY", F, 0, {}}, {"F_NAN", F, 0, {}}, {"D_INFINITY", D, 0, {}}, {"D_NAN", D, 0, {}},
};

// Takes the tag count from the array type, so a table can grow without a count to keep in step. It
// shares its name with the routine in structures.h that computes offsets; the arguments tell the
// two apart.
template <size_t N> constexpr StructureLayout structure_layout(const char* name, const TagLayout (&tags)[N]) {
    return StructureLayout{name, tags, static_cast<int32_t>(N)};
}

const StructureLayout structure_layouts[] = {
    structure_layout("!PLT", plot_tags),       structure_layout("!AXIS", axis_tags),
    structure_layout("!DEVICE", device_tags),  structure_layout("!MAP", map_tags),
    structure_layout("!VERSION", version_tags), structure_layout("!WARN", warn_tags),
    structure_layout("!VALUES", values_tags),
};

// Rounds up to a multiple of unit for n of zero or more: 17 with unit 8 gives 24 / 8 * 8 = 24, and
// 16 stays 16. list_one uses it to find the next tab column.
int64_t round_up(int64_t n, int32_t unit) { return (n + unit - 1) / unit * unit; }

// The named definition built from a layout (define_structure returns an existing
// one unchanged).
StructureDefinition* build_named_structure(const StructureLayout& layout) {
    // Sized in full before the loop because the field list keeps pointers to its elements. Growing
    // this vector inside the loop could move them and leave those pointers dangling.
    std::vector<FieldDims> dims(static_cast<size_t>(layout.tag_count));
    // One field more than there are tags: the last one carries the null name that ends the list
    // for define_structure.
    std::vector<FieldSpec> fields(static_cast<size_t>(layout.tag_count) + 1);
    for (int32_t i = 0; i < layout.tag_count; ++i) {
        const TagLayout& tag = layout.tags[i];
        FieldDims& d = dims[static_cast<size_t>(i)];
        d = FieldDims{};
        d.count = tag.dimension_count;
        for (int32_t k = 0; k < tag.dimension_count; ++k) d.dimensions[k] = tag.dimensions[k];
        // A scalar tag passes null dimensions, which is how define_structure tells it from an
        // array. The type is a plain type code here, so these layouts hold no nested structures.
        fields[static_cast<size_t>(i)] =
            FieldSpec{tag.name, tag.dimension_count > 0 ? &d : nullptr, tag.type, 0};
    }
    fields[static_cast<size_t>(layout.tag_count)] = FieldSpec{nullptr, nullptr, 0, 0};
    return define_structure(layout.name, fields.data());
}

// ---------------------------------------------------------------------------
// Hooks over the graphics state
// ---------------------------------------------------------------------------

// The value, one element of any type, converted to the declared type.
void hook_element(SystemVariable* variable, VariableRecord* value, void* out) {
    // The checks come before any conversion, so a hook that fails here has not yet changed the
    // graphics state. The order also matters to the user, who is told of an undefined value before
    // its shape is judged.
    if (value->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
    if (value->flags & VAR_FILE_ASSOCIATED)
        raise_message_var(MC_FILE_ASSOCIATED_REFUSED, value, MSG_ERROR);
    // Only the element count is tested, so an array with a single element is accepted like a
    // scalar.
    if (element_count_of(value) != 1) shape_mismatch(value, name_of(variable));
    // The number of bytes written to out follows the declared type of the variable, not the type
    // of the value. The caller must pass room for exactly that type.
    convert_elements(element_data_of(value), out, 1, value->type, variable->declaration.type);
}

// For variables declared INT16 in the table: hook_element writes an element of the declared type
// straight into v. Used for a wider type it would write past the variable.
int16_t hook_int16(SystemVariable* variable, VariableRecord* value) {
    int16_t v = 0;
    hook_element(variable, value, &v);
    return v;
}

// The FLOAT counterpart of hook_int16, with the same condition: the table entry of the variable
// must be declared F.
float hook_float(SystemVariable* variable, VariableRecord* value) {
    float v = 0.0f;
    hook_element(variable, value, &v);
    return v;
}

// Fills the temporary that read_system_variable made and returns that same record, so a read hook
// can end with this call. The value is narrowed to 16 bits.
VariableRecord* int16_value(VariableRecord* result, int32_t v) {
    result->type = TYPE_INT16;
    result->value.int16_value = static_cast<int16_t>(v);
    return result;
}

VariableRecord* float_value(VariableRecord* result, float v) {
    result->type = TYPE_FLOAT;
    result->value.float_value = v;
    return result;
}

// The device hooks go through here, so that reading or writing a device-dependent variable with no
// device selected ends in a message and not in a null pointer.
DeviceDescriptor* selected_device() {
    if (current_device == nullptr) raise_message(MC_NO_CURRENT_DEVICE, MSG_ERROR);
    return current_device;
}

// Character-size index: the factor F (1 when it is 0) read as F * 4 - 4;
// an index v != 0 is written as F = (v + 4) / 4 with the stroke fonts, 0 as
// F = 0 with font 0. Quarters are exact, so a written index reads back.
constexpr double CHARACTER_INDEX_FACTOR = 4.0;
constexpr double CHARACTER_INDEX_OFFSET = 4.0;
constexpr double CHARACTER_INDEX_SCALE = 0.25;

VariableRecord* read_character_index(SystemVariable*, VariableRecord* result) {
    double factor = plot_state.character_size == 0.0f ? 1.0 : plot_state.character_size;
    // A stored size of 1.5 reads as 1.5 * 4 - 4 = 2. An unset size counts as 1 and reads as 1 * 4
    // - 4 = 0.
    return int16_value(result, real_to_int32(factor * CHARACTER_INDEX_FACTOR - CHARACTER_INDEX_OFFSET));
}

VariableRecord* write_character_index(SystemVariable* variable, VariableRecord* value) {
    const int16_t v = hook_int16(variable, value);
    // Index 2 stores (2 + 4) * 0.25 = 1.5 and selects font -1. Index 0 resets both members, so the
    // font is changed by each write, whatever it was before.
    if (v != 0) {
        plot_state.character_size = static_cast<float>((v + 4.0) * CHARACTER_INDEX_SCALE);
        plot_state.font = -1;
    } else {
        plot_state.character_size = 0.0f;
        plot_state.font = 0;
    }
    return value;
}

// Character widths and heights in device units. form 0 and 1: the first and
// second width; 2 and 3: the first and second height.
struct CharacterSizeForm {
    int32_t word;          // the plot state's word of this form
    int32_t set_word;      // the word whose being non-zero means the pair is set
    int32_t axis;          // the axis record holding the defaults
    int32_t default_index; // which default
    bool height;           // scaled by the visible height
};
constexpr CharacterSizeForm character_forms[4] = {
    {0, 2, AXIS_X, 0, false},
    {2, 2, AXIS_X, 1, false},
    {1, 3, AXIS_Y, 0, true},
    {3, 3, AXIS_Y, 1, true},
};

// Sizes are kept as fractions of the drawing area and become device units only on reading. A
// stored width of 0.0125 on a device 640 units wide reads as 8, and follows if another device is
// selected.
VariableRecord* read_character_size(int32_t form, VariableRecord* result) {
    const CharacterSizeForm& f = character_forms[form];
    DeviceDescriptor* device = selected_device();
    const float extent = static_cast<float>(f.height ? device->drawing_size_y : device->drawing_size_x);
    // The test looks at set_word, not at the word being read: forms 0 and 1 both ask word 2, forms
    // 2 and 3 both ask word 3. While that word is zero, the value comes from the defaults in the
    // axis record.
    const float normal = plot_state.character_sizes[f.set_word] != 0.0f
                             ? plot_state.character_sizes[f.word]
                             : axis_records[f.axis].default_character_sizes[f.default_index];
    return float_value(result, extent * normal);
}

VariableRecord* write_character_size(int32_t form, SystemVariable* variable, VariableRecord* value) {
    const CharacterSizeForm& f = character_forms[form];
    const float v = hook_float(variable, value);
    DeviceDescriptor* device = selected_device();
    const int32_t extent = f.height ? device->drawing_size_y : device->drawing_size_x;
    // The inverse of the read: 8 units on a width of 640 are stored as 0.0125. An extent of zero
    // stores 0 and so avoids a division by zero.
    plot_state.character_sizes[f.word] = extent != 0 ? v / static_cast<float>(extent) : 0.0f;
    return value;
}

// A hook receives the variable and the record but no form number. The template parameter builds
// the form into the function, giving the table four distinct hooks over one body.
template <int32_t Form> VariableRecord* read_character_form(SystemVariable*, VariableRecord* result) {
    return read_character_size(Form, result);
}
template <int32_t Form>
VariableRecord* write_character_form(SystemVariable* variable, VariableRecord* value) {
    return write_character_size(Form, variable, value);
}

// There is no separate grid setting: a tick length of at least GRID_TICK_LENGTH is what counts as
// a grid. Changing TICKLEN of !P therefore changes what !GRID and !TYPE report.
bool grid_lines() { return plot_state.tick_length >= GRID_TICK_LENGTH; }

VariableRecord* read_grid(SystemVariable*, VariableRecord* result) {
    return int16_value(result, grid_lines() ? 1 : 0);
}

VariableRecord* write_grid(SystemVariable* variable, VariableRecord* value) {
    // Switching the grid off restores the default length, not the one in force before the grid was
    // set. A negative, outward length is replaced too.
    plot_state.tick_length = hook_int16(variable, value) != 0 ? GRID_TICK_LENGTH : DEFAULT_TICK_LENGTH;
    return value;
}

// The packed plot flags: bit -> (axis, style word, bit of the word).
struct PlotFlagBit {
    // Example: the entry {5, AXIS_X, true, 2} ties bit 5 of the packed value to bit 2 of the style
    // word of the x axis. With second_style false the bit lives in the axis's type word instead.
    int32_t bit;
    int32_t axis;
    bool second_style;
    int32_t style_bit;
};
constexpr PlotFlagBit plot_flag_bits[6] = {
    {0, AXIS_X, false, 0}, {1, AXIS_Y, false, 0}, {2, AXIS_X, true, 0},
    {3, AXIS_Y, true, 0},  {5, AXIS_X, true, 2},  {6, AXIS_Y, true, 2},
};
// Bits 4 and 7 are missing from plot_flag_bits because they do not live in an axis record: both
// are expressed through the tick length of plot_state.
constexpr int32_t PLOT_FLAG_GRID = 0x10;
constexpr int32_t PLOT_FLAG_OUTWARD = 0x80;

// Returns a reference so that reading and writing share one mapping; write_plot_flags changes the
// axis record through it.
int32_t& style_word(const PlotFlagBit& b) {
    AxisRecord& axis = axis_records[b.axis];
    return b.second_style ? axis.style : axis.type;
}

// The packed value is not stored but rebuilt from the state at each read. With bit 0 of the y
// axis's type set and a grid tick length it gives 2 + 16 = 18.
VariableRecord* read_plot_flags(SystemVariable*, VariableRecord* result) {
    int32_t flags = 0;
    for (const PlotFlagBit& b : plot_flag_bits)
        if ((style_word(b) >> b.style_bit) & 1) flags |= 1 << b.bit;
    if (grid_lines()) flags |= PLOT_FLAG_GRID;
    if (plot_state.tick_length < 0.0f) flags |= PLOT_FLAG_OUTWARD;
    return int16_value(result, flags);
}

VariableRecord* write_plot_flags(SystemVariable* variable, VariableRecord* value) {
    // Going through uint16_t keeps a negative value from being sign-extended, so flags lies
    // between 0 and 65535 and the bit tests work on plain bits.
    const int32_t flags = static_cast<uint16_t>(hook_int16(variable, value));
    for (const PlotFlagBit& b : plot_flag_bits) {
        // Only the mapped bit of the word is set or cleared. Other bits of the type and style
        // words, set through !X or !Y, survive the write.
        int32_t& word = style_word(b);
        if ((flags >> b.bit) & 1)
            word |= 1 << b.style_bit;
        else
            word &= ~(1 << b.style_bit);
    }
    // The tick length can express one state at a time, so the grid wins when both bits are given:
    // 0x90 stores GRID_TICK_LENGTH and the outward bit has no effect. With neither bit the default
    // length returns.
    if (flags & PLOT_FLAG_GRID)
        plot_state.tick_length = GRID_TICK_LENGTH;
    else
        plot_state.tick_length = (flags & PLOT_FLAG_OUTWARD) ? OUTWARD_TICK_LENGTH : DEFAULT_TICK_LENGTH;
    return value;
}

// The table pairs this read hook with no write hook and marks the variable read-only, so
// assignment is refused before a hook would be looked for.
VariableRecord* read_device_window(SystemVariable*, VariableRecord* result) {
    return int16_value(result, selected_device()->window_index);
}

VariableRecord* read_device_colours(SystemVariable*, VariableRecord* result) {
    return int16_value(result, selected_device()->colour_count);
}

// DD-MON-YYYY HH:MM:SS.00
VariableRecord* read_date_time(SystemVariable*, VariableRecord* result) {
    static const char* const months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The _r form fills the caller's own structure instead of the static one that localtime shares
    // between calls.
    localtime_r(&now, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d.00", local.tm_mday,
                  months[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec);
    result->type = TYPE_STRING;
    // The temporary comes with a type but no value, so the descriptor is emptied first. string_set
    // would otherwise be handed whatever the record held.
    result->value.string = StringDescriptor{0, 0, nullptr};
    string_set(&result->value.string, text);
    // Marks the value as holding a text beyond the record itself, as read_system_variable does for
    // the string values it copies.
    result->flags |= VAR_DYNAMIC;
    return result;
}

// !EXCEPT: stored, then the executor's two settings follow it.
VariableRecord* write_math_report(SystemVariable* variable, VariableRecord* value) {
    // assign_system_variable returns right after a write hook, so the hook must store the setting
    // itself. Value 0 switches both checks off, 1 leaves the check at the end, and 2 or more
    // switches on both.
    const int16_t v = hook_int16(variable, value);
    math_report_setting = v;
    math_check_at_end = v >= 1 ? 1 : 0;
    math_check_each_statement = v >= 2 ? 1 : 0;
    return value;
}

// ---------------------------------------------------------------------------
// The static table
// ---------------------------------------------------------------------------
struct SystemVariableEntry {
    const char* name;
    uint8_t type;
    const char* structure;   // the definition's name for a structure
    uint8_t read_only;
    uint8_t flags;
    // Null for variables that exist only through their hooks. Where it is set, it is used as raw
    // memory of the declared type.
    void* storage;
    // The two hooks are independent: without a read hook the storage is copied, without a write
    // hook the value is stored by assign_system_variable. !EXCEPT has storage and a write hook but
    // no read hook.
    SystemVariableReadHook read_hook;
    SystemVariableWriteHook write_hook;
};

constexpr uint8_t RW = 0, RO = 1;
// Joins two effects: system_variable_is_obsolete reports the variable, and list_one leaves it out
// of the listing. It can still be read and, if not marked RO, assigned.
constexpr uint8_t OBSOLETE = SV_OBSOLETE | SV_UNLISTED;
constexpr uint8_t I16 = TYPE_INT16, STRUCT = TYPE_STRUCTURE;

// The type of an entry must be that of the object its storage points to, because nothing converts
// between them on the way. An entry without storage needs a read hook, and a write hook as well
// unless it is RO. RO bars assignment through the language; the runtime may go on updating the
// memory, as with the message state behind !ERROR.
const SystemVariableEntry system_variable_entries[] = {
    {"!C", L, nullptr, RW, 0, &extremum_subscript_setting, nullptr, nullptr},
    {"!CXSIZE", F, nullptr, RW, OBSOLETE, nullptr, read_character_form<0>, write_character_form<0>},
    {"!CXSIZE2", F, nullptr, RW, OBSOLETE, nullptr, read_character_form<1>, write_character_form<1>},
    {"!CYSIZE", F, nullptr, RW, OBSOLETE, nullptr, read_character_form<2>, write_character_form<2>},
    {"!CYSIZE2", F, nullptr, RW, OBSOLETE, nullptr, read_character_form<3>, write_character_form<3>},
    {"!D", STRUCT, "!DEVICE", RO, 0, &device_fields, nullptr, nullptr},
    {"!DIR", S, nullptr, RO, 0, &installation_directory, nullptr, nullptr},
    {"!DPI", D, nullptr, RO, 0, &pi_double, nullptr, nullptr},
    {"!DTOR", F, nullptr, RO, 0, &degrees_to_radians, nullptr, nullptr},
    {"!EDIT_INPUT", I16, nullptr, RW, 0, &history_length_setting, nullptr, nullptr},
    {"!ERR", L, nullptr, RW, 0, &last_message_state.status, nullptr, nullptr},
    {"!ERROR", L, nullptr, RO, 0, &last_message_state.last_code, nullptr, nullptr},
    {"!ERR_STRING", S, nullptr, RO, 0, &last_message_state.last_text, nullptr, nullptr},
    {"!EXCEPT", I16, nullptr, RW, 0, &math_report_setting, nullptr, write_math_report},
    {"!FANCY", I16, nullptr, RW, OBSOLETE, nullptr, read_character_index, write_character_index},
    {"!GRID", I16, nullptr, RW, OBSOLETE, nullptr, read_grid, write_grid},
    {"!HELP_PATH", S, nullptr, RW, 0, &help_path_setting, nullptr, nullptr},
    {"!JOURNAL", L, nullptr, RO, 0, &journal_unit_setting, nullptr, nullptr},
    {"!MAP", STRUCT, "!MAP", RW, 0, &map_state, nullptr, nullptr},
    {"!MORE", I16, nullptr, RW, 0, &pager_state.paging, nullptr, nullptr},
    {"!MSG_PREFIX", S, nullptr, RW, 0, &message_prefix, nullptr, nullptr},
    {"!N_COLORS", I16, nullptr, RO, OBSOLETE, nullptr, read_device_colours, nullptr},
    {"!ORDER", L, nullptr, RW, 0, &image_order_setting, nullptr, nullptr},
    {"!P", STRUCT, "!PLT", RW, 0, &plot_state, nullptr, nullptr},
    {"!PATH", S, nullptr, RW, 0, &routine_search_path, nullptr, nullptr},
    {"!PI", F, nullptr, RO, 0, &pi_float, nullptr, nullptr},
    {"!PROMPT", S, nullptr, RW, 0, &prompt_setting, nullptr, nullptr},
    {"!QUIET", I16, nullptr, RW, 0, &quiet_setting, nullptr, nullptr},
    {"!RADEG", F, nullptr, RO, 0, &radians_to_degrees, nullptr, nullptr},
    {"!STIME", S, nullptr, RO, 0, nullptr, read_date_time, nullptr},
    {"!SYSERROR", L, nullptr, RO, 0, &last_message_state.system_error_numbers[0], nullptr, nullptr},
    {"!SYSERR_STRING", S, nullptr, RO, 0, &last_message_state.system_error_text, nullptr, nullptr},
    {"!TYPE", I16, nullptr, RW, OBSOLETE, nullptr, read_plot_flags, write_plot_flags},
    {"!VALUES", STRUCT, "!VALUES", RO, 0, &special_values, nullptr, nullptr},
    {"!VERSION", STRUCT, "!VERSION", RO, 0, &version_texts, nullptr, nullptr},
    {"!WARN", STRUCT, "!WARN", RW, 0, &compile_warning_switches, nullptr, nullptr},
    {"!WINDOW", I16, nullptr, RO, OBSOLETE, nullptr, read_device_window, nullptr},
    {"!X", STRUCT, "!AXIS", RW, 0, &axis_records[AXIS_X], nullptr, nullptr},
    {"!Y", STRUCT, "!AXIS", RW, 0, &axis_records[AXIS_Y], nullptr, nullptr},
    {"!Z", STRUCT, "!AXIS", RW, 0, &axis_records[AXIS_Z], nullptr, nullptr},
};
constexpr int32_t SYSTEM_VARIABLE_SPEC_COUNT =
    static_cast<int32_t>(std::size(system_variable_entries));

// Entry i of the table fills record i. As static storage the records start zeroed, so a null name
// marks one that has not been registered, which is what visit_system_variable_records tests.
SystemVariable static_system_variables[SYSTEM_VARIABLE_SPEC_COUNT];

// May be called repeatedly for one name: !X, !Y and !Z each ask for "!AXIS" and share the
// definition made the first time. The name must be one of structure_layouts; another one ends in
// the internal error.
StructureDefinition* find_built_structure(const char* name) {
    for (const StructureLayout& layout : structure_layouts)
        if (std::strcmp(layout.name, name) == 0) return build_named_structure(layout);
    raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "system variable of an unknown structure");
}

// Turns a table entry into a live record. Scalars get only a type here, since their value is
// fetched from storage at each read; structures also need a descriptor and a definition.
void fill_static_record(SystemVariable* record, const SystemVariableEntry& entry) {
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    record->name = intern_name(entry.name, 0, INTERN_KEEP_TEXT, MSG_EXIT);
    record->flags = entry.flags;
    record->storage = entry.storage;
    record->read_hook = entry.read_hook;
    record->write_hook = entry.write_hook;
    VariableRecord& declaration = record->declaration;
    declaration.type = entry.type;
    if (entry.type == TYPE_STRUCTURE) {
        StructureDefinition* definition = find_built_structure(entry.structure);
        // A structure variable is represented as an array of one structure element, so it needs a
        // descriptor even though the table shows it as a single value.
        auto* descriptor = static_cast<ArrayDescriptor*>(
            allocate_small(static_cast<int32_t>(sizeof(ArrayDescriptor)), DESCRIPTOR_WHAT, MSG_EXIT));
        std::memset(static_cast<void*>(descriptor), 0, sizeof *descriptor);
        descriptor->element_size = definition->element_length;
        descriptor->data_bytes = definition->element_length;
        descriptor->element_count = 1;
        // The descriptor points at the C++ object itself and not at a copy, so tag access through
        // the variable reaches the live state.
        descriptor->data = entry.storage;
        descriptor->dimension_count = 1;
        for (int32_t& d : descriptor->dimensions) d = 1;
        // The data is a static object, not memory from the allocator, and this flag marks it as
        // not belonging to the descriptor. Nothing may free it.
        descriptor->array_flags = ARRAY_FOREIGN_DATA;
        descriptor->guard = ARRAY_GUARD;
        declaration.flags = VAR_ARRAY | VAR_STRUCTURE;
        declaration.value.array.descriptor = descriptor;
        declaration.value.array.structure = definition;
    }
    // Must follow the structure branch, which assigns the flags outright and would wipe out a
    // constant mark set earlier.
    if (entry.read_only) declaration.flags |= VAR_CONSTANT;
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------
constexpr int32_t LISTING_TAB = 8;
constexpr int32_t ANONYMOUS_WIDTH = 11;

struct ListingState {
    // Characters already on the current output line; 0 means that the next entry starts a new line
    // and needs no padding.
    int32_t column;
    bool printed;
};

// The text of a value in the listing.
std::string listing_value_text(VariableRecord* value) {
    char buffer[96];
    // The order of the tests matters. Structures carry VAR_ARRAY as well, so they must be
    // recognised before arrays, or !P would be listed as "Array[1]".
    if (value->flags & VAR_FILE_ASSOCIATED) return "<File variable>";
    if (StructureDefinition* definition = structure_of(value)) {
        if (definition->name == nullptr) return "{Anonymous}";
        return std::string("{ ") + definition->name->text + "}";
    }
    if (value->flags & VAR_ARRAY) {
        const ArrayDescriptor* descriptor = value->value.array.descriptor;
        std::string text = "Array[";
        // A 5 by 3 array becomes "Array[5, 3]"; the elements themselves are not shown.
        for (int32_t d = 0; d < descriptor->dimension_count; ++d) {
            if (d > 0) text += ", ";
            text += std::to_string(descriptor->dimensions[d]);
        }
        return text + "]";
    }
    const VariableValue& v = value->value;
    switch (value->type) {
    case TYPE_STRING: {
        std::string text = "'";
        // The length decides how much is taken, so the text need not end in a null character. An
        // empty string without text is shown as two quotes.
        if (v.string.text != nullptr) text.append(v.string.text, v.string.length);
        return text + "'";
    }
    case TYPE_BYTE:
        std::snprintf(buffer, sizeof buffer, type_format_texts[TYPE_BYTE], static_cast<int>(v.byte_value));
        return buffer;
    case TYPE_INT16:
        std::snprintf(buffer, sizeof buffer, type_format_texts[TYPE_INT16], static_cast<int>(v.int16_value));
        return buffer;
    case TYPE_INT32:
        std::snprintf(buffer, sizeof buffer, type_format_texts[TYPE_INT32], static_cast<int>(v.int32_value));
        return buffer;
    case TYPE_FLOAT:
        std::snprintf(buffer, sizeof buffer, type_format_texts[TYPE_FLOAT], static_cast<double>(v.float_value));
        return buffer;
    case TYPE_DOUBLE:
        std::snprintf(buffer, sizeof buffer, type_format_texts[TYPE_DOUBLE], v.double_value);
        return buffer;
    case TYPE_COMPLEX:
        std::snprintf(buffer, sizeof buffer, type_format_texts[TYPE_COMPLEX],
                      static_cast<double>(v.complex_value.re), static_cast<double>(v.complex_value.im));
        return buffer;
    case TYPE_DOUBLE_COMPLEX:
        std::snprintf(buffer, sizeof buffer, type_format_texts[TYPE_DOUBLE_COMPLEX],
                      v.dcomplex_value.re, v.dcomplex_value.im);
        return buffer;
    case TYPE_POINTER:
    case TYPE_OBJECT:
        return heap_var_name(v.heap_id, value->type == TYPE_POINTER, 0);
        std::snprintf(buffer, sizeof buffer, "<%s(%u)>",
                      value->type == TYPE_POINTER ? "Pointer" : "Object", v.heap_id);
        return buffer;
    default: return "<Undefined>";
    }
}

// The width an entry's value takes: string length + 2, structure name
// length + 3 (11 when anonymous), else the type's fixed width.
int32_t listing_value_width(VariableRecord* value, const std::string& text) {
    // For a structure the width repeats the text built above: "{ !PLT}" has 4 + 3 = 7 characters.
    // Changing the braces or the blank there means changing the 3 here.
    if (StructureDefinition* definition = structure_of(value)) {
        if (definition->name == nullptr) return ANONYMOUS_WIDTH;
        return definition->name->length + 3;
    }
    if (!(value->flags & VAR_ARRAY) && value->type < TYPE_COUNT && type_field_widths[value->type] > 0)
        return type_field_widths[value->type];
    return static_cast<int32_t>(text.size());
}

// The visitor that list_system_variables hands to dictionary_visit. It returns 1 for skipped and
// printed variables alike.
int32_t list_one(const void*, void* value, void* user) {
    auto* variable = static_cast<SystemVariable*>(value);
    auto* state = static_cast<ListingState*>(user);
    if (variable->flags & SV_UNLISTED) return 1;
    VariableRecord* current = read_system_variable(variable);
    std::string text;
    int32_t width = 0;
    {
        // The value read is a temporary that must go back even if building the text raises a
        // message. Text and width are taken inside this block because the value is gone after it.
        ScopeGuard release_current([&] { release_temporary(current); });
        try {
            text = listing_value_text(current);
            width = listing_value_width(current, text);
        } catch (std::bad_alloc&) {
            raise_message(MC_ALLOCATION_FAILED, MSG_ERROR, "system variable listing");
        }
    }

    // Each entry starts at a multiple of 8 columns; the padding is written
    // when the next entry joins the line, so no line ends in blanks.
    const char* name = name_of(variable);
    // The room an entry needs: its name, 3 characters for " = ", one spare and the value's width.
    // A name of 3 with a width of 13 needs 20.
    const int32_t entry = static_cast<int32_t>(std::strlen(name)) + 4 + width;
    const int32_t start = static_cast<int32_t>(round_up(state->column, LISTING_TAB));
    // With 13 columns used, start is 16; an entry of 20 would reach 36 and stays on an 80-column
    // line. An entry at column 0 is never moved, so one wider than the terminal is printed anyway
    // and cannot cause an endless run of empty lines.
    if (state->column > 0 && start + entry >= terminal_size.columns) {
        print_formatted(OUT_PAGED | OUT_END_LINE, "%s", "");
        state->column = 0;
    } else if (state->column > 0) {
        // The width of the empty string is the number of blanks wanted: from column 13 to 16 it
        // writes 3, and none when the column is already on a tab.
        print_formatted(OUT_PAGED, "%*s", static_cast<int>(start - state->column), "");
        state->column = start;
    }
    print_formatted(OUT_PAGED, "%s = %s", name, text.c_str());
    // Advances by what was really printed, not by the reserved width, so the next start is
    // computed from the true end of the text.
    state->column += static_cast<int32_t>(std::strlen(name)) + 3 + static_cast<int32_t>(text.size());
    state->printed = true;
    return 1;
}

// ---------------------------------------------------------------------------
// The records this module made
// ---------------------------------------------------------------------------

// The records defined through define_system_variable, so that walks over
// every system variable reach exactly the records this module made.
std::vector<SystemVariable*> defined_records;

bool valid_name_character(char c) {
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // above 127 can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Requires the exclamation mark and at least one character after it. "!A_1" and "!1" pass, while
// "!" alone, "A" and "!A-B" do not.
bool valid_system_variable_name(const char* name) {
    if (name == nullptr || name[0] != '!' || name[1] == '\0') return false;
    for (const char* p = name + 1; *p != '\0'; ++p)
        if (!valid_name_character(*p)) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
void check_value_shape(VariableRecord* value, VariableRecord* declaration, const char* owner) {
    if (value->flags & VAR_FILE_ASSOCIATED)
        raise_message_var(MC_FILE_ASSOCIATED_REFUSED, value, MSG_ERROR);
    // Sorts a record by shape. Structures are tested before arrays because they carry both flags.
    // A value of kind 2 was refused above, so that case can arise only for the declaration.
    auto kind = [](const VariableRecord* v) {
        if (v->flags & VAR_FILE_ASSOCIATED) return 2;
        if (v->flags & VAR_STRUCTURE) return 3;
        if (v->flags & VAR_ARRAY) return 1;
        return 0;
    };
    const int32_t k = kind(value);
    if (k != kind(declaration)) shape_mismatch(value, owner);
    // Scalars agree here whatever their types. A caller that cares about the type compares it
    // itself, as define_system_variable does first.
    if (k == 0) return;
    if (k == 3) {
        // Definitions are compared by address. Two anonymous structures with the same tags are
        // therefore different, and the dimensions of structure arrays are not looked at here.
        if (value->value.array.structure != declaration->value.array.structure)
            shape_mismatch(value, owner);
        return;
    }
    const ArrayDescriptor* a = value->value.array.descriptor;
    const ArrayDescriptor* b = declaration->value.array.descriptor;
    if (a->dimension_count != b->dimension_count) shape_mismatch(value, owner);
    // Dimensions must agree one by one: 2 by 3 and 3 by 2 are refused although both have 6
    // elements. Assignment is looser and compares element counts.
    for (int32_t d = 0; d < a->dimension_count; ++d)
        if (a->dimensions[d] != b->dimensions[d]) shape_mismatch(value, owner);
}

VariableRecord* assign_system_variable(VariableRecord* declaration, void* storage,
                                       VariableRecord* value, const char* owner,
                                       SystemVariable* record, int32_t release_old) {
    if (value->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
    const char* name = record != nullptr ? name_of(record) : (owner != nullptr ? owner : "");
    // Tested before the write hook is considered, so the hook of a read-only variable is never run
    // through here.
    if (declaration->flags & VAR_CONSTANT) raise_message(MC_READ_ONLY, MSG_ERROR, name);
    // A hook takes over completely: the checks of shape and type below are skipped, and nothing is
    // written to storage unless the hook does it. Each hook must therefore check its own value.
    if (record != nullptr && record->write_hook != nullptr) return record->write_hook(record, value);
    if (storage == nullptr) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "system variable without storage");
    if (value->flags & VAR_FILE_ASSOCIATED)
        raise_message_var(MC_FILE_ASSOCIATED_REFUSED, value, MSG_ERROR);

    const int32_t type = declaration->type;
    StructureDefinition* definition = structure_of(declaration);
    if (type == TYPE_STRUCTURE && structure_of(value) != definition) shape_mismatch(value, name);

    const int32_t n = element_count_of(declaration);
    const int32_t m = element_count_of(value);
    // A value of one element is spread over the whole variable; otherwise the counts must be
    // equal. Into 5 elements, 5 or 1 are accepted and 3 are refused.
    if (m != n && m != 1) shape_mismatch(value, name);

    char* destination = static_cast<char*>(storage);
    const char* source = static_cast<const char*>(element_data_of(value));
    const int32_t destination_size = element_size_of(declaration);
    const int32_t source_size = element_size_of(value);
    // A step of 0 makes the loop below read the same source element each time, which is how a
    // single value fills every element.
    const int64_t source_step = m == 1 ? 0 : source_size;

    // Plain data of equal type is copied as bytes. Strings and structures are kept out because
    // copying their bytes would make two descriptors share one text.
    if (value->type == type && type != TYPE_STRING && type != TYPE_STRUCTURE) {
        if (m == n) {
            // memmove and not memcpy, because the value may lie in the very storage being assigned
            // and the two ranges would then overlap.
            std::memmove(destination, source, static_cast<size_t>(n) * static_cast<size_t>(destination_size));
        } else {
            for (int32_t i = 0; i < n; ++i)
                std::memcpy(destination + static_cast<int64_t>(i) * destination_size, source,
                            static_cast<size_t>(destination_size));
        }
        return value;
    }
    for (int32_t i = 0; i < n; ++i) {
        char* element = destination + static_cast<int64_t>(i) * destination_size;
        const char* from = source + i * source_step;
        if (type == TYPE_STRUCTURE) {
            // The old texts must be released before the bytes are overwritten, since their
            // addresses are then lost. With release_old zero, the former content is overwritten
            // without being released.
            if (release_old) release_structure_strings(definition, element, 1);
            std::memcpy(element, from, static_cast<size_t>(destination_size));
            // The byte copy has just brought in the source's text pointers. Giving the element its
            // own copies must follow at once, or a later release would free texts the source still
            // uses.
            duplicate_structure_strings(definition, element, 1);
        } else {
            if (type == TYPE_STRING && release_old)
                string_free(reinterpret_cast<StringDescriptor*>(element), 1);
            convert_elements(from, element, 1, value->type, type);
        }
    }
    return value;
}

VariableRecord* read_system_variable(SystemVariable* record) {
    VariableRecord* result = nullptr;
    // Normally the temporary is made here and filled by the hook. With SV_HOOK_MAKES_RESULT the
    // hook receives null and supplies the record itself, which is why later steps test for null.
    if (!(record->flags & SV_HOOK_MAKES_RESULT)) {
        result = new_temporary();
        result->type = record->declaration.type;
    }
    if (record->read_hook != nullptr) {
        try {
            result = record->read_hook(record, result);
        } catch (UnwindSignal&) {
            // If the hook raises a message, for instance because no device is selected, the
            // temporary made above is released before the unwinding goes on. A record the hook
            // makes itself is left to the hook.
            if (result != nullptr && !(record->flags & SV_HOOK_MAKES_RESULT)) release_temporary(result);
            throw;
        }
        // The result is a copy for the caller, so a constant mark that belongs to the variable
        // must not travel with it.
        if (result != nullptr) result->flags &= static_cast<uint8_t>(~VAR_CONSTANT);
        return result;
    }
    if (record->storage == nullptr) {
        if (result != nullptr) {
            // The temporary has the declared type but no value. It is made undefined first, so
            // that the release does not treat the unset value as a text or an array.
            result->type = TYPE_UNDEFINED;
            release_temporary(result);
        }
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "system variable without storage");
    }
    // copy_variable below gives the result its type and value; until then the record must not
    // claim a type it has no value for.
    result->type = TYPE_UNDEFINED;

    // A view of the storage as a named (not temporary) value, so that the
    // copy below is a deep one.
    VariableRecord view = record->declaration;
    view.flags &= static_cast<uint8_t>(~(VAR_CONSTANT | VAR_TEMPORARY));
    if (view.flags & VAR_ARRAY) {
        // The descriptor is pointed at the storage again before each copy, so the read takes its
        // data from there whatever the descriptor held before.
        record->declaration.value.array.descriptor->data = record->storage;
        view.flags |= VAR_DYNAMIC;
    } else {
        std::memset(&view.value, 0, sizeof view.value);
        // Only the bytes of the declared type are taken, 2 for an INT16, because the storage may
        // be a small C++ object with unrelated data behind it. The clearing above leaves the rest
        // of the value zero.
        std::memcpy(&view.value, record->storage, static_cast<size_t>(element_size_of(&view)));
        if (view.type == TYPE_STRING) view.flags |= VAR_DYNAMIC;
    }
    try {
        copy_variable(&view, result);
        // Elements still sharing their text with the storage get their own, so the result stays
        // valid when the variable is assigned again and its old texts are freed.
        if (result->type == TYPE_STRING)
            own_every_text(static_cast<StringDescriptor*>(element_data_of(result)), element_count_of(result));
    } catch (UnwindSignal&) {
        release_temporary(result);
        throw;
    }
    result->flags &= static_cast<uint8_t>(~VAR_CONSTANT);
    return result;
}

SystemVariable* define_system_variable(const char* name, VariableRecord* value, int32_t read_only,
                                       SystemVariable* record) {
    if (value->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
    if (value->flags & VAR_FILE_ASSOCIATED)
        raise_message_var(MC_FILE_ASSOCIATED_REFUSED, value, MSG_ERROR);
    if (!valid_system_variable_name(name))
        raise_message(MC_BAD_SYSTEM_VARIABLE_NAME, MSG_ERROR, name != nullptr ? name : "");
    // Folded as in find_system_variable. Both must use the same folding, or a variable could be
    // defined under a symbol that the lookup does not reach.
    Symbol* symbol = intern_name(name, 0, INTERN_FOLD, MSG_ERROR);

    auto* existing = static_cast<SystemVariable*>(dictionary_find_symbol(system_variables, symbol));
    // Redefinition keeps the existing record, so pointers to it stay valid. Type and shape must
    // match. The new value is assigned when read_only is 0; otherwise the variable keeps its value
    // and its flags.
    if (existing != nullptr) {
        if (existing->declaration.type != value->type)
            raise_message(MC_SYSTEM_VARIABLE_TYPE, MSG_ERROR, symbol->text);
        check_value_shape(value, &existing->declaration, symbol->text);
        if (!read_only)
            assign_system_variable(&existing->declaration, existing->storage, value, symbol->text,
                                   existing, 1);
        return existing;
    }

    // The caller may provide the memory of the record. It is cleared below in either case and
    // entered in defined_records and the dictionary, so it must live as long as they do.
    if (record == nullptr)
        record = static_cast<SystemVariable*>(
            allocate_small(static_cast<int32_t>(sizeof(SystemVariable)), SYSTEM_VARIABLE_WHAT, MSG_ERROR));
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    // A deep copy even of a temporary: the value stays where it is.
    const uint8_t saved = value->flags;
    value->flags = static_cast<uint8_t>(saved & ~VAR_TEMPORARY);
    {
        // The caller's flags come back even if the copy raises a message; the value would
        // otherwise lose its temporary mark for good.
        ScopeGuard restore_flags([&] { value->flags = saved; });
        copy_variable(value, &record->declaration);
    }
    VariableRecord& declaration = record->declaration;
    record->name = symbol;
    // For a scalar the storage is the value inside the record itself, so the record must not be
    // moved or copied to another address. For an array it is the data of the descriptor just
    // copied.
    record->storage = (declaration.flags & VAR_ARRAY) ? declaration.value.array.descriptor->data
                                                      : static_cast<void*>(&declaration.value);
    // Set after the copy and on the declaration alone, so the first value can be stored and the
    // caller's value is not marked.
    if (read_only) declaration.flags |= VAR_CONSTANT;
    try {
        // Done before the dictionary entry: if the list cannot grow, the message is raised while
        // the name is still unknown to lookups.
        defined_records.push_back(record);
    } catch (std::bad_alloc&) {
        raise_message(MC_ALLOCATION_FAILED, MSG_ERROR, SYSTEM_VARIABLE_WHAT);
    }
    dictionary_insert_symbol(system_variables, symbol, record, nullptr, MSG_ERROR);
    return record;
}

SystemVariable* find_system_variable(const char* name) {
    if (name == nullptr || system_variables == nullptr) return nullptr;
    // With the lookup-only flag, asking for an unknown name does not enter it among the symbols;
    // it gives null, which is returned as "not found".
    Symbol* symbol = intern_name(name, 0, INTERN_FOLD | INTERN_LOOKUP_ONLY, MSG_ERROR);
    if (symbol == nullptr) return nullptr;
    return static_cast<SystemVariable*>(dictionary_find_symbol(system_variables, symbol));
}

void list_system_variables() {
    if (system_variables == nullptr) return;
    ListingState state{0, false};
    dictionary_visit(system_variables, &state, list_one);
    // Entries leave their line open for a possible neighbour, so the last line is ended here. If
    // no variable was listed, not even an empty line appears.
    if (state.printed && state.column > 0) print_formatted(OUT_PAGED | OUT_END_LINE, "%s", "");
}

// ---------------------------------------------------------------------------
// Services of the executor, the naming and the compiler
// ---------------------------------------------------------------------------
void store_system_variable(SystemVariable* variable, VariableRecord* value) {
    // The final 1 lets old string texts be released: the storage of an existing variable already
    // holds a value.
    assign_system_variable(&variable->declaration, variable->storage, value, name_of(variable),
                           variable, 1);
}

// Gives direct access to the declaration instead of a copy. A caller that means to change it must
// pass for_store, because that is when the read-only mark is tested.
VariableRecord* system_variable_target(SystemVariable* variable, int32_t for_store) {
    if (for_store && (variable->declaration.flags & VAR_CONSTANT))
        raise_message(MC_READ_ONLY, MSG_ERROR, name_of(variable));
    VariableRecord* declaration = &variable->declaration;
    // Restores the link from descriptor to storage before handing the record out, so that element
    // and tag access work on the variable's own data. Variables without storage are left alone.
    if ((declaration->flags & VAR_ARRAY) && variable->storage != nullptr)
        declaration->value.array.descriptor->data = variable->storage;
    return declaration;
}

int32_t system_variable_read_only(SystemVariable* variable) {
    return (variable->declaration.flags & VAR_CONSTANT) ? 1 : 0;
}

const VariableRecord* system_variable_record(const void* system_variable) {
    return &static_cast<const SystemVariable*>(system_variable)->declaration;
}

bool system_variable_is_obsolete(const void* system_variable) {
    return (static_cast<const SystemVariable*>(system_variable)->flags & SV_OBSOLETE) != 0;
}

// Covers the static table first and the variables defined at run time after it. Records not yet
// registered have no name and are passed over, so a walk during start-up meets filled records
// only.
void visit_system_variable_records(SystemVariableVisitor visitor, void* user) {
    if (visitor == nullptr) return;
    for (SystemVariable& variable : static_system_variables)
        if (variable.name != nullptr) visitor(&variable, user);
    for (SystemVariable* variable : defined_records)
        if (variable->name != nullptr) visitor(variable, user);
}

void system_variable_relocate_strings() {
    // Uses the general walk over value holders, restricted to system variables, so their strings
    // are relocated by the same routine as those of other holders.
    visit_value_holders(HOLD_SYSTEM_VARIABLES, relocate_holder_strings, nullptr);
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------
void register_system_variables() {
    if (system_variables == nullptr || structure_definitions == nullptr) create_global_dictionaries();
    for (int32_t i = 0; i < SYSTEM_VARIABLE_SPEC_COUNT; ++i) {
        const SystemVariableEntry& entry = system_variable_entries[i];
        SystemVariable* record = &static_system_variables[i];
        Symbol* name = intern_name(entry.name, 0, INTERN_KEEP_TEXT, MSG_EXIT);
        // Makes a second call harmless: a record already in the dictionary is kept, with its
        // descriptor and flags. Filling it again would clear it and allocate another descriptor.
        if (dictionary_find_symbol(system_variables, name) == record) continue;
        // The record must be filled before it is entered, since the insertion takes the name from
        // it and lookups may use it from then on.
        fill_static_record(record, entry);
        dictionary_insert_symbol(system_variables, record->name, record, nullptr, MSG_EXIT);
    }
}
