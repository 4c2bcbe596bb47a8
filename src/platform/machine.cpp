#include "platform/machine.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/console_driver.hpp"
#include "platform/dos_files.hpp"
#include "platform/keyboard.hpp"
#include "platform/preview.hpp"
#include "platform/process_end.hpp"
#include "platform/screen_output.hpp"
#include "platform/terminal.hpp"
#include "platform/text_screen.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kReadRequest = 0xFF;
constexpr std::uint8_t kCtrlC = 0x03;
constexpr std::uint8_t kEscape = 0x1B;
constexpr auto kPresentInterval = std::chrono::milliseconds(15);
// Empty polls in a row after which a program that polls in a loop is given a pause, so that
// waiting at an interactive prompt does not keep a host core busy.
constexpr int kBusyPollsBeforePause = 64;
constexpr auto kBusyPollPause = std::chrono::milliseconds(1);

std::optional<std::string> getenv_string(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the key script " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

MachineSettings MachineSettings::from_environment() {
  MachineSettings s;
  s.key_script = getenv_string("TORVA_KEYS");
  if (!s.key_script) {
    if (auto file = getenv_string("TORVA_KEYS_FILE"); file && !file->empty()) s.key_script = read_whole_file(*file);
  }
  if (auto log = getenv_string("TORVA_CONSOLE_LOG"); log && !log->empty()) s.console_log = *log;
  if (auto dump = getenv_string("TORVA_SCREEN_DUMP"); dump && !dump->empty()) s.screen_dump = *dump;
  if (auto clock = getenv_string("TORVA_CLOCK"); clock && *clock == "instant") s.clock = Bios::ClockMode::instant;
  if (auto state = getenv_string(Machine::kStateVariable); state && !state->empty()) s.inherited_state = *state;
  if (auto record = getenv_string("TORVA_RECORD"); record && !record->empty()) s.record_file = *record;
  if (auto map = getenv_string(kPreviewVariable); map && !map->empty()) s.preview_map = *map;
  std::error_code ec;
  s.host_cwd = std::filesystem::current_path(ec);
  s.program_host_file = std::filesystem::read_symlink("/proc/self/exe", ec);
  return s;
}

Machine::Machine(MachineProfile profile, MachineSettings settings)
    : profile_(std::move(profile)), settings_(std::move(settings)) {
  if (settings_.preview_map)
    preview_kept_ = redirect_to_preview(profile_, settings_.host_cwd, settings_.program_host_file, *settings_.preview_map);
  bios_ = std::make_unique<Bios>(profile_, vectors_, settings_.clock);
  memory_ = std::make_unique<MemoryArena>(static_cast<std::uint32_t>(profile_.memory_kb) * 1024,
                                          settings_.program_image_bytes);
  screen_ = std::make_unique<TextScreen>(profile_.function_key_line);
  if (settings_.use_terminal && ::isatty(settings_.output_fd))
    terminal_ = std::make_unique<Terminal>(settings_.output_fd,
                                           ::isatty(settings_.input_fd) ? settings_.input_fd : -1);
  if (settings_.console_log) {
    console_log_.open(*settings_.console_log, std::ios::binary | (settings_.inherited_state ? std::ios::app : std::ios::trunc));
    if (!console_log_) throw std::runtime_error("cannot write the console log " + settings_.console_log->string());
  }
  if (settings_.screen_dump) {
    screen_dump_.open(*settings_.screen_dump, std::ios::binary | (settings_.inherited_state ? std::ios::app : std::ios::trunc));
    if (!screen_dump_) throw std::runtime_error("cannot write the screen dump " + settings_.screen_dump->string());
  }
  console_ = std::make_unique<ConsoleDriver>(*screen_);
  if (console_log_.is_open() || settings_.console_observer) {
    console_->set_log([this](std::string_view bytes) {
      if (console_log_.is_open()) console_log_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (settings_.console_observer) settings_.console_observer(bytes);
    });
  }
  console_->set_bell([this] {
    if (terminal_) terminal_->bell();
  });

  KeyboardHooks hooks;
  hooks.present = [this](bool waiting) { present(waiting); };
  hooks.snapshot = [this] { snapshot(); };
  hooks.medium = [this](MediumAction action, char letter) { medium_action(action, letter); };
  hooks.machine_key = [this] { drive_menu(); };
  hooks.bell = [this] {
    if (terminal_) terminal_->bell();
  };
  if (settings_.key_script) {
    keyboard_ = std::make_unique<Keyboard>(parse_key_script(*settings_.key_script), std::move(hooks));
  } else {
    keyboard_ = std::make_unique<Keyboard>(TerminalInput{settings_.input_fd}, std::move(hooks));
  }
  bios_->attach_keyboard(keyboard_.get());
  if (settings_.record_file)
    keyboard_->record_to(std::make_unique<KeyRecorder>(*settings_.record_file, settings_.inherited_state.has_value()));

  files_ = std::make_unique<DosFiles>(profile_, static_cast<ConsoleDevice&>(*this), vectors_, settings_.host_cwd,
                                      ProgramFile{settings_.program_host_file, settings_.program_name, settings_.program_dos_file});
  if (settings_.inherited_state && !adopt_state(*settings_.inherited_state))
    throw std::runtime_error("cannot take over the machine state in " + settings_.inherited_state->string());
}

Machine::~Machine() {
  // The keyboard's reader goes first: nothing may type into a machine being taken apart.
  keyboard_.reset();
  if (console_log_.is_open()) console_log_.flush();
}

const std::string& Machine::program_path() const { return files_->program_path(); }

std::uint8_t Machine::direct_console_io(std::uint8_t dl) {
  if (dl != kReadRequest) {
    console_->write(dl);
    return dl;
  }
  if (auto key = keyboard_->poll()) {
    empty_polls_ = 0;
    return *key;
  }
  if (++empty_polls_ >= kBusyPollsBeforePause && !settings_.key_script && settings_.clock == Bios::ClockMode::real) {
    present(true);
    std::this_thread::sleep_for(kBusyPollPause);
  }
  return 0;
}

std::uint8_t Machine::read_char_no_echo() { return keyboard_->read(); }
bool Machine::key_available() { return keyboard_->check(); }
void Machine::flush_keyboard() { keyboard_->flush(); }
void Machine::write_console(std::string_view bytes) { console_->write(bytes); }

void Machine::write_byte(std::uint8_t b) { console_->write(b); }
std::uint8_t Machine::read_byte() { return keyboard_->read(); }

std::optional<std::string> Machine::environment(std::string_view name) const {
  for (const auto& [key, value] : profile_.env) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(key[i])) == std::toupper(static_cast<unsigned char>(name[i]));
    if (same) return value;
  }
  return std::nullopt;
}

