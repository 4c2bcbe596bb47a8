// Sector access on image drives (INT 25h/26h, DOS 32h), and where DOS looks at a disk again.
#include <algorithm>

#include "platform/dos_files_internal.hpp"

namespace platform {

void DosFiles::disk_reset() {
  commit_images();
  look_at_media_again();
}

void DosFiles::commit_images() {
  for (auto& s : drives_) {
    if (!s) continue;
    // The image must hold a consistent file system at its commit: the drive stores what its
    // open files keep pending. A store that fails stays pending, and the file's close reports it.
    if (s->drive) s->drive->store_pending();
    for (auto& image : s->images)
      if (image) image->commit();
  }
}

std::vector<int> DosFiles::image_lock_descriptors() const {
  std::vector<int> fds;
  for (const auto& s : drives_) {
    if (!s) continue;
    for (const auto& image : s->images) {
      const int fd = image ? image->lock_descriptor() : -1;
      if (fd >= 0 && std::find(fds.begin(), fds.end(), fd) == fds.end()) fds.push_back(fd);
    }
  }
  return fds;
}

void DosFiles::look_at_media_again(const DiskImage* except) {
  for (auto& s : drives_) {
    if (!s) continue;
    if (s->image() && s->image() != except) forget_medium(*s, true);
  }
}

std::optional<std::vector<std::uint8_t>> DosFiles::drive_parameter_block(int drive) {
  const int index = drive == kDefaultDrive ? current_drive_ : drive - 1;
  for (;;) {
    auto* s = slot(index);
    if (!s) return std::nullopt;
    if (!s->drive) {
      // DOS reads the boot sector to build the block: an empty drive is not ready.
      auto action = ask_critical(index, false, kCriticalNotReady);
      if (action == CriticalAction::retry) continue;
      return std::nullopt;
    }
    auto* image = s->image();
    if (!image) return std::nullopt;  // a directory drive has no sectors, as a redirected drive
    forget_medium(*s, true);  // DOS builds the block from the boot sector of the disk in the drive now
    auto geometry = image->geometry();
    if (!geometry) return std::nullopt;
    // The drives of DOS's own block driver are its units in drive order.
    const auto number = static_cast<std::uint8_t>(index);
    return encode_drive_parameter_block(*geometry, number, number, dos_version_);
  }
}

template <typename Transfer>
std::optional<DiskError> DosFiles::absolute_transfer(int drive, std::uint32_t count, bool write,
                                                     Transfer transfer) {
  for (;;) {
    auto* s = slot(drive);
    if (!s) return DiskError::unknown_unit;
    std::optional<DiskError> error;
    if (!s->drive) {
      error = DiskError::not_ready;
    } else if (!s->image()) {
      return DiskError::unknown_unit;  // no sector access on a directory drive
    } else if (write && s->write_protected()) {
      error = DiskError::write_protect;
    } else {
      if (auto g = s->image()->geometry();
          g && static_cast<std::uint64_t>(count) * g->bytes_per_sector > kMaxTransferBytes)
        return DiskError::bad_request_length;
      // The program reads or writes the sectors themselves: they hold what the drive keeps
      // pending first.
      if (const auto code = critical_code(s->drive->store_pending()))
        error = static_cast<DiskError>(*code);
      else
        error = transfer(*s->image());
    }
    if (!error) return std::nullopt;
    if (*error == DiskError::bad_request_length) return error;  // the caller's fault, not the disk's
    auto action = ask_critical(drive, write, static_cast<std::uint8_t>(*error));
    if (action != CriticalAction::retry) return error;
  }
}

std::optional<DiskError> DosFiles::absolute_read(int drive, std::uint32_t first, std::uint32_t count,
                                                 std::span<std::uint8_t> buffer) {
  return absolute_transfer(drive, count, false,
                           [&](DiskImage& image) { return image.read(first, count, buffer); });
}

std::optional<DiskError> DosFiles::absolute_write(int drive, std::uint32_t first, std::uint32_t count,
                                                  std::span<const std::uint8_t> buffer) {
  return absolute_transfer(drive, count, true, [&](DiskImage& image) {
    auto error = image.write(first, count, buffer);
    // The program may have written the FAT or a directory itself: the drive reads them again.
    forget_medium(*slot(drive), false);
    // A profile may give one image file to two drives: the other one sees the new boot sector.
    if (first == 0) look_at_media_again(&image);
    return error;
  });
}

}  // namespace platform
