// Runs torva-img's command line in the test's own process.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "imgtool/program.hpp"

namespace imgtool {

// The serial number of every volume a test formats, so that two images made of one type are
// byte for byte the same.
constexpr std::uint32_t kTestSerial = 0x19931207;

struct ToolRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

inline ToolRun run_tool(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  const ExitStatus status = run(arguments, out, err, kTestSerial);
  return {status, out.str(), err.str()};
}

}  // namespace imgtool
