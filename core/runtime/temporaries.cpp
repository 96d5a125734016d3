// The temporary pool: chunks of nodes, the free list and the scope rings.
#include "core/runtime/temporaries.h"

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/variables.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"

// Hands out variable records from chunks of nodes and takes them back when a call's scope closes.
// A node is on the free list, in the ring of the current scope, or in the ring of a mark that
// holds a saved scope. Opening a scope moves the current ring onto a mark, and closing it frees
// the leftovers of newer scopes and moves the ring back. All of this works on the one shared pool,
// so marks must be closed in the reverse order of their opening.
TemporaryPool temporary_pool = {};

namespace {

TemporaryChunk first_chunk;

TemporaryNode* sentinel() { return &temporary_pool.ring; }

bool ring_empty(const TemporaryNode* ring) { return ring->next == ring; }

void make_empty_ring(TemporaryNode* ring) {
    ring->next = ring;
    ring->previous = ring;
}

// A zeroed pool has null ring links, which ring_empty would take for a ring with members, so the
// sentinel must be set up before a ring is examined.
void ensure_pool() {
    if (temporary_pool.chunks == nullptr) reset_temporary_pool();
}

// The node ends up alone in its own ring, so unlinking it a second time changes nothing.
void unlink_node(TemporaryNode* node) {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    make_empty_ring(node);
}

void mark_free(TemporaryNode* node) {
    node->variable.type = TYPE_UNDEFINED;
    node->variable.flags = VAR_TEMPORARY;
}

void push_free(TemporaryNode* node) {
    mark_free(node);
    node->previous = nullptr;
    node->next = temporary_pool.free_list;
    temporary_pool.free_list = node;
    temporary_pool.free_count++;
}

// Threads the nodes of a chunk onto the free list so that they are handed
// out in address order.
void thread_chunk(TemporaryChunk* chunk) {
    // Index 139 is pushed first and index 0 last, which leaves node 0 at the head; free_count
    // rises by 140.
    for (int32_t i = TEMPORARY_CHUNK_NODES - 1; i >= 0; --i) push_free(&chunk->nodes[i]);
}

void add_chunk() {
    TemporaryChunk* chunk = static_cast<TemporaryChunk*>(
        allocate_small(sizeof(TemporaryChunk), "temporary variables", MSG_ERROR));
    chunk->next = temporary_pool.chunks;
    chunk->spare = nullptr;
    temporary_pool.chunks = chunk;
    thread_chunk(chunk);
}

// Moves the members of one ring into another (empty) ring.
void move_ring(TemporaryNode* from, TemporaryNode* to) {
    // An empty ring's links point at its own sentinel, so copying them would tie the target to the
    // source.
    if (ring_empty(from)) {
        make_empty_ring(to);
        return;
    }
    to->next = from->next;
    to->previous = from->previous;
    to->next->previous = to;
    to->previous->next = to;
    make_empty_ring(from);
}

TemporaryNode*& older_mark(TemporaryNode* mark) { return older_temporary_mark(mark); }

}  // namespace

TemporaryNode* grow_temporary_pool() {
    if (temporary_pool.free_list == nullptr) {
        if (temporary_pool.chunks == nullptr)
            reset_temporary_pool();
        else
            add_chunk();
    }
    return temporary_pool.free_list;
}

void release_dynamic_temporary(VariableRecord* temporary) {
    TemporaryNode* node = temporary_node(temporary);
    unlink_node(node);
    // The node leaves its ring before its value is freed, and the guard puts it on the free list
    // even when freeing unwinds.
    ScopeGuard give_back_node([&] { push_free(node); });
    RecoveryScope scope("release_temporary");
    free_variable_value(temporary);
}

void* scratch_array(VariableRecord** node, int32_t count, int32_t element_size) {
    VariableRecord* temporary = new_temporary();
    *node = temporary;
    temporary->type = TYPE_BYTE;
    return create_array(1, &count, temporary, element_size)->data;
}

