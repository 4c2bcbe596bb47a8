#include "support/test_machine.hpp"

#include <gtest/gtest.h>

namespace test_support {

TestMachine::TestMachine(TestMachineOptions options) {
  std::string toml = options.profile_toml;
  if (options.default_drives) {
    dir_.make_dir("a");
    dir_.make_dir("c");
    toml +=
        "\n[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
        "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n";
  }
  auto profile = platform::parse_profile(toml, dir_ / "machine.toml", dir_.path());
  platform::MachineSettings settings;
  settings.key_script = options.keys;
  settings.clock = platform::Bios::ClockMode::instant;
  settings.use_terminal = false;
  settings.input_fd = -1;
  settings.output_fd = -1;
  settings.host_cwd = dir_.path();
  settings.program_host_file = dir_ / "program.bin";
  settings.program_image_bytes = options.program_image_bytes;
  settings.program_dos_file = options.program_dos_file;
  if (options.screen_dump) settings.screen_dump = dir_ / "screen.json";
  auto console = console_;
  settings.console_observer = [console](std::string_view bytes) { console->append(bytes); };
  machine_ = std::make_unique<platform::Machine>(std::move(profile), std::move(settings));
}

}  // namespace test_support
