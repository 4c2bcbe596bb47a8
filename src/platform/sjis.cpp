#include "platform/sjis.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace platform::sjis {
namespace {

// The machine's box characters, trail 0xA2..0xBD. The light lines come first, then the
// corners in groups of four (light, and heavier variants), in the order of the Unicode
// box-drawing block.
constexpr std::uint8_t kBoxFirstTrail = 0xA2;
constexpr std::array<const char*, 28> kBoxTable = {"─", "─", "━", "│", "┃", "┄", "┅", "┆", "┇", "┈",
                                                   "┉", "┊", "┋", "╌", "╍", "┌", "┍", "┎", "┏", "┐",
                                                   "┑", "┒", "┓", "└", "┕", "┖", "┗", "┘"};
static_assert(kBoxFirstTrail + kBoxTable.size() - 1 == 0xBD);

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::optional<std::string> convert(std::string_view in) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out(in.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    if (::iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    if (::iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - dst_left);
    return out;
  }

 private:
  iconv_t cd_;
};

Converter& to_utf8_converter() {
  thread_local Converter converter("UTF-8", "CP932");
  return converter;
}

Converter& from_utf8_converter() {
  thread_local Converter converter("CP932", "UTF-8");
  return converter;
}

// ASCII is the same in both codes, and file names are mostly ASCII: they need no iconv.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
}

}  // namespace

std::optional<std::string> to_utf8(std::string_view sjis) {
  if (is_ascii(sjis)) return std::string(sjis);
  // Box characters are the machine's own; iconv would refuse them.
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    if (!is_lead(sjis[i])) continue;
    if (i + 1 >= sjis.size()) return std::nullopt;
    if (const char* box =
            box_character(static_cast<std::uint8_t>(sjis[i]), static_cast<std::uint8_t>(sjis[i + 1]))) {
      auto part = to_utf8_converter().convert(sjis.substr(start, i - start));
      if (!part) return std::nullopt;
      out += *part;
      out += box;
      start = i + 2;
    }
    ++i;
  }
  auto rest = to_utf8_converter().convert(sjis.substr(start));
  if (!rest) return std::nullopt;
  return out + *rest;
}

std::optional<std::string> from_utf8(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  return from_utf8_converter().convert(utf8);
}

const char* box_character(std::uint8_t lead, std::uint8_t trail) {
  if (lead != 0x86 || trail < kBoxFirstTrail || trail >= kBoxFirstTrail + kBoxTable.size()) return nullptr;
  return kBoxTable[trail - kBoxFirstTrail];
}

Glyph glyph(std::uint8_t lead, std::uint8_t trail) {
  if (!is_lead(lead)) {
    if (lead >= 0x20 && lead < 0x7F) return {std::string(1, static_cast<char>(lead)), 1};
    if (lead >= 0xA1 && lead <= 0xDF) {
      // Half-width katakana: U+FF61..U+FF9F.
      const unsigned cp = 0xFF61 + (lead - 0xA1);
      std::string s{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (cp & 0x3F))};
      return {s, 1};
    }
    if (lead < 0x20) return {" ", 1};
    return {kReplacement, 1};
  }
  if (const char* box = box_character(lead, trail)) return {box, 2};
  // Converting a pair through iconv costs far more than drawing it; screens repeat characters.
  static std::mutex cache_mutex;
  static std::unordered_map<std::uint16_t, std::string> cache;
  const std::uint16_t key = static_cast<std::uint16_t>(lead << 8 | trail);
  std::lock_guard lock(cache_mutex);
  auto it = cache.find(key);
  if (it == cache.end()) {
    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    auto converted = to_utf8_converter().convert(std::string_view(pair, 2));
    it = cache.emplace(key, converted && !converted->empty() ? *converted : std::string(kReplacement)).first;
  }
  return {it->second, 2};
}

std::string to_utf8_lossy(std::string_view sjis) {
  std::string out;
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(sjis[i]);
    if (is_lead(b) && i + 1 < sjis.size()) {
      out += glyph(b, static_cast<std::uint8_t>(sjis[i + 1])).utf8;
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      out += static_cast<char>(b);  // control bytes pass through for the reader to see
    } else {
      out += glyph(b, 0).utf8;
    }
  }
  return out;
}

std::uint16_t to_jis(std::uint8_t lead, std::uint8_t trail) {
  unsigned hi = lead;
  unsigned lo = trail;
  hi -= (hi <= 0x9F) ? 0x71 : 0xB1;
  hi = hi * 2 + 1;
  if (lo > 0x7F) --lo;
  if (lo >= 0x9E) {
    lo -= 0x7D;
    ++hi;
  } else {
    lo -= 0x1F;
  }
  return static_cast<std::uint16_t>((hi & 0xFF) << 8 | (lo & 0xFF));
}

std::uint16_t from_jis(std::uint16_t jis) {
  unsigned hi = jis >> 8;
  unsigned lo = jis & 0xFF;
  if (hi & 1) {
    lo += (lo <= 0x5F) ? 0x1F : 0x20;
  } else {
    lo += 0x7E;
  }
  hi = ((hi + 1) >> 1) + (hi <= 0x5E ? 0x70 : 0xB0);
  return static_cast<std::uint16_t>((hi & 0xFF) << 8 | (lo & 0xFF));
}

}  // namespace platform::sjis
