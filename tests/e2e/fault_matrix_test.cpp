// The real torva when the outside world fails it: a full disk under every writer, a
// write-protected or empty drive, a kill in the middle of a rewrite, a child program that
// crashes or never ends. In every case nothing that was whole is lost or left cut, the user
// gets the defined message, and the terminal is given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/sjis.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;
namespace fs = std::filesystem;

// The declarations every script needs; .mount = "NULL" keeps the epilogue from recording.
constexpr std::string_view kHead =
    ".title = \"Fault\"\n.sname = \"FAULT\"\n.maker = \"M\"\n.usedir = \"\\\\APP\"\n";
constexpr std::string_view kNoRecord = ".mount = \"NULL\"\n";

// A line with the result and the status of the call just made, read before anything else
// can change .error.
std::string report(std::string_view label, std::string_view call) {
  return "%r = " + std::string(call) + ";\n%e = .error;\nprint(\"" + std::string(label) +
         " \" ~ decstr(%r) ~ \" \" ~ decstr(%e) ~ \"\\n\");\n";
}

std::string utf8(std::string_view sjis_text) { return platform::sjis::to_utf8_lossy(sjis_text); }

// The script was stopped while it ran.
const std::string kAbortLine = "iｽｸﾘﾌﾟﾄ A:\\INST.SUP を中止しました。";
const std::string kDiskErrorB = "ドライブ B: でエラーが発生しました。  (A)中止 (R)もう一度 ?";

std::string bytes(std::size_t count, char fill) { return std::string(count, fill); }

class FaultMachine {
 public:
  // drives: the profile's drive tables; {a}, {b}, {c} stand for the drive directories.
  explicit FaultMachine(std::string drives =
                            "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                            "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n") {
    for (const char* d : {"a", "b", "c"}) dir_.make_dir(d);
    dir_.make_dir("outside");
    profile_ = dir_.write("machine.toml", drives);
  }

  const TempDir& dir() const { return dir_; }
  fs::path drive(char letter) const { return dir_ / std::string(1, static_cast<char>(letter | 0x20)); }
  void write(char letter, std::string_view relative, std::string_view content) const {
    dir_.write(std::string(1, static_cast<char>(letter | 0x20)) + "/" + std::string(relative), content);
  }
  std::string read(char letter, std::string_view relative) const {
    return read_file(drive(letter) / relative);
  }
  bool exists(char letter, std::string_view relative) const { return fs::exists(drive(letter) / relative); }

  RunResult run_script(std::string_view script, std::string keys = "",
                       std::vector<std::string> args = {"inst"}) {
    write('A', "INST.SUP", script);
    return run(std::move(args), std::move(keys));
  }
  RunResult run(std::vector<std::string> args, std::string keys) const {
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.args = std::move(args);
    options.env = {{"TORVA_MACHINE", profile_.string()},
                   {"TORVA_KEYS", keys},
                   {"TORVA_SCREEN_DUMP", (dir_ / "screen.json").string()},
                   {"TORVA_CONSOLE_LOG", (dir_ / "console.log").string()},
                   {"TORVA_CLOCK", "instant"}};
    options.cwd = drive('A');
    return test_support::run_program(options);
  }
  std::string console() const { return utf8(read_file(dir_ / "console.log")); }
  std::string snapshots() const { return read_file(dir_ / "screen.json"); }
  const fs::path& profile() const { return profile_; }

 private:
  TempDir dir_;
  fs::path profile_;
};

