// The definition file's loading limits, the pre-scan, the command loop, the commands and
// program lines, run whole on a test machine.
#include "setupini/setup_mode.hpp"

#include <gtest/gtest.h>

#include "platform/memory_arena.hpp"
#include "setup_fixture.hpp"

namespace setupini_test {
namespace {

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// A definition file of raw bytes from lines that end in line_end.
std::string lines_file(const std::vector<std::string>& lines, std::string_view line_end) {
  std::string out;
  for (const auto& line : lines) out += line + std::string(line_end);
  return out;
}

// "rem start", count - 2 comment lines, "rem end".
std::vector<std::string> file_of_lines(std::size_t count) {
  std::vector<std::string> lines = {"rem start"};
  for (std::size_t i = 2; i < count; ++i) lines.push_back(";");
  lines.push_back("rem end");
  return lines;
}

struct LoadCase {
  const char* name;
  std::string bytes;
  std::string expected_end;  // what the console shows last
};

TEST(SetupLoading, LimitsOfTheDefinitionFile) {
  const std::string syntax_ok = std::string(kCleanEnd);
  const std::string format = failure("登録用定義ファイルの形式が不正です");
  const std::string large = failure("登録用定義ファイルが大きすぎます");
  // Bytes after a Ctrl-Z count for the size but are never read.
  const std::string small = lines_file(file_of_lines(2), "\r\n") + "\x1A";
  const std::string at_limit = small + repeat('x', setupini::kMaxDefinitionBytes - small.size());
  const std::string line98 = lines_file({"rem start", ";" + repeat('x', 97), "rem end"}, "\r\n");
  const std::string line99 = lines_file({"rem start", ";" + repeat('x', 98), "rem end"}, "\r\n");
  const std::string last99 = "rem start\r\nrem end" + repeat(' ', 92);
  const std::string last100 = "rem start\r\nrem end" + repeat(' ', 93);
  const LoadCase cases[] = {
      {"exactly 50001 bytes", at_limit, syntax_ok},
      {"50002 bytes", at_limit + "x", large},
      {"500 lines", lines_file(file_of_lines(500), "\r\n"), syntax_ok},
      {"500 lines with LF line ends", lines_file(file_of_lines(500), "\n"), syntax_ok},
      {"501 lines", lines_file(file_of_lines(501), "\r\n"), format},
      {"one line", "rem start\r\n", format},
      {"98 characters and a line end", line98, syntax_ok},
      {"99 characters and a line end", line99, format},
      {"last line of 99 characters without a line end", last99, syntax_ok},
      {"last line of 100 characters without a line end", last100, format},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupMachine m;
    m.write('A', "SETUP.INI", c.bytes);
    const std::string console = m.run_file();
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(console, c.expected_end);
  }
}

TEST(SetupLoading, FallsBackToSetupDefOnTheTargetDrive) {
  SetupMachine m;
  m.write('C', "SETUP.DEF", crlf_lines({"rem start", "echo from the target", "rem end"}));
  EXPECT_EQ(m.run_file(), "\r\n\x1b[37mfrom the target\x1b[m" + std::string(kCleanEnd));

  SetupMachine none;
  EXPECT_EQ(none.run_file(), failure("登録用定義ファイルがオープンできません"));
  EXPECT_EQ(none.status, 0);
}

TEST(SetupLoading, ScriptBufferThatDoesNotFitIsNoMemory) {
  SetupMachine m;
  auto& arena = m.machine().memory();
  ASSERT_TRUE(arena.allocate(arena.largest_free()).segment);
  EXPECT_EQ(m.run({"rem start", "rem end"}), failure("登録用定義ファイルのためのメモリが足りません"));
}

struct PrescanCase {
  const char* name;
  std::vector<std::string_view> lines;
  std::string expected;
};

TEST(SetupPrescan, SectionsAndLabels) {
  const std::string format = failure("登録用定義ファイルの形式が不正です");
  const std::string grammar = failure("登録用定義ファイルに文法誤りがあります");
  const std::string ok(kCleanEnd);
  std::vector<std::string_view> hundred_labels = {"rem start"};
  static std::vector<std::string> label_texts;
  label_texts.clear();
  for (int i = 0; i < 101; ++i) label_texts.push_back(":l" + std::to_string(i));
  for (int i = 0; i < 100; ++i) hundred_labels.push_back(label_texts[static_cast<std::size_t>(i)]);
  std::vector<std::string_view> too_many_labels = hundred_labels;
  too_many_labels.push_back(label_texts[100]);
  hundred_labels.push_back("rem end");
  too_many_labels.push_back("rem end");

  const PrescanCase cases[] = {
      {"sections in order, some left out", {"rem start", "rem move_ap", "rem exit", "rem end"}, ok},
      {"rem start on line 2", {"; note", "rem start", "rem end"}, format},
      {"menu after env", {"rem start", "rem env", "rem menu", "rem end"}, format},
      {"a second auto", {"rem start", "rem move_ap", "rem move_ap", "rem end"}, format},
      {"end before the last line", {"rem start", "rem end", "rem end"}, format},
      {"last line a command", {"rem start", "echo x"}, format},
      {"unknown section", {"rem start", "rem middle", "rem end"}, format},
      {"text after a section name", {"rem start extra", "rem end"}, grammar},
      {"a comment after a section name", {"rem start ; note", "REM Move_Ap", "rem end"}, ok},
      {"a lone colon", {"rem start", ":", "rem end"}, grammar},
      {"nine characters after the colon", {"rem start", ":abcdefghi", "rem end"}, grammar},
      {"eight characters after the colon", {"rem start", ":abcdefgh ; fine", "rem end"}, ok},
      {"a hyphen in a label", {"rem start", ":a-b", "rem end"}, grammar},
      {"text after a label", {"rem start", ":a b", "rem end"}, grammar},
      {"100 labels", hundred_labels, ok},
      {"101 labels", too_many_labels, format},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupMachine m;
    std::string file;
    for (auto line : c.lines) file += std::string(line) + "\r\n";
    m.write('A', "SETUP.INI", file);
    EXPECT_EQ(m.run_file(), c.expected);
  }
}

TEST(SetupPrescan, NothingRunsBeforeTheWholeFileHasPassed) {
  SetupMachine m;
  EXPECT_EQ(m.run({"rem start", "echo early", "rem start"}), failure("登録用定義ファイルの形式が不正です"));
}

// Runs a command, then reports the result register through "if" as "R<n>".
std::string result_of(SetupMachine& m, std::string_view command) {
  std::vector<std::string> lines = {"rem start", std::string(command)};
  for (int n = 0; n <= 6; ++n) lines.push_back("if " + std::to_string(n) + " r" + std::to_string(n));
  lines.push_back("echo none");
  lines.push_back("goto end");
  for (int n = 0; n <= 6; ++n) {
    lines.push_back(":r" + std::to_string(n));
    lines.push_back("echo R" + std::to_string(n));
    lines.push_back("goto end");
  }
  lines.push_back(":end");
  lines.push_back("rem end");
  m.write('A', "SETUP.INI", lines_file(lines, "\r\n"));
  const std::string console = m.run_file();
  const auto start = console.find("\x1b[37m");
  const auto end = console.find("\x1b[m", start);
  if (start == std::string::npos || end == std::string::npos) return console;
  return console.substr(start + 5, end - start - 5);
}

struct ResultCase {
  const char* command;
  const char* result;
};

TEST(SetupCommands, CheckCommandsSetTheResultRegister) {
  const ResultCase cases[] = {
      {"chkmem 640", "R0"},         {"chkmem 641", "R1"},          {"chkmem 0", "R0"},
      {"chkdtyp A:", "R0"},         {"chkdtyp a:", "R0"},          {"chkdtyp c:", "R2"},
      {"chkdtyp B:", "R5"},         {"chkdtyp %3 ; target", "R2"}, {"chkdfr A: 0", "R0"},
      {"chkdfr c: 999999", "R1"},   {"chkdfr B: 1", "R2"},         {"chklbl A: INSTALL1", "R0"},
      {"chklbl a: install1", "R0"}, {"chklbl A: OTHER", "R1"},     {"chklbl C: ANY", "R1"},
      {"chklbl B: ANY", "R2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    SetupOptions options;
    options.drives += "free_kb = 500\n";
    SetupMachine m(options);
    EXPECT_EQ(result_of(m, c.command), c.result);
  }
}

TEST(SetupCommands, DriveTypesByDeviceClass) {
  const std::string drives =
      "[drive.A]\nkind = \"floppy\"\npath = \"{disks}/a\"\n"
      "[drive.B]\nkind = \"floppy-640k\"\npath = \"{disks}/b\"\n"
      "[drive.C]\nkind = \"fixed\"\npath = \"{disks}/c\"\n"
      "[drive.D]\nkind = \"ram\"\npath = \"{disks}/d\"\n"
      "[drive.E]\nkind = \"scsi\"\npath = \"{disks}/e\"\n"
      "[drive.F]\nkind = \"optical\"\npath = \"{disks}/f\"\n";
  const ResultCase cases[] = {{"chkdtyp A:", "R0"}, {"chkdtyp B:", "R1"}, {"chkdtyp C:", "R2"},
                              {"chkdtyp D:", "R6"}, {"chkdtyp E:", "R2"}, {"chkdtyp F:", "R2"},
                              {"chkdtyp Z:", "R5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    SetupMachine m({.drives = drives});
    EXPECT_EQ(result_of(m, c.command), c.result);
  }
}

TEST(SetupCommands, SyntaxErrorsNameTheLine) {
  const char* const commands[] = {
      "if 256 x",  "if -1 x",     "if 1000 x",      "if 1 nolabel",  "goto :x",
      "goto",      "chkdtyp 1:",  "chkdtyp A",      "chkdtyp A: B:", "chkdfr A: 1000000",
      "chkdfr A:", "chkmem 1000", "chkmem",         "chklbl A:",     "chklbl A: ABCDEFGHIJKL",
      "inpky x",   "set other",   "set auto extra", "   ",           "",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    SetupMachine m;
    EXPECT_EQ(m.run({"rem start", "echo before", command, ":x", "rem end"}),
              "\r\n\x1b[37mbefore\x1b[m" + line_failure(3, kSyntaxTail));
  }
}

TEST(SetupCommands, IfComparesTheDecimalValue) {
  SetupMachine m;
  m.programs["A:\\SEVEN.EXE"] = 7;
  m.write('A', "SEVEN.EXE", "");
  EXPECT_EQ(m.run({"rem start", "SEVEN", "if 007 x", "echo missed", ":x", "rem end"}),
            std::string(kCleanEnd));
}

TEST(SetupCommands, EchoTexts) {
  SetupMachine m;
  const std::string console = m.run({"rem start", "echo", "echo 100%", "echo copy %1 to %3", "echo a;b",
                                     "erecho  warned ; note", "echo 漢字のテキスト", "rem end"});
  EXPECT_EQ(console,
            "\r\n\x1b[37m\x1b[m"
            "\r\n\x1b[37m100%\x1b[m"
            "\r\n\x1b[37mcopy A: to C:\x1b[m"
            "\r\n\x1b[37ma\x1b[m"
            "\r\n\x1b[33mwarned \x1b[m"
            "\r\n\x1b[37m漢字のテキスト\x1b[m" +
                std::string(kCleanEnd));
}

TEST(SetupCommands, JumpsGoToTheFirstLabelOfTheNameAndMayRunSectionsAgain) {
  SetupMachine m({.keys = "nx"});
  const std::string console =
      m.run({"rem start", ":top", "goto B", ":a", "echo first a", "goto out", ":b", "echo at b", "goto A",
             ":A", "echo second a", ":out", "rem move_ap", "inpky", "if 110 top", "rem end"});
  EXPECT_EQ(console,
            "\r\n\x1b[37mat b\x1b[m\r\n\x1b[37mfirst a\x1b[mn"
            "\r\n\x1b[37mat b\x1b[m\r\n\x1b[37mfirst a\x1b[mx" +
                std::string(kCleanEnd));
}

TEST(SetupCommands, InpkyAndSetChangeTheDriveAndTheMode) {
  SetupMachine m({.keys = "by"});
  const std::string console = m.run({"rem start", "inpky ; wait", "set %2", "echo app %2 target %3", "inpky",
                                     "set Auto", "rem auto", "%3", "PATH A:\\", "rem end"});
  EXPECT_EQ(console, "b\r\n\x1b[37mapp B: target C:\x1b[my" + std::string(kCleanEnd));
  EXPECT_EQ(m.read('C', "AUTOEXEC.BAT"), "PATH A:\\\r\n\x1A");
}

TEST(SetupCommands, SetPercentTwoWithANonLetterMakesAnUnknownDrive) {
  SetupMachine m({.keys = "1"});
  const std::string console = [&] {
    m.write('A', "SETUP.INI",
            crlf_lines({"rem start", "inpky", "set %2", "chkdtyp %2", "if 5 ok", "echo wrong", ":ok",
                        "chklbl %2 X", "if 2 done", "echo wrong", ":done", "rem end"}));
    return m.run_file();
  }();
  EXPECT_EQ(console, "1" + std::string(kCleanEnd));
}

// Program lines.

TEST(SetupPrograms, ResolvedAndRunWithTheirArguments) {
  SetupMachine m({.profile = "[env]\nPATH = 'C:\\TOOLS;C:\\BIN\\'\n"});
  m.write('A', "INST.EXE", "");
  m.write('C', "BIN/HELPER.COM", "");
  m.write('C', "BIN/HELPER.EXE", "");
  m.write('C', "TOOLS/OTHER.EXE", "");
  m.programs["A:\\INST.EXE"] = 0;
  m.programs["C:\\BIN\\HELPER.COM"] = 3;
  m.programs["C:\\TOOLS\\OTHER.EXE"] = 0;
  const std::string console =
      m.run({"rem start", "%1\\INST.EXE %3 /Q", "helper\t1 2 3 4 5 6 7 8 9 10 ; ten arguments", "if 3 three",
             "echo not taken", ":three", "other.exe", "rem end"});
  EXPECT_EQ(console, std::string(kCleanEnd));
  ASSERT_EQ(m.calls.size(), 3U);
  EXPECT_EQ(m.calls[0].path, "A:\\INST.EXE");
  EXPECT_EQ(m.calls[0].arguments, (std::vector<std::string>{"C:", "/Q"}));
  EXPECT_EQ(m.calls[1].path, "C:\\BIN\\HELPER.COM");
  EXPECT_EQ(m.calls[1].arguments.size(), 10U);
  EXPECT_EQ(m.calls[2].path, "C:\\TOOLS\\OTHER.EXE");
}

TEST(SetupPrograms, FailuresOfProgramLines) {
  struct Case {
    const char* line;
    std::string expected;
  };
  const std::string cannot_start = line_failure(2, "でエラーが発生しました");
  const Case cases[] = {
      {"prog 1 2 3 4 5 6 7 8 9 10 11", line_failure(2, kSyntaxTail)},
      {"missing", cannot_start},
      {"A:\\NOTRUN.EXE", cannot_start},  // the file is there, but it cannot be started
      {"RUN.BAT", cannot_start},         // no command interpreter runs program lines
      {"PRO?", cannot_start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetupMachine m;
    m.write('A', "PROG.EXE", "");
    m.write('A', "NOTRUN.EXE", "");
    m.write('A', "RUN.BAT", "");
    m.programs["A:\\PROG.EXE"] = 0;
    m.programs["A:\\RUN.BAT"] = 0;
    EXPECT_EQ(m.run({"rem start", c.line, "rem end"}), c.expected);
  }
}

// A device name is in every directory, but it is no program: nothing is started for it.
TEST(SetupPrograms, ADeviceNameIsNoProgram) {
  for (const char* line : {"nul", "A:\\PRN.EXE", "com1.com"}) {
    SCOPED_TRACE(line);
    SetupMachine m;
    EXPECT_EQ(m.run({"rem start", line, "rem end"}), line_failure(2, "でエラーが発生しました"));
    EXPECT_TRUE(m.calls.empty());
  }
}

TEST(SetupPrograms, AnAbnormalEndIsNoExitCode) {
  SetupMachine m;
  m.write('A', "PROG.EXE", "");
  m.programs["A:\\PROG.EXE"] = 0x0100;  // ended by Ctrl-C, exit code 0
  EXPECT_EQ(m.run({"rem start", "prog", "if 0 ok", "echo aborted", ":ok", "rem end"}),
            "\r\n\x1b[37maborted\x1b[m" + std::string(kCleanEnd));
}

TEST(SetupFail, GivesBackTheHeldBuffers) {
  SetupMachine m;
  auto& arena = m.machine().memory();
  const auto free_before = arena.free_bytes();
  m.run({"rem start", "bad line here", "rem end"});
  EXPECT_EQ(arena.free_bytes(), free_before);
}

}  // namespace
}  // namespace setupini_test

namespace setupini_test {
namespace {

TEST(SetupMode, AWholeRunFromTheDriveScreenToTheEnd) {
  SetupOptions options;
  options.drives =
      "[drive.A]\nkind = \"floppy\"\npath = \"{disks}/a\"\nread_only = true\n"
      "[drive.B]\nkind = \"floppy\"\npath = \"{disks}/b\"\n"
      "[drive.C]\nkind = \"fixed\"\npath = \"{disks}/c\"\n";
  options.keys = "{Right}{Right}{Enter}{Enter}{Enter}";
  SetupMachine m(options);
  m.write('A', "SETUP.INI", crlf_lines({"rem start", "echo %1 to %3", "fcopy %1 %3", "rem end"}));
  m.write('A', "APP.EXE", "app");
  m.test_machine().take_console();
  const int status = test_support::ending_status([&] { setupini::run_setup_mode(m.machine(), {}); });
  EXPECT_EQ(status, 0);
  const std::string console = m.test_machine().take_console();
  EXPECT_EQ(console.substr(0, 13), "\x1b[m\x1b[>3l\x1b[>1h");
  const std::string tail = "\r\n\x1b[37mA: to C:\x1b[m\x1b[>1l";
  EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
  EXPECT_EQ(m.read('C', "APP.EXE"), "app");
}

}  // namespace
}  // namespace setupini_test
