#include "platform/text_screen.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& test) const {
    return test.param.name;
  }
};
constexpr CaseName case_name;

constexpr CellCode kA = one_byte_code('A');

std::string row_chars(const TextScreen& screen, int y) {
  std::string s;
  for (int x = 0; x < kScreenColumns; ++x) s += static_cast<char>(screen.code_at(x, y).first);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

TEST(TextScreenTest, FullWidthCodeIsJisLess2000InMemoryOrder) {
  // あ is Shift-JIS 82 A0, JIS 2422.
  EXPECT_EQ(full_width_code(0x82, 0xA0), (CellCode{0x04, 0x22}));
  EXPECT_TRUE(is_full_width_code(full_width_code(0x82, 0xA0)));
  EXPECT_FALSE(is_full_width_code(kA));
  EXPECT_FALSE(is_full_width_code(CellCode{0x04, 0x7F}));
  EXPECT_FALSE(is_full_width_code(CellCode{0x00, 0x22}));
  // The machine's box characters and the user-defined rows survive the round trip.
  for (const std::uint16_t pair : {0x82A0, 0x86A2, 0x86BD, 0x889F, 0xEAA4, 0xF040, 0xFCFC}) {
    const CellCode code =
        full_width_code(static_cast<std::uint8_t>(pair >> 8), static_cast<std::uint8_t>(pair));
    EXPECT_TRUE(is_full_width_code(code)) << std::hex << pair;
    EXPECT_EQ(sjis_of(code), pair);
  }
}

struct ClassifyCase {
  const char* name;
  std::vector<std::pair<int, CellCode>> cells;  // on row 0, the rest blank
  std::vector<std::pair<int, CellKind>> expected;
};

void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class ClassifyRowTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyRowTest, PairsCellsFromTheLeft) {
  TextScreen screen(false);
  for (const auto& [x, code] : GetParam().cells) screen.put(x, 0, code, attr::kNormal);
  const RowKinds kinds = screen.classify_row(0);
  for (const auto& [x, kind] : GetParam().expected) EXPECT_EQ(kinds[x], kind) << "cell " << x;
}

const CellCode kWideA = full_width_code(0x82, 0xA0);
const CellCode kWideI = full_width_code(0x82, 0xA2);

INSTANTIATE_TEST_SUITE_P(
    Rows, ClassifyRowTest,
    testing::Values(
        ClassifyCase{"pair",
                     {{0, kWideA}, {1, kWideA}},
                     {{0, CellKind::wide_left}, {1, CellKind::wide_right}, {2, CellKind::one_byte}}},
        ClassifyCase{"two_same_characters",
                     {{0, kWideA}, {1, kWideA}, {2, kWideA}, {3, kWideA}},
                     {{0, CellKind::wide_left},
                      {1, CellKind::wide_right},
                      {2, CellKind::wide_left},
                      {3, CellKind::wide_right}}},
        ClassifyCase{"left_half_overwritten",
                     {{0, kA}, {1, kWideA}, {2, kWideA}, {3, kWideA}},
                     {{0, CellKind::one_byte},
                      {1, CellKind::wide_left},
                      {2, CellKind::wide_right},
                      {3, CellKind::broken_half}}},
        ClassifyCase{"different_halves",
                     {{0, kWideA}, {1, kWideI}},
                     {{0, CellKind::broken_half}, {1, CellKind::broken_half}}},
        ClassifyCase{"invalid_code_pair",
                     {{0, CellCode{0x7F, 0x22}}, {1, CellCode{0x7F, 0x22}}},
                     {{0, CellKind::broken_half}, {1, CellKind::broken_half}}},
        ClassifyCase{
            "half_on_last_column", {{79, kWideA}}, {{78, CellKind::one_byte}, {79, CellKind::broken_half}}}),
    case_name);

TEST(TextScreenTest, CharacterTextOfCells) {
  EXPECT_EQ(character_utf8(kA, CellKind::one_byte), "A");
  EXPECT_EQ(character_utf8(one_byte_code(0xB1), CellKind::one_byte), "ｱ");
  EXPECT_EQ(character_utf8(kWideA, CellKind::wide_left), "あ");
  EXPECT_EQ(character_utf8(full_width_code(0x86, 0xA5), CellKind::wide_left), "│");
  EXPECT_EQ(character_utf8(kWideA, CellKind::wide_right), "");
  EXPECT_EQ(character_utf8(kWideA, CellKind::broken_half), "\uFFFD");
  EXPECT_EQ(character_utf8(one_byte_code(0x82), CellKind::one_byte), "\uFFFD");  // a lone lead byte
  EXPECT_EQ(character_utf8(one_byte_code(0x01), CellKind::one_byte), "\x01");
}

TEST(TextScreenTest, StartsBlankWithTheFunctionKeyLineOnTheLastRow) {
  TextScreen screen;
  EXPECT_EQ(screen.rows(), 25);
  EXPECT_EQ(screen.text_rows(), 24);
  EXPECT_EQ(screen.code_at(0, 0), kBlankCode);
  EXPECT_EQ(screen.attribute_at(0, 0), attr::kNormal);
  EXPECT_EQ(row_chars(screen, 24),
            "    F1     F2     F3     F4     F5        F6     F7     F8     F9     F10");
  EXPECT_EQ(screen.attribute_at(3, 24), attr::kReversed);
  EXPECT_EQ(screen.attribute_at(9, 24), attr::kNormal);
  EXPECT_EQ(screen.cursor(), (Cursor{0, 0, true}));
}

