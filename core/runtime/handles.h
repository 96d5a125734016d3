// The numbered handle tree: user programs build a tree of nodes, each named
// by a positive 32-bit number and holding one value of any type. The numbers
// are found through a hash table; the top-level handles are the children of
// a hidden root that has number 0 and is never hashed.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "core/runtime/heap.h"
#include "core/runtime/memory.h"
#include "core/runtime/numbered_table.h"
#include "include/types.h"

struct HandleEntry {
    HandleEntry* next;           // the next entry of the same bucket
    uint32_t number;
    HandleEntry* parent;         // the hidden root for a top-level handle
    HandleEntry* first_child;
    HandleEntry* next_sibling;
    VariableRecord value;        // undefined until set
};

constexpr int32_t HANDLE_BUCKET_COUNT = 421;
constexpr int32_t HANDLE_POOL_GROWTH = 20;

struct HandleTable {
    HandleEntry root;                              // the hidden root (number 0)
    NumberedTable<HandleEntry, &HandleEntry::number, HANDLE_BUCKET_COUNT> numbers;   // all but the root
    RecordPool pool;                               // free HandleEntry records
    int32_t pool_size;                             // records the pool has taken from memory
    int32_t records_in_use;
};
extern HandleTable handle_table;

enum HandlePosition : int32_t {
    HANDLE_LAST_CHILD = 0,
    HANDLE_FIRST_CHILD = 1,
    HANDLE_NEXT_SIBLING = 2,
};

enum HandleQuery : int32_t {
    HANDLE_QUERY_VALID = 0,
    HANDLE_QUERY_FIRST_CHILD = 1,
    HANDLE_QUERY_NEXT_SIBLING = 2,
    HANDLE_QUERY_CHILD_COUNT = 3,
    HANDLE_QUERY_PARENT = 4,
};

// With number 0: numbers the entry and links it into its bucket (returns
// the entry). With a number: the entry that has it, or null.
HandleEntry* handle_hash(HandleEntry* entry, uint32_t number);
// The entry of a number; with report, a number that names no handle is
// message MC_NO_SUCH_HANDLE (unwinding).
HandleEntry* handle_find(uint32_t number, bool report);
// A new entry, numbered, hashed and linked at the position relative to the
// reference (null: the top level).
HandleEntry* handle_new(HandleEntry* reference, int32_t position);
void handle_link(HandleEntry* reference, HandleEntry* entry, int32_t position);
void handle_unlink(HandleEntry* entry);
// Frees the entry's descendants, then the entry; inner is set for the
// descendants (their parent's list goes with the parent).
void handle_free(HandleEntry* entry, bool inner);
void handle_unhash(uint32_t number);

// Every handle value that can lead to the heap kinds, walked with walk_heap_refs.
void visit_handle_values(uint32_t kind_mask, HeapRefCallback callback);
// The table statistics of the information builtin (paged console output).
void handle_statistics();

// Frees every handle (the table as at start-up; the pool keeps its records).
void handle_reset();


