// The operands of torva-img's file commands: a place inside the volume of an image, or a host
// path, and the DOS names that host files may take inside a volume.
//
// An operand names a place inside an image when it holds a colon right after a name that ends
// in an image extension (.hdm .img .ima .fdi .d88 .d98 .88d .hdi .nhd, in any case); the first
// such colon counts. What comes after it:
//   IMAGE:            the root of the first volume
//   IMAGE:\PATH       a file or directory from the root ("\" or "/" between names, the root
//                     when empty; a path without the leading separator is read from the root
//                     too, since a volume's current directory is its root)
//   IMAGE:N:\PATH     the same on partition N (1 to 16) of a hard disk; a floppy has one
//   IMAGE:N           the root of partition N
// Every other operand is a host path (a host name with such a colon in it cannot be given).
// Names inside an image are written in UTF-8 as torva-img shows them, with the [XXYY]
// spelling of characters that UTF-8 cannot give back (host_names.hpp); they are taken as DOS
// names without regard to ASCII case, "." and ".." as on DOS (".." of the root is the root).
// A name is never cut or changed to fit: one that is not a valid 8.3 Shift-JIS name, or is a
// device name, is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/drive.hpp"

namespace imgtool {

constexpr std::uint32_t kFirstPartition = 1;
constexpr std::uint32_t kLastPartition = 16;

struct ImagePath {
  std::string image;  // the image file's host path
  std::uint32_t partition = kFirstPartition;
  platform::DosPath path;  // upper-case Shift-JIS names from the root; empty for the root
  // The operand ended in a separator after a name ("IMAGE:\\DIR\\"): it names a directory,
  // and a file of that name is not taken for it.
  bool as_directory = false;
  bool operator==(const ImagePath&) const = default;
};

struct HostPath {
  std::string path;
  bool operator==(const HostPath&) const = default;
};

using Operand = std::variant<HostPath, ImagePath>;

// How an operand is wrong: a usage error (a partition out of range) or a name inside the
// image that cannot be a DOS name. The message names the part that is wrong.
struct OperandError {
  enum class Kind { usage, name } kind = Kind::usage;
  std::string message;
  bool operator==(const OperandError&) const = default;
};

struct ParsedOperand {
  std::optional<Operand> operand;
  OperandError error;  // when operand is nullopt
};

ParsedOperand parse_operand(std::string_view text);

// True for a host path whose name ends in an image extension (what ls and check take for the
// root of its first volume when the colon is left out).
bool has_image_extension(std::string_view path);

// How an image place is shown: IMAGE:\PATH, with ":N" after IMAGE for partitions after the
// first, the names in torva-img's UTF-8 spelling.
std::string display(const ImagePath& place);

// A DOS name in torva-img's UTF-8 spelling.
std::string display_name(std::string_view dos_name);

// The DOS name a host file's name stands for (upper-cased), or why it cannot be one.
struct DosNameOfHost {
  std::string name;     // when refusal is empty
  std::string refusal;  // e.g. "not a DOS name (longer than 8.3)"
};
DosNameOfHost dos_name_of_host(std::string_view host_name);

}  // namespace imgtool
