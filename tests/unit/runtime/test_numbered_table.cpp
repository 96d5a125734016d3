// The numbered hash table of the heap, the handle tree and the widget registry.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "core/runtime/numbered_table.h"

namespace {

// The table links records through their own next member and finds the number through the member
// pointer given as a template argument. It allocates nothing here: the tests own the records,
// which must stay at their addresses while they are linked. The tests cover chain order, lookup
// and removal, the numbering after a wrap, and the statistics over the buckets.
struct Record {
    Record* next;
    uint32_t number;
};
using Table = NumberedTable<Record, &Record::number, 7>;

// A 16-bit number, so that the counter can be driven past its largest value.
struct SmallRecord {
    SmallRecord* next;
    uint16_t id;
};
using SmallTable = NumberedTable<SmallRecord, &SmallRecord::id, 5>;

// Walks one bucket from its head and returns the numbers in link order, which find alone would not
// reveal.
std::vector<uint32_t> chain(const Table& table, int32_t bucket) {
    std::vector<uint32_t> numbers;
    for (Record* r = table.buckets[bucket]; r != nullptr; r = r->next) numbers.push_back(r->number);
    return numbers;
}

TEST(NumberedTable, ChainsRunByDescendingNumber) {
    Table table{};
    // Sized once. Growing the vector after an insert could move the records and leave the table
    // with stale pointers.
    std::vector<Record> records(6);
    const uint32_t numbers[] = {8, 22, 1, 15, 29, 3};   // 8, 22, 1, 15, 29 share bucket 1
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].number = numbers[i];
        table.insert(&records[i]);
    }
    EXPECT_EQ(chain(table, 1), (std::vector<uint32_t>{29, 22, 15, 8, 1}));
    for (Record& r : records) EXPECT_EQ(table.find(r.number), &r);
    EXPECT_EQ(table.find(36), nullptr);   // bucket 1, between none
    EXPECT_EQ(table.find(0), nullptr);

    // The result tells whether a record was unlinked, so removing the same number twice gives true
    // and then false.
    EXPECT_TRUE(table.remove(15));
    EXPECT_FALSE(table.remove(15));
    EXPECT_EQ(chain(table, 1), (std::vector<uint32_t>{29, 22, 8, 1}));
    EXPECT_EQ(table.find(15), nullptr);

    int32_t visited = 0;
    table.for_each([&](Record*) { ++visited; });
    EXPECT_EQ(visited, 5);
}

TEST(NumberedTable, TheCounterSkipsZeroAndNumbersInUseAfterWrapping) {
    SmallTable table{};
    std::vector<SmallRecord> records(4);
    // The next number is 0xffff, the last before the wrap. After it the counter comes to 0, which
    // is skipped, so the second record gets 1 and wrapped is set.
    table.counter = 0xfffe;
    table.insert_numbered(&records[0]);
    EXPECT_EQ(records[0].id, 0xffff);
    EXPECT_EQ(table.wrapped, 0);
    table.insert_numbered(&records[1]);   // wraps past 0
    EXPECT_EQ(records[1].id, 1);
    EXPECT_EQ(table.wrapped, 1);
    // Placed by hand, without moving the counter. This makes 3 a number in use that lies ahead of
    // it.
    records[2].id = 3;
    table.insert(&records[2]);
    table.insert_numbered(&records[3]);   // 2 is free, then 3 is taken
    EXPECT_EQ(records[3].id, 2);
    // The counter stands at 2; 3 is taken by records[2], so the next free number is 4.
    EXPECT_EQ(table.next_number(), 4);
}

TEST(NumberedTable, ChainStatisticsAndLengthRuns) {
    Table table{};
    std::vector<Record> records(4);
    // With 7 buckets, 1 and 8 both leave remainder 1 and share a chain, while 2 and 6 are alone in
    // theirs. Buckets 0, 3, 4 and 5 stay empty.
    const uint32_t numbers[] = {1, 8, 2, 6};   // bucket lengths 0 2 1 0 0 0 1
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].number = numbers[i];
        table.insert(&records[i]);
    }
    ChainStatistics s = table.statistics();
    EXPECT_EQ(s.bucket_count, 7);
    EXPECT_EQ(s.entries, 4);
    EXPECT_EQ(s.shortest, 0);
    EXPECT_EQ(s.longest, 2);
    EXPECT_EQ(s.empty, 4);

    std::vector<std::tuple<int32_t, int32_t, int32_t>> runs;
    // Neighbouring buckets of equal length are reported as one run with inclusive ends, so the
    // empty buckets 3 to 5 arrive as {3, 5, 0}. Returning true asks for the next run.
    table.for_each_length_run([&](int32_t first, int32_t last, int32_t length) {
        runs.emplace_back(first, last, length);
        return true;
    });
    EXPECT_EQ(runs, (std::vector<std::tuple<int32_t, int32_t, int32_t>>{
                        {0, 0, 0}, {1, 1, 2}, {2, 2, 1}, {3, 5, 0}, {6, 6, 1}}));
    runs.clear();
    table.for_each_length_run([&](int32_t first, int32_t last, int32_t length) {
        runs.emplace_back(first, last, length);
        // After the second run the size is 2, the callback returns false and the walk ends early.
        return runs.size() < 2;
    });
    EXPECT_EQ(runs.size(), 2u);

    // Empties the chains and restarts the numbering; the records themselves still belong to the
    // vector.
    table.clear();
    EXPECT_EQ(table.statistics().entries, 0);
    EXPECT_EQ(table.counter, 0u);
}

}  // namespace
