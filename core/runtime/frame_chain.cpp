// The frame chain and the operand stack: their state, the walk to a frame
// at a level, and the growth of the current frame.
#include "core/runtime/frame_chain.h"

#include <algorithm>
#include <cstring>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"

VariableRecord* operand_stack_storage[OPERAND_STACK_SIZE + 2] = {};
VariableRecord** operand_stack_top = operand_stack_storage;

CallFrame* current_frame = nullptr;
// Has to follow the frame when grow_frame_stack moves it, as current_frame does.
CallFrame* main_level_frame = nullptr;
int32_t frame_stack_depth = 0;
CallFrame* unwind_target_frame = nullptr;
int32_t command_buffer_used = 0;

namespace {

// Saved marks are chained through the first word of their variable's value. A reference is
// returned so that relink_moved_mark can rewrite the link as well as read it.
TemporaryNode*& older_mark(TemporaryNode* mark) {
    return reinterpret_cast<TemporaryNode*&>(mark->variable.value.words[0]);
}

}  // namespace

RoutineHeader* frame_routine_at_depth(int32_t depth) {
    // The compiler asks for depths 0, 1, 2, ... in turn (is a routine active
    // anywhere?): a request for the depth after the last one, with the frame
    // stack unchanged, goes on from the last frame, so that a scan of a deep
    // recursion takes one step per frame rather than a walk from the top.
    static CallFrame* scan_top = nullptr;
    static int32_t scan_stack_depth = -1;
    static int32_t scan_depth = -1;
    static CallFrame* scan_frame = nullptr;
    CallFrame* frame = current_frame;
    int32_t steps = depth;
    // After a call for depth 2, a call for depth 3 takes one step from scan_frame. Depth 0, a
    // skipped depth or a changed stack starts again from current_frame.
    if (depth > 0 && depth == scan_depth + 1 && scan_top == current_frame && scan_stack_depth == frame_stack_depth &&
        scan_frame != nullptr) {
        frame = scan_frame;
        steps = 1;
    }
    while (frame != nullptr && steps > 0) {
        frame = frame->caller;
        --steps;
    }
    scan_top = current_frame;
    scan_stack_depth = frame_stack_depth;
    scan_depth = depth;
    scan_frame = frame;
    return frame ? frame->routine : nullptr;
}

int32_t frame_parameter_count(const CallFrame* frame) {
    return frame->routine ? frame->routine->parameter_count : 0;
}

uint8_t* new_frame_block(int64_t size) {
    // The size is tested while still 64 bits wide, before the cast below could cut it.
    if (size > INT32_MAX - 64) raise_message(MC_ALLOCATION_FAILED, MSG_ERROR, "call frame");
    uint8_t* block = static_cast<uint8_t*>(
        allocate_block(static_cast<int32_t>(size), "call frame", MSG_ERROR));
    *reinterpret_cast<uint8_t**>(block) = block + size;
    return block;
}

// moved is a byte copy of old; whatever linked to old links to moved.
void relink_moved_mark(TemporaryNode* old, TemporaryNode* moved) {
    // Tells whether the old mark was in the saved chain, at its head or further down.
    bool saved = false;
    if (temporary_pool.saved_marks == old) {
        temporary_pool.saved_marks = moved;
        saved = true;
    } else {
        for (TemporaryNode* mark = temporary_pool.saved_marks; mark; mark = older_mark(mark)) {
            if (older_mark(mark) == old) {
                older_mark(mark) = moved;
                saved = true;
                break;
            }
        }
    }
    // An unsaved mark or an empty ring gets a fresh ring of its own, because the copied links
    // could still point at the old mark.
    if (!saved || old->next == old || old->next == nullptr) {
        moved->next = moved;
        moved->previous = moved;
        return;
    }
    // The neighbours still point at the old mark; the copy's own links are already right.
    moved->next->previous = moved;
    moved->previous->next = moved;
}

