#include "frame/paths.hpp"

#include <gtest/gtest.h>

#include "platform/dos_files.hpp"
#include "support/test_machine.hpp"

namespace frame {
namespace {

using test_support::TestMachine;

class Paths : public ::testing::Test {
 protected:
  Paths() {
    machine_.dir().make_dir("a/DIR/SUB");
    machine_.dir().make_dir("c/WORK");
    machine_.dir().write("a/DIR/X.SUP", "x");
  }
  platform::Machine& m() { return machine_.machine(); }
  TestMachine machine_;
};

TEST_F(Paths, NormalizeMakesAFullUpperCasePath) {
  ASSERT_EQ(m().files().change_directory("C:\\WORK"), platform::DosError::none);
  struct Row {
    const char* path;
    const char* expected;
  };
  const Row rows[] = {
      {"a:\\setup.sup", "A:\\SETUP.SUP"},
      {"a:\\dir\\..\\x.sup", "A:\\X.SUP"},
      {"a:/dir/./sub/../x.sup", "A:\\DIR\\X.SUP"},
      {"x.sup", "A:\\X.SUP"},              // the current drive's current directory
      {"c:inst", "C:\\WORK\\INST"},        // the named drive's current directory
      {"c:..\\..\\..\\inst", "C:\\INST"},  // ".." stops at the root
      {"a:\\", "A:\\"},
      {"a:\\dir\\", "A:\\DIR\\"},
      // The second byte of a two-byte character is never changed, even in a..z.
      {"a:\\\x83\x61x", "A:\\\x83\x61X"},
      // A byte 0xE0..0xFF counts as a first byte for upper-casing.
      {"a:\\\xfd"
       "ab",
       "A:\\\xfd"
       "aB"},
  };
  for (const auto& row : rows) EXPECT_EQ(normalize_path(m(), row.path), row.expected) << row.path;
}

TEST_F(Paths, NormalizeKeepsToTheLimitAndEndsOnAWholeCharacter) {
  std::string long_path = "a:\\";
  while (long_path.size() < 300) long_path += "\x82\xa0";
  const auto result = normalize_path(m(), long_path);
  EXPECT_LE(result.size(), kNormalPathMax);
  // "A:\" is three bytes, so the cut at 250 would split a pair: it is trimmed to 249.
  EXPECT_EQ(result.size(), 249u);
}

TEST_F(Paths, NormalizeOfAMissingDriveStillGivesAFullPath) {
  EXPECT_EQ(normalize_path(m(), "q:inst"), "Q:\\INST");
}

TEST_F(Paths, DriveInvalidLeavesTheCurrentDrive) {
  ASSERT_EQ(m().files().current_drive(), 0);
  EXPECT_TRUE(drive_invalid(m(), "Q:\\X.SUP"));
  EXPECT_FALSE(drive_invalid(m(), "c:\\X.SUP"));
  EXPECT_FALSE(drive_invalid(m(), "X.SUP"));
  EXPECT_FALSE(drive_invalid(m(), "Q"));
  EXPECT_EQ(m().files().current_drive(), 0);
}

TEST_F(Paths, DirectoryAndFileTests) {
  ASSERT_EQ(m().files().change_directory("C:\\WORK"), platform::DosError::none);
  EXPECT_TRUE(is_directory(m(), "C:"));
  EXPECT_EQ(m().files().current_directory(3).value, "WORK");  // C:. left as it was
  EXPECT_TRUE(is_directory(m(), "A:\\DIR"));
  EXPECT_TRUE(is_directory(m(), "A:\\"));
  EXPECT_FALSE(is_directory(m(), "A:\\DIR\\X.SUP"));
  EXPECT_FALSE(is_directory(m(), "A:\\NONE"));
  EXPECT_EQ(m().files().current_directory(1).value, "");

  EXPECT_TRUE(is_file(m(), "A:\\DIR\\X.SUP"));
  EXPECT_FALSE(is_file(m(), "A:\\DIR"));
  EXPECT_FALSE(is_file(m(), "A:\\DIR\\*.*"));
  EXPECT_FALSE(is_file(m(), "A:\\DIR\\NONE.SUP"));
}

TEST_F(Paths, PathsLongerThanTheDosBufferAreNoDirectory) {
  std::string path = "A:\\DIR";
  while (path.size() < kDosPathBuffer) path += "\\.";
  EXPECT_FALSE(is_directory(m(), path));
}

TEST(AfterLastSeparator, SkipsTrailBytes) {
  EXPECT_EQ(after_last_separator("A:\\DIR\\X", false), 7u);
  EXPECT_EQ(after_last_separator("A:X", true), 2u);
  EXPECT_EQ(after_last_separator("A:X", false), 0u);
  // 0x83 0x5C is one character whose second byte is a backslash.
  EXPECT_EQ(after_last_separator("A:\\\x83\x5c", false), 3u);
}

}  // namespace
}  // namespace frame
