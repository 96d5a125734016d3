// Instruction lengths and stack effects, the instruction walk and the code
// listing. The opcode table and the names come from instruction_set.def.
#include "core/vm/instructions.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "include/builtin.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/structures.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"

// Decodes the byte code of routines: how long each instruction is, what it pops and pushes, where
// the next one starts, and how it reads as a line of text. The length comes from the opcode table
// or, where the table holds 0, from a size stored in the instruction itself. Both the walk and the
// listing step by that length, so an opcode without a known length stops either of them. The
// listing builds each line in a caller's buffer through a bounded appender, and looks up names of
// locals and common entries only when it was given the routine.
const char* opcode_name(int32_t opcode) {
    return is_valid_opcode(opcode) ? instruction_info[opcode].name : "?";
}

// Returns 0 for an invalid opcode, and also for a valid one whose table length is 0 and which has
// no case below. Callers take 0 as undecodable and must not advance by it.
int32_t instruction_length(const uint8_t* instruction) {
    int32_t opcode = instruction[0];
    if (!is_valid_opcode(opcode)) return 0;
    int32_t length = opcode_table[opcode].length;
    // A nonzero table length is final; 0 marks a length that has to be worked out from the
    // operands.
    if (length != 0) return length;
    switch (opcode) {
    case OP_PUSH_STRING:
        return push_string_length(code_u16(instruction, PUSH_STRING_LENGTH));
    case OP_CALL:
        return CALL_HEAD_LENGTH + code_i16(instruction, CALL_TAIL_LENGTH);
    case OP_MAKE_STRUCTURE:
        return make_structure_length(code_u8(instruction, MAKE_STRUCTURE_WORD_COUNT));
    case OP_FILE_LINE:
    case OP_FILE_LINE_BREAK:
        return file_line_length(code_u8(instruction, FILE_LINE_NAME_LENGTH));
    case OP_END:
        return 1;
    default:
        return 0;
    }
}

// Counts the stack entries a subscript list takes: none for a whole dimension, two for a range,
// one for every other kind. A list of index, whole dimension and range gives 1 + 0 + 2 = 3.
int32_t subscript_operand_count(int32_t count, int32_t kinds) {
    int32_t operands = 0;
    for (int32_t i = 0; i < count; ++i) {
        switch (subscript_kind(kinds, count, i)) {
        case SUBSCRIPT_ALL: break;
        case SUBSCRIPT_RANGE: operands += 2; break;
        default: operands += 1; break;
        }
    }
    return operands;
}

