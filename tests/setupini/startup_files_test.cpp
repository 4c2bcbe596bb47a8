// The auto, config and env sections: the files they write, merge mode's raised settings, and
// their failures, which never leave a file cut short.
#include "setupini/startup_files.hpp"

#include <gtest/gtest.h>

#include "platform/dos_files.hpp"
#include "setup_fixture.hpp"

namespace setupini_test {
namespace {

const std::string kCreateMode = "set auto";  // after "inpky" answered with y

// A definition file that switches to create mode first when create is set.
std::vector<std::string> definition(bool create, const std::vector<std::string>& sections) {
  std::vector<std::string> lines = {"rem start"};
  if (create) {
    lines.push_back("inpky");
    lines.push_back(kCreateMode);
  }
  lines.insert(lines.end(), sections.begin(), sections.end());
  lines.push_back("rem end");
  return lines;
}

std::string run_lines(SetupMachine& m, const std::vector<std::string>& lines) {
  std::string file;
  for (const auto& line : lines) file += sjis(line) + "\r\n";
  m.write('A', "SETUP.INI", file);
  return m.run_file();
}

TEST(AutoSection, CreateModeWritesTheLinesAndReplacesTheOldFile) {
  SetupMachine m({.keys = "y"});
  m.write('C', "AUTOEXEC.BAT", "OLD\r\n\x1A");
  const std::string console = run_lines(
      m,
      definition(true, {"rem auto", "%3 ; the target", "  PATH C:\\APP ; a comment, as any \";\" starts one",
                        "", "; note", "\tSET APP=漢字", "rem env", "%3\\APP.ENV", "x"}));
  EXPECT_EQ(console, "y" + std::string(kCleanEnd));
  EXPECT_EQ(m.read('C', "AUTOEXEC.BAT"), "PATH C:\\APP \r\n\r\n\r\n" + sjis("SET APP=漢字") + "\r\n\x1A");
  EXPECT_FALSE(m.exists('C', "AUTOEXEC.$$$"));
}

TEST(AutoSection, MergeModeLeavesAutoexecAlone) {
  SetupMachine m;
  m.write('C', "AUTOEXEC.BAT", "OLD\r\n");
  EXPECT_EQ(run_lines(m, definition(false, {"rem auto", "%3", "PATH X", "rem env", "C:\\A.ENV", "x"})),
            std::string(kCleanEnd));
  EXPECT_EQ(m.read('C', "AUTOEXEC.BAT"), "OLD\r\n");

  SetupMachine empty;
  EXPECT_EQ(run_lines(empty, definition(false, {"rem auto", "rem exit"})), line_failure(3, kSyntaxTail));
}

TEST(AutoSection, ASectionWithoutLinesIsRefusedBeforeTheOldFileIsTouched) {
  SetupMachine m({.keys = "y"});
  m.write('C', "AUTOEXEC.BAT", "OLD\r\n");
  EXPECT_EQ(run_lines(m, definition(true, {"rem auto", "%3", "rem exit"})),
            "y" + line_failure(6, kSyntaxTail));
  EXPECT_EQ(m.read('C', "AUTOEXEC.BAT"), "OLD\r\n");

  SetupMachine bad_drive({.keys = "y"});
  EXPECT_EQ(run_lines(bad_drive, definition(true, {"rem auto", "C:\\", "x"})),
            "y" + line_failure(5, kSyntaxTail));
}

TEST(EnvSection, WritesTheConditionFileInBothModes) {
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create);
    SetupMachine m({.keys = "y"});
    m.write('C', "APP/KEEP.TXT", "");
    EXPECT_EQ(run_lines(m, definition(create, {"rem env", "%3\\app\\App.Cfg ; the condition file", "MODE=1",
                                               "  ", "WORK=%3\\TMP"})),
              (create ? "y" : "") + std::string(kCleanEnd));
    EXPECT_EQ(m.read('C', "APP/APP.CFG"), "MODE=1\r\n\r\nWORK=%3\\TMP\r\n\x1A");
  }
  struct Case {
    std::vector<std::string> section;
    int line;
  };
  const Case bad[] = {
      {{"rem env", "rem end"}, 3}, {{"rem env", "A B", "x"}, 3}, {{"rem env", "C:\\A.CFG"}, 4}};
  for (const auto& c : bad) {
    SetupMachine m;
    std::vector<std::string> lines = {"rem start"};
    lines.insert(lines.end(), c.section.begin(), c.section.end());
    if (lines.back() != "rem end") lines.push_back("rem end");
    EXPECT_EQ(run_lines(m, lines), line_failure(c.line, kSyntaxTail)) << c.section[1];
  }
}

TEST(EnvSection, AConditionFileThatCannotBeCreated) {
  SetupMachine m;
  EXPECT_EQ(run_lines(m, definition(false, {"rem env", "C:\\NODIR\\APP.CFG", "x"})),
            failure("動作条件ファイルが作成できません"));
}

