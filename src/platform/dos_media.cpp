// Removable media as a person handles them at the drive, and the critical errors that a
// drive's medium raises: not ready without one, write protect on a protected one.
#include "platform/directory_drive.hpp"
#include "platform/dos_files_internal.hpp"
#include "platform/process_end.hpp"

namespace platform {
namespace {

constexpr std::uint16_t kCriticalWriteBit = 0x0100;

}  // namespace

void DosFiles::insert_medium(DriveSlot& s, MediumLook look) {
  commit_images();  // a medium change is a commit point: the disk taken out holds its writes
  s.cwd.clear();
  s.drive.reset();
  s.fat = nullptr;
  ++s.medium_changes;
  if (s.media.empty()) return;
  if (auto& image = s.images[s.medium]) {
    if (look == MediumLook::again) image->look_again();  // the disk put in may not be the one that came out
    auto fat = std::make_unique<FatDrive>(*image);
    s.fat = fat.get();
    s.drive = std::move(fat);
  } else {
    s.drive = std::make_unique<DirectoryDrive>(s.media[s.medium], s.config.free_kb);
  }
}

std::string DosFiles::label_of(const DriveSlot& s) const {
  if (s.fat)
    if (auto label = s.fat->volume_label()) return *label;
  return s.config.label;
}

void DosFiles::forget_medium(DriveSlot& s, bool look) {
  auto* image = s.image();
  if (!image) return;
  // What is pending belongs to the disk read so far, not to one that may have come in since.
  if (s.drive) s.drive->store_pending();
  if (look) image->look_again();
  if (s.fat) s.fat->forget();
}

void DosFiles::refuse_shared_volume(const DiskImage& volume, bool read_only) const {
  if (read_only) return;
  for (const auto& s : drives_) {
    if (!s || s->config.read_only) continue;
    for (const auto& image : s->images)
      if (image && image->file() == volume.file() && image->disk_index() == volume.disk_index() &&
          image->partition() == volume.partition())
        throw DiskImageError(volume.file(), "two drives name the same volume (partition " +
                                                std::to_string(volume.partition()) +
                                                "): each would keep its own copy of its FAT");
  }
}

DosFiles::DriveSlot* DosFiles::slot_by_letter(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return slot(letter - 'A');
}

std::optional<CriticalAction> DosFiles::ask_critical(int drive, bool write, std::uint8_t code) {
  const auto& handler = vectors_.critical();
  if (!handler) return std::nullopt;
  CriticalError error;
  error.deverror = static_cast<std::uint16_t>(drive | (write ? kCriticalWriteBit : 0));
  error.errcode = code;
  switch ((*handler)(error)) {
    case CriticalAction::retry:
      return CriticalAction::retry;
    case CriticalAction::abort:
      end_process(1);
    case CriticalAction::ignore:  // DOS turns ignore into fail for these errors
    case CriticalAction::fail:
      return CriticalAction::fail;
  }
  return CriticalAction::fail;
}

DosError DosFiles::check_medium(int drive, bool write) {
  for (;;) {
    auto* s = slot(drive);
    if (!s) return DosError::invalid_drive;
    std::optional<std::uint8_t> code;
    if (!s->drive)
      code = kCriticalNotReady;
    else if (write && s->write_protected())
      code = kCriticalWriteProtect;
    if (!code) return DosError::none;
    auto action = ask_critical(drive, write, *code);
    if (!action) return *code == kCriticalNotReady ? DosError::drive_not_ready : DosError::write_protect;
    // On retry the medium or its protection may have changed meanwhile.
    if (*action != CriticalAction::retry) return DosError::fail_on_int24;
  }
}

bool DosFiles::swap_medium(char letter) {
  auto* s = slot_by_letter(letter);
  if (!s || !s->removable || s->media.empty()) return false;
  s->medium = (s->medium + 1) % s->media.size();
  insert_medium(*s);
  return true;
}

bool DosFiles::eject_medium(char letter) {
  auto* s = slot_by_letter(letter);
  if (!s || !s->removable) return false;
  commit_images();  // an eject is a commit point
  s->drive.reset();
  s->fat = nullptr;
  s->cwd.clear();
  ++s->medium_changes;
  return true;
}

bool DosFiles::set_write_protect(char letter, bool write_protected) {
  auto* s = slot_by_letter(letter);
  if (!s || !s->removable || s->protect.empty()) return false;
  s->protect[s->medium] = write_protected;
  return true;
}

std::optional<RemovableState> DosFiles::removable_state(char letter) {
  auto* s = slot_by_letter(letter);
  if (!s || !s->removable) return std::nullopt;
  RemovableState state;
  state.media = s->media.size();
  state.medium = s->medium;
  state.inserted = s->drive != nullptr;
  state.write_protected = !s->protect.empty() && s->protect[s->medium];
  return state;
}

}  // namespace platform
