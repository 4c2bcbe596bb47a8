// The real torva at the edges of its fixed sizes: each row builds a fixture at the last
// allowed value, which must work, and one past it, which must give the defined outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::TempDir;

constexpr std::string_view kHead =
    ".title = \"T\"\n.sname = \"T\"\n.maker = \"M\"\n.usedir = \"\\\\APP\"\n.mount = \"NULL\";\n";
constexpr int kHeadLines = 5;
constexpr std::string_view kFits = "print(\"fits\\n\");\n";
// Integer names that the built-in prologue and epilogue take from the same table.
constexpr int kBuiltInIntegerNames = 9;
// What the head and the closing print compile to with the built-in prologue and epilogue, as
// torva --check reports it (pinned by the test BareScriptTakesTheMeasuredShares).
constexpr int kBareCodeBytes = 2750;
constexpr int kBareJumpLabels = 36;
// Tree depth that the same script takes: the chain of its statements, the prologue's and the
// epilogue's among them, and the levels of the deepest one. Measured: 2456 more statements
// of "1;" compile, 2457 do not.
constexpr int kBareTreeDepth = 44;

const std::string kFloppyA = "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n";
const std::string kFloppyB = "[drive.B]\nkind = \"floppy\"\npath = \"b\"\n";
const std::string kFixedC = "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n";

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

