#include "platform/text_screen.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr std::uint16_t kJisOffset = 0x2000;
// JIS rows 0x21..0x7E, then the rows of the user-defined lead bytes 0xF0..0xFC, less 0x20.
constexpr std::uint8_t kFirstRowCode = 0x01;
constexpr std::uint8_t kLastRowCode = 0x78;
constexpr std::uint8_t kFirstCellCode = 0x21;
constexpr std::uint8_t kLastCellCode = 0x7E;

// The function-key line: ten reverse-video slots labelled F1 .. F10, in two groups of five.
constexpr int kKeySlots = 10;
constexpr int kKeySlotWidth = 6;
constexpr int kKeyFirstColumn = 3;
constexpr int kKeySlotPitch = kKeySlotWidth + 1;
constexpr int kKeyGroupGap = 3;
constexpr int kKeyGroupSize = 5;
static_assert(kKeyFirstColumn + (kKeySlots - 1) * kKeySlotPitch + kKeyGroupGap + kKeySlotWidth <=
              kScreenColumns);

constexpr const char* kReplacementUtf8 = "\xEF\xBF\xBD";

}  // namespace

CellCode full_width_code(std::uint8_t lead, std::uint8_t trail) {
  const std::uint16_t stored = static_cast<std::uint16_t>(sjis::to_jis(lead, trail) - kJisOffset);
  return {static_cast<std::uint8_t>(stored >> 8), static_cast<std::uint8_t>(stored & 0xFF)};
}

bool is_full_width_code(CellCode code) {
  return code.first >= kFirstRowCode && code.first <= kLastRowCode && code.second >= kFirstCellCode &&
         code.second <= kLastCellCode;
}

std::uint16_t sjis_of(CellCode code) {
  return sjis::from_jis(static_cast<std::uint16_t>((code.first << 8 | code.second) + kJisOffset));
}

std::string character_utf8(CellCode code, CellKind kind) {
  switch (kind) {
    case CellKind::wide_right:
      return {};
    case CellKind::broken_half:
      return kReplacementUtf8;
    case CellKind::wide_left: {
      const std::uint16_t pair = sjis_of(code);
      return sjis::glyph(static_cast<std::uint8_t>(pair >> 8), static_cast<std::uint8_t>(pair & 0xFF)).utf8;
    }
    case CellKind::one_byte:
      break;
  }
  const std::uint8_t ch = code.first;
  if (is_control_code(code)) return std::string(1, static_cast<char>(ch));
  // A lead byte alone in a cell is half of a character that never arrived.
  if (code.second != 0 || sjis::is_lead(ch)) return kReplacementUtf8;
  return sjis::glyph(ch, 0).utf8;
}

TextScreen::TextScreen(bool function_key_line_shown) : function_key_line_(function_key_line_shown) {
  blank_rows(0, kScreenRows);
  if (function_key_line_) draw_function_key_line();
}

std::size_t TextScreen::offset(int x, int y) {
  return static_cast<std::size_t>(y) * kRowBytes + static_cast<std::size_t>(x) * kCellBytes;
}

void TextScreen::check_cell(int x, int y) const {
  if (x < 0 || x >= kScreenColumns || y < 0 || y >= kScreenRows)
    throw std::out_of_range("text screen cell (" + std::to_string(x) + ", " + std::to_string(y) + ")");
}

void TextScreen::set_line_mode(LineMode mode) {
  if (mode == line_mode_) return;
  line_mode_ = mode;
  blank_rows(0, kScreenRows);
  if (function_key_line_) draw_function_key_line();
  cursor_.x = 0;
  cursor_.y = 0;
  ++changes_;
}

void TextScreen::set_function_key_line(bool shown) {
  if (shown == function_key_line_) return;
  function_key_line_ = shown;
  if (shown) {
    draw_function_key_line();
  } else {
    blank_rows(rows() - 1, 1);
  }
  clamp_cursor();
  ++changes_;
}

void TextScreen::set_cursor(int x, int y) {
  cursor_.x = x;
  cursor_.y = y;
  clamp_cursor();
  ++changes_;
}

void TextScreen::set_cursor_visible(bool visible) {
  if (cursor_.visible == visible) return;
  cursor_.visible = visible;
  ++changes_;
}

void TextScreen::clamp_cursor() {
  cursor_.x = std::clamp(cursor_.x, 0, kScreenColumns - 1);
  cursor_.y = std::clamp(cursor_.y, 0, text_rows() - 1);
}

