// The runtime state of running code: the operand stack shared by every
// activation of the executor, and the chain of call frames with their
// locals, parameter pointers and bookkeeping.
//
// A routine call pushes a CallFrame holding the routine's locals, its
// parameter pointers and the bookkeeping for stepping, error handling and
// executed strings; a return pops it. Frames are carved one after another
// from frame blocks of general memory: a block begins with the address of
// its end, then frames follow. A frame occupies its fixed fields, its
// parameter pointers and then its locals, which start at the next multiple
// of 8 bytes. The bottom block holds the main-level frame. The executor and
// the calls (core/vm) push and pop frames; the walker, the display names and
// the routine name areas read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"
#include "core/runtime/temporaries.h"

struct RoutineHeader;
struct CallFrame;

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
    // Cleared at entry from here through return_epoch.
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
    // The executor's note of the call this frame made last (its decoded
    // form's call site) and the epoch of the decoded code it belongs to: a
    // return finds its way on through it while that code stands.
    uint64_t return_epoch;
    const void* return_site;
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

// Bytes before a block's first frame (the address of the block's end).
constexpr int32_t FRAME_BLOCK_HEAD = static_cast<int32_t>(sizeof(uint8_t*));

// Bytes from a frame's start to its first local.
inline int64_t frame_head_bytes(int32_t parameter_count) {
    int64_t bytes = static_cast<int64_t>(sizeof(CallFrame)) +
                    static_cast<int64_t>(parameter_count) * static_cast<int64_t>(sizeof(VariableRecord*));
    return (bytes + 7) & ~int64_t{7};
}
// Where the locals of a frame placed at frame (8-aligned) begin.
inline VariableRecord* locals_of_frame_at(uint8_t* frame, int32_t parameter_count) {
    return reinterpret_cast<VariableRecord*>(frame + frame_head_bytes(parameter_count));
}
// Bytes a frame of this shape needs in a block (with the allowance).
inline int64_t frame_space(int32_t local_count, int32_t parameter_count) {
    return static_cast<int64_t>(local_count) * static_cast<int64_t>(sizeof(VariableRecord)) +
           static_cast<int64_t>(parameter_count) * static_cast<int64_t>(sizeof(VariableRecord*)) +
           FRAME_ALLOWANCE;
}
// Whether the frame is the first of its block.
inline bool frame_opened_block(const CallFrame* frame) {
    return reinterpret_cast<const uint8_t*>(frame) == frame->frame_block + FRAME_BLOCK_HEAD;
}
// The parameters of the frame's routine (0 without a routine).
int32_t frame_parameter_count(const CallFrame* frame);

// A new frame block of size bytes whose first word holds its end
// (allocation failure unwinds).
uint8_t* new_frame_block(int64_t size);

// moved is a byte copy of the temporary mark old; whatever linked to old
// links to moved.
void relink_moved_mark(TemporaryNode* old, TemporaryNode* moved);

// ---------------------------------------------------------------------------
// The frame stack
// ---------------------------------------------------------------------------
extern CallFrame* current_frame;
extern CallFrame* main_level_frame;
extern int32_t frame_stack_depth;        // frames on the stack (1: the main level only)
constexpr int32_t MAX_FRAME_DEPTH = 100000;   // enter_routine refuses a call beyond it
extern CallFrame* unwind_target_frame;   // set while unwind_frames runs
// The interactive loop's command-buffer bytes in use (a frame records it
// when it is built).
extern int32_t command_buffer_used;

// The frame at an absolute level (level > 0, 1 = the main level), a
// relative one (level < 0, -1 = the caller), or the current frame (0).
CallFrame* frame_at_level(int32_t level);

// The routine of the frame depth places below the current one (0: the
// current frame); null beyond the bottom (main-level) frame.
RoutineHeader* frame_routine_at_depth(int32_t depth);

// Moves the current frame into a new block of size bytes.
void grow_frame_stack(int32_t size);

// Adds one undefined local to the current frame (moving the frame when its
// block is full); returns it, or null when the frame cannot grow.
VariableRecord* add_frame_local();

