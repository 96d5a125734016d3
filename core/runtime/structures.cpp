// Structure definitions: building, layout, lookup by name (with the definer
// procedure), tag search, listing, release, and the strings inside
// structure data.
#include "core/runtime/structures.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/routine_records.h"
#include "include/recovery_point.h"

// The class layer's find-or-create (a default lives with the code generator).
ClassRecord* find_or_create_class(Symbol* name, int32_t count, Symbol** superclasses,
                                  bool create);

namespace {

// WALK_FREE hands each string tag's texts to string_free; WALK_DUPLICATE replaces texts shared
// with a source by copies of the structure's own.
enum StringWalk { WALK_FREE, WALK_DUPLICATE };

// One walk over the string tags of structure elements. When giving a text
// its own copy unwinds, the walk goes on emptying the descriptors it has not
// reached (they still share the source's texts) and the unwind is passed on
// at the end.
struct StringWalkState {
    // One state object is passed by reference through the whole recursion, so a failure inside a
    // nested structure also changes how the remaining outer tags are handled. The signal has
    // meaning only while failed is true.
    StringWalk kind;
    bool failed;
    UnwindSignal signal;
};

// Number of elements the tag occupies in one structure element. A scalar tag has no descriptor and
// counts as 1; a nested structure tag has one even when it is a single element.
int32_t tag_element_count(const StructureTag& tag) {
    if ((tag.declaration.flags & VAR_ARRAY) && tag.declaration.value.array.descriptor != nullptr)
        return tag.declaration.value.array.descriptor->element_count;
    return 1;
}

// Visits count consecutive elements laid out as the definition describes, calling itself for
// nested structures. Tags of other types are passed over because their bytes hold no strings. A
// null definition or null data makes the walk do nothing.
void walk_strings(StringWalkState& state, StructureDefinition* definition, char* data, int32_t count) {
    if (definition == nullptr || data == nullptr) return;
    for (int32_t e = 0; e < count; ++e) {
        // The index is widened before the multiplication, so the byte offset of a late element in
        // a large array does not overflow 32 bits.
        char* element = data + static_cast<int64_t>(e) * definition->element_length;
        for (int32_t t = 0; t < definition->tag_count; ++t) {
            const StructureTag& tag = definition->tags[t];
            char* position = element + tag.offset;
            int32_t n = tag_element_count(tag);
            if (tag.declaration.type == TYPE_STRING) {
                StringDescriptor* strings = reinterpret_cast<StringDescriptor*>(position);
                if (state.kind == WALK_FREE) {
                    // All n descriptors of the tag lie side by side, so one call covers a string
                    // array as well as a scalar string.
                    string_free(strings, n);
                    continue;
                }
                for (int32_t i = 0; i < n; ++i) {
                    if (state.failed) {
                        // After the bytewise copy this descriptor still points at the source's
                        // text. Emptying it, without freeing, keeps a later release of the copy
                        // from freeing text that belongs to the source.
                        strings[i] = StringDescriptor{0, 0, nullptr};
                        continue;
                    }
                    // Strings are copied one at a time so that a failure is pinned to a single
                    // index; the signal is kept instead of passed on at once, because the later
                    // descriptors still have to be emptied.
                    try {
                        RecoveryScope scope("duplicate_structure_strings");
                        string_own_copy(&strings[i], 1);
                    } catch (UnwindSignal& caught) {
                        state.failed = true;
                        state.signal = caught;
                    }
                }
            } else if (tag.declaration.type == TYPE_STRUCTURE) {
                // A nested structure is stored inline, so position is the address of its first
                // element and n its element count; the nested definition supplies the stride and
                // the inner offsets.
                walk_strings(state, tag.declaration.value.array.structure, position, n);
            }
        }
    }
}

}  // namespace

// Drops one reference to an anonymous definition and frees it when the count reaches zero. Named
// definitions are left alone, since the dictionary and the tag-name chains point into them.
void release_structure_definition(StructureDefinition* definition) {
    if (definition == nullptr || !is_anonymous_structure(definition)) return;
    if (--definition->reference_count > 0) return;
    // Each tag holding an anonymous nested definition took one reference in define_structure, so
    // one is given back for each such tag. This must come before the block is released, because
    // the tags are stored in that block.
    for (int32_t t = 0; t < definition->tag_count; ++t) {
        const VariableRecord& declaration = definition->tags[t].declaration;
        if (declaration.type != TYPE_STRUCTURE || !(declaration.flags & VAR_STRUCTURE)) continue;
        StructureDefinition* nested = declaration.value.array.structure;
        if (nested != nullptr && is_anonymous_structure(nested)) release_structure_definition(nested);
    }
    release_block(definition, "structure definition", MSG_ERROR);
}

