// The structure instructions: open tag references (begin, steps, fetch and
// store under subscripts) and the structure constructor.
#include "core/vm/structure_instructions.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/heap.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/runtime/routine_records.h"
#include "core/runtime/strings.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/executor.h"
#include "core/vm/instructions.h"
#include "core/vm/subscripts.h"
#include "include/builtin_api.h"
#include "include/record_handles.h"
#include "include/recovery_point.h"

// Builds structures and reads or writes tags through open references, kept as a stack in this
// array and indexed by a depth counter. Beginning a reference records the base and its data, each
// further step adds a tag's offset, declaration and optional subscripts, and a fetch or store
// walks the steps recursively and closes the reference. begin_tag_reference must come first, since
// the later calls work on the entry at the current depth. Chains of plain tags on a single
// structure take a shorter path that sums the offsets directly and falls back to the general one
// by returning null.
TagReference tag_references[TAG_REFERENCE_LIMIT];

namespace {

constexpr const char* READ_ONLY_TAG_TEXT = "tag of a read-only system variable";


// Type, flag and definition must agree, so a caller that gets true may use the definition without
// a null test.
bool is_structure_value(const VariableRecord* v) {
    return v->type == TYPE_STRUCTURE && (v->flags & VAR_STRUCTURE) && v->value.array.structure != nullptr;
}

StructureDefinition* definition_of(const VariableRecord* v) {
    return (v->flags & VAR_STRUCTURE) ? v->value.array.structure : nullptr;
}

// The order matters: an array's descriptor knows its element size whatever the type, a structure
// without one takes its definition's length, and the type table serves the rest. A type outside
// the table gives 0.
int32_t element_size_of(const VariableRecord* v) {
    if (v->flags & VAR_ARRAY) return v->value.array.descriptor->element_size;
    if (v->type == TYPE_STRUCTURE && definition_of(v)) return definition_of(v)->element_length;
    return v->type < TYPE_COUNT ? type_element_sizes[v->type] : 0;
}

const char* value_name(const VariableRecord* v) { return variable_display_name(v); }


// The depth counter of the reference being built (set when one is opened,
// fetched or stored; the executor passes its own counter).
int32_t* active_depth = &tag_reference_depth;

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
VariableRecord* construct_structure(VariableRecord** values, int32_t word_count, Symbol* name,
                                    int32_t class_flag, const uint8_t* words, int32_t value_count) {
    // The words are copied out byte by byte because words is a plain byte pointer with no promise
    // of alignment.
    auto word_at = [words](int32_t i) {
        uint32_t w;
        std::memcpy(&w, words + 4 * i, sizeof w);
        return w;
    };
    ClassRecord* klass = nullptr;
    int32_t first_word = 0;
    // With class_flag the first word is the class name and not a tag, so first_word moves to 1. A
    // class not yet in the dictionary is looked up through class_of_structure, which is also asked
    // for each superclass lacking a definition or class record, so that the inherit words below
    // find their parents.
    if (class_flag && word_count > 0) {
        Symbol* class_name = record_as<Symbol>(word_at(0));
        first_word = 1;
        if (class_name != nullptr) {
            klass = static_cast<ClassRecord*>(dictionary_find_symbol(classes, class_name));
            if (klass == nullptr) klass = class_of_structure(class_name)->class_record;
        }
        if (klass == nullptr)
            raise_message(MC_NOT_A_CLASS, MSG_ERROR, class_name ? class_name->text : ANONYMOUS_STRUCTURE_TEXT);
        for (int32_t i = klass->superclass_count - 1; i >= 0; --i) {
            Symbol* parent = klass->superclass_names ? klass->superclass_names[i] : nullptr;
            if (parent == nullptr) continue;
            auto* d = static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, parent));
            if (d == nullptr || d->class_record == nullptr) class_of_structure(parent);
        }
    }

    // Without tag words the values go to the tags of a definition that must already be obtainable
    // by name, and their number has to match: two values for a definition of three tags are
    // refused. With no values at all the count is not compared.
    if (word_count - first_word == 0) {
        // By position (or by name alone).
        if (value_count > 0) {
            if (name == nullptr) raise_message(MC_STRUCTURE_UNDEFINED, MSG_ERROR, ANONYMOUS_STRUCTURE_TEXT);
            StructureDefinition* definition = find_named_structure(name);
            if (definition->tag_count != value_count)
                raise_message(MC_TAG_COUNT_MISMATCH, MSG_ERROR, name->text);
        }
        return structure_from_values(values, value_count, name, nullptr, 0, 0, 1);
    }

    // Expand the words: inherited parts contribute their tags without values.
    std::vector<TagNameEntry*> entries;
    // Supplies each tag's type and shape: the value itself for a tag with a value, the parent's
    // declaration for an inherited one. entries, shapes and given grow together and share one
    // index.
    std::vector<VariableRecord*> shapes;
    std::vector<VariableRecord*> given;   // the value of each tag, or null
    int32_t next_value = 0;
    int32_t next_superclass = 0;
    for (int32_t i = first_word; i < word_count; ++i) {
        // For the words class, inherit, C with one value v and a parent having tags A and B,
        // entries becomes A, B, C and given becomes null, null, v. The n-th inherit word stands
        // for the n-th superclass.
        uint32_t word = word_at(i);
        if (word == MAKE_STRUCTURE_INHERIT) {
            Symbol* parent = nullptr;
            if (klass != nullptr && next_superclass < klass->superclass_count && klass->superclass_names)
                parent = klass->superclass_names[next_superclass];
            ++next_superclass;
            if (parent == nullptr)
                raise_message(MC_NOT_A_CLASS, MSG_ERROR, name ? name->text : ANONYMOUS_STRUCTURE_TEXT);
            auto* d = static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, parent));
            if (d == nullptr) raise_message(MC_STRUCTURE_UNDEFINED, MSG_ERROR, parent->text);
            if (d->class_record == nullptr) raise_message(MC_NOT_A_CLASS, MSG_ERROR, parent->text);
            // Inherited tags keep their parent's order and stand where the inherit word stood. The
            // null in given marks that no value is assigned to them below.
            for (int32_t t = 0; t < d->tag_count; ++t) {
                entries.push_back(d->tags[t].name_entry);
                shapes.push_back(&d->tags[t].declaration);
                given.push_back(nullptr);
            }
            continue;
        }
        auto* entry = record_as<TagNameEntry>(word);
        // Each tag word uses up one value, so running out of values here means the code and the
        // operands disagree.
        if (entry == nullptr || next_value >= value_count)
            raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "structure constructor words");
        entries.push_back(entry);
        shapes.push_back(values[next_value]);
        given.push_back(values[next_value]);
        ++next_value;
    }
    int32_t count = static_cast<int32_t>(entries.size());
    // An index of 0 reads as no duplicate, which loses nothing: the first tag has no earlier one
    // to repeat.
    if (int32_t duplicate = find_duplicate_tag(entries.data(), count))
        raise_message(MC_TAG_MISMATCH, MSG_ERROR, entries[duplicate]->name->text);

    VariableRecord* result = structure_from_values(shapes.data(), count, name, entries.data(), count, 1, 0);
    StructureDefinition* definition = result->value.array.structure;
    // A definition that already has a class keeps it, and an anonymous one is not tied to a class.
    if (klass != nullptr && definition->class_record == nullptr && !is_anonymous_structure(definition))
        definition->class_record = klass;
    char* data = static_cast<char*>(result->value.array.descriptor->data);
    const char* owner = structure_display_name(definition);
    for (int32_t i = 0; i < count; ++i) {
        // Inherited tags stay as structure_from_values left them; the others are assigned at their
        // offset in the new structure's data.
        if (given[i] == nullptr) continue;
        StructureTag& tag = definition->tags[i];
        assign_system_variable(&tag.declaration, data + tag.offset, given[i], owner, nullptr, 1);
    }
    // Released only now, since shapes and given point at these same records up to the last
    // assignment.
    for (int32_t i = 0; i < value_count; ++i) release_if_temporary(values[i]);
    return result;
}

