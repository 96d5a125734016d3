// Argument and keyword processing of builtins, the per-call clean-up stack,
// and the truth tests of scalar values.
#include "core/vm/arguments.h"

#include <cstring>

#include "core/runtime/conversion.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "core/runtime/frame_chain.h"

// Splits a builtin call's arguments into positional values and keyword targets, and later releases
// what the conversions allocated. process_arguments sets the caller mask, resets the keyword
// table, walks arguments and names in step, and binds a keyword structure's tags last. Binding
// runs through match_keyword, which searches a name-sorted table and stores into the targets it
// names, registering converted strings and kept temporaries on the clean-up stack. That stack is
// cut back by marks, by the level saved in the call frame, or by a count and level noted earlier.
// Mask and stack are global state shared by the helpers.
int32_t keyword_caller_mask = 0;
CleanupStack cleanup_state = {};

namespace {

// The part of an entry's flags word that a KW_BIT switch ORs into its target, so the entry carries
// its own value beside its flags.
constexpr uint16_t KW_LOW_BITS = 0x0fff;

// The clean-up level of the main level while no call frames exist.
int16_t main_level_cleanup_level = 0;

// Where the current call frame keeps its clean-up level.
int16_t* frame_cleanup_level() {
    // The pointer belongs to whichever frame is current now, so it is fetched anew for each read
    // or save and not kept across a frame change.
    return current_frame != nullptr ? &current_frame->cleanup_level : &main_level_cleanup_level;
}

const char* running_builtin_name() {
    return (current_builtin != nullptr && current_builtin->name != nullptr) ? current_builtin->name
                                                                             : "(unknown routine)";
}

// In a head entry the flags hold the number of entries behind it and the target holds the cached
// clear list. A null name is no head; it ends a table that has none.
bool is_head_entry(const KeywordDescriptor* table) {
    return table != nullptr && table->name != nullptr && table->name[0] == '\0';
}

// The keyword entries of a table (behind a head entry) and their number.
KeywordDescriptor* keyword_entries(KeywordDescriptor* table, int32_t* count) {
    *count = 0;
    // The count stays 0 here, so a builtin without a table finds no entry and refuses every
    // explicit keyword.
    if (table == nullptr) return nullptr;
    if (is_head_entry(table)) {
        *count = table->flags;
        return table + 1;
    }
    // Without a head the length is not stored, so the entries are counted up to the null name.
    int32_t n = 0;
    while (table[n].name != nullptr) ++n;
    *count = n;
    return table;
}

// Reads the global mask, so process_arguments must have set it first. An entry mask of 6 is
// visible to a caller mask of 2 but not to 1.
bool fits_mask(const KeywordDescriptor* entry) { return (entry->mask & keyword_caller_mask) != 0; }

bool starts_with(const char* name, const char* prefix, size_t length) {
    return std::strncmp(name, prefix, length) == 0;
}

// Bytes of a plain target of a type that are cleared at every call.
int32_t plain_target_bytes(int32_t type) {
    // A result of 0 means that nothing is cleared, which is how undefined, structure and unknown
    // types drop out of clearing.
    switch (type) {
    case TYPE_BYTE: return 1;
    case TYPE_INT16: return 2;
    case TYPE_STRING: return static_cast<int32_t>(sizeof(StringDescriptor));
    case TYPE_DOUBLE:
    case TYPE_COMPLEX: return 8;
    case TYPE_DOUBLE_COMPLEX: return 16;
    case TYPE_UNDEFINED:
    case TYPE_STRUCTURE: return 0;
    case TYPE_INT32:
    case TYPE_FLOAT:
    case TYPE_POINTER:
    case TYPE_OBJECT: return 4;
    default: return 0;
    }
}

// The region a KW_CLEAR entry's target occupies (buffer of an array target).
void cleared_target(const KeywordDescriptor* entry, void** address, int32_t* bytes) {
    *address = entry->target;
    *bytes = 0;
    if (entry->target == nullptr) return;
    // The order of these tests matters: a by-reference target holds a record pointer even when
    // KW_ARRAY is also set, so it must be recognised before the target is read as a
    // KeywordArrayTarget.
    if (entry->flags & KW_BIT) {
        *bytes = static_cast<int32_t>(sizeof(int32_t));
    } else if (entry->flags & KW_BY_REFERENCE) {
        *bytes = static_cast<int32_t>(sizeof(VariableRecord*));
    } else if (entry->flags & KW_ARRAY) {
        KeywordArrayTarget* array = static_cast<KeywordArrayTarget*>(entry->target);
        // A type outside the size table gives size 0 and so no region. The region spans the
        // maximum count, not the count last received: 10 elements of 4 bytes clear 40 bytes.
        int32_t size = entry->type < TYPE_COUNT ? type_element_sizes[entry->type] : 0;
        *address = array->buffer;
        *bytes = array->buffer != nullptr ? size * array->maximum_count : 0;
    } else {
        *bytes = plain_target_bytes(entry->type);
    }
}

// Resets one entry of a table without a head. The present flag and received count are reset
// regardless of KW_CLEAR; a target without that flag keeps its earlier contents.
void clear_entry(const KeywordDescriptor* entry) {
    if (entry->present != nullptr) *entry->present = 0;
    if ((entry->flags & KW_ARRAY) && !(entry->flags & KW_BY_REFERENCE) && entry->target != nullptr)
        static_cast<KeywordArrayTarget*>(entry->target)->count_received = 0;
    if (!(entry->flags & KW_CLEAR)) return;
    void* address;
    int32_t bytes;
    cleared_target(entry, &address, &bytes);
    if (address != nullptr && bytes > 0) std::memset(address, 0, static_cast<size_t>(bytes));
}

// Resets a table's present flags and cleared targets before matching.
void reset_keyword_table(KeywordDescriptor* table) {
    if (table == nullptr) return;
    // With a head, the entries are reset whatever their mask; the loop for tables without a head
    // resets just those visible to this caller.
    if (is_head_entry(table)) {
        KeywordClearItem* list = static_cast<KeywordClearItem*>(table->target);
        if (list == nullptr) list = build_keyword_clear_list(table);
        for (; list->address != nullptr; ++list)
            std::memset(list->address, 0, static_cast<size_t>(list->byte_count));
        // The received counts of array targets are per call too.
        KeywordDescriptor* entries = table + 1;
        for (int32_t i = 0; i < table->flags; ++i)
            if ((entries[i].flags & KW_ARRAY) && !(entries[i].flags & KW_BY_REFERENCE) &&
                entries[i].target != nullptr)
                static_cast<KeywordArrayTarget*>(entries[i].target)->count_received = 0;
        return;
    }
    for (KeywordDescriptor* entry = table; entry->name != nullptr; ++entry)
        if (fits_mask(entry)) clear_entry(entry);
}

const char* value_data(VariableRecord* value) {
    // Array elements lie behind the descriptor, while a scalar lies inside the record itself, so
    // that pointer lives no longer than the value does.
    return is_array(value) ? static_cast<const char*>(value->value.array.descriptor->data)
                           : reinterpret_cast<const char*>(&value->value);
}

bool is_scalar_value(const VariableRecord* value) {
    // The flags decide, not the element count: an array of one element is not a scalar here.
    return !(value->flags & (VAR_ARRAY | VAR_FILE_ASSOCIATED | VAR_STRUCTURE)) &&
           value->type != TYPE_STRUCTURE;
}

// Stores a value into a plain target of the entry's type.
void store_plain(VariableRecord* value, const KeywordDescriptor* entry, int32_t inherited) {
    if (!is_scalar_value(value)) raise_message_var(MC_MUST_BE_SCALAR, value, MSG_ERROR);
    void* target = entry->target;
    switch (entry->type) {
    case TYPE_INT32:
        *static_cast<int32_t*>(target) = scalar_as_int32(value);
        break;
    case TYPE_FLOAT:
        *static_cast<float*>(target) = static_cast<float>(scalar_as_double(value));
        break;
    case TYPE_DOUBLE:
        *static_cast<double*>(target) = scalar_as_double(value);
        break;
    case TYPE_STRING: {
        StringDescriptor* descriptor = static_cast<StringDescriptor*>(target);
        // A string argument is not converted: the target first takes the same descriptor, and the
        // branches below settle which side frees the text.
        if (value->type == TYPE_STRING) {
            *descriptor = value->value.string;
            // match_keyword releases an inherited temporary right after the store, so a shared
            // text would dangle. Emptying the temporary once the target is registered keeps that
            // release from freeing the moved text.
            if (inherited && is_temporary(value) && value->value.string.owned &&
                value->value.string.length != 0) {
                // The text moves from the tag's temporary to the target.
                record_cleanup(descriptor, 1, CLEANUP_STRINGS);
                value->value.string = StringDescriptor{0, 0, nullptr};
            } else {
                descriptor->owned = 0;   // shared with the argument
            }
        } else {
            *descriptor = StringDescriptor{0, 0, nullptr};
            // The converted text belongs to this call alone, so the target is registered for
            // release, unlike a text shared with an argument.
            convert_elements(&value->value, descriptor, 1, value->type, TYPE_STRING);
            record_cleanup(descriptor, 1, CLEANUP_STRINGS);
        }
        break;
    }
    case TYPE_POINTER:
    case TYPE_OBJECT:
        convert_elements(&value->value, target, 1, value->type, entry->type);
        break;
    default:
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "keyword target of an unsupported type");
    }
}

