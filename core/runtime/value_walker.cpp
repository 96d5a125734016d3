// The walk over every holder of values and the walk inside one value.
#include "core/runtime/value_walker.h"

#include <utility>

#include "core/runtime/heap.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/routine_records.h"

namespace {

// Nested structure definitions deeper than this are not followed (a
// definition cannot contain itself, so this only guards damaged records).
constexpr int32_t NESTING_LIMIT = 64;

// The range test runs before type_bit, so an undefined or out-of-range code never reaches the bit
// test and counts as not wanted.
bool type_wanted(int32_t type, uint32_t type_mask) {
    return type > TYPE_UNDEFINED && type < TYPE_COUNT && (type_mask & type_bit(type)) != 0;
}

// Searches the tags depth first and stops at the first hit. A null definition answers false, and
// so does a level deeper than the limit, so a nested structure without a definition is simply
// passed over.
bool holds_types(const StructureDefinition* definition, uint32_t type_mask, int32_t depth) {
    if (definition == nullptr || depth > NESTING_LIMIT) return false;
    for (int32_t i = 0; i < definition->tag_count; ++i) {
        const VariableRecord& declaration = definition->tags[i].declaration;
        if (declaration.type == TYPE_STRUCTURE) {
            // With the structure bit in the mask, a nested structure tag is a hit by itself,
            // before its own tags are looked at. walk_structure never reports a run of structures,
            // though; it only goes on into their tags.
            if (type_wanted(TYPE_STRUCTURE, type_mask)) return true;
            if (holds_types(declaration.value.array.structure, type_mask, depth + 1)) return true;
        } else if (type_wanted(declaration.type, type_mask)) {
            return true;
        }
    }
    return false;
}

// Calls itself for nested structure tags, with depth counting the levels from 0 at the outermost.
// Null data or a count below one ends the walk without a call to the visitor.
void walk_structure(const StructureDefinition* definition, uint8_t* data, int32_t count,
                    uint32_t type_mask, ElementRunVisitor visitor, void* user, int32_t depth) {
    if (definition == nullptr || data == nullptr || count <= 0 || depth > NESTING_LIMIT) return;
    // One search of the definition decides for the whole run, so a large array of structures
    // without a wanted tag costs no pass over its elements.
    if (!holds_types(definition, type_mask, depth)) return;
    for (int32_t e = 0; e < count; ++e) {
        // The index is widened before the multiplication because an offset can exceed 32 bits:
        // element 70000 with a length of 40000 bytes lies at 2800000000.
        uint8_t* element = data + static_cast<int64_t>(e) * definition->element_length;
        for (int32_t i = 0; i < definition->tag_count; ++i) {
            const StructureTag& tag = definition->tags[i];
            const VariableRecord& declaration = tag.declaration;
            // The elements of an array tag lie inline in the structure at the tag's offset. The
            // descriptor in the declaration is used only for their count, and its data pointer is
            // not followed.
            const ArrayDescriptor* descriptor =
                (declaration.flags & VAR_ARRAY) ? declaration.value.array.descriptor : nullptr;
            int32_t n = descriptor ? descriptor->element_count : 1;
            if (declaration.type == TYPE_STRUCTURE) {
                walk_structure(declaration.value.array.structure, element + tag.offset, n,
                               type_mask, visitor, user, depth + 1);
            } else if (type_wanted(declaration.type, type_mask)) {
                // Runs are not joined across structure elements: 10 elements with two wanted tags
                // give 20 calls, each with the tag's own element count.
                visitor(declaration.type, n, element + tag.offset, user);
            }
        }
    }
}

// Adapter for dictionary_visit, which passes on a single user pointer; the pair behind it carries
// both the real visitor and the visitor's own user argument. An entry with a null block is passed
// over by the loop condition.
int32_t visit_common_block(const void*, void* value, void* user) {
    auto* pair = static_cast<std::pair<ValueHolderVisitor, void*>*>(user);
    auto* block = static_cast<CommonBlock*>(value);
    for (int32_t i = 0; block != nullptr && i < block->variable_count; ++i)
        pair->first(&block->variables[i], nullptr, pair->second);
    return 1;
}

void visit_system_variable_storage(SystemVariable* variable, void* user) {
    auto* pair = static_cast<std::pair<ValueHolderVisitor, void*>*>(user);
    // The declaration describes the type and shape while the value lies in separate storage, so
    // both are handed on. A variable without storage has nothing to visit.
    if (variable->storage != nullptr)
        pair->first(&variable->declaration, variable->storage, pair->second);
}

}  // namespace

bool structure_holds_types(const StructureDefinition* definition, uint32_t type_mask) {
    return holds_types(definition, type_mask, 0);
}

