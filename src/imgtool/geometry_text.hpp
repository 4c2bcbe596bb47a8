// How torva-img's lines name a disk's physical geometry.
#pragma once

#include <string>

#include "platform/physical_geometry.hpp"

namespace imgtool {

// "77 cylinders x 2 heads x 8 sectors x 1024 bytes".
std::string geometry_text(const platform::PhysicalGeometry& geometry);

}  // namespace imgtool
