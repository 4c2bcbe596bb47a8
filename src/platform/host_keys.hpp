// Decoding of what the host terminal sends (in raw mode) into the machine's key presses.
//
//   arrows (ESC [ A..D, ESC O A..D)   ↑ ↓ → ←        ESC [ 2 ~  INS       ESC [ 3 ~  DEL
//   Page Down (ESC [ 6 ~)             ROLL UP         Page Up (ESC [ 5 ~)  ROLL DOWN
//   F11 (ESC [ 23 ~)                  the machine's drive menu
//   F12 (ESC [ 24 ~), Pause (ESC [ P) STOP
//   ESC alone                         ESC, once no byte follows within kLoneEscapeTimeout
//   0x7F, 0x08                        BS 0x08
//   0x0D, 0x0A, keypad ESC O M        Return 0x0D (an 0x0A that follows an 0x0D within
//                                     kLoneEscapeTimeout is the same Enter, as piped CR LF)
//   0x03                              CTRL+C
//   other bytes below 0x80            themselves (Tab and the other control bytes included)
//   UTF-8                             the Shift-JIS form: a full-width character as its two
//                                     bytes, half-width katakana as one; none: dropped
// Modifier parameters (ESC [ 1 ; 5 A) do not change the key. Other escape sequences are
// swallowed whole; only the first kMaxSequenceBytes parameter bytes of one are kept, so a
// longer one costs no memory and counts as unknown.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_script.hpp"

namespace platform {

class HostKeyDecoder {
 public:
  static constexpr std::chrono::milliseconds kLoneEscapeTimeout{50};
  // Bytes after ESC [ (parameters and intermediates) before a sequence is given up.
  static constexpr std::size_t kMaxSequenceBytes = 32;

  // The key presses completed by these bytes, in order.
  std::vector<KeyPress> feed(std::string_view bytes);

  // For the reader to call when no byte has come for kLoneEscapeTimeout while pending():
  // a lone ESC becomes the Escape key; any other unfinished sequence or character is dropped.
  std::vector<KeyPress> expire();

  // Whether the meaning of bytes already fed depends on what comes next (an unfinished
  // sequence or character, or a CR that a LF may follow).
  bool pending() const { return state_ != State::ground || after_cr_; }

 private:
  enum class State : std::uint8_t { ground, escape, csi, csi_linux_function, ss3, utf8 };

  void ground(std::uint8_t b, std::vector<KeyPress>& out);
  void csi(std::uint8_t b, std::vector<KeyPress>& out);
  void finish_csi(std::uint8_t final_byte, std::vector<KeyPress>& out);
  void ss3(std::uint8_t b, std::vector<KeyPress>& out);
  void utf8(std::uint8_t b, std::vector<KeyPress>& out);

  State state_ = State::ground;
  std::string held_;       // csi, ss3: parameter bytes; utf8: the character so far
  bool overlong_ = false;  // csi, ss3: more parameter bytes came than held_ keeps
  std::size_t utf8_length_ = 0;
  bool after_cr_ = false;  // the previous byte was 0x0D
};

}  // namespace platform
