// The executor: the dispatch loop over the internal code, the shared operand
// stack, statement markers and stepping, routine calls and returns, and the
// way execution leaves.
//
// One activation of execute_code owns one recovery point (core/vm/recovery.h
// handles what lands there). Activations nest only when native code calls
// user code; calls inside the code push a frame and stay in the same loop.
#pragma once

#include <csignal>
#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"
#include "core/runtime/frame_chain.h"

struct CallFrame;
struct CallRecord;
struct RoutineHeader;
struct SystemVariable;
struct TagNameEntry;
struct Symbol;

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
// Services of the layers above that instructions call. They are defined
// where they belong and bound when the engine library is linked.
// ---------------------------------------------------------------------------

// The print builtin (OP_STOP with values; io/print_read.cpp).
VariableRecord* print_builtin(int32_t argc, VariableRecord** argv, const char* keywords);
// The current frame's source position to the front end
// (core/session/breakpoints.cpp).
void show_current_position();
// Whether a patched marker stops: counts hits, clears a once breakpoint
// (core/session/breakpoints.cpp).
int32_t breakpoint_hit(RoutineHeader* routine, int32_t offset);
// One record of a file-associated variable: read into a new temporary, or
// written from a value, which is not consumed (io/associated_records.cpp).
VariableRecord* read_associated_record(VariableRecord* variable, int32_t record);
void write_associated_record(VariableRecord* variable, int32_t record, VariableRecord* value);
// Non-zero while a delivered signal waits for its callbacks to run; set only
// by the dispatcher. dispatch_pending_signals runs the callbacks of every
// signal delivered since the last safe point (each delivery of one signal
// number between two safe points counts once) and returns how many signals
// it dispatched (core/session/signals.cpp).
extern volatile sig_atomic_t signals_pending;
int32_t dispatch_pending_signals();
// A service the front end runs at the statement markers and loop back edges
// of a running program (the windows on a screen answered and redrawn while a
// long computation goes on). request_statement_service may be called from
// another thread or a signal handler: the service runs on the interpreter's
// thread at the next of those points.
using StatementService = void (*)();
void set_statement_service(StatementService service);
void request_statement_service();
// Destroys the widgets marked for destruction (frontend/widgets).
void destroy_marked_widgets();
// The matrix products (OP_MATRIX_PRODUCT, form 0, and its transposed form
// 1); consume their operands (numeric/arrays/matrix_product.cpp).
VariableRecord* matrix_product(VariableRecord* left, VariableRecord* right, int32_t form);
// (The traceback, print_traceback, is declared with the messages.)

// Notices of the executor's tracebacks.
constexpr const char* INTERRUPT_NOTICE = "Interrupted at:";
constexpr const char* BREAKPOINT_NOTICE = "Breakpoint at:";
constexpr const char* STEP_NOTICE = "Stepped to:";
constexpr const char* STOP_NOTICE = "Stopped at:";
constexpr const char* RETURN_NOTICE = "Stopped before return at:";
