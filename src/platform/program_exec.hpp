// Running a DOS program on the machine (DOS function 4Bh, then 4Dh for its return word).
//
// The caller has resolved the program to a DOS file (its own extension order and PATH search
// are the caller's business); this service decides what the file is on this host and runs it:
// - a host executable (ELF, or a "#!" script) runs as a host process with the arguments, in
//   the host directory of the current DOS directory, with the terminal in its normal mode;
// - a .BAT file runs through the program that the emulated COMSPEC names, with "/c" and the
//   command (COMSPEC itself resolved the same way);
// - a program of this machine layer (torva, diskdup) continues on the same screen, drives,
//   current directories, key assignments, type-ahead and key-script position, and what it
//   changes stays changed: the parent hands the machine state over and takes it back;
// - a file that holds exactly the running program's DOS file (Machine::program_dos_file, the
//   installer's own file), under any name, runs the running program's host executable that
//   way: the copy an installation made of the installer starts the installer;
// - a target-machine executable (MZ header, or .COM) runs only through the profile's
//   [exec] runner; without one it cannot be started.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Machine;

// How a program ended, in the high byte of its return word.
enum class EndKind : std::uint8_t { normal = 0, ctrl_c = 1, critical_error = 2, resident = 3 };

struct ProgramRun {
  bool started = false;           // false: the program could not be run at all
  std::uint16_t return_word = 0;  // exit code in the low byte, EndKind in the high byte
};

// dos_path names the program file (Shift-JIS, full or relative DOS path); arguments are the
// words after the program name (Shift-JIS). The command tail is the arguments joined by
// single blanks.
ProgramRun run_program(Machine& machine, std::string_view dos_path,
                       const std::vector<std::string>& arguments);

}  // namespace platform
