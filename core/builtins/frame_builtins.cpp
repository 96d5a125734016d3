// Builtins that act on the call stack.
#include "core/builtins/frame_builtins.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "include/builtin_api.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/vm/executor.h"
#include "core/vm/instructions.h"
#include "core/runtime/routine_records.h"
#include "include/hook_table.h"

// Lets a running routine inspect and steer its own call: how it was called, what happens on an
// error, leaving the interpreter, deleting main-level variables and compiling routines by name.
// The builtins act through shared interpreter state, above all current_frame and execution_mode.
// Where keywords are accepted, process_arguments fills file-scope variables that are read
// afterwards. EXIT and RESOLVE_ROUTINE may lose the frame that called them, so they compare
// current_frame with a saved pointer and abandon the statement if it changed.
int32_t exit_status = 0;

namespace {

// The switch variables live at file scope and no builtin here resets them itself; the clearing is
// left to the KW_CLEAR flag in the tables.
constexpr uint16_t SWITCH = KW_BIT | KW_CLEAR;

// The value is narrowed to 16 bits, which is enough for the argument counts and the 0 or 1 passed
// in here.
VariableRecord* int16_result(int32_t value) {
    VariableRecord* result = new_temporary();
    result->type = TYPE_INT16;
    result->value.int16_value = static_cast<int16_t>(value);
    return result;
}

// CATCH
int32_t catch_cancel = 0;
int32_t catch_abort = 0;
KeywordDescriptor catch_keywords[] = {
    {"ABORT", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &catch_abort},
    {"CANCEL", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &catch_cancel},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// EXIT
int32_t exit_no_confirm = 0;
// Kept apart from the value so that STATUS=0 can be told from no STATUS at all.
int32_t exit_status_given = 0;
int32_t exit_status_value = 0;
KeywordDescriptor exit_keywords[] = {
    {"NO_CONFIRM", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &exit_no_confirm},
    {"STATUS", TYPE_INT32, 0xffff, KW_CLEAR, &exit_status_given, &exit_status_value},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

// RESOLVE_ROUTINE
int32_t resolve_is_function = 0;
KeywordDescriptor resolve_keywords[] = {
    {"IS_FUNCTION", TYPE_INT32, 0xffff, SWITCH | 1, nullptr, &resolve_is_function},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------
// Reports on the current call
// ---------------------------------------------------------------------------
VariableRecord* argument_count_builtin(int32_t, VariableRecord**, const char*) {
    // A method's object is counted among its arguments but is not reported: a method called with
    // two arguments has a count of 3 and answers 2. Without a frame the answer is 0.
    int32_t count = 0;
    if (current_frame != nullptr) {
        count = current_frame->argument_count;
        if (current_frame->routine && (current_frame->routine->flags & ROUTINE_METHOD) && count > 0)
            --count;
    }
    return int16_result(count);
}

VariableRecord* is_set_builtin(int32_t, VariableRecord** argv, const char*) {
    VariableRecord* value = argv[0];
    // A value with this flag counts as set whatever it contains; is_true decides only for the
    // others.
    if (value->flags & VAR_DESCRIBED) return int16_result(1);
    return int16_result(is_true(value) ? 1 : 0);
}

VariableRecord* passed_by_reference_builtin(int32_t, VariableRecord** argv, const char*) {
    // Looks for the argument's variable among the names of the calling frame, one level up. An
    // expression passed by the caller has no name there and gives 0, as does a routine with no
    // caller.
    if (current_frame == nullptr || current_frame->caller == nullptr) return int16_result(0);
    return int16_result(find_variable_name_entry(argv[0], frame_at_level(-1)) != nullptr ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Error handling of the current call
// ---------------------------------------------------------------------------
VariableRecord* error_mode_builtin(int32_t argc, VariableRecord** argv, const char*) {
    // Called without an argument, the builtin puts the frame back to mode 0. The range test comes
    // before the frame is touched, so a bad value leaves the old mode in force, and 0 to 3 fits
    // the narrow field.
    int32_t mode = 0;
    if (argc > 0) {
        mode = scalar_as_int32(argv[0]);
        if (mode < 0 || mode > 3) raise_message_var(MC_VALUE_OUT_OF_RANGE, argv[0], MSG_ERROR);
    }
    if (current_frame != nullptr) current_frame->error_mode = static_cast<int8_t>(mode);
    return nullptr;
}

// Registers a variable and a resume point in the current frame, or removes them. The registration
// belongs to that one frame, so it does not carry over to other calls.
VariableRecord* catch_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    VariableRecord* positional[1] = {nullptr};
    ArgumentRecord record = {argc, argv, keywords, catch_keywords, positional, 1};
    int32_t count = process_arguments(&record);
    CallFrame* frame = current_frame;
    if (frame == nullptr) return nullptr;
    if (catch_cancel) frame->catch_variable = nullptr;
    // The registration is cleared before the error is raised; otherwise this frame would catch the
    // very error that is meant to leave it.
    if (catch_abort) {
        frame->catch_variable = nullptr;
        raise_message(MC_CATCH_CANCELLED, MSG_ERROR);
    }
    if (count > 0 && positional[0] != nullptr) {
        VariableRecord* variable = positional[0];
        // The frame keeps a pointer to the variable after this call has ended, so a temporary will
        // not do.
        if (!is_named_variable(variable)) raise_message_var(MC_MUST_BE_NAMED_VARIABLE, variable, MSG_ERROR);
        // The variable starts at zero, so the code after CATCH can tell the first pass from a
        // resumption after an error. The resume point is the place of this call itself.
        int32_t zero = 0;
        set_scalar(variable, TYPE_INT32, &zero);
        frame->catch_variable = variable;
        frame->catch_pc = current_call_pc;
        // A typed line never takes its own errors (recovery stops at the
        // command-line frame first), and its code is gone when it ends: the
        // registration would outlive it and resume the frame in stale code.
        if (frame->running_command_line) {
            frame->catch_variable = nullptr;
            frame->catch_pc = nullptr;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Leaving the interpreter
// ---------------------------------------------------------------------------
VariableRecord* exit_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    // EXIT takes no positional arguments, so there is no array to receive them.
    ArgumentRecord record = {argc, argv, keywords, exit_keywords, nullptr, 1};
    process_arguments(&record);
    // A refusal from the hook returns before anything is changed, and the program simply goes on.
    // NO_CONFIRM skips the question.
    if (!exit_no_confirm && hook_confirm_exit(0) == 0) return nullptr;
    if (exit_status_given) exit_status = exit_status_value;
    execution_mode = 4;
    // The old pointer is only compared after the unwinding and never followed, since the frame may
    // be gone by then.
    CallFrame* caller = current_frame;
    unwind_frames(nullptr);
    if (current_frame != caller) {
        // Typed in a stopped routine: its frame took this call's arguments
        // with it, so the statement is abandoned rather than finished.
        unwind_target_frame = main_level_frame;
        main_level_frame->call_return_pc = nullptr;
        unwind_to_recovery_point(6);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Deleting main-level variables
// ---------------------------------------------------------------------------
VariableRecord* delete_variables_builtin(int32_t argc, VariableRecord** argv, const char*) {
    // Variables can be deleted only while the main program itself is the running routine, because
    // the slots of its frame are about to be moved.
    CallFrame* frame = current_frame;
    RoutineHeader* routine = main_level_routine;
    if (frame == nullptr || routine == nullptr || frame->routine != routine)
        raise_message_var(MC_DELETE_BELOW_MAIN, argv[0], MSG_ERROR);

    // The routine's count and the frame's count can differ, so the tables cover the larger one and
    // each slot has an entry in both.
    int32_t slots = std::max(routine->variable_count, frame->local_count);
    // Slots are only marked in the first loop and closed up later in one pass. Moving records at
    // once would shift the variables that the remaining arguments still point to.
    std::vector<char> removed(static_cast<size_t>(slots), 0);
    for (int32_t i = 0; i < argc; ++i) {
        VariableRecord* variable = argv[i];
        // An argument that is not a named variable is reported and skipped, and the others are
        // still deleted.
        if (!is_named_variable(variable)) {
            raise_message_var(MC_MUST_BE_NAMED_VARIABLE, variable, MSG_CONTINUE);
            continue;
        }
        NameEntry* entry = find_variable_name_entry(variable, frame);
        if (entry == nullptr)
            raise_message(MC_INTERNAL_ERROR, MSG_ERROR, "deleted variable has no name entry");
        free_variable_value(variable);
        // Clears the freed record so that no pointer to the old value stays behind.
        std::memset(variable, 0, sizeof *variable);
        // Only entries without a block own a slot in the frame. The stored slot is a multiple of
        // VARIABLE_SLOT_SIZE, so it is divided to get an index.
        if (entry->block == nullptr && entry->slot != NO_SLOT) {
            int32_t slot = entry->slot / VARIABLE_SLOT_SIZE;
            if (slot >= 0 && slot < slots) removed[static_cast<size_t>(slot)] = 1;
        }
        if (frame->catch_variable == variable) frame->catch_variable = nullptr;
        // The entry is released last because its block and slot are read just above.
        release_name_entry(routine, name_entry_offset(routine, entry));
    }

    // Close the gaps, keeping the order, and renumber the local entries.
    std::vector<int32_t> new_slot(static_cast<size_t>(slots), -1);
    // The first counter numbers all the kept slots, the second only those that exist in the frame.
    // With four slots and slot 1 deleted, records 2 and 3 move to 1 and 2, new_slot becomes {0,
    // -1, 1, 2} and kept ends at 3.
    int32_t kept = 0;
    int32_t kept_in_frame = 0;
    for (int32_t i = 0; i < slots; ++i) {
        if (removed[static_cast<size_t>(i)]) continue;
        if (i < frame->local_count) {
            // The record is copied as it stands and the value moves with it. The target is never
            // above the source, so no record is overwritten before it has been moved.
            if (kept != i) frame->locals[kept] = frame->locals[i];
            // The registered error variable is held by address and has to follow its record to the
            // new slot.
            if (frame->catch_variable == &frame->locals[i]) frame->catch_variable = &frame->locals[kept];
            ++kept_in_frame;
        }
        new_slot[static_cast<size_t>(i)] = kept++;
    }
    // The tail still holds copies of records that moved down. They are zeroed without being freed,
    // because the values now belong to the lower slots.
    for (int32_t i = kept_in_frame; i < frame->local_count; ++i)
        std::memset(&frame->locals[i], 0, sizeof(VariableRecord));
    // The names are linked by offsets within the routine, and offset 0 ends the chain.
    for (int32_t offset = routine->name_chain; offset != 0;) {
        NameEntry* entry = name_entry_at(routine, offset);
        if (entry->block == nullptr && entry->slot != NO_SLOT) {
            int32_t slot = entry->slot / VARIABLE_SLOT_SIZE;
            // Converts the new index back to the stored form: an entry for index 3 that moved to
            // index 2 gets 2 * VARIABLE_SLOT_SIZE.
            if (slot >= 0 && slot < slots && new_slot[static_cast<size_t>(slot)] >= 0)
                entry->slot = new_slot[static_cast<size_t>(slot)] * VARIABLE_SLOT_SIZE;
        }
        offset = entry->next;
    }
    routine->variable_count = kept;
    frame->local_count = kept_in_frame;

    // The main program's code is gone; the running line stops.
    if (routine->block != nullptr) {
        // The old instructions refer to slots by their former numbers, so the code is cut down to
        // a single end instruction and the lists that belonged to it are emptied.
        routine->code_length = 0;
        routine->for_chain = 0;
        routine->loop_value_count = 0;
        routine->newest_file_record = -1;
        routine->block[0] = OP_END;
    }
    execution_mode = 3;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Compiling routines by name
// ---------------------------------------------------------------------------
VariableRecord* compile_named_routines_builtin(int32_t argc, VariableRecord** argv,
                                               const char* keywords) {
    VariableRecord* positional[1] = {nullptr};
    ArgumentRecord record = {argc, argv, keywords, resolve_keywords, positional, 1};
    process_arguments(&record);
    bool functions = resolve_is_function != 0;
    VariableRecord* names = positional[0];
    // A missing argument and one of another type end in the same error, before names is used any
    // further.
    if (names == nullptr || names->type != TYPE_STRING)
        raise_message_var(MC_MUST_BE_STRING, names, MSG_ERROR);
    // A scalar string is handled as an array of one element, so one loop serves both forms.
    int32_t count = 1;
    StringDescriptor* texts = &names->value.string;
    if (names->flags & VAR_ARRAY) {
        count = names->value.array.descriptor->element_count;
        texts = static_cast<StringDescriptor*>(names->value.array.descriptor->data);
    }
    // The names are copied first: compiling may run code that changes the argument.
    std::vector<Symbol*> symbols;
    for (int32_t i = 0; i < count; ++i) {
        // Empty elements are skipped, and an array of nothing else compiles nothing.
        if (texts[i].length == 0 || texts[i].text == nullptr) continue;
        symbols.push_back(intern_name(texts[i].text, texts[i].length, INTERN_FOLD, MSG_ERROR));
    }
    // Saved before the first compilation and tested after each one, so the loop does not go on to
    // the next name once its caller's frame is gone.
    CallFrame* caller = current_frame;
    for (Symbol* symbol : symbols) {
        // The same name may exist as a function and as a procedure; the keyword picks the list
        // that is searched, and a header is created there if the name is new.
        RoutineHeader* routine = find_or_create_routine(symbol, functions ? user_functions : user_procedures);
        compile_routine_on_demand(routine);
        if (current_frame != caller) {
            // Compiling a routine that was running went back to the main
            // level, and the frames took this call's arguments with them:
            // the statement is abandoned as a call of such a routine is.
            unwind_target_frame = main_level_frame;
            main_level_frame->call_return_pc = nullptr;
            unwind_to_recovery_point(6);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Executed strings
// ---------------------------------------------------------------------------
// Calls of EXECUTE compile to their own instruction, which runs the string in
// the calling frame; the entry exists so that the compiler finds the name, and
// is reached only by a call by name, which cannot run a string in its caller.
VariableRecord* execute_string_builtin(int32_t argc, VariableRecord** argv, const char* keywords) {
    (void)argc;
    (void)argv;
    (void)keywords;
    // The error does not come back here, so no result is returned.
    raise_error(MC_INTERNAL_ERROR, MSG_ERROR, "EXECUTE cannot be called by name");
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
namespace {

// The two numbers are the smallest and largest argument counts. None of these functions accepts
// keywords.
const BuiltinEntry frame_functions[] = {
    {argument_count_builtin, "N_PARAMS", 0, 0, 0, 0},
    {is_set_builtin, "KEYWORD_SET", 1, 1, 0, 0},
    {passed_by_reference_builtin, "ARG_PRESENT", 1, 1, 0, 0},
    {execute_string_builtin, "EXECUTE", 1, 1, 0, 0},
};
// DELVAR needs at least one variable and takes up to 63. ON_ERROR and CATCH may be called without
// arguments, which resets the mode for the first and leaves only the keywords to act for the
// second.
const BuiltinEntry frame_procedures[] = {
    {error_mode_builtin, "ON_ERROR", 0, 1, 0, 0},
    {catch_builtin, "CATCH", 0, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {exit_builtin, "EXIT", 0, 0, BUILTIN_ACCEPTS_KEYWORDS, 0},
    {delete_variables_builtin, "DELVAR", 1, 63, 0, 0},
    {compile_named_routines_builtin, "RESOLVE_ROUTINE", 1, 1, BUILTIN_ACCEPTS_KEYWORDS, 0},
};

}  // namespace

const BuiltinTable frame_function_table = {frame_functions, static_cast<int32_t>(std::size(frame_functions))};
const BuiltinTable frame_procedure_table = {frame_procedures, static_cast<int32_t>(std::size(frame_procedures))};
