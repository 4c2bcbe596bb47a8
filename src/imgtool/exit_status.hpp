// How torva-img ends.
#pragma once

namespace imgtool {

enum class ExitStatus : int {
  done = 0,
  // The operation could not be done: the file to write exists (and --force was not given), or a
  // sector of the image to convert cannot be read.
  failed = 1,
  // The command line is wrong (an unknown command or option, a TYPE or size that is refused, a
  // TYPE the format cannot hold, a pair of formats or a geometry convert does not take), an
  // image its reader refuses, or the host refused (a file that cannot be written).
  usage_or_host_error = 2,
};

}  // namespace imgtool
