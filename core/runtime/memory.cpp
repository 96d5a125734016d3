// General blocks with accounting, permanent small records and record pools.
#include "core/runtime/memory.h"

#include <iterator>
#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/runtime/console_output.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/runtime/messages.h"

MemoryCounters memory_counters = {};
SmallChunkState small_chunk = {nullptr, 0};

namespace {

// Counters are 32-bit as the report shows them; the sums wrap instead of
// overflowing.
int32_t add_wrapping(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void lower_high_water_mark() {
    memory_counters.high_water_mark = memory_counters.bytes_in_use;
}

// Takes a block of n records without reporting a failure.
void* take_pool_block(int32_t n, int32_t size) {
    int64_t bytes = static_cast<int64_t>(n) * size;
    if (n < 1 || size < 1 || bytes > INT32_MAX) {
        errno = ENOMEM;
        return nullptr;
    }
    return allocate_small(static_cast<int32_t>(bytes), nullptr, MSG_CONTINUE);
}

// Links n records of one block in address order in front of the pool's list.
void link_pool_block(RecordPool* pool, void* block, int32_t n, int32_t size) {
    char* first = static_cast<char*>(block);
    void* next = pool->free_list;
    for (int32_t i = n - 1; i >= 0; --i) {
        char* record = first + static_cast<int64_t>(i) * size;
        *reinterpret_cast<void**>(record) = next;
        next = record;
    }
    pool->free_list = first;
}

// Large array data is touched page by page when it is first written; huge
// pages cut those faults (and the TLB misses of the element loops) by a
// factor of 512. The advice covers the 2 MiB-aligned interior of the block.
constexpr int64_t HUGE_PAGE_THRESHOLD = 4 << 20;
void advise_huge_pages(void* raw, int64_t bytes) {
    constexpr uintptr_t huge = 2u << 20;
    uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + huge - 1) & ~(huge - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(raw) + static_cast<uintptr_t>(bytes)) & ~(huge - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Freed large blocks kept for the next large request: an array operation
// in a loop (b = sin(a)) otherwise has every result fault in fresh pages,
// which costs more than the arithmetic. A kept block serves a request it
// fits with at most a quarter to spare. (The sanitizer build keeps none, so
// that a use after release is still caught.)
#if defined(__SANITIZE_ADDRESS__)
constexpr int32_t KEPT_BLOCK_SLOTS = 0;
#else
constexpr int32_t KEPT_BLOCK_SLOTS = 2;
#endif
constexpr int64_t KEPT_BLOCK_LIMIT = int64_t{1} << 30;
struct KeptBlock {
    void* raw;
    int64_t capacity;
};
KeptBlock kept_blocks[KEPT_BLOCK_SLOTS > 0 ? KEPT_BLOCK_SLOTS : 1] = {};

void* take_kept_block(int64_t accounted, int64_t* capacity) {
    int32_t best = -1;
    for (int32_t i = 0; i < KEPT_BLOCK_SLOTS; ++i) {
        const KeptBlock& k = kept_blocks[i];
        if (k.raw != nullptr && k.capacity >= accounted && k.capacity - accounted <= k.capacity / 4 &&
            (best < 0 || k.capacity < kept_blocks[best].capacity))
            best = i;
    }
    if (best < 0) return nullptr;
    void* raw = kept_blocks[best].raw;
    *capacity = kept_blocks[best].capacity;
    kept_blocks[best] = KeptBlock{nullptr, 0};
    return raw;
}

// Keeps a released block in place of the oldest kept one; false when it is
// not kept.
bool keep_block(void* raw, int64_t capacity) {
    if (KEPT_BLOCK_SLOTS == 0 || capacity < HUGE_PAGE_THRESHOLD || capacity > KEPT_BLOCK_LIMIT)
        return false;
    if (kept_blocks[0].raw != nullptr) std::free(kept_blocks[0].raw);
    for (int32_t i = 0; i + 1 < KEPT_BLOCK_SLOTS; ++i) kept_blocks[i] = kept_blocks[i + 1];
    kept_blocks[KEPT_BLOCK_SLOTS - 1] = KeptBlock{raw, capacity};
    return true;
}

void release_kept_blocks() {
    for (KeptBlock& k : kept_blocks) {
        std::free(k.raw);
        k = KeptBlock{nullptr, 0};
    }
}

}  // namespace

void* allocate_block(int32_t size, const char* what, int32_t action) {
    void* raw = nullptr;
    int64_t accounted = static_cast<int64_t>(size) + BLOCK_OVERHEAD;
    int64_t capacity = accounted;
    if (size >= 0 && accounted <= INT32_MAX) {
        memory_counters.in_allocator = 1;
        if (accounted >= HUGE_PAGE_THRESHOLD) raw = take_kept_block(accounted, &capacity);
        if (raw == nullptr) {
            raw = std::malloc(static_cast<size_t>(accounted));
            if (raw == nullptr) {
                release_kept_blocks();
                raw = std::malloc(static_cast<size_t>(accounted));
            }
            if (raw != nullptr && accounted >= HUGE_PAGE_THRESHOLD) advise_huge_pages(raw, accounted);
        }
        memory_counters.in_allocator = 0;
    }
    if (raw == nullptr) {
        errno = ENOMEM;
        if (what != nullptr) raise_message(MC_ALLOCATION_FAILED, action | MSG_SYSTEM_ERROR, what);
        return nullptr;
    }
    BlockHeader* header = static_cast<BlockHeader*>(raw);
    header->accounted_size = static_cast<int32_t>(accounted);
    header->spare = static_cast<int32_t>(capacity - accounted);   // room of a reused block
    memory_counters.bytes_in_use = add_wrapping(memory_counters.bytes_in_use, header->accounted_size);
    if (memory_counters.bytes_in_use > memory_counters.high_water_mark)
        memory_counters.high_water_mark = memory_counters.bytes_in_use;
    memory_counters.allocation_count = add_wrapping(memory_counters.allocation_count, 1);
    return header + 1;
}

void release_block(void* block, const char* what, int32_t action) {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    errno = 0;
    memory_counters.bytes_in_use = add_wrapping(memory_counters.bytes_in_use, -header->accounted_size);
    memory_counters.in_allocator = 1;
    if (!keep_block(header, static_cast<int64_t>(header->accounted_size) + header->spare)) std::free(header);
    memory_counters.in_allocator = 0;
    memory_counters.release_count = add_wrapping(memory_counters.release_count, 1);
    if (errno != 0 && what != nullptr)
        raise_message(MC_RELEASE_FAILED, action | MSG_SYSTEM_ERROR, what);
}

void* allocate_small(int32_t size, const char* what, int32_t action) {
    if (size < 0) return allocate_block(size, what, action);
    int64_t rounded = (static_cast<int64_t>(size) + 7) & ~static_cast<int64_t>(7);
    if (rounded > SMALL_RECORD_LIMIT) {
        if (rounded > INT32_MAX) return allocate_block(size, what, action);
        return allocate_block(static_cast<int32_t>(rounded), what, action);
    }
    if (small_chunk.next_free == nullptr || small_chunk.bytes_left < rounded) {
        // The rest of the old chunk is abandoned. A failing chunk is always
        // reported, even to a quiet caller.
        void* chunk = allocate_block(SMALL_CHUNK_SIZE, "small record chunk", action);
        if (chunk == nullptr) return nullptr;
        small_chunk.next_free = static_cast<char*>(chunk);
        small_chunk.bytes_left = SMALL_CHUNK_SIZE;
    }
    void* record = small_chunk.next_free;
    small_chunk.next_free += rounded;
    small_chunk.bytes_left -= static_cast<int32_t>(rounded);
    return record;
}

int32_t pool_grow(RecordPool* pool, int32_t n, int32_t size, int32_t* counter, const char* what,
                  int32_t action) {
    void* block = take_pool_block(n, size);
    if (block == nullptr) {
        errno = ENOMEM;
        if (what != nullptr) raise_message(MC_ALLOCATION_FAILED, action | MSG_SYSTEM_ERROR, what);
        return 0;
    }
    if (counter != nullptr) *counter += n;
    link_pool_block(pool, block, n, size);
    return 1;
}

void* pool_take(RecordPool* pool, int32_t n, int32_t size, int32_t* counter, const char* what,
                int32_t action) {
    if (pool->free_list == nullptr) {
        void* block = take_pool_block(n, size);
        if (block != nullptr) {
            if (counter != nullptr) *counter += n;
            link_pool_block(pool, block, n, size);
        } else if (!pool_grow(pool, 1, size, counter, what, action)) {
            return nullptr;
        }
    }
    void** record = static_cast<void**>(pool->free_list);
    pool->free_list = *record;
    *record = nullptr;
    return record;
}

void pool_give(RecordPool* pool, void* record) {
    if (record == nullptr) return;
    *static_cast<void**>(record) = pool->free_list;
    pool->free_list = record;
}

void print_memory_report() {
    print_formatted(OUT_PAGED, "heap memory used: %d", memory_counters.bytes_in_use);
    print_formatted(OUT_PAGED, ", max: %d", memory_counters.high_water_mark);
    print_formatted(OUT_PAGED, ", gets: %d", memory_counters.allocation_count);
    print_formatted(OUT_PAGED | OUT_END_LINE, ", frees: %d", memory_counters.release_count);
    lower_high_water_mark();
}

VariableRecord* memory_usage_vector(int32_t, VariableRecord**, const char*) {
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT32;
    const int32_t length = 5;
    ArrayDescriptor* descriptor = create_array(1, &length, result, sizeof(int32_t));
    int32_t* values = static_cast<int32_t*>(descriptor->data);
    values[0] = memory_counters.bytes_in_use;
    values[1] = memory_counters.allocation_count;
    values[2] = memory_counters.release_count;
    values[3] = temporary_pool_operation(TEMPORARY_FREE_COUNT);
    values[4] = memory_counters.high_water_mark;
    lower_high_water_mark();
    return result;
}

namespace {
const BuiltinEntry memory_function_entries[] = {
    {memory_usage_vector, "MEMORY", 0, 0, 0, 0},
};
}  // namespace

const BuiltinTable memory_builtin_functions = {
    memory_function_entries,
    static_cast<int32_t>(std::size(memory_function_entries)),
};
