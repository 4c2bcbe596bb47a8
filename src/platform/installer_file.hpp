// The installer's own DOS file: what the machine shows as the running installer's file (the
// file that \x7fstart() names and every installation copies to \TORVA\TORVA.EXE).
//
// The installer is a host program, so its file on the machine is not the host executable but
// a small DOS program of this layer's own: a valid MZ executable of 124 bytes that, started on
// a DOS machine or an emulator, prints one line saying that this installer runs on its host
// and ends with return code 1. On this machine layer a file holding exactly these bytes, under
// any name on any drive, starts the installer itself (program_exec.hpp).
//
// Its directory entry has a fixed date and time (kInstallerFileStamp), never the host's:
// installations copy the file only over an older one, so the stamp moves on when the bytes
// change, and only then.
#pragma once

#include <cstdint>
#include <span>

#include "platform/drive.hpp"

namespace platform {

// The bytes and directory stamp of a DOS file that the machine layer holds itself.
struct BuiltInFile {
  std::span<const std::uint8_t> bytes;
  DosTimestamp stamp;
};

// 2026-12-20, the day these bytes were made; 01:10:00 is the installer's version, 1.10, as
// DOS programs stamp their files.
constexpr DosTimestamp kInstallerFileStamp{dos_stamp::date_word(2026, 12, 20),
                                           dos_stamp::time_word(1, 10, 0)};

BuiltInFile installer_file();

}  // namespace platform
