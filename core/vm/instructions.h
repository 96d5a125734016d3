// The internal code: opcodes, operand layouts, instruction lengths and the
// code listing.
//
// Code is a flat sequence of variable-length instructions. Byte 0 of each is
// its opcode (1..77); operands lie at fixed offsets from that byte: a u8 at
// +1 (and +2, +3), a u16 or i16 at +2, an i32 or a record word at +4, further
// words from +8. Every code displacement is an i32 counted from the first
// byte of the instruction that holds it. Record words (a SystemVariable,
// TagNameEntry, BuiltinEntry, RoutineHeader or Symbol) are 32-bit handles
// from the permanent-record registry (record_handle / record_at).
#pragma once

#include <cstdint>
#include <cstring>

#include "include/record_handles.h"
#include "include/types.h"

struct RoutineHeader;

// ---------------------------------------------------------------------------
// The instruction set, listed once in core/vm/instruction_set.def: the
// opcodes, their lengths and alignments, names, operand shapes, stack effects,
// control flow and descriptions below are all generated from that list.
// ---------------------------------------------------------------------------
enum Opcode : uint8_t {
#define INSTRUCTION(number, NAME, length, alignment, operands, pops, pushes, flow, text) \
    NAME = number,
#include "core/vm/instruction_set.def"
    OP_PAD_LAST = OP_PAD_7,   // OP_PAD + k is k + 1 bytes long, k = 0..6
};
constexpr int32_t OPCODE_FIRST = 1;
constexpr int32_t OPCODE_LAST = 77;
constexpr int32_t OPCODE_TABLE_SIZE = OPCODE_LAST + 1;

inline constexpr bool is_valid_opcode(int32_t opcode) {
    return opcode >= OPCODE_FIRST && opcode <= OPCODE_LAST;
}
inline constexpr bool is_pad_opcode(int32_t opcode) {
    return opcode >= OP_PAD && opcode <= OP_PAD_LAST;
}

// The pad instruction that fills a gap of 1..7 bytes exactly.
inline uint8_t pad_opcode_for_gap(int32_t gap) { return static_cast<uint8_t>(OP_PAD - 1 + gap); }

// What the operands of an instruction are (offsets from its first byte).
enum OperandShape : uint8_t {
    OPERANDS_NONE,              // none
    OPERANDS_LOCAL,             // +2 u16 byte offset of a local (slot x 24)
    OPERANDS_LOCAL_FAR,         // +4 i32 byte offset of a local
    OPERANDS_COMMON,            // +2 u16 distance of a NameEntry below the name-area top
    OPERANDS_COMMON_FAR,        // +4 i32 the same distance
    OPERANDS_PARAMETER,         // +1 u8 parameter number
    OPERANDS_SYSTEM_VARIABLE,   // +4 SystemVariable record word
    OPERANDS_SUBSCRIPTS,        // +1 u8 subscript count, +2 i16 subscript kinds
    OPERANDS_SUBSCRIPTS_SYSTEM_VARIABLE,   // as OPERANDS_SUBSCRIPTS, +4 SystemVariable
    OPERANDS_CONSTANT,          // +8 a complete VariableRecord
    OPERANDS_STRING,            // +1 u8 copy flag, +2 u16 length, +4 text and NUL
    OPERANDS_DEPTH,             // +1 u8 stack depth
    OPERANDS_JUMP,              // +4 i32 displacement to an instruction
    OPERANDS_LINE,              // +2 u16 source line
    OPERANDS_FOR,               // see ForInstruction
    OPERANDS_CONCATENATE,       // +1 u8 dimension kind, +2 u8 operand count
    OPERANDS_CALL,              // see CallInstruction
    OPERANDS_COUNT,             // +1 u8 count of values
    OPERANDS_TAG,               // +4 TagNameEntry record word, or 0 (a tag index on the stack)
    OPERANDS_TAG_SUBSCRIPTS,    // as OPERANDS_SUBSCRIPTS, +4 as OPERANDS_TAG
    OPERANDS_MAKE_STRUCTURE,    // see MakeStructureInstruction
    OPERANDS_CODE_ADDRESS,      // +4 i32 displacement to a constant record inside the code
    OPERANDS_IO_ERROR_TARGET,   // +4 i32 displacement to an instruction, 0 clears
    OPERANDS_PAD,               // filler bytes
    OPERANDS_FILE_LINE,         // see FileLineInstruction
};

