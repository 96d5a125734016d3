// The executor: entry, the dispatch loop, statement markers and stepping,
// routine calls, returns and leaving.
#include "core/lang/executor.h"

#include <cstdio>
#include <cstring>

#include "core/data/console_output.h"
#include "core/data/conversion.h"
#include "core/data/display_names.h"
#include "core/data/messages.h"
#include "core/data/names_dictionaries.h"
#include "core/data/strings.h"
#include "core/data/temporaries.h"
#include "core/data/variables.h"
#include "core/lang/arguments.h"
#include "core/lang/concatenation.h"
#include "core/lang/frames.h"
#include "core/lang/instructions.h"
#include "core/lang/math_errors.h"
#include "core/lang/recovery.h"
#include "core/lang/routines.h"
#include "core/lang/unary_operations.h"
#include "core/lang/value_instructions.h"
#include "messages.h"
#include "recovery_point.h"

// ---------------------------------------------------------------------------
// Shared state
// ---------------------------------------------------------------------------
VariableRecord* operand_stack_storage[OPERAND_STACK_SIZE + 2] = {};
// Points at the last entry pushed, not at the next free slot. Slot 0 holds a guard word, so an
// empty stack has its top at the storage itself and the first push lands in slot 1. run_code works
// on a local copy and stores it here before calls that may use the stack themselves.
VariableRecord** operand_stack_top = operand_stack_storage;
uint16_t execution_mode = EXECUTION_RUN;
// A value other than 0 makes execute_code start in EXECUTION_STEP. statement_stops counts it down,
// one per marker.
int32_t step_count = 0;
// 1 or 0, set by call_instruction from the flags of the call. The helpers below read it to choose
// between the function and procedure dictionaries.
uint32_t call_is_function = 0;
uint8_t* current_call_pc = nullptr;
int32_t tag_reference_depth = 0;
// Set when a breakpoint turns another mode into stepping, so that stop_at prints the breakpoint
// notice instead of the step notice. stop_at clears it after use.
uint8_t breakpoint_stop_pending = 0;
// Hooks that may be null, so each use tests the pointer first. A missing hook either raises a
// message through service_missing or is passed over where the work is optional.
ExecutorServices executor_services = {};

namespace {

// Sizes both text buffers of routine_by_name, each with one more byte for the terminating zero.
constexpr int32_t LONGEST_CALL_NAME = 128;
constexpr int32_t MAX_RECOVERIES_IN_A_ROW = 64;

// Unwinds even if raising the message comes back, so code after a call of this function can rely
// on the condition it tested.
[[noreturn]] void internal_error(const char* what) {
    raise_message(MC_INTERNAL_ERROR, MSG_ERROR, what);
    unwind_to_recovery_point(MSG_ERROR);
}

[[noreturn]] void refuse(int32_t code, const VariableRecord* variable) {
    raise_message_var(code, variable, MSG_ERROR);
    unwind_to_recovery_point(MSG_ERROR);
}

[[noreturn]] void stack_overflow() { internal_error("operand stack overflow"); }

[[noreturn]] void service_missing(const char* what) {
    raise_message(MC_INTERNAL_ERROR, MSG_ERROR, what);
    unwind_to_recovery_point(MSG_ERROR);
}

// Accepts null. Records without the flag are variables or constants that live elsewhere and must
// survive being popped.
inline void release_if_temporary(VariableRecord* v) {
    if (v != nullptr && (v->flags & VAR_TEMPORARY)) release_temporary(v);
}

// Any missing link on the way (frame, routine, name or text) gives the name of the main level, so
// the result is never null.
const char* routine_name_of(const CallFrame* frame) {
    if (frame && frame->routine && frame->routine->name && frame->routine->name->text)
        return frame->routine->name->text;
    return MAIN_ROUTINE_NAME;
}

// The length of a statement marker.
int32_t marker_length(const uint8_t* marker) {
    // Plain line markers have a fixed size. File-line markers carry a name, so their length
    // depends on the length byte inside the marker.
    return (marker[0] == OP_LINE || marker[0] == OP_LINE_BREAK)
               ? 4
               : file_line_length(marker[FILE_LINE_NAME_LENGTH]);
}

// Whether a traceback asks the front end to show the position: not for a
// stop in the entry frame of an activation whose code came from a command line.
int32_t show_position(const ActivationState* state) {
    return !(current_frame == state->entry_frame && state->entered_from_command_line);
}

}  // namespace

// The traceback of the executor (also used by recovery).
void executor_traceback(const char* notice, int32_t show) {
    // The executor's own hook comes first, then the one of the conversion code. With neither
    // installed, a plain line with the notice and the routine name is printed, and show has no
    // effect.
    if (executor_services.print_traceback) {
        executor_services.print_traceback(notice, 0, show);
    } else if (conversion_resolvers.print_traceback) {
        conversion_resolvers.print_traceback(notice, 0, show);
    } else {
        print_formatted(OUT_FLUSH_FIRST | OUT_END_LINE, "%s %s", notice,
                        routine_name_of(current_frame));
    }
}