// Positive levels count from the outermost frame, 0 is the current one, and negative levels step
// toward the callers. At depth 5, level 2 walks 3 frames and level -2 walks 2; 9 walks none and -9
// stops after 4. INT32_MIN is handled apart because its negation overflows.
CallFrame* frame_at_level(int32_t level) {
    CallFrame* frame = current_frame;
    if (frame == nullptr) return nullptr;
    int32_t n = frame_stack_depth;
    int32_t walks = 0;
    if (level > 0) walks = n - std::min(n, level);
    else if (level < 0) walks = level == INT32_MIN ? n - 1 : std::min(-level, n - 1);
    while (walks-- > 0 && frame->caller != nullptr) frame = frame->caller;
    return frame;
}

// Moves the current frame to a new block of the given size. On failure current_frame is unchanged,
// which is how add_frame_local notices. After success, pointers into the old locals must be
// fetched again.
void grow_frame_stack(int32_t size) {
    CallFrame* frame = current_frame;
    if (frame == nullptr) return;
    int32_t parameter_count = frame_parameter_count(frame);
    int64_t used = FRAME_BLOCK_HEAD + frame_head_bytes(parameter_count) +
                   static_cast<int64_t>(frame->local_count) * VARIABLE_SLOT_SIZE;
    if (size < 0 || used + FRAME_GROW_SPARE > size) {
        raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "frame block too small");
        return;
    }
    uint8_t* block = static_cast<uint8_t*>(allocate_block(size, "call frame", MSG_CONTINUE));
    if (block == nullptr) return;
    *reinterpret_cast<uint8_t**>(block) = block + size;
    CallFrame* moved = reinterpret_cast<CallFrame*>(block + FRAME_BLOCK_HEAD);
    std::memcpy(moved, frame, sizeof(CallFrame) + static_cast<size_t>(parameter_count) * sizeof(VariableRecord*));
    moved->locals = locals_of_frame_at(reinterpret_cast<uint8_t*>(moved), parameter_count);
    std::memcpy(moved->locals, frame->locals, static_cast<size_t>(frame->local_count) * sizeof(VariableRecord));
    moved->frame_block = block;

    VariableRecord* old_begin = frame->locals;
    VariableRecord* old_end = frame_locals_end(frame);
    // Shifts a pointer into the old locals to the same index in the new ones, so the fourth local
    // stays the fourth; pointers elsewhere are kept.
    auto follow = [&](VariableRecord* p) {
        return (p >= old_begin && p < old_end) ? moved->locals + (p - old_begin) : p;
    };
    for (int32_t i = 0; i < parameter_count; ++i) moved->parameters[i] = follow(moved->parameters[i]);
    moved->catch_variable = follow(moved->catch_variable);
    for (ExecuteContext* context = moved->executions; context; context = context->next)
        if (context->frame == frame) context->frame = moved;
    relink_moved_mark(&frame->temporary_mark, &moved->temporary_mark);

    // Asked before current_frame changes. The old block is released last, since the old frame is
    // read up to then, and just when this frame opened it.
    bool was_opener = frame_opened_block(frame);
    uint8_t* old_block = frame->frame_block;
    current_frame = moved;
    if (frame == main_level_frame) main_level_frame = moved;
    if (was_opener) release_block(old_block, "call frame", MSG_CONTINUE);
}

// Appends a zeroed local to the current frame, growing its block when full. Null means no frame or
// no growth.
VariableRecord* add_frame_local() {
    CallFrame* frame = current_frame;
    if (frame == nullptr) return nullptr;
    uint8_t* needed_end = reinterpret_cast<uint8_t*>(frame_locals_end(frame) + 1);
    if (needed_end > frame_block_end(frame->frame_block)) {
        int64_t size = static_cast<int64_t>(frame_block_end(frame->frame_block) - frame->frame_block);
        int64_t wanted = frame_space(frame->local_count + 1, frame_parameter_count(frame)) +
                         FRAME_BLOCK_SPARE + FRAME_BLOCK_HEAD;
        // Doubling keeps repeated additions from moving the frame each time; wanted takes over
        // when twice the old size is still too small.
        size = std::max(size * 2, wanted);
        if (size > INT32_MAX / 2) return nullptr;
        CallFrame* before = frame;
        grow_frame_stack(static_cast<int32_t>(size));
        frame = current_frame;
        if (frame == before) return nullptr;
    }
    VariableRecord* local = &frame->locals[frame->local_count++];
    std::memset(static_cast<void*>(local), 0, sizeof *local);
    return local;
}
