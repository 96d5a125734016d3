// The executor: entry, the dispatch loop, statement markers and stepping,
// routine calls, returns and leaving.
#include "core/vm/executor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/runtime/console_output.h"
#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/heap.h"
#include "core/runtime/objects.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structure_values.h"
#include "core/vm/structure_instructions.h"
#include "core/runtime/system_variables.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/vm/concatenation.h"
#include "core/vm/decoded_code.h"
#include "core/vm/expression_kernels.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/vm/loop_runners.h"
#include "core/vm/math_errors.h"
#include "core/vm/pair_kernels.h"
#include "core/vm/planned_calls.h"
#include "core/vm/recovery.h"
#include "core/runtime/routine_records.h"
#include "core/vm/unary_operations.h"
#include "core/vm/value_instructions.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

// ---------------------------------------------------------------------------
// Shared state
// ---------------------------------------------------------------------------
uint16_t execution_mode = EXECUTION_RUN;
int32_t step_count = 0;
uint32_t call_is_function = 0;
uint8_t* current_call_pc = nullptr;
int32_t tag_reference_depth = 0;
uint8_t breakpoint_stop_pending = 0;

namespace {

constexpr int32_t LONGEST_CALL_NAME = 128;
constexpr int32_t MAX_RECOVERIES_IN_A_ROW = 64;

[[noreturn]] void internal_error(const char* what) {
    raise_error(MC_INTERNAL_ERROR, MSG_ERROR, what);
}

[[noreturn]] void stack_overflow() { internal_error("operand stack overflow"); }

// Whether a traceback asks the front end to show the position: not for a
// stop in the entry frame of an activation whose code came from a command line.
int32_t show_position(const ActivationState* state) {
    return !(current_frame == state->entry_frame && state->entered_from_command_line);
}

}  // namespace

// The front end's statement service: asked for from any thread, run at the
// next statement marker or loop back edge.
namespace {
StatementService statement_service = nullptr;
std::atomic<int32_t> statement_service_due{0};
}  // namespace

void set_statement_service(StatementService service) { statement_service = service; }

void request_statement_service() {
    statement_service_due.store(1, std::memory_order_release);
    signals_pending = 1;
}

namespace {
void run_statement_service() {
    if (statement_service_due.exchange(0, std::memory_order_acquire) != 0 && statement_service != nullptr)
        statement_service();
}
}  // namespace

// The traceback of the executor (also used by recovery).
void executor_traceback(const char* notice, bool show) {
    print_traceback(notice, 0, show);
}

namespace {

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

// Statement processing of marker m beyond the common case (mode 0 without
// per-statement math checks); true when execution stops at m.
bool statement_stops(uint8_t* m, CallFrame* frame) {
    // Signals delivered since the last statement: their callbacks run here,
    // outside the signal handler, as part of the statement about to run.
    if (signals_pending) {
        frame->statement = m;
        run_statement_service();
        dispatch_pending_signals();
    }
    if (math_check_each_statement != 0) {
        check_math_errors(1, 1);
        if (execution_mode == EXECUTION_RUN) {
            frame->statement = m;
            return false;
        }
    }
    const uint16_t mode = execution_mode;
    if (frame->executions != nullptr &&
        (mode == EXECUTION_STEP || mode == EXECUTION_TRACE || mode == EXECUTION_STEP_LEVEL)) {
        frame->statement = m;
        return false;
    }
    switch (mode) {
    case EXECUTION_RUN: frame->statement = m; return false;
    case EXECUTION_STEP_LEVEL:
        if (frame->level_steps > 0 && --frame->level_steps == 0) {
            execution_mode = EXECUTION_STEP;
            return true;
        }
        frame->statement = m;
        return false;
    case EXECUTION_TRACE:
        frame->statement = m;
        show_current_position();
        return false;
    case EXECUTION_STEP:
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
    bool fires = breakpoint_hit(routine, offset) != 0;
    if (!fires) return statement_stops(m, frame);
    step_count = 0;
    for (CallFrame* f = current_frame; f != nullptr; f = f->caller) {
        f->level_steps = 0;
        f->stop_on_return = 0;
    }
    if (math_check_at_end > 0) check_math_errors(1, 0);
    if (execution_mode == EXECUTION_RUN || execution_mode == EXECUTION_TRACE ||
        execution_mode == EXECUTION_STEP_LEVEL) {
        execution_mode = EXECUTION_STEP;
        breakpoint_stop_pending = 1;
    }
    return true;
}

// Stopping at m: the traceback and the position returned.
uint8_t* stop_at(uint8_t* m, ActivationState* state) {
    CallFrame* frame = current_frame;
    switch (execution_mode) {
    case EXECUTION_INTERRUPT: executor_traceback(INTERRUPT_NOTICE, show_position(state)); return m;
    case EXECUTION_STEP:
        frame->statement = m;
        executor_traceback(breakpoint_stop_pending ? BREAKPOINT_NOTICE : STEP_NOTICE,
                           show_position(state));
        breakpoint_stop_pending = 0;
        return m;
    case EXECUTION_ABANDON: return nullptr;
    case EXECUTION_LEAVE: return m;
    default: raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "execution mode out of range at a stop");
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
    if (execution_mode != EXECUTION_LEAVE) {
        if (top != frame->stack_base) {
            raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "operand stack not balanced at the end");
            top = frame->stack_base;
        }
        if (operand_stack_storage[0] != reinterpret_cast<VariableRecord*>(OPERAND_STACK_GUARD) ||
            operand_stack_overflow_word() != nullptr)
            raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "operand stack guard words damaged");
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
    operand_stack_top = state->top;
    if (math_check_at_end > 0) check_math_errors(1, 0);
    CallFrame* frame = current_frame;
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
    if (*keywords != nullptr) {
        if ((*keywords)[0] != '\0') {
            raise_error(MC_KEYWORD_ROUTINE_NAME, MSG_ERROR);
        }
        *keywords += 1;
    }
    if (name->type != TYPE_STRING) raise_error_var(MC_MUST_BE_STRING, name, MSG_ERROR);
    if (name->flags & NOT_PLAIN_SCALAR) raise_error_var(MC_MUST_BE_SCALAR, name, MSG_ERROR);
    if (name->value.string.length > LONGEST_CALL_NAME)
        raise_message(MC_STRING_TOO_LONG, MSG_ERROR, variable_display_name(name));
    char text[LONGEST_CALL_NAME + 1];
    if (name->value.string.length == 0 || name->value.string.text == nullptr) {
        std::snprintf(text, sizeof text, "%s", MAIN_ROUTINE_NAME);
    } else {
        char raw[LONGEST_CALL_NAME + 1];
        std::memcpy(raw, name->value.string.text, name->value.string.length);
        raw[name->value.string.length] = '\0';
        copy_upper_case(text, raw);
    }
    release_if_temporary(name);
    for (int32_t i = 1; i < *argument_count; ++i) arguments[i - 1] = arguments[i];
    *argument_count -= 1;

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
        raise_error(MC_CALL_MAIN_LEVEL, MSG_ERROR);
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
    if (keywords != nullptr) {
        positional = 0;
        const char* name = keywords;
        while (positional < argument_count && name[0] == '\0') {
            ++positional;
            ++name;
        }
    }
    if (positional < entry->min_args || positional > entry->max_args)
        raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, entry->name ? entry->name : "?");

    VariableRecord** arguments = top - argument_count + 1;
    operand_stack_top = top;
    current_call_pc = after_call;
    frame->builtin = entry;
    current_builtin = entry;
    const int32_t cleanup_count = cleanup_state.count, cleanup_level = cleanup_state.level;
    VariableRecord* result = entry->entry(argument_count, arguments, keywords);
    if (cleanup_state.count != cleanup_count || cleanup_state.level != cleanup_level)
        release_cleanup_since(cleanup_count, cleanup_level);
    for (int32_t i = 0; i < argument_count; ++i)
        if (arguments[i] != result) release_if_temporary(arguments[i]);
    top = arguments - 1;
    if (call_is_function) {
        if (result == nullptr) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "builtin function returned no value");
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
    uint8_t* after_call = pc + CALL_HEAD_LENGTH + tail_length;
    call_is_function = (flags & CALL_FUNCTION) ? 1u : 0u;
    VariableRecord** arguments = top - argument_count + 1;

    void* routine = nullptr;
    int32_t native = (flags & CALL_NATIVE) ? 1 : 0;
    if (flags & CALL_METHOD) {
        if ((flags & CALL_LIFECYCLE) && !lifecycle_method_running()) {
            raise_error(MC_LIFECYCLE_METHOD_CALL, MSG_ERROR);
        }
        if (argument_count < 1) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "method call without an object");
        routine = call_method(arguments[0], pc, &native, 1);
        if (routine == nullptr) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "method call without a method");
    } else {
        routine = record_at(code_u32(pc, CALL_ROUTINE));
    }

    // The tail: argument order, then the keyword-name list.
    const char* keywords = nullptr;
    if (tail_length != 0) {
        const uint8_t* order = pc + CALL_TAIL;
        VariableRecord* pushed[256];
        for (int32_t i = 0; i < argument_count; ++i) pushed[i] = arguments[i];
        for (int32_t i = 0; i < argument_count; ++i) arguments[i] = pushed[order[i]];
        keywords = reinterpret_cast<const char*>(order + argument_count);
    }

    if (routine == nullptr && !(flags & CALL_METHOD)) {
        routine = routine_by_name(arguments, &argument_count, &keywords, &native);
        top = arguments + argument_count - 1;
    }

    if (native) {
        *top_in_out = call_builtin(static_cast<const BuiltinEntry*>(routine), argument_count,
                                   keywords, top, after_call);
        return after_call;
    }

    uint8_t* position = after_call;
    operand_stack_top = top;
    CallFrame* frame = enter_routine(static_cast<RoutineHeader*>(routine), argument_count,
                                     keywords, &position, top, static_cast<int32_t>(call_is_function),
                                     tag_reference_depth);
    *top_in_out = frame->stack_base;
    return position;
}

// The changes of class a method call site follows in a generation.
constexpr uint8_t CALL_SITE_CLASS_CHANGES = 16;

// The class of a valid scalar object reference, or null: anything else is
// left to the general path and its messages.
ClassRecord* class_of_object(VariableRecord* object) {
    if (object->type != TYPE_OBJECT || (object->flags & VAR_ARRAY) || object->value.heap_id == 0) return nullptr;
    const HeapEntry* entry = heap_find(object->value.heap_id);
    if (entry == nullptr || !(entry->flags & HEAP_OBJECT) || entry->value.type != TYPE_STRUCTURE ||
        !(entry->value.flags & VAR_STRUCTURE))
        return nullptr;
    return object_class_of(object);
}

// Resolves the cache of the call site of the OP_CALL at pc, a record of
// form, whose arguments end at top: a call of a user routine by its record,
// or of a user method of the object's class, whose arguments bind by a plan
// keeps the routine; any other call keeps null and takes the general path
// until the generation changes (a method call: or the object's class).
void resolve_call_site(CallSite* site, uint8_t* pc, DecodedForm* form, VariableRecord** top) {
    *site = CallSite{};
    site->generation = decoded_generation;
    const int32_t flags = code_i32(pc, CALL_FLAGS);
    const int32_t argument_count = pc[CALL_ARGUMENT_COUNT];
    const int32_t tail_length = code_i16(pc, CALL_TAIL_LENGTH);
    site->is_function = (flags & CALL_FUNCTION) ? 1u : 0u;
    site->after_call = pc + CALL_HEAD_LENGTH + tail_length;
    site->after = decoded_in_form(form, site->after_call);
    site->form = form;
    if ((flags & (CALL_NATIVE | CALL_METHOD)) == CALL_NATIVE) {
        if (tail_length == 0) site->builtin = static_cast<const BuiltinEntry*>(record_at(code_u32(pc, CALL_ROUTINE)));
        return;
    }
    if (flags & (CALL_NATIVE | CALL_LIFECYCLE)) return;
    RoutineHeader* routine = nullptr;
    if (flags & CALL_METHOD) {
        // The class is that of a valid object; anything else is left to
        // the general path and its messages.
        site->method = 1;
        VariableRecord* object = argument_count > 0 ? top[1 - argument_count] : nullptr;
        if (object == nullptr || (site->klass = class_of_object(object)) == nullptr) return;
        int32_t native = 0;
        routine = static_cast<RoutineHeader*>(call_method(object, pc, &native, false));
        if (native) return;
    } else {
        routine = static_cast<RoutineHeader*>(record_at(code_u32(pc, CALL_ROUTINE)));
    }
    if (routine == nullptr) return;
    const uint8_t* order = tail_length != 0 ? pc + CALL_TAIL : nullptr;
    const char* keywords = tail_length != 0 ? reinterpret_cast<const char*>(order + argument_count) : nullptr;
    if (plan_routine_call(routine, argument_count, order, keywords, static_cast<int32_t>(site->is_function),
                          &site->plan)) {
        site->routine = routine;
        if (!site->method) site->planned = site->generation;
    }
}