int lines_of(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The number in decimal, with leading zeros to `digits` digits.
std::string padded(int number, std::size_t digits) {
  const std::string text = std::to_string(number);
  return std::string(digits - std::min(digits, text.size()), '0') + text;
}

// A machine, its drives' files, the command line and the keys of one run.
struct Fixture {
  std::string profile = kFloppyA + kFixedC;
  std::vector<std::pair<std::string, std::string>> files;  // relative to the machine's directory
  std::vector<std::string> args = {"inst"};
  std::string keys;
  bool screen_dump = false;
};

// The run's exit status, then what it printed, then its screen snapshots when asked for.
struct RunResult {
  int status;
  std::string text;
};

RunResult run(const Fixture& fixture) {
  TempDir dir;
  for (const char* drive : {"a", "b", "c"}) dir.make_dir(drive);
  for (const auto& [name, bytes] : fixture.files) dir.write(name, bytes);
  const auto profile = dir.write("machine.toml", fixture.profile);
  test_support::RunOptions options;
  options.program = TORVA_BINARY;
  options.args = fixture.args;
  options.env = {
      {"TORVA_MACHINE", profile.string()}, {"TORVA_KEYS", fixture.keys}, {"TORVA_CLOCK", "instant"}};
  if (fixture.screen_dump) options.env.emplace_back("TORVA_SCREEN_DUMP", (dir / "screen.json").string());
  options.cwd = dir / "a";
  const auto result = test_support::run_program(options);
  std::string text = result.stdout_text;
  if (fixture.screen_dump) text += test_support::read_file(dir / "screen.json");
  return {result.status, text};
}

struct Outcome {
  int status;
  std::vector<std::string> shown;
  std::vector<std::string> not_shown;
};

struct LimitCase {
  const char* name;
  int last_allowed;
  std::function<Fixture(int)> fixture;  // the run at a value
  std::function<Outcome(int)> at_edge;  // what the last allowed value gives
  std::function<Outcome(int)> past_edge;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class Limits : public testing::TestWithParam<LimitCase> {};

void expect(const RunResult& result, const Outcome& outcome, const char* which) {
  EXPECT_EQ(result.status, outcome.status) << which << "\n" << result.text;
  for (const auto& text : outcome.shown)
    EXPECT_NE(result.text.find(text), std::string::npos) << which << ": expected " << text << "\n"
                                                         << result.text;
  for (const auto& text : outcome.not_shown)
    EXPECT_EQ(result.text.find(text), std::string::npos) << which << ": unexpected " << text << "\n"
                                                         << result.text;
}

TEST_P(Limits, TheLastAllowedValueWorksAndTheNextGivesTheDefinedOutcome) {
  const LimitCase& c = GetParam();
  expect(run(c.fixture(c.last_allowed)), c.at_edge(c.last_allowed), "at the edge");
  expect(run(c.fixture(c.last_allowed + 1)), c.past_edge(c.last_allowed + 1), "past the edge");
}

// ---- i-scripts: the head, the body for the value, then a print that shows the script ran.

using Body = std::function<std::string(int)>;

Fixture script_fixture(const std::string& body) {
  Fixture f;
  f.files = {{"a/INST.SUP", std::string(kHead) + body + std::string(kFits)}};
  return f;
}

Outcome runs() { return {0, {"fits"}, {}}; }

// The error line names the script, or the file given, and the line.
Outcome stops(const std::string& error, int line, const std::string& file = "INST.SUP") {
  return {1, {"A:\\" + file + " (" + std::to_string(line) + "): " + error}, {"fits"}};
}

LimitCase script_row(const char* name, int last_allowed, Body body, std::string error,
                     std::function<int(int)> error_line) {
  return LimitCase{name, last_allowed, [body](int value) { return script_fixture(body(value)); },
                   [](int) { return runs(); },
                   [error, error_line](int value) { return stops(error, error_line(value)); }};
}

// Statements that add exactly `bytes` (even) of code: "%a;" is 10 bytes, "!1;" 16, and a
// sum of k ones 12 * k, in lines well under the line limit.
std::string code_of(int bytes) {
  std::string out;
  if (bytes % 4 == 2) {
    out += "%a;\n";
    bytes -= 10;
  }
  while (bytes % 12 != 0) {
    out += "!1;\n";
    bytes -= 16;
  }
  for (int terms = bytes / 12; terms > 0;) {
    const int k = std::min(terms, 100);
    out += "1" + repeated("+1", k - 1) + ";\n";
    terms -= k;
  }
  return out;
}

// Code is made of 2-byte words, so the size one past the edge rounds up to the next even one.
std::string code_body(int total_bytes) { return code_of(total_bytes + total_bytes % 2 - kBareCodeBytes); }

// An if without else takes two jump labels, a do-while loop one.
std::string jump_label_body(int labels) {
  const int own = labels - kBareJumpLabels;
  return repeated("do 1; while (0);\n", own % 2) + repeated("if (0) 1;\n", own / 2);
}

// %v1 = %v2 = ... = 1 holds every reference and the 1 on the value stack at once.
std::string stack_body(int values) {
  std::string line;
  for (int i = 1; i < values; ++i) line += "%v" + std::to_string(i) + " = ";
  return line + "1;\n";
}

std::string switch_body(int switches) {
  return repeated("switch (1) {\ncase 1:\n", switches) + repeated("}\n", switches);
}

std::string name_of(int bytes) { return "n" + std::string(static_cast<std::size_t>(bytes - 1), 'x'); }

// The main script and count - 1 include files, each included once on a line of its own.
Fixture include_fixture(int count) {
  std::string main(kHead);
  Fixture f;
  for (int i = 1; i < count; ++i) {
    const std::string name = "I" + std::to_string(i) + ".INC";
    main += "include(\"" + name + "\")\n";
    f.files.emplace_back("a/" + name, "%i" + std::to_string(i) + " = " + std::to_string(i) + ";\n");
  }
  f.files.emplace_back("a/INST.SUP", main + std::string(kFits));
  return f;
}

// ---- The script list of a directory with many scripts: the last entry is chosen.

Fixture script_list_fixture(int scripts) {
  Fixture f;
  f.args = {};
  for (int i = 1; i <= scripts; ++i)
    f.files.emplace_back("a/S" + padded(i, 4) + ".SUP", std::string(kHead) + std::string(kFits));
  // The directory field is filled in; a page holds 16 entries; ROLL UP goes a page on until
  // the last page, and the cursor then goes down to its last row.
  f.keys = "{Enter}" + repeated("{RollUp}", scripts / 16 + 1) + repeated("{Down}", 16) + "{Snap}{Enter}";
  f.screen_dump = true;
  return f;
}

// ---- SETUP.INI mode: A: holds the definition file, C: is the target.

// The drive screen: the target C:, the application's drive A:, and yes.
constexpr std::string_view kDriveKeys = "{Right}{Right}{Enter}{Enter}{Enter}";

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

Fixture setup_fixture(const std::string& definition) {
  Fixture f;
  f.profile = "dos_version = 400\n" + kFloppyA + kFloppyB + kFixedC;
  f.files = {{"a/SETUP.INI", definition}};
  f.args = {"/S"};
  f.keys = std::string(kDriveKeys);
  return f;
}

Outcome setup_runs() { return {0, {"fits"}, {}}; }
// The mode ends with status 0 after its message, too.
Outcome setup_stops(const std::string& message) { return {0, {message}, {"fits"}}; }

// A definition file of `lines` lines: its start section echoes, comment lines fill it.
std::vector<std::string> definition_lines(int lines) {
  std::vector<std::string> out = {"rem start", "echo fits"};
  while (static_cast<int>(out.size()) < lines - 1) out.push_back("; " + std::to_string(out.size()));
  out.push_back("rem end");
  return out;
}

// 500 lines of 98 characters and CR LF, then Ctrl-Z bytes up to the size: the bytes after the
// first Ctrl-Z count for the size but are never read.
std::string definition_of_bytes(int bytes) {
  std::vector<std::string> lines = definition_lines(500);
  for (auto& line : lines) line.resize(98, line[0] == ';' ? 'x' : ' ');
  std::string file = crlf_lines(lines);
  return file + std::string(static_cast<std::size_t>(bytes) - file.size(), '\x1A');
}

// A line of `characters` characters with its line end.
std::string definition_with_line(int characters) {
  return crlf_lines({"rem start", "echo fits",
                     ";" + std::string(static_cast<std::size_t>(characters - 2), 'x'), "rem end"});
}

std::string definition_with_labels(int labels) {
  std::vector<std::string> lines = {"rem start"};
  for (int i = 1; i <= labels; ++i) lines.push_back(":L" + std::to_string(i));
  lines.insert(lines.end(), {"echo fits", "rem end"});
  return crlf_lines(lines);
}

// An old C:\CONFIG.SYS of `bytes` bytes merged with a setting, then the echo.
Fixture config_fixture(int bytes) {
  std::string old = "FILES=10\r\n\x1A";
  old += std::string(static_cast<std::size_t>(bytes) - old.size(), 'x');
  Fixture f = setup_fixture(crlf_lines(
      {"rem start", "rem config", "%3", "%3\\APP.DEV", "files=20", "rem exit", "echo fits", "rem end"}));
  f.files.emplace_back("c/CONFIG.SYS", old);
  return f;
}

// An old C:\MENU.MNU of `bytes` bytes given a program item, then the echo.
Fixture menu_fixture(int bytes) {
  const std::string tail = "\r\nITEM\r\n";
  std::string old = "HEAD\r\n;";
  old += std::string(static_cast<std::size_t>(bytes) - old.size() - tail.size(), ';') + tail;
  Fixture f = setup_fixture(crlf_lines(
      {"rem start", "rem menu", "%3", "Title", "C:\\APP.EXE", "rem exit", "echo fits", "rem end"}));
  f.files.emplace_back("c/MENU.MNU", old);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Limits,
    testing::Values(
        // A source line of 254 bytes and its line feed; one byte more is too long. The error
        // names the last line read whole, the one before.
        script_row(
            "LineOf255BytesWithItsLineEnd", 254,
            [](int bytes) { return "/* " + std::string(static_cast<std::size_t>(bytes - 6), 'x') + " */\n"; },
            "Line too long", [](int) { return kHeadLines; }),
        // A string result of 255 characters; 256 is too long.
        script_row(
            "StringOf255Characters", 255,
            [](int length) {
              return "$a = \"" + std::string(200, 'a') + "\";\n$b = \"" +
                     std::string(static_cast<std::size_t>(length - 200), 'b') + "\";\n$s = $a ~ $b;\n";
            },
            "String too long", [](int) { return kHeadLines + 3; }),
        // 256 integer names in all, the prologue's and epilogue's among them.
        script_row(
            "TwoHundredFiftySixNames", 256,
            [](int names) {
              std::string lines;
              for (int i = 1; i <= names - kBuiltInIntegerNames; ++i)
                lines += "%v" + std::to_string(i) + " = 1;\n";
              return lines;
            },
            "Name table full", [](int names) { return kHeadLines + names - kBuiltInIntegerNames; }),
        // 65500 bytes of code in all; the instruction that passes them is the epilogue's
        // last, which carries the script's last line.
        script_row("CodeOf65500Bytes", 65500, code_body, "Script too big",
                   [](int bytes) { return kHeadLines + lines_of(code_body(bytes)) + 1; }),
        // 2048 jump labels in all. They are numbered as they are taken, so the 2049th is the
        // epilogue's last, which carries the script's last line.
        script_row("TwoThousandFortyEightJumpLabels", 2048, jump_label_body, "Jump table full",
                   [](int labels) { return kHeadLines + lines_of(jump_label_body(labels)) + 1; }),
        // A tree 2500 deep: one statement more makes the chain of statements deeper, and the
        // first node too deep is in the prologue's first statement, line 0.
        script_row(
            "TreeDepthOf2500", 2500, [](int depth) { return repeated("1;\n", depth - kBareTreeDepth); },
            "Stack overflow", [](int) { return 0; }),
        // 32 values on the value stack while the statement runs.
        script_row("ThirtyTwoStackValues", 32, stack_body, "Stack overflow",
                   [](int) { return kHeadLines + 1; }),
        // Four switches nested; the fifth, the innermost, is placed at its closing brace.
        script_row("FourNestedSwitches", 4, switch_body, "Switch nesting error",
                   [](int switches) { return kHeadLines + 2 * switches + 1; }),
        script_row(
            "VariableNameOf31Bytes", 31, [](int bytes) { return "%" + name_of(bytes) + " = 1;\n"; },
            "Variable name too long", [](int) { return kHeadLines + 1; }),
        script_row(
            "LabelOf31Bytes", 31, [](int bytes) { return name_of(bytes) + ":\n"; }, "Label too long",
            [](int) { return kHeadLines + 1; }),
        // The main script and 63 include files. The 65th file is refused on the main script's
        // next include line, but the error position is still that of the last token read:
        // line 1 of the 63rd include file.
        LimitCase{
            "SixtyFourSourceFiles", 64, include_fixture, [](int) { return runs(); },
            [](int count) { return stops("Too many include", 1, "I" + std::to_string(count - 2) + ".INC"); }},
        // 4000 scripts are listed; of 4001 the list keeps 4000.
        LimitCase{"FourThousandScripts", 4000, script_list_fixture,
                  [](int) {
                    return Outcome{0, {"4000. S4000", "fits"}, {"4001. "}};
                  },
                  [](int) {
                    return Outcome{0, {"4000. S", "fits"}, {"4001. "}};
                  }},
        // The definition file: 50001 bytes, 500 lines, lines of 99 characters with the line
        // end, 100 labels.
        LimitCase{"DefinitionFileOf50001Bytes", 50001,
                  [](int bytes) { return setup_fixture(definition_of_bytes(bytes)); },
                  [](int) { return setup_runs(); },
                  [](int) { return setup_stops("登録用定義ファイルが大きすぎます"); }},
        LimitCase{"DefinitionFileOf500Lines", 500,
                  [](int lines) { return setup_fixture(crlf_lines(definition_lines(lines))); },
                  [](int) { return setup_runs(); },
                  [](int) { return setup_stops("登録用定義ファイルの形式が不正です"); }},
        LimitCase{"DefinitionLineOf99Characters", 99,
                  [](int characters) { return setup_fixture(definition_with_line(characters)); },
                  [](int) { return setup_runs(); },
                  [](int) { return setup_stops("登録用定義ファイルの形式が不正です"); }},
        LimitCase{"HundredLabels", 100,
                  [](int labels) { return setup_fixture(definition_with_labels(labels)); },
                  [](int) { return setup_runs(); },
                  [](int) { return setup_stops("登録用定義ファイルの形式が不正です"); }},
        LimitCase{"ConfigSysOf25601Bytes", 25601, config_fixture, [](int) { return setup_runs(); },
                  [](int) { return setup_stops("ＣＯＮＦＩＧ．ＳＹＳが大きすぎます"); }},
        LimitCase{"MenuMnuOf16384Bytes", 16384, menu_fixture, [](int) { return setup_runs(); },
                  [](int) { return setup_stops("ＭＥＮＵ．ＭＮＵが大きすぎます"); }}),
    [](const testing::TestParamInfo<LimitCase>& row) { return std::string(row.param.name); });

// The shares that the rows above leave to the script's own statements.
TEST(Limits, BareScriptTakesTheMeasuredShares) {
  Fixture f = script_fixture("");
  f.args = {"--check", "INST.SUP"};
  const RunResult result = run(f);
  ASSERT_EQ(result.status, 0) << result.text;
  EXPECT_NE(result.text.find("code: " + std::to_string(kBareCodeBytes) + " of 65500 bytes\n"),
            std::string::npos)
      << result.text;
  EXPECT_NE(result.text.find("jump labels: " + std::to_string(kBareJumpLabels) + "\n"), std::string::npos)
      << result.text;
  EXPECT_NE(result.text.find("variables: " + std::to_string(kBuiltInIntegerNames) + " integer"),
            std::string::npos)
      << result.text;
}

}  // namespace
