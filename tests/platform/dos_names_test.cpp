#include "platform/dos_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform {
namespace {

struct MakeCase {
  const char* label;
  std::string typed;
  std::optional<std::string> made;
};

void PrintTo(const MakeCase& c, std::ostream* os) { *os << c.label; }

class MakeDosName : public testing::TestWithParam<MakeCase> {};

TEST_P(MakeDosName, MakesOrRefuses) {
  EXPECT_EQ(make_dos_name(GetParam().typed), GetParam().made);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MakeDosName,
    testing::Values(
        MakeCase{"plain", "README.TXT", "README.TXT"},
        MakeCase{"lower_case", "readme.txt", "README.TXT"},
        MakeCase{"blanks_before_dot", "README  .BAK", "README.BAK"},
        MakeCase{"blanks_at_end", "A.B  ", "A.B"},
        MakeCase{"dot_without_extension", "NOEXT.", "NOEXT"},
        MakeCase{"extension_of_blanks", "noext.  ", "NOEXT"},
        MakeCase{"eight_and_three", "ABCDEFGH.IJK", "ABCDEFGH.IJK"},
        MakeCase{"base_too_long", "ABCDEFGHI.TXT", std::nullopt},
        MakeCase{"extension_too_long", "A.TEXT", std::nullopt},
        MakeCase{"blank_inside", "A B.TXT", std::nullopt},
        MakeCase{"two_dots", "A.B.C", std::nullopt},
        MakeCase{"empty_base", ".TXT", std::nullopt},
        MakeCase{"wildcard", "A?.TXT", std::nullopt},
        MakeCase{"refused_bytes", "A+B", std::nullopt},
        MakeCase{"control_byte", "A\x01", std::nullopt},
        MakeCase{"only_blanks", "   ", std::nullopt},
        // Two-byte characters: "\x83\x5C" ends in the byte of a backslash, "\x82\x61" in an
        // ASCII 'a'; neither byte is refused or folded.
        MakeCase{"trail_backslash", "\x83\x5C.TXT", "\x83\x5C.TXT"},
        MakeCase{"trail_letter_kept", "\x82\x61x", "\x82\x61X"},
        MakeCase{"four_kanji", "\x88\xC0\x88\xC0\x88\xC0\x88\xC0", "\x88\xC0\x88\xC0\x88\xC0\x88\xC0"},
        MakeCase{"kanji_split_at_eight", "1234567\x88\xC0", std::nullopt},
        MakeCase{"kanji_split_in_extension", "A.12\x88\xC0", std::nullopt},
        MakeCase{"lone_lead_byte", "AB\x88", std::nullopt},
        MakeCase{"half_width_kana", "\xB1\xB2", "\xB1\xB2"}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(DosUpper, FoldsOnlyAsciiOutsideTwoByteCharacters) {
  EXPECT_EQ(dos_upper("ab\x82\x61z\x83\x7A"), "AB\x82\x61Z\x83\x7A");
}

struct MatchCase {
  const char* label;
  std::string pattern;
  std::string name;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.label; }

class DosNameMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(DosNameMatch, MatchesByFixedPositions) {
  EXPECT_EQ(dos_name_matches(GetParam().pattern, GetParam().name), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, DosNameMatch,
    testing::Values(MatchCase{"star_dot_star", "*.*", "README.TXT", true},
                    MatchCase{"star_dot_star_no_extension", "*.*", "README", true},
                    MatchCase{"star_alone_no_extension", "*", "README", true},
                    MatchCase{"star_alone_skips_extension", "*", "README.TXT", false},
                    MatchCase{"case_insensitive", "read*.t?t", "README.TXT", true},
                    MatchCase{"question_matches_blank", "A???.TXT", "A.TXT", true},
                    MatchCase{"question_needs_position", "A?.TXT", "ABC.TXT", false},
                    MatchCase{"star_ignores_rest_of_part", "A*Z.TXT", "ABC.TXT", true},
                    MatchCase{"extension_star", "SETUP.*", "SETUP.INI", true},
                    MatchCase{"extension_differs", "SETUP.*", "SETUPX.INI", false},
                    MatchCase{"exact", "SETUP.INI", "SETUP.INI", true},
                    MatchCase{"kanji_positions", "\x88\xC0?.*", "\x88\xC0Z.TXT", true}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(FcbPattern, ExpandsStarsAndPads) {
  auto fcb = fcb_pattern("ab*.c");
  ASSERT_TRUE(fcb);
  EXPECT_EQ(std::string(fcb->begin(), fcb->end()), "AB??????C  ");
  EXPECT_FALSE(fcb_pattern("TOOLONGNAME.TXT"));
  EXPECT_FALSE(fcb_pattern(""));
}

TEST(DosDevice, RecognisesDevicesWithAndWithoutExtension) {
  EXPECT_EQ(dos_device("CON"), DosDevice::con);
  EXPECT_EQ(dos_device("con.txt"), DosDevice::con);
  EXPECT_EQ(dos_device("NUL"), DosDevice::nul);
  EXPECT_EQ(dos_device("Aux.Dat"), DosDevice::aux);
  EXPECT_EQ(dos_device("PRN"), DosDevice::prn);
  EXPECT_EQ(dos_device("CONFIG.SYS"), std::nullopt);
  EXPECT_EQ(dos_device("NULL"), std::nullopt);
  EXPECT_EQ(dos_device("prn  .txt"), DosDevice::prn);  // blanks before the dot go
  EXPECT_EQ(dos_device("\x82\x6eN"), std::nullopt);    // a two-byte character and "N"
}

}  // namespace
}  // namespace platform
