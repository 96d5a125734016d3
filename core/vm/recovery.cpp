// Error recovery of the executor and executed strings.
#include "core/vm/recovery.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/runtime/display_names.h"
#include "core/runtime/front_end_services.h"
#include "include/hook_table.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/vm/decoded_code.h"
#include "core/vm/executor.h"
#include "core/vm/frames.h"
#include "core/runtime/routine_records.h"
#include "core/vm/value_instructions.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

// The scanner's position (core/compiler/lexer.h, whose name-buffer size clashes
// with the display names' one).
extern char* scan_cursor;
extern const char* scan_line_start;

// An accepted string has at most EXECUTE_STRING_LIMIT - 1 = 32765 characters. With the newline and
// the NUL that compile_execute_string adds it takes 32767 bytes, which the 8 extra bytes leave
// room for.
char execute_line_buffer[EXECUTE_STRING_LIMIT + 8];

namespace {

// The statement that ran each executed string, given back to its frame when
// the string ends (the markers inside the string lie in its context, which
// is freed then).
std::unordered_map<const ExecuteContext*, uint8_t*> string_statements;

// The context serves purely as a map key and is not dereferenced, so unwind_to can call this after
// unwind_frames has ended the string. A context without an entry leaves the frame as it is. A null
// frame still drops the entry, so a later context allocated at the same address finds no stale
// statement.
void restore_statement(const ExecuteContext* context, CallFrame* frame) {
    auto found = string_statements.find(context);
    if (found == string_statements.end()) return;
    if (frame != nullptr) frame->statement = found->second;
    string_statements.erase(found);
}

void push_result(ActivationState* state, int16_t value) {
    // top points at the newest operand, not past it: the slot written is top + 1, and the limit
    // must be tested before the increment.
    if (state->top >= operand_stack_last()) {
        raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "operand stack overflow");
    }
    *++state->top = int16_result(value);
}

// Unwinds to frame f. When f's executed strings end, the outermost one's
// result 0 lies just above the operand-stack top saved in it; *result_slot
// receives that slot (null when f had none) and f keeps its stack_base.
CallFrame* unwind_to(CallFrame* f, VariableRecord*** result_slot, uint8_t** resume,
                     uint8_t* tag_depth) {
    *result_slot = nullptr;
    // New contexts are pushed at the head of the list, so the last one reached is the outermost
    // string. When string A runs string B the list is B, A, and the frame must go on after A's
    // instruction, because B's resume position lies in A's code, which ends too.
    ExecuteContext* outermost = nullptr;
    if (f != nullptr)
        for (ExecuteContext* c = f->executions; c != nullptr; c = c->next) outermost = c;
    VariableRecord** base = f ? f->stack_base : nullptr;
    VariableRecord** saved_top = nullptr;
    // Copied before unwind_frames runs, because the contexts do not outlive it. Without an
    // executed string *resume and *tag_depth keep what the caller put there.
    if (outermost != nullptr) {
        saved_top = outermost->stack_top;
        if (resume) *resume = outermost->resume_pc;
        if (tag_depth) *tag_depth = outermost->tag_depth;
    }
    CallFrame* target = unwind_frames(f);
    if (outermost != nullptr) restore_statement(outermost, target);
    // The saved values hold for f alone, so they are applied only if the unwind landed there. With
    // saved_top at slot 5 the caller gets slot 6 as its new top, and the operands of the statement
    // around the string stay below it.
    if (outermost != nullptr && target == f) {
        *result_slot = saved_top + 1;
        f->stack_base = base;
    }
    return target;
}

// The text of an error-halt notice naming the builtin that was running.
const char* halt_notice(char* buffer, size_t size, const char* plain, const char* named,
                        const BuiltinEntry* builtin) {
    // named must hold exactly one %s. The result may point into buffer, so buffer has to live
    // until the notice is printed; a name too long for size is cut by snprintf.
    if (builtin == nullptr || builtin->name == nullptr) return plain;
    std::snprintf(buffer, size, named, builtin->name);
    return buffer;
}