TEST(TextScreenTest, FunctionKeyLineLeavesAndRejoinsTheTextArea) {
  TextScreen screen;
  screen.set_cursor(5, 30);
  EXPECT_EQ(screen.cursor().y, 23);  // clamped to the text area
  screen.set_function_key_line(false);
  EXPECT_EQ(screen.text_rows(), 25);
  EXPECT_EQ(row_chars(screen, 24), "");
  screen.set_cursor(0, 24);
  screen.put(0, 24, kA, attr::kNormal);
  screen.set_function_key_line(true);
  EXPECT_EQ(screen.cursor().y, 23);
  EXPECT_EQ(screen.code_at(0, 24), kBlankCode);
  EXPECT_EQ(screen.attribute_at(3, 24), attr::kReversed);
}

TEST(TextScreenTest, LineModeChangeClearsAndMovesTheKeyLine) {
  TextScreen screen;
  screen.put(10, 10, kA, attr::kReversed);
  screen.set_cursor(10, 10);
  screen.set_line_mode(LineMode::rows20);
  EXPECT_EQ(screen.rows(), 20);
  EXPECT_EQ(screen.text_rows(), 19);
  EXPECT_EQ(screen.code_at(10, 10), kBlankCode);
  EXPECT_EQ(screen.cursor(), (Cursor{0, 0, true}));
  EXPECT_EQ(screen.attribute_at(3, 19), attr::kReversed);
  EXPECT_EQ(row_chars(screen, 24), "");

  screen.set_line_mode(LineMode::rows20_high_resolution);
  EXPECT_EQ(screen.rows(), 20);
  screen.put(1, 1, kA, attr::kNormal);
  screen.set_line_mode(LineMode::rows20_high_resolution);  // already in force: nothing changes
  EXPECT_EQ(screen.code_at(1, 1), kA);
}

TEST(TextScreenTest, InsertAndDeleteRowsStayInsideTheTextArea) {
  TextScreen screen;
  for (int y = 0; y < 24; ++y)
    screen.put(0, y, one_byte_code(static_cast<std::uint8_t>('a' + y)), attr::kNormal);
  screen.insert_rows(1, 2);
  EXPECT_EQ(row_chars(screen, 0), "a");
  EXPECT_EQ(row_chars(screen, 1), "");
  EXPECT_EQ(row_chars(screen, 2), "");
  EXPECT_EQ(row_chars(screen, 3), "b");
  EXPECT_EQ(row_chars(screen, 23), "v");
  EXPECT_EQ(screen.attribute_at(3, 24), attr::kReversed);  // the key line is untouched

  screen.delete_rows(0, 3);
  EXPECT_EQ(row_chars(screen, 0), "b");
  EXPECT_EQ(row_chars(screen, 20), "v");
  EXPECT_EQ(row_chars(screen, 21), "");
  EXPECT_EQ(row_chars(screen, 23), "");
  EXPECT_EQ(screen.attribute_at(3, 24), attr::kReversed);

  screen.delete_rows(5, 100);  // more rows than there are: the rest of the area clears
  EXPECT_EQ(row_chars(screen, 4), "f");
  EXPECT_EQ(row_chars(screen, 5), "");
}

TEST(TextScreenTest, PlanesHoldTheMachineLayout) {
  TextScreen screen;
  screen.put(3, 2, kWideA, 0x41);
  const auto chars = screen.character_plane();
  const std::size_t at = 2 * (80 * 2 + 3);
  EXPECT_EQ(chars[at], 0x04);
  EXPECT_EQ(chars[at + 1], 0x22);
  EXPECT_EQ(screen.attribute_plane()[at], 0x41);

  chars[0] = 'Z';
  EXPECT_EQ(screen.code_at(0, 0), one_byte_code('Z'));
}

TEST(TextScreenTest, CellsOutsideTheMemoryAreRefused) {
  TextScreen screen;
  EXPECT_THROW(screen.put(80, 0, kA, attr::kNormal), std::out_of_range);
  EXPECT_THROW(screen.put(0, 25, kA, attr::kNormal), std::out_of_range);
  EXPECT_THROW(static_cast<void>(screen.code_at(-1, 0)), std::out_of_range);
  EXPECT_NO_THROW(screen.put(79, 24, kA, attr::kNormal));
}

TEST(TextScreenTest, EveryChangeGrowsTheChangeCount) {
  TextScreen screen;
  std::uint64_t seen = screen.change_count();
  auto changed = [&] {
    const bool grew = screen.change_count() > seen;
    seen = screen.change_count();
    return grew;
  };
  screen.put(0, 0, kA, attr::kNormal);
  EXPECT_TRUE(changed());
  screen.set_cursor(1, 1);
  EXPECT_TRUE(changed());
  screen.set_cursor_visible(false);
  EXPECT_TRUE(changed());
  static_cast<void>(screen.character_plane());
  EXPECT_TRUE(changed());
  screen.set_function_key_line(false);
  EXPECT_TRUE(changed());
  static_cast<void>(std::as_const(screen).character_plane());
  EXPECT_FALSE(changed());
}

}  // namespace
}  // namespace platform
