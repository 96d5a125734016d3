// The common user-routine call from code and its return, inline, for the
// executor's call sites with a plan (core/vm/frames.h): what enter_routine
// and return_from_routine do for them, with nothing called out in the
// common case. Each declines (null) before it changes anything when the
// call or return needs more (the depth limit, a new frame block, FOR caches
// to save or restore, executed strings open, values to free, temporaries
// left over), and the general function does the whole work instead; an
// argument whose binding allocates (or an undefined one) and those after it
// bind the general way into the frame being built.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/runtime/frame_chain.h"
#include "core/runtime/routine_records.h"
#include "core/runtime/temporaries.h"
#include "core/vm/arguments.h"
#include "core/vm/frames.h"

namespace planned_calls {

inline uint8_t* align8(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t{7});
}

// Sets every field of a frame being built but its temporary mark (set when
// its scope opens) and its parameter pointers: a field added to the record
// must be set here too.
[[gnu::always_inline]] inline void write_frame_head(CallFrame* frame, RoutineHeader* routine, VariableRecord* locals,
                                                    CallFrame* caller, VariableRecord** stack_base, uint8_t* block,
                                                    int32_t local_count, int32_t argument_count, int32_t tag_depth,
                                                    int32_t cleanup_level) {
    static_assert(sizeof(CallFrame) == 208, "set the new field of CallFrame in write_frame_head");
    frame->routine = routine;
    frame->locals = locals;
    frame->statement = frame_placeholder_statement;
    frame->caller = caller;
    frame->stack_base = stack_base;
    frame->frame_block = block;
    frame->call_return_pc = nullptr;
    frame->local_count = local_count;
    frame->command_buffer_mark = command_buffer_used;
    frame->argument_count = static_cast<int16_t>(argument_count);
    frame->error_mode = caller->error_mode == 3 ? 2 : caller->error_mode;
    frame->tag_depth = static_cast<uint8_t>(tag_depth);
    frame->loop_cache_save = nullptr;
    frame->resume_pc = nullptr;
    frame->resume_statement = nullptr;
    frame->io_error_target = nullptr;
    frame->executions = nullptr;
    frame->builtin = nullptr;
    frame->catch_variable = nullptr;
    frame->catch_pc = nullptr;
    frame->level_steps = 0;
    frame->cleanup_level = static_cast<int16_t>(cleanup_level);
    frame->running_command_line = 0;
    frame->native_entry = 0;
    frame->stop_on_return = 0;
    frame->return_epoch = 0;
}

// Builds, binds and makes current the callee's frame behind caller's (the
// current frame), as enter_planned_routine would; null (nothing changed)
// when the call needs the general entry.
[[gnu::always_inline]] inline CallFrame* enter(RoutineHeader* routine, const CallPlan& plan, uint8_t* after_call,
                                               VariableRecord** top, int32_t tag_depth, CallFrame* caller) {
    const int32_t argument_count = plan.argument_count;
    VariableRecord** arguments = top - argument_count + 1;
    const uint32_t flags = routine->flags;
    if (frame_stack_depth >= MAX_FRAME_DEPTH || ((flags & ROUTINE_RESTORED_ENTRIES) && plan.loops) ||
        temporary_pool.chunks == nullptr) [[unlikely]]
        return nullptr;
    const int32_t parameter_count = routine->parameter_count;
    const int32_t local_count = std::max(routine->variable_count, parameter_count);
    uint8_t* place = align8(reinterpret_cast<uint8_t*>(frame_locals_end(caller)));
    uint8_t* block = caller->frame_block;
    if (place + frame_space(local_count, parameter_count) > frame_block_end(block)) [[unlikely]]
        return nullptr;
    CallFrame* frame = reinterpret_cast<CallFrame*>(place);
    VariableRecord* locals = locals_of_frame_at(place, parameter_count);
    caller->call_return_pc = after_call;
    write_frame_head(frame, routine, locals, caller, arguments - 1, block, local_count, plan.positional, tag_depth,
                     cleanup_state.level);
    // Parameters no argument reaches, and the other locals, are undefined.
    if (argument_count < parameter_count) {
        for (int32_t i = 0; i < parameter_count; ++i) {
            std::memset(&locals[i], 0, sizeof(VariableRecord));
            frame->parameters[i] = &locals[i];
            asm("" ::: "memory");
        }
    }
    for (int32_t i = parameter_count; i < local_count; ++i) {
        std::memset(&locals[i], 0, sizeof(VariableRecord));
        asm("" ::: "memory");
    }
    // A variable binds by reference; a value moves into its local (a
    // temporary's node goes back to the pool); a constant is copied.
    for (int32_t p = 0; p < argument_count; ++p) {
        const int32_t index = plan.parameter[p];
        VariableRecord* argument = arguments[p];
        VariableRecord* local = &locals[index];
        const uint8_t f = argument->flags;
        if (!(f & (VAR_TEMPORARY | VAR_CONSTANT))) {
            std::memset(local, 0, sizeof(VariableRecord));
            frame->parameters[index] = argument;
            continue;
        }
        // An undefined value, or a constant that owns memory: this and the
        // arguments after it bind the general way.
        if (argument->type == TYPE_UNDEFINED || (f & (VAR_TEMPORARY | VAR_DYNAMIC)) == VAR_DYNAMIC) [[unlikely]] {
            bind_planned_arguments_from(frame, plan, p);
            break;
        }
        *local = *argument;
        local->flags = static_cast<uint8_t>(f & ~(VAR_CONSTANT | VAR_TEMPORARY));
        frame->parameters[index] = local;
        if (f & VAR_TEMPORARY) {
            argument->type = TYPE_UNDEFINED;
            argument->flags = VAR_TEMPORARY;
            recycle_temporary_node(argument);
        }
    }
    // FOR caches: no activation runs yet, or the routine has none.
    routine->flags = flags | ROUTINE_RESTORED_ENTRIES;
    open_scope_in_use(&frame->temporary_mark);
    current_frame = frame;
    ++frame_stack_depth;
    return frame;
}

