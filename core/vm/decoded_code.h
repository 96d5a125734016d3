// The executor's private, pre-decoded form of the internal code.
//
// The specified code (core/vm/instruction_set.def) stays what routines are
// compiled to, saved as, patched by breakpoints and reported in: every
// position the executor stores or shows is a position in it. For running,
// each piece of code (a routine's code, a command line's, an executed
// string's) gets a form of its own on its first run: one fixed-size record
// per instruction, with the address of its handler and the instruction's
// position in the specified code, and no pads. A jump finds its record
// through the form's index of byte offsets.
//
// A form describes the code as it was when it was made. Anything that
// writes code (compiling, installing a routine, restoring one) tells
// decoded_code_changed, after which every form is out of date and is made
// afresh on its next use; out-of-date forms are only freed when no executor
// activation runs, since a running loop may still be inside one. What the
// running code changes in place is read live from the specified code: the
// FOR caches, and the statement markers that breakpoints patch (a marker's
// handler looks at the opcode byte itself).
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/types.h"
#include "core/vm/frames.h"

struct ActivationState;

struct DecodedInstruction {
    void* handler;   // the address of the handler in the decoded run loop
    uint8_t* pc;     // the instruction in the specified code
    // Decoded once: the record a jump, a loop end or a branch goes to, or
    // the plan of a scalar expression (null where nothing is decoded).
    const void* operand;
};

// A leaf of a scalar expression: a local (byte offset from the frame's
// first local), a parameter (its number) or a constant record in the code.
enum ExpressionLeafKind : uint8_t { LEAF_LOCAL, LEAF_PARAMETER, LEAF_CONSTANT };
struct ExpressionLeaf {
    ExpressionLeafKind kind;
    int32_t offset;                   // LEAF_LOCAL: byte offset; LEAF_PARAMETER: number
    const VariableRecord* constant;   // LEAF_CONSTANT
};

// The register form of a short scalar expression of leaves and binary
// operators whose value goes straight into a local, decides a branch or is
// pushed (a temporary, as the operator would push it, for a call, a return
// or whatever comes next but another operator), or
// (a tag update) of s.t = s.t op leaf on a structure s, a local or a
// parameter, or (an element update) of d[i] = s[j] op leaf on local arrays,
// or (an element read or write) of x = a[i] or a[i] = leaf on a local array:
//   SHAPE_PAIR    a op b
//   SHAPE_RIGHT   a op (b inner c)
//   SHAPE_LEFT    (a inner b) op c
// The record that runs it comes before the records of the instructions it
// stands for; when the operands are not plain scalars of the numeric types
// (or an operator's direct path declines), it does nothing and those
// records run as usual, so results, promotion, wrapping, messages and
// math-error flags are the general path's.
enum ExpressionShape : uint8_t { SHAPE_PAIR, SHAPE_RIGHT, SHAPE_LEFT };
struct ExpressionPlan {
    ExpressionShape shape;
    uint8_t op;          // the outer operator
    uint8_t inner;       // the inner operator (SHAPE_RIGHT, SHAPE_LEFT)
    uint8_t backward;    // a branch whose false way goes back (a loop)
    ExpressionLeaf leaves[3];
    int32_t destination;                  // a store: the local's byte offset
    const DecodedInstruction* after;      // the record after the instructions stood for
    const DecodedInstruction* otherwise;  // a branch: where a false value goes
    // Quickening (core/vm/expression_kernels.h): on its first run the plan
    // takes a kernel typed for its operands' types, if there is one.
    uint8_t quick;                        // QUICK_UNTRIED, QUICK_REAL, QUICK_INTEGER or QUICK_NONE
    uint8_t result_type;                  // the TypeCode of the kernel's result
    uint32_t keys[3];                     // the leaves' type keys (scalar_type_key) it is for
    const void* kernel;
    uint8_t* tag_step;                    // a tag update: its OP_TAG_NEXT; an element update or write: its store
    int32_t source;                       // an element update or read: the array local's byte offset
    // A pair (SHAPE_PAIR) outside loops: the runner typed by the same
    // first run (core/vm/pair_kernels.h), or null; a constant leaf's value
    // converted once to the type the operands meet in.
    const void* pair_runner;
    int32_t integer_constants[2];
    double real_constants[2];             // (a float's value held exactly)
};
enum PlanQuickening : uint8_t { QUICK_UNTRIED, QUICK_REAL, QUICK_INTEGER, QUICK_NONE };
// The most operand-stack entries the instructions of a plan hold at once
// (a op (b inner c) and the element update: three). A plan, and a loop of
// plans, runs only with that much room left on the stack; nearer its end
// the instructions run, so that the stack fills up (-3) at the instruction
// and the line where it would.
constexpr int32_t PLAN_STACK_ROOM = 3;

// Quickens a plan: the kernel typed for the types of its leaves now, or
// none (core/vm/executor.cpp).
void quicken_plan(ExpressionPlan* plan, VariableRecord* locals, const CallFrame* frame);

