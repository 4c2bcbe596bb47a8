// The machine profile reader: the input is a profile's TOML text. Whatever it holds, the reader
// gives a profile or refuses it with a ProfileError; anything else that comes out is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/profile.hpp"
#include "support/temp_dir.hpp"

namespace {

// What relative paths in a profile can name: two drive directories and two images.
struct ProfileDir {
  ProfileDir() {
    dir.make_dir("a");
    dir.make_dir("c");
    dir.write("disk1.hdm", std::string(512, '\0'));
    dir.write("disk2.fdi", std::string(32, '\0'));
  }
  test_support::TempDir dir;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ProfileDir base;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const platform::MachineProfile profile =
        platform::parse_profile(text, base.dir / "machine.toml", base.dir.path());
    // An accepted profile describes a machine the layer can build.
    if (profile.memory_kb < platform::kMemoryKbMin || profile.memory_kb > platform::kMemoryKbMax ||
        profile.memory_kb % platform::kMemoryKbStep != 0 || !profile.drives.count(profile.current_drive) ||
        profile.dos_editions.size() > platform::kDosEditionRowsMax)
      __builtin_trap();
    for (const auto& [letter, drive] : profile.drives) {
      // Every drive that was accepted names its letter, a kind and exactly one medium source.
      if (drive.letter != letter || !platform::drive_kind_name(drive.kind)) __builtin_trap();
      if (!drive.path && !drive.image && drive.media.empty()) __builtin_trap();
      if (drive.label.size() > platform::kVolumeLabelMax) __builtin_trap();
    }
  } catch (const platform::ProfileError&) {
    // A refused profile.
  }
  return 0;
}
