// The trace of built-in calls: while a script runs, one line per call of a built-in, written
// by the run's Library (library.hpp), through which the machine's OP_CALL makes every call,
// in this form:
//
//   FILE:LINE: NAME(ARGUMENTS) -> RESULT .error=STATUS
//   FILE:LINE: NAME(ARGUMENTS) -> the run ended
//
// FILE is the full DOS path of the source file, LINE the line of the call (0 for the built-in
// prologue, the main script's last line for the epilogue). A hidden name is shown with its
// first byte written \x7f. Arguments are shown as they are when the handler is called: an
// integer in decimal, a string quoted (quoted_text); a variable written as an argument shows
// its value. The second form is a call that ended the run (exit, an error, the abort keys).
// All text is UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vm/values.hpp"

namespace frame {
class Runtime;
}

namespace vm {
class Cells;
}

namespace builtins {

// Machine text (Shift-JIS) as a double-quoted UTF-8 literal: a quote, a backslash, a line
// feed, a carriage return and a tab are escaped as in a script; other control bytes, 0x7F and
// bytes that are no character are written \xNN.
std::string quoted_text(std::string_view sjis);
// A built-in's name as a person types it: the hidden-name byte is written \x7f.
std::string shown_name(std::string_view name);

class CallTrace {
 public:
  // Receives each line, its line feed included.
  using LineSink = std::function<void(std::string_view)>;
  explicit CallTrace(LineSink sink) : sink_(std::move(sink)) {}

  void write(std::string_view line) const { sink_(line); }

 private:
  LineSink sink_;
};

// The trace in force for the rest of the process (null: none); returns the one it replaces.
std::unique_ptr<CallTrace> install_call_trace(std::unique_ptr<CallTrace> trace);

// One call as the machine makes it: made before the handler runs (the arguments are read
// then, since a handler may change a variable argument in place), told the result when the
// handler returns. A call that never returns is written as having ended the run. Does nothing
// while no trace is installed.
class TracedCall {
 public:
  TracedCall(frame::Runtime& runtime, vm::Cells& cells, int number, std::span<const vm::Value> arguments);
  ~TracedCall();
  TracedCall(const TracedCall&) = delete;
  TracedCall& operator=(const TracedCall&) = delete;

  void returned(const vm::Value& result);

 private:
  const CallTrace* trace_;
  vm::Cells& cells_;
  std::string head_;  // "FILE:LINE: NAME(ARGUMENTS)"
  bool written_ = false;
};

}  // namespace builtins
