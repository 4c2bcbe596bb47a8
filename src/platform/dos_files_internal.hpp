// The DOS services' own records, shared by the files that implement DosFiles (dos_files.hpp):
// the drive slots, the handles and resolved paths, and the few helpers more than one of those
// files uses. Nothing outside them includes this header.
//
//   dos_files.cpp         construction, drives, and the services that act on a path's entry
//   dos_paths.cpp         path resolution: drive, current directory, ".", "..", the length limit
//   dos_handles.cpp       the handle table: create, open, read, write, seek, file times
//   dos_devices.cpp       the character devices a path or handle can name
//   dos_search.cpp        find-first and find-next
//   dos_program_file.cpp  the running program's own file as DOS sees it
//   dos_media.cpp         removable media and the critical errors of a drive's medium
//   dos_sectors.cpp       sector access on image drives: the parameter block, absolute transfers
//   dos_host_paths.cpp    the host side of DOS paths
//   dos_handover.cpp      what a child program of this machine layer takes over and gives back
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/dos_files.hpp"
#include "platform/fat_drive.hpp"

namespace platform {

// The functions that follow DOS's own drive numbering take this for the current drive.
constexpr int kDefaultDrive = 0;
// The error codes of the critical errors that a drive's medium raises.
constexpr std::uint8_t kCriticalWriteProtect = 0;
constexpr std::uint8_t kCriticalNotReady = 2;

struct DosFiles::DriveSlot {
  DriveConfig config;
  std::vector<std::filesystem::path> media;  // what can be inserted; one entry for a fixed drive
  // Parallel to media: the opened image of an image medium, null for a directory.
  std::vector<std::unique_ptr<DiskImage>> images;
  // Parallel to media: write protection belongs to each disk, as its tab does.
  std::vector<bool> protect;
  std::size_t medium = 0;  // the medium inserted last (still the one meant while ejected)
  bool removable = false;
  std::unique_ptr<Drive> drive;  // the inserted medium's files; null without a medium
  FatDrive* fat = nullptr;       // drive, when it is an image's: told to forget at a look again
  DosPath cwd;
  // Media inserted or taken out so far: an open file belongs to the medium of its count.
  std::uint64_t medium_changes = 0;

  DiskImage* image() const { return drive ? images[medium].get() : nullptr; }
  bool write_protected() const {
    if (protect.empty()) return false;
    const auto* inserted = image();
    return protect[medium] || (inserted && !inserted->writable());
  }
};

enum class DosFiles::DeviceKind { console, null, clock, aux, printer, file };

struct DosFiles::Resolved {
  int drive = 0;
  DosPath path;
  std::string last_typed;  // the last component as typed (a pattern, or a device name)
  std::optional<DosDevice> device;
};

struct DosFiles::Handle {
  DeviceKind kind = DeviceKind::file;
  std::unique_ptr<DriveFile> file;
  int drive = -1;  // the drive of a file; -1 for the program's own file and devices
  OpenAccess access = OpenAccess::read_write;
  std::uint32_t position = 0;
  std::uint64_t medium_changes = 0;  // the drive's count when the file was opened
  // The fully qualified path ("X:\..."), if it was one, that opened a file of a drive, and what
  // it resolved to: such a path resolves alike whatever the current drive and directories.
  std::string qualified_path;
  Resolved resolved;
};

enum class DosFiles::PathUse {
  file,       // the last component names a file: its directory is held to the limit
  directory,  // the whole path is a directory and is held to the limit
  pattern,    // like file, but the last component is a search pattern kept as typed
};

inline DosError error_of(DosError error) { return error; }
template <typename T>
DosError error_of(const DosResult<T>& result) {
  return result.error;
}

template <typename Call>
auto DosFiles::drive_call(int drive, bool write, Call call) {
  for (;;) {
    auto result = call();
    if (drive < 0) return result;  // the program's own file has no medium to ask about
    const auto code = critical_code(error_of(result));
    if (!code) return result;
    const auto action = ask_critical(drive, write, *code);
    if (!action) return result;
    if (*action != CriticalAction::retry) return decltype(result)(DosError::fail_on_int24);
    // The medium may have changed during the prompt.
    if (const DosError error = check_medium(drive, write); error != DosError::none)
      return decltype(result)(error);
  }
}

// "\DIR\SUB" of the first count components of path; "\" for none.
std::string directory_text(const DosPath& path, std::size_t count);
// "X:\DIR\NAME" of a path on a drive (0 = A:).
std::string qualified_text(int drive, const DosPath& path);

}  // namespace platform
