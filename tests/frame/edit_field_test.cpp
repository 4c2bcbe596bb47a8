#include "frame/edit_field.hpp"

#include <gtest/gtest.h>

#include "frame/runtime.hpp"
#include "platform/text_screen.hpp"
#include "support/test_machine.hpp"

namespace frame {
namespace {

using test_support::TestMachine;
using test_support::TestMachineOptions;

struct Field {
  explicit Field(std::string keys)
      : machine(TestMachineOptions{.keys = std::move(keys)}), runtime(machine.machine()) {
    runtime.set_up("A:\\TORVA.EXE");
    runtime.mark_script_open();
    runtime.console().con_puts("\x1b[5;3H\x1b[s");
    machine.take_console();
  }
  // The field's row as the screen shows it, from its first cell.
  std::string row(int cells) {
    std::string text;
    const auto chars = machine.machine().screen().character_plane();
    for (int i = 0; i < cells; ++i) text += static_cast<char>(chars[2 * (80 * 4 + 2 + i)]);
    return text;
  }
  int cursor_x() { return machine.machine().screen().cursor().x - 2; }
  TestMachine machine;
  Runtime runtime;
};

TEST(EditField, BracketModeShowsTheTextUnderscoresAndTheCursorAfterTheText) {
  Field f("{Snap}D{Enter}");
  EXPECT_EQ(edit_field(f.runtime.console(), "ABC", 8, FieldMode::bracket), "ABCD");
  EXPECT_EQ(f.row(10), "[ABCD____]");
  EXPECT_EQ(f.cursor_x(), 5);  // after D, past the opening bracket
}

struct Case {
  const char* name;
  const char* init;
  int size;
  FieldMode mode;
  const char* keys;
  const char* result;
  bool bell;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EditFieldCases : public ::testing::TestWithParam<Case> {};

TEST_P(EditFieldCases, Edits) {
  const auto& c = GetParam();
  Field f(c.keys);
  EXPECT_EQ(edit_field(f.runtime.console(), c.init, c.size, c.mode), c.result);
  EXPECT_EQ(f.machine.take_console().find('\x07') != std::string::npos, c.bell);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditFieldCases,
    ::testing::Values(
        Case{"FullFieldRingsTheBell", "ABC", 3, FieldMode::bracket, "X{Enter}", "ABC", true},
        Case{"PlainReplaces", "Y", 1, FieldMode::plain, "N{Enter}", "N", false},
        Case{"PlainRefusesAFullWidthCharacterInOneCell", "Y", 1, FieldMode::plain, "あ{Enter}", "Y", true},
        Case{"BackspaceAtTheStartDeletesTheFirstCharacter", "AB", 4, FieldMode::plain, "{BS}{Enter}", "B",
             false},
        Case{"LeftStepsOverAWholeCharacter", "aあb", 6, FieldMode::bracket, "{Left}{Left}X{Enter}", "aXあb",
             false},
        Case{"DeleteTakesTheCharacterAtTheCursor", "abc", 6, FieldMode::bracket, "{Left}{Left}{Del}{Enter}",
             "ac", false},
        Case{"InitialTextIsCutWithoutHalfACharacter", "abあ", 3, FieldMode::bracket, "{Enter}", "ab", false},
        Case{"RightStopsAtTheEndOfTheText", "ab", 6, FieldMode::plain, "{Right}{Right}{Right}c{Enter}", "abc",
             false},
        Case{"ControlKeysAreIgnoredOnceTheScriptIsOpen", "a", 4, FieldMode::bracket, "{Down}{Tab}b{Enter}",
             "ab", false}),
    [](const auto& test_row) { return std::string(test_row.param.name); });

TEST(EditField, CursorStepsOnTwoByteText) {
  const char text[] =
      "a\x82\xa0"
      "b";
  EXPECT_EQ(field_prev(text, 3), 1);  // from b to the start of the two-byte character
  EXPECT_EQ(field_prev(text, 1), 0);
  EXPECT_EQ(field_prev(text, 0), 0);
  EXPECT_EQ(field_next(text, 1, 8), 3);
  EXPECT_EQ(field_next(text, 1, 3), 1);  // the two-byte character fills the last cells
  EXPECT_EQ(field_next(text, 4, 8), 4);
}

}  // namespace
}  // namespace frame
