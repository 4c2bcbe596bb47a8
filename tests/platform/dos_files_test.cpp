/*
 * Runs a `DosFiles` object against real temporary directories and checks both sides of it: the
 * answer a DOS program gets and what is then on the host. The fixture describes drives A:, C: and
 * P: in a profile, and `files()` builds the `DosFiles` from it at its first call, so a test
 * arranges the profile, the program and the host directory before that call. Host files are made
 * through `temp_` or plain host calls, and DOS paths go through `files()`. Console output and
 * critical errors come back through `console_` and `vectors_`, which a test may still change
 * later. The two `DosTime` tests use no fixture and set the time zone themselves.
 */
#include "platform/dos_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/directory_drive.hpp"
#include "platform/process_end.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

// A console without a terminal. Bytes written collect in `written` for the test to compare, and
// reads take from the front of `typed`, so a test fills `typed` before it reads the standard
// input.
class FakeConsole : public ConsoleDevice {
 public:
  void write_byte(std::uint8_t b) override { written.push_back(static_cast<char>(b)); }
  std::uint8_t read_byte() override {
    // With nothing left to type the answer is a carriage return, so a read that waits for the end
    // of a line ends instead of hanging the test.
    if (typed.empty()) return 0x0D;
    auto b = static_cast<std::uint8_t>(typed.front());
    typed.erase(0, 1);
    return b;
  }
  std::string written;
  std::string typed;
};

// Borrows the text without copying it, so the text must live until the call that takes the span
// returns. The length comes from the view: a plain literal ends at its first zero byte.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole tree under a host directory, with file contents, to show it was not touched.
std::string snapshot(const fs::path& dir) {
  std::string out;
  // The iterator does not go into linked directories by default, so a link shows as a line with
  // its target and the tree behind it is not walked.
  for (auto& entry : fs::recursive_directory_iterator(dir)) {
    out +=
        entry.path().string() + (entry.is_symlink() ? " -> " + fs::read_symlink(entry.path()).string() : "");
    // `is_regular_file` looks through a link, hence the second test: a link's line holds its
    // target and not the contents there. A fifo is no regular file and is listed by name alone, as
    // reading it would block.
    if (entry.is_regular_file() && !entry.is_symlink()) out += "=" + read_file(entry.path());
    out += "\n";
  }
  return out;
}

// Drive A: and C: in a temporary directory, beside a directory that lies outside both.
class DosFilesTest : public testing::Test {
 protected:
  // Fills in the profile and the host directories but builds no `DosFiles` yet, which leaves each
  // test free to change a drive, the program or the host directory first.
  DosFilesTest() {
    a_ = temp_.make_dir("a");
    c_ = temp_.make_dir("c");
    outside_ = temp_.make_dir("outside");
    // The text the jail test looks for: if a DOS path ever reads "secret", it got out of its
    // drive's directory.
    temp_.write("outside/SECRET.TXT", "secret");
    // Test paths without a drive letter therefore mean A:, and those without a leading backslash
    // start at A:'s current directory.
    profile_.current_drive = 'A';
    DriveConfig a;
    a.letter = 'A';
    a.kind = DriveKind::floppy;
    a.path = a_;
    // What a search for the volume label on A: returns.
    a.label = "INSTALL1";
    profile_.drives['A'] = a;
    DriveConfig c;
    c.letter = 'C';
    c.kind = DriveKind::fixed;
    c.path = c_;
    profile_.drives['C'] = c;
    // The running program lies on a drive of its own, out of the way of the tests' listings.
    DriveConfig p;
    p.letter = 'P';
    p.kind = DriveKind::fixed;
    p.path = temp_.make_dir("p");
    profile_.drives['P'] = p;
    program_ = {temp_.write("p/TORVA.EXE", "program"), "TORVA.EXE"};
  }

  // Drive D:, a fixed disk on a blank image (no valid boot sector).
  void add_blank_image_drive() {
    // Call this before the first `files()`, so that D: is in the profile the `DosFiles` is built
    // from. The drive has an image in place of a directory path.
    DriveConfig d;
    d.letter = 'D';
    d.kind = DriveKind::fixed;
    d.image = temp_.write("disk.hdm", std::string(1024, '\0'));
    profile_.drives['D'] = d;
  }

  // Builds the `DosFiles` on first use from the fields as they are then, and hands out the same
  // object afterwards, so open handles and current directories last through a test. A test that
  // needs a fresh one resets `files_` first.
  DosFiles& files() {
    if (!files_) files_ = std::make_unique<DosFiles>(profile_, console_, vectors_, host_cwd_, program_);
    return *files_;
  }

