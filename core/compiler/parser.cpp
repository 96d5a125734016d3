// The table-driven LR parser, its node pool and the compile-time blocks.
#include "core/compiler/parser.h"

#include <cstring>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/compiler/emit.h"
#include "core/vm/instructions.h"
#include "core/compiler/routines.h"
#include "include/message_codes.h"

ParserAction parser_actions[PARSER_ACTION_COUNT] = {};
ParseNode* parse_node_free_list = nullptr;
uint16_t array_constructor_nesting = 0;

// ---------------------------------------------------------------------------
// Nodes and actions
// ---------------------------------------------------------------------------
ParseNode* pop_parse_node(ParseNode** free_list) {
    ParseNode* node = *free_list;
    if (!node) {
        raise_compile_error(MC_PARSER_STACK_EXHAUSTED, MSG_CONTINUE);
        return nullptr;
    }
    *free_list = node->link;
    node->link = nullptr;
    return node;
}

void push_parse_node(ParseNode* node, ParseNode** free_list) {
    node->link = *free_list;
    *free_list = node;
}

void call_parser_action(int32_t rule, ParseNode* top, ParseNode* result) {
    if (rule < 0 || rule >= PARSER_ACTION_COUNT) return;
    ParserAction action = parser_actions[rule];
    if (action) action(top, result);
}

// ---------------------------------------------------------------------------
// The automaton
// ---------------------------------------------------------------------------
namespace {

// Marks the lexer's line as the context of compile errors while a unit is parsed.
struct ParseScope {
    ParseScope() {
        lexer_set_context_active(true);
    }
    ~ParseScope() { lexer_set_context_active(false); }
};

// True when the character ends the line for the lexer (end of line or comment).
bool ends_line(char c) {
    int32_t cls = character_class(c);
    return cls == CC_END_OF_LINE || cls == CC_COMMENT;
}

// True when the state starting at entry can shift an end of line.
bool state_takes_end_of_line(int32_t entry) {
    for (int32_t steps = 0; steps < action_entry_count; ++steps) {
        int32_t kind = action_kinds[entry];
        int32_t code = action_codes[entry];
        if (kind == ENTRY_SHIFT || kind == ENTRY_SHIFT_REDUCE) {
            if (code == TOKEN_END_OF_LINE) return true;
            ++entry;
        } else if (kind == ENTRY_REDUCE) {
            if (code == 0) return false;
            ++entry;
        } else if (kind == ENTRY_CONTINUE) {
            if (code == 0) return false;
            entry = code;
        } else {
            return false;
        }
    }
    return false;
}

struct SearchResult {
    int32_t kind;
    int32_t value;   // next state, or rule (-1 syntax error)
};

// The action of state s for symbol t.
SearchResult search_state(int32_t s, int32_t t) {
    int32_t d = 0;
    int32_t i = s;
    for (int32_t steps = 0; steps < action_entry_count; ++steps) {
        int32_t kind = action_kinds[i];
        int32_t code = action_codes[i];
        switch (kind) {
        case ENTRY_SHIFT:
        case ENTRY_SHIFT_REDUCE:
            if (code == t) return {kind, action_values[i]};
            ++i;
            break;
        case ENTRY_REDUCE:
            if (code == t) return {kind, action_values[i]};
            if (code == 0) return {kind, d != 0 ? d : action_values[i]};
            ++i;
            break;
        case ENTRY_CONTINUE:
            if (d == 0) d = action_values[i];
            i = code;
            break;
        default:
            return {ENTRY_REDUCE, -1};
        }
    }
    return {ENTRY_REDUCE, -1};
}

void finish_unit(ParseNode* result) {
    if (std::memcmp(result->value.text, UNIT_END_WORD, 4) != 0)
        raise_compile_error(MC_WRONG_END_WORD, MSG_CONTINUE, UNIT_END_WORD);
    push_parse_node(result, &parse_node_free_list);
    if (!compiling_routine) return;
    if (compiling_routine != main_level_routine && !single_line_mode)
        emit_opcode(OP_RETURN_DEFAULT, compiling_routine);
    emit_opcode(OP_END, compiling_routine);
}

}  // namespace

