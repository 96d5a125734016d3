// The lexer: turns the current source line into tokens for the parser.
//
// It is called once per token with a ParseNode to fill, reads lines on
// demand, classifies characters through a 128-entry table, scans names,
// numbers and strings, recognises the reserved words, and decides at scan
// time whether a name followed by "(" is a function call or a subscripted
// variable. It works directly in the line buffer: string texts are collapsed
// in place.
#pragma once

#include <cstdint>

#include "include/types.h"

struct CompileErrorContext;

// ---------------------------------------------------------------------------
// The token record, reused as parse-stack entry and semantic value by the
// parser and its semantic actions.
// ---------------------------------------------------------------------------
union ParseNodeValue {
    uint8_t byte_value;
    int16_t int16_value;
    int32_t int32_value;
    float float_value;
    double double_value;
    char text[16];     // operator characters, or a reserved word (at most 15 and a NUL)
    void* words[2];    // record words: a string's text, a routine, a name's text (second)
    int32_t ints[4];
};
static_assert(sizeof(ParseNodeValue) == 16);

struct ParseNode {
    ParseNode* link;   // free list, parse stack, or a chain built by an action
    int32_t code;      // token code as scanned; on the parse stack, the state it was shifted in
    int32_t kind;      // number: its TypeCode; operator: its character count; lone period: 1
    int32_t length;    // name or string text length; function name: 1 builtin, 0 user routine
    int32_t count;     // not set by the lexer (subscript counts and the like)
    int32_t flags;     // not set by the lexer (packed subscript kinds, statement kinds)
    ParseNodeValue value;
};

// A number's value, a string's text (words[0], not NUL-terminated: use
// length), the operator or reserved-word text (text), the BuiltinEntry or
// RoutineHeader of a function name (words[0]; null for the call-by-name
// function), or for a name a null words[0] and the upper-cased name text in
// words[1]. Name texts live in two alternating buffers: the text of a name
// token stays valid until the second name token after it has been scanned,
// so an action that keeps a name interns it when its rule is reduced. For a
// function name words[1] holds the text too, under the same rule.
inline const char* parse_node_name(const ParseNode* node) {
    return static_cast<const char*>(node->value.words[1]);
}
inline const char* parse_node_string(const ParseNode* node) {
    return static_cast<const char*>(node->value.words[0]);
}

// ---------------------------------------------------------------------------
// Token codes. Tokens that share a code are told apart by their text (in
// value.text): the actions look operators and words up by text.
// ---------------------------------------------------------------------------
enum TokenCode : int32_t {
    TOKEN_NONE = 0,             // a character of class 12 or above; dropped by the parser
    TOKEN_LEFT_PAREN = 1,       // (
    TOKEN_RIGHT_PAREN = 2,      // )
    TOKEN_LEFT_BRACKET = 3,     // [
    TOKEN_RIGHT_BRACKET = 4,    // ]
    TOKEN_ARROW = 5,            // ->
    TOKEN_PERIOD = 6,           // . not followed by a digit
    TOKEN_COMMA = 7,            // ,
    TOKEN_DOUBLE_COLON = 8,     // ::
    TOKEN_LEFT_BRACE = 9,       // {
    TOKEN_RIGHT_BRACE = 10,     // }
    TOKEN_EQUALS = 11,          // =
    TOKEN_COLON = 12,           // :
    TOKEN_ADD_OPERATOR = 14,    // + -  (binary and unary)
    TOKEN_ASTERISK = 15,        // *  (multiply, dereference, whole dimension)
    TOKEN_SLASH = 16,           // /  (divide, keyword switch)
    TOKEN_CARET = 17,           // ^
    TOKEN_MIN_MAX = 18,         // < >
    TOKEN_NUMBER = 19,          // a numeric constant
    TOKEN_RELATIONAL = 20,      // EQ NE LE LT GE GT
    TOKEN_LOGICAL = 21,         // AND OR XOR
    TOKEN_NOT = 22,             // NOT
    TOKEN_END_OF_LINE = 23,     // end of line, comment, and the statement separator &
    TOKEN_BEGIN = 24,           // BEGIN
    TOKEN_FUNCTION_NAME = 25,   // a name that is to be called as a function
    TOKEN_CASE = 26,            // CASE
    TOKEN_IDENTIFIER = 27,      // any other name
    TOKEN_OF = 28,              // OF
    TOKEN_DOUBLE_HASH = 29,     // ## and also # and MOD (the other products)
    TOKEN_ELSE = 30,            // ELSE
    TOKEN_THEN = 31,            // THEN
    TOKEN_DO = 32,              // DO
    TOKEN_IF = 33,              // IF
    TOKEN_STRING = 34,          // a string constant
    TOKEN_WHILE = 35,           // WHILE
    TOKEN_REPEAT = 36,          // REPEAT
    TOKEN_UNTIL = 37,           // UNTIL
    TOKEN_END_OF_INPUT = 38,    // the end-of-input line
    TOKEN_FOR = 39,             // FOR
    TOKEN_END_WORD = 40,        // END ENDCASE ENDELSE ENDFOR ENDIF ENDREP ENDWHILE
    TOKEN_HEADING_WORD = 41,    // PRO FUNCTION FORWARD_FUNCTION COMMON
    TOKEN_JUMP_WORD = 42,       // GOTO ON_IOERROR
};
constexpr int32_t TOKEN_CODE_LIMIT = 80;   // terminals lie below the first grammar symbol

