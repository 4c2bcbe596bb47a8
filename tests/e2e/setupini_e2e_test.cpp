// torva /S end to end: the drive screen answered by key scripts on machines with floppy,
// fixed, RAM and optical drives, then the definition file run against the chosen drives:
// the files it writes on the target, and a failing line named by its number.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/sjis.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;

std::string sjis(std::string_view utf8) { return platform::sjis::from_utf8(utf8).value(); }

// Rows of text and of attributes from each snapshot line; the JSON strings hold no escapes
// other than \" and \\ on these screens.
struct Snapshot {
  std::vector<std::string> text;
  std::vector<std::string> attr;
  std::string cursor;  // "x,y,visible"
};

std::vector<std::string> strings_of(const std::string& line, const std::string& key) {
  std::vector<std::string> out;
  std::size_t at = line.find("\"" + key + "\":[") + key.size() + 4;
  while (line[at] == '"') {
    std::string s;
    for (++at; line[at] != '"'; ++at) {
      if (line[at] == '\\') ++at;
      s += line[at];
    }
    out.push_back(s);
    at += line[at + 1] == ',' ? 2 : 1;
  }
  return out;
}

std::vector<Snapshot> parse_dump(const std::string& dump) {
  std::vector<Snapshot> out;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    const auto cursor = line.find("\"cursor\":{") + 10;
    std::string c = line.substr(cursor, line.find('}', cursor) - cursor);
    for (const char* name : {"\"x\":", "\"y\":", "\"visible\":"})
      c.erase(c.find(name), std::string(name).size());
    out.push_back({strings_of(line, "text"), strings_of(line, "attr"), c});
  }
  return out;
}

// An attribute row: cells [from, to) in attr, the rest normal.
std::string attr_row(int from = 0, int to = 0, const char* attr = "E5") {
  std::string row;
  for (int x = 0; x < 80; ++x) row += x >= from && x < to ? attr : "E1";
  return row;
}

struct DriveMachine {
  const char* name;
  std::string drives;  // after drive A:, the application disk
  std::string keys;    // the drive screen's answers, ending at the yes/no question
  char target;
  std::vector<std::string> class_rows;  // rows 17 on: the classes' label lines
  bool optical_wording;
};

void PrintTo(const DriveMachine& c, std::ostream* os) { *os << c.name; }

class SetupRun : public ::testing::TestWithParam<DriveMachine> {
 protected:
  void SetUp() override {
    for (const char* d : {"a", "b", "c", "d", "e"}) dir_.make_dir(d);
    dir_.write("a/APP.EXE", std::string("MZ\x00\x1a\r\n app", 11));
  }
  std::string profile(const DriveMachine& m) const {
    return "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n" + m.drives;
  }
  RunResult run(const std::string& profile_text, const std::string& keys) {
    const auto profile_file = dir_.write("machine.toml", profile_text);
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.args = {"/S"};
    options.env = {{"TORVA_MACHINE", profile_file.string()},
                   {"TORVA_SCREEN_DUMP", (dir_ / "screen.json").string()},
                   {"TORVA_KEYS", keys},
                   {"TORVA_CLOCK", "instant"}};
    options.cwd = dir_ / "a";
    return test_support::run_program(options);
  }
  std::vector<Snapshot> snapshots() const { return parse_dump(read_file(dir_ / "screen.json")); }
  std::filesystem::path on(char drive, const std::string& name) const {
    return dir_ / (std::string(1, static_cast<char>(drive | 0x20)) + "/" + name);
  }

  TempDir dir_;
};

const std::string kFloppyB = "[drive.B]\nkind = \"floppy\"\npath = \"b\"\n";
const std::string kFixedC = "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n";
const std::string kRamD = "[drive.D]\nkind = \"ram\"\npath = \"d\"\n";
const std::string kOpticalE = "[drive.E]\nkind = \"optical\"\npath = \"e\"\n";

