// The lexer on plain byte strings: token forms, longest match, comments, literals, the error
// position registers, and unescape.
#include "script/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "frame/runtime.hpp"
#include "script/syntax_tree.hpp"
#include "support/test_machine.hpp"

namespace script {
namespace {

// A byte string as the reader would deliver it, one file; a byte's line is 1 plus the line
// feeds delivered before it.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
  std::string_view next_bytes() override {
    if (next_ == bytes_.size()) return {};
    if (next_ > 0 && bytes_[next_ - 1] == '\n') ++line_;
    const std::size_t line_feed = bytes_.find('\n', next_);
    const std::size_t end = line_feed == std::string_view::npos ? bytes_.size() : line_feed + 1;
    const std::string_view run = bytes_.substr(next_, end - next_);
    next_ = end;
    return run;
  }
  frame::ErrorPosition position() const override { return {0, line_}; }

 private:
  std::string_view bytes_;
  std::size_t next_ = 0;
  std::uint16_t line_ = 1;
};

struct LexerRun {
  LexerRun() : runtime(machine.machine()) {
    runtime.set_up("A:\\TORVA.EXE");
    machine.take_console();
  }
  // The tokens of source, written "int:31", "str:AB", "name:x", "nl", a keyword or an
  // operator as spelled, any other single byte as itself.
  std::string tokens(std::string_view source) {
    StringSource bytes(source);
    Lexer lexer(runtime, bytes);
    std::string shown;
    TokenValue value;
    for (int t = lexer.next_token(value); t != token::kEnd; t = lexer.next_token(value)) {
      if (!shown.empty()) shown += ' ';
      shown += show(t, value);
      release_text(runtime, value.text);
    }
    return shown;
  }
  static std::string show(int t, const TokenValue& value) {
    switch (t) {
      case token::kInt:
        return "int:" + std::to_string(value.number);
      case token::kStr:
        return "str:" + std::string(value.text);
      case token::kName:
        return "name:" + std::string(value.text);
      case token::kLineEnd:
        return "nl";
      case token::kSemicolon:
        return ";";
      case token::kIf:
        return "if";
      case token::kElse:
        return "else";
      case token::kDo:
        return "do";
      case token::kWhile:
        return "while";
      case token::kGoto:
        return "goto";
      case token::kBreak:
        return "break";
      case token::kSwitch:
        return "switch";
      case token::kCase:
        return "case";
      case token::kDefault:
        return "default";
      case token::kOr:
        return "||";
      case token::kAnd:
        return "&&";
      case token::kNotEqual:
        return "!=";
      case token::kGreaterEqual:
        return ">=";
      case token::kLessEqual:
        return "<=";
      case token::kEqual:
        return "==";
      case token::kConcat:
        return "~";
      case token::kMod:
        return "mod";
      default:
        return std::string(1, static_cast<char>(t));
    }
  }
  test_support::TestMachine machine;
  frame::Runtime runtime;
};

struct TokenCase {
  const char* name;
  std::string_view source;
  std::string_view tokens;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class LexerTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(LexerTokens, Cut) {
  LexerRun run;
  EXPECT_EQ(run.tokens(GetParam().source), GetParam().tokens);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Forms, LexerTokens,
    ::testing::Values(
        TokenCase{"KeywordBeforeParenthesis", "if(x)\n", "if ( name:x ) nl"},
        TokenCase{"KeywordsAreWholeLowerCaseNames", "ifx if.x else.x IF Mod mod modx _a1.b",
                  "name:ifx name:if.x name:else.x name:IF name:Mod mod name:modx name:_a1.b"},
        TokenCase{"AllKeywords", "else do while goto break switch case default",
                  "else do while goto break switch case default"},
        TokenCase{"TwoByteOperators", "a==b a=!b !== || && >= <= >=< ~",
                  "name:a == name:b name:a = ! name:b != = || && >= <= >= < ~"},
        TokenCase{"LoneHalvesOfOperators", "& | ! > < =", "& | ! > < ="},
        TokenCase{"Integers", "0x1F 0X1f 017 019 08 0 0x 0xg 123",
                  "int:31 int:31 int:15 int:1 int:9 int:0 int:8 int:0 int:0 name:x int:0 name:xg int:123"},
        TokenCase{"IntegersWrapIn32Bits", "4294967297 0xFFFFFFFF 0x123456789 040000000001",
                  "int:1 int:-1 int:591751049 int:1"},
        TokenCase{"DotStartsNoName", ".title .\x7ftarget", ". name:title . name:\x7ftarget"},
        TokenCase{"HiddenByteOnlyFirst",
                  "\x7f\x7f"
                  "a a\x7f",
                  "name:\x7f name:\x7f"
                  "a name:a name:\x7f"},
        TokenCase{"SigilsAndPunctuation", "$a %b ( ) { } , : ; ? @ [ \\ ] ^ ` # ' \"\"",
                  "$ name:a % name:b ( ) { } , : ; ? @ [ \\ ] ^ ` # ' str:"},
        TokenCase{"SkippedBytes",
                  " \t\x01\x08\x0b\r\x1a\x1b\x1f\x80\x9f"
                  "a",
                  "name:a"},
        TokenCase{"HighBytesAreTokens", "\xa0\xff", "\xa0 \xff"},
        TokenCase{"FullWidthOutsideALiteralLosesItsLeadByte", "\x82\x60", "`"},
        TokenCase{"LineCommentSwallowsItsLineEnd", "%x=1 # note\n%y=2\n",
                  "% name:x = int:1 % name:y = int:2 nl"},
        TokenCase{"HashWithoutLineEndIsAToken", "a #b c", "name:a # name:b name:c"},
        TokenCase{"BlockCommentKeepsTheLineEndAfterIt", "a /* x\n y **/ b /* c */\n", "name:a name:b nl"},
        TokenCase{"CommentsDoNotNest", "/* /* */ a */", "name:a * /"},
        TokenCase{"UnterminatedCommentEndsTheInput", "a /* b\nc", "name:a"},
        TokenCase{"LiteralOverTwoLines", "\"ab\ncd\"", "str:abcd"},
        TokenCase{"LiteralEscapes", R"("\x41\x42" "\101" "\q" "a\"b" "\\")",
                  "str:AB str:A str:q str:a\"b str:\\"},
        TokenCase{"LeadByteTakesTheQuoteAfterIt", "\"\x81\"x\"", "str:\x81\"x"},
        TokenCase{"LeadByteTakesALineFeedAfterIt", "\"\x81\nx\"", "str:\x81\nx"},
        TokenCase{"EscapedLeadByteTakesItsTrail", "\"\\\x81\\\"", "str:\x81\\"},
        TokenCase{"HighLeadBytesAreNotPaired", "\"\xe0\"x", "str:\xe0 name:x"},
        TokenCase{"BackslashBeforeALineBreakStandsAlone", "\"a\\\n\"b", "str:a\\ name:b"},
        TokenCase{"UnterminatedLiteralEndsTheInput", "a \"bc\nd", "name:a"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Lexer, LiteralFillsItsBufferThenRefusesOneByteMore) {
  LexerRun run;
  const std::string full(kStringBufferBytes - 1, 'x');
  EXPECT_EQ(run.tokens("\"" + full + "\""), "str:" + full);
  // Escapes count before they become bytes: 68 four-byte escapes and one more byte fill it.
  std::string escaped;
  for (int i = 0; i < 68; ++i) escaped += "\\x41";
  EXPECT_EQ(run.tokens("\"" + escaped + "B\""), "str:" + std::string(68, 'A') + "B");

  for (const std::string& too_long : {escaped + "BC", full + "x"}) {
    LexerRun failing;  // one run ends once
    EXPECT_EQ(test_support::ending_status([&] { failing.tokens("a\n\"" + too_long + "\""); }), 1);
    const std::string console = failing.machine.take_console();
    EXPECT_NE(console.find(" (2): String too long\r\n"), std::string::npos) << console;
  }
}

TEST(Lexer, ErrorPositionIsTheNextToLastTokenLineEndsNotCounted) {
  LexerRun run;
  StringSource bytes("a\n\nb c\nd");
  Lexer lexer(run.runtime, bytes);
  TokenValue value;
  struct Step {
    int token;
    std::uint16_t error_line;
  };
  const Step steps[] = {{token::kName, 0}, {token::kLineEnd, 0}, {token::kLineEnd, 0}, {token::kName, 1},
                        {token::kName, 3}, {token::kLineEnd, 3}, {token::kName, 3},    {token::kEnd, 3}};
  for (const Step& step : steps) {
    EXPECT_EQ(lexer.next_token(value), step.token);
    EXPECT_EQ(run.runtime.error_position().line, step.error_line);
    release_text(run.runtime, value.text);
  }
  lexer.report_current_position();
  EXPECT_EQ(run.runtime.error_position().line, 4);
}

struct EscapeCase {
  const char* name;
  std::string_view text;
  std::string_view result;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class Unescape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Unescape, Rewrites) {
  std::string text(GetParam().text);
  const std::size_t length = unescape(text.data());
  EXPECT_EQ(std::string_view(text.data(), length), GetParam().result);
  EXPECT_EQ(text[length], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Table, Unescape,
    ::testing::Values(EscapeCase{"Hex", R"(\x41\X4a\x7e)", "AJ~"},
                      EscapeCase{"HexTakesTwoDigitsAtMost", R"(\x414)", "A4"},
                      EscapeCase{"HexWithoutDigitWritesNothing", R"(\xg\X)", "g"},
                      EscapeCase{"Octal", R"(\101\7\0101)",
                                 "A\x07\x08"
                                 "1"},
                      EscapeCase{"OctalKeepsItsLow8Bits", R"(\777\400)", "\xff\0"sv},
                      EscapeCase{"EscapeByte", R"(\[[2J)", "\x1b[2J"},
                      EscapeCase{"Letters", R"(\a\b\f\n\r\t\v)", "\a\b\f\n\r\t\v"},
                      EscapeCase{"AnyOtherByteIsItself", R"(\q\"\\\8\Z)", "q\"\\8Z"},
                      EscapeCase{"TwoByteCharacterIsCopiedWhole", "\x95\\n\xe0\\", "\x95\\n\xe0\\"},
                      EscapeCase{"EscapedLeadByteLeavesItsTrailToBeRead", "\\\x82\\n", "\x82\n"},
                      EscapeCase{"LoneBackslashAtTheEndStays", "abc\\", "abc\\"},
                      EscapeCase{"LeadByteAtTheEndIsNotCopiedPastIt", "ab\x82", "ab\x82"},
                      EscapeCase{"PlainText", "plain text", "plain text"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace script
