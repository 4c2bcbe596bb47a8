// What the reader and the lexer can tell an observer about the text they deliver, for tools
// that look at a script without running it. A normal run has no observer; the observer never
// changes what is read or how.
#pragma once

#include "frame/error_position.hpp"

namespace script {

// Where the bytes being delivered come from.
enum class TextOrigin { prologue, script, epilogue };

// A part of the text that the lexer skips or collects up to a closing mark.
enum class OpenSpan { string_literal, block_comment };

class SourceObserver {
 public:
  virtual ~SourceObserver() = default;

  // The reader moved on to the prologue, the script files or the epilogue.
  virtual void origin_changed(TextOrigin) {}
  // The dot rule emptied a line of a script file (it began with "." after the first include).
  virtual void line_dropped(frame::ErrorPosition) {}
  // The lexer took the opening quote or "/*" at the given reader position ...
  virtual void span_opened(OpenSpan, frame::ErrorPosition) {}
  // ... and the mark that closes it, at the given reader position ...
  virtual void span_closed(OpenSpan, frame::ErrorPosition) {}
  // ... or the end of the input inside it.
  virtual void input_ended_inside(OpenSpan) {}
};

}  // namespace script
