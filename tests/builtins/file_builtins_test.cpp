// The directory, file-test, date and call built-ins, called as the machine calls them.
#include "builtins/file_builtins.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <variant>
#include <vector>

#include "builtins/handler_call.hpp"
#include "builtins/handlers.hpp"
#include "platform/directory_drive.hpp"
#include "platform/dos_files.hpp"
#include "vm/script_fixture.hpp"

namespace builtins_test {
namespace {

using platform::DosTimestamp;
using test_support::read_file;

using Arg = builtins_test::Argument;
using Result = builtins_test::Answer;

const char* const kProfile =
    "[env]\nPATH = \"C:\\\\BIN;C:\\\\TOOLS\\\\\"\nCOMSPEC = \"C:\\\\BIN\\\\SHELL.EXE\"\n";

class DirectoryBuiltins : public ::testing::Test {
 protected:
  Result call(builtins::Handler handler, std::vector<Arg> args) {
    return builtins_test::call_handler(run.runtime(), run.library(), cells, handler, args);
  }
  platform::Machine& machine() { return run.machine().machine(); }
  platform::DosFiles& files() { return machine().files(); }
  std::filesystem::path host(std::string_view relative) { return run.machine().drive('c') / relative; }
  void write(std::string_view relative, std::string_view bytes) {
    run.machine().dir().write("c/" + std::string(relative), bytes);
  }
  // A host script in drive C: that records its arguments and directory, and exits with code.
  void script(std::string_view relative, int code) {
    write(relative, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record("args").string() + "'\npwd > '" +
                        record("cwd").string() + "'\nexit " + std::to_string(code) + "\n");
    std::filesystem::permissions(host(relative), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  }
  std::filesystem::path record(std::string_view name) { return run.machine().dir() / name; }
  void stamp(std::string_view relative, DosTimestamp stamp) {
    const struct ::timespec t = platform::host_time(stamp);
    const struct ::timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, host(relative).c_str(), times, 0), 0);
  }