// A method call site whose object is not of the class it holds (klass:
// the object's, or null for anything but a valid object): the other class
// it keeps when it is that one, the two swapped; else the site resolved
// anew, the class it held kept as the other. A site whose objects keep
// coming in classes it does not hold takes the general path for the rest
// of the generation.
[[gnu::noinline]] void follow_method_class(CallSite* site, uint8_t* pc, DecodedForm* form, VariableRecord** top,
                                           ClassRecord* klass) {
    const SiteMethod held{site->klass, site->routine, site->entry, site->entry_form, site->plan};
    if (klass != nullptr && klass == site->other.klass) {
        site->klass = site->other.klass;
        site->routine = site->other.routine;
        site->entry = site->other.entry;
        site->entry_form = site->other.entry_form;
        site->plan = site->other.plan;
        site->other = held;
        return;
    }
    const uint8_t misses = site->misses;
    if (misses >= CALL_SITE_CLASS_CHANGES) {
        site->routine = nullptr;
        site->method = 0;
        return;
    }
    resolve_call_site(site, pc, form, top);
    site->misses = static_cast<uint8_t>(misses + 1);
    if (held.klass != nullptr) site->other = held;
}

}  // namespace

// ---------------------------------------------------------------------------
// The hot instructions
// ---------------------------------------------------------------------------
namespace {

// A plain scalar integer subscript (byte, 16- or 32-bit); false for any other
// operand, which takes the general path.
[[gnu::always_inline]] inline bool integer_subscript(const VariableRecord* v, int64_t* index) {
    const uint32_t key = scalar_type_key(v);
    if (key == TYPE_INT32) {
        *index = v->value.int32_value;
        return true;
    }
    if (key == TYPE_INT16) {
        *index = v->value.int16_value;
        return true;
    }
    if (key == TYPE_BYTE) {
        *index = v->value.byte_value;
        return true;
    }
    return false;
}

// Element types copied as plain bytes (not strings or structures).
constexpr uint32_t PLAIN_ELEMENT_TYPES =
    type_bit(TYPE_BYTE) | type_bit(TYPE_INT16) | type_bit(TYPE_INT32) | type_bit(TYPE_FLOAT) |
    type_bit(TYPE_DOUBLE) | type_bit(TYPE_COMPLEX) | type_bit(TYPE_DOUBLE_COMPLEX) |
    type_bit(TYPE_POINTER) | type_bit(TYPE_OBJECT);

// An array of plain elements, not file-associated, none of the excluded
// flags set.
[[gnu::always_inline]] inline bool plain_element_array(const VariableRecord* v, uint8_t excluded) {
    return (v->flags & (VAR_ARRAY | VAR_FILE_ASSOCIATED | VAR_STRUCTURE | excluded)) == VAR_ARRAY &&
           v->type < TYPE_COUNT && ((PLAIN_ELEMENT_TYPES >> v->type) & 1);
}

[[gnu::always_inline]] inline void copy_plain_element(void* destination, const void* source,
                                                      int32_t size) {
    switch (size) {
    case 8: std::memcpy(destination, source, 8); break;
    case 4: std::memcpy(destination, source, 4); break;
    case 2: std::memcpy(destination, source, 2); break;
    case 1: std::memcpy(destination, source, 1); break;
    default: std::memcpy(destination, source, 16); break;
    }
}

// A plain scalar of another type stored as an element of a 32-bit integer or
// double array, where the conversion is a plain widening; false otherwise.
[[gnu::always_inline]] inline bool store_widened(char* destination, int32_t type,
                                                const VariableRecord* value) {
    const int32_t from = value->type;
    if (type == TYPE_DOUBLE && from >= TYPE_BYTE && from <= TYPE_FLOAT) {
        const double x = plain_scalar_as_double(value);
        std::memcpy(destination, &x, sizeof x);
        return true;
    }
    if (type == TYPE_INT32 && (from == TYPE_BYTE || from == TYPE_INT16)) {
        const int32_t x = from == TYPE_BYTE ? value->value.byte_value : value->value.int16_value;
        std::memcpy(destination, &x, sizeof x);
        return true;
    }
    return false;
}

// The OP_SUBSCRIPT_STORE at store, for one integer subscript into a named
// array of plain elements and a plain scalar of the array's type (or a plain
// widening of one): the element written. False, with nothing changed, for
// anything else, out-of-range indices included (the general path reports
// those). Releases nothing.
[[gnu::always_inline]] inline bool store_one_element(const uint8_t* store, VariableRecord* target,
                                                    const VariableRecord* value,
                                                    const VariableRecord* subscript) {
    int64_t index;
    if (store[SUBSCRIPT_COUNT] != 1 || code_i16(store, SUBSCRIPT_KINDS) != 0 ||
        !plain_element_array(target, VAR_NOT_NAMED) || (value->flags & NOT_PLAIN_SCALAR) ||
        !integer_subscript(subscript, &index))
        return false;
    ArrayDescriptor* d = target->value.array.descriptor;
    if (index < 0 || index >= d->element_count) return false;
    char* destination = static_cast<char*>(d->data) + index * d->element_size;
    if (value->type == target->type) {
        copy_plain_element(destination, &value->value, d->element_size);
        return true;
    }
    return store_widened(destination, target->type, value);
}

// Keeps the first temporary among the operands of a direct operation as
// its result record; the other temporaries go back to the pool.
[[gnu::always_inline]] inline void keep_first_temporary(VariableRecord*& kept,
                                                       VariableRecord* operand) {
    if (operand->flags & VAR_TEMPORARY) {
        if (kept == nullptr)
            kept = operand;
        else if (operand != kept)
            recycle_temporary_node(operand);
    }
}

// Every binary operator is one byte long.
constexpr int32_t OPERATOR_LENGTH = opcode_length<OP_ADD>;
static_assert([] {
    for (int32_t op = OP_ADD; op <= OP_GT; ++op)
        if (opcode_table[op].length != OPERATOR_LENGTH) return false;
    return true;
}());

// The direct result of an operation whose code is length bytes from pc and
// whose operands are the topmost stack slots, listed in the order in which
// the operator paths reuse a temporary operand as the result (the other
// temporaries go back to the pool). When the result is assigned to a local
// at once (OP_PUSH_LOCAL and OP_ASSIGN follow) that owns nothing, it goes
// straight into the local, as the assignment would put it there; otherwise
// it is a temporary as usual.
template <typename T, typename... Operands>
[[gnu::always_inline]] inline void finish_direct(uint8_t*& pc, VariableRecord**& top,
                                                 VariableRecord* locals, int32_t length, T value,
                                                 Operands... operands) {
    constexpr int32_t count = sizeof...(Operands);
    VariableRecord* result = nullptr;
    (keep_first_temporary(result, operands), ...);
    const uint8_t* next = pc + length;
    if (next[0] == OP_PUSH_LOCAL && next[opcode_length<OP_PUSH_LOCAL>] == OP_ASSIGN) {
        VariableRecord* target = local_at(locals, code_u16(next, OPERAND_HALF));
        if (target->flags == 0) {
            set_number(target, value);
            if (result != nullptr) recycle_temporary_node(result);
            top -= count;
            pc += length + opcode_length<OP_PUSH_LOCAL> + opcode_length<OP_ASSIGN>;
            return;
        }
    }
    if (result == nullptr) result = new_temporary();
    result->flags = VAR_TEMPORARY;
    set_number(result, value);
    top -= count - 1;
    *top = result;
    pc += length;
}

// A direct partial result (of left and right) that the arithmetic operator
// OUTER just after the one at pc takes as its right operand, with outer as its left: both
// done at once without a temporary in between when the direct path takes
// the second one too; false, with nothing done, otherwise.
template <int32_t OUTER>
[[gnu::always_inline]] inline bool chain_direct(uint8_t*& pc, VariableRecord**& top,
                                                VariableRecord* locals, VariableRecord* outer,
                                                const VariableRecord* partial,
                                                VariableRecord* left, VariableRecord* right) {
    double real;
    int32_t integer = 0;
    switch (direct_arithmetic_value<OUTER>(outer, partial, &real, &integer)) {
    case DIRECT_REAL:
        finish_direct(pc, top, locals, 2 * OPERATOR_LENGTH, real, outer, left, right);
        return true;
    case DIRECT_INTEGER:
        finish_direct(pc, top, locals, 2 * OPERATOR_LENGTH, integer, outer, left, right);
        return true;
    case DIRECT_FLOAT:
        finish_direct(pc, top, locals, 2 * OPERATOR_LENGTH, static_cast<float>(real), outer,
                      left, right);
        return true;
    default: return false;   // (a 16-bit result is finished by the operator itself)
    }
}

// The direct result of an arithmetic operator at pc, handed on to a
// following arithmetic operator when there is one (its left operand lies
// below this one's operands), else finished.
template <typename T>
[[gnu::always_inline]] inline void chain_or_finish(uint8_t*& pc, VariableRecord**& top,
                                                   VariableRecord* locals, VariableRecord* left,
                                                   VariableRecord* right, T value) {
    const uint8_t following = pc[OPERATOR_LENGTH];
    if (following >= OP_ADD && following <= OP_DIVIDE) {
        VariableRecord partial;
        partial.flags = 0;
        set_number(&partial, value);
        VariableRecord* outer = top[-2];
        bool done;
        switch (following) {
        case OP_ADD:
            done = chain_direct<OP_ADD>(pc, top, locals, outer, &partial, left, right);
            break;
        case OP_SUBTRACT:
            done = chain_direct<OP_SUBTRACT>(pc, top, locals, outer, &partial, left, right);
            break;
        case OP_MULTIPLY:
            done = chain_direct<OP_MULTIPLY>(pc, top, locals, outer, &partial, left, right);
            break;
        default:
            done = chain_direct<OP_DIVIDE>(pc, top, locals, outer, &partial, left, right);
            break;
        }
        if (done) return;
    }
    finish_direct(pc, top, locals, OPERATOR_LENGTH, value, left, right);
}

// A 16-bit direct result as a temporary, out of line: the short results are
// rarer, and their own chaining would swell the handlers of every operator.
[[gnu::noinline]] VariableRecord* short_direct_result(VariableRecord* left, VariableRecord* right,
                                                       int32_t value) {
    return direct_result(left, right, static_cast<int16_t>(value));
}
// A byte direct result (MOD, AND and OR of bytes) as a temporary.
[[gnu::noinline]] VariableRecord* byte_direct_result(VariableRecord* left, VariableRecord* right, int32_t value) {
    return direct_result(left, right, static_cast<uint8_t>(value));
}

// An arithmetic operator (OPCODE) at pc.
template <int32_t OPCODE>
[[gnu::always_inline]] inline void arithmetic_instruction(uint8_t*& pc, VariableRecord**& top,
                                                          VariableRecord* locals) {
    VariableRecord* right = *top;
    VariableRecord* left = top[-1];
    double real;
    int32_t integer = 0;
    switch (direct_operator_value<OPCODE>(left, right, &real, &integer)) {
    case DIRECT_REAL: chain_or_finish(pc, top, locals, left, right, real); return;
    case DIRECT_INTEGER: chain_or_finish(pc, top, locals, left, right, integer); return;
    case DIRECT_FLOAT:
        chain_or_finish(pc, top, locals, left, right, static_cast<float>(real));
        return;
    case DIRECT_SHORT:
        *--top = short_direct_result(left, right, integer);
        pc += OPERATOR_LENGTH;
        return;
    case DIRECT_BYTE:
        *--top = byte_direct_result(left, right, integer);
        pc += OPERATOR_LENGTH;
        return;
    default:
        *--top = binary_operation(OPCODE, left, right);
        pc += OPERATOR_LENGTH;
        return;
    }
}

// One operator of an expression plan on plain scalars, its value into *out
// (whose flags are 0): false, with nothing done, when its direct path
// declines.
[[gnu::always_inline]] inline bool plan_operation(uint8_t op, const VariableRecord* left,
                                                  const VariableRecord* right, VariableRecord* out) {
    double real;
    int32_t integer = 0;
    DirectResultKind kind;
    bool truth;
    switch (op) {
    case OP_ADD: kind = direct_arithmetic_value<OP_ADD>(left, right, &real, &integer); break;
    case OP_SUBTRACT: kind = direct_arithmetic_value<OP_SUBTRACT>(left, right, &real, &integer); break;
    case OP_MULTIPLY: kind = direct_arithmetic_value<OP_MULTIPLY>(left, right, &real, &integer); break;
    case OP_DIVIDE: kind = direct_arithmetic_value<OP_DIVIDE>(left, right, &real, &integer); break;
    case OP_MODULO: kind = direct_modulo_value(left, right, &real, &integer); break;
    case OP_AND: kind = direct_logical_value<OP_AND>(left, right, &real, &integer); break;
    case OP_OR: kind = direct_logical_value<OP_OR>(left, right, &real, &integer); break;
    default: {
        bool direct;
        switch (op) {
        case OP_EQ: direct = direct_comparison<OP_EQ>(left, right, &truth); break;
        case OP_NE: direct = direct_comparison<OP_NE>(left, right, &truth); break;
        case OP_LE: direct = direct_comparison<OP_LE>(left, right, &truth); break;
        case OP_LT: direct = direct_comparison<OP_LT>(left, right, &truth); break;
        case OP_GE: direct = direct_comparison<OP_GE>(left, right, &truth); break;
        default: direct = direct_comparison<OP_GT>(left, right, &truth); break;
        }
        if (!direct) return false;
        out->type = TYPE_BYTE;
        out->value.byte_value = truth ? 1 : 0;
        return true;
    }
    }
    switch (kind) {
    case DIRECT_REAL: set_number(out, real); return true;
    case DIRECT_INTEGER: set_number(out, integer); return true;
    case DIRECT_FLOAT: set_number(out, static_cast<float>(real)); return true;
    case DIRECT_SHORT: set_number(out, static_cast<int16_t>(integer)); return true;
    case DIRECT_BYTE: set_number(out, static_cast<uint8_t>(integer)); return true;
    default: return false;
    }
}

// The value of an expression plan into *value (flags 0): false, with
// nothing changed, when an operator's direct path declines.
[[gnu::always_inline]] inline bool run_plan(const ExpressionPlan* plan, VariableRecord* locals,
                                            const CallFrame* frame, VariableRecord* value) {
    const VariableRecord* a = plan_leaf(plan->leaves[0], locals, frame);
    const VariableRecord* b = plan_leaf(plan->leaves[1], locals, frame);
    if (plan->shape == SHAPE_PAIR) return plan_operation(plan->op, a, b, value);
    const VariableRecord* c = plan_leaf(plan->leaves[2], locals, frame);
    VariableRecord partial;
    partial.flags = 0;
    if (plan->shape == SHAPE_RIGHT)
        return plan_operation(plan->inner, b, c, &partial) && plan_operation(plan->op, a, &partial, value);
    return plan_operation(plan->inner, a, b, &partial) && plan_operation(plan->op, &partial, c, value);
}

}  // namespace

