// torva in a real terminal: tmux runs it, and the pane must show the machine's screen with
// the Japanese text in its columns, and the terminal's modes must be as they were afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

class TmuxSession {
 public:
  explicit TmuxSession(const TempDir& dir) : socket_((dir / "tmux.sock").string()) {}
  ~TmuxSession() { tmux("kill-server"); }

  std::string tmux(const std::string& args) const {
    test_support::RunOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "tmux -S '" + socket_ + "' " + args};
    return test_support::run_program(options).stdout_text;
  }

 private:
  std::string socket_;
};

TEST(TerminalTmux, ScreenShowsJapaneseTextInItsColumnsAndTheTerminalIsRestored) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the real-terminal test is skipped";
  TempDir dir;
  dir.make_dir("a");
  dir.make_dir("c");
  const auto profile = dir.write("machine.toml",
                                 "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                                 "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
  const auto done = dir / "done";
  // The shell records the terminal's modes before and after the run, then says it is done.
  const std::string command = "cd '" + dir.path().string() + "' && stty -a > before && TORVA_MACHINE='" +
                              profile.string() + "' TORVA_KEYS= '" + std::string(TORVA_BINARY) +
                              "' inst; echo status=\\$? > status; stty -a > after; touch '" + done.string() +
                              "'; sleep 30";
  TmuxSession session(dir);
  session.tmux("new-session -d -x 100 -y 30 -e LANG=C.UTF-8 \"" + command + "\"");
  for (int i = 0; i < 200 && !std::filesystem::exists(done); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(std::filesystem::exists(done)) << "torva did not finish in the terminal";

  const std::string pane = session.tmux("capture-pane -p");
  std::istringstream rows(pane);
  std::string row0, row1;
  std::getline(rows, row0);
  std::getline(rows, row1);
  // Row 0: the script message from column 0; row 1: the abort line.
  EXPECT_EQ(row0, "iｽｸﾘﾌﾟﾄ A:\\INST.SUP が見つかりません。") << pane;
  EXPECT_EQ(row1, "ＴＯＲＶＡを中止しました。") << pane;
  EXPECT_EQ(read_file(dir / "status"), "status=1\n");
  EXPECT_EQ(read_file(dir / "before"), read_file(dir / "after"));
}

}  // namespace