TEST(ConfigSection, CreateModeWritesEveryLineVerbatim) {
  SetupMachine again({.keys = "y"});
  again.write('C', "CONFIG.SYS", "FILES=99\r\n");
  EXPECT_EQ(run_lines(again, definition(true, {"rem config", "c:", "%3\\APP.DEV", "FILES=20 ; at least",
                                               "  DEVICE=C:\\APP\\APP.SYS /X", "buffers 20"})),
            "y" + std::string(kCleanEnd));
  EXPECT_EQ(again.read('C', "CONFIG.SYS"), "FILES=20 \r\nDEVICE=C:\\APP\\APP.SYS /X\r\nbuffers 20\r\n\x1A");
  EXPECT_FALSE(again.exists('C', "APP.DEV"));
}

struct MergeRun {
  std::string console;
  std::string config;
  std::string device;
};

// Merge mode with an old CONFIG.SYS (nullptr: none) and the section's lines after its two
// heading lines.
MergeRun merge(const char* old_config, const std::vector<std::string>& settings) {
  SetupMachine m;
  if (old_config) m.write('C', "CONFIG.SYS", old_config);
  std::vector<std::string> section = {"rem config", "%3", "%3\\APP.DEV"};
  section.insert(section.end(), settings.begin(), settings.end());
  MergeRun run;
  run.console = run_lines(m, definition(false, section));
  run.config = m.exists('C', "CONFIG.SYS") ? m.read('C', "CONFIG.SYS") : "(none)";
  run.device = m.exists('C', "APP.DEV") ? m.read('C', "APP.DEV") : "(none)";
  EXPECT_FALSE(m.exists('C', "CONFIG.$$$"));
  return run;
}

struct MergeCase {
  const char* name;
  const char* old_config;
  std::vector<std::string> settings;
  const char* expected;
};

