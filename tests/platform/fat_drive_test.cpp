// The FAT drive at the Drive interface, on small volumes written to temp files: allocation,
// slots, names, labels, free space, full root and disk, rename and replace, and damaged
// volumes; and its consistency check.
#include "platform/fat_drive.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fat_check.hpp"
#include "platform/fat_format.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

using test_support::read_file;
using test_support::TempDir;

// A small FAT12 volume: 512-byte sectors, one per cluster, 16 root entries, 200 sectors.
FatParameters tiny_parameters() {
  FatParameters p;
  p.kind = FatKind::fat12;
  p.bytes_per_sector = 512;
  p.sectors_per_cluster = 1;
  p.root_entries = 16;
  p.total_sectors = 200;
  p.media = 0xF8;
  p.sectors_per_fat = 1;
  p.sectors_per_track = 8;
  p.heads = 2;
  return p;
}

enum class VolumeKind { tiny, floppy_2hd, hard_disk_fat16 };

FatParameters parameters_of(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::tiny:
      return tiny_parameters();
    case VolumeKind::floppy_2hd:
      return floppy_parameters(FloppyType::hd_1232k, 0x1234);
    case VolumeKind::hard_disk_fat16:
      return *fat16_parameters(10000, 0, 17, 8, 0x5678);
  }
  return tiny_parameters();
}

std::string format(const FatParameters& p) {
  const auto start = format_volume_start(p);
  std::string bytes(start.begin(), start.end());
  bytes.resize(std::size_t{p.total_sectors} * p.bytes_per_sector, '\0');
  return bytes;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class FatVolumeTest : public testing::Test {
 public:
  void make(VolumeKind kind = VolumeKind::tiny) {
    make_from(format(parameters_of(kind)), parameters_of(kind));
  }
  void make_from(const std::string& bytes, const FatParameters& p) {
    params_ = p;
    drive_.reset();
    image_.reset();
    path_ = dir_.write("volume.img", bytes);
    image_ = std::make_unique<DiskImage>(path_, std::vector<std::uint32_t>{});
    drive_ = std::make_unique<FatDrive>(*image_);
  }
  FatDrive& drive() { return *drive_; }
  // The image file's bytes, once the writes kept aside have reached it.
  std::string raw() {
    image_->commit();
    return read_file(path_);
  }
  std::size_t root_at() const {
    return (std::size_t{params_.reserved_sectors} +
            std::size_t{params_.fat_count} * params_.sectors_per_fat) *
           params_.bytes_per_sector;
  }
  std::size_t fat_at(int copy) const {
    return (params_.reserved_sectors + std::size_t(copy) * params_.sectors_per_fat) *
           params_.bytes_per_sector;
  }
  std::size_t cluster_at(std::uint32_t cluster) const {
    return (std::size_t{params_.first_data_sector()} +
            (cluster - 2) * std::size_t{params_.sectors_per_cluster}) *
           params_.bytes_per_sector;
  }

  void write_file(const DosPath& path, std::string_view content) {
    auto file = drive().create(path, 0);
    ASSERT_TRUE(file.ok()) << static_cast<int>(file.error);
    auto written = file.value->write_at(0, bytes_of(content));
    ASSERT_TRUE(written.ok());
    ASSERT_EQ(written.value, content.size());
  }
  std::string read_all(const DosPath& path) {
    auto file = drive().open(path, OpenAccess::read);
    if (!file.ok()) return "error " + std::to_string(static_cast<int>(file.error));
    std::vector<std::uint8_t> out(file.value->size().value);
    auto n = file.value->read_at(0, out);
    if (!n.ok()) return "error " + std::to_string(static_cast<int>(n.error));
    return std::string(out.begin(), out.begin() + n.value);
  }
  std::vector<std::string> names(const DosPath& dir = {}) {
    std::vector<std::string> listed;
    for (auto& e : drive().list(dir).value) listed.push_back(e.name);
    return listed;
  }
  void expect_clean() {
    drive_.reset();
    const auto report = check_fat_volume(*image_);
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems[0]);
    drive_ = std::make_unique<FatDrive>(*image_);
  }

  TempDir dir_;
  FatParameters params_;
  std::filesystem::path path_;
  std::unique_ptr<DiskImage> image_;
  std::unique_ptr<FatDrive> drive_;
};

