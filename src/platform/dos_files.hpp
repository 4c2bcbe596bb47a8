// The DOS file services (INT 21h) on the drives of a machine profile: the services here, the
// drive backends behind the Drive interface (drive.hpp: directory_drive.hpp, fat_drive.hpp).
//
// Contract:
// - DOS paths are Shift-JIS byte strings: an optional "X:" drive, "\" or "/" separators,
//   relative to the drive's current directory unless they start with a separator. "." and
//   ".." are resolved here (".." at the root stays there); each other component is made as DOS
//   makes names (make_dos_name: blanks before the dot and at the end dropped, a part too long
//   cut to 8.3, upper-cased) and a component that is still no name is path not found. The
//   directory that holds a named file, and a directory that is changed to or made, is at most
//   kMaxDirectoryPath bytes written as "\DIR\SUB"; a longer one is path not found.
// - The last component CON, NUL, CLOCK$, AUX, COM1-COM4, PRN or LPT1-LPT3 (with any extension,
//   in any directory) names the device, never a host file. The serial and printer ports have
//   nothing behind them on this host: writes are taken whole, reads give end of file. A read
//   of CLOCK$ gives the clock's 6-byte record of the local date and time; a write to it is
//   access denied, since the machine never sets the host's clock. A device is in every
//   directory that exists: a search for its name finds one entry (the device's name, attribute
//   dos_attribute::device, no size), and its attributes and entry are found, exactly when the
//   directory before it exists (path not found otherwise), so that DIR\NUL tells whether DIR
//   is a directory. Opening a device does not look at the directory.
// - Sizes are 32-bit: a drive does not show a file of 4 GiB or more (kMaxDosFileBytes), and
//   the running program's own file is not shown when it is that large.
// - Handles 0, 1, 2 are the console, 3 AUX, 4 PRN; a process has kMaxHandles.
// - Critical errors: a write of any kind on a write-protected drive or medium raises code 0
//   (write protect), any access to a removable drive without a medium raises code 2 (not
//   ready), through the INT 24h handler in Vectors. Retry repeats the operation, fail and
//   ignore return DosError::fail_on_int24, abort ends the program with end_process(1). With no
//   handler installed the call fails with the matching extended error (write_protect or
//   drive_not_ready), since no handler chose to fail it. A drive's own failure of the critical
//   range (a sector of an image that cannot be moved, with its code; unknown media for a
//   volume without a FAT file system; general failure for a damaged one) is raised alike.
// - Two drives may not both write the same volume of an image (the same file, disk and
//   partition): each would keep its own copy of the volume's FAT. The machine refuses to start
//   with them, unless one of the two is read_only (a drive that only reads cannot spoil the
//   other's FAT; it reads what it kept until it looks at the disk again).
// - Drive numbers: 0 = A: for the functions that take a drive; the functions that follow DOS's
//   own numbering (current_directory, disk_free, volume_label, drive_parameter_block) take
//   0 = default, 1 = A:.
// - Sector access (INT 25h/26h, DOS 32h) exists on image drives only (disk_image.hpp); a
//   directory drive has none, as a redirected drive has none. An absolute transfer that fails
//   on the disk (not ready, write protect, data error, sector not found, ...) raises a critical
//   error with that code when a handler is installed: retry repeats the whole transfer, fail
//   and ignore return the code, abort ends the program. With no handler the code is returned.
// - Write protection belongs to each medium of a drive (read_only protects every one at
//   start); an image file the host lets us read but not write is a protected medium too.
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
#include "platform/disk_image.hpp"
#include "platform/dos_names.hpp"
#include "platform/drive.hpp"
#include "platform/installer_file.hpp"
#include "platform/profile.hpp"
#include "platform/vectors.hpp"

