// The volume of an image-backed drive: the logical sectors of a FAT volume on a disk held in
// an image file (image_disk.hpp), and the drive parameter block that DOS derives from its boot
// sector.
//
// A volume is the whole disk of a floppy image, or a DOS partition of a hard-disk image
// (partition_table.hpp): the profile's partition = N, from 1, picks the Nth. Its logical
// sectors are as large as its BPB says (128 to 4096 bytes), whatever the disk's physical
// sector size: logical sector n is the bytes from the volume's start + n × bytes per sector.
// The formats are chosen by the file's extension (image_disk.hpp); any other is refused.
//
// The geometry comes from the BIOS parameter block at 0Bh..17h of sector 0 (and the 32-bit
// total at 20h when the 16-bit one is 0); nothing else of the boot sector is read, because some
// boot sectors of the machine's DOS do not follow the usual layout after 17h. A medium whose
// boot sector fails the checks of geometry_from_boot_sector has no parameter block, and sector
// transfers on it fail with unknown media. A volume that claims more sectors than its disk or
// partition holds (when a header states the disk's size) is not a valid one either.
//
// Transfers move whole logical sectors and stop at the first one that fails, the sectors
// before it having been moved: a listed bad sector gives a data error, a sector past the
// volume's total or past the end of a truncated file gives sector not found, and a sector that
// the disk cannot give fails with the disk's error (a .d88 sector's status). Writes are kept
// aside in the image file's journal (image_journal.hpp), always visible to reads, and reach the
// file at commit().
//
// The file's headers, partition table and boot sector are taken when the image is opened and
// again at look_again(), which the DOS services call where DOS itself looks at a medium that
// may have changed (see dos_files.hpp); a write to the boot sector takes the geometry again at
// once. Transfers in between use what was taken last, as DOS uses the parameter block it built:
// a change that another process makes to the file meanwhile is seen at the next look (until
// then a sector that the file no longer holds still fails to read, with sector not found).
//
// Volumes on one image file share it (image_file.hpp): a look at one looks at the file for all,
// and a write through one is there for the others to read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/fdi_image.hpp"
#include "platform/image_disk.hpp"
#include "platform/image_file.hpp"

namespace platform {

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
  std::uint16_t highest_cluster = 0;  // (total − first data) / sectors per cluster + 1
  std::uint8_t cluster_mask = 0;      // sectors per cluster − 1
  std::uint8_t cluster_shift = 0;     // log2(sectors per cluster)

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

// The partition a volume of a hard-disk image is when the profile names none: the first DOS one.
constexpr std::uint32_t kDefaultPartition = 1;

class DiskImage {
 public:
  // Opens the image for reading and writing (for reading alone when the host refuses writing:
  // the medium is then write-protected), checks its headers and tables, and takes the volume
  // partition (a floppy image has one volume, partition 1) of its first disk. Sectors in
  // bad_sectors fail every transfer that includes them. Throws DiskImageError.
  DiskImage(const std::filesystem::path& file, const std::vector<std::uint32_t>& bad_sectors,
            std::uint32_t partition = kDefaultPartition);
  // The volume partition of the disk-th disk (from 0) of an image file opened already.
  DiskImage(std::shared_ptr<ImageFile> file, std::size_t disk, const std::vector<std::uint32_t>& bad_sectors,
            std::uint32_t partition);

  const std::filesystem::path& file() const { return file_->path(); }
  ImageFormat format() const { return file_->format(); }
  std::size_t disk_index() const { return disk_index_; }
  std::uint32_t partition() const { return partition_; }
  // The disk under the volume as the last look found it; null when the file holds it no more.
  const ImageDisk* disk() const { return file_->disk(disk_index_); }
  // Where the volume lies on its disk, in bytes, as the last look found it.
  std::uint64_t volume_offset() const { return state_.offset; }
  std::uint64_t volume_bytes() const { return state_.bytes; }
  // False when the host file could only be opened for reading.
  bool host_writable() const { return file_->host_writable(); }
  // False when the host file could only be opened for reading or the medium itself is
  // write-protected (a .d88's flag): writes then fail with write protect.
  bool writable() const;

  // The geometry of the boot sector as the last look found it. nullopt when the medium has no
  // valid boot sector; boot_error then says how a transfer fails.
  std::optional<DiskGeometry> geometry() const { return state_.geometry; }
  DiskError boot_error() const;

  // Takes the file's headers, the volume's place and its boot sector again (ImageFile::
  // look_again); a file, table or partition that cannot be used leaves a medium without a
  // valid boot sector, until a later look finds a usable one.
  void look_again();

  // Sectors first .. first + count − 1, count × bytes per sector bytes of the buffer, which
  // must be large enough (else bad request length). nullopt on success.
  std::optional<DiskError> read(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out) const;
  std::optional<DiskError> write(std::uint32_t first, std::uint32_t count, std::span<const std::uint8_t> in);

  // A commit point (ImageFile::commit): the writes so far reach the image file, durably.
  void commit();
  // The descriptor that holds the image file's lock (image_lock.hpp); -1 without a usable file.
  int lock_descriptor() const { return file_->lock_descriptor(); }

 private:
  // Where the volume is on the disk now, and its boot sector; the reason when there is none.
  std::optional<std::string> take_state();
  std::optional<DiskGeometry> read_geometry() const;
  // The first sector of first .. first + count − 1 that fails before the disk is asked, with
  // its error.
  std::optional<std::pair<std::uint32_t, DiskError>> first_failure(const DiskGeometry& geometry,
                                                                   std::uint32_t first,
                                                                   std::uint32_t count) const;

  std::shared_ptr<ImageFile> file_;
  std::size_t disk_index_ = 0;
  std::uint32_t partition_ = kDefaultPartition;
  std::set<std::uint32_t> bad_sectors_;
  struct VolumeState {
    std::uint64_t offset = 0;  // the volume's start on the disk
    std::uint64_t bytes = 0;   // the bytes of the disk or partition it may use
    bool size_stated = false;  // a header or table states bytes: a larger BPB is not this disk's
    std::optional<DiskGeometry> geometry;
  };
  VolumeState state_;
};

// The volumes of one medium file of a drive: one for most images, and one for each disk of a
// .d88 that holds several when every_disk (a removable drive, whose media they become in
// order); else the first disk's. Throws DiskImageError.
std::vector<std::unique_ptr<DiskImage>> open_image_volumes(ImageFiles& files,
                                                           const std::filesystem::path& file,
                                                           const std::vector<std::uint32_t>& bad_sectors,
                                                           std::uint32_t partition, bool every_disk);

}  // namespace platform
