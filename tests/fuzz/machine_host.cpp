#include "machine_host.hpp"

#include <filesystem>
#include <string>

#include "platform/bios.hpp"

namespace fuzz {
namespace {

constexpr std::string_view kProfile =
    "dos_version = 500\n"
    "memory_kb = 640\n"
    "[env]\n"
    "PATH = \"A:\\\\;C:\\\\\"\n"
    "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\nlabel = \"FUZZDISK\"\n"
    "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n";

constexpr std::string_view kProgramFileBytes = "torva image";
// A program of the target machine, which no runner of the fuzz targets starts, and a data file
// for the copying commands.
constexpr std::string_view kToolFileBytes = "MZ\x90\x00";
constexpr std::string_view kDataFileBytes = "line one\r\nline two\r\n\x1a";

}  // namespace

MachineHost::MachineHost() {
  dir_.make_dir("a");
  dir_.make_dir("c");
  dir_.write("program.bin", kProgramFileBytes);
  dir_.write("a/TOOL.EXE", kToolFileBytes);
  dir_.write("a/README.TXT", kDataFileBytes);
  profile_ = platform::parse_profile(std::string(kProfile), dir_ / "machine.toml", dir_.path());
}

void MachineHost::prepare(std::string_view file_name, std::span<const std::uint8_t> bytes) const {
  namespace fs = std::filesystem;
  // What an input made read-only must be writable again before it can go.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "c"))
    if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
  for (const auto& entry : fs::directory_iterator(dir_ / "c")) fs::remove_all(entry.path());
  dir_.write("a/" + std::string(file_name),
             std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::unique_ptr<platform::Machine> MachineHost::machine(std::string_view key_script) const {
  platform::MachineSettings settings;
  settings.key_script = std::string(key_script);
  settings.clock = platform::Bios::ClockMode::instant;
  settings.use_terminal = false;
  settings.input_fd = -1;
  settings.output_fd = -1;
  settings.host_cwd = dir_.path();
  settings.program_host_file = dir_ / "program.bin";
  return std::make_unique<platform::Machine>(profile_, std::move(settings));
}

}  // namespace fuzz
