#include "platform/profile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace platform {
namespace {

using test_support::TempDir;

MachineProfile parse(const TempDir& dir, const std::string& text) {
  return parse_profile(text, dir / "machine.toml", dir.path());
}

TEST(Profile, ReadsEveryKey) {
  TempDir dir;
  dir.make_dir("disk1");
  dir.write("src.hdm", "");
  dir.write("dst.hdm", "");
  const auto p = parse(dir, R"(
dos_version = 330
memory_kb = 384
high_resolution = true
cpu = "V30"
crt_mode = 17
current_drive = "b"
function_key_line = false
program = "A:\\TORVA.EXE"
[env]
PATH = "A:\\"
COMSPEC = "A:\\COMMAND.COM"
[exec]
runner = "/usr/bin/true"
[drive.A]
kind = "floppy-640k"
unit = 2
path = "disk1"
label = "INSTALL1"
read_only = true
free_kb = 1200
[drive.B]
kind = "floppy"
media = ["src.hdm", "dst.hdm"]
bad_sectors = [15, 100]
partition = 16
[[dos_edition]]
version = 330
io_sys_size = 4294967295
io_sys_date = 2107-12-31
io_sys_time = 23:59:58
msdos_sys_size = 0
msdos_sys_date = 0x166F
msdos_sys_time = 65535
[[dos_edition]]
version = 65535
io_sys_size = 1
io_sys_date = 1980-01-01
io_sys_time = 00:00:00
msdos_sys_size = 2
msdos_sys_date = 0
msdos_sys_time = 0
)");
  EXPECT_EQ(p.dos_version, 330);
  EXPECT_EQ(p.memory_kb, 384);
  EXPECT_TRUE(p.high_resolution);
  EXPECT_EQ(p.cpu, CpuClass::v30);
  EXPECT_EQ(p.crt_mode, 17);
  EXPECT_EQ(p.current_drive, 'B');
  EXPECT_FALSE(p.function_key_line);
  EXPECT_EQ(p.program, "A:\\TORVA.EXE");
  EXPECT_EQ(p.env.at("COMSPEC"), "A:\\COMMAND.COM");
  EXPECT_EQ(p.exec_runner, "/usr/bin/true");
  const auto& a = p.drives.at('A');
  EXPECT_EQ(a.kind, DriveKind::floppy_640k);
  EXPECT_EQ(a.unit, 2);
  EXPECT_EQ(*a.path, std::filesystem::canonical(dir / "disk1"));
  EXPECT_EQ(a.label, "INSTALL1");
  EXPECT_TRUE(a.read_only);
  EXPECT_EQ(a.free_kb, 1200u);
  const auto& b = p.drives.at('B');
  ASSERT_EQ(b.media.size(), 2u);
  EXPECT_EQ(b.bad_sectors, (std::vector<std::uint32_t>{15, 100}));
  EXPECT_EQ(b.partition, 16u);
  EXPECT_EQ(a.partition, 1u);  // the first DOS partition unless named
  ASSERT_EQ(p.dos_editions.size(), 2u);
  const auto& first = p.dos_editions[0];
  EXPECT_EQ(first.version_code, 330);
  // 2107-12-31 23:59:58: every bit of both words set that a date and a time can set.
  EXPECT_EQ(first.io_sys, (SystemFileStamp{0xFFFFFFFF, 127 << 9 | 12 << 5 | 31, 23 << 11 | 59 << 5 | 29}));
  EXPECT_EQ(first.msdos_sys, (SystemFileStamp{0, 0x166F, 0xFFFF}));
  const auto& second = p.dos_editions[1];
  EXPECT_EQ(second.version_code, 65535);
  EXPECT_EQ(second.io_sys, (SystemFileStamp{1, 1 << 5 | 1, 0}));
  EXPECT_EQ(second.msdos_sys, (SystemFileStamp{2, 0, 0}));
}

// A DOS edition row with every key, one of them changed, left out (no value) or added.
std::string edition_row(const std::string& changed_key = "", const std::string& changed_value = "") {
  const std::pair<const char*, const char*> keys[] = {
      {"version", "500"},           {"io_sys_size", "40000"},    {"io_sys_date", "1993-04-01"},
      {"io_sys_time", "05:00:00"},  {"msdos_sys_size", "30000"}, {"msdos_sys_date", "0x1A81"},
      {"msdos_sys_time", "0x2800"},
  };
  std::string row = "[[dos_edition]]\n";
  bool known = false;
  for (const auto& [key, value] : keys) {
    known = known || key == changed_key;
    if (key == changed_key && changed_value.empty()) continue;
    row += std::string(key) + " = " + (key == changed_key ? changed_value : value) + "\n";
  }
  if (!known && !changed_key.empty()) row += changed_key + " = " + changed_value + "\n";
  return row;
}

TEST(Profile, DosEditionRowsAreCheckedValueByValue) {
  struct Row {
    const char* name;
    std::string text;
    const char* key;
    const char* reason_part;
  };
  const std::string two_rows = edition_row() + edition_row("io_sys_time", "05:00:01");
  const Row rows[] = {
      {"NotAnArrayOfTables", "dos_edition = 5\n", "dos_edition", "array of tables"},
      {"ArrayOfNumbers", "dos_edition = [1, 2]\n", "dos_edition", "array of tables"},
      {"UnknownKey", edition_row("colour", "1"), "dos_edition[0].colour", "not a key"},
      {"MissingKey", edition_row("msdos_sys_time"), "dos_edition[0].msdos_sys_time", "missing"},
      {"VersionAsText", edition_row("version", "\"5.00\""), "dos_edition[0].version", "integer"},
      {"VersionAboveAWord", edition_row("version", "65536"), "dos_edition[0].version", "between 0 and 65535"},
      {"NegativeSize", edition_row("io_sys_size", "-1"), "dos_edition[0].io_sys_size",
       "between 0 and 4294967295"},
      {"SizeAbove32Bits", edition_row("msdos_sys_size", "4294967296"), "dos_edition[0].msdos_sys_size",
       "between 0 and 4294967295"},
      {"DateWordAboveAWord", edition_row("io_sys_date", "65536"), "dos_edition[0].io_sys_date", "between"},
      {"DateAsQuotedText", edition_row("io_sys_date", "\"1993-04-01\""), "dos_edition[0].io_sys_date",
       "without quotes"},
      {"DateWithATime", edition_row("io_sys_date", "1993-04-01T05:00:00"), "dos_edition[0].io_sys_date",
       "date"},
      {"DateBefore1980", edition_row("msdos_sys_date", "1979-12-31"), "dos_edition[0].msdos_sys_date",
       "1980"},
      {"DateAfter2107", edition_row("msdos_sys_date", "2108-01-01"), "dos_edition[0].msdos_sys_date", "2107"},
      {"TimeAsADate", edition_row("io_sys_time", "1993-04-01"), "dos_edition[0].io_sys_time", "time"},
      {"TimeWordBelowZero", edition_row("io_sys_time", "-2"), "dos_edition[0].io_sys_time", "between"},
      {"OddSecondInTheSecondRow", two_rows, "dos_edition[1].io_sys_time", "even"},
      {"FractionOfASecond", edition_row("msdos_sys_time", "05:00:00.5"), "dos_edition[0].msdos_sys_time",
       "whole"},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      parse(dir, row.text + "[drive.A]\npath = \".\"\n");
      ADD_FAILURE() << "accepted: " << row.text;
    } catch (const ProfileError& e) {
      EXPECT_EQ(e.key(), row.key) << e.what();
      EXPECT_NE(e.reason().find(row.reason_part), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("machine.toml"), std::string::npos) << e.what();
    }
  }
}

