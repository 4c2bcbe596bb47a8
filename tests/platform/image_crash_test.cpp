// A run that writes an .hdi through the DOS services and is killed: at any moment a kill -9
// leaves the image, once opened again, as before the run or as after it, never in between; a
// caught SIGTERM ends the run with its writes committed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "platform/profile.hpp"
#include "support/image_builders.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

using test_images::HardDisk;
using test_support::read_file;
using test_support::TempDir;

constexpr HardDisk kDisk{80, 8, 17, 512};
constexpr std::uint64_t kVolumeFirst = 136;  // cylinder 1
constexpr std::uint32_t kVolumeKb = 4096;
constexpr int kKills = 20;
constexpr int kChildStatus = 0;
constexpr int kChildFailedStatus = 99;

// Where the writes of a run go (run_writes).
constexpr std::uint32_t kFirstDataSector = 200;
constexpr std::uint32_t kRounds = 60;
constexpr std::uint32_t kSectorsPerWrite = 16;

struct SectorWrite {
  std::uint32_t first_sector;
  std::uint32_t count;
  std::vector<std::uint8_t> bytes;
};

// The writes of a run in order: whole runs of the data area, and two sectors rewritten after
// each with other bytes, as a program that edits a file in place does.
std::vector<SectorWrite> run_writes() {
  std::vector<SectorWrite> writes;
  for (std::uint32_t round = 0; round < kRounds; ++round) {
    const std::vector<std::uint8_t> run(kSectorsPerWrite * 512, static_cast<std::uint8_t>(round + 1));
    writes.push_back({kFirstDataSector + round * kSectorsPerWrite, kSectorsPerWrite, run});
    writes.push_back({kFirstDataSector, 2, std::vector<std::uint8_t>(run.begin(), run.begin() + 1024)});
  }
  return writes;
}

class ImageCrashes : public testing::Test {
 protected:
  void SetUp() override {
    const auto mkfs = test_support::find_peer("mkfs.fat");
    std::string volume;
    if (mkfs) {
      const auto raw = dir_ / "volume.img";
      const std::string command = mkfs->string() + " -C -a -F 16 -S 512 -s 1 -R 1 -f 2 -r 512 -M 0xF8 -h 0 " +
                                  "--invariant " + raw.string() + " " + std::to_string(kVolumeKb) +
                                  " >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0);
      volume = read_file(raw);
    } else {
      volume = test_images::fat_volume(512, kVolumeKb * 2, 0x42);
    }
    std::string body =
        test_images::hard_disk_body(kDisk, {test_images::partition_entry(0xA1, {0, 0, 1}, {0, 0, 79})});
    test_images::place_volume(body, kDisk, kVolumeFirst, volume);
    image_ = dir_.write("disk.hdi", test_images::hdi_header(kDisk) + body);
    before_ = read_file(image_);
    dir_.write("machine.toml",
               "current_drive = \"C\"\n[drive.C]\nkind = \"fixed\"\nimage = \"" + image_.string() + "\"\n");
  }

  // The run, in a child process: writes, then the program's end (a commit point). With a
  // done_fd, it tells that pipe that the writes are done and waits for a signal instead.
  [[noreturn]] void run_child(int done_fd) {
    // Nothing of the test may go on in the child: any exception ends it with its own status.
    try {
      write_in_child(done_fd);
    } catch (...) {
      std::_Exit(kChildFailedStatus);
    }
    std::_Exit(kChildStatus);
  }

  void write_in_child(int done_fd) {
    auto profile = parse_profile(read_file(dir_ / "machine.toml"), dir_ / "machine.toml", dir_.path());
    MachineSettings settings;
    settings.key_script = "";
    settings.clock = Bios::ClockMode::instant;
    settings.use_terminal = false;
    settings.input_fd = -1;
    settings.output_fd = -1;
    settings.host_cwd = dir_.path();
    settings.program_host_file = dir_ / "program.bin";
    settings.console_observer = [](std::string_view) {};
    Machine machine(std::move(profile), std::move(settings));
    auto& files = machine.files();
    for (const auto& write : run_writes())
      if (files.absolute_write(2, write.first_sector, write.count, write.bytes))
        std::_Exit(kChildFailedStatus);
    if (done_fd >= 0) {
      const char done = 'd';
      if (::write(done_fd, &done, 1) != 1) std::_Exit(kChildFailedStatus);
      for (;;) ::pause();
    }
    machine.finish();
  }

  pid_t start_child(int done_fd = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) run_child(done_fd);
    return pid;
  }

  // The image as the next open leaves it: a journal there is replayed or discarded.
  std::string image_after_reopen() {
    { DiskImage reopened(image_, {}); }
    EXPECT_FALSE(std::filesystem::exists(journal_path_for(image_)));
    return read_file(image_);
  }

  void expect_clean_volume(const std::string& image, const std::string& trace) {
    const auto fsck = test_support::find_peer("fsck.fat");
    if (!fsck || !test_support::find_peer("mkfs.fat")) return;
    const auto volume = dir_.write("check.img", image.substr(4096 + kVolumeFirst * 512, kVolumeKb * 1024));
    const std::string command = fsck->string() + " -n " + volume.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << trace << ": fsck.fat -n finds the volume damaged";
  }

  TempDir dir_;
  std::filesystem::path image_;
  std::string before_;
};

