#include "platform/console_driver.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/screen_output.hpp"

namespace platform {
namespace {

struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& test) const {
    return test.param.name;
  }
};
constexpr CaseName case_name;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The screen of a console fed with input, the function-key line hidden unless the input
// shows it.
struct Console {
  TextScreen screen{false};
  ConsoleDriver driver{screen};
  explicit Console(std::string_view input = {}) { driver.write(input); }
  std::string text() const { return plain_text(screen); }
};

struct SequenceCase {
  const char* name;
  std::string input;
  std::string text;  // plain text of the screen afterwards
  int x;
  int y;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class ConsoleSequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(ConsoleSequenceTest, LeavesTheScreenAndCursor) {
  const Console console(GetParam().input);
  EXPECT_EQ(console.text(), GetParam().text);
  EXPECT_EQ(console.screen.cursor().x, GetParam().x);
  EXPECT_EQ(console.screen.cursor().y, GetParam().y);
}

const std::string kThreeRows = "AAAA\r\nBBBB\r\nCCCC";

INSTANTIATE_TEST_SUITE_P(
    Controls, ConsoleSequenceTest,
    testing::Values(
        SequenceCase{"printable", "AB", "AB\n", 2, 0}, SequenceCase{"cr_lf", "AB\r\nC", "AB\nC\n", 1, 1},
        SequenceCase{"lf_keeps_column", "AB\nC", "AB\n  C\n", 3, 1},
        SequenceCase{"backspace", "AB\bC", "AC\n", 2, 0},
        SequenceCase{"backspace_at_column_0", "\bA", "A\n", 1, 0},
        SequenceCase{"cursor_right_0c",
                     "A\x0c\x0c"
                     "B",
                     "A  B\n", 4, 0},
        SequenceCase{"cursor_right_stops_at_last_column", "\x1b[1;79H\x0c\x0c\x0cX", repeat(" ", 79) + "X\n",
                     79, 0},
        SequenceCase{"nul_takes_a_cell", std::string("AB\r\0", 4), " B\n", 1, 0},
        SequenceCase{"other_controls_do_nothing",
                     "A\x01\x0b\x1a\x1e"
                     "B",
                     "AB\n", 2, 0},
        SequenceCase{"row_fills_and_wraps", repeat("A", 80) + "B", repeat("A", 80) + "\nB\n", 1, 1},
        SequenceCase{"full_row_then_cr_lf_no_empty_row", repeat("A", 80) + "\r\nB", repeat("A", 80) + "\nB\n",
                     1, 1},
        SequenceCase{"full_row_leaves_wrap_pending", repeat("A", 80), repeat("A", 80) + "\n", 79, 0},
        SequenceCase{"movement_cancels_pending_wrap", repeat("A", 80) + "\x1b[DB", repeat("A", 78) + "BA\n",
                     79, 0}),
    case_name);

// A tab moves to the next multiple of 8 and writes nothing; it never leaves its row.
INSTANTIATE_TEST_SUITE_P(
    Tab, ConsoleSequenceTest,
    testing::Values(SequenceCase{"from_column_0", "\tX", repeat(" ", 8) + "X\n", 9, 0},
                    SequenceCase{"from_column_3", "abc\tX", "abc" + repeat(" ", 5) + "X\n", 9, 0},
                    SequenceCase{"from_column_7", "abcdefg\tX", "abcdefg X\n", 9, 0},
                    SequenceCase{"from_column_8", "abcdefgh\tX", "abcdefgh" + repeat(" ", 8) + "X\n", 17, 0},
                    SequenceCase{"two_tabs", "a\t\tb", "a" + repeat(" ", 15) + "b\n", 17, 0},
                    SequenceCase{"over_existing_text_keeps_it", "ABCDEFGHIJ\r\tX", "ABCDEFGHXJ\n", 9, 0},
                    SequenceCase{"from_column_75_stops_at_the_last_column", "\x1b[1;76H\t", "", 79, 0},
                    SequenceCase{"from_column_79_stays", "\x1b[1;80H\tX", repeat(" ", 79) + "X\n", 79, 0},
                    SequenceCase{"after_a_full_row_cancels_the_pending_wrap", repeat("A", 80) + "\tB",
                                 repeat("A", 79) + "B\n", 79, 0}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Cursor, ConsoleSequenceTest,
    testing::Values(SequenceCase{"position", "\x1b[3;5HX", "\n\n    X\n", 5, 2},
                    SequenceCase{"position_f", "\x1b[3;5fX", "\n\n    X\n", 5, 2},
                    SequenceCase{"position_home", "AB\x1b[HX", "XB\n", 1, 0},
                    SequenceCase{"position_zeros_mean_one", "AB\x1b[0;0HX", "XB\n", 1, 0},
                    SequenceCase{"position_missing_row", "\x1b[;3HX", "  X\n", 3, 0},
                    SequenceCase{"position_clamped", "\x1b[99;99H", "", 79, 24},
                    SequenceCase{"position_huge_numbers", "\x1b[123456789;123456789H", "", 79, 24},
                    SequenceCase{"up", "\x1b[5;5H\x1b[2A", "", 4, 2},
                    SequenceCase{"up_clamped", "\x1b[5;5H\x1b[9A", "", 4, 0},
                    SequenceCase{"up_zero_means_one", "\x1b[5;5H\x1b[0A", "", 4, 3},
                    SequenceCase{"down", "\x1b[B\x1b[3B", "", 0, 4},
                    SequenceCase{"down_clamped", "\x1b[99B", "", 0, 24},
                    SequenceCase{"right", "\x1b[C\x1b[10C", "", 11, 0},
                    SequenceCase{"right_clamped", "\x1b[200C", "", 79, 0},
                    SequenceCase{"left_clamped", "\x1b[1;5H\x1b[9D", "", 0, 0},
                    SequenceCase{"save_restore", "\x1b[3;3H\x1b[s\x1b[HX\x1b[uY", "X\n\n  Y\n", 3, 2},
                    SequenceCase{"restore_without_save_homes", "\x1b[3;3H\x1b[uX", "X\n", 1, 0}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Erase, ConsoleSequenceTest,
    testing::Values(
        SequenceCase{"to_end_of_screen", kThreeRows + "\x1b[2;3H\x1b[J", "AAAA\nBB\n", 2, 1},
        SequenceCase{"to_end_of_screen_0", kThreeRows + "\x1b[2;3H\x1b[0J", "AAAA\nBB\n", 2, 1},
        SequenceCase{"to_cursor", kThreeRows + "\x1b[2;3H\x1b[1J", "\n   B\nCCCC\n", 2, 1},
        SequenceCase{"whole_screen_homes", kThreeRows + "\x1b[2;3H\x1b[2J", "", 0, 0},
        SequenceCase{"unknown_mode_does_nothing", kThreeRows + "\x1b[2;3H\x1b[7J", "AAAA\nBBBB\nCCCC\n", 2,
                     1},
        SequenceCase{"line_to_end", kThreeRows + "\x1b[2;3H\x1b[K", "AAAA\nBB\nCCCC\n", 2, 1},
        SequenceCase{"line_to_cursor", kThreeRows + "\x1b[2;3H\x1b[1K", "AAAA\n   B\nCCCC\n", 2, 1},
        SequenceCase{"whole_line", kThreeRows + "\x1b[2;3H\x1b[2K", "AAAA\n\nCCCC\n", 2, 1},
        SequenceCase{"insert_line", kThreeRows + "\x1b[2;3H\x1b[L", "AAAA\n\nBBBB\nCCCC\n", 0, 1},
        SequenceCase{"insert_lines", kThreeRows + "\x1b[2;3H\x1b[2L", "AAAA\n\n\nBBBB\nCCCC\n", 0, 1},
        SequenceCase{"delete_line", kThreeRows + "\x1b[2;3H\x1b[M", "AAAA\nCCCC\n", 0, 1},
        SequenceCase{"delete_lines_past_the_end", kThreeRows + "\x1b[2;3H\x1b[99M", "AAAA\n", 0, 1}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Swallowed, ConsoleSequenceTest,
    testing::Values(SequenceCase{"unknown_final", "A\x1b[6nB", "AB\n", 2, 0},
                    SequenceCase{"question_mark_private", "A\x1b[?25hB", "AB\n", 2, 0},
                    SequenceCase{"unknown_machine_private", "A\x1b[>9hB\x1b[>1;5hC", "ABC\n", 3, 0},
                    SequenceCase{"intermediate_byte", "A\x1b[1 qB", "AB\n", 2, 0},
                    SequenceCase{"colon_parameter", "A\x1b[1:2HB", "AB\n", 2, 0},
                    SequenceCase{"marker_out_of_place", "A\x1b[1>5hB", "AB\n", 2, 0},
                    SequenceCase{"many_parameters", "A\x1b[" + repeat("1;", 20) + "HB", "AB\n", 2, 0},
                    SequenceCase{"two_byte_escape", "A\x1b=B", "AB\n", 2, 0},
                    SequenceCase{"escape_with_intermediate", "A\x1b(BC", "AC\n", 2, 0},
                    SequenceCase{"escape_escape", "A\x1b\x1b[CB", "A B\n", 3, 0},
                    SequenceCase{"interrupted_by_cr", "AB\x1b[12\rC", "CB\n", 1, 0},
                    SequenceCase{"interrupted_by_escape", "A\x1b[12\x1b[CB", "A B\n", 3, 0},
                    SequenceCase{"interrupted_by_high_byte", "A\x1b[1\xB1", "A\xEF\xBD\xB1\n", 2, 0},
                    // 63 bytes after "ESC [" fit the limit; the rest of the digits are taken as text.
                    SequenceCase{"over_long", "\x1b[" + repeat("1", 70) + "m", "1111111m\n", 8, 0}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    ShiftJis, ConsoleSequenceTest,
    testing::Values(SequenceCase{"full_width",
                                 "\x82\xa0"
                                 "A",
                                 "\xE3\x81\x82"
                                 "A\n",
                                 3, 0},
                    SequenceCase{"box_characters", "\x86\xb1\x86\xa3\x86\xb5", "┌─┐\n", 6, 0},
                    SequenceCase{"wraps_from_last_column", "\x1b[1;80H\x82\xa0", "\n\xE3\x81\x82\n", 2, 1},
                    SequenceCase{"fills_the_last_two_columns", "\x1b[1;79H\x82\xa0",
                                 repeat(" ", 78) + "\xE3\x81\x82\n", 79, 0},
                    SequenceCase{"lead_then_control",
                                 "\x82\n"
                                 "B",
                                 "\uFFFD\n B\n", 2, 1},
                    SequenceCase{"lead_then_escape", "\x82\x1b[CB", "\uFFFD B\n", 3, 0},
                    SequenceCase{"half_width_katakana", "\xb1\xb2", "\xEF\xBD\xB1\xEF\xBD\xB2\n", 2, 0}),
    case_name);

TEST(ConsoleDriverTest, FullWidthPairSplitAcrossWrites) {
  Console console;
  console.driver.write(std::uint8_t{0x82});
  EXPECT_EQ(console.screen.code_at(0, 0), kBlankCode);  // nothing shown for half a character
  console.driver.write(std::uint8_t{0xA0});
  EXPECT_EQ(console.screen.code_at(0, 0), full_width_code(0x82, 0xA0));
  EXPECT_EQ(console.screen.code_at(1, 0), full_width_code(0x82, 0xA0));
  EXPECT_EQ(console.screen.cursor().x, 2);

  console.driver.write("\x82");
  console.driver.write("\xa2");
  EXPECT_EQ(console.screen.code_at(2, 0), full_width_code(0x82, 0xA2));
  EXPECT_EQ(console.screen.code_at(3, 0), full_width_code(0x82, 0xA2));
}

TEST(ConsoleDriverTest, LineFeedOnTheLastRowScrollsTheTextAreaOnly) {
  Console console;
  console.driver.write("\x1b[>1l");  // key line shown: the text area is rows 0..23
  console.driver.write("top\x1b[24;1Hbottom\r\n");
  EXPECT_EQ(console.screen.cursor().y, 23);
  EXPECT_EQ(plain_text(console.screen), repeat("\n", 22) + "bottom\n");
  EXPECT_EQ(console.screen.attribute_at(3, 24), attr::kReversed);
  EXPECT_EQ(console.screen.code_at(4, 24), one_byte_code('F'));
}

TEST(ConsoleDriverTest, BottomRightCellScrollsOnlyWhenTheNextCharacterComes) {
  Console console("\x1b[25;1H" + repeat("X", 80));
  EXPECT_EQ(console.screen.cursor(), (Cursor{79, 24, true}));
  EXPECT_EQ(console.screen.code_at(0, 24), one_byte_code('X'));
  console.driver.write("Y");
  EXPECT_EQ(console.screen.code_at(0, 23), one_byte_code('X'));
  EXPECT_EQ(console.screen.code_at(0, 24), one_byte_code('Y'));
  EXPECT_EQ(console.screen.cursor(), (Cursor{1, 24, true}));
}

TEST(ConsoleDriverTest, FullWidthOnTheLastCellOfTheLastRowScrolls) {
  Console console("A\x1b[25;80H\x82\xa0");
  EXPECT_EQ(console.screen.code_at(0, 24), full_width_code(0x82, 0xA0));
  EXPECT_EQ(console.screen.code_at(79, 23), kBlankCode);
  EXPECT_EQ(console.screen.cursor(), (Cursor{2, 24, true}));
  EXPECT_EQ(plain_text(console.screen).substr(0, 2), "\n\n");  // "A" scrolled off the top
}

struct AttributeCase {
  const char* name;
  std::string sequence;
  std::uint8_t attribute;
};

void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

class ConsoleAttributeTest : public testing::TestWithParam<AttributeCase> {};

TEST_P(ConsoleAttributeTest, SetsTheAttributeOfLaterCells) {
  const Console console("A" + GetParam().sequence + "X\x82\xa0");
  EXPECT_EQ(console.screen.attribute_at(0, 0), attr::kNormal);
  EXPECT_EQ(console.screen.attribute_at(1, 0), GetParam().attribute);
  EXPECT_EQ(console.screen.attribute_at(2, 0), GetParam().attribute);
  EXPECT_EQ(console.screen.attribute_at(3, 0), GetParam().attribute);
  EXPECT_EQ(console.driver.attribute(), GetParam().attribute);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, ConsoleAttributeTest,
    testing::Values(AttributeCase{"none", "", 0xE1}, AttributeCase{"reverse", "\x1b[7m", 0xE5},
                    AttributeCase{"underline", "\x1b[4m", 0xE9}, AttributeCase{"blink", "\x1b[5m", 0xE3},
                    AttributeCase{"not_shown", "\x1b[8m", 0xE0}, AttributeCase{"black", "\x1b[30m", 0x01},
                    AttributeCase{"red", "\x1b[31m", 0x41}, AttributeCase{"green", "\x1b[32m", 0x81},
                    AttributeCase{"yellow", "\x1b[33m", 0xC1}, AttributeCase{"blue", "\x1b[34m", 0x21},
                    AttributeCase{"magenta", "\x1b[35m", 0x61}, AttributeCase{"cyan", "\x1b[36m", 0xA1},
                    AttributeCase{"white", "\x1b[31m\x1b[37m", 0xE1},
                    AttributeCase{"reverse_red", "\x1b[41m", 0x45},
                    AttributeCase{"reverse_white", "\x1b[47m", 0xE5},
                    AttributeCase{"combined", "\x1b[4;7;36m", 0xAD},
                    AttributeCase{"reset_in_list", "\x1b[7;0m", 0xE1},
                    AttributeCase{"empty_resets", "\x1b[7m\x1b[m", 0xE1},
                    AttributeCase{"zero_resets", "\x1b[31;5m\x1b[0m", 0xE1},
                    AttributeCase{"intensity_leaves_it", "\x1b[7m\x1b[1m\x1b[22m", 0xE5},
                    AttributeCase{"unknown_number_passed_over", "\x1b[99;7m", 0xE5},
                    AttributeCase{"colour_keeps_flags", "\x1b[7;5m\x1b[32m", 0x87}),
    case_name);

TEST(ConsoleDriverTest, ErasedCellsUseTheNormalAttribute) {
  Console console("\x1b[7mABC\x1b[1;2H\x1b[K");
  EXPECT_EQ(console.screen.attribute_at(0, 0), attr::kReversed);
  EXPECT_EQ(console.screen.attribute_at(1, 0), attr::kNormal);
  EXPECT_EQ(console.screen.code_at(1, 0), kBlankCode);
}

TEST(ConsoleDriverTest, MachineModes) {
  Console console("\x1b[5;5H");
  console.driver.write("\x1b[>5h");
  EXPECT_FALSE(console.screen.cursor().visible);
  console.driver.write("\x1b[>5l");
  EXPECT_TRUE(console.screen.cursor().visible);

  console.driver.write("\x1b[>1l");
  EXPECT_TRUE(console.screen.function_key_line_shown());
  EXPECT_EQ(console.screen.text_rows(), 24);
  console.driver.write("\x1b[>1h");
  EXPECT_FALSE(console.screen.function_key_line_shown());
  EXPECT_EQ(console.screen.text_rows(), 25);

  console.driver.write("\x1b[>3h");
  EXPECT_EQ(console.screen.line_mode(), LineMode::rows20);
  EXPECT_EQ(console.screen.rows(), 20);
  console.driver.write("\x1b[99;1H");
  EXPECT_EQ(console.screen.cursor().y, 19);
  console.driver.write("\x1b[>3n");
  EXPECT_EQ(console.screen.line_mode(), LineMode::rows20_high_resolution);
  console.driver.write("\x1b[>3l");
  EXPECT_EQ(console.screen.line_mode(), LineMode::rows25);
  EXPECT_EQ(console.screen.rows(), 25);
}

TEST(ConsoleDriverTest, LogsEveryByteBeforeInterpretingIt) {
  TextScreen screen;
  ConsoleDriver driver(screen);
  std::string log;
  std::size_t log_size_at_bell = 0;
  int bells = 0;
  driver.set_log([&](std::string_view bytes) { log += bytes; });
  driver.set_bell([&] {
    ++bells;
    log_size_at_bell = log.size();
  });
  const std::string input = std::string("A\x1b[2J\x82", 6) + std::string("\0\xa0\a\xff", 4);
  driver.write(std::string_view(input).substr(0, 5));
  driver.write(static_cast<std::uint8_t>(input[5]));
  driver.write(std::string_view(input).substr(6));
  EXPECT_EQ(log, input);
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(log_size_at_bell, input.size());
}

TEST(ConsoleDriverTest, ArbitraryBytesKeepTheScreenConsistent) {
  std::mt19937 random(20240611);
  // Bytes weighted towards the ones that drive the interpreter.
  const std::string interesting = "\x1b[;>0123456789HfJKLMmsuABCDhln\r\n\b\a\x0c\x82\xa0\x86";
  TextScreen screen;
  ConsoleDriver driver(screen);
  for (int i = 0; i < 200000; ++i) {
    const auto pick = random();
    const std::uint8_t b = (pick & 1)
                               ? static_cast<std::uint8_t>(interesting[(pick >> 1) % interesting.size()])
                               : static_cast<std::uint8_t>(pick >> 8);
    driver.write(b);
    const Cursor& c = screen.cursor();
    ASSERT_GE(c.x, 0);
    ASSERT_LT(c.x, kScreenColumns);
    ASSERT_GE(c.y, 0);
    ASSERT_LT(c.y, screen.text_rows());
  }
  // Whatever came before, the console still answers plain sequences.
  driver.write("\x18\x1b[0m\x1b[>1h\x1b[>3l\x1b[2JOK");
  EXPECT_EQ(plain_text(screen), "OK\n");
}

}  // namespace
}  // namespace platform