class FatKinds : public FatVolumeTest, public testing::WithParamInterface<VolumeKind> {};

TEST_P(FatKinds, FilesWrittenReadBackWithBothFatCopiesAndTheFreeSpace) {
  make(GetParam());
  const auto before = drive().disk_free().value;
  std::string big(5000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 23);
  ASSERT_EQ(drive().make_directory({"SUB"}), DosError::none);
  write_file({"SUB", "BIG.DAT"}, big);
  write_file({"SMALL.TXT"}, "hello");
  EXPECT_EQ(read_all({"SUB", "BIG.DAT"}), big);
  EXPECT_EQ(read_all({"SMALL.TXT"}), "hello");
  const std::uint32_t cluster = std::uint32_t{params_.bytes_per_sector} * params_.sectors_per_cluster;
  const auto after = drive().disk_free().value;
  EXPECT_EQ(before.free_clusters - after.free_clusters, 1 + (5000 + cluster - 1) / cluster + 1);
  EXPECT_EQ(after.total_clusters, params_.cluster_count());
  // Writing past the end fills the gap with zeros.
  auto file = drive().open({"SMALL.TXT"}, OpenAccess::read_write);
  ASSERT_TRUE(file.value->write_at(cluster + 10, bytes_of("!")).ok());
  const std::string grown = read_all({"SMALL.TXT"});
  EXPECT_EQ(grown, "hello" + std::string(cluster + 5, '\0') + "!");
  file.value.reset();
  const std::string bytes = raw();
  const std::size_t fat_bytes = std::size_t{params_.sectors_per_fat} * params_.bytes_per_sector;
  EXPECT_EQ(bytes.substr(fat_at(0), fat_bytes), bytes.substr(fat_at(1), fat_bytes));
  expect_clean();
  EXPECT_EQ(read_all({"SUB", "BIG.DAT"}), big);  // read again from the volume
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatKinds,
                         testing::Values(VolumeKind::tiny, VolumeKind::floppy_2hd,
                                         VolumeKind::hard_disk_fat16),
                         [](const auto& row_info) {
                           switch (row_info.param) {
                             case VolumeKind::tiny:
                               return std::string("Tiny");
                             case VolumeKind::floppy_2hd:
                               return std::string("Floppy2hdFat12");
                             default:
                               return std::string("HardDiskFat16");
                           }
                         });

TEST_F(FatVolumeTest, NewEntriesTakeTheFirstFreeSlotAndListInSlotOrder) {
  make();
  write_file({"C.TXT"}, "c");
  write_file({"A.TXT"}, "a");
  write_file({"B.TXT"}, "b");
  ASSERT_EQ(drive().remove({"A.TXT"}), DosError::none);
  EXPECT_EQ(static_cast<std::uint8_t>(raw()[root_at() + 32]), 0xE5);
  write_file({"D.TXT"}, "d");
  EXPECT_EQ(names(), (std::vector<std::string>{"C.TXT", "D.TXT", "B.TXT"}));
  expect_clean();
}

TEST_F(FatVolumeTest, AFirstByteE5IsStoredAs05AndShownAsE5) {
  make();
  const std::string name = "\xE5\x40.TXT";  // a two-byte character whose lead byte is E5h
  write_file({name}, "kanji");
  EXPECT_EQ(static_cast<std::uint8_t>(raw()[root_at()]), 0x05);
  EXPECT_EQ(names(), std::vector<std::string>{name});
  EXPECT_EQ(read_all({name}), "kanji");
  ASSERT_EQ(drive().remove({name}), DosError::none);
  EXPECT_TRUE(names().empty());
}