// Stores a value into a bounded array target.
void store_array(VariableRecord* value, const KeywordDescriptor* entry) {
    if (value->flags & VAR_FILE_ASSOCIATED)
        raise_message_var(MC_FILE_ASSOCIATED_REFUSED, value, MSG_ERROR);
    KeywordArrayTarget* array = static_cast<KeywordArrayTarget*>(entry->target);
    int32_t count = is_array(value) ? value->value.array.descriptor->element_count : 1;
    // The bounds are tested before the buffer is touched. With a minimum of 2 and a maximum of 4,
    // both a scalar, which counts as 1, and a five-element array are refused.
    if (count < array->minimum_count || count > array->maximum_count)
        raise_message(MC_KEYWORD_ELEMENT_COUNT, MSG_ERROR, entry->name, array->minimum_count,
                      array->maximum_count);
    if (entry->type == TYPE_STRING) {
        // Until converted, the buffer holds nothing of its own.
        std::memset(array->buffer, 0, sizeof(StringDescriptor) * static_cast<size_t>(count));
        // Registered before the conversion, so that an error halfway through still releases the
        // texts already made; the cleared descriptors behind them hold nothing to free.
        record_cleanup(array->buffer, count, CLEANUP_STRINGS);
    }
    convert_elements(value_data(value), array->buffer, count, value->type, entry->type);
    array->count_received = count;
}

