// Disk access, the copy and verify engine and the progress screen, on a whole test machine
// whose drives are disk images.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "diskdup/console.hpp"
#include "diskdup/copy_engine.hpp"
#include "diskdup/disk_access.hpp"
#include "diskdup/disk_image_fixture.hpp"
#include "diskdup/program.hpp"
#include "diskdup/progress.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "platform/sjis.hpp"
#include "support/test_machine.hpp"

namespace diskdup {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::TestMachine;
using testing_images::floppy_image;
using testing_images::FloppyFormat;

std::string sjis(std::string_view utf8) { return *platform::sjis::from_utf8(utf8); }

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

struct Call {
  TransferOp op;
  int drive;
  std::uint32_t first;
  std::uint32_t count;
  bool operator==(const Call&) const = default;
};

// The machine's sector services, with every call written down.
class RecordingSectors final : public SectorDevice {
 public:
  explicit RecordingSectors(platform::Machine& machine) : inner_(machine) {}
  std::optional<platform::DiskError> transfer(TransferOp op, int drive, std::uint32_t first,
                                              std::uint32_t count, std::span<std::uint8_t> buffer) override {
    calls.push_back({op, drive, first, count});
    return inner_.transfer(op, drive, first, count, buffer);
  }
  std::vector<Call> calls;

 private:
  DosSectors inner_;
};

// A: and B: are image drives; the images live outside the machine's own directory.
class Engine : public testing::Test {
 protected:
  void start(const std::string& drives_toml, const std::string& keys, const std::string& top = "") {
    test_support::TestMachineOptions o;
    o.keys = keys;
    o.default_drives = false;
    o.profile_toml = top + drives_toml;
    // The machine before goes first: it holds the images' locks while it is there.
    disks_.reset();
    progress_.reset();
    console_.reset();
    sectors_.reset();
    machine_.reset();
    machine_ = std::make_unique<TestMachine>(o);
    sectors_ = std::make_unique<RecordingSectors>(machine_->machine());
    console_ = std::make_unique<Console>(machine_->machine());
    progress_ = std::make_unique<Progress>(*console_, options_);
    disks_ = std::make_unique<DiskAccess>(machine_->machine(), *console_, *progress_, options_, *sectors_);
  }
  std::string two_drives(const std::string& a_extra = "", const std::string& b_extra = "") {
    return "[drive.A]\nkind = \"floppy\"\nimage = \"" + (images_ / "src.hdm").string() + "\"\n" + a_extra +
           "[drive.B]\nkind = \"floppy\"\nimage = \"" + (images_ / "dst.hdm").string() + "\"\n" + b_extra;
  }
  void write_images(const FloppyFormat& source, const FloppyFormat& destination,
                    std::uint8_t destination_seed = 99) {
    images_.write("src.hdm", floppy_image(source, 1));
    images_.write("dst.hdm", floppy_image(destination, destination_seed));
  }
  RunResult run_once() {
    disks_->alloc_buffer();
    CopyEngine engine(*console_, *progress_, *disks_, options_);
    return engine.copy_disk();
  }
  std::string console() { return machine_->take_console(); }

