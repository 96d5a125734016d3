// Code emission into a routine's block or a caller's fixed buffer.
#include "core/compiler/emit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/runtime/memory.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/runtime/structures.h"
#include "core/runtime/value_walker.h"
#include "core/compiler/routines.h"
#include "include/message_codes.h"

uint8_t position_pending = 0;
int32_t* constant_hash = nullptr;

namespace {
constexpr const char* CODE_BLOCK_TEXT = "program code";
}  // namespace

// ---------------------------------------------------------------------------
// Emission
// ---------------------------------------------------------------------------
int32_t emit_instruction(const uint8_t* image, int32_t length, int32_t copy_count,
                         RoutineHeader* routine) {
    // The pending source position goes out before code_length is read, because its record precedes
    // this instruction and would shift any offset computed earlier.
    if (position_pending) emit_position();
    int32_t alignment = opcode_alignment(image[0]);
    // Each pass recomputes offset, padding and limits from the routine header; after a successful
    // growth the loop starts over, so nothing derived from the old block is reused.
    for (;;) {
        int32_t offset = routine->code_length;
        // Bytes needed to reach the next multiple of the alignment. With offset 13 and alignment 4
        // the remainder is 1, so pad is 3 and the instruction starts at 16; an offset already
        // aligned gives 0.
        int32_t pad = offset % alignment ? alignment - offset % alignment : 0;
        int32_t end = offset + pad + length;
        bool fits;
        // Code compiled into a caller's buffer never grows: a limit of 0 there
        // is a buffer with no room left.
        if (routine->code == routine->block) {
            // The name area shares the block with the code, so its bytes must stay free behind the
            // new end. A routine without a block yet fails this test and goes to the growth path.
            fits = routine->code && end + routine->name_area_bytes <= routine->block_size;
            if (!fits) {
                // Doubling the larger of the two values makes room even when one instruction
                // exceeds the whole block: size 100 and length 300 ask for 600.
                int32_t new_size = 2 * std::max(routine->block_size, length);
                if (grow_routine_block(routine, new_size, CODE_BLOCK_TEXT, MSG_CONTINUE)) continue;
            }
        } else {
            fits = end <= routine->buffer_limit;
        }
        if (!fits) {
            // Control must not come back from here, since the writes below do no bounds check of
            // their own.
            raise_error(MC_CODE_AREA_FULL, MSG_ERROR);
        }
        uint8_t* code = routine->code;
        if (pad) {
            // The gap is filled with a pad opcode chosen for its size, followed by zeros: a pad of
            // 3 becomes one opcode byte and two zero bytes.
            code[offset] = pad_opcode_for_gap(pad);
            std::memset(code + offset + 1, 0, static_cast<size_t>(pad - 1));
            offset += pad;
        }
        // When copy_count is below length, the remaining bytes are left unset here although
        // code_length already counts them; the caller has to write them before the code is used.
        std::memcpy(code + offset, image, static_cast<size_t>(std::min(copy_count, length)));
        routine->code_length = offset + length;
        return offset;
    }
}

// ---------------------------------------------------------------------------
// Convenience forms
// ---------------------------------------------------------------------------
namespace {

int32_t fixed_length(uint8_t opcode) {
    // An invalid opcode, or one whose table length is 0, counts as a single byte.
    int32_t length = is_valid_opcode(opcode) ? opcode_table[opcode].length : 0;
    return length ? length : 1;
}

}  // namespace

int32_t emit_opcode(uint8_t opcode, RoutineHeader* routine) {
    // The rest of the image is zero, so operand bytes within the opcode's length are emitted as
    // zeros. The table length must not exceed these 8 bytes.
    uint8_t image[8] = {opcode};
    int32_t length = fixed_length(opcode);
    return emit_instruction(image, length, length, routine);
}

int32_t emit_byte_operand(uint8_t opcode, uint8_t value, RoutineHeader* routine) {
    uint8_t image[8] = {opcode, value};
    int32_t length = fixed_length(opcode);
    return emit_instruction(image, length, length, routine);
}

int32_t emit_half_operand(uint8_t opcode, uint16_t value, RoutineHeader* routine) {
    uint8_t image[8] = {opcode};
    set_code_u16(image, OPERAND_HALF, value);
    int32_t length = fixed_length(opcode);
    return emit_instruction(image, length, length, routine);
}

int32_t emit_word_operand(uint8_t opcode, int32_t value, RoutineHeader* routine) {
    uint8_t image[8] = {opcode};
    set_code_i32(image, OPERAND_WORD, value);
    return emit_instruction(image, 8, 8, routine);
}

int32_t emit_record_operand(uint8_t opcode, const void* record, RoutineHeader* routine) {
    uint8_t image[8] = {opcode};
    set_code_record(image, OPERAND_WORD, record);
    return emit_instruction(image, 8, 8, routine);
}

