// The real torva killed with SIGKILL at random moments while it writes files inside an .hdi:
// an installation, and an editing-buffer close. Each time, once the image is opened again (which
// applies a complete journal or drops an incomplete one), it is byte for byte the image before
// the run, or holds exactly what the whole run writes, and fsck.fat finds it clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/image_journal.hpp"
#include "support/image_tools.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::image_state;
using test_support::read_file;
using test_support::TempDir;

constexpr int kKills = 20;
// The kills come within the first tenth of a whole run's time (its start-up) every other time,
// anywhere up to a little past its end the rest, so that a slow build is killed as fast a one is.
constexpr double kStartUpShare = 0.1;
constexpr double kRunShare = 1.2;
constexpr double kPastTheEndShare = 3;

// torva on the machine of dir, its output dropped, not waited for.
pid_t start(const fs::path& dir, const std::string& keys, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::setenv("TORVA_MACHINE", (dir / "machine.toml").c_str(), 1);
    ::setenv("TORVA_KEYS", keys.c_str(), 1);
    ::setenv("TORVA_CLOCK", "instant", 1);
    std::vector<std::string> arguments = args;
    std::vector<char*> argv = {const_cast<char*>(TORVA_BINARY)};
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(TORVA_BINARY, argv.data());
    ::_exit(127);
  }
  return pid;
}

// The state without the dates of the files a run writes now (they carry the clock's time).
std::map<std::string, std::string> undated(std::map<std::string, std::string> state,
                                           const std::vector<std::string>& written_now) {
  for (const auto& name : written_now) {
    auto found = state.find(name);
    if (found == state.end()) continue;
    // "ATTR DATE TIME BYTES": the date and time go.
    const std::size_t date = found->second.find(' ') + 1;
    const std::size_t bytes = found->second.find(' ', found->second.find(' ', date) + 1) + 1;
    found->second.erase(date, bytes - date);
  }
  return state;
}