namespace {

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

// Statement processing of marker m beyond the common case (mode 0 without
// per-statement math checks); true when execution stops at m.
bool statement_stops(uint8_t* m, CallFrame* frame) {
    // The check comes before the mode is read, so this marker is judged by the mode as it stands
    // after the check.
    if (math_check_each_statement != 0) {
        check_math_errors(1, 1);
        if (execution_mode == EXECUTION_RUN) {
            frame->statement = m;
            return false;
        }
    }
    const uint16_t mode = execution_mode;
    // Code of an executed string is not stepped through: the marker is recorded and the run goes
    // on. Modes outside these three, such as an interrupt, still reach the switch and stop.
    if (frame->executions != nullptr &&
        (mode == EXECUTION_STEP || mode == EXECUTION_TRACE || mode == EXECUTION_STEP_LEVEL)) {
        frame->statement = m;
        return false;
    }
    switch (mode) {
    case EXECUTION_RUN: frame->statement = m; return false;
    case EXECUTION_STEP_LEVEL:
        // Only a frame with a count takes part; a frame with 0 runs on. With level_steps 2, the
        // first marker lowers it to 1 and passes, the second lowers it to 0 and stops. The mode
        // becomes EXECUTION_STEP because stop_at has no case for EXECUTION_STEP_LEVEL.
        if (frame->level_steps > 0 && --frame->level_steps == 0) {
            execution_mode = EXECUTION_STEP;
            return true;
        }
        frame->statement = m;
        return false;
    case EXECUTION_TRACE:
        frame->statement = m;
        if (executor_services.show_current_position) executor_services.show_current_position();
        return false;
    case EXECUTION_STEP:
        // With step_count 3, two markers pass (leaving 2, then 1) and the third stops. With 1 the
        // next marker stops.
        if (step_count-- > 1) {
            frame->statement = m;
            return false;
        }
        return true;
    default: return true;   // 1, 3, 4 (others are refused at the stop)
    }
}

// A breakpoint marker: true when it stops.
bool breakpoint_stops(uint8_t* m, CallFrame* frame) {
    RoutineHeader* routine = frame->routine;
    int32_t offset = routine && routine->code ? static_cast<int32_t>(m - routine->code) : 0;
    // Without the hook every breakpoint marker counts as hit.
    bool fires = executor_services.breakpoint_hit
                     ? executor_services.breakpoint_hit(routine, offset) != 0
                     : true;
    // A breakpoint that does not fire is still a statement marker, so stepping, tracing and
    // interrupts must work on it as on any other.
    if (!fires) return statement_stops(m, frame);
    step_count = 0;
    // Drops the stepping requests of all frames on the call stack. A count or return stop left
    // over from before would otherwise halt the run again after this breakpoint.
    for (CallFrame* f = current_frame; f != nullptr; f = f->caller) {
        f->level_steps = 0;
        f->stop_on_return = 0;
    }
    if (math_check_at_end > 0) check_math_errors(1, 0);
    // stop_at accepts only the stopping modes and raises an internal error for these three, so
    // they have to become EXECUTION_STEP before the stop.
    if (execution_mode == EXECUTION_RUN || execution_mode == EXECUTION_TRACE ||
        execution_mode == EXECUTION_STEP_LEVEL) {
        execution_mode = EXECUTION_STEP;
        breakpoint_stop_pending = 1;
    }
    return true;
}

// Stopping at m: the traceback and the position returned.
uint8_t* stop_at(uint8_t* m, ActivationState* state) {
    // The result is the position at which the code can be resumed. It is the marker itself, and
    // begin_activation steps over a marker it starts on, so going on from m does not stop at m
    // again.
    CallFrame* frame = current_frame;
    switch (execution_mode) {
    case EXECUTION_INTERRUPT: executor_traceback(INTERRUPT_NOTICE, show_position(state)); return m;
    case EXECUTION_STEP:
        // statement_stops leaves the frame's statement alone when it stops, so it is recorded
        // here, before the traceback is printed.
        frame->statement = m;
        executor_traceback(breakpoint_stop_pending ? BREAKPOINT_NOTICE : STEP_NOTICE,
                           show_position(state));
        breakpoint_stop_pending = 0;
        return m;
    // Null means that there is nothing to resume; executor_leave then stores a null resume
    // position unless a command line is running in the frame.
    case EXECUTION_ABANDON: return nullptr;
    case EXECUTION_LEAVE: return m;
    default: internal_error("execution mode out of range at a stop");
    }
}

// ---------------------------------------------------------------------------
// Leaving
// ---------------------------------------------------------------------------

// Steps 2 and 3 of leaving (step 1, the end of an executed string, is taken
// by the caller): the checks, then the global top, the math check and the
// resume position. Returns the position.
uint8_t* leave_checked(ActivationState* state, VariableRecord** top, uint8_t* position) {
    CallFrame* frame = current_frame;
    // In EXECUTION_LEAVE the run may be cut off in the middle of an expression, where entries and
    // temporaries are still in use, so the checks for balance would not apply.
    if (execution_mode != EXECUTION_LEAVE) {
        // Between statements the stack must be back at the base of the frame. A difference is
        // reported with MSG_CONTINUE and then repaired, so that leaving can go on.
        if (top != frame->stack_base) {
            raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "operand stack not balanced at the end");
            top = frame->stack_base;
        }
        // execute_code writes both guard words on entry. A changed value here means that something
        // wrote below the first entry or into the overflow word.
        if (operand_stack_storage[0] != reinterpret_cast<VariableRecord*>(OPERAND_STACK_GUARD) ||
            operand_stack_overflow_word() != nullptr)
            raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "operand stack guard words damaged");
        // No statement is in progress here, so temporaries still counted have no user left. They
        // are reported and then released.
        if (temporary_pool_operation(TEMPORARY_CURRENT_COUNT) > 0) {
            raise_message(MC_TEMPORARIES_LEFT, MSG_CONTINUE);
            temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        }
    }
    state->top = top;
    return position;
}

}  // namespace

// Step 3 of leaving.
uint8_t* executor_leave(ActivationState* state, uint8_t* position) {
    // The global top is stored first, since the local copies of run_code are gone by now.
    // execute_code comes through here on both its normal and its recovery returns.
    operand_stack_top = state->top;
    if (math_check_at_end > 0) check_math_errors(1, 0);
    CallFrame* frame = current_frame;
    // A command line run inside a stopped frame must not replace the place where the frame's own
    // code is to go on. begin_activation sets this mark from the way the activation was entered.
    if (frame != nullptr && frame->running_command_line == 0) {
        frame->resume_pc = position;
        frame->resume_statement = frame->statement;
    }
    return position;
}