// Copies the whole data area in two steps: the bytewise copy makes both sides share string texts,
// then the duplicate walk gives the destination its own. Strings already in the destination are
// overwritten without being released, so the caller must have dealt with them. Both areas must
// hold data_bytes bytes.
void copy_structure_data(const VariableRecord* variable, const void* source, void* destination) {
    const ArrayDescriptor* descriptor = variable->value.array.descriptor;
    std::memcpy(destination, source, static_cast<size_t>(descriptor->data_bytes));
    duplicate_structure_strings(variable->value.array.structure, destination,
                                descriptor->element_count);
}

// The walk finds the strings through the definition's tags and offsets, so this has to run before
// the last reference to an anonymous definition is dropped.
void release_structure_strings(StructureDefinition* definition, void* data, int32_t count) {
    StringWalkState state{WALK_FREE, false, UnwindSignal{0}};
    walk_strings(state, definition, static_cast<char*>(data), count);
}

void duplicate_structure_strings(StructureDefinition* definition, void* data, int32_t count) {
    StringWalkState state{WALK_DUPLICATE, false, UnwindSignal{0}};
    walk_strings(state, definition, static_cast<char*>(data), count);
    // Thrown only after the walk has finished, when the descriptors after the failing one no
    // longer refer to the source's texts.
    if (state.failed) throw state.signal;
}

// ---------------------------------------------------------------------------
// Alignment, names
// ---------------------------------------------------------------------------
// The element size capped at 8 (a string descriptor holds a pointer).
const int32_t structure_alignment[TYPE_COUNT] = {1, 1, 2, 4, 4, 8, 8, 8, 8, 8, 4, 4};

namespace {

constexpr const char* DEFINITION_TEXT = "structure definition";
constexpr const char* TAG_NAME_ENTRY_TEXT = "tag name";

// Indexed by type code, so the order has to match the type constants. Callers replace a code
// outside the table by 0 before indexing.
const char* const listing_type_names[TYPE_COUNT] = {
    "UNDEFINED", "BYTE", "INT", "LONG", "FLOAT", "DOUBLE",
    "COMPLEX", "STRING", "STRUCT", "DCOMPLEX", "POINTER", "OBJREF",
};

// Smallest multiple of unit that is not below value, for a non-negative value and positive unit:
// (13, 8) gives 20 / 8 * 8 = 16, and (16, 8) stays 16.
int64_t round_up(int64_t value, int32_t unit) { return (value + unit - 1) / unit * unit; }

bool has_descriptor(const StructureTag& tag) {
    return (tag.declaration.flags & VAR_ARRAY) && tag.declaration.value.array.descriptor != nullptr;
}

// Null unless the type and the structure flag agree, because the structure pointer in the value is
// meaningful only for such a tag.
StructureDefinition* nested_definition(const StructureTag& tag) {
    if (tag.declaration.type != TYPE_STRUCTURE || !(tag.declaration.flags & VAR_STRUCTURE))
        return nullptr;
    return tag.declaration.value.array.structure;
}

const char* tag_text(const StructureTag& tag) {
    return tag.name_entry && tag.name_entry->name ? tag.name_entry->name->text : "";
}

// The descriptors follow the tags in the block.
ArrayDescriptor* descriptor_area(StructureDefinition* definition, int32_t tag_room) {
    // tag_room has to be the tag count the block was sized with. A smaller number would place the
    // descriptors on top of the last tags.
    return reinterpret_cast<ArrayDescriptor*>(reinterpret_cast<char*>(definition->tags) +
                                              sizeof(StructureTag) * static_cast<size_t>(tag_room));
}

size_t definition_bytes(int32_t tags, int32_t descriptors) {
    return sizeof(StructureDefinition) + sizeof(StructureTag) * static_cast<size_t>(tags) +
           sizeof(ArrayDescriptor) * static_cast<size_t>(descriptors);
}

// Case is folded here as it is in the tag and definer lookups, so every spelling of a name leads
// to the same symbol and can be compared by pointer.
Symbol* intern_structure_name(const char* text) {
    return intern_name(text, 0, INTERN_FOLD, MSG_ERROR);
}

// What one field contributes, found in the first pass.
struct FieldPlan {
    StructureDefinition* part;     // inherited part, or the nested definition
    int32_t type;                  // the own field's type (TYPE_STRUCTURE for nested ones)
};

// Validates a field's shape and reports its dimension count and element product. No dims means a
// scalar: count 0, product 1. Dimensions 3 and 2 give count 2, product 6. Both passes of
// define_structure call it, so a bad shape is already refused in the first, before the definition
// block exists.
void check_field_dims(const FieldDims* dims, int32_t* count, int32_t* product) {
    *count = 0;
    *product = 1;
    if (dims == nullptr) return;
    int32_t n = dims->count;
    if (n > MAX_DIMENSIONS) raise_message(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, MAX_DIMENSIONS);
    int64_t total = 1;
    for (int32_t i = 0; i < n; ++i) {
        if (dims->dimensions[i] < 1) raise_message(MC_DIMENSION_BELOW_ONE, MSG_ERROR);
        total *= dims->dimensions[i];
        // Checked after every factor: the total is at most INT32_MAX before each multiplication by
        // a 32-bit dimension, so the 64-bit product itself cannot overflow.
        if (total > INT32_MAX) raise_message(MC_COUNT_OVERFLOW, MSG_ERROR);
    }
    *count = n;
    *product = static_cast<int32_t>(total);
}

}  // namespace

