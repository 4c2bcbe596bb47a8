// The real torva binary on fixture machines: what the user sees before a script is compiled.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;

class TorvaCli : public ::testing::Test {
 protected:
  TorvaCli() {
    drive_a_ = dir_.make_dir("a");
    drive_c_ = dir_.make_dir("c");
    profile_ = dir_.write("machine.toml",
                          "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                          "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
  }

  RunResult run(std::vector<std::string> args, std::string keys = "") {
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.args = std::move(args);
    options.env = {{"TORVA_MACHINE", profile_.string()},
                   {"TORVA_CONSOLE_LOG", (dir_ / "console.log").string()},
                   {"TORVA_SCREEN_DUMP", (dir_ / "screen.json").string()},
                   {"TORVA_KEYS", keys},
                   {"TORVA_CLOCK", "instant"}};
    options.cwd = dir_.path();
    return test_support::run_program(options);
  }
  std::string console_log() const { return read_file(dir_ / "console.log"); }

  TempDir dir_;
  std::filesystem::path drive_a_, drive_c_, profile_;
};

// "ＴＯＲＶＡを中止しました。" with CR LF, then the sequence that shows the cursor again.
const std::string kProgramAborted =
    "\x82\x73\x82\x6e\x82\x71\x82\x75\x82\x60\x82\xf0\x92\x86\x8e\x7e\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42"
    "\r\n\x1b[>5l";

TEST_F(TorvaCli, HelpNamesTheScriptKindsOfEveryListOption) {
  const auto result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* kind : {"/A  \"APL\"", "/J  \"JFEP\"", "/M  \"MDEV\"", "/D  \"DDEV\"", "/N  \"NULL\""})
    EXPECT_NE(result.stdout_text.find(kind), std::string::npos) << kind;
}

TEST_F(TorvaCli, RefusedOptionPrintsItsMessageAndTheAbortLine) {
  const auto result = run({"/a"});
  EXPECT_EQ(result.status, 1);
  // "ｵﾌﾟｼｮﾝ /a は使えません。"
  EXPECT_EQ(console_log(),
            "\xb5\xcc\xdf\xbc\xae\xdd /a \x82\xcd\x8e\x67\x82\xa6\x82\xdc\x82\xb9\x82\xf1\x81\x42\r\n" +
                kProgramAborted);
}

TEST_F(TorvaCli, SecondPathIsRefused) {
  const auto result = run({"ONE.SUP", "TWO.SUP"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(console_log(),
            "\x83\x70\x83\x58\x96\xbc\x82\xcd\x95\xa1\x90\x94\x8e\x77\x92\xe8\x82\xc5\x82\xab\x82\xdc\x82\xb9"
            "\x82\xf1"
            "\x81\x42\r\n" +
                kProgramAborted);
}

TEST_F(TorvaCli, MissingDriveIsReportedBeforeTheAbortLine) {
  const auto result = run({"Q:\\SETUP.SUP"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(console_log(),
            "\x8e\x77\x92\xe8\x82\xb5\x82\xbd\x83\x68\x83\x89\x83\x43\x83\x75\x82\xcd\x91\xb6\x8d\xdd\x82\xb5"
            "\x82\xdc"
            "\x82\xb9\x82\xf1\x81\x42\r\n" +
                kProgramAborted);
}

TEST_F(TorvaCli, WrongExtensionIsRefused) {
  dir_.write("a/SETUP.TXT", "x");
  const auto result = run({"setup.txt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(console_log(),
            "\x8a\x67\x92\xa3\x8e\x71\x82\xcc\x8e\x77\x92\xe8\x82\xaa\x8a\xd4\x88\xe1\x82\xc1\x82\xc4\x82\xa2"
            "\x82\xdc"
            "\x82\xb7\x81\x42\r\n" +
                kProgramAborted);
}

TEST_F(TorvaCli, MissingScriptNamesTheFullPathWithTheExtension) {
  const auto result = run({"inst"});
  EXPECT_EQ(result.status, 1);
  // "iｽｸﾘﾌﾟﾄ A:\INST.SUP が見つかりません。"
  EXPECT_EQ(console_log(),
            "i\xbd\xb8\xd8\xcc\xdf\xc4 A:\\INST.SUP \x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc"
            "\x82\xb9\x82\xf1\x81\x42\r\n" +
                kProgramAborted);
}

TEST_F(TorvaCli, ExtensionRuleLooksOnlyAtTheLastComponent) {
  dir_.make_dir("a/V1.0");
  const auto result = run({"a:\\v1.0\\inst"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(console_log().find("A:\\V1.0\\INST.SUP \x82\xaa"), std::string::npos) << console_log();
}

TEST_F(TorvaCli, BadProfileIsAHostError) {
  dir_.write("machine.toml", "[drive.A]\nkind = \"floppy\"\npath = \"a\"\ncolour = 3\n");
  const auto result = run({});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.stderr_text.find("drive.A.colour"), std::string::npos) << result.stderr_text;
  EXPECT_NE(result.stderr_text.find("machine.toml"), std::string::npos) << result.stderr_text;
}

TEST_F(TorvaCli, FinalScreenIsPrintedWhenOutputIsNotATerminal) {
  const auto result = run({"inst"});
  EXPECT_NE(result.stdout_text.find("A:\\INST.SUP"), std::string::npos) << result.stdout_text;
  EXPECT_NE(result.stdout_text.find("が見つかりません。"), std::string::npos) << result.stdout_text;
  const auto dump = read_file(dir_ / "screen.json");
  EXPECT_EQ(dump.rfind("{\"width\":80,\"height\":25,", 0), 0u) << dump;
}

}  // namespace

namespace {

// The default machine, as make run starts it: no profile, A: the current directory. Its B:
// (a floppy drive with no medium) makes C: reachable from the SETUP.INI drive list, which stops
// at the first letter without a drive.
TEST(DefaultMachine, SetupModeListsBothFloppyDrivesAndTheFixedDisk) {
  TempDir dir;
  dir.make_dir("disk");
  test_support::RunOptions options;
  options.program = TORVA_BINARY;
  options.args = {"/S"};
  options.env = {{"TORVA_MACHINE", ""},
                 {"XDG_DATA_HOME", (dir / "data").string()},
                 {"TORVA_KEYS", "{Snap}{CtrlC}"},
                 {"TORVA_CLOCK", "instant"}};
  options.cwd = dir / "disk";
  const auto result = test_support::run_program(options);
  EXPECT_EQ(result.status, 1) << result.stderr_text;
  EXPECT_NE(result.stdout_text.find("フロッピィディスク：A B\n固定ディスク　　　：C\n"), std::string::npos)
      << result.stdout_text;
  EXPECT_NE(result.stdout_text.find("A: B: C:"), std::string::npos) << result.stdout_text;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data/torva/drive-c"));
}

}  // namespace
