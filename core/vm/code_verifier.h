// The code verifier: proves that a piece of internal code keeps the operand
// stack balanced on every path before the executor is allowed to run it.
//
// The executor trusts the code it runs: an instruction takes its operands
// from the top of the shared operand stack without counting them, so code
// that pops more than it pushed reads (and releases) the caller's values,
// and code that leaves values behind corrupts every later statement. Code
// the compiler emits is balanced by construction; code read from a save
// file is only as sound as the file. The verifier walks the code once for
// its instruction boundaries, then follows every path from the start and
// from every input/output-error target with the depth of the operand stack
// (and the number of open tag references) known at each instruction, and
// refuses code where
//   - an instruction is damaged (bad opcode, runs past the end, no OP_END);
//   - a jump, loop or error target is not the start of an instruction, or a
//     loop instruction does not pair with its loop end;
//   - an instruction needs more operands than the stack holds at that point
//     (the depth would go negative);
//   - two paths reach an instruction with different depths;
//   - a statement marker, the position after a procedure call (where an
//     error caught by CATCH resumes), after OP_STOP (where execution
//     resumes) or the target of a jump back (where an interrupt stops a
//     loop) is reached with values on the stack;
//   - the code ends (OP_END, OP_RETURN, OP_RETURN_DEFAULT,
//     OP_RETURN_TO_MAIN) with anything on the stack but a function's result.
// Code after an unconditional jump that no path reaches is not followed.
// What each instruction takes and leaves and where it goes comes from the
// instruction list (core/vm/instruction_set.def).
#pragma once

#include <cstdint>

// Flags of verify_code.
enum CodeVerifyFlags : int32_t {
    VERIFY_FUNCTION = 0x01,   // the code is a function's: OP_RETURN carries one value
};

// The outcome: sound 1, or 0 with the offset of the instruction at fault
// and a short description.
struct CodeVerdict {
    int32_t sound;
    int32_t offset;         // -1 when no single instruction is at fault
    int32_t max_depth;      // the deepest operand stack on any path (sound code)
    char reason[128];
};

// Verifies length bytes of code. Returns verdict->sound.
int32_t verify_code(const uint8_t* code, int32_t length, int32_t flags, CodeVerdict* verdict);

// What the verifier reads of one instruction: how many operands it takes
// from the stack and how many it leaves (from the instruction list), where
// control goes, and the tag references it opens or closes. offset is the
// instruction's own.
struct InstructionEffect {
    int32_t pops;           // operands taken (the instruction needs this depth)
    int32_t pushes;         // results left on the fall-through path
    int32_t target_pops;    // operands taken on the jump path (OP_CASE_TEST keeps its selector)
    int32_t tag_change;     // +1 opens a tag reference, -1 closes one
    int32_t tag_needed;     // open tag references the instruction needs
    uint8_t falls_through;  // control can go on to the next instruction
    uint8_t has_target;     // the i32 at +4 is a control-flow displacement
    uint8_t ends;           // ends the code (return, end)
    uint8_t valid;          // 0: the operands are malformed (reason set)
    const char* reason;
};
InstructionEffect instruction_effect(const uint8_t* code, int32_t offset, int32_t flags);
