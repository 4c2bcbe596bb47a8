// The drive interface behind the DOS file services: what a drive backend (a host directory,
// later a disk image) gives the services. Paths reaching a drive are already resolved: a list
// of upper-case, valid 8.3 DOS names from the drive's root, with no ".", ".." or device names.
// Medium presence, write protection and the critical errors they raise are the services'
// business; a backend answers only for its own files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// DOS error numbers (the extended error codes of INT 21h).
enum class DosError : std::uint16_t {
  none = 0,
  invalid_function = 1,
  file_not_found = 2,
  path_not_found = 3,
  too_many_open_files = 4,
  access_denied = 5,
  invalid_handle = 6,
  insufficient_memory = 8,
  invalid_access = 12,
  invalid_drive = 15,
  remove_current_directory = 16,
  not_same_device = 17,
  no_more_files = 18,
  // The critical range: 19 + the critical error code (DiskError) that a transfer raised.
  write_protect = 19,
  unknown_unit = 20,
  drive_not_ready = 21,
  unknown_command = 22,
  crc_error = 23,
  bad_request_length = 24,
  seek_error = 25,
  unknown_media = 26,
  sector_not_found = 27,
  out_of_paper = 28,
  write_fault = 29,
  read_fault = 30,
  general_failure = 31,
  fail_on_int24 = 83,
};

constexpr std::uint16_t kFirstCriticalError = 19;
constexpr std::uint16_t kLastCriticalError = 31;

// The critical error code (0 write protect .. 12 general failure) behind an error of the
// critical range; nullopt for any other error.
constexpr std::optional<std::uint8_t> critical_code(DosError error) {
  const auto value = static_cast<std::uint16_t>(error);
  if (value < kFirstCriticalError || value > kLastCriticalError) return std::nullopt;
  return static_cast<std::uint8_t>(value - kFirstCriticalError);
}
// The error of the critical range for a critical error code.
constexpr DosError critical_error(std::uint8_t code) {
  return static_cast<DosError>(kFirstCriticalError + code);
}

// A value, or the error that stopped it (value is then default-constructed).
template <class T>
struct DosResult {
  T value{};
  DosError error = DosError::none;

  DosResult() = default;
  DosResult(T v) : value(std::move(v)) {}  // NOLINT: a value converts to a result
  DosResult(DosError e) : error(e) {}      // NOLINT: so does an error
  bool ok() const { return error == DosError::none; }
};

using DosPath = std::vector<std::string>;

// Attribute byte bits of a directory entry.
namespace dos_attribute {
constexpr std::uint8_t read_only = 0x01;
constexpr std::uint8_t hidden = 0x02;
constexpr std::uint8_t system = 0x04;
constexpr std::uint8_t volume_label = 0x08;
constexpr std::uint8_t directory = 0x10;
constexpr std::uint8_t archive = 0x20;
// Only on the entry a search finds for a device name: the entry is the device, not a file.
constexpr std::uint8_t device = 0x40;
// The bits a program may set with function 43h.
constexpr std::uint8_t changeable = read_only | hidden | system | archive;
}  // namespace dos_attribute

// A DOS date word (bits 15-9 year since 1980, 8-5 month, 4-0 day) and time word (15-11 hour,
// 10-5 minute, 4-0 seconds / 2).
struct DosTimestamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  bool operator==(const DosTimestamp&) const = default;
};

namespace dos_stamp {
constexpr int kFirstYear = 1980;             // year 0 of the date word
constexpr int kLastYear = kFirstYear + 127;  // the 7 bits of the year are full
constexpr int kSecondsPerStep = 2;           // the time word counts seconds in pairs
// The words of a valid calendar day from kFirstYear to kLastYear and of a time of day with an
// even second; the caller checks the ranges.
constexpr std::uint16_t date_word(int year, int month, int day) {
  return static_cast<std::uint16_t>((year - kFirstYear) << 9 | month << 5 | day);
}
constexpr std::uint16_t time_word(int hour, int minute, int second) {
  return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / kSecondsPerStep);
}
}  // namespace dos_stamp

// DOS sizes are 32-bit: a file holds at most this many bytes. A host file that is larger is
// never shown cut; a drive does not show it at all.
constexpr std::uint64_t kMaxDosFileBytes = 0xFFFFFFFF;

struct DosEntry {
  std::string name;  // "NAME.EXT", upper-case Shift-JIS
  std::uint8_t attributes = 0;
  DosTimestamp stamp;
  std::uint32_t size = 0;  // 0 for a directory
};

// Free space as function 36h reports it.
struct DiskFree {
  std::uint16_t sectors_per_cluster = 0;
  std::uint16_t free_clusters = 0;
  std::uint16_t bytes_per_sector = 0;
  std::uint16_t total_clusters = 0;
};

enum class OpenAccess : std::uint8_t { read = 0, write = 1, read_write = 2 };

