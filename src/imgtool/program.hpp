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

// A serial number from the host's clock, as a format program makes it now.
std::uint32_t volume_serial_now();

}  // namespace imgtool
