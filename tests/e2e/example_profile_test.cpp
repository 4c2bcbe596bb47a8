// examples/machine.toml, the profile that shows every key: it loads as shipped, and the keys it
// shows commented out load too once their "# " is taken away.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/profile.hpp"
#include "support/image_tools.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;

// "# [table]", "# [[array]]" or "# key = value": a key shown unused. (No std::regex: GCC 12
// warns falsely inside it under the sanitizers.)
bool is_commented_key(const std::string& line) {
  if (!line.starts_with("# ") || line.size() < 3) return false;
  if (line[2] == '[') return line.find(']') != std::string::npos;
  std::size_t i = 2;
  while (i < line.size() && ((line[i] >= 'a' && line[i] <= 'z') || line[i] == '_')) ++i;
  return i > 2 && line.compare(i, 3, " = ") == 0;
}

const std::filesystem::path kExample = std::filesystem::path(EXAMPLES_DIR) / "machine.toml";

TEST(ExampleProfile, LoadsAsShippedWithLettersWithoutAGap) {
  const auto p = platform::parse_profile(read_file(kExample), kExample, kExample.parent_path());
  char expected = 'A';
  for (const auto& [letter, drive] : p.drives) EXPECT_EQ(letter, expected++);
  EXPECT_EQ(p.drives.size(), 3u);
  EXPECT_TRUE(p.drives.at('A').read_only);
  EXPECT_TRUE(p.drives.at('B').media.empty());
  EXPECT_FALSE(p.drives.at('B').path || p.drives.at('B').image);
  EXPECT_EQ(p.drives.at('C').kind, platform::DriveKind::fixed);
}

// Every "# key = value" and "# [table]" line is a key shown unused; with those lines taken in
// (and the files they name made) the profile is still one the machine accepts, so the example
// cannot drift from the keys the machine reads.
TEST(ExampleProfile, ItsCommentedKeysAreKeysOfAProfile) {
  TempDir dir;
  std::filesystem::copy(std::filesystem::path(EXAMPLES_DIR) / "disk", dir / "disk",
                        std::filesystem::copy_options::recursive);
  dir.make_dir("drive-c");
  for (const char* image : {"blank.hdm", "disk1.hdm", "disk2.hdm"}) dir.write(image, "");
  std::istringstream lines(read_file(kExample));
  std::string text, line;
  int taken = 0;
  while (std::getline(lines, line)) {
    if (is_commented_key(line)) {
      line.erase(0, 2);
      ++taken;
    }
    text += line + "\n";
  }
  EXPECT_GE(taken, 10);
  const auto p = platform::parse_profile(text, dir / "machine.toml", dir.path());
  char expected = 'A';
  for (const auto& [letter, drive] : p.drives) EXPECT_EQ(letter, expected++);
  EXPECT_EQ(p.drives.size(), 5u);
  EXPECT_EQ(p.drives.at('D').bad_sectors.size(), 2u);
  EXPECT_EQ(p.drives.at('E').media.size(), 2u);
  EXPECT_TRUE(p.exec_runner.has_value());
  EXPECT_TRUE(p.program.has_value());
  EXPECT_EQ(p.drives.at('C').free_kb, 20000u);
  EXPECT_EQ(p.dos_editions.size(), 1u);
}

}  // namespace

