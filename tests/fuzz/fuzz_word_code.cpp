// The virtual machine on raw word-code: the input is the code itself, run on fresh machines
// once with the machine's fused forms and once instruction by instruction, each with a bounded
// number of instructions. Both runs must end alike (at OP_END, or with the same status and
// error position) and leave the same cells and the same screen; a difference, like anything
// the sanitizers see, is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/library.hpp"
#include "frame/runtime.hpp"
#include "machine_host.hpp"
#include "platform/machine.hpp"
#include "platform/process_end.hpp"
#include "platform/text_screen.hpp"
#include "vm/code_generator.hpp"
#include "vm/virtual_machine.hpp"

namespace {

constexpr std::uint64_t kInstructionLimit = 20000;
constexpr std::size_t kIntegerVariables = 4;
constexpr std::size_t kStringVariables = 4;
constexpr std::string_view kFileName = "CODE.BIN";
constexpr std::string_view kScriptPath = "A:\\CODE.SUP";
constexpr std::string_view kProgramPath = "A:\\TORVA.EXE";

struct Ending {
  bool reached_end = false;
  int status = 0;
  frame::ErrorPosition position;
  std::vector<std::int32_t> integers;
  std::vector<std::string> strings;
  std::vector<std::uint8_t> screen;

  bool operator==(const Ending& other) const {
    return reached_end == other.reached_end && status == other.status &&
           position.file_index == other.position.file_index && position.line == other.position.line &&
           integers == other.integers && strings == other.strings && screen == other.screen;
  }
};

Ending run(const fuzz::MachineHost& host, std::span<const std::uint8_t> code, vm::Fusion fusion) {
  // What a built-in wrote on drive C: in the first run must not change the second.
  host.prepare(kFileName, code);
  const auto machine = host.machine("");
  Ending ending;
  frame::Runtime runtime(*machine);
  try {
    runtime.limit_instructions(kInstructionLimit);
    runtime.set_up(kProgramPath);
    builtins::Library library(runtime);
    runtime.work().script_path.assign(kScriptPath);
    runtime.mark_script_open();
    static const std::string kLongText(200, 'y');
    std::vector<vm::OwnedValue> literals;
    for (std::string_view text : {std::string_view("x"), std::string_view(), std::string_view(kLongText)})
      literals.emplace_back(runtime, vm::make_string(runtime, text));
    vm::CompiledScript script{code, std::move(literals),
                              vm::Cells(runtime, kIntegerVariables, kStringVariables)};
    try {
      vm::VirtualMachine(runtime, script, library, fusion).run();
      ending.reached_end = true;
    } catch (const platform::ProcessEnd& end) {
      ending.status = end.status;
    }
    for (std::uint16_t i = 0; i < kIntegerVariables; ++i)
      ending.integers.push_back(
          script.cells.cell_of(vm::Value::reference(vm::ValueKind::integer_variable, i)).integer);
    for (std::uint16_t i = 0; i < kStringVariables; ++i)
      ending.strings.emplace_back(
          script.cells.cell_of(vm::Value::reference(vm::ValueKind::string_variable, i)).text);
  } catch (const platform::ProcessEnd& end) {
    ending.status = end.status;  // the program's end released what the run held
  }
  ending.position = runtime.error_position();
  const auto characters = machine->screen().character_plane();
  const auto attributes = machine->screen().attribute_plane();
  ending.screen.assign(characters.begin(), characters.end());
  ending.screen.insert(ending.screen.end(), attributes.begin(), attributes.end());
  return ending;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::MachineHost host;
  if (size > vm::kMaxCodeBytes) return 0;
  const std::vector<std::uint8_t> code(data, data + size);
  if (!(run(host, code, vm::Fusion::on) == run(host, code, vm::Fusion::off))) std::abort();
  return 0;
}
