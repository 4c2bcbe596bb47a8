// The box and rule characters as the host terminal draws them.
//
// On the machine each box character takes two cells. A terminal draws box drawing glyphs one
// column wide, so one glyph and a blank would leave every box and rule dashed; instead each
// character is drawn as two one-column glyphs that join its neighbours:
// - a horizontal line as its glyph twice ("──", "━━", the dashed lines likewise);
// - a corner or tee as its glyph in the column of its vertical stroke and, in the other
//   column, the horizontal line it joins: ┌ └ ├ ┬ ┴ ┼ (and their heavy forms) keep the stroke
//   on the left ("┌─"), ┐ ┘ ┤ on the right ("─┐"); the line is heavy where the glyph's
//   horizontal arm is;
// - a vertical line as its glyph and a blank, in the column of the corners and tees it lines
//   up with: "│ " under ┌ and above └, " │" under ┐ and above ┘ (see vertical_column).
// The characters are the machine's own (lead byte 0x86, trails 0xA2..0xBD) and CP932's box
// drawing set (lead byte 0x84, trails 0x9F..0xBE). Arrows and other symbols are not among them.
// Only the terminal drawing changes: the screen's text (snapshots, the final text) keeps one
// character for the two cells.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/text_screen.hpp"

namespace platform {

// Which of a character's two columns draws its vertical stroke.
enum class BoxColumn : std::uint8_t { left, right };

struct BoxJoin {
  enum class Shape : std::uint8_t { horizontal, vertical, corner };  // tees and crosses are corners
  Shape shape = Shape::horizontal;
  std::string_view glyph;              // the character's own glyph, as sjis::glyph gives it
  std::string_view line;               // a corner: the horizontal line in its other column
  BoxColumn stroke = BoxColumn::left;  // a corner: the column of its glyph
  bool up = false;                     // the character has a stroke to the row above
  bool down = false;                   // ... and to the row below
};

// The joining form of the box character with the Shift-JIS pair (lead * 256 + trail);
// nullptr for every other character.
const BoxJoin* box_join(std::uint16_t sjis_pair);

struct GlyphPair {
  std::string_view left;
  std::string_view right;
  friend bool operator==(const GlyphPair&, const GlyphPair&) = default;
};

// What the two columns show. A vertical line takes the column given; the others ignore it.
GlyphPair glyph_pair(const BoxJoin& join, BoxColumn vertical_column);

// Every row of a screen, classified (TextScreen::classify_row); rows past screen.rows() are
// not read.
using ScreenKinds = std::array<RowKinds, kScreenRows>;

// The column a vertical line whose cells start at (x, y) is drawn in. Along the column its
// run of vertical lines reaches up and down to the first character that is no vertical
// line; of those two ends, the nearer (the upper on a tie) that is a corner or tee stroked
// towards the run decides (┌ above: left, ┐ above: right). When neither decides, left. A
// character takes part only when it starts in the same cell column, in full, and is shown.
BoxColumn vertical_column(const TextScreen& screen, const ScreenKinds& kinds, int x, int y);

}  // namespace platform
