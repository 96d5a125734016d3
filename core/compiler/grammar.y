/* The grammar of the language.
 *
 * The parser tables are generated from this file by one command:
 *
 *     python3 tools/grammar_tables.py core/compiler/grammar.y build/generated/grammar_tables.cpp
 *
 * (the build runs it; see core/compiler/grammar.cmake). The script runs bison
 * with --xml and turns the LALR automaton of the report into the five tables
 * of the parser (core/compiler/parser.h) and the rule listing.
 *
 * Token codes are those of core/compiler/lexer.h; several tokens share a code
 * and are told apart by their text (operators of one precedence level, the
 * end words, the heading words, the jump words). The goal symbol "unit" is
 * symbol 80; the other grammar symbols follow it in the order bison numbers
 * them.
 *
 * Rule numbers select the semantic actions (parser_actions). Each rule below
 * carries its number in a comment "[n]"; the generator checks that the
 * comments agree with the numbering bison gives, so a rule added in the
 * middle shows up as a build error rather than as shifted actions. Rule 0 is
 * the generator's own start rule and is never reduced.
 *
 * Emission order matters: the actions emit code when their rule is reduced,
 * so the grammar reduces a rule at the point where its code belongs (for
 * example "if_test" right after the condition, "while_head" at the WHILE
 * word before the condition is compiled, "tag_open" at the period before the
 * tag's subscripts, "keyword_head" at the "=" of a keyword argument).
 */

%token LEFT_PAREN 1 "("
%token RIGHT_PAREN 2 ")"
%token LEFT_BRACKET 3 "["
%token RIGHT_BRACKET 4 "]"
%token ARROW 5 "->"
%token PERIOD 6 "."
%token COMMA 7 ","
%token DOUBLE_COLON 8 "::"
%token LEFT_BRACE 9 "{"
%token RIGHT_BRACE 10 "}"
%token EQUALS 11 "="
%token COLON 12 ":"
%token ADD_OPERATOR 14 "+ -"
%token ASTERISK 15 "*"
%token SLASH 16 "/"
%token CARET 17 "^"
%token MIN_MAX 18 "< >"
%token NUMBER 19
%token RELATIONAL 20 "EQ NE LE LT GE GT"
%token LOGICAL 21 "AND OR XOR"
%token NOT 22
%token END_OF_LINE 23
%token BEGIN 24
%token FUNCTION_NAME 25
%token CASE 26
%token IDENTIFIER 27
%token OF 28
%token PRODUCT 29 "# ## MOD"
%token ELSE 30
%token THEN 31
%token DO 32
%token IF 33
%token STRING 34
%token WHILE 35
%token REPEAT 36
%token UNTIL 37
%token END_OF_INPUT 38
%token FOR 39
%token END_WORD 40
%token HEADING_WORD 41
%token JUMP_WORD 42

/* Lowest first. */
%precedence THEN_PART
%precedence ELSE
%left LOGICAL
%left RELATIONAL
%left ADD_OPERATOR MIN_MAX
%left ASTERISK SLASH PRODUCT
%precedence UNARY
%right CARET
%precedence DEREFERENCE
%precedence PERIOD

%start unit
%expect 0

%%

/* A unit: a command line (closed by the lexer's END), an executed string,
   a main program, or one routine of a source file (its heading is its
   first statement). The last symbol is the end word, whose text the parser
   checks when it accepts. */
unit
    : statement_list END_WORD                              /* [1] */
    ;

/* Statements are ended by END_OF_LINE, which is also the token of "&". */
statement_list
    : %empty                                               /* [2] */
    | statement_list END_OF_LINE                           /* [3] empty statement */
    | statement_list statement END_OF_LINE                 /* [4] */
    ;

statement
    : ref EQUALS expr                                      /* [5] assignment */
    | name                                                 /* [6] procedure call, no arguments */
    | name COMMA argument_list                             /* [7] procedure call */
    | method_head                                          /* [8] method call, no arguments */
    | method_head COMMA argument_list                      /* [9] method call */
    | label                                                /* [10] label alone */
    | label statement                                      /* [11] labelled statement */
    | block                                                /* [12] */
    | if_test statement %prec THEN_PART                    /* [13] IF without ELSE */
    | if_else statement                                    /* [14] IF with ELSE */
    | while_test statement                                 /* [15] WHILE loop */
    | repeat_head statement UNTIL expr                     /* [16] REPEAT loop */
    | for_head statement                                   /* [17] FOR loop */
    | case_head case_items END_WORD                        /* [18] CASE statement */
    | JUMP_WORD COMMA name                                 /* [19] GOTO, ON_IOERROR */
    | HEADING_WORD qualified_name                          /* [20] PRO, FUNCTION, COMMON, FORWARD_FUNCTION */
    | HEADING_WORD qualified_name COMMA parameter_list     /* [21] the same with a list */
    ;

label
    : name COLON                                           /* [22] */
    ;

block
    : block_open statement_list END_WORD                   /* [23] */
    ;

block_open
    : BEGIN                                                /* [24] */
    ;

if_test
    : IF expr THEN                                         /* [25] after the condition */
    ;

if_else
    : if_test statement ELSE                               /* [26] after the THEN part */
    ;

while_test
    : while_head expr DO                                   /* [27] after the condition */
    ;

while_head
    : WHILE                                                /* [28] loop top */
    ;

repeat_head
    : REPEAT                                               /* [29] loop top */
    ;

for_start
    : FOR ref EQUALS expr                                  /* [30] after the start value */
    ;

for_head
    : for_start COMMA expr DO                              /* [31] limit */
    | for_start COMMA expr COMMA expr DO                   /* [32] limit and step */
    ;

case_head
    : CASE expr OF                                         /* [33] after the selector */
    ;

