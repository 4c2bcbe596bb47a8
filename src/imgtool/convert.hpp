// torva-img convert: a disk image in another format, sector for sector.
//
// The disk is read through its format's reader (platform/image_disk.hpp) and written by the
// writer of the format OUT's extension names (platform/image_writer.hpp): a floppy between raw,
// .fdi and .d88, a hard disk between .hdi and .nhd. Any other pair is refused, and so is a
// geometry the writer cannot hold (a .fdi or .d88 holds the machine's four floppy types only),
// a raw image of no floppy's size, and a .d88 holding more than one disk. What a writer does not
// carry is not kept: a .d88 gets good sectors with IDs 1, 2, ... in order, a name and write
// protection of none.
//
// A sector that cannot be read (a .d88 sector marked with a CRC error or missing, a sector past
// the end of a cut-off file) fails the conversion, naming the sector; OUT is then not written.
// OUT is written whole or not at all; an existing OUT is replaced only when replace is set.
#pragma once

#include <ostream>
#include <string>

#include "imgtool/exit_status.hpp"

namespace imgtool {

struct ConvertRequest {
  std::string input;
  std::string output;
  bool replace = false;
};

// Writes a line saying what was made to out, or a message to err: usage_or_host_error for a
// refused file, pair or geometry, failed for an unreadable sector or an OUT that exists.
ExitStatus convert_image(const ConvertRequest& request, std::ostream& out, std::ostream& err);

}  // namespace imgtool
