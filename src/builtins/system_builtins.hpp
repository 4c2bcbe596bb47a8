// The system, drive and disk queries: the DOS versions, the processor class, which drives
// exist and of what kind, their size, free space and volume label, the highest drive, the
// target drive, the installer's own path, and the state of memory.
//
// Drive numbers are 1 = A: to 26 = Z:, 0 the current drive, read with short_arg. Every query
// of a drive's disk first probes the drive (drive_probe), so a drive DOS does not know fails
// with fail_op before anything else touches it.
#pragma once

#include <cstdint>
#include <span>

#include "platform/profile.hpp"

namespace platform {
class Machine;
}

namespace builtins {

class Call;

constexpr int kLastDriveNumber = 26;  // Z:
constexpr int kCurrentDriveNumber = 0;

// What drive_probe returns besides a disk-BIOS device code (high byte the disk BIOS command,
// low byte the device address: high nibble the device class, low nibble the unit).
constexpr std::int32_t kProbeNoDrive = -1;         // a drive DOS does not know
constexpr std::int32_t kProbeNoDiskBios = 0xFFFE;  // reached without the disk BIOS (a RAM drive)

// The disk BIOS interrupt that the probe hooks to see which device a drive's driver uses.
constexpr std::uint8_t kDiskBiosVector = 0x1B;

// Probes drive (0 = current) as DOS function 1Ch does it, with the critical-error vector and
// the disk BIOS hooked for the call alone: a drive without a disk answers without a prompt,
// and the device address its driver hands the disk BIOS is recorded on the way. Both vectors
// are as they were afterwards.
std::int32_t drive_probe(platform::Machine& machine, int drive);

// isdrive's classes of a probed device code.
enum class DriveClass : std::int32_t { floppy = 1, fixed = 2, other = 3 };
DriveClass drive_class_of(std::int32_t device_code);

// One edition of DOS by the size and the directory date and time words of its two system
// files. version() takes its table of editions from the machine profile ([[dos_edition]]).
using platform::DosEdition;
using platform::SystemFileStamp;
constexpr std::int32_t kUnknownEdition = 9999;

// The version code of the first row both files match, or kUnknownEdition.
std::int32_t match_edition(std::span<const DosEdition> editions, const SystemFileStamp& io_sys,
                           const SystemFileStamp& msdos_sys);

// cpuname's results.
constexpr std::int32_t kCpu8086 = 0;
constexpr std::int32_t kCpuV30 = 1;
constexpr std::int32_t kCpu80286 = 2;
constexpr std::int32_t kCpu80386Real = 3;
constexpr std::int32_t kCpu80386Protected = 0x103;

// heapchk's answer for a heap in order.
constexpr std::int32_t kHeapConsistent = -2;

void handle_version(Call& call);
void handle_osver(Call& call);
void handle_volumeid(Call& call);
void handle_maxdrive(Call& call);
void handle_disksize(Call& call);
void handle_diskfree(Call& call);
void handle_clstsize(Call& call);
void handle_drvname(Call& call);
void handle_cpuname(Call& call);
void handle_isdrive(Call& call);
void handle_tardrv(Call& call);   // "\x7ftardrv"
void handle_start(Call& call);    // "\x7fstart"
void handle_maxmem(Call& call);   // "\x7fmaxmem"
void handle_heapmin(Call& call);  // "\x7fheapmin"
void handle_heapchk(Call& call);  // "\x7fheapchk"

}  // namespace builtins
