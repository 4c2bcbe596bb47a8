// Disk images: the sectors behind an image-backed drive, and the drive parameter block that
// DOS derives from their boot sector.
//
// Formats, chosen by the file's extension (any case):
// - raw sector images (.hdm, .img, .ima): logical sector n at byte n × bytes per sector;
// - .fdi: a header of eight little-endian u32 words (+00 zero, +04 drive type, +08 header
//   size, +0C data size, +10 sector size, +14 sectors per track, +18 surfaces, +1C
//   cylinders) padded to its header size; sector n at header size + n × bytes per sector.
//   A header whose fields do not hold together is refused when the image is opened: files of
//   other formats use the same extension and must never be taken for a disk.
// Any other extension is refused as an unknown format.
//
// The geometry comes from the BIOS parameter block at 0Bh..17h of sector 0 (and the 32-bit
// total at 20h when the 16-bit one is 0); nothing else of the boot sector is read, because some
// boot sectors of the machine's DOS do not follow the usual layout after 17h. A medium whose
// boot sector fails the checks of geometry_from_boot_sector has no parameter block, and sector
// transfers on it fail with unknown media.
//
// Transfers move whole logical sectors and stop at the first one that fails, the sectors
// before it having been moved: a listed bad sector gives a data error, a sector past the
// volume's total or past the end of a truncated file gives sector not found. Writes reach the
// host file at once (nothing is cached here); flush() makes them durable. Every megabyte or so
// of writes, the host is asked to start putting them on its disk, so that a flush waits for
// the last ones only.
//
// The file's size and geometry are taken when the image is opened and again at look_again(),
// which the DOS services call where DOS itself looks at a medium that may have changed (see
// dos_files.hpp); a write to the boot sector takes the geometry again at once. Transfers in
// between use what was taken last, as DOS uses the parameter block it built: a change that
// another process makes to the file meanwhile is seen at the next look (until then a sector
// that the file no longer holds still fails to read, with sector not found).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace platform {

// The error codes of the absolute disk read and write, which are also the critical-error
// codes that INT 24h receives.
enum class DiskError : std::uint8_t {
  write_protect = 0,
  unknown_unit = 1,
  not_ready = 2,
  unknown_command = 3,
  data = 4,  // CRC error
  bad_request_length = 5,
  seek = 6,
  unknown_media = 7,
  sector_not_found = 8,
  out_of_paper = 9,
  write_fault = 10,
  read_fault = 11,
  general_failure = 12,
};

constexpr std::uint16_t kMinSectorBytes = 128;
constexpr std::uint16_t kMaxSectorBytes = 4096;

// The figures of a FAT volume, as the BPB gives them and as DOS derives the rest.
struct DiskGeometry {
  // From the BPB.
  std::uint16_t bytes_per_sector = 0;
  std::uint8_t sectors_per_cluster = 0;
  std::uint16_t reserved_sectors = 0;  // also the first FAT sector
  std::uint8_t fat_count = 0;
  std::uint16_t root_entries = 0;
  std::uint32_t total_sectors = 0;
  std::uint8_t media = 0;
  std::uint16_t sectors_per_fat = 0;
  // Derived.
  std::uint16_t root_sectors = 0;      // ceil(root entries × 32 / bytes per sector)
  std::uint16_t directory_sector = 0;  // reserved + FATs × sectors per FAT
  std::uint16_t first_data_sector = 0;
  std::uint16_t highest_cluster = 0;   // (total − first data) / sectors per cluster + 1
  std::uint8_t cluster_mask = 0;       // sectors per cluster − 1
  std::uint8_t cluster_shift = 0;      // log2(sectors per cluster)

  bool operator==(const DiskGeometry&) const = default;
};

// The BPB bytes needed: through the 32-bit total sectors at 20h.
constexpr std::size_t kBootSectorBytesRead = 0x24;

// The geometry of a boot sector, or nullopt when it is not a valid one: bytes per sector
// 128 × 2^k up to 4096, sectors per cluster a power of two, at least one FAT, one reserved
// sector and one FAT sector, at least one data cluster, and every derived field inside the
// 16 bits the parameter block gives it. boot holds at least kBootSectorBytesRead bytes.
std::optional<DiskGeometry> geometry_from_boot_sector(std::span<const std::uint8_t> boot);