// Chooses the typed kernel of a plan for the types of its leaves now, or
// none.
[[gnu::noinline]] void quicken_plan(ExpressionPlan* plan, VariableRecord* locals, const CallFrame* frame) {
    using namespace expression_kernels;
    plan->quick = QUICK_NONE;
    plan->pair_runner = nullptr;
    const int32_t leaves = plan->shape == SHAPE_PAIR ? 2 : 3;
    for (int32_t i = 0; i < 3; ++i) {
        const uint32_t key = i < leaves ? scalar_type_key(plan_leaf(plan->leaves[i], locals, frame)) : 0;
        if (i < leaves && (key < TYPE_BYTE || key > TYPE_DOUBLE)) return;
        plan->keys[i] = key;
    }
    if (plan->shape == SHAPE_PAIR) {
        const VariableRecord* constants[2];
        for (int32_t i = 0; i < 2; ++i)
            constants[i] = plan->leaves[i].kind == LEAF_CONSTANT ? plan->leaves[i].constant : nullptr;
        plan->pair_runner = reinterpret_cast<const void*>(choose_pair_runner(plan, plan->keys[0], plan->keys[1], constants));
    }
    const uint32_t* k = plan->keys;
    // The operand types of the inner and the outer operator.
    const bool pair = plan->shape == SHAPE_PAIR;
    uint32_t inner_left = 0, inner_right = 0;
    if (plan->shape == SHAPE_RIGHT) inner_left = k[1], inner_right = k[2];
    if (plan->shape == SHAPE_LEFT) inner_left = k[0], inner_right = k[1];
    auto larger = [](uint32_t x, uint32_t y) { return x > y ? x : y; };

    // Real: every result float or double.
    const int32_t ro = real_slot(plan->op), ri = pair ? 0 : real_slot(plan->inner);
    if (ro >= 0 && ri >= 0) {
        const uint32_t inner_type = pair ? uint32_t{TYPE_DOUBLE} : larger(inner_left, inner_right);
        const uint32_t outer_type = pair ? larger(k[0], k[1])
                                         : plan->shape == SHAPE_RIGHT ? larger(k[0], inner_type)
                                                                      : larger(inner_type, k[2]);
        if (inner_type >= TYPE_FLOAT && outer_type >= TYPE_FLOAT) {
            plan->kernel = reinterpret_cast<const void*>(
                real_kernels[plan->shape][((ro * 4 + ri) * 2 + (inner_type == TYPE_FLOAT)) * 2 +
                                          (outer_type == TYPE_FLOAT)]);
            plan->result_type = static_cast<uint8_t>(outer_type);
            plan->quick = QUICK_REAL;
            return;
        }
    }
    // Integer: integer operands, each result of the larger operand type (a
    // byte of a comparison); a narrow inner +, - or * wraps in its kernel.
    const int32_t io = integer_slot(plan->op), ii = pair ? 0 : integer_slot(plan->inner);
    if (io < 0 || ii < 0 || larger(larger(k[0], k[1]), pair ? 0 : k[2]) > TYPE_INT32) return;
    auto result_of = [&](uint8_t op, uint32_t x, uint32_t y) -> uint32_t {
        return is_comparison(op) ? uint32_t{TYPE_BYTE} : larger(x, y);
    };
    IntegerKernel kernel = integer_kernels[plan->shape][io * INTEGER_COUNT + ii];
    uint32_t outer_type;
    if (pair) {
        outer_type = result_of(plan->op, k[0], k[1]);
    } else {
        const uint32_t inner_type = result_of(plan->inner, inner_left, inner_right);
        if (inner_type < TYPE_INT32 && ii < NARROW_INNER_COUNT)
            kernel = narrow_inner_kernels[(plan->shape - 1) * 2 + (inner_type == TYPE_INT16 ? 0 : 1)]
                                         [io * NARROW_INNER_COUNT + ii];
        outer_type = plan->shape == SHAPE_RIGHT ? result_of(plan->op, k[0], inner_type)
                                                : result_of(plan->op, inner_type, k[2]);
    }
    plan->kernel = reinterpret_cast<const void*>(kernel);
    plan->result_type = static_cast<uint8_t>(outer_type);
    plan->quick = QUICK_INTEGER;
}

