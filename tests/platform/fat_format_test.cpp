// New FAT volumes: the floppy BPBs of the machine's types, the boot sector around them, the
// empty FATs and root directory, the cluster size of a hard-disk volume at FAT16's edges, and
// the same floppies as mkfs.fat makes them.
#include "platform/fat_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/disk_image.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

using test_support::find_peer;
using test_support::read_file;
using test_support::TempDir;

constexpr std::uint32_t kSerial = 0x1234ABCD;  // what mkfs.fat --invariant writes

std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return u16_at(b, at) | static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16;
}
std::string text_at(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t length) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + length));
}

// One row of the floppy table, with the figures a reader derives from the BPB.
struct FloppyRow {
  const char* name;
  FloppyType type;
  std::uint16_t bytes_per_sector;
  std::uint16_t sectors_per_track;
  std::uint16_t cylinders;
  std::uint8_t sectors_per_cluster;
  std::uint16_t root_entries;
  std::uint16_t total_sectors;
  std::uint8_t media;
  std::uint16_t sectors_per_fat;
  std::uint16_t first_data_sector;
  std::uint16_t highest_cluster;
  std::uint16_t directory_sector;
  const char* mkfs_options;  // mkfs.fat's options for the same volume
  int kilobytes;
};
void PrintTo(const FloppyRow& row, std::ostream* out) { *out << row.name; }

const FloppyRow kFloppies[] = {
    {"hd_1232k", FloppyType::hd_1232k, 1024, 8, 77, 1, 192, 1232, 0xFE, 2, 11, 1222, 5,
     "-S 1024 -s 1 -R 1 -f 2 -r 192 -M 0xFE -g 2/8", 1232},
    {"hd_1440k", FloppyType::hd_1440k, 512, 18, 80, 1, 224, 2880, 0xF0, 9, 33, 2848, 19,
     "-S 512 -s 1 -R 1 -f 2 -r 224 -M 0xF0 -g 2/18", 1440},
    {"dd_640k", FloppyType::dd_640k, 512, 8, 80, 2, 112, 1280, 0xFB, 2, 12, 635, 5,
     "-S 512 -s 2 -R 1 -f 2 -r 112 -M 0xFB -g 2/8", 640},
    {"dd_720k", FloppyType::dd_720k, 512, 9, 80, 2, 112, 1440, 0xF9, 3, 14, 714, 7,
     "-S 512 -s 2 -R 1 -f 2 -r 112 -M 0xF9 -g 2/9", 720},
};

class NewFloppy : public testing::TestWithParam<FloppyRow> {};

TEST_P(NewFloppy, BootSectorHasTheTypesFigures) {
  const FloppyRow& row = GetParam();
  const auto volume = format_volume_start(floppy_parameters(row.type, kSerial));
  EXPECT_EQ(u16_at(volume, 0x0B), row.bytes_per_sector);
  EXPECT_EQ(volume[0x0D], row.sectors_per_cluster);
  EXPECT_EQ(u16_at(volume, 0x0E), 1);  // reserved
  EXPECT_EQ(volume[0x10], 2);          // FATs
  EXPECT_EQ(u16_at(volume, 0x11), row.root_entries);
  EXPECT_EQ(u16_at(volume, 0x13), row.total_sectors);
  EXPECT_EQ(volume[0x15], row.media);
  EXPECT_EQ(u16_at(volume, 0x16), row.sectors_per_fat);
  EXPECT_EQ(u16_at(volume, 0x18), row.sectors_per_track);
  EXPECT_EQ(u16_at(volume, 0x1A), 2);   // heads
  EXPECT_EQ(u32_at(volume, 0x1C), 0u);  // hidden
  EXPECT_EQ(u32_at(volume, 0x20), 0u);  // the 16-bit total holds it
  EXPECT_EQ(volume[0x24], 0x00);        // drive number
  EXPECT_EQ(volume[0x26], 0x29);
  EXPECT_EQ(u32_at(volume, 0x27), kSerial);
  EXPECT_EQ(text_at(volume, 0x2B, 11), "NO NAME    ");
  EXPECT_EQ(text_at(volume, 0x36, 8), "FAT12   ");
  EXPECT_EQ(text_at(volume, 0x03, 8), "TORVAIMG");
  EXPECT_EQ(u16_at(volume, 0x1FE), 0xAA55);

  // What a reader derives from it.
  const auto geometry = geometry_from_boot_sector(volume);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->first_data_sector, row.first_data_sector);
  EXPECT_EQ(geometry->highest_cluster, row.highest_cluster);
  EXPECT_EQ(geometry->directory_sector, row.directory_sector);

  const PhysicalGeometry tracks = floppy_layout(row.type).geometry;
  EXPECT_EQ(tracks, (PhysicalGeometry{row.cylinders, 2, row.sectors_per_track, row.bytes_per_sector}));
  EXPECT_EQ(tracks.sectors(), row.total_sectors);
  EXPECT_EQ(floppy_type_of(tracks), row.type);
}

