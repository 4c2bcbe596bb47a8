// The real torva binary compiling and running scripts that fail: the error line names the file
// and line of the fault, the abort line names the script, and the run ends with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;

// Shift-JIS texts of the console.
// "\x1b[5mただ今読み込み中です。\x1b[m" and a line end: printed before the script is parsed.
const std::string kReadingNotice =
    "\x1b[5m\x82\xbd\x82\xbe\x8d\xa1\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x92\x86\x82\xc5\x82\xb7\x81\x42\x1b["
    "m\r\n";
const std::string kScriptWord = "i\xbd\xb8\xd8\xcc\xdf\xc4";  // "iｽｸﾘﾌﾟﾄ"
// "を中止しました。", a line end, and the cursor shown again.
const std::string kAborted = "\x82\xf0\x92\x86\x8e\x7e\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\r\n\x1b[>5l";
const std::string kRequired = "\x82\xc9\x95\x4b\x90\x7b\x90\xe9\x8c\xbe";                 // "に必須宣言"
const std::string kMissing = "\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42";  // "がありません。"

std::string abort_line(const std::string& script_path) {
  return kScriptWord + " " + script_path + " " + kAborted;
}

// The error line of fatal_error and the abort line after it.
std::string error_report(const std::string& file, int line, const std::string& message,
                         const std::string& script_path) {
  return "\r\n" + file + " (" + std::to_string(line) + "): " + message + "\r\n" + abort_line(script_path);
}

// Lines 1 to 3 of every script that gets past the declaration check; the body starts at line 4.
const std::string kDeclarations = ".maker = \"Errors\"\n.usedir = \"\\\\ERRORS\"\n.mount = \"NULL\"\n";