// Opens a reference, takes one step without subscripts and fetches, which leaves the depth where
// it was. entry must not be null, because a null entry would make next_tag_reference read an index
// from the stack, and none is passed. The structure stays the caller's, as release_base is 0.
VariableRecord* structure_tag_value(VariableRecord* structure, TagNameEntry* entry) {
    int32_t used = 0;
    begin_tag_reference(structure, 0, 0, nullptr, nullptr, &used, 0, &tag_reference_depth);
    next_tag_reference(entry, 0, 0, nullptr, &used);
    return fetch_tag_reference(&tag_reference_depth, 0);
}

// ---------------------------------------------------------------------------
// Tag references
// ---------------------------------------------------------------------------
namespace {

TagReference& open_reference() {
    // The depth counts open references, so the newest is one below it: depth 3 means
    // tag_references[2]. A depth of 0 has nothing to work on.
    int32_t depth = *active_depth;
    if (depth < 1 || depth > TAG_REFERENCE_LIMIT)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "no open tag reference");
    return tag_references[depth - 1];
}

// Frees the element offsets a frame holds (also those left by an unwind).
void clear_subscripts(TagReference& reference) {
    // Runs over all steps and not just up to last_step, because an entry left by an unwind may
    // hold offsets further up. Setting the type to TYPE_UNDEFINED keeps a second call from freeing
    // the same value again.
    for (int32_t k = 0; k < TAG_STEP_LIMIT; ++k) {
        VariableRecord& held = reference.subscript_results[k];
        if (held.type != TYPE_UNDEFINED) free_variable_value(&held);
        held.type = TYPE_UNDEFINED;
        held.flags = 0;
        reference.step_subscripts[k] = nullptr;
    }
    reference.held_subscripts = 0;
}

