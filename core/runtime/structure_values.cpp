// Structure values: construction from values and element stores.
#include "core/runtime/structure_values.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/heap.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/routine_records.h"
#include "include/record_handles.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"


namespace {



// Type, flag and pointer are all tested, because callers go on to dereference the definition
// directly.
bool is_structure_value(const VariableRecord* v) {
    return v->type == TYPE_STRUCTURE && (v->flags & VAR_STRUCTURE) && v->value.array.structure != nullptr;
}

// Gives null for values that are not structures, which lets store_elements pass the result on for
// simple types too.
StructureDefinition* definition_of(const VariableRecord* v) {
    return (v->flags & VAR_STRUCTURE) ? v->value.array.structure : nullptr;
}

const char* value_name(const VariableRecord* v) { return variable_display_name(v); }

}  // namespace

// A new one-element (or shaped) structure temporary whose definition the
// caller has already counted.
VariableRecord* new_structure_temporary(StructureDefinition* definition, int32_t dimension_count,
                                        const int32_t* dimensions) {
    const int32_t one = 1;
    VariableRecord* result = new_temporary();
    result->type = TYPE_STRUCTURE;
    ArrayDescriptor* array = create_array(dimension_count > 0 ? dimension_count : 1,
                                          dimension_count > 0 ? dimensions : &one, result,
                                          definition->element_length);
    // Zeroed data makes each string tag an empty, unowned descriptor, so the first store into it
    // finds no old text to release.
    std::memset(array->data, 0, static_cast<size_t>(array->data_bytes));
    result->flags |= VAR_STRUCTURE;
    result->value.array.structure = definition;
    return result;
}

// Stores count elements of one type (definition for structures) from
// source into destination, releasing the destination's strings first.
void store_typed_elements(void* destination, const void* source, int32_t type, StructureDefinition* definition,
                 int32_t count) {
    if (count <= 0) return;
    if (type == TYPE_STRING) {
        auto* strings = static_cast<StringDescriptor*>(destination);
        // The order is fixed: release the old texts, copy the raw descriptors, then give the
        // copies their own texts. Freeing after the move would release the source's blocks.
        string_free(strings, count);
        std::memmove(strings, source, sizeof(StringDescriptor) * static_cast<size_t>(count));
        string_own_copy(strings, count);
        return;
    }
    if (type == TYPE_STRUCTURE) {
        int32_t length = definition->element_length;
        for (int32_t i = 0; i < count; ++i) {
            // The offset is computed in 64 bits, since 3,000,000 elements of 1,000 bytes reach
            // 3,000,000,000, beyond int32_t.
            char* to = static_cast<char*>(destination) + static_cast<int64_t>(i) * length;
            const char* from = static_cast<const char*>(source) + static_cast<int64_t>(i) * length;
            // Same three steps as for plain strings, applied to the string tags inside one
            // element: release, raw copy, duplicate.
            release_structure_strings(definition, to, 1);
            std::memmove(to, from, static_cast<size_t>(length));
            duplicate_structure_strings(definition, to, 1);
        }
        return;
    }
    std::memmove(destination, source,
                 static_cast<size_t>(type_element_sizes[type]) * static_cast<size_t>(count));
}


// A value record that describes a tag of one structure element in place
// (nothing owned; the descriptor lives in the caller's scratch).
void structure_tag_view(const StructureTag& tag, char* element, VariableRecord* view, ArrayDescriptor* scratch) {
    std::memset(static_cast<void*>(view), 0, sizeof *view);
    view->type = tag.declaration.type;
    char* data = element + tag.offset;
    if (tag.declaration.flags & VAR_ARRAY) {
        *scratch = *tag.declaration.value.array.descriptor;
        // The shape comes from the tag's declaration, but the data pointer goes into the element
        // itself: a tag at offset 8 is seen at element + 8. Writes through an array view therefore
        // change the structure.
        scratch->data = data;
        scratch->array_flags = 0;
        scratch->free_callback = nullptr;
        view->flags = static_cast<uint8_t>(tag.declaration.flags & (VAR_ARRAY | VAR_STRUCTURE));
        view->value.array.descriptor = scratch;
        view->value.array.structure = tag.declaration.value.array.structure;
    } else {
        // A scalar is copied into the view, so changing the view's value leaves the element alone.
        // A string still shares the element's text, and the view must not be freed as its owner.
        std::memcpy(&view->value, data, static_cast<size_t>(type_element_sizes[view->type]));
    }
}

