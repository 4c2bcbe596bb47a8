// The real torva binary's screens, cell by cell: every snapshot of the screen dump is compared
// with a screen built from the positions, texts and attributes the screens are made of
// (text_at cells are 0-based; console positions 1-based), text and attribute rows alike.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sjis.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kTextRows = 24;  // the last row is the machine's function-key line
constexpr std::uint8_t kNormal = 0xE1;
constexpr std::uint8_t kReverse = 0xE5;
constexpr int kFieldColumn = 13;  // the directory field's "[" on row 2, after the heading

// A character's cells: one for ASCII and half-width katakana, two for everything else.
int cell_width(char32_t c) { return c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F) ? 1 : 2; }

// UTF-8 text split into characters.
std::vector<std::pair<std::string, char32_t>> characters(std::string_view utf8) {
  std::vector<std::pair<std::string, char32_t>> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.emplace_back(std::string(utf8.substr(i, length)), c);
    i += length;
  }
  return out;
}

// A row of text as cells: a character in its first cell, "" in the second cell of a wide one.
std::array<std::string, kColumns> row_cells(std::string_view utf8) {
  std::array<std::string, kColumns> cells;
  cells.fill(" ");
  int x = 0;
  for (const auto& [text, c] : characters(utf8)) {
    if (x >= kColumns) break;
    cells[x] = text;
    if (cell_width(c) == 2 && x + 1 < kColumns) cells[x + 1] = "";
    x += cell_width(c);
  }
  return cells;
}

struct Snapshot {
  int cursor_x = -1;
  int cursor_y = -1;
  bool cursor_visible = false;
  std::vector<std::string> text;
  std::vector<std::string> attr;
};

// The JSON string at text[at] (at on its opening quote); at ends after the closing quote.
std::string json_string(const std::string& text, std::size_t& at) {
  std::string out;
  for (++at; text[at] != '"'; ++at) {
    if (text[at] != '\\') {
      out += text[at];
      continue;
    }
    const char e = text[++at];
    if (e == 'u') {
      out += static_cast<char>(std::stoi(text.substr(at + 1, 4), nullptr, 16));
      at += 4;
    } else {
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
    }
  }
  ++at;
  return out;
}

std::vector<std::string> json_strings(const std::string& line, const std::string& key) {
  std::vector<std::string> out;
  std::size_t at = line.find("\"" + key + "\":[");
  if (at == std::string::npos) return out;
  at += key.size() + 4;
  while (line[at] == '"') {
    out.push_back(json_string(line, at));
    if (line[at] == ',') ++at;
  }
  return out;
}

int json_int(const std::string& line, const std::string& key) {
  return std::stoi(line.substr(line.find("\"" + key + "\":") + key.size() + 3));
}

std::vector<Snapshot> parse_dump(const std::string& dump) {
  std::vector<Snapshot> snapshots;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    Snapshot s;
    s.cursor_x = json_int(line, "x");
    s.cursor_y = json_int(line, "y");
    s.cursor_visible = line.find("\"visible\":true") != std::string::npos;
    s.text = json_strings(line, "text");
    s.attr = json_strings(line, "attr");
    snapshots.push_back(std::move(s));
  }
  return snapshots;
}

// The screen a snapshot should show.
class Screen {
 public:
  Screen() {
    for (auto& row : cells_) row.fill(" ");
    for (auto& row : attrs_) row.fill(kNormal);
  }

  // Text at cell (x, y); with a width, clipped and padded to it as text_at does.
  Screen& put(int x, int y, std::string_view utf8, std::uint8_t attr = kNormal, int width = -1) {
    for (const auto& [text, c] : characters(utf8)) {
      const int w = cell_width(c);
      if (width >= 0 && width < w) break;
      cells_[y][x] = text;
      attrs_[y][x] = attr;
      if (w == 2) {
        cells_[y][x + 1] = "";
        attrs_[y][x + 1] = attr;
      }
      x += w;
      if (width >= 0) width -= w;
    }
    for (; width > 0; --width, ++x) {
      cells_[y][x] = " ";
      attrs_[y][x] = attr;
    }
    return *this;
  }
  Screen& clear_row(int y) { return put(0, y, "", kNormal, kColumns); }
  Screen& cursor(int x, int y, bool visible) {
    cursor_x_ = x;
    cursor_y_ = y;
    visible_ = visible;
    return *this;
  }

