#include "imgtool/disk_type.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/partition_layout.hpp"

namespace imgtool {
namespace {

using platform::FloppyType;

struct FloppyName {
  std::string_view name;
  std::string_view title;
};
// In the order of FloppyType.
constexpr FloppyName kFloppyNames[] = {
    {"2hd", "2HD 1232 KB"},
    {"1.44m", "2HD 1.44 MB"},
    {"2dd", "2DD 640 KB"},
    {"720k", "2DD 720 KB"},
};
static_assert(std::size(kFloppyNames) == platform::kFloppyTypeCount);

struct Unit {
  char letter;
  std::uint64_t bytes;
};
constexpr Unit kUnits[] = {{'k', 1024}, {'m', 1024 * 1024}, {'g', 1024 * 1024 * 1024}};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The size a text gives in bytes, the largest there is when it does not fit 64 bits; nullopt
// when it is not a size.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  constexpr auto kLargest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t unit = 1;
  if (!text.empty() && !std::isdigit(static_cast<unsigned char>(text.back()))) {
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text.back())));
    const auto* found =
        std::find_if(std::begin(kUnits), std::end(kUnits), [&](const Unit& u) { return u.letter == letter; });
    if (found == std::end(kUnits)) return std::nullopt;
    unit = found->bytes;
    text.remove_suffix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kLargest - digit) / 10) return kLargest;
    value = value * 10 + digit;
  }
  return value > kLargest / unit ? kLargest : value * unit;
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes / platform::kMebibyte) + "M"; }

}  // namespace

std::string_view floppy_type_name(FloppyType type) {
  return kFloppyNames[static_cast<std::size_t>(type)].name;
}
std::string_view floppy_type_title(FloppyType type) {
  return kFloppyNames[static_cast<std::size_t>(type)].title;
}

DiskTypeParse parse_disk_type(std::string_view text) {
  const std::string name = lower(text);
  for (std::size_t i = 0; i < std::size(kFloppyNames); ++i)
    if (kFloppyNames[i].name == name) return {static_cast<FloppyType>(i), {}};

  const std::string range = "a hard disk is " + mebibytes(platform::kMinNewDiskBytes) + " to " +
                            mebibytes(platform::kMaxNewDiskBytes);
  const auto bytes = parse_size(text);
  if (!bytes)
    return {std::nullopt, "unknown disk type '" + std::string(text) +
                              "': a floppy is 2hd, 1.44m, 2dd or 720k, a hard disk a size such as 40M"};
  if (*bytes < platform::kMinNewDiskBytes)
    return {std::nullopt, "a size of " + std::string(text) + " is too small: " + range};
  if (*bytes > platform::kMaxNewDiskBytes)
    return {std::nullopt, "a size of " + std::string(text) + " is too large: " + range};
  return {HardDiskSize{*bytes}, {}};
}

}  // namespace imgtool
