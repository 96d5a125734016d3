// The semantic actions of the expression rules: references, constants,
// operators, subscripts, tag references, array and structure constructors
// and function calls.
#include "core/compiler/codegen_expressions.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/objects.h"
#include "core/runtime/frame_chain.h"
#include "core/runtime/structures.h"
#include "core/runtime/system_variables.h"
#include "core/compiler/codegen_statements.h"
#include "core/compiler/emit.h"
#include "core/compiler/routines.h"
#include "include/builtin.h"
#include "include/message_codes.h"

// ---------------------------------------------------------------------------
// Tables and switches
// ---------------------------------------------------------------------------
const int32_t subscript_value_counts[4] = {1, 0, 2, 1};

// The position in this table selects the opcode in the next one: "MOD" is at index 7, as is
// OP_MODULO. The null entry ends the search in find_operator.
const char* const binary_operator_texts[] = {
    "+",  "-",  "*",  "/",  "<",  ">",  "^",  "MOD", "AND", "OR", "XOR",
    "EQ", "NE", "LE", "LT", "GE", "GT", "#",  "##",  nullptr,
};
const uint8_t binary_operator_opcodes[] = {
    OP_ADD, OP_SUBTRACT, OP_MULTIPLY, OP_DIVIDE, OP_MINIMUM, OP_MAXIMUM, OP_POWER,
    OP_MODULO, OP_AND, OP_OR, OP_XOR, OP_EQ, OP_NE, OP_LE, OP_LT, OP_GE, OP_GT,
    OP_MATRIX_PRODUCT, OP_MATRIX_PRODUCT_SECOND, 0,
};
// Catches an entry added to one table and not to the other. It cannot notice a different order, so
// both have to be edited at the same position.
static_assert(std::size(binary_operator_texts) ==
              sizeof binary_operator_opcodes);

const char* const unary_operator_texts[] = {"-", "NOT", "+", nullptr};
// The 0 for "+" means that no instruction is needed, which emit_unary_operator tests; the last 0
// only pairs with the null text.
const uint8_t unary_operator_opcodes[] = {OP_UNARY_FIRST, OP_UNARY_SECOND, 0, 0};
static_assert(std::size(unary_operator_texts) ==
              sizeof unary_operator_opcodes);

// The warning switches are the tags of !WARN.
constinit uint8_t& warn_obsolete_system_variables = compile_warning_switches.obsolete_system_variables;
// A reference into compile_warning_switches, so changing the switch there takes effect here.
// constinit makes the binding happen at compile time, before any dynamic initialization runs.
constinit uint8_t& warn_obsolete_syntax = compile_warning_switches.obsolete_syntax;

