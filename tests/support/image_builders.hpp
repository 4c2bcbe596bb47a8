// Disk images for the image tests, written byte by byte: FAT boot sectors, the headers of the
// hard-disk formats, partition tables and their entries, and .d88 disks record by record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_images {

inline void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// A FAT volume of total sectors of bytes_per_sector, all zero but its BPB (one reserved
// sector, two FATs of one sector each, 16 root entries, one sector per cluster) and a mark of
// its own at the start of every sector after the boot sector: sector n begins with mark, n.
inline std::string fat_volume(std::uint16_t bytes_per_sector, std::uint16_t total, std::uint8_t mark) {
  std::string v(static_cast<std::size_t>(bytes_per_sector) * total, '\0');
  put16(v, 0x0B, bytes_per_sector);
  v[0x0D] = 1;
  put16(v, 0x0E, 1);
  v[0x10] = 2;
  put16(v, 0x11, 16);
  put16(v, 0x13, total);
  v[0x15] = static_cast<char>(0xF8);
  put16(v, 0x16, 1);
  for (std::size_t n = 1; n < total; ++n) {
    v[n * bytes_per_sector] = static_cast<char>(mark);
    v[n * bytes_per_sector + 1] = static_cast<char>(n);
  }
  return v;
}

struct HardDisk {
  std::uint32_t cylinders;
  std::uint16_t heads;
  std::uint16_t sectors_per_track;
  std::uint16_t sector_bytes;
  std::uint64_t bytes() const { return std::uint64_t{cylinders} * heads * sectors_per_track * sector_bytes; }
  std::uint64_t sector_of(std::uint64_t cylinder, std::uint64_t head, std::uint64_t sector) const {
    return (cylinder * heads + head) * sectors_per_track + sector;
  }
};

// A place in a partition entry: sector, head, cylinder.
struct Place {
  std::uint8_t sector;
  std::uint8_t head;
  std::uint16_t cylinder;
};

// A 32-byte partition entry; the name padded with blanks.
inline std::string partition_entry(std::uint8_t sid, Place start, Place end,
                                   std::string_view name = "DOS VOLUME", std::uint8_t mid = 0xA0) {
  std::string e(32, '\0');
  e[0x00] = static_cast<char>(mid);
  e[0x01] = static_cast<char>(sid);
  e[0x04] = static_cast<char>(start.sector);
  e[0x05] = static_cast<char>(start.head);
  put16(e, 0x06, start.cylinder);
  e[0x08] = static_cast<char>(start.sector);
  e[0x09] = static_cast<char>(start.head);
  put16(e, 0x0A, start.cylinder);
  e[0x0C] = static_cast<char>(end.sector);
  e[0x0D] = static_cast<char>(end.head);
  put16(e, 0x0E, end.cylinder);
  std::string padded(name.substr(0, 16));
  padded.resize(16, ' ');
  e.replace(0x10, 16, padded);
  return e;
}

// The bytes of a hard disk: a boot-loader stub in sector 0, the entries in sector 1, zeros
// elsewhere.
inline std::string hard_disk_body(const HardDisk& disk, const std::vector<std::string>& entries) {
  std::string body(static_cast<std::size_t>(disk.bytes()), '\0');
  body.replace(4, 4, "IPL1");
  put16(body, disk.sector_bytes - 2, 0xAA55);
  for (std::size_t i = 0; i < entries.size(); ++i) body.replace(disk.sector_bytes + i * 32, 32, entries[i]);
  return body;
}

// Puts a volume on a disk body at a physical sector.
inline void place_volume(std::string& body, const HardDisk& disk, std::uint64_t sector,
                         const std::string& volume) {
  body.replace(static_cast<std::size_t>(sector * disk.sector_bytes), volume.size(), volume);
}

// The eight words of the .hdi (and hard-disk .fdi) header, zero-padded to header_bytes; the
// data size is the geometry's.
inline std::string hdi_header(const HardDisk& disk, std::uint32_t header_bytes = 4096) {
  std::string h(std::max<std::size_t>(header_bytes, 32), '\0');
  const std::uint32_t words[] = {0,
                                 0,
                                 header_bytes,
                                 static_cast<std::uint32_t>(disk.bytes()),
                                 disk.sector_bytes,
                                 disk.sectors_per_track,
                                 disk.heads,
                                 disk.cylinders};
  for (std::size_t i = 0; i < 8; ++i) put32(h, i * 4, words[i]);
  h.resize(header_bytes);
  return h;
}

