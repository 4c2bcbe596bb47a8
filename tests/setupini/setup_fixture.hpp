// A machine for the SETUP.INI mode: drive A: a write-protected floppy holding the definition
// file, drive C: a fixed disk, and a program runner that records what program lines start.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.hpp"
#include "platform/sjis.hpp"
#include "setupini/setup_mode.hpp"
#include "setupini/setup_state.hpp"
#include "support/test_machine.hpp"

namespace setupini_test {

inline std::string sjis(std::string_view utf8) {
  auto converted = platform::sjis::from_utf8(utf8);
  if (!converted) throw std::runtime_error("no Shift-JIS form: " + std::string(utf8));
  return *converted;
}

inline std::string utf8(std::string_view sjis_text) { return platform::sjis::to_utf8_lossy(sjis_text); }

// Definition lines joined with CR LF, as an editor on the machine writes them.
inline std::string crlf_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto line : lines) out += sjis(line) + "\r\n";
  return out;
}

struct ProgramCall {
  std::string path;
  std::vector<std::string> arguments;
};

// The message setup_fail prints for a line of the definition file, as the console gets it.
inline std::string line_failure(int line, std::string_view tail_utf8) {
  return "\r\n登録用定義ファイルの " + std::to_string(line) + " 行目" + std::string(tail_utf8) +
         "\r\n\x1b[>1l";
}
constexpr std::string_view kSyntaxTail = "に文法誤りがあります";
inline std::string failure(std::string_view message_utf8) {
  return "\r\n" + std::string(message_utf8) + "\r\n\x1b[>1l";
}

struct SetupOptions {
  std::string keys;
  std::string profile;  // top-level keys and tables such as [env]
  // Drive tables; "{disks}" stands for the host directory that holds the directories a to f.
  std::string drives =
      "[drive.A]\nkind = \"floppy\"\npath = \"{disks}/a\"\nread_only = true\nlabel = \"INSTALL1\"\n"
      "[drive.C]\nkind = \"fixed\"\npath = \"{disks}/c\"\n";
  bool screen_dump = false;
};

class SetupMachine {
 public:
  explicit SetupMachine(SetupOptions options = {}) : machine_(machine_options(disks_, options)) {}

  platform::Machine& machine() { return machine_.machine(); }
  test_support::TestMachine& test_machine() { return machine_; }
  std::filesystem::path drive(char letter) const {
    return disks_ / std::string(1, static_cast<char>(letter | 0x20));
  }
  void write(char drive_letter, std::string_view relative, std::string_view bytes) const {
    disks_.write(std::string(1, static_cast<char>(drive_letter | 0x20)) + "/" + std::string(relative), bytes);
  }
  std::string read(char drive_letter, std::string_view relative) const {
    return test_support::read_file(drive(drive_letter) / relative);
  }
  bool exists(char drive_letter, std::string_view relative) const {
    return std::filesystem::exists(drive(drive_letter) / relative);
  }

  // Program lines: the exit code a program's path ends with; a path not listed cannot start.
  std::map<std::string, std::uint16_t> programs;
  std::vector<ProgramCall> calls;

  // Runs the definition file A:\SETUP.INI (lines in CR LF) with %1 = %2 = A: and %3 = C:.
  // Returns the console bytes of the run in UTF-8.
  std::string run(std::initializer_list<std::string_view> lines) {
    write('A', "SETUP.INI", crlf_lines(lines));
    return run_file();
  }

  // Runs whatever definition file the drives hold.
  std::string run_file() {
    setupini::SetupState state(machine(), [this](platform::Machine&, std::string_view path,
                                                 const std::vector<std::string>& arguments) {
      calls.push_back({std::string(path), arguments});
      platform::ProgramRun run;
      if (auto found = programs.find(std::string(path)); found != programs.end()) {
        run.started = true;
        run.return_word = found->second;
      }
      return run;
    });
    state.drives = {"A:", "A:", "C:"};
    machine_.take_console();
    status = test_support::ending_status([&] { setupini::run_definition_file(state); });
    return utf8(machine_.take_console());
  }

  int status = -1;

 private:
  static test_support::TestMachineOptions machine_options(const test_support::TempDir& disks,
                                                          const SetupOptions& options) {
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) disks.make_dir(name);
    std::string drives = options.drives;
    for (auto at = drives.find("{disks}"); at != std::string::npos; at = drives.find("{disks}"))
      drives.replace(at, 7, disks.path().string());
    test_support::TestMachineOptions machine;
    machine.keys = options.keys;
    machine.profile_toml = options.profile + "\n" + drives;
    machine.default_drives = false;
    machine.screen_dump = options.screen_dump;
    return machine;
  }

  test_support::TempDir disks_;
  test_support::TestMachine machine_;
};

// The end of a run that went to its last line.
constexpr std::string_view kCleanEnd = "\x1b[>1l";

}  // namespace setupini_test
