// The console and keyboard layer of the installer: every screen outside the SETUP.INI mode is
// drawn and read through it. Output passes DOS direct console I/O byte by byte (so the
// console driver interprets the escape sequences); keys come back as one code, a two-byte
// Shift-JIS character as lead * 256 + trail.
//
// It also holds the machine state that the program changes while it runs and gives back at
// exit: the assignments of keys 21..28, the screen's line mode and the critical-error vector.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/bios.hpp"
#include "platform/vectors.hpp"

namespace platform {
class Machine;
}

namespace frame {

// The exit routine that the layer calls on the abort keys. It returns only while the
// critical-error prompt waits for its key.
class ExitRoutine {
 public:
  virtual ~ExitRoutine() = default;
  virtual void exit_program(int code) = 0;
};

constexpr int kFirstAssignedKey = 21;  // ROLL UP; then ROLL DOWN, INS, DEL, up, left, right, down
constexpr int kAssignedKeys = 8;
constexpr std::size_t kKeyEntryBytes = 16;
using KeyTable = std::array<std::uint8_t, kAssignedKeys * kKeyEntryBytes>;

// Byte codes that the program's own assignments make the keys produce.
constexpr std::uint8_t kKeyRollUp = 0x1A;
constexpr std::uint8_t kKeyRollDown = 0x17;
constexpr std::uint8_t kKeyDelete = 0x07;
constexpr std::uint8_t kKeyUp = 0x0B;
constexpr std::uint8_t kKeyLeft = 0x13;
constexpr std::uint8_t kKeyRight = 0x04;
constexpr std::uint8_t kKeyDown = 0x0A;
constexpr std::uint8_t kCtrlC = 0x03;

// The assignments in force while the program runs.
const KeyTable& program_key_table();

// Makes a text that was cut to len bytes end on a whole character: a lead byte standing at
// index len - 1 becomes the terminator.
void sjis_trim(char* s, std::size_t len);

class Console {
 public:
  Console(platform::Machine& machine, ExitRoutine& exit);

  // Output.
  std::uint8_t con_raw(std::uint8_t b);  // DOS 06h: 0xFF reads a key without waiting (0: none)
  void con_putc(std::uint8_t ch);        // 0xFF is never written: it would be taken as a read
  void con_puts(std::string_view s);     // a line feed goes out as CR LF
  void cursor_save() { con_puts("\x1b[s"); }
  void cursor_restore() { con_puts("\x1b[u"); }
  void cursor_hide() { con_puts("\x1b[>5h"); }
  void cursor_show() { con_puts("\x1b[>5l"); }
  void screen_clear() { con_puts("\x1b[2J"); }
  void cursor_to(int x, int y);  // 1-based column and row, clamped
  void line_clear(int y);

  // Input.
  int key_poll();
  int key_wait();
  // In line: the virtual machine calls it before every instruction. The key matrix is read
  // from flags that the input side keeps, with no system call.
  void abort_poll() {
    if ((bios_.shift_status() & kShiftCtrl) && (bios_.key_matrix_group(kMatrixGroupC) & kMatrixBitC))
      exit_.exit_program(1);
    if (bios_.key_matrix_group(kMatrixGroupStop) & kMatrixBitStop) exit_.exit_program(1);
  }
  void set_after_key_hook(std::function<void()> hook) { after_key_hook_ = std::move(hook); }

  // Machine state kept for the run.
  void harderr_install(platform::CriticalHandler handler);
  void harderr_remove();
  void keys_install();
  void keys_restore();
  void keys_get(KeyTable& buf);
  void keys_set(const KeyTable& buf);
  void line_mode_enter();
  void line_mode_leave();
  bool normal_resolution() const;

 private:
  static constexpr std::uint8_t kShiftCtrl = 0x10;
  static constexpr std::uint8_t kMatrixGroupC = 0x05;
  static constexpr std::uint8_t kMatrixBitC = 0x08;
  static constexpr std::uint8_t kMatrixGroupStop = 0x0C;
  static constexpr std::uint8_t kMatrixBitStop = 0x01;

  platform::Machine& machine_;
  const platform::Bios& bios_;  // the machine's, which lives as long as the machine
  ExitRoutine& exit_;
  std::function<void()> after_key_hook_;
  KeyTable key_save_area_{};
  bool keys_saved_ = false;
  std::uint16_t line_mode_flag_ = 0;
  platform::CriticalHandler saved_critical_vector_;
};

}  // namespace frame