namespace {

// Fills the tags of a definition from values (its tag count is set at the
// end). Named definitions link their tags into the name chains.
void tags_from_values(StructureDefinition* definition, VariableRecord** values, TagNameEntry** names,
                      int32_t count, ArrayDescriptor* descriptors) {
    // Works in passes: all values are checked before any tag is written, then the tags are filled
    // and laid out, and only then are named tags linked into the chains. A refused value thus
    // leaves the definition as it was.
    bool named = !is_anonymous_structure(definition);
    for (int32_t i = 0; i < count; ++i) {
        VariableRecord* value = values[i];
        if (value->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
        if (value->flags & VAR_FILE_ASSOCIATED)
            raise_message_var(MC_FILE_ASSOCIATED_REFUSED, value, MSG_ERROR);
        StructureDefinition* nested = definition_of(value);
        // A named definition may contain other named structures but not anonymous ones; an
        // anonymous definition may contain both.
        if (named && nested != nullptr && is_anonymous_structure(nested))
            raise_message_var(MC_ANONYMOUS_STRUCTURE, value, MSG_ERROR);
        if (names == nullptr || names[i] == nullptr)
            raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "structure tag without a name");
    }
    for (int32_t i = 0; i < count; ++i) {
        VariableRecord* value = values[i];
        StructureTag& tag = definition->tags[i];
        tag.name_entry = names[i];
        tag.owner = definition;
        tag.next_same_name = nullptr;
        tag.offset = 0;
        std::memset(static_cast<void*>(&tag.declaration), 0, sizeof tag.declaration);
        tag.declaration.type = value->type;
        tag.declaration.flags = static_cast<uint8_t>(value->flags & (VAR_ARRAY | VAR_STRUCTURE));
        if (value->flags & VAR_ARRAY) {
            // The array tag's descriptor is a copy kept in the caller's descriptor area, so the
            // definition does not depend on the value's own descriptor staying alive.
            ArrayDescriptor* d = &descriptors[i];
            *d = *value->value.array.descriptor;
            // The copy describes only the shape. Data, flags, file unit and callback belong to the
            // value's storage and are cleared so that the declaration never refers to it.
            d->data = nullptr;
            d->array_flags = 0;
            d->file_unit = 0;
            d->free_callback = nullptr;
            d->guard = ARRAY_GUARD;
            tag.declaration.value.array.descriptor = d;
            if (StructureDefinition* nested = definition_of(value)) {
                tag.declaration.value.array.structure = nested;
                // The new definition now refers to the nested anonymous one and needs a reference
                // of its own, or the nested one could vanish with the value.
                if (is_anonymous_structure(nested)) nested->reference_count++;
            }
        }
    }
    definition->tag_count = static_cast<int16_t>(count);
    try {
        structure_layout(definition, 1);
    } catch (UnwindSignal&) {
        // For a named definition a tag count of 0 means not yet declared, so resetting it lets a
        // later call declare the structure again. An anonymous one is released by the caller
        // instead.
        if (named) definition->tag_count = 0;
        throw;
    }
    if (named) {
        for (int32_t i = 0; i < count; ++i) {
            StructureTag& tag = definition->tags[i];
            // Pushes the tag at the front: a chain A, B becomes new, A, B. This waits until the
            // layout has succeeded, so the chains never point into a failed definition.
            tag.next_same_name = tag.name_entry->first_tag;
            tag.name_entry->first_tag = &tag;
        }
    }
}

// Stores each value into its tag of the first element; values from keep on
// are released when temporaries.
void fill_tags(VariableRecord* result, VariableRecord** values, int32_t count, int32_t keep) {
    StructureDefinition* definition = result->value.array.structure;
    char* data = static_cast<char*>(result->value.array.descriptor->data);
    const char* owner = structure_display_name(definition);
    for (int32_t i = 0; i < count; ++i) {
        StructureTag& tag = definition->tags[i];
        assign_system_variable(&tag.declaration, data + tag.offset, values[i], owner, nullptr, 1);
    }
    // Releasing starts after all stores are done. With count 3 and keep 1, values 1 and 2 are
    // released if temporary and value 0 is left alone; keep equal to count leaves them all to the
    // caller.
    for (int32_t i = keep; i < count; ++i) release_if_temporary(values[i]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
VariableRecord* structure_from_values(VariableRecord** values, int32_t count, Symbol* name,
                                      TagNameEntry** names, int32_t keep_count, int32_t create,
                                      int32_t fill) {
    // With a name, the definition is looked up, created or matched against the values; without
    // one, a new anonymous definition is built from them. Both paths then make one zeroed element
    // and optionally fill it.
    StructureDefinition* definition = nullptr;
    bool fresh_anonymous = false;
    if (name != nullptr) {
        definition = static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, name));
        // The wider search is made only when no values came along, because values can declare the
        // structure by themselves.
        if (definition == nullptr && count == 0) definition = find_named_structure(name);
        if (definition == nullptr) {
            if (!create) raise_message(MC_STRUCTURE_UNDEFINED, MSG_ERROR, name->text);
            definition = find_or_create_structure_definition(name, count);
        }
        if (count == 0) {
            // A name can be registered before it has tags, so finding the record is not enough to
            // build an element from it.
            if (definition->tag_count == 0 || definition->element_length == 0)
                raise_message(MC_STRUCTURE_UNDEFINED, MSG_ERROR, name->text);
        } else if (definition->tag_count != 0) {
            if (count != definition->tag_count)
                raise_message(MC_TAG_COUNT_MISMATCH, MSG_ERROR, name->text);
            for (int32_t i = 0; i < count; ++i) {
                // Name entries are compared by pointer and position, so tags a, b do not match b,
                // a. With names null the values are matched by position alone.
                if (names != nullptr && names[i] != definition->tags[i].name_entry)
                    raise_message(MC_TAG_MISMATCH, MSG_ERROR, names[i]->name->text);
                check_value_shape(values[i], &definition->tags[i].declaration, name->text);
            }
        } else {
            // Declared just now: the values give the tags. The block has room
            // for a descriptor per tag behind the tags.
            auto* descriptors = reinterpret_cast<ArrayDescriptor*>(definition->tags + count);
            tags_from_values(definition, values, names, count, descriptors);
        }
    } else {
        if (count <= 0) raise_message(MC_TAG_COUNT_MISMATCH, MSG_ERROR, ANONYMOUS_STRUCTURE_TEXT);
        // One block holds the header, then the tags, then one descriptor per tag. For 3 values the
        // descriptors start at definition->tags + 3, the address passed to tags_from_values below.
        size_t size = sizeof(StructureDefinition) + sizeof(StructureTag) * static_cast<size_t>(count) +
                      sizeof(ArrayDescriptor) * static_cast<size_t>(count);
        definition = static_cast<StructureDefinition*>(
            allocate_block(static_cast<int32_t>(size), "structure definition", MSG_ERROR));
        std::memset(static_cast<void*>(definition), 0, size);
        // This first reference becomes the result's, which is why the increment further down skips
        // a fresh definition.
        definition->reference_count = 1;
        fresh_anonymous = true;
        try {
            tags_from_values(definition, values, names, count,
                             reinterpret_cast<ArrayDescriptor*>(definition->tags + count));
        } catch (UnwindSignal&) {
            release_structure_definition(definition);
            throw;
        }
    }

    VariableRecord* result;
    try {
        result = new_structure_temporary(definition, 0, nullptr);
    } catch (UnwindSignal&) {
        // Only a definition built in this call is given back. A found or newly named one stays in
        // the dictionary, and its count has not been raised yet.
        if (fresh_anonymous) release_structure_definition(definition);
        throw;
    }
    if (!fresh_anonymous) definition->reference_count++;
    // With fill at 0 the element stays zeroed and the values are not released here, whatever
    // keep_count says.
    if (count > 0 && fill) fill_tags(result, values, count, keep_count);
    return result;
}


void* create_structure_variable(StructureDefinition* definition, int32_t dimension_count,
                                const int32_t* dimensions, VariableRecord** variable, int32_t zero) {
    const int32_t one = 1;
    VariableRecord* result = new_temporary();
    result->type = TYPE_STRUCTURE;
    // Both a positive count and a dimension list are needed for a shaped array; otherwise one
    // element is made.
    ArrayDescriptor* array = create_array(dimension_count > 0 && dimensions ? dimension_count : 1,
                                          dimension_count > 0 && dimensions ? dimensions : &one, result,
                                          definition->element_length);
    result->flags |= VAR_STRUCTURE;
    result->value.array.structure = definition;
    // Counted after create_array, so an error raised there leaves the definition's count
    // unchanged.
    if (is_anonymous_structure(definition)) definition->reference_count++;
    // Without zero this function does not initialise the data, so the caller must fill it, string
    // descriptors included, before elements are stored or released.
    if (zero) std::memset(array->data, 0, static_cast<size_t>(array->data_bytes));
    *variable = result;
    return array->data;
}

namespace {

// Declared ahead because the two comparisons call each other: nested structure tags lead from
// shapes back to definitions.
bool same_shape(const VariableRecord& a, const VariableRecord& b);

// Two definitions lay out the same tags: the same record, or anonymous ones
// whose tags agree one by one.
bool same_definition(const StructureDefinition* a, const StructureDefinition* b) {
    if (a == b) return true;
    // Named definitions match only as the same record; tag-by-tag comparison is for two anonymous
    // ones.
    if (a == nullptr || b == nullptr || !is_anonymous_structure(a) || !is_anonymous_structure(b)) return false;
    if (a->tag_count != b->tag_count || a->element_length != b->element_length) return false;
    for (int32_t t = 0; t < a->tag_count; ++t)
        if (a->tags[t].name_entry != b->tags[t].name_entry || a->tags[t].offset != b->tags[t].offset ||
            !same_shape(a->tags[t].declaration, b->tags[t].declaration))
            return false;
    return true;
}

bool same_shape(const VariableRecord& a, const VariableRecord& b) {
    // Only the array and structure bits count, as the other flags say nothing about layout.
    if (a.type != b.type || (a.flags & (VAR_ARRAY | VAR_STRUCTURE)) != (b.flags & (VAR_ARRAY | VAR_STRUCTURE)))
        return false;
    if (!(a.flags & VAR_ARRAY)) return true;
    const ArrayDescriptor* da = a.value.array.descriptor;
    const ArrayDescriptor* db = b.value.array.descriptor;
    if (da->dimension_count != db->dimension_count) return false;
    // Dimensions are compared one by one, so 2 by 3 differs from 3 by 2 although both hold 6
    // elements.
    for (int32_t k = 0; k < da->dimension_count; ++k)
        if (da->dimensions[k] != db->dimensions[k]) return false;
    if (a.flags & VAR_STRUCTURE) return same_definition(a.value.array.structure, b.value.array.structure);
    return true;
}

// External code naming an existing structure must describe its layout.
void check_same_fields(StructureDefinition* existing, const FieldSpec* fields) {
    // The fields are turned into a throwaway anonymous definition, so both sides can be compared
    // as finished layouts. Nothing is registered under the existing name.
    StructureDefinition* candidate = define_structure(nullptr, fields);
    // Stays -1 while everything agrees; 0 or more is the index of the first tag that differs.
    int32_t mismatch = -1;   // -2: tag count
    if (candidate->tag_count != existing->tag_count) {
        mismatch = -2;
    } else {
        for (int32_t t = 0; t < existing->tag_count && mismatch < 0; ++t)
            if (candidate->tags[t].name_entry != existing->tags[t].name_entry ||
                !same_shape(candidate->tags[t].declaration, existing->tags[t].declaration))
                mismatch = t;
    }
    // The tags agree but the total size does not, so no single tag is at fault and the first one
    // is reported.
    if (mismatch == -1 && candidate->element_length != existing->element_length) mismatch = 0;
    const char* tag_text = nullptr;
    if (mismatch >= 0) {
        TagNameEntry* entry = mismatch < candidate->tag_count ? candidate->tags[mismatch].name_entry : nullptr;
        tag_text = entry ? entry->name->text : existing->name->text;
    }
    // Released before raising, since an error leaves the function and would leak the candidate.
    // tag_text stays usable because it belongs to a name symbol, not to the candidate.
    release_structure_definition(candidate);
    if (mismatch == -2) raise_message(MC_TAG_COUNT_MISMATCH, MSG_ERROR, existing->name->text);
    if (mismatch >= 0) raise_message(MC_TAG_MISMATCH, MSG_ERROR, tag_text);
}

}  // namespace

void structure_over_caller_data(const char* name, void* data, const FieldSpec* fields,
                                VariableRecord* variable) {
    if (name != nullptr) {
        Symbol* symbol = intern_name(name, 0, INTERN_FOLD, MSG_ERROR);
        if (auto* existing = static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, symbol)))
            if (existing->tag_count != 0) check_same_fields(existing, fields);
    }
    StructureDefinition* definition = define_structure(name, fields);
    const int32_t one = 1;
    ArrayDescriptor* descriptor;
    try {
        descriptor = create_array(1, &one, nullptr, definition->element_length);
    } catch (UnwindSignal&) {
        // A named definition outlives the failure under its name; an anonymous one has no other
        // holder and must be released here.
        if (is_anonymous_structure(definition)) release_structure_definition(definition);
        throw;
    }
    // The element is the caller's memory, neither copied nor cleared, so it has to stay valid for
    // as long as the variable uses it.
    descriptor->data = data;
    descriptor->array_flags = ARRAY_FOREIGN_DATA;
    descriptor->free_callback = nullptr;
    // The old value is freed only after the steps that can raise, so a failure leaves the variable
    // untouched. The temporary bit is carried over because it concerns the record, not its value.
    if (variable->flags & VAR_DYNAMIC) free_variable_value(variable);
    uint8_t keep = variable->flags & VAR_TEMPORARY;
    variable->type = TYPE_STRUCTURE;
    variable->flags = static_cast<uint8_t>(keep | VAR_ARRAY | VAR_STRUCTURE | VAR_DYNAMIC);
    variable->value.array.descriptor = descriptor;
    variable->value.array.structure = definition;
}

