// The code verifier: operand-stack depth along every path of a piece of
// internal code (see code_verifier.h).
#include "core/vm/code_verifier.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/vm/instructions.h"

namespace {

// The braces zero all fields, so valid stays 0 and only the reason is set. A caller must test
// valid before it uses the counts, which are all 0 here.
InstructionEffect malformed(const char* reason) {
    InstructionEffect e{};
    e.reason = reason;
    return e;
}

// The operands of a subscripted instruction (its count must be 1..8).
bool subscript_count_valid(const uint8_t* code, int32_t offset) {
    const int32_t n = code[offset + SUBSCRIPT_COUNT];
    return n >= 1 && n <= MAX_SUBSCRIPTS;
}

}  // namespace

// The stack effect and the control flow come from the instruction list;
// what the list does not say (operands that no instruction may hold, the
// tag references opened and closed) is added here.
InstructionEffect instruction_effect(const uint8_t* code, int32_t offset, int32_t flags) {
    const uint8_t* instruction = code + offset;
    const int32_t opcode = instruction[0];
    // The opcode indexes instruction_info on the next line, so it has to be checked first.
    if (!is_valid_opcode(opcode)) return malformed("invalid opcode");
    const InstructionInfo& info = instruction_info[opcode];
    switch (info.operands) {
    case OPERANDS_SUBSCRIPTS:
    case OPERANDS_SUBSCRIPTS_SYSTEM_VARIABLE:
    case OPERANDS_TAG_SUBSCRIPTS:
        if (!subscript_count_valid(code, offset)) return malformed("subscript count outside 1..8");
        break;
    case OPERANDS_CALL: {
        const int32_t count = code[offset + CALL_ARGUMENT_COUNT];
        const int32_t call_flags = code_i32(code, offset + CALL_FLAGS);
        // The object of a method call is counted among the arguments, so a method call with a
        // count of 0 has nothing to be called on.
        if ((call_flags & CALL_METHOD) && count < 1) return malformed("method call without an object");
        // A call by name without any argument is refused when it runs
        // (message -91), so it is not malformed.
        break;
    }
    default: break;
    }

    // The function flag matters because a return takes one value in a function's code; without it
    // the same byte would be counted differently.
    const StackEffect stack = instruction_stack_effect(instruction, (flags & VERIFY_FUNCTION) != 0);
    InstructionEffect e{};
    e.pops = stack.pops;
    e.pushes = stack.pushes;
    // By default the jump path takes as many operands as the fall-through path; only the case test
    // below differs.
    e.target_pops = stack.pops;
    e.falls_through = 1;
    e.valid = 1;
    switch (info.flow) {
    case FLOW_NEXT: break;
    case FLOW_JUMP:
        e.falls_through = 0;
        e.has_target = 1;
        break;
    case FLOW_BRANCH:
    case FLOW_LOOP_END: e.has_target = 1; break;
    case FLOW_CASE:
        e.has_target = 1;
        // If the test takes 2 operands, for example, target_pops is 1: entered at depth 2, it
        // jumps with 1 value left.
        e.target_pops = stack.pops - 1;   // the selector stays for the next test
        break;
    case FLOW_END:
        e.falls_through = 0;
        e.ends = 1;
        break;
    // Neither a successor nor an end: the path stops here, and step makes no demand that the stack
    // be empty, as it does for instructions with ends set.
    case FLOW_RAISE: e.falls_through = 0; break;
    }

    // Fetch and store both need an open reference and close it, so the count of open references
    // cannot go below 0. The "next" forms need one but leave the count as it is.
    switch (opcode) {
    case OP_TAG_BEGIN:
    case OP_TAG_BEGIN_SYSVAR:
    case OP_TAG_BEGIN_SUBSCRIPTED:
    case OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED: e.tag_change = 1; break;
    case OP_TAG_NEXT:
    case OP_TAG_NEXT_SUBSCRIPTED: e.tag_needed = 1; break;
    case OP_TAG_FETCH:
    case OP_TAG_STORE:
        e.tag_change = -1;
        e.tag_needed = 1;
        break;
    default: break;
    }
    return e;
}

