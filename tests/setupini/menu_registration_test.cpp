// The menu section: the program item in MENU.MNU and in DOSSHELL.INI, and the failures that
// leave both files as they were.
#include "setupini/menu_registration.hpp"

#include <gtest/gtest.h>

#include "platform/dos_files.hpp"
#include "setup_fixture.hpp"

namespace setupini_test {
namespace {

const std::vector<std::string> kEntries = {"Accounting^", "A:\\ACC\\ACC.EXE^", "Bookkeeping program"};

std::string run_menu(SetupMachine& m, const std::vector<std::string>& entries, bool create = false) {
  std::vector<std::string> lines = {"rem start"};
  if (create) {
    lines.push_back("inpky");
    lines.push_back("set auto");
  }
  lines.push_back("rem menu");
  lines.push_back("%3 ; the drive of the menu");
  lines.insert(lines.end(), entries.begin(), entries.end());
  lines.push_back("rem end");
  std::string file;
  for (const auto& line : lines) file += sjis(line) + "\r\n";
  m.write('A', "SETUP.INI", file);
  return m.run_file();
}

const char* const kMenu =
    "MENU HEADER\r\n; comment\r\n  ; another\r\nWordPro\x01"
    "C:\\WP.EXE\r\nLast\r\n\x1A";

TEST(MenuMnu, TheItemGoesAfterTheFirstMenuLineOfTheHead) {
  SetupMachine m({.profile = "dos_version = 400\n"});
  m.write('C', "MENU.MNU", kMenu);
  EXPECT_EQ(run_menu(m, kEntries), std::string(kCleanEnd));
  EXPECT_EQ(m.read('C', "MENU.MNU"),
            "MENU HEADER\r\n; comment\r\n  ; another\r\nWordPro\x01"
            "C:\\WP.EXE\r\n"
            "Accounting\x01"
            "A:\\ACC\\ACC.EXE\x01"
            "Bookkeeping program\r\nLast\r\n\x1A");
  EXPECT_FALSE(m.exists('C', "MENU.$$$"));
}

TEST(MenuMnu, FieldMarkers) {
  struct Case {
    std::vector<std::string> entries;
    std::string item;
  };
  const Case cases[] = {
      {{"Two^^", "RUN^^"}, "Two\x01\x01RUN^\x01"},
      {{"^", "B^C"},
       "\x01"
       "B^C"},
      {{"A^B", "CMD"},
       "A\x01"
       "BCMD"},
      // The second byte of "タ" is the code of "^", but no marker.
      {{"データ", "データ^"}, sjis("データデータ") + "\x01"},
  };
  for (const auto& c : cases) {
    SetupMachine m({.profile = "dos_version = 330\n"});
    m.write('C', "MENU.MNU", "HEAD\r\nITEM\r\n");
    EXPECT_EQ(run_menu(m, c.entries), std::string(kCleanEnd));
    EXPECT_EQ(m.read('C', "MENU.MNU"), "HEAD\r\nITEM\r\n" + c.item + "\r\n\x1A") << c.entries[0];
  }
}

TEST(MenuMnu, Failures) {
  struct Case {
    const char* name;
    std::string menu;  // empty: no MENU.MNU
    std::vector<std::string> entries;
    std::string expected;
  };
  const Case cases[] = {
      {"one entry line", kMenu, {"Title"}, line_failure(5, kSyntaxTail)},
      {"four entry lines", kMenu, {"T", "C", "H", "X"}, line_failure(7, kSyntaxTail)},
      {"an empty entry text", kMenu, {"T", " ; nothing", "H"}, line_failure(5, kSyntaxTail)},
      {"no MENU.MNU", "", kEntries, failure("ＭＥＮＵ．ＭＮＵがオープンできません")},
      {"16385 bytes", "HEAD\r\n" + std::string(16379, ';'), kEntries,
       failure("ＭＥＮＵ．ＭＮＵが大きすぎます")},
      {"the head runs to the end", "HEAD\r\n; only comments\r\n", kEntries,
       failure("ＭＥＮＵ．ＭＮＵの読込みができません")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupMachine m({.profile = "dos_version = 400\n"});
    if (!c.menu.empty()) m.write('C', "MENU.MNU", c.menu);
    EXPECT_EQ(run_menu(m, c.entries), c.expected);
    if (!c.menu.empty()) {
      EXPECT_EQ(m.read('C', "MENU.MNU"), c.menu);
    }
  }
  SetupMachine at_limit({.profile = "dos_version = 400\n"});
  at_limit.write('C', "MENU.MNU", "HEAD\r\nITEM\r\n" + std::string(16384 - 12, ';'));
  EXPECT_EQ(run_menu(at_limit, kEntries), std::string(kCleanEnd));
}

TEST(MenuSection, CreateModeWritesNothingButCountsTheLines) {
  for (const auto& [entries, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {kEntries, std::string(kCleanEnd)},
           {{"Title", "Command"}, std::string(kCleanEnd)},
           {{"Title"}, line_failure(7, kSyntaxTail)},
           {{"T", "C", "H", "X"}, line_failure(9, kSyntaxTail)}}) {
    SetupMachine m({.keys = "y"});
    m.write('C', "MENU.MNU", kMenu);
    EXPECT_EQ(run_menu(m, entries, true), "y" + expected) << entries.size();
    EXPECT_EQ(m.read('C', "MENU.MNU"), kMenu);
  }
}

const char* const kShell =
    "[program]\r\nfilemanager=enabled\r\n[savestate]\r\nscreenmode=text\r\n  group =\r\n  {\r\n"
    "    program =\r\n    {\r\n        command = EDIT\r\n        title = Editor\r\n    }\r\n  }\r\n";

TEST(DosShellIni, TheItemGoesAfterTheBraceOfTheFirstGroup) {
  SetupMachine m({.profile = "[env]\nDOSDIR = 'C:\\DOS'\n"});
  m.write('C', "DOS/DOSSHELL.INI", kShell);
  m.write('C', "MENU.MNU", kMenu);
  EXPECT_EQ(run_menu(m, {"Accounting^^", "A:\\ACC\\ACC.EXE^", "Bookkeeping program"}),
            std::string(kCleanEnd));
  EXPECT_EQ(m.read('C', "DOS/DOSSHELL.INI"),
            "[program]\r\nfilemanager=enabled\r\n[savestate]\r\nscreenmode=text\r\n  group =\r\n  {\r\n"
            "    program =\r\n    {\r\n"
            "        command = A:\\ACC\\ACC.EXE\r\n"
            "        title = Accounting\r\n\r\n"
            "        help = Bookkeeping program\r\n"
            "    }\r\n"
            "    program =\r\n    {\r\n        command = EDIT\r\n        title = Editor\r\n    }\r\n  }\r\n");
  EXPECT_EQ(m.read('C', "MENU.MNU"), kMenu);
  EXPECT_FALSE(m.exists('C', "DOS/DOSSHELL.$$$"));
}

TEST(DosShellIni, FoundInTheCurrentDirectoryThenTheRoot) {
  SetupMachine m;
  m.write('C', "SHELL/DOSSHELL.INI", kShell);
  m.write('C', "DOSSHELL.INI", "[savestate]\r\ngroup\r\n{\r\n");
  setupini::SetupState state(m.machine(), {});
  EXPECT_EQ(setupini::find_dosshell_ini(state, 2), "C:\\DOSSHELL.INI");
  ASSERT_EQ(m.machine().files().change_directory("C:\\SHELL"), platform::DosError::none);
  EXPECT_EQ(setupini::find_dosshell_ini(state, 2), "C:\\SHELL\\DOSSHELL.INI");
  EXPECT_EQ(setupini::find_dosshell_ini(state, 0), std::nullopt);
}

TEST(DosShellIni, WithoutAPlaceForTheItemTheFileStaysAsItWas) {
  SetupMachine m;
  const std::string shell = "[savestate]\r\nscreenmode=text\r\n";
  m.write('C', "DOSSHELL.INI", shell);
  EXPECT_EQ(run_menu(m, kEntries), std::string(kCleanEnd));
  EXPECT_EQ(m.read('C', "DOSSHELL.INI"), shell);

  SetupMachine counted;
  counted.write('C', "DOSSHELL.INI", shell);
  EXPECT_EQ(run_menu(counted, {"only a title"}), line_failure(5, kSyntaxTail));
}

TEST(DosShellIni, Failures) {
  SetupMachine none;
  EXPECT_EQ(run_menu(none, kEntries), failure("ＤＯＳＳＨＥＬＬ．ＩＮＩがオープンできません"));

  for (const auto& entries : std::vector<std::vector<std::string>>{{"Title"}, {"T", "C", "H", "X"}}) {
    SetupMachine m;
    m.write('C', "DOSSHELL.INI", kShell);
    EXPECT_NE(run_menu(m, entries).find("に文法誤りがあります"), std::string::npos);
    EXPECT_EQ(m.read('C', "DOSSHELL.INI"), kShell);
    EXPECT_FALSE(m.exists('C', "DOSSHELL.$$$"));
  }
}

}  // namespace
}  // namespace setupini_test