// The local at a byte offset from a frame's first local.
[[gnu::always_inline]] inline VariableRecord* local_at(VariableRecord* locals, int32_t offset) {
    return reinterpret_cast<VariableRecord*>(reinterpret_cast<uint8_t*>(locals) + offset);
}

[[gnu::always_inline]] inline const VariableRecord* plan_leaf(const ExpressionLeaf& leaf,
                                                              VariableRecord* locals,
                                                              const CallFrame* frame) {
    if (leaf.kind == LEAF_LOCAL) [[likely]]
        return local_at(locals, leaf.offset);
    return leaf.kind == LEAF_CONSTANT ? leaf.constant : frame->parameters[leaf.offset];
}

// A plain scalar's value of the type key it is known to have.
[[gnu::always_inline]] inline double known_as_double(const VariableRecord* v, uint32_t key) {
    if (key == TYPE_DOUBLE) return v->value.double_value;
    if (key == TYPE_INT32) return v->value.int32_value;
    if (key == TYPE_FLOAT) return v->value.float_value;
    return key == TYPE_INT16 ? v->value.int16_value : v->value.byte_value;
}
[[gnu::always_inline]] inline int32_t known_as_int32(const VariableRecord* v, uint32_t key) {
    if (key == TYPE_INT32) return v->value.int32_value;
    return key == TYPE_INT16 ? v->value.int16_value : v->value.byte_value;
}

// A loop whose body is made only of statement markers and records that run
// plans (a WHILE loop's condition among them): the record at its back edge
// (the OP_END_FOR of a FOR loop of step 1, the OP_JUMP of a WHILE loop) runs
// the loop end and then the body's steps over and over itself, each step as
// its own record would run it. A step its record would hand to the
// instructions hands over to that record instead; a pending signal, the
// loop variable of a FOR loop no longer a 32-bit integer, or a marker that
// does more than record the statement (stepping, tracing, a breakpoint, a
// per-statement math check) hands over to the record that would run next,
// so that everything but the plans runs as usual.
enum LoopStepKind : uint8_t { LOOP_STEP_STORE, LOOP_STEP_BRANCH, LOOP_STEP_TAG, LOOP_STEP_ELEMENT, LOOP_STEP_MARKER };
struct LoopStep {
    LoopStepKind kind;
    const ExpressionPlan* plan;           // the plan (not a marker)
    const DecodedInstruction* record;     // the step's own record
};
constexpr int32_t LONGEST_LOOP_BODY = 8;
enum PlannedLoopKind : uint8_t { LOOP_FOR, LOOP_WHILE };
struct LoopPlan {
    PlannedLoopKind kind;
    uint8_t count;                        // steps
    LoopStep steps[LONGEST_LOOP_BODY];    // a WHILE loop's condition first
    uint8_t* for_instruction;             // LOOP_FOR: its OP_FOR
    const DecodedInstruction* exit;       // LOOP_FOR: the record after the loop end
    const DecodedInstruction* head;       // the record of the first step
    // A plan that declines before a whole pass of its own (a string store,
    // a division by zero on every pass) would be prepared again at every
    // back edge for nothing: its back edge goes on through the body's
    // records for the next skip passes instead, while the loop runs in the
    // frame and FOR loop entry (for_loop_entries) it declined in. Each such
    // decline in the same entry doubles the rest, up to a limit, so a loop
    // whose types settle later comes back to its plan.
    mutable const CallFrame* declined_frame;
    mutable uint64_t declined_entry;
    mutable uint32_t skip;
    mutable uint32_t rest;
};

// The cache of a call site (an OP_CALL's record points at it): the user
// routine the call reaches and how its arguments bind, worked out on the
// call's first run in a generation (decoded_generation) and used while that
// generation lasts, with the records the call goes to and returns to. A
// method call keeps the class of the object it was resolved for, and what
// it found for the class before (other): an object of that class swaps
// the two, one of a third class resolves the site again (a few times: then
// it takes the general path for the generation); a builtin called without
// keywords keeps its entry. A call by name, of a builtin method, or one
// that needs the general binding keeps both null and takes the general
// path.
struct DecodedForm;
struct ClassRecord;
struct SiteMethod {                        // what a method call site found for one class
    ClassRecord* klass;                    // null: none
    RoutineHeader* routine;
    const DecodedInstruction* entry;
    DecodedForm* entry_form;
    CallPlan plan;
};
struct CallSite {
    uint64_t generation;                   // decoded_generation when resolved; 0: never
    uint64_t planned;                      // the same for a plain call of a user routine, else 0
    RoutineHeader* routine;                // null: the general path
    ClassRecord* klass;                    // a method call: the object's class
    const BuiltinEntry* builtin;           // a builtin called without keywords, or null
    uint8_t* after_call;                   // the caller's continuation
    const DecodedInstruction* after;       // its record (null: found by position)
    DecodedForm* form;                     // the form of the call
    const DecodedInstruction* entry;       // the routine's first record, once found
    DecodedForm* entry_form;
    uint8_t is_function;
    uint8_t method;                        // a method call
    uint8_t misses;                        // a method call: changes of class followed
    CallPlan plan;
    SiteMethod other;                      // a method call: the class it held before
};