std::span<std::uint8_t, kPlaneBytes> TextScreen::character_plane() {
  ++changes_;
  return chars_;
}

std::span<std::uint8_t, kPlaneBytes> TextScreen::attribute_plane() {
  ++changes_;
  return attrs_;
}

CellCode TextScreen::code_at(int x, int y) const {
  check_cell(x, y);
  const std::size_t at = offset(x, y);
  return {chars_[at], chars_[at + 1]};
}

std::uint8_t TextScreen::attribute_at(int x, int y) const {
  check_cell(x, y);
  return attrs_[offset(x, y)];
}

void TextScreen::put(int x, int y, CellCode code, std::uint8_t attribute) {
  check_cell(x, y);
  const std::size_t at = offset(x, y);
  chars_[at] = code.first;
  chars_[at + 1] = code.second;
  attrs_[at] = attribute;
  ++changes_;
}

void TextScreen::erase(int x, int y, int count) {
  if (count <= 0 || x < 0 || x >= kScreenColumns || y < 0 || y >= text_rows()) return;
  const int first = y * kScreenColumns + x;
  const int end = std::min(first + count, text_rows() * kScreenColumns);
  for (int cell = first; cell < end; ++cell) {
    const std::size_t at = static_cast<std::size_t>(cell) * kCellBytes;
    chars_[at] = kBlankCode.first;
    chars_[at + 1] = kBlankCode.second;
    attrs_[at] = attr::kNormal;
    attrs_[at + 1] = 0;
  }
  ++changes_;
}

void TextScreen::blank_rows(int first, int count) {
  for (int y = first; y < first + count; ++y) {
    for (int x = 0; x < kScreenColumns; ++x) {
      const std::size_t at = offset(x, y);
      chars_[at] = kBlankCode.first;
      chars_[at + 1] = kBlankCode.second;
      attrs_[at] = attr::kNormal;
      attrs_[at + 1] = 0;
    }
  }
  ++changes_;
}

void TextScreen::insert_rows(int row, int count) {
  const int end = text_rows();
  if (row < 0 || row >= end || count <= 0) return;
  count = std::min(count, end - row);
  const std::size_t moved = static_cast<std::size_t>(end - row - count) * kRowBytes;
  std::memmove(chars_.data() + offset(0, row + count), chars_.data() + offset(0, row), moved);
  std::memmove(attrs_.data() + offset(0, row + count), attrs_.data() + offset(0, row), moved);
  blank_rows(row, count);
}

void TextScreen::delete_rows(int row, int count) {
  const int end = text_rows();
  if (row < 0 || row >= end || count <= 0) return;
  count = std::min(count, end - row);
  const std::size_t moved = static_cast<std::size_t>(end - row - count) * kRowBytes;
  std::memmove(chars_.data() + offset(0, row), chars_.data() + offset(0, row + count), moved);
  std::memmove(attrs_.data() + offset(0, row), attrs_.data() + offset(0, row + count), moved);
  blank_rows(end - count, count);
}

void TextScreen::draw_function_key_line() {
  const int y = rows() - 1;
  blank_rows(y, 1);
  for (int slot = 0; slot < kKeySlots; ++slot) {
    const int x0 = kKeyFirstColumn + slot * kKeySlotPitch + (slot >= kKeyGroupSize ? kKeyGroupGap : 0);
    const std::string label = " F" + std::to_string(slot + 1);
    for (int i = 0; i < kKeySlotWidth; ++i) {
      const std::uint8_t ch = i < static_cast<int>(label.size()) ? static_cast<std::uint8_t>(label[i]) : 0x20;
      const std::size_t at = offset(x0 + i, y);
      chars_[at] = ch;
      chars_[at + 1] = 0;
      attrs_[at] = attr::kReversed;
    }
  }
}

RowKinds TextScreen::classify_row(int y) const {
  check_cell(0, y);
  RowKinds kinds{};
  int x = 0;
  while (x < kScreenColumns) {
    const CellCode code = code_at(x, y);
    if (code.second == 0) {
      kinds[x++] = CellKind::one_byte;
    } else if (is_full_width_code(code) && x + 1 < kScreenColumns && code_at(x + 1, y) == code) {
      kinds[x++] = CellKind::wide_left;
      kinds[x++] = CellKind::wide_right;
    } else {
      kinds[x++] = CellKind::broken_half;
    }
  }
  return kinds;
}

}  // namespace platform
