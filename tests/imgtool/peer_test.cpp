// Images made by torva-img create, read by the host's own tools: fsck.fat finds every volume
// clean, mtools lists it empty with the free space the tool promised (inside a container, at the
// body's offset), floptool turns a .d88 into the raw image that create and convert make,
// parted sees the partition, and sleuthkit reads the hard-disk volume. Each test skips, naming
// the Debian package, when its peer is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.hpp"
#include "support/peers.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace imgtool {
namespace {

using test_support::read_file;
using test_support::run_program;
using test_support::RunResult;
using test_support::TempDir;

constexpr std::uint64_t kCylinderBytes = 8 * 17 * 512;

using test_support::Peer;
using test_support::peer;

// mtools with no configuration of the user's, and 8.3 names only.
RunResult run_mtools(const std::filesystem::path& program, const TempDir& dir,
                     std::vector<std::string> arguments) {
  const auto config = dir.write("mtoolsrc", "");
  return run_program(
      {program.string(), std::move(arguments), {{"MTOOLSRC", config.string()}, {"MTOOLS_NO_VFAT", "1"}}});
}

// The number before "bytes free" in a listing, without the blanks that group its digits.
std::optional<std::uint64_t> bytes_free(const std::string& listing) {
  const std::size_t end = listing.find(" bytes free");
  if (end == std::string::npos) return std::nullopt;
  const std::size_t start = listing.rfind('\n', end) + 1;
  std::string digits;
  for (const char c : listing.substr(start, end - start))
    if (c != ' ') digits += c;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(digits);
}

// Bytes offset .. offset + length of one file as another, its holes kept (a 2 GB disk costs
// what its data does).
void copy_range(const std::filesystem::path& from, std::uint64_t offset, std::uint64_t length,
                const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_TRUE(in >= 0 && out >= 0);
  const auto end = static_cast<off_t>(offset + length);
  std::vector<char> buffer(1 << 20);
  for (off_t at = static_cast<off_t>(offset); at < end;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 || data >= end) break;
    const off_t hole = std::min<off_t>(::lseek(in, data, SEEK_HOLE), end);
    for (off_t piece = data; piece < hole;) {
      const auto n =
          ::pread(in, buffer.data(), std::min<off_t>(hole - piece, static_cast<off_t>(buffer.size())), piece);
      ASSERT_GT(n, 0);
      ASSERT_EQ(::pwrite(out, buffer.data(), static_cast<std::size_t>(n), piece - static_cast<off_t>(offset)),
                n);
      piece += n;
    }
    at = hole;
  }
  ASSERT_EQ(::ftruncate(out, static_cast<off_t>(length)), 0);
  ::close(in);
  ::close(out);
}

// The raw writer of floptool's that holds the machine's own raw floppy images: the one that
// takes both .hdm and .img files.
std::optional<std::string> floptool_raw_writer(const std::filesystem::path& floptool) {
  const RunResult listing = run_program({floptool.string(), {}});
  std::istringstream lines(listing.stdout_text + listing.stderr_text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name, modes;
    words >> name >> modes;
    if (modes == "rw" && line.find("hdm]") != std::string::npos && line.find(",img,") != std::string::npos)
      return name;
  }
  return std::nullopt;
}

struct FloppyRow {
  const char* name;
  const char* type;
  std::uint32_t clusters;
  std::uint64_t free_bytes;
  // floptool's raw writer to compare a .d88 with: nullptr for floptool_raw_writer's; or why
  // floptool cannot be the judge.
  const char* floptool_writer;
  const char* floptool_cannot;
};
void PrintTo(const FloppyRow& row, std::ostream* out) { *out << row.name; }

class FloppyPeers : public testing::TestWithParam<FloppyRow> {};

