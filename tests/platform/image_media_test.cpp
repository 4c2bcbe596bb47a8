// Image formats on a whole machine: a floppy drive on a .d88 and fixed disks on the
// partitions of an .hdi, through the parameter block (DOS 32h) and absolute transfers; a .d88
// holding several disks as a drive's media; one file opened once for every drive on it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "support/image_builders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_machine.hpp"

namespace platform {
namespace {

using test_images::HardDisk;
using test_support::read_file;
using test_support::TempDir;
using test_support::TestMachine;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The parameter block DOS 5 builds from a volume's boot sector.
std::vector<std::uint8_t> block_of(const std::string& volume, std::uint8_t drive) {
  const std::vector<std::uint8_t> boot(volume.begin(), volume.begin() + kBootSectorBytesRead);
  const auto geometry = geometry_from_boot_sector(boot);
  EXPECT_TRUE(geometry);
  return geometry ? *encode_drive_parameter_block(*geometry, drive, drive, 500) : std::vector<std::uint8_t>{};
}

std::string sectors_of(DosFiles& files, int drive, std::uint32_t first, std::uint32_t count,
                       std::uint16_t sector_bytes) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * sector_bytes);
  EXPECT_FALSE(files.absolute_read(drive, first, count, out)) << "drive " << drive << " sector " << first;
  return std::string(out.begin(), out.end());
}

// The descriptors of this process open on file.
int descriptors_on(const std::filesystem::path& file) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target == std::filesystem::canonical(file)) ++count;
  }
  return count;
}

class ImageFormatsOnAMachine : public testing::Test {
 protected:
  void SetUp() override {
    // A: a 2HD floppy made by mkfs.fat, as a .d88.
    const auto raw = dir_ / "2hd.hdm";
    ASSERT_TRUE(run("mkfs.fat -C -a -F 12 -S 1024 -s 1 -R 1 -f 2 -r 192 -M 0xFE -g 2/8 --invariant " +
                    raw.string() + " 1232 && echo floppy > " + (dir_ / "F.TXT").string() +
                    " && MTOOLS_NO_VFAT=1 mcopy -i " + raw.string() + " " + (dir_ / "F.TXT").string() +
                    " ::/"));
    floppy_ = read_file(raw);
    dir_.write("floppy.d88", test_images::d88_disk(test_images::d88_tracks_of(floppy_, 8, 1024)));
    // C: and D: two FAT16 volumes made by mkfs.fat on the partitions of one .hdi.
    for (const auto& [name, sector_bytes, kb] :
         {std::tuple{"c.img", 1024, 5120}, std::tuple{"d.img", 512, 2560}})
      ASSERT_TRUE(run("mkfs.fat -C -a -F 16 -S " + std::to_string(sector_bytes) +
                      " -s 1 -R 1 -f 2 -r 512 -M 0xF8 -h 0 --invariant " + (dir_ / name).string() + " " +
                      std::to_string(kb)));
    c_volume_ = read_file(dir_ / "c.img");
    d_volume_ = read_file(dir_ / "d.img");
    std::string body =
        test_images::hard_disk_body(kDisk, {test_images::partition_entry(0xA1, {0, 0, 1}, {0, 0, 79}),
                                            test_images::partition_entry(0xA1, {0, 0, 80}, {0, 0, 119})});
    test_images::place_volume(body, kDisk, kCFirst, c_volume_);
    test_images::place_volume(body, kDisk, kDFirst, d_volume_);
    hdi_ = dir_.write("disk.hdi", test_images::hdi_header(kDisk) + body);
  }

  void start(const std::string& drives) {
    test_support::TestMachineOptions o;
    o.default_drives = false;
    o.profile_toml = drives;
    machine_ = std::make_unique<TestMachine>(o);
  }
  DosFiles& files() { return machine_->machine().files(); }

  static constexpr HardDisk kDisk{120, 8, 17, 512};
  static constexpr std::uint64_t kCFirst = 136;       // cylinder 1
  static constexpr std::uint64_t kDFirst = 80 * 136;  // cylinder 80
  TempDir dir_;
  std::string floppy_, c_volume_, d_volume_;
  std::filesystem::path hdi_;
  std::unique_ptr<TestMachine> machine_;
};

