// Image-backed drives: formats and their refusals, the BPB and the parameter block, sector
// transfers with their error codes, media changes, and the machine's drive menu.
#include "platform/disk_image.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_files.hpp"
#include "platform/image_journal.hpp"
#include "platform/machine.hpp"
#include "platform/program_exec.hpp"
#include "platform/text_screen.hpp"
#include "support/temp_dir.hpp"
#include "support/test_machine.hpp"

namespace platform {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::TestMachine;

// mkfs.fat with every option given (one missing gives another disk).
std::filesystem::path make_fat(const TempDir& dir, const std::string& name, const std::string& options,
                               int kb) {
  // The -C option makes mkfs.fat create the file itself at a size of kb kilobytes, and it refuses
  // a file that is already there, so each call in one TempDir needs its own name. Without -a it
  // may round the reserved area up to a cluster boundary, which would move the sectors that the
  // tests count on.
  const auto path = dir / name;
  const std::string command = "mkfs.fat -C -a -F 12 " + options + " --invariant " + path.string() + " " +
                              std::to_string(kb) + " >/dev/null 2>&1";
  // A function that returns a value cannot use the ASSERT macros, so a failed command is recorded
  // and the path is returned all the same. The caller then goes on and may report further failures
  // that follow from this one.
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "mkfs.fat failed: " << command;
  return path;
}

struct GeometryRow {
  const char* name;
  const char* options;
  int kb;
  DiskGeometry expected;  // the derived part
};

TEST(DiskImage, GeometryOfTheFloppyFormats) {
  // The lambda puts in one reserved sector and two FATs, which the formats here share. The values
  // from root_sectors onward do not come from the BPB but are derived from it.
  TempDir dir;
  auto g = [](std::uint16_t bps, std::uint8_t spc, std::uint16_t root, std::uint32_t total,
              std::uint8_t media, std::uint16_t spf, std::uint16_t root_sectors, std::uint16_t dir_sector,
              std::uint16_t first_data, std::uint16_t highest, std::uint8_t mask, std::uint8_t shift) {
    return DiskGeometry{bps, spc,          1,          2,          root,    total, media,
                        spf, root_sectors, dir_sector, first_data, highest, mask,  shift};
  };
  // For 2dd_640k the root directory takes 112 * 32 / 512 = 7 sectors and starts at 1 + 2 * 2 = 5,
  // so data starts at 12. The remaining 1268 sectors make 634 clusters, and as clusters are
  // numbered from 2 the highest is 635. Mask and shift are the sectors per cluster less one and
  // its base-2 logarithm, here 1 and 1.
  const GeometryRow rows[] = {
      {"2hd_1232k", "-S 1024 -s 1 -R 1 -f 2 -r 192 -M 0xFE -g 2/8", 1232,
       g(1024, 1, 192, 1232, 0xFE, 2, 6, 5, 11, 1222, 0, 0)},
      {"2hd_144m", "-S 512 -s 1 -R 1 -f 2 -r 224 -M 0xF0 -g 2/18", 1440,
       g(512, 1, 224, 2880, 0xF0, 9, 14, 19, 33, 2848, 0, 0)},
      {"2dd_640k", "-S 512 -s 2 -R 1 -f 2 -r 112 -M 0xFB -g 2/8", 640,
       g(512, 2, 112, 1280, 0xFB, 2, 7, 5, 12, 635, 1, 1)},
      {"2dd_720k", "-S 512 -s 2 -R 1 -f 2 -r 112 -M 0xF9 -g 2/9", 720,
       g(512, 2, 112, 1440, 0xF9, 3, 7, 7, 14, 714, 1, 1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DiskImage image(make_fat(dir, std::string(row.name) + ".img", row.options, row.kb), {});
    auto geometry = image.geometry();
    // The geometry is optional, and the next line dereferences it, so a missing one has to end the
    // test here.
    ASSERT_TRUE(geometry);
    EXPECT_EQ(*geometry, row.expected);
  }
}

TEST(DiskImage, ParameterBlockLayoutFollowsTheDosVersion) {
  // These are the values of the 1232 KB floppy. In the common bytes words are little-endian: 00 04
  // is 1024 bytes per sector, C0 00 is 192 root entries, 0B 00 is first data sector 11, and C6 04
  // is 1222, the highest cluster itself and not a count of clusters.
  DiskGeometry g{1024, 1, 1, 2, 192, 1232, 0xFE, 2, 6, 5, 11, 1222, 0, 0};
  const std::vector<std::uint8_t> common = {2, 2,    0x00, 0x04, 0,    0,    0x01, 0x00,
                                            2, 0xC0, 0x00, 0x0B, 0x00, 0xC6, 0x04};
  auto dos5 = encode_drive_parameter_block(g, 2, 2, 500);
  auto dos33 = encode_drive_parameter_block(g, 2, 2, 330);
  // Both blocks are dereferenced below, also through iterators, so both must exist before the
  // checks go on.
  ASSERT_TRUE(dos5 && dos33);
  // The wider sectors-per-FAT field makes the newer block longer and pushes what follows it one
  // byte on. The first 15 bytes are the same in both layouts.
  EXPECT_EQ(dos5->size(), kDpbBytesFrom4);
  EXPECT_EQ(dos33->size(), kDpbBytesBefore4);
  EXPECT_EQ(std::vector<std::uint8_t>(dos5->begin(), dos5->begin() + 15), common);
  EXPECT_EQ(std::vector<std::uint8_t>(dos33->begin(), dos33->begin() + 15), common);
  // DOS 5: u16 sectors per FAT at 0Fh, directory sector at 11h, media at 17h.
  EXPECT_EQ((*dos5)[0x0F], 2);
  EXPECT_EQ((*dos5)[0x10], 0);
  EXPECT_EQ((*dos5)[0x11], 5);
  EXPECT_EQ((*dos5)[0x17], 0xFE);
  // DOS 3.30: u8 sectors per FAT at 0Fh, directory sector at 10h, media at 16h.
  EXPECT_EQ((*dos33)[0x0F], 2);
  EXPECT_EQ((*dos33)[0x10], 5);
  EXPECT_EQ((*dos33)[0x16], 0xFE);
  // One byte holds at most 255, so the encoder must refuse 256 for version 330 instead of cutting
  // it to 0. Version 400 already has the two-byte field and takes it.
  g.sectors_per_fat = 256;  // too wide for the older layout
  EXPECT_FALSE(encode_drive_parameter_block(g, 2, 2, 330));
  EXPECT_TRUE(encode_drive_parameter_block(g, 2, 2, 400));
}

// A 2HD boot sector with one field changed.
std::vector<std::uint8_t> boot_with(std::size_t offset, std::vector<std::uint8_t> value) {
  // The array fills 0Bh to 17h: 1024 bytes per sector, one sector per cluster, one reserved
  // sector, two FATs, 192 root entries, 1232 sectors in all, media FEh and two sectors per FAT.
  // The rest stays zero, with no jump and no 55 AA signature, and the as_made row shows that the
  // geometry is accepted without them.
  std::vector<std::uint8_t> b(1024, 0);
  const std::uint8_t bpb[] = {0x00, 0x04, 1, 1, 0, 2, 192, 0, 0xD0, 0x04, 0xFE, 2, 0};
  std::copy(std::begin(bpb), std::end(bpb), b.begin() + 0x0B);
  // The changed field is copied last so that it replaces the good value. The caller must keep
  // offset plus length within the 1024 bytes.
  std::copy(value.begin(), value.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  return b;
}

TEST(DiskImage, BootSectorsThatAreNotAVolumesHaveNoGeometry) {
  struct Row {
    const char* name;
    std::size_t offset;
    std::vector<std::uint8_t> value;
    bool valid;
    bool total16_zero = false;  // the 16-bit total cleared as well
  };
  // Each refused row spoils one field of a valid sector, so the refusal can only come from that
  // field. E8 03 is 1000, 40 00 is 64 and 00 20 is 8192. Data starts at sector 11, so a total of
  // 11 leaves no cluster and is refused, while 12 leaves exactly one and is accepted.
  const Row rows[] = {
      {"as_made", 0x0D, {1}, true},
      {"sector_size_not_a_power_of_two", 0x0B, {0xE8, 0x03}, false},
      {"sector_size_64", 0x0B, {0x40, 0x00}, false},
      {"sector_size_8192", 0x0B, {0x00, 0x20}, false},
      {"sector_size_4096", 0x0B, {0x00, 0x10}, true},
      {"cluster_of_three", 0x0D, {3}, false},
      {"no_fat", 0x10, {0}, false},
      {"no_reserved_sector", 0x0E, {0, 0}, false},
      {"no_fat_sectors", 0x16, {0, 0}, false},
      {"no_data_cluster", 0x13, {11, 0}, false},
      {"one_data_cluster", 0x13, {12, 0}, true},
      {"total_in_32_bits", 0x13, {0, 0}, false},  // the u32 at 20h is 0 here
      {"total_from_32_bits", 0x20, {0xD0, 0x04, 0, 0}, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto boot = boot_with(row.offset, row.value);
    // boot_with changes a single field, so the row that tests the 32-bit total clears the 16-bit
    // one here. The total at 20h counts only when the word at 13h is zero.
    if (row.total16_zero) boot[0x13] = boot[0x14] = 0;
    EXPECT_EQ(geometry_from_boot_sector(boot).has_value(), row.valid);
  }
}

// Builds an FDI header of the given length: eight little-endian 32-bit words, the first of them
// zero, then zeros to the end. The header argument is both the length of the string and the third
// word, so a test that wants the two to disagree has to cut the result afterwards.
std::string fdi_header(std::uint32_t type, std::uint32_t header, std::uint32_t data, std::uint32_t sector,
                       std::uint32_t spt, std::uint32_t surfaces, std::uint32_t cylinders) {
  std::string h(header, '\0');
  const std::uint32_t words[] = {0, type, header, data, sector, spt, surfaces, cylinders};
  // The inner bound keeps the writes inside the string when the header is shorter than the 32
  // bytes of the words.
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t k = 0; k < 4 && i * 4 + k < h.size(); ++k)
      h[i * 4 + k] = static_cast<char>(words[i] >> (8 * k));
  return h;
}

TEST(DiskImage, FdiBodyStartsAfterItsHeader) {
  TempDir dir;
  auto raw = make_fat(dir, "raw.hdm", "-S 1024 -s 1 -R 1 -f 2 -r 192 -M 0xFE -g 2/8", 1232);
  std::string body = read_file(raw);
  // The mark lies at the start of sector 5 of the body. A reader that forgot to add the header's
  // 4096 bytes would fetch sector 1 of the body and miss it.
  body[5 * 1024] = 'X';
  // The header's geometry must multiply out to the data size: 1024 * 8 * 2 * 77 is 1232 * 1024.
  // The upper-case extension checks that the format is recognised whatever the letter case.
  auto fdi = dir.write("disk.FDI", fdi_header(0x90, 4096, 1232 * 1024, 1024, 8, 2, 77) + body);
  DiskImage image(fdi, {});
  EXPECT_EQ(image.format(), ImageFormat::fdi);
  ASSERT_TRUE(image.geometry());
  EXPECT_EQ(image.geometry()->highest_cluster, 1222);
  std::vector<std::uint8_t> sector(1024);
  // A transfer returns an error code or nothing, so EXPECT_FALSE means that it succeeded. The same
  // holds for absolute_read and absolute_write below.
  EXPECT_FALSE(image.read(5, 1, sector));
  EXPECT_EQ(sector[0], 'X');
  std::vector<std::uint8_t> one(1024, 0xA5);
  EXPECT_FALSE(image.write(1231, 1, one));
  // Writes are kept aside until a commit, so the file on the host shows the new sector only after
  // this call.
  image.commit();
  // Sector 1231 is the last of the volume, and its place in the file is the header plus 1231 *
  // 1024. The cast is needed because char may be signed, and A5h would then compare as a negative
  // number.
  EXPECT_EQ(static_cast<std::uint8_t>(read_file(fdi)[4096 + 1231 * 1024]), 0xA5);
  // Sectors count from 0, so 1232 is the first one past the end.
  EXPECT_EQ(image.read(1232, 1, sector), DiskError::sector_not_found);
}

TEST(DiskImage, DamagedOrForeignHeadersAreRefusedAtOpening) {
  TempDir dir;
  const std::string body(1232 * 1024, '\0');
  struct Row {
    const char* name;
    std::string bytes;
    const char* reason_part;
  };
  // Apart from its fault each header is consistent, so that the expected reason is the one
  // reported. With 80 cylinders the product is 1310720 bytes against the 1261568 stated. In
  // odd_sector 1000 * 8 * 2 * 77 does equal the data size, which leaves only the sector size to
  // refuse. In empty_geometry both sides are 0, and equality alone must not be enough.
  const Row rows[] = {
      {"text_header.fdi", "FDI image file\r\n" + std::string(4096, '\0'), "first word is not zero"},
      {"short.fdi", std::string(16, '\0'), "too short"},
      {"unknown_type.fdi", fdi_header(0x55, 4096, 1232 * 1024, 1024, 8, 2, 77) + body, "drive type"},
      {"wrong_size.fdi", fdi_header(0x90, 4096, 1232 * 1024, 1024, 8, 2, 80) + body, "geometry"},
      {"truncated.fdi", fdi_header(0x90, 4096, 1232 * 1024, 1024, 8, 2, 77) + body.substr(1024), "shorter"},
      {"header_past_end.fdi", fdi_header(0x90, 4096, 1024, 1024, 1, 1, 1).substr(0, 64), "header size"},
      {"odd_sector.fdi", fdi_header(0x90, 4096, 1000 * 1232, 1000, 8, 2, 77) + body, "sector size"},
      {"empty_geometry.fdi", fdi_header(0x90, 4096, 0, 1024, 0, 2, 77) + body, "geometry"},
      // 512 × 10959967 × 3287308896 is 2^64 + 1232 KB: the product must not wrap round to the size.
      {"wrapping_geometry.fdi", fdi_header(0x90, 4096, 1232 * 1024, 512, 10959967, 3287308896u, 1) + body,
       "geometry"},
      {"disk.d77", body, "unknown image format"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto file = dir.write(row.name, row.bytes);
    try {
      // The constructor does the checking and throws, so reaching the next line means that a
      // damaged file was accepted.
      DiskImage image(file, {});
      ADD_FAILURE() << "accepted";
    } catch (const DiskImageError& e) {
      // The message has to carry the path as well as the reason, since a profile can name several
      // images.
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(row.reason_part), std::string::npos) << e.what();
    }
  }
}

// Image drives on a whole machine: A: a floppy with two media, B: a one-medium floppy,
// D: a directory. Two drives that both write may not share a volume, so A's first medium is a
// disk like B's, not B's.
class ImageDrives : public testing::Test {
 protected:
  // Called by each test and not from SetUp, so that a test can cut, clear or protect the image
  // files before the machine opens them. The text in b_extra lands right after the keys of drive
  // B: and may be more keys for B: or a whole further drive section.
  void start(const std::string& b_extra = "", const std::string& keys = "", int dos_version = 500) {
    test_support::TestMachineOptions o;
    o.default_drives = false;
    o.keys = keys;
    o.profile_toml = "dos_version = " + std::to_string(dos_version) + "\n" +
                     "[drive.A]\nkind = \"floppy\"\nmedia = [\"" + like_first_.string() + "\", \"" +
                     second_.string() + "\"]\n[drive.B]\nkind = \"floppy\"\nimage = \"" + first_.string() +
                     "\"\n" + b_extra + "[drive.D]\nkind = \"fixed\"\npath = \"" +
                     dir_.make_dir("d").string() + "\"\n";
    machine_ = std::make_unique<TestMachine>(o);
  }
  DosFiles& files() { return machine_->machine().files(); }

  // Members are built in this order and destroyed in reverse: the images need the directory to
  // exist first, and the machine must be gone before the directory that holds its files.
  TempDir dir_;
  std::filesystem::path first_ =
      make_fat(dir_, "first.hdm", "-S 1024 -s 1 -R 1 -f 2 -r 192 -M 0xFE -g 2/8", 1232);
  std::filesystem::path like_first_ =
      make_fat(dir_, "like_first.hdm", "-S 1024 -s 1 -R 1 -f 2 -r 192 -M 0xFE -g 2/8", 1232);
  std::filesystem::path second_ =
      make_fat(dir_, "second.img", "-S 512 -s 1 -R 1 -f 2 -r 224 -M 0xF0 -g 2/18", 1440);
  std::unique_ptr<TestMachine> machine_;
};

TEST_F(ImageDrives, ParameterBlockPerDriveAndMedium) {
  start();
  // Drive numbers differ between the two calls: drive_parameter_block counts from 1 for A:, while
  // absolute_read and absolute_write count from 0. Byte 0 of the block also counts from 0.
  auto a = files().drive_parameter_block(1);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[0x00], 0);
  // Offset 3 is the high byte of the sector size: 0400h gives 04h, and 0200h on the other medium
  // gives 02h.
  EXPECT_EQ((*a)[0x03], 0x04);  // 1024 bytes per sector
  EXPECT_EQ((*files().drive_parameter_block(2))[0x00], 1);
  EXPECT_FALSE(files().drive_parameter_block(4));  // a directory drive has none
  EXPECT_FALSE(files().drive_parameter_block(3));  // no drive C:
  ASSERT_TRUE(files().swap_medium('A'));
  EXPECT_EQ((*files().drive_parameter_block(1))[0x03], 0x02);  // 512 bytes per sector now
  ASSERT_TRUE(files().eject_medium('A'));
  EXPECT_FALSE(files().drive_parameter_block(1));  // not ready, failed for want of a handler
  std::vector<std::uint8_t> buffer(1024);
  EXPECT_EQ(files().absolute_read(0, 0, 1, buffer), DiskError::not_ready);
  EXPECT_EQ(files().absolute_read(3, 0, 1, buffer), DiskError::unknown_unit);
  EXPECT_EQ(files().open("B:\\ANY.TXT", 0).error, DosError::file_not_found);  // an empty volume
}

TEST_F(ImageDrives, BadAndMissingSectorsFailWithTheirCodesAfterMovingTheOnesBefore) {
  // Cut the image inside sector 1000.
  std::filesystem::resize_file(first_, 1000 * 1024 + 100);
  start("bad_sectors = [15]\n");
  // The fill value can be told from the zeros of an empty volume, so it shows which parts of the
  // buffer the failed read reached.
  std::vector<std::uint8_t> buffer(32 * 1024, 0xEE);
  // The request covers sectors 10 to 17. The sectors before the bad one are still moved, so sector
  // 14 lands at offset 4 * 1024 although the call as a whole fails.
  EXPECT_EQ(files().absolute_read(1, 10, 8, buffer), DiskError::data);
  EXPECT_EQ(buffer[4 * 1024], 0);     // sector 14 was read (mkfs left it empty)
  EXPECT_EQ(buffer[5 * 1024], 0xEE);  // sector 15 and after were not
  EXPECT_FALSE(files().absolute_read(1, 16, 8, buffer));
  // The range 995 to 1002 runs into sector 1000, of which the file holds only 100 bytes. The boot
  // sector still promises 1232 sectors, so this end comes from the file and not from the volume.
  EXPECT_EQ(files().absolute_read(1, 995, 8, buffer), DiskError::sector_not_found);
  EXPECT_EQ(files().absolute_write(1, 15, 1, buffer), DiskError::data);
  // The largest transfer is one 64 KB segment.
  std::vector<std::uint8_t> big(kMaxTransferBytes + 1024);
  // 64 sectors of 1024 bytes are exactly the limit. The buffer has room for 65, so the refusal on
  // the next line is due to the limit and not to the buffer.
  EXPECT_FALSE(files().absolute_read(1, 100, 64, big));
  EXPECT_EQ(files().absolute_read(1, 100, 65, big), DiskError::bad_request_length);
  // Two sectors need 2048 bytes, and a shorter span is refused before anything could be written
  // past its end.
  EXPECT_EQ(files().absolute_read(1, 100, 2, std::span(big).first(1500)), DiskError::bad_request_length);
}

TEST_F(ImageDrives, WriteProtectIsACriticalErrorThatRetryCanGetPast) {
  start("read_only = true\n");
  std::vector<std::uint8_t> sector(1024, 0x5A);
  EXPECT_EQ(files().absolute_write(1, 20, 1, sector), DiskError::write_protect);  // no handler: the code
  std::vector<CriticalError> raised;
  // The handler fails the first error, and on the second it lifts the protection and asks for a
  // retry. It counts by the size of raised, so the push must come before the test. It holds
  // references to locals of this test, which have to outlive its use.
  machine_->machine().vectors().set_critical(make_handler([&](const CriticalError& e) {
    raised.push_back(e);
    if (raised.size() == 1) return CriticalAction::fail;
    files().set_write_protect('B', false);
    return CriticalAction::retry;
  }));
  EXPECT_EQ(files().absolute_write(1, 20, 1, sector), DiskError::write_protect);
  EXPECT_FALSE(files().absolute_write(1, 20, 1, sector));
  // The write made before the handler was set is not recorded, and the successful retry raises no
  // third error.
  ASSERT_EQ(raised.size(), 2u);
  // The low byte is the drive counted from 0, and bit 0 of the high byte marks a write.
  EXPECT_EQ(raised[0].deverror, 0x0101);  // drive B:, a write
  EXPECT_EQ(raised[0].errcode, 0);
  files().commit_images();
  EXPECT_EQ(static_cast<std::uint8_t>(read_file(first_)[20 * 1024]), 0x5A);
  std::vector<std::uint8_t> back(1024);
  EXPECT_FALSE(files().absolute_read(1, 20, 1, back));
  EXPECT_EQ(back, sector);
}

TEST_F(ImageDrives, ProtectionBelongsToEachMedium) {
  start();
  std::vector<std::uint8_t> sector(1024);
  // The protection is set while the first medium is in. The swap shows that the second medium is
  // not protected, and the swap back shows that the first has kept its state.
  ASSERT_TRUE(files().set_write_protect('A', true));
  EXPECT_EQ(files().absolute_write(0, 3, 1, sector), DiskError::write_protect);
  ASSERT_TRUE(files().swap_medium('A'));
  // The second medium has 512-byte sectors, so one sector is half of the buffer.
  EXPECT_FALSE(files().absolute_write(0, 3, 1, std::span(sector).first(512)));
  ASSERT_TRUE(files().swap_medium('A'));
  EXPECT_EQ(files().absolute_write(0, 3, 1, sector), DiskError::write_protect);
}

TEST_F(ImageDrives, HostReadOnlyImageIsAProtectedMedium) {
  // Root is not held back by the mode bits, so the image would open for writing and the test would
  // prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes any file";
  ::chmod(first_.c_str(), 0444);
  // The mode has to be changed before this call, because the machine opens the images when it is
  // built.
  start();
  std::vector<std::uint8_t> sector(1024);
  EXPECT_FALSE(files().absolute_read(1, 0, 1, sector));
  EXPECT_EQ(files().absolute_write(1, 0, 1, sector), DiskError::write_protect);
}

TEST_F(ImageDrives, MediumWithoutBootSectorHasNoParameterBlock) {
  // Cutting the file to nothing and growing it again leaves the right size filled with zeros, so
  // there is a medium of full length but no BPB to read.
  std::filesystem::resize_file(second_, 0);
  std::filesystem::resize_file(second_, 1440 * 1024);
  start("", "", 330);
  ASSERT_TRUE(files().swap_medium('A'));
  EXPECT_FALSE(files().drive_parameter_block(1));
  std::vector<std::uint8_t> sector(1024);
  EXPECT_EQ(files().absolute_read(0, 0, 1, sector), DiskError::unknown_media);
}

// The 16-bit total sectors of a boot sector, at 13h.
constexpr std::size_t kTotalSectorsAt = 0x13;

// Stores the total low byte first and leaves the length of the image alone, so the volume becomes
// smaller than its file. The argument is a copy, and the caller's string is unchanged.
std::string with_total_sectors(std::string image, std::uint16_t total) {
  image[kTotalSectorsAt] = static_cast<char>(total & 0xFF);
  image[kTotalSectorsAt + 1] = static_cast<char>(total >> 8);
  return image;
}

// Another process changes the image file of B: (also A:'s first medium); each way of making
// DOS look at the disk again must show the change to transfers and to the parameter block.
enum class ChangeKind { in_place, replaced };
enum class LookPoint { parameter_block, disk_reset, reinserted, child_program };
struct LookRow {
  const char* name;
  ChangeKind change;
  LookPoint look;
};

// GoogleTest finds this by the type of the parameter and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const LookRow& c, std::ostream* os) { *os << c.name; }

class ImageChanges : public ImageDrives, public testing::WithParamInterface<LookRow> {};

TEST_P(ImageChanges, AreSeenWhereDosLooksAtTheDiskAgain) {
  const LookRow& row = GetParam();
  start();
  std::vector<std::uint8_t> sector(1024);
  // Sector 200 has to be readable first. That makes the drive use the old volume, and the later
  // sector_not_found can then only come from the changed one.
  ASSERT_FALSE(files().absolute_read(1, 200, 1, sector));
  // Cut the volume to 100 sectors, and mark sector 5 so that its reading shows which file it is.
  std::string changed = with_total_sectors(read_file(first_), 100);
  changed[5 * 1024] = 0x77;
  if (row.change == ChangeKind::in_place) {
    // Opening for both reading and writing does not truncate, so the same file is overwritten and
    // a descriptor that is already open sees the new bytes.
    std::fstream file(first_, std::ios::in | std::ios::out | std::ios::binary);
    file.write(changed.data(), static_cast<std::streamsize>(changed.size()));
  } else {
    dir_.write("fresh.hdm", changed);
    // The rename puts another file under the same path. A descriptor opened earlier still refers
    // to the old one, so this case passes only if the path is opened again.
    std::filesystem::rename(dir_ / "fresh.hdm", first_);
  }
  switch (row.look) {
    case LookPoint::parameter_block:
      ASSERT_TRUE(files().drive_parameter_block(2));
      break;
    case LookPoint::disk_reset:
      files().disk_reset();
      break;
    case LookPoint::reinserted:
      // B: has a single medium, so the swap puts the same disk back in, which counts as a new look
      // at it.
      ASSERT_TRUE(files().swap_medium('B'));
      break;
    case LookPoint::child_program: {
      // The directory d is drive D:, so a host script written there can be started under a DOS
      // path. It needs the execute bit, which a freshly written file lacks.
      const auto child = dir_.write("d/CHILD.EXE", "#!/bin/sh\nexit 0\n");
      std::filesystem::permissions(child, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
      ASSERT_TRUE(run_program(machine_->machine(), "D:\\CHILD.EXE", {}).started);
      break;
    }
  }
  EXPECT_EQ(files().absolute_read(1, 200, 1, sector), DiskError::sector_not_found);
  ASSERT_FALSE(files().absolute_read(1, 5, 1, sector));
  EXPECT_EQ(sector[0], 0x77);
  // What is written now reaches the file that the path names.
  sector[0] = 0x5A;
  // For a replaced file this checks that writes go to the new file too, and not to the old one
  // that no path names any longer.
  ASSERT_FALSE(files().absolute_write(1, 6, 1, sector));
  files().commit_images();
  EXPECT_EQ(read_file(first_)[6 * 1024], 0x5A);
  const auto block = files().drive_parameter_block(2);
  ASSERT_TRUE(block);
  // The word at 0Dh is the highest cluster. Data starts at sector 11, so 100 sectors leave 89
  // clusters, numbered 2 to 90.
  EXPECT_EQ((*block)[0x0D] | (*block)[0x0E] << 8, 100 - 11 + 1);  // highest cluster of 100 sectors
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ImageChanges,
    testing::Values(LookRow{"InPlaceAtTheParameterBlock", ChangeKind::in_place, LookPoint::parameter_block},
                    LookRow{"InPlaceAtADiskReset", ChangeKind::in_place, LookPoint::disk_reset},
                    LookRow{"InPlaceWhenReinserted", ChangeKind::in_place, LookPoint::reinserted},
                    LookRow{"InPlaceAfterAChildProgram", ChangeKind::in_place, LookPoint::child_program},
                    LookRow{"ReplacedAtTheParameterBlock", ChangeKind::replaced, LookPoint::parameter_block},
                    LookRow{"ReplacedAtADiskReset", ChangeKind::replaced, LookPoint::disk_reset},
                    LookRow{"ReplacedWhenReinserted", ChangeKind::replaced, LookPoint::reinserted},
                    LookRow{"ReplacedAfterAChildProgram", ChangeKind::replaced, LookPoint::child_program}),
    [](const testing::TestParamInfo<LookRow>& param_info) { return std::string(param_info.param.name); });

// The points where the writes kept aside reach the image file: each must commit, and the
// run between them must leave the file alone.
enum class CommitPoint { disk_reset, swap, eject, child_start, program_end };
struct CommitRow {
  const char* name;
  CommitPoint point;
};
void PrintTo(const CommitRow& c, std::ostream* os) { *os << c.name; }

class ImageCommits : public ImageDrives, public testing::WithParamInterface<CommitRow> {};

TEST_P(ImageCommits, PutTheWritesKeptAsideIntoTheImageFile) {
  start();
  const std::string before = read_file(first_);
  std::vector<std::uint8_t> sector(1024, 0x5A);
  ASSERT_FALSE(files().absolute_write(1, 6, 1, sector));  // B:
  // The write has succeeded, but the file must still be as it was. Without this check a drive that
  // wrote straight through would pass every row.
  EXPECT_EQ(read_file(first_), before);
  std::vector<std::uint8_t> back(1024);
  ASSERT_FALSE(files().absolute_read(1, 6, 1, back));  // the program reads its own write
  EXPECT_EQ(back, sector);
  const auto seen = dir_ / "seen.hdm";
  switch (GetParam().point) {
    case CommitPoint::disk_reset:
      files().disk_reset();
      break;
    case CommitPoint::swap:
      // The write went to B: while the swap, like the eject below, is done on A:, so the commit
      // has to cover the other drives as well.
      ASSERT_TRUE(files().swap_medium('A'));
      break;
    case CommitPoint::eject:
      ASSERT_TRUE(files().eject_medium('A'));
      break;
    case CommitPoint::child_start: {
      // The child sees the file as the program left it, and gets no descriptor of it.
      const auto child =
          dir_.write("d/CHILD.EXE", "#!/bin/sh\ncp '" + first_.string() + "' '" + seen.string() +
                                        "'\nls -l /proc/self/fd > '" + (dir_ / "fds").string() + "'\n");
      std::filesystem::permissions(child, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
      ASSERT_TRUE(run_program(machine_->machine(), "D:\\CHILD.EXE", {}).started);
      // The child made this copy while it ran, so the mark in it proves that the commit came
      // before the start and not merely before the return.
      EXPECT_EQ(read_file(seen)[6 * 1024], 0x5A);
      // The listing shows the target of each descriptor that the child's commands inherited, so an
      // image file left open to them would appear by its path.
      EXPECT_EQ(read_file(dir_ / "fds").find(first_.string()), std::string::npos) << read_file(dir_ / "fds");
      break;
    }
    case CommitPoint::program_end:
      machine_->machine().finish();
      break;
  }
  const std::string after = read_file(first_);
  // Sector 6 must be new in full, and the sectors before it must be as they were. The journal must
  // be gone too, since one left behind would be replayed later.
  EXPECT_EQ(after.substr(6 * 1024, 1024), std::string(1024, 0x5A));
  EXPECT_EQ(after.substr(0, 6 * 1024), before.substr(0, 6 * 1024));
  EXPECT_FALSE(std::filesystem::exists(journal_path_for(first_)));
}

INSTANTIATE_TEST_SUITE_P(Points, ImageCommits,
                         testing::Values(CommitRow{"DiskReset", CommitPoint::disk_reset},
                                         CommitRow{"MediumSwap", CommitPoint::swap},
                                         CommitRow{"Eject", CommitPoint::eject},
                                         CommitRow{"ChildStart", CommitPoint::child_start},
                                         CommitRow{"ProgramEnd", CommitPoint::program_end}),
                         [](const testing::TestParamInfo<CommitRow>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A child on the same machine killed after its commit record leaves its journal; the parent
// replays it where it looks at the disk again after the child.
TEST_F(ImageDrives, AJournalAChildLeftIsReplayedWhenTheParentLooksAgain) {
  start();
  // The journal is built by hand: the magic, then a write record made of a type byte, a 64-bit
  // offset, a 32-bit length and the data. Numbers are little-endian. The offset 7 * 1024 is sector
  // 7, as this raw image has no header.
  std::string journal(kJournalMagic.begin(), kJournalMagic.end());
  journal += static_cast<char>(kWriteRecord);
  for (int i = 0; i < 8; ++i) journal += static_cast<char>(std::uint64_t{7 * 1024} >> (8 * i));
  // The length is passed explicitly because the literal contains zero bytes, and a string built
  // from the bare pointer would end after the first byte.
  journal += std::string("\x04\0\0\0", 4) + "CHLD";
  JournalChecksum sum;
  // The sum covers everything before the commit record, the magic included, so it must be taken
  // before that record is joined on.
  sum.add(std::span(reinterpret_cast<const std::uint8_t*>(journal.data()), journal.size()));
  // The commit record is a type byte, the 64-bit length of what comes before it and the 64-bit
  // checksum. The three must match the bytes above, so a change to the write record has to come
  // before this point.
  std::string commit(1, static_cast<char>(kCommitRecord));
  for (int i = 0; i < 8; ++i) commit += static_cast<char>(journal.size() >> (8 * i));
  for (int i = 0; i < 8; ++i) commit += static_cast<char>(sum.value() >> (8 * i));
  // The journal is first written under another name, and the child copies it into place, so that
  // it appears only after the machine has opened the image.
  const auto left = dir_.write("left.journal", journal + commit);
  const auto child = dir_.write(
      "d/CHILD.EXE", "#!/bin/sh\ncp '" + left.string() + "' '" + journal_path_for(first_).string() + "'\n");
  std::filesystem::permissions(child, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  ASSERT_TRUE(run_program(machine_->machine(), "D:\\CHILD.EXE", {}).started);
  EXPECT_FALSE(std::filesystem::exists(journal_path_for(first_)));
  EXPECT_EQ(read_file(first_).substr(7 * 1024, 4), "CHLD");
  std::vector<std::uint8_t> back(1024);
  // The drive must read the replayed bytes as well, which shows that it does not go on with what
  // it knew before the child ran.
  ASSERT_FALSE(files().absolute_read(1, 7, 1, back));
  EXPECT_EQ(std::string(back.begin(), back.begin() + 4), "CHLD");
}

TEST_F(ImageDrives, AWriteToTheBootSectorIsSeenAtOnceByEveryDriveOfThatFile) {
  // C: reads B:'s volume; a drive that only reads may share it.
  start("[drive.C]\nkind = \"floppy\"\nimage = \"" + first_.string() + "\"\nread_only = true\n");
  const std::string original = read_file(first_);
  const std::string cut = with_total_sectors(original, 100);
  std::vector<std::uint8_t> boot(cut.begin(), cut.begin() + 1024);
  std::vector<std::uint8_t> sector(1024);
  // No commit or disk reset follows, so both drives have to take the new geometry from the write
  // that is still kept aside.
  ASSERT_FALSE(files().absolute_write(1, 0, 1, boot));
  EXPECT_EQ(files().absolute_read(1, 200, 1, sector), DiskError::sector_not_found);  // B:, the writer
  EXPECT_EQ(files().absolute_read(2, 200, 1, sector), DiskError::sector_not_found);  // C:, the same file
  boot.assign(original.begin(), original.begin() + 1024);
  ASSERT_FALSE(files().absolute_write(1, 0, 1, boot));
  // With the old boot sector back, sector 200 is valid again, so the geometry follows each write
  // in both directions.
  EXPECT_FALSE(files().absolute_read(1, 200, 1, sector));
  EXPECT_FALSE(files().absolute_read(2, 200, 1, sector));
}

// Each would keep its own FAT of the one volume, and the second writer would spoil the first's.
TEST_F(ImageDrives, TwoWritingDrivesOnOneVolumeStopTheMachineAtStart) {
  try {
    // This C: does not ask for read_only, which is what makes it a second writer. The machine must
    // refuse while it is being built, before either drive could write.
    start("[drive.C]\nkind = \"fixed\"\nimage = \"" + first_.string() + "\"\n");
    FAIL() << "the machine started";
  } catch (const DiskImageError& error) {
    EXPECT_NE(std::string(error.what()).find(first_.string()), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("same volume"), std::string::npos) << error.what();
  }
}

TEST_F(ImageDrives, AnImageFileTakenAwayLeavesADiskWithoutFormatUntilAnotherIsPutThere) {
  start();
  std::vector<std::uint8_t> sector(1024, 0x5A);
  std::filesystem::remove(first_);
  // A file removed while it is open can still be read through its descriptor, so the reset has to
  // go by the path to notice that it is gone.
  files().disk_reset();
  EXPECT_FALSE(files().drive_parameter_block(2));
  EXPECT_EQ(files().absolute_read(1, 0, 1, sector), DiskError::unknown_media);
  EXPECT_EQ(files().absolute_write(1, 6, 1, sector), DiskError::unknown_media);
  EXPECT_FALSE(std::filesystem::exists(first_));  // no write made the file again
  std::filesystem::copy_file(second_, first_);
  // Asking for the block is itself a look at the disk, so the new file is found without another
  // reset.
  const auto block = files().drive_parameter_block(2);
  ASSERT_TRUE(block);
  EXPECT_EQ((*block)[0x03], 0x02);  // 512 bytes per sector: the file now there
  EXPECT_FALSE(files().absolute_write(1, 6, 1, std::span(sector).first(512)));
  files().commit_images();
  // The new volume has 512-byte sectors, so sector 6 now starts at 6 * 512.
  EXPECT_EQ(read_file(first_)[6 * 512], 0x5A);
}

TEST(ImageMachine, DamagedImageStopsTheMachineAtStartNamingTheFile) {
  TempDir dir;
  // The file is long enough not to be refused as too short, and its first word is not zero. It is
  // the second medium of the drive, so the check must also cover disks that are not inserted at
  // the start.
  const auto bad = dir.write("bad.fdi", "FDI" + std::string(8000, '\0'));
  test_support::TestMachineOptions o;
  o.default_drives = false;
  o.profile_toml =
      "[drive.A]\nkind = \"floppy\"\nmedia = [\"" + (dir / "x").string() + "\", \"" + bad.string() + "\"]\n";
  dir.make_dir("x");
  try {
    TestMachine machine(o);
    ADD_FAILURE() << "the machine started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bad.fdi"), std::string::npos) << e.what();
  }
}

// Collects the character codes of the last row only. Attributes are not part of the string, so a
// test that cares about them has to compare them separately.
std::string bottom_row(Machine& m) {
  std::string row;
  for (int x = 0; x < kScreenColumns; ++x)
    row += static_cast<char>(m.screen().code_at(x, m.screen().rows() - 1).first);
  return row;
}

TEST_F(ImageDrives, DriveMenuSwapsEjectsAndProtectsThenGivesTheRowBack) {
  // All four menus read from this one stream, and each must take exactly its own line of keys. One
  // key too many or too few would shift every later step. Drive letters and commands work in
  // either case.
  start("",
        "xa{Snap}S"
        "b{Esc}"
        "AP"
        "ae",
        500);
  auto& m = machine_->machine();
  const std::string before = bottom_row(m);
  const Cursor cursor = m.screen().cursor();
  m.drive_menu();  // x is no drive; A: then S swaps
  // The medium is counted from 0, so 1 is the second disk.
  EXPECT_EQ(files().removable_state('A')->medium, 1u);
  EXPECT_EQ(bottom_row(m), before);
  EXPECT_EQ(m.screen().cursor(), cursor);
  m.drive_menu();  // B:, then Esc: nothing changes
  EXPECT_FALSE(files().removable_state('B')->write_protected);
  m.drive_menu();  // A: protected
  EXPECT_TRUE(files().removable_state('A')->write_protected);
  m.drive_menu();  // A: taken out
  EXPECT_FALSE(files().removable_state('A')->inserted);
}

TEST_F(ImageDrives, DriveMenuShowsTheDrivesOnTheBottomRow) {
  test_support::TestMachineOptions o;
  o.default_drives = false;
  // Snap records the screen while the menu is open. Afterwards the row has been given back and the
  // menu's text could no longer be found.
  o.keys = "{Snap}{Esc}";
  o.screen_dump = true;
  o.profile_toml = "[drive.A]\nkind = \"floppy\"\nimage = \"" + first_.string() + "\"\n";
  TestMachine machine(o);
  machine.machine().drive_menu();
  const std::string dump = machine.screen_dump();
  EXPECT_NE(dump.find("Drive menu: which drive? A:   Esc: back"), std::string::npos) << dump;
}

// A drive with no media (media = [], B: of the default machine) has nothing to offer.
TEST_F(ImageDrives, DriveMenuOfADriveWithoutMediaSaysSoAndChangesNothing) {
  test_support::TestMachineOptions o;
  o.default_drives = false;
  o.keys = "B{Snap}x";
  o.screen_dump = true;
  o.profile_toml = "[drive.A]\nkind = \"floppy\"\nimage = \"" + first_.string() +
                   "\"\n[drive.B]\nkind = \"floppy\"\nmedia = []\n";
  TestMachine machine(o);
  machine.machine().drive_menu();
  const std::string dump = machine.screen_dump();
  EXPECT_NE(dump.find("Drive B: no disk (the machine profile gives it none).  Any key: back"),
            std::string::npos)
      << dump;
  const auto state = machine.machine().files().removable_state('B');
  EXPECT_EQ(state->media, 0u);
  EXPECT_FALSE(state->inserted);
}

// The program may end while the menu waits for a key (here the key script runs out): the row,
// the cursor and the menu's own state are given back all the same, so the menu opens again.
TEST_F(ImageDrives, DriveMenuGivesTheRowBackWhenTheProgramEndsWhileItWaits) {
  // The single key chooses drive A:, and the menu then waits for a command that never comes.
  start("", "a");
  auto& m = machine_->machine();
  const int last_row = m.screen().rows() - 1;
  // A known character in a known attribute and a cursor away from the origin give the menu
  // something to restore, so a row or cursor merely cleared would show.
  m.screen().put(0, last_row, one_byte_code('z'), attr::kNormal);
  m.screen().set_cursor(3, 2);
  const std::string before = bottom_row(m);
  const Cursor cursor = m.screen().cursor();
  // The program ends by leaving drive_menu early, and ending_status catches that and returns the
  // status. The menu therefore has to restore the screen on this way out as well as on a normal
  // return.
  EXPECT_EQ(test_support::ending_status([&] { m.drive_menu(); }), kKeyScriptExhaustedStatus);
  EXPECT_EQ(bottom_row(m), before);
  EXPECT_EQ(m.screen().cursor(), cursor);
  EXPECT_EQ(m.screen().attribute_at(0, last_row), attr::kNormal);
  // The key script is still empty, so a menu that opens again ends with the same status. Had the
  // first call left it marked as open, the result could differ.
  EXPECT_EQ(test_support::ending_status([&] { m.drive_menu(); }), kKeyScriptExhaustedStatus);
}

// What the menu's line says, as a person reads it on the bottom row.
TEST_F(ImageDrives, DriveMenuLineNamesTheDiskAndItsState) {
  struct Row {
    const char* label;
    std::string drives;
    std::string keys;
    int menus;
    std::string line;
  };
  const std::string two_media =
      "[drive.A]\nkind = \"floppy\"\nmedia = [\"" + first_.string() + "\", \"" + second_.string() + "\"]\n";
  // Where menus is 2, the keys before the capital A belong to the first menu, which swaps or
  // ejects, and the rest open the second, whose line is captured. The added read_only line falls
  // into drive A:, the last section of two_media, and so the offer changes from protect to
  // unprotect.
  const Row rows[] = {
      {"no_removable_drive",
       "current_drive = \"C\"\n[drive.C]\nkind = \"fixed\"\npath = \"" + dir_.make_dir("c").string() + "\"\n",
       "{Snap}x", 1, " Drive menu: this machine has no removable drive.  Any key: back"},
      {"first_disk_protected", two_media + "read_only = true\n", "a{Snap}{Esc}", 1,
       " Drive A: disk 1 of 2, protected.  S: swap  E: eject  P: unprotect   Esc: back"},
      {"second_disk", two_media, "asA{Snap}{Esc}", 2,
       " Drive A: disk 2 of 2.  S: swap  E: eject  P: protect   Esc: back"},
      {"taken_out", two_media, "aeA{Snap}{Esc}", 2,
       " Drive A: disk 1 of 2 (taken out).  S: swap  E: eject  P: protect   Esc: back"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    test_support::TestMachineOptions o;
    o.default_drives = false;
    o.keys = row.keys;
    o.screen_dump = true;
    o.profile_toml = row.drives;
    TestMachine machine(o);
    for (int i = 0; i < row.menus; ++i) machine.machine().drive_menu();
    const std::string dump = machine.screen_dump();
    // The quotes are those that the dump puts round a row, so the text must be the whole row and
    // not just a part of it.
    EXPECT_NE(dump.find("\"" + row.line + "\""), std::string::npos) << dump;
  }
}

}  // namespace
}  // namespace platform
