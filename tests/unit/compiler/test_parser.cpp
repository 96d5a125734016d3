// The parser: statements of every kind parse, operators group as their
// precedence says, syntax errors are reported line by line and parsing goes
// on, units end as they should, and the node pool is conserved.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/memory.h"
#include "core/runtime/messages.h"
#include "core/runtime/names_dictionaries.h"
#include "core/compiler/emit.h"
#include "core/compiler/lexer.h"
#include "core/compiler/parser.h"
#include "core/runtime/routine_records.h"
#include "include/message_codes.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

// ---------------------------------------------------------------------------
// A line source and recording actions
// ---------------------------------------------------------------------------

// Every reduction renders its symbol as text: binary and unary operations in
// parentheses, so that the grouping shows. Statements are collected.
std::map<const ParseNode*, std::string> renderings;
// Filled in order of reduction: a nested statement is complete before the one around it, so the
// outermost statement of a command line is the last entry.
std::vector<std::pair<int32_t, std::string>> statements;   // (rule, text)
// Rule numbers in the order in which the recorders were called, statements or not; the tests of
// reduction order and of empty files look here.
std::vector<int32_t> reductions;

// The symbols of a rule's right-hand side, from its listing text.
std::vector<std::string> rule_right_side(int32_t rule) {
    std::string text = grammar_rule_texts[rule];
    std::vector<std::string> symbols;
    // The right-hand side starts two characters after the colon. In "unit: statement_list
    // END_WORD" the colon is at 4, so the scan starts at 6 and yields statement_list and END_WORD.
    size_t i = text.find(": ") + 2;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // A quoted symbol is taken up to and including its closing quote, an unquoted one up to
        // the next blank. The last unquoted symbol has no blank after it, and the next line ends
        // it at the end of the text.
        size_t end = text[i] == '"' ? text.find('"', i + 1) + 1 : text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        symbols.push_back(text.substr(i, end - i));
        i = end;
    }
    // The listing writes an empty right-hand side as %empty. That is a marker and not a symbol, so
    // the rule gives an empty list, in step with a rule length of 0.
    if (symbols.size() == 1 && symbols[0] == "%empty") symbols.clear();
    return symbols;
}

// A token's text; on the parse stack a node's code is a state, so the
// symbol comes from the rule.
std::string token_text(const ParseNode* node, const std::string& symbol) {
    char text[64];
    if (symbol == "NUMBER") {
        // The suffix shows the type the lexer chose: a byte 1 gives "1B", an int32 1 gives "1L", a
        // double 1 gives "1D". An int16 1 and a float 1.0 both give "1", as %g drops the fraction.
        switch (node->kind) {
        case TYPE_BYTE: std::snprintf(text, sizeof text, "%uB", node->value.byte_value); break;
        case TYPE_INT16: std::snprintf(text, sizeof text, "%d", node->value.int16_value); break;
        case TYPE_INT32: std::snprintf(text, sizeof text, "%dL", node->value.int32_value); break;
        case TYPE_FLOAT: std::snprintf(text, sizeof text, "%g", node->value.float_value); break;
        default: std::snprintf(text, sizeof text, "%gD", node->value.double_value); break;
        }
        return text;
    }
    // The text is taken by the node's length, not up to a terminating zero.
    if (symbol == "STRING")
        return "'" + std::string(parse_node_string(node), static_cast<size_t>(node->length)) + "'";
    if (symbol == "IDENTIFIER" || symbol == "FUNCTION_NAME")
        return parse_node_name(node) ? parse_node_name(node) : "?";
    // An empty text makes record() skip the piece, so a line end leaves no stray blank in the
    // statement.
    if (symbol == "END_OF_LINE") return "";
    return node->value.text;
}

// Rules whose text gets its own parentheses. These are indexes into grammar_rule_texts, as are the
// rule numbers in the tests below, so inserting or moving a grammar rule means renumbering all of
// them.
bool is_operation(int32_t rule) { return (rule >= 51 && rule <= 60) || rule == 76; }
bool is_statement(int32_t rule) { return rule >= 5 && rule <= 21; }