// Starts from the table's pops and pushes and works out from the operands only what the table
// marks STACK_VARIES. in_function matters only to OP_RETURN, which pops a result in a function and
// nothing otherwise. An invalid opcode yields no effect at all.
StackEffect instruction_stack_effect(const uint8_t* instruction, bool in_function) {
    const int32_t opcode = instruction[0];
    if (!is_valid_opcode(opcode)) return {0, 0};
    const InstructionInfo& info = instruction_info[opcode];
    StackEffect effect{info.pops, info.pushes};
    // When just one side varies the other keeps its table value, which is why most cases below set
    // pops alone.
    if (effect.pops != STACK_VARIES && effect.pushes != STACK_VARIES) return effect;
    const int32_t byte = code_u8(instruction, OPERAND_BYTE);
    auto subscripts = [&] {
        return subscript_operand_count(code_u8(instruction, SUBSCRIPT_COUNT),
                                       code_i16(instruction, SUBSCRIPT_KINDS));
    };
    switch (opcode) {
    case OP_SUBSCRIPT_READ:
    case OP_TAG_BEGIN_SUBSCRIPTED: effect.pops = 1 + subscripts(); break;   // and the target
    case OP_SUBSCRIPT_STORE: effect.pops = 2 + subscripts(); break;         // target and value
    case OP_SUBSCRIPT_READ_SYSVAR:
    case OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED: effect.pops = subscripts(); break;
    case OP_SUBSCRIPT_STORE_SYSVAR: effect.pops = 1 + subscripts(); break;  // and the value
    // Depth stays the same: an operand of 2 takes three entries and puts three back.
    case OP_ROTATE: effect = {byte + 1, byte + 1}; break;
    // Net growth of one entry: an operand of 2 takes three entries and leaves four.
    case OP_COPY_INSERT: effect = {byte + 1, byte + 2}; break;
    case OP_CONCATENATE: effect.pops = code_u8(instruction, CONCATENATE_COUNT); break;
    case OP_CALL:
        effect.pops = code_u8(instruction, CALL_ARGUMENT_COUNT);
        // Only a call flagged as a function leaves a result on the stack; a procedure call just
        // consumes its arguments.
        effect.pushes = (code_i32(instruction, CALL_FLAGS) & CALL_FUNCTION) ? 1 : 0;
        break;
    case OP_STOP: effect.pops = byte; break;
    case OP_TAG_NEXT:
    case OP_TAG_NEXT_SUBSCRIPTED:
        // A null tag word: the tag index lies below the subscripts.
        effect.pops = code_u32(instruction, OPERAND_WORD) == 0 ? 1 : 0;
        // The index, when present, adds to the subscripts: a null tag word with one range
        // subscript pops 1 + 2 = 3.
        if (opcode == OP_TAG_NEXT_SUBSCRIPTED) effect.pops += subscripts();
        break;
    case OP_RETURN: effect.pops = in_function ? 1 : 0; break;
    case OP_MAKE_STRUCTURE: effect.pops = code_u8(instruction, MAKE_STRUCTURE_VALUE_COUNT); break;
    // An opcode the table marks as varying but without a case here leaves with STACK_VARIES still
    // in its effect, so a new one of that sort needs its own case.
    default: break;
    }
    return effect;
}

namespace {

// Gives the offset after the instruction at offset, or 0 at OP_END and at an undecodable opcode;
// the latter also raises an internal error message. 0 can serve as the stop value because a step
// forward from any offset lands above it. routine is used only to name the place in that message.
int32_t walk_one(const uint8_t* code, int32_t offset, const RoutineHeader* routine) {
    int32_t opcode = code[offset];
    if (opcode == OP_END) return 0;
    int32_t length = instruction_length(code + offset);
    if (length == 0) {
        char place[160];
        std::snprintf(place, sizeof place, "opcode %d at code offset %d of %s", opcode, offset,
                      routine && routine->name ? routine->name->text : "the code");
        raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, place);
        return 0;
    }
    return offset + length;
}

}  // namespace

int32_t next_instruction_offset(const RoutineHeader* routine, int32_t offset) {
    return walk_one(routine->code, offset, routine);
}

