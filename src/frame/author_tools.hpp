// The host's tools for people who write install scripts:
//
// - torva --check SCRIPT.SUP reads, parses and compiles the script as a run does (on the
//   machine of the profile lookup, with the built-in prologue and epilogue and every include)
//   and runs nothing. It prints the error line that a run would print, or a summary of the
//   compiled code; it warns on standard error about what is legal but almost surely wrong.
// - torva --disasm SCRIPT.SUP compiles the same way and lists the word-code.
// - TORVA_TRACE=FILE writes one line per built-in call of the run to FILE (builtins/trace.hpp).
//
// Output formats (all text UTF-8):
//   summary      SCRIPT: no errors
//                code: BYTES of 65500 bytes
//                variables: N integer, M string
//                labels: N
//                jump labels: N
//                built-ins called: N of 60: NAME, NAME, ...
//                warnings: N
//   warning      FILE:LINE: warning: TEXT                       (standard error)
//   listing      OFFSET  FILE:LINE  OPCODE OPERANDS             (one line per instruction)
//                OFFSET  LABEL:                                 (a user label defined there)
// The counts cover everything compiled, the built-in prologue and epilogue included; no
// warning is given about those two.
// Exit status: 0 compiled, 1 the script has an error, 2 a host error.
#pragma once

#include <cstdint>
#include <optional>

namespace frame {

// Runs the author tool that argv[1] names and returns its exit status; turns the call trace
// on when TORVA_TRACE is set (a trace file that cannot be written ends torva with status 2).
// nullopt: argv[1] is no author tool and torva goes on as usual.
std::optional<int> run_author_tool(int argc, char** argv, std::uint32_t program_image_bytes);

}  // namespace frame
