// torva-img's file commands beside the host's own readers and writers of FAT volumes: what cp
// puts into an image, mtools lists and types the same (Shift-JIS names through code page 932)
// and sleuthkit reads at a hard-disk partition's offset; what mkfs.fat and mcopy wrote, ls
// lists and cp copies out right. Each test skips, naming the Debian package, when its peer is
// missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.hpp"
#include "support/peers.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace imgtool {
namespace {

using test_support::read_file;
using test_support::run_program;
using test_support::RunResult;
using test_support::TempDir;

using test_support::Peer;
using test_support::peer;

// mtools with code page 932 for names, 8.3 names only, and UTF-8 on the terminal's side.
RunResult run_mtools(const std::filesystem::path& program, const TempDir& dir,
                     std::vector<std::string> arguments) {
  const auto config = dir.write("mtoolsrc", "default_codepage=932\n");
  return run_program({program.string(),
                      std::move(arguments),
                      {{"MTOOLSRC", config.string()}, {"MTOOLS_NO_VFAT", "1"}, {"LC_ALL", "C.UTF-8"}}});
}

void done(const std::vector<std::string>& arguments) {
  const ToolRun result = run_tool(arguments);
  ASSERT_EQ(result.status, ExitStatus::done) << result.err;
}

// A host file with an mtime of an even second, as a DOS date keeps it.
std::filesystem::path dated_file(const TempDir& dir, const std::string& relative, const std::string& bytes) {
  const auto file = dir.write(relative, bytes);
  std::tm local{};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 14;
  local.tm_hour = 9;
  local.tm_min = 26;
  local.tm_sec = 52;
  local.tm_isdst = -1;
  const struct ::timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&local), 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  return file;
}

// The line of a listing that holds text, or "".
std::string line_with(const std::string& listing, const std::string& text) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos) return line;
  return "";
}

TEST(FilePeers, MtoolsListsAndTypesWhatCpPutIn) {
  const Peer mdir = peer("mdir", "mtools"), mtype = peer("mtype", "mtools");
  if (!mdir.path || !mtype.path) GTEST_SKIP() << mdir.missing;
  TempDir dir;
  const auto image = dir / "disk.hdm";
  done({"create", image.string(), "2hd"});
  const auto readme = dated_file(dir, "in/readme.txt", "read me\r\n");
  const auto kanji = dated_file(dir, "in/日本語.txt", std::string(2500, 'k'));
  dated_file(dir, "in/sub/inner.dat", "inner");
  done({"cp", "-r", readme.string(), kanji.string(), (dir / "in/sub").string(), image.string() + ":\\"});
  const RunResult listing = run_mtools(*mdir.path, dir, {"-i", image.string(), "::/"});
  ASSERT_EQ(listing.status, 0) << listing.stderr_text;
  const struct {
    const char* name;  // as mdir shows it: base, blanks to 8 columns, extension
    const char* size;
    const char* date;  // a directory is made new
  } expected[] = {{"README   TXT", "9", "2021-03-14"},
                  {"日本語   TXT", "2500", "2021-03-14"},
                  {"SUB          <DIR>", "", ""}};
  for (const auto& entry : expected) {
    SCOPED_TRACE(entry.name);
    const std::string line = line_with(listing.stdout_text, entry.name);
    EXPECT_NE(line, "") << listing.stdout_text;
    EXPECT_NE(line.find(std::string(" ") + entry.size + " "), std::string::npos) << line;
    EXPECT_NE(line.find(entry.date), std::string::npos) << line;
  }
  const std::pair<std::string, std::filesystem::path> files[] = {
      {"::/README.TXT", readme}, {"::/日本語.TXT", kanji}, {"::/SUB/INNER.DAT", dir / "in/sub/inner.dat"}};
  for (const auto& [inside, host] : files) {
    SCOPED_TRACE(inside);
    const RunResult typed = run_mtools(*mtype.path, dir, {"-i", image.string(), inside});
    EXPECT_EQ(typed.status, 0) << typed.stderr_text;
    EXPECT_EQ(typed.stdout_text, read_file(host));
  }
}

