// The lexer: number forms and their errors, strings, operators, reserved
// words, names and the function-call decision, line handling and columns.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "include/builtin.h"
#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/compiler/lexer.h"
#include "core/runtime/system_variables.h"
#include "core/session/command_input.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// Feeds source text to the lexer and compares the tokens that come back by code, kind, length,
// text and value. Most tests go through scan_line, which copies the text into the fixture's
// buffer, aims the global scan_cursor at it and calls scan_token until the end of the line, while
// take copies each node before the next scan. Tests of input spanning several lines feed them with
// engine_test::feed_lines instead. The lexer keeps its state in globals, so the fixture sets them
// before each test and puts them back after it. Messages are seen through compile_error_count and
// last_message_state, which must be cleared before a case that checks them on its own.
struct Token {
    int32_t code;
    int32_t kind;
    int32_t length;
    std::string text;   // name, string text or operator/word text
    ParseNode node;
};

// Must run before further tokens are scanned: a name is relied on only until the scan after the
// next one, so its text is copied here. For a number text stays empty and the value is read from
// node.
Token take(ParseNode& node) {
    Token t{node.code, node.kind, node.length, "", node};
    if (node.code == TOKEN_IDENTIFIER || node.code == TOKEN_FUNCTION_NAME) {
        // A node without a name leaves text empty, since building a std::string from a null
        // pointer is undefined.
        if (parse_node_name(&node)) t.text = parse_node_name(&node);
    } else if (node.code == TOKEN_STRING) {
        // The token's length sets how much is copied, so the result does not depend on a
        // terminator.
        t.text.assign(parse_node_string(&node), static_cast<size_t>(node.length));
    } else if (node.code != TOKEN_NUMBER) {
        t.text = node.value.text;
    }
    return t;
}

class LexerTest : public ::testing::Test {
protected:
    // Holds the text being scanned. scan_cursor and scan_line_start point into it, so it must stay
    // unchanged until the tokens of a line have been taken.
    char buffer[4096];

    void SetUp() override {
        create_global_dictionaries();
        // The function-name test installs its own routine and scan_line switches the line mode, so
        // both are kept for TearDown.
        saved_routine = compiling_routine;
        saved_single = single_line_mode;
        scan_cursor = nullptr;
        member_context = 0;
        compile_error_count = 0;
        last_message_state.last_code = 0;
        // Without an active context lexer_error_context gives no source line, as the last test
        // checks.
        lexer_set_context_active(true);
    }
    void TearDown() override {
        // A test may end with fed lines still unread, and these must not reach the next one.
        engine_test::close_fed_lines();
        // Runs even when an ASSERT has left the test early, so compiling_routine never stays on a
        // test's own block.
        compiling_routine = saved_routine;
        single_line_mode = saved_single;
        scan_cursor = nullptr;
        member_context = 0;
        lexer_set_context_active(false);
    }

    // The tokens of one line up to its end of line (scanned as a command line).
    std::vector<Token> scan_line(const std::string& text) {
        // The copy has no bound: the text and its terminator must fit in the 4096 bytes of buffer.
        std::strcpy(buffer, text.c_str());
        single_line_mode = 1;
        scan_cursor = buffer;
        scan_line_start = buffer;
        // A value left at 1 would make the first name look like a member name and keep it from
        // being taken as a function.
        member_context = 0;
        std::vector<Token> tokens;
        // Stops a scan that never reaches an end of line after 200 tokens; the last token is then
        // not TOKEN_END_OF_LINE.
        for (int guard = 0; guard < 200; ++guard) {
            ParseNode node;
            scan_token(&node);
            tokens.push_back(take(node));
            // The end of line is stored before the loop stops, so the result holds at least one
            // token and sizes in the tests count it.
            if (node.code == TOKEN_END_OF_LINE) break;
        }
        return tokens;
    }

    // The single token of a line (followed only by the end of line).
    Token scan_one(const std::string& text) {
        std::vector<Token> tokens = scan_line(text);
        // A size other than 2 means that part of the text was left over and became tokens of its
        // own. ASSERT cannot be used here because it returns without a value; front() still
        // exists, as scan_line stores at least one token.
        EXPECT_EQ(tokens.size(), 2u) << "in " << text;
        return tokens.front();
    }

    RoutineHeader* saved_routine;
    uint8_t saved_single;
};

// Equal texts must give the same Symbol, because the tests compare these pointers. Text is given
// in capitals to match the names the lexer has folded.
Symbol* sym(const char* text) { return intern_name(text, 0, 0, MSG_ERROR); }

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------
struct IntegerCase {
    const char* text;
    int32_t type;
    int32_t value;
};