TEST_F(FatVolumeTest, LongNameSlotsAreSkippedAndGoWithTheirShortEntry) {
  make();
  write_file({"X.TXT"}, "first");
  write_file({"KEEP.TXT"}, "kept");
  // Put two long-name slots before X.TXT's entry, as another system writes them.
  std::string bytes = raw();
  const std::string x = bytes.substr(root_at(), 32);
  const std::string keep = bytes.substr(root_at() + 32, 32);
  std::string lfn(32, '\0');
  lfn[0] = 0x42;
  lfn[11] = 0x0F;
  lfn[1] = 'l';
  bytes.replace(root_at(), 32, lfn);
  lfn[0] = 0x01;
  bytes.replace(root_at() + 32, 32, lfn);
  bytes.replace(root_at() + 64, 32, x);
  bytes.replace(root_at() + 96, 32, keep);
  make_from(bytes, params_);
  EXPECT_EQ(names(), (std::vector<std::string>{"X.TXT", "KEEP.TXT"}));
  ASSERT_EQ(drive().rename({"X.TXT"}, {"Y.TXT"}), DosError::none);
  bytes = raw();
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[root_at()]), 0xE5);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[root_at() + 32]), 0xE5);
  EXPECT_EQ(bytes.substr(root_at() + 64, 5), "Y    ");
  EXPECT_EQ(read_all({"Y.TXT"}), "first");
  expect_clean();
}

TEST_F(FatVolumeTest, TheLabelIsTheRootsEntryElseTheBootSectors) {
  make();
  EXPECT_FALSE(drive().volume_label());  // "NO NAME" is no label
  std::string bytes = raw();
  bytes.replace(0x2B, 11, "BOOTLABEL  ");
  make_from(bytes, params_);
  EXPECT_EQ(drive().volume_label(), "BOOTLABEL");
  std::string label(32, '\0');
  label.replace(0, 11, "ROOT LABEL ");
  label[11] = dos_attribute::volume_label;
  bytes.replace(root_at(), 32, label);
  make_from(bytes, params_);
  EXPECT_EQ(drive().volume_label(), "ROOT LABEL");
  EXPECT_TRUE(names().empty());  // the label is no file
  bytes[0x26] = 0;               // without the extended signature the boot sector's field is not a label
  bytes.replace(root_at(), 32, std::string(32, '\0'));
  make_from(bytes, params_);
  EXPECT_FALSE(drive().volume_label());
}

TEST_F(FatVolumeTest, AFullRootIsAccessDeniedAndASubdirectoryGrows) {
  make();
  for (int i = 0; i < 15; ++i) write_file({"F" + std::to_string(i)}, "x");
  ASSERT_EQ(drive().make_directory({"SUB"}), DosError::none);
  EXPECT_EQ(drive().create({"ONEMORE"}, 0).error, DosError::access_denied);
  EXPECT_EQ(drive().make_directory({"DIR2"}), DosError::access_denied);
  // 16 slots per cluster: "." and ".." and 40 files take three clusters.
  for (int i = 0; i < 40; ++i) write_file({"SUB", "G" + std::to_string(i)}, "y");
  EXPECT_EQ(names({"SUB"}).size(), 40u);
  EXPECT_EQ(read_all({"SUB", "G39"}), "y");
  expect_clean();
}

TEST_F(FatVolumeTest, AFullDiskGivesAShortWriteAndNoError) {
  make();
  const auto free = drive().disk_free().value;
  const std::size_t room = std::size_t{free.free_clusters} * 512;
  auto file = drive().create({"HUGE"}, 0);
  const std::vector<std::uint8_t> data(room + 700, 'h');
  auto written = file.value->write_at(0, data);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value, room);
  EXPECT_EQ(drive().disk_free().value.free_clusters, 0);
  EXPECT_EQ(file.value->write_at(static_cast<std::uint32_t>(room), data).value, 0u);
  EXPECT_EQ(file.value->size().value, room);
  file.value.reset();
  expect_clean();
  ASSERT_EQ(drive().remove({"HUGE"}), DosError::none);
  EXPECT_EQ(drive().disk_free().value.free_clusters, free.free_clusters);
}

