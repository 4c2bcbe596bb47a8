#include "platform/fat_format.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace platform {
namespace {

constexpr std::size_t kDirectoryEntryBytes = 32;
constexpr std::uint32_t kMaxField16 = 0xFFFF;
constexpr std::uint8_t kExtendedBootSignature = 0x29;
constexpr std::uint8_t kFloppyDriveNumber = 0x00;
constexpr std::uint8_t kHardDiskDriveNumber = 0x80;

// Boot sector offsets.
constexpr std::size_t kOemNameAt = 0x03;
constexpr std::size_t kBytesPerSectorAt = 0x0B;
constexpr std::size_t kSectorsPerClusterAt = 0x0D;
constexpr std::size_t kReservedSectorsAt = 0x0E;
constexpr std::size_t kFatCountAt = 0x10;
constexpr std::size_t kRootEntriesAt = 0x11;
constexpr std::size_t kTotal16At = 0x13;
constexpr std::size_t kMediaAt = 0x15;
constexpr std::size_t kSectorsPerFatAt = 0x16;
constexpr std::size_t kSectorsPerTrackAt = 0x18;
constexpr std::size_t kHeadsAt = 0x1A;
constexpr std::size_t kHiddenSectorsAt = 0x1C;
constexpr std::size_t kTotal32At = 0x20;
constexpr std::size_t kDriveNumberAt = 0x24;
constexpr std::size_t kSignatureAt = 0x26;
constexpr std::size_t kSerialAt = 0x27;
constexpr std::size_t kLabelAt = 0x2B;
constexpr std::size_t kFileSystemAt = 0x36;
constexpr std::size_t kBootCodeAt = 0x3E;
constexpr std::size_t kBootMarkAt = 0x1FE;

// jmp short 3Eh; nop.
constexpr std::array<std::uint8_t, 3> kJumpToCode = {0xEB, 0x3C, 0x90};
// cli; hlt; jmp short back to the hlt (an interrupt that cannot be masked ends a hlt).
constexpr std::array<std::uint8_t, 4> kHaltCode = {0xFA, 0xF4, 0xEB, 0xFD};
constexpr std::array<std::uint8_t, 2> kBootMark = {0x55, 0xAA};
constexpr std::string_view kOemName = "TORVAIMG";
constexpr std::string_view kNoLabel = "NO NAME    ";
constexpr std::string_view kFat12Name = "FAT12   ";
constexpr std::string_view kFat16Name = "FAT16   ";

constexpr std::uint16_t kFloppyHeads = 2;

// Each row's volume fills its tracks: total sectors = cylinders × heads × sectors per track.
constexpr FloppyLayout kFloppyLayouts[] = {
    {FloppyType::hd_1232k, {77, kFloppyHeads, 8, 1024}, 1, 192, 0xFE, 2},
    {FloppyType::hd_1440k, {80, kFloppyHeads, 18, 512}, 1, 224, 0xF0, 9},
    {FloppyType::dd_640k, {80, kFloppyHeads, 8, 512}, 2, 112, 0xFB, 2},
    {FloppyType::dd_720k, {80, kFloppyHeads, 9, 512}, 2, 112, 0xF9, 3},
};
static_assert(std::size(kFloppyLayouts) == kFloppyTypeCount);

void put_text(std::span<std::uint8_t> bytes, std::size_t offset, std::string_view text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}
template <std::size_t N>
void put_bytes(std::span<std::uint8_t> bytes, std::size_t offset, const std::array<std::uint8_t, N>& what) {
  std::copy(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::uint32_t divide_up(std::uint32_t value, std::uint32_t by) { return (value + by - 1) / by; }

void write_boot_sector(const FatParameters& p, std::span<std::uint8_t> sector) {
  put_bytes(sector, 0, kJumpToCode);
  put_text(sector, kOemNameAt, kOemName);
  store_le16(sector, kBytesPerSectorAt, p.bytes_per_sector);
  sector[kSectorsPerClusterAt] = p.sectors_per_cluster;
  store_le16(sector, kReservedSectorsAt, p.reserved_sectors);
  sector[kFatCountAt] = p.fat_count;
  store_le16(sector, kRootEntriesAt, p.root_entries);
  const bool total_fits_16 = p.total_sectors <= kMaxField16;
  store_le16(sector, kTotal16At, total_fits_16 ? static_cast<std::uint16_t>(p.total_sectors) : 0);
  sector[kMediaAt] = p.media;
  store_le16(sector, kSectorsPerFatAt, p.sectors_per_fat);
  store_le16(sector, kSectorsPerTrackAt, p.sectors_per_track);
  store_le16(sector, kHeadsAt, p.heads);
  store_le32(sector, kHiddenSectorsAt, p.hidden_sectors);
  store_le32(sector, kTotal32At, total_fits_16 ? 0 : p.total_sectors);
  sector[kDriveNumberAt] = p.drive_number;
  sector[kSignatureAt] = kExtendedBootSignature;
  store_le32(sector, kSerialAt, p.serial);
  put_text(sector, kLabelAt, kNoLabel);
  put_text(sector, kFileSystemAt, p.kind == FatKind::fat12 ? kFat12Name : kFat16Name);
  put_bytes(sector, kBootCodeAt, kHaltCode);
  put_bytes(sector, kBootMarkAt, kBootMark);
}

// Entries 0 and 1 of a new FAT: the media byte in the low bits of entry 0, every other bit set
// (entry 1 is the end-of-chain mark).
void write_fat_start(const FatParameters& p, std::span<std::uint8_t> fat) {
  const std::size_t reserved_entry_bytes = p.kind == FatKind::fat12 ? 3 : 4;
  std::fill_n(fat.begin(), reserved_entry_bytes, std::uint8_t{0xFF});
  fat[0] = p.media;
}

// The fewest sectors per FAT that hold an entry for every cluster the volume has with them (the
// larger the FAT, the fewer the clusters, so once a count is enough every larger one is). 0 when
// the FATs would leave no data sector, or need more sectors than the BPB's 16 bits give, first.
std::uint16_t fat16_sectors_per_fat(std::uint32_t total, std::uint32_t before_fats, std::uint8_t fat_count,
                                    std::uint32_t root_sectors, std::uint8_t sectors_per_cluster) {
  constexpr std::uint32_t kEntryBytes = 2;
  constexpr std::uint32_t kReservedEntries = 2;
  for (std::uint32_t sectors_per_fat = 1; sectors_per_fat <= kMaxField16; ++sectors_per_fat) {
    const std::uint64_t metadata = before_fats + std::uint64_t{fat_count} * sectors_per_fat + root_sectors;
    if (metadata >= total) return 0;
    const std::uint32_t clusters = static_cast<std::uint32_t>(total - metadata) / sectors_per_cluster;
    if ((clusters + kReservedEntries) * kEntryBytes <= sectors_per_fat * kHardDiskVolumeSectorBytes)
      return static_cast<std::uint16_t>(sectors_per_fat);
  }
  return 0;
}

}  // namespace

const FloppyLayout& floppy_layout(FloppyType type) { return kFloppyLayouts[static_cast<std::size_t>(type)]; }

std::span<const FloppyLayout> floppy_layouts() { return kFloppyLayouts; }

std::optional<FloppyType> floppy_type_of(const PhysicalGeometry& geometry) {
  for (const auto& layout : kFloppyLayouts)
    if (layout.geometry == geometry) return layout.type;
  return std::nullopt;
}

std::uint32_t FatParameters::root_sectors() const {
  return divide_up(std::uint32_t{root_entries} * kDirectoryEntryBytes, bytes_per_sector);
}

std::uint32_t FatParameters::first_data_sector() const {
  return reserved_sectors + std::uint32_t{fat_count} * sectors_per_fat + root_sectors();
}

std::uint32_t FatParameters::cluster_count() const {
  return (total_sectors - first_data_sector()) / sectors_per_cluster;
}

FatParameters floppy_parameters(FloppyType type, std::uint32_t serial) {
  const FloppyLayout& layout = floppy_layout(type);
  FatParameters p;
  p.kind = FatKind::fat12;
  p.bytes_per_sector = layout.geometry.sector_bytes;
  p.sectors_per_cluster = layout.sectors_per_cluster;
  p.root_entries = layout.root_entries;
  p.total_sectors = static_cast<std::uint32_t>(layout.geometry.sectors());
  p.media = layout.media;
  p.sectors_per_fat = layout.sectors_per_fat;
  p.sectors_per_track = layout.geometry.sectors_per_track;
  p.heads = layout.geometry.heads;
  p.drive_number = kFloppyDriveNumber;
  p.serial = serial;
  return p;
}

std::optional<FatParameters> fat16_parameters(std::uint32_t total_sectors, std::uint32_t hidden_sectors,
                                              std::uint16_t sectors_per_track, std::uint16_t heads,
                                              std::uint32_t serial) {
  FatParameters p;
  p.kind = FatKind::fat16;
  p.bytes_per_sector = kHardDiskVolumeSectorBytes;
  p.root_entries = kHardDiskRootEntries;
  p.total_sectors = total_sectors;
  p.media = kHardDiskMedia;
  p.sectors_per_track = sectors_per_track;
  p.heads = heads;
  p.hidden_sectors = hidden_sectors;
  p.drive_number = kHardDiskDriveNumber;
  p.serial = serial;
  for (std::uint32_t spc = 1; spc * kHardDiskVolumeSectorBytes <= kMaxClusterBytes; spc *= 2) {
    p.sectors_per_cluster = static_cast<std::uint8_t>(spc);
    p.sectors_per_fat = fat16_sectors_per_fat(total_sectors, p.reserved_sectors, p.fat_count,
                                              p.root_sectors(), p.sectors_per_cluster);
    if (p.sectors_per_fat == 0) return std::nullopt;
    const std::uint32_t clusters = p.cluster_count();
    if (clusters > kMaxFat16Clusters) continue;
    // A larger cluster would only make the count smaller still.
    if (clusters < kMinFat16Clusters) return std::nullopt;
    return p;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> format_volume_start(const FatParameters& p) {
  if (p.bytes_per_sector < kBootMarkAt + kBootMark.size())
    throw std::invalid_argument("a boot sector of fewer than 512 bytes");
  std::vector<std::uint8_t> bytes(std::size_t{p.first_data_sector()} * p.bytes_per_sector);
  const std::span<std::uint8_t> all(bytes);
  write_boot_sector(p, all.first(p.bytes_per_sector));
  const std::size_t fat_bytes = std::size_t{p.sectors_per_fat} * p.bytes_per_sector;
  for (std::size_t copy = 0; copy < p.fat_count; ++copy)
    write_fat_start(
        p, all.subspan(std::size_t{p.reserved_sectors} * p.bytes_per_sector + copy * fat_bytes, fat_bytes));
  return bytes;
}

DiskBody format_floppy(FloppyType type, std::uint32_t serial) {
  const FloppyLayout& layout = floppy_layout(type);
  DiskBody body{layout.geometry, SparseBytes(layout.geometry.bytes())};
  body.bytes.put(0, format_volume_start(floppy_parameters(type, serial)));
  return body;
}

std::uint32_t volume_serial(const FormatTime& t) {
  const auto high = static_cast<std::uint16_t>((t.hour << 8 | t.minute) + t.year);
  const auto low = static_cast<std::uint16_t>((t.month << 8 | t.day) + (t.second << 8 | t.hundredths));
  return std::uint32_t{high} << 16 | low;
}

}  // namespace platform