// Without a suffix the value picks the type: 16 bits if it fits, else 32. 'FFFF'X is 65535, above
// 32767, so it becomes TYPE_INT32. A suffix overrides this: L forces 32 bits and B a byte, and in
// 7LB the B decides. Octal "377B is 3*64 + 7*8 + 7 = 255, the largest byte. The range is judged by
// value and not by the number of digits, so a long run of leading zeros before 12 still gives a
// 16-bit 12.
TEST_F(LexerTest, IntegerFormsAndTheirTypes) {
    const IntegerCase cases[] = {
        {"0", TYPE_INT16, 0},
        {"32767", TYPE_INT16, 32767},
        {"32768", TYPE_INT32, 32768},          // five digits above 32767: 32-bit
        {"99999", TYPE_INT32, 99999},
        {"12L", TYPE_INT32, 12},
        {"12l", TYPE_INT32, 12},
        {"200B", TYPE_BYTE, 200},
        {"7b", TYPE_BYTE, 7},
        {"7LB", TYPE_BYTE, 7},
        {"'FF'X", TYPE_INT16, 255},
        {"'ff'x", TYPE_INT16, 255},
        {"'FF'XB", TYPE_BYTE, 255},
        {"'7fff'X", TYPE_INT16, 32767},
        {"'FFFF'X", TYPE_INT32, 65535},
        {"'FF'XL", TYPE_INT32, 255},
        {"'FFFFFFFF'X", TYPE_INT16, -1},        // -1 fits 16 bits
        {"\"17", TYPE_INT16, 15},             // octal after a double quote
        {"'17'o", TYPE_INT16, 15},
        {"'17'O", TYPE_INT16, 15},
        {"\"17L", TYPE_INT32, 15},
        {"\"377B", TYPE_BYTE, 255},
        {"\"0", TYPE_INT16, 0},
        // The edge of the 32-bit range; hexadecimal and octal keep their bits.
        {"2147483647", TYPE_INT32, 2147483647},
        {"2147483647L", TYPE_INT32, 2147483647},
        {"000000000000000000000012", TYPE_INT16, 12},
        {"'FFFFFFFF'XL", TYPE_INT32, -1},
        {"'80000000'X", TYPE_INT32, INT32_MIN},
        {"\"37777777777L", TYPE_INT32, -1},
    };
    for (const IntegerCase& c : cases) {
        // Cleared for each text so that the check at the end of the loop names the text that
        // caused a message.
        compile_error_count = 0;
        Token t = scan_one(c.text);
        ASSERT_EQ(t.code, TOKEN_NUMBER) << c.text;
        EXPECT_EQ(t.kind, c.type) << c.text;
        // Each type keeps its value in its own member, so the expected type selects which one to
        // read. Widening to int32_t keeps a byte of 255 at 255 and a 16-bit -1 at -1.
        int32_t value = c.type == TYPE_BYTE    ? t.node.value.byte_value
                        : c.type == TYPE_INT16 ? t.node.value.int16_value
                                               : t.node.value.int32_value;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(compile_error_count, 0) << c.text;
    }
}

// A point or an E gives a float and a D gives a double. An exponent letter without digits counts
// as exponent 0 and is still part of the number: 3e+ is one token worth 3.0, sign included. A
// float too large for its type, such as 1e50, becomes infinity without a message.
TEST_F(LexerTest, RealFormsAndTheirTypes) {
    struct RealCase {
        const char* text;
        int32_t type;
        double value;
    };
    const RealCase cases[] = {
        {"1.5", TYPE_FLOAT, 1.5},   {"1.", TYPE_FLOAT, 1.0},     {".5", TYPE_FLOAT, 0.5},
        {"1e3", TYPE_FLOAT, 1000.0}, {"1E-2", TYPE_FLOAT, 0.01f}, {"2.5e+1", TYPE_FLOAT, 25.0},
        {"1E", TYPE_FLOAT, 1.0},    {"3e+", TYPE_FLOAT, 3.0},    {"0.1", TYPE_FLOAT, 0.1f},
        {"2D3", TYPE_DOUBLE, 2000.0}, {"1.5d", TYPE_DOUBLE, 1.5}, {"0.1D", TYPE_DOUBLE, 0.1},
        {"1D", TYPE_DOUBLE, 1.0},   {"1e50", TYPE_FLOAT, INFINITY},
    };
    for (const RealCase& c : cases) {
        Token t = scan_one(c.text);
        ASSERT_EQ(t.code, TOKEN_NUMBER) << c.text;
        ASSERT_EQ(t.kind, c.type) << c.text;
        // The expected value is narrowed to float first, as the double nearest to 0.1 differs from
        // the float nearest to it. The double branch compares without narrowing, which shows that
        // 0.1D was not read through a float.
        if (c.type == TYPE_FLOAT) { EXPECT_EQ(t.node.value.float_value, static_cast<float>(c.value)) << c.text; }
        else { EXPECT_EQ(t.node.value.double_value, c.value) << c.text; }
    }
    // The counter is not cleared in the loop, so this one check covers all the texts above.
    EXPECT_EQ(compile_error_count, 0);
}

TEST_F(LexerTest, SuffixesAreNotReadAfterARealNumber) {
    // In 200B the B is a suffix, but after the point in 1.5 it starts a name: the tokens are 1.5,
    // B and the end of line.
    std::vector<Token> t = scan_line("1.5B");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].kind, TYPE_FLOAT);
    EXPECT_EQ(t[1].code, TOKEN_IDENTIFIER);
    EXPECT_EQ(t[1].text, "B");
}

