// The character devices: CON, NUL, CLOCK$, and the serial and printer ports, which have
// nothing behind them on this host.
#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include "platform/dos_files_internal.hpp"
#include "platform/dos_time.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;

// What a read of CLOCK$ gives: the local date and time as the clock device's record, the days
// since 1980-01-01 (a word, low byte first), then minutes, hours, hundredths and seconds.
constexpr std::size_t kClockRecordBytes = 6;
std::array<std::uint8_t, kClockRecordBytes> clock_record() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  struct ::tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                            day{static_cast<unsigned>(local.tm_mday)}};
  const auto days = std::max<long>(0, (sys_days(date) - sys_days(year{1980} / January / 1)).count());
  const auto hundredths = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000 / 10;
  return {static_cast<std::uint8_t>(days & 0xFF),  static_cast<std::uint8_t>(days >> 8 & 0xFF),
          static_cast<std::uint8_t>(local.tm_min), static_cast<std::uint8_t>(local.tm_hour),
          static_cast<std::uint8_t>(hundredths),   static_cast<std::uint8_t>(local.tm_sec)};
}

}  // namespace

// Every serial port behaves as AUX and every printer port as PRN: the host has nothing behind
// any of them.
DosFiles::DeviceKind DosFiles::device_kind(DosDevice device) {
  switch (device) {
    case DosDevice::con:
      return DeviceKind::console;
    case DosDevice::nul:
      return DeviceKind::null;
    case DosDevice::clock:
      return DeviceKind::clock;
    case DosDevice::aux:
    case DosDevice::com1:
    case DosDevice::com2:
    case DosDevice::com3:
    case DosDevice::com4:
      return DeviceKind::aux;
    case DosDevice::prn:
    case DosDevice::lpt1:
    case DosDevice::lpt2:
    case DosDevice::lpt3:
      return DeviceKind::printer;
  }
  return DeviceKind::null;
}

DosResult<DosEntry> DosFiles::device_entry(const Resolved& resolved) {
  if (!resolved.path.empty()) {
    if (auto error = check_medium(resolved.drive, false); error != DosError::none) return error;
    const auto directory = slot(resolved.drive)->drive->stat(resolved.path);
    if (!directory.ok() || (directory.value.attributes & dos_attribute::directory) == 0)
      return DosError::path_not_found;
  }
  return DosEntry{std::string(dos_device_name(*resolved.device)), dos_attribute::device, dos_timestamp_now(),
                  0};
}

DosResult<std::uint32_t> DosFiles::read_device(DeviceKind kind, std::span<std::uint8_t> out) {
  switch (kind) {
    case DeviceKind::console: {
      // The console hands over a line at a time: the read ends after Return, which comes
      // with its line feed when there is room for it.
      std::uint32_t count = 0;
      while (count < out.size()) {
        auto b = console_.read_byte();
        out[count++] = b;
        if (b == kCarriageReturn) {
          if (count < out.size()) out[count++] = kLineFeed;
          break;
        }
      }
      return count;
    }
    case DeviceKind::clock: {
      // Each read is one record, cut to the caller's count.
      const auto record = clock_record();
      const std::size_t count = std::min(out.size(), record.size());
      std::copy_n(record.begin(), count, out.begin());
      return static_cast<std::uint32_t>(count);
    }
    case DeviceKind::null:
    case DeviceKind::aux:
    case DeviceKind::printer:
    case DeviceKind::file:
      break;
  }
  return 0u;
}

DosResult<std::uint32_t> DosFiles::write_device(DeviceKind kind, std::span<const std::uint8_t> in) {
  switch (kind) {
    case DeviceKind::console:
      for (auto b : in) console_.write_byte(b);
      break;
    case DeviceKind::clock:
      return DosError::access_denied;  // the machine keeps the host's clock and never sets it
    case DeviceKind::null:
    case DeviceKind::aux:
    case DeviceKind::printer:
    case DeviceKind::file:
      break;
  }
  return static_cast<std::uint32_t>(in.size());
}

}  // namespace platform
