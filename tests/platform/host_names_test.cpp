#include "platform/host_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sjis.hpp"

namespace platform {
namespace {

struct SpellingCase {
  const char* label;
  std::string dos;
  std::string host;
};

class HostSpelling : public testing::TestWithParam<SpellingCase> {};

TEST_P(HostSpelling, SpellsTheNameAndReadsItBack) {
  EXPECT_EQ(host_spelling(GetParam().dos), GetParam().host);
  EXPECT_EQ(dos_name_from_host(GetParam().host), GetParam().dos);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostSpelling,
    testing::Values(SpellingCase{"ascii", "README.TXT", "README.TXT"},
                    SpellingCase{"kanji", "\x93\xFA\x96\x7B.TXT", "\xE6\x97\xA5\xE6\x9C\xAC.TXT"},  // 日本
                    SpellingCase{"katakana", "\xB1\xB2.TXT", "\xEF\xBD\xB1\xEF\xBD\xB2.TXT"},       // ｱｲ
                    SpellingCase{"trail_byte_5c", "\x83\x5C.TXT", "\xE3\x82\xBD.TXT"},              // ソ
                    // CP932 has these characters twice; the usual code is UTF-8, the other escaped.
                    SpellingCase{"usual_code_fa68", "\xFA\x68.TXT", "\xE4\xB8\xA8.TXT"},
                    SpellingCase{"second_code_ed4c", "\xED\x4C.TXT", "[ED4C].TXT"},
                    SpellingCase{"usual_code_81e0", "\x81\xE0.TXT", "\xE2\x89\x92.TXT"},  // ≒
                    SpellingCase{"second_code_8790", "\x87\x90.TXT", "[8790].TXT"},
                    SpellingCase{"second_code_eeef", "\xEE\xEF", "[EEEF]"},
                    // The machine's own box characters, and codes without a Unicode character.
                    SpellingCase{"box_86a7", "\x86\xA7.TXT", "[86A7].TXT"},
                    SpellingCase{"box_86a2", "\x86\xA2.TXT", "[86A2].TXT"},
                    SpellingCase{"box_86a3", "\x86\xA3", "[86A3]"},
                    SpellingCase{"unmapped_pair", "\x85\x40.TXT", "[8540].TXT"},
                    SpellingCase{"byte_80", "\x80.TXT", "[80].TXT"},
                    SpellingCase{"byte_a0", "\xA0.TXT", "[A0].TXT"},
                    SpellingCase{"byte_fd", "\xFD.TXT", "[FD].TXT"},
                    SpellingCase{"byte_fe", "\xFE.TXT", "[FE].TXT"},
                    SpellingCase{"byte_ff", "\xFF.TXT", "[FF].TXT"},
                    SpellingCase{"mixed", "A\x86\xA7\x82\xA0\x80.\xFF", "A[86A7]\xE3\x81\x82[80].[FF]"},
                    SpellingCase{"lower_case_kept", "readme.txt", "readme.txt"}),
    [](const auto& row) { return std::string(row.param.label); });

class NotCanonical : public testing::TestWithParam<const char*> {};

// A bracket that is not the one spelling of a character reads as no name.
TEST_P(NotCanonical, ReadsAsNoName) { EXPECT_EQ(dos_name_from_host(GetParam()), std::nullopt) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Brackets, NotCanonical,
                         testing::Values("[86a7].TXT",  // lower-case hex
                                         "[82A0].TXT",  // a character spelled in UTF-8
                                         "[41].TXT",    // ASCII
                                         "[86].TXT",    // a lead byte alone
                                         "[8620].TXT",  // no trail byte
                                         "[80",         // not closed
                                         "[].TXT", "[0080].TXT", "[86A7A].TXT", "A[B].TXT", "[[86A7]"));

// Every character a name can hold, a byte or a pair, comes back from its own spelling, so no
// two of them share one.
TEST(HostSpelling, EveryCharacterComesBack) {
  int escaped = 0;
  for (unsigned first = 0x80; first <= 0xFF; ++first) {
    if (sjis::is_lead(static_cast<std::uint8_t>(first))) {
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        if (!sjis::is_trail(static_cast<std::uint8_t>(trail))) continue;
        const std::string pair{static_cast<char>(first), static_cast<char>(trail)};
        const auto host = host_spelling(pair);
        ASSERT_TRUE(host) << first << " " << trail;
        EXPECT_EQ(dos_name_from_host(*host), pair) << *host;
        escaped += host->front() == '[';
      }
    } else {
      const std::string byte(1, static_cast<char>(first));
      const auto host = host_spelling(byte);
      ASSERT_TRUE(host) << first;
      EXPECT_EQ(dos_name_from_host(*host), byte) << *host;
    }
  }
  EXPECT_GT(escaped, 0);
}

TEST(HostSpelling, ALeadByteWithoutItsTrailHasNoSpelling) {
  EXPECT_EQ(host_spelling("AB\x88"), std::nullopt);
  EXPECT_EQ(host_spelling("\x88\x20"), std::nullopt);
}

// Host names without brackets read as they always did: a name another program made in UTF-8
// keeps its meaning, a character of two codes its preferred one.
TEST(HostSpelling, NamesOfOtherProgramsKeepTheirMeaning) {
  EXPECT_EQ(dos_name_from_host("\xE6\x97\xA5\xE6\x9C\xAC.txt"), "\x93\xFA\x96\x7B.txt");
  EXPECT_EQ(dos_name_from_host("\xE2\x94\x80.TXT"), "\x84\x9F.TXT");  // ─, CP932's own box row
  EXPECT_EQ(dos_name_from_host("\xE2\x82\xAC.TXT"), std::nullopt);    // the euro sign has no CP932 form
  EXPECT_EQ(dos_name_from_host("\xFF.TXT"), std::nullopt);            // not UTF-8
}

}  // namespace
}  // namespace platform
