// The built-ins for directories, the current drive, file tests, file dates and sizes, and
// running another program.
//
// Paths are Shift-JIS DOS paths of up to 255 bytes; mkdir, rmdir, chdir, filedate, filetime
// and filesize complete a bare drive ("C:") with "." (its current directory). exist, isfile
// and isdir answer 0 for an empty path and never touch the status.
//
// call runs a command line: words split at blanks and tabs (no quoting), the first the
// program, the others its arguments. The program is looked for as DOS's loader finds it (an
// extension as written, else .COM, .EXE, .BAT; where the name points, then, for a bare name,
// along PATH), run with the critical-error vector and key assignments handed back to the
// user, and the result is its return word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Machine;
}

namespace builtins {

class Call;

constexpr std::size_t kWordTableEntries = 64;  // the last marks the end: at most 63 words
constexpr std::size_t kCommandTailMax = 125;   // the program's command tail, in characters

// The words of a command line; nullopt when there are none or more than the word table holds.
std::optional<std::vector<std::string>> split_command_line(std::string_view command_line);

// The DOS file that runs for a program name, or nullopt when none is found.
std::optional<std::string> find_program(platform::Machine& machine, std::string_view name);

// Built-ins 3, 4, 5, 6, 11, 12, 13, 32, 33, 34, 35, 49.
void handle_chkdate(Call& call);
void handle_filedate(Call& call);
void handle_filetime(Call& call);
void handle_filesize(Call& call);
void handle_exist(Call& call);
void handle_isfile(Call& call);
void handle_isdir(Call& call);
void handle_mkdir(Call& call);
void handle_rmdir(Call& call);
void handle_chdir(Call& call);
void handle_chdrive(Call& call);
void handle_call(Call& call);

}  // namespace builtins
