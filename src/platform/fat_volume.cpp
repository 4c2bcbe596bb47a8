// The FAT of a volume in memory: its table, chains and allocation, and the sectors and cluster
// data under it.
#include "platform/fat_volume.hpp"

#include <algorithm>

namespace platform {
namespace {

constexpr std::uint16_t kFat12Bad = 0xFF7;
constexpr std::uint16_t kFat16Bad = 0xFFF7;
constexpr std::uint16_t kFat12End = 0xFFF;
constexpr std::uint16_t kFat16End = 0xFFFF;

DosError transfer_error(const std::optional<DiskError>& error) {
  return error ? critical_error(static_cast<std::uint8_t>(*error)) : DosError::none;
}

}  // namespace

DosError FatVolume::ready() {
  if (loaded_) return DosError::none;
  return load();
}

void FatVolume::forget() {
  // An open file whose entry and clusters were never stored has nothing on the volume read
  // again: it is cut off, as one whose entry was removed.
  for (auto& [place, kept] : nodes_) {
    if (auto held = kept.lock(); held && held->pending) {
      held->pending = false;
      held->attached = false;
    }
  }
  loaded_ = false;
  ++generation_;
  fat_.clear();
  table_.clear();
  dirty_.clear();
  directories_.clear();
}

DosError FatVolume::load() {
  auto geometry = image_.geometry();
  if (!geometry) {
    const DiskError error = image_.boot_error();
    return error == DiskError::unknown_media ? DosError::unknown_media
                                             : critical_error(static_cast<std::uint8_t>(error));
  }
  geometry_ = *geometry;
  const std::uint32_t fat_bytes = std::uint32_t{geometry_.sectors_per_fat} * geometry_.bytes_per_sector;
  fat12_ = geometry_.highest_cluster - 1u <= kFat12MaxClusters;
  // A FAT too small for the clusters the BPB gives holds the first clusters alone.
  const std::uint32_t held = fat12_ ? fat_bytes * 2 / 3 : fat_bytes / 2;
  if (held <= kFirstCluster) return DosError::unknown_media;
  highest_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(geometry_.highest_cluster, held - 1));
  std::vector<std::uint8_t> fat(fat_bytes);
  if (auto error = read_sectors(geometry_.reserved_sectors, geometry_.sectors_per_fat, fat);
      error != DosError::none)
    return error;
  fat_ = std::move(fat);
  table_.assign(std::size_t{highest_} + 1, 0);
  for (std::uint32_t c = 0; c <= highest_; ++c) table_[c] = decode(c);
  dirty_.assign(geometry_.sectors_per_fat, false);
  search_from_ = kFirstCluster;
  loaded_ = true;
  return DosError::none;
}

std::uint16_t FatVolume::decode(std::uint32_t cluster) const {
  if (!fat12_) return static_cast<std::uint16_t>(fat_[cluster * 2] | fat_[cluster * 2 + 1] << 8);
  const std::uint32_t at = cluster * 3 / 2;
  const auto pair = static_cast<std::uint16_t>(fat_[at] | fat_[at + 1] << 8);
  return static_cast<std::uint16_t>((cluster & 1) ? pair >> 4 : pair & 0xFFF);
}

void FatVolume::set(std::uint16_t cluster, std::uint16_t value) {
  table_[cluster] = value;
  const std::uint32_t bps = geometry_.bytes_per_sector;
  const auto mark = [&](std::uint32_t at) { dirty_[at / bps] = true; };
  if (!fat12_) {
    fat_[cluster * 2u] = static_cast<std::uint8_t>(value);
    fat_[cluster * 2u + 1] = static_cast<std::uint8_t>(value >> 8);
    mark(cluster * 2u);
    return;
  }
  const std::uint32_t at = cluster * 3u / 2;
  if (cluster & 1) {
    fat_[at] = static_cast<std::uint8_t>((fat_[at] & 0x0F) | (value << 4 & 0xF0));
    fat_[at + 1] = static_cast<std::uint8_t>(value >> 4);
  } else {
    fat_[at] = static_cast<std::uint8_t>(value);
    fat_[at + 1] = static_cast<std::uint8_t>((fat_[at + 1] & 0xF0) | (value >> 8 & 0x0F));
  }
  mark(at);
  mark(at + 1);
}

DosResult<std::vector<std::uint16_t>> FatVolume::chain(std::uint16_t first) const {
  std::vector<std::uint16_t> clusters;
  if (first == 0) return clusters;
  std::vector<bool> seen(std::size_t{highest_} + 1, false);
  const std::uint16_t bad = fat12_ ? kFat12Bad : kFat16Bad;
  std::uint16_t c = first;
  for (;;) {
    if (!in_range(c) || seen[c]) return DosError::general_failure;
    seen[c] = true;
    clusters.push_back(c);
    const std::uint16_t value = table_[c];
    if (is_end(value)) return clusters;
    if (value == 0 || value == bad) return DosError::general_failure;
    c = value;
  }
}