const char* structure_display_name(const StructureDefinition* definition) {
    if (definition == nullptr || definition->name == nullptr) return ANONYMOUS_STRUCTURE_TEXT;
    return definition->name->text;
}

// Gives a symbol its one shared entry in the tag-name dictionary. Tag lookup compares entry
// pointers, so two entries for one symbol would make tags impossible to match. With create off, an
// unknown name yields null and nothing is added.
TagNameEntry* tag_name_entry(Symbol* name, bool create) {
    if (tag_names == nullptr || name == nullptr) return nullptr;
    auto* entry = static_cast<TagNameEntry*>(dictionary_find_symbol(tag_names, name));
    if (entry != nullptr || !create) return entry;
    entry = static_cast<TagNameEntry*>(
        allocate_small(static_cast<int32_t>(sizeof(TagNameEntry)), TAG_NAME_ENTRY_TEXT, MSG_ERROR));
    entry->name = name;
    entry->first_tag = nullptr;
    dictionary_insert_symbol(tag_names, name, entry, nullptr, MSG_ERROR);
    return entry;
}

// Returns the registered definition, or registers a zeroed one that has its name but no tags yet.
// A tag_count of 0 marks such an unfilled definition and agrees with any requested count; a filled
// one with a different count gives null.
StructureDefinition* find_or_create_structure_definition(Symbol* name, int32_t tag_count) {
    auto* definition = static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, name));
    if (definition != nullptr) {
        if (definition->tag_count != 0 && definition->tag_count != tag_count) return nullptr;
        return definition;
    }
    // Room for the tags and for a descriptor of each of them.
    size_t size = definition_bytes(tag_count, tag_count);
    definition = static_cast<StructureDefinition*>(
        allocate_small(static_cast<int32_t>(size), DEFINITION_TEXT, MSG_ERROR));
    std::memset(static_cast<void*>(definition), 0, size);
    definition->name = name;
    dictionary_insert_symbol(structure_definitions, name, definition, nullptr, MSG_ERROR);
    return definition;
}

