// Heap variables: the table, ids, creation and release, the pointer
// builtins, the walks over heap references and the collector.
#include "core/runtime/heap.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "core/runtime/console_output.h"
#include "core/runtime/container.h"
#include "core/runtime/display_names.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/value_walker.h"
#include "core/runtime/variables.h"
#include "core/runtime/code_strings.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/conversion.h"
#include "include/scope_guard.h"

// Stores heap variables in a hash table keyed by id, with records drawn from a pool, and finds
// which of them are still reachable. heap_new_entry fills a record before giving it an id, and
// heap_free_entry takes it out of its chain before freeing its value. The walks hand runs of heap
// ids inside a value to a callback; marking uses them with a worklist that is shared through
// marking_worklist, so the marking callbacks work only while heap_mark_reachable runs. The pool
// count, the entry count and the counts per kind are kept by hand and must change together with
// the table.
HeapTable heap_table = {};

// Indexed by type code; a zero means a value of that type cannot lead to the heap, so walks skip
// it. Pointers and object references both carry the full mask, and it is reference_types that
// narrows a walk to the kind asked for.
const uint8_t heap_holder_mask[TYPE_COUNT] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    HEAP_KINDS,   // structures
    0,
    HEAP_KINDS,   // pointers
    HEAP_KINDS,   // object references
};

namespace {

// Returns an entry's record to the pool.
void give_heap_record(HeapEntry* entry) {
    pool_give(&heap_table.pool, entry);
    --heap_table.records_in_use;
}

constexpr const char* HEAP_RECORD_TEXT = "heap variable";
constexpr const char* NULL_POINTER_TEXT = "<null pointer>";
constexpr const char* NULL_OBJECT_TEXT = "<null object>";

// Translates heap kinds into the type bits that walk_element_runs filters on. A mask with both
// kinds gives both bits, and one with neither gives 0.
uint32_t reference_types(uint32_t kind_mask) {
    uint32_t types = 0;
    if (kind_mask & HEAP_POINTER) types |= type_bit(TYPE_POINTER);
    if (kind_mask & HEAP_OBJECT) types |= type_bit(TYPE_OBJECT);
    return types;
}

// Anything other than a pointer counts as an object, which holds because the walks ask only for
// runs of these two types.
uint8_t kind_of_type(int32_t type) { return type == TYPE_POINTER ? HEAP_POINTER : HEAP_OBJECT; }

// ---------------------------------------------------------------------------
// Walks
// ---------------------------------------------------------------------------
struct PlainWalk {
    HeapRefCallback callback;
};
struct DataWalk {
    HeapRefDataCallback callback;
    void* data;
};

// Adapts the element walker's untyped callback to the heap form. user is the PlainWalk on the
// stack of walk_heap_refs, so it must not be kept after the walk.
void plain_run(int32_t type, int32_t count, void* data, void* user) {
    static_cast<PlainWalk*>(user)->callback(kind_of_type(type), count, static_cast<HeapId*>(data));
}
void data_run(int32_t type, int32_t count, void* data, void* user) {
    auto* walk = static_cast<DataWalk*>(user);
    walk->callback(kind_of_type(type), count, static_cast<HeapId*>(data), walk->data);
}

// A short description of a heap value under a label.
void describe_heap_value(const char* label, const VariableRecord* value) {
    print_formatted(OUT_PAGED | OUT_END_LINE, "%-18s %s", label, expression_text(value));
}

const char* kind_word(const HeapEntry* entry) {
    if (entry->flags & HEAP_POINTER) return "pointer";
    if (entry->flags & HEAP_OBJECT) return "object";
    return "placeholder";
}

// ---------------------------------------------------------------------------
// Marking
// ---------------------------------------------------------------------------
std::vector<HeapEntry*>* marking_worklist = nullptr;

// Ids of 0 and ids whose heap variable is gone are passed over, so dangling references do no harm
// to the marking.
void mark_heap_ids(uint32_t, int32_t count, HeapId* ids) {
    for (int32_t i = 0; i < count; ++i) {
        HeapId id;
        // The id is copied out bytewise, so the run need not be aligned for HeapId.
        std::memcpy(&id, ids + i, sizeof id);
        if (id == 0) continue;
        HeapEntry* entry = heap_find(id);
        // The mark is tested and set before the entry is queued, so each entry is queued at most
        // once by this route. Two heap variables that point at each other therefore end the
        // marking instead of looping.
        if (entry == nullptr || (entry->flags & HEAP_MARKED)) continue;
        entry->flags |= HEAP_MARKED;
        // A value that cannot hold references, such as a number, is marked but not queued, as
        // there is nothing further to follow from it.
        if (entry->value.type < TYPE_COUNT && heap_holder_mask[entry->value.type] != 0)
            marking_worklist->push_back(entry);
    }
}

void mark_holder(VariableRecord* value, void*, void*) {
    if (value->type < TYPE_COUNT && heap_holder_mask[value->type] != 0)
        walk_heap_refs(HEAP_KINDS, value, mark_heap_ids);
}

int32_t mark_system_variable(const void*, void* value, void*) {
    walk_sysvar_heap_refs(HEAP_KINDS, static_cast<SystemVariable*>(value), mark_heap_ids);
    return 1;
}

// Running code may hold a heap variable's own record (a dereferenced
// pointer on the operand stack, or bound to a parameter): that heap
// variable is reachable too.
void mark_held_heap_value(VariableRecord* value, void*, void* user) {
    auto* values = static_cast<std::unordered_map<const VariableRecord*, HeapEntry*>*>(user);
    // The match is by the address of the record, not by its contents: a copy of a heap value held
    // elsewhere does not count as the heap variable itself.
    auto found = values->find(value);
    if (found == values->end()) return;
    HeapEntry* entry = found->second;
    if (entry->flags & HEAP_MARKED) return;
    entry->flags |= HEAP_MARKED;
    // Queued whatever its type is; walk_heap_refs returns at once for a value that holds no
    // references.
    marking_worklist->push_back(entry);
}

}  // namespace

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------
// The value a pointer designates: only pointer heap variables qualify.
VariableRecord* heap_value_of_id(HeapId id) {
    // An id that belongs to an object yields null, the same as an id that is not in the table.
    HeapEntry* entry = heap_find(id);
    return (entry != nullptr && (entry->flags & HEAP_POINTER)) ? &entry->value : nullptr;
}
const char* heap_value_display_name(const VariableRecord* variable) {
    HeapEntry* entry = heap_entry_of_value(variable);
    if (entry == nullptr) return nullptr;
    // The class name is requested too, and it appears only when the entry is an object.
    return heap_var_name(entry->id, (entry->flags & HEAP_OBJECT) ? 0 : 1, 1);
}

