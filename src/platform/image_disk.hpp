// A disk held in an image file, at the physical level: the bytes of its sectors in linear
// order (cylinder by cylinder, head by head, sector by sector), whatever the file's own layout.
// One reader and writer per format stands behind this interface, each in a file of its own:
// raw_image.cpp (raw sector images, and the linear body that the headered formats share),
// fdi_image.cpp (floppy and hard-disk .fdi), hdi_image.cpp, nhd_image.cpp, d88_image.cpp. The volume that
// DOS sees (disk_image.hpp) sits on such a disk at a byte offset: the whole disk for a floppy,
// a partition (partition_table.hpp) for a hard disk.
//
// Transfers take any byte range. They stop at the first physical sector that fails, having
// moved every byte before it, and say where that was; a range past the end of the disk fails
// there with sector not found. Writes are kept aside in the host file's journal
// (image_journal.hpp) and reach the file at a commit; reads always see them.
//
// The readers check every header and table before they give a disk: a field that does not
// hold together refuses the file with a reason naming the field, and no later transfer reads
// or writes outside what the checked header describes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory_drive.hpp"
#include "platform/image_journal.hpp"
#include "platform/physical_geometry.hpp"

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

// An image that cannot be used: the message names the file and what is wrong.
class DiskImageError : public std::runtime_error {
 public:
  DiskImageError(const std::filesystem::path& file, const std::string& reason);
};

enum class ImageFormat : std::uint8_t { raw, fdi, hdi, nhd, d88 };

// "raw", "fdi", "hdi", "nhd", "d88".
const char* image_format_name(ImageFormat format);
// The format a file's extension names (any case): .hdm .img .ima raw, .fdi, .hdi, .nhd,
// .d88 .d98 .88d; nullopt for any other.
std::optional<ImageFormat> image_format_of(const std::filesystem::path& file);
// The accepted extensions, as a refusal lists them.
extern const char* const kImageExtensionsText;

// The physical layout of a disk. All zero when the format does not say (a raw image of a size
// that is none of the machine's floppy formats).

// Where a transfer stopped and why: offset is the first byte not moved (the start of the
// physical sector that failed, or of the request when that lies inside it).
struct DiskFault {
  std::uint64_t offset = 0;
  DiskError error = DiskError::general_failure;
  bool operator==(const DiskFault&) const = default;
};

// The host file under one or more disks: positioned reads and writes that retry until done.
// Opened for reading and writing, or for reading alone when the host refuses writing (every
// disk in it is then write-protected). While it is open it holds the file's lock
// (image_lock.hpp). Writes are kept aside in its journal and reach the file at commit(), and
// when the object goes; reads merge them over the file's bytes.
class HostFile {
 public:
  struct Opening {
    std::unique_ptr<HostFile> file;  // null when it cannot be opened
    std::string refusal;
  };
  // Opens the file and takes its lock, then replays a complete journal found beside it or
  // discards an incomplete one (recover_journal); refused when another program holds the lock
  // or the journal cannot be dealt with.
  static Opening open(const std::filesystem::path& file);
  ~HostFile();
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  bool writable() const { return writable_; }
  // The file's size now with the writes kept aside (0 when the host cannot say).
  std::uint64_t size_bytes() const;
  // True while the path still names this file (not one put in its place since).
  bool is_at(const std::filesystem::path& file) const;

  // The bytes read (fewer than asked only at the end of the file); nullopt on a host error.
  // Bytes between the file's end and a write kept aside past it read as zeros.
  std::optional<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // False on a host error. A write never lies past the end of what its disk was checked to hold.
  bool write(std::uint64_t offset, std::span<const std::uint8_t> in);
  // The pieces, one after the other from offset, as one write.
  bool write_pieces(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces);
  // A commit point: the writes kept aside reach the file and are durable there. The reason when
  // the host fails.
  std::optional<std::string> commit();
  // Deals with a journal that a child program on the same machine left beside the file (it
  // ended before removing it) as open does; only while nothing is kept aside here.
  std::optional<std::string> recover_journal();
  // The descriptor that holds the file's lock, for a child on the same machine to share.
  int lock_descriptor() const { return lock_fd_; }

 private:
  HostFile() = default;

  std::filesystem::path path_;
  UniqueFd fd_;
  int lock_fd_ = -1;          // fd_, or a descriptor the parent handed over that holds the lock
  std::uint64_t device_ = 0;  // the file fd_ holds, to tell when the path names another one
  std::uint64_t inode_ = 0;
  bool writable_ = false;
  std::unique_ptr<ImageJournal> journal_;  // null for a file opened for reading alone
};

class ImageDisk {
 public:
  virtual ~ImageDisk() = default;

  virtual ImageFormat format() const = 0;
  // The bytes of the linear disk: the geometry's for a format whose header states it (the
  // file may have been cut since; sectors it no longer holds are not found), the file's
  // size for a raw image.
  virtual std::uint64_t size_bytes() const = 0;
  // True when a header states the size: a volume that claims to be larger is not this disk's.
  // A raw image is as large as its file, so a cut-off file still gives the sectors it holds.
  virtual bool size_stated() const = 0;
  virtual PhysicalGeometry geometry() const = 0;
  // A hard disk's volumes are the partitions of the table in physical sector 1; a floppy's
  // one volume is the whole disk.
  virtual bool hard_disk() const = 0;
  // The medium's own write protection (the .d88 header's flag), besides the host file's.
  virtual bool medium_protected() const { return false; }

  virtual std::optional<DiskFault> read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
  virtual std::optional<DiskFault> write(std::uint64_t offset, std::span<const std::uint8_t> in) = 0;
};

// What a reader makes of a host file: its disks (a .d88 may hold several, one after the
// other), or the reason it is refused.
struct DiskOpening {
  std::vector<std::unique_ptr<ImageDisk>> disks;
  std::string refusal;
};
DiskOpening open_raw_disk(HostFile& file);
DiskOpening open_fdi_disk(HostFile& file);
DiskOpening open_hdi_disk(HostFile& file);
DiskOpening open_nhd_disk(HostFile& file);
DiskOpening open_d88_disks(HostFile& file);
// The reader of format.
DiskOpening open_disks(HostFile& file, ImageFormat format);

// The disk of a format whose body is the linear disk itself at body_offset: stated_bytes of it
// when the header states them, else the rest of the file.
std::unique_ptr<ImageDisk> make_linear_disk(HostFile& file, ImageFormat format, std::uint64_t body_offset,
                                            const PhysicalGeometry& geometry,
                                            std::optional<std::uint64_t> stated_bytes, bool hard_disk);

// Little-endian fields of a header read into memory; offset + width lies inside bytes.
std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t offset);

}  // namespace platform