TEST(FilePeers, ListsAndCopiesOutWhatMkfsAndMcopyWrote) {
  const Peer mkfs = peer("mkfs.fat", "dosfstools"), mcopy = peer("mcopy", "mtools"),
             mmd = peer("mmd", "mtools");
  if (!mkfs.path || !mcopy.path || !mmd.path) GTEST_SKIP() << mkfs.missing << "; " << mcopy.missing;
  TempDir dir;
  const auto image = dir / "theirs.hdm";
  const RunResult made = run_program(
      {mkfs.path->string(), {"-C", "-a",  "-F", "12",     "-S",          "1024",         "-s",  "1",
                             "-R", "1",   "-f", "2",      "-r",          "192",          "-M",  "0xFE",
                             "-g", "2/8", "-n", "THEIRS", "--invariant", image.string(), "1232"}});
  ASSERT_EQ(made.status, 0) << made.stderr_text;
  const auto one = dated_file(dir, "one.txt", "first file\n");
  const auto two = dated_file(dir, "two.bin", std::string(5000, '\x02'));
  ASSERT_EQ(run_mtools(*mcopy.path, dir, {"-m", "-i", image.string(), one.string(), "::/"}).status, 0);
  ASSERT_EQ(run_mtools(*mmd.path, dir, {"-i", image.string(), "::/SUBDIR"}).status, 0);
  ASSERT_EQ(run_mtools(*mcopy.path, dir, {"-m", "-i", image.string(), two.string(), "::/SUBDIR/"}).status, 0);
  const ToolRun listing = run_tool({"ls", image.string() + ":\\"});
  ASSERT_EQ(listing.status, ExitStatus::done) << listing.err;
  EXPECT_TRUE(listing.out.starts_with(image.string() + ":\\ (volume THEIRS)\n"
                                                       "ONE.TXT              11  2021-03-14 09:26:52  ---A\n"
                                                       "SUBDIR            <DIR>"))
      << listing.out;
  const ToolRun inner = run_tool({"ls", image.string() + ":\\SUBDIR"});
  EXPECT_NE(inner.out.find("TWO.BIN            5000  2021-03-14 09:26:52  ---A\n"), std::string::npos)
      << inner.out;
  done({"cp", "-r", image.string() + ":\\", (dir / "out").string()});
  EXPECT_EQ(read_file(dir / "out/ONE.TXT"), read_file(one));
  EXPECT_EQ(read_file(dir / "out/SUBDIR/TWO.BIN"), read_file(two));
  EXPECT_EQ(std::filesystem::last_write_time(dir / "out/SUBDIR/TWO.BIN"),
            std::filesystem::last_write_time(two));
}

// The partition of a new 10 MB .hdi starts after the 4096-byte header and the first cylinder.
constexpr std::uint64_t kHdiPartitionSector = (4096 + 8 * 17 * 512) / 512;

TEST(FilePeers, SleuthkitReadsTheHdiPartitionAsCpLeftIt) {
  const Peer fls = peer("fls", "sleuthkit"), icat = peer("icat", "sleuthkit");
  if (!fls.path || !icat.path) GTEST_SKIP() << fls.missing;
  TempDir dir;
  const auto image = dir / "disk.hdi";
  done({"create", image.string(), "10M"});
  const auto data = dated_file(dir, "in/data.bin", std::string(70000, 'd'));
  dated_file(dir, "in/docs/guide.txt", "the guide\n");
  done({"cp", "-r", data.string(), (dir / "in/docs").string(), image.string() + ":1:\\"});
  const std::string offset = std::to_string(kHdiPartitionSector);
  const RunResult listed = run_program({fls.path->string(), {"-r", "-p", "-o", offset, image.string()}});
  ASSERT_EQ(listed.status, 0) << listed.stderr_text;
  const std::pair<const char*, std::filesystem::path> files[] = {
      {"DATA.BIN", data}, {"DOCS/GUIDE.TXT", dir / "in/docs/guide.txt"}};
  for (const auto& [name, host] : files) {
    SCOPED_TRACE(name);
    // "r/r 6:\tDOCS/GUIDE.TXT": the entry's address before the colon.
    const std::string line = line_with(listed.stdout_text, std::string(":\t") + name);
    ASSERT_NE(line, "") << listed.stdout_text;
    const std::string address = line.substr(4, line.find(':') - 4);
    const RunResult bytes = run_program({icat.path->string(), {"-o", offset, image.string(), address}});
    EXPECT_EQ(bytes.status, 0) << bytes.stderr_text;
    EXPECT_EQ(bytes.stdout_text, read_file(host));
  }
}

}  // namespace
}  // namespace imgtool