TEST_P(FloppyPeers, FsckFindsTheRawVolumeClean) {
  const Peer fsck = peer("fsck.fat", "dosfstools");
  if (!fsck.path) GTEST_SKIP() << fsck.missing;
  TempDir dir;
  const auto file = dir / "disk.hdm";
  ASSERT_EQ(run_tool({"create", file.string(), GetParam().type}).status, ExitStatus::done);
  const RunResult result = run_program({fsck.path->string(), {"-n", file.string()}});
  EXPECT_EQ(result.status, 0) << result.stdout_text << result.stderr_text;
  EXPECT_NE(result.stdout_text.find(file.string() + ": 0 files, 0/" + std::to_string(GetParam().clusters) +
                                    " clusters"),
            std::string::npos)
      << result.stdout_text;
}

TEST_P(FloppyPeers, MtoolsListsItEmptyRawAndInsideAnFdi) {
  const Peer mdir = peer("mdir", "mtools");
  if (!mdir.path) GTEST_SKIP() << mdir.missing;
  TempDir dir;
  struct Place {
    const char* file;
    const char* offset;
  };
  for (const Place& place : {Place{"disk.img", ""}, Place{"disk.fdi", "@@4096"}}) {
    SCOPED_TRACE(place.file);
    const auto file = dir / place.file;
    ASSERT_EQ(run_tool({"create", file.string(), GetParam().type}).status, ExitStatus::done);
    const RunResult listing = run_mtools(*mdir.path, dir, {"-i", file.string() + place.offset, "::/"});
    EXPECT_EQ(listing.status, 0) << listing.stderr_text;
    EXPECT_NE(listing.stdout_text.find("No files"), std::string::npos) << listing.stdout_text;
    EXPECT_EQ(bytes_free(listing.stdout_text), GetParam().free_bytes) << listing.stdout_text;
  }
}

// floptool's raw image of a .d88: skip says why it cannot be made on this host or of this
// type; failure that floptool could not be used although it is there.
struct FloptoolRaw {
  std::optional<std::string> skip;
  std::optional<std::string> failure;
};
FloptoolRaw floptool_to_raw(const FloppyRow& row, const std::filesystem::path& d88,
                            const std::filesystem::path& raw) {
  const Peer floptool = peer("floptool", "mame-tools");
  if (!floptool.path) return {floptool.missing, std::nullopt};
  if (row.floptool_cannot) return {std::string(row.floptool_cannot), std::nullopt};
  const auto writer = row.floptool_writer ? std::optional<std::string>(row.floptool_writer)
                                          : floptool_raw_writer(*floptool.path);
  if (!writer) return {std::nullopt, std::string("floptool lists no raw writer for .hdm and .img files")};
  const RunResult result =
      run_program({floptool.path->string(), {"flopconvert", "d88", *writer, d88.string(), raw.string()}});
  if (result.status != 0) return {std::nullopt, result.stdout_text + result.stderr_text};
  return {};
}

TEST_P(FloppyPeers, FloptoolTurnsTheD88IntoTheRawImage) {
  TempDir dir;
  const auto d88 = dir / "disk.d88", raw = dir / "disk.hdm", converted = dir / "converted.img";
  ASSERT_EQ(run_tool({"create", d88.string(), GetParam().type}).status, ExitStatus::done);
  ASSERT_EQ(run_tool({"create", raw.string(), GetParam().type}).status, ExitStatus::done);
  const FloptoolRaw theirs = floptool_to_raw(GetParam(), d88, converted);
  if (theirs.skip) GTEST_SKIP() << *theirs.skip;
  ASSERT_FALSE(theirs.failure) << *theirs.failure;
  const std::string converted_bytes = read_file(converted), ours = read_file(raw);
  EXPECT_EQ(converted_bytes.size(), ours.size());
  EXPECT_TRUE(converted_bytes == ours);
}

