// The executor: the dispatch loop over the internal code, the shared operand
// stack, statement markers and stepping, routine calls and returns, and the
// way execution leaves.
//
// One activation of execute_code owns one recovery point (core/vm/recovery.h
// handles what lands there). Activations nest only when native code calls
// user code; calls inside the code push a frame and stay in the same loop.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

struct CallFrame;
struct CallRecord;
struct RoutineHeader;
struct SystemVariable;
struct TagNameEntry;
struct Symbol;

// ---------------------------------------------------------------------------
// The operand stack: 400 entries shared by every activation, with a guard
// word directly below the first entry and an overflow word directly above
// the last. The top points at the newest entry; on an empty stack it points
// at the guard word.
// ---------------------------------------------------------------------------
constexpr int32_t OPERAND_STACK_SIZE = 400;
constexpr uintptr_t OPERAND_STACK_GUARD = 0xFEDC;

// [0] the guard word, [1 .. 400] the entries, [401] the overflow word.
extern VariableRecord* operand_stack_storage[OPERAND_STACK_SIZE + 2];

// The top of an empty stack (the guard word's slot).
inline VariableRecord** operand_stack_empty() { return operand_stack_storage; }
// The last usable entry; nothing is ever pushed above it.
inline VariableRecord** operand_stack_last() { return operand_stack_storage + OPERAND_STACK_SIZE; }
// The overflow word.
inline VariableRecord*& operand_stack_overflow_word() {
    return operand_stack_storage[OPERAND_STACK_SIZE + 1];
}

// The global top of the operand stack: written by the executor before every
// call of native code and when it leaves.
extern VariableRecord** operand_stack_top;

// ---------------------------------------------------------------------------
// Executor state shared with the interactive loop and other services
// ---------------------------------------------------------------------------
enum ExecutionMode : uint16_t {
    EXECUTION_RUN = 0,
    EXECUTION_INTERRUPT = 1,   // stop requested from outside
    EXECUTION_STEP = 2,        // stop at the next marker once step_count runs out
    EXECUTION_ABANDON = 3,     // abandon the running code
    EXECUTION_LEAVE = 4,       // leave the interactive loop
    EXECUTION_TRACE = 5,       // show every statement's position and go on
    EXECUTION_STEP_LEVEL = 6,  // stop when the frame's level_steps runs out
};
extern uint16_t execution_mode;
extern int32_t step_count;
extern uint32_t call_is_function;       // CALL_FUNCTION bit of the OP_CALL being run
extern uint8_t* current_call_pc;        // just after the OP_CALL being run (or the OP_MAKE_STRUCTURE)
extern int32_t tag_reference_depth;     // open tag references
extern uint8_t breakpoint_stop_pending; // the last stop in mode 2 came from a breakpoint
// current_builtin is defined with the message system (core/runtime/messages.h).

// ---------------------------------------------------------------------------
// Execution
// ---------------------------------------------------------------------------

// Runs code (form 1: in the current frame; form 3: with a call record,
// resuming a routine entered through it) or the record's routine (form 2:
// code null). Returns the position at which execution stopped, or null when
// the code ran to its end or the record's routine returned.
uint8_t* execute_code(uint8_t* code, uint8_t entered_from_command_line, CallRecord* record);

// ---------------------------------------------------------------------------
// Services of other layers that instructions need. The layers that own them
// fill these entries; while one is empty, its instruction is internal error
// MC_INTERNAL_ERROR (unwinding), except where a plain default is noted.
// ---------------------------------------------------------------------------
struct ExecutorServices {
    // System variables.
    VariableRecord* (*read_system_variable)(SystemVariable* variable);   // a new temporary
    void (*assign_system_variable)(SystemVariable* variable, VariableRecord* value);
    // The record whose value describes the system variable's storage (its
    // declaration pointed at the storage); for_store: a read-only one is refused.
    VariableRecord* (*system_variable_target)(SystemVariable* variable, int32_t for_store);
    // Whether the system variable is declared read-only.
    int32_t (*system_variable_read_only)(SystemVariable* variable);

    // Tag references. value_count receives how many operand-stack entries
    // (ending at stack) were used; the services release the temporaries among them.
    void (*begin_tag_reference)(VariableRecord* base, int32_t subscript_count, int32_t kinds,
                                void* base_data, VariableRecord** stack, int32_t* value_count,
                                int32_t read_only, int32_t* depth);
    void (*next_tag_reference)(TagNameEntry* entry, int32_t subscript_count, int32_t kinds,
                               VariableRecord** stack, int32_t* value_count);
    VariableRecord* (*fetch_tag_reference)(int32_t* depth, int32_t release_base);
    void (*store_tag_reference)(VariableRecord* value, int32_t* depth);

    // Structure constructor: words are the instruction's record words (handles).
    VariableRecord* (*construct_structure)(VariableRecord** values, int32_t word_count,
                                           Symbol* name, int32_t class_flag,
                                           const uint8_t* words, int32_t value_count);

    // The heap variable of an id (its own record), or null.
    VariableRecord* (*heap_find)(HeapId id);

    // Matrix product; consumes its operands.
    VariableRecord* (*matrix_product)(VariableRecord* left, VariableRecord* right, int32_t form);

    // Records of file-associated variables.
    VariableRecord* (*read_associated_record)(VariableRecord* variable, int32_t record);
    void (*write_associated_record)(VariableRecord* variable, int32_t record,
                                    VariableRecord* value);

    // The print builtin (OP_STOP with values). Empty: nothing is printed.
    VariableRecord* (*print_builtin)(int32_t argc, VariableRecord** argv, const char* keywords);
    // Traceback headed by a notice. Empty: the notice alone is printed.
    void (*print_traceback)(const char* notice, int32_t with_levels, int32_t show);
    // The current frame's source position to the front end. Empty: nothing.
    void (*show_current_position)();
    // Whether a breakpoint at the marker stops. Empty: it stops.
    int32_t (*breakpoint_hit)(RoutineHeader* routine, int32_t offset);
    // Destroys the widgets marked for destruction. Empty: nothing.
    void (*destroy_marked_widgets)();
};
extern ExecutorServices executor_services;

// Notices of the executor's tracebacks.
constexpr const char* INTERRUPT_NOTICE = "Interrupted at:";
constexpr const char* BREAKPOINT_NOTICE = "Breakpoint at:";
constexpr const char* STEP_NOTICE = "Stepped to:";
constexpr const char* STOP_NOTICE = "Stopped at:";
constexpr const char* RETURN_NOTICE = "Stopped before return at:";
