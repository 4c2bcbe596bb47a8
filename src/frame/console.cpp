#include "frame/console.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/machine.hpp"
#include "platform/sjis.hpp"

namespace frame {
namespace {

constexpr std::uint8_t kReadKey = 0xFF;
constexpr std::uint8_t kCrtModeLineBits = 0x11;
constexpr std::uint8_t kHighResolutionBit = 0x08;
constexpr int kCursorMax = 99;  // two digits per number: the sequence fits a 10-byte buffer

KeyTable make_program_key_table() {
  KeyTable table{};
  // Key numbers 21..28: ROLL UP, ROLL DOWN, INS (nothing), DEL, up, left, right, down.
  const std::array<std::uint8_t, kAssignedKeys> codes = {kKeyRollUp, kKeyRollDown, 0,         kKeyDelete,
                                                         kKeyUp,     kKeyLeft,     kKeyRight, kKeyDown};
  for (int k = 0; k < kAssignedKeys; ++k) table[k * kKeyEntryBytes] = codes[k];
  return table;
}

int clamp_position(int v) {
  if (v > kCursorMax) return kCursorMax;
  if (v < 0) return 1;
  return v;
}

}  // namespace

const KeyTable& program_key_table() {
  static const KeyTable table = make_program_key_table();
  return table;
}

void sjis_trim(char* s, std::size_t len) {
  std::size_t i = 0;
  while (i < len && s[i] != 0) {
    if (platform::sjis::is_lead(s[i])) {
      if (i == len - 1) {
        s[i] = 0;
        return;
      }
      i += 2;
    } else {
      i += 1;
    }
  }
}

Console::Console(platform::Machine& machine, ExitRoutine& exit)
    : machine_(machine), bios_(machine.bios()), exit_(exit) {}

std::uint8_t Console::con_raw(std::uint8_t b) { return machine_.direct_console_io(b); }

void Console::con_putc(std::uint8_t ch) {
  if (ch != kReadKey) con_raw(ch);
}

void Console::con_puts(std::string_view s) {
  for (char c : s) {
    if (c == '\n') con_putc('\r');
    con_putc(static_cast<std::uint8_t>(c));
  }
}

void Console::cursor_to(int x, int y) {
  char sequence[16];
  std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", clamp_position(y), clamp_position(x));
  con_puts(sequence);
}

void Console::line_clear(int y) {
  cursor_to(1, y);
  con_puts("\x1b[2K");
}

int Console::key_poll() {
  int r = con_raw(kReadKey);
  if (r == kCtrlC) exit_.exit_program(1);
  if (platform::sjis::is_lead(static_cast<std::uint8_t>(r))) {
    // The trail byte follows the lead byte in the type-ahead buffer.
    r *= 256;
    while ((r & 0xFF) == 0) r += con_raw(kReadKey);
  }
  return r;
}

int Console::key_wait() {
  int k;
  while ((k = key_poll()) == 0) {
  }
  if (after_key_hook_) {
    auto hook = std::exchange(after_key_hook_, nullptr);
    hook();
  }
  return k;
}

void Console::harderr_install(platform::CriticalHandler handler) {
  saved_critical_vector_ = machine_.vectors().set_critical(std::move(handler));
}

void Console::harderr_remove() { machine_.vectors().set_critical(std::move(saved_critical_vector_)); }

void Console::keys_install() {
  keys_get(key_save_area_);
  keys_saved_ = true;
  keys_set(program_key_table());
}

void Console::keys_restore() {
  // Before keys_install has run the save area holds nothing of the user's; writing it would
  // wipe the user's assignments.
  if (keys_saved_) keys_set(key_save_area_);
}

void Console::keys_get(KeyTable& buf) {
  for (int k = 0; k < kAssignedKeys; ++k)
    machine_.read_key_assignment(kFirstAssignedKey + k, std::span<std::uint8_t, kKeyEntryBytes>(
                                                            buf.data() + k * kKeyEntryBytes, kKeyEntryBytes));
}

void Console::keys_set(const KeyTable& buf) {
  for (int k = 0; k < kAssignedKeys; ++k)
    machine_.write_key_assignment(
        kFirstAssignedKey + k,
        std::span<const std::uint8_t, kKeyEntryBytes>(buf.data() + k * kKeyEntryBytes, kKeyEntryBytes));
}

void Console::line_mode_enter() {
  line_mode_flag_ = machine_.bios().crt_mode() & kCrtModeLineBits;
  if (line_mode_flag_ != 0) con_puts("\x1b[>3l");
}

void Console::line_mode_leave() {
  if (line_mode_flag_ == 0) return;
  con_puts(normal_resolution() ? "\x1b[>3h" : "\x1b[>3n");
}

bool Console::normal_resolution() const {
  return (machine_.bios().work_area_0501() & kHighResolutionBit) == 0;
}

}  // namespace frame
