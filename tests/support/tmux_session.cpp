#include "tmux_session.hpp"

#include <cstdlib>
#include <sstream>
#include <thread>

#include "run_program.hpp"

namespace test_support {
namespace {

constexpr std::chrono::milliseconds kPollInterval{25};
// How long the pane stays open after its command, for the test to read what it left.
constexpr int kPaneKeptSeconds = 30;

// Runs tmux through the shell, which finds it on the path; the arguments reach it as they are.
RunOptions tmux_options(const std::string& socket, const std::vector<std::string>& args) {
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "exec tmux -S \"$0\" \"$@\"", socket};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return options;
}

template <typename Ready>
bool poll_until(Ready ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

}  // namespace

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  return poll_until([&] { return std::filesystem::exists(file); }, limit);
}

TmuxSession::TmuxSession(const TempDir& dir)
    : socket_((dir / "tmux.sock").string()), end_mark_(dir / "tmux.ended") {}

TmuxSession::~TmuxSession() { kill(); }

void TmuxSession::start(int columns, int rows, const std::string& shell_command) {
  std::filesystem::remove(end_mark_);
  rows_ = rows;
  const std::string command =
      shell_command + "; touch '" + end_mark_.string() + "'; sleep " + std::to_string(kPaneKeptSeconds);
  tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), "-e", "LANG=C.UTF-8",
        command});
}

bool TmuxSession::wait_until_ended(std::chrono::milliseconds limit) const {
  return wait_for_file(end_mark_, limit);
}

void TmuxSession::send_key(const std::string& key) const { tmux({"send-keys", key}); }

void TmuxSession::resize(int columns, int rows) {
  rows_ = rows;
  tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::string TmuxSession::pane() const { return tmux({"capture-pane", "-p"}); }

std::vector<std::string> TmuxSession::pane_rows() const {
  std::vector<std::string> rows;
  std::istringstream text(pane());
  for (std::string row; std::getline(text, row);) rows.push_back(row);
  rows.resize(static_cast<std::size_t>(rows_));
  return rows;
}

bool TmuxSession::wait_for_text(std::string_view text, std::chrono::milliseconds limit) const {
  return poll_until([&] { return pane().find(text) != std::string::npos; }, limit);
}

void TmuxSession::kill() const { tmux({"kill-server"}); }

std::string TmuxSession::tmux(const std::vector<std::string>& args) const {
  return run_program(tmux_options(socket_, args)).stdout_text;
}

}  // namespace test_support
