// Disk images: the input is an image file of any format (its headers, track records,
// partition table and boot sector first), opened as the media of a drive and read and written
// at the physical level and sector by sector; its first bytes also go straight to the
// boot-sector, header and partition-table readers. An image that cannot be used is refused
// with a DiskImageError; anything else that comes out is a fault, and so is a transfer that
// says it stopped outside the range it was given.
//
// The first byte picks the file's extension; the second: bits 0-3 make sectors 0-3 bad, bit
// 4 takes partition 2, bit 5 every disk of a .d88 set.
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/fdi_image.hpp"
#include "platform/image_file.hpp"
#include "platform/partition_table.hpp"
#include "support/temp_dir.hpp"

namespace {

// The extensions the readers know, and one they refuse.
constexpr std::array<const char*, 10> kFileNames = {"disk.hdm", "disk.img", "disk.IMA", "disk.fdi",
                                                    "disk.d77", "disk.d88", "disk.D98", "disk.88d",
                                                    "disk.hdi", "disk.nhd"};
constexpr std::size_t kControlBytes = 2;
constexpr std::uint8_t kPartitionTwoBit = 0x10;
constexpr std::uint8_t kEveryDiskBit = 0x20;
constexpr std::uint32_t kMaxSectorsTouched = 8;
constexpr std::array<int, 3> kDosVersions = {330, 400, 620};
// The geometries the partition-table reader is given the input's first sector against.
constexpr std::array<platform::PhysicalGeometry, 3> kTableGeometries = {
    platform::PhysicalGeometry{10, 8, 17, 512}, platform::PhysicalGeometry{30, 4, 33, 256},
    platform::PhysicalGeometry{65535, 255, 255, 512}};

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

// Every used entry lies inside the geometry, after the table, and apart from the others.
void check_table(std::span<const std::uint8_t> sector, const platform::PhysicalGeometry& g) {
  const auto parse = platform::parse_partition_table(sector, g);
  for (std::size_t i = 0; i < parse.entries.size(); ++i) {
    const auto& e = parse.entries[i];
    if (e.sector_count == 0 || e.first_sector < platform::kFirstPartitionSector ||
        e.first_sector + e.sector_count > g.sectors())
      __builtin_trap();
    for (std::size_t k = 0; k < i; ++k) {
      const auto& o = parse.entries[k];
      if (e.first_sector < o.first_sector + o.sector_count &&
          o.first_sector < e.first_sector + e.sector_count)
        __builtin_trap();
    }
  }
}

// A transfer that fails says where, inside what it was asked to move.
void check_fault(const std::optional<platform::DiskFault>& fault, std::uint64_t offset, std::size_t count) {
  if (fault && (fault->offset < offset || fault->offset > offset + count)) __builtin_trap();
}

// The disk's bytes at a few places: the start, across its end, and an odd range inside; what
// reads whole is written back as it was.
void use_disk(platform::ImageDisk& disk) {
  const std::uint64_t size = disk.size_bytes();
  const std::uint64_t places[] = {0, size > 700 ? size - 700 : 0, size / 3 + 1};
  std::vector<std::uint8_t> buffer(1500);
  for (const std::uint64_t offset : places) {
    const auto fault = disk.read(offset, buffer);
    check_fault(fault, offset, buffer.size());
    if (!fault && !disk.medium_protected()) check_fault(disk.write(offset, buffer), offset, buffer.size());
  }
}

void use_volume(platform::DiskImage& image) {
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
  image.look_again();
}

void use_file(const std::filesystem::path& file, std::uint8_t flags) {
  std::vector<std::uint32_t> bad_sectors;
  for (std::uint32_t sector = 0; sector < 4; ++sector)
    if (flags & (1u << sector)) bad_sectors.push_back(sector);
  const std::uint32_t partition = flags & kPartitionTwoBit ? 2 : 1;
  platform::ImageFiles files;
  const auto image = files.open(file);  // the disks, whatever their volumes turn out to be
  try {
    auto volumes = platform::open_image_volumes(files, file, bad_sectors, partition, flags & kEveryDiskBit);
    for (auto& volume : volumes) use_volume(*volume);
  } catch (const platform::DiskImageError&) {
    // A table or partition refused: the disks are still there to read.
  }
  for (std::size_t disk = 0; disk < image->disk_count(); ++disk)
    if (auto* d = image->disk(disk)) use_disk(*d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const test_support::TempDir dir;
  if (size < kControlBytes + 1) return 0;
  const std::uint8_t name = data[0];
  const std::uint8_t flags = data[1];
  const std::span<const std::uint8_t> image_bytes(data + kControlBytes, size - kControlBytes);

  if (const auto g = platform::geometry_from_boot_sector(image_bytes)) check_geometry(*g);
  static_cast<void>(platform::parse_fdi_header(image_bytes, image_bytes.size()));
  static_cast<void>(platform::parse_hard_disk_header(image_bytes, image_bytes.size(), ".hdi"));
  const auto& table_geometry = kTableGeometries[name % kTableGeometries.size()];
  if (image_bytes.size() >= table_geometry.sector_bytes)
    check_table(image_bytes.first(table_geometry.sector_bytes), table_geometry);

  const std::filesystem::path file = dir / kFileNames[name % kFileNames.size()];
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image_bytes.data()),
              static_cast<std::streamsize>(image_bytes.size()));
    if (!out) return 0;
  }
  try {
    use_file(file, flags);
  } catch (const platform::DiskImageError&) {
    // A refused image.
  }
  return 0;
}