void Machine::read_key_assignment(int key_number, std::span<std::uint8_t, 16> buffer) const {
  keyboard_->get_assignment(key_number, buffer);
}

void Machine::write_key_assignment(int key_number, std::span<const std::uint8_t, 16> buffer) {
  keyboard_->set_assignment(key_number, buffer);
}

void Machine::present(bool force) {
  if (console_log_.is_open()) console_log_.flush();
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_present_ < kPresentInterval) return;
  last_present_ = now;
  terminal_->render(*screen_);
}

void Machine::wait_for_timer() {
  present(false);
  bios_->wait_for_timer();
}

void Machine::snapshot() {
  if (!screen_dump_.is_open()) return;
  screen_dump_ << snapshot_json(*screen_) << '\n';
  screen_dump_.flush();
}

void Machine::medium_action(MediumAction action, char letter) {
  if (action == MediumAction::unprotect && preview_kept_.contains(letter))
    end_process(2, std::string("preview: drive ") + letter + ": is not copied, so it stays write-protected");
  bool done = false;
  switch (action) {
    case MediumAction::swap: done = files_->swap_medium(letter); break;
    case MediumAction::eject: done = files_->eject_medium(letter); break;
    case MediumAction::protect: done = files_->set_write_protect(letter, true); break;
    case MediumAction::unprotect: done = files_->set_write_protect(letter, false); break;
  }
  if (!done) end_process(2, std::string("key script: drive ") + letter + ": has no removable medium");
}

void Machine::finish() {
  if (finished_) return;
  finished_ = true;
  if (settings_.inherited_state) {
    // A child on the same machine hands the machine back; the parent shows the screen.
    save_state(*settings_.inherited_state);
    if (console_log_.is_open()) console_log_.flush();
    if (terminal_) terminal_->render(*screen_);
    throw_recording_error();
    return;
  }
  snapshot();
  if (console_log_.is_open()) console_log_.flush();
  if (terminal_) {
    terminal_->render(*screen_);
  } else {
    const std::string text = plain_text(*screen_);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(settings_.output_fd, text.data() + done, text.size() - done);
      if (n <= 0) break;  // the reader has gone; the run's status still stands
      done += static_cast<std::size_t>(n);
    }
  }
  throw_recording_error();
}

void Machine::throw_recording_error() const {
  if (const std::string error = keyboard_->recording_error(); !error.empty()) throw std::runtime_error(error);
}

}  // namespace platform

