// The temporary pool: chunks, scopes and their marks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/runtime/console_output.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/recovery_point.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

using Capture = engine_test::RawCapture;
// A reference, not a copy: it names the helper's one shared buffer, so a test can read it or clear
// it in place while a Capture is alive.
std::string& captured = engine_test::raw_captured_output;

using engine_test::occurrences;

// Follows the chunk list to its null end. The tests compare against this count because a reset
// keeps the chunks it finds, so an earlier test may have left more than one.
int32_t chunk_count() {
    int32_t n = 0;
    for (TemporaryChunk* c = temporary_pool.chunks; c != nullptr; c = c->next) ++n;
    return n;
}

// A temporary owning an array of n 32-bit integers.
VariableRecord* array_temporary(int32_t n) {
    // create_array adds the descriptor and the array flags but leaves the type alone, so the type
    // is set by hand, and the element size of 4 has to be passed to match it.
    VariableRecord* t = new_temporary();
    t->type = TYPE_INT32;
    create_array(1, &n, t, 4);
    return t;
}

// The members of a ring, newest first.
std::vector<VariableRecord*> ring_members(TemporaryNode* sentinel) {
    std::vector<VariableRecord*> members;
    // The ring is circular and the sentinel holds no value, so the walk stops on coming back to
    // it; an empty ring gives an empty vector. A pushed mark can be passed as well, since it
    // serves as the sentinel of the ring it saved.
    for (TemporaryNode* n = sentinel->next; n != sentinel; n = n->next) members.push_back(&n->variable);
    return members;
}

// Gives each test an empty scope and a byte count to return to. The reset must come before the
// count is read, or values left in the pool would become part of the baseline.
class TemporariesTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_temporary_pool();
        start_bytes = memory_counters.bytes_in_use;
    }
    void TearDown() override { reset_temporary_pool(); }
    int32_t start_bytes = 0;
};

// Every count here is a difference from free_before, because the number of free nodes at the start
// depends on how many chunks already exist.
TEST_F(TemporariesTest, NewTemporaryIsUndefinedAndNewestInScope) {
    int32_t free_before = temporary_pool_operation(TEMPORARY_FREE_COUNT);
    VariableRecord* a = new_temporary();
    VariableRecord* b = new_temporary();
    EXPECT_EQ(a->type, TYPE_UNDEFINED);
    EXPECT_EQ(a->flags, VAR_TEMPORARY);
    EXPECT_EQ(ring_members(&temporary_pool.ring), (std::vector<VariableRecord*>{b, a}));
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before - 2);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 2);

    // Releases the older of the two, so the node is unlinked from behind b and b keeps its place
    // in the ring.
    release_temporary(a);
    EXPECT_EQ(ring_members(&temporary_pool.ring), (std::vector<VariableRecord*>{b}));
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), free_before - 1);
    // The node released last is the next one handed out.
    EXPECT_EQ(new_temporary(), a);
}

TEST_F(TemporariesTest, ReleaseFreesTheValueRecycleKeepsIt) {
    VariableRecord* t = array_temporary(100);
    EXPECT_GT(memory_counters.bytes_in_use, start_bytes);
    release_temporary(t);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
    EXPECT_EQ(t->type, TYPE_UNDEFINED);
    EXPECT_EQ(t->flags, VAR_TEMPORARY);

    VariableRecord* u = array_temporary(10);
    // The plain struct copy keeps the descriptor pointer. Recycling returns the node without
    // freeing the array, so from then on this copy is what still leads to the memory.
    VariableRecord kept = *u;
    recycle_temporary_node(u);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);
    EXPECT_GT(memory_counters.bytes_in_use, start_bytes);
    // The copy lives on the stack and is not a node of the pool, so it must not carry the
    // temporary bit when it is freed like a named variable.
    kept.flags &= ~VAR_TEMPORARY;
    free_variable_value(&kept);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

// Traced with one chunk of N nodes: N + 1 requests add a second chunk and leave 2N - (N + 1) = N -
// 1 free. The reset then brings all 2N back, since it collects the nodes in use and gives no chunk
// away.
TEST_F(TemporariesTest, ChunksGrowBy140AndResetCountsThemAll) {
    int32_t chunks = chunk_count();
    ASSERT_GE(chunks, 1);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), TEMPORARY_CHUNK_NODES * chunks);

    // Taking one more than the free nodes adds exactly one chunk.
    int32_t wanted = TEMPORARY_CHUNK_NODES * chunks + 1;
    for (int32_t i = 0; i < wanted; ++i) new_temporary();
    EXPECT_EQ(chunk_count(), chunks + 1);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), TEMPORARY_CHUNK_NODES - 1);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), wanted);

    reset_temporary_pool();
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_FREE_COUNT), TEMPORARY_CHUNK_NODES * (chunks + 1));
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);
    EXPECT_EQ(temporary_pool.saved_marks, nullptr);
}

TEST_F(TemporariesTest, ScratchArrayIsAByteTemporaryOfTheScope) {
    VariableRecord* node = nullptr;
    // Ten elements of 8 bytes: the descriptor keeps the count of 10 and the 80 data bytes,
    // although the type says byte. The type therefore does not tell the element size of a scratch
    // array.
    void* data = scratch_array(&node, 10, 8);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type, TYPE_BYTE);
    EXPECT_EQ(node->flags, VAR_TEMPORARY | VAR_ARRAY | VAR_DYNAMIC);
    ArrayDescriptor* d = node->value.array.descriptor;
    EXPECT_EQ(d->data, data);
    EXPECT_EQ(d->element_count, 10);
    EXPECT_EQ(d->data_bytes, 80);
    EXPECT_EQ(d->dimension_count, 1);
    // The operation returns how many temporaries it released, and it frees their values too, as
    // the byte count confirms.
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_RELEASE_CURRENT), 1);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

