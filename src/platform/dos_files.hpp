// The DOS file services (INT 21h) on the drives of a machine profile.
//
// Contract:
// - DOS paths are Shift-JIS byte strings: an optional "X:" drive, "\" or "/" separators,
//   relative to the drive's current directory unless they start with a separator. "." and
//   ".." are resolved here (".." at the root stays there); each other component is made as DOS
//   makes names (blanks before the dot and at the end dropped, upper-cased) and a component
//   that is still not 8.3 is path not found. The directory that holds a named file, and a
//   directory that is changed to or made, is at most kMaxDirectoryPath bytes written as
//   "\DIR\SUB"; a longer one is path not found.
// - The last component CON, NUL, AUX or PRN (with any extension, in any directory) names the
//   device, never a host file. AUX and PRN have nothing behind them on this host: writes are
//   taken whole, reads give end of file.
// - Handles 0, 1, 2 are the console, 3 AUX, 4 PRN; a process has kMaxHandles.
// - Critical errors: a write of any kind on a write-protected drive or medium raises code 0
//   (write protect), any access to a removable drive without a medium raises code 2 (not
//   ready), through the INT 24h handler in Vectors. Retry repeats the operation, fail and
//   ignore return DosError::fail_on_int24, abort ends the program with end_process(1). With no
//   handler installed the call fails with the matching extended error (write_protect or
//   drive_not_ready), since no handler chose to fail it.
// - Drive numbers: 0 = A: for the functions that take a drive; the functions that follow DOS's
//   own numbering (current_directory, disk_free, volume_label) take 0 = default, 1 = A:.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_device.hpp"
#include "platform/dos_names.hpp"
#include "platform/drive.hpp"
#include "platform/profile.hpp"
#include "platform/vectors.hpp"

namespace platform {

constexpr int kDriveCount = 26;                // the logical drives, A: to Z:
constexpr std::size_t kMaxHandles = 20;        // the handles of one process
constexpr std::size_t kMaxDirectoryPath = 64;  // bytes of "\DIR\SUB", as the CDS holds it

constexpr std::uint16_t kStdinHandle = 0;
constexpr std::uint16_t kStdoutHandle = 1;
constexpr std::uint16_t kStderrHandle = 2;
constexpr std::uint16_t kAuxHandle = 3;
constexpr std::uint16_t kPrinterHandle = 4;

// The running program's own file.
struct ProgramFile {
  std::filesystem::path host_file;   // e.g. /proc/self/exe resolved
  std::string dos_name = "TORVA.EXE";  // the name it shows when it lies in no mapped drive
};

enum class SeekOrigin : std::uint8_t { start = 0, current = 1, end = 2 };

// What the DTA holds between find-first and find-next.
struct FindState {
  // The entry found.
  std::string name;  // "NAME.EXT", Shift-JIS
  std::uint8_t attributes = 0;
  DosTimestamp stamp;
  std::uint32_t size = 0;
  // The search position; only the services read these.
  int drive = -1;  // -1: no search in progress
  DosPath directory;
  FcbName pattern{};
  std::uint8_t search_attributes = 0;
  std::string last_key;  // the order key of the entry found
};

class DosFiles {
 public:
  // Throws ProfileError when the profile's program is not a DOS file path, and
  // std::system_error when a drive directory cannot be opened.
  DosFiles(const MachineProfile& profile, ConsoleDevice& console, Vectors& vectors,
           const std::filesystem::path& host_cwd, ProgramFile program);
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  // Drives and directories.
  int current_drive() const { return current_drive_; }  // 0 = A:
  int select_drive(int drive);                           // 0Eh: returns kDriveCount
  bool drive_exists(int drive) const;                    // 0 = A:
  DosResult<std::string> current_directory(int drive) const;  // 47h: "DIR\SUB", no leading "\"
  DosError change_directory(std::string_view path);           // 3Bh
  DosError make_directory(std::string_view path);             // 39h
  DosError remove_directory(std::string_view path);           // 3Ah

  // Files and handles.
  DosResult<std::uint16_t> create(std::string_view path, std::uint8_t attributes);  // 3Ch
  DosResult<std::uint16_t> open(std::string_view path, std::uint8_t mode);          // 3Dh
  DosError close(std::uint16_t handle);                                             // 3Eh
  DosResult<std::uint32_t> read(std::uint16_t handle, std::span<std::uint8_t> out);  // 3Fh
  // 40h; a zero-length write sets the file's size to the position.
  DosResult<std::uint32_t> write(std::uint16_t handle, std::span<const std::uint8_t> in);
  DosResult<std::uint32_t> seek(std::uint16_t handle, std::int32_t offset, SeekOrigin origin);  // 42h
  DosError remove(std::string_view path);                                          // 41h
  DosResult<std::uint8_t> get_attributes(std::string_view path);                   // 4300h
  DosError set_attributes(std::string_view path, std::uint8_t attributes);         // 4301h
  DosError rename(std::string_view from, std::string_view to);                     // 56h
  DosResult<DosTimestamp> get_file_time(std::uint16_t handle);                     // 5700h
  DosError set_file_time(std::uint16_t handle, std::uint16_t date, std::uint16_t time);  // 5701h

  // Directory search (4Eh, 4Fh). Entries come sorted by DOS name, "." and ".." first in a
  // subdirectory; hidden, system and directory entries only when asked for; the
  // volume-label bit returns the drive's label alone.
  DosError find_first(std::string_view pattern, std::uint8_t attributes, FindState& state);
  DosError find_next(FindState& state);

  DosResult<DiskFree> disk_free(int drive);                // 36h
  DosResult<std::string> volume_label(int drive) const;   // the profile's label

  // Removable media, as a person handles them at the drive. False for a drive that has no
  // removable media.
  bool swap_medium(char letter);  // the next medium of the list, or the same one again
  bool eject_medium(char letter);
  bool set_write_protect(char letter, bool write_protected);

  // The DOS path of the running program's own file, "X:\DIR\NAME.EXT".
  const std::string& program_path() const { return program_path_; }

 private:
  struct DriveSlot;
  struct Handle;
  struct Resolved;
  enum class PathUse;

  DriveSlot* slot(int drive);
  const DriveSlot* slot(int drive) const;
  DriveSlot* slot_by_letter(char letter);
  DosResult<Resolved> resolve(std::string_view path, PathUse use) const;
  DosError check_medium(int drive, bool write);
  DosResult<std::uint16_t> allocate(Handle handle);
  Handle* handle_at(std::uint16_t handle);
  bool is_program_entry(const Resolved& resolved);
  DosError next_match(FindState& state);
  void insert_medium(DriveSlot& slot);

  ConsoleDevice& console_;
  Vectors& vectors_;
  std::array<std::unique_ptr<DriveSlot>, kDriveCount> drives_;
  std::array<std::unique_ptr<Handle>, kMaxHandles> handles_;
  int current_drive_ = 0;
  std::string program_path_;
  // The shown entry of the program's file, when it lies in no mapped drive or the profile's
  // path names no real file.
  struct ProgramEntry {
    int drive = 0;
    DosPath path;
    std::filesystem::path host_file;
  };
  std::optional<ProgramEntry> program_entry_;
};

}  // namespace platform