namespace {

constexpr int32_t PUSH_LOCAL_LIMIT = 48128;      // larger offsets take the 8-byte forms
constexpr int32_t ARRAY_ELEMENT_LIMIT = 90;      // elements of one constructor list
constexpr int32_t ARRAY_LEVEL_LIMIT = 3;         // nesting levels of constructors
constexpr int32_t STRUCTURE_ITEM_LIMIT = 255;    // words and values of OP_MAKE_STRUCTURE
constexpr const char* TAG_NAME_TEXT = "tag name";
constexpr const char* TOO_MANY_ITEMS_TEXT = "too many items";
constexpr const char* TAG_NAME_ENTRY_TEXT = "tag name";

// The node of the rule symbol `back` places below top (0: top itself).
ParseNode* below(ParseNode* top, int32_t back) {
    // Follows the links from the last symbol of a rule. For name [ subscript_list ] the top is the
    // closing bracket, 1 is the list, 2 the opening bracket and 3 the name. A chain that is too
    // short gives null.
    ParseNode* node = top;
    for (int32_t i = 0; i < back && node; ++i) node = node->link;
    return node;
}

// Holds for nodes that carry a symbol or null in the first word; in a constant's node the same
// place holds the constant.
Symbol* node_symbol(const ParseNode* node) { return static_cast<Symbol*>(node->value.words[0]); }

// A node that names an operand: Symbol in the first word, the text in the second.
void set_named(ParseNode* node, Symbol* name) {
    // The second word shares the symbol's own text and makes no copy.
    node->value.words[0] = name;
    node->value.words[1] = name ? const_cast<char*>(name->text) : nullptr;
}

bool is_system_variable_name(const Symbol* name) { return name && name->text[0] == '!'; }

// Copies the reference fields of from onto to.
void copy_reference(ParseNode* to, const ParseNode* from) {
    // The link is left out, so the target keeps its place among the parse nodes.
    to->kind = from->kind;
    to->count = from->count;
    to->flags = from->flags;
    to->length = from->length;
    to->value = from->value;
}

// A result of 0 marks a type that cannot be pushed as a numeric constant; emit_constant reports
// that as an internal error.
int32_t element_size_of(int32_t type) {
    switch (type) {
    case TYPE_BYTE: return 1;
    case TYPE_INT16: return 2;
    case TYPE_INT32:
    case TYPE_FLOAT: return 4;
    case TYPE_DOUBLE: return 8;
    default: return 0;
    }
}

void raise_obsolete_syntax() {
    if (warn_obsolete_syntax) raise_compile_error(MC_OBSOLETE_SYNTAX, MSG_INFO);
}

// ---------------------------------------------------------------------------
// Reference emission helpers
// ---------------------------------------------------------------------------

// The instruction of a system variable for a use, with or without subscripts.
void emit_system_variable_ref(ParseNode* node, Symbol* name, ReferenceUse use) {
    // A dictionary that does not exist yet is treated like a name that was not found.
    void* record = system_variables ? dictionary_find_symbol(system_variables, name) : nullptr;
    if (!record) {
        // After this message no instruction is emitted for the reference.
        raise_compile_error(MC_UNDEFINED_SYSTEM_VARIABLE, MSG_CONTINUE, name->text);
        return;
    }
    if (warn_obsolete_system_variables && system_variable_is_obsolete(record))
        raise_compile_error(MC_OBSOLETE_SYSTEM_VARIABLE, MSG_INFO, name->text);
    RoutineHeader* routine = compiling_routine;
    if (node->count > 0) {
        // Indexed by ReferenceUse, so the entries must stay in the order read, store, tag begin.
        // The same holds for the plain table below.
        static const uint8_t subscripted[3] = {OP_SUBSCRIPT_READ_SYSVAR, OP_SUBSCRIPT_STORE_SYSVAR,
                                               OP_TAG_BEGIN_SYSVAR_SUBSCRIPTED};
        emit_subscript_instruction(subscripted[use], node->count, node->flags, record, routine);
    } else {
        static const uint8_t plain[3] = {OP_PUSH_SYSVAR, OP_ASSIGN_SYSVAR, OP_TAG_BEGIN_SYSVAR};
        emit_record_operand(plain[use], record, routine);
    }
}

// True when a frame below the current one also runs the routine.
bool routine_runs_in_outer_frame(RoutineHeader* routine) {
    // Starts at depth 1 to leave out the current frame and stops at the first depth without a
    // routine.
    for (int32_t depth = 1; RoutineHeader* outer = frame_routine_at_depth(depth); ++depth)
        if (outer == routine) return true;
    return false;
}

// Pushes a named variable of the compiling routine; false when nothing was
// emitted (the variable cannot be added).
bool emit_variable_push(ParseNode* node, Symbol* name) {
    // Finds or adds the name in the routine, gives it a slot on first use, and picks the push
    // instruction by where the variable lives and how large its offset is. Every false return
    // comes before an instruction is emitted, so the caller can just stop.
    RoutineHeader* routine = compiling_routine;
    if (!routine) {
        raise_message(MC_INTERNAL_ERROR, MSG_CONTINUE, "no routine to compile a variable into");
        return false;
    }
    RoutineHeader* current = frame_routine_at_depth(0);
    int32_t offset = 0;
    // While the routine being compiled is also the one running, the name is first looked up
    // without adding it. If it is new and an outer frame runs the same routine, it is refused,
    // because adding a variable would change the routine beneath that frame.
    if (current == routine) {
        offset = routine_name_lookup(name, routine, &routine->name_chain, 0, 0);
        if (offset == 0 && routine_runs_in_outer_frame(routine)) {
            raise_compile_error(MC_NEW_VARIABLE_IN_RECURSION, MSG_CONTINUE,
                                routine->name ? routine->name->text : "");
            return false;
        }
    }
    // This lookup may add the name; it is skipped when the first one already found it.
    if (offset == 0) offset = routine_name_lookup(name, routine, &routine->name_chain, 1, 1);
    if (offset == 0) return false;
    NameEntry* entry = name_entry_at(routine, offset);
    if (entry->slot == NO_SLOT) {
        assign_variable_slot(entry, routine);
        // The entry is fetched again by its offset, since the call may have changed the routine
        // that holds it.
        entry = name_entry_at(routine, offset);
        if (entry->slot == NO_SLOT) return false;   // reported by the slot assignment
    }
    int32_t operand;
    // Variables of a common block are addressed by the offset of their name entry, all others by
    // their slot.
    if (entry->block) {
        operand = offset;
        if (offset <= PUSH_LOCAL_LIMIT)
            emit_half_operand(OP_PUSH_COMMON, static_cast<uint16_t>(offset), routine);
        else
            emit_word_operand(OP_PUSH_COMMON_FAR, offset, routine);
    } else {
        // Slots are byte offsets, and parameters take the first ones. With two parameters, slots 0
        // and VARIABLE_SLOT_SIZE belong to them and are pushed as numbers 0 and 1 in a single
        // byte.
        operand = entry->slot;
        if (entry->slot < routine->parameter_count * VARIABLE_SLOT_SIZE)
            emit_byte_operand(OP_PUSH_PARAMETER,
                              static_cast<uint8_t>(entry->slot / VARIABLE_SLOT_SIZE), routine);
        else if (entry->slot <= PUSH_LOCAL_LIMIT)
            emit_half_operand(OP_PUSH_LOCAL, static_cast<uint16_t>(entry->slot), routine);
        else
            emit_word_operand(OP_PUSH_LOCAL_FAR, entry->slot, routine);
    }
    // The clearing has to come before the operand is stored: with 8-byte pointers and 4-byte
    // integers, ints[2] occupies part of words[1].
    node->value.words[1] = nullptr;
    node->value.ints[2] = operand;
    return true;
}

// ---------------------------------------------------------------------------
// Constant sharing
// ---------------------------------------------------------------------------

// The hash index of the n bytes of a constant's image from +8.
int32_t constant_hash_index(const uint8_t* bytes, int32_t n) {
    // Each step doubles the hash and mixes in the byte less n. For n = 2 and the bytes 3 and 5 it
    // goes from 0 to 1, then to 2 ^ 3 = 1.
    uint32_t h = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Bytes count as signed, so 255 enters as -1.
        int32_t b = static_cast<int8_t>(bytes[i]);
        h = (2u * h) ^ static_cast<uint32_t>(b - n);
    }
    // The mask works as a remainder only while CONSTANT_HASH_SIZE is a power of two.
    return static_cast<int32_t>(h & (CONSTANT_HASH_SIZE - 1));
}

// ---------------------------------------------------------------------------
// Structure items in compile-time memory
// ---------------------------------------------------------------------------
struct StructureItemList {
    // Number of items the block has room for. The items follow the header in one allocation, so
    // growing means a new block and a new pointer in the head node.
    int32_t capacity;
    int32_t count;
    StructureItem items[];
};

