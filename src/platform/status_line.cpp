#include "platform/status_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

#include "platform/signal_chain.hpp"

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
SignalChain<kEraseSignals.size()> g_chain(kEraseSignals);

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
  // The journals' handler commits them and ends the process itself; one that returns (a
  // commit that waits for the journal to be whole) has the signal raised again later.
  if (const SignalHandler previous = g_chain.previous(signal_number)) {
    errno = saved_errno;
    previous(signal_number);
    return;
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
  g_chain.install(erase_and_pass_on);
}

StatusLine::~StatusLine() {
  erase();
  g_chain.release_where_still(erase_and_pass_on);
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
