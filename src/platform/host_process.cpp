#include "platform/host_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/keyboard.hpp"
#include "platform/terminal.hpp"

namespace platform {
namespace {

// Ignores a signal for the life of the object, then puts the previous action back.
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int signal_number) : signal_(signal_number) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(signal_, &ignore, &previous_);
  }
  ~IgnoredSignal() { ::sigaction(signal_, &previous_, nullptr); }
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

}  // namespace

ChildOutcome run_host_process(const std::filesystem::path& program, const std::vector<std::string>& argv,
                              const std::filesystem::path& directory, Terminal* terminal, Keyboard& keyboard,
                              const TextScreen& screen) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // A close-on-exec pipe tells the parent whether exec failed, and why.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {false, errno, 0};

  keyboard.suspend();
  if (terminal) terminal->suspend();
  ChildOutcome outcome;
  {
    IgnoredSignal no_interrupt(SIGINT);
    IgnoredSignal no_quit(SIGQUIT);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGQUIT, SIG_DFL);
      int error = 0;
      if (::chdir(directory.c_str()) == 0) {
        ::execv(program.c_str(), args.data());
      }
      error = errno;
      const ssize_t n = ::write(report[1], &error, sizeof error);
      (void)n;  // nothing more can be done from here
      ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
      outcome = {false, errno, 0};
    } else {
      int exec_error = 0;
      const ssize_t got = ::read(report[0], &exec_error, sizeof exec_error);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (got == static_cast<ssize_t>(sizeof exec_error)) {
        outcome = {false, exec_error, 0};
      } else {
        outcome.started = true;
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    ::close(report[0]);
  }
  if (terminal) terminal->resume(screen);
  keyboard.resume();
  return outcome;
}

}  // namespace platform