int32_t parse_program(ParseNode* nodes, int32_t n) {
    ParseScope scope;
    parse_node_free_list = nullptr;
    for (int32_t i = n - 1; i >= 0; --i) push_parse_node(&nodes[i], &parse_node_free_list);
    member_context = 0;
    array_constructor_nesting = 0;
    // A command line or executed string was put in place by the caller.
    if (single_line_mode && scan_cursor) scan_line_start = scan_cursor;

    ParseNode*& free_list = parse_node_free_list;
    ParseNode* lookahead = pop_parse_node(&free_list);
    if (!lookahead) return 0;
    scan_token(lookahead);
    while (lookahead->code == TOKEN_NONE ||
           (!single_line_mode && lookahead->code == TOKEN_END_OF_LINE))
        scan_token(lookahead);
    if (lookahead->code == TOKEN_END_OF_INPUT) {
        push_parse_node(lookahead, &free_list);
        return 0;
    }
    position_pending = 1;

    ParseNode* top = nullptr;        // the parse stack
    ParseNode* reduced = nullptr;    // a reduced symbol waiting for its goto
    int32_t s = 1;

    for (;;) {
        if (!reduced && !lookahead) {
            lookahead = pop_parse_node(&free_list);
            if (!lookahead) return 0;
            scan_token(lookahead);
        }
        if (!reduced && lookahead->code == TOKEN_NONE) {
            scan_token(lookahead);
            continue;
        }
        ParseNode* current = reduced ? reduced : lookahead;
        int32_t t = current->code;
        current->code = s;
        SearchResult found = search_state(s, t);

        int32_t rule;
        if (found.kind == ENTRY_SHIFT || found.kind == ENTRY_SHIFT_REDUCE) {
            current->link = top;
            top = current;
            if (current == reduced) reduced = nullptr;
            else lookahead = nullptr;
            if (found.kind == ENTRY_SHIFT) {
                s = found.value;
                continue;
            }
            rule = found.value;
        } else {
            rule = found.value;
            if (rule < 0 || current == reduced) {
                // Syntax error. A reduced symbol never lacks its goto; treat
                // a broken table like a bad token all the same.
                if (current == reduced) {
                    push_parse_node(reduced, &free_list);
                    reduced = nullptr;
                }
                if (t == TOKEN_END_OF_INPUT) {
                    raise_compile_error(MC_UNEXPECTED_END, MSG_CONTINUE);
                    return 0;
                }
                raise_compile_error(MC_SYNTAX_ERROR, MSG_CONTINUE);
                bool at_end_of_line = lookahead && t == TOKEN_END_OF_LINE;
                if (lookahead) {
                    lookahead->code = s;
                    lookahead->link = top;
                    top = lookahead;
                    lookahead = nullptr;
                }
                // Pop to the innermost state that can take an end of line
                // (or to the bottom of the stack).
                int32_t resume = s;
                while (top) {
                    ParseNode* entry = top;
                    top = entry->link;
                    resume = entry->code;
                    push_parse_node(entry, &free_list);
                    if (state_takes_end_of_line(resume)) break;
                }
                s = resume;
                lookahead = pop_parse_node(&free_list);
                if (!lookahead) return 0;
                if (at_end_of_line) {
                    // The bad token ended the line already: resume with it
                    // rather than dropping the next line.
                    std::memset(lookahead, 0, sizeof *lookahead);
                    lookahead->code = TOKEN_END_OF_LINE;
                } else {
                    do {
                        scan_token(lookahead);
                        if (lookahead->code == TOKEN_END_OF_INPUT) {
                            raise_compile_error(MC_UNEXPECTED_END, MSG_CONTINUE);
                            return 0;
                        }
                    } while (lookahead->code != TOKEN_END_OF_LINE);
                }
                continue;
            }
            current->code = t;   // the token waits for the next search
        }

        // Reduce by rule.
        int32_t k = rule_lengths[rule];
        ParseNode* result = top;
        if (k == 0) {
            result = pop_parse_node(&free_list);
            if (!result) return 0;
            std::memset(result, 0, sizeof *result);   // an empty rule's symbol starts blank
        }
        call_parser_action(rule, top, result);
        if (k > 0) {
            ParseNode* entry = top;
            int32_t state = s;
            for (int32_t j = 0; j < k && entry; ++j) {
                ParseNode* below = entry->link;
                state = entry->code;
                if (entry != result) push_parse_node(entry, &free_list);
                entry = below;
            }
            top = entry;
            s = state;
        }
        if (!top && rule_symbols[rule] == SYMBOL_UNIT) {
            // Only a comment may follow the unit-end word on its line
            // ("end = 5" would otherwise be dropped without a word).
            if (lookahead ? lookahead->code != TOKEN_END_OF_LINE && lookahead->code != TOKEN_END_OF_INPUT
                          : scan_cursor && !ends_line(*scan_cursor)) {
                if (!lookahead) token_column = scan_cursor + 1;
                raise_compile_error(MC_SYNTAX_ERROR, MSG_CONTINUE);
                scan_cursor = nullptr;
            }
            if (lookahead) push_parse_node(lookahead, &free_list);
            finish_unit(result);
            return 1;
        }
        result->link = nullptr;
        result->code = rule_symbols[rule];
        reduced = result;
    }
}

// ---------------------------------------------------------------------------
// Compile-time blocks: two link words in front of the caller's data, in one
// circular doubly-linked list with a static head.
// ---------------------------------------------------------------------------
namespace {

struct CompileBlockLinks {
    CompileBlockLinks* next;
    CompileBlockLinks* previous;
};
static_assert(sizeof(CompileBlockLinks) == 16);

CompileBlockLinks compile_block_head = {&compile_block_head, &compile_block_head};

constexpr const char* COMPILE_BLOCK_TEXT = "compile-time data";

}  // namespace

void* compile_alloc(int32_t size) {
    if (size < 0) size = 0;
    void* block = allocate_block(size + static_cast<int32_t>(sizeof(CompileBlockLinks)), nullptr, 0);
    if (!block) {
        raise_error(MC_ALLOCATION_FAILED, MSG_ERROR, COMPILE_BLOCK_TEXT);
    }
    auto* links = static_cast<CompileBlockLinks*>(block);
    links->next = &compile_block_head;
    links->previous = compile_block_head.previous;
    compile_block_head.previous->next = links;
    compile_block_head.previous = links;
    return links + 1;
}

void compile_free(void* block) {
    if (block) {
        CompileBlockLinks* links = static_cast<CompileBlockLinks*>(block) - 1;
        links->previous->next = links->next;
        links->next->previous = links->previous;
        release_block(links, COMPILE_BLOCK_TEXT, MSG_CONTINUE);
        return;
    }
    CompileBlockLinks* links = compile_block_head.next;
    while (links != &compile_block_head) {
        CompileBlockLinks* next = links->next;
        release_block(links, COMPILE_BLOCK_TEXT, MSG_CONTINUE);
        links = next;
    }
    compile_block_head.next = &compile_block_head;
    compile_block_head.previous = &compile_block_head;
}
