// The code generator for expressions and references: the semantic actions
// of the expression rules of the grammar (core/compiler/grammar.y), which emit
// internal code as each rule is reduced, in evaluation order (operands left
// to right, then the instruction that consumes them).
//
// What the expression rules leave in their nodes (the statement actions
// read the same fields):
//
//   name (IDENTIFIER)      value.words[0] the interned Symbol, value.words[1]
//                          its text; kind, count, flags 0.
//   qualified_name         value.words[0] the Symbol of the whole name (for
//                          CLASS::METHOD the interned text "CLASS::METHOD");
//                          kind 1 when written with "::" (the method mark),
//                          else 0; flags NAME_QUALIFIED / NAME_LIFECYCLE.
//   method_head            the object is already pushed; kind 1 (a method
//                          call), value.words[0] the method name Symbol,
//                          flags as for qualified_name.
//   ref (a reference)      not emitted yet: the rule that consumes it calls
//                          emit_variable_ref with its use. value.words[0]
//                          the variable's Symbol (a name beginning with "!"
//                          is a system variable), null for an unnamed value
//                          already on the stack; kind 1 for an open tag
//                          reference; count the subscripts applied to it and
//                          flags their packed SubscriptKind word. Subscript
//                          and index values are already compiled.
//   expr, primary          a value on the stack: value.words[0] null, kind 0,
//                          count 0; flags 0 for a plain value, or for an
//                          array constructor its list level + 1.
//
// After emit_variable_ref, value.ints[2] holds the operand that was used
// (the NameEntry offset or the slot offset).
#pragma once

#include <cstdint>

#include "core/vm/instructions.h"
#include "core/compiler/lexer.h"
#include "core/compiler/parser.h"
#include "include/types.h"

struct TagNameEntry;
struct ClassRecord;

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------
enum ReferenceUse : int32_t {
    REF_READ = 0,    // push its value
    REF_STORE = 1,   // the target of a store; the value is already on the stack
    REF_TAG = 2,     // the base of a structure-tag reference
};

// Bits in the flags of qualified_name and method_head nodes.
enum QualifiedNameFlags : int32_t {
    NAME_QUALIFIED = 0x1,   // written CLASS::METHOD
    NAME_LIFECYCLE = 0x2,   // and the part after "::" is a lifecycle method name
};

// Stack values taken by each SubscriptKind (index 1, all 0, range 2, from 1).
extern const int32_t subscript_value_counts[4];

// Emits the reference for a use (see the table of instructions per use).
void emit_variable_ref(ParseNode* node, ReferenceUse use);

// The stack values taken by the node's subscripts.
int32_t subscript_value_count(const ParseNode* node);

// Leaves the node as a plain value on the stack (no name, no subscripts).
void set_plain_value(ParseNode* node);

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

// OP_PUSH_CONSTANT of a number node (kind its TypeCode 1..5, value in its
// type), or a shared reference to an equal constant emitted earlier in the
// routine when the constant hash is in use.
void emit_constant(ParseNode* node);
// OP_PUSH_STRING of a string node (text in value.words[0], length).
void emit_string_constant(ParseNode* node);

// ---------------------------------------------------------------------------
// Operators
// ---------------------------------------------------------------------------
extern const char* const binary_operator_texts[];   // null-terminated
extern const uint8_t binary_operator_opcodes[];
extern const char* const unary_operator_texts[];    // null-terminated
extern const uint8_t unary_operator_opcodes[];       // 0: emits nothing (unary plus)

void emit_binary_operator(ParseNode* operator_node);
void emit_unary_operator(ParseNode* operator_node);

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------

// The CallFlags of a method call from a method_head node (CALL_METHOD, with
// CALL_QUALIFIED and CALL_LIFECYCLE as the name was written).
int32_t method_call_flags(const ParseNode* head);

// A function call in an expression: head is a FUNCTION_NAME node or a
// method_head node (kind 1), arguments the argument_list node or null.
void emit_function_call(ParseNode* head, ParseNode* arguments);

// ---------------------------------------------------------------------------
// Structure constructors
// ---------------------------------------------------------------------------

// The items of a constructor, gathered while its values are compiled; they
// live in compile-time memory until the closing brace.
enum StructureItemKind : int32_t {
    STRUCTURE_ITEM_TAG = 0,       // tag name and a value
    STRUCTURE_ITEM_VALUE = 1,     // a value without a tag name
    STRUCTURE_ITEM_INHERITS = 2,  // the inheritance marker and a class name
    STRUCTURE_ITEM_CLASS = 3,     // the class marker and a class name
};
struct StructureItem {
    int32_t kind;    // StructureItemKind
    Symbol* name;    // the tag name or the class name (null for a value)
};

// Emits OP_MAKE_STRUCTURE for a structure_head node.
void emit_structure_constructor(ParseNode* head);

// ---------------------------------------------------------------------------
// Compile-warning switches (set through a system variable's storage)
// ---------------------------------------------------------------------------
extern uint8_t& warn_obsolete_system_variables;   // informational MC_OBSOLETE_SYSTEM_VARIABLE
extern uint8_t& warn_obsolete_syntax;            // informational MC_OBSOLETE_SYNTAX

// (The tag-name entries and the classes come from core/runtime/structures.h
// and core/runtime/objects.h.)

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------

// The grammar rules whose actions this file provides (their numbers in
// core/compiler/grammar.y):
//   43, 44 qualified_name; 49 method_head; 50-60 expr; 61-70 primary;
//   71-80 ref; 81 tag_open; 82 name; 83-90 subscripts; 91-93 array
//   constructors; 94-100 structure constructors.
// Every other rule (statements, labels, headings, parameter and argument
// lists, keyword arguments) belongs to the statement code generator.
// Sets those entries of table; leaves every other entry as it is.
void install_expression_actions(ParserAction* table);