// Two FATs whose first entries hold the media byte and the end mark, nothing else; an empty
// root directory; zeros after it.
TEST_P(NewFloppy, FatsAndRootDirectoryAreEmpty) {
  const FloppyRow& row = GetParam();
  const DiskBody body = format_floppy(row.type, kSerial);
  const auto disk = body.bytes.flatten();
  ASSERT_EQ(disk.size(), std::size_t{row.total_sectors} * row.bytes_per_sector);
  for (std::size_t copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    const std::size_t fat = (1 + copy * row.sectors_per_fat) * row.bytes_per_sector;
    EXPECT_EQ(disk[fat], row.media);
    EXPECT_EQ(disk[fat + 1], 0xFF);
    EXPECT_EQ(disk[fat + 2], 0xFF);
    const auto end = fat + std::size_t{row.sectors_per_fat} * row.bytes_per_sector;
    EXPECT_TRUE(std::all_of(disk.begin() + static_cast<std::ptrdiff_t>(fat + 3),
                            disk.begin() + static_cast<std::ptrdiff_t>(end),
                            [](std::uint8_t b) { return b == 0; }));
  }
  const std::size_t root = std::size_t{row.directory_sector} * row.bytes_per_sector;
  EXPECT_TRUE(std::all_of(disk.begin() + static_cast<std::ptrdiff_t>(root), disk.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

// mkfs.fat given every figure of the type makes the same volume, but for the OEM name and the
// boot code.
TEST_P(NewFloppy, EqualsWhatMkfsFatMakes) {
  const auto mkfs = find_peer("mkfs.fat");
  if (!mkfs) GTEST_SKIP() << "mkfs.fat (Debian package dosfstools) is not installed";
  const FloppyRow& row = GetParam();
  TempDir dir;
  const auto file = dir / "mkfs.img";
  const std::string command = mkfs->string() + " -C -a -F 12 " + row.mkfs_options + " --invariant " +
                              file.string() + " " + std::to_string(row.kilobytes) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string theirs = read_file(file);
  const auto ours = format_floppy(row.type, kSerial).bytes.flatten();
  ASSERT_EQ(theirs.size(), ours.size());
  const std::string mine(ours.begin(), ours.end());
  EXPECT_EQ(mine.substr(0x0B, 0x3E - 0x0B), theirs.substr(0x0B, 0x3E - 0x0B)) << "the BPB and extended BPB";
  EXPECT_EQ(mine.substr(0x1FE, 2), theirs.substr(0x1FE, 2));
  EXPECT_TRUE(mine.substr(row.bytes_per_sector) == theirs.substr(row.bytes_per_sector))
      << "the sectors after the boot sector";
}

INSTANTIATE_TEST_SUITE_P(Types, NewFloppy, testing::ValuesIn(kFloppies),
                         [](const auto& row) { return std::string(row.param.name); });

// The volume holds no system: its code, where the jump lands, halts and stays halted.
TEST(FatFormat, BootCodeHalts) {
  const auto volume = format_volume_start(floppy_parameters(FloppyType::hd_1232k, kSerial));
  ASSERT_EQ(volume[0], 0xEB);  // jmp short
  const std::size_t code = 2 + volume[1];
  EXPECT_EQ(code, 0x3Eu);  // just after the extended BPB
  EXPECT_EQ(volume[2], 0x90);
  EXPECT_EQ(volume[code], 0xFA);                                               // cli
  EXPECT_EQ(volume[code + 1], 0xF4);                                           // hlt
  ASSERT_EQ(volume[code + 2], 0xEB);                                           // jmp short ...
  EXPECT_EQ(code + 4 + static_cast<std::int8_t>(volume[code + 3]), code + 1);  // ... back to the hlt
}

struct Fat16Row {
  const char* name;
  std::uint32_t total_sectors;
  std::uint8_t sectors_per_cluster;  // 0: no FAT16 volume
};

// Where the cluster size changes and where FAT16 ends: a volume's metadata is the boot sector,
// two FATs and 16 root sectors, so the totals are 1 + 2 × sectors per FAT + 16 + clusters ×
// sectors per cluster.
TEST(FatFormat, Fat16ClusterIsTheSmallestThatKeepsTheCount) {
  const Fat16Row rows[] = {
      {"too_few_clusters", 1 + 2 * 8 + 16 + 4084, 0},
      {"fewest_clusters", 1 + 2 * 8 + 16 + 4085, 1},
      {"most_1k_clusters", 1 + 2 * 128 + 16 + 65524, 1},
      {"one_more_takes_2k", 1 + 2 * 128 + 16 + 65525, 2},
      {"a_40m_partition", 40868, 1},
      {"most_32k_clusters", 1 + 2 * 128 + 16 + 65524 * 32, 32},
      {"beyond_fat16", 1 + 2 * 128 + 16 + 65525 * 32, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto p = fat16_parameters(row.total_sectors, 68, 17, 8, kSerial);
    ASSERT_EQ(p.has_value(), row.sectors_per_cluster != 0);
    if (!p) continue;
    EXPECT_EQ(p->sectors_per_cluster, row.sectors_per_cluster);
    EXPECT_GE(p->cluster_count(), kMinFat16Clusters);
    EXPECT_LE(p->cluster_count(), kMaxFat16Clusters);
    // The FAT holds an entry for each cluster and the two reserved ones, with no sector to spare.
    const std::uint32_t fat_bytes = (p->cluster_count() + 2) * 2;
    EXPECT_LE(fat_bytes, std::uint32_t{p->sectors_per_fat} * 1024);
    EXPECT_GT(fat_bytes, std::uint32_t{p->sectors_per_fat - 1u} * 1024);
  }
}

TEST(FatFormat, Fat16BootSectorTakesTheTotalInTheWidthItNeeds) {
  struct Row {
    const char* name;
    std::uint32_t total_sectors;
    std::uint16_t total16;
    std::uint32_t total32;
  };
  const Row rows[] = {
      {"fits_16_bits", 65535, 65535, 0},
      {"needs_32_bits", 65536, 0, 65536},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto p = fat16_parameters(row.total_sectors, 68, 17, 8, kSerial);
    ASSERT_TRUE(p);
    const auto volume = format_volume_start(*p);
    EXPECT_EQ(u16_at(volume, 0x13), row.total16);
    EXPECT_EQ(u32_at(volume, 0x20), row.total32);
    EXPECT_EQ(volume[0x15], 0xF8);
    EXPECT_EQ(u16_at(volume, 0x0B), 1024);
    EXPECT_EQ(u16_at(volume, 0x11), 512);
    EXPECT_EQ(u16_at(volume, 0x18), 17);
    EXPECT_EQ(u16_at(volume, 0x1A), 8);
    EXPECT_EQ(u32_at(volume, 0x1C), 68u);
    EXPECT_EQ(volume[0x24], 0x80);
    EXPECT_EQ(text_at(volume, 0x36, 8), "FAT16   ");
    // Four bytes of the FAT are taken: entry 0 with the media byte, entry 1 the end mark.
    const std::size_t fat = 1024;
    EXPECT_EQ(std::vector<std::uint8_t>(volume.begin() + fat, volume.begin() + fat + 5),
              (std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0xFF, 0x00}));
    const auto geometry = geometry_from_boot_sector(volume);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->total_sectors, row.total_sectors);
  }
}

TEST(FatFormat, SerialComesFromTheDateAndTime) {
  // High word (13 × 256 + 45) + 2026, low word (12 × 256 + 21) + (30 × 256 + 67).
  EXPECT_EQ(volume_serial({2026, 12, 21, 13, 45, 30, 67}), 0x15172A58u);
  EXPECT_EQ(volume_serial({1993, 1, 1, 0, 0, 0, 0}), 0x07C90101u);
  EXPECT_NE(volume_serial({2026, 12, 21, 13, 45, 30, 67}), volume_serial({2026, 12, 21, 13, 45, 30, 68}));
}

}  // namespace
}  // namespace platform