namespace {

// An integer kernel's result r as a value of the result type (a 16-bit
// integer or a byte wraps).
[[gnu::always_inline]] inline void set_integer_result(VariableRecord* value, uint8_t type, int32_t r) {
    if (type == TYPE_INT32) [[likely]]
        set_number(value, r);
    else if (type == TYPE_INT16)
        set_number(value, static_cast<int16_t>(static_cast<uint16_t>(r)));
    else
        set_number(value, static_cast<uint8_t>(r));
}

// The value of a quickened plan on its leaves a, b and c (c unused for a
// pair) into *value (flags 0): false, with nothing changed, when the leaves'
// types are not the ones its kernel is for (or the kernel declines).
[[gnu::always_inline]] inline bool run_quick_on(const ExpressionPlan* plan, const VariableRecord* a,
                                                const VariableRecord* b, const VariableRecord* c,
                                                VariableRecord* value) {
    const bool pair = plan->shape == SHAPE_PAIR;
    if (scalar_type_key(a) != plan->keys[0] || scalar_type_key(b) != plan->keys[1] ||
        (!pair && scalar_type_key(c) != plan->keys[2]))
        return false;
    if (plan->quick == QUICK_REAL) {
        const double x = known_as_double(a, plan->keys[0]), y = known_as_double(b, plan->keys[1]);
        const double r = reinterpret_cast<expression_kernels::RealKernel>(plan->kernel)(
            x, y, pair ? 0.0 : known_as_double(c, plan->keys[2]));
        if (plan->result_type == TYPE_FLOAT)
            set_number(value, static_cast<float>(r));
        else
            set_number(value, r);
        return true;
    }
    int32_t r;
    const int32_t x = known_as_int32(a, plan->keys[0]), y = known_as_int32(b, plan->keys[1]);
    if (!reinterpret_cast<expression_kernels::IntegerKernel>(plan->kernel)(
            x, y, pair ? 0 : known_as_int32(c, plan->keys[2]), &r))
        return false;
    set_integer_result(value, plan->result_type, r);
    return true;
}

[[gnu::always_inline]] inline bool run_quick(const ExpressionPlan* plan, VariableRecord* locals,
                                             const CallFrame* frame, VariableRecord* value) {
    const VariableRecord* a = plan_leaf(plan->leaves[0], locals, frame);
    const VariableRecord* b = plan_leaf(plan->leaves[1], locals, frame);
    const VariableRecord* c = plan->shape == SHAPE_PAIR ? a : plan_leaf(plan->leaves[2], locals, frame);
    return run_quick_on(plan, a, b, c, value);
}

// A plan's value, by its kernel when it has one that takes the operands.
[[gnu::always_inline]] inline bool plan_value(const ExpressionPlan* plan, VariableRecord* locals,
                                              const CallFrame* frame, VariableRecord* value) {
    if (plan->quick == QUICK_UNTRIED) [[unlikely]]
        quicken_plan(const_cast<ExpressionPlan*>(plan), locals, frame);
    if (plan->shape == SHAPE_PAIR) {
        if (plan->pair_runner != nullptr &&
            reinterpret_cast<PairRunner>(plan->pair_runner)(plan, locals, frame, value))
            return true;
    } else if (plan->quick != QUICK_NONE && run_quick(plan, locals, frame, value)) {
        return true;
    }
    return run_plan(plan, locals, frame, value);
}

// A plan stored into a local that owns nothing, as the instructions it
// stands for would leave it: false, with nothing changed, otherwise.
[[gnu::always_inline]] inline bool plan_store(const ExpressionPlan* plan, VariableRecord* locals,
                                              const CallFrame* frame) {
    VariableRecord* target = local_at(locals, plan->destination);
    VariableRecord value;
    value.flags = 0;
    if (target->flags != 0 || !plan_value(plan, locals, frame, &value)) return false;
    target->type = value.type;
    target->value = value.value;
    return true;
}

// The truth of a plan deciding a branch, or -1 (nothing done) when it
// declines.
[[gnu::always_inline]] inline int32_t plan_branch(const ExpressionPlan* plan, VariableRecord* locals,
                                                  const CallFrame* frame) {
    VariableRecord value;
    value.flags = 0;
    if (!plan_value(plan, locals, frame, &value)) return -1;
    if (value.type == TYPE_BYTE) [[likely]]   // (a comparison's: true when odd, as condition_value takes it)
        return value.value.byte_value & 1;
    return condition_value(&value) != 0 ? 1 : 0;
}

// The tag at address (of the declaration) updated by op with the leaf, when
// the result keeps the tag's type; false, with nothing changed, otherwise.
[[gnu::always_inline]] inline bool tag_update_at(uint8_t op, void* address, const VariableRecord* declaration,
                                                 const VariableRecord* leaf) {
    const int32_t size = type_element_sizes[declaration->type];
    VariableRecord current;
    current.type = declaration->type;
    current.flags = 0;
    std::memset(&current.value, 0, sizeof current.value);
    std::memcpy(&current.value, address, static_cast<size_t>(size));
    VariableRecord value;
    value.flags = 0;
    if (!plan_operation(op, &current, leaf, &value) || value.type != declaration->type) return false;
    std::memcpy(address, &value.value, static_cast<size_t>(size));
    return true;
}

// s.t = s.t op leaf on a numeric scalar tag of a single structure, when the
// result has the tag's type: the tag read and written in place, as the
// references the instructions open would read and store it. False, with
// nothing changed, otherwise.
[[gnu::always_inline]] inline bool plan_tag_update(const ExpressionPlan* plan, VariableRecord* locals,
                                                   const CallFrame* frame) {
    const VariableRecord* declaration;
    auto* base = const_cast<VariableRecord*>(plan_leaf(plan->leaves[0], locals, frame));
    void* address = direct_scalar_tag(base, plan->tag_step, &declaration);
    return address != nullptr && tag_update_at(plan->op, address, declaration, plan_leaf(plan->leaves[1], locals, frame));
}

// d[i] = s[j] op v on named arrays of plain elements, with indices in range
// and a value the store's direct path takes: the element read, the
// operation and the store at once. False, with nothing changed, otherwise.
[[gnu::always_inline]] inline bool plan_element_update(const ExpressionPlan* plan, VariableRecord* locals,
                                                       const CallFrame* frame) {
    const VariableRecord* source = local_at(locals, plan->source);
    int64_t index;
    if (!plain_element_array(source, VAR_TEMPORARY) ||
        !integer_subscript(plan_leaf(plan->leaves[1], locals, frame), &index))
        return false;
    const ArrayDescriptor* d = source->value.array.descriptor;
    if (index < 0 || index >= d->element_count) return false;
    VariableRecord element;
    element.type = source->type;
    element.flags = 0;
    copy_plain_element(&element.value, static_cast<const char*>(d->data) + index * d->element_size,
                       d->element_size);
    VariableRecord value;
    value.flags = 0;
    return plan_operation(plan->op, &element, plan_leaf(plan->leaves[2], locals, frame), &value) &&
           store_one_element(plan->tag_step, local_at(locals, plan->destination), &value,
                             plan_leaf(plan->leaves[0], locals, frame));
}

// x = a[i] on a named array of plain elements of a number type (byte to
// complex, which an assignment moves as they are) with an index in range,
// into a local x that owns nothing: the element straight into x. False,
// with nothing changed, otherwise.
[[gnu::always_inline]] inline bool plan_element_read(const ExpressionPlan* plan, VariableRecord* locals,
                                                     const CallFrame* frame) {
    const VariableRecord* source = local_at(locals, plan->source);
    VariableRecord* target = local_at(locals, plan->destination);
    int64_t index;
    if (!plain_element_array(source, VAR_TEMPORARY) || source->type > TYPE_COMPLEX || target->flags != 0 ||
        !integer_subscript(plan_leaf(plan->leaves[0], locals, frame), &index))
        return false;
    const ArrayDescriptor* d = source->value.array.descriptor;
    if (index < 0 || index >= d->element_count) return false;
    target->type = source->type;
    copy_plain_element(&target->value, static_cast<const char*>(d->data) + index * d->element_size,
                       d->element_size);
    return true;
}

// One step of a loop of plans: 1 when done, 0 for a branch to the loop end
// (or out of a WHILE loop), -1 when the step's record must take it.
[[gnu::always_inline]] inline int32_t run_loop_step(const LoopStep& step, VariableRecord* locals,
                                                    CallFrame* frame) {
    switch (step.kind) {
    case LOOP_STEP_STORE: return plan_store(step.plan, locals, frame) ? 1 : -1;
    case LOOP_STEP_BRANCH: return plan_branch(step.plan, locals, frame);
    case LOOP_STEP_MARKER: {
        // The marker as read now (a breakpoint set since the form was made
        // is for its record) in the common case of statement_goes_on.
        uint8_t* marker = step.record->pc;
        if (*marker != OP_LINE || math_check_each_statement != 0 || execution_mode != EXECUTION_RUN ||
            signals_pending)
            return -1;
        frame->statement = marker;
        return 1;
    }
    case LOOP_STEP_TAG: return plan_tag_update(step.plan, locals, frame) ? 1 : -1;
    default: return plan_element_update(step.plan, locals, frame) ? 1 : -1;
    }
}

// A step of a loop of plans out of line, for the runs that are not the
// prepared ones.
[[gnu::noinline]] int32_t general_loop_step(const LoopStep& step, VariableRecord* locals, CallFrame* frame) {
    return run_loop_step(step, locals, frame);
}

// A step of a loop of plans made ready for one run of the loop. The locals
// stay where they are while the loop runs (no step calls out, and nothing
// else runs), so the leaves of a quickened plan are found once, and a leaf
// that no step stores into (nor the loop end) keeps its type and value:
// it is checked and converted once, and only the others on every run.
struct PreparedStep {
    const LoopStep* step;
    const ExpressionPlan* plan;            // a quickened plan, else null
    VariableRecord* target;                // a store's local
    const VariableRecord* leaves[3];       // the leaves that may change, else null
    uint32_t keys[3];                      // their types
    double real[3];                        // the other operands of a real kernel
    int32_t integer[3];                    // the other operands of an integer kernel
    void* tag;                             // a tag update's tag, found once
    const VariableRecord* tag_declaration;
    const ArrayDescriptor* element_source; // an element update's arrays, found once
    ArrayDescriptor* element_target;
    int32_t source_type, target_type;
    const VariableRecord* element_leaves[3];
};

//
// When every store and branch is quickened, each leaf has its plan's type
// and each store's local already holds its plan's result type (and owns
// nothing), no step changes a type while the loop runs (a step that
// declines goes to its record and ends the run): the types need no check
// on every pass then, and prepare_loop says so.
bool prepare_loop(const LoopPlan* loop, VariableRecord* locals, const CallFrame* frame,
                  const VariableRecord* variable, PreparedStep* prepared) {
    bool invariant = variable == nullptr || scalar_type_key(variable) == TYPE_INT32;
    // The records a step or the loop end writes.
    const VariableRecord* written[LONGEST_LOOP_BODY + 1];
    int32_t written_count = 0;
    if (variable != nullptr) written[written_count++] = variable;
    for (int32_t k = 0; k < loop->count; ++k)
        if (loop->steps[k].kind == LOOP_STEP_STORE)
            written[written_count++] = local_at(locals, loop->steps[k].plan->destination);
    bool element_steps = false;
    for (int32_t k = 0; k < loop->count; ++k)
        if (loop->steps[k].kind == LOOP_STEP_ELEMENT) element_steps = true;
    auto is_written = [&](const VariableRecord* v) {
        for (int32_t i = 0; i < written_count; ++i)
            if (written[i] == v) return true;
        return false;
    };
    for (int32_t k = 0; k < loop->count; ++k) {
        const LoopStep& step = loop->steps[k];
        PreparedStep& p = prepared[k];
        p.step = &step;
        p.plan = nullptr;
        p.target = nullptr;
        p.tag = nullptr;
        p.leaves[0] = p.leaves[1] = p.leaves[2] = nullptr;
        const ExpressionPlan* plan = step.plan;
        if (step.kind == LOOP_STEP_TAG && !element_steps) {
            // The structure keeps its storage while the loop runs: no step
            // stores into it as a whole (a store takes only a local that owns
            // nothing), and its tags are written in place.
            auto* base = const_cast<VariableRecord*>(plan_leaf(plan->leaves[0], locals, frame));
            p.tag = direct_scalar_tag(base, plan->tag_step, &p.tag_declaration);
            p.leaves[1] = plan_leaf(plan->leaves[1], locals, frame);   // (its leaf, for tag_update_at)
        }
        p.element_source = nullptr;
        if (step.kind == LOOP_STEP_ELEMENT) {
            // The arrays keep their storage too: a store never takes an
            // array's local, and elements are written in place.
            const VariableRecord* source = local_at(locals, plan->source);
            VariableRecord* target = local_at(locals, plan->destination);
            if (plain_element_array(source, VAR_TEMPORARY) && plain_element_array(target, VAR_NOT_NAMED) &&
                plan->tag_step[SUBSCRIPT_COUNT] == 1 && code_i16(plan->tag_step, SUBSCRIPT_KINDS) == 0) {
                p.element_source = source->value.array.descriptor;
                p.element_target = target->value.array.descriptor;
                p.source_type = source->type;
                p.target_type = target->type;
                for (int32_t i = 0; i < 3; ++i) p.element_leaves[i] = plan_leaf(plan->leaves[i], locals, frame);
            }
        }
        if (step.kind != LOOP_STEP_STORE && step.kind != LOOP_STEP_BRANCH) continue;
        if (plan->quick == QUICK_UNTRIED) quicken_plan(const_cast<ExpressionPlan*>(plan), locals, frame);
        if (plan->quick == QUICK_NONE) {
            invariant = false;
            continue;
        }
        const int32_t leaves = plan->shape == SHAPE_PAIR ? 2 : 3;
        bool ready = true;
        for (int32_t i = 0; i < 3; ++i) {
            p.real[i] = 0;
            p.integer[i] = 0;
            if (i >= leaves) continue;
            const VariableRecord* v = plan_leaf(plan->leaves[i], locals, frame);
            p.keys[i] = plan->keys[i];
            if (is_written(v)) {
                if (scalar_type_key(v) != plan->keys[i]) invariant = false;
                p.leaves[i] = v;
            } else if (scalar_type_key(v) != plan->keys[i]) {
                ready = false;   // the general evaluation on every run
            } else if (plan->quick == QUICK_REAL) {
                p.real[i] = known_as_double(v, plan->keys[i]);
            } else {
                p.integer[i] = known_as_int32(v, plan->keys[i]);
            }
        }
        if (!ready) {
            p.leaves[0] = p.leaves[1] = p.leaves[2] = nullptr;
            invariant = false;
            continue;
        }
        p.plan = plan;
        if (step.kind == LOOP_STEP_STORE) {
            p.target = local_at(locals, plan->destination);
            if (p.target->flags != 0 || scalar_type_key(p.target) != plan->result_type) invariant = false;
        }
    }
    return invariant;
}

// An element update on the arrays found by prepare_loop, as
// plan_element_update does it: false, with nothing changed, where that
// would hand over to the instructions.
[[gnu::always_inline]] inline bool prepared_element_update(const PreparedStep& p) {
    const ArrayDescriptor* source = p.element_source;
    int64_t index;
    if (!integer_subscript(p.element_leaves[1], &index) || index < 0 || index >= source->element_count) return false;
    VariableRecord element;
    element.type = static_cast<uint8_t>(p.source_type);
    element.flags = 0;
    copy_plain_element(&element.value, static_cast<const char*>(source->data) + index * source->element_size,
                       source->element_size);
    VariableRecord value;
    value.flags = 0;
    if (!plan_operation(p.step->plan->op, &element, p.element_leaves[2], &value)) return false;
    ArrayDescriptor* target = p.element_target;
    if (!integer_subscript(p.element_leaves[0], &index) || index < 0 || index >= target->element_count) return false;
    char* destination = static_cast<char*>(target->data) + index * target->element_size;
    if (value.type == p.target_type) {
        copy_plain_element(destination, &value.value, target->element_size);
        return true;
    }
    return store_widened(destination, p.target_type, &value);
}

// One prepared step, as run_loop_step (INVARIANT: the types need no check).
template <bool INVARIANT>
[[gnu::always_inline]] inline int32_t run_prepared_step(PreparedStep& p, VariableRecord* locals,
                                                        CallFrame* frame) {
    const ExpressionPlan* plan = p.plan;
    if (plan != nullptr && (INVARIANT || p.target == nullptr || p.target->flags == 0)) {
        // Each operand read where it lies (a leaf that may change) or
        // taken as converted once; the result written straight into the
        // local, or tested as condition_value tests it.
        bool typed = true;
        if constexpr (!INVARIANT)
            for (int32_t i = 0; i < 3; ++i)
                if (p.leaves[i] != nullptr && scalar_type_key(p.leaves[i]) != p.keys[i]) typed = false;
        if (typed && plan->quick == QUICK_REAL) {
            auto operand = [&](int32_t i) { return p.leaves[i] ? known_as_double(p.leaves[i], p.keys[i]) : p.real[i]; };
            const double r =
                reinterpret_cast<expression_kernels::RealKernel>(plan->kernel)(operand(0), operand(1), operand(2));
            VariableRecord* target = p.target;
            if (plan->result_type == TYPE_FLOAT) {
                if (target == nullptr) {
                    VariableRecord value;
                    value.flags = 0;
                    set_number(&value, static_cast<float>(r));
                    return condition_value(&value) != 0 ? 1 : 0;
                }
                target->type = TYPE_FLOAT;
                target->value.float_value = static_cast<float>(r);
                return 1;
            }
            if (target == nullptr) return r != 0.0 ? 1 : 0;   // (a double condition, as condition_value)
            target->type = TYPE_DOUBLE;
            target->value.double_value = r;
            return 1;
        }
        if (typed) {
            auto operand = [&](int32_t i) { return p.leaves[i] ? known_as_int32(p.leaves[i], p.keys[i]) : p.integer[i]; };
            int32_t r;
            if (reinterpret_cast<expression_kernels::IntegerKernel>(plan->kernel)(operand(0), operand(1), operand(2),
                                                                                  &r)) {
                // (a byte or 32-bit integer condition is true when odd, as condition_value takes it)
                VariableRecord* target = p.target;
                if (target == nullptr) return r & 1;
                if (plan->result_type == TYPE_BYTE) {
                    target->type = TYPE_BYTE;
                    target->value.byte_value = static_cast<uint8_t>(r);
                } else if (plan->result_type == TYPE_INT16) {
                    target->type = TYPE_INT16;
                    target->value.int16_value = static_cast<int16_t>(static_cast<uint16_t>(r));
                } else {
                    target->type = TYPE_INT32;
                    target->value.int32_value = r;
                }
                return 1;
            }
        }
    }
    if (INVARIANT && plan != nullptr) return -1;   // (a kernel that declines)
    switch (p.step->kind) {
    case LOOP_STEP_TAG:
        if (p.tag != nullptr) return tag_update_at(p.step->plan->op, p.tag, p.tag_declaration, p.leaves[1]) ? 1 : -1;
        return plan_tag_update(p.step->plan, locals, frame) ? 1 : -1;
    case LOOP_STEP_ELEMENT:
        if (p.element_source != nullptr) return prepared_element_update(p) ? 1 : -1;
        return plan_element_update(p.step->plan, locals, frame) ? 1 : -1;
    default: return general_loop_step(*p.step, locals, frame);
    }
}

// The iterations of a FOR loop of plans after its first (loop_for in the
// run loop) on its 32-bit integer loop variable: the record to go on at,
// or null when the loop end must be taken as OP_END_FOR takes it (a signal
// is pending, or the loop variable is no longer a 32-bit integer).
template <bool INVARIANT>
const DecodedInstruction* for_loop_passes(const LoopPlan* loop, VariableRecord* variable, VariableRecord* locals,
                                          CallFrame* frame, PreparedStep* prepared) {
    PreparedStep* const steps_end = prepared + loop->count;
    const auto limit = static_cast<int32_t>(code_u32(loop->for_instruction, FOR_LIMIT));
    while (INVARIANT || scalar_type_key(variable) == TYPE_INT32) {
        const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(variable->value.int32_value) + 1u);
        variable->value.int32_value = next;
        if (next > limit) return loop->exit;
        for (PreparedStep* p = prepared; p != steps_end; ++p) {
            const int32_t done = run_prepared_step<INVARIANT>(*p, locals, frame);
            if (done > 0) continue;
            if (done == 0) break;          // a branch to the loop end
            return p->step->record;        // a step for its record
        }
        if (signals_pending) [[unlikely]]
            break;
    }
    return nullptr;
}

// The passes a loop of plans goes on through its records after its plan
// declined at once, the first time and at most (see LoopPlan::skip).
constexpr uint32_t FIRST_LOOP_REST = 16, LONGEST_LOOP_REST = 4096;