// ---------------------------------------------------------------------------
// define_structure
// ---------------------------------------------------------------------------
StructureDefinition* define_structure(const char* name, const FieldSpec* fields) {
    // Works in two passes over the field list. The first resolves every referenced definition and
    // counts tags and descriptors, because all of them go into one block whose size must be known
    // beforehand. The second fills the block, after which the layout assigns offsets. A null name
    // builds an anonymous definition.
    Symbol* symbol = name != nullptr ? intern_structure_name(name) : nullptr;
    if (symbol != nullptr) {
        // A name that is already defined wins: the given fields are not looked at or compared.
        if (auto* existing = static_cast<StructureDefinition*>(
                dictionary_find_symbol(structure_definitions, symbol)))
            return existing;
    }

    // First pass: what every field contributes.
    std::vector<FieldPlan> plans;
    std::vector<Symbol*> superclasses;
    int32_t tag_total = 0;
    int32_t descriptor_total = 0;
    // The list ends at the first entry whose name is null; a null list gives a definition without
    // tags.
    for (const FieldSpec* field = fields; field != nullptr && field->name != nullptr; ++field) {
        FieldPlan plan{nullptr, 0};
        StructureDefinition* referred = nullptr;
        // The type member has three readings: 0 means the field's name is also the name of a
        // structure, a value below TYPE_COUNT is a plain type code, and anything larger is the
        // address of a definition.
        if (field->type == 0)
            referred = find_named_structure(intern_structure_name(field->name));
        else if (field->type >= TYPE_COUNT)
            referred = reinterpret_cast<StructureDefinition*>(field->type);
        if (field->flags & FIELD_INHERITED) {
            if (referred == nullptr)
                raise_message(MC_STRUCTURE_UNDEFINED, MSG_ERROR, field->name);
            plan.part = referred;
            tag_total += referred->tag_count;
            // This counts a descriptor for every array tag of the part, although the second pass
            // copies them only from anonymous parts. For named parts the reserved area is
            // therefore larger than needed, not too small.
            for (int32_t t = 0; t < referred->tag_count; ++t)
                if (has_descriptor(referred->tags[t])) ++descriptor_total;
            if (symbol != nullptr && referred->name != nullptr) {
                superclasses.push_back(referred->name);
                // The superclass needs its class record before it can be listed as a parent; it is
                // created here without superclasses of its own when the definition has none yet.
                if (referred->class_record == nullptr)
                    referred->class_record = find_or_create_class(referred->name, 0, nullptr, 1);
            }
        } else {
            if (referred != nullptr) {
                plan.part = referred;
                plan.type = TYPE_STRUCTURE;
            } else {
                plan.type = static_cast<int32_t>(field->type);
                // A nested structure must arrive through a reference handled above. A bare
                // structure code, or an undefined type, has no layout to work with.
                if (plan.type == TYPE_STRUCTURE || plan.type <= TYPE_UNDEFINED)
                    raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "structure field without a definition");
            }
            int32_t dimension_count, product;
            check_field_dims(field->dims, &dimension_count, &product);
            ++tag_total;
            // Has to match the condition in the second pass that takes a descriptor. A nested
            // structure uses one even as a scalar, since it is stored as an array of one element.
            if (dimension_count > 0 || plan.type == TYPE_STRUCTURE) ++descriptor_total;
        }
        plans.push_back(plan);
    }
    // The definition keeps its tag count in 16 bits, so the total must fit before the casts below.
    if (tag_total > INT16_MAX) raise_message(MC_TAG_COUNT_MISMATCH, MSG_ERROR, name ? name : ANONYMOUS_STRUCTURE_TEXT);

    // One block: the head, the tags, the descriptors.
    size_t size = definition_bytes(tag_total, descriptor_total);
    if (size > static_cast<size_t>(INT32_MAX - BLOCK_OVERHEAD))
        raise_message(MC_ALLOCATION_FAILED, MSG_ERROR, DEFINITION_TEXT);
    // An anonymous definition comes from allocate_block because release_structure_definition later
    // returns it through release_block.
    auto* definition = static_cast<StructureDefinition*>(
        symbol != nullptr ? allocate_small(static_cast<int32_t>(size), DEFINITION_TEXT, MSG_ERROR)
                          : allocate_block(static_cast<int32_t>(size), DEFINITION_TEXT, MSG_ERROR));
    // Zeroing gives every tag null pointers and no flags, and leaves tag_count at 0, so a release
    // after an early unwind finds no unfilled tags to follow.
    std::memset(static_cast<void*>(definition), 0, size);
    definition->name = symbol;
    // This first reference belongs to the caller.
    definition->reference_count = 1;
    ArrayDescriptor* next_descriptor = descriptor_area(definition, tag_total);

    try {
        // Second pass, in field order.
        int32_t t = 0;
        size_t p = 0;
        for (const FieldSpec* field = fields; field != nullptr && field->name != nullptr; ++field, ++p) {
            const FieldPlan& plan = plans[p];
            if (field->flags & FIELD_INHERITED) {
                StructureDefinition* part = plan.part;
                for (int32_t i = 0; i < part->tag_count; ++i) {
                    const StructureTag& source = part->tags[i];
                    StructureTag& tag = definition->tags[t++];
                    // The entry, type and flags are taken over from the part, but the offset is
                    // not: the layout at the end computes it for the tag's place in this
                    // definition.
                    tag.name_entry = source.name_entry;
                    tag.owner = definition;
                    tag.declaration = source.declaration;
                    // An anonymous part can be released while this definition lives on, so its
                    // descriptor is copied into this block. A named part is not freed by
                    // release_structure_definition, so its descriptor is shared.
                    if (has_descriptor(source) && is_anonymous_structure(part)) {
                        *next_descriptor = *source.declaration.value.array.descriptor;
                        tag.declaration.value.array.descriptor = next_descriptor++;
                    }
                    // The copied tag points to the same nested definition and needs a reference of
                    // its own, which release_structure_definition gives back.
                    if (StructureDefinition* nested = nested_definition(source))
                        if (is_anonymous_structure(nested)) nested->reference_count++;
                    definition->tag_count = static_cast<int16_t>(t);
                }
                continue;
            }
            StructureTag& tag = definition->tags[t++];
            tag.name_entry = tag_name_entry(intern_structure_name(field->name), 1);
            tag.owner = definition;
            int32_t dimension_count, product;
            check_field_dims(field->dims, &dimension_count, &product);
            int32_t element_size;
            if (plan.type == TYPE_STRUCTURE) {
                tag.declaration.type = TYPE_STRUCTURE;
                // Set even without dims, so that a nested structure can be handled as an array of
                // one element.
                tag.declaration.flags = VAR_ARRAY | VAR_STRUCTURE;
                tag.declaration.value.array.structure = plan.part;
                if (is_anonymous_structure(plan.part)) plan.part->reference_count++;
                element_size = plan.part->element_length;
            } else {
                tag.declaration.type = static_cast<uint8_t>(plan.type);
                element_size = type_element_sizes[plan.type];
            }
            if (dimension_count > 0 || plan.type == TYPE_STRUCTURE) {
                ArrayDescriptor* d = next_descriptor++;
                d->element_size = element_size;
                d->element_count = product;
                const int64_t bytes = static_cast<int64_t>(element_size) * product;
                if (bytes > INT32_MAX) raise_message(MC_SIZE_OVERFLOW, MSG_ERROR);
                d->data_bytes = static_cast<int32_t>(bytes);
                // Trailing dimensions of 1 are dropped, as for every array.
                while (dimension_count > 1 && field->dims->dimensions[dimension_count - 1] == 1)
                    --dimension_count;
                d->dimension_count = static_cast<uint8_t>(dimension_count > 0 ? dimension_count : 1);
                // Positions beyond the real dimensions are filled with 1, so the product over all
                // MAX_DIMENSIONS entries still equals the element count.
                for (int32_t k = 0; k < MAX_DIMENSIONS; ++k)
                    d->dimensions[k] = k < dimension_count ? field->dims->dimensions[k] : 1;
                d->guard = ARRAY_GUARD;
                tag.declaration.flags |= VAR_ARRAY;
                tag.declaration.value.array.descriptor = d;
            }
            // Raised only after the tag is complete, because the release in the handler below
            // follows the first tag_count tags.
            definition->tag_count = static_cast<int16_t>(t);
        }
        structure_layout(definition, 1);
    } catch (UnwindSignal&) {
        // The count is still 1 here, so this frees the block and gives back the references held by
        // the finished tags.
        if (symbol == nullptr) release_structure_definition(definition);
        throw;
    }

    if (symbol != nullptr) {
        // Registered only after the layout has succeeded, so a definition that failed halfway
        // cannot be found by name.
        dictionary_insert_symbol(structure_definitions, symbol, definition, nullptr, MSG_ERROR);
        for (int32_t t = 0; t < definition->tag_count; ++t) {
            StructureTag& tag = definition->tags[t];
            // Puts the tag at the head of the chain of all named-structure tags with this name,
            // which find_structure_tag searches. The chain stores addresses inside the block, so
            // the definition must not move afterwards.
            tag.next_same_name = tag.name_entry->first_tag;
            tag.name_entry->first_tag = &tag;
        }
        if (!superclasses.empty())
            definition->class_record = find_or_create_class(
                symbol, static_cast<int32_t>(superclasses.size()), superclasses.data(), 1);
    }
    return definition;
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------
int32_t structure_layout(StructureDefinition* definition, int32_t assign) {
    // Returns the structure's alignment, the largest among its tags. With assign set it also gives
    // offsets and the element length. BYTE, DOUBLE, INT land at 0, 8 and 16; the end at 18 is
    // rounded up to 24.
    int32_t largest = 1;
    int64_t size = 0;
    for (int32_t t = 0; t < definition->tag_count; ++t) {
        StructureTag& tag = definition->tags[t];
        VariableRecord& declaration = tag.declaration;
        int32_t unit;
        if (StructureDefinition* nested = nested_definition(tag)) {
            // With assign 0 the nested definition's offsets stay as they are and only its
            // alignment is found. Its element_length is read just below, so it must have been laid
            // out earlier.
            unit = structure_layout(nested, 0);
            if (ArrayDescriptor* d = declaration.value.array.descriptor) {
                d->element_size = nested->element_length;
                int64_t bytes = static_cast<int64_t>(d->element_size) * d->element_count;
                if (bytes > INT32_MAX) raise_message(MC_SIZE_OVERFLOW, MSG_ERROR);
                d->data_bytes = static_cast<int32_t>(bytes);
            }
        } else {
            // A type code outside the table gets the strictest alignment.
            unit = declaration.type < TYPE_COUNT ? structure_alignment[declaration.type] : 8;
        }
        if (unit > 8) unit = 8;
        if (unit < 1) unit = 1;
        if (unit > largest) largest = unit;
        if (!assign) continue;
        // An undefined tag has no size to reserve, and a file-associated one has no data in memory
        // to place, so both stop the layout.
        if (declaration.type == TYPE_UNDEFINED)
            raise_message(MC_UNDEFINED_VARIABLE, MSG_ERROR, tag_text(tag));
        if (declaration.flags & VAR_FILE_ASSOCIATED)
            raise_message(MC_FILE_ASSOCIATED_REFUSED, MSG_ERROR, tag_text(tag));
        size = round_up(size, unit);
        tag.offset = static_cast<int32_t>(size);
        // Array and nested tags are stored inline with their full data, not as a pointer; a scalar
        // takes one element of its type.
        size += has_descriptor(tag) ? declaration.value.array.descriptor->data_bytes
                                    : type_element_sizes[declaration.type];
        if (size > INT32_MAX) raise_message(MC_SIZE_OVERFLOW, MSG_ERROR);
    }
    if (assign) {
        // Padding the end to the largest alignment keeps every tag aligned in the following
        // elements of a structure array, which start exactly element_length bytes apart.
        size = round_up(size, largest);
        if (size > INT32_MAX) raise_message(MC_SIZE_OVERFLOW, MSG_ERROR);
        definition->element_length = static_cast<int32_t>(size);
    }
    return largest;
}