HeapEntry* heap_find(HeapId id) { return heap_table.numbers.find(id); }

HeapEntry* heap_find_checked(HeapId id, int32_t action) {
    HeapEntry* entry = heap_find(id);
    // If the action lets raise_message return, the caller receives null and has to test for it.
    if (entry == nullptr) raise_message(MC_NO_HEAP_VARIABLE, action, heap_var_name(id, 1, 0));
    return entry;
}

void heap_reserve(int32_t n, int32_t action) {
    // Only the shortfall is added, raised to the usual growth step when it is smaller. With 10
    // records in the pool and 8 in use, n = 5 finds 2 free and asks for 3 more before that minimum
    // is applied.
    int32_t free_records = heap_table.pool_size - heap_table.records_in_use;
    if (n <= free_records) return;
    int32_t grow = n - free_records;
    if (grow < HEAP_POOL_GROWTH) grow = HEAP_POOL_GROWTH;
    // MSG_QUIET_OK is meant for this file's own choice of text, so it is removed from the action
    // before the pool sees it.
    pool_grow(&heap_table.pool, grow, static_cast<int32_t>(sizeof(HeapEntry)), &heap_table.pool_size,
              (action & MSG_QUIET_OK) ? nullptr : HEAP_RECORD_TEXT, action & ~MSG_QUIET_OK);
}

void count_heap_entry_kind(HeapEntry* entry) {
    if (entry->flags & HEAP_POINTER) ++heap_table.pointer_count;
    else if (entry->flags & HEAP_OBJECT) ++heap_table.object_count;
}

// The flags must be set before this call, because the kind counter is chosen from them.
void heap_assign_id(HeapEntry* entry) {
    heap_table.numbers.insert_numbered(entry);
    count_heap_entry_kind(entry);
    ++heap_table.entry_count;
}

