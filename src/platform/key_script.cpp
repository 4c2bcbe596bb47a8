#include "platform/key_script.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kEnterByte = 0x0D;
constexpr std::uint8_t kEscByte = 0x1B;
constexpr std::uint8_t kBackspaceByte = 0x08;
constexpr std::uint8_t kTabByte = 0x09;

// The longest text between braces worth quoting in an error message.
constexpr std::size_t kQuotedNameBytes = 24;

struct NamedKey {
  std::string_view name;
  KeyPress key;
};

const std::array<NamedKey, 14>& named_keys() {
  static const std::array<NamedKey, 14> keys = {{
      {"Enter", KeyPress::byte(kEnterByte)},
      {"Esc", KeyPress::byte(kEscByte)},
      {"BS", KeyPress::byte(kBackspaceByte)},
      {"Tab", KeyPress::byte(kTabByte)},
      {"CtrlC", KeyPress::of(KeyKind::ctrl_c)},
      {"Stop", KeyPress::of(KeyKind::stop)},
      {"Up", KeyPress::of(EditKey::up)},
      {"Down", KeyPress::of(EditKey::down)},
      {"Left", KeyPress::of(EditKey::left)},
      {"Right", KeyPress::of(EditKey::right)},
      {"Ins", KeyPress::of(EditKey::ins)},
      {"Del", KeyPress::of(EditKey::del)},
      {"RollUp", KeyPress::of(EditKey::roll_up)},
      {"RollDown", KeyPress::of(EditKey::roll_down)},
  }};
  return keys;
}

constexpr std::array<std::pair<std::string_view, MediumAction>, 4> kMediumActions = {{
    {"Swap ", MediumAction::swap},
    {"Eject ", MediumAction::eject},
    {"Protect ", MediumAction::protect},
    {"Unprotect ", MediumAction::unprotect},
}};

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The byte length of the well-formed UTF-8 character at the start of text, or 0 when it is
// not one (stray continuation byte, truncated, overlong, surrogate, beyond U+10FFFF).
std::size_t utf8_character_length(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    code = code << 6 | (b & 0x3F);
  }
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::vector<ScriptItem> parse() {
    std::vector<ScriptItem> items;
    while (at_ < text_.size()) {
      if (text_[at_] == '{') {
        items.push_back(braced());
      } else {
        items.push_back(ScriptItem{ScriptItem::Kind::key, character()});
      }
    }
    return items;
  }

 private:
  // Called with at_ on the character that starts the fault.
  [[noreturn]] void fail(std::string_view what) const {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < at_;) {
      if (text_[i] == '\n') {
        ++line, column = 1, ++i;
        continue;
      }
      const std::size_t length = utf8_character_length(text_.substr(i));
      i += length == 0 ? 1 : length;
      ++column;
    }
    throw std::invalid_argument("key script, line " + std::to_string(line) + ", column " +
                                std::to_string(column) + ": " + std::string(what));
  }

  KeyPress character() {
    const std::size_t length = utf8_character_length(text_.substr(at_));
    if (length == 0) fail("not UTF-8 text");
    const std::string_view utf8 = text_.substr(at_, length);
    const auto sjis = sjis::from_utf8(utf8);
    if (!sjis || sjis->empty() || sjis->size() > 2) {
      fail("the character \"" + std::string(utf8) + "\" has no Shift-JIS form");
    }
    at_ += length;
    return KeyPress::character(*sjis);
  }

  ScriptItem braced() {
    if (at_ + 1 < text_.size() && text_[at_ + 1] == '{') {
      at_ += 2;
      return ScriptItem{ScriptItem::Kind::key, KeyPress::byte('{')};
    }
    const std::size_t close = text_.find('}', at_ + 1);
    if (close == std::string_view::npos) fail("'{' without a closing '}' (write {{ for a brace key)");
    const std::string_view name = text_.substr(at_ + 1, close - at_ - 1);
    auto item = named(name);
    if (!item) {
      const std::string quoted(name.substr(0, kQuotedNameBytes));
      fail("unknown key name {" + quoted + (name.size() > kQuotedNameBytes ? "...}" : "}"));
    }
    at_ = close + 1;
    return *item;
  }

  static std::optional<ScriptItem> named(std::string_view name) {
    for (const auto& [key_name, key] : named_keys()) {
      if (name == key_name) return ScriptItem{ScriptItem::Kind::key, key};
    }
    if (name == "Snap") return ScriptItem{ScriptItem::Kind::snap};
    if (name.size() == 3 && name[0] == 'x') {
      const auto high = hex_digit(name[1]);
      const auto low = hex_digit(name[2]);
      if (high && low)
        return ScriptItem{ScriptItem::Kind::key,
                          KeyPress::byte(static_cast<std::uint8_t>(*high * 16 + *low))};
    }
    for (const auto& [prefix, action] : kMediumActions) {
      if (name.size() != prefix.size() + 1 || !name.starts_with(prefix)) continue;
      char drive = name.back();
      if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
      if (drive < 'A' || drive > 'Z') return std::nullopt;
      return ScriptItem{ScriptItem::Kind::medium, {}, action, drive};
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<ScriptItem> parse_key_script(std::string_view utf8) { return Parser(utf8).parse(); }

}  // namespace platform