TEST_F(FatVolumeTest, RenameMovesAndReplaceTakesTheTargetsPlaceInOneStep) {
  make();
  ASSERT_EQ(drive().make_directory({"A"}), DosError::none);
  ASSERT_EQ(drive().make_directory({"A", "INNER"}), DosError::none);
  ASSERT_EQ(drive().make_directory({"B"}), DosError::none);
  write_file({"A", "INNER", "F.TXT"}, "deep");
  write_file({"OLD.INI"}, std::string(1500, 'o'));
  write_file({"NEW.TMP"}, "new contents");
  const auto free = drive().disk_free().value.free_clusters;
  EXPECT_EQ(drive().rename({"A"}, {"A", "INNER", "A"}), DosError::access_denied);  // into itself
  EXPECT_EQ(drive().rename({"NEW.TMP"}, {"OLD.INI"}), DosError::access_denied);    // the target exists
  ASSERT_EQ(drive().rename({"A", "INNER"}, {"B", "MOVED"}), DosError::none);
  EXPECT_EQ(read_all({"B", "MOVED", "F.TXT"}), "deep");
  ASSERT_EQ(drive().replace({"NEW.TMP"}, {"OLD.INI"}), DosError::none);
  EXPECT_EQ(read_all({"OLD.INI"}), "new contents");
  EXPECT_EQ(drive().stat({"NEW.TMP"}).error, DosError::file_not_found);
  EXPECT_EQ(drive().disk_free().value.free_clusters, free + 3);  // the old file's 1500 bytes
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "OLD.INI"}));
  ASSERT_EQ(drive().set_attributes({"OLD.INI"}, dos_attribute::read_only), DosError::none);
  write_file({"X.TMP"}, "x");
  EXPECT_EQ(drive().replace({"X.TMP"}, {"OLD.INI"}), DosError::access_denied);
  EXPECT_EQ(drive().open({"OLD.INI"}, OpenAccess::write).error, DosError::access_denied);
  EXPECT_EQ(drive().remove({"OLD.INI"}), DosError::access_denied);
  EXPECT_EQ(drive().create({"OLD.INI"}, 0).error, DosError::access_denied);
  expect_clean();  // ".." of the moved directory names its new parent
}

TEST_F(FatVolumeTest, ADirectoryIsRemovedOnlyWhenEmpty) {
  make();
  ASSERT_EQ(drive().make_directory({"D"}), DosError::none);
  write_file({"D", "F"}, "f");
  EXPECT_EQ(drive().remove_directory({"D"}), DosError::access_denied);
  ASSERT_EQ(drive().remove({"D", "F"}), DosError::none);
  ASSERT_EQ(drive().remove_directory({"D"}), DosError::none);
  EXPECT_EQ(drive().stat({"D"}).error, DosError::file_not_found);
  EXPECT_EQ(drive().list({"D"}).error, DosError::path_not_found);
  expect_clean();
}

TEST_F(FatVolumeTest, AnOpenFileSeesWhatAnotherOpenWrote) {
  make();
  write_file({"SHARED"}, "one");
  auto reader = drive().open({"SHARED"}, OpenAccess::read);
  auto writer = drive().open({"SHARED"}, OpenAccess::read_write);
  ASSERT_TRUE(writer.value->write_at(3, bytes_of(" two")).ok());
  EXPECT_EQ(reader.value->size().value, 7u);
  EXPECT_EQ(drive().stat({"SHARED"}).value.size, 7u);
  ASSERT_EQ(writer.value->resize(2), DosError::none);
  EXPECT_EQ(read_all({"SHARED"}), "on");
}

// An open file's entry and FAT reach the volume at its close (or a commit point); until then
// the drive answers for it from the open file.
TEST_F(FatVolumeTest, AnOpenFilesSizeIsSeenBeforeItsEntryIsStoredAtClose) {
  make();
  auto file = drive().create({"OPEN.DAT"}, 0);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(file.value->write_at(0, bytes_of(std::string(1500, 'x'))).value, 1500u);
  EXPECT_EQ(drive().stat({"OPEN.DAT"}).value.size, 1500u);
  auto listed = drive().list({});
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0].size, 1500u);
  const auto stored_size = [&] {
    const std::string bytes = raw();
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<std::uint8_t>(bytes[root_at() + 0x1C + i]);
    return size;
  };
  EXPECT_EQ(stored_size(), 0u);  // as create stored it
  ASSERT_EQ(file.value->close(), DosError::none);
  EXPECT_EQ(stored_size(), 1500u);
  file.value.reset();
  EXPECT_EQ(read_all({"OPEN.DAT"}), std::string(1500, 'x'));
  expect_clean();
}