// Recovery step 5: the position is the current frame's statement.
RecoveryOutcome finish(ActivationState* state) {
    // The frame is whichever one is current at this moment, so a caller that stops further out
    // unwinds before calling. The first operand of a frame lies at stack_base + 1, hence top =
    // stack_base means an empty operand stack.
    CallFrame* frame = current_frame;
    state->result = frame->statement;
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
    state->top = frame->stack_base;
    return RECOVERY_LEAVE;
}

// Completes an unwind towards unwind_target_frame, where null stands for the main level, and
// leaves the executor with the landing frame's call_return_pc as the position to go on at.
RecoveryOutcome recover_value_6(ActivationState* state) {
    cleanup_stack(CLEANUP_RESET_TO_FRAME);
    VariableRecord** slot = nullptr;
    CallFrame* target = unwind_target_frame;
    CallFrame* landing = target ? target : main_level_frame;
    // Must be read before unwind_to, which ends the landing frame's strings. Read afterwards it
    // would find none, and the temporaries of the statement around the string would be released
    // while that statement still needs them.
    const bool resumes_string = landing != nullptr && landing->executions != nullptr;
    unwind_to(target, &slot, nullptr, nullptr);
    // The statement that was running in the target frame is abandoned with
    // its operands (a string argument of the builtin that called the
    // unwound routine, say): its temporaries go with it. An executed string
    // that ends instead leaves the statement around it running, with its
    // operands and the string's result on the stack.
    if (!resumes_string) temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
    CallFrame* frame = current_frame;
    state->top = frame->stack_base;
    tag_reference_depth = frame->tag_depth;
    state->result = frame->call_return_pc;
    return RECOVERY_LEAVE;
}