// ---------------------------------------------------------------------------
// Lookup by name
// ---------------------------------------------------------------------------
StructureDefinition* find_named_structure(Symbol* name) {
    // Looks in the dictionary first and, failing that, runs the procedure whose name is the
    // structure name plus the definer suffix, then looks again. A definer can itself define
    // structures that refer to others by name, so this may be entered recursively.
    if (auto* found = static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, name)))
        return found;

    std::string definer_text = std::string(name->text) + STRUCTURE_DEFINER_SUFFIX;
    Symbol* definer = intern_name(definer_text.c_str(), 0, INTERN_FOLD, MSG_ERROR);
    RoutineHeader* routine = find_or_create_routine(definer, user_procedures);
    // A routine carrying this flag is not run; control goes straight to the second lookup, which
    // reports the structure as undefined if it is still absent.
    if (!(routine->flags & ROUTINE_RESTORED_ENTRIES)) {
        try {
            RecoveryScope scope("find_named_structure");
            run_structure_definer(routine);
        } catch (UnwindSignal&) {
            // Issued with MSG_CONTINUE so that the structure's name is reported while the
            // definer's own unwind is the one passed on.
            raise_message(MC_STRUCTURE_UNDEFINED, MSG_CONTINUE, name->text);
            throw;
        }
    }
    // The definition is taken from the dictionary, not from the definer, so a definer that ends
    // normally without registering this name is still an error.
    auto* found = static_cast<StructureDefinition*>(dictionary_find_symbol(structure_definitions, name));
    if (found == nullptr) raise_message(MC_STRUCTURE_UNDEFINED, MSG_ERROR, name->text);
    return found;
}