// Where execution goes after an instruction.
enum ControlFlow : uint8_t {
    FLOW_NEXT,       // to the next instruction
    FLOW_JUMP,       // to the displacement's target only
    FLOW_BRANCH,     // to the next instruction or the displacement's target
    FLOW_CASE,       // as FLOW_BRANCH; the jump keeps the selector, so pops one entry fewer
    FLOW_LOOP_END,   // to the body of the loop whose FOR instruction is the target (just
                     // after that instruction) or to the next instruction
    FLOW_END,        // nowhere: the code ends, or the routine returns
    FLOW_RAISE,      // nowhere: the instruction always raises a message
};

// Pops or pushes that the instruction's operands decide.
constexpr int8_t STACK_VARIES = -1;

// ---------------------------------------------------------------------------
// The opcode table: per opcode, the alignment of the instruction start
// (1, 2, 4 or 8) and its fixed length in bytes; length 0 marks the six
// variable-length opcodes (OP_PUSH_STRING, OP_CALL, OP_END, OP_MAKE_STRUCTURE,
// OP_FILE_LINE, OP_FILE_LINE_BREAK). Entry 0 is unused (alignment 0).
// ---------------------------------------------------------------------------
struct OpcodeTableEntry {
    uint8_t alignment;
    uint8_t length;
};
typedef OpcodeTableEntry OpcodeTable[OPCODE_TABLE_SIZE];
inline constexpr OpcodeTable opcode_table = {
    {0, 0},
#define INSTRUCTION(number, NAME, length, alignment, operands, pops, pushes, flow, text) \
    {alignment, length},
#include "core/vm/instruction_set.def"
};

// The rest of what the list says of each opcode; entry 0 is unused.
struct InstructionInfo {
    const char* name;          // "OP_ADD"; the pads are all "OP_PAD"
    OperandShape operands;
    int8_t pops;               // or STACK_VARIES
    int8_t pushes;             // or STACK_VARIES
    ControlFlow flow;
    const char* description;
};
inline constexpr InstructionInfo instruction_info[OPCODE_TABLE_SIZE] = {
    {"?", OPERANDS_NONE, 0, 0, FLOW_RAISE, "never written"},
#define INSTRUCTION(number, NAME, length, alignment, operands, pops, pushes, flow, text) \
    {is_pad_opcode(number) ? "OP_PAD" : #NAME, OPERANDS_##operands, pops, pushes, FLOW_##flow, text},
#include "core/vm/instruction_set.def"
};

namespace instruction_set_checks {
// The list runs from 1 to OPCODE_LAST without gaps.
constexpr uint8_t listed_numbers[] = {
#define INSTRUCTION(number, NAME, length, alignment, operands, pops, pushes, flow, text) number,
#include "core/vm/instruction_set.def"
};
constexpr bool listed_in_order() {
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof listed_numbers); ++i)
        if (listed_numbers[i] != i + 1) return false;
    return sizeof listed_numbers == OPCODE_LAST;
}
static_assert(listed_in_order(), "instruction_set.def must list opcodes 1..77 in order");
}  // namespace instruction_set_checks

inline constexpr int32_t opcode_alignment(int32_t opcode) {
    return is_valid_opcode(opcode) ? opcode_table[opcode].alignment : 1;
}

// The length of an instruction whose opcode has a fixed length; naming a
// variable-length opcode does not compile.
template <int32_t OPCODE>
inline constexpr int32_t opcode_length = [] {
    static_assert(is_valid_opcode(OPCODE) && opcode_table[OPCODE].length != 0,
                  "the opcode has no fixed length");
    return int32_t{opcode_table[OPCODE].length};
}();

// The printable name of an opcode ("OP_ADD"); "?" outside 1..77.
const char* opcode_name(int32_t opcode);

// The one-line description of an opcode from the list.
inline constexpr const char* opcode_description(int32_t opcode) {
    return is_valid_opcode(opcode) ? instruction_info[opcode].description : "?";
}

// Statement markers: OP_LINE, OP_FILE_LINE and their breakpoint forms.
inline constexpr bool is_statement_marker(int32_t opcode) {
    return is_valid_opcode(opcode) && (instruction_info[opcode].operands == OPERANDS_LINE ||
                                       instruction_info[opcode].operands == OPERANDS_FILE_LINE);
}

// ---------------------------------------------------------------------------
// Call flags (the i32 at +4 of OP_CALL; also written into save files)
// ---------------------------------------------------------------------------
enum CallFlags : int32_t {
    CALL_QUALIFIED = 0x01,   // every non-method call; a method name qualified by a class
    CALL_METHOD = 0x02,      // a method call on the object in argument 0
    CALL_FUNCTION = 0x04,    // the result is pushed
    CALL_NATIVE = 0x08,      // the cached routine is a BuiltinEntry
    CALL_LIFECYCLE = 0x10,   // with CALL_METHOD: legal only inside a lifecycle method
};

