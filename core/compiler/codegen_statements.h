// The code generator for statements and calls: the semantic actions of the
// statement rules of the grammar (core/compiler/grammar.y). They emit source
// position records, assignments, blocks and their end words, IF, WHILE,
// REPEAT, FOR and CASE, labels with the jump and input/output-error
// statements, procedure calls and the statements written as calls (RETURN,
// RETALL, STOP), routine headings and COMMON (through core/compiler/routines.h),
// and the common call emission with its argument order and keyword tail,
// which function calls in expressions use as well.
//
// What the statement rules leave in their nodes:
//
//   argument_list          count the number of arguments; value.words[1]
//                          the newest keyword-argument node (the keyword
//                          nodes form a circular chain through link), null
//                          when no argument is a keyword argument.
//   keyword-argument node  a copy of the argument's node, taken from the
//                          parser's free list: value.words[0] a compile-time
//                          copy of the keyword name ("0" for the
//                          extra-keywords name), length its length, count the
//                          argument's position in the list.
//   block end mark         kind and length -1, value.text the word that
//                          closed the block (cleared once checked).
//   a statement            any other statement leaves kind and length 0.
#pragma once

#include <cstdint>

#include "core/vm/instructions.h"
#include "core/compiler/lexer.h"
#include "core/compiler/parser.h"
#include "include/types.h"

// ---------------------------------------------------------------------------
// Compiler state of the statements of a unit
// ---------------------------------------------------------------------------

// Open blocks and CASE statements of the unit (the journal indents echoed
// lines by it).
extern uint16_t block_nesting;
// Open FOR loops of the unit.
extern uint16_t for_nesting;
// Code offset at which the last position record ended; 1 at the start of a
// routine's code.
extern int32_t last_position_offset;
// The labels of the unit: one parse node per distinct label, chained through
// link. code 1 once defined; count the label's offset when defined, else the
// offset of the newest instruction waiting for it (-1 none); value.words[0]
// the label's Symbol.
extern ParseNode* label_list;

// Calls of obsolete routines draw informational messages (MC_OBSOLETE_ROUTINE, MC_OBSOLETE_ROUTINE_REPLACED, MC_OBSOLETE_USER_ROUTINE).
extern uint8_t& warn_obsolete_routines;

// Empties the label list and clears the nesting counters and the last
// position; the compile driver calls it when a unit starts.
void reset_statement_state();

// ---------------------------------------------------------------------------
// Source positions
// ---------------------------------------------------------------------------

// Where the statement being compiled comes from: the line count and the
// file name of the innermost open command or source file, or at the terminal
// the terminal line count and the text standing for the terminal. Defined
// with the command input and bound when the engine library is linked
// (core/session/command_input.cpp).
void statement_source(int32_t* line, const char** file_name);

// emit_position (declared in core/compiler/emit.h) is defined here: it emits the
// position record of the statement about to be compiled.

// ---------------------------------------------------------------------------
// Blocks and labels
// ---------------------------------------------------------------------------

// Checks the word that closed a block: only block end marks whose word is
// not empty are checked; the unit-end word closes any block, any other word
// must be expected (else message MC_WRONG_END_WORD naming it). The word is then cleared.
void check_block_end(ParseNode* node, const char* expected);

// The label node of name, taken from the parser's free list when the label
// is new; null when no node is left.
ParseNode* find_label(Symbol* name);
// Defines the label at the current code offset and patches the instructions
// waiting for it; a second definition is message MC_LABEL_DEFINED_TWICE.
void define_label(Symbol* name);
// The jump statement (GOTO) or the input/output-error statement (ON_IOERROR),
// selected by its word, to label (the null word clears the target of the
// input/output-error statement).
void emit_goto(const char* word, Symbol* label);
// At the end of a unit: every label used but never defined is message MC_LABEL_UNDEFINED.
// 0 when there was one, else 1. The list is emptied.
int32_t check_labels();

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------

// A procedure call statement: name is a name node or a method_head node,
// arguments the argument_list node or null.
void emit_procedure_call(ParseNode* name, ParseNode* arguments);

// Emits OP_CALL from its 16-byte head (opcode, flags and routine word set;
// the argument count and tail length are filled here) and the argument list
// (null: no arguments). Releases the list's keyword nodes and name copies.
void emit_call(CallInstruction* head, ParseNode* arguments);

// Gives an argument list's keyword nodes back to the parser's free list and
// releases their name copies (for a call that emits no OP_CALL).
void release_argument_list(ParseNode* arguments);

// Byte-order selection sort of keyword-argument nodes by name.
void sort_keyword_arguments(ParseNode** nodes, int32_t count);

// Dictionary-walk callback over a builtin dictionary: user points at a
// BuiltinReplacementSearch; stops at the first builtin with the same entry
// point that is not marked obsolete.
struct BuiltinEntry;
struct BuiltinReplacementSearch {
    const BuiltinEntry* obsolete;
    const BuiltinEntry* found;
};
int32_t find_builtin_replacement(const void* key, void* value, void* user);

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------

// Fills the parser's parser_actions table: every entry is cleared, the
// expression actions are installed (install_expression_actions), then the
// statement actions of this file.
void install_semantic_actions();