// A loop of plans handed a step to its record (next): at_once when it did
// so before a whole pass of its own, so the plan rests for a while; a plan
// that ran whole passes first starts again from the shortest rest.
void loop_plan_declined(const LoopPlan* loop, const CallFrame* frame, bool at_once) {
    if (!at_once) {
        loop->rest = 0;
        return;
    }
    const bool same_entry = loop->declined_frame == frame && loop->declined_entry == for_loop_entries;
    loop->rest = same_entry && loop->rest != 0 ? std::min(loop->rest * 2, LONGEST_LOOP_REST) : FIRST_LOOP_REST;
    loop->declined_frame = frame;
    loop->declined_entry = for_loop_entries;
    loop->skip = loop->rest;
}

// At the back edge of a loop whose plan rests (skip is not 0): true when
// this pass goes through the records, false when the plan is to be tried
// (the loop was entered afresh, or runs in another frame, since it
// declined).
[[gnu::noinline]] bool loop_plan_resting(const LoopPlan* loop, const CallFrame* frame) {
    if (loop->declined_frame == frame && loop->declined_entry == for_loop_entries) {
        --loop->skip;
        return true;
    }
    loop->skip = 0;
    loop->rest = 0;
    return false;
}

[[gnu::noinline]] const DecodedInstruction* run_for_loop(const LoopPlan* loop, VariableRecord* variable,
                                                         VariableRecord* locals, CallFrame* frame) {
    const auto first_pass = static_cast<int32_t>(static_cast<uint32_t>(variable->value.int32_value) + 1u);
    const DecodedInstruction* next;
    OneStoreLoop one;
    GuardedStoreLoop guarded;
    if (OneStoreRunner runner = one_store_runner(loop, variable, locals, frame, &one)) {
        next = runner(one);
    } else if (GuardedStoreRunner runner = guarded_store_runner(loop, variable, locals, frame, &guarded)) {
        next = runner(guarded);
    } else {
        PreparedStep prepared[LONGEST_LOOP_BODY];
        next = prepare_loop(loop, locals, frame, variable, prepared)
                   ? for_loop_passes<true>(loop, variable, locals, frame, prepared)
                   : for_loop_passes<false>(loop, variable, locals, frame, prepared);
    }
    // (a step for its record: still in the pass the loop end began)
    if (next != nullptr && next != loop->exit) [[unlikely]]
        loop_plan_declined(loop, frame,
                           scalar_type_key(variable) == TYPE_INT32 && variable->value.int32_value == first_pass);
    return next;
}

// The iterations of a WHILE loop of plans from its condition (loop_while in
// the run loop): the record to go on at, or null at the back edge with a
// signal pending.
template <bool INVARIANT>
const DecodedInstruction* while_loop_passes(const LoopPlan* loop, VariableRecord* locals, CallFrame* frame,
                                            PreparedStep* prepared) {
    PreparedStep* const steps_end = prepared + loop->count;
    bool first = true;
    while (!signals_pending) [[likely]] {
        for (PreparedStep* p = prepared; p != steps_end; ++p) {
            const int32_t done = run_prepared_step<INVARIANT>(*p, locals, frame);
            if (done > 0) continue;
            if (done < 0) {
                loop_plan_declined(loop, frame, first);
                return p->step->record;
            }
            if (p == prepared) return loop->exit;   // the condition is false
            break;
        }
        first = false;
    }
    return nullptr;
}

[[gnu::noinline]] const DecodedInstruction* run_while_loop(const LoopPlan* loop, VariableRecord* locals,
                                                           CallFrame* frame) {
    WhileStoreLoop one;
    if (WhileStoreRunner runner = while_store_runner(loop, locals, frame, &one)) return runner(one);
    PreparedStep prepared[LONGEST_LOOP_BODY];
    if (prepare_loop(loop, locals, frame, nullptr, prepared))
        return while_loop_passes<true>(loop, locals, frame, prepared);
    return while_loop_passes<false>(loop, locals, frame, prepared);
}

}  // namespace

// ---------------------------------------------------------------------------
// The dispatch loop
// ---------------------------------------------------------------------------
namespace {

// Whether two texts are equal, at compile time.
constexpr bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// A statement marker at m: true when execution goes on past it. The common
// case (mode 0, no per-statement math check, no signal pending) only records
// the statement; everything else is statement_stops.
[[gnu::always_inline]] inline bool statement_goes_on(uint8_t* m, CallFrame* frame) {
    if (math_check_each_statement == 0 && execution_mode == EXECUTION_RUN && !signals_pending)
        [[likely]] {
        frame->statement = m;
        return true;
    }
    return !statement_stops(m, frame);
}

// OP_COPY_INSERT at pc: the copy of the top inserted below the top n + 1
// entries; returns the new top.
VariableRecord** copy_insert(const uint8_t* pc, VariableRecord** top) {
    const int32_t n = pc[OPERAND_BYTE];
    if (top >= operand_stack_last()) stack_overflow();
    VariableRecord* source = *top;
    VariableRecord* copy = new_temporary();
    // A deep copy, never a move, even of a temporary.
    const uint8_t saved = source->flags;
    source->flags = static_cast<uint8_t>(saved & ~VAR_TEMPORARY);
    try {
        copy_variable(source, copy);
    } catch (UnwindSignal&) {
        source->flags = saved;
        release_temporary(copy);
        throw;
    }
    source->flags = saved;
    copy->flags |= VAR_TEMPORARY;
    VariableRecord** slot = top - n;
    for (VariableRecord** p = top; p >= slot; --p) p[1] = p[0];
    *slot = copy;
    return top + 1;
}

// OP_PUSH_STRING at pc: the new string temporary.
VariableRecord* pushed_string(uint8_t* pc) {
    const int32_t length = code_u16(pc, PUSH_STRING_LENGTH);
    VariableRecord* string = new_temporary();
    string->type = TYPE_STRING;
    string->value.string = StringDescriptor{0, 0, nullptr};
    if (length > 0) {
        char* text = reinterpret_cast<char*>(pc + PUSH_STRING_TEXT);
        string->value.string = StringDescriptor{static_cast<uint16_t>(length), 0, text};
        if (pc[PUSH_STRING_COPY]) {
            string->value.string.owned = 1;   // own_copy copies owned texts
            string_own_copy(&string->value.string, 1);
            string->flags |= VAR_DYNAMIC;
        }
    }
    return string;
}

// The variable of the name entry at distance below the routine's name-area top.
VariableRecord* common_variable(RoutineHeader* routine, int32_t distance) {
    NameEntry* entry = name_entry_at(routine, distance);
    if (entry->slot == NO_SLOT) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "variable without a slot");
    uint8_t* base = entry->block ? reinterpret_cast<uint8_t*>(entry->block->variables)
                                 : reinterpret_cast<uint8_t*>(main_level_frame->locals);
    return reinterpret_cast<VariableRecord*>(base + entry->slot);
}

// OP_TAG_BEGIN and its forms at pc; returns the new top.
VariableRecord** begin_tag_instruction(const uint8_t* pc, VariableRecord** top) {
    const int32_t opcode = pc[0];
    const bool subscripted =
        opcode == OP_TAG_BEGIN_SUBSCRIPTED || opcode == OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED;
    const bool system = opcode == OP_TAG_BEGIN_SYSVAR || opcode == OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED;
    const int32_t n = subscripted ? pc[SUBSCRIPT_COUNT] : 0;
    const int32_t kinds = subscripted ? code_i16(pc, SUBSCRIPT_KINDS) : 0;
    VariableRecord* base;
    int32_t read_only = 0;
    if (system) {
        SystemVariable* variable = code_record<SystemVariable>(pc, OPERAND_WORD);
        base = system_variable_target(variable, 0);
        read_only = system_variable_read_only(variable);
    } else {
        base = *top--;
    }
    int32_t used = 0;
    operand_stack_top = top;
    begin_tag_reference(base, n, kinds, nullptr, top, &used, read_only,
                                          &tag_reference_depth);
    return top - used;
}

// The message of an opcode outside 1..77 at pc (unwinds).
[[noreturn]] void invalid_opcode(const uint8_t* pc, const ActivationState* state, const CallFrame* frame) {
    RoutineHeader* routine = frame->routine;
    int32_t offset;
    if (routine && routine->block && pc >= routine->block && pc < routine->block + routine->block_size)
        offset = static_cast<int32_t>(pc - routine->code);
    else
        offset = static_cast<int32_t>(pc - (state->code_start ? state->code_start : pc));
    raise_message(MC_INVALID_OPCODE, MSG_ERROR, static_cast<int>(pc[0]), static_cast<int>(offset));
    raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "unreachable");
}