// ---------------------------------------------------------------------------
// Subscript kinds: two bits per subscript, the LAST subscript in bits 0-1.
// ---------------------------------------------------------------------------
enum SubscriptKind : int32_t {
    SUBSCRIPT_INDEX = 0,   // one operand: an index value or an index array
    SUBSCRIPT_ALL = 1,     // no operand: the whole dimension
    SUBSCRIPT_RANGE = 2,   // two operands: lower then upper bound
    SUBSCRIPT_FROM = 3,    // one operand: lower bound to the end of the dimension
};
constexpr int32_t MAX_SUBSCRIPTS = 8;

// The kind of subscript i (0 = the first written) of a list of count subscripts.
inline SubscriptKind subscript_kind(int32_t kinds, int32_t count, int32_t i) {
    return static_cast<SubscriptKind>((static_cast<uint32_t>(kinds) >> (2 * (count - 1 - i))) & 3u);
}

// ---------------------------------------------------------------------------
// Operand access. Code is a byte array; operands are read and written
// through these so that no alignment or aliasing assumption is made.
// ---------------------------------------------------------------------------
inline uint8_t code_u8(const uint8_t* code, int32_t offset) { return code[offset]; }
inline uint16_t code_u16(const uint8_t* code, int32_t offset) {
    uint16_t v;
    std::memcpy(&v, code + offset, sizeof v);
    return v;
}
inline int16_t code_i16(const uint8_t* code, int32_t offset) {
    int16_t v;
    std::memcpy(&v, code + offset, sizeof v);
    return v;
}
inline int32_t code_i32(const uint8_t* code, int32_t offset) {
    int32_t v;
    std::memcpy(&v, code + offset, sizeof v);
    return v;
}
inline uint32_t code_u32(const uint8_t* code, int32_t offset) {
    uint32_t v;
    std::memcpy(&v, code + offset, sizeof v);
    return v;
}
inline void set_code_u8(uint8_t* code, int32_t offset, uint8_t v) { code[offset] = v; }
inline void set_code_u16(uint8_t* code, int32_t offset, uint16_t v) {
    std::memcpy(code + offset, &v, sizeof v);
}
inline void set_code_i16(uint8_t* code, int32_t offset, int16_t v) {
    std::memcpy(code + offset, &v, sizeof v);
}
inline void set_code_i32(uint8_t* code, int32_t offset, int32_t v) {
    std::memcpy(code + offset, &v, sizeof v);
}
inline void set_code_u32(uint8_t* code, int32_t offset, uint32_t v) {
    std::memcpy(code + offset, &v, sizeof v);
}

// A record word: the record whose handle is stored at offset (null for 0).
template <typename T> inline T* code_record(const uint8_t* code, int32_t offset) {
    return record_as<T>(code_u32(code, offset));
}
inline void set_code_record(uint8_t* code, int32_t offset, const void* record) {
    set_code_u32(code, offset, record_handle(record));
}

// Operand offsets shared by many instructions.
constexpr int32_t OPERAND_BYTE = 1;      // u8 (count, depth, parameter number, flag)
constexpr int32_t OPERAND_HALF = 2;      // u16 / i16 (local offset, line, kinds, length)
constexpr int32_t OPERAND_WORD = 4;      // i32 or record word
constexpr int32_t OPERAND_SECOND_WORD = 8;

// Code displacement of the instruction at offset (its i32 at +4).
inline int32_t instruction_displacement(const uint8_t* code, int32_t offset) {
    return code_i32(code, offset + OPERAND_WORD);
}
inline int32_t instruction_target(const uint8_t* code, int32_t offset) {
    return offset + instruction_displacement(code, offset);
}

// ---------------------------------------------------------------------------
// Layouts of the larger instructions. These structs mirror the byte layout
// exactly; build an image in one and copy it into the code (or memcpy the
// code out into one). Offsets are checked below.
// ---------------------------------------------------------------------------

// OP_PUSH_CONSTANT (32 bytes, 8-aligned): the record is pushed in place.
struct PushConstantInstruction {
    uint8_t opcode;
    uint8_t spare[7];
    VariableRecord record;   // TypeCode at +8, flags at +9, value from +16
};
static_assert(sizeof(PushConstantInstruction) == opcode_length<OP_PUSH_CONSTANT>);
static_assert(offsetof(PushConstantInstruction, record) == 8);
constexpr int32_t PUSH_CONSTANT_RECORD = 8;

