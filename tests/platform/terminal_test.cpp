#include "platform/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/console_driver.hpp"
#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr std::string_view kHide = "\x1b[?25l";
constexpr std::string_view kShow = "\x1b[?25h";
constexpr std::string_view kClear = "\x1b[0m\x1b[H\x1b[2J";

std::string s(std::string_view v) { return std::string(v); }

// A screen already drawn once, so that the next paint shows only what changes.
struct Painted {
  TextScreen screen{false};
  ScreenPainter painter;
  Painted() { painter.paint(screen); }
};

TEST(ScreenPainterTest, FirstPaintClearsThenNothingUntilAChange) {
  TextScreen screen(false);
  ScreenPainter painter;
  EXPECT_EQ(painter.paint(screen), s(kHide) + s(kClear) + "\x1b[1;1H" + s(kShow));
  EXPECT_EQ(painter.paint(screen), "");
  EXPECT_EQ(painter.last_content_row(), std::nullopt);
}

TEST(ScreenPainterTest, DrawsOnlyChangedCellsEachRunPositioned) {
  Painted p;
  p.screen.put(0, 0, one_byte_code('A'), attr::kNormal);
  p.screen.put(1, 0, one_byte_code('B'), attr::kNormal);
  p.screen.put(5, 0, one_byte_code('C'), attr::kNormal);
  p.screen.put(4, 2, one_byte_code('X'), attr::kNormal);
  EXPECT_EQ(p.painter.paint(p.screen), s(kHide) + "\x1b[1;1HAB\x1b[1;6HC\x1b[3;5HX\x1b[1;1H" + s(kShow));
  EXPECT_EQ(p.painter.last_content_row(), 2);

  p.screen.put(1, 0, one_byte_code('b'), attr::kNormal);
  EXPECT_EQ(p.painter.paint(p.screen), s(kHide) + "\x1b[1;2Hb\x1b[1;1H" + s(kShow));
}

TEST(ScreenPainterTest, FullWidthGlyphIsPlacedOverTwoBlanks) {
  Painted p;
  ConsoleDriver driver(p.screen);
  driver.write(
      "\x1b[1;3H\x82\xa0"
      "C\x88\x9f");
  EXPECT_EQ(p.painter.paint(p.screen), s(kHide) +
                                           "\x1b[1;3H  \x1b[1;3H\xE3\x81\x82"  // あ
                                           "\x1b[1;5HC"
                                           "\x1b[1;6H  \x1b[1;6H\xE4\xBA\x9C"  // 亜
                                           "\x1b[1;8H" +
                                           s(kShow));
}

// What a terminal that takes every character as one column shows after the painter's bytes:
// cursor positioning and clearing are followed, SGR and cursor modes are passed over.
class NarrowTerminal {
 public:
  NarrowTerminal() { clear(); }

  void feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        control(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
        continue;
      }
      const auto lead = static_cast<unsigned char>(bytes[i]);
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      if (x_ < kScreenColumns && y_ < kScreenRows) cells_[y_][x_] = std::string(bytes.substr(i, length));
      ++x_;
      i += length;
    }
  }

  // Row y as shown, trailing blanks trimmed.
  std::string row(int y) const {
    std::string out;
    for (const auto& cell : cells_[y]) out += cell;
    return out.substr(0, out.find_last_not_of(' ') + 1);
  }

 private:
  void control(std::string_view parameters, char final_byte) {
    if (final_byte == 'J') clear();
    if (final_byte != 'H') return;
    const std::size_t semicolon = parameters.find(';');
    y_ =
        semicolon == std::string_view::npos ? 0 : std::stoi(std::string(parameters.substr(0, semicolon))) - 1;
    x_ = semicolon == std::string_view::npos ? 0
                                             : std::stoi(std::string(parameters.substr(semicolon + 1))) - 1;
  }
  void clear() {
    for (auto& r : cells_) r.fill(" ");
  }

  std::array<std::array<std::string, kScreenColumns>, kScreenRows> cells_;
  int x_ = 0;
  int y_ = 0;
};

TEST(ScreenPainterTest, BoxCharacterIsTwoGlyphsEachOnItsColumnTheRightOneFirst) {
  Painted p;
  ConsoleDriver driver(p.screen);
  driver.write("\x86\xb1\x86\xa3");  // ┌ ─
  EXPECT_EQ(p.painter.paint(p.screen), s(kHide) +
                                           "\x1b[1;2H─\x1b[1;1H┌"
                                           "\x1b[1;4H─\x1b[1;3H─"
                                           "\x1b[1;5H "  // the cell after a box character is drawn again
                                           "\x1b[1;5H" +
                                           s(kShow));
}

