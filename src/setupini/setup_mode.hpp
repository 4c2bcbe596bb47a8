// The SETUP.INI mode: the installer's older way of installing an application, driven by a
// line-oriented definition file (SETUP.INI, or SETUP.DEF). It asks for the drives, loads and
// checks the whole file, then runs its lines one by one: commands, program lines, and the data
// sections whose handlers write AUTOEXEC.BAT, CONFIG.SYS, the menu files and other text files.
//
// The mode never returns: it ends the process with status 0, after the last line and at the
// first error alike (setup_fail).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "setupini/messages.hpp"
#include "setupini/setup_state.hpp"

namespace platform {
class Machine;
}

namespace setupini {

// The mode's entry, with the machine's own program execution for program lines. The caller
// has handed the console back (cursor shown) and found DOS to be 3.30 or later.
[[noreturn]] void run_setup_mode(platform::Machine& machine);
// The same with the runner that program lines use.
[[noreturn]] void run_setup_mode(platform::Machine& machine, ProgramRunner runner);

// What follows the drive dialog: finds, loads and pre-scans the definition file on the drives
// the state names, then runs it.
[[noreturn]] void run_definition_file(SetupState& state);

// The error exit: gives back the held buffers, prints the message of the code (the line
// shapes name the current line) and ends the process with status 0.
[[noreturn]] void setup_fail(SetupState& state, SetupError code);

// The limits of program lines.
constexpr std::size_t kMaxProgramArguments = 10;

// The DOS file a program line's name starts, or nullopt when there is none. A name with a
// drive or directory is taken where it says; a bare name is looked for in the current
// directory, then in each directory of PATH. A name without an extension is tried as .COM,
// then .EXE, in each place, as the DOS command interpreter tries them; no command interpreter
// runs a program line, so a batch file (.BAT) cannot be started from one.
std::optional<std::string> resolve_program(platform::Machine& machine, std::string_view name);

}  // namespace setupini