// Each text gives exactly one message and still yields a number token, so a parser can go on. An
// oversized byte keeps its low 8 bits: '1FF'XB is 511 and leaves 0xff, 256B leaves 0. A bad
// hexadecimal or octal number keeps the digits before the bad character, so "12E3 gives 1*8 + 2 =
// 10. A decimal beyond 32 bits gives 0; 4294967297 is 2^32 + 1 and would have wrapped to 1.
TEST_F(LexerTest, NumberErrorsAreReportedAndScanningGoesOn) {
    struct ErrorCase {
        const char* text;
        int32_t code;
        int32_t type;
        int32_t value;   // as read after the message
    };
    const ErrorCase cases[] = {
        {"'1FF'XB", MC_BYTE_CONSTANT_TOO_LARGE, TYPE_BYTE, 0xff},
        {"256B", MC_BYTE_CONSTANT_TOO_LARGE, TYPE_BYTE, 0},
        {"'1.5'X", MC_BAD_HEX_OCTAL_NUMBER, TYPE_INT16, 1},
        {"\"1.5", MC_BAD_HEX_OCTAL_NUMBER, TYPE_INT16, 1},
        {"\"12E3", MC_BAD_HEX_OCTAL_NUMBER, TYPE_INT16, 10},
        {"'12E3'O", MC_BAD_HEX_OCTAL_NUMBER, TYPE_INT16, 10},
        // Decimal integers beyond the 32-bit range are refused, not wrapped.
        {"2147483648", MC_VALUE_OUT_OF_RANGE, TYPE_INT16, 0},
        {"4294967297", MC_VALUE_OUT_OF_RANGE, TYPE_INT16, 0},
        {"4294967297L", MC_VALUE_OUT_OF_RANGE, TYPE_INT32, 0},
        {"123456789012345678901234567890", MC_VALUE_OUT_OF_RANGE, TYPE_INT16, 0},
        {"4294967297B", MC_BYTE_CONSTANT_TOO_LARGE, TYPE_BYTE, 0},
    };
    for (const ErrorCase& c : cases) {
        compile_error_count = 0;
        last_message_state.last_code = 0;
        // scan_one also proves that the bad number was consumed whole, since a remainder such as
        // .5 would appear as a further token.
        Token t = scan_one(c.text);
        EXPECT_EQ(compile_error_count, 1) << c.text;
        EXPECT_EQ(last_message_state.last_code, c.code) << c.text;
        ASSERT_EQ(t.code, TOKEN_NUMBER) << c.text;
        EXPECT_EQ(t.kind, c.type) << c.text;
        int32_t value = c.type == TYPE_BYTE ? t.node.value.byte_value : t.node.value.int16_value;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// A sign belongs to a number only right after the exponent letter. In 4.5e2+.5 the exponent
// already has its digit, so the plus is an operator and .5 starts a new number. The minus before
// 7L is likewise a token of its own.
TEST_F(LexerTest, NumbersEndWhereTheirShapeEnds) {
    // Operators right after a number, and a number right before a name.
    std::vector<Token> t = scan_line("x=3*4.5e2+.5-7L");
    std::vector<int32_t> codes;
    for (const Token& k : t) codes.push_back(k.code);
    const std::vector<int32_t> expected = {TOKEN_IDENTIFIER, TOKEN_EQUALS, TOKEN_NUMBER,
                                           TOKEN_ASTERISK, TOKEN_NUMBER, TOKEN_ADD_OPERATOR,
                                           TOKEN_NUMBER, TOKEN_ADD_OPERATOR, TOKEN_NUMBER,
                                           TOKEN_END_OF_LINE};
    EXPECT_EQ(codes, expected);
    // Index 4 is 4.5e2, which is 4.5 * 100.
    EXPECT_EQ(t[4].node.value.float_value, 450.0f);
    EXPECT_EQ(t[8].kind, TYPE_INT32);
}

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------
TEST_F(LexerTest, StringTexts) {
    struct StringCase {
        const char* text;
        const char* expected;
    };
    const StringCase cases[] = {
        {"'abc'", "abc"},
        {"'it''s'", "it's"},                       // doubled single quotes
        {"\"say \"\"hi\"\"\"", "say \"hi\""},      // doubled double quotes
        {"'a\"b'", "a\"b"},
        {"\"a'b\"", "a'b"},
        {"''", ""},
        {"'  padded  '", "  padded  "},
        {"'x' ", "x"},
        {"\"8 bits\"", "8 bits"},                  // 8 is not an octal digit
    };
    // The length counts the characters after doubled quotes have been reduced: 'it''s' has five
    // characters between its outer quotes but a length of 4.
    for (const StringCase& c : cases) {
        Token t = scan_one(c.text);
        ASSERT_EQ(t.code, TOKEN_STRING) << c.text;
        EXPECT_EQ(t.text, c.expected) << c.text;
        EXPECT_EQ(t.length, static_cast<int32_t>(std::strlen(c.expected))) << c.text;
    }
}

// The missing quote makes everything up to the end of the line string text, so the semicolon does
// not start a comment here.
TEST_F(LexerTest, UnterminatedStringRunsToTheEndOfTheLineWithoutAMessage) {
    std::vector<Token> t = scan_line("x = 'abc ; not a comment");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[2].code, TOKEN_STRING);
    EXPECT_EQ(t[2].text, "abc ; not a comment");
    EXPECT_EQ(t[3].code, TOKEN_END_OF_LINE);
    EXPECT_EQ(compile_error_count, 0);
}

TEST_F(LexerTest, StringFollowedByOtherTokens) {
    // The doubled quote must not end the first string, and the comma after the real end must be a
    // token again. The trailing comment adds no token, which leaves six with the end of line.
    std::vector<Token> t = scan_line("PRINT, 'a''b', \"c\" ; comment");
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[2].text, "a'b");
    EXPECT_EQ(t[3].code, TOKEN_COMMA);
    EXPECT_EQ(t[4].text, "c");
    EXPECT_EQ(t[5].code, TOKEN_END_OF_LINE);
}