// The element offsets of a step's subscripts, moved out of their temporary
// into the frame.
void keep_subscripts(TagReference& reference, int32_t step, VariableRecord* target,
                     VariableRecord** stack, int32_t count, int32_t kinds, int32_t* used) {
    // The record is copied flat, so its array now belongs to held. The temporary is marked
    // undefined before it is recycled, otherwise the same array would have two owners.
    VariableRecord* offsets = index_array_subscript(target, stack, count, kinds, used);
    VariableRecord& held = reference.subscript_results[step];
    held = *offsets;
    // The copy lives in the reference and not in the temporary pool, so it must not look like a
    // temporary that others could release.
    held.flags = static_cast<uint8_t>(offsets->flags & ~(VAR_TEMPORARY | VAR_CONSTANT));
    offsets->type = TYPE_UNDEFINED;
    offsets->flags = VAR_TEMPORARY;
    recycle_temporary_node(offsets);
    reference.step_subscripts[step] = &held;
    reference.held_subscripts = 1;
    // The ready address was computed without these subscripts and no longer describes the target.
    reference.direct_address = nullptr;
}

// Counts the stack operands the subscripts take: a range has two bounds, a whole dimension none,
// any other kind one. A range, a whole dimension and a single index together take 2 + 0 + 1 = 3
// slots.
int32_t operand_slots(int32_t count, int32_t kinds) {
    int32_t slots = 0;
    for (int32_t i = 0; i < count; ++i) {
        SubscriptKind kind = subscript_kind(kinds, count, i);
        slots += kind == SUBSCRIPT_RANGE ? 2 : (kind == SUBSCRIPT_ALL ? 0 : 1);
    }
    return slots;
}

// What step k selects: how many elements, their byte offsets, its shape.
struct StepSelection {
    // With offsets set, each entry is already a byte offset; otherwise element i lies at i *
    // element_size.
    int32_t count;
    const int32_t* offsets;   // null: consecutive elements
    int32_t element_size;
    int32_t dimension_count;  // of its shape (0 for a single element)
    const int32_t* dimensions;
};

// Subscripts decide first, even when the record is an array, because they replace its own shape;
// then a whole array; else one element at offset 0.
StepSelection step_selection(const TagReference& reference, int32_t k) {
    StepSelection s{1, nullptr, 0, 0, nullptr};
    const VariableRecord* record = reference.step_records[k];
    s.element_size = element_size_of(record);
    if (const VariableRecord* offsets = reference.step_subscripts[k]) {
        const ArrayDescriptor* d = offsets->value.array.descriptor;
        s.count = d->element_count;
        s.offsets = static_cast<const int32_t*>(d->data);
        s.dimension_count = d->dimension_count;
        s.dimensions = d->dimensions;
    } else if (record->flags & VAR_ARRAY) {
        const ArrayDescriptor* d = record->value.array.descriptor;
        s.count = d->element_count;
        s.dimension_count = d->dimension_count;
        s.dimensions = d->dimensions;
    }
    // One element counts as a scalar whatever its array looked like. Trailing 1s go, so dimensions
    // 4, 1, 1 become 4, while 1, 4 stays as it is.
    if (s.count <= 1) s.dimension_count = 0;
    while (s.dimension_count > 1 && s.dimensions[s.dimension_count - 1] == 1) --s.dimension_count;
    return s;
}

int64_t selected_offset(const StepSelection& s, int32_t i) {
    return s.offsets ? s.offsets[i] : static_cast<int64_t>(i) * s.element_size;
}

// The dimensions of the steps from the newest back to step `from` that
// select more than one element, newest first, trailing 1s dropped.
int32_t reference_shape(const TagReference& reference, int32_t from, int32_t* dimensions) {
    // An array of 5 structures whose tag is an array of 3 gives the shape 3, 5. The newest step
    // comes first because its elements lie next to each other in the gathered result, as gather
    // copies them in its innermost loop.
    int32_t n = 0;
    for (int32_t k = reference.last_step; k >= from; --k) {
        StepSelection s = step_selection(reference, k);
        for (int32_t d = 0; d < s.dimension_count; ++d) {
            if (n >= MAX_DIMENSIONS) raise_message(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, MAX_DIMENSIONS);
            dimensions[n++] = s.dimensions[d];
        }
    }
    while (n > 1 && dimensions[n - 1] == 1) --n;
    return n;
}

StructureDefinition* step_definition(const TagReference& reference, int32_t k) {
    return definition_of(reference.step_records[k]);
}