bool has(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// ---------------------------------------------------------------------------------------
// A full disk under each writer of a script.

struct FullDiskCase {
  const char* name;
  std::string script;
  std::string expected;  // the line the script prints
  std::function<void(const FaultMachine&)> check;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, FailsWithTheStatusAndLosesNothing) {
  const FullDiskCase& c = GetParam();
  FaultMachine m(
      "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
      "[drive.C]\nkind = \"fixed\"\npath = \"c\"\nfree_kb = 4\n");
  m.write('A', "A1.DAT", "first");
  m.write('A', "BIG.DAT", bytes(8000, 'b'));
  m.write('A', "Z9.DAT", "last");
  m.write('C', "LOG.TXT", "old\r\n");
  m.write('C', "CONFIG.SYS", "FILES=20\r\n");
  const RunResult result = m.run_script(std::string(kHead) + std::string(kNoRecord) + c.script);
  EXPECT_EQ(result.status, 0) << result.stdout_text << result.stderr_text;
  EXPECT_TRUE(has(result.stdout_text, c.expected)) << result.stdout_text;
  EXPECT_EQ(m.read('A', "BIG.DAT"), bytes(8000, 'b'));
  for (const auto& entry : fs::directory_iterator(m.drive('C')))
    EXPECT_EQ(entry.path().extension().string().find("$"), std::string::npos) << entry.path();
  c.check(m);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, FullDisk,
    testing::Values(
        // The files before the failing one stay whole; the failure is reported; the file
        // after it is not copied. (The failing target keeps what was written, as the copy
        // rules keep it, and the failure says so.)
        FullDiskCase{"Copy", "mkdir(\"C:\\\\APP\");\n" + report("copy", "copy(\"A:\\\\*.*\", \"C:\\\\APP\")"),
                     "copy -1 1",
                     [](const FaultMachine& m) {
                       EXPECT_EQ(m.read('C', "APP/A1.DAT"), "first");
                       EXPECT_FALSE(m.exists('C', "APP/Z9.DAT"));
                     }},
        FullDiskCase{
            "Append", report("append", "append(\"A:\\\\BIG.DAT\", \"C:\\\\LOG.TXT\")"), "append -1 1",
            [](const FaultMachine& m) { EXPECT_EQ(m.read('C', "LOG.TXT").substr(0, 5), "old\r\n"); }},
        // The edited file is written beside the old one first: the old one stays whole.
        FullDiskCase{"Close",
                     "open(\"C:\\\\CONFIG.SYS\");\n%i = 0;\nwhile (%i < 200) {\n"
                     "  addline(\"DEVICE=C:\\\\SOME\\\\LONG\\\\DRIVER.SYS /X\");\n  %i = %i + 1;\n}\n" +
                         report("close", "close()"),
                     "close -1 1",
                     [](const FaultMachine& m) { EXPECT_EQ(m.read('C', "CONFIG.SYS"), "FILES=20\r\n"); }}),
    [](const testing::TestParamInfo<FullDiskCase>& row) { return std::string(row.param.name); });

// The epilogue's inventory update on a disk that cannot take the working copy, or can take
// the copy but not the edited file: the old inventory stays as it was, no working copy stays.
class FullDiskInventory : public testing::TestWithParam<int> {};

TEST_P(FullDiskInventory, KeepsTheOldInventory) {
  FaultMachine m(
      "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
      "[drive.C]\nkind = \"fixed\"\npath = \"c\"\nfree_kb = " +
      std::to_string(GetParam()) + "\n");
  // Exactly 1024 bytes: a disk with 1 KB free takes the working copy and nothing more.
  std::string old = "#\r\n.title = \"Other\";\r\n.sname = \"OTHER\";\r\n";
  old.insert(0, "REM " + bytes(1024 - old.size() - 6, 'x') + "\r\n");
  ASSERT_EQ(old.size(), 1024u);
  m.write('C', "TORVA/TORVA.IV", old);
  const RunResult result =
      m.run_script(std::string(kHead) + ".mount = \"APL\"\n.torva = 3;\nprint(\"done\\n\");\n");
  EXPECT_EQ(result.status, 0) << result.stdout_text << result.stderr_text;
  EXPECT_TRUE(has(result.stdout_text, "done")) << result.stdout_text;
  EXPECT_EQ(m.read('C', "TORVA/TORVA.IV"), old);
  EXPECT_FALSE(m.exists('C', "TORVA/TORVA.IV$"));
  EXPECT_FALSE(m.exists('C', "TORVA/TORVA.EX$"));
}

INSTANTIATE_TEST_SUITE_P(FreeKb, FullDiskInventory, testing::Values(0, 1));

// ---------------------------------------------------------------------------------------
// SETUP.INI mode (torva /S): the drive screen answered with target C: and source A:, then
// the definition file on A:.

constexpr std::string_view kSetupDrives =
    "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
    "[drive.B]\nkind = \"floppy\"\npath = \"b\"\n"
    "[drive.C]\nkind = \"fixed\"\npath = \"c\"\nfree_kb = 4\n";
constexpr std::string_view kDriveScreenKeys = "{Right}{Right}{Enter}{Enter}{Enter}";

std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto line : lines) out += std::string(line) + "\r\n";
  return out;
}

