// The state file that a child program of this machine layer takes over: a file that lacks an
// item or holds one that is not well formed is refused whole and changes nothing.
#include "platform/machine_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/dos_files.hpp"
#include "platform/key_script.hpp"
#include "platform/machine.hpp"
#include "platform/text_screen.hpp"
#include "support/test_machine.hpp"

namespace platform {
namespace {

using test_support::read_file;
using test_support::TestMachine;

// The lines of a state file with the line of one item replaced (by nothing: removed).
std::string with_item(const std::string& text, const std::string& item, const std::string& replacement) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const bool is_item = line == item || line.starts_with(item + " ");
    if (!is_item)
      out += line + "\n";
    else if (!replacement.empty())
      out += replacement + "\n";
  }
  return out;
}

struct BrokenState {
  const char* label;
  std::function<std::string(const std::string&)> change;
};
void PrintTo(const BrokenState& row, std::ostream* out) { *out << row.label; }

std::function<std::string(const std::string&)> without(const std::string& item) {
  return [item](const std::string& text) { return with_item(text, item, ""); };
}

std::function<std::string(const std::string&)> replaced(const std::string& item, const std::string& line) {
  return [item, line](const std::string& text) { return with_item(text, item, line); };
}

class RefusedState : public testing::TestWithParam<BrokenState> {};

TEST_P(RefusedState, ChangesNothing) {
  TestMachine machine;
  auto& m = machine.machine();
  ASSERT_EQ(m.files().make_directory("C:\\WORK"), DosError::none);
  m.write_console("saved");
  const auto state = machine.dir() / "state";
  m.save_state(state);
  machine.dir().write("state", GetParam().change(read_file(state)));
  ASSERT_NE(read_file(state), "");

  m.write_console("\rkept");
  m.files().select_drive(2);
  ASSERT_EQ(m.files().change_directory("C:\\WORK"), DosError::none);
  EXPECT_FALSE(m.adopt_state(state));
  EXPECT_EQ(m.screen().code_at(0, 0), one_byte_code('k'));
  EXPECT_EQ(m.files().current_drive(), 2);
  EXPECT_EQ(m.files().current_directory(3).value, "WORK");
}

INSTANTIATE_TEST_SUITE_P(
    StateFile, RefusedState,
    testing::Values(BrokenState{"no_header", replaced("torva-machine-state", "torva-machine-state 1")},
                    BrokenState{"no_screen", without("screen")}, BrokenState{"no_chars", without("chars")},
                    BrokenState{"no_attrs", without("attrs")}, BrokenState{"no_keys", without("keys")},
                    BrokenState{"no_console", without("console")},
                    BrokenState{"no_script", without("script")}, BrokenState{"no_typed", without("typed")},
                    BrokenState{"no_pending", without("pending")}, BrokenState{"no_drive", without("drive")},
                    BrokenState{"no_end", without("end")},
                    BrokenState{"line_mode_out_of_range", replaced("screen", "screen 9 1 0 0 1")},
                    BrokenState{"chars_cut", replaced("chars", "chars 0041")},
                    BrokenState{"attrs_not_hexadecimal", replaced("attrs", "attrs XY")},
                    BrokenState{"keys_cut", replaced("keys", "keys 0B")},
                    BrokenState{"console_attribute_out_of_range", replaced("console", "console 256 0 0 0")},
                    BrokenState{"unknown_script_item", replaced("script", "script x")},
                    BrokenState{"script_key_without_bytes", replaced("script", "script k0:21")},
                    BrokenState{"typed_key_cut", replaced("typed", "typed 41:0")},
                    BrokenState{"pending_cut", replaced("pending", "pending 0")},
                    BrokenState{"drive_not_a_number", replaced("drive", "drive C")},
                    BrokenState{"directory_not_hexadecimal", replaced("cwd 2", "cwd 2 0 1 - XYZ")},
                    BrokenState{"unknown_item", replaced("end", "colour 7\nend")}),
    [](const testing::TestParamInfo<BrokenState>& row) { return std::string(row.param.label); });