// ---------------------------------------------------------------------------
// Element stores and tag access
// ---------------------------------------------------------------------------
void store_elements(void* destination, const void* source, VariableRecord* value, int32_t count) {
    // The type comes from value alone and nothing is converted, so destination must already hold
    // elements of that type, and of the same definition for structures.
    store_typed_elements(destination, source, value->type, definition_of(value), count);
}

void assign_structure_element(VariableRecord* destination, VariableRecord* source,
                              void* destination_data, const void* source_data) {
    StructureDefinition* definition = definition_of(destination);
    // Definitions are compared by pointer: two separate anonymous structures with equal tags are
    // refused here, unlike in same_definition.
    if (!is_structure_value(source) || source->value.array.structure != definition) {
        const char* first = value_name(source);
        raise_message(MC_STRUCTURE_MISMATCH, MSG_ERROR, first, value_name(destination));
    }
    if (source_data == nullptr) {
        // A null source_data means the whole source variable, which must then hold exactly one
        // element. A caller that passes a pointer has picked the element itself.
        if (element_count_of(source) != 1) raise_message_var(MC_MUST_BE_SCALAR, source, MSG_ERROR);
        source_data = source->value.array.descriptor->data;
    }
    store_typed_elements(destination_data, source_data, TYPE_STRUCTURE, definition, 1);
}


