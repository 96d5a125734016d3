// Call frames and routine calls: the frame stack, argument and keyword
// binding, compile on first call, return and unwinding, calls from native
// code and method resolution.
#include "core/vm/frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <vector>

#include "core/runtime/conversion.h"
#include "core/runtime/display_names.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/runtime/strings.h"
#include "core/runtime/structure_values.h"
#include "core/runtime/structures.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "core/vm/arguments.h"
#include "core/runtime/code_strings.h"
#include "core/vm/executor.h"
#include "core/vm/instructions.h"
#include "core/vm/planned_calls.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"
#include "include/scope_guard.h"

// ---------------------------------------------------------------------------
// State of the code generator
// ---------------------------------------------------------------------------
extern uint8_t& warn_obsolete_routines; // the code generator's obsolete-routine warning setting

// ---------------------------------------------------------------------------
// Globals
// ---------------------------------------------------------------------------

// An OP_LINE for line 0: the statement of a frame that has not run one yet.
alignas(8) uint8_t frame_placeholder_statement[8] = {OP_LINE, 0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr const char* EXTRA_KEYWORDS_NAME = "_EXTRA";
constexpr int32_t LOOP_CACHE_UNIT = 16;

using planned_calls::align8;

const char* routine_name_text(const RoutineHeader* routine) {
    return (routine && routine->name) ? routine->name->text : MAIN_ROUTINE_NAME;
}

bool routine_has_code(const RoutineHeader* routine) {
    return routine->block != nullptr && routine_own_code_length(routine) > 0;
}


void make_undefined(VariableRecord* variable) {
    std::memset(variable, 0, sizeof *variable);
}

// A 16-bit integer temporary.
VariableRecord* int16_temporary(int16_t value) {
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT16;
    result->value.int16_value = value;
    return result;
}

// ---------------------------------------------------------------------------
// Temporary marks inside frames that move
// ---------------------------------------------------------------------------


// ---------------------------------------------------------------------------
// FOR-loop caches
// ---------------------------------------------------------------------------
// Copies the caches of the routine's FOR instructions into save (saving) or
// back from it.
void transfer_loop_caches(RoutineHeader* routine, uint8_t* save, bool saving) {
    int32_t units = 0;
    int32_t offset = routine->for_chain;
    int32_t code_length = routine_own_code_length(routine);
    while (units < routine->loop_value_count) {
        if (offset < 0 || offset + FOR_LENGTH > code_length) break;
        uint8_t* instruction = routine->block + offset;
        int32_t opcode = instruction[0];
        if (opcode != OP_FOR && opcode != OP_FOR_STEP) break;
        int32_t n = for_cache_units(opcode);
        if (units + n > routine->loop_value_count) break;
        uint8_t* unit = save + units * LOOP_CACHE_UNIT;
        if (saving) {
            std::memcpy(unit, instruction, LOOP_CACHE_UNIT);
            std::memcpy(unit + LOOP_CACHE_UNIT, instruction + FOR_LIMIT, LOOP_CACHE_UNIT);
            if (opcode == OP_FOR_STEP)
                std::memcpy(unit + 2 * LOOP_CACHE_UNIT, instruction + FOR_STEP_VALUE, LOOP_CACHE_UNIT);
        } else {
            instruction[FOR_LOCAL_FLAG] = unit[FOR_LOCAL_FLAG];
            instruction[FOR_VARIABLE_TYPE] = unit[FOR_VARIABLE_TYPE];
            std::memcpy(instruction + FOR_LOCATION, unit + FOR_LOCATION, sizeof(uint32_t));
            std::memcpy(instruction + FOR_LIMIT, unit + LOOP_CACHE_UNIT, LOOP_CACHE_UNIT);
            if (opcode == OP_FOR_STEP)
                std::memcpy(instruction + FOR_STEP_VALUE, unit + 2 * LOOP_CACHE_UNIT, LOOP_CACHE_UNIT);
        }
        units += n;
        std::memcpy(&offset, instruction + FOR_PREVIOUS, sizeof offset);
    }
}

// ---------------------------------------------------------------------------
// Binding arguments
// ---------------------------------------------------------------------------
bool keyword_starts_with(const Symbol* keyword, const char* k, size_t n) {
    return keyword != nullptr && std::strncmp(keyword->text, k, n) == 0;
}

// What binding collects besides the parameters themselves.
struct BindingState {
    CallFrame* frame;
    RoutineHeader* routine;
    Symbol** keywords;                  // the routine's keyword table
    int32_t parameter_count;
    bool from_code;                     // the call comes from code, not from native code
    VariableRecord* keyword_structure;  // the "0" argument
    std::vector<Symbol*> extra_names;
    std::vector<VariableRecord*> extra_values;
    std::vector<VariableRecord*> own_temporaries;   // tag values made here
};

// Binds one value to parameter index of frame; from_code: the call comes
// from code (a temporary argument goes back to the pool).
void bind_value(CallFrame* frame, bool from_code, int32_t index, VariableRecord* argument) {
    VariableRecord* local = &frame->locals[index];
    if (argument->flags & VAR_TEMPORARY) {
        frame->parameters[index] = local;
        if (local->flags & VAR_DYNAMIC) free_variable_value(local);
        if (argument->type != TYPE_UNDEFINED) {
            *local = *argument;
            local->flags = static_cast<uint8_t>(argument->flags & ~(VAR_CONSTANT | VAR_TEMPORARY));
        } else {
            make_undefined(local);
        }
        argument->type = TYPE_UNDEFINED;
        argument->flags = VAR_TEMPORARY;
        if (from_code) recycle_temporary_node(argument);
    } else if (argument->flags & VAR_CONSTANT) {
        // Bound by copy: a constant that owns no memory is copied as it is.
        frame->parameters[index] = local;
        if (!(argument->flags & VAR_DYNAMIC) && argument->type != TYPE_UNDEFINED) {
            if (local->flags & VAR_DYNAMIC) free_variable_value(local);
            *local = *argument;
            local->flags = static_cast<uint8_t>(argument->flags & ~(VAR_CONSTANT | VAR_TEMPORARY));
        } else {
            copy_variable(argument, local);
            local->flags &= static_cast<uint8_t>(~VAR_CONSTANT);
        }
    } else {
        frame->parameters[index] = argument;
    }
}

void bind_parameter(BindingState& state, int32_t index, VariableRecord* argument) {
    bind_value(state.frame, state.from_code, index, argument);
}

// Releases an argument that binding did not keep (calls from code only).
void drop_argument(BindingState& state, VariableRecord* argument) {
    if (state.from_code && is_temporary(argument)) release_temporary(argument);
}

void record_extra_keyword(BindingState& state, Symbol* name, VariableRecord* value) {
    state.extra_names.push_back(name);
    state.extra_values.push_back(value);
}

// The tag's value in the first element of a structure, copied into a new
// temporary.
VariableRecord* tag_value_copy(VariableRecord* structure, const StructureTag* tag) {
    uint8_t* data = static_cast<uint8_t*>(structure->value.array.descriptor->data) + tag->offset;
    VariableRecord view{};
    ArrayDescriptor descriptor{};
    view.type = tag->declaration.type;
    if (tag->declaration.flags & VAR_ARRAY) {
        std::memcpy(&descriptor, tag->declaration.value.array.descriptor, sizeof descriptor);
        descriptor.data = data;
        descriptor.array_flags = 0;
        descriptor.free_callback = nullptr;
        view.flags = static_cast<uint8_t>(VAR_DYNAMIC | (tag->declaration.flags & (VAR_ARRAY | VAR_STRUCTURE)));
        view.value.array.descriptor = &descriptor;
        view.value.array.structure = tag->declaration.value.array.structure;
    } else if (view.type == TYPE_STRING) {
        std::memcpy(&view.value.string, data, sizeof(StringDescriptor));
        view.flags = VAR_DYNAMIC;
    } else {
        int32_t size = view.type < TYPE_COUNT ? type_element_sizes[view.type] : 0;
        if (size < 0 || size > static_cast<int32_t>(sizeof view.value)) size = 0;
        std::memcpy(&view.value, data, static_cast<size_t>(size));
    }
    VariableRecord* copy = new_temporary();
    copy_variable(&view, copy);
    return copy;
}

// The tags of the keyword structure bind to keyword parameters or become
// extra keywords.
void bind_keyword_structure(BindingState& state) {
    VariableRecord* structure = state.keyword_structure;
    if (structure == nullptr || structure->type == TYPE_UNDEFINED) return;
    if (structure->type != TYPE_STRUCTURE || !(structure->flags & VAR_STRUCTURE) ||
        structure->value.array.structure == nullptr)
        raise_message_var(MC_MUST_BE_STRUCTURE, structure, MSG_ERROR);
    StructureDefinition* definition = structure->value.array.structure;
    bool extras = (state.routine->flags & ROUTINE_EXTRA_KEYWORDS) != 0;
    for (int32_t t = 0; t < definition->tag_count; ++t) {
        const StructureTag* tag = &definition->tags[t];
        Symbol* tag_name = tag->name_entry ? tag->name_entry->name : nullptr;
        if (tag_name == nullptr) continue;
        size_t n = static_cast<size_t>(tag_name->length);
        int32_t match = -1;
        for (int32_t j = 0; j < state.parameter_count; ++j) {
            Symbol* keyword = state.keywords[j];
            if (keyword == nullptr) continue;
            if (std::strncmp(keyword->text, tag_name->text, n) >= 0) {
                if (keyword_starts_with(keyword, tag_name->text, n)) match = j;
                break;
            }
        }
        if (match >= 0) {
            if (match + 1 < state.parameter_count &&
                keyword_starts_with(state.keywords[match + 1], tag_name->text, n))
                raise_message(MC_AMBIGUOUS_KEYWORD, MSG_ERROR, tag_name->text);
            VariableRecord* local = &state.frame->locals[match];
            state.frame->parameters[match] = local;
            VariableRecord* value = tag_value_copy(structure, tag);
            if (local->flags & VAR_DYNAMIC) free_variable_value(local);
            *local = *value;
            local->flags = static_cast<uint8_t>(value->flags & ~(VAR_CONSTANT | VAR_TEMPORARY));
            value->type = TYPE_UNDEFINED;
            value->flags = VAR_TEMPORARY;
            recycle_temporary_node(value);
        } else if (extras) {
            VariableRecord* value = tag_value_copy(structure, tag);
            state.own_temporaries.push_back(value);
            record_extra_keyword(state, tag_name, value);
        }
    }
}

// Builds the structure of the extra keywords into the extra-keywords parameter.
void bind_extra_keywords(BindingState& state) {
    if (state.extra_names.empty()) return;
    int32_t target = -1;
    for (int32_t j = state.parameter_count - 1; j >= 0; --j) {
        if (state.keywords[j] && std::strcmp(state.keywords[j]->text, EXTRA_KEYWORDS_NAME) == 0) {
            target = j;
            break;
        }
    }
    if (target < 0) return;
    VariableRecord* structure = structure_from_tags(
        state.extra_values.data(), state.extra_names.data(), static_cast<int32_t>(state.extra_names.size()));
    VariableRecord* local = &state.frame->locals[target];
    state.frame->parameters[target] = local;
    if (local->flags & VAR_DYNAMIC) free_variable_value(local);
    if (structure == nullptr) return;
    *local = *structure;
    local->flags = static_cast<uint8_t>(structure->flags & ~(VAR_CONSTANT | VAR_TEMPORARY));
    if (is_temporary(structure)) {
        structure->type = TYPE_UNDEFINED;
        structure->flags = VAR_TEMPORARY;
        recycle_temporary_node(structure);
    }
}

// Binds every argument of the call (the frame is not current yet).
void bind_arguments(BindingState& state, VariableRecord** arguments, int32_t argument_count,
                    const char* keywords) {
    RoutineHeader* routine = state.routine;
    const char* name = keywords;
    if (!(routine->flags & ROUTINE_KEYWORD_PARAMETERS)) {
        for (int32_t i = 0; i < argument_count; ++i) {
            if (i >= state.parameter_count)
                raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, routine_name_text(routine));
            bind_parameter(state, i, arguments[i]);
        }
        return;
    }
    bool extras = (routine->flags & ROUTINE_EXTRA_KEYWORDS) != 0;
    int32_t s = 0;
    for (int32_t i = 0; i < argument_count; ++i) {
        VariableRecord* argument = arguments[i];
        const char* k = "";
        if (name != nullptr) {
            k = name;
            name += std::strlen(name) + 1;
        }
        if (k[0] == '\0') {
            if (s >= state.parameter_count || state.keywords[s] != nullptr)
                raise_message(MC_BUILTIN_ARGUMENT_COUNT, MSG_ERROR, routine_name_text(routine));
            bind_parameter(state, s, argument);
            ++s;
            continue;
        }
        --state.frame->argument_count;
        size_t n = std::strlen(k);
        int32_t j = s;
        while (j < state.parameter_count &&
               (state.keywords[j] == nullptr || std::strncmp(state.keywords[j]->text, k, n) < 0))
            ++j;
        if (j < state.parameter_count && keyword_starts_with(state.keywords[j], k, n)) {
            if (j + 1 < state.parameter_count && keyword_starts_with(state.keywords[j + 1], k, n))
                raise_message(MC_AMBIGUOUS_KEYWORD, MSG_ERROR, k);
            bind_parameter(state, j, argument);
            s = j + 1;
            continue;
        }
        if (s > 0 && keyword_starts_with(state.keywords[s - 1], k, n))
            raise_message(MC_DUPLICATE_KEYWORD, MSG_ERROR, k, routine_name_text(routine));
        if (k[0] == '0' && k[1] == '\0') {
            state.keyword_structure = argument;
        } else if (extras) {
            if (argument->type != TYPE_UNDEFINED) {
                Symbol* symbol = intern_name(k, static_cast<int32_t>(n), 0, MSG_ERROR);
                record_extra_keyword(state, symbol, argument);
            } else {
                drop_argument(state, argument);
            }
        } else {
            raise_message(MC_KEYWORD_NOT_ALLOWED, MSG_ERROR, k, routine_name_text(routine));
        }
    }
}

