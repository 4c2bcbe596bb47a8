// The file built-ins that copy, append, delete, change attributes and rename, and what they
// share with the directory built-ins: path arguments, file patterns and the copy of one file.
//
// Path arguments are Shift-JIS DOS paths. copy, delete and chgatr hold their arguments in
// 65-byte DOS path buffers: an argument, or a pattern prepared from it, that does not fit
// (with its terminator) is refused with fail_arg before DOS is asked anything. append and
// rename take paths of up to 255 bytes.
//
// File patterns are prepared in two steps: directory completion (a pattern without wildcards
// that names an existing directory stands for every file in it) and wildcard normalising
// (each name part cut to its 8.3 positions, each "*" widened to the "?"s of the positions its
// part has left). A pattern search returns plain, hidden and system files, never directories
// or the volume label, in the order DOS returns them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace frame {
class Runtime;
}

namespace builtins {

class Call;

constexpr std::size_t kPatternBuffer = 65;  // copy, delete, chgatr: the DOS path limit with its terminator
constexpr std::size_t kLongPathMax = 255;   // the other path arguments, in bytes

// copy_file's transfer buffer: the largest DOS block among these sizes, else a block of its own.
constexpr std::size_t kTransferLargest = 64512;
constexpr std::size_t kTransferSmallest = 2048;
constexpr std::size_t kTransferStep = 1024;
constexpr std::size_t kTransferFallback = 1024;

constexpr unsigned char kDosEndOfFile = 0x1A;

enum class CopyMode { copy, append };

// Directory completion and wildcard normalising; nullopt when the result does not fit the
// 65-byte buffer.
std::optional<std::string> prepare_pattern(frame::Runtime& runtime, std::string_view pattern);

// Wildcard normalising alone: every component of a pattern that holds "*" or "?" cut to 8.3
// positions, each "*" widened to "?"s. A pattern without wildcards comes back unchanged.
std::string normalize_wildcards(std::string_view pattern);

// The target name of found_name under the destination pattern (which has been prepared).
std::string target_name(std::string_view destination, std::string_view found_name);

// Copies source to target (copy mode: the target gets the source's length, date, time and
// attributes) or appends source to target (append mode: writing starts on a final 0x1A of the
// target). False when a file cannot be opened, read or written.
bool copy_file(frame::Runtime& runtime, std::string_view source, std::string_view target, CopyMode mode);

// Built-ins 30, 31, 36, 40, 41.
void handle_copy(Call& call);
void handle_append(Call& call);
void handle_delete(Call& call);
void handle_chgatr(Call& call);
void handle_rename(Call& call);

}  // namespace builtins
