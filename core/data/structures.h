// Structure definitions: the layout of structure values, and the copying
// and freeing of the strings held inside structure data.
#pragma once

#include <cstdint>

#include "types.h"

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