// Chooses the frame to stop at, finds the nearest frame that can take the error, then walks
// outward from the current frame and acts on whichever comes first. A nearer stop frame therefore
// wins: when an executed string calls a routine with error_mode 0 in an interactive run, an error
// there stops in the routine and the string is not resumed.
RecoveryOutcome recover_error(ActivationState* state, int32_t* flags) {
    // Kept for the notices, since the shared pointer is cleared before they are built.
    const BuiltinEntry* builtin = current_builtin;
    CallFrame* current = current_frame;
    cleanup_stack(CLEANUP_RESET_TO_FRAME);
    current_builtin = nullptr;
    current->builtin = nullptr;

    // The stop frame.
    CallFrame* stop = current;
    if (non_interactive_mode || current->error_mode == 1) {
        stop = main_level_frame;
    } else if (current->error_mode == 2) {
        // The main level is the fallback when every frame of the chain has error_mode 2. Otherwise
        // the nearest frame with another mode is taken: for modes 2, 2, 0 from the current frame
        // outward, stop is the third frame.
        stop = main_level_frame;
        for (CallFrame* f = current; f != nullptr; f = f->caller)
            if (f->error_mode != 2) {
                stop = f;
                break;
            }
    }

    // The first frame outward that runs an executed string, a command line
    // or has an error-catch variable.
    CallFrame* execute_frame = nullptr;
    CallFrame* command_frame = nullptr;
    CallFrame* catch_frame = nullptr;
    // The first match ends the search, so at most one of the three pointers is set. Within one
    // frame an executed string goes before a command line, and a command line before a catch
    // variable.
    for (CallFrame* f = current; f != nullptr; f = f->caller) {
        if (f->executions != nullptr) {
            execute_frame = f;
            break;
        }
        if (f->running_command_line) {
            command_frame = f;
            break;
        }
        if (f->catch_variable != nullptr) {
            catch_frame = f;
            // Without this the walk below could halt at a stop frame inside the catching one,
            // often the current frame itself, and not reach the catch.
            stop = nullptr;
            break;
        }
    }

    const bool traceback = !(*flags & MSG_NO_TRACEBACK);
    char notice[160];
    for (CallFrame* f = current; f != nullptr; f = f->caller) {
        if (f == execute_frame) {
            temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
            VariableRecord** slot = nullptr;
            uint8_t* resume = nullptr;
            uint8_t depth = 0;
            unwind_to(f, &slot, &resume, &depth);
            tag_reference_depth = depth;
            // The interrupted statement keeps its operands below slot, with the string's result 0
            // on top. The fallback to stack_base covers an unwind that did not land in f, the one
            // to call_return_pc a missing resume position.
            state->top = slot ? slot : f->stack_base;
            state->pc = resume ? resume : f->call_return_pc;
            return RECOVERY_RESUME;
        }
        // A command line that is not the stop frame ends the walk without unwinding, so finish
        // takes the statement of the frame that failed. When both are the same frame the stop
        // branch below handles it.
        if (f == command_frame && f != stop) {
            if (traceback)
                executor_traceback(halt_notice(notice, sizeof notice, ERROR_HALT_NOTICE,
                                               ERROR_HALT_IN_NOTICE, builtin),
                                   1);
            return finish(state);
        }
        if (f == catch_frame) {
            // The frames inside f go first; then its catch variable receives the last message code
            // and dispatch goes on at catch_pc with an empty operand stack.
            unwind_frames(f);
            int32_t code = last_message_state.last_code;
            set_scalar(f->catch_variable, TYPE_INT32, &code);
            temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
            state->pc = f->catch_pc;
            state->top = f->stack_base;
            tag_reference_depth = f->tag_depth;
            return RECOVERY_RESUME;
        }
        if (f == stop) {
            if (non_interactive_mode && last_message_state.last_text.length > 0 &&
                last_message_state.last_text.text != nullptr)
                hook_fatal_message(last_message_state.last_text.text);
            // An error that halts further out gives two tracebacks: one before the unwind, while
            // the raising level is still there, and one after it for the level where execution
            // stopped. Only the last passes show = 1. An error in the stop frame itself needs just
            // one.
            const bool here = f == current;
            if (traceback) {
                const char* text =
                    here ? halt_notice(notice, sizeof notice, ERROR_HALT_NOTICE, ERROR_HALT_IN_NOTICE,
                                       builtin)
                         : halt_notice(notice, sizeof notice, HALTED_ELSEWHERE_NOTICE,
                                       HALTED_ELSEWHERE_IN_NOTICE, builtin);
                executor_traceback(text, here ? 1 : 0);
            }
            unwind_frames(f);
            if (!here && traceback) executor_traceback(ERROR_HALT_NOTICE, 1);
            return finish(state);
        }
        // The mark is cleared before unwind_frames, which answers a frame still marked with
        // RECOVER_NATIVE_ENTRY. With an older recovery point the unchanged flags go on to its
        // activation; without one the walk continues with f's caller.
        if (f->native_entry) {
            // The error goes on in the native code that called this routine.
            f->native_entry = 0;
            unwind_frames(f);
            if (state->saved_point != nullptr) {
                state->top = f->stack_base;
                return RECOVERY_PROPAGATE;
            }
        }
    }
    // Reached when the chain ends without a match, for example when stop is not among the callers
    // of the current frame.
    return finish(state);
}

}  // namespace

// The action bits choose the path: errors look for a frame able to go on, values 5 and 6 carry on
// an unwind already under way, and anything else is reported and leaves with a null position.
RecoveryOutcome executor_recover(ActivationState* state, int32_t* flags) {
    const int32_t value = *flags & MSG_ACTION_MASK;
    switch (value) {
    case MSG_IO_ERROR: {
        CallFrame* frame = current_frame;
        cleanup_stack(CLEANUP_RESET_TO_FRAME);
        current_builtin = nullptr;
        frame->builtin = nullptr;
        tag_reference_depth = frame->tag_depth;
        // The target is a position in the routine's own code, so it is not taken while the frame
        // runs a command line or an executed string; the error is then handled like an ordinary
        // one.
        if (frame->io_error_target != nullptr && !frame->running_command_line &&
            frame->executions == nullptr) {
            temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
            state->top = frame->stack_base;
            state->pc = frame->io_error_target;
            return RECOVERY_RESUME;
        }
        return recover_error(state, flags);
    }
    case MSG_ERROR: return recover_error(state, flags);
    case RECOVER_NATIVE_ENTRY: {
        CallFrame* frame = current_frame;
        if (!frame->native_entry)
            raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "frame unwind into a frame not entered from native code");
        frame->native_entry = 0;
        // The rest of the unwind belongs to the activation that published saved_point: it receives
        // value 6 and goes on in recover_value_6. With no older point the unwind is completed
        // here.
        if (state->saved_point != nullptr) {
            *flags = RECOVER_CONTINUE_UNWIND;
            state->top = frame->stack_base;
            return RECOVERY_PROPAGATE;
        }
        unwind_frames(unwind_target_frame);
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        return recover_value_6(state);
    }
    case RECOVER_CONTINUE_UNWIND: return recover_value_6(state);
    default:
        raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "unexpected recovery value");
        unwind_frames(nullptr);
        state->result = nullptr;
        state->top = current_frame->stack_base;
        return RECOVERY_LEAVE;
    }
}