// Runs from state->pc until execution leaves; returns the position (Leaving
// steps 1 and 2 done; step 3 is the caller's).
//
// One handler per opcode, reached through a table of 256 label addresses
// generated from the instruction list; each handler ends by dispatching the
// next instruction itself. The pushes, operators, assignment, loop ends,
// jumps and single-element subscripts keep the frame's locals at hand in a
// register (none of them moves the frame); every other handler reads them
// afresh when it is done.
uint8_t* run_code(ActivationState* state) {
    uint8_t* pc = state->pc;
    // The record being run and the form it belongs to.
    const DecodedInstruction* ip = nullptr;
    DecodedForm* form = nullptr;
    VariableRecord** top = state->top;
    VariableRecord** last = operand_stack_last();
    asm("" : "+r"(last));   // kept at hand rather than recomputed for every push
    CallFrame* frame = current_frame;
    VariableRecord* locals = frame->locals;
    uint8_t* position = nullptr;

#define BAD_1 &&bad_opcode,
#define BAD_2 BAD_1 BAD_1
#define BAD_8 BAD_2 BAD_2 BAD_2 BAD_2
#define BAD_16 BAD_8 BAD_8
#define BAD_32 BAD_16 BAD_16
#define BAD_128 BAD_32 BAD_32 BAD_32 BAD_32
    static void* const handlers[] = {
        BAD_1
#define INSTRUCTION(number, NAME, length, alignment, operands, pops, pushes, flow, text) &&handle_##NAME,
#include "core/vm/instruction_set.def"
        BAD_128 BAD_32 BAD_16 BAD_2   // 78 .. 255
    };
    static_assert(std::size(handlers) == 256, "one handler for every byte value");
    static const DecodedHandlers decoded_handlers{
        handlers,       &&undescribed_code, &&expression_store, &&expression_branch, &&skip_record,
        &&tag_update,   &&element_update,   &&loop_for,         &&loop_while,        &&expression_push,
        &&element_read, &&element_write};
#undef BAD_1
#undef BAD_2
#undef BAD_8
#undef BAD_16
#undef BAD_32
#undef BAD_128

// The handler of opcode NAME, headed by its description in the instruction
// list (a description that differs from the list does not compile).
#define HANDLER(NAME, TEXT)                                                            \
    static_assert(same_text(opcode_description(NAME), TEXT),                           \
                  "the description of " #NAME " differs from instruction_set.def");    \
    handle_##NAME
// Runs the record ip, with pc set to its position first.
#define DISPATCH                     \
    do {                             \
        pc = ip->pc;                 \
        goto* ip->handler;           \
    } while (0)
// Steps over the instruction at pc (the next record is the next
// instruction's) and goes on.
#define STEP                          \
    do {                              \
        ++ip;                         \
        DISPATCH;                     \
    } while (0)
// Steps over the instruction OPCODE and goes on.
#define NEXT(OPCODE) STEP
// Goes on at pc, which a handler has moved forward over whole instructions.
#define ADVANCED                               \
    do {                                       \
        while (ip->pc < pc) ++ip;              \
        DISPATCH;                              \
    } while (0)
// Goes on at position p of the code being run (a jump, a loop).
#define GO(p)                                          \
    do {                                               \
        pc = (p);                                      \
        ip = decoded_in_form(form, pc);                \
        if (ip == nullptr) goto relocate;              \
        DISPATCH;                                      \
    } while (0)
// Goes on at position p, which may lie in other code (a call, a return, an
// executed string) or follow a change of the code: the locals are read
// afresh.
#define RELOCATE(p)                   \
    do {                              \
        locals = frame->locals;       \
        pc = (p);                     \
        goto relocate;                \
    } while (0)
// Goes on after a handler that may have called out: the locals are read afresh.
#define COLD_STEP                     \
    do {                              \
        locals = frame->locals;       \
        STEP;                         \
    } while (0)
#define COLD_NEXT(OPCODE) COLD_STEP
#define COLD_GO(p)                    \
    do {                              \
        locals = frame->locals;       \
        GO(p);                        \
    } while (0)
#define PUSH(value)                         \
    do {                                    \
        if (top >= last) stack_overflow();  \
        *++top = (value);                   \
    } while (0)

    goto relocate;

    // The instructions of tight loops and expressions come first, side by
    // side, so that a loop runs in few cache lines.
HANDLER(OP_PUSH_LOCAL, "push the local at the u16 byte offset at +2"):
    PUSH(local_at(locals, code_u16(pc, OPERAND_HALF)));
    NEXT(OP_PUSH_LOCAL);

HANDLER(OP_PUSH_LOCAL_FAR, "push the local at the i32 byte offset at +4"):
    PUSH(local_at(locals, code_i32(pc, OPERAND_WORD)));
    NEXT(OP_PUSH_LOCAL_FAR);

HANDLER(OP_PUSH_CONSTANT, "push the constant record stored at +8"):
    PUSH(reinterpret_cast<VariableRecord*>(pc + PUSH_CONSTANT_RECORD));
    NEXT(OP_PUSH_CONSTANT);

HANDLER(OP_PUSH_CODE_ADDRESS, "push the constant record at the displacement at +4"):
    PUSH(reinterpret_cast<VariableRecord*>(pc + instruction_displacement(pc, 0)));
    NEXT(OP_PUSH_CODE_ADDRESS);

HANDLER(OP_PUSH_PARAMETER, "push the frame's parameter of the number at +1"):
    PUSH(frame->parameters[pc[OPERAND_BYTE]]);
    NEXT(OP_PUSH_PARAMETER);

HANDLER(OP_ADD, "pop right (top) and left, push left + right"):
    arithmetic_instruction<OP_ADD>(pc, top, locals);
    ADVANCED;

HANDLER(OP_SUBTRACT, "pop right (top) and left, push left - right"):
    arithmetic_instruction<OP_SUBTRACT>(pc, top, locals);
    ADVANCED;

HANDLER(OP_MULTIPLY, "pop right (top) and left, push left * right"):
    arithmetic_instruction<OP_MULTIPLY>(pc, top, locals);
    ADVANCED;

HANDLER(OP_DIVIDE, "pop right (top) and left, push left / right"):
    arithmetic_instruction<OP_DIVIDE>(pc, top, locals);
    ADVANCED;

HANDLER(OP_MODULO, "pop right (top) and left, push left modulo right"):
    arithmetic_instruction<OP_MODULO>(pc, top, locals);
    ADVANCED;

HANDLER(OP_AND, "pop right (top) and left, push left and right"):
    arithmetic_instruction<OP_AND>(pc, top, locals);
    ADVANCED;

HANDLER(OP_OR, "pop right (top) and left, push left or right"):
    arithmetic_instruction<OP_OR>(pc, top, locals);
    ADVANCED;

HANDLER(OP_MINIMUM, "pop right (top) and left, push the smaller of the two"):
HANDLER(OP_MAXIMUM, "pop right (top) and left, push the larger of the two"):
HANDLER(OP_POWER, "pop right (top) and left, push left to the power right"):
HANDLER(OP_XOR, "pop right (top) and left, push left exclusive-or right"): {
    VariableRecord* right = *top;
    VariableRecord* left = top[-1];
    *--top = binary_operation(*pc, left, right);
    NEXT(OP_ADD);   // (every operator is as long)
}

HANDLER(OP_EQ, "pop right (top) and left, push whether left = right"):
HANDLER(OP_NE, "pop right (top) and left, push whether left differs from right"):
HANDLER(OP_LE, "pop right (top) and left, push whether left <= right"):
HANDLER(OP_LT, "pop right (top) and left, push whether left < right"):
HANDLER(OP_GE, "pop right (top) and left, push whether left >= right"):
HANDLER(OP_GT, "pop right (top) and left, push whether left > right"): {
    bool truth;
    bool direct;
    switch (*pc) {
    case OP_EQ: direct = direct_comparison<OP_EQ>(top[-1], *top, &truth); break;
    case OP_NE: direct = direct_comparison<OP_NE>(top[-1], *top, &truth); break;
    case OP_LE: direct = direct_comparison<OP_LE>(top[-1], *top, &truth); break;
    case OP_LT: direct = direct_comparison<OP_LT>(top[-1], *top, &truth); break;
    case OP_GE: direct = direct_comparison<OP_GE>(top[-1], *top, &truth); break;
    default: direct = direct_comparison<OP_GT>(top[-1], *top, &truth); break;
    }
    if (direct) {
        // A condition tested at once (IF, WHILE) is taken without a result record.
        VariableRecord* kept = nullptr;
        keep_first_temporary(kept, top[-1]);
        keep_first_temporary(kept, *top);
        uint8_t* next = pc + OPERATOR_LENGTH;
        while (*next >= OP_PAD && *next <= OP_PAD_LAST) next += *next - OP_PAD + 1;
        if (*next == OP_JUMP_IF_FALSE) {
            if (kept != nullptr) recycle_temporary_node(kept);
            top -= 2;
            const int32_t step = truth ? opcode_length<OP_JUMP_IF_FALSE> : instruction_displacement(next, 0);
            pc = next + step;
            if (step < 0 && signals_pending) [[unlikely]] goto back_edge_signals;
            GO(pc);
        }
        if (kept == nullptr) kept = new_temporary();
        kept->flags = VAR_TEMPORARY;
        kept->type = TYPE_BYTE;
        kept->value.byte_value = truth ? 1 : 0;
        *--top = kept;
        NEXT(OP_EQ);
    }
    VariableRecord* right = *top;
    VariableRecord* left = top[-1];
    *--top = binary_operation(*pc, left, right);
    NEXT(OP_ADD);   // (every operator is as long)
}

HANDLER(OP_ASSIGN, "pop the target (top) and the value, copy the value into the target"): {
    VariableRecord* target = *top;
    VariableRecord* value = top[-1];
    top -= 2;
    assign_value(value, target);
    NEXT(OP_ASSIGN);
}

HANDLER(OP_LINE, "statement marker of the source line at +2"):
    // A marker patched by a breakpoint since its record was made.
    if (*pc != OP_LINE) [[unlikely]] goto handle_OP_LINE_BREAK;
    if (!statement_goes_on(pc, frame)) goto stop_at_pc;
    NEXT(OP_LINE);

HANDLER(OP_FILE_LINE, "statement marker of the source line at +2 in the file named at +9"):
    if (*pc != OP_FILE_LINE) [[unlikely]] goto handle_OP_FILE_LINE_BREAK;
    if (!statement_goes_on(pc, frame)) goto stop_at_pc;
    STEP;

HANDLER(OP_END_FOR, "add one to the loop variable, loop again or leave the loop"): {
    if (signals_pending) [[unlikely]] {
        uint8_t* at = pc;
        pc = end_for_loop(pc, frame);
        if (pc <= at) goto back_edge_signals;
        GO(pc);
    }
    uint8_t* loop = pc + instruction_displacement(pc, 0);
    VariableRecord* variable = loop_variable(loop, frame, locals);
    if (variable != nullptr && scalar_type_key(variable) == TYPE_INT32 &&
        loop[FOR_VARIABLE_TYPE] == TYPE_INT32) {
        const int32_t next =
            static_cast<int32_t>(static_cast<uint32_t>(variable->value.int32_value) + 1u);
        variable->value.int32_value = next;
        if (next > static_cast<int32_t>(code_u32(loop, FOR_LIMIT))) NEXT(OP_END_FOR);
        if (const auto* body = static_cast<const DecodedInstruction*>(ip->operand)) {
            ip = body;
            DISPATCH;
        }
        GO(loop + FOR_LENGTH);
    }
    GO(end_for_loop(pc, frame));
}

HANDLER(OP_END_FOR_STEP, "add the step to the loop variable, loop again or leave the loop"): {
    uint8_t* at = pc;
    pc = end_for_loop(pc, frame);
    if (pc <= at && signals_pending) [[unlikely]] goto back_edge_signals;
    GO(pc);
}

HANDLER(OP_JUMP, "jump by the displacement at +4"):
    if (const auto* target = static_cast<const DecodedInstruction*>(ip->operand)) {
        if (target <= ip && signals_pending) [[unlikely]] {
            pc = target->pc;
            goto back_edge_signals;
        }
        ip = target;
        DISPATCH;
    }
    if (instruction_displacement(pc, 0) < 0 && signals_pending) [[unlikely]] {
        pc += instruction_displacement(pc, 0);
        goto back_edge_signals;
    }
    GO(pc + instruction_displacement(pc, 0));

HANDLER(OP_JUMP_IF_FALSE, "pop a scalar condition, jump by the displacement at +4 when it is false"): {
    VariableRecord* condition = *top--;
    if (const auto* target = static_cast<const DecodedInstruction*>(ip->operand)) {
        if (condition_value(condition)) NEXT(OP_JUMP_IF_FALSE);
        if (target <= ip && signals_pending) [[unlikely]] {
            pc = target->pc;
            goto back_edge_signals;
        }
        ip = target;
        DISPATCH;
    }
    const int32_t step =
        condition_value(condition) ? opcode_length<OP_JUMP_IF_FALSE> : instruction_displacement(pc, 0);
    pc += step;
    if (step < 0 && signals_pending) [[unlikely]] goto back_edge_signals;   // a REPEAT loop's way back
    GO(pc);
}

HANDLER(OP_SUBSCRIPT_READ, "pop the target and its subscripts, push the selected value"): {
    // One integer index into a named array of plain elements: the element.
    VariableRecord* target = *top;
    VariableRecord* subscript = top[-1];
    int64_t index;
    if (pc[SUBSCRIPT_COUNT] == 1 && code_i16(pc, SUBSCRIPT_KINDS) == 0 &&
        plain_element_array(target, VAR_TEMPORARY) && integer_subscript(subscript, &index)) {
        const ArrayDescriptor* d = target->value.array.descriptor;
        if (index >= 0 && index < d->element_count) {
            const char* source = static_cast<const char*>(d->data) + index * d->element_size;
            // Stored at once into an element of a local (OP_PUSH_LOCAL and
            // OP_SUBSCRIPT_STORE follow): the element goes there directly
            // when the store's own direct path takes it.
            constexpr int32_t push_at = opcode_length<OP_SUBSCRIPT_READ>;
            constexpr int32_t store_at = push_at + opcode_length<OP_PUSH_LOCAL>;
            if (pc[push_at] == OP_PUSH_LOCAL && pc[store_at] == OP_SUBSCRIPT_STORE) {
                VariableRecord element;
                element.type = target->type;
                element.flags = 0;
                copy_plain_element(&element.value, source, d->element_size);
                if (store_one_element(pc + store_at,
                                      local_at(locals, code_u16(pc + push_at, OPERAND_HALF)), &element,
                                      top[-2])) {
                    if (subscript->flags & VAR_TEMPORARY) release_temporary(subscript);
                    if (top[-2]->flags & VAR_TEMPORARY) release_temporary(top[-2]);
                    top -= 3;
                    pc += store_at + opcode_length<OP_SUBSCRIPT_STORE>;
                    ADVANCED;
                }
            }
            VariableRecord* result = new_temporary();
            copy_plain_element(&result->value, source, d->element_size);
            result->type = target->type;
            if (subscript->flags & VAR_TEMPORARY) release_temporary(subscript);
            *--top = result;
            NEXT(OP_SUBSCRIPT_READ);
        }
    }
    const int32_t n = pc[SUBSCRIPT_COUNT];
    const int32_t kinds = code_i16(pc, SUBSCRIPT_KINDS);
    --top;
    int32_t consumed = 0;
    VariableRecord* result = subscripted_read(target, n, kinds, top, &consumed);
    top -= consumed;
    PUSH(result);
    NEXT(OP_SUBSCRIPT_READ);
}

HANDLER(OP_SUBSCRIPT_STORE, "pop the target (top), the value and the subscripts, store into the selected elements"): {
    VariableRecord* target = *top;
    VariableRecord* value = top[-1];
    VariableRecord* subscript = top[-2];
    if (store_one_element(pc, target, value, subscript)) {
        if (value->flags & VAR_TEMPORARY) release_temporary(value);
        if (subscript->flags & VAR_TEMPORARY) release_temporary(subscript);
        top -= 3;
        NEXT(OP_SUBSCRIPT_STORE);
    }
    const int32_t n = pc[SUBSCRIPT_COUNT];
    const int32_t kinds = code_i16(pc, SUBSCRIPT_KINDS);
    top -= 2;
    int32_t consumed = 0;
    subscripted_store(target, value, n, kinds, top, &consumed);
    top -= consumed;
    NEXT(OP_SUBSCRIPT_STORE);
}

HANDLER(OP_POP, "pop and release a temporary"):
    release_if_temporary(*top--);
    NEXT(OP_POP);

HANDLER(OP_PAD, "no operation: step over the pad"):
HANDLER(OP_PAD_2, "no operation: step over the pad"):
HANDLER(OP_PAD_3, "no operation: step over the pad"):
HANDLER(OP_PAD_4, "no operation: step over the pad"):
HANDLER(OP_PAD_5, "no operation: step over the pad"):
HANDLER(OP_PAD_6, "no operation: step over the pad"):
HANDLER(OP_PAD_7, "no operation: step over the pad"):
    pc += *pc - OP_PAD + 1;   // OP_PAD + k is k + 1 bytes long (the decoded form has none)
    ADVANCED;

    // Every other instruction, in opcode order.
HANDLER(OP_PUSH_COMMON_FAR, "push the variable of the name entry at the i32 distance at +4"):
    PUSH(common_variable(frame->routine, code_i32(pc, OPERAND_WORD)));
    COLD_NEXT(OP_PUSH_COMMON_FAR);

HANDLER(OP_PUSH_COMMON, "push the variable of the name entry at the u16 distance at +2"):
    PUSH(common_variable(frame->routine, code_u16(pc, OPERAND_HALF)));
    COLD_NEXT(OP_PUSH_COMMON);

HANDLER(OP_PUSH_SYSVAR, "push a temporary holding the system variable's value"): {
    SystemVariable* variable = code_record<SystemVariable>(pc, OPERAND_WORD);
    PUSH(read_system_variable(variable));
    COLD_NEXT(OP_PUSH_SYSVAR);
}

HANDLER(OP_SUBSCRIPT_READ_SYSVAR, "pop the subscripts, push the value they select from the system variable"): {
    const int32_t n = pc[SUBSCRIPT_COUNT];
    const int32_t kinds = code_i16(pc, SUBSCRIPT_KINDS);
    VariableRecord* target =
        system_variable_subscript_target(code_record<SystemVariable>(pc, OPERAND_WORD), 0);
    int32_t consumed = 0;
    VariableRecord* result = subscripted_read(target, n, kinds, top, &consumed);
    top -= consumed;
    PUSH(result);
    COLD_NEXT(OP_SUBSCRIPT_READ_SYSVAR);
}

HANDLER(OP_ASSIGN_SYSVAR, "pop a value and assign it to the system variable"): {
    SystemVariable* variable = code_record<SystemVariable>(pc, OPERAND_WORD);
    VariableRecord* value = *top--;
    store_system_variable(variable, value);
    release_if_temporary(value);
    COLD_NEXT(OP_ASSIGN_SYSVAR);
}

HANDLER(OP_SUBSCRIPT_STORE_SYSVAR, "pop the value and the subscripts, store into the system variable's selected elements"): {
    const int32_t n = pc[SUBSCRIPT_COUNT];
    const int32_t kinds = code_i16(pc, SUBSCRIPT_KINDS);
    VariableRecord* target =
        system_variable_subscript_target(code_record<SystemVariable>(pc, OPERAND_WORD), 1);
    VariableRecord* value = *top--;
    int32_t consumed = 0;
    subscripted_store(target, value, n, kinds, top, &consumed);
    top -= consumed;
    COLD_NEXT(OP_SUBSCRIPT_STORE_SYSVAR);
}

HANDLER(OP_PUSH_STRING, "push a new string temporary of the text at +4"):
    PUSH(pushed_string(pc));
    COLD_STEP;

HANDLER(OP_ROTATE, "move the entry the depth at +1 below the top to the top"): {
    const int32_t depth = pc[OPERAND_BYTE];
    VariableRecord* moved = top[-depth];
    for (int32_t i = -depth; i < 0; ++i) top[i] = top[i + 1];
    *top = moved;
    NEXT(OP_ROTATE);
}

HANDLER(OP_COPY_INSERT, "insert a copy of the top below the top n + 1 entries, n at +1"):
    top = copy_insert(pc, top);
    COLD_NEXT(OP_COPY_INSERT);

HANDLER(OP_FOR, "pop limit, loop variable and start, start the loop or go to its end"):
HANDLER(OP_FOR_STEP, "pop step, limit, loop variable and start, start the loop or go to its end"): {
    VariableRecord** moved = top;   // top itself stays in a register
    pc = start_for_loop(pc, &moved, frame);
    top = moved;
    COLD_GO(pc);
}

HANDLER(OP_CASE_TEST, "pop a candidate and compare it with the selector below: equal pops the selector, unequal jumps"): {
    VariableRecord* candidate = *top--;
    if (case_test(*top, candidate)) {
        release_if_temporary(*top--);
        COLD_NEXT(OP_CASE_TEST);
    }
    COLD_GO(pc + instruction_displacement(pc, 0));
}

HANDLER(OP_INVALID, "a CASE that matched no item: message"):
    raise_message(MC_CASE_NO_MATCH, MSG_ERROR);
    internal_error("unreachable");

HANDLER(OP_CONCATENATE, "pop the count at +2 of operands, push their concatenation"): {
    const int32_t dimension = pc[CONCATENATE_DIMENSION];
    const int32_t count = pc[CONCATENATE_COUNT];
    VariableRecord** operands = top - count + 1;
    operand_stack_top = top;
    VariableRecord* result = concatenate_arrays(count, operands, dimension);
    for (int32_t i = 0; i < count; ++i)
        if (operands[i] != result) release_if_temporary(operands[i]);
    top = operands - 1;
    *++top = result;
    COLD_NEXT(OP_CONCATENATE);
}

HANDLER(OP_CALL, "call a routine on the arguments on top; a function pushes its result"): {
    {
        // A call of a user routine through its site's cache: the frame is
        // entered by the plan and the callee's first record is known.
        auto* site = static_cast<CallSite*>(const_cast<void*>(ip->operand));
        if (site != nullptr) [[likely]] {
            if (site->planned == decoded_generation) [[likely]]
                goto planned_call;
            if (site->generation != decoded_generation) [[unlikely]] {
                operand_stack_top = top;
                resolve_call_site(site, pc, form, top);
            } else if (site->method) [[unlikely]] {
                // A method call: for the class it was resolved for, or
                // the other one it keeps (follow_method_class).
                operand_stack_top = top;
                ClassRecord* klass = class_of_object(top[1 - pc[CALL_ARGUMENT_COUNT]]);
                if (klass == nullptr || klass != site->klass) follow_method_class(site, pc, form, top, klass);
            }
            if (site->routine != nullptr) {
            planned_call:
                if (operand_stack_overflow_word() != nullptr) stack_overflow();
                frame->return_site = site;
                frame->return_epoch = decoded_generation;
                if (CallFrame* entered = planned_calls::enter(site->routine, site->plan, site->after_call, top,
                                                              tag_reference_depth, frame)) [[likely]] {
                    // The global top stays at or above every live entry
                    // while the callee runs (a signal's callback at one of
                    // its statements pushes there).
                    operand_stack_top = top;
                    frame = entered;
                } else {
                    operand_stack_top = top;
                    call_is_function = site->is_function;
                    frame = enter_planned_routine(site->routine, site->plan, site->after_call, top,
                                                  tag_reference_depth);
                }
                top = frame->stack_base;
                locals = frame->locals;
                if (site->entry != nullptr) {
                    ip = site->entry;
                    form = site->entry_form;
                    decoded_form_running = form;
                    DISPATCH;
                }
                pc = site->routine->block;
                ip = decoded_instruction_at(pc, &form, state, decoded_handlers);
                decoded_form_running = form;
                if (ip == nullptr) goto undescribed_code;
                site->entry = ip;
                site->entry_form = form;
                DISPATCH;
            }
            if (site->builtin != nullptr) {
                // A builtin called without keywords: straight to it, and on
                // at the record after the call while the code stands.
                if (operand_stack_overflow_word() != nullptr) stack_overflow();
                call_is_function = site->is_function;
                operand_stack_top = top;
                top = call_builtin(site->builtin, pc[CALL_ARGUMENT_COUNT], nullptr, top, site->after_call);
                frame = current_frame;
                if (site->generation == decoded_generation && site->after != nullptr) {
                    locals = frame->locals;
                    pc = site->after_call;
                    ip = site->after;
                    form = site->form;
                    decoded_form_running = form;
                    DISPATCH;
                }
                RELOCATE(site->after_call);
            }
        }
    }
    operand_stack_top = top;
    VariableRecord** moved = top;
    pc = call_instruction(pc, &moved);
    top = moved;
    frame = current_frame;
    RELOCATE(pc);
}

HANDLER(OP_STOP, "pop and print the count at +1 of values, or print the stop notice; stop"): {
    const int32_t count = pc[OPERAND_BYTE];
    position = pc + opcode_length<OP_STOP>;
    if (count > 0) {
        VariableRecord** values = top - count + 1;
        operand_stack_top = top;
        print_builtin(count, values, nullptr);
        for (int32_t i = 0; i < count; ++i) release_if_temporary(values[i]);
        top = values - 1;
    } else {
        executor_traceback(STOP_NOTICE, show_position(state));
    }
    execution_mode = EXECUTION_STEP;
    goto leave;
}

HANDLER(OP_UNARY_FIRST, "replace the top by its negation"):
HANDLER(OP_UNARY_SECOND, "replace the top by its logical not"): {
    VariableRecord* operand = *top;
    const bool negation = *pc == OP_UNARY_FIRST;
    if (negation && !(operand->flags & NOT_PLAIN_SCALAR) && (operand->flags & VAR_TEMPORARY) &&
        (operand->type == TYPE_DOUBLE || operand->type == TYPE_FLOAT)) {
        if (operand->type == TYPE_DOUBLE)
            operand->value.double_value = -operand->value.double_value;
        else
            operand->value.float_value = -operand->value.float_value;
        NEXT(OP_UNARY_FIRST);
    }
    operand_stack_top = top;
    VariableRecord* result =
        apply_unary_operation(1, top, &unary_operation_tables[negation ? UNARY_NEGATE : UNARY_NOT]);
    if (result != operand) release_if_temporary(operand);
    *top = result;
    static_assert(opcode_length<OP_UNARY_FIRST> == opcode_length<OP_UNARY_SECOND>);
    COLD_NEXT(OP_UNARY_FIRST);
}

HANDLER(OP_TAG_BEGIN, "pop a structure value and open a tag reference on it"):
HANDLER(OP_TAG_BEGIN_SYSVAR, "open a tag reference on the system variable's storage"):
HANDLER(OP_TAG_BEGIN_SUBSCRIPTED, "pop a structure value and its subscripts, open a tag reference on the selected elements"):
HANDLER(OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED, "pop the subscripts, open a tag reference on the system variable's selected elements"):
    if (*pc == OP_TAG_BEGIN) {
        operand_stack_top = top;
        if (uint8_t* after = direct_tag_reference(pc, &top)) COLD_GO(after);
    }
    top = begin_tag_instruction(pc, top);
    COLD_STEP;

HANDLER(OP_TAG_FETCH, "push the referenced value and close the reference"): {
    VariableRecord* value = fetch_tag_reference(&tag_reference_depth, 1);
    PUSH(value);
    COLD_NEXT(OP_TAG_FETCH);
}

HANDLER(OP_TAG_STORE, "pop a value, store it into the referenced tag and close the reference"): {
    VariableRecord* value = *top--;
    store_tag_reference(value, &tag_reference_depth);
    COLD_NEXT(OP_TAG_STORE);
}

HANDLER(OP_END, "end of the code"):
    position = nullptr;
    goto leave;

HANDLER(OP_TAG_NEXT, "add a tag step to the open reference (a null tag pops a tag index)"):
HANDLER(OP_TAG_NEXT_SUBSCRIPTED, "add a subscripted tag step to the open reference (a null tag pops a tag index)"): {
    const bool subscripted = *pc == OP_TAG_NEXT_SUBSCRIPTED;
    int32_t used = 0;
    next_tag_reference(code_record<TagNameEntry>(pc, OPERAND_WORD),
                                         subscripted ? pc[SUBSCRIPT_COUNT] : 0,
                                         subscripted ? code_i16(pc, SUBSCRIPT_KINDS) : 0, top, &used);
    top -= used;
    static_assert(opcode_length<OP_TAG_NEXT> == opcode_length<OP_TAG_NEXT_SUBSCRIPTED>);
    COLD_NEXT(OP_TAG_NEXT);
}

HANDLER(OP_RETURN_DEFAULT, "return at the end of the routine; a function returns 0"):
    if (!frame->stop_on_return && frame->routine && (frame->routine->flags & ROUTINE_FUNCTION))
        PUSH(int16_result(0));
    goto return_pushed;

HANDLER(OP_RETURN, "return from the routine; a function returns the value on top"):
return_pushed: {
    if (frame->stop_on_return) {
        position = frame->statement;
        top = frame->stack_base;
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        executor_traceback(RETURN_NOTICE, show_position(state));
        execution_mode = EXECUTION_STEP;
        frame->stop_on_return = 0;
        goto leave;
    }
    if (execution_mode == EXECUTION_STEP_LEVEL && frame->level_steps > 0 && frame->caller)
        frame->caller->level_steps = 1;
    uint8_t* continuation;
    if (VariableRecord** left = planned_calls::leave(frame, top)) [[likely]] {
        top = left;
        frame = frame->caller;
        continuation = frame->call_return_pc;
    } else {
        continuation = nullptr;
        top = return_from_routine(&continuation, top, 0);
        frame = current_frame;
    }
    // Back at the call site the frame noted, while its form stands (a
    // site's continuation is never null).
    if (frame->return_epoch == decoded_generation) {
        const auto* site = static_cast<const CallSite*>(frame->return_site);
        if (site->after_call == continuation && site->after != nullptr) {
            locals = frame->locals;
            pc = continuation;
            ip = site->after;
            form = site->form;
            decoded_form_running = form;
            DISPATCH;
        }
    }
    if (continuation == nullptr) {
        // The caller is native code.
        CallRecord* record = state->record;
        if (record != nullptr && record->is_function) record->result = *top--;
        state->top = top;
        return nullptr;
    }
    RELOCATE(continuation);
}

HANDLER(OP_MAKE_STRUCTURE, "pop the count at +3 of values, push the structure built of them"): {
    const int32_t words = pc[MAKE_STRUCTURE_WORD_COUNT];
    const int32_t values = pc[MAKE_STRUCTURE_VALUE_COUNT];
    VariableRecord** first = top - values + 1;
    operand_stack_top = top;
    current_call_pc = pc;
    VariableRecord* result = construct_structure(
        first, words, code_record<Symbol>(pc, MAKE_STRUCTURE_NAME),
        (pc[MAKE_STRUCTURE_FLAGS] & MAKE_STRUCTURE_CLASS) ? 1 : 0, pc + MAKE_STRUCTURE_WORDS, values);
    top = first - 1;
    PUSH(result);
    COLD_STEP;
}

HANDLER(OP_MATRIX_PRODUCT, "pop right (top) and left, push their matrix product"):
HANDLER(OP_MATRIX_PRODUCT_SECOND, "pop right (top) and left, push their matrix product of the second form"): {
    VariableRecord* right = *top--;
    VariableRecord* left = *top;
    operand_stack_top = top;
    *top = matrix_product(left, right, *pc == OP_MATRIX_PRODUCT ? 0 : 1);
    static_assert(opcode_length<OP_MATRIX_PRODUCT> == opcode_length<OP_MATRIX_PRODUCT_SECOND>);
    COLD_NEXT(OP_MATRIX_PRODUCT);
}

HANDLER(OP_SET_IO_ERROR_TARGET, "set the frame's input/output-error position to the displacement at +4, or clear it"): {
    const int32_t displacement = instruction_displacement(pc, 0);
    frame->io_error_target = displacement ? pc + displacement : nullptr;
    // Typed lines ignore the target and their code does not outlive
    // them (see the error catch): it only clears the frame's target.
    if (frame->running_command_line) frame->io_error_target = nullptr;
    COLD_NEXT(OP_SET_IO_ERROR_TARGET);
}

HANDLER(OP_RETURN_TO_MAIN, "unwind every frame to the main level and leave"):
    position = nullptr;
    if (frame->executions == nullptr) {
        unwind_frames(nullptr);
        frame = current_frame;
        top = frame->stack_base;
        // What the main level holds now belongs to statements abandoned at
        // an error stop: it goes without a warning.
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
    }
    goto leave;

HANDLER(OP_EXECUTE_STRING, "pop a string and run it as an executed string, push whether it ran to its end"):
    state->pc = pc;
    state->top = top;
    execute_string_instruction(state);
    top = state->top;
    frame = current_frame;
    RELOCATE(state->pc);

HANDLER(OP_LINE_BREAK, "statement marker of the source line at +2, with a breakpoint set"):
HANDLER(OP_FILE_LINE_BREAK, "statement marker of a line in a file, with a breakpoint set"):
    // A breakpoint cleared since the record was made.
    if (*pc == OP_LINE) goto handle_OP_LINE;
    if (*pc == OP_FILE_LINE) goto handle_OP_FILE_LINE;
    if (breakpoint_stops(pc, frame)) goto stop_at_pc;
    COLD_STEP;

HANDLER(OP_DEREFERENCE, "replace the pointer on top by the heap variable it designates"):
    *top = dereference_pointer(*top);
    COLD_NEXT(OP_DEREFERENCE);

bad_opcode:
    invalid_opcode(pc, state, frame);

back_edge_signals:
    // A loop without a statement marker of its own still answers signals,
    // at its back edge: their callbacks run, and an interrupt stops the
    // loop where it goes on.
    run_statement_service();
    dispatch_pending_signals();
    if (execution_mode != EXECUTION_INTERRUPT) COLD_GO(pc);
    // fall through
stop_at_pc:
    position = pc;
    if (frame->executions != nullptr) goto leave;   // the executed string ends instead
    position = stop_at(position, state);
    // fall through
leave:
    if (frame->executions != nullptr) {
        state->top = top;
        state->pc = pc;
        end_executed_string(state);
        top = state->top;
        frame = current_frame;
        RELOCATE(state->pc);
    }
    return leave_checked(state, top, position);

expression_store:
    // A scalar expression of the decoded form stored into a local that owns
    // nothing, as the instructions it stands for would leave it; else they run.
    {
        const auto* plan = static_cast<const ExpressionPlan*>(ip->operand);
        ip = last - top >= PLAN_STACK_ROOM && plan_store(plan, locals, frame) ? plan->after : ip + 1;
        DISPATCH;
    }

expression_push:
    // A scalar expression of the decoded form pushed as a temporary, where
    // the instructions it stands for would find room for their operands
    // (else they run, and overflow where they would).
    {
        const auto* plan = static_cast<const ExpressionPlan*>(ip->operand);
        VariableRecord value;
        value.flags = 0;
        if (top + (plan->shape == SHAPE_RIGHT ? 3 : 2) <= last && plan_value(plan, locals, frame, &value)) {
            VariableRecord* result = new_temporary();
            result->type = value.type;
            result->value = value.value;
            *++top = result;
            ip = plan->after;
            DISPATCH;
        }
        ++ip;
        DISPATCH;
    }

expression_branch:
    // A scalar expression of the decoded form that decides a branch.
    {
        const auto* plan = static_cast<const ExpressionPlan*>(ip->operand);
        const int32_t truth = last - top >= PLAN_STACK_ROOM ? plan_branch(plan, locals, frame) : -1;
        if (truth < 0) {
            ++ip;
            DISPATCH;
        }
        if (truth != 0) {
            ip = plan->after;
            DISPATCH;
        }
        ip = plan->otherwise;
        if (plan->backward && signals_pending) [[unlikely]] {
            pc = ip->pc;
            goto back_edge_signals;
        }
        DISPATCH;
    }

tag_update:
    // s.t = s.t op leaf on a numeric scalar tag (plan_tag_update).
    {
        const auto* plan = static_cast<const ExpressionPlan*>(ip->operand);
        ip = last - top >= PLAN_STACK_ROOM && plan_tag_update(plan, locals, frame) ? plan->after : ip + 1;
        DISPATCH;
    }

element_read:
    // x = a[i] (plan_element_read), where the instructions would find room
    // on the operand stack.
    {
        const auto* plan = static_cast<const ExpressionPlan*>(ip->operand);
        ip = top + 2 <= last && plan_element_read(plan, locals, frame) ? plan->after : ip + 1;
        DISPATCH;
    }

element_write:
    // a[i] = v, as the store's own direct path takes it (store_one_element).
    {
        const auto* plan = static_cast<const ExpressionPlan*>(ip->operand);
        ip = top + 3 <= last && store_one_element(plan->tag_step, local_at(locals, plan->destination),
                                                  plan_leaf(plan->leaves[1], locals, frame),
                                                  plan_leaf(plan->leaves[0], locals, frame))
                 ? plan->after
                 : ip + 1;
        DISPATCH;
    }

element_update:
    // d[i] = s[j] op v on named arrays (plan_element_update).
    {
        const auto* plan = static_cast<const ExpressionPlan*>(ip->operand);
        ip = last - top >= PLAN_STACK_ROOM && plan_element_update(plan, locals, frame) ? plan->after : ip + 1;
        DISPATCH;
    }

loop_for:
    // The OP_END_FOR of a FOR loop of plans (LoopPlan): the loop end of a
    // 32-bit integer loop variable as OP_END_FOR takes it, then the body's
    // steps, over and over (run_for_loop); whatever else the loop meets
    // goes to the records.
    {
        const auto* loop = static_cast<const LoopPlan*>(ip->operand);
        VariableRecord* const variable = loop_variable(loop->for_instruction, frame, locals);
        if (!signals_pending && variable != nullptr && loop->for_instruction[FOR_VARIABLE_TYPE] == TYPE_INT32 &&
            last - top >= PLAN_STACK_ROOM) [[likely]] {
            if (loop->skip == 0 || !loop_plan_resting(loop, frame)) [[likely]] {
                if (const DecodedInstruction* next = run_for_loop(loop, variable, locals, frame)) {
                    ip = next;
                    DISPATCH;
                }
            } else if (scalar_type_key(variable) == TYPE_INT32) {
                // The plan rests: the loop end as OP_END_FOR takes it.
                const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(variable->value.int32_value) + 1u);
                variable->value.int32_value = next;
                ip = next > static_cast<int32_t>(code_u32(loop->for_instruction, FOR_LIMIT)) ? loop->exit
                                                                                              : loop->head;
                DISPATCH;
            }
        }
        uint8_t* at = pc;
        pc = end_for_loop(pc, frame);
        if (pc <= at && signals_pending) goto back_edge_signals;
        GO(pc);
    }

loop_while:
    // The OP_JUMP back of a WHILE loop of plans (LoopPlan): the condition and
    // the body's steps, over and over (run_while_loop).
    {
        const auto* loop = static_cast<const LoopPlan*>(ip->operand);
        if ((last - top < PLAN_STACK_ROOM || (loop->skip != 0 && loop_plan_resting(loop, frame))) &&
            !signals_pending) [[unlikely]] {
            ip = loop->head;   // (the body's records)
            DISPATCH;
        }
        if (const DecodedInstruction* next = run_while_loop(loop, locals, frame)) {
            ip = next;
            DISPATCH;
        }
        pc = loop->head->pc;
        goto back_edge_signals;
    }

skip_record:
    {
        ++ip;
        DISPATCH;
    }

relocate:
    // The record of pc, in whatever code it lies.
    ip = decoded_instruction_at(pc, &form, state, decoded_handlers);
    decoded_form_running = form;
    if (ip != nullptr) DISPATCH;
    // fall through
undescribed_code:
    // Code that no form describes (past the end of a routine's code, inside
    // an instruction, in a routine's block outside its code) is not run.
    invalid_opcode(pc, state, frame);

#undef PUSH
#undef COLD_GO
#undef COLD_NEXT
#undef COLD_STEP
#undef RELOCATE
#undef GO
#undef ADVANCED
#undef NEXT
#undef STEP
#undef DISPATCH
#undef HANDLER
}