namespace {

// ---------------------------------------------------------------------------
// Routine calls
// ---------------------------------------------------------------------------

// Whether some frame on the call stack runs a lifecycle method.
bool lifecycle_method_running() {
    // Walks the whole chain and not just the current frame, so the method may have called other
    // routines in between.
    for (CallFrame* f = current_frame; f != nullptr; f = f->caller)
        if (f->routine && (f->routine->flags & ROUTINE_LIFECYCLE_METHOD)) return true;
    return false;
}

// The routine named by the first argument of a call by name, which is
// removed from the arguments. *native tells a builtin.
void* routine_by_name(VariableRecord** arguments, int32_t* argument_count, const char** keywords,
                      int32_t* native) {
    if (*argument_count < 1)
        raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR,
                      call_is_function ? "CALL_FUNCTION" : "CALL_PROCEDURE");
    VariableRecord* name = arguments[0];
    // The list holds one zero-terminated name per argument, and an empty name marks a positional
    // one. The routine name has to be positional, so its entry must be empty. Skipping that byte
    // keeps the list in step with the shortened arguments: 0 0 K E Y 0 for three arguments becomes
    // 0 K E Y 0 for two.
    if (*keywords != nullptr) {
        if ((*keywords)[0] != '\0') {
            raise_message(MC_KEYWORD_ROUTINE_NAME, MSG_ERROR);
            unwind_to_recovery_point(MSG_ERROR);
        }
        *keywords += 1;
    }
    if (name->type != TYPE_STRING) refuse(MC_MUST_BE_STRING, name);
    if (name->flags & NOT_PLAIN_SCALAR) refuse(MC_MUST_BE_SCALAR, name);
    if (name->value.string.length > LONGEST_CALL_NAME)
        raise_message(MC_STRING_TOO_LONG, MSG_ERROR, variable_display_name(name));
    char text[LONGEST_CALL_NAME + 1];
    // An empty name is turned into the name of the main level, so that it ends at the check
    // further down that refuses to call the main level.
    if (name->value.string.length == 0 || name->value.string.text == nullptr) {
        std::snprintf(text, sizeof text, "%s", MAIN_ROUTINE_NAME);
    } else {
        char raw[LONGEST_CALL_NAME + 1];
        // The text is copied and terminated here, so the conversion to upper case works on a
        // buffer with a known end.
        std::memcpy(raw, name->value.string.text, name->value.string.length);
        raw[name->value.string.length] = '\0';
        copy_upper_case(text, raw);
    }
    // The name may be released only now, after its text has been copied into the local buffer.
    release_if_temporary(name);
    // Closes the gap left by the name: name, a, b with count 3 becomes a, b with count 2. The old
    // last slot keeps a stale pointer, so the caller has to work out its top again.
    for (int32_t i = 1; i < *argument_count; ++i) arguments[i - 1] = arguments[i];
    *argument_count -= 1;

    // Builtins are searched before user routines, so a user routine with the name of a builtin is
    // not reached by this kind of call.
    Dictionary* builtins = call_is_function ? builtin_functions : builtin_procedures;
    if (builtins != nullptr) {
        if (void* entry = dictionary_find_text(builtins, text)) {
            *native = 1;
            return entry;
        }
    }
    *native = 0;
    Symbol* symbol = intern_name(text, static_cast<int32_t>(std::strlen(text)), 0, MSG_ERROR);
    RoutineHeader* routine =
        find_or_create_routine(symbol, call_is_function ? user_functions : user_procedures);
    if (routine == main_level_routine || std::strcmp(text, MAIN_ROUTINE_NAME) == 0) {
        raise_message(MC_CALL_MAIN_LEVEL, MSG_ERROR);
        unwind_to_recovery_point(MSG_ERROR);
    }
    return routine;
}

// A builtin call: the arguments are the argument_count entries ending at top.
VariableRecord** call_builtin(const BuiltinEntry* entry, int32_t argument_count,
                              const char* keywords, VariableRecord** top, uint8_t* after_call) {
    CallFrame* frame = current_frame;
    if (keywords != nullptr && !(entry->flags & BUILTIN_ACCEPTS_KEYWORDS)) {
        current_builtin = entry;   // the message names the builtin
        raise_message(MC_KEYWORDS_NOT_ACCEPTED, MSG_ERROR);
    }
    int32_t positional = argument_count;
    // Counts the empty names at the front of the list, which stand for the positional arguments.
    // For three arguments and the list 0 0 K E Y 0 the result is 2. The bound on argument_count
    // ends the loop when no argument has a keyword.
    if (keywords != nullptr) {
        positional = 0;
        const char* name = keywords;
        while (positional < argument_count && name[0] == '\0') {
            ++positional;
            ++name;
        }
    }
    // Only the positional arguments count towards the limits; keyword arguments are left out.
    if (positional < entry->min_args || positional > entry->max_args)
        raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, entry->name ? entry->name : "?");

    // With top at slot 10 and three arguments, they are slots 8, 9 and 10, in the order the
    // builtin sees them.
    VariableRecord** arguments = top - argument_count + 1;
    // The global top has to include the arguments, so that code started from inside the builtin
    // pushes above them and not over them.
    operand_stack_top = top;
    current_call_pc = after_call;
    frame->builtin = entry;
    current_builtin = entry;
    VariableRecord* result = entry->entry(argument_count, arguments, keywords);
    // A builtin may hand back one of its arguments as the result. That record is still needed and
    // must not be released with the others.
    for (int32_t i = 0; i < argument_count; ++i)
        if (arguments[i] != result) release_if_temporary(arguments[i]);
    top = arguments - 1;
    if (call_is_function) {
        if (result == nullptr) internal_error("builtin function returned no value");
        *++top = result;   // in place of its first argument: no overflow possible
    }
    current_builtin = nullptr;
    current_frame->builtin = nullptr;
    return top;
}

// OP_CALL at pc. Returns the position to go on at; *top is updated.
uint8_t* call_instruction(uint8_t* pc, VariableRecord*** top_in_out) {
    VariableRecord** top = *top_in_out;
    if (operand_stack_overflow_word() != nullptr) stack_overflow();
    int32_t argument_count = pc[CALL_ARGUMENT_COUNT];
    const int32_t flags = code_i32(pc, CALL_FLAGS);
    const int32_t tail_length = code_i16(pc, CALL_TAIL_LENGTH);
    // Worked out before anything else because it is both where a builtin call goes on and the
    // return position handed to a user routine.
    uint8_t* after_call = pc + CALL_HEAD_LENGTH + tail_length;
    call_is_function = (flags & CALL_FUNCTION) ? 1u : 0u;
    VariableRecord** arguments = top - argument_count + 1;

    void* routine = nullptr;
    int32_t native = (flags & CALL_NATIVE) ? 1 : 0;
    if (flags & CALL_METHOD) {
        // These calls are allowed only while a method of that kind is on the call stack, at
        // whatever depth.
        if ((flags & CALL_LIFECYCLE) && !lifecycle_method_running()) {
            raise_message(MC_LIFECYCLE_METHOD_CALL, MSG_ERROR);
            unwind_to_recovery_point(MSG_ERROR);
        }
        // The object is the first argument and decides which method runs, so there must be at
        // least one. The method found may be native, in which case call_method changes the flag
        // through the pointer.
        if (argument_count < 1) internal_error("method call without an object");
        routine = call_method(arguments[0], pc, &native, 1);
        if (routine == nullptr) internal_error("method call without a method");
    } else {
        routine = record_at(code_u32(pc, CALL_ROUTINE));
    }

    // The tail: argument order, then the keyword-name list.
    const char* keywords = nullptr;
    if (tail_length != 0) {
        const uint8_t* order = pc + CALL_TAIL;
        // The arguments are rearranged in place, so the old order has to be copied first. The
        // count is a single byte, at most 255, and always fits.
        VariableRecord* pushed[256];
        for (int32_t i = 0; i < argument_count; ++i) pushed[i] = arguments[i];
        // order[i] tells which pushed argument goes to place i. With a, b, c pushed and the bytes
        // 2, 0, 1 the arguments become c, a, b. The keyword names start right behind the order
        // bytes.
        for (int32_t i = 0; i < argument_count; ++i) arguments[i] = pushed[order[i]];
        keywords = reinterpret_cast<const char*>(order + argument_count);
    }

    // A call without a routine record is a call by name, with the name as first argument. That
    // lookup takes one argument away, so top moves down by one entry; with three arguments it goes
    // from arguments + 2 to arguments + 1.
    if (routine == nullptr && !(flags & CALL_METHOD)) {
        routine = routine_by_name(arguments, &argument_count, &keywords, &native);
        top = arguments + argument_count - 1;
    }

    if (native) {
        *top_in_out = call_builtin(static_cast<const BuiltinEntry*>(routine), argument_count,
                                   keywords, top, after_call);
        return after_call;
    }

    // Goes into enter_routine as the place to return to and comes back as the place where
    // execution goes on.
    uint8_t* position = after_call;
    operand_stack_top = top;
    CallFrame* frame = enter_routine(static_cast<RoutineHeader*>(routine), argument_count,
                                     keywords, &position, top, static_cast<int32_t>(call_is_function),
                                     tag_reference_depth);
    *top_in_out = frame->stack_base;
    return position;
}

}  // namespace