// ---------------------------------------------------------------------------
// Executed strings
// ---------------------------------------------------------------------------
VariableRecord* compile_execute_string(VariableRecord* string, uint8_t** code_start) {
    if (string->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, string, MSG_ERROR);
    if (string->flags & NOT_PLAIN_SCALAR) raise_error_var(MC_MUST_BE_SCALAR, string, MSG_ERROR);
    const int32_t length = string->value.string.length;
    if (length >= EXECUTE_STRING_LIMIT)
        raise_message(MC_STRING_TOO_LONG, MSG_ERROR, variable_display_name(string));
    if (length > 0 && string->value.string.text != nullptr)
        std::memcpy(execute_line_buffer, string->value.string.text, static_cast<size_t>(length));
    // For length 0 the buffer holds just a newline and a NUL, so the scanner meets an empty line
    // and not the text of the string before.
    execute_line_buffer[length > 0 ? length : 0] = '\n';
    execute_line_buffer[(length > 0 ? length : 0) + 1] = '\0';

    // The code buffer is part of the context, so the context must exist before the compile.
    // Clearing stops at code, which the compile fills itself.
    ExecuteContext* context = static_cast<ExecuteContext*>(
        allocate_block(static_cast<int32_t>(sizeof(ExecuteContext)), "executed string", MSG_ERROR));
    std::memset(context, 0, offsetof(ExecuteContext, code));

    // The scanner reads the string as one command line.
    char* saved_cursor = scan_cursor;
    const char* saved_line = scan_line_start;
    const uint8_t saved_single = single_line_mode;
    // The scanner's position and line mode are globals. They are put back on each way out of the
    // compile: with code, without code, and by an unwind.
    scan_cursor = execute_line_buffer;
    scan_line_start = execute_line_buffer;
    single_line_mode = 1;
    uint8_t* code = nullptr;
    try {
        int32_t size = EXECUTE_CODE_BUFFER_SIZE;
        // The compile writes the string's code into its buffer alone (every
        // decoded form goes out of date if the routine's code moves); the
        // range is dropped if no compile took it.
        decoded_code_compiles_only(context->code, EXECUTE_CODE_BUFFER_SIZE);
        code = compile_command_line(context->code, &size);
        decoded_code_take_range();
    } catch (UnwindSignal&) {
        decoded_code_take_range();
        scan_cursor = saved_cursor;
        scan_line_start = saved_line;
        single_line_mode = saved_single;
        // The context is not linked to a frame yet, so nothing else would free it once the unwind
        // goes on.
        release_block(context, "executed string", MSG_CONTINUE);
        throw;
    }
    scan_cursor = saved_cursor;
    scan_line_start = saved_line;
    single_line_mode = saved_single;
    if (code == nullptr) {
        release_block(context, "executed string", MSG_CONTINUE);
        return nullptr;
    }
    // Read only now, because the compile may have moved the frame. Linking comes last, so a failed
    // compile leaves the frame's list untouched.
    CallFrame* frame = current_frame;
    context->frame = frame;
    context->next = frame->executions;
    frame->executions = context;
    *code_start = code;
    return string;
}

