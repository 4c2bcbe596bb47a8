// diskdup --report=FILE: the verification report of a real run, checked against sha256sum of
// the volumes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;

constexpr std::size_t kSectorBytes = 1024;
constexpr std::size_t kVolumeSectors = 1232;  // the 2HD disk: all of it lies in whole clusters
constexpr std::size_t kBadSector = 15;

class DiskdupReport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(DISKDUP_BINARY).empty()) GTEST_SKIP() << "diskdup is not built";
    for (const char* name : {"src.hdm", "dst.hdm"})
      shell(std::string("mkfs.fat -C -a -F 12 -S 1024 -s 1 -R 1 -f 2 -r 192 -M 0xFE -g 2/8 --invariant ") +
            name + " 1232");
    std::string data(60000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 1024);
    dir_.write("DATA.BIN", data);
    shell("mcopy -i src.hdm DATA.BIN ::/");
  }

  void shell(const std::string& command) {
    ASSERT_EQ(
        std::system(("cd '" + dir_.path().string() + "' && MTOOLS_NO_VFAT=1 " + command + " >/dev/null 2>&1")
                        .c_str()),
        0)
        << command;
  }

  std::string sha256sum_of_volume(const std::string& bytes) {
    dir_.write("volume", bytes.substr(0, kVolumeSectors * kSectorBytes));
    test_support::RunOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "sha256sum '" + (dir_ / "volume").string() + "'"};
    return test_support::run_program(options).stdout_text.substr(0, 64);
  }

  test_support::RunResult run(const std::string& a_extra, const std::string& keys,
                              const std::string& report_name = "report.txt") {
    dir_.write("machine.toml", "[drive.A]\nkind = \"floppy\"\nimage = \"src.hdm\"\n" + a_extra +
                                   "[drive.B]\nkind = \"floppy\"\nimage = \"dst.hdm\"\n");
    test_support::RunOptions options;
    options.program = DISKDUP_BINARY;
    options.args = {"--report=" + (dir_ / report_name).string(), "A:", "B:"};
    options.env = {{"TORVA_MACHINE", (dir_ / "machine.toml").string()},
                   {"TORVA_KEYS", keys},
                   {"TORVA_CLOCK", "instant"}};
    options.cwd = dir_.path();
    return test_support::run_program(options);
  }

  // The digest on the report's line for that volume.
  static std::string reported_hash(const std::string& report, const std::string& volume) {
    const std::string label = "SHA-256 of the " + volume + " volume: ";
    const auto at = report.find(label);
    if (at == std::string::npos) return "(none)";
    return report.substr(at + label.size(), 64);
  }

  TempDir dir_;
};

// A report that cannot be written is known before a disk is asked for: no screen, no key.
TEST_F(DiskdupReport, AnUnwritableReportFailsAtOnce) {
  const auto before = read_file(dir_ / "dst.hdm");
  const auto result = run("", "", "no/such/dir/report.txt");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.stderr_text,
            "diskdup: cannot write the report " + (dir_ / "no/such/dir/report.txt").string() + "\n");
  EXPECT_EQ(result.stdout_text, "");
  EXPECT_EQ(read_file(dir_ / "dst.hdm"), before);
}

TEST_F(DiskdupReport, ACleanCopyGivesTheHashesOfBothVolumes) {
  // A key to start, n at the question whether to copy another disk.
  const auto result = run("", "xn");
  ASSERT_EQ(result.status, 0) << result.stderr_text;
  const std::string report = read_file(dir_ / "report.txt");
  const std::string source_hash = sha256sum_of_volume(read_file(dir_ / "src.hdm"));
  EXPECT_EQ(reported_hash(report, "source"), source_hash) << report;
  EXPECT_EQ(reported_hash(report, "destination"), sha256sum_of_volume(read_file(dir_ / "dst.hdm"))) << report;
  EXPECT_EQ(reported_hash(report, "destination"), source_hash);
  EXPECT_NE(report.find("Source A: floppy, image "), std::string::npos) << report;
  EXPECT_NE(report.find("media descriptor FEh, 1024 bytes per sector, 1 sector per cluster"),
            std::string::npos);
  EXPECT_NE(report.find("sectors up to the end of the last cluster: 1232 (1261568 bytes)"),
            std::string::npos);
  EXPECT_NE(report.find("Sectors retried, ignored or different: none\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Result: 0, finished\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Exit status: 0\n"), std::string::npos) << report;
}

TEST_F(DiskdupReport, AnIgnoredBadSectorIsNamedAndTheHashesAreOfWhatWasCopied) {
  // A key to start; r retries the bad sector once, i ignores it; n declines another disk.
  const auto result = run("bad_sectors = [15]\n", "xrin");
  ASSERT_EQ(result.status, 0) << result.stderr_text;
  const std::string report = read_file(dir_ / "report.txt");
  EXPECT_NE(report.find("read of sector 15 on A: failed, data error (code 4); retried\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("read of sector 15 on A: failed, data error (code 4); ignored\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("1 sector with an ignored error counted as the buffer held it"), std::string::npos)
      << report;

  const std::string source = read_file(dir_ / "src.hdm");
  const std::string copy = read_file(dir_ / "dst.hdm");
  // The copy holds, for the unreadable sector, what the buffer held; the source hash covers
  // the same bytes, and every other sector is the source's own.
  const std::string destination_hash = sha256sum_of_volume(copy);
  EXPECT_EQ(reported_hash(report, "destination"), destination_hash) << report;
  std::string source_as_read = source;
  source_as_read.replace(kBadSector * kSectorBytes, kSectorBytes,
                         copy.substr(kBadSector * kSectorBytes, kSectorBytes));
  EXPECT_EQ(reported_hash(report, "source"), sha256sum_of_volume(source_as_read)) << report;
  EXPECT_NE(source.substr(kBadSector * kSectorBytes, kSectorBytes),
            copy.substr(kBadSector * kSectorBytes, kSectorBytes))
      << "the fixture's bad sector must hold data that the copy did not get";
}

TEST_F(DiskdupReport, AStoppedRunSaysWhereItStopped) {
  const auto result = run("bad_sectors = [15]\n", "xan");
  EXPECT_EQ(result.status, 4) << result.stderr_text;
  const std::string report = read_file(dir_ / "report.txt");
  EXPECT_NE(report.find("read of sector 15 on A: failed, data error (code 4); stopped the run\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Result: 4, stopped at a read or write error\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Exit status: 4\n"), std::string::npos) << report;
}

}  // namespace
