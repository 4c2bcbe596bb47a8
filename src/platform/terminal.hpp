// The host terminal that shows the machine's text screen, when standard output is one.
//
// The screen is drawn at the terminal's top left, one terminal column per cell, in UTF-8.
// Every run of cells is placed by explicit cursor positioning, and so is every glyph that is
// not ASCII, so that a character whose width the terminal guesses differently (East Asian
// ambiguous width) cannot shift the rest of its row:
// - a full-width character is drawn as two blanks, then the glyph over them, so both columns
//   are right whether the terminal takes the glyph as one column or two;
// - after a one-cell glyph that is not ASCII (half-width katakana, the replacement mark) the
//   next cell is drawn again, repairing it should the terminal have taken the glyph as wide;
// - a box or rule character is drawn as the two one-column glyphs that join its neighbours
//   (box_glyphs.hpp), each placed on its own column, the right one first; the next cell is
//   drawn again. So boxes and rules are unbroken lines, and a vertical line lines up with
//   the corners above and below it.
// Control bytes, 0x00 and cells whose shown bit is clear draw as blanks; a broken half of a
// full-width character, or a code without a Unicode form, draws as U+FFFD.
// Attributes become SGR: the colour as the foreground (white, the machine's normal colour,
// is the terminal's default foreground, so screens read on light and dark terminals alike),
// reverse, underline and blink.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_screen.hpp"

namespace platform {

// Turns a screen into the bytes that bring the terminal up to date with it, remembering
// what the terminal shows so that only changed cells are drawn again. Pure: no host calls.
class ScreenPainter {
 public:
  // The next paint starts from a cleared terminal and draws everything.
  void invalidate() { valid_ = false; }

  // The bytes to write. Empty when the terminal already shows the screen. The terminal's
  // cursor is hidden while cells are drawn; the bytes end with the cursor on the emulated
  // cursor (shown if that is visible) and SGR at its default.
  std::string paint(const TextScreen& screen);

  // The lowest terminal row (0-based) that shows anything but blanks; nullopt when none.
  std::optional<int> last_content_row() const;

 private:
  // Clears the terminal first when it shows nothing known or the screen's row count changed:
  // the bytes for that, or none.
  std::string start_frame(int rows);
  // The bytes of a paint: the cursor hidden while body draws, then put on the emulated
  // cursor and shown or hidden as that is.
  std::string with_cursor(const Cursor& cursor, std::string_view body);

  // What a terminal cell shows: kind, attribute, code, and where a box vertical line that
  // starts in it is drawn.
  using CellKey = std::uint64_t;
  std::array<CellKey, kScreenColumns * kScreenRows> shown_{};
  bool valid_ = false;
  int rows_ = 0;
  std::optional<bool> cursor_visible_;  // on the terminal; nullopt when not known
  std::optional<Cursor> cursor_;        // where the terminal's cursor was left
};

// The SGR sequence that selects an attribute, from the default state ("\x1b[0m" first).
std::string sgr_for(std::uint8_t attribute);

// The host terminal's size in character cells; 0 x 0 when the terminal does not say.
struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

class Terminal {
 public:
  // Takes over the terminal on output_fd: raw mode (VMIN 1, VTIME 0: a read waits for one
  // byte, so poll before reading), and handlers for SIGINT, SIGTERM, SIGHUP, SIGQUIT and the
  // crashes SIGSEGV, SIGABRT, SIGBUS, SIGFPE (those not ignored) that restore the terminal and
  // then end the process by the signal's default action. A SIGWINCH handler notes a change
  // of the terminal's size for the next render. input_fd is where keys arrive (-1: none); the terminal never
  // reads it. Only one Terminal exists at a time (std::logic_error otherwise). The fds stay the caller's.
  Terminal(int output_fd, int input_fd);
  // Leaves the terminal as it was found: modes, SGR reset, cursor shown, and the cursor on
  // the row below the last row of the screen that shows anything, so that the final screen
  // stays readable above whatever comes next.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int input_fd() const { return input_fd_; }

  // Brings the terminal up to date with the screen. Draws nothing while suspended. On a
  // terminal smaller than the screen (80 x 25) it shows, once, a notice that says so instead
  // of the screen; after a resize (SIGWINCH) it draws the whole screen again, or the notice.
  // Throws std::system_error when the terminal cannot be written.
  void render(const TextScreen& screen);
  TerminalSize size() const { return size_; }
  // The next render draws everything (after something else wrote to the terminal).
  void invalidate() { painter_.invalidate(); }
  void bell();

  // Around a child program: suspend gives the terminal back in its own modes with the
  // cursor shown below the screen; resume takes it again and redraws the whole screen.
  void suspend();
  void resume(const TextScreen& screen);

 private:
  void write_all(std::string_view bytes);
  std::string leave_sequence() const;
  void release_signals();
  TerminalSize query_size() const;
  bool too_small() const;
  int notice_last_row() const;  // 0-based terminal row of the notice's last character

  int output_fd_;
  int input_fd_;
  bool suspended_ = false;
  TerminalSize size_;
  bool notice_shown_ = false;
  ScreenPainter painter_;
  const TextScreen* last_screen_ = nullptr;
  std::uint64_t last_change_count_ = 0;
};

}  // namespace platform
