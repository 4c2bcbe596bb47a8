// torva-img's file commands on volumes that create made: ls's exact lines, cp in and out and
// between images with bytes, dates and attributes kept, trees, the names and files that are
// refused before anything is copied, replacing, write protection and a full disk, mkdir, rm,
// cat, and check on a clean volume and on spoilt ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_tool.hpp"
#include "support/temp_dir.hpp"

namespace imgtool {
namespace {

using test_support::read_file;
using test_support::TempDir;

constexpr const char* kXattr = "user.DOSATTRIB";
constexpr std::uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kArchive = 0x20;

// A local time, at DOS's resolution.
struct Stamp {
  int year, month, day, hour, minute, second;
};

void set_mtime(const std::filesystem::path& file, const Stamp& stamp) {
  std::tm local{};
  local.tm_year = stamp.year - 1900;
  local.tm_mon = stamp.month - 1;
  local.tm_mday = stamp.day;
  local.tm_hour = stamp.hour;
  local.tm_min = stamp.minute;
  local.tm_sec = stamp.second;
  local.tm_isdst = -1;
  const struct ::timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&local), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

std::string mtime_text(const std::filesystem::path& file) {
  struct ::stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  std::tm local{};
  ::localtime_r(&st.st_mtim.tv_sec, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Read-only as the owner-write bit, the others in the extended attribute.
void set_attributes(const std::filesystem::path& file, std::uint8_t attributes) {
  if (attributes & (kHidden | kSystem | kArchive)) {
    char value[8];
    std::snprintf(value, sizeof value, "0x%02x", attributes & (kHidden | kSystem | kArchive));
    ASSERT_EQ(::setxattr(file.c_str(), kXattr, value, std::char_traits<char>::length(value), 0), 0);
  }
  if (attributes & kReadOnly) ::chmod(file.c_str(), 0444);
}

std::uint8_t attributes_of(const std::filesystem::path& file) {
  char value[16] = {};
  const auto n = ::getxattr(file.c_str(), kXattr, value, sizeof value - 1);
  std::uint8_t bits = n > 2 ? static_cast<std::uint8_t>(std::strtoul(value + 2, nullptr, 16)) : 0;
  struct ::stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  if ((st.st_mode & S_IWUSR) == 0) bits |= kReadOnly;
  return bits;
}

std::filesystem::path host_file(const TempDir& dir, const std::string& relative, const std::string& bytes,
                                const Stamp& stamp, std::uint8_t attributes = 0) {
  const auto file = dir.write(relative, bytes);
  set_attributes(file, attributes);
  set_mtime(file, stamp);
  return file;
}

std::filesystem::path created(const TempDir& dir, const char* name, const char* type) {
  const auto file = dir / name;
  const ToolRun made = run_tool({"create", file.string(), type});
  EXPECT_EQ(made.status, ExitStatus::done) << made.err;
  return file;
}

// A command that must succeed silently; its standard output.
std::string done(const std::vector<std::string>& arguments) {
  const ToolRun result = run_tool(arguments);
  EXPECT_EQ(result.status, ExitStatus::done) << result.err;
  EXPECT_EQ(result.err, "");
  return result.out;
}

std::string place(const std::filesystem::path& image, const std::string& path) {
  return image.string() + ":" + path;
}

constexpr Stamp kMay = {2024, 5, 1, 12, 34, 56};
constexpr Stamp kNewYear = {1999, 12, 31, 23, 59, 58};

TEST(TorvaImgLs, ShowsEntriesInSlotOrderWithTheirFields) {
  TempDir dir;
  const auto image = created(dir, "disk.hdm", "2hd");
  const auto b = host_file(dir, "in/b.txt", "bbbbb", kMay, kArchive);
  const auto a = host_file(dir, "in/a.txt", std::string(1500, 'a'), kNewYear, kReadOnly | kArchive);
  const auto h = host_file(dir, "in/hidden.sys", "h", kMay, kHidden | kSystem);
  const auto kanji = host_file(dir, "in/日本語.txt", "kanji", kMay);
  done({"cp", b.string(), a.string(), h.string(), kanji.string(), place(image, "\\")});
  done({"mkdir", place(image, "\\SUB")});
  const std::string root = place(image, "\\");
  const std::string free_after = " bytes free\n";
  const std::string listing = done({"ls", root});
  // 1221 clusters of 1024 bytes less the four files' five clusters and SUB's one.
  EXPECT_EQ(listing.substr(0, listing.find('\n', listing.find("SUB")) + 1),
            root +
                " (no volume label)\n"
                "B.TXT                 5  2024-05-01 12:34:56  ---A\n"
                "A.TXT              1500  1999-12-31 23:59:58  R--A\n"
                "日本語.TXT            5  2024-05-01 12:34:56  ----\n"
                "SUB               <DIR>  " +
                listing.substr(listing.find("SUB") + 25, 19) + "  ----\n");
  EXPECT_TRUE(
      listing.ends_with("4 entries, 1510 bytes in files, " + std::to_string((1221 - 6) * 1024) + free_after))
      << listing;
  const std::string all = done({"ls", "-a", root});
  EXPECT_NE(all.find("HIDDEN.SYS            1  2024-05-01 12:34:56  -HS-\n"), std::string::npos) << all;
  EXPECT_NE(all.find("5 entries, 1511 bytes in files"), std::string::npos) << all;
  EXPECT_EQ(done({"ls", place(image, "\\a.txt")}), place(image, "\\A.TXT") +
                                                       " (no volume label)\n"
                                                       "A.TXT              1500  1999-12-31 23:59:58  R--A\n"
                                                       "1 entry, 1500 bytes in files, " +
                                                       std::to_string((1221 - 6) * 1024) + free_after);
  EXPECT_EQ(done({"ls", image.string()}), listing) << "the image alone is its root";
}

TEST(TorvaImgLs, NamesWhatItCannotList) {
  TempDir dir;
  const auto image = created(dir, "disk.hdm", "2hd");
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    ExitStatus status;
    std::string err;
  };
  const Row rows[] = {
      {"missing_file",
       {"ls", place(image, "\\NONE.TXT")},
       ExitStatus::failed,
       "torva-img: " + place(image, "\\NONE.TXT") + ": file not found\n"},
      {"missing_directory",
       {"ls", place(image, "\\NONE\\A")},
       ExitStatus::failed,
       "torva-img: " + place(image, "\\NONE\\A") + ": path not found\n"},
      {"bad_name",
       {"ls", place(image, "\\toolongname")},
       ExitStatus::failed,
       "torva-img: " + place(image, "\\toolongname") + ": not a DOS name (longer than 8.3)\n"},
      {"floppy_partition", {"ls", image.string() + ":2"}, ExitStatus::usage_or_host_error, ""},
      {"no_image", {"ls", (dir / "none.hdm").string() + ":"}, ExitStatus::usage_or_host_error, ""},
      {"host_path", {"ls", dir.path().string()}, ExitStatus::usage_or_host_error, ""},
      {"no_operand",
       {"ls"},
       ExitStatus::usage_or_host_error,
       "torva-img: usage: torva-img ls [-a] IMAGE[:N]:\\PATH... (try torva-img --help)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolRun result = run_tool(row.arguments);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, "");
    if (!row.err.empty()) {
      EXPECT_EQ(result.err, row.err);
    }
    EXPECT_NE(result.err, "");
  }
}

struct RoundTripRow {
  const char* name;
  std::uint8_t attributes;
  std::size_t size_bytes;
};
void PrintTo(const RoundTripRow& row, std::ostream* out) { *out << row.name; }

class TorvaImgCpRoundTrip : public testing::TestWithParam<RoundTripRow> {};

// In and out again, and through a second image: the same bytes, date and attributes.
TEST_P(TorvaImgCpRoundTrip, KeepsBytesDateAndAttributes) {
  const RoundTripRow& row = GetParam();
  TempDir dir;
  const auto image = created(dir, "disk.hdm", "2hd");
  const auto other = created(dir, "other.d88", "2dd");
  std::string bytes(row.size_bytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  const auto source = host_file(dir, "file.bin", bytes, kNewYear, row.attributes);
  done({"cp", source.string(), place(image, "\\DATA.BIN")});
  done({"cp", place(image, "\\DATA.BIN"), place(other, "\\")});
  done({"cp", place(other, "\\data.bin"), (dir / "back.bin").string()});
  done({"cp", place(image, "\\DATA.BIN"), dir.make_dir("out").string()});
  for (const auto& copy : {dir / "back.bin", dir / "out" / "DATA.BIN"}) {
    SCOPED_TRACE(copy.string());
    EXPECT_EQ(read_file(copy), bytes);
    EXPECT_EQ(mtime_text(copy), "1999-12-31 23:59:58");
    EXPECT_EQ(attributes_of(copy), row.attributes);
  }
  EXPECT_EQ(done({"cat", place(other, "\\DATA.BIN")}), bytes);
}

const RoundTripRow kRoundTripRows[] = {
    {"empty_plain", 0, 0},
    {"one_cluster_archive", kArchive, 1024},
    {"chunks_and_a_tail_read_only", kReadOnly | kArchive, 64 * 1024 * 3 + 17},
    {"hidden_system", kHidden | kSystem, 5000},
};
INSTANTIATE_TEST_SUITE_P(Rows, TorvaImgCpRoundTrip, testing::ValuesIn(kRoundTripRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TorvaImgCp, WorksOnEveryFormat) {
  TempDir dir;
  const auto file = host_file(dir, "data.txt", "every format", kMay, kArchive);
  const std::pair<const char*, const char*> images[] = {
      {"raw.hdm", "2hd"},      {"raw.img", "1.44m"},  {"raw.ima", "720k"},
      {"floppy.fdi", "2hd"},   {"floppy.d88", "2dd"}, {"floppy.d98", "2hd"},
      {"floppy.88d", "1.44m"}, {"disk.hdi", "5M"},    {"disk.nhd", "5M"}};
  for (const auto& [name, type] : images) {
    SCOPED_TRACE(name);
    const auto image = created(dir, name, type);
    done({"cp", file.string(), place(image, "\\")});
    EXPECT_NE(done({"ls", place(image, "\\")}).find("\nDATA.TXT             12  2024-05-01 12:34:56  ---A\n"),
              std::string::npos);
    EXPECT_EQ(done({"cat", place(image, "\\DATA.TXT")}), "every format");
  }
}

TEST(TorvaImgCp, CopiesTreesBothWays) {
  TempDir dir;
  const auto image = created(dir, "disk.hdi", "10M");
  host_file(dir, "tree/top.txt", "top", kMay);
  host_file(dir, "tree/sub/inner.txt", "inner", kNewYear, kHidden);
  host_file(dir, "tree/sub/deeper/last.dat", std::string(3000, 'x'), kMay, kArchive);
  set_attributes(dir.make_dir("tree/empty"), kHidden | kArchive);
  done({"cp", "-r", (dir / "tree").string(), place(image, "\\")});
  const std::string tree = done({"ls", "-a", place(image, "\\TREE")});
  const std::size_t empty = tree.find("EMPTY             <DIR>  ");
  ASSERT_NE(empty, std::string::npos) << tree;
  EXPECT_EQ(tree.substr(tree.find('\n', empty) - 6, 6), "  -H-A") << tree;
  EXPECT_EQ(done({"ls", place(image, "\\TREE")}).find("EMPTY"), std::string::npos) << "hidden";
  EXPECT_NE(done({"ls", place(image, "\\TREE\\SUB\\DEEPER")}).find("LAST.DAT           3000  2024-05-01"),
            std::string::npos);
  done({"cp", "-r", place(image, "\\TREE"), (dir / "copy").string()});
  const std::pair<const char*, const char*> files[] = {
      {"tree/top.txt", "copy/TOP.TXT"},
      {"tree/sub/inner.txt", "copy/SUB/INNER.TXT"},
      {"tree/sub/deeper/last.dat", "copy/SUB/DEEPER/LAST.DAT"},
  };
  for (const auto& [in, out] : files) {
    SCOPED_TRACE(out);
    EXPECT_EQ(read_file(dir / out), read_file(dir / in));
    EXPECT_EQ(mtime_text(dir / out), mtime_text(dir / in));
    EXPECT_EQ(attributes_of(dir / out), attributes_of(dir / in));
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "copy/EMPTY"));
  EXPECT_EQ(attributes_of(dir / "copy/EMPTY"), kHidden | kArchive) << "a directory's attributes";
  // The root copies what it holds; into an existing directory, the tree goes in by its name.
  done({"cp", "-r", place(image, "\\"), dir.make_dir("whole").string()});
  EXPECT_EQ(read_file(dir / "whole/TREE/SUB/INNER.TXT"), "inner");
  const auto second = created(dir, "second.hdm", "2hd");
  done({"cp", "-r", place(image, "\\TREE\\SUB"), place(second, "\\")});
  EXPECT_EQ(done({"cat", place(second, "\\SUB\\DEEPER\\LAST.DAT")}), std::string(3000, 'x'));
  // Inside one image.
  done({"cp", "-r", place(image, "\\TREE\\SUB"), place(image, "\\AGAIN")});
  EXPECT_EQ(done({"cat", place(image, "\\AGAIN\\INNER.TXT")}), "inner");
  const ToolRun into_itself = run_tool({"cp", "-r", place(image, "\\TREE"), place(image, "\\TREE\\SUB")});
  EXPECT_EQ(into_itself.status, ExitStatus::failed);
  EXPECT_EQ(into_itself.err,
            "torva-img: " + place(image, "\\TREE\\SUB\\TREE") + ": inside the directory that is copied\n");
}

// Nothing is copied when any host file cannot go in as it is.
TEST(TorvaImgCp, RefusesHostFilesBeforeCopyingAnything) {
  TempDir dir;
  const auto image = created(dir, "disk.hdm", "2hd");
  host_file(dir, "tree/good.txt", "good", kMay);
  struct Row {
    const char* name;
    std::string bad;      // relative to dir/tree
    std::string message;  // after "torva-img: DIR/tree/BAD: "
  };
  const Row rows[] = {
      {"too_long", "toolongname.txt", "not a DOS name (longer than 8.3)"},
      {"blank", "sub/my file.txt", "not a DOS name (holds a character DOS forbids)"},
      {"device", "sub/aux.txt", "a device name"},
      {"no_shift_jis", "snow☃.txt", "not a DOS name (no Shift-JIS form)"},
      {"same_dos_name", "GOOD.TXT", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto bad = host_file(dir, "tree/" + row.bad, "bad", kMay);
    const ToolRun result = run_tool({"cp", "-r", (dir / "tree").string(), place(image, "\\")});
    EXPECT_EQ(result.status, ExitStatus::failed);
    const std::string expected = row.message.empty()
                                     ? "torva-img: " + (dir / "tree/good.txt").string() +
                                           ": the same DOS name as " + bad.string() + "\n"
                                     : "torva-img: " + bad.string() + ": " + row.message + "\n";
    EXPECT_EQ(result.err, expected);
    EXPECT_NE(done({"ls", place(image, "\\")}).find("0 entries"), std::string::npos) << "nothing copied";
    std::filesystem::remove(bad);
  }
  // A file of 4 GiB or more (sparse: it costs nothing), and a directory without -r.
  const auto huge = dir / "huge.bin";
  { std::ofstream(huge).flush(); }
  std::filesystem::resize_file(huge, std::uint64_t{1} << 32);
  const ToolRun too_large =
      run_tool({"cp", (dir / "tree/good.txt").string(), huge.string(), place(image, "\\")});
  EXPECT_EQ(too_large.status, ExitStatus::failed);
  EXPECT_EQ(too_large.err,
            "torva-img: " + huge.string() + ": 4 GiB or more, larger than a DOS file can be\n");
  const ToolRun directory = run_tool({"cp", (dir / "tree").string(), place(image, "\\")});
  EXPECT_EQ(directory.status, ExitStatus::failed);
  EXPECT_EQ(directory.err, "torva-img: " + (dir / "tree").string() +
                               ": is a directory (cp -r copies it with what it holds)\n");
  EXPECT_NE(done({"ls", place(image, "\\")}).find("0 entries"), std::string::npos);
  // A name given for the copy is refused as it is typed.
  const ToolRun named = run_tool({"cp", (dir / "tree/good.txt").string(), place(image, "\\good.text")});
  EXPECT_EQ(named.status, ExitStatus::failed);
  EXPECT_EQ(named.err, "torva-img: " + place(image, "\\good.text") + ": not a DOS name (longer than 8.3)\n");
}

TEST(TorvaImgCp, ReplacesFilesButNotReadOnlyOnes) {
  TempDir dir;
  const auto image = created(dir, "disk.hdm", "2hd");
  const auto first = host_file(dir, "first.txt", "first version, longer", kMay);
  const auto second = host_file(dir, "second.txt", "second", kNewYear);
  done({"cp", first.string(), place(image, "\\A.TXT")});
  done({"cp", second.string(), place(image, "\\A.TXT")});
  EXPECT_EQ(done({"cat", place(image, "\\A.TXT")}), "second");
  const auto locked = host_file(dir, "locked.txt", "locked", kMay, kReadOnly);
  done({"cp", locked.string(), place(image, "\\")});
  const ToolRun into_image = run_tool({"cp", second.string(), place(image, "\\LOCKED.TXT")});
  EXPECT_EQ(into_image.status, ExitStatus::failed);
  EXPECT_EQ(into_image.err, "torva-img: " + place(image, "\\LOCKED.TXT") + ": read-only, not replaced\n");
  EXPECT_EQ(done({"cat", place(image, "\\LOCKED.TXT")}), "locked");
  const ToolRun to_host = run_tool({"cp", place(image, "\\A.TXT"), locked.string()});
  EXPECT_EQ(to_host.status, ExitStatus::failed);
  EXPECT_EQ(to_host.err, "torva-img: " + locked.string() + ": read-only, not replaced\n");
  EXPECT_EQ(read_file(locked), "locked");
  const ToolRun itself = run_tool({"cp", place(image, "\\A.TXT"), place(image, "\\a.txt")});
  EXPECT_EQ(itself.status, ExitStatus::failed);
  EXPECT_EQ(itself.err, "torva-img: " + place(image, "\\A.TXT") + ": the same file as the source\n");
}

// A place that ends in a separator names a directory: a file of that name is not replaced or
// removed, and none is made when the name is free.
TEST(TorvaImgCp, PlaceEndingInASeparatorMustBeADirectory) {
  TempDir dir;
  const auto image = created(dir, "disk.hdm", "2hd");
  const auto file = host_file(dir, "new.txt", "new", kMay);
  done({"cp", file.string(), place(image, "\\A.TXT")});
  done({"mkdir", place(image, "\\DIR")});
  for (const std::string target : {"\\A.TXT\\", "/A.TXT/", "\\FREE\\"}) {
    SCOPED_TRACE(target);
    const ToolRun result = run_tool({"cp", file.string(), place(image, target)});
    EXPECT_EQ(result.status, ExitStatus::failed);
    EXPECT_NE(result.err.find(": not a directory\n"), std::string::npos) << result.err;
  }
  const ToolRun removed = run_tool({"rm", place(image, "\\A.TXT\\")});
  EXPECT_EQ(removed.status, ExitStatus::failed);
  EXPECT_NE(removed.err.find(": not a directory\n"), std::string::npos) << removed.err;
  EXPECT_EQ(done({"cat", place(image, "\\A.TXT")}), "new");
  EXPECT_EQ(run_tool({"cat", place(image, "\\FREE")}).status, ExitStatus::failed);
  done({"cp", file.string(), place(image, "\\DIR\\")});
  EXPECT_EQ(done({"cat", place(image, "\\DIR\\NEW.TXT")}), "new");
}

TEST(TorvaImgCp, LeavesNoHalfCopyOnAFullDisk) {
  TempDir dir;
  const auto image = created(dir, "disk.hdm", "2dd");
  const auto fits = host_file(dir, "fits.bin", std::string(300 * 1024, 'f'), kMay);
  const auto big = host_file(dir, "big.bin", std::string(400 * 1024, 'b'), kMay);
  const ToolRun result = run_tool({"cp", fits.string(), big.string(), fits.string(), place(image, "\\")});
  EXPECT_EQ(result.status, ExitStatus::failed);
  EXPECT_EQ(result.err, "torva-img: " + place(image, "\\BIG.BIN") + ": disk full\n");
  const std::string listing = done({"ls", place(image, "\\")});
  EXPECT_EQ(listing.find("BIG.BIN"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1 entry, 307200 bytes in files"), std::string::npos) << listing;
}

// A 2DD root holds 112 entries: the 113th file is refused, the others are copied.
TEST(TorvaImgCp, GoesOnPastAFullRootDirectory) {
  TempDir dir;
  const auto image = created(dir, "disk.hdm", "2dd");
  std::vector<std::string> arguments = {"cp"};
  for (int i = 1; i <= 113; ++i)
    arguments.push_back(host_file(dir, "f" + std::to_string(i), "x", kMay).string());
  arguments.push_back(place(image, "\\"));
  const ToolRun result = run_tool(arguments);
  EXPECT_EQ(result.status, ExitStatus::failed);
  EXPECT_EQ(result.err, "torva-img: " + place(image, "\\F113") + ": access denied\n");
  EXPECT_NE(done({"ls", place(image, "\\")}).find("\n112 entries, 112 bytes in files"), std::string::npos);
}

// The second cluster of A.TXT is logical sector 12 of a 2HD .d88: cylinder 0, head 1, the
// fifth record of its track (1024 data bytes after a 16-byte header, whose byte 8 is the
// status); B0h is a CRC error.
TEST(TorvaImgCp, LeavesNoHalfCopyOfAFileThatCannotBeRead) {
  TempDir dir;
  const auto image = created(dir, "disk.d88", "2hd");
  done({"cp", host_file(dir, "a.txt", std::string(3000, 'a'), kMay).string(), place(image, "\\")});
  const std::string bytes = read_file(image);
  const std::size_t track_at = 0x20 + 4 * 1;
  const std::uint32_t track =
      static_cast<std::uint8_t>(bytes[track_at]) | static_cast<std::uint8_t>(bytes[track_at + 1]) << 8 |
      static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[track_at + 2])) << 16;
  const std::size_t record = track + 4 * (16 + 1024);
  ASSERT_EQ(static_cast<std::uint8_t>(bytes[record + 2]), 5) << "the record of sector R=5";
  {
    std::fstream stream(image, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(record + 8));
    stream.put(static_cast<char>(0xB0));
  }
  const ToolRun result = run_tool({"cp", place(image, "\\A.TXT"), (dir / "out.txt").string()});
  EXPECT_EQ(result.status, ExitStatus::failed);
  EXPECT_EQ(result.err, "torva-img: " + place(image, "\\A.TXT") + ": data error (bad CRC)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
  const ToolRun inside = run_tool({"cp", place(image, "\\A.TXT"), place(image, "\\B.TXT")});
  EXPECT_EQ(inside.status, ExitStatus::failed);
  EXPECT_EQ(done({"ls", place(image, "\\")}).find("B.TXT"), std::string::npos);
}

TEST(TorvaImgCp, WritesNothingToAWriteProtectedImage) {
  TempDir dir;
  const auto image = created(dir, "disk.d88", "2hd");
  {
    std::fstream stream(image, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(0x1A);
    stream.put('\x10');
  }
  const std::string before = read_file(image);
  const auto file = host_file(dir, "a.txt", "a", kMay);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"cp", file.string(), place(image, "\\")},
        std::vector<std::string>{"mkdir", place(image, "\\D")}}) {
    const ToolRun result = run_tool(arguments);
    EXPECT_EQ(result.status, ExitStatus::failed);
    EXPECT_EQ(result.err,
              "torva-img: " + place(image, "\\") + (arguments[0] == "cp" ? "" : "D") + ": write-protected\n");
  }
  EXPECT_EQ(read_file(image), before);
}

TEST(TorvaImgMkdirRmCat, ChangeTheTree) {
  TempDir dir;
  const auto image = created(dir, "disk.hdm", "1.44m");
  done({"mkdir", place(image, "\\D"), place(image, "\\D\\E")});
  const auto file = host_file(dir, "f.txt", "bytes\r\n\x1a\x00z", kMay);
  done({"cp", file.string(), place(image, "\\D\\E\\F.TXT")});
  done({"cp", file.string(), place(image, "\\D\\G.TXT")});
  EXPECT_EQ(done({"cat", place(image, "\\D\\E\\F.TXT"), place(image, "\\D\\G.TXT")}),
            read_file(file) + read_file(file));
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;  // empty: done
  };
  const auto locked = host_file(dir, "ro.txt", "ro", kMay, kReadOnly);
  done({"cp", locked.string(), place(image, "\\D\\E\\")});
  const Row rows[] = {
      {"mkdir_exists", {"mkdir", place(image, "\\D")}, place(image, "\\D") + ": exists"},
      {"mkdir_no_parent", {"mkdir", place(image, "\\X\\Y")}, place(image, "\\X\\Y") + ": path not found"},
      {"cat_directory", {"cat", place(image, "\\D")}, place(image, "\\D") + ": is a directory"},
      {"cat_missing", {"cat", place(image, "\\NONE")}, place(image, "\\NONE") + ": file not found"},
      {"rm_directory",
       {"rm", place(image, "\\D")},
       place(image, "\\D") + ": is a directory (rm -r removes it with what it holds)"},
      {"rm_root", {"rm", "-r", place(image, "\\")}, place(image, "\\") + ": the root is never removed"},
      {"rm_file", {"rm", place(image, "\\D\\G.TXT")}, ""},
      {"rm_tree_keeps_read_only",
       {"rm", "-r", place(image, "\\D")},
       place(image, "\\D\\E\\RO.TXT") + ": read-only, not removed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolRun result = run_tool(row.arguments);
    EXPECT_EQ(result.status, row.err.empty() ? ExitStatus::done : ExitStatus::failed);
    EXPECT_EQ(result.err, row.err.empty() ? "" : "torva-img: " + row.err + "\n");
  }
  // What the read-only file held up stays, the rest went.
  EXPECT_EQ(done({"ls", place(image, "\\D\\E")}).find("F.TXT"), std::string::npos);
  EXPECT_NE(done({"ls", place(image, "\\D\\E")}).find("RO.TXT"), std::string::npos);
  EXPECT_NE(done({"ls", place(image, "\\")}).find("1 entry"), std::string::npos);
}

}  // namespace
}  // namespace imgtool

namespace imgtool {
namespace {

TEST(TorvaImgFileCommands, RefuseWrongCommandLinesWithUsage) {
  TempDir dir;
  const auto image = created(dir, "disk.hdm", "2hd");
  const std::string a = dir.write("a.txt", "a").string();
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;
  };
  const Row rows[] = {
      {"cp_one_operand", {"cp", a}, "usage: torva-img cp [-r] SRC... DST"},
      {"cp_host_to_host",
       {"cp", a, (dir / "b.txt").string()},
       "cp: " + a + " and " + (dir / "b.txt").string() + " are both host paths"},
      {"cp_unknown_option", {"cp", "-a", a, image.string() + ":"}, "cp: unknown option -a"},
      {"rm_nothing", {"rm", "-r"}, "usage: torva-img rm [-r] IMAGE[:N]:\\PATH..."},
      {"mkdir_host_path",
       {"mkdir", a},
       "usage: torva-img mkdir IMAGE[:N]:\\PATH... (" + a + " is no place in an image)"},
      {"cat_partition_out_of_range", {"cat", image.string() + ":99:\\A"}, ""},
      {"check_a_path",
       {"check", image.string() + ":\\A"},
       "usage: torva-img check IMAGE[:N] (a volume, not a path in it)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolRun result = run_tool(row.arguments);
    EXPECT_EQ(result.status, ExitStatus::usage_or_host_error);
    EXPECT_EQ(result.out, "");
    if (row.err.empty()) {
      EXPECT_EQ(result.err, "torva-img: " + image.string() + ":99:\\A: a partition is 1 to 16\n");
    } else {
      EXPECT_EQ(result.err, "torva-img: " + row.err + " (try torva-img --help)\n");
    }
  }
}

}  // namespace
}  // namespace imgtool
