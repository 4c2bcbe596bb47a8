// A whole installation from the sample disk: the script list, the compiled script, its
// questions, the copied files, the edited CONFIG.SYS and the installation record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/directory_drive.hpp"
#include "platform/installer_file.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;

class SampleInstallation : public ::testing::Test {
 protected:
  SampleInstallation() {
    std::filesystem::copy(std::filesystem::path(EXAMPLES_DIR) / "disk", dir_ / "a",
                          std::filesystem::copy_options::recursive);
    dir_.make_dir("c");
    profile_ = dir_.write("machine.toml",
                          "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                          "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
  }

  // Return at the directory prompt, Return on the only script, Return on the offered drive
  // C:, and a key at the closing message.
  RunResult install(const std::string& keys = "{Enter}{Enter}{Enter}x") {
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.env = {{"TORVA_MACHINE", profile_.string()}, {"TORVA_KEYS", keys}, {"TORVA_CLOCK", "instant"}};
    options.cwd = dir_ / "a";
    return test_support::run_program(options);
  }

  TempDir dir_;
  std::filesystem::path profile_;
};

TEST_F(SampleInstallation, InstallsCopiesEditsAndRecords) {
  dir_.write("c/CONFIG.SYS", "BUFFERS=10\r\n");
  const auto result = install();
  ASSERT_EQ(result.status, 0) << result.stderr_text << result.stdout_text;
  EXPECT_EQ(read_file(dir_ / "c/NOTEBOOK/NOTEBOOK.DAT"), read_file(dir_ / "a/NOTEBOOK/NOTEBOOK.DAT"));
  EXPECT_EQ(read_file(dir_ / "c/CONFIG.SYS"), "FILES=20\r\nBUFFERS=10\r\n");
  const auto record = read_file(dir_ / "c/TORVA/TORVA.IV");
  EXPECT_EQ(record.rfind("#\r\n.title = \"Notebook 1.0\";\r\n", 0), 0u) << record;
  EXPECT_NE(record.find(".sname = \"NOTEBOOK\";\r\n"), std::string::npos) << record;
  EXPECT_NE(record.find(".jfep = \"\";\r\n"), std::string::npos) << record;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "c/TORVA/TORVA.EXE"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "c/TORVA/TORVA.IV$"));
}

// The installer's own file that every installation leaves is its small DOS program, dated
// with its fixed stamp, not the host's executable.
TEST_F(SampleInstallation, LeavesTheInstallersDosProgramAsTorvaExe) {
  ASSERT_EQ(install().status, 0);
  const auto copy = dir_ / "c/TORVA/TORVA.EXE";
  const auto own = platform::installer_file();
  ASSERT_EQ(std::filesystem::file_size(copy), 124u);
  const std::string bytes = read_file(copy);
  EXPECT_EQ(bytes.substr(0, 2), "MZ");
  EXPECT_EQ(bytes, std::string(own.bytes.begin(), own.bytes.end()));
  struct ::stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(platform::dos_timestamp(st.st_mtim), platform::kInstallerFileStamp);
}

TEST_F(SampleInstallation, InstallingTwiceKeepsOneRecordAndOneFilesLine) {
  ASSERT_EQ(install().status, 0);
  ASSERT_EQ(install().status, 0);
  const auto record = read_file(dir_ / "c/TORVA/TORVA.IV");
  EXPECT_EQ(record.find("#\r\n"), record.rfind("#\r\n")) << record;
  EXPECT_EQ(read_file(dir_ / "c/CONFIG.SYS"), "FILES=20\r\n");
}

// The installation disk's own drive is no target: the question is asked again.
TEST_F(SampleInstallation, TheInstallationDriveIsRefusedAndTheQuestionAskedAgain) {
  const auto result = install("{Enter}{Enter}a{Enter}@{Enter}c{Enter}x");
  ASSERT_EQ(result.status, 0) << result.stderr_text << result.stdout_text;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "c/NOTEBOOK/NOTEBOOK.DAT"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a/CONFIG.SYS"));
}

}  // namespace