namespace {

// Real depths are never negative, because step refuses an instruction that takes more than the
// stack holds, so -1 cannot be mistaken for one.
constexpr int32_t UNKNOWN = -1;

// State of one verification. The starts, depth and tags vectors are indexed by byte offset, not by
// instruction number, and the last two mean something only at instruction starts that have been
// reached.
struct Verifier {
    const uint8_t* code = nullptr;
    int32_t length = 0;
    int32_t flags = 0;
    CodeVerdict* verdict = nullptr;
    // Set by walk when it meets the first OP_END; offsets from here on count as outside the code,
    // even when length is larger.
    int32_t end = 0;                 // offset just after OP_END
    std::vector<uint8_t> starts;     // 1 at each instruction start
    std::vector<int32_t> depth;      // operand-stack depth on entry, UNKNOWN until reached
    // Holds 0 until the offset is reached, so it may be read only where depth is no longer
    // UNKNOWN.
    std::vector<int32_t> tags;       // open tag references on entry
    // Offsets reached but not yet stepped. Each enters once at most, when its depth is first set,
    // so loops in the code cannot keep the verifier running.
    std::vector<int32_t> work;

    // Records the failure and returns false, so callers can write "return refuse(...)". The format
    // is argument 3 because the object itself counts as argument 1. Text longer than the reason
    // field is cut off.
    __attribute__((format(printf, 3, 4))) bool refuse(int32_t offset, const char* format, ...) {
        verdict->sound = 0;
        verdict->offset = offset;
        va_list args;
        va_start(args, format);
        std::vsnprintf(verdict->reason, sizeof verdict->reason, format, args);
        va_end(args);
        return false;
    }

    // The instruction boundaries, checked for bad opcodes and instructions
    // that run past the end.
    bool walk() {
        starts.assign(static_cast<size_t>(length) + 1, 0);
        int32_t offset = 0;
        while (offset < length) {
            const int32_t opcode = code[offset];
            if (!is_valid_opcode(opcode)) return refuse(offset, "opcode %d", opcode);
            // The bytes the length rule of a variable instruction reads.
            int32_t head = 1;
            switch (opcode) {
            case OP_PUSH_STRING: head = PUSH_STRING_TEXT; break;
            case OP_CALL: head = CALL_HEAD_LENGTH; break;
            case OP_MAKE_STRUCTURE: head = MAKE_STRUCTURE_WORDS; break;
            case OP_FILE_LINE:
            case OP_FILE_LINE_BREAK: head = FILE_LINE_NAME + 1; break;
            default: head = opcode_table[opcode].length ? opcode_table[opcode].length : 1; break;
            }
            // Checked before instruction_length is called, since that reads the bytes counted in
            // head. The 64-bit sum cannot overflow when offset is close to the largest int32_t.
            if (int64_t{offset} + head > length) return refuse(offset, "%s runs past the end", opcode_name(opcode));
            const int32_t size = instruction_length(code + offset);
            // A size below head would contradict the bytes already required, and a zero or
            // negative one would stop the walk from advancing.
            if (size < head || int64_t{offset} + size > length)
                return refuse(offset, "%s runs past the end", opcode_name(opcode));
            starts[static_cast<size_t>(offset)] = 1;
            offset += size;
            // The walk stops at the first OP_END, so bytes behind it are neither checked nor
            // accepted as targets.
            if (opcode == OP_END) {
                end = offset;
                return true;
            }
        }
        return refuse(-1, "the code has no end instruction");
    }

    // Takes 64 bits so that a target computed from a wild displacement can be tested before it is
    // narrowed or used as an index.
    bool is_start(int64_t offset) const {
        return offset >= 0 && offset < end && starts[static_cast<size_t>(offset)] != 0;
    }

