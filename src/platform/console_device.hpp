// The console device as the DOS file services see it: what handles 0, 1 and 2 (and the
// device name CON) reach. Output goes to the console driver, input comes from the keyboard.
#pragma once

#include <cstdint>

namespace platform {

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  virtual void write_byte(std::uint8_t b) = 0;
  // Waits for a key byte, as DOS function 08h does (no echo, no Ctrl-C check).
  virtual std::uint8_t read_byte() = 0;
};

}  // namespace platform
