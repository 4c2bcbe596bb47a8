// The open files of a FAT volume. A write stores the file's data at once, but keeps its entry
// (size, first cluster, time) and the FAT sectors it changed pending in the shared node, as
// DOS keeps them until close: the volume stores them when the file is closed and at every
// commit point (FatDrive::store_pending), and the drive's listings and lookups answer from the
// node meanwhile.
#include <algorithm>

#include "platform/dos_time.hpp"
#include "platform/fat_volume.hpp"

namespace platform {
namespace {

class FatFile final : public DriveFile {
 public:
  FatFile(std::shared_ptr<FatVolume> volume, std::shared_ptr<FatFileNode> node)
      : volume_(std::move(volume)), node_(std::move(node)) {}
  FatFile(const FatFile&) = delete;
  FatFile& operator=(const FatFile&) = delete;
  // A close the services make reports a failed store; one left to the destructor cannot, and
  // what failed stays pending for the next commit point.
  ~FatFile() override { volume_->store_node(*node_); }

  DosError close() override { return volume_->store_node(*node_); }

  DosResult<std::uint32_t> read_at(std::uint32_t offset, std::span<std::uint8_t> out) override {
    if (auto error = usable(); error != DosError::none) return error;
    const std::uint32_t size = node_->entry.size;
    if (offset >= size || out.empty()) return 0u;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(out.size(), size - offset));
    auto chain = volume_->node_chain(*node_);
    if (!chain.ok()) return chain.error;
    // A size beyond the chain is a damaged entry: its data is not there to read.
    if (std::uint64_t{offset} + n > chain.value->size() * std::uint64_t{volume_->cluster_bytes()})
      return DosError::general_failure;
    if (auto error = volume_->read_data(*chain.value, offset, out.first(n)); error != DosError::none)
      return error;
    return n;
  }

  DosResult<std::uint32_t> write_at(std::uint32_t offset, std::span<const std::uint8_t> in) override {
    if (auto error = usable(); error != DosError::none) return error;
    if (in.empty()) return 0u;
    const auto wanted =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(in.size(), kMaxDosFileBytes - offset));
    auto chain = volume_->node_chain(*node_);
    if (!chain.ok()) return chain.error;
    const std::uint64_t capacity = extend(*chain.value, std::uint64_t{offset} + wanted);
    std::uint32_t size = node_->entry.size;
    DosError error = DosError::none;
    if (offset > size) {
      // The gap between the old end and the write reads as zeros.
      const auto gap_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, capacity));
      error = volume_->zero_data(*chain.value, size, gap_end - size);
      if (error == DosError::none) size = gap_end;
    }
    const auto stored = static_cast<std::uint32_t>(
        capacity > offset ? std::min<std::uint64_t>(wanted, capacity - offset) : 0);
    if (error == DosError::none && stored > 0) {
      error = volume_->write_data(*chain.value, offset, in.first(stored));
      if (error == DosError::none) size = std::max(size, offset + stored);
    }
    node_->entry.size = size;
    if (auto stored_entry = store(); error == DosError::none) error = stored_entry;
    if (error != DosError::none) return error;
    return stored;
  }

  DosError resize(std::uint32_t size_bytes) override {
    if (auto error = usable(); error != DosError::none) return error;
    auto chain = volume_->node_chain(*node_);
    if (!chain.ok()) return chain.error;
    auto& clusters = *chain.value;
    const std::uint32_t size = node_->entry.size;
    DosError error = DosError::none;
    if (size_bytes < size) {
      const std::size_t keep = clusters_for(size_bytes);
      if (keep < clusters.size()) {
        volume_->cut_chain(clusters, keep);
        clusters.resize(keep);
        if (keep == 0) node_->entry.cluster = 0;
      }
      node_->entry.size = size_bytes;
    } else if (size_bytes > size) {
      const std::uint64_t capacity = extend(clusters, size_bytes);
      const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(size_bytes, capacity));
      error = volume_->zero_data(clusters, size, end - size);
      if (error == DosError::none) node_->entry.size = end;
    }
    if (auto stored = store(); error == DosError::none) error = stored;
    return error;
  }

  DosResult<std::uint32_t> size() override { return node_->entry.size; }
  DosResult<DosTimestamp> stamp() override { return node_->entry.stamp; }

  DosError set_stamp(DosTimestamp stamp) override {
    if (auto error = usable(); error != DosError::none) return error;
    node_->entry.stamp = stamp;
    node_->stamp_fixed = true;
    return store(false);
  }

  DosResult<std::uint8_t> attributes() override { return node_->entry.attributes; }

 private:
  // A file whose entry was removed or replaced has no clusters of its own any more.
  DosError usable() {
    if (!node_->attached) return DosError::access_denied;
    return volume_->ready();
  }

  std::size_t clusters_for(std::uint64_t bytes) const {
    const std::uint32_t cluster = volume_->cluster_bytes();
    return static_cast<std::size_t>((bytes + cluster - 1) / cluster);
  }

  // Lengthens the chain to hold bytes, as far as the free clusters allow; the bytes it holds.
  std::uint64_t extend(std::vector<std::uint16_t>& clusters, std::uint64_t bytes) {
    const std::size_t needed = clusters_for(bytes);
    if (needed > clusters.size()) {
      const auto taken = volume_->allocate(needed - clusters.size(), clusters.empty() ? 0 : clusters.back());
      if (clusters.empty() && !taken.empty()) node_->entry.cluster = taken.front();
      clusters.insert(clusters.end(), taken.begin(), taken.end());
    }
    return clusters.size() * std::uint64_t{volume_->cluster_bytes()};
  }

  // The entry and the FAT left pending, the time moved to now unless a program set it.
  DosError store(bool touched = true) {
    if (touched && !node_->stamp_fixed) node_->entry.stamp = dos_timestamp_now();
    node_->pending = true;
    return DosError::none;
  }

  std::shared_ptr<FatVolume> volume_;
  std::shared_ptr<FatFileNode> node_;
};

}  // namespace

std::unique_ptr<DriveFile> open_fat_file(std::shared_ptr<FatVolume> volume,
                                         std::shared_ptr<FatFileNode> node) {
  return std::make_unique<FatFile>(std::move(volume), std::move(node));
}

}  // namespace platform
