// The real torva in a pseudo-terminal that the test holds: a signal or a crash while it waits
// for a key leaves the terminal's modes as they were and its cursor shown; a terminal smaller
// than the screen gets a notice instead of a broken screen, and a resize draws again. The
// same under tmux, a real terminal emulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"
#include "support/tmux_session.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;

constexpr std::string_view kCursorShow = "\x1b[?25h";
constexpr std::string_view kSgrReset = "\x1b[0m";
constexpr auto kWaitLimit = std::chrono::seconds(10);

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

// A machine with an empty installation disk: torva shows the script list's directory prompt
// and waits there for keys from the terminal.
struct Fixture {
  TempDir dir;
  std::filesystem::path profile;
  Fixture() {
    dir.make_dir("a");
    dir.make_dir("c");
    profile = dir.write("machine.toml",
                        "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                        "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
  }
};

// torva on the slave side of a pseudo-terminal, as its controlling terminal.
class PtyRun {
 public:
  PtyRun(const Fixture& fixture, int columns, int rows) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("no pty");
    slave_name_ = ::ptsname(master_);
    slave_ = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("no pty slave");
    resize(columns, rows);
    before_ = modes();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::setsid();
      const int tty = ::open(slave_name_.c_str(), O_RDWR);
      if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
      ::dup2(tty, 0);
      ::dup2(tty, 1);
      ::dup2(tty, 2);
      if (::chdir(fixture.dir.path().c_str()) != 0) ::_exit(126);
      ::setenv("TORVA_MACHINE", fixture.profile.c_str(), 1);
      ::setenv("LANG", "C.UTF-8", 1);
      ::unsetenv("TORVA_KEYS");
      ::unsetenv("TORVA_KEYS_FILE");
      ::execl(TORVA_BINARY, TORVA_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PtyRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(slave_);
    ::close(master_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  pid_t pid() const { return pid_; }
  const termios& modes_before() const { return before_; }
  termios modes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  void resize(int columns, int rows) const {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

  // Reads what torva wrote until the output holds needle (true) or the time is up.
  bool read_until(std::string_view needle) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!contains(output_, needle)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!read_some(50) && reaped_) return contains(output_, needle);
    }
    return true;
  }
  // Output from the mark on.
  std::size_t mark() const { return output_.size(); }
  std::string since(std::size_t mark) const { return output_.substr(mark); }
  const std::string& output() const { return output_; }

  // Waits for the end and returns the wait status; reads what is left on the way.
  int wait_end() {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      read_some(20);
    }
    reaped_ = true;
    while (read_some(50)) {
    }
    return status;
  }

 private:
  bool read_some(int timeout_ms) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0 || !(ready.revents & POLLIN)) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
  termios before_{};
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// Drawn on the script list's screen while torva waits for the directory.
constexpr std::string_view kWaitingScreenMark = "\x1b[?25h";

class TorvaSignalTest : public testing::TestWithParam<int> {};

TEST_P(TorvaSignalTest, TheTerminalIsLeftAsItWasFound) {
  Fixture fixture;
  PtyRun run(fixture, 80, 25);
  ASSERT_TRUE(run.read_until(kWaitingScreenMark)) << run.output();
  EXPECT_FALSE(run.modes().c_lflag & ICANON) << "torva did not take the terminal";
  const std::size_t mark = run.mark();
  ::kill(run.pid(), GetParam());
  const int status = run.wait_end();
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_TRUE(same_modes(run.modes(), run.modes_before()));
  const std::string tail = run.since(mark);
  EXPECT_TRUE(contains(tail, std::string(kSgrReset) + std::string(kCursorShow))) << tail;
}

INSTANTIATE_TEST_SUITE_P(Signals, TorvaSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGABRT),
                         [](const testing::TestParamInfo<int>& test) {
                           return std::string(sigabbrev_np(test.param));
                         });

TEST(TorvaTerminalSize, ASmallTerminalGetsANoticeAndAResizeDrawsTheScreen) {
  Fixture fixture;
  PtyRun run(fixture, 60, 20);
  ASSERT_TRUE(run.read_until("torva needs a terminal of at least 80x25; this one is 60x20")) << run.output();
  EXPECT_FALSE(contains(run.output(), "\x1b[25;")) << "the screen was drawn into a small terminal";

  const std::size_t grown = run.mark();
  run.resize(100, 30);
  ::kill(run.pid(), SIGWINCH);
  ASSERT_TRUE(run.read_until("\x1b[2J")) << run.since(grown);
  ASSERT_TRUE(run.read_until("\x1b[25;")) << run.since(grown);  // the function-key line, the last row

  const std::size_t shrunk = run.mark();
  run.resize(79, 25);
  ::kill(run.pid(), SIGWINCH);
  ASSERT_TRUE(run.read_until("this one is 79x25")) << run.since(shrunk);

  ::kill(run.pid(), SIGTERM);
  run.wait_end();
  EXPECT_TRUE(same_modes(run.modes(), run.modes_before()));
}

// What stty -a says apart from its first line, which holds the size that the test changed.
std::string modes_of(const std::string& stty) { return stty.substr(stty.find('\n') + 1); }

TEST(TorvaTerminalSize, UnderTmuxTheNoticeGivesWayToTheScreenWhenTheWindowGrows) {
  if (!test_support::have_tmux()) GTEST_SKIP() << test_support::kNoTmux;
  Fixture fixture;
  const std::string command = "cd '" + fixture.dir.path().string() +
                              "' && stty -a > before && TORVA_MACHINE='" + fixture.profile.string() + "' '" +
                              std::string(TORVA_BINARY) + "'; echo status=$? > status; stty -a > after";
  test_support::TmuxSession session(fixture.dir);
  session.start(70, 20, command);
  ASSERT_TRUE(session.wait_for_text("torva needs a terminal of at least 80x25; this one is 70x20"))
      << session.pane();

  session.resize(90, 26);
  // The script list's frame asks for the directory: its prompt row holds "A:\".
  EXPECT_TRUE(session.wait_for_text("A:\\")) << session.pane();
  EXPECT_FALSE(contains(session.pane(), "needs a terminal")) << session.pane();

  session.send_key("C-c");
  ASSERT_TRUE(session.wait_until_ended()) << session.pane();
  EXPECT_EQ(modes_of(read_file(fixture.dir / "before")), modes_of(read_file(fixture.dir / "after")));
}

}  // namespace
