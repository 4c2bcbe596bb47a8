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

TEST_P(MakeDosName, MakesOrRefuses) { EXPECT_EQ(make_dos_name(GetParam().typed), GetParam().made); }

INSTANTIATE_TEST_SUITE_P(
    Names, MakeDosName,
    testing::Values(
        MakeCase{"plain", "README.TXT", "README.TXT"}, MakeCase{"lower_case", "readme.txt", "README.TXT"},
        MakeCase{"blanks_before_dot", "README  .BAK", "README.BAK"},
        MakeCase{"blanks_at_end", "A.B  ", "A.B"}, MakeCase{"dot_without_extension", "NOEXT.", "NOEXT"},
        MakeCase{"extension_of_blanks", "noext.  ", "NOEXT"},
        MakeCase{"eight_and_three", "ABCDEFGH.IJK", "ABCDEFGH.IJK"},
        // Over-long parts are cut to 8 and 3 bytes, as DOS 5 cuts them.
        MakeCase{"base_too_long", "ABCDEFGHI.TXT", "ABCDEFGH.TXT"},
        MakeCase{"extension_too_long", "A.TEXT", "A.TEX"},
        MakeCase{"highscore", "highscore.dat", "HIGHSCOR.DAT"},
        MakeCase{"both_too_long", "12345678AAAA.BATCH", "12345678.BAT"},
        MakeCase{"base_too_long_without_extension", "LONGFILENAME", "LONGFILE"},
        MakeCase{"blanks_after_the_cut", "ABCDEFGHIJ  .TXT", "ABCDEFGH.TXT"},
        // A byte DOS refuses is refused beyond the cut too.
        MakeCase{"refused_after_cut", "ABCDEFGHI+J.TXT", std::nullopt},
        MakeCase{"refused_after_cut_in_extension", "A.TXT+", std::nullopt},
        MakeCase{"blank_after_cut", "ABCDEFGHI J.TXT", std::nullopt},
        MakeCase{"lone_lead_byte_after_cut", "ABCDEFGHIJ\x88", std::nullopt},
        MakeCase{"two_dots_after_cut", "ABCDEFGHIJ.TXT.BAK", std::nullopt},
        MakeCase{"blank_inside", "A B.TXT", std::nullopt}, MakeCase{"two_dots", "A.B.C", std::nullopt},
        MakeCase{"empty_base", ".TXT", std::nullopt}, MakeCase{"wildcard", "A?.TXT", std::nullopt},
        MakeCase{"refused_bytes", "A+B", std::nullopt}, MakeCase{"control_byte", "A\x01", std::nullopt},
        MakeCase{"only_blanks", "   ", std::nullopt},
        // Two-byte characters: "\x83\x5C" ends in the byte of a backslash, "\x82\x61" in an
        // ASCII 'a'; neither byte is refused or folded.
        MakeCase{"trail_backslash", "\x83\x5C.TXT", "\x83\x5C.TXT"},
        MakeCase{"trail_letter_kept", "\x82\x61x", "\x82\x61X"},
        MakeCase{"four_kanji", "\x88\xC0\x88\xC0\x88\xC0\x88\xC0", "\x88\xC0\x88\xC0\x88\xC0\x88\xC0"},
        // A two-byte character that would cross the cut is dropped whole.
        MakeCase{"kanji_split_at_eight", "1234567\x88\xC0", "1234567"},
        MakeCase{"kanji_split_at_eight_then_more", "1234567\x88\xC0XY.TXT", "1234567.TXT"},
        MakeCase{"kanji_split_in_extension", "A.12\x88\xC0", "A.12"},
        MakeCase{"kanji_fits_extension", "A.1\x88\xC0Z", "A.1\x88\xC0"},
        MakeCase{"kanji_with_trail_backslash_cut", "\x83\x5C\x83\x5C\x83\x5C\x83\x5C\x83\x5C",
                 "\x83\x5C\x83\x5C\x83\x5C\x83\x5C"},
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

// As a search matches: the pattern expanded, the name in upper case, both in the FCB form.
bool search_matches(std::string_view pattern, std::string_view name) {
  auto p = fcb_pattern(pattern);
  auto n = fcb_name(dos_upper(name));
  return p && n && fcb_match(*p, *n);
}

TEST_P(DosNameMatch, MatchesByFixedPositions) {
  EXPECT_EQ(search_matches(GetParam().pattern, GetParam().name), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Patterns, DosNameMatch,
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

struct PatternCase {
  const char* label;
  std::string pattern;
  std::optional<std::string> fcb;
};

class FcbPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(FcbPattern, ExpandsStarsPadsAndCuts) {
  const auto fcb = fcb_pattern(GetParam().pattern);
  EXPECT_EQ(fcb ? std::optional<std::string>(std::string(fcb->begin(), fcb->end())) : std::nullopt,
            GetParam().fcb);
}

// Patterns are cut as names are, so that a search finds what the same name opens.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FcbPattern,
    testing::Values(PatternCase{"stars", "ab*.c", "AB??????C  "}, PatternCase{"empty", "", std::nullopt},
                    PatternCase{"too_long_name", "TOOLONGNAME.TXT", "TOOLONGNTXT"},
                    PatternCase{"too_long_with_star", "HIGHSCORE.*", "HIGHSCOR???"},
                    PatternCase{"both_parts_cut", "12345678AAAA.BATCH", "12345678BAT"},
                    PatternCase{"question_marks_cut", "????????????.????", "???????????"},
                    PatternCase{"kanji_dropped_at_the_cut", "1234567\x88\xC0.TXT", "1234567 TXT"},
                    PatternCase{"nothing_after_a_dropped_kanji", "1234567\x88\xC0*", "1234567    "},
                    PatternCase{"refused_after_cut", "ABCDEFGHI+.TXT", std::nullopt}),
    [](const auto& row) { return std::string(row.param.label); });

struct DeviceCase {
  const char* label;
  std::string name;
  std::optional<DosDevice> device;
};

class DosDeviceNames : public testing::TestWithParam<DeviceCase> {};

TEST_P(DosDeviceNames, RecognisesDevicesWithAndWithoutExtension) {
  EXPECT_EQ(dos_device(GetParam().name), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DosDeviceNames,
    testing::Values(
        DeviceCase{"con", "CON", DosDevice::con}, DeviceCase{"con_with_extension", "con.txt", DosDevice::con},
        DeviceCase{"nul", "NUL", DosDevice::nul}, DeviceCase{"aux_mixed_case", "Aux.Dat", DosDevice::aux},
        DeviceCase{"prn", "PRN", DosDevice::prn}, DeviceCase{"clock", "CLOCK$", DosDevice::clock},
        DeviceCase{"clock_lower_case", "clock$.dat", DosDevice::clock},
        DeviceCase{"com1", "COM1", DosDevice::com1}, DeviceCase{"com4", "com4.txt", DosDevice::com4},
        DeviceCase{"lpt1", "LPT1", DosDevice::lpt1}, DeviceCase{"lpt3", "Lpt3", DosDevice::lpt3},
        DeviceCase{"no_com5", "COM5", std::nullopt}, DeviceCase{"no_lpt4", "LPT4", std::nullopt},
        DeviceCase{"no_clock", "CLOCK", std::nullopt}, DeviceCase{"config_sys", "CONFIG.SYS", std::nullopt},
        DeviceCase{"null", "NULL", std::nullopt},
        DeviceCase{"blanks_before_dot", "prn  .txt", DosDevice::prn},
        DeviceCase{"two_byte_character", "\x82\x6eN", std::nullopt}),  // a two-byte character and "N"
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace platform
