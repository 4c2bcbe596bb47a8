// torva-img check on a volume that create made (clean, status 0) and on volumes spoilt byte by
// byte afterwards (status 1, one line per problem); the image is never written.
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

// The 2HD volume of create: 1024-byte sectors, FATs at sectors 1 and 3, the root at 5.
constexpr std::size_t kSectorBytes = 1024;
constexpr std::size_t kFirstFat = 1 * kSectorBytes;
constexpr std::size_t kSecondFat = 3 * kSectorBytes;
constexpr std::size_t kRoot = 5 * kSectorBytes;
constexpr std::size_t kEntryBytes = 32;
constexpr std::size_t kSizeAt = 28;

void patch(const std::filesystem::path& file, std::size_t offset, const std::vector<std::uint8_t>& bytes) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(static_cast<std::streamoff>(offset));
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(stream.good());
}

// Sets a 12-bit FAT entry in the FAT that starts at fat.
void set_fat12(const std::filesystem::path& file, std::size_t fat, std::uint16_t cluster,
               std::uint16_t value) {
  const std::string bytes = read_file(file);
  const std::size_t at = fat + cluster * 3 / 2;
  std::uint16_t pair = static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8;
  pair = (cluster & 1) ? static_cast<std::uint16_t>((pair & 0x000F) | value << 4)
                       : static_cast<std::uint16_t>((pair & 0xF000) | value);
  patch(file, at, {static_cast<std::uint8_t>(pair), static_cast<std::uint8_t>(pair >> 8)});
}

void set_both_fats(const std::filesystem::path& file, std::uint16_t cluster, std::uint16_t value) {
  set_fat12(file, kFirstFat, cluster, value);
  set_fat12(file, kSecondFat, cluster, value);
}

struct SpoiltRow {
  const char* name;
  void (*spoil)(const std::filesystem::path& image);
  const char* problems;  // the lines before the summary
  const char* summary;   // after "IMAGE: "
};
void PrintTo(const SpoiltRow& row, std::ostream* out) { *out << row.name; }

class TorvaImgCheck : public testing::TestWithParam<SpoiltRow> {};

// Two files: A.TXT in clusters 2-4 (3000 bytes), 日本語.TXT in 5 (10 bytes), the first two
// root entries; the report names the second in UTF-8.
TEST_P(TorvaImgCheck, ReportsEachProblemAndWritesNothing) {
  const SpoiltRow& row = GetParam();
  TempDir dir;
  const auto image = dir / "disk.hdm";
  ASSERT_EQ(run_tool({"create", image.string(), "2hd"}).status, ExitStatus::done);
  ASSERT_EQ(run_tool({"cp", dir.write("a.txt", std::string(3000, 'a')).string(),
                      dir.write("日本語.txt", "0123456789").string(), image.string() + ":"})
                .status,
            ExitStatus::done);
  row.spoil(image);
  const std::string before = read_file(image);
  const ToolRun result = run_tool({"check", image.string()});
  EXPECT_EQ(result.out, std::string(row.problems) + image.string() + ": " + row.summary + "\n");
  const bool clean = std::string(row.problems).empty();
  EXPECT_EQ(result.status, clean ? ExitStatus::done : ExitStatus::failed);
  EXPECT_EQ(result.err, clean ? "" : "torva-img: " + image.string() + ": problems found\n");
  EXPECT_EQ(read_file(image), before);
}

const SpoiltRow kSpoiltRows[] = {
    {"clean", [](const std::filesystem::path&) {}, "",
     "2 files, 0 directories, 1221 clusters (1217 free, 0 bad): clean"},
    {"lost_cluster", [](const std::filesystem::path& image) { set_both_fats(image, 100, 0xFFF); },
     "1 lost cluster (in use, but in no file or directory)\n",
     "2 files, 0 directories, 1221 clusters (1216 free, 0 bad): 1 problem"},
    {"wrong_size",
     [](const std::filesystem::path& image) {
       patch(image, kRoot + kEntryBytes + kSizeAt, {0x10, 0x27, 0, 0});
     },
     "\\日本語.TXT: size 10000 disagrees with its 1 cluster\n",
     "2 files, 0 directories, 1221 clusters (1217 free, 0 bad): 1 problem"},
    {"cross_linked", [](const std::filesystem::path& image) { set_both_fats(image, 4, 5); },
     "\\A.TXT: size 3000 disagrees with its 4 clusters\n"
     "\\日本語.TXT: cross-linked at cluster 5\n",
     "2 files, 0 directories, 1221 clusters (1217 free, 0 bad): 2 problems"},
    {"loop", [](const std::filesystem::path& image) { set_both_fats(image, 4, 2); },
     "\\A.TXT: the cluster chain loops at cluster 2\n",
     "2 files, 0 directories, 1221 clusters (1217 free, 0 bad): 1 problem"},
    {"fats_differ", [](const std::filesystem::path& image) { set_fat12(image, kSecondFat, 200, 0xFFF); },
     "FAT copy 2 differs from the first\n",
     "2 files, 0 directories, 1221 clusters (1217 free, 0 bad): 1 problem"},
    {"no_file_system",
     [](const std::filesystem::path& image) { patch(image, 0, std::vector<std::uint8_t>(32)); },
     "the volume has no valid FAT file system\n",
     "0 files, 0 directories, 0 clusters (0 free, 0 bad): 1 problem"},
};
INSTANTIATE_TEST_SUITE_P(Rows, TorvaImgCheck, testing::ValuesIn(kSpoiltRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TorvaImgCheckOperands, TakeAVolumeAlone) {
  TempDir dir;
  const auto image = dir / "disk.hdi";
  ASSERT_EQ(run_tool({"create", image.string(), "5M"}).status, ExitStatus::done);
  EXPECT_EQ(run_tool({"check", image.string() + ":1"}).status, ExitStatus::done);
  EXPECT_EQ(run_tool({"check", image.string() + ":2"}).status, ExitStatus::usage_or_host_error)
      << "no second partition";
  EXPECT_EQ(run_tool({"check", image.string() + ":\\SUB"}).status, ExitStatus::usage_or_host_error);
  EXPECT_EQ(run_tool({"check", image.string(), image.string()}).status, ExitStatus::usage_or_host_error);
}

}  // namespace
}  // namespace imgtool
