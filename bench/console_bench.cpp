// The console layer's hot paths. abort_poll runs before every instruction of the virtual
// machine, so it must cost a few nanoseconds and no system call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "frame/console.hpp"
#include "platform/machine.hpp"
#include "platform/process_end.hpp"

namespace {

class NoExit : public frame::ExitRoutine {
 public:
  void exit_program(int code) override { platform::end_process(code); }
};

std::unique_ptr<platform::Machine> make_machine(std::string keys) {
  const auto root = std::filesystem::temp_directory_path() / "torva-bench-drive";
  std::filesystem::create_directories(root);
  auto profile = platform::parse_profile("[drive.A]\npath = \"" + root.string() + "\"\n", "bench.toml", root);
  platform::MachineSettings settings;
  settings.key_script = std::move(keys);
  settings.clock = platform::Bios::ClockMode::instant;
  settings.use_terminal = false;
  settings.input_fd = -1;
  settings.output_fd = -1;
  settings.host_cwd = root;
  return std::make_unique<platform::Machine>(std::move(profile), std::move(settings));
}

void BM_AbortPoll(benchmark::State& state) {
  auto machine = make_machine("x");
  NoExit exit;
  frame::Console console(*machine, exit);
  for (auto _ : state) console.abort_poll();
}
BENCHMARK(BM_AbortPoll);

void BM_ConPutsLine(benchmark::State& state) {
  auto machine = make_machine("");
  NoExit exit;
  frame::Console console(*machine, exit);
  for (auto _ : state) console.con_puts("\x1b[12;29H\x82\xbd\x82\xbe\x8d\xa1\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x92\x86\n");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 27);
}
BENCHMARK(BM_ConPutsLine);

}  // namespace

BENCHMARK_MAIN();