namespace platform {

void Machine::check_break() {
  if (keyboard_->ctrl_c_held() || keyboard_->stop_held()) raise_break();
}

std::uint8_t Machine::read_char_checked() {
  for (;;) {
    const std::uint8_t key = keyboard_->read();
    if (key != kCtrlC) return key;
    raise_break();
  }
}

void Machine::raise_break() {
  const auto& handler = vectors_.ctrl_break();
  if (handler && (*handler)()) return;
  end_process(kBreakExitStatus);
}

namespace {

std::uint8_t upper(std::uint8_t key) {
  return key >= 'a' && key <= 'z' ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
}

}  // namespace

void Machine::drive_menu() {
  if (in_drive_menu_) return;  // F11 inside the menu: it is already open
  in_drive_menu_ = true;
  const int row = screen_->rows() - 1;
  std::array<CellCode, kScreenColumns> saved_codes{};
  std::array<std::uint8_t, kScreenColumns> saved_attrs{};
  for (int x = 0; x < kScreenColumns; ++x) {
    saved_codes[static_cast<std::size_t>(x)] = screen_->code_at(x, row);
    saved_attrs[static_cast<std::size_t>(x)] = screen_->attribute_at(x, row);
  }
  const Cursor saved_cursor = screen_->cursor();
  // A replay makes the change with {Swap A} ... instead of typing the menu's keys.
  keyboard_->pause_recording(true);
  auto show = [&](const std::string& text) {
    for (int x = 0; x < kScreenColumns; ++x) {
      const auto i = static_cast<std::size_t>(x);
      const auto ch = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
      screen_->put(x, row, one_byte_code(ch), attr::kReversed);
    }
    screen_->set_cursor_visible(false);
  };
  auto restore = [&] {
    for (int x = 0; x < kScreenColumns; ++x)
      screen_->put(x, row, saved_codes[static_cast<std::size_t>(x)], saved_attrs[static_cast<std::size_t>(x)]);
    screen_->set_cursor(saved_cursor.x, saved_cursor.y);
    screen_->set_cursor_visible(saved_cursor.visible);
    keyboard_->pause_recording(false);
    in_drive_menu_ = false;
  };

  std::string letters;
  for (const auto& [letter, config] : profile_.drives)
    if (is_removable(config.kind)) letters += letter;
  try {
    if (letters.empty()) {
      show(" Drive menu: this machine has no removable drive.  Any key: back");
      keyboard_->read();
      restore();
      return;
    }
    std::string prompt = " Drive menu: which drive?";
    for (char letter : letters) prompt += std::string(" ") + letter + ":";
    show(prompt + "   Esc: back");
    char chosen = 0;
    while (!chosen) {
      const std::uint8_t key = upper(keyboard_->read());
      if (key == kEscape) return restore();
      if (letters.find(static_cast<char>(key)) != std::string::npos) chosen = static_cast<char>(key);
    }
    const auto state = files_->removable_state(chosen);
    if (state->media == 0) {
      // A drive the profile gives no media (media = []) stays empty: nothing to swap or protect.
      show(std::string(" Drive ") + chosen + ": no disk (the machine profile gives it none).  Any key: back");
      keyboard_->read();
      return restore();
    }
    std::string line = std::string(" Drive ") + chosen + ": disk " + std::to_string(state->medium + 1) + " of " +
                       std::to_string(state->media) + (state->inserted ? "" : " (taken out)") +
                       (state->write_protected ? ", protected" : "") + ".  S: swap  E: eject  P: " +
                       (state->write_protected ? "unprotect" : "protect") + "   Esc: back";
    show(line);
    for (;;) {
      const std::uint8_t key = upper(keyboard_->read());
      if (key == kEscape) break;
      MediumAction action = MediumAction::swap;
      if (key == 'S') files_->swap_medium(chosen);
      else if (key == 'E') files_->eject_medium(chosen), action = MediumAction::eject;
      else if (key == 'P') {
        // A preview's drive that was not copied keeps its protection.
        if (state->write_protected && preview_kept_.contains(chosen)) continue;
        files_->set_write_protect(chosen, !state->write_protected);
        action = state->write_protected ? MediumAction::unprotect : MediumAction::protect;
      } else continue;
      keyboard_->record_medium(action, chosen);
      break;
    }
  } catch (...) {
    restore();  // the program may end while the menu waits (input ended): leave its screen
    throw;
  }
  restore();
}

}  // namespace platform