  // Compares the first rows of s, cell by cell; a difference names the row and the column.
  void expect_shown_in(const Snapshot& s, int rows = kTextRows) const {
    ASSERT_EQ(s.text.size(), static_cast<std::size_t>(kRows));
    ASSERT_EQ(s.attr.size(), static_cast<std::size_t>(kRows));
    for (int y = 0; y < rows; ++y) {
      const auto actual = row_cells(s.text[y]);
      std::string attr_row;
      for (int x = 0; x < kColumns; ++x) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        attr_row += kHex[attrs_[y][x] >> 4];
        attr_row += kHex[attrs_[y][x] & 0xF];
      }
      for (int x = 0; x < kColumns; ++x) {
        if (actual[x] != cells_[y][x]) {
          ADD_FAILURE() << "row " << y << " column " << x << ": \"" << actual[x] << "\" instead of \""
                        << cells_[y][x] << "\"\n  shown:    \"" << s.text[y] << "\"\n  expected: \""
                        << text_row(y) << "\"";
          break;
        }
      }
      for (int x = 0; x < kColumns; ++x) {
        if (s.attr[y].substr(2 * x, 2) != attr_row.substr(2 * x, 2)) {
          ADD_FAILURE() << "row " << y << " column " << x << ": attribute " << s.attr[y].substr(2 * x, 2)
                        << " instead of " << attr_row.substr(2 * x, 2);
          break;
        }
      }
    }
    EXPECT_EQ(s.cursor_x, cursor_x_);
    EXPECT_EQ(s.cursor_y, cursor_y_);
    EXPECT_EQ(s.cursor_visible, visible_);
  }

 private:
  std::string text_row(int y) const {
    std::string out;
    for (const auto& cell : cells_[y]) out += cell;
    return out.substr(0, out.find_last_not_of(' ') + 1);
  }

  std::array<std::array<std::string, kColumns>, kRows> cells_;
  std::array<std::array<std::uint8_t, kColumns>, kRows> attrs_;
  int cursor_x_ = 0;
  int cursor_y_ = 0;
  bool visible_ = true;
};

const std::string kBanner = "TORVA V1.1" + std::string(17, ' ') + "(C) 2026 the torva project";

Screen& directory_help(Screen& s) {
  s.clear_row(21).clear_row(22);
  s.put(14, 21, "iｽｸﾘﾌﾟﾄの入っているディレクトリを入力してください。", kNormal, 56);
  return s.put(27, 22, "↓でSETUPも選択できます。", kNormal, 25);
}

// Banner, heading, field and SETUP item; list_active puts the reverse video on the heading.
Screen& banner(Screen& s, std::string_view field, bool list_active) {
  s.put(0, 0, kBanner);
  s.put(1, 2, "iｽｸﾘﾌﾟﾄ一覧", list_active ? kReverse : kNormal);
  s.put(kFieldColumn, 2, "[" + std::string(field) + std::string(64 - field.size(), '_') + "]");
  return s.put(1, 4, "SETUP.INIによるｲﾝｽﾄ-ﾙ", list_active ? kNormal : kReverse);
}

// The directory prompt with the cursor after the field's text.
Screen directory_prompt(std::string_view field) {
  Screen s;
  banner(s, field, true);
  directory_help(s);
  return s.cursor(kFieldColumn + 1 + static_cast<int>(field.size()), 2, true);
}

std::string sjis(std::string_view utf8) { return platform::sjis::from_utf8(utf8).value(); }

