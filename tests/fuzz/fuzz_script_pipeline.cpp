// The script pipeline: the input is an installation script on drive A:, run by the installer's
// main flow from the reader through lexer, parser and code generator to the virtual machine,
// with a bounded number of instructions. Every input must end the program (exit code 0, the
// code of exit(), or the status of an error); anything else that comes out is a fault.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "frame/program.hpp"
#include "machine_host.hpp"
#include "platform/machine.hpp"
#include "platform/process_end.hpp"

namespace {

// Enough for the loops a seed runs, small enough that a script that never ends costs little.
constexpr std::uint64_t kInstructionLimit = 20000;
constexpr std::string_view kScriptName = "FUZZ.SUP";
constexpr std::string_view kScriptPath = "A:\\FUZZ.SUP";
constexpr std::string_view kProgramPath = "A:\\TORVA.EXE";
// Answers for the prompts a script can reach: digits, yes and no, a path, cursor keys.
constexpr std::string_view kKeys =
    "1{Enter}y{Enter}C:\\APP{Enter}{Down}{Enter}{Up}{Right}{Enter}n{Enter}{Esc}2{Enter}";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::MachineHost host;
  host.prepare(kScriptName, std::span(data, size));
  const auto machine = host.machine(kKeys);
  try {
    frame::Program program(*machine);
    frame::Runtime& runtime = program.runtime();
    runtime.limit_instructions(kInstructionLimit);
    runtime.set_up(kProgramPath);
    runtime.work().script_path.assign(kScriptPath);
    program.continue_from_command_line();
  } catch (const platform::ProcessEnd&) {
    // Every way a run may end.
  }
  return 0;
}
