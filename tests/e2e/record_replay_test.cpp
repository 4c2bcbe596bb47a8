// TORVA_RECORD: keys typed into the sample installation in a real terminal (tmux) are
// recorded as a key script, and that script replays the same installation unattended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string tmux(const TempDir& dir, const std::string& args) {
  test_support::RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "tmux -S '" + (dir / "tmux.sock").string() + "' " + args};
  return test_support::run_program(options).stdout_text;
}

std::map<std::string, std::string> files_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files[fs::relative(entry.path(), root).generic_string()] = entry.is_directory() ? "(directory)" : read_file(entry.path());
  return files;
}

bool wait_for(const fs::path& file) {
  for (int i = 0; i < 400 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return fs::exists(file);
}

TEST(RecordReplay, AnInteractiveInstallationRecordedReplaysToTheSameFiles) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the real-terminal test is skipped";
  TempDir dir;
  fs::copy(fs::path(EXAMPLES_DIR) / "disk", dir / "a", fs::copy_options::recursive);
  for (const char* c : {"c", "replay-c"}) dir.write(std::string(c) + "/CONFIG.SYS", "BUFFERS=10\r\n");
  auto profile = [&](const std::string& c) {
    return dir.write(c + ".toml", "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                                  "[drive.C]\nkind = \"fixed\"\npath = \"" + c + "\"\n");
  };
  const auto recorded = dir / "keys.txt";
  const auto done = dir / "done";
  const std::string command = "cd '" + (dir / "a").string() + "' && env -u TORVA_KEYS -u TORVA_KEYS_FILE TORVA_MACHINE='" +
                              profile("c").string() + "' TORVA_RECORD='" + recorded.string() + "' '" +
                              std::string(TORVA_BINARY) + "'; echo status=\\$? > '" + (dir / "status").string() +
                              "'; touch '" + done.string() + "'; sleep 30";
  tmux(dir, "new-session -d -x 100 -y 30 -e LANG=C.UTF-8 \"" + command + "\"");
  // A person answers each question once it is on the screen: the directory, the script, the
  // drive, then any key at the closing message.
  auto screen_shows = [&](const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (tmux(dir, "capture-pane -p").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux(dir, "send-keys Enter");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux(dir, "send-keys Enter");
  ASSERT_TRUE(screen_shows("インストール先のドライブ")) << tmux(dir, "capture-pane -p");
  tmux(dir, "send-keys Enter");
  ASSERT_TRUE(screen_shows("何かキーを押してください")) << tmux(dir, "capture-pane -p");
  tmux(dir, "send-keys x");
  ASSERT_TRUE(wait_for(done)) << tmux(dir, "capture-pane -p");
  tmux(dir, "kill-server");
  EXPECT_EQ(read_file(dir / "status"), "status=0\n");
  EXPECT_EQ(read_file(recorded), "{Enter}{Enter}{Enter}x");

  test_support::RunOptions replay;
  replay.program = TORVA_BINARY;
  replay.env = {{"TORVA_MACHINE", profile("replay-c").string()},
                {"TORVA_KEYS_FILE", recorded.string()},
                {"TORVA_CLOCK", "instant"}};
  replay.cwd = dir / "a";
  const auto result = test_support::run_program(replay);
  ASSERT_EQ(result.status, 0) << result.stderr_text;
  const auto installed = files_of(dir / "c");
  EXPECT_TRUE(installed.contains("NOTEBOOK/NOTEBOOK.DAT"));
  EXPECT_EQ(files_of(dir / "replay-c"), installed);
}

}  // namespace
