// Structure values: construction from values, the open tag references
// through which compiled code reads and writes tags (under subscripts and
// through nested structures) and element-wise stores.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

struct StructureDefinition;
struct TagNameEntry;
struct FieldSpec;
struct StructureTag;

// ---------------------------------------------------------------------------
// Open tag references
// ---------------------------------------------------------------------------
constexpr int32_t TAG_REFERENCE_LIMIT = 4;   // references open at once
constexpr int32_t TAG_STEP_LIMIT = 10;       // the base and at most 9 tag steps

struct TagReference {
    int32_t last_step;                               // index of the newest step (0: the base)
    int32_t read_only;                               // the base is a read-only system variable
    void* base_data;
    int32_t step_offsets[TAG_STEP_LIMIT];            // byte offset within the parent element
    VariableRecord* step_records[TAG_STEP_LIMIT];    // the base, then each tag's record
    VariableRecord* step_subscripts[TAG_STEP_LIMIT]; // byte offsets of the selected elements, or null
    VariableRecord subscript_results[TAG_STEP_LIMIT];
};
extern TagReference tag_references[TAG_REFERENCE_LIMIT];

// OP_TAG_BEGIN: opens a reference on base (subscripts on the stack ending at
// stack); value_count receives the stack entries used.
void begin_tag_reference(VariableRecord* base, int32_t subscript_count, int32_t kinds,
                         void* base_data, VariableRecord** stack, int32_t* value_count,
                         int32_t read_only, int32_t* depth);
// OP_TAG_NEXT: one tag step (entry null: the tag index lies on the stack
// below the step's subscripts).
void next_tag_reference(TagNameEntry* entry, int32_t subscript_count, int32_t kinds,
                        VariableRecord** stack, int32_t* value_count);
// OP_TAG_FETCH: the referenced value as a new temporary; closes the reference.
VariableRecord* fetch_tag_reference(int32_t* depth, int32_t release_base);
// OP_TAG_STORE: scatters the value into the reference; closes it.
void store_tag_reference(VariableRecord* value, int32_t* depth);

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

// A new structure temporary of one element from n values (name null:
// anonymous). names (or null) are the tag-name entries; values at positions
// from keep_count on are released when temporaries (with the fill flag).
VariableRecord* structure_from_values(VariableRecord** values, int32_t count, Symbol* name,
                                      TagNameEntry** names, int32_t keep_count, int32_t create,
                                      int32_t fill);

// OP_MAKE_STRUCTURE: words are the instruction's record words.
VariableRecord* construct_structure(VariableRecord** values, int32_t word_count, Symbol* name,
                                    int32_t class_flag, const uint8_t* words,
                                    int32_t value_count);

// A new temporary structure array of the definition (one element when no
// dims are given); returns its data.
void* create_structure_variable(StructureDefinition* definition, int32_t dimension_count,
                                const int32_t* dimensions, VariableRecord** variable,
                                int32_t zero);

// Structure over memory that external code owns: the record becomes a
// single structure whose data is the caller's.
void structure_over_caller_data(const char* name, void* data, const FieldSpec* fields,
                                VariableRecord* variable);

// ---------------------------------------------------------------------------
// Element stores and tag access
// ---------------------------------------------------------------------------

// One element from one element of the same definition (source data null:
// the source must be a single element).
void assign_structure_element(VariableRecord* destination, VariableRecord* source,
                              void* destination_data, const void* source_data);

// Stores count elements of the value's type from source data.
void store_elements(void* destination, const void* source, VariableRecord* value, int32_t count);

// A value record that describes a tag of one structure element in place
// (nothing owned; the descriptor lives in the caller's scratch).
void structure_tag_view(const StructureTag& tag, char* element, VariableRecord* view,
                        ArrayDescriptor* scratch);

// The tag's value as a new temporary.
VariableRecord* structure_tag_value(VariableRecord* structure, TagNameEntry* entry);

// The tag's address in the first element (required type TYPE_UNDEFINED: any).
void* structure_tag_data(VariableRecord* structure, const char* tag_name, int32_t required_type,
                         int32_t required_count, ArrayDescriptor** descriptor);


// The anonymous structure temporary of count values under the tag names
// (the values stay the caller's).
VariableRecord* structure_from_tags(VariableRecord** values, Symbol** names, int32_t count);