// An action receives only the top of the parse stack and the result node, not the rule. The
// template therefore makes one recorder per rule, with the number built in. It joins the texts of
// the right-hand side and stores the outcome under the result node, where the recorder of the
// enclosing rule picks it up.
template <int32_t Rule>
void record(ParseNode* top, ParseNode* result) {
    reductions.push_back(Rule);
    int32_t k = rule_lengths[Rule];
    std::vector<const ParseNode*> parts(static_cast<size_t>(k));
    const ParseNode* node = top;
    // The top node is the last symbol and each link leads one symbol to the left, so the parts are
    // filled from the back. For A + B the top is B in parts[2], then + in parts[1] and A in
    // parts[0]. A rule of length 0 never touches the stack.
    for (int32_t i = k - 1; i >= 0; --i) {
        parts[static_cast<size_t>(i)] = node;
        node = node->link;
    }
    std::vector<std::string> symbols = rule_right_side(Rule);
    std::string text;
    for (size_t p = 0; p < parts.size(); ++p) {
        const ParseNode* part = parts[p];
        // Grammar symbols are in lower case; a token's own text is rendered
        // (a recycled node may still have an old rendering after a recovery).
        bool symbol = std::islower(static_cast<unsigned char>(symbols[p][0])) != 0;
        auto found = renderings.find(part);
        std::string piece = symbol && found != renderings.end() ? found->second
                                                                : token_text(part, symbols[p]);
        // The part's text is used up here. Erasing it before the result is stored matters when the
        // result is one of the parts: the new text is then not lost.
        if (found != renderings.end()) renderings.erase(found);
        if (piece.empty()) continue;
        // Decides whether a blank goes before the piece. The empty test must come first, because
        // back() needs at least one character. For the prefix rules 59, 60 and 76 a short operator
        // is joined to its operand, giving "-A" or "*P", while NOT keeps its blank, giving "NOT
        // A".
        bool glue = text.empty() || piece == "," || piece == "." || piece == "]" || piece == ")" ||
                    text.back() == '(' || text.back() == '[' || text.back() == '.' ||
                    ((Rule == 59 || Rule == 60 || Rule == 76) && text.size() <= 3 && text != "NOT");
        text += glue ? piece : " " + piece;
    }
    if (is_operation(Rule)) text = "(" + text + ")";
    // Stored even when empty. A symbol that matched nothing is then still found by the enclosing
    // rule, which would otherwise fall back to token_text() for a node that is no token.
    renderings[result] = text;
    if (is_statement(Rule)) statements.emplace_back(Rule, text);
}

// The fold expression runs one assignment per number in the sequence, so each table entry gets the
// recorder made for its own index.
template <int32_t... Rules>
void install_recorders(std::integer_sequence<int32_t, Rules...>) {
    ((parser_actions[Rules] = &record<Rules>), ...);
}

class ParserTest : public engine_test::EngineTest {
protected:
    // The pool handed to each parse. The tests compare the length of the free list with its size
    // to see that no node was lost.
    ParseNode nodes[PARSE_NODE_POOL_SIZE];

    void SetUp() override {
        EngineTest::SetUp();
        create_global_dictionaries();
        // The sequence runs from 0 to PARSER_ACTION_COUNT - 1, so the whole action table is
        // overwritten, including what an earlier test left there.
        install_recorders(std::make_integer_sequence<int32_t, PARSER_ACTION_COUNT>());
        compiling_routine = nullptr;   // syntax only: nothing is emitted
    }
    void TearDown() override {
        // The cursor may still point into command_buffer, which is a member and goes away with the
        // fixture.
        scan_cursor = nullptr;
        position_pending = 0;   // the parser sets it for a unit's first instruction
        EngineTest::TearDown();
    }

    // Called before each parse, so that texts, counts and the last message belong to that parse
    // alone. The renderings must go because they are keyed by node address and the next parse uses
    // the same nodes.
    void reset_records() {
        renderings.clear();
        statements.clear();
        reductions.clear();
        compile_error_count = 0;
        last_message_state.last_code = 0;
    }

