// Structure definitions: how they are built from field lists (with
// inherited parts), laid out with alignment, kept by name or counted by
// reference, found by name (running the definer procedure when needed),
// searched for tags, listed and released, and the copying and freeing of the
// strings held inside structure data.
#pragma once

struct RoutineHeader;

#include <cstdint>

#include "include/types.h"

struct ClassRecord;
struct StructureTag;

// One per distinct tag name (permanent).
struct TagNameEntry {
    Symbol* name;
    StructureTag* first_tag;   // tags of named definitions bearing this name, newest first
};

struct StructureTag {
    TagNameEntry* name_entry;
    StructureDefinition* owner;
    StructureTag* next_same_name;   // named definitions only
    int32_t offset;                 // byte offset of the tag in an element
    // The tag's type and flags (VAR_ARRAY with a descriptor, VAR_STRUCTURE
    // for nested structures); its value holds the descriptor and the nested
    // definition.
    VariableRecord declaration;
};

// Named definitions are permanent; anonymous ones are counted by reference
// and released with their last user. The tags follow the head; behind the
// tags sit the descriptors of the tags that are arrays or nested structures.
struct StructureDefinition {
    Symbol* name;             // null for an anonymous structure
    uint8_t flags;            // marks of save and restore
    int16_t tag_count;        // 0 for a named definition declared but not filled
    int32_t element_length;   // bytes of one element; 0 until laid out
    int32_t reference_count;  // anonymous definitions: the number of users
    ClassRecord* class_record;
    StructureTag tags[];
};

inline bool is_anonymous_structure(const StructureDefinition* definition) {
    return definition->name == nullptr;
}

// The dimensions of a field: a count, then that many dimensions from the
// record's second word.
struct FieldDims {
    uint8_t count;
    int32_t dimensions[MAX_DIMENSIONS];
};
static_assert(offsetof(FieldDims, dimensions) == 4);

enum FieldSpecFlags : uint32_t {
    FIELD_INHERITED = 0x01,   // the field is an inherited part: its definition's tags
};

// One field of the list given to define_structure; the list ends with a null
// name. type: a TypeCode 1..11, any larger value the address of the nested
// StructureDefinition, or 0 for the named definition of the field's name.
struct FieldSpec {
    const char* name;
    const FieldDims* dims;    // null for a scalar
    uintptr_t type;
    uint32_t flags;           // FieldSpecFlags
};

// The alignment unit of a tag of each type (never above 8).
extern const int32_t structure_alignment[TYPE_COUNT];

// The name of the procedure that defines structure NAME on first use is
// NAME followed by this suffix.
constexpr const char* STRUCTURE_DEFINER_SUFFIX = "__DEFINE";
// Names an anonymous structure in messages and listings.
constexpr const char* ANONYMOUS_STRUCTURE_TEXT = "<Anonymous>";

// The tag-name entry of a name; created permanently (and entered in
// tag_names) when create is set, else null when missing.
TagNameEntry* tag_name_entry(Symbol* name, bool create);

// The named definition; null when an existing one has a non-zero tag count
// other than tag_count. A missing one is created with room for tag_count
// tags, tag count 0 and element length 0.
StructureDefinition* find_or_create_structure_definition(Symbol* name, int32_t tag_count);

// Builds a definition from the field list (name null: anonymous, with one
// reference). A named structure that exists is returned unchanged.
StructureDefinition* define_structure(const char* name, const FieldSpec* fields);

// The alignment of the definition; with assign, also each tag's offset and
// the element length.
int32_t structure_layout(StructureDefinition* definition, int32_t assign);

// The named definition, running the definer procedure when it is missing
// (message MC_STRUCTURE_UNDEFINED when it still does not exist).
StructureDefinition* find_named_structure(Symbol* name);

// The tag's byte offset and record, or -1 after message MC_NO_SUCH_TAG raised with the
// caller's action. record may be null.
int32_t structure_tag_offset(StructureDefinition* definition, const char* tag_name, int32_t action,
                             VariableRecord** record);
int32_t structure_tag_at(StructureDefinition* definition, int32_t index, int32_t action,
                         VariableRecord** record);
// The tag of a definition bearing the entry's name, or null.
StructureTag* find_structure_tag(StructureDefinition* definition, const TagNameEntry* entry);

// The index of the first entry equal to an earlier one, or 0.
int32_t find_duplicate_tag(TagNameEntry** entries, int32_t count);

// The text that names a definition in messages.
const char* structure_display_name(const StructureDefinition* definition);

// One reference fewer; an anonymous definition without users is released
// (and the anonymous definitions of its nested tags with it).
void release_structure_definition(StructureDefinition* definition);
// Copies the data bytes of a structure array (the variable gives the
// definition and the byte count) and gives the copy its own string texts.
void copy_structure_data(const VariableRecord* variable, const void* source, void* destination);
// Frees (or gives fresh copies of) the string texts of count elements,
// recursing into nested structures.
void release_structure_strings(StructureDefinition* definition, void* data, int32_t count);
void duplicate_structure_strings(StructureDefinition* definition, void* data, int32_t count);

// The listing of a definition (with the data of one element, or its shapes
// when data is null); prefixes lead every line.
void print_structure_definition(StructureDefinition* definition, const void* data,
                                const char* prefixes);
// The definitions of the given structure variables, the ordinary line for
// other variables; without variables every named definition.
void list_structures(int32_t count, VariableRecord** variables);

// Runs a named structure's definer procedure (NAME__DEFINE) without
// arguments. Defined with the calls from native code (core/vm/method_calls.cpp).
void run_structure_definer(RoutineHeader* routine);