void push_temporary_mark(TemporaryNode* mark) {
    ensure_pool();
    mark->variable.type = TYPE_UNDEFINED;
    mark->variable.flags = 0;
    move_ring(sentinel(), mark);
    // The link lies in the mark's value field, which the ring move leaves alone.
    older_mark(mark) = temporary_pool.saved_marks;
    temporary_pool.saved_marks = mark;
}

void release_to_temporary_mark(TemporaryNode* mark) {
    ensure_pool();
    int32_t warned = 0;
    free_scope_temporaries(sentinel(), &warned);
    // With saved marks C, B, A from newest to oldest, closing B frees the current ring and C's,
    // then makes B's ring current and A the newest mark. A mark that is not in the list causes
    // every saved scope to be released.
    while (temporary_pool.saved_marks != nullptr && temporary_pool.saved_marks != mark) {
        TemporaryNode* top = temporary_pool.saved_marks;
        temporary_pool.saved_marks = older_mark(top);
        free_scope_temporaries(top, &warned);
    }
    if (temporary_pool.saved_marks == mark && mark != nullptr) {
        move_ring(mark, sentinel());
        temporary_pool.saved_marks = older_mark(mark);
        older_mark(mark) = nullptr;
    } else {
        make_empty_ring(sentinel());
    }
}

void free_scope_temporaries(TemporaryNode* sentinel_node, int32_t* warned) {
    if (ring_empty(sentinel_node)) return;
    if (*warned == 0) {
        raise_message(MC_TEMPORARIES_LEFT, MSG_CONTINUE);
        *warned = 1;
    }
    // Every value is freed even when one of them unwinds; the first unwind
    // is passed on afterwards.
    bool unwinding = false;
    UnwindSignal signal{0};
    TemporaryNode* node = sentinel_node->next;
    while (node != sentinel_node) {
        // Taken now because emptying the node's ring below overwrites its next link.
        TemporaryNode* next = node->next;
        if (node->variable.flags & VAR_DYNAMIC) {
            try {
                RecoveryScope scope("free_scope_temporaries");
                free_variable_value(&node->variable);
            } catch (UnwindSignal& caught) {
                if (!unwinding) signal = caught;
                unwinding = true;
            }
        }
        // The node is abandoned until the next reset; alone in its own ring,
        // a late release of it harms nothing.
        mark_free(node);
        make_empty_ring(node);
        node = next;
    }
    make_empty_ring(sentinel_node);
    if (unwinding) throw signal;
}

void reset_temporary_pool() {
    if (temporary_pool.chunks == nullptr) {
        first_chunk.next = nullptr;
        first_chunk.spare = nullptr;
        temporary_pool.chunks = &first_chunk;
    }
    // Must be cleared before threading, since nodes already on the list would otherwise be pushed
    // twice and form a loop.
    temporary_pool.free_list = nullptr;
    temporary_pool.free_count = 0;
    // Chunks run newest first, so the oldest is threaded last and its nodes are handed out first.
    for (TemporaryChunk* chunk = temporary_pool.chunks; chunk != nullptr; chunk = chunk->next)
        thread_chunk(chunk);
    temporary_pool.saved_marks = nullptr;
    make_empty_ring(sentinel());
}

int32_t temporary_pool_operation(int32_t kind) {
    ensure_pool();
    switch (kind) {
    case TEMPORARY_FREE_COUNT: return temporary_pool.free_count;
    case TEMPORARY_RELEASE_CURRENT: {
        int32_t count = 0;
        // Each release unlinks the newest node, which moves the loop on to the next one.
        while (!ring_empty(sentinel())) {
            release_temporary(&sentinel()->next->variable);
            ++count;
        }
        return count;
    }
    case TEMPORARY_CURRENT_COUNT: {
        int32_t count = 0;
        for (TemporaryNode* node = sentinel()->next; node != sentinel(); node = node->next) ++count;
        return count;
    }
    default: return 0;
    }
}