std::vector<std::uint16_t> FatVolume::allocate(std::size_t count, std::uint16_t last) {
  std::vector<std::uint16_t> taken;
  const std::uint16_t end = fat12_ ? kFat12End : kFat16End;
  std::uint32_t c = std::max<std::uint32_t>(search_from_, kFirstCluster);
  for (std::uint32_t looked = 0; taken.size() < count && looked < cluster_count(); ++looked, ++c) {
    if (c > highest_) c = kFirstCluster;
    if (table_[c] != 0) continue;
    const auto cluster = static_cast<std::uint16_t>(c);
    set(cluster, end);
    if (last != 0) set(last, cluster);
    directories_.erase(cluster);  // what was kept of a directory once there is stale
    last = cluster;
    taken.push_back(cluster);
  }
  search_from_ = static_cast<std::uint16_t>(c > highest_ ? kFirstCluster : c);
  return taken;
}

void FatVolume::cut_chain(const std::vector<std::uint16_t>& clusters, std::size_t keep) {
  for (std::size_t i = keep; i < clusters.size(); ++i) {
    set(clusters[i], 0);
    search_from_ = std::min(search_from_, clusters[i]);
  }
  if (keep > 0 && keep <= clusters.size()) set(clusters[keep - 1], fat12_ ? kFat12End : kFat16End);
}

std::uint32_t FatVolume::free_clusters() const {
  return static_cast<std::uint32_t>(std::count(table_.begin() + kFirstCluster, table_.end(), 0));
}

DosError FatVolume::write_fat() {
  const std::uint32_t bps = geometry_.bytes_per_sector;
  for (std::uint32_t s = 0; s < dirty_.size(); ++s) {
    if (!dirty_[s]) continue;
    const auto bytes = std::span<const std::uint8_t>(fat_).subspan(s * bps, bps);
    for (std::uint32_t copy = 0; copy < geometry_.fat_count; ++copy) {
      const std::uint32_t sector = geometry_.reserved_sectors + copy * geometry_.sectors_per_fat + s;
      if (auto error = write_sectors(sector, 1, bytes); error != DosError::none) return error;
    }
    dirty_[s] = false;
  }
  return DosError::none;
}

DosError FatVolume::read_sectors(std::uint32_t first, std::uint32_t count,
                                 std::span<std::uint8_t> out) const {
  return transfer_error(image_.read(first, count, out));
}

DosError FatVolume::write_sectors(std::uint32_t first, std::uint32_t count,
                                  std::span<const std::uint8_t> in) {
  return transfer_error(image_.write(first, count, in));
}

namespace {

// The pieces of a byte range in a chain: each lies in a run of clusters that follow one
// another on the disk (a piece starts inside its first cluster), so that the data of a file
// written without gaps moves in one transfer rather than one per cluster.
template <typename Piece>
DosError for_each_piece(const std::vector<std::uint16_t>& chain, std::uint32_t cluster_bytes,
                        std::uint32_t offset, std::uint32_t length, Piece piece) {
  while (length > 0) {
    const std::uint32_t index = offset / cluster_bytes;
    const std::uint32_t inside = offset % cluster_bytes;
    if (index >= chain.size()) return DosError::general_failure;
    std::uint64_t run_bytes = cluster_bytes - inside;
    for (std::size_t next = index + 1;
         run_bytes < length && next < chain.size() && chain[next] == chain[next - 1] + 1; ++next)
      run_bytes += cluster_bytes;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, run_bytes));
    if (auto error = piece(chain[index], inside, n); error != DosError::none) return error;
    offset += n;
    length -= n;
  }
  return DosError::none;
}

}  // namespace

namespace {

// The sectors of a byte range in a chain, from its start: whole(first, count, done) for each run
// of whole sectors, part(sector, at, k, done) for each sector the range covers only k bytes of,
// from byte at; done counts the bytes of the range before each.
template <typename Whole, typename Part>
DosError for_each_sector_run(const std::vector<std::uint16_t>& chain, const FatVolume& volume,
                             std::uint32_t offset, std::uint32_t length, Whole whole, Part part) {
  const std::uint32_t bps = volume.geometry().bytes_per_sector;
  std::size_t done = 0;
  return for_each_piece(chain, volume.cluster_bytes(), offset, length,
                        [&](std::uint16_t cluster, std::uint32_t inside, std::uint32_t n) {
                          std::uint32_t s = volume.cluster_sector(cluster) + inside / bps;
                          std::uint32_t at = inside % bps;
                          while (n > 0) {
                            if (at == 0 && n >= bps) {
                              const std::uint32_t count = n / bps;
                              if (auto error = whole(s, count, done); error != DosError::none) return error;
                              done += std::size_t{count} * bps;
                              n -= count * bps;
                              s += count;
                              continue;
                            }
                            const std::uint32_t k = std::min(n, bps - at);
                            if (auto error = part(s, at, k, done); error != DosError::none) return error;
                            done += k;
                            n -= k;
                            at = 0;
                            ++s;
                          }
                          return DosError::none;
                        });
}

}  // namespace