// ---------------------------------------------------------------------------
// The dispatch loop
// ---------------------------------------------------------------------------
namespace {

// Runs from state->pc until execution leaves; returns the position (Leaving
// steps 1 and 2 done; step 3 is the caller's).
uint8_t* run_code(ActivationState* state, CallRecord* record) {
    // pc, top and frame are local copies. An instruction that calls code using the operand stack
    // stores top in operand_stack_top first, and one that can change the current frame reads frame
    // again afterwards. A new instruction has to do the same.
    uint8_t* pc = state->pc;
    VariableRecord** top = state->top;
    VariableRecord** const last = operand_stack_last();
    CallFrame* frame = current_frame;
    uint8_t* position = nullptr;

// Since top is the last used slot, a push is allowed only while top is below last. The test comes
// before the store, so a full stack is refused without being written past.
#define PUSH(value)                         \
    do {                                    \
        if (top >= last) stack_overflow();  \
        *++top = (value);                   \
    } while (0)

    for (;;) {
        const uint8_t opcode = *pc;
        switch (opcode) {
        // -------------------------------------------------------------------
        // The hot instructions first
        // -------------------------------------------------------------------
        case OP_PUSH_LOCAL:
            // The operand is a distance in bytes and not an index of records, hence the arithmetic
            // on a byte pointer.
            PUSH(reinterpret_cast<VariableRecord*>(reinterpret_cast<uint8_t*>(frame->locals) +
                                                   code_u16(pc, OPERAND_HALF)));
            pc += 4;
            continue;
        case OP_PUSH_CONSTANT:
            // The record lies inside the instruction and is pushed by address, without a copy. The
            // code must therefore stay in place while the entry is on the stack.
            PUSH(reinterpret_cast<VariableRecord*>(pc + PUSH_CONSTANT_RECORD));
            pc += 32;
            continue;
        case OP_PUSH_CODE_ADDRESS:
            PUSH(reinterpret_cast<VariableRecord*>(pc + instruction_displacement(pc, 0)));
            pc += 8;
            continue;
        case OP_ADD:
        case OP_SUBTRACT:
        case OP_MULTIPLY:
        case OP_DIVIDE:
        case OP_MINIMUM:
        case OP_MAXIMUM:
        case OP_POWER:
        case OP_MODULO:
        case OP_AND:
        case OP_OR:
        case OP_XOR:
        case OP_EQ:
        case OP_NE:
        case OP_LE:
        case OP_LT:
        case OP_GE:
        case OP_GT: {
            // The right operand was pushed last. The result takes the slot of the left one, so two
            // entries become one and no overflow test is needed.
            VariableRecord* right = *top--;
            VariableRecord* left = *top;
            *top = binary_operation(opcode, left, right);
            pc += 1;
            continue;
        }
        case OP_ASSIGN: {
            // The target lies on top with the value below it, so the value was pushed first.
            VariableRecord* target = *top--;
            VariableRecord* value = *top--;
            assign_value(value, target);
            pc += 1;
            continue;
        }
        case OP_LINE:
            // The usual case is decided here without a call. All other modes and the math checks
            // go through statement_stops.
            if (math_check_each_statement == 0 && execution_mode == EXECUTION_RUN) {
                frame->statement = pc;
                pc += 4;
                continue;
            }
            if (statement_stops(pc, frame)) {
                position = pc;
                goto stop;
            }
            pc += 4;
            continue;
        case OP_END_FOR: {
            // Leads back to the FOR instruction, which keeps the limit and the variable type of
            // the loop.
            uint8_t* loop = pc + instruction_displacement(pc, 0);
            VariableRecord* variable = loop_variable(loop, frame, frame->locals);
            // The short way holds only while the variable is still the plain 32-bit integer scalar
            // the loop started with. The body may have given it another type or made it an array;
            // such cases go to end_for_loop.
            if (variable != nullptr && variable->type == TYPE_INT32 &&
                loop[FOR_VARIABLE_TYPE] == TYPE_INT32 && !(variable->flags & NOT_PLAIN_SCALAR)) {
                // The addition is done unsigned because signed overflow is undefined in C++. With
                // limit 3, a variable at 3 becomes 4, which is above the limit, so the loop ends
                // and the variable keeps 4; at 2 it becomes 3 and the body runs again.
                const int32_t next = static_cast<int32_t>(
                    static_cast<uint32_t>(variable->value.int32_value) + 1u);
                variable->value.int32_value = next;
                pc = next > static_cast<int32_t>(code_u32(loop, FOR_LIMIT)) ? pc + 8
                                                                             : loop + FOR_LENGTH;
                continue;
            }
            pc = end_for_loop(pc, frame);
            continue;
        }
        case OP_END_FOR_STEP: pc = end_for_loop(pc, frame); continue;
        case OP_JUMP: pc += instruction_displacement(pc, 0); continue;
        case OP_JUMP_IF_FALSE: {
            VariableRecord* condition = *top--;
            // A true condition goes on behind this 8-byte instruction; a false one takes the
            // displacement, counted from the start of the instruction.
            pc += condition_value(condition) ? 8 : instruction_displacement(pc, 0);
            continue;
        }
        case OP_PUSH_LOCAL_FAR:
            PUSH(reinterpret_cast<VariableRecord*>(reinterpret_cast<uint8_t*>(frame->locals) +
                                                   code_i32(pc, OPERAND_WORD)));
            pc += 8;
            continue;
        case OP_PUSH_PARAMETER:
            PUSH(frame->parameters[pc[OPERAND_BYTE]]);
            pc += 2;
            continue;
        case OP_PUSH_COMMON:
        case OP_PUSH_COMMON_FAR: {
            const int32_t distance =
                opcode == OP_PUSH_COMMON ? code_u16(pc, OPERAND_HALF) : code_i32(pc, OPERAND_WORD);
            NameEntry* entry = name_entry_at(frame->routine, distance);
            // A name without a slot has no storage, and its slot value must not be used as a
            // distance.
            if (entry->slot == NO_SLOT) internal_error("variable without a slot");
            // Names that belong to a block live in the variables of that block. The others live in
            // the locals of the main-level frame, whichever routine is running.
            uint8_t* base = entry->block
                                ? reinterpret_cast<uint8_t*>(entry->block->variables)
                                : reinterpret_cast<uint8_t*>(main_level_frame->locals);
            PUSH(reinterpret_cast<VariableRecord*>(base + entry->slot));
            pc += opcode == OP_PUSH_COMMON ? 4 : 8;
            continue;
        }
        case OP_SUBSCRIPT_READ: {
            const int32_t n = pc[SUBSCRIPT_COUNT];
            const int32_t kinds = code_i16(pc, SUBSCRIPT_KINDS);
            // The target is on top and its subscripts lie below. subscripted_read reports how many
            // entries it used, and these are dropped before the push, so the result takes their
            // place.
            VariableRecord* target = *top--;
            int32_t consumed = 0;
            VariableRecord* result = subscripted_read(target, n, kinds, top, &consumed);
            top -= consumed;
            PUSH(result);
            pc += 4;
            continue;
        }
        case OP_SUBSCRIPT_STORE: {
            const int32_t n = pc[SUBSCRIPT_COUNT];
            const int32_t kinds = code_i16(pc, SUBSCRIPT_KINDS);
            // From the top down the stack holds the target, the value and then the subscripts, so
            // the two pops must keep this order.
            VariableRecord* target = *top--;
            VariableRecord* value = *top--;
            int32_t consumed = 0;
            subscripted_store(target, value, n, kinds, top, &consumed);
            top -= consumed;
            pc += 4;
            continue;
        }
        case OP_PUSH_STRING: {
            const int32_t length = code_u16(pc, PUSH_STRING_LENGTH);
            VariableRecord* string = new_temporary();
            string->type = TYPE_STRING;
            string->value.string = StringDescriptor{0, 0, nullptr};
            if (length > 0) {
                char* text = reinterpret_cast<char*>(pc + PUSH_STRING_TEXT);
                // Without the copy mark the text stays inside the code and the descriptor just
                // points at it. With the mark the record gets a text of its own and is flagged
                // VAR_DYNAMIC. An empty string keeps a null text in both cases.
                string->value.string = StringDescriptor{static_cast<uint16_t>(length), 0, text};
                if (pc[PUSH_STRING_COPY]) {
                    string->value.string.owned = 1;   // own_copy copies owned texts
                    string_own_copy(&string->value.string, 1);
                    string->flags |= VAR_DYNAMIC;
                }
            }
            PUSH(string);
            pc += push_string_length(length);
            continue;
        }
        case OP_POP: {
            VariableRecord* value = *top--;
            release_if_temporary(value);
            pc += 1;
            continue;
        }
        case OP_FOR:
        case OP_FOR_STEP: {
            VariableRecord** moved = top;   // top itself stays in a register
            pc = start_for_loop(pc, &moved, frame);
            top = moved;
            continue;
        }
        case OP_CASE_TEST: {
            // Only the candidate is popped. The selector below it stays for the next test and is
            // released and popped once a candidate matches, so the branch starts with a balanced
            // stack.
            VariableRecord* candidate = *top--;
            if (case_test(*top, candidate)) {
                release_if_temporary(*top--);
                pc += 8;
            } else {
                pc += instruction_displacement(pc, 0);
            }
            continue;
        }
        case OP_CALL:
        {
            operand_stack_top = top;
            VariableRecord** moved = top;
            pc = call_instruction(pc, &moved);
            top = moved;
            // A user routine has its own frame from here on, so the old pointer would reach the
            // locals of the caller.
            frame = current_frame;
            continue;
        }
        case OP_RETURN:
        case OP_RETURN_DEFAULT: {
            // A requested stop comes before the return is carried out. The position is the last
            // recorded statement, and the operands are dropped, so resuming there evaluates that
            // statement again and reaches the return with the mark cleared.
            if (frame->stop_on_return) {
                position = frame->statement;
                top = frame->stack_base;
                temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
                executor_traceback(RETURN_NOTICE, show_position(state));
                execution_mode = EXECUTION_STEP;
                frame->stop_on_return = 0;
                goto leave;
            }
            const bool function = frame->routine && (frame->routine->flags & ROUTINE_FUNCTION);
            if (opcode == OP_RETURN_DEFAULT && function) PUSH(int16_result(0));
            // When level stepping runs off the end of a routine, the rest of the count becomes 1
            // in the caller, which makes the caller stop at its next statement marker.
            if (execution_mode == EXECUTION_STEP_LEVEL && frame->level_steps > 0 && frame->caller)
                frame->caller->level_steps = 1;
            uint8_t* continuation = nullptr;
            top = return_from_routine(&continuation, top, 0);
            frame = current_frame;
            // No position to go on at means that the routine was entered from native code. A
            // function result moves from the stack into the call record. leave_checked is passed
            // by: the calling frame may be in the middle of an expression, with entries and
            // temporaries of its own.
            if (continuation == nullptr) {
                // The caller is native code.
                if (record != nullptr && record->is_function) record->result = *top--;
                state->top = top;
                return nullptr;
            }
            pc = continuation;
            continue;
        }
        case OP_UNARY_FIRST:
        case OP_UNARY_SECOND: {
            VariableRecord* operand = *top;
            if (opcode == OP_UNARY_FIRST && !(operand->flags & NOT_PLAIN_SCALAR) &&
                (operand->flags & VAR_TEMPORARY) &&
                (operand->type == TYPE_DOUBLE || operand->type == TYPE_FLOAT)) {
                // The sign can be changed in place because the operand is a temporary scalar that
                // no variable refers to. Everything else, variables included, goes through the
                // operation tables.
                if (operand->type == TYPE_DOUBLE)
                    operand->value.double_value = -operand->value.double_value;
                else
                    operand->value.float_value = -operand->value.float_value;
                pc += 1;
                continue;
            }
            operand_stack_top = top;
            VariableRecord* result = apply_unary_operation(
                1, top, &unary_operation_tables[opcode == OP_UNARY_FIRST ? UNARY_NEGATE : UNARY_NOT]);
            // The operation may reuse its operand for the result; releasing it then would free the
            // value about to be stored.
            if (result != operand) release_if_temporary(operand);
            *top = result;
            pc += 1;
            continue;
        }
        case OP_ROTATE: {
            const int32_t depth = pc[OPERAND_BYTE];
            // Takes the entry depth places below the top and brings it up, moving the ones above
            // it down by one. With depth 2, a b c becomes b c a.
            VariableRecord* moved = top[-depth];
            for (int32_t i = -depth; i < 0; ++i) top[i] = top[i + 1];
            *top = moved;
            pc += 2;
            continue;
        }
        case OP_COPY_INSERT: {
            const int32_t n = pc[OPERAND_BYTE];
            // Tested before the temporary is made, so an overflow leaves no half-finished copy
            // behind.
            if (top >= last) stack_overflow();
            VariableRecord* source = *top;
            VariableRecord* copy = new_temporary();
            // A deep copy, never a move, even of a temporary.
            const uint8_t saved = source->flags;
            // The mark is taken off just for the copy. The source stays on the stack and must keep
            // its data, so it has to look like a variable to copy_variable.
            source->flags = static_cast<uint8_t>(saved & ~VAR_TEMPORARY);
            try {
                copy_variable(source, copy);
            } catch (UnwindSignal&) {
                // An unwind in the middle of the copy must not leave the source without its mark,
                // or it would no longer be released as a temporary. The unfinished copy is
                // released here because it is not on the stack yet.
                source->flags = saved;
                release_temporary(copy);
                throw;
            }
            source->flags = saved;
            copy->flags |= VAR_TEMPORARY;
            // The entries from slot up to top move up by one, starting at the top so that none is
            // overwritten. With n 1, a b becomes b' a b, where b' is the copy; with n 0 the copy
            // lands directly below its source.
            VariableRecord** slot = top - n;
            for (VariableRecord** p = top; p >= slot; --p) p[1] = p[0];
            *slot = copy;
            ++top;
            pc += 2;
            continue;
        }
        case OP_PUSH_SYSVAR: {
            if (!executor_services.read_system_variable) service_missing("system variables are not available");
            SystemVariable* variable = code_record<SystemVariable>(pc, OPERAND_WORD);
            PUSH(executor_services.read_system_variable(variable));
            pc += 8;
            continue;
        }
        case OP_ASSIGN_SYSVAR: {
            if (!executor_services.assign_system_variable) service_missing("system variables are not available");
            SystemVariable* variable = code_record<SystemVariable>(pc, OPERAND_WORD);
            VariableRecord* value = *top--;
            executor_services.assign_system_variable(variable, value);
            release_if_temporary(value);
            pc += 8;
            continue;
        }
        case OP_SUBSCRIPT_READ_SYSVAR: {
            const int32_t n = pc[SUBSCRIPT_COUNT];
            const int32_t kinds = code_i16(pc, SUBSCRIPT_KINDS);
            // The target comes from the instruction and not from the stack, so only the subscripts
            // are popped. The last argument is 0 here for reading and 1 in the store below.
            VariableRecord* target = system_variable_subscript_target(
                code_record<SystemVariable>(pc, OPERAND_WORD), 0);
            int32_t consumed = 0;
            VariableRecord* result = subscripted_read(target, n, kinds, top, &consumed);
            top -= consumed;
            PUSH(result);
            pc += 8;
            continue;
        }
        case OP_SUBSCRIPT_STORE_SYSVAR: {
            const int32_t n = pc[SUBSCRIPT_COUNT];
            const int32_t kinds = code_i16(pc, SUBSCRIPT_KINDS);
            VariableRecord* target = system_variable_subscript_target(
                code_record<SystemVariable>(pc, OPERAND_WORD), 1);
            VariableRecord* value = *top--;
            int32_t consumed = 0;
            subscripted_store(target, value, n, kinds, top, &consumed);
            top -= consumed;
            pc += 8;
            continue;
        }
        case OP_INVALID:
            raise_message(MC_CASE_NO_MATCH, MSG_ERROR);
            internal_error("unreachable");
        case OP_CONCATENATE: {
            const int32_t dimension = pc[1];
            const int32_t count = pc[2];
            VariableRecord** operands = top - count + 1;
            operand_stack_top = top;
            VariableRecord* result = concatenate_arrays(count, operands, dimension);
            // The result may be one of the operands, which then must stay alive. With three
            // operands in slots 7 to 9 it ends up in slot 7.
            for (int32_t i = 0; i < count; ++i)
                if (operands[i] != result) release_if_temporary(operands[i]);
            top = operands - 1;
            *++top = result;
            pc += 3;
            continue;
        }
        case OP_STOP: {
            const int32_t count = pc[OPERAND_BYTE];
            // Behind this two-byte instruction, so that resuming does not run the stop again.
            position = pc + 2;
            if (count > 0) {
                VariableRecord** values = top - count + 1;
                operand_stack_top = top;
                if (executor_services.print_builtin) executor_services.print_builtin(count, values, nullptr);
                for (int32_t i = 0; i < count; ++i) release_if_temporary(values[i]);
                top = values - 1;
            } else {
                executor_traceback(STOP_NOTICE, show_position(state));
            }
            execution_mode = EXECUTION_STEP;
            goto leave;
        }
        case OP_TAG_BEGIN:
        case OP_TAG_BEGIN_SUBSCRIPTED:
        case OP_TAG_BEGIN_SYSVAR:
        case OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED: {
            if (!executor_services.begin_tag_reference) service_missing("tag references are not available");
            const bool subscripted =
                opcode == OP_TAG_BEGIN_SUBSCRIPTED || opcode == OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED;
            const bool system = opcode == OP_TAG_BEGIN_SYSVAR || opcode == OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED;
            const int32_t n = subscripted ? pc[SUBSCRIPT_COUNT] : 0;
            const int32_t kinds = subscripted ? code_i16(pc, SUBSCRIPT_KINDS) : 0;
            VariableRecord* base;
            int32_t read_only = 0;
            if (system) {
                SystemVariable* variable = code_record<SystemVariable>(pc, OPERAND_WORD);
                if (!executor_services.system_variable_target) service_missing("system variables are not available");
                base = executor_services.system_variable_target(variable, 0);
                if (executor_services.system_variable_read_only)
                    read_only = executor_services.system_variable_read_only(variable);
            } else {
                // A variable lies on the stack above its subscripts and is popped first. A system
                // variable is named in the instruction, so there the stack holds just the
                // subscripts.
                base = *top--;
            }
            int32_t used = 0;
            operand_stack_top = top;
            executor_services.begin_tag_reference(base, n, kinds, nullptr, top, &used, read_only,
                                                  &tag_reference_depth);
            top -= used;
            // The plain form is one byte, the subscripted form four, and the system-variable forms
            // are eight because they carry the record reference as well.
            pc += (opcode == OP_TAG_BEGIN) ? 1 : (opcode == OP_TAG_BEGIN_SUBSCRIPTED ? 4 : 8);
            continue;
        }
        case OP_TAG_NEXT:
        case OP_TAG_NEXT_SUBSCRIPTED: {
            if (!executor_services.next_tag_reference) service_missing("tag references are not available");
            const bool subscripted = opcode == OP_TAG_NEXT_SUBSCRIPTED;
            int32_t used = 0;
            executor_services.next_tag_reference(code_record<TagNameEntry>(pc, OPERAND_WORD),
                                                 subscripted ? pc[SUBSCRIPT_COUNT] : 0,
                                                 subscripted ? code_i16(pc, SUBSCRIPT_KINDS) : 0,
                                                 top, &used);
            top -= used;
            pc += 8;
            continue;
        }
        case OP_TAG_FETCH: {
            if (!executor_services.fetch_tag_reference) service_missing("tag references are not available");
            VariableRecord* value = executor_services.fetch_tag_reference(&tag_reference_depth, 1);
            PUSH(value);
            pc += 1;
            continue;
        }
        case OP_TAG_STORE: {
            if (!executor_services.store_tag_reference) service_missing("tag references are not available");
            VariableRecord* value = *top--;
            executor_services.store_tag_reference(value, &tag_reference_depth);
            pc += 1;
            continue;
        }
        case OP_MAKE_STRUCTURE: {
            if (!executor_services.construct_structure) service_missing("structures are not available");
            const int32_t words = pc[MAKE_STRUCTURE_WORD_COUNT];
            const int32_t values = pc[MAKE_STRUCTURE_VALUE_COUNT];
            VariableRecord** first = top - values + 1;
            operand_stack_top = top;
            // Set to this instruction itself, whereas a builtin call stores the position after the
            // call.
            current_call_pc = pc;
            VariableRecord* result = executor_services.construct_structure(
                first, words, code_record<Symbol>(pc, MAKE_STRUCTURE_NAME),
                (pc[MAKE_STRUCTURE_FLAGS] & MAKE_STRUCTURE_CLASS) ? 1 : 0, pc + MAKE_STRUCTURE_WORDS,
                values);
            // The value slots are dropped before the result is pushed, which also leaves room for
            // it when there was at least one value.
            top = first - 1;
            PUSH(result);
            pc += make_structure_length(words);
            continue;
        }
        case OP_MATRIX_PRODUCT:
        case OP_MATRIX_PRODUCT_SECOND: {
            if (!executor_services.matrix_product) service_missing("the matrix product is not available");
            VariableRecord* right = *top--;
            VariableRecord* left = *top;
            operand_stack_top = top;
            *top = executor_services.matrix_product(left, right, opcode == OP_MATRIX_PRODUCT ? 0 : 1);
            pc += 1;
            continue;
        }
        case OP_SET_IO_ERROR_TARGET: {
            const int32_t displacement = instruction_displacement(pc, 0);
            // A displacement of 0 takes the target away; any other gives the place to go on at,
            // counted from this instruction.
            frame->io_error_target = displacement ? pc + displacement : nullptr;
            pc += 8;
            continue;
        }
        case OP_DEREFERENCE: {
            *top = dereference_pointer(*top);
            pc += 1;
            continue;
        }
        case OP_EXECUTE_STRING:
            // The instruction changes position, stack and frame, so all three pass through state
            // and current_frame. Leaving out one of the reads below would run the new code with
            // old values.
            state->pc = pc;
            state->top = top;
            execute_string_instruction(state);
            pc = state->pc;
            top = state->top;
            frame = current_frame;
            continue;
        case OP_END: position = nullptr; goto leave;
        case OP_RETURN_TO_MAIN:
            position = nullptr;
            // Outside an executed string all frames above the main level are unwound, and top must
            // move to the base of the frame that remains. Inside one, the frames stay and the
            // leave step ends just that string.
            if (frame->executions == nullptr) {
                unwind_frames(nullptr);
                frame = current_frame;
                top = frame->stack_base;
            }
            goto leave;
        case OP_FILE_LINE:
            if (math_check_each_statement == 0 && execution_mode == EXECUTION_RUN) {
                frame->statement = pc;
                pc += file_line_length(pc[FILE_LINE_NAME_LENGTH]);
                continue;
            }
            if (statement_stops(pc, frame)) {
                position = pc;
                goto stop;
            }
            pc += file_line_length(pc[FILE_LINE_NAME_LENGTH]);
            continue;
        case OP_LINE_BREAK:
        case OP_FILE_LINE_BREAK:
            if (breakpoint_stops(pc, frame)) {
                position = pc;
                goto stop;
            }
            pc += marker_length(pc);
            continue;
        case OP_PAD:
        case OP_PAD + 1:
        case OP_PAD + 2:
        case OP_PAD + 3:
        case OP_PAD + 4:
        case OP_PAD + 5:
        // The opcode itself gives the length of the padding: OP_PAD skips one byte and OP_PAD + 2
        // skips three.
        case OP_PAD_LAST: pc += opcode - OP_PAD + 1; continue;
        default: {
            RoutineHeader* routine = frame->routine;
            int32_t offset;
            // The offset in the message is counted from the routine's code if pc lies in its
            // block. Otherwise, as with command-line code, it is counted from the code this
            // activation was started with.
            if (routine && routine->block && pc >= routine->block &&
                pc < routine->block + routine->block_size)
                offset = static_cast<int32_t>(pc - routine->code);
            else
                offset = static_cast<int32_t>(pc - (state->code_start ? state->code_start : pc));
            raise_message(MC_INVALID_OPCODE, MSG_ERROR, static_cast<int>(opcode), static_cast<int>(offset));
            internal_error("unreachable");
        }
        }

    stop:
        if (frame->executions != nullptr) goto leave;   // the executed string ends instead
        position = stop_at(position, state);
        // fall through
    leave:
        // Both a stop and a leave inside an executed string end only that string.
        // end_executed_string puts the position to go on at into state, and the loop continues
        // there.
        if (frame->executions != nullptr) {
            state->top = top;
            state->pc = pc;
            end_executed_string(state);
            pc = state->pc;
            top = state->top;
            frame = current_frame;
            continue;
        }
        return leave_checked(state, top, position);
    }
#undef PUSH
}

// The start of an activation: the stack, the frame and the first position.
void begin_activation(ActivationState* state, uint8_t* code, CallRecord* record) {
    if (record != nullptr && code == nullptr) {
        // Form 2: call the record's routine.
        current_builtin = nullptr;
        if (record->routine == nullptr) internal_error("call record without a routine");
        // The arguments go on top of whatever the calling native code has left on the stack, and
        // the test for room covers all of them before the first is stored.
        VariableRecord** top = operand_stack_top;
        if (top + record->argument_count > operand_stack_last()) stack_overflow();
        for (int32_t i = 0; i < record->argument_count; ++i) *++top = record->arguments[i];
        // Null on the way in: there is no code to return to, which OP_RETURN later sees as a null
        // continuation. On the way out it is the first position to run.
        uint8_t* position = nullptr;
        CallFrame* frame =
            enter_routine(record->routine, record->argument_count, record->keywords, &position, top,
                          record->is_function, tag_reference_depth);
        frame->native_entry = 1;
        state->top = frame->stack_base;
        state->pc = position;
        return;
    }
    CallFrame* frame = current_frame;
    frame->running_command_line = state->entered_from_command_line;
    if (!state->entered_from_command_line) frame->resume_pc = nullptr;
    // Without a call record this is a fresh start, so leftovers are cleared. At the main level
    // that means the temporary pool and the whole stack; in another frame only the entries above
    // its base go, since those below belong to its callers. With a record the stack is kept as it
    // is.
    if (record == nullptr) {
        current_builtin = nullptr;
        if (frame == main_level_frame) {
            reset_temporary_pool();
            if (executor_services.destroy_marked_widgets) executor_services.destroy_marked_widgets();
            frame->stack_base = operand_stack_empty();
            state->top = operand_stack_empty();
        } else {
            state->top = frame->stack_base;
        }
        tag_reference_depth = 0;
    } else {
        state->top = operand_stack_top;
    }
    state->pc = code;
    // A marker at the start is recorded and stepped over instead of being run. Code resumed at the
    // marker where it stopped would otherwise stop there again at once.
    if (is_statement_marker(*code)) {
        frame->statement = code;
        state->pc = code + marker_length(code);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// execute_code
// ---------------------------------------------------------------------------
uint8_t* execute_code(uint8_t* code, uint8_t entered_from_command_line, CallRecord* record) {
    // Written at each entry and tested by leave_checked, to find writes outside the entries.
    operand_stack_storage[0] = reinterpret_cast<VariableRecord*>(OPERAND_STACK_GUARD);
    operand_stack_overflow_word() = nullptr;
    ActivationState state{};
    state.entry_frame = current_frame;
    state.entered_from_command_line = entered_from_command_line;
    state.top = operand_stack_top;
    state.record = record;
    state.code_start = code;

    // Tracing and level stepping carry over from one activation to the next. Any other mode, such
    // as an interrupt already dealt with, is replaced according to step_count.
    if (execution_mode != EXECUTION_TRACE && execution_mode != EXECUTION_STEP_LEVEL)
        execution_mode = step_count != 0 ? EXECUTION_STEP : EXECUTION_RUN;

    RecoveryScope scope("executor");
    state.saved_point = scope.point()->previous;
    bool started = false;
    bool recovering = false;
    int32_t flags = 0;
    int32_t recoveries_in_a_row = 0;   // recovery that keeps failing must not loop for ever
    for (;;) {
        try {
            // Recovery runs inside the try block, so an unwind raised by the recovery itself is
            // caught below and leads to another attempt, up to the limit.
            if (recovering) {
                recovering = false;
                if (++recoveries_in_a_row > MAX_RECOVERIES_IN_A_ROW) {
                    raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "error recovery keeps failing");
                    state.top = current_frame ? current_frame->stack_base : operand_stack_empty();
                    return executor_leave(&state, nullptr);
                }
                int32_t value = flags;
                // Leaving and propagating are handled here. With any other outcome control falls
                // through to run_code, which goes on from the position and top held in state.
                RecoveryOutcome outcome = executor_recover(&state, &value);
                if (outcome == RECOVERY_LEAVE) return executor_leave(&state, state.result);
                if (outcome == RECOVERY_PROPAGATE) {
                    flags = value;
                    break;
                }
            }
            if (!started) {
                // Set before the call, so that a failure while the activation begins is recovered
                // from and not answered by beginning again, which would push the arguments twice.
                started = true;
                begin_activation(&state, code, record);
            }
            // Reached only when the start or the recovery came through without unwinding, so the
            // count covers just recoveries that failed one after another.
            recoveries_in_a_row = 0;
            uint8_t* position = run_code(&state, record);
            return executor_leave(&state, position);
        } catch (UnwindSignal& signal) {
            // Only the flags are kept. The recovery waits for the next pass, when the handler has
            // ended and the signal object is gone.
            flags = signal.flags;
            recovering = true;
        }
    }
    // Hand the unwind on to the recovery point outside this activation.
    scope.restore();
    // The outer activation finds the stack through the global top, so it has to be stored before
    // control leaves this function for good.
    operand_stack_top = state.top;
    unwind_to_recovery_point(flags);
}