  TempDir images_;
  Options options_{1, 2, true, true, true, false};
  std::unique_ptr<TestMachine> machine_;
  std::unique_ptr<RecordingSectors> sectors_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<Progress> progress_;
  std::unique_ptr<DiskAccess> disks_;
};

TEST_F(Engine, FormatsAreComparedFieldByFieldButNotByMediaByte) {
  struct Row {
    const char* name;
    FloppyFormat destination;
    int dos_version;
    bool same;
  };
  FloppyFormat other_root = testing_images::k2hd;
  other_root.root_entries = 224;
  FloppyFormat other_fat = testing_images::k2hd;
  other_fat.sectors_per_fat = 3;
  other_fat.total_sectors = 1233;  // the same first data sector and clusters, only the FAT differs
  FloppyFormat other_media = testing_images::k2hd;
  other_media.media = 0xF0;
  const Row rows[] = {
      {"same", testing_images::k2hd, 500, true}, {"root_entries", other_root, 500, false},
      {"fat_size_dos5", other_fat, 500, false},  {"fat_size_dos33", other_fat, 330, false},
      {"media_byte", other_media, 500, true},    {"other_disk", testing_images::k144, 330, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_images(testing_images::k2hd, row.destination);
    start(two_drives(), "", "dos_version = " + std::to_string(row.dos_version) + "\n");
    EXPECT_EQ(disks_->check_media(), row.same);
    EXPECT_EQ(disks_->paragraphs_per_sector(), 64);
    EXPECT_EQ(disks_->total_sectors(), 1232u);
  }
  write_images(testing_images::k144, testing_images::k144);
  start(two_drives(), "");
  EXPECT_TRUE(disks_->check_media());
  EXPECT_EQ(disks_->paragraphs_per_sector(), 32);
  EXPECT_EQ(disks_->total_sectors(), 2880u);
}

TEST_F(Engine, AFailingSectorIsFoundOneByOneAndRetriedWithTheRestOfTheRange) {
  write_images(testing_images::k2hd, testing_images::k2hd);
  start(two_drives("bad_sectors = [4]\n"), "xri");
  options_.no_key = false;
  disks_->alloc_buffer();
  ASSERT_TRUE(disks_->check_media());
  console();
  const auto segment = disks_->buffer_segment();
  EXPECT_EQ(disks_->read_sectors(0, segment, 8, 0), TransferOutcome::done);
  using Op = TransferOp;
  const std::vector<Call> expected = {
      {Op::read, 0, 0, 8}, {Op::read, 0, 0, 1}, {Op::read, 0, 1, 1}, {Op::read, 0, 2, 1},
      {Op::read, 0, 3, 1}, {Op::read, 0, 4, 1},  // x rings the bell, r retries 4..7 at once
      {Op::read, 0, 4, 4}, {Op::read, 0, 4, 1},  // i goes on
      {Op::read, 0, 5, 1}, {Op::read, 0, 6, 1}, {Op::read, 0, 7, 1},
  };
  EXPECT_EQ(sectors_->calls, expected);
  const std::string shown = console();
  EXPECT_TRUE(contains(shown, sjis("[ドライブ A: セクタ 4 読込み中] データエラーです.\r\n"))) << shown;
  EXPECT_TRUE(contains(shown, "\x07")) << "x rings the bell";
  EXPECT_TRUE(contains(shown, sjis("r ... 再試行します\r\n\r\n")));
  EXPECT_TRUE(contains(shown, sjis("i ... 強行します\r\n\r\n")));
  // The sectors around the ignored one hold the source's bytes.
  const auto buffer = disks_->sectors_at(segment, 8);
  EXPECT_EQ(buffer[5 * 1024 + 3], testing_images::pattern(5, 3, 1));
}

TEST_F(Engine, StopAtAnErrorPromptStopsTheTransfer) {
  write_images(testing_images::k2hd, testing_images::k2hd);
  start(two_drives("", "read_only = true\n"), "a");
  options_.no_key = false;
  disks_->alloc_buffer();
  ASSERT_TRUE(disks_->check_media());
  EXPECT_EQ(disks_->write_sectors(1, disks_->buffer_segment(), 2, 0), TransferOutcome::stopped);
  EXPECT_TRUE(contains(console(), sjis("[ドライブ B: セクタ 0 書込み中] 書込み禁止です.\r\n")));
}

struct PhaseCase {
  const char* name;
  FloppyFormat format;
  bool copy;
  bool verify;
};

void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class EnginePhases : public Engine, public testing::WithParamInterface<PhaseCase> {};

// Every sector is read, written and read back exactly once, in order, in calls of at most
// 32768 bytes, the last pass taking only what remains; copy-only never reads the destination
// and verify-only never writes it.
TEST_P(EnginePhases, PhasesCoverTheDiskInLimitedCalls) {
  const PhaseCase& c = GetParam();
  write_images(c.format, c.format, c.copy ? 99 : 1);
  const std::string destination_before = floppy_image(c.format, c.copy ? 99 : 1);
  start(two_drives(), "");
  options_.copy = c.copy;
  options_.verify = c.verify;
  ASSERT_EQ(run_once(), RunResult::finished);

  const std::uint32_t limit = 32768 / c.format.bytes_per_sector;
  struct Coverage {
    std::uint32_t next = 0;
    std::uint32_t calls = 0;
  };
  Coverage source_read, destination_write, destination_read;
  for (const auto& call : sectors_->calls) {
    EXPECT_LE(call.count, limit);
    Coverage& cover = call.op == TransferOp::write ? destination_write
                      : call.drive == 0            ? source_read
                                                   : destination_read;
    EXPECT_EQ(call.first, cover.next) << "in order, nothing skipped or repeated";
    cover.next = call.first + call.count;
    ++cover.calls;
  }
  const std::uint32_t total = c.format.total_sectors;
  EXPECT_EQ(source_read.next, total);
  EXPECT_EQ(destination_write.next, c.copy ? total : 0u);
  EXPECT_EQ(destination_read.next, c.verify ? total : 0u);
  // The buffer splits in two with verification, so the same disk needs more passes.
  const std::uint32_t pass_sectors =
      (c.verify ? disks_->buffer_paragraphs() / 2 : disks_->buffer_paragraphs()) * 16u /
      c.format.bytes_per_sector;
  const std::uint32_t passes = (total + pass_sectors - 1) / pass_sectors;
  const std::uint32_t calls_per_pass = (pass_sectors + limit - 1) / limit;
  EXPECT_GE(source_read.calls, passes);
  EXPECT_LE(source_read.calls, passes * calls_per_pass);
  EXPECT_EQ(sectors_->calls.front().count, limit);
  const std::uint32_t last_pass = total - (passes - 1) * pass_sectors;
  EXPECT_EQ(sectors_->calls.back().first + sectors_->calls.back().count, total);
  EXPECT_LE(sectors_->calls.back().count, std::min(limit, last_pass));

  machine_->machine().files().commit_images();  // the program's end, which commits the writes
  const std::string destination = read_file(images_ / "dst.hdm");
  if (c.copy)
    EXPECT_EQ(destination, read_file(images_ / "src.hdm"));
  else
    EXPECT_EQ(destination, destination_before);
  const std::string shown = console();
  EXPECT_TRUE(contains(shown, sjis(c.copy ? "コピーを終了しました" : "照合を終了しました")));
  const std::string bytes = std::to_string(static_cast<long>(total) * c.format.bytes_per_sector);
  EXPECT_TRUE(contains(shown, "\x1b[m\r\x1b[65C" + std::string(7 - bytes.size(), ' ') + bytes))
      << "the bytes done";
}

INSTANTIATE_TEST_SUITE_P(Cases, EnginePhases,
                         testing::Values(PhaseCase{"copy_verify_1024", testing_images::k2hd, true, true},
                                         PhaseCase{"copy_only_1024", testing_images::k2hd, true, false},
                                         PhaseCase{"verify_only_1024", testing_images::k2hd, false, true},
                                         PhaseCase{"copy_verify_512", testing_images::k144, true, true}),
                         [](const testing::TestParamInfo<PhaseCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(Engine, MismatchNextGoesOnAndDumpListsTheBytesThenStops) {
  images_.write("src.hdm", floppy_image(testing_images::k2hd, 1));
  std::string copy = floppy_image(testing_images::k2hd, 1);
  copy[3 * 1024 + 0x10] ^= 0x01;
  copy[7 * 1024 + 0x2A] = '\x00';
  copy[7 * 1024 + 0x3FF] = '\xFF';
  images_.write("dst.hdm", copy);
  start(two_drives(), "xnd");
  options_.copy = false;
  options_.no_key = false;
  EXPECT_EQ(run_once(), RunResult::mismatch);
  const std::string shown = console();
  EXPECT_TRUE(contains(shown, sjis("セクタ 3 の内容が違います\r\n")));
  EXPECT_TRUE(contains(shown, sjis("n ... 次に進みます\r\n\r\n")));
  EXPECT_TRUE(contains(shown, sjis("セクタ 7 の内容が違います\r\n")));
  char line[64];
  std::snprintf(line, sizeof line, "%04X:%02X - %02X\r\n%04X:%02X - %02X\r\n", 0x2A,
                testing_images::pattern(7, 0x2A, 1), 0x00, 0x3FF, testing_images::pattern(7, 0x3FF, 1), 0xFF);
  EXPECT_TRUE(contains(shown, sjis("d ... 内容を表示します\x1b[J\r\n") + line)) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '-'), 2) << "one line per differing byte of sector 7 only";
}

TEST_F(Engine, NoKeyFlagStopsAtTheFirstErrorWithoutAsking) {
  write_images(testing_images::k2hd, testing_images::k2hd);
  start(two_drives("bad_sectors = [600]\n"), "");
  EXPECT_EQ(run_once(), RunResult::transfer_error);
  EXPECT_TRUE(contains(console(),
                       sjis("[ドライブ A: セクタ 600 読込み中] データエラーです.\r\n中止します\x1b[J\r\n")));
}

TEST_F(Engine, DifferentFormatsEndTheRunBeforeAnyTransfer) {
  write_images(testing_images::k2hd, testing_images::k144);
  start(two_drives(), "");
  EXPECT_EQ(run_once(), RunResult::formats_differ);
  EXPECT_TRUE(sectors_->calls.empty());
  EXPECT_TRUE(contains(console(), sjis("ディスケットの種類が違います\r\n")));
}

TEST_F(Engine, ProgressBarAndLegend) {
  EXPECT_EQ(bar_cells(616, 1232), 25);
  EXPECT_EQ(bar_cells(1232, 1232), 50);
  EXPECT_EQ(bar_cells(24, 1232), 0);  // 1 %: less than one cell
  EXPECT_EQ(bar_cells(25, 1232), 1);  // 2 %

  write_images(testing_images::k2hd, testing_images::k2hd);
  start(two_drives(), "");
  struct Row {
    bool copy, verify;
    const char* legend;
  };
  const Row rows[] = {
      {true, true,
       "\x1b[7;32m \x1b[m:送り側読込み \x1b[7;33m \x1b[m:受け側書込み \x1b[7;34m \x1b[m:受け側読込み "
       "\x1b[7;36m \x1b[m:照合"},
      {false, true, "\x1b[7;32m \x1b[m:送り側読込み \x1b[7;34m \x1b[m:受け側読込み \x1b[7;36m \x1b[m:照合"},
      {true, false, "\x1b[7;32m \x1b[m:送り側読込み \x1b[7;33m \x1b[m:受け側書込み "},
  };
  for (const auto& row : rows) {
    options_.copy = row.copy;
    options_.verify = row.verify;
    console();
    progress_->draw_progress_screen(1232, 1024);
    // Built piece by piece: GCC 12 takes the one long sum, inlined, for an overlapping copy
    // (a false -Wrestrict).
    std::string expected = "\x1b[>5h" + sjis(row.legend);
    expected += "\r\n\r\n\x1b[m";
    expected += sjis("0 %                     50 %                   100 %     総容量   処理済");
    expected += "\r\n\x1b[7;37m";
    expected += std::string(50, ' ');
    expected += "\x1b[m\r\x1b[56C1261568";
    EXPECT_EQ(console(), expected);
  }
  console();
  progress_->advance_bar(Phase::destination_write, 616);
  EXPECT_EQ(console(), "\r\x1b[7;33m" + std::string(25, ' '));
  progress_->advance_bar(Phase::destination_write, 630);  // still 25 cells
  EXPECT_EQ(console(), "");
  progress_->advance_bar(Phase::destination_write, 1232);
  EXPECT_EQ(console(), "\r\x1b[7;33m\x1b[25C" + std::string(25, ' '));
  progress_->advance_bar(Phase::destination_write, 1232);  // the bar is full
  EXPECT_EQ(console(), "");
  // Each phase counts its own cells: the source's bar starts from the first cell.
  progress_->advance_bar(Phase::source_read, 616);
  EXPECT_EQ(console(), "\r\x1b[7;32m" + std::string(25, ' '));
}

TEST_F(Engine, ErrorTextsAboveTwelveShareTheLastOne) {
  EXPECT_EQ(error_text(4), Msg::error_data);
  EXPECT_EQ(error_text(12), Msg::error_general_failure);
  EXPECT_EQ(error_text(13), Msg::error_general_failure);
  EXPECT_EQ(error_text(255), Msg::error_general_failure);
}

// The whole program in this process, for the start-up limits.
TEST_F(Engine, BufferNeedsEightKilobytes) {
  for (std::uint16_t left : {std::uint16_t{0x1FF}, std::uint16_t{0x200}}) {
    SCOPED_TRACE(left);
    write_images(testing_images::k2hd, testing_images::k2hd);
    start(two_drives(), "");
    auto& memory = machine_->machine().memory();
    ASSERT_TRUE(memory.allocate(static_cast<std::uint16_t>(memory.largest_free() - left)).segment);
    const int status = test_support::ending_status([&] {
      Program(machine_->machine()).run({"A:", "B:", "/P"});
    });
    const std::string shown = console();
    if (left < kMinBufferParagraphs) {
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(contains(shown, sjis("メモリが足りません\r\n"))) << shown;
    } else {
      EXPECT_EQ(status, 0);
      machine_->machine().files().commit_images();
      EXPECT_EQ(read_file(images_ / "dst.hdm"), read_file(images_ / "src.hdm"));
    }
  }
}

}  // namespace
}  // namespace diskdup