// ---------------------------------------------------------------------------
// Operators and punctuation
// ---------------------------------------------------------------------------
TEST_F(LexerTest, OperatorTokens) {
    struct OperatorCase {
        const char* text;
        int32_t code;
        int32_t kind;
    };
    const OperatorCase cases[] = {
        {"+", TOKEN_ADD_OPERATOR, 1}, {"-", TOKEN_ADD_OPERATOR, 1}, {"*", TOKEN_ASTERISK, 1},
        {"/", TOKEN_SLASH, 1},        {"^", TOKEN_CARET, 1},        {"<", TOKEN_MIN_MAX, 1},
        {">", TOKEN_MIN_MAX, 1},      {"#", TOKEN_DOUBLE_HASH, 1},  {"##", TOKEN_DOUBLE_HASH, 2},
        {"->", TOKEN_ARROW, 2},       {"::", TOKEN_DOUBLE_COLON, 2}, {".", TOKEN_PERIOD, 1},
        {"(", TOKEN_LEFT_PAREN, 1},   {")", TOKEN_RIGHT_PAREN, 1},  {"[", TOKEN_LEFT_BRACKET, 1},
        {"]", TOKEN_RIGHT_BRACKET, 1}, {"{", TOKEN_LEFT_BRACE, 1},  {"}", TOKEN_RIGHT_BRACE, 1},
        {",", TOKEN_COMMA, 1},        {"=", TOKEN_EQUALS, 1},       {":", TOKEN_COLON, 1},
        {"&", TOKEN_END_OF_LINE, 1},
    };
    for (const OperatorCase& c : cases) {
        // scan_line is used because & is itself an end-of-line token: that line gives one token,
        // and scan_one would expect two.
        std::vector<Token> t = scan_line(c.text);
        ASSERT_GE(t.size(), 1u);
        EXPECT_EQ(t[0].code, c.code) << c.text;
        EXPECT_EQ(t[0].kind, c.kind) << c.text;
        EXPECT_EQ(t[0].text, c.text) << c.text;
    }
    // Operator words carry their text.
    const std::pair<const char*, int32_t> words[] = {
        {"MOD", TOKEN_DOUBLE_HASH}, {"AND", TOKEN_LOGICAL}, {"OR", TOKEN_LOGICAL},
        {"XOR", TOKEN_LOGICAL},     {"EQ", TOKEN_RELATIONAL}, {"NE", TOKEN_RELATIONAL},
        {"LE", TOKEN_RELATIONAL},   {"LT", TOKEN_RELATIONAL}, {"GE", TOKEN_RELATIONAL},
        {"GT", TOKEN_RELATIONAL},   {"NOT", TOKEN_NOT},
    };
    // LE, LT and the other relational words share one code, so the text is what tells a user of
    // the token which comparison is meant.
    for (const auto& [word, code] : words) {
        Token t = scan_one(word);
        EXPECT_EQ(t.code, code) << word;
        EXPECT_EQ(t.text, word);
    }
}

TEST_F(LexerTest, TwoCharacterOperatorsOnlyWhenAdjacent) {
    std::vector<Token> t = scan_line("a - >b # #c : :d");
    std::vector<int32_t> kinds;
    // Names are mapped to 0 so that the list shows only the operators' kinds. The last two zeros
    // of the expected list are the name d and the end of line, whose own kind is 0.
    for (const Token& k : t) kinds.push_back(k.code == TOKEN_IDENTIFIER ? 0 : k.kind);
    // Every operator stays a one-character token.
    EXPECT_EQ(kinds, (std::vector<int32_t>{0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 0}));
}

TEST_F(LexerTest, PeriodArrowAndDoubleColonSetMemberContext) {
    struct ContextCase {
        const char* text;
        uint8_t expected;
    };
    const ContextCase cases[] = {{"a.", 1}, {"a->", 1}, {"a::", 1}, {"a##", 0}, {"a,", 0}};
    for (const ContextCase& c : cases) {
        // Scanned by hand because member_context has to be looked at between two tokens; scan_line
        // would run on to the end of line, where it is cleared again.
        std::strcpy(buffer, c.text);
        single_line_mode = 1;
        scan_cursor = buffer;
        ParseNode node;
        scan_token(&node);
        // The second token is the operator, and its scan is what sets the flag for the name that
        // would follow.
        scan_token(&node);
        EXPECT_EQ(member_context, c.expected) << c.text;
        scan_token(&node);   // the end of line clears it
        EXPECT_EQ(member_context, 0) << c.text;
    }
}

