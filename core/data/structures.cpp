// Structure definitions: release, and the strings inside structure data.
#include "core/data/structures.h"

#include <cstring>

#include "core/data/memory.h"
#include "core/data/messages.h"
#include "core/data/strings.h"
#include "recovery_point.h"

namespace {

// Manages the ownership of structure definitions and of the string texts inside structure data.
// Anonymous definitions are reference counted, and the last release also drops the nested ones.
// For data, walk_strings visits each string descriptor of each element, nested structures
// included, and either frees the texts or gives them copies of their own. copy_structure_data
// relies on this: it copies the bytes first, then separates the strings from the source.
enum StringWalk { WALK_FREE, WALK_DUPLICATE };

// One walk over the string tags of structure elements. When giving a text
// its own copy unwinds, the walk goes on emptying the descriptors it has not
// reached (they still share the source's texts) and the unwind is passed on
// at the end.
struct StringWalkState {
    StringWalk kind;
    bool failed;
    // Meaningful only once failed is set.
    UnwindSignal signal;
};

// A tag counts as one element unless it is an array with a descriptor.
int32_t tag_element_count(const StructureTag& tag) {
    if ((tag.declaration.flags & VAR_ARRAY) && tag.declaration.value.array.descriptor != nullptr)
        return tag.declaration.value.array.descriptor->element_count;
    return 1;
}

void walk_strings(StringWalkState& state, StructureDefinition* definition, char* data, int32_t count) {
    if (definition == nullptr || data == nullptr) return;
    for (int32_t e = 0; e < count; ++e) {
        // The offset is computed in 64 bits, since index times element length can exceed 32 bits.
        char* element = data + static_cast<int64_t>(e) * definition->element_length;
        for (int32_t t = 0; t < definition->tag_count; ++t) {
            const StructureTag& tag = definition->tags[t];
            char* position = element + tag.offset;
            int32_t n = tag_element_count(tag);
            if (tag.declaration.type == TYPE_STRING) {
                StringDescriptor* strings = reinterpret_cast<StringDescriptor*>(position);
                if (state.kind == WALK_FREE) {
                    string_free(strings, n);
                    continue;
                }
                for (int32_t i = 0; i < n; ++i) {
                    if (state.failed) {
                        // Emptied so that a later free of this data cannot release texts that
                        // still belong to the source.
                        strings[i] = StringDescriptor{0, 0, nullptr};
                        continue;
                    }
                    try {
                        RecoveryScope scope("duplicate_structure_strings");
                        // Copied one at a time, so a failure leaves earlier strings with their own
                        // texts and the rest can be emptied.
                        string_own_copy(&strings[i], 1);
                    } catch (UnwindSignal& caught) {
                        state.failed = true;
                        state.signal = caught;
                    }
                }
            } else if (tag.declaration.type == TYPE_STRUCTURE) {
                // A nested array of n structures is walked as n consecutive elements at the tag's
                // position.
                walk_strings(state, tag.declaration.value.array.structure, position, n);
            }
        }
    }
}

}  // namespace

void release_structure_definition(StructureDefinition* definition) {
    if (definition == nullptr || !is_anonymous_structure(definition)) return;
    // Nested definitions lose a reference only when this one's last is gone, not on each release.
    if (--definition->reference_count > 0) return;
    for (int32_t t = 0; t < definition->tag_count; ++t) {
        const VariableRecord& declaration = definition->tags[t].declaration;
        if (declaration.type != TYPE_STRUCTURE || !(declaration.flags & VAR_STRUCTURE)) continue;
        StructureDefinition* nested = declaration.value.array.structure;
        if (nested != nullptr && is_anonymous_structure(nested)) release_structure_definition(nested);
    }
    // Comes last because the loop above still reads the tags from this block.
    release_block(definition, "structure definition", MSG_ERROR);
}

void copy_structure_data(const VariableRecord* variable, const void* source, void* destination) {
    const ArrayDescriptor* descriptor = variable->value.array.descriptor;
    // Overwrites the destination's descriptors without freeing them, so texts it owned must be
    // released beforehand. Until the next call, both sides share the same texts.
    std::memcpy(destination, source, static_cast<size_t>(descriptor->data_bytes));
    duplicate_structure_strings(variable->value.array.structure, destination,
                                descriptor->element_count);
}

void release_structure_strings(StructureDefinition* definition, void* data, int32_t count) {
    StringWalkState state{WALK_FREE, false, UnwindSignal{0}};
    walk_strings(state, definition, static_cast<char*>(data), count);
}

void duplicate_structure_strings(StructureDefinition* definition, void* data, int32_t count) {
    StringWalkState state{WALK_DUPLICATE, false, UnwindSignal{0}};
    walk_strings(state, definition, static_cast<char*>(data), count);
    // Thrown only after the full walk, when no descriptor left unreached by the failure still
    // shares a source text.
    if (state.failed) throw state.signal;
}
