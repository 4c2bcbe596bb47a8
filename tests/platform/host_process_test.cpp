#include "platform/host_process.hpp"

#include <gtest/gtest.h>

#include "platform/keyboard.hpp"
#include "platform/text_screen.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

TEST(HostProcess, RunsInTheDirectoryAndReturnsTheExitStatus) {
  test_support::TempDir dir;
  Keyboard keyboard(std::vector<ScriptItem>{});
  TextScreen screen;
  const auto outcome =
      run_host_process("/bin/sh", {"sh", "-c", "pwd > where; exit 3"}, dir.path(), nullptr, keyboard, screen);
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(test_support::read_file(dir / "where"), dir.path().string() + "\n");
}

TEST(HostProcess, AProgramThatCannotRunIsNotStarted) {
  test_support::TempDir dir;
  dir.write("script.txt", "not a program");
  Keyboard keyboard(std::vector<ScriptItem>{});
  TextScreen screen;
  const auto outcome =
      run_host_process(dir / "script.txt", {"script.txt"}, dir.path(), nullptr, keyboard, screen);
  EXPECT_FALSE(outcome.started);
  EXPECT_NE(outcome.error_number, 0);
}

TEST(HostProcess, AChildKilledByASignalReportsIt) {
  test_support::TempDir dir;
  Keyboard keyboard(std::vector<ScriptItem>{});
  TextScreen screen;
  const auto outcome =
      run_host_process("/bin/sh", {"sh", "-c", "kill -TERM $$"}, dir.path(), nullptr, keyboard, screen);
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(outcome.status, 128 + 15);
}

}  // namespace
}  // namespace platform