HeapEntry* heap_new_entry(int32_t kind, VariableRecord* value, bool move, int32_t action) {
    bool quiet = (action & MSG_QUIET_OK) != 0;
    // Growth is done here, with the caller's action, so that a failure is handled the way the
    // caller asked. The pool_take below then finds a free record and is given no message of its
    // own.
    if (heap_table.pool_size - heap_table.records_in_use <= 0) {
        if (!pool_grow(&heap_table.pool, HEAP_POOL_GROWTH, static_cast<int32_t>(sizeof(HeapEntry)),
                       &heap_table.pool_size, quiet ? nullptr : HEAP_RECORD_TEXT,
                       action & ~MSG_QUIET_OK))
            return nullptr;
    }
    auto* entry = static_cast<HeapEntry*>(pool_take(&heap_table.pool, HEAP_POOL_GROWTH,
                                                    static_cast<int32_t>(sizeof(HeapEntry)),
                                                    &heap_table.pool_size, nullptr, 0));
    if (entry == nullptr) return nullptr;
    ++heap_table.records_in_use;
    entry->next = nullptr;
    entry->id = 0;
    // Any other kind leaves the flags at 0, which kind_word lists as a placeholder and neither
    // kind counter includes.
    entry->flags = kind == TYPE_POINTER ? HEAP_POINTER : kind == TYPE_OBJECT ? HEAP_OBJECT : 0;
    std::memset(&entry->value, 0, sizeof entry->value);
    // A null or undefined value leaves the entry's own value undefined, as zeroed above.
    if (value != nullptr && value->type != TYPE_UNDEFINED) {
        try {
            // A constant is never taken apart: it belongs to compiled code.
            bool steal = move && !(value->flags & VAR_CONSTANT);
            // With steal false the source keeps its contents, which applies to every constant even
            // when the caller asked for a move.
            move_variable(value, &entry->value, steal);
        } catch (UnwindSignal&) {
            // The entry has no id yet, so returning the record is all the undoing needed before
            // the signal goes on.
            give_heap_record(entry);
            throw;
        }
    }
    // Done last, so a lookup can never find an entry whose value is only half built.
    heap_assign_id(entry);
    return entry;
}

void heap_free_entry(HeapId id, HeapEntry** slot, bool print) {
    // slot is the address of the chain link that leads to the entry, which lets it be removed
    // without a search for its predecessor. A caller that already has the link passes it, and id
    // is then not used.
    if (slot == nullptr) slot = heap_table.numbers.find_slot(id);
    if (slot == nullptr || *slot == nullptr) {
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "heap variable to free is not in the heap");
    }
    HeapEntry* entry = *slot;
    // Printed first, while the entry is still in the table: heap_var_name looks the id up again to
    // find an object's class.
    if (print) describe_heap_value(heap_var_name(entry->id, (entry->flags & HEAP_OBJECT) ? 0 : 1, 1),
                                   &entry->value);
    *slot = entry->next;
    --heap_table.entry_count;
    // The kind has to be counted down before the flags are cleared below.
    if (entry->flags & HEAP_POINTER) --heap_table.pointer_count;
    else if (entry->flags & HEAP_OBJECT) --heap_table.object_count;
    entry->next = nullptr;
    entry->flags = 0;
    // The record returns to the pool when the function is left, after the value is freed and also
    // when freeing it unwinds. The entry is already out of its chain, so a reference back to it
    // from inside its own value finds nothing.
    ScopeGuard give_record([&] { give_heap_record(entry); });
    free_variable_value(&entry->value);
}

// Searches the whole table, since a value record has no link back to its entry. The cost grows
// with the number of heap variables; null means the record is not a heap variable's own.
HeapEntry* heap_entry_of_value(const VariableRecord* variable) {
    if (variable == nullptr) return nullptr;
    for (HeapEntry* bucket : heap_table.numbers.buckets)
        for (HeapEntry* entry = bucket; entry != nullptr; entry = entry->next)
            if (&entry->value == variable) return entry;
    return nullptr;
}

void heap_clear_marks() {
    heap_table.numbers.for_each(
        [](HeapEntry* entry) { entry->flags &= static_cast<uint8_t>(~HEAP_MARKED); });
}

// The text is in a buffer from next_name_buffer, so the caller does not free it. Null ids have
// fixed texts, pointers show their number, and with_class affects objects alone.
const char* heap_var_name(HeapId id, bool is_pointer, bool with_class) {
    char* buffer = next_name_buffer();
    if (id == 0) {
        std::snprintf(buffer, NAME_BUFFER_SIZE, "%s", is_pointer ? NULL_POINTER_TEXT : NULL_OBJECT_TEXT);
        return buffer;
    }
    if (is_pointer) {
        std::snprintf(buffer, NAME_BUFFER_SIZE, "<pointer %u>", id);
        return buffer;
    }
    // A missing entry, or one whose value is not a structure, falls back to the number. Id 7 gives
    // \"<object 7 NAME>\" with a named structure and \"<object 7>\" without; the name is cut at
    // 200 characters so the closing bracket is kept.
    const HeapEntry* entry = with_class ? heap_find(id) : nullptr;
    const StructureDefinition* definition =
        (entry != nullptr && entry->value.type == TYPE_STRUCTURE) ? entry->value.value.array.structure
                                                                   : nullptr;
    if (definition != nullptr && definition->name != nullptr)
        std::snprintf(buffer, NAME_BUFFER_SIZE, "<object %u %.200s>", id, definition->name->text);
    else
        std::snprintf(buffer, NAME_BUFFER_SIZE, "<object %u>", id);
    return buffer;
}

