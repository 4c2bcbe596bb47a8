// A read-only consistency check of the FAT file system of a volume: what a disk checker finds,
// without mending anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk_image.hpp"

namespace platform {

struct FatCheckReport {
  // One line of English text per problem, naming the file or directory by its path from the
  // root ("\DIR\NAME.EXT", Shift-JIS bytes: the caller converts them for showing).
  std::vector<std::string> problems;
  std::uint32_t files = 0;
  std::uint32_t directories = 0;  // the root not counted
  std::uint32_t clusters = 0;     // data clusters of the volume
  std::uint32_t free_clusters = 0;
  std::uint32_t bad_clusters = 0;    // marked bad in the FAT
  std::uint32_t lost_clusters = 0;   // marked in use, reached from no entry
  std::uint32_t cross_linked = 0;    // clusters reached from more than one entry
  std::uint32_t damaged_chains = 0;  // chains that loop, leave the volume or reach a free or bad cluster
  std::uint32_t wrong_sizes = 0;     // files whose size disagrees with their chain
  bool fats_differ = false;          // a FAT copy disagrees with the first

  bool clean() const { return problems.empty(); }
};

// Reads the boot sector, every FAT copy and every directory of the volume; writes nothing. A
// volume without a valid file system, or whose sectors cannot be read, reports that.
FatCheckReport check_fat_volume(DiskImage& volume);

}  // namespace platform