// ---------------------------------------------------------------------------
// Reserved words and names
// ---------------------------------------------------------------------------
TEST_F(LexerTest, ReservedWordTableIsSortedAndEveryWordScans) {
    for (int32_t i = 1; i < RESERVED_WORD_COUNT; ++i)
        EXPECT_LT(std::strcmp(reserved_words[i - 1], reserved_words[i]), 0) << reserved_words[i];
    for (int32_t i = 0; i < RESERVED_WORD_COUNT; ++i) {
        EXPECT_EQ(find_name_sorted(reserved_words[i], reserved_words, RESERVED_WORD_COUNT), i);
        std::string lower = reserved_words[i];
        // The cast to unsigned char is needed because tolower is undefined for a negative char.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The table holds capitals and the scan gets small letters, so this also checks that words
        // are folded before the lookup.
        Token t = scan_one(lower);
        EXPECT_EQ(t.code, reserved_word_tokens[i]) << lower;
        // A token carries at most 15 characters of a reserved word. FORWARD_FUNCTION has 16 and
        // loses its last letter, so code that needs to know such a word should compare the token
        // code.
        EXPECT_EQ(t.text, std::string(reserved_words[i]).substr(0, 15)) << lower;
    }
    // A name that is not in the table gives -1, which cannot be mistaken for an index because the
    // first word has index 0.
    EXPECT_EQ(find_name_sorted("ENDX", reserved_words, RESERVED_WORD_COUNT), -1);
    EXPECT_EQ(find_name_sorted("", reserved_words, RESERVED_WORD_COUNT), -1);
    EXPECT_EQ(find_name_sorted("ZZZ", reserved_words, RESERVED_WORD_COUNT), -1);
    EXPECT_EQ(scan_one("ENDX").code, TOKEN_IDENTIFIER);
    EXPECT_EQ(scan_one("INHERITS").code, TOKEN_IDENTIFIER);
    EXPECT_EQ(scan_one("forward_function").text, "FORWARD_FUNCTIO");
}

// A dollar sign directly after a name character is part of the name, as in x1$, and does not
// continue the line. An exclamation mark may start a name or stand alone as one.
TEST_F(LexerTest, NamesAreFoldedAndContinueWithDigitsUnderscoreAndDollar) {
    struct NameCase {
        const char* text;
        const char* name;
    };
    const NameCase cases[] = {
        {"alpha", "ALPHA"}, {"Mixed_Case9", "MIXED_CASE9"}, {"a$b", "A$B"},
        {"_extra", "_EXTRA"}, {"!p", "!P"}, {"!", "!"}, {"x1$", "X1$"},
    };
    for (const NameCase& c : cases) {
        Token t = scan_one(c.text);
        ASSERT_EQ(t.code, TOKEN_IDENTIFIER) << c.text;
        EXPECT_EQ(t.text, c.name);
        EXPECT_EQ(t.length, static_cast<int32_t>(std::strlen(c.name)));
        // A plain name carries no function record; only a function-name token may have a pointer
        // here.
        EXPECT_EQ(t.node.value.words[0], nullptr);
    }
    // The period ends the name even after an exclamation mark, so the member is a token of its
    // own.
    std::vector<Token> t = scan_line("!p.multi");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].text, "!P");
    EXPECT_EQ(t[1].code, TOKEN_PERIOD);
    EXPECT_EQ(t[2].text, "MULTI");
}

TEST_F(LexerTest, LongNameKeepsItsFirst128Characters) {
    std::string name(200, 'q');
    // The z lies beyond the 128 characters kept, so it would show in the text if the wrong part
    // were kept. All 200 characters are still consumed, since scan_one expects only the end of
    // line next.
    name[150] = 'z';
    Token t = scan_one(name + " ");
    EXPECT_EQ(t.length, 128);
    EXPECT_EQ(t.text, std::string(128, 'Q'));
}

// At least two names stay readable at a time, the current one and the one before it. After the
// third scan the first name is no longer checked, so code that needs it longer must copy it.
TEST_F(LexerTest, PreviousNameStaysValidWhileTheNextIsScanned) {
    std::strcpy(buffer, "first second third");
    single_line_mode = 1;
    scan_cursor = buffer;
    ParseNode a, b, c;
    scan_token(&a);
    scan_token(&b);
    EXPECT_STREQ(parse_node_name(&a), "FIRST");
    EXPECT_STREQ(parse_node_name(&b), "SECOND");
    scan_token(&c);
    EXPECT_STREQ(parse_node_name(&b), "SECOND");
    EXPECT_STREQ(parse_node_name(&c), "THIRD");
}