// Copies the selected elements one after another to out, which is passed by reference so that each
// recursive call goes on where the last one stopped. For 2 structures of 16 bytes with three
// 4-byte elements at offset 4, it copies bytes 4 to 15, then 20 to 31.
void gather(const TagReference& reference, int32_t k, const char* address, char*& out) {
    StepSelection s = step_selection(reference, k);
    if (k == reference.last_step) {
        for (int32_t i = 0; i < s.count; ++i) {
            std::memcpy(out, address + selected_offset(s, i), static_cast<size_t>(s.element_size));
            out += s.element_size;
        }
        return;
    }
    int32_t next_offset = reference.step_offsets[k + 1];
    for (int32_t i = 0; i < s.count; ++i) gather(reference, k + 1, address + selected_offset(s, i) + next_offset, out);
}

// A value being scattered: its data and shape (a part of a split value keeps
// the value's leading dimensions).
struct ValuePart {
    // dimension_count and not count tells a scalar from an array: a one-element array has count 1
    // but still has dimensions.
    const char* data;
    int32_t count;
    int32_t dimension_count;   // 0: a scalar
    const int32_t* dimensions;
};

struct ScatterContext {
    const TagReference* reference;
    VariableRecord* value;       // the converted value (gives type and definition)
    VariableRecord* original;    // the value as given (named in messages)
    // Size of one element of the newest step, used to step through both the value's data and a
    // whole array tag.
    int32_t element_size;
};

// Names the structure that contains step k, or the base's own for step 0. The callers carry on as
// if the sizes agreed, so they depend on the raise not returning.
void mismatch(const ScatterContext& c, int32_t k) {
    StructureDefinition* parent = step_definition(*c.reference, k > 0 ? k - 1 : 0);
    raise_message(MC_STRUCTURE_MISMATCH, MSG_ERROR, value_name(c.original), structure_display_name(parent));
}

// Stores one part at the last step under three rules: subscripts take a single element or exactly
// as many as selected, a whole array tag takes a scalar or at most its own count, and a tag that
// is no array takes a scalar alone.
void store_newest(const ScatterContext& c, int32_t k, char* address, const ValuePart& part) {
    const TagReference& reference = *c.reference;
    StepSelection s = step_selection(reference, k);
    const VariableRecord* record = reference.step_records[k];
    int32_t size = c.element_size;
    if (reference.step_subscripts[k] != nullptr) {
        // Under subscripts a one-element array acts like a scalar and is repeated for each
        // selected element; the zero step in the source pointer below does that.
        bool single = part.dimension_count == 0 || part.count == 1;
        if (!single && part.count != s.count) mismatch(c, k);
        for (int32_t i = 0; i < s.count; ++i)
            store_elements(address + selected_offset(s, i), part.data + (single ? 0 : static_cast<int64_t>(i) * size),
                           c.value, 1);
    } else if (record->flags & VAR_ARRAY) {
        if (part.dimension_count == 0) {
            for (int32_t i = 0; i < s.count; ++i)
                store_elements(address + static_cast<int64_t>(i) * size, part.data, c.value, 1);
        } else {
            // A shorter array is allowed: 3 values for a tag of 5 elements overwrite the first 3
            // and leave the last 2 as they were.
            if (part.count > s.count) mismatch(c, k);
            store_elements(address, part.data, c.value, part.count);
        }
    } else {
        // Tested by dimensions, so even a one-element array is refused for a tag that holds a
        // single element.
        if (part.dimension_count != 0) raise_message_var(MC_MUST_BE_SCALAR, c.original, MSG_ERROR);
        store_elements(address, part.data, c.value, 1);
    }
}

// Goes down the steps like gather, but decides at each step with several elements whether the
// value is repeated for each of them or split among them.
void scatter(const ScatterContext& c, int32_t k, char* address, const ValuePart& part) {
    const TagReference& reference = *c.reference;
    if (k == reference.last_step) {
        store_newest(c, k, address, part);
        return;
    }
    StepSelection s = step_selection(reference, k);
    int32_t next_offset = reference.step_offsets[k + 1];
    // A single element leaves nothing to split, so the part goes down unchanged with all its
    // dimensions.
    if (s.count == 1) {
        scatter(c, k + 1, address + selected_offset(s, 0) + next_offset, part);
        return;
    }
    int32_t shape[MAX_DIMENSIONS];
    int32_t rank = reference_shape(reference, k, shape);
    // A value with fewer dimensions than the selection is repeated whole: a scalar reaches each of
    // 5 structures, and so does an array of 3 given for the shape 3, 5.
    if (part.dimension_count < rank) {
        for (int32_t i = 0; i < s.count; ++i) scatter(c, k + 1, address + selected_offset(s, i) + next_offset, part);
        return;
    }
    // With the full number of dimensions each one must agree, since the pieces are cut by
    // position: a value of shape 5, 3 does not fit the selection 3, 5.
    if (part.dimension_count != rank) mismatch(c, k);
    for (int32_t d = 0; d < rank; ++d)
        if (part.dimensions[d] != shape[d]) mismatch(c, k);
    // Splitting a value of shape 3, 5 over 5 structures gives pieces of 15 / 5 = 3 elements with
    // one dimension, and piece i starts at i * 3 elements. For a scalar tag in 5 structures each
    // piece has count 1 and no dimensions, which store_newest requires there.
    ValuePart piece{nullptr, part.count / s.count, rank - s.dimension_count, part.dimensions};
    if (piece.dimension_count < 0) piece.dimension_count = 0;
    for (int32_t i = 0; i < s.count; ++i) {
        piece.data = part.data + static_cast<int64_t>(i) * piece.count * c.element_size;
        scatter(c, k + 1, address + selected_offset(s, i) + next_offset, piece);
    }
}

