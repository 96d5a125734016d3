// The structure instructions: the open tag references through which
// compiled code reads and writes tags (under subscripts and through nested
// structures), and the structure constructor.
#pragma once

#include <cstdint>

#include "include/types.h"

struct TagNameEntry;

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

// OP_MAKE_STRUCTURE: words are the instruction's record words.
VariableRecord* construct_structure(VariableRecord** values, int32_t word_count, Symbol* name,
                                    int32_t class_flag, const uint8_t* words,
                                    int32_t value_count);

// The tag's value as a new temporary.
VariableRecord* structure_tag_value(VariableRecord* structure, TagNameEntry* entry);
