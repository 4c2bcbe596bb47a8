// The state file that a child program of this machine layer takes over: a file that lacks an
// item or holds one that is not well formed is refused whole and changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/dos_files.hpp"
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
    if (!is_item) out += line + "\n";
    else if (!replacement.empty()) out += replacement + "\n";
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
                    BrokenState{"no_console", without("console")}, BrokenState{"no_script", without("script")},
                    BrokenState{"no_typed", without("typed")}, BrokenState{"no_pending", without("pending")},
                    BrokenState{"no_drive", without("drive")}, BrokenState{"no_end", without("end")},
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
  for (int drive = 0; drive < kDriveCount; ++drive) text = with_item(text, "cwd " + std::to_string(drive), "");
  machine.dir().write("state", text);
  ASSERT_EQ(m.files().change_directory("C:\\WORK"), DosError::none);
  EXPECT_TRUE(m.adopt_state(state));
  EXPECT_EQ(m.files().current_directory(3).value, "WORK");
}

}  // namespace
}  // namespace platform
