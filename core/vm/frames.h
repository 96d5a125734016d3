// Routine calls: entering a routine (binding arguments and keywords,
// compiling on first call), returning, unwinding, calls from native code
// and method resolution. The frame records and the frame chain are the
// runtime's (core/runtime/frame_chain.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/temporaries.h"

struct RoutineHeader;
struct CallFrame;
struct ClassRecord;

// The statement recorded in a frame before its first statement runs.
extern uint8_t frame_placeholder_statement[8];

// Builds the main-level frame (and the main-level routine when none exists)
// and fills the seams through which the data layer, the argument layer and
// the message system reach the call frames. Start-up calls it once, after
// the dictionaries and the fixed names exist; later calls do nothing more.
void frames_initialise();

// ---------------------------------------------------------------------------
// Calls and returns
// ---------------------------------------------------------------------------

// Builds and pushes the callee's frame. The arguments are the argument_count
// operand-stack entries ending at top (top is the newest entry). On entry
// *position holds the caller's continuation (null from native code), stored
// as the caller's call_return_pc; on return it holds the callee's code start
// and the callee's frame (returned) is current.
CallFrame* enter_routine(RoutineHeader* routine, int32_t argument_count, const char* keywords,
                         uint8_t** position, VariableRecord** top, int32_t is_function,
                         int32_t tag_depth);

// A call's binding worked out once, for a call site whose routine and
// arguments stay as they are: the parameter each pushed argument binds to.
// Calls with more arguments than this take the general binding.
constexpr int32_t PLANNED_ARGUMENTS = 64;
struct CallPlan {
    uint8_t argument_count;
    uint8_t positional;                      // arguments without a keyword name
    uint8_t loops;                           // the routine has FOR loops (caches to save)
    uint8_t parameter[PLANNED_ARGUMENTS];    // per pushed argument
};

// The plan of a call of routine with argument_count arguments, order the
// call's argument order (null: as pushed) and keywords its keyword-name
// list (null: none), as enter_routine would bind them. False when the call
// needs the general binding: a routine without code, a call that ends with
// a message, extra keywords, a keyword structure.
bool plan_routine_call(const RoutineHeader* routine, int32_t argument_count, const uint8_t* order,
                       const char* keywords, int32_t is_function, CallPlan* plan);

// enter_routine for a call from code by a plan of plan_routine_call, made
// while the routine and its code stood as they stand now. The arguments are
// the pushed ones ending at top; after_call is the caller's continuation.
CallFrame* enter_planned_routine(RoutineHeader* routine, const CallPlan& plan, uint8_t* after_call,
                                 VariableRecord** top, int32_t tag_depth);

// The binding of the pushed arguments from the first-th on, by the plan,
// into frame (placed and not yet current, its other locals set) as
// enter_routine binds them; on an unwind the frame's locals are freed.
void bind_planned_arguments_from(CallFrame* frame, const CallPlan& plan, int32_t first);

// Pops the current frame. top is the operand-stack top (for a function its
// newest entry is the result). *continuation receives the caller's
// call_return_pc. Returns the new operand-stack top: the frame's stack_base,
// with a function's result placed just above it.
VariableRecord** return_from_routine(uint8_t** continuation, VariableRecord** top,
                                     int32_t unwinding);

// Pops frames down to the target (null: the main level) and ends the
// target's executed strings; returns the target.
CallFrame* unwind_frames(CallFrame* target);

// Before an executed string's context is freed while its frame lives on: an
// error catch or input/output-error target registered by the string's own
// code resumes inside that code, so the frame loses it.
void forget_string_positions(CallFrame* frame, const ExecuteContext* context);

// Finds and compiles the routine's source file.
void compile_routine_on_demand(RoutineHeader* routine);

// ---------------------------------------------------------------------------
// Native code calling user routines
// ---------------------------------------------------------------------------
struct CallRecord {
    uint8_t is_function;
    uint8_t argument_count;
    Symbol* name;                 // the routine's name
    RoutineHeader* routine;       // resolved on first use, then kept
    VariableRecord** arguments;   // argument vector
    const char* keywords;         // keyword-name list (as in an OP_CALL tail) or null
    VariableRecord* result;       // written for functions
};

// Runs a user routine for native code; returns what the interactive loop
// returns. A function's result is in the record.
int32_t call_user_routine(CallRecord* record);


// ---------------------------------------------------------------------------
// Methods on object references
// ---------------------------------------------------------------------------

// The routine (a RoutineHeader, or a BuiltinEntry when *native is set) of a
// method of a class, or null.
void* find_method(ClassRecord* klass, Symbol* name, bool is_function, int32_t* native,
                  void** cache_entry);
// The method an OP_CALL with CALL_METHOD (at instruction) names on the
// object, or null (message MC_METHOD_NOT_FOUND when report is set). With CALL_QUALIFIED
// the method Symbol reads CLASS::METHOD and the search starts at CLASS.
void* call_method(VariableRecord* object, const uint8_t* instruction, int32_t* native,
                  bool report);


// ---------------------------------------------------------------------------
// Services of the layers above that calls need. They are defined where they
// belong and bound when the engine library is linked.
// ---------------------------------------------------------------------------

// The interactive loop in call-record mode: runs the record's routine and
// any nested interactive level at stops inside it, and returns when the
// routine has finished (core/session/interactive_loop.cpp).
int32_t run_call_record(CallRecord* record);

// Compile on demand: finds the source file along the routine search path (a
// save file is restored instead) and compiles it unit by unit until the
// routine has code. Returns 1 when a source file was compiled, 2 when a save
// file was restored instead, 0 when nothing was found
// (core/session/command_input.cpp).
int32_t compile_routine_source(RoutineHeader* routine, const char* file_name);

// True when a source file (or a save file) of the name lies in the current
// directory or along the routine search path; the plain name is never tried
// (core/session/command_input.cpp).
bool source_file_exists(const char* name);