// Ends the reference: the offsets are freed, the depth drops.
void close_reference(TagReference& reference, int32_t* depth) {
    // The offsets are freed while the entry still counts as open. A depth that is already 0 is not
    // lowered further.
    if (reference.held_subscripts) clear_subscripts(reference);
    if (*depth > 0) --*depth;
}

}  // namespace

// Opens the entry at the current depth with the base as step 0 and, if subscripted, its element
// offsets. *value_count receives the stack operands the subscripts used. Without base_data the
// structure's own data is taken.
void begin_tag_reference(VariableRecord* base, int32_t subscript_count, int32_t kinds,
                         void* base_data, VariableRecord** stack, int32_t* value_count,
                         int32_t read_only, int32_t* depth) {
    *value_count = 0;
    active_depth = depth;
    // An object is replaced by the structure it refers to, and only inside a method routine.
    // base_data described the object variable, so it is dropped and the data of the referenced
    // structure is used below.
    if (base->type == TYPE_OBJECT) {
        bool in_method = current_frame != nullptr && current_frame->routine != nullptr &&
                         (current_frame->routine->flags & ROUTINE_METHOD);
        if (!in_method) raise_message(MC_DEREFERENCE_NOT_STRUCTURE, MSG_ERROR);
        VariableRecord* object = base;
        base = object_deref(object);
        release_if_temporary(object);
        base_data = nullptr;
    }
    if (!is_structure_value(base)) raise_message_var(MC_MUST_BE_STRUCTURE, base, MSG_ERROR);
    if (base->flags & VAR_FILE_ASSOCIATED) raise_message_var(MC_FILE_ASSOCIATED_REFUSED, base, MSG_ERROR);
    // Tested before the increment: depth is the index of the entry about to be used, so the last
    // valid value here is TAG_REFERENCE_LIMIT - 1.
    if (*depth >= TAG_REFERENCE_LIMIT)
        raise_message(MC_TAG_NESTING_TOO_DEEP, MSG_ERROR, structure_display_name(base->value.array.structure));
    if (*depth < 0) *depth = 0;
    TagReference& reference = tag_references[*depth];
    // An unwind can leave offsets in an entry that was not closed. After this no step of the entry
    // has subscripts, which the steps recorded without any depend on.
    if (reference.held_subscripts) clear_subscripts(reference);
    ++*depth;
    reference.last_step = 0;
    reference.read_only = read_only;
    reference.direct_address = nullptr;
    reference.base_data = base_data ? base_data : base->value.array.descriptor->data;
    reference.step_offsets[0] = 0;
    reference.step_records[0] = base;
    if (subscript_count > 0) keep_subscripts(reference, 0, base, stack, subscript_count, kinds, value_count);
}

// Adds one tag to the open reference, found by name, or by an index on the stack when entry is
// null. *value_count covers the subscript operands plus that index, so the caller knows how much
// to drop.
void next_tag_reference(TagNameEntry* entry, int32_t subscript_count, int32_t kinds,
                        VariableRecord** stack, int32_t* value_count) {
    *value_count = 0;
    TagReference& reference = open_reference();
    VariableRecord* parent = reference.step_records[reference.last_step];
    // Step 0 is the base, which leaves room for TAG_STEP_LIMIT - 1 tags.
    if (reference.last_step + 1 >= TAG_STEP_LIMIT)
        raise_message(MC_TAG_NESTING_TOO_DEEP, MSG_ERROR, structure_display_name(definition_of(parent)));
    if (!is_structure_value(parent)) {
        // Past step 0 the record is the declaration inside a StructureTag, so going back by the
        // member's offset reaches the tag and its name. The base is an ordinary variable, hence
        // last_step is tested before the tag is read.
        const StructureTag* tag = reinterpret_cast<const StructureTag*>(
            reinterpret_cast<const char*>(parent) - offsetof(StructureTag, declaration));
        const char* text = reference.last_step > 0 && tag->name_entry ? tag->name_entry->name->text
                                                                       : value_name(parent);
        raise_message(MC_MUST_BE_STRUCTURE, MSG_ERROR, text);
    }
    StructureDefinition* definition = parent->value.array.structure;
    StructureTag* tag;
    int32_t extra = 0;
    if (entry != nullptr) {
        tag = find_structure_tag(definition, entry);
        if (tag == nullptr)
            raise_message(MC_NO_SUCH_TAG, MSG_ERROR, entry->name->text, structure_display_name(definition));
    } else {
        // The index was pushed before the subscripts and lies below them: with one range and one
        // single subscript it is stack[-3], without subscripts stack[0].
        VariableRecord* index_value = stack[-operand_slots(subscript_count, kinds)];
        int32_t index = scalar_as_int32(index_value);
        if (index < 0 || index >= definition->tag_count) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", static_cast<int>(index));
            raise_message(MC_TAG_INDEX_RANGE, MSG_ERROR, text, structure_display_name(definition));
        }
        release_if_temporary(index_value);
        tag = &definition->tags[index];
        extra = 1;
    }
    // The step is entered before its subscripts are evaluated, because keep_subscripts fills in
    // the same step. Clearing step_subscripts first makes a step without subscripts select the tag
    // as a whole.
    int32_t step = reference.last_step + 1;
    reference.step_offsets[step] = tag->offset;
    reference.step_records[step] = &tag->declaration;
    reference.step_subscripts[step] = nullptr;
    reference.last_step = step;
    reference.direct_address = nullptr;
    int32_t used = 0;
    if (subscript_count > 0)
        keep_subscripts(reference, step, &tag->declaration, stack, subscript_count, kinds, &used);
    *value_count = used + extra;
}