// The value of one tag of a keyword structure, as a new temporary: a scalar
// for a scalar tag of a single structure, else an array of the tag's
// dimensions followed by the structure's.
VariableRecord* inherited_tag_value(VariableRecord* structure, const StructureTag* tag) {
    const ArrayDescriptor* descriptor = structure->value.array.descriptor;
    const StructureDefinition* definition = structure->value.array.structure;
    const VariableRecord* declaration = &tag->declaration;
    int32_t type = declaration->type;
    bool nested = type == TYPE_STRUCTURE;
    StructureDefinition* nested_definition =
        nested ? declaration->value.array.structure : nullptr;
    // An element of a nested tag is a whole nested structure, so its size comes from that
    // definition and not from the type table.
    int32_t element_size = nested ? nested_definition->element_length : type_element_sizes[type];
    const ArrayDescriptor* tag_shape =
        (declaration->flags & VAR_ARRAY) ? declaration->value.array.descriptor : nullptr;
    int32_t per_element = tag_shape != nullptr ? tag_shape->element_count : 1;
    int32_t elements = descriptor->element_count;
    const char* source = static_cast<const char*>(descriptor->data) + tag->offset;

    VariableRecord* result = new_temporary();
    result->type = static_cast<uint8_t>(type);
    // A nested structure takes the array path even when it is single, because its data is kept
    // behind an array descriptor and not in the record's value.
    if (elements == 1 && tag_shape == nullptr && !nested) {
        std::memcpy(&result->value, source, static_cast<size_t>(element_size));
        if (type == TYPE_STRING) {
            // The raw copy still points at the structure's text. Marking a non-empty text as owned
            // before string_own_copy leaves the temporary with a text that store_plain can move.
            result->value.string.owned = result->value.string.length != 0;
            string_own_copy(&result->value.string, 1);
            result->flags |= VAR_DYNAMIC;
        }
        return result;
    }
    // Room for both shapes together, so the joined list can be built before its length is tested
    // against MAX_DIMENSIONS.
    int32_t dimensions[MAX_DIMENSIONS + MAX_DIMENSIONS];
    int32_t dimension_count = 0;
    if (tag_shape != nullptr)
        for (int32_t i = 0; i < tag_shape->dimension_count; ++i)
            dimensions[dimension_count++] = tag_shape->dimensions[i];
    // The tag's dimensions come first because its elements lie next to each other: a tag of 3
    // elements in 2 structures gives 3 by 2. A single structure adds no dimension.
    if (elements > 1)
        for (int32_t i = 0; i < descriptor->dimension_count; ++i)
            dimensions[dimension_count++] = descriptor->dimensions[i];
    if (dimension_count == 0) dimensions[dimension_count++] = 1;
    if (dimension_count > MAX_DIMENSIONS)
        raise_message(MC_TOO_MANY_DIMENSIONS, MSG_ERROR, MAX_DIMENSIONS);
    ArrayDescriptor* array = create_array(dimension_count, dimensions, result, element_size);
    char* destination = static_cast<char*>(array->data);
    // One run is the tag's whole data in one structure. Three 4-byte elements make 12 bytes,
    // written at offsets 0, 12 and so on, while the source advances by the full structure length.
    size_t run = static_cast<size_t>(per_element) * static_cast<size_t>(element_size);
    for (int32_t e = 0; e < elements; ++e)
        std::memcpy(destination + run * static_cast<size_t>(e),
                    source + static_cast<size_t>(definition->element_length) * static_cast<size_t>(e),
                    run);
    int32_t total = array->element_count;
    if (type == TYPE_STRING) {
        StringDescriptor* strings = reinterpret_cast<StringDescriptor*>(destination);
        for (int32_t i = 0; i < total; ++i) strings[i].owned = strings[i].length != 0;
        string_own_copy(strings, total);
    } else if (nested) {
        result->flags |= VAR_STRUCTURE;
        result->value.array.structure = nested_definition;
        // The temporary is one more user of the definition, and its raw copy shares string texts
        // with the source, so both the count and the texts are settled before it is returned.
        nested_definition->reference_count++;
        duplicate_structure_strings(nested_definition, destination, total);
    }
    return result;
}

