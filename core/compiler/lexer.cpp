// The lexer: characters to tokens, in place in the line buffer.
#include "core/compiler/lexer.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/runtime/strings.h"
#include "core/compiler/routines.h"
#include "core/vm/frames.h"
#include "include/message_codes.h"

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
namespace {

constexpr int8_t I = CC_ILLEGAL;
constexpr int8_t B = CC_BLANK;
constexpr int8_t U = CC_LETTER;
constexpr int8_t L = CC_LOWER_LETTER;
constexpr int8_t D = CC_DIGIT;
constexpr int8_t E = CC_END_OF_LINE;

constexpr int8_t tok(TokenCode code) { return static_cast<int8_t>(-code); }

}  // namespace

const int8_t character_class_table[128] = {
    // 0x00 - 0x0f: NUL ends the line; tab, vertical tab, form feed and carriage return are blanks
    E, I, I, I, I, I, I, I, I, B, E, B, B, B, I, I,
    // 0x10 - 0x1f: 0x1a is the end-of-input line
    I, I, I, I, I, I, I, I, I, I, tok(TOKEN_END_OF_INPUT), I, I, I, I, I,
    // blank ! " # $ % & ' ( ) * + , - . /
    B, CC_NAME_START, CC_DOUBLE_QUOTE, tok(TOKEN_DOUBLE_HASH), CC_CONTINUATION, I,
    tok(TOKEN_END_OF_LINE), CC_SINGLE_QUOTE, tok(TOKEN_LEFT_PAREN), tok(TOKEN_RIGHT_PAREN),
    tok(TOKEN_ASTERISK), tok(TOKEN_ADD_OPERATOR), tok(TOKEN_COMMA), tok(TOKEN_ADD_OPERATOR),
    CC_PERIOD, tok(TOKEN_SLASH),
    // 0 - 9 : ; < = > ?
    D, D, D, D, D, D, D, D, D, D, tok(TOKEN_COLON), CC_COMMENT, tok(TOKEN_MIN_MAX),
    tok(TOKEN_EQUALS), tok(TOKEN_MIN_MAX), I,
    // @ A - O
    I, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,
    // P - Z [ \ ] ^ _
    U, U, U, U, U, U, U, U, U, U, U, tok(TOKEN_LEFT_BRACKET), I, tok(TOKEN_RIGHT_BRACKET),
    tok(TOKEN_CARET), U,
    // ` a - o
    I, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,
    // p - z { | } ~ DEL
    L, L, L, L, L, L, L, L, L, L, L, tok(TOKEN_LEFT_BRACE), I, tok(TOKEN_RIGHT_BRACE), I, I,
};

// Letters of both cases (with "_"), digits and "$" continue a name.
const uint8_t name_continue_table[12] = {0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0};

const char* const reserved_words[RESERVED_WORD_COUNT] = {
    "AND",    "BEGIN",    "CASE",  "COMMON", "DO",     "ELSE",     "END",
    "ENDCASE", "ENDELSE", "ENDFOR", "ENDIF", "ENDREP", "ENDWHILE", "EQ",
    "FOR",    "FORWARD_FUNCTION", "FUNCTION", "GE", "GOTO", "GT",   "IF",
    "LE",     "LT",       "MOD",   "NE",     "NOT",    "OF",       "ON_IOERROR",
    "OR",     "PRO",      "REPEAT", "THEN",  "UNTIL",  "WHILE",    "XOR",
};

const uint8_t reserved_word_tokens[RESERVED_WORD_COUNT] = {
    TOKEN_LOGICAL,      TOKEN_BEGIN,        TOKEN_CASE,         TOKEN_HEADING_WORD,
    TOKEN_DO,           TOKEN_ELSE,         TOKEN_END_WORD,     TOKEN_END_WORD,
    TOKEN_END_WORD,     TOKEN_END_WORD,     TOKEN_END_WORD,     TOKEN_END_WORD,
    TOKEN_END_WORD,     TOKEN_RELATIONAL,   TOKEN_FOR,          TOKEN_HEADING_WORD,
    TOKEN_HEADING_WORD, TOKEN_RELATIONAL,   TOKEN_JUMP_WORD,    TOKEN_RELATIONAL,
    TOKEN_IF,           TOKEN_RELATIONAL,   TOKEN_RELATIONAL,   TOKEN_DOUBLE_HASH,
    TOKEN_RELATIONAL,   TOKEN_NOT,          TOKEN_OF,           TOKEN_JUMP_WORD,
    TOKEN_LOGICAL,      TOKEN_HEADING_WORD, TOKEN_REPEAT,       TOKEN_THEN,
    TOKEN_UNTIL,        TOKEN_WHILE,        TOKEN_LOGICAL,
};

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
char* scan_cursor = nullptr;
const char* scan_line_start = nullptr;
const char* token_column = nullptr;
uint8_t member_context = 0;
char name_buffers[2][NAME_BUFFER_SIZE];
uint8_t continuation_reads_line = 0;
uint8_t continuing_line = 0;

