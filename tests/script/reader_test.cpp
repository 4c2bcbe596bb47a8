// The reader on real DOS files: text mode, the framing texts, line limits, the dot rule, the
// include lines and the file table.
#include "script/reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "front_end.hpp"
#include "script/source_texts.hpp"

namespace script {
namespace {

using testing::FrontEnd;

std::string framing_text(const auto& lines) {
  std::string text;
  for (std::string_view line : lines) (text += line) += '\n';
  return text;
}
const std::string kPrologue = framing_text(kPrologueLines);
const std::string kEpilogue = framing_text(kEpilogueLines);

// What the reader delivers for the main script, between the prologue and the epilogue.
std::string script_part(const std::string& all) {
  EXPECT_TRUE(all.starts_with(kPrologue));
  EXPECT_TRUE(all.ends_with(kEpilogue));
  if (all.size() < kPrologue.size() + kEpilogue.size()) return {};
  return all.substr(kPrologue.size(), all.size() - kPrologue.size() - kEpilogue.size());
}

std::string entry_name(const frame::FileEntry& entry) {
  return std::string(entry.name.data(), ::strnlen(entry.name.data(), entry.name.size()));
}

// Empty lines ending in CR LF, after a line that puts their carriage returns at odd offsets
// and then after one that puts them at even ones: whatever the reads take, some pair is
// split between two of them.
std::string split_pairs(std::string_view line_end) {
  const std::string empty_lines = [&] {
    std::string lines;
    for (int k = 0; k < 3000; ++k) lines += line_end;
    return lines;
  }();
  return "a" + std::string(line_end) + empty_lines + "a" + std::string(line_end) + empty_lines;
}

struct TextCase {
  const char* name;
  std::string file;
  std::string delivered;
  std::uint16_t lines;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ReaderText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReaderText, Delivers) {
  FrontEnd fe;
  fe.write(FrontEnd::kScript, GetParam().file);
  fe.open();
  EXPECT_EQ(script_part(fe.drain()), GetParam().delivered);
  EXPECT_EQ(fe.runtime().file_table()[0].line, GetParam().lines);
}

// The lexer reads in runs: they carry the same bytes, and none goes past a line feed.
TEST_P(ReaderText, DeliversTheSameInRuns) {
  FrontEnd fe;
  fe.write(FrontEnd::kScript, GetParam().file);
  Reader& reader = fe.open();
  std::string bytes;
  for (std::string_view run = reader.next_bytes(); !run.empty(); run = reader.next_bytes()) {
    EXPECT_EQ(run.find('\n'),
              run.find('\n') == std::string_view::npos ? std::string_view::npos : run.size() - 1);
    bytes += run;
  }
  EXPECT_TRUE(reader.next_bytes().empty());
  EXPECT_EQ(script_part(bytes), GetParam().delivered);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Files, ReaderText,
    ::testing::Values(
        TextCase{"Empty", "", "", 0},
        TextCase{"CarriageReturnBeforeLineFeedIsDropped", "a\r\nb\r\n", "a\nb\n", 2},
        TextCase{"OtherCarriageReturnsStay", "a\rb\r\r\n\r", "a\rb\r\n\r\n", 2},
        TextCase{"CtrlZEndsTheFile",
                 "a\nb\x1a"
                 "c\nd\n",
                 "a\nb\n", 2},
        TextCase{"LastLineGetsALineFeed", "a\nexit(0)", "a\nexit(0)\n", 2},
        TextCase{"ZeroByteEndsItsLine", std::string("ab\0cd\nef\n"sv), "abef\n", 2},
        TextCase{"ZeroByteFirstInItsLineIsDelivered", std::string("\0cd\0e\nf\n"sv),
                 std::string("\0cd"sv) + "f\n", 2},
        TextCase{"LongestLine", "x\n" + std::string(254, 'y') + "\r\n", "x\n" + std::string(254, 'y') + "\n",
                 2},
        TextCase{"LongestLastLineWithoutLineFeed", std::string(255, 'y'), std::string(255, 'y') + "\n", 1},
        TextCase{"CarriageReturnAndLineFeedInTwoReads", split_pairs("\r\n"), split_pairs("\n"), 6002},
        TextCase{"LongestLastLineBeforeCtrlZ",
                 std::string(255, 'y') + "\x1a"
                                         "zz",
                 std::string(255, 'y') + "\n", 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Reader, PrologueIsLineZeroAndEpilogueKeepsTheLastLine) {
  FrontEnd fe;
  fe.write(FrontEnd::kScript, "a\nb\n");
  Reader& reader = fe.open();
  for (std::size_t i = 0; i < kPrologue.size(); ++i) reader.next_char();
  EXPECT_EQ(reader.position().line, 0);
  EXPECT_EQ(reader.next_char(), 'a');
  EXPECT_EQ(reader.position().line, 1);
  fe.drain();
  EXPECT_EQ(reader.position().file_index, 0);
  EXPECT_EQ(reader.position().line, 2);
  EXPECT_EQ(reader.next_char(), kEndOfSource);  // and it stays ended
}

TEST(Reader, LineOverTheLimitIsRefused) {
  const std::string too_long[] = {std::string(255, 'y') + "\n", std::string(255, 'y') + "\r\n",
                                  std::string(300, 'y')};
  for (const std::string& line : too_long) {
    FrontEnd fe;
    fe.write(FrontEnd::kScript, "a\n" + line + "b\n");
    fe.open();
    EXPECT_EQ(test_support::ending_status([&] { fe.drain(); }), 1);
    EXPECT_NE(fe.machine().take_console().find("Line too long"), std::string::npos);
  }
}

TEST(Reader, DotRuleRecordsSystemVariablesOfTheMainScript) {
  struct Row {
    std::string_view script;
    std::uint32_t mask;
  };
  const Row rows[] = {
      {"", 0},  // the prologue's own assignments do not count
      {".maker=\"M\"\n  .usedir=\"U\"\n\t.mount = \"APL\"\n", 0x1C},
      {".jfep=\"\"\n", 1u << 12},
      {".jfepinc=\"\"\n", 1u << 11},
      {"/*\n.title=1\n*/\n", 1u << 0},  // raw lines: a comment does not hide it
      {"%a=.error\n", 0},
  };
  for (const Row& row : rows) {
    FrontEnd fe;
    fe.write(FrontEnd::kScript, row.script);
    fe.open();
    fe.drain();
    EXPECT_EQ(fe.reader().declarations(), row.mask) << row.script;
  }
}

TEST(Reader, DotRuleRefusesAnUnknownSystemVariable) {
  for (std::string_view script : {".title2=1\n", ".Title=1\n", ".title.x=1\n", ". title=1\n"}) {
    FrontEnd fe;
    fe.write(FrontEnd::kScript, script);
    fe.open();
    EXPECT_EQ(test_support::ending_status([&] { fe.drain(); }), 1);
    EXPECT_NE(fe.machine().take_console().find("Undefined system variable"), std::string::npos) << script;
  }
}

TEST(Reader, IncludeIsSplicedInAndTheFileTableRecordsIt) {
  FrontEnd fe;
  fe.write(FrontEnd::kScript, "a\n  include ( \"INC.SUP\" ) ignored\nb\n");
  fe.write("INC.SUP", "c\r\nd");
  fe.open();
  EXPECT_EQ(script_part(fe.drain()), "a\n;\nc\nd\nb\n");
  const auto table = fe.runtime().file_table();
  EXPECT_EQ(entry_name(table[0]), "A:\\INST.SUP");
  EXPECT_EQ(table[0].parent, -1);
  EXPECT_EQ(table[0].line, 3);  // the main script's count went on after the include
  EXPECT_EQ(entry_name(table[1]), "A:\\INC.SUP");
  EXPECT_EQ(table[1].index, 1);
  EXPECT_EQ(table[1].parent, 0);
  EXPECT_EQ(table[1].line, 2);
}

TEST(Reader, NotIncludeLinesAreReadAsWritten) {
  const std::string_view lines[] = {"INCLUDE(\"INC.SUP\")\n", "include(\"INC.SUP\"\n",
                                    "include \"INC.SUP\"\n", "include(\"INC.SUP\n",
                                    "x include(\"INC.SUP\")\n"};
  for (std::string_view line : lines) {
    FrontEnd fe;
    fe.write(FrontEnd::kScript, line);
    fe.open();
    EXPECT_EQ(script_part(fe.drain()), line);
    EXPECT_EQ(fe.runtime().file_table()[0].line, 1);
  }
}

TEST(Reader, IncludeNamesAreTakenFromTheScriptDirectoryOrAsWritten) {
  FrontEnd fe;
  fe.write("SUB/INST.SUP",
           "include(\"INC.SUP\")\ninclude(\"A:\\\\LIB\\\\INC.SUP\")\ninclude(\"A:INC.SUP\")\n");
  fe.write("SUB/INC.SUP", "sub\n");
  fe.write("LIB/INC.SUP", "lib\n");
  fe.write("INC.SUP", "root\n");
  fe.open("SUB\\INST.SUP");
  EXPECT_EQ(script_part(fe.drain()), ";\nsub\n;\nlib\n;\nroot\n");
  const auto table = fe.runtime().file_table();
  EXPECT_EQ(entry_name(table[1]), "A:\\SUB\\INC.SUP");
  EXPECT_EQ(entry_name(table[2]), "A:\\LIB\\INC.SUP");
  EXPECT_EQ(entry_name(table[3]), "A:\\INC.SUP");
}

TEST(Reader, DotLinesAreDroppedOnceAnIncludeWasOpened) {
  FrontEnd fe;
  fe.write(FrontEnd::kScript, ".maker=\"M\"\ninclude(\"INC.SUP\")\n.usedir=\"U\"\n%a=1\n");
  fe.write("INC.SUP", " .mount=\"APL\"\n");
  fe.open();
  EXPECT_EQ(script_part(fe.drain()), ".maker=\"M\"\n;\n\n\n%a=1\n");
  EXPECT_EQ(fe.reader().declarations(), 1u << 2);
}

TEST(Reader, SixtyFourSourceFilesAndNoMore) {
  for (int includes : {63, 64}) {
    FrontEnd fe;
    std::string script;
    for (int i = 0; i < includes; ++i) script += "include(\"INC.SUP\")\n";
    fe.write(FrontEnd::kScript, script);
    fe.write("INC.SUP", "x\n");
    Reader& reader = fe.open();
    if (includes == 63) {
      fe.drain();
      EXPECT_EQ(reader.file_count(), 64);
    } else {
      EXPECT_EQ(test_support::ending_status([&] { fe.drain(); }), 1);
      EXPECT_NE(fe.machine().take_console().find("Too many include"), std::string::npos);
    }
  }
}

TEST(Reader, IncludeThatCannotBeHadIsRefused) {
  struct Row {
    const char* what;
    std::string line;
  };
  // The script directory and the name together, or a name with a drive alone, past 79 bytes.
  const std::string directory = "A:\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\";
  const Row rows[] = {
      {"missing", "include(\"NONE.SUP\")\n"},
      {"directory and name too long", "include(\"" + std::string(80 - directory.size(), 'N') + "\")\n"},
      {"path too long", "include(\"A:\\\\" + std::string(78, 'N') + "\")\n"},
  };
  for (const Row& row : rows) {
    FrontEnd fe;
    fe.write(FrontEnd::kScript, row.line);
    fe.open();
    fe.runtime().work().script_directory.assign(directory);
    EXPECT_EQ(test_support::ending_status([&] { fe.drain(); }), 1) << row.what;
    EXPECT_NE(fe.machine().take_console().find("Can't include"), std::string::npos) << row.what;
  }
}

TEST(Reader, MainScriptPathThatDoesNotFitTheFileTableIsNotOpened) {
  FrontEnd fe;
  Reader reader(fe.runtime());
  EXPECT_EQ(reader.open_source("A:\\" + std::string(77, 'N')), -1);
  EXPECT_EQ(reader.file_count(), 0);
  EXPECT_EQ(reader.open_source("A:\\NONE.SUP"), -1);
}

TEST(Reader, ParentThatCannotBeReopenedEndsTheRun) {
  FrontEnd fe;
  fe.write(FrontEnd::kScript, "include(\"INC.SUP\")\nafter\n");
  fe.write("INC.SUP", "inside\n");
  Reader& reader = fe.open();
  std::string read;
  while (!read.ends_with("inside\n")) {
    const int c = reader.next_char();
    ASSERT_NE(c, kEndOfSource);
    read += static_cast<char>(c);
  }
  std::filesystem::remove(fe.machine().dir() / "a" / "INST.SUP");
  EXPECT_EQ(test_support::ending_status([&] { fe.drain(); }), 1);
  EXPECT_NE(fe.machine().take_console().find("Can't include"), std::string::npos);
}

}  // namespace
}  // namespace script
