// torva-img ls and cat: what a volume holds, and the bytes of its files.
//
// ls shows, for each place given, a header line, one line per entry in the directory's slot
// order (for a file, that file alone), and a footer:
//   "disk.hdm:\SUB (volume NOTEBOOK)" or "disk.hdm:\SUB (no volume label)"
//   "README.TXT         1234  2024-05-01 12:34:56  R--A"
//   "SUB               <DIR>  2024-05-01 12:34:56  ----"
//   "2 entries, 1234 bytes in files, 1193984 bytes free"
// The name is shown in UTF-8 (host_names.hpp's [XXYY] spelling for a character that UTF-8
// cannot give back), padded to 12 cells as the machine shows it; the size is right-aligned in
// 10 columns; the attributes are R(ead-only) H(idden) S(ystem) A(rchive), "-" for a clear bit.
// Hidden and system entries are shown only with all; the volume label entry never (it is in the
// header). Places are separated by an empty line.
#pragma once

#include <ostream>
#include <span>

#include "imgtool/image_path.hpp"
#include "imgtool/outcome.hpp"
#include "imgtool/volumes.hpp"

namespace imgtool {

void list_places(std::span<const ImagePath> places, bool all, Volumes& volumes, std::ostream& out,
                 Outcome& outcome);

// The bytes of each file in turn, unchanged.
void cat_files(std::span<const ImagePath> files, Volumes& volumes, std::ostream& out, Outcome& outcome);

}  // namespace imgtool
