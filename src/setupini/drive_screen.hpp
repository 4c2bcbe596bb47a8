// The drive selection screen that opens the SETUP.INI mode, and the mode's own console
// toolkit: everything goes to DOS standard output as text with the console's escape sequences,
// keys come from DOS standard input. Nothing here uses the i-script console layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios.hpp"
#include "setupini/messages.hpp"
#include "setupini/setup_state.hpp"

namespace platform {
class Machine;
}

namespace setupini {

// Console toolkit.

// Standard output in the C library's text mode: each LF reaches the console as CR LF. DOS
// checks for Ctrl-C first, as on every write to the console.
void print(platform::Machine& machine, std::string_view sjis);
inline void print(platform::Machine& machine, Text id) { print(machine, text(id)); }

// Attributes of draw_text: plain, and reverse for the highlighted item.
constexpr int kAttributePlain = 0;
constexpr int kAttributeReverse = 7;

// The text at a 1-based row and column in the attribute; the attribute is reset after it.
void draw_text(platform::Machine& machine, int row, int column, int attribute, std::string_view sjis);
// Erases a row from column 1; clear_rows does count rows from first down.
void clear_row(platform::Machine& machine, int row);
void clear_rows(platform::Machine& machine, int first, int count);

enum class Key : std::uint16_t {
  up = 0x7FF0,
  down = 0x7FF1,
  right = 0x7FF2,
  left = 0x7FF3,
  enter = 0x7FFE,
  escape = 0x7FFF,
};

// Hides the cursor and reads keys (DOS 08h) until one of the keys above arrives. An ESC with
// more input already waiting starts a key's escape sequence: the ESC is dropped and the rest
// arrives as ordinary characters, which are ignored.
Key read_key(platform::Machine& machine);

// Menus: items linked in drawing order and by arrow direction. Links are item indexes.
struct MenuItem {
  int value = 0;
  int row = 0;       // 1-based
  int column = 0;    // 1-based
  std::string text;  // Shift-JIS
  std::optional<std::size_t> next, right, left, up, down;
};

struct Menu {
  std::vector<MenuItem> items;
  std::size_t head = 0;
  std::size_t current = 0;
};

constexpr int kMenuRow = 24;
constexpr int kDriveMenuItems = 26;
constexpr int kDriveMenuColumnStep = 3;

Menu make_drive_menu();
Menu make_yes_no_menu();
// The item with value count - 1 becomes the last, wrapping round to the head both ways; no
// such item (count 0): the menu stays whole.
void cut_menu(Menu& menu, int count);
// The first item with that value in drawing order becomes current; none: current stays.
void set_current(Menu& menu, int value);
void draw_menu(platform::Machine& machine, const Menu& menu);
// Moves the highlight with the arrow keys until Return; the chosen item's value.
int select_item(platform::Machine& machine, Menu& menu);

// Drive classification.

enum class ListedKind : std::uint8_t { floppy, ram, fixed, optical_84, optical_07 };
constexpr std::size_t kListedKinds = 5;

constexpr std::uint8_t kScsiTypeOptical84 = 0x84;
constexpr std::uint8_t kScsiTypeOptical07 = 0x07;
constexpr std::size_t kScsiUnits = 8;

struct DriveInventory {
  // The letters of each kind's drives, in drive order.
  std::array<std::string, kListedKinds> letters;
  int total() const;
  bool has(ListedKind kind) const { return !letters[static_cast<std::size_t>(kind)].empty(); }
};

// Walks the device-address table from A: until a byte whose class nibble is 0.
DriveInventory classify_drives(const platform::DriveMap& map,
                               const std::array<std::uint8_t, kScsiUnits>& scsi_types);

// The class lines shown from row 18 on: a label line with its letters for each class that has
// drives (the optical line holds both optical kinds).
std::string class_lines(const DriveInventory& inventory);
constexpr std::size_t kLetterColumns = 51;

// The whole dialog: sets %3 to the target drive and %1 and %2 to the application drive, and
// leaves the screen cleared with the cursor shown.
void run_drive_selection(SetupState& state);

}  // namespace setupini
