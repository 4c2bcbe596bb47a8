#include "platform/bios.hpp"

#include <thread>

#include "platform/keyboard.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kHighResolutionBit = 0x08;
constexpr std::uint8_t kNoScsiDevice = 0xFF;
constexpr std::uint8_t kScsiTypeFixed = 0x00;
constexpr std::uint8_t kScsiTypeOptical = 0x84;
constexpr std::uint8_t kScsiTypeOptical07 = 0x07;
constexpr int kUnitsPerClass = 16;
constexpr int kScsiUnits = 8;
constexpr int kRamUnitBits = 4;  // a RAM-drive byte has four unit bits per class

std::uint8_t device_class(DriveKind kind) {
  switch (kind) {
    case DriveKind::floppy:
      return 0x9;
    case DriveKind::floppy_640k:
      return 0x7;
    case DriveKind::fixed:
      return 0x8;
    case DriveKind::ram:
      return 0x9;  // a RAM drive sits on the 1 MB class, marked in the RAM-drive byte
    case DriveKind::scsi:
    case DriveKind::optical:
    case DriveKind::optical_07:
      return 0xA;
  }
  return 0;
}

}  // namespace

DriveMap build_drive_map(const MachineProfile& profile) {
  DriveMap map;
  map.scsi_types.fill(kNoScsiDevice);
  std::array<std::array<bool, kUnitsPerClass>, 16> taken{};
  // Explicit units first, so that a drive without one takes the next unit left free.
  auto claim = [&](const DriveConfig& d, int unit) {
    const std::uint8_t cls = device_class(d.kind);
    if (taken[cls][unit])
      throw ProfileError(profile.source.string(), std::string("drive.") + d.letter + ".unit",
                         "unit " + std::to_string(unit) + " of this device class is already taken");
    taken[cls][unit] = true;
    map.device_address[d.letter - 'A'] = static_cast<std::uint8_t>(cls << 4 | unit);
  };
  for (const auto& [letter, d] : profile.drives)
    if (d.unit >= 0) claim(d, d.unit);
  for (const auto& [letter, d] : profile.drives) {
    if (d.unit >= 0) continue;
    const std::uint8_t cls = device_class(d.kind);
    int unit = 0;
    while (unit < kUnitsPerClass && taken[cls][unit]) ++unit;
    if (unit == kUnitsPerClass)
      throw ProfileError(profile.source.string(), std::string("drive.") + letter,
                         "no free unit left in its device class");
    claim(d, unit);
  }
  for (const auto& [letter, d] : profile.drives) {
    const int unit = map.device_address[letter - 'A'] & 0x0F;
    const bool scsi_unit = unit < kScsiUnits;
    switch (d.kind) {
      case DriveKind::ram:
        if (unit >= kRamUnitBits)
          throw ProfileError(profile.source.string(), std::string("drive.") + letter + ".unit",
                             "a RAM drive needs a unit of 0 to 3");
        map.ram_drive_units |= static_cast<std::uint8_t>(1u << unit);
        break;
      case DriveKind::scsi:
        if (scsi_unit)
          map.scsi_fixed_units |= static_cast<std::uint8_t>(1u << unit),
              map.scsi_types[unit] = kScsiTypeFixed;
        break;
      case DriveKind::optical:
        if (scsi_unit) map.scsi_types[unit] = kScsiTypeOptical;
        break;
      case DriveKind::optical_07:
        if (scsi_unit) map.scsi_types[unit] = kScsiTypeOptical07;
        break;
      default:
        break;
    }
  }
  return map;
}

Bios::Bios(const MachineProfile& profile, Vectors& vectors, ClockMode clock)
    : vectors_(vectors),
      crt_mode_(static_cast<std::uint8_t>(profile.crt_mode)),
      work_0501_(static_cast<std::uint8_t>(((profile.memory_kb / kMemoryKbStep) - 1) |
                                           (profile.high_resolution ? kHighResolutionBit : 0))),
      drive_map_(build_drive_map(profile)),
      clock_mode_(clock) {
  bios_handler_ = make_handler([this] { bios_timer_handler(); });
  vectors_.set(kTimerVector, bios_handler_);
}

void Bios::start_interval_timer(std::uint16_t units, std::function<void()> routine) {
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimerTickMs * units);
  routine_ = std::move(routine);
}

void Bios::wait_for_timer() {
  const auto now = std::chrono::steady_clock::now();
  const auto due = routine_ ? deadline_ : now + std::chrono::milliseconds(kTimerTickMs);
  if (clock_mode_ == ClockMode::real && due > now) std::this_thread::sleep_until(due);
  vectors_.raise(kTimerVector);
}

void Bios::bios_timer_handler() {
  if (!routine_) return;
  auto routine = std::exchange(routine_, nullptr);
  routine();
}

}  // namespace platform