// Callers pass a local copy of a slot they have already popped and emptied, so the stack is
// consistent while the release runs.
void release_cleanup_entry(CleanupEntry* entry) {
    if (entry->kind == CLEANUP_STRINGS) {
        if (entry->pointer != nullptr)
            string_free(static_cast<StringDescriptor*>(entry->pointer), entry->count);
    } else if (entry->kind == CLEANUP_TEMPORARY) {
        VariableRecord* variable = static_cast<VariableRecord*>(entry->pointer);
        release_if_temporary(variable);
    }
    *entry = CleanupEntry{nullptr, 0, 0};
}

// Releases the entries above the top mark and pops it (the level is at least 1).
void release_top_mark() {
    CleanupStack& s = cleanup_state;
    int32_t floor = s.marks[s.level];
    // A mark outside the used range is taken as the current count, so nothing is released and just
    // the level drops.
    if (floor < 0 || floor > s.count) floor = s.count;
    // Entries are released newest first; an entry is emptied before its
    // release so that an error inside a release never releases it twice.
    while (s.count > floor) {
        CleanupEntry entry = s.entries[--s.count];
        s.entries[s.count] = CleanupEntry{nullptr, 0, 0};
        release_cleanup_entry(&entry);
    }
    // The level drops after the entries are gone; if a release raises an error, the mark is still
    // there and a later release can finish the rest.
    s.level--;
}

}  // namespace

