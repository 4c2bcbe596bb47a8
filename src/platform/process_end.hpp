// The end of the running program (DOS function 4Ch, or the machine itself stopping it).
//
// Ending a program unwinds to main() as this object; main hands the status to the host after
// the machine has restored the terminal. Nothing else uses exceptions for control flow.
#pragma once

#include <string>

namespace platform {

struct ProcessEnd {
  int status = 0;            // the DOS exit code; the host sees its low 8 bits
  std::string host_message;  // for the host's standard error, after the terminal is restored
};

[[noreturn]] inline void end_process(int status, std::string host_message = {}) {
  throw ProcessEnd{status, std::move(host_message)};
}

// Exit status of the machine stopping a run whose key script has run out.
constexpr int kKeyScriptExhaustedStatus = 124;

}  // namespace platform
