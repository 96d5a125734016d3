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
    int32_t held_subscripts;                         // some step holds element offsets
    char* direct_address;                            // a numeric scalar tag opened directly, or null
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
// The common tag reference at once: OP_TAG_BEGIN at pc on a single
// structure on top of the stack, then plain named steps through single
// nested structures. Each step's tag index is cached in the free bytes
// +1..+3 of its OP_TAG_NEXT (index + 1; 0 none yet) and checked against the
// step's name before use. A fetch of a numeric scalar tag that follows is
// done too; otherwise the reference is opened as the general instructions
// open it, and a store of a numeric scalar of the tag's own type into it
// goes straight to the tag. Returns the position after the steps (or after
// the fetch) with *top updated, or null (nothing done) when the general
// path must run.
uint8_t* direct_tag_reference(uint8_t* pc, VariableRecord*** top);

// The address of the numeric scalar tag that the single tag step at step
// (an OP_TAG_NEXT) names in base, a single structure that is not
// file-associated, with the tag's declaration in *declaration; null when the
// general instructions must run (another base or tag, or no room for the two
// references a read-modify-write of the tag opens).
void* direct_scalar_tag(VariableRecord* base, uint8_t* step, const VariableRecord** declaration);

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
