// copy, append, delete, chgatr and rename, called as the machine calls them, on the files of
// a test machine (A: a write-protected floppy, C: a fixed disk).
#include "builtins/copy_builtins.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <variant>
#include <vector>

#include "builtins/handler_call.hpp"
#include "builtins/handlers.hpp"
#include "platform/directory_drive.hpp"
#include "platform/dos_files.hpp"
#include "platform/memory_arena.hpp"
#include "vm/script_fixture.hpp"

namespace builtins_test {
namespace {

using platform::DosTimestamp;
using test_support::read_file;
namespace attribute = platform::dos_attribute;

using Arg = builtins_test::Argument;
using Result = builtins_test::Answer;

// A program with a script open, and handlers called with argument records built here.
class FileBuiltins : public ::testing::Test {
 protected:
  Result call(builtins::Handler handler, std::vector<Arg> args) {
    return builtins_test::call_handler(run.runtime(), run.library(), cells, handler, args);
  }
  platform::Machine& machine() { return run.machine().machine(); }
  platform::DosFiles& files() { return machine().files(); }
  std::filesystem::path host(char drive, std::string_view relative) {
    return run.machine().drive(drive) / relative;
  }
  void write(char drive, std::string_view relative, std::string_view bytes) {
    run.machine().dir().write(std::string(1, static_cast<char>(drive | 0x20)) + "/" + std::string(relative),
                              bytes);
  }
  void stamp(char drive, std::string_view relative, DosTimestamp stamp) {
    const struct ::timespec t = platform::host_time(stamp);
    const struct ::timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, host(drive, relative).c_str(), times, 0), 0);
  }
  DosTimestamp stamp_of(std::string_view dos_path) {
    auto entry = files().entry_of(dos_path);
    EXPECT_TRUE(entry.ok()) << dos_path;
    return entry.value.stamp;
  }
  std::uint8_t attributes_of(std::string_view dos_path) {
    auto a = files().get_attributes(dos_path);
    EXPECT_TRUE(a.ok()) << dos_path;
    return a.value & attribute::changeable;
  }
  bool host_has_extended_attributes() {
    const auto probe = host('c', "xattr.probe");
    write('c', "xattr.probe", "");
    const bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    std::filesystem::remove(probe);
    return ok;
  }

  vm_test::ScriptRun run;
  vm::Cells cells{run.runtime(), 1, 0};
};

constexpr DosTimestamp kOctober1991{(11 << 9) | (10 << 5) | 8, (13 << 11) | (45 << 5) | 15};
constexpr DosTimestamp kMay2003{(23 << 9) | (5 << 5) | 1, (8 << 11)};

TEST(Patterns, WildcardsAreNormalisedToTheirEightThreePositions) {
  struct Row {
    const char* pattern;
    const char* normalised;
  };
  const Row rows[] = {
      {"*.*", "????????.???"},
      {"A*.T*", "A???????.T??"},
      {"A*B.TXT", "A???????.TXT"},  // positions after "*" are taken: B has none left
      {"C:\\LONGNAMEXX*.TEXT", "C:\\LONGNAME.TEX"},
      {"C:\\DIR\\*", "C:\\DIR\\????????"},
      {"..\\*.*", "..\\????????.???"},
      {"C:\\LONGDIRNAME\\?.*", "C:\\LONGDIRN\\?.???"},
      {"C:\\LONGDIRNAME\\X.TXT", "C:\\LONGDIRNAME\\X.TXT"},  // no wildcard: left as typed
      {"\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0*.*", "\x82\xa0\x82\xa0\x82\xa0\x82\xa0.???"},
      {"ABCDEFG\x82\xa0*", "ABCDEFG"},  // a two-byte character is never split at the end
  };
  for (const Row& row : rows)
    EXPECT_EQ(builtins::normalize_wildcards(row.pattern), row.normalised) << row.pattern;
}

