// Runs a program as a child process and collects what it printed and how it ended.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct RunOptions {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added to the test's own environment
  std::filesystem::path cwd;
  std::string stdin_text;
};

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string stdout_text;
  std::string stderr_text;
};

RunResult run_program(const RunOptions& options);

}  // namespace test_support