struct DecodedForm {
    uint8_t* start;                     // the first byte described
    uint32_t length;                    // bytes described
    uint32_t count;                     // records, the closing one included
    uint64_t epoch;                     // decoded_code_epoch when made
    DecodedInstruction* instructions;   // count records; the last closes the code described
    uint32_t* index;                    // per byte offset: the record there, or DECODED_NONE
    ExpressionPlan* plans;              // the plans the records point to
    LoopPlan* loops;                    // the loops the records at back edges point to
    CallSite* calls;                    // the call sites the OP_CALL records point to
    uint8_t routine_code;               // a routine's code (else code that ends at OP_END)
};
constexpr uint32_t DECODED_NONE = 0xffffffffu;

// The handlers a form is made with: handlers[opcode] for every byte value,
// and the one of the closing record, past the code described (code that
// runs on there is not run).
struct DecodedHandlers {
    void* const* handlers;
    void* closing;
    void* expression_store;    // a scalar expression stored into a local
    void* expression_branch;   // a scalar expression deciding a branch
    void* skip;                // a record that does nothing
    void* tag_update;          // s.t = s.t op leaf
    void* element_update;      // d[i] = s[j] op leaf
    void* loop_for;            // the OP_END_FOR of a loop of plans (LoopPlan)
    void* loop_while;          // the OP_JUMP back of a WHILE loop of plans
    void* expression_push;     // a scalar expression pushed as a temporary
    void* element_read;        // x = a[i]
    void* element_write;       // a[i] = v
};

extern uint64_t decoded_code_epoch;
// Changes with the epoch and whenever a form is freed: a note of a record
// (a call site's cache, a frame's return_site) holds while it stays.
extern uint64_t decoded_generation;
// Code has been written somewhere: every form is out of date.
void decoded_code_changed();
// Code has been written at [start, start + length) only (an executed
// string's buffer): the forms there are out of date, the others stay (the
// generation changes, so call sites and frames let go of what they noted).
void decoded_code_written(const uint8_t* start, uint32_t length);
// A compile that writes code only there says so before it begins; the next
// compile takes it (null: code anywhere), a compile nested in that one
// none.
struct DecodedWriteRange {
    const uint8_t* start;
    uint32_t length;
};
void decoded_code_compiles_only(const uint8_t* start, uint32_t length);
DecodedWriteRange decoded_code_take_range();

// The record for position pc, with *form the form it belongs to (tried
// first, replaced when pc lies elsewhere): null when no form can be made for
// pc (code that cannot run).
const DecodedInstruction* decoded_instruction_elsewhere(uint8_t* pc, DecodedForm** form,
                                                        const ActivationState* state,
                                                        const DecodedHandlers& handlers);

// The record at pc inside form, or null (not an instruction start there).
inline const DecodedInstruction* decoded_in_form(const DecodedForm* form, const uint8_t* pc) {
    const uintptr_t offset = static_cast<uintptr_t>(pc - form->start);
    if (offset >= form->length) return nullptr;
    const uint32_t k = form->index[offset];
    return k == DECODED_NONE ? nullptr : &form->instructions[k];
}

// The forms found last, newest first (a call and its return go back and
// forth between two); null where none.
constexpr int32_t RECENT_FORMS = 4;
extern DecodedForm* recent_forms[RECENT_FORMS];

inline const DecodedInstruction* decoded_instruction_at(uint8_t* pc, DecodedForm** form,
                                                        const ActivationState* state,
                                                        const DecodedHandlers& handlers) {
    DecodedForm* current = *form;
    if (current != nullptr && current->epoch == decoded_code_epoch) [[likely]] {
        const uintptr_t offset = static_cast<uintptr_t>(pc - current->start);
        if (offset < current->length) {
            const uint32_t k = current->index[offset];
            return k == DECODED_NONE ? nullptr : &current->instructions[k];
        }
    }
    // The code of the caller or of the routine called a moment ago.
    DecodedForm* recent = recent_forms[0];
    if (recent != nullptr && recent->epoch == decoded_code_epoch) {
        const uintptr_t offset = static_cast<uintptr_t>(pc - recent->start);
        if (offset < recent->length) {
            recent_forms[0] = current;
            *form = recent;
            const uint32_t k = recent->index[offset];
            return k == DECODED_NONE ? nullptr : &recent->instructions[k];
        }
    }
    return decoded_instruction_elsewhere(pc, form, state, handlers);
}

// Executor activations running. Forms out of date are freed at 0, and
// while activations run (a loop of executed strings retires forms on every
// pass) once none of them runs in the form: each notes the form it runs in
// (decoded_form_running, set by the run loop whenever it changes form), and
// an activation that begins keeps the one of the activation it interrupts.
void decoded_activation_begins();
void decoded_activation_ends();
// (Hidden: the run loop writes it directly, not through the library's symbol table.)
extern DecodedForm* decoded_form_running __attribute__((visibility("hidden")));
// The forms out of date kept for the activations running.
size_t decoded_forms_waiting();
