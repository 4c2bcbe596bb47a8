// A real terminal for a test: a tmux server of the test's own, whose one session runs a shell
// command in a pane of a given size, typed into with tmux key names and read back as text.
// A test that needs it skips itself, visibly, where tmux is missing:
//
//   if (!test_support::have_tmux()) GTEST_SKIP() << test_support::kNoTmux;
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace test_support {

bool have_tmux();
inline constexpr std::string_view kNoTmux = "tmux is not installed: the real-terminal test is skipped";

// How long a wait for the pane or for a file lasts before the test gives up.
inline constexpr std::chrono::milliseconds kTerminalWait{10000};

// Waits until file exists; whether it does.
bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds limit = kTerminalWait);

class TmuxSession {
 public:
  // The server's socket and the end mark live in dir, which must outlast the session.
  explicit TmuxSession(const TempDir& dir);
  // Kills the server and with it whatever still runs in the pane.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts the session: a pane of columns x rows, LANG=C.UTF-8, running shell_command with
  // sh. After the command the pane stays open, showing what it left, and wait_until_ended
  // sees that it ended.
  void start(int columns, int rows, const std::string& shell_command);
  // Whether the command has ended, waiting for it up to the limit.
  bool wait_until_ended(std::chrono::milliseconds limit = kTerminalWait) const;

  // Types one key, named as tmux names it ("Enter", "C-c", "x").
  void send_key(const std::string& key) const;
  void resize(int columns, int rows);

  // The pane's text, one line per row, and the same as the session's rows (blank rows kept).
  std::string pane() const;
  std::vector<std::string> pane_rows() const;
  // Whether the pane shows text, capturing it again until it does or the limit is reached.
  bool wait_for_text(std::string_view text, std::chrono::milliseconds limit = kTerminalWait) const;

  // Ends the server; start begins a new one.
  void kill() const;

 private:
  std::string tmux(const std::vector<std::string>& args) const;

  std::string socket_;
  std::filesystem::path end_mark_;
  int rows_ = 0;
};

}  // namespace test_support