TEST(FullDiskSetup, ConfigSysMergeKeepsTheOldFileAndSaysSo) {
  FaultMachine m{std::string(kSetupDrives)};
  // Bigger than the 4 KB the disk has left, within the merge's 100 lines.
  std::string old = "FILES=20\r\n";
  for (int i = 0; old.size() < 6000; ++i)
    old += "DEVICE=C:\\DRIVERS\\D" + std::to_string(i) + ".SYS /" + bytes(90, 'X') + "\r\n";
  m.write('C', "CONFIG.SYS", old);
  m.write('A', "SETUP.INI", crlf({"rem start", "rem config", "%3", "%3\\APP.DEV", "files=30", "rem end"}));
  const RunResult result = m.run({"/S"}, std::string(kDriveScreenKeys));
  EXPECT_TRUE(has(m.console(), "ＣＯＮＦＩＧ．ＳＹＳの書込みができません")) << m.console();
  EXPECT_EQ(result.status, 0);  // the mode ends so on every error
  EXPECT_EQ(m.read('C', "CONFIG.SYS"), old);
  EXPECT_FALSE(m.exists('C', "CONFIG.$$$"));
}

TEST(FullDiskSetup, FcopyRemovesTheFileItCouldNotFinishAndStops) {
  FaultMachine m{std::string(kSetupDrives)};
  m.write('A', "A1.DAT", "first");
  m.write('A', "BIG.DAT", bytes(8000, 'b'));
  m.write('A', "Z9.DAT", "last");
  m.write('A', "SETUP.INI",
          crlf({"rem start", "fcopy %1 %3", "if 0 r0", "if 1 r1", "goto end", ":r0", "echo R0", "goto end",
                ":r1", "echo R1", ":end", "rem end"}));
  const RunResult result = m.run({"/S"}, std::string(kDriveScreenKeys));
  EXPECT_EQ(result.status, 0) << m.console();
  EXPECT_TRUE(has(m.console(), "R1")) << m.console();
  EXPECT_EQ(m.read('C', "A1.DAT"), "first");
  EXPECT_FALSE(m.exists('C', "BIG.DAT"));
  EXPECT_FALSE(m.exists('C', "Z9.DAT"));
}

// ---------------------------------------------------------------------------------------
// The disk-error prompt: a write-protected target and a drive without a medium.