// An open file of a drive. Positions are the caller's: DOS keeps one per handle.
class DriveFile {
 public:
  virtual ~DriveFile() = default;
  // Bytes read at offset; fewer at the end of the file, none past it.
  virtual DosResult<std::uint32_t> read_at(std::uint32_t offset, std::span<std::uint8_t> out) = 0;
  // Bytes stored at offset; fewer when the drive is full. Writing past the end fills the gap
  // with zeros.
  virtual DosResult<std::uint32_t> write_at(std::uint32_t offset, std::span<const std::uint8_t> in) = 0;
  // Sets the size (a longer file gains zeros, as far as the free space allows).
  virtual DosError resize(std::uint32_t size_bytes) = 0;
  virtual DosResult<std::uint32_t> size() = 0;
  virtual DosResult<DosTimestamp> stamp() = 0;
  virtual DosError set_stamp(DosTimestamp stamp) = 0;
  // The attribute byte the drive gives the file's entry.
  virtual DosResult<std::uint8_t> attributes() = 0;
  // Stores what the drive keeps pending of the file (its entry, its allocation), as a close
  // does; the file stays open. Destroying the file stores it too, without an answer.
  virtual DosError close() { return DosError::none; }
};

// A file that open_or_create opened, or made when there was none.
struct OpenedFile {
  std::unique_ptr<DriveFile> file;
  bool created = false;
};

class Drive {
 public:
  virtual ~Drive() = default;
  // The entries of a directory, without "." and "..": sorted by DOS name when
  // lists_in_name_order(), else in the drive's own order (a FAT volume's slot order), which
  // find-first and find-next then keep.
  virtual DosResult<std::vector<DosEntry>> list(const DosPath& directory) = 0;
  virtual bool lists_in_name_order() const { return false; }
  // The entry a path names; the root is a directory entry with an empty name.
  virtual DosResult<DosEntry> stat(const DosPath& path) = 0;
  // The attributes of that entry alone.
  virtual DosResult<std::uint8_t> attributes(const DosPath& path) {
    auto entry = stat(path);
    if (!entry.ok()) return entry.error;
    return entry.value.attributes;
  }
  // An existing file; a read-only file opened for writing is access denied.
  virtual DosResult<std::unique_ptr<DriveFile>> open(const DosPath& path, OpenAccess access) = 0;
  // Creates a file, or truncates an existing one, and opens it for reading and writing even
  // when attributes make it read-only.
  virtual DosResult<std::unique_ptr<DriveFile>> create(const DosPath& path, std::uint8_t attributes) = 0;
  // An existing file opened for reading and writing (not cut short), else a new one created
  // with the attributes: what open and then, on file not found, create give. A drive that can
  // look the path up once for both does.
  virtual DosResult<OpenedFile> open_or_create(const DosPath& path, std::uint8_t attributes) {
    auto opened = open(path, OpenAccess::read_write);
    if (opened.ok()) return OpenedFile{std::move(opened.value), false};
    if (opened.error != DosError::file_not_found) return opened.error;
    auto made = create(path, attributes);
    if (!made.ok()) return made.error;
    return OpenedFile{std::move(made.value), true};
  }
  virtual DosError remove(const DosPath& path) = 0;
  virtual DosError make_directory(const DosPath& path) = 0;
  virtual DosError remove_directory(const DosPath& path) = 0;
  // Both paths on this drive; the target must not exist.
  virtual DosError rename(const DosPath& from, const DosPath& to) = 0;
  // Puts the file from in the place of the file to, which need not exist and must not be
  // read-only. A drive that can do it in one step does, so that no moment shows neither.
  virtual DosError replace(const DosPath& from, const DosPath& to) {
    if (const DosError error = remove(to); error != DosError::none && error != DosError::file_not_found)
      return error;
    return rename(from, to);
  }
  // Only the bits of dos_attribute::changeable.
  virtual DosError set_attributes(const DosPath& path, std::uint8_t attributes) = 0;
  virtual DosResult<DiskFree> disk_free() = 0;
  // The drive's own volume label ("NAME", up to 11 bytes, Shift-JIS); nullopt when the drive
  // keeps none.
  virtual std::optional<std::string> volume_label() { return std::nullopt; }
  // Stores what the drive keeps pending of its open files, so that the volume below holds a
  // consistent file system: called before every commit point and before anything reads or
  // writes the volume's sectors past the drive. What fails stays pending.
  virtual DosError store_pending() { return DosError::none; }

  // The host side, for running a host program that lies on the drive and for telling a user
  // where its files are. A drive whose files are not host files (a volume inside an image)
  // has none: these answer nullopt.
  // The host directory that is the drive's root.
  virtual std::optional<std::filesystem::path> host_root() const { return std::nullopt; }
  // The DOS path of a host file or directory inside the root, resolving to the same host entry;
  // nullopt when it lies outside or is not reachable under DOS names.
  virtual std::optional<DosPath> dos_path_of(const std::filesystem::path& /*host*/) const {
    return std::nullopt;
  }
  // The host path of an existing entry.
  virtual std::optional<std::filesystem::path> host_path_of(const DosPath& /*path*/) const {
    return std::nullopt;
  }
};

}  // namespace platform