  // Gives the contents, or "error " and the number when the open fails, so that a failed
  // comparison prints the reason. One read of 4096 bytes is made, which sets the longest file a
  // test can compare this way.
  std::string read_all(std::string_view path) {
    auto handle = files().open(path, 0);
    if (!handle.ok()) return "error " + std::to_string(static_cast<int>(handle.error));
    std::string text(4096, '\0');
    auto n = files().read(handle.value, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    files().close(handle.value);
    // Cuts the zero-filled buffer to the bytes read; without this the comparison would see 4096
    // characters.
    text.resize(n.value);
    return text;
  }

  // Returns the error of the create if that fails, else the error of the write. The handle is
  // closed before returning in both outcomes of the write, so a failed write does not use up a
  // handle.
  DosError write_file(std::string_view path, std::string_view text) {
    auto handle = files().create(path, 0);
    if (!handle.ok()) return handle.error;
    auto n = files().write(handle.value, bytes(text));
    files().close(handle.value);
    return n.error;
  }

  // Collects names in the order the search gives them, with `state` carrying the search from one
  // call to the next. The loop stops at the first error of either call, so a missing directory
  // gives an empty list just as no match does; tests that tell these apart call `find_first`
  // themselves.
  std::vector<std::string> find_all(std::string_view pattern, std::uint8_t attributes) {
    std::vector<std::string> names;
    FindState state;
    for (auto error = files().find_first(pattern, attributes, state); error == DosError::none;
         error = files().find_next(state))
      names.push_back(state.name);
    return names;
  }

  // Declared first and so destroyed last: the directories are still there when `files_` goes.
  TempDir temp_;
  fs::path a_, c_, outside_;
  MachineProfile profile_;
  FakeConsole console_;
  Vectors vectors_;
  // The host root lies in none of the drives' directories, so the current drive comes from the
  // profile unless a test sets a directory inside a drive.
  fs::path host_cwd_ = "/";
  ProgramFile program_;
  // Declared last so that it is destroyed first, while the console and the vectors it was given
  // still exist.
  std::unique_ptr<DosFiles> files_;
};

// Sets links of each kind in A:, pointing in and out of its root, and checks that those leading
// out act as if DOS had no such file, while those staying inside work as ordinary files.
TEST_F(DosFilesTest, JailKeepsEveryPathInsideTheRoot) {
  temp_.write("a/FILE.TXT", "root file");
  temp_.write("a/SUB/REAL.TXT", "inside");
  fs::create_directory_symlink("../outside", a_ / "ESCAPE");
  fs::create_symlink(outside_ / "SECRET.TXT", a_ / "ABS.TXT");
  // Resolved from `a/SUB`, two steps up reach the directory that holds both `a` and `outside`.
  fs::create_symlink("../../outside/SECRET.TXT", a_ / "SUB" / "UP.TXT");
  fs::create_symlink("SUB/REAL.TXT", a_ / "LINK.TXT");
  // An absolute target is fine when it lies inside the root: what counts is where the link ends,
  // not how it is written.
  fs::create_symlink(a_ / "SUB" / "REAL.TXT", a_ / "ABSIN.TXT");
  fs::create_symlink("NOWHERE", a_ / "ESCAPE2");
  fs::create_directory_symlink(outside_, a_ / "SUB" / "OUT");
  // Taken after the links are made and before the first DOS call, so the comparison at the end
  // covers what DOS did.
  auto before = snapshot(outside_);

  EXPECT_EQ(read_all("\\..\\FILE.TXT"), "root file");  // ".." at the root stays there
  // The first ".." leaves SUB and the other two have no effect at the root, so the path comes down
  // to \FILE.TXT.
  EXPECT_EQ(read_all("SUB\\..\\..\\..\\FILE.TXT"), "root file");
  EXPECT_EQ(read_all("LINK.TXT"), "inside");
  EXPECT_EQ(read_all("ABSIN.TXT"), "inside");
  // Which error these paths give is left open here; the test is that the text outside is not
  // returned.
  for (auto path :
       {"..\\OUTSIDE\\SECRET.TXT", "ESCAPE\\SECRET.TXT", "ABS.TXT", "SUB\\UP.TXT", "SUB\\OUT\\SECRET.TXT"})
    EXPECT_NE(read_all(path), "secret") << path;
  EXPECT_EQ(files().create("ESCAPE\\NEW.TXT", 0).error, DosError::path_not_found);
  // The two answers for ABS.TXT differ on purpose. The host name is taken, so a create is denied,
  // while a remove finds no file DOS can see.
  EXPECT_EQ(files().create("ABS.TXT", 0).error, DosError::access_denied);
  EXPECT_EQ(files().remove("ABS.TXT"), DosError::file_not_found);
  EXPECT_EQ(files().set_attributes("SUB\\UP.TXT", dos_attribute::read_only), DosError::file_not_found);
  EXPECT_EQ(files().make_directory("ESCAPE\\X"), DosError::path_not_found);
  EXPECT_EQ(files().rename("FILE.TXT", "SUB\\OUT\\FILE.TXT"), DosError::path_not_found);
  EXPECT_EQ(files().change_directory("ESCAPE"), DosError::path_not_found);
  // ABS.TXT, ESCAPE and the dangling ESCAPE2 are left out, and the two links that end inside the
  // root are listed like files. The root has no "." or ".." entries.
  EXPECT_EQ(find_all("*.*", dos_attribute::directory),
            (std::vector<std::string>{"ABSIN.TXT", "FILE.TXT", "LINK.TXT", "SUB"}));
  EXPECT_EQ(snapshot(outside_), before);
}

// Puts names in A: that do not fit DOS's 8.3 form, that are not text or that belong to a device.
// They must be neither listed nor changed; the lower-case name and the kanji name do fit and are
// shown in their DOS form.
TEST_F(DosFilesTest, HostNamesThatAreNotDosNamesStayInvisibleAndUntouched) {
  temp_.write("a/lower.txt", "lower");
  temp_.write("a/toolongname.txt", "long");
  temp_.write("a/two.dots.txt", "dots");
  temp_.write("a/\xff\xfe.txt", "not utf-8");
  temp_.write("a/con.txt", "device name");
  temp_.write("a/\xe6\x97\xa5\xe6\x9c\xac.txt", "kanji");  // 日本.txt
  auto before = snapshot(a_);

  // The kanji name comes back in Shift-JIS, two bytes a character: 93 FA and 96 7B. Its first byte
  // is above the letters, so it sorts after LOWER.TXT.
  EXPECT_EQ(find_all("*.*", 0), (std::vector<std::string>{"LOWER.TXT", "\x93\xfa\x96\x7b.TXT"}));
  EXPECT_EQ(read_all("\x93\xfa\x96\x7b.txt"), "kanji");
  // The long host name gets no shortened alias, so its first eight letters do not open it.
  EXPECT_EQ(files().open("TOOLONGN.TXT", 0).error, DosError::file_not_found);
  // Cut to TOOLONGN.TXT, which is not there: the host's toolongname.txt names no DOS file.
  EXPECT_EQ(files().remove("TOOLONGNAME.TXT"), DosError::file_not_found);
  auto con = files().open("CON.TXT", 1);  // the console, never the host file
  ASSERT_TRUE(con.ok());
  EXPECT_EQ(files().write(con.value, bytes("hi")).value, 2u);
  EXPECT_EQ(console_.written, "hi");
  // The name belongs to the device, so the remove is denied, and the host's con.txt is still in
  // the snapshot below.
  EXPECT_EQ(files().remove("CON.TXT"), DosError::access_denied);
  EXPECT_EQ(snapshot(a_), before);
}

// Host names may differ in case alone while DOS names cannot, so one of them has to be chosen each
// time and the directory must still list the name once.
TEST_F(DosFilesTest, LookupIgnoresCaseAndCreatesUpperCaseNames) {
  temp_.write("a/mixed.txt", "second");
  temp_.write("a/Mixed.Txt", "first in byte order");
  temp_.write("a/data.txt", "lower");
  temp_.write("a/DATA.TXT", "exact");
  // "M" is 4D and "m" is 6D, so Mixed.Txt comes before mixed.txt and is the one opened.
  EXPECT_EQ(read_all("MIXED.TXT"), "first in byte order");
  // The host name spelled just like the DOS name is the one taken, however the program typed it.
  EXPECT_EQ(read_all("data.txt"), "exact");
  EXPECT_EQ(find_all("*.*", 0), (std::vector<std::string>{"DATA.TXT", "MIXED.TXT"}));

  EXPECT_EQ(write_file("new file.txt", "made"), DosError::path_not_found);  // a blank inside
  // Blanks at the end of the base name are padding and fall away, so the file made is FRESH.TXT;
  // the blank between two words above makes the name invalid.
  ASSERT_EQ(write_file("fresh  .txt", "made"), DosError::none);
  EXPECT_EQ(read_file(a_ / "FRESH.TXT"), "made");
  ASSERT_EQ(files().make_directory("subdir"), DosError::none);
  EXPECT_TRUE(fs::is_directory(a_ / "SUBDIR"));
}

// Names the host adds beside the files DOS made, in a directory DOS keeps using: each is
// found under its DOS name, not shadowed by a new upper-case file. (The pauses keep each
// change in a later tick of a coarse directory clock.)
TEST_F(DosFilesTest, NamesTheHostAddsMeanwhileAreFound) {
  using namespace std::chrono_literals;
  temp_.make_dir("c/SUB");
  // Creating ONE.TXT makes DOS go through SUB's names first. The files the host adds later then
  // show whether those names are read again when the directory has changed.
  ASSERT_EQ(write_file("C:\\SUB\\ONE.TXT", "one"), DosError::none);
  std::this_thread::sleep_for(10ms);
  temp_.write("c/SUB/two.txt", "two");
  EXPECT_EQ(read_all("C:\\SUB\\TWO.TXT"), "two");
  std::this_thread::sleep_for(10ms);
  ASSERT_EQ(write_file("C:\\SUB\\THREE.TXT", "three"), DosError::none);
  std::this_thread::sleep_for(10ms);
  temp_.write("c/SUB/four.txt", "four");
  // The risk here is a second file: if four.txt were missed, the call would create FOUR.TXT beside
  // it and report `created`.
  const auto opened = files().open_or_create("C:\\SUB\\FOUR.TXT", 0);
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(opened.value.created);
  files().close(opened.value.handle);
  EXPECT_FALSE(fs::exists(c_ / "SUB" / "FOUR.TXT"));
  EXPECT_EQ(find_all("C:\\SUB\\*.*", 0),
            (std::vector<std::string>{"FOUR.TXT", "ONE.TXT", "THREE.TXT", "TWO.TXT"}));
}

// Covers how the attribute byte widens a search, the order of the entries, and which error tells
// "no match" from "no such directory".
TEST_F(DosFilesTest, FindReturnsSortedEntriesByAttributeRules) {
  temp_.write("c/SUB/ZED.TXT", "z");
  temp_.write("c/SUB/ALPHA.TXT", "a");
  temp_.write("c/SUB/MID.DAT", "m");
  temp_.make_dir("c/SUB/INNER");
  temp_.write("c/SUB/HIDDEN.TXT", "h");
  // Drives count from 0 here, so 2 is C:, and the call answers with the number of drives. The
  // paths below without a letter now go to C:.
  ASSERT_EQ(files().select_drive(2), kDriveCount);
  // Without extended attributes the file cannot be hidden and shows like the others.
  bool hidden = files().set_attributes("\\SUB\\HIDDEN.TXT", dos_attribute::hidden) == DosError::none;

  std::vector<std::string> plain{"ALPHA.TXT", "MID.DAT", "ZED.TXT"};
  // Position 1 lies between ALPHA.TXT and MID.DAT, which keeps the expected list in name order.
  if (!hidden) plain.insert(plain.begin() + 1, "HIDDEN.TXT");
  EXPECT_EQ(find_all("\\SUB\\*.*", 0), plain);
  // Asking for directories and hidden files adds them to the ordinary files and does not replace
  // these. A subdirectory also lists "." and "..", which the search of the root below does not
  // show.
  EXPECT_EQ(find_all("\\SUB\\*.*", dos_attribute::directory | dos_attribute::hidden),
            (std::vector<std::string>{".", "..", "ALPHA.TXT", "HIDDEN.TXT", "INNER", "MID.DAT", "ZED.TXT"}));
  EXPECT_EQ(find_all("\\SUB\\*.DAT", 0), (std::vector<std::string>{"MID.DAT"}));
  EXPECT_EQ(find_all("*.*", dos_attribute::directory), (std::vector<std::string>{"SUB"}));
  FindState state;
  // The directory exists and merely holds no match. The next search names a directory that does
  // not exist and gets a path error instead.
  EXPECT_EQ(files().find_first("\\SUB\\*.EXE", 0, state), DosError::no_more_files);
  EXPECT_EQ(files().find_first("\\NONE\\*.*", 0, state), DosError::path_not_found);
  // A search for the label alone returns the label from the profile as an entry of its own, here
  // for A: while C: is current.
  ASSERT_EQ(files().find_first("A:*.*", dos_attribute::volume_label, state), DosError::none);
  EXPECT_EQ(state.name, "INSTALL1");
  EXPECT_EQ(state.attributes, dos_attribute::volume_label);
}

// A host process running as root may write to a file without write permission, so a refusal by the
// host cannot be relied on: `DosFiles` has to check the attribute itself before each of these
// calls.
TEST_F(DosFilesTest, ReadOnlyIsEnforcedEvenForRoot) {
  temp_.write("a/LOCKED.TXT", "keep");
  temp_.write("a/OTHER.TXT", "other");
  ASSERT_EQ(files().set_attributes("LOCKED.TXT", dos_attribute::read_only), DosError::none);
  // The attribute is kept as the host's own write permission, so host programs see it as well.
  EXPECT_EQ(fs::status(a_ / "LOCKED.TXT").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(files().get_attributes("LOCKED.TXT").value, dos_attribute::read_only);

  EXPECT_EQ(files().open("LOCKED.TXT", 1).error, DosError::access_denied);
  EXPECT_EQ(files().open("LOCKED.TXT", 2).error, DosError::access_denied);
  EXPECT_EQ(files().create("LOCKED.TXT", 0).error, DosError::access_denied);
  EXPECT_EQ(files().remove("LOCKED.TXT"), DosError::access_denied);
  EXPECT_EQ(files().rename("OTHER.TXT", "LOCKED.TXT"), DosError::access_denied);
  EXPECT_EQ(read_all("LOCKED.TXT"), "keep");
  EXPECT_EQ(files().rename("LOCKED.TXT", "MOVED.TXT"), DosError::none);  // DOS renames read-only files

  // Clearing the attribute is what makes the remove possible; the same call was denied while it
  // was set.
  ASSERT_EQ(files().set_attributes("MOVED.TXT", 0), DosError::none);
  EXPECT_EQ(files().remove("MOVED.TXT"), DosError::none);
  EXPECT_EQ(files().open("MOVED.TXT", 0).error, DosError::file_not_found);
  // The directory bit tells what an entry is and cannot be given to a file.
  EXPECT_EQ(files().set_attributes("OTHER.TXT", dos_attribute::directory), DosError::access_denied);
}

// Checks where each attribute lives on the host: read-only in the file's permissions, the hidden,
// system and archive bits as hexadecimal text in the extended attribute `user.DOSATTRIB`.
TEST_F(DosFilesTest, HiddenSystemArchiveRoundTripThroughDosAttrib) {
  auto file = temp_.write("a/FLAGS.TXT", "x");
  // Tries a throwaway attribute first. Where the file system refuses it, the three bits have no
  // place to be kept and the test has nothing to compare.
  if (::setxattr(file.c_str(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "the temp file system refuses xattrs";
  ::removexattr(file.c_str(), "user.probe");
  std::uint8_t bits = dos_attribute::hidden | dos_attribute::system | dos_attribute::archive;
  ASSERT_EQ(files().set_attributes("FLAGS.TXT", bits | dos_attribute::read_only), DosError::none);
  EXPECT_EQ(files().get_attributes("FLAGS.TXT").value, bits | dos_attribute::read_only);
  char value[16] = {};
  auto n = ::getxattr(file.c_str(), "user.DOSATTRIB", value, sizeof value);
  // Hidden 02, system 04 and archive 20 add up to 26. The read-only bit, 01, was set too but is
  // not in the text, as the permissions hold it. A negative length means failure and is turned
  // into an empty text before it becomes a size.
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "0x26");
  ::setxattr(file.c_str(), "user.DOSATTRIB", "0x2", 3, 0);  // the form other servers write
  // The new text takes away system and archive and leaves hidden, while read-only stays because
  // the permissions were not touched.
  EXPECT_EQ(files().get_attributes("FLAGS.TXT").value, dos_attribute::hidden | dos_attribute::read_only);
  ASSERT_EQ(files().set_attributes("FLAGS.TXT", 0), DosError::none);
  EXPECT_EQ(files().get_attributes("FLAGS.TXT").value, 0);
  // With no bits left the extended attribute is removed rather than stored as zero, so reading it
  // fails.
  EXPECT_LT(::getxattr(file.c_str(), "user.DOSATTRIB", value, sizeof value), 0);
}

// DOS times are local: converted to host time they agree with mktime in a zone with clock
// changes, every hour of a year (but the skipped and the repeated one, which have no single
// answer), and fields out of range are carried over as mktime does.
TEST(DosTime, HostTimeIsTheLocalTimeOfTheZoneInForce) {
  // The zone is copied into a string because a later `setenv` may make the pointer from `getenv`
  // invalid; afterwards `saved` is used just to tell whether TZ was set.
  const char* saved = std::getenv("TZ");
  const std::string saved_zone = saved ? saved : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // Packs a date as years since 1980 from bit 9, the month from bit 5 and the day below, and a
  // time as hours from bit 11, minutes from bit 5 and half the seconds. 30 March 2025 is 45, 3 and
  // 30, which gives 5A7E. Nothing is checked, so the test can also pack month 13 or hour 25.
  auto stamp = [](int year, int month, int day, int hour, int minute, int second) {
    return DosTimestamp{static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
                        static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
  };
  auto by_mktime = [](int year, int month, int day, int hour, int minute, int second) {
    struct ::tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Leaves it to `mktime` to decide whether summer time holds on that date; a fixed 0 or 1 would
    // be an hour off for part of the year.
    local.tm_isdst = -1;
    return ::mktime(&local);
  };
  int compared = 0;
  for (int day_of_year = 0; day_of_year < 365; ++day_of_year) {
    struct ::tm date {};
    date.tm_year = 2025 - 1900;
    // Counts on within January and lets `timegm` carry it over: day 32 becomes 1 February. It
    // works in UTC, so the clock changes do not disturb the calendar.
    date.tm_mday = 1 + day_of_year;
    ::timegm(&date);
    const int month = date.tm_mon + 1;
    for (int hour = 0; hour < 24; ++hour) {
      // On 30 March the clock goes from 2:00 to 3:00, so 2:17 does not exist; on 26 October it
      // goes from 3:00 back to 2:00, so 2:17 comes twice.
      const bool changes =
          (month == 3 && date.tm_mday == 30 && hour == 2) || (month == 10 && date.tm_mday == 26 && hour == 2);
      if (changes) continue;
      const DosTimestamp s = stamp(2025, month, date.tm_mday, hour, 17, 34);
      ASSERT_EQ(host_time(s).tv_sec, by_mktime(2025, month, date.tm_mday, hour, 17, 34))
          << month << "-" << date.tm_mday << " " << hour;
      // The way back gives the same words. The 34 seconds are even on purpose, since an odd second
      // would be lost in the halves.
      ASSERT_EQ(dos_timestamp(host_time(s)), s);
      ++compared;
    }
  }
  // 8760 hours less the two left out make 8758. The count shows that the loop did not skip more
  // than that.
  EXPECT_EQ(compared, 365 * 24 - 2);
  // Month 13 becomes January 2026, and 31 February below becomes 3 March. In the last case month 0
  // and day 0 lead back to 30 November 2024, and hour 25 then gives 1:00 on 1 December.
  EXPECT_EQ(host_time(stamp(2025, 13, 1, 10, 0, 0)).tv_sec, by_mktime(2025, 13, 1, 10, 0, 0));
  EXPECT_EQ(host_time(stamp(2025, 2, 31, 10, 0, 0)).tv_sec, by_mktime(2025, 2, 31, 10, 0, 0));
  EXPECT_EQ(host_time(stamp(2025, 0, 0, 25, 0, 0)).tv_sec, by_mktime(2025, 0, 0, 25, 0, 0));

  // A TZ that was not set is unset again instead of being given a value. The `tzset` after it
  // makes the C library take up the change, so tests that follow get the zone they would have had.
  if (saved)
    ::setenv("TZ", saved_zone.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// The date word holds 1980 to 2107: a host time before shows as the first day, one after as
// the last second the words hold; seconds count in pairs.
TEST(DosTime, HostTimesOutsideTheDateWordAreClamped) {
  // The zone is set to UTC for this test, so that the fields in the table, turned into host time
  // by `timegm`, are local time as well.
  const char* saved = std::getenv("TZ");
  const std::string saved_zone = saved ? saved : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // A host time in calendar fields and the DOS words it must show as.
  struct Row {
    const char* label;
    int year, month, day, hour, minute, second;
    DosTimestamp expected;
  };
  const DosTimestamp first{dos_stamp::date_word(1980, 1, 1), 0};
  // The last even second of 2107. One year more would be 128 years after 1980, and 128 shifted by
  // 9 is 65536, which no longer fits 16 bits and would come out as 1980 without the clamp.
  const DosTimestamp last{dos_stamp::date_word(2107, 12, 31), dos_stamp::time_word(23, 59, 58)};
  // The "odd_second" row lies well inside the range, so the step from 57 to 56 comes from the
  // rounding alone. In "last_second" the rounding of 59 to 58 already gives the upper limit.
  const Row rows[] = {
      {"before_1980", 1979, 12, 31, 23, 59, 59, first},
      {"first_second", 1980, 1, 1, 0, 0, 0, first},
      {"odd_second",
       2000,
       6,
       15,
       12,
       34,
       57,
       {dos_stamp::date_word(2000, 6, 15), dos_stamp::time_word(12, 34, 56)}},
      {"last_second", 2107, 12, 31, 23, 59, 59, last},
      {"after_2107", 2108, 1, 1, 0, 0, 0, last},
      {"far_after", 2200, 7, 1, 12, 0, 0, last},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    struct ::tm fields {};
    fields.tm_year = row.year - 1900;
    fields.tm_mon = row.month - 1;
    fields.tm_mday = row.day;
    fields.tm_hour = row.hour;
    fields.tm_min = row.minute;
    fields.tm_sec = row.second;
    const struct ::timespec host { ::timegm(&fields), 0 };
    EXPECT_EQ(dos_timestamp(host), row.expected);
  }

  if (saved)
    ::setenv("TZ", saved_zone.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// Sets a time through a handle, then reads it back by DOS and by the host, to show that the words
// mean local time on both sides.
TEST_F(DosFilesTest, FileTimesHaveTwoSecondResolutionInLocalTime) {
  auto handle = files().create("STAMP.TXT", 0);
  ASSERT_TRUE(handle.ok());
  // 1994-07-15 13:45:58
  std::uint16_t date = static_cast<std::uint16_t>(((1994 - 1980) << 9) | (7 << 5) | 15);
  // The second is stored as 29. The date word comes to 1CEF and the time word to 6DBD.
  std::uint16_t time = static_cast<std::uint16_t>((13 << 11) | (45 << 5) | (58 / 2));
  ASSERT_EQ(files().set_file_time(handle.value, date, time), DosError::none);
  EXPECT_EQ(files().get_file_time(handle.value).value, (DosTimestamp{date, time}));
  files().close(handle.value);

  // Asks the host directly, so that an error made equally in setting and in getting the time would
  // still show.
  struct ::stat st {};
  ASSERT_EQ(::stat((a_ / "STAMP.TXT").c_str(), &st), 0);
  struct ::tm local {};
  ::localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 1994);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_sec, 58);

  // An odd host second shows as the even one below it.
  struct ::timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtime + 1, 0}};
  // Moves the modification time one second on, to 13:45:59, and leaves the access time alone.
  ASSERT_EQ(::utimensat(AT_FDCWD, (a_ / "STAMP.TXT").c_str(), times, 0), 0);
  FindState state;
  ASSERT_EQ(files().find_first("STAMP.TXT", 0, state), DosError::none);
  // 59 halves to 29, the same word as for 58, so the search shows the stamp unchanged.
  EXPECT_EQ(state.stamp, (DosTimestamp{date, time}));
}

// Sets different current directories on two drives and checks that each path is resolved on its
// own drive, whichever drive is current.
TEST_F(DosFilesTest, EachDriveKeepsItsCurrentDirectory) {
  temp_.write("c/TOOLS/BIN/RUN.BAT", "run");
  temp_.make_dir("a/DOCS");
  ASSERT_EQ(files().change_directory("C:\\TOOLS\\BIN"), DosError::none);
  EXPECT_EQ(files().current_drive(), 0);  // changing C:'s directory does not select C:
  ASSERT_EQ(files().change_directory("docs"), DosError::none);
  // This call counts drives differently from `current_drive`: 0 is the current drive, 1 is A: and
  // 3 is C:. The result has no drive letter and no leading backslash.
  EXPECT_EQ(files().current_directory(0).value, "DOCS");
  EXPECT_EQ(files().current_directory(3).value, "TOOLS\\BIN");
  // No backslash follows the colon, so the path starts at C:'s current directory, TOOLS\BIN,
  // although A: is the current drive.
  EXPECT_EQ(read_all("C:RUN.BAT"), "run");
  EXPECT_EQ(read_all("C:..\\BIN\\RUN.BAT"), "run");
  // A drive's current directory cannot be removed even while another drive is current.
  EXPECT_EQ(files().remove_directory("C:\\TOOLS\\BIN"), DosError::remove_current_directory);
  EXPECT_EQ(files().remove_directory("C:\\TOOLS"), DosError::access_denied);  // not empty
  EXPECT_EQ(files().change_directory("C:\\NONE"), DosError::path_not_found);
  EXPECT_EQ(files().current_directory(2).error, DosError::invalid_drive);
  EXPECT_EQ(files().open("B:X.TXT", 0).error, DosError::invalid_drive);
  // Neither file exists, yet the error is about the drives: that they differ is reported ahead of
  // the missing file.
  EXPECT_EQ(files().rename("A:\\X", "C:\\X"), DosError::not_same_device);
  // Here drives count from 0 again, so 1 is B:, which the profile does not have.
  EXPECT_FALSE(files().drive_exists(1));
}

// A host directory that lies inside a drive overrides the profile's current drive A: and becomes
// that drive's current directory, shown in upper case. The other drives start at their root.
TEST_F(DosFilesTest, HostCurrentDirectoryInsideADriveStartsThere) {
  temp_.make_dir("c/work/deep");
  host_cwd_ = c_ / "work" / "deep";
  EXPECT_EQ(files().current_drive(), 2);
  EXPECT_EQ(files().current_directory(0).value, "WORK\\DEEP");
  EXPECT_EQ(files().current_directory(1).value, "");
}

// A path that ends in the first byte of a two-byte character names no entry: its last
// component is not a DOS name. It never stands for the directory or file before it.
TEST_F(DosFilesTest, APathEndingInALoneLeadByteNamesNothing) {
  temp_.write("a/DATA.TXT", "kept");
  temp_.write("a/SUB/FILE.TXT", "kept too");
  const auto before = snapshot(a_);
  // One call that takes a path, reduced to the error it returns, so that every call in the table
  // can be tried with every bad path.
  struct Row {
    const char* name;
    std::function<DosError(const std::string&)> act;
  };
  const Row rows[] = {
      {"open", [&](const std::string& p) { return files().open(p, 0).error; }},
      {"create", [&](const std::string& p) { return files().create(p, 0).error; }},
      {"open_or_create", [&](const std::string& p) { return files().open_or_create(p, 0).error; }},
      {"remove", [&](const std::string& p) { return files().remove(p); }},
      {"get_attributes", [&](const std::string& p) { return files().get_attributes(p).error; }},
      {"set_attributes",
       [&](const std::string& p) { return files().set_attributes(p, dos_attribute::read_only); }},
      {"rename", [&](const std::string& p) { return files().rename(p, "MOVED.TXT"); }},
      {"make_directory", [&](const std::string& p) { return files().make_directory(p); }},
      {"remove_directory", [&](const std::string& p) { return files().remove_directory(p); }},
      {"change_directory", [&](const std::string& p) { return files().change_directory(p); }},
      {"find_first",
       [&](const std::string& p) {
         FindState state;
         return files().find_first(p, dos_attribute::directory, state);
       }},
  };
  // The bytes 81, 9F and E0 each open a two-byte character in Shift-JIS, and here no second byte
  // follows. If such a byte were just dropped, "\SUB\" would be left and a remove or rename could
  // hit the directory itself.
  for (const std::string path :
       {"\\DATA.TXT\\X\x81", "\\SUB\\\x81", "DATA.TXT\\\x9f", "\\SUB\\FILE.TXT\\\xe0"}) {
    // The calls may give different errors; it matters only that none of them reports success.
    for (const Row& row : rows) EXPECT_NE(static_cast<int>(row.act(path)), 0) << row.name << " " << path;
  }
  // The `change_directory` in the table must not have moved A: from its root.
  EXPECT_EQ(files().current_directory(0).value, "");
  EXPECT_EQ(snapshot(a_), before);
}

// Builds the deepest directory that is allowed, works in it, and then tries one level more.
TEST_F(DosFilesTest, DirectoryPathsAreHeldToSixtyFourBytes) {
  // "\DIR00001\DIR00002..." grows by 9 bytes per level: 7 levels are 63 bytes, 8 are 72.
  std::string path;
  for (int level = 1; level <= 7; ++level) {
    path += "\\DIR0000" + std::to_string(level);
    ASSERT_EQ(files().make_directory(path), DosError::none) << path;
  }
  EXPECT_EQ(path.size(), 63u);
  ASSERT_EQ(files().change_directory(path), DosError::none);
  // The limit holds for directories alone: with the file name the full path has 72 bytes, and the
  // file is still made.
  EXPECT_EQ(write_file("FILE.TXT", "deep"), DosError::none);
  EXPECT_EQ(files().make_directory(path + "\\DIR00008"), DosError::path_not_found);
  EXPECT_EQ(files().current_directory(0).value, path.substr(1));
}

// Gives C: 2 KiB of room and follows a file through the limit: a write that would pass it stores
// what fits, and truncating or removing the file gives the room back.
TEST_F(DosFilesTest, FreeKbLimitsWhatAWriteStores) {
  profile_.drives['C'].free_kb = 2;
  auto handle = files().create("C:\\BIG.DAT", 0);
  ASSERT_TRUE(handle.ok());
  std::string block(1500, 'x');
  EXPECT_EQ(files().write(handle.value, bytes(block)).value, 1500u);
  EXPECT_EQ(files().disk_free(3).value.free_clusters, 0);            // 548 bytes left: under one cluster
  // 2048 bytes less the first 1500 leave 548. A full disk is told by the short count, not by an
  // error, so a program has to compare the counts.
  EXPECT_EQ(files().write(handle.value, bytes(block)).value, 548u);  // the disk is full
  EXPECT_EQ(files().write(handle.value, bytes(block)).value, 0u);
  ASSERT_EQ(files().seek(handle.value, 1000, SeekOrigin::start).value, 1000u);
  // The file is cut at the position set just before, 1000 bytes, which leaves 1048 bytes free: one
  // whole kilobyte for the check below.
  EXPECT_EQ(files().write(handle.value, {}).value, 0u);  // a zero-length write truncates
  files().close(handle.value);
  EXPECT_EQ(fs::file_size(c_ / "BIG.DAT"), 1000u);
  auto free = files().disk_free(3).value;
  EXPECT_EQ(free.bytes_per_sector, 1024);
  // The product is the free space in sectors of 1024 bytes, so the check does not depend on the
  // size of a cluster.
  EXPECT_EQ(free.sectors_per_cluster * free.free_clusters, 1);
  ASSERT_EQ(files().remove("C:\\BIG.DAT"), DosError::none);
  EXPECT_EQ(files().disk_free(3).value.free_clusters, 2);
}

// Without `free_kb` the numbers come from the host's disk, which can be far larger than the DOS
// fields can tell, so this checks the ranges and not exact values.
TEST_F(DosFilesTest, HostFreeSpaceFitsSixteenBits) {
  auto free = files().disk_free(1).value;
  EXPECT_EQ(free.bytes_per_sector, 1024);
  EXPECT_GE(free.sectors_per_cluster, 1);
  EXPECT_LE(free.sectors_per_cluster, 32);
  // A number with a single bit set shares no bit with the number below it: 32 and 31 give 0, while
  // 24 and 23 would give 16. Clusters must be a power of two sectors.
  EXPECT_EQ(free.sectors_per_cluster & (free.sectors_per_cluster - 1), 0);
  EXPECT_LE(free.free_clusters, free.total_clusters);
  EXPECT_GT(free.total_clusters, 0);
}

// A critical-error handler that answers from a list and records what it was told.
struct CriticalLog {
  std::vector<CriticalError> raised;
  // Used up from the front, one for each error raised. A test must supply at least as many answers
  // as it causes errors, since the handler takes the first without looking whether there is one.
  std::vector<CriticalAction> answers;
  // If set, runs after the error is recorded and before the answer is given. A test uses it to
  // change the drive while the program waits, as a user would before choosing retry.
  std::function<void()> before_answer;
};

// The handler keeps a reference to the log, so the log must live as long as errors can reach the
// handler.
CriticalHandler log_handler(CriticalLog& log) {
  return make_handler([&log](const CriticalError& error) {
    log.raised.push_back(error);
    if (log.before_answer) log.before_answer();
    auto answer = log.answers.front();
    log.answers.erase(log.answers.begin());
    return answer;
  });
}

// Goes through the four answers to a write-protect error. Without a handler the call returns the
// error itself; with one, the answer decides.
TEST_F(DosFilesTest, WriteProtectRaisesCriticalErrorAndActsOnTheAnswer) {
  profile_.drives['A'].read_only = true;
  temp_.write("a/README.TXT", "read me");
  EXPECT_EQ(files().create("NEW.TXT", 0).error, DosError::write_protect);  // no handler
  EXPECT_EQ(read_all("README.TXT"), "read me");  // reading needs no protection change

  CriticalLog log;
  vectors_.set_critical(log_handler(log));
  log.answers = {CriticalAction::fail};
  // "Fail" ends the call with the error for a failed critical error, no longer with
  // `write_protect`.
  EXPECT_EQ(files().remove("README.TXT"), DosError::fail_on_int24);
  ASSERT_EQ(log.raised.size(), 1u);
  EXPECT_EQ(log.raised[0].deverror, 0x0100);  // drive A:, a write, a disk drive
  EXPECT_EQ(log.raised[0].errcode & 0xFF, 0);

  // The first retry meets the protection again and raises a second error; during that one the
  // protection is lifted and the next attempt succeeds. With the error of the failed remove this
  // makes three in the log.
  log.answers = {CriticalAction::retry, CriticalAction::retry};
  int asked = 0;
  log.before_answer = [&] {
    if (++asked == 2) files().set_write_protect('A', false);
  };
  EXPECT_TRUE(files().create("NEW.TXT", 0).ok());
  EXPECT_EQ(log.raised.size(), 3u);
  EXPECT_TRUE(fs::exists(a_ / "NEW.TXT"));
  EXPECT_TRUE(fs::exists(a_ / "README.TXT"));

  log.before_answer = nullptr;
  files().set_write_protect('A', true);
  // A create, remove or directory call cannot go on without its disk, so "ignore" ends it just as
  // "fail" does.
  log.answers = {CriticalAction::ignore};
  EXPECT_EQ(files().make_directory("X"), DosError::fail_on_int24);
  log.answers = {CriticalAction::abort};
  // "Abort" ends the program by throwing `ProcessEnd` through the file call. Coming back from the
  // call at all is the failure, hence the line after it.
  try {
    files().set_attributes("README.TXT", dos_attribute::hidden);
    ADD_FAILURE() << "abort did not end the program";
  } catch (const ProcessEnd& end) {
    EXPECT_EQ(end.status, 1);
  }
  EXPECT_FALSE(fs::exists(a_ / "X"));
}

// Takes the medium out of A:, checks the error, and puts another one in while the error is being
// handled.
TEST_F(DosFilesTest, RemovableDriveWithoutMediumIsNotReady) {
  auto disk2 = temp_.make_dir("disk2");
  temp_.write("a/ONE.TXT", "1");
  temp_.write("disk2/TWO.TXT", "2");
  // The directories that act as A:'s disks. The first is in the drive at the start, and each swap
  // goes on to the next.
  profile_.drives['A'].media = {a_, disk2};
  CriticalLog log;
  vectors_.set_critical(log_handler(log));

  ASSERT_TRUE(files().eject_medium('A'));
  log.answers = {CriticalAction::fail};
  EXPECT_EQ(files().open("ONE.TXT", 0).error, DosError::fail_on_int24);
  ASSERT_EQ(log.raised.size(), 1u);
  // Drive A: and a read: the bit for a write that the write-protect test saw is not set.
  EXPECT_EQ(log.raised[0].deverror, 0x0000);
  EXPECT_EQ(log.raised[0].errcode & 0xFF, 2);

  log.answers = {CriticalAction::retry};
  // The second disk goes in while the error waits for its answer, so the retry finds TWO.TXT, a
  // file the first disk does not have.
  log.before_answer = [&] { files().swap_medium('A'); };
  EXPECT_EQ(read_all("TWO.TXT"), "2");
  log.before_answer = nullptr;
  // After the second disk the swap comes round to the first again.
  ASSERT_TRUE(files().swap_medium('A'));
  EXPECT_EQ(read_all("ONE.TXT"), "1");
  EXPECT_FALSE(files().eject_medium('C'));  // a fixed disk has no medium to take out
}

// The attributes of a path asked through the handle it was opened as: the answer the path
// gives, and the same critical errors, while the file is on the drive's medium; a medium put
// in since is asked by the path.
TEST_F(DosFilesTest, AttributesThroughTheHandleAPathWasOpenedAs) {
  // Each path is asked twice, by name alone and with the handle it was opened as, and the two
  // answers must agree.
  const fs::path disk2 = temp_.make_dir("disk2");
  profile_.drives['A'].media = {a_, disk2};
  const auto plain = temp_.write("a/PLAIN.TXT", "x");
  const auto read_only = temp_.write("a/RO.TXT", "x");
  // Taking the owner's write permission away on the host is what makes the file read-only for DOS.
  fs::permissions(read_only, fs::perms::owner_write, fs::perm_options::remove);
  const auto flags = temp_.write("a/FLAGS.TXT", "x");
  // Where the file system takes no extended attributes, the expected value for this file drops to
  // 0 and the rest of the test still runs.
  const bool xattrs = ::setxattr(flags.c_str(), "user.DOSATTRIB", "0x26", 4, 0) == 0;
  fs::create_symlink("RO.TXT", a_ / "LINK.TXT");
  temp_.write("c/OTHER.TXT", "x");
  struct Row {
    const char* path;
    std::uint8_t attributes;
  };
  // The link must give the attributes of the file it leads to. The last three rows name files
  // already in the table in other ways: with a forward slash and lower case, without a drive, and
  // from the root.
  const Row rows[] = {
      {"A:\\PLAIN.TXT", 0},
      {"A:\\RO.TXT", dos_attribute::read_only},
      {"A:\\LINK.TXT", dos_attribute::read_only},
      {"A:\\FLAGS.TXT", static_cast<std::uint8_t>(xattrs ? 0x26 : 0)},
      {"a:/ro.txt", dos_attribute::read_only},
      {"RO.TXT", dos_attribute::read_only},
      {"\\PLAIN.TXT", 0},
  };
  for (const Row& row : rows) {
    const auto handle = files().open(row.path, 0);
    ASSERT_TRUE(handle.ok()) << row.path;
    EXPECT_EQ(files().get_attributes(row.path).value, row.attributes) << row.path;
    EXPECT_EQ(files().get_attributes(row.path, handle.value).value, row.attributes) << row.path;
    files().close(handle.value);
  }
  // A handle of another drive, or one that holds no file, leaves the answer to the path.
  const auto other = files().open("C:\\OTHER.TXT", 0);
  EXPECT_EQ(files().get_attributes("A:\\RO.TXT", other.value).value, dos_attribute::read_only);
  EXPECT_EQ(files().get_attributes("A:\\RO.TXT", kStdoutHandle).value, dos_attribute::read_only);
  // Handle 19 is not open at this point.
  EXPECT_EQ(files().get_attributes("A:\\RO.TXT", 19).value, dos_attribute::read_only);
  files().close(other.value);

  // The medium taken out: the same not-ready error; another put in during it: its file's.
  fs::permissions(temp_.write("disk2/PLAIN.TXT", "x"), fs::perms::owner_write, fs::perm_options::remove);
  // The file of the same name on the second disk was just made read-only and this one is not, so
  // the attributes tell which of the two files was asked.
  const auto handle = files().open("A:\\PLAIN.TXT", 0);
  ASSERT_TRUE(files().eject_medium('A'));
  EXPECT_EQ(files().get_attributes("A:\\PLAIN.TXT", handle.value).error, DosError::drive_not_ready);
  CriticalLog log;
  vectors_.set_critical(log_handler(log));
  log.answers = {CriticalAction::retry};
  log.before_answer = [&] { files().swap_medium('A'); };
  // The handle still belongs to the first disk's file, whose answer would be 0. Read-only shows
  // that after the retry the path was looked up on the disk now in the drive.
  EXPECT_EQ(files().get_attributes("A:\\PLAIN.TXT", handle.value).value, dos_attribute::read_only);
  ASSERT_EQ(log.raised.size(), 1u);
  EXPECT_EQ(log.raised[0].errcode & 0xFF, 2);
  files().close(handle.value);
}

// The host file of the running program lies in none of the drives, so it appears as an added entry
// in the root of A:. It can be read and found like a file, and attempts to change it are refused.
TEST_F(DosFilesTest, ProgramOutsideTheDrivesShowsAsAReadOnlyEntry) {
  auto exe = temp_.write("outside/torva", "ELF image");
  program_ = {exe, "TORVA.EXE"};
  // Changing C:'s directory does not make C: current, so the program still appears on A:.
  ASSERT_EQ(files().change_directory("C:\\"), DosError::none);
  EXPECT_EQ(files().program_path(), "A:\\TORVA.EXE");
  EXPECT_EQ(find_all("*.EXE", 0), (std::vector<std::string>{"TORVA.EXE"}));
  temp_.write("a/ALPHA.TXT", "a");
  temp_.write("a/ZED.TXT", "z");
  EXPECT_EQ(find_all("*.*", 0),
            (std::vector<std::string>{"ALPHA.TXT", "TORVA.EXE", "ZED.TXT"}));  // in name order
  // The contents come from the host file, which has another name and lies outside the drive's
  // directory.
  EXPECT_EQ(read_all("\\TORVA.EXE"), "ELF image");
  EXPECT_EQ(files().get_attributes("TORVA.EXE").value, dos_attribute::read_only);
  EXPECT_EQ(files().open("TORVA.EXE", 2).error, DosError::access_denied);
  EXPECT_EQ(files().create("TORVA.EXE", 0).error, DosError::access_denied);
  EXPECT_EQ(files().remove("TORVA.EXE"), DosError::access_denied);
  EXPECT_EQ(files().rename("TORVA.EXE", "OTHER.EXE"), DosError::access_denied);
  EXPECT_EQ(files().set_attributes("TORVA.EXE", 0), DosError::access_denied);
  EXPECT_EQ(read_file(exe), "ELF image");
}

// Here a drive already holds the host file, so its real place is the program's path. The name
// TORVA.EXE given with it is not used, and A: gets no added entry.
TEST_F(DosFilesTest, ProgramInsideADriveIsItsDosPath) {
  program_ = {temp_.write("c/bin/setup.exe", "image"), "TORVA.EXE"};
  EXPECT_EQ(files().program_path(), "C:\\BIN\\SETUP.EXE");
  EXPECT_EQ(find_all("A:*.*", 0), std::vector<std::string>{});
}

// The path in the profile decides where the program appears. C: has no TORVA directory on the
// host, and the file can still be opened there.
TEST_F(DosFilesTest, ProfileProgramPathNamesTheFile) {
  profile_.program = "C:\\TORVA\\TORVA.EXE";
  program_ = {temp_.write("outside/torva", "image"), "TORVA.EXE"};
  EXPECT_EQ(files().program_path(), "C:\\TORVA\\TORVA.EXE");
  EXPECT_EQ(read_all("C:\\TORVA\\TORVA.EXE"), "image");
}

// A program with a DOS file of the layer's own shows that file, never its host file: where
// the profile names no file, and where a drive holds the host file too.
TEST_F(DosFilesTest, ProgramsOwnDosFileStandsForItsHostFile) {
  // Holds a zero byte and an FF byte, so a reader that stopped at either would return too little.
  static constexpr std::uint8_t kOwnBytes[] = {'M', 'Z', 0x00, 0xFF, '$'};
  const DosTimestamp stamp{0x5D94, 0x0940};
  struct Row {
    const char* name;
    const char* profile_program;  // nullptr: no program key
    const char* host_file;        // relative to the test directory
    const char* shown_path;
  };
  // The second row differs from a program without bytes of its own: the host file lies in C:, yet
  // the program appears on A:, since the path in C: would name the host file.
  const Row rows[] = {
      {"HostFileOutsideTheDrives", nullptr, "outside/torva", "A:\\TORVA.EXE"},
      {"HostFileInsideADrive", nullptr, "c/bin/torva", "A:\\TORVA.EXE"},
      {"ProfileNamesAMissingFile", "C:\\SETUP.EXE", "outside/torva", "C:\\SETUP.EXE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops the `DosFiles` of the row before, so that the next `files()` takes up the new program
    // and profile.
    files_.reset();
    profile_.program = row.profile_program ? std::optional<std::string>(row.profile_program) : std::nullopt;
    // The host text is written as two literals because "E" is a hexadecimal digit and would
    // otherwise be read as part of the escape before it.
    program_ = {temp_.write(row.host_file,
                            "\x7f"
                            "ELF host image"),
                "TORVA.EXE", BuiltInFile{kOwnBytes, stamp}};
    ASSERT_EQ(files().program_path(), row.shown_path);
    const std::string path = files().program_path();
    // The length is given because the expected text holds a zero byte, at which a plain literal
    // would end.
    EXPECT_EQ(read_all(path), std::string("MZ\x00\xFF$", 5));
    const auto entry = files().entry_of(path);
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(entry.value.size, sizeof kOwnBytes);
    EXPECT_EQ(entry.value.stamp, stamp);
    EXPECT_EQ(entry.value.attributes, dos_attribute::read_only);
    FindState found;
    ASSERT_EQ(files().find_first(path, 0, found), DosError::none);
    EXPECT_EQ(found.size, sizeof kOwnBytes);
    EXPECT_EQ(found.stamp, stamp);
    const auto handle = files().open(path, 0);
    ASSERT_TRUE(handle.ok());
    // The stamp must be the same through the entry, the search and an open handle, and the handle
    // must not change it.
    EXPECT_EQ(files().get_file_time(handle.value).value, stamp);
    EXPECT_EQ(files().set_file_time(handle.value, 0, 0), DosError::access_denied);
    files().close(handle.value);
    EXPECT_EQ(files().open(path, 2).error, DosError::access_denied);
    EXPECT_EQ(files().remove(path), DosError::access_denied);
    // The shown file has no host file behind it to run.
    EXPECT_FALSE(files().host_path_of(path).has_value());
  }
}

// Opens one file until the table is full, then uses the predefined devices and a plain file handle
// side by side.
TEST_F(DosFilesTest, HandlesAreLimitedAndDevicesPredefined) {
  temp_.write("a/F.TXT", "f");
  std::vector<std::uint16_t> opened;
  // Ends at the first refusal, which must be about the number of handles. Five are taken from the
  // start by the devices, so files get the rest, beginning with handle 5.
  for (;;) {
    auto handle = files().open("F.TXT", 0);
    if (!handle.ok()) {
      EXPECT_EQ(handle.error, DosError::too_many_open_files);
      break;
    }
    opened.push_back(handle.value);
  }
  EXPECT_EQ(opened.size(), kMaxHandles - 5);
  EXPECT_EQ(opened.front(), 5);
  EXPECT_EQ(files().close(opened.back()), DosError::none);
  // Closing frees the handle at once, so the second close finds nothing open.
  EXPECT_EQ(files().close(opened.back()), DosError::invalid_handle);
  EXPECT_EQ(files().write(kStdoutHandle, bytes("out")).value, 3u);
  EXPECT_EQ(console_.written, "out");
  console_.typed = "ab\r";
  std::uint8_t line[8] = {};
  // The carriage return ends the line and a line feed is added to it, so three typed bytes give
  // four.
  EXPECT_EQ(files().read(kStdinHandle, line).value, 4u);  // "ab" CR LF
  EXPECT_EQ(line[3], 0x0A);
  EXPECT_EQ(files().write(kPrinterHandle, bytes("page")).value, 4u);
  EXPECT_EQ(files().read(opened.front(), line).value, 1u);
  // The handle was opened with access 0, for reading.
  EXPECT_EQ(files().write(opened.front(), bytes("x")).error, DosError::access_denied);
  // Access is 0, 1 or 2, for reading, writing or both. One handle was freed above, so this refusal
  // is not about a full table.
  EXPECT_EQ(files().open("F.TXT", 3).error, DosError::invalid_access);
}

// A volume without a valid boot sector has no file system: unknown media, the error itself
// when no INT 24h handler is installed.
TEST_F(DosFilesTest, ImageDriveWithoutFileSystemIsUnknownMedia) {
  add_blank_image_drive();
  // The drive itself is there, and the error comes when its file system is needed.
  EXPECT_TRUE(files().drive_exists(3));
  EXPECT_EQ(files().open("D:\\X.TXT", 0).error, DosError::unknown_media);
}

// Only directory drives have a host side: an image drive gives no host path and is not among
// the drives a user is told about.
TEST_F(DosFilesTest, AnImageDriveHasNoHostSide) {
  add_blank_image_drive();
  EXPECT_FALSE(files().host_path_of("D:\\"));
  EXPECT_FALSE(files().host_path_of("D:\\X.TXT"));
  std::string letters;
  // The letters come in order, and D: is absent although the profile has it.
  for (const auto& [letter, root] : files().directory_drive_roots()) letters += letter;
  EXPECT_EQ(letters, "ACP");
  EXPECT_EQ(files().dos_path_of_host(c_), "C:\\");
  // The host path comes back with its links resolved, so the expected directory is resolved too,
  // in case the temporary directory is reached through a link.
  EXPECT_EQ(files().host_path_of("C:\\"), fs::canonical(c_));
}

// A file may move into another directory of its drive. A directory can get a new name where it
// stands, but moving it under another directory is denied.
TEST_F(DosFilesTest, RenameMovesFilesWithinADrive) {
  temp_.write("a/OLD.TXT", "moved");
  temp_.make_dir("a/DEST");
  temp_.make_dir("a/DIR");
  ASSERT_EQ(files().rename("old.txt", "DEST\\NEW.TXT"), DosError::none);
  EXPECT_EQ(read_file(a_ / "DEST" / "NEW.TXT"), "moved");
  EXPECT_EQ(files().rename("DIR", "RENAMED"), DosError::none);
  EXPECT_EQ(files().rename("RENAMED", "DEST\\RENAMED"), DosError::access_denied);
  EXPECT_EQ(files().rename("MISSING.TXT", "X.TXT"), DosError::file_not_found);
}

// open_or_create in one step against open for reading and writing, then create on file not
// found: the same answer, the same created flag and the same files afterwards, case by case.
TEST_F(DosFilesTest, OpenOrCreateDoesWhatOpenThenCreateDo) {
  add_blank_image_drive();
  struct Row {
    const char* name;
    std::string path;
    std::function<void()> setup;
  };
  const auto no_setup = [] {};
  // Each row starts from empty A: and C: and adds just what its path needs. They cover files that
  // exist, files to be made, names that are taken by something DOS cannot open, and drives that
  // refuse.
  const Row rows[] = {
      {"existing file", "C:\\OLD.TXT", [&] { temp_.write("c/OLD.TXT", "older text"); }},
      {"lower-case host name", "C:\\LOWER.TXT", [&] { temp_.write("c/lower.txt", "older text"); }},
      {"missing file", "C:\\NEW.TXT", no_setup},
      {"missing file in a directory", "C:\\SUB\\NEW.TXT", [&] { temp_.make_dir("c/SUB"); }},
      {"read-only file", "C:\\RO.TXT",
       [&] {
         fs::permissions(temp_.write("c/RO.TXT", "kept"), fs::perms::owner_write, fs::perm_options::remove);
       }},
      {"directory", "C:\\SUB", [&] { temp_.make_dir("c/SUB"); }},
      {"missing directory", "C:\\NOWHERE\\NEW.TXT", no_setup},
      {"link out of the root", "C:\\OUT.TXT",
       [&] { fs::create_symlink(outside_ / "SECRET.TXT", c_ / "OUT.TXT"); }},
      {"dangling link", "C:\\GONE.TXT", [&] { fs::create_symlink("NOWHERE.TXT", c_ / "GONE.TXT"); }},
      {"device", "C:\\NUL", no_setup},
      {"root", "C:\\", no_setup},
      {"not a DOS name", "C:\\LONGFILENAME.TXT", no_setup},
      {"write-protected drive", "A:\\NEW.TXT", [&] { files().set_write_protect('A', true); }},
      {"image drive", "D:\\NEW.TXT", no_setup},
  };
  // What a run leaves for comparison: the error, the created flag and the three host trees as
  // text, so a wrong file anywhere in them shows up.
  struct Outcome {
    DosError error = DosError::none;
    bool created = false;
    std::string files;
    bool operator==(const Outcome&) const = default;
  };
  const auto finish = [&](DosResult<std::uint16_t> handle, bool created) {
    if (handle.ok()) {
      // Writes three bytes at the start without truncating first, so "older text" turns into
      // "newer text" if the file was opened and would be just "new" if it had been created again.
      files().write(handle.value, bytes("new"));
      files().close(handle.value);
    }
    return Outcome{handle.error, created, snapshot(a_) + snapshot(c_) + snapshot(outside_)};
  };
  // Empties A: and C: and lifts the protection a row may have set, then prepares the row. Removing
  // a link takes the link alone, so the file outside stays.
  const auto reset = [&](const Row& row) {
    for (const fs::path& dir : {a_, c_})
      for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    files().set_write_protect('A', false);
    row.setup();
  };
  // Runs each row in two steps, resets it, and runs it in one step, so both start from the same
  // files and neither sees what the other made.
  for (const Row& row : rows) {
    reset(row);
    auto handle = files().open(row.path, static_cast<std::uint8_t>(OpenAccess::read_write));
    bool created = false;
    // A create follows for this one error. After any other error the open's answer stands, as for
    // a read-only file or a missing directory.
    if (handle.error == DosError::file_not_found) {
      handle = files().create(row.path, 0);
      created = handle.ok();
    }
    const Outcome in_two_steps = finish(handle, created);
    reset(row);
    const auto opened = files().open_or_create(row.path, 0);
    // A failed result has no handle to pass on, so the error itself becomes the result given to
    // `finish`.
    const Outcome in_one_step =
        opened.ok() ? finish(opened.value.handle, opened.value.created) : finish(opened.error, false);
    EXPECT_EQ(in_one_step.error, in_two_steps.error) << row.name;
    EXPECT_EQ(in_one_step.created, in_two_steps.created) << row.name;
    EXPECT_EQ(in_one_step.files, in_two_steps.files) << row.name;
  }
  EXPECT_EQ(read_file(outside_ / "SECRET.TXT"), "secret");
}

// The same in a directory whose names DOS has just read, when the host adds an entry of the
// new file's name and puts the directory's time back (as a coarse clock leaves it): the drive
// takes the directory's names as still current, and must still find what is there.
TEST_F(DosFilesTest, OpenOrCreateFindsWhatTheHostAddedUnderAnUnchangedDirectoryTime) {
  const std::string path = "C:\\SUB\\TWO.TXT";
  const fs::path host = c_ / "SUB" / "TWO.TXT";
  // One kind of entry the host can add under the new file's name. `add` runs after DOS has read
  // the names, unless the flag asks for it before.
  struct Row {
    const char* name;
    std::function<void()> add;
    bool before_names_read = false;  // the entry is there when DOS reads the names
  };
  const Row rows[] = {
      {"nothing", [] {}},
      {"file of the exact name", [&] { temp_.write("c/SUB/TWO.TXT", "host"); }},
      {"file of another case", [&] { temp_.write("c/SUB/two.txt", "host"); }},
      {"file of another case, read with the names", [&] { temp_.write("c/SUB/two.txt", "host"); }, true},
      {"read-only file",
       [&] {
         fs::permissions(temp_.write("c/SUB/TWO.TXT", "host"), fs::perms::owner_write,
                         fs::perm_options::remove);
       }},
      {"directory", [&] { fs::create_directory(host); }},
      {"link out of the root", [&] { fs::create_symlink(outside_ / "SECRET.TXT", host); }},
      {"link inside the root", [&] { fs::create_symlink("ONE.TXT", host); }},
      {"dangling link", [&] { fs::create_symlink("NOWHERE.TXT", host); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(host.c_str(), 0644), 0); }},
  };
  // The order matters: DOS reads the names by creating ONE.TXT, the directory's time is noted, the
  // host adds its entry, and the time is put back. If the time were noted earlier, ONE.TXT itself
  // would make the names look out of date.
  const auto prepare = [&](const Row& row) {
    for (const auto& entry : fs::directory_iterator(c_)) fs::remove_all(entry.path());
    temp_.make_dir("c/SUB");
    if (row.before_names_read) row.add();
    ASSERT_EQ(write_file("C:\\SUB\\ONE.TXT", "one"), DosError::none);  // DOS reads the directory's names
    struct ::stat before {};
    ASSERT_EQ(::stat((c_ / "SUB").c_str(), &before), 0);
    if (!row.before_names_read) row.add();
    // Restores the modification time alone; the access time is left as it is.
    const struct ::timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (c_ / "SUB").c_str(), times, 0), 0);
  };
  struct Outcome {
    DosError error = DosError::none;
    bool created = false;
    std::uint8_t attributes = 0;
    std::string files;
  };
  const auto finish = [&](DosResult<std::uint16_t> handle, bool created) {
    if (handle.ok()) {
      files().write(handle.value, bytes("new"));
      files().close(handle.value);
    }
    // Asked after the handle is closed, to see whether a created file got the attributes wanted
    // and whether a file already there kept its own.
    const auto attributes = files().get_attributes(path);
    return Outcome{handle.error, created, attributes.value, snapshot(c_) + snapshot(outside_)};
  };
  // With the read-only attribute wanted, the new file must still take the write through the handle
  // that created it, and be read-only afterwards.
  for (const std::uint8_t attributes : {std::uint8_t{0}, dos_attribute::read_only}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (attributes ? ", read-only" : ""));
      prepare(row);
      auto handle = files().open(path, static_cast<std::uint8_t>(OpenAccess::read_write));
      bool created = false;
      if (handle.error == DosError::file_not_found) {
        handle = files().create(path, attributes);
        created = handle.ok();
      }
      const Outcome in_two_steps = finish(handle, created);
      prepare(row);
      const auto opened = files().open_or_create(path, attributes);
      const Outcome in_one_step =
          opened.ok() ? finish(opened.value.handle, opened.value.created) : finish(opened.error, false);
      EXPECT_EQ(in_one_step.error, in_two_steps.error);
      EXPECT_EQ(in_one_step.created, in_two_steps.created);
      EXPECT_EQ(in_one_step.attributes, in_two_steps.attributes);
      EXPECT_EQ(in_one_step.files, in_two_steps.files);
    }
  }
  EXPECT_EQ(read_file(outside_ / "SECRET.TXT"), "secret");
}

// Names a program makes, by their Shift-JIS bytes, and the host names they get. Where CP932
// has a character twice, or none, the host name escapes it, so that each comes back as made.
struct MadeName {
  const char* label;
  std::string dos;   // the base name; the tests add an extension
  // In UTF-8, with escapes written as hexadecimal digits in brackets.
  std::string host;  // its host spelling
};
// ED 4C and FA 68 are two codes for one character. The usual one gets the character on the host
// and the other becomes "[ED4C]"; if both became the character, two DOS files would share one host
// file. In the row with 5C the second byte of each character equals a backslash and must not split
// the path.
const MadeName kMadeNames[] = {
    {"ascii", "README", "README"},
    {"katakana", "\xB1\xB2", "\xEF\xBD\xB1\xEF\xBD\xB2"},
    {"kanji", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
    {"trail byte 5C", "\x83\x5C\x83\x5C", "\xE3\x82\xBD\xE3\x82\xBD"},
    {"second code ED 4C", "\xED\x4C", "[ED4C]"},
    {"usual code FA 68", "\xFA\x68", "\xE4\xB8\xA8"},
    {"second code 87 90", "\x87\x90", "[8790]"},
    {"usual code 81 E0", "\x81\xE0", "\xE2\x89\x92"},
    {"box 86 A7", "\x86\xA7", "[86A7]"},
    {"box 86 A2", "\x86\xA2", "[86A2]"},
    {"pair without a character", "\x85\x40", "[8540]"},
    {"byte 7F", "A\x7F", "A\x7F"},
    {"byte 80", "\x80", "[80]"},
    {"byte A0", "\xA0", "[A0]"},
    {"byte FD", "\xFD", "[FD]"},
    {"byte FE", "\xFE", "[FE]"},
    {"byte FF", "\xFF", "[FF]"},
    {"mixed", "A\x86\xA7\x82\xA0\x80", "A[86A7]\xE3\x81\x82[80]"},
};

// Takes each name through the calls a program would make with it: create, search, read, rename,
// and use as a directory in the middle of a path. Each time the DOS bytes must come back unchanged
// and the host must have the spelling in the table.
TEST_F(DosFilesTest, NamesAProgramMakesComeBackAsTheyWereMade) {
  const fs::path root = fs::canonical(c_);
  for (const MadeName& row : kMadeNames) {
    SCOPED_TRACE(row.label);
    for (const auto& entry : fs::directory_iterator(c_)) fs::remove_all(entry.path());
    const std::string made = "C:\\" + row.dos + ".TXT";
    const std::string moved = "C:\\" + row.dos + ".BAK";
    ASSERT_EQ(write_file(made, row.label), DosError::none);
    EXPECT_EQ(read_file(c_ / (row.host + ".TXT")), row.label);
    EXPECT_EQ(find_all("C:\\*.*", 0), std::vector<std::string>{row.dos + ".TXT"});
    // Here the name itself is the search pattern, so its bytes must be matched as whole
    // characters.
    EXPECT_EQ(find_all(made, 0), std::vector<std::string>{row.dos + ".TXT"});
    EXPECT_EQ(read_all(made), row.label);
    EXPECT_EQ(files().get_attributes(made).error, DosError::none);
    EXPECT_EQ(files().entry_of(made).value.name, row.dos + ".TXT");
    EXPECT_EQ(files().host_path_of(made), root / (row.host + ".TXT"));
    ASSERT_EQ(files().rename(made, moved), DosError::none);
    EXPECT_EQ(find_all("C:\\*.*", 0), std::vector<std::string>{row.dos + ".BAK"});
    EXPECT_TRUE(fs::exists(c_ / (row.host + ".BAK")));
    // The name without an extension now serves as a directory, where its bytes are followed by a
    // backslash and another name.
    ASSERT_EQ(files().make_directory("C:\\" + row.dos), DosError::none);
    EXPECT_TRUE(fs::is_directory(c_ / row.host));
    ASSERT_EQ(write_file("C:\\" + row.dos + "\\IN.TXT", "in"), DosError::none);
    EXPECT_EQ(read_file(c_ / row.host / "IN.TXT"), "in");
    EXPECT_EQ(files().remove("C:\\" + row.dos + "\\IN.TXT"), DosError::none);
    EXPECT_EQ(files().remove_directory("C:\\" + row.dos), DosError::none);
    EXPECT_EQ(files().remove(moved), DosError::none);
    // An empty directory shows that each entry made could also be reached and removed by its DOS
    // name.
    EXPECT_TRUE(fs::is_empty(c_));
  }
}

// All of them in one directory: a search lists each once, in byte order, and removing what it
// lists leaves nothing behind.
TEST_F(DosFilesTest, EveryMadeNameIsListedAndRemovedByWhatTheSearchFinds) {
  std::vector<std::string> made;
  for (const MadeName& row : kMadeNames) {
    ASSERT_EQ(write_file("C:\\" + row.dos + ".DAT", row.label), DosError::none) << row.label;
    made.push_back(row.dos + ".DAT");
  }
  // Strings compare as unsigned bytes, so names from 80 up come after the ASCII ones. The search
  // must sort by these DOS bytes: in the host spelling an escaped name would begin with a bracket
  // and land elsewhere.
  std::sort(made.begin(), made.end());
  const auto found = find_all("C:\\*.*", 0);
  EXPECT_EQ(found, made);
  for (const auto& name : found) EXPECT_EQ(files().remove("C:\\" + name), DosError::none) << name;
  EXPECT_TRUE(fs::is_empty(c_));
}

// Host names with a bracket that is not the escape of a character show no DOS name; the
// escape itself names its character, in any case of the rest of the name.
TEST_F(DosFilesTest, BracketsThatAreNoEscapeStayInvisible) {
  // Each is wrong in its own way: lower-case digits, a character that has a host spelling, plain
  // ASCII, half of a pair, a bracket around no code, one left open, and an empty pair.
  for (const char* name :
       {"[86a7].TXT", "[82A0].TXT", "[41].TXT", "[86].TXT", "A[B].TXT", "[86A7.TXT", "X[].TXT"})
    temp_.write(std::string("c/") + name, "other program");
  // The digits of the escape are in upper case as they must be; the extension may be in either
  // case.
  temp_.write("c/[86A7].txt", "escaped");
  const auto before = snapshot(c_);
  EXPECT_EQ(find_all("C:\\*.*", 0), std::vector<std::string>{"\x86\xA7.TXT"});
  EXPECT_EQ(read_all("C:\\\x86\xA7.TXT"), "escaped");
  // The host has [82A0].TXT and [41].TXT, but neither stands for these names, so the lookups must
  // not fall back on them.
  EXPECT_EQ(files().open("C:\\\x82\xA0.TXT", 0).error, DosError::file_not_found);
  EXPECT_EQ(files().open("C:\\A.TXT", 0).error, DosError::file_not_found);
  EXPECT_EQ(snapshot(c_), before);
}

// Device names are found in every directory that exists, as a search and as attributes, and
// in no directory that does not: DIR\NUL exists exactly when DIR is a directory.
TEST_F(DosFilesTest, DeviceNamesAreFoundInEveryExistingDirectory) {
  temp_.make_dir("c/APP");
  temp_.write("c/APP/FILE.TXT", "file");
  struct Row {
    const char* path;
    DosError error;
    const char* name;  // the entry found
  };
  // An extension or a wildcard after a device name is ignored, and the entry found has the bare
  // name in upper case.
  const Row rows[] = {
      {"C:NUL", DosError::none, "NUL"},
      {"C:\\APP\\NUL", DosError::none, "NUL"},
      {"c:\\app\\nul.txt", DosError::none, "NUL"},
      {"C:\\APP\\NUL.*", DosError::none, "NUL"},
      {"C:\\APP\\CON", DosError::none, "CON"},
      {"C:\\APP\\clock$", DosError::none, "CLOCK$"},
      {"C:\\APP\\com1.dat", DosError::none, "COM1"},
      {"C:\\LPT3", DosError::none, "LPT3"},
      {"C:\\APPLICATION\\NUL", DosError::none, "NUL"},  // the directory APPLICAT, cut
      {"C:\\MISSING\\NUL", DosError::path_not_found, ""},
      {"C:\\APP\\FILE.TXT\\NUL", DosError::path_not_found, ""},
      {"C:\\APP\\MISSING\\AUX", DosError::path_not_found, ""},
  };
  ASSERT_EQ(files().make_directory("C:\\APPLICAT"), DosError::none);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    FindState state;
    ASSERT_EQ(files().find_first(row.path, 0, state), row.error);
    const auto attributes = files().get_attributes(row.path);
    const auto entry = files().entry_of(row.path);
    EXPECT_EQ(attributes.error, row.error);
    EXPECT_EQ(entry.error, row.error);
    // A failed call leaves no entry to compare, so the rows with a path error end here.
    if (row.error != DosError::none) continue;
    EXPECT_EQ(state.name, row.name);
    EXPECT_EQ(state.attributes, dos_attribute::device);
    EXPECT_EQ(state.size, 0u);
    // A device gives a single entry, without files of the directory after it.
    EXPECT_EQ(files().find_next(state), DosError::no_more_files);
    EXPECT_EQ(attributes.value, dos_attribute::device);
    EXPECT_EQ(entry.value.name, row.name);
    EXPECT_EQ(entry.value.attributes, dos_attribute::device);
  }
  // Still just FILE.TXT: the searches left no file with a device's name on the host.
  EXPECT_EQ(std::distance(fs::directory_iterator(c_ / "APP"), fs::directory_iterator()), 1);
}

// The ports have nothing behind them here; the clock gives its record and is not set.
TEST_F(DosFilesTest, DevicePortsAndTheClock) {
  for (const char* port : {"COM1", "COM4", "LPT1", "LPT3", "AUX.TXT"}) {
    SCOPED_TRACE(port);
    const auto handle = files().open(port, 2);
    ASSERT_TRUE(handle.ok());
    std::uint8_t byte = 0;
    // The port takes all five bytes although nothing receives them, and a read gives 0 bytes at
    // once instead of waiting.
    EXPECT_EQ(files().write(handle.value, bytes("taken")).value, 5u);
    EXPECT_EQ(files().read(handle.value, {&byte, 1}).value, 0u);
    files().close(handle.value);
  }
  // Counts calendar days from the local date, so a day of 23 or 25 hours does not shift the
  // result.
  const auto days_since_1980 = [] {
    const std::time_t now = std::time(nullptr);
    struct ::tm local {};
    ::localtime_r(&now, &local);
    using namespace std::chrono;
    const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    return (sys_days(date) - sys_days(year{1980} / January / 1)).count();
  };
  const auto clock = files().open("CLOCK$", 2);
  ASSERT_TRUE(clock.ok());
  std::array<std::uint8_t, 8> record{};
  // The count is taken before and after the read, and either may match, since midnight can pass in
  // between.
  const auto before = days_since_1980();
  ASSERT_EQ(files().read(clock.value, record).value, 6u);
  const auto after = days_since_1980();
  // The low byte comes first. 1 January 2025 is day 16437, or 4035 in hexadecimal, and is stored
  // as 35 40.
  const int days = record[0] | record[1] << 8;
  EXPECT_TRUE(days == before || days == after) << days;
  EXPECT_LT(record[2], 60);   // minutes
  EXPECT_LT(record[3], 24);   // hours
  EXPECT_LT(record[4], 100);  // hundredths
  // Leaves room for a leap second, which a host clock may give as 60.
  EXPECT_LT(record[5], 61);   // seconds
  EXPECT_EQ(files().write(clock.value, bytes("\x01\x02\x03\x04\x05\x06")).error, DosError::access_denied);
  files().close(clock.value);
}

// A host file of 4 GiB or more has no DOS size: DOS does not see it, so nothing reads it cut,
// and nothing replaces it. The largest DOS size is seen, and a file never grows past it.
TEST_F(DosFilesTest, FilesOfFourGibibytesOrMoreAreNotVisible) {
  constexpr off_t kFiveGib = off_t{5} << 30;
  constexpr off_t kFourGib = off_t{4} << 30;
  // Sets the length without writing the data, so the file takes hardly any room on the disk.
  // Returns false where the file system does not allow that length.
  const auto sparse = [&](const char* name, off_t size) {
    const fs::path file = temp_.write(std::string("c/") + name, "");
    return ::truncate(file.c_str(), size) == 0;
  };
  if (!sparse("BIG.DAT", kFiveGib) || !sparse("FOUR.DAT", kFourGib) || !sparse("LARGEST.DAT", kFourGib - 1))
    GTEST_SKIP() << "the temp file system refuses sparse files of 5 GiB";
  temp_.write("c/big.txt", "");
  // The lower-case name shows that a file too large also hides, and also blocks, the DOS name it
  // would have had.
  ASSERT_EQ(::truncate((c_ / "big.txt").c_str(), kFiveGib), 0);
  temp_.write("c/SMALL.TXT", "small");
  ASSERT_EQ(files().make_directory("C:\\SUB"), DosError::none);
  // The link stays inside the root, so it is the size of its target that hides it.
  fs::create_symlink("../BIG.DAT", c_ / "SUB" / "LINK.DAT");

  EXPECT_EQ(find_all("C:\\*.*", 0), (std::vector<std::string>{"LARGEST.DAT", "SMALL.TXT"}));
  EXPECT_EQ(find_all("C:\\SUB\\*.*", 0), std::vector<std::string>{});
  for (const char* path : {"C:\\BIG.DAT", "C:\\FOUR.DAT", "C:\\BIG.TXT", "C:\\SUB\\LINK.DAT"}) {
    SCOPED_TRACE(path);
    FindState state;
    EXPECT_EQ(files().find_first(path, 0, state), DosError::no_more_files);
    EXPECT_EQ(files().entry_of(path).error, DosError::file_not_found);
    EXPECT_EQ(files().get_attributes(path).error, DosError::file_not_found);
    EXPECT_EQ(files().open(path, 0).error, DosError::file_not_found);
    EXPECT_EQ(files().remove(path), DosError::file_not_found);
    EXPECT_EQ(files().set_attributes(path, dos_attribute::read_only), DosError::file_not_found);
    EXPECT_EQ(files().rename(path, "C:\\MOVED.DAT"), DosError::file_not_found);
    // From here the name counts as taken: what would put something new under it is denied, while
    // the calls above that look for a file find none. Without the denial a create would cut the
    // host's file to nothing.
    EXPECT_EQ(files().create(path, 0).error, DosError::access_denied);
    EXPECT_EQ(files().open_or_create(path, 0).error, DosError::access_denied);
    EXPECT_EQ(files().rename("C:\\SMALL.TXT", path), DosError::access_denied);
    EXPECT_EQ(files().make_directory(path), DosError::access_denied);
    EXPECT_FALSE(files().host_path_of(path));
  }
  EXPECT_EQ(fs::file_size(c_ / "BIG.DAT"), static_cast<std::uintmax_t>(kFiveGib));
  EXPECT_EQ(fs::file_size(c_ / "FOUR.DAT"), static_cast<std::uintmax_t>(kFourGib));
  EXPECT_EQ(read_file(c_ / "SMALL.TXT"), "small");

  // One byte less than 4 GiB is the largest size that 32 bits hold.
  EXPECT_EQ(files().entry_of("C:\\LARGEST.DAT").value.size, 0xFFFFFFFFu);
  const auto largest = files().open("C:\\LARGEST.DAT", 2);
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(files().seek(largest.value, 0, SeekOrigin::end).value, 0xFFFFFFFFu);
  // One more byte would make the file 4 GiB long and so invisible to DOS; the write stores nothing
  // and gives the count 0, as on a full disk.
  EXPECT_EQ(files().write(largest.value, bytes("x")).value, 0u);
  EXPECT_EQ(files().seek(largest.value, -1, SeekOrigin::end).value, 0xFFFFFFFEu);
  // From one byte before the end, the first byte replaces the last one of the file and the second
  // would lie past the limit, so the count is 1 and the length stays.
  EXPECT_EQ(files().write(largest.value, bytes("yz")).value, 1u);
  files().close(largest.value);
  EXPECT_EQ(fs::file_size(c_ / "LARGEST.DAT"), static_cast<std::uintmax_t>(kFourGib - 1));
}

}  // namespace
}  // namespace platform
