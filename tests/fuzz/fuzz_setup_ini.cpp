// The SETUP.INI mode: the input is A:\SETUP.INI, loaded, pre-scanned and run line by line
// (commands, program lines, data sections) for a bounded number of lines. Program lines go to
// a runner that starts nothing and answers from the arguments. Every input must end the mode.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine_host.hpp"
#include "platform/machine.hpp"
#include "platform/process_end.hpp"
#include "platform/program_exec.hpp"
#include "setupini/setup_mode.hpp"
#include "setupini/setup_state.hpp"

namespace {

constexpr std::uint64_t kLineLimit = 5000;
constexpr std::string_view kDefinitionName = "SETUP.INI";
// Answers for inpky and the prompts of the data sections.
constexpr std::string_view kKeys = "y1n{Enter}2{Esc}Y{Enter}";

// Started, with the argument count as its exit code, so that "if" has something to test.
platform::ProgramRun pretend_to_run(platform::Machine&, std::string_view,
                                    const std::vector<std::string>& arguments) {
  return {true, static_cast<std::uint16_t>(arguments.size())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::MachineHost host;
  host.prepare(kDefinitionName, std::span(data, size));
  const auto machine = host.machine(kKeys);
  try {
    setupini::SetupState state(*machine, pretend_to_run);
    state.drives = {"A:", "A:", "C:"};
    state.line_limit = kLineLimit;
    setupini::run_definition_file(state);
  } catch (const platform::ProcessEnd&) {
    // Every way the mode may end.
  }
  return 0;
}
