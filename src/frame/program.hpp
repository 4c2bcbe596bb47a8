// The installer's main flow: from the command line through the script list to the script,
// which it reads, parses, compiles and runs; every stage below it works on the program's
// runtime (runtime.hpp), and the run ends through the runtime's exit routine.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "frame/command_line.hpp"
#include "frame/runtime.hpp"
#include "vm/code_generator.hpp"

namespace platform {
class Machine;
}

namespace script {
class SourceObserver;
struct Node;
}  // namespace script

namespace frame {

class Program {
 public:
  explicit Program(platform::Machine& machine);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Runtime& runtime() { return runtime_; }

  // The main flow; it ends through exit_program and never returns.
  [[noreturn]] void run(int argc, char** argv);
  // Its steps after the command line (the runtime set up): the path checks, then the script.
  [[noreturn]] void continue_from_command_line();

  // The path checks of the main flow on the script path: for a run, a directory opens the
  // script list; for a check, a directory is refused.
  enum class ScriptPathUse { run, check };
  void check_script_path(ScriptPathUse use);
  // Reading, parsing and compiling the script at the script path, as a run does; watch lets
  // a check observe the source, the tree before it is compiled, and the compilation.
  struct CompileWatch {
    script::SourceObserver* source = nullptr;
    std::function<void(script::Node*)> tree;
    vm::CompileObserver* compile = nullptr;
  };
  vm::CompiledScript read_and_compile(const CompileWatch& watch);

  // Ends the run: the script named by the script path could not be had (text says how).
  [[noreturn]] void script_file_error(std::string_view text);
  // Ends the run naming the mandatory system variables missing from declarations (the
  // reader's declaration mask).
  [[noreturn]] void check_declarations(std::uint32_t declarations);

 private:
  void check_extension();

  Runtime runtime_;
  CategoryTable categories_;
  Block code_buffer_;
};

}  // namespace frame