  vm_test::ScriptRun run{{.profile_toml = kProfile}};
  vm::Cells cells{run.runtime(), 1, 0};
};

constexpr DosTimestamp kOctober1991{(11 << 9) | (10 << 5) | 8, (13 << 11) | (45 << 5) | 15};
constexpr DosTimestamp kMay2003{(23 << 9) | (5 << 5) | 1, (8 << 11) | (5 << 5)};

TEST_F(DirectoryBuiltins, MakeRemoveAndChangeDirectories) {
  struct Row {
    builtins::Handler handler;
    const char* path;
    int status;
  };
  const Row rows[] = {
      {builtins::handle_mkdir, "C:", builtins::kStatusOperationFailed},  // C:. exists
      {builtins::handle_chdir, "C:", builtins::kStatusOk},
      {builtins::handle_mkdir, "c:\\new", builtins::kStatusOk},
      {builtins::handle_mkdir, "C:\\NEW", builtins::kStatusOperationFailed},
      {builtins::handle_chdir, "C:\\NEW", builtins::kStatusOk},
      {builtins::handle_chdir, "C:\\MISSING", builtins::kStatusOperationFailed},
      {builtins::handle_rmdir, "C:\\NEW", builtins::kStatusOperationFailed},  // the current directory
      {builtins::handle_chdir, "C:\\", builtins::kStatusOk},
      {builtins::handle_rmdir, "C:\\NEW", builtins::kStatusOk},
      {builtins::handle_rmdir, "C:\\NEW", builtins::kStatusOperationFailed},
      {builtins::handle_mkdir, "", builtins::kStatusBadArgument},
      {builtins::handle_chdir, "", builtins::kStatusBadArgument},
  };
  for (const Row& row : rows) {
    const Result r = call(row.handler, {row.path});
    EXPECT_EQ(r.status, row.status) << row.path;
    EXPECT_EQ(r.number, row.status == 0 ? 0 : -1) << row.path;
  }
  // chdir changes the directory of the drive it names, never the current drive.
  EXPECT_EQ(files().current_drive(), 0);
  ASSERT_EQ(call(builtins::handle_mkdir, {"C:\\NEW"}).status, 0);
  ASSERT_EQ(call(builtins::handle_chdir, {"C:\\NEW"}).status, 0);
  EXPECT_EQ(call(builtins::handle_chdir, {"C:"}).status, 0);
  EXPECT_EQ(files().current_directory(3).value, "NEW");
  EXPECT_EQ(files().current_drive(), 0);
}

TEST_F(DirectoryBuiltins, Chdrive) {
  struct Row {
    std::int32_t drive;
    int status;
    std::int32_t result;
  };
  const Row rows[] = {{0, 0, 1},
                      {3, 0, 3},
                      {0, 0, 3},
                      {4, builtins::kStatusOperationFailed, -1},
                      {27, builtins::kStatusBadArgument, -1},
                      {-1, builtins::kStatusBadArgument, -1},
                      {1, 0, 1}};
  for (const Row& row : rows) {
    const Result r = call(builtins::handle_chdrive, {row.drive});
    EXPECT_EQ(r.status, row.status) << row.drive;
    EXPECT_EQ(r.number, row.result) << row.drive;
  }
  EXPECT_EQ(files().current_drive(), 0);
}

TEST_F(DirectoryBuiltins, FileAndDirectoryTestsNeverSetTheStatus) {
  write("DIR/FILE.TXT", "x");
  struct Row {
    const char* path;
    std::int32_t exist, isfile, isdir;
  };
  const Row rows[] = {
      {"", 0, 0, 0},
      {"C:\\DIR\\FILE.TXT", 1, 1, 0},
      {"c:\\dir", 1, 0, 1},
      {"C:", 1, 0, 1},
      {"C:\\DIR\\*.*", 0, 0, 0},
      {"C:\\NONE.TXT", 0, 0, 0},
      {"Q:\\X", 0, 0, 0},
      // A device is in every directory that exists, and only there: DIR\NUL tells whether
      // DIR is a directory.
      {"C:\\DIR\\NUL", 1, 1, 0},
      {"c:\\dir\\nul.txt", 1, 1, 0},
      {"C:\\NUL", 1, 1, 0},
      {"C:\\NONE\\NUL", 0, 0, 0},
      {"C:\\DIR\\FILE.TXT\\NUL", 0, 0, 0},
      {"C:\\DIR\\NONE\\CON", 0, 0, 0},
  };
  for (const Row& row : rows) {
    cells.status() = 0;
    const Result exist = call(builtins::handle_exist, {row.path});
    const Result isfile = call(builtins::handle_isfile, {row.path});
    const Result isdir = call(builtins::handle_isdir, {row.path});
    EXPECT_EQ(exist.number, row.exist) << row.path;
    EXPECT_EQ(isfile.number, row.isfile) << row.path;
    EXPECT_EQ(isdir.number, row.isdir) << row.path;
    EXPECT_EQ(exist.status | isfile.status | isdir.status, 0) << row.path;
  }
}

// DOS cuts a name part to 8 bytes and an extension to 3, so the long names find the short.
TEST_F(DirectoryBuiltins, OverLongNamesAreCutAsDosCutsThem) {
  write("GAMEDATA/HIGHSCOR.DAT", "12345");
  struct Row {
    const char* path;
    std::int32_t exist, isfile, isdir, filesize;
  };
  const Row rows[] = {
      {"C:\\GAMEDATA\\HIGHSCOR.DAT", 1, 1, 0, 5},
      {"C:\\GAMEDATA\\HIGHSCORE.DAT", 1, 1, 0, 5},
      {"C:\\GAMEDATA\\HIGHSCORES.DATA", 1, 1, 0, 5},
      {"C:\\GAMEDATABASE\\HIGHSCORE.DAT", 1, 1, 0, 5},
      {"C:\\GAMEDATABASE", 1, 0, 1, 0},
      {"C:\\GAMEDATA\\HIGHSCO+E.DAT", 0, 0, 0, -1},
      {"C:\\GAMEDATA\\HIGHSCORE+.DAT", 0, 0, 0, -1},
      {"C:\\GAMEDATA\\HIGHSCORE.DA+", 0, 0, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(call(builtins::handle_exist, {row.path}).number, row.exist);
    EXPECT_EQ(call(builtins::handle_isfile, {row.path}).number, row.isfile);
    EXPECT_EQ(call(builtins::handle_isdir, {row.path}).number, row.isdir);
    EXPECT_EQ(call(builtins::handle_filesize, {row.path}).number, row.filesize);
  }
}

// A host file of 4 GiB or more is not there for DOS: filesize fails as for a missing file
// instead of giving a cut size.
TEST_F(DirectoryBuiltins, FilesOfFourGibibytesOrMoreAreNotThere) {
  write("BIG.DAT", "");
  if (::truncate(host("BIG.DAT").c_str(), off_t{5} << 30) != 0)
    GTEST_SKIP() << "the temp file system refuses sparse files of 5 GiB";
  EXPECT_EQ(call(builtins::handle_exist, {"C:\\BIG.DAT"}).number, 0);
  EXPECT_EQ(call(builtins::handle_isfile, {"C:\\BIG.DAT"}).number, 0);
  const Result size = call(builtins::handle_filesize, {"C:\\BIG.DAT"});
  EXPECT_EQ(size.number, -1);
  EXPECT_EQ(size.status, builtins::kStatusOperationFailed);
  EXPECT_EQ(call(builtins::handle_filedate, {"C:\\BIG.DAT"}).status, builtins::kStatusOperationFailed);
}

TEST_F(DirectoryBuiltins, FileDateTimeAndSize) {
  write("OLD.TXT", std::string(70000, 'x'));
  stamp("OLD.TXT", kOctober1991);
  Result r = call(builtins::handle_filedate, {"C:\\OLD.TXT"});
  EXPECT_TRUE(r.is_text);
  EXPECT_EQ(r.text, "91-10-08");
  EXPECT_EQ(call(builtins::handle_filetime, {"c:\\old.txt"}).text, "13:45:30");
  EXPECT_EQ(call(builtins::handle_filesize, {"C:\\OLD.TXT"}).number, 70000);
  write("NEW.TXT", "");
  stamp("NEW.TXT", kMay2003);
  EXPECT_EQ(call(builtins::handle_filedate, {"C:\\NEW.TXT"}).text, "03-05-01");
  EXPECT_EQ(call(builtins::handle_filetime, {"C:\\NEW.TXT"}).text, "08:05:00");
  EXPECT_EQ(call(builtins::handle_filesize, {"C:\\NEW.TXT"}).number, 0);
  // A bare drive is its current directory, which has a date too.
  r = call(builtins::handle_filedate, {"C:"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text.size(), 8u);

  struct Row {
    builtins::Handler handler;
    const char* path;
    int status;
  };
  const Row failures[] = {
      {builtins::handle_filedate, "C:\\MISSING.TXT", builtins::kStatusOperationFailed},
      {builtins::handle_filetime, "C:\\*.TXT", builtins::kStatusOperationFailed},
      {builtins::handle_filedate, "", builtins::kStatusBadArgument},
      {builtins::handle_filetime, "", builtins::kStatusBadArgument},
  };
  for (const Row& row : failures) {
    r = call(row.handler, {row.path});
    EXPECT_EQ(r.status, row.status) << row.path;
    EXPECT_TRUE(r.is_text) << row.path;
    EXPECT_EQ(r.text, "") << row.path;
  }
  r = call(builtins::handle_filesize, {"C:\\MISSING.TXT"});
  EXPECT_EQ(r.status, builtins::kStatusOperationFailed);
  EXPECT_EQ(r.number, -1);
}

TEST_F(DirectoryBuiltins, Chkdate) {
  write("OLD.TXT", "x");
  stamp("OLD.TXT", kOctober1991);
  write("NEW.TXT", "x");
  stamp("NEW.TXT", kMay2003);
  struct Row {
    const char* path;
    const char* date;
    std::int32_t result;
    int status;
  };
  const Row rows[] = {
      {"C:\\OLD.TXT", "91-10-08", 0, 0},
      {"C:\\OLD.TXT", "91-10-07", 1, 0},   // the file is later
      {"C:\\OLD.TXT", "91-10-09", -1, 0},  // the file is earlier
      {"C:\\OLD.TXT", "05-01-01", -1, 0},  // 05 is 2005
      {"C:\\NEW.TXT", "03-05-01", 0, 0},
      {"C:\\NEW.TXT", "99-12-31", 1, 0},  // 99 is 1999
      {"C:\\NEW.TXT", "80-01-01", 1, 0},
      {"C:\\OLD.TXT", "91-1-8", -1, builtins::kStatusBadArgument},
      {"C:\\OLD.TXT", "91-13-01", -1, builtins::kStatusBadArgument},
      {"C:\\OLD.TXT", "91-00-01", -1, builtins::kStatusBadArgument},
      {"C:\\OLD.TXT", "91-10-32", -1, builtins::kStatusBadArgument},
      {"C:\\OLD.TXT", "91-10-00", -1, builtins::kStatusBadArgument},
      {"C:\\OLD.TXT", "9a-10-08", -1, builtins::kStatusBadArgument},
      {"C:\\OLD.TXT", "91-10", -1, builtins::kStatusBadArgument},
      {"C:\\OLD.TXT", "", -1, builtins::kStatusBadArgument},
      {"C:\\OLD.TXT", "91-10-08-01", -1, builtins::kStatusBadArgument},
      {"C:\\OLD.TXT", "-91-10-08", -1, builtins::kStatusBadArgument},
      {"C:\\MISSING.TXT", "91-10-08", -1, builtins::kStatusOperationFailed},
      {"", "91-10-08", -1, builtins::kStatusBadArgument},
  };
  for (const Row& row : rows) {
    const Result r = call(builtins::handle_chkdate, {row.path, row.date});
    EXPECT_EQ(r.number, row.result) << row.path << " " << row.date;
    EXPECT_EQ(r.status, row.status) << row.path << " " << row.date;
  }
}

TEST(CommandLine, WordsSplitAtBlanksAndTabsUpToTheWordTable) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(builtins::split_command_line("  A:\\X.EXE \t /a   b\t"), (Words{"A:\\X.EXE", "/a", "b"}));
  EXPECT_EQ(builtins::split_command_line("\x82\x40\x82\xa0 x"), (Words{"\x82\x40\x82\xa0", "x"}));
  EXPECT_FALSE(builtins::split_command_line(""));
  EXPECT_FALSE(builtins::split_command_line(" \t "));
  std::string line;
  for (std::size_t i = 0; i + 1 < builtins::kWordTableEntries; ++i) line += "w ";
  EXPECT_EQ(builtins::split_command_line(line)->size(), builtins::kWordTableEntries - 1);
  EXPECT_FALSE(builtins::split_command_line(line + "w"));
}

TEST_F(DirectoryBuiltins, ProgramsAreFoundInExtensionOrderThenAlongPath) {
  for (const char* name : {"BIN/TOOL.EXE", "BIN/TOOL.BAT", "BIN/ONLY.BAT", "TOOLS/TOOL.COM", "TOOLS/LAST.EXE",
                           "WORK/HERE.EXE", "BIN/DIR.COM/KEEP"})
    write(name, "x");
  files().select_drive(2);
  ASSERT_EQ(files().change_directory("\\WORK"), platform::DosError::none);
  struct Row {
    const char* name;
    const char* found;  // "" for none
  };
  const Row rows[] = {
      {"TOOL", "C:\\BIN\\TOOL.EXE"},      // .EXE before .BAT; C:\BIN comes first on PATH
      {"tool.bat", "C:\\BIN\\tool.bat"},  // an extension is taken as written
      {"ONLY", "C:\\BIN\\ONLY.BAT"},
      {"LAST", "C:\\TOOLS\\LAST.EXE"},
      {"HERE", "HERE.EXE"},  // the current directory first
      {"C:\\TOOLS\\TOOL", "C:\\TOOLS\\TOOL.COM"},
      {"C:\\WORK\\LAST", ""},  // a directory was written: only there
      {"DIR", ""},             // a directory is not a program
      {"NUL", ""},             // nor is a device, found in every directory
      {"C:\\BIN\\PRN.EXE", ""},
      {"NOTHING", ""},
  };
  for (const Row& row : rows) {
    const auto found = builtins::find_program(machine(), row.name);
    EXPECT_EQ(found.value_or(""), row.found) << row.name;
  }
}

TEST_F(DirectoryBuiltins, CallRunsTheProgramAndReturnsItsReturnWord) {
  script("BIN/TOOL.EXE", 7);
  files().select_drive(2);
  ASSERT_EQ(files().make_directory("\\WORK"), platform::DosError::none);
  ASSERT_EQ(files().change_directory("\\WORK"), platform::DosError::none);
  const Result r = call(builtins::handle_call, {"  TOOL  /x\t y "});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.number, 7);
  EXPECT_EQ(read_file(record("args")), "/x|y|");
  const std::string cwd = read_file(record("cwd"));
  EXPECT_EQ(std::filesystem::canonical(cwd.substr(0, cwd.size() - 1)),
            std::filesystem::canonical(host("WORK")));
  // The program's own key assignments are in force again afterwards.
  std::array<std::uint8_t, 16> up{};
  machine().read_key_assignment(25, up);
  EXPECT_EQ(up[0], 0x0B);
  std::array<std::uint8_t, 16> left{};
  machine().read_key_assignment(26, left);
  EXPECT_EQ(left[0], 0x13);
}

TEST_F(DirectoryBuiltins, CallRefusesWhatItCannotRun) {
  script("BIN/TOOL.EXE", 0);
  write("BIN/TEXT.EXE", "just text");
  const std::string arg62(62, 'a');
  std::string words63;
  for (int i = 0; i < 63; ++i) words63 += " w";
  struct Row {
    const char* name;
    std::string line;
    int status;
  };
  const Row rows[] = {
      {"empty", "", builtins::kStatusBadArgument},
      {"blank", " \t ", builtins::kStatusBadArgument},
      {"tail of 126", "TOOL " + arg62 + " " + arg62 + "a", builtins::kStatusBadArgument},
      {"64 words", "TOOL" + words63, builtins::kStatusBadArgument},
      {"not found", "NOTHING", builtins::kStatusOperationFailed},
      {"not a program", "TEXT", builtins::kStatusOperationFailed},
  };
  for (const Row& row : rows) {
    std::filesystem::remove(record("args"));
    const Result r = call(builtins::handle_call, {row.line});
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.number, -1) << row.name;
    EXPECT_FALSE(std::filesystem::exists(record("args"))) << row.name;
  }
  // A tail of exactly 125 characters runs.
  EXPECT_EQ(call(builtins::handle_call, {"TOOL " + arg62 + " " + arg62}).status, 0);
  EXPECT_EQ(read_file(record("args")), arg62 + "|" + arg62 + "|");
}

TEST_F(DirectoryBuiltins, BatchFilesRunThroughComspec) {
  script("BIN/SHELL.EXE", 3);
  write("BIN/JOB.BAT", "echo hi\r\n");
  const Result r = call(builtins::handle_call, {"JOB one"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.number, 3);
  EXPECT_EQ(read_file(record("args")), "/c|C:\\BIN\\JOB.BAT|one|");
}

}  // namespace
}  // namespace builtins_test
