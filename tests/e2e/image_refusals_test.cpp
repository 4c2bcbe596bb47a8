// Images whose headers or tables do not hold together: the real installer refuses each at
// start as a host error (exit status 2) that names the image, the field and what is wrong,
// and leaves the file as it was.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/image_builders.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_images::HardDisk;
using test_images::Place;
using test_images::put16;
using test_images::put32;
using test_support::read_file;
using test_support::TempDir;

struct RefusalRow {
  std::string name;
  std::string file_name;
  std::string bytes;
  std::string reason;       // after "disk image FILE: "
  std::string drive_extra;  // more keys of the drive
};

const HardDisk kSmallDisk{4, 2, 8, 512};

// A hard disk of kSmallDisk with one DOS partition from cylinder 1, and its header.
std::string small_body() {
  return test_images::hard_disk_body(kSmallDisk, {test_images::partition_entry(0x21, {0, 0, 1}, {0, 0, 3})});
}
std::string hdi_with(std::size_t at, std::uint32_t word) {
  std::string image = test_images::hdi_header(kSmallDisk) + small_body();
  put32(image, at, word);
  return image;
}
std::string nhd_with16(std::size_t at, std::uint16_t value) {
  std::string image = test_images::nhd_header(kSmallDisk) + small_body();
  put16(image, at, value);
  return image;
}
std::string nhd_with32(std::size_t at, std::uint32_t value) {
  std::string image = test_images::nhd_header(kSmallDisk) + small_body();
  put32(image, at, value);
  return image;
}

const HardDisk kTableDisk{10, 8, 17, 512};
// An .hdi of kTableDisk whose table holds the entries.
std::string hdi_with_table(const std::vector<std::string>& entries) {
  return test_images::hdi_header(kTableDisk) + test_images::hard_disk_body(kTableDisk, entries);
}
std::string dos_entry(Place start, Place end) { return test_images::partition_entry(0x21, start, end); }

