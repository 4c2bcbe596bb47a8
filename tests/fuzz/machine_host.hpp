// The machine that the fuzz targets running a whole program share: drive A: a write-protected
// floppy and drive C: a fixed disk, both in a scratch directory that lives as long as the
// fuzzing process, a key script instead of the terminal, the instant clock, nothing drawn.
//
// Drive A: also holds TOOL.EXE (a target-machine program) and README.TXT. No file on either
// drive is a host executable and the environment names no COMSPEC, so nothing an input does
// can start a host program.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/machine.hpp"
#include "platform/profile.hpp"
#include "support/temp_dir.hpp"

namespace fuzz {

class MachineHost {
 public:
  MachineHost();

  // Drive C: emptied of what the last input left, and file_name written on drive A: with
  // bytes. Throws std::runtime_error when the host refuses.
  void prepare(std::string_view file_name, std::span<const std::uint8_t> bytes) const;
  // A fresh machine on the drives, typing key_script.
  std::unique_ptr<platform::Machine> machine(std::string_view key_script) const;

 private:
  test_support::TempDir dir_;
  platform::MachineProfile profile_;
};

}  // namespace fuzz
