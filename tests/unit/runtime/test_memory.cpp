// Memory accounting, small records and record pools.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/temporaries.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using engine_test::unwind_code;

// Puts the small-record chunk over a buffer of the test's, so that what is
// carved from it is known; the previous chunk is restored afterwards.
struct ChunkOverride {
    // Aligned to 8 so that the first carved record can start at the buffer itself. The tests pass
    // at most 200 as the bytes left, which keeps carving inside the 256 bytes.
    alignas(8) char buffer[256];
    // Initialized before the constructor body runs, so it holds the chunk that was in use before
    // the override. A test may overwrite it to choose what the destructor puts back.
    SmallChunkState saved = small_chunk;
    explicit ChunkOverride(int32_t left) { small_chunk = {buffer, left}; }
    ~ChunkOverride() { small_chunk = saved; }
};

TEST(MemoryTest, BlockAccountingCountsRequestPlusOverhead) {
    // The counters belong to the whole process, so the tests compare against a snapshot and not
    // against fixed totals.
    MemoryCounters before = memory_counters;
    char* block = static_cast<char*>(allocate_block(1000, "test block", MSG_ERROR));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    std::memset(block, 0x5a, 1000);
    // 1000 requested bytes plus 16 of overhead. The same 1016 is kept in the header directly in
    // front of the block.
    EXPECT_EQ(memory_counters.bytes_in_use, before.bytes_in_use + 1016);
    EXPECT_EQ(memory_counters.allocation_count, before.allocation_count + 1);
    EXPECT_GE(memory_counters.high_water_mark, memory_counters.bytes_in_use);
    EXPECT_EQ(reinterpret_cast<BlockHeader*>(block)[-1].accounted_size, 1016);
    EXPECT_EQ(memory_counters.in_allocator, 0);

    release_block(block, "test block", MSG_ERROR);
    EXPECT_EQ(memory_counters.bytes_in_use, before.bytes_in_use);
    EXPECT_EQ(memory_counters.release_count, before.release_count + 1);
    EXPECT_EQ(memory_counters.in_allocator, 0);
}

TEST(MemoryTest, FailedAllocationIsQuietOnlyWithoutWhatText) {
    // The 16 bytes of overhead make the first two sizes overflow: INT32_MAX - 15 is the smallest
    // that does, as adding 16 gives INT32_MAX + 1. The last size is negative.
    struct Case {
        int32_t size;
    } cases[] = {{INT32_MAX}, {INT32_MAX - 15}, {-1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        MemoryCounters before = memory_counters;
        EXPECT_EQ(allocate_block(c.size, nullptr, MSG_ERROR), nullptr);
        // With a text the failure unwinds out of the allocator. The checks after it make sure that
        // this way out also leaves the totals alone and in_allocator back at 0.
        EXPECT_EQ(unwind_code([&] { allocate_block(c.size, "huge block", MSG_ERROR); }),
                  MC_ALLOCATION_FAILED);
        EXPECT_EQ(memory_counters.bytes_in_use, before.bytes_in_use);
        EXPECT_EQ(memory_counters.allocation_count, before.allocation_count);
        EXPECT_EQ(memory_counters.in_allocator, 0);
    }
}

TEST(MemoryTest, SmallRecordsUpTo96BytesAreCarvedLargerOnesAreBlocks) {
    // Sizes are rounded up to a multiple of 8, and 96 is the last size that is carved: 89 becomes
    // 96 and is carved, 97 becomes 104 and gets a block.
    struct Case {
        int32_t size;
        bool carved;
        int32_t rounded;
    } cases[] = {{1, true, 8}, {89, true, 96}, {96, true, 96}, {97, false, 104}, {100, false, 104},
                 {104, false, 104}, {105, false, 112}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // A fresh chunk for each case. 200 bytes hold even the largest carved record, so no case
        // starts a new chunk.
        ChunkOverride chunk(200);
        MemoryCounters before = memory_counters;
        void* record = allocate_small(c.size, "test record", MSG_ERROR);
        ASSERT_NE(record, nullptr);
        if (c.carved) {
            EXPECT_EQ(record, chunk.buffer);
            EXPECT_EQ(small_chunk.bytes_left, 200 - c.rounded);
            EXPECT_EQ(small_chunk.next_free, chunk.buffer + c.rounded);
            EXPECT_EQ(memory_counters.allocation_count, before.allocation_count);
        } else {
            // A block leaves the chunk untouched and is counted with its rounded size plus
            // overhead: for 105 that is 112 + 16 = 128.
            EXPECT_EQ(small_chunk.bytes_left, 200);
            EXPECT_EQ(memory_counters.allocation_count, before.allocation_count + 1);
            EXPECT_EQ(memory_counters.bytes_in_use, before.bytes_in_use + c.rounded + 16);
            // Only the block has to be released; a carved record lies in the test's own buffer.
            release_block(record, nullptr, MSG_ERROR);
        }
    }
}

TEST(MemoryTest, ChunkTooShortForTheRecordIsAbandoned) {
    // 40 bytes are left and 48 are wanted, so the record must come from a new chunk, itself a
    // block of SMALL_CHUNK_SIZE plus 16 bytes.
    ChunkOverride chunk(40);
    MemoryCounters before = memory_counters;
    char* record = static_cast<char*>(allocate_small(48, "test record", MSG_ERROR));
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record, chunk.buffer);
    EXPECT_EQ(memory_counters.allocation_count, before.allocation_count + 1);
    EXPECT_EQ(memory_counters.bytes_in_use, before.bytes_in_use + SMALL_CHUNK_SIZE + 16);
    EXPECT_EQ(small_chunk.next_free, record + 48);
    EXPECT_EQ(small_chunk.bytes_left, SMALL_CHUNK_SIZE - 48);
    // The next record follows in the new chunk.
    EXPECT_EQ(allocate_small(8, "test record", MSG_ERROR), record + 48);
    // Otherwise the destructor would switch back to the earlier chunk and leave the rest of the
    // new one unused.
    chunk.saved = small_chunk;   // carving goes on in the new chunk
}

