// The machine's drives as disk images, end to end through the real torva: the sample
// installation and a SETUP.INI installation from a floppy image onto the partition of an .hdi
// write what they write on directory drives, entry for entry; a write-protected floppy image, a
// bad sector in a file being copied and a full image fail as directory drives do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/sjis.hpp"
#include "support/image_tools.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::image_state;
using test_support::make_image;
using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;

const fs::path kSampleDisk = fs::path(EXAMPLES_DIR) / "disk";

std::string utf8(std::string_view sjis_text) { return platform::sjis::to_utf8_lossy(sjis_text); }
bool has(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// The entries whose state differs between two drives, for a readable failure.
std::string differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
  std::string text;
  for (const auto& [name, state] : a)
    if (!b.contains(name) || b.at(name) != state) text += "  " + name + "\n";
  for (const auto& [name, state] : b)
    if (!a.contains(name)) text += "  " + name + " (only in the second)\n";
  return text;
}

// The state of a drive without the dates of the entries the run itself made (directories and
// files written now, whose dates are the clock's).
std::map<std::string, std::string> without_dates_of(std::map<std::string, std::string> state,
                                                    const std::vector<std::string>& made_now) {
  for (const auto& name : made_now) {
    auto found = state.find(name);
    if (found == state.end() || found->second.starts_with("dir")) continue;
    // "ATTR DATE TIME BYTES": the date and time go.
    const std::size_t date = found->second.find(' ') + 1;
    const std::size_t bytes = found->second.find(' ', found->second.find(' ', date) + 1) + 1;
    found->second.erase(date, bytes - date);
  }
  return state;
}

