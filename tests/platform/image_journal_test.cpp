// The journal of image writes: kept aside until a commit, visible to reads, applied once at
// the commit, replayed or discarded at the next open; and the image lock.
#include "platform/image_journal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/image_disk.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

using test_support::read_file;
using test_support::TempDir;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

std::unique_ptr<HostFile> open_host(const std::filesystem::path& file) {
  auto opening = HostFile::open(file);
  EXPECT_TRUE(opening.file) << opening.refusal;
  return std::move(opening.file);
}

std::string read_all_of(const HostFile& host, std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  const auto got = host.read(0, out);
  EXPECT_TRUE(got);
  out.resize(got.value_or(0));
  return text_of(out);
}

// A journal written by hand, as the format in image_journal.hpp lays it out.
struct Record {
  std::uint64_t offset;
  std::string bytes;
};
std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}
std::string records_of(const std::vector<Record>& records) {
  std::string out(kJournalMagic.begin(), kJournalMagic.end());
  for (const auto& r : records)
    out += static_cast<char>(kWriteRecord) + le(r.offset, 8) + le(r.bytes.size(), 4) + r.bytes;
  return out;
}
std::string commit_record_of(const std::string& before) {
  JournalChecksum sum;
  sum.add(bytes_of(before));
  return static_cast<char>(kCommitRecord) + le(before.size(), 8) + le(sum.value(), 8);
}
std::string complete_journal(const std::vector<Record>& records) {
  const std::string body = records_of(records);
  return body + commit_record_of(body);
}

const std::string kImage(4096, '.');
const std::vector<Record> kRecords = {{100, "first"}, {2000, std::string(700, 'B')}, {103, "SECOND"}};

std::string with_records(std::string image, const std::vector<Record>& records) {
  for (const auto& r : records) image.replace(r.offset, r.bytes.size(), r.bytes);
  return image;
}

TEST(ImageJournal, WritesAreKeptAsideAndVisibleUntilTheCommitAppliesThem) {
  TempDir dir;
  const auto image = dir.write("disk.img", kImage);
  const auto journal = journal_path_for(image);
  EXPECT_EQ(journal, dir / ".disk.img.journal");
  auto host = open_host(image);
  for (const auto& r : kRecords) ASSERT_TRUE(host->write(r.offset, bytes_of(r.bytes)));
  const std::string expected = with_records(kImage, kRecords);
  EXPECT_EQ(read_all_of(*host, kImage.size()), expected);
  EXPECT_EQ(read_file(image), kImage);  // nothing reached the image
  EXPECT_TRUE(std::filesystem::exists(journal));
  EXPECT_FALSE(host->commit());
  EXPECT_EQ(read_file(image), expected);
  EXPECT_FALSE(std::filesystem::exists(journal));
  // The next writes start a journal of their own.
  ASSERT_TRUE(host->write(0, bytes_of("again")));
  EXPECT_EQ(read_file(image), expected);
  host.reset();  // letting go of the file commits
  EXPECT_EQ(read_file(image), with_records(expected, {{0, "again"}}));
  EXPECT_FALSE(std::filesystem::exists(journal));
}

// Overlapping writes of every shape (inside, across, over several earlier ones, past the
// file's end) against a model of the bytes; reads at random places must agree with it, before
// and after the commit.
TEST(ImageJournal, OverlappingWritesReadAsTheLastOneWritten) {
  constexpr unsigned kSeed = 17;
  std::mt19937 random(kSeed);
  TempDir dir;
  const auto image = dir.write("disk.img", kImage);
  std::string model = kImage;
  auto host = open_host(image);
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("seed " + std::to_string(kSeed) + " step " + std::to_string(step));
    const std::size_t at = random() % (kImage.size() + 200);
    const std::size_t length = 1 + random() % 300;
    const std::string piece(length, static_cast<char>('a' + step % 26));
    // Two pieces as one write, as a .d88 writes a sector with its record header.
    const auto all = bytes_of(piece);
    const std::span<const std::uint8_t> pieces[] = {std::span(all).first(length / 2),
                                                    std::span(all).subspan(length / 2)};
    ASSERT_TRUE(host->write_pieces(at, pieces));
    if (model.size() < at + length) model.resize(at + length, '\0');
    model.replace(at, length, piece);
    const std::size_t from = random() % model.size();
    const std::size_t count = 1 + random() % 600;
    std::vector<std::uint8_t> out(count);
    const auto got = host->read(from, out);
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, std::min(count, model.size() - from));
    ASSERT_EQ(text_of(std::span(out).first(*got)), model.substr(from, *got));
  }
  EXPECT_EQ(host->size_bytes(), model.size());
  EXPECT_EQ(read_file(image), kImage);
  ASSERT_FALSE(host->commit());
  EXPECT_EQ(read_file(image), model);
  EXPECT_EQ(read_all_of(*host, model.size() + 10), model);
}

