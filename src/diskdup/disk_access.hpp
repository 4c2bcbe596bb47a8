// Disk access for diskdup: the format check that must pass before a disk is copied, the
// geometry taken from the source disk's drive parameter block, the transfer buffer, and the
// sector transfers with their error recovery (the prompts are Progress's).
//
// Everything goes through DOS: the parameter block of function 32h tells the format, the
// absolute disk read and write move logical sectors. No file system structure is read: every
// logical sector from 0 to the end of the last whole cluster is copied.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "diskdup/console.hpp"
#include "diskdup/options.hpp"
#include "diskdup/progress.hpp"
#include "platform/disk_image.hpp"

namespace platform {
class Machine;
}

namespace diskdup {

class Report;

// The bytes of a drive parameter block that a run keeps, taken from the start of the block
// DOS returns (what lies past DOS's own block reads as zeros).
constexpr std::size_t kDriveBlockBytes = 122;

// A copy of a drive parameter block, read by the offsets of its fields. The fields from 0Fh on
// sit where the DOS major version puts them.
class DriveBlock {
 public:
  DriveBlock() = default;
  DriveBlock(std::span<const std::uint8_t> dpb, int dos_major);

  std::uint8_t drive() const { return bytes_[0x00]; }  // 0 = A:
  std::uint16_t bytes_per_sector() const { return u16(0x02); }
  std::uint8_t cluster_mask() const { return bytes_[0x04]; }  // sectors per cluster − 1
  std::uint8_t cluster_shift() const { return bytes_[0x05]; }
  std::uint16_t reserved_sectors() const { return u16(0x06); }
  std::uint8_t fat_count() const { return bytes_[0x08]; }
  std::uint16_t root_entries() const { return u16(0x09); }
  std::uint16_t first_data_sector() const { return u16(0x0B); }
  std::uint16_t highest_cluster() const { return u16(0x0D); }
  std::uint16_t sectors_per_fat() const { return new_layout_ ? u16(0x0F) : bytes_[0x0F]; }
  std::uint16_t directory_sector() const { return new_layout_ ? u16(0x11) : u16(0x10); }
  std::uint8_t media() const { return new_layout_ ? bytes_[0x17] : bytes_[0x16]; }

  // (highest cluster − 1) × sectors per cluster + first data sector: the sectors up to the end
  // of the last whole cluster. Counted in 32 bits so that no volume is cut short.
  std::uint32_t total_sectors() const;

 private:
  std::uint16_t u16(std::size_t offset) const {
    return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
  }
  std::array<std::uint8_t, kDriveBlockBytes> bytes_{};
  bool new_layout_ = true;
};

// True when every compared field is equal: bytes per sector, cluster mask, shift, reserved
// sectors, FATs, root entries, first data sector, highest cluster, sectors per FAT, root
// directory sector. The media byte is not compared.
bool same_format(const DriveBlock& a, const DriveBlock& b);

enum class TransferOp : std::uint8_t { read, write };

// The absolute disk read and write, behind a narrow interface so that a test can watch every
// call. drive 0 = A:; nullopt on success, else the error code.
class SectorDevice {
 public:
  virtual ~SectorDevice() = default;
  virtual std::optional<platform::DiskError> transfer(TransferOp op, int drive, std::uint32_t first,
                                                      std::uint32_t count,
                                                      std::span<std::uint8_t> buffer) = 0;
};

// The machine's INT 25h and INT 26h.
class DosSectors final : public SectorDevice {
 public:
  explicit DosSectors(platform::Machine& machine) : machine_(machine) {}
  std::optional<platform::DiskError> transfer(TransferOp op, int drive, std::uint32_t first,
                                              std::uint32_t count, std::span<std::uint8_t> buffer) override;

 private:
  platform::Machine& machine_;
};

// The transfer buffer's least size: 8 KB, which holds a 4096-byte sector in each half.
constexpr std::uint16_t kMinBufferParagraphs = 0x200;
// Asks DOS for the largest free block.
constexpr std::uint16_t kLargestBlockRequest = 0xFFFF;
constexpr std::uint32_t kParagraphBytes = 16;

enum class TransferOutcome : std::uint8_t { done, stopped };

class DiskAccess {
 public:
  DiskAccess(platform::Machine& machine, Console& console, Progress& progress, const Options& options,
             SectorDevice& sectors);

  // DOS 0Dh.
  void disk_reset();
  // DOS 32h, drive 1 = A:; nullopt when DOS says the drive is invalid.
  std::optional<DriveBlock> get_drive_block(int drive);
  // True when the destination disk has the source disk's format. Takes the source block anew;
  // with one drive it asks for the destination disk first. Ends the program (exit code 1) when
  // a drive is invalid.
  bool check_media();
  // True when the disk now in the drive (1 = A:) has the source block's format.
  bool recheck_disk(int drive);
  // Takes the largest free DOS memory block as the transfer buffer, or ends the program.
  void alloc_buffer();

  // A transfer of count sectors from first at the buffer's segment (offset 0); on an error
  // each sector is tried alone and a failing one is put to the user: ignore goes on, retry
  // starts again from it, abort stops.
  TransferOutcome read_sectors(int drive, std::uint16_t segment, std::uint32_t count, std::uint32_t first);
  TransferOutcome write_sectors(int drive, std::uint16_t segment, std::uint32_t count, std::uint32_t first);

  const DriveBlock& source_block() const { return source_block_; }
  const DriveBlock& destination_block() const { return destination_block_; }
  std::uint32_t total_sectors() const { return total_sectors_; }
  std::uint16_t paragraphs_per_sector() const { return paragraphs_per_sector_; }
  std::uint16_t buffer_segment() const { return buffer_segment_; }
  std::uint16_t buffer_paragraphs() const { return buffer_paragraphs_; }
  // The bytes of count sectors at a segment inside the buffer.
  std::span<std::uint8_t> sectors_at(std::uint16_t segment, std::uint32_t count);

  // Where the disks found and each failing sector's answer are told; none: nowhere.
  void set_report(Report* report) { report_ = report; }

 private:
  std::optional<platform::DiskError> abs_io(int drive, std::uint16_t segment, std::uint32_t count,
                                            std::uint32_t first, TransferOp op);
  TransferOutcome sector_io(int drive, std::uint16_t segment, std::uint32_t count, std::uint32_t first,
                            TransferOp op);

  platform::Machine& machine_;
  Console& console_;
  Progress& progress_;
  const Options& options_;
  SectorDevice& sectors_;
  int dos_major_;
  DriveBlock source_block_;
  DriveBlock destination_block_;
  std::uint32_t total_sectors_ = 0;
  std::uint16_t paragraphs_per_sector_ = 0;
  std::uint16_t buffer_segment_ = 0;
  std::uint16_t buffer_paragraphs_ = 0;
  Report* report_ = nullptr;
};

}  // namespace diskdup