// OP_PUSH_STRING: +1 copy flag, +2 u16 length, text and NUL from +4.
constexpr int32_t PUSH_STRING_COPY = 1;
constexpr int32_t PUSH_STRING_LENGTH = 2;
constexpr int32_t PUSH_STRING_TEXT = 4;
inline int32_t push_string_length(int32_t text_length) { return (text_length + 7) & ~1; }

// OP_FOR (32 bytes) and OP_FOR_STEP (48 bytes), 8-aligned.
struct ForInstruction {
    uint8_t opcode;
    uint8_t local_variable;     // cache: 1 when the loop variable is a local
    uint8_t variable_type;      // cache: the loop variable's TypeCode
    uint8_t spare;
    int32_t end_displacement;   // to the loop's OP_END_FOR / OP_END_FOR_STEP
    int32_t previous_for;       // code offset of the routine's previous FOR, 0 for the first
    uint32_t variable_location; // cache: local byte offset, or the variable's record handle
    uint8_t limit[16];          // cache: the limit in the loop variable's type
    uint8_t step[16];           // cache, OP_FOR_STEP only: the step
};
static_assert(offsetof(ForInstruction, local_variable) == 1);
static_assert(offsetof(ForInstruction, variable_type) == 2);
static_assert(offsetof(ForInstruction, end_displacement) == 4);
static_assert(offsetof(ForInstruction, previous_for) == 8);
static_assert(offsetof(ForInstruction, variable_location) == 12);
static_assert(offsetof(ForInstruction, limit) == 16);
static_assert(offsetof(ForInstruction, step) == 32);
static_assert(sizeof(ForInstruction) == 48);
constexpr int32_t FOR_LENGTH = opcode_length<OP_FOR>;
constexpr int32_t FOR_STEP_LENGTH = opcode_length<OP_FOR_STEP>;
static_assert(FOR_STEP_LENGTH == sizeof(ForInstruction));
constexpr int32_t FOR_LOCAL_FLAG = 1;
constexpr int32_t FOR_VARIABLE_TYPE = 2;
constexpr int32_t FOR_END_DISPLACEMENT = 4;
constexpr int32_t FOR_PREVIOUS = 8;
constexpr int32_t FOR_LOCATION = 12;
constexpr int32_t FOR_LIMIT = 16;
constexpr int32_t FOR_STEP_VALUE = 32;
// Loop-cache units (16 bytes each) of one FOR instruction.
inline int32_t for_cache_units(int32_t opcode) { return opcode == OP_FOR_STEP ? 3 : 2; }

// OP_CALL head (16 bytes, 4-aligned), followed by tail_length bytes of tail:
// one argument-order byte per argument, then the keyword-name list.
struct CallInstruction {
    uint8_t opcode;
    uint8_t argument_count;
    uint16_t spare1;
    int32_t flags;           // CallFlags
    int16_t tail_length;
    uint16_t spare2;
    uint32_t routine;        // BuiltinEntry (CALL_NATIVE), method Symbol (CALL_METHOD),
                             // RoutineHeader, or 0 (the routine is named by argument 0)
};
static_assert(sizeof(CallInstruction) == 16);
static_assert(offsetof(CallInstruction, argument_count) == 1);
static_assert(offsetof(CallInstruction, flags) == 4);
static_assert(offsetof(CallInstruction, tail_length) == 8);
static_assert(offsetof(CallInstruction, routine) == 12);
constexpr int32_t CALL_HEAD_LENGTH = 16;
constexpr int32_t CALL_ARGUMENT_COUNT = 1;
constexpr int32_t CALL_FLAGS = 4;
constexpr int32_t CALL_TAIL_LENGTH = 8;
constexpr int32_t CALL_ROUTINE = 12;
constexpr int32_t CALL_TAIL = 16;
// The keyword-name list inside the tail of the call at offset (null when
// the call has no tail).
inline const char* call_keyword_list(const uint8_t* code, int32_t offset) {
    return code_i16(code, offset + CALL_TAIL_LENGTH) == 0
               ? nullptr
               : reinterpret_cast<const char*>(code + offset + CALL_TAIL +
                                               code_u8(code, offset + CALL_ARGUMENT_COUNT));
}

