// The numbered handle tree.
#include "core/runtime/handles.h"

#include <cstring>

#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/messages.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/value_walker.h"
#include "core/runtime/variables.h"
#include "core/runtime/code_strings.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

// Keeps user-visible handles in two structures at once: a hash table that finds an entry by its
// number, and a tree of parent, first-child and sibling links under a hidden root. handle_new
// takes a zeroed record from the pool, numbers it and links it; handle_free takes it out of both
// structures and gives the record back. The root lives inside the table, is never hashed and is
// never freed. The walks over values go through the hash table, so they reach handles at any depth
// without following the tree.
HandleTable handle_table;

namespace {

constexpr const char* HANDLE_RECORD_TEXT = "handle";

HandleEntry* root() { return &handle_table.root; }

// The record comes back zeroed, so its links are null and its value is undefined before it is
// numbered. The count raised here is lowered again by give_record.
HandleEntry* take_record() {
    auto* entry = static_cast<HandleEntry*>(pool_take(&handle_table.pool, HANDLE_POOL_GROWTH,
                                                      static_cast<int32_t>(sizeof(HandleEntry)),
                                                      &handle_table.pool_size, HANDLE_RECORD_TEXT,
                                                      MSG_ERROR));
    std::memset(static_cast<void*>(entry), 0, sizeof(HandleEntry));
    ++handle_table.records_in_use;
    return entry;
}

// The value is freed when it owns memory and the record goes back to the pool.
void give_record(HandleEntry* entry) {
    // The value is copied out and the record returned and counted before any memory is freed. If
    // freeing the value unwinds, the pool and its counter already agree.
    VariableRecord value = entry->value;
    entry->value = VariableRecord{};
    pool_give(&handle_table.pool, entry);
    --handle_table.records_in_use;
    if (value.flags & VAR_DYNAMIC) free_variable_value(&value);
}

// Frees one entry whose children are gone: unhashed, its value freed.
void free_childless(HandleEntry* entry) {
    // The tree links are left alone here, so the caller must already have taken the entry out of
    // its parent's list.
    handle_unhash(entry->number);
    give_record(entry);
}

template <typename Visit> void for_each_handle(Visit visit) { handle_table.numbers.for_each(visit); }

}  // namespace

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------
HandleEntry* handle_hash(HandleEntry* entry, uint32_t number) {
    // The number alone picks the operation: entry is ignored for a lookup, and must not be null
    // when number is 0.
    if (number != 0) return handle_table.numbers.find(number);
    handle_table.numbers.insert_numbered(entry);
    return entry;
}

HandleEntry* handle_find(uint32_t number, bool report) {
    // Number 0 is stopped here, because handle_hash would take it as a request to insert the null
    // entry.
    HandleEntry* entry = number != 0 ? handle_hash(nullptr, number) : nullptr;
    if (entry == nullptr && report) raise_message(MC_NO_SUCH_HANDLE, MSG_ERROR, static_cast<int>(number));
    return entry;
}

// The order of arguments matters little to the table, but the entry is numbered before it is
// linked, so a node in the tree always has its number.
HandleEntry* handle_new(HandleEntry* reference, int32_t position) {
    HandleEntry* entry = take_record();
    handle_hash(entry, 0);
    handle_link(reference, entry, position);
    return entry;
}

void handle_link(HandleEntry* reference, HandleEntry* entry, int32_t position) {
    if (reference == nullptr) {
        reference = root();
        // The root has no siblings, so a new sibling of nothing becomes the first top-level
        // handle. A last child of nothing is appended to the top level.
        if (position == HANDLE_NEXT_SIBLING) position = HANDLE_FIRST_CHILD;
    }
    if (position == HANDLE_NEXT_SIBLING) {
        entry->parent = reference->parent != nullptr ? reference->parent : root();
        entry->next_sibling = reference->next_sibling;
        reference->next_sibling = entry;
        return;
    }
    entry->parent = reference;
    // A parent without children takes this path for a last child too, which lets the search below
    // start from a node that exists. With children A and B, adding C gives C, A, B as first child,
    // A, B, C as last child, and A, C, B as next sibling of A.
    if (position == HANDLE_FIRST_CHILD || reference->first_child == nullptr) {
        entry->next_sibling = reference->first_child;
        reference->first_child = entry;
        return;
    }
    HandleEntry* last = reference->first_child;
    while (last->next_sibling != nullptr) last = last->next_sibling;
    last->next_sibling = entry;
    entry->next_sibling = nullptr;
}