// Boxes of the machine's own characters and of CP932's, the second with tees and a cross:
// every line is unbroken, and each vertical line is in the column of the corners and tees
// above and below it.
TEST(ScreenPainterTest, BoxesAreDrawnAsUnbrokenLines) {
  Painted p;
  ConsoleDriver driver(p.screen);
  driver.write(
      "\x86\xb1\x86\xa3\x86\xa3\x86\xb5\r\n"
      "\x86\xa5    \x86\xa5\r\n"
      "\x86\xb9\x86\xa3\x86\xa3\x86\xbd\r\n");
  const char* const cp932_box[] = {"┌─┬─┐", "│  │  │", "├─┼─┤", "│  │  │", "└─┴─┘"};
  for (const char* row : cp932_box) driver.write(sjis::from_utf8(row).value() + "\r\n");
  NarrowTerminal terminal;
  terminal.feed(p.painter.paint(p.screen));
  const char* const shown[] = {"┌──────┐",   "│      │",   "└──────┘",   "┌───┬────┐",
                               "│   │    │", "├───┼────┤", "│   │    │", "└───┴────┘"};
  for (int y = 0; y < 8; ++y) EXPECT_EQ(terminal.row(y), shown[y]) << "row " << y;
  // The text of the screen keeps one character for the two cells.
  EXPECT_EQ(character_utf8(p.screen.code_at(0, 1), CellKind::wide_left), "│");
}

// A vertical line drawn before the corner that decides its column moves when the corner comes.
TEST(ScreenPainterTest, VerticalLineIsDrawnAgainWhenACornerDecidesItsColumn) {
  Painted p;
  ConsoleDriver driver(p.screen);
  NarrowTerminal terminal;
  driver.write("\x1b[1;3H\x86\xa5");  // │ with nothing below
  terminal.feed(p.painter.paint(p.screen));
  EXPECT_EQ(terminal.row(0), "  │");
  driver.write("\r\n\x86\xa3\x86\xbd");  // ─ ┘, the corner under it
  terminal.feed(p.painter.paint(p.screen));
  EXPECT_EQ(terminal.row(0), "   │");
  EXPECT_EQ(terminal.row(1), "───┘");
  EXPECT_EQ(p.painter.paint(p.screen), "");
}

TEST(ScreenPainterTest, CellAfterANarrowNonAsciiGlyphIsRedrawn) {
  Painted p;
  p.screen.put(0, 0, one_byte_code(0xB1), attr::kNormal);
  p.screen.put(1, 0, one_byte_code('B'), attr::kNormal);
  p.painter.paint(p.screen);
  p.screen.put(0, 0, one_byte_code(0xB2), attr::kNormal);
  EXPECT_EQ(p.painter.paint(p.screen), s(kHide) + "\x1b[1;1H\xEF\xBD\xB2\x1b[1;2HB\x1b[1;1H" + s(kShow));
}

TEST(ScreenPainterTest, NeverSendsRawCellBytes) {
  Painted p;
  p.screen.put(0, 0, full_width_code(0x82, 0xA0), attr::kNormal);  // half of a character
  p.screen.put(1, 0, one_byte_code(0x01), attr::kNormal);
  p.screen.put(2, 0, one_byte_code(0x00), attr::kNormal);
  p.screen.put(3, 0, one_byte_code(0x1B), attr::kNormal);
  p.screen.put(4, 0, one_byte_code(0x82), attr::kNormal);  // a lone lead byte
  p.screen.put(5, 0, one_byte_code('S'), 0xE0);            // not shown
  const std::string out = p.painter.paint(p.screen);
  EXPECT_EQ(out, s(kHide) + "\x1b[1;1H\uFFFD\x1b[1;2H   \x1b[1;5H\uFFFD\x1b[1;6H \x1b[1;1H" + s(kShow));
}

