// The torva-img program itself: its exit statuses and streams as a shell sees them.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::run_program;
using test_support::TempDir;

TEST(TorvaImgBinary, ExitStatusesAndStreams) {
  TempDir dir;
  const auto file = (dir / "blank.d88").string();
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    bool prints;     // something on standard output
    bool complains;  // something on standard error
  };
  const Row rows[] = {
      {"version", {"--version"}, 0, true, false},
      {"create", {"create", file, "2hd"}, 0, true, false},
      {"create_again", {"create", file, "2hd"}, 1, false, true},
      {"create_forced", {"create", "-f", file, "2dd"}, 0, true, false},
      {"usage", {"create", file}, 2, false, true},
      {"host_error", {"create", (dir / "no" / "blank.d88").string(), "2hd"}, 2, false, true},
      {"info", {"info", file}, 0, true, false},
      {"info_refused", {"info", (dir / "none.d88").string()}, 2, false, true},
      {"convert", {"convert", file, (dir / "blank.hdm").string()}, 0, true, false},
      {"convert_again", {"convert", file, (dir / "blank.hdm").string()}, 1, false, true},
      {"ls", {"ls", file + ":"}, 0, true, false},
      {"cp_in", {"cp", dir.write("a.txt", "a").string(), file + ":/"}, 0, false, false},
      {"cat", {"cat", file + ":/A.TXT"}, 0, true, false},
      {"cat_missing", {"cat", file + ":/B.TXT"}, 1, false, true},
      {"cp_host_missing", {"cp", (dir / "none").string(), file + ":/"}, 2, false, true},
      {"check", {"check", file}, 0, true, false},
      {"ls_usage", {"ls", "-x", file}, 2, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = run_program({TORVA_IMG_BINARY, row.arguments});
    EXPECT_EQ(result.status, row.status) << result.stderr_text;
    EXPECT_EQ(!result.stdout_text.empty(), row.prints) << result.stdout_text;
    EXPECT_EQ(!result.stderr_text.empty(), row.complains) << result.stderr_text;
  }
  EXPECT_EQ(std::filesystem::file_size(file), 0x2B0 + 160 * 8 * (16 + 512)) << "the forced 2DD";
}

}  // namespace

namespace {

// A script that sets SOURCE_DATE_EPOCH (and TZ) makes the same image on every run; a value that
// is no number of seconds is refused before anything is made.
TEST(TorvaImgBinary, SourceDateEpochMakesTheSameImageTwice) {
  TempDir dir;
  auto create = [&](const std::string& name, const std::string& epoch) {
    return run_program({TORVA_IMG_BINARY,
                        {"create", (dir / name).string(), "2hd"},
                        {{"SOURCE_DATE_EPOCH", epoch}, {"TZ", "UTC"}}});
  };
  ASSERT_EQ(create("one.hdm", "765158400").status, 0);
  ASSERT_EQ(create("two.hdm", "765158400").status, 0);
  ASSERT_EQ(create("other.hdm", "765158402").status, 0);
  EXPECT_EQ(test_support::read_file(dir / "one.hdm"), test_support::read_file(dir / "two.hdm"));
  EXPECT_NE(test_support::read_file(dir / "one.hdm"), test_support::read_file(dir / "other.hdm"));
  for (const char* bad : {"", "12x", "-5", "99999999999999999999999"}) {
    SCOPED_TRACE(bad);
    const auto refused = create("bad.hdm", bad);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.stderr_text, "torva-img: SOURCE_DATE_EPOCH is not a number of seconds\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.hdm"));
  }
}

}  // namespace
