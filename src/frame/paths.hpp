// Paths, drives and directory tests. Every script path the installer opens, and every file name
// it keeps for error messages, is first brought into one form: a full path with upper-case
// ASCII letters (the second byte of a two-byte character is never changed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {
class Machine;
}

namespace frame {

constexpr std::size_t kNormalPathMax = 250;  // bytes of a normalised path
constexpr std::size_t kDosPathBuffer = 65;   // the DOS path limit, terminator included

// Rewrites path as its full form ("X:\DIR\NAME"), at most 250 bytes, upper case. A drive whose
// current directory cannot be had (it does not exist, or is not ready and the prompt failed)
// is taken to be at its root, so the result is always a complete path.
std::string normalize_path(platform::Machine& machine, std::string_view path);

// True when the path begins with a letter and a colon and that drive cannot be made current.
// The current drive is left as it was.
bool drive_invalid(platform::Machine& machine, std::string_view path);

// True when the path names an existing directory. Paths that do not fit the 65-byte DOS
// buffer are refused (false): DOS could not take them either.
bool is_directory(platform::Machine& machine, std::string_view path);

// True when the path names an existing file that is not a directory; wildcards never match.
bool is_file(platform::Machine& machine, std::string_view path);

// Position one past the last "\\" or "/" (or ":" when wanted) of a Shift-JIS path, not
// counting trail bytes of two-byte characters; 0 when there is none.
std::size_t after_last_separator(std::string_view path, bool colon_too);

}  // namespace frame