namespace platform {

constexpr int kDriveCount = 26;                // the logical drives, A: to Z:
constexpr std::size_t kMaxHandles = 20;        // the handles of one process
constexpr std::size_t kMaxDirectoryPath = 64;  // bytes of "\DIR\SUB", as the CDS holds it
// One absolute read or write moves at most one 64 KB segment of the caller's memory.
constexpr std::uint32_t kMaxTransferBytes = 0x10000;

constexpr std::uint16_t kStdinHandle = 0;
constexpr std::uint16_t kStdoutHandle = 1;
constexpr std::uint16_t kStderrHandle = 2;
constexpr std::uint16_t kAuxHandle = 3;
constexpr std::uint16_t kPrinterHandle = 4;

// The running program's own file.
struct ProgramFile {
  std::filesystem::path host_file;     // e.g. /proc/self/exe resolved
  std::string dos_name = "TORVA.EXE";  // the name it shows when it lies in no mapped drive
  // The DOS file that stands for a program whose host file is no use on the machine (the
  // installer's, installer_file.hpp): shown under dos_name in the root of the drive current
  // at start, or where the profile's program names a file that is not there. Without it the
  // host file is shown, or its own DOS path when it lies in a mapped drive.
  std::optional<BuiltInFile> dos_file;
};

// A removable drive as a person at it sees it.
struct RemovableState {
  std::size_t media = 0;   // disks that can be inserted
  std::size_t medium = 0;  // the one inserted last, 0-based
  bool inserted = false;
  bool write_protected = false;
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
  bool listed = false;            // the matches below are taken
  std::vector<DosEntry> matches;  // the matching entries in DOS name order
  std::size_t next = 0;           // the next of them to hand out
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
  int current_drive() const { return current_drive_; }        // 0 = A:
  int select_drive(int drive);                                // 0Eh: returns kDriveCount
  bool drive_exists(int drive) const;                         // 0 = A:
  DosResult<std::string> current_directory(int drive) const;  // 47h: "DIR\SUB", no leading "\"
  DosError change_directory(std::string_view path);           // 3Bh
  DosError make_directory(std::string_view path);             // 39h
  DosError remove_directory(std::string_view path);           // 3Ah

  // Files and handles.
  DosResult<std::uint16_t> create(std::string_view path, std::uint8_t attributes);  // 3Ch
  DosResult<std::uint16_t> open(std::string_view path, std::uint8_t mode);          // 3Dh
  // The machine's own: open (3Dh) for reading and writing, and create (3Ch) with the
  // attributes when the file is not found, in one step that looks the path up once. created
  // tells which was done.
  struct OpenedHandle {
    std::uint16_t handle = 0;
    bool created = false;
  };
  DosResult<OpenedHandle> open_or_create(std::string_view path, std::uint8_t attributes);
  DosError close(std::uint16_t handle);                                              // 3Eh
  DosResult<std::uint32_t> read(std::uint16_t handle, std::span<std::uint8_t> out);  // 3Fh
  // 40h; a zero-length write sets the file's size to the position.
  DosResult<std::uint32_t> write(std::uint16_t handle, std::span<const std::uint8_t> in);
  DosResult<std::uint32_t> seek(std::uint16_t handle, std::int32_t offset, SeekOrigin origin);  // 42h
  DosError remove(std::string_view path);                                                       // 41h
  DosResult<std::uint8_t> get_attributes(std::string_view path);                                // 4300h
  // The same for a path that the caller opened as a handle and has not moved or replaced
  // since: the same checks and critical errors, the answer read from the open file rather
  // than looked up again while that file is on the drive's medium.
  DosResult<std::uint8_t> get_attributes(std::string_view path, std::uint16_t opened_as);
  DosError set_attributes(std::string_view path, std::uint8_t attributes);  // 4301h
  DosError rename(std::string_view from, std::string_view to);              // 56h
  // The machine's own: from takes the place of the file to (which need not exist) in one
  // step, so that a run killed at any moment leaves the old file or the new one.
  DosError replace(std::string_view from, std::string_view to);
  DosResult<DosTimestamp> get_file_time(std::uint16_t handle);                           // 5700h
  DosError set_file_time(std::uint16_t handle, std::uint16_t date, std::uint16_t time);  // 5701h

  // Directory search (4Eh, 4Fh). Entries come sorted by DOS name on a directory drive and in
  // slot order on an image drive, "." and ".." first in a subdirectory; hidden, system and directory entries
  // only when asked for; the volume-label bit returns the drive's label alone.
  DosError find_first(std::string_view pattern, std::uint8_t attributes, FindState& state);
  DosError find_next(FindState& state);

  DosResult<DiskFree> disk_free(int drive);  // 36h
  // The drive's own label (an image volume's), else the profile's.
  DosResult<std::string> volume_label(int drive) const;

  // Removable media, as a person handles them at the drive. False for a drive that has no
  // removable media.
  bool swap_medium(char letter);  // the next medium of the list, or the same one again
  bool eject_medium(char letter);
  bool set_write_protect(char letter, bool write_protected);   // the inserted (or last) medium
  std::optional<RemovableState> removable_state(char letter);  // nullopt: not a removable drive