TEST(ImageJournal, ACompleteJournalIsReplayedAtTheOpenAndAgainChangesNothing) {
  TempDir dir;
  const auto image = dir.write("disk.img", kImage);
  const auto journal = journal_path_for(image);
  const std::string expected = with_records(kImage, kRecords);
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open == 0 ? "replayed" : "replayed again over its own result");
    dir.write(".disk.img.journal", complete_journal(kRecords));
    auto host = open_host(image);
    EXPECT_EQ(read_file(image), expected);
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(read_all_of(*host, kImage.size()), expected);
  }
}

struct CutRow {
  const char* name;
  std::string journal;
};
void PrintTo(const CutRow& row, std::ostream* os) { *os << row.name; }

// Every way a journal can be left incomplete: cut at each record boundary and inside each
// record, or with a byte that did not reach the disk as written.
std::vector<CutRow> cut_rows() {
  const std::string whole = complete_journal(kRecords);
  const std::size_t magic = kJournalMagic.size();
  const std::size_t first_end = magic + kWriteRecordHeaderBytes + kRecords[0].bytes.size();
  const std::size_t second_end = first_end + kWriteRecordHeaderBytes + kRecords[1].bytes.size();
  const std::size_t commit_at = whole.size() - kCommitRecordBytes;
  std::vector<CutRow> rows = {
      {"Empty", ""},
      {"InTheMagic", whole.substr(0, 5)},
      {"AfterTheMagic", whole.substr(0, magic)},
      {"InTheFirstHeader", whole.substr(0, magic + 6)},
      {"AfterTheFirstHeader", whole.substr(0, magic + kWriteRecordHeaderBytes)},
      {"InTheFirstData", whole.substr(0, first_end - 2)},
      {"AfterTheFirstRecord", whole.substr(0, first_end)},
      {"InTheSecondData", whole.substr(0, second_end - 300)},
      {"AfterTheSecondRecord", whole.substr(0, second_end)},
      {"BeforeTheCommitRecord", whole.substr(0, commit_at)},
      {"InTheCommitRecord", whole.substr(0, commit_at + 9)},
      {"OneByteShort", whole.substr(0, whole.size() - 1)},
  };
  auto flipped = [&](std::size_t at) {
    std::string j = whole;
    j[at] = static_cast<char>(j[at] ^ 0x40);
    return j;
  };
  rows.push_back({"ADataByteChanged", flipped(second_end - 10)});
  rows.push_back({"ALengthChanged", flipped(first_end + 9)});
  rows.push_back({"TheChecksumChanged", flipped(whole.size() - 3)});
  rows.push_back({"TheCommitPlaceChanged", flipped(commit_at + 1)});
  rows.push_back({"TheMagicChanged", flipped(2)});
  rows.push_back({"BytesAfterTheCommitRecord", whole + "x"});
  rows.push_back({"AnUnknownRecord", records_of({}) + "Z" + commit_record_of(records_of({}) + "Z")});
  return rows;
}

class IncompleteJournals : public testing::TestWithParam<CutRow> {};

TEST_P(IncompleteJournals, AreDiscardedAtTheOpenLeavingTheImageAsItWas) {
  TempDir dir;
  const auto image = dir.write("disk.img", kImage);
  dir.write(".disk.img.journal", GetParam().journal);
  auto host = open_host(image);
  EXPECT_EQ(read_file(image), kImage);
  EXPECT_FALSE(std::filesystem::exists(journal_path_for(image)));
  EXPECT_EQ(read_all_of(*host, kImage.size()), kImage);
}

