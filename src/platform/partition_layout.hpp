// New hard disks: the boot-loader stub, the partition table and one FAT16 partition, as the
// machine family lays a disk out. Pure functions: bytes out, nothing touches the host.
//
// Physical sector 0 holds the boot loader, marked by the text "IPL1" at +4 and 55h AAh at
// +1FEh, which the emulators look for before they start a disk. The loader of a new disk jumps
// over the text, disables interrupts and halts: the disk holds no system until one is
// transferred to it inside an emulator, and a machine started from it stops there. Physical
// sector 1 holds the partition table: sixteen 32-byte entries, of which a new disk uses the
// first for one DOS partition from cylinder 1 to the last cylinder (cylinder 0 holds only these
// two sectors), formatted FAT16 with the logical sectors of fat_format.hpp. Every other byte is
// zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/disk_body.hpp"
#include "platform/fat_format.hpp"

namespace platform {

// New disks: 8 heads × 17 sectors of 512 bytes (68 KB a cylinder), as the emulators make them.
constexpr std::uint16_t kNewDiskHeads = 8;
constexpr std::uint16_t kNewDiskSectorsPerTrack = 17;
constexpr std::uint16_t kNewDiskSectorBytes = 512;
// The sizes a new disk may have. The least gives a partition with enough 1 KB clusters for
// FAT16; the most a partition whose 32 KB clusters still fit FAT16's count (its cylinder
// numbers, 16 bits in the table, would allow far more).
constexpr std::uint64_t kMebibyte = 1024 * 1024;
constexpr std::uint64_t kMinNewDiskBytes = 5 * kMebibyte;
constexpr std::uint64_t kMaxNewDiskBytes = 2047 * kMebibyte;

// The geometry of a new disk of at most size_bytes: as many whole cylinders as fit.
PhysicalGeometry new_disk_geometry(std::uint64_t size_bytes);

constexpr std::size_t kPartitionTableSector = 1;
constexpr std::size_t kPartitionEntryBytes = 32;
constexpr std::size_t kPartitionNameBytes = 16;

// A place on the disk as the partition table gives it; sectors are counted from 0.
struct DiskAddress {
  std::uint8_t sector = 0;
  std::uint8_t head = 0;
  std::uint16_t cylinder = 0;
  bool operator==(const DiskAddress&) const = default;
};

struct PartitionEntry {
  std::uint8_t mid = 0;  // bit 7 bootable; 20h data, 21h-2Fh system
  std::uint8_t sid = 0;  // bit 7 active; the low bits the file system
  DiskAddress ipl;       // where the partition's boot sector is
  DiskAddress start;
  // The last cylinder; a sector and head of 0 mean the partition runs to that cylinder's end.
  DiskAddress end;
  std::string_view name;  // at most kPartitionNameBytes; padded with blanks
};

// The partition of a new disk: mid A0h (bootable data), sid A1h (active, FAT16 of any size),
// from sector 0, head 0 of cylinder 1 (its boot sector the first one) to the end of the last
// cylinder, named "MS-DOS" as the partitions that common tools make are.
PartitionEntry new_disk_partition(const PhysicalGeometry& geometry);

// Physical sector 0 of a new disk, sector_bytes long (at least 512).
std::vector<std::uint8_t> boot_loader_sector(std::uint16_t sector_bytes);
// Physical sector 1: the entries in order, the rest of the table unused (zero).
std::vector<std::uint8_t> partition_table_sector(std::span<const PartitionEntry> entries,
                                                 std::uint16_t sector_bytes);

// The boot sector figures of a new disk's partition (its hidden sectors the partition's start in
// logical sectors); nullopt when the partition is too small or too large for FAT16
// (fat16_parameters). The geometry as for format_hard_disk.
std::optional<FatParameters> new_disk_volume(const PhysicalGeometry& geometry, std::uint32_t serial);

// A whole new disk of the geometry, its partition's volume serial number serial. The geometry
// has 512-byte sectors, at most 255 heads and sectors per track, whole 1024-byte logical
// sectors in a cylinder, and at least two cylinders (else std::invalid_argument). nullopt when
// new_disk_volume finds no FAT16 volume for the partition.
std::optional<DiskBody> format_hard_disk(const PhysicalGeometry& geometry, std::uint32_t serial);

}  // namespace platform