std::vector<RefusalRow> hard_disk_rows() {
  const std::string hdi = test_images::hdi_header(kSmallDisk) + small_body();
  const std::string nhd = test_images::nhd_header(kSmallDisk) + small_body();
  const auto file_bytes = static_cast<std::uint32_t>(hdi.size());
  return {
      {"HdiTooShort", "disk.hdi", std::string(16, '\0'), "too short for an .hdi header"},
      {"HdiFirstWordNotZero", "disk.hdi", hdi_with(0x00, 1),
       "not an .hdi header (its first word is not zero)"},
      {"HdiDriveTypeNotZero", "disk.hdi", hdi_with(0x04, 0x90), "the .hdi drive type (+04) 144 is not 0"},
      {"HdiHeaderSizeBelowItsWords", "disk.hdi", hdi_with(0x08, 16),
       "the .hdi header size (+08) 16 does not fit the file"},
      {"HdiHeaderSizePastTheFile", "disk.hdi", hdi_with(0x08, file_bytes + 1),
       "the .hdi header size (+08) " + std::to_string(file_bytes + 1) + " does not fit the file"},
      {"HdiSectorSize1024", "disk.hdi", hdi_with(0x10, 1024),
       "the .hdi sector size (+10) 1024 is not 256 or 512"},
      {"HdiNoSectorsPerTrack", "disk.hdi", hdi_with(0x14, 0),
       "the .hdi sectors per track (+14) 0 is outside 1-255"},
      {"HdiSectorsPerTrack256", "disk.hdi", hdi_with(0x14, 256),
       "the .hdi sectors per track (+14) 256 is outside 1-255"},
      {"HdiNoSurfaces", "disk.hdi", hdi_with(0x18, 0), "the .hdi surfaces (+18) 0 is outside 1-255"},
      {"HdiSurfaces256", "disk.hdi", hdi_with(0x18, 256), "the .hdi surfaces (+18) 256 is outside 1-255"},
      {"HdiNoCylinders", "disk.hdi", hdi_with(0x1C, 0), "the .hdi cylinders (+1C) 0 is outside 1-65535"},
      {"HdiCylinders65536", "disk.hdi", hdi_with(0x1C, 65536),
       "the .hdi cylinders (+1C) 65536 is outside 1-65535"},
      {"HdiDataSizeNotTheGeometry", "disk.hdi", hdi_with(0x0C, 32256),
       "the .hdi geometry gives 32768 bytes, not its data size (+0C) 32256"},
      {"HdiFileCut", "disk.hdi", hdi.substr(0, hdi.size() - 512),
       "the file is shorter than the .hdi header says (32768 data bytes after 4096)"},
      {"HardDiskFdiSectorSize2048", "disk.fdi",
       [&] {
         std::string image = hdi;
         put32(image, 0x10, 2048);
         return image;
       }(),
       "the .fdi sector size (+10) 2048 is not 256 or 512"},
      {"NhdTooShort", "disk.nhd", nhd.substr(0, 500), "too short for an .nhd header (512 bytes)"},
      {"NhdWithoutSignature", "disk.nhd", nhd_with16(0x00, 0x3854),
       "not an .nhd image (its signature at +000 is missing)"},
      {"NhdHeaderSizeBelow512", "disk.nhd", nhd_with32(0x110, 256),
       "the .nhd header size (+110) 256 does not fit the file"},
      {"NhdHeaderSizePastTheFile", "disk.nhd", nhd_with32(0x110, static_cast<std::uint32_t>(nhd.size() + 1)),
       "the .nhd header size (+110) " + std::to_string(nhd.size() + 1) + " does not fit the file"},
      {"NhdSectorSize128", "disk.nhd", nhd_with16(0x11C, 128),
       "the .nhd sector size (+11C) 128 is not 256 or 512"},
      {"NhdNoSectorsPerTrack", "disk.nhd", nhd_with16(0x11A, 0),
       "the .nhd sectors per track (+11A) 0 is outside 1-255"},
      {"NhdNoHeads", "disk.nhd", nhd_with16(0x118, 0), "the .nhd heads (+118) 0 is outside 1-255"},
      {"NhdHeads256", "disk.nhd", nhd_with16(0x118, 256), "the .nhd heads (+118) 256 is outside 1-255"},
      {"NhdNoCylinders", "disk.nhd", nhd_with32(0x114, 0), "the .nhd cylinders (+114) 0 is outside 1-65535"},
      {"NhdCylinders65536", "disk.nhd", nhd_with32(0x114, 65536),
       "the .nhd cylinders (+114) 65536 is outside 1-65535"},
      {"NhdFileCut", "disk.nhd", nhd.substr(0, nhd.size() - 1),
       "the file is shorter than the .nhd geometry says (32768 bytes after the 512-byte header)"},
      {"TableStartSectorPastTheTrack", "disk.hdi", hdi_with_table({dos_entry({17, 0, 1}, {0, 0, 9})}),
       "partition table entry 1: its start sector 17 is not below the disk's 17 sectors per track"},
      {"TableStartHeadPastTheHeads", "disk.hdi", hdi_with_table({dos_entry({0, 8, 1}, {0, 0, 9})}),
       "partition table entry 1: its start head 8 is not below the disk's 8 heads"},
      {"TableStartCylinderPastTheDisk", "disk.hdi", hdi_with_table({dos_entry({0, 0, 10}, {0, 0, 9})}),
       "partition table entry 1: its start cylinder 10 lies past the disk's 10 cylinders"},
      {"TableEndCylinderPastTheDisk", "disk.hdi", hdi_with_table({dos_entry({0, 0, 1}, {0, 0, 10})}),
       "partition table entry 1: its end cylinder 10 lies past the disk's 10 cylinders"},
      {"TableEndHeadPastTheHeads", "disk.hdi", hdi_with_table({dos_entry({0, 0, 1}, {3, 9, 5})}),
       "partition table entry 1: its end head 9 is not below the disk's 8 heads"},
      {"TableEndSectorPastTheTrack", "disk.hdi", hdi_with_table({dos_entry({0, 0, 1}, {17, 1, 5})}),
       "partition table entry 1: its end sector 17 is not below the disk's 17 sectors per track"},
      {"TableEndBeforeStart", "disk.hdi", hdi_with_table({dos_entry({0, 0, 5}, {0, 0, 3})}),
       "partition table entry 1: it ends before it starts"},
      {"TableStartInTheBootLoader", "disk.hdi", hdi_with_table({dos_entry({0, 0, 0}, {0, 0, 9})}),
       "partition table entry 1: it starts in physical sector 0, which holds the boot loader or the table"},
      {"TableOverlap", "disk.hdi",
       hdi_with_table(
           {dos_entry({0, 0, 1}, {0, 0, 5}), test_images::partition_entry(0x14, {0, 0, 5}, {0, 0, 9})}),
       "partition table entry 2: it overlaps entry 1"},
      {"TableWithoutDosPartition", "disk.hdi",
       hdi_with_table({test_images::partition_entry(0x14, {0, 0, 1}, {0, 0, 9})}),
       "partition 1: the partition table has no DOS partition"},
      {"PartitionNumberNotInTable", "disk.hdi",
       hdi_with_table({dos_entry({0, 0, 1}, {0, 0, 4}), dos_entry({0, 0, 5}, {0, 0, 9})}),
       "partition 3: the partition table has 2 DOS partitions", "partition = 3\n"},
      {"DiskTooSmallForATable", "disk.hdi", test_images::hdi_header({1, 1, 1, 512}) + std::string(512, '\0'),
       "the disk is too small to hold a partition table"},
      {"FloppyPartition2", "disk.img", test_images::fat_volume(512, 720, 1),
       "partition 2: a floppy image holds one volume, partition 1", "partition = 2\n"},
      {"UnknownExtension", "disk.d77", std::string(1024, '\0'),
       "unknown image format (use .hdm, .img, .ima, .fdi, .d88, .d98, .88d, .hdi or .nhd)"},
  };
}

