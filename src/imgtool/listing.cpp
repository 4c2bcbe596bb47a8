#include "imgtool/listing.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/sjis.hpp"

namespace imgtool {
namespace {

using platform::DosEntry;
namespace attribute = platform::dos_attribute;

constexpr std::size_t kNameCells = 12;
constexpr int kSizeColumns = 10;
constexpr std::size_t kCopyChunkBytes = 64 * 1024;

// The cells a DOS name takes as ls shows it: a character spelled in UTF-8 as many as on the
// machine (its Shift-JIS bytes), one spelled [XXYY] as many as the spelling has.
std::size_t shown_cells(std::string_view dos_name) {
  std::size_t cells = 0;
  for (std::size_t i = 0; i < dos_name.size();) {
    const std::size_t width = platform::sjis::is_lead(dos_name[i]) && i + 1 < dos_name.size() ? 2 : 1;
    const std::string shown = display_name(dos_name.substr(i, width));
    cells += shown.starts_with('[') ? shown.size() : width;
    i += width;
  }
  return cells;
}

std::string attribute_letters(std::uint8_t attributes) {
  std::string letters = "----";
  if (attributes & attribute::read_only) letters[0] = 'R';
  if (attributes & attribute::hidden) letters[1] = 'H';
  if (attributes & attribute::system) letters[2] = 'S';
  if (attributes & attribute::archive) letters[3] = 'A';
  return letters;
}

std::string entry_line(const DosEntry& entry) {
  std::string line = display_name(entry.name);
  line.append(kNameCells > shown_cells(entry.name) ? kNameCells - shown_cells(entry.name) : 0, ' ');
  const int year = (entry.stamp.date >> 9) + platform::dos_stamp::kFirstYear;
  const int month = (entry.stamp.date >> 5) & 0xF;
  const int day = entry.stamp.date & 0x1F;
  const int hour = entry.stamp.time >> 11;
  const int minute = (entry.stamp.time >> 5) & 0x3F;
  const int second = (entry.stamp.time & 0x1F) * platform::dos_stamp::kSecondsPerStep;
  const std::string size = (entry.attributes & attribute::directory) ? "<DIR>" : std::to_string(entry.size);
  char rest[64];
  std::snprintf(rest, sizeof rest, " %*s  %04d-%02d-%02d %02d:%02d:%02d  ", kSizeColumns, size.c_str(), year,
                month, day, hour, minute, second);
  return line + rest + attribute_letters(entry.attributes);
}

bool shown(const DosEntry& entry, bool all) {
  if (entry.attributes & attribute::volume_label) return false;
  return all || (entry.attributes & (attribute::hidden | attribute::system)) == 0;
}

std::string header_line(const ImagePath& place, Volume& volume) {
  const auto label = volume.label();
  return display(place) + (label ? " (volume " + display_name(*label) + ")" : " (no volume label)");
}

std::string footer_line(const std::vector<DosEntry>& entries, std::uint64_t free_bytes) {
  std::uint64_t file_bytes = 0;
  for (const DosEntry& entry : entries) file_bytes += entry.size;
  return std::to_string(entries.size()) + (entries.size() == 1 ? " entry, " : " entries, ") +
         std::to_string(file_bytes) + " bytes in files, " + std::to_string(free_bytes) + " bytes free";
}

// The lines of one place, or nothing when it cannot be listed.
void list_place(const ImagePath& place, bool all, Volumes& volumes, std::ostream& out, Outcome& outcome) {
  Volume& volume = volumes.open(place);
  platform::Drive& drive = volume.drive();
  const auto entry = drive.stat(place.path);
  if (!entry.ok()) return outcome.failed(display(place), entry.error);
  std::vector<DosEntry> entries;
  if (entry.value.attributes & attribute::directory) {
    auto listed = drive.list(place.path);
    if (!listed.ok()) return outcome.failed(display(place), listed.error);
    for (DosEntry& listed_entry : listed.value)
      if (shown(listed_entry, all)) entries.push_back(std::move(listed_entry));
  } else {
    entries.push_back(entry.value);
  }
  const auto free = drive.disk_free();
  if (!free.ok()) return outcome.failed(display(place), free.error);
  const std::uint64_t free_bytes =
      std::uint64_t{free.value.free_clusters} * free.value.sectors_per_cluster * free.value.bytes_per_sector;
  out << header_line(place, volume) << '\n';
  for (const DosEntry& shown_entry : entries) out << entry_line(shown_entry) << '\n';
  out << footer_line(entries, free_bytes) << '\n';
}

void cat_file(const ImagePath& file, Volumes& volumes, std::ostream& out, Outcome& outcome) {
  platform::Drive& drive = volumes.open(file).drive();
  const auto entry = drive.stat(file.path);
  if (entry.ok() && (entry.value.attributes & attribute::directory))
    return outcome.failed(display(file), "is a directory");
  auto opened = drive.open(file.path, platform::OpenAccess::read);
  if (!opened.ok()) return outcome.failed(display(file), opened.error);
  std::vector<std::uint8_t> chunk(kCopyChunkBytes);
  for (std::uint32_t offset = 0;;) {
    const auto read = opened.value->read_at(offset, chunk);
    if (!read.ok()) return outcome.failed(display(file), read.error);
    if (read.value == 0) return;
    out.write(reinterpret_cast<const char*>(chunk.data()), read.value);
    offset += read.value;
  }
}

}  // namespace

void list_places(std::span<const ImagePath> places, bool all, Volumes& volumes, std::ostream& out,
                 Outcome& outcome) {
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i > 0) out << '\n';
    try {
      list_place(places[i], all, volumes, out, outcome);
    } catch (const platform::DiskImageError& error) {
      outcome.host_error(error.what());
    }
  }
}

void cat_files(std::span<const ImagePath> files, Volumes& volumes, std::ostream& out, Outcome& outcome) {
  for (const ImagePath& file : files) {
    try {
      cat_file(file, volumes, out, outcome);
    } catch (const platform::DiskImageError& error) {
      outcome.host_error(error.what());
    }
  }
}

}  // namespace imgtool
