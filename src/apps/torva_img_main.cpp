// torva-img: makes disk images for the drives of the emulated machine.
#include <iostream>
#include <string>
#include <vector>

#include "imgtool/program.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto serial = imgtool::new_volume_serial();
  if (!serial) {
    std::cerr << "torva-img: " << imgtool::kSourceDateVariable << " is not a number of seconds\n";
    return static_cast<int>(imgtool::ExitStatus::usage_or_host_error);
  }
  const auto status = imgtool::run(arguments, std::cout, std::cerr, *serial);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "torva-img: cannot write to standard output\n";
    return static_cast<int>(imgtool::ExitStatus::usage_or_host_error);
  }
  return static_cast<int>(status);
}