namespace {

constexpr int32_t TAG_CACHE = 1;   // the cache bytes +1..+3 of OP_TAG_NEXT

// The tag of entry in definition, by the step's cached index when it still
// names that tag (a code block serves structures of several definitions).
StructureTag* cached_tag(uint8_t* step, StructureDefinition* definition, TagNameEntry* entry) {
    // The cached number is the tag's index plus 1, low byte first, so three zero bytes mean an
    // empty cache. Tag index 299 is kept as 300, that is 0x2C, 0x01, 0x00. The range test comes
    // before the name test, since another definition may have fewer tags.
    uint32_t cached = step[TAG_CACHE] | uint32_t{step[TAG_CACHE + 1]} << 8 | uint32_t{step[TAG_CACHE + 2]} << 16;
    if (cached != 0 && cached <= static_cast<uint32_t>(definition->tag_count) &&
        definition->tags[cached - 1].name_entry == entry)
        return &definition->tags[cached - 1];
    StructureTag* tag = find_structure_tag(definition, entry);
    if (tag == nullptr) return nullptr;
    uint32_t index = static_cast<uint32_t>(tag - definition->tags) + 1;
    // An index that does not fit in three bytes is not cached and is searched for each time.
    if (index < (1u << 24)) {
        step[TAG_CACHE] = static_cast<uint8_t>(index);
        step[TAG_CACHE + 1] = static_cast<uint8_t>(index >> 8);
        step[TAG_CACHE + 2] = static_cast<uint8_t>(index >> 16);
    }
    return tag;
}

// One numeric element (1 to 16 bytes) copied with a known width.
void copy_element(void* to, const void* from, int32_t size) {
    // Sizes other than 1, 2, 4 and 8 copy 16 bytes, so callers pass the element size of a type
    // accepted by is_numeric_scalar.
    switch (size) {
    case 1: std::memcpy(to, from, 1); break;
    case 2: std::memcpy(to, from, 2); break;
    case 4: std::memcpy(to, from, 4); break;
    case 8: std::memcpy(to, from, 8); break;
    default: std::memcpy(to, from, 16); break;
    }
}

// Has no end limit: the code must hold an instruction other than a pad after the current position.
uint8_t* skip_pads(uint8_t* p) {
    while (*p >= OP_PAD && *p <= OP_PAD_7) p += *p - OP_PAD + 1;   // OP_PAD + k is k + 1 bytes long
    return p;
}

// Accepts the types whose value can be moved by a plain copy in copy_element; arrays and
// file-associated variables are turned away even when their type is numeric.
bool is_numeric_scalar(const VariableRecord* v) {
    const int32_t t = v->type;
    return !(v->flags & (VAR_ARRAY | VAR_FILE_ASSOCIATED)) &&
           ((t >= TYPE_BYTE && t <= TYPE_COMPLEX) || t == TYPE_DOUBLE_COMPLEX);
}

// A single structure element (the base, or a nested tag of one).
StructureDefinition* single_structure(const VariableRecord* v) {
    // Null means no single structure, which the direct paths take as a signal to leave the work to
    // the general instructions.
    if (!is_structure_value(v) || !(v->flags & VAR_ARRAY)) return nullptr;
    return v->value.array.descriptor->element_count == 1 ? v->value.array.structure : nullptr;
}

}  // namespace

