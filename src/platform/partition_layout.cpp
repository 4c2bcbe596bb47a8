#include "platform/partition_layout.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace platform {
namespace {

constexpr std::uint8_t kBootableDataMid = 0xA0;
constexpr std::uint8_t kActiveFat16Sid = 0xA1;
constexpr std::string_view kNewPartitionName = "MS-DOS";
constexpr std::uint32_t kFirstPartitionCylinder = 1;
constexpr std::uint16_t kMinDiskSectorBytes = 512;
constexpr std::uint32_t kMinCylinders = kFirstPartitionCylinder + 1;

// jmp short +8; nop; nop; "IPL1"; cli; hlt; jmp short back to the hlt.
constexpr std::array<std::uint8_t, 12> kBootLoader = {0xEB, 0x06, 0x90, 0x90, 'I',  'P',
                                                      'L',  '1',  0xFA, 0xF4, 0xEB, 0xFD};
constexpr std::size_t kBootMarkAt = 0x1FE;
constexpr std::array<std::uint8_t, 2> kBootMark = {0x55, 0xAA};

// Entry offsets.
constexpr std::size_t kMidAt = 0x00;
constexpr std::size_t kSidAt = 0x01;
constexpr std::size_t kIplAt = 0x04;
constexpr std::size_t kStartAt = 0x08;
constexpr std::size_t kEndAt = 0x0C;
constexpr std::size_t kNameAt = 0x10;

void put_address(std::span<std::uint8_t> entry, std::size_t offset, const DiskAddress& address) {
  entry[offset] = address.sector;
  entry[offset + 1] = address.head;
  store_le16(entry, offset + 2, address.cylinder);
}

void put_entry(std::span<std::uint8_t> entry, const PartitionEntry& partition) {
  if (partition.name.size() > kPartitionNameBytes)
    throw std::invalid_argument("a partition name of over 16 bytes");
  entry[kMidAt] = partition.mid;
  entry[kSidAt] = partition.sid;
  put_address(entry, kIplAt, partition.ipl);
  put_address(entry, kStartAt, partition.start);
  put_address(entry, kEndAt, partition.end);
  const auto name = entry.subspan(kNameAt, kPartitionNameBytes);
  std::fill(name.begin(), name.end(), std::uint8_t{' '});
  std::copy(partition.name.begin(), partition.name.end(), name.begin());
}

void check_disk_geometry(const PhysicalGeometry& g) {
  constexpr auto kMaxAddressField = std::numeric_limits<std::uint8_t>::max();
  const bool fits = g.sector_bytes == kNewDiskSectorBytes && g.heads >= 1 && g.heads <= kMaxAddressField &&
                    g.sectors_per_track >= 1 && g.sectors_per_track <= kMaxAddressField &&
                    g.cylinder_bytes() % kHardDiskVolumeSectorBytes == 0 && g.cylinders >= kMinCylinders &&
                    g.cylinders - 1 <= std::numeric_limits<std::uint16_t>::max();
  if (!fits) throw std::invalid_argument("a hard-disk geometry that the partition table cannot describe");
}

std::uint64_t partition_start_bytes(const PhysicalGeometry& g) {
  return g.cylinder_bytes() * kFirstPartitionCylinder;
}

}  // namespace

PhysicalGeometry new_disk_geometry(std::uint64_t size_bytes) {
  PhysicalGeometry g{0, kNewDiskHeads, kNewDiskSectorsPerTrack, kNewDiskSectorBytes};
  g.cylinders = static_cast<std::uint32_t>(size_bytes / g.cylinder_bytes());
  return g;
}

PartitionEntry new_disk_partition(const PhysicalGeometry& geometry) {
  const DiskAddress start{0, 0, static_cast<std::uint16_t>(kFirstPartitionCylinder)};
  const DiskAddress end{0, 0, static_cast<std::uint16_t>(geometry.cylinders - 1)};
  return {kBootableDataMid, kActiveFat16Sid, start, start, end, kNewPartitionName};
}

std::vector<std::uint8_t> boot_loader_sector(std::uint16_t sector_bytes) {
  if (sector_bytes < kMinDiskSectorBytes)
    throw std::invalid_argument("a boot loader sector of fewer than 512 bytes");
  std::vector<std::uint8_t> sector(sector_bytes);
  std::copy(kBootLoader.begin(), kBootLoader.end(), sector.begin());
  std::copy(kBootMark.begin(), kBootMark.end(), sector.begin() + kBootMarkAt);
  return sector;
}

std::vector<std::uint8_t> partition_table_sector(std::span<const PartitionEntry> entries,
                                                 std::uint16_t sector_bytes) {
  if (entries.size() * kPartitionEntryBytes > sector_bytes)
    throw std::invalid_argument("more partitions than the table holds");
  std::vector<std::uint8_t> sector(sector_bytes);
  const std::span<std::uint8_t> table(sector);
  for (std::size_t i = 0; i < entries.size(); ++i)
    put_entry(table.subspan(i * kPartitionEntryBytes, kPartitionEntryBytes), entries[i]);
  return sector;
}

std::optional<FatParameters> new_disk_volume(const PhysicalGeometry& geometry, std::uint32_t serial) {
  check_disk_geometry(geometry);
  const std::uint64_t partition_bytes = geometry.bytes() - partition_start_bytes(geometry);
  const std::uint64_t hidden = partition_start_bytes(geometry) / kHardDiskVolumeSectorBytes;
  return fat16_parameters(static_cast<std::uint32_t>(partition_bytes / kHardDiskVolumeSectorBytes),
                          static_cast<std::uint32_t>(hidden), geometry.sectors_per_track, geometry.heads,
                          serial);
}

std::optional<DiskBody> format_hard_disk(const PhysicalGeometry& geometry, std::uint32_t serial) {
  const auto volume = new_disk_volume(geometry, serial);
  if (!volume) return std::nullopt;
  DiskBody body{geometry, SparseBytes(geometry.bytes())};
  body.bytes.put(0, boot_loader_sector(geometry.sector_bytes));
  const PartitionEntry partition = new_disk_partition(geometry);
  body.bytes.put(kPartitionTableSector * geometry.sector_bytes,
                 partition_table_sector(std::span(&partition, 1), geometry.sector_bytes));
  body.bytes.put(partition_start_bytes(geometry), format_volume_start(*volume));
  return body;
}

}  // namespace platform
