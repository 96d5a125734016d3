// Temporaries: variable records taken from a pool of nodes that belong to
// the scope of the current call and are released with it.
#pragma once

#include <cstdint>

#include "include/types.h"

// A pool node: the variable record followed by the ring links. A free node
// has type TYPE_UNDEFINED and flags VAR_TEMPORARY. A node pointer and the pointer to its
// variable are the same address.
struct TemporaryNode {
    VariableRecord variable;
    TemporaryNode* next;
    TemporaryNode* previous;
};
static_assert(offsetof(TemporaryNode, variable) == 0);

constexpr int32_t TEMPORARY_CHUNK_NODES = 140;

struct TemporaryChunk {
    TemporaryChunk* next;
    void* spare;
    TemporaryNode nodes[TEMPORARY_CHUNK_NODES];
};

// The pool. The current scope is a circular ring through the sentinel,
// newest temporary first. Saved scopes are kept by their marks: while a
// scope is saved, the mark is the sentinel of that scope's ring and the
// first word of its value field links to the next older mark.
struct TemporaryPool {
    TemporaryNode* free_list;   // singly linked through next
    int32_t free_count;
    TemporaryChunk* chunks;     // newest first; null until the first use
    TemporaryNode ring;         // sentinel of the current scope
    TemporaryNode* saved_marks; // the newest saved scope, or null
};
extern TemporaryPool temporary_pool;

inline TemporaryNode* temporary_node(VariableRecord* variable) {
    return reinterpret_cast<TemporaryNode*>(variable);
}

// The slow parts of the pool: makes the free list non-empty (the first use,
// or a new chunk) and returns its first node; frees the value of a temporary
// that owns memory, then returns its node to the pool.
TemporaryNode* grow_temporary_pool();
void release_dynamic_temporary(VariableRecord* temporary);

// A fresh temporary (type TYPE_UNDEFINED, flags VAR_TEMPORARY), newest in the current scope.
// Inline: the executor takes one for nearly every scalar operation.
inline VariableRecord* new_temporary() {
    TemporaryNode* node = temporary_pool.free_list;
    if (node == nullptr) node = grow_temporary_pool();
    temporary_pool.free_list = node->next;
    temporary_pool.free_count--;
    node->variable.type = TYPE_UNDEFINED;
    node->variable.flags = VAR_TEMPORARY;
    TemporaryNode* ring = &temporary_pool.ring;
    node->previous = ring;
    node->next = ring->next;
    ring->next->previous = node;
    ring->next = node;
    return reinterpret_cast<VariableRecord*>(node);   // the record starts the node
}

// Returns the node to the pool without freeing the value (the value moved on).
// (A temporary's record is the start of its node; inlined into code that
// also handles records of other kinds, the compiler cannot see that.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
inline void recycle_temporary_node(VariableRecord* temporary) {
    if (temporary == nullptr) return;
    TemporaryNode* node = temporary_node(temporary);
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->variable.type = TYPE_UNDEFINED;
    node->variable.flags = VAR_TEMPORARY;
    node->previous = nullptr;
    node->next = temporary_pool.free_list;
    temporary_pool.free_list = node;
    temporary_pool.free_count++;
}
#pragma GCC diagnostic pop

// Frees the value when it owns memory and returns the node to the pool.
inline void release_temporary(VariableRecord* temporary) {
    if (temporary == nullptr) return;
    if (temporary->flags & VAR_DYNAMIC)
        release_dynamic_temporary(temporary);
    else
        recycle_temporary_node(temporary);
}
// Releases the variable when it is a temporary (null is ignored).
inline void release_if_temporary(VariableRecord* variable) {
    if (variable != nullptr && is_temporary(variable)) release_temporary(variable);
}
// Releases a converted copy: when it is a temporary other than the original.
inline void release_if_temporary(VariableRecord* converted, const VariableRecord* original) {
    if (converted != original) release_if_temporary(converted);
}

// A TYPE_BYTE temporary holding a one-dimensional array of count elements of
// element_size bytes (not cleared); stores it through node, returns the data.
void* scratch_array(VariableRecord** node, int32_t count, int32_t element_size);

// Saves the current scope in the mark and starts an empty one.
void push_temporary_mark(TemporaryNode* mark);
// Closes scopes back to the mark, releasing whatever they left behind.
void release_to_temporary_mark(TemporaryNode* mark);
// Frees the values of a closed scope's leftovers (warning MC_TEMPORARIES_LEFT once per warned flag).
void free_scope_temporaries(TemporaryNode* sentinel, int32_t* warned);
// Moves a temporary out of its ring to just behind another node (a mark).
inline void move_temporary_after(VariableRecord* temporary, TemporaryNode* after) {
    TemporaryNode* node = temporary_node(temporary);
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->previous = after;
    node->next = after->next;
    after->next->previous = node;
    after->next = node;
}

// The temporary scope of a routine call: opened when its frame becomes
// current (push_temporary_mark) and closed at its return
// (release_to_temporary_mark). Every call does both, so the common cases
// are inline: the pool in use, and at the close nothing left in the
// current scope and no scope opened inside the call still open.
inline TemporaryNode*& older_temporary_mark(TemporaryNode* mark) {
    return reinterpret_cast<TemporaryNode*&>(mark->variable.value.words[0]);
}
// Opens a scope with the pool in use: the current scope's temporaries are
// saved in the mark and an empty scope becomes current.
inline void open_scope_in_use(TemporaryNode* mark) {
    TemporaryNode* ring = &temporary_pool.ring;
    mark->variable.type = TYPE_UNDEFINED;
    mark->variable.flags = 0;
    if (ring->next == ring) {
        mark->next = mark;
        mark->previous = mark;
    } else {
        mark->next = ring->next;
        mark->previous = ring->previous;
        mark->next->previous = mark;
        mark->previous->next = mark;
        ring->next = ring;
        ring->previous = ring;
    }
    older_temporary_mark(mark) = temporary_pool.saved_marks;
    temporary_pool.saved_marks = mark;
}
inline void open_call_scope(TemporaryNode* mark) {
    if (temporary_pool.chunks == nullptr) [[unlikely]] {
        push_temporary_mark(mark);
        return;
    }
    open_scope_in_use(mark);
}
// With the current scope empty and the mark the newest saved one: the
// temporaries saved in the mark are the current scope again (the mark
// itself is left as it is).
inline void reopen_saved_scope(TemporaryNode* mark) {
    TemporaryNode* ring = &temporary_pool.ring;
    if (mark->next != mark) {
        ring->next = mark->next;
        ring->previous = mark->previous;
        ring->next->previous = ring;
        ring->previous->next = ring;
    }
    temporary_pool.saved_marks = older_temporary_mark(mark);
}
inline void close_call_scope(TemporaryNode* mark) {
    TemporaryNode* ring = &temporary_pool.ring;
    if (ring->next != ring || temporary_pool.saved_marks != mark || mark == nullptr) [[unlikely]] {
        release_to_temporary_mark(mark);
        return;
    }
    reopen_saved_scope(mark);
    mark->next = mark;
    mark->previous = mark;
    older_temporary_mark(mark) = nullptr;
}
// Every node of every chunk back on the free list; no scopes. Values are not freed.
void reset_temporary_pool();

enum TemporaryPoolOperation : int32_t {
    TEMPORARY_FREE_COUNT = 1,       // the number of free nodes
    TEMPORARY_RELEASE_CURRENT = 2,  // release the current scope's temporaries; how many
    TEMPORARY_CURRENT_COUNT = 3,    // the number in the current scope
};
int32_t temporary_pool_operation(int32_t kind);
