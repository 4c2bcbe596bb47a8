// The box and rule characters in the terminal: which two glyphs each becomes, and in which
// column a vertical line is drawn.
#include "platform/box_glyphs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console_driver.hpp"
#include "platform/sjis.hpp"

namespace platform {
namespace {

std::string joined(const GlyphPair& pair) { return std::string(pair.left) + std::string(pair.right); }

struct PairCase {
  const char* name;
  std::uint16_t sjis;
  BoxColumn vertical_column;
  std::string shown;  // both columns
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class BoxPairTest : public testing::TestWithParam<PairCase> {};

TEST_P(BoxPairTest, JoinsItsNeighbours) {
  const BoxJoin* join = box_join(GetParam().sjis);
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(joined(glyph_pair(*join, GetParam().vertical_column)), GetParam().shown);
}

constexpr BoxColumn kLeft = BoxColumn::left;
constexpr BoxColumn kRight = BoxColumn::right;

INSTANTIATE_TEST_SUITE_P(
    MachineSet, BoxPairTest,
    testing::Values(
        PairCase{"rule", 0x86A2, kLeft, "──"}, PairCase{"horizontal", 0x86A3, kRight, "──"},
        PairCase{"heavy_horizontal", 0x86A4, kLeft, "━━"}, PairCase{"dashed", 0x86A7, kLeft, "┄┄"},
        PairCase{"heavy_dashed", 0x86B0, kLeft, "╍╍"}, PairCase{"vertical_on_the_left", 0x86A5, kLeft, "│ "},
        PairCase{"vertical_on_the_right", 0x86A5, kRight, " │"},
        PairCase{"dashed_vertical", 0x86AD, kRight, " ┊"}, PairCase{"top_left", 0x86B1, kLeft, "┌─"},
        PairCase{"top_right", 0x86B5, kLeft, "─┐"}, PairCase{"bottom_left", 0x86B9, kRight, "└─"},
        PairCase{"bottom_right", 0x86BD, kLeft, "─┘"}, PairCase{"heavy_across_top_left", 0x86B2, kLeft, "┍━"},
        PairCase{"heavy_down_top_right", 0x86B7, kLeft, "─┒"},
        PairCase{"heavy_bottom_left", 0x86BC, kLeft, "┗━"}),
    [](const testing::TestParamInfo<PairCase>& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cp932Set, BoxPairTest,
    testing::Values(PairCase{"horizontal", 0x849F, kLeft, "──"}, PairCase{"vertical", 0x84A0, kRight, " │"},
                    PairCase{"top_left", 0x84A1, kLeft, "┌─"}, PairCase{"bottom_right", 0x84A3, kLeft, "─┘"},
                    PairCase{"left_tee", 0x84A5, kLeft, "├─"}, PairCase{"top_tee", 0x84A6, kLeft, "┬─"},
                    PairCase{"right_tee", 0x84A7, kLeft, "─┤"}, PairCase{"bottom_tee", 0x84A8, kLeft, "┴─"},
                    PairCase{"cross", 0x84A9, kLeft, "┼─"}, PairCase{"heavy_top_right", 0x84AD, kLeft, "━┓"},
                    PairCase{"heavy_cross", 0x84B4, kLeft, "╋━"},
                    PairCase{"heavy_vertical_light_right", 0x84B5, kLeft, "┠─"},
                    PairCase{"heavy_horizontal_top_tee", 0x84B6, kLeft, "┯━"},
                    PairCase{"light_vertical_heavy_left", 0x84BC, kLeft, "━┥"},
                    PairCase{"heavy_vertical_light_cross", 0x84BE, kLeft, "╂─"}),
    [](const testing::TestParamInfo<PairCase>& test) { return std::string(test.param.name); });

// Every character of both sets: its own glyph is the one the screen's text gives it, and it
// becomes two glyphs of one column each (box drawing or a blank), one of them its own.
TEST(BoxJoinTest, EveryBoxCharacterBecomesTwoOneColumnGlyphs) {
  const struct { std::uint8_t lead, first, last; } sets[] = {{0x86, 0xA2, 0xBD}, {0x84, 0x9F, 0xBE}};
  auto one_column = [](std::string_view glyph) {
    // U+2500..U+257F, the box drawing block, is E2 94 80..E2 95 BF in UTF-8.
    return glyph == " " ||
           (glyph.size() == 3 && glyph[0] == '\xE2' && (glyph[1] == '\x94' || glyph[1] == '\x95'));
  };
  for (const auto& set : sets) {
    for (int trail = set.first; trail <= set.last; ++trail) {
      const std::uint16_t pair = static_cast<std::uint16_t>(set.lead << 8 | trail);
      SCOPED_TRACE(testing::Message() << std::hex << pair);
      const BoxJoin* join = box_join(pair);
      ASSERT_NE(join, nullptr);
      EXPECT_EQ(join->glyph, sjis::glyph(set.lead, static_cast<std::uint8_t>(trail)).utf8);
      for (const BoxColumn column : {kLeft, kRight}) {
        const GlyphPair glyphs = glyph_pair(*join, column);
        EXPECT_TRUE(one_column(glyphs.left)) << glyphs.left;
        EXPECT_TRUE(one_column(glyphs.right)) << glyphs.right;
        EXPECT_TRUE(glyphs.left == join->glyph || glyphs.right == join->glyph);
      }
    }
  }
}

TEST(BoxJoinTest, OtherCharactersAreNoBoxCharacters) {
  EXPECT_EQ(box_join(0x86A1), nullptr);  // just before the machine's set
  EXPECT_EQ(box_join(0x86BE), nullptr);  // just after it
  EXPECT_EQ(box_join(0x849E), nullptr);
  EXPECT_EQ(box_join(0x84BF), nullptr);
  EXPECT_EQ(box_join(0x81AA), nullptr);  // ↑
  EXPECT_EQ(box_join(0x81A8), nullptr);  // →
  EXPECT_EQ(box_join(0x82A0), nullptr);  // あ
  EXPECT_EQ(box_join(0x0041), nullptr);
}

// A screen whose rows are written through the console, each from column 0 (UTF-8, in CP932's
// box set), and the column of the vertical line that starts at cell (x, y).
struct VerticalCase {
  const char* name;
  std::vector<std::string> rows;
  int x;
  int y;
  BoxColumn column;
};

void PrintTo(const VerticalCase& c, std::ostream* os) { *os << c.name; }

class VerticalColumnTest : public testing::TestWithParam<VerticalCase> {};

TEST_P(VerticalColumnTest, FollowsTheCornersItLinesUpWith) {
  TextScreen screen(false);
  ConsoleDriver console(screen);
  for (std::size_t y = 0; y < GetParam().rows.size(); ++y)
    console.write("\x1b[" + std::to_string(y + 1) + ";1H" + sjis::from_utf8(GetParam().rows[y]).value());
  ScreenKinds kinds{};
  for (int y = 0; y < screen.rows(); ++y) kinds[static_cast<std::size_t>(y)] = screen.classify_row(y);
  EXPECT_EQ(vertical_column(screen, kinds, GetParam().x, GetParam().y), GetParam().column);
}

// In the rows each box character takes two cells: "┌──┐" is cells 0 to 7, and the vertical
// lines of "│    │" start at cells 0 and 6.
INSTANTIATE_TEST_SUITE_P(
    Boxes, VerticalColumnTest,
    testing::Values(
        VerticalCase{"under_top_left", {"┌──┐", "│    │"}, 0, 1, kLeft},
        VerticalCase{"under_top_right", {"┌──┐", "│    │"}, 6, 1, kRight},
        VerticalCase{"above_bottom_left", {"│    │", "└──┘"}, 0, 0, kLeft},
        VerticalCase{"above_bottom_right", {"│    │", "└──┘"}, 6, 0, kRight},
        VerticalCase{"between_verticals_follows_up", {"┌──┐", "│    │", "│    │", "│    │"}, 6, 2, kRight},
        VerticalCase{"between_verticals_follows_down", {"│    │", "│    │", "│    │", "└──┘"}, 6, 0, kRight},
        VerticalCase{"beside_right_tees", {"──┐", "    │", "──┤", "    │", "──┘"}, 4, 3, kRight},
        VerticalCase{"the_nearer_end_decides", {"──┐", "    │", "    │", "    │", "──┴"}, 4, 3, kLeft},
        VerticalCase{"the_upper_end_on_a_tie", {"──┐", "    │", "    └"}, 4, 1, kRight},
        VerticalCase{"alone", {"", "  │"}, 2, 1, kLeft},
        VerticalCase{"a_line_above_does_not_decide", {"────", "    │", "──┘"}, 4, 1, kRight},
        VerticalCase{"corner_stroked_away_does_not_decide", {"──┘", "    │"}, 4, 1, kLeft},
        VerticalCase{"corner_one_cell_off_does_not_decide", {" ┐", "  │"}, 2, 1, kLeft},
        VerticalCase{"text_ends_the_run", {"─┐", "  AB", "  │"}, 2, 2, kLeft}),
    [](const testing::TestParamInfo<VerticalCase>& test) { return std::string(test.param.name); });

TEST(VerticalColumnTest, HiddenCornerDoesNotDecide) {
  TextScreen screen(false);
  ConsoleDriver console(screen);
  console.write("\x1b[8m\x84\xA2\x1b[0m\x1b[2;1H\x84\xA0");  // ┐ not shown, │ under it
  ScreenKinds kinds{};
  for (int y = 0; y < screen.rows(); ++y) kinds[static_cast<std::size_t>(y)] = screen.classify_row(y);
  EXPECT_EQ(vertical_column(screen, kinds, 0, 1), kLeft);
  console.write("\x1b[1;1H\x84\xA2");  // shown
  kinds[0] = screen.classify_row(0);
  EXPECT_EQ(vertical_column(screen, kinds, 0, 1), kRight);
}

}  // namespace
}  // namespace platform
