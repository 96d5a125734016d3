// Call frames and routine calls.
//
// A routine call pushes a CallFrame holding the routine's locals, its
// parameter pointers and the bookkeeping for stepping, error handling and
// executed strings; a return pops it. Frames are carved one after another
// from frame blocks of general memory: a block begins with the address of
// its end, then frames follow. A frame occupies its fixed fields, its
// parameter pointers and then its locals, which start at the next multiple
// of 8 bytes. The bottom block holds the main-level frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"
#include "core/runtime/temporaries.h"

struct RoutineHeader;
struct CallFrame;
struct ClassRecord;

// ---------------------------------------------------------------------------
// Executed strings in progress (one per EXECUTE call that compiled), chained
// on their frame's executions, newest first.
// ---------------------------------------------------------------------------
constexpr int32_t EXECUTE_CODE_BUFFER_SIZE = 2000;

struct ExecuteContext {
    ExecuteContext* next;          // the next older context of the same frame
    VariableRecord** stack_top;    // operand-stack top when the string started
    TemporaryNode temporary_mark;  // opens the string's temporary scope
    CallFrame* frame;              // the frame that started it
    uint8_t* resume_pc;            // the instruction after OP_EXECUTE_STRING
    uint8_t tag_depth;             // tag_reference_depth when the string started
    alignas(8) uint8_t code[EXECUTE_CODE_BUFFER_SIZE];   // the compiled string
};

// ---------------------------------------------------------------------------
// The frame record
// ---------------------------------------------------------------------------
struct CallFrame {
    RoutineHeader* routine;       // the routine being run (the main level at the bottom)
    VariableRecord* locals;       // the first local (parameters are locals 0..n-1)
    uint8_t* statement;           // the statement marker being run
    CallFrame* caller;            // null in the bottom frame
    VariableRecord** stack_base;  // operand-stack top when the frame became current
    uint8_t* frame_block;         // the frame block that holds this frame
    uint8_t* call_return_pc;      // where this frame continues when its callee returns;
                                  // null when the callee was called from native code
    TemporaryNode temporary_mark; // opens the frame's temporary scope
    int32_t local_count;          // locals in the frame's variable area
    int32_t command_buffer_mark;  // command_buffer_used when the frame was built
    int16_t argument_count;       // positional arguments passed
    int8_t error_mode;            // 0..3
    uint8_t tag_depth;            // tag_reference_depth at entry
    // Cleared at entry from here through stop_on_return.
    uint8_t* loop_cache_save;     // FOR caches of an outer activation, or null
    uint8_t* resume_pc;           // where a continue resumes this frame
    uint8_t* resume_statement;    // the statement marker of resume_pc
    uint8_t* io_error_target;     // input/output-error resume position or null
    ExecuteContext* executions;   // executed strings in progress, newest first
    const BuiltinEntry* builtin;  // the builtin this frame is calling, or null
    VariableRecord* catch_variable;   // the registered error-catch variable
    uint8_t* catch_pc;            // where execution resumes after a caught error
    int32_t level_steps;          // statements to run before stopping in mode 6
    int16_t cleanup_level;        // clean-up stack level saved at entry
    uint8_t running_command_line; // the frame runs code of a command line
    uint8_t native_entry;         // the frame was entered from native code
    uint8_t stop_on_return;       // stop when the routine returns
    // One pointer per parameter: its own local, or the caller's variable
    // when the argument was passed by reference.
    VariableRecord* parameters[];
};

// Fixed bytes of a frame besides its parameter pointers and locals, and the
// spare room a new block gets beyond the frame that opens it.
constexpr int32_t FRAME_ALLOWANCE = static_cast<int32_t>(sizeof(CallFrame)) + 64;
constexpr int32_t FRAME_BLOCK_SPARE = 6272;
// grow_frame_stack keeps at least this many bytes free behind the frame.
constexpr int32_t FRAME_GROW_SPARE = 128;

// The end of a frame's variable area (one past its last local).
inline VariableRecord* frame_locals_end(const CallFrame* frame) {
    return frame->locals + frame->local_count;
}
// The end address of a frame block (its first word).
inline uint8_t* frame_block_end(const uint8_t* block) {
    return *reinterpret_cast<uint8_t* const*>(block);
}