// Another file's close writes the FAT sectors the open file's clusters share with it: the
// volume is consistent again once the drive stores what it keeps pending.
TEST_F(FatVolumeTest, StoringWhatIsPendingMakesTheVolumeConsistentWithAFileOpen) {
  make();
  auto open = drive().create({"OPEN.DAT"}, 0);
  ASSERT_EQ(open.value->write_at(0, bytes_of(std::string(3000, 'o'))).value, 3000u);
  write_file({"OTHER.DAT"}, "other");
  EXPECT_FALSE(check_fat_volume(*image_).clean());
  ASSERT_EQ(drive().store_pending(), DosError::none);
  const auto report = check_fat_volume(*image_);
  EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems[0]);
  // The file goes on where it was, and a forgotten volume is read back with it.
  drive().forget();
  ASSERT_EQ(open.value->write_at(3000, bytes_of("more")).value, 4u);
  open.value.reset();
  EXPECT_EQ(read_all({"OPEN.DAT"}), std::string(3000, 'o') + "more");
  expect_clean();
}

// The volume without a file system, and volumes spoilt in one way each: the operation gets its
// error and nothing of the volume changes.
struct DamageRow {
  const char* name;
  // Spoils the volume bytes; the fixture's offsets help.
  std::function<void(std::string&, const FatVolumeTest&)> spoil;
  std::function<DosError(FatDrive&)> operation;
  DosError expected;
  const char* check_finds;  // a part of a line check_fat_volume reports
};

// FAT12 entries of the tiny volume: cluster n's 12 bits in both copies.
void set_fat12(std::string& bytes, std::size_t fat0, std::size_t fat1, std::uint32_t cluster,
               std::uint16_t v) {
  for (std::size_t fat : {fat0, fat1}) {
    const std::size_t at = fat + cluster * 3 / 2;
    auto lo = static_cast<std::uint8_t>(bytes[at]);
    auto hi = static_cast<std::uint8_t>(bytes[at + 1]);
    if (cluster & 1) {
      lo = static_cast<std::uint8_t>((lo & 0x0F) | (v << 4 & 0xF0));
      hi = static_cast<std::uint8_t>(v >> 4);
    } else {
      lo = static_cast<std::uint8_t>(v);
      hi = static_cast<std::uint8_t>((hi & 0xF0) | (v >> 8 & 0x0F));
    }
    bytes[at] = static_cast<char>(lo);
    bytes[at + 1] = static_cast<char>(hi);
  }
}

DosError read_file_op(FatDrive& d, const DosPath& path) {
  auto file = d.open(path, OpenAccess::read);
  if (!file.ok()) return file.error;
  std::vector<std::uint8_t> out(8192);
  return file.value->read_at(0, out).error;
}
DosError append_op(FatDrive& d, const DosPath& path) {
  auto file = d.open(path, OpenAccess::read_write);
  if (!file.ok()) return file.error;
  const std::vector<std::uint8_t> more(3000, 'm');
  return file.value->write_at(file.value->size().value, more).error;
}

class DamagedVolumes : public FatVolumeTest, public testing::WithParamInterface<DamageRow> {
 protected:
  // The healthy volume: FILE.DAT of 3 clusters (2, 3, 4) and directory DIR (cluster 5).
  void SetUp() override {
    make();
    write_file({"FILE.DAT"}, std::string(1200, 'f'));
    ASSERT_EQ(drive().make_directory({"DIR"}), DosError::none);
    drive_.reset();
  }
};

TEST_P(DamagedVolumes, FailTheirOwnOperationAndChangeNothing) {
  const auto& row = GetParam();
  std::string bytes = raw();
  row.spoil(bytes, *this);
  make_from(bytes, params_);
  EXPECT_EQ(row.operation(drive()), row.expected);
  drive_.reset();
  EXPECT_EQ(raw(), bytes);
  const auto report = check_fat_volume(*image_);
  std::string all;
  for (const auto& p : report.problems) all += p + "\n";
  EXPECT_NE(all.find(row.check_finds), std::string::npos) << all;
}

