// What the stages below the main flow use of the installer: the reader, lexer and parser, the
// code generator and the machine, and the built-ins. It holds the state they share and the
// routines every one of them may end through:
//
// - the machine, its console (console.hpp) and text windows;
// - the work area, the source file table (file_table.hpp) and the script memory
//   (script_memory.hpp), with the memory wrappers over DOS blocks and the far heap;
// - the error position and the one error routine, fatal_error, which names it;
// - the program phase and the exit routine, which puts the machine back as it was found;
// - the run of a child program, around which the user's vector and keys are in force.
//
// The main flow (program.hpp) sets it up, reads and compiles the script and runs it; nothing
// here knows the stages above.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "frame/console.hpp"
#include "frame/error_position.hpp"
#include "frame/file_table.hpp"
#include "frame/fixed_text.hpp"
#include "frame/messages.hpp"
#include "frame/script_memory.hpp"

namespace platform {
class Machine;
}

namespace frame {

class TextWindows;

// The work area: one DOS memory block of 752 bytes cut into five zero-terminated fields.
struct WorkArea {
  FixedText<80> program_path;      // argv[0] as DOS hands it over
  FixedText<80> script_directory;  // where include files named without a directory are found
  FixedText<80> saved_directory;   // the current directory at start, put back at exit
  FixedText<256> script_path;
  FixedText<256> message;  // printed by exit_program before the abort line
};
static_assert(sizeof(WorkArea) == 752);

constexpr std::uint16_t kWorkAreaBytes = sizeof(WorkArea);
constexpr std::uint16_t kCodeBufferBytes = 65500;
constexpr std::size_t kSavedDirectoryMax = 70;  // what DOS reports, drive and root included

// A DOS memory block held by the program.
struct Block {
  std::uint16_t segment = 0;
  std::span<std::uint8_t> bytes;
  explicit operator bool() const { return !bytes.empty(); }
};

class Runtime : public ExitRoutine {
 public:
  explicit Runtime(platform::Machine& machine);
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The first steps of a run: the work area and the file table, a probe for the code buffer
  // (not enough memory ends the run), the machine state the program takes for the run (the
  // disk-error prompt, the key assignments, the line mode), and where the user was.
  void set_up(std::string_view program_path);

  // The error routine: the message buffer gets the error line of code at the error position
  // (code not_enough_memory: its text alone) and the run ends with exit code 1.
  [[noreturn]] void fatal_error(ErrorCode code);
  // Restores the machine, prints the message buffer and (for a non-zero code) the abort line,
  // and ends the process. Returns, doing nothing, only while the disk-error prompt waits.
  void exit_program(int code) override;
  // Ends the process with code: what follows an exit_program that declined (the prompt waits).
  [[noreturn]] void end_process(int code);

  // The script directory becomes the directory part of the script path.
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
  // Where syntax trees and the machine's steps live.
  ScriptMemory& script_memory() { return script_memory_; }

  // The error position: the lexer, the parser, the code generator and the machine make it
  // where they are before anything that can fail; fatal_error names it.
  ErrorPosition error_position() const { return error_position_; }
  void set_error_position(ErrorPosition at) { error_position_ = at; }

  // The program phase: the start (until the script file is open; the option error sets it
  // again), the script list on top of it, and from the moment the script file is open on.
  // exit_program reads it.
  void enter_start_phase() { phase_ = kPhaseStart; }
  void mark_script_open() { phase_ = kPhaseScriptOpen; }
  // The script list runs while one of these lives.
  class ScriptListPhase {
   public:
    explicit ScriptListPhase(Runtime& runtime) : runtime_(runtime) { runtime_.phase_ += kPhaseListBit; }
    ~ScriptListPhase() { runtime_.phase_ -= kPhaseListBit; }
    ScriptListPhase(const ScriptListPhase&) = delete;
    ScriptListPhase& operator=(const ScriptListPhase&) = delete;

   private:
    Runtime& runtime_;
  };

  // While one of these lives the disk-error prompt waits for its key, and exit_program does
  // nothing.
  class PromptWait {
   public:
    explicit PromptWait(Runtime& runtime) : runtime_(runtime) { runtime_.prompt_active_ = true; }
    ~PromptWait() { runtime_.prompt_active_ = false; }
    PromptWait(const PromptWait&) = delete;
    PromptWait& operator=(const PromptWait&) = delete;

   private:
    Runtime& runtime_;
  };

  // The instructions the virtual machine may run before it ends the run as the abort keys do;
  // none (the normal run) leaves a script unbounded. Harnesses that run arbitrary scripts set it.
  void limit_instructions(std::uint64_t count) { instruction_limit_ = count; }
  std::optional<std::uint64_t> instruction_limit() const { return instruction_limit_; }

  platform::Machine& machine() { return machine_; }
  Console& console() { return console_; }
  TextWindows& windows() { return *windows_; }
  WorkArea& work() { return *work_; }
  std::span<FileEntry, kMaxSourceFiles> file_table();
  // The drive current at start (0 = A:), put back at exit.
  int saved_drive() const { return saved_drive_; }

 private:
  // The program phase as a word: 1 from the start until the script file is open, 3 while the
  // script list runs (bit value 2 added on entry), 0 from the moment the script is open.
  static constexpr std::uint16_t kPhaseStart = 1;
  static constexpr std::uint16_t kPhaseListBit = 2;
  static constexpr std::uint16_t kPhaseScriptOpen = 0;

  void install_critical_prompt();
  void print_abort_line();

  platform::Machine& machine_;
  Console console_;
  std::unique_ptr<TextWindows> windows_;
  WorkArea* work_ = nullptr;  // in the work-area block
  Block work_block_;
  Block file_table_block_;
  ScriptMemory script_memory_;
  std::uint16_t phase_ = kPhaseStart;
  ErrorPosition error_position_;
  bool prompt_active_ = false;
  std::optional<std::uint64_t> instruction_limit_;
  int saved_drive_ = 0;  // 0 = A:
};

}  // namespace frame
