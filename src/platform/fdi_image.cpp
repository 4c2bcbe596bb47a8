#include "platform/fdi_image.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/partition_table.hpp"

namespace platform {
namespace {

// The floppy drive types: 2HD 1232 KB, 1.44 MB, and the two 640 KB ones.
constexpr std::uint32_t kFdiTypes[] = {0x90, 0x30, 0x10, 0x70};

bool is_power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
bool valid_floppy_sector_size(std::uint32_t bytes) {
  return bytes >= 128 && bytes <= 4096 && is_power_of_two(bytes);
}

FdiHeader header_words(std::span<const std::uint8_t> first) {
  FdiHeader h;
  h.drive_type = u32_at(first, 0x04);
  h.header_bytes = u32_at(first, 0x08);
  h.data_bytes = u32_at(first, 0x0C);
  h.sector_bytes = u32_at(first, 0x10);
  h.sectors_per_track = u32_at(first, 0x14);
  h.surfaces = u32_at(first, 0x18);
  h.cylinders = u32_at(first, 0x1C);
  return h;
}

// sector size × sectors per track × surfaces × cylinders, or 0 when a factor is 0 or the
// product passes 32 bits (no data size is that large): a product taken in 64 bits could wrap
// round to any size.
std::uint64_t geometry_bytes(const FdiHeader& h) {
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t product = 1;
  for (const std::uint32_t factor : {h.sector_bytes, h.sectors_per_track, h.surfaces, h.cylinders}) {
    product *= factor;
    if (product == 0 || product > kLimit) return 0;
  }
  return product;
}

// A floppy header's figures as a geometry; all zero when one does not fit its field there.
PhysicalGeometry floppy_geometry(const FdiHeader& h) {
  constexpr std::uint32_t kField16 = std::numeric_limits<std::uint16_t>::max();
  if (h.surfaces > kField16 || h.sectors_per_track > kField16 || h.sector_bytes > kField16) return {};
  return {h.cylinders, static_cast<std::uint16_t>(h.surfaces),
          static_cast<std::uint16_t>(h.sectors_per_track), static_cast<std::uint16_t>(h.sector_bytes)};
}

// The first kFdiFieldBytes of the file (fewer when it is shorter), or the host's reason.
struct FirstBytes {
  std::array<std::uint8_t, kFdiFieldBytes> bytes{};
  std::size_t got = 0;
  std::string refusal;
};
FirstBytes first_bytes(const HostFile& file) {
  FirstBytes first;
  const auto got = file.read(0, first.bytes);
  if (!got)
    first.refusal = std::strerror(errno);
  else
    first.got = *got;
  return first;
}

}  // namespace

FdiParse parse_fdi_header(std::span<const std::uint8_t> first, std::uint64_t file_bytes) {
  if (first.size() < kFdiFieldBytes) return {std::nullopt, "too short for an .fdi header"};
  if (u32_at(first, 0x00) != 0) return {std::nullopt, "not an .fdi header (its first word is not zero)"};
  const FdiHeader h = header_words(first);
  if (std::find(std::begin(kFdiTypes), std::end(kFdiTypes), h.drive_type) == std::end(kFdiTypes))
    return {std::nullopt, "unknown .fdi drive type " + std::to_string(h.drive_type)};
  if (h.header_bytes < kFdiFieldBytes || h.header_bytes > file_bytes)
    return {std::nullopt,
            "the .fdi header size " + std::to_string(h.header_bytes) + " does not fit the file"};
  if (!valid_floppy_sector_size(h.sector_bytes))
    return {std::nullopt, "the .fdi sector size " + std::to_string(h.sector_bytes) + " is not a disk's"};
  if (const std::uint64_t bytes = geometry_bytes(h); bytes == 0 || bytes != h.data_bytes)
    return {std::nullopt, "the .fdi geometry does not give its data size " + std::to_string(h.data_bytes)};
  if (h.data_bytes > file_bytes - h.header_bytes)
    return {std::nullopt, "the file is shorter than the .fdi header says (" + std::to_string(h.data_bytes) +
                              " data bytes after " + std::to_string(h.header_bytes) + ")"};
  return {h, {}};
}

FdiParse parse_hard_disk_header(std::span<const std::uint8_t> first, std::uint64_t file_bytes,
                                std::string_view format) {
  const std::string f(format);
  if (first.size() < kFdiFieldBytes) return {std::nullopt, "too short for an " + f + " header"};
  if (u32_at(first, 0x00) != 0) return {std::nullopt, "not an " + f + " header (its first word is not zero)"};
  const FdiHeader h = header_words(first);
  if (h.drive_type != kHardDiskDriveType)
    return {std::nullopt, "the " + f + " drive type (+04) " + std::to_string(h.drive_type) + " is not 0"};
  if (h.header_bytes < kFdiFieldBytes || h.header_bytes > file_bytes)
    return {std::nullopt,
            "the " + f + " header size (+08) " + std::to_string(h.header_bytes) + " does not fit the file"};
  const auto check = check_hard_disk_geometry(
      {h.cylinders, h.surfaces, h.sectors_per_track, h.sector_bytes}, f,
      {"cylinders (+1C)", "surfaces (+18)", "sectors per track (+14)", "sector size (+10)"});
  if (!check.geometry) return {std::nullopt, check.refusal};
  if (check.geometry->bytes() != h.data_bytes)
    return {std::nullopt, "the " + f + " geometry gives " + std::to_string(check.geometry->bytes()) +
                              " bytes, not its data size (+0C) " + std::to_string(h.data_bytes)};
  if (h.data_bytes > file_bytes - h.header_bytes)
    return {std::nullopt, "the file is shorter than the " + f + " header says (" +
                              std::to_string(h.data_bytes) + " data bytes after " +
                              std::to_string(h.header_bytes) + ")"};
  return {h, {}};
}

DiskOpening open_hard_disk_with_fdi_header(HostFile& file, ImageFormat format,
                                           std::string_view format_label) {
  const FirstBytes first = first_bytes(file);
  if (!first.refusal.empty()) return {{}, first.refusal};
  const auto parsed =
      parse_hard_disk_header(std::span(first.bytes).first(first.got), file.size_bytes(), format_label);
  if (!parsed.header) return {{}, parsed.refusal};
  const FdiHeader& h = *parsed.header;
  const PhysicalGeometry geometry{h.cylinders, static_cast<std::uint16_t>(h.surfaces),
                                  static_cast<std::uint16_t>(h.sectors_per_track),
                                  static_cast<std::uint16_t>(h.sector_bytes)};
  DiskOpening opening;
  opening.disks.push_back(make_linear_disk(file, format, h.header_bytes, geometry, h.data_bytes, true));
  return opening;
}

DiskOpening open_fdi_disk(HostFile& file) {
  const FirstBytes first = first_bytes(file);
  if (!first.refusal.empty()) return {{}, first.refusal};
  const auto bytes = std::span(first.bytes).first(first.got);
  // Both header words zero: the hard-disk header.
  if (first.got == kFdiFieldBytes && u32_at(bytes, 0x00) == 0 && u32_at(bytes, 0x04) == kHardDiskDriveType)
    return open_hard_disk_with_fdi_header(file, ImageFormat::fdi, ".fdi");
  const auto parsed = parse_fdi_header(bytes, file.size_bytes());
  if (!parsed.header) return {{}, parsed.refusal};
  const FdiHeader& h = *parsed.header;
  DiskOpening opening;
  opening.disks.push_back(
      make_linear_disk(file, ImageFormat::fdi, h.header_bytes, floppy_geometry(h), h.data_bytes, false));
  return opening;
}

}  // namespace platform