StructureItemList* structure_items(const ParseNode* head) {
    return static_cast<StructureItemList*>(head->value.words[1]);
}

// Appends to the list that hangs on the constructor's head node. Room starts at 8 items and
// doubles, so the ninth item moves the list to a block of 16.
void add_structure_item(ParseNode* head, int32_t kind, Symbol* name) {
    StructureItemList* list = structure_items(head);
    if (!list || list->count == list->capacity) {
        int32_t capacity = list ? 2 * list->capacity : 8;
        auto* grown = static_cast<StructureItemList*>(compile_alloc(
            static_cast<int32_t>(sizeof(StructureItemList) + sizeof(StructureItem) * capacity)));
        // When the allocation fails, the old list stays as it was and the item is not added.
        if (!grown) return;
        grown->capacity = capacity;
        grown->count = 0;
        if (list) {
            grown->count = list->count;
            std::memcpy(grown->items, list->items, sizeof(StructureItem) * list->count);
            compile_free(list);
        }
        list = grown;
        // The head is the only holder of the list, so it must learn the new address once the old
        // block is freed.
        head->value.words[1] = list;
    }
    list->items[list->count++] = {kind, name};
    head->count = list->count;
}

// Starts a constructor in head: its name (or none) and no items.
void start_structure(ParseNode* head, Symbol* name) {
    head->kind = 0;
    head->count = 0;
    head->flags = 0;
    head->value.words[0] = name;
    // Has to be null, because add_structure_item takes this word for an existing list.
    head->value.words[1] = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------
int32_t subscript_value_count(const ParseNode* node) {
    // Adds up how many stack values the subscripts take, with two bits of flags for each. For a
    // count of 3 and flags 6 the kinds are 2, 1 and 0, which take 2 + 0 + 1 = 3 values.
    int32_t total = 0;
    for (int32_t i = 0; i < node->count; ++i)
        total += subscript_value_counts[(static_cast<uint32_t>(node->flags) >> (2 * i)) & 3u];
    return total;
}

// Describes a value that is already on the stack. With kind 0, no subscripts and no symbol,
// emit_variable_ref treats the node as an unnamed value.
void set_plain_value(ParseNode* node) {
    node->kind = 0;
    node->count = 0;
    node->flags = 0;
    node->length = 0;
    node->value.words[0] = nullptr;
    node->value.words[1] = nullptr;
}

// References are collected without code until their use is known, and this emits the code for that
// use. It tells apart an open tag chain, a system variable, a named variable and an unnamed stack
// value.
void emit_variable_ref(ParseNode* node, ReferenceUse use) {
    RoutineHeader* routine = compiling_routine;
    // Kind 1 is a chain of tags that is already open, so a read or store just closes it. For
    // REF_TAG there is nothing to emit.
    if (node->kind == 1) {
        if (use == REF_READ) emit_opcode(OP_TAG_FETCH, routine);
        else if (use == REF_STORE) emit_opcode(OP_TAG_STORE, routine);
        return;
    }
    Symbol* name = node_symbol(node);
    // System variables have instructions that combine the access with the use, so no separate push
    // comes first.
    if (is_system_variable_name(name)) {
        emit_system_variable_ref(node, name, use);
        return;
    }
    if (name) {
        if (!emit_variable_push(node, name)) return;
    } else if (node->count > 0) {
        // An unnamed value lies below its subscripts (and below the stored value).
        int32_t depth = subscript_value_count(node) + (use == REF_STORE ? 1 : 0);
        // Brings the unnamed value to the top. For a store into ( expr ) [ i, j ] the depth is 2
        // subscripts plus the stored value, which makes 3.
        emit_byte_operand(OP_ROTATE, static_cast<uint8_t>(depth), routine);
    } else if (use == REF_STORE) {
        emit_byte_operand(OP_ROTATE, 1, routine);
    }
    // A plain read matches none of these branches: the push above, or the value already on the
    // stack, is all it needs.
    if (node->count > 0) {
        static const uint8_t subscripted[3] = {OP_SUBSCRIPT_READ, OP_SUBSCRIPT_STORE,
                                               OP_TAG_BEGIN_SUBSCRIPTED};
        emit_subscript_instruction(subscripted[use], node->count, node->flags, nullptr, routine);
    } else if (use == REF_STORE) {
        emit_opcode(OP_ASSIGN, routine);
    } else if (use == REF_TAG) {
        emit_opcode(OP_TAG_BEGIN, routine);
    }
}

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
void emit_constant(ParseNode* node) {
    // The first use of a constant puts its record into the code, and later equal ones push the
    // address of that record. constant_hash maps an image to the code offset of its record.
    RoutineHeader* routine = compiling_routine;
    int32_t type = node->kind;
    int32_t size = element_size_of(type);
    if (size == 0) {
        char place[64];
        std::snprintf(place, sizeof place, "constant of type %d", static_cast<int>(type));
        raise_message(MC_INTERNAL_ERROR, MSG_EXIT, place);
        return;
    }
    PushConstantInstruction image;
    // Every byte must be defined, because the image is hashed and compared as raw memory,
    // including bytes that no field sets.
    std::memset(&image, 0, sizeof image);
    image.opcode = OP_PUSH_CONSTANT;
    image.record.type = static_cast<uint8_t>(type);
    image.record.flags = VAR_CONSTANT;
    std::memcpy(&image.record.value, &node->value, static_cast<size_t>(size));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&image);

    // Without a hash table each constant gets its own record.
    if (!constant_hash) {
        emit_instruction(bytes, sizeof image, sizeof image, routine);
        return;
    }
    // Covers the first 8 bytes of the record and the value itself: 12 bytes for a 4-byte type and
    // 16 for a double.
    int32_t n = size + 8;
    const uint8_t* key = bytes + PUSH_CONSTANT_RECORD;
    int32_t index = constant_hash_index(key, n);
    // Linear probing: a taken place with another constant leads to the next one, wrapping at the
    // end, and the loop stops after one full round.
    for (int32_t probe = 0; probe < CONSTANT_HASH_SIZE; ++probe) {
        int32_t at = (index + probe) & (CONSTANT_HASH_SIZE - 1);
        int32_t record = constant_hash[at];
        if (record == 0) {
            int32_t offset = emit_instruction(bytes, sizeof image, sizeof image, routine);
            // The record's offset is stored rather than the instruction's, and it is above 0, so 0
            // can stand for a free place.
            constant_hash[at] = offset + PUSH_CONSTANT_RECORD;
            return;
        }
        // The length test comes first so that memcmp does not read past the code emitted so far.
        if (record + n <= routine->code_length &&
            std::memcmp(routine->code + record, key, static_cast<size_t>(n)) == 0) {
            // The operand is emitted as 0 and then pointed at the earlier record by
            // set_jump_target.
            int32_t offset = emit_word_operand(OP_PUSH_CODE_ADDRESS, 0, routine);
            set_jump_target(routine, offset, record);
            return;
        }
    }
    // Reached when the table is full and holds no equal constant; the new one is emitted but not
    // remembered.
    emit_instruction(bytes, sizeof image, sizeof image, routine);
}

