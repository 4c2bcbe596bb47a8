// The console driver: the input is what programs write to the console, text and escape
// sequences, given to the driver in pieces (so that sequences and two-byte characters are cut
// between writes). After every piece the screen must still be one the machine can have: 25 or
// 20 rows, the cursor inside the text area, every row readable, and the whole screen drawable
// for the terminal (boxes included, whose vertical lines look along their columns).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/console_driver.hpp"
#include "platform/terminal.hpp"
#include "platform/text_screen.hpp"

namespace {

constexpr std::size_t kMaxPieceBytes = 16;

// The geometry and the cursor, after every piece.
void check_geometry(const platform::TextScreen& screen) {
  const int rows = screen.rows();
  if (rows != platform::kScreenRows && rows != platform::kScreenRowsShort) __builtin_trap();
  const int text_rows = screen.text_rows();
  if (text_rows != rows - (screen.function_key_line_shown() ? 1 : 0)) __builtin_trap();
  const platform::Cursor& cursor = screen.cursor();
  if (cursor.x < 0 || cursor.x >= platform::kScreenColumns || cursor.y < 0 || cursor.y >= text_rows)
    __builtin_trap();
}

// Every cell as the renderer reads it, once the input has been written.
void check_cells(const platform::TextScreen& screen) {
  for (int y = 0; y < screen.rows(); ++y) {
    const platform::RowKinds kinds = screen.classify_row(y);
    for (int x = 0; x < platform::kScreenColumns; ++x) {
      // A right half belongs to the cell before it.
      if (kinds[x] == platform::CellKind::wide_right &&
          (x == 0 || kinds[x - 1] != platform::CellKind::wide_left ||
           screen.code_at(x, y) != screen.code_at(x - 1, y)))
        __builtin_trap();
      static_cast<void>(platform::character_utf8(screen.code_at(x, y), kinds[x]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: the function-key line at the start, and the size of the pieces.
  const bool key_line = (data[0] & 0x80) != 0;
  const std::size_t piece_bytes = (data[0] % kMaxPieceBytes) + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  platform::TextScreen screen(key_line);
  platform::ConsoleDriver console(screen);
  std::size_t logged = 0;
  console.set_log([&logged](std::string_view written) { logged += written.size(); });
  console.set_bell([] {});
  check_geometry(screen);
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, piece_bytes);
    console.write(piece);
    bytes.remove_prefix(piece.size());
    check_geometry(screen);
  }
  check_cells(screen);
  platform::ScreenPainter painter;
  static_cast<void>(painter.paint(screen));
  if (logged != size - 1) __builtin_trap();
  return 0;
}
