// The real torva binary running children through `call`: diskdup and torva itself, which go on
// on the same machine (screen, console, drives, key script), a host shell script, and a
// program that is not there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/installer_file.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;

const char* const k2hdOptions = "-S 1024 -s 1 -R 1 -f 2 -r 192 -M 0xFE -g 2/8";

// The declarations every script needs; NULL: the epilogue records nothing.
const std::string kDeclarations = ".maker = \"Child tests\"\n.usedir = \"\\\\CHILD\"\n.mount = \"NULL\"\n";

// One screen snapshot line of the dump.
struct Snapshot {
  std::string json;
  // The strings of the array named key ("text" or "attr"); the rows these tests write hold
  // no quotes or backslashes.
  std::vector<std::string> rows(std::string_view key) const {
    std::vector<std::string> found;
    std::size_t at = json.find("\"" + std::string(key) + "\":[");
    if (at == std::string::npos) return found;
    at = json.find('[', at) + 1;
    while (at < json.size() && json[at] == '"') {
      const std::size_t end = json.find('"', at + 1);
      found.push_back(json.substr(at + 1, end - at - 1));
      at = end + 1;
      if (at < json.size() && json[at] == ',') ++at;
    }
    return found;
  }
  bool shows(std::string_view text) const { return json.find(text) != std::string::npos; }
  // Whether the texts appear in this order.
  bool shows_in_order(const std::vector<std::string>& texts) const {
    std::size_t at = 0;
    for (const auto& text : texts) {
      at = json.find(text, at);
      if (at == std::string::npos) return false;
      at += text.size();
    }
    return true;
  }
};

// Drive A: holds the scripts and the programs, and is on the PATH.
constexpr const char* kDriveA = "[env]\nPATH = \"A:\\\\\"\n[drive.A]\nkind = \"fixed\"\npath = \"a\"\n";

class ChildMachine : public ::testing::Test {
 protected:
  ChildMachine() {
    drive_a_ = dir_.make_dir("a");
    dir_.write("machine.toml", kDriveA);
  }

