/*
 * Creates directories and removes files or directory trees on the volumes inside disk images. Each
 * place is handled by itself in the order given: its volume is opened through Volumes, write
 * protection is tested, the path is checked, and only then is the drive changed. Failures are
 * recorded in the shared Outcome instead of being returned, so one bad place does not stop the
 * ones after it.
 */
#include "imgtool/tree_edit.hpp"

namespace imgtool {
namespace {

namespace attribute = platform::dos_attribute;
using platform::DosError;

// The volume of a place to write to; nullptr (and the failure) when it is write-protected.
Volume* writable_volume(const ImagePath& place, Volumes& volumes, Outcome& outcome) {
  Volume& volume = volumes.open(place);
  if (!volume.writable()) {
    outcome.failed(display(place), DosError::write_protect);
    return nullptr;
  }
  // Noted before the caller checks the path or tries its edit, so it happens even when that edit
  // is then refused.
  volume.note_written();
  return &volume;
}

void make_directory(const ImagePath& place, Volumes& volumes, Outcome& outcome) {
  Volume* volume = writable_volume(place, volumes, outcome);
  if (volume == nullptr) return;
  // An empty path is the root, which always exists, and is caught before stat is asked. When stat
  // fails for whatever reason, make_directory is still tried and its own error is the one
  // reported.
  if (place.path.empty() || volume->drive().stat(place.path).ok())
    return outcome.failed(display(place), "exists");
  if (const DosError error = volume->drive().make_directory(place.path); error != DosError::none)
    outcome.failed(display(place), error);
}

// Removes a file, or a directory with what it holds; false when something stays.
bool remove_tree(platform::Drive& drive, const ImagePath& place, std::uint8_t attributes, Outcome& outcome) {
  if ((attributes & attribute::directory) == 0) {
    // Only files are held back by the read-only attribute; on a directory it is not looked at
    // here.
    if (attributes & attribute::read_only) {
      outcome.failed(display(place), "read-only, not removed");
      return false;
    }
    const DosError error = drive.remove(place.path);
    if (error != DosError::none) outcome.failed(display(place), error);
    return error == DosError::none;
  }
  auto entries = drive.list(place.path);
  if (!entries.ok()) {
    outcome.failed(display(place), entries.error);
    return false;
  }
  bool emptied = true;
  for (const platform::DosEntry& entry : entries.value) {
    if (entry.attributes & attribute::volume_label) continue;
    ImagePath inner = place;
    inner.path.push_back(entry.name);
    // The recursive call stands left of && so that it runs even after an earlier entry failed.
    // With a read-only A and a plain B, A stays and is reported, B is still removed, and emptied
    // ends false.
    emptied = remove_tree(drive, inner, entry.attributes, outcome) && emptied;
  }
  // No message for this directory: whatever stayed inside has already been reported.
  if (!emptied) return false;
  const DosError error = drive.remove_directory(place.path);
  if (error != DosError::none) outcome.failed(display(place), error);
  return error == DosError::none;
}

void remove_place(const ImagePath& place, bool recursive, Volumes& volumes, Outcome& outcome) {
  Volume* volume = writable_volume(place, volumes, outcome);
  if (volume == nullptr) return;
  if (place.path.empty()) return outcome.failed(display(place), "the root is never removed");
  const auto entry = volume->drive().stat(place.path);
  if (!entry.ok()) return outcome.failed(display(place), entry.error);
  const bool is_directory = (entry.value.attributes & attribute::directory) != 0;
  // Tested before the recursive flag, so a file named as a directory is refused with or without
  // -r.
  if (place.as_directory && !is_directory) return outcome.failed(display(place), "not a directory");
  if (is_directory && !recursive)
    return outcome.failed(display(place), "is a directory (rm -r removes it with what it holds)");
  // The result can be dropped because remove_tree has put each failure in outcome.
  remove_tree(volume->drive(), place, entry.value.attributes, outcome);
}

// Runs one step per place, an image that is refused failing its places alone.
template <class Step>
void each_place(std::span<const ImagePath> places, Outcome& outcome, Step step) {
  for (const ImagePath& place : places) {
    // The try is inside the loop so that the next place still gets its turn; an exception of
    // another type ends the whole run.
    try {
      step(place);
    } catch (const platform::DiskImageError& error) {
      outcome.host_error(error.what());
    }
  }
}

}  // namespace

// A directory listed twice is made the first time and reported as existing the second.
void make_directories(std::span<const ImagePath> directories, Volumes& volumes, Outcome& outcome) {
  each_place(directories, outcome, [&](const ImagePath& place) { make_directory(place, volumes, outcome); });
}

void remove_places(std::span<const ImagePath> places, bool recursive, Volumes& volumes, Outcome& outcome) {
  each_place(places, outcome,
             [&](const ImagePath& place) { remove_place(place, recursive, volumes, outcome); });
}

}  // namespace imgtool
