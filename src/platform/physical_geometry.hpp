// The physical layout of a disk: what an image's header or track records say, and what a new
// image is made with. Sectors are numbered linearly as
// (cylinder × heads + head) × sectors per track + sector, counted from 0.
#pragma once

#include <cstdint>

namespace platform {

struct PhysicalGeometry {
  std::uint32_t cylinders = 0;
  std::uint16_t heads = 0;
  std::uint16_t sectors_per_track = 0;
  std::uint16_t sector_bytes = 0;

  std::uint64_t sectors() const { return static_cast<std::uint64_t>(cylinders) * heads * sectors_per_track; }
  std::uint64_t bytes() const { return sectors() * sector_bytes; }
  std::uint64_t cylinder_bytes() const { return std::uint64_t{heads} * sectors_per_track * sector_bytes; }
  bool operator==(const PhysicalGeometry&) const = default;
};

}  // namespace platform
