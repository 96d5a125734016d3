// Code emission: appending instructions to a routine's code with alignment
// padding and block growth, and jump targets. (String literals are moved
// out of code about to be released by core/runtime/code_strings.h.)
#pragma once

#include <cstdint>

#include "core/vm/instructions.h"
#include "include/types.h"

struct RoutineHeader;
struct StructureDefinition;

// ---------------------------------------------------------------------------
// Emitter state
// ---------------------------------------------------------------------------

// Set at the start of every statement: emit_instruction emits the source
// position first while it is set.
extern uint8_t position_pending;

// The constant hash of the routine being compiled from a source file (1024
// words: 0 or the code offset of an inline constant record); null when
// compiling command lines.
constexpr int32_t CONSTANT_HASH_SIZE = 1024;
extern int32_t* constant_hash;

// Emits the source-position record of the statement about to be compiled
// and clears position_pending (defined with the statement code generator,
// core/compiler/codegen_statements.cpp).
void emit_position();

// ---------------------------------------------------------------------------
// Emission
// ---------------------------------------------------------------------------

// Appends an instruction of length bytes to the routine's code, copying
// copy_count bytes of image (the caller fills the rest through the returned
// offset); pads first to the opcode's alignment, grows the routine's block
// as needed. Returns the code offset of the new instruction. A block that
// cannot grow or a full fixed buffer: message MC_CODE_AREA_FULL, unwinding.
int32_t emit_instruction(const uint8_t* image, int32_t length, int32_t copy_count,
                         RoutineHeader* routine);

// Convenience forms for the common shapes; each returns the code offset.
int32_t emit_opcode(uint8_t opcode, RoutineHeader* routine);                  // one byte
int32_t emit_byte_operand(uint8_t opcode, uint8_t value, RoutineHeader* routine);   // +1
int32_t emit_half_operand(uint8_t opcode, uint16_t value, RoutineHeader* routine);  // +2
int32_t emit_word_operand(uint8_t opcode, int32_t value, RoutineHeader* routine);   // +4
int32_t emit_record_operand(uint8_t opcode, const void* record, RoutineHeader* routine);
// Subscripted forms: count at +1, kinds at +2, and the record word at +4
// for the 8-byte forms (OP_SUBSCRIPT_READ_SYSVAR, OP_SUBSCRIPT_STORE_SYSVAR,
// OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED, OP_TAG_NEXT, OP_TAG_NEXT_SUBSCRIPTED).
int32_t emit_subscript_instruction(uint8_t opcode, int32_t count, int32_t kinds,
                                   const void* record, RoutineHeader* routine);
int32_t emit_concatenate(int32_t dimension, int32_t count, RoutineHeader* routine);
// OP_PUSH_CONSTANT of a complete record (flagged constant here).
int32_t emit_push_constant(const VariableRecord* value, RoutineHeader* routine);
int32_t emit_push_string(const char* text, int32_t length, int32_t copy,
                         RoutineHeader* routine);
int32_t emit_file_line(uint8_t opcode, int32_t line, int32_t next_record, const char* name,
                       int32_t name_length, RoutineHeader* routine);

// ---------------------------------------------------------------------------
// Jump targets
// ---------------------------------------------------------------------------

// Emits a jump-shaped instruction (operand shape OPERANDS_JUMP,
// OPERANDS_CODE_ADDRESS or OPERANDS_IO_ERROR_TARGET) whose i32 at +4 holds
// displacement.
int32_t emit_jump(uint8_t opcode, int32_t displacement, RoutineHeader* routine);
// Points the displacement of the instruction at offset to target (a code
// offset): displacement = target - offset.
void set_jump_target(RoutineHeader* routine, int32_t offset, int32_t target);
// The code offset the instruction at offset jumps to.
int32_t jump_target(const RoutineHeader* routine, int32_t offset);