// ---------------------------------------------------------------------------
// Tags
// ---------------------------------------------------------------------------
StructureTag* find_structure_tag(StructureDefinition* definition, const TagNameEntry* entry) {
    if (definition == nullptr || entry == nullptr) return nullptr;
    // For a named definition the chain of equal tag names is searched for the one it owns, which
    // avoids comparing all of its tags.
    if (!is_anonymous_structure(definition)) {
        for (StructureTag* tag = entry->first_tag; tag != nullptr; tag = tag->next_same_name)
            if (tag->owner == definition) return tag;
    }
    // Anonymous definitions (and a named one not chained yet) are scanned.
    for (int32_t t = 0; t < definition->tag_count; ++t)
        if (definition->tags[t].name_entry == entry) return &definition->tags[t];
    return nullptr;
}

// Finds a tag by name and returns its byte offset within one element. When message handling lets
// control return after an unknown tag, the result is -1. The record handed back points into the
// definition itself, so changing it changes the definition.
int32_t structure_tag_offset(StructureDefinition* definition, const char* tag_name, int32_t action,
                             VariableRecord** record) {
    // Lookup only: a misspelt tag name is not added to the symbols. A null symbol then runs
    // through the lookups as null and ends in the message below.
    Symbol* symbol = intern_name(tag_name, 0, INTERN_FOLD | INTERN_LOOKUP_ONLY, MSG_CONTINUE);
    TagNameEntry* entry = symbol ? tag_name_entry(symbol, 0) : nullptr;
    StructureTag* tag = find_structure_tag(definition, entry);
    if (tag == nullptr) {
        raise_message(MC_NO_SUCH_TAG, action, tag_name, structure_display_name(definition));
        return -1;
    }
    if (record != nullptr) *record = &tag->declaration;
    return tag->offset;
}

