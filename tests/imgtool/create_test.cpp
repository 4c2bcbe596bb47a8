// torva-img's command line and create: every refusal with its message and exit status and
// nothing written, what a create says it made, the bytes it writes, and an existing file.
#include "imgtool/create.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fat_format.hpp"
#include "platform/image_writer.hpp"
#include "platform/partition_layout.hpp"
#include "run_tool.hpp"
#include "support/temp_dir.hpp"

namespace imgtool {
namespace {

using test_support::read_file;
using test_support::TempDir;

// "@/" in a row stands for the test's directory.
std::string in_dir(std::string text, const TempDir& dir) {
  for (std::size_t at; (at = text.find("@/")) != std::string::npos;)
    text.replace(at, 2, dir.path().string() + "/");
  return text;
}

bool holds_nothing(const std::filesystem::path& dir) {
  return std::filesystem::directory_iterator(dir) == std::filesystem::directory_iterator();
}

struct RefusalRow {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;
};
void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

class Refusal : public testing::TestWithParam<RefusalRow> {};

TEST_P(Refusal, SaysWhyAndWritesNothing) {
  TempDir dir;
  std::vector<std::string> arguments;
  for (const auto& argument : GetParam().arguments) arguments.push_back(in_dir(argument, dir));
  const ToolRun result = run_tool(arguments);
  EXPECT_EQ(result.status, ExitStatus::usage_or_host_error);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, in_dir(GetParam().message, dir));
  EXPECT_TRUE(holds_nothing(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refusal,
    testing::Values(
        RefusalRow{"no_command", {}, "torva-img: no command given (try torva-img --help)\n"},
        RefusalRow{"unknown_command", {"make"}, "torva-img: unknown command make (try torva-img --help)\n"},
        RefusalRow{"unknown_option", {"--make"}, "torva-img: unknown option --make (try torva-img --help)\n"},
        RefusalRow{"create_alone",
                   {"create"},
                   "torva-img: usage: torva-img create [-f] FILE TYPE (try torva-img --help)\n"},
        RefusalRow{"create_without_type",
                   {"create", "@/a.d88"},
                   "torva-img: usage: torva-img create [-f] FILE TYPE (try torva-img --help)\n"},
        RefusalRow{"create_with_three",
                   {"create", "@/a.d88", "2hd", "2dd"},
                   "torva-img: usage: torva-img create [-f] FILE TYPE (try torva-img --help)\n"},
        RefusalRow{"create_unknown_option",
                   {"create", "-q", "@/a.d88", "2hd"},
                   "torva-img: create: unknown option -q (try torva-img --help)\n"},
        RefusalRow{
            "unknown_extension",
            {"create", "@/a.dsk", "2hd"},
            "torva-img: @/a.dsk: unknown image format (the extension names it: .hdm .img .ima .fdi .d88 "
            ".d98 .88d for a floppy, .hdi .nhd for a hard disk)\n"},
        RefusalRow{"no_extension",
                   {"create", "@/d88", "2hd"},
                   "torva-img: @/d88: unknown image format (the extension names it: .hdm .img .ima .fdi .d88 "
                   ".d98 .88d for a floppy, .hdi .nhd for a hard disk)\n"},
        RefusalRow{
            "unknown_floppy",
            {"create", "@/a.d88", "2hc"},
            "torva-img: unknown disk type '2hc': a floppy is 2hd, 1.44m, 2dd or 720k, a hard disk a size "
            "such as 40M\n"},
        RefusalRow{
            "unknown_unit",
            {"create", "@/a.hdi", "40T"},
            "torva-img: unknown disk type '40T': a floppy is 2hd, 1.44m, 2dd or 720k, a hard disk a size "
            "such as 40M\n"},
        RefusalRow{
            "unit_alone",
            {"create", "@/a.hdi", "M"},
            "torva-img: unknown disk type 'M': a floppy is 2hd, 1.44m, 2dd or 720k, a hard disk a size "
            "such as 40M\n"},
        RefusalRow{
            "empty_type",
            {"create", "@/a.hdi", ""},
            "torva-img: unknown disk type '': a floppy is 2hd, 1.44m, 2dd or 720k, a hard disk a size such "
            "as 40M\n"},
        RefusalRow{"negative_size",
                   {"create", "@/a.hdi", "-40M"},
                   "torva-img: create: unknown option -40M (try torva-img --help)\n"},
        RefusalRow{"a_byte_below_the_least",
                   {"create", "@/a.hdi", "5242879"},
                   "torva-img: a size of 5242879 is too small: a hard disk is 5M to 2047M\n"},
        RefusalRow{"a_kilobyte_above_the_most",
                   {"create", "@/a.nhd", "2096129K"},
                   "torva-img: a size of 2096129K is too large: a hard disk is 5M to 2047M\n"},
        RefusalRow{"past_64_bits",
                   {"create", "@/a.nhd", "99999999999999999999G"},
                   "torva-img: a size of 99999999999999999999G is too large: a hard disk is 5M to 2047M\n"},
        RefusalRow{"size_for_a_floppy_format",
                   {"create", "@/a.fdi", "40M"},
                   "torva-img: a .fdi image holds a floppy: TYPE is 2hd, 1.44m, 2dd or 720k\n"},
        RefusalRow{"size_for_a_raw_image",
                   {"create", "@/a.img", "40M"},
                   "torva-img: a raw image holds a floppy: TYPE is 2hd, 1.44m, 2dd or 720k\n"},
        RefusalRow{"floppy_for_a_hard_disk_format",
                   {"create", "@/a.nhd", "720k"},
                   "torva-img: a .nhd image holds a hard disk: TYPE is its size, such as 40M\n"},
        RefusalRow{"missing_directory",
                   {"create", "@/no/a.hdm", "2hd"},
                   "torva-img: cannot write @/no/a.hdm: No such file or directory\n"}),
    [](const auto& row) { return std::string(row.param.name); });

struct CreateRow {
  const char* name;
  std::vector<std::string> arguments;
  const char* said;
};
void PrintTo(const CreateRow& row, std::ostream* out) { *out << row.name; }

class Create : public testing::TestWithParam<CreateRow> {};

TEST_P(Create, SaysWhatItMade) {
  TempDir dir;
  std::vector<std::string> arguments;
  for (const auto& argument : GetParam().arguments) arguments.push_back(in_dir(argument, dir));
  const ToolRun result = run_tool(arguments);
  EXPECT_EQ(result.status, ExitStatus::done) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, in_dir(GetParam().said, dir));
}

INSTANTIATE_TEST_SUITE_P(
    Types, Create,
    testing::Values(
        CreateRow{
            "hd_1232k_raw",
            {"create", "@/a.hdm", "2hd"},
            "@/a.hdm: raw image of a 2HD 1232 KB floppy, 77 cylinders x 2 heads x 8 sectors x 1024 bytes, "
            "FAT12 with 1024-byte clusters, 1250304 bytes free\n"},
        CreateRow{
            "hd_1440k_fdi",
            {"create", "@/a.fdi", "1.44M"},
            "@/a.fdi: .fdi image of a 2HD 1.44 MB floppy, 80 cylinders x 2 heads x 18 sectors x 512 bytes, "
            "FAT12 with 512-byte clusters, 1457664 bytes free\n"},
        CreateRow{
            "dd_640k_d88",
            {"create", "@/a.D88", "2DD"},
            "@/a.D88: .d88 image of a 2DD 640 KB floppy, 80 cylinders x 2 heads x 8 sectors x 512 bytes, "
            "FAT12 with 1024-byte clusters, 649216 bytes free\n"},
        CreateRow{
            "dd_720k_ima",
            {"create", "@/a.ima", "720k"},
            "@/a.ima: raw image of a 2DD 720 KB floppy, 80 cylinders x 2 heads x 9 sectors x 512 bytes, "
            "FAT12 with 1024-byte clusters, 730112 bytes free\n"},
        CreateRow{
            "hard_disk_hdi",
            {"create", "@/a.hdi", "40M"},
            "@/a.hdi: .hdi image of a hard disk, 602 cylinders x 8 heads x 17 sectors x 512 bytes (41918464 "
            "bytes), partition 1 on cylinders 1-601, FAT16 with 1024-byte clusters, 41667584 bytes free\n"},
        CreateRow{
            "least_hard_disk",
            {"create", "@/a.nhd", "5m"},
            "@/a.nhd: .nhd image of a hard disk, 75 cylinders x 8 heads x 17 sectors x 512 bytes (5222400 "
            "bytes), partition 1 on cylinders 1-74, FAT16 with 1024-byte clusters, 5114880 bytes free\n"},
        CreateRow{"most_hard_disk_in_kilobytes",
                  {"create", "@/a.nhd", "2096128K"},
                  "@/a.nhd: .nhd image of a hard disk, 30825 cylinders x 8 heads x 17 sectors x 512 bytes "
                  "(2146406400 bytes), partition 1 on cylinders 1-30824, FAT16 with 32768-byte clusters, "
                  "2146041856 bytes free\n"},
        CreateRow{
            "size_in_bytes",
            {"create", "@/a.hdi", "136269824"},
            "@/a.hdi: .hdi image of a hard disk, 1957 cylinders x 8 heads x 17 sectors x 512 bytes "
            "(136269824 bytes), partition 1 on cylinders 1-1956, FAT16 with 4096-byte clusters, 136048640 "
            "bytes free\n"},
        CreateRow{
            "option_last",
            {"create", "@/a.88d", "2hd", "--force"},
            "@/a.88d: .d88 image of a 2HD 1232 KB floppy, 77 cylinders x 2 heads x 8 sectors x 1024 bytes, "
            "FAT12 with 1024-byte clusters, 1250304 bytes free\n"},
        CreateRow{
            "end_of_options",
            {"create", "-f", "--", "@/a.88d", "2hd"},
            "@/a.88d: .d88 image of a 2HD 1232 KB floppy, 77 cylinders x 2 heads x 8 sectors x 1024 bytes, "
            "FAT12 with 1024-byte clusters, 1250304 bytes free\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// The file holds what the formatter and the writer make, nothing else.
TEST(CreateImage, FileIsTheFormattedDiskInItsContainer) {
  TempDir dir;
  struct Row {
    const char* file;
    const char* type;
    platform::ImageFormat container;
    platform::DiskBody body;
  };
  const Row rows[] = {
      {"a.d98", "2hd", platform::ImageFormat::d88,
       platform::format_floppy(platform::FloppyType::hd_1232k, kTestSerial)},
      {"a.img", "720k", platform::ImageFormat::raw,
       platform::format_floppy(platform::FloppyType::dd_720k, kTestSerial)},
      {"a.hdi", "40M", platform::ImageFormat::hdi,
       *platform::format_hard_disk(platform::new_disk_geometry(40 * platform::kMebibyte), kTestSerial)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto file = dir / row.file;
    ASSERT_EQ(run_tool({"create", file.string(), row.type}).status, ExitStatus::done);
    const auto expected = platform::encode_image(row.container, row.body).flatten();
    EXPECT_TRUE(read_file(file) == std::string(expected.begin(), expected.end()));
  }
}

TEST(CreateImage, ExistingFileIsReplacedOnlyWithForce) {
  TempDir dir;
  const auto file = dir.write("a.d88", "someone's disk");
  const ToolRun refused = run_tool({"create", file.string(), "2hd"});
  EXPECT_EQ(refused.status, ExitStatus::failed);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "torva-img: " + file.string() + " exists (-f replaces it)\n");
  EXPECT_EQ(read_file(file), "someone's disk");

  for (const char* force : {"-f", "--force"}) {
    SCOPED_TRACE(force);
    EXPECT_EQ(run_tool({"create", force, file.string(), "2hd"}).status, ExitStatus::done);
    EXPECT_EQ(read_file(file).size(), 0x2B0 + 154 * 8 * (16 + 1024));
  }
  const std::vector<std::filesystem::path> left{std::filesystem::directory_iterator(dir.path()), {}};
  EXPECT_EQ(left, std::vector<std::filesystem::path>{file});
}

TEST(CreateImage, HelpAndVersion) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const ToolRun help = run_tool({option});
    EXPECT_EQ(help.status, ExitStatus::done);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with("usage: torva-img create [-f] FILE TYPE\n")) << help.out;
    for (std::size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1)
      EXPECT_LE(end - at, 80u) << help.out.substr(at, end - at);
  }
  const ToolRun version = run_tool({"--version"});
  EXPECT_EQ(version.status, ExitStatus::done);
  EXPECT_EQ(version.out, "torva-img 1.00\n");
}

}  // namespace
}  // namespace imgtool