namespace {

int32_t next_name_buffer = 0;
char closing_line[8];
const char* line_before_closing = nullptr;   // the compiled line, for error echoes
char end_of_input_line[4];

// Program text is 7-bit outside strings and comments: a byte with the top bit
// set (a character of a multi-byte encoding, such as a degree sign) is
// illegal, so that every class agrees with the tests made on the character.
inline int32_t class_of(char c) { return character_class(c); }
inline char upper_of(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a digit in radix (16, 10 or 8), or -1.
inline int32_t digit_value(char c, int32_t radix) {
    int32_t v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else return -1;
    return v < radix ? v : -1;
}

locale_t c_numeric_locale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Reads the next line: skips leading blanks, and blank and comment-only lines.
void read_next_line() {
    for (;;) {
        read_command_line(nullptr);
        if (!scan_cursor) {
            // A read that gave nothing: the input is at its end.
            std::memcpy(end_of_input_line, END_OF_INPUT_TEXT, std::strlen(END_OF_INPUT_TEXT) + 1);
            scan_cursor = end_of_input_line;
        }
        scan_line_start = scan_cursor;
        while (class_of(*scan_cursor) == CC_BLANK) ++scan_cursor;
        int32_t c = class_of(*scan_cursor);
        if (c != CC_END_OF_LINE && c != CC_COMMENT) return;
    }
}

// Sets the integer value of a number node of type (1, 2 or 3) from a 32-bit
// value; 16-bit values out of range become 32-bit, bytes above 255 are reported.
void set_integer_value(ParseNode* node, int32_t type, uint32_t bits) {
    int32_t value = static_cast<int32_t>(bits);
    if (type == TYPE_INT16 && (value < -32768 || value > 32767)) type = TYPE_INT32;
    node->kind = type;
    switch (type) {
    case TYPE_BYTE:
        if (bits > 255) raise_compile_error(MC_BYTE_CONSTANT_TOO_LARGE, MSG_CONTINUE);
        node->value.byte_value = static_cast<uint8_t>(bits);
        break;
    case TYPE_INT16:
        node->value.int16_value = static_cast<int16_t>(value);
        break;
    default:
        node->value.int32_value = value;
        break;
    }
}

// The integer type after the "L" and "B" suffixes at p (consumed).
int32_t integer_suffixes(char*& p) {
    int32_t type = TYPE_INT16;
    if (upper_of(*p) == 'L') {
        type = TYPE_INT32;
        ++p;
    }
    if (upper_of(*p) == 'B') {
        type = TYPE_BYTE;
        ++p;
    }
    return type;
}

// Converts digits of radix from text (at most limit characters, bounded by
// end when not null), as formatted scanning reads a 32-bit integer: leading
// blanks and a sign are accepted, the value wraps to 32 bits. *wider, when
// given, tells whether the digits spell a magnitude beyond 32 bits.
uint32_t convert_integer(const char* text, const char* end, int32_t radix, bool* wider = nullptr) {
    const char* p = text;
    auto more = [&]() { return (end == nullptr || p < end) && *p != '\0'; };
    while (more() && (*p == ' ' || *p == '\t')) ++p;
    bool negative = false;
    if (more() && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    uint64_t value = 0;
    int32_t taken = 0;
    while (more() && taken < NUMBER_TEXT_LIMIT) {
        int32_t v = digit_value(*p, radix);
        if (v < 0) break;
        // Saturate as a long conversion would, then keep the low 32 bits.
        if (value <= (UINT64_MAX - static_cast<uint64_t>(v)) / static_cast<uint64_t>(radix))
            value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(v);
        else
            value = UINT64_MAX;
        ++p;
        ++taken;
    }
    if (wider != nullptr) *wider = value > UINT32_MAX;
    uint32_t bits = static_cast<uint32_t>(value);
    return negative ? 0u - bits : bits;
}

// True when the digits of radix at p are followed by a fraction or an
// exponent (which a hexadecimal or octal number may not have); moves p past
// the whole shape.
bool skip_radix_shape(const char*& p, const char* end, int32_t radix) {
    auto more = [&]() { return (end == nullptr || p < end) && *p != '\0'; };
    while (more() && digit_value(*p, radix) >= 0) ++p;
    bool bad = false;
    if (more() && *p == '.') {
        bad = true;
        ++p;
        while (more() && is_decimal_digit(*p)) ++p;
    }
    if (radix != 16 && more() && (upper_of(*p) == 'E' || upper_of(*p) == 'D')) {
        bad = true;
        ++p;
        if (more() && (*p == '+' || *p == '-')) ++p;
        while (more() && is_decimal_digit(*p)) ++p;
    }
    return bad;
}

// A decimal number starting at start (a digit, or a period and a digit).
void scan_decimal_number(ParseNode* node, char* start) {
    char* p = start;
    while (is_decimal_digit(*p)) ++p;
    bool real = false;
    char exponent = 0;
    if (*p == '.') {
        real = true;
        ++p;
        while (is_decimal_digit(*p)) ++p;
    }
    char letter = upper_of(*p);
    if (letter == 'E' || letter == 'D') {
        real = true;
        exponent = letter;
        ++p;
        if (*p == '+' || *p == '-') ++p;
        while (is_decimal_digit(*p)) ++p;
    }
    char* text_end = p;
    node->code = TOKEN_NUMBER;
    if (!real) {
        int32_t type = integer_suffixes(p);
        scan_cursor = p;
        // A decimal integer has no bit pattern to keep: beyond the 32-bit
        // range it is refused rather than wrapped.
        uint64_t magnitude = 0;
        for (const char* d = start; d < text_end && magnitude <= INT32_MAX; ++d)
            magnitude = magnitude * 10 + static_cast<uint64_t>(*d - '0');
        if (magnitude > INT32_MAX) {
            if (type == TYPE_BYTE) {
                raise_compile_error(MC_BYTE_CONSTANT_TOO_LARGE, MSG_CONTINUE);
            } else {
                std::string text(start, std::min<size_t>(static_cast<size_t>(p - start), NUMBER_TEXT_LIMIT));
                raise_compile_error(MC_VALUE_OUT_OF_RANGE, MSG_CONTINUE, text.c_str());
            }
            node->kind = type;
            return;
        }
        set_integer_value(node, type, convert_integer(start, text_end, 10));
        return;
    }
    scan_cursor = p;

    // The text for conversion: at most 128 characters, "D" read as "E", a
    // missing exponent read as zero.
    char text[NUMBER_TEXT_LIMIT + 4];
    int32_t n = static_cast<int32_t>(text_end - start);
    if (n > NUMBER_TEXT_LIMIT) n = NUMBER_TEXT_LIMIT;
    for (int32_t i = 0; i < n; ++i) {
        char c = start[i];
        text[i] = (c == 'D' || c == 'd') ? 'E' : c;
    }
    text[n] = '\0';
    if (n > 0) {
        char last = upper_of(text[n - 1]);
        if (last == 'E' || ((last == '+' || last == '-') && n > 1 && upper_of(text[n - 2]) == 'E')) {
            std::strcpy(text + n, MISSING_EXPONENT_TEXT);
        }
    }
    if (exponent == 'D') {
        node->kind = TYPE_DOUBLE;
        node->value.double_value = strtod_l(text, nullptr, c_numeric_locale());
    } else {
        node->kind = TYPE_FLOAT;
        node->value.float_value = strtof_l(text, nullptr, c_numeric_locale());
    }
}

// A hexadecimal or octal number from the digits of [text, end) (end null: the
// digits run to the first other character); the suffixes follow at p.
void finish_radix_number(ParseNode* node, const char* text, const char* end, int32_t radix,
                         char*& p) {
    const char* shape = text;
    while ((end == nullptr || shape < end) && (*shape == ' ' || *shape == '\t')) ++shape;
    if ((end == nullptr || shape < end) && (*shape == '+' || *shape == '-')) ++shape;
    bool bad = skip_radix_shape(shape, end, radix);
    if (end == nullptr) p = const_cast<char*>(shape);
    if (bad) raise_compile_error(MC_BAD_HEX_OCTAL_NUMBER, MSG_CONTINUE);
    bool wider = false;
    uint32_t bits = convert_integer(text, end, radix, &wider);
    int32_t type = integer_suffixes(p);
    node->code = TOKEN_NUMBER;
    scan_cursor = p;
    if (wider) {
        // As for decimal constants: more than 32 bits are refused, not cut.
        // The text runs from the opening quote to the suffixes.
        const char* start = text - 1;
        std::string shown(start, std::min<size_t>(static_cast<size_t>(p - start), NUMBER_TEXT_LIMIT));
        raise_compile_error(MC_VALUE_OUT_OF_RANGE, MSG_CONTINUE, shown.c_str());
        node->kind = type;
        return;
    }
    set_integer_value(node, type, bits);
}

// A quoted string at scan_cursor (its delimiter), or the number it spells.
void scan_string(ParseNode* node) {
    char quote = *scan_cursor;
    char* source = scan_cursor + 1;
    if (class_of(quote) == CC_DOUBLE_QUOTE && *source >= '0' && *source <= '7') {
        char* p = source;
        finish_radix_number(node, source, nullptr, 8, p);
        return;
    }
    char* text = source;
    char* out = source;
    bool closed = false;
    for (;;) {
        char c = *source;
        if (c == '\0' || c == '\n') break;   // left to be read as the end of line
        if (c == quote) {
            if (source[1] == quote) {
                *out++ = quote;
                source += 2;
                continue;
            }
            ++source;
            closed = true;
            break;
        }
        *out++ = c;
        ++source;
    }
    int32_t length = static_cast<int32_t>(out - text);
    if (closed) {
        char radix_letter = upper_of(*source);
        if (radix_letter == 'X' || radix_letter == 'O') {
            char* p = source + 1;
            finish_radix_number(node, text, out, radix_letter == 'X' ? 16 : 8, p);
            return;
        }
    }
    scan_cursor = source;
    node->code = TOKEN_STRING;
    node->length = length;
    node->value.words[0] = text;
}

// Decides whether the name in node (followed by "(") is called as a function.
void classify_function_name(ParseNode* node, char* name, int32_t length) {
    if (builtin_functions) {
        void* entry = dictionary_find_text(builtin_functions, name);
        if (entry) {
            node->code = TOKEN_FUNCTION_NAME;
            node->length = 1;
            node->value.words[0] = entry;
            return;
        }
    }
    Symbol* symbol = intern_name(name, length, INTERN_LOOKUP_ONLY, MSG_CONTINUE);
    if (symbol && user_functions) {
        void* routine = dictionary_find_symbol(user_functions, symbol);
        if (routine) {
            node->code = TOKEN_FUNCTION_NAME;
            node->length = 0;
            node->value.words[0] = routine;
            return;
        }
    }
    if (std::strcmp(name, fixed_name_texts[FIXED_CALL_FUNCTION]) == 0) {
        node->code = TOKEN_FUNCTION_NAME;
        node->length = 0;
        node->value.words[0] = nullptr;
        return;
    }
    if (!symbol) symbol = intern_name(name, length, 0, MSG_ERROR);
    if (!symbol) return;
    if (compiling_routine &&
        routine_name_lookup(symbol, compiling_routine, &compiling_routine->name_chain, 0, 0) != 0)
        return;   // a variable of the routine being compiled
    if (!user_functions) return;
    char lower[NAME_BUFFER_SIZE];
    copy_lower_case(lower, name);
    if (!source_file_exists(lower)) return;
    node->code = TOKEN_FUNCTION_NAME;
    node->length = 0;
    node->value.words[0] = find_or_create_routine(symbol, user_functions);
}

// A name starting at scan_cursor.
void scan_name(ParseNode* node, uint8_t old_member_context) {
    char* buffer = name_buffers[next_name_buffer];
    next_name_buffer ^= 1;
    char* p = scan_cursor;
    int32_t length = 0;
    for (;;) {
        int32_t c = class_of(*p);
        if (c < 0 || !name_continue_table[c]) {
            if (length > 0) break;
        }
        if (length < NAME_BUFFER_SIZE - 1) buffer[length++] = upper_of(*p);
        ++p;
    }
    buffer[length] = '\0';
    node->length = length;

    // The next character decides between a function and a name.
    char* next = p;
    while (class_of(*next) == CC_BLANK) ++next;
    scan_cursor = next;
    int32_t next_class = class_of(*next);

    int32_t word = find_name_sorted(buffer, reserved_words, RESERVED_WORD_COUNT);
    if (word >= 0) {
        node->code = reserved_word_tokens[word];
        std::strncpy(node->value.text, buffer, sizeof node->value.text - 1);
        return;
    }
    node->code = TOKEN_IDENTIFIER;
    node->value.words[1] = buffer;
    if (next_class == -TOKEN_LEFT_PAREN && old_member_context == 0 && buffer[0] != '!')
        classify_function_name(node, buffer, length);
}

}  // namespace

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
int32_t find_name_sorted(const char* text, const char* const* table, int32_t n) {
    int32_t low = 0;
    int32_t high = n - 1;
    while (low <= high) {
        int32_t middle = (low + high) / 2;
        int32_t order = std::strcmp(text, table[middle]);
        if (order == 0) return middle;
        if (order < 0) high = middle - 1;
        else low = middle + 1;
    }
    return -1;
}

void scan_token(ParseNode* node) {
    std::memset(node, 0, sizeof *node);
    uint8_t old_member_context = member_context;
    member_context = 0;

    for (;;) {
        if (!scan_cursor) {
            if (single_line_mode) {
                std::memcpy(closing_line, SINGLE_LINE_CLOSING_TEXT,
                            std::strlen(SINGLE_LINE_CLOSING_TEXT) + 1);
                if (scan_line_start != closing_line) line_before_closing = scan_line_start;
                scan_cursor = closing_line;
                scan_line_start = closing_line;
            } else {
                read_next_line();
            }
        }
        while (class_of(*scan_cursor) == CC_BLANK) ++scan_cursor;
        char* start = scan_cursor;
        char c = *start;
        int32_t cls = class_of(c);
        token_column = start + 1;

        if (cls < 0) {
            const char second = start[1];
            if ((c == '#' && second == '#') || (c == '-' && second == '>') ||
                (c == ':' && second == ':')) {
                node->code = c == '#' ? TOKEN_DOUBLE_HASH
                           : c == '-' ? TOKEN_ARROW : TOKEN_DOUBLE_COLON;
                node->kind = 2;
                node->value.text[0] = c;
                node->value.text[1] = second;
                if (c != '#') member_context = 1;
                scan_cursor = start + 2;
                return;
            }
            node->code = -cls;
            node->kind = 1;
            node->value.text[0] = c;
            scan_cursor = start + 1;
            return;
        }

        switch (cls) {
        case CC_LETTER:
        case CC_NAME_START:
        case CC_LOWER_LETTER:
            scan_name(node, old_member_context);
            return;
        case CC_DOUBLE_QUOTE:
        case CC_SINGLE_QUOTE:
            scan_string(node);
            return;
        case CC_DIGIT:
            scan_decimal_number(node, start);
            return;
        case CC_PERIOD:
            if (is_decimal_digit(start[1])) {
                scan_decimal_number(node, start);
                return;
            }
            node->code = TOKEN_PERIOD;
            node->kind = 1;
            node->value.text[0] = '.';
            member_context = 1;
            scan_cursor = start + 1;
            return;
        case CC_CONTINUATION:
            // The statement goes on in the next line; a command line reads it
            // here, since in single-line mode the end of the line closes the unit.
            scan_cursor = nullptr;
            if (single_line_mode && continuation_reads_line) {
                continuing_line = 1;
                try {
                    read_next_line();
                } catch (...) {
                    continuing_line = 0;
                    throw;
                }
                continuing_line = 0;
            }
            continue;
        case CC_END_OF_LINE:
        case CC_COMMENT:
            // The closing text holds two lines; only its last one ends.
            scan_cursor = (start >= closing_line && start < closing_line + sizeof closing_line &&
                           c == '\n' && start[1] != '\0')
                              ? start + 1
                              : nullptr;
            node->code = TOKEN_END_OF_LINE;
            return;
        case CC_ILLEGAL:
            // One message for one character: the continuation bytes of a
            // multi-byte character go with its first byte.
            scan_cursor = start + 1;
            if ((static_cast<unsigned char>(c) & 0xc0) == 0xc0)
                while ((static_cast<unsigned char>(*scan_cursor) & 0xc0) == 0x80) ++scan_cursor;
            raise_compile_error(MC_ILLEGAL_CHARACTER, MSG_CONTINUE);
            continue;
        default:
            scan_cursor = start + 1;
            raise_compile_error(MC_ILLEGAL_CHARACTER, MSG_CONTINUE);
            node->code = TOKEN_NONE;
            return;
        }
    }
}

namespace {
bool lexer_context_active = false;
}

void lexer_set_context_active(bool active) { lexer_context_active = active; }

void lexer_error_context(CompileErrorContext* context) {
    if (!lexer_context_active || !scan_line_start) return;
    const char* line = scan_line_start;
    // An error at the closing text is shown at the end of the compiled line.
    bool closing = line == closing_line;
    if (closing) {
        line = line_before_closing;
        if (!line) return;
    }
    int32_t length = 0;
    while (line[length] != '\0' && line[length] != '\n') ++length;
    context->source_line = line;
    context->source_length = length;
    int32_t column = closing ? length : 0;
    if (!closing && token_column && token_column > line && token_column <= line + length + 1)
        column = static_cast<int32_t>(token_column - line) - 1;
    context->error_column = column;
}