TEST(Profile, DosEditionTableHoldsAtMost32Rows) {
  TempDir dir;
  std::string rows;
  for (std::size_t i = 0; i < kDosEditionRowsMax; ++i) rows += edition_row("version", std::to_string(i));
  const auto full = parse(dir, "[drive.A]\npath = \".\"\n" + rows);
  ASSERT_EQ(full.dos_editions.size(), kDosEditionRowsMax);
  EXPECT_EQ(full.dos_editions.back().version_code, kDosEditionRowsMax - 1);
  EXPECT_TRUE(parse(dir, "dos_edition = []\n[drive.A]\npath = \".\"\n").dos_editions.empty());
  try {
    parse(dir, "[drive.A]\npath = \".\"\n" + rows + edition_row());
    ADD_FAILURE() << "33 rows accepted";
  } catch (const ProfileError& e) {
    EXPECT_EQ(e.key(), "dos_edition");
    EXPECT_NE(e.reason().find("33 rows"), std::string::npos) << e.what();
    EXPECT_NE(e.reason().find("32"), std::string::npos) << e.what();
  }
}

TEST(Profile, BadProfilesNameTheKeyAndTheReason) {
  struct Row {
    const char* text;
    const char* key;
    const char* reason_part;
  };
  const Row rows[] = {
      {"colour = 1\n[drive.A]\npath = \".\"\n", "colour", "not a key"},
      {"memory_kb = \"640\"\n[drive.A]\npath = \".\"\n", "memory_kb", "integer"},
      {"memory_kb = 700\n[drive.A]\npath = \".\"\n", "memory_kb", "multiple of 128"},
      {"memory_kb = 896\n[drive.A]\npath = \".\"\n", "memory_kb", "between"},
      {"cpu = \"Z80\"\n[drive.A]\npath = \".\"\n", "cpu", "one of"},
      {"[drive.A]\npath = \"nowhere\"\n", "drive.A.path", "does not exist"},
      {"[drive.A]\nkind = \"tape\"\npath = \".\"\n", "drive.A.kind", "one of"},
      {"[drive.A]\npath = \".\"\nread_only = 1\n", "drive.A.read_only", "true or false"},
      {"[drive.A]\npath = \".\"\nlabel = \"TWELVE CHARS\"\n", "drive.A.label", "11"},
      // Six full-width characters are twelve bytes on the machine.
      {"[drive.A]\npath = \".\"\nlabel = \"日本語ラベル\"\n", "drive.A.label", "11"},
      {"[drive.A]\npath = \".\"\nlabel = \"DISK\u00E9\"\n", "drive.A.label", "Shift-JIS"},
      {"[drive.A]\nkind = \"fixed\"\n", "drive.A", "one of path, image or media"},
      {"[drive.AB]\npath = \".\"\n", "drive.AB", "drive letter"},
      {"current_drive = \"C\"\n[drive.A]\npath = \".\"\n", "current_drive", "does not have"},
      {"dos_version = 500\n", "drive", "at least one drive"},
      {"[drive.A]\npath = \".\"\n[drive.B]\npath = \".\"\nkind = \"fixed\"\nmedia = [\".\"]\n", "drive.B",
       "only one"},
      {"[drive.A]\nkind = \"fixed\"\nmedia = []\n", "drive.A.media", "removable"},
      {"[drive.A]\nmedia = \"a.hdm\"\n", "drive.A.media", "array"},
      {"[drive.C]\nkind = \"fixed\"\nimage = \"c.hdi\"\npartition = 0\n", "drive.C.partition",
       "between 1 and 16"},
      {"[drive.C]\nkind = \"fixed\"\nimage = \"c.hdi\"\npartition = 17\n", "drive.C.partition",
       "between 1 and 16"},
      {"[drive.C]\nkind = \"fixed\"\npath = \".\"\npartition = 2\n", "drive.C.partition",
       "only for an image drive"},
      // An image keeps to the free space of its own FAT, so a free_kb for it would do nothing.
      {"[drive.A]\nkind = \"fixed\"\nimage = \"c.hdi\"\nfree_kb = 10\n", "drive.A.free_kb", "host directory"},
      {"[drive.A]\nmedia = [\"a.hdm\"]\nfree_kb = 10\n", "drive.A.free_kb", "host directory"},
      {"[drive.A]\nmedia = []\nfree_kb = 10\n", "drive.A.free_kb", "host directory"},
      {"dos_version = \n", "line 1", ""},
  };
  TempDir dir;
  dir.write("c.hdi", "");
  dir.write("a.hdm", "");
  for (const auto& row : rows) {
    try {
      parse(dir, row.text);
      ADD_FAILURE() << "accepted: " << row.text;
    } catch (const ProfileError& e) {
      EXPECT_EQ(e.key(), row.key) << row.text;
      EXPECT_NE(e.reason().find(row.reason_part), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("machine.toml"), std::string::npos) << e.what();
    }
  }
}

