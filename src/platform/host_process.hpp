// Running a host program as a child of the machine's program (a resolved DOS program that is
// a host executable). The terminal and the keyboard are handed to the child in their normal
// modes and taken back afterwards, with the machine's screen drawn again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Keyboard;
class Terminal;
class TextScreen;

struct ChildOutcome {
  bool started = false;  // false: the program could not be run at all
  int error_number = 0;  // why it could not be run (errno), when not started
  int status = 0;        // its exit status (the DOS return code), or 128 + signal
};

// Runs program with the arguments (argv[0] included) in the given host directory; waits for it.
// While it runs, Ctrl+C at the terminal reaches the child only: the parent ignores SIGINT
// and SIGQUIT until the child has ended.
ChildOutcome run_host_process(const std::filesystem::path& program, const std::vector<std::string>& argv,
                              const std::filesystem::path& directory, Terminal* terminal, Keyboard& keyboard,
                              const TextScreen& screen);

}  // namespace platform
