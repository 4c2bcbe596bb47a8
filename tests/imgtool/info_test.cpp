// torva-img info: the exact lines for images that create makes, for a .d88 set with a
// write-protected disk, for partition tables with entries that are not DOS or no entries at
// all, and the reader's refusal with nothing on standard output.
#include "imgtool/info.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_tool.hpp"
#include "support/temp_dir.hpp"

namespace imgtool {
namespace {

using test_support::read_file;
using test_support::TempDir;

constexpr std::size_t kHdiHeaderBytes = 4096;
constexpr std::size_t kTableSector = 512;  // physical sector 1 of a new 512-byte-sector disk
constexpr std::size_t kD88WriteProtectAt = 0x1A;

// Bytes put into a file at offset.
void patch(const std::filesystem::path& file, std::size_t offset, const std::vector<std::uint8_t>& bytes) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(static_cast<std::streamoff>(offset));
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(stream.good());
}

std::filesystem::path created(const TempDir& dir, const char* name, const char* type) {
  const auto file = dir / name;
  EXPECT_EQ(run_tool({"create", file.string(), type}).status, ExitStatus::done);
  return file;
}

std::string info_of(const std::filesystem::path& file) {
  const ToolRun result = run_tool({"info", file.string()});
  EXPECT_EQ(result.status, ExitStatus::done) << result.err;
  EXPECT_EQ(result.err, "");
  return result.out;
}

constexpr const char* k2hdVolume =
    "  volume: bytes per sector 1024, sectors per cluster 1, reserved 1, FATs 2, root entries 192, "
    "total sectors 1232, media FEh, sectors per FAT 2\n";

struct CreatedRow {
  const char* name;
  const char* file;
  const char* type;
  const char* lines;  // after "PATH: "
};
void PrintTo(const CreatedRow& row, std::ostream* out) { *out << row.name; }

class InfoOfCreated : public testing::TestWithParam<CreatedRow> {};

TEST_P(InfoOfCreated, ShowsFormatGeometryAndEveryVolume) {
  TempDir dir;
  const auto file = created(dir, GetParam().file, GetParam().type);
  EXPECT_EQ(info_of(file), file.string() + ": " + GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Types, InfoOfCreated,
    testing::Values(
        CreatedRow{
            "d88_2hd", "a.d88", "2hd",
            "d88 image, 1 disk\n"
            "disk 1: floppy, 77 cylinders x 2 heads x 8 sectors x 1024 bytes, not write-protected\n"
            "  volume: bytes per sector 1024, sectors per cluster 1, reserved 1, FATs 2, root entries 192, "
            "total sectors 1232, media FEh, sectors per FAT 2\n"},
        CreatedRow{
            "fdi_1440k", "a.fdi", "1.44m",
            "fdi image, 1 disk\n"
            "disk 1: floppy, 80 cylinders x 2 heads x 18 sectors x 512 bytes, not write-protected\n"
            "  volume: bytes per sector 512, sectors per cluster 1, reserved 1, FATs 2, root entries 224, "
            "total sectors 2880, media F0h, sectors per FAT 9\n"},
        CreatedRow{
            "raw_640k", "a.hdm", "2dd",
            "raw image, 1 disk\n"
            "disk 1: floppy, 80 cylinders x 2 heads x 8 sectors x 512 bytes, not write-protected\n"
            "  volume: bytes per sector 512, sectors per cluster 2, reserved 1, FATs 2, root entries 112, "
            "total sectors 1280, media FBh, sectors per FAT 2\n"},
        CreatedRow{
            "raw_720k", "a.img", "720k",
            "raw image, 1 disk\n"
            "disk 1: floppy, 80 cylinders x 2 heads x 9 sectors x 512 bytes, not write-protected\n"
            "  volume: bytes per sector 512, sectors per cluster 2, reserved 1, FATs 2, root entries 112, "
            "total sectors 1440, media F9h, sectors per FAT 3\n"},
        CreatedRow{
            "hdi_5m", "a.hdi", "5M",
            "hdi image, 1 disk\n"
            "disk 1: hard disk, 75 cylinders x 8 heads x 17 sectors x 512 bytes, not write-protected\n"
            "  partition 1 (table entry 1): start sector 136, 10064 sectors, system id A1h, name \"MS-DOS\"\n"
            "    volume: bytes per sector 1024, sectors per cluster 1, reserved 1, FATs 2, root entries 512, "
            "total sectors 5032, media F8h, sectors per FAT 10\n"},
        CreatedRow{
            "nhd_40m", "a.nhd", "40M",
            "nhd image, 1 disk\n"
            "disk 1: hard disk, 602 cylinders x 8 heads x 17 sectors x 512 bytes, not write-protected\n"
            "  partition 1 (table entry 1): start sector 136, 81736 sectors, system id A1h, name \"MS-DOS\"\n"
            "    volume: bytes per sector 1024, sectors per cluster 1, reserved 1, FATs 2, root entries 512, "
            "total sectors 40868, media F8h, sectors per FAT 80\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Two disks one after the other, the second protected by its header's flag and blank.
TEST(Info, ShowsEveryDiskOfAD88SetWithItsProtection) {
  TempDir dir;
  const auto first = created(dir, "first.d88", "2hd");
  const auto second = created(dir, "second.d88", "2hd");
  patch(second, kD88WriteProtectAt, {0x10});
  std::string blank_second = read_file(second);
  // A blank boot sector: the first sector's data follows the header and its 16-byte record.
  std::fill_n(blank_second.begin() + 0x2B0 + 16, 1024, '\0');
  const auto set = dir.write("set.d88", read_file(first) + blank_second);
  EXPECT_EQ(info_of(set),
            set.string() +
                ": d88 image, 2 disks\n"
                "disk 1: floppy, 77 cylinders x 2 heads x 8 sectors x 1024 bytes, not write-protected\n" +
                k2hdVolume +
                "disk 2: floppy, 77 cylinders x 2 heads x 8 sectors x 1024 bytes, write-protected\n"
                "  no FAT volume\n");
}

TEST(Info, ShowsARawImageOfNoFloppySizeWithoutGeometry) {
  TempDir dir;
  const auto file = dir.write("odd.img", std::string(1000, '\0'));
  EXPECT_EQ(info_of(file), file.string() +
                               ": raw image, 1 disk\n"
                               "disk 1: floppy, geometry unknown, 1000 bytes, not write-protected\n"
                               "  no FAT volume\n");
}

// The table of a new 5 MB disk (cylinders 1-74 of 8 heads x 17 sectors) changed in place.
struct TableRow {
  const char* name;
  std::vector<std::uint8_t> table;  // the first entries of physical sector 1
  const char* partitions;           // the lines after the disk's
};
void PrintTo(const TableRow& row, std::ostream* out) { *out << row.name; }

std::vector<std::uint8_t> entry(std::uint8_t mid, std::uint8_t sid, std::uint16_t start_cylinder,
                                std::uint16_t end_cylinder, std::string name) {
  std::vector<std::uint8_t> bytes(32);
  bytes[0] = mid;
  bytes[1] = sid;
  bytes[0x0A] = static_cast<std::uint8_t>(start_cylinder);
  bytes[0x0B] = static_cast<std::uint8_t>(start_cylinder >> 8);
  bytes[0x0E] = static_cast<std::uint8_t>(end_cylinder);
  bytes[0x0F] = static_cast<std::uint8_t>(end_cylinder >> 8);
  name.resize(16, ' ');
  std::copy(name.begin(), name.end(), bytes.begin() + 0x10);
  return bytes;
}

std::vector<std::uint8_t> joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class InfoOfTable : public testing::TestWithParam<TableRow> {};

TEST_P(InfoOfTable, ListsEveryUsedEntryInTableOrder) {
  TempDir dir;
  const auto file = created(dir, "disk.hdi", "5M");
  std::vector<std::uint8_t> table = GetParam().table;
  table.resize(kTableSector, 0);
  patch(file, kHdiHeaderBytes + kTableSector, table);
  EXPECT_EQ(info_of(file), file.string() +
                               ": hdi image, 1 disk\n"
                               "disk 1: hard disk, 75 cylinders x 8 heads x 17 sectors x 512 bytes, "
                               "not write-protected\n" +
                               GetParam().partitions);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, InfoOfTable,
    testing::Values(
        TableRow{"no_entries", {}, "  no partitions\n"},
        TableRow{"only_entry_not_dos", entry(0xA0, 0x94, 1, 74, "OTHER"),
                 "  not a DOS partition (table entry 1): start sector 136, 10064 sectors, system id 94h, "
                 "name \"OTHER\"\n"},
        // The volume's BPB claims the 74 cylinders the first partition no longer holds.
        TableRow{
            "dos_then_other", joined(entry(0xA0, 0xA1, 1, 40, "MS-DOS"), entry(0x20, 0x94, 41, 74, "OTHER")),
            "  partition 1 (table entry 1): start sector 136, 5440 sectors, system id A1h, name \"MS-DOS\"\n"
            "    no FAT volume\n"
            "  not a DOS partition (table entry 2): start sector 5576, 4624 sectors, system id 94h, "
            "name \"OTHER\"\n"},
        TableRow{
            "other_then_dos", joined(entry(0x20, 0x94, 1, 40, ""), entry(0xA0, 0xA1, 41, 74, "MS-DOS")),
            "  not a DOS partition (table entry 1): start sector 136, 5440 sectors, system id 94h, "
            "name \"\"\n"
            "  partition 1 (table entry 2): start sector 5576, 4624 sectors, system id A1h, name \"MS-DOS\"\n"
            "    no FAT volume\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Info, RefusedFileGivesTheReadersMessageAndNothingElse) {
  TempDir dir;
  const auto junk = dir.write("junk.fdi", "not an image");
  const auto table = created(dir, "table.hdi", "5M");
  patch(table, kHdiHeaderBytes + kTableSector, entry(0xA0, 0xA1, 1, 75, "MS-DOS"));
  struct Row {
    const char* name;
    std::filesystem::path file;
    std::string message;
  };
  const Row rows[] = {
      {"bad_header", junk, "torva-img: disk image " + junk.string() + ": too short for an .fdi header\n"},
      {"unknown_extension", dir / "disk.dsk",
       "torva-img: disk image " + (dir / "disk.dsk").string() +
           ": unknown image format (use .hdm, .img, .ima, .fdi, .d88, .d98, .88d, .hdi or .nhd)\n"},
      {"missing", dir / "none.d88",
       "torva-img: disk image " + (dir / "none.d88").string() + ": No such file or directory\n"},
      {"partition_leaves_the_disk", table,
       "torva-img: disk image " + table.string() +
           ": partition table entry 1: its end cylinder 75 lies past the disk's 75 cylinders\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolRun result = run_tool({"info", row.file.string()});
    EXPECT_EQ(result.status, ExitStatus::usage_or_host_error);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.message);
  }
}

}  // namespace
}  // namespace imgtool