// Frees what an abandoned frame's locals hold.
void free_frame_locals(CallFrame* frame) {
    for (int32_t i = 0; i < frame->local_count; ++i) {
        VariableRecord* local = &frame->locals[i];
        if (local->flags & VAR_DYNAMIC) free_variable_value(local);
        make_undefined(local);
    }
}

// Binds arguments with keyword names, or to a routine with keyword
// parameters (steps 5 and 6 of enter_routine); on an unwind the frame's
// locals are freed and a block the frame opened is released.
void bind_with_keywords(RoutineHeader* routine, CallFrame* frame, int32_t argument_count,
                        const char* keywords, bool from_code, uint8_t* block, bool opened) {
    BindingState state{};
    state.frame = frame;
    state.routine = routine;
    state.keywords = routine_keyword_table(routine);
    state.parameter_count = routine->parameter_count;
    state.from_code = from_code;
    try {
        bind_arguments(state, frame->stack_base + 1, argument_count, keywords);
        bind_keyword_structure(state);
        if (state.keyword_structure) drop_argument(state, state.keyword_structure);
        bind_extra_keywords(state);
        for (VariableRecord* value : state.extra_values) {
            if (std::find(state.own_temporaries.begin(), state.own_temporaries.end(), value) !=
                state.own_temporaries.end())
                release_temporary(value);
            else
                drop_argument(state, value);
        }
    } catch (UnwindSignal&) {
        for (VariableRecord* value : state.own_temporaries)
            release_if_temporary(value);
        free_frame_locals(frame);
        if (opened) release_block(block, "call frame", MSG_CONTINUE);
        throw;
    }
}

}  // namespace