void* structure_tag_data(VariableRecord* structure, const char* tag_name, int32_t required_type,
                         int32_t required_count, ArrayDescriptor** descriptor) {
    if (!is_structure_value(structure)) raise_message_var(MC_MUST_BE_STRUCTURE, structure, MSG_ERROR);
    StructureDefinition* definition = structure->value.array.structure;
    VariableRecord* record = nullptr;
    int32_t offset = structure_tag_offset(definition, tag_name, MSG_ERROR, &record);
    // A required type of 0 accepts any tag type.
    if (required_type != 0 && record->type != required_type)
        raise_message(MC_TAG_MISMATCH, MSG_ERROR, tag_name);
    ArrayDescriptor* d = (record->flags & VAR_ARRAY) ? record->value.array.descriptor : nullptr;
    int32_t count = d ? d->element_count : 1;
    // The count is a minimum and a scalar tag counts as 1. If 4 are required, a tag of 3 elements
    // is refused and one of 10 is accepted.
    if (count < required_count) raise_message(MC_TOO_FEW_ELEMENTS, MSG_ERROR, tag_name);
    if (descriptor != nullptr) *descriptor = d;
    // Points into the first element of the structure's own data, so it is valid only while that
    // data lives. Use this address rather than the data field of the returned descriptor, which
    // describes the declaration; the descriptor is null for a scalar tag.
    return static_cast<char*>(structure->value.array.descriptor->data) + offset;
}


// The anonymous structure of extra keywords: the values stay the caller's.
VariableRecord* structure_from_tags(VariableRecord** values, Symbol** names, int32_t count) {
    std::vector<TagNameEntry*> entries(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) entries[static_cast<size_t>(i)] = tag_name_entry(names[i], 1);
    // Passing count as keep_count means no value is released. The entries array may go away
    // afterwards because the tags store the entry pointers themselves. A count of 0 raises
    // MC_TAG_COUNT_MISMATCH, as an anonymous structure needs at least one tag.
    return structure_from_values(values, count, nullptr, entries.data(), count, 1, 1);
}