TEST_P(SetupRun, DriveScreenThenTheFilesOnTheTarget) {
  const DriveMachine& m = GetParam();
  const std::string target(1, m.target);
  dir_.make_dir(std::string(1, static_cast<char>(m.target | 0x20)) + "/APP");
  dir_.write("a/SETUP.INI",
             sjis("rem start\r\necho %1 から %3 へ\r\nfcopy %1 %3\r\nrem env\r\n%3\\APP\\APP.CFG\r\n"
                  "MODE=1 ; a comment\r\n\r\nWORK=%3\\TMP\r\nrem end\r\n"));
  const auto result = run(profile(m), m.keys + "{Snap}{Enter}");
  ASSERT_EQ(result.status, 0) << result.stderr_text;

  const auto shots = snapshots();
  ASSERT_GE(shots.size(), 2u);
  const Snapshot& dialog = shots[0];
  std::vector<std::string> rows(25);
  rows[0] = "  ＳＥＴＵＰ．ＩＮＩによるインストール";
  rows[3] = "アプリケーションプログラムを登録するドライブ名の指定";
  if (m.optical_wording) {
    rows[4] = "固定ディスクや光ディスクに登録する場合は、ＭＳ－ＤＯＳシステムの全ファイルが、";
    rows[5] = "固定ディスクまたは光ディスクにコピーされている必要があります";
  } else {
    rows[4] = "固定ディスクに登録する場合は、ＭＳ－ＤＯＳシステムの全ファイルが固定ディスクに";
    rows[5] = "コピーされている必要があります";
  }
  // Row 7's text fills the 80 columns; its second part goes on at the start of the next row.
  rows[6] = "フロッピィディスクに登録する場合は、指定するドライブに最初はＭＳ－ＤＯＳシステム";
  rows[7] = "ディスクをセットしてください";
  rows[9] = "登録するドライブ           : " + target;
  rows[11] = "登録するアプリケーションプログラムの入っているディスクをドライブにセットして、";
  rows[12] = "そのドライブ名を指定してください";
  rows[14] = "アプリケーションのドライブ : A";
  rows[16] = "＜接続ドライブ＞";
  for (std::size_t i = 0; i < m.class_rows.size(); ++i) rows[17 + i] = m.class_rows[i];
  rows[21] = "アプリケーションプログラムの登録をします  よろしいですか";
  rows[22] = "矢印キー（←・→）で項目を選択し、リターンキーを押してください";
  rows[23] = "はい  いいえ";
  ASSERT_EQ(dialog.text.size(), 25u);
  std::string rule;
  for (int i = 0; i < 19; ++i) rule += platform::sjis::box_character(0x86, 0xA2);
  EXPECT_EQ(dialog.text[1].rfind(rule, 0), 0u) << dialog.text[1];
  for (int y = 0; y < 25; ++y) {
    if (y != 1) {
      EXPECT_EQ(dialog.text[y], rows[y]) << "row " << y;
    }
  }
  // Only the current item is in reverse video: はい, cells 0 to 3.
  EXPECT_EQ(dialog.attr[23], attr_row(0, 4));
  for (int y : {0, 3, 9, 14, 17, 21}) EXPECT_EQ(dialog.attr[y], attr_row()) << "row " << y;
  EXPECT_EQ(dialog.cursor, "4,23,false");

  // The files: the root of A: copied byte for byte, the condition file in CR LF with one
  // Ctrl-Z, its drive variable left as written.
  EXPECT_EQ(read_file(on(m.target, "APP.EXE")), read_file(dir_ / "a/APP.EXE"));
  EXPECT_EQ(read_file(on(m.target, "SETUP.INI")), read_file(dir_ / "a/SETUP.INI"));
  EXPECT_EQ(read_file(on(m.target, "APP/APP.CFG")), "MODE=1 \r\n\r\nWORK=%3\\TMP\r\n\x1A");
  const Snapshot& end = shots.back();
  EXPECT_EQ(end.text[1], "A: から " + target + ": へ");
}

INSTANTIATE_TEST_SUITE_P(Machines, SetupRun,
                         ::testing::Values(DriveMachine{"floppy_and_fixed",
                                                        kFloppyB + kFixedC,
                                                        "{Right}{Right}{Enter}{Enter}",
                                                        'C',
                                                        {"フロッピィディスク：A B", "固定ディスク　　　：C"},
                                                        false},
                                           DriveMachine{"second_floppy",
                                                        kFloppyB + kFixedC,
                                                        "{Right}{Enter}{Enter}",
                                                        'B',
                                                        {"フロッピィディスク：A B", "固定ディスク　　　：C"},
                                                        false},
                                           // → from the last drive wraps to A:; ← from A: to the last.
                                           DriveMachine{"ram_drive",
                                                        kFloppyB + kFixedC + kRamD,
                                                        "{Left}{Enter}{Right}{Right}{Right}{Right}{Enter}",
                                                        'D',
                                                        {"フロッピィディスク：A B", "ＲＡＭドライブ　　：D",
                                                         "固定ディスク　　　：C"},
                                                        false},
                                           DriveMachine{"optical_drive",
                                                        kFloppyB + kFixedC + kRamD + kOpticalE,
                                                        "{Left}{Enter}{Enter}",
                                                        'E',
                                                        {"フロッピィディスク：A B", "ＲＡＭドライブ　　：D",
                                                         "固定ディスク　　　：C", "光ディスク　　　　：E"},
                                                        true}),
                         [](const ::testing::TestParamInfo<DriveMachine>& row) {
                           return std::string(row.param.name);
                         });

class SetupFailure : public SetupRun {};

TEST_F(SetupFailure, AFailingLineIsNamedByItsNumber) {
  dir_.write("a/SETUP.INI", "rem start\r\necho first\r\nchkdtyp A\r\nrem end\r\n");
  // いいえ first: both drives are asked again.
  const auto result = run("[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n" + kFixedC,
                          "{Enter}{Enter}{Right}{Enter}{Right}{Enter}{Enter}{Snap}{Enter}");
  EXPECT_EQ(result.status, 0) << result.stderr_text;
  const auto shots = snapshots();
  ASSERT_GE(shots.size(), 2u);
  // Rows 9 to 24 cleared and the drives asked again from the current drive.
  EXPECT_EQ(shots[0].text[9], "登録するドライブ           : A");
  EXPECT_EQ(shots[0].text[23], "はい  いいえ");
  const Snapshot& end = shots.back();
  EXPECT_EQ(end.text[1], "first");
  EXPECT_EQ(end.text[2], "登録用定義ファイルの 3 行目に文法誤りがあります");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "c/SETUP.INI"));
}

}  // namespace
