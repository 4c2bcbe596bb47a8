// Shift-JIS and UTF-8 at the host's edge: host file names and key input pass through these.
#include "platform/sjis.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::sjis {
namespace {

TEST(Sjis, AsciiIsTheSameInBothCodes) {
  std::string ascii;
  for (int b = 0; b < 0x80; ++b) ascii += static_cast<char>(b);
  EXPECT_EQ(to_utf8(ascii), ascii);
  EXPECT_EQ(from_utf8(ascii), ascii);
  EXPECT_EQ(to_utf8(""), "");
  EXPECT_EQ(from_utf8(""), "");
}

TEST(Sjis, WholeTextConversions) {
  struct Row {
    const char* name;
    std::string sjis;
    std::optional<std::string> utf8;
  };
  const Row rows[] = {
      {"full-width", "\x83\x65\x83\x58\x83\x67.TXT", "テスト.TXT"},
      {"half-width katakana", "\xB1\xB2.DAT", "ｱｲ.DAT"},
      {"second byte 0x5C", "\x95\x5C", "表"},
      {"box character", "A\x86\xA2Z", "A─Z"},
      {"lead byte at the end", "ABC\x83", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(to_utf8(row.sjis), row.utf8) << row.name;
    if (row.utf8 && row.sjis.find('\x86') == std::string::npos) {
      EXPECT_EQ(from_utf8(*row.utf8), row.sjis) << row.name;
    }
  }
  EXPECT_EQ(from_utf8("\xFF"), std::nullopt);          // not UTF-8
  EXPECT_EQ(from_utf8("\xE2\x82\xAC"), std::nullopt);  // the euro sign has no CP932 form
}

}  // namespace
}  // namespace platform::sjis
