#include "platform/machine.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/console_driver.hpp"
#include "platform/dos_files.hpp"
#include "platform/image_lock.hpp"
#include "platform/keyboard.hpp"
#include "platform/machine_state.hpp"
#include "platform/preview.hpp"
#include "platform/process_end.hpp"
#include "platform/screen_output.hpp"
#include "platform/terminal.hpp"
#include "platform/text_screen.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kReadRequest = 0xFF;
constexpr std::uint8_t kCtrlC = 0x03;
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
    if (auto file = getenv_string("TORVA_KEYS_FILE"); file && !file->empty())
      s.key_script = read_whole_file(*file);
  }
  if (auto log = getenv_string("TORVA_CONSOLE_LOG"); log && !log->empty()) s.console_log = *log;
  if (auto dump = getenv_string("TORVA_SCREEN_DUMP"); dump && !dump->empty()) s.screen_dump = *dump;
  if (auto clock = getenv_string("TORVA_CLOCK"); clock && *clock == "instant")
    s.clock = Bios::ClockMode::instant;
  if (auto state = getenv_string(Machine::kStateVariable); state && !state->empty())
    s.inherited_state = *state;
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
    preview_kept_ = redirect_to_preview(profile_, settings_.host_cwd, settings_.program_host_file,
                                        *settings_.preview_map);
  bios_ = std::make_unique<Bios>(profile_, vectors_, settings_.clock);
  memory_ = std::make_unique<MemoryArena>(static_cast<std::uint32_t>(profile_.memory_kb) * 1024,
                                          settings_.program_image_bytes);
  screen_ = std::make_unique<TextScreen>(profile_.function_key_line);
  if (settings_.use_terminal && ::isatty(settings_.output_fd))
    terminal_ = std::make_unique<Terminal>(settings_.output_fd,
                                           ::isatty(settings_.input_fd) ? settings_.input_fd : -1);
  if (settings_.console_log) {
    console_log_.open(*settings_.console_log,
                      std::ios::binary | (settings_.inherited_state ? std::ios::app : std::ios::trunc));
    if (!console_log_)
      throw std::runtime_error("cannot write the console log " + settings_.console_log->string());
  }
  if (settings_.screen_dump) {
    screen_dump_.open(*settings_.screen_dump,
                      std::ios::binary | (settings_.inherited_state ? std::ios::app : std::ios::trunc));
    if (!screen_dump_)
      throw std::runtime_error("cannot write the screen dump " + settings_.screen_dump->string());
  }
  console_ = std::make_unique<ConsoleDriver>(*screen_);
  if (console_log_.is_open() || settings_.console_observer) {
    console_->set_log([this](std::string_view bytes) {
      if (console_log_.is_open())
        console_log_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
    keyboard_->record_to(
        std::make_unique<KeyRecorder>(*settings_.record_file, settings_.inherited_state.has_value()));

  adopt_handed_over_locks();  // before any image is opened, and kept from the host programs started
  files_ = std::make_unique<DosFiles>(
      profile_, static_cast<ConsoleDevice&>(*this), vectors_, settings_.host_cwd,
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
  if (++empty_polls_ >= kBusyPollsBeforePause && !settings_.key_script &&
      settings_.clock == Bios::ClockMode::real) {
    present(true);
    std::this_thread::sleep_for(kBusyPollPause);
  }
  return 0;
}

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
      same = std::toupper(static_cast<unsigned char>(key[i])) ==
             std::toupper(static_cast<unsigned char>(name[i]));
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
    case MediumAction::swap:
      done = files_->swap_medium(letter);
      break;
    case MediumAction::eject:
      done = files_->eject_medium(letter);
      break;
    case MediumAction::protect:
      done = files_->set_write_protect(letter, true);
      break;
    case MediumAction::unprotect:
      done = files_->set_write_protect(letter, false);
      break;
  }
  if (!done) end_process(2, std::string("key script: drive ") + letter + ": has no removable medium");
}

void Machine::finish() {
  if (finished_) return;
  finished_ = true;
  files_->commit_images();  // the program's end is a commit point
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

// The hand-over to a child program of this machine layer (machine_state.hpp).

void Machine::save_state(const std::filesystem::path& file) {
  // What a child writes to the log and dump goes after what this program wrote so far.
  if (console_log_.is_open()) console_log_.flush();
  if (screen_dump_.is_open()) screen_dump_.flush();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  write_machine_state(out, current_state());
  out.flush();
  if (!out) throw std::runtime_error("cannot write the machine state to " + file.string());
}

MachineState Machine::current_state() const {
  MachineState state;
  const TextScreen& screen = *screen_;
  state.screen.mode = screen.line_mode();
  state.screen.function_key_line = screen.function_key_line_shown();
  state.screen.cursor = screen.cursor();
  state.screen.chars.assign(screen.character_plane().begin(), screen.character_plane().end());
  state.screen.attrs.assign(screen.attribute_plane().begin(), screen.attribute_plane().end());
  state.console = console_->state();
  state.keys = keyboard_->assignments();
  state.keyboard = keyboard_->state();
  state.files = files_->state();
  return state;
}

bool Machine::adopt_state(const std::filesystem::path& file) {
  // The log and the dump go on after whatever the child wrote to them.
  if (console_log_.is_open()) console_log_.seekp(0, std::ios::end);
  if (screen_dump_.is_open()) screen_dump_.seekp(0, std::ios::end);
  std::ifstream in(file, std::ios::binary);
  auto state = read_machine_state(in);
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