void forget_string_positions(CallFrame* frame, const ExecuteContext* context) {
    if (frame == nullptr || context == nullptr) return;
    const uint8_t* low = context->code;
    const uint8_t* high = context->code + sizeof context->code;
    if (frame->catch_pc >= low && frame->catch_pc < high) {
        frame->catch_variable = nullptr;
        frame->catch_pc = nullptr;
    }
    if (frame->io_error_target >= low && frame->io_error_target < high)
        frame->io_error_target = nullptr;
}

namespace {

// Whether a record lies in the block of one of the frame's open executed strings.
bool in_open_execute_string(const CallFrame* frame, const VariableRecord* record) {
    const auto* address = reinterpret_cast<const uint8_t*>(record);
    for (const ExecuteContext* context = frame->executions; context != nullptr; context = context->next) {
        const auto* low = reinterpret_cast<const uint8_t*>(context);
        if (address >= low && address < low + sizeof(ExecuteContext)) return true;
    }
    return false;
}

// Ends an executed string whose frame is being left: its scope is released
// and the context freed.
void discard_execute_context(ExecuteContext* context) {
    temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
    release_to_temporary_mark(&context->temporary_mark);
    release_block(context, "executed string", MSG_CONTINUE);
}

void create_main_level_frame() {
    if (main_level_routine == nullptr) {
        RoutineHeader* routine = new_routine_block(nullptr, 0, MSG_ERROR);
        routine->name = intern_name(MAIN_ROUTINE_NAME, static_cast<int32_t>(std::strlen(MAIN_ROUTINE_NAME)),
                                    0, MSG_ERROR);
        main_level_routine = routine;
    }
    int32_t locals = main_level_routine->variable_count;
    uint8_t* block = new_frame_block(frame_space(locals, 0) + FRAME_BLOCK_SPARE + FRAME_BLOCK_HEAD);
    CallFrame* frame = reinterpret_cast<CallFrame*>(block + FRAME_BLOCK_HEAD);
    std::memset(frame, 0, sizeof(CallFrame));
    frame->routine = main_level_routine;
    frame->locals = locals_of_frame_at(reinterpret_cast<uint8_t*>(frame), 0);
    frame->statement = frame_placeholder_statement;
    frame->frame_block = block;
    frame->local_count = locals;
    frame->temporary_mark.next = &frame->temporary_mark;
    frame->temporary_mark.previous = &frame->temporary_mark;
    frame->stack_base = operand_stack_top;
    for (int32_t i = 0; i < locals; ++i) make_undefined(&frame->locals[i]);
    main_level_frame = frame;
    current_frame = frame;
    frame_stack_depth = 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The message system's view of the frames
// ---------------------------------------------------------------------------
bool suppress_caught_message(int32_t action) {
    CallFrame* frame = current_frame;
    if (frame == nullptr) return false;
    if (action == MSG_IO_ERROR && frame->io_error_target != nullptr && !frame->running_command_line)
        return true;
    for (; frame != nullptr; frame = frame->caller) {
        if (frame->running_command_line) break;
        if (frame->catch_variable != nullptr) return true;
    }
    return false;
}

const char* current_frame_routine_name() {
    return current_frame ? routine_name_text(current_frame->routine) : nullptr;
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------
void frames_initialise() {
    if (main_level_frame == nullptr) create_main_level_frame();
}


// ---------------------------------------------------------------------------
// enter_routine
// ---------------------------------------------------------------------------
namespace {

// Places the callee's frame behind the caller's (or in a new block) and sets
// what every call uses (steps 3 and 4): the head fields, the bookkeeping
// cleared, every local undefined and every parameter at its own local.
// *opened tells whether the frame opened a block. The temporary mark is set
// when the frame's scope opens.
[[gnu::always_inline]] inline CallFrame* place_frame(RoutineHeader* routine, int32_t argument_count, uint8_t* after_call,
                              VariableRecord** top, int32_t tag_depth, bool* opened) {
    CallFrame* caller = current_frame;
    const int32_t parameter_count = routine->parameter_count;
    const int32_t local_count = std::max(routine->variable_count, parameter_count);
    const int64_t needed = frame_space(local_count, parameter_count);
    uint8_t* place = align8(reinterpret_cast<uint8_t*>(frame_locals_end(caller)));
    uint8_t* block = caller->frame_block;
    *opened = false;
    if (place + needed > frame_block_end(block)) [[unlikely]] {
        block = new_frame_block(needed + FRAME_BLOCK_SPARE + FRAME_BLOCK_HEAD);
        place = block + FRAME_BLOCK_HEAD;
        *opened = true;
    }
    CallFrame* frame = reinterpret_cast<CallFrame*>(place);
    caller->call_return_pc = after_call;
    planned_calls::write_frame_head(frame, routine, locals_of_frame_at(place, parameter_count), caller,
                                    top - argument_count, block, local_count, argument_count, tag_depth, 0);
    VariableRecord* locals = frame->locals;
    // Plain stores: a routine has few locals, and a memset costs more to
    // start (the barriers keep the loops from becoming one).
    for (int32_t i = 0; i < parameter_count; ++i) {
        make_undefined(&locals[i]);
        frame->parameters[i] = &locals[i];
        asm("" ::: "memory");
    }
    for (int32_t i = parameter_count; i < local_count; ++i) {
        make_undefined(&locals[i]);
        asm("" ::: "memory");
    }
    return frame;
}

// Steps 7 and 8 of a call whose arguments are bound: the FOR caches of an
// activation already running are saved, the frame's scope opens and the
// frame becomes current.
inline void finish_entry(RoutineHeader* routine, CallFrame* frame, bool opened) {
    if (routine->flags & ROUTINE_RESTORED_ENTRIES) {
        if (routine->loop_value_count > 0) {
            uint8_t* save = static_cast<uint8_t*>(allocate_block(
                routine->loop_value_count * LOOP_CACHE_UNIT, "loop caches", MSG_CONTINUE));
            if (save == nullptr) {
                free_frame_locals(frame);
                if (opened) release_block(frame->frame_block, "call frame", MSG_CONTINUE);
                raise_message(MC_ALLOCATION_FAILED, MSG_ERROR, "loop caches");
            }
            transfer_loop_caches(routine, save, true);
            frame->loop_cache_save = save;
        }
    } else {
        routine->flags |= ROUTINE_RESTORED_ENTRIES;
    }
    open_call_scope(&frame->temporary_mark);
    current_frame = frame;
    ++frame_stack_depth;
    frame->cleanup_level = static_cast<int16_t>(cleanup_state.level);
}

// Binds the pushed arguments one by one, argument p to parameter
// parameter[p] (or p when parameter is null); on an unwind the frame's
// locals are freed and a block the frame opened is released.
[[gnu::always_inline]] inline void bind_in_order(CallFrame* frame, int32_t argument_count, const uint8_t* parameter,
                          bool from_code, bool opened) {
    VariableRecord** arguments = frame->stack_base + 1;
    try {
        for (int32_t p = 0; p < argument_count; ++p) {
            const int32_t index = parameter ? parameter[p] : p;
            VariableRecord* argument = arguments[p];
            const uint8_t flags = argument->flags;
            if (!(flags & (VAR_TEMPORARY | VAR_CONSTANT))) {
                frame->parameters[index] = argument;   // by reference
            } else if (argument->type != TYPE_UNDEFINED && ((flags & VAR_TEMPORARY) || !(flags & VAR_DYNAMIC))) {
                // A value moves into its (fresh) local; a constant that owns
                // no memory is copied.
                VariableRecord* local = &frame->locals[index];
                *local = *argument;
                local->flags = static_cast<uint8_t>(flags & ~(VAR_CONSTANT | VAR_TEMPORARY));
                if (flags & VAR_TEMPORARY) {
                    argument->type = TYPE_UNDEFINED;
                    argument->flags = VAR_TEMPORARY;
                    if (from_code) recycle_temporary_node(argument);
                }
            } else {
                bind_value(frame, from_code, index, argument);
            }
        }
    } catch (UnwindSignal&) {
        free_frame_locals(frame);
        if (opened) release_block(frame->frame_block, "call frame", MSG_CONTINUE);
        throw;
    }
}

}  // namespace

CallFrame* enter_routine(RoutineHeader* routine, int32_t argument_count, const char* keywords,
                         uint8_t** position, VariableRecord** top, int32_t is_function,
                         int32_t tag_depth) {
    CallFrame* caller = current_frame;
    if (caller == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "no call frame");

    // 1. Compile on first call.
    if (!routine_has_code(routine)) {
        compile_routine_on_demand(routine);
        if (current_frame != caller) {
            // Compiling asked for the main level: the call is abandoned with
            // the frames it would have returned to.
            unwind_target_frame = main_level_frame;
            main_level_frame->call_return_pc = nullptr;
            unwind_to_recovery_point(6);
        }
    }

    // 2. Argument checks.
    bool has_keyword_names = false;
    if (keywords != nullptr) {
        const char* name = keywords;
        for (int32_t i = 0; i < argument_count; ++i) {
            if (name[0] != '\0') has_keyword_names = true;
            name += std::strlen(name) + 1;
        }
    }
    if (argument_count > routine->parameter_count && !(routine->flags & ROUTINE_EXTRA_KEYWORDS))
        raise_message(MC_TOO_MANY_ARGUMENTS, MSG_ERROR, routine_name_text(routine));
    if (has_keyword_names && !(routine->flags & ROUTINE_KEYWORD_PARAMETERS))
        raise_message(MC_KEYWORDS_NOT_ACCEPTED, MSG_ERROR);
    if ((is_function != 0) != ((routine->flags & ROUTINE_FUNCTION) != 0))
        raise_message(MC_FUNCTION_PROCEDURE_MISMATCH, MSG_ERROR, routine_name_text(routine));
    if (!has_keyword_names) keywords = nullptr;

    // Runaway recursion ends with a message while memory is still plentiful
    // (a frame is a few hundred bytes; memory alone would allow millions).
    if (frame_stack_depth >= MAX_FRAME_DEPTH)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "routine calls nested too deeply");

    // 3, 4. Place the frame.
    bool opened = false;
    CallFrame* frame = place_frame(routine, argument_count, *position, top, tag_depth, &opened);

    // 5, 6. Bind (errors are reported in the caller: the frame is not current).
    // Positional arguments of a routine without keyword parameters bind
    // one by one; the keyword machinery (and its lists) only for the others.
    if (keywords == nullptr && !(routine->flags & (ROUTINE_KEYWORD_PARAMETERS | ROUTINE_EXTRA_KEYWORDS)))
        bind_in_order(frame, argument_count, nullptr, *position != nullptr, opened);
    else
        bind_with_keywords(routine, frame, argument_count, keywords, *position != nullptr,
                           frame->frame_block, opened);

    // 7, 8. FOR caches; the frame's scope opens and it becomes current.
    finish_entry(routine, frame, opened);
    *position = routine->block;
    return frame;
}

bool plan_routine_call(const RoutineHeader* routine, int32_t argument_count, const uint8_t* order,
                       const char* keywords, int32_t is_function, CallPlan* plan) {
    if (!routine_has_code(routine) || argument_count > PLANNED_ARGUMENTS) return false;
    const int32_t parameter_count = routine->parameter_count;
    if (argument_count > parameter_count) return false;
    if ((is_function != 0) != ((routine->flags & ROUTINE_FUNCTION) != 0)) return false;
    // The names in the call's order (empty for a positional argument).
    const char* names[PLANNED_ARGUMENTS];
    bool has_keyword_names = false;
    for (int32_t i = 0; i < argument_count; ++i) {
        names[i] = keywords != nullptr ? keywords : "";
        if (keywords != nullptr) keywords += std::strlen(keywords) + 1;
        if (names[i][0] != '\0') has_keyword_names = true;
    }
    const bool keyword_parameters = (routine->flags & ROUTINE_KEYWORD_PARAMETERS) != 0;
    if (has_keyword_names && !keyword_parameters) return false;
    // What bind_arguments does, without binding: keyword names match the
    // keyword table from the last match on (the call lists them in the
    // table's order); a positional argument takes the next positional
    // parameter.
    Symbol* const* table = routine_keyword_table(routine);
    uint8_t bound[PLANNED_ARGUMENTS];
    int32_t positional = 0;
    int32_t s = 0;
    for (int32_t i = 0; i < argument_count; ++i) {
        const char* k = names[i];
        if (!keyword_parameters) {
            bound[i] = static_cast<uint8_t>(i);
            ++positional;
            continue;
        }
        if (k[0] == '\0') {
            if (s >= parameter_count || table[s] != nullptr) return false;
            bound[i] = static_cast<uint8_t>(s++);
            ++positional;
            continue;
        }
        const size_t n = std::strlen(k);
        int32_t j = s;
        while (j < parameter_count && (table[j] == nullptr || std::strncmp(table[j]->text, k, n) < 0)) ++j;
        if (j >= parameter_count || !keyword_starts_with(table[j], k, n)) return false;
        if (j + 1 < parameter_count && keyword_starts_with(table[j + 1], k, n)) return false;
        bound[i] = static_cast<uint8_t>(j);
        s = j + 1;
    }
    // Argument i of the call's order is the pushed argument order[i].
    bool pushed[PLANNED_ARGUMENTS] = {};
    for (int32_t i = 0; i < argument_count; ++i) {
        const int32_t p = order != nullptr ? order[i] : i;
        if (p >= argument_count || pushed[p]) return false;
        pushed[p] = true;
        plan->parameter[p] = bound[i];
    }
    plan->argument_count = static_cast<uint8_t>(argument_count);
    plan->positional = static_cast<uint8_t>(positional);
    plan->loops = routine->loop_value_count > 0 ? 1 : 0;
    return true;
}

namespace {

// A planned call whose frame needs a new block, or whose arguments include
// one that binding copies with allocation: the frame is placed and bound the
// general way.
CallFrame* enter_planned_routine_slowly(RoutineHeader* routine, const CallPlan& plan,
                                                          uint8_t* after_call, VariableRecord** top,
                                                          int32_t tag_depth) {
    if (frame_stack_depth >= MAX_FRAME_DEPTH)
        raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "routine calls nested too deeply");
    bool opened = false;
    CallFrame* frame = place_frame(routine, plan.argument_count, after_call, top, tag_depth, &opened);
    frame->argument_count = plan.positional;
    bind_in_order(frame, plan.argument_count, plan.parameter, true, opened);
    finish_entry(routine, frame, opened);
    return frame;
}

}  // namespace

void bind_planned_arguments_from(CallFrame* frame, const CallPlan& plan, int32_t first) {
    VariableRecord** arguments = frame->stack_base + 1;
    for (int32_t p = first; p < plan.argument_count; ++p) {
        make_undefined(&frame->locals[plan.parameter[p]]);
        frame->parameters[plan.parameter[p]] = &frame->locals[plan.parameter[p]];
    }
    try {
        for (int32_t p = first; p < plan.argument_count; ++p) bind_value(frame, true, plan.parameter[p], arguments[p]);
    } catch (UnwindSignal&) {
        free_frame_locals(frame);
        throw;
    }
}

CallFrame* enter_planned_routine(RoutineHeader* routine, const CallPlan& plan, uint8_t* after_call,
                                 VariableRecord** top, int32_t tag_depth) {
    if (CallFrame* frame = planned_calls::enter(routine, plan, after_call, top, tag_depth, current_frame))
        return frame;
    return enter_planned_routine_slowly(routine, plan, after_call, top, tag_depth);
}

// ---------------------------------------------------------------------------
// return_from_routine
// ---------------------------------------------------------------------------
VariableRecord** return_from_routine(uint8_t** continuation, VariableRecord** top,
                                     int32_t unwinding) {
    CallFrame* frame = current_frame;
    if (frame == nullptr || frame == main_level_frame || frame->caller == nullptr)
        raise_message(MC_RETURN_FROM_MAIN, MSG_ERROR);
    RoutineHeader* routine = frame->routine;

    // FOR caches back to the outer activation, or the outermost ends.
    if (frame->loop_cache_save != nullptr) {
        transfer_loop_caches(routine, frame->loop_cache_save, false);
        release_block(frame->loop_cache_save, "loop caches", MSG_CONTINUE);
        frame->loop_cache_save = nullptr;
    } else {
        routine->flags &= ~static_cast<uint32_t>(ROUTINE_RESTORED_ENTRIES);
    }

    VariableRecord* result = nullptr;
    if (!unwinding && (routine->flags & ROUTINE_FUNCTION) && top != nullptr) {
        result = *top;
        --top;
        if (top != frame->stack_base)
            raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "operand stack not balanced at return");
    }

