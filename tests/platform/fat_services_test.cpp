// The DOS file services on image drives: the search in slot order, the critical errors a
// volume raises (a bad sector, no file system) with retry, and the volume's label.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dos_files.hpp"
#include "platform/fat_check.hpp"
#include "platform/fat_drive.hpp"
#include "platform/fat_format.hpp"
#include "platform/machine.hpp"
#include "support/temp_dir.hpp"
#include "support/test_machine.hpp"

namespace platform {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::TestMachine;

std::string blank_2hd() {
  const auto p = floppy_parameters(FloppyType::hd_1232k, 0x4242);
  const auto start = format_volume_start(p);
  std::string bytes(start.begin(), start.end());
  bytes.resize(std::size_t{p.total_sectors} * p.bytes_per_sector, '\0');
  return bytes;
}

class FatServices : public testing::Test {
 protected:
  void SetUp() override {
    good_ = dir_.write("good.hdm", blank_2hd());
    none_ = dir_.write("none.hdm", std::string(1232 * 1024, '\0'));
    // FILE.DAT's first cluster is the first data cluster.
    DiskImage image(good_, {});
    FatDrive drive(image);
    auto file = drive.create({"FILE.DAT"}, 0);
    const std::vector<std::uint8_t> data(3000, 'd');
    ASSERT_EQ(file.value->write_at(0, data).value, 3000u);
    first_data_sector_ = image.geometry()->first_data_sector;
  }
  void start(const std::string& b_extra = "") {
    test_support::TestMachineOptions o;
    o.default_drives = false;
    o.profile_toml = "[drive.A]\nkind = \"floppy\"\nmedia = [\"" + none_.string() + "\", \"" +
                     good_.string() + "\"]\nread_only = true\n[drive.B]\nkind = \"floppy\"\nimage = \"" +
                     good_.string() + "\"\n" + b_extra;
    machine_ = std::make_unique<TestMachine>(o);
  }
  DosFiles& files() { return machine_->machine().files(); }
  void on_critical(std::function<CriticalAction(const CriticalError&)> handler) {
    machine_->machine().vectors().set_critical(make_handler(std::move(handler)));
  }

  TempDir dir_;
  std::filesystem::path good_, none_;
  std::uint32_t first_data_sector_ = 0;
  std::unique_ptr<TestMachine> machine_;
};

TEST_F(FatServices, FindFirstAndNextGiveSlotOrder) {
  start();
  for (const char* name : {"B:\\ZED.TXT", "B:\\ALPHA.TXT", "B:\\MID.TXT"}) {
    auto handle = files().create(name, 0);
    ASSERT_TRUE(handle.ok());
    ASSERT_EQ(files().close(handle.value), DosError::none);
  }
  FindState state;
  std::vector<std::string> found;
  for (DosError e = files().find_first("B:\\*.*", 0, state); e == DosError::none;
       e = files().find_next(state))
    found.push_back(state.name);
  EXPECT_EQ(found, (std::vector<std::string>{"FILE.DAT", "ZED.TXT", "ALPHA.TXT", "MID.TXT"}));
}

TEST_F(FatServices, ABadSectorRaisesTheDataErrorAndRetryRepeatsTheRead) {
  start("bad_sectors = [" + std::to_string(first_data_sector_ + 1) + "]\n");
  auto handle = files().open("B:\\FILE.DAT", 0);
  ASSERT_TRUE(handle.ok());
  std::vector<std::uint8_t> out(3000);
  EXPECT_EQ(files().read(handle.value, out).error, DosError::crc_error);  // no handler: the error
  std::vector<CriticalError> raised;
  on_critical([&](const CriticalError& e) {
    raised.push_back(e);
    return raised.size() < 3 ? CriticalAction::retry : CriticalAction::fail;
  });
  EXPECT_EQ(files().read(handle.value, out).error, DosError::fail_on_int24);
  ASSERT_EQ(raised.size(), 3u);
  EXPECT_EQ(raised[0].errcode, 4);          // data error
  EXPECT_EQ(raised[0].deverror & 0xFF, 1);  // drive B:, a read
}

TEST_F(FatServices, AVolumeWithoutFileSystemIsUnknownMediaUntilAGoodDiskIsIn) {
  start();
  FindState state;
  EXPECT_EQ(files().find_first("A:\\*.*", 0, state), DosError::unknown_media);
  std::vector<CriticalError> raised;
  on_critical([&](const CriticalError& e) {
    raised.push_back(e);
    files().swap_medium('A');  // the person puts the right disk in, then retries
    return CriticalAction::retry;
  });
  ASSERT_EQ(files().find_first("A:\\*.*", 0, state), DosError::none);
  EXPECT_EQ(state.name, "FILE.DAT");
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].errcode, 7);  // unknown media
}

TEST_F(FatServices, TheVolumesLabelIsTheDrives) {
  std::string bytes = blank_2hd();
  bytes.replace(0x2B, 11, "INSTALL1   ");
  good_ = dir_.write("good.hdm", bytes);
  start("label = \"PROFILE\"\n");
  EXPECT_EQ(files().volume_label(2).value, "INSTALL1");
  FindState state;
  ASSERT_EQ(files().find_first("B:\\*.*", dos_attribute::volume_label, state), DosError::none);
  EXPECT_EQ(state.name, "INSTALL1");
}

// A file still open at a commit point: the image file then holds a consistent volume with the
// file as written so far, and the file goes on after it.
enum class OpenCommit { commit, disk_reset };
struct OpenCommitRow {
  const char* name;
  OpenCommit point;
};

class OpenFileAtCommit : public FatServices, public testing::WithParamInterface<OpenCommitRow> {
 protected:
  // The committed image file's volume is clean and holds OPEN.DAT with size bytes.
  void expect_committed(std::uint32_t size) {
    const auto copy = dir_.write("seen.hdm", read_file(good_));
    DiskImage image(copy, {});
    const auto report = check_fat_volume(image);
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems[0]);
    FatDrive drive(image);
    EXPECT_EQ(drive.stat({"OPEN.DAT"}).value.size, size);
  }
};

TEST_P(OpenFileAtCommit, LeavesAConsistentVolumeAndTheFileWritable) {
  start();
  auto open = files().create("B:\\OPEN.DAT", 0);
  ASSERT_TRUE(open.ok());
  const std::vector<std::uint8_t> data(3000, 'o');
  ASSERT_EQ(files().write(open.value, data).value, 3000u);
  // Its close writes the FAT sector that holds the open file's clusters too.
  auto other = files().create("B:\\OTHER.DAT", 0);
  ASSERT_EQ(files().write(other.value, std::span(data).first(100)).value, 100u);
  ASSERT_EQ(files().close(other.value), DosError::none);
  switch (GetParam().point) {
    case OpenCommit::commit:
      files().commit_images();
      break;
    case OpenCommit::disk_reset:
      files().disk_reset();
      break;
  }
  expect_committed(3000);
  ASSERT_EQ(files().write(open.value, data).value, 3000u);
  ASSERT_EQ(files().close(open.value), DosError::none);
  files().commit_images();
  expect_committed(6000);
}

INSTANTIATE_TEST_SUITE_P(Points, OpenFileAtCommit,
                         testing::Values(OpenCommitRow{"Commit", OpenCommit::commit},
                                         OpenCommitRow{"DiskReset", OpenCommit::disk_reset}),
                         [](const testing::TestParamInfo<OpenCommitRow>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace platform
