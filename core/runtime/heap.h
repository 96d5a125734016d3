// Heap variables: the anonymous variables that pointers and object
// references designate, found by id in a hash table; their creation and
// release, the walk over
// every heap id a value holds, and the collector.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"
#include "core/runtime/memory.h"
#include "core/runtime/numbered_table.h"

struct SystemVariable;

// ---------------------------------------------------------------------------
// Entries and the table
// ---------------------------------------------------------------------------
enum HeapEntryFlags : uint8_t {
    HEAP_MARKED = 0x01,      // set by the collector and by the object listing
    HEAP_POINTER = 0x02,     // a pointer heap variable
    HEAP_OBJECT = 0x04,      // an object
    HEAP_DESTROYING = 0x08,  // its destruction is under way
    HEAP_RESTORED = 0x10,    // made by restore
};
constexpr uint8_t HEAP_KINDS = HEAP_POINTER | HEAP_OBJECT;

struct HeapEntry {
    HeapEntry* next;        // the next entry of the same bucket (lower id)
    HeapId id;
    uint8_t flags;          // HeapEntryFlags
    VariableRecord value;   // the heap variable's value
};

constexpr int32_t HEAP_BUCKET_COUNT = 1693;
constexpr int32_t HEAP_POOL_GROWTH = 20;   // records the pool takes at a time

struct HeapTable {
    NumberedTable<HeapEntry, &HeapEntry::id, HEAP_BUCKET_COUNT> numbers;   // entries by id
    int32_t pointer_count;
    int32_t object_count;
    int32_t entry_count;
    RecordPool pool;        // free HeapEntry records
    int32_t pool_size;      // records the pool has taken from memory
    int32_t records_in_use; // records handed out (pool_size less these are free)
};
extern HeapTable heap_table;

// Per TypeCode, the heap kinds a value of that type can lead to.
extern const uint8_t heap_holder_mask[TYPE_COUNT];

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
HeapEntry* heap_find(HeapId id);
// An id that names no heap variable is message MC_NO_HEAP_VARIABLE with the caller's action.
HeapEntry* heap_find_checked(HeapId id, int32_t action);
// kind TYPE_POINTER: a pointer entry, TYPE_OBJECT: an object, 0: a placeholder. The value is
// copied deep, or moved when move is set (a temporary is always moved); a
// null or undefined value gives an undefined heap variable. The entry gets
// the next id. With MSG_QUIET_OK in the action a record that cannot be had
// gives null without a message (nothing is linked); otherwise the pool's
// message MC_ALLOCATION_FAILED is raised with the action.
HeapEntry* heap_new_entry(int32_t kind, VariableRecord* value, bool move, int32_t action);
void heap_assign_id(HeapEntry* entry);
// Frees one entry, given by id or by the chain slot that points at it; with
// print set the heap variable is described first.
void heap_free_entry(HeapId id, HeapEntry** slot, bool print);
void heap_reserve(int32_t n, int32_t action);
void count_heap_entry_kind(HeapEntry* entry);
HeapEntry* heap_entry_of_value(const VariableRecord* variable);
void heap_clear_marks();
// A printable name of a heap id, in a rotating name buffer.
const char* heap_var_name(HeapId id, bool is_pointer, bool with_class);

// callback(kind, n, ids) for every run of ids a value holds (kind is the
// run's own kind: HEAP_POINTER or HEAP_OBJECT); only the kinds in the mask
// are reported. File-associated values are not walked.
typedef void (*HeapRefCallback)(uint32_t kind_mask, int32_t count, HeapId* ids);
typedef void (*HeapRefDataCallback)(uint32_t kind_mask, int32_t count, HeapId* ids, void* data);
void walk_heap_refs(uint32_t kind_mask, VariableRecord* variable, HeapRefCallback callback);
void walk_heap_refs_data(uint32_t kind_mask, VariableRecord* variable, void* data,
                         HeapRefDataCallback callback);
void walk_sysvar_heap_refs(uint32_t kind_mask, SystemVariable* variable, HeapRefCallback callback);

// The values held by the numbered handles and by the widgets, walked with
// walk_heap_refs; defined by their owners (core/runtime/handles.cpp,
// frontend/widgets).
void visit_handle_values(uint32_t kind_mask, HeapRefCallback callback);
void visit_widget_values(uint32_t kind_mask, HeapRefCallback callback);

// The value of the object an object-reference scalar designates
// (messages MC_MUST_BE_OBJECT, MC_OBJECT_NOT_SCALAR, MC_NO_HEAP_VARIABLE, MC_NULL_OBJECT, unwinding).
VariableRecord* object_deref(VariableRecord* variable);

// Marks every heap variable reachable from the roots: named storage,
// system variables, everything running code can still reach (locals,
// parameters, the operand stack, live temporaries), handles and widgets.
void heap_mark_reachable();

// ---------------------------------------------------------------------------
// The value a pointer designates (its own record): only pointer heap
// variables qualify; null otherwise.
VariableRecord* heap_value_of_id(HeapId id);
// The printable name of the heap variable whose value is this record, or null.
const char* heap_value_display_name(const VariableRecord* variable);

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------
void list_heap_variables();
void heap_statistics();

// Fills the seams through which the executor, the display names and the
// array builtins reach the heap. Start-up calls it once after the
// dictionaries exist; repeated calls do no harm.
void heap_initialise();