    // A result that lives in the code of an executed string still open here
    // (the constant of `return, 5` run by EXECUTE) goes with that string's
    // buffer below: the caller is handed a copy of its own.
    if (result != nullptr && !is_temporary(result) && in_open_execute_string(frame, result)) {
        VariableRecord* copy = new_temporary();
        try {
            copy_variable(result, copy);
        } catch (UnwindSignal&) {
            release_temporary(copy);
            throw;
        }
        result = copy;
    }

    // Locals: the result moves into a temporary, everything else is freed.
    for (int32_t i = 0; i < frame->local_count; ++i) {
        VariableRecord* local = &frame->locals[i];
        if (local == result) {
            VariableRecord* moved = new_temporary();
            *moved = *local;
            moved->flags = static_cast<uint8_t>((local->flags & ~VAR_CONSTANT) | VAR_TEMPORARY);
            make_undefined(local);
            result = moved;
        } else if (local->flags & VAR_DYNAMIC) {
            free_variable_value(local);
        }
    }
    if (result != nullptr && is_temporary(result)) move_temporary_after(result, &frame->temporary_mark);

    // Executed strings still open in this frame, then the frame's scope.
    while (ExecuteContext* context = frame->executions) {
        frame->executions = context->next;
        discard_execute_context(context);
    }
    close_call_scope(&frame->temporary_mark);

