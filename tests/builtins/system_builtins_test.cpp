// The system, drive and disk queries, called as the machine calls them, on test machines
// with drives of every kind.
#include "builtins/system_builtins.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "builtins/handler_call.hpp"
#include "builtins/handlers.hpp"
#include "frame/runtime.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "support/test_machine.hpp"
#include "vm/names.hpp"

namespace builtins {
namespace {

using test_support::TestMachine;
using test_support::TestMachineOptions;

// D: a RAM drive, E: a SCSI disk, F: a 640 KB floppy on a unit the floppy test does not
// count as a floppy, G: a 640 KB floppy, H: a disk that reports a fixed free space. All of
// them share a/ with A:.
const std::string kMoreDrives =
    "[drive.D]\nkind = \"ram\"\npath = \"a\"\n"
    "[drive.E]\nkind = \"scsi\"\npath = \"a\"\n"
    "[drive.F]\nkind = \"floppy-640k\"\nunit = 4\npath = \"a\"\n"
    "[drive.G]\nkind = \"floppy-640k\"\npath = \"a\"\n"
    "[drive.H]\nkind = \"fixed\"\npath = \"a\"\nfree_kb = 100\nlabel = \"ABCDEFGHIJK\"\n";

using builtins_test::Answer;
using builtins_test::expect_failure;

class SystemRun {
 public:
  explicit SystemRun(std::string profile = kMoreDrives)
      : machine_(TestMachineOptions{.profile_toml = std::move(profile)}),
        runtime_(machine_.machine()),
        cells_(runtime_, 1, 0) {
    runtime_.set_up("A:\\TORVA.EXE");
    library_.emplace(runtime_);
    machine_.take_console();
  }

  Answer call(Handler handler, std::initializer_list<std::int32_t> arguments = {}) {
    return builtins_test::call_handler(runtime_, *library_, cells_, handler,
                                       {arguments.begin(), arguments.end()});
  }
  std::int32_t number(Handler handler, std::initializer_list<std::int32_t> arguments = {}) {
    const Answer a = call(handler, arguments);
    EXPECT_FALSE(a.is_text);
    EXPECT_EQ(a.status, kStatusOk);
    return a.number;
  }

  platform::Machine& machine() { return machine_.machine(); }
  frame::Runtime& runtime() { return runtime_; }
  builtins::Library& library() { return *library_; }
  TestMachine& test_machine() { return machine_; }