// ---------------------------------------------------------------------------
// Function names
// ---------------------------------------------------------------------------
// Source files of the two names in a scratch directory made the routine
// search path while the object lives.
struct SourceFilesOnPath {
    std::string directory;
    // A copy, so that it outlives the replacement of the path; a null path is kept as an empty
    // text.
    std::string saved_path;
    SourceFilesOnPath() {
        saved_path = routine_search_path.text ? routine_search_path.text : "";
        engine_test::make_scratch_directory(&directory, "oriel_lexer_");
        // The file names are in small letters while the lexer folds names to capitals, so a lookup
        // for LEXFILE has to find lexfile.pro.
        for (const char* name : {"lexfile", "lexvar"})
            std::ofstream(directory + "/" + name + ".pro") << "function " << name << "\n  return, 1\nend\n";
        set_routine_search_path(directory.c_str());
    }
    ~SourceFilesOnPath() {
        // The path is put back before the directory goes, so that it never names a removed
        // directory.
        set_routine_search_path(saved_path.c_str());
        engine_test::remove_directory(directory);
    }
};

// A name before a parenthesis is decided in a fixed order: a builtin first, then a user function
// already known, then a variable of the routine being compiled, then a source file on the path. If
// none applies it stays an identifier. Brackets, a leading exclamation mark or a member operator
// before the name rule a function out.
TEST_F(LexerTest, FunctionCallOrSubscriptedVariable) {
    // Static because builtin_functions keeps the address of this entry after the test has
    // returned; a local would leave a dangling pointer in the dictionary.
    static BuiltinEntry builtin = {nullptr, "LEXBUILTIN", 1, 1, 0, 0};
    Symbol* builtin_name = sym("LEXBUILTIN");
    ASSERT_TRUE(dictionary_insert_symbol(builtin_functions, builtin_name, &builtin, nullptr, MSG_ERROR));
    SourceFilesOnPath files;

    // A routine being compiled whose variables include LEXVAR and LEXBUILTIN.
    RoutineHeader* routine = new_routine_block(nullptr, 0, MSG_ERROR);
    ASSERT_NE(routine, nullptr);
    routine->name = sym("LEXROUTINE");
    ASSERT_NE(routine_name_lookup(sym("LEXVAR"), routine, &routine->name_chain, 1, 1), 0);
    // The builtin's name is also made a variable, so the first case shows which of the two wins.
    ASSERT_NE(routine_name_lookup(builtin_name, routine, &routine->name_chain, 1, 1), 0);
    // Variables are looked up in this routine, so it must be set before the scans below.
    compiling_routine = routine;

    struct FunctionCase {
        const char* text;
        int32_t code;     // of the name token
        int32_t length;   // 1 builtin, 0 user function
        const char* why;
    };
    const FunctionCase cases[] = {
        {"LEXBUILTIN(1)", TOKEN_FUNCTION_NAME, 1, "builtin, even when also a variable"},
        {"lexbuiltin   (1)", TOKEN_FUNCTION_NAME, 1, "blanks before the parenthesis"},
        {"LEXBUILTIN, 1", TOKEN_IDENTIFIER, 0, "no parenthesis"},
        {"LEXBUILTIN[1]", TOKEN_IDENTIFIER, 0, "brackets"},
        {"CALL_FUNCTION('f')", TOKEN_FUNCTION_NAME, 0, "the call-by-name function"},
        {"LEXVAR(1)", TOKEN_IDENTIFIER, 0, "variable of the routine, though a file exists"},
        {"LEXNOWHERE(1)", TOKEN_IDENTIFIER, 0, "no function, variable or file"},
        {"!LEXBUILTIN(1)", TOKEN_IDENTIFIER, 0, "system variable"},
    };
    for (const FunctionCase& c : cases) {
        // Only the first token matters; what follows the name differs from case to case.
        Token t = scan_line(c.text)[0];
        EXPECT_EQ(t.code, c.code) << c.text << ": " << c.why;
        // The length is a builtin mark only in a function-name token. In an identifier it is the
        // length of the name, 6 for LEXVAR, so the 0 in those rows is not compared.
        if (c.code == TOKEN_FUNCTION_NAME) { EXPECT_EQ(t.length, c.length) << c.text; }
        if (c.length == 1) { EXPECT_EQ(t.node.value.words[0], &builtin) << c.text; }
    }
    EXPECT_EQ(scan_line("CALL_FUNCTION('f')")[0].node.value.words[0], nullptr);

    // After a period, an arrow or a double colon the name is never a function.
    for (const char* text : {"s.LEXBUILTIN(1)", "o->LEXBUILTIN(1)", "c::LEXBUILTIN(1)"}) {
        // The token at index 2 is the name after the operator: the three texts all begin with a
        // one-letter name and a single operator token.
        std::vector<Token> t = scan_line(text);
        ASSERT_GE(t.size(), 3u);
        EXPECT_EQ(t[2].code, TOKEN_IDENTIFIER) << text;
    }

    // A name with a source file on the path becomes a user function, and the
    // record made for it is found by the next scan without the file.
    Token first = scan_line("lexfile(2)")[0];
    ASSERT_EQ(first.code, TOKEN_FUNCTION_NAME);
    EXPECT_EQ(first.length, 0);
    // For a user function this pointer leads to a RoutineHeader, while for a builtin it leads to a
    // BuiltinEntry; a length of 0 or 1 tells which, so it has to be checked before the cast.
    auto* record = static_cast<RoutineHeader*>(first.node.value.words[0]);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, dictionary_find_symbol(user_functions, sym("LEXFILE")));
    EXPECT_EQ(record->name, sym("LEXFILE"));
    // Scanning only makes the record; a code length of 0 shows that the file has not been
    // compiled.
    EXPECT_EQ(record->code_length, 0);
    // With the file gone, the next scan can only succeed through the record in user_functions.
    std::remove((files.directory + "/lexfile.pro").c_str());
    Token again = scan_line("LEXFILE(3)")[0];
    EXPECT_EQ(again.code, TOKEN_FUNCTION_NAME);
    EXPECT_EQ(again.node.value.words[0], record);
    // A known user function wins over a variable of the same name.
    ASSERT_NE(routine_name_lookup(sym("LEXFILE"), routine, &routine->name_chain, 1, 1), 0);
    EXPECT_EQ(scan_line("LEXFILE(3)")[0].code, TOKEN_FUNCTION_NAME);
    // Cleared before the block is released, so that the global never points to freed memory.
    compiling_routine = nullptr;
    release_block(routine, "test routine", MSG_CONTINUE);
}