// Finds the address of a numeric scalar tag one step below base without opening a reference. Null
// leaves base as it was. The address points into the base's data and is valid only as long as that
// data is.
void* direct_scalar_tag(VariableRecord* base, uint8_t* step, const VariableRecord** declaration) {
    // Two more references must fit, otherwise the caller is sent to the general path.
    if (tag_reference_depth < 0 || tag_reference_depth + 2 > TAG_REFERENCE_LIMIT) return nullptr;
    if (base->flags & VAR_FILE_ASSOCIATED) return nullptr;
    StructureDefinition* definition = single_structure(base);
    TagNameEntry* entry = code_record<TagNameEntry>(step, OPERAND_WORD);
    if (definition == nullptr || entry == nullptr) return nullptr;
    StructureTag* tag = cached_tag(step, definition, entry);
    if (tag == nullptr || !is_numeric_scalar(&tag->declaration)) return nullptr;
    *declaration = &tag->declaration;
    return static_cast<char*>(base->value.array.descriptor->data) + tag->offset;
}

// Handles a begin instruction and the run of tag steps behind it in one go. A fetch is completed
// here; otherwise the reference is left open for the instruction at the returned position. Until
// one of the two is certain nothing but the step caches changes, so null lets the general path
// start again from pc.
uint8_t* direct_tag_reference(uint8_t* pc, VariableRecord*** top) {
    // References nested as deep as they go: the general path refuses the
    // one more a fetch would open there.
    if (tag_reference_depth < 0 || tag_reference_depth >= TAG_REFERENCE_LIMIT) return nullptr;
    VariableRecord* base = **top;
    if (base->flags & VAR_FILE_ASSOCIATED) return nullptr;
    StructureDefinition* definition = single_structure(base);
    if (definition == nullptr) return nullptr;
    char* address = static_cast<char*>(base->value.array.descriptor->data);
    StructureTag* tags[TAG_STEP_LIMIT];
    int32_t steps = 0;
    uint8_t* p = skip_pads(pc + opcode_length<OP_TAG_BEGIN>);
    while (*p == OP_TAG_NEXT) {
        TagNameEntry* entry = code_record<TagNameEntry>(p, OPERAND_WORD);
        // definition is null when the tag before was not a single structure, so a further step is
        // left to the general path. The step limit matches the one in next_tag_reference.
        if (definition == nullptr || entry == nullptr || steps + 1 >= TAG_STEP_LIMIT) return nullptr;
        StructureTag* tag = cached_tag(p, definition, entry);
        if (tag == nullptr) return nullptr;   // the general path says so
        tags[steps++] = tag;
        // Nested structures lie inside their parent's data, so the offsets add up: a tag at 8 and
        // one at 4 within it give the base address plus 12.
        address += tag->offset;
        definition = single_structure(&tag->declaration);
        p = skip_pads(p + opcode_length<OP_TAG_NEXT>);
    }
    // The first instruction after the begin is something other than a plain named step, such as
    // one with subscripts or an index.
    if (steps == 0) return nullptr;
    const VariableRecord* declaration = &tags[steps - 1]->declaration;
    const bool scalar = is_numeric_scalar(declaration);
    if (*p == OP_TAG_FETCH && scalar) {
        VariableRecord* result = new_temporary();
        result->type = declaration->type;
        // Cleared first, because a numeric element may fill just part of the value.
        std::memset(&result->value, 0, sizeof result->value);
        copy_element(&result->value, address, type_element_sizes[declaration->type]);
        **top = result;
        // address points into the base, so a temporary base is released only after the element has
        // been copied and its stack slot reused.
        release_if_temporary(base);
        return p + opcode_length<OP_TAG_FETCH>;
    }
    // Any other use: the reference is opened as the general instructions
    // would open it, with the address of a numeric scalar tag at hand for
    // the store.
    active_depth = &tag_reference_depth;
    TagReference& reference = tag_references[tag_reference_depth];
    // Clears leftovers of an unwind. The loop below does not touch step_subscripts and counts on
    // them being null.
    if (reference.held_subscripts) clear_subscripts(reference);
    ++tag_reference_depth;
    reference.last_step = steps;
    reference.read_only = 0;
    reference.base_data = base->value.array.descriptor->data;
    reference.direct_address = scalar ? address : nullptr;
    reference.step_offsets[0] = 0;
    reference.step_records[0] = base;
    for (int32_t k = 1; k <= steps; ++k) {
        reference.step_offsets[k] = tags[k - 1]->offset;
        reference.step_records[k] = &tags[k - 1]->declaration;
    }
    // The base leaves the stack, but step 0 of the reference still holds it.
    --*top;
    return p;
}

