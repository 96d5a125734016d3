// The opcode table, instruction lengths, the instruction walk and the code
// listing.
#include "core/vm/instructions.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "include/builtin.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/structures.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"

// Alignment: 8 for the instructions that carry doubles, 4 for those with an
// i32 or record word, 2 for those with a u16 or i16 at +2, else 1.
const OpcodeTable opcode_table = {
    {0, 0},                                        // 0: never written
    {4, 8},  {2, 4},  {4, 8},  {2, 4},             // 1-4 local and common pushes
    {1, 2},  {4, 8},                               // 5 parameter, 6 system variable
    {2, 4},  {4, 8},                               // 7, 8 subscript read
    {1, 1},  {4, 8},                               // 9, 10 assign
    {2, 4},  {4, 8},                               // 11, 12 subscript store
    {8, 32}, {2, 0},                               // 13 constant, 14 string
    {1, 1},  {1, 1},  {1, 1},  {1, 1},  {1, 1},    // 15-19 operators
    {1, 1},  {1, 1},  {1, 1},  {1, 1},  {1, 1},    // 20-24
    {1, 1},  {1, 1},  {1, 1},  {1, 1},  {1, 1},    // 25-29
    {1, 1},  {1, 1},                               // 30, 31
    {1, 2},  {4, 8},  {4, 8},  {2, 4},  {1, 2},    // 32 rotate .. 36 copy-insert
    {8, 32}, {8, 48}, {4, 8},  {4, 8},             // 37-40 loops
    {4, 8},  {1, 1},  {1, 3},  {4, 0},             // 41 case test, 42, 43, 44 call
    {1, 2},  {1, 1},  {1, 1},  {1, 1},             // 45 stop, 46 pop, 47, 48 unary
    {1, 1},  {4, 8},  {2, 4},  {4, 8},             // 49-52 tag begin
    {1, 1},  {1, 1},  {1, 0},  {4, 8},  {4, 8},    // 53, 54, 55 end, 56, 57 tag next
    {1, 1},  {1, 1},  {4, 0},  {4, 8},             // 58, 59 return, 60 make structure, 61
    {1, 1},  {4, 8},  {1, 1},  {1, 1},             // 62, 63, 64, 65
    {1, 1},  {1, 2},  {1, 3},  {1, 4},  {1, 5},    // 66-70 pads
    {1, 6},  {1, 7},                               // 71, 72
    {4, 0},  {2, 4},  {4, 0},                      // 73 file line, 74, 75
    {1, 1},  {1, 1},                               // 76, 77
};

namespace {

const char* const opcode_names[OPCODE_TABLE_SIZE] = {
    "?",
    "OP_PUSH_LOCAL_FAR", "OP_PUSH_LOCAL", "OP_PUSH_COMMON_FAR", "OP_PUSH_COMMON",
    "OP_PUSH_PARAMETER", "OP_PUSH_SYSVAR", "OP_SUBSCRIPT_READ", "OP_SUBSCRIPT_READ_SYSVAR",
    "OP_ASSIGN", "OP_ASSIGN_SYSVAR", "OP_SUBSCRIPT_STORE", "OP_SUBSCRIPT_STORE_SYSVAR",
    "OP_PUSH_CONSTANT", "OP_PUSH_STRING",
    "OP_ADD", "OP_SUBTRACT", "OP_MULTIPLY", "OP_DIVIDE", "OP_MINIMUM", "OP_MAXIMUM",
    "OP_POWER", "OP_MODULO", "OP_AND", "OP_OR", "OP_XOR", "OP_EQ", "OP_NE", "OP_LE",
    "OP_LT", "OP_GE", "OP_GT",
    "OP_ROTATE", "OP_JUMP", "OP_JUMP_IF_FALSE", "OP_LINE", "OP_COPY_INSERT", "OP_FOR",
    "OP_FOR_STEP", "OP_END_FOR", "OP_END_FOR_STEP", "OP_CASE_TEST", "OP_INVALID",
    "OP_CONCATENATE", "OP_CALL", "OP_STOP", "OP_POP", "OP_UNARY_FIRST", "OP_UNARY_SECOND",
    "OP_TAG_BEGIN", "OP_TAG_BEGIN_SYSVAR", "OP_TAG_BEGIN_SUBSCRIPTED",
    "OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED", "OP_TAG_FETCH", "OP_TAG_STORE", "OP_END",
    "OP_TAG_NEXT", "OP_TAG_NEXT_SUBSCRIPTED", "OP_RETURN", "OP_RETURN_DEFAULT",
    "OP_MAKE_STRUCTURE", "OP_PUSH_CODE_ADDRESS", "OP_MATRIX_PRODUCT",
    "OP_SET_IO_ERROR_TARGET", "OP_RETURN_TO_MAIN", "OP_EXECUTE_STRING",
    "OP_PAD", "OP_PAD", "OP_PAD", "OP_PAD", "OP_PAD", "OP_PAD", "OP_PAD",
    "OP_FILE_LINE", "OP_LINE_BREAK", "OP_FILE_LINE_BREAK", "OP_MATRIX_PRODUCT_SECOND",
    "OP_DEREFERENCE",
};

}  // namespace

