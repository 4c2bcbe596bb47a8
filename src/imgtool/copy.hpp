// torva-img cp: files copied from the host into a volume, out of a volume to the host, and
// between volumes (of one image or of two).
//
// With one source and a target that is not an existing directory, the target is the copy's
// name; otherwise (several sources, or a target directory) each source goes into the target
// under its own name. A directory is copied only with recursive: the tree below it, the
// directories made as needed (an existing one is copied into); a volume's root copies what it
// holds. A copy keeps the file's bytes, date and time and attributes (read-only, hidden,
// system, archive); on the host, the date is the mtime, read-only the owner-write bit, and
// the others live in user.DOSATTRIB as on directory drives. A directory that the copy makes
// takes the source directory's hidden, system and archive bits (in a volume its read-only bit
// too; host_entries.hpp says why a host directory keeps none) and the date of the copy. Files
// copied out take the host spelling of their DOS names (host_names.hpp).
//
// Nothing is copied when a host source cannot go into a volume as it is: a name (in a tree, a
// name of anything below it) that is no DOS name (image_path.hpp), two names of one directory
// that stand for one DOS name, a file of 4 GiB or more, anything that is neither a file nor a
// directory, a directory without recursive; each is named in a message and the status is 1.
// Nor is anything copied to a write-protected image. Otherwise every source is copied as far as
// it can be: an existing file is replaced unless it is read-only (refused), a file that does
// not fit (a full disk or root directory) or cannot be read is not left behind half copied,
// and the copy goes on with the next file.
#pragma once

#include <vector>

#include "imgtool/image_path.hpp"
#include "imgtool/outcome.hpp"
#include "imgtool/progress_bar.hpp"
#include "imgtool/volumes.hpp"

namespace imgtool {

struct CopyRequest {
  std::vector<Operand> sources;  // at least one; a host source needs an image target
  Operand target;
  bool recursive = false;
};

// The bar shows the bytes and files copied of those the sources hold (counted when it is first
// drawn); outcome's messages should erase it (BarMessages).
void copy_files(const CopyRequest& request, Volumes& volumes, Outcome& outcome, ProgressBar& bar);

}  // namespace imgtool