// Works out the shape and count, makes a result of the right kind, gathers the elements and closes
// the reference. The result owns its data, so it outlives the structure it came from.
VariableRecord* fetch_tag_reference(int32_t* depth, int32_t release_base) {
    active_depth = depth;
    TagReference& reference = open_reference();
    const VariableRecord* newest = reference.step_records[reference.last_step];
    int32_t dimensions[MAX_DIMENSIONS];
    int32_t rank = reference_shape(reference, 0, dimensions);
    int64_t total = 1;
    // The steps multiply: 5 structures with 3 selected elements each give 15. The product is kept
    // in 64 bits so that a count beyond INT32_MAX can be refused.
    for (int32_t k = 0; k <= reference.last_step; ++k) total *= step_selection(reference, k).count;
    if (total > INT32_MAX) raise_message(MC_COUNT_OVERFLOW, MSG_ERROR);
    int32_t size = element_size_of(newest);

    VariableRecord* result;
    char* out;
    StructureDefinition* nested = definition_of(newest);
    if (newest->type == TYPE_STRUCTURE && nested != nullptr) {
        result = new_structure_temporary(nested, rank, dimensions);
        // The result refers to the definition as well, so it counts as one more user.
        nested->reference_count++;
        out = static_cast<char*>(result->value.array.descriptor->data);
    } else if (total > 1) {
        result = new_temporary();
        result->type = newest->type;
        out = static_cast<char*>(create_array(rank, dimensions, result, size)->data);
    } else {
        // A single element becomes a scalar held in the record itself, even when it came from a
        // one-element array.
        result = new_temporary();
        result->type = newest->type;
        std::memset(&result->value, 0, sizeof result->value);
        out = reinterpret_cast<char*>(&result->value);
    }
    // gather moves out to the end of the data, and the string copies below need the beginning.
    char* start = out;
    gather(reference, 0, static_cast<const char*>(reference.base_data), out);
    if (newest->type == TYPE_STRING) {
        // gather copied the descriptors byte for byte, so up to here the result shares its text
        // with the structure. Without copies of its own, releasing either would take the text from
        // the other. Structures need the same for their string tags.
        string_own_copy(reinterpret_cast<StringDescriptor*>(start), static_cast<int32_t>(total));
        result->flags |= VAR_DYNAMIC;
    } else if (nested != nullptr) {
        duplicate_structure_strings(nested, start, static_cast<int32_t>(total));
    }
    // Read before the reference closes, and released after the copy, since the gathered data came
    // out of it.
    VariableRecord* base = reference.step_records[0];
    close_reference(reference, depth);
    if (release_base) release_if_temporary(base);
    return result;
}

// Refuses values that cannot be stored, converts to the tag's type where needed and scatters over
// the selected elements. The reference closes on the direct and on the general way.
void store_tag_reference(VariableRecord* value, int32_t* depth) {
    active_depth = depth;
    TagReference& reference = open_reference();
    if (value->type == TYPE_UNDEFINED) raise_message_var(MC_UNDEFINED_VARIABLE, value, MSG_ERROR);
    if (value->flags & VAR_FILE_ASSOCIATED) raise_message_var(MC_FILE_ASSOCIATED_REFUSED, value, MSG_ERROR);
    if (reference.read_only) raise_message(MC_READ_ONLY, MSG_ERROR, READ_ONLY_TAG_TEXT);
    VariableRecord* newest = reference.step_records[reference.last_step];
    // The ready address is good for one plain copy, so the types must be equal; a value needing
    // conversion takes the general way.
    if (reference.direct_address != nullptr && value->type == newest->type && is_numeric_scalar(value)) {
        copy_element(reference.direct_address, &value->value, type_element_sizes[value->type]);
        close_reference(reference, depth);
        release_if_temporary(value);
        return;
    }
    VariableRecord* converted = value;
    // Compared by address: two definitions with the same tags are still different structures.
    if (newest->type == TYPE_STRUCTURE) {
        StructureDefinition* wanted = definition_of(newest);
        if (!is_structure_value(value) || value->value.array.structure != wanted)
            raise_message(MC_STRUCTURE_MISMATCH, MSG_ERROR, value_name(value), structure_display_name(wanted));
    } else if (value->type != newest->type) {
        if (value->type == TYPE_STRUCTURE)
            raise_message_var(MC_STRUCTURE_CONVERSION, value, MSG_ERROR);
        if (newest->type == TYPE_POINTER) raise_message(MC_TO_POINTER, MSG_ERROR);
        if (newest->type == TYPE_OBJECT) raise_message(MC_TO_OBJECT, MSG_ERROR);
        converted = convert_variable(1, &value, newest->type);
    }
    {
        // Releases the converted copy when the block ends, also when scatter raises a mismatch;
        // value itself is excepted because it is released at the end.
        ScopeGuard release_converted([&] { release_if_temporary(converted, value); });
        ScatterContext context{&reference, converted, value, element_size_of(newest)};
        // No dimensions marks a scalar, which scatter repeats over everything the reference
        // selects.
        bool scalar = !(converted->flags & VAR_ARRAY);
        ValuePart part{static_cast<const char*>(element_data_of(converted)), element_count_of(converted),
                       scalar ? 0 : converted->value.array.descriptor->dimension_count,
                       scalar ? nullptr : converted->value.array.descriptor->dimensions};
        scatter(context, 0, static_cast<char*>(reference.base_data), part);
    }
    close_reference(reference, depth);
    release_if_temporary(value);
}
