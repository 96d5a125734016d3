// Structure values: construction from values and element-wise stores.
// (The structure instructions, open tag references and constructors, are
// in core/vm/structure_instructions.h.)
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

struct StructureDefinition;
struct TagNameEntry;
struct FieldSpec;
struct StructureTag;



// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

// A new structure temporary of one element from n values (name null:
// anonymous). names (or null) are the tag-name entries; values at positions
// from keep_count on are released when temporaries (with the fill flag).
VariableRecord* structure_from_values(VariableRecord** values, int32_t count, Symbol* name,
                                      TagNameEntry** names, int32_t keep_count, int32_t create,
                                      int32_t fill);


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

// A new one-element (or shaped) structure temporary whose definition the
// caller has already counted.
VariableRecord* new_structure_temporary(StructureDefinition* definition, int32_t dimension_count,
                                        const int32_t* dimensions);

// Stores count elements of one type (definition for structures) from
// source into destination, releasing the destination's strings first.
void store_typed_elements(void* destination, const void* source, int32_t type,
                          StructureDefinition* definition, int32_t count);

// A value record that describes a tag of one structure element in place
// (nothing owned; the descriptor lives in the caller's scratch).
void structure_tag_view(const StructureTag& tag, char* element, VariableRecord* view,
                        ArrayDescriptor* scratch);


// The tag's address in the first element (required type TYPE_UNDEFINED: any).
void* structure_tag_data(VariableRecord* structure, const char* tag_name, int32_t required_type,
                         int32_t required_count, ArrayDescriptor** descriptor);


// The anonymous structure temporary of count values under the tag names
// (the values stay the caller's).
VariableRecord* structure_from_tags(VariableRecord** values, Symbol** names, int32_t count);