DosError FatVolume::read_data(const std::vector<std::uint16_t>& chain, std::uint32_t offset,
                              std::span<std::uint8_t> out) {
  const std::uint32_t bps = geometry_.bytes_per_sector;
  std::vector<std::uint8_t> sector(bps);
  return for_each_sector_run(
      chain, *this, offset, static_cast<std::uint32_t>(out.size()),
      [&](std::uint32_t first, std::uint32_t count, std::size_t done) {
        return read_sectors(first, count, out.subspan(done, std::size_t{count} * bps));
      },
      [&](std::uint32_t s, std::uint32_t at, std::uint32_t k, std::size_t done) {
        if (auto error = read_sectors(s, 1, sector); error != DosError::none) return error;
        std::copy_n(sector.begin() + at, k, out.begin() + static_cast<std::ptrdiff_t>(done));
        return DosError::none;
      });
}

DosError FatVolume::write_data(const std::vector<std::uint16_t>& chain, std::uint32_t offset,
                               std::span<const std::uint8_t> in) {
  const std::uint32_t bps = geometry_.bytes_per_sector;
  std::vector<std::uint8_t> sector(bps);
  return for_each_sector_run(
      chain, *this, offset, static_cast<std::uint32_t>(in.size()),
      [&](std::uint32_t first, std::uint32_t count, std::size_t done) {
        return write_sectors(first, count, in.subspan(done, std::size_t{count} * bps));
      },
      [&](std::uint32_t s, std::uint32_t at, std::uint32_t k, std::size_t done) {
        // A part of a sector: the rest of it stays as it is.
        if (auto error = read_sectors(s, 1, sector); error != DosError::none) return error;
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(done), k, sector.begin() + at);
        return write_sectors(s, 1, sector);
      });
}

DosError FatVolume::zero_data(const std::vector<std::uint16_t>& chain, std::uint32_t offset,
                              std::uint32_t length) {
  // A cluster at a time, so that a long gap needs no buffer of its size.
  const std::vector<std::uint8_t> zeros(cluster_bytes(), 0);
  while (length > 0) {
    const std::uint32_t n = std::min(length, cluster_bytes() - offset % cluster_bytes());
    if (auto error = write_data(chain, offset, std::span(zeros).first(n)); error != DosError::none)
      return error;
    offset += n;
    length -= n;
  }
  return DosError::none;
}

std::shared_ptr<FatFileNode> FatVolume::node(SlotPlace place, const FatEntry& entry) {
  if (auto held = open_node(place)) return held;
  auto made = std::make_shared<FatFileNode>();
  made->place = place;
  made->entry = entry;
  nodes_[place] = made;
  return made;
}

std::shared_ptr<FatFileNode> FatVolume::open_node(SlotPlace place) {
  auto found = nodes_.find(place);
  if (found == nodes_.end()) return nullptr;
  auto held = found->second.lock();
  if (!held) nodes_.erase(found);
  return held;
}

void FatVolume::move_node(SlotPlace from, SlotPlace to) {
  detach_node(to);
  auto held = open_node(from);
  nodes_.erase(from);
  if (!held) return;
  held->place = to;
  nodes_[to] = held;
}

void FatVolume::detach_node(SlotPlace place) {
  if (auto held = open_node(place)) held->attached = false;
  nodes_.erase(place);
}

DosError FatVolume::store_node(FatFileNode& file) {
  if (!file.pending) return DosError::none;
  if (!file.attached) {
    file.pending = false;  // its slot and clusters belong to no one now
    return DosError::none;
  }
  if (auto error = ready(); error != DosError::none) return error;
  // The FAT first: the entry never points at a chain the volume does not hold yet.
  if (auto error = write_fat(); error != DosError::none) return error;
  if (!holds(file.place, file.entry.name)) {
    file.attached = false;  // the entry is gone from its slot: nothing is written there
    file.pending = false;
    return DosError::access_denied;
  }
  if (auto error = write_entry(file.place, file.entry); error != DosError::none) return error;
  file.pending = false;
  return DosError::none;
}

DosError FatVolume::store_pending() {
  DosError first_error = DosError::none;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    auto held = it->second.lock();
    if (!held) {
      it = nodes_.erase(it);
      continue;
    }
    ++it;
    // A slot gone behind the drive's back is the file's own failure, told at its next call.
    if (auto error = store_node(*held);
        error != DosError::none && error != DosError::access_denied && first_error == DosError::none)
      first_error = error;
  }
  if (auto error = write_fat(); error != DosError::none && first_error == DosError::none) first_error = error;
  return first_error;
}

DosResult<std::vector<std::uint16_t>*> FatVolume::node_chain(FatFileNode& file) {
  if (file.chain_known && file.chain_generation == generation_) return &file.chain;
  auto walked = chain(file.entry.cluster);
  if (!walked.ok()) return walked.error;
  file.chain = std::move(walked.value);
  file.chain_generation = generation_;
  file.chain_known = true;
  return &file.chain;
}

}  // namespace platform
