// torva-img check: the consistency of a volume's FAT file system, read and never written.
//
// One line per problem found (lost clusters, cross-links, chains that loop or leave the
// volume, sizes that disagree with their chains, FAT copies that disagree, a volume without a
// valid file system), names shown in torva-img's UTF-8 spelling; then the summary:
//   "disk.hdm: 3 files, 1 directory, 1222 clusters (1200 free, 0 bad): clean"
//   "disk.hdm:2: ...: 2 problems"
// Status 0 when clean, 1 when anything is wrong, 2 when the image itself is refused.
#pragma once

#include <ostream>

#include "imgtool/image_path.hpp"
#include "imgtool/outcome.hpp"

namespace imgtool {

void check_volume(const ImagePath& volume, std::ostream& out, Outcome& outcome);

}  // namespace imgtool