// The same result for a zero-based tag position; for a bad index the message shows the number in
// place of a tag name.
int32_t structure_tag_at(StructureDefinition* definition, int32_t index, int32_t action,
                         VariableRecord** record) {
    if (index < 0 || index >= definition->tag_count) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(index));
        raise_message(MC_NO_SUCH_TAG, action, text, structure_display_name(definition));
        return -1;
    }
    if (record != nullptr) *record = &definition->tags[index].declaration;
    return definition->tags[index].offset;
}

// Returns the position of the first entry that repeats an earlier one, or 0 for none, which is
// unambiguous because position 0 has no predecessor. Seen names are marked by negating their
// length: for A, B, A the third is already negative, so the result is 2. Nothing may read these
// lengths until the marks are undone.
int32_t find_duplicate_tag(TagNameEntry** entries, int32_t count) {
    int32_t found = 0;
    int32_t marked = 0;
    for (; marked < count; ++marked) {
        Symbol* name = entries[marked]->name;
        if (name->length < 0) {
            found = marked;
            break;
        }
        name->length = -name->length;
    }
    // Every mark made is undone (a repeated entry was marked only once).
    for (int32_t i = 0; i < marked; ++i) {
        Symbol* name = entries[i]->name;
        if (name->length < 0) name->length = -name->length;
    }
    return found;
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------
namespace {

constexpr int32_t LISTING_NAME_WIDTH = 16;
constexpr int32_t LISTING_TYPE_WIDTH = 10;

// "Array[3, 2]" into text.
void shape_text(const ArrayDescriptor* descriptor, char* text, size_t size) {
    int used = std::snprintf(text, size, "Array[");
    // snprintf returns the length the full text would have had, so used can pass size; the test
    // then stops further writes before the remaining room is computed as a wrapped unsigned
    // number.
    for (int32_t k = 0; k < descriptor->dimension_count && used < static_cast<int>(size); ++k)
        used += std::snprintf(text + used, size - static_cast<size_t>(used), k ? ", %d" : "%d",
                              static_cast<int>(descriptor->dimensions[k]));
    if (used < static_cast<int>(size)) std::snprintf(text + used, size - static_cast<size_t>(used), "]");
}

// One element's free-format text (strings quoted).
void element_text(int32_t type, const void* element, char* text, size_t size) {
    if (type == TYPE_STRING) {
        const auto* s = static_cast<const StringDescriptor*>(element);
        // The precision bounds the output by the descriptor's length, and for an empty string the
        // text pointer is not read.
        std::snprintf(text, size, "'%.*s'", static_cast<int>(s->length), s->length ? s->text : "");
        return;
    }
    if (type == TYPE_POINTER || type == TYPE_OBJECT) {
        HeapId id;
        std::memcpy(&id, element, sizeof id);
        // Id 7 of a pointer gives "<Pointer (7)>" and id 0 gives "<NullPointer>". The second
        // format uses one argument, and printf functions ignore the surplus one.
        std::snprintf(text, size, id ? "<%s (%u)>" : "<Null%s>",
                      type == TYPE_POINTER ? "Pointer" : "Object", static_cast<unsigned>(id));
        return;
    }
    StringDescriptor rendered{0, 0, nullptr};
    convert_elements(element, &rendered, 1, type, TYPE_STRING);
    std::snprintf(text, size, "%.*s", static_cast<int>(rendered.length), rendered.length ? rendered.text : "");
    // The conversion put its text into the local descriptor, so it is released here once copied
    // into the caller's buffer.
    string_free(&rendered, 1);
}

// The last column shows, in this order of choice, a nested structure's name and shape, an array's
// shape, a scalar's value when data is given, or nothing.
void print_tag_line(const StructureTag& tag, const char* data, const char* prefixes) {
    const char* name = tag_text(tag);
    int32_t type = tag.declaration.type < TYPE_COUNT ? tag.declaration.type : 0;
    char detail[256];
    if (StructureDefinition* nested = nested_definition(tag)) {
        char shape[160];
        shape_text(tag.declaration.value.array.descriptor, shape, sizeof shape);
        std::snprintf(detail, sizeof detail, "-> %s %s", structure_display_name(nested), shape);
    } else if (has_descriptor(tag)) {
        shape_text(tag.declaration.value.array.descriptor, detail, sizeof detail);
    } else if (data != nullptr) {
        element_text(type, data + tag.offset, detail, sizeof detail);
    } else {
        detail[0] = '\0';
    }
    int length = static_cast<int>(std::strlen(name));
    // A name that fills the column would run into the type, so it gets its own line and the type
    // follows on the next, indented by the same width to keep the columns aligned.
    if (length >= LISTING_NAME_WIDTH) {
        print_formatted(OUT_END_LINE, "%s   %s", prefixes, name);
        print_formatted(OUT_END_LINE, "%s   %*s%-*s %s", prefixes, LISTING_NAME_WIDTH, "",
                        LISTING_TYPE_WIDTH, listing_type_names[type], detail);
    } else {
        print_formatted(OUT_END_LINE, "%s   %-*s%-*s %s", prefixes, LISTING_NAME_WIDTH, name,
                        LISTING_TYPE_WIDTH, listing_type_names[type], detail);
    }
}

// Dictionary visitor that lists one definition without data, so scalar tags show no value. The
// result turns to 0 once the output has been cancelled.
int32_t list_one_named(const void*, void* value, void*) {
    print_structure_definition(static_cast<StructureDefinition*>(value), nullptr, "");
    return output_cancelled() ? 0 : 1;
}

}  // namespace

// data, when given, is the address of one element, since the tag offsets are applied to it
// directly. The reference count is shown just for anonymous definitions, whose lifetime depends on
// it.
void print_structure_definition(StructureDefinition* definition, const void* data,
                                const char* prefixes) {
    if (definition == nullptr) return;
    if (prefixes == nullptr) prefixes = "";
    if (is_anonymous_structure(definition))
        print_formatted(OUT_END_LINE, "%s** Structure %s, %d tags, length=%d, refs=%d:", prefixes,
                        ANONYMOUS_STRUCTURE_TEXT, static_cast<int>(definition->tag_count),
                        static_cast<int>(definition->element_length),
                        static_cast<int>(definition->reference_count));
    else
        print_formatted(OUT_END_LINE, "%s** Structure %s, %d tags, length=%d:", prefixes,
                        definition->name->text, static_cast<int>(definition->tag_count),
                        static_cast<int>(definition->element_length));
    for (int32_t t = 0; t < definition->tag_count; ++t)
        print_tag_line(definition->tags[t], static_cast<const char*>(data), prefixes);
}

// Without variables it lists every named structure in the dictionary; otherwise it describes each
// variable, skipping null entries.
void list_structures(int32_t count, VariableRecord** variables) {
    if (count <= 0 || variables == nullptr) {
        if (structure_definitions != nullptr) dictionary_visit(structure_definitions, nullptr, list_one_named);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        VariableRecord* v = variables[i];
        if (v == nullptr) continue;
        if (v->type == TYPE_STRUCTURE && (v->flags & VAR_STRUCTURE)) {
            // Null data for a file-associated variable makes the listing show the tags without
            // values. For others the data pointer is that of the first element, so an array of
            // structures shows the values of element 0.
            const void* data = (v->flags & VAR_FILE_ASSOCIATED) ? nullptr : v->value.array.descriptor->data;
            print_structure_definition(v->value.array.structure, data, "");
            continue;
        }
        int32_t type = v->type < TYPE_COUNT ? v->type : 0;
        char detail[256];
        if (type == TYPE_UNDEFINED) {
            std::snprintf(detail, sizeof detail, "= <Undefined>");
        } else if (v->flags & VAR_DESCRIBED) {
            char shape[200];
            shape_text(v->value.array.descriptor, shape, sizeof shape);
            std::snprintf(detail, sizeof detail, "= %s", shape);
        } else {
            char value[200];
            // A scalar's value is stored in the record itself, so its address serves as the
            // element to render.
            element_text(type, &v->value, value, sizeof value);
            std::snprintf(detail, sizeof detail, "= %s", value);
        }
        print_formatted(OUT_END_LINE, "%-*s%-*s %s", LISTING_NAME_WIDTH, variable_display_name(v),
                        LISTING_TYPE_WIDTH, listing_type_names[type], detail);
    }
}