TEST(Patterns, TargetNameRule) {
  struct Row {
    const char* destination;
    const char* found;
    const char* target;
  };
  const Row rows[] = {
      {"C:\\????????.???", "README.TXT", "C:\\README  .TXT"},
      {"B:\\????????.BAK", "README.TXT", "B:\\README  .BAK"},
      {"C:\\NEW.DAT", "README.TXT", "C:\\NEW.DAT"},
      {"C:\\A???????.T??", "BOOK.XY", "C:\\ABOOK   .TY"},
      {"C:\\????????.???", "MAKEFILE", "C:\\MAKEFILE"},
      {"C:\\????????.BAK", "MAKEFILE", "C:\\MAKEFILE"},
      // "?" without a dot: the found name's extension has no positions and is dropped.
      {"C:\\????????", "README.TXT", "C:\\README  "},
      {"C:\\????????", "MAKEFILE", "C:\\MAKEFILE"},
      {"C:\\D\\???.???", "README.TXT", "C:\\D\\REA.TXT"},
      {"C:\\???????\x82\xa0.???", "\x82\xa0\x82\xa0\x82\xa0\x82\xa0.TXT",
       "C:\\\x82\xa0\x82\xa0\x82\xa0 \x82\xa0.TXT"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(builtins::target_name(row.destination, row.found), row.target)
        << row.destination << " " << row.found;
}

TEST_F(FileBuiltins, CopyAllFilesOfADriveIntoADirectoryKeepingDatesAndAttributes) {
  write('a', "README.TXT", "read me\r\n");
  write('a', "SETUP.EXE", std::string(70000, 'x'));  // more than one transfer buffer
  write('a', "SUB/INNER.TXT", "not copied");
  stamp('a', "README.TXT", kOctober1991);
  stamp('a', "SETUP.EXE", kMay2003);
  const bool xattrs = host_has_extended_attributes();
  if (xattrs) {
    write('a', "IO.SYS", "system");
    ASSERT_EQ(::setxattr(host('a', "IO.SYS").c_str(), "user.DOSATTRIB", "0x06", 4, 0), 0);
  }
  std::filesystem::permissions(host('a', "SETUP.EXE"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  ASSERT_EQ(files().make_directory("C:\\APP"), platform::DosError::none);

  const Result r = call(builtins::handle_copy, {"a:\\*.*", "c:\\app"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.number, 0);
  EXPECT_EQ(read_file(host('c', "APP/README.TXT")), "read me\r\n");
  EXPECT_EQ(read_file(host('c', "APP/SETUP.EXE")), std::string(70000, 'x'));
  EXPECT_FALSE(std::filesystem::exists(host('c', "APP/SUB")));
  EXPECT_FALSE(std::filesystem::exists(host('c', "APP/INNER.TXT")));
  EXPECT_EQ(stamp_of("C:\\APP\\README.TXT"), kOctober1991);
  EXPECT_EQ(stamp_of("C:\\APP\\SETUP.EXE"), kMay2003);
  EXPECT_EQ(attributes_of("C:\\APP\\SETUP.EXE"), attribute::read_only);
  if (xattrs) {
    EXPECT_EQ(attributes_of("C:\\APP\\IO.SYS"), attribute::hidden | attribute::system);
  }
  EXPECT_EQ(run.library().target_drive(), 2);  // C:, counted as the saved drive is (0 = A:)
}

TEST_F(FileBuiltins, CopyUnderNewNames) {
  write('c', "SRC/ONE.TXT", "1");
  write('c', "SRC/TWO.TXT", "22");
  write('c', "SRC/KEEP.DOC", "doc");
  write('c', "Y.DAT", "an older and longer target");
  stamp('c', "SRC/ONE.TXT", kOctober1991);
  files().select_drive(2);
  ASSERT_EQ(files().change_directory("\\SRC"), platform::DosError::none);

  EXPECT_EQ(call(builtins::handle_copy, {"*.TXT", "C:\\*.BAK"}).status, 0);
  EXPECT_EQ(read_file(host('c', "ONE.BAK")), "1");
  EXPECT_EQ(read_file(host('c', "TWO.BAK")), "22");
  EXPECT_FALSE(std::filesystem::exists(host('c', "KEEP.BAK")));
  EXPECT_EQ(stamp_of("C:\\ONE.BAK"), kOctober1991);

  // One file to another name: the older, longer target ends with the new length; a target of
  // the same length or a shorter one takes the new bytes and the source's date as well.
  EXPECT_EQ(call(builtins::handle_copy, {"C:\\SRC\\KEEP.DOC", "C:\\Y.DAT"}).status, 0);
  EXPECT_EQ(read_file(host('c', "Y.DAT")), "doc");
  write('c', "SAME.DAT", "old");
  write('c', "SHORT.DAT", "o");
  EXPECT_EQ(call(builtins::handle_copy, {"C:\\SRC\\ONE.TXT", "C:\\SAME.DAT"}).status, 0);
  EXPECT_EQ(call(builtins::handle_copy, {"C:\\SRC\\TWO.TXT", "C:\\SHORT.DAT"}).status, 0);
  EXPECT_EQ(read_file(host('c', "SAME.DAT")), "1");
  EXPECT_EQ(read_file(host('c', "SHORT.DAT")), "22");
  write('c', "SAME.DAT", "old");
  EXPECT_EQ(call(builtins::handle_copy, {"C:\\SRC\\KEEP.DOC", "C:\\SAME.DAT"}).status, 0);
  EXPECT_EQ(read_file(host('c', "SAME.DAT")), "doc");
  stamp('c', "SRC/KEEP.DOC", kMay2003);
  EXPECT_EQ(call(builtins::handle_copy, {"C:\\SRC\\KEEP.DOC", "C:\\SAME.DAT"}).status, 0);
  EXPECT_EQ(stamp_of("C:\\SAME.DAT"), kMay2003);
  // A relative destination leaves the current drive as the target drive.
  run.library().set_target_drive(0);
  EXPECT_EQ(call(builtins::handle_copy, {"ONE.TXT", "COPY.TXT"}).status, 0);
  EXPECT_EQ(read_file(host('c', "SRC/COPY.TXT")), "1");
  EXPECT_EQ(run.library().target_drive(), 2);
}

// A source named too long is the file DOS cuts the name to, and so is a target.
TEST_F(FileBuiltins, CopyCutsOverLongNamesAsDosDoes) {
  write('c', "12345678.BAT", "batch");
  ASSERT_EQ(files().make_directory("C:\\OUTPUTDI"), platform::DosError::none);
  EXPECT_EQ(call(builtins::handle_copy, {"C:\\12345678AAAA.BAT", "C:\\OUTPUTDI\\"}).status, 0);
  EXPECT_EQ(read_file(host('c', "OUTPUTDI/12345678.BAT")), "batch");
  EXPECT_EQ(call(builtins::handle_copy, {"C:\\12345678AAAA.BATCH", "C:\\OUTPUTDIR\\LONGTARGET.TEXT"}).status,
            0);
  EXPECT_EQ(read_file(host('c', "OUTPUTDI/LONGTARG.TEX")), "batch");
  EXPECT_EQ(call(builtins::handle_copy, {"C:\\12345678+.BAT", "C:\\OUTPUTDI\\"}).status,
            builtins::kStatusOperationFailed);
}

// A host file of 4 GiB or more is not there for DOS: a copy of it fails and writes nothing,
// and a pattern passes it over.
TEST_F(FileBuiltins, CopyNeverCutsABigFile) {
  write('c', "BIG.DAT", "");
  if (::truncate(host('c', "BIG.DAT").c_str(), off_t{5} << 30) != 0)
    GTEST_SKIP() << "the temp file system refuses sparse files of 5 GiB";
  write('c', "SMALL.DAT", "small");
  ASSERT_EQ(files().make_directory("C:\\OUT"), platform::DosError::none);
  const Result r = call(builtins::handle_copy, {"C:\\BIG.DAT", "C:\\OUT\\BIG.DAT"});
  EXPECT_EQ(r.status, builtins::kStatusOperationFailed);
  EXPECT_EQ(r.number, -1);
  EXPECT_TRUE(std::filesystem::is_empty(host('c', "OUT")));
  EXPECT_EQ(call(builtins::handle_copy, {"C:\\SMALL.DAT", "C:\\BIG.DAT"}).status,
            builtins::kStatusOperationFailed);
  EXPECT_EQ(std::filesystem::file_size(host('c', "BIG.DAT")), std::uintmax_t{5} << 30);
  EXPECT_EQ(call(builtins::handle_copy, {"C:\\*.DAT", "C:\\OUT"}).status, 0);
  EXPECT_EQ(read_file(host('c', "OUT/SMALL.DAT")), "small");
  EXPECT_FALSE(std::filesystem::exists(host('c', "OUT/BIG.DAT")));
}

TEST_F(FileBuiltins, CopyFailures) {
  write('c', "X.TXT", "x");
  const std::string dir60 = "C:\\" + std::string(8, 'D') + "\\" + std::string(8, 'E') + "\\" +
                            std::string(8, 'F') + "\\" + std::string(8, 'G') + "\\" + std::string(8, 'H') +
                            "\\" + std::string(8, 'I');
  ASSERT_EQ(dir60.size(), 56u);
  std::string made = "C:";
  for (const char part : std::string("DEFGHI")) {
    made += "\\" + std::string(8, part);
    ASSERT_EQ(files().make_directory(made), platform::DosError::none);
  }
  struct Row {
    const char* name;
    std::string source, destination;
    int status;
  };
  const Row rows[] = {
      {"empty source", "", "C:\\Y", builtins::kStatusBadArgument},
      {"empty destination", "C:\\X.TXT", "", builtins::kStatusBadArgument},
      {"65 bytes", "C:\\" + std::string(62, 'A'), "C:\\Y", builtins::kStatusBadArgument},
      {"64 bytes fit, and find nothing", "C:\\" + std::string(61, 'A'), "C:\\Y",
       builtins::kStatusOperationFailed},
      {"completed directory does not fit", dir60, "C:\\Y", builtins::kStatusBadArgument},
      {"no match", "C:\\*.DOC", "C:\\Y", builtins::kStatusOperationFailed},
      {"destination directory missing", "C:\\X.TXT", "C:\\NOWHERE\\Y.TXT", builtins::kStatusOperationFailed},
  };
  for (const Row& row : rows) {
    run.library().set_target_drive(0);
    const Result r = call(builtins::handle_copy, {row.source, row.destination});
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.number, -1) << row.name;
    EXPECT_EQ(run.library().target_drive(), 0) << row.name;
  }
}

TEST_F(FileBuiltins, CopyWithAlmostNoMemoryUsesItsOwnSmallBuffer) {
  const std::string data(5000, 'q');
  write('c', "BIG.DAT", data);
  auto& arena = machine().memory();
  // With memory, the DOS block it takes is given back.
  const auto free_at_start = arena.largest_free();
  EXPECT_TRUE(builtins::copy_file(run.runtime(), "C:\\BIG.DAT", "C:\\BIG.CPY", builtins::CopyMode::copy));
  EXPECT_EQ(arena.largest_free(), free_at_start);

  // Leave less than the smallest DOS buffer free.
  constexpr std::uint16_t kLeftParagraphs = 100;
  const auto taken = arena.allocate(static_cast<std::uint16_t>(arena.largest_free() - kLeftParagraphs));
  ASSERT_TRUE(taken.segment);
  ASSERT_LT(arena.largest_free() * platform::kParagraphBytes, builtins::kTransferSmallest);
  EXPECT_TRUE(builtins::copy_file(run.runtime(), "C:\\BIG.DAT", "C:\\SMALL.CPY", builtins::CopyMode::copy));
  EXPECT_EQ(read_file(host('c', "SMALL.CPY")), data);
  EXPECT_EQ(arena.largest_free(), kLeftParagraphs);
  arena.free(*taken.segment);
}

TEST_F(FileBuiltins, Append) {
  write('c', "PART.TXT", "tail");
  write('c', "EOF.TXT", "head\x1a");
  write('c', "PLAIN.TXT", "head");
  stamp('c', "PART.TXT", kOctober1991);
  EXPECT_EQ(call(builtins::handle_append, {"C:\\PART.TXT", "C:\\EOF.TXT"}).status, 0);
  EXPECT_EQ(read_file(host('c', "EOF.TXT")), "headtail");  // the end-of-file mark is overwritten
  EXPECT_EQ(call(builtins::handle_append, {"C:\\PART.TXT", "C:\\PLAIN.TXT"}).status, 0);
  EXPECT_EQ(read_file(host('c', "PLAIN.TXT")), "headtail");
  EXPECT_EQ(call(builtins::handle_append, {"C:\\PART.TXT", "C:\\NEW.TXT"}).status, 0);
  EXPECT_EQ(read_file(host('c', "NEW.TXT")), "tail");
  EXPECT_NE(stamp_of("C:\\NEW.TXT"), kOctober1991);  // append leaves dates to DOS

  EXPECT_EQ(call(builtins::handle_append, {"C:\\MISSING.TXT", "C:\\NEW.TXT"}).status,
            builtins::kStatusOperationFailed);
  EXPECT_EQ(call(builtins::handle_append, {"C:\\*.TXT", "C:\\NEW.TXT"}).status,
            builtins::kStatusOperationFailed);
  EXPECT_EQ(call(builtins::handle_append, {"", "C:\\NEW.TXT"}).status, builtins::kStatusBadArgument);
  EXPECT_EQ(read_file(host('c', "NEW.TXT")), "tail");
}

TEST_F(FileBuiltins, DeleteStopsAtAReadOnlyFileAndKeepsWhatWentBefore) {
  for (const char* name : {"APP/A.TXT", "APP/B.TXT", "APP/C.TXT"}) write('c', name, "x");
  ASSERT_EQ(files().set_attributes("C:\\APP\\B.TXT", attribute::read_only), platform::DosError::none);
  const Result r = call(builtins::handle_delete, {"C:\\APP\\*.*"});
  EXPECT_EQ(r.status, builtins::kStatusOperationFailed);
  EXPECT_EQ(r.number, -1);
  EXPECT_FALSE(std::filesystem::exists(host('c', "APP/A.TXT")));
  EXPECT_TRUE(std::filesystem::exists(host('c', "APP/B.TXT")));
  EXPECT_TRUE(std::filesystem::exists(host('c', "APP/C.TXT")));

  ASSERT_EQ(files().set_attributes("C:\\APP\\B.TXT", 0), platform::DosError::none);
  EXPECT_EQ(call(builtins::handle_delete, {"C:\\APP"}).status, 0);  // the directory stands for its files
  EXPECT_TRUE(std::filesystem::is_empty(host('c', "APP")));
  EXPECT_EQ(call(builtins::handle_delete, {"C:\\APP\\*.*"}).status, builtins::kStatusOperationFailed);
  EXPECT_EQ(call(builtins::handle_delete, {""}).status, builtins::kStatusBadArgument);
}

// Files a program made under names CP932 holds twice, or not at all, are found by a pattern
// and deleted, like every other.
TEST_F(FileBuiltins, DeleteRemovesFilesOfEveryName) {
  ASSERT_EQ(files().make_directory("C:\\APP"), platform::DosError::none);
  for (const std::string name :
       {"\x86\xA7.TXT", "\x86\xA2", "\xED\x4C.DAT", "\x87\x90", "\x80\xFF.TXT", "PLAIN.TXT"}) {
    const auto handle = files().create("C:\\APP\\" + name, 0);
    ASSERT_TRUE(handle.ok()) << name;
    files().close(handle.value);
  }
  EXPECT_EQ(call(builtins::handle_delete, {"C:\\APP\\*.*"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(host('c', "APP")));
}

TEST_F(FileBuiltins, ChgatrWalksSignsAndLetters) {
  const bool xattrs = host_has_extended_attributes();
  struct Row {
    const char* changes;
    std::uint8_t before, after;
  };
  const Row rows[] = {
      {"+SH-O", attribute::read_only, attribute::hidden | attribute::system},
      {"sh", 0, 0},  // letters before the first sign change nothing
      {"+r", 0, 0},  // R is not a letter of the change text
      {"+o", 0, attribute::read_only},
      {"-h+o", attribute::hidden, attribute::read_only},
      {"+\x82h", 0, 0},  // a trail byte is not a letter
  };
  for (const Row& row : rows) {
    const bool needs_xattrs = ((row.before | row.after) & (attribute::hidden | attribute::system)) != 0;
    if (needs_xattrs && !xattrs) continue;
    write('c', "F.TXT", "x");
    ASSERT_EQ(files().set_attributes("C:\\F.TXT", row.before), platform::DosError::none);
    EXPECT_EQ(call(builtins::handle_chgatr, {"C:\\F.TXT", row.changes}).status, 0) << row.changes;
    EXPECT_EQ(attributes_of("C:\\F.TXT") & ~attribute::archive, row.after) << row.changes;
    ASSERT_EQ(files().set_attributes("C:\\F.TXT", 0), platform::DosError::none);
  }
  EXPECT_EQ(call(builtins::handle_chgatr, {"C:\\NONE.*", "+o"}).status, builtins::kStatusOperationFailed);
  EXPECT_EQ(call(builtins::handle_chgatr, {"", "+o"}).status, builtins::kStatusBadArgument);
  // A kind error is the script's fault, not a status.
  write('c', "F.TXT", "x");
  EXPECT_EQ(test_support::ending_status([&] { call(builtins::handle_chgatr, {"C:\\F.TXT", 1}); }), 1);
}

TEST_F(FileBuiltins, Rename) {
  write('c', "OLD.TXT", "x");
  ASSERT_EQ(files().make_directory("C:\\SUB"), platform::DosError::none);
  EXPECT_EQ(call(builtins::handle_rename, {"C:\\OLD.TXT", "C:\\SUB\\NEW.TXT"}).status, 0);
  EXPECT_EQ(read_file(host('c', "SUB/NEW.TXT")), "x");
  EXPECT_EQ(call(builtins::handle_rename, {"C:\\SUB\\NEW.TXT", "A:\\NEW.TXT"}).status,
            builtins::kStatusOperationFailed);  // not across drives
  EXPECT_EQ(call(builtins::handle_rename, {"C:\\MISSING", "C:\\X"}).status, builtins::kStatusOperationFailed);
  EXPECT_EQ(call(builtins::handle_rename, {"C:\\SUB\\NEW.TXT", ""}).status, builtins::kStatusBadArgument);
}

}  // namespace
}  // namespace builtins_test
