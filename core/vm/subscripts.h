// Subscripted references: the selection rules of single indices, whole
// dimensions, ranges, lower bounds to the end and index arrays; extraction of
// the selected elements, their byte offsets, and stores through subscripts.
//
// Subscript operands lie on the operand stack below the target, the first
// subscript deepest. stack_top is the address of the topmost subscript
// operand slot (the target itself has already been taken off); the operands
// of subscript k are found by walking down from there, the last subscript
// first. The kinds word holds two bits per subscript, the last subscript in
// bits 0-1 (SubscriptKind, core/vm/instructions.h). The services that
// consume subscripts report through consumed how many stack slots they used,
// and release the temporaries among them.
#pragma once

#include <cstdint>

#include "include/types.h"

// The description of a subscript target: an array's own descriptor, or for
// a scalar a one-element description in scratch whose dimension count is the
// subscript count (all dimensions 1) and whose data is the scalar's value.
const ArrayDescriptor* subscript_target_description(VariableRecord* target, int32_t subscript_count,
                                                    ArrayDescriptor* scratch);

// The selected block as a new temporary array, or null (nothing consumed or
// released) when a single-index operand is an array. Releases the subscript
// temporaries and a temporary target.
VariableRecord* range_subscript(VariableRecord* target, int32_t subscript_count, int32_t kinds,
                                VariableRecord** stack_top, int32_t* consumed,
                                const ArrayDescriptor* description);

// The byte offsets of every selected element as a new 32-bit integer
// temporary shaped like the selection. Releases the subscript temporaries.
VariableRecord* index_array_subscript(VariableRecord* target, VariableRecord** stack_top,
                                      int32_t subscript_count, int32_t kinds, int32_t* consumed);

// The elements of the target at the byte offsets, as a new temporary of the
// target's type shaped like the offsets. Releases a temporary offset array.
VariableRecord* select_by_offsets(VariableRecord* target, VariableRecord* offsets);

// Writes an array value into the target as a block whose first element is
// at the start indices (one per subscript); start_address is the address of
// that element in the target's data.
void store_subscripted(VariableRecord* target, VariableRecord* value, const int32_t* start,
                       int32_t subscript_count, void* start_address);

// Writes the value into every element the subscripts select. Releases the
// subscript temporaries and a temporary value.
void store_subscripted_general(VariableRecord* target, VariableRecord* value,
                               int32_t subscript_count, int32_t kinds, VariableRecord** stack_top,
                               int32_t* consumed);

// The subscripted read of the executor: the selected value as a temporary.
// Scalar single indices take a short path that reads the one element
// directly. Consumes the subscripts and releases a temporary target (unless
// it is the result). The target must not be file-associated (records of
// file-associated variables are read by the executor first).
VariableRecord* subscript_read(VariableRecord* target, int32_t subscript_count, int32_t kinds,
                               VariableRecord** stack_top, int32_t* consumed);

// The subscripted store of the executor: the value into the selected
// elements. Scalar single indices write the one element directly (an array
// value is stored as a block from there). Consumes the subscripts and
// releases a temporary value. The target must not be file-associated.
void subscript_store(VariableRecord* target, VariableRecord* value, int32_t subscript_count,
                     int32_t kinds, VariableRecord** stack_top, int32_t* consumed);
