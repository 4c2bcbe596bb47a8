// The read-only consistency check of a FAT volume (fat_check.hpp).
#include "platform/fat_check.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/fat_volume.hpp"

namespace platform {
namespace {

// "1 cluster", "4 clusters".
std::string clusters_text(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " cluster" : " clusters");
}

constexpr std::uint32_t kNoOwner = 0;

std::string error_text(DosError error) {
  switch (error) {
    case DosError::unknown_media:
      return "the volume has no valid FAT file system";
    case DosError::general_failure:
      return "its cluster chain is damaged";
    default:
      return "a sector cannot be read (DOS error " + std::to_string(static_cast<int>(error)) + ")";
  }
}

class Checker {
 public:
  Checker(DiskImage& image, FatCheckReport& report) : volume_(image), report_(report) {}

  void run() {
    if (auto error = volume_.ready(); error != DosError::none) {
      report_.problems.push_back(error_text(error));
      return;
    }
    report_.clusters = volume_.cluster_count();
    owner_.assign(std::size_t{volume_.highest_cluster()} + 1, kNoOwner);
    compare_copies();
    walk(0, "", 0);
    count_clusters();
  }

 private:
  void problem(const std::string& text) { report_.problems.push_back(text); }

  void compare_copies() {
    const auto& g = volume_.geometry();
    const std::size_t bytes = std::size_t{g.sectors_per_fat} * g.bytes_per_sector;
    std::vector<std::uint8_t> first(bytes), other(bytes);
    if (volume_.read_sectors(g.reserved_sectors, g.sectors_per_fat, first) != DosError::none) return;
    for (std::uint32_t copy = 1; copy < g.fat_count; ++copy) {
      const std::uint32_t at = g.reserved_sectors + copy * std::uint32_t{g.sectors_per_fat};
      if (volume_.read_sectors(at, g.sectors_per_fat, other) != DosError::none) {
        problem("FAT copy " + std::to_string(copy + 1) + " cannot be read");
        report_.fats_differ = true;
      } else if (other != first) {
        problem("FAT copy " + std::to_string(copy + 1) + " differs from the first");
        report_.fats_differ = true;
      }
    }
  }

  // Claims the chain from first for one entry; its length, or nullopt when it is damaged.
  std::optional<std::uint32_t> claim(std::uint16_t first, const std::string& path) {
    const std::uint32_t id = ++owners_;
    std::uint32_t length = 0;
    std::uint16_t c = first;
    for (;;) {
      if (!volume_.in_range(c)) {
        problem(path + ": cluster " + std::to_string(c) + " lies outside the volume");
        ++report_.damaged_chains;
        return std::nullopt;
      }
      if (owner_[c] == id) {
        problem(path + ": the cluster chain loops at cluster " + std::to_string(c));
        ++report_.damaged_chains;
        return std::nullopt;
      }
      if (owner_[c] != kNoOwner) {
        problem(path + ": cross-linked at cluster " + std::to_string(c));
        ++report_.cross_linked;
        return std::nullopt;
      }
      owner_[c] = id;
      ++length;
      const std::uint16_t next = volume_.next(c);
      if (volume_.is_end(next)) return length;
      if (next == 0 || next == (volume_.fat12() ? 0xFF7 : 0xFFF7)) {
        problem(path + ": the cluster chain reaches a " + (next == 0 ? "free" : "bad") + " cluster after " +
                std::to_string(c));
        ++report_.damaged_chains;
        return std::nullopt;
      }
      c = next;
    }
  }

