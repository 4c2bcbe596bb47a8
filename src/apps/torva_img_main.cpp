// torva-img: makes disk images for the drives of the emulated machine.
#include <iostream>
#include <string>
#include <vector>

#include "imgtool/program.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto status = imgtool::run(arguments, std::cout, std::cerr, imgtool::volume_serial_now());
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "torva-img: cannot write to standard output\n";
    return static_cast<int>(imgtool::ExitStatus::usage_or_host_error);
  }
  return static_cast<int>(status);
}