// DOS major versions below this keep the parameter block's older layout (an 8-bit sectors per
// FAT at 0Fh, the directory sector at 10h); from it on, a 16-bit sectors per FAT moves the
// fields after it one byte up.
constexpr int kDpbLayoutChangeMajor = 4;
constexpr std::size_t kDpbBytesBefore4 = 0x20;
constexpr std::size_t kDpbBytesFrom4 = 0x21;

// The drive parameter block (DOS 32h) in the layout of dos_version (major × 100 + minor).
// drive 0 = A:. No device driver stands behind it here: the device header pointer is 0, the
// next-block pointer FFFF:FFFF, the free cluster count FFFFh (unknown). Returns nullopt when
// the layout before DOS 4 cannot hold the sectors per FAT in its 8 bits.
std::optional<std::vector<std::uint8_t>> encode_drive_parameter_block(const DiskGeometry& geometry,
                                                                      std::uint8_t drive, std::uint8_t unit,
                                                                      int dos_version);

enum class ImageFormat : std::uint8_t { raw, fdi };

// What an .fdi header says.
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

// An image that cannot be used: the message names the file and what is wrong.
class DiskImageError : public std::runtime_error {
 public:
  DiskImageError(const std::filesystem::path& file, const std::string& reason);
};

// Parses and checks an .fdi header against the file's size; the reason when it is refused.
struct FdiParse {
  std::optional<FdiHeader> header;
  std::string refusal;
};
FdiParse parse_fdi_header(std::span<const std::uint8_t> first_bytes, std::uint64_t file_bytes);

class DiskImage {
 public:
  // Opens the image for reading and writing (for reading alone when the host refuses writing:
  // the medium is then write-protected) and checks its header. Sectors in bad_sectors fail
  // every transfer that includes them. Throws DiskImageError.
  DiskImage(const std::filesystem::path& file, const std::vector<std::uint32_t>& bad_sectors);

  const std::filesystem::path& file() const { return file_; }
  ImageFormat format() const { return format_; }
  std::uint64_t body_offset() const { return body_offset_; }
  // False when the host file could only be opened for reading.
  bool host_writable() const { return writable_; }

  // The geometry of the boot sector as the last look found it. nullopt when the medium has no
  // valid boot sector; boot_error then says how a transfer fails.
  std::optional<DiskGeometry> geometry() const { return state_.geometry; }
  DiskError boot_error() const;

  // Takes the file's size and boot sector again. When the path now names another file (the
  // image was replaced), the writes so far are flushed and the new file is opened and checked
  // as at the start; a file that cannot be opened or checked leaves a medium without a valid
  // boot sector, until a later look finds a usable one.
  void look_again();

  // Sectors first .. first + count − 1, count × bytes per sector bytes of the buffer, which
  // must be large enough (else bad request length). nullopt on success.
  std::optional<DiskError> read(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out) const;
  std::optional<DiskError> write(std::uint32_t first, std::uint32_t count, std::span<const std::uint8_t> in);

  // Makes the writes so far durable on the host (DOS 0Dh, disk reset).
  void flush();

 private:
  // Opens file_ as an image of format_ and takes its state; the reason when it cannot be used
  // (nothing of the image changes then).
  std::optional<std::string> open_file();
  void take_state();
  std::optional<DiskGeometry> read_geometry(std::uint64_t body) const;
  // Asks the host to start writing the file to its disk after every kWritebackStartBytes.
  void start_writeback(std::uint64_t written_bytes);
  // The first sector of first .. first + count − 1 that fails, with its error.
  std::optional<std::pair<std::uint32_t, DiskError>> first_failure(const DiskGeometry& geometry, std::uint32_t first,
                                                                   std::uint32_t count) const;

  std::filesystem::path file_;
  UniqueFd fd_;
  // The file fd_ holds, to tell when the path names another one.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool writable_ = false;
  bool written_ = false;  // since the last flush
  // Bytes written since the host was last asked to start writing them to its disk.
  std::uint64_t writeback_pending_bytes_ = 0;
  ImageFormat format_ = ImageFormat::raw;
  std::uint64_t body_offset_ = 0;
  std::optional<std::uint64_t> body_limit_;  // .fdi: the data size the header gives
  std::set<std::uint32_t> bad_sectors_;
  struct FileState {
    std::uint64_t body = 0;  // bytes of the body (after any header) that the file holds
    std::optional<DiskGeometry> geometry;
  };
  FileState state_;
};

}  // namespace platform