// ---------------------------------------------------------------------------
// Keywords
// ---------------------------------------------------------------------------

KeywordClearItem* build_keyword_clear_list(KeywordDescriptor* table) {
    if (!is_head_entry(table)) return nullptr;
    // A filled target means the list exists. Region addresses are fixed at the first build, so
    // targets and array buffers must stay in place, and later changes to the entries' flags are
    // not picked up.
    if (table->target != nullptr) return static_cast<KeywordClearItem*>(table->target);
    KeywordDescriptor* entries = table + 1;
    int32_t count = table->flags;
    // At most two regions per entry (present flag and target), and the end.
    int32_t items = 0;
    KeywordClearItem* list = static_cast<KeywordClearItem*>(
        allocate_small(static_cast<int32_t>(sizeof(KeywordClearItem)) * (2 * count + 1),
                       "keyword clear list", MSG_ERROR));
    // Words and pointers first, then the buffers of array targets.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < count; ++i) {
            const KeywordDescriptor* entry = &entries[i];
            bool array_target = (entry->flags & KW_ARRAY) && !(entry->flags & KW_BY_REFERENCE);
            if (pass == 0 && entry->present != nullptr)
                list[items++] = KeywordClearItem{entry->present, static_cast<int32_t>(sizeof(int32_t))};
            // Pass 0 takes the plain targets and pass 1 the array buffers. Present flags were
            // listed above in pass 0, whether or not KW_CLEAR is set.
            if (!(entry->flags & KW_CLEAR) || array_target != (pass == 1)) continue;
            void* address;
            int32_t bytes;
            cleared_target(entry, &address, &bytes);
            if (address != nullptr && bytes > 0) list[items++] = KeywordClearItem{address, bytes};
        }
    }
    list[items] = KeywordClearItem{nullptr, 0};
    table->target = list;
    return list;
}

