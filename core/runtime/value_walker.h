// The one walk over every holder of values: common blocks, the locals and
// parameters of active calls, the operand stack, live temporaries, heap
// variables, system-variable storage, numbered handles and widget user
// values; and the one walk inside a value, which
// recurses into structures and reports runs of elements of wanted types.
// The heap collector, the relocation of code strings and save/restore are
// built on it.
#pragma once

#include <cstdint>

#include "include/types.h"

// ---------------------------------------------------------------------------
// Runs of elements inside a value
// ---------------------------------------------------------------------------

// Called for every run of count consecutive elements of one type at data.
typedef void (*ElementRunVisitor)(int32_t type, int32_t count, void* data, void* user);

// The elements of a value whose type is in type_mask (bits type_bit(t)):
// a scalar is a run of one (its value field), an array a run of its element
// count; a structure is walked element by element and, within an element,
// tag by tag, recursing into nested structures. With data set, the value
// described by the variable's type and shape at data is walked instead of
// the variable's own. File-associated variables and undefined values are
// not walked.
void walk_element_runs(const VariableRecord* variable, void* data, uint32_t type_mask,
                       ElementRunVisitor visitor, void* user);

// count elements of a structure at data.
void walk_structure_runs(const StructureDefinition* definition, void* data, int32_t count,
                         uint32_t type_mask, ElementRunVisitor visitor, void* user);

// Whether a value of the definition can hold an element of a type in the
// mask (searching nested structures).
bool structure_holds_types(const StructureDefinition* definition, uint32_t type_mask);

// ---------------------------------------------------------------------------
// Holders of values
// ---------------------------------------------------------------------------
enum ValueHolderKind : uint32_t {
    HOLD_COMMON_BLOCKS = 0x001,     // every variable of every common block
    HOLD_FRAME_LOCALS = 0x002,      // every local of every active call, the main level included
    HOLD_FRAME_PARAMETERS = 0x004,  // what the parameters of active calls are bound to
    HOLD_OPERAND_STACK = 0x008,     // the entries of the operand stack up to its top
    HOLD_TEMPORARIES = 0x010,       // every live temporary of every scope
    HOLD_HEAP_VALUES = 0x020,       // the value of every heap variable
    HOLD_SYSTEM_VARIABLES = 0x040,  // the storage of every system variable that has one
    HOLD_HANDLE_VALUES = 0x080,     // the value of every numbered handle
    HOLD_WIDGET_VALUES = 0x100,     // the user value of every registered widget
    HOLD_RUNNING_CODE = 0x01e,      // what running code can reach beyond named storage
    HOLD_ALL = 0x1ff,
};

// Calls the visitor once per holder record of the kinds asked for, in the
// order of the kinds above (frames from the current one out to the main
// level). data is null when the record holds its value itself; for
// system-variable storage the record is the declaration that gives the
// type and shape and data is the storage (as walk_element_runs takes them).
// A record may be visited more than once when it is reachable in two ways
// (a local bound to a parameter, a temporary on the stack); the visitor
// must tolerate that. The visitor must not free or create values.
typedef void (*ValueHolderVisitor)(VariableRecord* value, void* data, void* user);
void visit_value_holders(uint32_t holders, ValueHolderVisitor visitor, void* user);

// The numbered handle tree and the widget registry hand their values to
// the walk through these; defined by their owners (core/runtime/handles.cpp,
// frontend/widgets).
void visit_handle_holders(ValueHolderVisitor visitor, void* user);
void visit_widget_holders(ValueHolderVisitor visitor, void* user);
