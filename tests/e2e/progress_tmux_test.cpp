// The progress bar of torva-img convert and cp: on a real terminal (tmux) it shows while the
// work lasts and is gone when it ends or is interrupted; with standard error to a pipe there
// is none at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/image_tools.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux_session.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;

// Large enough that converting it lasts well past the quarter second before the bar shows.
constexpr const char* kDiskSize = "1000M";
constexpr std::size_t kFillChunkBytes = 1024 * 1024;

// A hard disk whose partition is full of bytes that are not zero, so that no hole of the
// image makes its conversion quick.
std::filesystem::path make_full_disk(const TempDir& dir) {
  const auto disk = dir / "big.hdi";
  test_support::make_image(disk, kDiskSize);
  const auto size = std::filesystem::file_size(disk);
  // The volume's boot sector and FATs stay; the data area past them is filled.
  const std::uint64_t from = test_support::volume_file_offset(disk) + kFillChunkBytes;
  std::fstream file(disk, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(from));
  const std::string chunk(kFillChunkBytes, '\x5a');
  for (std::uint64_t at = from; at < size; at += chunk.size())
    file.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - at)));
  EXPECT_TRUE(file.good());
  return disk;
}

// A tree of three large files for cp -r, whose copy lasts well past the quarter second.
void make_large_tree(const TempDir& dir) {
  constexpr std::size_t kFileBytes = 200 * kFillChunkBytes;
  for (const char* name : {"tree/a.dat", "tree/sub/b.dat", "tree/sub/c.dat"})
    dir.write(name, std::string(kFileBytes, 'x'));
}

// The command in the test's directory, its status noted in the file status. The shell traps
// SIGINT, so that Ctrl+C ends only the command (a trapped signal is back at its default action
// in the programs the shell starts, an ignored one would stay ignored) and the shell goes on.
std::string in_dir(const TempDir& dir, const std::string& command) {
  return "trap : INT; cd '" + dir.path().string() + "' && " + command + "; echo status=$? > status";
}

const std::string kTool = "'" + std::string(TORVA_IMG_BINARY) + "'";

// The names in the test's directory that belong to the new image big.nhd: itself, or a part
// of it under a temporary name.
std::vector<std::string> new_image_entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename();
    if (name.starts_with("big.nhd") || name.starts_with(".big.nhd")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProgressTmux, ConvertShowsTheBarWhileItWorksAndErasesIt) {
  if (!test_support::have_tmux()) GTEST_SKIP() << test_support::kNoTmux;
  TempDir dir;
  make_full_disk(dir);
  test_support::TmuxSession session(dir);
  session.start(100, 10, in_dir(dir, kTool + " convert big.hdi big.nhd"));
  EXPECT_TRUE(session.wait_for_text("converting big.hdi  [")) << session.pane();
  const std::string shown = session.pane();
  EXPECT_NE(shown.find(" of 999 MB"), std::string::npos) << shown;
  ASSERT_TRUE(session.wait_until_ended()) << "convert did not finish in the terminal";

  const auto rows = session.pane_rows();
  // The bar's line was cleared and the line of what was made is written from its start.
  EXPECT_TRUE(rows[0].starts_with("big.nhd: .nhd image of big.hdi")) << session.pane();
  EXPECT_EQ(session.pane().find("converting"), std::string::npos) << session.pane();
  EXPECT_EQ(read_file(dir / "status"), "status=0\n");
}

// Runs command on a terminal, presses Ctrl+C once bar shows, and checks that the bar is gone
// and the command ended as a signal ends it.
void interrupt_at_the_bar(const TempDir& dir, const std::string& command, const std::string& bar) {
  test_support::TmuxSession session(dir);
  session.start(100, 10, in_dir(dir, command));
  ASSERT_TRUE(session.wait_for_text(bar)) << session.pane();
  session.send_key("C-c");
  ASSERT_TRUE(session.wait_until_ended()) << command << " did not end at Ctrl+C";
  // Not even the bar's first word is left.
  EXPECT_EQ(session.pane().find(bar.substr(0, bar.find(' '))), std::string::npos) << session.pane();
  EXPECT_EQ(read_file(dir / "status"), "status=130\n");
}

