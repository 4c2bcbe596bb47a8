// The one place that binds the mode to the machine's program execution; tests drive the mode
// through the overload that takes a runner.
#include "platform/program_exec.hpp"
#include "setupini/setup_mode.hpp"

namespace setupini {

void run_setup_mode(platform::Machine& machine) { run_setup_mode(machine, platform::run_program); }

}  // namespace setupini