// ---------------------------------------------------------------------------
// Lines, comments, continuation, illegal characters, columns
// ---------------------------------------------------------------------------
TEST_F(LexerTest, BlankAndCommentLinesProduceNoToken) {
    single_line_mode = 0;
    engine_test::feed_lines({"   ", "; only a comment", "\t", "x ; trailing comment"});
    ParseNode node;
    scan_token(&node);
    EXPECT_EQ(node.code, TOKEN_IDENTIFIER);
    EXPECT_STREQ(parse_node_name(&node), "X");
    scan_token(&node);
    EXPECT_EQ(node.code, TOKEN_END_OF_LINE);
    scan_token(&node);
    EXPECT_EQ(node.code, TOKEN_END_OF_INPUT);
    scan_token(&node);
    EXPECT_EQ(node.code, TOKEN_END_OF_LINE);
}

TEST_F(LexerTest, ContinuationJoinsTheNextLine) {
    single_line_mode = 0;
    // The dollar sign drops the rest of its line and hides that line's end, so the 2 directly
    // follows the plus.
    engine_test::feed_lines({"a = 1 + $ the rest is ignored", "  2"});
    std::vector<int32_t> codes;
    ParseNode node;
    do {
        scan_token(&node);
        codes.push_back(node.code);
    } while (node.code != TOKEN_END_OF_LINE);
    EXPECT_EQ(codes, (std::vector<int32_t>{TOKEN_IDENTIFIER, TOKEN_EQUALS, TOKEN_NUMBER,
                                           TOKEN_ADD_OPERATOR, TOKEN_NUMBER, TOKEN_END_OF_LINE}));
}

TEST_F(LexerTest, ContinuationOfACommandLineReadsTheNextLineOnlyWhenAllowed) {
    // A typed line goes on in the next line; an executed string has none, and
    // its continuation ends it as the end of the line would.
    for (uint8_t allowed : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(static_cast<int>(allowed));
        // Fed again in each pass so that the count of lines read starts afresh. An empty line and
        // a comment line come first because a continuation has to pass over both.
        engine_test::feed_lines({"", "  ; only a comment", "  2", "never read"});
        // Decides whether the dollar sign may fetch a further line; single_line_mode is 1 in both
        // passes.
        continuation_reads_line = allowed;
        std::strcpy(buffer, "a = 1 + $ the rest is ignored\n");
        single_line_mode = 1;
        scan_cursor = buffer;
        scan_line_start = buffer;
        std::vector<int32_t> codes;
        ParseNode node;
        do {
            scan_token(&node);
            codes.push_back(node.code);
        } while (node.code != TOKEN_END_OF_LINE);
        // TearDown does not reset this flag, so it is cleared here before any check.
        continuation_reads_line = 0;
        EXPECT_EQ(continuing_line, 0);
        std::vector<int32_t> expected = {TOKEN_IDENTIFIER, TOKEN_EQUALS, TOKEN_NUMBER, TOKEN_ADD_OPERATOR};
        if (allowed) expected.push_back(TOKEN_NUMBER);
        expected.push_back(TOKEN_END_OF_LINE);
        EXPECT_EQ(codes, expected);
        // When allowed, the scan reads the empty line, the comment and the 2, which makes 3, and
        // leaves the fourth line alone. Otherwise it must not touch the fed lines at all.
        EXPECT_EQ(engine_test::fed_lines_read(), allowed ? 3 : 0);
    }
}

TEST_F(LexerTest, AnExhaustedCommandFileEndsTheInput) {
    single_line_mode = 0;
    engine_test::feed_lines({});
    ParseNode node;
    // With no lines to read, the end of input comes at once, without an end of line before it.
    scan_token(&node);
    EXPECT_EQ(node.code, TOKEN_END_OF_INPUT);
    // The file was closed at its end.
    EXPECT_EQ(engine_test::fed_lines_read(), -1);
}