 private:
  TestMachine machine_;
  frame::Runtime runtime_;
  vm::Cells cells_;
  std::optional<builtins::Library> library_;  // made once the runtime is set up
};

TEST(DriveProbe, RecordsTheDeviceAddressTheDriverHandsTheDiskBios) {
  SystemRun run;
  struct Row {
    int drive;
    std::int32_t code;
  };
  const Row rows[] = {
      {1, 0x0690},            // 06h read data, 1 MB floppy unit 0
      {0, 0x0690},            // the current drive, A:
      {3, 0x0680},            // fixed disk unit 0
      {4, kProbeNoDiskBios},  // the RAM drive's driver has no disk to read
      {5, 0x06A0},           {6, 0x0674}, {26, kProbeNoDrive},
  };
  for (const Row& row : rows) EXPECT_EQ(drive_probe(run.machine(), row.drive), row.code) << row.drive;
}

TEST(DriveProbe, ChainsTheDiskBiosAndPutsBothVectorsBack) {
  SystemRun run;
  platform::Vectors& vectors = run.machine().vectors();
  int bios_calls = 0;
  const auto bios = platform::make_handler([&] { ++bios_calls; });
  vectors.set(kDiskBiosVector, bios);
  const platform::CriticalHandler prompt = vectors.critical();
  ASSERT_TRUE(prompt);

  EXPECT_EQ(drive_probe(run.machine(), 3), 0x0680);
  EXPECT_EQ(bios_calls, 1);
  EXPECT_EQ(vectors.get(kDiskBiosVector), bios);
  EXPECT_EQ(vectors.critical(), prompt);

  EXPECT_EQ(drive_probe(run.machine(), 4), kProbeNoDiskBios);
  EXPECT_EQ(bios_calls, 1);
}

TEST(SystemBuiltins, IsdriveClassifiesEveryKind) {
  SystemRun run;
  struct Row {
    std::int32_t drive;
    std::int32_t result;
    int status;
  };
  const Row rows[] = {
      {1, 1, kStatusOk},
      {0, 1, kStatusOk},
      {3, 2, kStatusOk},
      {4, 3, kStatusOk},
      {5, 2, kStatusOk},
      {6, 3, kStatusOk},
      {7, 1, kStatusOk},
      {8, 2, kStatusOk},
      {26, -1, kStatusOperationFailed},
      {2, -1, kStatusOperationFailed},
      {27, -1, kStatusBadArgument},
      {-1, -1, kStatusBadArgument},
  };
  for (const Row& row : rows) {
    const Answer a = run.call(handle_isdrive, {row.drive});
    EXPECT_EQ(a.number, row.result) << row.drive;
    EXPECT_EQ(a.status, row.status) << row.drive;
  }
  struct Code {
    std::int32_t code;
    DriveClass kind;
  };
  const Code codes[] = {{0x0693, DriveClass::floppy},         {0x0694, DriveClass::other},
                        {0x0687, DriveClass::fixed},          {0x0688, DriveClass::other},
                        {0x0010, DriveClass::floppy},         {0x0000, DriveClass::fixed},
                        {kProbeNoDiskBios, DriveClass::other}};
  for (const Code& c : codes) EXPECT_EQ(drive_class_of(c.code), c.kind) << c.code;
}

TEST(SystemBuiltins, AnEmptyFloppyDriveAnswersWithoutAPrompt) {
  // No keys: a disk-error prompt would wait for one and end the run.
  SystemRun run;
  ASSERT_TRUE(run.machine().files().eject_medium('A'));
  const Answer a = run.call(handle_isdrive, {1});
  EXPECT_EQ(a.number, 1);
  EXPECT_EQ(a.status, kStatusOk);
  EXPECT_EQ(run.test_machine().take_console(), "");
}

TEST(SystemBuiltins, DiskSizeFreeAndClusterSize) {
  SystemRun run;
  const std::int32_t total = run.number(handle_disksize, {8});
  const std::int32_t free = run.number(handle_diskfree, {8});
  const std::int32_t cluster = run.number(handle_clstsize, {8});
  EXPECT_EQ(free * cluster, 100 * 1024);
  EXPECT_GE(total, free);
  run.machine().files().select_drive(7);
  EXPECT_EQ(run.number(handle_diskfree, {0}), free);

  for (Handler handler : {handle_disksize, handle_diskfree, handle_clstsize}) {
    expect_failure(run.call(handler, {26}), kStatusOperationFailed);
    expect_failure(run.call(handler, {27}), kStatusBadArgument);
    expect_failure(run.call(handler, {-3}), kStatusBadArgument);
  }
  // A floppy drive without a disk is there, but its disk cannot be measured.
  run.machine().vectors().set_critical(nullptr);
  ASSERT_TRUE(run.machine().files().eject_medium('A'));
  expect_failure(run.call(handle_diskfree, {1}), kStatusOperationFailed);
}

TEST(SystemBuiltins, VolumeLabels) {
  SystemRun run(
      "[drive.D]\nkind = \"fixed\"\npath = \"a\"\nlabel = \"INSTALL1\"\n"
      "[drive.E]\nkind = \"fixed\"\npath = \"a\"\nlabel = \"ABCDEFGHIJK\"\n");
  struct Row {
    std::int32_t drive;
    const char* label;
    int status;
  };
  const Row rows[] = {{4, "INSTALL1", kStatusOk},
                      {5, "ABCDEFGHIJK", kStatusOk},
                      {3, "", kStatusOk},
                      {26, "", kStatusOperationFailed},
                      {27, "", kStatusBadArgument}};
  for (const Row& row : rows) {
    const Answer a = run.call(handle_volumeid, {row.drive});
    EXPECT_TRUE(a.is_text) << row.drive;
    EXPECT_EQ(a.text, row.label) << row.drive;
    EXPECT_EQ(a.status, row.status) << row.drive;
  }
  run.machine().files().select_drive(4);
  EXPECT_EQ(run.call(handle_volumeid, {0}).text, "ABCDEFGHIJK");
}

TEST(SystemBuiltins, DriveLettersAndTheHighestDrive) {
  SystemRun run;
  struct Row {
    std::int32_t drive;
    const char* letter;
    int status;
  };
  const Row rows[] = {{3, "C", kStatusOk},  {0, "A", kStatusOk},          {1, "A", kStatusOk},
                      {26, "Z", kStatusOk}, {27, "", kStatusBadArgument}, {-1, "", kStatusBadArgument}};
  for (const Row& row : rows) {
    const Answer a = run.call(handle_drvname, {row.drive});
    EXPECT_TRUE(a.is_text);
    EXPECT_EQ(a.text, row.letter) << row.drive;
    EXPECT_EQ(a.status, row.status) << row.drive;
  }

  run.machine().files().select_drive(2);
  EXPECT_EQ(run.number(handle_maxdrive), 8);
  EXPECT_EQ(run.machine().files().current_drive(), 2);
  EXPECT_EQ(run.call(handle_drvname, {0}).text, "C");
}

TEST(SystemBuiltins, VersionOfTheDosOnADrive) {
  SystemRun run;
  expect_failure(run.call(handle_version, {3}), kStatusOperationFailed);  // no system files
  run.test_machine().dir().write("c/IO.SYS", "io");
  expect_failure(run.call(handle_version, {3}), kStatusOperationFailed);  // MSDOS.SYS missing
  run.test_machine().dir().write("c/MSDOS.SYS", "msdos");
  EXPECT_EQ(run.number(handle_version, {3}), kUnknownEdition);
  run.machine().files().select_drive(2);
  EXPECT_EQ(run.number(handle_version, {0}), kUnknownEdition);
  expect_failure(run.call(handle_version, {26}), kStatusOperationFailed);
  expect_failure(run.call(handle_version, {27}), kStatusBadArgument);

  const SystemFileStamp io{40000, 0x1A21, 0x6000};
  const SystemFileStamp msdos{30000, 0x1A21, 0x6000};
  const DosEdition editions[] = {
      {310, io, {30000, 0x1A21, 0x6001}},  // one word off
      {330, io, msdos},
      {500, io, msdos},
  };
  EXPECT_EQ(match_edition(editions, io, msdos), 330);
  EXPECT_EQ(match_edition(editions, msdos, io), kUnknownEdition);
}

// Creates a system file of size bytes with that directory date and time.
void put_system_file(platform::DosFiles& files, const std::string& path, const SystemFileStamp& stamp) {
  const auto handle = files.create(path, 0);
  ASSERT_TRUE(handle.ok()) << path;
  const std::vector<std::uint8_t> bytes(stamp.size_bytes, 'x');
  ASSERT_EQ(files.write(handle.value, bytes).value, stamp.size_bytes);
  ASSERT_EQ(files.set_file_time(handle.value, stamp.date, stamp.time), platform::DosError::none);
  ASSERT_EQ(files.close(handle.value), platform::DosError::none);
}

// The profile's rows, in both of their spellings (TOML dates and times, directory words):
// the first row whose six values all match a drive's system files gives the answer.
TEST(SystemBuiltins, VersionTakesTheEditionTableFromTheProfile) {
  const std::string editions = R"(
[[dos_edition]]
version = 310
io_sys_size = 40000
io_sys_date = 1991-03-15
io_sys_time = 12:00:00
msdos_sys_size = 30000
msdos_sys_date = 1991-03-15
msdos_sys_time = 12:00:02
[[dos_edition]]
version = 330
io_sys_size = 40000
io_sys_date = 0x166F
io_sys_time = 0x6000
msdos_sys_size = 30000
msdos_sys_date = 0x166F
msdos_sys_time = 0x6000
[[dos_edition]]
version = 500
io_sys_size = 40000
io_sys_date = 1991-03-15
io_sys_time = 12:00:00
msdos_sys_size = 30000
msdos_sys_date = 1991-03-15
msdos_sys_time = 12:00:00
)";
  SystemRun run(kMoreDrives + editions);
  ASSERT_EQ(run.machine().profile().dos_editions.size(), 3u);
  const std::uint16_t day = platform::dos_stamp::date_word(1991, 3, 15);
  const std::uint16_t noon = platform::dos_stamp::time_word(12, 0, 0);
  EXPECT_EQ(day, 0x166F);
  EXPECT_EQ(noon, 0x6000);
  const SystemFileStamp io{40000, day, noon};
  const SystemFileStamp msdos{30000, day, noon};
  struct Row {
    const char* name;
    SystemFileStamp io_sys;
    SystemFileStamp msdos_sys;
    std::int32_t version;
  };
  const Row rows[] = {
      {"FirstOfTwoMatchingRows", io, msdos, 330},
      {"TimeTwoSecondsLater", io, {30000, day, static_cast<std::uint16_t>(noon + 1)}, 310},
      {"TimeFourSecondsLater", io, {30000, day, static_cast<std::uint16_t>(noon + 2)}, kUnknownEdition},
      {"SizeOneByteMore", {40001, day, noon}, msdos, kUnknownEdition},
      {"DateOneDayLater", {40000, static_cast<std::uint16_t>(day + 1), noon}, msdos, kUnknownEdition},
      {"FilesSwapped", msdos, io, kUnknownEdition},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    put_system_file(run.machine().files(), "C:\\IO.SYS", row.io_sys);
    put_system_file(run.machine().files(), "C:\\MSDOS.SYS", row.msdos_sys);
    EXPECT_EQ(run.number(handle_version, {3}), row.version);
  }
}

TEST(SystemBuiltins, RunningDosAndProcessor) {
  struct Row {
    const char* cpu;
    std::int32_t result;
  };
  const Row rows[] = {{"8086", kCpu8086},
                      {"V30", kCpuV30},
                      {"80286", kCpu80286},
                      {"80386", kCpu80386Real},
                      {"80386-protected", kCpu80386Protected}};
  for (const Row& row : rows) {
    SystemRun run("dos_version = 330\ncpu = \"" + std::string(row.cpu) + "\"\n");
    EXPECT_EQ(run.number(handle_cpuname), row.result) << row.cpu;
    EXPECT_EQ(run.number(handle_osver), 330);
  }
}

TEST(SystemBuiltins, TargetDriveAndTheInstallersOwnPath) {
  SystemRun run;
  EXPECT_EQ(run.number(handle_tardrv), 1);  // A:, current at start
  run.library().set_target_drive(2);        // a copy went to C:
  EXPECT_EQ(run.number(handle_tardrv), 3);
  const Answer start = run.call(handle_start);
  EXPECT_TRUE(start.is_text);
  EXPECT_EQ(start.text, "A:\\TORVA.EXE");
}

TEST(SystemBuiltins, MemoryAndHeap) {
  SystemRun run("memory_kb = 256\n");
  platform::MemoryArena& memory = run.machine().memory();
  const std::uint16_t largest = memory.largest_free();
  EXPECT_EQ(run.number(handle_maxmem), largest * 16);
  EXPECT_EQ(memory.largest_free(), largest);  // measured, not taken

  const Answer heapmin = run.call(handle_heapmin);
  EXPECT_EQ(heapmin.number, 0);
  EXPECT_EQ(run.number(handle_heapchk), kHeapConsistent);
}

}  // namespace
}  // namespace builtins
