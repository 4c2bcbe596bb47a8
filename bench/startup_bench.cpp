// Start-up of the real binary on the default machine: from exec to the end of its first
// screen. The run reads its first key from a key script that is empty, so the program ends
// there (status 124); until the script list exists it ends at the same point with its notice.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

void BM_StartupToFirstScreen(benchmark::State& state) {
  const auto disk = std::filesystem::temp_directory_path() / "torva-bench-disk";
  const auto data = std::filesystem::temp_directory_path() / "torva-bench-data";
  std::filesystem::create_directories(disk);
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::chdir(disk.c_str()) != 0) ::_exit(126);
      ::unsetenv("TORVA_MACHINE");
      ::setenv("TORVA_KEYS", "", 1);
      ::setenv("XDG_DATA_HOME", data.c_str(), 1);
      ::execl(TORVA_BINARY, TORVA_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_StartupToFirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