// convert reads the .d88 with the project's own reader; floptool is the independent judge.
TEST_P(FloppyPeers, FloptoolAndConvertTurnTheD88IntoTheSameRawImage) {
  TempDir dir;
  const auto d88 = dir / "disk.d88", theirs_file = dir / "theirs.img", ours = dir / "ours.hdm";
  ASSERT_EQ(run_tool({"create", d88.string(), GetParam().type}).status, ExitStatus::done);
  const FloptoolRaw theirs = floptool_to_raw(GetParam(), d88, theirs_file);
  if (theirs.skip) GTEST_SKIP() << *theirs.skip;
  ASSERT_FALSE(theirs.failure) << *theirs.failure;
  ASSERT_EQ(run_tool({"convert", d88.string(), ours.string()}).status, ExitStatus::done);
  EXPECT_EQ(read_file(theirs_file).size(), read_file(ours).size());
  EXPECT_TRUE(read_file(theirs_file) == read_file(ours));
}

INSTANTIATE_TEST_SUITE_P(
    Types, FloppyPeers,
    testing::Values(
        FloppyRow{"hd_1232k", "2hd", 1221, 1250304, nullptr, nullptr},
        FloppyRow{
            "hd_1440k", "1.44m", 2847, 1457664, nullptr,
            "floptool's .d88 reader lays every 2HD track out at the 1232 KB disk's rate, where 18 sectors "
            "of 512 bytes do not fit (\"Incorrect layout on track 0\")"},
        // floptool's raw writer for the machine's images has no 8-sector 80-cylinder 2DD layout and
        // writes the first 40 cylinders alone; this one writes that layout whole.
        FloppyRow{"dd_640k", "2dd", 634, 649216, "cpis", nullptr},
        FloppyRow{"dd_720k", "720k", 713, 730112, nullptr, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

struct HardDiskRow {
  const char* name;
  const char* file;
  const char* size;
  std::uint32_t header_bytes;
  std::uint32_t cylinders;
  std::uint64_t free_bytes;
  std::uint32_t cluster_bytes;
};
void PrintTo(const HardDiskRow& row, std::ostream* out) { *out << row.name; }

class HardDiskPeers : public testing::TestWithParam<HardDiskRow> {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_tool({"create", image().string(), GetParam().size}).status, ExitStatus::done);
  }
  std::filesystem::path image() const { return dir_ / GetParam().file; }
  std::uint64_t body_bytes() const { return GetParam().cylinders * kCylinderBytes; }
  // The partition from cylinder 1 to the end.
  std::uint64_t partition_offset() const { return GetParam().header_bytes + kCylinderBytes; }
  std::uint64_t partition_bytes() const { return body_bytes() - kCylinderBytes; }

  TempDir dir_;
};

TEST_P(HardDiskPeers, MtoolsListsThePartitionEmpty) {
  const Peer mdir = peer("mdir", "mtools");
  if (!mdir.path) GTEST_SKIP() << mdir.missing;
  const RunResult listing = run_mtools(
      *mdir.path, dir_, {"-i", image().string() + "@@" + std::to_string(partition_offset()), "::/"});
  EXPECT_EQ(listing.status, 0) << listing.stderr_text;
  EXPECT_NE(listing.stdout_text.find("No files"), std::string::npos) << listing.stdout_text;
  EXPECT_EQ(bytes_free(listing.stdout_text), GetParam().free_bytes) << listing.stdout_text;
}

TEST_P(HardDiskPeers, FsckFindsThePartitionClean) {
  const Peer fsck = peer("fsck.fat", "dosfstools");
  if (!fsck.path) GTEST_SKIP() << fsck.missing;
  const auto partition = dir_ / "partition.img";
  copy_range(image(), partition_offset(), partition_bytes(), partition);
  const RunResult result = run_program({fsck.path->string(), {"-n", "-v", partition.string()}});
  EXPECT_EQ(result.status, 0) << result.stdout_text << result.stderr_text;
  const std::string& out = result.stdout_text;
  EXPECT_NE(out.find("1024 bytes per logical sector"), std::string::npos) << out;
  EXPECT_NE(out.find(std::to_string(GetParam().cluster_bytes) + " bytes per cluster"), std::string::npos)
      << out;
  EXPECT_NE(out.find("2 FATs, 16 bit entries"), std::string::npos) << out;
  EXPECT_NE(out.find("68 hidden sectors"), std::string::npos) << out;
  const std::uint64_t clusters = GetParam().free_bytes / GetParam().cluster_bytes;
  EXPECT_NE(out.find("0 files, 0/" + std::to_string(clusters) + " clusters"), std::string::npos) << out;
}

// parted takes the machine family's table on a bare disk of 512-byte sectors (not behind a
// container's header), with a cylinder of its own choosing for a plain file: the partition's
// cylinders are those of the table, its byte offsets are not the disk's.
TEST_P(HardDiskPeers, PartedSeesOneBootablePartitionOnTheBareDisk) {
  const Peer parted = peer("parted", "parted");
  if (!parted.path) GTEST_SKIP() << parted.missing;
  const auto disk = dir_ / "disk.raw";
  copy_range(image(), GetParam().header_bytes, body_bytes(), disk);
  const RunResult result =
      run_program({parted.path->string(), {"-s", "-m", disk.string(), "unit", "chs", "print"}});
  ASSERT_EQ(result.status, 0) << result.stdout_text << result.stderr_text;
  // number:start:end:file system:name:flags; among the lines of the disk and its geometry.
  std::vector<std::vector<std::string>> partitions;
  std::istringstream lines(result.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream entry(line);
    for (std::string field; std::getline(entry, field, ':');) fields.push_back(field);
    const bool numbered = !fields.empty() && !fields[0].empty() &&
                          fields[0].find_first_not_of("0123456789") == std::string::npos;
    if (numbered && fields.size() > 1 && fields[1].find(',') != std::string::npos)
      partitions.push_back(fields);
  }
  ASSERT_EQ(partitions.size(), 1u) << result.stdout_text;
  const auto& fields = partitions[0];
  ASSERT_EQ(fields.size(), 6u) << result.stdout_text;
  EXPECT_EQ(fields[0], "1");
  EXPECT_EQ(fields[1], "1,0,0");
  EXPECT_TRUE(fields[2].starts_with(std::to_string(GetParam().cylinders - 1) + ",")) << fields[2];
  EXPECT_EQ(fields[4], "MS-DOS");
  EXPECT_EQ(fields[5], "boot;");
}

TEST_P(HardDiskPeers, SleuthkitReadsTheVolumeAtItsOffset) {
  const Peer fsstat = peer("fsstat", "sleuthkit");
  if (!fsstat.path) GTEST_SKIP() << fsstat.missing;
  const std::string sectors = std::to_string(partition_offset() / 512);
  const RunResult result = run_program({fsstat.path->string(), {"-o", sectors, image().string()}});
  ASSERT_EQ(result.status, 0) << result.stdout_text << result.stderr_text;
  EXPECT_NE(result.stdout_text.find("File System Type: FAT16"), std::string::npos) << result.stdout_text;
  EXPECT_NE(result.stdout_text.find("Sector Size: 1024"), std::string::npos) << result.stdout_text;
  EXPECT_NE(result.stdout_text.find("Cluster Size: " + std::to_string(GetParam().cluster_bytes)),
            std::string::npos)
      << result.stdout_text;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HardDiskPeers,
    testing::Values(HardDiskRow{"hdi_least", "disk.hdi", "5M", 4096, 75, 5114880, 1024},
                    HardDiskRow{"nhd_40m", "disk.nhd", "40M", 512, 602, 41667584, 1024},
                    HardDiskRow{"hdi_130m", "disk.hdi", "130M", 4096, 1957, 136048640, 4096},
                    HardDiskRow{"nhd_most", "disk.nhd", "2047M", 512, 30825, 2146041856, 32768}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace imgtool
