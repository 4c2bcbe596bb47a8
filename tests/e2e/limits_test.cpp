// The real torva at the edges of its fixed sizes: each row builds a script at the last
// allowed value, which must run, and one past it, which must stop with the defined error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::TempDir;

constexpr std::string_view kHead = ".title = \"T\"\n.sname = \"T\"\n.maker = \"M\"\n.usedir = \"\\\\APP\"\n.mount = \"NULL\";\n";
constexpr int kHeadLines = 5;
// Integer names that the built-in prologue and epilogue take from the same table.
constexpr int kBuiltInIntegerNames = 9;

struct LimitCase {
  const char* name;
  int last_allowed;
  std::function<std::string(int)> body;  // the script's lines after the head, for a value
  std::string error;                     // the message one past the edge gives, with its line
  std::function<int(int)> error_line;    // the line the error names, for the value past the edge
};

std::string run_script(const std::string& script) {
  TempDir dir;
  dir.make_dir("a");
  dir.make_dir("c");
  dir.write("a/INST.SUP", script);
  const auto profile = dir.write("machine.toml",
                                 "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                                 "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
  test_support::RunOptions options;
  options.program = TORVA_BINARY;
  options.args = {"inst"};
  options.env = {{"TORVA_MACHINE", profile.string()}, {"TORVA_KEYS", ""}, {"TORVA_CLOCK", "instant"}};
  options.cwd = dir / "a";
  const auto result = test_support::run_program(options);
  return "status " + std::to_string(result.status) + "\n" + result.stdout_text;
}

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, TheLastAllowedValueRunsAndTheNextIsTheDefinedError) {
  const LimitCase& c = GetParam();
  const std::string fits = run_script(std::string(kHead) + c.body(c.last_allowed) + "print(\"fits\\n\");\n");
  EXPECT_EQ(fits.rfind("status 0\n", 0), 0u) << fits;
  EXPECT_NE(fits.find("fits"), std::string::npos) << fits;

  const int past = c.last_allowed + 1;
  const std::string over = run_script(std::string(kHead) + c.body(past) + "print(\"fits\\n\");\n");
  EXPECT_EQ(over.rfind("status 1\n", 0), 0u) << over;
  const std::string expected = "A:\\INST.SUP (" + std::to_string(c.error_line(past)) + "): " + c.error;
  EXPECT_NE(over.find(expected), std::string::npos) << "expected " << expected << "\n" << over;
  EXPECT_EQ(over.find("fits"), std::string::npos) << over;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Limits,
    testing::Values(
        // A source line of 254 bytes and its line feed; one byte more is too long. The error
        // names the last line read whole, the one before.
        LimitCase{"LineOf255BytesWithItsLineEnd", 254,
                  [](int bytes) { return "/* " + std::string(static_cast<std::size_t>(bytes - 6), 'x') + " */\n"; },
                  "Line too long", [](int) { return kHeadLines; }},
        // A string result of 255 characters; 256 is too long.
        LimitCase{"StringOf255Characters", 255,
                  [](int length) {
                    return "$a = \"" + std::string(200, 'a') + "\";\n$b = \"" +
                           std::string(static_cast<std::size_t>(length - 200), 'b') + "\";\n$s = $a ~ $b;\n";
                  },
                  "String too long", [](int) { return kHeadLines + 3; }},
        // 256 integer names in all, the prologue's and epilogue's among them.
        LimitCase{"TwoHundredFiftySixNames", 256,
                  [](int names) {
                    std::string lines;
                    for (int i = 1; i <= names - kBuiltInIntegerNames; ++i) lines += "%v" + std::to_string(i) + " = 1;\n";
                    return lines;
                  },
                  "Name table full", [](int names) { return kHeadLines + names - kBuiltInIntegerNames; }}),
    [](const testing::TestParamInfo<LimitCase>& row) { return std::string(row.param.name); });

}  // namespace