// A .d88 of two tracks of 8 sectors of 1024 bytes, its first sector a FAT boot sector.
std::vector<test_images::D88Track> d88_tracks() {
  return test_images::d88_tracks_of(test_images::fat_volume(1024, 16, 1), 8, 1024);
}
std::string d88_with32(std::size_t at, std::uint32_t value) {
  std::string image = test_images::d88_disk(d88_tracks());
  put32(image, at, value);
  return image;
}
std::string d88_with_record(std::size_t track, std::size_t record, void (*change)(test_images::D88Sector&)) {
  auto tracks = d88_tracks();
  change(tracks[track][record]);
  return test_images::d88_disk(tracks);
}

std::vector<RefusalRow> d88_rows() {
  const std::string disk = test_images::d88_disk(d88_tracks());
  const auto disk_bytes = static_cast<std::uint32_t>(disk.size());
  test_images::D88Track big = {test_images::D88Sector{0, 0, 1, 7, std::string(16385, '\0')}};
  test_images::D88Track small = {test_images::D88Sector{0, 0, 1, 0, std::string(64, '\0')}};
  std::string too_many;
  for (int k = 0; k <= 256; ++k) too_many += test_images::d88_disk({});
  return {
      {"D88TooShort", "disk.d88", std::string(100, '\0'), "too short for a .d88 header"},
      {"D88SizeSmallerThanItsHeader", "disk.d88", d88_with32(0x1C, 0x2AF),
       "the disk size (+1C) 687 is smaller than its header"},
      {"D88SizeLargerThanTheFile", "disk.d88", d88_with32(0x1C, disk_bytes + 1),
       "the disk size (+1C) " + std::to_string(disk_bytes + 1) + " is larger than the file's " +
           std::to_string(disk_bytes) + " bytes from there"},
      {"D88TrackOffsetIntoTheHeader", "disk.d88", d88_with32(0x2C, 0x100),
       "the offset (+2C) of track 3 (cylinder 1, head 1), 256, points into the header"},
      {"D88TrackOffsetPastTheEnd", "disk.d88", d88_with32(0x2C, disk_bytes),
       "the offset (+2C) of track 3 (cylinder 1, head 1), " + std::to_string(disk_bytes) +
           ", lies past the disk's end at " + std::to_string(disk_bytes)},
      {"D88NoSectorsInATrack", "disk.d88",
       d88_with_record(1, 0, [](test_images::D88Sector& s) { s.sectors_in_track = 0; }),
       "track 1 (cylinder 0, head 1), sector record 1: its sectors in the track (+04) 0 is outside 1-128"},
      {"D88SectorsInATrack129", "disk.d88",
       d88_with_record(0, 0, [](test_images::D88Sector& s) { s.sectors_in_track = 129; }),
       "track 0 (cylinder 0, head 0), sector record 1: its sectors in the track (+04) 129 is outside 1-128"},
      {"D88DataSizeBelow128", "disk.d88", test_images::d88_disk({small}),
       "track 0 (cylinder 0, head 0), sector record 1: its data size (+0E) 64 is outside 128-16384"},
      {"D88DataSizeAbove16384", "disk.d88", test_images::d88_disk({big}),
       "track 0 (cylinder 0, head 0), sector record 1: its data size (+0E) 16385 is outside 128-16384"},
      {"D88RecordPastTheEnd", "disk.d88",
       d88_with_record(1, 0, [](test_images::D88Sector& s) { s.sectors_in_track = 9; }),
       "track 1 (cylinder 0, head 1), sector record 9: it runs past the disk's end"},
      {"D88DataPastTheEnd", "disk.d88",
       d88_with_record(1, 7, [](test_images::D88Sector& s) { s.data_size = 1025; }),
       "track 1 (cylinder 0, head 1), sector record 8: its data run past the disk's end"},
      {"D88SecondDiskDamaged", "set.d88",
       [&] {
         std::string second = disk;
         put32(second, 0x1C, 0);
         return disk + second;
       }(),
       "disk 2 (at byte " + std::to_string(disk_bytes) +
           "): the disk size (+1C) 0 is smaller than its header"},
      {"D88BytesAfterTheLastDisk", "set.d88", disk + std::string(100, '\0'),
       "disk 2 (at byte " + std::to_string(disk_bytes) + "): too short for a .d88 header"},
      {"D88MoreThan256Disks", "set.d88", too_many, "more than 256 disks in one file"},
      {"D88Partition2", "disk.d88", disk, "partition 2: a floppy image holds one volume, partition 1",
       "partition = 2\n"},
  };
}

void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

class ImageRefusals : public testing::TestWithParam<RefusalRow> {};

TEST_P(ImageRefusals, StopTheMachineAtStartAndLeaveTheFile) {
  const RefusalRow& row = GetParam();
  TempDir dir;
  const auto image = dir.write(row.file_name, row.bytes);
  dir.write("machine.toml", "current_drive = \"C\"\n[drive.C]\nkind = \"fixed\"\nimage = \"" + row.file_name +
                                "\"\n" + row.drive_extra);
  test_support::RunOptions options;
  options.program = TORVA_BINARY;
  options.env = {{"TORVA_MACHINE", (dir / "machine.toml").string()}, {"TORVA_CLOCK", "instant"}};
  options.cwd = dir.path();
  const auto result = test_support::run_program(options);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.stderr_text, "torva: disk image " + image.string() + ": " + row.reason + "\n");
  EXPECT_EQ(read_file(image), row.bytes);
}

std::string row_name(const testing::TestParamInfo<RefusalRow>& param_info) { return param_info.param.name; }

INSTANTIATE_TEST_SUITE_P(HardDisks, ImageRefusals, testing::ValuesIn(hard_disk_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(D88, ImageRefusals, testing::ValuesIn(d88_rows()), row_name);

}  // namespace
