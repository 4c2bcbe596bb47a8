// torva --check, torva --disasm and TORVA_TRACE: the real binary on fixture machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sjis.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;

constexpr std::string_view kDeclarations = ".maker = \"m\"\n.usedir = \"u\"\n.mount = \"NULL\"\n";

class AuthorTools : public ::testing::Test {
 protected:
  AuthorTools() {
    dir_.make_dir("a");
    dir_.make_dir("c");
    profile_ = dir_.write("machine.toml",
                          "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                          "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
  }

  RunResult run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.args = std::move(args);
    options.env = {{"TORVA_MACHINE", profile_.string()},
                   {"TORVA_CONSOLE_LOG", (dir_ / "console.log").string()},
                   {"TORVA_KEYS", ""},
                   {"TORVA_CLOCK", "instant"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.cwd = dir_.path();
    return test_support::run_program(options);
  }
  void write_script(std::string_view name, std::string_view text) {
    dir_.write("a/" + std::string(name), text);
  }

  TempDir dir_;
  std::filesystem::path profile_;
};

std::string fs_canonical(const std::filesystem::path& path) {
  return std::filesystem::canonical(path).string();
}

// The lines of a listing that came from one line of the script.
std::string lines_from(const std::string& listing, const std::string& where) {
  std::string picked;
  std::size_t start = 0;
  while (start < listing.size()) {
    const std::size_t end = listing.find('\n', start);
    const std::string line = listing.substr(start, end - start + 1);
    if (line.find("  " + where + " ") != std::string::npos) picked += line;
    start = end + 1;
  }
  return picked;
}

TEST(AuthorToolsSample, CheckOfTheSampleScriptPrintsItsSummary) {
  test_support::RunOptions options;
  options.program = TORVA_BINARY;
  options.args = {"--check", "NOTEBOOK.SUP"};
  options.env = {{"TORVA_MACHINE", std::string(EXAMPLES_DIR) + "/machine.toml"}};
  options.cwd = EXAMPLES_DIR;
  const RunResult result = test_support::run_program(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.stderr_text, "");
  EXPECT_EQ(
      result.stdout_text,
      "A:\\NOTEBOOK.SUP: no errors\n"
      "code: 3678 of 65500 bytes\n"
      "variables: 12 integer, 13 string\n"
      "labels: 5\n"
      "jump labels: 50\n"
      "built-ins called: 28 of 60: chkdate, filedate, maxdrive, isfile, isdir, qesdrive, getkey, cls, "
      "locate, print, drvname, copy, mkdir, delete, open, close, rename, seek, forward, addline, delline, "
      "getline, exit, isdrive, \\x7ftardrv, \\x7fstrcut, \\x7fstart, \\x7fwritecheck\n"
      "warnings: 0\n");
}

TEST(AuthorToolsSample, DisassemblyOfTheSampleScriptShowsNamesAndText) {
  test_support::RunOptions options;
  options.program = TORVA_BINARY;
  options.args = {"--disasm", "NOTEBOOK.SUP"};
  options.env = {{"TORVA_MACHINE", std::string(EXAMPLES_DIR) + "/machine.toml"}};
  options.cwd = EXAMPLES_DIR;
  const RunResult result = test_support::run_program(options);
  EXPECT_EQ(result.status, 0);
  const std::string& listing = result.stdout_text;
  EXPECT_TRUE(listing.starts_with("    0  A:\\NOTEBOOK.SUP:0   OP_PUSHIVAR 0 .error\n"))
      << listing.substr(0, 200);
  EXPECT_EQ(lines_from(listing, "A:\\NOTEBOOK.SUP:12"),
            "  622  A:\\NOTEBOOK.SUP:12  OP_PUSHSTR \"Notebook 1.0 のインストール\"\n"
            "  630  A:\\NOTEBOOK.SUP:12  OP_CALL 25 print\n"
            "  636  A:\\NOTEBOOK.SUP:12  OP_POP\n");
  // The prologue's first goto names its label in the epilogue; the epilogue's label lines.
  EXPECT_NE(listing.find("  440  A:\\NOTEBOOK.SUP:0   OP_GOTO 3588 \\x7f__\n"), std::string::npos);
  EXPECT_NE(listing.find(" 3588  \\x7f__:\n"), std::string::npos);
  EXPECT_TRUE(listing.ends_with("OP_END\n"));
}

TEST_F(AuthorTools, DisassemblyOfASwitchListsExactlyItsInstructions) {
  write_script("SWITCH.SUP", std::string(kDeclarations) +
                                 "switch (%x) {\n"
                                 "case 1: print(\"A\"); break;\n"
                                 "case 2: print(\"B\");\n"
                                 "default: print(\"C\");\n"
                                 "}\n"
                                 ";\n");
  const RunResult result = run({"--disasm", "SWITCH.SUP"});
  ASSERT_EQ(result.status, 0) << result.stdout_text;
  const std::string& listing = result.stdout_text;
  const std::size_t first = listing.find("  542  ");
  const std::size_t last = listing.find('\n', listing.find("OP_ENDSWITCH"));
  ASSERT_NE(first, std::string::npos);
  const std::string body = listing.substr(first, last + 1 - first);
  // J0 is the end, J1 the first case test, J2 and J3 the next tests, J4 the default; the last
  // failing test (J3) goes to the default. OP_SWITCH has the line of the switch node, which is
  // built when its closing brace is read.
  EXPECT_EQ(body,
            "  542  A:\\SWITCH.SUP:4  OP_PUSHIVAR 9 %x\n"
            "  548  A:\\SWITCH.SUP:8  OP_SWITCH 554 J1\n"
            "  554  A:\\SWITCH.SUP:5  OP_CASE 1 588 J2\n"
            "  564  A:\\SWITCH.SUP:5  OP_PUSHSTR \"A\"\n"
            "  572  A:\\SWITCH.SUP:5  OP_CALL 25 print\n"
            "  578  A:\\SWITCH.SUP:5  OP_POP\n"
            "  582  A:\\SWITCH.SUP:5  OP_JUMP 634 J0\n"
            "  588  A:\\SWITCH.SUP:6  OP_CASE 2 616 J3\n"
            "  598  A:\\SWITCH.SUP:6  OP_PUSHSTR \"B\"\n"
            "  606  A:\\SWITCH.SUP:6  OP_CALL 25 print\n"
            "  612  A:\\SWITCH.SUP:6  OP_POP\n"
            "  616  A:\\SWITCH.SUP:7  OP_PUSHSTR \"C\"\n"
            "  624  A:\\SWITCH.SUP:7  OP_CALL 25 print\n"
            "  630  A:\\SWITCH.SUP:7  OP_POP\n"
            "  634  A:\\SWITCH.SUP:8  OP_ENDSWITCH\n");
}

struct WarningCase {
  const char* name;
  std::string script;   // A:\W.SUP, after the three declarations
  std::string include;  // A:\PART.INC
  int status;
  std::string warnings;  // standard error
  std::string error;     // standard output when status is 1
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class CheckWarnings : public AuthorTools, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(CheckWarnings, AreGivenWithFileAndLine) {
  const WarningCase& c = GetParam();
  write_script("W.SUP", std::string(kDeclarations) + c.script);
  if (!c.include.empty()) write_script("PART.INC", c.include);
  const RunResult result = run({"--check", "W.SUP"});
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.stderr_text, c.warnings);
  if (c.status == 1) {
    EXPECT_EQ(result.stdout_text, c.error);
  } else {
    EXPECT_NE(result.stdout_text.find("A:\\W.SUP: no errors\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckWarnings,
    ::testing::Values(
        WarningCase{
            "TooManyArguments", "print(1, 2)\n", "", 0,
            "A:\\W.SUP:4: warning: print() is given 2 arguments but takes 1: the call takes exactly 1 "
            "value from the stack\n"},
        WarningCase{
            "TooFewArguments", "%a = 1\n%b = locate(%a)\n", "", 0,
            "A:\\W.SUP:5: warning: locate() is given 1 argument but takes 2: the call takes exactly 2 "
            "values from the stack\n"},
        WarningCase{
            "SystemVariableAfterInclude", "include(\"PART.INC\")\n.title = \"late\"\n",
            "print(1)\n.sname = \"x\"\n", 0,
            "A:\\W.SUP:5: warning: line begins with a system variable after the first include: it is read "
            "as an empty line\n"
            "A:\\PART.INC:2: warning: line begins with a system variable after the first include: it is "
            "read as an empty line\n"},
        WarningCase{
            "BlockCommentToTheEnd", "print(1)\n/* never closed\nprint(2)\n", "", 1,
            "A:\\W.SUP:5: warning: block comment runs to the end of the file: it swallows the built-in "
            "epilogue\n",
            "\nA:\\W.SUP (0): Undefined label\n"},
        WarningCase{"StringIntoTheEpilogue", "$s = \"never closed\n", "", 1,
                    "A:\\W.SUP:4: warning: string literal runs on past the end of its file into the built-in "
                    "epilogue\n",
                    "\nA:\\W.SUP (4): Syntax error\n"},
        WarningCase{"StringPastTheEndOfAnInclude", "include(\"PART.INC\")\nprint(\"x\")\n", "$s = \"open\n",
                    1, "A:\\PART.INC:1: warning: string literal runs on past the end of its file\n",
                    "\nA:\\W.SUP (5): Syntax error\n"},
        WarningCase{
            "DefaultBeforeALaterCase",
            "%x = 1\nswitch (%x) {\ndefault: print(\"d\")\ncase 1: print(\"one\")\n}\n", "", 0,
            "A:\\W.SUP:6: warning: default before a later case (line 7): as written, a value that matches "
            "no case would go through the default for ever; this machine runs on into the cases after "
            "it\n"},
        WarningCase{"LabelNeverJumpedTo", "goto used\nunused:\nused:\n", "", 0,
                    "A:\\W.SUP:5: warning: label unused is never jumped to\n"},
        WarningCase{"VariableReadButNeverAssigned", "print($name)\n%n = %n + 1\nprint(%count)\n", "", 0,
                    "A:\\W.SUP:4: warning: $name is read but never assigned: it is always the empty string\n"
                    "A:\\W.SUP:6: warning: %count is read but never assigned: it is always 0\n"},
        WarningCase{"NothingToSay", "%n = 2\nif (%n > 1) print(\"big\")\n", "", 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct ErrorCase {
  const char* name;
  std::string script;  // A:\E.SUP, after the three declarations
  std::string error;   // the error line, UTF-8
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CheckErrors : public AuthorTools, public ::testing::WithParamInterface<ErrorCase> {};

// --check prints the line a run prints (the run's console has it in Shift-JIS with CR LF).
TEST_P(CheckErrors, PrintTheErrorLineOfARun) {
  const ErrorCase& c = GetParam();
  write_script("E.SUP", std::string(kDeclarations) + c.script);
  write_script("PART.INC", "include(\"PART.INC\")\n");
  const RunResult checked = run({"--check", "E.SUP"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.stdout_text, c.error);

  const RunResult ran = run({"E.SUP"});
  EXPECT_EQ(ran.status, 1);
  std::string run_line = *platform::sjis::from_utf8(c.error);
  for (std::size_t at = 0; (at = run_line.find('\n', at)) != std::string::npos; at += 2)
    run_line.replace(at, 1, "\r\n");
  EXPECT_NE(read_file(dir_ / "console.log").find(run_line), std::string::npos);
}

std::string repeated(std::string_view text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::string numbered(std::string_view prefix, std::string_view suffix, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += std::string(prefix) + std::to_string(i) + std::string(suffix);
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckErrors,
    ::testing::Values(
        ErrorCase{"ScriptTooBig", repeated("%a = 1 + 2 + 3 + 4\n", 1200),
                  "\nA:\\E.SUP (1123): Script too big\n"},
        ErrorCase{"NoCasesInSwitch", "switch (1) {\ndefault: print(1)\n}\n",
                  "\nA:\\E.SUP (6): No cases in switch\n"},
        ErrorCase{"UnexpectedCase", "case 1: print(1)\n", "\nA:\\E.SUP (4): Unexpected case\n"},
        ErrorCase{"UnexpectedDefault", "default: print(1)\n", "\nA:\\E.SUP (4): Unexpected default\n"},
        ErrorCase{"NoSuchFunction", "printf(1)\n", "\nA:\\E.SUP (4): No such function\n"},
        ErrorCase{"UnexpectedBreak", "break\n", "\nA:\\E.SUP (4): Unexpected break\n"},
        ErrorCase{"SwitchNesting", repeated("switch (1) {\ncase 1:\n", 5) + "print(1)\n" + repeated("}\n", 5),
                  "\nA:\\E.SUP (15): Switch nesting error\n"},
        ErrorCase{"UndefinedLabel", "print(1)\ngoto nowhere\n", "\nA:\\E.SUP (5): Undefined label\n"},
        ErrorCase{"UndefinedSystemVariable", "print(1)\n.nosuch = 1\n",
                  "\nA:\\E.SUP (4): Undefined system variable\n"},
        ErrorCase{"StackOverflow", "%a = " + repeated("(", 120) + "1" + repeated(")", 120) + "\n",
                  "\nA:\\E.SUP (4): Stack overflow\n"},
        ErrorCase{"CantInclude", "print(1)\ninclude(\"NONE.INC\")\n", "\nA:\\E.SUP (4): Can't include\n"},
        ErrorCase{"TooManyInclude", "print(1)\ninclude(\"PART.INC\")\n",
                  "\nA:\\PART.INC (0): Too many include\n"},
        ErrorCase{"StringTooLong", "$s = \"" + repeated("x", 150) + "\n" + repeated("x", 150) + "\"\n",
                  "\nA:\\E.SUP (5): String too long\n"},
        ErrorCase{"NameTableFull", numbered("%v", " = 1\n", 257), "\nA:\\E.SUP (251): Name table full\n"},
        ErrorCase{"SyntaxError", "print(1\n", "\nA:\\E.SUP (4): Syntax error\n"},
        ErrorCase{"VariableNameTooLong", "%" + repeated("v", 32) + " = 1\n",
                  "\nA:\\E.SUP (4): Variable name too long\n"},
        ErrorCase{"LabelTooLong", repeated("l", 32) + ":\n", "\nA:\\E.SUP (4): Label too long\n"},
        ErrorCase{"LineTooLong", "print(1)\n#" + repeated("x", 300) + "\n",
                  "\nA:\\E.SUP (4): Line too long\n"},
        ErrorCase{"LabelAlreadyDefined", "here:\nhere:\n", "\nA:\\E.SUP (5): Label already defined\n"},
        ErrorCase{"UnexpectedLabel", "switch (1) {\ncase 1:\ninside:\n}\n",
                  "\nA:\\E.SUP (6): Unexpected label\n"},
        ErrorCase{"JumpTableFull", repeated("if (1) ;\n", 1010), "\nA:\\E.SUP (1013): Jump table full\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(AuthorTools, MissingDeclarationsEndTheCheckAsTheyEndARun) {
  write_script("D.SUP", ".maker = \"m\"\n.mount = \"NULL\"\n");
  const RunResult result = run({"--check", "D.SUP"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stdout_text, "iｽｸﾘﾌﾟﾄ A:\\D.SUP に必須宣言 .usedir がありません。\n");
}

TEST_F(AuthorTools, MissingScriptIsAHostErrorAndWrongExtensionTheRunsMessage) {
  const RunResult missing = run({"--check", "NONE"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.stdout_text, "");
  EXPECT_EQ(missing.stderr_text, "torva: no script A:\\NONE.SUP\n");
  write_script("X.TXT", "x");
  const RunResult wrong = run({"--check", "X.TXT"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.stdout_text, "拡張子の指定が間違っています。\n");
}

// A host path names the script as the DOS path of the same file; the summary then names it so.
TEST_F(AuthorTools, HostPathsInsideADriveAreTakenAsTheirDosPaths) {
  dir_.make_dir("c/SUB");
  dir_.write("c/SUB/T.SUP", std::string(kDeclarations) + "print(1)\n");
  for (const std::string& argument :
       {(dir_ / "c/SUB/T.SUP").string(), std::string("c/SUB/T.SUP"), std::string("./c/SUB/../SUB/T.SUP")}) {
    SCOPED_TRACE(argument);
    for (const char* tool : {"--check", "--disasm"}) {
      const RunResult result = run({tool, argument});
      EXPECT_EQ(result.status, 0) << result.stderr_text;
      EXPECT_NE(result.stdout_text.find("C:\\SUB\\T.SUP"), std::string::npos) << result.stdout_text;
    }
  }
}

TEST_F(AuthorTools, HostPathsOutsideEveryDriveOrMissingAreHostErrors) {
  TempDir elsewhere;
  const auto outside = elsewhere.write("T.SUP", std::string(kDeclarations));
  const RunResult out = run({"--check", outside.string()});
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.stderr_text, "torva: " + outside.string() +
                                 " lies outside every drive of the machine (A: is " +
                                 fs_canonical(dir_ / "a") + ", C: is " + fs_canonical(dir_ / "c") + ")\n");
  const RunResult missing = run({"--disasm", "a/NONE.SUP"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.stderr_text, "torva: a/NONE.SUP: no such file or directory\n");
}

TEST_F(AuthorTools, UsageErrorsAreHostErrors) {
  EXPECT_EQ(run({"--check"}).status, 2);
  EXPECT_EQ(run({"--disasm", "A.SUP", "B.SUP"}).status, 2);
  const RunResult directory = run({"--check", "A:\\"});
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.stderr_text, "torva: --check and --disasm take a script file, not a directory\n");
}

TEST_F(AuthorTools, TraceHasALinePerBuiltInCall) {
  write_script("T.SUP", std::string(kDeclarations) +
                            "print(\"hi\\n\")\n"
                            "$drive = drvname(3)\n"
                            "%size = filesize(\"A:\\\\NONE\")\n" +
                            *platform::sjis::from_utf8("print($drive ~ \"ドライブ\")\n") + "exit(3)\n");
  const auto trace = dir_ / "trace.txt";
  const RunResult result = run({"T.SUP"}, {{"TORVA_TRACE", trace.string()}});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(read_file(trace),
            "A:\\T.SUP:0: \\x7fwritecheck(1) -> 0 .error=0\n"
            "A:\\T.SUP:4: print(\"hi\\n\") -> 0 .error=0\n"
            "A:\\T.SUP:5: drvname(3) -> \"C\" .error=0\n"
            "A:\\T.SUP:6: filesize(\"A:\\\\NONE\") -> -1 .error=1\n"
            "A:\\T.SUP:7: print(\"Cドライブ\") -> 0 .error=0\n"
            "A:\\T.SUP:8: exit(3) -> the run ended\n");
}

TEST_F(AuthorTools, TraceFileThatCannotBeWrittenIsAHostError) {
  write_script("T.SUP", std::string(kDeclarations));
  const RunResult result = run({"T.SUP"}, {{"TORVA_TRACE", (dir_ / "no" / "such" / "dir").string()}});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.stderr_text.find("cannot write the trace file"), std::string::npos);
}

}  // namespace