    VariableRecord** new_top = frame->stack_base;
    if (result != nullptr) *++new_top = result;
    CallFrame* caller = frame->caller;
    uint8_t* block = frame->frame_block;
    bool opened = frame_opened_block(frame);
    current_frame = caller;
    --frame_stack_depth;
    if (opened) release_block(block, "call frame", MSG_CONTINUE);
    if (continuation != nullptr) *continuation = caller->call_return_pc;
    return new_top;
}

// ---------------------------------------------------------------------------
// unwind_frames
// ---------------------------------------------------------------------------
CallFrame* unwind_frames(CallFrame* target) {
    unwind_target_frame = target ? target : main_level_frame;
    bool left_callees = false;
    while (current_frame != nullptr && current_frame != main_level_frame &&
           current_frame != unwind_target_frame) {
        if (current_frame->native_entry && current_recovery_point != nullptr)
            unwind_to_recovery_point(5);
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        uint8_t* continuation = nullptr;
        return_from_routine(&continuation, current_frame->stack_base, 1);
        left_callees = true;
    }
    CallFrame* frame = current_frame;
    // The statement that called the levels left is abandoned, and with it a
    // builtin that called one of them back: the traceback must not show it.
    if (left_callees && frame != nullptr) frame->builtin = nullptr;
    if (frame != nullptr && frame->executions != nullptr) {
        ExecuteContext* context = frame->executions;
        while (context->next != nullptr) {
            ExecuteContext* next = context->next;
            forget_string_positions(frame, context);
            discard_execute_context(context);
            context = next;
        }
        forget_string_positions(frame, context);
        frame->executions = nullptr;
        temporary_pool_operation(TEMPORARY_RELEASE_CURRENT);
        release_to_temporary_mark(&context->temporary_mark);
        frame->stack_base = context->stack_top;
        VariableRecord* zero = int16_temporary(0);
        *++frame->stack_base = zero;
        frame->call_return_pc = context->resume_pc;
        release_block(context, "executed string", MSG_CONTINUE);
    }
    unwind_target_frame = nullptr;
    return frame;
}