TEST(ScreenPainterTest, AttributesBecomeSgrAndAreResetAfterwards) {
  Painted p;
  p.screen.put(0, 0, one_byte_code('R'), attr::kReversed);
  p.screen.put(1, 0, one_byte_code('r'), attr::kReversed);
  p.screen.put(2, 0, one_byte_code('n'), attr::kNormal);
  EXPECT_EQ(p.painter.paint(p.screen), s(kHide) + "\x1b[0;7m\x1b[1;1HRr\x1b[0mn\x1b[1;1H" + s(kShow));

  p.screen.put(2, 0, one_byte_code('n'), attr::kReversed);  // attribute only
  EXPECT_EQ(p.painter.paint(p.screen), s(kHide) + "\x1b[0;7m\x1b[1;3Hn\x1b[0m\x1b[1;1H" + s(kShow));
}

TEST(ScreenPainterTest, SgrOfAttributes) {
  EXPECT_EQ(sgr_for(0xE1), "\x1b[0m");
  EXPECT_EQ(sgr_for(0xE5), "\x1b[0;7m");
  EXPECT_EQ(sgr_for(0x41), "\x1b[0;31m");
  EXPECT_EQ(sgr_for(0x81), "\x1b[0;32m");
  EXPECT_EQ(sgr_for(0x21), "\x1b[0;34m");
  EXPECT_EQ(sgr_for(0xA1), "\x1b[0;36m");
  EXPECT_EQ(sgr_for(0x01), "\x1b[0;30m");
  EXPECT_EQ(sgr_for(0x8B), "\x1b[0;32;4;5m");
}

TEST(ScreenPainterTest, CursorFollowsTheEmulatedOne) {
  Painted p;
  p.screen.set_cursor_visible(false);
  EXPECT_EQ(p.painter.paint(p.screen), s(kHide));
  p.screen.set_cursor(3, 4);
  EXPECT_EQ(p.painter.paint(p.screen), "\x1b[5;4H");
  p.screen.put(0, 0, one_byte_code('A'), attr::kNormal);
  EXPECT_EQ(p.painter.paint(p.screen), "\x1b[1;1HA\x1b[5;4H");  // hidden: stays hidden
  p.screen.set_cursor_visible(true);
  EXPECT_EQ(p.painter.paint(p.screen), s(kShow));
}

TEST(ScreenPainterTest, RowCountChangeOrInvalidateRedrawsEverything) {
  Painted p;
  p.screen.put(0, 0, one_byte_code('A'), attr::kNormal);
  p.painter.paint(p.screen);
  p.painter.invalidate();
  EXPECT_EQ(p.painter.paint(p.screen), s(kHide) + s(kClear) + "\x1b[1;1HA\x1b[1;1H" + s(kShow));

  p.screen.set_line_mode(LineMode::rows20);
  p.screen.set_function_key_line(true);
  const std::string out = p.painter.paint(p.screen);
  EXPECT_EQ(out.substr(0, kHide.size() + kClear.size()), s(kHide) + s(kClear));
  EXPECT_NE(out.find("\x1b[20;4H"), std::string::npos);  // the key line on the 20th row
  EXPECT_EQ(p.painter.last_content_row(), 19);
}