// The label is what DOS shows, so it is kept in Shift-JIS and its limit counts those bytes.
TEST(Profile, LabelIsKeptInShiftJis) {
  TempDir dir;
  const struct {
    const char* utf8;
    const char* sjis;
  } rows[] = {
      {"INSTALL1", "INSTALL1"},
      {"ﾃｽﾄ", "\xC3\xBD\xC4"},                                     // nine bytes of UTF-8
      {"日本語ラベ", "\x93\xFA\x96\x7B\x8C\xEA\x83\x89\x83\x78"},  // fifteen bytes of UTF-8
  };
  for (const auto& row : rows) {
    const auto p = parse(dir, std::string("[drive.A]\npath = \".\"\nlabel = \"") + row.utf8 + "\"\n");
    EXPECT_EQ(p.drives.at('A').label, row.sjis) << row.utf8;
  }
}

TEST(Profile, DefaultMachineHasTheWriteProtectedCurrentDirectoryAndDriveC) {
  TempDir dir;
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  const auto p = default_profile();
  if (old)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");

  EXPECT_EQ(p.dos_version, 500);
  EXPECT_EQ(p.memory_kb, 640);
  EXPECT_EQ(p.cpu, CpuClass::i80386);
  EXPECT_EQ(p.current_drive, 'A');
  EXPECT_EQ(p.env.at("PATH"), "A:\\;C:\\");
  const auto& a = p.drives.at('A');
  EXPECT_EQ(a.kind, DriveKind::floppy);
  EXPECT_TRUE(a.read_only);
  EXPECT_EQ(*a.path, std::filesystem::current_path());
  const auto& c = p.drives.at('C');
  EXPECT_EQ(c.kind, DriveKind::fixed);
  EXPECT_FALSE(c.read_only);
  EXPECT_EQ(*c.path, dir / "torva" / "drive-c");
  EXPECT_TRUE(std::filesystem::is_directory(*c.path));
  // Letters without a gap: B: is a floppy drive with nothing in it.
  const auto& b = p.drives.at('B');
  EXPECT_EQ(b.kind, DriveKind::floppy);
  EXPECT_FALSE(b.path || b.image);
  EXPECT_TRUE(b.media.empty());
}

TEST(Profile, AnEmptyMediaListIsAFloppyDriveWithNoMedium) {
  TempDir dir;
  const auto p = parse(dir, "[drive.A]\npath = \".\"\n[drive.B]\nkind = \"floppy-640k\"\nmedia = []\n");
  const auto& b = p.drives.at('B');
  EXPECT_FALSE(b.path || b.image);
  EXPECT_TRUE(b.media.empty());
}

// A directory among a drive's media is a disk whose free space free_kb sets.
TEST(Profile, FreeSpaceIsTakenForMediaWithADirectory) {
  TempDir dir;
  dir.make_dir("disk1");
  dir.write("disk2.hdm", "");
  const auto p = parse(dir, "[drive.A]\nmedia = [\"disk1\", \"disk2.hdm\"]\nfree_kb = 10\n");
  EXPECT_EQ(p.drives.at('A').free_kb, 10u);
}

}  // namespace
}  // namespace platform