// The start of an activation: the stack, the frame and the first position.
void begin_activation(ActivationState* state, uint8_t* code, CallRecord* record) {
    if (record != nullptr && code == nullptr) {
        // Form 2: call the record's routine.
        current_builtin = nullptr;
        if (record->routine == nullptr) raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "call record without a routine");
        VariableRecord** top = operand_stack_top;
        if (top + record->argument_count > operand_stack_last()) stack_overflow();
        for (int32_t i = 0; i < record->argument_count; ++i) *++top = record->arguments[i];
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
    if (record == nullptr) {
        current_builtin = nullptr;
        if (frame == main_level_frame) {
            reset_temporary_pool();
            destroy_marked_widgets();
            frame->stack_base = operand_stack_empty();
            state->top = operand_stack_empty();
            // A main program starting from its beginning drops the error catch
            // and the input/output-error target left on the main level by
            // earlier code: their positions lie in code that is gone.
            RoutineHeader* main = frame->routine;
            if (!state->entered_from_command_line && main != nullptr &&
                (code == main->block || code == main->code)) {
                frame->catch_variable = nullptr;
                frame->catch_pc = nullptr;
                frame->io_error_target = nullptr;
            }
        } else {
            state->top = frame->stack_base;
        }
        tag_reference_depth = 0;
    } else {
        state->top = operand_stack_top;
    }
    state->pc = code;
    if (is_statement_marker(*code)) {
        frame->statement = code;
        state->pc = code + instruction_length(code);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// execute_code
// ---------------------------------------------------------------------------
uint8_t* execute_code(uint8_t* code, uint8_t entered_from_command_line, CallRecord* record) {
    operand_stack_storage[0] = reinterpret_cast<VariableRecord*>(OPERAND_STACK_GUARD);
    operand_stack_overflow_word() = nullptr;
    // Decoded forms that go out of date while this runs are kept until it ends.
    struct Counted {
        Counted() { decoded_activation_begins(); }
        ~Counted() { decoded_activation_ends(); }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
    } counted;
    ActivationState state{};
    state.entry_frame = current_frame;
    state.entered_from_command_line = entered_from_command_line;
    state.top = operand_stack_top;
    state.record = record;
    state.code_start = code;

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
            if (recovering) {
                recovering = false;
                if (++recoveries_in_a_row > MAX_RECOVERIES_IN_A_ROW) {
                    raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "error recovery keeps failing");
                    state.top = current_frame ? current_frame->stack_base : operand_stack_empty();
                    return executor_leave(&state, nullptr);
                }
                int32_t value = flags;
                RecoveryOutcome outcome = executor_recover(&state, &value);
                if (outcome == RECOVERY_LEAVE) return executor_leave(&state, state.result);
                if (outcome == RECOVERY_PROPAGATE) {
                    flags = value;
                    break;
                }
            }
            if (!started) {
                started = true;
                if (record != nullptr && code == nullptr) {
                    // A call from native code whose routine cannot be entered
                    // (its file does not compile, its arguments do not bind):
                    // the error belongs to the native caller, which owns the
                    // arguments and unwinds its own work. No frame of this
                    // activation exists to recover in.
                    try {
                        begin_activation(&state, code, record);
                    } catch (UnwindSignal& signal) {
                        flags = signal.flags;
                        break;
                    }
                } else {
                    begin_activation(&state, code, record);
                }
            }
            recoveries_in_a_row = 0;
            uint8_t* position = run_code(&state);
            return executor_leave(&state, position);
        } catch (UnwindSignal& signal) {
            flags = signal.flags;
            recovering = true;
        }
    }
    // Hand the unwind on to the recovery point outside this activation.
    scope.restore();
    operand_stack_top = state.top;
    unwind_to_recovery_point(flags);
}