void execute_string_instruction(ActivationState* state) {
    uint8_t* pc = state->pc;
    VariableRecord* string = *state->top--;
    // The old addresses are noted before the compile, so that pointers into a moved code block or
    // moved locals can be shifted by the distance afterwards.
    CallFrame* frame = current_frame;
    VariableRecord* old_locals = frame->locals;
    VariableRecord* old_end = frame_locals_end(frame);
    RoutineHeader* routine = frame->routine;
    uint8_t* old_block = routine ? routine->block : nullptr;
    const int32_t old_size = routine ? routine->block_size : 0;

    operand_stack_top = state->top;
    uint8_t* code = nullptr;
    VariableRecord* compiled = compile_execute_string(string, &code);

    // Compiling may have moved the routine's code and the frame.
    if (routine != nullptr && routine->block != old_block && old_block != nullptr) {
        // A block of 200 bytes moved from 1000 to 5000 gives a distance of 4000: a pointer 1040
        // becomes 5040, while one at 1200 is outside and stays. The range is compared as integers
        // because the old block may be gone.
        const uintptr_t low = reinterpret_cast<uintptr_t>(old_block);
        const uintptr_t high = low + static_cast<uintptr_t>(old_size);
        const intptr_t distance =
            reinterpret_cast<intptr_t>(routine->block) - reinterpret_cast<intptr_t>(old_block);
        auto inside = [&](const void* p) {
            uintptr_t a = reinterpret_cast<uintptr_t>(p);
            return a >= low && a < high;
        };
        if (inside(pc)) pc += distance;
        for (VariableRecord** p = frame->stack_base + 1; p <= state->top; ++p)
            if (inside(*p))
                *p = reinterpret_cast<VariableRecord*>(reinterpret_cast<uint8_t*>(*p) + distance);
    }
    release_if_temporary(string);
    CallFrame* now = current_frame;
    // Operands and the catch variable may point at locals of the frame. Those inside the old range
    // move by the same distance; pointers to other variables are left alone.
    if (now->locals != old_locals) {
        const intptr_t distance = reinterpret_cast<intptr_t>(now->locals) -
                                  reinterpret_cast<intptr_t>(old_locals);
        auto follow = [&](VariableRecord* p) {
            return (p >= old_locals && p < old_end)
                       ? reinterpret_cast<VariableRecord*>(reinterpret_cast<uint8_t*>(p) + distance)
                       : p;
        };
        for (VariableRecord** p = now->stack_base + 1; p <= state->top; ++p) *p = follow(*p);
        now->catch_variable = follow(now->catch_variable);
        if (state->entry_frame == frame) state->entry_frame = now;
    }

    // stack_top is recorded with the string already popped, so the result of end_executed_string
    // lands in the slot the string had. resume_pc is the instruction after this one, and the
    // statement is kept because code inside the string changes it.
    if (compiled != nullptr) {
        ExecuteContext* context = now->executions;
        context->stack_top = state->top;
        context->frame = now;
        context->tag_depth = static_cast<uint8_t>(tag_reference_depth);
        context->resume_pc = pc + opcode_length<OP_EXECUTE_STRING>;
        string_statements[context] = now->statement;
        push_temporary_mark(&context->temporary_mark);
        state->pc = code;
        return;
    }
    // A string that did not compile pushed no context, so the result 0 is given at once and
    // execution goes on behind the instruction.
    push_result(state, 0);
    state->pc = pc + opcode_length<OP_EXECUTE_STRING>;
}

void end_executed_string(ActivationState* state) {
    CallFrame* frame = current_frame;
    // The frame must be running a string: the newest context is used without a null test, and it
    // must name this very frame.
    ExecuteContext* context = frame->executions;
    if (context->frame != frame) {
        raise_error(MC_EXECUTE_FRAME, MSG_ERROR);
    }
    int16_t result = 1;
    // Operands left over or missing are reported without stopping. The saved top is put back, so
    // the statement around the string finds its own operands, and the result becomes 0.
    if (state->top != context->stack_top) {
        raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "operand stack not balanced after an executed string");
        result = 0;
        state->top = context->stack_top;
    }
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
    release_to_temporary_mark(&context->temporary_mark);
    // What is still needed from the context is taken before the block is released: its next link,
    // its resume position and its address as the key of the saved statement.
    frame->executions = context->next;
    restore_statement(context, frame);
    state->pc = context->resume_pc;
    forget_string_positions(frame, context);
    release_block(context, "executed string", MSG_CONTINUE);
    push_result(state, result);
}
