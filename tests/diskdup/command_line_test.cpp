#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskdup/program.hpp"

namespace diskdup {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  CommandLineError error;
  int source, destination;
  bool copy, verify, no_key;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, Parses) {
  const Case& c = GetParam();
  const CommandLine line = parse_command_line(c.args);
  ASSERT_EQ(line.error, c.error);
  if (c.error != CommandLineError::none) return;
  EXPECT_EQ(line.options.source_drive, c.source);
  EXPECT_EQ(line.options.destination_drive, c.destination);
  EXPECT_EQ(line.options.copy, c.copy);
  EXPECT_EQ(line.options.verify, c.verify);
  EXPECT_EQ(line.options.no_key, c.no_key);
  EXPECT_FALSE(line.options.single_drive);  // decided by the main flow
}

using E = CommandLineError;
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    testing::Values(
        Case{"copy_and_verify", {"A:", "B:"}, E::none, 1, 2, true, true, false},
        Case{"lower_case_verify_only", {"a:", "b:", "/v"}, E::none, 1, 2, false, true, false},
        Case{"options_in_a_row", {"A:", "B:", "/N/P"}, E::none, 1, 2, true, false, true},
        Case{"option_inside_drive_argument", {"A:/V", "B:"}, E::none, 1, 2, false, true, false},
        Case{"dash_options_and_last_wins", {"C:", "Z:", "-c", "-d", "-I"}, E::none, 3, 26, true, true, true},
        Case{"same_drive", {"A:", "A:", "/P"}, E::none, 1, 1, true, true, true},
        Case{"letter_after_option_is_not_an_option", {"A:", "B:", "/NV"}, E::none, 1, 2, true, false, false},
        Case{"one_drive_only", {"A:"}, E::too_few_drives}, Case{"nothing", {}, E::too_few_drives},
        Case{"third_drive", {"A:", "B:", "C:"}, E::third_drive},
        Case{"third_drive_before_its_bad_option", {"A:", "B:", "C:/Q"}, E::third_drive},
        Case{"plain_word", {"A:", "B:", "X"}, E::not_an_option},
        Case{"digit_colon_is_no_drive", {"1:", "A:", "B:"}, E::not_an_option},
        Case{"unknown_option", {"A:", "B:", "/Q"}, E::bad_option},
        Case{"slash_at_the_end", {"A:", "B:", "/N/"}, E::bad_option},
        Case{"bad_option_stops_before_missing_drive", {"A:", "/X"}, E::bad_option}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace diskdup
