#include "platform/host_names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "platform/dos_names.hpp"
#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr char kEscapeOpen = '[';
constexpr char kEscapeClose = ']';
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::uint8_t kFirstNonAscii = 0x80;
// "[XX]" is the longest spelling of one byte of a name ("[XXYY]" spells two, UTF-8 at most
// three bytes per byte): a longer host name cannot stand for an 8.3 name (the dot is ASCII).
constexpr std::size_t kLongestByteSpelling = 4;
constexpr std::size_t kLongestHostSpelling = kFcbNameSize * kLongestByteSpelling + 1;
constexpr std::size_t kByteEscapeSize = 4;  // "[XX]"
constexpr std::size_t kPairEscapeSize = 6;  // "[XXYY]"

// How one character is spelled, found once and kept: converting through iconv costs far more
// than a name lookup, and names repeat their characters.
struct Spelling {
  enum class Kind : std::uint8_t { unknown, utf8, escaped };
  Kind kind = Kind::unknown;
  std::uint8_t size = 0;
  std::array<char, 6> utf8{};  // a CP932 character is one code point of the BMP: three bytes
};

// Table positions: the single bytes 0x80..0xFF, then every lead byte with every byte in the
// range of trail bytes.
constexpr std::size_t kSingleBytes = 0x100 - kFirstNonAscii;
constexpr std::uint8_t kFirstTrail = 0x40;
constexpr std::size_t kTrailRange = 0xFC - kFirstTrail + 1;
constexpr std::size_t kLowLeads = 0x9F - 0x81 + 1;
constexpr std::size_t kLeads = kLowLeads + (0xFC - 0xE0 + 1);

std::size_t table_index(std::string_view character) {
  const auto first = static_cast<std::uint8_t>(character[0]);
  if (character.size() == 1) return first - kFirstNonAscii;
  const std::size_t lead = first <= 0x9F ? first - 0x81 : kLowLeads + (first - 0xE0);
  return kSingleBytes + lead * kTrailRange + (static_cast<std::uint8_t>(character[1]) - kFirstTrail);
}

Spelling find_spelling(std::string_view character) {
  Spelling spelling;
  spelling.kind = Spelling::Kind::escaped;
  const auto utf8 = sjis::to_utf8(character);
  if (!utf8 || utf8->empty() || utf8->size() > spelling.utf8.size()) return spelling;
  const auto back = sjis::from_utf8(*utf8);
  if (!back || *back != character) return spelling;
  spelling.kind = Spelling::Kind::utf8;
  spelling.size = static_cast<std::uint8_t>(utf8->size());
  std::copy(utf8->begin(), utf8->end(), spelling.utf8.begin());
  return spelling;
}

// The table of spellings, filled as characters are met. Callers hold the lock while they use
// an entry.
class SpellingTable {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // A non-ASCII byte that is not a lead byte, or a lead byte with its trail byte.
  const Spelling& at(std::string_view character) {
    Spelling& entry = entries_[table_index(character)];
    if (entry.kind == Spelling::Kind::unknown) entry = find_spelling(character);
    return entry;
  }

 private:
  std::mutex mutex_;
  std::array<Spelling, kSingleBytes + kLeads * kTrailRange> entries_{};
};

SpellingTable& spellings() {
  static SpellingTable table;
  return table;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<std::uint8_t>(c) < kFirstNonAscii; });
}

void append_escape(std::string& host, std::string_view character) {
  host += kEscapeOpen;
  for (const char c : character) {
    const auto b = static_cast<std::uint8_t>(c);
    host += kHexDigits[b >> 4];
    host += kHexDigits[b & 0x0F];
  }
  host += kEscapeClose;
}

// The value of two upper-case hex digits; nullopt for anything else.
std::optional<std::uint8_t> hex_byte(std::string_view digits) {
  std::uint8_t value = 0;
  for (const char c : digits) {
    const auto at = kHexDigits.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    value = static_cast<std::uint8_t>(value << 4 | at);
  }
  return value;
}

// The character that the escape at the start of text spells, when it is the canonical one.
std::optional<std::string> canonical_escape(std::string_view text, SpellingTable& table) {
  const auto close = text.find(kEscapeClose);
  if (close != kByteEscapeSize - 1 && close != kPairEscapeSize - 1) return std::nullopt;
  std::string character;
  for (std::size_t at = 1; at < close; at += 2) {
    const auto b = hex_byte(text.substr(at, 2));
    if (!b) return std::nullopt;
    character += static_cast<char>(*b);
  }
  const auto first = static_cast<std::uint8_t>(character[0]);
  const bool whole = character.size() == 1
                         ? first >= kFirstNonAscii && !sjis::is_lead(first)
                         : sjis::is_lead(first) && sjis::is_trail(static_cast<std::uint8_t>(character[1]));
  if (!whole || table.at(character).kind != Spelling::Kind::escaped) return std::nullopt;
  return character;
}

}  // namespace

std::optional<std::string> host_spelling(std::string_view dos_name) {
  if (is_ascii(dos_name)) return std::string(dos_name);
  std::string host;
  host.reserve(dos_name.size() * kLongestByteSpelling);
  auto& table = spellings();
  const auto lock = table.lock();
  for (std::size_t i = 0; i < dos_name.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(dos_name[i]);
    if (b < kFirstNonAscii) {
      host += dos_name[i];
      continue;
    }
    const std::size_t width = sjis::is_lead(b) ? 2 : 1;
    if (width == 2 &&
        (i + 1 >= dos_name.size() || !sjis::is_trail(static_cast<std::uint8_t>(dos_name[i + 1]))))
      return std::nullopt;
    const auto character = dos_name.substr(i, width);
    const Spelling& spelling = table.at(character);
    if (spelling.kind == Spelling::Kind::utf8)
      host.append(spelling.utf8.data(), spelling.size);
    else
      append_escape(host, character);
    i += width - 1;
  }
  return host;
}

std::optional<std::string> dos_name_from_host(std::string_view host_name) {
  if (host_name.size() > kLongestHostSpelling) return std::nullopt;
  if (host_name.find(kEscapeOpen) == std::string_view::npos) return sjis::from_utf8(host_name);
  std::string dos_name;
  auto& table = spellings();
  for (std::size_t start = 0; start < host_name.size();) {
    const auto open = std::min(host_name.find(kEscapeOpen, start), host_name.size());
    if (open > start) {
      const auto run = sjis::from_utf8(host_name.substr(start, open - start));
      if (!run) return std::nullopt;
      dos_name += *run;
    }
    if (open == host_name.size()) break;
    const auto lock = table.lock();
    const auto character = canonical_escape(host_name.substr(open), table);
    if (!character) return std::nullopt;
    dos_name += *character;
    start = open + (character->size() == 1 ? kByteEscapeSize : kPairEscapeSize);
  }
  return dos_name;
}

}  // namespace platform
