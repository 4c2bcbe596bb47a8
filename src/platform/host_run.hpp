// What every program of this machine layer does around its own main flow: read the profile
// and the TORVA_* environment, build the machine, hand the program its arguments in
// Shift-JIS, and turn the end of the program into the host's exit status (the DOS exit code's
// low 8 bits; 2 for a fault of the host, reported on standard error in English).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer_file.hpp"

namespace platform {

class Machine;

struct HostProgram {
  const char* host_name;          // for host messages: "torva", "diskdup"
  std::string_view dos_name;      // the program's own file on the machine: "TORVA.EXE"
  std::uint32_t image_bytes = 0;  // what the program's image takes of the machine's memory
  // The DOS file shown as the program's own instead of its host file (installer_file.hpp).
  std::optional<BuiltInFile> dos_file;
};

// main receives the machine and the arguments after the program name, converted to
// Shift-JIS; it ends by throwing ProcessEnd (end_process). after_end, when given, runs once
// the machine has finished, with the DOS exit code (diskdup writes its report there).
int run_on_machine(const HostProgram& program, int argc, char** argv,
                   const std::function<void(Machine&, std::vector<std::string>&)>& main,
                   const std::function<void(Machine&, int status)>& after_end = {});

}  // namespace platform