namespace {

// examples/images.toml: its drives are disk images (a raw floppy, a .d88 floppy, a partition
// of an .hdi hard disk), and diskdup copies its A: onto its B: as the README shows.
TEST(ExampleImageProfile, DiskdupCopiesTheSampleFloppyOntoTheBlankD88) {
  TempDir dir;
  std::filesystem::copy(std::filesystem::path(EXAMPLES_DIR) / "images", dir / "images");
  std::filesystem::copy_file(std::filesystem::path(EXAMPLES_DIR) / "images.toml", dir / "images.toml");
  const auto profile =
      platform::parse_profile(read_file(dir / "images.toml"), dir / "images.toml", dir.path());
  EXPECT_EQ(profile.drives.at('C').partition, 1u);

  test_support::RunOptions options;
  options.program = DISKDUP_BINARY;
  if (options.program.empty()) GTEST_SKIP() << "diskdup is not built";
  options.args = {"A:", "B:"};
  options.env = {
      {"TORVA_MACHINE", (dir / "images.toml").string()}, {"TORVA_KEYS", "xn"}, {"TORVA_CLOCK", "instant"}};
  options.cwd = dir.path();
  const auto result = test_support::run_program(options);
  ASSERT_EQ(result.status, 0) << result.stderr_text << result.stdout_text;
  // The .d88 holds the raw image's sectors now: its body, sector by sector, is the source.
  const std::string source = read_file(dir / "images/sample-2hd.hdm");
  const std::string copy = read_file(dir / "images/blank.d88");
  constexpr std::size_t kRecordHeaderBytes = 16;
  constexpr std::size_t kTrackTableEnd = 0x2B0;
  constexpr std::size_t kSectorBytes = 1024;
  ASSERT_EQ(copy.size(), kTrackTableEnd + source.size() / kSectorBytes * (kRecordHeaderBytes + kSectorBytes));
  for (std::size_t sector = 0; sector < source.size() / kSectorBytes; ++sector) {
    const std::size_t at = kTrackTableEnd + sector * (kRecordHeaderBytes + kSectorBytes) + kRecordHeaderBytes;
    ASSERT_EQ(copy.compare(at, kSectorBytes, source, sector * kSectorBytes, kSectorBytes), 0)
        << "sector " << sector;
  }
}

}  // namespace

namespace {

// examples/images/sample-2hd.hdm is what examples/images/make-sample makes from examples/disk:
// the same boot sector (the fixed serial) and the same files with their dates and bytes. (The
// directories' own entries are dated when they are made.)
TEST(ExampleSampleImage, IsWhatMakeSampleMakesFromTheSampleDisk) {
  TempDir dir;
  const auto examples = std::filesystem::path(EXAMPLES_DIR);
  const auto made = dir / "sample.hdm";
  const auto result = test_support::run_program(
      {"/bin/sh", {(examples / "images/make-sample").string(), TORVA_IMG_BINARY, made.string()}});
  ASSERT_EQ(result.status, 0) << result.stderr_text << result.stdout_text;
  const auto committed = examples / "images/sample-2hd.hdm";
  EXPECT_EQ(read_file(made).substr(0, 1024), read_file(committed).substr(0, 1024));
  const auto files = test_support::image_state(committed);
  EXPECT_EQ(test_support::image_state(made), files);
  EXPECT_EQ(test_support::directory_state(examples / "disk").size(), files.size());
  EXPECT_EQ(test_support::image_file(committed, "NOTEBOOK.SUP"), read_file(examples / "disk/NOTEBOOK.SUP"));
}

// examples/install-on-image.toml as its comment says to use it: a hard disk made with torva-img
// create, the sample installed onto it from the floppy image, torva-img ls showing the result.
TEST(ExampleImageProfile, InstallsTheSampleFromTheFloppyImageOntoTheHardDisk) {
  TempDir dir;
  const auto examples = std::filesystem::path(EXAMPLES_DIR);
  std::filesystem::create_directory(dir / "images");
  std::filesystem::copy_file(examples / "images/sample-2hd.hdm", dir / "images/sample-2hd.hdm");
  std::filesystem::copy_file(examples / "install-on-image.toml", dir / "install-on-image.toml");
  test_support::torva_img({"create", (dir / "images/install-c.hdi").string(), "10M"});

  test_support::RunOptions options;
  options.program = TORVA_BINARY;
  options.env = {{"TORVA_MACHINE", (dir / "install-on-image.toml").string()},
                 {"TORVA_KEYS", "{Enter}{Enter}{Enter}x"},
                 {"TORVA_CLOCK", "instant"}};
  options.cwd = dir.path();
  const auto result = test_support::run_program(options);
  ASSERT_EQ(result.status, 0) << result.stderr_text;
  const auto listing =
      test_support::torva_img({"ls", (dir / "images/install-c.hdi").string() + ":\\NOTEBOOK"});
  EXPECT_NE(listing.stdout_text.find("NOTEBOOK.DAT         20  "), std::string::npos) << listing.stdout_text;
  EXPECT_NE(listing.stdout_text.find("README.TXT           78  "), std::string::npos) << listing.stdout_text;
  EXPECT_EQ(test_support::image_file(dir / "images/install-c.hdi", "CONFIG.SYS"), "FILES=20\r\n");
  EXPECT_EQ(test_support::image_file(dir / "images/sample-2hd.hdm", "NOTEBOOK.SUP"),
            read_file(examples / "disk/NOTEBOOK.SUP"));
}

}  // namespace