  void walk(std::uint16_t first, const std::string& path, std::uint16_t parent) {
    auto dir = volume_.directory(first);
    if (!dir.ok()) {
      problem((path.empty() ? "\\" : path) + ": the directory cannot be read: " + error_text(dir.error));
      return;
    }
    // A copy: reading a subdirectory may add to the volume's kept directories.
    const std::vector<std::uint8_t> bytes = dir.value->bytes;
    const std::uint32_t slots = dir.value->slots;
    std::vector<std::pair<std::uint16_t, std::string>> subdirectories;
    for (std::uint32_t i = 0; i < slots; ++i) {
      const std::uint8_t* slot = bytes.data() + std::size_t{i} * kSlotBytes;
      if (slot[0] == fat_slot::end) break;
      if (slot[0] == fat_slot::deleted || (slot[fat_slot::attributes] & 0x3F) == fat_slot::long_name)
        continue;
      const FatEntry entry = decode_slot(slot);
      if ((entry.attributes & dos_attribute::volume_label) != 0) {
        if (first != 0) problem(path + ": a volume label entry outside the root");
        continue;
      }
      if (slot[0] == '.') {
        check_dots(first, path, parent, i, entry);
        continue;
      }
      const auto name = shown_name(entry.name);
      const std::string full =
          path + "\\" + (name ? *name : std::string(entry.name.begin(), entry.name.end()));
      if (!name) {
        problem(full + ": the entry's name is not a valid DOS name");
        continue;
      }
      const bool directory = (entry.attributes & dos_attribute::directory) != 0;
      if (directory) {
        ++report_.directories;
        if (entry.cluster == 0) {
          problem(full + ": a directory without a cluster");
          continue;
        }
        if (!volume_.in_range(entry.cluster)) {
          problem(full + ": first cluster " + std::to_string(entry.cluster) + " is out of range");
          continue;
        }
        if (owner_[entry.cluster] != kNoOwner) {
          problem(full + ": the directory contains itself or shares its clusters");
          continue;
        }
        if (claim(entry.cluster, full)) subdirectories.emplace_back(entry.cluster, full);
        continue;
      }
      ++report_.files;
      check_file(entry, full);
    }
    for (const auto& [cluster, sub] : subdirectories) walk(cluster, sub, first);
  }

  void check_dots(std::uint16_t first, const std::string& path, std::uint16_t parent, std::uint32_t index,
                  const FatEntry& entry) {
    if (first == 0) {
      problem("\\: a \".\" entry in the root");
      return;
    }
    if (index == 0 && entry.cluster != first) problem(path + ": \".\" does not name the directory itself");
    if (index == 1 && entry.cluster != parent) problem(path + ": \"..\" does not name the parent directory");
  }

  void check_file(const FatEntry& entry, const std::string& full) {
    const std::uint32_t cluster_bytes = volume_.cluster_bytes();
    const std::uint32_t expected =
        static_cast<std::uint32_t>((std::uint64_t{entry.size} + cluster_bytes - 1) / cluster_bytes);
    if (entry.cluster == 0) {
      if (entry.size != 0) {
        problem(full + ": size " + std::to_string(entry.size) + " but no clusters");
        ++report_.wrong_sizes;
      }
      return;
    }
    if (!volume_.in_range(entry.cluster)) {
      problem(full + ": first cluster " + std::to_string(entry.cluster) + " is out of range");
      ++report_.damaged_chains;
      return;
    }
    auto length = claim(entry.cluster, full);
    if (length && *length != expected) {
      problem(full + ": size " + std::to_string(entry.size) + " disagrees with its " +
              clusters_text(*length));
      ++report_.wrong_sizes;
    }
  }

  void count_clusters() {
    const std::uint16_t bad = volume_.fat12() ? 0xFF7 : 0xFFF7;
    for (std::uint32_t c = kFirstCluster; c <= volume_.highest_cluster(); ++c) {
      const std::uint16_t value = volume_.next(static_cast<std::uint16_t>(c));
      if (value == 0)
        ++report_.free_clusters;
      else if (value == bad)
        ++report_.bad_clusters;
      else if (owner_[c] == kNoOwner)
        ++report_.lost_clusters;
    }
    if (report_.lost_clusters > 0)
      problem(std::to_string(report_.lost_clusters) +
              (report_.lost_clusters == 1 ? " lost cluster" : " lost clusters") +
              " (in use, but in no file or directory)");
  }

  FatVolume volume_;
  FatCheckReport& report_;
  std::vector<std::uint32_t> owner_;
  std::uint32_t owners_ = kNoOwner;
};

}  // namespace

FatCheckReport check_fat_volume(DiskImage& volume) {
  FatCheckReport report;
  Checker(volume, report).run();
  return report;
}

}  // namespace platform
