// A table of records found by number: a fixed count of buckets (number modulo
// the count), each a chain through the records' next field in descending
// number order, and the counter that hands out numbers. Numbers are never 0;
// once the counter has wrapped, numbers still in use are skipped. The heap,
// the handle tree and the widget registry each keep one; the records are
// theirs (pooled), the table only links them.
//
// Entry needs a field next (Entry*) and the number field given as Number
// (any unsigned integer type; the counter wraps at its width).
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

// The chain lengths of a table, as the statistics listings print them.
struct ChainStatistics {
    int32_t bucket_count;
    int32_t entries;    // records found by walking every chain
    int32_t shortest;
    int32_t longest;
    int32_t empty;      // buckets with no record
};

template <typename Entry, auto Number, int32_t BucketCount>
struct NumberedTable {
    using NumberType = std::remove_cvref_t<decltype(std::declval<Entry&>().*Number)>;
    static_assert(std::is_unsigned_v<NumberType>);
    static constexpr int32_t bucket_count = BucketCount;

    Entry* buckets[BucketCount];
    NumberType counter;   // the last number handed out (0 at start)
    uint8_t wrapped;      // the counter has passed its largest value

    static int32_t bucket_of(NumberType number) {
        return static_cast<int32_t>(number % static_cast<NumberType>(BucketCount));
    }

    // The record of that number, or null (0 names none).
    Entry* find(NumberType number) const {
        if (number == 0) return nullptr;
        Entry* entry = buckets[bucket_of(number)];
        while (entry != nullptr && entry->*Number > number) entry = entry->next;
        return (entry != nullptr && entry->*Number == number) ? entry : nullptr;
    }

    // The chain slot that points at the record of that number, or null.
    Entry** find_slot(NumberType number) {
        Entry** slot = &buckets[bucket_of(number)];
        while (*slot != nullptr && (*slot)->*Number > number) slot = &(*slot)->next;
        return (*slot != nullptr && (*slot)->*Number == number) ? slot : nullptr;
    }

    // The next number of the counter that no record has.
    NumberType next_number() {
        for (;;) {
            NumberType number = ++counter;
            if (number == 0) {
                wrapped = 1;
                continue;
            }
            if (wrapped && find(number) != nullptr) continue;
            return number;
        }
    }

    // Links the record under its number (which must be free).
    void insert(Entry* entry) {
        const NumberType number = entry->*Number;
        Entry** slot = &buckets[bucket_of(number)];
        while (*slot != nullptr && (*slot)->*Number > number) slot = &(*slot)->next;
        entry->next = *slot;
        *slot = entry;
    }

    // Numbers the record with the next number and links it.
    void insert_numbered(Entry* entry) {
        entry->*Number = next_number();
        insert(entry);
    }

    // Unlinks the record of that number; false when there is none.
    bool remove(NumberType number) {
        Entry** slot = find_slot(number);
        if (slot == nullptr) return false;
        *slot = (*slot)->next;
        return true;
    }

    // Empties the table (the records are the owner's) and restarts the counter.
    void clear() {
        for (Entry*& bucket : buckets) bucket = nullptr;
        counter = 0;
        wrapped = 0;
    }

    // visit(entry) for every record, bucket by bucket. The visit may not
    // unlink records.
    template <typename Visit> void for_each(Visit visit) const {
        for (Entry* chain : buckets)
            for (Entry* entry = chain; entry != nullptr; entry = entry->next) visit(entry);
    }

    int32_t chain_length(int32_t bucket) const {
        int32_t length = 0;
        for (Entry* entry = buckets[bucket]; entry != nullptr; entry = entry->next) ++length;
        return length;
    }

    ChainStatistics statistics() const {
        ChainStatistics s{BucketCount, 0, 0, 0, 0};
        for (int32_t b = 0; b < BucketCount; ++b) {
            int32_t length = chain_length(b);
            s.entries += length;
            if (b == 0 || length < s.shortest) s.shortest = length;
            if (length > s.longest) s.longest = length;
            if (length == 0) ++s.empty;
        }
        return s;
    }

    // run(first, last, length) for every run of neighbouring buckets whose
    // chains have the same length, in bucket order; a run that answers
    // false ends the walk.
    template <typename Run> void for_each_length_run(Run run) const {
        int32_t first = 0;
        int32_t first_length = chain_length(0);
        for (int32_t b = 1; b <= BucketCount; ++b) {
            int32_t length = b < BucketCount ? chain_length(b) : -1;
            if (length == first_length) continue;
            if (!run(first, b - 1, first_length)) return;
            first = b;
            first_length = length;
        }
    }
};
