// The .fdi header: eight little-endian u32 words, +00 zero, +04 drive type (90h 2HD 1232 KB,
// 30h 1.44 MB, 10h and 70h 640 KB), +08 header size, +0C data size, +10 sector size, +14
// sectors per track, +18 surfaces, +1C cylinders, padded to its header size; the linear disk
// follows. A header whose fields do not hold together is refused: files of other formats use
// the same extension and must never be taken for a disk.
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

// Parses and checks an .fdi header against the file's size; the reason when it is refused.
struct FdiParse {
  std::optional<FdiHeader> header;
  std::string refusal;
};
FdiParse parse_fdi_header(std::span<const std::uint8_t> first_bytes, std::uint64_t file_bytes);

}  // namespace platform
