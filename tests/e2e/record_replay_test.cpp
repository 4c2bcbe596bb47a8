// TORVA_RECORD: keys typed into the sample installation in a real terminal (tmux) are
// recorded as a key script, and that script replays the same installation unattended.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux_session.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

std::map<std::string, std::string> files_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files[fs::relative(entry.path(), root).generic_string()] =
        entry.is_directory() ? "(directory)" : read_file(entry.path());
  return files;
}

TEST(RecordReplay, AnInteractiveInstallationRecordedReplaysToTheSameFiles) {
  if (!test_support::have_tmux()) GTEST_SKIP() << test_support::kNoTmux;
  TempDir dir;
  fs::copy(fs::path(EXAMPLES_DIR) / "disk", dir / "a", fs::copy_options::recursive);
  for (const char* c : {"c", "replay-c"}) dir.write(std::string(c) + "/CONFIG.SYS", "BUFFERS=10\r\n");
  auto profile = [&](const std::string& c) {
    return dir.write(c + ".toml",
                     "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                     "[drive.C]\nkind = \"fixed\"\npath = \"" +
                         c + "\"\n");
  };
  const auto recorded = dir / "keys.txt";
  const std::string command =
      "cd '" + (dir / "a").string() + "' && env -u TORVA_KEYS -u TORVA_KEYS_FILE TORVA_MACHINE='" +
      profile("c").string() + "' TORVA_RECORD='" + recorded.string() + "' '" + std::string(TORVA_BINARY) +
      "'; echo status=$? > '" + (dir / "status").string() + "'";
  test_support::TmuxSession session(dir);
  session.start(100, 30, command);
  // A person answers each question once it is on the screen: the directory, the script, the
  // drive, then any key at the closing message.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  session.send_key("Enter");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  session.send_key("Enter");
  ASSERT_TRUE(session.wait_for_text("インストール先のドライブ")) << session.pane();
  session.send_key("Enter");
  ASSERT_TRUE(session.wait_for_text("何かキーを押してください")) << session.pane();
  session.send_key("x");
  ASSERT_TRUE(session.wait_until_ended()) << session.pane();
  session.kill();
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
