// torva-img: the host tool that makes disk images for the drives of the machine and works
// with the files on their volumes. Its command line is a command and its arguments:
//   torva-img create [-f | --force] FILE TYPE
//   torva-img info FILE
//   torva-img convert [-f | --force] IN OUT
//   torva-img ls [-a | --all] IMAGE[:N]:\PATH...
//   torva-img cp [-r | --recursive] SRC... DST
//   torva-img mkdir IMAGE[:N]:\PATH...
//   torva-img rm [-r | --recursive] IMAGE[:N]:\PATH...
//   torva-img cat IMAGE[:N]:\FILE...
//   torva-img check IMAGE[:N]
//   torva-img --help | --version
// (image_path.hpp says how an operand names a place in an image.)
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "imgtool/exit_status.hpp"

namespace imgtool {

constexpr const char* kVersion = "torva-img 1.00";

// arguments: the command line after the program's name. serial: the serial number of the
// volumes that a command formats.
ExitStatus run(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
               std::uint32_t serial);

// Seconds since 1970 (UTC) that stand for the clock when set, so that a script makes the
// same image each time it runs (with TZ fixed too: the serial is made from the local time).
constexpr const char* kSourceDateVariable = "SOURCE_DATE_EPOCH";

// The serial number of a new volume, as a format program makes it from the clock now, or from
// the moment kSourceDateVariable names (with no hundredths); nullopt when that variable is
// set but is not a number of seconds.
std::optional<std::uint32_t> new_volume_serial();

}  // namespace imgtool
