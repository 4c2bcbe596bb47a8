// New hard disks: their geometry from a size, the boot-loader stub, the partition table's
// bytes, and the FAT16 partition at both ends of the accepted sizes.
#include "platform/partition_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/disk_image.hpp"

namespace platform {
namespace {

constexpr std::uint32_t kSerial = 0x0BADF00D;
constexpr std::uint64_t kCylinderBytes = 8 * 17 * 512;

std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return u16_at(b, at) | static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16;
}

TEST(PartitionLayout, NewDiskHasTheWholeCylindersThatFit) {
  struct Row {
    const char* name;
    std::uint64_t size_bytes;
    std::uint32_t cylinders;
  };
  const Row rows[] = {
      {"least", kMinNewDiskBytes, 75},
      {"40m", 40 * kMebibyte, 602},
      {"whole_cylinders", 602 * kCylinderBytes, 602},
      {"a_byte_short", 602 * kCylinderBytes - 1, 601},
      {"most", kMaxNewDiskBytes, 30825},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(new_disk_geometry(row.size_bytes), (PhysicalGeometry{row.cylinders, 8, 17, 512}));
  }
}

// The firmware starts a disk that has "IPL1" at +4 and the mark at +1FEh; the code, where the
// jump lands, halts and stays halted.
TEST(PartitionLayout, BootLoaderCarriesTheSignaturesAndHalts) {
  const auto sector = boot_loader_sector(512);
  ASSERT_EQ(sector.size(), 512u);
  EXPECT_EQ(std::string(sector.begin() + 4, sector.begin() + 8), "IPL1");
  EXPECT_EQ(u16_at(sector, 0x1FE), 0xAA55);
  ASSERT_EQ(sector[0], 0xEB);
  const std::size_t code = 2 + sector[1];
  EXPECT_EQ(code, 8u);
  EXPECT_EQ(sector[code], 0xFA);      // cli
  EXPECT_EQ(sector[code + 1], 0xF4);  // hlt
  ASSERT_EQ(sector[code + 2], 0xEB);
  EXPECT_EQ(code + 4 + static_cast<std::int8_t>(sector[code + 3]), code + 1);
  EXPECT_TRUE(
      std::all_of(sector.begin() + 12, sector.begin() + 0x1FE, [](std::uint8_t b) { return b == 0; }));
}

TEST(PartitionLayout, TableEntryOfANewDisk) {
  const PhysicalGeometry geometry{602, 8, 17, 512};
  const PartitionEntry partition = new_disk_partition(geometry);
  const auto sector = partition_table_sector(std::span(&partition, 1), 512);
  ASSERT_EQ(sector.size(), 512u);
  const std::vector<std::uint8_t> entry(sector.begin(), sector.begin() + 32);
  const std::vector<std::uint8_t> expected = {
      0xA0, 0xA1, 0,    0,     // mid, sid
      0,    0,    0x01, 0x00,  // boot sector: sector 0, head 0, cylinder 1
      0,    0,    0x01, 0x00,  // start: the same
      0,    0,    0x59, 0x02,  // end: cylinder 601 to its end
      'M',  'S',  '-',  'D',  'O', 'S', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  EXPECT_EQ(entry, expected);
  EXPECT_TRUE(std::all_of(sector.begin() + 32, sector.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(PartitionLayout, TableHoldsSixteenEntries) {
  std::vector<PartitionEntry> entries(16, new_disk_partition({602, 8, 17, 512}));
  entries[15].name = "SIXTEENTH-ENTRY!";
  const auto sector = partition_table_sector(entries, 512);
  EXPECT_EQ(sector[15 * 32], 0xA0);
  EXPECT_EQ(std::string(sector.begin() + 15 * 32 + 16, sector.end()), "SIXTEENTH-ENTRY!");
  entries.push_back(entries[0]);
  EXPECT_THROW(partition_table_sector(entries, 512), std::invalid_argument);
  entries.resize(1);
  entries[0].name = "A-NAME-OF-17-BYTE";
  EXPECT_THROW(partition_table_sector(entries, 512), std::invalid_argument);
}

class NewHardDisk : public testing::TestWithParam<std::uint64_t> {};

// The disk is sectors 0 and 1, then the partition's volume from cylinder 1 to the end; the
// volume is one a reader takes and stays inside its partition.
TEST_P(NewHardDisk, PartitionIsAFat16VolumeFromCylinderOne) {
  const PhysicalGeometry geometry = new_disk_geometry(GetParam());
  const auto body = format_hard_disk(geometry, kSerial);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->geometry, geometry);
  EXPECT_EQ(body->bytes.size_bytes(), geometry.bytes());
  const auto& pieces = body->bytes.pieces();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].offset, 0u);
  EXPECT_EQ(pieces[0].bytes, boot_loader_sector(512));
  EXPECT_EQ(pieces[1].offset, 512u);
  EXPECT_EQ(u16_at(pieces[1].bytes, 0x0E), geometry.cylinders - 1);  // end cylinder
  EXPECT_EQ(pieces[2].offset, kCylinderBytes);

  const auto& volume = pieces[2].bytes;
  const auto fat = geometry_from_boot_sector(volume);
  ASSERT_TRUE(fat);
  EXPECT_EQ(fat->bytes_per_sector, 1024);
  EXPECT_EQ(fat->media, 0xF8);
  EXPECT_EQ(fat->total_sectors, (geometry.cylinders - 1) * kCylinderBytes / 1024);
  EXPECT_EQ(u32_at(volume, 0x1C), kCylinderBytes / 1024);  // hidden: the partition's start
  EXPECT_EQ(u32_at(volume, 0x27), kSerial);
  const std::uint32_t clusters = fat->highest_cluster - 1u;
  EXPECT_GE(clusters, kMinFat16Clusters);
  EXPECT_LE(clusters, kMaxFat16Clusters);
  EXPECT_EQ(volume.size(), std::size_t{fat->first_data_sector} * 1024);
  EXPECT_LE(kCylinderBytes + std::uint64_t{fat->total_sectors} * 1024, geometry.bytes());
}

INSTANTIATE_TEST_SUITE_P(Sizes, NewHardDisk,
                         testing::Values(kMinNewDiskBytes, 40 * kMebibyte, 64 * kMebibyte, 65 * kMebibyte,
                                         kMaxNewDiskBytes),
                         [](const auto& row) { return std::to_string(row.param / kMebibyte) + "M"; });

TEST(PartitionLayout, GeometriesTheTableCannotDescribeAreRefused) {
  struct Row {
    const char* name;
    PhysicalGeometry geometry;
  };
  const Row rows[] = {
      {"one_cylinder", {1, 8, 17, 512}},
      {"small_sectors", {600, 8, 33, 256}},
      {"half_a_logical_sector_in_a_cylinder", {600, 1, 17, 512}},
      {"too_many_heads", {600, 256, 17, 512}},
      {"cylinder_past_16_bits", {65538, 8, 17, 512}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW(format_hard_disk(row.geometry, kSerial), std::invalid_argument);
  }
}

}  // namespace
}  // namespace platform