// OP_MAKE_STRUCTURE (4-aligned): +1 count k of words from +8, +2 flags
// (MAKE_STRUCTURE_CLASS: the first word names the class), +3 number of
// values, +4 structure name Symbol or 0, then k words: TagNameEntry records,
// or MAKE_STRUCTURE_INHERIT for an inheritance item.
struct MakeStructureInstruction {
    uint8_t opcode;
    uint8_t word_count;
    uint8_t flags;
    uint8_t value_count;
    uint32_t name;
};
static_assert(sizeof(MakeStructureInstruction) == 8);
constexpr int32_t MAKE_STRUCTURE_WORD_COUNT = 1;
constexpr int32_t MAKE_STRUCTURE_FLAGS = 2;
constexpr int32_t MAKE_STRUCTURE_VALUE_COUNT = 3;
constexpr int32_t MAKE_STRUCTURE_NAME = 4;
constexpr int32_t MAKE_STRUCTURE_WORDS = 8;
constexpr uint8_t MAKE_STRUCTURE_CLASS = 1;
// The word of an inheritance item. The record registry never gives out
// handle 1, so this word cannot be taken for a TagNameEntry.
constexpr uint32_t MAKE_STRUCTURE_INHERIT = 1;
inline int32_t make_structure_length(int32_t word_count) { return 8 + 4 * word_count; }

// OP_FILE_LINE / OP_FILE_LINE_BREAK (4-aligned): +2 u16 line, +4 i32 code
// offset of the next file record of the routine's circular chain, +8 u8 name
// length, +9 the file name and NUL.
struct FileLineInstruction {
    uint8_t opcode;
    uint8_t spare;
    uint16_t line;
    int32_t next_record;
    uint8_t name_length;
    char name[3];            // the name runs on beyond the struct
};
static_assert(offsetof(FileLineInstruction, line) == 2);
static_assert(offsetof(FileLineInstruction, next_record) == 4);
static_assert(offsetof(FileLineInstruction, name_length) == 8);
static_assert(offsetof(FileLineInstruction, name) == 9);
constexpr int32_t FILE_LINE_LINE = 2;
constexpr int32_t FILE_LINE_NEXT = 4;
constexpr int32_t FILE_LINE_NAME_LENGTH = 8;
constexpr int32_t FILE_LINE_NAME = 9;
inline int32_t file_line_length(int32_t name_length) { return (name_length + 13) & ~1; }

// OP_CONCATENATE: +1 u8 dimension kind, +2 u8 operand count.
constexpr int32_t CONCATENATE_DIMENSION = 1;
constexpr int32_t CONCATENATE_COUNT = 2;

// Subscripted instructions (operand shapes OPERANDS_SUBSCRIPTS,
// OPERANDS_SUBSCRIPTS_SYSTEM_VARIABLE and OPERANDS_TAG_SUBSCRIPTS): +1 count,
// +2 kinds, +4 record word for the forms that carry one.
constexpr int32_t SUBSCRIPT_COUNT = 1;
constexpr int32_t SUBSCRIPT_KINDS = 2;

// ---------------------------------------------------------------------------
// Instruction lengths and the walk
// ---------------------------------------------------------------------------

// The length in bytes of the instruction at the start of instruction
// (OP_END counts 1); 0 for opcode 0 or above 77.
int32_t instruction_length(const uint8_t* instruction);

// The number of operand-stack entries that count subscripts of the given
// kinds take (an index or a lower bound one each, a range two, "*" none).
int32_t subscript_operand_count(int32_t count, int32_t kinds);

// The operand-stack effect of the instruction at the start of instruction:
// how many entries it consumes (all of which must be there) and how many it
// leaves, on the way to the next instruction. For the opcodes whose list
// entry says STACK_VARIES it is read from the operands; OP_RETURN consumes the
// result of a function (in_function) and nothing in a procedure. OP_CASE_TEST
// is given for its fall-through: its jump consumes one entry fewer. A bad
// opcode gives {0, 0}.
struct StackEffect {
    int32_t pops;
    int32_t pushes;
};
StackEffect instruction_stack_effect(const uint8_t* instruction, bool in_function);

// The offset of the instruction after the one at offset in the routine's
// code; 0 after OP_END. Opcode 0 or above 77: internal error MC_INTERNAL_ERROR (action
// continue) naming the place, and 0.
int32_t next_instruction_offset(const RoutineHeader* routine, int32_t offset);

// The same walk over a bare code block.
int32_t next_code_offset(const uint8_t* code, int32_t offset);

// ---------------------------------------------------------------------------
// Code listing: one line per instruction (offset, opcode name, operands),
// handed to output without a newline. Stops after OP_END, at the end of
// the length, or at a bad opcode or an instruction that runs past the end (each
// gets a line of its own).
// ---------------------------------------------------------------------------
typedef void (*ListingOutput)(const char* line, void* user);

void list_code(const uint8_t* code, int32_t length, ListingOutput output, void* user);
void list_routine_code(const RoutineHeader* routine, ListingOutput output, void* user);
// Writes the listing line of the instruction at offset into buffer; the
// result is the length of the instruction (0 for a bad opcode).
int32_t format_instruction(const uint8_t* code, int32_t offset, char* buffer, int32_t size);
