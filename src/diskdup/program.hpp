// diskdup's command line and main flow: the options, the checks before the first run, the
// run loop with its repeat question, Ctrl-Break and the exit codes.
//
// Command line: diskdup source-drive destination-drive [options]. An argument whose first
// character is a letter and whose second is ':' is a drive (the first the source, the second
// the destination); every other argument must begin with '/' or '-'. In every argument each
// '/' or '-' introduces one option letter, the character right after it: /D copy and verify,
// /N copy only, /C or /V verify only (the last of these wins), /P or /I no key input.
#pragma once

#include <string>
#include <vector>

#include "diskdup/options.hpp"

namespace platform {
class Machine;
}

namespace diskdup {

class Console;
class DiskAccess;
class Progress;
class Report;

// The name the usage text shows, whatever the program was started as.
constexpr const char* kProgramName = "diskdup";
constexpr int kMaxDriveArguments = 2;

enum class CommandLineError : std::uint8_t {
  none,
  third_drive,     // usage, then the drive message
  not_an_option,   // usage, then the parameter message
  bad_option,      // usage, then the option message
  too_few_drives,  // usage alone
};

struct CommandLine {
  Options options;
  CommandLineError error = CommandLineError::none;
};

// The arguments after the program's name, in Shift-JIS. The first error met ends the walk.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

class Program {
 public:
  // report: where every run is told (diskdup --report); none: nowhere.
  explicit Program(platform::Machine& machine, Report* report = nullptr)
      : machine_(machine), report_(report) {}

  // The whole program: ends through platform::end_process with the exit code (0 to 5).
  [[noreturn]] void run(const std::vector<std::string>& arguments);

 private:
  // Copies (or verifies) a disk, then another while the user answers Y; the last run's result.
  RunResult copy_until_done(Console& console, Progress& progress, DiskAccess& disks, const Options& options);

  platform::Machine& machine_;
  Report* report_ = nullptr;
};

}  // namespace diskdup
