#include "platform/machine_state.hpp"

#include <algorithm>
#include <bitset>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr std::string_view kStateHeader = "torva-machine-state 2";
constexpr std::string_view kStateEnd = "end";
constexpr std::string_view kRootDirectory = "-";
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    text += kHexDigits[b >> 4];
    text += kHexDigits[b & 0x0F];
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string directory_hex(const DosPath& path) {
  if (path.empty()) return std::string(kRootDirectory);
  std::string joined;
  for (const auto& part : path) joined += (joined.empty() ? "" : "\\") + part;
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
}

std::optional<DosPath> directory_of_hex(std::string_view text) {
  if (text == kRootDirectory) return DosPath{};
  auto bytes = from_hex(text);
  if (!bytes) return std::nullopt;
  // The components are DOS names: a 0x5C byte that is the second byte of a two-byte character
  // (as in 0x95 0x5C) is part of its name, not a separator.
  DosPath path;
  std::string part;
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    const auto b = (*bytes)[i];
    if (b == '\\') {
      path.push_back(std::exchange(part, std::string()));
      continue;
    }
    part += static_cast<char>(b);
    if (sjis::is_lead(b) && i + 1 < bytes->size()) part += static_cast<char>((*bytes)[++i]);
  }
  path.push_back(part);
  return path;
}

// Script items and typed keys are words of the "script" and "typed" lines:
//   k<kind>:<edit key>:<bytes>   a key        s   {Snap}        m<action><drive>   a medium action
//   <bytes>:<taken>:<ctrl_c>     a typed key
// with bytes in hexadecimal and numbers in decimal.
constexpr char kFieldSeparator = ':';
// Every number of these words fits an int with this many digits.
constexpr std::size_t kMaxDecimalDigits = 9;

std::vector<std::string_view> split_fields(std::string_view word) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t end = word.find(kFieldSeparator);
    fields.push_back(word.substr(0, end));
    if (end == std::string_view::npos) return fields;
    word.remove_prefix(end + 1);
  }
}

std::optional<int> decimal(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || text.size() > kMaxDecimalDigits || !std::ranges::all_of(text, is_digit))
    return std::nullopt;
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

