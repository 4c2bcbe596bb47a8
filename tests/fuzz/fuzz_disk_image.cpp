// Disk images: the input is an image file (its header and boot sector first), opened as a
// drive's medium and read and written sector by sector; its first bytes also go straight to
// the boot-sector and .fdi header readers. An image that cannot be used is refused with a
// DiskImageError; anything else that comes out is a fault.
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/disk_image.hpp"
#include "support/temp_dir.hpp"

namespace {

// The extensions the reader knows, and one it refuses.
constexpr std::array<const char*, 5> kFileNames = {"disk.hdm", "disk.img", "disk.IMA", "disk.fdi", "disk.d88"};
constexpr std::uint32_t kMaxSectorsTouched = 8;
constexpr std::array<int, 3> kDosVersions = {330, 400, 620};

void check_geometry(const platform::DiskGeometry& g) {
  if (g.bytes_per_sector < platform::kMinSectorBytes || g.bytes_per_sector > platform::kMaxSectorBytes ||
      g.sectors_per_cluster == 0 || (g.sectors_per_cluster & g.cluster_mask) != 0 ||
      (1u << g.cluster_shift) != g.sectors_per_cluster || g.first_data_sector < g.directory_sector ||
      g.total_sectors < g.first_data_sector)
    __builtin_trap();
  for (const int version : kDosVersions) {
    const auto block = platform::encode_drive_parameter_block(g, 0, 0, version);
    if (block && block->size() != (version >= 400 ? platform::kDpbBytesFrom4 : platform::kDpbBytesBefore4))
      __builtin_trap();
  }
}

void use_image(const std::filesystem::path& file, const std::vector<std::uint32_t>& bad_sectors) {
  platform::DiskImage image(file, bad_sectors);
  const auto geometry = image.geometry();
  if (!geometry) {
    std::array<std::uint8_t, platform::kMaxSectorBytes> buffer{};
    if (image.read(0, 1, buffer) != image.boot_error()) __builtin_trap();
    return;
  }
  check_geometry(*geometry);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(geometry->bytes_per_sector) * kMaxSectorsTouched);
  // Whole runs from the start, a run across the end of the volume, and a buffer one byte short.
  static_cast<void>(image.read(0, kMaxSectorsTouched, buffer));
  static_cast<void>(image.read(geometry->total_sectors - 1, 2, buffer));
  if (image.read(0, 1, std::span(buffer).first(geometry->bytes_per_sector - 1u)) !=
      platform::DiskError::bad_request_length)
    __builtin_trap();
  // Writing back what was read changes nothing, so the geometry stays.
  if (!image.read(1, 1, buffer)) {
    static_cast<void>(image.write(1, 1, buffer));
    if (image.geometry() != geometry) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const test_support::TempDir dir;
  if (size < 2) return 0;
  // The first byte: the file's extension and which of the first sectors are bad.
  const std::uint8_t choice = data[0];
  const std::span<const std::uint8_t> image_bytes(data + 1, size - 1);

  if (const auto g = platform::geometry_from_boot_sector(image_bytes)) check_geometry(*g);
  static_cast<void>(platform::parse_fdi_header(image_bytes, image_bytes.size()));

  std::vector<std::uint32_t> bad_sectors;
  for (std::uint32_t sector = 0; sector < 4; ++sector)
    if (choice & (0x10u << sector)) bad_sectors.push_back(sector);
  const std::filesystem::path file = dir / kFileNames[choice % kFileNames.size()];
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image_bytes.data()), static_cast<std::streamsize>(image_bytes.size()));
    if (!out) return 0;
  }
  try {
    use_image(file, bad_sectors);
  } catch (const platform::DiskImageError&) {
    // A refused image.
  }
  return 0;
}