TEST(ProgressTmux, CtrlCErasesTheBarAndEndsTheConversion) {
  if (!test_support::have_tmux()) GTEST_SKIP() << test_support::kNoTmux;
  TempDir dir;
  make_full_disk(dir);
  interrupt_at_the_bar(dir, kTool + " convert big.hdi big.nhd", "converting big.hdi  [");
  // Neither the image nor a part of it is left behind.
  EXPECT_EQ(new_image_entries(dir), std::vector<std::string>{});
}

// A conversion killed part-way, where no handler can tidy up, leaves no part of the new image
// beside the old one either (which, on a hard disk, would be as large as the disk).
TEST(ConvertKilled, LeavesNothingBehind) {
  TempDir dir;
  make_full_disk(dir);
  const auto result =
      test_support::run_program({"/bin/bash",
                                 {"-c", kTool + " convert big.hdi big.nhd & sleep 0.3; kill -9 $!; wait $!"},
                                 {},
                                 dir.path(),
                                 {}});
  EXPECT_EQ(result.status, 128 + 9) << "the conversion ended before it was killed";
  EXPECT_EQ(new_image_entries(dir), std::vector<std::string>{});
}

TEST(ProgressTmux, CopyShowsBytesAndFilesOfTheTreeAndErasesTheBar) {
  if (!test_support::have_tmux()) GTEST_SKIP() << test_support::kNoTmux;
  TempDir dir;
  test_support::make_image(dir / "big.hdi", kDiskSize);
  make_large_tree(dir);
  test_support::TmuxSession session(dir);
  session.start(100, 10, in_dir(dir, kTool + " cp -r tree big.hdi:"));
  EXPECT_TRUE(session.wait_for_text(" of 600 MB, ")) << session.pane();
  const std::string shown = session.pane();
  EXPECT_NE(shown.find("copying  ["), std::string::npos) << shown;
  EXPECT_NE(shown.find(" of 3 files"), std::string::npos) << shown;
  ASSERT_TRUE(session.wait_until_ended()) << "cp did not finish in the terminal";

  EXPECT_EQ(session.pane().find("copying"), std::string::npos) << session.pane();
  EXPECT_EQ(read_file(dir / "status"), "status=0\n");
}

TEST(ProgressTmux, CtrlCDuringACopyErasesTheBarAndTheImageStaysWhole) {
  if (!test_support::have_tmux()) GTEST_SKIP() << test_support::kNoTmux;
  TempDir dir;
  test_support::make_image(dir / "big.hdi", kDiskSize);
  make_large_tree(dir);
  interrupt_at_the_bar(dir, kTool + " cp -r tree big.hdi:", "copying  [");
  // The signal still reached the images' journals: the volume is whole.
  const auto check =
      test_support::run_program({TORVA_IMG_BINARY, {"check", (dir / "big.hdi").string()}, {}, {}, {}});
  EXPECT_EQ(check.status, 0) << check.stdout_text << check.stderr_text;
}

TEST(ProgressPipe, NothingGoesToStandardErrorThatIsNoTerminal) {
  TempDir dir;
  const auto disk = make_full_disk(dir);
  make_large_tree(dir);
  // (what runs, with stderr to a pipe)
  const std::vector<std::vector<std::string>> runs = {
      {"convert", disk.string(), (dir / "big.nhd").string()},
      {"cp", "-r", (dir / "tree").string(), disk.string() + ":\\"},
  };
  for (const auto& arguments : runs) {
    const auto result = test_support::run_program({TORVA_IMG_BINARY, arguments, {}, {}, {}});
    EXPECT_EQ(result.status, 0) << arguments[0] << ": " << result.stderr_text;
    EXPECT_EQ(result.stderr_text, "") << arguments[0];
  }
}

}  // namespace
