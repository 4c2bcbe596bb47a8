// torva-img create: a new, formatted, empty disk image.
//
// The file's extension names the container (platform/image_writer.hpp). A floppy container
// takes a floppy type and holds a FAT12 volume of that type; a hard-disk container takes a size
// and holds a disk of new_disk_geometry's whole cylinders with one FAT16 partition
// (platform/partition_layout.hpp). The file is written whole or not at all; an existing file
// is replaced only when replace is set.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "imgtool/exit_status.hpp"

namespace imgtool {

struct CreateRequest {
  std::string file;
  std::string type;  // the TYPE argument as given
  bool replace = false;
};

// Writes a line saying what was made to out, or a message to err. serial is the new volume's
// serial number.
ExitStatus create_image(const CreateRequest& request, std::ostream& out, std::ostream& err,
                        std::uint32_t serial);

}  // namespace imgtool
