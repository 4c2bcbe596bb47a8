#include "builtins/system_builtins.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "builtins/handlers.hpp"
#include "builtins/library.hpp"
#include "frame/runtime.hpp"
#include "platform/dos_file.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"

namespace builtins {
namespace {

using platform::DosError;

constexpr std::uint8_t kInvalidDriveAl = 0xFF;    // DOS 1Ch's AL for a drive it does not know
constexpr std::uint8_t kDiskBiosReadData = 0x06;  // AH of the drivers' read command
constexpr std::uint8_t kCriticalUnknownUnit = 0x01;
constexpr std::uint8_t kCriticalCodeMask = 0xFF;
constexpr std::uint16_t kDeviceByteMask = 0x00FF;
constexpr int kFloppyUnitsMax = 3;
constexpr int kFixedUnitsMax = 7;
constexpr std::uint16_t kAllParagraphs = 0xFFFF;
constexpr std::string_view kIoSys = ":\\io.sys";
constexpr std::string_view kMsdosSys = ":\\msdos.sys";
constexpr std::string_view kAllEntries = ":\\*.*";

// AX of a disk BIOS call in progress, as a hook on its vector sees it.
struct DiskBiosRegisters {
  std::uint16_t ax = 0;
};

// Whether the block driver of drive (0 = A:) reads its disk through the disk BIOS: every
// drive with a device address does, except a RAM drive, whose driver keeps the disk in
// memory.
bool served_by_disk_bios(platform::Machine& machine, int drive) {
  if (machine.bios().drive_map().device_address[static_cast<std::size_t>(drive)] == 0) return false;
  const auto config = machine.profile().drives.find(static_cast<char>('A' + drive));
  return config != machine.profile().drives.end() && config->second.kind != platform::DriveKind::ram;
}

// DOS function 1Ch (allocation information) of drive (0 = current) as this machine answers
// it: the drive's driver reads the disk, through the disk BIOS with the drive's device address
// in AL where it uses the disk BIOS. Returns AL: sectors per cluster, or 0FFh for a drive DOS
// does not know. A disk that cannot be read raises the critical error on the way.
std::uint8_t allocation_information(platform::Machine& machine, int drive, DiskBiosRegisters& registers) {
  auto& files = machine.files();
  const int index = drive == kCurrentDriveNumber ? files.current_drive() : drive - 1;
  if (!files.drive_exists(index)) return kInvalidDriveAl;
  if (served_by_disk_bios(machine, index)) {
    registers.ax = static_cast<std::uint16_t>(
        kDiskBiosReadData << 8 | machine.bios().drive_map().device_address[static_cast<std::size_t>(index)]);
    machine.vectors().raise(kDiskBiosVector);
  }
  const auto space = files.disk_free(index + 1);
  if (space.error == DosError::invalid_drive) return kInvalidDriveAl;
  return space.ok() ? static_cast<std::uint8_t>(space.value.sectors_per_cluster) : 0;
}

// The two hooks of the probe; the destructor puts back what was there, also when the run
// ends inside the probe.
class ProbeHooks {
 public:
  ProbeHooks(platform::Vectors& vectors, DiskBiosRegisters& registers) : vectors_(vectors) {
    previous_critical_ =
        vectors_.set_critical(platform::make_handler([this](const platform::CriticalError& error) {
          // Returns straight to the interrupted call's caller instead of asking the user.
          if ((error.errcode & kCriticalCodeMask) == kCriticalUnknownUnit) unknown_unit_ = true;
          return platform::CriticalAction::fail;
        }));
    previous_disk_bios_ = vectors_.get(kDiskBiosVector);
    vectors_.set(kDiskBiosVector, platform::make_handler([this, &registers] {
                   recorded_ = registers.ax;
                   if (previous_disk_bios_) (*previous_disk_bios_)();
                 }));
  }
  ~ProbeHooks() {
    vectors_.set(kDiskBiosVector, previous_disk_bios_);
    vectors_.set_critical(previous_critical_);
  }
  ProbeHooks(const ProbeHooks&) = delete;
  ProbeHooks& operator=(const ProbeHooks&) = delete;

  std::int32_t recorded() const { return recorded_; }
  bool unknown_unit() const { return unknown_unit_; }