// The statement recorded in a frame before its first statement runs.
extern uint8_t frame_placeholder_statement[8];

// ---------------------------------------------------------------------------
// The frame stack
// ---------------------------------------------------------------------------
extern CallFrame* current_frame;
extern CallFrame* main_level_frame;
extern int32_t frame_stack_depth;        // frames on the stack (1: the main level only)
constexpr int32_t MAX_FRAME_DEPTH = 100000;   // enter_routine refuses a call beyond it
extern CallFrame* unwind_target_frame;   // set while unwind_frames runs

// Builds the main-level frame (and the main-level routine when none exists)
// and fills the seams through which the data layer, the argument layer and
// the message system reach the call frames. Start-up calls it once, after
// the dictionaries and the fixed names exist; later calls do nothing more.
void frames_initialise();

// The frame at an absolute level (level > 0, 1 = the main level), a
// relative one (level < 0, -1 = the caller), or the current frame (0).
CallFrame* frame_at_level(int32_t level);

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

// Moves the current frame into a new block of size bytes.
void grow_frame_stack(int32_t size);

// Adds one undefined local to the current frame (moving the frame when its
// block is full); returns it, or null when the frame cannot grow.
VariableRecord* add_frame_local();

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

// The interactive loop in call-record mode: runs the record's routine and
// any nested interactive level at stops inside it, and returns when the
// routine has finished. Set by the interactive loop; while it is empty the
// call is an internal error.
extern int32_t (*call_record_runner)(CallRecord* record);

// ---------------------------------------------------------------------------
// Methods on object references
// ---------------------------------------------------------------------------

// The routine (a RoutineHeader, or a BuiltinEntry when *native is set) of a
// method of a class, or null.
void* find_method(ClassRecord* klass, Symbol* name, int32_t is_function, int32_t* native,
                  void** cache_entry);
// The method an OP_CALL with CALL_METHOD (at instruction) names on the
// object, or null (message MC_METHOD_NOT_FOUND when report is set). With CALL_QUALIFIED
// the method Symbol reads CLASS::METHOD and the search starts at CLASS.
void* call_method(VariableRecord* object, const uint8_t* instruction, int32_t* native,
                  bool report);

// The class services method resolution needs; filled by the object layer.
// While they are empty a method call is message MC_MUST_BE_OBJECT (no object reference).
struct MethodResolutionServices {
    // The class of an object reference's heap value (messages MC_MUST_BE_OBJECT, MC_MUST_BE_STRUCTURE,
    // MC_NOT_A_CLASS as method calls need them), or null.
    ClassRecord* (*object_class)(VariableRecord* object);
    // The class of that name, or null.
    ClassRecord* (*class_named)(Symbol* name);
    // The class's name.
    Symbol* (*class_name)(ClassRecord* klass);
    // Looks the method up in the class's method cache; null on a miss.
    void* (*cached_method)(ClassRecord* klass, Symbol* name, int32_t is_function,
                           int32_t* native);
    // Enters a method in the class's method cache.
    void (*add_method)(ClassRecord* klass, Symbol* name, int32_t is_function, void* routine,
                       int32_t native);
    // Superclass i of the class (null past the last).
    ClassRecord* (*superclass)(ClassRecord* klass, int32_t index);
};
extern MethodResolutionServices method_resolution_services;

// ---------------------------------------------------------------------------
// Services of other layers that calls need. Each has a plain default.
// ---------------------------------------------------------------------------
struct FrameSupportServices {
    // Compile on demand (filled by the command input layer): finds the
    // source file along the routine search path (a save file is restored
    // instead) and compiles it unit by unit until the routine has code.
    // Returns 1 when a source file was compiled, 2 when a save file was
    // restored instead, 0 when nothing was found. Empty: nothing is found.
    int32_t (*compile_routine_source)(RoutineHeader* routine, const char* file_name);
    // The anonymous structure temporary of count values under the tag names.
    VariableRecord* (*structure_from_tags)(VariableRecord** values, Symbol** names,
                                           int32_t count);
    // Does a source file of the name lie along the routine search path?
    int32_t (*source_file_exists)(const char* name);
};
extern FrameSupportServices frame_support_services;