// The 512-byte .nhd header (more when header_bytes says so).
inline std::string nhd_header(const HardDisk& disk, std::uint32_t header_bytes = 512) {
  std::string h(std::max<std::size_t>(header_bytes, 512), '\0');
  const unsigned char signature[] = {0x54, 0x39, 0x38, 0x48, 0x44, 0x44, 0x49, 0x4D,
                                     0x41, 0x47, 0x45, 0x2E, 0x52, 0x30, 0x00};
  h.replace(0, sizeof signature, std::string(std::begin(signature), std::end(signature)));
  put32(h, 0x110, header_bytes);
  put32(h, 0x114, disk.cylinders);
  put16(h, 0x118, disk.heads);
  put16(h, 0x11A, disk.sectors_per_track);
  put16(h, 0x11C, disk.sector_bytes);
  return h;
}

// One sector record of a .d88 track.
struct D88Sector {
  std::uint8_t c = 0;
  std::uint8_t h = 0;
  std::uint8_t r = 1;
  std::uint8_t n = 3;
  std::string data;
  std::uint8_t status = 0;
  std::uint8_t deleted = 0;
  std::optional<std::uint16_t> sectors_in_track;  // the track's record count unless given
  std::optional<std::uint16_t> data_size;         // data.size() unless given
};
using D88Track = std::vector<D88Sector>;  // empty: unformatted

struct D88Options {
  bool write_protected = false;
  bool old_header = false;  // 160 track offsets, a header of 2A0h bytes
  std::uint8_t media = 0x20;
};

// A .d88 disk whose tracks, by index cylinder × 2 + head, are stored one after the other.
inline std::string d88_disk(const std::vector<D88Track>& tracks, const D88Options& options = {}) {
  const std::size_t header_bytes = options.old_header ? 0x2A0 : 0x2B0;
  std::string disk(header_bytes, '\0');
  disk.replace(0, 8, "TESTDISK");
  disk[0x1A] = static_cast<char>(options.write_protected ? 0x10 : 0);
  disk[0x1B] = static_cast<char>(options.media);
  for (std::size_t slot = 0; slot < tracks.size(); ++slot) {
    if (tracks[slot].empty()) continue;
    put32(disk, 0x20 + slot * 4, static_cast<std::uint32_t>(disk.size()));
    for (const auto& sector : tracks[slot]) {
      std::string record(16, '\0');
      record[0] = static_cast<char>(sector.c);
      record[1] = static_cast<char>(sector.h);
      record[2] = static_cast<char>(sector.r);
      record[3] = static_cast<char>(sector.n);
      put16(record, 4, sector.sectors_in_track.value_or(static_cast<std::uint16_t>(tracks[slot].size())));
      record[7] = static_cast<char>(sector.deleted);
      record[8] = static_cast<char>(sector.status);
      put16(record, 14, sector.data_size.value_or(static_cast<std::uint16_t>(sector.data.size())));
      disk += record + sector.data;
    }
  }
  put32(disk, 0x1C, static_cast<std::uint32_t>(disk.size()));
  return disk;
}

// The .d88 disk of a linear image: cylinders × 2 heads × spt sectors of sector_bytes, in order.
inline std::vector<D88Track> d88_tracks_of(const std::string& linear, std::uint8_t spt,
                                           std::uint16_t sector_bytes) {
  std::uint8_t n = 0;
  while ((128u << n) < sector_bytes) ++n;
  const std::size_t track_bytes = std::size_t{spt} * sector_bytes;
  std::vector<D88Track> tracks(linear.size() / track_bytes);
  for (std::size_t slot = 0; slot < tracks.size(); ++slot)
    for (std::uint8_t r = 1; r <= spt; ++r) {
      D88Sector sector;
      sector.c = static_cast<std::uint8_t>(slot / 2);
      sector.h = static_cast<std::uint8_t>(slot % 2);
      sector.r = r;
      sector.n = n;
      sector.data = linear.substr(slot * track_bytes + (r - 1u) * sector_bytes, sector_bytes);
      tracks[slot].push_back(sector);
    }
  return tracks;
}

}  // namespace test_images
