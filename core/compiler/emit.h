// Code emission: appending instructions to a routine's code with alignment
// padding and block growth, jump targets, and the relocation of string
// literals out of code that is about to be released or moved.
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
// and clears position_pending. The statement code generator provides it;
// until then a default only clears the flag.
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

// Moves the routine's code and name area into a new block of new_size
// bytes; false when the block cannot be allocated (reported by the
// allocator with what and action).
bool grow_routine_block(RoutineHeader* routine, int32_t new_size, const char* what,
                        int32_t action);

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

// ---------------------------------------------------------------------------
// Relocation of code strings
// ---------------------------------------------------------------------------

// The range of code whose string texts must be copied out: low bound the
// routine's block, high bound low bound + its own code length.
extern const uint8_t* relocation_low;
extern const uint8_t* relocation_high;

// Gives every live string whose text lies in the routine's code its own
// copy: every local of every frame, every common-block variable, every
// system variable's storage, and the values held by handles, widgets and
// heap variables, all reached through visit_value_holders.
void relocate_code_strings(RoutineHeader* routine);

// One variable (data null: its own value), or the value described by the
// variable's type and shape at data.
void relocate_variable_strings(VariableRecord* variable, void* data);

// n elements of a structure at data.
void relocate_structure_strings(const StructureDefinition* definition, void* data, int32_t n);

// relocate_variable_strings as a holder visitor (value_walker.h).
void relocate_holder_strings(VariableRecord* value, void* data, void* user);

// The same relocation over one kind of holder each. The handle tree and
// the widgets take part by providing visit_handle_holders and
// visit_widget_holders (value_walker.h), which relocate_code_strings walks.
void handle_relocate_strings();
void heap_relocate_strings();
void relocate_widget_value_strings();
void system_variable_relocate_strings();