// The visitor is called without a null test on this path, so callers must pass a real one.
void walk_structure_runs(const StructureDefinition* definition, void* data, int32_t count,
                         uint32_t type_mask, ElementRunVisitor visitor, void* user) {
    walk_structure(definition, static_cast<uint8_t*>(data), count, type_mask, visitor, user, 0);
}

void walk_element_runs(const VariableRecord* variable, void* data, uint32_t type_mask,
                       ElementRunVisitor visitor, void* user) {
    if (variable == nullptr || visitor == nullptr) return;
    if (variable->type == TYPE_UNDEFINED || variable->type >= TYPE_COUNT) return;
    // File-associated variables are turned away before their descriptor is looked at, because
    // their elements are not to be taken from its data pointer.
    if (variable->flags & VAR_FILE_ASSOCIATED) return;
    if (variable->flags & VAR_ARRAY) {
        const ArrayDescriptor* descriptor = variable->value.array.descriptor;
        if (descriptor == nullptr || (descriptor->array_flags & ARRAY_FILE_ASSOCIATED)) return;
        // Only the address is replaced by the caller's data; the element count still comes from
        // the variable's descriptor, so the data must have that same shape.
        void* elements = data ? data : descriptor->data;
        if (elements == nullptr) return;
        if (variable->type == TYPE_STRUCTURE) {
            walk_structure(variable->value.array.structure, static_cast<uint8_t*>(elements),
                           descriptor->element_count, type_mask, visitor, user, 0);
        } else if (type_wanted(variable->type, type_mask)) {
            visitor(variable->type, descriptor->element_count, elements, user);
        }
        return;
    }
    if (variable->type == TYPE_STRUCTURE) return;   // a structure is always an array
    if (!type_wanted(variable->type, type_mask)) return;
    // The visitor gets the address of the record's own value field, not of a copy, so it can
    // change the value in place even though the variable is passed as const.
    void* element = data ? data : const_cast<VariableValue*>(&variable->value);
    visitor(variable->type, 1, element, user);
}


void visit_value_holders(uint32_t holders, ValueHolderVisitor visitor, void* user) {
    if (visitor == nullptr) return;
    // This pair lives on the stack and is shared by the common block and system variable adapters.
    // That works because both visits finish before this function returns.
    std::pair<ValueHolderVisitor, void*> pair{visitor, user};
    if ((holders & HOLD_COMMON_BLOCKS) && common_blocks != nullptr)
        dictionary_visit(common_blocks, &pair, visit_common_block);
    if (holders & HOLD_FRAME_LOCALS) {
        for (CallFrame* frame = current_frame; frame != nullptr; frame = frame->caller)
            for (int32_t i = 0; frame->locals != nullptr && i < frame->local_count; ++i)
                visitor(&frame->locals[i], nullptr, user);
    }
    if (holders & HOLD_FRAME_PARAMETERS) {
        for (CallFrame* frame = current_frame; frame != nullptr; frame = frame->caller) {
            // A frame without a routine has no parameter count to go by and is treated as having
            // none. Single parameters may also be null and are then skipped.
            int32_t n = frame->routine ? frame->routine->parameter_count : 0;
            for (int32_t i = 0; i < n; ++i)
                if (frame->parameters[i] != nullptr) visitor(frame->parameters[i], nullptr, user);
        }
    }
    if (holders & HOLD_OPERAND_STACK) {
        // The top pointer is limited to the last slot so that the loop stays inside the stack.
        // Entries begin one slot after the empty position, so a stack whose top equals the empty
        // position yields no visits.
        VariableRecord** top = operand_stack_top;
        if (top > operand_stack_last()) top = operand_stack_last();
        for (VariableRecord** entry = operand_stack_empty() + 1; entry <= top; ++entry)
            if (*entry != nullptr) visitor(*entry, nullptr, user);
    }
    if (holders & HOLD_TEMPORARIES) {
        // Every node of every chunk is looked at, in use or not; an undefined type marks those
        // without a value to report.
        for (TemporaryChunk* chunk = temporary_pool.chunks; chunk != nullptr; chunk = chunk->next)
            for (TemporaryNode& node : chunk->nodes)
                if (node.variable.type != TYPE_UNDEFINED) visitor(&node.variable, nullptr, user);
    }
    if (holders & HOLD_HEAP_VALUES) {
        heap_table.numbers.for_each([&](HeapEntry* entry) { visitor(&entry->value, nullptr, user); });
    }
    if (holders & HOLD_SYSTEM_VARIABLES) visit_system_variable_records(visit_system_variable_storage, &pair);
    if (holders & HOLD_HANDLE_VALUES) visit_handle_holders(visitor, user);
    if (holders & HOLD_WIDGET_VALUES) visit_widget_holders(visitor, user);
}