INSTANTIATE_TEST_SUITE_P(Cuts, IncompleteJournals, testing::ValuesIn(cut_rows()),
                         [](const testing::TestParamInfo<CutRow>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The buffer of the newest writes, small here so that the rows fill it: each row's writes in
// order, and the journal file after them (the records that went out, in the format's layout).
constexpr std::size_t kSmallBuffer = 1024;

struct BufferRow {
  const char* name;
  std::vector<Record> writes;
  std::vector<Record> in_file;
};
void PrintTo(const BufferRow& row, std::ostream* os) { *os << row.name; }

std::string run(char c, std::size_t n) { return std::string(n, c); }

const BufferRow kBufferRows[] = {
    {"RewritesReplaceTheBytesInTheBuffer", {{0, run('a', 512)}, {0, run('b', 512)}, {100, run('c', 10)}}, {}},
    {"ARewriteOverTwoNeighboursTakesNoRoom",
     {{0, run('a', 300)}, {300, run('b', 300)}, {150, run('c', 300)}, {2000, run('d', 300)}},
     {}},
    {"NeighboursGoOutAsOneRecordWhenTheBufferIsFull",
     {{0, run('a', 400)}, {400, run('b', 400)}, {2000, run('c', 400)}},
     {{0, run('a', 400) + run('b', 400)}}},
    {"APartlyOverlappingWriteGoesOutOverTheOlder",
     {{0, run('a', 400)}, {200, run('b', 400)}, {3000, run('c', 300)}},
     {{0, run('a', 200) + run('b', 400)}}},
    {"RecordsGoOutInImageOrder",
     {{3000, run('a', 300)}, {0, run('b', 300)}, {1000, run('c', 300)}, {2000, run('d', 300)}},
     {{0, run('b', 300)}, {1000, run('c', 300)}, {3000, run('a', 300)}}},
    {"AWriteLongerThanTheBufferGoesOutAfterIt",
     {{0, run('a', 100)}, {500, run('b', 2000)}},
     {{0, run('a', 100)}, {500, run('b', 2000)}}},
    {"AWriteOverBytesInTheFileIsANewRecord",
     {{0, run('a', 600)}, {1000, run('b', 600)}, {300, run('c', 600)}},
     {{0, run('a', 600)}, {1000, run('b', 600)}}},
};

class JournalBuffer : public testing::TestWithParam<BufferRow> {};

TEST_P(JournalBuffer, HoldsTheNewestWritesVisibleToReadsAndSendsThemOutWhole) {
  TempDir dir;
  const auto image = dir.write("disk.img", kImage);
  UniqueFd fd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd);
  std::string model = kImage;
  {
    ImageJournal journal(image, fd.get(), kSmallBuffer);
    for (const auto& write : GetParam().writes) {
      const auto bytes = bytes_of(write.bytes);
      const std::span<const std::uint8_t> pieces[] = {bytes};
      ASSERT_TRUE(journal.append(write.offset, pieces));
      model.replace(write.offset, write.bytes.size(), write.bytes);
      // Reads see every write, whether it is in the buffer or in the file.
      std::vector<std::uint8_t> out(kImage.begin(), kImage.end());
      ASSERT_TRUE(journal.overlay(0, out));
      ASSERT_EQ(text_of(out), model);
    }
    EXPECT_EQ(read_file(journal_path_for(image)), records_of(GetParam().in_file));
    EXPECT_EQ(read_file(image), kImage);
    ASSERT_FALSE(journal.commit());
  }
  EXPECT_EQ(read_file(image), model);
  EXPECT_FALSE(std::filesystem::exists(journal_path_for(image)));
}

INSTANTIATE_TEST_SUITE_P(Rows, JournalBuffer, testing::ValuesIn(kBufferRows),
                         [](const testing::TestParamInfo<BufferRow>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Overlapping writes of every shape through a buffer that fills again and again, against a
// model of the bytes, and the commit of what the file and the buffer hold between them.
TEST(ImageJournal, WritesThroughAFillingBufferReadAsTheLastOneWritten) {
  constexpr unsigned kSeed = 23;
  std::mt19937 random(kSeed);
  TempDir dir;
  const auto image = dir.write("disk.img", kImage);
  UniqueFd fd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd);
  std::string model = kImage;
  {
    ImageJournal journal(image, fd.get(), kSmallBuffer);
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE("seed " + std::to_string(kSeed) + " step " + std::to_string(step));
      const std::size_t at = random() % kImage.size();
      const std::size_t length = 1 + random() % std::min<std::size_t>(kImage.size() - at, 1500);
      const std::string piece(length, static_cast<char>('a' + step % 26));
      const auto bytes = bytes_of(piece);
      const std::span<const std::uint8_t> pieces[] = {bytes};
      ASSERT_TRUE(journal.append(at, pieces));
      model.replace(at, length, piece);
      std::vector<std::uint8_t> out(kImage.begin(), kImage.end());
      ASSERT_TRUE(journal.overlay(0, out));
      ASSERT_EQ(text_of(out), model);
    }
    ASSERT_FALSE(journal.commit());
  }
  EXPECT_EQ(read_file(image), model);
}

// More records, and a record of more ranges, than one host call of the flush takes.
TEST(ImageJournal, TheBufferGoesOutWholeInAsManyHostCallsAsItNeeds) {
  // One byte each, every one a range of its own: the record's header and data fill two calls
  // and 600 vectors of a third, so that a later record's header meets a full call.
  constexpr std::size_t kNeighbours = 2647;
  constexpr std::size_t kSeparate = 500;  // one byte each, every one a record of its own
  constexpr std::size_t kSeparateAt = 3000;
  constexpr std::size_t kLongAt = kSeparateAt + 2 * kSeparate;
  const std::string image_bytes(8192, '.');
  TempDir dir;
  const auto image = dir.write("disk.img", image_bytes);
  UniqueFd fd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd);
  std::vector<Record> writes;
  for (std::size_t at = 0; at < kNeighbours; at += 2) writes.push_back({at, "e"});
  for (std::size_t at = 1; at < kNeighbours; at += 2) writes.push_back({at, "o"});
  std::vector<Record> in_file = {{0, with_records(std::string(kNeighbours, '.'), writes)}};
  for (std::size_t k = 0; k < kSeparate; ++k) {
    writes.push_back({kSeparateAt + 2 * k, "s"});
    in_file.push_back(writes.back());
  }
  // Longer than the buffer: the buffer goes out before it.
  writes.push_back({kLongAt, std::string(image_bytes.size() - kLongAt, 'L')});
  in_file.push_back(writes.back());
  ASSERT_GT(writes.back().bytes.size(), 4096u);
  {
    ImageJournal journal(image, fd.get(), 4096);
    for (const auto& write : writes) {
      const auto bytes = bytes_of(write.bytes);
      const std::span<const std::uint8_t> pieces[] = {bytes};
      ASSERT_TRUE(journal.append(write.offset, pieces));
    }
    EXPECT_EQ(read_file(journal_path_for(image)), records_of(in_file));
    ASSERT_FALSE(journal.commit());
  }
  EXPECT_EQ(read_file(image), with_records(image_bytes, writes));
}

