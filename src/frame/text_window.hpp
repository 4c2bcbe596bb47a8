// Text windows: writing a text with an attribute straight into text video memory, saving and
// restoring three screen rows, and the one-second wait on the machine's timer.
//
// Positions here are 0-based cells (column, row); the console's escape sequences are 1-based.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {
class Machine;
}

namespace frame {

constexpr std::uint8_t ATTR_NORMAL = 0xE1;   // white, shown: boxes, messages, list lines
constexpr std::uint8_t ATTR_REVERSE = 0xE5;  // white, reverse, shown: the highlighted list line

constexpr int kSavedRows = 3;
constexpr std::size_t kRowSaveBytes = 1920;  // two slots of three rows, characters and attributes

class TextWindows {
 public:
  explicit TextWindows(platform::Machine& machine) : machine_(machine) {}

  // Writes s at cell (x, y), clipped and padded to width cells; the cursor does not move. A
  // two-byte character that meets a width of 1 is still written whole, and no blank follows.
  void text_at(int x, int y, std::string_view s, std::uint8_t attr, int width);
  void rows_save(int row, int slot);
  void rows_restore(int row, int slot);
  // About one second: 100 passes, each until the next 10-ms timer interrupt.
  void wait_second();

 private:
  platform::Machine& machine_;
  std::array<std::uint8_t, kRowSaveBytes> row_save_area_{};
};

}  // namespace frame
