// The installer's one DOS file handle and its one text-mode reader, on the files of a test
// machine's drive C:.
#include "platform/text_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos_file.hpp"
#include "platform/dos_files.hpp"
#include "support/test_machine.hpp"

namespace platform {
namespace {

using test_support::TestMachine;

// Every line the reader gives with out of line_room bytes, each as read.
std::vector<std::string> lines_of(TextReader& reader, std::size_t line_room) {
  std::vector<std::string> lines;
  std::vector<char> out(line_room);
  for (std::size_t n = reader.read_line(out); n > 0; n = reader.read_line(out))
    lines.emplace_back(out.data(), n);
  return lines;
}

struct TextCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;  // read 8 bytes at most at a time
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextModeCases : public ::testing::TestWithParam<TextCase> {};

// The same lines whatever size the reads to DOS have, a CR LF pair cut between two reads too.
TEST_P(TextModeCases, ReadsTheSameLinesWithEveryBufferSize) {
  const TextCase& c = GetParam();
  TestMachine machine;
  machine.dir().write("c/TEXT.TXT", c.bytes);
  for (std::size_t buffer_bytes : {2, 3, 4, 7, 512}) {
    auto file = DosFile::open(machine.machine().files(), "C:\\TEXT.TXT", OpenAccess::read);
    ASSERT_TRUE(file.ok());
    TextReader reader(file.value, buffer_bytes);
    EXPECT_EQ(lines_of(reader, 8), c.lines) << buffer_bytes;
    EXPECT_TRUE(reader.at_end());
    EXPECT_EQ(reader.peek(), TextReader::kEnd);
    EXPECT_FALSE(reader.failed());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextModeCases,
    ::testing::Values(TextCase{"CrLfBecomesLf", "one\r\ntwo\r\n", {"one\n", "two\n"}},
                      TextCase{"CrAloneStays", "a\rb\r\r\n", {"a\rb\r\n"}},
                      TextCase{"CtrlZEndsTheFile", "one\n\x1Atwo\n", {"one\n"}},
                      TextCase{"CtrlZAfterCrLeavesTheCr", "a\r\x1A\n", {"a\r"}},
                      TextCase{"LastLineWithoutLineFeed", "one\ntwo", {"one\n", "two"}},
                      TextCase{"LongLineComesInPieces", "abcdefghij\r\nk", {"abcdefgh", "ij\n", "k"}},
                      TextCase{"EmptyFile", "", {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TextReader, OffsetCountsTheFileBytesAndSeekReadsOnFromThere) {
  TestMachine machine;
  machine.dir().write("c/TEXT.TXT", "one\r\ntwo\r\nthree\r\n");
  auto file = DosFile::open(machine.machine().files(), "C:\\TEXT.TXT", OpenAccess::read);
  ASSERT_TRUE(file.ok());
  TextReader reader(file.value, 4);
  std::array<char, 16> out{};
  ASSERT_EQ(reader.read_line(out), 4u);
  const std::uint32_t after_one = reader.offset();
  EXPECT_EQ(after_one, 5u);  // the CR LF pair is two bytes of the file
  EXPECT_EQ(lines_of(reader, 16), (std::vector<std::string>{"two\n", "three\n"}));

  ASSERT_TRUE(reader.seek(after_one));
  EXPECT_EQ(reader.offset(), after_one);
  EXPECT_EQ(lines_of(reader, 16), (std::vector<std::string>{"two\n", "three\n"}));
}

TEST(TextReader, AReaderOnNoFileReadsNothing) {
  DosFile none;
  TextReader reader(none, 16);
  EXPECT_EQ(reader.peek(), TextReader::kEnd);
  std::array<char, 4> out{};
  EXPECT_EQ(reader.read_line(out), 0u);
  EXPECT_FALSE(reader.seek(0));
}

TEST(DosFile, TheHandleIsClosedByItsLastOwner) {
  TestMachine machine;
  DosFiles& files = machine.machine().files();
  machine.dir().write("c/A.TXT", "a");
  std::uint16_t handle = 0;
  {
    auto opened = DosFile::open(files, "C:\\A.TXT", OpenAccess::read);
    ASSERT_TRUE(opened.ok());
    handle = opened.value.handle();
    DosFile moved = std::move(opened.value);
    EXPECT_FALSE(opened.value.is_open());
    EXPECT_TRUE(moved.is_open());
  }
  EXPECT_EQ(files.close(handle), DosError::invalid_handle);  // closed when moved went away

  auto created = DosFile::create(files, "C:\\B.TXT", 0);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created.value.close(), DosError::none);
  EXPECT_EQ(created.value.close(), DosError::invalid_handle);  // once only

  const auto missing = DosFile::open(files, "C:\\NONE.TXT", OpenAccess::read);
  EXPECT_EQ(missing.error, DosError::file_not_found);
  EXPECT_FALSE(missing.value.is_open());
}

}  // namespace
}  // namespace platform