const DamageRow kDamageRows[] = {
    {"ChainLoops",
     [](std::string& b, const FatVolumeTest& t) { set_fat12(b, t.fat_at(0), t.fat_at(1), 4, 2); },
     [](FatDrive& d) { return read_file_op(d, {"FILE.DAT"}); }, DosError::general_failure, "loops"},
    {"LoopedChainIsNotFreed",
     [](std::string& b, const FatVolumeTest& t) { set_fat12(b, t.fat_at(0), t.fat_at(1), 4, 3); },
     [](FatDrive& d) { return d.remove({"FILE.DAT"}); }, DosError::general_failure, "loops"},
    {"LoopedChainIsNotExtended",
     [](std::string& b, const FatVolumeTest& t) { set_fat12(b, t.fat_at(0), t.fat_at(1), 4, 3); },
     [](FatDrive& d) { return append_op(d, {"FILE.DAT"}); }, DosError::general_failure, "loops"},
    {"ChainLeavesTheVolume",
     [](std::string& b, const FatVolumeTest& t) { set_fat12(b, t.fat_at(0), t.fat_at(1), 3, 0xFF0); },
     [](FatDrive& d) { return read_file_op(d, {"FILE.DAT"}); }, DosError::general_failure,
     "outside the volume"},
    {"ChainReachesAFreeCluster",
     [](std::string& b, const FatVolumeTest& t) { set_fat12(b, t.fat_at(0), t.fat_at(1), 3, 0); },
     [](FatDrive& d) { return d.create({"FILE.DAT"}, 0).error; }, DosError::general_failure, "free cluster"},
    {"FirstClusterOutOfRange",
     [](std::string& b, const FatVolumeTest& t) {
       b[t.root_at() + 26] = static_cast<char>(0xA0);
       b[t.root_at() + 27] = 0x0F;
     },
     [](FatDrive& d) { return read_file_op(d, {"FILE.DAT"}); }, DosError::general_failure, "out of range"},
    {"SizeBeyondTheChain",
     [](std::string& b, const FatVolumeTest& t) { b[t.root_at() + 29] = 0x20; },  // 8192 + 176 bytes
     [](FatDrive& d) { return read_file_op(d, {"FILE.DAT"}); }, DosError::general_failure, "disagrees"},
    {"DirectoryContainsItself",
     [](std::string& b, const FatVolumeTest& t) {
       // DIR's third slot is a directory entry "DIR" at DIR's own cluster.
       std::string self = b.substr(t.root_at() + 32, 32);
       b.replace(t.cluster_at(5) + 64, 32, self);
     },
     [](FatDrive& d) {
       return d.list({"DIR", "DIR", "DIR"}).error;
     },
     DosError::general_failure, "contains itself"},
    {"FatCopiesDisagree", [](std::string& b, const FatVolumeTest& t) { b[t.fat_at(1) + 20] = 0x77; },
     [](FatDrive& d) { return read_file_op(d, {"FILE.DAT"}); }, DosError::none, "differs from the first"},
    {"NoFileSystem", [](std::string& b, const FatVolumeTest&) { b.replace(0, 512, std::string(512, '\0')); },
     [](FatDrive& d) { return d.list({}).error; }, DosError::unknown_media, "no valid FAT"},
};

INSTANTIATE_TEST_SUITE_P(Rows, DamagedVolumes, testing::ValuesIn(kDamageRows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(FatVolumeTest, CheckFindsLostAndCrossLinkedClusters) {
  make();
  write_file({"A"}, std::string(600, 'a'));  // clusters 2, 3
  write_file({"B"}, std::string(600, 'b'));  // clusters 4, 5
  drive_.reset();
  std::string bytes = raw();
  set_fat12(bytes, fat_at(0), fat_at(1), 4, 3);  // B runs into A: cluster 5 is lost
  make_from(bytes, params_);
  drive_.reset();
  const auto report = check_fat_volume(*image_);
  EXPECT_EQ(report.cross_linked, 1u);
  EXPECT_EQ(report.lost_clusters, 1u);
  EXPECT_FALSE(report.clean());
  EXPECT_EQ(report.files, 2u);
}

}  // namespace
}  // namespace platform