struct KillCase {
  const char* name;
  std::string script;                    // A:\INST.SUP
  std::vector<std::string> written_now;  // entries of C: the run writes with the clock's date
  std::string changed;                   // an entry of C: that only a whole run changes
  unsigned seed;
  // A script whose whole run leaves what the run leaves at the commit point it passes on its
  // way (the epilogue's drive probe resets the disks, which commits); empty when it passes none.
  std::string up_to_commit_point = {};
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledOnAnImage : public testing::TestWithParam<KillCase> {
 protected:
  void SetUp() override {
    fs::copy(fs::path(EXAMPLES_DIR) / "disk", dir_ / "a", fs::copy_options::recursive);
    dir_.write("c/CONFIG.SYS", "BUFFERS=10\r\n");
    test_support::make_image(dir_ / "fresh.hdi", "10M", {dir_ / "c/CONFIG.SYS"});
    dir_.write("machine.toml",
               "current_drive = \"A\"\n[drive.A]\nkind = \"floppy\"\nimage = \"a.hdm\"\nread_only = true\n"
               "[drive.C]\nkind = \"fixed\"\nimage = \"c.hdi\"\n");
  }
  // A: the sample's files with the script as INST.SUP; C: a fresh copy of the hard disk.
  void prepare(const std::string& script) {
    dir_.write("a/INST.SUP", script);
    fs::remove(dir_ / "a.hdm");
    test_support::make_image(dir_ / "a.hdm", "2hd", {dir_ / "a/NOTEBOOK", dir_ / "a/INST.SUP"});
    fs::remove(image());
    fs::copy_file(dir_ / "fresh.hdi", image());
  }
  // What C: holds after a whole run of the script; run_us_ becomes the time it took.
  std::map<std::string, std::string> whole_run(const std::string& script) {
    prepare(script);
    int status = 0;
    const auto started = std::chrono::steady_clock::now();
    ::waitpid(start(dir_.path(), "", {"inst"}), &status, 0);
    run_us_ =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return undated(image_state(image()), GetParam().written_now);
  }
  fs::path image() const { return dir_ / "c.hdi"; }

  TempDir dir_;
  std::int64_t run_us_ = 0;
};

TEST_P(KilledOnAnImage, LeavesTheImageAsAtACommitPoint) {
  const KillCase& c = GetParam();
  const std::string before = read_file(dir_ / "fresh.hdi");
  std::optional<std::map<std::string, std::string>> on_the_way;
  if (!c.up_to_commit_point.empty()) on_the_way = whole_run(c.up_to_commit_point);
  const auto after = whole_run(c.script);
  ASSERT_TRUE(after.contains(c.changed));
  ASSERT_NE(after, undated(image_state(dir_ / "fresh.hdi"), c.written_now));

  std::mt19937 random(c.seed);
  int befores = 0, on_the_ways = 0, afters = 0;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    prepare(c.script);
    const pid_t pid = start(dir_.path(), "", {"inst"});
    // The first kill comes at once and the second long after the end, so that both ends are
    // met whatever the machine's speed; the rest are drawn.
    double share = i % 2 == 0 ? kStartUpShare : kRunShare;
    if (i < 2) share = i == 0 ? 0 : kPastTheEndShare;
    const double drawn = i < 2 ? share : std::uniform_real_distribution<double>(0, share)(random);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(drawn * run_us_)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The next open applies or drops what the run left beside the image.
    const auto state = undated(image_state(image()), c.written_now);
    EXPECT_FALSE(fs::exists(platform::journal_path_for(image())));
    if (read_file(image()) == before) {
      ++befores;
    } else if (on_the_way && state == *on_the_way) {
      ++on_the_ways;
    } else {
      std::string differing;
      for (const auto& [name, entry] : after)
        if (!state.contains(name) || state.at(name) != entry) differing += " " + name;
      for (const auto& [name, entry] : state)
        if (!after.contains(name)) differing += " +" + name;
      EXPECT_EQ(differing, "") << "entries that differ from the whole run's";
      ++afters;
    }
    EXPECT_EQ(test_support::fsck_problems(image()).value_or(""), "");
  }
  // How the kills fell, for the report.
  RecordProperty("before", befores);
  RecordProperty("on_the_way", on_the_ways);
  RecordProperty("after", afters);
  EXPECT_GT(befores, 0);
  EXPECT_GT(afters, 0);
}

const std::string kHead =
    ".title = \"Kill\"\n.sname = \"KILL\"\n.maker = \"M\"\n.usedir = \"\\\\NOTEBOOK\"\n";
// The sample's own steps: a directory, the copies, CONFIG.SYS; the epilogue then records the
// installation in C:\TORVA.
const std::string kInstallation =
    "mkdir(\"C:\\\\NOTEBOOK\");\ncopy(\"A:\\\\NOTEBOOK\\\\*.*\", \"C:\\\\NOTEBOOK\");\n"
    "if (!open(\"C:\\\\CONFIG.SYS\")) {\n  seek(0);\n  addline(\"FILES=20\");\n  close();\n}\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, KilledOnAnImage,
    testing::Values(
        KillCase{"Installation",
                 kHead + ".mount = \"APL\"\n.torva = 3;\n" + kInstallation,
                 {"CONFIG.SYS", "TORVA\\TORVA.IV"},
                 "NOTEBOOK\\NOTEBOOK.DAT",
                 20260611,
                 kHead + ".mount = \"NULL\"\n" + kInstallation},
        // One close of a buffer grown to some 20 KB: the old file is replaced in one step.
        KillCase{"EditingBufferClose",
                 kHead + ".mount = \"NULL\"\nopen(\"C:\\\\CONFIG.SYS\");\n%i = 0;\nwhile (%i < 500) {\n"
                         "  addline(\"DEVICE=C:\\\\SOME\\\\LONG\\\\DRIVER.SYS /X\");\n  %i = %i + 1;\n"
                         "}\nclose();\n",
                 {"CONFIG.SYS"},
                 "CONFIG.SYS",
                 7}),
    [](const testing::TestParamInfo<KillCase>& row) { return std::string(row.param.name); });

}  // namespace
