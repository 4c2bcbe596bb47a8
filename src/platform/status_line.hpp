// A line of status on standard error, when that is a terminal: a line that is drawn over
// again in place and erased when its work ends, so that it leaves no trace on the terminal.
//
// While a StatusLine exists, SIGINT, SIGTERM and SIGHUP first erase the line (when it shows)
// and then take the course they had before: the handler found at the construction runs (the
// image journals' commit), or the signal's default action ends the process. A handler
// installed over this one later (the journals') calls it in turn, so a signal meets both
// in either order; each gives back what it found when it goes, which is sound when they go in
// the reverse order of their coming. A signal the parent ignores stays ignored.
#pragma once

#include <string_view>

namespace platform {

// Whether standard error is a terminal.
bool standard_error_is_terminal();

// The width of the terminal on standard error in columns; 0 when it cannot be known.
int standard_error_columns();

class StatusLine {
 public:
  // Only one exists at a time (std::logic_error otherwise).
  StatusLine();
  // Erases the line and gives the signals back to the handlers found.
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Draws text over the line (the cursor goes to its start, the rest of the old line is
  // cleared). text must fit the terminal's width and hold no line break. A write that fails
  // is let go: the line only shows how far the work has come, and the work goes on.
  void draw(std::string_view text);
  // Clears the line, leaving the cursor at its start; nothing when it does not show.
  void erase();
};

}  // namespace platform