    // Control reaches offset (from the instruction at `from`) with the depths.
    bool arrive(int32_t from, int64_t offset, int32_t stack, int32_t open, const char* how) {
        if (!is_start(offset))
            return refuse(from, "%s leads to offset %lld, not an instruction", how, static_cast<long long>(offset));
        const auto at = static_cast<size_t>(offset);
        // The first arrival fixes the depths for this offset and queues it. Later arrivals only
        // have to agree: after an arrival with depth 2, another with 2 is accepted without a
        // second visit, and one with 3 is refused.
        if (depth[at] == UNKNOWN) {
            depth[at] = stack;
            tags[at] = open;
            work.push_back(static_cast<int32_t>(offset));
            return true;
        }
        if (depth[at] != stack)
            return refuse(static_cast<int32_t>(offset), "operand stack depth %d here by one path, %d by another",
                          depth[at], stack);
        if (tags[at] != open)
            return refuse(static_cast<int32_t>(offset), "%d tag references open here by one path, %d by another",
                          tags[at], open);
        return true;
    }

    // Checks one reached instruction against its recorded entry depths, then passes the resulting
    // depths to each successor through arrive. Everything it reads was bounded by walk.
    bool step(int32_t offset) {
        const auto at = static_cast<size_t>(offset);
        const int32_t stack = depth[at];
        const int32_t open = tags[at];
        const int32_t opcode = code[offset];
        const InstructionEffect e = instruction_effect(code, offset, flags);
        if (!e.valid) return refuse(offset, "%s: %s", opcode_name(opcode), e.reason);
        // This must come before the subtraction below, which would otherwise give a negative
        // depth.
        if (stack < e.pops)
            return refuse(offset, "%s takes %d operands, the stack holds %d", opcode_name(opcode), e.pops, stack);
        if (open < e.tag_needed) return refuse(offset, "%s without an open tag reference", opcode_name(opcode));
        // Entered at depth 3, an instruction that takes 2 and leaves 1 gives 2 on the fall-through
        // path.
        const int32_t after = stack - e.pops + e.pushes;
        const int32_t tags_after = open + e.tag_change;
        if (after > verdict->max_depth) verdict->max_depth = after;
        // Tests the depths on entry, before the marker's own effect.
        if (is_statement_marker(opcode) && (stack != 0 || open != 0))
            return refuse(offset, "statement begins with %d values on the stack", stack);
        if (e.ends) {
            // OP_RETURN may find just the operands it takes, which is the result in a function;
            // the other ends need an empty stack.
            const int32_t expected = opcode == OP_RETURN ? e.pops : 0;
            if (stack != expected)
                return refuse(offset, "%s leaves %d values on the stack", opcode_name(opcode), stack - expected);
            if (open != 0) return refuse(offset, "%s with %d tag references open", opcode_name(opcode), open);
            return true;
        }
        // A call that pushes nothing is a procedure call; one that leaves a result may occur in
        // the middle of an expression, so it is exempt.
        if ((opcode == OP_STOP || (opcode == OP_CALL && e.pushes == 0)) && (after != 0 || tags_after != 0))
            return refuse(offset, "%s resumes with %d values on the stack", opcode_name(opcode), after);

        const int32_t size = instruction_length(code + offset);
        const int64_t next = int64_t{offset} + size;
        if (e.has_target) {
            const int64_t target = int64_t{offset} + instruction_displacement(code, offset);
            switch (opcode) {
            case OP_FOR:
            case OP_FOR_STEP: {
                const int32_t end_opcode = opcode == OP_FOR ? OP_END_FOR : OP_END_FOR_STEP;
                // The pairing is checked in both directions: the target must be the matching kind
                // of loop end, and that loop end must point back to this instruction. is_start
                // comes first because it keeps code[target] in bounds.
                if (!is_start(target) || code[target] != end_opcode ||
                    instruction_target(code, static_cast<int32_t>(target)) != offset)
                    return refuse(offset, "%s does not pair with its loop end", opcode_name(opcode));
                if (!arrive(offset, target, after, tags_after, "the loop exit")) return false;
                break;
            }
            case OP_END_FOR:
            case OP_END_FOR_STEP: {
                const int32_t for_opcode = opcode == OP_END_FOR ? OP_FOR : OP_FOR_STEP;
                if (!is_start(target) || code[target] != for_opcode ||
                    instruction_target(code, static_cast<int32_t>(target)) != offset)
                    return refuse(offset, "%s does not pair with its loop", opcode_name(opcode));
                const int32_t loop_length = for_opcode == OP_FOR ? FOR_LENGTH : FOR_STEP_LENGTH;
                if (after != 0 || tags_after != 0)
                    return refuse(offset, "%s loops back with %d values on the stack", opcode_name(opcode), after);
                // Control re-enters at the first instruction of the body, past the loop
                // instruction, so the loop's starting operands are not taken again.
                if (!arrive(offset, target + loop_length, after, tags_after, "the loop")) return false;
                break;
            }
            default: {
                // Uses target_pops rather than after, as the two paths of a case test leave
                // different depths.
                const int32_t jump_depth = stack - e.target_pops;
                // An interrupt stops a loop where it jumps back.
                if (target <= offset && (jump_depth != 0 || tags_after != 0))
                    return refuse(offset, "%s jumps back with %d values on the stack", opcode_name(opcode), jump_depth);
                if (!arrive(offset, target, jump_depth, tags_after, "a jump")) return false;
                break;
            }
            }
        }
        // The displacement leads to the record inside the constant instruction, so the record's
        // position is subtracted to get back to the opcode.
        if (opcode == OP_PUSH_CODE_ADDRESS) {
            // The record of an earlier constant instruction.
            const int64_t constant = int64_t{offset} + instruction_displacement(code, offset) - PUSH_CONSTANT_RECORD;
            if (!is_start(constant) || code[constant] != OP_PUSH_CONSTANT)
                return refuse(offset, "code address is not a constant");
        }
        // A displacement of 0 sets no target. Any other is one more entry into the code, besides
        // the normal successor, and conflicts with a path that reaches it with values on the
        // stack.
        if (opcode == OP_SET_IO_ERROR_TARGET) {
            const int32_t displacement = instruction_displacement(code, offset);
            // An error target is entered with the stack emptied to the frame.
            if (displacement != 0 && !arrive(offset, int64_t{offset} + displacement, 0, 0, "the error target"))
                return false;
        }
        if (e.falls_through && !arrive(offset, next, after, tags_after, "the next instruction")) return false;
        return true;
    }

    // Boundaries come first, since arrive depends on starts and end; the paths are then followed
    // from offset 0 with both depths 0. On success offset stays -1 and reason stays empty.
    bool run() {
        verdict->sound = 0;
        verdict->offset = -1;
        verdict->max_depth = 0;
        verdict->reason[0] = '\0';
        if (code == nullptr || length <= 0) return refuse(-1, "there is no code");
        if (!walk()) return false;
        depth.assign(static_cast<size_t>(end), UNKNOWN);
        tags.assign(static_cast<size_t>(end), 0);
        if (!arrive(0, 0, 0, 0, "the start")) return false;
        while (!work.empty()) {
            const int32_t offset = work.back();
            work.pop_back();
            if (!step(offset)) return false;
        }
        verdict->sound = 1;
        return true;
    }
};

}  // namespace

// The verdict must not be null, as it is written on every outcome. The code is only read, and all
// working state is dropped on return.
int32_t verify_code(const uint8_t* code, int32_t length, int32_t flags, CodeVerdict* verdict) {
    Verifier verifier;
    verifier.code = code;
    verifier.length = length;
    verifier.flags = flags;
    verifier.verdict = verdict;
    return verifier.run() ? 1 : 0;
}
