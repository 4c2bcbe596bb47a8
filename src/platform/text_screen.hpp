// The machine's text screen: its text video memory, the one screen that console output and
// direct writes both land in, and that the host terminal and the snapshots only ever show.
//
// Memory layout (two planes of 4000 bytes, 80 cells of two bytes per row, 25 rows):
// - character plane: cell (x, y) starts at byte 2 * (80 * y + x). A one-byte character ch
//   (ASCII, half-width katakana) is stored as ch, 0. A full-width character is stored as its
//   JIS X 0208 code less 0x2000, high byte first, in each of its two cells.
// - attribute plane: the attribute of a cell is the first byte of the cell's word; the second
//   byte is not used.
// In the 20-line modes only the first 20 rows are shown; the memory keeps its size.
//
// The function-key line, when shown, is the last shown row. It is not part of the text area
// (console output, scrolling and clearing never touch it); the screen writes its labels into
// that row's cells, so renderer and snapshots show it like any other row. A program that
// writes into the row directly overwrites the labels until the line is shown again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;       // the 25-line mode, and the rows the memory holds
constexpr int kScreenRowsShort = 20;  // the 20-line modes
constexpr int kCellBytes = 2;
constexpr std::size_t kRowBytes = kScreenColumns * kCellBytes;
constexpr std::size_t kPlaneBytes = kRowBytes * kScreenRows;
static_assert(kPlaneBytes == 4000);

// Attribute byte: colour in bits 5..7 (green bit 7, red bit 6, blue bit 5), underline bit 3,
// reverse bit 2, blink bit 1, shown bit 0 (a cell whose shown bit is clear shows a blank).
namespace attr {
constexpr std::uint8_t kShown = 0x01;
constexpr std::uint8_t kBlink = 0x02;
constexpr std::uint8_t kReverse = 0x04;
constexpr std::uint8_t kUnderline = 0x08;
constexpr std::uint8_t kColourMask = 0xE0;
constexpr int kColourShift = 5;
// Colour numbers are the three bits G R B (4 green, 2 red, 1 blue): 0 black .. 7 white.
constexpr int kGreen = 4;
constexpr int kRed = 2;
constexpr int kBlue = 1;
constexpr int kWhite = 7;

constexpr std::uint8_t kNormal = 0xE1;    // white, shown
constexpr std::uint8_t kReversed = 0xE5;  // white, reverse, shown

constexpr int colour(std::uint8_t a) { return a >> kColourShift; }
constexpr std::uint8_t with_colour(std::uint8_t a, int colour) {
  return static_cast<std::uint8_t>((a & ~kColourMask) | ((colour & 7) << kColourShift));
}
constexpr bool shown(std::uint8_t a) { return (a & kShown) != 0; }
constexpr bool blink(std::uint8_t a) { return (a & kBlink) != 0; }
constexpr bool reverse(std::uint8_t a) { return (a & kReverse) != 0; }
constexpr bool underline(std::uint8_t a) { return (a & kUnderline) != 0; }
}  // namespace attr

// A cell's word in the character plane, in memory order.
struct CellCode {
  std::uint8_t first = 0x20;
  std::uint8_t second = 0;
  friend bool operator==(const CellCode&, const CellCode&) = default;
};

constexpr CellCode kBlankCode{0x20, 0};

constexpr CellCode one_byte_code(std::uint8_t ch) { return {ch, 0}; }
// The code both cells of the full-width Shift-JIS character lead, trail hold.
CellCode full_width_code(std::uint8_t lead, std::uint8_t trail);
// True when code is a full-width character's code (a JIS X 0208 row and cell, user-defined
// rows included); the second byte of a one-byte character's code is 0.
bool is_full_width_code(CellCode code);
// The Shift-JIS pair (lead * 256 + trail) of a full-width code.
std::uint16_t sjis_of(CellCode code);

enum class LineMode : std::uint8_t {
  rows25,
  rows20,
  rows20_high_resolution,  // the high-resolution display's 20-line mode; 20 rows too
};