void emit_string_constant(ParseNode* node) {
    RoutineHeader* routine = compiling_routine;
    int32_t copy = (routine == main_level_routine || single_line_mode) ? 1 : 0;
    emit_push_string(parse_node_string(node), node->length, copy, routine);
}

// ---------------------------------------------------------------------------
// Operators
// ---------------------------------------------------------------------------
namespace {

// The comparison is exact, so "MOD" is found and "mod" is not. A miss gives -1, since 0 is a valid
// index.
int32_t find_operator(const char* text, const char* const* table) {
    for (int32_t i = 0; table[i]; ++i)
        if (std::strcmp(text, table[i]) == 0) return i;
    return -1;
}

}  // namespace

// Both operands are already compiled, so a single opcode completes the operation. For an unknown
// operator an error is raised and nothing is emitted.
void emit_binary_operator(ParseNode* operator_node) {
    int32_t i = find_operator(operator_node->value.text, binary_operator_texts);
    if (i < 0) {
        raise_compile_error(MC_OPERATOR_NOT_ALLOWED, MSG_CONTINUE);
        return;
    }
    emit_opcode(binary_operator_opcodes[i], compiling_routine);
}

void emit_unary_operator(ParseNode* operator_node) {
    int32_t i = find_operator(operator_node->value.text, unary_operator_texts);
    if (i < 0) {
        raise_compile_error(MC_OPERATOR_NOT_ALLOWED, MSG_CONTINUE);
        return;
    }
    // For "+" the operand on the stack is already the result.
    if (unary_operator_opcodes[i] != 0) emit_opcode(unary_operator_opcodes[i], compiling_routine);
}

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------
int32_t method_call_flags(const ParseNode* head) {
    // CALL_LIFECYCLE is given only together with CALL_QUALIFIED, so a lifecycle mark on an
    // unqualified name has no effect.
    int32_t flags = CALL_METHOD;
    if (head->flags & NAME_QUALIFIED) flags |= CALL_QUALIFIED;
    if ((head->flags & NAME_QUALIFIED) && (head->flags & NAME_LIFECYCLE)) flags |= CALL_LIFECYCLE;
    return flags;
}

// The head tells what is called: kind 1 is a method, length 1 an entry of a builtin table, and
// anything else a routine record. One builtin is not called at all but has its own instruction.
void emit_function_call(ParseNode* head, ParseNode* arguments) {
    CallInstruction call;
    // Clears bytes that no field sets, since the whole instruction goes into the code.
    std::memset(&call, 0, sizeof call);
    call.opcode = OP_CALL;
    call.flags = CALL_FUNCTION;
    const void* routine = head->value.words[0];
    if (head->kind == 1) {
        call.flags |= method_call_flags(head);
    } else if (head->length == 1) {
        call.flags |= CALL_NATIVE | CALL_QUALIFIED;
        const auto* entry = static_cast<const BuiltinEntry*>(routine);
        if (entry && entry->name &&
            std::strcmp(entry->name, fixed_name_texts[FIXED_EXECUTE]) == 0) {
            // A null argument list counts as zero arguments. A wrong count is reported, and the
            // instruction is emitted all the same.
            int32_t count = arguments ? arguments->count : 0;
            if (count != 1)
                raise_compile_error(MC_BUILTIN_ARGUMENT_COUNT, MSG_CONTINUE, entry->name);
            emit_opcode(OP_EXECUTE_STRING, compiling_routine);
            // This path returns before emit_call, so the argument list is released here.
            release_argument_list(arguments);
            return;
        }
    } else {
        call.flags |= CALL_QUALIFIED;
    }
    call.routine = record_handle(routine);
    emit_call(&call, arguments);
}

