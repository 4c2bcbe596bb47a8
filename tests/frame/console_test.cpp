#include "frame/console.hpp"

#include <gtest/gtest.h>

#include "platform/keyboard.hpp"
#include "support/test_machine.hpp"

namespace frame {
namespace {

using test_support::ending_status;
using test_support::TestMachine;
using test_support::TestMachineOptions;

// Ends the program as exit_program would, remembering the code.
class RecordingExit : public ExitRoutine {
 public:
  void exit_program(int code) override { platform::end_process(code); }
};

struct ConsoleFixture {
  explicit ConsoleFixture(TestMachineOptions options = {})
      : machine(std::move(options)), console(machine.machine(), exit) {}
  TestMachine machine;
  RecordingExit exit;
  Console console;
};

TEST(Console, CursorToClampsEachNumberToTwoDigits) {
  struct Row {
    int x, y;
    const char* sequence;
  };
  const Row rows[] = {
      {120, -5, "\x1b[1;99H"}, {0, 0, "\x1b[0;0H"}, {7, 3, "\x1b[3;7H"}, {99, 100, "\x1b[99;99H"}};
  ConsoleFixture f;
  for (const auto& row : rows) {
    f.console.cursor_to(row.x, row.y);
    EXPECT_EQ(f.machine.take_console(), row.sequence) << row.x << "," << row.y;
  }
}

TEST(Console, PutsWritesCarriageReturnBeforeLineFeedAndNeverWritesFF) {
  ConsoleFixture f;
  f.console.con_puts(
      "a\nb\xff"
      "c");
  EXPECT_EQ(f.machine.take_console(), "a\r\nbc");
  f.console.line_clear(5);
  EXPECT_EQ(f.machine.take_console(), "\x1b[5;1H\x1b[2K");
}

TEST(Console, FullWidthKeyArrivesAsOneCode) {
  ConsoleFixture f({.keys = "あx"});
  EXPECT_EQ(f.console.key_wait(), 0x82A0);
  EXPECT_EQ(f.console.key_wait(), 'x');
}

TEST(Console, CtrlCAtAKeyReadEndsWithCodeOne) {
  ConsoleFixture f({.keys = "{CtrlC}"});
  EXPECT_EQ(ending_status([&] { f.console.key_wait(); }), 1);
}

TEST(Console, AbortPollSeesCtrlCAndStopWithoutReadingKeys) {
  for (const char* keys : {"{CtrlC}", "{Stop}"}) {
    ConsoleFixture f({.keys = keys});
    EXPECT_EQ(ending_status([&] { f.console.abort_poll(); }), 1) << keys;
  }
  ConsoleFixture quiet({.keys = "x"});
  quiet.console.abort_poll();  // returns: nothing is held
  EXPECT_EQ(quiet.console.key_wait(), 'x');
}

TEST(Console, ProgramAssignmentsHoldWhileRunningAndTheUsersComeBack) {
  ConsoleFixture f({.keys = "{Ins}{Down}{Del}{Left}{Right}{Up}{RollUp}{RollDown}"});
  const auto before = f.machine.machine().keyboard().assignments();
  f.console.keys_install();
  // INS produces nothing at all: the first key read is the one after it.
  const int expected[] = {kKeyDown, kKeyDelete, kKeyLeft, kKeyRight, kKeyUp, kKeyRollUp, kKeyRollDown};
  for (int code : expected) EXPECT_EQ(f.console.key_wait(), code);
  f.console.keys_restore();
  EXPECT_EQ(f.machine.machine().keyboard().assignments(), before);
}

TEST(Console, KeysRestoreBeforeInstallLeavesTheUsersAssignments) {
  ConsoleFixture f;
  const auto before = f.machine.machine().keyboard().assignments();
  f.console.keys_restore();
  EXPECT_EQ(f.machine.machine().keyboard().assignments(), before);
}

TEST(Console, AfterKeyHookRunsOnceAfterTheNextKey) {
  ConsoleFixture f({.keys = "ab"});
  int calls = 0;
  f.console.set_after_key_hook([&] { ++calls; });
  f.console.key_wait();
  f.console.key_wait();
  EXPECT_EQ(calls, 1);
}

TEST(Console, LineModeIsSwitchedOnlyWhenTheCrtModeAsksForIt) {
  struct Row {
    const char* profile;
    const char* at_start;
    const char* at_end;
  };
  const Row rows[] = {
      {"crt_mode = 0\n", "", ""},
      {"crt_mode = 1\n", "\x1b[>3l", "\x1b[>3h"},
      {"crt_mode = 16\n", "\x1b[>3l", "\x1b[>3h"},
      {"crt_mode = 1\nhigh_resolution = true\n", "\x1b[>3l", "\x1b[>3n"},
      {"crt_mode = 6\n", "", ""},
  };
  for (const auto& row : rows) {
    ConsoleFixture f({.profile_toml = row.profile});
    f.console.line_mode_enter();
    EXPECT_EQ(f.machine.take_console(), row.at_start) << row.profile;
    f.console.line_mode_leave();
    EXPECT_EQ(f.machine.take_console(), row.at_end) << row.profile;
  }
}

TEST(Console, HarderrInstallAndRemoveGiveTheVectorBack) {
  ConsoleFixture f;
  auto& vectors = f.machine.machine().vectors();
  const auto users =
      platform::make_handler([](const platform::CriticalError&) { return platform::CriticalAction::fail; });
  vectors.set_critical(users);
  const auto ours =
      platform::make_handler([](const platform::CriticalError&) { return platform::CriticalAction::retry; });
  f.console.harderr_install(ours);
  EXPECT_EQ(vectors.critical(), ours);
  f.console.harderr_remove();
  EXPECT_EQ(vectors.critical(), users);
}

TEST(SjisTrim, NeverLeavesHalfACharacter) {
  struct Row {
    const char* text;
    std::size_t len;
    const char* expected;
  };
  const Row rows[] = {
      {"a\x82\xa0", 2, "a"},
      {"a\x82\xa0", 3, "a\x82\xa0"},
      {"\x82\xa0\x82\xa0", 3, "\x82\xa0"},
      {"ab", 1, "ab"},  // only a lead byte at the cut is touched
  };
  for (const auto& row : rows) {
    std::string s(row.text);
    sjis_trim(s.data(), row.len);
    EXPECT_STREQ(s.c_str(), row.expected) << row.len;
  }
}

}  // namespace
}  // namespace frame