// The table must be sorted by name and explicit names must arrive in that order, because the
// search begins behind the last match: once entry 4 has matched, search_start is 5. A name may be
// shortened to any prefix that fits one visible entry.
void match_keyword(VariableRecord* value, const char** name, KeywordDescriptor* table,
                   int32_t* search_start, bool inherited) {
    const char* keyword = *name;
    size_t length = std::strlen(keyword);
    *name = keyword + length + 1;

    int32_t count;
    KeywordDescriptor* entries = keyword_entries(table, &count);
    int32_t start = *search_start;
    int32_t low = start;
    int32_t high = count - 1;
    int32_t found = -1;
    while (low <= high) {
        int32_t middle = low + (high - low) / 2;
        // Comparing just the given length makes every entry with this prefix count as equal, so
        // the search may land anywhere in a run: "CO" can hit either "COLOR" or "COUNT".
        int c = std::strncmp(keyword, entries[middle].name, length);
        if (c < 0) {
            high = middle - 1;
        } else if (c > 0) {
            low = middle + 1;
        } else {
            found = middle;
            break;
        }
    }
    // An entry hidden from this caller gives way to a neighbour of the same
    // prefix that is visible.
    if (found >= 0 && !fits_mask(&entries[found])) {
        // Goes back to the start of the prefix run, though not before the search start, so that
        // the forward scan picks the first visible entry.
        int32_t first = found;
        while (first > start && starts_with(entries[first - 1].name, keyword, length)) --first;
        found = -1;
        for (int32_t i = first; i < count && starts_with(entries[i].name, keyword, length); ++i)
            if (fits_mask(&entries[i])) {
                found = i;
                break;
            }
    }
    if (found < 0) {
        // The last match lies directly before start, so a repeated name is reported as a duplicate
        // instead of as unknown. Inherited tags pass a start of 0 and skip this test.
        if (start > 0 && start <= count && starts_with(entries[start - 1].name, keyword, length))
            raise_message(MC_DUPLICATE_KEYWORD, MSG_ERROR, entries[start - 1].name,
                          running_builtin_name());
        if (!inherited) raise_message(MC_KEYWORD_NOT_ALLOWED, MSG_ERROR, keyword, running_builtin_name());
        release_if_temporary(value);
        return;
    }
    // Another visible entry with the same prefix makes the name ambiguous,
    // even when the name is complete.
    for (int32_t i = found - 1; i >= 0 && starts_with(entries[i].name, keyword, length); --i)
        if (fits_mask(&entries[i])) raise_message(MC_AMBIGUOUS_KEYWORD, MSG_ERROR, keyword);
    for (int32_t i = found + 1; i < count && starts_with(entries[i].name, keyword, length); ++i)
        if (fits_mask(&entries[i])) raise_message(MC_AMBIGUOUS_KEYWORD, MSG_ERROR, keyword);
    *search_start = found + 1;

    const KeywordDescriptor* entry = &entries[found];
    bool defined = value->type != TYPE_UNDEFINED;
    bool kept = false;   // the value itself stays with the target
    if (entry->flags & KW_BY_REFERENCE) {
        // A by-reference keyword counts as present even when its variable is undefined; for the
        // other entries an undefined value leaves the flag at 0.
        if (entry->present != nullptr) *entry->present = 1;
        bool temporaries_accepted = (entry->flags & KW_BY_REFERENCE_TEMPORARY) == KW_BY_REFERENCE_TEMPORARY;
        if (!temporaries_accepted && !is_named_variable(value))
            raise_message_var(MC_MUST_BE_NAMED_VARIABLE, value, MSG_ERROR);
        if (entry->target != nullptr) *static_cast<VariableRecord**>(entry->target) = value;
        if (temporaries_accepted) {
            // The target now points at the value itself, so the release at the end must not take
            // it. An inherited temporary goes to the clean-up stack instead.
            kept = true;
            if (inherited && is_temporary(value)) record_cleanup(value, 1, CLEANUP_TEMPORARY);
        }
    } else {
        if (defined && entry->present != nullptr) *entry->present = 1;
        if (entry->flags & KW_BIT) {
            // A false switch leaves the target unchanged. ORing lets several switches share one
            // word: bits 1 and 4 together give 5.
            if (is_true(value) && entry->target != nullptr)
                *static_cast<int32_t*>(entry->target) |= entry->flags & KW_LOW_BITS;
        } else if (entry->flags & KW_ARRAY) {
            if (defined && entry->target != nullptr) store_array(value, entry);
        } else if (defined && entry->target != nullptr) {
            store_plain(value, entry, inherited);
        }
    }
    // By now the value has been copied, converted or moved. Explicit arguments are not released
    // here, since they belong to the call's operand slots.
    if (inherited && !kept && is_temporary(value)) release_temporary(value);
}

