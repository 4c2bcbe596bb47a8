// Host files and directories named by host paths, for the host side of torva-img's copies into
// and out of images. Unlike a directory drive, nothing here is a jail and no name is changed:
// the caller names every host entry itself (and decides which DOS name it stands for). Paths
// are followed through symbolic links, as a copy program follows them. The DOS attributes of a
// host entry are kept as on a directory drive (host_attributes.hpp), its date is the host
// mtime in local time (dos_time.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/drive.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// A value, or the host's reason for refusing it (value then default-constructed).
template <class T>
struct HostResult {
  T value{};
  std::error_code error;

  HostResult() = default;
  HostResult(T v) : value(std::move(v)) {}     // NOLINT: a value converts to a result
  HostResult(std::error_code e) : error(e) {}  // NOLINT: so does an error
  bool ok() const { return !error; }
};

enum class HostEntryKind { missing, file, directory, other };

struct HostEntry {
  HostEntryKind kind = HostEntryKind::missing;
  std::uint64_t size_bytes = 0;  // a file's
  bool read_only = false;        // the owner-write bit is clear
};

// What a path names now (missing when nothing; an error only when the host cannot tell).
HostResult<HostEntry> host_entry(const std::filesystem::path& path);

// The names in a directory, without "." and "..", in byte order.
HostResult<std::vector<std::string>> host_directory_names(const std::filesystem::path& directory);

// Makes a directory (with the host's default permissions); one that exists already is no error.
std::error_code make_host_directory(const std::filesystem::path& directory);

// The hidden, system and archive bits of a host directory, as user.DOSATTRIB keeps them (none
// where the file system keeps no extended attributes). A directory's read-only bit is not
// kept on the host: without the owner's write permission nothing could be copied into it,
// while DOS lets files be made in a read-only directory.
HostResult<std::uint8_t> host_directory_bits(const std::filesystem::path& directory);
// Stores those bits of attributes on a directory; ENOTSUP where the file system cannot keep
// them and they are not all clear.
std::error_code set_host_directory_bits(const std::filesystem::path& directory, std::uint8_t attributes);

// Removes a file (what a copy left half written).
std::error_code remove_host_file(const std::filesystem::path& file);

// A regular host file opened for reading: its bytes, stamp and attributes as a directory drive
// shows them. A file of 4 GiB or more has no DOS size: open it is refused (EFBIG).
HostResult<std::unique_ptr<DriveFile>> open_host_file(const std::filesystem::path& file);

// A host file being written by a copy: made, or cut to nothing when it exists, then given the
// bytes, the stamp and the attributes of the file it copies.
class HostFileWriter {
 public:
  static HostResult<HostFileWriter> create(const std::filesystem::path& file);
  HostFileWriter() = default;

  // All the bytes, after what was written so far.
  std::error_code write(std::span<const std::uint8_t> bytes);
  // The mtime, the owner-write bit (clear for read-only) and the hidden, system and archive
  // bits in user.DOSATTRIB. A host file system that keeps no extended attributes refuses bits
  // other than read-only (ENOTSUP), after the rest is set.
  std::error_code finish(DosTimestamp stamp, std::uint8_t attributes);
  // What the host reports at closing (a write it could not complete after all).
  std::error_code close();

 private:
  explicit HostFileWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace platform
