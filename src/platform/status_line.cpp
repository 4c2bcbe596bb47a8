#include "platform/status_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

// Carriage return, then erase to the end of the line.
constexpr std::string_view kStartOfLine = "\r";
constexpr std::string_view kClearToEnd = "\x1b[K";
constexpr char kEraseLine[] = "\r\x1b[K";

constexpr std::array<int, 3> kEraseSignals = {SIGINT, SIGTERM, SIGHUP};

// Process-wide because a signal handler can reach nothing else; it belongs to the one
// StatusLine that exists at a time.
volatile std::sig_atomic_t g_line_shown = 0;
bool g_line_open = false;
std::array<struct sigaction, kEraseSignals.size()> g_previous{};
std::array<bool, kEraseSignals.size()> g_installed{};

// Writes all the bytes, retrying after a signal; async-signal-safe. false when the host
// refuses.
bool write_all(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Async-signal-safe: write, signal, raise, and the handler that was there before.
extern "C" void erase_and_pass_on(int signal_number) {
  const int saved_errno = errno;
  if (g_line_shown) {
    g_line_shown = 0;
    const bool written = write_all(kEraseLine, sizeof kEraseLine - 1);
    (void)written;  // nothing more can be done for the line from here
  }
  for (std::size_t i = 0; i < kEraseSignals.size(); ++i) {
    if (kEraseSignals[i] != signal_number) continue;
    const auto& previous = g_previous[i];
    // The journals' handler commits them and ends the process itself; one that returns
    // (a commit that waits for the journal to be whole) has the signal raised again later.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
      errno = saved_errno;
      previous.sa_handler(signal_number);
      return;
    }
  }
  std::signal(signal_number, SIG_DFL);
  errno = saved_errno;
  // Delivered, with the default action, when this handler returns.
  std::raise(signal_number);
}

}  // namespace

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

int standard_error_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

StatusLine::StatusLine() {
  if (g_line_open) throw std::logic_error("a second status line");
  g_line_open = true;
  g_line_shown = 0;
  struct sigaction action {};
  action.sa_handler = erase_and_pass_on;
  sigemptyset(&action.sa_mask);
  for (int s : kEraseSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kEraseSignals.size(); ++i) {
    g_installed[i] = false;
    struct sigaction previous {};
    if (::sigaction(kEraseSignals[i], nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;  // the parent wanted it ignored: keep that
    if (::sigaction(kEraseSignals[i], &action, &g_previous[i]) == 0) g_installed[i] = true;
  }
}

StatusLine::~StatusLine() {
  erase();
  for (std::size_t i = 0; i < kEraseSignals.size(); ++i) {
    if (!g_installed[i]) continue;
    g_installed[i] = false;
    // A handler installed over this one since puts this one back itself when it goes, and
    // this one then only passes the signal on (g_previous stays as it is for that).
    struct sigaction current {};
    if (::sigaction(kEraseSignals[i], nullptr, &current) == 0 && current.sa_handler == erase_and_pass_on)
      ::sigaction(kEraseSignals[i], &g_previous[i], nullptr);
  }
  g_line_open = false;
}

void StatusLine::draw(std::string_view text) {
  std::string bytes;
  bytes.reserve(kStartOfLine.size() + text.size() + kClearToEnd.size());
  bytes.append(kStartOfLine).append(text).append(kClearToEnd);
  // Marked before the write, so that a signal in the middle of it erases what came through.
  g_line_shown = 1;
  const bool written = write_all(bytes.data(), bytes.size());
  (void)written;  // let go, as the header says
}

void StatusLine::erase() {
  if (!g_line_shown) return;
  g_line_shown = 0;
  const bool written = write_all(kEraseLine, sizeof kEraseLine - 1);
  (void)written;  // let go, as the header says
}

}  // namespace platform
