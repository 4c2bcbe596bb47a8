// FAT volumes: the input is a volume (a raw floppy image: boot sector, FATs, directories and
// data), on which the file services run as a program would use them: list the root and a
// directory, stat and read every file listed, create and write a file, make a directory,
// rename, replace and remove, and the consistency check before and after. A damaged volume
// must give errors, never a crash, a hang or a transfer outside the volume, and the image
// file never grows.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/fat_check.hpp"
#include "platform/fat_drive.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::size_t kMaxFilesRead = 16;
constexpr std::size_t kReadBytes = 4096;

void read_listed(platform::FatDrive& drive, const platform::DosPath& directory) {
  auto listed = drive.list(directory);
  if (!listed.ok()) return;
  std::size_t read = 0;
  std::vector<std::uint8_t> buffer(kReadBytes);
  for (const auto& entry : listed.value) {
    if (read++ == kMaxFilesRead) break;
    auto path = directory;
    path.push_back(entry.name);
    drive.stat(path);
    if ((entry.attributes & platform::dos_attribute::directory) != 0) continue;
    auto file = drive.open(path, platform::OpenAccess::read);
    if (file.ok()) file.value->read_at(0, buffer);
  }
}

void exercise(platform::FatDrive& drive) {
  read_listed(drive, {});
  auto listed = drive.list({});
  if (listed.ok())
    for (const auto& entry : listed.value)
      if ((entry.attributes & platform::dos_attribute::directory) != 0) {
        read_listed(drive, {entry.name});
        break;
      }
  const std::vector<std::uint8_t> data(3000, 0x5A);
  if (auto made = drive.create({"NEW.TXT"}, 0); made.ok()) {
    made.value->write_at(0, data);
    made.value->write_at(5000, data);
    made.value->resize(100);
  }
  drive.make_directory({"NEWDIR"});
  if (auto inner = drive.create({"NEWDIR", "IN.TXT"}, 0); inner.ok()) inner.value->write_at(0, data);
  drive.rename({"NEWDIR", "IN.TXT"}, {"MOVED.TXT"});
  if (listed.ok() && !listed.value.empty()) {
    drive.replace({"MOVED.TXT"}, {listed.value.front().name});
    drive.remove({listed.value.back().name});
  }
  drive.remove({"NEW.TXT"});
  drive.remove_directory({"NEWDIR"});
  drive.disk_free();
  drive.volume_label();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const test_support::TempDir dir;
  const auto file = dir / "volume.img";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    platform::DiskImage volume(file, {});
    platform::check_fat_volume(volume);
    {
      platform::FatDrive drive(volume);
      exercise(drive);
      drive.forget();
      read_listed(drive, {});
    }
    platform::check_fat_volume(volume);
  } catch (const platform::DiskImageError&) {
    return 0;  // refused as an image
  }
  if (std::filesystem::file_size(file) != size) __builtin_trap();
  return 0;
}