TEST(ConfigSection, MergeModeRaisesTheSettings) {
  const MergeCase cases[] = {
      {"raised in place, a larger old value kept",
       "FILES=20\r\nBUFFERS=30\r\n",
       {"files=30", "buffers=20"},
       "FILES=30\r\nBUFFERS=30\r\n\x1A"},
      {"fcbs both raised", "FCBS=4,0\r\n", {"fcbs=16,8"}, "FCBS=16,8\r\n\x1A"},
      {"fcbs one raised", "FCBS=20,0\r\n", {"fcbs = 16 , 8"}, "FCBS=20,8\r\n\x1A"},
      {"lastdrive later letter", "LASTDRIVE=E\r\n", {"lastdrive=k"}, "LASTDRIVE=k\r\n\x1A"},
      {"lastdrive earlier letter", "LASTDRIVE=E\r\n", {"lastdrive=C"}, "LASTDRIVE=E\r\n\x1A"},
      {"missing settings appended in order",
       "DEVICE=A.SYS\r\n",
       {"lastdrive=Z", "files=30 ; note", "buffers = 08", "fcbs=4,2"},
       "DEVICE=A.SYS\r\nBUFFERS=08\r\nFCBS=4,2\r\nFILES=30\r\nLASTDRIVE=Z\r\n\x1A"},
      {"rem lines go, device lines stay",
       "rem old\r\nREM Another\r\nDEVICE=X.SYS\r\nBREAK=ON\r\n",
       {"files=10"},
       "DEVICE=X.SYS\r\nBREAK=ON\r\nFILES=10\r\n\x1A"},
      {"the later of two requests counts", "FILES=20\r\n", {"files=40", "files=25"}, "FILES=25\r\n\x1A"},
      {"no old file", nullptr, {"buffers=20", "device=c:\\x.sys"}, "BUFFERS=20\r\n\x1A"},
      {"unrequested odd lines copied",
       "BUFFERS=100\r\nFCBS=4\r\nFILES=20,0\r\n",
       {"lastdrive=e"},
       "BUFFERS=100\r\nFCBS=4\r\nFILES=20,0\r\nLASTDRIVE=e\r\n\x1A"},
      {"old last line without a line end", "FILES=20", {"buffers=20"}, "FILES=20\r\nBUFFERS=20\r\n\x1A"},
      {"old Ctrl-Z ends the old text", "FILES=20\r\n\x1Agarbage", {"files=20"}, "FILES=20\r\n\x1A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MergeRun run = merge(c.old_config, c.settings);
    EXPECT_EQ(run.console, std::string(kCleanEnd));
    EXPECT_EQ(run.config, c.expected);
  }
}

TEST(ConfigSection, MergeModeWritesTheDeviceLinesToTheDeviceFile) {
  const MergeRun run = merge("DEVICE=OLD.SYS\r\n", {"   device=C:\\APP\\ONE.SYS /A ; first", "files=30",
                                                    "DEVICE C:\\APP\\TWO.SYS", "devicehigh=X.SYS"});
  EXPECT_EQ(run.config, "DEVICE=OLD.SYS\r\nFILES=30\r\n\x1A");
  EXPECT_EQ(run.device, "device=C:\\APP\\ONE.SYS /A \r\nDEVICE C:\\APP\\TWO.SYS\r\n\x1A");

  const MergeRun none = merge(nullptr, {"files=30"});
  EXPECT_EQ(none.device, "\x1A");
}

TEST(ConfigSection, MergeModeFailuresLeaveTheOldConfigSys) {
  const std::string grammar = failure("ＣＯＮＦＩＧ．ＳＹＳに文法誤りがあります");
  std::string hundred_lines, too_many_lines;
  for (int i = 0; i < 100; ++i) hundred_lines += "DEVICE=X.SYS\r\n";
  too_many_lines = hundred_lines + "DEVICE=X.SYS\r\n";
  // Bytes after a Ctrl-Z count for the size but are never read.
  std::string at_limit = "FILES=20\r\n\x1A";
  at_limit += std::string(setupini::kMaxConfigBytes - at_limit.size(), 'x');
  std::string long_line = "REM " + std::string(252, 'x') + "\r\n";
  const struct {
    const char* name;
    std::string old_config;
    std::vector<std::string> settings;
    std::string expected_console;
  } cases[] = {
      {"old value of three digits", "BUFFERS=100\r\n", {"buffers=20"}, grammar},
      {"old buffers pair", "BUFFERS=20,0\r\n", {"buffers=20"}, grammar},
      {"old fcbs without its pair", "FCBS=4\r\n", {"fcbs=4,0"}, grammar},
      {"old lastdrive word", "LASTDRIVE=EE\r\n", {"lastdrive=F"}, grammar},
      {"100 lines", hundred_lines, {"files=20"}, std::string(kCleanEnd)},
      {"101 lines", too_many_lines, {"files=20"}, failure("ＣＯＮＦＩＧ．ＳＹＳの形式が不正です")},
      {"25601 bytes", at_limit, {"files=20"}, std::string(kCleanEnd)},
      {"25602 bytes", at_limit + "x", {"files=20"}, failure("ＣＯＮＦＩＧ．ＳＹＳが大きすぎます")},
      {"a line of 256 characters", long_line, {"files=20"}, failure("ＣＯＮＦＩＧ．ＳＹＳの形式が不正です")},
      {"setting without a value", "FILES=20\r\n", {"buffers 20"}, line_failure(5, kSyntaxTail)},
      {"lastdrive of two letters",
       "FILES=20\r\n",
       {"files=20", "lastdrive=KK"},
       line_failure(6, kSyntaxTail)},
      {"buffers of three digits", "FILES=20\r\n", {"buffers=100"}, line_failure(5, kSyntaxTail)},
      {"fcbs of one number", "FILES=20\r\n", {"fcbs=4"}, line_failure(5, kSyntaxTail)},
      {"text after the value", "FILES=20\r\n", {"files=30 40"}, line_failure(5, kSyntaxTail)},
      {"no settings at all", "FILES=20\r\n", {}, line_failure(5, kSyntaxTail)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MergeRun run = merge(c.old_config.c_str(), c.settings);
    EXPECT_EQ(run.console, c.expected_console);
    if (c.expected_console != kCleanEnd) {
      EXPECT_EQ(run.config, c.old_config);
    }
  }
}

TEST(ConfigSection, AWriteThatFailsPartWayKeepsTheOldFile) {
  SetupOptions options;
  options.drives += "free_kb = 0\n";
  SetupMachine m(options);
  m.write('C', "CONFIG.SYS", "FILES=20\r\n");
  EXPECT_EQ(run_lines(m, definition(false, {"rem config", "%3", "%3\\APP.DEV", "files=30"})),
            failure("ＣＯＮＦＩＧ．ＳＹＳの書込みができません"));
  EXPECT_EQ(m.read('C', "CONFIG.SYS"), "FILES=20\r\n");
  EXPECT_FALSE(m.exists('C', "CONFIG.$$$"));
}

TEST(ConfigSection, AReadOnlyConfigSysCannotBeReplaced) {
  SetupMachine m;
  m.write('C', "CONFIG.SYS", "FILES=20\r\n");
  ASSERT_EQ(m.machine().files().set_attributes("C:\\CONFIG.SYS", platform::dos_attribute::read_only),
            platform::DosError::none);
  EXPECT_EQ(run_lines(m, definition(false, {"rem config", "%3", "%3\\APP.DEV", "files=30"})),
            failure("ＣＯＮＦＩＧ．ＳＹＳが作成できません"));
  EXPECT_EQ(m.read('C', "CONFIG.SYS"), "FILES=20\r\n");
  EXPECT_FALSE(m.exists('C', "CONFIG.$$$"));
}

}  // namespace
}  // namespace setupini_test