case_items
    : %empty                                               /* [34] */
    | case_items END_OF_LINE                               /* [35] */
    | case_items case_item END_OF_LINE                     /* [36] */
    ;

case_item
    : case_test statement                                  /* [37] */
    | case_test                                            /* [38] item without a statement */
    | case_else statement                                  /* [39] */
    | case_else                                            /* [40] ELSE item without a statement */
    ;

case_test
    : expr COLON                                           /* [41] after the item's value */
    ;

case_else
    : ELSE COLON                                           /* [42] */
    ;

/* A routine name, or class "::" method. */
qualified_name
    : name                                                 /* [43] */
    | name DOUBLE_COLON name                               /* [44] */
    ;

parameter_list
    : parameter                                            /* [45] */
    | parameter_list COMMA parameter                       /* [46] */
    ;

parameter
    : name                                                 /* [47] positional parameter */
    | name EQUALS name                                     /* [48] keyword parameter */
    ;

/* The object is pushed when the arrow is seen, before any argument. */
method_head
    : primary ARROW qualified_name                         /* [49] */
    ;

expr
    : primary                                              /* [50] */
    | expr CARET expr                                      /* [51] */
    | expr ASTERISK expr                                   /* [52] */
    | expr SLASH expr                                      /* [53] */
    | expr PRODUCT expr                                    /* [54] # ## MOD */
    | expr ADD_OPERATOR expr                               /* [55] + - */
    | expr MIN_MAX expr                                    /* [56] < > */
    | expr RELATIONAL expr                                 /* [57] */
    | expr LOGICAL expr                                    /* [58] */
    | ADD_OPERATOR expr %prec UNARY                        /* [59] unary - + */
    | NOT expr %prec UNARY                                 /* [60] */
    ;

primary
    : ref                                                  /* [61] the reference's value */
    | NUMBER                                               /* [62] */
    | STRING                                               /* [63] */
    | FUNCTION_NAME LEFT_PAREN RIGHT_PAREN                 /* [64] */
    | FUNCTION_NAME LEFT_PAREN argument_list RIGHT_PAREN   /* [65] */
    | method_head LEFT_PAREN RIGHT_PAREN                   /* [66] method function call */
    | method_head LEFT_PAREN argument_list RIGHT_PAREN     /* [67] */
    | LEFT_PAREN ref EQUALS expr RIGHT_PAREN               /* [68] assignment that leaves its value */
    | array_open element_list RIGHT_BRACKET                /* [69] array constructor */
    | structure_head RIGHT_BRACE                           /* [70] structure constructor */
    ;

/* References: not emitted when reduced; the rule that consumes one emits it
   for its use (read, store or tag base). Subscript and index expressions
   inside a reference are compiled where they stand. */
ref
    : name                                                 /* [71] */
    | name LEFT_BRACKET subscript_list RIGHT_BRACKET       /* [72] */
    | name LEFT_PAREN subscript_list RIGHT_PAREN           /* [73] the older form */
    | LEFT_PAREN expr RIGHT_PAREN                          /* [74] an unnamed value */
    | LEFT_PAREN expr RIGHT_PAREN LEFT_BRACKET subscript_list RIGHT_BRACKET /* [75] */
    | ASTERISK ref %prec DEREFERENCE                       /* [76] pointer dereference */
    | tag_open name                                        /* [77] */
    | tag_open name LEFT_BRACKET subscript_list RIGHT_BRACKET /* [78] */
    | tag_open name LEFT_PAREN subscript_list RIGHT_PAREN  /* [79] the older form */
    | tag_open LEFT_PAREN expr RIGHT_PAREN                 /* [80] tag chosen by index */
    ;

tag_open
    : ref PERIOD                                           /* [81] begin or extend a tag reference */
    ;

name
    : IDENTIFIER                                           /* [82] */
    ;

subscript_list
    : subscript                                            /* [83] first subscript */
    | subscript_list COMMA subscript                       /* [84] further subscript */
    ;

subscript
    : expr                                                 /* [85] index */
    | ASTERISK                                             /* [86] whole dimension */
    | expr COLON expr                                      /* [87] range */
    | expr COLON ASTERISK                                  /* [88] range to the end */
    | ASTERISK COLON expr                                  /* [89] lower bound "*": an error */
    | ASTERISK COLON ASTERISK                              /* [90] lower bound "*": an error */
    ;

array_open
    : LEFT_BRACKET                                         /* [91] */
    ;

element_list
    : expr                                                 /* [92] first element */
    | element_list COMMA expr                              /* [93] further element */
    ;

/* {NAME}, {NAME, items}, {tag: value, items}. Items are tag items, pairs of
   two names (the inheritance and class markers) and values (by position). */
structure_head
    : LEFT_BRACE name                                      /* [94] named */
    | LEFT_BRACE tag_head expr                             /* [95] anonymous */
    | structure_head COMMA structure_item                  /* [96] */
    ;

structure_item
    : tag_head expr                                        /* [97] tag item */
    | name name                                            /* [98] marker and name */
    | expr                                                 /* [99] value by position */
    ;

tag_head
    : name COLON                                           /* [100] */
    ;

argument_list
    : argument                                             /* [101] first argument */
    | argument_list COMMA argument                         /* [102] further argument */
    ;

argument
    : expr                                                 /* [103] positional */
    | keyword_head expr                                    /* [104] NAME=value */
    | SLASH name                                           /* [105] /NAME */
    ;

keyword_head
    : name EQUALS                                          /* [106] */
    ;

/* Later forms of a rule above; they come last so that the numbers of the
   earlier rules stay as they are. */
ref
    : tag_open LEFT_PAREN expr RIGHT_PAREN LEFT_BRACKET subscript_list RIGHT_BRACKET /* [107] tag chosen by index, subscripted */
    ;

%%
