#include "setupini/drive_screen.hpp"

#include <numeric>

#include "platform/dos_files.hpp"
#include "platform/machine.hpp"

namespace setupini {
namespace {

constexpr char kEscape = '\x1b';
constexpr int kPassClearFirstRow = 9;
constexpr int kPassClearRows = 16;
constexpr int kPromptFirstRow = 22;
constexpr int kPromptRows = 3;
constexpr int kYesNoSecondColumn = 7;
constexpr int kYes = 0;
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

enum class Direction : std::uint8_t { up, down, right, left };

std::string escape_sequence(std::string_view parameters, char final_byte) {
  std::string out(1, kEscape);
  out += '[';
  out += parameters;
  out += final_byte;
  return out;
}

std::string position_sequence(int row, int column) {
  return escape_sequence(std::to_string(row) + ";" + std::to_string(column), 'H');
}

void draw_item(platform::Machine& machine, const MenuItem& item, int attribute) {
  draw_text(machine, item.row, item.column, attribute, item.text);
}

std::optional<std::size_t> neighbour(const MenuItem& item, Direction direction) {
  switch (direction) {
    case Direction::up:
      return item.up;
    case Direction::down:
      return item.down;
    case Direction::right:
      return item.right;
    case Direction::left:
      return item.left;
  }
  return std::nullopt;
}

// A drive line with its letters replaced: the text ends in the blank that takes the letter.
std::string with_letter(Text line, char letter) {
  std::string out = text(line);
  out.back() = letter;
  return out;
}

bool bit_set(unsigned bits, unsigned bit) { return bit < 8 && ((bits >> bit) & 1U) != 0; }

std::optional<ListedKind> listed_kind(std::uint8_t device, const platform::DriveMap& map,
                                      const std::array<std::uint8_t, kScsiUnits>& scsi_types) {
  const unsigned unit = device & 0x0FU;
  switch (device >> 4) {
    case 0x7:
      return bit_set(map.ram_drive_units >> 4, unit) ? ListedKind::ram : ListedKind::floppy;
    case 0x8:
      return ListedKind::fixed;
    case 0x9:
      return bit_set(map.ram_drive_units, unit) ? ListedKind::ram : ListedKind::floppy;
    case 0xA:
      if (unit >= kScsiUnits) return std::nullopt;
      if (scsi_types[unit] == kScsiTypeOptical84) return ListedKind::optical_84;
      if (scsi_types[unit] == kScsiTypeOptical07) return ListedKind::optical_07;
      if (bit_set(map.scsi_fixed_units, unit)) return ListedKind::fixed;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string letter_area(std::string_view letters) {
  std::string area(kLetterColumns, ' ');
  for (std::size_t i = 0; i < letters.size() && 2 * i < kLetterColumns; ++i) area[2 * i] = letters[i];
  return area;
}

// Both drive questions: the drive chosen on the drive menu, starting at the current drive.
char ask_drive(platform::Machine& machine, Menu& drive_menu) {
  draw_menu(machine, drive_menu);
  const int value = select_item(machine, drive_menu);
  return kLetters[static_cast<std::size_t>(value)];
}

}  // namespace

void print(platform::Machine& machine, std::string_view sjis) {
  machine.check_break();
  std::string translated;
  translated.reserve(sjis.size() + 8);
  for (char c : sjis) {
    if (c == '\n') translated += '\r';
    translated += c;
  }
  machine.write_console(translated);
}

void draw_text(platform::Machine& machine, int row, int column, int attribute, std::string_view sjis) {
  std::string out = position_sequence(row, column);
  out += escape_sequence(std::to_string(attribute), 'm');
  out += sjis;
  out += escape_sequence("", 'm');
  print(machine, out);
}

void clear_row(platform::Machine& machine, int row) {
  print(machine, position_sequence(row, 1) + escape_sequence("0", 'K'));
}

void clear_rows(platform::Machine& machine, int first, int count) {
  for (int row = first; row < first + count; ++row) clear_row(machine, row);
}

Key read_key(platform::Machine& machine) {
  for (;;) {
    print(machine, Text::cursor_hidden);
    const std::uint8_t c = machine.read_char_checked();
    switch (c) {
      case 0x1B:
        if (machine.key_available()) continue;
        return Key::escape;
      case 0x08:
        return Key::left;
      case 0x0A:
        return Key::down;
      case 0x0B:
        return Key::up;
      case 0x0C:
        return Key::right;
      case 0x0D:
        return Key::enter;
      default:
        // Characters above the control range and the other control characters do nothing.
        continue;
    }
  }
}

Menu make_drive_menu() {
  Menu menu;
  for (int i = 0; i < kDriveMenuItems; ++i) {
    MenuItem item;
    item.value = i;
    item.row = kMenuRow;
    item.column = 1 + kDriveMenuColumnStep * i;
    item.text = std::string(1, kLetters[static_cast<std::size_t>(i)]) + ":";
    const auto index = static_cast<std::size_t>(i);
    item.right = (index + 1) % kDriveMenuItems;
    item.left = (index + kDriveMenuItems - 1) % kDriveMenuItems;
    if (i + 1 < kDriveMenuItems) item.next = index + 1;
    menu.items.push_back(std::move(item));
  }
  return menu;
}

Menu make_yes_no_menu() {
  Menu menu;
  MenuItem yes{0, kMenuRow, 1, text(Text::yes), 1, 1, 1, std::nullopt, std::nullopt};
  MenuItem no{1, kMenuRow, kYesNoSecondColumn, text(Text::no), std::nullopt,
              0, 0,        std::nullopt,       std::nullopt};
  menu.items = {std::move(yes), std::move(no)};
  return menu;
}

void cut_menu(Menu& menu, int count) {
  for (std::optional<std::size_t> i = menu.head; i; i = menu.items[*i].next) {
    auto& item = menu.items[*i];
    if (item.value != count - 1) continue;
    item.next.reset();
    item.right = menu.head;
    menu.items[menu.head].left = *i;
    return;
  }
}

void set_current(Menu& menu, int value) {
  for (std::optional<std::size_t> i = menu.head; i; i = menu.items[*i].next) {
    if (menu.items[*i].value == value) {
      menu.current = *i;
      return;
    }
  }
}

void draw_menu(platform::Machine& machine, const Menu& menu) {
  for (std::optional<std::size_t> i = menu.head; i; i = menu.items[*i].next)
    draw_item(machine, menu.items[*i], kAttributePlain);
  draw_item(machine, menu.items[menu.current], kAttributeReverse);
}

int select_item(platform::Machine& machine, Menu& menu) {
  std::size_t current = menu.current;
  for (;;) {
    std::optional<Direction> direction;
    switch (read_key(machine)) {
      case Key::up:
        direction = Direction::up;
        break;
      case Key::down:
        direction = Direction::down;
        break;
      case Key::right:
        direction = Direction::right;
        break;
      case Key::left:
        direction = Direction::left;
        break;
      case Key::enter:
        menu.current = current;
        return menu.items[current].value;
      case Key::escape:
        break;
    }
    if (!direction) continue;
    draw_item(machine, menu.items[current], kAttributePlain);
    if (auto next = neighbour(menu.items[current], *direction)) current = *next;
    draw_item(machine, menu.items[current], kAttributeReverse);
  }
}

int DriveInventory::total() const {
  return std::accumulate(letters.begin(), letters.end(), 0, [](int sum, const std::string& kind) {
    return sum + static_cast<int>(kind.size());
  });
}

DriveInventory classify_drives(const platform::DriveMap& map,
                               const std::array<std::uint8_t, kScsiUnits>& scsi_types) {
  DriveInventory inventory;
  for (std::size_t i = 0; i < map.device_address.size(); ++i) {
    const std::uint8_t device = map.device_address[i];
    if ((device >> 4) == 0) break;
    if (auto kind = listed_kind(device, map, scsi_types))
      inventory.letters[static_cast<std::size_t>(*kind)] += kLetters[i];
  }
  return inventory;
}

std::string class_lines(const DriveInventory& inventory) {
  struct ClassLine {
    Text label;
    std::string letters;
    bool line_end;
  };
  const auto& l = inventory.letters;
  const ClassLine lines[] = {
      {Text::class_floppy, l[static_cast<std::size_t>(ListedKind::floppy)], true},
      {Text::class_ram, l[static_cast<std::size_t>(ListedKind::ram)], true},
      {Text::class_fixed, l[static_cast<std::size_t>(ListedKind::fixed)], true},
      {Text::class_optical,
       l[static_cast<std::size_t>(ListedKind::optical_84)] +
           l[static_cast<std::size_t>(ListedKind::optical_07)],
       false},
  };
  std::string out;
  for (const auto& line : lines) {
    if (line.letters.empty()) continue;
    out += text(line.label);
    out += letter_area(line.letters);
    if (line.line_end) out += '\n';
  }
  return out;
}

void run_drive_selection(SetupState& state) {
  auto& machine = state.machine;
  const int current_drive = machine.files().current_drive();
  const DriveInventory inventory =
      classify_drives(machine.bios().drive_map(), machine.bios().scsi_device_types());
  const std::string classes = class_lines(inventory);

  Menu drive_menu = make_drive_menu();
  Menu yes_no_menu = make_yes_no_menu();
  print(machine, Text::line_mode_25);
  cut_menu(drive_menu, inventory.total());
  print(machine, Text::cursor_hidden);
  print(machine, Text::clear_screen);

  // The cleared screen has the cursor at its home: the title takes row 1, the rule row 2.
  std::string title = text(Text::screen_title) + text(Text::rule_attribute);
  for (int i = 0; i < kTitleRuleLength; ++i) title += kRuleCharacter;
  title += text(Text::makers_notice);
  print(machine, title);
  print(machine, Text::heading);
  const bool optical = inventory.has(ListedKind::optical_84);
  print(machine, optical ? Text::hint_optical_1 : Text::hint_fixed_1);
  print(machine, optical ? Text::hint_optical_2 : Text::hint_fixed_2);
  print(machine, Text::hint_floppy);

  for (;;) {
    set_current(drive_menu, current_drive);
    clear_rows(machine, kPassClearFirstRow, kPassClearRows);
    print(machine, Text::connected_drives);
    print(machine, classes);
    print(machine, Text::ask_target);
    print(machine, Text::arrows_drive);
    const char target = ask_drive(machine, drive_menu);
    state.drives[2][0] = target;
    print(machine, with_letter(Text::target_line, target));

    print(machine, Text::insert_application_1);
    print(machine, Text::insert_application_2);
    clear_rows(machine, kPromptFirstRow, kPromptRows);
    print(machine, Text::ask_application);
    print(machine, Text::arrows_drive);
    set_current(drive_menu, current_drive);
    const char application = ask_drive(machine, drive_menu);
    state.drives[0][0] = application;
    state.drives[1][0] = application;
    print(machine, with_letter(Text::application_line, application));

    set_current(yes_no_menu, kYes);
    clear_rows(machine, kPromptFirstRow, kPromptRows);
    print(machine, Text::ask_confirm);
    print(machine, Text::arrows_item);
    draw_menu(machine, yes_no_menu);
    if (select_item(machine, yes_no_menu) == kYes) break;
  }
  print(machine, Text::cursor_shown);
  print(machine, Text::clear_screen);
}

}  // namespace setupini
