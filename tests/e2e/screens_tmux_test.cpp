// The screens in a real terminal: tmux runs the binaries until their key script is used up,
// and the pane must show each text in the columns of its cells: full-width text two columns
// a character, the box's corners above and below its vertical lines, diskdup's sizes under
// their headings, boxes and rules as unbroken lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sjis.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux_session.hpp"

namespace {

using test_support::TempDir;

bool have_mkfs() { return std::system("command -v mkfs.fat >/dev/null 2>&1") == 0; }

// The terminal's columns for a character: arrows and box drawing (East Asian ambiguous, narrow
// in this terminal) and half-width katakana take one, as do ASCII characters; other Japanese
// text two. The blank column after a narrow full-width character is the renderer's.
int terminal_width(char32_t c) {
  if (c < 0x80 || (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2500 && c <= 0x257F) ||
      (c >= 0xFF61 && c <= 0xFF9F))
    return 1;
  return 2;
}

// The pane column of byte at of row; -1 for npos.
int column_at(const std::string& row, std::size_t at) {
  if (at == std::string::npos) return -1;
  int column = 0;
  for (std::size_t i = 0; i < at;) {
    const auto lead = static_cast<unsigned char>(row[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(row[i + k]) & 0x3F);
    column += terminal_width(c);
    i += length;
  }
  return column;
}

// The pane column at which the first (or the last) needle in row starts, or -1.
int column_of(const std::string& row, const std::string& needle) { return column_at(row, row.find(needle)); }
int last_column_of(const std::string& row, const std::string& needle) {
  return column_at(row, row.rfind(needle));
}

// Runs command in the directory cwd of an 80 by 25 terminal until it ends; the pane's rows.
std::vector<std::string> run_in_terminal(const TempDir& dir, const std::string& cwd,
                                         const std::string& command) {
  test_support::TmuxSession session(dir);
  session.start(80, 25, "cd '" + cwd + "' && " + command);
  EXPECT_TRUE(session.wait_until_ended()) << command;
  return session.pane_rows();
}

std::string sjis(std::string_view utf8) { return platform::sjis::from_utf8(utf8).value(); }

std::string environment(const std::filesystem::path& profile, const std::string& keys) {
  return "TORVA_MACHINE='" + profile.string() + "' TORVA_CLOCK=instant TORVA_KEYS='" + keys + "' ";
}

// The index of the first row holding needle, or -1. (What the programs write to standard
// error at the end scrolls the final screen up, so rows are found by their text.)
int row_with(const std::vector<std::string>& rows, const std::string& needle) {
  for (std::size_t y = 0; y < rows.size(); ++y)
    if (rows[y].find(needle) != std::string::npos) return static_cast<int>(y);
  return -1;
}

std::string repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

std::string dump(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& row : rows) out += row + "\n";
  return out;
}

class TorvaInTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::have_tmux()) GTEST_SKIP() << test_support::kNoTmux;
    dir_.make_dir("a");
    dir_.make_dir("c");
    profile_ = dir_.write("machine.toml",
                          "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                          "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
  }
  TempDir dir_;
  std::filesystem::path profile_;
};

TEST_F(TorvaInTerminal, ScriptListInItsColumns) {
  dir_.write("a/ONE.SUP", sjis(".title = \"漢字のタイトル\"\n.mount = \"APL\"\n"));
  const auto rows =
      run_in_terminal(dir_, (dir_ / "a").string(), environment(profile_, "{Enter}") + TORVA_BINARY);
  const int heading = row_with(rows, "iｽｸﾘﾌﾟﾄ一覧");
  ASSERT_GE(heading, 0) << dump(rows);
  EXPECT_EQ(column_of(rows[heading], "iｽｸﾘﾌﾟﾄ一覧"), 1) << dump(rows);
  EXPECT_EQ(column_of(rows[heading], "[A:\\"), 13) << dump(rows);
  EXPECT_EQ(column_of(rows[heading], "]"), 78) << dump(rows);
  EXPECT_EQ(column_of(rows[heading + 2], "ONE"), 7) << dump(rows);
  EXPECT_EQ(column_of(rows[heading + 2], "漢字のタイトル"), 18) << dump(rows);
  // The arrows take one column each in this terminal; the text after each keeps its cell.
  const int help = heading + 19;
  EXPECT_EQ(column_of(rows[help], "↑"), 21) << dump(rows);
  EXPECT_EQ(column_of(rows[help], ","), 23) << dump(rows);
  EXPECT_EQ(column_of(rows[help], "↓"), 24) << dump(rows);
  EXPECT_EQ(column_of(rows[help], "で選び"), 26) << dump(rows);
}