// ---------------------------------------------------------------------------
// Structure constructors
// ---------------------------------------------------------------------------
void emit_structure_constructor(ParseNode* head) {
    RoutineHeader* routine = compiling_routine;
    Symbol* name = node_symbol(head);
    StructureItemList* list = structure_items(head);
    int32_t count = list ? list->count : 0;
    // A constructor with just a name has no list at all, which counts as zero items.
    const StructureItem* items = list ? list->items : nullptr;

    uint32_t words[2 * STRUCTURE_ITEM_LIMIT + 2];
    int32_t word_count = 0;
    int32_t value_count = 0;
    uint8_t flags = 0;

    // The limit is tested before anything is collected into the fixed arrays.
    if (count > STRUCTURE_ITEM_LIMIT) {
        // After the message an instruction without words and values is still emitted, because both
        // counts are 0.
        raise_compile_error(MC_TAG_MISMATCH, MSG_CONTINUE, TOO_MANY_ITEMS_TEXT);
    } else if (count > 0 && items[0].kind == STRUCTURE_ITEM_VALUE) {
        // By position: the named definition is found at run time.
        for (int32_t i = 0; i < count; ++i) {
            // A named tag in a positional list is an error but has pushed a value, so it is still
            // counted. The markers push none and are skipped.
            if (items[i].kind != STRUCTURE_ITEM_VALUE) {
                raise_compile_error(MC_TAG_MISMATCH, MSG_CONTINUE, TAG_NAME_TEXT);
                if (items[i].kind != STRUCTURE_ITEM_TAG) continue;
            }
            ++value_count;
        }
    } else if (count > 0) {
        // A first pass over the items gathers the class name and superclasses, because the class
        // must exist and its word be written before any tag word.
        Symbol* class_name = nullptr;
        bool is_class = false;
        Symbol* superclasses[STRUCTURE_ITEM_LIMIT + 1];
        int32_t superclass_count = 0;
        for (int32_t i = 0; i < count; ++i) {
            const StructureItem& item = items[i];
            if (item.kind == STRUCTURE_ITEM_INHERITS) {
                is_class = true;
                if (superclass_count < STRUCTURE_ITEM_LIMIT)
                    superclasses[superclass_count++] = item.name;
            } else if (item.kind == STRUCTURE_ITEM_CLASS) {
                is_class = true;
                // The first class marker decides the name; later ones change nothing.
                if (!class_name) class_name = item.name;
            }
        }
        if (is_class) {
            // Without a class marker, as with superclasses alone, the structure's own name serves
            // as the class name.
            if (!class_name) class_name = name;
            if (!class_name) {
                raise_compile_error(MC_UNNAMED_CLASS, MSG_ERROR);
                return;
            }
            ClassRecord* klass =
                find_or_create_class(class_name, superclass_count, superclasses, 1);
            // If no class record comes back, the constructor continues as a plain structure
            // without the class flag and word.
            if (klass) {
                flags = MAKE_STRUCTURE_CLASS;
                words[word_count++] = record_handle(class_name);
            }
        }
        for (int32_t i = 0; i < count; ++i) {
            const StructureItem& item = items[i];
            switch (item.kind) {
            case STRUCTURE_ITEM_TAG:
                words[word_count++] = record_handle(tag_name_entry(item.name, 1));
                ++value_count;
                break;
            case STRUCTURE_ITEM_INHERITS:
                // Inherited tags get a fixed word in place of a tag handle and add no value, since
                // nothing was pushed for them.
                words[word_count++] = MAKE_STRUCTURE_INHERIT;
                break;
            case STRUCTURE_ITEM_CLASS:
                // Its name was handled in the first pass, so it leaves no word.
                break;
            default:
                // A later value without a tag name (its value is on the stack).
                raise_compile_error(MC_TAG_MISMATCH, MSG_CONTINUE, TAG_NAME_TEXT);
                break;
            }
        }
    }
    // Both counts are stored in one byte. 255 tag and inherit items plus the class word make 256,
    // which would be stored as 0.
    if (word_count > STRUCTURE_ITEM_LIMIT || value_count > STRUCTURE_ITEM_LIMIT) {
        raise_compile_error(MC_TAG_MISMATCH, MSG_CONTINUE, TOO_MANY_ITEMS_TEXT);
        word_count = 0;
        value_count = 0;
    }

    uint8_t image[MAKE_STRUCTURE_WORDS + 4 * (2 * STRUCTURE_ITEM_LIMIT + 2)];
    // Clearing the header is enough: each word behind it is written below before it is emitted.
    std::memset(image, 0, MAKE_STRUCTURE_WORDS);
    image[0] = OP_MAKE_STRUCTURE;
    image[MAKE_STRUCTURE_WORD_COUNT] = static_cast<uint8_t>(word_count);
    image[MAKE_STRUCTURE_FLAGS] = flags;
    image[MAKE_STRUCTURE_VALUE_COUNT] = static_cast<uint8_t>(value_count);
    set_code_record(image, MAKE_STRUCTURE_NAME, name);
    for (int32_t i = 0; i < word_count; ++i)
        set_code_u32(image, MAKE_STRUCTURE_WORDS + 4 * i, words[i]);
    // Only the used part of the buffer goes into the code, with a length that follows from the
    // number of words.
    int32_t length = make_structure_length(word_count);
    emit_instruction(image, length, length, routine);
    if (list) {
        compile_free(list);
        // Cleared along with the release, so the head does not keep a pointer to freed memory.
        head->value.words[1] = nullptr;
    }
}