void handle_unlink(HandleEntry* entry) {
    HandleEntry* parent = entry->parent != nullptr ? entry->parent : root();
    // link is the address of the pointer that leads to the current node, so removing the first
    // child needs no special case. The entry's parent field keeps its old value.
    for (HandleEntry** link = &parent->first_child; *link != nullptr; link = &(*link)->next_sibling) {
        if (*link == entry) {
            *link = entry->next_sibling;
            break;
        }
    }
    entry->next_sibling = nullptr;
}

void handle_free(HandleEntry* entry, bool inner) {
    // The descendants go first, leaves before their parents; the walk keeps
    // no stack of its own, so a deep tree is freed like a flat one.
    HandleEntry* node = entry->first_child;
    // Goes down to a leaf, frees it, then moves to its sibling or back up to its parent, which has
    // become a leaf by then. If A has children B and C, and B has child D, the order is D, B, C,
    // and A is freed after the loop. The links are read before the node is freed, since its record
    // may not be used afterwards.
    while (node != nullptr) {
        if (node->first_child != nullptr) {
            node = node->first_child;
            continue;
        }
        HandleEntry* parent = node->parent;
        HandleEntry* next = node->next_sibling;
        parent->first_child = next;   // node is always its parent's first child here
        free_childless(node);
        node = next != nullptr ? next : (parent == entry ? nullptr : parent);
    }
    entry->first_child = nullptr;
    handle_unhash(entry->number);
    if (!inner) handle_unlink(entry);
    give_record(entry);
}

void handle_unhash(uint32_t number) {
    if (handle_table.numbers.remove(number)) return;
    raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "handle table: a number is missing from its bucket");
}

// Each pass must unlink the top handle for the loop to end, which is why inner is passed as 0. The
// numbering state is cleared last, when no numbered entry remains.
void handle_reset() {
    while (HandleEntry* top = handle_table.root.first_child) handle_free(top, 0);
    handle_table.numbers.counter = 0;
    handle_table.numbers.wrapped = 0;
}


void visit_handle_values(uint32_t kind_mask, HeapRefCallback callback) {
    for_each_handle([&](HandleEntry* entry) {
        // The type is checked against TYPE_COUNT before it indexes the mask table.
        const uint8_t type = entry->value.type;
        if (type < TYPE_COUNT && (heap_holder_mask[type] & kind_mask) != 0)
            walk_heap_refs(kind_mask, &entry->value, callback);
    });
}

// The handles' part of the walk over every holder of values.
void visit_handle_holders(ValueHolderVisitor visitor, void* user) {
    for_each_handle([&](HandleEntry* entry) {
        if (entry->value.type != TYPE_UNDEFINED) visitor(&entry->value, nullptr, user);
    });
}

void handle_statistics() {
    reset_pager();
    const int32_t flags = OUT_PAGED | OUT_END_LINE;
    const int32_t free_records = handle_table.pool_size - handle_table.records_in_use;
    print_formatted(flags, "Handle records: %d free of %d", static_cast<int>(free_records),
                    static_cast<int>(handle_table.pool_size));
    const ChainStatistics chains = handle_table.numbers.statistics();
    if (output_cancelled()) return;
    print_formatted(flags, "Handles: %d", static_cast<int>(chains.entries));
    print_formatted(flags, "Chain lengths: shortest %d, longest %d", static_cast<int>(chains.shortest),
                    static_cast<int>(chains.longest));
    // The percentage is cut to a whole number: 400 empty buckets of 421 give 40000 / 421, printed
    // as 95.
    print_formatted(flags, "Empty buckets: %d of %d (%d%%)", static_cast<int>(chains.empty),
                    static_cast<int>(HANDLE_BUCKET_COUNT),
                    static_cast<int>(chains.empty * 100 / HANDLE_BUCKET_COUNT));
    // With at least one entry some bucket is not empty, so the divisor cannot be zero.
    if (chains.entries > 0)
        print_formatted(flags, "Average length of the non-empty chains: %.2f",
                        static_cast<double>(chains.entries) / (HANDLE_BUCKET_COUNT - chains.empty));
    handle_table.numbers.for_each_length_run([&](int32_t first, int32_t last, int32_t length) {
        if (output_cancelled()) return false;
        if (first == last)
            print_formatted(flags, "Bucket %d: length %d", static_cast<int>(first), static_cast<int>(length));
        else
            print_formatted(flags, "Buckets %d to %d: length %d", static_cast<int>(first),
                            static_cast<int>(last), static_cast<int>(length));
        return true;
    });
}
