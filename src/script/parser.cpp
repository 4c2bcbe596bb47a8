#include "script/parser.hpp"

#include <string>

#include "builtins/builtin_table.hpp"
#include "script/grammar.hpp"

namespace script {

using frame::ErrorCode;

int lookup_builtin(frame::Runtime& runtime, std::string_view name) {
  const int number = builtins::find_builtin(name);
  if (number < 0) runtime.fatal_error(ErrorCode::no_such_function);
  return number;
}

// The generated tables speak the lexer's token numbers.
static_assert(TOK_INT == token::kInt && TOK_STR == token::kStr && TOK_SEMI == token::kSemicolon &&
              TOK_NL == token::kLineEnd && TOK_NAME == token::kName);
static_assert(TOK_IF == token::kIf && TOK_ELSE == token::kElse && TOK_DO == token::kDo &&
              TOK_WHILE == token::kWhile && TOK_GOTO == token::kGoto && TOK_BREAK == token::kBreak &&
              TOK_SWITCH == token::kSwitch && TOK_CASE == token::kCase && TOK_DEFAULT == token::kDefault);
static_assert(TOK_OR == token::kOr && TOK_AND == token::kAnd && TOK_NE == token::kNotEqual &&
              TOK_GE == token::kGreaterEqual && TOK_LE == token::kLessEqual && TOK_EQ == token::kEqual &&
              TOK_CONCAT == token::kConcat && TOK_MOD == token::kMod);
// The operator tokens are the node kinds of their nodes.
static_assert(token::kOr == node::kOr && token::kAnd == node::kAnd && token::kNotEqual == node::kNotEqual &&
              token::kGreaterEqual == node::kGreaterEqual && token::kLessEqual == node::kLessEqual &&
              token::kEqual == node::kEqual && token::kConcat == node::kConcat && token::kMod == node::kMod);

Node* NodeBuilder::make(int kind, Node* left, Node* right) {
  Node* node = new_node(runtime_);
  const frame::ErrorPosition& at = runtime_.error_position();
  node->kind_word = static_cast<std::uint16_t>((kind & kKindBits) | (at.file_index << kFileIndexShift));
  node->line_word = static_cast<std::uint16_t>((at.line & kLineBits) | (left ? kLeftPresent : 0) |
                                               (right ? kRightPresent : 0));
  if (left) {
    node->first = left;
    node->second = right;
  } else {
    node->first = right;
  }
  return node;
}

Node* NodeBuilder::make_node(int kind, Node* left, Node* right) { return make(kind, left, right); }

Node* NodeBuilder::make_valued(int kind, Node* left, Node* right, std::int32_t value) {
  Node* node = make(kind, left, right);
  node->value = value;
  return node;
}

Node* NodeBuilder::make_named(int kind, Node* left, Node* right, char* text) {
  if (kind == node::kCall) {
    const int number = lookup_builtin(runtime_, text);
    release_text(runtime_, text);
    return make_valued(kind, left, right, number);
  }
  Node* node = make(kind, left, right);
  if (kind == node::kSystemVariable) {
    node->text = new_text(runtime_, "." + std::string(text));
    release_text(runtime_, text);
  } else {
    node->text = text;
  }
  return node;
}

ParserContext::ParserContext(frame::Runtime& runtime, ByteSource& source, SourceObserver* observer)
    : runtime_(runtime),
      lexer_(runtime, source, observer),
      nodes_(runtime),
      start_(runtime.script_memory().mark()) {}

ParserContext::~ParserContext() {
  if (!accepted_) runtime_.script_memory().rewind(start_);
}

int ParserContext::next_token(TokenValue& value) { return lexer_.next_token(value); }

Node* ParserContext::accept() {
  accepted_ = true;
  return root_;
}

void ParserContext::syntax_error() {
  lexer_.report_current_position();
  runtime_.fatal_error(ErrorCode::syntax_error);
}

void ParserContext::stack_overflow() { runtime_.fatal_error(ErrorCode::stack_overflow); }

Node* parse_script(frame::Runtime& runtime, ByteSource& source, SourceObserver* observer) {
  ParserContext context(runtime, source, observer);
  // Syntax errors and full stacks end the run inside the parse. The grammar never aborts, so
  // the one other result Bison knows, its stacks exhausted, is a stack overflow too.
  if (script_yyparse(context) != 0) context.stack_overflow();
  return context.accept();
}

}  // namespace script
