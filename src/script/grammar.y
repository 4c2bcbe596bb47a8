// The i-script grammar: 53 rules and the operator precedences. Bison turns it into the LR
// tables of the parser (parser.hpp states the contract). The conflicts of this grammar are
// settled by Bison's standing rules, shift over reduce and the earlier rule of two
// reductions; their counts are pinned by the build (cmake/grammar.cmake), so that a change
// that moves them is noticed. Keep the rules in this order: it decides between reductions.

%require "3.8"
%define api.pure full
%define api.prefix {script_yy}
%define api.token.prefix {TOK_}
%define parse.error custom
%parse-param {script::ParserContext& context}
%lex-param {script::ParserContext& context}

%code requires {
#include <cstdint>

#include "script/syntax_tree.hpp"

namespace script {
class ParserContext;
}
}

%union {
  script::Node* node;
  std::int32_t number;
  char* text;
}

%code {
#include "script/parser.hpp"

// The stacks never grow: a source that nests deeper than they hold is reported as exhausted
// memory. Bison counts its stacks full once the last entry is taken, so it gets one more than
// the entries a parse may use.
#define YYINITDEPTH (static_cast<int>(script::kParserStackDepth) + 1)
#define YYMAXDEPTH (static_cast<int>(script::kParserStackDepth) + 1)

namespace {

using namespace script;

int script_yylex(SCRIPT_YYSTYPE* value, ParserContext& context) {
  TokenValue token;
  const int number = context.next_token(token);
  if (number == token::kInt) {
    value->number = token.number;
  } else {
    value->text = token.text;
  }
  return number;
}

// With a custom syntax error report, Bison calls this only when its stacks are full.
void script_yyerror(ParserContext& context, const char*) { context.stack_overflow(); }

}  // namespace
}

%token <number> INT 259
%token <text> STR 260
%token SEMI 264 "';'"
%token NL 265
%token <text> NAME 266
%token IF 275 "if"
%token ELSE 276 "else"
%token DO 277 "do"
%token WHILE 278 "while"
%token GOTO 279 "goto"
%token BREAK 280 "break"
%token SWITCH 281 "switch"
%token CASE 282 "case"
%token DEFAULT 283 "default"
%token OR 284 "||"
%token AND 285 "&&"
%token NE 286 "!="
%token GE 287 ">="
%token LE 288 "<="
%token EQ 289 "=="
%token CONCAT 290 "~"
%token MOD 291 "mod"

%type <node> statements statement expression opt_arguments no_arguments arguments variable

%right '='
%left OR
%left AND
%left EQ NE '<' '>' LE GE
%left CONCAT
%left '+' '-'
%left '*' '/' MOD
%precedence UMINUS '!'

%%

runtime:
    statements { context.set_root($1); }
  ;

statement:
    expression terminator { $$ = context.make_node(node::kExpr, $1, nullptr); }
  | SEMI newlines { $$ = nullptr; }
  | IF '(' expression ')' newlines statement { $$ = context.make_node(node::kIf, $3, context.make_node(node::kBranches, $6, nullptr)); }
  | IF '(' expression ')' newlines statement ELSE newlines statement { $$ = context.make_node(node::kIf, $3, context.make_node(node::kBranches, $6, $9)); }
  | WHILE '(' expression ')' newlines statement { $$ = context.make_node(node::kWhile, $3, $6); }
  | DO newlines statement newlines WHILE '(' expression ')' terminator { $$ = context.make_node(node::kDo, $3, $7); }
  | GOTO NAME newlines { $$ = context.make_named(node::kGoto, nullptr, nullptr, $2); }
  | BREAK terminator { $$ = context.make_node(node::kBreak, nullptr, nullptr); }
  | SWITCH '(' expression ')' newlines '{' newlines statements newlines '}' newlines { $$ = context.make_node(node::kSwitch, $3, $8); }
  | '{' newlines statements newlines '}' newlines { $$ = $3; }
  | NAME ':' newlines { $$ = context.make_named(node::kLabel, nullptr, nullptr, $1); }
  | CASE INT ':' newlines { $$ = context.make_valued(node::kCase, nullptr, nullptr, $2); }
  | CASE '-' INT ':' newlines { $$ = context.make_valued(node::kCase, nullptr, nullptr, ParserContext::negated($3)); }
  | DEFAULT ':' newlines { $$ = context.make_node(node::kDefault, nullptr, nullptr); }
  ;

statements:
    %empty { $$ = nullptr; }
  | newlines { $$ = nullptr; }
  | statements statement { $$ = context.make_node(node::kSeq, $1, $2); }
  ;

expression:
    '(' expression ')' { $$ = $2; }
  | expression CONCAT expression { $$ = context.make_node(node::kConcat, $1, $3); }
  | expression '+' expression { $$ = context.make_node(node::kPlus, $1, $3); }
  | expression '-' expression { $$ = context.make_node(node::kMinus, $1, $3); }
  | expression '/' expression { $$ = context.make_node(node::kDivide, $1, $3); }
  | expression '*' expression { $$ = context.make_node(node::kTimes, $1, $3); }
  | expression MOD expression { $$ = context.make_node(node::kMod, $1, $3); }
  | expression '=' expression { $$ = context.make_node(node::kAssign, $1, $3); }
  | expression '>' expression { $$ = context.make_node(node::kGreater, $1, $3); }
  | expression '<' expression { $$ = context.make_node(node::kLess, $1, $3); }
  | expression GE expression { $$ = context.make_node(node::kGreaterEqual, $1, $3); }
  | expression LE expression { $$ = context.make_node(node::kLessEqual, $1, $3); }
  | expression EQ expression { $$ = context.make_node(node::kEqual, $1, $3); }
  | expression NE expression { $$ = context.make_node(node::kNotEqual, $1, $3); }
  | expression AND newlines expression { $$ = context.make_node(node::kAnd, $1, $4); }
  | expression OR newlines expression { $$ = context.make_node(node::kOr, $1, $4); }
  | '-' expression %prec UMINUS { $$ = context.make_node(node::kMinus, context.make_valued(node::kInt, nullptr, nullptr, 0), $2); }
  | '!' expression { $$ = context.make_node(node::kNot, $2, nullptr); }
  | NAME '(' opt_arguments ')' { $$ = context.make_named(node::kCall, $3, nullptr, $1); }
  | INT { $$ = context.make_valued(node::kInt, nullptr, nullptr, $1); }
  | STR { $$ = context.make_named(node::kStr, nullptr, nullptr, $1); }
  | variable { $$ = $1; }
  | variable '=' expression { $$ = context.make_node(node::kAssign, $1, $3); }
  ;

terminator:
    NL newlines
  | SEMI newlines
  ;

newlines:
    %empty
  | newlines NL
  ;

opt_arguments:
    no_arguments { $$ = $1; }
  | arguments { $$ = $1; }
  ;

no_arguments:
    %empty { $$ = nullptr; }
  ;

arguments:
    expression { $$ = context.make_node(node::kArg, $1, nullptr); }
  | expression ',' arguments { $$ = context.make_node(node::kArg, $1, $3); }
  ;

variable:
    '$' NAME { $$ = context.make_named(node::kStringVariable, nullptr, nullptr, $2); }
  | '%' NAME { $$ = context.make_named(node::kIntegerVariable, nullptr, nullptr, $2); }
  | '.' NAME { $$ = context.make_named(node::kSystemVariable, nullptr, nullptr, $2); }
  ;

%%

static int yyreport_syntax_error(const yypcontext_t*, script::ParserContext& context) {
  context.syntax_error();
}
