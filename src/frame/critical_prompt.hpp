// The disk-error prompt: the critical-error handler (INT 24h) of the installer. It runs inside
// an interrupted DOS call, so it uses only direct console I/O and direct video-memory writes
// until it either answers DOS or ends the program.
#pragma once

#include "platform/vectors.hpp"

namespace frame {

class Runtime;
class TextWindows;

constexpr int kPromptFirstRow = 10;  // the box takes rows 10 to 12

// Shows the box on rows 10..12 and waits for A, R or Ctrl-C. R answers retry; A and Ctrl-C end
// the program with exit code 1 after the rows are restored.
platform::CriticalAction critical_prompt(Runtime& runtime, TextWindows& windows,
                                         const platform::CriticalError& error);

}  // namespace frame
