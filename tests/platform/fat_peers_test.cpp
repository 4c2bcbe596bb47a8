// The FAT drive against the host's own FAT tools: what it writes, fsck.fat finds clean and
// mtools lists and reads alike; what mkfs.fat and mtools write, it reads right.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/fat_check.hpp"
#include "platform/fat_drive.hpp"
#include "platform/fat_format.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

using test_support::find_peer;
using test_support::TempDir;

// "テスト.TXT" in Shift-JIS: no trail byte is 5Ch.
const std::string kSjisName = "\x83\x65\x83\x58\x83\x67.TXT";
const std::string kSjisUtf8 = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.TXT";

struct Output {
  int status = -1;
  std::string text;
};

Output shell(const std::string& command) {
  Output out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) out.text.append(buffer.data(), n);
  const int status = ::pclose(pipe.release());
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 61);
  return s;
}

class FatPeers : public testing::Test {
 protected:
  void SetUp() override {
    if (!find_peer("fsck.fat") || !find_peer("mdir") || !find_peer("mkfs.fat"))
      GTEST_SKIP() << "fsck.fat, mkfs.fat (dosfstools) or mtools (mtools) is not installed";
    rc_ = dir_.write("mtoolsrc", "mtools_skip_check=1\ndefault_codepage=932\n");
  }
  std::string mtools(const std::string& command) const {
    return "MTOOLSRC=" + rc_.string() + " MTOOLS_NO_VFAT=1 " + command;
  }
  TempDir dir_;
  std::filesystem::path rc_;
};

void write(FatDrive& drive, const DosPath& path, const std::string& content) {
  auto file = drive.create(path, 0);
  ASSERT_TRUE(file.ok());
  const std::vector<std::uint8_t> bytes(content.begin(), content.end());
  ASSERT_EQ(file.value->write_at(0, bytes).value, bytes.size());
}

TEST_F(FatPeers, WhatTheDriveWritesIsCleanAndReadsAlikeInMtools) {
  for (const bool fat16 : {false, true}) {
    SCOPED_TRACE(fat16 ? "FAT16" : "FAT12");
    const FatParameters p =
        fat16 ? *fat16_parameters(10000, 0, 17, 8, 7) : floppy_parameters(FloppyType::hd_1232k, 7);
    const auto start = format_volume_start(p);
    std::string blank(start.begin(), start.end());
    blank.resize(std::size_t{p.total_sectors} * p.bytes_per_sector, '\0');
    const auto image_path = dir_.write(fat16 ? "hd.img" : "fd.img", blank);
    {
      DiskImage image(image_path, {});
      FatDrive drive(image);
      write(drive, {"README.TXT"}, "read me\r\n");
      ASSERT_EQ(drive.make_directory({"SUB"}), DosError::none);
      write(drive, {"SUB", "DATA.BIN"}, pattern(70000, 'a'));
      write(drive, {"GONE.TMP"}, pattern(3000, 'g'));
      write(drive, {kSjisName}, "kanji");
      ASSERT_EQ(drive.replace({"GONE.TMP"}, {"README.TXT"}), DosError::none);
      EXPECT_TRUE(check_fat_volume(image).clean());
    }
    const auto fsck = shell("fsck.fat -n " + image_path.string());
    EXPECT_EQ(fsck.status, 0) << fsck.text;
    const auto listing = shell(mtools("mdir -/ -b -i " + image_path.string() + " ::/"));
    EXPECT_NE(listing.text.find("::/README.TXT"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("::/SUB/DATA.BIN"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("::/" + kSjisUtf8), std::string::npos) << listing.text;
    EXPECT_EQ(listing.text.find("GONE"), std::string::npos) << listing.text;
    EXPECT_EQ(shell(mtools("mtype -i " + image_path.string() + " ::/SUB/DATA.BIN")).text,
              pattern(70000, 'a'));
    EXPECT_EQ(shell(mtools("mtype -i " + image_path.string() + " ::/README.TXT")).text, pattern(3000, 'g'));
  }
}

TEST_F(FatPeers, WhatMkfsAndMtoolsWriteIsReadRight) {
  const auto image_path = dir_ / "made.img";
  ASSERT_EQ(shell("mkfs.fat -C -F 12 -n MADEBY " + image_path.string() + " 1440").status, 0);
  const auto one = dir_.write("ONE.TXT", "first file\r\n");
  const auto two = dir_.write("TWO.BIN", pattern(40000, 'q'));
  const auto copied =
      shell(mtools("mmd -i " + image_path.string() + " ::/DIR && " +
                   mtools("mcopy -i " + image_path.string() + " " + one.string() + " ::/ && ") +
                   mtools("mcopy -i " + image_path.string() + " " + two.string() + " ::/DIR/")));
  ASSERT_EQ(copied.status, 0) << copied.text;
  DiskImage image(image_path, {});
  FatDrive drive(image);
  auto listed = drive.list({});
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> names;
  for (const auto& e : listed.value) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DIR", "ONE.TXT"}));
  EXPECT_EQ(drive.volume_label(), "MADEBY");
  auto file = drive.open({"DIR", "TWO.BIN"}, OpenAccess::read);
  ASSERT_TRUE(file.ok());
  std::vector<std::uint8_t> out(40000);
  ASSERT_EQ(file.value->read_at(0, out).value, 40000u);
  EXPECT_EQ(std::string(out.begin(), out.end()), pattern(40000, 'q'));
  EXPECT_TRUE(check_fat_volume(image).clean());
}

}  // namespace
}  // namespace platform
