// Directories of a FAT volume: their slots, the names in them, paths and the label.
#include <algorithm>
#include <set>

#include "platform/dos_names.hpp"
#include "platform/fat_volume.hpp"

namespace platform {
namespace {

constexpr std::size_t kBootLabelBytes = 11;
constexpr std::size_t kBootSignatureAt = 0x26;
constexpr std::uint8_t kExtendedBootSignature = 0x29;
constexpr std::size_t kBootLabelAt = 0x2B;
constexpr std::string_view kNoLabel = "NO NAME";
constexpr std::uint8_t kSearchedOut = dos_attribute::volume_label;

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) { return get16(p) | std::uint32_t{get16(p + 2)} << 16; }
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

bool is_long_name(std::uint8_t attributes) { return (attributes & 0x3F) == fat_slot::long_name; }

std::string trimmed(const std::uint8_t* bytes, std::size_t n) {
  std::string text(reinterpret_cast<const char*>(bytes), n);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

std::optional<std::string> shown_name(const SlotName& stored) {
  SlotName name = stored;
  if (name[0] == fat_slot::kanji_e5) name[0] = fat_slot::deleted;
  std::string base = trimmed(name.data(), kDosBaseMax);
  const std::string extension = trimmed(name.data() + kDosBaseMax, kDosExtensionMax);
  if (!extension.empty()) base.append(1, '.').append(extension);
  if (!is_valid_dos_name(base)) return std::nullopt;
  return base;
}

SlotName stored_name(const std::string& name) {
  SlotName stored;
  stored.fill(' ');
  if (auto fcb = fcb_name(name)) std::copy(fcb->begin(), fcb->end(), stored.begin());
  if (stored[0] == fat_slot::deleted) stored[0] = fat_slot::kanji_e5;
  return stored;
}

FatEntry decode_slot(const std::uint8_t* slot) {
  FatEntry entry;
  std::copy_n(slot, kSlotNameBytes, entry.name.begin());
  entry.attributes = slot[fat_slot::attributes];
  entry.stamp = {get16(slot + fat_slot::date), get16(slot + fat_slot::time)};
  entry.cluster = get16(slot + fat_slot::cluster);
  entry.size = get32(slot + fat_slot::size);
  return entry;
}

void encode_slot(const FatEntry& entry, std::uint8_t* slot) {
  std::copy(entry.name.begin(), entry.name.end(), slot);
  slot[fat_slot::attributes] = entry.attributes;
  put16(slot + fat_slot::time, entry.stamp.time);
  put16(slot + fat_slot::date, entry.stamp.date);
  put16(slot + fat_slot::cluster, entry.cluster);
  put32(slot + fat_slot::size, entry.size);
}

DosEntry dos_entry(const std::string& name, const FatEntry& entry) {
  const bool directory = (entry.attributes & dos_attribute::directory) != 0;
  return DosEntry{name, entry.attributes, entry.stamp, directory ? 0 : entry.size};
}

DosResult<FatVolume::Directory*> FatVolume::directory(std::uint16_t first) {
  if (auto found = directories_.find(first); found != directories_.end()) return &found->second;
  Directory loaded;
  const std::uint32_t bps = geometry_.bytes_per_sector;
  if (first == 0) {
    loaded.bytes.resize(std::size_t{geometry_.root_sectors} * bps);
    if (auto error = read_sectors(geometry_.directory_sector, geometry_.root_sectors, loaded.bytes);
        error != DosError::none)
      return error;
    loaded.slots = geometry_.root_entries;
  } else {
    auto clusters = chain(first);
    if (!clusters.ok()) return clusters.error;
    if (clusters.value.empty() || clusters.value.size() * cluster_bytes() / kSlotBytes > kMaxDirectorySlots)
      return DosError::general_failure;
    loaded.bytes.resize(clusters.value.size() * cluster_bytes());
    if (auto error = read_data(clusters.value, 0, loaded.bytes); error != DosError::none) return error;
    loaded.chain = std::move(clusters.value);
    loaded.slots = static_cast<std::uint32_t>(loaded.bytes.size() / kSlotBytes);
  }
  return &directories_.emplace(first, std::move(loaded)).first->second;
}

std::optional<std::uint32_t> FatVolume::find(const Directory& dir, const SlotName& name) const {
  for (std::uint32_t i = 0; i < dir.slots; ++i) {
    const std::uint8_t* slot = dir.bytes.data() + std::size_t{i} * kSlotBytes;
    if (slot[0] == fat_slot::end) break;
    if (slot[0] == fat_slot::deleted || is_long_name(slot[fat_slot::attributes])) continue;
    if ((slot[fat_slot::attributes] & kSearchedOut) != 0) continue;
    if (std::equal(name.begin(), name.end(), slot)) return i;
  }
  return std::nullopt;
}

FatEntry FatVolume::current(const FatEntry& stored, SlotPlace place) {
  auto open = open_node(place);
  return open && open->pending ? open->entry : stored;
}

DosResult<FatVolume::Located> FatVolume::locate(const DosPath& path) {
  Located located;
  if (path.empty()) {
    located.root = true;
    located.entry.attributes = dos_attribute::directory;
    return located;
  }
  // The clusters walked through: a directory met again contains itself.
  std::set<std::uint16_t> walked{0};
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto dir = directory(located.parent);
    if (!dir.ok()) return dir.error;
    const auto index = find(*dir.value, stored_name(path[i]));
    const bool last = i + 1 == path.size();
    if (!index) {
      if (last) return located;
      return DosError::path_not_found;
    }
    const FatEntry entry = decode_slot(dir.value->bytes.data() + std::size_t{*index} * kSlotBytes);
    if (last) {
      located.index = index;
      located.entry = current(entry, {located.parent, *index});
      return located;
    }
    if ((entry.attributes & dos_attribute::directory) == 0) return DosError::path_not_found;
    if (!walked.insert(entry.cluster).second) return DosError::general_failure;
    located.parent = entry.cluster;
  }
  return located;
}

DosResult<std::uint16_t> FatVolume::directory_of(const DosPath& path) {
  auto located = locate(path);
  if (!located.ok()) return located.error;
  if (located.value.root) return std::uint16_t{0};
  if (!located.value.index || (located.value.entry.attributes & dos_attribute::directory) == 0)
    return DosError::path_not_found;
  // A subdirectory at cluster 0 would be the root again.
  if (located.value.entry.cluster == 0) return DosError::general_failure;
  return located.value.entry.cluster;
}

DosResult<std::vector<std::pair<std::uint32_t, FatEntry>>> FatVolume::entries(std::uint16_t first) {
  auto dir = directory(first);
  if (!dir.ok()) return dir.error;
  std::vector<std::pair<std::uint32_t, FatEntry>> shown;
  for (std::uint32_t i = 0; i < dir.value->slots; ++i) {
    const std::uint8_t* slot = dir.value->bytes.data() + std::size_t{i} * kSlotBytes;
    if (slot[0] == fat_slot::end) break;
    if (slot[0] == fat_slot::deleted || is_long_name(slot[fat_slot::attributes])) continue;
    if ((slot[fat_slot::attributes] & kSearchedOut) != 0) continue;
    FatEntry entry = decode_slot(slot);
    if (!shown_name(entry.name)) continue;  // "." and "..", and names no DOS program could give
    shown.emplace_back(i, current(entry, {first, i}));
  }
  return shown;
}

std::pair<std::uint32_t, std::uint32_t> FatVolume::slot_sector(const Directory& dir,
                                                               std::uint32_t index) const {
  const std::uint32_t bps = geometry_.bytes_per_sector;
  const std::uint32_t sector = index * static_cast<std::uint32_t>(kSlotBytes) / bps;
  if (dir.chain.empty()) return {geometry_.directory_sector + sector, sector};
  const std::uint32_t spc = geometry_.sectors_per_cluster;
  return {cluster_sector(dir.chain[sector / spc]) + sector % spc, sector};
}

DosError FatVolume::write_slot_sector(const Directory& dir, std::uint32_t index) {
  const auto [logical, nth] = slot_sector(dir, index);
  const std::uint32_t bps = geometry_.bytes_per_sector;
  return write_sectors(logical, 1, std::span(dir.bytes).subspan(std::size_t{nth} * bps, bps));
}

DosError FatVolume::grow(Directory& dir) {
  const auto taken = allocate(1, dir.chain.back());
  if (taken.empty()) return DosError::access_denied;
  const std::vector<std::uint8_t> zeros(cluster_bytes(), 0);
  if (auto error = write_sectors(cluster_sector(taken[0]), geometry_.sectors_per_cluster, zeros);
      error != DosError::none) {
    auto longer = dir.chain;  // the cluster is given back and the chain ends as before
    longer.push_back(taken[0]);
    cut_chain(longer, dir.chain.size());
    return error;
  }
  dir.chain.push_back(taken[0]);
  dir.bytes.resize(dir.bytes.size() + cluster_bytes(), 0);
  dir.slots = static_cast<std::uint32_t>(dir.bytes.size() / kSlotBytes);
  return DosError::none;
}

DosResult<std::uint32_t> FatVolume::add_entry(std::uint16_t first, const FatEntry& entry) {
  auto found = directory(first);
  if (!found.ok()) return found.error;
  Directory& dir = *found.value;
  std::uint32_t index = 0;
  bool at_end = false;
  for (; index < dir.slots; ++index) {
    const std::uint8_t mark = dir.bytes[std::size_t{index} * kSlotBytes];
    if (mark == fat_slot::deleted) break;
    if (mark == fat_slot::end) {
      at_end = true;
      break;
    }
  }
  if (index == dir.slots) {
    if (first == 0 || dir.slots >= kMaxDirectorySlots) return DosError::access_denied;
    if (auto error = grow(dir); error != DosError::none) return error;
  }
  encode_slot(entry, dir.bytes.data() + std::size_t{index} * kSlotBytes);
  if (auto error = write_slot_sector(dir, index); error != DosError::none) return error;
  // The slots after the end mark are free whatever they hold: the next one becomes the mark.
  const std::uint32_t after = index + 1;
  if (at_end && after < dir.slots && dir.bytes[std::size_t{after} * kSlotBytes] != fat_slot::end) {
    dir.bytes[std::size_t{after} * kSlotBytes] = fat_slot::end;
    if (auto error = write_slot_sector(dir, after); error != DosError::none) return error;
  }
  return index;
}

DosError FatVolume::write_entry(SlotPlace place, const FatEntry& entry) {
  auto found = directory(place.directory);
  if (!found.ok()) return found.error;
  Directory& dir = *found.value;
  if (place.index >= dir.slots) return DosError::general_failure;
  encode_slot(entry, dir.bytes.data() + std::size_t{place.index} * kSlotBytes);
  return write_slot_sector(dir, place.index);
}

bool FatVolume::holds(SlotPlace place, const SlotName& name) {
  auto found = directory(place.directory);
  if (!found.ok() || place.index >= found.value->slots) return false;
  return std::equal(name.begin(), name.end(),
                    found.value->bytes.data() + std::size_t{place.index} * kSlotBytes);
}

DosError FatVolume::delete_entry(SlotPlace place, bool keep_short) {
  auto found = directory(place.directory);
  if (!found.ok()) return found.error;
  Directory& dir = *found.value;
  if (place.index >= dir.slots) return DosError::general_failure;
  std::set<std::uint32_t> sectors;
  const std::uint32_t per_sector = geometry_.bytes_per_sector / static_cast<std::uint32_t>(kSlotBytes);
  const auto mark = [&](std::uint32_t i) {
    dir.bytes[std::size_t{i} * kSlotBytes] = fat_slot::deleted;
    sectors.insert(i / per_sector);
  };
  if (!keep_short) mark(place.index);
  for (std::uint32_t i = place.index; i-- > 0;) {
    const std::uint8_t* slot = dir.bytes.data() + std::size_t{i} * kSlotBytes;
    if (slot[0] == fat_slot::deleted || slot[0] == fat_slot::end || !is_long_name(slot[fat_slot::attributes]))
      break;
    mark(i);
  }
  for (const std::uint32_t sector : sectors)
    if (auto error = write_slot_sector(dir, sector * per_sector); error != DosError::none) return error;
  return DosError::none;
}

std::optional<std::string> FatVolume::label() {
  auto root = directory(0);
  if (!root.ok()) return std::nullopt;
  for (std::uint32_t i = 0; i < root.value->slots; ++i) {
    const std::uint8_t* slot = root.value->bytes.data() + std::size_t{i} * kSlotBytes;
    if (slot[0] == fat_slot::end) break;
    if (slot[0] == fat_slot::deleted || is_long_name(slot[fat_slot::attributes])) continue;
    if ((slot[fat_slot::attributes] & dos_attribute::volume_label) == 0) continue;
    std::string name = trimmed(slot, kSlotNameBytes);
    if (!name.empty() && name[0] == static_cast<char>(fat_slot::kanji_e5))
      name[0] = static_cast<char>(fat_slot::deleted);
    if (!name.empty()) return name;
  }
  std::vector<std::uint8_t> boot(geometry_.bytes_per_sector);
  if (boot.size() < kBootLabelAt + kBootLabelBytes || read_sectors(0, 1, boot) != DosError::none)
    return std::nullopt;
  if (boot[kBootSignatureAt] != kExtendedBootSignature) return std::nullopt;
  std::string name = trimmed(boot.data() + kBootLabelAt, kBootLabelBytes);
  if (name.empty() || name == kNoLabel) return std::nullopt;
  return name;
}

}  // namespace platform