// ---------------------------------------------------------------------------
// The actions, by rule (see core/compiler/grammar.y for the rules)
// ---------------------------------------------------------------------------
namespace {

// [43] qualified_name: name
void qualified_name_plain(ParseNode*, ParseNode* result) {
    // The symbol is already in the node, carried over from the name; just the marks of a qualified
    // name are reset.
    result->kind = 0;
    result->flags = 0;
}

// [44] qualified_name: name DOUBLE_COLON name
void qualified_name_method(ParseNode* top, ParseNode* result) {
    Symbol* class_name = node_symbol(below(top, 2));
    Symbol* method = node_symbol(top);
    int32_t flags = NAME_QUALIFIED;
    // Interned names are unique, so comparing pointers is enough to recognize the two lifecycle
    // methods.
    if (method && (method == fixed_name(FIXED_INIT) || method == fixed_name(FIXED_CLEANUP)))
        flags |= NAME_LIFECYCLE;
    Symbol* whole = nullptr;
    if (class_name && method) {
        // Has room for two names, the two colons and the terminator.
        char text[2 * NAME_BUFFER_SIZE + 4];
        std::snprintf(text, sizeof text, "%s::%s", class_name->text, method->text);
        // The method is known by its joined name: class SHAPE and method INIT give the symbol
        // "SHAPE::INIT".
        whole = intern_name(text, 0, 0, MSG_ERROR);
    }
    result->kind = 1;
    result->count = 0;
    result->flags = flags;
    set_named(result, whole);
    result->length = whole ? whole->length : 0;
}

// [49] method_head: primary ARROW qualified_name (the object is pushed)
void method_head(ParseNode* top, ParseNode* result) {
    // Only a qualified name carries flags worth keeping; for a plain one they are 0.
    int32_t flags = top->kind == 1 ? top->flags : 0;
    result->kind = 1;
    result->count = 0;
    result->flags = flags;
}

// [51]..[58] expr: expr OPERATOR expr
void binary_operation(ParseNode* top, ParseNode* result) {
    // The top is the right operand, so the operator is one place below it. Both operands were
    // compiled earlier, left before right.
    emit_binary_operator(below(top, 1));
    set_plain_value(result);
}

// [59], [60] expr: unary operator expr
void unary_operation(ParseNode* top, ParseNode* result) {
    emit_unary_operator(below(top, 1));
    set_plain_value(result);
}

// [61] primary: ref
void read_reference(ParseNode* top, ParseNode* result) {
    // At this point the reference is known to be read, so its postponed code is emitted now.
    emit_variable_ref(top, REF_READ);
    set_plain_value(result);
}

// [62] primary: NUMBER
void number_constant(ParseNode* top, ParseNode* result) {
    emit_constant(top);
    set_plain_value(result);
}

// [63] primary: STRING
void string_constant(ParseNode* top, ParseNode* result) {
    emit_string_constant(top);
    set_plain_value(result);
}

// [64] primary: FUNCTION_NAME ( )   [66] method_head ( )
void call_without_arguments(ParseNode* top, ParseNode* result) {
    // From the closing parsenthesis the head lies two places down, for a function name and a
    // method head alike.
    emit_function_call(below(top, 2), nullptr);
    set_plain_value(result);
}

// [65] primary: FUNCTION_NAME ( argument_list )   [67] method_head ( argument_list )
void call_with_arguments(ParseNode* top, ParseNode* result) {
    // The argument list adds a place, which puts the head three down and the list one down.
    emit_function_call(below(top, 3), below(top, 1));
    set_plain_value(result);
}

// [68] primary: ( ref = expr ): the stored value stays as the expression's value.
void assignment_value(ParseNode* top, ParseNode* result) {
    ParseNode* target = below(top, 3);
    int32_t depth = subscript_value_count(target);
    // An unnamed target's own value lies below the stored value as well.
    if (target->kind == 0 && !node_symbol(target)) ++depth;
    // The store uses up the value, so a copy goes below the subscripts first. In ( a[i, j] = v )
    // the depth is 2, and the stack changes from i, j, v to v, i, j, v.
    emit_byte_operand(OP_COPY_INSERT, static_cast<uint8_t>(depth), compiling_routine);
    emit_variable_ref(target, REF_STORE);
    set_plain_value(result);
}

// [69] primary: array_open element_list ]
void close_array(ParseNode* top, ParseNode* result) {
    ParseNode* list = below(top, 1);
    int32_t count = list->count;
    int32_t level = list->flags;
    // Counts this constructor as closed; a nonzero rest means it is an element of another one.
    if (array_constructor_nesting > 0) --array_constructor_nesting;
    // An inner constructor with one element needs no instruction, since its element already is the
    // value. The outermost one is always emitted.
    if (count > 1 || array_constructor_nesting == 0)
        emit_concatenate(level - 1, count, compiling_routine);
    set_plain_value(result);
    // Passes the depth outward. In [[1, 2], [3, 4]] the inner lists have level 1 and return 2; the
    // outer list then has level 2, so its concatenation gets 2 - 1 = 1.
    result->flags = level + 1;
}

// [70] primary: structure_head }
void close_structure(ParseNode* top, ParseNode* result) {
    emit_structure_constructor(below(top, 1));
    set_plain_value(result);
}

// [71] ref: name
void reference_name(ParseNode*, ParseNode* result) {
    // The name stays in the node from the previous step. No code is emitted, since it is not yet
    // known whether the variable is read or stored.
    result->kind = 0;
    result->count = 0;
    result->flags = 0;
}

// The subscript list copied onto a reference of a name (or of no name).
void subscripted_reference(ParseNode* result, Symbol* name, const ParseNode* list) {
    // The subscript values are on the stack already; the node just records their number and kinds
    // until emit_variable_ref needs them.
    result->kind = 0;
    result->count = list->count;
    result->flags = list->flags;
    set_named(result, name);
}

// [72] ref: name [ subscript_list ]
void reference_subscripted(ParseNode* top, ParseNode* result) {
    subscripted_reference(result, node_symbol(below(top, 3)), below(top, 1));
}

// [73] ref: name ( subscript_list )
void reference_subscripted_old(ParseNode* top, ParseNode* result) {
    // The older form gives the same reference as the bracketed one and differs only in the
    // optional message.
    raise_obsolete_syntax();
    subscripted_reference(result, node_symbol(below(top, 3)), below(top, 1));
}

// [74] ref: ( expr )
void reference_value(ParseNode*, ParseNode* result) { set_plain_value(result); }

// [75] ref: ( expr ) [ subscript_list ]
void reference_value_subscripted(ParseNode* top, ParseNode* result) {
    // The null name tells emit_variable_ref that the value lies on the stack beneath its
    // subscripts.
    subscripted_reference(result, nullptr, below(top, 1));
}

// [76] ref: * ref
void dereference(ParseNode* top, ParseNode* result) {
    // The pointer value has to be read first. What remains is an unnamed value, so a later store
    // or subscript takes that path in emit_variable_ref.
    emit_variable_ref(top, REF_READ);
    emit_opcode(OP_DEREFERENCE, compiling_routine);
    set_plain_value(result);
}

// A tag step of an open reference: the tag's entry (null when the tag is
// chosen by an index value on the stack) with the subscripts of list.
void tag_step(ParseNode* result, Symbol* tag, const ParseNode* list) {
    TagNameEntry* entry = tag ? tag_name_entry(tag, 1) : nullptr;
    if (list && list->count > 0)
        emit_subscript_instruction(OP_TAG_NEXT_SUBSCRIPTED, list->count, list->flags, entry,
                                   compiling_routine);
    else
        emit_record_operand(OP_TAG_NEXT, entry, compiling_routine);
    set_plain_value(result);
    // Set after the reset, which would put it back to 0. Kind 1 keeps the chain open for another
    // tag or for the final read or store.
    result->kind = 1;
}

// [77] ref: tag_open name
void tag_name_step(ParseNode* top, ParseNode* result) { tag_step(result, node_symbol(top), nullptr); }

// [78] ref: tag_open name [ subscript_list ]
void tag_subscripted_step(ParseNode* top, ParseNode* result) {
    tag_step(result, node_symbol(below(top, 3)), below(top, 1));
}

// [79] ref: tag_open name ( subscript_list )
void tag_subscripted_step_old(ParseNode* top, ParseNode* result) {
    raise_obsolete_syntax();
    tag_step(result, node_symbol(below(top, 3)), below(top, 1));
}

// [80] ref: tag_open ( expr )
void tag_index_step(ParseNode*, ParseNode* result) { tag_step(result, nullptr, nullptr); }

// [107] ref: tag_open ( expr ) [ subscript_list ]: the index lies below the
// subscripts on the stack.
void tag_index_subscripted_step(ParseNode* top, ParseNode* result) {
    tag_step(result, nullptr, below(top, 1));
}

// [81] tag_open: ref .
void open_tag(ParseNode* top, ParseNode* result) {
    ParseNode* base = below(top, 1);
    // A base of kind 1 is already an open chain, so a.b.c emits one beginning and two tag steps.
    if (base->kind != 1) emit_variable_ref(base, REF_TAG);
    set_plain_value(result);
    result->kind = 1;
}

// [82] name: IDENTIFIER
void intern_identifier(ParseNode* top, ParseNode* result) {
    // From here on names are symbols, which is what allows other actions to compare them by
    // pointer.
    const char* text = parse_node_name(top);
    Symbol* name = text ? intern_name(text, top->length, 0, MSG_ERROR) : nullptr;
    result->kind = 0;
    result->count = 0;
    result->flags = 0;
    set_named(result, name);
}

// [83] subscript_list: subscript
void first_subscript(ParseNode*, ParseNode* result) {
    result->count = 1;   // flags already holds the subscript's kind
}

// [84] subscript_list: subscript_list , subscript
void further_subscript(ParseNode* top, ParseNode* result) {
    const ParseNode* list = below(top, 2);
    int32_t kind = top->flags;
    int32_t count = list->count + 1;
    // The error is reported and the list continues, so parsing can go on to the end of the
    // statement.
    if (count > MAX_SUBSCRIPTS)
        raise_compile_error(MC_TOO_MANY_SUBSCRIPTS, MSG_CONTINUE, MAX_SUBSCRIPTS);
    result->count = count;
    // Earlier kinds move up two bits and the new one takes the lowest: kind 2 followed by kind 1
    // gives 2 * 4 + 1 = 9.
    result->flags = static_cast<int32_t>(static_cast<uint32_t>(list->flags) * 4u +
                                         static_cast<uint32_t>(kind));
}

// A single subscript of a kind; its values are compiled.
void subscript_of_kind(ParseNode* result, SubscriptKind kind) {
    // Emits no code. The kind is what later tells how many stack values belong to this subscript.
    set_plain_value(result);
    result->count = 1;
    result->flags = kind;
}

void index_subscript(ParseNode*, ParseNode* result) { subscript_of_kind(result, SUBSCRIPT_INDEX); }   // [85]
void all_subscript(ParseNode*, ParseNode* result) { subscript_of_kind(result, SUBSCRIPT_ALL); }       // [86]
void range_subscript(ParseNode*, ParseNode* result) { subscript_of_kind(result, SUBSCRIPT_RANGE); }   // [87]
void from_subscript(ParseNode*, ParseNode* result) { subscript_of_kind(result, SUBSCRIPT_FROM); }     // [88]

// [89] subscript: * : expr   [90] subscript: * : *
// The kind keeps the value count true to what was compiled.
void star_lower_bound(ParseNode*, ParseNode* result) {
    raise_compile_error(MC_RANGE_LOWER_STAR, MSG_CONTINUE);
    subscript_of_kind(result, SUBSCRIPT_INDEX);
}
void star_lower_bound_to_end(ParseNode*, ParseNode* result) {
    raise_compile_error(MC_RANGE_LOWER_STAR, MSG_CONTINUE);
    subscript_of_kind(result, SUBSCRIPT_ALL);
}

// [91] array_open: [
void open_array(ParseNode*, ParseNode* result) {
    // Raised before any element is parsed and lowered in close_array, so nested constructors see a
    // count above 1 while open.
    ++array_constructor_nesting;
    set_plain_value(result);
}

// The level of an element: a plain value 1, a constructor its list level + 1.
int32_t element_level(const ParseNode* element) { return element->flags > 0 ? element->flags : 1; }

// Too deep a level is reported and replaced by 1, so the list goes on with a usable value.
int32_t checked_level(int32_t level) {
    if (level > ARRAY_LEVEL_LIMIT) {
        raise_compile_error(MC_CONSTRUCTOR_TOO_DEEP, MSG_CONTINUE);
        return 1;
    }
    return level;
}

// [92] element_list: expr
void first_element(ParseNode* top, ParseNode* result) {
    // Read before the result is reset, which keeps the level even if both are the same node.
    int32_t level = checked_level(element_level(top));
    set_plain_value(result);
    result->count = 1;
    result->flags = level;
}

// [93] element_list: element_list , expr
void further_element(ParseNode* top, ParseNode* result) {
    const ParseNode* list = below(top, 2);
    int32_t count = list->count;
    // The 91st element raises the error and counting restarts, leaving a count of 1, so the stored
    // count does not pass 90.
    if (count >= ARRAY_ELEMENT_LIMIT) {
        raise_compile_error(MC_TOO_MANY_ELEMENTS, MSG_CONTINUE);
        count = 0;
    }
    int32_t level = element_level(top);
    // The list takes the lowest level of its elements: in [[1, 2], 3] the first has level 2 and
    // the second 1, so the list has level 1.
    if (list->flags < level) level = list->flags;
    level = checked_level(level);
    set_plain_value(result);
    result->count = count + 1;
    result->flags = level;
}

// [94] structure_head: { name
void named_structure(ParseNode* top, ParseNode* result) {
    // No list is created yet, so { name } alone reaches emit_structure_constructor with no items.
    start_structure(result, node_symbol(top));
}

// [95] structure_head: { tag_head expr
void anonymous_structure(ParseNode* top, ParseNode* result) {
    // The symbol is fetched before the result is overwritten, in case they share a node.
    Symbol* tag = node_symbol(below(top, 1));
    start_structure(result, nullptr);
    add_structure_item(result, STRUCTURE_ITEM_TAG, tag);
}

// [96] structure_head: structure_head , structure_item
void further_structure_item(ParseNode* top, ParseNode* result) {
    ParseNode* head = below(top, 2);
    int32_t kind = top->kind;
    Symbol* name = node_symbol(top);
    // The item must be added before the head is copied, because adding can replace the list
    // pointer that the result takes over.
    add_structure_item(head, kind, name);
    copy_reference(result, head);
}

// [97] structure_item: tag_head expr
void tag_item(ParseNode* top, ParseNode* result) {
    // The expression on top is already compiled, so the item needs just the tag's name from one
    // place below it.
    Symbol* tag = node_symbol(below(top, 1));
    set_plain_value(result);
    result->kind = STRUCTURE_ITEM_TAG;
    result->value.words[0] = tag;
}

// [98] structure_item: name name (the marker first)
void marker_item(ParseNode* top, ParseNode* result) {
    Symbol* marker = node_symbol(below(top, 1));
    Symbol* name = node_symbol(top);
    int32_t kind;
    // The markers are ordinary names to the parser and are recognized here by their symbols.
    if (marker && marker == fixed_name(FIXED_INHERITS)) {
        kind = STRUCTURE_ITEM_INHERITS;
    } else if (marker && marker == fixed_name(FIXED_CLASS)) {
        kind = STRUCTURE_ITEM_CLASS;
    } else {
        raise_compile_error(MC_SYNTAX_ERROR, MSG_ERROR);
        return;
    }
    set_plain_value(result);
    result->kind = kind;
    result->value.words[0] = name;
}

// [99] structure_item: expr
void value_item(ParseNode*, ParseNode* result) {
    // Leaves the name null; the value itself is on the stack and is matched by position.
    set_plain_value(result);
    result->kind = STRUCTURE_ITEM_VALUE;
}

// [100] tag_head: name :
void tag_head(ParseNode* top, ParseNode* result) {
    // The top is the colon, so the name is one place below.
    Symbol* tag = node_symbol(below(top, 1));
    set_plain_value(result);
    set_named(result, tag);
}

}  // namespace

