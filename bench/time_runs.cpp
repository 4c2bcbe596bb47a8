// Times a host command: runs it a number of times and prints the median wall time in
// milliseconds. An optional shell command runs untimed before every run (to empty a
// destination, for instance). A run that ends with another status than the expected one stops
// the measurement: a figure is only printed for work that was really done.
//
//   time_runs [--runs N] [--status S] [--before 'shell command'] -- program arguments...
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kDefaultRuns = 5;
constexpr int kUsageStatus = 2;
constexpr int kFailedRunStatus = 3;

struct Settings {
  int runs = kDefaultRuns;
  int expected_status = 0;
  std::string before;
  std::vector<char*> command;
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: time_runs [--runs N] [--status S] [--before 'shell command'] -- program arguments...\n");
  std::exit(kUsageStatus);
}

Settings parse(int argc, char** argv) {
  Settings settings;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (i + 1 >= argc) usage();
    if (arg == "--runs") settings.runs = std::atoi(argv[++i]);
    else if (arg == "--status") settings.expected_status = std::atoi(argv[++i]);
    else if (arg == "--before") settings.before = argv[++i];
    else usage();
  }
  if (i + 1 >= argc || settings.runs < 1) usage();
  settings.command.assign(argv + i + 1, argv + argc);
  settings.command.push_back(nullptr);
  return settings;
}

// The exit status of the command, 128 + the signal when one ended it.
int run_once(const std::vector<char*>& command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execvp(command[0], command.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parse(argc, argv);
  std::vector<double> times_ms;
  for (int run = 0; run < settings.runs; ++run) {
    if (!settings.before.empty() && std::system(settings.before.c_str()) != 0) {
      std::fprintf(stderr, "time_runs: the command before the run failed: %s\n", settings.before.c_str());
      return kFailedRunStatus;
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = run_once(settings.command);
    const auto end = std::chrono::steady_clock::now();
    if (status != settings.expected_status) {
      std::fprintf(stderr, "time_runs: %s ended with status %d, not %d\n", settings.command[0], status,
                   settings.expected_status);
      return kFailedRunStatus;
    }
    times_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times_ms.begin(), times_ms.end());
  const std::size_t n = times_ms.size();
  const double median = n % 2 ? times_ms[n / 2] : (times_ms[n / 2 - 1] + times_ms[n / 2]) / 2;
  std::printf("%.3f\n", median);
  return 0;
}
