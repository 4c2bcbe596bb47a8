// The file services of a drive backed by a disk image. The layer moves the image's sectors
// (absolute read and write, the parameter block: dos_files.hpp and disk_image.hpp) but does not
// read the FAT file system inside them, so DOS finds no files there: every file service
// answers path not found, and the drive has no host side.
#pragma once

#include "platform/drive.hpp"

namespace platform {

class ImageDrive final : public Drive {
 public:
  DosResult<std::vector<DosEntry>> list(const DosPath&) override { return DosError::path_not_found; }
  DosResult<DosEntry> stat(const DosPath&) override { return DosError::path_not_found; }
  DosResult<std::unique_ptr<DriveFile>> open(const DosPath&, OpenAccess) override {
    return DosError::path_not_found;
  }
  DosResult<std::unique_ptr<DriveFile>> create(const DosPath&, std::uint8_t) override {
    return DosError::path_not_found;
  }
  DosError remove(const DosPath&) override { return DosError::path_not_found; }
  DosError make_directory(const DosPath&) override { return DosError::path_not_found; }
  DosError remove_directory(const DosPath&) override { return DosError::path_not_found; }
  DosError rename(const DosPath&, const DosPath&) override { return DosError::path_not_found; }
  DosError set_attributes(const DosPath&, std::uint8_t) override { return DosError::path_not_found; }
  DosResult<DiskFree> disk_free() override { return DosError::path_not_found; }
};

}  // namespace platform