TEST(MemoryTest, PoolHandsOutRecordsInAddressOrderAndReusesGivenOnes) {
    RecordPool pool{};
    int32_t created = 0;
    // The empty pool is filled with a batch of 4 records of 24 bytes. The next three takes use up
    // that batch, so created stays at 4.
    char* first = static_cast<char*>(pool_take(&pool, 4, 24, &created, "test records", MSG_ERROR));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(created, 4);
    char* taken[3];
    for (char*& r : taken) r = static_cast<char*>(pool_take(&pool, 4, 24, &created, "test records", MSG_ERROR));
    EXPECT_EQ(taken[0], first + 24);
    EXPECT_EQ(taken[1], first + 48);
    EXPECT_EQ(taken[2], first + 72);
    // The first word must be null, so that a record handed out carries no link to another one.
    for (char* r : taken) EXPECT_EQ(*reinterpret_cast<void**>(r), nullptr);
    EXPECT_EQ(pool.free_list, nullptr);
    EXPECT_EQ(created, 4);

    // The record given last comes back first: first, then taken[1], with no new records created.
    pool_give(&pool, taken[1]);
    pool_give(&pool, first);
    EXPECT_EQ(pool_take(&pool, 4, 24, &created, "test records", MSG_ERROR), first);
    EXPECT_EQ(pool_take(&pool, 4, 24, &created, "test records", MSG_ERROR), taken[1]);
    EXPECT_EQ(created, 4);

    // pool_grow puts the new records in front of the old list.
    pool_give(&pool, first);
    // Adds 2 records to the one on the list. The new pair is taken first, in address order, and
    // the old record after it.
    ASSERT_EQ(pool_grow(&pool, 2, 24, &created, "test records", MSG_ERROR), 1);
    EXPECT_EQ(created, 6);
    char* a = static_cast<char*>(pool_take(&pool, 4, 24, &created, "test records", MSG_ERROR));
    char* b = static_cast<char*>(pool_take(&pool, 4, 24, &created, "test records", MSG_ERROR));
    EXPECT_EQ(b, a + 24);
    EXPECT_EQ(pool_take(&pool, 4, 24, &created, "test records", MSG_ERROR), first);
}

