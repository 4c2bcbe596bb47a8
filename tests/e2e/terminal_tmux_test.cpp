// torva in a real terminal: tmux runs it, and the pane must show the machine's screen with
// the Japanese text in its columns, and the terminal's modes must be as they were afterwards.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "support/tmux_session.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;

TEST(TerminalTmux, ScreenShowsJapaneseTextInItsColumnsAndTheTerminalIsRestored) {
  if (!test_support::have_tmux()) GTEST_SKIP() << test_support::kNoTmux;
  TempDir dir;
  dir.make_dir("a");
  dir.make_dir("c");
  const auto profile = dir.write("machine.toml",
                                 "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                                 "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
  // The shell records the terminal's modes before and after the run.
  const std::string command = "cd '" + dir.path().string() + "' && stty -a > before && TORVA_MACHINE='" +
                              profile.string() + "' TORVA_KEYS= '" + std::string(TORVA_BINARY) +
                              "' inst; echo status=$? > status; stty -a > after";
  test_support::TmuxSession session(dir);
  session.start(100, 30, command);
  ASSERT_TRUE(session.wait_until_ended()) << "torva did not finish in the terminal";

  const auto rows = session.pane_rows();
  // Row 0: the script message from column 0; row 1: the abort line.
  EXPECT_EQ(rows[0], "iｽｸﾘﾌﾟﾄ A:\\INST.SUP が見つかりません。") << session.pane();
  EXPECT_EQ(rows[1], "ＴＯＲＶＡを中止しました。") << session.pane();
  EXPECT_EQ(read_file(dir / "status"), "status=1\n");
  EXPECT_EQ(read_file(dir / "before"), read_file(dir / "after"));
}

}  // namespace
