// Error recovery of the executor and executed strings.
//
// Every executor activation owns one recovery point. What lands there (an
// error, an input/output error, or one of the two values that carry a frame
// unwind across native code between activations) is decided here: go on at
// an error-catch position, an input/output-error target or after a failed
// executed string, or finish at the interactive level after a traceback.
#pragma once

#include <cstdint>

#include "include/recovery_point.h"
#include "include/types.h"

struct CallFrame;
struct CallRecord;
struct ExecuteContext;   // core/vm/frames.h
struct RecoveryPoint;

// The two recovery values used only between executor activations.
constexpr int32_t RECOVER_NATIVE_ENTRY = 5;   // unwind_frames met a frame entered from native code
constexpr int32_t RECOVER_CONTINUE_UNWIND = 6; // the activation below continues the unwind

// Longest executed string (exclusive).
constexpr int32_t EXECUTE_STRING_LIMIT = 32766;

// Notices of the error tracebacks.
constexpr const char* ERROR_HALT_NOTICE = "Error stop at:";
constexpr const char* ERROR_HALT_IN_NOTICE = "Error stop in %s at:";
// The halted-elsewhere notice heads the level where the error was raised; the
// error-halt traceback of the level where execution stopped follows it.
constexpr const char* HALTED_ELSEWHERE_NOTICE = "Error raised at:";
constexpr const char* HALTED_ELSEWHERE_IN_NOTICE = "Error raised in %s at:";

// Compiles the string into a new ExecuteContext pushed on the current frame;
// returns the string variable and the code start, or null when it did not
// compile (nothing pushed).
VariableRecord* compile_execute_string(VariableRecord* string, uint8_t** code_start);

// Compiles the command line at scan_cursor into the buffer (buffer, size
// in/out): the compiled code or null. Defined with the command input, which
// the layers above bind when the engine library is linked
// (core/session/command_input.cpp).
uint8_t* compile_command_line(uint8_t* buffer, int32_t* size);

// The line executed strings are compiled from (its text and a NUL).
extern char execute_line_buffer[EXECUTE_STRING_LIMIT + 8];

// ---------------------------------------------------------------------------
// What the dispatch loop hands to recovery and gets back.
// ---------------------------------------------------------------------------
struct ActivationState {
    uint8_t* pc;                   // position to go on at
    VariableRecord** top;          // operand-stack top
    CallFrame* entry_frame;        // the frame current when the activation started
    uint8_t entered_from_command_line;
    uint8_t* result;               // the position returned when the activation leaves
    CallRecord* record;            // forms 2 and 3
    RecoveryPoint* saved_point;    // the recovery point published before this activation's
    uint8_t* code_start;           // the code the activation was given (form 1 and 3)
};

enum RecoveryOutcome : int32_t {
    RECOVERY_RESUME = 0,      // go on dispatching at state.pc with state.top
    RECOVERY_LEAVE = 1,       // leave the executor returning state.result
    RECOVERY_PROPAGATE = 2,   // restore the previous recovery point and unwind with flags
};

// Handles a value that reached the activation's recovery point. For
// RECOVERY_PROPAGATE, *flags receives the value to unwind with.
RecoveryOutcome executor_recover(ActivationState* state, int32_t* flags);

// The end of the current frame's newest executed string at a leaving
// instruction: the result (1, or 0 when the stack did not balance) is
// pushed and execution continues at the resume position.
void end_executed_string(ActivationState* state);

// OP_EXECUTE_STRING at state->pc.
void execute_string_instruction(ActivationState* state);

// Shared with the executor: a traceback headed by a notice (show: the front
// end shows the position), and the last step of leaving (the global top,
// the math check and the frame's resume position), returning the position.
void executor_traceback(const char* notice, bool show);
uint8_t* executor_leave(ActivationState* state, uint8_t* position);