struct PromptCase {
  const char* name;
  std::string keys;
  int status;
  std::string printed;  // after the prompt; empty: the run was stopped
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class DiskErrorPrompt : public testing::TestWithParam<PromptCase> {};

TEST_P(DiskErrorPrompt, ShowsThePromptThenRetriesOrStops) {
  const PromptCase& c = GetParam();
  FaultMachine m(
      "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
      "[drive.B]\nkind = \"floppy\"\npath = \"b\"\nread_only = true\n"
      "[drive.C]\nkind = \"fixed\"\npath = \"c\"\n");
  m.write('A', "APP.DAT", "application");
  m.write('B', "KEEP.DAT", "kept");
  const RunResult result = m.run_script(
      std::string(kHead) + std::string(kNoRecord) + report("copy", "copy(\"A:\\\\APP.DAT\", \"B:\\\\\")"),
      "{Snap}" + c.keys);
  EXPECT_EQ(result.status, c.status) << result.stdout_text << result.stderr_text;
  const std::string snaps = m.snapshots();
  EXPECT_TRUE(has(snaps, kDiskErrorB)) << snaps;
  EXPECT_EQ(m.read('B', "KEEP.DAT"), "kept");
  if (c.printed.empty()) {
    EXPECT_TRUE(has(result.stdout_text, kAbortLine)) << result.stdout_text;
    EXPECT_FALSE(m.exists('B', "APP.DAT"));
    EXPECT_FALSE(has(result.stdout_text, kDiskErrorB)) << "rows 10 to 12 were not restored";
  } else {
    EXPECT_TRUE(has(result.stdout_text, c.printed)) << result.stdout_text;
    EXPECT_EQ(m.read('B', "APP.DAT"), "application");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DiskErrorPrompt,
    testing::Values(PromptCase{"RetryAfterUnprotecting", "{Unprotect B}r", 0, "copy 0 0"},
                    PromptCase{"RetryWhileProtectedAsksAgain", "R{Snap}{Unprotect B}R", 0, "copy 0 0"},
                    PromptCase{"Abort", "a", 1, ""}, PromptCase{"CtrlC", "{CtrlC}", 1, ""},
                    PromptCase{"NoMediumThenInserted", "{Eject B}{Swap B}{Unprotect B}r", 0, "copy 0 0"},
                    PromptCase{"NoMediumAbort", "{Eject B}a", 1, ""}),
    [](const testing::TestParamInfo<PromptCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------
// kill -9 in the middle of a rewrite: the file is the old or the new one, never cut.

// Starts torva without waiting for it.
pid_t start(const FaultMachine& m, std::vector<std::string> args) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (::chdir(m.drive('A').c_str()) != 0) ::_exit(126);
    ::setenv("TORVA_MACHINE", m.profile().c_str(), 1);
    ::setenv("TORVA_KEYS", "", 1);
    ::setenv("TORVA_CLOCK", "instant", 1);
    std::vector<char*> argv = {const_cast<char*>(TORVA_BINARY)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(TORVA_BINARY, argv.data());
    ::_exit(127);
  }
  return pid;
}

void kill_after(pid_t pid, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

constexpr int kKills = 12;

TEST(KilledRewrite, ConfigSysIsTheOldOrTheNewFile) {
  FaultMachine m;
  const std::string version_a = "FILES=20\r\nREM A\r\n";
  const std::string version_b = "FILES=30\r\nREM B\r\n";
  m.write('C', "CONFIG.SYS", version_a);
  // Rewrites CONFIG.SYS from one whole version to the other, for ever.
  m.write(
      'A', "INST.SUP",
      std::string(kHead) + std::string(kNoRecord) +
          "while (1) {\n  create(\"C:\\\\CONFIG.SYS\");\n  addline(\"FILES=30\");\n  addline(\"REM B\");\n"
          "  close();\n  create(\"C:\\\\CONFIG.SYS\");\n  addline(\"FILES=20\");\n  addline(\"REM A\");\n"
          "  close();\n}\n");
  std::mt19937 random(20240611);
  for (int i = 0; i < kKills; ++i) {
    const pid_t pid = start(m, {"inst"});
    kill_after(pid, std::chrono::microseconds(20000 + random() % 60000));
    SCOPED_TRACE("kill " + std::to_string(i));
    ASSERT_TRUE(m.exists('C', "CONFIG.SYS"));
    const std::string now = m.read('C', "CONFIG.SYS");
    EXPECT_TRUE(now == version_a || now == version_b) << now;
    // A temporary file that was being written when the kill came is left beside it.
    for (const auto& entry : fs::directory_iterator(m.drive('C')))
      if (entry.path().filename() != "CONFIG.SYS") fs::remove(entry.path());
  }
}

TEST(KilledRewrite, TheInventoryIsTheOldOrTheNewFile) {
  FaultMachine m;
  m.write('A', "INST.SUP", std::string(kHead) + ".mount = \"APL\"\n.torva = 3;\n");
  // One whole installation first, so that every later run rewrites an inventory.
  ASSERT_EQ(m.run({"inst"}, "").status, 0);
  const std::string whole = m.read('C', "TORVA/TORVA.IV");
  ASSERT_TRUE(has(whole, ".jfep = \"\";\r\n")) << whole;
  std::mt19937 random(7);
  for (int i = 0; i < kKills; ++i) {
    const pid_t pid = start(m, {"inst"});
    kill_after(pid, std::chrono::microseconds(random() % 30000));
    SCOPED_TRACE("kill " + std::to_string(i));
    // The record replaces itself: the old and the new file hold the same text. Between the
    // epilogue's delete of the old file and its rename of the working copy, the new file is
    // the working copy, which the next run's epilogue opens in its turn.
    if (m.exists('C', "TORVA/TORVA.IV")) {
      EXPECT_EQ(m.read('C', "TORVA/TORVA.IV"), whole);
    } else {
      ASSERT_TRUE(m.exists('C', "TORVA/TORVA.IV$"));
      EXPECT_EQ(m.read('C', "TORVA/TORVA.IV$"), whole);
      ASSERT_EQ(m.run({"inst"}, "").status, 0);
      EXPECT_EQ(m.read('C', "TORVA/TORVA.IV"), whole);
      EXPECT_FALSE(m.exists('C', "TORVA/TORVA.IV$"));
    }
  }
}

// ---------------------------------------------------------------------------------------
// A child program that crashes or runs away.

TEST(ChildProgram, ACrashingChildIsAnAbnormalEndAndTheScriptGoesOn) {
  FaultMachine m;
  m.write('A', "CRASH.EXE", "#!/bin/sh\nkill -SEGV $$\n");
  fs::permissions(m.drive('A') / "CRASH.EXE", fs::perms::owner_all);
  const RunResult result = m.run_script(std::string(kHead) + std::string(kNoRecord) +
                                        report("call", "call(\"CRASH\")") + "print(\"after\\n\");\n");
  EXPECT_EQ(result.status, 0) << result.stdout_text << result.stderr_text;
  EXPECT_TRUE(has(result.stdout_text, "after")) << result.stdout_text;
  EXPECT_FALSE(has(result.stdout_text, "call 0 ")) << "a crash reported as success: " << result.stdout_text;
  EXPECT_FALSE(has(result.stdout_text, "call -1 ")) << "the child did not start: " << result.stdout_text;
}

// torva on a pseudo-terminal; Ctrl-C typed there while a runaway child runs.
TEST(ChildProgram, CtrlCReachesARunawayChildAndTorvaTakesTheMachineBack) {
  FaultMachine m;
  const fs::path started = m.dir() / "started";
  m.write('A', "RUNAWAY.EXE", "#!/bin/sh\ntouch '" + started.string() + "'\nwhile :; do sleep 1; done\n");
  fs::permissions(m.drive('A') / "RUNAWAY.EXE", fs::perms::owner_all);
  m.write('A', "INST.SUP",
          std::string(kHead) + std::string(kNoRecord) + report("call", "call(\"RUNAWAY\")") +
              "print(\"back\\n\");\ngetkey();\n");

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave_name = ::ptsname(master);
  const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios before{};
  ::tcgetattr(slave, &before);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    const int tty = ::open(slave_name.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
    for (int fd = 0; fd < 3; ++fd) ::dup2(tty, fd);
    if (::chdir(m.drive('A').c_str()) != 0) ::_exit(126);
    ::setenv("TORVA_MACHINE", m.profile().c_str(), 1);
    ::setenv("TORVA_CONSOLE_LOG", (m.dir() / "console.log").c_str(), 1);
    ::setenv("TORVA_CLOCK", "instant", 1);
    ::unsetenv("TORVA_KEYS");
    ::execl(TORVA_BINARY, TORVA_BINARY, "inst", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string output;
  auto pump = [&](int timeout_ms) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) > 0 && (ready.revents & POLLIN)) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    }
  };
  for (int i = 0; i < 400 && !fs::exists(started); ++i) pump(25);
  ASSERT_TRUE(fs::exists(started)) << output;
  // The child runs with the terminal in its normal modes: Ctrl-C is the terminal's SIGINT.
  termios during{};
  ::tcgetattr(slave, &during);
  EXPECT_TRUE(during.c_lflag & ISIG);
  ASSERT_EQ(::write(master, "\x03", 1), 1);
  for (int i = 0; i < 400 && !has(utf8(read_file(m.dir() / "console.log")), "back"); ++i) pump(25);
  const std::string console = utf8(read_file(m.dir() / "console.log"));
  EXPECT_TRUE(has(console, "back")) << console;
  EXPECT_FALSE(has(console, "call 0 ")) << console;
  termios after_child{};
  ::tcgetattr(slave, &after_child);
  EXPECT_FALSE(after_child.c_lflag & ICANON) << "torva did not take the terminal back";
  ASSERT_EQ(::write(master, "x", 1), 1);  // the key getkey waits for
  int status = 0;
  for (int i = 0; i < 400 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) pump(25);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  termios at_end{};
  ::tcgetattr(slave, &at_end);
  EXPECT_EQ(at_end.c_lflag, before.c_lflag);
  EXPECT_EQ(at_end.c_iflag, before.c_iflag);
  EXPECT_EQ(at_end.c_oflag, before.c_oflag);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(slave);
  ::close(master);
}

}  // namespace
