// The script list of the real binary: listing, choosing, and the key-script interface.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;

class ScriptListRun : public ::testing::Test {
 protected:
  ScriptListRun() {
    dir_.make_dir("a");
    dir_.make_dir("c");
    profile_ = dir_.write("machine.toml",
                          "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                          "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
    dir_.write("a/ONE.SUP", ".title = \"First\"\n.mount = \"APL\"\n");
    dir_.write("a/TWO.SUP", ".title = \"Second\"\n.mount = \"JFEP\"\n");
    dir_.write("a/LOWER.SUP", ".title = \"Lower\"\n.mount = \"apl\"\n");
  }

  RunResult run(std::vector<std::string> args, const std::string& keys, bool from_file = false) {
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.args = std::move(args);
    options.env = {{"TORVA_MACHINE", profile_.string()},
                   {"TORVA_SCREEN_DUMP", (dir_ / "screen.json").string()},
                   {"TORVA_CLOCK", "instant"}};
    if (from_file) {
      dir_.write("keys.txt", keys);
      options.env.push_back({"TORVA_KEYS_FILE", (dir_ / "keys.txt").string()});
    } else {
      options.env.push_back({"TORVA_KEYS", keys});
    }
    options.cwd = dir_ / "a";
    return test_support::run_program(options);
  }
  std::string snapshots() const { return read_file(dir_ / "screen.json"); }

  TempDir dir_;
  std::filesystem::path profile_;
};

TEST_F(ScriptListRun, ListsAdmittedScriptsInNameOrderAndEndsWhenTheKeysRunOut) {
  const auto result = run({}, "{Enter}{Snap}");
  EXPECT_EQ(result.status, 124);
  EXPECT_NE(result.stderr_text.find("key script exhausted"), std::string::npos) << result.stderr_text;
  const auto dump = snapshots();
  const auto one = dump.find("   1. ONE        First");
  const auto two = dump.find("   2. TWO        Second");
  EXPECT_NE(one, std::string::npos) << dump;
  EXPECT_NE(two, std::string::npos) << dump;
  EXPECT_EQ(dump.find("Lower"), std::string::npos) << dump;
}

TEST_F(ScriptListRun, CategoryOptionsFilterTheList) {
  const auto result = run({"/J"}, "{Enter}{Snap}", true);
  EXPECT_EQ(result.status, 124);
  const auto dump = snapshots();
  EXPECT_NE(dump.find("   1. TWO        Second"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("First"), std::string::npos) << dump;
}

TEST_F(ScriptListRun, AMissingDirectoryIsShownUntilTheNextKey) {
  const auto result = run({}, "{BS}{BS}{BS}Q:{Enter}{Snap}x{Snap}");
  EXPECT_EQ(result.status, 124);
  const auto dump = snapshots();
  EXPECT_NE(dump.find("指定したドライブは存在しません。"), std::string::npos) << dump;
}

}  // namespace
