// The machine state that a parent program of this machine layer hands to a child and takes
// back (Machine::save_state, Machine::adopt_state), and the file that carries it.
//
// The file is text: a header line, then one line per item, each its name and its fields
// separated by blanks, binary contents in hexadecimal; it ends with a line "end", so that a
// child that ended without writing the state back (a host error) leaves no half state. A file
// that lacks an item, holds one that is not well formed or one of another name, is no state.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/console_driver.hpp"
#include "platform/dos_files.hpp"
#include "platform/keyboard.hpp"
#include "platform/text_screen.hpp"

namespace platform {

struct ScreenState {
  LineMode mode = LineMode::rows25;
  bool function_key_line = true;
  Cursor cursor;
  std::vector<std::uint8_t> chars;  // kPlaneBytes of each plane
  std::vector<std::uint8_t> attrs;
};

struct MachineState {
  ScreenState screen;
  ConsoleState console;
  KeyAssignments keys;
  KeyboardState keyboard;
  DosFiles::State files;
};

void write_machine_state(std::ostream& out, const MachineState& state);
// nullopt when the text is not a whole, well-formed state.
std::optional<MachineState> read_machine_state(std::istream& in);

}  // namespace platform
