#include "imgtool/geometry_text.hpp"

namespace imgtool {

std::string geometry_text(const platform::PhysicalGeometry& g) {
  return std::to_string(g.cylinders) + " cylinders x " + std::to_string(g.heads) + " heads x " +
         std::to_string(g.sectors_per_track) + " sectors x " + std::to_string(g.sector_bytes) + " bytes";
}

}  // namespace imgtool