// ---------------------------------------------------------------------------
// Walks over heap references
// ---------------------------------------------------------------------------
void walk_heap_refs(uint32_t kind_mask, VariableRecord* variable, HeapRefCallback callback) {
    if (variable == nullptr || callback == nullptr || variable->type >= TYPE_COUNT) return;
    // A quick refusal by type, before any element is looked at. Null arguments and types out of
    // range have already returned above.
    if ((heap_holder_mask[variable->type] & kind_mask) == 0) return;
    PlainWalk walk{callback};
    walk_element_runs(variable, nullptr, reference_types(kind_mask), plain_run, &walk);
}

void walk_heap_refs_data(uint32_t kind_mask, VariableRecord* variable, void* data,
                         HeapRefDataCallback callback) {
    if (variable == nullptr || callback == nullptr || variable->type >= TYPE_COUNT) return;
    if ((heap_holder_mask[variable->type] & kind_mask) == 0) return;
    DataWalk walk{callback, data};
    walk_element_runs(variable, nullptr, reference_types(kind_mask), data_run, &walk);
}

void walk_sysvar_heap_refs(uint32_t kind_mask, SystemVariable* variable, HeapRefCallback callback) {
    if (variable == nullptr || callback == nullptr) return;
    if (variable->flags & SV_NOT_WALKED) return;
    // These tests all come before the variable is read, because reading may produce a temporary
    // value. Variables without storage, and those whose hook makes the result, are passed over.
    if (variable->storage == nullptr || (variable->flags & SV_HOOK_MAKES_RESULT)) return;
    const VariableRecord& declaration = variable->declaration;
    if (declaration.type >= TYPE_COUNT || (heap_holder_mask[declaration.type] & kind_mask) == 0) return;
    // The declared structure is enough to tell whether any tag can hold the wanted references, so
    // one without them is never read.
    if (declaration.type == TYPE_STRUCTURE &&
        !structure_holds_types(declaration.value.array.structure, reference_types(kind_mask)))
        return;
    VariableRecord* value = read_system_variable(variable);
    if (value == nullptr) return;
    // Reading may have given a temporary, which must be released even when the callback unwinds
    // out of the walk.
    ScopeGuard release([&] { release_if_temporary(value); });
    walk_heap_refs(kind_mask, value, callback);
}


VariableRecord* object_deref(VariableRecord* variable) {
    // The checks run from type to scalar to null to existence, so each failure gets its own
    // message and heap_id is read only from a scalar object reference.
    if (variable == nullptr || variable->type != TYPE_OBJECT)
        raise_message_var(MC_MUST_BE_OBJECT, variable, MSG_ERROR);
    if (variable->flags & VAR_ARRAY) raise_message_var(MC_OBJECT_NOT_SCALAR, variable, MSG_ERROR);
    HeapId id = variable->value.heap_id;
    if (id == 0) raise_message(MC_NULL_OBJECT, MSG_ERROR, variable_display_name(variable));
    HeapEntry* entry = heap_find(id);
    // An id that is in the table but belongs to a pointer heap variable is refused like a missing
    // one.
    if (entry == nullptr || !(entry->flags & HEAP_OBJECT))
        raise_message(MC_NO_HEAP_VARIABLE, MSG_ERROR, variable_display_name(variable));
    return &entry->value;
}

