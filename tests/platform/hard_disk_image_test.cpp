// Hard-disk images (.hdi, .nhd, the hard-disk .fdi): their headers at the edges of their
// fields, the partition table, and the volumes on 256- and 512-byte physical sectors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/partition_table.hpp"
#include "support/image_builders.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

using test_images::HardDisk;
using test_images::Place;
using test_support::read_file;
using test_support::TempDir;

enum class Container { hdi, nhd, fdi };

std::string with_header(Container container, const HardDisk& disk, const std::string& body) {
  switch (container) {
    case Container::hdi:
    case Container::fdi:
      return test_images::hdi_header(disk) + body;
    case Container::nhd:
      return test_images::nhd_header(disk) + body;
  }
  return body;
}
const char* extension(Container container) {
  switch (container) {
    case Container::hdi:
      return ".hdi";
    case Container::nhd:
      return ".nhd";
    case Container::fdi:
      return ".fdi";
  }
  return "";
}

// A partition in a row: its entry's system id and places, and the volume put there (none for
// another system's partition).
struct PartitionRow {
  std::uint8_t sid;
  Place start;
  Place end;
  std::uint64_t first_sector;  // what the places give
  std::uint64_t sector_count;
  std::uint16_t volume_sector_bytes = 0;
};

struct LayoutRow {
  const char* name;
  Container container;
  HardDisk disk;
  std::vector<PartitionRow> partitions;
};

class HardDiskLayouts : public testing::TestWithParam<LayoutRow> {};

