#include "platform/partition_table.hpp"

#include <algorithm>

namespace platform {
namespace {

constexpr std::uint8_t kSystemMask = 0x7F;
constexpr std::uint8_t kDosSystems[] = {0x01, 0x11, 0x21};  // FAT12, FAT16 under 32 MB, large FAT16

// The fields of one entry.
constexpr std::size_t kMidAt = 0x00;
constexpr std::size_t kSidAt = 0x01;
constexpr std::size_t kStartAt = 0x08;
constexpr std::size_t kEndAt = 0x0C;
constexpr std::size_t kNameAt = 0x10;

// A place in an entry: sector, head, u16 cylinder.
struct Place {
  std::uint32_t sector;
  std::uint32_t head;
  std::uint32_t cylinder;
};
Place place_at(std::span<const std::uint8_t> entry, std::size_t at) {
  return {entry[at], entry[at + 1], u16_at(entry, at + 2)};
}

std::uint64_t sector_of(const PhysicalGeometry& g, std::uint64_t cylinder, std::uint64_t head,
                        std::uint64_t sector) {
  return (cylinder * g.heads + head) * g.sectors_per_track + sector;
}

// Why a place lies outside the geometry, or empty.
std::string outside(const Place& p, const PhysicalGeometry& g, const char* which) {
  const std::string w(which);
  if (p.sector >= g.sectors_per_track)
    return "its " + w + " sector " + std::to_string(p.sector) + " is not below the disk's " +
           std::to_string(g.sectors_per_track) + " sectors per track";
  if (p.head >= g.heads)
    return "its " + w + " head " + std::to_string(p.head) + " is not below the disk's " +
           std::to_string(g.heads) + " heads";
  if (p.cylinder >= g.cylinders)
    return "its " + w + " cylinder " + std::to_string(p.cylinder) + " lies past the disk's " +
           std::to_string(g.cylinders) + " cylinders";
  return {};
}

std::string entry_name(std::span<const std::uint8_t> entry) {
  std::string name(entry.begin() + kNameAt, entry.begin() + kNameAt + kPartitionNameBytes);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  return name;
}

// The entry's extent, or the reason it has none.
std::string read_entry(std::span<const std::uint8_t> entry, const PhysicalGeometry& g, PartitionEntry& out) {
  const Place start = place_at(entry, kStartAt);
  if (auto why = outside(start, g, "start"); !why.empty()) return why;
  const Place end = place_at(entry, kEndAt);
  std::uint64_t end_sector = 0;  // one past the last
  if (end.sector == 0 && end.head == 0) {
    if (end.cylinder >= g.cylinders)
      return "its end cylinder " + std::to_string(end.cylinder) + " lies past the disk's " +
             std::to_string(g.cylinders) + " cylinders";
    end_sector = sector_of(g, end.cylinder + 1ULL, 0, 0);
  } else {
    if (auto why = outside(end, g, "end"); !why.empty()) return why;
    end_sector = sector_of(g, end.cylinder, end.head, end.sector) + 1;
  }
  const std::uint64_t first = sector_of(g, start.cylinder, start.head, start.sector);
  if (end_sector <= first) return "it ends before it starts";
  if (first < kFirstPartitionSector)
    return "it starts in physical sector " + std::to_string(first) +
           ", which holds the boot loader or the table";
  out.mid = entry[kMidAt];
  out.sid = entry[kSidAt];
  out.first_sector = first;
  out.sector_count = end_sector - first;
  out.name = entry_name(entry);
  return {};
}

}  // namespace

HardDiskGeometryCheck check_hard_disk_geometry(const HardDiskGeometryFields& f, std::string_view format,
                                               const HardDiskFieldNames& names) {
  const std::string prefix = "the " + std::string(format) + " ";
  auto refuse = [&](const char* name, std::uint32_t value, const std::string& what) {
    return HardDiskGeometryCheck{std::nullopt, prefix + name + " " + std::to_string(value) + " " + what};
  };
  if (std::find(std::begin(kHardDiskSectorSizes), std::end(kHardDiskSectorSizes), f.sector_bytes) ==
      std::end(kHardDiskSectorSizes))
    return refuse(names.sector_bytes, f.sector_bytes, "is not 256 or 512");
  if (f.sectors_per_track < 1 || f.sectors_per_track > kMaxHardDiskSectorsPerTrack)
    return refuse(names.sectors_per_track, f.sectors_per_track, "is outside 1-255");
  if (f.heads < 1 || f.heads > kMaxHardDiskHeads) return refuse(names.heads, f.heads, "is outside 1-255");
  if (f.cylinders < 1 || f.cylinders > kMaxHardDiskCylinders)
    return refuse(names.cylinders, f.cylinders, "is outside 1-65535");
  return {PhysicalGeometry{f.cylinders, static_cast<std::uint16_t>(f.heads),
                           static_cast<std::uint16_t>(f.sectors_per_track),
                           static_cast<std::uint16_t>(f.sector_bytes)},
          {}};
}

bool is_dos_system(std::uint8_t sid) {
  const auto system = static_cast<std::uint8_t>(sid & kSystemMask);
  return std::find(std::begin(kDosSystems), std::end(kDosSystems), system) != std::end(kDosSystems);
}

PartitionTableParse parse_partition_table(std::span<const std::uint8_t> sector, const PhysicalGeometry& g) {
  PartitionTableParse parse;
  const std::size_t slots = sector.size() / kPartitionEntryBytes;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const auto entry = sector.subspan(slot * kPartitionEntryBytes, kPartitionEntryBytes);
    if (std::all_of(entry.begin(), entry.end(), [](std::uint8_t b) { return b == 0; })) continue;
    const std::string label = "partition table entry " + std::to_string(slot + 1) + ": ";
    PartitionEntry e;
    e.slot = slot;
    if (auto why = read_entry(entry, g, e); !why.empty()) return {{}, label + why};
    for (const auto& other : parse.entries)
      if (e.first_sector < other.first_sector + other.sector_count &&
          other.first_sector < e.first_sector + e.sector_count)
        return {{}, label + "it overlaps entry " + std::to_string(other.slot + 1)};
    parse.entries.push_back(std::move(e));
  }
  return parse;
}

PartitionChoice choose_dos_partition(const std::vector<PartitionEntry>& entries, std::uint32_t number) {
  std::uint32_t seen = 0;
  for (const auto& e : entries)
    if (e.dos() && ++seen == number) return {e, {}};
  const std::string has = seen == 0   ? "no DOS partition"
                          : seen == 1 ? "1 DOS partition"
                                      : std::to_string(seen) + " DOS partitions";
  return {std::nullopt, "partition " + std::to_string(number) + ": the partition table has " + has};
}

PartitionTableParse read_partition_table(const ImageDisk& disk) {
  const PhysicalGeometry g = disk.geometry();
  if (g.sector_bytes == 0 || disk.size_bytes() < (kPartitionTableSector + 1) * g.sector_bytes)
    return {{}, "the disk is too small to hold a partition table"};
  std::vector<std::uint8_t> sector(g.sector_bytes);
  if (auto fault = disk.read(kPartitionTableSector * g.sector_bytes, sector))
    return {{},
            "the partition table cannot be read (error code " +
                std::to_string(static_cast<int>(fault->error)) + ")"};
  return parse_partition_table(sector, g);
}

}  // namespace platform