  // Disk services. An image drive takes the size and boot sector of its image file again
  // (DiskImage::look_again) where DOS looks at a disk that may have changed: when a medium is
  // inserted, at a disk reset, when a program asks for the parameter block, and after a child
  // program (which may have written the file); a write to sector 0 makes every other image
  // drive look again. Transfers in between use what the drive found last.
  // 0Dh: a commit point (commit_images), then every medium is looked at again.
  void disk_reset();
  // A commit point: the writes kept aside for every open image file reach it (DiskImage::
  // commit). The program's end, a child's start, a medium change or eject and a disk reset
  // are such points. Throws DiskImageError when the host fails.
  void commit_images();
  // The descriptors that hold the locks of the open image files, each once, for a child on the
  // same machine to share (image_lock.hpp).
  std::vector<int> image_lock_descriptors() const;
  // Every inserted image medium, but the one given, looks at its file again.
  void look_at_media_again(const DiskImage* except = nullptr);
  // 32h: the drive parameter block (see encode_drive_parameter_block), built from the boot
  // sector as it is now. nullopt (DOS's AL = FFh) for a drive that does not exist, has no
  // sector access, has no medium (after the critical error was failed) or has a medium
  // without a valid boot sector.
  std::optional<std::vector<std::uint8_t>> drive_parameter_block(int drive);
  // INT 25h / 26h, drive 0 = A:: count logical sectors from first, to or from buffer. nullopt
  // on success, else the error code; count × bytes per sector above kMaxTransferBytes is bad
  // request length, a drive without sector access is unknown unit.
  std::optional<DiskError> absolute_read(int drive, std::uint32_t first, std::uint32_t count,
                                         std::span<std::uint8_t> buffer);
  std::optional<DiskError> absolute_write(int drive, std::uint32_t first, std::uint32_t count,
                                          std::span<const std::uint8_t> buffer);

  // The DOS path of the running program's own file, "X:\DIR\NAME.EXT".
  const std::string& program_path() const { return program_path_; }

  // The entry a path names, a file or a directory (the root is a directory with an empty
  // name), as the C library's stat finds it; wildcards find nothing.
  DosResult<DosEntry> entry_of(std::string_view path);

  // The host file or directory behind a DOS path, for running a program there: only on a
  // drive with a host side (Drive::host_path_of: a directory drive), only for an entry that
  // exists and resolves inside the drive's root; the running program's shown file gives its
  // host file. nullopt for anything else (devices, image drives, missing entries, a shown file
  // of the layer's own, which has no host file).
  std::optional<std::filesystem::path> host_path_of(std::string_view path);
  // True when the path names a file (not a device, not the layer's own shown file) on a drive
  // whose files are not host files (a volume inside an image): host_path_of has none to give,
  // and a program there runs from a copy.
  bool on_drive_without_host_files(std::string_view path);

  // The other way: the fully qualified DOS path ("X:\DIR\NAME", Shift-JIS) of an existing
  // host file or directory that lies inside a directory drive's inserted medium, where the
  // drive with the deepest root wins if roots nest. nullopt outside every drive.
  std::optional<std::string> dos_path_of_host(const std::filesystem::path& host) const;
  // Each drive letter with the host directory of its inserted medium (directory drives only),
  // for telling a user where the drives are.
  std::vector<std::pair<char, std::filesystem::path>> directory_drive_roots() const;

  // What a child program of this machine layer takes over and gives back: the current
  // drive, and each drive's current directory and medium.
  struct DriveState {
    int drive = 0;  // 0 = A:
    DosPath cwd;
    std::size_t medium = 0;
    bool inserted = true;
    std::vector<bool> protect;  // one per medium
  };
  struct State {
    int current_drive = 0;
    std::vector<DriveState> drives;
  };
  State state() const;
  // Entries for drives this machine does not have, or with another number of media, are
  // passed over.
  void adopt_state(const State& state);

 private:
  // The services' own records (dos_files_internal.hpp).
  struct DriveSlot;
  struct Handle;
  struct Resolved;
  enum class PathUse;
  enum class DeviceKind;

  // Construction, step by step.
  void add_drive(char letter, const DriveConfig& config);
  void open_standard_handles();
  void start_in_host_directory(const std::filesystem::path& host_cwd);
  // Where the running program's own file shows (program_path_, program_entry_).
  void show_program_file(const MachineProfile& profile, const ProgramFile& program);
  // The same when the profile's program names its DOS path.
  void show_program_at(const MachineProfile& profile, const ProgramFile& program);

  // Null for a drive number out of range or a letter without a drive.
  DriveSlot* slot(int drive) {
    return is_drive_number(drive) ? drives_[static_cast<std::size_t>(drive)].get() : nullptr;
  }
  const DriveSlot* slot(int drive) const {
    return is_drive_number(drive) ? drives_[static_cast<std::size_t>(drive)].get() : nullptr;
  }
  static bool is_drive_number(int drive) { return drive >= 0 && drive < kDriveCount; }
  DriveSlot* slot_by_letter(char letter);
  DosResult<Resolved> resolve(std::string_view path, PathUse use) const;

