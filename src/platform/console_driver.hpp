// The machine's console driver: every byte written to the console passes here, is logged
// raw, and is interpreted into the text screen.
//
// What the bytes do:
// - 0x20..0xFF other than lead bytes, and 0x00: one character in one cell, with the current
//   attribute. (0x00 is what plain-mode input fields write into empty cells: it takes its
//   cell and shows as a blank.) A lead byte and the byte after it (which may arrive in a later
//   write) are one full-width character of two cells; one that would start on the last column
//   goes to the next row first. A lead byte followed by a byte that cannot be a trail
//   (below 0x40, or 0x7F) is shown as one replacement cell and the other byte is then
//   taken on its own.
// - Wrapping: a character that fills the last column leaves the cursor on that column with
//   a wrap pending; the next character goes to column 0 of the next row (scrolling the text
//   area when that row is past its end). CR, LF, BS, TAB, 0x0C and the sequences that move
//   the cursor, erase or change modes clear the pending wrap (attributes, cursor save, BEL and
//   swallowed bytes keep it), so a full row followed by CR LF gives no empty row, and filling
//   the bottom-right cell does not scroll.
// - CR column 0; LF one row down, the text area scrolling up at its last row; BS one cell
//   left (stops at column 0); 0x0C one cell right (stops at the last column); TAB (0x09) to
//   the next column that is a multiple of 8, writing nothing (from column 72 on it stops at
//   the last column: a tab never goes to the next row); BEL rings the bell hook; other
//   control bytes have no effect.
// - ESC [ sequences (P is a decimal parameter; missing or 0 counts as 1 for movements):
//     A B C D   cursor up, down, right, left by P, stopping at the text area's edges
//     H f       row;column, 1-based, clamped to the text area
//     J         0 cursor to end of text area, 1 start to cursor, 2 whole text area + home
//     K         0 cursor to end of row, 1 start of row to cursor, 2 whole row
//     L M       insert / delete P rows at the cursor row (the cursor goes to column 0)
//     m         attributes, each parameter in turn (none means 0):
//                 0 normal (0xE1); 1 and 22 leave the byte as it is (it has no intensity
//                 bit); 4 underline; 5 blink; 7 reverse; 8 not shown; 30..37 colour
//                 (black, red, green, yellow, blue, magenta, cyan, white); 40..47 the same
//                 colour and reverse; anything else is passed over
//     s u       save / restore the cursor position (restore clamps to the text area)
//     >1h >1l   function-key line hidden / shown
//     >3h >3l >3n  20-line, 25-line, 20-line high-resolution mode
//     >5h >5l   cursor hidden / shown
//   Erased cells are blanks with the normal attribute. Any other sequence (other finals,
//   other private markers, intermediate bytes, parameters out of place) is swallowed whole.
//   A sequence is given up when a control byte or a byte above 0x7F interrupts it (that byte
//   is then taken on its own; ESC starts a new sequence), or when it grows past
//   kMaxSequenceBytes (the bytes after that are taken as text). ESC followed by a byte
//   0x30..0x7E other than '[' (with any intermediates 0x20..0x2F between) is swallowed too;
//   ESC followed by a control byte or a byte above 0x7E is dropped and that byte taken.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/text_screen.hpp"

namespace platform {

// What a child on the same machine continues with, and hands back: the current attribute,
// the position that ESC [ s saved, and whether a wrap is pending at the cursor. A sequence or
// a lead byte that has not been completed is not part of it.
struct ConsoleState {
  std::uint8_t attribute = attr::kNormal;
  int saved_x = 0;
  int saved_y = 0;
  bool wrap_pending = false;
  bool operator==(const ConsoleState&) const = default;
};

class ConsoleDriver {
 public:
  using LogSink = std::function<void(std::string_view)>;
  using BellHook = std::function<void()>;

  static constexpr int kMaxSequenceBytes = 64;  // bytes after ESC, final included
  static constexpr int kMaxParameters = 16;
  static constexpr int kMaxParameterValue = 9999;  // larger values saturate

  explicit ConsoleDriver(TextScreen& screen);

  // The log receives every byte before it is interpreted, in order.
  void set_log(LogSink sink) { log_ = std::move(sink); }
  void set_bell(BellHook hook) { bell_ = std::move(hook); }

  void write(std::uint8_t b);
  void write(std::string_view bytes);

  std::uint8_t attribute() const { return attribute_; }

  ConsoleState state() const { return {attribute_, saved_x_, saved_y_, wrap_pending_}; }
  void adopt_state(const ConsoleState& state);

 private:
  enum class State : std::uint8_t { text, trail, escape, escape_intermediate, csi };

  void interpret(std::uint8_t b);
  // A byte inside a two-byte character or an escape sequence; false when, the sequence
  // ended, it is to be taken on its own.
  bool sequence_byte(std::uint8_t b);
  // A control byte, carried out; false for any other byte.
  bool control_byte(std::uint8_t b);
  void put_character(CellCode code, int cells);
  void take_pending_wrap();
  void line_feed();
  void csi_byte(std::uint8_t b);
  void run_csi(std::uint8_t final_byte);
  void run_private(std::uint8_t final_byte);
  void set_attributes();
  int parameter(int index, int missing) const;
  int count_parameter() const;  // the first parameter, at least 1
  void erase_display(int mode);
  void erase_line(int mode);

  TextScreen& screen_;
  LogSink log_;
  BellHook bell_;
  State state_ = State::text;
  std::uint8_t lead_ = 0;
  std::uint8_t attribute_ = attr::kNormal;
  bool wrap_pending_ = false;
  int saved_x_ = 0;
  int saved_y_ = 0;

  // The sequence being read after ESC [.
  int sequence_bytes_ = 0;
  bool private_marker_ = false;                   // '>' right after ESC [
  bool malformed_ = false;                        // anything that makes the sequence unknown
  int parameter_count_ = 0;                       // parameters begun so far
  std::array<int, kMaxParameters> parameters_{};  // -1: given empty
};

}  // namespace platform
