// The machine's BIOS and work areas: what the programs read beyond DOS.
//
// keyboard and CRT (INT 18h), the DOS extension's SCSI device types (INT DCh CL=09h), the
// interval timer (INT 1Ch AH=02h) with the timer interrupt 08h, and the work-area bytes
// 0000:0501h (memory size, resolution), 0000:0482h / 0000:0488h (SCSI fixed disks, RAM drives
// by unit) and the device-address table at 0060:2C86h. All of it derives from the profile.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/keyboard.hpp"
#include "platform/profile.hpp"
#include "platform/vectors.hpp"

namespace platform {

constexpr int kTimerTickMs = 10;
constexpr std::uint8_t kTimerVector = 0x08;
constexpr int kDriveLetters = 26;

// Device-address bytes (high nibble the class, low nibble the unit) and the unit bit maps.
struct DriveMap {
  std::array<std::uint8_t, kDriveLetters> device_address{};  // 0 where a letter has no drive
  std::uint8_t scsi_fixed_units = 0;                         // 0000:0482h
  std::uint8_t ram_drive_units = 0;          // 0000:0488h: bits 0-3 class 9 units, bits 4-7 class 7 units
  std::array<std::uint8_t, 8> scsi_types{};  // per SCSI unit; 0xFF where none
};

// Derives device classes and units; throws ProfileError when two drives claim one unit.
DriveMap build_drive_map(const MachineProfile& profile);

class Bios {
 public:
  enum class ClockMode { real, instant };

  Bios(const MachineProfile& profile, Vectors& vectors, ClockMode clock);

  // Where the key-matrix state comes from; set once the keyboard exists.
  void attach_keyboard(const Keyboard* keyboard) { keyboard_ = keyboard; }

  static constexpr std::uint8_t kShiftCtrlBit = 0x10;
  static constexpr std::uint8_t kGroupOfC = 5;
  static constexpr std::uint8_t kCKeyBit = 0x08;
  static constexpr std::uint8_t kGroupOfStop = 12;
  static constexpr std::uint8_t kStopKeyBit = 0x01;

  // In line: the machine's abort check asks both before every instruction it runs.
  // INT 18h AH=02h: shift-key status; bit 4 while CTRL is held.
  std::uint8_t shift_status() const { return keyboard_ && keyboard_->ctrl_c_held() ? kShiftCtrlBit : 0; }
  // INT 18h AH=04h: the key states of one key-matrix group (group 5 bit 3 is C, group 12 bit 0 STOP).
  std::uint8_t key_matrix_group(std::uint8_t group) const {
    if (!keyboard_) return 0;
    if (group == kGroupOfC) return keyboard_->ctrl_c_held() ? kCKeyBit : 0;
    if (group == kGroupOfStop) return keyboard_->stop_held() ? kStopKeyBit : 0;
    return 0;
  }
  // INT 18h AH=0Bh.
  std::uint8_t crt_mode() const { return crt_mode_; }

  std::uint8_t work_area_0501() const { return work_0501_; }
  const DriveMap& drive_map() const { return drive_map_; }
  // INT DCh CL=09h: fills the 8-byte table, one SCSI device type per unit.
  std::array<std::uint8_t, 8> scsi_device_types() const { return drive_map_.scsi_types; }

  // INT 1Ch AH=02h: after units x 10 ms the timer interrupt (vector 08h) fires once, and the
  // BIOS's own 08h handler then calls routine.
  void start_interval_timer(std::uint16_t units, std::function<void()> routine);
  // Waits for the next timer interrupt and delivers it through vector 08h. With no interval
  // armed the interrupt still comes, one tick later, as the hardware timer keeps running.
  void wait_for_timer();

 private:
  void bios_timer_handler();

  Vectors& vectors_;
  const Keyboard* keyboard_ = nullptr;
  std::uint8_t crt_mode_;
  std::uint8_t work_0501_;
  DriveMap drive_map_;
  ClockMode clock_mode_;
  std::chrono::steady_clock::time_point deadline_{};
  std::function<void()> routine_;
  InterruptHandler bios_handler_;
};

}  // namespace platform
