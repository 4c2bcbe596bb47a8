// The progress bar of the commands that run for seconds on a large disk (convert, cp): one
// line on standard error when that is a terminal, and nothing at all otherwise, e.g.
//   converting disk.hdi  [###########...................]  36%  74 of 205 MB
//   copying  [#####.........................]  17%  35 of 205 MB, 12 of 340 files
// It shows only once the work has lasted kShowAfter (quick work prints nothing), is drawn
// again at most once every kRedrawEvery, fits the terminal's width (kFallbackColumns when
// that cannot be known) by leaving out first the label, then the amounts, then the bar, and
// is erased (the line cleared, the cursor at its start) when the work ends, fails (the bar
// goes with the stack) or is interrupted (platform/status_line.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace imgtool {

// Where a bar is drawn: standard error's status line, or a test's record of what it got.
class BarLine {
 public:
  virtual ~BarLine() = default;
  // Draws text over the line; text fits columns().
  virtual void draw(std::string_view text) = 0;
  virtual void erase() = 0;
  // The width of the terminal in columns; 0 when it cannot be known.
  virtual int columns() = 0;
};

class ProgressBar {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::milliseconds kShowAfter{250};
  static constexpr std::chrono::milliseconds kRedrawEvery{100};
  static constexpr int kFallbackColumns = 80;
  // The cells between the brackets: as many as the width leaves, within these.
  static constexpr int kMinBarCells = 10;
  static constexpr int kMaxBarCells = 30;

  // A bar that draws nothing: show costs one test.
  ProgressBar() = default;
  // A bar drawn on line, whose work begins now by clock.
  ProgressBar(std::string label, std::unique_ptr<BarLine> line, Clock clock);
  // The bar on standard error when that is a terminal, else one that draws nothing. Made
  // before the command opens an image, so that the signals are passed on in order.
  static ProgressBar on_standard_error(std::string label);
  // Erases the bar (finish).
  ~ProgressBar() { finish(); }
  ProgressBar(ProgressBar&&) = default;
  ProgressBar& operator=(ProgressBar&&) = delete;

  // The whole work: bytes, and files when they are counted (0: the bar shows no files).
  void set_total(std::uint64_t bytes, std::uint64_t files = 0);
  // The whole work as count finds it, asked when the bar is first drawn, so that quick work
  // does not pay for the counting.
  struct Total {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
  };
  void set_total_later(std::function<Total()> count) { count_ = std::move(count); }
  // How far the work has come; draws the bar when it is due.
  void show(std::uint64_t done_bytes, std::uint64_t done_files = 0) {
    if (line_) update(done_bytes, done_files);
  }
  // Erases the bar for a message; it is drawn again at the next show that is due.
  void hide();
  // Erases the bar for good: the work has ended.
  void finish();

 private:
  void update(std::uint64_t done_bytes, std::uint64_t done_files);
  std::string text(std::uint64_t done_bytes, std::uint64_t done_files, int columns) const;

  std::string label_;
  std::unique_ptr<BarLine> line_;  // null: nothing is drawn
  Clock clock_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawn_at_;
  bool ever_drawn_ = false;
  bool shown_ = false;
  std::string shown_text_;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t total_files_ = 0;
  std::function<Total()> count_;  // until the first draw
};

// A stream for the messages of work that has a bar: whatever is written through it goes to
// the target stream after the bar is erased, so that a message stands on a line of its own.
class BarMessages : public std::ostream {
 public:
  BarMessages(std::ostream& target, ProgressBar& bar);

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(std::streambuf* target, ProgressBar& bar) : target_(target), bar_(bar) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    std::streambuf* target_;
    ProgressBar& bar_;
  };
  Buffer buffer_;
};

}  // namespace imgtool
