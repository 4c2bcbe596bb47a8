// The hard-disk partition table of the machine family, and the hard-disk geometry it can
// describe.
//
// Physical sector 1 of a hard disk holds 32-byte entries, 16 on 512-byte sectors and 8 on
// 256-byte ones: +00 mid (bit 7 bootable), +01 sid (bit 7 active; the low seven bits the
// system), +04..+07 the boot start (sector, head, u16 cylinder), +08 start sector, +09 start
// head, +0A u16 start cylinder, +0C end sector, +0D end head, +0E u16 end cylinder, +10 name[16]
// padded with blanks. An entry of all zeros is unused. Sectors are numbered from 0 here, so a
// place is the physical sector (cylinder × heads + head) × sectors per track + sector. The end
// names the partition's last sector; an end sector and head of 0 stand for the whole of the end
// cylinder.
//
// A DOS partition (system 01h FAT12, 11h FAT16 under 32 MB, 21h large FAT16) is a volume; the
// profile's partition = N picks the Nth of them in table order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image_disk.hpp"

namespace platform {

constexpr std::uint64_t kPartitionTableSector = 1;
constexpr std::size_t kPartitionEntryBytes = 32;
constexpr std::size_t kPartitionNameBytes = 16;
// The sectors before the first a partition may use: the boot loader and the table.
constexpr std::uint64_t kFirstPartitionSector = 2;

// The hard-disk geometry the table's fields can address, and the sector sizes of the disks.
constexpr std::uint32_t kMaxHardDiskCylinders = 0xFFFF;
constexpr std::uint32_t kMaxHardDiskHeads = 0xFF;
constexpr std::uint32_t kMaxHardDiskSectorsPerTrack = 0xFF;
constexpr std::uint32_t kHardDiskSectorSizes[] = {256, 512};

// A hard-disk header's geometry fields as read, and how the format names each.
struct HardDiskGeometryFields {
  std::uint32_t cylinders = 0;
  std::uint32_t heads = 0;
  std::uint32_t sectors_per_track = 0;
  std::uint32_t sector_bytes = 0;
};
struct HardDiskFieldNames {
  const char* cylinders;
  const char* heads;
  const char* sectors_per_track;
  const char* sector_bytes;
};
// What is wrong with the fields ("the .hdi sector size (+10) 1024 is not 256 or 512"), or
// nullopt and the geometry.
struct HardDiskGeometryCheck {
  std::optional<PhysicalGeometry> geometry;
  std::string refusal;
};
HardDiskGeometryCheck check_hard_disk_geometry(const HardDiskGeometryFields& fields, std::string_view format,
                                               const HardDiskFieldNames& names);

// The system ids of DOS partitions, in the low seven bits of sid.
bool is_dos_system(std::uint8_t sid);

struct PartitionEntry {
  std::size_t slot = 0;  // the entry's place in the table, from 0
  std::uint8_t mid = 0;
  std::uint8_t sid = 0;
  std::uint64_t first_sector = 0;  // physical sectors
  std::uint64_t sector_count = 0;
  std::string name;  // trailing blanks and NULs cut
  bool dos() const { return is_dos_system(sid); }
};

// Every used entry in table order, or the reason the table is refused: an entry's place
// outside the geometry, an end before its start, a partition that leaves the disk, starts in
// the first two sectors or overlaps another. sector holds the geometry's sector_bytes bytes.
struct PartitionTableParse {
  std::vector<PartitionEntry> entries;
  std::string refusal;
};
PartitionTableParse parse_partition_table(std::span<const std::uint8_t> sector,
                                          const PhysicalGeometry& geometry);

// The number-th DOS partition (from 1), or the reason there is none.
struct PartitionChoice {
  std::optional<PartitionEntry> entry;
  std::string refusal;
};
PartitionChoice choose_dos_partition(const std::vector<PartitionEntry>& entries, std::uint32_t number);

// Reads and checks the table of a hard disk.
PartitionTableParse read_partition_table(const ImageDisk& disk);

}  // namespace platform