// Calls of user routines from native code now running (call_user_routine).
namespace {
int32_t native_callback_depth = 0;
}  // namespace

// ---------------------------------------------------------------------------
// compile_routine_on_demand
// ---------------------------------------------------------------------------
void compile_routine_on_demand(RoutineHeader* routine) {
    const char* name = routine_name_text(routine);
    char file_name[NAME_BUFFER_SIZE];
    int32_t length = 0;
    for (const char* p = name; *p && length < NAME_BUFFER_SIZE - 2; ++p) {
        if (p[0] == ':' && p[1] == ':') {
            file_name[length++] = '_';
            file_name[length++] = '_';
            ++p;
        } else {
            char c = *p;
            file_name[length++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    file_name[length] = '\0';

    const int32_t found = compile_routine_source(routine, file_name);
    if (routine_has_code(routine)) {
        if (found == 2)
            raise_message(MC_ROUTINE_RESTORED, MSG_INFO | MSG_QUIET_OK, name);
        else if (found != 0)
            raise_message(MC_ROUTINE_COMPILED, MSG_INFO | MSG_QUIET_OK, name);
    }
    // Main-level statements of the file gave the main level new variables:
    // the frames above it go first, also when the routine itself did not
    // compile, so that the main-level frame can take them before anything
    // runs there again.
    // Not while native code calls back, though: the frames under it hold its
    // temporaries, and the request waits for the loop to be back at the main
    // level.
    if (return_to_main_requested && native_callback_depth == 0) {
        return_to_main_requested = 0;
        unwind_frames(nullptr);
    }
    if (!routine_has_code(routine)) raise_message(MC_ROUTINE_NOT_FOUND, MSG_ERROR, name);
    if (warn_obsolete_routines && (routine->flags & ROUTINE_OBSOLETE))
        raise_message(MC_OBSOLETE_USER_ROUTINE, MSG_INFO, name);
}

// ---------------------------------------------------------------------------
// grow_frame_stack and new locals
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Native code calling user routines
// ---------------------------------------------------------------------------
namespace {
// Each call back from native code nests a whole executor activation on the
// thread's stack (user routines calling each other do not), so a user
// function that calls the builtin that calls it back again must end with a
// message while an eighth of the stack is still free.
bool native_stack_is_low() {
    thread_local bool known = false;
    thread_local uintptr_t lowest_allowed = 0;
    if (!known) {
        known = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* base = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &base, &size) == 0 && base != nullptr)
                lowest_allowed = reinterpret_cast<uintptr_t>(base) + std::max<size_t>(size / 8, 512 * 1024);
            pthread_attr_destroy(&attributes);
        }
    }
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < lowest_allowed;
}
}  // namespace