TEST(ImageJournal, AKillLosesTheWritesOnlyInTheBufferAndLeavesTheLastCommit) {
  constexpr int kChildFailed = 99;
  TempDir dir;
  const auto image = dir.write("disk.img", kImage);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto opening = HostFile::open(image);
    if (!opening.file || !opening.file->write(100, bytes_of("committed")) || opening.file->commit() ||
        !opening.file->write(100, bytes_of("in memory")))
      std::_Exit(kChildFailed);
    ::raise(SIGKILL);
    std::_Exit(kChildFailed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  const std::string committed = with_records(kImage, {{100, "committed"}});
  EXPECT_EQ(read_file(image), committed);
  // The journal file holds no record: the write was in the buffer only.
  EXPECT_EQ(read_file(journal_path_for(image)), records_of({}));
  auto host = open_host(image);
  EXPECT_FALSE(std::filesystem::exists(journal_path_for(image)));
  EXPECT_EQ(read_all_of(*host, kImage.size()), committed);
}

TEST(ImageJournal, AJournalOfAnImageThatCannotBeWrittenIsRefusedNamingBoth) {
  TempDir dir;
  const auto image = dir.write("disk.img", kImage);
  dir.write(".disk.img.journal", complete_journal(kRecords));
  const std::string refusal = "the journal " + journal_path_for(image).string() + " of " + image.string() +
                              " holds writes, and the image cannot be written";
  EXPECT_EQ(recover_journal(image, -1, false), refusal);
  if (::geteuid() != 0) {  // root writes any file: the host opens it for writing
    std::filesystem::permissions(image, std::filesystem::perms::owner_read);
    const auto opening = HostFile::open(image);
    EXPECT_FALSE(opening.file);
    EXPECT_EQ(opening.refusal, refusal);
  }
  EXPECT_TRUE(std::filesystem::exists(journal_path_for(image)));  // kept for an open that can
  EXPECT_EQ(read_file(image), kImage);
  // An incomplete one holds nothing to write: it goes, and the image opens read-only.
  dir.write(".disk.img.journal", records_of(kRecords));
  EXPECT_EQ(recover_journal(image, -1, false), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(journal_path_for(image)));
}

TEST(ImageJournal, AnOpenImageIsLockedAgainstEveryOtherOpen) {
  TempDir dir;
  const auto image = dir.write("disk.img", kImage);
  {
    auto host = open_host(image);
    ASSERT_TRUE(host->write(0, bytes_of("mine")));
    // Another open file of it, as another process has, finds it locked and leaves the journal.
    const auto second = HostFile::open(image);
    EXPECT_FALSE(second.file);
    EXPECT_EQ(second.refusal, "is in use by another program");
    EXPECT_TRUE(std::filesystem::exists(journal_path_for(image)));
  }
  EXPECT_TRUE(HostFile::open(image).file);  // given back when the file is let go of
  EXPECT_EQ(read_file(image).substr(0, 4), "mine");
}

}  // namespace
}  // namespace platform
