// The whole front end on small scripts: reader, lexer and parser with the real prologue and
// epilogue; tree shapes, error codes and the lines the errors name.
#include "script/parser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "front_end.hpp"

namespace script {
namespace {

using testing::error_line;
using testing::FrontEnd;
using testing::show;

TEST(Parser, EmptyScriptIsACompleteProgram) {
  FrontEnd fe;
  const Node* root = fe.parse("");
  ASSERT_NE(root, nullptr);
  const auto statements = testing::statements_of(root);
  ASSERT_GT(statements.size(), FrontEnd::kPrologueStatements);
  EXPECT_EQ(show(statements[0]), "(expr (= .error 0))");
  EXPECT_EQ(show(statements[20]), "(goto \x7f__)");
  EXPECT_EQ(statements[21], nullptr);  // the ";" after the goto
  EXPECT_EQ(show(statements[26]), "(label \x7f_)");
  EXPECT_EQ(show(statements[27]), "(expr (call \x7fwritecheck (arg 1)))");
  EXPECT_EQ(show(statements[28]), "(label \x7f_aft_ps)");
  EXPECT_EQ(show(statements.back()), "(expr (call print (arg \"\n\")))");
  EXPECT_EQ(fe.reader().declarations(), 0u);
}

struct ShapeCase {
  const char* name;
  std::string_view script;
  std::string_view tree;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ParserShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ParserShapes, Builds) {
  FrontEnd fe;
  EXPECT_EQ(fe.shown_user_statements(GetParam().script), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ParserShapes,
    ::testing::Values(
        ShapeCase{"Variables", "$a = %b\n.title = \"T\"\n", "(expr (= $a %b)) (expr (= .title \"T\"))"},
        ShapeCase{"ConcatenationIsLooserThanSum", "$a ~ %b + 1\n", "(expr (~ $a (+ %b 1)))"},
        ShapeCase{"UnaryMinusIsTightest", "-%a * %b\n", "(expr (* (- 0 %a) %b))"},
        ShapeCase{"NotIsTighterThanComparison", "!%a == %b\n", "(expr (== (! %a) %b))"},
        ShapeCase{"AssignmentIsLoosest", "%x = %a > %b || %c\n", "(expr (= %x (|| (> %a %b) %c)))"},
        ShapeCase{"AssignmentIsRightAssociative", "$a = $b = 1\n", "(expr (= $a (= $b 1)))"},
        ShapeCase{"OperatorsAreLeftAssociative", "%a - %b - %c\n%a / %b mod %c * 2\n",
                  "(expr (- (- %a %b) %c)) (expr (* (mod (/ %a %b) %c) 2))"},
        ShapeCase{"ComparisonsShareOneLevel", "%a < %b != %c >= 1\n", "(expr (>= (!= (< %a %b) %c) 1))"},
        ShapeCase{"OrIsLooserThanAnd", "%a || %b && %c\n", "(expr (|| %a (&& %b %c)))"},
        ShapeCase{"LineBreaksAfterAndAndOr", "%a &&\n\n%b ||\n%c\n", "(expr (|| (&& %a %b) %c))"},
        ShapeCase{"Parentheses", "(%a + %b) * %c\n", "(expr (* (+ %a %b) %c))"},
        ShapeCase{"AnyLeftSideForTheGrammar", "5 = 3\n", "(expr (= 5 3))"},
        ShapeCase{"CallWithoutArguments", "print()\n", "(expr (call print))"},
        ShapeCase{"ArgumentChain", "print(1,2,3)\n", "(expr (call print (arg 1 (arg 2 (arg 3)))))"},
        ShapeCase{
            "IfOnOneLineOrTwo", "if (%a) print(1)\nif (%a)\n\nprint(1)\n",
            "(if %a (branches (expr (call print (arg 1))))) (if %a (branches (expr (call print (arg 1)))))"},
        ShapeCase{"ElseAfterBraceOnTheSameLine", "if (%a) {\nprint(1)\n} else print(2);\n",
                  "(if %a (branches (seq - (expr (call print (arg 1)))) (expr (call print (arg 2)))))"},
        ShapeCase{"ElseOnTheNextLine", "if (%a) {\nprint(1)\n}\nelse\nprint(2)\n",
                  "(if %a (branches (seq - (expr (call print (arg 1)))) (expr (call print (arg 2)))))"},
        ShapeCase{"ElseBelongsToTheNearestIf", "if (%a) if (%b) %c = 1; else %c = 2\n",
                  "(if %a (branches (if %b (branches (expr (= %c 1)) (expr (= %c 2))))))"},
        ShapeCase{"EmptyThenBranch", "if (%a) ; else %b = 1\n", "(if %a (branches - (expr (= %b 1))))"},
        ShapeCase{"WhileAndDo", "while (%a) %a = %a - 1\ndo\n%a = 1;\nwhile (%a)\n",
                  "(while %a (expr (= %a (- %a 1)))) (do (expr (= %a 1)) %a)"},
        ShapeCase{"SwitchWithCases", "switch (%a) {\ncase 1:\ncase -1:\nbreak\ndefault:\n}\n",
                  "(switch %a (seq (seq (seq (seq - (case 1)) (case -1)) (break)) (default)))"},
        ShapeCase{"LabelsAndGoto", "goto there\nthere:\n", "(goto there) (label there)"},
        ShapeCase{"EmptyStatementsBuildAbsentChildren", "{;;}\n", "(seq (seq))"},
        ShapeCase{"EmptyStatement", ";\n", "-"},
        ShapeCase{"BlankLinesAnywhereBetweenStatements", "\n\n%a = 1\n\n\n%b = 2;;\n",
                  "(expr (= %a 1)) (expr (= %b 2)) -"},
        ShapeCase{"HiddenBuiltinsNeedTheHiddenByte", "\x7fstrcut($a, 3)\n",
                  "(expr (call \x7fstrcut (arg $a (arg 3))))"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Parser, NodesCarryThePositionOfTheNextToLastToken) {
  FrontEnd fe;
  const auto statements = fe.user_statements("%a = 1\n\n%b = 2 &&\n3\n");
  ASSERT_EQ(statements.size(), 2u);
  // Reduced when the "%" of line 3 is the lookahead: the token before it is the 1.
  EXPECT_EQ(statements[0]->line(), 1);
  // The operators are reduced at the line end after the 3, the statement at the epilogue's
  // first token, which carries the script's last line.
  EXPECT_EQ(statements[1]->left()->line(), 3);
  EXPECT_EQ(statements[1]->line(), 4);
}

TEST(Parser, NodesOfAnIncludeCarryItsFileIndex) {
  FrontEnd fe;
  fe.write("INC.SUP", "%a = 1\n%b = 2\n");
  const auto statements = fe.user_statements("include(\"INC.SUP\")\n");
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0], nullptr);  // the include line's own ";"
  for (int i : {1, 2}) {
    EXPECT_EQ(statements[i]->file_index(), 1);
    EXPECT_EQ(statements[i]->line(), i);
  }
}

struct ErrorCase {
  const char* name;
  std::string script;
  int line;
  std::string_view message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ParserErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParserErrors, EndTheRun) {
  FrontEnd fe;
  EXPECT_EQ(fe.failure(GetParam().script),
            error_line(FrontEnd::kScript, GetParam().line, GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ParserErrors,
    ::testing::Values(
        ErrorCase{"UnknownBuiltin", "print(1)\n\nfoo(1)\n", 3, "No such function"},
        ErrorCase{"BuiltinNamesAreCaseSensitive", "Print(1)\n", 1, "No such function"},
        ErrorCase{"HiddenBuiltinWithoutItsByte", "strcut($a, 1)\n", 1, "No such function"},
        ErrorCase{"UpperCaseIncludeIsACall", "INCLUDE(\"INC.SUP\")\n", 1, "No such function"},
        ErrorCase{"StatementBeforeBraceNeedsATerminator", "%a = 1\n{ print(1) }\n", 2, "Syntax error"},
        ErrorCase{"ExpressionBrokenAfterPlus", "%a = 1 +\n2\n", 1, "Syntax error"},
        ErrorCase{"ThenStatementNeedsATerminatorBeforeElse", "if (%a) print(1) else print(2)\n", 1,
                  "Syntax error"},
        ErrorCase{"DoBodyNeedsATerminatorBeforeWhile", "do print(1) while (%a)\n", 1, "Syntax error"},
        ErrorCase{"CaseTakesOnlyAnInteger", "case \"a\":\n", 1, "Syntax error"},
        ErrorCase{"CaseWithAQuotedCharacter", "case 'a':\n", 1, "Syntax error"},
        ErrorCase{"LineCommentJoinsTwoStatements", "%x = 1 # note\n%y = 2\n", 2, "Syntax error"},
        ErrorCase{"FullWidthCharacterOutsideALiteral", "\n\x82\x60\n", 2, "Syntax error"},
        ErrorCase{"BareNameIsNoVariable", "x = 1\n", 1, "Syntax error"},
        ErrorCase{"UnterminatedLiteralSwallowsTheEpilogue", "print(1)\n$a = \"abc\n", 2, "Syntax error"},
        ErrorCase{"UnclosedBlockReachesTheEnd", "{\nprint(1)\n", 2, "Syntax error"},
        ErrorCase{"ReaderErrorsNameTheLexersPosition", "print(1)\nprint(2)\n" + std::string(300, 'x') + "\n",
                  2, "Line too long"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Parser, ErrorsInAnIncludeNameItsFileAndLine) {
  FrontEnd fe;
  fe.write("INC.SUP", "print(3)\n)\n");
  EXPECT_EQ(fe.failure("print(1)\ninclude(\"INC.SUP\")\nprint(2)\n"),
            error_line("INC.SUP", 2, "Syntax error"));
}

TEST(Parser, MainScriptLinesGoOnAfterAnInclude) {
  FrontEnd fe;
  fe.write("INC.SUP", "print(3)\n");
  EXPECT_EQ(fe.failure("print(1)\ninclude(\"INC.SUP\")\nprint(2)\n)\n"),
            error_line(FrontEnd::kScript, 4, "Syntax error"));
}

// Each "(" of an expression holds a stack entry until it is reduced. Below the parentheses lie
// the initial state, the statements so far, the variable and the "="; above them the constant
// 1 or, once it is reduced, the expression and the ")". 100 entries in all at the deepest.
constexpr int kDeepest = 94;
std::string nested(int depth) {
  return "%a = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "\n";
}

TEST(Parser, DeepestNestingThatFitsTheStacks) {
  FrontEnd fe;
  EXPECT_EQ(fe.shown_user_statements(nested(kDeepest)).substr(0, 12), "(expr (= %a ");
}

TEST(Parser, NestingBeyondTheStacksIsAStackOverflow) {
  FrontEnd fe;
  EXPECT_EQ(fe.failure(nested(kDeepest + 1)), error_line(FrontEnd::kScript, 1, "Stack overflow"));
}

TEST(Parser, LinesBeyondTheLineFieldKeepTheirLowBitsAndTheChildBits) {
  FrontEnd fe;
  const auto statements = fe.user_statements(std::string(16384, '\n') + "print(1)\n");
  ASSERT_EQ(statements.size(), 1u);
  const Node* expression = statements[0];
  EXPECT_EQ(expression->line(), 1);  // line 16385
  EXPECT_TRUE(expression->has_left());
  EXPECT_FALSE(expression->has_right());
  EXPECT_EQ(show(expression), "(expr (call print (arg 1)))");
}

}  // namespace
}  // namespace script