int32_t call_user_routine(CallRecord* record) {
    if (native_stack_is_low()) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "routine calls nested too deeply");
    const BuiltinEntry* saved_builtin = current_builtin;
    uint32_t saved_is_function = call_is_function;
    VariableRecord** saved_top = operand_stack_top;
    ++native_callback_depth;
    auto restore = [&]() {
        current_builtin = saved_builtin;
        call_is_function = saved_is_function;
        operand_stack_top = saved_top;
        --native_callback_depth;
    };
    int32_t result = 0;
    {
        ScopeGuard restore_state(restore);
        if (record->routine == nullptr) {
            if (record->name == nullptr)
                raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "call record without a routine name");
            record->routine =
                find_or_create_routine(record->name, record->is_function ? user_functions : user_procedures);
        }
        result = run_call_record(record);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------
namespace {

// The routine of a qualified method name (class::method) in the user or
// builtin tables, or entered uncompiled when its source file exists.
void* find_qualified_method(Symbol* class_name, Symbol* name, int32_t is_function, int32_t* native,
                            bool* from_tables) {
    *from_tables = false;
    std::vector<char> text(static_cast<size_t>(class_name->length + name->length + 3));
    std::snprintf(text.data(), text.size(), "%s::%s", class_name->text, name->text);
    Dictionary* user_table = is_function ? user_functions : user_procedures;
    Dictionary* builtin_table = is_function ? builtin_functions : builtin_procedures;
    if (Symbol* qualified = intern_name(text.data(), static_cast<int32_t>(std::strlen(text.data())),
                                        INTERN_LOOKUP_ONLY, MSG_CONTINUE)) {
        if (user_table)
            if (void* routine = dictionary_find_symbol(user_table, qualified)) {
                *native = 0;
                *from_tables = true;
                return routine;
            }
    }
    if (builtin_table)
        if (void* entry = dictionary_find_text(builtin_table, text.data())) {
            *native = 1;
            *from_tables = true;
            return entry;
        }
    if (user_table) {
        std::vector<char> file(text.size() + 1);
        size_t n = 0;
        for (const char* p = text.data(); *p; ++p) {
            if (p[0] == ':' && p[1] == ':') {
                file[n++] = '_';
                file[n++] = '_';
                ++p;
            } else {
                char c = *p;
                file[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
        }
        file[n] = '\0';
        if (source_file_exists(file.data())) {
            Symbol* qualified =
                intern_name(text.data(), static_cast<int32_t>(std::strlen(text.data())), 0, MSG_ERROR);
            *native = 0;
            return find_or_create_routine(qualified, user_table);
        }
    }
    return nullptr;
}

void* find_method_in(ClassRecord* klass, Symbol* name, int32_t is_function, int32_t* native,
                     int32_t depth) {
    if (klass == nullptr || depth > 64) return nullptr;
    if (void* routine = class_cached_method(klass, name, is_function, native)) return routine;
    Symbol* class_name = klass->name;
    if (class_name != nullptr) {
        bool from_tables = false;
        if (void* routine = find_qualified_method(class_name, name, is_function, native, &from_tables)) {
            if (from_tables) class_cache_method(klass, name, is_function, routine, *native);
            return routine;
        }
    }
    for (int32_t i = 0; ClassRecord* parent = class_superclass(klass, i); ++i) {
        if (void* routine = find_method_in(parent, name, is_function, native, depth + 1)) {
            class_cache_method(klass, name, is_function, routine, *native);
            return routine;
        }
    }
    return nullptr;
}

bool is_class_or_superclass(ClassRecord* klass, ClassRecord* wanted, int32_t depth) {
    if (klass == nullptr || depth > 64) return false;
    if (klass == wanted) return true;
    for (int32_t i = 0; ClassRecord* parent = class_superclass(klass, i); ++i)
        if (is_class_or_superclass(parent, wanted, depth + 1)) return true;
    return false;
}

const char* class_name_text(ClassRecord* klass) {
    Symbol* name = klass ? klass->name : nullptr;
    return name ? name->text : "";
}

}  // namespace

void* find_method(ClassRecord* klass, Symbol* name, bool is_function, int32_t* native,
                  void** cache_entry) {
    int32_t is_native = 0;
    void* routine = find_method_in(klass, name, is_function, &is_native, 0);
    if (native) *native = routine ? is_native : 0;
    if (cache_entry) *cache_entry = routine;
    return routine;
}

void* call_method(VariableRecord* object, const uint8_t* instruction, int32_t* native,
                  bool report) {
    if (object == nullptr || object->type != TYPE_OBJECT)
        raise_message_var(MC_MUST_BE_OBJECT, object, MSG_ERROR);
    ClassRecord* klass = object_class_of(object);
    if (klass == nullptr) raise_message_var(MC_MUST_BE_OBJECT, object, MSG_ERROR);
    int32_t flags = 0;
    std::memcpy(&flags, instruction + CALL_FLAGS, sizeof flags);
    uint32_t name_handle = 0;
    std::memcpy(&name_handle, instruction + CALL_ROUTINE, sizeof name_handle);
    Symbol* method = record_as<Symbol>(name_handle);
    if (method == nullptr) raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "method call without a name");
    int32_t is_function = (flags & CALL_FUNCTION) ? 1 : 0;
    ClassRecord* start = klass;
    Symbol* method_name = method;
    if (flags & CALL_QUALIFIED) {
        // The name is written CLASS::METHOD.
        const char* separator = std::strstr(method->text, "::");
        if (separator != nullptr) {
            Symbol* class_symbol = intern_name(method->text, static_cast<int32_t>(separator - method->text),
                                               0, MSG_ERROR);
            ClassRecord* named = class_named(class_symbol);
            if (named == nullptr || !is_class_or_superclass(klass, named, 0))
                raise_message(MC_NOT_A_SUPERCLASS, MSG_ERROR, class_symbol->text, class_name_text(klass));
            start = named;
            const char* bare = separator + 2;
            method_name = intern_name(bare, static_cast<int32_t>(std::strlen(bare)), 0, MSG_ERROR);
        }
    }
    int32_t is_native = 0;
    void* routine = find_method(start, method_name, is_function, &is_native, nullptr);
    if (routine == nullptr && report)
        raise_message(MC_METHOD_NOT_FOUND, MSG_ERROR, class_name_text(start), method_name->text);
    if (native) *native = routine ? is_native : 0;
    return routine;
}
