// Disk images for diskdup's tests, written byte by byte: a boot sector with the BPB of a
// floppy format, and every other byte a pattern of its sector and offset, so that a copy
// that moved a sector to the wrong place shows.
#pragma once

#include <cstdint>
#include <string>

namespace diskdup::testing_images {

struct FloppyFormat {
  std::uint16_t bytes_per_sector;
  std::uint8_t sectors_per_cluster;
  std::uint16_t root_entries;
  std::uint16_t total_sectors;
  std::uint8_t media;
  std::uint16_t sectors_per_fat;
};

constexpr FloppyFormat k2hd{1024, 1, 192, 1232, 0xFE, 2};  // 1232 KB
constexpr FloppyFormat k144{512, 1, 224, 2880, 0xF0, 9};   // 1.44 MB

inline std::uint8_t pattern(std::uint32_t sector, std::uint32_t offset, std::uint8_t seed) {
  return static_cast<std::uint8_t>(sector * 7 + offset * 13 + seed);
}

inline std::string floppy_image(const FloppyFormat& f, std::uint8_t seed) {
  std::string bytes(static_cast<std::size_t>(f.total_sectors) * f.bytes_per_sector, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(pattern(static_cast<std::uint32_t>(i / f.bytes_per_sector),
                                         static_cast<std::uint32_t>(i % f.bytes_per_sector), seed));
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
  };
  put16(0x0B, f.bytes_per_sector);
  bytes[0x0D] = static_cast<char>(f.sectors_per_cluster);
  put16(0x0E, 1);   // reserved
  bytes[0x10] = 2;  // FATs
  put16(0x11, f.root_entries);
  put16(0x13, f.total_sectors);
  bytes[0x15] = static_cast<char>(f.media);
  put16(0x16, f.sectors_per_fat);
  return bytes;
}

}  // namespace diskdup::testing_images