TEST_F(TemporariesTest, ClosingAScopeWithForgottenTemporariesWarnsOnceAndFreesThem) {
    VariableRecord* outer = new_temporary();
    TemporaryNode mark{};
    // Pushing moves the current ring into the mark and starts an empty one. The outer temporary
    // still exists but no longer counts as current. The mark is a local, so it must outlive its
    // scope.
    push_temporary_mark(&mark);
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);
    for (int i = 0; i < 3; ++i) array_temporary(50);
    EXPECT_GT(memory_counters.bytes_in_use, start_bytes);

    // Capturing starts just before the close, so that the text searched comes from closing the
    // scope.
    Capture capture;
    release_to_temporary_mark(&mark);
    EXPECT_EQ(occurrences(captured, message_text(MC_TEMPORARIES_LEFT)), 1) << captured;
    // The outer temporary is undefined and owns no memory, so the baseline is reached exactly once
    // the three arrays are gone.
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
    EXPECT_EQ(ring_members(&temporary_pool.ring), (std::vector<VariableRecord*>{outer}));
    EXPECT_EQ(temporary_pool.saved_marks, nullptr);

    // A clean scope closes silently.
    captured.clear();
    // A closed mark can be pushed again; nothing of its first use has to be reset by hand.
    push_temporary_mark(&mark);
    release_temporary(new_temporary());
    release_to_temporary_mark(&mark);
    EXPECT_EQ(captured, "");
    EXPECT_EQ(ring_members(&temporary_pool.ring), (std::vector<VariableRecord*>{outer}));
}

TEST_F(TemporariesTest, ClosingToAnOuterMarkClosesInnerScopesWithOneWarning) {
    VariableRecord* outer = new_temporary();
    TemporaryNode outer_mark{}, inner_mark{};
    push_temporary_mark(&outer_mark);
    VariableRecord* middle = array_temporary(5);
    push_temporary_mark(&inner_mark);
    // Each mark holds the ring that was current when it was pushed: the inner one holds middle,
    // the outer one holds outer.
    EXPECT_EQ(ring_members(&inner_mark), (std::vector<VariableRecord*>{middle}));
    EXPECT_EQ(ring_members(&outer_mark), (std::vector<VariableRecord*>{outer}));
    array_temporary(5);

    Capture capture;
    // Closing the outer mark without closing the inner one first unwinds both levels, freeing
    // middle and the unnamed array, yet the message appears once.
    release_to_temporary_mark(&outer_mark);
    EXPECT_EQ(occurrences(captured, message_text(MC_TEMPORARIES_LEFT)), 1) << captured;
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
    EXPECT_EQ(ring_members(&temporary_pool.ring), (std::vector<VariableRecord*>{outer}));
    EXPECT_EQ(temporary_pool.saved_marks, nullptr);

    // A forgotten node is abandoned alone in its own ring: releasing it late
    // disturbs no scope.
    release_temporary(middle);
    EXPECT_EQ(ring_members(&temporary_pool.ring), (std::vector<VariableRecord*>{outer}));
}

TEST_F(TemporariesTest, ResultMovedBehindTheMarkLandsInTheCallersScope) {
    VariableRecord* caller_temp = new_temporary();
    TemporaryNode frame_mark{};
    push_temporary_mark(&frame_mark);
    VariableRecord* scratch = array_temporary(8);
    VariableRecord* result = array_temporary(4);
    // While the mark is pushed it is the sentinel of the caller's ring, so linking the result
    // right behind it makes it the caller's newest temporary. The scope can then close without
    // freeing it.
    move_temporary_after(result, &frame_mark);
    // Has to happen before the close; a scratch value still in the scope would bring the warning.
    release_temporary(scratch);

    Capture capture;
    release_to_temporary_mark(&frame_mark);
    EXPECT_EQ(captured, "");
    EXPECT_EQ(ring_members(&temporary_pool.ring), (std::vector<VariableRecord*>{result, caller_temp}));
    EXPECT_EQ(result->flags, VAR_TEMPORARY | VAR_ARRAY | VAR_DYNAMIC);

    EXPECT_EQ(temporary_pool_operation(TEMPORARY_RELEASE_CURRENT), 2);
    EXPECT_EQ(memory_counters.bytes_in_use, start_bytes);
}

// With a mark that was never pushed, the search uses up the whole stack of marks. The pool ends
// with no saved marks and an empty current scope, even though a temporary existed before the first
// push.
TEST_F(TemporariesTest, MarkMissingFromTheStackLeavesAnEmptyScope) {
    TemporaryNode pushed{}, never_pushed{};
    new_temporary();
    push_temporary_mark(&pushed);
    new_temporary();
    Capture capture;
    release_to_temporary_mark(&never_pushed);
    EXPECT_EQ(occurrences(captured, message_text(MC_TEMPORARIES_LEFT)), 1) << captured;
    EXPECT_EQ(temporary_pool_operation(TEMPORARY_CURRENT_COUNT), 0);
    EXPECT_EQ(temporary_pool.saved_marks, nullptr);
}

}  // namespace
