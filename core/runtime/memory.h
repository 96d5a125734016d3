// Memory: general blocks with accounting, permanent small records carved
// from chunks, and free-list pools of fixed-size records.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// In front of every general block: the accounted size (the request plus 16)
// and the bytes the block holds beyond that (a reused large block). The caller's data follows; 8 spare bytes follow the
// data.
struct BlockHeader {
    int32_t accounted_size;
    int32_t spare;
};
static_assert(sizeof(BlockHeader) == 8);
constexpr int32_t BLOCK_OVERHEAD = 16;   // header plus the spare bytes behind the data

// Running totals of general blocks.
struct MemoryCounters {
    int32_t bytes_in_use;      // accounted sizes of live blocks
    int32_t allocation_count;
    int32_t release_count;
    int32_t high_water_mark;   // of bytes in use
    int32_t in_allocator;      // 1 while the run-time heap is being called
};
extern MemoryCounters memory_counters;

// The chunk that small permanent records are carved from.
constexpr int32_t SMALL_CHUNK_SIZE = 5000;
constexpr int32_t SMALL_RECORD_LIMIT = 100;   // rounded sizes above this go to allocate_block
struct SmallChunkState {
    char* next_free;
    int32_t bytes_left;
};
extern SmallChunkState small_chunk;

// A free list of records of one size, linked through each record's first word.
struct RecordPool {
    void* free_list;
};

// A block of size bytes, or null. On failure with a what-text: message MC_ALLOCATION_FAILED
// with the caller's action (so action 2 never returns null); a null what-text
// fails quietly.
void* allocate_block(int32_t size, const char* what, int32_t action);
// Returns a block of allocate_block (null is ignored).
void release_block(void* block, const char* what, int32_t action);
// A permanent record (never released); sizes are rounded up to 8.
void* allocate_small(int32_t size, const char* what, int32_t action);

// Adds n records of size bytes to the front of the pool: 1, or 0 after MC_ALLOCATION_FAILED.
int32_t pool_grow(RecordPool* pool, int32_t n, int32_t size, int32_t* counter, const char* what,
                  int32_t action);
// One record with its link word cleared; an empty pool is refilled first.
void* pool_take(RecordPool* pool, int32_t n, int32_t size, int32_t* counter, const char* what,
                int32_t action);
void pool_give(RecordPool* pool, void* record);

// One paged line of the counters; lowers the high-water mark to the bytes in use.
void print_memory_report();

// MEMORY(): [bytes in use, allocations, releases, free temporary nodes, high-water mark].
VariableRecord* memory_usage_vector(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable memory_builtin_functions;
