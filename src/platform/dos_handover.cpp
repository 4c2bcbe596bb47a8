// What a child program of this machine layer takes over and gives back: the current drive,
// and each drive's current directory and medium.
#include <algorithm>

#include "platform/dos_files_internal.hpp"

namespace platform {

DosFiles::State DosFiles::state() const {
  State state;
  state.current_drive = current_drive_;
  for (int index = 0; index < kDriveCount; ++index) {
    const auto* s = slot(index);
    if (!s) continue;
    state.drives.push_back(DriveState{index, s->cwd, s->medium, s->drive != nullptr, s->protect});
  }
  return state;
}

void DosFiles::adopt_state(const State& state) {
  if (slot(state.current_drive)) current_drive_ = state.current_drive;
  for (const auto& d : state.drives) {
    auto* s = slot(d.drive);
    if (!s || d.protect.size() != s->protect.size() || d.medium >= std::max<std::size_t>(s->media.size(), 1))
      continue;
    if (s->removable) {
      s->protect = d.protect;
      if (!d.inserted) {
        s->drive.reset();
        s->cwd.clear();
        continue;
      }
      if (d.medium != s->medium || !s->drive) {
        s->medium = d.medium;
        insert_medium(*s);
      }
    }
    if (!s->drive) continue;
    // A directory that went away meanwhile leaves the drive at its root.
    auto entry = d.cwd.empty() ? DosResult<DosEntry>(DosEntry{}) : s->drive->stat(d.cwd);
    s->cwd = entry.ok() && (d.cwd.empty() || (entry.value.attributes & dos_attribute::directory)) ? d.cwd
                                                                                                  : DosPath{};
  }
}

}  // namespace platform
