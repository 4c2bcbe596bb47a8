// The installer's frame: the main flow from the command line to the end of the script, the
// fixed memory it sets up, the program phase, the one error routine through which every
// compile-time and run-time failure ends, and the exit routine that puts the machine back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "frame/command_line.hpp"
#include "frame/console.hpp"
#include "frame/fixed_text.hpp"
#include "frame/messages.hpp"
#include "script/file_table.hpp"
#include "script/script_memory.hpp"
#include "vm/code_generator.hpp"

namespace platform {
class Machine;
}

namespace builtins {
class EditBuffer;
}

namespace script {
class SourceObserver;
struct Node;
}

namespace frame {

class TextWindows;

// The work area: one DOS memory block of 752 bytes cut into five zero-terminated fields.
struct WorkArea {
  FixedText<80> program_path;      // argv[0] as DOS hands it over
  FixedText<80> script_directory;  // where include files named without a directory are found
  FixedText<80> saved_directory;   // the current directory at start, put back at exit
  FixedText<256> script_path;
  FixedText<256> message;          // printed by exit_program before the abort line
};
static_assert(sizeof(WorkArea) == 752);

constexpr std::uint16_t kWorkAreaBytes = sizeof(WorkArea);
constexpr std::uint16_t kCodeBufferBytes = 65500;
constexpr std::size_t kSavedDirectoryMax = 70;  // what DOS reports, drive and root included

// The program phase: 1 from the start until the script file is open, 3 while the script
// list runs (bit value 2 added on entry), 0 from the moment the script is open.
constexpr std::uint16_t kPhaseStart = 1;
constexpr std::uint16_t kPhaseListBit = 2;
constexpr std::uint16_t kPhaseScriptOpen = 0;

// Where an error is: a file table index and a line (the low 13 bits are shown).
struct ErrorPosition {
  std::uint16_t file_index = 0;
  std::uint16_t line = 0;
};
constexpr std::uint16_t kShownLineMask = 0x1FFF;

// A DOS memory block held by the program.
struct Block {
  std::uint16_t segment = 0;
  std::span<std::uint8_t> bytes;
  explicit operator bool() const { return !bytes.empty(); }
};

class Program : public ExitRoutine {
 public:
  explicit Program(platform::Machine& machine);
  ~Program() override;

  // The main flow; it ends through exit_program and never returns.
  [[noreturn]] void run(int argc, char** argv);
  // Its first steps: memory, the machine state taken for the run, where the user was.
  void set_up(std::string_view program_path);
  // Its steps after the command line: the path checks, then the script.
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

  // Restores the machine, prints the message buffer and (for a non-zero code) the abort line,
  // and ends the process. Returns, doing nothing, only while the prompt-active flag is raised.
  void exit_program(int code) override;
  [[noreturn]] void fatal_error(ErrorCode code);
  [[noreturn]] void script_file_error(std::string_view text);
  [[noreturn]] void check_declarations();
  void script_dir_of();

  // Runs a child program with the user's critical-error vector and key assignments in force,
  // and takes both again afterwards. Returns what child returns.
  int run_child(const std::function<int()>& child);

  // Memory: DOS blocks for the fixed areas; the far heap for everything else.
  Block block_alloc(std::uint16_t size);
  int block_free(const Block& block);
  void* heap_alloc(std::size_t size);
  char* heap_strdup(std::string_view text);
  void heap_free(void* block);
  // Where syntax trees and the machine's steps live (script/script_memory.hpp).
  script::ScriptMemory& script_memory() { return script_memory_; }

  // Ends the run with a host error (exit status 2) for a part of the program that this build
  // does not have.
  [[noreturn]] void end_with_host_error(std::string_view what) const;

  platform::Machine& machine() { return machine_; }
  Console& console() { return console_; }
  TextWindows& windows() { return *windows_; }
  WorkArea& work() { return *work_; }
  std::uint16_t& phase() { return phase_; }
  ErrorPosition& error_position() { return error_position_; }
  bool& prompt_active() { return prompt_active_; }
  // The instructions the virtual machine may run before it ends the run as the abort keys do;
  // none (the normal run) leaves a script unbounded. Harnesses that run arbitrary scripts set it.
  std::optional<std::uint64_t>& instruction_limit() { return instruction_limit_; }
  std::uint32_t& declaration_mask() { return declaration_mask_; }
  std::span<script::FileEntry, script::kMaxSourceFiles> file_table();
  int saved_drive() const { return saved_drive_; }
  int& target_drive() { return target_drive_; }
  // The text-file editing buffer of the built-ins, made on first use.
  builtins::EditBuffer& edit_buffer();

 private:

  [[noreturn]] void end_process(int code);
  void install_critical_prompt();
  void check_extension();
  void print_abort_line();

  platform::Machine& machine_;
  Console console_;
  std::unique_ptr<TextWindows> windows_;
  CategoryTable categories_;
  std::unique_ptr<builtins::EditBuffer> edit_buffer_;
  WorkArea* work_ = nullptr;  // in the work-area block
  Block work_block_;
  Block file_table_block_;
  Block code_buffer_;
  script::ScriptMemory script_memory_;
  std::uint16_t phase_ = kPhaseStart;
  ErrorPosition error_position_;
  bool prompt_active_ = false;
  std::optional<std::uint64_t> instruction_limit_;
  std::uint32_t declaration_mask_ = 0;
  int saved_drive_ = 0;   // 0 = A:
  int target_drive_ = 0;  // what the hidden built-in tardrv reports
};

}  // namespace frame