void process_inherited_keywords(VariableRecord* structure_value, KeywordDescriptor* table) {
    if (structure_value->type == TYPE_UNDEFINED) return;
    if (structure_value->type != TYPE_STRUCTURE || !(structure_value->flags & VAR_STRUCTURE) ||
        (structure_value->flags & VAR_FILE_ASSOCIATED))
        raise_message_var(MC_MUST_BE_STRUCTURE, structure_value, MSG_ERROR);
    const StructureDefinition* definition = structure_value->value.array.structure;
    for (int32_t i = 0; i < definition->tag_count; ++i) {
        const StructureTag* tag = &definition->tags[i];
        VariableRecord* value = inherited_tag_value(structure_value, tag);
        const char* name = tag->name_entry->name->text;
        // Tags stand in structure order, not table order, so each one searches the whole table
        // from the beginning.
        int32_t search_start = 0;
        match_keyword(value, &name, table, &search_start, 1);
    }
}

// Names and arguments advance together, with an empty name for a positional argument. For three
// arguments named "", "XS" and "0", the first is positional, the second is a keyword and the third
// is a keyword structure.
int32_t process_arguments(ArgumentRecord* record) {
    // The entries to reset are those this caller sees.
    keyword_caller_mask = record->caller_mask;
    reset_keyword_table(record->keyword_table);
    int32_t search_start = 0;
    int32_t positional = 0;
    VariableRecord* keyword_structure = nullptr;
    const char* name = record->keywords;
    for (int32_t i = 0; i < record->argument_count; ++i) {
        VariableRecord* argument = record->arguments[i];
        if (name != nullptr && name[0] != '\0') {
            // The name "0" marks a keyword structure. It is just remembered here, and its two
            // bytes are stepped over by hand because match_keyword is not called.
            if (name[0] == '0' && name[1] == '\0') {
                keyword_structure = argument;
                name += 2;
            } else {
                match_keyword(argument, &name, record->keyword_table, &search_start, 0);
            }
            continue;
        }
        if (record->positional != nullptr) record->positional[positional] = argument;
        ++positional;
        if (name != nullptr) ++name;   // the empty name
    }
    // Tags are bound after the explicit keywords, so when both reach the same plain target, the
    // tag's value is the one that stays.
    if (keyword_structure != nullptr)
        process_inherited_keywords(keyword_structure, record->keyword_table);
    return positional;
}

const char* find_given_keyword(int32_t count, const char* keywords, const char* keyword_text) {
    if (keywords == nullptr) return "";
    const char* name = keywords;
    // The count bounds the walk, because the list has no end mark. A given "XS" is found for the
    // text "XSIZE", and the result points into the caller's list.
    for (int32_t i = 0; i < count; ++i) {
        size_t length = std::strlen(name);
        if (length != 0 && std::strncmp(name, keyword_text, length) == 0) return name;
        name += length + 1;
    }
    return "";
}

// ---------------------------------------------------------------------------
// Clean-up stack
// ---------------------------------------------------------------------------

void record_cleanup(void* pointer, int32_t count, int32_t kind) {
    CleanupStack& s = cleanup_state;
    // With no slot left the entry is not taken. The second test differs: it raises after the last
    // slot has been filled.
    if (s.count >= CLEANUP_STACK_ENTRIES)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "clean-up stack full");
    s.entries[s.count++] = CleanupEntry{pointer, count, kind};
    // The last slot takes the entry so that the unwind releases it too.
    if (s.count >= CLEANUP_STACK_ENTRIES)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "clean-up stack full");
}

// Newer marks are released first, each down to its own floor; the second loop then takes entries
// registered after the noted count but outside those marks.
void release_cleanup_since(int32_t count, int32_t level) {
    CleanupStack& s = cleanup_state;
    while (s.level > level && s.level > 0) release_top_mark();
    while (s.count > count) {
        CleanupEntry entry = s.entries[--s.count];
        s.entries[s.count] = CleanupEntry{nullptr, 0, 0};
        release_cleanup_entry(&entry);
    }
}

