// The Drive services on a FAT volume (fat_drive.hpp), on top of its FAT and directories
// (fat_volume.hpp).
#include "platform/fat_drive.hpp"

#include <algorithm>
#include <set>

#include "platform/dos_time.hpp"
#include "platform/fat_volume.hpp"

namespace platform {
namespace {

constexpr std::uint32_t kDotSlot = 0;
constexpr std::uint32_t kDotDotSlot = 1;

bool is_directory(const FatEntry& entry) { return (entry.attributes & dos_attribute::directory) != 0; }
bool is_read_only(const FatEntry& entry) { return (entry.attributes & dos_attribute::read_only) != 0; }

SlotName dot_name(std::size_t dots) {
  SlotName name;
  name.fill(' ');
  std::fill_n(name.begin(), dots, '.');
  return name;
}

// a lies inside b, or is b.
bool is_within(const DosPath& a, const DosPath& b) {
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

}  // namespace

FatDrive::FatDrive(DiskImage& volume) : volume_(std::make_shared<FatVolume>(volume)) {}

FatDrive::~FatDrive() = default;

DosError FatDrive::store_pending() { return volume_->store_pending(); }

void FatDrive::forget() {
  // Dropping the FAT with allocations pending would free the clusters of the open files. The
  // files whose store fails are detached by the forget: their later calls are access denied.
  volume_->store_pending();
  volume_->forget();
}

DosResult<std::vector<DosEntry>> FatDrive::list(const DosPath& directory) {
  if (auto error = volume_->ready(); error != DosError::none) return error;
  auto first = volume_->directory_of(directory);
  if (!first.ok()) return first.error;
  auto shown = volume_->entries(first.value);
  if (!shown.ok()) return shown.error;
  std::vector<DosEntry> listed;
  listed.reserve(shown.value.size());
  for (const auto& [index, entry] : shown.value) listed.push_back(dos_entry(*shown_name(entry.name), entry));
  return listed;
}

DosResult<DosEntry> FatDrive::stat(const DosPath& path) {
  if (auto error = volume_->ready(); error != DosError::none) return error;
  auto located = volume_->locate(path);
  if (!located.ok()) return located.error;
  if (located.value.root) return DosEntry{"", dos_attribute::directory, {}, 0};
  if (!located.value.index) return DosError::file_not_found;
  return dos_entry(path.back(), located.value.entry);
}

DosResult<std::unique_ptr<DriveFile>> FatDrive::open(const DosPath& path, OpenAccess access) {
  if (auto error = volume_->ready(); error != DosError::none) return error;
  auto located = volume_->locate(path);
  if (!located.ok()) return located.error;
  const auto& l = located.value;
  if (l.root || !l.index) return DosError::file_not_found;
  if (is_directory(l.entry)) return DosError::access_denied;
  if (access != OpenAccess::read && is_read_only(l.entry)) return DosError::access_denied;
  return open_fat_file(volume_, volume_->node({l.parent, *l.index}, l.entry));
}

DosResult<std::unique_ptr<DriveFile>> FatDrive::create(const DosPath& path, std::uint8_t attributes) {
  if ((attributes & ~dos_attribute::changeable) != 0 || path.empty()) return DosError::access_denied;
  if (auto error = volume_->ready(); error != DosError::none) return error;
  auto located = volume_->locate(path);
  if (!located.ok()) return located.error;
  const auto& l = located.value;
  FatEntry entry;
  entry.name = stored_name(path.back());
  entry.attributes = attributes;
  entry.stamp = dos_timestamp_now();
  if (!l.index) {
    auto index = volume_->add_entry(l.parent, entry);
    if (!index.ok()) return index.error;
    return open_fat_file(volume_, volume_->node({l.parent, index.value}, entry));
  }
  if (is_directory(l.entry) || is_read_only(l.entry)) return DosError::access_denied;
  // Cut to nothing: the chain is checked before its clusters are freed.
  auto clusters = volume_->chain(l.entry.cluster);
  if (!clusters.ok()) return clusters.error;
  const SlotPlace place{l.parent, *l.index};
  volume_->cut_chain(clusters.value, 0);
  if (auto error = volume_->write_entry(place, entry); error != DosError::none) return error;
  if (auto error = volume_->write_fat(); error != DosError::none) return error;
  auto node = volume_->node(place, entry);
  node->entry = entry;
  node->chain.clear();
  node->chain_generation = volume_->generation();
  node->chain_known = true;
  node->stamp_fixed = false;
  return open_fat_file(volume_, node);
}

DosResult<OpenedFile> FatDrive::open_or_create(const DosPath& path, std::uint8_t attributes) {
  auto opened = open(path, OpenAccess::read_write);
  if (opened.ok()) return OpenedFile{std::move(opened.value), false};
  if (opened.error != DosError::file_not_found) return opened.error;
  auto made = create(path, attributes);
  if (!made.ok()) return made.error;
  return OpenedFile{std::move(made.value), true};
}

DosError FatDrive::remove(const DosPath& path) {
  if (auto error = volume_->ready(); error != DosError::none) return error;
  auto located = volume_->locate(path);
  if (!located.ok()) return located.error;
  const auto& l = located.value;
  if (l.root || !l.index) return DosError::file_not_found;
  if (is_directory(l.entry) || is_read_only(l.entry)) return DosError::access_denied;
  auto clusters = volume_->chain(l.entry.cluster);
  if (!clusters.ok()) return clusters.error;
  const SlotPlace place{l.parent, *l.index};
  if (auto error = volume_->delete_entry(place); error != DosError::none) return error;
  volume_->detach_node(place);
  volume_->cut_chain(clusters.value, 0);
  return volume_->write_fat();
}

DosError FatDrive::make_directory(const DosPath& path) {
  if (path.empty()) return DosError::access_denied;
  if (auto error = volume_->ready(); error != DosError::none) return error;
  auto located = volume_->locate(path);
  if (!located.ok()) return located.error;
  const auto& l = located.value;
  if (l.index) return DosError::access_denied;
  const auto taken = volume_->allocate(1, 0);
  if (taken.empty()) return DosError::access_denied;
  const std::uint16_t cluster = taken.front();
  FatEntry entry;
  entry.name = stored_name(path.back());
  entry.attributes = dos_attribute::directory;
  entry.stamp = dos_timestamp_now();
  entry.cluster = cluster;
  // "." is the directory itself, ".." its parent (0 for the root), as DOS makes them.
  std::vector<std::uint8_t> first(volume_->cluster_bytes(), 0);
  FatEntry dot = entry;
  dot.name = dot_name(1);
  encode_slot(dot, first.data() + kDotSlot * kSlotBytes);
  dot.name = dot_name(2);
  dot.cluster = l.parent;
  encode_slot(dot, first.data() + kDotDotSlot * kSlotBytes);
  DosError error = volume_->write_sectors(volume_->cluster_sector(cluster),
                                          volume_->geometry().sectors_per_cluster, first);
  if (error == DosError::none) error = volume_->add_entry(l.parent, entry).error;
  if (error != DosError::none) {
    volume_->cut_chain(taken, 0);
    volume_->write_fat();
    return error;
  }
  return volume_->write_fat();
}

DosError FatDrive::remove_directory(const DosPath& path) {
  if (path.empty()) return DosError::access_denied;
  if (auto error = volume_->ready(); error != DosError::none) return error;
  auto located = volume_->locate(path);
  if (!located.ok()) return located.error;
  const auto& l = located.value;
  if (!l.index || !is_directory(l.entry)) return DosError::path_not_found;
  if (l.entry.cluster == 0) return DosError::general_failure;
  auto dir = volume_->directory(l.entry.cluster);
  if (!dir.ok()) return dir.error;
  // Empty: nothing in it but "." and ".." (and deleted or long-name slots).
  for (std::uint32_t i = 0; i < dir.value->slots; ++i) {
    const std::uint8_t* slot = dir.value->bytes.data() + std::size_t{i} * kSlotBytes;
    if (slot[0] == fat_slot::end) break;
    if (slot[0] == fat_slot::deleted || slot[0] == '.' ||
        (slot[fat_slot::attributes] & 0x3F) == fat_slot::long_name)
      continue;
    return DosError::access_denied;
  }
  const auto clusters = dir.value->chain;
  if (auto error = volume_->delete_entry({l.parent, *l.index}); error != DosError::none) return error;
  volume_->drop_directory(l.entry.cluster);
  volume_->cut_chain(clusters, 0);
  return volume_->write_fat();
}

DosError FatDrive::rename(const DosPath& from, const DosPath& to) {
  if (from.empty() || to.empty()) return DosError::access_denied;
  if (auto error = volume_->ready(); error != DosError::none) return error;
  auto source = volume_->locate(from);
  if (!source.ok()) return source.error;
  if (!source.value.index) return DosError::file_not_found;
  auto target = volume_->locate(to);
  if (!target.ok()) return target.error;
  if (target.value.index) return DosError::access_denied;
  FatEntry entry = source.value.entry;
  // A directory cannot move into itself.
  if (is_directory(entry) && is_within(to, from)) return DosError::access_denied;
  entry.name = stored_name(to.back());
  const SlotPlace old_place{source.value.parent, *source.value.index};
  if (source.value.parent == target.value.parent) {
    if (auto error = volume_->delete_entry(old_place, true); error != DosError::none) return error;
    if (auto error = volume_->write_entry(old_place, entry); error != DosError::none) return error;
    if (auto node = volume_->open_node(old_place)) node->entry.name = entry.name;
    return volume_->write_fat();
  }
  // The new entry stands before the old one goes, so that one of them is always there.
  auto index = volume_->add_entry(target.value.parent, entry);
  if (!index.ok()) return index.error;
  if (is_directory(entry) && entry.cluster != 0) {
    // The moved directory's ".." names its new parent.
    auto dir = volume_->directory(entry.cluster);
    if (dir.ok() && dir.value->slots > kDotDotSlot) {
      FatEntry dotdot = decode_slot(dir.value->bytes.data() + kDotDotSlot * kSlotBytes);
      if (dotdot.name == dot_name(2)) {
        dotdot.cluster = target.value.parent;
        if (auto error = volume_->write_entry({entry.cluster, kDotDotSlot}, dotdot); error != DosError::none)
          return error;
      }
    }
  }
  if (auto error = volume_->delete_entry(old_place); error != DosError::none) return error;
  const SlotPlace new_place{target.value.parent, index.value};
  volume_->move_node(old_place, new_place);
  if (auto node = volume_->open_node(new_place)) node->entry.name = entry.name;
  return volume_->write_fat();
}

DosError FatDrive::replace(const DosPath& from, const DosPath& to) {
  if (from.empty() || to.empty()) return DosError::access_denied;
  if (auto error = volume_->ready(); error != DosError::none) return error;
  auto source = volume_->locate(from);
  if (!source.ok()) return source.error;
  if (!source.value.index) return DosError::file_not_found;
  if (is_directory(source.value.entry)) return DosError::access_denied;
  auto target = volume_->locate(to);
  if (!target.ok()) return target.error;
  if (!target.value.index) return rename(from, to);
  const FatEntry old = target.value.entry;
  if (is_directory(old) || is_read_only(old)) return DosError::access_denied;
  const SlotPlace from_place{source.value.parent, *source.value.index};
  const SlotPlace to_place{target.value.parent, *target.value.index};
  if (from_place == to_place) return DosError::none;
  // Both chains are checked, and must not share a cluster, before the old one is freed.
  auto old_chain = volume_->chain(old.cluster);
  if (!old_chain.ok()) return old_chain.error;
  auto new_chain = volume_->chain(source.value.entry.cluster);
  if (!new_chain.ok()) return new_chain.error;
  const std::set<std::uint16_t> kept(new_chain.value.begin(), new_chain.value.end());
  if (std::any_of(old_chain.value.begin(), old_chain.value.end(), [&](auto c) { return kept.count(c) != 0; }))
    return DosError::general_failure;
  // The target's slot points at the new chain first: there is no moment without the file.
  FatEntry entry = source.value.entry;
  entry.name = old.name;
  if (auto error = volume_->write_entry(to_place, entry); error != DosError::none) return error;
  if (auto error = volume_->delete_entry(from_place); error != DosError::none) return error;
  volume_->delete_entry(to_place, true);
  volume_->cut_chain(old_chain.value, 0);
  volume_->detach_node(to_place);
  volume_->move_node(from_place, to_place);
  if (auto node = volume_->open_node(to_place)) node->entry.name = entry.name;
  return volume_->write_fat();
}

DosError FatDrive::set_attributes(const DosPath& path, std::uint8_t attributes) {
  if ((attributes & ~dos_attribute::changeable) != 0) return DosError::access_denied;
  if (auto error = volume_->ready(); error != DosError::none) return error;
  auto located = volume_->locate(path);
  if (!located.ok()) return located.error;
  const auto& l = located.value;
  if (l.root || !l.index) return DosError::file_not_found;
  FatEntry entry = l.entry;
  entry.attributes = static_cast<std::uint8_t>((entry.attributes & ~dos_attribute::changeable) | attributes);
  const SlotPlace place{l.parent, *l.index};
  if (auto node = volume_->open_node(place)) node->entry.attributes = entry.attributes;
  return volume_->write_entry(place, entry);
}

DosResult<DiskFree> FatDrive::disk_free() {
  if (auto error = volume_->ready(); error != DosError::none) return error;
  DiskFree free;
  free.sectors_per_cluster = volume_->geometry().sectors_per_cluster;
  free.bytes_per_sector = volume_->geometry().bytes_per_sector;
  free.free_clusters = static_cast<std::uint16_t>(volume_->free_clusters());
  free.total_clusters = static_cast<std::uint16_t>(volume_->cluster_count());
  return free;
}

std::optional<std::string> FatDrive::volume_label() {
  if (volume_->ready() != DosError::none) return std::nullopt;
  return volume_->label();
}

}  // namespace platform