class CompilerErrors : public ::testing::Test {
 protected:
  CompilerErrors() {
    dir_.make_dir("a/SETUP");
    dir_.make_dir("c");
    dir_.write("machine.toml",
               "[drive.A]\nkind = \"fixed\"\npath = \"a\"\n[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
  }

  // Runs A:\SETUP\MAIN.SUP, the script named in lower case as a user may type it.
  RunResult run() {
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.args = {"a:\\setup\\main"};
    options.env = {{"TORVA_MACHINE", (dir_ / "machine.toml").string()},
                   {"TORVA_CONSOLE_LOG", (dir_ / "console.log").string()},
                   {"TORVA_KEYS", ""},
                   {"TORVA_CLOCK", "instant"}};
    options.cwd = dir_ / "a";
    return test_support::run_program(options);
  }
  std::string console_log() const { return read_file(dir_ / "console.log"); }

  TempDir dir_;
};

constexpr const char* kMainPath = "A:\\SETUP\\MAIN.SUP";

struct FaultCase {
  const char* name;
  std::string main;     // the text of MAIN.SUP
  std::string include;  // the text of parts.inc beside it; empty: there is none
  const char* file;     // the file the error line names
  int line;
  const char* message;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class ScriptFault : public CompilerErrors, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ScriptFault, PrintsTheErrorLineAndTheAbortLine) {
  const FaultCase& c = GetParam();
  dir_.write("a/SETUP/MAIN.SUP", c.main);
  if (!c.include.empty()) dir_.write("a/SETUP/parts.inc", c.include);
  const auto result = run();
  EXPECT_EQ(result.status, 1) << result.stderr_text;
  EXPECT_EQ(console_log(), kReadingNotice + error_report(c.file, c.line, c.message, kMainPath));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ScriptFault,
    ::testing::Values(
        FaultCase{"SyntaxError", kDeclarations + "cls();\nprint(\"x\";\n", "", kMainPath, 5, "Syntax error"},
        FaultCase{"UnknownBuiltIn", kDeclarations + "cls();\nnosuch(1);\n", "", kMainPath, 5,
                  "No such function"},
        FaultCase{"TypeMismatchAtRunTime", kDeclarations + "%a = 1;\n$s = \"x\";\n%b = %a + $s;\n", "",
                  kMainPath, 6, "Type mismatch"},
        FaultCase{"DivisionByZero", kDeclarations + "%z = 0;\n%a = 7 / %z;\n", "", kMainPath, 5,
                  "Divide by 0"},
        FaultCase{"UndefinedLabel", kDeclarations + "cls();\ngoto nowhere\n", "", kMainPath, 5,
                  "Undefined label"},
        // A lower-case include name is found beside the script and named by its full
        // upper-case path, with its own line.
        FaultCase{"ErrorInsideAnInclude", kDeclarations + "include(\"parts.inc\")\ncls();\n",
                  "cls();\n\nnosuch();\n", "A:\\SETUP\\PARTS.INC", 3, "No such function"},
        // After the include the main script's lines go on where they stopped.
        FaultCase{"ErrorAfterAnInclude", kDeclarations + "include(\"parts.inc\")\n%b = 2;\n%a = 1 + \"x\";\n",
                  "%c = 3;\n%d = 4;\n", kMainPath, 6, "Type mismatch"},
        FaultCase{"MissingInclude", kDeclarations + "cls();\ninclude(\"NONE.INC\")\ncls();\n", "", kMainPath,
                  4, "Can't include"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct DeclarationCase {
  const char* name;
  std::string main;
  std::string missing;  // the names the message lists
};

void PrintTo(const DeclarationCase& c, std::ostream* out) { *out << c.name; }

class MissingDeclaration : public CompilerErrors, public ::testing::WithParamInterface<DeclarationCase> {};

TEST_P(MissingDeclaration, NamesWhatIsMissing) {
  const DeclarationCase& c = GetParam();
  dir_.write("a/SETUP/MAIN.SUP", c.main);
  dir_.write("a/SETUP/PARTS.INC", "cls();\n");
  const auto result = run();
  EXPECT_EQ(result.status, 1) << result.stderr_text;
  EXPECT_EQ(console_log(), kReadingNotice + kScriptWord + " " + kMainPath + " " + kRequired + " " +
                               c.missing + " " + kMissing + "\r\n" + abort_line(kMainPath));
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, MissingDeclaration,
    ::testing::Values(DeclarationCase{"All", "cls();\n", ".maker, .usedir, .mount"},
                      DeclarationCase{"Usedir", ".maker = \"M\"\n.mount = \"NULL\"\ncls();\n", ".usedir"},
                      DeclarationCase{"MakerAndMount", ".usedir = \"\\\\U\"\ncls();\n", ".maker, .mount"},
                      // After the first include a line that begins with a dot is dropped.
                      DeclarationCase{
                          "SetAfterAnInclude",
                          ".maker = \"M\"\n.usedir = \"\\\\U\"\ninclude(\"parts.inc\")\n.mount = \"NULL\"\n",
                          ".mount"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The declaration check comes after the whole parse: the syntax error is reported instead.
TEST_F(CompilerErrors, SyntaxErrorComesBeforeTheDeclarationCheck) {
  dir_.write("a/SETUP/MAIN.SUP", ".maker = \"M\"\n.mount = \"NULL\"\ncls();\nprint(;\n");
  const auto result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(console_log(), kReadingNotice + error_report(kMainPath, 4, "Syntax error", kMainPath));
}

TEST_F(CompilerErrors, NullMountRunsThroughTheEpilogueAndRecordsNothing) {
  dir_.write("a/SETUP/MAIN.SUP", kDeclarations + "print(\"done\\n\");\n");
  const auto result = run();
  EXPECT_EQ(result.status, 0) << result.stderr_text;
  // The epilogue's last step is the line end after "done".
  EXPECT_EQ(console_log(), kReadingNotice + "done\r\n\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a/TORVA"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "c/TORVA"));
}

TEST_F(CompilerErrors, ExitWithACodePrintsTheAbortLine) {
  dir_.write("a/SETUP/MAIN.SUP", kDeclarations + "print(\"before\\n\");\nexit(3);\nprint(\"after\\n\");\n");
  const auto result = run();
  EXPECT_EQ(result.status, 3) << result.stderr_text;
  EXPECT_EQ(console_log(), kReadingNotice + "before\r\n" + abort_line(kMainPath));
}

TEST_F(CompilerErrors, ExitZeroPrintsNothing) {
  dir_.write("a/SETUP/MAIN.SUP", kDeclarations + "exit(0);\nprint(\"after\\n\");\n");
  const auto result = run();
  EXPECT_EQ(result.status, 0) << result.stderr_text;
  EXPECT_EQ(console_log(), kReadingNotice);
}

}  // namespace
