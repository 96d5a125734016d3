// The parser: a table-driven LR automaton over the tokens of scan_token.
//
// Every reduction calls the semantic action of its grammar rule; the
// actions emit the internal code as they go (there is no syntax tree).
// Syntax errors are reported and parsing resumes at the end of the
// offending line (or statement), so that one compilation reports every bad
// line. The grammar is core/compiler/grammar.y; its tables are generated from it
// by tools/grammar_tables.py and the rule numbers (listed in grammar.y and in
// the generated source) select the semantic actions.
#pragma once

#include <cstdint>

#include "core/compiler/lexer.h"

// ---------------------------------------------------------------------------
// Grammar tables (generated)
// ---------------------------------------------------------------------------
enum ParserEntryKind : uint8_t {
    ENTRY_SHIFT = 0,          // code matches: shift; value the next state's entry index
    ENTRY_SHIFT_REDUCE = 1,   // code matches: shift and reduce at once; value the rule
    ENTRY_REDUCE = 2,         // code matches, or code 0: reduce by value (-1 syntax error)
    ENTRY_CONTINUE = 3,       // continue at the entry index in the code column; value the
                              // state's default rule (0 none)
};

constexpr int32_t SYMBOL_UNIT = 80;       // the goal symbol
constexpr int32_t PARSER_ACTION_COUNT = 120;
constexpr int32_t PARSE_NODE_POOL_SIZE = 200;   // what compile_unit gives the parser

extern const uint8_t action_kinds[];
extern const int16_t action_codes[];
extern const int16_t action_values[];
extern const int32_t action_entry_count;
extern const uint8_t rule_lengths[];
extern const uint8_t rule_symbols[];
extern const int32_t grammar_rule_count;   // rules 0 .. count-1 (rule 0 is never reduced)
// Rule texts for listings and tests ("statement: name COMMA arg_list").
extern const char* const grammar_rule_texts[];

// ---------------------------------------------------------------------------
// Semantic actions
// ---------------------------------------------------------------------------
// An action receives the stack top (the node of the rule's last symbol; the
// nodes of the symbols before it follow through link) and the result node:
// the stack top itself when the rule has symbols, else a fresh zeroed node
// from the free list. After the action the nodes below the top are returned to the
// free list, so an action that needs a node beyond the reduction takes its
// own with pop_parse_node. The result node keeps whatever value fields the
// action leaves; its code becomes the rule's symbol.
typedef void (*ParserAction)(ParseNode* top, ParseNode* result);

// One entry per rule number; null builds nothing. The code generator fills
// the table; until then every entry is null and the parser only checks the
// syntax. The table-driven parser dispatches each reduction by rule number,
// so this stays a table.
extern ParserAction parser_actions[PARSER_ACTION_COUNT];

// Calls the rule's action; nothing for rules above 119 or without an action.
void call_parser_action(int32_t rule, ParseNode* top, ParseNode* result);

// ---------------------------------------------------------------------------
// Parse nodes
// ---------------------------------------------------------------------------
extern ParseNode* parse_node_free_list;

// The next free node; when none is left, message MC_PARSER_STACK_EXHAUSTED (action continue) and null.
ParseNode* pop_parse_node(ParseNode** free_list);
// Returns a node to the free list.
void push_parse_node(ParseNode* node, ParseNode** free_list);

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

// Compiles one unit with the caller's n nodes: 1 when a unit was compiled and
// closed, 0 when the input held nothing or the unit failed.
int32_t parse_program(ParseNode* nodes, int32_t n);

// Open array constructors of the statement (the expression actions count
// them); reset at each unit.
extern uint16_t array_constructor_nesting;

// ---------------------------------------------------------------------------
// Compile-time blocks: live until released one by one or until the unit ends.
// ---------------------------------------------------------------------------

// A block of size bytes; allocation failure is message MC_ALLOCATION_FAILED (action unwind).
void* compile_alloc(int32_t size);
// Releases one block of compile_alloc, or every such block when given null.
void compile_free(void* block);
