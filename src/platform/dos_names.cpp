#include "platform/dos_names.hpp"

#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr char kBlank = ' ';
constexpr char kDot = '.';
constexpr char kAnyByte = '?';
constexpr char kAnyRest = '*';
constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::string_view kRefused = "\"*+,./:;<=>?[\\]| ";

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void upper_in_place(std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (sjis::is_lead(text[i]))
      ++i;
    else
      text[i] = ascii_upper(text[i]);
  }
}

// The bytes of kRefused as a table, since every byte of every name is looked up.
constexpr std::array<bool, 256> refused_bytes() {
  std::array<bool, 256> table{};
  for (char c : kRefused) table[static_cast<std::uint8_t>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kRefusedBytes = refused_bytes();

struct Parts {
  std::string_view base;
  std::string_view extension;
  bool has_dot = false;
};

// Splits at the first dot. A dot is never the second byte of a two-byte character, so a plain
// search cannot cut one.
Parts split(std::string_view name) {
  auto dot = name.find(kDot);
  if (dot == std::string_view::npos) return {name, {}, false};
  return {name.substr(0, dot), name.substr(dot + 1), true};
}

std::string_view drop_trailing_blanks(std::string_view part) {
  while (!part.empty() && part.back() == kBlank) part.remove_suffix(1);
  return part;
}

// Where DOS cuts a base or an extension without wildcards: after the last character that ends
// within max bytes, so that a two-byte character crossing the limit is dropped whole. nullopt
// when a byte of the part, before or after the cut, is refused or a lead byte has no trail.
std::optional<std::size_t> cut_point(std::string_view part, std::size_t max) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    auto b = static_cast<std::uint8_t>(part[i]);
    std::size_t width = 1;
    if (sjis::is_lead(b)) {
      if (i + 1 >= part.size() || !sjis::is_trail(static_cast<std::uint8_t>(part[i + 1])))
        return std::nullopt;
      width = 2;
    } else if (!is_dos_name_byte(b)) {
      return std::nullopt;
    }
    if (i + width <= max) kept = i + width;
    i += width - 1;
  }
  return kept;
}

// A base or an extension without wildcards: every byte allowed, no two-byte character cut.
bool valid_part(std::string_view part, std::size_t max) { return part.size() <= max && cut_point(part, max); }

// Writes one part of a pattern into its FCB field, cut as cut_point cuts a name; false when it
// breaks the rules.
bool fill_pattern_part(std::string_view part, char* field, std::size_t max) {
  std::size_t out = 0;
  bool full = false;  // a character did not fit: nothing after it has a position
  for (std::size_t i = 0; i < part.size(); ++i) {
    auto b = static_cast<std::uint8_t>(part[i]);
    if (part[i] == kAnyRest) {
      while (!full && out < max) field[out++] = kAnyByte;
      return true;  // DOS ignores what follows the star in the same part
    }
    std::size_t width = 1;
    if (sjis::is_lead(b)) {
      if (i + 1 >= part.size() || !sjis::is_trail(static_cast<std::uint8_t>(part[i + 1]))) return false;
      width = 2;
    } else if (part[i] != kAnyByte && !is_dos_name_byte(b)) {
      return false;
    }
    full = full || out + width > max;
    if (!full)
      for (std::size_t k = 0; k < width; ++k) field[out++] = part[i + k];
    i += width - 1;
  }
  return true;
}

struct DeviceName {
  std::string_view name;
  DosDevice device;
};
constexpr std::array<DeviceName, 12> kDeviceNames = {{
    {"CON", DosDevice::con},
    {"NUL", DosDevice::nul},
    {"CLOCK$", DosDevice::clock},
    {"AUX", DosDevice::aux},
    {"COM1", DosDevice::com1},
    {"COM2", DosDevice::com2},
    {"COM3", DosDevice::com3},
    {"COM4", DosDevice::com4},
    {"PRN", DosDevice::prn},
    {"LPT1", DosDevice::lpt1},
    {"LPT2", DosDevice::lpt2},
    {"LPT3", DosDevice::lpt3},
}};
constexpr std::size_t kLongestDeviceName = 6;  // CLOCK$

}  // namespace

bool is_dos_name_byte(std::uint8_t b) { return b >= kFirstPrintable && !kRefusedBytes[b]; }

bool is_valid_dos_name(std::string_view name) {
  auto parts = split(name);
  if (parts.base.empty()) return false;
  if (parts.has_dot && parts.extension.empty()) return false;
  return valid_part(parts.base, kDosBaseMax) && valid_part(parts.extension, kDosExtensionMax);
}

std::string dos_upper(std::string_view sjis) {
  std::string out(sjis);
  upper_in_place(out);
  return out;
}

std::optional<std::string> make_dos_name(std::string_view typed) {
  auto parts = split(typed);
  const auto base = drop_trailing_blanks(parts.base);
  const auto extension = drop_trailing_blanks(parts.extension);
  // Case does not change whether a part is valid or where it is cut, so the parts are checked
  // as typed.
  const auto base_end = cut_point(base, kDosBaseMax);
  const auto extension_end = cut_point(extension, kDosExtensionMax);
  if (base.empty() || !base_end || !extension_end) return std::nullopt;
  std::string name;
  name.reserve(*base_end + 1 + *extension_end);
  name += base.substr(0, *base_end);
  if (*extension_end > 0) {
    name += kDot;
    name += extension.substr(0, *extension_end);
  }
  upper_in_place(name);
  return name;
}

std::optional<FcbName> fcb_pattern(std::string_view pattern) {
  auto upper = dos_upper(pattern);
  auto parts = split(upper);
  auto base = drop_trailing_blanks(parts.base);
  auto extension = drop_trailing_blanks(parts.extension);
  if (base.empty()) return std::nullopt;
  FcbName fcb;
  fcb.fill(kBlank);
  if (!fill_pattern_part(base, fcb.data(), kDosBaseMax)) return std::nullopt;
  if (!fill_pattern_part(extension, fcb.data() + kDosBaseMax, kDosExtensionMax)) return std::nullopt;
  return fcb;
}

std::optional<FcbName> fcb_name(std::string_view name) {
  if (!is_valid_dos_name(name)) return std::nullopt;
  return fcb_pattern(name);
}

bool fcb_match(const FcbName& pattern, const FcbName& name) {
  for (std::size_t i = 0; i < kFcbNameSize; ++i) {
    if (pattern[i] != kAnyByte && pattern[i] != name[i]) return false;
  }
  return true;
}

std::optional<DosDevice> dos_device(std::string_view name) {
  const auto typed = drop_trailing_blanks(split(name).base);
  if (typed.size() > kLongestDeviceName) return std::nullopt;
  // The device names are ASCII, so folding a trail byte too cannot make one.
  std::array<char, kLongestDeviceName> folded{};
  // An index loop, not std::transform: GCC 12 at -O3 cannot see the size check above through
  // the iterators and warns falsely of a write past the array (-Wstringop-overflow).
  for (std::size_t i = 0; i < typed.size() && i < folded.size(); ++i) folded[i] = ascii_upper(typed[i]);
  const std::string_view base(folded.data(), typed.size());
  for (const auto& entry : kDeviceNames)
    if (entry.name == base) return entry.device;
  return std::nullopt;
}

std::string_view dos_device_name(DosDevice device) {
  for (const auto& entry : kDeviceNames)
    if (entry.device == device) return entry.name;
  return {};
}

}  // namespace platform