TEST_P(HardDiskLayouts, EachDosPartitionIsAVolumeInTableOrder) {
  const LayoutRow& row = GetParam();
  const HardDisk& disk = row.disk;
  std::vector<std::string> entries;
  for (const auto& p : row.partitions) entries.push_back(test_images::partition_entry(p.sid, p.start, p.end));
  std::string body = test_images::hard_disk_body(disk, entries);
  std::uint8_t mark = 0x40;
  for (const auto& p : row.partitions) {
    if (p.volume_sector_bytes == 0) continue;
    const auto sectors = static_cast<std::uint16_t>(
        std::min<std::uint64_t>(p.sector_count * disk.sector_bytes / p.volume_sector_bytes, 200));
    test_images::place_volume(body, disk, p.first_sector,
                              test_images::fat_volume(p.volume_sector_bytes, sectors, ++mark));
  }
  TempDir dir;
  const auto file =
      dir.write(std::string("disk") + extension(row.container), with_header(row.container, disk, body));

  std::uint32_t number = 0;
  mark = 0x40;
  for (const auto& p : row.partitions) {
    if (p.volume_sector_bytes == 0) continue;
    SCOPED_TRACE("partition " + std::to_string(number + 1));
    DiskImage volume(file, {}, ++number);
    ASSERT_TRUE(volume.disk());
    EXPECT_TRUE(volume.disk()->hard_disk());
    EXPECT_EQ(volume.disk()->geometry(),
              (PhysicalGeometry{disk.cylinders, disk.heads, disk.sectors_per_track, disk.sector_bytes}));
    EXPECT_EQ(volume.volume_offset(), p.first_sector * disk.sector_bytes);
    EXPECT_EQ(volume.volume_bytes(), p.sector_count * disk.sector_bytes);
    ASSERT_TRUE(volume.geometry());
    EXPECT_EQ(volume.geometry()->bytes_per_sector, p.volume_sector_bytes);
    std::vector<std::uint8_t> sectors(2u * p.volume_sector_bytes);
    ASSERT_FALSE(volume.read(1, 2, sectors));
    ++mark;
    EXPECT_EQ(sectors[0], mark);
    EXPECT_EQ(sectors[1], 1);
    EXPECT_EQ(sectors[p.volume_sector_bytes], mark);
    EXPECT_EQ(sectors[p.volume_sector_bytes + 1u], 2);
  }
  // One past the last DOS partition.
  try {
    DiskImage volume(file, {}, number + 1);
    ADD_FAILURE() << "partition " << number + 1 << " accepted";
  } catch (const DiskImageError& e) {
    const std::string has = number == 1 ? "1 DOS partition" : std::to_string(number) + " DOS partitions";
    EXPECT_NE(std::string(e.what()).find("the partition table has " + has), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HardDiskLayouts,
    testing::Values(
        // Cylinder 1 to the end of cylinder 19 (an end sector and head of 0: the whole cylinder).
        LayoutRow{"OnePartitionOn512ByteSectors",
                  Container::hdi,
                  {20, 8, 17, 512},
                  {{0xA1, {0, 0, 1}, {0, 0, 19}, 136, 19 * 136, 1024}}},
        LayoutRow{"TwoPartitionsOn256ByteSectors",
                  Container::nhd,
                  {30, 4, 33, 256},
                  {{0x81, {0, 0, 1}, {0, 0, 9}, 132, 9 * 132, 1024},
                   {0x91, {0, 0, 10}, {0, 0, 29}, 1320, 20 * 132, 1024}}},
        // Another system's partition between the DOS ones is no volume and takes no number; the
        // last ends at an explicit sector, the last of the disk.
        LayoutRow{"FourPartitionsAroundAnotherSystem",
                  Container::fdi,
                  {40, 8, 17, 512},
                  {{0x21, {0, 0, 1}, {0, 0, 9}, 136, 9 * 136, 512},
                   {0x14, {0, 0, 10}, {0, 0, 14}, 1360, 5 * 136, 0},
                   {0x11, {0, 0, 15}, {0, 0, 19}, 2040, 5 * 136, 2048},
                   {0xA1, {0, 0, 20}, {0, 0, 29}, 2720, 10 * 136, 1024},
                   {0x01, {0, 0, 30}, {16, 7, 39}, 4080, 10 * 136, 1024}}},
        // Places inside a cylinder: from head 2, sector 5 to head 5, sector 3 of the next.
        LayoutRow{
            "PartitionInsideCylinders",
            Container::hdi,
            {10, 8, 17, 512},
            {{0x21, {5, 2, 1}, {3, 5, 2}, 136 + 34 + 5, (2 * 136 + 5 * 17 + 3 + 1) - (136 + 34 + 5), 512}}}),
    [](const testing::TestParamInfo<LayoutRow>& param_info) { return std::string(param_info.param.name); });

// Geometry fields at the edges of what the readers take.
struct EdgeRow {
  const char* name;
  Container container;
  HardDisk disk;
};

class HardDiskEdges : public testing::TestWithParam<EdgeRow> {};

TEST_P(HardDiskEdges, AreAccepted) {
  const EdgeRow& row = GetParam();
  const HardDisk& disk = row.disk;
  TempDir dir;
  // The table alone in a sparse file of the geometry's size; one DOS partition from sector 2.
  const std::uint64_t last = disk.cylinders * std::uint64_t{disk.heads} * disk.sectors_per_track - 1;
  const Place end{static_cast<std::uint8_t>(last % disk.sectors_per_track),
                  static_cast<std::uint8_t>(last / disk.sectors_per_track % disk.heads),
                  static_cast<std::uint16_t>(last / disk.sectors_per_track / disk.heads)};
  const Place start{static_cast<std::uint8_t>(2 % disk.sectors_per_track),
                    static_cast<std::uint8_t>(2 / disk.sectors_per_track % disk.heads),
                    static_cast<std::uint16_t>(2 / disk.sectors_per_track / disk.heads)};
  std::string table(2u * disk.sector_bytes, '\0');
  table.replace(disk.sector_bytes, 32, test_images::partition_entry(0x21, start, end));
  const std::string header =
      row.container == Container::nhd ? test_images::nhd_header(disk) : test_images::hdi_header(disk);
  const auto file = dir.write(std::string("edge") + extension(row.container), header + table);
  std::filesystem::resize_file(file, header.size() + disk.bytes());
  DiskImage volume(file, {});
  ASSERT_TRUE(volume.disk());
  EXPECT_EQ(volume.disk()->size_bytes(), disk.bytes());
  EXPECT_EQ(volume.volume_offset(), 2u * disk.sector_bytes);
  EXPECT_EQ(volume.volume_bytes(), (last - 1) * disk.sector_bytes);
  EXPECT_FALSE(volume.geometry());  // no boot sector there
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HardDiskEdges,
    testing::Values(EdgeRow{"OneSectorPerTrackOneHead", Container::hdi, {3, 1, 1, 256}},
                    EdgeRow{"MostSectorsPerTrack", Container::hdi, {1, 1, 255, 512}},
                    EdgeRow{"MostHeads", Container::nhd, {1, 255, 1, 512}},
                    EdgeRow{"MostCylinders", Container::nhd, {65535, 1, 1, 256}},
                    EdgeRow{"FdiHeaderOn256ByteSectors", Container::fdi, {4, 2, 3, 256}}),
    [](const testing::TestParamInfo<EdgeRow>& param_info) { return std::string(param_info.param.name); });

TEST(HardDiskImage, HeaderSizeComesFromTheHeader) {
  const HardDisk disk{4, 2, 8, 512};
  const std::string body =
      test_images::hard_disk_body(disk, {test_images::partition_entry(0x21, {0, 0, 1}, {0, 0, 3})});
  std::string volume_body = body;
  test_images::place_volume(volume_body, disk, 16, test_images::fat_volume(512, 40, 0x33));
  TempDir dir;
  for (const auto& [name, header] : {std::pair{"short.hdi", test_images::hdi_header(disk, 32)},
                                     std::pair{"long.hdi", test_images::hdi_header(disk, 8192)},
                                     std::pair{"long.nhd", test_images::nhd_header(disk, 1024)}}) {
    SCOPED_TRACE(name);
    DiskImage volume(dir.write(name, header + volume_body), {});
    std::vector<std::uint8_t> sector(512);
    ASSERT_FALSE(volume.read(5, 1, sector));
    EXPECT_EQ(sector[0], 0x33);
    EXPECT_EQ(sector[1], 5);
  }
}

TEST(HardDiskImage, AFloppyImageHasOnePartition) {
  TempDir dir;
  const auto file = dir.write("floppy.img", test_images::fat_volume(512, 720, 0x11));
  EXPECT_TRUE(DiskImage(file, {}, 1).geometry());
  try {
    DiskImage volume(file, {}, 2);
    ADD_FAILURE() << "accepted";
  } catch (const DiskImageError& e) {
    EXPECT_NE(std::string(e.what()).find("partition 2: a floppy image holds one volume"), std::string::npos)
        << e.what();
  }
}

TEST(HardDiskImage, WritesLandInThePartitionOnly) {
  const HardDisk disk{6, 4, 33, 256};
  std::string body =
      test_images::hard_disk_body(disk, {test_images::partition_entry(0x11, {0, 0, 1}, {0, 0, 2}),
                                         test_images::partition_entry(0x11, {0, 0, 3}, {0, 0, 5})});
  test_images::place_volume(body, disk, 132, test_images::fat_volume(1024, 60, 0x21));
  test_images::place_volume(body, disk, 396, test_images::fat_volume(1024, 60, 0x22));
  TempDir dir;
  const auto file = dir.write("disk.nhd", test_images::nhd_header(disk) + body);
  DiskImage second(file, {}, 2);
  ASSERT_TRUE(second.geometry());
  const std::vector<std::uint8_t> sector(1024, 0x5A);
  ASSERT_FALSE(second.write(7, 1, sector));
  second.commit();
  const std::string after = read_file(file);
  const std::size_t at = 512 + 396 * 256 + 7 * 1024;
  EXPECT_EQ(after.substr(at, 1024), std::string(1024, 0x5A));
  std::string expected = test_images::nhd_header(disk) + body;
  expected.replace(at, 1024, std::string(1024, 0x5A));
  EXPECT_EQ(after, expected);
  std::vector<std::uint8_t> back(1024);
  EXPECT_EQ(second.read(60, 1, back), DiskError::sector_not_found);  // past the volume's total
}

// mkfs.fat with every option given (one missing gives another volume).
bool make_fat16(const std::filesystem::path& file, int sector_bytes, int kb) {
  const std::string command = "mkfs.fat -C -a -F 16 -S " + std::to_string(sector_bytes) +
                              " -s 1 -R 1 -f 2 -r 512 -M 0xF8 -h 0 --invariant " + file.string() + " " +
                              std::to_string(kb) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST(HardDiskImage, AVolumeMadeByMkfsReadsAsItsRawImage) {
  TempDir dir;
  const auto raw = dir / "volume.img";
  ASSERT_TRUE(make_fat16(raw, 1024, 8192)) << "mkfs.fat";
  const std::string volume = read_file(raw);
  const HardDisk disk{130, 8, 17, 512};  // cylinder 1..129 hold 8256 KB
  std::string body =
      test_images::hard_disk_body(disk, {test_images::partition_entry(0xA1, {0, 0, 1}, {0, 0, 129})});
  test_images::place_volume(body, disk, 136, volume);
  const auto hdi = dir.write("disk.hdi", test_images::hdi_header(disk) + body);

  DiskImage from_raw(raw, {});
  DiskImage from_hdi(hdi, {});
  ASSERT_TRUE(from_raw.geometry() && from_hdi.geometry());
  EXPECT_EQ(*from_raw.geometry(), *from_hdi.geometry());
  const std::uint32_t total = from_raw.geometry()->total_sectors;
  std::vector<std::uint8_t> a(64 * 1024), b(64 * 1024);
  for (std::uint32_t first = 0; first < total; first += 64) {
    const std::uint32_t count = std::min<std::uint32_t>(64, total - first);
    ASSERT_FALSE(from_raw.read(first, count, a));
    ASSERT_FALSE(from_hdi.read(first, count, b));
    ASSERT_EQ(a, b) << "sectors from " << first;
  }
}

}  // namespace
}  // namespace platform