// The indexes are the rule numbers of the grammar, also shown in brackets above the actions.
// Adding or moving a rule there shifts these numbers, and the entries here have to follow.
void install_expression_actions(ParserAction* table) {
    table[43] = qualified_name_plain;
    table[44] = qualified_name_method;
    table[49] = method_head;
    for (int32_t rule = 51; rule <= 58; ++rule) table[rule] = binary_operation;
    table[59] = unary_operation;
    table[60] = unary_operation;
    table[61] = read_reference;
    table[62] = number_constant;
    table[63] = string_constant;
    // Methods share the actions of function calls because the head stands at the same distance
    // from the top in both rules.
    table[64] = call_without_arguments;
    table[65] = call_with_arguments;
    table[66] = call_without_arguments;
    table[67] = call_with_arguments;
    table[68] = assignment_value;
    table[69] = close_array;
    table[70] = close_structure;
    table[71] = reference_name;
    table[72] = reference_subscripted;
    table[73] = reference_subscripted_old;
    table[74] = reference_value;
    table[75] = reference_value_subscripted;
    table[76] = dereference;
    table[77] = tag_name_step;
    table[78] = tag_subscripted_step;
    table[79] = tag_subscripted_step_old;
    table[80] = tag_index_step;
    table[81] = open_tag;
    // This rule has a number outside the run of its neighbours but belongs with the other tag
    // steps.
    table[107] = tag_index_subscripted_step;
    table[82] = intern_identifier;
    table[83] = first_subscript;
    table[84] = further_subscript;
    table[85] = index_subscript;
    table[86] = all_subscript;
    table[87] = range_subscript;
    table[88] = from_subscript;
    table[89] = star_lower_bound;
    table[90] = star_lower_bound_to_end;
    table[91] = open_array;
    table[92] = first_element;
    table[93] = further_element;
    table[94] = named_structure;
    table[95] = anonymous_structure;
    table[96] = further_structure_item;
    table[97] = tag_item;
    table[98] = marker_item;
    table[99] = value_item;
    table[100] = tag_head;
}
