// An open DOS file handle with one owner, closed on every path: the way the installer's
// subsystems hold the files they open through the DOS file services.
//
// close() reports how closing went, for the callers whose outcome depends on it (a file that
// was written). A handle still open when its owner goes away is closed then and DOS's answer
// is dropped: that happens on paths that report a failure of their own already, or for a file
// that was only read, where a failed close loses nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/drive.hpp"

namespace platform {

class DosFiles;

class DosFile {
 public:
  DosFile() = default;  // holds no handle
  // Takes over handle, open on files.
  DosFile(DosFiles& files, std::uint16_t handle) : files_(&files), handle_(handle) {}
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  ~DosFile();

  // DOS 3Dh and 3Ch; the error is DOS's when it refuses.
  static DosResult<DosFile> open(DosFiles& files, std::string_view path, OpenAccess access);
  static DosResult<DosFile> create(DosFiles& files, std::string_view path, std::uint8_t attributes);

  bool is_open() const { return handle_.has_value(); }
  // Only while open.
  std::uint16_t handle() const { return *handle_; }
  DosFiles& files() const { return *files_; }

  // Closes the handle; invalid_handle when none is held.
  DosError close();

 private:
  DosFiles* files_ = nullptr;
  std::optional<std::uint16_t> handle_;
};

}  // namespace platform
