#include "platform/text_diff.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

std::string diff_u(const std::string& before, const std::string& after) {
  test_support::TempDir dir;
  const auto a = dir.write("a", before);
  const auto b = dir.write("b", after);
  test_support::RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "diff -u --label A --label B '" + a.string() + "' '" + b.string() + "'"};
  return test_support::run_program(options).stdout_text;
}

struct DiffCase {
  const char* name;
  std::string before;
  std::string after;
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class UnifiedDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(UnifiedDiff, IsWhatDiffUPrints) {
  const auto& c = GetParam();
  EXPECT_EQ(unified_diff(c.before, c.after, "A", "B"), diff_u(c.before, c.after));
}

std::string numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnifiedDiff,
    ::testing::Values(
        DiffCase{"Same", "a\nb\n", "a\nb\n"},
        DiffCase{"LineAddedAtTop", "BUFFERS=10\n", "FILES=20\nBUFFERS=10\n"},
        DiffCase{"FromNothing", "", "one\ntwo\n"}, DiffCase{"ToNothing", "one\ntwo\n", ""},
        DiffCase{"ChangedInTheMiddle", numbered(1, 20), numbered(1, 9) + "changed\n" + numbered(11, 20)},
        DiffCase{"TwoHunks", numbered(1, 30), "new\n" + numbered(1, 14) + numbered(16, 30) + "end\n"},
        DiffCase{"ChangesSevenLinesApartShareAHunk", numbered(1, 20),
                 numbered(1, 4) + "x\n" + numbered(6, 11) + "y\n" + numbered(13, 20)},
        DiffCase{"NoNewlineAtEnd", "a\nb", "a\nc"}, DiffCase{"NewlineAdded", "a\nb", "a\nb\n"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace platform