const char* opcode_name(int32_t opcode) {
    return is_valid_opcode(opcode) ? opcode_names[opcode] : "?";
}

int32_t instruction_length(const uint8_t* instruction) {
    int32_t opcode = instruction[0];
    if (!is_valid_opcode(opcode)) return 0;
    int32_t length = opcode_table[opcode].length;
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

namespace {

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

struct Appender {
    char* buffer;
    int32_t size;
    int32_t used;
};

__attribute__((format(printf, 2, 3))) void append(Appender* a, const char* format, ...) {
    if (a->used >= a->size - 1) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(a->buffer + a->used, static_cast<size_t>(a->size - a->used), format,
                           args);
    va_end(args);
    if (n > 0) a->used = std::min(a->size - 1, a->used + n);
}

struct SystemVariableSearch {
    const void* record;
    const char* name;
};

int32_t find_system_variable_name(const void* key, void* value, void* user) {
    auto* search = static_cast<SystemVariableSearch*>(user);
    if (value != search->record) return 1;
    search->name = static_cast<const Symbol*>(key)->text;
    return 0;
}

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
    static const char kind_letters[4] = {'i', '*', 'r', 'f'};
    append(a, " n=%d [", count);
    for (int32_t i = 0; i < count && i < MAX_SUBSCRIPTS; ++i)
        append(a, "%s%c", i ? "," : "", kind_letters[subscript_kind(kinds, count, i)]);
    append(a, "]");
}

void append_subscripts(Appender* a, const uint8_t* code, int32_t offset) {
    append_kinds(a, code_u8(code, offset + SUBSCRIPT_COUNT), code_i16(code, offset + SUBSCRIPT_KINDS));
}

void append_jump(Appender* a, const uint8_t* code, int32_t offset) {
    int32_t displacement = instruction_displacement(code, offset);
    append(a, " %+d -> %d", displacement, offset + displacement);
}

void append_quoted(Appender* a, const char* text, int32_t length) {
    append(a, " \"");
    for (int32_t i = 0; i < length; ++i) {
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
    std::memcpy(&record, code + offset + PUSH_CONSTANT_RECORD, sizeof record);
    switch (record.type) {
    case TYPE_BYTE: append(a, " byte %u", record.value.byte_value); break;
    case TYPE_INT16: append(a, " int16 %d", record.value.int16_value); break;
    case TYPE_INT32: append(a, " int32 %d", record.value.int32_value); break;
    case TYPE_FLOAT: append(a, " float %.9g", static_cast<double>(record.value.float_value)); break;
    case TYPE_DOUBLE: append(a, " double %.17g", record.value.double_value); break;
    default: append(a, " type %d", record.type); break;
    }
    if (record.flags != VAR_CONSTANT) append(a, " flags 0x%02x", record.flags);
}

void append_call(Appender* a, const uint8_t* code, int32_t offset) {
    int32_t count = code_u8(code, offset + CALL_ARGUMENT_COUNT);
    int32_t flags = code_i32(code, offset + CALL_FLAGS);
    int32_t tail = code_i16(code, offset + CALL_TAIL_LENGTH);
    uint32_t handle = code_u32(code, offset + CALL_ROUTINE);
    void* record = record_at(handle);
    const char* name = nullptr;
    if (record) {
        if (flags & CALL_NATIVE)
            name = static_cast<const BuiltinEntry*>(record)->name;
        else if (flags & CALL_METHOD)
            name = static_cast<const Symbol*>(record)->text;
        else if (static_cast<const RoutineHeader*>(record)->name)
            name = static_cast<const RoutineHeader*>(record)->name->text;
    }
    append(a, " %s args=%d", name ? name : (handle ? "?" : "(by name)"), count);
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
    if (!routine || !routine->area_top) return nullptr;
    for (int32_t at = routine->name_chain; at != 0;) {
        const NameEntry* entry = name_entry_at(routine, at);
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
    if (!routine || !routine->area_top || entry_offset <= 0 ||
        entry_offset > routine->name_area_bytes)
        return;
    const NameEntry* entry = name_entry_at(routine, entry_offset);
    if (entry->name) append(a, " %s", entry->name->text);
    if (entry->block && entry->block->name) append(a, " (%s)", entry->block->name->text);
}

int32_t format_at(const uint8_t* code, int32_t offset, char* buffer, int32_t size,
                  const RoutineHeader* routine) {
    Appender a{buffer, size, 0};
    if (size > 0) buffer[0] = 0;
    int32_t opcode = code[offset];
    int32_t length = instruction_length(code + offset);
    if (length == 0) {
        append(&a, "%6d  bad opcode %d", offset, opcode);
        return 0;
    }
    append(&a, "%6d  %-24s", offset, opcode_name(opcode));
    switch (opcode) {
    case OP_PUSH_LOCAL_FAR: append_local(&a, routine, code_i32(code, offset + OPERAND_WORD)); break;
    case OP_PUSH_LOCAL: append_local(&a, routine, code_u16(code, offset + OPERAND_HALF)); break;
    case OP_PUSH_COMMON_FAR:
        append_common(&a, routine, code_i32(code, offset + OPERAND_WORD));
        break;
    case OP_PUSH_COMMON: append_common(&a, routine, code_u16(code, offset + OPERAND_HALF)); break;
    case OP_PUSH_PARAMETER: append(&a, " %u", code_u8(code, offset + OPERAND_BYTE)); break;
    case OP_PUSH_SYSVAR:
    case OP_ASSIGN_SYSVAR:
    case OP_TAG_BEGIN_SYSVAR: append_system_variable(&a, code, offset); break;
    case OP_SUBSCRIPT_READ:
    case OP_SUBSCRIPT_STORE:
    case OP_TAG_BEGIN_SUBSCRIPTED: append_subscripts(&a, code, offset); break;
    case OP_SUBSCRIPT_READ_SYSVAR:
    case OP_SUBSCRIPT_STORE_SYSVAR:
    case OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED:
        append_system_variable(&a, code, offset);
        append_subscripts(&a, code, offset);
        break;
    case OP_PUSH_CONSTANT: append_constant(&a, code, offset); break;
    case OP_PUSH_STRING:
        append_quoted(&a, reinterpret_cast<const char*>(code + offset + PUSH_STRING_TEXT),
                      code_u16(code, offset + PUSH_STRING_LENGTH));
        if (code_u8(code, offset + PUSH_STRING_COPY)) append(&a, " copy");
        break;
    case OP_ROTATE:
    case OP_COPY_INSERT:
    case OP_STOP: append(&a, " %u", code_u8(code, offset + OPERAND_BYTE)); break;
    case OP_JUMP:
    case OP_JUMP_IF_FALSE:
    case OP_END_FOR:
    case OP_END_FOR_STEP:
    case OP_CASE_TEST:
    case OP_PUSH_CODE_ADDRESS: append_jump(&a, code, offset); break;
    case OP_SET_IO_ERROR_TARGET:
        if (instruction_displacement(code, offset) == 0)
            append(&a, " clear");
        else
            append_jump(&a, code, offset);
        break;
    case OP_LINE:
    case OP_LINE_BREAK: append(&a, " line %u", code_u16(code, offset + OPERAND_HALF)); break;
    case OP_FOR:
    case OP_FOR_STEP:
        append(&a, " end");
        append_jump(&a, code, offset);
        append(&a, " previous %d", code_i32(code, offset + FOR_PREVIOUS));
        break;
    case OP_CONCATENATE:
        append(&a, " dimension %u count %u", code_u8(code, offset + 1), code_u8(code, offset + 2));
        break;
    case OP_CALL: append_call(&a, code, offset); break;
    case OP_TAG_NEXT:
    case OP_TAG_NEXT_SUBSCRIPTED: {
        const TagNameEntry* tag = code_record<TagNameEntry>(code, offset + OPERAND_WORD);
        append(&a, " %s", tag ? (tag->name ? tag->name->text : "?") : "(index)");
        if (opcode == OP_TAG_NEXT_SUBSCRIPTED) append_subscripts(&a, code, offset);
        break;
    }
    case OP_MAKE_STRUCTURE: append_make_structure(&a, code, offset); break;
    case OP_FILE_LINE:
    case OP_FILE_LINE_BREAK:
        append(&a, " line %u", code_u16(code, offset + FILE_LINE_LINE));
        append_quoted(&a, reinterpret_cast<const char*>(code + offset + FILE_LINE_NAME),
                      code_u8(code, offset + FILE_LINE_NAME_LENGTH));
        append(&a, " next %d", code_i32(code, offset + FILE_LINE_NEXT));
        break;
    default:
        if (is_pad_opcode(opcode)) append(&a, " %d", length);
        break;
    }
    // Trim the padding of the name column when nothing followed it.
    while (a.used > 0 && buffer[a.used - 1] == ' ') buffer[--a.used] = 0;
    return length;
}

void list_with(const uint8_t* code, int32_t length, ListingOutput output, void* user,
               const RoutineHeader* routine) {
    char line[512];
    for (int32_t offset = 0; offset < length;) {
        int32_t whole = instruction_length(code + offset);
        if (whole > length - offset) {
            std::snprintf(line, sizeof line, "%6d  truncated %s", offset, opcode_name(code[offset]));
            output(line, user);
            break;
        }
        int32_t size = format_at(code, offset, line, sizeof line, routine);
        output(line, user);
        if (size == 0 || code[offset] == OP_END) break;
        offset += size;
    }
}

}  // namespace

int32_t format_instruction(const uint8_t* code, int32_t offset, char* buffer, int32_t size) {
    return format_at(code, offset, buffer, size, nullptr);
}

void list_code(const uint8_t* code, int32_t length, ListingOutput output, void* user) {
    list_with(code, length, output, user, nullptr);
}

void list_routine_code(const RoutineHeader* routine, ListingOutput output, void* user) {
    if (!routine || !routine->code) return;
    list_with(routine->code, routine->code_length, output, user, routine);
}
