// Image writers: the container an extension names, each container's header fields, the .d88
// sector records read back by their IDs, and the file written whole or not at all.
#include "platform/image_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/fat_format.hpp"
#include "platform/partition_layout.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

using test_support::read_file;
using test_support::TempDir;

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return u16_at(b, at) | static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16;
}

// A body whose every sector differs from every other, so that a sector in the wrong place shows.
DiskBody patterned_body(const PhysicalGeometry& geometry) {
  std::vector<std::uint8_t> bytes(geometry.bytes());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i / geometry.sector_bytes * 7 + i % geometry.sector_bytes);
  DiskBody body{geometry, SparseBytes(bytes.size())};
  body.bytes.put(0, std::move(bytes));
  return body;
}

std::vector<std::uint8_t> body_after(const std::vector<std::uint8_t>& file, std::size_t header_bytes) {
  return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(header_bytes), file.end());
}

TEST(ImageWriter, ExtensionNamesTheContainer) {
  struct Row {
    const char* file;
    std::optional<ImageFormat> format;
  };
  const Row rows[] = {
      {"a.hdm", ImageFormat::raw}, {"dir.d88/A.IMG", ImageFormat::raw},
      {"a.ima", ImageFormat::raw}, {"a.FDI", ImageFormat::fdi},
      {"a.d88", ImageFormat::d88}, {"a.D98", ImageFormat::d88},
      {"a.88d", ImageFormat::d88}, {"a.hdi", ImageFormat::hdi},
      {"a.Nhd", ImageFormat::nhd}, {"a.dsk", std::nullopt},
      {"d88", std::nullopt},       {"a.d88.bak", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(image_format_of(row.file), row.format);
  }
}

struct FloppyContainerRow {
  const char* name;
  FloppyType type;
  std::uint32_t fdi_drive_type;
  std::uint8_t d88_media;
};
void PrintTo(const FloppyContainerRow& row, std::ostream* out) { *out << row.name; }

class FloppyContainer : public testing::TestWithParam<FloppyContainerRow> {};

// The eight words that readers check, and the project's own reader takes the file.
TEST_P(FloppyContainer, FdiHeaderDescribesTheBody) {
  const FloppyContainerRow& row = GetParam();
  const PhysicalGeometry g = floppy_layout(row.type).geometry;
  const DiskBody body = patterned_body(g);
  const auto file = encode_image(ImageFormat::fdi, body).flatten();
  ASSERT_EQ(file.size(), 4096 + g.bytes());
  const std::uint32_t words[] = {
      0, row.fdi_drive_type, 4096, static_cast<std::uint32_t>(g.bytes()), g.sector_bytes, g.sectors_per_track,
      2, g.cylinders};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(u32_at(file, i * 4), words[i]) << "word " << i;
  EXPECT_TRUE(std::all_of(file.begin() + 32, file.begin() + 4096, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(body_after(file, 4096), body.bytes.flatten());

  const FdiParse parse = parse_fdi_header(file, file.size());
  ASSERT_TRUE(parse.header) << parse.refusal;
  EXPECT_EQ(parse.header->drive_type, row.fdi_drive_type);
}

// Every sector found by its C/H/R ID, as a reader finds it, lands where it was in the body.
TEST_P(FloppyContainer, D88SectorsReadBackByTheirIds) {
  const FloppyContainerRow& row = GetParam();
  const PhysicalGeometry g = floppy_layout(row.type).geometry;
  const DiskBody body = patterned_body(g);
  const auto file = encode_image(ImageFormat::d88, body).flatten();
  EXPECT_EQ(file[0x1A], 0);  // not write-protected
  EXPECT_EQ(file[0x1B], row.d88_media);
  EXPECT_EQ(u32_at(file, 0x1C), file.size());
  EXPECT_TRUE(std::all_of(file.begin(), file.begin() + 0x1A, [](std::uint8_t b) { return b == 0; }));

  const std::size_t tracks = std::size_t{g.cylinders} * g.heads;
  const std::size_t record_bytes = 16 + g.sector_bytes;
  std::vector<std::uint8_t> read_back(g.bytes());
  for (std::size_t slot = 0; slot < kD88TrackSlots; ++slot) {
    SCOPED_TRACE("track " + std::to_string(slot));
    const std::uint32_t offset = u32_at(file, 0x20 + slot * 4);
    if (slot >= tracks) {
      EXPECT_EQ(offset, 0u);
      continue;
    }
    ASSERT_EQ(offset, 0x2B0 + slot * g.sectors_per_track * record_bytes);
    for (std::size_t s = 0; s < g.sectors_per_track; ++s) {
      const std::span<const std::uint8_t> record(file.data() + offset + s * record_bytes, record_bytes);
      const std::size_t c = record[0], h = record[1], r = record[2];
      EXPECT_EQ(c, slot / 2);
      EXPECT_EQ(h, slot % 2);
      EXPECT_EQ(128u << record[3], g.sector_bytes);  // N
      EXPECT_EQ(u16_at(record, 4), g.sectors_per_track);
      EXPECT_EQ(record[6], 0x00);  // double density
      EXPECT_EQ(record[7], 0x00);  // not deleted
      EXPECT_EQ(record[8], 0x00);  // good
      EXPECT_EQ(u16_at(record, 14), g.sector_bytes);
      ASSERT_TRUE(r >= 1 && r <= g.sectors_per_track);
      const std::size_t linear = (c * g.heads + h) * g.sectors_per_track + (r - 1);
      std::copy(record.begin() + 16, record.end(),
                read_back.begin() + static_cast<std::ptrdiff_t>(linear * g.sector_bytes));
    }
  }
  EXPECT_EQ(file.size(), 0x2B0 + tracks * g.sectors_per_track * record_bytes);
  EXPECT_TRUE(read_back == body.bytes.flatten());
}

INSTANTIATE_TEST_SUITE_P(Types, FloppyContainer,
                         testing::Values(FloppyContainerRow{"hd_1232k", FloppyType::hd_1232k, 0x90, 0x20},
                                         FloppyContainerRow{"hd_1440k", FloppyType::hd_1440k, 0x30, 0x20},
                                         FloppyContainerRow{"dd_640k", FloppyType::dd_640k, 0x10, 0x10},
                                         FloppyContainerRow{"dd_720k", FloppyType::dd_720k, 0x10, 0x10}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ImageWriter, RawIsTheBodyAlone) {
  const DiskBody body = format_floppy(FloppyType::hd_1232k, 1);
  const SparseBytes file = encode_image(ImageFormat::raw, body);
  EXPECT_EQ(file.size_bytes(), body.bytes.size_bytes());
  EXPECT_EQ(file.flatten(), body.bytes.flatten());
}

TEST(ImageWriter, HdiHeaderDescribesTheDisk) {
  const auto body = format_hard_disk(new_disk_geometry(40 * kMebibyte), 1);
  ASSERT_TRUE(body);
  const SparseBytes file = encode_image(ImageFormat::hdi, *body);
  EXPECT_EQ(file.size_bytes(), 4096 + body->geometry.bytes());
  const auto& header = file.pieces()[0].bytes;
  ASSERT_EQ(header.size(), 4096u);
  const std::uint32_t words[] = {0, 0, 4096, 602 * 8 * 17 * 512, 512, 17, 8, 602};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(u32_at(header, i * 4), words[i]) << "word " << i;
  EXPECT_TRUE(std::all_of(header.begin() + 32, header.end(), [](std::uint8_t b) { return b == 0; }));
  // The body behind the header, its zeros holes: the pieces of the file hold the format's few
  // sectors, not the 40 MB.
  std::uint64_t held = 0;
  for (const auto& piece : file.pieces()) held += piece.bytes.size();
  EXPECT_LT(held, 2 * kMebibyte);
  for (const auto& piece : body->bytes.pieces()) {
    std::vector<std::uint8_t> read_back(piece.bytes.size());
    ASSERT_TRUE(file.read(4096 + piece.offset, read_back));
    EXPECT_EQ(read_back, piece.bytes) << "piece at " << piece.offset;
  }
}

TEST(ImageWriter, NhdHeaderDescribesTheDisk) {
  const auto body = format_hard_disk(new_disk_geometry(40 * kMebibyte), 1);
  ASSERT_TRUE(body);
  const SparseBytes file = encode_image(ImageFormat::nhd, *body);
  EXPECT_EQ(file.size_bytes(), 512 + body->geometry.bytes());
  const auto& header = file.pieces()[0].bytes;
  ASSERT_EQ(header.size(), 512u);
  const std::vector<std::uint8_t> signature = {0x54, 0x39, 0x38, 0x48, 0x44, 0x44, 0x49, 0x4D,
                                               0x41, 0x47, 0x45, 0x2E, 0x52, 0x30, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(header.begin(), header.begin() + 15), signature);
  EXPECT_TRUE(
      std::all_of(header.begin() + 15, header.begin() + 0x110, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(u32_at(header, 0x110), 512u);
  EXPECT_EQ(u32_at(header, 0x114), 602u);
  EXPECT_EQ(u16_at(header, 0x118), 8);
  EXPECT_EQ(u16_at(header, 0x11A), 17);
  EXPECT_EQ(u16_at(header, 0x11C), 512);
  EXPECT_EQ(file.pieces()[1].offset, 512u);
}

TEST(ImageWriter, FloppyContainersRefuseOtherGeometries) {
  const auto body = format_hard_disk(new_disk_geometry(5 * kMebibyte), 1);
  ASSERT_TRUE(body);
  for (const auto container : {ImageFormat::fdi, ImageFormat::d88}) {
    SCOPED_TRACE(std::string(container_name(container)));
    EXPECT_THROW(encode_image(container, *body), ImageFormatError);
  }
}

TEST(ImageWriter, PiecesKeepTheirOrderInsideTheSize) {
  SparseBytes bytes(10);
  bytes.put(2, {1, 2});
  EXPECT_THROW(bytes.put(3, {9}), std::invalid_argument);     // overlaps
  EXPECT_THROW(bytes.put(0, {9}), std::invalid_argument);     // before the last piece
  EXPECT_THROW(bytes.put(9, {9, 9}), std::invalid_argument);  // past the end
  bytes.put(9, {3});
  EXPECT_EQ(bytes.flatten(), (std::vector<std::uint8_t>{0, 0, 1, 2, 0, 0, 0, 0, 0, 3}));

  // A read sees the zeros around the pieces, and says when no piece reaches into it.
  std::vector<std::uint8_t> part(5, 7);
  EXPECT_FALSE(bytes.read(4, part));
  EXPECT_EQ(part, std::vector<std::uint8_t>(5, 7)) << "left as it was";
  EXPECT_TRUE(bytes.read(3, part));
  EXPECT_EQ(part, (std::vector<std::uint8_t>{2, 0, 0, 0, 0}));
  std::vector<std::uint8_t> all(10, 7);
  EXPECT_TRUE(bytes.read(0, all));
  EXPECT_EQ(all, bytes.flatten());
}

// 64 KB of zeros but for ten bytes of fill, written raw.
DiskBody small_body(std::uint8_t fill) {
  DiskBody body{{8, 1, 8, 1024}, SparseBytes(64 * 1024)};
  body.bytes.put(100, std::vector<std::uint8_t>(10, fill));
  return body;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ImageWriter, FileHoldsTheBytesAndItsZerosAreHoles) {
  TempDir dir;
  const auto file = dir / "disk.hdi";
  DiskBody body{{128, 8, 32, 512}, SparseBytes(16 * kMebibyte)};
  body.bytes.put(0, {1, 2, 3});
  body.bytes.put(8 * kMebibyte, {4});
  ASSERT_EQ(write_image_file(file, ImageFormat::hdi, body, ExistingFile::refuse), WriteResult::written);
  const std::string content = read_file(file);
  ASSERT_EQ(content.size(), kHdiHeaderBytes + 16 * kMebibyte);
  EXPECT_EQ(content.substr(kHdiHeaderBytes, 4), std::string("\1\2\3\0", 4));
  EXPECT_EQ(content[kHdiHeaderBytes + 8 * kMebibyte], '\4');
  EXPECT_EQ(content.find_first_not_of('\0', kHdiHeaderBytes + 3), kHdiHeaderBytes + 8 * kMebibyte);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, kMebibyte) << "the zeros take no room";
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~umask) << "made as any new file is";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"disk.hdi"});
}

TEST(ImageWriter, ExistingFileIsLeftAloneUnlessReplaced) {
  TempDir dir;
  const auto file = dir.write("disk.d88", "keep me");
  EXPECT_EQ(write_image_file(file, ImageFormat::raw, small_body(7), ExistingFile::refuse),
            WriteResult::file_exists);
  EXPECT_EQ(read_file(file), "keep me");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"disk.d88"});

  EXPECT_EQ(write_image_file(file, ImageFormat::raw, small_body(7), ExistingFile::replace),
            WriteResult::written);
  const auto written = small_body(7).bytes.flatten();
  EXPECT_EQ(read_file(file), std::string(written.begin(), written.end()));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"disk.d88"});
}

TEST(ImageWriter, MissingDirectoryIsAHostError) {
  TempDir dir;
  const auto file = dir / "no" / "disk.hdm";
  try {
    write_image_file(file, ImageFormat::raw, small_body(1), ExistingFile::refuse);
    FAIL() << "no error";
  } catch (const ImageWriteError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot write " + file.string() + ": No such file or directory");
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// The host stops the writing halfway (a file-size limit here, a full disk elsewhere): the image
// is as it was and nothing is left beside it.
TEST(ImageWriter, FailedWriteLeavesNothingBehind) {
  TempDir dir;
  const auto file = dir.write("disk.hdm", "old image");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    write_image_file(file, ImageFormat::raw, small_body(1), ExistingFile::replace);
  } catch (const ImageWriteError& error) {
    threw = true;
    EXPECT_EQ(std::string(error.what()), "cannot write " + file.string() + ": File too large");
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_TRUE(threw);
  EXPECT_EQ(read_file(file), "old image");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"disk.hdm"});
}

}  // namespace
}  // namespace platform