 private:
  platform::Vectors& vectors_;
  platform::CriticalHandler previous_critical_;
  platform::InterruptHandler previous_disk_bios_;
  std::int32_t recorded_ = kProbeNoDiskBios;
  bool unknown_unit_ = false;
};

// drive := the current drive for 0; true when it is then a drive number.
bool resolve_current(platform::Machine& machine, int& drive) {
  if (drive == kCurrentDriveNumber) drive = machine.files().current_drive() + 1;
  return drive >= 1 && drive <= kLastDriveNumber;
}

bool in_drive_range(int drive) { return drive >= kCurrentDriveNumber && drive <= kLastDriveNumber; }

char letter_of(platform::Machine& machine, int drive) {
  if (drive == kCurrentDriveNumber) drive = machine.files().current_drive() + 1;
  return static_cast<char>('A' + drive - 1);
}

std::optional<SystemFileStamp> stamp_of(platform::DosFiles& files, const std::string& path) {
  const auto file = platform::DosFile::open(files, path, platform::OpenAccess::read);
  if (!file.ok()) return std::nullopt;
  const auto size = files.seek(file.value.handle(), 0, platform::SeekOrigin::end);
  const auto stamp = files.get_file_time(file.value.handle());
  if (!size.ok() || !stamp.ok()) return std::nullopt;
  return SystemFileStamp{size.value, stamp.value.date, stamp.value.time};
}

// The free-space answer of a probed drive, for disksize, diskfree and clstsize; nullopt after
// a failure has been reported.
std::optional<platform::DiskFree> free_space(Call& call) {
  const int drive = short_arg(call, 0);
  if (!in_drive_range(drive)) {
    fail_arg(call);
    return std::nullopt;
  }
  platform::Machine& machine = call.runtime().machine();
  if (drive_probe(machine, drive) == kProbeNoDrive) {
    fail_op(call);
    return std::nullopt;
  }
  const auto space = machine.files().disk_free(drive);
  if (!space.ok()) {
    fail_op(call);
    return std::nullopt;
  }
  return space.value;
}

}  // namespace

std::int32_t drive_probe(platform::Machine& machine, int drive) {
  machine.files().disk_reset();
  DiskBiosRegisters registers;
  ProbeHooks hooks(machine.vectors(), registers);
  const std::uint8_t al = allocation_information(machine, drive, registers);
  if (al == kInvalidDriveAl || hooks.unknown_unit()) return kProbeNoDrive;
  return hooks.recorded();
}

DriveClass drive_class_of(std::int32_t device_code) {
  if (device_code == kProbeNoDiskBios) return DriveClass::other;
  const auto device = static_cast<std::uint16_t>(device_code) & kDeviceByteMask;
  const int device_class = device >> 4;
  const int unit = device & 0x0F;
  if (device_class % 2 == 1 && unit <= kFloppyUnitsMax) return DriveClass::floppy;
  if (device_class % 2 == 0 && unit <= kFixedUnitsMax) return DriveClass::fixed;
  return DriveClass::other;
}

std::int32_t match_edition(std::span<const DosEdition> editions, const SystemFileStamp& io_sys,
                           const SystemFileStamp& msdos_sys) {
  for (const DosEdition& edition : editions)
    if (edition.io_sys == io_sys && edition.msdos_sys == msdos_sys) return edition.version_code;
  return kUnknownEdition;
}

void handle_version(Call& call) {
  int drive = short_arg(call, 0);
  platform::Machine& machine = call.runtime().machine();
  if (!resolve_current(machine, drive)) return fail_arg(call);
  if (drive_probe(machine, drive) == kProbeNoDrive) return fail_op(call);
  const std::string letter(1, letter_of(machine, drive));
  const auto io_sys = stamp_of(machine.files(), letter + std::string(kIoSys));
  if (!io_sys) return fail_op(call);
  const auto msdos_sys = stamp_of(machine.files(), letter + std::string(kMsdosSys));
  if (!msdos_sys) return fail_op(call);
  call.set_result(match_edition(machine.profile().dos_editions, *io_sys, *msdos_sys));
}

void handle_osver(Call& call) { call.set_result(call.runtime().machine().dos_version()); }

void handle_volumeid(Call& call) {
  call.set_result(std::string_view());
  const int drive = short_arg(call, 0);
  if (!in_drive_range(drive)) return fail_arg(call);
  platform::Machine& machine = call.runtime().machine();
  if (drive_probe(machine, drive) == kProbeNoDrive) return fail_op(call);
  platform::FindState found;
  const std::string pattern = std::string(1, letter_of(machine, drive)) + std::string(kAllEntries);
  const DosError error = machine.files().find_first(pattern, platform::dos_attribute::volume_label, found);
  if (error == DosError::no_more_files || error == DosError::file_not_found) return;  // no label
  // A disk that could not be read has no answer; it is not a disk without a label.
  if (error != DosError::none) return fail_op(call);
  std::string label;
  for (char c : found.name)
    if (c != '.') label.push_back(c);
  call.set_result(label);
}

void handle_maxdrive(Call& call) {
  platform::DosFiles& files = call.runtime().machine().files();
  const int saved = files.current_drive();
  int highest = 0;
  for (int drive = kLastDriveNumber; drive >= 1; --drive) {
    files.select_drive(drive - 1);
    if (files.current_drive() == drive - 1) {
      highest = drive;
      break;
    }
  }
  files.select_drive(saved);
  call.set_result(highest);
}

void handle_disksize(Call& call) {
  if (const auto space = free_space(call)) call.set_result(space->total_clusters);
}

void handle_diskfree(Call& call) {
  if (const auto space = free_space(call)) call.set_result(space->free_clusters);
}

void handle_clstsize(Call& call) {
  if (const auto space = free_space(call))
    call.set_result(
        static_cast<std::int32_t>(std::uint32_t{space->sectors_per_cluster} * space->bytes_per_sector));
}

void handle_drvname(Call& call) {
  call.set_result(std::string_view());
  int drive = short_arg(call, 0);
  if (!resolve_current(call.runtime().machine(), drive)) return fail_arg(call);
  call.set_result(std::string(1, static_cast<char>('A' + drive - 1)));
}

void handle_cpuname(Call& call) {
  // The class the processor tests of the machine would find: what the profile says it is.
  switch (call.runtime().machine().profile().cpu) {
    case platform::CpuClass::i8086:
      return call.set_result(kCpu8086);
    case platform::CpuClass::v30:
      return call.set_result(kCpuV30);
    case platform::CpuClass::i80286:
      return call.set_result(kCpu80286);
    case platform::CpuClass::i80386:
      return call.set_result(kCpu80386Real);
    case platform::CpuClass::i80386_protected:
      return call.set_result(kCpu80386Protected);
  }
}

void handle_isdrive(Call& call) {
  const int drive = short_arg(call, 0);
  if (!in_drive_range(drive)) return fail_arg(call);
  const std::int32_t code = drive_probe(call.runtime().machine(), drive);
  if (code == kProbeNoDrive) return fail_op(call);
  call.set_result(static_cast<std::int32_t>(drive_class_of(code)));
}

void handle_tardrv(Call& call) {
  // The program keeps the target drive as DOS numbers the current drive (0 = A:).
  call.set_result(call.library().target_drive() + 1);
}

void handle_start(Call& call) { call.set_result(call.runtime().work().program_path.view()); }

void handle_maxmem(Call& call) {
  platform::MemoryArena& memory = call.runtime().machine().memory();
  const auto allocation = memory.allocate(kAllParagraphs);
  std::uint32_t paragraphs = allocation.largest_free;
  if (allocation.segment) {
    // All of it was free: give it back at once, it was only asked to be measured.
    memory.free(*allocation.segment);
    paragraphs = kAllParagraphs;
  }
  call.set_result(static_cast<std::int32_t>(paragraphs * platform::kParagraphBytes));
}

void handle_heapmin(Call&) {
  // The far heap is host memory, not DOS memory blocks: there is nothing to give back to DOS
  // or to a child program, so the call only answers 0.
}

void handle_heapchk(Call& call) {
  // The heap is the host's allocator, which keeps its own books in order or stops the
  // process: a heap that is still running is a consistent one.
  call.set_result(kHeapConsistent);
}

}  // namespace builtins
