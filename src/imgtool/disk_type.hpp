// The TYPE argument of `torva-img create`: a floppy of one of the machine's types, or the size of
// a hard disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/fat_format.hpp"

namespace imgtool {

struct HardDiskSize {
  std::uint64_t bytes = 0;
  bool operator==(const HardDiskSize&) const = default;
};
using DiskType = std::variant<platform::FloppyType, HardDiskSize>;

// A floppy type's name as TYPE gives it ("2hd", "1.44m", "2dd", "720k") and as messages give it
// ("2HD 1232 KB").
std::string_view floppy_type_name(platform::FloppyType type);
std::string_view floppy_type_title(platform::FloppyType type);

// A floppy name (any case), or a size: digits and an optional unit K, M or G (any case; binary
// units; no unit is bytes), between kMinNewDiskBytes and kMaxNewDiskBytes. refusal says what
// is wrong when type is empty.
struct DiskTypeParse {
  std::optional<DiskType> type;
  std::string refusal;
};
DiskTypeParse parse_disk_type(std::string_view text);

}  // namespace imgtool