  void shell(const std::string& command) {
    ASSERT_EQ(
        std::system(
            ("cd " + dir_.path().string() + " && MTOOLS_NO_VFAT=1 " + command + " >/dev/null 2>&1").c_str()),
        0)
        << command;
  }
  // A source disk with files on B: and an empty disk of the same format on C:.
  void make_disks(bool bad_source_sector) {
    dir_.write("machine.toml", std::string(kDriveA) + "[drive.B]\nkind = \"floppy\"\nimage = \"src.hdm\"\n" +
                                   (bad_source_sector ? "bad_sectors = [15]\n" : "") +
                                   "[drive.C]\nkind = \"floppy\"\nimage = \"dst.hdm\"\n");
    for (const char* name : {"src.hdm", "dst.hdm"})
      shell("rm -f " + std::string(name) + " && mkfs.fat -C -a -F 12 " + k2hdOptions + " --invariant " +
            name + " 1232");
    dir_.write("README.TXT", "read me\r\n");
    dir_.write("DATA.BIN", std::string(50000, 'd'));
    shell("mcopy -i src.hdm README.TXT DATA.BIN ::/");
  }
  // A host program placed in drive A:'s root under a DOS name (a copy: a link that leaves the
  // drive is not followed).
  void install_program(const std::string& host_binary, const std::string& dos_name) {
    std::filesystem::copy_file(host_binary, drive_a_ / dos_name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void script(const std::string& name, const std::string& body) {
    dir_.write("a/" + name, kDeclarations + body);
  }

  RunResult run(const std::string& script_name, const std::string& keys) {
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.args = {script_name};
    options.env = {{"TORVA_MACHINE", (dir_ / "machine.toml").string()},
                   {"TORVA_CONSOLE_LOG", (dir_ / "console.log").string()},
                   {"TORVA_SCREEN_DUMP", (dir_ / "screen.json").string()},
                   {"TORVA_KEYS", keys},
                   {"TORVA_CLOCK", "instant"}};
    options.cwd = drive_a_;
    return test_support::run_program(options);
  }
  std::vector<Snapshot> snapshots() const {
    std::vector<Snapshot> lines;
    const std::string dump = read_file(dir_ / "screen.json");
    std::size_t start = 0;
    while (start < dump.size()) {
      const std::size_t end = dump.find('\n', start);
      lines.push_back({dump.substr(start, end - start)});
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  TempDir dir_;
  std::filesystem::path drive_a_;
};

// The parent takes a key before the call and one after it: with the script handed over, the
// keys between are diskdup's, in order.
const std::string kCallsDiskdup = R"(cls();
print("parent key=" ~ decstr(getkey()) ~ "\n");
%r = call("DISKDUP B: C:");
%e = .error;
print("return=" ~ decstr(%r) ~ " error=" ~ decstr(%e) ~ "\n");
print("next key=" ~ decstr(getkey()) ~ "\n");
getkey();
print("parent done\n");
)";

struct DiskdupCase {
  const char* name;
  bool bad_source_sector;
  const char* diskdup_keys;  // what diskdup's prompts take
  int return_word;
  const char* diskdup_says;  // the last thing diskdup shows
};

void PrintTo(const DiskdupCase& c, std::ostream* out) { *out << c.name; }

class DiskdupChild : public ChildMachine, public ::testing::WithParamInterface<DiskdupCase> {
 protected:
  void SetUp() override {
    if (std::string(DISKDUP_BINARY).empty()) GTEST_SKIP() << "diskdup is not built";
  }
};

TEST_P(DiskdupChild, ContinuesOnTheSameScreenAndKeyScript) {
  const DiskdupCase& c = GetParam();
  make_disks(c.bad_source_sector);
  install_program(DISKDUP_BINARY, "DISKDUP.EXE");
  script("COPY.SUP", kCallsDiskdup);

  // p for the parent, diskdup's keys, Q after the call, then a snapshot and a last key.
  const auto result = run("COPY.SUP", std::string("p") + c.diskdup_keys + "Q{Snap}Z");
  ASSERT_EQ(result.status, 0) << result.stderr_text << result.stdout_text;
  if (c.return_word == 0) {
    EXPECT_EQ(read_file(dir_ / "src.hdm"), read_file(dir_ / "dst.hdm"));
  }

  const auto shots = snapshots();
  // The {Snap}, then the outermost program's final screen; diskdup adds none of its own.
  ASSERT_EQ(shots.size(), 2u) << read_file(dir_ / "screen.json");
  const std::string returned = "return=" + std::to_string(c.return_word) + " error=0";
  EXPECT_TRUE(shots[0].shows_in_order(
      {"parent key=112", "diskdup Version 1.00", c.diskdup_says, returned, "next key=81"}))
      << shots[0].json;
  EXPECT_FALSE(shots[0].shows("parent done"));
  EXPECT_TRUE(shots[1].shows_in_order(
      {"diskdup Version 1.00", c.diskdup_says, returned, "next key=81", "parent done"}))
      << shots[1].json;
  EXPECT_NE(result.stdout_text.find("parent done"), std::string::npos) << result.stdout_text;

  // Both programs wrote to the one console log, in order.
  const std::string log = read_file(dir_ / "console.log");
  const std::size_t version = log.find("diskdup Version 1.00");
  ASSERT_NE(version, std::string::npos);
  EXPECT_LT(log.find("parent key=112"), version);
  EXPECT_GT(log.find("return="), version);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DiskdupChild,
    // The cursor key produces what the user's assignments say while diskdup runs.
    ::testing::Values(DiskdupCase{"Copies", false, "{Up}n", 0, "コピーを終了しました"},
                      // "[ドライブ B: セクタ 15 読込み中] データエラーです." answered a (stop).
                      DiskdupCase{"StopsAtABadSector", true, "xan", 4, "a ... 中止します"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// torva calling torva: the child goes on with the parent's console (attribute, saved cursor, a
// pending wrap) and key script, and the parent goes on with what the child left.
TEST_F(ChildMachine, TorvaChildHandsTheConsoleAndKeysBack) {
  install_program(TORVA_BINARY, "TORVA.EXE");
  script("PARENT.SUP", R"(cls();
locate(0, 2);
print("\x1b[s");
locate(0, 4);
print("parent key=" ~ decstr(getkey()) ~ "\n");
%r = call("A:\TORVA.EXE CHILD.SUP");
print("W");
print("\x1b[u");
print("U");
getkey();
)");
  // The child sees the parent's saved cursor and leaves its own, leaves a row filled to its
  // last column (a wrap pending) and the reverse attribute.
  script("CHILD.SUP", R"(print("\x1b[u");
print("S");
locate(0, 6);
print("child key=" ~ decstr(getkey()));
locate(0, 10);
print("\x1b[s");
locate(0, 8);
print("01234567890123456789012345678901234567890123456789012345678901234567890123456789");
print("\x1b[7m");
)");

  const auto result = run("PARENT.SUP", "pcz");
  ASSERT_EQ(result.status, 0) << result.stderr_text << result.stdout_text;
  const auto shots = snapshots();
  // The final screen only: the child adds no snapshot at its end.
  ASSERT_EQ(shots.size(), 1u) << read_file(dir_ / "screen.json");
  const auto text = shots[0].rows("text");
  const auto attrs = shots[0].rows("attr");
  ASSERT_EQ(text.size(), 25u) << shots[0].json;
  ASSERT_EQ(attrs.size(), 25u) << shots[0].json;
  // locate rows count from 1.
  EXPECT_EQ(text[1], "S");  // at the cursor the parent saved
  EXPECT_EQ(text[3], "parent key=112");
  EXPECT_EQ(text[5], "child key=99");
  EXPECT_EQ(text[7], "01234567890123456789012345678901234567890123456789012345678901234567890123456789");
  EXPECT_EQ(text[8], "W");                   // after the wrap the child left pending
  EXPECT_EQ(text[9], "U") << shots[0].json;  // at the cursor the child saved
  // W and U in the attribute the child left (reverse, 0xE5), the cells after them untouched.
  for (const int row : {8, 9}) EXPECT_EQ(attrs[static_cast<std::size_t>(row)].substr(0, 4), "E5E1") << row;
  EXPECT_EQ(attrs[1].substr(0, 4), "E1E1");
}

// The installer's own file, copied by a script as an installation copies it and called under
// the copy's name, starts torva as a child on the same machine.
TEST_F(ChildMachine, CopyOfTheInstallersOwnFileRunsTorva) {
  dir_.make_dir("a/TOOLS");
  const std::string start =
      "\x7f"
      "start()";  // the installer's own file
  script("PARENT.SUP", "print(\"own=\" ~ " + start + R"( ~ "\n");
%c = copy()" + start + R"(, "A:\\TOOLS\\SETUP.EXE");
%r = call("A:\\TOOLS\\SETUP.EXE CHILD.SUP");
%e = .error;
print("copied=" ~ decstr(%c) ~ " return=" ~ decstr(%r) ~ " error=" ~ decstr(%e) ~ "\n");
)");
  script("CHILD.SUP", R"(print("child key=" ~ decstr(getkey()) ~ "\n");
exit(3);
)");

  const auto result = run("PARENT.SUP", "k");
  ASSERT_EQ(result.status, 0) << result.stderr_text << result.stdout_text;
  const auto own = platform::installer_file().bytes;
  ASSERT_EQ(std::filesystem::file_size(drive_a_ / "TOOLS/SETUP.EXE"), own.size());
  EXPECT_EQ(read_file(drive_a_ / "TOOLS/SETUP.EXE"), std::string(own.begin(), own.end()));
  // The child took the key from the parent's script and ended with its own exit code.
  const std::string& out = result.stdout_text;
  EXPECT_NE(out.find("own=A:\\TORVA.EXE"), std::string::npos) << out;
  const std::size_t child = out.find("child key=107");
  ASSERT_NE(child, std::string::npos) << out;
  EXPECT_NE(out.find("copied=0 return=3 error=0", child), std::string::npos) << out;
}

// A host program as a child: its exit status is the return word; its arguments are the words
// of the command line.
TEST_F(ChildMachine, HostScriptReturnsItsExitStatus) {
  dir_.write("a/RC.SH", "#!/bin/sh\necho \"$@\" > ARGS.TXT\nexit 7\n");
  std::filesystem::permissions(drive_a_ / "RC.SH", std::filesystem::perms::owner_all);
  script("HOST.SUP", R"(%r = call("RC.SH one  two");
%e = .error;
print("return=" ~ decstr(%r) ~ " error=" ~ decstr(%e) ~ "\n");
)");
  const auto result = run("HOST.SUP", "");
  ASSERT_EQ(result.status, 0) << result.stderr_text << result.stdout_text;
  EXPECT_NE(result.stdout_text.find("return=7 error=0"), std::string::npos) << result.stdout_text;
  EXPECT_EQ(read_file(drive_a_ / "ARGS.TXT"), "one two\n");
}

TEST_F(ChildMachine, MissingProgramFailsTheCall) {
  script("MISSING.SUP", R"(%r = call("NOSUCH ARG");
%e = .error;
print("return=" ~ decstr(%r) ~ " error=" ~ decstr(%e) ~ "\n");
)");
  const auto result = run("MISSING.SUP", "");
  ASSERT_EQ(result.status, 0) << result.stderr_text << result.stdout_text;
  EXPECT_NE(result.stdout_text.find("return=-1 error=1"), std::string::npos) << result.stdout_text;
}

}  // namespace
