// Relocation of code strings: string literals out of code that is about to
// be released or moved.
#pragma once

#include <cstdint>

#include "include/types.h"

struct RoutineHeader;
struct StructureDefinition;

// ---------------------------------------------------------------------------
// Relocation of code strings
// ---------------------------------------------------------------------------

// The range of code whose string texts must be copied out: low bound the
// routine's block, high bound low bound + its own code length.
extern const uint8_t* relocation_low;
extern const uint8_t* relocation_high;

// Gives every live string whose text lies in the routine's code its own
// copy: every local of every frame, every common-block variable, every
// system variable's storage, and the values held by handles, widgets and
// heap variables, all reached through visit_value_holders.
void relocate_code_strings(RoutineHeader* routine);

// One variable (data null: its own value), or the value described by the
// variable's type and shape at data.
void relocate_variable_strings(VariableRecord* variable, void* data);

// n elements of a structure at data.
void relocate_structure_strings(const StructureDefinition* definition, void* data, int32_t n);

// relocate_variable_strings as a holder visitor (value_walker.h).
void relocate_holder_strings(VariableRecord* value, void* data, void* user);

// The same relocation over the system variables' storage. The handle tree
// and the widgets take part through visit_handle_holders and
// visit_widget_holders (value_walker.h), which relocate_code_strings walks.
void system_variable_relocate_strings();