class ImageMachine {
 public:
  fs::path profile(const std::string& drives) const { return dir_.write("machine.toml", drives); }
  RunResult torva(const std::string& drives, const std::string& keys, std::vector<std::string> args = {},
                  std::vector<std::pair<std::string, std::string>> more_env = {}) const {
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.args = std::move(args);
    options.env = {{"TORVA_MACHINE", profile(drives).string()},
                   {"TORVA_KEYS", keys},
                   {"TORVA_SCREEN_DUMP", (dir_ / "screen.json").string()},
                   {"TORVA_CONSOLE_LOG", (dir_ / "console.log").string()},
                   {"TORVA_CLOCK", "instant"}};
    options.env.insert(options.env.end(), more_env.begin(), more_env.end());
    options.cwd = dir_.path();
    return test_support::run_program(options);
  }
  std::string console() const { return utf8(read_file(dir_ / "console.log")); }
  std::string snapshots() const { return read_file(dir_ / "screen.json"); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// ---------------------------------------------------------------------------------------
// The sample installation: from a 2HD floppy image of the sample disk onto a fresh 10 MB .hdi,
// and from the sample disk's directory onto a directory. The image is made from that directory
// (dates included), so that both runs copy the same files.

constexpr const char* kSampleKeys = "{Enter}{Enter}{Enter}x";
const std::vector<std::string> kMadeBySample = {"CONFIG.SYS", "TORVA\\TORVA.IV"};

class SampleOnImages : public ::testing::Test {
 protected:
  SampleOnImages() {
    fs::copy(kSampleDisk, m_.dir() / "a", fs::copy_options::recursive);
    make_image(m_.dir() / "a.hdm", "2hd", {m_.dir() / "a/NOTEBOOK.SUP", m_.dir() / "a/NOTEBOOK"});
    m_.dir().make_dir("c");
    m_.dir().write("config/CONFIG.SYS", "BUFFERS=10\r\n");
    fs::copy_file(m_.dir() / "config/CONFIG.SYS", m_.dir() / "c/CONFIG.SYS");
    make_image(m_.dir() / "c.hdi", "10M", {m_.dir() / "config/CONFIG.SYS"});
  }
  using Env = std::vector<std::pair<std::string, std::string>>;
  RunResult on_images(Env env = {}) const {
    return m_.torva(
        "current_drive = \"A\"\n[drive.A]\nkind = \"floppy\"\nimage = \"a.hdm\"\nread_only = true\n"
        "[drive.C]\nkind = \"fixed\"\nimage = \"c.hdi\"\n",
        kSampleKeys, {}, std::move(env));
  }
  RunResult on_directories(Env env = {}) const {
    return m_.torva(
        "current_drive = \"A\"\n[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
        "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n",
        kSampleKeys, {}, std::move(env));
  }

  ImageMachine m_;
};

TEST_F(SampleOnImages, WritesOnTheHardDiskImageWhatItWritesOnADirectory) {
  const RunResult image_run = on_images();
  ASSERT_EQ(image_run.status, 0) << image_run.stderr_text << image_run.stdout_text;
  const RunResult directory_run = on_directories();
  ASSERT_EQ(directory_run.status, 0) << directory_run.stderr_text << directory_run.stdout_text;

  const auto on_image = image_state(m_.dir() / "c.hdi");
  const auto on_directory = test_support::directory_state(m_.dir() / "c");
  EXPECT_EQ(without_dates_of(on_image, kMadeBySample), without_dates_of(on_directory, kMadeBySample))
      << differences(on_image, on_directory);
  EXPECT_TRUE(on_image.contains("NOTEBOOK\\NOTEBOOK.DAT"));
  EXPECT_EQ(test_support::image_file(m_.dir() / "c.hdi", "CONFIG.SYS"), "FILES=20\r\nBUFFERS=10\r\n");
  EXPECT_EQ(test_support::image_file(m_.dir() / "c.hdi", "TORVA\\TORVA.IV"),
            read_file(m_.dir() / "c/TORVA/TORVA.IV"));
  EXPECT_EQ(test_support::fsck_problems(m_.dir() / "c.hdi").value_or(""), "");
}

// The trace of every built-in call is the same on images as on directories: each call of the
// installation (copies, the CONFIG.SYS edit, the record) gets the same result and .error.
TEST_F(SampleOnImages, TracesTheSameCallsAsOnDirectories) {
  const auto traced = [this](bool images) {
    const auto file = m_.dir() / (images ? "image.trace" : "directory.trace");
    const RunResult run = images ? on_images({{"TORVA_TRACE", file.string()}})
                                 : on_directories({{"TORVA_TRACE", file.string()}});
    EXPECT_EQ(run.status, 0) << run.stderr_text;
    return read_file(file);
  };
  const std::string on_image = traced(true);
  EXPECT_NE(on_image.find("copy("), std::string::npos) << on_image;
  EXPECT_EQ(on_image, traced(false));
}

// ---------------------------------------------------------------------------------------
// A SETUP.INI installation (torva /S: target C:, source A: on the drive screen): fcopy and the
// CONFIG.SYS, AUTOEXEC.BAT and condition-file rewrites, on images and on directories.

constexpr std::string_view kDriveScreenKeys = "{Right}{Right}{Enter}{Enter}{Enter}";
struct SetupCase {
  const char* name;
  std::string definition;                                     // A:\SETUP.INI
  std::vector<std::pair<std::string, std::string>> c_files;   // C:'s files before, by host path
  std::string keys;                                           // after the drive screen
  std::string profile;                                        // keys of the machine before its drives
  std::vector<std::string> made_now;                          // C:'s entries written with the clock's date
  std::vector<std::pair<std::string, std::string>> expected;  // C:'s files after, by DOS path
};
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class SetupIniOnImages : public testing::TestWithParam<SetupCase> {};

TEST_P(SetupIniOnImages, WritesOnTheHardDiskImageWhatItWritesOnADirectory) {
  const SetupCase& c = GetParam();
  ImageMachine m;
  m.dir().write("a/APP.EXE", std::string("MZ\x00\x1a\r\n app", 11));
  m.dir().write("a/SETUP.INI", c.definition);
  m.dir().make_dir("b");
  m.dir().make_dir("c");
  std::vector<fs::path> top;
  for (const auto& [name, bytes] : c.c_files) {
    m.dir().write("c/" + name, bytes);
    const fs::path first = m.dir() / "c" / fs::path(name).begin()->string();
    if (std::find(top.begin(), top.end(), first) == top.end()) top.push_back(first);
  }
  make_image(m.dir() / "a.hdm", "2hd", {m.dir() / "a/APP.EXE", m.dir() / "a/SETUP.INI"});
  make_image(m.dir() / "b.hdm", "2hd");
  make_image(m.dir() / "c.hdi", "10M", top);

  const RunResult image_run =
      m.torva("current_drive = \"A\"\n" + c.profile +
                  "[drive.A]\nkind = \"floppy\"\nimage = \"a.hdm\"\n"
                  "read_only = true\n[drive.B]\nkind = \"floppy\"\nimage = \"b.hdm\"\n"
                  "[drive.C]\nkind = \"fixed\"\nimage = \"c.hdi\"\n",
              std::string(kDriveScreenKeys) + c.keys, {"/S"});
  ASSERT_EQ(image_run.status, 0) << m.console();
  const std::string image_console = m.console();
  const RunResult directory_run =
      m.torva("current_drive = \"A\"\n" + c.profile +
                  "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                  "[drive.B]\nkind = \"floppy\"\npath = \"b\"\n[drive.C]\nkind = \"fixed\"\npath = \"c\"\n",
              std::string(kDriveScreenKeys) + c.keys, {"/S"});
  ASSERT_EQ(directory_run.status, 0) << m.console();
  EXPECT_EQ(image_console, m.console());

  const auto on_image = image_state(m.dir() / "c.hdi");
  const auto on_directory = test_support::directory_state(m.dir() / "c");
  EXPECT_EQ(without_dates_of(on_image, c.made_now), without_dates_of(on_directory, c.made_now))
      << differences(on_image, on_directory);
  EXPECT_EQ(test_support::image_file(m.dir() / "c.hdi", "APP.EXE"), read_file(m.dir() / "a/APP.EXE"));
  for (const auto& [name, bytes] : c.expected)
    EXPECT_EQ(test_support::image_file(m.dir() / "c.hdi", name), bytes);
  EXPECT_EQ(test_support::fsck_problems(m.dir() / "c.hdi").value_or(""), "");
}

const std::string kShell =
    "[program]\r\nfilemanager=enabled\r\n[savestate]\r\n  group =\r\n  {\r\n    program =\r\n    {\r\n"
    "        command = EDIT\r\n        title = Editor\r\n    }\r\n  }\r\n";

INSTANTIATE_TEST_SUITE_P(
    Definitions, SetupIniOnImages,
    testing::Values(
        // Create mode (the y at the question): AUTOEXEC.BAT and CONFIG.SYS are written anew.
        SetupCase{
            "CreateMode",
            "rem start\r\ninpky\r\nset auto\r\nfcopy %1 %3\r\nrem auto\r\n%3\r\nPATH C:\\APP\r\n"
            "rem config\r\n%3\r\n%3\\APP.DEV\r\nFILES=30\r\nrem env\r\n%3\\APP.CFG\r\nMODE=1\r\nrem end\r\n",
            {{"CONFIG.SYS", "FILES=20\r\nBUFFERS=10\r\n"}, {"AUTOEXEC.BAT", "PATH C:\\DOS\r\n"}},
            "y",
            "",
            {"CONFIG.SYS", "AUTOEXEC.BAT", "APP.CFG"},
            {{"CONFIG.SYS", "FILES=30\r\n\x1A"}, {"AUTOEXEC.BAT", "PATH C:\\APP\r\n\x1A"}}},
        // Merge mode: CONFIG.SYS raised, the program item in DOSSHELL.INI (DOS 4 on: not in MENU.MNU).
        SetupCase{
            "MergeModeWithTheMenu",
            "rem start\r\nfcopy %1 %3\r\nrem config\r\n%3\r\n%3\\APP.DEV\r\nFILES=30\r\nrem menu\r\n%3\r\n"
            "Accounting^^\r\nC:\\APP.EXE^\r\nBookkeeping\r\nrem end\r\n",
            {{"CONFIG.SYS", "FILES=20\r\nBUFFERS=10\r\n"},
             {"MENU.MNU",
              "MENU HEADER\r\nWordPro\x01"
              "C:\\WP.EXE\r\n\x1A"},
             {"DOS/DOSSHELL.INI", kShell}},
            "",
            "[env]\nDOSDIR = 'C:\\DOS'\n",
            {"CONFIG.SYS", "MENU.MNU", "DOS\\DOSSHELL.INI"},
            {{"CONFIG.SYS", "FILES=30\r\nBUFFERS=10\r\n\x1A"},
             {"DOS\\DOSSHELL.INI",
              "[program]\r\nfilemanager=enabled\r\n[savestate]\r\n  group =\r\n  {\r\n    program =\r\n    "
              "{\r\n"
              "        command = C:\\APP.EXE\r\n        title = Accounting\r\n\r\n        help = "
              "Bookkeeping\r\n"
              "    }\r\n    program =\r\n    {\r\n        command = EDIT\r\n        title = Editor\r\n    "
              "}\r\n"
              "  }\r\n"}}}),
    [](const testing::TestParamInfo<SetupCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------
// Failures of the medium on image drives: the disk-error prompt as on directory drives.

// The declarations every script needs; .mount = "NULL" keeps the epilogue from recording.
const std::string kHead =
    ".title = \"Fault\"\n.sname = \"FAULT\"\n.maker = \"M\"\n.usedir = \"\\\\APP\"\n.mount = \"NULL\"\n";

// A line with the result and the status of the call just made.
std::string report(std::string_view label, std::string_view call) {
  return "%r = " + std::string(call) + ";\n%e = .error;\nprint(\"" + std::string(label) +
         " \" ~ decstr(%r) ~ \" \" ~ decstr(%e) ~ \"\\n\");\n";
}

const std::string kAbortLine = "iｽｸﾘﾌﾟﾄ A:\\INST.SUP を中止しました。";
std::string disk_error(char drive) {
  return "ドライブ " + std::string(1, drive) + ": でエラーが発生しました。  (A)中止 (R)もう一度 ?";
}

struct PromptCase {
  const char* name;
  std::string keys;
  int status;
  bool copied;
  std::size_t prompts = 1;  // snapshots that show the prompt
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class WriteProtectedFloppyImage : public testing::TestWithParam<PromptCase> {};

TEST_P(WriteProtectedFloppyImage, PromptsThenRetriesOrStops) {
  const PromptCase& c = GetParam();
  ImageMachine m;
  m.dir().write("a/APP.DAT", "application");
  m.dir().write("a/INST.SUP", kHead + report("copy", "copy(\"A:\\\\APP.DAT\", \"B:\\\\\")"));
  m.dir().write("b/KEEP.DAT", "kept");
  make_image(m.dir() / "a.hdm", "2hd", {m.dir() / "a/APP.DAT", m.dir() / "a/INST.SUP"});
  make_image(m.dir() / "b.d88", "2hd", {m.dir() / "b/KEEP.DAT"});
  const RunResult result = m.torva(
      "current_drive = \"A\"\n[drive.A]\nkind = \"floppy\"\nimage = \"a.hdm\"\nread_only = true\n"
      "[drive.B]\nkind = \"floppy\"\nimage = \"b.d88\"\nread_only = true\n",
      "{Snap}" + c.keys, {"inst"});
  EXPECT_EQ(result.status, c.status) << result.stdout_text << result.stderr_text;
  EXPECT_TRUE(has(m.snapshots(), disk_error('B')));
  EXPECT_EQ(test_support::image_file(m.dir() / "b.d88", "KEEP.DAT"), "kept");
  if (c.copied) {
    EXPECT_TRUE(has(result.stdout_text, "copy 0 0")) << result.stdout_text;
    EXPECT_EQ(test_support::image_file(m.dir() / "b.d88", "APP.DAT"), "application");
  } else {
    EXPECT_TRUE(has(result.stdout_text, kAbortLine)) << result.stdout_text;
    EXPECT_FALSE(test_support::image_file(m.dir() / "b.d88", "APP.DAT"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WriteProtectedFloppyImage,
    testing::Values(PromptCase{"RetryAfterUnprotecting", "{Unprotect B}r", 0, true},
                    PromptCase{"RetryWhileProtectedAsksAgain", "R{Snap}{Unprotect B}R", 0, true},
                    PromptCase{"Abort", "a", 1, false}),
    [](const testing::TestParamInfo<PromptCase>& row) { return std::string(row.param.name); });

// A bad sector inside a file being copied from a floppy image: the read fails with the
// prompt for A:, a retry meets the same sector and asks again, and abort stops the run
// without leaving a whole copy.
class BadSectorInASourceFile : public testing::TestWithParam<PromptCase> {};

TEST_P(BadSectorInASourceFile, PromptsAgainOnRetryAndAbortStops) {
  const PromptCase& c = GetParam();
  ImageMachine m;
  const std::string big(8000, 'b');
  m.dir().write("a/BIG.DAT", big);
  m.dir().write("a/INST.SUP", kHead + report("copy", "copy(\"A:\\\\BIG.DAT\", \"C:\\\\\")"));
  m.dir().make_dir("c");
  // BIG.DAT goes in first: its clusters are the first of the data area.
  make_image(m.dir() / "a.hdm", "2hd", {m.dir() / "a/BIG.DAT", m.dir() / "a/INST.SUP"});
  std::uint32_t first_data = 0;
  {
    const platform::DiskImage volume(m.dir() / "a.hdm", {});
    first_data = volume.geometry().value().first_data_sector;
  }
  const RunResult result = m.torva(
      "current_drive = \"A\"\n[drive.A]\nkind = \"floppy\"\nimage = \"a.hdm\"\nread_only = true\n"
      "bad_sectors = [" +
          std::to_string(first_data + 2) + "]\n[drive.C]\nkind = \"fixed\"\npath = \"c\"\n",
      "{Snap}" + c.keys, {"inst"});
  EXPECT_EQ(result.status, c.status) << result.stdout_text << result.stderr_text;
  const std::string snaps = m.snapshots();
  EXPECT_TRUE(has(result.stdout_text, kAbortLine)) << result.stdout_text;
  EXPECT_NE(fs::exists(m.dir() / "c/BIG.DAT") ? read_file(m.dir() / "c/BIG.DAT") : "", big);
  // One snapshot at each prompt (and one at the end): a retry that meets the sector again asks
  // again.
  std::size_t prompts = 0;
  for (std::size_t at = snaps.find(disk_error('A')); at != std::string::npos;
       at = snaps.find(disk_error('A'), at + 1))
    ++prompts;
  EXPECT_EQ(prompts, c.prompts);
}

INSTANTIATE_TEST_SUITE_P(Answers, BadSectorInASourceFile,
                         testing::Values(PromptCase{"Abort", "a", 1, false},
                                         PromptCase{"RetryThenAbort", "r{Snap}a", 1, false, 2}),
                         [](const testing::TestParamInfo<PromptCase>& row) {
                           return std::string(row.param.name);
                         });

// A copy onto a floppy image that fills up: the files before the one that does not fit are
// whole, the copy reports the failure, the file after it is not copied, and the volume is
// clean.
TEST(FullImage, TheCopyReportsTheFailureAndTheVolumeStaysClean) {
  ImageMachine m;
  m.dir().write("a/A1.DAT", "first");
  m.dir().write("a/BIG.DAT", std::string(700 * 1024, 'b'));
  m.dir().write("a/Z9.DAT", "last");
  m.dir().write("a/INST.SUP", kHead + report("copy", "copy(\"A:\\\\*.DAT\", \"B:\\\\\")"));
  make_image(m.dir() / "b.hdm", "2dd");
  const RunResult result = m.torva(
      "current_drive = \"A\"\n[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
      "[drive.B]\nkind = \"floppy\"\nimage = \"b.hdm\"\n",
      "", {"inst"});
  EXPECT_EQ(result.status, 0) << result.stdout_text << result.stderr_text;
  EXPECT_TRUE(has(result.stdout_text, "copy -1 1")) << result.stdout_text;
  EXPECT_EQ(test_support::image_file(m.dir() / "b.hdm", "A1.DAT"), "first");
  EXPECT_FALSE(test_support::image_file(m.dir() / "b.hdm", "Z9.DAT"));
  EXPECT_EQ(test_support::fsck_problems(m.dir() / "b.hdm").value_or(""), "");
}

// ---------------------------------------------------------------------------------------
// The built-ins of a script on image drives: what each returns, and the files it leaves, are
// what they are on directory drives.

// Every file built-in once, each result printed; A: holds the sources, C: is written.
const std::string kBuiltinsScript =
    kHead + "mkdir(\"C:\\\\APP\");\n" + report("copy", "copy(\"A:\\\\*.DAT\", \"C:\\\\APP\")") +
    report("append", "append(\"A:\\\\ONE.DAT\", \"C:\\\\APP\\\\TWO.DAT\")") +
    report("rename", "rename(\"C:\\\\APP\\\\TWO.DAT\", \"C:\\\\APP\\\\BOTH.DAT\")") +
    report("chgatr", "chgatr(\"C:\\\\APP\\\\ONE.DAT\", \"+sh\")") +
    report("exist", "exist(\"C:\\\\APP\\\\ONE.DAT\")") + report("isfile", "isfile(\"C:\\\\APP\")") +
    report("isdir", "isdir(\"C:\\\\APP\")") + report("size", "filesize(\"C:\\\\APP\\\\BOTH.DAT\")") +
    "print(\"date \" ~ filedate(\"C:\\\\APP\\\\ONE.DAT\") ~ \" \" ~ filetime(\"C:\\\\APP\\\\ONE.DAT\") ~ "
    "\"\\n\");\n" +
    report("chkdate", "chkdate(\"C:\\\\APP\\\\ONE.DAT\", \"94-04-01\")") +
    report("create", "create(\"C:\\\\APP\\\\NEW.TXT\")") + "addline(\"one\");\naddline(\"two\");\n" +
    report("close", "close()") + report("open", "open(\"C:\\\\APP\\\\NEW.TXT\")") + "delline();\n" +
    "insline(\"eins\");\n" + report("close", "close()") + report("chdrive", "chdrive(3)") +
    report("chdir", "chdir(\"\\\\APP\")") + report("relative", "exist(\"NEW.TXT\")") +
    report("mkdir", "mkdir(\"C:\\\\TMP\")") + report("rmdir", "rmdir(\"C:\\\\TMP\")") +
    report("delete", "delete(\"C:\\\\APP\\\\ONE.DAT\")") + report("gone", "exist(\"C:\\\\APP\\\\ONE.DAT\")") +
    report("missing", "delete(\"C:\\\\APP\\\\NONE.DAT\")") + report("maxdrive", "maxdrive()");
// Entries the run writes now, whose dates are the clock's.
const std::vector<std::string> kMadeByBuiltins = {"APP\\BOTH.DAT", "APP\\NEW.TXT"};

TEST(BuiltinsOnImages, ReturnAndWriteWhatTheyDoOnDirectories) {
  ImageMachine m;
  m.dir().write("a/ONE.DAT", "one\r\n");
  m.dir().write("a/TWO.DAT", "two\r\n");
  m.dir().write("a/INST.SUP", kBuiltinsScript);
  m.dir().make_dir("c");
  make_image(m.dir() / "a.hdm", "2hd",
             {m.dir() / "a/ONE.DAT", m.dir() / "a/TWO.DAT", m.dir() / "a/INST.SUP"});
  make_image(m.dir() / "c.hdi", "10M");

  const RunResult on_images = m.torva(
      "current_drive = \"A\"\n[drive.A]\nkind = \"floppy\"\nimage = \"a.hdm\"\nread_only = true\n"
      "[drive.C]\nkind = \"fixed\"\nimage = \"c.hdi\"\n",
      "", {"inst"});
  ASSERT_EQ(on_images.status, 0) << on_images.stderr_text;
  const RunResult on_directories = m.torva(
      "current_drive = \"A\"\n[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
      "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n",
      "", {"inst"});
  ASSERT_EQ(on_directories.status, 0) << on_directories.stderr_text;
  EXPECT_EQ(on_images.stdout_text, on_directories.stdout_text);
  for (const char* line : {"append 0 0", "rename 0 0", "chgatr 0 0", "exist 1 0", "isdir 1 0", "size 10 0",
                           "create 0 0", "relative 1 0", "gone 0 0", "missing -1 1"})
    EXPECT_TRUE(has(on_images.stdout_text, line)) << line;

  const auto on_image = image_state(m.dir() / "c.hdi");
  const auto on_directory = test_support::directory_state(m.dir() / "c");
  EXPECT_EQ(without_dates_of(on_image, kMadeByBuiltins), without_dates_of(on_directory, kMadeByBuiltins))
      << differences(on_image, on_directory);
  EXPECT_EQ(test_support::image_file(m.dir() / "c.hdi", "APP\\NEW.TXT"), "one\r\ntwo\r\neins\r\n");
  EXPECT_EQ(test_support::fsck_problems(m.dir() / "c.hdi").value_or(""), "");
}

// The disk queries of an image drive answer from its volume: the 10 MB disk's FAT16 partition
// has 10075 clusters of 1024 bytes, and no label.
TEST(BuiltinsOnImages, DiskQueriesAnswerFromTheVolume) {
  ImageMachine m;
  m.dir().write("a/INST.SUP", kHead + report("disksize", "disksize(3)") + report("diskfree", "diskfree(3)") +
                                  report("clstsize", "clstsize(3)") +
                                  "print(\"label [\" ~ volumeid(3) ~ \"]\\n\");\n");
  make_image(m.dir() / "a.hdm", "2hd", {m.dir() / "a/INST.SUP"});
  make_image(m.dir() / "c.hdi", "10M");
  const RunResult result = m.torva(
      "current_drive = \"A\"\n[drive.A]\nkind = \"floppy\"\nimage = \"a.hdm\"\nread_only = true\n"
      "[drive.C]\nkind = \"fixed\"\nimage = \"c.hdi\"\n",
      "", {"inst"});
  ASSERT_EQ(result.status, 0) << result.stderr_text;
  for (const char* line : {"disksize 10075 0", "diskfree 10075 0", "clstsize 1024 0", "label []"})
    EXPECT_TRUE(has(result.stdout_text, line)) << line << "\n" << result.stdout_text;
}

// ---------------------------------------------------------------------------------------
// A program on an image drive: its file has no host path, so it runs from a host copy made
// for the run (a host program itself, a target-machine program through the runner), which is
// gone afterwards.

struct ProgramCase {
  const char* name;
  std::string program;  // the bytes of A:\TOOL.EXE; RECORD stands for the recording script
  std::string exec;     // the profile's [exec] table; RECORD as above
};

std::string with_record(std::string text, const fs::path& record) {
  for (auto at = text.find("RECORD"); at != std::string::npos; at = text.find("RECORD"))
    text.replace(at, 6, record.string());
  return text;
}
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class ProgramOnAnImage : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramOnAnImage, RunsFromAHostCopyOfItsFile) {
  const ProgramCase& c = GetParam();
  ImageMachine m;
  const auto seen = m.dir() / "seen";
  // What ran: the file it was started from, its bytes and its arguments.
  const auto record = m.dir() / "record.sh";
  const std::string program = with_record(c.program, record);
  m.dir().write("record.sh", "printf '%s\\n' \"$1\" > '" + seen.string() + ".path'\ncat \"$1\" > '" +
                                 seen.string() + ".bytes'\nshift\nprintf '%s' \"$*\" > '" + seen.string() +
                                 ".args'\nexit 7\n");
  m.dir().write("a/TOOL.EXE", program);
  m.dir().write("a/INST.SUP", kHead + report("call", "call(\"A:\\\\TOOL.EXE one two\")"));
  make_image(m.dir() / "a.hdm", "2hd", {m.dir() / "a/TOOL.EXE", m.dir() / "a/INST.SUP"});
  const RunResult result =
      m.torva("current_drive = \"A\"\n[drive.A]\nkind = \"floppy\"\nimage = \"a.hdm\"\nread_only = true\n" +
                  with_record(c.exec, record),
              "", {"inst"});
  EXPECT_EQ(result.status, 0) << result.stderr_text;
  EXPECT_TRUE(has(result.stdout_text, "call 7 0")) << result.stdout_text;
  EXPECT_EQ(read_file(fs::path(seen.string() + ".bytes")), program);
  EXPECT_EQ(read_file(fs::path(seen.string() + ".args")), "one two");
  std::string copy = read_file(fs::path(seen.string() + ".path"));
  ASSERT_TRUE(copy.ends_with("\n")) << copy;
  copy.pop_back();
  EXPECT_EQ(fs::path(copy).filename(), "TOOL.EXE");
  EXPECT_FALSE(fs::exists(fs::path(copy).parent_path())) << "the copy stayed: " << copy;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProgramOnAnImage,
    testing::Values(ProgramCase{"HostProgram", "#!/bin/sh\nexec /bin/sh RECORD \"$0\" \"$@\"\n", ""},
                    ProgramCase{"TargetProgramThroughTheRunner", std::string("MZ\x90\0\3\0\0\0", 8) + "code",
                                "[exec]\nrunner = \"/bin/sh RECORD\"\n"}),
    [](const testing::TestParamInfo<ProgramCase>& row) { return std::string(row.param.name); });

}  // namespace
