#include "platform/terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/box_glyphs.hpp"
#include "platform/image_journal.hpp"
#include "platform/signal_chain.hpp"

namespace platform {
namespace {

constexpr std::string_view kCursorHide = "\x1b[?25l";
constexpr std::string_view kCursorShow = "\x1b[?25h";
constexpr std::string_view kSgrReset = "\x1b[0m";
constexpr std::string_view kClearAll = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kBell = "\a";

std::string cursor_to(int x, int y) {
  return "\x1b[" + std::to_string(y + 1) + ';' + std::to_string(x + 1) + 'H';
}

constexpr int ansi_colour(int machine) {
  return ((machine & attr::kRed) ? 1 : 0) | ((machine & attr::kGreen) ? 2 : 0) |
         ((machine & attr::kBlue) ? 4 : 0);
}

// column: where the vertical line that starts in the cell is drawn (left for every other cell).
std::uint64_t cell_key(CellKind kind, std::uint8_t attribute, CellCode code,
                       BoxColumn column = BoxColumn::left) {
  return static_cast<std::uint64_t>(column) << 32 | static_cast<std::uint64_t>(kind) << 24 |
         static_cast<std::uint64_t>(attribute) << 16 | static_cast<std::uint64_t>(code.first) << 8 |
         code.second;
}

const std::uint64_t kClearedKey = cell_key(CellKind::one_byte, attr::kNormal, kBlankCode);

bool key_shows_blank(std::uint64_t key) {
  const auto kind = static_cast<CellKind>(static_cast<std::uint8_t>(key >> 24));
  const auto attribute = static_cast<std::uint8_t>(key >> 16);
  const CellCode code{static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
  if (attr::reverse(attribute) || attr::underline(attribute)) return false;
  if (!attr::shown(attribute)) return true;
  return kind == CellKind::one_byte && (code == kBlankCode || is_control_code(code));
}

struct DrawnText {
  std::string text;
  bool ascii = true;  // one ASCII byte per cell: the terminal cannot take it as wide
};

DrawnText drawn_text(CellCode code, CellKind kind, std::uint8_t attribute) {
  const int cells = kind == CellKind::wide_left ? 2 : 1;
  if (!attr::shown(attribute)) return {std::string(static_cast<std::size_t>(cells), ' '), true};
  if (kind == CellKind::one_byte && is_control_code(code)) return {" ", true};
  std::string text = character_utf8(code, kind);
  const bool ascii = cells == 1 && text.size() == 1 && static_cast<std::uint8_t>(text[0]) >= 0x20 &&
                     static_cast<std::uint8_t>(text[0]) < 0x7F;
  return {std::move(text), ascii};
}

// The box character drawn from the cell (x, y), or nullptr: a shown character of two cells.
const BoxJoin* drawn_box(const TextScreen& screen, CellKind kind, int x, int y) {
  if (kind != CellKind::wide_left || !attr::shown(screen.attribute_at(x, y))) return nullptr;
  return box_join(sjis_of(screen.code_at(x, y)));
}

// Draws the cells of a screen that differ from what the terminal shows (shown, one key per
// cell, updated as cells are drawn), row by row; the bytes end with SGR at its default.
class CellPainter {
 public:
  CellPainter(const TextScreen& screen, std::span<std::uint64_t> shown) : screen_(screen), shown_(shown) {
    // A vertical line is drawn in a column that the rows above and below it set.
    for (int y = 0; y < screen.rows(); ++y) kinds_[static_cast<std::size_t>(y)] = screen.classify_row(y);
  }

  std::string paint() {
    for (int y = 0; y < screen_.rows(); ++y) paint_row(y);
    if (sgr_ != default_sgr_) body_ += kSgrReset;
    return std::move(body_);
  }

 private:
  void paint_row(int y) {
    terminal_column_ = -1;
    redraw_next_ = false;
    const RowKinds& kinds = kinds_[static_cast<std::size_t>(y)];
    for (int x = 0; x < kScreenColumns;) {
      const int cells = kinds[x] == CellKind::wide_left ? 2 : 1;
      paint_cell(kinds, x, y, cells);
      x += cells;
    }
  }

  // Draws the character at (x, y) when it changed, or when the glyph before it may have
  // covered it.
  void paint_cell(const RowKinds& kinds, int x, int y, int cells) {
    const BoxJoin* box = drawn_box(screen_, kinds[x], x, y);
    const BoxColumn column = box != nullptr && box->shape == BoxJoin::Shape::vertical
                                 ? vertical_column(screen_, kinds_, x, y)
                                 : BoxColumn::left;
    const bool covered = std::exchange(redraw_next_, false);
    const bool changed = note_shown(kinds, x, y, cells, column);
    if (!changed && !covered) return;
    const std::uint8_t attribute = screen_.attribute_at(x, y);
    select_sgr(sgr_for(attribute));
    if (box != nullptr) {
      draw_box(*box, column, x, y);
    } else {
      draw_text(drawn_text(screen_.code_at(x, y), kinds[x], attribute), x, y, cells);
    }
  }

  // Notes what the character's cells show now; true when any of them changed.
  bool note_shown(const RowKinds& kinds, int x, int y, int cells, BoxColumn column) {
    bool changed = false;
    for (int i = 0; i < cells; ++i) {
      const std::uint64_t key = cell_key(kinds[x + i], screen_.attribute_at(x + i, y),
                                         screen_.code_at(x + i, y), i == 0 ? column : BoxColumn::left);
      std::uint64_t& shown = shown_[static_cast<std::size_t>(y * kScreenColumns + x + i)];
      if (shown != key) changed = true;
      shown = key;
    }
    return changed;
  }

  void select_sgr(const std::string& sgr) {
    if (sgr == sgr_) return;
    body_ += sgr;
    sgr_ = sgr;
  }

  void draw_box(const BoxJoin& box, BoxColumn column, int x, int y) {
    // The right column first: a terminal that takes box drawing as wide then shows the left
    // glyph over both columns. Either way the next cell is drawn again.
    const GlyphPair pair = glyph_pair(box, column);
    body_ += cursor_to(x + 1, y);
    body_ += pair.right;
    body_ += cursor_to(x, y);
    body_ += pair.left;
    terminal_column_ = -1;
    redraw_next_ = true;
  }

  void draw_text(const DrawnText& drawn, int x, int y, int cells) {
    if (drawn.ascii) {
      if (terminal_column_ != x) body_ += cursor_to(x, y);
      body_ += drawn.text;
      terminal_column_ = x + cells;
      return;
    }
    // Not ASCII: a full-width glyph goes over two blanks; after a one-cell glyph, which the
    // terminal may take as wide, the next cell is drawn again.
    body_ += cursor_to(x, y);
    if (cells == 2) {
      body_ += "  ";
      body_ += cursor_to(x, y);
    }
    body_ += drawn.text;
    terminal_column_ = -1;
    redraw_next_ = cells == 1;
  }

  const TextScreen& screen_;
  std::span<std::uint64_t> shown_;
  ScreenKinds kinds_{};
  const std::string default_sgr_ = sgr_for(attr::kNormal);
  std::string sgr_ = default_sgr_;  // the SGR the terminal is in
  std::string body_;
  int terminal_column_ = -1;  // where the terminal's cursor is on this row; -1 not known
  bool redraw_next_ = false;  // the next cell is drawn even when it did not change
};

// The state the signal handlers restore. Process-wide because a signal handler can reach
// nothing else; it belongs to the one Terminal that exists at a time. The last four are the
// program's own crashes: the terminal is put back before the default action dumps the core.
constexpr std::array<int, 8> kRestoreSignals = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                                SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

struct RestoreHook {
  volatile std::sig_atomic_t armed = 0;
  int fd = -1;
  termios saved{};
  // The 1-based terminal row the cursor is left on before CR LF; 0 for the top left.
  volatile std::sig_atomic_t leave_row = 0;
  SignalChain<kRestoreSignals.size()> chain{kRestoreSignals};
};

RestoreHook g_restore;
std::atomic<bool> g_terminal_open{false};

// Set by the SIGWINCH handler, taken by the next render.
volatile std::sig_atomic_t g_resized = 0;
struct sigaction g_previous_winch {};

extern "C" void note_resize(int) { g_resized = 1; }

// Async-signal-safe: only write, tcsetattr, signal and raise, and the commit of the image
// journals (which waits, and has the signal raised again, while one is being changed).
extern "C" void restore_and_reraise(int signal_number) {
  const int saved_errno = errno;
  const bool ends_the_run = signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP;
  if (ends_the_run && !commit_journals_on_signal(signal_number)) {
    errno = saved_errno;
    return;
  }
  if (g_restore.armed) {
    char buffer[48];
    std::size_t n = 0;
    auto append = [&](std::string_view s) {
      for (char c : s) buffer[n++] = c;
    };
    append(kSgrReset);
    append(kCursorShow);
    const int row = g_restore.leave_row;
    if (row > 0) {
      append("\x1b[");
      char digits[8];
      int count = 0;
      for (int v = row; v > 0 && count < 8; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
      while (count > 0) buffer[n++] = digits[--count];
      append(";1H\r\n");
    } else {
      append("\x1b[H");
    }
    const ssize_t written = ::write(g_restore.fd, buffer, n);
    (void)written;  // nothing more can be done for the terminal from here
    ::tcsetattr(g_restore.fd, TCSANOW, &g_restore.saved);
    g_restore.armed = 0;
  }
  std::signal(signal_number, SIG_DFL);
  errno = saved_errno;
  // Delivered, with the default action, when this handler returns; a fault that the
  // processor raises again on return meets the default action just the same.
  std::raise(signal_number);
}

std::string small_terminal_notice(TerminalSize size) {
  return std::string(program_invocation_short_name) + " needs a terminal of at least " +
         std::to_string(kScreenColumns) + "x" + std::to_string(kScreenRows) + "; this one is " +
         std::to_string(size.columns) + "x" + std::to_string(size.rows);
}

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

termios raw_modes(const termios& saved) {
  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace

std::string sgr_for(std::uint8_t attribute) {
  std::string sgr = "\x1b[0";
  const int colour = attr::colour(attribute);
  if (colour != attr::kWhite) sgr += ";3" + std::to_string(ansi_colour(colour));
  if (attr::reverse(attribute)) sgr += ";7";
  if (attr::underline(attribute)) sgr += ";4";
  if (attr::blink(attribute)) sgr += ";5";
  sgr += 'm';
  return sgr;
}

std::string ScreenPainter::paint(const TextScreen& screen) {
  std::string body = start_frame(screen.rows());
  body += CellPainter(screen, shown_).paint();
  return with_cursor(screen.cursor(), body);
}

std::string ScreenPainter::start_frame(int rows) {
  if (valid_ && rows_ == rows) return {};
  shown_.fill(kClearedKey);
  valid_ = true;
  rows_ = rows;
  cursor_.reset();
  return std::string(kClearAll);
}

std::string ScreenPainter::with_cursor(const Cursor& cursor, std::string_view body) {
  std::string out;
  const bool drew = !body.empty();
  if (drew && cursor_visible_ != false) {
    out += kCursorHide;
    cursor_visible_ = false;
  }
  out += body;
  if (drew || !cursor_ || cursor_->x != cursor.x || cursor_->y != cursor.y) {
    out += cursor_to(cursor.x, cursor.y);
    cursor_ = cursor;
  }
  if (cursor.visible && cursor_visible_ != true) {
    out += kCursorShow;
    cursor_visible_ = true;
  } else if (!cursor.visible && cursor_visible_ != false) {
    out += kCursorHide;
    cursor_visible_ = false;
  }
  return out;
}

std::optional<int> ScreenPainter::last_content_row() const {
  if (!valid_) return std::nullopt;
  for (int y = rows_ - 1; y >= 0; --y) {
    for (int x = 0; x < kScreenColumns; ++x) {
      if (!key_shows_blank(shown_[static_cast<std::size_t>(y * kScreenColumns + x)])) return y;
    }
  }
  return std::nullopt;
}

Terminal::Terminal(int output_fd, int input_fd) : output_fd_(output_fd), input_fd_(input_fd) {
  if (g_terminal_open.exchange(true)) throw std::logic_error("a terminal is already open");
  termios saved{};
  if (::tcgetattr(output_fd_, &saved) != 0) {
    g_terminal_open = false;
    throw_errno("reading the terminal's modes");
  }
  const termios raw = raw_modes(saved);
  if (::tcsetattr(output_fd_, TCSADRAIN, &raw) != 0) {
    g_terminal_open = false;
    throw_errno("setting the terminal's raw mode");
  }
  g_restore.fd = output_fd_;
  g_restore.saved = saved;
  g_restore.leave_row = 0;
  g_restore.armed = 1;

  g_restore.chain.install(restore_and_reraise);

  struct sigaction winch {};
  winch.sa_handler = note_resize;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = SA_RESTART;
  g_resized = 0;
  if (::sigaction(SIGWINCH, &winch, &g_previous_winch) != 0) {
    ::tcsetattr(output_fd_, TCSADRAIN, &g_restore.saved);
    release_signals();
    throw_errno("watching the terminal's size");
  }
  size_ = query_size();
}

void Terminal::release_signals() {
  g_restore.armed = 0;
  g_restore.chain.release();
  g_terminal_open = false;
}

TerminalSize Terminal::query_size() const {
  winsize size{};
  if (::ioctl(output_fd_, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

bool Terminal::too_small() const {
  // A terminal that reports no size (0 x 0, as a bare pseudo-terminal does) is taken as big enough.
  if (size_.columns == 0 && size_.rows == 0) return false;
  return size_.columns < kScreenColumns || size_.rows < kScreenRows;
}

Terminal::~Terminal() {
  try {
    if (!suspended_) write_all(leave_sequence());
  } catch (const std::system_error&) {
    // The terminal cannot be written; its modes are still put back below.
  }
  ::tcsetattr(output_fd_, TCSADRAIN, &g_restore.saved);
  ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
  release_signals();
}

std::string Terminal::leave_sequence() const {
  std::string out(kSgrReset);
  if (notice_shown_) {
    out += cursor_to(0, notice_last_row());
    out += "\r\n";
  } else if (const auto row = painter_.last_content_row()) {
    out += cursor_to(0, *row);
    out += "\r\n";
  } else {
    out += cursor_to(0, 0);
  }
  out += kCursorShow;
  return out;
}

void Terminal::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(output_fd_, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The open file may be shared with a non-blocking keyboard side: wait until it drains.
      pollfd ready{output_fd_, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) throw_errno("waiting for the terminal");
      continue;
    }
    throw_errno("writing to the terminal");
  }
}

int Terminal::notice_last_row() const {
  const int columns = size_.columns > 0 ? size_.columns : kScreenColumns;
  const int length = static_cast<int>(small_terminal_notice(size_).size());
  return (length - 1) / columns;
}

void Terminal::render(const TextScreen& screen) {
  if (suspended_) return;
  if (g_resized) {
    g_resized = 0;
    const TerminalSize now = query_size();
    if (now.columns != size_.columns || now.rows != size_.rows || notice_shown_) {
      size_ = now;
      notice_shown_ = false;
      painter_.invalidate();
      last_screen_ = nullptr;
    }
  }
  if (too_small()) {
    if (notice_shown_) return;
    // The screen cannot be drawn here without wrapping into a mess: say so instead, and draw
    // it again once the terminal is big enough.
    write_all(std::string(kClearAll) + std::string(kCursorHide) + small_terminal_notice(size_));
    notice_shown_ = true;
    painter_.invalidate();
    last_screen_ = nullptr;
    g_restore.leave_row = notice_last_row() + 1;
    return;
  }
  if (&screen == last_screen_ && screen.change_count() == last_change_count_) return;
  const std::string bytes = painter_.paint(screen);
  last_screen_ = &screen;
  last_change_count_ = screen.change_count();
  write_all(bytes);
  const auto row = painter_.last_content_row();
  g_restore.leave_row = row ? *row + 1 : 0;
}

void Terminal::bell() { write_all(kBell); }

void Terminal::suspend() {
  if (suspended_) return;
  write_all(leave_sequence());
  g_restore.armed = 0;
  if (::tcsetattr(output_fd_, TCSADRAIN, &g_restore.saved) != 0)
    throw_errno("restoring the terminal's modes");
  suspended_ = true;
}

void Terminal::resume(const TextScreen& screen) {
  if (!suspended_) return;
  const termios raw = raw_modes(g_restore.saved);
  if (::tcsetattr(output_fd_, TCSADRAIN, &raw) != 0) throw_errno("setting the terminal's raw mode");
  g_restore.armed = 1;
  suspended_ = false;
  g_resized = 1;  // the child may have seen the terminal change size
  notice_shown_ = false;
  painter_.invalidate();
  last_screen_ = nullptr;
  render(screen);
}

}  // namespace platform
