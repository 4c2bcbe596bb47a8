// The image lock and the journal between programs: an image that another process holds open
// stops every opener at start with a host error naming it; a journal beside an image is dealt
// with by every opener; a new image never gets an old image's journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::TempDir;

struct OpenerRow {
  const char* name;
  const char* program;
  std::vector<std::string> args;  // {image} stands for the image's path
  std::string message;            // {image} likewise
};
void PrintTo(const OpenerRow& row, std::ostream* os) { *os << row.name; }

std::string with_image(std::string text, const std::string& image) {
  const std::string mark = "{image}";
  for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), image);
  return text;
}

class LockedImages : public testing::TestWithParam<OpenerRow> {
 protected:
  void SetUp() override {
    test_support::RunOptions create;
    create.program = TORVA_IMG_BINARY;
    create.args = {"create", (dir_ / "disk.hdm").string(), "2hd"};
    ASSERT_EQ(test_support::run_program(create).status, 0);
    image_ = dir_ / "disk.hdm";
    dir_.make_dir("a");
    dir_.write("machine.toml",
               "[drive.A]\nkind = \"floppy\"\npath = \"a\"\n[drive.B]\nkind = \"floppy\"\nimage = \"" +
                   image_.string() + "\"\n");
  }
  test_support::RunResult run(const OpenerRow& row) {
    test_support::RunOptions options;
    options.program = row.program;
    for (const auto& arg : row.args) options.args.push_back(with_image(arg, image_.string()));
    options.env = {{"TORVA_MACHINE", (dir_ / "machine.toml").string()}, {"TORVA_CLOCK", "instant"}};
    options.cwd = dir_.path();
    return test_support::run_program(options);
  }
  TempDir dir_;
  std::filesystem::path image_;
};

TEST_P(LockedImages, StopTheOpenerAtStartNamingTheImage) {
  if (std::string(GetParam().program).empty()) GTEST_SKIP() << "not built";
  const std::string before = read_file(image_);
  // This test process stands for another program that has the image open.
  const int holder = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const auto result = run(GetParam());
  ::close(holder);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.stderr_text, with_image(GetParam().message, image_.string()));
  EXPECT_EQ(read_file(image_), before);
  // Once the other program has let go, the same start goes on.
  EXPECT_NE(run(GetParam()).stderr_text, result.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(
    Openers, LockedImages,
    testing::Values(
        OpenerRow{"Torva", TORVA_BINARY, {}, "torva: disk image {image}: is in use by another program\n"},
        OpenerRow{"Diskdup",
                  DISKDUP_BINARY,
                  {"B:", "B:", "/V"},
                  "diskdup: disk image {image}: is in use by another program\n"},
        OpenerRow{"ImgInfo",
                  TORVA_IMG_BINARY,
                  {"info", "{image}"},
                  "torva-img: disk image {image}: is in use by another program\n"},
        OpenerRow{"ImgCreateOverIt",
                  TORVA_IMG_BINARY,
                  {"create", "-f", "{image}", "2hd"},
                  "torva-img: cannot write {image}: is in use by another program\n"}),
    [](const testing::TestParamInfo<OpenerRow>& param_info) { return std::string(param_info.param.name); });

// An image replaced by a new one: a journal left beside the old one (a run killed after its
// commit record) must not be replayed onto the new image.
TEST(ImageJournals, ANewImageRemovesTheJournalOfTheOldOne) {
  TempDir dir;
  const auto image = dir / "disk.hdm";
  const auto journal = dir / ".disk.hdm.journal";
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "create -f over an image" : "create where the image was removed");
    dir.write(".disk.hdm.journal", "a journal of an image that is gone");
    test_support::RunOptions create;
    create.program = TORVA_IMG_BINARY;
    create.args = replace ? std::vector<std::string>{"create", "-f", image.string(), "2hd"}
                          : std::vector<std::string>{"create", image.string(), "2hd"};
    EXPECT_EQ(test_support::run_program(create).status, 0);
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
}

}  // namespace
