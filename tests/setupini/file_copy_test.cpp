// fcopy: what arrives on the destination root, the result register, and its argument rules.
#include "setupini/file_copy.hpp"

#include <gtest/gtest.h>

#include "platform/dos_files.hpp"
#include "platform/memory_arena.hpp"
#include "setup_fixture.hpp"

namespace setupini_test {
namespace {

namespace attr = platform::dos_attribute;

// A: the definition file, B: a writable floppy holding the application, C: the fixed disk.
SetupOptions copy_drives(std::string_view c_extra = "") {
  SetupOptions options;
  // The default tables end with C:'s, which takes the extra keys.
  options.drives += std::string(c_extra);
  options.drives += "[drive.B]\nkind = \"floppy\"\npath = \"{disks}/b\"\n";
  return options;
}

// Runs "fcopy <arguments>" and echoes the result register as R0, R1 or R2.
std::string fcopy_result(SetupMachine& m, std::string_view arguments) {
  const std::string console = m.run({"rem start", "fcopy " + std::string(arguments), "if 0 r0", "if 1 r1",
                                     "if 2 r2", "echo none", "goto end", ":r0", "echo R0", "goto end", ":r1",
                                     "echo R1", "goto end", ":r2", "echo R2", ":end", "rem end"});
  const auto start = console.find("\x1b[37m");
  if (start == std::string::npos) return console;
  return console.substr(start + 5, 2);
}

platform::DosTimestamp stamp_of(SetupMachine& m, const std::string& path) {
  auto& files = m.machine().files();
  auto handle = files.open(path, 0);
  EXPECT_TRUE(handle.ok()) << path;
  auto stamp = files.get_file_time(handle.value);
  files.close(handle.value);
  return stamp.value;
}

TEST(Fcopy, CopiesEveryRootFileByteForByteWithItsStamp) {
  SetupMachine m(copy_drives());
  const std::string binary("line\n\x1A\r\nafter\0end", 17);
  m.write('B', "DATA.BIN", binary);
  m.write('B', "README.TXT", "hello\r\n");
  m.write('B', "SUB/INNER.TXT", "not in the root");
  auto& files = m.machine().files();
  auto handle = files.open("B:\\DATA.BIN", 2);
  ASSERT_TRUE(handle.ok());
  ASSERT_EQ(files.set_file_time(handle.value, 0x5A21, 0x6000), platform::DosError::none);
  files.close(handle.value);

  EXPECT_EQ(fcopy_result(m, "b: %3"), "R0");
  EXPECT_EQ(m.read('C', "DATA.BIN"), binary);
  EXPECT_EQ(m.read('C', "README.TXT"), "hello\r\n");
  EXPECT_FALSE(m.exists('C', "SUB"));
  EXPECT_EQ(stamp_of(m, "C:\\DATA.BIN"), (platform::DosTimestamp{0x5A21, 0x6000}));
}

TEST(Fcopy, AnEmptyRootCopiesNothing) {
  SetupMachine m(copy_drives());
  EXPECT_EQ(fcopy_result(m, "B: C:"), "R0");
  EXPECT_TRUE(std::filesystem::is_empty(m.drive('C')));
}

TEST(Fcopy, SystemModeCopiesHiddenAndSystemFilesAndTheCommandInterpreter) {
  for (const bool system_mode : {false, true}) {
    SCOPED_TRACE(system_mode);
    SetupMachine m(copy_drives());
    m.write('B', "COMMAND.COM", "shell");
    m.write('B', "HIDDEN.SYS", "h");
    m.write('B', "SYSTEM.SYS", "s");
    m.write('B', "APP.EXE", "app");
    auto& files = m.machine().files();
    if (files.set_attributes("B:\\HIDDEN.SYS", attr::hidden) != platform::DosError::none)
      GTEST_SKIP() << "the host file system keeps no DOS attributes";
    ASSERT_EQ(files.set_attributes("B:\\SYSTEM.SYS", attr::system), platform::DosError::none);
    EXPECT_EQ(fcopy_result(m, system_mode ? "B: %3 /S" : "B: C: /SYS"), "R0");
    EXPECT_TRUE(m.exists('C', "APP.EXE"));
    EXPECT_EQ(m.exists('C', "COMMAND.COM"), system_mode);
    EXPECT_EQ(m.exists('C', "HIDDEN.SYS"), system_mode);
    EXPECT_EQ(m.exists('C', "SYSTEM.SYS"), system_mode);
    if (system_mode) {
      EXPECT_EQ(files.get_attributes("C:\\HIDDEN.SYS").value & attr::hidden, attr::hidden);
      EXPECT_EQ(files.get_attributes("C:\\SYSTEM.SYS").value & attr::system, attr::system);
    }
  }
}

TEST(Fcopy, AReadOnlyCopyCannotBeMadeAgain) {
  SetupMachine m(copy_drives());
  m.write('B', "A.TXT", "first");
  m.write('B', "B.TXT", "second");
  m.write('B', "C.TXT", "third");
  ASSERT_EQ(m.machine().files().set_attributes("B:\\B.TXT", attr::read_only), platform::DosError::none);
  EXPECT_EQ(fcopy_result(m, "B: C:"), "R0");
  EXPECT_EQ(m.machine().files().get_attributes("C:\\B.TXT").value & attr::read_only, attr::read_only);
  std::filesystem::remove(m.drive('C') / "C.TXT");
  EXPECT_EQ(fcopy_result(m, "B: C:"), "R1");
  // The read-only copy stays, and the files after it are not copied.
  EXPECT_EQ(m.read('C', "B.TXT"), "second");
  EXPECT_FALSE(m.exists('C', "C.TXT"));
}

TEST(Fcopy, AFullDestinationRemovesThePartialFileAndStops) {
  SetupMachine m(copy_drives("free_kb = 3\n"));
  m.write('B', "A.BIN", std::string(1024, 'a'));
  m.write('B', "B.BIN", std::string(4096, 'b'));
  m.write('B', "C.BIN", "c");
  EXPECT_EQ(fcopy_result(m, "B: C:"), "R1");
  EXPECT_TRUE(m.exists('C', "A.BIN"));
  EXPECT_FALSE(m.exists('C', "B.BIN"));
  EXPECT_FALSE(m.exists('C', "C.BIN"));
}

TEST(Fcopy, TheCommandsOwnSmallBufferWhenMemoryIsShort) {
  SetupMachine m(copy_drives());
  const std::string big(1000, 'x');
  m.write('B', "BIG.DAT", big + "end");
  m.write('A', "SETUP.INI", crlf_lines({"rem start", "fcopy B: C:", "rem end"}));
  // Room for the script buffer only.
  auto& arena = m.machine().memory();
  const std::uint16_t keep = 1024 / platform::kParagraphBytes;
  ASSERT_TRUE(arena.allocate(static_cast<std::uint16_t>(arena.largest_free() - keep)).segment);
  EXPECT_EQ(m.run_file(), std::string(kCleanEnd));
  EXPECT_EQ(m.read('C', "BIG.DAT"), big + "end");
}

TEST(Fcopy, ArgumentsAndDriveVariables) {
  struct Case {
    const char* arguments;
    std::string expected;
  };
  const std::string syntax = line_failure(2, kSyntaxTail);
  const Case cases[] = {
      {"%1 %3 /s", syntax}, {"%1 %3 /S extra", syntax}, {"1: %3", syntax},
      {"%1", syntax},       {"%1 %3 ; both", "R0"},     {"C: C:", "R1"},
      {"%1 %3 /X", syntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    SetupMachine m(copy_drives());
    const std::string got = fcopy_result(m, c.arguments);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Fcopy, ADriveVariableHoldingANonLetterTouchesNoDisk) {
  SetupMachine m({.keys = "1"});
  m.write('A', "APP.EXE", "app");
  EXPECT_EQ(m.run({"rem start", "inpky", "set %2", "fcopy %2 %3", "if 2 ok", "echo wrong", ":ok",
                   "fcopy %1 %2", "if 2 done", "echo wrong", ":done", "rem end"}),
            "1" + std::string(kCleanEnd));
  EXPECT_FALSE(m.exists('C', "APP.EXE"));
}

TEST(Fcopy, ARootCopiedOntoItselfIsRefusedAndLeftWhole) {
  SetupMachine m(copy_drives());
  m.write('C', "KEEP.TXT", "precious");
  EXPECT_EQ(fcopy_result(m, "C: %3"), "R1");
  EXPECT_EQ(m.read('C', "KEEP.TXT"), "precious");
}

}  // namespace
}  // namespace setupini_test
