// Instruction lengths, alignment padding, the instruction walk, code
// emission into fixed buffers and growing blocks, and the code listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "include/builtin.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/structures.h"
#include "core/compiler/emit.h"
#include "core/vm/instructions.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "include/recovery_point.h"

namespace {

// A routine whose code goes into a caller's fixed buffer (as a command line's).
struct BufferRoutine {
    // The code pointer refers to the buffer inside the same object, so a BufferRoutine must stay
    // where it was built: a copy's code would still point at the first object's buffer. The header
    // starts zeroed, so there is no block and code_length is 0.
    RoutineHeader routine{};
    alignas(8) uint8_t buffer[1024]{};
    // The limit may be smaller than the array, which lets a test fill a buffer to the brim while
    // real memory remains behind it.
    explicit BufferRoutine(int32_t limit = 1024) {
        routine.code = buffer;
        routine.buffer_limit = limit;
    }
};

class InstructionsTest : public ::testing::Test {
protected:
    // The dictionaries have to exist before names can be interned into them. position_pending is a
    // global that outlives a test, so it is cleared to give each test the same start.
    void SetUp() override {
        create_global_dictionaries();
        intern_fixed_names();
        position_pending = 0;
    }
};

TEST_F(InstructionsTest, FixedLengthsAndAlignmentsFollowTheFormat) {
    // Fixed lengths of every opcode; 0 marks the variable-length ones.
    const int32_t expected_length[OPCODE_TABLE_SIZE] = {
        0,
        8, 4, 8, 4, 2, 8, 4, 8, 1, 8, 4, 8, 32, 0,          // 1-14
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 15-31
        2, 8, 8, 4, 2, 32, 48, 8, 8, 8, 1, 3, 0, 2, 1,      // 32-46
        1, 1, 1, 8, 4, 8, 1, 1, 0, 8, 8, 1, 1, 0, 8,        // 47-61
        1, 8, 1, 1,                                          // 62-65
        1, 2, 3, 4, 5, 6, 7,                                 // 66-72 pads
        0, 4, 0, 1, 1,                                       // 73-77
    };
    // Rows with length 0 pass both size checks below untested, because their length comes from
    // their operands. Their alignments are checked by name after the loop.
    for (int32_t op = OPCODE_FIRST; op <= OPCODE_LAST; ++op) {
        SCOPED_TRACE(opcode_name(op));
        EXPECT_EQ(opcode_table[op].length, expected_length[op]);
        int32_t alignment = opcode_table[op].alignment;
        ASSERT_TRUE(alignment == 1 || alignment == 2 || alignment == 4 || alignment == 8);
        // Every multi-byte operand must sit at a multiple of its size.
        if (expected_length[op] >= 8 && !is_pad_opcode(op)) {
            EXPECT_GE(alignment, 4);
        }
        if (expected_length[op] == 4 && !is_pad_opcode(op)) {
            EXPECT_GE(alignment, 2);
        }
    }
    // The emitter pads by this table, so these values fix where the sample code lands: a constant
    // that follows code ending at 12 moves to 16, while a file line after code ending at 70 moves
    // only to 72.
    for (int32_t op : {OP_PUSH_CONSTANT, OP_FOR, OP_FOR_STEP}) EXPECT_EQ(opcode_table[op].alignment, 8);
    for (int32_t op : {OP_CALL, OP_MAKE_STRUCTURE, OP_FILE_LINE}) EXPECT_EQ(opcode_table[op].alignment, 4);
    // The string length is a two-byte operand at offset 2, so the instruction has to start at an
    // even offset.
    EXPECT_GE(opcode_table[OP_PUSH_STRING].alignment, 2);
    // A pad starts wherever the previous instruction happened to end. If it needed alignment
    // itself, it could not fill an odd gap.
    for (int32_t op = OP_PAD; op <= OP_PAD_LAST; ++op) EXPECT_EQ(opcode_table[op].alignment, 1);
    // A breakpoint keeps the marker's shape.
    EXPECT_EQ(opcode_table[OP_LINE].alignment, opcode_table[OP_LINE_BREAK].alignment);
    EXPECT_EQ(opcode_table[OP_FILE_LINE].alignment, opcode_table[OP_FILE_LINE_BREAK].alignment);
}

// Writes just the size operand into a zeroed head and asks for the length. The size sits at a
// different offset, and in one or two bytes, depending on the opcode.
TEST_F(InstructionsTest, VariableLengthRules) {
    struct Case {
        const char* what;
        uint8_t opcode;
        int32_t offset;   // of the size operand
        int32_t width;    // 1 or 2 bytes
        int32_t value;
        int32_t length;
    };
    // The lengths follow from the size operand n. A string takes n + 6 rounded up to even: 1 gives
    // 7, so 8, and 5 gives 11, so 12. A call takes 16 plus its tail, a structure 8 plus 4 for each
    // word, and a file line n + 12 rounded up to even: 1 gives 13, so 14. The longest string comes
    // to 65540 bytes, which no longer fits in 16 bits, so the sum needs a wider type.
    const Case cases[] = {
        {"empty string", OP_PUSH_STRING, 2, 2, 0, 6},
        {"one-character string", OP_PUSH_STRING, 2, 2, 1, 8},
        {"two-character string", OP_PUSH_STRING, 2, 2, 2, 8},
        {"five-character string", OP_PUSH_STRING, 2, 2, 5, 12},
        {"longest string", OP_PUSH_STRING, 2, 2, 0xfffe, 0xfffe + 6},
        {"call without tail", OP_CALL, 8, 2, 0, 16},
        {"call with tail", OP_CALL, 8, 2, 6, 22},
        {"structure without words", OP_MAKE_STRUCTURE, 1, 1, 0, 8},
        {"structure with three words", OP_MAKE_STRUCTURE, 1, 1, 3, 20},
        {"file line, no name", OP_FILE_LINE, 8, 1, 0, 12},
        {"file line, one character", OP_FILE_LINE, 8, 1, 1, 14},
        {"file line, four characters", OP_FILE_LINE, 8, 1, 4, 16},
        {"file line with breakpoint", OP_FILE_LINE_BREAK, 8, 1, 1, 14},
        {"end", OP_END, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sixteen bytes are enough even for the longest string, as the length has to come from the
        // head alone. Code that looked at the characters would run off this array.
        alignas(8) uint8_t image[16] = {c.opcode};
        if (c.width == 1)
            image[c.offset] = static_cast<uint8_t>(c.value);
        else
            set_code_u16(image, c.offset, static_cast<uint16_t>(c.value));
        EXPECT_EQ(instruction_length(image), c.length);
    }
    // Length 0 is the answer for a byte that is no opcode. A caller that steps by the length must
    // test for it, or it would stay on the same byte forever.
    for (uint8_t bad : {0, 78, 255}) {
        uint8_t image[16] = {bad};
        // The cast makes a failure print the opcode as a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(instruction_length(image), 0) << int(bad);
    }
}

TEST_F(InstructionsTest, StackEffectsReadFromTheOperands) {
    // Subscript kinds, last subscript in bits 0-1: [i, *, lo:hi, lo:*].
    const int32_t four_kinds = SUBSCRIPT_INDEX << 6 | SUBSCRIPT_ALL << 4 | SUBSCRIPT_RANGE << 2 | SUBSCRIPT_FROM;
    // For kinds, -1 means the operand is left alone, because 0 is a real value: one plain index. A
    // word of 0 needs no such mark, since the image is zeroed already.
    struct Case {
        const char* what;
        std::vector<uint8_t> head;   // opcode and the bytes after it
        int32_t kinds;               // i16 at +2 when not -1
        uint32_t word;               // at +4
        bool in_function;
        StackEffect effect;
    };
    // An index or an open range pops one value, a closed range two, and a star none. The four
    // kinds therefore pop 1 + 0 + 2 + 1 = 4, and reading from a value on the stack adds that
    // value, giving 5. A system variable is named in the instruction and adds nothing. A store
    // also pops the value to be stored, so one range costs 2 + 1 + 1 = 4. A tag given by index,
    // with word 0, pops that index too.
    const Case cases[] = {
        {"add", {OP_ADD}, -1, 0, false, {2, 1}},
        {"read, one index", {OP_SUBSCRIPT_READ, 1}, 0, 0, false, {2, 1}},
        {"read, four kinds", {OP_SUBSCRIPT_READ, 4}, four_kinds, 0, false, {5, 1}},
        {"read from a system variable", {OP_SUBSCRIPT_READ_SYSVAR, 4}, four_kinds, 0, false, {4, 1}},
        {"store, one range", {OP_SUBSCRIPT_STORE, 1}, SUBSCRIPT_RANGE, 0, false, {4, 0}},
        {"store into a system variable", {OP_SUBSCRIPT_STORE_SYSVAR, 2}, SUBSCRIPT_ALL << 2 | SUBSCRIPT_ALL, 0,
         false, {1, 0}},
        {"rotate 2", {OP_ROTATE, 2}, -1, 0, false, {3, 3}},
        {"copy-insert 1", {OP_COPY_INSERT, 1}, -1, 0, false, {2, 3}},
        {"concatenate 5", {OP_CONCATENATE, 1, 5}, -1, 0, false, {5, 1}},
        {"stop with 3 values", {OP_STOP, 3}, -1, 0, false, {3, 0}},
        {"tag begin, subscripted", {OP_TAG_BEGIN_SUBSCRIPTED, 2}, SUBSCRIPT_RANGE << 2, 0, false, {4, 0}},
        {"tag begin, system variable subscripted", {OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED, 1}, 0, 5, false, {1, 0}},
        {"tag next by name", {OP_TAG_NEXT}, -1, 5, false, {0, 0}},
        {"tag next by index", {OP_TAG_NEXT}, -1, 0, false, {1, 0}},
        {"tag next by index, subscripted", {OP_TAG_NEXT_SUBSCRIPTED, 1}, SUBSCRIPT_RANGE, 0, false, {3, 0}},
        {"return from a procedure", {OP_RETURN}, -1, 0, false, {0, 0}},
        {"return from a function", {OP_RETURN}, -1, 0, true, {1, 0}},
        {"structure of 3 values", {OP_MAKE_STRUCTURE, 2, 0, 3}, -1, 0, false, {3, 1}},
        {"bad opcode", {78}, -1, 0, false, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alignas(8) uint8_t image[32] = {};
        // The head goes in first because the kinds at +2 and the word at +4 are written over the
        // same image afterwards.
        std::memcpy(image, c.head.data(), c.head.size());
        if (c.kinds >= 0) set_code_i16(image, SUBSCRIPT_KINDS, static_cast<int16_t>(c.kinds));
        if (c.word) set_code_u32(image, OPERAND_WORD, c.word);
        const StackEffect effect = instruction_stack_effect(image, c.in_function);
        EXPECT_EQ(effect.pops, c.effect.pops);
        EXPECT_EQ(effect.pushes, c.effect.pushes);
    }
    // Calls: the arguments, and a function's result.
    for (int32_t flags : {int32_t{CALL_QUALIFIED}, CALL_QUALIFIED | CALL_FUNCTION, CALL_METHOD | CALL_FUNCTION}) {
        alignas(8) uint8_t call[CALL_HEAD_LENGTH] = {OP_CALL, 4};
        set_code_i32(call, CALL_FLAGS, flags);
        const StackEffect effect = instruction_stack_effect(call, false);
        EXPECT_EQ(effect.pops, 4);
        // Only the function flag decides the push. A method call pops its four counted arguments
        // like the others, with nothing extra for the object.
        EXPECT_EQ(effect.pushes, (flags & CALL_FUNCTION) ? 1 : 0);
    }
    // Every opcode whose list entry varies is read from its operands.
    for (int32_t op = OPCODE_FIRST; op <= OPCODE_LAST; ++op) {
        SCOPED_TRACE(opcode_name(op));
        alignas(8) uint8_t image[32] = {static_cast<uint8_t>(op)};
        const StackEffect effect = instruction_stack_effect(image, true);
        // Exact counts are not compared here, only the sign, with zeroed operands and in_function
        // set. A negative count would corrupt a running total of the stack depth.
        EXPECT_GE(effect.pops, 0);
        EXPECT_GE(effect.pushes, 0);
    }
}

// The emitter closes an alignment gap with a single pad whose opcode tells its size, so the walk
// crosses a gap of up to seven bytes in one step.
TEST_F(InstructionsTest, PaddingFillsEachGapWithOnePad) {
    struct Case {
        int32_t start;
        uint8_t opcode;
        int32_t expected_offset;
    };
    const Case cases[] = {
        {13, OP_PUSH_CONSTANT, 16},   // three bytes: opcode 68
        {15, OP_PUSH_CONSTANT, 16},   // one byte: opcode 66 alone
        {9, OP_FOR, 16},              // seven bytes: opcode 72 alone
        {16, OP_FOR_STEP, 16},        // aligned: no pad
        {5, OP_JUMP, 8},
        {3, OP_LINE, 4},
        {7, OP_POP, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << opcode_name(c.opcode) << " at " << c.start);
        BufferRoutine b;
        // OP_POP is one byte long with alignment 1, so this reaches any start offset without
        // bringing in pads of its own.
        for (int32_t i = 0; i < c.start; ++i) emit_opcode(OP_POP, &b.routine);
        alignas(8) uint8_t image[48] = {c.opcode};
        int32_t length = opcode_table[c.opcode].length;
        // The returned offset is that of the instruction itself, after the pad. Jump targets and
        // patches depend on this, because the offset before the call may turn out to be the pad's.
        int32_t offset = emit_instruction(image, length, length, &b.routine);
        EXPECT_EQ(offset, c.expected_offset);
        EXPECT_EQ(b.routine.code_length, c.expected_offset + length);
        int32_t gap = c.expected_offset - c.start;
        if (gap > 0) {
            // The opcode is the one-byte pad's plus the gap less one: from 13 to 16 the gap is 3,
            // so 65 + 3 = 68.
            EXPECT_EQ(b.buffer[c.start], OP_PAD - 1 + gap);
            EXPECT_EQ(instruction_length(b.buffer + c.start), gap);
        }
        EXPECT_EQ(b.buffer[offset], c.opcode);
    }
}

// Emits one instruction of each shape and returns the offsets the emitter gave.
std::vector<int32_t> emit_sample_code(RoutineHeader* r, const BuiltinEntry* builtin) {
    // The order is fixed, since the tests pick entries by index and compare exact offsets: 0, 4,
    // 16, 48, 72, 92, 104, 152, 168 and 172. Pads fall at 12, 70, 90 and 100 and are not in the
    // returned list.
    std::vector<int32_t> offsets;
    offsets.push_back(emit_half_operand(OP_LINE, 7, r));
    offsets.push_back(emit_push_string("ab", 2, 0, r));
    VariableRecord five{};
    five.type = TYPE_INT16;
    five.value.int16_value = 5;
    offsets.push_back(emit_push_constant(&five, r));
    // A call with two arguments, the second one a keyword: order bytes 0, 1,
    // then "" and "X" and a filler byte.
    alignas(8) uint8_t call[22] = {OP_CALL, 2};
    set_code_i32(call, CALL_FLAGS, CALL_QUALIFIED | CALL_NATIVE);
    // The tail length has to agree with the array: 16 bytes of head and 6 of tail make the 22 that
    // are emitted. A different value would send the walk into the middle of an instruction.
    set_code_i16(call, CALL_TAIL_LENGTH, 6);
    set_code_record(call, CALL_ROUTINE, builtin);
    const uint8_t tail[6] = {0, 1, 0, 'X', 0, 0};
    std::memcpy(call + CALL_TAIL, tail, sizeof tail);
    offsets.push_back(emit_instruction(call, sizeof call, sizeof call, r));
    offsets.push_back(emit_file_line(OP_FILE_LINE, 12, 0, "f.pro", 5, r));
    offsets.push_back(emit_jump(OP_JUMP_IF_FALSE, 0, r));
    alignas(8) uint8_t for_step[48] = {OP_FOR_STEP};
    offsets.push_back(emit_instruction(for_step, 48, 48, r));
    // Two words and two values, with the name and both words left zero: 8 + 2 * 4 = 16 bytes. The
    // listing shows the missing names as (anonymous) and question marks.
    alignas(8) uint8_t structure[16] = {OP_MAKE_STRUCTURE, 2, 0, 2};
    offsets.push_back(emit_instruction(structure, 16, 16, r));
    offsets.push_back(emit_subscript_instruction(OP_SUBSCRIPT_READ, 2, SUBSCRIPT_ALL << 2 | SUBSCRIPT_RANGE,
                                                 nullptr, r));
    offsets.push_back(emit_opcode(OP_END, r));
    return offsets;
}

// Kept at namespace scope because the emitted call refers to this record, and the listing reads
// the name and keyword form of the call after emit_sample_code has returned.
const BuiltinEntry sample_builtin = {nullptr, "SAMPLE", 0, 2, BUILTIN_ACCEPTS_KEYWORDS, 0};

TEST_F(InstructionsTest, WalkVisitsEveryInstructionIncludingPads) {
    BufferRoutine b;
    std::vector<int32_t> emitted = emit_sample_code(&b.routine, &sample_builtin);

    std::vector<int32_t> walked;
    for (int32_t at = 0;;) {
        // The emitter reports only real instructions, so pads are walked over but left out of the
        // comparison.
        if (!is_pad_opcode(b.buffer[at])) walked.push_back(at);
        int32_t next = next_instruction_offset(&b.routine, at);
        // 0 can mean "no next instruction" because nothing that follows another instruction can
        // start at offset 0.
        if (next == 0) {
            EXPECT_EQ(b.buffer[at], OP_END);
            EXPECT_EQ(at + 1, b.routine.code_length);
            break;
        }
        // A walk that failed to advance would loop forever, so this has to end the test at once.
        ASSERT_GT(next, at);
        at = next;
    }
    EXPECT_EQ(walked, emitted);

    // Breakpoint forms keep the walk, and flipping back restores every byte.
    std::vector<uint8_t> before(b.buffer, b.buffer + b.routine.code_length);
    b.buffer[emitted[0]] = OP_LINE_BREAK;
    b.buffer[emitted[4]] = OP_FILE_LINE_BREAK;
    EXPECT_EQ(next_instruction_offset(&b.routine, emitted[0]), emitted[1]);
    // The file line is 18 bytes long, 12 + 5 rounded up to even, so it ends at 90. That is the pad
    // before the jump, not emitted[5] at 92: stepping gives the next code byte, pads included.
    EXPECT_EQ(next_code_offset(b.buffer, emitted[4]), emitted[4] + 18);
    b.buffer[emitted[0]] = OP_LINE;
    b.buffer[emitted[4]] = OP_FILE_LINE;
    EXPECT_EQ(std::vector<uint8_t>(b.buffer, b.buffer + b.routine.code_length), before);
}

TEST_F(InstructionsTest, BadOpcodeIsReportedAndStopsTheWalk) {
    for (uint8_t bad : {0, 78}) {
        BufferRoutine b;
        emit_opcode(OP_POP, &b.routine);
        // Written straight into the buffer, beyond code_length, as the emitter is not meant to
        // produce such an opcode.
        b.buffer[1] = bad;
        last_message_state.last_code = 0;
        // Stepping from the good opcode succeeds although a bad one follows: only the instruction
        // at the given offset is examined.
        EXPECT_EQ(next_instruction_offset(&b.routine, 0), 1);
        // The result 0 is the same as at OP_END, and the error does not unwind, so only the
        // message code tells a caller that the walk stopped on bad code.
        EXPECT_NO_THROW(EXPECT_EQ(next_instruction_offset(&b.routine, 1), 0));
        EXPECT_EQ(last_message_state.last_code, MC_INTERNAL_ERROR);
    }
}

TEST_F(InstructionsTest, FullFixedBufferUnwindsWithCodeAreaFull) {
    BufferRoutine b(16);
    // Two jumps of 8 bytes fill the limit of 16 exactly, which must still be accepted. The next
    // single byte is the first that does not fit.
    emit_jump(OP_JUMP, 8, &b.routine);
    emit_jump(OP_JUMP, 8, &b.routine);
    ASSERT_EQ(b.routine.code_length, 16);
    last_message_state.last_code = 0;
    try {
        emit_opcode(OP_POP, &b.routine);
        FAIL() << "no unwind";
    } catch (UnwindSignal& signal) {
        EXPECT_EQ(signal.flags & MSG_ACTION_MASK, MSG_ERROR);
    }
    EXPECT_EQ(last_message_state.last_code, MC_CODE_AREA_FULL);
    // The length is unchanged after the unwind, so the code emitted before the failure is still
    // complete.
    EXPECT_EQ(b.routine.code_length, 16);

    // A pad that no longer fits counts too.
    BufferRoutine c(12);
    for (int i = 0; i < 5; ++i) emit_opcode(OP_POP, &c.routine);
    // The jump would need a three-byte pad to reach offset 8 and would end at 16, beyond 12. The
    // length staying at 5 shows that the pad is not left behind on its own when its instruction
    // fails.
    EXPECT_THROW(emit_jump(OP_JUMP, 0, &c.routine), UnwindSignal);
    EXPECT_EQ(c.routine.code_length, 5);

    // A buffer with no room left at all is full too, not a block to grow.
    BufferRoutine d(0);
    last_message_state.last_code = 0;
    EXPECT_THROW(emit_opcode(OP_POP, &d.routine), UnwindSignal);
    EXPECT_EQ(last_message_state.last_code, MC_CODE_AREA_FULL);
    EXPECT_EQ(d.routine.code_length, 0);
    // A growing block has buffer_limit 0 as well, so the limit alone cannot tell the two kinds
    // apart. The block staying null shows that none was allocated in place of the caller's buffer.
    EXPECT_EQ(d.routine.block, nullptr);
    EXPECT_EQ(d.buffer[0], 0);
}

// Code and names share one block, so growth has to move both. The test puts a name in first,
// forces one growth with code, then checks that each jump and the name entry survived.
TEST_F(InstructionsTest, BlockGrowsAndKeepsCodeAndNameArea) {
    RoutineHeader* r = new_routine_block(nullptr, 0, MSG_ERROR);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->block_size, MIN_ROUTINE_BLOCK);
    uint8_t* first_block = r->block;
    Symbol* name = intern_name("GROWTH_PROBE", 0, 0, MSG_ERROR);
    // The entry is a number, not a pointer, and 0 means none. That lets it stay valid when the
    // block moves; a NameEntry pointer taken here would be left pointing into the old block.
    int32_t entry = routine_name_lookup(name, r, &r->name_chain, 1, 1);
    ASSERT_NE(entry, 0);

    const int32_t count = 3000;   // 24000 bytes: the block must grow once
    // Each jump carries its own index as displacement, so a byte lost or shifted by the copy shows
    // up at a definite instruction. All are 8 bytes long and need no pads, hence the offsets 8 * i
    // below.
    for (int32_t i = 0; i < count; ++i) emit_jump(OP_JUMP, i, r);
    EXPECT_NE(r->block, first_block);
    EXPECT_EQ(r->block_size, 2 * MIN_ROUTINE_BLOCK);
    // After the move, code and area_top must follow the new block: a stale pointer would send the
    // next write into the old memory.
    EXPECT_EQ(r->code, r->block);
    EXPECT_EQ(r->buffer_limit, 0);
    EXPECT_TRUE(r->flags & ROUTINE_OWNS_BLOCK);
    EXPECT_EQ(r->area_top, r->block + r->block_size);
    for (int32_t i = 0; i < count; ++i) {
        ASSERT_EQ(r->code[8 * i], OP_JUMP);
        ASSERT_EQ(instruction_displacement(r->code, 8 * i), i);
    }
    // Looked up without leave to create, so the old entry has to be found through the chain in the
    // moved area.
    EXPECT_EQ(routine_name_lookup(name, r, &r->name_chain, 0, 0), entry);
    EXPECT_EQ(name_entry_at(r, entry)->name, name);

    // The code block goes first, because its address is read from the header that the next line
    // releases.
    release_block(r->block, nullptr, MSG_CONTINUE);
    release_block(r, nullptr, MSG_CONTINUE);
}

TEST_F(InstructionsTest, JumpTargetsAreCountedFromTheInstructionStart) {
    BufferRoutine b;
    // A single byte at offset 0 pushes the first jump to offset 4, so a displacement counted from
    // the start of the code or from the end of the instruction would give a different number.
    int32_t top = emit_opcode(OP_PAD, &b.routine);
    int32_t test = emit_jump(OP_JUMP_IF_FALSE, 0, &b.routine);
    int32_t back = emit_jump(OP_JUMP, 0, &b.routine);
    // Jumps are emitted with displacement 0 and patched once the target is known. The backward one
    // gets a negative displacement, and the forward one may point at code_length, just past the
    // last instruction.
    set_jump_target(&b.routine, back, top);
    set_jump_target(&b.routine, test, b.routine.code_length);
    EXPECT_EQ(instruction_displacement(b.buffer, back), top - back);
    EXPECT_EQ(jump_target(&b.routine, back), top);
    EXPECT_EQ(jump_target(&b.routine, test), b.routine.code_length);
}

void collect_line(const char* line, void* user) {
    // The line is copied into a string, so it does not matter whether the lister reuses its buffer
    // for the next one.
    static_cast<std::vector<std::string>*>(user)->push_back(line);
}

TEST_F(InstructionsTest, ListingShowsOffsetsNamesAndOperands) {
    BufferRoutine b;
    emit_sample_code(&b.routine, &sample_builtin);
    std::vector<std::string> lines;
    list_code(b.buffer, b.routine.code_length, collect_line, &lines);
    // Pads are listed with their size, unlike in the walk test. The call shows an empty first
    // keyword because that argument is positional, and a jump shows its displacement and the
    // target counted from its own start.
    const std::vector<std::string> expected = {
        "     0  OP_LINE                  line 7",
        "     4  OP_PUSH_STRING           \"ab\"",
        "    12  OP_PAD                   4",
        "    16  OP_PUSH_CONSTANT         int16 5",
        "    48  OP_CALL                  SAMPLE args=2 flags=qualified|native order=0,1 keywords=,X",
        "    70  OP_PAD                   2",
        "    72  OP_FILE_LINE             line 12 \"f.pro\" next 0",
        "    90  OP_PAD                   2",
        "    92  OP_JUMP_IF_FALSE         +0 -> 92",
        "   100  OP_PAD                   4",
        "   104  OP_FOR_STEP              end +0 -> 104 previous 0",
        "   152  OP_MAKE_STRUCTURE        (anonymous) values=2 ? ?",
        "   168  OP_SUBSCRIPT_READ        n=2 [*,r]",
        "   172  OP_END",
    };
    EXPECT_EQ(lines, expected);

    // A bad opcode ends the listing with a line of its own.
    b.buffer[168] = 0;
    lines.clear();
    list_code(b.buffer, b.routine.code_length, collect_line, &lines);
    // The full listing has 14 lines. Twelve come before offset 168, and the bad opcode adds one
    // and hides OP_END. The count is asserted because back() on an empty vector is undefined.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines.back(), "   168  bad opcode 0");

    // An instruction that runs past the given length is not read.
    lines.clear();
    // Only 2 of the call's 22 bytes lie inside the given length, so it is named but its operands
    // are not decoded.
    list_code(b.buffer, 50, collect_line, &lines);
    EXPECT_EQ(lines.back(), "    48  truncated OP_CALL");
}

TEST_F(InstructionsTest, StructureConstructorWordsKeepInheritanceApartFromTags) {
    // The inheritance word is never a record's handle.
    EXPECT_EQ(record_at(MAKE_STRUCTURE_INHERIT), nullptr);
    // Static, so the record outlives the code that refers to it. The name is interned when this
    // line first runs, after SetUp has created the dictionaries.
    static TagNameEntry tag{intern_name("LISTED_TAG", 0, 0, MSG_ERROR), nullptr};
    EXPECT_NE(record_handle(&tag), MAKE_STRUCTURE_INHERIT);

    BufferRoutine b;
    // Three words but one value: the class name and the inheritance mark each take a word and no
    // value from the stack. Only the tag stands for a value.
    alignas(8) uint8_t image[20] = {OP_MAKE_STRUCTURE, 3, MAKE_STRUCTURE_CLASS, 1};
    set_code_record(image, MAKE_STRUCTURE_NAME, intern_name("LISTED_STRUCT", 0, 0, MSG_ERROR));
    set_code_record(image, MAKE_STRUCTURE_WORDS, intern_name("LISTED_CLASS", 0, 0, MSG_ERROR));
    // The mark shares the list with record handles, so it must differ from all of them, or a tag
    // could be read as inheritance.
    set_code_u32(image, MAKE_STRUCTURE_WORDS + 4, MAKE_STRUCTURE_INHERIT);
    set_code_record(image, MAKE_STRUCTURE_WORDS + 8, &tag);
    emit_instruction(image, make_structure_length(3), sizeof image, &b.routine);
    char line[200];
    EXPECT_EQ(format_instruction(b.buffer, 0, line, sizeof line), 20);
    EXPECT_STREQ(line, "     0  OP_MAKE_STRUCTURE        LISTED_STRUCT values=1 class=LISTED_CLASS inherits LISTED_TAG");
}

TEST_F(InstructionsTest, ListingNamesLocalsAndCommonVariablesOfARoutine) {
    RoutineHeader* r = new_routine_block(nullptr, 0, MSG_ERROR);
    ASSERT_NE(r, nullptr);
    Symbol* local = intern_name("LISTED_LOCAL", 0, 0, MSG_ERROR);
    Symbol* shared = intern_name("LISTED_SHARED", 0, 0, MSG_ERROR);
    CommonBlock* block = find_or_create_common(intern_name("LISTED_BLOCK", 0, 0, MSG_ERROR), 1, 1);
    ASSERT_NE(block, nullptr);
    NameEntry* l = name_entry_at(r, routine_name_lookup(local, r, &r->name_chain, 1, 1));
    // l points into the routine's block and is good only while the block stays put. The few bytes
    // emitted here do not make it grow; code that emits more should keep the entry number, as is
    // done with s.
    assign_variable_slot(l, r);
    int32_t s = routine_name_lookup(shared, r, &r->name_chain, 1, 1);
    // Setting the block and slot by hand makes this entry a common variable, so it gets no local
    // slot.
    name_entry_at(r, s)->block = block;
    name_entry_at(r, s)->slot = 0;
    // The two operands differ in kind: a local push holds the variable's slot, a common push the
    // number of its name entry, through which the block and slot are found.
    emit_half_operand(OP_PUSH_LOCAL, static_cast<uint16_t>(l->slot), r);
    emit_half_operand(OP_PUSH_COMMON, static_cast<uint16_t>(s), r);
    emit_opcode(OP_END, r);
    std::vector<std::string> lines;
    // Names can be shown here because the lister is given the routine; list_code gets only bytes
    // and has no name chain to search.
    list_routine_code(r, collect_line, &lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "     0  OP_PUSH_LOCAL            +0 LISTED_LOCAL");
    // The entry number depends on the layout of the name area, so it is taken from s and not
    // written out.
    EXPECT_EQ(lines[1], "     4  OP_PUSH_COMMON           entry " + std::to_string(s) +
                            " LISTED_SHARED (LISTED_BLOCK)");
    release_block(r, nullptr, MSG_CONTINUE);
}

}  // namespace
