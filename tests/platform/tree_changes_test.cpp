// The comparison behind torva --preview over its two kinds of tree: a host directory and the
// volume of an image read through its drive give the same listing for the same change.
#include "platform/tree_changes.hpp"

#include <gtest/gtest.h>

#include "platform/directory_drive.hpp"
#include "platform/disk_image.hpp"
#include "platform/fat_drive.hpp"
#include "support/image_tools.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The tree before: a file renamed, one deleted, one replaced, one kept, an empty directory.
void write_before(const TempDir& dir, const std::string& root) {
  dir.write(root + "/OLD.TXT", "renamed\r\n");
  dir.write(root + "/GONE.TXT", "deleted\r\n");
  dir.write(root + "/CONFIG.SYS", "BUFFERS=10\r\n");
  dir.write(root + "/KEEP/KEPT.TXT", "kept\r\n");
  dir.make_dir(root + "/EMPTY");
}

// The same run's changes, made on a drive.
void change(Drive& drive) {
  ASSERT_EQ(drive.rename({"OLD.TXT"}, {"NEW.TXT"}), DosError::none);
  ASSERT_EQ(drive.remove({"GONE.TXT"}), DosError::none);
  ASSERT_EQ(drive.remove_directory({"EMPTY"}), DosError::none);
  ASSERT_EQ(drive.make_directory({"MADE"}), DosError::none);
  auto config = drive.create({"CONFIG.SYS"}, 0);
  ASSERT_TRUE(config.ok());
  const std::string text = "FILES=20\r\nBUFFERS=10\r\n";
  ASSERT_TRUE(
      config.value->write_at(0, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
          .ok());
  ASSERT_EQ(config.value->set_stamp({0x5D95, 0x1000}), DosError::none);
}

TEST(TreeChanges, AnImageAndADirectoryListTheSameChangeAlike) {
  TempDir dir;
  write_before(dir, "before");
  fs::copy(dir / "before", dir / "after", fs::copy_options::recursive);
  fs::last_write_time(dir / "after/KEEP/KEPT.TXT", fs::last_write_time(dir / "before/KEEP/KEPT.TXT"));
  {
    DirectoryDrive after(dir / "after", std::nullopt);
    change(after);
  }
  const std::string on_directories =
      describe_changes(*host_tree(dir / "before"), *host_tree(dir / "after"), "C:");

  test_support::make_image(dir / "before.hdm", "2hd",
                           {dir / "before/OLD.TXT", dir / "before/GONE.TXT", dir / "before/CONFIG.SYS",
                            dir / "before/KEEP", dir / "before/EMPTY"});
  fs::copy_file(dir / "before.hdm", dir / "after.hdm");
  DiskImage before_volume(dir / "before.hdm", {});
  DiskImage after_volume(dir / "after.hdm", {});
  FatDrive before(before_volume), after(after_volume);
  change(after);
  auto before_tree = drive_tree(before);
  auto after_tree = drive_tree(after);
  ASSERT_TRUE(before_tree && after_tree);
  EXPECT_EQ(describe_changes(**before_tree, **after_tree, "C:"), on_directories);
  EXPECT_NE(on_directories.find("  renamed           C:\\OLD.TXT to C:\\NEW.TXT\n"), std::string::npos)
      << on_directories;
  EXPECT_NE(on_directories.find("+FILES=20\n BUFFERS=10\n"), std::string::npos) << on_directories;
}

// A volume whose boot sector is no FAT one has no tree to compare: the preview says so.
TEST(TreeChanges, AVolumeWithoutAFileSystemHasNoTree) {
  TempDir dir;
  test_support::make_image(dir / "disk.hdm", "2hd");
  std::string bytes = test_support::read_file(dir / "disk.hdm");
  std::fill(bytes.begin(), bytes.begin() + 1024, '\0');
  dir.write("blank.hdm", bytes);
  DiskImage volume(dir / "blank.hdm", {});
  FatDrive drive(volume);
  EXPECT_FALSE(drive_tree(drive));
}

}  // namespace
}  // namespace platform
