// A whole machine for a test: drives in temporary host directories, a key script instead of
// the terminal, the instant clock, and every console byte captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/machine.hpp"
#include "platform/process_end.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

struct TestMachineOptions {
  std::string keys;            // the key script
  std::string profile_toml;    // extra top-level keys and tables, before the default drives
  bool default_drives = true;  // A: a write-protected floppy in a/, C: a fixed disk in c/
  std::uint32_t program_image_bytes = 0;
  bool screen_dump = false;  // snapshots go to screen.json in the test directory
  // The DOS file shown for the running program, whose host file is program.bin in the test
  // directory (written by the test when it is to run).
  std::optional<platform::BuiltInFile> program_dos_file;
};

class TestMachine {
 public:
  explicit TestMachine(TestMachineOptions options = {});

  platform::Machine& machine() { return *machine_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path drive(char letter) const {
    return dir_ / std::string(1, static_cast<char>(letter | 0x20));
  }
  // Every byte written to the console so far; taking it empties the record.
  std::string take_console() { return std::exchange(*console_, std::string()); }
  std::string screen_dump() const { return read_file(dir_ / "screen.json"); }

 private:
  TempDir dir_;
  std::shared_ptr<std::string> console_ = std::make_shared<std::string>();
  std::unique_ptr<platform::Machine> machine_;
};

// Runs fn and returns the status the machine ended the program with; fails the test when
// the program did not end.
template <typename Fn>
int ending_status(Fn&& fn) {
  try {
    fn();
  } catch (const platform::ProcessEnd& end) {
    return end.status;
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}

}  // namespace test_support