    // Compiles one command line; the parser's result.
    int32_t parse_command(const std::string& line) {
        reset_records();
        // The line is copied into a member because the scanner reads it through scan_cursor during
        // the parse. A line over 4095 characters would be cut; the longest one here, the PRINT
        // call with 60 argument pairs, has 1315.
        std::snprintf(command_buffer, sizeof command_buffer, "%s", line.c_str());
        single_line_mode = 1;
        scan_cursor = command_buffer;
        scan_line_start = nullptr;   // the parser takes the line from scan_cursor
        int32_t result = parse_program(nodes, PARSE_NODE_POOL_SIZE);
        single_line_mode = 0;
        return result;
    }

    // Compiles the next unit of the given lines (read as a file).
    int32_t parse_file(const std::vector<std::string>& lines) {
        engine_test::feed_lines(lines);
        // Drops the cursor into any earlier line before the fed lines are read. parse_next_unit()
        // leaves it alone, so that a second call goes on where the previous unit ended.
        scan_cursor = nullptr;
        return parse_next_unit();
    }
    int32_t parse_next_unit() {
        reset_records();
        single_line_mode = 0;
        return parse_program(nodes, PARSE_NODE_POOL_SIZE);
    }

    int32_t free_node_count() const {
        int32_t n = 0;
        // The bound keeps a list that has become circular from looping for ever: the count then
        // stops at PARSE_NODE_POOL_SIZE + 1, which differs from the expected size and fails the
        // comparison.
        for (ParseNode* node = parse_node_free_list; node && n <= PARSE_NODE_POOL_SIZE; node = node->link)
            ++n;
        return n;
    }

    std::vector<std::string> statement_texts() const {
        std::vector<std::string> texts;
        for (const auto& s : statements) texts.push_back(s.second);
        return texts;
    }

    char command_buffer[4096];
};