// The machine state handed to a child program of this machine layer and back. The file is
// text, one item per line, binary contents in hexadecimal; it ends with a line "end", so that
// a child that ended without writing the state back (a host error) leaves no half state.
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
  DosPath path;
  std::string part;
  for (const auto b : *bytes) {
    if (b == '\\') {
      path.push_back(std::exchange(part, std::string()));
    } else {
      part += static_cast<char>(b);
    }
  }
  path.push_back(part);
  return path;
}

struct ScreenState {
  LineMode mode = LineMode::rows25;
  bool function_key_line = true;
  Cursor cursor;
  std::vector<std::uint8_t> chars;
  std::vector<std::uint8_t> attrs;
};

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
  if (text.empty() || text.size() > kMaxDecimalDigits || !std::ranges::all_of(text, is_digit)) return std::nullopt;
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

std::string script_item_word(const ScriptItem& item) {
  switch (item.kind) {
    case ScriptItem::Kind::key:
      return "k" + std::to_string(static_cast<int>(item.key.kind)) + kFieldSeparator +
             std::to_string(static_cast<int>(item.key.edit)) + kFieldSeparator + bytes_hex(item.key.bytes);
    case ScriptItem::Kind::snap:
      return "s";
    case ScriptItem::Kind::medium:
      return "m" + std::to_string(static_cast<int>(item.medium)) + item.drive;
  }
  return {};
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

struct MachineState {
  ScreenState screen;
  ConsoleState console;
  KeyAssignments keys;
  KeyboardState keyboard;
  DosFiles::State files;
};

std::optional<MachineState> read_state(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kStateHeader) return std::nullopt;
  MachineState state;
  bool screen_seen = false, chars_seen = false, attrs_seen = false, keys_seen = false, drive_seen = false;
  bool console_seen = false, script_seen = false, typed_seen = false, pending_seen = false;
  while (std::getline(in, line)) {
    if (line == kStateEnd) {
      if (!(screen_seen && chars_seen && attrs_seen && keys_seen && drive_seen)) return std::nullopt;
      if (!(console_seen && script_seen && typed_seen && pending_seen)) return std::nullopt;
      return state;
    }
    std::istringstream fields(line);
    std::string item;
    fields >> item;
    if (item == "screen") {
      int mode = 0, shown = 0, visible = 0;
      fields >> mode >> shown >> state.screen.cursor.x >> state.screen.cursor.y >> visible;
      if (!fields || mode < 0 || mode > static_cast<int>(LineMode::rows20_high_resolution)) return std::nullopt;
      state.screen.mode = static_cast<LineMode>(mode);
      state.screen.function_key_line = shown != 0;
      state.screen.cursor.visible = visible != 0;
      screen_seen = true;
    } else if (item == "chars" || item == "attrs") {
      std::string hex;
      fields >> hex;
      auto bytes = from_hex(hex);
      if (!bytes || bytes->size() != kPlaneBytes) return std::nullopt;
      (item == "chars" ? state.screen.chars : state.screen.attrs) = std::move(*bytes);
      (item == "chars" ? chars_seen : attrs_seen) = true;
    } else if (item == "keys") {
      std::string hex;
      fields >> hex;
      auto bytes = from_hex(hex);
      if (!bytes || bytes->size() != KeyAssignments::kKeyCount * KeyAssignments::kEntryBytes) return std::nullopt;
      for (std::size_t k = 0; k < KeyAssignments::kKeyCount; ++k) {
        KeyAssignments::Entry entry{};
        std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(k * KeyAssignments::kEntryBytes), entry.size(),
                    entry.begin());
        state.keys.set(KeyAssignments::kFirstKeyNumber + static_cast<int>(k), entry);
      }
      keys_seen = true;
    } else if (item == "console") {
      int attribute = 0, wrap = 0;
      fields >> attribute >> state.console.saved_x >> state.console.saved_y >> wrap;
      if (!fields || attribute < 0 || attribute > 0xFF) return std::nullopt;
      state.console.attribute = static_cast<std::uint8_t>(attribute);
      state.console.wrap_pending = wrap != 0;
      console_seen = true;
    } else if (item == "script" || item == "typed") {
      for (std::string word; fields >> word;) {
        if (item == "script") {
          auto scripted = script_item_of(word);
          if (!scripted) return std::nullopt;
          state.keyboard.script.push_back(std::move(*scripted));
        } else {
          auto typed = typed_key_of(word);
          if (!typed) return std::nullopt;
          state.keyboard.typed.push_back(std::move(*typed));
        }
      }
      (item == "script" ? script_seen : typed_seen) = true;
    } else if (item == "pending") {
      int bell = 0;
      fields >> state.keyboard.machine_keys_pending >> bell >> state.keyboard.empty_polls;
      if (!fields) return std::nullopt;
      state.keyboard.bell_pending = bell != 0;
      pending_seen = true;
    } else if (item == "drive") {
      fields >> state.files.current_drive;
      if (!fields) return std::nullopt;
      drive_seen = true;
    } else if (item == "cwd") {
      DosFiles::DriveState d;
      std::string protect, directory;
      int inserted = 0;
      fields >> d.drive >> d.medium >> inserted >> protect >> directory;
      auto path = directory_of_hex(directory);
      if (!fields || !path) return std::nullopt;
      d.inserted = inserted != 0;
      d.cwd = std::move(*path);
      for (const char c : protect) {
        if (c == '1' || c == '0') d.protect.push_back(c == '1');
      }
      state.files.drives.push_back(std::move(d));
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

void Machine::save_state(const std::filesystem::path& file) {
  // What a child writes to the log and dump goes after what this program wrote so far.
  if (console_log_.is_open()) console_log_.flush();
  if (screen_dump_.is_open()) screen_dump_.flush();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const Cursor cursor = screen_->cursor();
  out << kStateHeader << '\n'
      << "screen " << static_cast<int>(screen_->line_mode()) << ' ' << (screen_->function_key_line_shown() ? 1 : 0)
      << ' ' << cursor.x << ' ' << cursor.y << ' ' << (cursor.visible ? 1 : 0) << '\n'
      << "chars " << to_hex(std::as_const(*screen_).character_plane()) << '\n'
      << "attrs " << to_hex(std::as_const(*screen_).attribute_plane()) << '\n';
  std::string keys;
  const KeyAssignments assignments = keyboard_->assignments();
  for (int k = KeyAssignments::kFirstKeyNumber; k <= KeyAssignments::kLastKeyNumber; ++k) {
    KeyAssignments::Entry entry{};
    assignments.get(k, entry);
    keys += to_hex(entry);
  }
  out << "keys " << keys << '\n';
  const ConsoleState console = console_->state();
  out << "console " << static_cast<int>(console.attribute) << ' ' << console.saved_x << ' '
      << console.saved_y << ' ' << (console.wrap_pending ? 1 : 0) << '\n';
  const KeyboardState keyboard = keyboard_->state();
  out << "script";
  for (const auto& item : keyboard.script) out << ' ' << script_item_word(item);
  out << "\ntyped";
  for (const auto& key : keyboard.typed) out << ' ' << typed_key_word(key);
  out << "\npending " << keyboard.machine_keys_pending << ' ' << (keyboard.bell_pending ? 1 : 0) << ' '
      << keyboard.empty_polls << '\n';
  const DosFiles::State files = files_->state();
  out << "drive " << files.current_drive << '\n';
  for (const auto& d : files.drives) {
    std::string protect;
    for (const bool p : d.protect) protect += p ? '1' : '0';
    out << "cwd " << d.drive << ' ' << d.medium << ' ' << (d.inserted ? 1 : 0) << ' '
        << (protect.empty() ? std::string(kRootDirectory) : protect) << ' ' << directory_hex(d.cwd) << '\n';
  }
  out << kStateEnd << '\n';
  out.flush();
  if (!out) throw std::runtime_error("cannot write the machine state to " + file.string());
}

bool Machine::adopt_state(const std::filesystem::path& file) {
  // The log and the dump go on after whatever the child wrote to them.
  if (console_log_.is_open()) console_log_.seekp(0, std::ios::end);
  if (screen_dump_.is_open()) screen_dump_.seekp(0, std::ios::end);
  auto state = read_state(file);
  if (!state) return false;
  try {
    keyboard_->adopt_state(std::move(state->keyboard));
  } catch (const std::invalid_argument&) {
    return false;  // a state this keyboard cannot continue (see Keyboard::adopt_state)
  }
  screen_->set_line_mode(state->screen.mode);
  screen_->set_function_key_line(state->screen.function_key_line);
  std::copy(state->screen.chars.begin(), state->screen.chars.end(), screen_->character_plane().begin());
  std::copy(state->screen.attrs.begin(), state->screen.attrs.end(), screen_->attribute_plane().begin());
  screen_->set_cursor(state->screen.cursor.x, state->screen.cursor.y);
  screen_->set_cursor_visible(state->screen.cursor.visible);
  console_->adopt_state(state->console);
  keyboard_->set_assignments(state->keys);
  files_->adopt_state(state->files);
  return true;
}

}  // namespace platform