int32_t next_code_offset(const uint8_t* code, int32_t offset) {
    return walk_one(code, offset, nullptr);
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------
namespace {

// Text being built in a caller's buffer. used counts the characters written without the
// terminating null, and stays at most size - 1 so that the null always fits.
struct Appender {
    char* buffer;
    int32_t size;
    int32_t used;
};

__attribute__((format(printf, 2, 3))) void append(Appender* a, const char* format, ...) {
    // Once the buffer is full, or when its size is 0, further text is dropped without touching
    // memory.
    if (a->used >= a->size - 1) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(a->buffer + a->used, static_cast<size_t>(a->size - a->used), format,
                           args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote, so the sum is clamped: with size
    // 10 and used 6, an 8-character piece would give 14 but used becomes 9.
    if (n > 0) a->used = std::min(a->size - 1, a->used + n);
}

// Carries the record being looked for into the dictionary visit and its name back out; name stays
// null when no entry matches.
struct SystemVariableSearch {
    const void* record;
    const char* name;
};

// The dictionary is keyed by name while the instruction holds the record, so the name is found by
// comparing record addresses entry by entry. The answer is 1 for a mismatch and 0 on the match.
int32_t find_system_variable_name(const void* key, void* value, void* user) {
    auto* search = static_cast<SystemVariableSearch*>(user);
    if (value != search->record) return 1;
    search->name = static_cast<const Symbol*>(key)->text;
    return 0;
}

// Falls back to printing the raw handle when it leads to no record, the dictionary does not exist
// yet, or no entry holds that record.
void append_system_variable(Appender* a, const uint8_t* code, int32_t offset) {
    uint32_t handle = code_u32(code, offset + OPERAND_WORD);
    SystemVariableSearch search{record_at(handle), nullptr};
    if (search.record && system_variables)
        dictionary_visit(system_variables, &search, find_system_variable_name);
    if (search.name)
        append(a, " %s", search.name);
    else
        append(a, " sysvar #%u", handle);
}

void append_kinds(Appender* a, int32_t count, int32_t kinds) {
    // Indexed directly by the value of subscript_kind, so the order of the letters must follow the
    // numbering of the kinds.
    static const char kind_letters[4] = {'i', '*', 'r', 'f'};
    append(a, " n=%d [", count);
    // The list stops at MAX_SUBSCRIPTS even if the encoded count is larger, while n= still shows
    // the count as encoded.
    for (int32_t i = 0; i < count && i < MAX_SUBSCRIPTS; ++i)
        append(a, "%s%c", i ? "," : "", kind_letters[subscript_kind(kinds, count, i)]);
    append(a, "]");
}

void append_subscripts(Appender* a, const uint8_t* code, int32_t offset) {
    append_kinds(a, code_u8(code, offset + SUBSCRIPT_COUNT), code_i16(code, offset + SUBSCRIPT_KINDS));
}

// Displacements count from the start of the jump instruction, not from the one after it: -12 at
// offset 40 prints as " -12 -> 28".
void append_jump(Appender* a, const uint8_t* code, int32_t offset) {
    int32_t displacement = instruction_displacement(code, offset);
    append(a, " %+d -> %d", displacement, offset + displacement);
}

void append_quoted(Appender* a, const char* text, int32_t length) {
    append(a, " \"");
    for (int32_t i = 0; i < length; ++i) {
        // Through a signed char a byte such as 0xe9 would be negative and print as \xffffffe9;
        // unsigned, it prints as \xe9.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\')
            append(a, "\\%c", c);
        else if (c < 32 || c > 126)
            append(a, "\\x%02x", c);
        else
            append(a, "%c", c);
    }
    append(a, "\"");
}

void append_constant(Appender* a, const uint8_t* code, int32_t offset) {
    VariableRecord record;
    // Copied out rather than read in place, since a record embedded in the code bytes need not be
    // aligned for its type.
    std::memcpy(&record, code + offset + PUSH_CONSTANT_RECORD, sizeof record);
    switch (record.type) {
    case TYPE_BYTE: append(a, " byte %u", record.value.byte_value); break;
    case TYPE_INT16: append(a, " int16 %d", record.value.int16_value); break;
    case TYPE_INT32: append(a, " int32 %d", record.value.int32_value); break;
    // Nine significant digits for a float and seventeen for a double are enough to read the same
    // value back.
    case TYPE_FLOAT: append(a, " float %.9g", static_cast<double>(record.value.float_value)); break;
    case TYPE_DOUBLE: append(a, " double %.17g", record.value.double_value); break;
    default: append(a, " type %d", record.type); break;
    }
    // VAR_CONSTANT is the expected state of a constant, so flags are printed only when they
    // differ.
    if (record.flags != VAR_CONSTANT) append(a, " flags 0x%02x", record.flags);
}

// Prints the callee, argument count and flags, then the tail when there is one. The tail holds one
// order byte per argument, followed by null-terminated keyword names.
void append_call(Appender* a, const uint8_t* code, int32_t offset) {
    int32_t count = code_u8(code, offset + CALL_ARGUMENT_COUNT);
    int32_t flags = code_i32(code, offset + CALL_FLAGS);
    int32_t tail = code_i16(code, offset + CALL_TAIL_LENGTH);
    uint32_t handle = code_u32(code, offset + CALL_ROUTINE);
    void* record = record_at(handle);
    const char* name = nullptr;
    if (record) {
        // The flags decide what the handle's record is: a BuiltinEntry for native calls, a Symbol
        // for methods, otherwise a RoutineHeader. Casting by the wrong flag would read the name
        // from an unrelated field; native is tested first.
        if (flags & CALL_NATIVE)
            name = static_cast<const BuiltinEntry*>(record)->name;
        else if (flags & CALL_METHOD)
            name = static_cast<const Symbol*>(record)->text;
        else if (static_cast<const RoutineHeader*>(record)->name)
            name = static_cast<const RoutineHeader*>(record)->name->text;
    }
    // A null handle prints "(by name)"; a handle that is set but yields no name prints "?".
    append(a, " %s args=%d", name ? name : (handle ? "?" : "(by name)"), count);
    // Position is the bit number, so this order must match the CALL_ flag values: flags of 6 print
    // as "method|function".
    static const char* const flag_names[5] = {"qualified", "method", "function", "native",
                                              "lifecycle"};
    append(a, " flags=");
    bool any = false;
    for (int bit = 0; bit < 5; ++bit) {
        if (flags & (1 << bit)) {
            append(a, "%s%s", any ? "|" : "", flag_names[bit]);
            any = true;
        }
    }
    if (!any) append(a, "0");
    if (tail == 0) return;
    append(a, " order=");
    for (int32_t i = 0; i < count; ++i)
        append(a, "%s%u", i ? "," : "", code_u8(code, offset + CALL_TAIL + i));
    append(a, " keywords=");
    const char* names = reinterpret_cast<const char*>(code + offset + CALL_TAIL + count);
    const char* end = reinterpret_cast<const char*>(code + offset + CALL_TAIL + tail);
    // Two arguments with names AB and C make a tail of 2 + 3 + 2 = 7 bytes. The end test covers a
    // tail that holds fewer names than arguments.
    for (int32_t i = 0; i < count && names < end; ++i) {
        append(a, "%s%s", i ? "," : "", names);
        names += std::strlen(names) + 1;
    }
}

void append_make_structure(Appender* a, const uint8_t* code, int32_t offset) {
    int32_t words = code_u8(code, offset + MAKE_STRUCTURE_WORD_COUNT);
    int32_t flags = code_u8(code, offset + MAKE_STRUCTURE_FLAGS);
    int32_t values = code_u8(code, offset + MAKE_STRUCTURE_VALUE_COUNT);
    const Symbol* name = code_record<Symbol>(code, offset + MAKE_STRUCTURE_NAME);
    append(a, " %s values=%d", name ? name->text : "(anonymous)", values);
    for (int32_t i = 0; i < words; ++i) {
        int32_t at = offset + MAKE_STRUCTURE_WORDS + 4 * i;
        uint32_t word = code_u32(code, at);
        // Only the first word can be the class, and only under the class flag; this is tested
        // first, so that word is never taken for a tag or an inherit marker.
        if (i == 0 && (flags & MAKE_STRUCTURE_CLASS)) {
            const Symbol* class_name = record_as<Symbol>(word);
            append(a, " class=%s", class_name ? class_name->text : "?");
        } else if (word == MAKE_STRUCTURE_INHERIT) {
            append(a, " inherits");
        } else {
            const TagNameEntry* tag = record_as<TagNameEntry>(word);
            append(a, " %s", tag && tag->name ? tag->name->text : "?");
        }
    }
}

// The name of the local at byte offset slot of the routine, or null.
const char* local_name(const RoutineHeader* routine, int32_t slot) {
    // Without a name area there is no chain to follow. Chain links are offsets into that area, and
    // 0 ends the chain.
    if (!routine || !routine->area_top) return nullptr;
    for (int32_t at = routine->name_chain; at != 0;) {
        const NameEntry* entry = name_entry_at(routine, at);
        // Entries that belong to a common block are passed over, so a slot number they hold cannot
        // be mistaken for a local's.
        if (!entry->block && entry->slot == slot) return entry->name ? entry->name->text : nullptr;
        at = entry->next;
    }
    return nullptr;
}

void append_local(Appender* a, const RoutineHeader* routine, int32_t slot) {
    append(a, " +%d", slot);
    if (const char* name = local_name(routine, slot)) append(a, " %s", name);
}

void append_common(Appender* a, const RoutineHeader* routine, int32_t entry_offset) {
    append(a, " entry %d", entry_offset);
    // The offset comes from the code, so it is checked to lie from 1 to name_area_bytes before an
    // entry is looked up; otherwise only the number is shown.
    if (!routine || !routine->area_top || entry_offset <= 0 ||
        entry_offset > routine->name_area_bytes)
        return;
    const NameEntry* entry = name_entry_at(routine, entry_offset);
    if (entry->name) append(a, " %s", entry->name->text);
    if (entry->block && entry->block->name) append(a, " (%s)", entry->block->name->text);
}

// Writes one instruction as a line and returns its length, or 0 after a "bad opcode" line.
// Operands are laid out by the operand class in instruction_info, so opcodes of the same class
// share a case. A line too long for the buffer is cut, but the returned length is unaffected.
int32_t format_at(const uint8_t* code, int32_t offset, char* buffer, int32_t size,
                  const RoutineHeader* routine) {
    Appender a{buffer, size, 0};
    // With a size of 1 the appender writes nothing, so this is what terminates the string.
    if (size > 0) buffer[0] = 0;
    int32_t opcode = code[offset];
    int32_t length = instruction_length(code + offset);
    if (length == 0) {
        append(&a, "%6d  bad opcode %d", offset, opcode);
        return 0;
    }
    append(&a, "%6d  %-24s", offset, opcode_name(opcode));
    switch (instruction_info[opcode].operands) {
    case OPERANDS_NONE: break;
    case OPERANDS_LOCAL_FAR: append_local(&a, routine, code_i32(code, offset + OPERAND_WORD)); break;
    case OPERANDS_LOCAL: append_local(&a, routine, code_u16(code, offset + OPERAND_HALF)); break;
    case OPERANDS_COMMON_FAR: append_common(&a, routine, code_i32(code, offset + OPERAND_WORD)); break;
    case OPERANDS_COMMON: append_common(&a, routine, code_u16(code, offset + OPERAND_HALF)); break;
    case OPERANDS_PARAMETER:
    case OPERANDS_DEPTH:
    case OPERANDS_COUNT: append(&a, " %u", code_u8(code, offset + OPERAND_BYTE)); break;
    case OPERANDS_SYSTEM_VARIABLE: append_system_variable(&a, code, offset); break;
    case OPERANDS_SUBSCRIPTS: append_subscripts(&a, code, offset); break;
    case OPERANDS_SUBSCRIPTS_SYSTEM_VARIABLE:
        append_system_variable(&a, code, offset);
        append_subscripts(&a, code, offset);
        break;
    case OPERANDS_CONSTANT: append_constant(&a, code, offset); break;
    case OPERANDS_STRING:
        append_quoted(&a, reinterpret_cast<const char*>(code + offset + PUSH_STRING_TEXT),
                      code_u16(code, offset + PUSH_STRING_LENGTH));
        if (code_u8(code, offset + PUSH_STRING_COPY)) append(&a, " copy");
        break;
    case OPERANDS_JUMP:
    case OPERANDS_CODE_ADDRESS: append_jump(&a, code, offset); break;
    case OPERANDS_IO_ERROR_TARGET:
        // A displacement of zero means the target is removed, not a jump to the instruction
        // itself.
        if (instruction_displacement(code, offset) == 0)
            append(&a, " clear");
        else
            append_jump(&a, code, offset);
        break;
    case OPERANDS_LINE: append(&a, " line %u", code_u16(code, offset + OPERAND_HALF)); break;
    case OPERANDS_FOR:
        append(&a, " end");
        append_jump(&a, code, offset);
        append(&a, " previous %d", code_i32(code, offset + FOR_PREVIOUS));
        break;
    case OPERANDS_CONCATENATE:
        append(&a, " dimension %u count %u", code_u8(code, offset + CONCATENATE_DIMENSION),
               code_u8(code, offset + CONCATENATE_COUNT));
        break;
    case OPERANDS_CALL: append_call(&a, code, offset); break;
    case OPERANDS_TAG:
    case OPERANDS_TAG_SUBSCRIPTS: {
        const TagNameEntry* tag = code_record<TagNameEntry>(code, offset + OPERAND_WORD);
        // A null tag word means the tag is chosen at run time by an index; a tag that is present
        // but nameless prints "?".
        append(&a, " %s", tag ? (tag->name ? tag->name->text : "?") : "(index)");
        if (instruction_info[opcode].operands == OPERANDS_TAG_SUBSCRIPTS) append_subscripts(&a, code, offset);
        break;
    }
    case OPERANDS_MAKE_STRUCTURE: append_make_structure(&a, code, offset); break;
    case OPERANDS_FILE_LINE:
        append(&a, " line %u", code_u16(code, offset + FILE_LINE_LINE));
        append_quoted(&a, reinterpret_cast<const char*>(code + offset + FILE_LINE_NAME),
                      code_u8(code, offset + FILE_LINE_NAME_LENGTH));
        append(&a, " next %d", code_i32(code, offset + FILE_LINE_NEXT));
        break;
    case OPERANDS_PAD: append(&a, " %d", length); break;
    }
    // Trim the padding of the name column when nothing followed it.
    while (a.used > 0 && buffer[a.used - 1] == ' ') buffer[--a.used] = 0;
    return length;
}

// Hands each line to output in a buffer that is reused for the next, so a receiver that keeps the
// text must copy it.
void list_with(const uint8_t* code, int32_t length, ListingOutput output, void* user,
               const RoutineHeader* routine) {
    char line[512];
    for (int32_t offset = 0; offset < length;) {
        int32_t whole = instruction_length(code + offset);
        // Tested before formatting, so operands beyond the end are not printed: at offset 96 of
        // 100 bytes, an 8-byte instruction has only 4 left and ends the listing as truncated.
        if (whole > length - offset) {
            std::snprintf(line, sizeof line, "%6d  truncated %s", offset, opcode_name(code[offset]));
            output(line, user);
            break;
        }
        int32_t size = format_at(code, offset, line, sizeof line, routine);
        output(line, user);
        // A bad opcode has size 0 and would keep the loop at the same offset forever; OP_END stops
        // the listing even if bytes follow it.
        if (size == 0 || code[offset] == OP_END) break;
        offset += size;
    }
}

}  // namespace

// Has no routine to consult, so locals and common entries appear by number only.
int32_t format_instruction(const uint8_t* code, int32_t offset, char* buffer, int32_t size) {
    return format_at(code, offset, buffer, size, nullptr);
}

void list_code(const uint8_t* code, int32_t length, ListingOutput output, void* user) {
    list_with(code, length, output, user, nullptr);
}

// A routine that has no code yet, or a null one, produces no output at all.
void list_routine_code(const RoutineHeader* routine, ListingOutput output, void* user) {
    if (!routine || !routine->code) return;
    list_with(routine->code, routine->code_length, output, user, routine);
}