TEST_F(TorvaInTerminal, QuestionAndDiskErrorPrompt) {
  dir_.write("a/E.SUP",
             sjis(".title = \"E\"\n.maker = \"M\"\n.usedir = \"\\\\T\"\n.mount = \"APL\"\n"
                  "cls();\nlocate(3, 6); print(\"よろしいですか (Y/N)\"); locate(30, 6); %a = qesyorn(1);\n"
                  "%r = mkdir(\"A:\\\\NEW\");\n"));
  // n answers the question; the prompt then waits for a key that never comes.
  const auto rows = run_in_terminal(dir_, (dir_ / "a").string(),
                                    environment(profile_, "n{Enter}") + TORVA_BINARY + " E.SUP");
  const int question = row_with(rows, "よろしいですか");
  ASSERT_GE(question, 0) << dump(rows);
  EXPECT_EQ(column_of(rows[question], "よろしいですか"), 2) << dump(rows);
  EXPECT_EQ(column_of(rows[question], "n"), 29) << dump(rows);
  const int top = question + 5;
  // The corners and the vertical lines share their columns: 7 on the left, 72 on the right
  // (the second column of the right corner's two cells, 71 and 72).
  const char* const left[] = {"┌", "│", "└"};
  const char* const right[] = {"┐", "│", "┘"};
  for (int i = 0; i < 3; ++i) {
    const std::string& row = rows[top + i];
    EXPECT_EQ(column_of(row, left[i]), 7) << dump(rows);
    EXPECT_EQ(last_column_of(row, right[i]), 72) << dump(rows);
  }
  // The edges are unbroken lines from corner to corner.
  EXPECT_EQ(column_of(rows[top], "┌" + repeat("─", 64) + "┐"), 7) << dump(rows);
  EXPECT_EQ(column_of(rows[top + 2], "└" + repeat("─", 64) + "┘"), 7) << dump(rows);
  EXPECT_EQ(column_of(rows[top + 1], "ドライブ A: でエラーが発生しました。"), 10) << dump(rows);
  EXPECT_EQ(column_of(rows[top + 1], "(R)もう一度 ?"), 56) << dump(rows);
}

// The drive screen of torva /S: the rule under the title is one unbroken line of its 19
// two-cell characters, and the notice after it keeps its cell.
TEST_F(TorvaInTerminal, SetupIniTitleRuleIsUnbroken) {
  dir_.write("a/SETUP.INI", "rem start\r\n");
  const auto rows =
      run_in_terminal(dir_, (dir_ / "a").string(), environment(profile_, "") + TORVA_BINARY + " /S");
  const int rule = row_with(rows, "(C) 2026 the torva project");
  ASSERT_GE(rule, 0) << dump(rows);
  EXPECT_EQ(column_of(rows[rule], repeat("─", 38) + " (C) 2026 the torva project"), 0) << dump(rows);
}

TEST(DiskdupInTerminal, ProgressBarAndErrorPrompt) {
  if (!test_support::have_tmux()) GTEST_SKIP() << test_support::kNoTmux;
  if (!have_mkfs() || std::string(DISKDUP_BINARY).empty()) GTEST_SKIP() << "mkfs.fat or diskdup is missing";
  TempDir dir;
  for (const char* image : {"src.hdm", "dst.hdm"}) {
    const std::string command = "cd '" + dir.path().string() +
                                "' && mkfs.fat -C -a -F 12 -S 1024 -s 1 -R 1 -f 2 " +
                                "-r 192 -M 0xFE -g 2/8 --invariant " + image + " 1232 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  const auto profile = dir.write("machine.toml",
                                 "[drive.A]\nkind = \"floppy\"\nimage = \"src.hdm\"\nbad_sectors = [15]\n"
                                 "[drive.B]\nkind = \"floppy\"\nimage = \"dst.hdm\"\n");
  // x starts the copy; the read error's prompt then waits.
  const auto rows =
      run_in_terminal(dir, dir.path().string(), environment(profile, "x") + DISKDUP_BINARY + " A: B:");
  int message = -1;
  for (int y = 0; y < 25; ++y)
    if (rows[y].find("[ドライブ A: セクタ 15 読込み中] データエラーです.") != std::string::npos) message = y;
  ASSERT_GE(message, 0) << dump(rows);
  EXPECT_EQ(column_of(rows[message], "[ドライブ"), 0) << dump(rows);
  EXPECT_EQ(column_of(rows[message + 1], "中止<A>, もう一度<R>, 無視<I>?"), 0) << dump(rows);
  // Below the two opened lines: the scale, then the bar with the total size from column 57.
  const std::string& scale = rows[message + 2];
  EXPECT_EQ(column_of(scale, "0 %"), 0) << dump(rows);
  EXPECT_EQ(column_of(scale, "50 %"), 24) << dump(rows);
  EXPECT_EQ(column_of(scale, "100 %"), 47) << dump(rows);
  EXPECT_EQ(column_of(scale, "総容量"), 57) << dump(rows);
  EXPECT_EQ(column_of(scale, "処理済"), 66) << dump(rows);
  EXPECT_EQ(column_of(rows[message + 3], "1261568"), 56) << dump(rows);
}

}  // namespace