// Pops the current frame, as return_from_routine (not unwinding) would, for
// a frame with nothing to free or restore: top is the operand-stack top (a
// function's result the newest entry). Returns the new top (the frame's
// stack base, a function's result just above it) with the caller current,
// or null (nothing changed) when the return needs the general way.
[[gnu::always_inline]] inline VariableRecord** leave(CallFrame* frame, VariableRecord** top) {
    CallFrame* caller = frame->caller;
    if (caller == nullptr ||
        (reinterpret_cast<uintptr_t>(frame->loop_cache_save) | reinterpret_cast<uintptr_t>(frame->executions)) != 0 ||
        frame_opened_block(frame)) [[unlikely]]
        return nullptr;
    RoutineHeader* routine = frame->routine;
    VariableRecord** base = frame->stack_base;
    VariableRecord* result = nullptr;
    if (routine->flags & ROUTINE_FUNCTION) {
        if (top - 1 != base) [[unlikely]]
            return nullptr;
        result = *top;
    }
    VariableRecord* locals = frame->locals;
    const int32_t local_count = frame->local_count;
    for (int32_t i = 0; i < local_count; ++i)
        if ((locals[i].flags & VAR_DYNAMIC) && &locals[i] != result) [[unlikely]]
            return nullptr;
    // The scope holds nothing but a temporary result, and no scope opened
    // inside the call is still open.
    TemporaryNode* mark = &frame->temporary_mark;
    TemporaryNode* ring = &temporary_pool.ring;
    const bool temporary_result = result != nullptr && (result->flags & VAR_TEMPORARY);
    const bool local_result = !temporary_result && result >= locals && result < locals + local_count;
    if (temporary_pool.saved_marks != mark) [[unlikely]]
        return nullptr;
    if (temporary_result) {
        TemporaryNode* node = temporary_node(result);
        if (ring->next != node || node->next != ring) [[unlikely]]
            return nullptr;
    } else if (ring->next != ring || (local_result && temporary_pool.free_list == nullptr)) [[unlikely]] {
        return nullptr;
    }
    routine->flags &= ~static_cast<uint32_t>(ROUTINE_RESTORED_ENTRIES);
    // The caller's scope comes back, with the result (a local moves into a
    // new temporary) its newest member.
    if (temporary_result) {
        ring->next = ring;
        ring->previous = ring;
    }
    reopen_saved_scope(mark);   // (the mark goes with the frame)
    if (local_result) {
        TemporaryNode* node = temporary_pool.free_list;
        temporary_pool.free_list = node->next;
        temporary_pool.free_count--;
        node->variable = *result;
        node->variable.flags = static_cast<uint8_t>((result->flags & ~VAR_CONSTANT) | VAR_TEMPORARY);
        std::memset(result, 0, sizeof(VariableRecord));
        result = &node->variable;
    }
    if (local_result || temporary_result) {
        TemporaryNode* node = temporary_node(result);
        node->previous = ring;
        node->next = ring->next;
        ring->next->previous = node;
        ring->next = node;
    }
    if (result != nullptr) *++base = result;
    current_frame = caller;
    --frame_stack_depth;
    return base;
}

}  // namespace planned_calls