TEST(MemoryTest, PoolRefillFallsBackToOneRecord) {
    RecordPool pool{};
    int32_t created = 0;
    // The batch size does not fit in an int32_t, so the refill makes a single record instead. The
    // list is then empty again, and the next take adds just one more.
    const int32_t too_many = 0x40000000;   // 16 GiB of 16-byte records
    void* record = pool_take(&pool, too_many, 16, &created, "test records", MSG_ERROR);
    EXPECT_NE(record, nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(pool.free_list, nullptr);
    EXPECT_NE(pool_take(&pool, too_many, 16, &created, "test records", MSG_ERROR), nullptr);
    EXPECT_EQ(created, 2);
}

TEST(MemoryTest, PoolGrowFailureReportsOrFailsQuietly) {
    RecordPool pool{};
    int32_t created = 0;
    // Called directly, pool_grow does not fall back to a smaller batch. It returns 0 without a
    // text and unwinds with one, and either way the pool and the count stay as they were.
    EXPECT_EQ(pool_grow(&pool, 0x40000000, 16, &created, nullptr, MSG_ERROR), 0);
    EXPECT_EQ(unwind_code([&] { pool_grow(&pool, 0x40000000, 16, &created, "test records", MSG_ERROR); }),
              MC_ALLOCATION_FAILED);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(pool.free_list, nullptr);
}

TEST(MemoryTest, UsageVectorReportsCountersAndLowersHighWaterMark) {
    // A peak before the first call must not be seen by the second.
    int32_t base = memory_counters.bytes_in_use;
    // Raises the high-water mark to at least base + 100016, the block with its overhead, and
    // leaves the bytes in use at base.
    release_block(allocate_block(100000, "peak", MSG_ERROR), "peak", MSG_ERROR);
    VariableRecord* first = memory_usage_vector(0, nullptr, nullptr);
    ASSERT_EQ(first->type, TYPE_INT32);
    ASSERT_TRUE(first->flags & VAR_ARRAY);
    ASSERT_TRUE(first->flags & VAR_TEMPORARY);
    ArrayDescriptor* d = first->value.array.descriptor;
    ASSERT_EQ(d->element_count, 5);
    int32_t v1[5];
    std::memcpy(v1, d->data, sizeof v1);
    // The vector's own storage is already counted, as its figures still match the counters after
    // the call.
    EXPECT_EQ(v1[0], memory_counters.bytes_in_use);
    EXPECT_EQ(v1[1], memory_counters.allocation_count);
    EXPECT_EQ(v1[2], memory_counters.release_count);
    EXPECT_EQ(v1[3], temporary_pool_operation(TEMPORARY_FREE_COUNT));
    EXPECT_GE(v1[4], base + 100016);
    EXPECT_EQ(memory_counters.high_water_mark, memory_counters.bytes_in_use);

    // Must come before the second call: with both vectors alive, v2[0] would be larger than v1[0].
    release_temporary(first);
    VariableRecord* second = memory_usage_vector(0, nullptr, nullptr);
    const int32_t* v2 = static_cast<const int32_t*>(second->value.array.descriptor->data);
    EXPECT_EQ(v2[0], v1[0]);
    // The first call lowered the mark to the bytes then in use, so the 100000-byte peak no longer
    // shows. The one release and one allocation since then account for the two + 1 checks.
    EXPECT_EQ(v2[4], v1[0]);
    EXPECT_EQ(v2[1], v1[1] + 1);
    EXPECT_EQ(v2[2], v1[2] + 1);
    release_temporary(second);
}

TEST(MemoryTest, MemoryReportLowersHighWaterMark) {
    release_block(allocate_block(50000, "peak", MSG_ERROR), "peak", MSG_ERROR);
    // Makes sure that there is a peak to lower; without one the check after the report would prove
    // nothing.
    EXPECT_GT(memory_counters.high_water_mark, memory_counters.bytes_in_use);
    print_memory_report();
    EXPECT_EQ(memory_counters.high_water_mark, memory_counters.bytes_in_use);
}

}  // namespace
