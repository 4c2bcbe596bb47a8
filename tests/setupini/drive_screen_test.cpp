// The drive selection screen: how drives are classified and listed, the menus, and the dialog
// driven by keys.
#include "setupini/drive_screen.hpp"

#include <gtest/gtest.h>

#include "platform/screen_output.hpp"
#include "setup_fixture.hpp"

namespace setupini_test {
namespace {

using setupini::ListedKind;

platform::DriveMap map_of(std::initializer_list<std::uint8_t> devices, std::uint8_t ram = 0,
                          std::uint8_t fixed = 0) {
  platform::DriveMap map;
  std::size_t i = 0;
  for (auto d : devices) map.device_address[i++] = d;
  map.ram_drive_units = ram;
  map.scsi_fixed_units = fixed;
  map.scsi_types.fill(0xFF);
  return map;
}

std::string letters(const setupini::DriveInventory& inventory, ListedKind kind) {
  return inventory.letters[static_cast<std::size_t>(kind)];
}

TEST(DriveClassification, ByDeviceClassUnitBitsAndScsiTypes) {
  const auto two_floppies = setupini::classify_drives(map_of({0x90, 0x91, 0x80}), map_of({}).scsi_types);
  EXPECT_EQ(letters(two_floppies, ListedKind::floppy), "AB");
  EXPECT_EQ(letters(two_floppies, ListedKind::fixed), "C");
  EXPECT_EQ(two_floppies.total(), 3);

  // A RAM drive by its unit bit: class 9 in the low nibble of 0488h, class 7 in the high one.
  const auto ram = setupini::classify_drives(map_of({0x90, 0x92, 0x71, 0x70}, 0x24), map_of({}).scsi_types);
  EXPECT_EQ(letters(ram, ListedKind::floppy), "AD");
  EXPECT_EQ(letters(ram, ListedKind::ram), "BC");

  std::array<std::uint8_t, 8> types{};
  types.fill(0xFF);
  types[0] = 0x84;
  types[1] = 0x07;
  types[2] = 0x05;
  const auto scsi =
      setupini::classify_drives(map_of({0x80, 0xA0, 0xA1, 0xA2, 0xA3, 0xA9, 0x40}, 0, 0x08), types);
  EXPECT_EQ(letters(scsi, ListedKind::fixed), "AE");
  EXPECT_EQ(letters(scsi, ListedKind::optical_84), "B");
  EXPECT_EQ(letters(scsi, ListedKind::optical_07), "C");
  EXPECT_EQ(scsi.total(), 4);  // D: (another type, no fixed-disk bit), F: (unit 9) and G: are not listed

  // The list ends at the first letter without a device.
  EXPECT_EQ(setupini::classify_drives(map_of({0x90, 0x00, 0x80}), types).total(), 1);
}

TEST(DriveClassification, ClassLines) {
  setupini::DriveInventory inventory;
  inventory.letters[static_cast<std::size_t>(ListedKind::floppy)] = "AB";
  inventory.letters[static_cast<std::size_t>(ListedKind::fixed)] = "C";
  inventory.letters[static_cast<std::size_t>(ListedKind::optical_84)] = "D";
  inventory.letters[static_cast<std::size_t>(ListedKind::optical_07)] = "E";
  auto area = [](std::string first) { return first + std::string(51 - first.size(), ' '); };
  EXPECT_EQ(setupini::class_lines(inventory), sjis("フロッピィディスク：") + area("A B") + "\n" +
                                                  sjis("固定ディスク　　　：") + area("C") + "\n" +
                                                  sjis("光ディスク　　　　：") + area("D E"));
}

TEST(Menus, CutWrapsAndCurrentStaysWhenTheValueIsGone) {
  auto menu = setupini::make_drive_menu();
  setupini::cut_menu(menu, 3);
  EXPECT_EQ(menu.items[2].next, std::nullopt);
  EXPECT_EQ(menu.items[2].right, 0U);
  EXPECT_EQ(menu.items[0].left, 2U);
  setupini::set_current(menu, 1);
  setupini::set_current(menu, 5);
  EXPECT_EQ(menu.current, 1U);

  auto whole = setupini::make_drive_menu();
  setupini::cut_menu(whole, 0);
  EXPECT_EQ(whole.items[25].right, 0U);
  EXPECT_EQ(whole.items[24].next, 25U);
}

struct Dialog {
  setupini::DriveVariables drives;
  std::string console;  // raw Shift-JIS
};

const std::string kThreeDrives =
    "[drive.A]\nkind = \"floppy\"\npath = \"{disks}/a\"\n[drive.B]\nkind = \"floppy\"\npath = \"{disks}/b\"\n"
    "[drive.C]\nkind = \"fixed\"\npath = \"{disks}/c\"\n";

Dialog run_dialog(std::string keys, std::string drives = kThreeDrives, std::string profile = "") {
  SetupMachine m({.keys = std::move(keys), .profile = std::move(profile), .drives = std::move(drives)});
  setupini::SetupState state(m.machine(), {});
  m.test_machine().take_console();
  setupini::run_drive_selection(state);
  return {state.drives, m.test_machine().take_console()};
}

TEST(DriveDialog, ArrowKeysChooseTheTargetAndTheApplicationDrive) {
  const struct {
    const char* keys;
    const char* target;
    const char* application;
  } cases[] = {
      {"{Enter}{Enter}{Enter}", "A:", "A:"},
      {"{Right}{Right}{Enter}{Right}{Enter}{Enter}", "C:", "B:"},
      {"{Left}{Enter}{Right}{Right}{Right}{Enter}{Enter}", "C:", "A:"},  // both ends wrap
      {"{Esc}{Up}{Down}x{Enter}{Enter}{Enter}", "A:", "A:"},             // only ←, → and Return act
      {"{x1B}[C{Enter}{Enter}{Enter}", "A:", "A:"},  // a key's escape sequence is no key here
      // いいえ asks both drives again, each from the current drive.
      {"{Right}{Enter}{Right}{Enter}{Right}{Enter}{Right}{Right}{Enter}{Enter}{Enter}", "C:", "A:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const Dialog dialog = run_dialog(c.keys);
    EXPECT_EQ(dialog.drives[2], c.target);
    EXPECT_EQ(dialog.drives[0], c.application);
    EXPECT_EQ(dialog.drives[1], c.application);
  }
}

TEST(DriveDialog, TheScreen) {
  SetupMachine m({.keys = "{Right}{Right}{Enter}{Right}{Enter}{Snap}{Enter}",
                  .drives = kThreeDrives,
                  .screen_dump = true});
  setupini::SetupState state(m.machine(), {});
  m.test_machine().take_console();
  setupini::run_drive_selection(state);
  const std::string console = m.test_machine().take_console();
  std::string rule;
  for (int i = 0; i < 19; ++i) rule += "\x86\xA2";
  EXPECT_NE(console.find("\x1b[22m" + rule + " (C) 2026 the torva project"), std::string::npos);
  EXPECT_EQ(console.substr(0, 14), "\x1b[>3l\x1b[>5h\x1b[2J");
  EXPECT_EQ(console.substr(console.size() - 9), "\x1b[>5l\x1b[2J");

  // The screen as it stood at the yes/no question.
  const std::string dump = m.test_machine().screen_dump();
  for (const char* row :
       {"  ＳＥＴＵＰ．ＩＮＩによるインストール", "アプリケーションプログラムを登録するドライブ名の指定",
        "固定ディスクに登録する場合は、ＭＳ－ＤＯＳシステムの全ファイルが固定ディスクに",
        "登録するドライブ           : C", "アプリケーションのドライブ : B", "＜接続ドライブ＞",
        "フロッピィディスク：A B", "固定ディスク　　　：C",
        "アプリケーションプログラムの登録をします  よろしいですか", "はい  いいえ"})
    EXPECT_NE(dump.find(std::string("\"") + row + "\""), std::string::npos) << row;
}

TEST(DriveDialog, OpticalWordingOnlyForTheFirstKind) {
  const std::string optical_84 = kThreeDrives + "[drive.D]\nkind = \"optical\"\npath = \"{disks}/d\"\n";
  const std::string optical_07 = kThreeDrives + "[drive.D]\nkind = \"optical-07\"\npath = \"{disks}/d\"\n";
  const std::string optical_hint = sjis("固定ディスクや光ディスクに登録する場合は");
  const std::string optical_line = sjis("光ディスク　　　　：") + "D";
  const Dialog first = run_dialog("{Enter}{Enter}{Enter}", optical_84);
  EXPECT_NE(first.console.find(optical_hint), std::string::npos);
  EXPECT_NE(first.console.find(optical_line), std::string::npos);
  const Dialog second = run_dialog("{Enter}{Enter}{Enter}", optical_07);
  EXPECT_EQ(second.console.find(optical_hint), std::string::npos);
  EXPECT_NE(second.console.find(optical_line), std::string::npos);
}

TEST(DriveDialog, ACurrentDriveBeyondTheMenuLeavesTheHighlightWhereItWas) {
  const std::string drives = kThreeDrives + "[drive.E]\nkind = \"fixed\"\npath = \"{disks}/e\"\n";
  const Dialog dialog = run_dialog("{Right}{Enter}{Enter}{Enter}", drives, "current_drive = \"E\"\n");
  EXPECT_EQ(dialog.drives[2], "B:");
  EXPECT_EQ(dialog.drives[0], "B:");
}

}  // namespace
}  // namespace setupini_test