  // Media and critical errors.
  // An image medium is looked at again when it goes in (the disk put in may not be the one
  // that came out), unless it was opened and checked just now.
  enum class MediumLook : std::uint8_t { again, just_opened };
  void insert_medium(DriveSlot& slot, MediumLook look = MediumLook::again);
  // The drive's own label, else the profile's.
  std::string label_of(const DriveSlot& slot) const;
  // The image drive's FAT drive reads everything again; its volume looks again first when
  // look is set.
  static void forget_medium(DriveSlot& slot, bool look);
  // Refuses a volume that a drive added before already uses, unless one of the two is
  // read-only (DiskImageError).
  void refuse_shared_volume(const DiskImage& volume, bool read_only) const;
  DosError check_medium(int drive, bool write);
  // The INT 24h handler's answer, retry or fail (abort ends the program here); nullopt when
  // no handler is installed.
  std::optional<CriticalAction> ask_critical(int drive, bool write, std::uint8_t code);
  // A call to a drive (call() gives a DosError or a DosResult), with the critical errors it
  // answers (the range 19..31: a failed transfer, unknown media) raised through INT 24h: retry
  // makes the whole call again, fail gives fail_on_int24, and with no handler installed the
  // error itself is the answer.
  template <typename Call>
  auto drive_call(int drive, bool write, Call call);
  template <typename Transfer>
  std::optional<DiskError> absolute_transfer(int drive, std::uint32_t count, bool write, Transfer transfer);

  // Handles.
  DosResult<std::uint16_t> allocate(Handle handle);
  bool has_free_handle() const;
  Handle* handle_at(std::uint16_t handle) { return handle < kMaxHandles ? handles_[handle].get() : nullptr; }
  // A handle on a file of a drive that path opened.
  static Handle file_handle(std::unique_ptr<DriveFile> file, Resolved&& resolved, OpenAccess access,
                            std::string_view path);
  // What path resolves to; taken from the handle when the same fully qualified path opened it.
  DosResult<Resolved> resolve_opened(std::string_view path, std::uint16_t opened_as);

  // Devices.
  static DeviceKind device_kind(DosDevice device);
  // The entry of a device path: a device is in every directory that exists, so its directory
  // must exist (path not found otherwise).
  DosResult<DosEntry> device_entry(const Resolved& resolved);
  DosResult<std::uint32_t> read_device(DeviceKind kind, std::span<std::uint8_t> out);
  DosResult<std::uint32_t> write_device(DeviceKind kind, std::span<const std::uint8_t> in);

  // The program's own file.
  bool is_program_entry(const Resolved& resolved);
  // A handle on it, which is read-only.
  DosResult<std::uint16_t> open_program_file(OpenAccess access);

  DosError next_match(FindState& state);
  DosError list_matches(FindState& state);
  // rename (over_target false: an existing target is refused) or replace.
  DosError move_entry(std::string_view from, std::string_view to, bool over_target);
  struct HostPlace {
    int drive = 0;
    DosPath path;
  };
  std::optional<HostPlace> place_of_host(const std::filesystem::path& host) const;

  ConsoleDevice& console_;
  Vectors& vectors_;
  // Every image file the drives use, each opened once however many drives and media name it.
  ImageFiles image_files_;
  std::array<std::unique_ptr<DriveSlot>, kDriveCount> drives_;
  std::array<std::unique_ptr<Handle>, kMaxHandles> handles_;
  int current_drive_ = 0;
  int dos_version_ = 0;
  std::string program_path_;
  // The shown entry of the program's file, when it lies in no mapped drive, the profile's
  // path names no real file, or the program has a DOS file of the layer's own.
  struct ProgramEntry {
    int drive = 0;
    DosPath path;
    std::filesystem::path host_file;
    std::optional<BuiltInFile> dos_file;  // its contents when set, else the host file's
  };
  std::optional<ProgramEntry> program_entry_;
  // The directory entry of the shown program file; nullopt when its host file is gone.
  std::optional<DosEntry> program_entry_listing() const;
};

// A host path that a user typed (UTF-8, relative to the host's current directory) turned into
// the DOS path of the same file: dos_path (Shift-JIS), or else problem, a host error's text
// (the path is missing, or lies outside every directory drive of the machine).
struct HostPathAsDos {
  std::string dos_path;
  std::string problem;
};
HostPathAsDos dos_path_for_host_path(const DosFiles& files, std::string_view host_path);

}  // namespace platform
