// The files of a FAT12 or FAT16 volume inside a disk image (disk_image.hpp): a whole DOS drive
// behind the Drive interface, as DOS keeps it on a real disk.
//
// The volume is FAT12 when it has fewer than 4085 clusters, else FAT16; its logical sectors are
// the BPB's (128 to 4096 bytes). The first FAT copy is read and every copy is written. The FAT
// and the directories walked stay in memory (never a file's data), so that memory is bounded
// by the volume; forget() drops them when the volume may have changed behind the drive's back.
//
// Directories list in slot order. A new entry takes the first free slot (a deleted one, E5h,
// or the end mark 00h, after which every slot is free); a full subdirectory grows by a
// cluster, a full root is access denied. A name whose first byte is E5h is stored as 05h.
// Names are the program's Shift-JIS bytes; an entry whose name is not a valid 8.3 name is not
// shown. Long-name entries are never written: existing ones are passed over and are marked
// deleted with the short entry they stand before when that one is removed or renamed. The
// label is the root's label entry, else the boot sector's label field when the extended boot
// signature is there.
//
// Errors: a sector transfer that fails gives the critical-range error of its code
// (critical_error(DiskError)), which the services raise through INT 24h. A volume without a
// valid boot sector is unknown media. A damaged file system (a chain that loops, leaves the
// volume or reaches a free or bad cluster, a directory that contains itself) gives general
// failure for the operation that meets it; every walk is bounded by the cluster count, and a
// chain is checked before it is freed or extended, so nothing outside the damaged file is
// written.
//
// One volume must have one FatDrive: two would keep two copies of one FAT.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/drive.hpp"

namespace platform {

class FatVolume;

class FatDrive final : public Drive {
 public:
  // The FAT file system of the volume (the volume outlives the drive and its open files). A
  // volume without a valid file system answers every call with DosError::unknown_media.
  explicit FatDrive(DiskImage& volume);
  ~FatDrive() override;
  FatDrive(const FatDrive&) = delete;
  FatDrive& operator=(const FatDrive&) = delete;

  DosResult<std::vector<DosEntry>> list(const DosPath& directory) override;
  DosResult<DosEntry> stat(const DosPath& path) override;
  DosResult<std::unique_ptr<DriveFile>> open(const DosPath& path, OpenAccess access) override;
  DosResult<std::unique_ptr<DriveFile>> create(const DosPath& path, std::uint8_t attributes) override;
  DosResult<OpenedFile> open_or_create(const DosPath& path, std::uint8_t attributes) override;
  DosError remove(const DosPath& path) override;
  DosError make_directory(const DosPath& path) override;
  DosError remove_directory(const DosPath& path) override;
  DosError rename(const DosPath& from, const DosPath& to) override;
  DosError replace(const DosPath& from, const DosPath& to) override;
  DosError set_attributes(const DosPath& path, std::uint8_t attributes) override;
  DosResult<DiskFree> disk_free() override;
  // The label in the root directory, else the boot sector's (nullopt when the volume has none).
  std::optional<std::string> volume_label() override;

  // Stores the entries and FAT sectors that the open files' writes left pending.
  DosError store_pending() override;

  // Takes the volume as changed behind its back (a medium change, a child program, a disk
  // reset, an absolute write): what is pending is stored first, then everything kept of the
  // FAT and directories is read again at the next call.
  void forget();

 private:
  std::shared_ptr<FatVolume> volume_;
};

}  // namespace platform
