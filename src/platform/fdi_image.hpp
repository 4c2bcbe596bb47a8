// The header of eight little-endian u32 words that .fdi and .hdi images share: +00 zero, +04
// drive type, +08 header size, +0C data size, +10 sector size, +14 sectors per track, +18
// surfaces, +1C cylinders, padded to its header size; the linear disk follows.
//
// A floppy .fdi names its drive type at +04 (90h 2HD 1232 KB, 30h 1.44 MB, 10h and 70h 640 KB);
// a .fdi whose +04 is 0 is a hard disk, as an .hdi (whose +04 is always 0) is. A header whose
// fields do not hold together is refused: files of other formats use the same extension and
// must never be taken for a disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/image_disk.hpp"

namespace platform {

// What the eight words say.
struct FdiHeader {
  std::uint32_t drive_type = 0;
  std::uint32_t header_bytes = 0;
  std::uint32_t data_bytes = 0;
  std::uint32_t sector_bytes = 0;
  std::uint32_t sectors_per_track = 0;
  std::uint32_t surfaces = 0;
  std::uint32_t cylinders = 0;
};
constexpr std::size_t kFdiFieldBytes = 32;
// The drive type of a hard disk's header.
constexpr std::uint32_t kHardDiskDriveType = 0;

// Parses and checks a floppy .fdi header against the file's size; the reason when it is refused.
struct FdiParse {
  std::optional<FdiHeader> header;
  std::string refusal;
};
FdiParse parse_fdi_header(std::span<const std::uint8_t> first_bytes, std::uint64_t file_bytes);

// The same for a hard disk's header; format (".hdi" or ".fdi") names the file's kind in reasons.
FdiParse parse_hard_disk_header(std::span<const std::uint8_t> first_bytes, std::uint64_t file_bytes,
                                std::string_view format);

// The disk of a hard-disk header, as either extension has it.
DiskOpening open_hard_disk_with_fdi_header(HostFile& file, ImageFormat format, std::string_view format_label);

}  // namespace platform