TEST_F(ImageFormatsOnAMachine, AFloppyOnAD88AndFixedDisksOnHdiPartitions) {
  start("current_drive = \"C\"\n[drive.A]\nkind = \"floppy\"\nimage = \"" + (dir_ / "floppy.d88").string() +
        "\"\n[drive.C]\nkind = \"fixed\"\nimage = \"" + hdi_.string() +
        "\"\n[drive.D]\nkind = \"fixed\"\nimage = \"" + hdi_.string() + "\"\npartition = 2\n");
  const auto a = files().drive_parameter_block(1);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, block_of(floppy_, 0));
  EXPECT_EQ((*a)[0x02] | (*a)[0x03] << 8, 1024);
  EXPECT_EQ((*a)[0x0D] | (*a)[0x0E] << 8, 1222);
  EXPECT_EQ(sectors_of(files(), 0, 0, 64, 1024), floppy_.substr(0, 64 * 1024));
  EXPECT_EQ(sectors_of(files(), 0, 1200, 32, 1024), floppy_.substr(1200 * 1024));

  const auto c = files().drive_parameter_block(3);
  const auto d = files().drive_parameter_block(4);
  ASSERT_TRUE(c && d);
  EXPECT_EQ(*c, block_of(c_volume_, 2));
  EXPECT_EQ(*d, block_of(d_volume_, 3));
  EXPECT_EQ(sectors_of(files(), 2, 0, 40, 1024), c_volume_.substr(0, 40 * 1024));
  EXPECT_EQ(sectors_of(files(), 3, 5000, 48, 512), d_volume_.substr(5000 * 512, 48 * 512));

  // Both fixed disks are one open file; a write to D: lands in its partition.
  EXPECT_EQ(descriptors_on(hdi_), 1);
  const std::vector<std::uint8_t> sector(512, 0x5A);
  ASSERT_FALSE(files().absolute_write(3, 100, 1, sector));
  files().commit_images();
  EXPECT_EQ(read_file(hdi_).substr(4096 + kDFirst * 512 + 100 * 512, 512), std::string(512, 0x5A));
  EXPECT_EQ(sectors_of(files(), 2, 100, 1, 1024), c_volume_.substr(100 * 1024, 1024));
}

TEST_F(ImageFormatsOnAMachine, ATableRewrittenInPlaceIsSeenAtTheNextLook) {
  start("current_drive = \"C\"\n[drive.C]\nkind = \"fixed\"\nimage = \"" + hdi_.string() +
        "\"\npartition = 2\n");
  ASSERT_TRUE(files().drive_parameter_block(3));
  // Partition 2 becomes another system's: the table has one DOS partition left.
  std::string changed = read_file(hdi_);
  changed[4096 + 512 + 32 + 1] = 0x14;
  dir_.write("disk.hdi", changed);
  files().disk_reset();
  EXPECT_FALSE(files().drive_parameter_block(3));
  std::vector<std::uint8_t> sector(512);
  EXPECT_EQ(files().absolute_read(2, 0, 1, sector), DiskError::unknown_media);
  changed[4096 + 512 + 32 + 1] = static_cast<char>(0xA1);
  dir_.write("disk.hdi", changed);
  EXPECT_TRUE(files().drive_parameter_block(3));
}

// Three disks in one .d88, each a volume with its own mark.
std::string disk_set(int disks, std::uint8_t first_mark) {
  std::string set;
  for (int k = 0; k < disks; ++k)
    set += test_images::d88_disk(test_images::d88_tracks_of(
        test_images::fat_volume(1024, 16, static_cast<std::uint8_t>(first_mark + k)), 8, 1024));
  return set;
}

std::uint8_t mark_of(DosFiles& files, int drive) {
  std::vector<std::uint8_t> out(1024);
  EXPECT_FALSE(files.absolute_read(drive, 3, 1, out));
  return out[0];
}

TEST_F(ImageFormatsOnAMachine, ADiskSetGivesAFloppyDriveAMediumPerDiskInOrder) {
  const auto set = dir_.write("set.d88", disk_set(3, 0x31));
  const auto pair = dir_.write("pair.d88", disk_set(2, 0x41));
  const auto single = dir_.write("single.hdm", test_images::fat_volume(1024, 16, 0x51));
  start("[drive.A]\nkind = \"floppy\"\nimage = \"" + set.string() +
        "\"\n[drive.B]\nkind = \"floppy\"\nmedia = [\"" + pair.string() + "\", \"" + single.string() +
        "\"]\n[drive.C]\nkind = \"fixed\"\nimage = \"" + set.string() + "\"\nread_only = true\n");
  ASSERT_EQ(files().removable_state('A')->media, 3u);
  for (std::uint8_t mark : {0x31, 0x32, 0x33, 0x31}) {
    EXPECT_EQ(mark_of(files(), 0), mark);
    ASSERT_TRUE(files().swap_medium('A'));
  }
  ASSERT_EQ(files().removable_state('B')->media, 3u);
  for (std::uint8_t mark : {0x41, 0x42, 0x51}) {
    EXPECT_EQ(mark_of(files(), 1), mark);
    ASSERT_TRUE(files().swap_medium('B'));
  }
  // A fixed drive has one medium: the first disk of the set.
  EXPECT_EQ(mark_of(files(), 2), 0x31);
  EXPECT_EQ(descriptors_on(set), 1);
}

TEST_F(ImageFormatsOnAMachine, AD88sWriteProtectFlagIsACriticalError) {
  test_images::D88Options options;
  options.write_protected = true;
  const auto file = dir_.write("protected.d88",
                               test_images::d88_disk(test_images::d88_tracks_of(floppy_, 8, 1024), options));
  start("[drive.A]\nkind = \"floppy\"\nimage = \"" + file.string() + "\"\n");
  std::vector<CriticalError> raised;
  machine_->machine().vectors().set_critical(make_handler([&](const CriticalError& e) {
    raised.push_back(e);
    return CriticalAction::fail;
  }));
  const std::vector<std::uint8_t> sector(1024, 0x5A);
  EXPECT_EQ(files().absolute_write(0, 20, 1, sector), DiskError::write_protect);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].errcode, 0);
  EXPECT_EQ(sectors_of(files(), 0, 20, 1, 1024), floppy_.substr(20 * 1024, 1024));
}

}  // namespace
}  // namespace platform