// A state without drive lines is whole: the drives keep what they have.
TEST(MachineStateFile, DriveLinesMayBeMissing) {
  TestMachine machine;
  auto& m = machine.machine();
  ASSERT_EQ(m.files().make_directory("C:\\WORK"), DosError::none);
  const auto state = machine.dir() / "state";
  m.save_state(state);
  std::string text = read_file(state);
  for (int drive = 0; drive < kDriveCount; ++drive)
    text = with_item(text, "cwd " + std::to_string(drive), "");
  machine.dir().write("state", text);
  ASSERT_EQ(m.files().change_directory("C:\\WORK"), DosError::none);
  EXPECT_TRUE(m.adopt_state(state));
  EXPECT_EQ(m.files().current_directory(3).value, "WORK");
}

// Every item, with contents of every kind, is read back as it was written.
TEST(MachineStateFile, EveryItemComesBackAsWritten) {
  MachineState state;
  state.screen.mode = LineMode::rows20;
  state.screen.function_key_line = false;
  state.screen.cursor = Cursor{3, 4, false};
  for (std::size_t i = 0; i < kPlaneBytes; ++i) {
    state.screen.chars.push_back(static_cast<std::uint8_t>(i * 7));
    state.screen.attrs.push_back(static_cast<std::uint8_t>(i * 13 + 1));
  }
  state.console = ConsoleState{0x41, 2, 3, true};
  state.keys.set(25, KeyAssignments::Entry{'u', 'p'});
  state.keyboard.script = parse_key_script("ab{Snap}{Swap A}{Down}\u3042{Enter}{Protect B}{CtrlC}{Stop}");
  state.keyboard.typed = {{"x", 0, false}, {"\x82\xa0", 1, false}, {"\x03", 0, true}};
  state.keyboard.machine_keys_pending = 2;
  state.keyboard.bell_pending = true;
  state.keyboard.empty_polls = 1;
  state.files.current_drive = 2;
  state.files.drives = {{0, {"DIR", "SUB"}, 1, false, {true, false}},
                        {2, {}, 0, true, {false}},
                        {25, {"\x88\x5C"}, 0, true, {}}};

  std::ostringstream written;
  write_machine_state(written, state);
  std::istringstream in(written.str());
  const auto read = read_machine_state(in);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->screen.mode, state.screen.mode);
  EXPECT_EQ(read->screen.function_key_line, state.screen.function_key_line);
  EXPECT_EQ(read->screen.cursor, state.screen.cursor);
  EXPECT_EQ(read->screen.chars, state.screen.chars);
  EXPECT_EQ(read->screen.attrs, state.screen.attrs);
  EXPECT_EQ(read->console, state.console);
  EXPECT_EQ(read->keyboard, state.keyboard);
  EXPECT_EQ(read->files.current_drive, state.files.current_drive);
  ASSERT_EQ(read->files.drives.size(), state.files.drives.size());
  for (std::size_t i = 0; i < state.files.drives.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& got = read->files.drives[i];
    const auto& want = state.files.drives[i];
    EXPECT_EQ(got.drive, want.drive);
    EXPECT_EQ(got.cwd, want.cwd);
    EXPECT_EQ(got.medium, want.medium);
    EXPECT_EQ(got.inserted, want.inserted);
    EXPECT_EQ(got.protect, want.protect);
  }
  std::ostringstream again;
  write_machine_state(again, *read);
  EXPECT_EQ(again.str(), written.str());
}

// A directory whose name holds a second byte 0x5C (0x95 0x5C) is handed over whole.
TEST(MachineStateFile, ADirectoryNameEndingInByte5CIsHandedOverWhole) {
  TestMachine machine;
  auto& m = machine.machine();
  ASSERT_EQ(m.files().make_directory("C:\\\x95\x5C"), DosError::none);
  ASSERT_EQ(m.files().make_directory("C:\\\x95\x5C\\SUB"), DosError::none);
  ASSERT_EQ(m.files().change_directory("C:\\\x95\x5C\\SUB"), DosError::none);
  const auto state = machine.dir() / "state";
  m.save_state(state);
  ASSERT_EQ(m.files().change_directory("C:\\"), DosError::none);
  ASSERT_TRUE(m.adopt_state(state));
  EXPECT_EQ(m.files().current_directory(3).value, "\x95\x5C\\SUB");
}

}  // namespace
}  // namespace platform
