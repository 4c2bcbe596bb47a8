// Directory search: find-first and find-next over a directory listed once.
#include <algorithm>

#include "platform/dos_files_internal.hpp"

namespace platform {
namespace {

// Search keys put "." and ".." before every name, as DOS returns them first.
constexpr char kRankDot = '\x01';
constexpr char kRankDotDot = '\x02';
constexpr char kRankName = '\x03';
constexpr std::uint8_t kSearchableBits =
    dos_attribute::hidden | dos_attribute::system | dos_attribute::directory;

FcbName special_fcb(std::string_view dots) {
  FcbName fcb;
  fcb.fill(' ');
  std::copy(dots.begin(), dots.end(), fcb.begin());
  return fcb;
}

}  // namespace

DosError DosFiles::find_first(std::string_view pattern, std::uint8_t attributes, FindState& state) {
  state.drive = -1;
  auto resolved = resolve(pattern, PathUse::pattern);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (auto error = check_medium(r.drive, false); error != DosError::none) return error;
  auto fcb = fcb_pattern(r.last_typed);
  if (!fcb) return DosError::no_more_files;
  if ((attributes & dos_attribute::volume_label) != 0) {
    // The label stands in the root alone; it matches by its 11 positions.
    const std::string label = label_of(*slot(r.drive));
    FcbName label_fcb;
    label_fcb.fill(' ');
    std::copy_n(label.begin(), std::min(label.size(), kFcbNameSize), label_fcb.begin());
    if (label.empty() || !fcb_match(*fcb, label_fcb)) return DosError::no_more_files;
    state.name = label.substr(0, kDosBaseMax);
    if (label.size() > kDosBaseMax) state.name.append(1, '.').append(label, kDosBaseMax);
    state.attributes = dos_attribute::volume_label;
    state.stamp = {};
    state.size = 0;
    return DosError::none;  // state.drive stays -1: a label search has no next
  }
  if (r.device) {
    auto entry = device_entry(r);
    if (!entry.ok()) return entry.error;
    state.name = entry.value.name;
    state.attributes = entry.value.attributes;
    state.stamp = entry.value.stamp;
    state.size = entry.value.size;
    return DosError::none;  // state.drive stays -1: the device is the only entry
  }
  state.drive = r.drive;
  state.directory = r.path;
  state.pattern = *fcb;
  state.search_attributes = attributes;
  state.listed = false;
  return next_match(state);
}

DosError DosFiles::find_next(FindState& state) {
  if (state.drive < 0 || !slot(state.drive)) return DosError::no_more_files;
  if (auto error = check_medium(state.drive, false); error != DosError::none) return error;
  return next_match(state);
}

DosError DosFiles::next_match(FindState& state) {
  // The directory is listed once, at find-first: listing it again for every entry made a
  // search of n entries cost n listings.
  if (!state.listed) {
    auto error = list_matches(state);
    if (error != DosError::none) {
      state.drive = -1;
      return error;
    }
    state.listed = true;
  }
  if (state.next >= state.matches.size()) {
    state.drive = -1;
    state.matches.clear();
    return DosError::no_more_files;
  }
  const DosEntry& entry = state.matches[state.next++];
  state.name = entry.name;
  state.attributes = entry.attributes;
  state.stamp = entry.stamp;
  state.size = entry.size;
  return DosError::none;
}

DosError DosFiles::list_matches(FindState& state) {
  auto* s = slot(state.drive);
  auto listed =
      drive_call(state.drive, false, [&] { return slot(state.drive)->drive->list(state.directory); });
  if (!listed.ok()) return listed.error;
  s = slot(state.drive);  // a prompt may have changed the medium
  const bool name_order = s->drive->lists_in_name_order();
  struct Candidate {
    std::string key;
    DosEntry entry;
    FcbName fcb;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(listed.value.size() + 3);  // with ".", ".." and the program's own entry
  if (!state.directory.empty()) {
    auto self = s->drive->stat(state.directory);
    DosEntry dot{".", dos_attribute::directory, self.ok() ? self.value.stamp : DosTimestamp{}, 0};
    candidates.push_back({std::string(1, kRankDot), dot, special_fcb(".")});
    dot.name = "..";
    candidates.push_back({std::string(1, kRankDotDot), dot, special_fcb("..")});
  }
  for (auto& entry : listed.value) {
    auto fcb = fcb_name(entry.name);
    if (fcb) candidates.push_back({kRankName + entry.name, entry, *fcb});
  }
  if (program_entry_ && program_entry_->drive == state.drive &&
      DosPath(program_entry_->path.begin(), program_entry_->path.end() - 1) == state.directory) {
    const auto& name = program_entry_->path.back();
    bool shadowed =
        std::any_of(listed.value.begin(), listed.value.end(), [&](auto& e) { return e.name == name; });
    if (auto entry = shadowed ? std::nullopt : program_entry_listing())
      candidates.push_back({kRankName + name, std::move(*entry), *fcb_name(name)});
  }
  // A drive that lists in name order: only the program's own entry can stand out of it. A
  // drive in slot order keeps its order; the program's own entry comes after its entries.
  const auto by_key = [](const Candidate& a, const Candidate& b) { return a.key < b.key; };
  if (name_order && !std::is_sorted(candidates.begin(), candidates.end(), by_key))
    std::sort(candidates.begin(), candidates.end(), by_key);
  state.matches.clear();
  state.next = 0;
  for (auto& c : candidates) {
    if ((c.entry.attributes & kSearchableBits & ~state.search_attributes) != 0) continue;
    if (!fcb_match(state.pattern, c.fcb)) continue;
    state.matches.push_back(std::move(c.entry));
  }
  return DosError::none;
}

}  // namespace platform