struct Cursor {
  int x = 0;  // 0-based cell
  int y = 0;
  bool visible = true;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// How a row's cells read. Cells pair from the left edge of each row: a cell holding a
// full-width code and the cell after it holding the same code are one character; a
// full-width code without such a partner is a broken half (shown as a replacement mark).
enum class CellKind : std::uint8_t { one_byte, wide_left, wide_right, broken_half };

using RowKinds = std::array<CellKind, kScreenColumns>;

class TextScreen {
 public:
  explicit TextScreen(bool function_key_line_shown = true);

  // Geometry. rows() is 25 or 20; the text area is rows 0 .. text_rows() - 1.
  LineMode line_mode() const { return line_mode_; }
  int rows() const { return line_mode_ == LineMode::rows25 ? kScreenRows : kScreenRowsShort; }
  int text_rows() const { return rows() - (function_key_line_ ? 1 : 0); }
  bool function_key_line_shown() const { return function_key_line_; }

  // A change of line mode clears the whole screen and homes the cursor, as the display is
  // set up anew; setting the mode in force changes nothing.
  void set_line_mode(LineMode mode);
  // Showing the line writes its labels into the last row; hiding it blanks the row, which
  // joins the text area. The cursor is kept inside the text area.
  void set_function_key_line(bool shown);

  const Cursor& cursor() const { return cursor_; }
  // Clamped to the text area.
  void set_cursor(int x, int y);
  void set_cursor_visible(bool visible);

  // The planes, for the programs' direct writes. The mutable forms count as a change when
  // taken, so a caller writes through the span at once rather than keeping it.
  std::span<std::uint8_t, kPlaneBytes> character_plane();
  std::span<std::uint8_t, kPlaneBytes> attribute_plane();
  std::span<const std::uint8_t, kPlaneBytes> character_plane() const { return chars_; }
  std::span<const std::uint8_t, kPlaneBytes> attribute_plane() const { return attrs_; }

  // Cell access; x in 0..79, y in 0..24 (the whole memory, shown or not), else
  // std::out_of_range.
  CellCode code_at(int x, int y) const;
  std::uint8_t attribute_at(int x, int y) const;
  void put(int x, int y, CellCode code, std::uint8_t attribute);

  // Text-area editing for the console. Erased cells are blanks with the normal attribute.
  // erase(x, y, count): count cells from (x, y) on, row after row, clipped to the text area.
  void erase(int x, int y, int count);
  // Rows row .. text_rows() - 1 move down by count (the bottom ones are lost); count blank
  // rows appear at row. delete_rows moves them up, blank rows appearing at the bottom.
  void insert_rows(int row, int count);
  void delete_rows(int row, int count);

  RowKinds classify_row(int y) const;

  // Grows by at least one with every change of cells, cursor or mode: a renderer that saw
  // the same count has nothing new to draw.
  std::uint64_t change_count() const { return changes_; }

 private:
  static std::size_t offset(int x, int y);
  void check_cell(int x, int y) const;
  void blank_rows(int first, int count);
  void draw_function_key_line();
  void clamp_cursor();

  std::array<std::uint8_t, kPlaneBytes> chars_{};
  std::array<std::uint8_t, kPlaneBytes> attrs_{};
  LineMode line_mode_ = LineMode::rows25;
  bool function_key_line_ = true;
  Cursor cursor_;
  std::uint64_t changes_ = 0;
};

// What a character whose first cell holds code (of kind one_byte or wide_left) shows, in
// UTF-8. Control bytes (0x00..0x1F, 0x7F) come back as themselves: renderer and snapshot
// decide how to show them. A broken half, a lone lead byte and any code without a Unicode
// form give U+FFFD.
std::string character_utf8(CellCode code, CellKind kind);
constexpr bool is_control_code(CellCode code) {
  return code.second == 0 && (code.first < 0x20 || code.first == 0x7F);
}

}  // namespace platform
