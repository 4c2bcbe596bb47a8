// The run's screen: the legend of the phases, the percentage scale, the 50-cell bar that
// each phase overdraws in its colour, the disk's size and the bytes done; and the one-key
// prompts that open two lines above the scale when a sector fails or differs.
//
// The bar line is the cursor's home while a run draws: draw_progress_screen leaves the cursor
// there, advance_bar returns to column 0 of it, and a prompt answered with go-on leaves the
// cursor there again. The cursor is hidden while the bar is drawn and shown only while a
// prompt waits.
#pragma once

#include <array>
#include <cstdint>

#include "diskdup/console.hpp"
#include "diskdup/options.hpp"
#include "platform/disk_image.hpp"

namespace diskdup {

constexpr int kBarCells = 50;

enum class Phase : std::uint8_t { source_read, destination_write, read_back, compare };
constexpr std::size_t kPhaseCount = 4;

enum class IoAnswer : std::uint8_t { ignore, retry, abort };
enum class MismatchAnswer : std::uint8_t { next, dump, abort };

// The text of an absolute-disk error code; codes above 12 share the text of 12.
Msg error_text(std::uint8_t code);

// The cells of the bar that position (0 .. total sectors) fills: the percentage rounded down,
// then its share of the 50 cells rounded down.
int bar_cells(std::uint32_t position, std::uint32_t total_sectors);

class Progress {
 public:
  Progress(Console& console, const Options& options) : console_(console), options_(options) {}

  // Draws legend, scale, empty bar and the total size in bytes; leaves the cursor on the bar
  // line. Sets every bar counter to 0 and takes total sectors for advance_bar.
  void draw_progress_screen(std::uint32_t total_sectors, std::uint32_t bytes_per_sector);
  // Extends the phase's bar to position; the colour stays set until the next reset.
  void advance_bar(Phase phase, std::uint32_t position);

  // drive 0 = A:. With the no-key flag, prints the stop and answers abort at once.
  IoAnswer io_error_prompt(int drive, std::uint32_t sector, std::uint8_t code, bool is_read);
  MismatchAnswer mismatch_prompt(std::uint32_t sector);

 private:
  // Shows the cursor, asks, waits for a key, hides the cursor; other keys ring the bell.
  template <typename Answer, typename Choose>
  Answer ask(Msg question, Choose choose);

  Console& console_;
  const Options& options_;
  std::uint32_t total_sectors_ = 0;
  std::array<int, kPhaseCount> counters_{};
};

}  // namespace diskdup
