#include "imgtool/info.hpp"

#include <cstdio>
#include <memory>
#include <sstream>

#include "imgtool/geometry_text.hpp"
#include "platform/disk_image.hpp"
#include "platform/partition_table.hpp"

namespace imgtool {
namespace {

using platform::DiskImage;
using platform::ImageDisk;
using platform::ImageFile;

constexpr std::string_view kProgram = "torva-img: ";

std::string hex_byte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

std::string bpb_text(const std::optional<platform::DiskGeometry>& g) {
  if (!g) return "no FAT volume";
  return "volume: bytes per sector " + std::to_string(g->bytes_per_sector) + ", sectors per cluster " +
         std::to_string(g->sectors_per_cluster) + ", reserved " + std::to_string(g->reserved_sectors) +
         ", FATs " + std::to_string(g->fat_count) + ", root entries " + std::to_string(g->root_entries) +
         ", total sectors " + std::to_string(g->total_sectors) + ", media " + hex_byte(g->media) +
         ", sectors per FAT " + std::to_string(g->sectors_per_fat);
}

// A raw image of a size that is none of the machine's floppies has no geometry to show.
std::string disk_geometry_text(const ImageDisk& disk) {
  if (disk.geometry().sectors() == 0)
    return "geometry unknown, " + std::to_string(disk.size_bytes()) + " bytes";
  return geometry_text(disk.geometry());
}

std::string entry_text(const platform::PartitionEntry& entry) {
  return "start sector " + std::to_string(entry.first_sector) + ", " + std::to_string(entry.sector_count) +
         " sectors, system id " + hex_byte(entry.sid) + ", name \"" + entry.name + "\"";
}

// The partitions of the disk-th disk and their volumes; the table's refusal when it is refused.
std::optional<std::string> show_partitions(const std::shared_ptr<ImageFile>& file, std::size_t disk,
                                           std::ostream& out) {
  const auto table = platform::read_partition_table(*file->disk(disk));
  if (!table.refusal.empty()) return table.refusal;
  if (table.entries.empty()) out << "  no partitions\n";
  std::uint32_t dos_number = 0;
  for (const auto& entry : table.entries) {
    const std::string slot = "(table entry " + std::to_string(entry.slot + 1) + "): ";
    if (!entry.dos()) {
      out << "  not a DOS partition " << slot << entry_text(entry) << '\n';
      continue;
    }
    ++dos_number;
    out << "  partition " << dos_number << ' ' << slot << entry_text(entry) << '\n';
    const DiskImage volume(file, disk, {}, dos_number);
    out << "    " << bpb_text(volume.geometry()) << '\n';
  }
  return std::nullopt;
}

}  // namespace

ExitStatus show_image_info(const std::string& path, std::ostream& out, std::ostream& err) {
  // Nothing is shown of a file that is refused part of the way through.
  std::ostringstream lines;
  try {
    const auto file = std::make_shared<ImageFile>(path);
    const std::size_t disks = file->disk_count();
    lines << path << ": " << platform::image_format_name(file->format()) << " image, " << disks
          << (disks == 1 ? " disk\n" : " disks\n");
    for (std::size_t index = 0; index < disks; ++index) {
      const ImageDisk& disk = *file->disk(index);
      lines << "disk " << index + 1 << ": " << (disk.hard_disk() ? "hard disk, " : "floppy, ")
            << disk_geometry_text(disk) << ", " << (disk.medium_protected() ? "" : "not ")
            << "write-protected\n";
      if (!disk.hard_disk()) {
        lines << "  " << bpb_text(DiskImage(file, index, {}, platform::kDefaultPartition).geometry()) << '\n';
      } else if (auto refusal = show_partitions(file, index, lines)) {
        throw platform::DiskImageError(path, *refusal);
      }
    }
  } catch (const platform::DiskImageError& error) {
    err << kProgram << error.what() << '\n';
    return ExitStatus::usage_or_host_error;
  }
  out << lines.str();
  return ExitStatus::done;
}

}  // namespace imgtool