TEST_F(ImageCrashes, AKillAtAnyMomentLeavesTheImageBeforeOrAfterTheRun) {
  if (!test_support::find_peer("fsck.fat") || !test_support::find_peer("mkfs.fat"))
    std::cout << "[  SKIPPED ] fsck.fat -n: dosfstools is not installed; the bytes are still compared\n";
  // The image after an unkilled run, and how long the run takes.
  const auto started = std::chrono::steady_clock::now();
  const pid_t whole = start_child();
  int status = 0;
  ASSERT_EQ(::waitpid(whole, &status, 0), whole);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kChildStatus) << status;
  const auto run_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
          .count();
  const std::string after = read_file(image_);
  ASSERT_NE(after, before_);
  EXPECT_FALSE(std::filesystem::exists(journal_path_for(image_)));

  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay_us(0, run_us + run_us / 4);
  int saw_before = 0;
  int saw_after = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    dir_.write("disk.hdi", before_);
    const long delay = delay_us(random);
    const std::string trace = "seed " + std::to_string(seed) + ", kill " + std::to_string(kill) + " after " +
                              std::to_string(delay) + " us of " + std::to_string(run_us);
    const pid_t pid = start_child();
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string reopened = image_after_reopen();
    const bool is_before = reopened == before_;
    const bool is_after = reopened == after;
    EXPECT_TRUE(is_before || is_after) << trace << ": the image is neither as before the run nor as after it";
    saw_before += is_before;
    saw_after += is_after;
    expect_clean_volume(reopened, trace);
  }
  std::cout << "kills that left the image before the run: " << saw_before << ", after it: " << saw_after
            << '\n';
}

TEST_F(ImageCrashes, ASigtermCommitsTheWritesAndASigkillLeavesNone) {
  const pid_t whole = start_child();
  int status = 0;
  ASSERT_EQ(::waitpid(whole, &status, 0), whole);
  const std::string after = read_file(image_);
  for (const int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGKILL");
    dir_.write("disk.hdi", before_);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = start_child(pipe_fds[1]);
    ::close(pipe_fds[1]);
    char done = 0;
    ASSERT_EQ(::read(pipe_fds[0], &done, 1), 1);
    ::close(pipe_fds[0]);
    ::kill(pid, signal_number);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    if (signal_number == SIGTERM) {
      // Committed by the handler: the image holds the writes before any open.
      EXPECT_EQ(read_file(image_), after);
      EXPECT_FALSE(std::filesystem::exists(journal_path_for(image_)));
    } else {
      EXPECT_EQ(read_file(image_), before_);
      EXPECT_TRUE(std::filesystem::exists(journal_path_for(image_)));  // incomplete: no commit record
      EXPECT_EQ(image_after_reopen(), before_);
    }
  }
}

// A SIGTERM is a commit point whenever it comes: the image then holds the writes up to some
// one of them, each whole (a signal that comes while a write is being kept aside waits for it).
TEST_F(ImageCrashes, ASigtermAtAnyMomentCommitsTheWritesSoFarEachWhole) {
  // The image after each write of the run.
  std::vector<std::string> states{before_};
  for (const auto& write : run_writes()) {
    std::string next = states.back();
    next.replace(4096 + (kVolumeFirst + write.first_sector) * 512, write.bytes.size(),
                 std::string(write.bytes.begin(), write.bytes.end()));
    states.push_back(std::move(next));
  }
  // How long a run takes to its last write: the signals come before it.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const auto started = std::chrono::steady_clock::now();
  const pid_t timed = start_child(pipe_fds[1]);
  ::close(pipe_fds[1]);
  char done = 0;
  ASSERT_EQ(::read(pipe_fds[0], &done, 1), 1);
  const auto run_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
          .count();
  ::close(pipe_fds[0]);
  ::kill(timed, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(timed, &status, 0), timed);
  ASSERT_EQ(read_file(image_), states.back());

  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay_us(0, run_us);
  std::vector<std::ptrdiff_t> writes_held;
  for (int signal = 0; signal < kKills; ++signal) {
    dir_.write("disk.hdi", before_);
    const long delay = delay_us(random);
    const std::string trace = "seed " + std::to_string(seed) + ", SIGTERM " + std::to_string(signal) +
                              " after " + std::to_string(delay) + " us of " + std::to_string(run_us);
    const pid_t pid = start_child();
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(pid, SIGTERM);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string image = read_file(image_);
    const auto found = std::find(states.begin(), states.end(), image);
    EXPECT_NE(found, states.end()) << trace << ": the image holds part of a write";
    writes_held.push_back(found - states.begin());
    EXPECT_EQ(image_after_reopen(), image) << trace << ": a journal was left to change it";
  }
  std::cout << "writes the image held after each SIGTERM (of " << states.size() - 1 << "):";
  for (const auto held : writes_held) std::cout << ' ' << held;
  std::cout << '\n';
}

}  // namespace
}  // namespace platform
