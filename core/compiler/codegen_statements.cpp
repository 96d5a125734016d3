// The statement actions of the parser: positions, assignments, blocks,
// control statements, labels and jumps, procedure calls, argument lists,
// routine headings and the common call emission.
#include "core/compiler/codegen_statements.h"

#include <algorithm>
#include <cstring>

#include "include/builtin.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/system_variables.h"
#include "core/compiler/codegen_expressions.h"
#include "core/compiler/emit.h"
#include "core/compiler/routines.h"
#include "include/message_codes.h"

uint16_t block_nesting = 0;
uint16_t for_nesting = 0;
int32_t last_position_offset = 1;
namespace {
// Code offset of the newest statement marker of the unit (NO_OFFSET: none).
int32_t last_marker_offset = -1;
}  // namespace
ParseNode* label_list = nullptr;
// The warning switch is a tag of !WARN.
constinit uint8_t& warn_obsolete_routines = compile_warning_switches.obsolete_routines;

namespace {

// ---------------------------------------------------------------------------
// Fixed words of the statements
// ---------------------------------------------------------------------------
constexpr const char* THEN_END_WORD = "ENDIF";
constexpr const char* ELSE_END_WORD = "ENDELSE";
constexpr const char* WHILE_END_WORD = "ENDWHILE";
constexpr const char* REPEAT_END_WORD = "ENDREP";
constexpr const char* FOR_END_WORD = "ENDFOR";
constexpr const char* CASE_END_WORD = "ENDCASE";

// The jump statement words and the instruction each one emits.
const char* const goto_statement_words[] = {"GOTO", "ON_IOERROR", nullptr};
const uint8_t goto_statement_opcodes[] = {OP_JUMP, OP_SET_IO_ERROR_TARGET};

// The name a keyword argument takes when it passes a structure's tags as keywords.
constexpr const char* EXTRA_KEYWORDS_ARGUMENT = "0";

constexpr int32_t CALL_TAIL_LIMIT = 1024;     // a keyword tail must stay below this
constexpr int32_t PARAMETER_LIST_START = 16;  // pairs in a new parameter list

// No code offset: an empty label chain, a CASE without item jumps.
constexpr int32_t NO_OFFSET = -1;

// Rule numbers of core/compiler/grammar.y whose actions live here.
enum StatementRule : int32_t {
    RULE_STATEMENTS_EMPTY = 2,
    RULE_STATEMENTS_EMPTY_LINE = 3,
    RULE_STATEMENTS_STATEMENT = 4,
    RULE_ASSIGNMENT = 5,
    RULE_CALL = 6,
    RULE_CALL_ARGUMENTS = 7,
    RULE_METHOD_CALL = 8,
    RULE_METHOD_CALL_ARGUMENTS = 9,
    RULE_LABEL_ALONE = 10,
    RULE_LABELLED_STATEMENT = 11,
    RULE_BLOCK_STATEMENT = 12,
    RULE_IF = 13,
    RULE_IF_ELSE = 14,
    RULE_WHILE = 15,
    RULE_REPEAT = 16,
    RULE_FOR = 17,
    RULE_CASE = 18,
    RULE_JUMP = 19,
    RULE_HEADING = 20,
    RULE_HEADING_PARAMETERS = 21,
    RULE_LABEL = 22,
    RULE_BLOCK = 23,
    RULE_BLOCK_OPEN = 24,
    RULE_IF_TEST = 25,
    RULE_IF_ELSE_PART = 26,
    RULE_WHILE_TEST = 27,
    RULE_WHILE_HEAD = 28,
    RULE_REPEAT_HEAD = 29,
    RULE_FOR_START = 30,
    RULE_FOR_HEAD = 31,
    RULE_FOR_HEAD_STEP = 32,
    RULE_CASE_HEAD = 33,
    RULE_CASE_ITEMS_EMPTY = 34,
    RULE_CASE_ITEMS_LINE = 35,
    RULE_CASE_ITEMS_ITEM = 36,
    RULE_CASE_TEST_STATEMENT = 37,
    RULE_CASE_TEST_ALONE = 38,
    RULE_CASE_ELSE_STATEMENT = 39,
    RULE_CASE_ELSE_ALONE = 40,
    RULE_CASE_TEST = 41,
    RULE_CASE_ELSE = 42,
    RULE_PARAMETERS_FIRST = 45,
    RULE_PARAMETERS_NEXT = 46,
    RULE_PARAMETER = 47,
    RULE_KEYWORD_PARAMETER = 48,
    RULE_ARGUMENTS_FIRST = 101,
    RULE_ARGUMENTS_NEXT = 102,
    RULE_ARGUMENT = 103,
    RULE_KEYWORD_ARGUMENT = 104,
    RULE_SWITCH_ARGUMENT = 105,
    RULE_KEYWORD_HEAD = 106,
};

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// The node depth places below top on the parse stack.
ParseNode* below(ParseNode* top, int32_t depth) {
    while (depth-- > 0 && top) top = top->link;
    return top;
}

// The Symbol of a name node (interned by the name rule).
Symbol* node_symbol(const ParseNode* node) {
    if (!node) return nullptr;
    if (node->value.words[0]) return static_cast<Symbol*>(node->value.words[0]);
    const char* text = parse_node_name(node);
    return text ? intern_name(text, 0, 0, MSG_ERROR) : nullptr;
}

bool is_fixed(const Symbol* name, FixedName which) {
    if (!name) return false;
    const Symbol* fixed = fixed_name(which);
    if (fixed) return name == fixed;
    return std::strcmp(name->text, fixed_name_texts[which]) == 0;
}

// A statement that is not a block end.
void set_plain_statement(ParseNode* node) {
    node->kind = 0;
    node->length = 0;
}

bool is_block_end(const ParseNode* node) { return node->kind == -1 && node->length == -1; }

void mark_block_end(ParseNode* node) {
    node->kind = -1;
    node->length = -1;
}

// Clears every field an action may read from a fresh node of an empty rule.
void clear_node(ParseNode* node) {
    node->kind = 0;
    node->length = 0;
    node->count = 0;
    node->flags = 0;
    std::memset(&node->value, 0, sizeof node->value);
}

// Emits with the position-pending flag held off and restores it afterwards:
// the instruction belongs to the construct, not to the statement after it.
struct PositionHold {
    uint8_t saved;
    PositionHold() : saved(position_pending) { position_pending = 0; }
    ~PositionHold() { position_pending = saved; }
    PositionHold(const PositionHold&) = delete;
    PositionHold& operator=(const PositionHold&) = delete;
};

int32_t emit_held_jump(uint8_t opcode, int32_t displacement) {
    PositionHold hold;
    return emit_jump(opcode, displacement, compiling_routine);
}

int32_t code_length() { return compiling_routine->code_length; }

// ---------------------------------------------------------------------------
// Keyword-argument nodes
// ---------------------------------------------------------------------------

// Appends a keyword node to the circular chain whose head (the newest) is
// *head.
void append_keyword_node(ParseNode** head, ParseNode* node) {
    if (!*head) {
        node->link = node;
    } else {
        node->link = (*head)->link;
        (*head)->link = node;
    }
    *head = node;
}

// The keyword nodes of a list, oldest first; their count (at most limit).
int32_t collect_keyword_nodes(const ParseNode* arguments, ParseNode** nodes, int32_t limit) {
    auto* newest = arguments ? static_cast<ParseNode*>(arguments->value.words[1]) : nullptr;
    if (!newest) return 0;
    int32_t n = 0;
    for (ParseNode* node = newest->link;; node = node->link) {
        if (n < limit) nodes[n++] = node;
        if (node == newest) break;
    }
    return n;
}

// A compile-time copy of a keyword name; the extra-keywords name becomes "0".
char* copy_keyword_name(const Symbol* name, int32_t* length) {
    const char* text = name ? name->text : "";
    if (name && is_fixed(name, FIXED_EXTRA)) text = EXTRA_KEYWORDS_ARGUMENT;
    auto n = static_cast<int32_t>(std::strlen(text));
    auto* copy = static_cast<char*>(compile_alloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, static_cast<size_t>(n) + 1);
    *length = n;
    return copy;
}

// Makes the keyword node of an argument whose value was just compiled.
// argument is the argument's node (it records the keyword node in
// value.words[1]); name is the compile-time copy of the keyword name.
void make_keyword_argument(ParseNode* argument, char* name, int32_t length) {
    argument->value.words[1] = nullptr;
    if (!name) return;
    ParseNode* node = pop_parse_node(&parse_node_free_list);
    if (!node) {
        compile_free(name);
        return;
    }
    *node = *argument;
    node->link = nullptr;
    node->value.words[0] = name;
    node->value.words[1] = nullptr;
    node->length = length;
    node->count = 0;
    argument->value.words[1] = node;
}

// ---------------------------------------------------------------------------
// Statement lists and simple statements
// ---------------------------------------------------------------------------

// [2] statement_list: %empty
void statements_empty(ParseNode*, ParseNode* result) { clear_node(result); }

// [3] statement_list: statement_list END_OF_LINE
// [4] statement_list: statement_list statement END_OF_LINE
void statement_end(ParseNode*, ParseNode* result) {
    set_plain_statement(result);
    position_pending = 1;
}

// [5] statement: ref = expr
void assignment(ParseNode* top, ParseNode* result) {
    emit_variable_ref(below(top, 2), REF_STORE);
    set_plain_statement(result);
}

// [6] statement: name
void call_statement(ParseNode* top, ParseNode* result) {
    emit_procedure_call(top, nullptr);
    set_plain_statement(result);
}

// [7] statement: name , argument_list
void call_statement_arguments(ParseNode* top, ParseNode* result) {
    emit_procedure_call(below(top, 2), top);
    set_plain_statement(result);
}

// [10] statement: label
void label_alone(ParseNode*, ParseNode* result) { set_plain_statement(result); }

// [11] statement: label statement; [12] statement: block
// The statement's node stands for the whole (a block end mark stays one).
void pass_statement(ParseNode*, ParseNode*) {}

// [19] statement: JUMP_WORD , name
void jump_statement(ParseNode* top, ParseNode* result) {
    emit_goto(below(top, 2)->value.text, node_symbol(top));
    set_plain_statement(result);
}

// [22] label: name :
void label_definition(ParseNode* top, ParseNode* result) {
    define_label(node_symbol(below(top, 1)));
    set_plain_statement(result);
}

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------

// [24] block_open: BEGIN
void block_open(ParseNode*, ParseNode* result) {
    ++block_nesting;
    result->count = compiling_routine ? code_length() : 0;
    position_pending = 1;
}

// [23] block: block_open statement_list END_WORD
void block_close(ParseNode*, ParseNode* result) {
    if (block_nesting > 0) --block_nesting;
    mark_block_end(result);   // value.text keeps the closing word
}

// ---------------------------------------------------------------------------
// IF
// ---------------------------------------------------------------------------

// [25] if_test: IF expr THEN
void if_test(ParseNode*, ParseNode* result) {
    result->count = emit_jump(OP_JUMP_IF_FALSE, 0, compiling_routine);
    set_plain_statement(result);
}

// [13] statement: if_test statement
void if_statement(ParseNode* top, ParseNode* result) {
    check_block_end(top, THEN_END_WORD);
    set_jump_target(compiling_routine, below(top, 1)->count, code_length());
    set_plain_statement(result);
}

// [26] if_else: if_test statement ELSE
void if_else_part(ParseNode* top, ParseNode* result) {
    check_block_end(below(top, 1), THEN_END_WORD);
    int32_t jump = emit_held_jump(OP_JUMP, 0);
    set_jump_target(compiling_routine, below(top, 2)->count, code_length());
    result->count = jump;
    set_plain_statement(result);
}

// [14] statement: if_else statement
void if_else_statement(ParseNode* top, ParseNode* result) {
    check_block_end(top, ELSE_END_WORD);
    set_jump_target(compiling_routine, below(top, 1)->count, code_length());
    set_plain_statement(result);
}

// ---------------------------------------------------------------------------
// WHILE and REPEAT
// ---------------------------------------------------------------------------

// [28] while_head: WHILE; [29] repeat_head: REPEAT
// The loop top L is a one-byte pad after the statement's position.
void loop_head(ParseNode*, ParseNode* result) {
    emit_position();
    result->count = emit_opcode(OP_PAD, compiling_routine);
    set_plain_statement(result);
}

// [27] while_test: while_head expr DO
void while_test(ParseNode* top, ParseNode* result) {
    int32_t loop_top = below(top, 2)->count;
    result->count = emit_held_jump(OP_JUMP_IF_FALSE, 0);
    result->value.ints[0] = loop_top;
    set_plain_statement(result);
}

// [15] statement: while_test statement
void while_statement(ParseNode* top, ParseNode* result) {
    ParseNode* test = below(top, 1);
    check_block_end(top, WHILE_END_WORD);
    int32_t back = emit_held_jump(OP_JUMP, 0);
    set_jump_target(compiling_routine, back, test->value.ints[0]);
    set_jump_target(compiling_routine, test->count, code_length());
    set_plain_statement(result);
}

// [16] statement: repeat_head statement UNTIL expr
void repeat_statement(ParseNode* top, ParseNode* result) {
    int32_t back = emit_held_jump(OP_JUMP_IF_FALSE, 0);
    set_jump_target(compiling_routine, back, below(top, 3)->count);
    check_block_end(below(top, 2), REPEAT_END_WORD);
    set_plain_statement(result);
}

// ---------------------------------------------------------------------------
// FOR
// ---------------------------------------------------------------------------

// [30] for_start: FOR ref = expr (the start value is compiled)
void for_start(ParseNode* top, ParseNode* result) {
    ParseNode* variable = below(top, 2);
    const Symbol* name = static_cast<const Symbol*>(variable->value.words[0]);
    if (!name || variable->kind != 0 || variable->count != 0 || name->text[0] == '!')
        raise_compile_error(MC_BAD_FOR_VARIABLE, MSG_CONTINUE);
    else
        emit_variable_ref(variable, REF_READ);
    ++for_nesting;
    set_plain_statement(result);
}

// OP_FOR or OP_FOR_STEP after the limit (and the step).
void emit_for(ParseNode* result, bool step) {
    RoutineHeader* routine = compiling_routine;
    ForInstruction image;
    std::memset(&image, 0, sizeof image);
    image.opcode = step ? OP_FOR_STEP : OP_FOR;
    image.previous_for = routine->for_chain;
    int32_t length = step ? FOR_STEP_LENGTH : FOR_LENGTH;
    int32_t offset;
    {
        PositionHold hold;
        offset = emit_instruction(reinterpret_cast<const uint8_t*>(&image), length, length, routine);
    }
    routine->for_chain = offset;
    routine->loop_value_count =
        static_cast<uint16_t>(routine->loop_value_count + for_cache_units(image.opcode));
    result->count = offset;
    result->flags = step ? 1 : 0;
    set_plain_statement(result);
}

// [31] for_head: for_start , expr DO
void for_head(ParseNode*, ParseNode* result) { emit_for(result, false); }

// [32] for_head: for_start , expr , expr DO
void for_head_step(ParseNode*, ParseNode* result) { emit_for(result, true); }

// [17] statement: for_head statement
void for_statement(ParseNode* top, ParseNode* result) {
    ParseNode* head = below(top, 1);
    int32_t for_offset = head->count;
    uint8_t opcode = static_cast<uint8_t>(OP_END_FOR + (head->flags ? 1 : 0));
    int32_t end = emit_held_jump(opcode, 0);
    set_jump_target(compiling_routine, end, for_offset);
    set_jump_target(compiling_routine, for_offset, end);
    if (for_nesting > 0) --for_nesting;
    check_block_end(top, FOR_END_WORD);
    position_pending = 1;
    set_plain_statement(result);
}

// ---------------------------------------------------------------------------
// CASE
//
// The case_items node carries in count the offset of the newest item's
// OP_JUMP (NO_OFFSET before the first); each such jump's displacement holds
// the distance back to the jump before it (0 for the first) until the CASE
// end points them all past OP_INVALID.
// ---------------------------------------------------------------------------

// [33] case_head: CASE expr OF
void case_head(ParseNode*, ParseNode* result) {
    ++block_nesting;
    set_plain_statement(result);
}

// [34] case_items: %empty
void case_items_empty(ParseNode*, ParseNode* result) {
    clear_node(result);
    result->count = NO_OFFSET;
}

// [35] case_items: case_items END_OF_LINE
void case_items_line(ParseNode* top, ParseNode* result) {
    result->count = below(top, 1)->count;
    set_plain_statement(result);
}

// [36] case_items: case_items case_item END_OF_LINE
void case_items_item(ParseNode* top, ParseNode* result) {
    result->count = below(top, 1)->count;   // the item's jump
    set_plain_statement(result);
}

// [41] case_test: expr :
void case_test(ParseNode*, ParseNode* result) {
    result->count = emit_jump(OP_CASE_TEST, 0, compiling_routine);
    position_pending = 1;
    set_plain_statement(result);
}

// [42] case_else: ELSE :
void case_else(ParseNode*, ParseNode* result) {
    emit_opcode(OP_POP, compiling_routine);
    result->count = NO_OFFSET;
    position_pending = 1;
    set_plain_statement(result);
}

// After an item (items: the case_items node before it; item: its case_test or
// case_else node; statement: its statement or null): the item's jump to the
// end, chained to the previous one, and its test pointed past the jump.
void finish_case_item(ParseNode* items, ParseNode* item, ParseNode* statement, ParseNode* result) {
    if (statement) check_block_end(statement, CASE_END_WORD);
    int32_t previous = items->count;
    int32_t jump = emit_held_jump(OP_JUMP, 0);
    set_code_i32(compiling_routine->code, jump + OPERAND_WORD,
                 previous == NO_OFFSET ? 0 : jump - previous);
    if (item->count != NO_OFFSET) set_jump_target(compiling_routine, item->count, code_length());
    // The next item's candidate is compared with the selector still on the
    // stack: no statement begins there, so no marker may go there (a stop
    // at one would lose the selector).
    position_pending = 0;
    result->count = jump;
    set_plain_statement(result);
}

// [37] case_item: case_test statement; [39] case_item: case_else statement
void case_item_statement(ParseNode* top, ParseNode* result) {
    finish_case_item(below(top, 2), below(top, 1), top, result);
}

// [38] case_item: case_test; [40] case_item: case_else
void case_item_alone(ParseNode* top, ParseNode* result) {
    finish_case_item(below(top, 1), top, nullptr, result);
}

// [18] statement: case_head case_items END_WORD
void case_statement(ParseNode* top, ParseNode* result) {
    mark_block_end(top);
    check_block_end(top, CASE_END_WORD);
    {
        PositionHold hold;
        emit_opcode(OP_INVALID, compiling_routine);
    }
    if (block_nesting > 0) --block_nesting;
    RoutineHeader* routine = compiling_routine;
    int32_t end = routine->code_length;
    for (int32_t jump = below(top, 1)->count; jump != NO_OFFSET;) {
        int32_t back = code_i32(routine->code, jump + OPERAND_WORD);
        set_jump_target(routine, jump, end);
        jump = back == 0 ? NO_OFFSET : jump - back;
    }
    set_plain_statement(result);
}

// ---------------------------------------------------------------------------
// Routine headings, COMMON and forward declarations
//
// A parameter node holds its pair in value.words[0] and [1]; a parameter
// list node the compile-time pair array in value.words[0], its capacity in
// value.ints[2] and the count in count.
// ---------------------------------------------------------------------------

// [47] parameter: name
void positional_parameter(ParseNode* top, ParseNode* result) {
    Symbol* name = node_symbol(top);
    result->value.words[0] = name;
    result->value.words[1] = nullptr;
}

// [48] parameter: name = name
void keyword_parameter(ParseNode* top, ParseNode* result) {
    Symbol* keyword = node_symbol(below(top, 2));
    Symbol* variable = node_symbol(top);
    result->value.words[0] = keyword;
    result->value.words[1] = variable;
}

void add_parameter(ParseNode* list_state, ParameterPair pair, ParseNode* result) {
    auto* pairs = static_cast<ParameterPair*>(list_state ? list_state->value.words[0] : nullptr);
    int32_t count = list_state ? list_state->count : 0;
    int32_t capacity = list_state ? list_state->value.ints[2] : 0;
    if (count >= capacity) {
        int32_t wanted = capacity ? 2 * capacity : PARAMETER_LIST_START;
        auto* grown = static_cast<ParameterPair*>(
            compile_alloc(wanted * static_cast<int32_t>(sizeof(ParameterPair))));
        if (pairs) {
            std::memcpy(grown, pairs, sizeof(ParameterPair) * static_cast<size_t>(count));
            compile_free(pairs);
        }
        pairs = grown;
        capacity = wanted;
    }
    pairs[count] = pair;
    result->value.words[0] = pairs;
    result->value.ints[2] = capacity;
    result->count = count + 1;
}

ParameterPair parameter_pair(const ParseNode* parameter) {
    return {static_cast<Symbol*>(parameter->value.words[0]),
            static_cast<Symbol*>(parameter->value.words[1])};
}

// [45] parameter_list: parameter
void first_parameter(ParseNode* top, ParseNode* result) {
    ParameterPair pair = parameter_pair(top);
    add_parameter(nullptr, pair, result);
}

// [46] parameter_list: parameter_list , parameter
void further_parameter(ParseNode* top, ParseNode* result) {
    ParameterPair pair = parameter_pair(top);
    add_parameter(below(top, 2), pair, result);
}

// [20] statement: HEADING_WORD qualified_name
void heading(ParseNode* top, ParseNode* result) {
    compile_routine_header(below(top, 1)->value.text, node_symbol(top), top->kind == 1, nullptr, 0);
    set_plain_statement(result);
}

// [21] statement: HEADING_WORD qualified_name , parameter_list
void heading_parameters(ParseNode* top, ParseNode* result) {
    ParseNode* name = below(top, 2);
    auto* pairs = static_cast<ParameterPair*>(top->value.words[0]);
    compile_routine_header(below(top, 3)->value.text, node_symbol(name), name->kind == 1, pairs,
                           top->count);
    set_plain_statement(result);
}

// ---------------------------------------------------------------------------
// Method calls as statements
// ---------------------------------------------------------------------------

// [8] statement: method_head
void method_call_statement(ParseNode* top, ParseNode* result) {
    emit_procedure_call(top, nullptr);
    set_plain_statement(result);
}

// [9] statement: method_head , argument_list
void method_call_statement_arguments(ParseNode* top, ParseNode* result) {
    emit_procedure_call(below(top, 2), top);
    set_plain_statement(result);
}

// ---------------------------------------------------------------------------
// Argument lists
// ---------------------------------------------------------------------------

// [103] argument: expr
void positional_argument(ParseNode*, ParseNode* result) { result->value.words[1] = nullptr; }

// [106] keyword_head: name =
void keyword_head(ParseNode* top, ParseNode* result) {
    int32_t length = 0;
    char* name = copy_keyword_name(node_symbol(below(top, 1)), &length);
    result->value.words[0] = name;
    result->length = name ? length : 0;
}

// [104] argument: keyword_head expr
void keyword_argument(ParseNode* top, ParseNode* result) {
    ParseNode* head = below(top, 1);
    make_keyword_argument(result, static_cast<char*>(head->value.words[0]), head->length);
}

// [105] argument: / name (the value is the 16-bit integer 1)
void switch_argument(ParseNode* top, ParseNode* result) {
    int32_t length = 0;
    char* name = copy_keyword_name(node_symbol(top), &length);
    ParseNode one;
    std::memset(&one, 0, sizeof one);
    one.code = TOKEN_NUMBER;
    one.kind = TYPE_INT16;
    one.value.int16_value = 1;
    emit_constant(&one);
    make_keyword_argument(result, name, length);
}

// [101] argument_list: argument
void first_argument(ParseNode* top, ParseNode* result) {
    auto* keyword = static_cast<ParseNode*>(top->value.words[1]);
    ParseNode* chain = nullptr;
    if (keyword) {
        keyword->count = 0;
        append_keyword_node(&chain, keyword);
    }
    result->value.words[1] = chain;
    result->count = 1;
}

// [102] argument_list: argument_list , argument
void further_argument(ParseNode* top, ParseNode* result) {
    ParseNode* list = below(top, 2);
    auto* keyword = static_cast<ParseNode*>(top->value.words[1]);
    auto* chain = static_cast<ParseNode*>(list->value.words[1]);
    int32_t position = list->count;
    if (keyword) {
        keyword->count = position;
        append_keyword_node(&chain, keyword);
    }
    result->value.words[1] = chain;
    result->count = position + 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Unit state
// ---------------------------------------------------------------------------
void reset_statement_state() {
    label_list = nullptr;
    block_nesting = 0;
    for_nesting = 0;
    last_position_offset = NO_OFFSET;
    last_marker_offset = NO_OFFSET;
}

// ---------------------------------------------------------------------------
// Source positions
// ---------------------------------------------------------------------------
void emit_position() {
    position_pending = 0;
    RoutineHeader* routine = compiling_routine;
    if (!routine) return;
    if (routine->code_length == 0) {
        if (!single_line_mode) routine->newest_file_record = -1;
        last_position_offset = 1;
        last_marker_offset = NO_OFFSET;
    }
    if (routine->code_length == last_position_offset) {
        // No code since the last marker (a routine heading, a COMMON
        // statement, a label): that marker now stands for this statement
        // and takes its line.
        if (!single_line_mode && last_marker_offset >= 0 &&
            last_marker_offset < routine->code_length &&
            is_statement_marker(routine->code[last_marker_offset])) {
            int32_t line = 0;
            const char* name = nullptr;
            statement_source(&line, &name);
            set_code_u16(routine->code, last_marker_offset + 2,
                         static_cast<uint16_t>(std::clamp(line, 0, 0xffff)));
        }
        return;
    }

    if (single_line_mode) {
        emit_half_operand(OP_LINE, 0, routine);
    } else {
        int32_t line = 0;
        const char* name = nullptr;
        statement_source(&line, &name);
        auto line16 = static_cast<uint16_t>(std::clamp(line, 0, 0xffff));
        int32_t name_length =
            name ? static_cast<int32_t>(std::min<size_t>(std::strlen(name), 255)) : 0;
        int32_t newest = routine->newest_file_record;
        bool same_file = false;
        if (newest >= 0) {
            const uint8_t* record = routine->code + newest;
            same_file = record[FILE_LINE_NAME_LENGTH] == name_length &&
                        std::memcmp(record + FILE_LINE_NAME, name ? name : "",
                                    static_cast<size_t>(name_length)) == 0;
        }
        if (same_file) {
            last_marker_offset = emit_half_operand(OP_LINE, line16, routine);
        } else {
            int32_t offset = emit_file_line(OP_FILE_LINE, line16, 0, name, name_length, routine);
            last_marker_offset = offset;
            int32_t link = offset;   // the first record links to itself
            if (newest >= 0) {
                link = code_i32(routine->code, newest + FILE_LINE_NEXT);
                set_code_i32(routine->code, newest + FILE_LINE_NEXT, offset);
            }
            set_code_i32(routine->code, offset + FILE_LINE_NEXT, link);
            routine->newest_file_record = offset;
        }
    }
    last_position_offset = routine->code_length;
}

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------
void check_block_end(ParseNode* node, const char* expected) {
    if (!node || !is_block_end(node) || node->value.text[0] == '\0') return;
    if (std::strcmp(node->value.text, UNIT_END_WORD) != 0 &&
        std::strcmp(node->value.text, expected) != 0)
        raise_compile_error(MC_WRONG_END_WORD, MSG_CONTINUE, expected);
    node->value.text[0] = '\0';
}

// ---------------------------------------------------------------------------
// Labels
// ---------------------------------------------------------------------------
ParseNode* find_label(Symbol* name) {
    for (ParseNode* label = label_list; label; label = label->link)
        if (label->value.words[0] == name) return label;
    ParseNode* label = pop_parse_node(&parse_node_free_list);
    if (!label) return nullptr;
    std::memset(label, 0, sizeof *label);
    label->value.words[0] = name;
    label->count = NO_OFFSET;
    label->link = label_list;
    label_list = label;
    return label;
}

void define_label(Symbol* name) {
    RoutineHeader* routine = compiling_routine;
    ParseNode* label = name && routine ? find_label(name) : nullptr;
    if (!label) return;
    if (label->code == 1) {
        raise_compile_error(MC_LABEL_DEFINED_TWICE, MSG_CONTINUE);
        return;
    }
    int32_t here = routine->code_length;
    for (int32_t waiting = label->count; waiting != NO_OFFSET;) {
        int32_t next = code_i32(routine->code, waiting + OPERAND_WORD);
        set_jump_target(routine, waiting, here);
        waiting = next;
    }
    label->code = 1;
    label->count = here;
}

void emit_goto(const char* word, Symbol* label_name) {
    RoutineHeader* routine = compiling_routine;
    if (!routine) return;
    int32_t which = 0;
    for (int32_t i = 0; goto_statement_words[i]; ++i)
        if (word && std::strcmp(word, goto_statement_words[i]) == 0) which = i;
    uint8_t opcode = goto_statement_opcodes[which];
    if (opcode == OP_SET_IO_ERROR_TARGET && is_fixed(label_name, FIXED_NULL)) {
        emit_jump(opcode, 0, routine);
        return;
    }
    ParseNode* label = label_name ? find_label(label_name) : nullptr;
    if (!label) return;
    if (label->code == 1) {
        int32_t offset = emit_jump(opcode, 0, routine);
        set_jump_target(routine, offset, label->count);
    } else {
        // The displacement word holds the previous head of the waiting chain.
        label->count = emit_jump(opcode, label->count, routine);
    }
}

int32_t check_labels() {
    int32_t result = 1;
    for (ParseNode* label = label_list; label; label = label->link) {
        if (label->code == 1) continue;
        const auto* name = static_cast<const Symbol*>(label->value.words[0]);
        raise_compile_error(MC_LABEL_UNDEFINED, MSG_CONTINUE, name ? name->text : "");
        result = 0;
    }
    label_list = nullptr;
    return result;
}

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------
void release_argument_list(ParseNode* arguments) {
    if (!arguments) return;
    // Unlink the oldest node until the chain is empty.
    while (auto* newest = static_cast<ParseNode*>(arguments->value.words[1])) {
        ParseNode* oldest = newest->link;
        if (oldest == newest)
            arguments->value.words[1] = nullptr;
        else
            newest->link = oldest->link;
        if (oldest->value.words[0]) compile_free(oldest->value.words[0]);
        push_parse_node(oldest, &parse_node_free_list);
    }
}

void sort_keyword_arguments(ParseNode** nodes, int32_t count) {
    for (int32_t i = 0; i + 1 < count; ++i) {
        int32_t smallest = i;
        for (int32_t j = i + 1; j < count; ++j)
            if (std::strcmp(static_cast<const char*>(nodes[j]->value.words[0]),
                            static_cast<const char*>(nodes[smallest]->value.words[0])) < 0)
                smallest = j;
        if (smallest != i) std::swap(nodes[i], nodes[smallest]);
    }
}

int32_t find_builtin_replacement(const void*, void* value, void* user) {
    auto* search = static_cast<BuiltinReplacementSearch*>(user);
    const auto* entry = static_cast<const BuiltinEntry*>(value);
    if (entry && entry != search->obsolete && entry->entry == search->obsolete->entry &&
        !(entry->flags & BUILTIN_OBSOLETE)) {
        search->found = entry;
        return 0;
    }
    return 1;
}

namespace {

// The obsolete-routine warnings of a call (not for method calls).
void warn_obsolete_call(const CallInstruction* head) {
    void* record = record_at(head->routine);
    if (!record) return;
    if (head->flags & CALL_NATIVE) {
        const auto* entry = static_cast<const BuiltinEntry*>(record);
        if (!(entry->flags & BUILTIN_OBSOLETE)) return;
        Dictionary* table = (head->flags & CALL_FUNCTION) ? builtin_functions : builtin_procedures;
        BuiltinReplacementSearch search{entry, nullptr};
        if (table) dictionary_visit(table, &search, find_builtin_replacement);
        if (search.found)
            raise_compile_error(MC_OBSOLETE_ROUTINE_REPLACED, MSG_INFO, search.found->name, entry->name);
        else
            raise_compile_error(MC_OBSOLETE_ROUTINE, MSG_INFO, entry->name);
    } else {
        const auto* routine = static_cast<const RoutineHeader*>(record);
        if ((routine->flags & ROUTINE_OBSOLETE) && routine->name)
            raise_compile_error(MC_OBSOLETE_USER_ROUTINE, MSG_INFO, routine->name->text);
    }
}

}  // namespace

void emit_call(CallInstruction* head, ParseNode* arguments) {
    RoutineHeader* routine = compiling_routine;
    bool method = (head->flags & CALL_METHOD) != 0;
    int32_t shift = method ? 1 : 0;
    int32_t count = (arguments ? arguments->count : 0) + shift;
    if (count >= MAX_CALL_ARGUMENTS) {
        release_argument_list(arguments);
        raise_compile_error(MC_TOO_MANY_PARAMETERS, MSG_ERROR);
        return;
    }
    if (!routine) {
        release_argument_list(arguments);
        return;
    }
    if (warn_obsolete_routines && !method) warn_obsolete_call(head);

    const BuiltinEntry* builtin = (head->flags & CALL_NATIVE) && !method
                                      ? record_as<BuiltinEntry>(head->routine)
                                      : nullptr;
    ParseNode* keywords[MAX_CALL_ARGUMENTS];
    int32_t keyword_count = collect_keyword_nodes(arguments, keywords, MAX_CALL_ARGUMENTS);

    // Image: the head, then the tail (one order byte per argument, then the names).
    uint8_t image[CALL_HEAD_LENGTH + CALL_TAIL_LIMIT + 2];
    std::memset(image, 0, sizeof image);
    int32_t tail_length = 0;
    if (keyword_count > 0) {
        if (builtin && !(builtin->flags & BUILTIN_ACCEPTS_KEYWORDS))
            raise_compile_error(MC_KEYWORDS_NOT_ACCEPTED, MSG_CONTINUE);
        // Keyword nodes in position order, then by name.
        std::stable_sort(keywords, keywords + keyword_count,
                         [](const ParseNode* a, const ParseNode* b) { return a->count < b->count; });
        bool is_keyword[MAX_CALL_ARGUMENTS] = {};
        for (int32_t i = 0; i < keyword_count; ++i) is_keyword[keywords[i]->count + shift] = true;
        sort_keyword_arguments(keywords, keyword_count);

        int32_t names = 0;
        for (int32_t i = 0; i < keyword_count; ++i) names += keywords[i]->length;
        int32_t wanted = 2 * count + names;
        wanted += wanted & 1;
        if (wanted >= CALL_TAIL_LIMIT) {
            raise_compile_error(MC_KEYWORD_LIST_TOO_LONG, MSG_CONTINUE);
        } else {
            uint8_t* order = image + CALL_HEAD_LENGTH;
            int32_t n = 0;
            for (int32_t p = 0; p < count; ++p)
                if (!is_keyword[p]) order[n++] = static_cast<uint8_t>(p);
            for (int32_t i = 0; i < keyword_count; ++i)
                order[n++] = static_cast<uint8_t>(keywords[i]->count + shift);
            // Positional names are empty: their NULs are already in place.
            char* text = reinterpret_cast<char*>(order + count + (count - keyword_count));
            for (int32_t i = 0; i < keyword_count; ++i) {
                std::memcpy(text, keywords[i]->value.words[0],
                            static_cast<size_t>(keywords[i]->length));
                text += keywords[i]->length + 1;
            }
            tail_length = wanted;
        }
    }
    release_argument_list(arguments);

    head->opcode = OP_CALL;
    head->argument_count = static_cast<uint8_t>(count);
    head->tail_length = static_cast<int16_t>(tail_length);
    std::memcpy(image, head, sizeof *head);
    emit_instruction(image, CALL_HEAD_LENGTH + tail_length, CALL_HEAD_LENGTH + tail_length,
                     routine);

    if (builtin) {
        int32_t positional = count - keyword_count;
        if (positional < builtin->min_args || positional > builtin->max_args)
            raise_compile_error(MC_BUILTIN_ARGUMENT_COUNT, MSG_CONTINUE, builtin->name);
    }
}

void emit_procedure_call(ParseNode* name_node, ParseNode* arguments) {
    RoutineHeader* routine = compiling_routine;
    Symbol* name = node_symbol(name_node);
    int32_t count = arguments ? arguments->count : 0;
    bool method = name_node->kind == 1;
    if (!routine || !name) {
        release_argument_list(arguments);
        return;
    }

    if (!method) {
        bool statement_word = true;
        if (is_fixed(name, FIXED_RETURN)) {
            if (routine->flags & ROUTINE_FUNCTION) {
                if (count != 1) raise_compile_error(MC_FUNCTION_RETURN_VALUE, MSG_CONTINUE);
            } else if (count != 0) {
                raise_compile_error(MC_PROCEDURE_RETURN_VALUE, MSG_CONTINUE);
            }
            emit_opcode(OP_RETURN, routine);
        } else if (is_fixed(name, FIXED_RETALL)) {
            emit_opcode(OP_RETURN_TO_MAIN, routine);
        } else if (is_fixed(name, FIXED_STOP)) {
            emit_byte_operand(OP_STOP, static_cast<uint8_t>(std::min(count, 255)), routine);
        } else {
            statement_word = false;
        }
        if (statement_word) {
            if (arguments && arguments->value.words[1])
                raise_compile_error(MC_KEYWORDS_NOT_ACCEPTED, MSG_CONTINUE);
            release_argument_list(arguments);
            return;
        }
    }

    CallInstruction head;
    std::memset(&head, 0, sizeof head);
    head.opcode = OP_CALL;
    if (method) {
        head.flags = method_call_flags(name_node);
        head.routine = record_handle(name);
    } else {
        head.flags = CALL_QUALIFIED;
        if (is_fixed(name, FIXED_CALL_PROCEDURE)) {
            head.routine = 0;   // named by the first argument at run time
        } else if (void* builtin = builtin_procedures
                                       ? dictionary_find_text(builtin_procedures, name->text)
                                       : nullptr) {
            head.flags |= CALL_NATIVE;
            head.routine = record_handle(builtin);
        } else {
            head.routine = record_handle(find_or_create_routine(name, user_procedures));
        }
    }
    emit_call(&head, arguments);
}

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------
void install_semantic_actions() {
    std::fill(parser_actions, parser_actions + PARSER_ACTION_COUNT, nullptr);
    install_expression_actions(parser_actions);

    ParserAction* t = parser_actions;
    t[RULE_STATEMENTS_EMPTY] = statements_empty;
    t[RULE_STATEMENTS_EMPTY_LINE] = statement_end;
    t[RULE_STATEMENTS_STATEMENT] = statement_end;
    t[RULE_ASSIGNMENT] = assignment;
    t[RULE_CALL] = call_statement;
    t[RULE_CALL_ARGUMENTS] = call_statement_arguments;
    t[RULE_METHOD_CALL] = method_call_statement;
    t[RULE_METHOD_CALL_ARGUMENTS] = method_call_statement_arguments;
    t[RULE_LABEL_ALONE] = label_alone;
    t[RULE_LABELLED_STATEMENT] = pass_statement;
    t[RULE_BLOCK_STATEMENT] = pass_statement;
    t[RULE_IF] = if_statement;
    t[RULE_IF_ELSE] = if_else_statement;
    t[RULE_WHILE] = while_statement;
    t[RULE_REPEAT] = repeat_statement;
    t[RULE_FOR] = for_statement;
    t[RULE_CASE] = case_statement;
    t[RULE_JUMP] = jump_statement;
    t[RULE_HEADING] = heading;
    t[RULE_HEADING_PARAMETERS] = heading_parameters;
    t[RULE_LABEL] = label_definition;
    t[RULE_BLOCK] = block_close;
    t[RULE_BLOCK_OPEN] = block_open;
    t[RULE_IF_TEST] = if_test;
    t[RULE_IF_ELSE_PART] = if_else_part;
    t[RULE_WHILE_TEST] = while_test;
    t[RULE_WHILE_HEAD] = loop_head;
    t[RULE_REPEAT_HEAD] = loop_head;
    t[RULE_FOR_START] = for_start;
    t[RULE_FOR_HEAD] = for_head;
    t[RULE_FOR_HEAD_STEP] = for_head_step;
    t[RULE_CASE_HEAD] = case_head;
    t[RULE_CASE_ITEMS_EMPTY] = case_items_empty;
    t[RULE_CASE_ITEMS_LINE] = case_items_line;
    t[RULE_CASE_ITEMS_ITEM] = case_items_item;
    t[RULE_CASE_TEST_STATEMENT] = case_item_statement;
    t[RULE_CASE_TEST_ALONE] = case_item_alone;
    t[RULE_CASE_ELSE_STATEMENT] = case_item_statement;
    t[RULE_CASE_ELSE_ALONE] = case_item_alone;
    t[RULE_CASE_TEST] = case_test;
    t[RULE_CASE_ELSE] = case_else;
    t[RULE_PARAMETERS_FIRST] = first_parameter;
    t[RULE_PARAMETERS_NEXT] = further_parameter;
    t[RULE_PARAMETER] = positional_parameter;
    t[RULE_KEYWORD_PARAMETER] = keyword_parameter;
    t[RULE_ARGUMENTS_FIRST] = first_argument;
    t[RULE_ARGUMENTS_NEXT] = further_argument;
    t[RULE_ARGUMENT] = positional_argument;
    t[RULE_KEYWORD_ARGUMENT] = keyword_argument;
    t[RULE_SWITCH_ARGUMENT] = switch_argument;
    t[RULE_KEYWORD_HEAD] = keyword_head;
}
