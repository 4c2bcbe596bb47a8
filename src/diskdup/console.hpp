// diskdup's console: formatted printing to standard output, the key wait, and DOS's direct
// console output for echoes and the bell.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "diskdup/messages.hpp"

namespace platform {
class Machine;
}

namespace diskdup {

class Console {
 public:
  explicit Console(platform::Machine& machine) : machine_(machine) {}

  // Formatted printing of a message to standard output. Standard output is in the C library's
  // text mode, so each LF reaches the console as CR LF. DOS checks for Ctrl-C first, as it
  // does on every write to the console.
  void print(Msg id, std::initializer_list<FormatArg> args = {});
  // Shift-JIS text that is already formatted, the same way.
  void print_text(std::string_view sjis);
  // DOS 06h: one byte to the console as it is (no text mode, no Ctrl-C check).
  void direct(std::uint8_t byte);
  void bell() { direct(kBell); }
  // DOS 0Ch with AL = 08h: empties the type-ahead buffer, then waits for a key without echo.
  // Ctrl-C typed here goes to the Ctrl-Break handler.
  std::uint8_t wait_any_key();

  static constexpr std::uint8_t kBell = 0x07;

 private:
  platform::Machine& machine_;
};

}  // namespace diskdup