// ---------------------------------------------------------------------------
// Character classes
// ---------------------------------------------------------------------------
enum CharacterClass : int8_t {
    CC_ILLEGAL = 0,         // message MC_ILLEGAL_CHARACTER; skipped
    CC_BLANK = 1,
    CC_LETTER = 2,          // upper-case letters and "_"
    CC_DOUBLE_QUOTE = 3,    // a string, or an octal number when an octal digit follows
    CC_CONTINUATION = 4,    // "$": the statement continues on the next line
    CC_SINGLE_QUOTE = 5,
    CC_PERIOD = 6,          // a number when a digit follows, else the period token
    CC_DIGIT = 7,
    CC_END_OF_LINE = 8,     // newline and NUL
    CC_NAME_START = 9,      // "!": the system-variable mark
    CC_LOWER_LETTER = 10,   // folded to upper case in names
    CC_COMMENT = 11,        // ";": the rest of the line is a comment
    // negative -k: a one-character token of code k
};
extern const int8_t character_class_table[128];
// The class of a byte of program text: bytes with the top bit set are illegal.
inline int32_t character_class(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 ? character_class_table[byte] : static_cast<int32_t>(CC_ILLEGAL);
}
// Indexed by a non-negative class: 1 when characters of the class continue a name.
extern const uint8_t name_continue_table[12];

// ---------------------------------------------------------------------------
// Reserved words
// ---------------------------------------------------------------------------
constexpr int32_t RESERVED_WORD_COUNT = 35;
extern const char* const reserved_words[RESERVED_WORD_COUNT];   // upper case, byte order
extern const uint8_t reserved_word_tokens[RESERVED_WORD_COUNT];
constexpr const char* UNIT_END_WORD = "END";

// ---------------------------------------------------------------------------
// Fixed texts
// ---------------------------------------------------------------------------
// Scanned after the line in single-line mode: ends the last statement and the unit.
constexpr const char* SINGLE_LINE_CLOSING_TEXT = "\nEND\n";
// The line the line reader supplies at the end of the input: one character
// whose class gives TOKEN_END_OF_INPUT.
constexpr char END_OF_INPUT_CHARACTER = '\x1a';
constexpr const char* END_OF_INPUT_TEXT = "\x1a\n";
// Read in place of a missing exponent ("1E" reads as "1E0").
constexpr const char* MISSING_EXPONENT_TEXT = "0";

constexpr int32_t NAME_BUFFER_SIZE = 129;       // at most 128 characters and a NUL
constexpr int32_t NUMBER_TEXT_LIMIT = 128;      // characters of a number copied for conversion

// ---------------------------------------------------------------------------
// Lexer state (globals of the compiler)
// ---------------------------------------------------------------------------
extern char* scan_cursor;             // next character; null: a new line is read first
extern const char* scan_line_start;   // start of the line being scanned (for error echoes)
extern const char* token_column;      // just after the first character of the last token
extern uint8_t member_context;        // last token was ->, :: or .
// single_line_mode (declared with the routine services): one command line
// or executed string is being compiled.
extern char name_buffers[2][NAME_BUFFER_SIZE];
// Set while a command line that the line reader supplied is compiled: a
// continuation then reads the next line in single-line mode too (an executed
// string has no next line). continuing_line is set while that line is read.
extern uint8_t continuation_reads_line;
extern uint8_t continuing_line;

// ---------------------------------------------------------------------------
// The service of the command input layer that the lexer needs. It is
// defined where it belongs and bound when the engine library is linked
// (core/session/command_input.cpp).
// ---------------------------------------------------------------------------
// Without a name, reads the next line into the command line buffer (from
// the innermost open command or source file, or the terminal); with a
// name, first opens that command file as an "@" line would, then reads. A
// name that cannot be opened leaves an empty line (the caller decides what
// comes next). Afterwards scan_cursor points at the first non-blank
// character of the line; at the end of the input the line is
// END_OF_INPUT_TEXT.
void read_command_line(const char* file_name);

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

// Fills node with the next token. Failures are compile errors with action continue.
void scan_token(ParseNode* node);

// Binary search of text among n texts sorted in byte order; the index, or -1.
int32_t find_name_sorted(const char* text, const char* const* table, int32_t n);

// Fills the source fields of a compile error's context: the line being
// scanned, its length and the offset of the last token's first character.
// Installed as the message system's context query when none is set; it
// reports only while a unit is being parsed (the line may be gone after).
void lexer_error_context(CompileErrorContext* context);
void lexer_set_context_active(bool active);
