// Shift-JIS, the machine's character code, and its meeting points with the host's UTF-8.
//
// A byte 0x81..0x9F or 0xE0..0xFC is a lead byte: with the byte after it, it forms one
// full-width character of two screen cells. Every other byte (ASCII, half-width katakana
// 0xA1..0xDF) is a character of one cell. Conversion uses the host's CP932 table, plus the
// machine's own box and rule characters (lead byte 0x86), which CP932 does not have.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::sjis {

constexpr bool is_lead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
constexpr bool is_lead(char c) { return is_lead(static_cast<std::uint8_t>(c)); }
// A byte that can follow a lead byte as the second byte of its character.
constexpr bool is_trail(std::uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// Whole-text conversions; nullopt when any character has no counterpart. Host file names and
// key input use these, so a name that does not convert is never half-converted.
std::optional<std::string> to_utf8(std::string_view sjis);
std::optional<std::string> from_utf8(std::string_view utf8);

// Conversion for text that the machine produced and a person reads (screens, snapshots):
// never fails; a byte or pair without a counterpart becomes U+FFFD.
std::string to_utf8_lossy(std::string_view sjis);

// One character for display: its UTF-8 form and the cells it takes on the machine (1 or 2).
struct Glyph {
  std::string utf8;
  int cells = 1;
};
Glyph glyph(std::uint8_t lead, std::uint8_t trail);  // trail ignored for a one-byte character

// The machine's box and rule characters: lead 0x86, trail 0xA2..0xBD, shown as Unicode
// box drawing. nullptr when the pair is not one of them.
const char* box_character(std::uint8_t lead, std::uint8_t trail);

// The standard arithmetic conversion between a Shift-JIS pair and its JIS X 0208 code
// (row + 0x20 in the high byte, cell + 0x20 in the low byte). Text video memory stores the
// JIS code less 0x2000.
std::uint16_t to_jis(std::uint8_t lead, std::uint8_t trail);
std::uint16_t from_jis(std::uint16_t jis);  // lead * 256 + trail

}  // namespace platform::sjis
