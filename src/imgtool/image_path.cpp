#include "imgtool/image_path.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/dos_names.hpp"
#include "platform/host_names.hpp"
#include "platform/sjis.hpp"

namespace imgtool {
namespace {

constexpr std::array<std::string_view, 9> kImageExtensions = {".hdm", ".img", ".ima", ".fdi", ".d88",
                                                              ".d98", ".88d", ".hdi", ".nhd"};
constexpr char kColon = ':';
constexpr char kDot = '.';

constexpr std::string_view kSeparators = "\\/";

bool is_separator(char c) { return kSeparators.find(c) != std::string_view::npos; }

bool ends_in_image_extension(std::string_view text) {
  return std::any_of(kImageExtensions.begin(), kImageExtensions.end(), [&](std::string_view extension) {
    // The extension must follow a name: ".hdm" alone, or "dir/.hdm", is no image's name.
    if (text.size() <= extension.size() || is_separator(text[text.size() - extension.size() - 1]))
      return false;
    const auto tail = text.substr(text.size() - extension.size());
    return std::equal(tail.begin(), tail.end(), extension.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
  });
}

// Why a Shift-JIS name that is_valid_dos_name refuses is refused.
std::string name_refusal(std::string_view sjis) {
  std::size_t dots = 0;
  std::size_t base = 0, extension = 0;
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(sjis[i]);
    std::size_t width = 1;
    if (platform::sjis::is_lead(byte)) {
      if (i + 1 >= sjis.size() || !platform::sjis::is_trail(static_cast<std::uint8_t>(sjis[i + 1])))
        return "not a DOS name (no Shift-JIS form)";
      width = 2;
      ++i;
    } else if (byte == kDot) {
      ++dots;
      continue;
    } else if (!platform::is_dos_name_byte(byte)) {
      return "not a DOS name (holds a character DOS forbids)";
    }
    (dots == 0 ? base : extension) += width;
  }
  if (dots > 1) return "not a DOS name (more than one dot)";
  if (base == 0 || (dots == 1 && extension == 0)) return "not a DOS name (no name before or after the dot)";
  return "not a DOS name (longer than 8.3)";
}

// The DOS name a name written in torva-img's spelling stands for, or why there is none.
DosNameOfHost dos_name_of_spelling(std::string_view spelled) {
  const auto sjis = platform::dos_name_from_host(spelled);
  if (!sjis) return {"", "not a DOS name (no Shift-JIS form)"};
  if (!platform::is_valid_dos_name(*sjis)) return {"", name_refusal(*sjis)};
  if (platform::dos_device(*sjis)) return {"", "a device name"};
  return {platform::dos_upper(*sjis), ""};
}

// "N" of IMAGE:N when rest starts with digits that end it or a colon; the rest after them.
struct PartitionPart {
  std::optional<std::uint32_t> number;
  bool out_of_range = false;
  std::string_view rest;
};
PartitionPart partition_part(std::string_view rest) {
  const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
  if (digits == 0 || (digits < rest.size() && rest[digits] != kColon)) return {std::nullopt, false, rest};
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, number);
  const bool in_range = error == std::errc() && number >= kFirstPartition && number <= kLastPartition;
  return {number, !in_range, rest.substr(std::min(digits + 1, rest.size()))};
}

// text is the whole operand, for messages.
ParsedOperand image_operand(std::string_view text, std::string_view image, std::string_view rest) {
  ImagePath place;
  place.image = std::string(image);
  const PartitionPart partition = partition_part(rest);
  if (partition.out_of_range) {
    return {std::nullopt,
            {OperandError::Kind::usage,
             std::string(text) + ": a partition is 1 to " + std::to_string(kLastPartition)}};
  }
  if (partition.number) place.partition = *partition.number;
  std::string_view path = partition.rest;
  while (!path.empty()) {
    const std::size_t end = std::min(path.find_first_of(kSeparators), path.size());
    const std::string_view name = path.substr(0, end);
    path.remove_prefix(std::min(end + 1, path.size()));
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!place.path.empty()) place.path.pop_back();
      continue;
    }
    auto dos = dos_name_of_spelling(name);
    if (!dos.refusal.empty())
      return {std::nullopt, {OperandError::Kind::name, std::string(text) + ": " + dos.refusal}};
    place.path.push_back(std::move(dos.name));
  }
  place.as_directory = !place.path.empty() && is_separator(partition.rest.back());
  return {place, {}};
}

}  // namespace

bool has_image_extension(std::string_view path) { return ends_in_image_extension(path); }

ParsedOperand parse_operand(std::string_view text) {
  for (std::size_t colon = text.find(kColon); colon != std::string_view::npos;
       colon = text.find(kColon, colon + 1)) {
    if (ends_in_image_extension(text.substr(0, colon)))
      return image_operand(text, text.substr(0, colon), text.substr(colon + 1));
  }
  return {HostPath{std::string(text)}, {}};
}

std::string display_name(std::string_view dos_name) {
  // A name that is not valid Shift-JIS (a damaged entry) is still shown, byte by byte.
  if (auto spelled = platform::host_spelling(dos_name)) return *spelled;
  std::string shown;
  for (const char c : dos_name) {
    if (auto one = platform::host_spelling(std::string_view(&c, 1))) {
      shown += *one;
    } else {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      const auto byte = static_cast<std::uint8_t>(c);
      shown += '[';
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
      shown += ']';
    }
  }
  return shown;
}

std::string display(const ImagePath& place) {
  std::string shown = place.image;
  if (place.partition != kFirstPartition) shown += kColon + std::to_string(place.partition);
  shown += ":\\";
  for (std::size_t i = 0; i < place.path.size(); ++i) {
    if (i > 0) shown += '\\';
    shown += display_name(place.path[i]);
  }
  return shown;
}

DosNameOfHost dos_name_of_host(std::string_view host_name) { return dos_name_of_spelling(host_name); }

}  // namespace imgtool
