// torva-img mkdir and rm: directories made in a volume, files and trees removed from it.
//
// mkdir makes each directory; its parent must exist, and an existing entry of the name is a
// failure ("exists"). rm removes files; a directory only with recursive, after everything in
// it. A read-only file is never removed: it is refused with "read-only, not removed" (clear
// the attribute first, from a program on the machine), and the directories that hold it stay.
// The root is never removed. Either command fails on a write-protected image before writing.
#pragma once

#include <span>

#include "imgtool/image_path.hpp"
#include "imgtool/outcome.hpp"
#include "imgtool/volumes.hpp"

namespace imgtool {

void make_directories(std::span<const ImagePath> directories, Volumes& volumes, Outcome& outcome);
void remove_places(std::span<const ImagePath> places, bool recursive, Volumes& volumes, Outcome& outcome);

}  // namespace imgtool
