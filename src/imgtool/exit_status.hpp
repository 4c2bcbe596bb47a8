// How torva-img ends.
#pragma once

namespace imgtool {

enum class ExitStatus : int {
  done = 0,
  // The operation could not be done: FILE exists (and --force was not given).
  failed = 1,
  // The command line is wrong (an unknown command or option, a TYPE or size that is refused, a
  // TYPE the format cannot hold), or the host refused (a file that cannot be written).
  usage_or_host_error = 2,
};

}  // namespace imgtool
