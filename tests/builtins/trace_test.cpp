// How the trace and the disassembly show machine text on the host.
#include "builtins/trace.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct QuotedCase {
  const char* name;
  std::string sjis;
  std::string shown;
};

void PrintTo(const QuotedCase& c, std::ostream* os) { *os << c.name; }

class QuotedText : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedText, IsUtf8WithTheScriptsEscapes) {
  EXPECT_EQ(builtins::quoted_text(GetParam().sjis), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedText,
    ::testing::Values(QuotedCase{"Plain", "abc", "\"abc\""},
                      QuotedCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuotedCase{"LineEnds", "1\r\n2\t", "\"1\\r\\n2\\t\""},
                      QuotedCase{"OtherControlBytes", "\x1b[2J\x7f", "\"\\x1b[2J\\x7f\""},
                      QuotedCase{"FullWidth", "\x83\x68\x83\x89\x83\x43\x83\x75", "\"ドライブ\""},
                      QuotedCase{"HalfWidthKatakana", "\xb1\xb2", "\"ｱｲ\""},
                      QuotedCase{"LeadByteAtTheEnd", "a\x82", "\"a\\x82\""},
                      QuotedCase{"NoCharacter", "\x80\xfd", "\"\\x80\\xfd\""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ShownName, WritesTheHiddenNameByte) {
  EXPECT_EQ(builtins::shown_name("print"), "print");
  EXPECT_EQ(builtins::shown_name("\x7fstrcut"), "\\x7fstrcut");
}

}  // namespace