// ---------------------------------------------------------------------------
// The tables
// ---------------------------------------------------------------------------
TEST_F(ParserTest, GrammarTablesAreWellFormed) {
    // Each rule needs an entry in the action table, since the parser looks its action up by rule
    // number.
    ASSERT_LE(grammar_rule_count, PARSER_ACTION_COUNT);
    EXPECT_EQ(rule_symbols[1], SYMBOL_UNIT);
    EXPECT_EQ(action_kinds[0], ENTRY_REDUCE);
    EXPECT_EQ(action_values[0], -1);
    // Starts at 1: real rules are numbered from there, and no table entry checked below may
    // shift-reduce by rule 0.
    for (int32_t r = 1; r < grammar_rule_count; ++r) {
        EXPECT_GE(rule_symbols[r], SYMBOL_UNIT) << grammar_rule_texts[r];
        EXPECT_NE(grammar_rule_texts[r], nullptr);
    }
    for (int32_t i = 0; i < action_entry_count; ++i) {
        int32_t kind = action_kinds[i], code = action_codes[i], value = action_values[i];
        ASSERT_LE(kind, ENTRY_CONTINUE) << i;
        // What the value means depends on the kind: a shift holds an index into this same table, a
        // shift-reduce a rule number, a reduce a rule number or -1. A continue entry keeps its
        // index in the code field, where the other kinds hold a symbol code below 256.
        if (kind == ENTRY_SHIFT) { EXPECT_TRUE(value > 0 && value < action_entry_count) << i; }
        if (kind == ENTRY_SHIFT_REDUCE) { EXPECT_TRUE(value > 0 && value < grammar_rule_count) << i; }
        if (kind == ENTRY_REDUCE) { EXPECT_TRUE(value >= -1 && value < grammar_rule_count) << i; }
        if (kind == ENTRY_CONTINUE) { EXPECT_TRUE(code > 0 && code < action_entry_count) << i; }
        if (kind != ENTRY_CONTINUE) { EXPECT_TRUE(code >= 0 && code < 256) << i; }
    }
    // The unit ends with the end word: a one-rule production of two symbols.
    EXPECT_EQ(rule_lengths[1], 2);
    // Also fixes the form of the listing text, on which rule_right_side() depends.
    EXPECT_STREQ(grammar_rule_texts[1], "unit: statement_list END_WORD");
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------
TEST_F(ParserTest, StatementsOfEveryKindParse) {
    // Each command line, and the rule of its (outermost) statement.
    const std::pair<const char*, int32_t> cases[] = {
        {"a = 1", 5},
        {"a[1:*, 2] = b[*, 0:3]", 5},
        {"a(3) = 4", 5},
        {"s.tag[2].x = 5", 5},
        {"s.(1) = 2", 5},
        {"s.t(2) = 1", 5},
        {"*p = 3", 5},
        {"(*p)[0] = 1", 5},
        {"(*p).x = **q", 5},
        {"!p.multi = [0, 2, 1]", 5},
        {"x = CALL_FUNCTION('f', 1, KEY=2, /SWITCH)", 5},
        {"x = CALL_FUNCTION()", 5},
        {"x = obj->get(3) + obj->cls::peek()", 5},
        {"x = [[1, 2], [3, 4]]", 5},
        {"s = {NAME, INHERITS parent, tag: 1}", 5},
        {"s = {tag: 1, b: 'x'}", 5},
        {"s = {NAME}", 5},
        {"s = {NAME, 1, v}", 5},
        {"x = (a = 3) + 1", 5},
        {"x = a # b ## c MOD 2", 5},
        {"x = a < b > c", 5},
        {"x = 'abc' + \"def\" + '41'x", 5},
        {"PRINT", 6},
        {"PRINT, a, b, FORMAT='(I5)'", 7},
        {"PLOT, x, /XLOG, _EXTRA=e", 7},
        {"obj->method", 8},
        {"obj->cls::method, 1, KW=2", 9},
        {"there:", 10},
        {"there: a = 1", 11},
        {"BEGIN & a = 1 & END", 12},
        {"IF a GT 1 THEN b = 2", 13},
        {"IF a THEN b = 2 ELSE b = 3", 14},
        {"IF a THEN BEGIN & b = 1 & ENDIF ELSE BEGIN & c = 2 & ENDELSE", 14},
        {"WHILE a LT 10 DO a = a + 1", 15},
        {"REPEAT a = a + 1 UNTIL a GE 10", 16},
        {"REPEAT BEGIN & a = a + 1 & ENDREP UNTIL a", 16},
        {"FOR i = 0, 9 DO x = i", 17},
        {"FOR i = 0, n - 1, 2 DO BEGIN & x = i & ENDFOR", 17},
        {"CASE x OF & 1: a = 1 & 2: & ELSE: a = 2 & ENDCASE", 18},
        {"CASE x OF & 'a': BEGIN & b = 1 & END & ELSE: & ENDCASE", 18},
        {"GOTO, there", 19},
        {"ON_IOERROR, NULL", 19},
        {"FORWARD_FUNCTION f1", 20},
        {"PRO cls::method", 20},
        {"COMMON blk, a, b", 21},
        {"FUNCTION f, x, KEY=k", 21},
    };
    // The last recorded statement is compared: "there: a = 1" records rule 5 for the assignment
    // and then 11 for the labelled statement. The free list is counted after each line, so a leak
    // is tied to the statement that caused it.
    for (const auto& [line, rule] : cases) {
        EXPECT_EQ(parse_command(line), 1) << line;
        EXPECT_EQ(compile_error_count, 0) << line;
        // Must stop the test on failure, as back() on an empty vector is undefined.
        ASSERT_FALSE(statements.empty()) << line;
        EXPECT_EQ(statements.back().first, rule) << line << " parsed as " << statements.back().second;
        EXPECT_EQ(free_node_count(), PARSE_NODE_POOL_SIZE) << line;
    }
}

TEST_F(ParserTest, EmptyCommandLinesAndSeparators) {
    // An empty command line still counts as a compiled unit and returns 1, unlike a file without
    // statements, which returns 0.
    EXPECT_EQ(parse_command(""), 1);
    EXPECT_TRUE(statements.empty());
    EXPECT_EQ(parse_command("  ; just a comment"), 1);
    EXPECT_TRUE(statements.empty());
    // The doubled and the trailing separator give empty statements, which are accepted and not
    // recorded. Names come back in upper case.
    EXPECT_EQ(parse_command("a = 1 & & b = 2 &"), 1);
    EXPECT_EQ(statement_texts(), (std::vector<std::string>{"A = 1", "B = 2"}));
    EXPECT_EQ(compile_error_count, 0);
}

TEST_F(ParserTest, OperatorsGroupByPrecedenceAndAssociativity) {
    // The expected texts show who binds tighter. In -a ^ 2 the power is taken before the sign, yet
    // an exponent may carry its own sign, as in 2 ^ -1. The < operator shares the level of +, so a
    // < b + c groups from the left. In (a + b) * c one pair of parentheses is the source's and the
    // other is added by record().
    const std::pair<const char*, const char*> cases[] = {
        {"x = a + b * c", "X = (A + (B * C))"},
        {"x = a * b + c", "X = ((A * B) + C)"},
        {"x = a - b - c", "X = ((A - B) - C)"},
        {"x = a ^ b ^ c", "X = (A ^ (B ^ C))"},
        {"x = -a ^ 2", "X = (-(A ^ 2))"},
        {"x = 2 ^ -1 * 3", "X = ((2 ^ (-1)) * 3)"},
        {"x = a * -b", "X = (A * (-B))"},
        {"x = a / b # c MOD d", "X = (((A / B) # C) MOD D)"},
        {"x = a < b + c", "X = ((A < B) + C)"},
        {"x = a + b EQ c", "X = ((A + B) EQ C)"},
        {"x = a EQ b AND c LT d OR e", "X = (((A EQ B) AND (C LT D)) OR E)"},
        {"x = NOT a EQ b", "X = ((NOT A) EQ B)"},
        {"x = (a + b) * c", "X = (((A + B)) * C)"},
        {"x = *p.tag", "X = (*P.TAG)"},
        {"x = *p + 1", "X = ((*P) + 1)"},
        {"x = 2 * *p", "X = (2 * (*P))"},
    };
    for (const auto& [line, expected] : cases) {
        ASSERT_EQ(parse_command(line), 1) << line;
        ASSERT_EQ(statements.size(), 1u) << line;
        EXPECT_EQ(statements[0].second, expected) << line;
    }
}

TEST_F(ParserTest, ElseBelongsToTheNearestIf) {
    ASSERT_EQ(parse_command("IF a THEN IF b THEN c = 1 ELSE c = 2"), 1);
    // The inner IF takes the ELSE (rule 14); the outer one has none (rule 13).
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_EQ(statements[2].first, 14);
    EXPECT_EQ(statements[3].first, 13);
}

TEST_F(ParserTest, ReductionsComeWhereTheirCodeBelongs) {
    // The loop top (28) is reduced before the condition is compiled, the
    // condition test (27) before the body, the tag opening (81) before the
    // tag's subscripts, the keyword head (106) before the keyword's value.
    ASSERT_EQ(parse_command("WHILE s.t[i] DO f, K=v"), 1);
    // Index of the first reduction by the rule, or -1 when it did not occur; later uses of the
    // same rule do not count.
    auto position = [&](int32_t rule) {
        for (size_t i = 0; i < reductions.size(); ++i)
            if (reductions[i] == rule) return static_cast<int32_t>(i);
        return -1;
    };
    EXPECT_LT(position(28), position(81));
    EXPECT_LT(position(81), position(85));
    EXPECT_LT(position(78), position(27));
    EXPECT_LT(position(27), position(106));
    EXPECT_LT(position(106), position(104));
}

// ---------------------------------------------------------------------------
// Units read from files
// ---------------------------------------------------------------------------
TEST_F(ParserTest, EmptyFileCompilesNothing) {
    // Blank and comment lines do not start a unit, so the parser returns 0 without a single
    // reduction and without an error.
    EXPECT_EQ(parse_file({"", "   ", "; comment", ""}), 0);
    EXPECT_EQ(compile_error_count, 0);
    EXPECT_TRUE(reductions.empty());
}

TEST_F(ParserTest, RoutinesOfAFileAreUnitsOneAfterAnother) {
    EXPECT_EQ(parse_file({"PRO first, a", "  a = 1", "END", "", "FUNCTION second, b", "  RETURN, b",
                          "END"}),
              1);
    EXPECT_EQ(statement_texts(), (std::vector<std::string>{"PRO FIRST, A", "A = 1"}));
    // No lines are fed again: the parser goes on behind the END of the first routine and skips the
    // blank line. The third call finds the input used up and returns 0.
    EXPECT_EQ(parse_next_unit(), 1);
    EXPECT_EQ(statement_texts(), (std::vector<std::string>{"FUNCTION SECOND, B", "RETURN, B"}));
    EXPECT_EQ(parse_next_unit(), 0);
    EXPECT_EQ(compile_error_count, 0);
}

TEST_F(ParserTest, EachBadLineIsReportedAndTheFollowingLinesStillParse) {
    int32_t result = parse_file({
        "PRO p",
        "a = 1",
        "b = = 2",            // bad in the middle
        "c = 3",
        "d = (4",             // bad at the end of the line
        "e = 5",
        "f = ",               // bad at the end of line itself
        "g = 6",
        "IF x THEN BEGIN",
        "  h = ) 7",          // bad inside a block
        "  i = 8",
        "ENDIF",
        "j = 9 & k = = 1 & l = 10",   // bad statement between two good ones
        "END",
    });
    // Syntax errors do not change the result: the unit was read to its END. Whether it is usable
    // shows in compile_error_count.
    EXPECT_EQ(result, 1);
    // One error each for the lines of b, d, f, h and k.
    EXPECT_EQ(compile_error_count, 5);
    EXPECT_EQ(last_message_state.last_code, MC_SYNTAX_ERROR);
    std::vector<std::string> assigned;
    for (const auto& [rule, text] : statements)
        if (rule == 5) assigned.push_back(text);
    // J and L share a line with the bad statement and both survive, so parsing resumes at the next
    // & and not just at the next line.
    EXPECT_EQ(assigned, (std::vector<std::string>{"A = 1", "C = 3", "E = 5", "G = 6", "I = 8",
                                                  "J = 9", "L = 10"}));
    // The block survived its bad line: the IF statement was completed.
    bool if_seen = false;
    for (const auto& s : statements) if_seen = if_seen || s.first == 13;
    EXPECT_TRUE(if_seen);
    // Nodes held by the abandoned statements went back to the free list too.
    EXPECT_EQ(free_node_count(), PARSE_NODE_POOL_SIZE);
}

TEST_F(ParserTest, BadCommandLineIsReportedOnce) {
    // The error's context is the command line, echoed with a caret under the
    // bad token.
    std::string echoed;
    engine_test::begin_line_capture(&echoed);
    EXPECT_EQ(parse_command("a = = 1"), 1);
    EXPECT_EQ(compile_error_count, 1);
    EXPECT_EQ(last_message_state.last_code, MC_SYNTAX_ERROR);
    // The second = is at column 4 counted from 0, hence four blanks before the caret.
    EXPECT_NE(echoed.find("a = = 1\n    ^\n"), std::string::npos) << echoed;
    // A statement left unfinished is shown at the end of the line.
    echoed.clear();
    EXPECT_EQ(parse_command("REPEAT BEGIN & a = 1"), 1);   // fails in the closing text
    // Ends the capture while the string it writes to still exists; the commands below are not
    // echoed into it.
    engine_test::end_line_capture();
    EXPECT_EQ(compile_error_count, 1);
    // The line has 20 characters, so the caret stands just behind the last one.
    EXPECT_NE(echoed.find("REPEAT BEGIN & a = 1\n" + std::string(20, ' ') + "^\n"), std::string::npos) << echoed;
    // An unclosed block on a command line is closed by the lexer's end word.
    EXPECT_EQ(parse_command("IF a THEN BEGIN & b = 1"), 1);
    EXPECT_EQ(compile_error_count, 0);
    EXPECT_EQ(parse_command("FOR i = 0, 3 DO BEGIN & x = i"), 1);
    EXPECT_EQ(compile_error_count, 0);
}

TEST_F(ParserTest, RoutineEndedByTheEndOfTheFile) {
    // Without an END the unit is not complete: the result is 0, as for an empty file, and the one
    // error tells the two apart.
    EXPECT_EQ(parse_file({"PRO p", "a = 1"}), 0);
    EXPECT_EQ(compile_error_count, 1);
    EXPECT_EQ(last_message_state.last_code, MC_UNEXPECTED_END);
    // Also when the end of input comes while a bad line is skipped.
    EXPECT_EQ(parse_file({"PRO p", "a = = 1 $"}), 0);
    EXPECT_EQ(last_message_state.last_code, MC_UNEXPECTED_END);
}

TEST_F(ParserTest, UnitClosedByAnotherEndWordIsStillAccepted) {
    // The wrong end word is reported but closes the unit all the same, so the result is 1 and not
    // 0.
    EXPECT_EQ(parse_file({"a = 1", "ENDIF"}), 1);
    EXPECT_EQ(compile_error_count, 1);
    EXPECT_EQ(last_message_state.last_code, MC_WRONG_END_WORD);
}

TEST_F(ParserTest, IllegalCharacterDoesNotStopTheStatement) {
    EXPECT_EQ(parse_command("a = 1 ? + 2"), 1);
    EXPECT_EQ(compile_error_count, 1);
    // The ? is reported and dropped, and the parser sees a = 1 + 2. No recovery takes place, so
    // the statement is kept whole.
    EXPECT_EQ(statement_texts(), (std::vector<std::string>{"A = (1 + 2)"}));
}

TEST_F(ParserTest, DeepNestingExhaustsTheNodesButLongStatementsDoNot) {
    // Each open parenthesis stays on the parse stack until its partner arrives, so 250 levels use
    // up the pool. The parse is given up with result 0.
    std::string deep = "x = " + std::string(250, '(') + "1" + std::string(250, ')');
    EXPECT_EQ(parse_command(deep), 0);
    EXPECT_EQ(last_message_state.last_code, MC_PARSER_STACK_EXHAUSTED);

    std::string sum = "x = 1";
    // Each addition is reduced before the next + is read, since + groups from the left. The stack
    // stays short however long the sum is.
    for (int i = 0; i < 300; ++i) sum += " + 1";
    EXPECT_EQ(parse_command(sum), 1);
    EXPECT_EQ(compile_error_count, 0);
    // The full count also shows that the nodes held by the abandoned deep statement are available
    // again.
    EXPECT_EQ(free_node_count(), PARSE_NODE_POOL_SIZE);
    std::string call = "PRINT";
    for (int i = 0; i < 60; ++i) call += ", a[i, 2:*], KEY" + std::to_string(i) + "=b.c";
    EXPECT_EQ(parse_command(call), 1);
    EXPECT_EQ(compile_error_count, 0);
}

TEST_F(ParserTest, WithoutActionsOnlyTheSyntaxIsChecked) {
    // A null entry means that the parser reduces without calling anything. SetUp() installs the
    // recorders again for the next test, so nothing is put back here.
    for (ParserAction& action : parser_actions) action = nullptr;
    reset_records();
    EXPECT_EQ(parse_file({"PRO p, x", "FOR i = 0, x DO BEGIN", "  y = i * 2", "ENDFOR", "END"}), 1);
    EXPECT_EQ(compile_error_count, 0);
    EXPECT_TRUE(reductions.empty());
}

// ---------------------------------------------------------------------------
// Compile-time blocks
// ---------------------------------------------------------------------------
TEST_F(ParserTest, CompileTimeBlocksAreReleasedOneByOneOrAllTogether) {
    int32_t in_use = memory_counters.bytes_in_use;
    void* a = compile_alloc(10);
    void* b = compile_alloc(100);
    // A request for 0 bytes still yields a block, which the assertion below checks.
    void* c = compile_alloc(0);
    ASSERT_TRUE(a && b && c);
    std::memset(a, 1, 10);
    std::memset(b, 2, 100);
    EXPECT_GT(memory_counters.bytes_in_use, in_use);
    // Releases b alone, from the middle of the three. The null call after it releases all that are
    // left, here a and c, and the byte count is back where it began.
    compile_free(b);
    compile_free(nullptr);
    EXPECT_EQ(memory_counters.bytes_in_use, in_use);
    compile_free(nullptr);   // an empty list stays empty
    EXPECT_EQ(memory_counters.bytes_in_use, in_use);
}

}  // namespace
