// New FAT volumes as a format program leaves them: a boot sector, the FATs with only their
// first entry (the media byte) set, an empty root directory without a label, and a data area
// of zeros. Pure functions: bytes out, nothing touches the host.
//
// The boot sector carries a short jump over the BPB, the OEM name "TORVAIMG", the BPB at 0Bh
// (with sectors per track at 18h, heads at 1Ah, hidden sectors at 1Ch, the 32-bit total at 20h
// when the 16-bit one at 13h cannot hold it), the extended BPB from 24h (drive number,
// signature 29h, serial number, label "NO NAME    ", file system "FAT12   " or "FAT16   ") and
// 55h AAh at 1FEh. The volume holds no system: the code after the extended BPB disables
// interrupts and halts, so that a machine started from it stops there instead of running
// whatever the bytes after it are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/disk_body.hpp"

namespace platform {

enum class FatKind : std::uint8_t { fat12, fat16 };

// The floppy formats of the machine.
enum class FloppyType : std::uint8_t { hd_1232k, hd_1440k, dd_640k, dd_720k };
constexpr std::size_t kFloppyTypeCount = 4;

// A floppy type's tracks and the figures of its FAT12 volume (one reserved sector, two FATs;
// one logical sector is one physical sector).
struct FloppyLayout {
  FloppyType type;
  PhysicalGeometry geometry;
  std::uint8_t sectors_per_cluster;
  std::uint16_t root_entries;
  std::uint8_t media;
  std::uint16_t sectors_per_fat;
};
const FloppyLayout& floppy_layout(FloppyType type);
std::span<const FloppyLayout> floppy_layouts();
// The type whose tracks are these, if any.
std::optional<FloppyType> floppy_type_of(const PhysicalGeometry& geometry);

// Hard-disk volumes use 1024-byte logical sectors over the disk's physical ones, the media
// byte F8h and a root directory of 512 entries.
constexpr std::uint16_t kHardDiskVolumeSectorBytes = 1024;
constexpr std::uint16_t kHardDiskRootEntries = 512;
constexpr std::uint8_t kHardDiskMedia = 0xF8;
// FAT16 by its cluster count: fewer clusters would make the volume FAT12 to every reader, and
// more than 65524 is where readers take FAT32. Clusters of more than 32 KB are refused by
// many readers.
constexpr std::uint32_t kMinFat16Clusters = 4085;
constexpr std::uint32_t kMaxFat16Clusters = 65524;
constexpr std::uint32_t kMaxClusterBytes = 32 * 1024;

// What the boot sector of a new volume says.
struct FatParameters {
  FatKind kind = FatKind::fat12;
  std::uint16_t bytes_per_sector = 0;
  std::uint8_t sectors_per_cluster = 0;
  std::uint16_t reserved_sectors = 1;
  std::uint8_t fat_count = 2;
  std::uint16_t root_entries = 0;
  std::uint32_t total_sectors = 0;
  std::uint8_t media = 0;
  std::uint16_t sectors_per_fat = 0;
  std::uint16_t sectors_per_track = 0;
  std::uint16_t heads = 0;
  std::uint32_t hidden_sectors = 0;  // logical sectors before the volume on its disk
  std::uint8_t drive_number = 0;     // 00h floppy, 80h hard disk
  std::uint32_t serial = 0;

  std::uint32_t root_sectors() const;
  std::uint32_t first_data_sector() const;
  std::uint32_t cluster_count() const;
};

FatParameters floppy_parameters(FloppyType type, std::uint32_t serial);

// A FAT16 volume of total_sectors logical sectors of kHardDiskVolumeSectorBytes, with the
// smallest cluster (1 to 32 sectors) that keeps the cluster count within kMaxFat16Clusters, and
// a FAT just large enough for its clusters. sectors_per_track and heads are the disk's physical
// ones (with 1024-byte logical sectors a track need not hold whole logical sectors). nullopt
// when no cluster size gives between kMinFat16Clusters and kMaxFat16Clusters clusters.
std::optional<FatParameters> fat16_parameters(std::uint32_t total_sectors, std::uint32_t hidden_sectors,
                                              std::uint16_t sectors_per_track, std::uint16_t heads,
                                              std::uint32_t serial);

// The volume's sectors up to its data area: the boot sector, the FATs and the root directory.
// Every later sector of a new volume is zero.
std::vector<std::uint8_t> format_volume_start(const FatParameters& parameters);

// A whole new floppy of the type.
DiskBody format_floppy(FloppyType type, std::uint32_t serial);

// The moment a volume is formatted, local time.
struct FormatTime {
  int year = 0;    // e.g. 2026
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-59
  int hundredths = 0;
};
// A volume serial number the way DOS's format program makes it from the date and time: high
// word (hour × 256 + minute) + year, low word (month × 256 + day) + (second × 256 +
// hundredths), so that disks formatted at different moments differ.
std::uint32_t volume_serial(const FormatTime& time);

}  // namespace platform