TEST_F(LexerTest, SingleLineModeClosesTheUnit) {
    // scan_line has taken the name and its end of line, so the scans below start with the text
    // used up.
    std::vector<Token> t = scan_line("a");
    ASSERT_EQ(t.size(), 2u);
    ParseNode node;
    std::vector<int32_t> codes;
    // Past the end of its text the lexer supplies an end of line, an END word and another end of
    // line, so a unit held in one string is closed without END being written.
    for (int i = 0; i < 3; ++i) {
        scan_token(&node);
        codes.push_back(node.code);
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{TOKEN_END_OF_LINE, TOKEN_END_WORD, TOKEN_END_OF_LINE}));
}

TEST_F(LexerTest, IllegalCharactersAreReportedAndSkipped) {
    // Two illegal characters give two messages but no tokens, so only the three names and the end
    // of line remain.
    std::vector<Token> t = scan_line("a ? b @ c");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].text, "A");
    EXPECT_EQ(t[1].text, "B");
    EXPECT_EQ(t[2].text, "C");
    EXPECT_EQ(compile_error_count, 2);
    EXPECT_EQ(last_message_state.last_code, MC_ILLEGAL_CHARACTER);
}

TEST_F(LexerTest, BytesWithTheTopBitSetAreIllegalCharacters) {
    // Every such byte is one illegal character between two names, including
    // those that would read as a digit, a newline, the end of input, a blank,
    // a comment or a continuation with the top bit dropped.
    for (int byte = 0x80; byte <= 0xff; ++byte) {
        SCOPED_TRACE(byte);
        compile_error_count = 0;
        last_message_state.last_code = 0;
        std::string text = "a";
        text += static_cast<char>(byte);
        text += "b";
        std::vector<Token> t = scan_line(text);
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[0].text, "A");
        EXPECT_EQ(t[1].text, "B");
        EXPECT_EQ(compile_error_count, 1);
        EXPECT_EQ(last_message_state.last_code, MC_ILLEGAL_CHARACTER);
    }
    // A character of several bytes (a degree sign, a hair space) is one
    // message; scanning goes on after it.
    struct MultiByteCase {
        const char* text;
        std::vector<int32_t> codes;
    };
    // Messages are counted per character and not per byte: the three bytes between 12 and 3 give
    // one message and still separate the two numbers. The literals are split before a digit
    // because a hexadecimal escape takes in every hexadecimal digit that follows it.
    const MultiByteCase cases[] = {
        {"x = 5\xc2\xb0", {TOKEN_IDENTIFIER, TOKEN_EQUALS, TOKEN_NUMBER, TOKEN_END_OF_LINE}},
        {"5\xb0", {TOKEN_NUMBER, TOKEN_END_OF_LINE}},
        {"12\xe2\x80\x8a" "3", {TOKEN_NUMBER, TOKEN_NUMBER, TOKEN_END_OF_LINE}},
        {"\xc2\xb0" "5", {TOKEN_NUMBER, TOKEN_END_OF_LINE}},
    };
    for (const MultiByteCase& c : cases) {
        SCOPED_TRACE(c.text);
        compile_error_count = 0;
        std::vector<Token> t = scan_line(c.text);
        std::vector<int32_t> codes;
        for (const Token& k : t) codes.push_back(k.code);
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(compile_error_count, 1);
    }
    // Inside strings and comments such bytes are text.
    compile_error_count = 0;
    // The same two bytes stand once inside a string and once in a comment, and neither place may
    // give a message.
    std::vector<Token> t = scan_line("'5\xc2\xb0 C' ; \xc2\xb0");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].text, "5\xc2\xb0 C");
    EXPECT_EQ(compile_error_count, 0);
}

TEST_F(LexerTest, TokenColumnAndErrorContext) {
    std::strcpy(buffer, "ab = 'x''y' + 12.5 ? z");
    single_line_mode = 1;
    scan_cursor = buffer;
    scan_line_start = buffer;
    // Offsets of each token's first character.
    const int32_t starts[] = {0, 3, 5, 12, 14, 21};
    ParseNode node;
    for (int32_t start : starts) {
        scan_token(&node);
        // token_column points one past the token's first character, whatever the token's length.
        EXPECT_EQ(token_column - buffer, start + 1);
    }
    CompileErrorContext context = {};
    lexer_error_context(&context);
    // The context points at the scanned text itself and not at a copy, so it can be used only
    // while buffer is unchanged.
    EXPECT_EQ(context.source_line, buffer);
    EXPECT_EQ(context.source_length, static_cast<int32_t>(std::strlen(buffer)));
    // The column counts from 0 and belongs to the last token scanned: token_column is at offset 22
    // for z, and the column is 21.
    EXPECT_EQ(context.error_column, 21);
    // Outside a parse the lexer has no line to show.
    lexer_set_context_active(false);
    CompileErrorContext none = {};
    lexer_error_context(&none);
    EXPECT_EQ(none.source_line, nullptr);
}

}  // namespace