// ---------------------------------------------------------------------------
// The collector
// ---------------------------------------------------------------------------
void heap_mark_reachable() {
    // Marks from an earlier run, including one that was cut short, would make entries look already
    // visited and their references would not be followed.
    heap_clear_marks();
    std::vector<HeapEntry*> worklist;
    // The previous worklist is put back on every way out. Otherwise the global would be left
    // pointing at a local vector that no longer exists.
    std::vector<HeapEntry*>* outer = marking_worklist;
    marking_worklist = &worklist;
    try {
        visit_value_holders(HOLD_COMMON_BLOCKS, mark_holder, nullptr);
        if (system_variables != nullptr) dictionary_visit(system_variables, nullptr, mark_system_variable);
        // Everything running code can still reach: the locals of every
        // active call, what its parameters are bound to, the operand stack
        // and every live temporary.
        visit_value_holders(HOLD_RUNNING_CODE, mark_holder, nullptr);
        // Ids are not enough here: a dereferenced pointer on the operand stack is the heap
        // variable's own record, and no remaining reference may name its id. The map from record
        // address to entry is built once, which avoids a search of the whole table for each value
        // held.
        if (heap_table.entry_count > 0) {
            std::unordered_map<const VariableRecord*, HeapEntry*> values;
            values.reserve(static_cast<size_t>(heap_table.entry_count));
            heap_table.numbers.for_each([&](HeapEntry* entry) { values.emplace(&entry->value, entry); });
            visit_value_holders(HOLD_OPERAND_STACK | HOLD_FRAME_PARAMETERS, mark_held_heap_value, &values);
        }
        visit_handle_values(HEAP_KINDS, mark_heap_ids);
        visit_widget_values(HEAP_KINDS, mark_heap_ids);
        // The roots are all marked by now. Each entry taken off may queue more, so a chain where a
        // root points to A and A points to B marks B in a later pass; an explicit list keeps long
        // chains from deepening the call stack.
        while (!worklist.empty()) {
            HeapEntry* entry = worklist.back();
            worklist.pop_back();
            walk_heap_refs(HEAP_KINDS, &entry->value, mark_heap_ids);
        }
    } catch (...) {
        marking_worklist = outer;
        throw;
    }
    marking_worklist = outer;
}

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------
void list_heap_variables() {
    char label[64];
    for (HeapEntry* bucket : heap_table.numbers.buckets)
        for (HeapEntry* entry = bucket; entry != nullptr; entry = entry->next) {
            // Tested before each entry, so cancelling the paged output ends the listing at once.
            if (output_cancelled()) return;
            std::snprintf(label, sizeof label, "%s %u", kind_word(entry), entry->id);
            describe_heap_value(label, &entry->value);
        }
}

void heap_statistics() {
    reset_pager();
    int32_t free_records = heap_table.pool_size - heap_table.records_in_use;
    print_formatted(OUT_PAGED | OUT_END_LINE, "Heap records: %d free of %d", free_records,
                    heap_table.pool_size);
    const ChainStatistics chains = heap_table.numbers.statistics();
    print_formatted(OUT_PAGED | OUT_END_LINE,
                    "Entries: %d found (%d counted: %d pointers, %d objects)", chains.entries,
                    heap_table.entry_count, heap_table.pointer_count, heap_table.object_count);
    print_formatted(OUT_PAGED | OUT_END_LINE, "Shortest chain: %d, longest chain: %d", chains.shortest,
                    chains.longest);
    // The chains are counted afresh and compared with the counters kept by hand. For example, 5
    // entries found and counted with 3 pointers and 1 object raise the internal error, since 3 + 1
    // is not 5.
    if (chains.entries != heap_table.entry_count ||
        heap_table.entry_count != heap_table.pointer_count + heap_table.object_count)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "heap counters disagree with the heap table");
    print_formatted(OUT_PAGED | OUT_END_LINE, "Empty buckets: %d of %d (%.1f%%)", chains.empty,
                    HEAP_BUCKET_COUNT, 100.0 * chains.empty / HEAP_BUCKET_COUNT);
    // Skipped for an empty table, where every bucket is empty and the divisor would be zero. With
    // 30 entries and 20 buckets in use the average is 1.50.
    if (chains.entries > 0)
        print_formatted(OUT_PAGED | OUT_END_LINE, "Average chain length: %.2f",
                        static_cast<double>(chains.entries) / (HEAP_BUCKET_COUNT - chains.empty));
    // Neighbouring buckets of equal length share one line; returning false is the answer given
    // once output is cancelled.
    heap_table.numbers.for_each_length_run([](int32_t first, int32_t last, int32_t length) {
        if (output_cancelled()) return false;
        if (first == last)
            print_formatted(OUT_PAGED | OUT_END_LINE, "  bucket %d: %d", first, length);
        else
            print_formatted(OUT_PAGED | OUT_END_LINE, "  buckets %d-%d: %d", first, last, length);
        return true;
    });
}


// heap_table needs nothing here, as its static initialiser already leaves it empty.
void heap_initialise() {
    container_initialise();
}