// A script that passes the reader's checks, in Shift-JIS.
std::string script(std::string_view title, std::string_view body) {
  return sjis(".title = \"" + std::string(title) +
              "\"\n.maker = \"M\"\n.usedir = \"\\\\T\"\n.mount = \"APL\"\n" + std::string(body));
}

class Screens : public ::testing::Test {
 protected:
  Screens() {
    dir_.make_dir("a");
    dir_.make_dir("c");
    profile_ = dir_.write("machine.toml",
                          "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                          "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
    dir_.write("a/ONE.SUP", script("First", "print(\"one\");\n"));
  }

  RunResult run(std::vector<std::string> args, const std::string& keys) {
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.args = std::move(args);
    options.env = {{"TORVA_MACHINE", profile_.string()},
                   {"TORVA_SCREEN_DUMP", (dir_ / "screen.json").string()},
                   {"TORVA_KEYS", keys},
                   {"TORVA_CLOCK", "instant"}};
    options.cwd = dir_ / "a";
    return test_support::run_program(options);
  }
  std::vector<Snapshot> snapshots() const { return parse_dump(read_file(dir_ / "screen.json")); }

  // Twenty scripts in A:\LONG, S01 to S20; the first title is full-width.
  void make_long_directory() {
    for (int i = 1; i <= kLongCount; ++i) {
      const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
      dir_.write("a/LONG/S" + number + ".SUP",
                 script(title_of(i), "cls();\nprint(\"chosen S" + number + "\");\nexit(0);\n"));
    }
  }
  static std::string title_of(int i) { return i == 1 ? "漢字のタイトル" : "Title " + std::to_string(i); }

  // The list of A:\LONG with entries top .. top + 15 and row cur highlighted.
  static Screen long_list(int top, int cur) {
    Screen s;
    s.put(0, 0, kBanner);
    s.put(1, 2, "iｽｸﾘﾌﾟﾄ一覧", kReverse);
    s.put(kFieldColumn, 2, "[A:\\LONG" + std::string(57, '_') + "]");
    for (int i = 0; i < 16; ++i) {
      const int k = top + i;
      const std::uint8_t attr = i == cur ? kReverse : kNormal;
      char number[16];
      std::snprintf(number, sizeof number, "%4d. ", k + 1);
      s.put(1, 4 + i, number, attr, 6);
      s.put(7, 4 + i, "S" + std::string(k + 1 < 10 ? "0" : "") + std::to_string(k + 1), attr, 11);
      s.put(18, 4 + i, title_of(k + 1), attr, 60);
    }
    s.put(20, 21, " ↑,↓で選び、ﾘﾀｰﾝｷｰを押してください。", kNormal, 56);
    // The last line_clear (screen line 22) leaves the cursor at its start.
    return s.cursor(0, 21, false);
  }

  static constexpr int kLongCount = 20;
  static constexpr const char* kToLong = "{BS}{BS}{BS}A:\\LONG{Enter}";

  TempDir dir_;
  std::filesystem::path profile_;
};

TEST_F(Screens, DirectoryPrompt) {
  EXPECT_EQ(run({}, "{Right}{Snap}").status, 124);
  const auto shots = snapshots();
  ASSERT_GE(shots.size(), 1u);
  directory_prompt("A:\\").expect_shown_in(shots[0]);
}

struct MessageCase {
  const char* name;
  const char* typed;
  const char* message;  // shown on row 21; nullptr: none
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class ScreenMessages : public Screens, public ::testing::WithParamInterface<MessageCase> {};

// The snapshot right after Return is taken when the prompt empties the keyboard again: the
// banner has been redrawn (the cursor is after the SETUP item's line end) and the field still
// shows what was typed. The next key brings the help rows back.
TEST_P(ScreenMessages, ShownOnRow21UntilTheNextKey) {
  const MessageCase& c = GetParam();
  dir_.make_dir("a/EMPTY");
  dir_.write("a/EMPTY/LOWER.SUP", ".title = \"x\"\n.mount = \"apl\"\n");
  EXPECT_EQ(run({}, std::string("{BS}{BS}{BS}") + c.typed + "{Enter}{Snap}{Right}{Snap}").status, 124);
  const auto shots = snapshots();
  ASSERT_GE(shots.size(), 2u);
  Screen at_message = directory_prompt(c.typed);
  if (c.message) {
    const int n = static_cast<int>(sjis(c.message).size()) + 1;
    at_message.clear_row(21).put(40 - n / 2, 21, c.message, kNormal, n - 1);
  }
  at_message.cursor(0, 5, true).expect_shown_in(shots[0]);
  directory_prompt(c.typed).expect_shown_in(shots[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenMessages,
    ::testing::Values(MessageCase{"missing_drive", "Q:", "指定したドライブは存在しません。"},
                      MessageCase{"missing_directory", "A:\\NONE", "指定したディレクトリは存在しません。"},
                      MessageCase{"no_listed_script", "A:\\EMPTY", nullptr}),
    [](const ::testing::TestParamInfo<MessageCase>& row) { return std::string(row.param.name); });

TEST_F(Screens, SetupHelpRowsAndBack) {
  EXPECT_EQ(run({}, "{Down}{Snap}x{Esc}{Snap}{Down}{Up}{Snap}").status, 124);
  const auto shots = snapshots();
  ASSERT_GE(shots.size(), 3u);
  Screen setup;
  banner(setup, "A:\\", false);
  setup.clear_row(21).clear_row(22);
  setup.put(18, 21, "ﾘﾀ-ﾝｷ-を押すとSETUPプログラムに移行します。", kNormal, 43);
  setup.put(26, 22, "↑でiｽｸﾘﾌﾟﾄが選択できます。", kNormal, 27);
  // The SETUP item's line end leaves the cursor at the start of screen line 6, hidden.
  setup.cursor(0, 5, false).expect_shown_in(shots[0]);
  directory_prompt("A:\\").expect_shown_in(shots[1]);
  directory_prompt("A:\\").expect_shown_in(shots[2]);
}

struct ListCase {
  const char* name;
  std::string keys;
  int top;
  int cur;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

std::string times(int n, const std::string& key) {
  std::string out;
  for (int i = 0; i < n; ++i) out += key;
  return out;
}

class ListKeys : public Screens, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListKeys, MoveTheHighlightAndThePage) {
  const ListCase& c = GetParam();
  make_long_directory();
  EXPECT_EQ(run({}, kToLong + c.keys + "{Snap}").status, 124);
  const auto shots = snapshots();
  ASSERT_GE(shots.size(), 1u);
  long_list(c.top, c.cur).expect_shown_in(shots[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListKeys,
    ::testing::Values(ListCase{"first_page", "", 0, 0}, ListCase{"down", "{Down}", 0, 1},
                      ListCase{"down_to_the_last_row", times(15, "{Down}"), 0, 15},
                      ListCase{"down_on_the_last_row_scrolls", times(16, "{Down}"), 1, 15},
                      ListCase{"down_on_the_last_entry_does_nothing", times(25, "{Down}"), 4, 15},
                      ListCase{"up_on_the_first_row_does_nothing", "{Up}", 0, 0},
                      ListCase{"up_after_scrolling", times(16, "{Down}") + "{Up}", 1, 14},
                      ListCase{"up_on_the_first_row_scrolls_back", times(16, "{Down}") + times(16, "{Up}"), 0,
                               0},
                      ListCase{"roll_up_pages_then_steps", "{RollUp}", 4, 12},
                      ListCase{"roll_up_at_the_end", "{RollUp}{RollUp}", 4, 15},
                      ListCase{"roll_down_pages_then_steps", "{RollUp}{RollDown}", 0, 0},
                      ListCase{"roll_down_on_the_first_page", "{Down}{Down}{Down}{RollDown}", 0, 0},
                      ListCase{"other_keys_do_nothing", "{Down}x{Right}", 0, 1}),
    [](const ::testing::TestParamInfo<ListCase>& row) { return std::string(row.param.name); });

TEST_F(Screens, ReturnRunsTheHighlightedScript) {
  make_long_directory();
  const struct {
    std::string keys;
    const char* shown;
  } cases[] = {{"{Enter}", "chosen S01"},
               {times(17, "{Down}") + "{Enter}", "chosen S18"},
               {"{RollUp}{Enter}", "chosen S17"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const auto result = run({}, kToLong + c.keys);
    EXPECT_EQ(result.status, 0) << result.stderr_text;
    const auto shots = snapshots();
    ASSERT_FALSE(shots.empty());
    EXPECT_EQ(shots.back().text[0], c.shown);
  }
}

TEST_F(Screens, EscapeGoesBackToThePromptWithTheTypedDirectory) {
  make_long_directory();
  EXPECT_EQ(run({}, kToLong + std::string("{Down}{Esc}{Right}{Snap}")).status, 124);
  const auto shots = snapshots();
  ASSERT_GE(shots.size(), 1u);
  directory_prompt("A:\\LONG").expect_shown_in(shots[0]);
}

// Each question opens its field at the cursor that locate left; the snapshots follow a typed
// key, so the field shows it.
TEST_F(Screens, QuestionFields) {
  dir_.write(
      "a/Q.SUP",
      script(
          "Q",
          "cls();\n"
          "locate(3, 2); print(\"よろしいですか (Y/N)\"); locate(30, 2); %a = qesyorn(1);\n"
          "locate(3, 4); print(\"ARI\"); locate(30, 4); %b = qesari(0);\n"
          "locate(3, 6); print(\"DRIVE\"); locate(30, 6); %c = qesdrive(4, 3);\n"
          "locate(3, 8); print(\"PATH\"); locate(30, 8); $p = qespath(\"A:\\\\APP\", 10);\n"
          "locate(3, 10); print(\"SEL\"); locate(30, 10); %d = qessel(12, 3);\n"
          "locate(3, 12); print(decstr(%a) ~ \" \" ~ decstr(%b) ~ \" \" ~ decstr(%c) ~ \" \" ~ $p ~ \" \" ~"
          " decstr(%d));\n"
          "getkey();\nexit(0);\n"));
  const auto result = run(
      {"Q.SUP"}, "n{Snap}{Enter}x{Enter}r{Snap}{Enter}b{Snap}{Enter}X{Snap}{Enter}12{Snap}{Enter}{Snap}x");
  EXPECT_EQ(result.status, 0) << result.stderr_text;
  const auto shots = snapshots();
  ASSERT_GE(shots.size(), 6u);
  Screen s;
  s.put(2, 1, "よろしいですか (Y/N)").put(29, 1, "n").cursor(29, 1, true).expect_shown_in(shots[0]);
  s.put(2, 3, "ARI").put(29, 3, "r").cursor(29, 3, true).expect_shown_in(shots[1]);
  s.put(2, 5, "DRIVE").put(29, 5, "b").cursor(29, 5, true).expect_shown_in(shots[2]);
  s.put(2, 7, "PATH").put(29, 7, "[A:\\APPX___]").cursor(37, 7, true).expect_shown_in(shots[3]);
  s.put(2, 9, "SEL").put(29, 9, "12").cursor(30, 9, true).expect_shown_in(shots[4]);
  s.put(2, 11, "2 2 2 A:\\APPX 12").cursor(18, 11, true).expect_shown_in(shots[5]);
}

// A tab moves the cursor to the next multiple of 8; the text it passes over stays.
TEST_F(Screens, TabMovesToTheNextTabStop) {
  dir_.write("a/T.SUP", script("T",
                               "cls();\nprint(\"a\\tb\");\n"
                               "locate(1, 3); print(\"abcdefghij\"); locate(1, 3); print(\"\\tX\\tY\");\n"
                               "getkey();\nexit(0);\n"));
  const auto result = run({"T.SUP"}, "{Snap}x");
  EXPECT_EQ(result.status, 0) << result.stderr_text;
  const auto shots = snapshots();
  ASSERT_GE(shots.size(), 1u);
  Screen s;
  s.put(0, 0, "a").put(8, 0, "b").put(0, 2, "abcdefghXj").put(16, 2, "Y").cursor(17, 2, true);
  s.expect_shown_in(shots[0]);
}

class CriticalPrompt : public Screens {
 protected:
  CriticalPrompt() {
    dir_.write("a/E.SUP", script("E",
                                 "cls();\n"
                                 "locate(1, 11); print(\"row ten text that the prompt covers\");\n"
                                 "locate(1, 12); print(\"row eleven\");\n"
                                 "locate(1, 13); print(\"row twelve\");\n"
                                 "locate(5, 20);\n"
                                 "%r = mkdir(\"A:\\\\NEW\");\n"
                                 "locate(1, 22); print(decstr(%r));\n"
                                 "getkey();\nexit(0);\n"));
  }
  static Screen before_prompt() {
    Screen s;
    s.put(0, 10, "row ten text that the prompt covers").put(0, 11, "row eleven").put(0, 12, "row twelve");
    return s.cursor(4, 19, true);
  }
  // The box centred on column 40 over rows 10 to 12.
  static Screen with_prompt() {
    const std::string vertical = platform::sjis::box_character(0x86, 0xA5);
    const std::string horizontal = platform::sjis::box_character(0x86, 0xA3);
    Screen s = before_prompt();
    const std::string line =
        " " + vertical + " ドライブ A: でエラーが発生しました。  (A)中止 (R)もう一度 ?  " + vertical + " ";
    const int length = 68;
    const int w = length - 2;
    for (const auto& [row, left, right] : {std::tuple{10, 0xB1, 0xB5}, std::tuple{12, 0xB9, 0xBD}}) {
      s.put(39 - w / 2, row, std::string(" ") + platform::sjis::box_character(0x86, left), kNormal, 3);
      int i = 2;
      for (; i < w - 2; i += 2) s.put(40 - w / 2 + i, row, horizontal, kNormal, 2);
      s.put(40 - w / 2 + i, row, std::string(platform::sjis::box_character(0x86, right)) + " ", kNormal, 3);
    }
    return s.put(39 - w / 2, 11, line, kNormal, length);
  }
};

TEST_F(CriticalPrompt, RetryAfterTheDiskIsUnprotectedRestoresTheRows) {
  const auto result = run({"E.SUP"}, "{Snap}x{Unprotect A}r{Snap}z");
  EXPECT_EQ(result.status, 0) << result.stderr_text;
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "a/NEW"));
  const auto shots = snapshots();
  ASSERT_GE(shots.size(), 2u);
  with_prompt().expect_shown_in(shots[0]);
  before_prompt().put(0, 21, "0").cursor(1, 21, true).expect_shown_in(shots[1]);
}

TEST_F(CriticalPrompt, AbortEndsTheProgramAfterTheRowsAreRestored) {
  const auto result = run({"E.SUP"}, "{Snap}a");
  EXPECT_EQ(result.status, 1);
  const auto shots = snapshots();
  ASSERT_GE(shots.size(), 2u);
  with_prompt().expect_shown_in(shots[0]);
  const Snapshot& end = shots.back();
  EXPECT_EQ(end.text[10], "row ten text that the prompt covers");
  EXPECT_EQ(end.text[11], "row eleven");
  EXPECT_EQ(end.text[12], "row twelve");
  std::string normal_row;
  for (int x = 0; x < kColumns; ++x) normal_row += "E1";
  for (int row = 10; row <= 12; ++row) EXPECT_EQ(end.attr[row], normal_row) << row;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a/NEW"));
}

}  // namespace
