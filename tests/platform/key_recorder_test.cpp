#include "platform/key_recorder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

struct Spelling {
  const char* name;
  KeyPress key;
  std::string text;
};

void PrintTo(const Spelling& c, std::ostream* os) { *os << c.name; }

class KeyScriptText : public ::testing::TestWithParam<Spelling> {};

TEST_P(KeyScriptText, IsTheScriptsSpellingAndReadsBackAsTheSameKey) {
  const auto& s = GetParam();
  EXPECT_EQ(key_script_text(s.key), s.text);
  const auto items = parse_key_script(s.text);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].key, s.key);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyScriptText,
    ::testing::Values(
        Spelling{"Enter", KeyPress::byte(0x0D), "{Enter}"}, Spelling{"Esc", KeyPress::byte(0x1B), "{Esc}"},
        Spelling{"Backspace", KeyPress::byte(0x08), "{BS}"}, Spelling{"Tab", KeyPress::byte(0x09), "{Tab}"},
        Spelling{"Letter", KeyPress::byte('y'), "y"}, Spelling{"Brace", KeyPress::byte('{'), "{{"},
        Spelling{"ClosingBrace", KeyPress::byte('}'), "}"}, Spelling{"LineEnd", KeyPress::byte(0x0A), "\n"},
        Spelling{"ControlByte", KeyPress::byte(0x01), "{x01}"},
        Spelling{"Delete", KeyPress::byte(0x7F), "{x7F}"},
        Spelling{"HalfWidthKatakana", KeyPress::byte(0xB1), "ｱ"},
        Spelling{"FullWidth", KeyPress::character("\x82\xa0"), "あ"},
        Spelling{"Up", KeyPress::of(EditKey::up), "{Up}"},
        Spelling{"Down", KeyPress::of(EditKey::down), "{Down}"},
        Spelling{"Left", KeyPress::of(EditKey::left), "{Left}"},
        Spelling{"Right", KeyPress::of(EditKey::right), "{Right}"},
        Spelling{"Ins", KeyPress::of(EditKey::ins), "{Ins}"},
        Spelling{"Del", KeyPress::of(EditKey::del), "{Del}"},
        Spelling{"RollUp", KeyPress::of(EditKey::roll_up), "{RollUp}"},
        Spelling{"RollDown", KeyPress::of(EditKey::roll_down), "{RollDown}"},
        Spelling{"CtrlC", KeyPress::of(KeyKind::ctrl_c), "{CtrlC}"},
        Spelling{"Stop", KeyPress::of(KeyKind::stop), "{Stop}"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KeyScriptText, MediumActions) {
  EXPECT_EQ(key_script_text(MediumAction::swap, 'A'), "{Swap A}");
  EXPECT_EQ(key_script_text(MediumAction::eject, 'B'), "{Eject B}");
  EXPECT_EQ(key_script_text(MediumAction::protect, 'A'), "{Protect A}");
  EXPECT_EQ(key_script_text(MediumAction::unprotect, 'A'), "{Unprotect A}");
}

TEST(KeyScriptText, ABytePairWithoutACharacterIsTwoRawBytes) {
  EXPECT_EQ(key_script_text(KeyPress::character("\x81\x20")), "{x81}{x20}");
}

// The keyboard records what the program takes, in order; keys emptied from the buffer unread
// are not recorded, since a replay types each key only when the program waits for one.
TEST(KeyRecording, HoldsTheKeysTheProgramTookAndNoLineEndAfterThem) {
  test_support::TempDir dir;
  const auto file = dir / "keys.txt";
  Keyboard keyboard(parse_key_script("ab{Up}{Snap}c"));
  keyboard.record_to(std::make_unique<KeyRecorder>(file, false));
  EXPECT_EQ(keyboard.read(), 'a');
  EXPECT_EQ(keyboard.read(), 'b');
  EXPECT_EQ(keyboard.read(), 0x0B);  // ↑'s default assignment
  EXPECT_EQ(keyboard.read(), 'c');
  EXPECT_EQ(test_support::read_file(file), "ab{Up}{Snap}c");
  EXPECT_EQ(keyboard.recording_error(), "");
}

TEST(KeyRecording, KeysEmptiedUnreadAreLeftOutAndPausedReadsToo) {
  test_support::TempDir dir;
  const auto file = dir / "keys.txt";
  Keyboard keyboard(parse_key_script("xyz{Enter}"));
  keyboard.record_to(std::make_unique<KeyRecorder>(file, false));
  EXPECT_EQ(keyboard.read(), 'x');
  keyboard.pause_recording(true);
  EXPECT_EQ(keyboard.read(), 'y');
  keyboard.record_medium(MediumAction::swap, 'A');
  keyboard.pause_recording(false);
  ASSERT_FALSE(keyboard.poll());
  EXPECT_EQ(keyboard.poll(), 'z');  // the second empty poll types the next key
  EXPECT_EQ(keyboard.read(), 0x0D);
  EXPECT_EQ(test_support::read_file(file), "x{Swap A}z{Enter}");
}

TEST(KeyRecording, AChildGoesOnAtTheEndOfTheFile) {
  test_support::TempDir dir;
  const auto file = dir.write("keys.txt", "before");
  {
    KeyRecorder child(file, true);
    child.key(KeyPress::byte('!'));
  }
  EXPECT_EQ(test_support::read_file(file), "before!");
  KeyRecorder fresh(file, false);
  EXPECT_EQ(test_support::read_file(file), "");
}

TEST(KeyRecording, AFileThatCannotBeWrittenIsRefused) {
  test_support::TempDir dir;
  EXPECT_THROW(KeyRecorder(dir / "missing" / "keys.txt", false), std::runtime_error);
}

}  // namespace
}  // namespace platform