int32_t emit_subscript_instruction(uint8_t opcode, int32_t count, int32_t kinds,
                                   const void* record, RoutineHeader* routine) {
    uint8_t image[8] = {opcode, static_cast<uint8_t>(count)};
    set_code_i16(image, SUBSCRIPT_KINDS, static_cast<int16_t>(kinds));
    int32_t length = fixed_length(opcode);
    // Shorter forms have no record word, and the record argument is ignored for them.
    if (length >= 8) set_code_record(image, OPERAND_WORD, record);
    return emit_instruction(image, length, length, routine);
}

int32_t emit_concatenate(int32_t dimension, int32_t count, RoutineHeader* routine) {
    uint8_t image[3] = {OP_CONCATENATE, static_cast<uint8_t>(dimension),
                        static_cast<uint8_t>(count)};
    return emit_instruction(image, 3, 3, routine);
}

int32_t emit_push_constant(const VariableRecord* value, RoutineHeader* routine) {
    PushConstantInstruction image;
    // Clearing the whole image first makes padding and fields not set below reach the code as
    // zeros.
    std::memset(&image, 0, sizeof image);
    image.opcode = OP_PUSH_CONSTANT;
    image.record.type = value->type;
    // The source record's own flags are not carried over.
    image.record.flags = VAR_CONSTANT;
    image.record.value = value->value;
    return emit_instruction(reinterpret_cast<const uint8_t*>(&image), sizeof image, sizeof image,
                            routine);
}

int32_t emit_push_string(const char* text, int32_t length, int32_t copy, RoutineHeader* routine) {
    // A negative length becomes 0, and longer text is cut at STRING_MAX_LENGTH.
    length = std::clamp(length, 0, static_cast<int32_t>(STRING_MAX_LENGTH));
    uint8_t head[PUSH_STRING_TEXT] = {OP_PUSH_STRING, static_cast<uint8_t>(copy ? 1 : 0)};
    set_code_u16(head, PUSH_STRING_LENGTH, static_cast<uint16_t>(length));
    int32_t total = push_string_length(length);
    int32_t offset = emit_instruction(head, total, PUSH_STRING_TEXT, routine);
    // The address is taken from routine->code only after emission, because growing the block may
    // have replaced it.
    uint8_t* at = routine->code + offset + PUSH_STRING_TEXT;
    if (length > 0) std::memcpy(at, text, static_cast<size_t>(length));
    // Zeroes what the total length leaves beyond the text, bytes that emit_instruction did not
    // write.
    std::memset(at + length, 0, static_cast<size_t>(total - PUSH_STRING_TEXT - length));
    return offset;
}

int32_t emit_file_line(uint8_t opcode, int32_t line, int32_t next_record, const char* name,
                       int32_t name_length, RoutineHeader* routine) {
    // The length is stored in one byte, so a longer name is cut to 255 characters.
    name_length = std::clamp(name_length, 0, 255);
    uint8_t head[FILE_LINE_NAME] = {opcode};
    set_code_u16(head, FILE_LINE_LINE, static_cast<uint16_t>(line));
    set_code_i32(head, FILE_LINE_NEXT, next_record);
    head[FILE_LINE_NAME_LENGTH] = static_cast<uint8_t>(name_length);
    int32_t total = file_line_length(name_length);
    // Only the fixed head is copied here; name and zero fill follow through the returned offset,
    // as in emit_push_string.
    int32_t offset = emit_instruction(head, total, FILE_LINE_NAME, routine);
    uint8_t* at = routine->code + offset + FILE_LINE_NAME;
    if (name_length > 0) std::memcpy(at, name, static_cast<size_t>(name_length));
    std::memset(at + name_length, 0, static_cast<size_t>(total - FILE_LINE_NAME - name_length));
    return offset;
}

// ---------------------------------------------------------------------------
// Jumps
// ---------------------------------------------------------------------------
int32_t emit_jump(uint8_t opcode, int32_t displacement, RoutineHeader* routine) {
    // A forward jump can be emitted with a provisional displacement and pointed at its target
    // later by set_jump_target, using the offset returned here.
    return emit_word_operand(opcode, displacement, routine);
}

void set_jump_target(RoutineHeader* routine, int32_t offset, int32_t target) {
    // The displacement counts from the start of the jump instruction, not from its end: a jump at
    // 40 to 100 stores 60, one back to 16 stores -24. Being relative, it stays valid when the
    // block moves.
    set_code_i32(routine->code, offset + OPERAND_WORD, target - offset);
}

int32_t jump_target(const RoutineHeader* routine, int32_t offset) {
    return instruction_target(routine->code, offset);
}
