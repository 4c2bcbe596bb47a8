// Floppy .d88 images at the sector level: records found by their IDs in any order, repeated
// and odd IDs, mixed sizes, unformatted tracks, the status byte of each record, both header
// sizes, write protection, writes in place, and volumes over physical sectors of another size.
#include "platform/d88_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/image_file.hpp"
#include "support/image_builders.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

using test_images::D88Sector;
using test_images::D88Track;
using test_support::read_file;
using test_support::TempDir;

std::string data_of(std::uint8_t tag, std::size_t bytes) {
  std::string data(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(tag + i * 7);
  return data;
}

D88Sector sector(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::size_t bytes, std::uint8_t tag) {
  D88Sector s;
  s.c = c;
  s.h = h;
  s.r = r;
  s.data = data_of(tag, bytes);
  return s;
}

// A track of slot with R = 1..spt in order, each tagged with its slot and R.
D88Track plain_track(std::size_t slot, std::uint8_t spt, std::size_t bytes) {
  D88Track track;
  for (std::uint8_t r = 1; r <= spt; ++r)
    track.push_back(sector(static_cast<std::uint8_t>(slot / 2), static_cast<std::uint8_t>(slot % 2), r, bytes,
                           static_cast<std::uint8_t>(slot * 16 + r)));
  return track;
}

std::string bytes_of(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// The physical disk of a .d88 file.
struct OpenD88 {
  explicit OpenD88(const std::filesystem::path& path) : file(path) {}
  ImageDisk& disk() { return *file.disk(0); }
  std::string read(std::uint64_t offset, std::size_t count, std::optional<DiskFault>& fault) {
    std::vector<std::uint8_t> out(count, 0xEE);
    fault = disk().read(offset, out);
    return bytes_of(out);
  }
  ImageFile file;
};

TEST(D88Image, FindsRecordsByTheirIdsInAnyOrderTakingTheFirstOfARepeatedOne) {
  // Track 0: R 3, 1, 4, 2, then 2 again; tracks 1-3 give the disk its layout of 4 sectors.
  D88Track first = {sector(0, 0, 3, 256, 0x03), sector(0, 0, 1, 256, 0x01), sector(0, 0, 4, 256, 0x04),
                    sector(0, 0, 2, 256, 0x02), sector(0, 0, 2, 256, 0x99)};
  TempDir dir;
  const auto file = dir.write(
      "order.d88",
      test_images::d88_disk({first, plain_track(1, 4, 256), plain_track(2, 4, 256), plain_track(3, 4, 256)}));
  OpenD88 d88(file);
  EXPECT_EQ(d88.disk().geometry(), (PhysicalGeometry{2, 2, 4, 256}));
  EXPECT_EQ(d88.disk().size_bytes(), 2u * 2 * 4 * 256);
  std::optional<DiskFault> fault;
  const std::string track0 = d88.read(0, 4 * 256, fault);
  EXPECT_FALSE(fault);
  EXPECT_EQ(track0, data_of(0x01, 256) + data_of(0x02, 256) + data_of(0x03, 256) + data_of(0x04, 256));
  // A run across tracks: the end of track 2 and all of track 3.
  EXPECT_EQ(d88.read(2 * 1024 + 768, 256 + 1024, fault),
            data_of(2 * 16 + 4, 256) + data_of(3 * 16 + 1, 256) + data_of(3 * 16 + 2, 256) +
                data_of(3 * 16 + 3, 256) + data_of(3 * 16 + 4, 256));
  EXPECT_FALSE(fault);
  // A write to all four lands in each record's own place, the repeated one untouched.
  std::vector<std::uint8_t> fresh(4 * 256);
  for (std::size_t k = 0; k < fresh.size(); ++k) fresh[k] = static_cast<std::uint8_t>(k / 256 + 0xA1);
  ASSERT_FALSE(d88.disk().write(0, fresh));
  D88Track written = first;
  for (auto& s : written)
    if (s.data != data_of(0x99, 256)) s.data = std::string(256, static_cast<char>(0xA0 + s.r));
  d88.file.commit();
  EXPECT_EQ(read_file(file), test_images::d88_disk({written, plain_track(1, 4, 256), plain_track(2, 4, 256),
                                                    plain_track(3, 4, 256)}));
}

TEST(D88Image, AnIdNotFoundExactlyIsTakenByItsSectorNumber) {
  // Head 1's records say head 0, as on some disks; in track 2, R 1 says cylinder 5 before the
  // exact ID comes.
  D88Track odd_heads = plain_track(1, 2, 128);
  for (auto& s : odd_heads) s.h = 0;
  const D88Track late_exact = {sector(5, 0, 1, 128, 0x55), sector(1, 0, 2, 128, 0x22),
                               sector(1, 0, 1, 128, 0x11)};
  TempDir dir;
  const auto file = dir.write("ids.d88", test_images::d88_disk({plain_track(0, 2, 128), odd_heads, late_exact,
                                                                plain_track(3, 2, 128)}));
  OpenD88 d88(file);
  std::optional<DiskFault> fault;
  EXPECT_EQ(d88.read(256, 256, fault), data_of(1 * 16 + 1, 128) + data_of(1 * 16 + 2, 128));
  EXPECT_FALSE(fault);
  EXPECT_EQ(d88.read(512, 256, fault),
            data_of(0x11, 128) + data_of(0x22, 128));  // the exact one, though later
  EXPECT_FALSE(fault);
}

TEST(D88Image, SectorsOfAnotherSizeThanTheDisksAreNotFound) {
  // Track 0 as many disks have it: 26 sectors of 128 bytes; the rest 8 of 1024; in track 2,
  // R 3 has 512 bytes.
  D88Track small;
  for (std::uint8_t r = 1; r <= 26; ++r) small.push_back(sector(0, 0, r, 128, r));
  D88Track mixed = plain_track(2, 8, 1024);
  mixed[2].data = data_of(0x77, 512);
  TempDir dir;
  const auto file = dir.write(
      "mixed.d88", test_images::d88_disk({small, plain_track(1, 8, 1024), mixed, plain_track(3, 8, 1024)}));
  OpenD88 d88(file);
  EXPECT_EQ(d88.disk().geometry(), (PhysicalGeometry{2, 2, 8, 1024}));
  std::optional<DiskFault> fault;
  d88.read(0, 1024, fault);
  EXPECT_EQ(fault, (DiskFault{0, DiskError::sector_not_found}));
  EXPECT_EQ(d88.read(8 * 1024, 1024, fault), data_of(1 * 16 + 1, 1024));
  EXPECT_FALSE(fault);
  // Track 2 from R 1: two sectors moved, then the odd one.
  const std::string got = d88.read(16 * 1024, 3 * 1024, fault);
  EXPECT_EQ(fault, (DiskFault{18 * 1024, DiskError::sector_not_found}));
  EXPECT_EQ(got.substr(0, 2048), data_of(2 * 16 + 1, 1024) + data_of(2 * 16 + 2, 1024));
  EXPECT_EQ(got.substr(2048), std::string(1024, static_cast<char>(0xEE)));
}

TEST(D88Image, TheLayoutOfMostTracksIsTheDisksAndATieGoesToTheLowerTrack) {
  struct Row {
    const char* name;
    std::vector<D88Track> tracks;
    PhysicalGeometry expected;
  };
  const Row rows[] = {
      {"Most", {plain_track(0, 9, 512), plain_track(1, 8, 512), plain_track(2, 8, 512)}, {2, 2, 8, 512}},
      {"Tie", {plain_track(0, 5, 256), plain_track(1, 8, 512)}, {1, 2, 5, 256}},
      {"TieAfterAGap", {{}, plain_track(1, 4, 1024), {}, plain_track(3, 2, 2048)}, {2, 2, 4, 1024}},
      {"Blank", {}, {0, 0, 0, 0}},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OpenD88 d88(dir.write(std::string(row.name) + ".d88", test_images::d88_disk(row.tracks)));
    EXPECT_EQ(d88.disk().geometry(), row.expected);
    EXPECT_EQ(d88.disk().size_bytes(), row.expected.bytes());
  }
}

TEST(D88Image, UnformattedTracksHaveNoSectorsAndTheLastFormattedOneEndsTheDisk) {
  TempDir dir;
  const auto file = dir.write(
      "gaps.d88", test_images::d88_disk(
                      {plain_track(0, 2, 512), {}, plain_track(2, 2, 512), {}, plain_track(4, 2, 512)}));
  OpenD88 d88(file);
  EXPECT_EQ(d88.disk().geometry(), (PhysicalGeometry{3, 2, 2, 512}));
  std::optional<DiskFault> fault;
  d88.read(0, 4 * 512, fault);
  EXPECT_EQ(fault, (DiskFault{1024, DiskError::sector_not_found}));
  EXPECT_EQ(d88.read(2048, 1024, fault), data_of(2 * 16 + 1, 512) + data_of(2 * 16 + 2, 512));
  EXPECT_FALSE(fault);
  EXPECT_EQ(d88.read(4 * 1024 + 512, 1024, fault).substr(0, 512), data_of(4 * 16 + 2, 512));
  EXPECT_EQ(fault, (DiskFault{5 * 1024, DiskError::sector_not_found}));
  d88.read(6 * 1024, 512, fault);  // past the last cylinder
  EXPECT_EQ(fault, (DiskFault{6 * 1024, DiskError::sector_not_found}));
}

TEST(D88Image, AnOldHeaderOf160TracksReadsAsANewOne) {
  const std::vector<D88Track> tracks = {plain_track(0, 8, 1024), plain_track(1, 8, 1024)};
  test_images::D88Options old;
  old.old_header = true;
  TempDir dir;
  const std::string old_bytes = test_images::d88_disk(tracks, old);
  ASSERT_EQ(old_bytes.substr(0x20, 4), std::string("\xA0\x02\0\0", 4));  // track 0 right after 2A0h bytes
  OpenD88 from_old(dir.write("old.d88", old_bytes));
  OpenD88 from_new(dir.write("new.d88", test_images::d88_disk(tracks)));
  std::optional<DiskFault> fault_old, fault_new;
  EXPECT_EQ(from_old.read(0, 16 * 1024, fault_old), from_new.read(0, 16 * 1024, fault_new));
  EXPECT_FALSE(fault_old);
  EXPECT_FALSE(fault_new);
}

// A status byte in track 0, sector 2 of three: what reading and writing it do.
struct StatusRow {
  const char* name;
  std::uint8_t status;
  std::uint8_t deleted;
  std::optional<DiskError> read_error;
  std::optional<DiskError> write_error;
};
void PrintTo(const StatusRow& row, std::ostream* out) { *out << row.name; }

class D88Statuses : public testing::TestWithParam<StatusRow> {};

TEST_P(D88Statuses, MapToTheTransfersErrorCodes) {
  const StatusRow& row = GetParam();
  const auto rule = d88_status_rule(row.status);
  EXPECT_EQ(rule.read_error, row.read_error);
  EXPECT_EQ(rule.write_error, row.write_error);

  D88Track track = plain_track(0, 3, 256);
  track[1].status = row.status;
  track[1].deleted = row.deleted;
  const std::string original = test_images::d88_disk({track});
  TempDir dir;
  const auto file = dir.write("status.d88", original);
  OpenD88 d88(file);
  std::optional<DiskFault> fault;
  const std::string got = d88.read(0, 768, fault);
  EXPECT_EQ(got.substr(0, 256), data_of(0x01, 256));
  if (row.read_error) {
    EXPECT_EQ(fault, (DiskFault{256, *row.read_error}));
    EXPECT_EQ(got.substr(256), std::string(512, static_cast<char>(0xEE)));
  } else {
    EXPECT_FALSE(fault);
    EXPECT_EQ(got, original.substr(0x2B0 + 16, 256) + original.substr(0x2B0 + 16 * 2 + 256, 256) +
                       original.substr(0x2B0 + 16 * 3 + 512, 256));
  }

  // Writing the three sectors: the first always lands; the second and third only when the
  // second can be written, which mends its header.
  const std::vector<std::uint8_t> fresh(768, 0x5A);
  fault = d88.disk().write(0, fresh);
  std::string expected = original;
  const std::size_t second_header = 0x2B0 + 16 + 256;
  expected.replace(0x2B0 + 16, 256, std::string(256, 0x5A));
  if (row.write_error) {
    EXPECT_EQ(fault, (DiskFault{256, *row.write_error}));
  } else {
    EXPECT_FALSE(fault);
    expected.replace(second_header + 16, 256, std::string(256, 0x5A));
    expected.replace(second_header + 16 + 256 + 16, 256, std::string(256, 0x5A));
    expected[second_header + 7] = 0;
    expected[second_header + 8] = 0;
  }
  d88.file.commit();
  EXPECT_EQ(read_file(file), expected);
  // Written alone, the sector's header is mended too.
  if (!row.write_error) {
    const auto again = dir.write("alone.d88", original);
    OpenD88 alone(again);
    EXPECT_FALSE(alone.disk().write(256 + 100, std::span(fresh).first(10)));
    std::string alone_expected = original;
    alone_expected.replace(second_header + 16 + 100, 10, std::string(10, 0x5A));
    alone_expected[second_header + 7] = 0;
    alone_expected[second_header + 8] = 0;
    alone.file.commit();
    EXPECT_EQ(read_file(again), alone_expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, D88Statuses,
    testing::Values(StatusRow{"Good", 0x00, 0, std::nullopt, std::nullopt},
                    StatusRow{"DeletedMark", 0x00, 0x10, std::nullopt, std::nullopt},
                    StatusRow{"DeletedData", 0x10, 0x10, std::nullopt, std::nullopt},
                    StatusRow{"IdCrc", 0xA0, 0, DiskError::data, DiskError::data},
                    StatusRow{"DataCrc", 0xB0, 0, DiskError::data, std::nullopt},
                    StatusRow{"NoData", 0xC0, 0, DiskError::sector_not_found, DiskError::sector_not_found},
                    StatusRow{"BadCylinder", 0xD0, 0, DiskError::seek, DiskError::seek},
                    StatusRow{"NoIdMark", 0xE0, 0, DiskError::sector_not_found, DiskError::sector_not_found},
                    StatusRow{"NoDataMark", 0xF0, 0, DiskError::sector_not_found, std::nullopt},
                    StatusRow{"Overrun", 0x50, 0, DiskError::read_fault, DiskError::write_fault},
                    StatusRow{"Unknown", 0x01, 0, DiskError::read_fault, DiskError::write_fault}),
    [](const testing::TestParamInfo<StatusRow>& param_info) { return std::string(param_info.param.name); });

TEST(D88Image, TheHeadersFlagWriteProtectsTheMedium) {
  const std::string volume = test_images::fat_volume(1024, 32, 0x31);
  test_images::D88Options options;
  options.write_protected = true;
  TempDir dir;
  const std::string bytes = test_images::d88_disk(test_images::d88_tracks_of(volume, 8, 1024), options);
  const auto file = dir.write("protected.d88", bytes);
  DiskImage image(file, {});
  ASSERT_TRUE(image.disk());
  EXPECT_TRUE(image.disk()->medium_protected());
  EXPECT_TRUE(image.host_writable());
  EXPECT_FALSE(image.writable());
  std::vector<std::uint8_t> sector(1024, 0x5A);
  EXPECT_EQ(image.write(3, 1, sector), DiskError::write_protect);
  EXPECT_FALSE(image.read(3, 1, sector));
  EXPECT_EQ(read_file(file), bytes);
}

TEST(D88Image, LogicalSectorsOfAnotherSizeThanThePhysicalOnes) {
  TempDir dir;
  {
    SCOPED_TRACE("512-byte logical sectors on 1024-byte physical ones");
    const std::string volume = test_images::fat_volume(512, 64, 0x41);
    auto tracks = test_images::d88_tracks_of(volume, 4, 1024);
    tracks[0][2].status = 0xB0;  // physical sector 2: logical 4 and 5
    DiskImage image(dir.write("small.d88", test_images::d88_disk(tracks)), {});
    ASSERT_TRUE(image.geometry());
    std::vector<std::uint8_t> out(6 * 512);
    EXPECT_FALSE(image.read(1, 3, out));
    EXPECT_EQ(bytes_of(std::span(out).first(3 * 512)), volume.substr(512, 3 * 512));
    EXPECT_EQ(image.read(3, 2, out), DiskError::data);
    EXPECT_EQ(bytes_of(std::span(out).first(512)), volume.substr(3 * 512, 512));
    EXPECT_EQ(image.read(5, 1, out), DiskError::data);
    EXPECT_FALSE(image.read(6, 1, out));
  }
  {
    SCOPED_TRACE("1024-byte logical sectors on 256-byte physical ones");
    const std::string volume = test_images::fat_volume(1024, 40, 0x42);
    DiskImage image(
        dir.write("large.d88", test_images::d88_disk(test_images::d88_tracks_of(volume, 16, 256))), {});
    ASSERT_TRUE(image.geometry());
    std::vector<std::uint8_t> out(5 * 1024);
    EXPECT_FALSE(image.read(3, 5, out));  // across the end of track 0 (16 × 256 bytes)
    EXPECT_EQ(bytes_of(out), volume.substr(3 * 1024, 5 * 1024));
  }
}

TEST(D88Image, AFileCutAfterItWasIndexedGivesSectorNotFound) {
  TempDir dir;
  const std::string volume = test_images::fat_volume(1024, 32, 0x51);
  const auto file = dir.write("cut.d88", test_images::d88_disk(test_images::d88_tracks_of(volume, 8, 1024)));
  DiskImage image(file, {});
  ASSERT_TRUE(image.geometry());
  std::filesystem::resize_file(file, 0x2B0 + 12 * (16 + 1024) + 500);  // inside sector 12
  std::vector<std::uint8_t> out(8 * 1024);
  EXPECT_EQ(image.read(8, 8, out), DiskError::sector_not_found);
  EXPECT_EQ(bytes_of(std::span(out).first(4 * 1024)), volume.substr(8 * 1024, 4 * 1024));
  EXPECT_FALSE(image.read(11, 1, out));
}

// mkfs.fat with every option given (one missing gives another disk).
std::string make_2hd(const TempDir& dir) {
  const auto path = dir / "2hd.hdm";
  const std::string command =
      "mkfs.fat -C -a -F 12 -S 1024 -s 1 -R 1 -f 2 -r 192 -M 0xFE -g 2/8 --invariant " + path.string() +
      " 1232 >/dev/null 2>&1 && MTOOLS_NO_VFAT=1 mmd -i " + path.string() + " ::/SUB >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "mkfs.fat failed: " << command;
  return read_file(path);
}

TEST(D88Image, ARawImageWrittenIntoAFormattedD88ReadsBackTheSame) {
  TempDir dir;
  const std::string raw = make_2hd(dir);
  ASSERT_EQ(raw.size(), 1232u * 1024);
  const std::string blank =
      test_images::d88_disk(test_images::d88_tracks_of(std::string(raw.size(), '\0'), 8, 1024));
  const auto file = dir.write("copy.d88", blank);
  {
    ImageFile image(file);
    ImageDisk& disk = *image.disk(0);
    ASSERT_EQ(disk.size_bytes(), raw.size());
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t at = 0; at < raw.size(); at += kChunk) {
      const auto piece = std::string_view(raw).substr(at, kChunk);
      const std::vector<std::uint8_t> in(piece.begin(), piece.end());
      ASSERT_FALSE(disk.write(at, in)) << "at " << at;
    }
  }
  // Every record in its place, with the new data.
  EXPECT_EQ(read_file(file), test_images::d88_disk(test_images::d88_tracks_of(raw, 8, 1024)));

  DiskImage from_raw(dir / "2hd.hdm", {});
  DiskImage from_d88(file, {});
  ASSERT_TRUE(from_raw.geometry() && from_d88.geometry());
  EXPECT_EQ(*from_raw.geometry(), *from_d88.geometry());
  std::vector<std::uint8_t> a(64 * 1024), b(64 * 1024);
  for (std::uint32_t first = 0; first < 1232; first += 64) {
    const std::uint32_t count = std::min<std::uint32_t>(64, 1232 - first);
    ASSERT_FALSE(from_raw.read(first, count, a));
    ASSERT_FALSE(from_d88.read(first, count, b));
    ASSERT_EQ(a, b) << "sectors from " << first;
  }
}

// The peer converter reads a .d88 into a raw image sector by sector by their IDs: what it
// makes of a disk whose records lie in reverse order must be the linear disk read here.
TEST(D88Image, ReadsAsThePeerConverterReadsIt) {
  if (std::system("command -v floptool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "floptool (mame-tools) is not installed";
  TempDir dir;
  const std::string raw = make_2hd(dir);
  auto tracks = test_images::d88_tracks_of(raw, 8, 1024);
  for (auto& track : tracks) std::reverse(track.begin(), track.end());
  const auto file = dir.write("reversed.d88", test_images::d88_disk(tracks));
  const auto converted = dir / "converted.hdm";
  ASSERT_EQ(std::system(("floptool flopconvert d88 pc98 " + file.string() + " " + converted.string() +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  OpenD88 d88(file);
  std::optional<DiskFault> fault;
  const std::string linear = d88.read(0, raw.size(), fault);
  EXPECT_FALSE(fault);
  EXPECT_EQ(linear, raw);
  EXPECT_EQ(read_file(converted), linear);
}

TEST(D88Image, FieldsAtTheirEdgesAreTaken) {
  struct Row {
    const char* name;
    std::vector<D88Track> tracks;
    PhysicalGeometry expected;
  };
  D88Track most_sectors;
  for (std::uint8_t r = 1; r <= 128; ++r) most_sectors.push_back(sector(0, 0, r, 128, r));
  const Row rows[] = {
      {"OneSectorOf128Bytes", {{sector(0, 0, 1, 128, 1)}}, {1, 2, 1, 128}},
      {"SectorsPerTrack128", {most_sectors}, {1, 2, 128, 128}},
      {"DataOf16384Bytes", {{sector(0, 0, 1, 16384, 1)}}, {1, 2, 1, 16384}},
      {"LastTrackSlot",
       [] {
         std::vector<D88Track> tracks(164);
         tracks[163] = {sector(81, 1, 1, 256, 1)};
         return tracks;
       }(),
       {82, 2, 1, 256}},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OpenD88 d88(dir.write(std::string(row.name) + ".d88", test_images::d88_disk(row.tracks)));
    EXPECT_EQ(d88.disk().geometry(), row.expected);
    std::optional<DiskFault> fault;
    const std::size_t track_bytes = std::size_t{row.expected.sectors_per_track} * row.expected.sector_bytes;
    const std::size_t last = (row.tracks.size() - 1) * track_bytes + track_bytes - row.expected.sector_bytes;
    EXPECT_EQ(d88.read(last, row.expected.sector_bytes, fault), row.tracks.back().back().data);
    EXPECT_FALSE(fault);
  }
}

TEST(D88Image, SeveralDisksInOneFileAreItsDisksInOrder) {
  TempDir dir;
  std::string set;
  for (std::uint8_t k = 1; k <= 3; ++k)
    set += test_images::d88_disk(test_images::d88_tracks_of(test_images::fat_volume(1024, 16, k), 8, 1024));
  const auto file = dir.write("set.d88", set);
  ImageFiles files;
  const auto volumes = open_image_volumes(files, file, {}, 1, true);
  ASSERT_EQ(volumes.size(), 3u);
  for (std::uint8_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(static_cast<int>(k));
    const auto& volume = *volumes[k - 1u];
    EXPECT_EQ(volume.disk_index(), k - 1u);
    std::vector<std::uint8_t> out(1024);
    ASSERT_FALSE(volume.read(5, 1, out));
    EXPECT_EQ(out[0], k);
    EXPECT_EQ(out[1], 5);
  }
  EXPECT_EQ(open_image_volumes(files, file, {}, 1, false).size(), 1u);
}

}  // namespace
}  // namespace platform
