#include "platform/dos_file.hpp"

#include <utility>

#include "platform/dos_files.hpp"

namespace platform {

DosFile::DosFile(DosFile&& other) noexcept
    : files_(other.files_), handle_(std::exchange(other.handle_, std::nullopt)) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    if (handle_) files_->close(*handle_);
    files_ = other.files_;
    handle_ = std::exchange(other.handle_, std::nullopt);
  }
  return *this;
}

DosFile::~DosFile() {
  if (handle_) files_->close(*handle_);
}

DosResult<DosFile> DosFile::open(DosFiles& files, std::string_view path, OpenAccess access) {
  const auto opened = files.open(path, static_cast<std::uint8_t>(access));
  if (!opened.ok()) return opened.error;
  return DosFile(files, opened.value);
}

DosResult<DosFile> DosFile::create(DosFiles& files, std::string_view path, std::uint8_t attributes) {
  const auto created = files.create(path, attributes);
  if (!created.ok()) return created.error;
  return DosFile(files, created.value);
}

DosError DosFile::close() {
  if (!handle_) return DosError::invalid_handle;
  const DosError error = files_->close(*handle_);
  handle_.reset();
  return error;
}

}  // namespace platform
