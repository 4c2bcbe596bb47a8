// torva-img info: what an image file holds, as its readers see it.
//
// The lines, all plain text in this order:
//   FILE: FORMAT image, N disk(s)
//   disk D: floppy|hard disk, GEOMETRY, [not ]write-protected
// then for a floppy its one volume, and for a hard disk each used entry of its partition table
// in table order, the DOS ones numbered as a profile's partition = N counts them:
//   "  partition N (table entry E): start sector S, C sectors, system id XXh, name "NAME""
//   "  not a DOS partition (table entry E): ..." (no volume)
// and for each volume its BPB, or "no FAT volume" when the boot sector is not a valid one:
//   "volume: bytes per sector B, sectors per cluster C, reserved R, FATs F, root entries E,
//    total sectors T, media XXh, sectors per FAT S"
// Sectors of partitions are the disk's physical ones; the write protection is the medium's own
// (a .d88 header's flag).
#pragma once

#include <ostream>
#include <string>

#include "imgtool/exit_status.hpp"

namespace imgtool {

// The lines to out; a file the readers refuse gives their message on err and
// usage_or_host_error.
ExitStatus show_image_info(const std::string& file, std::ostream& out, std::ostream& err);

}  // namespace imgtool