// A pseudo-terminal pair: the Terminal under test takes the slave side, the test reads
// what it wrote from the master side.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("no pty");
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ < 0) throw std::runtime_error("no pty slave");
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int slave() const { return slave_; }
  termios modes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  std::string drain() const {
    std::string out;
    pollfd ready{master_, POLLIN, 0};
    char buffer[4096];
    while (::poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

TEST(TerminalTest, RawWhileOpenAndLeftAsFound) {
  Pty pty;
  const termios before = pty.modes();
  ASSERT_TRUE(before.c_lflag & ICANON);
  struct sigaction term_before {};
  ::sigaction(SIGTERM, nullptr, &term_before);
  {
    Terminal terminal(pty.slave(), -1);
    const termios raw = pty.modes();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    struct sigaction term_now {};
    ::sigaction(SIGTERM, nullptr, &term_now);
    EXPECT_NE(term_now.sa_handler, term_before.sa_handler);
    EXPECT_THROW(Terminal(pty.slave(), -1), std::logic_error);

    TextScreen screen(false);
    ConsoleDriver driver(screen);
    driver.write("hello\r\n\r\nworld");
    terminal.render(screen);
    const std::string drawn = pty.drain();
    EXPECT_TRUE(contains(drawn, kClear));
    EXPECT_TRUE(contains(drawn, "\x1b[1;1Hhello"));
    EXPECT_TRUE(contains(drawn, "\x1b[3;1Hworld"));
    terminal.render(screen);
    EXPECT_EQ(pty.drain(), "");
  }
  EXPECT_TRUE(same_modes(pty.modes(), before));
  struct sigaction term_after {};
  ::sigaction(SIGTERM, nullptr, &term_after);
  EXPECT_EQ(term_after.sa_handler, term_before.sa_handler);
  // SGR reset, then the cursor below the last row with text, shown.
  EXPECT_EQ(pty.drain(), "\x1b[0m\x1b[3;1H\r\n" + s(kShow));
}

TEST(TerminalTest, SuspendGivesTheTerminalBackAndResumeRedraws) {
  Pty pty;
  const termios before = pty.modes();
  Terminal terminal(pty.slave(), -1);
  TextScreen screen(false);
  ConsoleDriver driver(screen);
  driver.write("parent\x1b[>5h");
  terminal.render(screen);
  pty.drain();

  terminal.suspend();
  EXPECT_TRUE(same_modes(pty.modes(), before));
  EXPECT_TRUE(contains(pty.drain(), kShow));
  driver.write("\r\nmore");
  terminal.render(screen);  // nothing is drawn over the child's output
  EXPECT_EQ(pty.drain(), "");

  terminal.resume(screen);
  EXPECT_FALSE(pty.modes().c_lflag & ICANON);
  const std::string redrawn = pty.drain();
  EXPECT_TRUE(contains(redrawn, kClear));
  EXPECT_TRUE(contains(redrawn, "\x1b[1;1Hparent"));
  EXPECT_TRUE(contains(redrawn, "\x1b[2;1Hmore"));
  EXPECT_FALSE(contains(redrawn, kShow));  // the emulated cursor is hidden
}

TEST(TerminalTest, IgnoredSignalStaysIgnored) {
  Pty pty;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGHUP, &ignore, &previous);
  {
    Terminal terminal(pty.slave(), -1);
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
  ::sigaction(SIGHUP, &previous, nullptr);
}

class TerminalSignalTest : public testing::TestWithParam<int> {};

TEST_P(TerminalSignalTest, RestoresTheTerminalThenDiesOfTheSignal) {
  Pty pty;
  const termios before = pty.modes();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    try {
      Terminal terminal(pty.slave(), -1);
      TextScreen screen(false);
      ConsoleDriver driver(screen);
      driver.write("\x1b[7mshown\x1b[>5h");
      terminal.render(screen);
      std::raise(GetParam());
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_TRUE(same_modes(pty.modes(), before));
  const std::string out = pty.drain();
  EXPECT_TRUE(contains(out, "shown"));
  EXPECT_TRUE(contains(out, "\x1b[0m\x1b[?25h\x1b[1;1H\r\n")) << out;
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignalTest,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE),
                         [](const testing::TestParamInfo<int>& test) {
                           return std::string(sigabbrev_np(test.param));
                         });

// A real crash, not a raised signal: the processor's fault, and abort() as a failed
// assertion calls it.
class TerminalCrashTest : public testing::TestWithParam<int> {};

[[noreturn]] void crash(int signal_number) {
  if (signal_number == SIGABRT) std::abort();
  // A store into a page that allows no access: a real fault, and one that the undefined-
  // behaviour checks of a sanitized build do not stop first (as they stop a null store).
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  volatile int* volatile nowhere = static_cast<int*>(page);
  *nowhere = 1;
  std::abort();  // not reached: the store faults
}

TEST_P(TerminalCrashTest, RestoresTheTerminalThenDiesOfTheCrash) {
  Pty pty;
  const termios before = pty.modes();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    Terminal terminal(pty.slave(), -1);
    TextScreen screen(false);
    ConsoleDriver driver(screen);
    driver.write("crashing\x1b[>5h");
    terminal.render(screen);
    crash(GetParam());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_TRUE(same_modes(pty.modes(), before));
  const std::string out = pty.drain();
  EXPECT_TRUE(contains(out, "crashing"));
  EXPECT_TRUE(contains(out, "\x1b[0m\x1b[?25h\x1b[1;1H\r\n")) << out;
}

INSTANTIATE_TEST_SUITE_P(Crashes, TerminalCrashTest, testing::Values(SIGSEGV, SIGABRT),
                         [](const testing::TestParamInfo<int>& test) {
                           return std::string(sigabbrev_np(test.param));
                         });

}  // namespace
}  // namespace platform
