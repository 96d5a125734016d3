// The structure builtins: CREATE_STRUCT, N_TAGS and TAG_NAMES.
#include "core/builtins/structure_builtins.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "include/builtin_api.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/builtins/type_conversion.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "include/message_codes.h"

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------
namespace {

// Answers queries about structures and builds new ones from tag names with values or from the tags
// of other structures. Each builtin first sorts its arguments through positional_arguments, which
// also fills the shared keyword variables, and then copies those into locals. The two queries read
// just the definition of their argument. The building one gathers a flat list of CollectedTag
// records, drops the removed ones, has a definition made from the rest and then assigns the values
// tag by tag.
constexpr const char* BUILD_ARGUMENT_TEXT = "arguments must be tag names with values, or structures";


// The type alone does not settle it: callers follow value.array.structure right after this test,
// so the flag and a non-null definition are required too.
bool is_structure_value(const VariableRecord* v) {
    return v->type == TYPE_STRUCTURE && (v->flags & VAR_STRUCTURE) && v->value.array.structure != nullptr;
}

const char* value_name(const VariableRecord* v) { return variable_display_name(v); }

}  // namespace

namespace {

// Written by process_arguments through the table below and shared by every call, so the builtin
// copies it before doing other work.
int32_t length_switch = 0;
KeywordDescriptor tag_count_keywords[] = {
    {"LENGTH", TYPE_INT32, 0xffff, KW_BIT | KW_CLEAR | 1, nullptr, &length_switch},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

int32_t name_switch = 0;
KeywordDescriptor tag_name_keywords[] = {
    {"STRUCTURE_NAME", TYPE_INT32, 0xffff, KW_BIT | KW_CLEAR | 1, nullptr, &name_switch},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// Holds a pointer to the keyword's value and is read only when build_name_present is nonzero. The
// builtin sets it back to null once it has its own copy.
VariableRecord* build_name_value = nullptr;
int32_t build_name_present = 0;
VariableRecord* build_remove_value = nullptr;
int32_t build_remove_present = 0;
KeywordDescriptor build_keywords[] = {
    {"NAME", TYPE_UNDEFINED, 0xffff, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &build_name_present,
     &build_name_value},
    {"REMOVE", TYPE_UNDEFINED, 0xffff, KW_BY_REFERENCE_TEMPORARY | KW_CLEAR, &build_remove_present,
     &build_remove_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// The vector is sized by argc, with one slot when argc is 0 so that data() has real storage behind
// it. Slots that process_arguments does not fill stay null. The result is the number of positional
// arguments, which callers test before they index the vector.
int32_t positional_arguments(int32_t argc, VariableRecord** argv, const char* keywords,
                             KeywordDescriptor* table, std::vector<VariableRecord*>& positional) {
    positional.assign(static_cast<size_t>(argc > 0 ? argc : 1), nullptr);
    ArgumentRecord record{argc, argv, keywords, table, positional.data(), 1};
    return process_arguments(&record);
}

VariableRecord* int32_temporary(int32_t value) {
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    result->value.int32_value = value;
    return result;
}

// An upper-case scalar name text of a keyword value (empty when absent).
std::string folded_text(const StringDescriptor& s) {
    std::string text(s.length ? s.text : "", s.length);
    // Only a to z change, whatever the locale: "my_tag1" becomes "MY_TAG1".
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A tag collected by the structure-building builtin: from a name and a
// value, or from a tag of a structure argument.
struct CollectedTag {
    // Filled for both kinds of tag. After it, either value is set, or source and source_tag are; a
    // null value is what marks a tag taken from a structure.
    TagNameEntry* entry;
    VariableRecord* value;      // name/value tags
    VariableRecord* source;     // structure tags: the structure
    // Points into the tags of the source's own definition, so that definition must stay in place
    // until the values are copied.
    StructureTag* source_tag;
};

}  // namespace

// A value that is not a structure is no error here: the result stays 0, with LENGTH set as well.
VariableRecord* tag_count_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    std::vector<VariableRecord*> positional;
    if (positional_arguments(argc, argv, keywords, tag_count_keywords, positional) != 1)
        raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    bool want_length = length_switch != 0;
    VariableRecord* v = positional[0];
    int32_t result = 0;
    if (is_structure_value(v))
        result = want_length ? v->value.array.structure->element_length : v->value.array.structure->tag_count;
    return int32_temporary(result);
}

// Unlike tag_count_builtin, this raises an error for a value that is not a structure. The result
// is one string with STRUCTURE_NAME and a string array otherwise.
VariableRecord* tag_name_list_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    std::vector<VariableRecord*> positional;
    if (positional_arguments(argc, argv, keywords, tag_name_keywords, positional) != 1)
        raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
    bool want_name = name_switch != 0;
    VariableRecord* v = positional[0];
    if (!is_structure_value(v)) raise_message_var(MC_MUST_BE_STRUCTURE, v, MSG_ERROR);
    StructureDefinition* definition = v->value.array.structure;
    VariableRecord* result = new_temporary();
    result->type = TYPE_STRING;
    if (want_name) {
        // An anonymous structure has no name symbol, so its result remains this empty string.
        result->value.string = StringDescriptor{0, 0, nullptr};
        if (definition->name != nullptr) string_point_at_symbol(&result->value.string, definition->name);
        return result;
    }
    // A definition without tags still gets an array of one element, which the loop below leaves
    // empty.
    int32_t count = definition->tag_count > 0 ? definition->tag_count : 1;
    ArrayDescriptor* array = create_array(1, &count, result, sizeof(StringDescriptor));
    auto* names = static_cast<StringDescriptor*>(array->data);
    // The elements must be empty descriptors before the loop, above all the single one of a
    // definition without tags, which is not filled later.
    std::memset(static_cast<void*>(names), 0, static_cast<size_t>(array->data_bytes));
    for (int32_t t = 0; t < definition->tag_count; ++t)
        string_point_at_symbol(&names[t], definition->tags[t].name_entry->name);
    return result;
}

// The steps run in a fixed order: collect, read the name, remove, look for duplicates, make the
// definition, copy. Because removal comes before the duplicate test, two structures that share a
// tag can be joined when REMOVE takes one of the two out.
VariableRecord* build_structure_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    std::vector<VariableRecord*> positional;
    int32_t count = positional_arguments(argc, argv, keywords, build_keywords, positional);
    // The keyword targets are copied before anything else runs.
    VariableRecord* name_value = build_name_present ? build_name_value : nullptr;
    VariableRecord* remove_value = build_remove_present ? build_remove_value : nullptr;
    build_name_value = nullptr;
    build_remove_value = nullptr;

    // Pairs with the release before the return; a converted index list is recorded in between and
    // goes away with it.
    cleanup_stack(CLEANUP_PUSH_MARK);
    std::vector<CollectedTag> tags;
    for (int32_t i = 0; i < count;) {
        VariableRecord* a = positional[static_cast<size_t>(i)];
        if (a->type == TYPE_STRING && !(a->flags & VAR_FILE_ASSOCIATED)) {
            int32_t k = element_count_of(a);
            // A name array of k elements needs k values after it. With k = 3 at i = 0, a count of
            // 4 passes (3 > 3 is false) and a count of 3 raises the error (3 > 2).
            if (i + k > count - 1) raise_message(MC_WRONG_ARGUMENT_COUNT, MSG_ERROR);
            const auto* names = static_cast<const StringDescriptor*>(element_data_of(a));
            for (int32_t j = 0; j < k; ++j) {
                if (names[j].length == 0) raise_message(MC_EMPTY_STRING, MSG_ERROR, value_name(a));
                Symbol* symbol = intern_name(names[j].text, names[j].length, INTERN_FOLD, MSG_ERROR);
                tags.push_back(CollectedTag{tag_name_entry(symbol, 1), positional[static_cast<size_t>(i + 1 + j)],
                                            nullptr, nullptr});
            }
            // Skips the names and their values: with i = 0 and k = 2 the values are arguments 1
            // and 2, and the next group starts at 3.
            i += 1 + k;
        } else if (is_structure_value(a) && !(a->flags & VAR_FILE_ASSOCIATED)) {
            // One element is required because the copy below reads from the start of the
            // structure's data, which is its first element.
            if (element_count_of(a) != 1) raise_message_var(MC_MUST_BE_SCALAR, a, MSG_ERROR);
            StructureDefinition* definition = a->value.array.structure;
            for (int32_t t = 0; t < definition->tag_count; ++t)
                tags.push_back(CollectedTag{definition->tags[t].name_entry, nullptr, a, &definition->tags[t]});
            ++i;
        } else {
            // File-associated strings and structures end up here too, since both branches above
            // exclude them.
            raise_message(MC_STRUCTURE_CONVERSION, MSG_ERROR, BUILD_ARGUMENT_TEXT);
        }
    }

    std::string name_text;
    if (name_value != nullptr && name_value->type != TYPE_UNDEFINED) {
        if (name_value->type != TYPE_STRING || (name_value->flags & VAR_DESCRIBED))
            raise_message_var(MC_MUST_BE_SCALAR, name_value, MSG_ERROR);
        name_text = folded_text(name_value->value.string);
    }
    const char* owner = name_text.empty() ? ANONYMOUS_STRUCTURE_TEXT : name_text.c_str();

    if (remove_value != nullptr && remove_value->type != TYPE_UNDEFINED) {
        VariableRecord* indices = remove_value;
        VariableRecord* converted = remove_value->type == TYPE_INT32 ? remove_value
                                                                      : convert_variable(1, &indices, TYPE_INT32);
        // Only a list made by the conversion is recorded; the caller's own variable must not be
        // released with the mark.
        if (converted != remove_value) record_cleanup(converted, 1, CLEANUP_TEMPORARY);
        const auto* list = static_cast<const int32_t*>(element_data_of(converted));
        int32_t n = element_count_of(converted);
        // Flags make order and repeats in the list harmless, and every index refers to the list
        // before removal. With five tags, [3, 1, 3] keeps tags 0, 2 and 4.
        std::vector<bool> drop(tags.size(), false);
        for (int32_t j = 0; j < n; ++j) {
            // Tested before drop is indexed, because a vector of bool does not check its own range
            // here.
            if (list[j] < 0 || list[j] >= static_cast<int32_t>(tags.size())) {
                char text[16];
                std::snprintf(text, sizeof text, "%d", static_cast<int>(list[j]));
                raise_message(MC_TAG_INDEX_RANGE, MSG_ERROR, text, owner);
            }
            drop[static_cast<size_t>(list[j])] = true;
        }
        std::vector<CollectedTag> kept;
        for (size_t t = 0; t < tags.size(); ++t)
            if (!drop[t]) kept.push_back(tags[t]);
        tags.swap(kept);
    }
    // This test follows the removal since REMOVE can take out every tag.
    if (tags.empty()) raise_message(MC_TAG_COUNT_MISMATCH, MSG_ERROR, owner);

    int32_t n = static_cast<int32_t>(tags.size());
    std::vector<TagNameEntry*> entries;
    std::vector<VariableRecord*> shapes;
    for (const CollectedTag& tag : tags) {
        entries.push_back(tag.entry);
        // A tag from a structure gives its declaration as the shape; its data is not touched until
        // the copy loop.
        shapes.push_back(tag.value ? tag.value : &tag.source_tag->declaration);
    }
    // Zero means no duplicate, which leaves index 0 free for that use: the first entry cannot
    // repeat an earlier one.
    if (int32_t duplicate = find_duplicate_tag(entries.data(), n))
        raise_message(MC_TAG_MISMATCH, MSG_ERROR, entries[static_cast<size_t>(duplicate)]->name->text);

    Symbol* name = name_text.empty() ? nullptr : intern_name(name_text.c_str(), 0, 0, MSG_ERROR);
    VariableRecord* result = structure_from_values(shapes.data(), n, name, entries.data(), n, 1, 0);
    StructureDefinition* definition = result->value.array.structure;
    char* data = static_cast<char*>(result->value.array.descriptor->data);
    // Tag t of the new definition belongs to tags[t], because the entries and shapes were passed
    // in that same order.
    for (int32_t t = 0; t < n; ++t) {
        const CollectedTag& collected = tags[static_cast<size_t>(t)];
        StructureTag& tag = definition->tags[t];
        VariableRecord* value = collected.value;
        // value may point at view, so both locals have to live until the assignment at the end of
        // the pass.
        VariableRecord view;
        ArrayDescriptor scratch;
        if (value == nullptr) {
            // Exactly the source tag's own elements: nothing past them is read
            // or written.
            structure_tag_view(*collected.source_tag, static_cast<char*>(collected.source->value.array.descriptor->data),
                     &view, &scratch);
            value = &view;
        }
        // The target address uses the new definition's offset; the same tag can lie elsewhere in
        // its source, where other tags come before it.
        assign_system_variable(&tag.declaration, data + tag.offset, value, structure_display_name(definition),
                               nullptr, 1);
    }
    cleanup_stack(CLEANUP_RELEASE_MARK);
    return result;
}
// ---------------------------------------------------------------------------
// Table
// ---------------------------------------------------------------------------
namespace {
const BuiltinEntry structure_function_entries[] = {
    {build_structure_builtin, "CREATE_STRUCT", 1, 63, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {tag_count_builtin, "N_TAGS", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {tag_name_list_builtin, "TAG_NAMES", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};
}  // namespace

// The count is taken from the array, so a new row needs no second change.
const BuiltinTable structure_builtin_functions = {
    structure_function_entries,
    static_cast<int32_t>(std::size(structure_function_entries)),
};