void cleanup_stack(int32_t operation) {
    CleanupStack& s = cleanup_state;
    switch (operation) {
    case CLEANUP_PUSH_MARK:
        // Slot 0 of the marks stays unused: a push at level 0 with 5 entries in use sets the level
        // to 1 and marks[1] to 5.
        if (s.level + 1 > CLEANUP_MARK_LIMIT)
            raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "clean-up mark stack full");
        s.level++;
        s.marks[s.level] = s.count;
        return;
    case CLEANUP_RELEASE_MARK:
        if (s.level < 1) {
            raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "clean-up release without a mark");
            // Without a mark, everything registered belongs to no one.
            s.level = 1;
            s.marks[1] = 0;
        }
        release_top_mark();
        return;
    case CLEANUP_RESET_TO_FRAME: {
        int32_t frame_level = *frame_cleanup_level();
        if (frame_level < 0) frame_level = 0;
        // Only marks pushed since the frame was entered are released; when
        // there are none, the entries belong to an outer mark.
        if (s.level > frame_level) {
            // From level 5 with a frame level of 2, mark 3 is the oldest one of this frame. Its
            // floor is the lowest, so this single release drops the entries of all three marks and
            // leaves level 2.
            s.level = frame_level + 1;
            release_top_mark();
        }
        return;
    }
    case CLEANUP_SAVE_LEVEL:
        *frame_cleanup_level() = static_cast<int16_t>(s.level);
        return;
    default:
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "unknown clean-up stack operation");
    }
}

// ---------------------------------------------------------------------------
// Truth
// ---------------------------------------------------------------------------

int32_t is_true(const VariableRecord* variable) {
    if (!is_scalar_value(variable)) raise_message_var(MC_MUST_BE_SCALAR, variable, MSG_ERROR);
    const VariableValue& v = variable->value;
    // A NaN is unequal to zero and therefore true; a complex value with a zero real part is false
    // whatever its imaginary part.
    switch (variable->type) {
    case TYPE_BYTE: return v.byte_value != 0;
    case TYPE_INT16: return v.int16_value != 0;
    case TYPE_INT32: return v.int32_value != 0;
    case TYPE_FLOAT: return v.float_value != 0.0f;
    case TYPE_COMPLEX: return v.complex_value.re != 0.0f;
    case TYPE_DOUBLE: return v.double_value != 0.0;
    case TYPE_DOUBLE_COMPLEX: return v.dcomplex_value.re != 0.0;
    case TYPE_STRING: return v.string.length != 0;
    case TYPE_POINTER:
    case TYPE_OBJECT: return v.heap_id != 0;
    default: return 0;
    }
}

// Differs from is_true for integers, where just the lowest bit counts: 2 is false here, while 3
// and -1 are true.
int32_t condition_is_true(VariableRecord* variable) {
    if (!is_scalar_value(variable)) raise_message_var(MC_MUST_BE_SCALAR, variable, MSG_ERROR);
    const VariableValue& v = variable->value;
    switch (variable->type) {
    case TYPE_BYTE: return v.byte_value & 1;
    case TYPE_INT16: return v.int16_value & 1;
    case TYPE_INT32: return v.int32_value & 1;
    case TYPE_FLOAT: return v.float_value != 0.0f;
    case TYPE_COMPLEX: return v.complex_value.re != 0.0f;
    case TYPE_DOUBLE: return v.double_value != 0.0;
    case TYPE_DOUBLE_COMPLEX: return v.dcomplex_value.re != 0.0;
    case TYPE_STRING: return v.string.length != 0;
    default:
        // The mask names the types to refuse, which the cases above leave out; the error below
        // catches a type that passes this check.
        check_variable_type(variable, type_bit(TYPE_UNDEFINED) | type_bit(TYPE_POINTER) |
                                          type_bit(TYPE_OBJECT),
                            0, 0, 0);
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "condition of a value without a truth");
    }
}
