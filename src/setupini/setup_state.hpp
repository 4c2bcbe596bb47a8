// The state of the SETUP.INI mode: one SetupState for the whole run, owned by the mode's entry
// (run_setup_mode) and handed by reference to every screen, command and section handler.
// It shares nothing with the i-script side; all it reaches of the machine is the machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/program_exec.hpp"

namespace platform {
class Machine;
class MemoryArena;
}  // namespace platform

namespace setupini {

// A block of the machine's conventional memory (DOS 48h), given back (49h) when the owner lets
// go of it. The mode's buffers come from here, so that a machine short of memory meets the
// "not enough memory" paths as it did on the target machine.
class ArenaBlock {
 public:
  // nullopt when DOS has no block of that size.
  static std::optional<ArenaBlock> take(platform::MemoryArena& arena, std::size_t size_bytes);
  ArenaBlock(ArenaBlock&& other) noexcept;
  ArenaBlock& operator=(ArenaBlock&& other) noexcept;
  ArenaBlock(const ArenaBlock&) = delete;
  ArenaBlock& operator=(const ArenaBlock&) = delete;
  ~ArenaBlock();

  // The bytes asked for (the block itself is rounded up to whole paragraphs).
  std::span<char> bytes() const { return bytes_; }

 private:
  ArenaBlock(platform::MemoryArena& arena, std::uint16_t segment, std::span<char> bytes)
      : arena_(&arena), segment_(segment), bytes_(bytes) {}
  void release();

  platform::MemoryArena* arena_;
  std::uint16_t segment_;
  std::span<char> bytes_;
};

// Runs a resolved program file with its arguments (DOS 4Bh, then 4Dh); normally
// platform::run_program.
using ProgramRunner = std::function<platform::ProgramRun(platform::Machine&, std::string_view dos_path,
                                                         const std::vector<std::string>& arguments)>;

// %1, %2 and %3: a letter and a colon each. %3 is the drive the application is registered on,
// %1 and %2 the drive holding the application disk.
using DriveVariables = std::array<std::string, 3>;

struct Label {
  std::string name;  // without its colon, as written
  int line = 0;
};

// The limits of a definition file.
constexpr std::uint32_t kMaxDefinitionBytes = 50001;
constexpr int kMinDefinitionLines = 2;
constexpr int kMaxDefinitionLines = 500;
constexpr std::size_t kMaxLabels = 100;

struct SetupState {
  SetupState(platform::Machine& machine_in, ProgramRunner runner)
      : machine(machine_in), run_program(std::move(runner)) {}

  platform::Machine& machine;
  ProgramRunner run_program;

  DriveVariables drives{"A:", "A:", "A:"};
  int current_line = 1;     // 1-based
  std::int16_t result = 0;  // the result register
  char auto_flag = 'N';     // 'Y' or 'y': create mode; any other byte: merge mode
  // The lines the mode may run before it ends as at the end of the file; none (the normal run)
  // leaves a file that jumps back for ever unbounded. Harnesses that run arbitrary files set it.
  std::optional<std::uint64_t> line_limit;

  // Line n of the definition file is lines[n - 1]: a view into the script buffer that still
  // holds the line's "\n" (the last line may lack it).
  std::vector<std::string_view> lines;
  std::vector<Label> labels;

  // The buffers the error exit gives back when they are held (engaged).
  std::optional<ArenaBlock> script_buffer;
  std::optional<ArenaBlock> menu_buffer;
  std::optional<ArenaBlock> config_buffer;
  std::optional<ArenaBlock> copy_buffer;

  int last_line() const { return static_cast<int>(lines.size()); }
  // Past the last line, the empty text (the script buffer's final terminator).
  std::string_view line(int number) const {
    return number >= 1 && number <= last_line() ? lines[static_cast<std::size_t>(number - 1)]
                                                : std::string_view();
  }
  bool create_mode() const { return auto_flag == 'Y' || auto_flag == 'y'; }
};

}  // namespace setupini
