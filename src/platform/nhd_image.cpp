// Hard-disk .nhd images: a header of at least 512 bytes, then the linear disk, whose physical
// sector 1 holds the partition table. The header: +000 the format's 15-byte signature, +010 a
// comment[256], +110 u32 header size, +114 u32 cylinders, +118 u16 heads, +11A u16 sectors
// per track, +11C u16 sector size.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/partition_table.hpp"

namespace platform {
namespace {

constexpr std::size_t kNhdHeaderBytes = 512;
constexpr std::array<std::uint8_t, 15> kNhdSignature = {0x54, 0x39, 0x38, 0x48, 0x44, 0x44, 0x49, 0x4D,
                                                        0x41, 0x47, 0x45, 0x2E, 0x52, 0x30, 0x00};
constexpr std::size_t kHeaderSizeAt = 0x110;
constexpr std::size_t kCylindersAt = 0x114;
constexpr std::size_t kHeadsAt = 0x118;
constexpr std::size_t kSectorsAt = 0x11A;
constexpr std::size_t kSectorSizeAt = 0x11C;

}  // namespace

DiskOpening open_nhd_disk(HostFile& file) {
  std::array<std::uint8_t, kNhdHeaderBytes> header{};
  const auto got = file.read(0, header);
  if (!got) return {{}, std::strerror(errno)};
  if (*got < header.size()) return {{}, "too short for an .nhd header (512 bytes)"};
  if (!std::equal(kNhdSignature.begin(), kNhdSignature.end(), header.begin()))
    return {{}, "not an .nhd image (its signature at +000 is missing)"};
  const std::uint64_t file_bytes = file.size_bytes();
  const std::uint32_t header_bytes = u32_at(header, kHeaderSizeAt);
  if (header_bytes < kNhdHeaderBytes || header_bytes > file_bytes)
    return {{}, "the .nhd header size (+110) " + std::to_string(header_bytes) + " does not fit the file"};
  const auto check = check_hard_disk_geometry(
      {u32_at(header, kCylindersAt), u16_at(header, kHeadsAt), u16_at(header, kSectorsAt),
       u16_at(header, kSectorSizeAt)},
      ".nhd", {"cylinders (+114)", "heads (+118)", "sectors per track (+11A)", "sector size (+11C)"});
  if (!check.geometry) return {{}, check.refusal};
  const std::uint64_t disk_bytes = check.geometry->bytes();
  if (disk_bytes > file_bytes - header_bytes)
    return {{},
            "the file is shorter than the .nhd geometry says (" + std::to_string(disk_bytes) +
                " bytes after the " + std::to_string(header_bytes) + "-byte header)"};
  DiskOpening opening;
  opening.disks.push_back(
      make_linear_disk(file, ImageFormat::nhd, header_bytes, *check.geometry, disk_bytes, true));
  return opening;
}

}  // namespace platform
