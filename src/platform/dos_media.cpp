// Removable media as a person handles them at the drive, and the critical errors that a
// drive's medium raises: not ready without one, write protect on a protected one.
#include "platform/directory_drive.hpp"
#include "platform/dos_files_internal.hpp"
#include "platform/image_drive.hpp"
#include "platform/process_end.hpp"

namespace platform {
namespace {

constexpr std::uint16_t kCriticalWriteBit = 0x0100;

}  // namespace

void DosFiles::insert_medium(DriveSlot& s) {
  commit_images();  // a medium change is a commit point: the disk taken out holds its writes
  s.cwd.clear();
  s.drive.reset();
  ++s.medium_changes;
  if (s.media.empty()) return;
  if (auto& image = s.images[s.medium]) {
    image->look_again();  // the disk put in may not be the one that came out
    s.drive = std::make_unique<ImageDrive>();
  } else {
    s.drive = std::make_unique<DirectoryDrive>(s.media[s.medium], s.config.free_kb);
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