std::string bytes_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> hex_bytes(std::string_view text) {
  auto bytes = from_hex(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Each word is built by appending: GCC 12 warns falsely (-Wrestrict) on "k" + std::string here.
std::string script_item_word(const ScriptItem& item) {
  std::string word;
  switch (item.kind) {
    case ScriptItem::Kind::key:
      word.append(1, 'k').append(std::to_string(static_cast<int>(item.key.kind))).append(1, kFieldSeparator);
      word.append(std::to_string(static_cast<int>(item.key.edit))).append(1, kFieldSeparator);
      word.append(bytes_hex(item.key.bytes));
      break;
    case ScriptItem::Kind::snap:
      word.append(1, 's');
      break;
    case ScriptItem::Kind::medium:
      word.append(1, 'm').append(std::to_string(static_cast<int>(item.medium))).append(1, item.drive);
      break;
  }
  return word;
}

std::optional<ScriptItem> script_item_of(std::string_view word) {
  ScriptItem item;
  if (word == "s") {
    item.kind = ScriptItem::Kind::snap;
    return item;
  }
  if (word.size() == 3 && word[0] == 'm') {
    const int action = word[1] - '0';
    if (action < 0 || action > static_cast<int>(MediumAction::unprotect) || word[2] < 'A' || word[2] > 'Z')
      return std::nullopt;
    item.kind = ScriptItem::Kind::medium;
    item.medium = static_cast<MediumAction>(action);
    item.drive = word[2];
    return item;
  }
  if (word.empty() || word[0] != 'k') return std::nullopt;
  const auto fields = split_fields(word.substr(1));
  if (fields.size() != 3) return std::nullopt;
  const auto kind = decimal(fields[0]);
  const auto edit = decimal(fields[1]);
  auto bytes = hex_bytes(fields[2]);
  if (!kind || *kind > static_cast<int>(KeyKind::machine_menu) || !edit ||
      *edit < KeyAssignments::kFirstKeyNumber || *edit > KeyAssignments::kLastKeyNumber || !bytes)
    return std::nullopt;
  item.key.kind = static_cast<KeyKind>(*kind);
  item.key.edit = static_cast<EditKey>(*edit);
  item.key.bytes = std::move(*bytes);
  return item;
}

std::string typed_key_word(const KeyboardState::TypedKey& key) {
  return bytes_hex(key.bytes) + kFieldSeparator + std::to_string(key.taken) + kFieldSeparator +
         (key.ctrl_c ? "1" : "0");
}

std::optional<KeyboardState::TypedKey> typed_key_of(std::string_view word) {
  const auto fields = split_fields(word);
  if (fields.size() != 3) return std::nullopt;
  auto bytes = hex_bytes(fields[0]);
  const auto taken = decimal(fields[1]);
  if (!bytes || !taken || (fields[2] != "0" && fields[2] != "1")) return std::nullopt;
  return KeyboardState::TypedKey{std::move(*bytes), static_cast<std::size_t>(*taken), fields[2] == "1"};
}

// ---------------------------------------------------------------------------------------
// The items, each a writer of its lines and a reader of one line's fields. The writers start
// every field with a blank.

void write_screen(std::ostream& out, std::string_view name, const MachineState& state) {
  const ScreenState& screen = state.screen;
  out << name << ' ' << static_cast<int>(screen.mode) << ' ' << (screen.function_key_line ? 1 : 0) << ' '
      << screen.cursor.x << ' ' << screen.cursor.y << ' ' << (screen.cursor.visible ? 1 : 0) << '\n';
}

bool read_screen(std::istream& fields, MachineState& state) {
  int mode = 0, shown = 0, visible = 0;
  fields >> mode >> shown >> state.screen.cursor.x >> state.screen.cursor.y >> visible;
  if (!fields || mode < 0 || mode > static_cast<int>(LineMode::rows20_high_resolution)) return false;
  state.screen.mode = static_cast<LineMode>(mode);
  state.screen.function_key_line = shown != 0;
  state.screen.cursor.visible = visible != 0;
  return true;
}

bool read_plane(std::istream& fields, std::vector<std::uint8_t>& plane) {
  std::string hex;
  fields >> hex;
  auto bytes = from_hex(hex);
  if (!bytes || bytes->size() != kPlaneBytes) return false;
  plane = std::move(*bytes);
  return true;
}

void write_chars(std::ostream& out, std::string_view name, const MachineState& state) {
  out << name << ' ' << to_hex(state.screen.chars) << '\n';
}

bool read_chars(std::istream& fields, MachineState& state) { return read_plane(fields, state.screen.chars); }

void write_attrs(std::ostream& out, std::string_view name, const MachineState& state) {
  out << name << ' ' << to_hex(state.screen.attrs) << '\n';
}

bool read_attrs(std::istream& fields, MachineState& state) { return read_plane(fields, state.screen.attrs); }

void write_keys(std::ostream& out, std::string_view name, const MachineState& state) {
  std::string keys;
  for (int k = KeyAssignments::kFirstKeyNumber; k <= KeyAssignments::kLastKeyNumber; ++k) {
    KeyAssignments::Entry entry{};
    state.keys.get(k, entry);
    keys += to_hex(entry);
  }
  out << name << ' ' << keys << '\n';
}

bool read_keys(std::istream& fields, MachineState& state) {
  std::string hex;
  fields >> hex;
  auto bytes = from_hex(hex);
  if (!bytes || bytes->size() != KeyAssignments::kKeyCount * KeyAssignments::kEntryBytes) return false;
  for (std::size_t k = 0; k < KeyAssignments::kKeyCount; ++k) {
    KeyAssignments::Entry entry{};
    std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(k * KeyAssignments::kEntryBytes), entry.size(),
                entry.begin());
    state.keys.set(KeyAssignments::kFirstKeyNumber + static_cast<int>(k), entry);
  }
  return true;
}

void write_console(std::ostream& out, std::string_view name, const MachineState& state) {
  const ConsoleState& console = state.console;
  out << name << ' ' << static_cast<int>(console.attribute) << ' ' << console.saved_x << ' '
      << console.saved_y << ' ' << (console.wrap_pending ? 1 : 0) << '\n';
}

bool read_console(std::istream& fields, MachineState& state) {
  int attribute = 0, wrap = 0;
  fields >> attribute >> state.console.saved_x >> state.console.saved_y >> wrap;
  if (!fields || attribute < 0 || attribute > 0xFF) return false;
  state.console.attribute = static_cast<std::uint8_t>(attribute);
  state.console.wrap_pending = wrap != 0;
  return true;
}

void write_script(std::ostream& out, std::string_view name, const MachineState& state) {
  out << name;
  for (const auto& item : state.keyboard.script) out << ' ' << script_item_word(item);
  out << '\n';
}

bool read_script(std::istream& fields, MachineState& state) {
  for (std::string word; fields >> word;) {
    auto scripted = script_item_of(word);
    if (!scripted) return false;
    state.keyboard.script.push_back(std::move(*scripted));
  }
  return true;
}

void write_typed(std::ostream& out, std::string_view name, const MachineState& state) {
  out << name;
  for (const auto& key : state.keyboard.typed) out << ' ' << typed_key_word(key);
  out << '\n';
}

bool read_typed(std::istream& fields, MachineState& state) {
  for (std::string word; fields >> word;) {
    auto typed = typed_key_of(word);
    if (!typed) return false;
    state.keyboard.typed.push_back(std::move(*typed));
  }
  return true;
}

void write_pending(std::ostream& out, std::string_view name, const MachineState& state) {
  const KeyboardState& keyboard = state.keyboard;
  out << name << ' ' << keyboard.machine_keys_pending << ' ' << (keyboard.bell_pending ? 1 : 0) << ' '
      << keyboard.empty_polls << '\n';
}

bool read_pending(std::istream& fields, MachineState& state) {
  int bell = 0;
  fields >> state.keyboard.machine_keys_pending >> bell >> state.keyboard.empty_polls;
  if (!fields) return false;
  state.keyboard.bell_pending = bell != 0;
  return true;
}

void write_drive(std::ostream& out, std::string_view name, const MachineState& state) {
  out << name << ' ' << state.files.current_drive << '\n';
}

bool read_drive(std::istream& fields, MachineState& state) {
  fields >> state.files.current_drive;
  return static_cast<bool>(fields);
}

// One line per drive: its number, medium, whether one is inserted, the protection of each
// medium ("-" for none), the current directory.
void write_cwd(std::ostream& out, std::string_view name, const MachineState& state) {
  for (const auto& d : state.files.drives) {
    std::string protect;
    for (const bool p : d.protect) protect += p ? '1' : '0';
    out << name << ' ' << d.drive << ' ' << d.medium << ' ' << (d.inserted ? 1 : 0) << ' '
        << (protect.empty() ? std::string(kRootDirectory) : protect) << ' ' << directory_hex(d.cwd) << '\n';
  }
}

bool read_cwd(std::istream& fields, MachineState& state) {
  DosFiles::DriveState d;
  std::string protect, directory;
  int inserted = 0;
  fields >> d.drive >> d.medium >> inserted >> protect >> directory;
  auto path = directory_of_hex(directory);
  if (!fields || !path) return false;
  d.inserted = inserted != 0;
  d.cwd = std::move(*path);
  for (const char c : protect) {
    if (c == '1' || c == '0') d.protect.push_back(c == '1');
  }
  state.files.drives.push_back(std::move(d));
  return true;
}

struct StateItem {
  std::string_view name;
  // Once at least; otherwise any number of lines, none included.
  bool required;
  // Writes the item's lines, each its name and then its fields.
  void (*write)(std::ostream& out, std::string_view name, const MachineState& state);
  // Takes the fields of one of its lines; false when they are not well formed.
  bool (*read)(std::istream& fields, MachineState& state);
};

// In the order they are written.
constexpr StateItem kItems[] = {
    {"screen", true, write_screen, read_screen},    {"chars", true, write_chars, read_chars},
    {"attrs", true, write_attrs, read_attrs},       {"keys", true, write_keys, read_keys},
    {"console", true, write_console, read_console}, {"script", true, write_script, read_script},
    {"typed", true, write_typed, read_typed},       {"pending", true, write_pending, read_pending},
    {"drive", true, write_drive, read_drive},       {"cwd", false, write_cwd, read_cwd},
};
constexpr std::size_t kItemCount = std::size(kItems);

const StateItem* item_named(std::string_view name) {
  const auto found = std::ranges::find(kItems, name, &StateItem::name);
  return found == std::end(kItems) ? nullptr : found;
}

bool every_required_seen(const std::bitset<kItemCount>& seen) {
  for (std::size_t i = 0; i < kItemCount; ++i)
    if (kItems[i].required && !seen[i]) return false;
  return true;
}

}  // namespace

void write_machine_state(std::ostream& out, const MachineState& state) {
  out << kStateHeader << '\n';
  for (const auto& item : kItems) item.write(out, item.name, state);
  out << kStateEnd << '\n';
}

std::optional<MachineState> read_machine_state(std::istream& in) {
  std::string line;
  if (!std::getline(in, line) || line != kStateHeader) return std::nullopt;
  MachineState state;
  std::bitset<kItemCount> seen;
  while (std::getline(in, line)) {
    if (line == kStateEnd) {
      if (!every_required_seen(seen)) return std::nullopt;
      return state;
    }
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    const StateItem* item = item_named(name);
    if (!item || !item->read(fields, state)) return std::nullopt;
    seen.set(static_cast<std::size_t>(item - kItems));
  }
  return std::nullopt;
}

}  // namespace platform
